// The room of the sketch pictures: floor, back and side wall, a table and a cabinet
// seen in perspective at 320 x 240 on white paper; its hidden-line drawing and a
// render through a sketch interface shader as render style, each written as a PPM
// when the environment names a path for it.
#ifndef KI_SK_ROOM_H
#define KI_SK_ROOM_H

#include <cstdlib>

#include "sk_test.h"

namespace sktest {

inline constexpr KtInt32 kWidth = 320, kHeight = 240;

class RoomSketch : public SketchTest {
 protected:
  void SetUp() override {
    SketchTest::SetUp();
    nptest::set(KI_CTL_NPR_CONTINUOUS, ki::data_bool(0));
    scene({
        keep(nptest::mesh({-4, 0, -4, 4, 0, -4, 4, 0, 4, -4, 0, 4}, {4}, {0, 3, 2, 1})),    // floor
        keep(nptest::mesh({-4, 0, -4, 4, 0, -4, 4, 3, -4, -4, 3, -4}, {4}, {0, 1, 2, 3})),  // back wall
        keep(nptest::mesh({-4, 0, -4, -4, 3, -4, -4, 3, 4, -4, 0, 4}, {4}, {0, 1, 2, 3})),  // left wall
        keep(nptest::box(-1, 0, -1.5f, 1.2f, 0.8f, 0)),                                        // table
        keep(nptest::box(2, 0, -3.5f, 3.2f, 1.8f, -2.6f)),                                     // cabinet
    });
    view(kWidth, kHeight, KI_VIEW_PROJECTION_PERSPECTIVE, KtPoint{2.5f, 2.2f, 6.5f}, KtPoint{-0.5f, 0.8f, -2});
    picture(kWidth, kHeight);
    // White paper, as the room's session gives it.
    paper = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(paper, nullptr);
    _data white = ki::data_none();
    white.type = KI_TYPE_COLOUR;
    white.value.colour = KtColour{1, 1, 1};
    KiShaderSetArg(paper, "colour", &white);
    ASSERT_EQ(KiBackgroundSet(paper), 0u);
  }
  void TearDown() override {
    KiBackgroundSet(nullptr);
    if (paper) KiShaderDestroy(paper);
    SketchTest::TearDown();
  }
  KtShader *paper = nullptr;
  std::vector<bool> dark() const {
    std::vector<bool> ink(size_t(kWidth) * kHeight);
    for (KtInt32 y = 0; y < kHeight; ++y)
      for (KtInt32 x = 0; x < kWidth; ++x) ink[size_t(y) * kWidth + x] = pixel(x, y)[0] < 128;
    return ink;
  }
  void write_if_asked(const char *variable) const {
    if (const char *path = std::getenv(variable)) write_ppm(path);
  }
  std::vector<bool> hidden_lines() {
    std::memset(image->data, 0xFF, size_t(image->row_offset) * kHeight);
    nptest::set(KI_CONTROL_DRIVER_CLEAR, ki::data_bool(0));
    EXPECT_EQ(KiExecute(KI_PROCESS_HIDDEN_LINE), 0u);
    write_if_asked("KI_SKETCH_LINES_PICTURE");
    return dark();
  }
  void sketch(const char *style, const char *variable) {
    KtShader *s = KiInterfaceCreate(style);
    ASSERT_NE(s, nullptr);
    std::memset(image->data, 77, size_t(image->row_offset) * kHeight);
    EXPECT_EQ(KiRenderStyleExecute(s), 0u);
    KiShaderDestroy(s);
    write_if_asked(variable);
  }
};

inline bool near(const std::vector<bool> &ink, KtInt32 x, KtInt32 y, KtInt32 r) {
  for (KtInt32 dy = -r; dy <= r; ++dy)
    for (KtInt32 dx = -r; dx <= r; ++dx) {
      const KtInt32 px = x + dx, py = y + dy;
      if (px >= 0 && py >= 0 && px < kWidth && py < kHeight && ink[size_t(py) * kWidth + px]) return true;
    }
  return false;
}

}  // namespace sktest

#endif
