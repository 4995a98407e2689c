// The basic lights: what their uniforms roles put into the light record and the
// uniforms, the samples their context methods give for a point, their power, and the
// lighting service lighting points through them.

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "ki_fault.hpp"
#include "ki_light_eval.h"
#include "sl_light.h"
#include "sl_test.h"

namespace {

using CreateContext = KtStatus (*)(KtGenericLight *, KtLightContext **);
using Power = KtStatus (*)(KtGenericLight *, KtColour *, KtBoolean *);
using Method = KtStatus (*)(KtGenericLight *);

// No distance, cosine, colour or unit direction component expected in these tests is -7, so a term
// that a method leaves unwritten fails its comparison.
constexpr KtFloat kSentinel = -7.0f;
constexpr KtDouble kPi = std::numbers::pi;

// The number is stored as a nat32 and just the type tag is changed afterwards, which relies on the
// two value members sharing storage.
_data enumeration(KtEnum v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}
_data point(KtFloat x, KtFloat y, KtFloat z) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = KtPoint{x, y, z};
  return d;
}

// What a context method left for a point: no sample, or the sample.
struct Lit {
  bool lit = false;
  KtLightSample sample{};
  KtVector normal{};  // the context's normal afterwards
};

// Fixture for one or more lights. A test goes through make, set and reset, then reads the record
// and the uniforms directly or asks the light's methods through at and power. The lights it hands
// out belong to the fixture, which destroys them in TearDown.
class Lights : public ::testing::Test {
 protected:
  // Declared first because members are built in order: the library has to be up before the next
  // line asks for the globals, and it goes down last.
  sltest::Library lib{true, true};
  KtShaderGlobals *g = KiShaderGetGlobals();
  std::vector<KtShader *> made;

  // GoogleTest calls this before the fixture's members are destroyed, so the library is still
  // alive while the shaders go.
  void TearDown() override {
    for (KtShader *s : made) KiShaderDestroy(s);
  }
  // Uses EXPECT because a function that returns a value cannot contain ASSERT. A null result is
  // reported and kept out of the list, so TearDown has no null to destroy, but the caller still
  // receives it.
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  static KtGenericLight *light(KtShader *s) { return static_cast<KtGenericLight *>(KiShaderGetData(s)); }
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(light(s)->shader_data); }
  // A failed ASSERT leaves this helper and not the calling test. KiShaderSetArg takes a pointer,
  // so v is bound by reference and callers can pass a temporary.
  static void set(KtShader *s, const char *name, const _data &v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static void set(KtShader *s, const char *name, KtFloat v) { set(s, name, ki::data_float(v)); }
  // Brings the light record and the uniforms up to date with the arguments. Tests call it after
  // their last set and before they read either of them.
  static void reset(KtShader *s) { ASSERT_EQ(KiShaderReset(s), 0u); }
  // Uniforms are addressed by position, so the indices in these tests depend on the order in which
  // each light declares them. Inserting a uniform shifts the later ones.
  static _data uniform(KtShader *s, KtNat32 i) {
    _data u = ki::data_none();
    EXPECT_EQ(KsShaderGetUniformDataById(s, i, &u), 0u);
    return u;
  }
  // Runs method 0 on the record's own context for a point; the sample starts with
  // every term at a sentinel so that what the method leaves unwritten shows.
  static Lit at(KtShader *s, KtPoint p, const KtVector *normal, void *primitive = nullptr, bool eye_sample = false) {
    KtGenericLight *l = light(s);
    KtLightContext *ctx = &l->context;
    // The fill comes first so that the sample pointer and the sentinels written below are not
    // overwritten by it. p is a by-value parameter, which makes its address good for the whole
    // call.
    KiLightContextFill(l, primitive, nullptr, &p, normal, 0, ctx);
    ctx->render_kind_5 = eye_sample ? 1 : 0;
    ctx->samples = &ctx->embedded_sample;
    KtLightSample &e = ctx->embedded_sample;
    // A single sample forms a ring by pointing at itself, so code that walks the list comes back
    // to its start and does not run into a null.
    e.next = &e;
    e.colour = KtColour{kSentinel, kSentinel, kSentinel};
    e.direction = KtVector{kSentinel, kSentinel, kSentinel};
    e.distance = e.distance2 = e.inverse_distance = e.cosine = kSentinel;
    // Methods are stored as untyped function pointers; the cast must match the method's real
    // signature. A light without this method, such as the ambient one, cannot be passed to this
    // helper.
    auto create = reinterpret_cast<CreateContext>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
    EXPECT_NE(create, nullptr);
    // The method answers "no sample" by setting the caller's pointer to null. It gets a second
    // pointer for that, so ctx remains usable for reading the normal afterwards.
    KtLightContext *variable = ctx;
    EXPECT_EQ(create(l, &variable), 0u);
    // The sample is copied out here because e refers to storage inside the light record, which the
    // next call on the same light fills again.
    return Lit{variable != nullptr, e, ctx->normal};
  }
  static KtColour power(KtShader *s, KtBoolean *per_unit_area = nullptr) {
    auto method = reinterpret_cast<Power>(KiLightGetMethod(light(s), KI_LIGHT_METHOD_POWER));
    KtColour c{kSentinel, kSentinel, kSentinel};
    // 9 is neither of the two answers the tests expect, 0 or 1, so a flag that the method does not
    // write is noticed.
    KtBoolean flag = 9;
    EXPECT_EQ(method(light(s), &c, &flag), 0u);
    if (per_unit_area) *per_unit_area = flag;
    return c;
  }
};

void expect_vector(KtVector got, KtVector want, const std::string &what) {
  EXPECT_NEAR(got.x, want.x, 1e-6f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-6f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-6f) << what;
}
// The tolerance is absolute. Photometric colours in these tests can be as small as 0.0001, where
// the default 1e-6 would allow an error of one percent, so those callers pass a tighter one.
void expect_colour(KtColour got, KtColour want, const std::string &what, KtFloat tolerance = 1e-6f) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
}

/* ---- ambient ---------------------------------------------------------------------------------------------- */

TEST_F(Lights, TheAmbientLightGivesItsColourToTheAmbientSum) {
  KtShader *s = make("ambient");
  reset(s);
  expect_colour(light(s)->colour, KtColour{0.1f, 0.1f, 0.1f}, "defaults: intensity 0.1");
  expect_colour(uniform(s, 0).value.colour, KtColour{0.1f, 0.1f, 0.1f}, "Colour");
  // Masked before comparing, so other bits in the same flag word may change without failing the
  // test.
  EXPECT_EQ(data(s)->flags[7] & 0x20000u, 0x20000u) << "the program adds to Ambient";
  EXPECT_EQ(light(s)->kind, 1u);
  EXPECT_EQ(light(s)->family, 8u);
  EXPECT_EQ(KiLightGetMethod(light(s), KI_LIGHT_METHOD_CREATE_CONTEXT), nullptr) << "no methods of its own";
  set(s, "colour", sltest::colour(1, 0.5f, 0.25f));
  set(s, "intensity", 2.0f);
  // The colour in the record is computed during the reset: 2 x (1, 0.5, 0.25) = (2, 1, 0.5).
  reset(s);
  expect_colour(light(s)->colour, KtColour{2, 1, 0.5f}, "intensity x colour");
}

/* ---- point ------------------------------------------------------------------------------------------------ */

TEST_F(Lights, ThePointLightsDefaults) {
  KtShader *s = make("point");
  reset(s);
  KtGenericLight *l = light(s);
  expect_colour(l->colour, KtColour{1, 1, 1}, "colour");
  EXPECT_EQ(l->fall_off, 1);
  EXPECT_EQ(l->flags, 0x2u) << "positioned, not scattering";
  EXPECT_EQ(l->shadow_kind, 1);
  const KtHPoint att = uniform(s, 3).value.hpoint;
  // Putting the three coefficients into vectors lets one exact comparison cover them and print all
  // of them on failure.
  EXPECT_EQ((std::vector<KtFloat>{att.x, att.y, att.z}), (std::vector<KtFloat>{1, 0, 0}));
  KtBoolean per_area = 9;
  // A light of intensity 1 in every direction sends out 1 x 4 pi = 12.566371 over the full sphere.
  // The flag stays 0 because this is a total and not a power per unit area.
  expect_colour(power(s, &per_area), KtColour{12.566371f, 12.566371f, 12.566371f}, "power 4 pi");
  EXPECT_EQ(per_area, 0);
  auto method = reinterpret_cast<Power>(KiLightGetMethod(l, KI_LIGHT_METHOD_POWER));
  // Starts at white so that the black expected below proves the method writes the colour even when
  // it refuses. The null flag pointer checks that the flag is optional on this path.
  KtColour c{1, 1, 1};
  EXPECT_EQ(method(nullptr, &c, nullptr), 0x10u) << "no record";
  expect_colour(c, KtColour{0, 0, 0}, "no record");
}

TEST_F(Lights, ThePointLightsSampleOfAPoint) {
  KtShader *s = make("point");
  set(s, "location", point(0, 0, 2));
  reset(s);
  // All four have length 1, slanted too since 0.36 + 0.64 = 1. The expected cosine is therefore a
  // plain dot product of normal and direction.
  const KtVector up{0, 0, 1}, down{0, 0, -1}, side{1, 0, 0}, slanted{0, 0.6f, 0.8f};
  struct Case {
    const char *what;
    KtPoint p;
    const KtVector *normal;
    bool lit;
    KtFloat cosine, distance;
    KtVector direction;
  };
  // The light is at (0, 0, 2). For "off the axis" the vector from the point to the light is (0,
  // -3, 4), of length 5, which gives the direction (0, -0.6, 0.8) and a cosine of 0.8 with the up
  // normal. A cosine of exactly 0 counts as unlit here, as does a distance of 0, with or without a
  // normal.
  const Case cases[] = {
      {"below, facing it", {0, 0, 0}, &up, true, 1, 2, {0, 0, 1}},
      {"slanted", {0, 0, 0}, &slanted, true, 0.8f, 2, {0, 0, 1}},
      {"off the axis", {0, 3, -2}, &up, true, 0.8f, 5, {0, -0.6f, 0.8f}},
      {"facing away", {0, 0, 0}, &down, false, 0, 0, {}},
      {"side-on", {0, 0, 0}, &side, false, 0, 0, {}},
      {"at the light, with a normal", {0, 0, 2}, &up, false, 0, 0, {}},
      {"at the light, without a normal", {0, 0, 2}, nullptr, false, 0, 0, {}},
      {"without a normal", {0, 0, -2}, nullptr, true, 1, 4, {0, 0, 1}},
  };
  for (const Case &c : cases) {
    const Lit r = at(s, c.p, c.normal);
    EXPECT_EQ(r.lit, c.lit) << c.what;
    // An unlit case has no sample to compare, and its expected distance of 0 would end up as a
    // divisor below. A disagreement about being lit has already been reported on the line before.
    if (!c.lit || !r.lit) continue;
    EXPECT_NEAR(r.sample.cosine, c.cosine, 1e-6f) << c.what;
    EXPECT_NEAR(r.sample.distance, c.distance, 1e-6f) << c.what;
    // The squares go up to 25, so rounding in single precision is larger than for the distance
    // itself and the tolerance is ten times wider.
    EXPECT_NEAR(r.sample.distance2, c.distance * c.distance, 1e-5f) << c.what;
    EXPECT_NEAR(r.sample.inverse_distance, 1 / c.distance, 1e-6f) << c.what;
    expect_vector(r.sample.direction, c.direction, c.what);
    expect_colour(r.sample.colour, KtColour{1, 1, 1}, c.what);
    // Without a normal the light treats the point as facing it: the cosine is 1, and the direction
    // is handed back as the normal.
    if (!c.normal) expect_vector(r.normal, c.direction, "the context's normal becomes the direction");
  }
}

TEST_F(Lights, FallOffAndUnitsReachThePointsLight) {
  KtShader *s = make("point");
  set(s, "location", point(0, 0, 2));
  set(s, "fall off", enumeration(5));
  set(s, "intensity units", enumeration(3));
  reset(s);
  // Units 3 belong to the values a point light takes, so no report about the units may appear.
  EXPECT_FALSE(lib.capture->has(943));
  // Photometric I / 4 pi of white: each component (1 / 4 pi) / 179.
  const KtFloat radiometric = static_cast<KtFloat>(1.0f / 12.566371f) / 179.0f;
  expect_colour(light(s)->colour, KtColour{radiometric, radiometric, radiometric}, "units 3", 1e-7f);
  const KtHPoint att = uniform(s, 3).value.hpoint;
  // With (0, 0, 1) the square of the distance alone counts, in contrast to the default (1, 0, 0).
  EXPECT_EQ((std::vector<KtFloat>{att.x, att.y, att.z}), (std::vector<KtFloat>{0, 0, 1}));
  // Through the lighting service: the sample is scaled by 1 / d^2.
  ASSERT_EQ(KiLightGenericLightInitialise(light(s)), 0u);
  KtPoint p{0, 0, 0};
  KtVector n{0, 0, 1};
  KtLightSample *list = nullptr;
  ASSERT_EQ(KiLightIlluminatePoint(s, 0, nullptr, nullptr, &p, &n, 0, 1, 0.1f, &list), 0u);
  ASSERT_NE(list, nullptr);
  // The point is 2 away from the light, so the colour is divided by 2 x 2 = 4. The create-context
  // method leaves the colour unscaled; the division is the service's part.
  expect_colour(list->colour, KtColour{radiometric / 4, radiometric / 4, radiometric / 4}, "falls off", 1e-7f);
  // A point at the light: no sample, so nothing divides by its zero distance.
  KtPoint at_light{0, 0, 2};
  // Preset to a non-null value that is never dereferenced. The null expected below then has to
  // have been written by the service.
  list = reinterpret_cast<KtLightSample *>(1);
  EXPECT_EQ(KiLightIlluminatePoint(s, 0, nullptr, nullptr, &at_light, nullptr, 0, 1, 0.1f, &list), 0u);
  EXPECT_EQ(list, nullptr);
}

TEST_F(Lights, AnIntensityUnitALightDoesNotTakeIsReportedAndTakenAsPlain) {
  struct Case {
    const char *light;
    KtEnum units;
    bool warned;
  };
  // The accepted units differ between lights. A point light refuses 9 and a spot light refuses 5,
  // while 4 is fine for a point light and must pass without a report.
  for (const Case &c : {Case{"point", 9, true}, Case{"spot", 5, true}, Case{"point", 4, false}}) {
    // One capture serves all three cases, so reports of the previous case have to go before the
    // next one is checked.
    lib.capture->clear();
    KtShader *s = make(c.light);
    // The units are written straight into the argument's slot, 13 for the point light and 17 for
    // the spot light, past the checks of KiShaderSetArg. A plain memory write notifies nothing;
    // the ordinary set of "intensity" follows it, and the reset comes last.
    data(s)->args[std::string(c.light) == "point" ? 13 : 17].value.enumeration = c.units;
    set(s, "intensity", 2.0f);
    reset(s);
    EXPECT_EQ(lib.capture->has(943), c.warned) << c.light << " " << c.units;
    if (!c.warned) continue;
    const kitest::Diagnostic d = lib.capture->numbered(943).front();
    EXPECT_EQ(d.status, KI_STATUS_WARNING);
    EXPECT_EQ(d.module, KI_MODULE_SUPER_LITE_SHADERS);
    // The report carries two arguments, of which the first is the refused unit, and the light's
    // name as its one string.
    ASSERT_EQ(d.args.size(), 2u);
    EXPECT_EQ(d.args[0].value.nat32, c.units);
    ASSERT_EQ(d.strings.size(), 1u);
    EXPECT_EQ(d.strings[0], c.light);
    // Read back through the normal interface to show that the reset corrected the argument itself
    // and not just a working copy.
    _data units = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, "intensity units", &units), 0u);
    EXPECT_EQ(units.value.enumeration, 0u) << "the argument is reset";
    // Plain units leave intensity 2 times the default white, which is exactly 2, so no tolerance
    // is needed.
    EXPECT_EQ(light(s)->colour.r, 2.0f) << "evaluated with plain units";
  }
}

TEST_F(Lights, AShadowResolutionOfZeroMeansRayTracedShadows) {
  KtShader *s = make("point");
  reset(s);
  EXPECT_EQ(light(s)->shadow_kind, 1);
  set(s, "shadow resolution", ki::data_int32(0));
  reset(s);
  EXPECT_EQ(light(s)->shadow_kind, 2);
  _data type = ki::data_none();
  // The record says 2 while the argument still says 1. Code that needs the effective kind has to
  // read the record. The distant light behaves differently and changes its argument.
  ASSERT_EQ(KiShaderGetArg(s, "shadow type", &type), 0u);
  EXPECT_EQ(type.value.enumeration, 1u) << "only the record's copy changes";
  // Called directly to show that a resolution of 0 is a success without a map, not an error.
  auto create = reinterpret_cast<Method>(KiLightGetMethod(light(s), KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
  ASSERT_NE(create, nullptr);
  EXPECT_EQ(create(light(s)), 0u) << "no map for resolution 0";
  EXPECT_EQ(light(s)->shadow_map, nullptr);
  set(s, "shadow resolution", ki::data_int32(256));
  reset(s);
  EXPECT_EQ(light(s)->shadow_kind, 1);
  set(s, "scattering", ki::data_bool(1));
  reset(s);
  // Bit 0x1 for scattering joins the 0x2 that a positioned light has anyway.
  EXPECT_EQ(light(s)->flags, 0x3u);
}

/* ---- eye -------------------------------------------------------------------------------------------------- */

TEST_F(Lights, TheEyeLightShinesFromTheEye) {
  KtShader *s = make("eye");
  reset(s);
  // The three globals describe one view: from (0, 0, 5), going 4 units along (0, 0, -1), the ray
  // ends at (0, 0, 1). That is the point used below, so the light computed from the eye position
  // and the one taken from the ray agree.
  g->E = KtPoint{0, 0, 5};
  g->unitI = KtVector{0, 0, -1};
  g->modI = 4;
  // Fetches the entry and runs it on the light's record. It is a lambda because the test needs it
  // again later, under a failing allocation.
  auto prerender = [&] {
    _data d = ki::data_none();
    KiShaderGetEntry(s, KI_SHADER_ENTRY_PRERENDER, &d);
    return reinterpret_cast<Method>(d.value.func)(light(s));
  };
  ASSERT_EQ(prerender(), 0u);
  ASSERT_NE(light(s)->render_data, nullptr);
  const KtVector up{0, 0, 1}, side{1, 0, 0}, down{0, 0, -1};
  struct Case {
    const char *what;
    KtPoint p;
    const KtVector *normal;
    bool eye_sample;
    bool lit;
    KtFloat cosine, distance;
  };
  // Stands in for a primitive. Its address is all that is used: an eye sample needs a non-null
  // primitive.
  int primitive = 0;
  // A normal at right angles is lit here with cosine 0, whereas the point light refuses it. The
  // eye sample has its point at (7, 7, 7) and still expects distance 4 and direction (0, 0, 1),
  // which shows that it takes the ray from the globals and ignores the point.
  const Case cases[] = {
      {"in front", {0, 0, 1}, &up, false, true, 1, 4},
      {"side-on", {0, 0, 1}, &side, false, true, 0, 4},
      {"facing away", {0, 0, 1}, &down, false, false, 0, 0},
      {"at the eye", {0, 0, 5}, &up, false, false, 0, 0},
      {"an eye sample of a primitive", {7, 7, 7}, &up, true, true, 1, 4},
  };
  for (const Case &c : cases) {
    const Lit r = at(s, c.p, c.normal, c.eye_sample ? &primitive : nullptr, c.eye_sample);
    EXPECT_EQ(r.lit, c.lit) << c.what;
    if (!c.lit) continue;
    EXPECT_NEAR(r.sample.cosine, c.cosine, 1e-6f) << c.what;
    EXPECT_NEAR(r.sample.distance, c.distance, 1e-6f) << c.what;
    EXPECT_NEAR(r.sample.distance2, c.distance * c.distance, 1e-5f) << c.what << ": every distance term is written";
    EXPECT_NEAR(r.sample.inverse_distance, 1 / c.distance, 1e-6f) << c.what;
    // Every lit case expects the same direction, which is the view direction reversed.
    expect_vector(r.sample.direction, KtVector{0, 0, 1}, c.what);
    expect_colour(r.sample.colour, KtColour{1, 1, 1}, c.what);
  }
  expect_colour(power(s), KtColour{12.566371f, 12.566371f, 12.566371f}, "power");
  // The postrender gives the view record back and clears the pointer. The checks after it cover a
  // light that has no view.
  _data d = ki::data_none();
  KiShaderGetEntry(s, KI_SHADER_ENTRY_POSTRENDER, &d);
  EXPECT_EQ(reinterpret_cast<Method>(d.value.func)(light(s)), 0u);
  EXPECT_EQ(light(s)->render_data, nullptr);
  EXPECT_FALSE(at(s, KtPoint{0, 0, 1}, &up).lit) << "without a view record only eye samples are lit";
  EXPECT_TRUE(at(s, KtPoint{0, 0, 1}, &up, &primitive, true).lit);
  // A failed allocation leaves the light without a view record.
  {
    // The braces confine the fault to this one prerender. It still returns 0, so the missing
    // record shows in render_data and not in the status.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(prerender(), 0u);
  }
  EXPECT_EQ(light(s)->render_data, nullptr);
  EXPECT_FALSE(at(s, KtPoint{0, 0, 1}, &up).lit);
}

// A light list set while the lights shade leaves the eye light prepared without its
// postrender: its view goes with the light (its unload), and a destroyed light
// leaves none behind (the leak checker sees to that).
TEST_F(Lights, TheEyeLightsViewGoesWithTheLight) {
  KtShader *s = make("eye");
  reset(s);
  // Runs the entry with the given code on the light's record, so that prerender and unload go
  // through the same path.
  auto entry = [&](KtNat32 code) {
    _data d = ki::data_none();
    KiShaderGetEntry(s, code, &d);
    return reinterpret_cast<Method>(d.value.func)(light(s));
  };
  ASSERT_EQ(entry(KI_SHADER_ENTRY_PRERENDER), 0u);
  ASSERT_NE(light(s)->render_data, nullptr);
  EXPECT_EQ(entry(KI_SHADER_ENTRY_UNLOAD), 0u);
  EXPECT_EQ(light(s)->render_data, nullptr);
  // Prepared again and deliberately left so at the end of the test. The destroy in TearDown then
  // has to release the second view, where the first was released by a direct call of unload.
  ASSERT_EQ(entry(KI_SHADER_ENTRY_PRERENDER), 0u);
  ASSERT_NE(light(s)->render_data, nullptr);
}

/* ---- spot ------------------------------------------------------------------------------------------------- */

KtFloat smooth(KtDouble lo, KtDouble hi, KtDouble x) { return KiSmoothStep(lo, hi, x); }

TEST_F(Lights, TheSpotLightsConeFromItsAngles) {
  KtShader *s = make("spot");
  struct Case {
    const char *what;
    // In degrees, except for the beam exponent: cone is the full angle and delta the width of the
    // rim inside it.
    KtFloat cone, delta, beam;
    // Expected cosines of the half angles. A smaller angle has a larger cosine, so inner is never
    // below outer.
    KtFloat outer, inner;
  };
  // A cone of 60 degrees has a half angle of 30, cosine 0.8660. Taking off the rim of 5 leaves 25
  // degrees, cosine 0.9063.
  const auto c30 = static_cast<KtFloat>(std::cos(30 * kPi / 180)), c25 = static_cast<KtFloat>(std::cos(25 * kPi / 180));
  // Half of the largest cone angle of 179 degrees.
  const auto c89 = static_cast<KtFloat>(std::cos(89.5 * kPi / 180));
  // The rim cannot push the inner angle below 0: 30 - 40 ends at 0 degrees, whose cosine is 1. A
  // cone of 0 gives 1 for both limits in the same way.
  const Case cases[] = {
      {"defaults", 60, 5, 2, c30, c25},
      {"no cone", 0, 5, 2, 1, 1},
      {"beyond 179 degrees", 200, 0, 2, c89, c89},
      {"a rim wider than the half angle", 60, 40, 2, c30, 1},
      {"no rim", 60, 0, 2, c30, c30},
  };
  for (const Case &c : cases) {
    set(s, "cone angle", std::min(c.cone, 179.0f));
    // The set above stops at 179. The 200 goes straight into slot 5, so the result of cos 89.5 has
    // to come from the light's own limit.
    if (c.cone > 179) data(s)->args[5].value.flt = c.cone;
    set(s, "cone delta angle", std::min(c.delta, 89.5f));
    set(s, "beam distribution", c.beam);
    reset(s);
    EXPECT_NEAR(uniform(s, 1).value.flt, c.outer, 1e-6f) << c.what;
    EXPECT_NEAR(uniform(s, 2).value.flt, c.inner, 1e-6f) << c.what;
    const KtHPoint params = uniform(s, 8).value.hpoint;
    // Uniform 8 repeats the two cosines, and exact equality makes sure they are copies and not
    // computed a second time with other rounding.
    EXPECT_EQ(params.x, uniform(s, 1).value.flt) << c.what;
    EXPECT_EQ(params.y, uniform(s, 2).value.flt) << c.what;
    EXPECT_EQ(params.z, 0.0f) << "shadows off";
  }
  set(s, "cone angle", 60.0f);
  set(s, "cone delta angle", 5.0f);
  reset(s);
  // The default location is (0, 0, 1) and the light aims at the origin, hence the axis (0, 0, -1).
  expect_vector(uniform(s, 0).value.vector, KtVector{0, 0, -1}, "the axis from location to to");
  set(s, "to", point(0, 0, 1));
  reset(s);
  // With both points equal there is no axis to normalise, and the light falls back to (0, 0, 1).
  // This is the opposite of the default axis, so a stale value would show.
  expect_vector(uniform(s, 0).value.vector, KtVector{0, 0, 1}, "to at location");
}

TEST_F(Lights, TheBeamIntegral) {
  using sl::light::spot_integral;
  // Rounded to float and widened again, so that the reference values start from cosines as precise
  // as those in the light's uniforms.
  const KtDouble c30 = static_cast<KtFloat>(std::cos(30 * kPi / 180)), c25 = static_cast<KtFloat>(std::cos(25 * kPi / 180));
  EXPECT_EQ(spot_integral(1, 1, 2), 0.0f) << "no cone";
  // With exponent 0 the beam is uniform and the integral is the solid angle of the cone: 2 pi x (1
  // - 0.8660) = 0.842.
  EXPECT_NEAR(spot_integral(c30, c30, 0), 2 * kPi * (1 - c30), 1e-6) << "no rim, beam 0";
  // With exponent 2 the integral of cos^2 over the cone is 2 pi / 3 x (1 - 0.8660^3), about 0.734.
  EXPECT_NEAR(spot_integral(c30, c30, 2), 2 * kPi / 3 * (1 - std::pow(c30, 3)), 1e-6);
  // The rim adds the trapezoid sum of the smooth step over twenty steps.
  const KtDouble s0 = 2 * kPi / 3 * (1 - std::pow(c25, 3));
  // The first value has no smooth step factor because that factor is 1 at the inner edge. The 5
  // degree rim is cut into twenty steps of 0.25 degrees.
  KtDouble ti = std::acos(c25), to = std::acos(c30), step = (to - ti) * 0.05, prev = std::sin(ti) * c25 * c25, sum = 0;
  for (int i = 1; i <= 20; ++i) {
    const KtDouble t = ti + i * step, c = std::cos(t);
    const KtDouble w = std::sin(t) * c * c * smooth(c30, c25, c);
    // Both ends of an interval are added without halving. The half of the trapezoid rule and the 2
    // pi of the full turn cancel to the single pi used below.
    sum += prev + w;
    prev = w;
  }
  EXPECT_NEAR(spot_integral(c25, c30, 2), s0 + step * sum * kPi, 1e-5);
  EXPECT_GT(spot_integral(c25, c30, 2), s0);
}

TEST_F(Lights, TheSpotLightsSampleOfAPoint) {
  KtShader *s = make("spot");
  reset(s);  // at (0, 0, 1) towards the origin, cone 60, rim 5, beam 2
  // Read from the uniforms so that the expected values use the very cosines the light compares
  // with.
  const KtFloat outer = uniform(s, 1).value.flt, inner = uniform(s, 2).value.flt;
  const KtVector up{0, 0, 1};
  // The light is 1 above the plane z = 0, so an offset of tan(a) along x is seen at the angle a
  // from the axis.
  const KtFloat t20 = static_cast<KtFloat>(std::tan(20 * kPi / 180)), t27 = static_cast<KtFloat>(std::tan(27 * kPi / 180));
  // Derived from the stored cosine and not from tan(30), so the edge lies where the light has it.
  // The factor 1.0001 in the table is then enough to step outside.
  const KtFloat t30 = std::sqrt(1 - outer * outer) / outer;
  struct Case {
    const char *what;
    KtPoint p;
    bool lit;
    KtFloat factor;  // of the light's colour
  };
  // Goes back from the rounded offsets to their cosines, which keeps the rounding of t20 and t27
  // in the expected factors.
  const KtFloat a20 = static_cast<KtFloat>(std::cos(std::atan(t20))), a27 = static_cast<KtFloat>(std::cos(std::atan(t27)));
  // Inside 25 degrees the factor is just cos^2, about 0.883 at 20 degrees. At 27 degrees the
  // cosine 0.8910 lies about 0.62 of the way from 0.8660 to 0.9063, and cos^2 is further reduced
  // by the smooth step between those limits.
  const Case cases[] = {
      {"on the axis", {0, 0, 0}, true, 1},
      {"inside the inner cone", {t20, 0, 0}, true, a20 * a20},
      {"in the rim", {t27, 0, 0}, true, a27 * a27 * KiSmoothStep(outer, inner, a27)},
      {"just beyond the cone's edge", {t30 * 1.0001f, 0, 0}, false, 0},
      {"outside the cone", {1, 0, 0}, false, 0},
      {"behind the light", {0, 0, 2}, false, 0},
  };
  for (const Case &c : cases) {
    const Lit r = at(s, c.p, &up);
    EXPECT_EQ(r.lit, c.lit) << c.what;
    if (!c.lit || !r.lit) continue;
    EXPECT_NEAR(r.sample.colour.r, c.factor, 1e-5f) << c.what;
    // Height 1 and offset x give the distance sqrt(x^2 + 1). As the normal points straight up, the
    // cosine is the height divided by that distance.
    const KtFloat d = std::sqrt(c.p.x * c.p.x + 1);
    EXPECT_NEAR(r.sample.distance, d, 1e-6f) << c.what;
    EXPECT_NEAR(r.sample.cosine, 1 / d, 1e-6f) << c.what;
  }
  set(s, "cone angle", 0.0f);
  // Both limits are now cos 0 = 1, and a point on the axis also has cosine 1. Equality with the
  // outer limit therefore counts as outside.
  reset(s);
  EXPECT_FALSE(at(s, KtPoint{0, 0, 0}, &up).lit) << "no cone lights nothing: the axis is its edge";
  expect_colour(power(s), KtColour{0, 0, 0}, "no cone, no power");
}

TEST_F(Lights, TheSpotLightsPowerIsItsBeamIntegral) {
  KtShader *s = make("spot");
  reset(s);
  const KtFloat outer = uniform(s, 1).value.flt, inner = uniform(s, 2).value.flt;
  // The arguments are inner, outer and the default beam exponent 2. Inner comes first, the reverse
  // of the order of the uniforms.
  const KtFloat integral = sl::light::spot_integral(inner, outer, 2);
  KtBoolean per_area = 9;
  expect_colour(power(s, &per_area), KtColour{integral, integral, integral}, "power");
  EXPECT_EQ(per_area, 0);
  // Units 3: intensity 1000 / S as a photometric quantity of white (179 lm/W).
  set(s, "intensity units", enumeration(3));
  set(s, "intensity", 1000.0f);
  reset(s);
  const KtFloat want = static_cast<KtFloat>(1000.0f / integral) / 179.0f;
  // The integral lies between 0.535 for the inner cone alone and 0.734 for the full cone without a
  // rim. The colour is then between 7.6 and 10.5, large enough to need a wider tolerance than the
  // default.
  expect_colour(light(s)->colour, KtColour{want, want, want}, "units 3", 1e-5f);
}

}  // namespace

namespace {

// Elements are taken by position in insertion order. The pointer starts as null, so a failed fetch
// can be caught by the caller's null check.
KtParamDef *definition(KtCollection *c, KtNat32 i) {
  void *e = nullptr;
  KiCollectionGetElement(c, KI_COLLECTION_INDEX_INSERTION, i, &e);
  return static_cast<KtParamDef *>(e);
}
// Fetches one of the prototype's collections by its key. A missing key is reported here and gives
// the caller whatever an empty value holds, so callers check for null.
KtCollection *collection(KtShaderProto *p, const char *key) {
  _data d = ki::data_none();
  EXPECT_EQ(KiShaderPrototypeGetArg(p, key, nullptr, &d), 0u) << key;
  return static_cast<KtCollection *>(d.value.ptr);
}
// Suits the queries used below, uid and version, which are both read as a nat32.
KtNat32 enquire(const KtParamDef *d, KtNat32 key) {
  _data a = ki::data_none();
  KiParameterEnquire(d, key, &a);
  return a.value.nat32;
}
// Checks a value against one aspect of the definition, chosen by key. A definition can hint at a
// value without limiting it, so the key decides what "accepted" means.
bool accepts(const KtParamDef *d, KtNat32 key, const _data &v) {
  KtBoolean in = 0;
  EXPECT_EQ(KsParameterValueCheck(d, &v, key, &in), 0u);
  return in != 0;
}

// The arguments of the positioned lights: the current definitions first, then the
// older ones their histories pair them with.
TEST(LightArguments, CurrentAndOlderDefinitionsPairUpInTheHistories) {
  sltest::Library lib;
  struct Pair {
    KtNat32 current_uid, older_uid, older_version;
  };
  struct Case {
    const char *light;
    KtNat32 count;  // definitions the prototype lists (the obsolete "forwards" is not among them)
    std::vector<Pair> histories;
    KtNat32 older_shadows;  // position of the older "shadows"
  };
  // The order of the pairs matters, since they are compared one by one with the histories in
  // insertion order. For the point light, the first history must pair uid 10017 with the older uid
  // 67.
  const Case cases[] = {
      {"point", 22, {{10017, 67, KI_VERSION_RAVD56}, {51, 66, KI_VERSION_RAVD56}, {10024, 68, KI_VERSION_RAVD56},
                     {10027, 71, KI_VERSION_RAVD56}, {58, 69, KI_VERSION_RAVD56}, {60, 70, KI_VERSION_RAVD56},
                     {16, 64, KI_VERSION_RAVD73}},
       19},
      {"spot", 27, {{10017, 72, KI_VERSION_RAVD56}, {51, 70, KI_VERSION_RAVD56}, {52, 71, KI_VERSION_RAVD56},
                    {10024, 73, KI_VERSION_RAVD56}, {10027, 76, KI_VERSION_RAVD56}, {62, 74, KI_VERSION_RAVD56},
                    {64, 75, KI_VERSION_RAVD56}, {20, 68, KI_VERSION_RAVD56}},
       24},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.light);
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, c.light);
    ASSERT_NE(s, nullptr);
    KtShaderProto *p = KiShaderGetShaderPrototype(s);
    KtCollection *params = collection(p, "KSD:parameters"), *histories = collection(p, "KSD:histories");
    ASSERT_NE(params, nullptr);
    ASSERT_NE(histories, nullptr);
    KtNat32 n = 0;
    KiCollectionGetCount(params, KI_COLLECTION_INDEX_INSERTION, &n);
    EXPECT_EQ(n, c.count);
    KiCollectionGetCount(histories, KI_COLLECTION_INDEX_INSERTION, &n);
    // Has to stop the test on a mismatch, because n bounds the loop that indexes the expected
    // pairs.
    ASSERT_EQ(n, c.histories.size());
    for (KtNat32 i = 0; i < n; ++i) {
      // A history is itself a collection. The lambda is called on the spot to turn the out
      // parameter of the fetch into a value that can be cast.
      auto *h = static_cast<KtCollection *>([&] {
        void *e = nullptr;
        KiCollectionGetElement(histories, KI_COLLECTION_INDEX_INSERTION, i, &e);
        return e;
      }());
      // Within a history the current definition comes first and the older one second.
      KtParamDef *current = definition(h, 0), *older = definition(h, 1);
      ASSERT_NE(current, nullptr);
      ASSERT_NE(older, nullptr);
      EXPECT_EQ(enquire(current, KI_PARAM_QUERY_UID), c.histories[i].current_uid) << i;
      EXPECT_EQ(enquire(older, KI_PARAM_QUERY_UID), c.histories[i].older_uid) << i;
      EXPECT_EQ(enquire(older, KI_PARAM_QUERY_VERSION), c.histories[i].older_version) << i;
    }
    // The older "shadows" hints at the values 0 and 1 and limits nothing.
    const KtParamDef *shadows = definition(params, c.older_shadows);
    ASSERT_NE(shadows, nullptr);
    EXPECT_STREQ(shadows->header.name, "shadows");
    EXPECT_EQ(shadows->range, nullptr);
    ASSERT_NE(shadows->hint, nullptr);
    EXPECT_TRUE(accepts(shadows, KI_PARAM_QUERY_HINT, ki::data_bool(0)));
    EXPECT_TRUE(accepts(shadows, KI_PARAM_QUERY_HINT, ki::data_bool(1)));
    // There is no fixture here to collect shaders, so each case destroys its own before the next
    // one starts.
    KiShaderDestroy(s);
  }
}

}  // namespace

/* ---- distant ------------------------------------------------------------------------------------------------ */

namespace {

TEST_F(Lights, TheDistantLightsDefaults) {
  KtShader *s = make("distant");
  ASSERT_NE(s, nullptr);
  reset(s);
  expect_vector(uniform(s, 0).value.vector, KtVector{0, 0, -1}, "D");
  // This uniform holds a point and not a vector, so its components are moved into a vector for the
  // comparison.
  const KtPoint out = uniform(s, 3).value.point;
  expect_vector(KtVector{out.x, out.y, out.z}, KtVector{0, 0, -1}, "Direction");
  expect_colour(light(s)->colour, KtColour{1, 1, 1}, "colour");
  expect_colour(uniform(s, 2).value.colour, KtColour{1, 1, 1}, "Colour");
  EXPECT_EQ(uniform(s, 5).value.flt, 0.0f) << "ShadowsEnabled";
  EXPECT_EQ(light(s)->shadows, 0);
  KtVector up{};
  // Copied into a local because the next call wants the address of the vector and uniform returns
  // a temporary.
  const KtVector D = uniform(s, 0).value.vector;
  KiLightCalculateUpVector(&D, &up);
  expect_vector(up, KtVector{1, 0, 0}, "up");
  set(s, "shadows", ki::data_bool(1));
  reset(s);
  EXPECT_EQ(uniform(s, 5).value.flt, 1.0f) << "ShadowsEnabled";
  // The light's own sample: towards the light, infinitely far, no fall-off.
  const KtVector n{0, 0, 1};
  // The position is arbitrary: a distant light has the same direction and distance for every
  // point.
  const Lit r = at(s, KtPoint{3, 4, 0}, &n);
  ASSERT_TRUE(r.lit);
  expect_vector(r.sample.direction, KtVector{0, 0, 1}, "towards the light");
  EXPECT_EQ(r.sample.distance, 1e20f);
  // Exactly 0 and not 1 / 1e20, so anything multiplied by the inverse distance vanishes
  // completely.
  EXPECT_EQ(r.sample.inverse_distance, 0.0f);
  EXPECT_EQ(r.sample.cosine, 1.0f);
  const KtVector side{1, 0, 0};
  EXPECT_FALSE(at(s, KtPoint{0, 0, 0}, &side).lit) << "a normal perpendicular to D";
  KtBoolean per_unit_area = 0;
  expect_colour(power(s, &per_unit_area), KtColour{1, 1, 1}, "power");
  // Here the flag is 1, where the point and spot lights answer 0. The power is the light's colour
  // per unit of area, as a light without a position has no total.
  EXPECT_EQ(per_unit_area, 1);
  auto method = reinterpret_cast<Power>(KiLightGetMethod(light(s), KI_LIGHT_METHOD_POWER));
  // The sentinel shows that black is really written when there is no record.
  KtColour c{kSentinel, kSentinel, kSentinel};
  EXPECT_EQ(method(nullptr, &c, &per_unit_area), 0x10u);
  expect_colour(c, KtColour{0, 0, 0}, "no record");
}

TEST_F(Lights, TheDistantLightsArgumentsAsItPreparesThem) {
  KtShader *s = make("distant");
  set(s, "location", point(1, 2, 3));
  set(s, "to", point(1, 2, 3));
  data(s)->args[13].value.flt = 60000.0f;  // beyond the range a set accepts
  set(s, "shadow resolution", ki::data_int32(0));
  reset(s);
  expect_vector(uniform(s, 0).value.vector, KtVector{0, 0, 1}, "location = to");
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(s, "colour temperature", &v), 0u);
  // The limit is written back into the argument, so a caller reading "colour temperature" after
  // the reset sees 50000 and not the 60000 that was stored.
  EXPECT_EQ(v.value.flt, 50000.0f);
  ASSERT_EQ(KiShaderGetArg(s, "shadow type", &v), 0u);
  // The distant light changes the argument as well as the record. The point light leaves its
  // argument at 1 in the same situation.
  EXPECT_EQ(v.value.enumeration, 2u) << "resolution 0 asks for ray-traced shadows";
  EXPECT_EQ(light(s)->shadow_kind, 2);

  // A second light, so that the changed arguments of the first cannot influence the colour.
  KtShader *t = make("distant");
  set(t, "intensity units", enumeration(8));
  reset(t);
  KtColour want{};
  const KtColour white{1, 1, 1};
  // One foot-candle is 10.76391 lux, and the intensity is the default 1.
  ASSERT_EQ(KiPhotoConvertToRadio(10.76391, &white, &want), 0u);
  expect_colour(light(t)->colour, want, "foot-candles", 1e-7f);
  EXPECT_FALSE(lib.capture->has(943));
}

TEST_F(Lights, TheDistantLightsColourByItsUnits) {
  const KtColour hue{1, 0.5f, 0.25f};
  struct Case {
    KtInt32 units;
    // For an intensity of 2, units 6 count in thousands, 2 x 1000 = 2000, and units 8 in
    // foot-candles, 2 x 10.76391 = 21.52782.
    KtDouble photometric;  // 0: plain
  } cases[] = {{0, 0}, {5, 2.0}, {6, 2000.0}, {8, 2.0 * 10.76391}};
  for (const Case &c : cases) {
    KtColour out{kSentinel, kSentinel, kSentinel};
    ASSERT_EQ(KiLightDistantEvaluateColour(&hue, 2.0f, 0.0f, c.units, &out), 0u) << c.units;
    KtColour want{2, 1, 0.5f};
    if (c.photometric > 0) {
      ASSERT_EQ(KiPhotoConvertToRadio(c.photometric, &hue, &want), 0u);
    }
    // The tolerance grows with the red component, because a fixed 1e-6 is below float precision
    // for large colours. It does not shrink under 1e-6 for small ones.
    expect_colour(out, want, "units " + std::to_string(c.units), 1e-6f * std::max(1.0f, want.r));
  }
  for (KtInt32 units : {1, 3, 9, -1}) {
    KtColour out{kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(KiLightDistantEvaluateColour(&hue, 2.0f, 0.0f, units, &out), KI_STATUS_BAD_ARG) << units;
    // A refused unit must leave the output untouched, unlike the power method, which writes black
    // when it refuses.
    EXPECT_EQ(out.r, kSentinel);
  }
}

}  // namespace

/* ---- lights in a medium -------------------------------------------------------------------------------------- */

namespace {

// Counts the light's samples (its create-context method) over the original method.
CreateContext g_original_context = nullptr;
// Global because a method is a plain function pointer and cannot carry state of its own.
int g_samples = 0;
KtStatus counting_context(KtGenericLight *light, KtLightContext **context) {
  ++g_samples;
  return g_original_context(light, context);
}

TEST_F(Lights, APointLightInAClearMediumAddsTheIntegralOfItsLight) {
  KtShader *s = make("point");
  set(s, "location", point(0, 1, 0));
  set(s, "fall off", enumeration(5));
  set(s, "scattering", ki::data_bool(1));
  reset(s);
  KtGenericLight *l = light(s);
  ASSERT_EQ(KiLightGenericLightInitialise(l), 0u);  // as a render's thread begin does
  KtLightMedium *m = KiLightMediumCreate();
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiLightRayDataCreate(l, m), 0u);
  // A ray passing the light at distance 1: C / d^2 integrates to C (atan(3) - atan(-3)).
  const KtPoint o{-3, 0, 0};
  const KtVector d{1, 0, 0};
  const KtFloat C = l->colour.r;
  // The ray runs along x and the light sits 1 beside its middle, so the squared distance is 1 +
  // x^2 with x from -3 to 3. The integral is 2 atan(3) = 2.498, and a white light gives about
  // 0.2498.
  const KtDouble exact = 0.1 * C * 2 * std::atan(3.0);
  KtColour colour{0, 0, 0};
  ASSERT_EQ(KiLightIlluminateRay(s, &o, &d, 0, 6, m, 0.1f, 1.0f, 0.001f, &colour), 0u);
  // The service estimates the integral from samples, hence a relative tolerance of one percent and
  // not a fixed one.
  EXPECT_NEAR(colour.r, exact, exact * 0.01);
  EXPECT_NEAR(colour.g, exact, exact * 0.01);
  // A row above the picture (negative "yp") seeds the jitter inside its table.
  g->yp = -7;
  // The call adds to the colour it is given, so the repeat needs a fresh black one to be
  // comparable.
  KtColour again{0, 0, 0};
  ASSERT_EQ(KiLightIlluminateRay(s, &o, &d, 0, 6, m, 0.1f, 1.0f, 0.001f, &again), 0u);
  EXPECT_NEAR(again.r, exact, exact * 0.01);
  // The globals outlive this block, so the row is put back before the remaining calls.
  g->yp = 0;
  // A segment of length 0 and a colour already saturated add nothing.
  KtColour same{0.25f, 0.25f, 0.25f};
  EXPECT_EQ(KiLightIlluminateRay(s, &o, &d, 2, 2, m, 0.1f, 1.0f, 0.001f, &same), 0u);
  // A tolerance of 0 demands that the colour is left exactly as it was.
  expect_colour(same, KtColour{0.25f, 0.25f, 0.25f}, "length 0", 0);
  KtColour bright{5, 5, 5};
  EXPECT_EQ(KiLightIlluminateRay(s, &o, &d, 0, 6, m, 0.1f, 1.0f, 0.001f, &bright), 0u);
  expect_colour(bright, KtColour{5, 5, 5}, "saturated", 0);

  // The first samples: 5 for an initial factor of 0.01, 15 asked for by 0.1 (no
  // refinement with a tolerance of 1). The 10 after the first 5 go where the
  // importance is, carrying fractions from interval to interval; rounding may leave
  // the last fraction just short of a sample.
  g_original_context = reinterpret_cast<CreateContext>(KiLightGetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT));
  ASSERT_NE(g_original_context, nullptr);
  // The original has to be saved before this line, since the counting method passes each call on
  // to it.
  KiLightSetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(counting_context));
  for (auto [factor, samples] : {std::pair{0.01f, 5}, std::pair{0.1f, 15}}) {
    g_samples = 0;
    KtColour c{0, 0, 0};
    EXPECT_EQ(KiLightIlluminateRay(s, &o, &d, 0, 6, m, factor, factor, 1.0f, &c), 0u);
    EXPECT_LE(g_samples, samples) << factor;
    // For the factor 0.01 both bounds are 5, so the count is exact. For 0.1 either 14 or 15
    // passes.
    EXPECT_GE(g_samples, samples == 5 ? 5 : 14) << factor;
  }
  // Put back before the clean-up, so the light leaves the test with its own method.
  KiLightSetMethod(l, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(g_original_context));
  // The light's ray data was created for the medium, so it is destroyed first and the medium after
  // it. The light itself follows in TearDown.
  EXPECT_EQ(KiLightRayDataDestroy(l), 0u);
  KiLightMediumDestroy(m);
}

}  // namespace
