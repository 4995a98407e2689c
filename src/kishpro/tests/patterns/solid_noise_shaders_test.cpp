// The shaders of solid turbulence: the "turbulent" colour (its uniforms by detail,
// scale and contrast, its contrast curve, at most ten octaves summed), the "turbulent"
// displacement (its inner pair made at load, given its arguments at every reset, its
// bump that of the pair, an instance left without them), the "glow" transparency (its
// bands by angle, zero angle and edge falloff, its noise, its uniforms), and the GLSL
// texts of both programs compiled.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <tuple>
#include <vector>

#include "ki_fault.hpp"
#include "ki_glsl_check.h"
#include "ki_noise.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "po_test_kernel.h"

namespace {

constexpr KtNat32 kColour = KI_SHADER_CLASS_COLOUR, kDisplacement = KI_SHADER_CLASS_DISPLACEMENT,
                  kTransparency = KI_SHADER_CLASS_TRANSPARENCY;
// Uniform slots of "turbulent" colour and of "glow".
enum : KtNat32 { tOctaves = 0, tInverseScale, tBias, tLogBias, tLogOneMinusBias, tParam0, tParam1, tParam2, tParam3 };
// Slots the tests don't read have no name here. The values run on from the last one given, so
// gParam2 is 12 and gOctaves is 15.
enum : KtNat32 { gInverseScale = 1, gParam1 = 11, gParam2, gParam3, gParam4, gOctaves };

// Gives the four components as a tuple, so one EXPECT_EQ compares them exactly. Expected weights
// must therefore be the very floats the shader stores, such as 0.66f rather than two thirds.
std::tuple<float, float, float, float> four(const KtHPoint &p) { return {p.x, p.y, p.z, p.w}; }

// The type tag and the union member filled have to agree, since the tag is what tells a reader of
// the value which member to take.
_data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

// Points the thread's shading globals at its own point and normal, so a test moves the shaded
// point or restores the normal by plain assignment, with no further call. Instances made through
// make() belong to the fixture until TearDown.
class SolidNoise : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so tests may use the kernel and g
    // without checking them again.
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    point = KtPoint{0.3f, 1.7f, -0.4f};
    normal = KtVector{0, 0, 1};
    g->P = &point;
    g->N = &normal;
  }
  void TearDown() override {
    // Goes from the newest instance to the oldest, so one made later, which may refer to an
    // earlier one, is destroyed first.
    for (auto it = made.rbegin(); it != made.rend(); ++it) KiShaderDestroy(*it);
  }
  // Doesn't reset the instance: a test sets its arguments and then calls KiShaderReset before it
  // reads uniforms or shades. The null check uses EXPECT because GoogleTest's ASSERT macros can't
  // be used in a function that returns a value.
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  // Changes the argument without a reset, so several can be set before one KiShaderReset brings
  // the uniforms up to date. A failed ASSERT leaves this helper and not the calling test.
  static void set(KtShader *s, const char *name, _data v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static _data arg(KtShader *s, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v;
  }
  static KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(s->data); }
  static const _data *uniforms(KtShader *s) { return data_of(s)->uniforms; }
  // The turbulence the shaders sum at point p times `inverse`.
  static double turbulence(const KtPoint &p, KtFloat inverse, KtNat32 octaves) {
    // `inverse` is one over the shader's scale: at scale 0.5 a test passes 2, and the point (0.3,
    // 1.7, -0.4) is sampled at (0.6, 3.4, -0.8). The products are rounded to KtFloat before the
    // noise sees them.
    const KtPoint q{p.x * inverse, p.y * inverse, p.z * inverse};
    return KiTurbulence3(&q, octaves);
  }

  // Declared before the other members, so it is constructed first and destroyed last. TearDown
  // runs before any member is destroyed, so the instances go while the kernel is still alive.
  potest::Kernel kernel{{.interfaces = true}};
  KtShaderGlobals *g = nullptr;
  KtPoint point{};
  KtVector normal{};
  // An instance created without make() has to be pushed here by hand, or nothing destroys it.
  std::vector<KtShader *> made;
};

/* ---- turbulent colour --------------------------------------------------------------------------- */

TEST_F(SolidNoise, TurbulentUniformsFollowDetailScaleAndContrast) {
  KtShader *s = make(kColour, "turbulent");
  struct Case {
    KtNat32 detail;
    KtFloat scale, contrast;
    KtNat32 octaves;
    KtFloat inverse, bias;
    KtHPoint weights;
  };
  // The bias is half of one minus the contrast, with a floor of 0.001: contrast 0.25 gives 0.375
  // and contrast 1 gives the floor. Weights halve from octave to octave and sum to about 1: three
  // octaves give 4/7, 2/7 and 1/7, four give 8/15, 4/15, 2/15 and 1/15.
  const Case cases[] = {
      {0, 1.0f, 0.0f, 1, 1.0f, 0.5f, {1, 0, 0, 0}},                     // detail 0 is one octave
      {2, 4.0f, 0.5f, 2, 0.25f, 0.25f, {0.66f, 0.33f, 0, 0}},
      {3, 0.000001f, 1.0f, 3, 1000000.0f, 0.001f, {0.571f, 0.286f, 0.143f, 0}},  // at the floor
      {4, 0.0000011f, 0.25f, 4, 1.0f / 0.0000011f, 0.375f, {0.533f, 0.267f, 0.133f, 0.067f}},
      {12, 2.0f, 0.5f, 12, 0.5f, 0.25f, {0.533f, 0.267f, 0.133f, 0.067f}},  // the GPU gets four weights
  };
  // One instance goes through the cases in turn, so a uniform that a reset failed to rewrite would
  // still hold the previous case's value and show up as a mismatch.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.detail);
    set(s, "detail", ki::data_nat32(c.detail));
    // The index relies on "scale" being the first argument of this shader, so a change in the
    // argument order has to be followed here.
    data_of(s)->args[0].value.flt = c.scale;  // below the dictionary's range where the floor is tested
    set(s, "contrast", ki::data_float(c.contrast));
    set(s, "colour", colour(0.25f, 0.5f, 1));
    ASSERT_EQ(KiShaderReset(s), 0u);
    const _data *u = uniforms(s);
    // The slot keeps the count as given, 12 for detail 12. The limit of ten shows in the shaded
    // colour, which a later test compares.
    EXPECT_EQ(u[tOctaves].value.nat32, c.octaves);
    EXPECT_FLOAT_EQ(u[tInverseScale].value.flt, c.inverse);
    EXPECT_FLOAT_EQ(u[tBias].value.flt, c.bias);
    EXPECT_FLOAT_EQ(u[tLogBias].value.flt, std::log(c.bias));
    // The literal 1.0 makes the subtraction and the logarithm run in double, and the result is
    // narrowed to float once at the end.
    EXPECT_FLOAT_EQ(u[tLogOneMinusBias].value.flt, static_cast<float>(std::log(1.0 - c.bias)));
    EXPECT_FLOAT_EQ(u[tParam0].value.hpoint.x, c.inverse);
    // This test doesn't set the amplitude, so 0.5 is the shader's default.
    EXPECT_FLOAT_EQ(u[tParam0].value.hpoint.y, 0.5f) << "amplitude";
    EXPECT_FLOAT_EQ(u[tParam0].value.hpoint.z, c.bias);
    // This is the exponent of the contrast curve below one half. Bias 0.5 gives 1, which leaves
    // values as they are, and bias 0.25 gives 2, which squares them.
    EXPECT_NEAR(u[tParam0].value.hpoint.w, std::log2(1.0 / c.bias), 1e-5);
    EXPECT_NEAR(u[tParam1].value.hpoint.x, std::log2(1.0 / (1.0 - c.bias)), 1e-6);
    EXPECT_EQ(u[tParam2].value.colour.b, 1.0f);
    EXPECT_EQ(four(u[tParam3].value.hpoint), four(c.weights));
  }
  // Contrast 1: the dark side's exponent is about 9.97, the bright side's about 0.0014.
  set(s, "contrast", ki::data_float(1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_NEAR(uniforms(s)[tParam0].value.hpoint.w, 9.97, 0.01);
  EXPECT_NEAR(uniforms(s)[tParam1].value.hpoint.x, 0.0014, 0.0001);
}

TEST_F(SolidNoise, TurbulentContrastOutsideItsRangeIsTheNearestEnd) {
  KtShader *s = make(kColour, "turbulent");
  ASSERT_EQ(KiShaderReset(s), 0u);
  // The clamp comes before the bias formula: -0.5 counts as contrast 0 and gives 0.5, not 0.75.
  // For 0.9995, which lies within the range, the formula gives 0.00025 and the bias floor lifts it
  // to 0.001.
  for (auto [contrast, bias] : {std::pair{1.5f, 0.001f}, std::pair{-0.5f, 0.5f}, std::pair{0.9995f, 0.001f}}) {
    data_of(s)->args[4].value.flt = contrast;  // as an unchecked path stores it
    // Running the uniforms entry is enough to recompute the bias from the value just stored in the
    // argument.
    ASSERT_EQ(KiShaderExecuteEntry(s, KI_SHADER_ENTRY_UNIFORMS, nullptr), 0u);
    EXPECT_FLOAT_EQ(uniforms(s)[tBias].value.flt, bias) << contrast;
  }
}

TEST_F(SolidNoise, TurbulentColourIsTheCurvedTurbulenceTimesAmplitudeAndColour) {
  KtShader *s = make(kColour, "turbulent");
  set(s, "scale", ki::data_float(0.5f));
  set(s, "amplitude", ki::data_float(0.8f));
  set(s, "colour", colour(1, 0.5f, 0.25f));
  // A point added here needs a turbulence of zero or more, because the expected value below uses
  // std::pow, which gives NaN for a negative base with a fractional exponent.
  const KtPoint points[] = {{0.3f, 1.7f, -0.4f}, {2.1f, -0.6f, 0.9f}, {-3.2f, 0.15f, 5.5f}, {0.71f, 0.29f, 0.05f}};
  for (KtFloat contrast : {0.0f, 0.6f, 1.0f}) {
    set(s, "contrast", ki::data_float(contrast));
    ASSERT_EQ(KiShaderReset(s), 0u);
    const double bias = std::max(0.001, (1.0 - contrast) * 0.5);
    bool darker = false, brighter = false;
    for (const KtPoint &p : points) {
      point = p;
      g->Co = KtColour{-1, -1, -1};  // replaced, not combined
      ASSERT_EQ(KiShaderExecute(s), 0u);
      // Scale 0.5 makes the inverse 2. The octave count 2 is the default detail, which this test
      // leaves alone.
      const double t = turbulence(p, 2.0f, 2);
      // The two halves of the curve bend away from one half. At contrast 0.6 the bias is 0.2, so a
      // turbulence of 0.25 drops to 0.04 and one of 0.75 rises to about 0.91.
      const double v = contrast == 0 ? t : std::pow(t, std::log2(1 / (t < 0.5 ? bias : 1 - bias)));
      // The factors are amplitude 0.8 times the colour's channels 1, 0.5 and 0.25.
      EXPECT_NEAR(g->Co.r, v * 0.8, 2e-5) << contrast;
      EXPECT_NEAR(g->Co.g, v * 0.4, 2e-5);
      EXPECT_NEAR(g->Co.b, v * 0.2, 2e-5);
      darker |= t < 0.5 && v < t;
      brighter |= t > 0.5 && v > t;
    }
    // At contrast 0 the expected value is the turbulence itself, so neither flag can be set and
    // the check would fail.
    if (contrast > 0) {
      EXPECT_TRUE(darker || brighter) << "contrast pushes values apart";
    }
  }
}

TEST_F(SolidNoise, TurbulentSumsDetailZeroAsOneOctaveAndAtMostTen) {
  KtShader *s = make(kColour, "turbulent");
  set(s, "contrast", ki::data_float(0));
  const auto shade = [&](KtNat32 detail) {
    set(s, "detail", ki::data_nat32(detail));
    EXPECT_EQ(KiShaderReset(s), 0u);
    KiShaderExecute(s);
    return g->Co.r;
  };
  EXPECT_EQ(shade(0), shade(1));
  EXPECT_EQ(shade(10), shade(25)) << "the CPU sums at most ten octaves";
  // Shows that detail changes the result at all. Without this, the two equalities above would also
  // hold for a shader that ignored it.
  EXPECT_NE(shade(1), shade(4));
  // With the defaults of scale 1, amplitude 0.5 and a red channel of 1, the shaded red is half the
  // turbulence at the unscaled point.
  EXPECT_NEAR(shade(4), turbulence(point, 1.0f, 4) * 0.5, 1e-6);
}

/* ---- turbulent displacement ----------------------------------------------------------------------- */

KtShader *shader_arg(KtShader *s, const char *name) {
  _data v = ki::data_none();
  KiShaderGetArg(s, name, &v);
  return static_cast<KtShader *>(v.value.ptr);
}

TEST_F(SolidNoise, TurbulentDisplacementHandsItsArgumentsToItsInnerPairAtEveryReset) {
  KtShader *s = make(kDisplacement, "turbulent");
  // The displacement keeps its inner colour shader in uniform slot 0 and its inner bump shader in
  // slot 1. The slot names at the top belong to other shaders. Neither inner shader is added to
  // `made`, so TearDown destroys just the outer instance.
  auto *colour_shader = static_cast<KtShader *>(uniforms(s)[0].value.ptr);
  auto *bump = static_cast<KtShader *>(uniforms(s)[1].value.ptr);
  ASSERT_NE(colour_shader, nullptr);
  ASSERT_NE(bump, nullptr);
  KtNat32 class_id = 0;
  const char *name = nullptr;
  ASSERT_EQ(KiShaderEnquire(colour_shader, &class_id, &name, nullptr, nullptr), 0u);
  EXPECT_EQ(class_id, kColour);
  EXPECT_STREQ(name, "turbulent");
  ASSERT_EQ(KiShaderEnquire(bump, &class_id, &name, nullptr, nullptr), 0u);
  EXPECT_EQ(class_id, kDisplacement);
  EXPECT_STREQ(name, "colour displacement");
  set(colour_shader, "colour", colour(0.1f, 0.2f, 0.3f));  // whatever the inner colour held
  // Two rounds with different values show that the arguments are handed on at a later reset too.
  // Amplitude 0.75, for example, goes with displacement amplitude 0.075, scale 3, detail 6 and
  // contrast 0.25.
  for (KtFloat amplitude : {0.25f, 0.75f}) {
    set(s, "displacement amplitude", ki::data_float(amplitude * 0.1f));
    set(s, "scale", ki::data_float(amplitude * 4));
    set(s, "detail", ki::data_nat32(amplitude > 0.5f ? 6 : 1));
    set(s, "amplitude", ki::data_float(amplitude));
    set(s, "contrast", ki::data_float(1 - amplitude));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(arg(colour_shader, "scale").value.flt, amplitude * 4);
    EXPECT_EQ(arg(colour_shader, "detail").value.nat32, amplitude > 0.5f ? 6u : 1u);
    EXPECT_EQ(arg(colour_shader, "amplitude").value.flt, amplitude);
    EXPECT_EQ(arg(colour_shader, "contrast").value.flt, 1 - amplitude);
    const KtColour white = arg(colour_shader, "colour").value.colour;
    EXPECT_EQ(std::make_tuple(white.r, white.g, white.b), std::make_tuple(1.0f, 1.0f, 1.0f));
    // Compares pointers: the bump has to sample this very colour instance, since that is the one
    // given the outer arguments.
    EXPECT_EQ(shader_arg(bump, "colour shader"), colour_shader);
    EXPECT_EQ(arg(bump, "amplitude").value.flt, amplitude * 0.1f);
    EXPECT_EQ(arg(bump, "view dependent sampling").value.boolean, 1u);
    EXPECT_EQ(uniforms(colour_shader)[tOctaves].value.nat32, amplitude > 0.5f ? 6u : 1u) << "the inner one reset";
  }
}

// Shading positions for the colour displacement's finite differences.
struct Surface {
  // Unit tangents along x and y, square to the normal (0, 0, 1). pw is separate from the fixture's
  // point, so a test that moves one has to move the other.
  KtVector ds{1, 0, 0}, dt{0, 1, 0};
  KtPoint pw{0.3f, 1.7f, -0.4f};
};

TEST_F(SolidNoise, TurbulentDisplacementBumpsAsItsInnerPairRunDirectly) {
  Surface surface;
  g->dPds_storage = surface.ds;  // a shader's execution points the derivatives here
  g->dPdt_storage = surface.dt;
  g->Pw = &surface.pw;
  g->Ng = KtVector{0, 0, 1};
  KtShader *s = make(kDisplacement, "turbulent");
  set(s, "displacement amplitude", ki::data_float(0.5f));
  set(s, "scale", ki::data_float(0.05f));
  ASSERT_EQ(KiShaderReset(s), 0u);
  auto *bump = static_cast<KtShader *>(uniforms(s)[1].value.ptr);
  int bumped = 0;
  for (const KtPoint &p : {KtPoint{0.3f, 1.7f, -0.4f}, KtPoint{2.1f, -0.6f, 0.9f}, KtPoint{-1.2f, 0.15f, 0.5f}}) {
    point = p;
    surface.pw = p;
    // The shader writes its result through g->N into this variable, so it is restored before each
    // of the two runs. Otherwise the second would start from an already tilted normal.
    normal = KtVector{0, 0, 1};
    ASSERT_EQ(KiShaderExecute(s), 0u);
    const KtVector mine = normal;
    normal = KtVector{0, 0, 1};
    // The inner bump runs with the arguments it received in the outer reset above, so the two
    // results must match exactly and not just closely.
    ASSERT_EQ(KiShaderExecute(bump), 0u);
    EXPECT_EQ(std::make_tuple(mine.x, mine.y, mine.z), std::make_tuple(normal.x, normal.y, normal.z));
    // Counts tilted points, because the comparison above would also pass if neither run changed
    // the normal.
    bumped += mine.x != 0 || mine.y != 0;
  }
  EXPECT_GT(bumped, 0) << "the turbulence tilts the normal";
}

// An instance whose inner shaders could not be made: allocations failing in turn at
// its creation until one leaves it without them.
TEST_F(SolidNoise, TurbulentDisplacementWithoutItsInnerPairLeavesTheSurfaceUnbumped) {
  KtShader *s = nullptr;
  for (std::uint64_t n = 1; n < 400 && !s; ++n) {
    KtShader *candidate = nullptr;
    {
      // The fault is in force just inside these braces, so the checks, destruction and shading
      // that follow allocate normally.
      ki::fault::Scope fail(ki::fault::Site::allocate, n);
      candidate = KiShaderCreate(kDisplacement, "turbulent");
    }
    // The failed allocation made the whole creation fail, so there is nothing to inspect or
    // destroy.
    if (!candidate) continue;
    if (!uniforms(candidate)[0].value.ptr || !uniforms(candidate)[1].value.ptr)
      s = candidate;
    else
      KiShaderDestroy(candidate);
  }
  ASSERT_NE(s, nullptr) << "no failed allocation left the instance without its inner shaders";
  made.push_back(s);
  set(s, "amplitude", ki::data_float(0.9f));
  EXPECT_EQ(KiShaderReset(s), 0u);
  // A unit vector off the axis, so an untouched normal can be told from one the shader had reset
  // to (0, 0, 1).
  normal = KtVector{0.6f, 0, 0.8f};
  EXPECT_EQ(KiShaderExecute(s), 0u);
  EXPECT_EQ(std::make_tuple(normal.x, normal.y, normal.z), std::make_tuple(0.6f, 0.0f, 0.8f));
}

/* ---- glow ----------------------------------------------------------------------------------------- */

class Glow : public SolidNoise {
 protected:
  // The coverage seen at `degrees` from the normal; the incoming alpha is replaced.
  KtFloat alpha_at(KtShader *s, double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    // Relies on the normal being (0, 0, 1). At 0 degrees the ray is (0, 0, -1), straight onto the
    // surface; at 90 it is (1, 0, 0), along it; at 180 it runs with the normal.
    g->unitI = KtVector{static_cast<KtFloat>(std::sin(a)), 0, static_cast<KtFloat>(-std::cos(a))};
    // No coverage can be negative, so a shader that left alpha alone or combined with it would
    // show.
    g->alpha = -3;
    EXPECT_EQ(KiShaderExecute(s), 0u);
    return g->alpha;
  }
  KtShader *glow(std::initializer_list<std::pair<const char *, KtFloat>> args) {
    KtShader *s = make(kTransparency, "glow");
    // Passes every value as a float, so "detail", an integer, is set separately and needs another
    // reset afterwards.
    for (auto [name, v] : args) set(s, name, ki::data_float(v));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
};

TEST_F(Glow, ByDefaultCoverageFallsSmoothlyFromHalfFacingTheViewerToNothingAtTheSilhouette) {
  KtShader *s = glow({});
  EXPECT_FLOAT_EQ(alpha_at(s, 0), 0.5f);
  KtFloat last = 0.5f;
  for (double degrees = 5; degrees < 90; degrees += 5) {
    const KtFloat a = alpha_at(s, degrees);
    EXPECT_LT(a, last) << degrees;
    EXPECT_GT(a, 0.0f) << degrees;
    last = a;
  }
  EXPECT_NEAR(alpha_at(s, 90), 0.0f, 1e-6) << "the silhouette";
  EXPECT_NEAR(alpha_at(s, 180), 0.5f, 1e-6) << "seen from behind the normal: the magnitude of the cosine";
}

TEST_F(Glow, ZeroAngleFalloffAndTheAnglesBeyondTheZeroAngle) {
  struct Case {
    const char *what;
    KtFloat centre, edge, zero, falloff;
    std::vector<std::pair<double, KtFloat>> seen;  // degrees, coverage
  };
  // The centre angle is the zero angle times one minus the edge falloff: 90 degrees with falloff 1
  // gives 0, and 60 with falloff 0 gives 60. In that last case coverage jumps at 60, so the
  // samples keep clear of it.
  const Case cases[] = {
      {"zero angle 0", 0.9f, 0.6f, 0, 0, {{0, 0}, {30, 0}, {89, 0}}},
      {"edge falloff 1: no band at all", 0.9f, 0.6f, 90, 1, {{0, 0}, {45, 0}, {89, 0}}},
      // g = 30 degrees: the centre band ends at the edge coverage, the outer band falls
      // to nothing at 60 degrees and stays there.
      {"zero angle 60, falloff 0.5", 0.3f, 0.8f, 60, 0.5f, {{0, 0.3f}, {30, 0.8f}, {60, 0}, {70, 0}, {89, 0}}},
      // The outer band has no width: beyond the zero angle nothing, never not a number.
      {"zero angle 60, falloff 0", 0.3f, 0.8f, 60, 0, {{0, 0.3f}, {61, 0}, {75, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtShader *s = glow({{"centre coverage", c.centre},
                        {"edge coverage", c.edge},
                        {"zero angle", c.zero},
                        {"edge falloff", c.falloff}});
    for (auto [degrees, want] : c.seen) EXPECT_NEAR(alpha_at(s, degrees), want, 2e-3) << degrees;
  }
  // Between 30 and 60 degrees the outer band falls steadily.
  KtShader *s = glow({{"centre coverage", 0.3f}, {"edge coverage", 0.8f}, {"zero angle", 60}, {"edge falloff", 0.5f}});
  // Starts just past the centre angle of 30 degrees, where coverage is close to the edge value of
  // 0.8.
  KtFloat last = alpha_at(s, 31);
  for (double degrees = 35; degrees < 60; degrees += 5) {
    const KtFloat a = alpha_at(s, degrees);
    EXPECT_LT(a, last) << degrees;
    last = a;
  }
}

TEST_F(Glow, NoiseDensityMultipliesByTheTurbulenceClampedAtZero) {
  KtShader *plain = glow({{"scale", 0.5f}});
  KtShader *noisy = glow({{"scale", 0.5f}, {"noise density", 1}});
  KtShader *half = glow({{"scale", 0.5f}, {"noise density", 0.5f}});
  for (const KtPoint &p : {KtPoint{0.3f, 1.7f, -0.4f}, KtPoint{2.1f, -0.6f, 0.9f}, KtPoint{-3.2f, 0.15f, 5.5f}}) {
    point = p;
    // Scale 0.5 gives the inverse 2, and 2 octaves is the default detail. A negative sum counts as
    // zero, so noise can't make the coverage negative.
    const double t = std::max(0.0, turbulence(p, 2.0f, 2));
    const KtFloat base = alpha_at(plain, 20);
    EXPECT_NEAR(alpha_at(noisy, 20), t * base, 1e-6);
    // Density blends between no noise and full noise: the factor is density times turbulence plus
    // one minus density. A turbulence of 0.4 at density 0.5 gives 0.7.
    EXPECT_NEAR(alpha_at(half, 20), (0.5 * t + 0.5) * base, 1e-6);
  }
  // Density 0 never reaches the turbulence: no point is needed.
  g->P = nullptr;
  EXPECT_FLOAT_EQ(alpha_at(plain, 0), 0.5f);
}

TEST_F(Glow, UniformsScaleFloorOctavesAndTheGpuParameters) {
  KtShader *s = make(kTransparency, "glow");
  struct Case {
    KtFloat scale;
    KtInt32 detail;
    KtFloat inverse;
    KtHPoint weights;
  };
  // Scales below 0.0001 are raised to it, so 0.00005 gives the inverse 10000. Detail 16 still
  // yields four weights.
  const Case cases[] = {{0.00005f, 1, 10000.0f, {1, 0, 0, 0}},
                        {0.0001f, 2, 1.0f / 0.0001f, {0.66f, 0.33f, 0, 0}},
                        {4.0f, 3, 0.25f, {0.571f, 0.286f, 0.143f, 0}},
                        {2.0f, 16, 0.5f, {0.533f, 0.267f, 0.133f, 0.067f}}};
  for (const Case &c : cases) {
    set(s, "scale", ki::data_float(c.scale));
    set(s, "detail", ki::data_int32(c.detail));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(uniforms(s)[gInverseScale].value.flt, c.inverse) << c.scale;
    EXPECT_EQ(four(uniforms(s)[gOctaves].value.hpoint), four(c.weights)) << c.detail;
  }
  set(s, "centre coverage", ki::data_float(0.7f));
  set(s, "edge coverage", ki::data_float(0.2f));
  set(s, "zero angle", ki::data_float(80));
  set(s, "edge falloff", ki::data_float(0.25f));
  set(s, "noise density", ki::data_float(0.4f));
  // Scale 2 and detail 16 stay in force from the last case, which is why the closing check takes
  // the turbulence with inverse 0.5 and 16 octaves.
  ASSERT_EQ(KiShaderReset(s), 0u);
  // In degrees, zero angle 80 and falloff 0.25 put the centre angle gc at 60. Both bands' smooth
  // steps overrun it by a tenth of their width: the centre one ends at e = 66, the outer one
  // starts at o = 58.
  const double z = 80 * std::numbers::pi / 180, gc = z * 0.75, e = 1.1 * gc, o = gc - (z - gc) * 0.1;
  const double h = KiSmoothStep(o, z, gc);
  const _data *u = uniforms(s);
  const KtHPoint p1 = u[gParam1].value.hpoint, p2 = u[gParam2].value.hpoint, p3 = u[gParam3].value.hpoint,
                 p4 = u[gParam4].value.hpoint;
  EXPECT_NEAR(p1.x, gc, 1e-6);
  EXPECT_FLOAT_EQ(p1.y, 0.5f);
  EXPECT_FLOAT_EQ(p1.z, 0.6f);
  EXPECT_FLOAT_EQ(p1.w, 0.4f);
  EXPECT_FLOAT_EQ(p2.x, 0.4f);
  EXPECT_NEAR(p2.y, z, 1e-6);
  EXPECT_NEAR(p2.z, e, 1e-6);
  EXPECT_NEAR(p2.w, o, 1e-6);
  // Dividing by the step's value at the centre angle makes the centre band reach its full end
  // value there, although the step itself runs on to e.
  EXPECT_NEAR(p3.x, 1 / KiSmoothStep(0, e, gc), 1e-4);
  EXPECT_NEAR(p3.y, 1 / (1 - h), 1e-4);
  EXPECT_NEAR(p3.z, h, 1e-6);
  EXPECT_FLOAT_EQ(p3.w, 0.2f);
  EXPECT_FLOAT_EQ(p4.x, 0.25f);
  EXPECT_FLOAT_EQ(p4.y, 0.7f);
  // At the centre angle the bands meet at the edge coverage.
  EXPECT_NEAR(alpha_at(s, 60) / ((0.4 * std::max(0.0, turbulence(point, 0.5f, 16)) + 0.6)), 0.2, 1e-5);
}

TEST_F(Glow, DetailAboveTenIsTenOctaves) {
  // Noise density 1 is needed because at density 0 the turbulence isn't used, and detail would
  // make no difference.
  KtShader *ten = glow({{"noise density", 1}}), *sixteen = glow({{"noise density", 1}});
  KtShader *two = glow({{"noise density", 1}});
  set(ten, "detail", ki::data_int32(10));
  set(sixteen, "detail", ki::data_int32(16));
  // glow() has already reset these instances, but the detail was set after that, so the uniforms
  // need a second reset.
  ASSERT_EQ(KiShaderReset(ten), 0u);
  ASSERT_EQ(KiShaderReset(sixteen), 0u);
  EXPECT_EQ(alpha_at(ten, 10), alpha_at(sixteen, 10));
  EXPECT_NE(alpha_at(ten, 10), alpha_at(two, 10));
}

/* ---- GPU programs --------------------------------------------------------------------------------- */

TEST_F(SolidNoise, TheGlslTextsCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  // Stands in for the noise function the shader texts call. The programs are compiled and not run,
  // so the signature has to match but the value returned doesn't matter.
  const std::string turbulence =
      "float ksd_turbulence3(vec3 p, vec4 weights) {\n"
      "  return dot(weights, vec4(fract(sin(p.x)), fract(sin(p.y)), fract(sin(p.z)), 0.5));\n}\n";
  struct Program {
    KtNat32 class_id;
    const char *name, *declarations, *prologue, *epilogue;
  } programs[] = {
      {kColour, "turbulent", "uniform vec4 Param0, Param1, Param3;\nuniform vec3 Param2;\nvarying vec3 P;\n",
       "vec3 Co = vec3(0.0);\n", "gl_FragColor = vec4(Co, 1.0);\n"},
      {kTransparency, "glow",
       "uniform vec4 Param1, Param2, Param3, Param4, ParamOctaves;\nvarying vec3 P, N, UnitI;\n",
       "float Alpha = 1.0;\n", "gl_FragColor = vec4(Alpha);\n"},
  };
  for (const Program &p : programs) {
    KtShader *s = make(p.class_id, p.name);
    const char *glsl = nullptr;
    ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
    ASSERT_NE(glsl, nullptr);
    // The declarations have to name every uniform and varying the text uses, and the prologue the
    // variable it writes, so a shader that gains one needs its entry above extended. An empty
    // string means it compiled without errors.
    EXPECT_EQ(kitest::glsl_errors(p.declarations + turbulence, p.prologue, glsl, p.epilogue), "") << p.name;
  }
}

}  // namespace
