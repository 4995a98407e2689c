// Entity tables: entries by class type, paths resolved at the first get, removal,
// copies and expansion.

#include "sn_test.h"
#include "entities/sn_dir.h"

namespace {

using namespace sntest;

// Exercises a table that files entries under a class type number, where an entry holds either an
// entity or a path string and the path_types mask tells which. The fixture sets up a fresh table
// for each test and destroys it in TearDown with whatever is still stored. A test therefore
// destroys by hand just the entities it has taken out again, and leaves those still stored to the
// table.
class TableTest : public SnTest {
 protected:
  KtEntityClass *leaf_class = nullptr;
  KtEntityTable table{};
  void SetUp() override {
    leaf_class = Leaf::make();
    ASSERT_EQ(ks_sn_entity_table_init(&table), 0u);
  }
  void TearDown() override {
    // TearDown runs even when the assertion in SetUp fails, and then entries can still be null.
    if (table.entries) ks_sn_entity_table_destroy(&table, 1, 1);
  }
};

TEST_F(TableTest, APathThatDoesNotResolveStaysAPathUntilAnEntityReplacesIt) {
  ASSERT_EQ(ks_sn_entity_table_set_path(&table, 23, ks_sn_string_get_constant("/nowhere/none")), 0u);
  EXPECT_EQ(ks_sn_entity_table_get_entity(&table, 23), nullptr);
  EXPECT_EQ(ks_sn_mask_flag_in_mask(table.path_types, 23), 1);
  // The refused empty path must leave no bit for 24 either, because path_types is compared as a
  // whole with KI_MASK_NONE below.
  EXPECT_EQ(ks_sn_entity_table_set_path(&table, 24, ks_sn_string_get_constant("")), 0x20000012u);
  _KtEntity *view = leaf(leaf_class, "view");
  EXPECT_EQ(ks_sn_entity_table_set_entity(&table, 23, view), nullptr);
  EXPECT_EQ(table.path_types, KI_MASK_NONE) << "the path went with the entry";
  EXPECT_EQ(ks_sn_entity_table_get_entity(&table, 23), view);
  EXPECT_EQ(ks_sn_entity_table_set_entity(&table, 23, nullptr), view) << "the old entity is the caller's";
  ks_sn_entity_destroy(view, 1);
}

TEST_F(TableTest, RemoveFindsTheEntityAndLeavesPathsAlone) {
  _KtEntity *a = leaf(leaf_class, "a"), *b = leaf(leaf_class, "b");
  ks_sn_entity_table_set_entity(&table, 8, a);
  ks_sn_entity_table_set_entity(&table, 20, b);
  ASSERT_EQ(ks_sn_entity_table_set_path(&table, 28, ks_sn_string_get_constant("/some/path")), 0u);
  EXPECT_EQ(ks_sn_entity_table_remove_entity(&table, 8, b), 0u) << "not the entity stored under 8";
  // Type 0 searches the table by entity: b is found under 20 and that number is returned, while 0
  // means nothing was removed.
  EXPECT_EQ(ks_sn_entity_table_remove_entity(&table, 0, b), 20u);
  EXPECT_EQ(ks_sn_entity_table_get_entity(&table, 20), nullptr);
  EXPECT_EQ(ks_sn_entity_table_remove_entity(&table, 0, b), 0u);
  EXPECT_EQ(ks_sn_entity_table_remove_entity(&table, 28, a), 0u) << "a path entry";
  EXPECT_EQ(ks_sn_mask_flag_in_mask(table.path_types, 28), 1);
  EXPECT_EQ(ks_sn_entity_table_get_entity(&table, 8), a);
  ks_sn_entity_destroy(b, 1);
}

TEST_F(TableTest, CopiesDuplicatePathsAndEntities) {
  _KtEntity *a = leaf(leaf_class, "a");
  ks_sn_entity_table_set_entity(&table, 8, a);
  ASSERT_EQ(ks_sn_entity_table_set_path(&table, 28, ks_sn_string_get_constant("/some/path")), 0u);
  KtEntityTable copy{};
  ASSERT_EQ(ks_sn_entity_table_init(&copy), 0u);
  const int copied = Leaf::copied;
  ASSERT_EQ(ks_sn_entity_table_copy(&copy, &table), 0u);
  _KtEntity *a2 = ks_sn_entity_table_get_entity(&copy, 8);
  ASSERT_NE(a2, nullptr);
  EXPECT_NE(a2, a);
  EXPECT_EQ(Leaf::copied, copied + 1);
  EXPECT_EQ(copy.path_types, table.path_types);
  // Reads the hash table directly, keyed by the type number cast to a pointer, because get_entity
  // would try to resolve the path.
  void *p1 = KiHashTableExtractRecord(table.entries, reinterpret_cast<void *>(28));
  void *p2 = KiHashTableExtractRecord(copy.entries, reinterpret_cast<void *>(28));
  ASSERT_NE(p2, nullptr);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(ks_sn_string_functions()->compare(static_cast<char *>(p2), ks_sn_string_get_constant("/some/path"), -1), 0);
  // Each table's destroy frees its own paths and entities.
  EXPECT_EQ(ks_sn_entity_table_destroy(&copy, 1, 1), 0u);
  EXPECT_EQ(ks_sn_entity_table_get_entity(&table, 8), a);
}

TEST_F(TableTest, ExpandListsTheEntitiesOfTheMasksTypes) {
  _KtEntity *a = leaf(leaf_class, "a"), *b = leaf(leaf_class, "b");
  ks_sn_entity_table_set_entity(&table, 8, a);
  ks_sn_entity_table_set_entity(&table, 20, b);
  KtEntityRef *list = nullptr;
  EXPECT_EQ(ks_sn_entity_table_expand(&table, ks_sn_mask(20), &list), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->entity, b);
  // The list is extended, not restarted: b from the first call plus a and b from this one make 1 +
  // 2 = 3, with b in it twice.
  EXPECT_EQ(ks_sn_entity_table_expand(&table, KI_MASK_ALL_ENTITIES, &list), 2);
  EXPECT_EQ(take(list).size(), 3u);
}

}  // namespace
