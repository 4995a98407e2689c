// The base material: a material's plain components folded into a copy of its
// shading-core material, and the components that stay entities of their own. A copy
// of the material starts from it.

#include "ki_material.h"
#include "kishaddb.h"
#include "shading/sn_shader_desc.h"
#include "shading_test.h"

namespace {

using namespace sntest;

class MaterialBaseTest : public ShadingTest {
 protected:
  static KtMaterial *material_of(_KtEntity *m) { return static_cast<KtMaterial *>(get(m, 0x42).value.ptr); }
  // A colour component named as the material names its colour, marked significant.
  static _KtEntity *plain_colour(_KtEntity *m) {
    const char *name = ks_sn_messages_get_std_name(960);
    _KtEntity *c = ks_sn_shader_create(name ? name : "colour", KiShaderCreate(0x50001, "test stripes"));
    EXPECT_NE(c, nullptr);
    c->item->flags |= KI_ENTITY_SIGNIFICANT;
    EXPECT_EQ(ks_sn_entity_exchange(c, m, nullptr, EXCHANGE_ATTACH), 0u);
    return c;
  }
};

TEST_F(MaterialBaseTest, APlainComponentIsFoldedAndOthersStayEntities) {
  const struct {
    const char *why;
    KtBitfield add, remove;
    bool kept;
  } rows[] = {
      {"plain and significant", 0, 0, false},
      {"protected", KI_ENTITY_PROTECTED, 0, true},
      {"hidden", KI_ENTITY_HIDDEN, 0, true},
      {"inherited", KI_ENTITY_INHERITED, 0, true},
      {"not significant", 0, KI_ENTITY_SIGNIFICANT, true},
  };
  for (const auto &row : rows) {
    _KtEntity *m = ks_sn_material_create("m", nullptr);
    ASSERT_NE(m, nullptr);
    _KtEntity *c = plain_colour(m);
    ASSERT_NE(c, nullptr);
    c->item->flags = (c->item->flags | row.add) & ~row.remove;
    _KtEntity *copy = ks_sn_entity_copy(m, "copy", 0);
    ASSERT_NE(copy, nullptr) << row.why;
    auto *component = static_cast<_KtEntity *>(get_slot(copy, 0x300004).value.ptr);
    EXPECT_EQ(component != nullptr, row.kept) << row.why;
    _KtShader *colour = KiMaterialGetShader(material_of(copy), 0x50001);
    ASSERT_NE(colour, nullptr);
    if (!row.kept) {
      EXPECT_STREQ(ks_sn_shader_get_type(colour, nullptr), "test stripes") << "folded into the base: " << row.why;
    }
    c->item->flags &= ~(KI_ENTITY_PROTECTED | KI_ENTITY_HIDDEN | KI_ENTITY_INHERITED);
    EXPECT_EQ(KiEntityDestroy(copy), 0u);
    EXPECT_EQ(KiEntityDestroy(m), 0u);
  }
}

// Another name than the material's own for its colour makes the component more than
// its shader.
TEST_F(MaterialBaseTest, AComponentWithANameOfItsOwnStaysAnEntity) {
  if (!ks_sn_messages_get_std_name(960)) GTEST_SKIP() << "the message file names no components";
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  _KtEntity *c = ks_sn_shader_create("stripes", KiShaderCreate(0x50001, "test stripes"));
  ASSERT_NE(c, nullptr);
  c->item->flags |= KI_ENTITY_SIGNIFICANT;
  ASSERT_EQ(ks_sn_entity_exchange(c, m, nullptr, EXCHANGE_ATTACH), 0u);
  _KtEntity *copy = ks_sn_entity_copy(m, "copy", 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(get(copy, 0x300004).value.ptr, nullptr);
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// What makes a plain component more than its shader, made on the component itself:
// another entity refers to it, it is used twice, it is itself a reference, or its
// descriptor holds entity arguments. Each keeps it an entity in the copy.
TEST_F(MaterialBaseTest, AComponentOthersUseOrThatHoldsEntitiesStaysAnEntity) {
  const char *name = ks_sn_messages_get_std_name(960);
  const struct {
    const char *why;
    // Makes the material's colour so; answers what the row made beside it.
    _KtEntity *(*make)(_KtEntity *m, const char *name);
    bool beside_goes_first;  // a reference to the colour goes before it; a referred target after
  } rows[] = {
      {"another entity refers to it",
       [](_KtEntity *m, const char *) { return ks_sn_reference_create("other", nullptr, plain_colour(m)); }, true},
      {"used twice", [](_KtEntity *m, const char *) { return ks_sn_entity_copy(plain_colour(m), "twin", KI_ENTITY_COPY_LINK); },
       true},
      {"a reference itself",
       [](_KtEntity *m, const char *n) {
         _KtEntity *target = ks_sn_shader_create("target", KiShaderCreate(0x50001, "test stripes"));
         target->item->flags |= KI_ENTITY_SIGNIFICANT;
         _KtEntity *ref = ks_sn_reference_create(n ? n : "colour", nullptr, target);
         EXPECT_EQ(ks_sn_entity_exchange(ref, m, nullptr, EXCHANGE_ATTACH), 0u);
         return target;
       },
       false},
      {"holds an entity argument",
       [](_KtEntity *m, const char *) -> _KtEntity * {
         _KtEntity *c = plain_colour(m);
         _KtEntity *inner = ks_sn_shader_create("inner", KiShaderCreate(0x50001, "plain"));
         EXPECT_EQ(ks_sn_shader_desc_set_entity_arg(nullptr, held(c)->desc, 1, inner), 0u);  // the colour's now
         return nullptr;
       },
       false},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.why);
    _KtEntity *m = ks_sn_material_create("m", nullptr);
    ASSERT_NE(m, nullptr);
    _KtEntity *beside = row.make(m, name);
    ASSERT_NE(get_slot(m, 0x300004).value.ptr, nullptr);
    _KtEntity *copy = ks_sn_entity_copy(m, "copy", 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(get_slot(copy, 0x300004).value.ptr, nullptr);
    EXPECT_EQ(KiEntityDestroy(copy), 0u);
    if (beside && row.beside_goes_first) {
      EXPECT_EQ(KiEntityDestroy(beside), 0u);
    }
    EXPECT_EQ(KiEntityDestroy(m), 0u);
    if (beside && !row.beside_goes_first) {
      EXPECT_EQ(KiEntityDestroy(beside), 0u);
    }
  }
}

}  // namespace
