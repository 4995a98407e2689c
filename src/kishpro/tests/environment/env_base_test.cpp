// The base environment light: its arguments and change mask, the jitter cone, the
// intensity normalisation over the receivers' faces, context creation with jittered
// shadow directions, copies for renders that share shadow data, and the calls that
// need a populated ring.

#include <gtest/gtest.h>

#include <cmath>

#include "env_test_kernel.h"
#include "ki_fault.hpp"
#include "po_envlight.h"
#include "po_internal.h"

namespace {

using namespace envtest;

constexpr KtStatus kBad = 0x40000012u, kNotMine = 0x40000102u, kNotReady = 0x20000082u, kNoMemory = 0x20000006u;

// The distant lights a test's owner puts in the ring: where each shines from, its
// colour, and the two scales of its intensity.
struct Planned {
  // Each light shines from here towards the origin, because plan_populate sets its "to" point to
  // (0, 0, 0).
  KtVector location;
  KtColour colour;
  // In mode zero the light's intensity is the product of the two, so 2 and 3 give 6. The
  // normalised modes tested below give a result that does not depend on b.
  KtFloat a = 1, b = 1;
};
// This is the input of plan_populate. A test fills it before it populates, and an empty plan
// appends no light, so the record then gets no ring from it.
std::vector<Planned> g_planned;
int g_populates = 0;

// Stands in for an owner's populate call-back. It builds the ring once, from g_planned, and leaves
// an existing ring alone. A later populate therefore sees a changed plan only after the ring has
// been discarded, for instance by a new light count.
KtStatus plan_populate(KtLightBaseEnvironment *r, KtGenericLight *) {
  ++g_populates;
  if (r->ring) return 0;
  KtStatus s = 0;
  for (const Planned &p : g_planned) {
    KtShader *light = po::po_benv_distant_create();
    if (!light) return kNoMemory;
    // The statuses are joined with |=, so a failing step does not stop the others but still shows
    // in the result the tests compare with 0.
    s |= po::set_point(light, "location", p.location);
    s |= po::set_point(light, "to", KtVector{0, 0, 0});
    s |= po::set_colour(light, "colour", p.colour);
    s |= po::po_benv_set_shadow_args(r, light, false);
    // The light's intensity is derived from its colour and the record's mode, so the colour has to
    // be set before this call, and the reset and the append follow once the light is complete.
    s |= po::ks_po_benv_set_light_intensity(r, light, p.a, p.b, po::kReceiversAll);
    s |= po::po_benv_reset_light(r, light);
    s |= po::po_benv_ring_append(r, light);
  }
  // The new ring was built from the current arguments, so no change is pending. The mask starts as
  // all ones and would otherwise stay so, hiding the single bits the tests look for.
  r->changes = 0;
  return s;
}

// Gives each test a started kernel, a record filled by plan_populate and an owner light holding
// it. The kernel is declared first, so it is destroyed last, after TearDown has released the
// record and the owner that depend on it.
struct Base : ::testing::Test {
  Kernel kernel;
  KtLightBaseEnvironment *record = nullptr;
  std::unique_ptr<Owner> owner;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u);
    record = KiLightBaseEnvironmentCreate();
    ASSERT_NE(record, nullptr);
    record->populate = plan_populate;
    owner = std::make_unique<Owner>(record);
    // The plan and the counter are globals and outlive the fixture, so they are cleared here or
    // one test's lights would show up in the next.
    g_planned.clear();
    g_populates = 0;
    // The values the light shaders' arguments start at (a distant light refuses 0).
    set(KI_BENV_ARG_SHADOW_QUALITY, ki::data_int32(4));
    set(KI_BENV_ARG_SHADOW_SOFTNESS, ki::data_float(1));
    set(KI_BENV_ARG_SHADOW_TYPE, enum_value(1));
    set(KI_BENV_ARG_SHADOW_TRANSPARENCY, ki::data_bits(8));
  }
  // The record goes first and its owner after it. If SetUp stopped before creating the record the
  // pointer is still null, which the destroy call accepts with status 0.
  void TearDown() override {
    KiLightBaseEnvironmentDestroy(record);
    owner.reset();
  }
  // Passes the value by the address of the local copy and returns the status. Tests that only
  // prepare a record ignore that status; tests about refusals compare it.
  KtStatus set(KtNat32 id, _data v) { return KiLightBaseEnvironmentSetArg(owner->light, record, id, &v); }
  // Shadows on with jittered directions, every point jittered.
  void soft_shadows(KtNat32 count) {
    set(KI_BENV_ARG_SHADOWS, ki::data_bool(1));
    set(KI_BENV_ARG_SHADOW_TYPE, enum_value(2));
    set(KI_BENV_ARG_NOISE_FACTOR, ki::data_float(1));
    set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(count));
  }
};

// A cone of 2 pi / N steradians has 1 - cos = 1 / N, so its sine squared is about 2 / N. For N =
// 100 that gives sqrt(0.02) = 0.1414. The rows for 99 and 1001 expect the radii of 100 and 1000,
// so the count is held within that range.
TEST_F(Base, TheJitterConeCoversAboutTwoPiOverNSteradians) {
  const struct {
    KtNat32 count;
    KtFloat radius;
  } cases[] = {{99, 0.14142136f}, {100, static_cast<KtFloat>(std::sqrt(0.02))},
               {1000, static_cast<KtFloat>(std::sqrt(0.002))}, {1001, 0.04472136f}};
  for (auto c : cases) {
    soft_shadows(c.count);
    ASSERT_EQ(KiLightBaseEnvironmentPopulate(record, owner->light), 0u);
    EXPECT_FLOAT_EQ(record->cone_radius, c.radius) << c.count;
    // The cosine belongs to the same cone: a radius of 0.14142136 squares to 0.02, which leaves
    // sqrt(0.98), about 0.98995.
    EXPECT_FLOAT_EQ(record->cone_cosine, static_cast<KtFloat>(std::sqrt(1.0 - double(c.radius) * c.radius))) << c.count;
  }
  // Without shadows, without noise or with another shadow type the cone stays.
  const KtFloat kept = record->cone_radius;
  set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(10));
  // Each round switches one condition off while the other two stay on, so every one of them is
  // shown to be needed.
  for (auto off : {std::make_pair(KI_BENV_ARG_SHADOWS, ki::data_bool(0)),
                   std::make_pair(KI_BENV_ARG_NOISE_FACTOR, ki::data_float(0)),
                   std::make_pair(KI_BENV_ARG_SHADOW_TYPE, enum_value(1))}) {
    // Everything is switched on again first, undoing the previous round. A count of 10 would be
    // held at 100 and give 0.1414, while the radius kept from 1001 is 0.0447, so a recomputed cone
    // could not go unnoticed.
    soft_shadows(10);
    set(off.first, off.second);
    ASSERT_EQ(KiLightBaseEnvironmentPopulate(record, owner->light), 0u);
    EXPECT_EQ(record->cone_radius, kept) << off.first;
  }
}

TEST_F(Base, ArgumentsNeedTheirTypeAndMarkChangesOnlyWhileTheRingExists) {
  EXPECT_EQ(set(KI_BENV_ARG_INTENSITY, ki::data_int32(3)), kBad);
  EXPECT_EQ(set(KI_BENV_ARG_SHADOWS, ki::data_int32(1)), kBad) << "a boolean is no integer";
  // Ids outside the base light's range get a status of their own, distinct from the one for a
  // wrong type, so a caller can tell an unknown id from a bad value.
  EXPECT_EQ(set(13, ki::data_float(1)), kNotMine);
  EXPECT_EQ(set(0, ki::data_float(1)), kNotMine);
  // A missing value and a missing record are answered like a wrong type, without being read.
  EXPECT_EQ(KiLightBaseEnvironmentSetArg(owner->light, record, 1, nullptr), kBad);
  EXPECT_EQ(KiLightBaseEnvironmentSetArg(owner->light, nullptr, 1, nullptr), kBad);
  EXPECT_EQ(record->changes, 0xFFFFFFFFu) << "all ones until the owner populates";
  // One light is enough, but it is needed: plan_populate makes a ring only by appending to it, and
  // the changes below are marked only while a ring exists.
  g_planned = {{{0, 0, 1}, {1, 1, 1}}};
  set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(1));
  ASSERT_EQ(KiLightBaseEnvironmentPopulate(record, owner->light), 0u);
  ASSERT_NE(record->ring, nullptr);
  // Pairs the value an argument already holds with a different one and the bit that the difference
  // must set. The held values for type, transparency, quality and softness are those SetUp gave;
  // the others are still at zero.
  struct Change {
    KtNat32 id;
    _data same, other;
    KtNat32 bit;
  } changes[] = {
      {KI_BENV_ARG_INTENSITY, ki::data_float(0), ki::data_float(2), 0x1},
      {KI_BENV_ARG_INTENSITY_MODE, enum_value(0), enum_value(5), 0x2},
      {KI_BENV_ARG_SHADOWS, ki::data_bool(0), ki::data_bool(1), 0x4},
      {KI_BENV_ARG_SHADOW_TYPE, enum_value(1), enum_value(2), 0x8},
      {KI_BENV_ARG_SHADOW_TRANSPARENCY, ki::data_bits(8), ki::data_bits(1), 0x10},
      {KI_BENV_ARG_SHADOW_ACCELERATION, ki::data_bits(0), ki::data_bits(2), 0x20},
      {KI_BENV_ARG_SHADOW_RESOLUTION, ki::data_int32(0), ki::data_int32(256), 0x40},
      {KI_BENV_ARG_SHADOW_QUALITY, ki::data_int32(4), ki::data_int32(5), 0x80},
      {KI_BENV_ARG_SHADOW_SOFTNESS, ki::data_float(1), ki::data_float(2), 0x100},
      {KI_BENV_ARG_SHADOW_TOLERANCE, ki::data_float(0), ki::data_float(0.1f), 0x200},
      {KI_BENV_ARG_NOISE_FACTOR, ki::data_float(0), ki::data_float(0.5f), 0x400},
  };
  for (const Change &c : changes) {
    // Clearing the mask for each argument makes the last comparison exact: the bit must be set and
    // no other bit with it.
    record->changes = 0;
    EXPECT_EQ(set(c.id, c.same), 0u) << c.id;
    EXPECT_EQ(record->changes, 0u) << "the same value, id " << c.id;
    EXPECT_EQ(set(c.id, c.other), 0u) << c.id;
    EXPECT_EQ(record->changes, c.bit) << c.id;
  }
  record->changes = 0;
  // The NaN is written straight into the record, so that the held value and the new one are both
  // NaN. As NaN compares unequal to itself, the setter finds a difference and marks bit 0x1.
  record->intensity = std::nanf("");
  set(KI_BENV_ARG_INTENSITY, ki::data_float(std::nanf("")));
  EXPECT_EQ(record->changes, 0x1u) << "a NaN always differs";
}

TEST_F(Base, ANewLightCountDiscardsTheRingAndTheSameOneKeepsIt) {
  g_planned = {{{0, 0, 1}, {1, 1, 1}}, {{1, 0, 0}, {1, 1, 1}}};
  // The flag is set before the light count, because the words are allocated while the count is
  // being set.
  record->state |= po::kStateLightWords;
  set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(2));
  ASSERT_EQ(KiLightBaseEnvironmentPopulate(record, owner->light), 0u);
  KtShaderReference ring = record->ring;
  ASSERT_NE(ring, nullptr);
  // A made-up address that is only compared and cleared. It shows that discarding the ring also
  // takes the shadow map off the owner light.
  owner->light->shadow_map = reinterpret_cast<void *>(0x10);
  EXPECT_EQ(set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(2)), 0u);
  EXPECT_EQ(record->ring, ring);
  EXPECT_EQ(record->changes & po::kChangeLightCount, 0u);
  // Going from 2 to 3 makes the ring useless, since it holds one light for each planned direction.
  // The ring is dropped at once, not at the next populate.
  EXPECT_EQ(set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(3)), 0u);
  EXPECT_EQ(record->ring, nullptr);
  EXPECT_EQ(record->changes & po::kChangeLightCount, po::kChangeLightCount);
  EXPECT_EQ(owner->light->shadow_map, nullptr);
  ASSERT_NE(record->light_words, nullptr);
  // Before any ring the words follow every new count: the last one may be written.
  set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(5));
  set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(10));
  ASSERT_NE(record->light_words, nullptr);
  // Index 9 is the last of ten words. If the allocation had stayed at the five words of the count
  // before, this write would run past its end.
  record->light_words[9] = 7;
  // With a count of zero no words are kept at all, so the pointer must be null and not an
  // allocation of size zero.
  EXPECT_EQ(set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(0)), 0u);
  EXPECT_EQ(record->light_words, nullptr);
}

// The lights get 2 * 3 = 6 and 0.5 * 4 = 2. The record's own intensity of 7 is stored as the scale
// but is not multiplied in, and no illuminances are gathered.
TEST_F(Base, InModeZeroTheOwnerSetsIntensitiesAsTheyAre) {
  g_planned = {{{0, 0, 1}, {1, 0.5f, 0}, 2, 3}, {{1, 0, 0}, {0, 1, 0}, 0.5f, 4}};
  set(KI_BENV_ARG_INTENSITY, ki::data_float(7));
  set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(2));
  ASSERT_EQ(KiLightBaseEnvironmentPopulate(record, owner->light), 0u);
  const auto lights = ring_of(record->ring);
  ASSERT_EQ(lights.size(), 2u);
  EXPECT_FLOAT_EQ(float_arg(lights[0], "intensity"), 6.0f);
  EXPECT_FLOAT_EQ(float_arg(lights[1], "intensity"), 2.0f);
  EXPECT_EQ(record->scaled_intensity, 7.0f);
  EXPECT_EQ(record->state & po::kStateIlluminances, 0u);
}

// With the colour's photometric value p and a = 2, the back face gathers 2p, the largest of the
// six. The scale becomes 3 / 2p, and the light ends at 2p * 3 / 2p = 3. Its b of 0 would have made
// the product of mode zero 0, so b has no part in this mode.
TEST_F(Base, NormalisedIntensitiesDivideByTheBrightestFace) {
  const KtColour white{1, 1, 1};
  const KtFloat p = KiPhotoConvertToPhoto(&white);
  g_planned = {{{0, 0, 1}, white, 2, 0}};  // shining straight down the first receiver
  set(KI_BENV_ARG_INTENSITY_MODE, enum_value(5));
  set(KI_BENV_ARG_INTENSITY, ki::data_float(3));
  set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(1));
  ASSERT_EQ(KiLightBaseEnvironmentPopulate(record, owner->light), 0u);
  EXPECT_EQ(record->illuminances[0], 0.0) << "nothing on the lit face";
  EXPECT_FLOAT_EQ(static_cast<float>(record->illuminances[1]), 2 * p) << "the whole value on the back face";
  for (int i = 2; i < 6; ++i) EXPECT_NEAR(record->illuminances[i], 0.0, 1e-4) << "the others are perpendicular, " << i;
  EXPECT_FLOAT_EQ(record->scaled_intensity, 3 / (2 * p));
  EXPECT_FLOAT_EQ(float_arg(ring_of(record->ring)[0], "intensity"), 3.0f) << "its value times intensity over it";
}

// Dividing by an almost black face would make the scale enormous. When the brightest face is below
// the floor the division is left out, so the scale stays 4 and each light gets its photometric
// value p times 4.
TEST_F(Base, IlluminancesBelowTheFloorKeepTheIntensityAsTheScale) {
  const KtColour faint{1e-9f, 0, 0};
  const KtFloat p = KiPhotoConvertToPhoto(&faint);
  g_planned = {{{0, 0, 1}, faint}, {{0, 1, 0}, faint}};
  set(KI_BENV_ARG_INTENSITY_MODE, enum_value(6));
  set(KI_BENV_ARG_INTENSITY, ki::data_float(4));
  set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(2));
  ASSERT_EQ(KiLightBaseEnvironmentPopulate(record, owner->light), 0u);
  EXPECT_EQ(record->scaled_intensity, 4.0f);
  for (KtShader *l : ring_of(record->ring)) EXPECT_FLOAT_EQ(float_arg(l, "intensity"), p * 4) << "still multiplied";
}

// A jitter filter that records the direction it is asked about and accepts it.
KtVector g_jittered{};
// Returning 0 accepts the direction; a filter that returns 1 refuses it. The direction is copied
// because the pointer is only good for the duration of the call.
KtInt32 record_direction(const KtVector *d, KtLightBaseEnvironment *) {
  g_jittered = *d;
  return 0;
}

// The jitter needs an axis that is not parallel to the light's direction to span the plane across
// it. For a direction along z that axis is y, and the signs of the expected x and y follow from
// this choice.
TEST_F(Base, ADirectionAlongZIsJitteredAboutY) {
  g_planned = {{{0, 0, 1}, {1, 1, 1}}};
  // A count of 1 is held at 100 for the cone, which is where the radius of 0.14142136 used below
  // comes from.
  soft_shadows(1);
  record->direction_filter = record_direction;
  ASSERT_EQ(KiLightBaseEnvironmentPopulate(record, owner->light), 0u);
  // The context is created from a copy, as a render does it, so the populated record is only the
  // source here.
  KtLightBaseEnvironment *render = KiLightBaseEnvironmentCopy(record);
  ASSERT_NE(render, nullptr);
  KtLightContext lc{};
  lc.point = KtPoint{0, 0, 0};
  lc.normal = KtVector{0, 0, 1};
  lc.shadows = 1;
  KtLightContext *out = &lc;
  KtBoolean inside = 0;
  // A length no unit direction has: if the filter were never called, these values would remain and
  // the comparisons below would fail.
  g_jittered = KtVector{9, 9, 9};
  EXPECT_EQ(KiLightBaseEnvironmentCreateContext(&lc, &out, render, 0, &inside) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(inside, 0) << "cleared after the test";
  // The draws the populate's seed gives: one float for the noise, one double for the angle.
  KtRandomGenerator g = KiRandomGeneratorCreate();
  // The same seed and the same order of draws are needed to predict the angle. The float drawn for
  // the noise is thrown away here, but without it the double would come from another place in the
  // sequence.
  KiRandomGeneratorInitialise(0x12345678, g);
  KiRandomGeneratorFloat(g);
  const double phi = 2 * M_PI * KiRandomGeneratorDouble(g);
  KiRandomGeneratorDestroy(g);
  const float r = 0.14142136f, c = std::sqrt(1 - r * r);
  // e = y: v = y x z = (r, 0, 0), z x v = (0, r, 0).
  EXPECT_NEAR(g_jittered.x, std::sin(phi) * r, 1e-6);
  // The three parts are sin(phi) * r, cos(phi) * r and c. Their squares add up to r * r + c * c =
  // 0.02 + 0.98 = 1, so the jittered direction is still a unit vector.
  EXPECT_NEAR(g_jittered.y, std::cos(phi) * r, 1e-6);
  EXPECT_NEAR(g_jittered.z, c, 1e-6);
  ASSERT_NE(out, nullptr);
  // The jitter serves the shadow test only. Shading must see the light's true direction, or the
  // noise would move into the lighting itself.
  EXPECT_NEAR(out->samples->direction.z, 1.0f, 1e-6) << "the sample's own direction is put back";
  // Detaching comes before destroying: a copy carries its source's shadow data, and taking the
  // pointers off first leaves that data to the source.
  EXPECT_EQ(KiLightBaseEnvironmentDetachShadowData(render), 0u);
  KiLightBaseEnvironmentDestroy(render);
}

TEST_F(Base, APointNoLightReachesGetsNoContextAndSucceeds) {
  g_planned = {{{0, 0, 1}, {1, 1, 1}}, {{0.2f, 0, 1}, {1, 1, 1}}};
  set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(2));
  ASSERT_EQ(KiLightBaseEnvironmentPopulate(record, owner->light), 0u);
  KtLightBaseEnvironment *render = KiLightBaseEnvironmentCopy(record);
  ASSERT_NE(render, nullptr);
  KtLightContext lc{};
  lc.normal = KtVector{0, 0, -1};  // facing away from both
  KtLightContext *out = &lc;
  EXPECT_EQ(KiLightBaseEnvironmentCreateContext(&lc, &out, render, 5, nullptr), 0u);
  // A null context together with status 0 means that no light reaches the point. Callers have to
  // test the pointer, as the status alone does not tell them.
  EXPECT_EQ(out, nullptr);
  lc.normal = KtVector{0, 0, 1};
  // The call before set the pointer to null, so it has to be aimed at the caller's context again.
  out = &lc;
  EXPECT_EQ(KiLightBaseEnvironmentCreateContext(&lc, &out, render, 5, nullptr), 0u);
  ASSERT_EQ(out, &lc);
  EXPECT_EQ(lc.render_kind_5, 1) << "sample type 5";
  int n = 0;
  KtLightSample *s = lc.samples;
  // The samples form a closed ring and lc.samples is one of them. Stepping first and testing
  // afterwards visits each sample once and ends on the one it started from; a test for null would
  // never end the walk.
  do {
    s = s->next;
    ++n;
    EXPECT_EQ(s->transmission, 1.0f) << "no shadow test asked";
  } while (s != lc.samples);
  EXPECT_EQ(n, 2);
  KiLightBaseEnvironmentDetachShadowData(render);
  KiLightBaseEnvironmentDestroy(render);
}

TEST_F(Base, AppearanceNeedsAllItsInputs) {
  // Starts with a colour other than black, so that the zero sum below proves the output was
  // cleared although the call failed.
  KtColour out{5, 5, 5};
  const KtVector up{0, 0, 1};
  EXPECT_EQ(KiLightBaseEnvironmentAppearance(record, &up, nullptr), kBad);
  EXPECT_EQ(KiLightBaseEnvironmentAppearance(record, &up, &out), kBad) << "no call-back";
  EXPECT_EQ(out.r + out.g + out.b, 0.0f) << "cleared first";
  EXPECT_EQ(KiLightBaseEnvironmentAppearance(nullptr, &up, &out), kBad);
  EXPECT_EQ(KiLightBaseEnvironmentAppearance(record, nullptr, &out), kBad);
  using Appearance = KtStatus (*)(KtLightBaseEnvironment *, const KtVector *, KtColour *);
  // The function must also be reachable through the call-back table, where it is stored under a
  // general type; the cast restores the signature before the two addresses are compared.
  EXPECT_EQ(reinterpret_cast<Appearance>(KiCallBackGet(KI_CB_LIGHT_BASE_ENVIRONMENT_APPEARANCE)),
            &KiLightBaseEnvironmentAppearance);
}

int g_filtered = 0;
// Counts how often it is asked and lets the point through, so that a refusal by the filter cannot
// be the reason for a null context.
KtInt32 count_and_pass(KtLightBaseEnvironment *, KtLightContext *) {
  ++g_filtered;
  return 0;
}

TEST_F(Base, CallsBeforeAPopulateFailInsteadOfReachingForTheRing) {
  // A point lit by a record not yet populated: no light is visible, which is no
  // failure; the context filter is still asked first and the caller's context marked.
  KtLightContext lc{};
  KtLightContext *out = &lc;
  g_filtered = 0;
  record->context_filter = count_and_pass;
  EXPECT_EQ(KiLightBaseEnvironmentCreateContext(&lc, &out, record, 5, nullptr), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(g_filtered, 1);
  EXPECT_EQ(lc.complete, 1);
  EXPECT_EQ(lc.render_kind_5, 1);
  record->context_filter = nullptr;
  // Shadow maps and power need the ring and report that it is not ready. The calls that only
  // release or reset have nothing to do without one and return 0.
  EXPECT_EQ(KiLightBaseEnvironmentCreateShadowMap(owner->light, record), kNotReady);
  EXPECT_EQ(KiLightBaseEnvironmentCreateShadowMap(owner->light, nullptr), kNotReady);
  // Starts as white, to show that the power is cleared even when the call fails.
  KtColour power{1, 1, 1};
  EXPECT_EQ(KiLightBaseEnvironmentEvaluatePower(owner->light, &power), kNotReady);
  EXPECT_EQ(power.r, 0.0f);
  Owner none;
  EXPECT_EQ(KiLightBaseEnvironmentEvaluatePower(none.light, &power), kNotReady) << "a light without record";
  EXPECT_EQ(KiLightBaseEnvironmentDestroyShadowMap(owner->light), 0u);
  EXPECT_EQ(KiLightBaseEnvironmentReset(owner->light), 0u);
  EXPECT_EQ(KiLightBaseEnvironmentReset(none.light), 0u);
  EXPECT_EQ(KiLightBaseEnvironmentCopy(record), nullptr) << "a copy needs a ring";
  EXPECT_EQ(KiLightBaseEnvironmentCopy(nullptr), nullptr);
  EXPECT_EQ(KiLightBaseEnvironmentDetachShadowData(record), 0u);
  EXPECT_EQ(KiLightBaseEnvironmentPopulate(nullptr, owner->light), kBad);
  EXPECT_EQ(KiLightBaseEnvironmentCreateExtension(nullptr), kBad);
  EXPECT_EQ(KiLightBaseEnvironmentDestroy(nullptr), 0u);
}

// The power is the sum of each light's colour times its intensity. The red light adds 2 * 1 and
// the green one 3 * 1, giving (2, 3, 0), so a walk that missed either light would leave its
// channel at 0.
TEST_F(Base, PowerAndResetWalkTheOwnersRing) {
  g_planned = {{{0, 0, 1}, {1, 0, 0}, 2, 1}, {{1, 0, 0}, {0, 1, 0}, 3, 1}};
  set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(2));
  ASSERT_EQ(KiLightBaseEnvironmentPopulate(record, owner->light), 0u);
  KtColour power{};
  EXPECT_EQ(KiLightBaseEnvironmentEvaluatePower(owner->light, &power), 0u);
  EXPECT_FLOAT_EQ(power.r, 2.0f);
  EXPECT_FLOAT_EQ(power.g, 3.0f);
  EXPECT_EQ(KiLightBaseEnvironmentReset(owner->light), 0u);
}

KtStatus refuse_extension(void **) { return kNoMemory; }

// A failing create-extension call-back only reports: the record is its caller's to
// destroy, once.
TEST_F(Base, AFailedExtensionLeavesTheRecordToItsCaller) {
  // The record has no extension yet, so a failure must leave the pointer null. TearDown still
  // destroys the record, which would be a second release if the failing call had destroyed it too.
  record->create_extension = refuse_extension;
  EXPECT_EQ(KiLightBaseEnvironmentCreateExtension(record), kNoMemory);
  EXPECT_EQ(record->extension, nullptr);
  EXPECT_EQ(set(KI_BENV_ARG_INTENSITY, ki::data_float(2)), 0u) << "the record is still there";
}

// A result other than 0 makes the copy give up, even though nothing failed to allocate.
KtStatus refuse_copy(void *, void *) { return 2; }

TEST_F(Base, ACopyThatFailsLeavesNothingBehind) {
  g_planned = {{{0, 0, 1}, {1, 1, 1}}, {{1, 0, 0}, {1, 1, 1}}, {{0, 1, 0}, {1, 1, 1}}};
  record->state |= po::kStateLightWords;
  set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(3));
  ASSERT_EQ(KiLightBaseEnvironmentPopulate(record, owner->light), 0u);
  record->copy_extension = refuse_copy;
  EXPECT_EQ(KiLightBaseEnvironmentCopy(record), nullptr) << "the copy call-back refuses";
  record->copy_extension = nullptr;
  std::uint64_t failures = 0;
  // Lets the n-th allocation of a copy fail, for n = 1, 2, 3 and so on. The loop ends at the first
  // n that is not reached, because the copy then needed fewer allocations and each of them has had
  // its turn. The bound of 2000 only keeps the loop finite.
  for (std::uint64_t n = 1; n < 2000; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtLightBaseEnvironment *c = KiLightBaseEnvironmentCopy(record);
    // Disarmed before anything else runs, so that the checks and the release of the copy cannot
    // meet the planned failure.
    ki::fault::disarm(ki::fault::Site::allocate);
    const bool reached = ki::fault::injected(ki::fault::Site::allocate) > 0;
    // A copy may come back even though an allocation failed. It must then be whole, with all three
    // lights, and not a shorter ring passed off as a success.
    if (c) {
      EXPECT_EQ(ring_of(c->ring).size(), 3u) << n;
      KiLightBaseEnvironmentDetachShadowData(c);
      KiLightBaseEnvironmentDestroy(c);
    } else {
      ++failures;
    }
    if (!reached) break;
  }
  // Guards the loop itself: if the fault were never injected, the first copy would succeed and the
  // test would pass without having tried anything.
  EXPECT_GT(failures, 3u);
  EXPECT_EQ(ring_of(record->ring).size(), 3u) << "the source is as it was";
}

TEST_F(Base, ACopySharesItsSourcesShadowDataAndDetachesFromIt) {
  g_planned = {{{0, 0, 1}, {1, 1, 1}}, {{1, 0, 0}, {1, 1, 1}}};
  set(KI_BENV_ARG_LIGHT_COUNT, ki::data_nat32(2));
  ASSERT_EQ(KiLightBaseEnvironmentPopulate(record, owner->light), 0u);
  const auto lights = ring_of(record->ring);
  // The shadow map hangs on the generic light behind the shader, so the test reaches through the
  // shader's data to set and read it.
  auto *first = static_cast<KtGenericLight *>(KsShaderGetShaderData(lights[0]));
  ASSERT_NE(first, nullptr);
  void *map = reinterpret_cast<void *>(0x1234);  // never read: only carried and cleared
  first->shadow_map = map;
  KtLightBaseEnvironment *c = KiLightBaseEnvironmentCopy(record);
  ASSERT_NE(c, nullptr);
  const auto copies = ring_of(c->ring);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_NE(copies[0], lights[0]) << "lights of its own";
  // Only the first light was given a map. Its copy must hold the same pointer, and the second copy
  // none, so each light's data goes to its counterpart in ring order.
  EXPECT_EQ(static_cast<KtGenericLight *>(KsShaderGetShaderData(copies[0]))->shadow_map, map);
  EXPECT_EQ(static_cast<KtGenericLight *>(KsShaderGetShaderData(copies[1]))->shadow_map, nullptr);
  EXPECT_EQ(KiLightBaseEnvironmentDetachShadowData(c), 0u);
  EXPECT_EQ(static_cast<KtGenericLight *>(KsShaderGetShaderData(copies[0]))->shadow_map, nullptr);
  EXPECT_EQ(KiLightBaseEnvironmentDestroy(c), 0u);
  EXPECT_EQ(first->shadow_map, map) << "the source keeps its data";
  // Taken off before TearDown destroys the record, which must not find a made-up address where it
  // expects a shadow map.
  first->shadow_map = nullptr;
}

}  // namespace
