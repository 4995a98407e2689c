// The accessors of shader instances: argument lookups, uniforms, duplicates.

#include "db_test.h"

namespace {

using dbtest::DbTest;
using dbtest::V700;

// Checks the accessors of a shader instance against one small prototype that the fixture builds
// anew for each test. The prototype has three arguments, one of them predefined, and two uniforms,
// one carrying the flag below; a second prototype has no uniforms at all. Lookups are compared
// with the defaults set there, and after a refused call, status 0x12, the tests also look at what
// was left in the outputs or in the shader. The order in which arguments and uniforms are added
// matters, because several accessors work by position.
constexpr KtBitfield kUniformFlag = 0x100;

// Owns one instance of the prototype named access; a test that makes further instances destroys
// them itself.
class Access : public DbTest {
 protected:
  void SetUp() override {
    _data a = ki::data_float(0.5f), b = ki::data_float(1.5f), u = ki::data_float(3.0f);
    // Placed between the two ordinary arguments, so that second has position 2 among all arguments
    // but index 1 among the visible ones.
    KtParamDef *hidden = dbtest::param("hidden", V700, 3, KI_PARAM_TYPE_PREDEF, KI_TYPE_FLOAT, &b);
    KtCollection *uniforms = KiCollectionCreate("uniforms");
    KiCollectionAddElement(uniforms, dbtest::param("plain uniform", V700, 20, 0, KI_TYPE_FLOAT, &u));
    KiCollectionAddElement(uniforms, dbtest::param("marked uniform", V700, 21, kUniformFlag, KI_TYPE_FLOAT, &u));
    KtStatus s = KiShaderPrototypeCreate(
        KI_SHADER_CLASS_COLOUR, dbtest::names({{"access", V700}}),
        dbtest::collection({dbtest::param("first", V700, 1, 0, KI_TYPE_FLOAT, &a), hidden,
                            dbtest::param("second", V700, 2, 0, KI_TYPE_FLOAT, &b)}),
        nullptr, uniforms);
    ASSERT_EQ(KiShaderPrototypeCommit(s), 0u);
    ASSERT_NE(dbtest::define(KI_SHADER_CLASS_COLOUR, "no uniforms"), nullptr);
    shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "access");
    ASSERT_NE(shader, nullptr);
  }
  void TearDown() override {
    // googletest runs this even when an assertion in SetUp failed, and then the instance may not
    // have been created.
    if (shader) KiShaderDestroy(shader);
  }
  KtShader *shader = nullptr;
};

TEST_F(Access, ArgumentsByNameAndByVisibleIndex) {
  KtBoolean has = 0;
  EXPECT_EQ(KsShaderHasArg(shader, "second", &has), 0u);
  EXPECT_EQ(has, 1u);
  EXPECT_EQ(KsShaderHasArg(shader, "missing", &has), 0u);
  EXPECT_EQ(has, 0u);
  // Preset to 1, so that the zero expected below must have been written by the refused call.
  has = 1;
  EXPECT_EQ(KsShaderHasArg(nullptr, "second", &has), 0x12u);
  EXPECT_EQ(has, 0u);
  EXPECT_EQ(KsShaderHasArg(shader, nullptr, &has), 0x12u);

  EXPECT_EQ(KsShaderGetArgIndex(shader, "second"), 2u);
  EXPECT_EQ(KsShaderGetArgIndex(shader, "missing"), 0u);
  EXPECT_EQ(KsShaderGetArgIndex(nullptr, "second"), 0u);

  // Visible arguments leave the predefined one out.
  const KtNat32 visible = KsShaderPrototypeGetCurrentArgCount(shader->prototype);
  ASSERT_EQ(visible, 2u);
  _data v = ki::data_none();
  EXPECT_EQ(KsShaderGetArgByIndex(shader, 1, &v), 0u);
  EXPECT_EQ(v.value.flt, 1.5f);
  EXPECT_EQ(KsShaderGetArgByIndex(shader, 0, &v), 0u);
  EXPECT_EQ(v.value.flt, 0.5f);
  // The count is 2 and the valid indices are 0 and 1, so the count itself is the first index
  // refused.
  EXPECT_EQ(KsShaderGetArgByIndex(shader, visible, &v), 0x12u);
  EXPECT_EQ(KsShaderGetArgByIndex(shader, 0, nullptr), 0x12u);
}

// A set at the position found by name stores and stamps as a set by name does; what
// a set by name refuses, or a position holding no argument, is refused and changes
// nothing.
TEST_F(Access, ArgumentsSetAtTheirPosition) {
  const KtNat32 at = KsShaderGetArgIndex(shader, "second");
  KtShaderData *d = ks_db_shader_get_data_record(shader);
  ASSERT_NE(d, nullptr);
  const KtNat32 before = d->last_change;
  const _data v = ki::data_float(2.5f);
  ASSERT_EQ(KsShaderSetArgAt(shader, at, &v), 0u);
  _data back = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(shader, "second", &back), 0u);
  EXPECT_EQ(back.value.flt, 2.5f);
  EXPECT_GT(d->last_change, before) << "stamped as changed";

  const _data text = ki::data_string("no number");
  const KtNat32 stamped = d->last_change;
  EXPECT_EQ(KiShaderSetArg(shader, "second", &text), 0x12u);
  EXPECT_EQ(KsShaderSetArgAt(shader, at, &text), 0x12u);
  // The prototype has three arguments, which puts 99 past the last position.
  EXPECT_EQ(KsShaderSetArgAt(shader, 99, &v), 0x12u);
  EXPECT_EQ(KsShaderSetArgAt(nullptr, at, &v), 0x12u);
  EXPECT_EQ(KsShaderSetArgAt(shader, at, nullptr), 0x12u);
  ASSERT_EQ(KiShaderGetArg(shader, "second", &back), 0u);
  EXPECT_EQ(back.value.flt, 2.5f);
  // The five refused calls must leave the stamp alone as well as the value, so this compares with
  // the stamp taken after the good set.
  EXPECT_EQ(d->last_change, stamped);
}

TEST_F(Access, UniformsByMaskAndById) {
  // Starts as a non-null pointer, and the count as 7, so that results the call failed to write
  // would show.
  KtParamDef **list = reinterpret_cast<KtParamDef **>(shader);
  KtNat32 n = 7;
  // A mask of 0 filters nothing: even the uniform whose flags are 0 is listed.
  EXPECT_EQ(KsShaderGetUniforms(shader, 0, &list, &n), 0u);
  ASSERT_EQ(n, 2u);
  EXPECT_STREQ(list[0]->header.name, "plain uniform");
  KsShaderReleaseUniforms(list);
  EXPECT_EQ(KsShaderGetUniforms(shader, kUniformFlag, &list, &n), 0u);
  ASSERT_EQ(n, 1u);
  EXPECT_STREQ(list[0]->header.name, "marked uniform");
  KsShaderReleaseUniforms(list);

  KtShader *bare = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "no uniforms");
  ASSERT_NE(bare, nullptr);
  // Here the list still holds the released pointer and the count is 1, so null and 0 show that
  // both outputs are reset.
  EXPECT_EQ(KsShaderGetUniforms(bare, kUniformFlag, &list, &n), 0u);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(n, 0u);
  KiShaderDestroy(bare);

  _data v = ki::data_none();
  // The id is a position among the uniforms, not the parameter's own id of 20 or 21: 1 is the
  // second uniform and 2 is already out of range.
  EXPECT_EQ(KsShaderGetUniformDataById(shader, 1, &v), 0u);
  EXPECT_EQ(v.value.flt, 3.0f);
  EXPECT_EQ(KsShaderGetUniformDataById(shader, 2, &v), 0x12u);
  EXPECT_EQ(KsShaderGetUniformDataById(shader, 0, nullptr), 0x12u);
  EXPECT_EQ(KsShaderGetUniformDataById(nullptr, 0, &v), 0x12u);
}

TEST_F(Access, DuplicatesHoldTheSameWordsAndGoAlone) {
  KtShader *d = KsShaderDuplicateExact(shader);
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d, shader);
  EXPECT_EQ(d->prototype, shader->prototype);
  EXPECT_EQ(d->data, shader->data);
  EXPECT_EQ(d->id, shader->id);
  // The duplicate shares its data pointer with the original, so destroying it must leave that data
  // in place, which the argument read below confirms.
  EXPECT_EQ(KsShaderDuplicateDestroy(d), 0u);
  EXPECT_EQ(KsShaderDuplicateDestroy(nullptr), 0u);
  // The original still works on its data.
  _data v = ki::data_none();
  EXPECT_EQ(KiShaderGetArg(shader, "first", &v), 0u);
  EXPECT_EQ(v.value.flt, 0.5f);

  EXPECT_EQ(KsShaderMemory(), static_cast<KtNat32>(sizeof(KtShader)));
  EXPECT_EQ(KsShaderSetVariableId(shader, 42), 0u);
  EXPECT_EQ(KsShaderGetVariableId(shader), 42u);
  EXPECT_EQ(KsShaderGetUnknownData(shader), &shader->unknown_data);
  EXPECT_EQ(KsShaderPrototypeFromShader(shader), shader->prototype);
  EXPECT_EQ(KsShadersRequireTextureSpace(nullptr, shader, nullptr, nullptr), 0u);
}

}  // namespace
