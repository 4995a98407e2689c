// Final-gather class 1: registered while the module runs with the registry, skipped
// without it; one use over two quads (the "area" light it makes, the light at a point
// facing them, a changed argument preparing the light anew) and refused input.

#include <gtest/gtest.h>

#include "ki_final_gather.h"
#include "ki_lighting.h"
#include "rp_gather.h"
#include "rp_scene.h"

namespace {

using rpscene::quad;
using rpscene::ring_of;

constexpr KtNat32 kClass = 1;
// Refusals are compared with this whole word, not masked with a failure bit, so a call that fails
// with another status also fails the test.
constexpr KtStatus kBad = 0x40000012u;

// Both calls must answer 0 here: a missing registry is not an error, so neither the start nor the
// stop of the module fails because of it.
TEST(GatherPart, WithoutTheRegistryThePartIsSkipped) {
  rpscene::Kernel kernel{false, false};
  EXPECT_EQ(kernel.start_status, 0u);
  rp::State *state = rp::ks_ra_state();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(rp::ks_rp_init_gather(*state), 0u);
  EXPECT_EQ(rp::ks_rp_term_gather(*state), 0u);
}

// The kernel is a member, so it is up before SetUp and goes down only after TearDown has ended the
// gather and destroyed the list.
class GatherTest : public ::testing::Test {
 protected:
  rpscene::Kernel kernel{true, true};
  std::vector<KtPrim *> prims;
  _pref *list = nullptr;
  KtFinalGatherData *data = nullptr;

  // The order of the edges sets the facing: (0,1,0) x (1,0,0) = (0,0,-1). Together the quads cover
  // x from 0 to 2 and y from 0 to 1.
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    // Two unit quads side by side at z = 1, facing down.
    prims = {quad({0, 0, 1}, {0, 1, 0}, {1, 0, 0}), quad({1, 0, 1}, {0, 1, 0}, {1, 0, 0})};
    list = ring_of(prims);
  }
  void TearDown() override {
    // The gather ends before the list it was begun over is destroyed. A test that ends it itself
    // must null the pointer, or it would be ended twice.
    if (data) KiFinalGatherEnd(data);
    KiPrimitiveReferenceDestroy(list, 1);
  }
  rp::GatherRecord *record() { return data ? static_cast<rp::GatherRecord *>(data->own) : nullptr; }
  // A failed ASSERT leaves only this helper and the test goes on, which is why record() answers
  // null without data and its callers check for that.
  void begin() { ASSERT_EQ(KiFinalGatherBegin(list, kClass, &data), 0u); }
};

TEST_F(GatherTest, TheModulesStartRegistersTheSixCallBacksAndItsStopRemovesThem) {
  const struct {
    KtNat32 slot;
    KtFunc f;
  } slots[] = {
      {KI_FINAL_GATHER_SLOT_BEGIN, ki::as_func(rp::rp_final_gather_begin)},
      {KI_FINAL_GATHER_SLOT_END, ki::as_func(rp::rp_final_gather_end)},
      {KI_FINAL_GATHER_SLOT_SET_ARG, ki::as_func(rp::rp_final_gather_data_set_arg)},
      {KI_FINAL_GATHER_SLOT_GET_ARG, ki::as_func(rp::rp_final_gather_data_get_arg)},
      {KI_FINAL_GATHER_SLOT_SAMPLES, ki::as_func(rp::rp_final_gather_samples)},
      {KI_FINAL_GATHER_SLOT_IRRADIANCE, ki::as_func(rp::rp_final_gather_irradiance)},
  };
  for (const auto &s : slots) {
    KtFunc f = nullptr;
    ASSERT_EQ(KiFinalGatherClassGetCallBack(kClass, s.slot, &f), 0u) << s.slot;
    EXPECT_EQ(f, s.f) << s.slot;
  }
  rp::State *state = rp::ks_ra_state();
  ASSERT_EQ(rp::ks_rp_term_gather(*state), 0u);
  KtFunc f = nullptr;
  EXPECT_NE(KiFinalGatherClassGetCallBack(kClass, KI_FINAL_GATHER_SLOT_BEGIN, &f), 0u);
  ASSERT_EQ(rp::ks_rp_init_gather(*state), 0u);  // back for the module's own stop
}

TEST_F(GatherTest, BeginMakesAnAreaLightOverAGroupOfCopies) {
  begin();
  rp::GatherRecord *r = record();
  ASSERT_NE(r, nullptr);
  ASSERT_NE(r->light, nullptr);
  EXPECT_EQ(r->flags, 0u);
  ASSERT_NE(r->list, nullptr);
  EXPECT_NE(r->list, list);
  EXPECT_NE(r->list->next->datum, prims[0]);  // the members are copies
  const struct {
    const char *name;
    KtNat32 word;
  } args[] = {{"shadow type", 2}, {"shadows", 1}, {"colour filtering", 1}};
  for (const auto &a : args) {
    _data v = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(r->light, a.name, &v), 0u) << a.name;
    // The value is read as one 32-bit word whichever type the argument has.
    EXPECT_EQ(v.value.nat32, a.word) << a.name;
  }
  _data group = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(r->light, "primitive", &group), 0u);
  EXPECT_NE(group.value.ptr, nullptr);
  ASSERT_EQ(KiFinalGatherEnd(data), 0u);
  data = nullptr;
}

TEST_F(GatherTest, TheLightAtAPointFacingTheQuadsIsTheSumOfItsSamples) {
  begin();
  // One unit below the middle of the edge the two quads share, so both contribute.
  const KtPoint p{1.0f, 0.5f, 0.0f};
  const KtVector up{0, 0, 1};
  KtLightSample *samples = nullptr;
  ASSERT_EQ(KiFinalGatherSamples(data, &p, &up, &samples), 0u);
  ASSERT_NE(samples, nullptr);
  // The expected light is this sum, not a computed constant, so the irradiance call must arrive at
  // the same samples for the same point and normal.
  const KtColour sum = rp::rp_sample_sum(samples);
  ASSERT_GT(sum.r + sum.g + sum.b, 0.0f);

  rp::State *state = rp::ks_ra_state();
  // The ambient colour is set in both rounds: with the switch off red must stay sum.r, with it on
  // it must be sum.r + 0.25. Three different values would show up swapped channels.
  for (const bool ambient : {false, true}) {
    state->ambient = ambient;
    rp::ks_ra_globals().ambient = KtColour{0.25f, 0.5f, 0.75f};
    KtColour c{};
    KtBoolean received = 0;
    ASSERT_EQ(KiFinalGatherIrradiance(data, &p, &up, &c, &received), 0u);
    const KtFloat a = ambient ? 1.0f : 0.0f;
    EXPECT_NEAR(c.r, sum.r + a * 0.25f, 1e-5f) << ambient;
    EXPECT_NEAR(c.g, sum.g + a * 0.5f, 1e-5f) << ambient;
    EXPECT_NEAR(c.b, sum.b + a * 0.75f, 1e-5f) << ambient;
    EXPECT_EQ(received, 1u);
  }
  // Ambient is off again, so the answer below concerns the quads' light alone. The flag starts at
  // 1 there, so reading 0 proves that the call wrote it.
  state->ambient = 0;
  // Facing away, nothing arrives.
  const KtVector down{0, 0, -1};
  KtColour c{1, 1, 1};
  KtBoolean received = 1;
  ASSERT_EQ(KiFinalGatherIrradiance(data, &p, &down, &c, &received), 0u);
  EXPECT_EQ(received, 0u);
}

TEST_F(GatherTest, ASetArgumentPreparesTheLightAgainAtTheNextSamples) {
  begin();
  rp::GatherRecord *r = record();
  ASSERT_NE(r, nullptr);
  const _data bound = ki::data_float(0.5f);
  ASSERT_EQ(KiFinalGatherDataSetArg(data, 4, &bound), 0u);
  // Setting only marks the record; the new value can be read back at once, while the mark stays
  // until the next samples are asked for.
  EXPECT_EQ(r->flags & rp::kGatherChanged, rp::kGatherChanged);
  _data back = ki::data_none();
  ASSERT_EQ(KiFinalGatherDataGetArg(data, 4, &back), 0u);
  EXPECT_FLOAT_EQ(back.value.flt, 0.5f);
  const KtPoint p{1.0f, 0.5f, 0.0f};
  const KtVector up{0, 0, 1};
  KtLightSample *samples = nullptr;
  ASSERT_EQ(KiFinalGatherSamples(data, &p, &up, &samples), 0u);
  EXPECT_EQ(r->flags & rp::kGatherChanged, 0u);
  EXPECT_NE(samples, nullptr);
  // Two passes give the light of one.
  const _data twice = ki::data_word(KI_TYPE_BITFIELD, 1);
  ASSERT_EQ(KiFinalGatherDataSetArg(data, KI_FINAL_GATHER_DATA_FLAGS, &twice), 0u);
  // Summed before the next call overwrites the pointer. These samples predate the flag, so they
  // are the one-pass light: if red is 0.4 here, two passes must also give 0.4, not 0.8.
  const KtColour once = rp::rp_sample_sum(samples);
  ASSERT_EQ(KiFinalGatherSamples(data, &p, &up, &samples), 0u);
  const KtColour again = rp::rp_sample_sum(samples);
  EXPECT_NEAR(again.r, once.r, 1e-5f);
  EXPECT_NEAR(again.g, once.g, 1e-5f);
}

TEST_F(GatherTest, RefusedInput) {
  begin();
  _data v = ki::data_float(1.0f);
  KtLightSample *samples = nullptr;
  const KtPoint p{0, 0, 0};
  const KtVector n{0, 0, 1};
  KtColour c{};
  KtBoolean received = 0;
  // The class's own functions are called directly, so the refusals are theirs and not those of the
  // general calls. Both missing pointers and argument numbers outside the accepted ones (5 to get,
  // 7 to set) are tried.
  const KtStatus answers[] = {
      rp::rp_final_gather_end(nullptr),
      rp::rp_final_gather_data_get_arg(nullptr, 4, &v),
      rp::rp_final_gather_data_set_arg(nullptr, 4, &v),
      rp::rp_final_gather_data_get_arg(data, 5, &v),
      rp::rp_final_gather_data_set_arg(data, 7, &v),
      rp::rp_final_gather_samples(nullptr, &p, &n, &samples),
      rp::rp_final_gather_samples(data, &p, &n, nullptr),
      rp::rp_final_gather_irradiance(data, &p, &n, nullptr, &received),
  };
  for (KtStatus s : answers) EXPECT_EQ(s, kBad);
  // One refused call was given this pointer's address, and a refusal must leave the output
  // untouched.
  EXPECT_EQ(samples, nullptr);
  (void)c;
}

}  // namespace
