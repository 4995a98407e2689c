// The lights that fill the base environment light: the simple sky (its "up", its
// directions over the hemisphere, its appearance and filters), the simple environment
// (lights around +Z and -Z), the environment light (its sampling image, the upper
// hemisphere, a new saturation over the old one) and the colour saturation, against
// an HLS model written after Python's colorsys.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "env_test_kernel.h"
#include "po_envlight.h"
#include "po_internal.h"

namespace {

using namespace envtest;

constexpr KtStatus kBad = 0x40000012u, kNotMine = 0x40000102u;

// Python's colorsys.rgb_to_hls and hls_to_rgb (hue in turns).
struct Hls {
  // Hue runs from 0 to 1 for a full turn, and lightness and saturation from 0 to 1 for colours
  // whose channels lie in that range.
  double h, l, s;
};
// Turns a colour into hue, lightness and saturation. For (0.8, 0.4, 0.2) the extremes are 0.8 and
// 0.2, so l = 0.5 and s = 0.6 / 1.0 = 0.6; red is the largest, and h = (1 - 0.6667) / 6 = 0.0556.
Hls rgb_to_hls(double r, double g, double b) {
  const double maxc = std::max({r, g, b}), minc = std::min({r, g, b});
  const double l = (minc + maxc) / 2.0;
  // A grey has no hue, and the divisions below would be by zero, so it leaves here with hue and
  // saturation 0.
  if (minc == maxc) return {0.0, l, 0.0};
  const double s = l <= 0.5 ? (maxc - minc) / (maxc + minc) : (maxc - minc) / (2.0 - maxc - minc);
  const double rc = (maxc - r) / (maxc - minc), gc = (maxc - g) / (maxc - minc), bc = (maxc - b) / (maxc - minc);
  double h = r == maxc ? bc - gc : g == maxc ? 2.0 + rc - bc : 4.0 + gc - rc;
  // Python's remainder is never negative for a positive divisor, while fmod keeps the sign of its
  // first argument. A negative hue therefore needs the full turn added to agree with colorsys.
  h = std::fmod(h / 6.0, 1.0);
  if (h < 0) h += 1.0;
  return {h, l, s};
}
// Gives one channel from the hue, shifted by a third of a turn for red and blue. Around the turn
// the value climbs from m1 to m2 over the first sixth, stays at m2 up to one half, falls back by
// two thirds and rests at m1.
double hls_v(double m1, double m2, double hue) {
  hue = std::fmod(hue, 1.0);
  if (hue < 0) hue += 1.0;
  if (hue < 1.0 / 6.0) return m1 + (m2 - m1) * hue * 6.0;
  if (hue < 0.5) return m2;
  if (hue < 2.0 / 3.0) return m1 + (m2 - m1) * (2.0 / 3.0 - hue) * 6.0;
  return m1;
}
KtColour hls_to_rgb(Hls c) {
  if (c.s == 0.0) return {float(c.l), float(c.l), float(c.l)};
  // m2 is the largest channel and m1 the smallest, placed so that their mean is the lightness.
  // With l = 0.5, s = 0.8 and h = 0.0556 they are 0.9 and 0.1, and green becomes 0.1 + 0.8 *
  // 0.0556 * 6 = 0.3667.
  const double m2 = c.l <= 0.5 ? c.l * (1.0 + c.s) : c.l + c.s - c.l * c.s, m1 = 2.0 * c.l - m2;
  return {float(hls_v(m1, m2, c.h + 1.0 / 3.0)), float(hls_v(m1, m2, c.h)), float(hls_v(m1, m2, c.h - 1.0 / 3.0))};
}

// Lets the same steps run against each of the owners: make() builds the record with the chosen
// setup, and set() then goes through that owner's own argument function. The record stays null
// until make() is called, and a test that destroys it early has to null it again.
struct Owners : ::testing::Test {
  Kernel kernel;
  KtLightBaseEnvironment *record = nullptr;
  std::unique_ptr<Owner> owner;
  using SetArg = KtStatus (*)(KtGenericLight *, KtLightBaseEnvironment *, KtNat32, const _data *);
  SetArg set_arg = nullptr;
  void SetUp() override { ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u); }
  // Accepts a null record, which is what a test leaves after destroying it itself; a stale pointer
  // here would be released twice.
  void TearDown() override {
    KiLightBaseEnvironmentDestroy(record);
    owner.reset();
  }
  // A record set up by the owner with the arguments the light shaders start with.
  void make(KtStatus (*setup)(KtLightBaseEnvironment *), SetArg arg, KtNat32 lights) {
    record = KiLightBaseEnvironmentCreate();
    ASSERT_NE(record, nullptr);
    // The setup runs before the extension is made, because CreateExtension works through the
    // create-extension call-back kept in the record.
    ASSERT_EQ(setup(record), 0u);
    ASSERT_EQ(KiLightBaseEnvironmentCreateExtension(record), 0u);
    owner = std::make_unique<Owner>(record);
    set_arg = arg;
    set(KI_BENV_ARG_INTENSITY, ki::data_float(1));
    set(KI_BENV_ARG_SHADOW_TYPE, enum_value(2));
    set(KI_BENV_ARG_SHADOW_TRANSPARENCY, ki::data_bits(8));
    set(KI_BENV_ARG_SHADOW_RESOLUTION, ki::data_int32(256));
    set(KI_BENV_ARG_SHADOW_QUALITY, ki::data_int32(4));
    set(KI_BENV_ARG_SHADOW_SOFTNESS, ki::data_float(1));
    set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(lights));
  }
  // Sends base and owner arguments alike through the owner's function, so the tests also cover how
  // it hands the base ones on.
  KtStatus set(KtNat32 id, _data v) { return set_arg(owner->light, record, id, &v); }
  KtStatus populate() { return KiLightBaseEnvironmentPopulate(record, owner->light); }
  // Reads where the lights shine from, in ring order. That order matters to callers that pair a
  // direction with light_word() of the same index.
  std::vector<KtVector> directions() {
    std::vector<KtVector> out;
    for (KtShader *l : ring_of(record->ring)) out.push_back(point_arg(l, "location"));
    return out;
  }
  // The extension is an untyped pointer and the cast is not checked. This one fits only a record
  // made with the simple sky's setup, and map() only one made with the environment light's.
  po::SkyExtension *sky() { return static_cast<po::SkyExtension *>(record->extension); }
  po::MapExtension *map() { return static_cast<po::MapExtension *>(record->extension); }
};

TEST_F(Owners, TheSkysUpIsMadeUnitUnlessItIsAlready) {
  make(KiLightSimpleSkySetup, KiLightSimpleSkySetArg, 4);
  // A zero vector falls back to +z, and (3, 0, 4) is divided by its length 5. The vector of length
  // 1.0000001 is close enough to count as unit and must come back bit for bit, not divided again,
  // which is why the comparisons are exact.
  const struct {
    KtVector up, unit;
  } cases[] = {{{0, 0, 0}, {0, 0, 1}}, {{0, 0, 2}, {0, 0, 1}}, {{0, 0, 1.0000001f}, {0, 0, 1.0000001f}},
               {{3, 0, 4}, {0.6f, 0, 0.8f}}};
  for (auto c : cases) {
    ASSERT_EQ(set(KI_SSKY_ARG_UP, vector_value(c.up)), 0u);
    EXPECT_EQ(sky()->unit_up.x, c.unit.x);
    EXPECT_EQ(sky()->unit_up.y, c.unit.y);
    EXPECT_EQ(sky()->unit_up.z, c.unit.z) << c.up.z;
    EXPECT_EQ(sky()->up.z, c.up.z) << "up itself is kept";
  }
}

TEST_F(Owners, TheSkysLightsLieOverTheHemisphereAndRepeatAtEveryPopulate) {
  make(KiLightSimpleSkySetup, KiLightSimpleSkySetArg, 64);
  set(KI_SSKY_ARG_UP, vector_value({0, 1, 0}));
  set(KI_SSKY_ARG_COLOUR, colour_value({1, 1, 1}));
  ASSERT_EQ(populate(), 0u);
  const std::vector<KtVector> first = directions();
  ASSERT_EQ(first.size(), 64u);
  double mean_y = 0;
  for (const KtVector &d : first) {
    EXPECT_NEAR(d.x * d.x + d.y * d.y + d.z * d.z, 1.0, 1e-5);
    EXPECT_GE(d.y, 0.0f) << "above the horizon of up";
    mean_y += d.y / first.size();
  }
  // For directions spread evenly over a hemisphere the height above the horizon is itself even
  // between 0 and 1, so its mean is 0.5. Directions crowded around up would push the mean higher,
  // those crowded at the horizon lower.
  EXPECT_NEAR(mean_y, 0.5, 0.1) << "uniform over the hemisphere";
  // Another record with the same settings draws the same directions.
  KtLightBaseEnvironment *other = KiLightBaseEnvironmentCreate();
  ASSERT_NE(other, nullptr);
  KiLightSimpleSkySetup(other);
  KiLightBaseEnvironmentCreateExtension(other);
  Owner o(other);
  // The fixture's set() is bound to the first record, so the second one needs a helper of its own.
  auto put = [&](KtNat32 id, _data v) { KiLightSimpleSkySetArg(o.light, other, id, &v); };
  put(KI_BENV_ARG_INTENSITY, ki::data_float(1));
  put(KI_BENV_ARG_SHADOW_TYPE, enum_value(2));
  put(KI_BENV_ARG_SHADOW_TRANSPARENCY, ki::data_bits(8));
  put(KI_BENV_ARG_SHADOW_QUALITY, ki::data_int32(4));
  put(KI_BENV_ARG_SHADOW_SOFTNESS, ki::data_float(1));
  put(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(64));
  put(KI_SSKY_ARG_UP, vector_value({0, 1, 0}));
  put(KI_SSKY_ARG_COLOUR, colour_value({1, 1, 1}));
  ASSERT_EQ(KiLightBaseEnvironmentPopulate(other, o.light), 0u);
  const auto again = ring_of(other->ring);
  ASSERT_EQ(again.size(), 64u);
  for (size_t i = 0; i < again.size(); ++i) {
    const KtVector d = point_arg(again[i], "location");
    // Compared exactly, not within a tolerance: the directions must come from a fixed sequence and
    // not from any state the first record left behind.
    EXPECT_EQ(d.x, first[i].x);
    EXPECT_EQ(d.y, first[i].y);
    EXPECT_EQ(d.z, first[i].z);
  }
  // Destroyed by hand, as TearDown knows only the fixture's record, and before its owner goes out
  // of scope.
  KiLightBaseEnvironmentDestroy(other);
}

TEST_F(Owners, TheSkyIsBlackBelowTheHorizonAndEvenAbove) {
  make(KiLightSimpleSkySetup, KiLightSimpleSkySetArg, 16);
  set(KI_SSKY_ARG_COLOUR, colour_value({0.5f, 0.25f, 1}));
  set(KI_BENV_ARG_INTENSITY, ki::data_float(8));
  ASSERT_EQ(populate(), 0u);
  const KtColour colour = sky()->sky;
  // The intensity is shared out over the lights: 0.5 * 8 / 16 = 0.25 for red.
  EXPECT_FLOAT_EQ(colour.r, 0.5f * 8 / 16) << "each light's share of the intensity";
  KtColour out{};
  // Neither vector has unit length; the sign of the height decides between black and sky. The test
  // never sets up, so it counts on +z as the starting value.
  const KtVector below{0, 0.1f, -1}, above{0.3f, 0, 1};
  EXPECT_EQ(KiLightBaseEnvironmentAppearance(record, &below, &out), 0u);
  EXPECT_EQ(out.r + out.g + out.b, 0.0f);
  EXPECT_EQ(KiLightBaseEnvironmentAppearance(record, &above, &out), 0u);
  // Multiplying by 16 undoes the share of each light, so the look of the sky does not depend on
  // the light count: 0.25 * 16 * 0.31830987 / 2 is about 0.637. The height above the horizon does
  // not enter.
  EXPECT_FLOAT_EQ(out.r, colour.r * 16 * 0.31830987f / 2);
  EXPECT_FLOAT_EQ(out.b, colour.b * 16 * 0.31830987f / 2);
}

TEST_F(Owners, TheSkyRefusesPointsFacingDownAndJitteredDirectionsAtTheHorizon) {
  make(KiLightSimpleSkySetup, KiLightSimpleSkySetArg, 4);
  KtLightContext lc{};
  // The two normals lie on either side of the limit: 0.9 degrees from straight down is refused
  // with 1, while 0.02 radians, about 1.15 degrees, is accepted with 0.
  const float down1 = -std::cos(0.9f * static_cast<float>(M_PI) / 180);  // within 1 degree of straight down
  lc.normal = KtVector{std::sqrt(1 - down1 * down1), 0, down1};
  EXPECT_EQ(record->context_filter(record, &lc), 1);
  lc.normal = KtVector{std::sin(0.02f), 0, -std::cos(0.02f)};  // 1.15 degrees away
  EXPECT_EQ(record->context_filter(record, &lc), 0);
  // With this flag the normal is not looked at, so even one pointing straight down does not lead
  // to a refusal.
  lc.no_normal = 1;
  lc.normal = KtVector{0, 0, -1};
  EXPECT_EQ(record->context_filter(record, &lc), 0) << "a point without a normal is lit";
  // The limit lies slightly above the horizon: a height of 0.0009 is still refused and 0.0012
  // accepted. Jitter can tip a low light's direction below the horizon, where the sky is black.
  const KtVector at{1, 0, 0.0009f}, over{1, 0, 0.0012f};
  EXPECT_EQ(record->direction_filter(&at, record), 1);
  EXPECT_EQ(record->direction_filter(&over, record), 0);
}

TEST_F(Owners, SevenSimpleEnvironmentLightsAreThreeAroundUpAndFourAroundDown) {
  make(KiLightSimpleEnvironmentSetup, KiLightSimpleEnvironmentSetArg, 7);
  set(KI_SENV_ARG_SOFTNESS, ki::data_float(1));
  KtEnvironment *e = lat_long_environment(16, 8, [](int, int) { return KtColour{0.5f, 0.5f, 0.5f}; });
  ASSERT_NE(e, nullptr);
  set(KI_SENV_ARG_ENVIRONMENT, ki::data_ptr(e));
  ASSERT_EQ(populate(), 0u);
  const std::vector<KtVector> d = directions();
  ASSERT_EQ(d.size(), 7u);
  // Half of 7 rounded down goes around up and the rest around down. The up lights come first in
  // the ring, so the index alone separates the groups.
  for (size_t i = 0; i < 3; ++i) EXPECT_GT(d[i].z, 0.0f) << i;
  for (size_t i = 3; i < 7; ++i) EXPECT_LT(d[i].z, 0.0f) << i;
  for (KtNat32 i = 0; i < 7; ++i) EXPECT_GT(po::light_word(record, i), 0.0f) << "each light's colour length";
  // With the upper hemisphere only, all of them lie around up.
  set(KI_ENV_ARG_UPPER_ONLY, ki::data_bool(1));
  // The changed flag makes this populate renew the lights, and every direction now has to be above
  // the horizon.
  ASSERT_EQ(populate(), 0u);
  for (const KtVector &v : directions()) EXPECT_GT(v.z, 0.0f);
  EXPECT_EQ(populate(), 0u) << "nothing changed: nothing to do";
  // The record was handed a plain pointer to the environment, so it is destroyed first. Nulling it
  // keeps TearDown from destroying it again.
  KiLightBaseEnvironmentDestroy(record);
  record = nullptr;
  KiEnvironmentDestroy(e);
}

// The environment light over an environment lit from above only: with the upper
// hemisphere only, the rows below the horizon are black, so every light below it
// carries nothing and only the up receiver gathers light.
TEST_F(Owners, TheUpperHemisphereOnlyBlackensTheSamplingImagesLowerRows) {
  make(KiLightEnvironmentSetup, KiLightEnvironmentSetArg, 12);
  KtEnvironment *e = lat_long_environment(32, 16, [](int, int) { return KtColour{1, 0.9f, 0.8f}; });
  ASSERT_NE(e, nullptr);
  set(KI_ENVL_ARG_ENVIRONMENT, ki::data_ptr(e));
  set(KI_ENVL_ARG_MAP_WIDTH, ki::data_nat32(16));
  set(KI_BENV_ARG_INTENSITY_MODE, enum_value(5));
  set(KI_ENV_ARG_UPPER_ONLY, ki::data_bool(1));
  ASSERT_EQ(populate(), 0u);
  const auto lights = ring_of(record->ring);
  ASSERT_FALSE(lights.empty());
  for (size_t i = 0; i < lights.size(); ++i) {
    const KtVector d = point_arg(lights[i], "location");
    // The margin leaves out lights close to the horizon and checks only those clearly below it.
    if (d.z < -0.1f) {
      EXPECT_EQ(po::light_word(record, static_cast<KtNat32>(i)), 0.0f) << "a light below the horizon";
    }
  }
  // The six values are two faces for each of three receivers. Indices 2 to 5 belong to the two
  // upright receivers, which must gather exactly nothing; all the light is in the first pair.
  for (int i = 2; i < 6; ++i) EXPECT_EQ(record->illuminances[i], 0.0) << "receiver pair " << i / 2;
  EXPECT_GT(record->illuminances[0] + record->illuminances[1], 0.0);
  EXPECT_FLOAT_EQ(map()->appearance_factor, static_cast<float>(128 * 0.63661975 * 0.07957747));
  EXPECT_GE(map()->magnitude, 1.0);
  KiLightBaseEnvironmentDestroy(record);
  record = nullptr;
  KiEnvironmentDestroy(e);
}

TEST_F(Owners, ANewSaturationTakesTheOldOneOffFirst) {
  make(KiLightEnvironmentSetup, KiLightEnvironmentSetArg, 6);
  // The two halves of the image have different hues, one reddish and one bluish, so that a hue
  // shift would show for more than one kind of colour.
  KtEnvironment *e = lat_long_environment(32, 16, [](int x, int) {
    return x < 16 ? KtColour{0.8f, 0.4f, 0.2f} : KtColour{0.1f, 0.3f, 0.5f};
  });
  ASSERT_NE(e, nullptr);
  set(KI_ENVL_ARG_ENVIRONMENT, ki::data_ptr(e));
  set(KI_ENVL_ARG_MAP_WIDTH, ki::data_nat32(16));
  set(KI_ENV_ARG_SATURATION, ki::data_float(0.5f));
  ASSERT_EQ(populate(), 0u);
  std::vector<KtColour> before;
  // The colours already carry the saturation of 0.5. They are copied, because the second populate
  // overwrites them in the same lights.
  for (KtShader *l : ring_of(record->ring)) before.push_back(colour_arg(l, "colour"));
  ASSERT_FALSE(before.empty());
  const auto ring = record->ring;
  set(KI_ENV_ARG_SATURATION, ki::data_float(0.25f));
  // The value in force is remembered when a new one is set. Without it the next populate could not
  // undo the old change and would saturate colours that were saturated before.
  EXPECT_EQ(map()->previous_saturation, 0.5f);
  ASSERT_EQ(populate(), 0u);
  EXPECT_EQ(record->ring, ring) << "no new image for a saturation";
  const auto lights = ring_of(ring);
  for (size_t i = 0; i < lights.size(); ++i) {
    const KtColour c = colour_arg(lights[i], "colour");
    Hls h = rgb_to_hls(before[i].r, before[i].g, before[i].b);
    // A grey stays grey and has no hue to compare, so it is left out.
    if (h.s == 0) continue;
    // S' = S + 0.5 (1 - S) undone; the colour was made unit length after it was
    // saturated, so the undone S may leave 0 to 1, where it is held.
    const double S = std::clamp((h.s - 0.5) / 0.5, 0.0, 1.0);
    // For example, a found saturation of 0.8 is undone to (0.8 - 0.5) / 0.5 = 0.6, and the new
    // setting gives 0.6 + 0.25 * 0.4 = 0.7. Applying 0.25 on top of 0.8 would have given 0.85.
    h.s = S + 0.25 * (1 - S);
    const KtColour want = hls_to_rgb(h);
    EXPECT_NEAR(c.r, want.r, 2e-5) << i;
    EXPECT_NEAR(c.g, want.g, 2e-5) << i;
    EXPECT_NEAR(c.b, want.b, 2e-5) << i;
    EXPECT_NEAR(rgb_to_hls(c.r, c.g, c.b).h, h.h, 1e-4) << "the hue stays, light " << i;
  }
  KiLightBaseEnvironmentDestroy(record);
  record = nullptr;
  KiEnvironmentDestroy(e);
}

TEST_F(Owners, TheEnvironmentLightWithoutAnImageFails) {
  make(KiLightEnvironmentSetup, KiLightEnvironmentSetArg, 6);
  set(KI_ENVL_ARG_MAP_WIDTH, ki::data_nat32(16));
  EXPECT_EQ(populate(), kBad) << "no environment at all";
  // A failed populate must not leave a partly built ring, since other calls take a non-null ring
  // as the sign of a populated record.
  EXPECT_EQ(record->ring, nullptr);
}

// Ids 1 to 12 belong to the base light: its refusal is the owner's answer.
TEST_F(Owners, EachOwnerPassesTheBaseLightsRefusalOn) {
  const struct {
    KtStatus (*setup)(KtLightBaseEnvironment *);
    SetArg arg;
    const char *name;
  } owners[] = {{KiLightSimpleSkySetup, KiLightSimpleSkySetArg, "simple sky"},
                {KiLightSimpleEnvironmentSetup, KiLightSimpleEnvironmentSetArg, "simple environment"},
                {KiLightEnvironmentSetup, KiLightEnvironmentSetArg, "environment"}};
  for (auto o : owners) {
    make(o.setup, o.arg, 3);
    EXPECT_EQ(set(KI_BENV_ARG_INTENSITY, ki::data_int32(2)), kBad) << o.name;
    EXPECT_EQ(set(KI_BENV_ARG_LIGHT_COUNT, ki::data_float(2)), kBad) << o.name;
    // The same argument is accepted with its proper type right after the refusal, and the record
    // shows that the owner really passed the value on to the base light.
    EXPECT_EQ(set(KI_BENV_ARG_INTENSITY, ki::data_float(2)), 0u) << o.name;
    EXPECT_EQ(record->intensity, 2.0f) << o.name;
    EXPECT_EQ(set(18, ki::data_float(2)), kNotMine) << o.name;
    EXPECT_EQ(set(KI_ENV_ARG_SATURATION, ki::data_int32(1)), kBad) << o.name << ": id 15 wants a vector or a float";
    // The owner's function has to cope with a missing light and a missing value by itself or
    // through the base light; either way the answer is a refusal.
    EXPECT_EQ(o.arg(nullptr, record, 1, nullptr), kBad) << o.name;
    // make() overwrites the record pointer without releasing what it held, so each round has to
    // destroy its own record.
    KiLightBaseEnvironmentDestroy(record);
    record = nullptr;
  }
}

// "use global" and "upper hemisphere only" change the image the lights come from: a
// new value is marked even before the first populate, the same one is not.
TEST_F(Owners, BothEnvironmentLightsMarkANewFlagBeforeTheRingExists) {
  const struct {
    KtStatus (*setup)(KtLightBaseEnvironment *);
    SetArg arg;
    const char *name;
  } owners[] = {{KiLightSimpleEnvironmentSetup, KiLightSimpleEnvironmentSetArg, "simple environment"},
                {KiLightEnvironmentSetup, KiLightEnvironmentSetArg, "environment"}};
  const struct {
    KtNat32 id, bit;
  } flags[] = {{KI_ENV_ARG_USE_GLOBAL, 0x10000u}, {KI_ENV_ARG_UPPER_ONLY, 0x20000u}};
  for (auto o : owners) {
    // No populate follows, so the ring stays null throughout. The base arguments other than the
    // light count would mark nothing in this state, which is where these two flags differ.
    make(o.setup, o.arg, 3);
    ASSERT_EQ(record->ring, nullptr);
    for (auto f : flags) {
      // The mask starts as all ones, in which a newly set bit could not be seen.
      record->changes = 0;
      // A refused value must leave no trace in the mask, or the next populate would rebuild the
      // image for nothing.
      EXPECT_EQ(set(f.id, ki::data_float(1)), kBad) << o.name << " " << f.id;
      EXPECT_EQ(record->changes, 0u) << o.name << " " << f.id;
      EXPECT_EQ(set(f.id, ki::data_bool(1)), 0u) << o.name << " " << f.id;
      EXPECT_EQ(record->changes, f.bit) << o.name << " " << f.id;
      record->changes = 0;
      EXPECT_EQ(set(f.id, ki::data_bool(1)), 0u) << o.name << " " << f.id;
      EXPECT_EQ(record->changes, 0u) << o.name << " " << f.id << ": the same value again";
    }
    KiLightBaseEnvironmentDestroy(record);
    record = nullptr;
  }
}

TEST_F(Owners, SaturationAgreesWithTheHlsModel) {
  // A positive a moves S towards 1 by that part of the distance, a negative one towards 0: S = 0.6
  // becomes 0.8 with 0.5 and 0.3 with -0.5. Divided by its largest channel, (3, 1.5, 0.75) is (1,
  // 0.5, 0.25), whose S is already 1, so raising it changes nothing. Black and colours without a
  // positive channel come back as they were.
  const struct {
    KtColour in;
    KtFloat a;
    KtColour want;  // Python: colorsys round trip with the change of S
  } cases[] = {{{2, 1, 0}, 0, {2, 1, 0}},
               {{0.8f, 0.4f, 0.2f}, 0.5f, {0.9f, 0.366666667f, 0.1f}},
               {{0.8f, 0.4f, 0.2f}, -0.5f, {0.65f, 0.45f, 0.35f}},
               {{3, 1.5f, 0.75f}, 0.25f, {3, 1.5f, 0.75f}},
               {{0.2f, 0.3f, 0.9f}, 0.3f, {0.17f, 0.278571429f, 0.93f}},
               {{0, 0, 0}, 0.5f, {0, 0, 0}},
               {{-1, -2, 0}, 0.5f, {-1, -2, 0}}};
  for (auto c : cases) {
    KtColour out{};
    ASSERT_EQ(po::ks_po_envl_saturate(&c.in, c.a, &out), 0u);
    EXPECT_NEAR(out.r, c.want.r, 2e-6) << c.in.r << " " << c.a;
    EXPECT_NEAR(out.g, c.want.g, 2e-6) << c.in.r << " " << c.a;
    EXPECT_NEAR(out.b, c.want.b, 2e-6) << c.in.r << " " << c.a;
  }
}

}  // namespace
