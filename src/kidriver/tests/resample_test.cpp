// Resampling sampled float images onto a uniform grid, and comparing images.

#include "dr_test.h"
#include "ki_fault.hpp"

using namespace drtest;

namespace {

// Checks resampling of unevenly sampled float images onto an even grid, and the comparison of two
// images. The fixture's sampled() builds an image whose pixel values encode their row and column,
// so that a moved or blended pixel can be told from its value. The resampling tests go from
// positions already on the grid, through positions between samples, to refused input. The
// comparison tests build plain byte or float images and check both the status and the separate
// equal flag.
struct ResampleTest : ::testing::Test {
  Kernel k{1};
  void SetUp() override { ASSERT_EQ(k.start, 0u); }

  // A sampled W x H float image: pixel (r, c) holds (r, c, 10 r + c).
  KtImage *sampled(KtInt32 w, KtInt32 h, std::vector<KtFloat> columns, std::vector<KtFloat> rows) {
    KtImage *image = KiHDRIImageCreate();
    // The size has to be in place before KiImageAllocateData, which is given nothing but the
    // image.
    image->width = w;
    image->height = h;
    EXPECT_EQ(KiImageAllocateData(image), 0u);
    auto *px = static_cast<KtColour *>(image->data);
    for (KtInt32 r = 0; r < h; ++r)
      for (KtInt32 c = 0; c < w; ++c) px[r * w + c] = KtColour{KtFloat(r), KtFloat(c), KtFloat(10 * r + c)};
    // The sample array is four range numbers, then one position per column, then one per row. A 3
    // x 2 image so needs 4 + 3 + 2 = 9 entries.
    std::vector<KtFloat> s = {0, 360, 0, 180};
    s.insert(s.end(), columns.begin(), columns.end());
    s.insert(s.end(), rows.begin(), rows.end());
    auto *array = static_cast<KtFloat *>(KiAllocate(static_cast<KtNat32>(s.size() * sizeof(KtFloat))));
    std::copy(s.begin(), s.end(), array);
    KiImageSetSamples(image, array, static_cast<KtInt32>(s.size()));
    image->sampling = KI_IMAGE_SAMPLING_SAMPLED;
    return image;
  }
};

TEST_F(ResampleTest, ThreeByTwoKeepsItsPixelsOnTheGrid) {
  // The columns are already evenly spaced from 0 to 180, so each grid position falls on a sample
  // and the pixels must come back unchanged.
  KtImage *image = sampled(3, 2, {0, 90, 180}, {0, 360});
  KtImage *out = nullptr;
  ASSERT_EQ(KiImageResample(image, nullptr, 0.0, 0, &out), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->format, KI_IMAGE_FORMAT_FLOAT);
  EXPECT_EQ(out->sampling, KI_IMAGE_SAMPLING_UNIFORM);
  ASSERT_EQ(out->sample_count, 3 + 2 + 4);
  EXPECT_EQ(std::vector<KtFloat>(out->samples, out->samples + 9), (std::vector<KtFloat>{0, 360, 0, 180, 0, 90, 180, 0, 360}));
  auto *px = static_cast<KtColour *>(out->data);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      EXPECT_FLOAT_EQ(px[r * 3 + c].r, r);
      EXPECT_FLOAT_EQ(px[r * 3 + c].g, c);
      EXPECT_FLOAT_EQ(px[r * 3 + c].b, 10 * r + c);
    }
  KiImageDestroy(out);
  KiImageDestroy(image);
}

TEST_F(ResampleTest, PositionsBetweenSamplesAreInterpolated) {
  // The middle column sits at 60, but the even grid wants one at 90: (90 - 60) / (180 - 60) =
  // 0.25. Green there is 0.75 * 1 + 0.25 * 2 = 1.25, and blue in row 1 is 11.25.
  KtImage *image = sampled(3, 2, {0, 60, 180}, {0, 360});
  KtImage *out = nullptr;
  ASSERT_EQ(KiImageResample(image, nullptr, 0.0, 0, &out), 0u);
  auto *px = static_cast<KtColour *>(out->data);
  // Column 90 lies a quarter of the way from 60 to 180.
  EXPECT_FLOAT_EQ(px[1].g, 0.75f * 1 + 0.25f * 2);
  EXPECT_FLOAT_EQ(px[3 + 1].b, 0.75f * 11 + 0.25f * 12);
  KiImageDestroy(out);
  KiImageDestroy(image);
}

TEST_F(ResampleTest, RefusalsAndAUniformImage) {
  KtImage *image = sampled(3, 2, {0, 90, 180}, {0, 360});
  // An address that can be recognised but is never used as an image. It is not set again between
  // the calls, so the last check shows that none of them replaced it.
  KtImage *out = reinterpret_cast<KtImage *>(&k);
  int target = 0;
  EXPECT_EQ(KiImageResample(nullptr, nullptr, 0.0, 0, &out), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiImageResample(image, &target, 0.0, 0, &out), 0x40000102u);
  image->format = KI_IMAGE_FORMAT_RGB;
  EXPECT_EQ(KiImageResample(image, nullptr, 0.0, 0, &out), 0x20000102u);
  image->format = KI_IMAGE_FORMAT_FLOAT;
  // Kept so that the array can be put back after the null case, before the image is used again and
  // destroyed.
  KtFloat *samples = image->samples;
  image->sample_count = 8;  // one position short
  EXPECT_EQ(KiImageResample(image, nullptr, 0.0, 0, &out), 0x2u);
  image->samples = nullptr;
  EXPECT_EQ(KiImageResample(image, nullptr, 0.0, 0, &out), 0x2u);
  image->samples = samples;
  image->sample_count = 9;
  {
    // The first allocation inside this block fails. The block ends before the next call, so the
    // failure doesn't reach the rest of the test.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiImageResample(image, nullptr, 0.0, 0, &out), 0x40000006u);
  }
  image->sampling = KI_IMAGE_SAMPLING_UNIFORM;
  EXPECT_EQ(KiImageResample(image, nullptr, 0.0, 0, &out), 0u);
  EXPECT_EQ(out, reinterpret_cast<KtImage *>(&k)) << "nothing is made of a uniform image";
  KiImageDestroy(image);
}

KtImage *bytes(KtInt32 depth, std::vector<KtNat8> pixels, KtInt32 w, KtInt32 h) {
  KtImage *image = KiImageCreate();
  image->width = w;
  image->height = h;
  image->depth = depth;
  EXPECT_EQ(KiImageAllocateData(image), 0u);
  // Copies as many bytes as the vector holds, so callers must pass no more than w * h * depth / 8:
  // 6 for two pixels at depth 24, 2 at depth 8.
  std::memcpy(image->data, pixels.data(), pixels.size());
  return image;
}

TEST_F(ResampleTest, ComparisonAllowsOneStepPerChannel) {
  KtImage *a = bytes(24, {10, 20, 30, 40, 50, 60}, 2, 1);
  struct Case {
    std::vector<KtNat8> other;
    KtBoolean equal;
  };
  // One step either way is allowed in every channel at once, but two steps in a single channel (50
  // to 52, or 10 to 8) make the images unequal.
  const Case cases[] = {
      {{11, 19, 31, 39, 51, 61}, 1},
      {{10, 20, 30, 40, 52, 60}, 0},
      {{10, 20, 30, 40, 50, 60}, 1},
      {{8, 20, 30, 40, 50, 60}, 0},
  };
  for (const Case &c : cases) {
    KtImage *b = bytes(24, c.other, 2, 1);
    // 7 is neither answer, so a comparison that left the flag alone would fail.
    KtBoolean equal = 7;
    ASSERT_EQ(KiImageCompare(a, b, &equal), 0u);
    EXPECT_EQ(equal, c.equal);
    KiImageDestroy(b);
  }
  // 8 bits against 24: red alone, green and blue 0.
  KtImage *grey = bytes(8, {10, 40}, 2, 1);
  // Grey 10 counts as (10, 0, 0), so this image is at most one step off anywhere, while the next
  // has a green of 2 against 0.
  KtImage *close = bytes(24, {10, 1, 0, 41, 0, 1}, 2, 1);
  KtImage *far = bytes(24, {10, 2, 0, 40, 0, 0}, 2, 1);
  KtBoolean equal = 0;
  ASSERT_EQ(KiImageCompare(grey, close, &equal), 0u);
  EXPECT_EQ(equal, 1u);
  ASSERT_EQ(KiImageCompare(grey, far, &equal), 0u);
  EXPECT_EQ(equal, 0u);
  // Sizes and formats must agree.
  KtImage *wide = bytes(24, {10, 20, 30, 40, 50, 60, 0, 0, 0}, 3, 1);
  // The first six bytes match, so the width decides. A different size is an ordinary answer of
  // unequal, not an error.
  ASSERT_EQ(KiImageCompare(a, wide, &equal), 0u);
  EXPECT_EQ(equal, 0u);
  for (KtImage *i : {a, grey, close, far, wide}) KiImageDestroy(i);
}

TEST_F(ResampleTest, FloatComparisonIsRelative) {
  KtImage *a = KiHDRIImageCreate(), *b = KiHDRIImageCreate();
  for (KtImage *i : {a, b}) {
    i->width = 1;
    i->height = 1;
    ASSERT_EQ(KiImageAllocateData(i), 0u);
  }
  // Green differs by about 0.0001 at 100, one part in a million, and passes throughout; red
  // differing by only 0.00001 at 1 fails. The blue zeros must compare equal too.
  const std::pair<KtFloat, KtBoolean> table[] = {{1.000001f, 1}, {1.00001f, 0}, {1.0f, 1}, {0.9999f, 0}};
  for (auto &[value, expected] : table) {
    *static_cast<KtColour *>(a->data) = KtColour{1, 100, 0};
    *static_cast<KtColour *>(b->data) = KtColour{value, 100.0001f, 0};
    KtBoolean equal = 0;
    ASSERT_EQ(KiImageCompare(a, b, &equal), 0u);
    EXPECT_EQ(equal, expected) << value;
  }
  KtBoolean equal = 1;
  // Gives the two images different formats; it is set back to 3 before the images are destroyed.
  // The flag starts at 1 to show that a refused comparison clears it.
  a->format = 4;
  EXPECT_EQ(KiImageCompare(a, b, &equal), 0x40000000u);
  EXPECT_EQ(equal, 0u);
  equal = 1;
  EXPECT_EQ(KiImageCompare(nullptr, b, &equal), KI_STATUS_BAD_ARG);
  EXPECT_EQ(equal, 0u);
  a->format = 3;
  KiImageDestroy(a);
  KiImageDestroy(b);
}

}  // namespace
