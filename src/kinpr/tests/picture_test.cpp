// A small room (floor, back and side wall, a table and a cabinet) seen in
// perspective at 320 x 240, drawn twice: by the hidden-line process in black on
// white, and as strokes (white) on black by the full stroke process. Every stroke pixel must lie within two pixels
// of the hidden-line drawing, and the strokes must cover most of it. With
// KI_ROOM_LINES_PICTURE and KI_ROOM_STROKES_PICTURE set the pictures are written
// there as PPMs, for the Pillow check.

#include <cstdlib>

#include "np_test.h"

namespace {

using nptest::NprTest;
using nptest::set;

constexpr KtInt32 kWidth = 320, kHeight = 240;

class RoomPicture : public NprTest {
 protected:
  void SetUp() override {
    NprTest::SetUp();
    set(KI_CTL_NPR_CONTINUOUS, ki::data_bool(0));
    std::vector<KtPrim *> room = {
        keep(nptest::mesh({-4, 0, -4, 4, 0, -4, 4, 0, 4, -4, 0, 4}, {4}, {0, 3, 2, 1})),      // floor
        keep(nptest::mesh({-4, 0, -4, 4, 0, -4, 4, 3, -4, -4, 3, -4}, {4}, {0, 1, 2, 3})),    // back wall
        keep(nptest::mesh({-4, 0, -4, -4, 3, -4, -4, 3, 4, -4, 0, 4}, {4}, {0, 1, 2, 3})),    // left wall
        keep(nptest::box(-1, 0, -1.5f, 1.2f, 0.8f, 0)),                                          // table
        keep(nptest::box(2, 0, -3.5f, 3.2f, 1.8f, -2.6f)),                                       // cabinet
    };
    scene(room);
    view(kWidth, kHeight, KI_VIEW_PROJECTION_PERSPECTIVE, KtPoint{2.5f, 2.2f, 6.5f}, KtPoint{-0.5f, 0.8f, -2});
    picture(kWidth, kHeight);
  }
  std::vector<bool> drawing() const {
    std::vector<bool> ink(size_t(kWidth) * kHeight);
    for (KtInt32 y = 0; y < kHeight; ++y)
      for (KtInt32 x = 0; x < kWidth; ++x) ink[size_t(y) * kWidth + x] = lit(x, y);
    return ink;
  }
  void clear() { std::memset(image->data, 0, size_t(image->row_offset) * kHeight); }
};

bool near(const std::vector<bool> &ink, KtInt32 x, KtInt32 y, KtInt32 r) {
  for (KtInt32 dy = -r; dy <= r; ++dy)
    for (KtInt32 dx = -r; dx <= r; ++dx) {
      const KtInt32 px = x + dx, py = y + dy;
      if (px >= 0 && py >= 0 && px < kWidth && py < kHeight && ink[size_t(py) * kWidth + px]) return true;
    }
  return false;
}

TEST_F(RoomPicture, StrokesLieOnTheHiddenLineDrawing) {
  // The hidden-line drawing in the driver's black on white paper.
  std::memset(image->data, 0xFF, size_t(image->row_offset) * kHeight);
  set(KI_CONTROL_DRIVER_CLEAR, ki::data_bool(0));
  ASSERT_EQ(KiExecute(KI_PROCESS_HIDDEN_LINE), 0u);
  std::vector<bool> lines = drawing();
  lines.flip();
  if (const char *path = std::getenv("KI_ROOM_LINES_PICTURE")) write_ppm(path);
  clear();
  ASSERT_EQ(KiExecute(KI_PROCESS_NPR_FULL), 0u);
  const std::vector<bool> strokes = drawing();
  if (const char *path = std::getenv("KI_ROOM_STROKES_PICTURE")) write_ppm(path);
  size_t line_pixels = 0, stroke_pixels = 0, off = 0, covered = 0;
  for (KtInt32 y = 0; y < kHeight; ++y)
    for (KtInt32 x = 0; x < kWidth; ++x) {
      if (strokes[size_t(y) * kWidth + x]) {
        ++stroke_pixels;
        off += !near(lines, x, y, 2);
      }
      if (lines[size_t(y) * kWidth + x]) {
        ++line_pixels;
        covered += near(strokes, x, y, 2);
      }
    }
  EXPECT_GT(line_pixels, 500u);
  EXPECT_GT(stroke_pixels, 500u);
  EXPECT_EQ(off, 0u);
  EXPECT_GT(covered, line_pixels * 9 / 10);
}

}  // namespace
