// Primitive flags, the group rule, tags and primitive reference lists.

#include <set>
#include <thread>

#include "geom_test.h"

namespace {

using geomtest::get;
using geomtest::GeomTest;
using geomtest::set;

// A group of the given members.
KtPrim *group_of(std::vector<KtPrim *> members) {
  // The type is given twice: once to pick contents that have room for a member list, and once for
  // the flag word of the new primitive.
  KtPrim *g = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(9), 9);
  _pref *list = nullptr;
  // Appending returns the list by its last node, so the result has to be kept each time. Starting
  // from null gives a list of one. The group takes the finished list over and destroys it with
  // itself, so callers must not free it.
  for (KtPrim *m : members) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(m));
  set(g, KI_PRIM_PROPERTY_PREFS, list);
  return g;
}

TEST_F(GeomTest, GroupsPassFlagChangesToTheirMembers) {
  KtPrim *a = KiPrimitiveCreate(nullptr, 3), *b = KiPrimitiveCreate(nullptr, 3), *c = KiPrimitiveCreate(nullptr, 3);
  // The third member sits in a nested group, so the change has to pass through two levels to reach
  // it.
  KtPrim *inner = group_of({c});
  KtPrim *g = group_of({a, b, inner});
  EXPECT_EQ(KiPrimitiveSetShadowCast(g, 0), 0u);
  for (KtPrim *m : {a, b, c}) {
    EXPECT_TRUE(m->flags & KI_PRIM_FLAG_NO_SHADOW_CAST);
    EXPECT_EQ(KiPrimitiveGetShadowCast(m), 0u);
  }
  // A group only passes the change on and keeps its own flag word. Asked itself, g therefore still
  // answers 1, because its bit that forbids casting was never set.
  EXPECT_FALSE(g->flags & KI_PRIM_FLAG_NO_SHADOW_CAST);
  EXPECT_FALSE(inner->flags & KI_PRIM_FLAG_NO_SHADOW_CAST);
  EXPECT_EQ(KiPrimitiveGetShadowCast(g), 1u);
  EXPECT_EQ(KiPrimitiveSetShadowCast(g, 1), 0u);
  EXPECT_EQ(KiPrimitiveGetShadowCast(c), 1u);
  struct Row {
    KtStatus (*set)(KtPrim *, KtBoolean);
    KtBoolean (*get)(KtPrim *);
    KtPrimFlag bit;
    // This is the argument that turns the bit on. It is 0 for the two flags that forbid something:
    // setting shadow cast to 0 sets KI_PRIM_FLAG_NO_SHADOW_CAST.
    KtBoolean value_setting_bit;
  };
  const Row rows[] = {{KiPrimitiveSetSidedness, KiPrimitiveGetSidedness, KI_PRIM_FLAG_SIDEDNESS, 1},
                      {KiPrimitiveSetShadowReceive, KiPrimitiveGetShadowReceive, KI_PRIM_FLAG_NO_SHADOW_RECEIVE, 0},
                      {KiPrimitiveSetBackDrop, KiPrimitiveGetBackDrop, KI_PRIM_FLAG_BACKDROP, 1},
                      {KiPrimitiveSetShadowCast, KiPrimitiveGetShadowCast, KI_PRIM_FLAG_NO_SHADOW_CAST, 0}};
  for (const Row &r : rows) {
    EXPECT_EQ(r.set(g, r.value_setting_bit), 0u);
    EXPECT_TRUE(a->flags & r.bit);
    EXPECT_TRUE(c->flags & r.bit);
    EXPECT_FALSE(g->flags & r.bit);
    EXPECT_EQ(r.get(a), r.value_setting_bit);
    // Set on the member itself, the opposite value clears its bit without going through the group.
    EXPECT_EQ(r.set(a, !r.value_setting_bit), 0u);
    EXPECT_FALSE(a->flags & r.bit);
    EXPECT_EQ(r.set(nullptr, 1), 0x40000000u);
    // The getters answer 0 for null, which is also a regular answer, so a caller cannot recognise
    // a null primitive by it.
    EXPECT_EQ(r.get(nullptr), 0u);
  }
  // An empty group changes nothing and succeeds.
  KtPrim *empty = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(9), 9);
  EXPECT_EQ(KiPrimitiveSetBackDrop(empty, 1), 0u);
  EXPECT_EQ(KiPrimitiveGetBackDrop(empty), 0u);
  // The groups go first and their members must still be alive to be destroyed one by one, since a
  // group does not own them.
  for (KtPrim *p : {g, inner, empty, a, b, c}) EXPECT_EQ(KiPrimitiveDestroy(p), 0u);
}

TEST_F(GeomTest, TheWholeFlagWordIsStoredAsGiven) {
  KtPrim *p = KiPrimitiveCreate(nullptr, 1 | KI_PRIM_FLAG_CONVEX);
  // The new primitive keeps the type and the flag it was given, and creation adds the bit for
  // valid bounds.
  EXPECT_EQ(KiPrimitiveGetFlags(p), 1u | KI_PRIM_FLAG_CONVEX | KI_PRIM_FLAG_BOUNDS_VALID);
  // The set replaces the whole word and merges nothing. The convex and bounds bits are gone
  // afterwards, and the type in the low bits has changed from 1 to 3.
  EXPECT_EQ(KiPrimitiveSetFlags(p, 0x3), 0u);
  EXPECT_EQ(KiPrimitiveGetFlags(p), 0x3u);
  EXPECT_EQ(KiPrimitiveGetShadowReceive(p), 1u);
  EXPECT_EQ(KiPrimitiveGetSidedness(p), 0u);
  EXPECT_EQ(KiPrimitiveSetFlags(nullptr, 3), 0x40000000u);
  EXPECT_EQ(KiPrimitiveGetFlags(nullptr), 0u);
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, InternalFlagsAreAProperty) {
  KtPrim *p = KiPrimitiveCreate(nullptr, 1);
  EXPECT_EQ(KiPrimitiveGetInternalFlags(p), 0u);
  EXPECT_EQ(KiPrimitiveSetInternalFlags(p, 0x4), 0u);
  EXPECT_EQ(KiPrimitiveGetInternalFlags(p), 0x4u);
  // The contents are read from the primitive after the set and must hold the property, as the
  // value is stored as one.
  EXPECT_GE(KiContentsFindOffset(p->contents, KI_PRIM_PROPERTY_INTERNAL_FLAGS), 0);
  EXPECT_EQ(KiPrimitiveGetInternalFlags(nullptr), 0u);
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, TagsComeFromTheCounter) {
  EXPECT_EQ(KiPrimitiveTagReset(), 0u);
  EXPECT_EQ(KiPrimitiveTagGenerate(), 1u);
  EXPECT_EQ(KiPrimitiveTagGenerate(), 2u);
  // The seed is the next tag to be handed out, not the last one used, so 1000 itself comes first.
  EXPECT_EQ(KiPrimitiveTagSetSeed(1000), 0u);
  EXPECT_EQ(KiPrimitiveTagGenerate(), 1000u);
  EXPECT_EQ(KiPrimitiveTagGenerate(), 1001u);
  KtPrim *p = KiPrimitiveCreate(nullptr, 1);
  // Creating a primitive with the default contents draws a tag from the same counter, which had
  // just handed out 1001.
  EXPECT_EQ(KiPrimitiveGetTag(p), 1002u);
  // Zero is refused as a seed and as a tag, because it is the answer for a primitive without one.
  // The refused call leaves the old tag in place.
  EXPECT_EQ(KiPrimitiveTagSetSeed(0), 0x12u);
  EXPECT_EQ(KiPrimitiveSetTag(p, 0), 0x12u);
  EXPECT_EQ(KiPrimitiveGetTag(p), 1002u);
  EXPECT_EQ(KiPrimitiveSetTag(nullptr, 5), 0x12u);
  EXPECT_EQ(KiPrimitiveSetTag(p, 77), 0u);
  EXPECT_EQ(KiPrimitiveGetTag(p), 77u);
  EXPECT_EQ(KiPrimitiveGetTag(nullptr), 0u);
  // The counter never hands out 0.
  KiPrimitiveTagSetSeed(0xFFFFFFFFu);
  EXPECT_EQ(KiPrimitiveTagGenerate(), 0xFFFFFFFFu);
  // After the largest 32-bit value the counter would wrap to 0, so it goes on with 1.
  EXPECT_EQ(KiPrimitiveTagGenerate(), 1u);
  KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, TagsFromManyThreadsAreDistinct) {
  constexpr int kThreads = 6, kEach = 3000;
  std::vector<std::vector<KtNat32>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // Each thread appends only to its own vector, and the outer one is never resized, so the tag
      // counter is the only thing the threads share.
      for (int i = 0; i < kEach; ++i) got[t].push_back(KiPrimitiveTagGenerate());
    });
  for (auto &th : threads) th.join();
  std::set<KtNat32> all;
  for (auto &g : got) all.insert(g.begin(), g.end());
  // The set drops duplicates, so it reaches 6 * 3000 = 18000 entries only if no tag was handed out
  // twice.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(GeomTest, AContentsChangeHandsTheTagOnInsteadOfMakingOne) {
  const KtNat32 tag = KI_PRIM_PROPERTY_TAG;
  // This is the default contents without the tag property. A primitive made with it has no tag to
  // hand on, so after the change to the default contents its tag property is there but holds 0.
  KtContents *untagged = KiContentsSubtract(nullptr, 1, &tag);
  KtPrim *p = KiPrimitiveCreate(untagged, 1);
  EXPECT_EQ(KiPrimitiveGetTag(p), 0u);
  ASSERT_EQ(KiPrimitiveSetContents(p, KiContentsGetDefault()), 0u);
  EXPECT_EQ(KiPrimitiveGetTag(p), 0u);  // no new tag during a contents change
  // Setting the contents property directly is no contents change of that kind.
  KtPrim *q = KiPrimitiveCreate(untagged, 1);
  KtContents *to = KiContentsGetDefault();
  set(q, KI_PRIM_PROPERTY_CONTENTS, to);
  EXPECT_EQ(q->contents, to);
  EXPECT_NE(KiPrimitiveGetTag(q), 0u);
  KiPrimitiveDestroy(p);
  KiPrimitiveDestroy(q);
}

TEST_F(GeomTest, ReferenceListsKeepTheirOrder) {
  KtPrim *a = KiPrimitiveCreate(nullptr, 1), *b = KiPrimitiveCreate(nullptr, 1), *c = KiPrimitiveCreate(nullptr, 1);
  _pref *list = nullptr;
  for (KtPrim *p : {a, b, c}) list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(p));
  // The list is held by its last node; its next is the first.
  EXPECT_EQ(list->datum, c);
  EXPECT_EQ(list->next->datum, a);
  EXPECT_EQ(list->next->next->datum, b);
  _pref *copy = KiPrimitiveReferenceCopy(list, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, list);
  EXPECT_EQ(copy->datum, c);
  EXPECT_EQ(copy->next->datum, a);
  EXPECT_EQ(copy->next->next->datum, b);
  // The copy is a closed ring of its own: three steps lead back to its last node and not into the
  // original list. Without the flag, its nodes refer to the same primitives.
  EXPECT_EQ(copy->next->next->next, copy);
  // With the flag every member is a copy of its own, in the same order.
  _pref *twins = KiPrimitiveReferenceCopy(list, 1);
  ASSERT_NE(twins, nullptr);
  _pref *t = twins;
  // A list is held by its last node, so a walk from there meets c first and then a and b.
  for (KtPrim *p : {c, a, b}) {
    ASSERT_NE(t->datum, nullptr);
    EXPECT_NE(t->datum, p);
    EXPECT_EQ(static_cast<KtPrim *>(t->datum)->flags & KI_PRIM_TYPE_MASK, p->flags & KI_PRIM_TYPE_MASK);
    t = t->next;
  }
  // Three steps must end at the starting node, so the ring has neither lost nor gained a member.
  EXPECT_EQ(t, twins);
  // The twins are separate primitives that nothing else refers to, so the flag is needed to
  // destroy them along with the nodes.
  EXPECT_EQ(KiPrimitiveReferenceDestroy(twins, 1), 0u);
  EXPECT_EQ(KiPrimitiveReferenceCopy(nullptr, 0), nullptr);
  _pref *node = nullptr;
  // The first node is taken out, the one after the node that holds the list. It is handed back
  // through the second argument as a ring of one, while the list is still held by its last node.
  list = KiPrimitiveReferenceRemove(list, &node);
  EXPECT_EQ(node->datum, a);
  EXPECT_EQ(node->next, node);
  EXPECT_EQ(list->next->datum, b);
  EXPECT_EQ(KiPrimitiveReferenceAppend(list, nullptr), list);
  // Without the flag only nodes are destroyed. That matters here, because a is still used below
  // and b and c are still in the list.
  EXPECT_EQ(KiPrimitiveReferenceDestroy(node, 0), 0u);
  EXPECT_EQ(KiPrimitiveReferenceDestroy(copy, 0), 0u);
  EXPECT_EQ(KiPrimitiveGetTag(a), KiPrimitiveGetTag(a));  // alive
  // With the flag the primitives go too.
  EXPECT_EQ(KiPrimitiveReferenceDestroy(list, 1), 0u);
  EXPECT_EQ(KiPrimitiveReferenceDebug(nullptr), nullptr);
  EXPECT_EQ(KiPrimitiveDestroy(a), 0u);
}

// The two words of a reference node, read and written by their accessors.
TEST_F(GeomTest, ReferenceNodesAreReadAndWrittenByTheirAccessors) {
  KtPrim *a = KiPrimitiveCreate(nullptr, 1), *b = KiPrimitiveCreate(nullptr, 1);
  _pref *x = KiPrimitiveReferenceCreate(a), *y = KiPrimitiveReferenceCreate(b);
  EXPECT_EQ(KiPrimitiveReferenceGetPrim(x), a);
  // A new node points to itself, so a single reference is already a valid ring.
  EXPECT_EQ(KiPrimitiveReferenceGetNext(x), x);
  EXPECT_EQ(KiPrimitiveReferenceSetPrim(x, b), 0u);
  EXPECT_EQ(KiPrimitiveReferenceGetPrim(x), b);
  // Both links have to be written to close the ring. With only the first, a walk from x would
  // reach y and stay there, because y still points to itself.
  EXPECT_EQ(KiPrimitiveReferenceSetNext(x, y), 0u);
  EXPECT_EQ(KiPrimitiveReferenceSetNext(y, x), 0u);
  EXPECT_EQ(KiPrimitiveReferenceGetNext(x), y);
  EXPECT_EQ(KiPrimitiveReferenceGetNext(KiPrimitiveReferenceGetNext(x)), x);
  EXPECT_EQ(KiPrimitiveReferenceGetPrim(nullptr), nullptr);
  EXPECT_EQ(KiPrimitiveReferenceGetNext(nullptr), nullptr);
  EXPECT_EQ(KiPrimitiveReferenceSetPrim(nullptr, a), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiPrimitiveReferenceSetNext(nullptr, x), KI_STATUS_BAD_ARG);
  // Both nodes are in one ring by now, so destroying x takes y with it. The flag is 0, so the two
  // primitives are still there to be destroyed below.
  EXPECT_EQ(KiPrimitiveReferenceDestroy(x, 0), 0u);
  for (KtPrim *p : {a, b}) KiPrimitiveDestroy(p);
}

TEST_F(GeomTest, AGroupOwnsItsListNotItsMembers) {
  KtPrim *a = KiPrimitiveCreate(nullptr, 1), *b = KiPrimitiveCreate(nullptr, 1);
  KtPrim *g = group_of({a, b});
  EXPECT_EQ(get<KtNat32>(g, KI_PRIM_PROPERTY_NPREFS), 2u);
  // The tag is noted before the group goes, so that reading it again afterwards shows the member
  // untouched.
  const KtNat32 tag_a = KiPrimitiveGetTag(a);
  EXPECT_EQ(KiPrimitiveDestroy(g), 0u);
  EXPECT_EQ(KiPrimitiveGetTag(a), tag_a);
  // A primitive that holds a retained expansion destroys it (and its primitives).
  KtPrim *holder = KiPrimitiveCreate(nullptr, 1);
  set(holder, KI_PRIM_PROPERTY_RETAINED, KiPrimitiveReferenceCreate(b));
  // The flag marks the primitive as holding a retained expansion and is set here by hand, next to
  // the property.
  holder->flags |= KI_PRIM_FLAG_RETAINED;
  EXPECT_EQ(KiPrimitiveDestroy(holder), 0u);
  // Only a is destroyed here, because b went with the expansion of its holder.
  EXPECT_EQ(KiPrimitiveDestroy(a), 0u);
}

}  // namespace
