// The sky light's render data: its settings and their ranges, the sky of one render
// (model, frame, zenith luminance, sun direction, levels) and the colour seen in a
// direction.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <memory>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_geom_expand.h"
#include "ki_light.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishslte.h"
#include "kishader.h"
#include "kishpro.h"
#include "kixform.h"
#include "po_internal.h"
#include "po_test_kernel.h"

namespace {

// Drives the sky record through its whole life and compares its fields with values worked out by
// hand: create, set arguments, prerender, ask for colours, destroy. Settings are corrected as they
// are stored, while the frame, radius, levels and zenith luminance appear at the prerender, so a
// test sets its arguments and the scene bounds first and reads those results afterwards. One
// fixture owns a bare record beside a plain light. Another hangs the record on the light of a real
// shader, because the radiance query by angles starts from a shader.
constexpr KtStatus kBad = 0x40000012u;
constexpr double kDegree = 0.017453292519943295;

// The kernel base is constructed before the record is created and torn down after the destructor
// has freed it. The setters funnel into one SetArg call and pass its status back, so a test can
// check the status or drop it.
struct Sky : potest::Kernel {
  Sky() { rd = KiLightSkyRenderDataCreate(); }
  ~Sky() { KiLightSkyRenderDataDestroy(rd); }
  KtStatus set(KtNat32 key, const _data &v) { return KiLightSkyRenderDataSetArg(rd, key, &v); }
  KtStatus set(KtNat32 key, KtFloat v) { return set(key, ki::data_float(v)); }
  // Has its own name because an integer handed to set() would convert to KtFloat and reach the
  // record as float bits, which the integer keys would misread.
  KtStatus set_word(KtNat32 key, KtInt32 v) { return set(key, ki::data_int32(v)); }
  KtStatus set_vector(KtNat32 key, KtVector v) {
    _data d = ki::data_none();
    d.type = KI_TYPE_VECTOR;
    d.value.vector = v;
    return set(key, d);
  }
  // What the sky shader sets before a render: CIE overcast, sun at 90 degrees.
  void defaults() {
    // Full white passes the 0 to 1 clamp unchanged and lets the appearance test expect equal
    // channels.
    _data white = ki::data_none();
    white.type = KI_TYPE_COLOUR;
    white.value.colour = KtColour{1, 1, 1};
    set(KI_SKY_ARG_COLOUR, white);
    set(KI_SKY_ARG_MIN_LOD, 0.2f);
    set(KI_SKY_ARG_MAX_LOD, 0.6f);
    set(KI_SKY_ARG_ERROR_BOUND, 0.5f);
    set(KI_SKY_ARG_SUN_ALTITUDE, 90.0f);
    set_word(KI_SKY_ARG_TYPE, 1);
    // North on +y and up on +z put east, which is north x up, on +x.
    set_vector(KI_SKY_ARG_NORTH, KtVector{0, 1, 0});
    set_vector(KI_SKY_ARG_UP, KtVector{0, 0, 1});
  }
  // The scene's bounds stand for the geometry of a render (set again each time: without
  // a scene list they are taken once).
  KtStatus prerender(const std::array<KtFloat, 6> &box = {-1, 1, -2, 2, 0, 4}) {
    // The bounds must be in place before the prerender, which derives the sky's radius from them.
    // Their order is min and max per axis: the default box measures 2 by 4 by 4.
    KiBoundsSet(box.data());
    return KiLightSkyRenderDataPrerender(rd, &light);
  }

  // Owned by the fixture. A test that destroys the record itself must set this back to null,
  // because the destructor destroys whatever is left here; destroying null is accepted.
  KtSkyRenderData *rd = nullptr;
  // Starts zeroed, so it has no render data until a test attaches the record.
  KtGenericLight light{};
};

// Gives a temporary an address that SetArg can take. There is one slot per thread, so the next
// call overwrites it: use the pointer within the call it is passed to, and not two of them in one
// call.
const _data *ptr_of(const _data &d) {
  static thread_local _data held;
  held = d;
  return &held;
}

// Compares component by component with an absolute tolerance, which suits the unit vectors of the
// frame held in single precision.
void expect_vector(const KtVector &v, KtVector want, const char *what) {
  EXPECT_NEAR(v.x, want.x, 1e-6) << what;
  EXPECT_NEAR(v.y, want.y, 1e-6) << what;
  EXPECT_NEAR(v.z, want.z, 1e-6) << what;
}

TEST(SkyData, SettingsAreBroughtIntoRangeWithTheirDiagnostics) {
  Sky s;
  ASSERT_NE(s.rd, nullptr);
  EXPECT_EQ(s.start_status & KI_STATUS_FAIL, 0u);
  // Angles go in as degrees and are stored as radians. Out-of-range azimuths become 0 and are not
  // wrapped: -1 gives 0, not 359. An altitude of 95 is cut to 90 with a diagnostic, whereas -5 is
  // raised to 0 silently.
  struct Case {
    KtNat32 key;
    KtFloat value;
    KtNat32 diagnostic;  // 0: none
    double stored;
  } cases[] = {
      {KI_SKY_ARG_SUN_ALTITUDE, 95, 644, 90 * kDegree},  {KI_SKY_ARG_SUN_ALTITUDE, -5, 0, 0},
      {KI_SKY_ARG_SUN_ALTITUDE, 30, 0, double(30.0f) * kDegree},
      {KI_SKY_ARG_SUN_AZIMUTH, 360, 645, 0},            {KI_SKY_ARG_SUN_AZIMUTH, -1, 645, 0},
      {KI_SKY_ARG_SUN_AZIMUTH, 359.5f, 0, double(359.5f) * kDegree},
      {KI_SKY_ARG_MIN_LOD, -1, 647, 0},                  {KI_SKY_ARG_MIN_LOD, 0.4f, 0, 0.4f},
  };
  for (const Case &c : cases) {
    // Emptied per case, so that the counts below belong to this one call.
    s.capture->clear();
    EXPECT_EQ(s.set(c.key, c.value), 0u) << c.key << " " << c.value;
    // Keys other than the two sun angles fall through to min_lod, so a row with a new key needs
    // its own branch here.
    const double stored = c.key == KI_SKY_ARG_SUN_ALTITUDE  ? s.rd->sun_altitude
                          : c.key == KI_SKY_ARG_SUN_AZIMUTH ? s.rd->sun_azimuth
                                                            : s.rd->min_lod;
    EXPECT_DOUBLE_EQ(stored, c.stored) << c.key << " " << c.value;
    if (c.diagnostic) {
      const auto d = s.capture->numbered(c.diagnostic);
      ASSERT_EQ(d.size(), 1u) << c.key << " " << c.value;
      EXPECT_EQ(d[0].status, 0x10000000u);
      EXPECT_EQ(d[0].module, 76u);
      ASSERT_EQ(d[0].args.size(), 2u);
      // The first argument carries the value as the caller gave it, before correction: 95 for the
      // altitude that is stored as 90 degrees.
      EXPECT_EQ(d[0].args[0].value.dbl, double(c.value));
    } else {
      EXPECT_TRUE(s.capture->all().empty()) << c.key << " " << c.value;
    }
  }
  // Sky type 7 becomes 1 with diagnostic 646, its arguments unsigned.
  s.capture->clear();
  EXPECT_EQ(s.set_word(KI_SKY_ARG_TYPE, 7), 0u);
  EXPECT_EQ(s.rd->sky_type, 1);
  const auto d = s.capture->numbered(646);
  ASSERT_EQ(d.size(), 1u);
  // The setting goes in as a signed word, yet the diagnostic reports both the refused 7 and the
  // replacing 1 as unsigned.
  EXPECT_EQ(d[0].args[0].type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(d[0].args[0].value.nat32, 7u);
  EXPECT_EQ(d[0].args[1].value.nat32, 1u);
  EXPECT_EQ(s.set_word(KI_SKY_ARG_TYPE, 3), 0u);
  EXPECT_EQ(s.rd->sky_type, 3);

  // Not-a-number angles are stored as 0 (they would pass every range test).
  const KtFloat nan = std::numeric_limits<KtFloat>::quiet_NaN();
  // Both angles are made non-zero first, so that the zeros read below can come only from the NaN
  // calls.
  s.set(KI_SKY_ARG_SUN_ALTITUDE, 40.0f);
  s.set(KI_SKY_ARG_SUN_AZIMUTH, 40.0f);
  EXPECT_EQ(s.set(KI_SKY_ARG_SUN_ALTITUDE, nan), 0u);
  EXPECT_EQ(s.set(KI_SKY_ARG_SUN_AZIMUTH, nan), 0u);
  EXPECT_EQ(s.rd->sun_altitude, 0.0);
  EXPECT_EQ(s.rd->sun_azimuth, 0.0);

  // The other ranges.
  _data colour = ki::data_none();
  colour.type = KI_TYPE_COLOUR;
  // One channel below the range, one inside and one above: each is clamped to 0..1 separately,
  // giving 0, 0.25 and 1.
  colour.value.colour = KtColour{-0.5f, 0.25f, 3};
  EXPECT_EQ(s.set(KI_SKY_ARG_COLOUR, colour), 0u);
  EXPECT_EQ(s.rd->colour.r, 0.0f);
  EXPECT_EQ(s.rd->colour.g, 0.25f);
  EXPECT_EQ(s.rd->colour.b, 1.0f);
  s.set(KI_SKY_ARG_COLOUR_TEMPERATURE, 100.0f);
  EXPECT_EQ(s.rd->colour_temperature, 0.0f) << "kept only above 150";
  s.set(KI_SKY_ARG_COLOUR_TEMPERATURE, 6500.0f);
  EXPECT_EQ(s.rd->colour_temperature, 6500.0f);
  s.set(KI_SKY_ARG_INTENSITY, -3.0f);
  EXPECT_EQ(s.rd->intensity, 0.0f);
  s.set(KI_SKY_ARG_INTENSITY, nan);
  EXPECT_EQ(s.rd->intensity, 0.0f);
  s.set(KI_SKY_ARG_MAX_LOD, -2.0f);
  EXPECT_EQ(s.rd->max_lod, 0.0f);
  s.set(KI_SKY_ARG_ERROR_BOUND, 0.0f);
  // The error bound has a floor above zero: a request for 0 is stored as 0.001.
  EXPECT_EQ(s.rd->error_bound, 0.001f);
  s.set(KI_SKY_ARG_NOISE_FACTOR, 2.0f);
  EXPECT_EQ(s.rd->noise_factor, 1.0f);
  // The pointer refers to the record's own field, so a bytewise copy of a record would still point
  // into the first one. A factor as small as 0.00005 leaves it null, which makes the pointer the
  // sign that noise is in use.
  EXPECT_EQ(s.rd->noise_factor_ptr, &s.rd->noise_factor);
  s.set(KI_SKY_ARG_NOISE_FACTOR, 0.00005f);
  EXPECT_EQ(s.rd->noise_factor_ptr, nullptr);
  EXPECT_EQ(s.set(99, 1.0f), 0u) << "ignored";
}

// SetArg chooses the union member by the key and ignores the type tag. No conversion takes place,
// so a caller with the wrong type gets its bits reinterpreted and still receives status 0.
TEST(SkyData, AValueIsReadAsItsKeyRequiresWhateverItsType) {
  Sky s;
  s.set(KI_SKY_ARG_MIN_LOD, 0.5f);
  // A 32-bit integer 1 read as float bits is a tiny positive number.
  EXPECT_EQ(s.set_word(KI_SKY_ARG_MIN_LOD, 1), 0u);
  // The smallest positive float, about 1.4e-45. It is not negative, so the lower limit leaves it
  // alone and it replaces the 0.5 set before.
  EXPECT_EQ(s.rd->min_lod, std::bit_cast<KtFloat>(1));
  // The float 3 read as a word is no sky type: it becomes 1.
  EXPECT_EQ(s.set(KI_SKY_ARG_TYPE, 3.0f), 0u);
  // The bits of 3.0f are 0x40400000, or 1077936128 as a word, far outside the type codes 1 to 6.
  EXPECT_EQ(s.rd->sky_type, 1);
  EXPECT_EQ(s.set(KI_SKY_ARG_SHADOWS, 1.0f), 0u);
  // The word is stored as it came, 0x3F800000 here, and not reduced to 0 or 1. Code reading this
  // field must test for non-zero and not compare with 1.
  EXPECT_EQ(s.rd->shadows, std::bit_cast<KtBoolean>(1.0f));
  EXPECT_EQ(KiLightSkyRenderDataSetArg(nullptr, 2, nullptr), kBad);
  EXPECT_EQ(KiLightSkyRenderDataSetArg(s.rd, 2, nullptr), kBad);
  // Bit 0x8 of the shadow transparency follows the render's setting.
  EXPECT_EQ(s.set(KI_SKY_ARG_SHADOW_TRANSPARENCY, ki::data_bits(0x3)), 0u);
  // Without bit 0x8 the mask is kept as given.
  EXPECT_EQ(s.rd->shadow_transparency, 0x3);
  _data control = ki::data_bits(0x5);
  ASSERT_EQ(KiControlSet(KI_CTL_SHADING_TRANSPARENT_SHADOW, &control), 0u);
  EXPECT_EQ(s.set(KI_SKY_ARG_SHADOW_TRANSPARENCY, ki::data_bits(0x8)), 0u);
  // With bit 0x8 in the value the stored mask is the control's: 0x8 goes in, the control holds
  // 0x5, and 0x5 is stored.
  EXPECT_EQ(s.rd->shadow_transparency, 0x5);
}

// Azimuths run from the sky's north towards its east, zenith angles from its up.
TEST(SkyData, AnglesGiveTheirDirectionInTheSkysFrame) {
  // Filled by hand without a prerender, since the conversion is given just these three axes. They
  // differ from the default frame, so a result that ignored the record would show.
  KtSkyRenderData rd{};
  rd.north = KtVector{0, 0, 1};
  rd.up = KtVector{1, 0, 0};
  rd.east = KtVector{0, 1, 0};
  // Angles are in degrees. The direction is sin(zenith) * (cos(azimuth) * north + sin(azimuth) *
  // east) + cos(zenith) * up. At zenith 0 the azimuth drops out, hence the row with 123; azimuth
  // 270 with zenith 45 gives 0.707 of up and -0.707 of east.
  struct Case {
    KtFloat azimuth, zenith;
    KtVector want;
  } cases[] = {{0, 0, {1, 0, 0}},   {123, 0, {1, 0, 0}},   {0, 90, {0, 0, 1}},
               {90, 90, {0, 1, 0}}, {180, 90, {0, 0, -1}}, {270, 45, {0.70710678f, -0.70710678f, 0}}};
  for (const Case &c : cases) {
    // Filled with 9s so that an output left unwritten fails the comparison.
    KtVector d{9, 9, 9};
    po::ks_po_angles_to_direction(&c.azimuth, &c.zenith, &rd, &d);
    EXPECT_NEAR(d.x, c.want.x, 1e-6) << c.azimuth << " " << c.zenith;
    EXPECT_NEAR(d.y, c.want.y, 1e-6) << c.azimuth << " " << c.zenith;
    EXPECT_NEAR(d.z, c.want.z, 1e-6) << c.azimuth << " " << c.zenith;
  }
}

TEST(SkyData, PrerenderRefusesAnUnknownTypeBeforeMakingAnything) {
  Sky s;
  s.defaults();
  for (KtInt32 type : {0, 7}) {
    s.rd->sky_type = type;  // SetArg would have mended it
    EXPECT_EQ(s.prerender(), kBad) << type;
    // The three pointers stay null, so a refused prerender leaves nothing half built for the
    // destructor to deal with.
    EXPECT_EQ(s.rd->transform, nullptr);
    EXPECT_EQ(s.rd->colour_handle, nullptr);
    EXPECT_EQ(s.rd->distribution, nullptr);
  }
  EXPECT_EQ(KiLightSkyRenderDataPrerender(nullptr, &s.light), kBad);
}

TEST(SkyData, ZenithLuminanceByIntensityAndUnits) {
  // An intensity of 0 means the model's own zenith luminance and the units are not consulted, so 0
  // with units 3 succeeds while 5 with units 3 is refused. Units 7 take the number as it stands.
  // Units 0 multiply it by the sum of the three channel weights: 5 * 179 = 895.
  struct Case {
    KtFloat intensity;
    KtInt32 units;
    KtStatus status;
    double zenith;  // < 0: the model's at 90 degrees
  } cases[] = {{0, 0, 0, -1}, {0, 3, 0, -1}, {5, 7, 0, 5}, {5, 0, 0, 5 * (47.1 + 117.2 + 14.7)}, {5, 3, kBad, 0}};
  for (const Case &c : cases) {
    Sky s;
    s.defaults();
    s.set(KI_SKY_ARG_INTENSITY, c.intensity);
    s.set_word(KI_SKY_ARG_INTENSITY_UNITS, c.units);
    EXPECT_EQ(s.prerender(), c.status) << c.intensity << " " << c.units;
    // After a refusal the zenith luminance has no expected value.
    if (c.status) continue;
    // The model's result is narrowed to KtFloat before the comparison, as the expected value is
    // one of single precision. For the overcast sky with the sun at 90 degrees it is 1000 * (15 +
    // 0.07) = 15070.
    const double want = c.zenith < 0 ? double(KtFloat(po::po_sky_CIE_overcastZenithLum(90 * kDegree))) : c.zenith;
    EXPECT_NEAR(s.rd->zenith_luminance, want, want * 1e-6) << c.intensity << " " << c.units;
    if (c.units == 7) {
      EXPECT_EQ(s.rd->zenith_luminance, 5.0) << "exactly";
    }
  }
}

TEST(SkyData, TheFrameKeepsNorthAndTheSunFollowsItsAzimuth) {
  {
  Sky s;
  s.defaults();
  // North along up: a helper axis gives the up vector.
  s.set_vector(KI_SKY_ARG_NORTH, KtVector{0, 0, 1});
  s.set_vector(KI_SKY_ARG_UP, KtVector{0, 0, 1});
  // Parallel axes have a null cross product, so this input gives no east of its own; the prerender
  // still succeeds with a full frame.
  ASSERT_EQ(s.prerender(), 0u);
  expect_vector(s.rd->north, {0, 0, 1}, "north");
  expect_vector(s.rd->up, {-1, 0, 0}, "up");
  expect_vector(s.rd->east, {0, -1, 0}, "east = north x up");
  }

  {
  // North straight down, along up: the helper axis must lie away from north too.
  Sky d;
  d.defaults();
  d.set_vector(KI_SKY_ARG_NORTH, KtVector{0, 0, -1});
  d.set_vector(KI_SKY_ARG_UP, KtVector{0, 0, 1});
  ASSERT_EQ(d.prerender(), 0u);
  expect_vector(d.rd->north, {0, 0, -1}, "north");
  expect_vector(d.rd->up, {1, 0, 0}, "up");
  expect_vector(d.rd->east, {0, -1, 0}, "east = north x up");
  }

  {
  // A slanted up is made perpendicular to north; short vectors take the defaults.
  Sky t;
  t.defaults();
  t.set_vector(KI_SKY_ARG_NORTH, KtVector{0, 2, 0});
  // North wins over up: its length 2 becomes 1, and up loses its part along north, so (0, 1, 1)
  // turns into (0, 0, 1).
  t.set_vector(KI_SKY_ARG_UP, KtVector{0, 1, 1});
  t.set(KI_SKY_ARG_SUN_ALTITUDE, 30.0f);
  t.set(KI_SKY_ARG_SUN_AZIMUTH, 90.0f);
  ASSERT_EQ(t.prerender(), 0u);
  expect_vector(t.rd->north, {0, 1, 0}, "north");
  expect_vector(t.rd->up, {0, 0, 1}, "up");
  expect_vector(t.rd->east, {1, 0, 0}, "east");
  // Azimuth 90 is east: the sun lies east at 30 degrees.
  expect_vector(t.rd->sun_direction, {KtFloat(std::cos(30 * kDegree)), 0, 0.5f}, "sun");
  }

  Sky u;
  u.defaults();
  // A length of 0.0001 counts as no direction, just like the null up below, and the defaults +y
  // and +z step in. The sun at azimuth 180 and altitude 0 then lies at minus north.
  u.set_vector(KI_SKY_ARG_NORTH, KtVector{0, 0.0001f, 0});
  u.set_vector(KI_SKY_ARG_UP, KtVector{0, 0, 0});
  u.set(KI_SKY_ARG_SUN_ALTITUDE, 0.0f);
  u.set(KI_SKY_ARG_SUN_AZIMUTH, 180.0f);
  ASSERT_EQ(u.prerender(), 0u);
  expect_vector(u.rd->north, {0, 1, 0}, "north");
  expect_vector(u.rd->up, {0, 0, 1}, "up");
  expect_vector(u.rd->sun_direction, {0, -1, 0}, "the sun due south on the horizon");
}

TEST(SkyData, TheRadiusComesFromTheSceneAndAPointSceneHasOne) {
  Sky s;
  s.defaults();
  ASSERT_EQ(s.prerender(), 0u);
  // The radius is 1.01 times the whole diagonal of the box, not half of it: sqrt(4 + 16 + 16) = 6,
  // so 6.06.
  EXPECT_FLOAT_EQ(s.rd->radius, KtFloat(1.01 * std::sqrt(4.0 + 16 + 16)));
  EXPECT_FLOAT_EQ(s.rd->radius2, s.rd->radius * s.rd->radius);
  EXPECT_FLOAT_EQ(s.rd->inverse_radius, 1 / s.rd->radius);
  // A scene smaller than a unit keeps its own radius.
  ASSERT_EQ(s.prerender({0, 0.2f, 0, 0.1f, 0, 0.2f}), 0u);
  EXPECT_FLOAT_EQ(s.rd->radius, KtFloat(1.01 * 0.3));
  // A scene of one point would give an infinite inverse radius.
  ASSERT_EQ(s.prerender({3, 3, 3, 3, 3, 3}), 0u);
  // The replacement is 1 itself, without the factor 1.01, so the inverse is exact as well.
  EXPECT_EQ(s.rd->radius, 1.0f);
  EXPECT_EQ(s.rd->inverse_radius, 1.0f);
}

TEST(SkyData, LevelsFromTheLevelsOfDetail) {
  // The first two rows give the same levels, because limits in the wrong order are exchanged.
  // Refining needs room between the levels: equal ones, as in the last two rows, turn it off.
  struct Case {
    KtFloat min_lod, max_lod;
    KtNat32 min_level, max_level;
    bool can_refine;
  } cases[] = {{0.6f, 0.2f, 1, 3, true}, {0.2f, 0.6f, 1, 3, true}, {0, 1, 0, 6, true}, {0, 3, 0, 9, true},
               {0.2f, 0.2f, 1, 1, false}, {0, 0, 0, 0, false}};
  for (const Case &c : cases) {
    Sky s;
    s.defaults();
    s.set(KI_SKY_ARG_MIN_LOD, c.min_lod);
    s.set(KI_SKY_ARG_MAX_LOD, c.max_lod);
    ASSERT_EQ(s.prerender(), 0u);
    EXPECT_EQ(s.rd->min_level, c.min_level) << c.min_lod << " " << c.max_lod;
    EXPECT_EQ(s.rd->max_level, c.max_level) << c.min_lod << " " << c.max_lod;
    EXPECT_EQ(bool(s.rd->can_refine), c.can_refine) << c.min_lod << " " << c.max_lod;
    EXPECT_LE(s.rd->min_lod, s.rd->max_lod) << "swapped in the record";
  }
  EXPECT_EQ(po::sky_level(0.2f), 1u);
  EXPECT_EQ(po::sky_level(0.6f), 3u);
  EXPECT_EQ(po::sky_level(1), 6u);
  // A huge level of detail ends at the largest 32-bit value instead of wrapping round to a small
  // level.
  EXPECT_EQ(po::sky_level(200), 0xFFFFFFFFu);
}

TEST(SkyData, AppearanceIsTheSkysRadianceAndBlackBelowTheHorizon) {
  Sky s;
  s.defaults();
  // Starts at 1 so that black has to be written by the call, even when it returns an error.
  KtColour out{1, 1, 1};
  const KtVector up{0, 0, 1}, down{0.6f, 0, -0.8f}, flat{1, 0, 0}, slant{0.6f, 0, 0.8f};
  EXPECT_EQ(KiLightSkyAppearance(s.rd, &up, &out), kBad) << "not prerendered";
  EXPECT_EQ(out.r, 0.0f);
  ASSERT_EQ(s.prerender(), 0u);
  // The horizon itself counts as below: the direction with z = 0 is black too, and the status is
  // still success.
  for (const KtVector &d : {down, flat}) {
    out = KtColour{1, 1, 1};
    EXPECT_EQ(KiLightSkyAppearance(s.rd, &d, &out), 0u);
    EXPECT_EQ(out.r + out.g + out.b, 0.0f);
  }
  ASSERT_EQ(KiLightSkyAppearance(s.rd, &slant, &out), 0u);
  // Overcast: (1 + 2 sin theta) / 3 of the zenith, white, photometric value 179.
  const double l = (1 + 2 * 0.8) * 0.3333333333 * s.rd->zenith_luminance;
  EXPECT_NEAR(out.g, l / 179.0, l / 179.0 * 1e-5);
  EXPECT_EQ(out.r, out.g);
  EXPECT_NEAR(po::po_sky_luminance(s.rd, slant), l, l * 1e-6);
  EXPECT_EQ(KiLightSkyAppearance(s.rd, &up, nullptr), kBad);
  EXPECT_EQ(KiLightSkyAppearance(nullptr, &up, &out), kBad);
  EXPECT_EQ(KiLightSkyAppearance(s.rd, nullptr, &out), kBad);
}

TEST(SkyData, PowerOfTheLightsRenderDataAndDestroy) {
  Sky s;
  // Written directly, since the power query just reads the record and needs no prerender for this
  // check.
  s.rd->power = KtColour{1, 2, 3};
  KtColour p{9, 9, 9};
  // A light without render data is no error here: the status is 0 and the power is black.
  EXPECT_EQ(KiLightSkyEvaluatePower(&s.light, &p), 0u);
  EXPECT_EQ(p.r, 0.0f) << "no render data";
  s.light.render_data = s.rd;
  EXPECT_EQ(KiLightSkyEvaluatePower(&s.light, &p), 0u);
  EXPECT_EQ(p.g, 2.0f);
  EXPECT_EQ(KiLightSkyRenderDataDestroy(nullptr), 0u);
  // A prerendered record with an owned colour handle and a transform is freed whole
  // (the sanitizer build reports what leaks).
  s.defaults();
  // 5000 lies above the limit of 150, so it is kept, and the prerender makes a colour handle that
  // the record owns and must free.
  s.set(KI_SKY_ARG_COLOUR_TEMPERATURE, 5000.0f);
  ASSERT_EQ(s.prerender(), 0u);
  EXPECT_TRUE(s.rd->colour_handle_owned);
  ASSERT_EQ(s.prerender(), 0u) << "a second prerender replaces what the first made";
  EXPECT_EQ(KiLightSkyRenderDataDestroy(s.rd), 0u);
  // Keeps the fixture's destructor from freeing the record a second time.
  s.rd = nullptr;
}

}  // namespace

namespace {

// KiSkyRadiance on a light shader whose light holds a prerendered sky.
struct SkyOnALight : kitest::KernelUp {
  // The memory module is installed and started before the capture is made. The second start takes
  // in the modules installed after the first one.
  SkyOnALight() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryPhotometry);
    KiInstallModule(KiEntryProShaders);
    KiSystemStart();
    // This shader is just a carrier: a light of another type whose render data slot the test fills
    // with a sky.
    shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
  }
  ~SkyOnALight() {
    // The record belongs to this fixture, so it is taken off the light before the shader is
    // destroyed, and freed once afterwards.
    if (KtGenericLight *l = shader ? KiLightAliasGetLight(shader) : nullptr) l->render_data = nullptr;
    if (shader) KiShaderDestroy(shader);
    KiLightSkyRenderDataDestroy(rd);
    capture.reset();
  }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtShader *shader = nullptr;
  KtSkyRenderData *rd = nullptr;
};

TEST(SkyData, RadianceByAnglesBringsThemIntoRange) {
  SkyOnALight s;
  ASSERT_NE(s.shader, nullptr);
  KtGenericLight *light = KiLightAliasGetLight(s.shader);
  ASSERT_NE(light, nullptr);
  s.rd = KiLightSkyRenderDataCreate();
  KiLightSkyRenderDataSetArg(s.rd, KI_SKY_ARG_TYPE, ptr_of(ki::data_int32(KI_SKY_CIE_CLEAR)));
  KiLightSkyRenderDataSetArg(s.rd, KI_SKY_ARG_SUN_ALTITUDE, ptr_of(ki::data_float(40)));
  KiLightSkyRenderDataSetArg(s.rd, KI_SKY_ARG_SUN_AZIMUTH, ptr_of(ki::data_float(135)));
  const KtFloat box[6] = {-1, 1, -1, 1, -1, 1};
  KiBoundsSet(box);
  // North and up are not set here, so the frame is the default one, which the direction formula
  // below relies on.
  ASSERT_EQ(KiLightSkyRenderDataPrerender(s.rd, light), 0u);
  light->render_data = s.rd;

  // The radiance at (altitude, azimuth) is the appearance of that direction.
  auto appearance = [&](double alt, double az) {
    // East is x, north is y and up is z: azimuth 0 gives +y and azimuth pi/2 gives +x.
    const KtVector d{KtFloat(std::cos(alt) * std::sin(az)), KtFloat(std::cos(alt) * std::cos(az)),
                     KtFloat(std::sin(alt))};
    KtColour c{};
    KiLightSkyAppearance(s.rd, &d, &c);
    return c;
  };
  KtColour out{};
  s.capture->clear();
  // Altitude comes first, then azimuth, both in radians, unlike the degrees that SetArg takes.
  ASSERT_EQ(KiSkyRadiance(s.shader, 0.5, 2.0, &out), 0u);
  EXPECT_NEAR(out.g, appearance(0.5, 2.0).g, out.g * 1e-5);
  EXPECT_TRUE(s.capture->all().empty());

  // Below the horizon: the horizon, with warning 1118.
  ASSERT_EQ(KiSkyRadiance(s.shader, -0.1, 2.0, &out), 0u);
  auto d = s.capture->numbered(1118);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].status, 0x20000000u);
  EXPECT_EQ(d[0].module, 76u);
  // The diagnostic carries the altitude after correction, 0, and not the -0.1 that was passed.
  EXPECT_EQ(d[0].args[0].value.dbl, 0.0);
  const KtColour horizon = out;
  ASSERT_EQ(KiSkyRadiance(s.shader, 0, 2.0, &out), 0u);
  EXPECT_EQ(out.g, horizon.g);

  // A negative azimuth is taken round once: -pi/2 is 3 pi/2, reported with 1119.
  s.capture->clear();
  const double pi = 3.14159265358979323846;
  ASSERT_EQ(KiSkyRadiance(s.shader, 0.3, -pi / 2, &out), 0u);
  d = s.capture->numbered(1119);
  ASSERT_EQ(d.size(), 1u);
  // Here too the corrected value is reported: -pi/2 + 2 pi = 3 pi/2.
  EXPECT_DOUBLE_EQ(d[0].args[0].value.dbl, 3 * pi / 2);
  EXPECT_NEAR(out.g, appearance(0.3, 3 * pi / 2).g, out.g * 1e-5);
  // 2 pi exactly is left alone and not reported; a NaN azimuth is north.
  s.capture->clear();
  ASSERT_EQ(KiSkyRadiance(s.shader, 0.3, 2 * pi, &out), 0u);
  EXPECT_TRUE(s.capture->all().empty());
  ASSERT_EQ(KiSkyRadiance(s.shader, 0.3, std::nan(""), &out), 0u);
  EXPECT_NEAR(out.g, appearance(0.3, 0).g, out.g * 1e-5);
  EXPECT_TRUE(std::isfinite(out.r));

  EXPECT_EQ(KiSkyRadiance(nullptr, 0.3, 0, &out), kBad);
  EXPECT_EQ(KiSkyRadiance(s.shader, 0.3, 0, nullptr), kBad);
  // A light without sky data (its prerender makes none): 0x40000002, black.
  light->render_data = nullptr;
  out = KtColour{1, 1, 1};
  // A status of its own tells a light without a sky apart from a bad argument.
  EXPECT_EQ(KiSkyRadiance(s.shader, 0.3, 0, &out), 0x40000002u);
  EXPECT_EQ(out.r, 0.0f);
}

}  // namespace
