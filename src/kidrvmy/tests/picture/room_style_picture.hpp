// Renders the example room through the rendering system's session view twice at
// kRoomWidth x kRoomHeight: in Standard quality, then with a render style holding the
// caller's line-drawing instance (a "vector" instance, a sketch style), which draws on
// white paper in the session view's memory image. The call starts and ends the
// rendering system; in between it makes the instance with the caller's function (so
// that a line style names and sets up the instance it tests):
//
//     kitest::Picture shaded, lines;
//     ASSERT_NO_FATAL_FAILURE(render_room_with_style(make_vector, &shaded, &lines));
#ifndef KIDRVMY_TESTS_ROOM_STYLE_PICTURE_HPP
#define KIDRVMY_TESTS_ROOM_STYLE_PICTURE_HPP

#include <functional>

#include "ki_image_tools.h"

struct _KtShader;

constexpr int kRoomWidth = 320, kRoomHeight = 240;

// The Standard picture and the style's picture; a failure is a gtest failure.
void render_room_with_style(const std::function<_KtShader *()> &make_instance, kitest::Picture *shaded, kitest::Picture *lines);

// Writes a picture as a PPM under KI_PICTURE_DIR, when that is set.
void save_room_picture(const kitest::Picture &p, const char *name);

#endif
