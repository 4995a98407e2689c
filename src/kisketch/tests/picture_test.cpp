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
