// Colour index utilities and their conversion methods: the settings and defaults
// of each display format, the installed row conversion, publishing by the display
// driver, and what each method makes of rows.

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "dr_internal.h"
#include "dr_test.h"
#include "ki_fault.hpp"

using namespace drtest;

namespace {

// Checks how RGB rows and colours become display indices, from the settings a driver gives to the
// exact output of each dither. A test makes a driver with the controls it wants and calls
// indexed() to make it current with a picture begun; it then initialises the utilities for a
// display format, sets an image size and sends rows. Converted rows arrive at the driver as index
// rows, which index_rows() collects, while settings that were defaulted arrive as diagnostics,
// which defaults() collects. The utilities act on the current driver and must be terminated before
// they are initialised again. For the dithers, Reference holds a separate implementation to
// compare with.
struct UtilsTest : ::testing::Test {
  Kernel k{1};
  kitest::DiagnosticCapture diags;
  void SetUp() override { ASSERT_EQ(k.start, 0u); }

  // A driver that shows indices, current, with a picture of `width` columns begun.
  _KtDriver *indexed(TestDriver &t, KtInt32 width = 4) {
    t.answers.insert(KI_CALLBACK_DRIVER_SCAN_INDEX);
    _KtDriver *d = t.create();
    // The utility calls take no driver argument, so the driver has to be current before any of
    // them is made.
    EXPECT_EQ(KiDriverSet(d), 0u);
    EXPECT_EQ(KiDriverImageBegin(nullptr, 0, width - 1, 0, 63), 0u);
    return d;
  }
  // The 466 diagnostics as (control, driver, default) triples.
  std::vector<std::vector<std::string>> defaults() const {
    std::vector<std::vector<std::string>> out;
    for (auto &d : diags.numbered(466)) {
      EXPECT_EQ(d.status, KI_STATUS_DEBUG);
      out.push_back(d.strings);
    }
    return out;
  }
};

using Strings = std::vector<std::vector<std::string>>;

// Null while the driver's utilities are not initialised; the allocation failure test relies on
// that.
const KtImageUtils *record_of(const _KtDriver *d) { return ks_id_utils(d); }

// The index rows a driver received, one vector per row, in order.
std::vector<std::vector<KtInt32>> index_rows(const TestDriver &t) {
  std::vector<std::vector<KtInt32>> out;
  // The first number of a recorded call is the row's y, so it is left out and the pixels' indices
  // remain.
  for (const Call &c : t.calls(KI_CALLBACK_DRIVER_SCAN_INDEX)) out.emplace_back(c.ints.begin() + 1, c.ints.end());
  return out;
}

// Sends `rows` rows of one colour through the current driver.
void send_uniform(KtInt32 width, KtInt32 rows, KtNat8 r, KtNat8 g, KtNat8 b) {
  // One row of 3 * width bytes serves for each y. A failed ASSERT here ends this helper but not
  // the test that called it.
  std::vector<KtNat8> row;
  for (KtInt32 i = 0; i < width; ++i) row.insert(row.end(), {r, g, b});
  for (KtInt32 y = 0; y < rows; ++y) ASSERT_EQ(KiDriverScanRGBNat8(nullptr, y, row.data()), 0u);
}

TEST_F(UtilsTest, AColourCubeWithoutControlsTakesTheDefaults) {
  TestDriver &t = make_driver("cube", display_six());
  _KtDriver *d = indexed(t);
  ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_COLOUR_CUBE), 0u);
  EXPECT_EQ(defaults(), (Strings{{"KI_CONTROL_DRIVER_RGB_SIZE", "cube", "6"},
                                 {"KI_CONTROL_DRIVER_RGB_R_MULT", "cube", "6 * 6"},
                                 {"KI_CONTROL_DRIVER_RGB_G_MULT", "cube", "6"},
                                 {"KI_CONTROL_DRIVER_RGB_B_MULT", "cube", "1"},
                                 {"KI_CONTROL_DRIVER_RGB_BASE", "cube", "0"},
                                 {"KI_CONTROL_DRIVER_CONVERSION", "cube", "\"KI_CONVERSION_FS_RGB\""}}));
  const KtImageUtils *u = record_of(d);
  ASSERT_NE(u, nullptr);
  // Six levels run from 0 to 5, and 255 / 5 = 51 is the distance between two of them.
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(u->highest[c], 5);
    EXPECT_EQ(u->step[c], 51);
  }
  EXPECT_EQ((std::vector<KtNat32>{u->mult[0], u->mult[1], u->mult[2]}), (std::vector<KtNat32>{36, 6, 1}));
  EXPECT_EQ(u->base, 0);
  EXPECT_EQ(u->conversion, KI_CONVERSION_FS_RGB);
  // Worked out for the third colour: 128 gives (640 + 128) >> 8 = 3, 25 gives 253 >> 8 = 0 and 26
  // gives 258 >> 8 = 1, so the index is 109. White is level 5 in each channel: 5 * (36 + 6 + 1) =
  // 215.
  const KtNat8 white[3] = {255, 255, 255}, black[3] = {0, 0, 0}, some[3] = {128, 25, 26};
  EXPECT_EQ(KiDriverIndexFromRGBNat8(white), 215u);
  EXPECT_EQ(KiDriverIndexFromRGBNat8(black), 0u);
  EXPECT_EQ(KiDriverIndexFromRGBNat8(some), 3u * 36 + 0 * 6 + 1) << "levels (v * 5 + 128) >> 8";
  EXPECT_EQ(KiDriverTerminateImageUtils(), 0u);
}

TEST_F(UtilsTest, APackedDriverWithoutControlsTakesTheDefaults) {
  TestDriver &t = make_driver("packed", display_six());
  _KtDriver *d = indexed(t);
  ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_PACKED_RGB), 0u);
  EXPECT_EQ(defaults(), (Strings{{"KI_CONTROL_DRIVER_GAMMA", "packed", "1.5"},
                                 {"KI_CONTROL_DRIVER_RGB_R_MASK", "packed", "0xe0"},
                                 {"KI_CONTROL_DRIVER_RGB_G_MASK", "packed", "0x1c"},
                                 {"KI_CONTROL_DRIVER_RGB_B_MASK", "packed", "0x03"},
                                 {"KI_CONTROL_DRIVER_RGB_R_MULT", "packed", "20"},
                                 {"KI_CONTROL_DRIVER_RGB_G_MULT", "packed", "4"},
                                 {"KI_CONTROL_DRIVER_RGB_B_MULT", "packed", "1"},
                                 {"KI_CONTROL_DRIVER_CONVERSION", "packed", "\"KI_CONVERSION_FS_RGB\""}}));
  const KtImageUtils *u = record_of(d);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ((std::vector<KtNat32>{u->mask[0], u->mask[1], u->mask[2]}), (std::vector<KtNat32>{0xE0, 0x1C, 0x03}));
  // The diagnostic's "20" for red is hexadecimal, hence 32 here. Each multiplier is the lowest bit
  // of its mask, and mask / multiplier is the highest level: 0xE0 / 32 = 7. The steps are 255 / 7
  // = 36, truncated, and 255 / 3 = 85.
  EXPECT_EQ((std::vector<KtNat32>{u->mult[0], u->mult[1], u->mult[2]}), (std::vector<KtNat32>{32, 4, 1}));
  EXPECT_EQ((std::vector<KtInt32>{u->highest[0], u->highest[1], u->highest[2]}), (std::vector<KtInt32>{7, 7, 3}));
  EXPECT_EQ((std::vector<KtInt32>{u->step[0], u->step[1], u->step[2]}), (std::vector<KtInt32>{36, 36, 85}));
  const KtNat8 white[3] = {255, 255, 255};
  EXPECT_EQ(KiDriverIndexFromRGBNat8(white), 0xFFu) << "every bit of the masks";
}

TEST_F(UtilsTest, TrueColourAndGreyIndices) {
  TestDriver &t = make_driver("true", display_six());
  // Gamma 1 leaves the bytes alone, so the index is simply the three of them packed with red on
  // top.
  t.controls[KI_CONTROL_DRIVER_GAMMA] = ki::data_float(1.0f);
  indexed(t);
  ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_TRUE_COLOUR), 0u);
  const KtNat8 rgb[3] = {1, 2, 3};
  EXPECT_EQ(KiDriverIndexFromRGBNat8(rgb), 0x010203u);
  ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);
  t.controls.erase(KI_CONTROL_DRIVER_GAMMA);  // gamma 1.5 lifts the dark values
  ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_TRUE_COLOUR), 0u);
  // 255 * (v / 255) ^ (1 / 1.5) takes 1, 2 and 3 to about 6.3, 10.1 and 13.2, which are the bytes
  // 06, 0A and 0D. The new gamma counts because the utilities were terminated and initialised
  // again.
  EXPECT_EQ(KiDriverIndexFromRGBNat8(rgb), 0x060A0Du);
  ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);

  // A gamma that makes no sense still gives indices inside each channel's range.
  for (KtFloat gamma : {-1.0f, 1e-30f, std::nanf("")}) {
    t.controls[KI_CONTROL_DRIVER_GAMMA] = ki::data_float(gamma);
    ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_TRUE_COLOUR), 0u) << gamma;
    for (KtNat8 v : {0, 1, 128, 255}) {
      const KtNat8 grey[3] = {v, v, v};
      const KtNat32 index = KiDriverIndexFromRGBNat8(grey);
      // The low byte times 0x010101 repeats it in all three places, as 6 gives 0x060606. Equality
      // thus means that equal inputs stayed equal and that nothing spilled into a neighbouring
      // channel or above bit 23.
      EXPECT_EQ(index, (index & 0xFF) * 0x010101u) << gamma << ", " << int{v};
    }
    ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);
  }

  // Grey: red weighs 0.299, green 0.587, blue 0.114.
  TestDriver &g = make_driver("grey", display_six());
  // Error diffusion in RGB doesn't apply to a grey ramp, so it is replaced and reported. The base
  // is given and so must not appear among the defaults.
  g.controls[KI_CONTROL_DRIVER_CONVERSION] = enum_value(KI_CONVERSION_FS_RGB);
  g.controls[KI_CONTROL_DRIVER_RGB_BASE] = ki::data_int32(0);
  _KtDriver *d = indexed(g);
  // Drops the defaults reported for the true colour driver, which defaults() would otherwise
  // return as well.
  diags.clear();
  ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_GREY_RAMP), 0u);
  EXPECT_EQ(defaults(), (Strings{{"KI_CONTROL_DRIVER_RGB_SIZE", "grey", "256"},
                                 {"KI_CONTROL_DRIVER_CONVERSION", "grey", "\"KI_CONVERSION_GREYSCALE\""}}));
  EXPECT_EQ(record_of(d)->conversion, KI_CONVERSION_GREYSCALE) << "the conversion in use is reported";
  const KtNat8 red[3] = {255, 0, 0}, green[3] = {0, 255, 0}, blue[3] = {0, 0, 255}, white[3] = {255, 255, 255};
  EXPECT_EQ(KiDriverIndexFromRGBNat8(red), 76u);
  EXPECT_EQ(KiDriverIndexFromRGBNat8(green), 148u);
  EXPECT_EQ(KiDriverIndexFromRGBNat8(blue), 29u);
  // White's 253 is the sum of the three answers above it: 76 + 148 + 29.
  EXPECT_EQ(KiDriverIndexFromRGBNat8(white), 253u);
  ASSERT_EQ(KiDriverSetImageSize(4, 1), 0u);
  // The fourth pixel has no initialisers and is therefore black; only the first three are
  // compared.
  const KtNat8 row[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
  ASSERT_EQ(KiDriverScanRGBNat8(nullptr, 0, row), 0u);
  auto rows = index_rows(g);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(std::vector<KtInt32>(rows[0].begin(), rows[0].begin() + 3), (std::vector<KtInt32>{76, 148, 29}));
}

TEST_F(UtilsTest, TheConversionValueChoosesTheMethod) {
  struct Case {
    KtInt32 format, value, chosen;
    bool refused;
  };
  // Value 0 asks for the format's default without a diagnostic: 2 for the cube, 6 for true colour
  // and 5 for the grey ramp. A value the format can't use ends at that same default but is
  // reported.
  const Case cases[] = {
      {KI_DISPLAY_COLOUR_CUBE, 0, 2, false}, {KI_DISPLAY_COLOUR_CUBE, 1, 1, false},
      {KI_DISPLAY_COLOUR_CUBE, 2, 2, false}, {KI_DISPLAY_COLOUR_CUBE, 3, 3, false},
      {KI_DISPLAY_COLOUR_CUBE, 4, 2, true},  {KI_DISPLAY_COLOUR_CUBE, 5, 2, true},
      {KI_DISPLAY_COLOUR_CUBE, 6, 6, false}, {KI_DISPLAY_COLOUR_CUBE, 7, 7, false},
      {KI_DISPLAY_COLOUR_CUBE, 9, 2, true},  {KI_DISPLAY_PACKED_RGB, 7, 7, false},
      {KI_DISPLAY_TRUE_COLOUR, 0, 6, false}, {KI_DISPLAY_TRUE_COLOUR, 1, 1, false},
      {KI_DISPLAY_TRUE_COLOUR, 6, 6, false}, {KI_DISPLAY_TRUE_COLOUR, 2, 6, true},
      {KI_DISPLAY_GREY_RAMP, 0, 5, false},   {KI_DISPLAY_GREY_RAMP, 5, 5, false},
      {KI_DISPLAY_GREY_RAMP, 6, 5, true},
  };
  TestDriver &t = make_driver("any", display_six());
  _KtDriver *d = indexed(t);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << ", value " << c.value);
    t.controls[KI_CONTROL_DRIVER_CONVERSION] = enum_value(c.value);
    diags.clear();
    ASSERT_EQ(KiDriverInitialiseImageUtils(c.format), 0u);
    EXPECT_EQ(record_of(d)->conversion, c.chosen);
    // Other controls are missing too and are reported each time, so only the conversion's own
    // entry is looked for.
    bool named = false;
    for (auto &s : defaults()) named |= s[0] == "KI_CONTROL_DRIVER_CONVERSION";
    EXPECT_EQ(named, c.refused);
    // Needed in every round, because a second initialisation without it is refused and the changed
    // control would never be read.
    ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);
  }
}

TEST_F(UtilsTest, StateErrors) {
  TestDriver &t = make_driver("screen", display_six());
  indexed(t);
  const KtNat8 rgb[3] = {1, 2, 3};
  EXPECT_EQ(KiDriverIndexFromRGBNat8(rgb), 0x10u);
  EXPECT_EQ(KiDriverSetImageSize(4, 4), 0x10u);
  // Two entries, one for the index call and one for the image size: each reports the missing
  // initialisation and names the driver.
  auto named = diags.numbered(467);
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(named[0].strings, (std::vector<std::string>{"screen"}));
  EXPECT_EQ(KiDriverTerminateImageUtils(), 0x10u);
  EXPECT_TRUE(diags.has(465));
  // A refused format leaves nothing behind, so the next initialisation succeeds.
  EXPECT_EQ(KiDriverInitialiseImageUtils(2), 0x100u) << "no such display format";
  ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_COLOUR_CUBE), 0u);
  // The repeat is refused but the first initialisation stays in force, which is why one terminate
  // succeeds below and a second doesn't.
  EXPECT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_COLOUR_CUBE), 0x10u);
  EXPECT_TRUE(diags.has(464));
  // Rows before an image size: diagnostic 473 with the driver's name.
  const KtNat8 row[12] = {};
  EXPECT_EQ(KiDriverScanRGBNat8(nullptr, 0, row), 0x10u);
  ASSERT_EQ(diags.numbered(473).size(), 1u);
  EXPECT_EQ(diags.numbered(473)[0].strings, (std::vector<std::string>{"screen"}));
  EXPECT_EQ(KiDriverTerminateImageUtils(), 0u);
  EXPECT_EQ(KiDriverTerminateImageUtils(), 0x10u);
}

TEST_F(UtilsTest, RowsBecomeIndexRowsWhileInstalled) {
  TestDriver &t = make_driver("screen", display_six());
  t.controls[KI_CONTROL_DRIVER_CONVERSION] = enum_value(KI_CONVERSION_NEAREST_RGB);
  _KtDriver *d = indexed(t, 6);
  // Taken before initialisation replaces it, to be compared again after termination.
  KtFunc own = KiDriverGetCallBack(d, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_COLOUR_CUBE), 0u);
  EXPECT_NE(KiDriverGetCallBack(d, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), own);
  EXPECT_EQ(KiCallBackGet(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), KiDriverGetCallBack(d, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8))
      << "the current driver's copy converts too";
  ASSERT_EQ(KiDriverSetImageSize(6, 2), 0u);
  send_uniform(6, 1, 255, 255, 255);
  // While the conversion is installed, the driver's own RGB row call is bypassed and white arrives
  // as six indices of 215.
  ASSERT_EQ(t.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 0u);
  ASSERT_EQ(index_rows(t).size(), 1u);
  EXPECT_EQ(index_rows(t)[0], std::vector<KtInt32>(6, 215));
  // A new format and size: the conversion stays in place.
  ASSERT_EQ(KiDriverUpdateImageUtils(KI_DISPLAY_GREY_RAMP, 6, 2), 0u);
  send_uniform(6, 1, 255, 0, 0);
  ASSERT_EQ(index_rows(t).size(), 2u);
  EXPECT_EQ(index_rows(t)[1], std::vector<KtInt32>(6, 76));
  EXPECT_EQ(t.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 0u);
  // Terminated: rows reach the driver's own row function again.
  ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);
  EXPECT_EQ(KiDriverGetCallBack(d, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), own);
  EXPECT_EQ(KiCallBackGet(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), own);
  // Sent after termination: the RGB count goes to 1 and the index rows stay at 2, so the row took
  // just one of the two ways.
  send_uniform(6, 1, 1, 2, 3);
  EXPECT_EQ(t.count(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), 1u);
  EXPECT_EQ(index_rows(t).size(), 2u);
}

TEST_F(UtilsTest, TheDisplayDriverPublishesItsSettings) {
  TestDriver &t = make_driver("screen", display_six());
  // Four levels, multipliers 16, 4 and 1, and base 10, none of them the cube's defaults, so the
  // published values must have come from these controls.
  cube_controls(t, 4, 16, 4, 1, 10);
  ASSERT_NE(make_display(t, KI_DISPLAY_COLOUR_CUBE, KI_CONVERSION_FS_NOISE_RGB), nullptr);
  const DrPublished &p = ks_id_state()->published;
  EXPECT_TRUE(p.valid);
  EXPECT_EQ(p.format, KI_DISPLAY_COLOUR_CUBE);
  EXPECT_EQ(p.size, 4);
  EXPECT_EQ((std::vector<KtNat32>{p.mult[0], p.mult[1], p.mult[2]}), (std::vector<KtNat32>{16, 4, 1}));
  EXPECT_EQ(p.base, 10);
  EXPECT_EQ(p.conversion, KI_CONVERSION_FS_NOISE_RGB);
  EXPECT_FLOAT_EQ(p.amplitude, 0.15f) << "an amplitude of 0 takes the method's default";
  KtImage *image = KiDisplayImageCreate();
  EXPECT_EQ(image->format, KI_IMAGE_FORMAT_DISPLAY);
  EXPECT_EQ(image->depth, 8);
  // The in-memory driver, following, answers the published settings.
  _KtDriver *m = memory_driver();
  image->width = image->height = 2;
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  ASSERT_EQ(memory_open(image), 0u);
  ASSERT_EQ(KiDriverImageBegin(m, 0, 1, 0, 1), 0u);
  _data v = ki::data_none();
  ASSERT_EQ(KiDriverGetControl(m, KI_CONTROL_DRIVER_RGB_BASE, &v), 0u);
  EXPECT_EQ(v.value.int32, 10);
  ASSERT_EQ(KiDriverGetControl(m, KI_CONTROL_DRIVER_RGB_SIZE, &v), 0u);
  EXPECT_EQ(v.value.int32, 4);
  const KtNat8 white[3] = {255, 255, 255};
  ASSERT_EQ(KiDriverColourRGBNat8(m, white), 0u);
  const KtInt32 point[2] = {1, 1};
  ASSERT_EQ(KiDriverPoint2(m, point), 0u);
  // The highest of 4 levels is 3, so white is 10 + 48 + 12 + 3 = 73: the base is added once, not
  // per channel. It fits the single byte of a pixel at depth 8.
  EXPECT_EQ(pixel_of(image, 1, 1)[0], 10 + 3 * 16 + 3 * 4 + 3);
}

TEST_F(UtilsTest, FailedInitialisationsLeaveTheDriverUninitialised) {
  TestDriver &t = make_driver("screen", display_six());
  _KtDriver *d = indexed(t);
  // Each of these methods is tried, since the work of setting up differs with the conversion
  // chosen.
  for (KtInt32 conversion : {KI_CONVERSION_FS_RGB, KI_CONVERSION_DITHER_RGB, KI_CONVERSION_ORDERED_RGB}) {
    t.controls[KI_CONTROL_DRIVER_CONVERSION] = enum_value(conversion);
    const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
      // Both outcomes must leave the driver uninitialised, so that each run starts from the same
      // state: success is terminated here, and a failure must have cleaned up after itself.
      const KtStatus st = KiDriverInitialiseImageUtils(KI_DISPLAY_COLOUR_CUBE);
      if (st == 0) {
        EXPECT_NE(record_of(d), nullptr);
        EXPECT_EQ(KiDriverTerminateImageUtils(), 0u);
      } else {
        // Tests the one bit, as the status may carry others beside it.
        EXPECT_TRUE(st & KI_COND_NO_MEMORY) << std::hex << st;
        EXPECT_EQ(record_of(d), nullptr);
        EXPECT_EQ(KiDriverTerminateImageUtils(), 0x10u);
      }
    });
    EXPECT_GE(runs, 3u) << "the record, its tables and the method";
  }
}

// ---- the methods ------------------------------------------------------------------------------

TEST(FloydSteinberg, SharesAddUpToTheError) {
  struct Case {
    KtInt32 e, t3, t5, t7, t1;
  };
  // Each share is (n * e + 8) / 16 and the last takes what remains. For 25 that is 83 / 16 = 5,
  // 133 / 16 = 8, 183 / 16 = 11 and then 1. Division truncates towards zero, so -25 gives -4, -7,
  // -10 and -4, not the mirror image.
  const Case cases[] = {{25, 5, 8, 11, 1}, {-25, -4, -7, -10, -4}, {0, 0, 0, 0, 0}, {1, 0, 0, 0, 1}, {-1, 0, 0, 0, -1}};
  for (const Case &c : cases) {
    KtInt32 s[4];
    ks_id_fs_shares(c.e, s);
    EXPECT_EQ((std::vector<KtInt32>(s, s + 4)), (std::vector<KtInt32>{c.t3, c.t5, c.t7, c.t1})) << c.e;
  }
  // No part of an error may be lost or added by rounding, or whole areas would drift lighter or
  // darker.
  for (KtInt32 e = -85; e <= 85; ++e) {
    KtInt32 s[4];
    ks_id_fs_shares(e, s);
    EXPECT_EQ(s[0] + s[1] + s[2] + s[3], e);
  }
}

// The two dithers written out as they are defined, for the 6-level cube with
// multipliers 36, 6, 1: the module's rows must match them exactly.
struct Reference {
  static KtInt32 level(KtInt32 v) { return (v * 5 + 128) >> 8; }
  static KtInt32 share(KtInt32 e, KtInt32 sixteenths) { return (sixteenths * e + 8) / 16; }

  static std::vector<std::vector<KtInt32>> floyd_steinberg(const std::vector<std::vector<KtNat8>> &picture) {
    const size_t w = picture[0].size() / 3;
    // Pixel i keeps its error in slot i + 1. The two extra slots take what falls off the left and
    // right edges, so the loop needs no edge cases.
    std::vector<std::array<KtInt32, 3>> current(w + 2, {0, 0, 0}), next(w + 2);
    std::vector<std::vector<KtInt32>> out;
    for (const auto &row : picture) {
      // Three slots are enough: the loop assigns slot i + 2 before later pixels add to it, which
      // overwrites what an earlier row left there.
      next[0] = next[1] = next[2] = {0, 0, 0};
      std::vector<KtInt32> indices;
      for (size_t i = 0; i < w; ++i) {
        KtInt32 index = 0;
        for (int c = 0; c < 3; ++c) {
          // The error is taken from the clamped value, so whatever went beyond 0 or 255 is dropped
          // and not passed on.
          const KtInt32 v = std::clamp<KtInt32>(row[3 * i + c] + current[i + 1][c], 0, 255);
          const KtInt32 mult[3] = {36, 6, 1};
          index += level(v) * mult[c];
          // For v = 128 the level is 3, or 153, so the error is -25 and the neighbours are made
          // darker.
          const KtInt32 e = v - level(v) * 51;
          const KtInt32 t3 = share(e, 3), t5 = share(e, 5), t7 = share(e, 7);
          current[i + 2][c] += t7;
          next[i + 1][c] += t5;
          next[i][c] += t3;
          // An assignment, unlike the three additions above it: this is the first time the current
          // row reaches that slot. Taking the remainder makes the four shares add up to e exactly.
          next[i + 2][c] = e - t3 - t5 - t7;
        }
        indices.push_back(index);
      }
      std::swap(current, next);
      out.push_back(indices);
    }
    return out;
  }

  static std::vector<std::vector<KtInt32>> ordered(const std::vector<std::vector<KtNat8>> &picture) {
    const KtInt32 m[4][4] = {{0, 14, 3, 13}, {11, 5, 8, 6}, {12, 2, 15, 1}, {7, 9, 4, 10}};
    const KtInt32 mult[3] = {36, 6, 1};
    const double k[3] = {3.0, 50 * 0.0625, 50 * 0.0625};  // red's (51 - 1) / 16 is truncated
    std::vector<std::vector<KtInt32>> out;
    for (size_t y = 0; y < picture.size(); ++y) {
      std::vector<KtInt32> indices;
      for (size_t i = 0; i < picture[y].size() / 3; ++i) {
        const size_t x = i % 16, yy = y % 16;
        KtInt32 index = 0;
        for (int c = 0; c < 3; ++c) {
          const KtInt32 v = picture[y][3 * i + c];
          // The cell within a 4 x 4 block gives the main threshold and the block's own place adds
          // a sixteenth of that scale, so the pattern is 16 pixels wide and high. At (0, 0) red's
          // threshold is 0, at (1, 0) it is 11 * 3 = 33. With v = 128 the remainder is 128 % 51 =
          // 26, so the first pixel rises to level 3 and the second stays at 2.
          const KtInt32 t = static_cast<KtInt32>(m[x % 4][yy % 4] * k[c] + 0.5 + m[x / 4][yy / 4] * 0.0625 * k[c]);
          const KtInt32 error = v == 255 ? 0 : v % 51;
          KtInt32 part = (v / 51) * mult[c];
          // The second condition keeps a channel at level 5 or below; one more step would run into
          // the next channel's part of the index.
          if (t < error && part < 5 * mult[c]) part += mult[c];
          index += part;
        }
        indices.push_back(index);
      }
      out.push_back(indices);
    }
    return out;
  }
};

TEST_F(UtilsTest, TheDithersFollowTheirDefinitionsExactly) {
  // Neither size is a multiple of 16, so the ordered pattern both repeats and is cut off at the
  // edges.
  constexpr KtInt32 kWide = 37, kHigh = 21;
  std::vector<std::vector<KtNat8>> picture(kHigh);
  // A fixed seed gives the same picture on every run, so a mismatch can be reproduced.
  KtNat32 seed = 12345;
  for (auto &row : picture)
    for (KtInt32 i = 0; i < 3 * kWide; ++i) {
      seed = seed * 1664525u + 1013904223u;
      row.push_back(static_cast<KtNat8>(seed >> 24));
    }
  // One row of pure white takes the errors from the row above at the upper end of the range, where
  // clamping matters.
  picture[3].assign(3 * kWide, 255);
  for (KtInt32 conversion : {KI_CONVERSION_FS_RGB, KI_CONVERSION_ORDERED_RGB}) {
    SCOPED_TRACE(conversion);
    reset_drivers();
    TestDriver &t = make_driver("screen", display_six());
    t.controls[KI_CONTROL_DRIVER_CONVERSION] = enum_value(conversion);
    _KtDriver *d = indexed(t, kWide);
    ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_COLOUR_CUBE), 0u);
    ASSERT_EQ(KiDriverSetImageSize(kWide, kHigh), 0u);
    for (KtInt32 y = 0; y < kHigh; ++y) ASSERT_EQ(KiDriverScanRGBNat8(nullptr, y, picture[y].data()), 0u);
    EXPECT_EQ(index_rows(t), conversion == KI_CONVERSION_FS_RGB ? Reference::floyd_steinberg(picture)
                                                                 : Reference::ordered(picture));
    ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);
    KiDriverDestroy(d);
  }
}

// The mean level (0 .. 255) of the red part of cube indices.
double mean_red(const std::vector<std::vector<KtInt32>> &rows) {
  double sum = 0;
  size_t n = 0;
  for (auto &r : rows)
    for (KtInt32 i : r) {
      // Dividing by 36 gives the red level only for the 6-level cube with base 0; a caller using
      // another base must subtract it first.
      sum += (i / 36) * 51.0;
      ++n;
    }
  return n ? sum / static_cast<double>(n) : 0.0;
}

TEST_F(UtilsTest, ErrorDiffusionKeepsTheMeanAndRepeatsItself) {
  constexpr KtInt32 kSize = 64;
  for (KtInt32 conversion : {KI_CONVERSION_FS_RGB, KI_CONVERSION_FS_NOISE_RGB}) {
    SCOPED_TRACE(conversion);
    reset_drivers();
    TestDriver &t = make_driver("screen", display_six());
    t.controls[KI_CONTROL_DRIVER_CONVERSION] = enum_value(conversion);
    _KtDriver *d = indexed(t, kSize);
    ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_COLOUR_CUBE), 0u);
    ASSERT_EQ(KiDriverSetImageSize(kSize, kSize), 0u);
    // 128 lies between level 2 (102) and level 3 (153), so the mean can be kept only by mixing the
    // two, with about 26 / 51 of the pixels at the higher one.
    send_uniform(kSize, kSize, 128, 128, 128);
    const auto first = index_rows(t);
    EXPECT_NEAR(mean_red(first), 128.0, 1.5) << "errors carried, not dropped";
    std::set<KtInt32> levels;
    for (auto &r : first)
      for (KtInt32 i : r) levels.insert(i / 36);
    EXPECT_EQ(levels, (std::set<KtInt32>{2, 3}));
    if (conversion == KI_CONVERSION_FS_RGB) {
      t.clear();
      // The size is set again before the picture is repeated, so that the second pass starts as
      // the first did and not with errors left from the last row.
      ASSERT_EQ(KiDriverSetImageSize(kSize, kSize), 0u);
      send_uniform(kSize, kSize, 128, 128, 128);
      EXPECT_EQ(index_rows(t), first) << "without noise the same picture converts the same";
    }
    ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);
    KiDriverDestroy(d);
  }
}

// Sizes whose step does not divide 255 leave errors larger than the step, and sizes
// above 256 levels leave a step below one: both convert within their tables.
TEST_F(UtilsTest, UnusualCubeSizesConvertSafely) {
  // The steps are 255 / 99 = 2 and 255 / 299 = 0, both truncated. With 100 levels white is 57
  // above 99 * 2, far more than one step.
  for (KtInt32 size : {100, 300}) {
    for (KtInt32 conversion : {KI_CONVERSION_FS_NOISE_RGB, KI_CONVERSION_ORDERED_RGB}) {
      SCOPED_TRACE(testing::Message() << size << " levels, conversion " << conversion);
      reset_drivers();
      TestDriver &t = make_driver("screen", display_six());
      t.controls[KI_CONTROL_DRIVER_RGB_SIZE] = ki::data_int32(size);
      t.controls[KI_CONTROL_DRIVER_CONVERSION] = enum_value(conversion);
      _KtDriver *d = indexed(t, 16);
      ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_COLOUR_CUBE), 0u);
      ASSERT_EQ(KiDriverSetImageSize(16, 4), 0u);
      // Values at and next to the ends of the range. Only the number of rows is checked, not the
      // indices.
      send_uniform(16, 4, 255, 254, 1);
      EXPECT_EQ(index_rows(t).size(), 4u);
      ASSERT_EQ(KiDriverTerminateImageUtils(), 0u);
      KiDriverDestroy(d);
    }
  }
}

TEST_F(UtilsTest, OrderedDitherRepeatsEverySixteenPixels) {
  TestDriver &t = make_driver("screen", display_six());
  t.controls[KI_CONTROL_DRIVER_CONVERSION] = enum_value(KI_CONVERSION_ORDERED_RGB);
  t.controls[KI_CONTROL_DRIVER_RGB_BASE] = ki::data_int32(10);
  indexed(t, 40);
  ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_COLOUR_CUBE), 0u);
  ASSERT_EQ(KiDriverSetImageSize(40, 40), 0u);
  std::vector<KtNat8> row;
  // Red changes along the row while green and blue are constant, so only the latter two can show
  // the pattern repeating in x.
  for (KtInt32 i = 0; i < 40; ++i) row.insert(row.end(), {static_cast<KtNat8>(100 + i), 128, 77});
  for (KtInt32 y = 0; y < 40; ++y) ASSERT_EQ(KiDriverScanRGBNat8(nullptr, y, row.data()), 0u);
  auto rows = index_rows(t);
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows[0], rows[16]);
  EXPECT_EQ(rows[7], rows[23]);
  EXPECT_NE(rows[0], rows[1]);
  // Taking the index modulo 36 removes red. The base of 10 shifts both sides alike and does no
  // harm. The loop stops at 24 because i + 16 must stay below 40.
  for (KtInt32 i = 0; i < 24; ++i) EXPECT_EQ(rows[3][i] % 36, rows[3][i + 16] % 36) << "green and blue repeat in x";
  t.clear();
  send_uniform(40, 16, 255, 255, 255);
  for (auto &r : index_rows(t)) EXPECT_EQ(r, std::vector<KtInt32>(40, 10 + 215)) << "white is never pushed up";
  t.clear();
  send_uniform(40, 16, 0, 0, 0);
  for (auto &r : index_rows(t)) EXPECT_EQ(r, std::vector<KtInt32>(40, 10)) << "black is the base";
  t.clear();
  send_uniform(40, 32, 128, 128, 128);
  auto grey = index_rows(t);
  // Removes the base of 10, since mean_red() reads the level straight from the index.
  for (auto &r : grey)
    for (KtInt32 &i : r) i -= 10;
  // The tolerance is much wider than for error diffusion: each pixel is decided by its threshold
  // alone and nothing makes up for the rounding.
  EXPECT_NEAR(mean_red(grey), 128.0, 12.0) << "between levels 2 and 3, as 128 is";
}

TEST_F(UtilsTest, RandomDitherStaysWithinALevel) {
  TestDriver &t = make_driver("screen", display_six());
  t.controls[KI_CONTROL_DRIVER_CONVERSION] = enum_value(KI_CONVERSION_DITHER_RGB);
  indexed(t, 64);
  ASSERT_EQ(KiDriverInitialiseImageUtils(KI_DISPLAY_COLOUR_CUBE), 0u);
  ASSERT_EQ(KiDriverSetImageSize(64, 8), 0u);
  send_uniform(64, 8, 128, 128, 128);
  std::set<KtInt32> red;
  for (auto &r : index_rows(t))
    for (KtInt32 i : r) {
      red.insert(i / 36);
      // With base 0 the three levels are i / 36, i % 36 / 6 and i % 6. The input is grey, so
      // separate noise for each channel would make them differ at some pixels.
      EXPECT_EQ(i / 36, i % 36 / 6) << "one noise value for the three channels";
      EXPECT_EQ(i / 36, i % 6);
    }
  // Both levels must occur among the 512 pixels and no others: the noise may move 128 to either
  // neighbour but no further.
  EXPECT_EQ(red, (std::set<KtInt32>{2, 3}));
}

}  // namespace
