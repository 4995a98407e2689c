// The tree-mask shaders: the opacity of texels around the threshold, the brightness
// factor from the random sequence, and instances reading a tree image or none.

#include <cmath>

#include "tr_mask.h"
#include "tr_test.h"

namespace {

using namespace trtest;

TEST(TreeMask, NearBlackTexelsLetThroughAsMuchAsTheirGreen) {
  const struct {
    KtFloat c[3];
    KtFloat alpha;
  } cases[] = {
      {{0, 0, 0}, 0},
      {{0.002f, 0.003f, 0.001f}, 0.003f * tr::kTreeMaskMultiplier},  // about 0.765
      {{0.5f, 0, 0}, 1},
      {{0, 0, tr::kTreeMaskThreshold}, 1},  // at the threshold in one component: opaque
      {{0, 0.0039f, 0}, 0.0039f * tr::kTreeMaskMultiplier},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.c[0] << ", " << c.c[1] << ", " << c.c[2]);
    EXPECT_NEAR(tr::tree_mask_alpha(c.c, tr::kTreeMaskThreshold, tr::kTreeMaskMultiplier), c.alpha, 1e-6);
  }
  // The table computes its expected values from the same constant as the shader does, so it would
  // follow a changed multiplier; the literal 0.765 pins the constant itself.
  EXPECT_NEAR(tr::tree_mask_alpha(cases[1].c, tr::kTreeMaskThreshold, tr::kTreeMaskMultiplier), 0.765, 1e-3);
}

TEST(TreeMask, TheBrightnessFactorStaysBetweenSevenTenthsAndOne) {
  // Below 0.7 the factor is 0.7 + 0.3x, so 0.5 gives 0.85 and 0.69 gives 0.907. From 0.7 up it is
  // x itself, so the factor drops back to 0.7 at the switch.
  const struct {
    KtFloat x, factor;
  } cases[] = {{0, 0.7f}, {0.5f, 0.85f}, {0.69f, 0.907f}, {0.7f, 0.7f}, {0.9f, 0.9f}, {0.999f, 0.999f}};
  for (const auto &c : cases) EXPECT_NEAR(tr::tree_brightness(c.x), c.factor, 1e-6) << c.x;
}

class Masks : public Trees {
 protected:
  KtShader *instance(KtNat32 class_id, const char *name, const char *file) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (!s) return nullptr;
    // Kept before the argument is set, so that TearDown destroys the shader even when a later
    // expectation fails.
    shaders.push_back(s);
    const _data f = ki::data_string(file);
    EXPECT_EQ(KiShaderSetArg(s, "file name", &f), 0u);
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  // Colour and opacity of the pair at (s, t).
  std::pair<KtColour, KtFloat> at(KtShader *colour, KtShader *transparency, float s, float t) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->s = s;
    g->t = t;
    // Neither -1 can be a real result, so a shader that writes nothing is not mistaken for black
    // or see-through.
    g->Co = KtColour{-1, -1, -1};
    g->alpha = -1;
    EXPECT_EQ(KiShaderExecuteEntry(colour, KI_SHADER_ENTRY_FULL, nullptr), 0u);
    EXPECT_EQ(KiShaderExecuteEntry(transparency, KI_SHADER_ENTRY_FULL, nullptr), 0u);
    return {g->Co, g->alpha};
  }
  // The shaders go while the kernel still stands, since it is a member of the base fixture. The
  // base's TearDown has to be called by name because this one overrides it.
  void TearDown() override {
    for (KtShader *s : shaders) KiShaderDestroy(s);
    Trees::TearDown();
  }
  std::vector<KtShader *> shaders;
};

TEST_F(Masks, WithoutAnImageTheTreeIsBlackAndSeeThrough) {
  KtShader *c = instance(KI_SHADER_CLASS_COLOUR, KI_TREE_MASK_COLOUR, "");
  KtShader *t = instance(KI_SHADER_CLASS_TRANSPARENCY, KI_TREE_MASK_TRANSPARENCY, "");
  ASSERT_TRUE(c && t);
  const auto [colour, alpha] = at(c, t, 0.5f, 0.5f);
  EXPECT_EQ(colour.r, 0);
  EXPECT_EQ(colour.g, 0);
  EXPECT_EQ(colour.b, 0);
  EXPECT_EQ(alpha, 0);
}

TEST_F(Masks, TheImageShowsTheTreeDarkenedAndHidesItsBackground) {
  const std::string file = std::string(KITREE_IMAGE_DIR) + "/chestnut.ksi";
  KtShader *c = instance(KI_SHADER_CLASS_COLOUR, KI_TREE_MASK_COLOUR, file.c_str());
  KtShader *t = instance(KI_SHADER_CLASS_TRANSPARENCY, KI_TREE_MASK_TRANSPARENCY, file.c_str());
  ASSERT_TRUE(c && t);
  auto *d = static_cast<KtShaderData *>(KiShaderGetData(c));
  const KtFloat factor = d->uniforms[1].value.flt;
  EXPECT_GE(factor, 0.7f);
  EXPECT_LE(factor, 1.0f);
  // The corners are background; the middle is the trunk or the crown.
  for (const auto &[s, u] : {std::pair{0.02f, 0.02f}, {0.98f, 0.02f}, {0.02f, 0.98f}}) {
    const auto [colour, alpha] = at(c, t, s, u);
    EXPECT_EQ(alpha, 0) << s << ", " << u;
    EXPECT_EQ(colour.r + colour.g + colour.b, 0) << s << ", " << u;
  }
  const auto [colour, alpha] = at(c, t, 0.5f, 0.5f);
  EXPECT_EQ(alpha, 1);
  EXPECT_GT(colour.r + colour.g + colour.b, 0);
  // A component of the image is at most 1, so once darkened it cannot exceed the factor.
  EXPECT_LE(std::max({colour.r, colour.g, colour.b}), factor);
}

}  // namespace
