// Directories: ordered children, accepting children by mask, template
// directories, the directory's variables and actions, copies and clean-up.

#include "sn_test.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

class DirTest : public SnTest {
 protected:
  KtEntityClass *leaf_class = nullptr;
  KtEntityClass *other_class = nullptr;
  void SetUp() override {
    leaf_class = Leaf::make();
    other_class = Leaf::make("other");
  }
  static KtDirectory *record(_KtEntity *d) { return static_cast<KtDirectory *>(d->item->data); }
  static KtStatus move(_KtEntity *e, _KtEntity *c, _KtEntity *position, KtNat32 mode) {
    return ks_sn_entity_exchange(e, c, position, mode);
  }
  static KtStatus action(_KtEntity *d, KtNat32 id, KtEntityWord a, KtEntityWord b) {
    KtEntityWord args[2] = {a, b};
    return sn_dir_item_action(d, d->item->data, id, args);
  }
};

TEST_F(DirTest, PositionsPlaceChildrenBeforeOrAfter) {
  _KtEntity *d = dir("d", root());
  _KtEntity *b = leaf(leaf_class, "b", d);
  struct Case {
    const char *name;
    _KtEntity *position;
    KtNat32 mode;
  };
  _KtEntity *a = leaf(leaf_class, "a");
  ASSERT_EQ(move(a, d, nullptr, 0x30000), 0u);  // no position, not after: the start
  _KtEntity *z = leaf(leaf_class, "z");
  ASSERT_EQ(move(z, d, nullptr, 0x30008), 0u);  // the end
  _KtEntity *c = leaf(leaf_class, "c");
  ASSERT_EQ(move(c, d, b, 0x30008), 0u);  // right after b
  _KtEntity *ab = leaf(leaf_class, "ab");
  ASSERT_EQ(move(ab, d, b, 0x30000), 0u);  // right before b
  EXPECT_EQ(children(d), (std::vector<std::string>{"a", "ab", "b", "c", "z"}));
  EXPECT_EQ(record(d)->child_count, 5);
  _KtEntity *stranger = leaf(leaf_class, "stranger");
  EXPECT_EQ(move(stranger, d, root(), 0x30000), 0x20000012u);  // the position must be a child
  ks_sn_entity_destroy(stranger, 1);
}

TEST_F(DirTest, ReorderingMovesAChildWithinItsDirectory) {
  _KtEntity *d = dir("d", root());
  _KtEntity *a = leaf(leaf_class, "a", d);
  leaf(leaf_class, "b", d);
  _KtEntity *c = leaf(leaf_class, "c", d);
  EXPECT_EQ(move(a, d, c, EXCHANGE_REORDER | EXCHANGE_AFTER), 0u);
  EXPECT_EQ(children(d), (std::vector<std::string>{"b", "c", "a"}));
  EXPECT_EQ(move(a, d, nullptr, 0x30000), 0u);  // the present parent: a reorder to the start
  EXPECT_EQ(children(d), (std::vector<std::string>{"a", "b", "c"}));
  _KtEntity *only = dir("only", root());
  _KtEntity *x = leaf(leaf_class, "x", only);
  EXPECT_EQ(ks_sn_dir_add(record(only), x, nullptr, KI_CONTAINER_REORDER), 0u);  // the only child
  EXPECT_EQ(children(only), (std::vector<std::string>{"x"}));
}

TEST_F(DirTest, AChildMaskOfTypeZeroAcceptsLeavesOnly) {
  _KtEntity *d = dir("leaves", root(), ks_sn_mask(0));
  _KtEntity *full = dir("full", root());
  leaf(leaf_class, "inside", full);
  EXPECT_EQ(move(leaf(leaf_class, "leaf"), d, nullptr, 0x30000), 0u);
  EXPECT_EQ(move(full, d, nullptr, 0x30000), 0x20000012u);
  EXPECT_EQ(full->parent, root());
  _KtEntity *materials = dir("materials", root(), ks_sn_mask(leaf_class->class_type));
  EXPECT_EQ(move(leaf(leaf_class, "yes"), materials, nullptr, 0x30000), 0u);
  _KtEntity *no = leaf(other_class, "no");
  EXPECT_EQ(move(no, materials, nullptr, 0x30000), 0x20000012u);
  EXPECT_EQ(move(no, materials, nullptr, 0x30004), 0u);  // forced past the mask
  EXPECT_EQ(ks_sn_directory_add_entity(materials, leaf(other_class, "also")), 0u);
  EXPECT_EQ(record(materials)->child_mask, ks_sn_mask(leaf_class->class_type));  // the mask is put back
  EXPECT_EQ(children(materials), (std::vector<std::string>{"also", "no", "yes"}));
}

TEST_F(DirTest, ATemplateDirectoryKeepsOneChildPerClass) {
  _KtEntity *t = sn_directory_create(ks_sn_string_get_constant("templates"), kSnDirTemplate, KI_MASK_ALL_ENTITIES);
  ASSERT_EQ(move(t, root(), nullptr, 0x30000), 0u);
  EXPECT_EQ(record(t)->templates, static_cast<void *>(KI_MASK_NONE));
  ASSERT_EQ(move(leaf(leaf_class, "B"), t, nullptr, 0x30000), 0u);
  ASSERT_EQ(move(leaf(leaf_class, "C"), t, nullptr, 0x30000), 0u);
  ASSERT_EQ(move(leaf(other_class, "D"), t, nullptr, 0x30008), 0u);
  EXPECT_EQ(children(t), (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(Leaf::destroyed, 1);  // B
  KtNat32 *types = nullptr;
  const auto *mask = static_cast<_KtMask>(record(t)->templates);
  ASSERT_EQ(ks_sn_mask_get_flags(const_cast<_KtMask>(mask), &types), 2);
  EXPECT_EQ(types[0], leaf_class->class_type);
  // The children of a template directory are not reordered.
  _KtEntity *c = record(t)->first_child;
  EXPECT_EQ(move(c, t, nullptr, EXCHANGE_REORDER | EXCHANGE_AFTER), 0x20000012u);
  EXPECT_EQ(children(t), (std::vector<std::string>{"C", "D"}));
  EXPECT_EQ(Leaf::destroyed, 1);
  ks_sn_entity_destroy(c, 1);
  ks_sn_entity_destroy(record(t)->first_child, 1);
  EXPECT_EQ(record(t)->templates, static_cast<void *>(KI_MASK_NONE));
}

TEST_F(DirTest, TemplatesAreSetAndFoundThroughTheHiddenTemplateDirectory) {
  _KtEntity *d = dir("d", root());
  _KtEntity *got = reinterpret_cast<_KtEntity *>(1);
  EXPECT_EQ(action(d, kSnActionGetTemplate, leaf_class->class_type, reinterpret_cast<KtEntityWord>(&got)), 0u);
  EXPECT_EQ(got, nullptr);
  _KtEntity *first = leaf(leaf_class, "first");
  EXPECT_EQ(action(d, kSnActionSetTemplate, leaf_class->class_type, reinterpret_cast<KtEntityWord>(first)), 0u);
  _KtEntity *t = static_cast<_KtEntity *>(record(d)->templates);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->parent, d);
  EXPECT_TRUE(t->item->flags & KI_ENTITY_HIDDEN);
  EXPECT_TRUE(t->item->flags & KI_ENTITY_PROTECTED);
  EXPECT_TRUE(children(d).empty());  // the template directory is not a listed child
  EXPECT_TRUE(ks_sn_dir_is_child(record(d), t));
  EXPECT_EQ(action(d, kSnActionGetTemplate, leaf_class->class_type, reinterpret_cast<KtEntityWord>(&got)), 0u);
  EXPECT_EQ(got, first);
  _KtEntity *second = leaf(leaf_class, "second");
  EXPECT_EQ(action(d, kSnActionSetTemplate, leaf_class->class_type, reinterpret_cast<KtEntityWord>(second)), 0u);
  EXPECT_EQ(children(t), (std::vector<std::string>{"second"}));
  EXPECT_EQ(action(d, kSnActionSetTemplate, leaf_class->class_type, 0), 0u);  // destroys that template
  EXPECT_TRUE(children(t).empty());
  EXPECT_EQ(action(d, kSnActionSetTemplate, 0, 0), 0x20000012u);
  EXPECT_EQ(action(d, kSnActionGetTemplate, 0, reinterpret_cast<KtEntityWord>(&got)), 0x20000012u);
  EXPECT_EQ(action(d, kSnActionSetTemplate | kSnVarQuery, 0, 0), 0u);
  EXPECT_EQ(action(d, kSnActionGetTemplate | kSnVarOwnerAccess, 0, 0), 2u);
  _KtEntity *wrong = leaf(other_class, "wrong");
  EXPECT_EQ(action(d, kSnActionSetTemplate, leaf_class->class_type, reinterpret_cast<KtEntityWord>(wrong)), 0x20000012u);
  ks_sn_entity_destroy(wrong, 1);
  // The directory takes its template directory with it.
  ks_sn_entity_destroy(d, 1);
}

TEST_F(DirTest, ChildMaskVariables) {
  _KtEntity *d = dir("d", root(), ks_sn_mask(3));
  _data v = ki::data_none();
  EXPECT_EQ(sn_dir_item_get_var(d, record(d), kSnDirVarChildMask, &v), 0u);
  EXPECT_EQ(v.value.ptr, ks_sn_mask(3));
  EXPECT_EQ(sn_dir_item_get_var(d, record(d), kSnVarChildMask, &v), 0u);
  v = ki::data_ptr(ks_sn_mask(4));
  EXPECT_EQ(sn_dir_item_set_var(d, record(d), kSnDirVarChildMask, &v), 0u);
  EXPECT_EQ(record(d)->child_mask, ks_sn_mask(4));
  v = ki::data_nat32(4);
  EXPECT_EQ(sn_dir_item_set_var(d, record(d), kSnDirVarChildMask, &v), 0x20000012u);
  EXPECT_EQ(sn_dir_item_set_var(d, record(d), kSnVarChildMask, &v), 2u);  // read only
  EXPECT_EQ(sn_dir_item_get_var(d, record(d), 0x108002, &v), 2u);
  EXPECT_EQ(sn_dir_item_get_var(d, record(d), kSnDirVarChildMask | kSnVarQuery, nullptr), 0u);
}

TEST_F(DirTest, ExpansionListsChildrenInOrderWithoutHiddenOnes) {
  _KtEntity *d = dir("d", root());
  leaf(leaf_class, "a", d);
  _KtEntity *hidden = leaf(leaf_class, "hidden", d);
  hidden->item->flags |= KI_ENTITY_HIDDEN;
  _KtEntity *off = leaf(other_class, "off", d);
  off->item->flags |= KI_ENTITY_DISABLED;
  KtEntityRef *list = nullptr;
  EXPECT_EQ(ks_sn_entity_expand(d, KI_MASK_ALL_ENTITIES, 0, &list), 2);
  EXPECT_EQ(names(take(list)), (std::vector<std::string>{"a", "off"}));
  EXPECT_EQ(ks_sn_entity_expand(d, KI_MASK_ALL_ENTITIES, KI_EXPAND_HIDDEN | KI_EXPAND_NO_DISABLED, &list), 2);
  EXPECT_EQ(names(take(list)), (std::vector<std::string>{"a", "hidden"}));
  EXPECT_EQ(ks_sn_entity_expand(d, ks_sn_mask(other_class->class_type), 0, &list), 1);
  EXPECT_EQ(names(take(list)), (std::vector<std::string>{"off"}));
  EXPECT_EQ(ks_sn_entity_expand(d, KI_MASK_ALL_ENTITIES, 0, nullptr), 2);
  EXPECT_EQ(ks_sn_entity_get_child(d, other_class->class_type), nullptr);  // disabled
  EXPECT_EQ(name_of(ks_sn_entity_get_child(d, leaf_class->class_type)), "a");
}

// The debug print: a count alone, or the count, the mask and the children, one
// level (the children print what they print without detail) or the whole subtree.
TEST_F(DirTest, TheDebugPrintListsTheChildrenOneLevelOrTheWholeSubtree) {
  _KtEntity *top = dir("top", nullptr, KI_MASK_ALL_ENTITIES);
  _KtEntity *sub = dir("sub", top, KI_MASK_ALL_ENTITIES);
  leaf(leaf_class, "a", sub);
  leaf(leaf_class, "b", sub);
  leaf(leaf_class, "c", top);
  struct Case {
    KtNat32 flags;
    std::vector<std::string> counts;  // the lines that give a count, in order
  };
  const Case cases[] = {
      {0x200u, {" 2"}},
      {0x1000200u, {"Children:  2\n", " 2"}},
      {0x2000000u, {"Children:  2\n", "Children:  2\n"}},
  };
  for (const Case &c : cases) {
    Recorder notes;
    ASSERT_EQ(ks_sn_entity_debug(top, nullptr, c.flags), 0u) << std::hex << c.flags;
    std::vector<std::string> counts;
    for (const Note &n : notes.numbered(0))
      if (n.text.rfind("Children:", 0) == 0 || n.text.rfind(" ", 0) == 0) counts.push_back(n.text);
    EXPECT_EQ(counts, c.counts) << std::hex << c.flags;
  }
  ks_sn_entity_destroy(top, 1);
}

TEST_F(DirTest, DestroyingADirectoryDestroysItsSubtree) {
  _KtEntity *d = dir("d", root());
  _KtEntity *inner = dir("inner", d);
  for (const char *n : {"a", "b"}) leaf(leaf_class, n, inner);
  leaf(leaf_class, "c", d);
  EXPECT_EQ(ks_sn_entity_destroy(d, 0), 0u);
  EXPECT_EQ(Leaf::destroyed, 3);
  EXPECT_TRUE(children(root()).empty());
}

}  // namespace
