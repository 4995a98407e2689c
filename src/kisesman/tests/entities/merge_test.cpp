// Merging: namesakes replaced or merged into, the others added at the end, the
// significant kept, types compared, copies merged instead of the source, the source
// consumed; a source that holds its target refused; the slot merge of class merges.

#include <algorithm>

#include "sn_test.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

constexpr KtStatus kBad = KI_SESMAN_STATUS_BAD;

class MergeTest : public SnTest {
 protected:
  KtEntityClass *leaf_class = nullptr;
  _KtMask dirs = KI_MASK_NONE;
  void SetUp() override {
    leaf_class = Leaf::make();
    dirs = ks_sn_mask(KI_ENTITY_TYPE_DIRECTORY);
  }
  // A directory of leaves of the names.
  _KtEntity *holding(const char *name, std::initializer_list<const char *> leaves) {
    _KtEntity *d = dir(name);
    for (const char *n : leaves) leaf(leaf_class, n, d);
    return d;
  }
  // Items are made significant: the mark is set or cleared as a case asks.
  static void mark(_KtEntity *e, bool significant) {
    if (significant)
      e->item->flags |= KI_ENTITY_SIGNIFICANT;
    else
      e->item->flags &= ~KI_ENTITY_SIGNIFICANT;
  }
  static std::vector<_KtEntity *> kids(_KtEntity *directory) {
    std::vector<_KtEntity *> out;
    for (_KtEntity *c = static_cast<KtDirectory *>(directory->item->data)->first_child; c; c = c->next_sibling)
      out.push_back(c);
    return out;
  }
};

TEST_F(MergeTest, NamesakesAreReplacedAndTheOthersAddedAtTheEnd) {
  _KtEntity *target = holding("target", {"B", "C"});
  _KtEntity *source = holding("source", {"A", "B"});
  const std::vector<_KtEntity *> before = kids(target), theirs = kids(source);
  Recorder notes;
  EXPECT_EQ(ks_sn_entity_merge(target, source, dirs, 0), target);
  EXPECT_EQ(children(target), (std::vector<std::string>{"C", "A", "B"}));
  EXPECT_EQ(kids(target), (std::vector<_KtEntity *>{before[1], theirs[0], theirs[1]}));
  EXPECT_FALSE(sn_handle_is_live(before[0])) << "the target's B is destroyed";
  EXPECT_FALSE(sn_handle_is_live(source)) << "the source is consumed";
  EXPECT_GE(notes.numbered(102).size(), 2u);
  ks_sn_entity_destroy(target, 1);
}

// Which B the target ends with, the flags of the two Bs and the merge flags deciding.
TEST_F(MergeTest, ASignificantTargetEntityStaysWhenTheSourceOneIsNotOrWhenAskedTo) {
  const struct {
    bool target_significant, source_significant;
    KtNat32 flags;
    bool target_kept;
  } cases[] = {
      {true, false, 0, true},
      {true, true, 0, false},
      {true, true, kSnMergeKeepSignificant, true},
      {false, true, kSnMergeKeepSignificant, false},
  };
  for (const auto &c : cases) {
    _KtEntity *target = holding("target", {"B"});
    _KtEntity *source = holding("source", {"B"});
    _KtEntity *tb = kids(target)[0], *sb = kids(source)[0];
    mark(tb, c.target_significant);
    mark(sb, c.source_significant);
    EXPECT_EQ(ks_sn_entity_merge(target, source, dirs, c.flags), target);
    ASSERT_EQ(kids(target).size(), 1u);
    EXPECT_EQ(kids(target)[0], c.target_kept ? tb : sb) << c.target_significant << c.source_significant << c.flags;
    EXPECT_NE(sn_handle_is_live(tb), sn_handle_is_live(sb)) << "the other B went (with the source)";
    ks_sn_entity_destroy(target, 1);
  }
}

TEST_F(MergeTest, NamesakesOfATypeInTheMaskMergeIntoOneAnother) {
  for (const bool deep : {true, false}) {
    _KtEntity *target = dir("target");
    _KtEntity *their_sub = dir("sub", target);
    leaf(leaf_class, "x", their_sub);
    _KtEntity *source = dir("source");
    _KtEntity *our_sub = dir("sub", source);
    leaf(leaf_class, "y", our_sub);
    leaf(leaf_class, "x", our_sub);
    ASSERT_EQ(ks_sn_entity_merge(target, source, deep ? dirs : KI_MASK_NONE, 0), target);
    ASSERT_EQ(kids(target).size(), 1u);
    _KtEntity *sub = kids(target)[0];
    EXPECT_EQ(sub, deep ? their_sub : our_sub) << deep;
    EXPECT_EQ(children(sub), (std::vector<std::string>{"y", "x"})) << deep;
    ks_sn_entity_destroy(target, 1);
  }
}

TEST_F(MergeTest, EntitiesOfDifferentTypesAreNotMerged) {
  _KtEntity *target = holding("target", {"a"});
  _KtEntity *source = leaf(leaf_class, "source");
  EXPECT_EQ(ks_sn_entity_generic_merge(target, source, dirs, 0), kBad);
  EXPECT_TRUE(sn_handle_is_live(source));
  EXPECT_EQ(children(target), (std::vector<std::string>{"a"}));
  ks_sn_entity_destroy(source, 1);
  ks_sn_entity_destroy(target, 1);
}

TEST_F(MergeTest, MergingACopyLeavesTheSourceAsItWas) {
  _KtEntity *target = holding("target", {"B"});
  _KtEntity *source = holding("source", {"A", "B"});
  const std::vector<_KtEntity *> theirs = kids(source);
  EXPECT_EQ(ks_sn_entity_merge(target, source, dirs, kSnMergeCopy), target);
  EXPECT_EQ(children(target), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(sn_handle_is_live(source));
  EXPECT_EQ(kids(source), theirs) << "the copy was consumed, not the source";
  for (_KtEntity *e : kids(target)) EXPECT_TRUE(e != theirs[0] && e != theirs[1]);
  ks_sn_entity_destroy(source, 1);
  ks_sn_entity_destroy(target, 1);
}

// A directory merged into itself, or into a directory it holds, would destroy its
// own target: the merge is refused and nothing changes.
TEST_F(MergeTest, ASourceThatHoldsTheTargetIsRefused) {
  _KtEntity *outer = holding("outer", {"A"});
  _KtEntity *inner = dir("inner", outer);
  leaf(leaf_class, "A", inner);
  for (_KtEntity *target : {outer, inner}) {
    EXPECT_EQ(ks_sn_entity_merge(target, outer, dirs, 0), nullptr);
    EXPECT_EQ(ks_sn_entity_generic_merge(target, outer, dirs, 0), kBad);
  }
  EXPECT_TRUE(sn_handle_is_live(outer));
  EXPECT_EQ(children(outer), (std::vector<std::string>{"A", "inner"}));
  EXPECT_EQ(children(inner), (std::vector<std::string>{"A"}));
  ks_sn_entity_destroy(outer, 1);
}

// A directory merged into its parent, holding an entity of its own name: the parent's
// namesake is the source itself, which cannot be replaced while it is merged.
TEST_F(MergeTest, ANamesakeThatHoldsTheSourceIsKept) {
  _KtEntity *parent = dir("parent");
  _KtEntity *source = dir("S", parent);
  leaf(leaf_class, "S", source);
  const int destroyed = Leaf::destroyed;
  EXPECT_EQ(ks_sn_entity_merge(parent, source, KI_MASK_NONE, 0), parent);
  EXPECT_FALSE(sn_handle_is_live(source));
  EXPECT_TRUE(children(parent).empty());
  EXPECT_EQ(Leaf::destroyed, destroyed + 1) << "the leaf went with its source";
  ks_sn_entity_destroy(parent, 1);
}

// The slot merge without shader data: the target's children stand for the slot.
TEST_F(MergeTest, TheSlotMergeKeepsReplacesOrAddsAsTheFlagsAndMarksSay) {
  struct Case {
    bool old_entity, old_significant, merge_old;
    KtNat32 flags;
    bool added;  // the new entity ends among the target's children
    bool old_stays;
  };
  const Case cases[] = {
      {false, false, false, 0, true, false},
      {false, false, false, kSnMergeKeepSignificant, false, false},  // done starts at 0
      {true, true, true, 0, false, true},
      {true, false, true, 0, true, false},
  };
  for (const Case &c : cases) {
    _KtEntity *target = dir("target");
    _KtEntity *old = c.old_entity ? leaf(leaf_class, "old", target) : nullptr;
    if (old) mark(old, c.old_significant);
    _KtEntity *added = leaf(leaf_class, "new");
    mark(added, false);
    EXPECT_EQ(ks_sn_entity_do_merge(target, nullptr, 0, old, added, KI_MASK_NONE, c.flags, c.merge_old, nullptr), 0u);
    const std::vector<_KtEntity *> now = kids(target);
    EXPECT_EQ(std::count(now.begin(), now.end(), added) == 1, c.added) << c.old_entity << c.flags;
    if (old) {
      EXPECT_EQ(sn_handle_is_live(old), c.old_stays) << c.old_significant;
    }
    if (!c.added) ks_sn_entity_destroy(added, 1);
    ks_sn_entity_destroy(target, 1);
  }
}

}  // namespace
