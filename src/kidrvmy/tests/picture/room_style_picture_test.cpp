// The example room's visible edges drawn by a "vector" style through the session view.
// With KI_PICTURE_DIR set the pictures are written there as PPMs, for the Pillow check
// that holds the lines against the Standard picture (check_room_style.py).
#include <gtest/gtest.h>

#include <cstddef>

#include "ki_shader_calls.h"
#include "ki_support.hpp"
#include "kiitface.h"
#include "room_style_picture.hpp"

namespace {

TEST(RoomStylePicture, TheVectorStyleDrawsTheRoomsEdgesInBlackOnWhite) {
  const auto make_vector = []() -> _KtShader * {
    _KtShader *vector = KiInterfaceCreate("vector");
    _data off = ki::data_bool(0);
    if (vector && KiShaderSetArg(vector, "show all edges", &off) != 0) return nullptr;
    return vector;
  };
  kitest::Picture shaded, lines;
  ASSERT_NO_FATAL_FAILURE(render_room_with_style(make_vector, &shaded, &lines));
  ASSERT_EQ(shaded.width, kRoomWidth);
  ASSERT_EQ(shaded.height, kRoomHeight);
  ASSERT_EQ(lines.width, kRoomWidth);
  ASSERT_EQ(lines.height, kRoomHeight);
  save_room_picture(shaded, "room_standard.ppm");
  save_room_picture(lines, "room_vector.ppm");

  // Black lines on white: most of the picture is paper, and there is ink.
  long ink = 0, paper = 0;
  for (size_t i = 0; i + 2 < lines.rgb.size(); i += 3) {
    const int r = lines.rgb[i], g = lines.rgb[i + 1], b = lines.rgb[i + 2];
    if (r < 100 && g < 100 && b < 100) ++ink;
    if (r > 230 && g > 230 && b > 230) ++paper;
  }
  EXPECT_GT(ink, 200);
  EXPECT_GT(paper, long(kRoomWidth) * kRoomHeight * 8 / 10);
}

}  // namespace
