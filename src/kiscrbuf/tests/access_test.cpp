// Pixel and row access: the conversions of each storage precision, the interleaved
// row formats, pixel ranges and single-pixel accumulation.

#include <cmath>
#include <limits>

#include "sb_test.h"

using namespace sbtest;

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Uses EXPECT rather than ASSERT because a fatal gtest assertion needs a function returning void.
// After a failed read the test therefore goes on with whatever data_none() holds as a colour.
KtColour pixel(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y) {
  _data v = ki::data_none();
  EXPECT_EQ(KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v), 0u);
  return v.value.colour;
}

TEST(ScreenBufferStorage, EightBitsRoundTrip) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(2, 1, KI_SCREEN_BUFFER_COLOUR);
  ASSERT_EQ(KiScreenBufferSetPrecision(sb, KI_SCREEN_BUFFER_COLOUR, KI_SCREEN_BUFFER_PRECISION_NAT8), 0u);
  const KtFloat nan = std::numeric_limits<KtFloat>::quiet_NaN();
  // One input for each branch of the conversion. 0.5 x 255 = 127.5 gives 128 and 0.25 x 255 =
  // 63.75 gives 64, so the store rounds to nearest. -0.2 and 7 are clamped to 0 and 255, and NaN
  // becomes 0.
  const KtFloat in[6] = {1.0f, 0.5f, -0.2f, 7.0f, nan, 0.25f};
  const KtNat8 bytes[6] = {255, 128, 0, 255, 0, 64};
  ASSERT_EQ(KiScreenBufferSetScanRGBFloat(sb, 0, in), 0u);
  KtNat8 got[6];
  ASSERT_EQ(KiScreenBufferGetScanRGBNat8(sb, 0, got), 0u);
  KtFloat back[6];
  ASSERT_EQ(KiScreenBufferGetScanRGBFloat(sb, 0, back), 0u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(got[i], bytes[i]) << in[i];
    EXPECT_EQ(got[i], KsColourFloatToNat8(in[i])) << "the driver module's rule";
    // Exact comparison works because the expected value is the same single division by 255.0f. The
    // original 0.5 is gone: it reads back as 128/255.
    EXPECT_EQ(back[i], bytes[i] / 255.0f) << in[i];
  }
  // Single pixels convert alike.
  _data c = colour_value(7.0f, -1.0f, 0.5f);
  // Overwrites the second pixel of the row just tested, so the expected values below come from the
  // single-pixel path and not from the row write.
  ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 1, 0, &c), 0u);
  const KtColour p = pixel(sb, 1, 0);
  EXPECT_EQ(p.r, 1.0f);
  EXPECT_EQ(p.g, 0.0f);
  EXPECT_EQ(p.b, 128 / 255.0f);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferStorage, EightBitRowsInEachPrecision) {
  Kernel k;
  struct Row {
    KtEnum precision;
    KtFloat floats[3];  // what the 8-bit row (255, 128, 0) reads back as
  } rows[] = {
      {KI_SCREEN_BUFFER_PRECISION_FLOAT, {1.0f, 128 / 255.0f, 0}},
      {KI_SCREEN_BUFFER_PRECISION_NAT8, {1.0f, 128 / 255.0f, 0}},
      {KI_SCREEN_BUFFER_PRECISION_RGBE, {255 / 256.0f, 0.5f, 0}},  // bytes over 256 with E = 0
  };
  const KtNat8 in[3] = {255, 128, 0};
  // Each precision gets a new buffer, and the precision is set before the row is written, so the
  // bytes go straight into that storage and are never converted from another one.
  for (const Row &r : rows) {
    _KtScreenBuffer *sb = make_buffer(1, 1, KI_SCREEN_BUFFER_COLOUR);
    ASSERT_EQ(KiScreenBufferSetPrecision(sb, KI_SCREEN_BUFFER_COLOUR, r.precision), 0u);
    ASSERT_EQ(KiScreenBufferSetScanRGBNat8(sb, 0, in), 0u);
    KtNat8 bytes[3];
    ASSERT_EQ(KiScreenBufferGetScanRGBNat8(sb, 0, bytes), 0u);
    KtFloat floats[3];
    ASSERT_EQ(KiScreenBufferGetScanRGBFloat(sb, 0, floats), 0u);
    for (int i = 0; i < 3; ++i) {
      // The bytes must survive in each storage although the floats differ. In RGBE, 255 reads as
      // 255/256, and 255/256 x 255 is about 254.0, so a byte read that went through the float rule
      // would give 254 and fail here.
      EXPECT_EQ(bytes[i], in[i]) << std::hex << r.precision;
      EXPECT_EQ(floats[i], r.floats[i]) << std::hex << r.precision;
    }
    KiScreenBufferDestroy(sb);
  }
}

TEST(ScreenBufferStorage, SharedExponentStorage) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(3, 1, KI_SCREEN_BUFFER_COLOUR);
  ASSERT_EQ(KiScreenBufferSetPrecision(sb, KI_SCREEN_BUFFER_COLOUR, KI_SCREEN_BUFFER_PRECISION_RGBE), 0u);
  const KtFloat in[9] = {1, 0.5f, 0.25f, 300, 2, 1, 0, 0, 0};
  ASSERT_EQ(KiScreenBufferSetScanRGBFloat(sb, 0, in), 0u);
  KtFloat out[9];
  ASSERT_EQ(KiScreenBufferGetScanRGBFloat(sb, 0, out), 0u);
  for (int i = 0; i < 9; ++i) {
    // i / 3 * 3 rounds down to the first component of the pixel. For i = 4 it is 3, so c is (300,
    // 2, 1) and i % 3 = 1 picks its green.
    KtColour c{in[i / 3 * 3], in[i / 3 * 3 + 1], in[i / 3 * 3 + 2]}, d;
    KtNat32 word = 0;
    KiColourRGBFloatToRGBEInt32(&c, &word);
    KiColourRGBEInt32ToRGBFloat(word, &d);
    // The reference is the colour utilities, not the input, because a shared exponent loses small
    // components: next to 300 the 8-bit mantissas step by 2, so the 1 in that pixel has no exact
    // code. Indexing from &d.r relies on r, g and b lying next to each other.
    EXPECT_EQ(out[i], (&d.r)[i % 3]) << "through the colour utilities, component " << i;
  }
  // Fixed values as well, since the loop alone would pass if storage and utilities were wrong in
  // the same way.
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[3], 300.0f);
  KtNat8 bytes[9];
  ASSERT_EQ(KiScreenBufferGetScanRGBNat8(sb, 0, bytes), 0u);
  EXPECT_EQ(bytes[3], 255);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferRows, InterleavedFormatsReachTheirPlanes) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(2, 2, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_DEPTH);
  // Five floats a pixel in the order r, g, b, a, z, so the second pixel starts at index 5. All ten
  // values differ, which makes a swapped component or a wrong stride visible.
  const KtFloat rgbaz[10] = {0.1f, 0.2f, 0.3f, 0.4f, 5, 0.6f, 0.7f, 0.8f, 0.9f, 10};
  ASSERT_EQ(KiScreenBufferSetScanRGBAZFloat(sb, 1, rgbaz), 0u);
  KtFloat rgba[8], rgbz[8], rgb[6], all[10];
  ASSERT_EQ(KiScreenBufferGetScanRGBAFloat(sb, 1, rgba), 0u);
  ASSERT_EQ(KiScreenBufferGetScanRGBZFloat(sb, 1, rgbz), 0u);
  ASSERT_EQ(KiScreenBufferGetScanRGBFloat(sb, 1, rgb), 0u);
  ASSERT_EQ(KiScreenBufferGetScanRGBAZFloat(sb, 1, all), 0u);
  // The same planes read with strides 4, 4, 3 and 5. The fourth float is alpha in RGBA rows but
  // depth in RGBZ rows.
  for (int p = 0; p < 2; ++p) {
    for (int k3 = 0; k3 < 3; ++k3) {
      EXPECT_EQ(rgba[4 * p + k3], rgbaz[5 * p + k3]);
      EXPECT_EQ(rgbz[4 * p + k3], rgbaz[5 * p + k3]);
      EXPECT_EQ(rgb[3 * p + k3], rgbaz[5 * p + k3]);
    }
    EXPECT_EQ(rgba[4 * p + 3], rgbaz[5 * p + 3]) << "alpha";
    EXPECT_EQ(rgbz[4 * p + 3], rgbaz[5 * p + 4]) << "depth";
    for (int i = 0; i < 5; ++i) EXPECT_EQ(all[5 * p + i], rgbaz[5 * p + i]);
  }
  // RGBZ writes colour and depth, RGBA colour and alpha.
  const KtFloat z[8] = {1, 1, 1, 2, 0, 0, 0, 3};
  ASSERT_EQ(KiScreenBufferSetScanRGBZFloat(sb, 0, z), 0u);
  _data d = ki::data_none();
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_DEPTH, 1, 0, &d);
  EXPECT_EQ(d.value.flt, 3.0f);
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_ALPHA, 1, 0, &d);
  EXPECT_EQ(d.value.flt, 1.0f) << "alpha untouched";
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferPixels, RangesTypesAndAccumulation) {
  Kernel k;
  // Width and height differ so that a swapped bound shows: x = 20 and y = 10 are each the first
  // value out of range.
  _KtScreenBuffer *sb = make_buffer(20, 10, KI_SCREEN_BUFFER_ALL_PLANES);
  kitest::DiagnosticCapture capture;
  _data c = colour_value(0.5f, 0.5f, 0.5f), f = ki::data_float(0.5f);
  EXPECT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 20, 0, &c), kBad);
  EXPECT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 0, 10, &c), kBad);
  _data out = ki::data_none();
  // The largest index catches a range check written as x + 1 > width, where the sum would wrap to
  // 0 and pass.
  EXPECT_EQ(KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 0xFFFFFFFFu, 0, &out), kBad);
  EXPECT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 1, 1, &f), kBad);
  EXPECT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COUNTER, 1, 1, &f), kBad);
  // One diagnostic per refused call, in call order: 729 for a write out of range, 728 for a read
  // out of range, 713 for a value whose type does not fit the plane.
  EXPECT_EQ(numbers(capture), (std::vector<KtNat32>{729, 729, 728, 713, 713}));

  // With accumulation on, colour and alpha add the weighted value (weight 1 too);
  // depth and counter are written as given.
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(1)), 0u);
  for (KtFloat weight : {0.5f, 1.0f}) {
    ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT, ki::data_float(weight)), 0u);
    // Planes are handled one after another, so colour is already added when alpha refuses the
    // value. Each weight thus adds colour twice, here and in the next call, which the sum below
    // counts.
    ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA, 3, 4, &c), kBad)
        << "one value cannot be both a colour and an alpha";
    ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 3, 4, &c), 0u);
    ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_ALPHA | KI_SCREEN_BUFFER_DEPTH, 3, 4, &f), 0u);
  }
  // 0.5 x 0.5 and 0.5 x 1 (and the first colour write of the refused pair went in).
  EXPECT_FLOAT_EQ(pixel(sb, 3, 4).g, 0.25f + 0.25f + 0.5f + 0.5f);
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_ALPHA, 3, 4, &out);
  // Alpha starts at 1, not 0, so the sum is 1 + 0.5 x 0.5 + 0.5 x 1 = 1.75.
  EXPECT_FLOAT_EQ(out.value.flt, 1.0f + 0.25f + 0.5f);
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_DEPTH, 3, 4, &out);
  EXPECT_EQ(out.value.flt, 0.5f);
  _data n = ki::data_nat32(0x1FF);
  ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COUNTER, 3, 4, &n), 0u);
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COUNTER, 3, 4, &out);
  EXPECT_EQ(out.value.nat32, 0xFFu) << "the low byte";
  // Several planes read: the last one read remains.
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_DEPTH, 3, 4, &out);
  // The type tells which plane was read last: a float value means depth replaced the colour in
  // out.
  EXPECT_EQ(out.type, KtType{KI_TYPE_FLOAT});
  KiScreenBufferDestroy(sb);
}

}  // namespace
