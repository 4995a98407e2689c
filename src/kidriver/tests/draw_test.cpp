// Drawing of the in-memory driver: the exact pixels of lines, circles, ellipses,
// arcs and filled polygons, the origin bias, clipping and the failures.

#include <algorithm>
#include <cmath>
#include <functional>

#include "dr_test.h"
#include "ki_fault.hpp"

using namespace drtest;

namespace {

using Pixels = std::set<std::pair<KtInt32, KtInt32>>;
using Bytes = std::vector<unsigned char>;

struct DrawTest : ::testing::Test {
  Kernel k{1};
  _KtDriver *m = nullptr;
  KtImage *image = nullptr;
  void SetUp() override {
    ASSERT_EQ(k.start, 0u);
    ASSERT_EQ(set_control(KI_CONTROL_DRIVER_CLEAR, ki::data_bool(0)), 0u);
    m = memory_driver();
    open(40, 40);
  }
  void open(KtInt32 w, KtInt32 h, KtInt32 depth = 24, KtInt32 format = KI_IMAGE_FORMAT_RGB) {
    image = test_image(w, h, depth, format);
    ASSERT_EQ(memory_open(image), 0u);
    ASSERT_EQ(KiDriverImageBegin(m, 0, w - 1, 0, h - 1), 0u);
  }
  // Draws one primitive into a fresh image and answers what it painted.
  Pixels shape(KtBitfield code, std::vector<KtInt32> numbers, KtStatus expected = 0) {
    open(40, 40);
    KtImagePrimitivePoints record{};
    record.values = numbers.data();
    EXPECT_EQ(KiDriverImagePrimitive(m, code, static_cast<KtInt32>(numbers.size() / 2), &record), expected);
    return painted(image);
  }
  Pixels arc(std::vector<KtFloat> numbers) {
    open(40, 40);
    KtImagePrimitivePoints record{};
    record.values = numbers.data();
    EXPECT_EQ(KiDriverImagePrimitive(m, KI_IMAGE_PRIM_ARC, 0, &record), 0u);
    return painted(image);
  }
  Pixels line(KtInt32 x0, KtInt32 y0, KtInt32 x1, KtInt32 y1) {
    open(40, 40);
    const KtInt32 a[2] = {x0, y0}, b[2] = {x1, y1};
    EXPECT_EQ(KiDriverLine2(m, a, b), 0u);
    return painted(image);
  }
};

// The points (cx ± dx, cy ± dy) of each offset.
Pixels mirrored(KtInt32 cx, KtInt32 cy, std::initializer_list<std::pair<KtInt32, KtInt32>> offsets) {
  Pixels out;
  for (auto [dx, dy] : offsets)
    for (KtInt32 sx : {-1, 1})
      for (KtInt32 sy : {-1, 1}) out.insert({cx + sx * dx, cy + sy * dy});
  return out;
}

TEST_F(DrawTest, LinesAreBresenhamWithBothEnds) {
  struct Case {
    KtInt32 x0, y0, x1, y1;
    Pixels pixels;
  };
  const Case cases[] = {
      {0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},  // the tie at d = 0 moves y
      {4, 2, 0, 0, {{4, 2}, {3, 1}, {2, 1}, {1, 0}, {0, 0}}},
      {3, 3, 3, 3, {{3, 3}}},
      {1, 0, 2, 4, {{1, 0}, {1, 1}, {2, 2}, {2, 3}, {2, 4}}},
      {0, 5, 3, 5, {{0, 5}, {1, 5}, {2, 5}, {3, 5}}},
      {2, 2, 5, 5, {{2, 2}, {3, 3}, {4, 4}, {5, 5}}},
  };
  for (const Case &c : cases) EXPECT_EQ(line(c.x0, c.y0, c.x1, c.y1), c.pixels) << c.x0 << "," << c.y0 << " " << c.x1 << "," << c.y1;
  // Clipped to the window; a line wholly outside draws nothing.
  EXPECT_EQ(line(-10, 5, 50, 5).size(), 40u);
  EXPECT_TRUE(line(-10, -5, 50, -5).empty());
  EXPECT_EQ(pixel_of(image, 0, 0), (std::vector<unsigned char>{0xAB, 0xAB, 0xAB}));
  const Pixels steep = line(-7, -30, 45, 70);
  for (auto [x, y] : steep) EXPECT_TRUE(x >= 0 && x < 40 && y >= 0 && y < 40);
  EXPECT_FALSE(steep.empty());
}

TEST_F(DrawTest, CirclesOfSmallRadii) {
  EXPECT_EQ(shape(KI_IMAGE_PRIM_CIRCLE, {10, 10, 0}), (Pixels{{10, 10}}));
  EXPECT_EQ(shape(KI_IMAGE_PRIM_CIRCLE, {10, 10, 1}), (Pixels{{10, 11}, {10, 9}, {11, 10}, {9, 10}}));
  Pixels two = mirrored(10, 10, {{1, 2}, {2, 1}});
  two.insert({{10, 12}, {10, 8}, {12, 10}, {8, 10}});
  EXPECT_EQ(shape(KI_IMAGE_PRIM_CIRCLE, {10, 10, 2}), two);
  // A larger circle is symmetric and keeps its radius.
  const Pixels seven = shape(KI_IMAGE_PRIM_CIRCLE, {20, 20, 7});
  for (auto [x, y] : seven) {
    EXPECT_TRUE(seven.count({40 - x, y}) && seven.count({x, 40 - y}) && seven.count({20 + (y - 20), 20 + (x - 20)}));
    const double r = std::hypot(x - 20, y - 20);
    EXPECT_NEAR(r, 7.0, 0.75);
  }
}

TEST_F(DrawTest, FilledShapesLeaveTheirRightEndOpen) {
  for (KtInt32 r : {1, 2, 5, 9}) {
    const Pixels disc = shape(KI_IMAGE_PRIM_CIRCLE_FILL, {20, 20, r});
    EXPECT_FALSE(disc.empty());
    for (auto [x, y] : disc) {
      EXPECT_LT(x, 20 + r) << "column cx + r is never painted, r " << r;
      EXPECT_GE(x, 20 - r);
      EXPECT_LE(std::abs(y - 20), r);
    }
    for (KtInt32 x = 20 - r; x < 20 + r; ++x) EXPECT_TRUE(disc.count({x, 20})) << "the middle row, r " << r;
  }
  const Pixels oval = shape(KI_IMAGE_PRIM_ELLIPSE_FILL, {20, 20, 8, 4});
  for (auto [x, y] : oval) {
    if (x == 20) continue;  // the top and bottom pixels are written singly
    EXPECT_LT(x, 28);
    EXPECT_GE(x, 12);
    EXPECT_LE(std::abs(y - 20), 4);
  }
  for (KtInt32 x = 12; x < 28; ++x) EXPECT_TRUE(oval.count({x, 20}));
  EXPECT_TRUE(oval.count({20, 16}) && oval.count({20, 24}));
}

TEST_F(DrawTest, TheSquareIsFilledAndTheReversedOneRefused) {
  Pixels square;
  for (KtInt32 y = 0; y <= 9; ++y)
    for (KtInt32 x = 0; x <= 9; ++x) square.insert({x, y});
  EXPECT_EQ(shape(KI_IMAGE_PRIM_POLYGON, {0, 0, 10, 0, 10, 10, 0, 10}), square);
  EXPECT_EQ(shape(0x600u, {0, 0, 10, 0, 10, 10, 0, 10}), square) << "the second polygon code";
  EXPECT_TRUE(shape(KI_IMAGE_PRIM_POLYGON, {0, 10, 10, 10, 10, 0, 0, 0}, 2).empty());
  // A pointed triangle: its bottom row and its rightmost column stay unpainted.
  const Pixels triangle = shape(KI_IMAGE_PRIM_POLYGON, {5, 0, 12, 8, 0, 8});
  EXPECT_FALSE(triangle.empty());
  for (auto [x, y] : triangle) {
    EXPECT_GT(y, 0) << "a pointed top starts a row lower";
    EXPECT_LT(y, 8);
    EXPECT_LT(x, 12);
  }
  // Collinear vertices are allowed; degenerate and short polygons are not.
  EXPECT_EQ(shape(KI_IMAGE_PRIM_POLYGON, {0, 0, 5, 0, 10, 0, 10, 10, 0, 10}), square);
  EXPECT_TRUE(shape(KI_IMAGE_PRIM_POLYGON, {0, 3, 5, 3, 9, 3}, 2).empty());
  EXPECT_TRUE(shape(KI_IMAGE_PRIM_POLYGON, {0, 3}, 0x12).empty());
  EXPECT_TRUE(shape(KI_IMAGE_PRIM_POLYGON | KI_IMAGE_PRIM_UNSUPPORTED, {0, 0, 10, 0, 10, 10}, 0x102).empty());
  // Polygons are not moved by the origin bias; they are cut to the window.
  EXPECT_EQ(shape(KI_IMAGE_PRIM_POLYGON, {30, 30, 50, 30, 50, 50, 30, 50}).size(), 9u * 10u)
      << "columns 30 to 38: a cut span never reaches the window's last column";
}

// Edges that reach far above the image are followed from their first row in view:
// a trapezoid whose top lies two thousand million rows up fills the rows in view
// exactly as one whose top lies just above them, on the same edge lines.
TEST_F(DrawTest, EdgesFromFarOutsideFillAsNearOnes) {
  struct Case {
    KtInt32 dy, left_dx, right_dx;  // each edge's step across for dy rows down
  } cases[] = {{7, 3, -2}, {4, 9, -11}, {5, 5, -5}, {1, 0, 0}, {7, -2, -3}, {3, 1, -7}};
  constexpr KtInt32 kBottom = 30, kLeft = 12, kRight = 26;
  for (const Case &c : cases) {
    auto trapezoid = [&](KtInt32 k) {
      return shape(KI_IMAGE_PRIM_POLYGON, {kLeft - c.left_dx * k, kBottom - c.dy * k, kRight - c.right_dx * k,
                                           kBottom - c.dy * k, kRight, kBottom, kLeft, kBottom});
    };
    const KtInt32 near = kBottom / c.dy + 1;
    const KtInt32 far = 1900000000 / std::max({c.dy, std::abs(c.left_dx), std::abs(c.right_dx)});
    const Pixels expected = trapezoid(near);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(trapezoid(far), expected) << c.dy << " " << c.left_dx << " " << c.right_dx;
  }
}

TEST_F(DrawTest, ArcsOfTheWholeWayRoundAreTheEllipse) {
  const Pixels ellipse = shape(KI_IMAGE_PRIM_ELLIPSE, {20, 20, 9, 5});
  EXPECT_TRUE(ellipse.count({29, 20}) && ellipse.count({11, 20}) && ellipse.count({20, 25}) && ellipse.count({20, 15}));
  for (auto [x, y] : ellipse) EXPECT_TRUE(ellipse.count({40 - x, y}) && ellipse.count({x, 40 - y}));
  EXPECT_EQ(arc({20.7f, 20.2f, 9.9f, 5.5f, 0.0f, 360.0f}), ellipse) << "centre and radii truncated";
  EXPECT_EQ(arc({20.0f, 20.0f, 9.0f, 5.0f, 45.0f, 45.0f}), ellipse);
  // A quarter: right of and below the centre (image rows grow downwards).
  const Pixels quarter = arc({20.0f, 20.0f, 9.0f, 5.0f, 0.0f, 90.0f});
  EXPECT_TRUE(quarter.count({29, 20}) && quarter.count({20, 25}));
  for (auto [x, y] : quarter) {
    EXPECT_GE(y, 20);
    EXPECT_TRUE(ellipse.count({x, y})) << x << "," << y;
  }
  // Three quarters leave the fourth out.
  const Pixels most = arc({20.0f, 20.0f, 9.0f, 5.0f, 0.0f, 270.0f});
  EXPECT_GT(most.size(), quarter.size() * 2);
  for (auto [x, y] : most) EXPECT_FALSE(x > 21 && y < 20) << x << "," << y;
}

// An angle and the same angle turns away (either way, however many) draw one arc; an
// angle far below zero once overflowed to an infinite turn and a NaN boundary point.
TEST_F(DrawTest, AnglesWholeTurnsApartDrawTheSameArc) {
  struct Case {
    KtFloat start, end, start_turned, end_turned;
  };
  const KtFloat far_below = -3.0e38f, far_below_turned = std::fmod(far_below, 360.0f) + 360.0f;
  const Case cases[] = {
      {-90.0f, 0.0f, 270.0f, 0.0f},
      {-30.0f, 60.0f, 330.0f, 60.0f},
      {-400.0f, -200.0f, 320.0f, 160.0f},
      {30.0f, 800.0f, 30.0f, 80.0f},
      {far_below, 90.0f, far_below_turned, 90.0f},
      {10.0f, far_below, 10.0f, far_below_turned},
  };
  for (const Case &c : cases) {
    const Pixels turned = arc({20.0f, 20.0f, 9.0f, 5.0f, c.start_turned, c.end_turned});
    EXPECT_FALSE(turned.empty()) << c.start << " " << c.end;
    EXPECT_EQ(arc({20.0f, 20.0f, 9.0f, 5.0f, c.start, c.end}), turned) << c.start << " " << c.end;
  }
}

TEST_F(DrawTest, TheOriginBiasMovesPointsAndLinesOnly) {
  ASSERT_EQ(set_control(KI_CONTROL_DRIVER_SET_AT_ORIGIN, ki::data_bool(1)), 0u);
  image = test_image(20, 20);
  ASSERT_EQ(memory_open(image), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 100, 119, 50, 69), 0u);
  const KtInt32 p[2] = {103, 54}, a[2] = {100, 60}, b[2] = {102, 60};
  ASSERT_EQ(KiDriverPoint2(m, p), 0u);
  ASSERT_EQ(KiDriverLine2(m, a, b), 0u);
  const KtInt32 pairs[4] = {100, 61, 101, 61};
  KtImagePrimitivePoints polyline{};
  polyline.values = pairs;
  ASSERT_EQ(KiDriverImagePrimitive(m, KI_IMAGE_PRIM_POLYLINE, 2, &polyline), 0u);
  const KtInt32 disc[3] = {5, 15, 0};
  KtImagePrimitivePoints circle{};
  circle.values = disc;
  ASSERT_EQ(KiDriverImagePrimitive(m, KI_IMAGE_PRIM_CIRCLE, 0, &circle), 0u);
  EXPECT_EQ(painted(image), (Pixels{{3, 4}, {0, 10}, {1, 10}, {2, 10}, {0, 11}, {1, 11}, {5, 15}}));
}

TEST_F(DrawTest, ScreenAndWorldPointsGoThroughTheView) {
  install_fake_view();  // image point = 10 x / w, 10 y / w
  open(40, 40);
  KtHPoint s0{0.5f, 0.5f, 0.0f, 1.0f}, s1{2.0f, 1.0f, 0.0f, 2.0f}, s2{3.0f, 0.5f, 0.0f, 1.0f};
  KtHPoint *screen[3] = {&s0, &s1, &s2};
  KtImagePrimitivePoints record{};
  record.screen = screen;
  ASSERT_EQ(KiDriverImagePrimitive(m, KI_IMAGE_PRIM_POLYLINE | KI_IMAGE_PRIM_SCREEN_POINTS, 3, &record), 0u);
  Pixels expected;
  for (KtInt32 x = 5; x <= 30; ++x) expected.insert({x, 5});
  EXPECT_EQ(painted(image), expected) << "(5, 5), (10, 5), (30, 5)";
  open(40, 40);
  const KtPoint w0{1.0f, 2.0f, 0.0f}, w1{1.0f, 2.5f, 0.0f};
  ASSERT_EQ(KiDriverLine3(m, &w0, &w1), 0u);
  ASSERT_EQ(KiDriverPoint4(m, &s2), 0u);
  EXPECT_EQ(painted(image), (Pixels{{10, 20}, {10, 21}, {10, 22}, {10, 23}, {10, 24}, {10, 25}, {30, 5}}));
}

TEST_F(DrawTest, EveryPrimitiveOfAnEightBitImageWritesTheIndex) {
  TestDriver &t = make_driver("screen", display_six());
  ASSERT_NE(make_display(t, KI_DISPLAY_COLOUR_CUBE, KI_CONVERSION_NEAREST_RGB), nullptr);
  const KtNat8 red[3] = {255, 0, 0};
  KtImage *display = KiDisplayImageCreate();
  ASSERT_EQ(display->format, KI_IMAGE_FORMAT_DISPLAY);
  ASSERT_EQ(display->depth, 8);
  display->width = display->height = 40;
  ASSERT_EQ(KiImageAllocateData(display), 0u);
  std::memset(display->data, 0xAB, 40 * 40);
  ASSERT_EQ(memory_open(display), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 39, 0, 39), 0u);
  ASSERT_EQ(KiDriverColourRGBNat8(m, red), 0u);
  const KtInt32 p[2] = {1, 1}, a[2] = {0, 3}, b[2] = {9, 3};
  ASSERT_EQ(KiDriverPoint2(m, p), 0u);
  ASSERT_EQ(KiDriverLine2(m, a, b), 0u);
  const std::vector<KtInt32> numbers[] = {{20, 8, 3}, {8, 20, 5, 3}, {20, 20, 5, 3}, {30, 30, 38, 30, 38, 38, 30, 38}};
  const KtBitfield codes[] = {KI_IMAGE_PRIM_CIRCLE_FILL, KI_IMAGE_PRIM_ELLIPSE_FILL, KI_IMAGE_PRIM_ELLIPSE,
                              KI_IMAGE_PRIM_POLYGON};
  for (int i = 0; i < 4; ++i) {
    KtImagePrimitivePoints record{};
    record.values = numbers[i].data();
    ASSERT_EQ(KiDriverImagePrimitive(m, codes[i], static_cast<KtInt32>(numbers[i].size() / 2), &record), 0u);
  }
  const KtFloat arc[6] = {10.0f, 32.0f, 6.0f, 4.0f, 0.0f, 200.0f};
  KtImagePrimitivePoints record{};
  record.values = arc;
  ASSERT_EQ(KiDriverImagePrimitive(m, KI_IMAGE_PRIM_ARC, 0, &record), 0u);
  const Pixels drawn = painted(display);
  EXPECT_GT(drawn.size(), 150u);
  for (auto [x, y] : drawn) EXPECT_EQ(pixel_of(display, x, y)[0], 180) << x << "," << y << ": red's index, 5 * 36";
  for (KtInt32 x = 17; x < 23; ++x)
    EXPECT_TRUE(drawn.count({x, 7}) && drawn.count({x, 9})) << "both halves of the filled circle";
}

TEST_F(DrawTest, Refusals) {
  struct Case {
    KtBitfield code;
    KtInt32 count;
    KtStatus status;
  };
  const KtInt32 pairs[6] = {0, 0, 5, 5, 9, 0};
  const Case cases[] = {
      {KI_IMAGE_PRIM_POLYLINE, 1, 0x12},
      {KI_IMAGE_PRIM_POLYLINE | KI_IMAGE_PRIM_UNSUPPORTED, 3, 0x102},
      {0x800u, 3, 0x100},
      {0x6000u, 3, 0x100},
      {KI_IMAGE_PRIM_POLYLINE | 0x100u | 0x1000u, 3, 0},  // the ignored bits
  };
  for (const Case &c : cases) {
    KtImagePrimitivePoints record{};
    record.values = pairs;
    EXPECT_EQ(KiDriverImagePrimitive(m, c.code, c.count, &record), c.status) << std::hex << c.code;
  }
  EXPECT_EQ(painted(image).size(), 11u) << "only the last polyline";
  // Colours cannot be written into a 24-bit image of the float format; other
  // depths are not drawn at all.
  image = test_image(8, 8, 24, KI_IMAGE_FORMAT_FLOAT);
  ASSERT_EQ(memory_open(image), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 7, 0, 7), 0u);
  const KtInt32 a[2] = {0, 0}, b[2] = {5, 5};
  EXPECT_EQ(KiDriverLine2(m, a, b), 0x102u);
  KtImage *hdr = KiHDRIImageCreate();
  hdr->width = hdr->height = 8;
  ASSERT_EQ(KiImageAllocateData(hdr), 0u);
  ASSERT_EQ(memory_open(hdr), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 7, 0, 7), 0u);
  EXPECT_EQ(KiDriverLine2(m, a, b), 0u);
  // No level, or a level without an image.
  ASSERT_EQ(KiDriverDisplayBegin(m), 0u);
  EXPECT_EQ(KiDriverLine2(m, a, b), 2u);
  EXPECT_EQ(KiDriverPoint2(m, a), 2u);
  KtImagePrimitivePoints record{};
  record.values = pairs;
  EXPECT_EQ(KiDriverImagePrimitive(m, KI_IMAGE_PRIM_CIRCLE, 0, &record), 2u);
  // Radii and arcs beyond reason draw nothing.
  open(10, 10);
  const KtInt32 huge[4] = {5, 5, 1 << 30, 3};
  record.values = huge;
  EXPECT_EQ(KiDriverImagePrimitive(m, KI_IMAGE_PRIM_ELLIPSE, 0, &record), 0x12u);
  const KtFloat nan_arc[6] = {5.0f, 5.0f, 3.0f, 3.0f, std::nanf(""), 90.0f};
  record.values = nan_arc;
  EXPECT_EQ(KiDriverImagePrimitive(m, KI_IMAGE_PRIM_ARC, 0, &record), 0x12u);
  EXPECT_TRUE(painted(image).empty());
  // The polygon's work arrays.
  const KtInt32 square[8] = {0, 0, 5, 0, 5, 5, 0, 5};
  record.values = square;
  ki::fault::Scope fail(ki::fault::Site::allocate, 1);
  EXPECT_EQ(KiDriverImagePrimitive(m, KI_IMAGE_PRIM_POLYGON, 4, &record), 6u);
  EXPECT_TRUE(painted(image).empty());
}

// Edge flags (sent by line renderers before the edges of each kind) set the drawing
// colour through the module's default: black for flags 0x2 or 0x4, grey for the
// others, whatever colour the caller chose before. A caller that wants its own colour
// for the edges replaces the edge-flag call-back, as the "vector" style does.
TEST_F(DrawTest, EdgeFlagsColourTheLinesBlackOrGrey) {
  const KtNat8 white8[3] = {255, 255, 255};
  const KtColour white{1, 1, 1};
  struct Case {
    const char *what;
    std::function<KtStatus()> choose;
  } cases[] = {
      {"no colour chosen", [] { return KtStatus{0}; }},
      {"8-bit colour", [&] { return KiDriverColourRGBNat8(m, white8); }},
      {"float colour", [&] { return KiDriverColourRGBFloat(m, &white); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    open(8, 8);
    ASSERT_EQ(c.choose(), 0u);
    const KtInt32 a[2] = {0, 1}, b[2] = {7, 1}, d[2] = {0, 5}, e[2] = {7, 5};
    ASSERT_EQ(KiDriverEdgeFlag(m, 0x2), 0u);
    ASSERT_EQ(KiDriverLine2(m, a, b), 0u);
    ASSERT_EQ(KiDriverEdgeFlag(m, 0x1), 0u);
    ASSERT_EQ(KiDriverLine2(m, d, e), 0u);
    EXPECT_EQ(pixel_of(image, 3, 1), (Bytes{0, 0, 0}));
    EXPECT_EQ(pixel_of(image, 3, 5), (Bytes{128, 128, 128}));
    EXPECT_EQ(KiDriverDisplayEnd(m), 0u);
  }
}

}  // namespace
