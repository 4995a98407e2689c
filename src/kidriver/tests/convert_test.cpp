// The module's conversions: what a driver that answers few call-backs receives of
// float colours and rows, RGBA rows, points and lines, image primitives, edge
// flags and resets.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "dr_test.h"
#include "ki_fault.hpp"

using namespace drtest;

namespace {

// Records what a driver receives when a call it does not answer is converted into one it does.
// Each fixture test picks the set of answered call-backs, makes that driver current, and then
// calls with a null driver, so the recording shows which simpler call was used and with what
// values. Float components become bytes by one rounding rule, which the first two tests check
// without a driver. Image rows take their width from the preceding image begin, and projected
// points need a view installed first.
constexpr KtNat32 kRow = KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, kRowA = KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8;
constexpr KtNat32 kLine = KI_CALLBACK_DRIVER_LINE2, kPrim = KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE;

struct ConvertTest : ::testing::Test {
  Kernel k{0};
  TestDriver *t = nullptr;
  _KtDriver *d = nullptr;
  // Called by each test once it has chosen its call-backs, since the driver is fixed by that set.
  // The assertion matters for every later call with a null driver: those reach this driver only if
  // it became current when created.
  void make(std::set<KtNat32> answers) {
    t = &make_driver("conv", std::move(answers));
    d = t->create();
    ASSERT_EQ(KiDriverGet(), d) << "the first application driver is current";
  }
};

TEST(FloatToNat8, OneRuleForEveryComponent) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Values are cut to 0..1, multiplied by 255 and rounded to the nearest: 0.5 gives 127.5 and goes
  // up to 128, 0.998 gives 254.49 and stays at 254, 0.999 gives 254.75 and becomes 255. NaN of
  // either sign counts as 0.
  const std::pair<float, int> table[] = {
      {0.5f, 128},   {1.0f, 255},       {7.0f, 255},  {-0.2f, 0},  {0.0f, 0},      {nan, 0},
      {-nan, 0},     {1.0f / 255, 1},   {0.2f, 51},   {0.998f, 254}, {0.999f, 255}, {-std::numeric_limits<float>::infinity(), 0},
      {std::numeric_limits<float>::infinity(), 255},
  };
  for (auto &[in, out] : table) EXPECT_EQ(KsColourFloatToNat8(in), out) << in;
  // Every byte must survive the way to float and back.
  for (int n = 0; n < 256; ++n) EXPECT_EQ(KsColourFloatToNat8(KsColourNat8ToFloat(static_cast<KtNat8>(n))), n);
}

TEST(FloatToNat8, RowsConvertAsSingleComponents) {
  // Values either side of every rounding threshold, special values and random bits.
  std::vector<float> values = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::denorm_min(), -0.0f, 0.0f, 1.0f, 2.0f, -1.0f};
  // The result changes from n - 1 to n at (n - 0.5) / 255. For each threshold 24 neighbouring
  // floats upwards and 24 downwards are added, where a different order of arithmetic would first
  // show.
  for (int n = 0; n <= 256; ++n) {
    float t = static_cast<float>((n - 0.5) / 255.0);
    for (int k = 0; k < 24; ++k) {
      values.push_back(t);
      t = std::nextafter(t, 2.0f);
    }
    t = static_cast<float>((n - 0.5) / 255.0);
    for (int k = 0; k < 24; ++k) values.push_back(t = std::nextafter(t, -1.0f));
  }
  std::uint32_t bits = 12345;
  for (int i = 0; i < 200000; ++i) {
    // The unsigned product wraps at 32 bits, giving the same sequence in every run. Each step adds
    // two values: the bits taken as a float, which can be NaN, infinite or far out of range, and
    // the top 24 bits divided by 2^24, which lies in 0..1 and is exact in a float.
    bits = bits * 1664525u + 1013904223u;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    values.push_back(f);
    values.push_back(static_cast<float>(bits >> 8) / 16777216.0f);
  }
  std::vector<KtNat8> row(values.size());
  KsColourFloatsToNat8(values.data(), row.data(), values.size());
  for (size_t i = 0; i < values.size(); ++i)
    ASSERT_EQ(row[i], KsColourFloatToNat8(values[i])) << std::hexfloat << values[i] << " at " << i;
}

TEST_F(ConvertTest, FloatRowsReachADisplayDriverAsEightBitRows) {
  make(display_six());
  // The row calls carry no width; it comes from these bounds, here 3 - 0 + 1 = 4 pixels.
  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, 3, 0, 1), 0u);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const KtColour row[4] = {{0.5f, 1.0f, 1.5f}, {-0.1f, 0.0f, nan}, {0.2f, 0.998f, 1.0f / 255}, {1, 1, 1}};
  ASSERT_EQ(KiDriverScanRGBFloat(nullptr, 1, row), 0u);
  auto rows = t->calls(kRow);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].ints, (std::vector<KtInt32>{1}));
  EXPECT_EQ(rows[0].bytes, (std::vector<unsigned char>{128, 255, 255, 0, 0, 0, 51, 254, 1, 255, 255, 255}));

  // RGBA rows lose their alpha for a driver without 8-bit RGBA rows.
  const KtColour4 rgba[4] = {{0.5f, 0, 1, 0.25f}, {1, 1, 1, 1}, {0, 0, 0, 0}, {2, -1, 0.5f, 1}};
  ASSERT_EQ(KiDriverScanRGBAFloat(nullptr, 0, rgba), 0u);
  const KtNat8 rgba8[16] = {1, 2, 3, 99, 4, 5, 6, 99, 7, 8, 9, 99, 10, 11, 12, 99};
  ASSERT_EQ(KiDriverScanRGBANat8(nullptr, 0, rgba8), 0u);
  // The recording was not cleared, so the two RGBA rows follow the first row at indexes 1 and 2.
  // Dropping the alpha turns 16 bytes into 12.
  rows = t->calls(kRow);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].bytes, (std::vector<unsigned char>{128, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 128}));
  EXPECT_EQ(rows[2].bytes, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(ConvertTest, FloatRGBARowsKeepAlphaForADriverWithRGBARows) {
  auto answers = display_six();
  answers.insert(kRowA);
  make(answers);
  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, 1, 0, 0), 0u);
  const KtColour4 rgba[2] = {{0.5f, 0, 1, 0.25f}, {1, 1, 1, 1}};
  ASSERT_EQ(KiDriverScanRGBAFloat(nullptr, 0, rgba), 0u);
  auto rows = t->calls(kRowA);
  ASSERT_EQ(rows.size(), 1u);
  // The alpha 0.25 is converted like a colour: 63.75 rounds to 64.
  EXPECT_EQ(rows[0].bytes, (std::vector<unsigned char>{128, 0, 255, 64, 255, 255, 255, 255}));
  EXPECT_TRUE(t->calls(kRow).empty());
}

TEST_F(ConvertTest, RowsBeforeAnImageOrOfNoWidthAreRefused) {
  make(display_six());
  const KtColour row[1] = {{1, 1, 1}};
  const KtColour4 rgba[1] = {{1, 1, 1, 1}};
  const KtNat8 rgba8[4] = {1, 2, 3, 4};
  EXPECT_EQ(KiDriverScanRGBFloat(nullptr, 0, row), 0x100u) << "no image begun";
  EXPECT_EQ(KiDriverScanRGBAFloat(nullptr, 0, rgba), 0x100u);
  // Columns 5 to 4 make a width of 4 - 5 + 1 = 0. The begin itself is accepted; it is the rows
  // that are refused, the float RGB call with 0x2 and the RGBA calls with 0x102.
  ASSERT_EQ(KiDriverImageBegin(nullptr, 5, 4, 0, 0), 0u);
  EXPECT_EQ(KiDriverScanRGBFloat(nullptr, 0, row), 0x2u);
  EXPECT_EQ(KiDriverScanRGBAFloat(nullptr, 0, rgba), 0x102u);
  EXPECT_EQ(KiDriverScanRGBANat8(nullptr, 0, rgba8), 0x102u);
  EXPECT_TRUE(t->calls(kRow).empty());
}

TEST_F(ConvertTest, ARowBufferThatCannotGrowAnswers6) {
  make(display_six());
  ASSERT_EQ(KiDriverImageBegin(nullptr, 0, 9999, 0, 0), 0u);
  std::vector<KtColour> row(10000, KtColour{0.5f, 0.5f, 0.5f});
  {
    // The block ends the failure before the second try, which must succeed: a failed allocation
    // may not leave the row buffer unusable. The count of 1 below shows that the failed call sent
    // no row.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiDriverScanRGBFloat(nullptr, 0, row.data()), 0x6u);
  }
  EXPECT_EQ(KiDriverScanRGBFloat(nullptr, 0, row.data()), 0u);
  ASSERT_EQ(t->count(kRow), 1u);
  EXPECT_EQ(t->calls(kRow)[0].bytes.size(), 30000u);
}

TEST_F(ConvertTest, FloatColoursAndEdgeFlagsBecomeEightBitColours) {
  auto answers = display_six();
  answers.insert({KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8, KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8});
  make(answers);
  const KtColour c{0.5f, -1.0f, 3.0f};
  ASSERT_EQ(KiDriverColourRGBFloat(nullptr, &c), 0u);
  ASSERT_EQ(KiDriverBGColourRGBFloat(nullptr, &c), 0u);
  // An edge flag reaches this driver as a plain colour, so the three flags add three colours to
  // the one set above.
  ASSERT_EQ(KiDriverEdgeFlag(nullptr, 0x2), 0u);
  ASSERT_EQ(KiDriverEdgeFlag(nullptr, 0x4), 0u);
  ASSERT_EQ(KiDriverEdgeFlag(nullptr, 0x1), 0u);
  auto colours = t->calls(KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8);
  ASSERT_EQ(colours.size(), 4u);
  EXPECT_EQ(colours[0].bytes, (std::vector<unsigned char>{128, 0, 255}));
  EXPECT_EQ(colours[1].bytes, (std::vector<unsigned char>{0, 0, 0})) << "flag 0x2: black";
  EXPECT_EQ(colours[2].bytes, (std::vector<unsigned char>{0, 0, 0})) << "flag 0x4: black";
  EXPECT_EQ(colours[3].bytes, (std::vector<unsigned char>{128, 128, 128})) << "other flags: grey";
  ASSERT_EQ(t->count(KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8), 1u);
  EXPECT_EQ(t->calls(KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8)[0].bytes, (std::vector<unsigned char>{128, 0, 255}));
}

TEST_F(ConvertTest, PointsAndLinesProjectThroughTheView) {
  install_fake_view();
  auto answers = display_six();
  answers.insert(kLine);
  make(answers);
  // The expected values are ten times the coordinates: a lands on 10, 20 and b on 35, 40. The
  // homogeneous point is divided by its w first, so 2, 4 with w = 2 also lands on 10, 20.
  const KtPoint a{1.0f, 2.0f, 0.0f}, b{3.5f, 4.0f, 0.0f};
  const KtHPoint s{2.0f, 4.0f, 0.0f, 2.0f};
  const KtInt32 p[2] = {7, 8};
  ASSERT_EQ(KiDriverLine3(nullptr, &a, &b), 0u);
  ASSERT_EQ(KiDriverLine4(nullptr, &s, &s), 0u);
  ASSERT_EQ(KiDriverPoint3(nullptr, &a), 0u);
  ASSERT_EQ(KiDriverPoint4(nullptr, &s), 0u);
  // Integer points are already in image coordinates and arrive unchanged.
  ASSERT_EQ(KiDriverPoint2(nullptr, p), 0u);
  auto lines = t->calls(kLine);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].ints, (std::vector<KtInt32>{10, 20, 35, 40}));
  EXPECT_EQ(lines[1].ints, (std::vector<KtInt32>{10, 20, 10, 20})) << "divided by w";
  EXPECT_EQ(lines[2].ints, (std::vector<KtInt32>{10, 20, 10, 20})) << "a point is a line to itself";
  EXPECT_EQ(lines[3].ints, (std::vector<KtInt32>{10, 20, 10, 20}));
  EXPECT_EQ(lines[4].ints, (std::vector<KtInt32>{7, 8, 7, 8}));
}

TEST_F(ConvertTest, ProjectionsWithoutAViewAreNotAvailable) {
  auto answers = display_six();
  answers.insert(kLine);
  make(answers);
  const KtPoint a{1, 2, 3};
  EXPECT_EQ(KiDriverLine3(nullptr, &a, &a), 0x102u);
  EXPECT_EQ(KiDriverPoint3(nullptr, &a), 0x102u);
  EXPECT_TRUE(t->calls(kLine).empty());
}

TEST_F(ConvertTest, ALineDriverDrawsPolylinesAndAPrimitiveDriverDrawsLines) {
  install_fake_view();
  // Lines only: a polyline of image points becomes lines between consecutive points.
  auto lines_only = display_six();
  lines_only.insert(kLine);
  make(lines_only);
  KtInt32 p0[2] = {0, 0}, p1[2] = {5, 0}, p2[2] = {5, 5};
  KtInt32 *image_points[3] = {p0, p1, p2};
  // The record has one array for image points and one for screen points; the primitive's number
  // tells which is read, 0x402 the first and 0x404 the second.
  KtImagePrimitivePoints record{image_points, nullptr};
  EXPECT_EQ(KiDriverImagePrimitive(nullptr, 0x402, 3, &record), 0u);
  KtHPoint s0{0.1f, 0.2f, 0, 1}, s1{0.3f, 0.4f, 0, 1};
  KtHPoint *screen_points[2] = {&s0, &s1};
  KtImagePrimitivePoints screen{nullptr, screen_points};
  EXPECT_EQ(KiDriverImagePrimitive(nullptr, 0x404, 2, &screen), 0u);
  EXPECT_EQ(KiDriverImagePrimitive(nullptr, 0x602, 3, &record), 0x102u) << "only polylines";
  EXPECT_EQ(KiDriverImagePrimitive(nullptr, 0x400, 3, &record), 0x102u) << "no kind of point";
  // A polyline of n points gives n - 1 lines. The calls here make 2 + 1 + 0, the three lines
  // checked below.
  EXPECT_EQ(KiDriverImagePrimitive(nullptr, 0x402, 1, &record), 0u) << "one point draws nothing";
  auto lines = t->calls(kLine);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].ints, (std::vector<KtInt32>{0, 0, 5, 0}));
  EXPECT_EQ(lines[1].ints, (std::vector<KtInt32>{5, 0, 5, 5}));
  EXPECT_EQ(lines[2].ints, (std::vector<KtInt32>{1, 2, 3, 4}));

  // Primitives only: a line becomes a two-point polyline of image points.
  TestDriver &u = make_driver("prims", {kPrim});
  _KtDriver *e = u.create();
  const KtInt32 a[2] = {1, 2}, b[2] = {3, 4};
  EXPECT_EQ(KiDriverLine2(e, a, b), 0u);
  auto prims = u.calls(kPrim);
  ASSERT_EQ(prims.size(), 1u);
  // The recorded integers are the primitive's number, the point count and then the coordinates of
  // each point.
  EXPECT_EQ(prims[0].ints, (std::vector<KtInt32>{0x402, 2, 1, 2, 3, 4}));
}

TEST_F(ConvertTest, ADriverWithNeitherLinesNorPrimitivesGetsTheNullDrivers) {
  // Lines can be made from polylines and polylines from lines. With neither answered, both calls
  // must still end in an answer and not lead back to each other.
  make(display_six());
  const KtInt32 a[2] = {1, 2};
  EXPECT_EQ(KiDriverLine2(nullptr, a, a), 0x100u) << "the null driver's line";
  EXPECT_EQ(KiDriverImagePrimitive(nullptr, 0x402, 0, nullptr), 0x102u);
}

TEST_F(ConvertTest, ResetEndsAndBeginsTheDisplay) {
  make(display_six());
  // Making the driver has already begun its display, and that call must not count here.
  t->clear();
  EXPECT_EQ(KiDriverReset(nullptr), 0u);
  EXPECT_EQ(t->order(), (std::vector<KtNat32>{KI_CALLBACK_DRIVER_DISPLAY_END, KI_CALLBACK_DRIVER_DISPLAY_BEGIN}));
  t->status[KI_CALLBACK_DRIVER_DISPLAY_BEGIN] = 0x102;
  t->status[KI_CALLBACK_DRIVER_DISPLAY_END] = 0x20000000;
  // Both statuses are combined: 0x20000000 from the end and 0x102 from the begin. So the display
  // is begun again even when ending it answered something other than 0.
  EXPECT_EQ(KiDriverReset(nullptr), 0x20000102u);
}

TEST_F(ConvertTest, UnansweredDrawingCallsGetTheNullDriversAnswers) {
  make(display_six());
  const KtNat8 rgb[3] = {1, 2, 3};
  const KtNat32 index_row[1] = {0};
  EXPECT_EQ(KiDriverClear(nullptr), 0x102u);
  EXPECT_EQ(KiDriverColourRGBNat8(nullptr, rgb), 0x102u);
  EXPECT_EQ(KiDriverScanIndex(nullptr, 0, index_row), 0x102u);
  // Unlike the calls around it, an unanswered image type counts as accepted. A driver therefore
  // has to answer this call itself to refuse a type.
  EXPECT_EQ(KiDriverImageType(nullptr, 2), 0u);
  EXPECT_EQ(KiDriverBitBlt(nullptr, nullptr), nullptr);
  EXPECT_EQ(KiDriverPrimGeometry(nullptr, nullptr), 0x102u);
  void *begin_argument = nullptr;
  EXPECT_EQ(KiDriverGeometry(nullptr, begin_argument), 0x102u);
}

}  // namespace
