// Entity classes: the class table and the user table, attributes and the
// flag-change rule, lookup, class find, and the capabilities of entity types.

#include "sn_test.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

class ClassTest : public SnTest {
 protected:
  static bool in(_KtMask m, KtNat32 member) { return ks_sn_mask_flag_in_mask(m, member) != 0; }
};

TEST_F(ClassTest, BuiltInClassesTakeTheirSlots) {
  register_builtin_classes();
  for (KtNat32 type = 1; type < 30; ++type) {
    KtEntityClass *c = ks_sn_entity_type_get_class(type);
    ASSERT_NE(c, nullptr) << type;
    EXPECT_EQ(ks_sn_entity_class_get_type(c), type);
  }
  EXPECT_EQ(ks_sn_entity_class_create("thirty", 30), nullptr);
  KtEntityClass *first = ks_sn_entity_type_get_class(5);
  KtEntityClass *second = ks_sn_entity_class_create("archive again", 5);
  EXPECT_EQ(ks_sn_entity_type_get_class(5), second);
  ks_sn_entity_class_destroy(first);  // no longer in its slot: the slot keeps the second
  EXPECT_EQ(ks_sn_entity_type_get_class(5), second);
  EXPECT_STREQ(ks_sn_entity_type_get_name(5), "archive again");
  EXPECT_EQ(ks_sn_entity_type_get_name(31), nullptr);
}

TEST_F(ClassTest, UserClassesFillASixteenSlotTable) {
  std::vector<KtEntityClass *> made;
  for (KtNat32 i = 0; i < 17; ++i) {
    made.push_back(ks_sn_entity_class_create(("user" + std::to_string(i)).c_str(), 0));
    ASSERT_NE(made.back(), nullptr);
    EXPECT_EQ(made.back()->class_type, 512 + i);
    EXPECT_EQ(ks_sn_tree()->user_class_capacity, i < 16 ? 16u : 32u);
  }
  EXPECT_EQ(made[16]->class_type, 528u);
  // A freed slot is taken again while the count is below the capacity.
  ks_sn_entity_class_destroy(made[3]);
  EXPECT_EQ(ks_sn_entity_type_get_class(515), nullptr);
  KtEntityClass *again = ks_sn_entity_class_create("again", 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->class_type, 515u);
  // Types between the tables, or beyond the user table, have no class.
  EXPECT_EQ(ks_sn_entity_type_get_class(100), nullptr);
  EXPECT_EQ(ks_sn_entity_type_get_class(511), nullptr);
  EXPECT_EQ(ks_sn_entity_type_get_class(512 + 32), nullptr);
}

TEST_F(ClassTest, AUserTableThatCannotGrowRefusesTheClass) {
  for (KtNat32 i = 0; i < 16; ++i) ASSERT_NE(ks_sn_entity_class_create("u", 0), nullptr);
  ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
  EXPECT_EQ(ks_sn_entity_class_create("seventeenth", 0), nullptr);
}

TEST_F(ClassTest, AClassWithItemsIsNotDestroyed) {
  KtEntityClass *c = ks_sn_entity_class_create("busy", 0);
  _KtEntity *a = ks_sn_entity_create(ks_sn_string_get_constant("a"), c, nullptr);
  _KtEntity *b = ks_sn_entity_copy(a, nullptr, KI_ENTITY_COPY_LINK);  // one item
  EXPECT_EQ(ks_sn_entity_class_destroy(c), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_type_get_class(c->class_type), c);
  ks_sn_entity_destroy(a, 1);
  EXPECT_EQ(ks_sn_entity_class_destroy(c), 0x20000012u);
  ks_sn_entity_destroy(b, 1);
  EXPECT_EQ(KiEntityClassDestroy(c), 0u);
  // Assigning contents of another class moves the item between the classes.
  KtEntityClass *x = ks_sn_entity_class_create("x", 0);
  KtEntityClass *y = ks_sn_entity_class_create("y", 0);
  _KtEntity *ex = ks_sn_entity_create(ks_sn_string_get_constant("ex"), x, nullptr);
  _KtEntity *ey = ks_sn_entity_create(ks_sn_string_get_constant("ey"), y, nullptr);
  EXPECT_EQ(ks_sn_entity_assign(ex, ey, KI_ENTITY_ASSIGN_ANY_CLASS), 0u);
  EXPECT_EQ(x->item_count, 0u);
  EXPECT_EQ(y->item_count, 2u);
  EXPECT_EQ(ks_sn_entity_class_destroy(x), 0u);
  ks_sn_entity_destroy(ex, 1);
  ks_sn_entity_destroy(ey, 1);
}

TEST_F(ClassTest, AttributesAndTheFlagChangeRule) {
  KtEntityClass *c = ks_sn_entity_class_create("c", 0);
  _data v = ki::data_bits(0x10);
  EXPECT_EQ(ks_sn_entity_class_set_attrib(c, 3, &v), 0x20000012u);  // the assigning form
  EXPECT_EQ(c->class_flags, 0x20u);
  v = ki::data_bits(0x40000010u);
  EXPECT_EQ(ks_sn_entity_class_set_attrib(c, 3, &v), 0u);
  EXPECT_EQ(c->class_flags, 0x30u);
  v = ki::data_bits(0x80000020u);
  EXPECT_EQ(ks_sn_entity_class_set_attrib(c, 3, &v), 0u);
  EXPECT_EQ(c->class_flags, 0x10u);
  v = ki::data_bits(0xC0000011u);
  EXPECT_EQ(ks_sn_entity_class_set_attrib(c, 3, &v), 0u);
  EXPECT_EQ(c->class_flags, 0x1u);
  v = ki::data_nat32(7);
  EXPECT_EQ(ks_sn_entity_class_set_attrib(c, 4, &v), 0u);
  _data out = ki::data_none();
  EXPECT_EQ(ks_sn_entity_class_get_attrib(c, 4, &out), 0u);
  EXPECT_EQ(out.value.nat32, 7u);
  EXPECT_EQ(ks_sn_entity_class_get_attrib(c, 6, &out), 0u);
  EXPECT_EQ(out.value.nat32, 7u);
  EXPECT_EQ(ks_sn_entity_class_get_attrib(c, 5, &out), 0u);
  EXPECT_EQ(out.value.nat32, 3u);
  EXPECT_EQ(ks_sn_entity_class_get_attrib(c, 7, &out), 0u);
  EXPECT_EQ(out.value.nat32, 0xFFFFFFFFu);
  EXPECT_EQ(ks_sn_entity_class_get_attrib(c, 0, &out), 0u);
  EXPECT_EQ(out.type, static_cast<KtType>(KI_TYPE_STRING));
  EXPECT_STREQ(out.value.string, "c");
  for (KtNat32 kind : {8u, 31u, 33u}) {
    EXPECT_EQ(ks_sn_entity_class_set_attrib(c, kind, &v), 0x20000012u) << kind;
    EXPECT_EQ(ks_sn_entity_class_get_attrib(c, kind, &out), 0x20000012u) << kind;
  }
  EXPECT_EQ(ks_sn_entity_class_set_callback(c, 15, nullptr), 0x20000012u);
  EXPECT_EQ(ks_sn_entity_class_set_callback(c, 14, ki::as_func(ClassTest::in)), 0u);
  EXPECT_EQ(ks_sn_entity_type_get_attrib(600, 3, &out), 0x20000012u);
}

TEST_F(ClassTest, LookupByNameAndTag) {
  register_builtin_classes();
  KtEntityClass *user = ks_sn_entity_class_create("material", 0);  // shadows no built-in class
  EXPECT_EQ(sn_entity_class_lookup("material"), ks_sn_entity_type_get_class(3));
  EXPECT_EQ(sn_entity_class_lookup("directory")->class_type, 1u);
  ks_sn_entity_class_create("custom", 0);
  EXPECT_EQ(sn_entity_class_lookup("custom")->class_type, user->class_type + 1);
  EXPECT_EQ(sn_entity_class_lookup("nothing"), nullptr);
  EXPECT_EQ(ks_sn_ksa_tag_get_entity_type(0x17000F), ks_sn_entity_type_get_class(1));
  EXPECT_EQ(ks_sn_ksa_tag_get_entity_type(0x170065), nullptr);
  EXPECT_EQ(ks_sn_ksa_tag_get_entity_type(-1), nullptr);
  KtEntityClass *u = ks_sn_entity_class_create_user("wrapper", "colour");
  EXPECT_EQ(u->archive_tag, 0x170065);
  EXPECT_TRUE(u->class_flags & CLASS_USER);
  EXPECT_STREQ(u->user_class_name, "colour");
}

TEST_F(ClassTest, FindListsBuiltInClassesThenUserClasses) {
  register_builtin_classes();
  const KtNat32 *list = nullptr;
  KtInt32 n = ks_sn_entity_class_find(0x08, &list);
  EXPECT_EQ(std::vector<KtNat32>(list, list + n), (std::vector<KtNat32>{10, 22, 25}));
  KtEntityClass *u = ks_sn_entity_class_create("picked", 0);
  u->class_flags |= 0x08;
  n = ks_sn_entity_class_find(0x28, &list);
  EXPECT_EQ(std::vector<KtNat32>(list, list + n), (std::vector<KtNat32>{10, 22, 25, u->class_type}));
  n = ks_sn_entity_class_find(0x02, &list);
  EXPECT_EQ(std::vector<KtNat32>(list, list + n), (std::vector<KtNat32>{1, 3, 15, 21}));
}

TEST_F(ClassTest, CapabilitiesOfEntityTypes) {
  const _KtMask control = ks_sn_entity_type_get_caps_mask(20, 0);
  EXPECT_TRUE(in(control, 16));
  EXPECT_TRUE(in(control, 222));
  const _KtMask suppressed = ks_sn_entity_type_get_caps_mask(20, 1);
  EXPECT_FALSE(in(suppressed, 16));
  EXPECT_TRUE(in(suppressed, 222));
  EXPECT_EQ(ks_sn_entity_mask_from_caps_mask(control), ks_sn_mask(20));
  struct Case {
    KtNat32 type;
    std::vector<KtNat32> caps;
  };
  const Case cases[] = {{4, {0, 1, 2, 3}}, {193, {1}}, {13, {4}}, {7, {7}}, {27, {11}}, {26, {15}}, {8, {16, 108}}};
  for (const Case &c : cases) {
    const _KtMask m = ks_sn_entity_type_get_caps_mask(c.type, 0);
    KtNat32 *list = nullptr;
    const KtInt32 n = ks_sn_mask_get_flags(m, &list);
    EXPECT_EQ(std::vector<KtNat32>(list, list + n), c.caps) << c.type;
  }
  EXPECT_EQ(ks_sn_entity_type_get_caps_mask(29, 0), KI_MASK_NONE);  // the unknown class: the query fails
}

TEST_F(ClassTest, TypeMasksAndCapabilityMasksMapBothWays) {
  const KtNat32 types[] = {4, 13, 8};
  const _KtMask m = ks_sn_mask_operation(KI_MASK_NONE, KI_MASK_UNION, 3, types);
  const _KtMask caps = ks_sn_entity_mask_get_caps_mask(m, 1);
  KtNat32 *list = nullptr;
  KtInt32 n = ks_sn_mask_get_flags(caps, &list);
  EXPECT_EQ(std::vector<KtNat32>(list, list + n), (std::vector<KtNat32>{0, 1, 2, 3, 4, 108}));
  n = ks_sn_mask_get_flags(ks_sn_entity_mask_from_caps_mask(caps), &list);
  EXPECT_EQ(std::vector<KtNat32>(list, list + n), (std::vector<KtNat32>{8, 13, 192, 193, 194, 195}));
  EXPECT_EQ(ks_sn_entity_mask_get_caps_mask(KI_MASK_ALL_ENTITIES, 0), KI_MASK_ALL);
  EXPECT_EQ(ks_sn_entity_mask_get_caps_mask(KI_MASK_NONE, 0), KI_MASK_NONE);
  // A complemented type mask takes its types' capabilities away from everything.
  const _KtMask not_light = ks_sn_mask_operation(KI_MASK_ALL, KI_MASK_SUBTRACTION, 1, std::vector<KtNat32>{7}.data());
  const _KtMask no7 = ks_sn_entity_mask_get_caps_mask(not_light, 0);
  EXPECT_FALSE(in(no7, 7));
  EXPECT_TRUE(in(no7, 4));
  EXPECT_EQ(ks_sn_entity_mask_from_caps_mask(KI_MASK_ALL), KI_MASK_ALL);
}

}  // namespace
