// Expansion: one level and the leaves of a sub-tree, sorting by name and class
// type, reversing, adding to a list, the filters, loops and refusals.

#include "sn_test.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

class ExpandTest : public SnTest {
 protected:
  KtEntityClass *leaf_class = nullptr, *other_class = nullptr;
  _KtEntity *top = nullptr;
  void SetUp() override {
    leaf_class = Leaf::make();
    other_class = Leaf::make("other");
    top = dir("top", root());
  }
  std::vector<std::string> expand(_KtEntity *e, KtNat32 flags, _KtMask mask = KI_MASK_ALL_ENTITIES) {
    KtEntityRef *list = nullptr;
    const KtInt32 n = ks_sn_entity_expand(e, mask, flags, &list);
    std::vector<std::string> out = names(take(list));
    if (n < 0) return {"<refused>"};
    EXPECT_EQ(static_cast<size_t>(n), out.size());
    EXPECT_EQ(ks_sn_entity_expand(e, mask, flags, nullptr), n);  // the count alone
    return out;
  }
  using Names = std::vector<std::string>;
};

TEST_F(ExpandTest, RecursiveExpansionListsLeavesOnly) {
  dir("empty1", top);
  _KtEntity *full = dir("full", top);
  dir("empty2", top);
  leaf(leaf_class, "material", top);
  leaf(leaf_class, "deep", full);
  _KtEntity *deeper = dir("deeper", full);
  leaf(leaf_class, "deepest", deeper);
  Names got = expand(top, KI_EXPAND_RECURSIVE);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Names{"deep", "deepest", "empty1", "empty2", "material"}));
  EXPECT_EQ(expand(top, 0), (Names{"empty1", "full", "empty2", "material"}));
  EXPECT_EQ(top->item->flags & KI_ENTITY_INTERNAL_21, 0u);
  EXPECT_EQ(full->item->flags & KI_ENTITY_INTERNAL_21, 0u);
  EXPECT_EQ(ks_sn_entity_expand_all(top), 5);
}

// A child whose list record cannot be had fails the expansion, one level or recursive,
// and the caller's list is left as it was: no count short of a child answered as whole.
TEST_F(ExpandTest, AChildThatCannotBeListedFailsTheExpansion) {
  _KtEntity *full = dir("full", top);
  leaf(leaf_class, "a", top);
  leaf(leaf_class, "b", full);
  leaf(leaf_class, "c", full);
  for (KtNat32 flags : {KtNat32{0}, KtNat32{KI_EXPAND_RECURSIVE}}) {
    const KtInt32 whole = ks_sn_entity_expand(top, KI_MASK_ALL_ENTITIES, flags, nullptr);
    ASSERT_GT(whole, 1);
    KtEntityRef *const older = ks_sn_entity_ref_prepend(nullptr, root());  // an entry the caller had
    ASSERT_NE(older, nullptr);
    std::uint64_t failed = 0;
    const auto runs = ki::fault::each_failure(ki::fault::Site::free_list, [&](std::uint64_t) {
      KtEntityRef *list = older;
      const KtInt32 n = ks_sn_entity_expand(top, KI_MASK_ALL_ENTITIES, flags | KI_EXPAND_ADD, &list);
      if (ki::fault::injected(ki::fault::Site::free_list) > 0) {
        ++failed;
        EXPECT_LT(n, 0) << flags;
        EXPECT_EQ(list, older) << "the entries made before the failure went";
      } else {
        EXPECT_EQ(n, whole) << flags;
      }
      while (list != older) {
        KtEntityRef *node = list;
        list = node->next;
        ks_sn_entity_ref_free_node(node);
      }
    });
    ks_sn_entity_ref_destroy(older);
    EXPECT_GT(runs, 0u);
    EXPECT_GT(failed, 0u);
  }
}

TEST_F(ExpandTest, SortsByNameAndType) {
  for (const char *n : {"pear", "Apple", "fig", "banana"}) leaf(leaf_class, n, top);
  leaf(other_class, "cherry", top);
  dir("date", top);
  EXPECT_EQ(expand(top, KI_EXPAND_SORT_NAME), (Names{"Apple", "banana", "cherry", "date", "fig", "pear"}));
  EXPECT_EQ(expand(top, KI_EXPAND_SORT_NAME | KI_EXPAND_DESCENDING),
            (Names{"pear", "fig", "date", "cherry", "banana", "Apple"}));
  // By type (directory 1, then the leaf class, then the other), then by name.
  EXPECT_EQ(expand(top, KI_EXPAND_SORT_TYPE | KI_EXPAND_SORT_NAME),
            (Names{"date", "Apple", "banana", "fig", "pear", "cherry"}));
  EXPECT_EQ(expand(top, KI_EXPAND_DESCENDING), (Names{"date", "cherry", "banana", "fig", "Apple", "pear"}));
  EXPECT_EQ(expand(top, KI_EXPAND_SORT_NAME | KI_EXPAND_RECURSIVE).size(), 6u);
}

TEST_F(ExpandTest, AddingToAListKeepsTheOldEntriesBehind) {
  _KtEntity *other = dir("other", root());
  leaf(leaf_class, "zeta", other);
  leaf(leaf_class, "beta", top);
  leaf(leaf_class, "alpha", top);
  KtEntityRef *list = nullptr;
  ASSERT_EQ(ks_sn_entity_expand(other, KI_MASK_ALL_ENTITIES, 0, &list), 1);
  ASSERT_EQ(ks_sn_entity_expand(top, KI_MASK_ALL_ENTITIES, KI_EXPAND_ADD | KI_EXPAND_SORT_NAME, &list), 2);
  EXPECT_EQ(names(take(list)), (Names{"alpha", "beta", "zeta"}));
}

TEST_F(ExpandTest, FiltersMasksHiddenAndDisabled) {
  _KtEntity *shy = leaf(leaf_class, "shy", top);
  _KtEntity *off = leaf(leaf_class, "off", top);
  leaf(other_class, "plain", top);
  shy->item->flags |= KI_ENTITY_HIDDEN;
  off->item->flags |= KI_ENTITY_DISABLED;
  EXPECT_EQ(expand(top, 0), (Names{"off", "plain"}));
  EXPECT_EQ(expand(top, KI_EXPAND_HIDDEN), (Names{"shy", "off", "plain"}));
  EXPECT_EQ(expand(top, KI_EXPAND_NO_DISABLED), (Names{"plain"}));
  EXPECT_EQ(expand(top, 0, ks_sn_mask(other_class->class_type)), (Names{"plain"}));
}

TEST_F(ExpandTest, AReferenceLoopIsReportedOnceAndListsNothing) {
  _KtEntity *inner = dir("inner", top);
  leaf(leaf_class, "kept", inner);
  _KtEntity *back = ks_sn_reference_create(ks_sn_string_get_constant("back"), nullptr, top);
  ASSERT_EQ(ks_sn_entity_exchange(back, inner, nullptr, 0x30008), 0u);
  Recorder rec;
  EXPECT_EQ(expand(top, KI_EXPAND_RECURSIVE), (Names{"kept"}));
  EXPECT_EQ(rec.numbered(170).size(), 2u);  // one per expansion (the list and the count)
  EXPECT_EQ(top->item->flags & KI_ENTITY_INTERNAL_21, 0u);
  {
    // Inside a search the loop is refused all the same, without a notification.
    SnWalk walk(ks_sn_tree(), root());
    EXPECT_EQ(expand(top, KI_EXPAND_RECURSIVE), (Names{"kept"}));
  }
  EXPECT_EQ(rec.numbered(170).size(), 2u);
  // A reference that leads to a leaf is a leaf itself; one level lists it as it is.
  _KtEntity *to_leaf = ks_sn_reference_create(ks_sn_string_get_constant("to-leaf"), nullptr,
                                              leaf(leaf_class, "far", root()));
  ASSERT_EQ(ks_sn_entity_exchange(to_leaf, top, nullptr, 0x30008), 0u);
  Names got = expand(top, KI_EXPAND_RECURSIVE | KI_EXPAND_SORT_NAME);
  EXPECT_EQ(got, (Names{"kept", "to-leaf"}));
  // Expanding the reference expands what it stands for.
  EXPECT_EQ(expand(back, 0), (Names{"inner", "to-leaf"}));
}

TEST_F(ExpandTest, RefusalsAndThePublicFrame) {
  leaf(leaf_class, "child", top);
  Recorder rec;
  own(top, 5, 2, KI_ENTITY_ALL_READ);
  EXPECT_EQ(expand(top, 0), Names{"<refused>"});
  const size_t reported = rec.numbered(100).size();
  EXPECT_GE(reported, 1u);
  EXPECT_EQ(expand(top, KI_EXPAND_QUIET), Names{"<refused>"});
  EXPECT_EQ(rec.numbered(100).size(), reported);
  own(top, 1, 1, KI_ENTITY_DEFAULT_ITEM_FLAGS);
  KtEntityRef *list = reinterpret_cast<KtEntityRef *>(&rec);  // set to none before anything else
  EXPECT_EQ(KiEntityGetChildren(top, KI_MASK_ALL_ENTITIES, 0, &list), 1);
  EXPECT_EQ(names(take(list)), Names{"child"});
  list = reinterpret_cast<KtEntityRef *>(&rec);
  EXPECT_EQ(KiEntityGetChildren(nullptr, KI_MASK_ALL_ENTITIES, 0, &list), -1);
  EXPECT_EQ(list, reinterpret_cast<KtEntityRef *>(&rec));  // untouched
  _KtEntity *alone = leaf(leaf_class, "alone");
  EXPECT_EQ(ks_sn_entity_expand(alone, KI_MASK_ALL_ENTITIES, 0, nullptr), 0);
  ks_sn_entity_destroy(alone, 1);
}

}  // namespace
