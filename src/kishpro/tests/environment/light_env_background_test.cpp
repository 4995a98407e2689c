// The "lighting environment" background: its prototype, black without extended
// lights or when one of them fails, pi times the radiance they send back along a view
// ray made unit first.

#include <array>
#include <vector>

#include "area_test_support.h"
#include "ki_lighting.h"
#include "ki_shader_checks.h"

namespace {

using namespace areatest;

std::array<float, 3> rgb(const KtColour &c) { return {c.r, c.g, c.b}; }

// What the stand-in lights send back and the direction they were asked about.
struct Appearance {
  KtColour colour{0, 0, 0};
  KtStatus status = 0;
  std::vector<KtVector> asked;
};
Appearance g_appearance;

KtStatus fake_appearance(KtGenericLight *, const KtVector *direction, KtColour *out) {
  g_appearance.asked.push_back(*direction);
  *out = g_appearance.colour;
  return g_appearance.status;
}

struct LightingEnvironment : testing::Test, System {
  KtShader *background = nullptr, *lamp = nullptr;
  KtShaderReference lights = nullptr;
  KtShaderGlobals *g = KiShaderGetGlobals();
  bool shading = false;

  LightingEnvironment() : System(true) {
    g_appearance = Appearance{};
    background = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "lighting environment");
    lamp = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "area");
  }
  ~LightingEnvironment() override {
    if (shading) KiLightShadingEnd();
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    for (KtShader *s : {background, lamp})
      if (s) KiShaderDestroy(s);
  }
  // The lighting of one image with the list's lights (an area light whose appearance
  // is the stand-in's, or none).
  void begin(bool with_lamp) {
    if (with_lamp) {
      auto *l = static_cast<KtGenericLight *>(KiShaderGetData(lamp));
      KiLightSetMethod(l, KI_LIGHT_METHOD_APPEARANCE, ki::as_func(fake_appearance));
      lights = KiShaderReferenceCreate(lamp);
    }
    ASSERT_EQ(KiLightListSet(lights), 0u);
    ASSERT_EQ(KiLightShadingBegin(0, nullptr), 0u);
    shading = true;
  }
  KtColour shade(KtVector unitI) {
    g->unitI = unitI;
    g->Cb = KtColour{-1, -1, -1};
    EXPECT_EQ(KiShaderExecute(background), 0u);
    return g->Cb;
  }
};

TEST_F(LightingEnvironment, ThePrototypeHasNoArgumentsAndIsABackground) {
  ASSERT_EQ(start_status & KI_STATUS_FAIL, 0u);
  ASSERT_NE(background, nullptr);
  EXPECT_EQ(kitest::flags_of(background), (std::vector<KtNat32>{3, 0, 4, 35, 0, 0, 0, 0, 0}));
  KtShaderProto *p = KiShaderGetShaderPrototype(background);
  EXPECT_EQ(kitest::capabilities_of(p), (std::vector<KtNat32>{6}));
  for (const char *key : {"KSD:parameters", "KSD:histories", "KSD:uniforms"})
    EXPECT_EQ(kitest::collection(p, key), nullptr) << key;
  EXPECT_EQ(KiShaderReset(background), 0u);
}

TEST_F(LightingEnvironment, WithoutExtendedLightsTheBackgroundIsBlack) {
  ASSERT_NE(background, nullptr);
  begin(false);
  EXPECT_EQ(rgb(shade({0, 0, 1})), (std::array<float, 3>{0, 0, 0}));
}

// The lights' radiance times pi, for a view ray of any length; a light that fails
// makes the sample black.
TEST_F(LightingEnvironment, ItShowsPiTimesTheRadianceAlongTheUnitViewRay) {
  ASSERT_TRUE(background && lamp);
  begin(true);
  g_appearance.colour = {0.1f, 0.2f, 0.3f};
  const std::array<float, 3> want{0.1f * 3.1415927f, 0.2f * 3.1415927f, 0.3f * 3.1415927f};
  const struct {
    KtVector unitI, passed;
  } cases[] = {{{0, 0, 1}, {0, 0, 1}}, {{0, 0, 2}, {0, 0, 1}}, {{0, -3, 4}, {0, -0.6f, 0.8f}}};
  for (const auto &c : cases) {
    g_appearance.asked.clear();
    EXPECT_EQ(rgb(shade(c.unitI)), want) << c.unitI.y << " " << c.unitI.z;
    ASSERT_EQ(g_appearance.asked.size(), 1u);
    const KtVector d = g_appearance.asked[0];
    EXPECT_FLOAT_EQ(d.x, c.passed.x);
    EXPECT_FLOAT_EQ(d.y, c.passed.y);
    EXPECT_FLOAT_EQ(d.z, c.passed.z);
  }
  g_appearance.status = 0x40000012u;
  EXPECT_EQ(rgb(shade({0, 0, 1})), (std::array<float, 3>{0, 0, 0}));
}

}  // namespace
