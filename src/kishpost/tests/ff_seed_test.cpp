// The seed image of feature-following anti-aliasing: which pixels it marks, the
// neighbourhood counts at the sub-image's edges, the variance picture, what it sends
// to the driver, and its refusals.

#include <cmath>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_shpost.hpp"
#include "pp_test.h"

namespace pptest {
namespace {

// Paints small pictures whose variance can be worked out by hand, runs ks_sp_seed_image over the
// current buffer and compares the marks and colours with those values. picture() makes a buffer
// current, the call takes its input from there, and the tests read the result back through
// stencil() for the counter plane and pixel() for the colours. Tests that build several pictures
// in a loop drop() one before making the next. Batch mode is shared control state, which the
// fixture puts back.
constexpr KtNat32 kSeedBits = KI_SP_FF_SEED | KI_SP_FF_FEATURE | KI_SP_FF_SEED_MARK;
// With n pixels in the window and one of them white, the mean of squares is kWeights / n and the
// square of the mean kWeights / n^2, so the variance is (n - 1) x kWeights / n^2. The sum is about
// 2.415.
constexpr double kWeights = 0.887364 + 1.456849 + 0.070756;  // of a white pixel's square

class SeedTest : public PostTest {
 protected:
  // The flag test ends with batch mode off, and a failed ASSERT can leave it early, so the control
  // is put back here, before the base fixture ends.
  void TearDown() override {
    set_control(KI_CONTROL_POSTPROCESS_BATCH_MODE, ki::data_bool(1));
    PostTest::TearDown();
  }
  // A black picture of w x h with white pixels, colour and counter planes, current.
  _KtScreenBuffer *picture(KtNat32 w, KtNat32 h, std::vector<std::pair<KtNat32, KtNat32>> white) {
    // The lambda holds its own copy of the list of white pixels. Coordinates outside the picture
    // would match nothing and leave it black.
    return current(
        w, h,
        [white](KtNat32 x, KtNat32 y) {
          for (const auto &p : white)
            if (p.first == x && p.second == y) return KtColour{1, 1, 1};
          return KtColour{0, 0, 0};
        },
        KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER);
  }
  void drop(_KtScreenBuffer *sb) {
    // The fixture's list gives up the pointer first, so it doesn't keep one to a destroyed buffer;
    // the buffer also stops being current before it goes.
    std::erase(buffers, sb);
    KiScreenBufferSet(nullptr);
    KiScreenBufferDestroy(sb);
  }
  static KtNat32 stencil(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y) {
    _data v = ki::data_none();
    // EXPECT, because a function that returns a value can't use ASSERT. After a failed read the
    // test goes on with whatever v holds.
    EXPECT_EQ(KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COUNTER, x, y, &v), 0u);
    return v.value.nat32;
  }
  static void set_stencil(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y, KtNat32 value) {
    _data v = ki::data_nat32(value);
    ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COUNTER, x, y, &v), 0u);
  }
};

TEST_F(SeedTest, AUniformPictureHasNoSeedAndItsStencilStays) {
  _KtScreenBuffer *sb = current(8, 8, [](KtNat32, KtNat32) { return KtColour{0.3f, 0.6f, 0.9f}; },
                                KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER);
  // A value put in beforehand shows that the call doesn't clear the plane: (2,5) must still read
  // 0x41, the other pixels 0.
  set_stencil(sb, 2, 5, 0x41);
  ASSERT_EQ(ks_sp_seed_image(0.01, 0, 0), 0u);
  for (KtNat32 y = 0; y < 8; ++y)
    for (KtNat32 x = 0; x < 8; ++x) EXPECT_EQ(stencil(sb, x, y), x == 2 && y == 5 ? 0x41u : 0u) << x << "," << y;
}

TEST_F(SeedTest, AWhitePixelOnBlackSeedsItselfAndItsEightNeighbours) {
  _KtScreenBuffer *sb = picture(8, 8, {{3, 4}});
  // (4,4) lies among the nine, so it must end with the full kSeedBits: KI_SP_FF_SEED_MARK is added
  // to the two bits set here.
  set_stencil(sb, 4, 4, KI_SP_FF_SEED | KI_SP_FF_FEATURE);  // marked before: stays so
  ASSERT_EQ(ks_sp_seed_image(0.1, 1, 0), 0u);
  for (KtNat32 y = 0; y < 8; ++y)
    for (KtNat32 x = 0; x < 8; ++x) {
      const bool near = x >= 2 && x <= 4 && y >= 3 && y <= 5;
      EXPECT_EQ(stencil(sb, x, y), near ? kSeedBits : 0u) << x << "," << y;
    }
  // The variance picture: grey (white has no hue), the root of 8 x the weights / 81
  // in the nine; the pixels two away see the white pixel at a window's corner.
  const double nine = std::sqrt(8 * kWeights / 81);
  EXPECT_NEAR(pixel(sb, 3, 4).r, nine, 1e-6);
  EXPECT_NEAR(pixel(sb, 2, 3).g, nine, 1e-6);
  // Three columns from the white pixel, so its 3 x 3 window is black throughout and the result is
  // exactly 0.
  EXPECT_EQ(pixel(sb, 6, 4).b, 0.0f);
}

// Pixels outside the picture are left out of the count, not taken as black. For the corner case, n
// = 4 gives sqrt(3 x 2.415 / 16), about 0.673; dividing by nine there would give 0.488.
TEST_F(SeedTest, TheNeighbourhoodIsCutToTheSubImage) {
  struct Case {
    const char *what;
    KtNat32 w, h;
    std::pair<KtNat32, KtNat32> white, probe;
    KtNat32 n;  // pixels of the probe's window
  } cases[] = {
      {"a 2 x 2 picture: four everywhere", 2, 2, {0, 0}, {1, 1}, 4},
      {"a corner: four", 6, 6, {0, 0}, {0, 0}, 4},
      {"along an edge: six", 6, 6, {3, 0}, {3, 0}, 6},
      {"one pixel wide: the three above, at and below", 1, 5, {0, 2}, {0, 1}, 3},
      {"one pixel high, at its end: two", 5, 1, {0, 0}, {0, 0}, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    _KtScreenBuffer *sb = picture(c.w, c.h, {c.white});
    // With a threshold of 0 the positive variance of each probe is enough for a seed, whatever its
    // window's size.
    ASSERT_EQ(ks_sp_seed_image(0.0, 1, 0), 0u);
    // One white pixel among n: (n x weights - weights) / n^2.
    const double expected = std::sqrt((c.n - 1) * kWeights / (double(c.n) * c.n));
    EXPECT_NEAR(pixel(sb, c.probe.first, c.probe.second).r, expected, 1e-6);
    EXPECT_EQ(stencil(sb, c.probe.first, c.probe.second), kSeedBits);
    drop(sb);
  }
}

TEST_F(SeedTest, WhatReachesTheDriverFollowsTheFlagsAndTheBatchMode) {
  struct Case {
    const char *what;
    bool batch, rgb, stencil;
    bool colours_replaced;
    bool rows_sent;
  } cases[] = {
      {"neither flag: nothing changes, nothing is sent", false, false, false, false, false},
      {"batch mode: colours replaced, nothing sent", true, true, true, true, false},
      {"the picture of the stencil is sent, not stored", false, false, true, true, true},
      {"the colours are sent", false, true, false, true, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    _KtScreenBuffer *sb = picture(8, 8, {{3, 4}});
    ASSERT_EQ(set_control(KI_CONTROL_POSTPROCESS_BATCH_MODE, ki::data_bool(c.batch)), 0u);
    // The row count is global, so it starts from 0 for each case.
    g_rows = 0;
    ASSERT_EQ(ks_sp_seed_image(0.1, c.rgb, c.stencil), 0u);
    // The first two lie in the nine and share one variance; (7,7) is black in the picture and in
    // its variance alike.
    const KtColour centre = pixel(sb, 3, 4), beside = pixel(sb, 2, 4), away = pixel(sb, 7, 7);
    if (c.colours_replaced) {
      EXPECT_NEAR(centre.r, std::sqrt(8 * kWeights / 81), 1e-6);
      EXPECT_NEAR(beside.r, centre.r, 1e-6) << "the variance, never a palette colour";
    } else {
      EXPECT_EQ(centre.r, 1.0f);
      EXPECT_EQ(beside.r, 0.0f);
    }
    EXPECT_EQ(away.r, 0.0f);
    EXPECT_EQ(g_rows.load() > 0, c.rows_sent);
    EXPECT_EQ(stencil(sb, 3, 4), kSeedBits) << "the seeds do not depend on the flags";
    drop(sb);
  }
}

TEST_F(SeedTest, WithoutABufferOrACounterPlaneNothingIsMarked) {
  EXPECT_EQ(ks_sp_seed_image(0.1, 1, 1), KI_STATUS_FAIL);
  // The red ramp from 0 to 3 has variance, so a call that went ahead would have changed the
  // colours.
  _KtScreenBuffer *sb = current(4, 4, [](KtNat32 x, KtNat32) { return KtColour{float(x), 0, 0}; });
  EXPECT_EQ(ks_sp_seed_image(0.1, 1, 1), KI_STATUS_FAIL);
  EXPECT_EQ(pixel(sb, 3, 0).r, 3.0f) << "the colours stay";
}

TEST_F(SeedTest, OutOfMemoryMarksNothing) {
  _KtScreenBuffer *sb = picture(8, 8, {{3, 4}});
  {
    // The scope closes before the pixels are read back, so the checks run without the injected
    // failure.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(ks_sp_seed_image(0.1, 1, 0), KI_STATUS_NO_MEMORY);
  }
  for (KtNat32 y = 0; y < 8; ++y)
    for (KtNat32 x = 0; x < 8; ++x) EXPECT_EQ(stencil(sb, x, y), 0u);
  EXPECT_EQ(pixel(sb, 3, 4).r, 1.0f);
}

}  // namespace
}  // namespace pptest
