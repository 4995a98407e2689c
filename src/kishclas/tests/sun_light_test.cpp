// The "sun" light: its prototype, what its uniforms role puts into the light record,
// its uniforms and its own arguments, and the samples it gives.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cs_internal.h"
#include "cs_light.h"
#include "cs_test.h"
#include "ki_fault.hpp"
#include "ki_light_eval.h"
#include "ki_shclas.hpp"
#include "ki_shslte.hpp"

namespace {

using Method = KtStatus (*)(KtGenericLight *);

// The value keeps the bits that data_nat32 stored and only the type tag changes, so a set sees a
// bitfield and not a plain number. bits(3) therefore carries the two flags 1 and 2 together.
_data bits(KtBitfield b) {
  _data d = ki::data_nat32(b);
  d.type = KI_TYPE_BITFIELD;
  return d;
}

// Compares component by component with an absolute tolerance. The default of 1e-6 suits unit
// vectors; longer vectors and computed angles pass a wider one. A miss is recorded without ending
// the test.
void expect_vector(KtVector got, KtVector want, const std::string &what, KtFloat tolerance = 1e-6f) {
  EXPECT_NEAR(got.x, want.x, tolerance) << what;
  EXPECT_NEAR(got.y, want.y, tolerance) << what;
  EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

// Fixture for the tests that need a running library. The shaders are borrowed from the list in
// made by everything else here, so a test neither frees them nor keeps one past its end.
class Sun : public ::testing::Test {
 protected:
  cstest::Library lib;
  std::vector<KtShader *> made;

  // Runs before the fixture's members are destroyed, so the shaders go while the library in lib
  // still exists.
  void TearDown() override {
    for (KtShader *s : made) KiShaderDestroy(s);
  }
  // Registers the shader for TearDown. A failed creation is recorded and returned as null, and
  // null is kept out of the list.
  KtShader *make() {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun");
    EXPECT_NE(s, nullptr);
    if (s) made.push_back(s);
    return s;
  }
  // The pointers returned by light and data belong to the shader. Writing through them goes past
  // the checks of a set, which some tests do on purpose to plant a refused value.
  static KtGenericLight *light(KtShader *s) { return static_cast<KtGenericLight *>(KiShaderGetData(s)); }
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(light(s)->shader_data); }
  // The assertion needs status 0, so this can only be used for values the argument accepts. It
  // leaves this helper when it fails, not the test that called it.
  static void set(KtShader *s, const char *name, const _data &v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static void set(KtShader *s, const char *name, KtFloat v) { set(s, name, ki::data_float(v)); }
  static void reset(KtShader *s) { ASSERT_EQ(KiShaderReset(s), 0u); }
  // Reads a uniform by its position in the shader's list. The record starts as none, so a failed
  // read does not hand back an indeterminate value.
  static _data uniform(KtShader *s, KtNat32 i) {
    _data u = ki::data_none();
    EXPECT_EQ(KsShaderGetUniformDataById(s, i, &u), 0u);
    return u;
  }
  // Reads the argument as it stands now. After a reset this can differ from what the test set,
  // because some modes write their results back into the arguments.
  static _data arg(KtShader *s, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v;
  }
  // Whether the light gives a sample at a point with this normal (none: no normal).
  static bool lit(KtShader *s, const KtVector *normal, KtLightSample *sample = nullptr) {
    // The point is fixed, so whether a sample comes back depends on the normal and on the shader's
    // state alone.
    return cstest::light_sample(s, KtPoint{1, 2, 3}, normal, sample);
  }
  static KtColour power(KtShader *s) { return cstest::light_power(s, 1); }
  // One diagnostic of the shading module with the refusing status as its severity.
  void expect_refusal_reported(KtNat32 number) {
    // Exactly one diagnostic is required, so a refusal reported twice fails as well. The size is
    // asserted first because the checks below index the first entry.
    const auto found = lib.capture->numbered(number);
    ASSERT_EQ(found.size(), 1u) << number;
    EXPECT_EQ(found[0].module, 5u);
    EXPECT_EQ(found[0].status, KI_STATUS_BAD_ARG);
  }
};

TEST_F(Sun, ThePrototype) {
  ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
  // Checked before a shader is made, so these diagnostics would have to come from starting the
  // library and not from an instance.
  for (KtNat32 n : {226u, 228u, 453u, 1251u}) EXPECT_FALSE(lib.capture->has(n)) << "diagnostic " << n;
  KtShader *s = make();
  ASSERT_NE(s, nullptr);
  KtShaderProto *p = KiShaderGetShaderPrototype(s);
  EXPECT_EQ(cstest::capabilities_of(p), (std::vector<KtNat32>{7, 200}));
  // The load ORs the real-time program's bits into word 7.
  EXPECT_EQ(cstest::flags_of(s), (std::vector<KtNat32>{0, 0, 4, 35, 0, 0, 0, 0x4D0003, 0}));
  KtCollection *params = cstest::collection(p, "KSD:parameters"), *histories = cstest::collection(p, "KSD:histories");
  ASSERT_NE(params, nullptr);
  ASSERT_NE(histories, nullptr);
  EXPECT_EQ(cstest::count(params), 29u);
  // Each pair holds the identifier of a parameter and that of its older form. The order matters:
  // entry i is compared with history i.
  const std::pair<KtNat32, KtNat32> pairs[] = {{10017, 71}, {10002, 76}, {56, 72}, {10024, 73},
                                               {10027, 77}, {66, 74},    {70, 75}};
  ASSERT_EQ(cstest::count(histories), 7u);
  for (KtNat32 i = 0; i < 7; ++i) {
    // A history is itself a collection, with the current parameter at 0 and the older one at 1.
    // Both are borrowed from the prototype.
    auto *h = static_cast<KtCollection *>(cstest::element(histories, i));
    auto *current = static_cast<KtParamDef *>(cstest::element(h, 0));
    auto *older = static_cast<KtParamDef *>(cstest::element(h, 1));
    ASSERT_NE(current, nullptr);
    ASSERT_NE(older, nullptr);
    EXPECT_EQ(cstest::enquire(current, KI_PARAM_QUERY_UID), pairs[i].first) << i;
    EXPECT_EQ(cstest::enquire(older, KI_PARAM_QUERY_UID), pairs[i].second) << i;
    EXPECT_EQ(cstest::enquire(older, KI_PARAM_QUERY_VERSION), KI_VERSION_RAVD56) << i;
  }
  std::vector<KtNat32> set;
  // Probes a list of entry numbers and keeps those that answer with status 0 and a function that
  // is not null. Only 4, 5 and 6 may remain, so an entry added to the light by accident shows up
  // here.
  for (KtNat32 e : {1u, 2u, 3u, 4u, 5u, 6u, 11u, 13u, 14u, 15u, 18u, 19u, 20u, 21u, 22u, 23u}) {
    _data d = ki::data_none();
    if (KiShaderGetEntry(s, e, &d) == 0 && d.value.func) set.push_back(e);
  }
  EXPECT_EQ(set, (std::vector<KtNat32>{4, 5, 6}));
  const char *glsl = nullptr;
  KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl);
  // The text is compared by content, so the shader may hold its own copy of the string.
  EXPECT_STREQ(glsl, cs::kSunGlsl);
  const char *cg = nullptr;
  KsShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &cg);
  ASSERT_NE(cg, nullptr);
  // For Cg it is enough that the program looks up the shadow map; the rest of the text may change
  // without touching this test.
  EXPECT_NE(std::string(cg).find("tex2D(ShadowMap"), std::string::npos);
  // The argument defaults, read back by name.
  EXPECT_EQ(arg(s, "altitude").value.flt, 90.0f);
  EXPECT_EQ(arg(s, "latitude").value.flt, 51.5f);
  EXPECT_EQ(arg(s, "shadow resolution").value.int32, 256);
  EXPECT_EQ(arg(s, "shadow transparency").value.bits, 8u);
  expect_vector(arg(s, "north").value.vector, KtVector{0, 1, 0}, "north");
  expect_vector(arg(s, "up").value.vector, KtVector{0, 0, 1}, "up");
}

TEST(SunDescriptor, AnAllocationFailureRegistersNothing) {
  cstest::Library lib(false);
  // The arguments dictionary is registered before the failure runs begin, so its own allocations
  // are not among those made to fail.
  ASSERT_EQ(kss_shader_arguments_dictionary(), 0u);
  cstest::expect_allocation_failures_register_nothing(lib, kss_sun_light, KI_SHADER_CLASS_LIGHT, "sun");
}

TEST_F(Sun, TheDefaultsStandTheSunOverhead) {
  KtShader *s = make();
  reset(s);
  // The travel vector points away from the sun. At an altitude of 90 the sun is along up, (0, 0,
  // 1), so the light travels along (0, 0, -1), while a sample's direction points the other way.
  expect_vector(uniform(s, 0).value.vector, KtVector{0, 0, -1}, "travel");
  // The eye lies 1000 units from the origin towards the sun. The tolerance is wider here because a
  // float near 1000 has a coarser step than one near 1.
  const KtPoint eye = uniform(s, 2).value.point;
  expect_vector(KtVector{eye.x, eye.y, eye.z}, KtVector{0, 0, 1000}, "eye", 1e-3f);
  expect_vector(uniform(s, 3).value.vector, KtVector{1, 0, 0}, "map up");
  expect_vector(uniform(s, 4).value.vector, KtVector{0, 1, 0}, "north");
  const KtPoint out = uniform(s, 8).value.point;
  expect_vector(KtVector{out.x, out.y, out.z}, KtVector{0, 0, -1}, "Direction");
  // With shadows off there is no map to hand over and the switch in uniform 10 is 0. Turning
  // shadows on below changes that switch to 1.
  EXPECT_EQ(uniform(s, 9).value.ptr, nullptr);
  EXPECT_EQ(uniform(s, 10).value.flt, 0.0f);
  const KtColour c = power(s);
  EXPECT_EQ(c.r, 1.0f);
  EXPECT_EQ(c.b, 1.0f);
  KtLightSample sample{};
  const KtVector up{0, 0, 1};
  ASSERT_TRUE(lit(s, &up, &sample));
  expect_vector(sample.direction, KtVector{0, 0, 1}, "towards the sun");
  // A sun has no position to measure from, so the distance is a fixed huge value and its inverse
  // is exactly 0, not 1e-20.
  EXPECT_EQ(sample.distance, 1e20f);
  EXPECT_EQ(sample.inverse_distance, 0.0f);
  EXPECT_NEAR(sample.cosine, 1.0f, 1e-6f);
  EXPECT_EQ(sample.colour.g, 1.0f);
  // The cosine of this normal with the direction to the sun is -1, so the sample is withheld.
  const KtVector down{0, 0, -1};
  EXPECT_FALSE(lit(s, &down)) << "a receiver facing away gets no sample";
  EXPECT_TRUE(lit(s, nullptr)) << "a point without a normal always gets one";
  set(s, "shadows", ki::data_bool(1));
  // A set only stores the argument; the uniforms and the light record are checked after the reset
  // that follows it.
  reset(s);
  EXPECT_EQ(uniform(s, 10).value.flt, 1.0f);
  EXPECT_EQ(light(s)->shadows, 1);
}

TEST_F(Sun, DirectionFromAltitudeAzimuthAndTheFrame) {
  struct Case {
    const char *what;
    KtFloat altitude, azimuth;
    KtVector north, up, toward;
  } cases[] = {
      {"due east on the horizon", 0, 90, {0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {"due north", 0, 0, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}},
      {"south-west at 30 degrees", 30, 225, {0, 1, 0}, {0, 0, 1},
       {-0.6123724f, -0.6123724f, 0.5f}},
      {"a north that leans is made perpendicular", 90, 0, {0, 1, 0.5f}, {0, 0, 1}, {0, -0.4472136f, 0.8944272f}},
      {"north = up gets an up of its own", 90, 0, {0, 0, 1}, {0, 0, 1}, {-1, 0, 0}},
      {"a north of zero length is north", 0, 0, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}},
      {"a y-up scene", 0, 90, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh shader, so no angle or vector is left over from the one before.
    KtShader *s = make();
    set(s, "altitude", c.altitude);
    set(s, "azimuth", c.azimuth);
    data(s)->args[3].value.vector = c.north;  // some of these are outside the hint a set checks
    data(s)->args[4].value.vector = c.up;
    reset(s);
    KtLightSample sample{};
    // Without a normal there is no facing test, so suns on the horizon give a sample too.
    ASSERT_TRUE(lit(s, nullptr, &sample));
    expect_vector(sample.direction, c.toward, "towards the sun", 1e-5f);
    const KtVector t = uniform(s, 0).value.vector;
    expect_vector(t, KtVector{-c.toward.x, -c.toward.y, -c.toward.z}, "travel", 1e-5f);
  }
}

TEST_F(Sun, PositionFromPlaceAndTime) {
  // Without a time: midnight at the start of 2000 in London, far below the horizon.
  KtShader *s = make();
  set(s, "mode", bits(1));
  // With bit 1 of the mode set, the reset works out the position and writes it into the altitude
  // and azimuth arguments, which is why the results are read back as arguments.
  reset(s);
  EXPECT_NEAR(arg(s, "altitude").value.flt, -61.6f, 0.1f);
  EXPECT_NEAR(arg(s, "azimuth").value.flt, 358.5f, 0.2f);
  const KtVector up{0, 0, 1};
  EXPECT_FALSE(lit(s, &up)) << "no light on upward faces at night";

  // With a time, which the shader copies for itself.
  KtTimeDate *t = KiTimeDateCreate();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(KiTimeDateSetDate(t, 2000, 6, 21), 0u);
  ASSERT_EQ(KiTimeDateSetTime(t, 12, 0, 0, 0), 0u);
  KtShader *noon = make();
  set(noon, "mode", bits(1));
  set(noon, "time", ki::data_ptr(t));
  reset(noon);
  // This is the same noon that the position tests check at latitude 51.5, so the light must reach
  // the same angles as a direct call of KiSunPosition.
  EXPECT_NEAR(arg(noon, "altitude").value.flt, 61.94f, 0.01f);
  EXPECT_NEAR(arg(noon, "azimuth").value.flt, 179.11f, 0.01f);
  // The uniform must point to a record of the shader's own with the same contents, not to the one
  // the test passed in.
  auto *copy = static_cast<KtTimeDate *>(uniform(noon, 5).value.ptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, t);
  EXPECT_EQ(copy->month, 6);
  EXPECT_EQ(copy->hours, 12);
  EXPECT_TRUE(lit(noon, &up));
  KiTimeDateDestroy(t);
  reset(noon);  // the copy is renewed at every reset
  EXPECT_NEAR(arg(noon, "altitude").value.flt, 61.94f, 0.01f);
}

TEST_F(Sun, AnInvalidPlaceIsReportedAndTheSunStandsOverhead) {
  KtShader *s = make();
  set(s, "mode", bits(1));
  data(s)->args[8].value.flt = 95.0f;  // outside the range a set accepts
  set(s, "azimuth", 120.0f);
  reset(s);
  expect_refusal_reported(1447);
  // Both angles are replaced, not just the one that cannot be computed: the azimuth of 120 set
  // above ends as 0, and altitude 90 puts the sun straight up.
  EXPECT_EQ(arg(s, "altitude").value.flt, 90.0f);
  EXPECT_EQ(arg(s, "azimuth").value.flt, 0.0f);
  expect_vector(uniform(s, 0).value.vector, KtVector{0, 0, -1}, "overhead");
}

TEST_F(Sun, IntensityAndColourFromTheSunModel) {
  KtShader *s = make();
  set(s, "mode", bits(2));
  set(s, "altitude", 60.0f);
  set(s, "colour temperature", 5000.0f);
  reset(s);
  KtFloat lux = 0;
  KtColour colour{};
  // The same call the light has to make: altitude 60, no time, no sky type and unit 5, which is
  // lux. Equal input lets the intensity and colour be compared exactly.
  ASSERT_EQ(KiSunIntensity(60, nullptr, nullptr, 5, &lux, &colour), 0u);
  EXPECT_EQ(arg(s, "intensity").value.flt, lux);
  EXPECT_EQ(arg(s, "colour").value.colour.r, colour.r);
  // The model supplies the colour itself, so the temperature of 5000 set above is cleared to 0,
  // and the units change to the 5 that the intensity is now given in.
  EXPECT_EQ(arg(s, "colour temperature").value.flt, 0.0f);
  EXPECT_EQ(arg(s, "intensity units").value.enumeration, 5u);
  KtColour want{};
  ASSERT_EQ(KiPhotoConvertToRadio(lux, &colour, &want), 0u);
  const KtColour got = power(s);
  // The tolerance is one millionth of the expected value, since the size of the converted power
  // depends on the intensity.
  EXPECT_NEAR(got.r, want.r, want.r * 1e-6f);
  EXPECT_NEAR(got.b, want.b, want.b * 1e-6f);

  // Below the horizon the model gives nothing.
  KtShader *night = make();
  set(night, "mode", bits(2));
  set(night, "altitude", -5.0f);
  reset(night);
  EXPECT_EQ(arg(night, "intensity").value.flt, 0.0f);
  const KtColour dark = power(night);
  EXPECT_EQ(dark.r + dark.g + dark.b, 0.0f);

  // The owner's sky type is copied value by value: full cloud gives no light.
  KtSkyType *sky = KiSkyTypeCreate();
  ASSERT_NE(sky, nullptr);
  const _data full = ki::data_float(1.0f);
  ASSERT_EQ(KiSkyTypeSetArg(sky, KI_SKY_TYPE_CLOUDINESS, &full), 0u);
  // Mode 3 sets both bits, so the position comes from place and time and the intensity from the
  // model in one reset.
  KtShader *cloudy = make();
  set(cloudy, "mode", bits(3));
  set(cloudy, "sky type", ki::data_ptr(sky));
  reset(cloudy);
  auto *own = static_cast<KtSkyType *>(uniform(cloudy, 6).value.ptr);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, sky);
  EXPECT_EQ(own->cloudiness, 1.0f);
  EXPECT_EQ(arg(cloudy, "intensity").value.flt, 0.0f);
  KiSkyTypeDestroy(sky);
}

// The owner's records are copied only as far as they hold values the records accept:
// a time whose date is refused keeps midnight of the default date, and a sky type is
// copied field by field in its order until the first refused value.
TEST_F(Sun, TheOwnersRecordsAreCopiedAsFarAsTheyAreAccepted) {
  KtTimeDate *t = KiTimeDateCreate();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(KiTimeDateSetTime(t, 12, 30, 0, 2), 0u);
  t->year = 2001;
  t->month = 2;
  t->day = 30;  // no such day: written past the record's own checks
  KtSkyType *sky = KiSkyTypeCreate();
  ASSERT_NE(sky, nullptr);
  sky->cloudiness = 0.25f;
  sky->aod = -1.0f;  // refused: the copying ends here
  sky->alpha = 2.0f;
  sky->pressure = 900.0f;
  KtShader *s = make();
  set(s, "mode", bits(1));
  set(s, "time", ki::data_ptr(t));
  set(s, "sky type", ki::data_ptr(sky));
  reset(s);
  const auto *when = static_cast<const KtTimeDate *>(uniform(s, 5).value.ptr);
  ASSERT_NE(when, nullptr);
  // The 30th of February is refused, and the clock is then not taken either: 12:30 in zone 2 does
  // not survive, and every field has its default.
  EXPECT_EQ((std::vector<KtInt32>{when->year, when->month, when->day, when->hours, when->minutes, when->zone}),
            (std::vector<KtInt32>{2000, 1, 1, 0, 0, 0}));
  EXPECT_NEAR(arg(s, "altitude").value.flt, -61.6f, 0.1f) << "placed as at the default time";
  const auto *own = static_cast<const KtSkyType *>(uniform(s, 6).value.ptr);
  ASSERT_NE(own, nullptr);
  // The order of copying is cloudiness, aod, alpha, pressure. 0.25 goes over, -1 is refused, and
  // so alpha and pressure keep 1.14 and 1013 although 2 and 900 are acceptable by themselves.
  EXPECT_EQ((std::vector<KtFloat>{own->cloudiness, own->aod, own->alpha, own->pressure}),
            (std::vector<KtFloat>{0.25f, 0.2f, 1.14f, 1013.0f}));
  KiSkyTypeDestroy(sky);
  KiTimeDateDestroy(t);
}

// A sun the model cannot place in the sky is reported and shines white at intensity 1;
// the temperature and units stay as they were.
TEST_F(Sun, AnAltitudeTheModelRefusesIsReportedAndGivesWhiteLight) {
  KtShader *s = make();
  set(s, "mode", bits(2));
  // The record is put together by hand: the type tag has to say colour before a set will take the
  // three components.
  _data tint = ki::data_none();
  tint.type = KI_TYPE_COLOUR;
  tint.value.colour = KtColour{0.5f, 0.25f, 0.125f};
  set(s, "colour", tint);
  set(s, "intensity", 3.0f);
  set(s, "colour temperature", 200.0f);
  data(s)->args[1].value.flt = 95.0f;  // outside the range a set accepts
  reset(s);
  expect_refusal_reported(1448);
  // The fallback overwrites what the test set: the intensity goes from 3 to 1 and the tint becomes
  // white.
  EXPECT_EQ(arg(s, "intensity").value.flt, 1.0f);
  const KtColour c = arg(s, "colour").value.colour;
  EXPECT_EQ((std::vector<KtFloat>{c.r, c.g, c.b}), (std::vector<KtFloat>{1, 1, 1}));
  EXPECT_EQ(arg(s, "colour temperature").value.flt, 200.0f);
  EXPECT_EQ(arg(s, "intensity units").value.enumeration, 0u);
}

TEST_F(Sun, UnitsAndShadowSettings) {
  KtShader *s = make();
  set(s, "intensity", 2.0f);
  _data units = ki::data_nat32(8);
  units.type = KI_TYPE_ENUM;
  set(s, "intensity units", units);
  set(s, "shadow resolution", ki::data_int32(0));
  set(s, "scattering", ki::data_bool(1));
  reset(s);
  KtColour want{};
  const KtColour white{1, 1, 1};
  // Unit 8 is the lux value divided by 10.76391, so an intensity of 2 is 21.52782 lux, and that is
  // what must reach the conversion.
  ASSERT_EQ(KiPhotoConvertToRadio(2.0 * 10.76391, &white, &want), 0u);
  EXPECT_NEAR(power(s).r, want.r, want.r * 1e-6f);
  EXPECT_EQ(arg(s, "shadow type").value.enumeration, 2u) << "resolution 0 asks for ray-traced shadows";
  EXPECT_EQ(light(s)->shadow_kind, 2);
  // Only the scattering argument was turned on for this; it is carried as a flag in the light
  // record.
  EXPECT_NE(light(s)->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS, 0u);
  // The method comes back as a general function pointer and must be cast to its real signature
  // before it is called.
  auto create = reinterpret_cast<Method>(KiLightGetMethod(light(s), KI_LIGHT_METHOD_CREATE_SHADOW_MAP));
  ASSERT_NE(create, nullptr);
  // With resolution 0 the method still succeeds, because having no map to make is not an error.
  EXPECT_EQ(create(light(s)), 0u);
  EXPECT_EQ(light(s)->shadow_map, nullptr) << "no map without a resolution";
  // A unit the light does not take is reported and taken as plain.
  data(s)->args[19].value.enumeration = 3;  // outside the values a set accepts
  // The unit was written straight into the arguments after an earlier reset, so the data is marked
  // invalid by hand for the next reset to work from it.
  KsShaderDataMarkInvalid(data(s));
  reset(s);
  EXPECT_TRUE(lib.capture->has(943));
  EXPECT_EQ(arg(s, "intensity units").value.enumeration, 0u);
  // A plain unit means no conversion: the intensity of 2 comes out as the power unchanged.
  EXPECT_EQ(power(s).r, 2.0f);
}

TEST_F(Sun, AShaderLeftHalfMadeIsUnloadedWithoutItsLightRecord) {
  // A replacement that runs out of memory leaves an instance without its light
  // record; destroying it unloads the sun with nothing to free.
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sun");
    if (!s) return;
    // The status is ignored because the replacement is meant to fail in some of the runs.
    KiShaderReplace(s, "sun");
    EXPECT_EQ(KiShaderDestroy(s), 0u);
  });
  EXPECT_GE(runs, 1u);
}

}  // namespace

namespace {

// The real-time program compiles as a fragment shader once the program generator's
// variables are declared around it.
TEST(SunProgram, TheGlslTextCompiles) {
  // The validator is an external tool, so a machine without it skips the test instead of failing
  // it.
  if (std::system("command -v glslangValidator > /dev/null 2>&1") != 0) GTEST_SKIP() << "no glslangValidator";
  // The light's text is a run of statements, not a whole program. It is placed inside main, after
  // the two sums it adds to, and the last line uses both so that they count towards the result.
  const std::string source = std::string(
                                 "#version 110\n"
                                 "uniform vec3 Colour;\n"
                                 "uniform vec3 Direction;\n"
                                 "uniform sampler2D ShadowMap;\n"
                                 "uniform float ShadowsEnabled;\n"
                                 "uniform float ShadowsOn;\n"
                                 "uniform float SpecExp;\n"
                                 "varying vec4 ShadowTexCoords;\n"
                                 "varying vec3 N;\n"
                                 "varying vec3 UnitI;\n"
                                 "void main() {\n"
                                 "vec3 Diffuse = vec3(0.0);\n"
                                 "vec3 Specular = vec3(0.0);\n") +
                             cs::kSunGlsl + "gl_FragColor = vec4(Diffuse + Specular, 1.0);\n}\n";
  // mkdtemp writes the final name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/ki_sun_glsl_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/sun.frag";
  FILE *f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(source.c_str(), f);
  std::fclose(f);
  // The exit status only says whether it compiled. The messages go to a log beside the source so
  // that a failure can print them.
  const std::string command = "glslangValidator " + path + " > " + path + ".log 2>&1";
  const int status = std::system(command.c_str());
  std::string log;
  if (FILE *l = std::fopen((path + ".log").c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, l)) log += line;
    std::fclose(l);
  }
  // The log has been read by now. Both files must go before the directory, because rmdir removes
  // only an empty one.
  std::remove((path + ".log").c_str());
  std::remove(path.c_str());
  rmdir(dir);
  EXPECT_EQ(status, 0) << log << source;
}

}  // namespace
