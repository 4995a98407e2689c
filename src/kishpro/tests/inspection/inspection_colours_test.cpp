// The inspection colours shading samples: the curvature hue ramps (against Python's
// colorsys), geometric curvature's blend and bands with and without a band table, the
// draft classes and their footprint blend, the reflection bands of the surface
// evaluation and their footprint average, the adaptors, and the GLSL programs.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "ki_fault.hpp"
#include "ki_glsl_check.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kishslte.h"
#include "inspection/po_inspection.h"
#include "po_test_kernel.h"

namespace {

// Runs the inspection colour shaders on hand-made shading samples and compares the colours,
// uniforms and diagnostics with values worked out by hand. The fixture points the shader globals
// at its own normal and position, so a test changes those members and calls run() to shade again.
// Arguments are set by name and taken up by a reset, which recomputes the uniforms. The footprint
// weights and band averages are tested as plain functions without a kernel. The last test joins
// the GLSL sources with the declarations they need and compiles them.
constexpr KtNat32 kColourClass = KI_SHADER_CLASS_COLOUR;
constexpr double kDegrees = 0.017453292519943295;

std::tuple<float, float, float> rgb(const KtColour &c) { return {c.r, c.g, c.b}; }

// The three floats are written through the colour member whatever the type, so vector arguments
// rely on colours and vectors having the same layout.
_data triple(KtType type, KtFloat a, KtFloat b, KtFloat c) {
  _data d = ki::data_none();
  d.type = type;
  d.value.colour = KtColour{a, b, c};
  return d;
}
_data colour(KtFloat r, KtFloat g, KtFloat b) { return triple(KI_TYPE_COLOUR, r, g, b); }

void expect_near(const KtColour &got, const KtColour &want, double tolerance = 1e-5) {
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
}

class InspectionColours : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    // The globals keep pointers, not copies: assigning to normal or position in a test is enough
    // to change the next sample.
    g->N = &normal;
    g->Pw = &position;
  }
  // The pointers are cleared because the normal and position they refer to end with the fixture
  // object.
  void TearDown() override {
    g->N = nullptr;
    g->Pw = nullptr;
    for (KtShader *s : made) KiShaderDestroy(s);
  }
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(kColourClass, name);
    EXPECT_NE(s, nullptr) << name;
    made.push_back(s);
    return s;
  }
  static void set(KtShader *s, const char *name, _data v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(s->data); }
  // The adaptor a shader keeps for values stored by `version`.
  static KtShaderDataMethod adaptor(KtShader *s, KtNat32 version) {
    // The pair carries data both ways: the version goes in through the second element and the
    // adaptor's function comes back in the first.
    _data pair[2] = {ki::data_none(), ki::data_nat32(version)};
    EXPECT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_ADAPTOR, pair), 0u);
    return reinterpret_cast<KtShaderDataMethod>(pair[0].value.func);
  }
  KtColour run(KtShader *s) {
    // The output starts as mid grey, which none of the tests expects, so a shader that writes
    // nothing cannot pass.
    g->Co = KtColour{0.5f, 0.5f, 0.5f};
    EXPECT_EQ(KiShaderExecute(s), 0u);
    return g->Co;
  }
  // All three curvatures get the same value, so this serves any of the curvature shaders but
  // cannot show which global one reads.
  KtColour curvature(KtShader *s, KtFloat k) {
    g->kgauss = g->kmean = g->kabs = k;
    return run(s);
  }

  potest::Kernel kernel{{.interfaces = true}};
  KtShaderGlobals *g = nullptr;
  KtVector normal{0, 0, 1};
  KtPoint position{0, 0, 0};
  std::vector<KtShader *> made;
};

/* ---- hue ramps ---------------------------------------------------------------------------------- */

TEST_F(InspectionColours, TheRampsRunFromRedToMagentaBetweenTheLimits) {
  // colorsys.hls_to_rgb(h / 360, 0.5, 1.0) for the hues the samples land on.
  struct Case {
    KtFloat k;
    KtColour expected;
  };
  KtShader *s = make("gaussian curvature");
  set(s, "min curvature", ki::data_float(0));
  set(s, "max curvature", ki::data_float(3));
  ASSERT_EQ(KiShaderReset(s), 0u);
  // The first uniform is the inverse of the range, 1 / (3 - 0), so shading multiplies instead of
  // dividing.
  EXPECT_FLOAT_EQ(data_of(s)->uniforms[0].value.flt, 1.0f / 3);
  // The hue is 300 degrees times the position in the range: 1.5 gives 0.5 * 300 = 150, halfway
  // from green to cyan, hence a blue of 0.5. Values outside the limits take the colour of the
  // nearer end, as -7 does.
  const Case cases[] = {
      {0.0f, {1, 0, 0}},          // at the lower limit: red
      {0.6f, {1, 1, 0}},          // hue 60
      {1.5f, {0, 1, 0.5f}},       // hue 150
      {2.4f, {0, 0, 1}},          // hue 240
      {2.7f, {0.5f, 0, 1}},       // hue 270
      {3.0f, {1, 0, 1}},          // at the upper limit: magenta
      {-7.0f, {1, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.k);
    expect_near(curvature(s, c.k), c.expected, 1e-5);
  }

  // Equal limits: an inverse range of 1, red at or below, magenta above.
  set(s, "max curvature", ki::data_float(0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  // Equal limits would make the inverse 1 / 0, so 1 stands in for it. The two end colours then
  // meet at the limit itself, where 0 is still red and 1e-6 already magenta.
  EXPECT_EQ(data_of(s)->uniforms[0].value.flt, 1.0f);
  EXPECT_EQ(rgb(curvature(s, 0)), std::make_tuple(1.0f, 0.0f, 0.0f));
  EXPECT_EQ(rgb(curvature(s, 1e-6f)), std::make_tuple(1.0f, 0.0f, 1.0f));
}

TEST_F(InspectionColours, EachRampReadsItsOwnCurvature) {
  // The defaults of the gaussian ramp: a sphere of radius 2 is magenta, a plane close to red.
  KtShader *gauss = make("gaussian curvature");
  ASSERT_EQ(KiShaderReset(gauss), 0u);
  // A sphere of radius 2 has gaussian curvature 1 / (2 * 2) = 0.25, far above the default upper
  // limit.
  g->kgauss = 0.25f;
  EXPECT_EQ(rgb(run(gauss)), std::make_tuple(1.0f, 0.0f, 1.0f));
  g->kgauss = 0;
  const KtColour plane = run(gauss);
  EXPECT_EQ(plane.r, 1.0f);
  // Zero lies 0.0001 above the lower limit of a range 0.0101 wide: 0.0001 / 0.0101 * 300 = 2.97
  // degrees. Between red and yellow green rises by 1 / 60 per degree, which gives about 0.0495.
  EXPECT_NEAR(plane.g, 0.0001 / 0.0101 * 300 / 60, 1e-4) << "hue about 3 degrees";
  EXPECT_EQ(plane.b, 0.0f);

  const struct {
    const char *name;
    KtFloat KtShaderGlobals::*global;
  } ramps[] = {{"gaussian curvature", &KtShaderGlobals::kgauss},
               {"mean curvature", &KtShaderGlobals::kmean},
               {"absolute curvature", &KtShaderGlobals::kabs}};
  for (const auto &r : ramps) {
    SCOPED_TRACE(r.name);
    KtShader *s = make(r.name);
    set(s, "min curvature", ki::data_float(0));
    set(s, "max curvature", ki::data_float(1));
    ASSERT_EQ(KiShaderReset(s), 0u);
    // The other two curvatures stay at 0, the lower limit. A ramp that read the wrong global would
    // come out red instead of magenta.
    g->kgauss = g->kmean = g->kabs = 0;
    g->*r.global = 2;
    EXPECT_EQ(rgb(run(s)), std::make_tuple(1.0f, 0.0f, 1.0f)) << "only its own global is above the ramp";
  }
}

/* ---- geometric curvature ------------------------------------------------------------------------ */

TEST_F(InspectionColours, GeometricCurvatureBlendsOrPaintsBands) {
  KtShader *s = make("geometric curvature");
  set(s, "min cut off", ki::data_float(0));
  set(s, "max cut off", ki::data_float(4));
  set(s, "min cut off colour", colour(0, 0, 0));
  set(s, "max cut off colour", colour(1, 0.5f, 0.25f));
  ASSERT_EQ(KiShaderReset(s), 0u);
  // The share is the position between the cut-offs: 1 of 4 gives 0.25, and 0.25 * (1, 0.5, 0.25)
  // is the colour expected here.
  expect_near(curvature(s, 1), {0.25f, 0.125f, 0.0625f});
  expect_near(curvature(s, 3), {0.75f, 0.375f, 0.1875f});
  EXPECT_EQ(rgb(curvature(s, 0)), std::make_tuple(0.0f, 0.0f, 0.0f)) << "at the lower cut-off";
  EXPECT_EQ(rgb(curvature(s, 4)), std::make_tuple(1.0f, 0.5f, 0.25f)) << "at the upper cut-off";

  set(s, "curvature division", ki::data_int32(1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  // A single band has no series of shares to step through and is painted with the even mix of the
  // two cut-off colours.
  for (KtFloat k : {0.1f, 2.0f, 3.9f}) expect_near(curvature(s, k), {0.5f, 0.25f, 0.125f});

  // Four bands: the blend at 1/4, 1/2, 3/4 and 1.
  set(s, "curvature division", ki::data_int32(4));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(data_of(s)->uniforms[5].value.int32, 4);
  // Each band is 4 / 4 = 1 wide and includes its upper edge: 1.0 still belongs to the first band
  // with share 0.25, while 1.5 falls in the second with 0.5.
  const struct {
    KtFloat k;
    KtFloat share;
  } bands[] = {{0.5f, 0.25f}, {1.0f, 0.25f}, {1.5f, 0.5f}, {2.5f, 0.75f}, {3.5f, 1.0f}};
  for (const auto &b : bands) {
    SCOPED_TRACE(b.k);
    expect_near(curvature(s, b.k), {b.share, 0.5f * b.share, 0.25f * b.share});
  }

  // The user's table, of which the first "curvature division" colours are taken.
  KtColour user[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {9, 9, 9}};
  set(s, "colour array", ki::data_ptr(user));
  ASSERT_EQ(KiShaderReset(s), 0u);
  // The second of four bands covers 1.5, so it takes the second colour as given, with no mixing.
  // The fifth entry lies beyond the division count, and its 9s would show if it were ever taken.
  EXPECT_EQ(rgb(curvature(s, 1.5f)), rgb(user[1]));
  EXPECT_EQ(rgb(curvature(s, 3.99f)), rgb(user[3]));
  set(s, "curvature division", ki::data_int32(1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  // With a table, a single band shows the table's first colour and not the even mix.
  EXPECT_EQ(rgb(curvature(s, 3.0f)), rgb(user[0]));
  // One band whose top, the lower cut-off plus the step, rounds below the upper cut-off.
  set(s, "min cut off", ki::data_float(-1));
  set(s, "max cut off", ki::data_float(1e-8f));
  ASSERT_EQ(KiShaderReset(s), 0u);
  // Confirms the rounding this case depends on: the step 1e-8 + 1 becomes exactly 1 in a float, so
  // the band ends at 0. The sample 5e-9 lies above that end but below the upper cut-off, and must
  // still get the last band.
  ASSERT_LT(-1.0f + data_of(s)->uniforms[2].value.flt, 1e-8f);
  EXPECT_EQ(rgb(curvature(s, 5e-9f)), rgb(user[0]));
}

TEST_F(InspectionColours, GeometricCurvatureWithoutItsBandTableBlends) {
  KtShader *s = make("geometric curvature");
  set(s, "min cut off", ki::data_float(0));
  set(s, "max cut off", ki::data_float(4));
  set(s, "curvature division", ki::data_int32(4));
  {
    // The failed allocation is confined to this block. The reset inside it still reports success,
    // and the shader falls back to the smooth blend, marked by a null table and a band count of 0.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    ASSERT_EQ(KiShaderReset(s), 0u);
  }
  EXPECT_EQ(data_of(s)->uniforms[4].value.ptr, nullptr);
  EXPECT_EQ(data_of(s)->uniforms[5].value.int32, 0);
  // A smooth blend gives 3.5 / 4 = 0.875 at 3.5, where four bands would give 1. That difference
  // tells the fallback from the banded result.
  expect_near(curvature(s, 1), {0.25f, 0.25f, 0.25f});
  expect_near(curvature(s, 3.5f), {0.875f, 0.875f, 0.875f});
  // The next refresh with memory makes the table.
  set(s, "min cut off", ki::data_float(0));
  // The lower cut-off already was 0, so the change count is also raised directly to have the reset
  // refresh the uniforms and try the table again.
  data_of(s)->last_change++;
  ASSERT_EQ(KiShaderReset(s), 0u);
  expect_near(curvature(s, 3.5f), {1, 1, 1});
}

TEST_F(InspectionColours, TheOldestCurvatureTypeTextIsTranslatedExactly) {
  KtShader *s = make("geometric curvature");
  KtShaderData *d = data_of(s);
  const KtShaderDataMethod adapt = adaptor(s, KI_VERSION_RAVD56);
  ASSERT_NE(adapt, nullptr);
  char older[16];
  // The argument is pointed at a local buffer below. The instance's own string must be back in
  // place before the shader is destroyed, or the shader would be left with a pointer to the ended
  // buffer.
  char *const stored = d->args[8].value.string;  // the instance's own copy, put back below
  EXPECT_STREQ(stored, "gaussian") << "the older definition's default";
  // The three known words start from a different number than they end with, so an adaptor that did
  // nothing would fail. Matching is exact: "Mean" and the empty text leave the number as it was.
  const struct {
    const char *text;
    KtInt32 before, after;
  } cases[] = {{"mean", 0, 2}, {"absolute", 2, 1}, {"gaussian", 2, 0}, {"Mean", 1, 1}, {"", 2, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::snprintf(older, sizeof older, "%s", c.text);
    d->args[8].value.string = older;
    d->args[0].value.int32 = c.before;
    EXPECT_EQ(adapt(d), 0u);
    EXPECT_EQ(d->args[0].value.int32, c.after);
  }
  d->args[8].value.string = stored;
}

/* ---- draft angle -------------------------------------------------------------------------------- */

// The normal of a wall leaning `degrees` away from a pull along z.
KtVector leaning(double degrees) {
  // The z component, which is the cosine against a pull along z, equals -sin(degrees): 0 for an
  // upright wall, about -0.035 at 2 degrees, and positive once the wall overhangs.
  return KtVector{static_cast<KtFloat>(std::cos(degrees * kDegrees)), 0,
                  static_cast<KtFloat>(-std::sin(degrees * kDegrees))};
}

TEST_F(InspectionColours, DraftClassesFollowTheAnglesOfTheWall) {
  KtShader *s = make("draft angle evaluation");
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtColour pass{0.2f, 0.9f, 0.1f}, warning{1.0f, 0.7f, 0.0f}, fail{1.0f, 0.0f, 0.3f}, overhang{0, 1, 1};
  // The limits are the cosines -0.01745 for 1 degree and -0.02618 for 1.5 degrees. A lean of 1.2
  // degrees gives -0.02094, between the two, so it is a warning; 0.5 gives -0.0087 and fails. An
  // upright wall at 0 counts as a fail and not as an overhang.
  const struct {
    double degrees;
    KtColour expected;
  } cases[] = {{0, fail}, {0.5, fail}, {1.2, warning}, {2, pass}, {45, pass}, {-1, overhang}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.degrees);
    normal = leaning(c.degrees);
    EXPECT_EQ(rgb(run(s)), rgb(c.expected));
  }
  const KtShaderData *d = data_of(s);
  EXPECT_NEAR(d->uniforms[0].value.flt, -0.017452, 1e-6);
  EXPECT_NEAR(d->uniforms[1].value.flt, -0.026177, 1e-6);
  EXPECT_EQ(d->flags[4], 1u);
  EXPECT_EQ(d->flags[7], 0x22u);
  EXPECT_FALSE(kernel.capture->has(982));
}

TEST_F(InspectionColours, DraftArgumentsOutOfTheirBoundsAreReplacedWithADiagnostic) {
  KtShader *s = make("draft angle evaluation");
  const KtShaderData *d = data_of(s);
  set(s, "draft angle", ki::data_float(60));
  set(s, "tolerance angle", ki::data_float(40));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_TRUE(kernel.capture->has(985));
  // Both values are replaced, 60 by 1 and 40 by 0.5, and the cosine limit below is computed from
  // the replacement.
  EXPECT_EQ(d->uniforms[3].value.flt, 1.0f);
  EXPECT_EQ(d->uniforms[4].value.flt, 0.5f);
  EXPECT_NEAR(d->uniforms[0].value.flt, -0.017452, 1e-6);

  set(s, "pull direction", triple(KI_TYPE_VECTOR, 0, 0, 0));
  normal = KtVector{0, 0, -1};
  // Checked before the reset too, so the diagnostic found afterwards must come from the zero
  // direction.
  EXPECT_FALSE(kernel.capture->has(982));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_TRUE(kernel.capture->has(982));
  // A zero vector has no direction to normalise, so the pull falls back to the z axis.
  const KtVector &pull = d->uniforms[2].value.vector;
  EXPECT_EQ(std::make_tuple(pull.x, pull.y, pull.z), std::make_tuple(0.0f, 0.0f, 1.0f));
  EXPECT_EQ(rgb(run(s)), std::make_tuple(0.2f, 0.9f, 0.1f)) << "a floor under a pull along z passes";

  set(s, "pull direction", triple(KI_TYPE_VECTOR, 0, 3, 4));
  ASSERT_EQ(KiShaderReset(s), 0u);
  // The vector (0, 3, 4) has length 5, so its unit form is (0, 0.6, 0.8).
  EXPECT_NEAR(d->uniforms[5].value.vector.y, 0.6, 1e-6) << "the GPU's copy is the unit direction";
}

TEST(DraftWeights, AFootprintIsSharedAmongTheClassesItsCosinesSpan) {
  // The limits on the cosine scale, a for 91 degrees and b for 91.5. Since the cosine falls as the
  // angle grows, b is the lower one: pass lies below b, warning from b to a, fail from a to 0 and
  // overhang above 0.
  const KtFloat a = static_cast<KtFloat>(std::cos(91 * kDegrees)), b = static_cast<KtFloat>(std::cos(91.5 * kDegrees));
  const struct {
    KtFloat lo, hi;
    po::inspection::DraftWeights expected;
  } cases[] = {
      {-0.04f, 0.01f, {0.2765f, 0.1745f, 0.3490f, 0.2f}},
      {-0.5f, -0.1f, {1, 0, 0, 0}},
      {0.01f, 0.5f, {0, 0, 0, 1}},
      {-0.01f, -0.005f, {0, 0, 1, 0}},
      {-0.01f, 0.01f, {0, 0, 0.5f, 0.5f}},
      {-0.02f, -0.01f, {0, 0.2548f, 0.7452f, 0}},
      {-0.03f, -0.02f, {0.3823f, 0.6177f, 0, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.lo << " to " << c.hi);
    // A weight is the part of the interval inside a class divided by its length. From -0.04 to
    // 0.01 the length is 0.05, and the part below b is 0.0138, so pass gets 0.2765; the part above
    // 0 is 0.01, so overhang gets 0.2.
    const auto w = po::inspection::draft_weights(c.lo, c.hi, a, b);
    EXPECT_NEAR(w.pass, c.expected.pass, 5e-4);
    EXPECT_NEAR(w.warning, c.expected.warning, 5e-4);
    EXPECT_NEAR(w.fail, c.expected.fail, 5e-4);
    EXPECT_NEAR(w.overhang, c.expected.overhang, 5e-4);
    EXPECT_NEAR(w.pass + w.warning + w.fail + w.overhang, 1.0, 1e-5);
  }
}

/* ---- surface evaluation ------------------------------------------------------------------------- */

TEST(ReflectionBands, TheBandProfileAndItsAverages) {
  // A band rises from 0 to 1 over the first 0.1 of a period, stays at 1 for 0.2 and falls again
  // over 0.1. The areas 0.05 + 0.2 + 0.05 make the 0.3 expected for a whole period.
  const po::inspection::Bands bands{0.1f, 0.2f};  // the defaults: coverage 0.2, fuzz 0.2
  EXPECT_NEAR(bands.integral(1.0), 0.3, 1e-7) << "the period integral";
  EXPECT_NEAR(bands.integral(0.1), 0.05, 1e-7);
  EXPECT_NEAR(bands.integral(0.3) - bands.integral(0.1), 0.2, 1e-7) << "weight 1 on [0.1, 0.3]";
  EXPECT_NEAR(bands.integral(0.4), 0.3, 1e-7);
  // So close to the start of the period the integral has to be exactly 0, hence EXPECT_EQ rather
  // than a tolerance.
  EXPECT_EQ(bands.integral(0.000001), 0.0);
  const double w = bands.integral(1.0);
  EXPECT_NEAR(bands.average(0.1, 0.3, w), 1.0, 1e-6) << "inside one band";
  EXPECT_NEAR(bands.average(0.5, 0.9, w), 0.0, 1e-6) << "between bands";
  EXPECT_NEAR(bands.average(0.0, 1.0, w), 0.3, 1e-6) << "one whole period";
  // Any run of whole periods averages to the period integral wherever it starts: 3 * 0.3 / 3 =
  // 0.3. The interval from -2.5 to -0.5 spans two periods and gives the same.
  EXPECT_NEAR(bands.average(0.5, 3.5, w), 0.3, 1e-6) << "three whole periods";
  EXPECT_NEAR(bands.average(-2.5, -0.5, w), 0.3, 1e-6) << "negative phases";
  // The interval has no length to divide by, so the average is defined as 0 instead of 0 / 0.
  EXPECT_EQ(bands.average(0.0, 0.0, w), 0.0) << "no bands: an empty interval shows the base colour";
}

class SurfaceEvaluation : public InspectionColours {
 protected:
  // The view ray that reflects at the normal (0, 0, 1) into `reflected`.
  void reflect_into(KtVector reflected) { g->unitI = KtVector{reflected.x, reflected.y, -reflected.z}; }
};

TEST_F(SurfaceEvaluation, RaysMeetTheCylinderWallInBandsAroundItsAxis) {
  KtShader *s = make("surface evaluation");
  set(s, "radius", ki::data_float(1));
  set(s, "bands", ki::data_int32(4));  // a band every quarter turn, starting at angle 0
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtColour base{1, 1, 1}, band{1, 0.5f, 0.5f};
  normal = KtVector{0, 0, 1};
  position = KtPoint{0, 0, 0};
  // Axis 0 (x): the cross components are y and z; phase = angle * 4 / (2 pi).
  const struct {
    KtVector reflected;
    KtColour expected;
  } cases[] = {
      {{0, 0.9f, 0.4359f}, band},                 // angle about 0.45 rad: phase 0.29
      {{0, 0.6f, 0}, base},                       // angle 0 from (0.6, 0), normalised: phase 0 (weight 0)
      {{0.99f, 0.1f, 0.1f}, base},                // within 10 degrees of the axis
      {{0, 0.7071f, 0.7071f}, base},              // angle pi / 4: phase 0.5, between bands
  };
  // The point sits on the cylinder's axis, so the angle where the ray meets the wall is the angle
  // of the ray itself. For (0.9, 0.4359) that is 0.451 rad, and 0.451 * 4 / 6.283 = 0.287 falls in
  // the flat part from 0.1 to 0.3.
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.reflected.x << " " << c.reflected.y << " " << c.reflected.z);
    reflect_into(c.reflected);
    expect_near(run(s), c.expected, 1e-4);
  }
  // On the wall and outside it: the base colour.
  reflect_into({0, 0.9f, 0.4359f});
  // Only the distance from the x axis counts: (5, 0.6, 0.8) is at distance 1, on the wall, however
  // far along the axis it lies.
  for (KtPoint p : {KtPoint{0, 1, 0}, KtPoint{0, 0, 2}, KtPoint{5, 0.6f, 0.8f}}) {
    position = p;
    expect_near(run(s), base);
  }
}

TEST_F(SurfaceEvaluation, TheAxisChoosesTheCrossCoordinates) {
  KtShader *s = make("surface evaluation");
  set(s, "radius", ki::data_float(1));
  const KtShaderData *d = data_of(s);
  const struct {
    KtInt32 axis;
    KtInt32 i, j, k;
  } cases[] = {{0, 1, 2, 0}, {1, 0, 2, 1}, {2, 0, 1, 2}, {7, 1, 2, 0}};
  // The first two expected indices are the cross coordinates and the third is the axis itself. An
  // axis outside 0 to 2, here 7, is handled like axis 0.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.axis);
    data_of(s)->args[3].value.int32 = c.axis;  // out of range only as stored by an application
    // Writing to the args array goes round KiShaderSetArg, so the change count is raised by hand
    // to make the reset take up the new axis.
    data_of(s)->last_change++;
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_EQ(std::make_tuple(d->uniforms[10].value.int32, d->uniforms[11].value.int32, d->uniforms[12].value.int32),
              std::make_tuple(c.i, c.j, c.k));
  }
  // Axis 1 (y): a point displaced along y stays inside a unit cylinder, one displaced
  // in z beyond the radius is outside.
  set(s, "axis", ki::data_word(KI_TYPE_ENUM, 1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  // The 50 lies along the axis and plays no part. In the cross plane the ray starts at (0, 0.5)
  // and meets the unit circle near (0.61, 0.79).
  position = KtPoint{0, 50, 0.5f};
  reflect_into({0.9f, 0, 0.4359f});
  const KtColour inside = run(s);
  position = KtPoint{0, 0, 1.5f};
  expect_near(run(s), {1, 1, 1});
  EXPECT_LT(inside.g, 0.6f) << "phase 0.306 of 50 bands: at the band's edge";
  // A right angle less the 10 degrees around the axis in which rays show the base colour; the next
  // value is the period integral of the default bands, 0.3.
  EXPECT_NEAR(d->uniforms[13].value.flt, 80 * kDegrees, 1e-6);
  EXPECT_NEAR(d->uniforms[14].value.flt, 0.3, 1e-6);
}

TEST_F(SurfaceEvaluation, WithoutItsRecordTheBaseColourShows) {
  KtShader *s = make("surface evaluation");
  KtShaderData *d = data_of(s);
  _data load = ki::data_none(), unload = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_LOAD, &load), 0u);
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_UNLOAD, &unload), 0u);
  // Creating the shader has already loaded it, so it is unloaded first; the load below then has to
  // allocate its record again and meets the failure.
  ASSERT_EQ(reinterpret_cast<KtShaderDataMethod>(unload.value.func)(d), 0u);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    // Loading without memory still reports success and leaves a null record, which the entries
    // must cope with when they run.
    ASSERT_EQ(reinterpret_cast<KtShaderDataMethod>(load.value.func)(d), 0u);
  }
  ASSERT_EQ(d->uniforms[15].value.ptr, nullptr);
  EXPECT_EQ(d->flags[7], 0x10023u);
  set(s, "base colour", colour(0.25f, 0.5f, 0.75f));
  set(s, "radius", ki::data_float(1));
  ASSERT_EQ(KiShaderReset(s), 0u);
  reflect_into({0, 0.9f, 0.4359f});
  EXPECT_EQ(rgb(run(s)), std::make_tuple(0.25f, 0.5f, 0.75f));
  _data full = ki::data_none();
  KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, &full);
  // The output is reset to black so the colour left by run() cannot pass for the result of the
  // full entry, which is called here through its own function pointer.
  g->Co = KtColour{0, 0, 0};
  reinterpret_cast<KtShaderExecuteFunc>(full.value.func)(s->prototype, g, d);
  EXPECT_EQ(rgb(g->Co), std::make_tuple(0.25f, 0.5f, 0.75f));
}

TEST_F(SurfaceEvaluation, TheAdaptorsBringOlderValuesForward) {
  KtShader *s = make("surface evaluation");
  KtShaderData *d = data_of(s);
  const KtShaderDataMethod minimum = adaptor(s, KI_VERSION_RAVD76), axis = adaptor(s, KI_VERSION_RAVD60);
  ASSERT_NE(minimum, nullptr);
  ASSERT_NE(axis, nullptr);
  // The older values are written straight into their args slots, as stored data would hold them.
  // One adaptor turns the fraction 0.1 into 0.1 * 90 = 9 degrees, the other carries the axis
  // number to its present slot.
  d->args[11].value.flt = 0.1f;
  d->args[10].value.int32 = 2;
  EXPECT_EQ(minimum(d), 0u);
  EXPECT_NEAR(d->args[8].value.flt, 9.0f, 1e-5f) << "0.1 of a right angle";
  EXPECT_EQ(axis(d), 0u);
  EXPECT_EQ(d->args[3].value.int32, 2);
}

TEST_F(InspectionColours, TheGlslProgramsCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  // Helper texts are kept as the descriptor stored them, hex-encoded or plain.
  const auto decode = [](const char *hex) {
    // A single character that is not a hex digit marks the text as plain, and it is returned
    // unchanged. Otherwise each pair of digits becomes one character, so "4142" gives "AB".
    if (std::string(hex).find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) return std::string(hex);
    std::string out;
    for (const char *c = hex; c && c[0] && c[1]; c += 2) out += static_cast<char>(std::stoi(std::string(c, 2), nullptr, 16));
    return out;
  };
  // The frame declares the uniforms a program reads, since the stored source does not declare them
  // itself.
  const struct {
    const char *name;
    std::string frame;
  } programs[] = {
      {"draft angle evaluation",
       "uniform vec3 NPullDir;\nuniform vec3 PassColour;\nuniform vec3 WarningColour;\nuniform vec3 FailColour;\n"
       "uniform vec3 OverhangColour;\nuniform vec4 CosineParam;\n"},
      {"surface evaluation",
       "uniform vec4 Param0;\nuniform vec4 Param1;\nuniform vec4 Param2;\nuniform vec3 BaseColour;\n"
       "uniform vec3 BandColour;\n"},
  };
  for (const auto &program : programs) {
    SCOPED_TRACE(program.name);
    KtShader *s = make(program.name);
    const char *glsl = nullptr;
    ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
    ASSERT_NE(glsl, nullptr);
    _data extras = ki::data_none();
    // The helper functions are kept apart from the main source, in the library record of the
    // type-specific entry. A record without text gives an empty string.
    KiShaderPrototypeGetEntryCode(s->prototype, KI_SHADER_ENTRY_TYPE_SPECIFIC, KI_SHADER_CODE_OPENGL2_SHADER, &extras);
    const auto *record = static_cast<const KtShaderLibrary *>(extras.value.ptr);
    ASSERT_NE(record, nullptr);
    const std::string helpers = record->text ? decode(record->text) : std::string();
    // The uniforms come before the helpers because GLSL needs a name declared before it is used.
    // The sample variables are given as locals ahead of the shader's source, and an empty error
    // text means the program compiled.
    EXPECT_EQ(kitest::glsl_errors(program.frame + helpers,
                                  "vec3 N = vec3(0.0, 0.0, 1.0);\nvec3 Pw = vec3(0.0);\nvec3 UnitI = vec3(0.0, 0.6, -0.8);\n"
                                  "vec3 Co = vec3(1.0);\n",
                                  glsl, "gl_FragColor = vec4(Co, 1.0);\n"),
              "");
  }
}

}  // namespace
