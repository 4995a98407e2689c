// Paper backgrounds: placement of each mode, the resampling of the scaled modes, the
// pixel sizes of every image depth, and the creations that must answer null.

#include <cmath>

#include "ki_fault.hpp"
#include "np_test.h"

namespace {

using nptest::NprTest;

class Paper : public NprTest {
 protected:
  std::vector<KtImage *> images;
  void TearDown() override {
    for (KtImage *im : images) KiImageDestroy(im);
    NprTest::TearDown();
  }
  // An image whose pixel (x, y) has red x, green y and blue 7 (bytes), or grey
  // (x + y) for depth 8, or those values / 255 for a float image.
  KtImage *make(KtInt32 w, KtInt32 h, KtInt32 depth) {
    KtImage *im = KiImageCreate();
    EXPECT_NE(im, nullptr);
    im->width = w, im->height = h, im->depth = depth;
    im->format = depth == 96 ? KI_IMAGE_FORMAT_FLOAT : depth == 8 ? KI_IMAGE_FORMAT_8BIT : KI_IMAGE_FORMAT_RGB;
    EXPECT_EQ(KiImageAllocateData(im), 0u);
    images.push_back(im);
    for (KtInt32 y = 0; y < h; ++y)
      for (KtInt32 x = 0; x < w; ++x) {
        if (depth == 96) {
          auto *p = static_cast<KtFloat *>(im->data) + 3 * (size_t(y) * w + x);
          p[0] = x / 255.0f, p[1] = y / 255.0f, p[2] = 7 / 255.0f;
          continue;
        }
        auto *p = static_cast<unsigned char *>(im->data) + size_t(y) * im->row_offset + size_t(x) * (depth / 8);
        if (depth == 8) {
          p[0] = static_cast<unsigned char>(x + y);
        } else {
          p[0] = static_cast<unsigned char>(x), p[1] = static_cast<unsigned char>(y), p[2] = 7;
          if (depth == 32) p[3] = 200;
        }
      }
    return im;
  }
};

constexpr KtFloat kDefault[3] = {0.25f, 0.5f, 0.75f};
constexpr float kTol = 1e-5f;

struct Sample {
  KtInt32 answer;
  KtFloat c[3];
};
Sample sample(void *bg, KtInt32 x, KtInt32 y) {
  Sample s{};
  s.answer = KiNPRBackgroundSample(bg, x, y, s.c);
  return s;
}
void expect_colour(const Sample &s, float r, float g, float b, float tol = kTol) {
  EXPECT_NEAR(s.c[0], r, tol);
  EXPECT_NEAR(s.c[1], g, tol);
  EXPECT_NEAR(s.c[2], b, tol);
}

TEST_F(Paper, UnscaledModesPlaceTheImageCentredOrTiled) {
  KtImage *im = make(100, 50, 24);
  void *centred = KiNPRBackgroundCreate(im, 200, 100, 2, kDefault);
  ASSERT_NE(centred, nullptr);
  const auto *rec = static_cast<const _KtNPRBackground *>(centred);
  EXPECT_EQ(rec->x_offset, 50);
  EXPECT_EQ(rec->y_offset, 25);
  Sample s = sample(centred, 50, 25);
  EXPECT_EQ(s.answer, 1);
  expect_colour(s, 0, 0, 7 / 255.0f);
  s = sample(centred, 149, 74);
  EXPECT_EQ(s.answer, 1);
  expect_colour(s, 99 / 255.0f, 49 / 255.0f, 7 / 255.0f);
  for (auto [x, y] : {std::pair{49, 25}, {50, 24}, {150, 74}, {149, 75}}) {
    s = sample(centred, x, y);
    EXPECT_EQ(s.answer, 0) << x << "," << y;
    expect_colour(s, kDefault[0], kDefault[1], kDefault[2]);
  }
  KiNPRBackgroundDestroy(centred);

  void *tiled = KiNPRBackgroundCreate(im, 200, 100, 0x8000, kDefault);
  ASSERT_NE(tiled, nullptr);
  s = sample(tiled, -1, -1);
  EXPECT_EQ(s.answer, 1);
  expect_colour(s, 99 / 255.0f, 49 / 255.0f, 7 / 255.0f);
  s = sample(tiled, 205, -150);
  EXPECT_EQ(s.answer, 1);
  expect_colour(s, 5 / 255.0f, 0, 7 / 255.0f);
  KiNPRBackgroundDestroy(tiled);

  void *tiled_centred = KiNPRBackgroundCreate(im, 200, 100, 0x8001, kDefault);
  ASSERT_NE(tiled_centred, nullptr);
  s = sample(tiled_centred, 49, 24);  // one before the centred origin
  expect_colour(s, 99 / 255.0f, 49 / 255.0f, 7 / 255.0f);
  KiNPRBackgroundDestroy(tiled_centred);
}

TEST_F(Paper, ScaledModesResampleByArea) {
  KtImage *im = make(100, 50, 24);
  // Fitted to a width of 300: 300 x 150, each image pixel a 3 x 3 block.
  void *fitted = KiNPRBackgroundCreate(im, 300, 400, 0x4004, kDefault);
  ASSERT_NE(fitted, nullptr);
  const auto *rec = static_cast<const _KtNPRBackground *>(fitted);
  EXPECT_EQ(rec->width, 300);
  EXPECT_EQ(rec->height, 150);
  EXPECT_EQ(rec->x_offset, 0);
  EXPECT_EQ(rec->y_offset, 0);
  for (KtInt32 y = 0; y < 150; y += 7)
    for (KtInt32 x = 0; x < 300; x += 5) {
      const Sample s = sample(fitted, x, y);
      ASSERT_EQ(s.answer, 1);
      expect_colour(s, (x / 3) / 255.0f, (y / 3) / 255.0f, 7 / 255.0f, 1e-3f);
    }
  EXPECT_EQ(sample(fitted, 0, 150).answer, 0);
  KiNPRBackgroundDestroy(fitted);

  // Centred fits place the picture in the middle of the illustration.
  void *centred = KiNPRBackgroundCreate(im, 300, 400, 0x6006, kDefault);
  ASSERT_NE(centred, nullptr);
  EXPECT_EQ(static_cast<const _KtNPRBackground *>(centred)->y_offset, 125);
  KiNPRBackgroundDestroy(centred);
  void *by_height = KiNPRBackgroundCreate(im, 999, 100, 0x4005, kDefault);
  ASSERT_NE(by_height, nullptr);
  EXPECT_EQ(static_cast<const _KtNPRBackground *>(by_height)->width, 200);
  KiNPRBackgroundDestroy(by_height);

  // Halving a 4 x 4 grey image: every picture pixel the mean of its 2 x 2 block.
  KtImage *grey = make(4, 4, 8);
  void *half = KiNPRBackgroundCreate(grey, 2, 2, 0x4003, kDefault);
  ASSERT_NE(half, nullptr);
  for (KtInt32 y = 0; y < 2; ++y)
    for (KtInt32 x = 0; x < 2; ++x) {
      const float mean = (2 * x + 2 * y + 1) / 255.0f;  // grey (x + y) over the block
      const Sample s = sample(half, x, y);
      EXPECT_EQ(s.answer, 1);
      expect_colour(s, mean, mean, mean);
    }
  KiNPRBackgroundDestroy(half);
}

// Every depth is read with its own pixel size, in the unscaled and the scaled modes.
TEST_F(Paper, EveryImageDepthIsReadWithItsOwnPixelSize) {
  for (KtInt32 depth : {8, 24, 32, 96}) {
    SCOPED_TRACE(depth);
    KtImage *im = make(6, 4, depth);
    void *plain = KiNPRBackgroundCreate(im, 6, 4, 2, kDefault);
    void *stretched = KiNPRBackgroundCreate(im, 6, 4, 0x4003, kDefault);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(stretched, nullptr);
    for (KtInt32 y = 0; y < 4; ++y)
      for (KtInt32 x = 0; x < 6; ++x)
        for (void *bg : {plain, stretched}) {
          const Sample s = sample(bg, x, y);
          EXPECT_EQ(s.answer, 1);
          if (depth == 8)
            expect_colour(s, (x + y) / 255.0f, (x + y) / 255.0f, (x + y) / 255.0f);
          else
            expect_colour(s, x / 255.0f, y / 255.0f, 7 / 255.0f);
        }
    KiNPRBackgroundDestroy(plain);
    KiNPRBackgroundDestroy(stretched);
  }
}

TEST_F(Paper, CreationRefusesUnknownModesEmptySizesAndMissingMemory) {
  KtImage *im = make(10, 10, 24);
  for (KtInt32 mode : {0x4000, 0x4006, 0x2000, 0, 1, 3, 0x8002})
    EXPECT_EQ(KiNPRBackgroundCreate(im, 20, 20, mode, kDefault), nullptr) << std::hex << mode;
  EXPECT_EQ(KiNPRBackgroundCreate(im, 0, 20, 0x4003, kDefault), nullptr);
  EXPECT_EQ(KiNPRBackgroundCreate(im, 20, 0, 0x4003, kDefault), nullptr);
  EXPECT_EQ(KiNPRBackgroundCreate(im, 20, 0, 0x4005, kDefault), nullptr);
  EXPECT_EQ(KiNPRBackgroundCreate(nullptr, 20, 20, 2, kDefault), nullptr);
  // Each allocation failing in turn gives null and leaves nothing behind.
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    void *bg = KiNPRBackgroundCreate(im, 30, 30, 0x4003, kDefault);
    if (ki::fault::injected(ki::fault::Site::allocate) > 0) {
      EXPECT_EQ(bg, nullptr);
    }
    KiNPRBackgroundDestroy(bg);
  });
  EXPECT_GE(runs, 3u);
}

}  // namespace
