// The material queries about its shaders: combined flags and wrapped resolutions.
#include "ki_shader_eval.h"
#include "shading_test.h"

namespace {

using namespace shadetest;

KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }

// Overwrites one word of a defined prototype's nine default flag words; the index must be below 9.
// The asserts return from this helper only, so a caller goes on after a failure here.
void set_flags(KtNat32 class_id, const char *name, KtNat32 index, KtNat32 word) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(class_id, name);
  ASSERT_NE(p, nullptr);
  // Words 2 and 3 are not zero by default, so a case that sets index 0 or 1 still carries 4 and
  // 0x23 there.
  KtNat32 flags[9] = {0, 0, 4, 0x23, 0, 0, 0, 0, 0};
  flags[index] = word;
  const _data v = ki::data_ptr(flags);
  ASSERT_EQ(KiShaderPrototypeSetArg(p, "KSD:default flags", nullptr, &v), 0u);
}

// A material whose colour and transparency shaders carry the words at the index.
KtMaterial *material_with(KtNat32 index, KtNat32 colour, KtNat32 transparency) {
  // Both prototypes must be defined before this, since they are looked up by name. The caller
  // destroys the material.
  set_flags(KI_SHADER_CLASS_COLOUR, "flagged colour", index, colour);
  set_flags(KI_SHADER_CLASS_TRANSPARENCY, "flagged transparency", index, transparency);
  KtMaterial *m = KiMaterialCreate();
  EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "flagged colour"), 0u);
  EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "flagged transparency"), 0u);
  return m;
}

TEST_F(ShadingTest, MaterialFlagsCombineTheColourAndTransparencyShaders) {
  define_default_shaders();
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "flagged colour", nothing));
  ASSERT_TRUE(define(KI_SHADER_CLASS_TRANSPARENCY, "flagged transparency", nothing));
  struct Case {
    KtNat32 index, colour, transparency;
    KtNat32 want;  // kUnwritten: left as it was
  };
  constexpr KtNat32 kUnwritten = 77;
  // At index 1 the transparency word wins even when it is smaller: 3 with 0 gives 0. At index 2
  // the pair 1 and 2 has no answer, so the call returns 0 and the output keeps its 77.
  const Case cases[] = {
      {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 1, 3, 3}, {0, 2, 2, 2}, {0, 0, 2, 3},
      {1, 1, 2, 2}, {1, 3, 0, 0},
      {2, 5, 5, 5}, {2, 4, 1, 4}, {2, 0, 4, 4}, {2, 3, 0, 3}, {2, 0, 3, 3}, {2, 1, 2, kUnwritten},
  };
  for (const Case &k : cases) {
    KtMaterial *m = material_with(k.index, k.colour, k.transparency);
    // Reset for each case, or a value from the case before could pass for an answer.
    KtNat32 got = kUnwritten;
    EXPECT_EQ(KiMaterialGetFlags(m, k.index, &got), 0u);
    EXPECT_EQ(got, k.want) << k.index << ": " << k.colour << ", " << k.transparency;
    KiMaterialDestroy(m);
  }
  KtNat32 got = 0;
  EXPECT_EQ(KiMaterialGetFlags(nullptr, 3, &got), 2u);
  EXPECT_EQ(KiCallBackGet(KI_CB_SHADING_MATERIAL_GET_FLAGS), ki::as_func(KiMaterialGetFlags));
  EXPECT_EQ(KiShaderEvaluateAll(), nullptr);
}

TEST_F(ShadingTest, WrappedResolutionsAreTheLargerOfThoseThatAnswer) {
  define_default_shaders();
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "flagged colour", nothing));
  ASSERT_TRUE(define(KI_SHADER_CLASS_TRANSPARENCY, "flagged transparency", nothing));
  KtMaterial *m = material_with(0, 1, 1);
  // Starting at -1 tells the two queries apart: the shader's leaves x alone, the material's writes
  // zeros.
  KtInt32 x = -1, y = -1;
  KtBoolean found = 1;
  // Shaders without the predefined arguments: not found, nothing written but zeros.
  EXPECT_EQ(KiShaderGetWrappedResolution(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), &x, &y, &found), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(x, -1);
  EXPECT_EQ(KiMaterialGetWrappedResolution(m, &x, &y, &found), 0u);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  KiMaterialDestroy(m);
}

}  // namespace
