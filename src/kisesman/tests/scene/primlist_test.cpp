// Primitive reference lists of the session manager: the slotted list set and its
// combined list, comparing, filtering and measuring lists, destroying primitives
// once each without touching protected ones, and editing a held list.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "ki_fault.hpp"
#include "scene_test.h"

namespace {

using scenetest::GeometryKernel;

// Primitives made for a test and destroyed at its end, except those the test
// destroyed itself and forgot with `gone`.
class PrimListTest : public ::testing::Test {
 protected:
  GeometryKernel kernel;
  std::vector<KtPrim *> made;

  void SetUp() override { ASSERT_EQ(kernel.status, 0u); }
  void TearDown() override {
    for (KtPrim *p : made)
      if (p) KiPrimitiveDestroy(p);
  }
  KtPrim *prim(float x = 0) {
    KtPrim *p = scenetest::box_prim(x);
    EXPECT_NE(p, nullptr);
    made.push_back(p);
    return p;
  }
  std::vector<KtPrim *> prims(int n) {
    std::vector<KtPrim *> out;
    for (int i = 0; i < n; ++i) out.push_back(prim(static_cast<float>(i)));
    return out;
  }
  // Forgets a primitive a test has destroyed.
  void gone(KtPrim *p) {
    for (KtPrim *&q : made)
      if (q == p) q = nullptr;
  }
  static _pref *ring(const std::vector<KtPrim *> &ps) {
    _pref *list = nullptr;
    for (KtPrim *p : ps) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
    return list;
  }
  // The primitives of a ring, first to last.
  static std::vector<KtPrim *> members(_pref *list) {
    std::vector<KtPrim *> out;
    if (!list) return out;
    _pref *n = list->next;
    for (;;) {
      out.push_back(KiPrimitiveReferenceGetPrim(n));
      if (n == list) break;
      n = n->next;
    }
    return out;
  }
  static std::vector<KtPrim *> cat(std::initializer_list<std::vector<KtPrim *>> parts) {
    std::vector<KtPrim *> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  }
};

/* ---- the list set ---------------------------------------------------------------------- */

class ListSetTest : public PrimListTest {
 protected:
  KtPrimListSet set{};
  void SetUp() override {
    PrimListTest::SetUp();
    set.slots = static_cast<_pref **>(KiAllocate(5 * sizeof(_pref *)));
    for (int i = 0; i < 5; ++i) set.slots[i] = nullptr;
    set.slot_count = 5;
  }
  void TearDown() override {
    ks_sn_plist_set_clear(&set);
    PrimListTest::TearDown();
  }
  KtInt32 replace(KtNat32 slot, _pref *list) {
    KtInt32 changed = -1;
    EXPECT_EQ(ks_sn_plist_replace_list(&set, slot, list, &changed), 0u);
    return changed;
  }
};

TEST_F(ListSetTest, TheCombinedListRunsInSlotOrderWhateverTheOrderOfFilling) {
  auto a = prims(2), b = prims(1), c = prims(3), d = prims(2);
  EXPECT_EQ(replace(3, ring(c)), 1);
  EXPECT_EQ(replace(1, ring(b)), 1);
  EXPECT_EQ(members(set.combined), cat({b, c}));
  EXPECT_EQ(replace(4, ring(d)), 1);
  EXPECT_EQ(replace(0, ring(a)), 1);
  EXPECT_EQ(members(set.combined), cat({a, b, c, d}));

  // A slot beyond the count grows the array until it fits; its list follows the
  // lists of the lower slots.
  auto e = prims(2);
  EXPECT_EQ(replace(7, ring(e)), 1);
  EXPECT_EQ(set.slot_count, 10u);
  EXPECT_EQ(members(set.combined), cat({a, b, c, d, e}));
  auto f = prims(1);
  EXPECT_EQ(replace(13, ring(f)), 1);
  EXPECT_EQ(set.slot_count, 15u);
  EXPECT_EQ(members(set.combined), cat({a, b, c, d, e, f}));

  // Taking lists out, from the middle, the start and the end, keeps the rest in order.
  _pref *got = ks_sn_plist_extract_list(&set, 3);
  EXPECT_EQ(members(got), c);
  KiPrimitiveReferenceDestroy(got, 0);
  EXPECT_EQ(members(set.combined), cat({a, b, d, e, f}));
  got = ks_sn_plist_extract_list(&set, 0);
  EXPECT_EQ(members(got), a);
  KiPrimitiveReferenceDestroy(got, 0);
  got = ks_sn_plist_extract_list(&set, 13);
  EXPECT_EQ(members(got), f);
  KiPrimitiveReferenceDestroy(got, 0);
  EXPECT_EQ(members(set.combined), cat({b, d, e}));
  EXPECT_EQ(ks_sn_plist_extract_list(&set, 3), nullptr);   // empty
  EXPECT_EQ(ks_sn_plist_extract_list(&set, 40), nullptr);  // beyond the count

  // Replacing a middle slot's list keeps the neighbours.
  auto g = prims(2);
  EXPECT_EQ(replace(4, ring(g)), 1);
  EXPECT_EQ(members(set.combined), cat({b, g, e}));
}

TEST_F(ListSetTest, ExtractingTheOnlyListEmptiesTheCombinedList) {
  auto a = prims(3);
  replace(2, ring(a));
  _pref *got = ks_sn_plist_extract_list(&set, 2);
  EXPECT_EQ(members(got), a);
  EXPECT_EQ(set.combined, nullptr);
  KiPrimitiveReferenceDestroy(got, 0);
  EXPECT_EQ(replace(2, nullptr), 0);  // an empty slot emptied: no change
}

TEST_F(ListSetTest, TheSamePrimitivesAgainReportNoChangeAndTheNewNodesAreHeld) {
  auto a = prims(3), b = prims(1);
  replace(1, ring(b));
  replace(2, ring(a));
  _pref *again = ring(a);
  EXPECT_EQ(replace(2, again), 0);
  EXPECT_EQ(members(set.combined), cat({b, a}));
  std::vector<KtPrim *> reordered{a[1], a[0], a[2]};
  EXPECT_EQ(replace(2, ring(reordered)), 1);
  EXPECT_EQ(members(set.combined), cat({b, reordered}));
  EXPECT_EQ(replace(2, nullptr), 1);  // emptied
  EXPECT_EQ(members(set.combined), b);
}

TEST_F(ListSetTest, SlotZeroTagIsClearedOnChangeAndCarriedByATransfer) {
  KtPrimListSet other{};
  auto a = prims(2);
  replace(0, ring(a));
  set.slot0_tag = 77;
  EXPECT_EQ(ks_sn_plist_transfer_list(&set, &other, 0), 0u);
  EXPECT_EQ(set.slot0_tag, 0u);
  EXPECT_EQ(set.combined, nullptr);
  EXPECT_EQ(other.slot0_tag, 77u);
  EXPECT_EQ(other.slot_count, 5u);
  EXPECT_EQ(members(other.combined), a);
  EXPECT_EQ(ks_sn_plist_transfer_list(&other, &other, 0), 0x20000012u);
  EXPECT_EQ(ks_sn_plist_transfer_list(nullptr, &other, 0), 0u);  // one set: its slot is emptied
  EXPECT_EQ(other.combined, nullptr);
  ks_sn_plist_set_clear(&other);
}

TEST_F(ListSetTest, GrowingTheSlotsWithoutMemoryLeavesTheSetAsItWas) {
  auto a = prims(1);
  replace(1, ring(a));
  _pref *list = ring(prims(1));
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(ks_sn_plist_replace_list(&set, 9, list, nullptr), 0x20000006u);
  }
  EXPECT_EQ(set.slot_count, 5u);
  EXPECT_EQ(members(set.combined), a);
  KiPrimitiveReferenceDestroy(list, 0);
}

std::map<KtPrim *, KtNat32> g_invalidated;
KtStatus record_invalidation(KtPrim *p, KtNat32 bits) {
  g_invalidated[p] |= bits;
  return 0;
}

TEST_F(ListSetTest, InvalidatingASlotReachesOnlyItsOwnPrimitives) {
  auto a = prims(2), b = prims(3);
  replace(1, ring(a));
  replace(3, ring(b));
  g_invalidated.clear();
  EXPECT_EQ(ks_sn_plist_invalidate(&set, 1, 0x4), 0u);  // no hook: nothing to tell
  EXPECT_TRUE(g_invalidated.empty());
  KtSnPrimInvalidateHook before = ks_sn_primitive_set_invalidate_hook(record_invalidation);
  EXPECT_EQ(ks_sn_plist_invalidate(&set, 3, 0x4), 0u);
  EXPECT_EQ(g_invalidated, (std::map<KtPrim *, KtNat32>{{b[0], 4}, {b[1], 4}, {b[2], 4}}));
  EXPECT_EQ(ks_sn_plist_invalidate(&set, 2, 0x4), 0x20000012u);
  EXPECT_EQ(ks_sn_primitive_invalidate(nullptr, 1), 0x20000012u);
  EXPECT_EQ(ks_sn_primitive_list_invalidate(nullptr, 1), 0x20000012u);
  ks_sn_primitive_set_invalidate_hook(before);
}

TEST_F(PrimListTest, SourcesGetSlotNumbersFromFiveOnAndKeepThem) {
  ASSERT_EQ(ks_sn_plist_initialise(), 0u);
  EXPECT_EQ(ks_sn_plist_initialise(), 0x20000012u);
  int k1, k2;
  EXPECT_EQ(ks_sn_plist_convert_index_to_id(&k1), 5u);
  EXPECT_EQ(ks_sn_plist_convert_index_to_id(&k2), 6u);
  EXPECT_EQ(ks_sn_plist_convert_index_to_id(&k1), 5u);
  EXPECT_EQ(ks_sn_plist_update(), 0u);
  EXPECT_EQ(ks_sn_plist_terminate(), 0u);
  EXPECT_EQ(ks_sn_plist_terminate(), 0x20000012u);
  EXPECT_EQ(ks_sn_plist_purge(), 0x20000012u);
}

/* ---- lists -------------------------------------------------------------------------------------- */

TEST_F(PrimListTest, ListsAreEqualWhenTheyHoldTheSamePrimitivesInStep) {
  auto p = prims(3);
  struct Case {
    std::vector<KtPrim *> a, b;
    KtInt32 equal;
  } cases[] = {
      {{p[0], p[1], p[2]}, {p[0], p[1], p[2]}, 1},
      {{p[0], p[1], p[2]}, {p[0], p[2], p[1]}, 0},
      {{p[0], p[1]}, {p[0], p[1], p[0]}, 0},
      {{p[0], p[1], p[0], p[1]}, {p[0], p[1]}, 0},
      {{p[2]}, {p[2]}, 1},
      {{p[2]}, {}, 0},
      {{}, {}, 1},
  };
  for (const Case &c : cases) {
    _pref *a = ring(c.a), *b = ring(c.b);
    EXPECT_EQ(ks_sn_prim_lists_are_equal(a, b), c.equal) << c.a.size() << " " << c.b.size();
    EXPECT_EQ(ks_sn_prim_lists_are_equal(b, a), c.equal);
    KiPrimitiveReferenceDestroy(a, 0);
    KiPrimitiveReferenceDestroy(b, 0);
  }
}

TEST_F(PrimListTest, FilteringASelectionKeepsTheOthersInOrder) {
  auto p = prims(5);
  _pref *list = ring(p);
  _pref *selection = ring({p[3], p[0], prim()});
  KtInt32 removed = -1;
  EXPECT_EQ(ks_sn_prim_list_filter_selection(&list, selection, &removed), 0u);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(members(list), (std::vector<KtPrim *>{p[1], p[2], p[4]}));
  _pref *none = ring({prim()});
  EXPECT_EQ(ks_sn_prim_list_filter_selection(&list, none, &removed), 0u);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(members(list).size(), 3u);
  _pref *all = ring(p);
  EXPECT_EQ(ks_sn_prim_list_filter_selection(&list, all, &removed), 0u);
  EXPECT_EQ(list, nullptr);
  for (_pref *l : {selection, none, all}) KiPrimitiveReferenceDestroy(l, 0);
}

TEST_F(PrimListTest, ListBoundsMergeEveryMeasuredPrimitive) {
  KtPrim *a = prim(0), *b = prim(5);
  const KtFloat tall[6] = {-2, 1, -3, 9, 0.5f, 0.75f};
  KiPrimitiveSetBounds(b, tall);
  KtTransform t = KiTransformCreate();
  const KtDoubleVector up{0, 0, 10};
  ASSERT_EQ(KiTransformTranslate(t, &up), 0u);
  KtPrim *moved = prim(0);
  ASSERT_EQ(KiPrimitiveSetTransform(moved, t), 0u);
  KtBounds one;
  ASSERT_EQ(ks_sn_prim_get_bounds(moved, one), 0u);
  EXPECT_FLOAT_EQ(one[4], 10.0f);
  EXPECT_FLOAT_EQ(one[5], 11.0f);

  _pref *list = ring({a, b, moved});
  KtBounds all;
  ASSERT_EQ(ks_sn_prim_list_get_bounds(list, all), 0u);
  const KtFloat want[6] = {-2, 1, -3, 9, 0, 11};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(all[i], want[i]) << i;
  EXPECT_EQ(ks_sn_prim_list_get_bounds(nullptr, all), 0x20000012u);
  _pref *empty = KiPrimitiveReferenceCreate(nullptr);
  EXPECT_EQ(ks_sn_prim_list_get_bounds(empty, all) & 0x20000012u, 0x20000012u);
  KiPrimitiveReferenceDestroy(empty, 0);
  KiPrimitiveReferenceDestroy(list, 0);
}

/* ---- destruction ------------------------------------------------------------------------------------ */

TEST_F(PrimListTest, ASharedGrandchildIsDestroyedOnceAndProtectedOnesStay) {
  KtPrim *grandchild = prim();
  _pref *shared = ring({grandchild});
  KtPrim *left = KiPrimitiveCreateGroup(shared);
  KtPrim *right = KiPrimitiveCreateGroup(shared);
  KtPrim *keep = prim();
  keep->flags |= KI_PRIM_FLAG_PROTECTED;
  _pref *pair = ring({left, right, keep});
  KtPrim *top = KiPrimitiveCreateGroup(pair);
  ASSERT_TRUE(left && right && top);
  gone(grandchild);
  EXPECT_EQ(ks_sn_prim_destroy_all(top), 0u);  // ASan reports a second destroy
  EXPECT_EQ(keep->flags & KI_PRIM_FLAG_PROTECTED, KI_PRIM_FLAG_PROTECTED);
  keep->flags &= ~KI_PRIM_FLAG_PROTECTED;
  KiPrimitiveReferenceDestroy(shared, 0);
  KiPrimitiveReferenceDestroy(pair, 0);
}

TEST_F(PrimListTest, DestroyingARemovedListSparesTheProtectListAndTakesOffOnlyItsOwnMarks) {
  auto p = prims(3);
  KtPrim *inner = prim();
  _pref *members_of_group = ring({inner});
  KtPrim *group = KiPrimitiveCreateGroup(members_of_group);
  made.push_back(group);
  KtPrim *already = prim();
  already->flags |= KI_PRIM_FLAG_PROTECTED;
  _pref *list = ring({p[0], p[1], inner, already});
  _pref *protect = ring({p[1], group});
  EXPECT_EQ(ks_sn_prim_list_destroy_on_remove(list, 1, protect), 0u);
  gone(p[0]);
  EXPECT_EQ(p[1]->flags & KI_PRIM_FLAG_PROTECTED, 0u);
  EXPECT_EQ(inner->flags & KI_PRIM_FLAG_PROTECTED, 0u);  // kept through its group
  EXPECT_EQ(already->flags & KI_PRIM_FLAG_PROTECTED, KI_PRIM_FLAG_PROTECTED);
  already->flags &= ~KI_PRIM_FLAG_PROTECTED;
  EXPECT_EQ(ks_sn_prim_list_destroy_on_remove(nullptr, 1, nullptr), 0x20000012u);
  EXPECT_EQ(ks_sn_prim_list_destroy_on_remove(ring({p[2]}), 0, nullptr), 0u);  // the node only
  KiPrimitiveReferenceDestroy(protect, 0);
  KiPrimitiveReferenceDestroy(members_of_group, 0);
}

/* ---- editing a held list ---------------------------------------------------------------------------- */

class EditTest : public PrimListTest {
 protected:
  _pref *held = nullptr;
  void TearDown() override {
    KiPrimitiveReferenceDestroy(held, 0);
    PrimListTest::TearDown();
  }
  KtStatus edit(KtNat32 flags, const std::vector<KtPrim *> &ps, KtInt32 *changed) {
    return ks_sn_prim_list_edit_list(&held, flags, ps.empty() ? nullptr : ring(ps), nullptr, changed);
  }
};

TEST_F(EditTest, EachOperationChangesTheHeldListAsItSays) {
  auto p = prims(6);
  struct Step {
    const char *what;
    KtNat32 op;
    std::vector<KtPrim *> given;
    KtStatus status;
    KtInt32 changed;
    std::vector<KtPrim *> after;
  } steps[] = {
      {"first add", kSnEditAdd, {p[0], p[1]}, 0, 1, {p[0], p[1]}},
      {"add the held and a new one", kSnEditAdd, {p[1], p[2]}, 0, 1, {p[0], p[1], p[2]}},
      {"add only held ones", kSnEditAdd, {p[0]}, 0x20000012u, 0, {p[0], p[1], p[2]}},
      {"toggle", kSnEditToggle, {p[3], p[1]}, 0, 1, {p[0], p[2], p[3]}},
      {"remove held and unheld", kSnEditRemove, {p[4], p[0]}, 0, 1, {p[2], p[3]}},
      {"remove unheld only", kSnEditRemove, {p[5]}, 0, 0, {p[2], p[3]}},
      {"replace by the same", kSnEditReplace, {p[2], p[3]}, 0, 0, {p[2], p[3]}},
      {"replace by others", kSnEditReplace, {p[5], p[4]}, 0, 1, {p[5], p[4]}},
      {"toggle everything off", kSnEditToggle, {p[4], p[5]}, 0, 1, {}},
      {"toggle into nothing", kSnEditToggle, {p[1]}, 0, 1, {p[1]}},
      {"replace by none", kSnEditReplace, {}, 0, 1, {}},
      {"remove from nothing", kSnEditRemove, {p[1]}, 0, 0, {}},
  };
  for (const Step &s : steps) {
    KtInt32 changed = -1;
    EXPECT_EQ(edit(s.op, s.given, &changed), s.status) << s.what;
    EXPECT_EQ(changed, s.changed) << s.what;
    EXPECT_EQ(members(held), s.after) << s.what;
  }
}

TEST_F(EditTest, DuplicatesAreTakenOneHeldNodeAtATime) {
  auto p = prims(2);
  held = ring({p[0], p[1], p[0]});
  KtInt32 changed = 0;
  EXPECT_EQ(edit(kSnEditToggle, {p[0], p[0], p[0]}, &changed), 0u);
  EXPECT_EQ(members(held), (std::vector<KtPrim *>{p[1], p[0]}));  // two taken, the third added
}

TEST_F(EditTest, RemovedPrimitivesAreDestroyedOnlyWhenAsked) {
  auto p = prims(3);
  held = ring(p);
  g_invalidated.clear();
  KtSnPrimInvalidateHook before = ks_sn_primitive_set_invalidate_hook(record_invalidation);
  EXPECT_EQ(edit(kSnEditRemove, {p[0]}, nullptr), 0u);
  EXPECT_EQ(g_invalidated, (std::map<KtPrim *, KtNat32>{{p[0], 0xFF}}));
  EXPECT_EQ(edit(kSnEditRemove | kSnEditNoInvalidate, {p[1]}, nullptr), 0u);
  EXPECT_EQ(g_invalidated.size(), 1u);
  held = KiPrimitiveReferenceAppend(held, ring({p[0], p[1]}));
  EXPECT_EQ(edit(kSnEditRemove | kSnEditDestroyRemoved, {p[0], p[1]}, nullptr), 0u);
  gone(p[0]);
  gone(p[1]);
  EXPECT_EQ(g_invalidated.size(), 1u);
  EXPECT_EQ(members(held), (std::vector<KtPrim *>{p[2]}));
  ks_sn_primitive_set_invalidate_hook(before);
  EXPECT_EQ(ks_sn_prim_list_edit_list(nullptr, 0, nullptr, nullptr, nullptr), 0x20000012u);
}

}  // namespace
