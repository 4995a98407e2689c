// What light shaders ask of the shading module while they prepare: the colour of a
// point-like light by its intensity units, the shadow kind a resolution calls for,
// and the up vector of a shadow view.

#include <vector>

#include "ki_light_eval.h"
#include "shading_test.h"

namespace {

using shadetest::ShadingTest;

TEST_F(ShadingTest, APointLightsColourByItsUnits) {
  const KtColour hue{1, 0.5f, 0.25f};
  KtColour out{-1, -1, -1};
  EXPECT_EQ(KiLightPointEvaluateColour(&hue, 2, 0, KI_LIGHT_FULL_SPHERE, KI_LIGHT_UNITS_PLAIN, &out), 0u);
  EXPECT_EQ(out, (KtColour{2, 1, 0.5f}));
  // Values the light does not know leave the colour alone.
  for (KtInt32 units : {-1, 5, 9}) {
    out = KtColour{-1, -1, -1};
    EXPECT_EQ(KiLightPointEvaluateColour(&hue, 2, 0, KI_LIGHT_FULL_SPHERE, units, &out), KI_STATUS_BAD_ARG) << units;
    EXPECT_EQ(out, (KtColour{-1, -1, -1})) << units;
  }
  // The photometric units need the photometry module, which this kernel lacks.
  for (KtInt32 units = KI_LIGHT_UNITS_PHOTOMETRIC; units <= KI_LIGHT_UNITS_PER_DIVISOR_K; ++units) {
    out = KtColour{-1, -1, -1};
    EXPECT_EQ(KiLightPointEvaluateColour(&hue, 2, 0, KI_LIGHT_FULL_SPHERE, units, &out),
              KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE)
        << units;
    EXPECT_EQ(out, (KtColour{-1, -1, -1})) << units;
  }
  EXPECT_EQ(KiLightPointEvaluateColour(nullptr, 2, 0, 1, 0, &out), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiLightPointEvaluateColour(&hue, 2, 0, 1, 0, nullptr), KI_STATUS_BAD_ARG);
}

TEST_F(ShadingTest, TheShadowKindAResolutionCallsFor) {
  struct Case {
    KtInt32 resolution, stored, type;
    KtInt32 stored_after, type_after;
  };
  const Case cases[] = {
      {0, 256, 1, 0, 2},      // resolution 0: ray-traced
      {256, 0, 2, 256, 1},    // a resolution again: back to the map
      {0, 0, 1, 0, 2},        // both 0: ray-traced
      {512, 256, 2, 512, 2},  // another resolution: the kind stays
      {256, 256, 2, 256, 2},  // unchanged
      {3, 5, 7, 3, 7},
  };
  for (const Case &c : cases) {
    KtInt32 stored = c.stored, type = c.type;
    EXPECT_EQ(KiLightCalculateShadowType(c.resolution, &stored, &type), 0u);
    EXPECT_EQ(stored, c.stored_after) << c.resolution << " after " << c.stored;
    EXPECT_EQ(type, c.type_after) << c.resolution << " after " << c.stored;
  }
}

TEST_F(ShadingTest, TheUpVectorOfAShadowView) {
  struct Case {
    KtVector direction, up;
  };
  const Case cases[] = {{{0, 0, -1}, {1, 0, 0}},
                        {{0.0009f, -0.0009f, 1}, {1, 0, 0}},
                        {{0.001f, 0, -1}, {0, 0, 1}},
                        {{1, 0, 0}, {0, 0, 1}}};
  for (const Case &c : cases) {
    KtVector up{};
    EXPECT_EQ(KiLightCalculateUpVector(&c.direction, &up), 0u);
    EXPECT_EQ(up, c.up) << c.direction.x << " " << c.direction.y;
  }
}

}  // namespace
