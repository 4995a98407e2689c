// The area sky light's emission: the size of the sky table, the table itself and its
// lookup by direction, the table shared by the type data of one sky and freed with the
// last of them, and an area whose samples emit the sky's radiance.

#include <cmath>
#include <limits>

#include "area_test_support.h"
#include "area/po_area_sky.h"
#include "po_internal.h"

namespace {

using namespace areatest;

constexpr double kPi = 3.14159265358979323846;

struct AreaSky : testing::Test, System {
  KtSkyRenderData *rd = KiLightSkyRenderDataCreate();
  // A sky light whose render data is the test's own.
  KtShader *sky_shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "sky");
  KtGenericLight *sky = sky_shader ? static_cast<KtGenericLight *>(KiShaderGetData(sky_shader)) : nullptr;
  AreaSky() : System(true) {
    rd->up = {0, 0, 1};
    rd->north = {0, 1, 0};
    rd->east = {1, 0, 0};
    rd->zenith_luminance = 1000;
    rd->distribution = uniform;
    sky->render_data = rd;
  }
  ~AreaSky() override {
    sky->render_data = nullptr;
    KiShaderDestroy(sky_shader);
    KiLightSkyRenderDataDestroy(rd);
  }
  static KtDouble uniform(KtDouble, KtDouble, KtDouble) { return 1; }
  // Brightest towards the sun, nothing opposite it.
  static KtDouble towards_sun(KtDouble, KtDouble, KtDouble gamma) { return kPi - gamma; }
  static KtColour radio(double luminance) {
    KtColour c{0, 0, 0};
    KiPhotoConvertToRadio(luminance, nullptr, &c);
    return c;
  }
  static KtLightSample sample(KtVector d) {
    KtLightSample s{};
    s.direction = d;
    return s;
  }
};

TEST_F(AreaSky, TheTableSideComesFromTheMinimumLevelOfDetail) {
  const struct {
    KtFloat lod;
    KtNat32 side;
  } cases[] = {{0, 5}, {1, 100}, {0.5f, 70}, {-3, 5}, {std::numeric_limits<KtFloat>::quiet_NaN(), 5}};
  for (const auto &c : cases) EXPECT_EQ(po::area_sky_grid(c.lod), c.side) << c.lod;
  // At min lod 0 the table holds planes every 72 degrees and cones every 22.5 (the
  // pre-processing may resample to finer equal steps; the tabulated angles remain).
  rd->min_lod = 0;
  KtEmissionSet *set = po::area_sky_tabulate(rd);
  ASSERT_NE(set, nullptr);
  KtNat32 planes = 0, cones = 0, flags = 0;
  KtFloat *plane_angles = nullptr, *cone_angles = nullptr;
  ASSERT_EQ(KiEmissionSetEnquire(set, &planes, &plane_angles, &cones, &cone_angles, nullptr, &flags), 0u);
  EXPECT_EQ(flags & 4u, 4u) << "type C";
  auto holds = [](const KtFloat *angles, KtNat32 n, float a) {
    for (KtNat32 i = 0; i < n; ++i)
      if (std::fabs(angles[i] - a) < 1e-4f) return true;
    return false;
  };
  EXPECT_EQ(plane_angles[0], 0.0f);
  EXPECT_EQ(cone_angles[0], 0.0f);
  for (KtNat32 i = 0; i < 5; ++i) {
    EXPECT_TRUE(holds(plane_angles, planes, 72.0f * i)) << i;
    EXPECT_TRUE(holds(cone_angles, cones, 22.5f * i)) << i;
  }
  EXPECT_FALSE(holds(plane_angles, planes, 36.0f)) << "no plane between the tabulated ones";
  KiEmissionSetDestroy(set);
}

// A table whose values would need more than one allocation can hold is not made: the
// byte count must not wrap to a small buffer that the values then overrun.
TEST_F(AreaSky, ATableTooLargeForOneAllocationIsNotMade) {
  rd->min_lod = 107653.0f;  // 32769 x 32769 values: 4 bytes each is 2^32 + 262148
  ASSERT_EQ(po::area_sky_grid(rd->min_lod), 32769u);
  EXPECT_EQ(po::area_sky_tabulate(rd), nullptr);
}

TEST_F(AreaSky, TheTableHoldsTheSkyByAzimuthAndZenithAngle) {
  // Sun at 45 degrees in the south.
  rd->sun_altitude = kPi / 4;
  rd->sun_azimuth = kPi;
  rd->distribution = towards_sun;
  rd->min_lod = 1;
  KtAreaSkyTypeData *t = KiLightAreaSkyTypeDataCreate(nullptr, sky_shader);
  ASSERT_TRUE(t && rd->emission_set);
  const auto *td = reinterpret_cast<const KtAreaTypeData *>(t);
  const float h = static_cast<float>(std::sqrt(0.5));
  const struct {
    KtVector d;
    double luminance;  // the distribution times the zenith luminance
  } cases[] = {
      {{0, -h, h}, kPi * 1000},        // at the sun: east 0, north below 0 is azimuth pi
      {{0, h, h}, kPi / 2 * 1000},     // north, a right angle from the sun
      {{0, 0, 1}, kPi * 3 / 4 * 1000}, // straight up: azimuth and zenith angle 0
      {{h, 0, h}, kPi * 2 / 3 * 1000}, // east, 60 degrees from the sun
  };
  for (const auto &c : cases) {
    KtLightSample s = sample(c.d);
    KtColour out{};
    ASSERT_EQ(po::ks_po_sky_radiance(td, &s, &out), 1u);
    EXPECT_NEAR(out.g, radio(c.luminance).g, 0.01 * radio(c.luminance).g) << c.d.x << " " << c.d.y << " " << c.d.z;
  }
  // Opposite the sun the sky sends nothing.
  KtLightSample s = sample({0, h, -h});
  KtColour out{1, 1, 1};
  EXPECT_EQ(po::ks_po_sky_radiance(td, &s, &out), 0u);
  EXPECT_EQ(out.g, 0.0f);
  KiLightAreaSkyTypeDataDestroy(t);
}

TEST_F(AreaSky, WithoutASkyOrATableTheSampleGetsBlack) {
  KtLightSample up = sample({0, 0, 1});
  KtColour out{1, 1, 1};
  EXPECT_EQ(po::ks_po_sky_radiance(nullptr, &up, &out), 0u);
  KtAreaSkyTypeData *plain = KiLightAreaSkyTypeDataCreate(nullptr, nullptr);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->kind, KI_AREA_TYPE_PLAIN);
  EXPECT_EQ(po::ks_po_sky_radiance(reinterpret_cast<KtAreaTypeData *>(plain), &up, &out), 0u);
  KiLightAreaSkyTypeDataDestroy(plain);
  // A sky whose table could not be made (no model): every lookup is empty.
  rd->distribution = nullptr;
  KtAreaSkyTypeData *t = KiLightAreaSkyTypeDataCreate(nullptr, sky_shader);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, KI_AREA_TYPE_SKY);
  EXPECT_EQ(rd->emission_set, nullptr);
  out = {1, 1, 1};
  EXPECT_EQ(po::ks_po_sky_radiance(reinterpret_cast<KtAreaTypeData *>(t), &up, &out), 0u);
  EXPECT_EQ(out.r + out.g + out.b, 0.0f);
  // A later light of the render that does get a table shares it with the first.
  rd->distribution = uniform;
  KtAreaSkyTypeData *later = KiLightAreaSkyTypeDataCreate(nullptr, sky_shader);
  ASSERT_TRUE(later && rd->emission_set);
  KiLightAreaSkyTypeDataDestroy(t);
  EXPECT_NE(rd->emission_set, nullptr) << "the later light still shades with it";
  KiLightAreaSkyTypeDataDestroy(later);
  EXPECT_EQ(rd->emission_set, nullptr);
  // A NaN direction is looked up as straight up, not as garbage.
  t = KiLightAreaSkyTypeDataCreate(nullptr, sky_shader);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  KtLightSample bad = sample({nan, nan, nan});
  EXPECT_EQ(po::ks_po_sky_radiance(reinterpret_cast<KtAreaTypeData *>(t), &bad, &out), 1u);
  EXPECT_NEAR(out.g, radio(1000).g, 0.01 * radio(1000).g);
  KiLightAreaSkyTypeDataDestroy(t);
}

// Several area sky lights of one render share the sky table; it goes with the last.
TEST_F(AreaSky, TheSharedTableIsFreedWithTheLastTypeData) {
  KtAreaSkyTypeData *first = KiLightAreaSkyTypeDataCreate(nullptr, sky_shader);
  ASSERT_TRUE(first && rd->emission_set);
  void *table = rd->emission_set;
  KtAreaSkyTypeData *second = KiLightAreaSkyTypeDataCreate(nullptr, sky_shader);
  ASSERT_TRUE(second);
  EXPECT_EQ(rd->emission_set, table) << "shared, not made again";
  KiLightAreaSkyTypeDataDestroy(first);
  ASSERT_EQ(rd->emission_set, table) << "the second light still shades with it";
  KtLightSample up = sample({0, 0, 1});
  KtColour out{};
  EXPECT_EQ(po::ks_po_sky_radiance(reinterpret_cast<KtAreaTypeData *>(second), &up, &out), 1u);
  KiLightAreaSkyTypeDataDestroy(second);
  EXPECT_EQ(rd->emission_set, nullptr);
  // The next render tabulates again.
  KtAreaSkyTypeData *next = KiLightAreaSkyTypeDataCreate(nullptr, sky_shader);
  EXPECT_NE(rd->emission_set, nullptr);
  KiLightAreaSkyTypeDataDestroy(next);
}

// A sky render data destroyed while it still holds a table frees it (the leak check
// of the sanitizer build sees it otherwise).
TEST_F(AreaSky, DestroyingTheSkyRenderDataFreesItsTable) {
  KtSkyRenderData *other = KiLightSkyRenderDataCreate();
  other->up = {0, 0, 1};
  other->north = {0, 1, 0};
  other->east = {1, 0, 0};
  other->zenith_luminance = 1;
  other->distribution = uniform;
  other->emission_set = po::area_sky_tabulate(other);
  ASSERT_NE(other->emission_set, nullptr);
  EXPECT_EQ(KiLightSkyRenderDataDestroy(other), 0u);
}

TEST_F(AreaSky, PowerAndPrimitiveWithAndWithoutRenderData) {
  KtColour out{1, 1, 1};
  EXPECT_EQ(KiLightAreaSkyEvaluatePower(nullptr, &out), 0u);
  EXPECT_EQ(out.r + out.g + out.b, 0.0f);
  rd->power = {1, 2, 3};
  EXPECT_EQ(KiLightAreaSkyEvaluatePower(sky, &out), 0u);
  EXPECT_NEAR(out.g, radio(6).g, 1e-4);
  EXPECT_EQ(KiLightAreaSkyGetPrimitive(nullptr), nullptr);
  Emitter e(KI_PRIM_TYPE_POLYGON);
  ceiling_quad(e, 0, 0, 1, 1, 1);
  Light l;
  ASSERT_EQ(l.prepare(e.p), 0u);
  _data prim = ki::data_none();
  KiLightAreaRenderDataGetArg(l.rd, KI_AREA_ARG_PRIMITIVE, &prim);
  EXPECT_EQ(KiLightAreaSkyGetPrimitive(l.light), prim.value.ptr);
  KtLightContext *ctx = nullptr;
  EXPECT_EQ(KiLightAreaSkySamplesInitialise(&l.light->context, &ctx, nullptr), 0x40000012u);
}

// An area emitting a uniform sky of radiance R lights a receiver as a plain area of
// exitance pi R does.
TEST_F(AreaSky, AnAreaOfSkyEmitsTheSkysRadiance) {
  const KtPoint below{0.5f, 0.5f, 0};
  const KtVector up{0, 0, 1};
  Emitter e(KI_PRIM_TYPE_POLYGON);
  ceiling_quad(e, 0, 0, 1, 1, 1);
  Light l;
  ASSERT_EQ(l.prepare(e.p), 0u);
  const double plain = l.irradiance(below, up);
  ASSERT_GT(plain, 0);
  KtColour exitance{};
  ASSERT_EQ(KiLightAreaEvaluatePower(l.light, &exitance), 0u);
  // The plain type data the light set is replaced, as the area sky light does.
  _data old = ki::data_none();
  KiLightAreaRenderDataGetArg(l.rd, KI_AREA_ARG_TYPE_DATA, &old);
  KiLightAreaTypeDataDestroy(static_cast<KtAreaTypeData *>(old.value.ptr));
  KtAreaSkyTypeData *t = KiLightAreaSkyTypeDataCreate(nullptr, sky_shader);
  ASSERT_TRUE(t && rd->emission_set);
  const _data td = ki::data_ptr(t);
  ASSERT_EQ(KiLightAreaRenderDataSetArg(l.rd, KI_AREA_ARG_TYPE_DATA, &td), 0u);
  const double with_sky = l.irradiance(below, up);
  const double expected = plain * kPi * radio(1000).g / exitance.g;
  EXPECT_NEAR(with_sky, expected, 0.02 * expected);
  const _data none = ki::data_ptr(nullptr);
  KiLightAreaRenderDataSetArg(l.rd, KI_AREA_ARG_TYPE_DATA, &none);
  KiLightAreaSkyTypeDataDestroy(t);
}

}  // namespace
