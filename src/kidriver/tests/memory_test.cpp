// The in-memory driver: display levels, image windows, rows, clearing, colours, the
// drawn area, real-time mode, its controls, and display-format images made through it.

#include "dr_test.h"
#include "ki_fault.hpp"

using namespace drtest;

namespace {

// Members are built in this order, so the kernel is up before the diagnostic capture starts and
// outlives it on the way down. A failed assertion in SetUp keeps the test body from running, so
// the bodies use m without checking it again.
struct MemoryTest : ::testing::Test {
  Kernel k{1};
  kitest::DiagnosticCapture diags;
  _KtDriver *m = nullptr;
  void SetUp() override {
    ASSERT_EQ(k.start, 0u);
    m = memory_driver();
    ASSERT_NE(m, nullptr);
  }
  // The order is that of KiDriverImageBegin's arguments, xmin, xmax, ymin, ymax, so a window and
  // the region it produced can be compared number by number.
  static std::vector<KtInt32> region(const KtImage *image) {
    return {image->xmin, image->xmax, image->ymin, image->ymax};
  }
};

using Bytes = std::vector<unsigned char>;

// A row of n pixels of `channels` bytes: pixel i is (i, g, b[, a]).
Bytes row_of(KtInt32 n, unsigned char g, unsigned char b, int channels = 3, unsigned char a = 255) {
  Bytes r;
  for (KtInt32 i = 0; i < n; ++i) {
    // The first byte is the pixel's own position in the row, which lets a test tell which source
    // pixel landed in a column. The cast wraps, so positions stay distinct only up to 256 pixels.
    r.insert(r.end(), {static_cast<unsigned char>(i), g, b});
    if (channels == 4) r.push_back(a);
  }
  return r;
}

// With the control on, the window's corner maps to the image's corner. Window 10..19 by 5..9 is 10
// columns by 5 rows, so the region becomes 0..9 by 0..4 and 50 pixels are cleared.
TEST_F(MemoryTest, SetAtOriginMovesTheWindowToTheImagesCorner) {
  ASSERT_EQ(set_control(KI_CONTROL_DRIVER_SET_AT_ORIGIN, ki::data_bool(1)), 0u);
  KtImage *image = test_image(20, 12);
  ASSERT_EQ(memory_open(image), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 10, 19, 5, 9), 0u);
  EXPECT_EQ(region(image), (std::vector<KtInt32>{0, 9, 0, 4}));
  auto cleared = painted(image);
  EXPECT_EQ(cleared.size(), 50u) << "rows 0 to 4, columns 0 to 9";
  for (auto [x, y] : cleared) {
    EXPECT_LE(x, 9);
    EXPECT_LE(y, 4);
    EXPECT_EQ(pixel_of(image, x, y), (Bytes{255, 255, 255})) << "the background";
  }
  const Bytes row = row_of(10, 2, 3);
  // Rows are still numbered in window coordinates: y 7 less the window's start 5 is image row 2.
  ASSERT_EQ(KiDriverScanRGBNat8(m, 7, row.data()), 0u);
  for (KtInt32 x = 0; x < 10; ++x) EXPECT_EQ(pixel_of(image, x, 2), (Bytes{static_cast<unsigned char>(x), 2, 3}));
  // Image row 7 still holds the filler 0xAB, so the row was moved and not written at its unshifted
  // place as well.
  EXPECT_EQ(pixel_of(image, 0, 7), (Bytes{0xAB, 0xAB, 0xAB}));
  // Rows outside the image are ignored without error.
  EXPECT_EQ(KiDriverScanRGBNat8(m, 4, row.data()), 0u);
  // Row 4 maps to 4 - 5 = -1 and row 17 to 17 - 5 = 12, one past the last image row 11. These are
  // the nearest misses on either side.
  EXPECT_EQ(KiDriverScanRGBNat8(m, 5 + 12, row.data()), 0u);
  // Still 50: the row that was drawn lies inside the cleared window, and the two ignored rows
  // added nothing.
  EXPECT_EQ(painted(image).size(), 50u);
  EXPECT_EQ(KiDriverDisplayEnd(m), 0u);
}

// A window that overlaps the image is clamped to it with diagnostic 590 and status 0. One that
// misses the image, or whose bounds are reversed, is refused with 589 and 0x12.
TEST_F(MemoryTest, TheWindowIsKeptInsideTheImage) {
  struct Case {
    KtInt32 xmin, xmax, ymin, ymax;
    KtStatus status;
    size_t outside, clamped;  // diagnostics 589 and 590
    // Empty for the refused windows, which tells the loop below to skip the region check.
    std::vector<KtInt32> region;
  };
  const Case cases[] = {
      {0, 19, 0, 11, 0, 0, 0, {0, 19, 0, 11}},
      {20, 25, 0, 3, 0x12, 1, 0, {}},    // wholly right of the image
      {0, 5, 12, 14, 0x12, 1, 0, {}},    // wholly below it
      {-5, -1, 0, 3, 0x12, 1, 0, {}},    // wholly left of it
      {5, 2, 0, 3, 0x12, 1, 0, {}},      // xmin above xmax
      {0, 3, 6, 1, 0x12, 1, 0, {}},      // ymin above ymax
      {15, 25, 0, 3, 0, 0, 1, {15, 19, 0, 3}},
      {15, 25, 8, 20, 0, 0, 1, {15, 19, 8, 11}},  // two clamps, one diagnostic
      {-3, 4, -2, 5, 0, 0, 1, {0, 4, 0, 5}},      // a negative start is clamped to 0
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.xmin << ".." << c.xmax << ", " << c.ymin << ".." << c.ymax);
    // The capture lasts for the whole test, so it is emptied here to make the counts below belong
    // to this case alone.
    diags.clear();
    KtImage *image = test_image(20, 12);
    ASSERT_EQ(memory_open(image), 0u);
    EXPECT_EQ(KiDriverImageBegin(m, c.xmin, c.xmax, c.ymin, c.ymax), c.status);
    EXPECT_EQ(diags.numbered(589).size(), c.outside);
    EXPECT_EQ(diags.numbered(590).size(), c.clamped);
    if (!c.region.empty()) {
      EXPECT_EQ(region(image), c.region);
    }
    if (c.status) {
      EXPECT_TRUE(painted(image).empty()) << "nothing cleared";
    }
    // A refused window does not close the level that memory_open made, so the end succeeds for
    // refused cases too. It also keeps the cases from nesting inside one another.
    EXPECT_EQ(KiDriverDisplayEnd(m), 0u);
  }
  // Columns left of a clamped start are skipped in the rows: row pixel 3 is column 0.
  KtImage *image = test_image(20, 12);
  ASSERT_EQ(memory_open(image), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, -3, 4, -2, 5), 0u);
  // Columns -3 to 4 make eight pixels. The caller sends the row for the window it asked for, not
  // for the clamped one.
  const Bytes row = row_of(8, 7, 7);
  ASSERT_EQ(KiDriverScanRGBNat8(m, 1, row.data()), 0u);
  // Column x shows row pixel x + 3: column 0 gets pixel 3 and column 4 gets pixel 7. Pixels 0 to 2
  // would fall left of the image.
  for (KtInt32 x = 0; x <= 4; ++x) EXPECT_EQ(pixel_of(image, x, 1)[0], x + 3);
  EXPECT_EQ(pixel_of(image, 5, 1), (Bytes{0xAB, 0xAB, 0xAB}));
  EXPECT_EQ(KiDriverDisplayEnd(m), 0u);
}

// Two different failures are told apart: status 2 when there is no level at all, and 0x12 with
// diagnostic 588 when the level has no image.
TEST_F(MemoryTest, ImageBeginNeedsALevelAndAnImage) {
  EXPECT_EQ(KiDriverImageBegin(m, 0, 3, 0, 3), 2u) << "no display level";
  ASSERT_EQ(KiDriverDisplayBegin(m), 0u);
  EXPECT_EQ(KiDriverImageBegin(m, 0, 3, 0, 3), 0x12u);
  EXPECT_TRUE(diags.has(588));
  // The failed image begin leaves the level open but unusable, so clearing and sending rows are
  // refused until the level has an image. Ending the level still works once.
  EXPECT_EQ(KiDriverClear(m), 2u) << "no usable image";
  const Bytes row = row_of(4, 0, 0);
  EXPECT_EQ(KiDriverScanRGBNat8(m, 0, row.data()), 2u);
  EXPECT_EQ(KiDriverDisplayEnd(m), 0u);
  EXPECT_EQ(KiDriverDisplayEnd(m), 2u) << "no level left";
}

// The number of channels in a row need not match the image's depth. The driver adds or drops alpha
// as needed, and the table covers the four combinations.
TEST_F(MemoryTest, RowsByDepth) {
  struct Case {
    KtInt32 depth;
    int channels;          // of the row sent
    Bytes pixel;           // pixel 1 afterwards
  };
  const Case cases[] = {
      {32, 3, {1, 5, 6, 255}},  // RGB rows give alpha 255
      {32, 4, {1, 5, 6, 9}},    // RGBA rows keep it
      {24, 4, {1, 5, 6}},       // and a 24-bit image drops it
      {24, 3, {1, 5, 6}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.depth << " bits, " << c.channels << " channels");
    KtImage *image = test_image(4, 3, c.depth);
    ASSERT_EQ(memory_open(image), 0u);
    ASSERT_EQ(KiDriverImageBegin(m, 0, 3, 0, 2), 0u);
    // Pixel 1 of this row is (1, 5, 6), with a fourth byte of 9 when there are four channels. The
    // 9 has no effect on three-channel rows, so an alpha of 255 there must come from the driver.
    const Bytes row = row_of(4, 5, 6, c.channels, 9);
    for (KtInt32 y = 0; y < 3; ++y)
      ASSERT_EQ(c.channels == 3 ? KiDriverScanRGBNat8(m, y, row.data()) : KiDriverScanRGBANat8(m, y, row.data()), 0u);
    for (KtInt32 y = 0; y < 3; ++y) EXPECT_EQ(pixel_of(image, 1, y), c.pixel);
    EXPECT_EQ(KiDriverDisplayEnd(m), 0u);
  }
  // An 8-bit image takes indices, and index rows need the colour utilities.
  KtImage *kirt = test_image(4, 3, 8, KI_IMAGE_FORMAT_8BIT);
  // This level is not ended, so the RGB level opened further down nests inside it.
  ASSERT_EQ(memory_open(kirt), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 3, 0, 2), 0u);
  const Bytes row = row_of(4, 5, 6);
  // RGB rows must be turned into indices before an 8-bit image can hold them. That also needs the
  // colour utilities, hence the same 0x102 as for index rows.
  EXPECT_EQ(KiDriverScanRGBNat8(m, 0, row.data()), 0x102u);
  const KtNat32 indices[4] = {1, 2, 3, 4};
  EXPECT_EQ(KiDriverScanIndex(m, 0, indices), 0x102u);
  // Float rows arrive converted to 8 bits.
  KtImage *rgb = test_image(2, 1);
  ASSERT_EQ(memory_open(rgb), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 1, 0, 0), 0u);
  // The first colour tests rounding and both limits: 0.5 becomes 128, 1.5 is held at 255 and -1.0
  // at 0. In the second, 0.2 becomes 51.
  const KtColour floats[2] = {{0.5f, 1.5f, -1.0f}, {0.0f, 1.0f, 0.2f}};
  ASSERT_EQ(KiDriverScanRGBFloat(m, 0, floats), 0u);
  EXPECT_EQ(pixel_of(rgb, 0, 0), (Bytes{128, 255, 0}));
  EXPECT_EQ(pixel_of(rgb, 1, 0), (Bytes{0, 255, 51}));
}

TEST_F(MemoryTest, ClearWritesTheBackgroundByFormatAndDepth) {
  // With clearing at image begin turned off, the explicit KiDriverClear calls are the only ones
  // that write background, so each painted pixel can be traced to them.
  ASSERT_EQ(set_control(KI_CONTROL_DRIVER_CLEAR, ki::data_bool(0)), 0u);
  const KtNat8 background[3] = {1, 2, 3};
  KtImage *image = test_image(3, 2, 32);
  ASSERT_EQ(memory_open(image), 0u);
  ASSERT_EQ(KiDriverBGColourRGBNat8(m, background), 0u);
  // Columns 1 to 2 by rows 0 to 1 make the four pixels expected after the clear. Column 0 lies
  // outside the window and must keep its filler.
  ASSERT_EQ(KiDriverImageBegin(m, 1, 2, 0, 1), 0u);
  EXPECT_TRUE(painted(image).empty()) << "image begin without clearing";
  ASSERT_EQ(KiDriverClear(m), 0u);
  EXPECT_EQ(painted(image).size(), 4u) << "the window only";
  // The background has three components; on a 32-bit image the clear supplies alpha 255 itself.
  EXPECT_EQ(pixel_of(image, 2, 1), (Bytes{1, 2, 3, 255}));
  EXPECT_EQ(pixel_of(image, 0, 1), (Bytes{0xAB, 0xAB, 0xAB, 0xAB}));
  // Real-time output is not cleared here.
  ASSERT_EQ(KiDriverRtInitialise(m), 0u);
  // The refusal lasts only while real-time mode is on, so the mode is ended before the next part,
  // which needs Clear to reach the image again.
  EXPECT_EQ(KiDriverClear(m), 0x102u);
  ASSERT_EQ(KiDriverRtTerminate(m), 0u);
  // A float image has no bytes to clear; an 8-bit one gets the background index.
  KtImage *hdr = KiHDRIImageCreate();
  // The size has to be set before the data is allocated, as the allocation takes its extent from
  // the image.
  hdr->width = hdr->height = 2;
  ASSERT_EQ(KiImageAllocateData(hdr), 0u);
  ASSERT_EQ(memory_open(hdr), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 1, 0, 1), 0u);
  // This is 0x100, not the 0x102 given in real-time mode: the null driver's test treats the first
  // as no failure and the second as one.
  EXPECT_EQ(KiDriverClear(m), 0x100u);
  KtImage *kirt = test_image(2, 2, 8, KI_IMAGE_FORMAT_8BIT);
  ASSERT_EQ(memory_open(kirt), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 1, 0, 1), 0u);
  ASSERT_EQ(KiDriverClear(m), 0u);
  EXPECT_EQ(pixel_of(kirt, 1, 1), (Bytes{0}));
  // An image whose region reaches beyond it is not drawn into.
  kirt->xmax = 2;
  EXPECT_EQ(KiDriverClear(m), 2u);
}

// Colours, window and image belong to a level. The outer values are chosen to differ from the
// defaults, so a value leaking in either direction would show in a pixel.
TEST_F(MemoryTest, ANestedLevelStartsAfreshAndTheOuterOneComesBack) {
  ASSERT_EQ(set_control(KI_CONTROL_DRIVER_CLEAR, ki::data_bool(0)), 0u);
  const KtNat8 colour[3] = {10, 20, 30}, background[3] = {1, 1, 1};
  KtImage *outer = test_image(10, 10);
  ASSERT_EQ(memory_open(outer), 0u);
  ASSERT_EQ(KiDriverColourRGBNat8(m, colour), 0u);
  ASSERT_EQ(KiDriverBGColourRGBNat8(m, background), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 2, 7, 2, 7), 0u);

  // From here to the matching end, calls act on the inner level, and the outer one's image, window
  // and colours must stay out of reach.
  ASSERT_EQ(KiDriverDisplayBegin(m), 0u);
  _data image = ki::data_none();
  ASSERT_EQ(KiDriverGetControl(m, KI_CONTROL_DRIVER_IMAGE, &image), 0u);
  EXPECT_EQ(image.value.ptr, nullptr) << "no image inherited";
  const KtInt32 p[2] = {1, 1};
  // The point is refused with 2 because a fresh level has nothing to draw into, even though the
  // outer level has a usable image.
  EXPECT_EQ(KiDriverPoint2(m, p), 2u);
  KtImage *inner = test_image(10, 10);
  _data target = ki::data_ptr(inner);
  ASSERT_EQ(KiDriverSetControl(m, KI_CONTROL_DRIVER_IMAGE, &target), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 9, 0, 9), 0u);
  ASSERT_EQ(KiDriverClear(m), 0u);
  EXPECT_EQ(pixel_of(inner, 0, 0), (Bytes{255, 255, 255})) << "a fresh level's background";
  ASSERT_EQ(KiDriverPoint2(m, p), 0u);
  EXPECT_EQ(pixel_of(inner, 1, 1), (Bytes{0, 0, 0})) << "and drawing colour";
  ASSERT_EQ(KiDriverDisplayEnd(m), 0u);

  ASSERT_EQ(KiDriverGetControl(m, KI_CONTROL_DRIVER_IMAGE, &image), 0u);
  EXPECT_EQ(image.value.ptr, outer);
  // The line runs across the full width, columns 0 to 9, so the pixels that remain, 2 to 7, show
  // that the outer window clips again.
  const KtInt32 from[2] = {0, 4}, to[2] = {9, 4};
  ASSERT_EQ(KiDriverLine2(m, from, to), 0u);
  std::set<std::pair<KtInt32, KtInt32>> line;
  for (KtInt32 x = 2; x <= 7; ++x) line.insert({x, 4});
  EXPECT_EQ(painted(outer), line) << "clipped to the outer window again";
  EXPECT_EQ(pixel_of(outer, 4, 4), (Bytes{10, 20, 30}));
  // The clear uses the outer background (1, 1, 1), not the white that the inner level was cleared
  // with.
  ASSERT_EQ(KiDriverClear(m), 0u);
  EXPECT_EQ(pixel_of(outer, 4, 4), (Bytes{1, 1, 1}));
  EXPECT_EQ(KiDriverDisplayEnd(m), 0u);
}

// With tracking on, the driver keeps the bounds of what has been drawn and fills newly covered
// ground with the background. Clearing at image begin is off, so the fill is the only source of
// background pixels.
TEST_F(MemoryTest, TrackingPaintsWhatTheDrawnAreaGains) {
  ASSERT_EQ(set_control(KI_CONTROL_DRIVER_TRACK_REGION, ki::data_bool(1)), 0u);
  ASSERT_EQ(set_control(KI_CONTROL_DRIVER_CLEAR, ki::data_bool(0)), 0u);
  const KtNat8 background[3] = {1, 2, 3};
  KtImage *image = test_image(8, 30);
  ASSERT_EQ(memory_open(image), 0u);
  ASSERT_EQ(KiDriverBGColourRGBNat8(m, background), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 7, 0, 29), 0u);
  // Parentheses matter here: this is 24 bytes of value 9, while braces would make a vector of the
  // two numbers 24 and 9.
  const Bytes row(8 * 3, 9);
  ASSERT_EQ(KiDriverScanRGBNat8(m, 10, row.data()), 0u);
  EXPECT_EQ(painted(image).size(), 8u) << "the first row only starts the area";
  // The area grows from row 10 alone to rows 10 to 20. Rows 11 to 19 were not sent and are filled,
  // while the two sent rows keep their 9s.
  ASSERT_EQ(KiDriverScanRGBNat8(m, 20, row.data()), 0u);
  for (KtInt32 y = 0; y < 30; ++y) {
    Bytes expected{0xAB, 0xAB, 0xAB};
    if (y == 10 || y == 20) {
      expected = Bytes{9, 9, 9};
    } else if (y > 10 && y < 20) {
      expected = Bytes{1, 2, 3};
    }
    for (KtInt32 x = 0; x < 8; ++x) EXPECT_EQ(pixel_of(image, x, y), expected) << x << ", " << y;
  }
  // A point below the area grows it; what it adds is background.
  const KtInt32 p[2] = {5, 25};
  // The area now reaches row 25, so rows 21 to 25 are filled over columns 0 to 7. The fill must
  // come before the point, or it would wipe out the pixel at (5, 25).
  ASSERT_EQ(KiDriverPoint2(m, p), 0u);
  EXPECT_EQ(pixel_of(image, 0, 22), (Bytes{1, 2, 3}));
  EXPECT_EQ(pixel_of(image, 6, 25), (Bytes{1, 2, 3}));
  EXPECT_EQ(pixel_of(image, 5, 25), (Bytes{0, 0, 0})) << "the point itself";
  EXPECT_EQ(pixel_of(image, 5, 26), (Bytes{0xAB, 0xAB, 0xAB})) << "outside the grown area";
  ASSERT_EQ(KiDriverDisplayEnd(m), 0u);
  // The region is read after the level's end, which is when the tracked bounds replace the
  // window's 0..29 with 10..25.
  EXPECT_EQ(region(image), (std::vector<KtInt32>{0, 7, 10, 25})) << "the drawn area becomes the region";
}

TEST_F(MemoryTest, RealTimeMode) {
  KtImage *image = test_image(6, 4);
  ASSERT_EQ(memory_open(image), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 5, 0, 3), 0u);
  // A pointer that is not null, so that the null read back below must have been written by the
  // failing call. It is never followed.
  KtNat32 *cells = reinterpret_cast<KtNat32 *>(1);
  EXPECT_EQ(KiDriverBitBlt(m, nullptr), nullptr);
  EXPECT_EQ(KiDriverUpdate(m, nullptr), 0x10u);
  EXPECT_EQ(KiDriverRefresh(m), 0x102u);
  EXPECT_EQ(KiDriverSetColourCells(m, nullptr, &cells, 4), 0x100u);
  EXPECT_EQ(cells, nullptr);
  _data v = ki::data_bool(1);
  // The control is accepted outside real-time mode, yet the next refresh is still refused: the
  // setting does not carry any weight there.
  ASSERT_EQ(KiDriverSetControl(m, KI_CONTROL_DRIVER_RT_REFRESH, &v), 0u);
  EXPECT_EQ(KiDriverRefresh(m), 0x102u) << "nothing kept outside real-time mode";

  ASSERT_EQ(KiDriverRtInitialise(m), 0u);
  _data palette = ki::data_none();
  // The palette has 256 cells once the mode is on, which sets the limit for the two requests that
  // follow: 257 is refused and 4 is granted.
  ASSERT_EQ(KiDriverGetControl(m, KI_CONTROL_DRIVER_PALETTE_CELLS, &palette), 0u);
  EXPECT_EQ(palette.value.nat32, 256u);
  EXPECT_EQ(KiDriverSetColourCells(m, nullptr, &cells, 257), 0x12u);
  ASSERT_EQ(KiDriverSetColourCells(m, nullptr, &cells, 4), 0u);
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ((std::vector<KtNat32>(cells, cells + 4)), (std::vector<KtNat32>{0, 1, 2, 3}));
  // The driver owns the array of cells. A second request replaces it, so the pointer from the
  // first must not be used afterwards.
  ASSERT_EQ(KiDriverSetColourCells(m, nullptr, &cells, 2), 0u) << "again: the earlier cells are let go";
  EXPECT_EQ(KiDriverUpdate(m, nullptr), 0u);
  v = ki::data_bool(1);
  ASSERT_EQ(KiDriverSetControl(m, KI_CONTROL_DRIVER_RT_REFRESH, &v), 0u);
  EXPECT_EQ(KiDriverRefresh(m), 0u);
  // The level's image is RGB, so real-time mode makes an 8-bit image of its own in the same size,
  // 6 by 4. The level owns it, and repeated calls return the same pointer until the mode ends.
  KtImage *rt = KiDriverBitBlt(m, nullptr);
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(rt->format, KI_IMAGE_FORMAT_8BIT);
  EXPECT_EQ(rt->width, 6);
  EXPECT_EQ(rt->height, 4);
  EXPECT_NE(rt->data, nullptr);
  EXPECT_EQ(KiDriverBitBlt(m, nullptr), rt) << "the level keeps it";
  ASSERT_EQ(KiDriverRtTerminate(m), 0u);
  EXPECT_EQ(KiDriverBitBlt(m, nullptr), nullptr);

  // An 8-bit image of the level is real-time output's image itself.
  KtImage *kirt = test_image(3, 3, 8, KI_IMAGE_FORMAT_8BIT);
  ASSERT_EQ(memory_open(kirt), 0u);
  ASSERT_EQ(KiDriverRtInitialise(m), 0u);
  EXPECT_EQ(KiDriverBitBlt(m, nullptr), kirt);
  ASSERT_EQ(KiDriverRtTerminate(m), 0u);
  // Without a size there is nothing to draw into; a level without an image has none.
  ASSERT_EQ(KiDriverDisplayBegin(m), 0u);
  ASSERT_EQ(KiDriverRtInitialise(m), 0u);
  EXPECT_EQ(KiDriverBitBlt(m, nullptr), nullptr);
  {
    // Both BitBlt and SetColourCells must fail inside this block, so the failure has to last
    // beyond the first allocation. Setting the width and height still succeeds.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1, true);
    v = ki::data_nat32(8);
    ASSERT_EQ(KiDriverSetControl(m, KI_CONTROL_DRIVER_WIDTH, &v), 0u);
    ASSERT_EQ(KiDriverSetControl(m, KI_CONTROL_DRIVER_HEIGHT, &v), 0u);
    EXPECT_EQ(KiDriverBitBlt(m, nullptr), nullptr) << "no memory for it";
    EXPECT_EQ(KiDriverSetColourCells(m, nullptr, &cells, 4), 2u);
  }
  // The size set inside the block is still 8 by 8, and with memory available the same call now
  // succeeds: the earlier failure did not leave the level stuck.
  EXPECT_NE(KiDriverBitBlt(m, nullptr), nullptr);
  ASSERT_EQ(KiDriverRtTerminate(m), 0u);
}

// Calling the driver's control functions directly gives its own statuses, without the module's
// defaults and diagnostics in between.
TEST_F(MemoryTest, Controls) {
  // The driver's own control functions, as the driver module holds them.
  auto control_get = reinterpret_cast<KtModuleControlFunc>(KiDriverGetCallBack(m, KI_CALLBACK_DRIVER_CONTROL_GET));
  auto control_set = reinterpret_cast<KtModuleControlFunc>(KiDriverGetCallBack(m, KI_CALLBACK_DRIVER_CONTROL_SET));
  ASSERT_TRUE(control_get && control_set);
  auto get = [&](KtNat32 key, KtStatus *status) {
    // Starting from an empty value keeps a refused key from showing the result of an earlier
    // query. Callers read the status through the pointer.
    _data v = ki::data_none();
    *status = control_get(key, &v);
    return v;
  };
  KtStatus st = 0;
  EXPECT_STREQ(get(KI_CONTROL_DRIVER_NAME, &st).value.string, "kidrvimg");
  EXPECT_EQ(get(KI_CONTROL_DRIVER_CAPABILITY, &st).value.bits, 0x5E2Au);
  struct Default {
    KtNat32 key;
    KtType type;
    KtInt32 value;  // the float keys: value * 1000
  };
  const Default defaults[] = {
      {KI_CONTROL_DRIVER_GAMMA, KI_TYPE_FLOAT, 1000},       {KI_CONTROL_DRIVER_CONVERSION, KI_TYPE_ENUM, 6},
      {KI_CONTROL_DRIVER_RGB_BASE, KI_TYPE_INT32, 0},       {KI_CONTROL_DRIVER_RGB_SIZE, KI_TYPE_INT32, 256},
      {KI_CONTROL_DRIVER_RGB_R_MULT, KI_TYPE_NAT32, 0x10000}, {KI_CONTROL_DRIVER_RGB_G_MULT, KI_TYPE_NAT32, 256},
      {KI_CONTROL_DRIVER_RGB_B_MULT, KI_TYPE_NAT32, 1},     {KI_CONTROL_DRIVER_DITHER_AMP, KI_TYPE_FLOAT, 0},
      {KI_CONTROL_DRIVER_PALETTE_CELLS, KI_TYPE_NAT32, 0},
  };
  for (const Default &d : defaults) {
    SCOPED_TRACE(testing::Message() << std::hex << d.key);
    _data v = get(d.key, &st);
    ASSERT_EQ(st, 0u);
    EXPECT_EQ(v.type, d.type);
    // Float values are scaled by 1000 to fit the integer column: a gamma of 1.0 compares as 1000.
    // The other types are read through the same integer member, which holds all the values listed.
    EXPECT_EQ(d.type == KI_TYPE_FLOAT ? static_cast<KtInt32>(v.value.flt * 1000) : v.value.int32, d.value);
    // The value just read is handed straight back, so the refusal is about the key and not about
    // an unsuitable value.
    EXPECT_EQ(control_set(d.key, &v), 0x102u) << "not set here";
  }
  get(KI_CONTROL_DRIVER_RGB_R_MASK, &st);
  EXPECT_EQ(st, 0x102u) << "no mask while the utilities are not active";
  _data name = ki::data_string("x");
  EXPECT_EQ(control_set(KI_CONTROL_DRIVER_NAME, &name), 0x12u);
  get(KI_CONTROL_DRIVER_FILE, &st);
  EXPECT_EQ(st, 0x12u);
  get(KI_CONTROL_DRIVER_WIDTH, &st);
  EXPECT_EQ(st, 0x12u) << "width, height and image need a level";

  // Width and height: stored without an image, checked against one.
  ASSERT_EQ(KiDriverDisplayBegin(m), 0u);
  _data w = ki::data_nat32(12);
  ASSERT_EQ(control_set(KI_CONTROL_DRIVER_WIDTH, &w), 0u);
  EXPECT_EQ(get(KI_CONTROL_DRIVER_WIDTH, &st).value.nat32, 12u);
  KtImage *image = test_image(5, 7);
  _data target = ki::data_ptr(image);
  // Setting an image replaces the stored width of 12 with the image's 5. From then on a size is
  // only compared: 7 matches the image's height and is accepted, 8 is refused.
  ASSERT_EQ(control_set(KI_CONTROL_DRIVER_IMAGE, &target), 0u);
  EXPECT_EQ(get(KI_CONTROL_DRIVER_WIDTH, &st).value.nat32, 5u) << "taken from the image";
  EXPECT_EQ(get(KI_CONTROL_DRIVER_HEIGHT, &st).value.nat32, 7u);
  _data h = ki::data_nat32(7);
  EXPECT_EQ(control_set(KI_CONTROL_DRIVER_HEIGHT, &h), 0u);
  h = ki::data_nat32(8);
  EXPECT_EQ(control_set(KI_CONTROL_DRIVER_HEIGHT, &h), 0x12u);
  EXPECT_EQ(get(KI_CONTROL_DRIVER_HEIGHT, &st).value.nat32, 7u) << "nothing stored";
  // The module's image key always reaches this driver, whichever driver is current.
  KtStatus got = 0;
  _data through = get_control(KI_CONTROL_DRIVER_IMAGE, &got);
  EXPECT_EQ(through.value.ptr, image);
  EXPECT_EQ(KiDriverDisplayEnd(m), 0u);
}

TEST_F(MemoryTest, ALevelThatCannotBeMadeFails) {
  // The first allocation fails, which is enough to stop the level from being made. The end that
  // follows returns 2, as it does when no level is open.
  ki::fault::Scope fail(ki::fault::Site::allocate, 1);
  EXPECT_EQ(KiDriverDisplayBegin(m), KI_STATUS_NO_MEMORY);
  EXPECT_EQ(KiDriverDisplayEnd(m), 2u) << "nothing was opened";
}

// A thread draws through its own copy of the module state: its levels are its own.
void draw_on_a_thread(void *argument) {
  auto *image = static_cast<KtImage *>(argument);
  // The copy comes before any driver call on this thread, and KiContextDestroy ends it on every
  // path, including the one where the drawing is skipped.
  KiContextCopy();
  _KtDriver *m = memory_driver();
  _data current = ki::data_none();
  KiDriverGetControl(m, KI_CONTROL_DRIVER_IMAGE, &current);
  // Nothing is drawn if the thread already sees an image, so a level shared with the parent would
  // show up there as a missing pixel. The thread itself makes no test assertions.
  if (current.value.ptr == nullptr && memory_open(image) == 0 && KiDriverImageBegin(m, 0, 3, 0, 3) == 0) {
    const KtInt32 p[2] = {2, 2};
    KiDriverPoint2(m, p);
    KiDriverDisplayEnd(m);
  }
  KiContextDestroy();
}

TEST_F(MemoryTest, ThreadsHaveLevelsOfTheirOwn) {
  KtImage *mine = test_image(4, 4), *theirs = test_image(4, 4);
  ASSERT_EQ(memory_open(mine), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 3, 0, 3), 0u);
  // The parent's level is open at this point, which gives the thread something it could wrongly
  // inherit. The join below comes before the pixels are read, so the two threads do not touch the
  // image at once.
  KtThread thread = KiThreadCreate(draw_on_a_thread, theirs, nullptr);
  ASSERT_NE(thread, nullptr);
  KtStatus status = 0;
  ASSERT_EQ(KiThreadJoin(thread, &status), 0u);
  EXPECT_EQ(pixel_of(theirs, 2, 2), (Bytes{0, 0, 0})) << "the thread opened a level of its own";
  _data current = ki::data_none();
  ASSERT_EQ(KiDriverGetControl(m, KI_CONTROL_DRIVER_IMAGE, &current), 0u);
  EXPECT_EQ(current.value.ptr, mine) << "and left this thread's alone";
  const KtInt32 p[2] = {1, 1};
  ASSERT_EQ(KiDriverPoint2(m, p), 0u);
  EXPECT_EQ(pixel_of(mine, 1, 1), (Bytes{0, 0, 0}));
}

// ---- display-format images ---------------------------------------------------------------------

KtImage *picture(KtInt32 w, KtInt32 h, KtInt32 depth = 24) {
  KtImage *image = test_image(w, h, depth);
  const size_t bytes = static_cast<size_t>(depth / 8);
  auto *p = static_cast<unsigned char *>(image->data);
  // Rows are stepped by row_offset, since a row may be longer than its pixels. The byte wraps at
  // 256: x 3, y 1, channel 2 gives 111 + 71 + 202 = 384, stored as 128. Different factors keep
  // neighbours and channels apart.
  for (KtInt32 y = 0; y < h; ++y)
    for (KtInt32 x = 0; x < w; ++x)
      for (size_t c = 0; c < bytes; ++c)
        p[static_cast<size_t>(y) * image->row_offset + static_cast<size_t>(x) * bytes + c] =
            static_cast<unsigned char>(37 * x + 71 * y + 101 * c);
  return image;
}

KtNat32 cube_index(const unsigned char *rgb) {
  // Rounds a byte to the nearest of six levels, 0 to 5: 128 gives (640 + 128) >> 8 = 3 and 255
  // gives 5. White therefore becomes 5 * 36 + 5 * 6 + 5 = 215.
  auto level = [](unsigned v) { return (v * 5 + 128) >> 8; };
  return level(rgb[0]) * 36 + level(rgb[1]) * 6 + level(rgb[2]);
}

TEST_F(MemoryTest, RGBImagesBecomeDisplayImages) {
  // Without a display driver the display image is an RGB copy.
  KtImage *source = picture(7, 5);
  KtImage *display = nullptr;
  ASSERT_EQ(KiImageToDisplayFmt(source, &display), 0u);
  ASSERT_NE(display, nullptr);
  EXPECT_TRUE(diags.has(638));
  EXPECT_TRUE(diags.has(643));
  EXPECT_EQ(display->format, KI_IMAGE_FORMAT_RGB);
  KtBoolean equal = 0;
  ASSERT_EQ(KiImageCompare(source, display, &equal), 0u);
  EXPECT_TRUE(equal);

  // A true-colour display at gamma 1: the indices are the colours themselves.
  TestDriver &t = make_driver("screen", display_six());
  ASSERT_NE(make_display(t, KI_DISPLAY_TRUE_COLOUR, KI_CONVERSION_NEAREST_RGB), nullptr);
  for (KtInt32 depth : {24, 32}) {
    KtImage *from = picture(7, 5, depth);
    KtImage *shown = nullptr;
    ASSERT_EQ(KiImageToDisplayFmt(from, &shown), 0u) << depth;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->format, KI_IMAGE_FORMAT_DISPLAY);
    EXPECT_EQ(shown->depth, 24);
    for (KtInt32 y = 0; y < 5; ++y)
      for (KtInt32 x = 0; x < 7; ++x) {
        Bytes rgb = pixel_of(from, x, y);
        // Drops the alpha byte of the 32-bit source, as the display image has 24 bits for both
        // depths.
        rgb.resize(3);
        EXPECT_EQ(pixel_of(shown, x, y), rgb) << x << ", " << y;
      }
  }
}

TEST_F(MemoryTest, AColourCubeDisplayGivesIndicesByItsMethod) {
  TestDriver &t = make_driver("screen", display_six());
  // The 36, 6 and 1 are the same weights that cube_index uses, so the expected indices can be
  // worked out without the driver.
  cube_controls(t, 6, 36, 6, 1, 0);
  ASSERT_NE(make_display(t, KI_DISPLAY_COLOUR_CUBE, KI_CONVERSION_NEAREST_RGB), nullptr);
  KtImage *source = picture(9, 6);
  KtImage *shown = nullptr;
  ASSERT_EQ(KiImageToDisplayFmt(source, &shown), 0u);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->format, KI_IMAGE_FORMAT_DISPLAY);
  ASSERT_EQ(shown->depth, 8);
  for (KtInt32 y = 0; y < 6; ++y)
    for (KtInt32 x = 0; x < 9; ++x) EXPECT_EQ(pixel_of(shown, x, y)[0], cube_index(pixel_of(source, x, y).data()));

  // The display driver changes its conversion: the next image follows it.
  t.controls[KI_CONTROL_DRIVER_CONVERSION] = enum_value(KI_CONVERSION_ORDERED_RGB);
  // A grey of 128 lies close to halfway between levels 2 and 3. Without dithering each pixel would
  // get 3 * 36 + 3 * 6 + 3 = 129, a single index.
  KtImage *grey = test_image(16, 16, 24, KI_IMAGE_FORMAT_RGB, 128);
  KtImage *dithered = nullptr;
  ASSERT_EQ(KiImageToDisplayFmt(grey, &dithered), 0u);
  std::set<unsigned char> indices;
  for (KtInt32 y = 0; y < 16; ++y)
    for (KtInt32 x = 0; x < 16; ++x) indices.insert(pixel_of(dithered, x, y)[0]);
  EXPECT_GT(indices.size(), 1u) << "levels 2 and 3 mixed, not the nearest alone";
  for (unsigned char i : indices) {
    // Undoes the weighting to get each channel's level: 129 splits into 3, 3, 3 and 86 into 2, 2,
    // 2. Mixtures of the two are allowed.
    EXPECT_TRUE(i / 36 == 2 || i / 36 == 3) << int{i};
    EXPECT_TRUE(i % 36 / 6 == 2 || i % 36 / 6 == 3) << int{i};
    EXPECT_TRUE(i % 6 == 2 || i % 6 == 3) << int{i};
  }

  // An outer display level gets its utilities back after a nested RGB level.
  ASSERT_EQ(memory_open(dithered), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 15, 0, 15), 0u);
  KtImage *rgb = test_image(4, 4);
  // The RGB level is opened inside the display-format one. It must store colours unchanged, and
  // its end must bring back the conversion that the outer level had.
  ASSERT_EQ(memory_open(rgb), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 3, 0, 3), 0u);
  const Bytes white(4 * 3, 255);
  ASSERT_EQ(KiDriverScanRGBNat8(m, 0, white.data()), 0u);
  EXPECT_EQ(pixel_of(rgb, 0, 0), (Bytes{255, 255, 255})) << "colours as they are";
  ASSERT_EQ(KiDriverDisplayEnd(m), 0u);
  const Bytes white16(16 * 3, 255);
  ASSERT_EQ(KiDriverScanRGBNat8(m, 3, white16.data()), 0u);
  EXPECT_EQ(pixel_of(dithered, 5, 3), (Bytes{215})) << "an index again";
  ASSERT_EQ(KiDriverDisplayEnd(m), 0u);
}

TEST_F(MemoryTest, DisplayConversionFailuresLeaveNoImage) {
  TestDriver &t = make_driver("screen", display_six());
  ASSERT_NE(make_display(t, KI_DISPLAY_TRUE_COLOUR, KI_CONVERSION_NEAREST_RGB), nullptr);
  KtImage *source = picture(4, 3);
  // Not null on purpose: the failing calls must overwrite it with null, so that a caller cannot
  // mistake a leftover pointer for a result.
  KtImage *shown = reinterpret_cast<KtImage *>(1);
  EXPECT_EQ(KiImageToDisplayFmt(nullptr, &shown), KI_STATUS_BAD_ARG);
  EXPECT_EQ(shown, nullptr);
  KtImage *hdr = KiHDRIImageCreate();
  EXPECT_EQ(KiImageToDisplayFmt(hdr, &shown), 0x100u);
  EXPECT_EQ(shown, nullptr);
  const auto n = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KtImage *out = nullptr;
    const KtStatus st = KiImageToDisplayFmt(source, &out);
    // Either outcome is accepted for a failed allocation, but it must be consistent: an error with
    // no image, or success with an image that the caller destroys. The ASSERT leaves only this
    // lambda, not the whole test.
    if (KI_FAILED(st)) {
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_NE(out, nullptr);
      KiImageDestroy(out);
    }
  });
  // Guards against a loop that passes because it injected no failure at all.
  EXPECT_GT(n, 0u);
}

}  // namespace
