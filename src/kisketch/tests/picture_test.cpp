// A small room (floor, back and side wall, a table and a cabinet) seen in
// perspective at 320 x 240: its hidden-line drawing in black on white, then the
// same view through a "hand drawn" and a "rough pencil" instance as render style, and
// its plain render beside the mark-making styles. With KI_SKETCH_LINES_PICTURE,
// KI_SKETCH_HAND_PICTURE, KI_SKETCH_ROUGH_PICTURE (and those named below) set the
// pictures are written there as PPMs, for the Pillow check.

#include "kimultit.h"
#include "kiraycor.h"
#include "sk_room.h"

namespace {

using namespace sktest;

// Dark pixels follow the hidden-line drawing; the rest of the paper is white.
TEST_F(RoomSketch, HandDrawnLinesFollowTheHiddenLineDrawingOnWhite) {
  const std::vector<bool> lines = hidden_lines();
  sketch("hand drawn", "KI_SKETCH_HAND_PICTURE");
  const std::vector<bool> drawn = dark();
  size_t dark_pixels = 0, off = 0, grey = 0;
  for (KtInt32 y = 0; y < kHeight; ++y)
    for (KtInt32 x = 0; x < kWidth; ++x) {
      if (drawn[size_t(y) * kWidth + x]) {
        ++dark_pixels;
        off += !near(lines, x, y, 3);
      } else if (!near(drawn, x, y, 1)) {
        grey += pixel(x, y)[0] != 255;
      }
    }
  EXPECT_GT(dark_pixels, 500u);
  EXPECT_EQ(off, 0u);
  EXPECT_EQ(grey, 0u) << "away from the lines the paper is white";
}

// The continuous hidden-line drawing (chained lines, circles and arcs) covers the
// pixels of the plain one.
TEST_F(RoomSketch, ContinuousHiddenLinesCoverThePlainDrawing) {
  const std::vector<bool> plain = hidden_lines();
  std::memset(image->data, 0xFF, size_t(image->row_offset) * kHeight);
  EXPECT_EQ(KiExecute(KI_PROCESS_HIDDEN_LINE_CONTINUOUS), 0u);
  write_if_asked("KI_SKETCH_CONTINUOUS_LINES_PICTURE");
  const std::vector<bool> continuous = dark();
  size_t ink = 0, only_plain = 0, only_continuous = 0;
  for (KtInt32 y = 0; y < kHeight; ++y)
    for (KtInt32 x = 0; x < kWidth; ++x) {
      const size_t i = size_t(y) * kWidth + x;
      ink += continuous[i];
      only_plain += plain[i] && !near(continuous, x, y, 1);
      only_continuous += continuous[i] && !near(plain, x, y, 1);
    }
  EXPECT_GT(ink, 1000u);
  EXPECT_EQ(only_plain, 0u);
  EXPECT_EQ(only_continuous, 0u);
}

// Stroke collection through the continuous drawing gives fewer, longer strokes over
// the pixels that the piecewise collection covers.
TEST_F(RoomSketch, ContinuousCollectionGivesFewerStrokesOverTheSamePixels) {
  struct Collected {
    size_t strokes = 0;
    std::vector<bool> covered = std::vector<bool>(size_t(kWidth) * kHeight);
  } got[2];
  for (int continuous : {0, 1}) {
    nptest::set(KI_CTL_NPR_CONTINUOUS, ki::data_bool(continuous));
    ASSERT_EQ(KiExecute(KI_PROCESS_NPR_COLLECT), 0u);
    auto *list = static_cast<_KtNPREdgeRef *>(nptest::get(KI_CTL_NPR_EDGES).value.ptr);
    for (_KtNPREdge *e : nptest::strokes(list)) {
      ++got[continuous].strokes;
      // Each segment sampled finely enough to touch every pixel it crosses.
      for (KtNat32 i = 1; i < e->count; ++i) {
        const float *a = e->points + 3 * (i - 1), *b = e->points + 3 * i;
        for (int k = 0; k <= 256; ++k) {
          const float u = float(k) / 256;
          const KtPoint w{a[0] + u * (b[0] - a[0]), a[1] + u * (b[1] - a[1]), a[2] + u * (b[2] - a[2])};
          KtInt32 px[2];
          if (KiViewProjectWorldToImage(&w, px) != 0) continue;
          if (px[0] >= 0 && px[1] >= 0 && px[0] < kWidth && px[1] < kHeight)
            got[continuous].covered[size_t(px[1]) * kWidth + px[0]] = true;
        }
      }
    }
  }
  EXPECT_LT(got[1].strokes, got[0].strokes);
  for (int a : {0, 1}) {
    SCOPED_TRACE(a ? "continuous against piecewise" : "piecewise against continuous");
    size_t covered = 0, off = 0;
    for (KtInt32 y = 0; y < kHeight; ++y)
      for (KtInt32 x = 0; x < kWidth; ++x)
        if (got[a].covered[size_t(y) * kWidth + x]) ++covered, off += !near(got[1 - a].covered, x, y, 1);
    EXPECT_GT(covered, 1000u);
    EXPECT_EQ(off, 0u);
  }
}

// Collected through the continuous drawing (the stroke module's default), the
// hand-drawn lines stay on the hidden-line drawing and cover what they cover when
// collected piece by piece. Tapering and dashing follow the strokes, so where a piece
// ended before and a whole line ends now, or a closed chain starts at another corner
// (the pieces reach the chaining in the hidden-line run's cell order), the ends and
// the dashes of one side differ by a few pixels.
TEST_F(RoomSketch, HandDrawnLinesAreTheSameCollectedContinuously) {
  const std::vector<bool> lines = hidden_lines();
  std::vector<bool> drawn[2];
  for (int continuous : {0, 1}) {
    nptest::set(KI_CTL_NPR_CONTINUOUS, ki::data_bool(continuous));
    sketch("hand drawn", continuous ? "KI_SKETCH_HAND_CONTINUOUS_PICTURE" : "KI_SKETCH_HAND_PICTURE");
    drawn[continuous] = dark();
  }
  for (int a : {0, 1}) {
    SCOPED_TRACE(a ? "continuous against piecewise" : "piecewise against continuous");
    size_t dark_pixels = 0, off = 0, off_lines = 0;
    for (KtInt32 y = 0; y < kHeight; ++y)
      for (KtInt32 x = 0; x < kWidth; ++x)
        if (drawn[a][size_t(y) * kWidth + x]) {
          ++dark_pixels;
          off += !near(drawn[1 - a], x, y, 2);
          off_lines += !near(lines, x, y, 3);
        }
    EXPECT_GT(dark_pixels, 500u);
    EXPECT_EQ(off_lines, 0u);
    EXPECT_LT(off, dark_pixels / 30) << "more than the ends of a few strokes";
  }
}

TEST_F(RoomSketch, RoughPencilDrawsAroundTheHiddenLineDrawing) {
  const std::vector<bool> lines = hidden_lines();
  sketch("rough pencil", "KI_SKETCH_ROUGH_PICTURE");
  size_t dark_pixels = 0, off = 0;
  const std::vector<bool> drawn = dark();
  for (KtInt32 y = 0; y < kHeight; ++y)
    for (KtInt32 x = 0; x < kWidth; ++x)
      if (drawn[size_t(y) * kWidth + x]) {
        ++dark_pixels;
        off += !near(lines, x, y, 3);
      }
  EXPECT_GT(dark_pixels, 300u);
  EXPECT_EQ(off, 0u);
}

// The mark-making styles on the same room, beside its plain render; with
// KI_SKETCH_PLAIN_PICTURE and KI_SKETCH_<STYLE>_PICTURE set the pictures are written
// for the Pillow check. Every style covers the whole picture, and a plain render
// after them still reaches the driver.
TEST_F(RoomSketch, MarkStylesDrawTheWholeRoom) {
  // Oil painting's "render depth" renders its depths through the ray tracer.
  KiInstallModule(KiEntryMultiThread);
  KiInstallModule(KiEntryRayTraceCore);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  std::memset(image->data, 77, size_t(image->row_offset) * kHeight);
  EXPECT_EQ(KiExecute(0x200002u), 0u);
  write_if_asked("KI_SKETCH_PLAIN_PICTURE");
  struct Row {
    const char *style, *variable;
  } rows[] = {{"stipple", "KI_SKETCH_STIPPLE_PICTURE"},
              {"hatch", "KI_SKETCH_HATCH_PICTURE"},
              {"contour", "KI_SKETCH_CONTOUR_PICTURE"},
              {"mosaic", "KI_SKETCH_MOSAIC_PICTURE"},
              {"oil painting", "KI_SKETCH_OIL_PICTURE"}};
  auto untouched = [&] {
    size_t n = 0;
    for (KtInt32 y = 0; y < kHeight; ++y)
      for (KtInt32 x = 0; x < kWidth; ++x) {
        const unsigned char *p = pixel(x, y);
        n += p[0] == 77 && p[1] == 77 && p[2] == 77;
      }
    return n;
  };
  for (const Row &r : rows) {
    sketch(r.style, r.variable);
    EXPECT_LT(untouched(), size_t(kWidth) * kHeight / 100) << r.style;
  }
  std::memset(image->data, 77, size_t(image->row_offset) * kHeight);
  EXPECT_EQ(KiExecute(0x200002u), 0u);
  EXPECT_LT(untouched(), size_t(kWidth) * kHeight / 100) << "a plain render after the styles";
}

}  // namespace
