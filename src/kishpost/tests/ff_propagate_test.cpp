// Feature-following propagation: what is traced from seeds and pending marks, how
// many samples a pixel takes, where they lie (Halton offsets), what a seed keeps,
// where pending marks may go, what reaches the driver, and the same buffers however
// many threads trace them.

#include <cmath>
#include <set>

#include "ff_test.h"
#include "ki_diag_capture.h"
#include "kimultit.h"
#include "kirayful.h"

namespace fftest {
namespace {

constexpr KtColour kUntouched{9, 9, 9};

bool same(const KtColour &a, const KtColour &b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

class PropagateTest : public FeatureTest {
 protected:
  // A 32 x 32 view of a square over pixels 8.3 to 23.7, the buffer's colours all
  // kUntouched.
  void SetUp() override {
    FeatureTest::SetUp();
    view(32, 32);
    quad(8.3, 8.3, 23.7, 23.7);
    scene();
    buffer();
    _data c = ki::data_none();
    c.type = KI_TYPE_COLOUR;
    c.value.colour = kUntouched;
    ASSERT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_COLOUR, &c), 0u);
  }
  void TearDown() override {
    set(KI_CONTROL_RTF_THRESHOLD, ki::data_float(0.125f));
    FeatureTest::TearDown();
  }
  // Colours back to kUntouched, no stencil bit, no shading recorded.
  void reset() {
    _data c = ki::data_none(), none = ki::data_nat32(0);
    c.type = KI_TYPE_COLOUR;
    c.value.colour = kUntouched;
    ASSERT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_COLOUR, &c), 0u);
    ASSERT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_COUNTER, &none), 0u);
    clear_shadings();
  }
};

TEST_F(PropagateTest, WithoutSeedsOrPendingMarksNothingIsTraced) {
  mark(12, 12, KI_SP_FF_FEATURE);  // a feature that is no seed starts nothing
  ASSERT_EQ(propagate(8, 1), 0u);
  EXPECT_TRUE(shadings().empty());
  for (const KtColour &c : colours()) ASSERT_TRUE(same(c, kUntouched));
}

TEST_F(PropagateTest, OneSampleTracesEachPixelOnceAtItsCornerWithThatColour) {
  mark(8, 12, kSeedBits);
  ASSERT_EQ(propagate(1, 0), 0u);
  const auto traced = by_pixel();
  // The seed, and its neighbours in the row and the rows above and below it: one
  // sample agrees with itself, so nothing further is a feature.
  std::set<std::pair<KtInt32, KtInt32>> expected;
  for (KtInt32 y = 11; y <= 13; ++y)
    for (KtInt32 x = 7; x <= 9; ++x) expected.insert({x, y});
  std::set<std::pair<KtInt32, KtInt32>> got;
  for (const auto &[pixel, list] : traced) {
    got.insert(pixel);
    SCOPED_TRACE(testing::Message() << pixel.first << "," << pixel.second);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NEAR(list[0].px, pixel.first, 1e-4);
    EXPECT_NEAR(list[0].py, pixel.second, 1e-4);
    EXPECT_TRUE(same(colour(pixel.first, pixel.second), list[0].colour));
    EXPECT_TRUE(stencil(pixel.first, pixel.second) & KI_SP_FF_DONE);
  }
  EXPECT_EQ(got, expected);
}

TEST_F(PropagateTest, EarlyOutAndTheContrastUnitDecideTheSamplesAPixelTakes) {
  struct Case {
    const char *what;
    KtNat32 early_out;
    KtFloat threshold;
    size_t samples;  // of every traced pixel
  } cases[] = {
      {"early out N - 1: the first sample agrees with itself", 7, 0.125f, 1},
      {"early out 0: all", 0, 0.125f, 8},
      {"no contrast: the test fails at once, all", 7, 0.0f, 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    mark(8, 12, kSeedBits);
    ASSERT_EQ(set(KI_CONTROL_RTF_THRESHOLD, ki::data_float(c.threshold)), 0u);
    ASSERT_EQ(propagate(8, c.early_out), 0u);
    const auto traced = by_pixel();
    ASSERT_FALSE(traced.empty());
    for (const auto &[pixel, list] : traced) ASSERT_EQ(list.size(), c.samples) << pixel.first << "," << pixel.second;
  }
}

}  // namespace
}  // namespace fftest

namespace fftest {
namespace {

// The radical inverse of i in base b by reversing its digits.
double digit_reversal(unsigned i, int b) {
  double r = 0, f = 1.0 / b;
  for (; i; i /= b, f /= b) r += (i % b) * f;
  return r;
}

TEST(RadicalInverse, EachStepIsTheNextDigitReversal) {
  for (int base : {2, 3, 5, 7}) {
    SCOPED_TRACE(base);
    double x = 0;
    for (unsigned i = 0; i < 200; ++i) {
      ASSERT_NEAR(x, digit_reversal(i, base), 1e-10) << "term " << i;
      x = ks_sp_radical_inverse_step(x, base);
    }
  }
  // The first terms as they are known.
  const double two[] = {0, 0.5, 0.25, 0.75, 0.125}, three[] = {0, 1.0 / 3, 2.0 / 3, 1.0 / 9};
  double x = 0, y = 0;
  for (double t : two) {
    EXPECT_NEAR(x, t, 1e-10);
    x = ks_sp_radical_inverse_step(x, 2);
  }
  for (double t : three) {
    EXPECT_NEAR(y, t, 1e-10);
    y = ks_sp_radical_inverse_step(y, 3);
  }
}

TEST_F(PropagateTest, TheSamplesOfAPixelFollowTheHaltonSequenceFromItsCorner) {
  mark(8, 12, kSeedBits);
  ASSERT_EQ(propagate(5, 0), 0u);
  const double rx[] = {0, 0.5, 0.25, 0.75, 0.125}, ky[] = {0, 1.0 / 3, 2.0 / 3, 1.0 / 9, 4.0 / 9};
  const auto traced = by_pixel();
  ASSERT_FALSE(traced.empty());
  for (const auto &[pixel, list] : traced) {
    SCOPED_TRACE(testing::Message() << pixel.first << "," << pixel.second);
    ASSERT_EQ(list.size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_NEAR(list[i].px, pixel.first + rx[i], 1e-4) << i;
      EXPECT_NEAR(list[i].py, pixel.second + ky[i], 1e-4) << i;
    }
  }
}

TEST_F(PropagateTest, AKeptSeedKeepsItsColourAndIsStillFollowed) {
  mark(8, 12, kSeedBits);
  ASSERT_EQ(propagate(8, 0, 4.0, 3, 2, true), 0u);
  EXPECT_TRUE(same(colour(8, 12), kUntouched));
  EXPECT_TRUE(stencil(8, 12) & KI_SP_FF_DONE);
  const auto traced = by_pixel();
  EXPECT_EQ(traced.count({8, 12}), 0u) << "the seed itself is not traced";
  for (const auto &pixel : {std::pair{7, 12}, std::pair{9, 12}, std::pair{8, 11}, std::pair{8, 13}}) {
    SCOPED_TRACE(testing::Message() << pixel.first << "," << pixel.second);
    EXPECT_EQ(traced.count(pixel), 1u) << "its neighbours are";
    EXPECT_FALSE(same(colour(pixel.first, pixel.second), kUntouched));
  }
}

TEST_F(PropagateTest, AnUnknownTaskKindTracesNothing) {
  mark(8, 12, kSeedBits);
  _data kind = ki::data_nat32(2);
  kind.type = KI_TYPE_ENUM;
  ASSERT_EQ(set(KI_CONTROL_MULTITHREAD_TASK_KIND, kind), 0u);
  const _data output = get(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT);
  EXPECT_EQ(propagate(8, 1), KI_STATUS_NO_MEMORY);
  kind.value.nat32 = KI_MULTITHREAD_TASK_STRIPES;
  set(KI_CONTROL_MULTITHREAD_TASK_KIND, kind);
  EXPECT_TRUE(shadings().empty());
  EXPECT_EQ(get(KI_CONTROL_MULTITHREAD_WORKER_OUTPUT).value.boolean, output.value.boolean);
}

TEST_F(PropagateTest, InBatchModeNoRowReachesTheDriver) {
  for (bool batch : {true, false}) {
    SCOPED_TRACE(batch);
    reset();
    mark(8, 12, kSeedBits);
    g_rows = 0;
    ASSERT_EQ(propagate(4, 0, 4.0, 3, 2, false, batch), 0u);
    EXPECT_EQ(g_rows.load() > 0, !batch);
  }
}

// A tall picture of a diamond whose sloping edges meet every row of the picture's
// packets; its seeds are those of its one-sample picture.
class TallTest : public FeatureTest {
 protected:
  void SetUp() override {
    FeatureTest::SetUp();
    view(48, 144);
    diamond();
    scene();
    buffer();
  }
  void TearDown() override {
    set(KI_CONTROL_MULTITHREAD_THREADS, ki::data_int32(0));
    FeatureTest::TearDown();
  }
  void diamond() { polygon({{24, 72 - 80}, {24 + 21.3, 72}, {24, 72 + 80}, {24 - 21.3, 72}}); }
  // The one-sample picture (the colour at each pixel centre), no stencil bit, then
  // the seeds of its variance.
  void one_sample_picture() {
    const _data none = ki::data_nat32(0);
    ASSERT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_COUNTER, &none), 0u);
    for (KtNat32 y = 0; y < height; ++y)
      for (KtNat32 x = 0; x < width; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        const bool inside = std::fabs(px - 24) / 21.3 + std::fabs(py - 72) / 80 < 1;
        _data c = ki::data_none();
        c.type = KI_TYPE_COLOUR;
        c.value.colour = inside ? lit_colour(px, py) : KtColour{0, 0, 0};
        ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &c), 0u);
      }
    ASSERT_EQ(ks_sp_seed_image(0.1, 0, 0), 0u);
    clear_shadings();
  }
};

TEST_F(TallTest, OneThreadAndEightGiveTheSameBuffers) {
  std::vector<KtColour> colours_one;
  std::vector<KtNat32> stencils_one;
  for (KtInt32 threads : {1, 8, 8, 8}) {
    SCOPED_TRACE(threads);
    ASSERT_EQ(set(KI_CONTROL_MULTITHREAD_THREADS, ki::data_int32(threads)), 0u);
    one_sample_picture();
    ASSERT_EQ(propagate(8, 1), 0u);
    const auto c = colours();
    const auto s = stencils();
    if (colours_one.empty()) {
      colours_one = c;
      stencils_one = s;
      EXPECT_GT(by_pixel().size(), 2 * height) << "the diamond's edges are traced";
      continue;
    }
    EXPECT_EQ(s, stencils_one);
    for (size_t i = 0; i < c.size(); ++i) ASSERT_TRUE(same(c[i], colours_one[i])) << "pixel " << i;
  }
}

// Packets of one row, too small for the workers, run one after another on the
// calling thread. A seed leaves pending marks in the rows above and below its own:
// the row above belongs to a packet already done, and the pass repeats to follow them;
// the first and the last row of the picture are never marked.
TEST_F(TallTest, OnTheCallingThreadThePassRepeatsToFollowPendingMarks) {
  view(48, 24);
  ASSERT_EQ(set(KI_CONTROL_MULTITHREAD_THREADS, ki::data_int32(8)), 0u);
  ASSERT_EQ(set(KI_CONTROL_MULTITHREAD_STRIPE_HEIGHT, ki::data_nat32(1)), 0u);
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
  buffer();
  const _data none = ki::data_nat32(0);
  ASSERT_EQ(KiScreenBufferClear(sb, KI_SCREEN_BUFFER_COUNTER, &none), 0u);
  mark(10, 5, kSeedBits);
  mark(20, 1, kSeedBits);
  mark(30, 22, kSeedBits);
  const KtStatus s = propagate(4, 0);
  set(KI_CONTROL_MULTITHREAD_STRIPE_HEIGHT, ki::data_nat32(16));
  ASSERT_EQ(s, 0u);
  auto traced = [&](KtNat32 x, KtNat32 y) { return (stencil(x, y) & KI_SP_FF_DONE) != 0; };
  for (KtNat32 x = 9; x <= 11; ++x) {
    EXPECT_TRUE(traced(x, 4)) << x << ": the row above, in a packet done before";
    EXPECT_TRUE(traced(x, 6)) << x << ": the row below";
  }
  for (KtNat32 x = 19; x <= 21; ++x) EXPECT_FALSE(traced(x, 0)) << x << ": the first row";
  for (KtNat32 x = 29; x <= 31; ++x) EXPECT_FALSE(traced(x, 23)) << x << ": the last row";
  EXPECT_TRUE(traced(20, 2) && traced(30, 21));
  for (KtNat32 v : stencils()) EXPECT_FALSE(v & KI_SP_FF_PENDING) << "no mark is left";
}

TEST_F(PropagateTest, ARadixBelowTwoTakesTheDefault) {
  struct Run {
    std::vector<Shading> shadings;
    std::vector<KtNat32> stencils;
  };
  auto run = [&](KtInt32 y_radix, KtInt32 x_radix) {
    reset();
    mark(8, 12, kSeedBits);
    EXPECT_EQ(propagate(6, 0, 4.0, y_radix, x_radix), 0u);
    return Run{shadings(), stencils()};
  };
  const Run defaults = run(3, 2);
  for (const auto &[y_radix, x_radix] : {std::pair{0, 1}, std::pair{-4, 0}}) {
    SCOPED_TRACE(testing::Message() << y_radix << " " << x_radix);
    const Run r = run(y_radix, x_radix);
    ASSERT_EQ(r.shadings.size(), defaults.shadings.size());
    for (size_t i = 0; i < r.shadings.size(); ++i) {
      EXPECT_EQ(r.shadings[i].px, defaults.shadings[i].px);
      EXPECT_EQ(r.shadings[i].py, defaults.shadings[i].py);
    }
    EXPECT_EQ(r.stencils, defaults.stencils);
  }
}

}  // namespace
}  // namespace fftest
