// Schemes: a copy of a directory tree, of one entity, or nothing, under one entity
// that answers as a directory does.

#include "sn_test.h"
#include "entities/sn_dir.h"
#include "sn_session_record.h"

namespace {

using namespace sntest;

// Each test runs between the scheme module's start and its end. The tests create a scheme from a
// source, then compare the two through helpers that work on directories and schemes alike, both by
// name, to show equal content, and by pointer, to show that the content is a copy.
class SchemeTest : public SnTest {
 protected:
  KtEntityClass *leaf_class = nullptr;
  void SetUp() override {
    ASSERT_EQ(ks_sn_schem_initialise(), 0u);
    leaf_class = Leaf::make();
  }
  void TearDown() override { ks_sn_schem_terminate(); }
  static KtNat16 kind_of(_KtEntity *d) {
    // The record is a KtDirectory only for directories, so the type is tested before the cast;
    // other entities answer 0xFFFF.
    return sn_type_of(d) == KI_ENTITY_TYPE_DIRECTORY ? static_cast<KtDirectory *>(d->item->data)->kind : 0xFFFF;
  }
  static _KtMask mask_of(_KtEntity *e) {
    _data v = ki::data_none();
    EXPECT_EQ(KiEntityGetVariable(e, 25, &v), 0u);
    return static_cast<_KtMask>(v.value.ptr);
  }
  // The children in order, as any container lists them.
  static std::vector<_KtEntity *> kids(_KtEntity *e) {
    KtEntityRef *list = nullptr;
    ks_sn_entity_expand(e, KI_MASK_ALL_ENTITIES, 0, &list);
    return take(list);
  }
  static std::vector<std::string> names(_KtEntity *e) {
    std::vector<std::string> out;
    for (_KtEntity *k : kids(e)) out.push_back(name_of(k));
    return out;
  }
  static _KtEntity *child(_KtEntity *e, const char *name) {
    // The first child with the name is taken, and null means none, which callers test before they
    // use the result.
    for (_KtEntity *k : kids(e))
      if (name_of(k) == name) return k;
    return nullptr;
  }
};

TEST_F(SchemeTest, ASchemeOfADirectoryTreeHoldsACopyOfIt) {
  _KtEntity *top = dir("top", root());
  // A mask narrower than the default lets the test see that the copy of "sub" took over its mask.
  _KtMask only_leaves = ks_sn_mask(leaf_class->class_type);
  _KtEntity *sub = dir("sub", top, only_leaves);
  _KtEntity *a = leaf(leaf_class, "a", top);
  leaf(leaf_class, "b", sub);
  leaf(leaf_class, "c", sub);
  // The names are noted before the scheme exists, so that changes to the source would show
  // afterwards.
  const std::vector<std::string> before = children(top), sub_before = children(sub);
  _KtEntity *s = KiEntityCreateScheme("scheme", top, KI_MASK_ALL_ENTITIES);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(sn_type_of(s), KtNat32(KI_ENTITY_TYPE_SCHEME));
  _KtEntity *sub_copy = child(s, "sub");
  ASSERT_NE(sub_copy, nullptr);
  // Equal names would also fit the original moved into the scheme; the different pointer shows a
  // copy.
  EXPECT_NE(sub_copy, sub);
  EXPECT_EQ(sn_type_of(sub_copy), KtNat32(KI_ENTITY_TYPE_DIRECTORY));
  EXPECT_EQ(kind_of(sub_copy), kind_of(sub));
  EXPECT_EQ(mask_of(sub_copy), only_leaves);
  EXPECT_EQ(children(sub_copy), sub_before);
  _KtEntity *a_copy = child(s, "a");
  ASSERT_NE(a_copy, nullptr);
  EXPECT_NE(a_copy, a);
  // The source is as it was.
  EXPECT_EQ(children(top), before);
  EXPECT_EQ(children(sub), sub_before);
  EXPECT_EQ(a->parent, top);
  EXPECT_EQ(mask_of(s), KI_MASK_ALL_ENTITIES);
  // The scheme takes the place of "top": the copied children lie directly below it, with no copy
  // of "top" in between.
  EXPECT_EQ(names(s), names(top));
  ks_sn_entity_destroy(s, 1);
}

TEST_F(SchemeTest, ASchemeOfOneEntityHoldsOneCopyAndOfASessionNothing) {
  _KtEntity *material = leaf(leaf_class, "material", root());
  _KtEntity *s = KiEntityCreateScheme("one", material, KI_MASK_ALL_ENTITIES);
  ASSERT_NE(s, nullptr);
  KtEntityRef *list = nullptr;
  // The count is asserted first because the next lines read the head of the list, which would be
  // null if nothing were found.
  ASSERT_EQ(ks_sn_entity_expand(s, KI_MASK_ALL_ENTITIES, 0, &list), 1);
  EXPECT_NE(list->entity, material);
  EXPECT_EQ(list->entity->item->entity_class, leaf_class);
  ks_sn_entity_ref_destroy(list);
  EXPECT_EQ(material->parent, root());
  ks_sn_entity_destroy(s, 1);
  _KtEntity *session = ks_sn_session_create("session", nullptr);
  ASSERT_NE(session, nullptr);
  // No source and a session both give a valid, empty scheme, not a failure. The cast gives both
  // items of the braced list the same type, without which the loop would not compile.
  for (_KtEntity *source : {static_cast<_KtEntity *>(nullptr), session}) {
    _KtEntity *empty = KiEntityCreateScheme("empty", source, KI_MASK_ALL_ENTITIES);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(kids(empty).empty());
    ks_sn_entity_destroy(empty, 1);
  }
  ks_sn_entity_destroy(session, 1);
}

TEST_F(SchemeTest, TheChildMaskIsTheSchemesVariable) {
  _KtEntity *s = KiEntityCreateScheme("masked", nullptr, KI_MASK_ALL_ENTITIES);
  ASSERT_NE(s, nullptr);
  _KtMask leaves = ks_sn_mask(leaf_class->class_type);
  _data v = ki::data_ptr(leaves);
  EXPECT_EQ(KiEntitySetVariable(s, 0x150C001u, &v), 0u);
  // The mask is written under the id 0x150C001 and read back under 25, the id that also answers
  // for directories.
  EXPECT_EQ(mask_of(s), leaves);
  _data wrong = ki::data_int32(3);
  EXPECT_EQ(KiEntitySetVariable(s, 0x150C001u, &wrong), 0x20000012u);
  // It accepts children as a directory with that mask does.
  EXPECT_EQ(ks_sn_entity_exchange(leaf(leaf_class, "in"), s, nullptr, 0x30000), 0u);
  _KtEntity *no = dir("no");
  // The mask allows leaves only, so the directory is refused and stays without a parent. That is
  // why it is destroyed by hand.
  EXPECT_EQ(ks_sn_entity_exchange(no, s, nullptr, 0x30000), 0x20000012u);
  ks_sn_entity_destroy(no, 1);
  EXPECT_EQ(names(s), std::vector<std::string>{"in"});
  ks_sn_entity_destroy(s, 1);
}

}  // namespace
