// The base material: a material's plain components folded into a copy of its
// shading-core material, and the components that stay entities of their own. A copy
// of the material starts from it.

#include "ki_material.h"
#include "kishaddb.h"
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

}  // namespace
