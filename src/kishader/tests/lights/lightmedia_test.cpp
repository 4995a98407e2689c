// Light media: the three clips of a ray segment against analytic cases, the medium's
// defaults and the ray data a light makes and releases.

#include <cmath>

#include "ki_fault.hpp"
#include "lights_test.h"

namespace {

using lighttest::LightsTest;
using shadetest::ShadingTest;

// A ray segment as two ray parameters, and whether any of it is left after clipping. The case
// tables use it for both input and expected output.
struct Clip {
  KtFloat t0, t1;
  KtInt32 inside;
};

TEST_F(ShadingTest, RaysAreClippedToBoxes) {
  // The low corner followed by the high corner: the first case only comes out as 1 to 2 if x runs
  // from 0 to 1. The boxes of the shadow map tests are low and high pairs per axis instead.
  const KtFloat box[6] = {0, 0, 0, 1, 1, 1};
  // Row one starts at x = -1, enters at x = 0 with t = 1 and leaves at x = 1 with t = 2. Row two
  // starts inside, so t0 stays 0 and z = 0 is reached at 0.5. Row three has no y movement and y =
  // 2 is outside the slab, which must not end in a division by zero. Row four would need a t
  // between -2 and -1.
  struct Case {
    const char *what;
    KtPoint origin;
    KtVector direction;
    Clip want;
  } cases[] = {
      {"through along x", {-1, 0.5f, 0.5f}, {1, 0, 0}, {1, 2, 1}},
      {"from inside", {0.5f, 0.5f, 0.5f}, {0, 0, -1}, {0, 0.5f, 1}},
      {"parallel outside a slab", {-1, 2, 0.5f}, {1, 0, 0}, {1, 10, 0}},
      {"missing behind", {2, 0.5f, 0.5f}, {1, 0, 0}, {0, 10, 0}},
  };
  for (const Case &c : cases) {
    // The flag starts at -1, so a clip that forgets to write it matches neither 0 nor 1.
    Clip got{0, 10, -1};
    ASSERT_EQ(KiRayClipToBounds(box, &c.origin, &c.direction, &got.t0, &got.t1, &got.inside), 0u) << c.what;
    EXPECT_EQ(got.inside, c.want.inside) << c.what;
    // After a miss t0 and t1 are not compared, so the test makes no promise about what a missed
    // clip leaves in them.
    if (c.want.inside) {
      EXPECT_FLOAT_EQ(got.t0, c.want.t0) << c.what;
      EXPECT_FLOAT_EQ(got.t1, c.want.t1) << c.what;
    }
  }
}

TEST_F(ShadingTest, RaysAreClippedToSpheres) {
  const KtPoint centre{0, 0, 0};
  // With radius 1 and a start at x = -3 the surface is met at t = 2 and t = 4. A segment ending at
  // 1.5 stops short of it, and a ray at y = 2 has no crossing at all. From the centre the
  // crossings are -1 and 1, so a t0 of 0.2 is kept and a t1 of 5 is cut to 1.
  struct Case {
    const char *what;
    KtPoint origin;
    Clip in, want;
  } cases[] = {
      {"origin inside keeps t0", {0, 0, 0}, {0.2f, 5, 0}, {0.2f, 1, 1}},
      {"through from outside", {-3, 0, 0}, {0, 10, 0}, {2, 4, 1}},
      {"ends before the sphere", {-3, 0, 0}, {0, 1.5f, 0}, {0, 1.5f, 0}},
      {"passes beside it", {-3, 2, 0}, {0, 10, 0}, {0, 10, 0}},
  };
  const KtVector x{1, 0, 0};
  for (const Case &c : cases) {
    Clip got = c.in;
    got.inside = -1;
    ASSERT_EQ(KiRayClipToSphere(&centre, 1.0, &c.origin, &x, &got.t0, &got.t1, &got.inside), 0u) << c.what;
    EXPECT_EQ(got.inside, c.want.inside) << c.what;
    if (c.want.inside) {
      EXPECT_NEAR(got.t0, c.want.t0, 1e-6f) << c.what;
      EXPECT_NEAR(got.t1, c.want.t1, 1e-6f) << c.what;
    }
  }
}

TEST_F(ShadingTest, RaysAreClippedToCones) {
  const KtPoint apex{0, 0, 0};
  const KtVector axis{0, 0, 1}, x{1, 0, 0};
  // Sine and cosine are equal at this angle, so these cases do not tell which of the two the
  // function takes.
  const KtFloat k = std::sqrt(0.5f);  // 45 degrees
  // At z = 1 a 45 degree cone has radius 1, so a ray from x = -2 is inside from t = 1 to t = 3. At
  // z = -1 the mirrored half would give the same two crossings, yet it must count as a miss. Along
  // the axis the ray stays in the cone, and the whole segment from 0 to 10 is kept.
  struct Case {
    const char *what;
    KtPoint origin;
    KtVector direction;
    Clip want;
  } cases[] = {
      {"across the nappe", {-2, 0, 1}, x, {1, 3, 1}},
      {"from inside the nappe", {0, 0, 1}, x, {0, 1, 1}},
      {"across the other nappe", {-2, 0, -1}, x, {0, 10, 0}},
      {"from the apex along the axis", {0, 0, 0}, axis, {0, 10, 1}},
      {"from the apex sideways", {0, 0, 0}, x, {0, 10, 0}},
  };
  for (const Case &c : cases) {
    Clip got{0, 10, -1};
    KiRayClipToCone(&apex, &axis, k, &c.origin, &c.direction, &got.t0, &got.t1, &got.inside);
    EXPECT_EQ(got.inside, c.want.inside) << c.what;
    if (c.want.inside) {
      EXPECT_NEAR(got.t0, c.want.t0, 1e-5f) << c.what;
      EXPECT_NEAR(got.t1, c.want.t1, 1e-5f) << c.what;
    }
  }
}

TEST_F(LightsTest, EachLightMakesAndReleasesItsOwnRayData) {
  KtLightMedium *m = KiLightMediumCreate();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->scattering, 0.1f);
  EXPECT_EQ(m->extinction, 0.0f);
  EXPECT_EQ(m->shadows, 1);
  EXPECT_EQ(m->colour, (KtColour{1, 1, 1}));
  KtShader *a = lighttest::make_light("lamp", KtColour{1, 1, 1}, 2.0f);
  KtGenericLight *l = lighttest::light_of(a);
  EXPECT_EQ(KiLightGenericRayDataCreate(l, m), 0u);
  EXPECT_NE(l->ray_data, nullptr);
  // Made again: the old data go first (LeakSanitizer checks).
  EXPECT_EQ(KiLightGenericRayDataCreate(l, m), 0u);
  EXPECT_EQ(KiLightGenericRayDataDestroy(l), 0u);
  EXPECT_EQ(l->ray_data, nullptr);
  EXPECT_EQ(KiLightGenericRayDataDestroy(l), 0u);
  // Ray data need at least two allocations. Whichever of them fails, the light must end up with no
  // ray data instead of a half-made set.
  for (std::uint64_t n : {1u, 2u}) {
    ki::fault::Scope fail(ki::fault::Site::allocate, n);
    EXPECT_EQ(KiLightGenericRayDataCreate(l, m), KI_STATUS_NO_MEMORY) << n;
    EXPECT_EQ(l->ray_data, nullptr) << n;
  }
  // Without ray data the integration refuses; a light without method 20 gives black.
  KtColour colour{0.5f, 0.5f, 0.5f};
  const KtPoint o{0, 0, 0};
  const KtVector d{1, 0, 0};
  // Relies on the failed creations above having left the light without ray data.
  EXPECT_EQ(KiLightGenericIlluminateRay(l, &o, &d, 0, 1, m, 0.1f, 1, 0.01f, &colour), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiLightIlluminateRay(a, &o, &d, 0, 1, m, 0.1f, 1, 0.01f, &colour), 0u);
  EXPECT_EQ(colour, (KtColour{0, 0, 0}));
  // Ray data still held go with the record.
  EXPECT_EQ(KiLightGenericRayDataCreate(l, m), 0u);
  // The medium goes while the light still holds ray data made with it, so the later release of
  // that data cannot depend on the medium.
  KiLightMediumDestroy(m);
  EXPECT_EQ(KiLightMediumDestroy(nullptr), 0u);
}

// The inverse tone of the thread's tone list: every colour times 25.6.
KtStatus brighten(void *) {
  // The colour travels in Co of the shader globals, not in an argument, so the result replaces the
  // input in place.
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->Co = KtColour{25.6f * g->Co.r, 25.6f * g->Co.g, 25.6f * g->Co.b};
  return 0;
}

// A point light in a medium lights no farther than where its light falls below the
// pixel vanishing value, which goes through the tone list before the clamp: here
// (1/256) x 25.6 = 0.1, a quarter of it 0.025, and under a fall-off of 1/d a range of
// 40 (the clamped value itself would give 1024).
TEST_F(LightsTest, APointLightsRangeInAMediumIsWhereItsLightVanishesOnTheScreen) {
  // The class has to be defined before a shader can be created from its name on the next line.
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_TONE, "brightening", nullptr, {},
                                {{KI_SHADER_ENTRY_INVERSE, ki::as_func(brighten)}}));
  KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "brightening");
  ASSERT_NE(tone, nullptr);
  SiContext *c = shadetest::context();
  ASSERT_EQ(shadetest::set_control(KI_CTL_SHADING_AUTO_PIXEL_SATURATION, ki::data_bool(1)), 0u);
  ASSERT_EQ(shadetest::set_control(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, ki::data_bool(1)), 0u);
  ASSERT_EQ(shadetest::set_control(KI_CTL_SHADING_CLAMP_VERTEX_MAX, ki::data_double(1.0)), 0u);
  // Cleared after the three controls have changed, so that a saturation worked out under the
  // earlier settings is not taken as still valid.
  c->thread_saturation_valid = 0;
  c->inverse_tone_list = KiShaderReferenceCreate(tone);
  KtColour v{};
  ASSERT_EQ(KsPixelVanishingValue(&v), 0u);
  EXPECT_NEAR(v.r, 0.1f, 1e-6f);
  KtLightMedium *m = KiLightMediumCreate();
  KtShader *a = lighttest::make_light("lamp", KtColour{1, 1, 1}, 2.0f, KI_LIGHT_FALL_OFF_INVERSE);
  KtGenericLight *l = lighttest::light_of(a);
  ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);
  ASSERT_EQ(KiLightGenericRayDataCreate(l, m), 0u);
  const KtPoint at{0, 0, 0};
  const KtVector x{1, 0, 0};
  // Both rays run away from the light along x. The first covers distances 30 to 35, inside the
  // range of 40. The second starts at 45, already beyond it, but would be lit if the range were
  // 1024.
  struct Case {
    KtPoint origin;
    bool lit;
  } cases[] = {{{30, 0, 0}, true}, {{45, 0, 0}, false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.origin.x);
    KtColour colour{0, 0, 0};
    EXPECT_EQ(KiLightOmniIlluminateRay(l, &at, &k.origin, &x, 0, 5, m, 0.01f, 0.01f, 0.5f, &colour), 0u);
    EXPECT_EQ(colour.r > 0.0f, k.lit);
  }
  KiLightGenericRayDataDestroy(l);
  KiLightMediumDestroy(m);
  KiShaderReferenceDestroy(c->inverse_tone_list, 0);
  // The context must not keep pointing at a list that has just been destroyed, and the tone shader
  // goes only once no list refers to it.
  c->inverse_tone_list = nullptr;
  KiShaderDestroy(tone);
}

}  // namespace
