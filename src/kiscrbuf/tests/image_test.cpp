// Screen buffers and images: the sub-image as an image, an image written into the
// colour plane (placed, cut and clamped), and a screen buffer read from a file.

#include <array>

#include "ki_fault.hpp"
#include "sb_test.h"

using namespace sbtest;

namespace {

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// The byte of component k of image pixel (x, y).
KtNat8 byte_of(KtInt32 x, KtInt32 y, int k) { return static_cast<KtNat8>(10 * y + x + 100 * k); }

// A 24-bit image of w x h pixels holding byte_of.
KtImage *make_image(KtInt32 w, KtInt32 h) {
  // Null comes back if either the object or its pixels cannot be had, and then nothing is left
  // allocated. On success the caller owns the image.
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  KiImageSetWidth(image, w);
  KiImageSetHeight(image, h);
  if (KiImageAllocateData(image) != 0) {
    KiImageDestroy(image);
    return nullptr;
  }
  auto *p = static_cast<KtNat8 *>(KiImageGetDataFast(image));
  // Rows are stepped by the image's own row offset, not by 3 * w, so padding at the end of a row
  // cannot shift the pixels.
  const KtInt32 stride = KiImageGetRowOffset(image);
  for (KtInt32 y = 0; y < h; ++y)
    for (KtInt32 x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) p[y * stride + 3 * x + k] = byte_of(x, y, k);
  return image;
}

// The 8-bit colour of screen-buffer pixel (x, y), as a byte triple.
std::vector<int> stored(_KtScreenBuffer *sb, KtNat32 x, KtNat32 y) {
  // The plane gives its colour as floats. They go back to bytes here, so results can be compared
  // exactly with byte_of.
  _data v = ki::data_none();
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, x, y, &v);
  const KtColour c = v.value.colour;
  return {KsColourFloatToNat8(c.r), KsColourFloatToNat8(c.g), KsColourFloatToNat8(c.b)};
}
// Pixel (3, 2) gives {23, 123, 223}. Even pixel (0, 0) gives {0, 100, 200}, so no image pixel can
// be mistaken for the black of an untouched one.
std::vector<int> image_pixel(KtInt32 x, KtInt32 y) { return {byte_of(x, y, 0), byte_of(x, y, 1), byte_of(x, y, 2)}; }
const std::vector<int> kBlack = {0, 0, 0};

TEST(ScreenBufferImage, CreateImageOfTheSubImage) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(6, 5, KI_SCREEN_BUFFER_COLOUR);
  KtImage *source = make_image(6, 5);
  // The whole buffer is filled before the sub-image is narrowed, because a copy writes only inside
  // the sub-image.
  ASSERT_EQ(KiScreenBufferCopyImage(sb, source), 0u);
  KiImageDestroy(source);
  // The order is x0, x1, y0, y1 with both ends included: columns 1 to 3 and rows 2 to 3 make an
  // image of 3 x 2.
  const KtNat32 rect[4] = {1, 3, 2, 3};
  ASSERT_EQ(KiScreenBufferSetSubImage(sb, rect), 0u);
  KtImage *image = KiScreenBufferCreateImage(sb);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(KiImageGetWidth(image), 3);
  EXPECT_EQ(KiImageGetHeight(image), 2);
  EXPECT_EQ(KiImageGetDepth(image), 24);
  EXPECT_EQ(KiImageGetFormat(image), KI_IMAGE_FORMAT_RGB);
  KtInt32 r[4];
  KiImageGetRegion(image, &r[0], &r[1], &r[2], &r[3]);
  // The new image counts from its own origin. Its region is 0..2 by 0..1, not the screen columns
  // and rows it was taken from.
  EXPECT_EQ(std::vector<KtInt32>(r, r + 4), (std::vector<KtInt32>{0, 2, 0, 1}));
  EXPECT_EQ(KiImageGetXOffset(image), 0);
  EXPECT_EQ(KiImageGetYOffset(image), 0);
  const auto *p = static_cast<const KtNat8 *>(KiImageGetDataFast(image));
  const KtInt32 stride = KiImageGetRowOffset(image);
  // Image pixel (x, y) comes from screen pixel (x + 1, y + 2), so the first byte is byte_of(1, 2,
  // 0) = 21.
  for (KtInt32 y = 0; y < 2; ++y)
    for (KtInt32 x = 0; x < 3; ++x)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(p[y * stride + 3 * x + c], byte_of(x + 1, y + 2, c)) << x << "," << y;
  KiImageDestroy(image);

  kitest::DiagnosticCapture capture;
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    // Cleared on every run, so that a 698 from an earlier failure cannot satisfy the check for
    // this one. A run in which the image is made after all only has to free it.
    capture.clear();
    if (KtImage *i = KiScreenBufferCreateImage(sb)) {
      KiImageDestroy(i);
      return;
    }
    EXPECT_TRUE(capture.has(698));
  });
  _KtScreenBuffer *bare = KiScreenBufferCreate();
  capture.clear();
  EXPECT_EQ(KiScreenBufferCreateImage(bare), nullptr);
  EXPECT_EQ(numbers(capture), std::vector<KtNat32>{705});
  KiScreenBufferDestroy(bare);
  KiScreenBufferDestroy(sb);
}

TEST(ScreenBufferImage, CopyImagePlacesCutsAndClamps) {
  Kernel k;
  struct Row {
    const char *what;
    // Ordered x0, x1, y0, y1, ends included, like the image's region below.
    KtNat32 sub[4];            // the screen buffer's sub-image (10 x 10)
    KtInt32 region[4];         // the image's region (4 x 3 image)
    KtInt32 xoffset, yoffset;  // where the region's first pixel goes
    KtStatus status;
    // (screen x, screen y, image x, image y) pairs that must match; -1 image x: black
    std::vector<std::array<KtInt32, 4>> checks;
  } rows[] = {
      {"placed at its offsets", {0, 9, 0, 9}, {0, 3, 0, 2}, 2, 3, 0,
       {{2, 3, 0, 0}, {5, 5, 3, 2}, {1, 3, -1, 0}, {6, 3, -1, 0}, {2, 6, -1, 0}}},
      {"overlapping the left edge", {0, 9, 0, 9}, {0, 3, 0, 2}, -2, 0, 0, {{0, 0, 2, 0}, {1, 2, 3, 2}, {2, 0, -1, 0}}},
      {"cut at the sub-image", {3, 4, 1, 1}, {0, 3, 0, 2}, 1, 0, 0,
       {{3, 1, 2, 1}, {4, 1, 3, 1}, {2, 1, -1, 0}, {3, 0, -1, 0}, {3, 2, -1, 0}}},
      {"part of the image", {0, 9, 0, 9}, {1, 2, 1, 1}, 0, 0, 0, {{0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, -1, 0}}},
      {"a region beyond the image is clamped", {0, 9, 0, 9}, {-5, 100, 0, 50}, 0, 0, 0,
       {{5, 0, 0, 0}, {8, 2, 3, 2}, {9, 0, -1, 0}, {4, 0, -1, 0}, {5, 3, -1, 0}}},
      {"origin beyond x1", {0, 4, 0, 9}, {0, 3, 0, 2}, 5, 0, kBad, {{0, 0, -1, 0}}},
      {"origin beyond y1", {0, 9, 0, 4}, {0, 3, 0, 2}, 0, 5, kBad, {{0, 0, -1, 0}}},
      {"nothing left after the cut", {5, 9, 0, 9}, {0, 3, 0, 2}, 0, 0, kBad, {{5, 0, -1, 0}}},
      {"an empty region", {0, 9, 0, 9}, {3, 2, 0, 2}, 0, 0, kBad, {{0, 0, -1, 0}}},
  };
  // Each row gets a new buffer and image, so a pixel expected to be black cannot hold something
  // from an earlier copy.
  for (const Row &r : rows) {
    _KtScreenBuffer *sb = make_buffer(10, 10, KI_SCREEN_BUFFER_COLOUR);
    ASSERT_EQ(KiScreenBufferSetSubImage(sb, r.sub), 0u) << r.what;
    KtImage *image = make_image(4, 3);
    KiImageSetRegion(image, r.region[0], r.region[1], r.region[2], r.region[3]);
    KiImageSetXYOffset(image, r.xoffset, r.yoffset);
    kitest::DiagnosticCapture capture;
    // Image column i lands on screen column xoffset + i - region x0. With offset -2, image column
    // 2 reaches screen column 0. Clamping the region moves the target too: a region from -5 at
    // offset 0 puts image column 0 on screen column 5, not 0.
    EXPECT_EQ(KiScreenBufferCopyImage(sb, image), r.status) << r.what;
    // A copy with nothing to write returns the bad-argument status without a diagnostic, unlike
    // the wrong depth and the null image in the next test.
    EXPECT_TRUE(capture.all().empty()) << r.what;
    KtNat32 after[4];
    // The copy is confined to the overlap of image and sub-image, yet the caller must find the
    // sub-image exactly as it was set.
    KiScreenBufferGetSubImage(sb, after);
    EXPECT_EQ(std::vector<KtNat32>(after, after + 4), std::vector<KtNat32>(r.sub, r.sub + 4)) << r.what << ": restored";
    for (const auto &c : r.checks) {
      // A negative image column marks a screen pixel the copy must not touch, which still has the
      // black of a new buffer.
      const auto want = c[2] < 0 ? kBlack : image_pixel(c[2], c[3]);
      EXPECT_EQ(stored(sb, c[0], c[1]), want) << r.what << " at " << c[0] << "," << c[1];
    }
    KiImageDestroy(image);
    KiScreenBufferDestroy(sb);
  }
}

TEST(ScreenBufferImage, CopyImageGoesThroughThePipelineAndRefusesOtherDepths) {
  Kernel k;
  _KtScreenBuffer *sb = make_buffer(4, 3, KI_SCREEN_BUFFER_COLOUR);
  KtImage *image = make_image(4, 3);
  ASSERT_EQ(set(sb, KI_CONTROL_SCREEN_BUFFER_ACCUMULATE, ki::data_bool(1)), 0u);
  // Each copy adds half the incoming value. The red byte of pixel (1, 0) is 1, so the plane holds
  // 1/510 after the first copy and 1/255 after the second.
  ASSERT_EQ(KiScreenBufferCopyImage(sb, image), 0u);
  ASSERT_EQ(KiScreenBufferCopyImage(sb, image), 0u);
  _data v = ki::data_none();
  KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 1, 0, &v);
  EXPECT_FLOAT_EQ(v.value.colour.r, byte_of(1, 0, 0) / 255.0f) << "twice at weight 0.5";

  kitest::DiagnosticCapture capture;
  KtImage *grey = KiKirtImageCreate();
  KiImageSetWidth(grey, 4);
  KiImageSetHeight(grey, 3);
  ASSERT_EQ(KiImageAllocateData(grey), 0u);
  EXPECT_EQ(KiScreenBufferCopyImage(sb, grey), kBad);
  EXPECT_EQ(KiScreenBufferCopyImage(sb, nullptr), kBad);
  // One diagnostic for each refused call, in call order: 715 for the depth of the grey image, then
  // 750 for the null image.
  ASSERT_EQ(capture.all().size(), 2u);
  EXPECT_EQ(capture.all()[0].number, 715u);
  EXPECT_EQ(capture.all()[0].status, 0x20000102u);
  EXPECT_TRUE(capture.all()[0].args.empty());
  EXPECT_EQ(capture.all()[1].number, 750u);
  _KtScreenBuffer *bare = KiScreenBufferCreate();
  capture.clear();
  // The image is a good one here. The refusal, with its own number 706, comes from a buffer that
  // was only created and given neither size nor planes.
  EXPECT_EQ(KiScreenBufferCopyImage(bare, image), kBad);
  EXPECT_EQ(numbers(capture), std::vector<KtNat32>{706});
  KiScreenBufferDestroy(bare);
  KiImageDestroy(grey);
  KiImageDestroy(image);
  KiScreenBufferDestroy(sb);
}

/* ---- reading ----------------------------------------------------------------------------------------------- */

KtImage *g_next_read = nullptr;
std::string g_read_name;
KtImage *read_hook(const char *name) {
  g_read_name = name ? name : "";
  // The image is handed out once and the global cleared, so a read that was not prepared gets
  // null, as for a file that cannot be read. The reader takes over the image, which is why the
  // tests do not destroy it.
  KtImage *image = g_next_read;
  g_next_read = nullptr;
  return image;
}

TEST(ScreenBufferImage, ReadImageMakesABufferOfTheImage) {
  Kernel k;
  ASSERT_EQ(KiCallBackSet(KI_CALLBACK_DRIVER_IMAGE_READ, ki::as_func(read_hook)), 0u);
  g_next_read = make_image(5, 2);
  _KtScreenBuffer *sb = KiScreenBufferReadImage("picture.ksi");
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(g_read_name, "picture.ksi");
  EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_WIDTH).value.nat32, 5u);
  EXPECT_EQ(get(sb, KI_CONTROL_SCREEN_BUFFER_HEIGHT).value.nat32, 2u);
  EXPECT_NE(get(sb, KI_CONTROL_SCREEN_BUFFER_FLAGS).value.bits & KI_SCREEN_BUFFER_FLAG_SIZE_COMPLETE, 0u);
  KtScreenBufferVal contents = 0;
  KiScreenBufferCheckContents(sb, &contents);
  EXPECT_EQ(contents, KI_SCREEN_BUFFER_COLOUR);
  EXPECT_EQ(stored(sb, 4, 1), image_pixel(4, 1));
  KiScreenBufferDestroy(sb);

  kitest::DiagnosticCapture capture;
  EXPECT_EQ(KiScreenBufferReadImage(nullptr), nullptr);
  // The first read used up the prepared image, so the hook returns null here. That gives 752,
  // while a null name gives 751.
  EXPECT_EQ(KiScreenBufferReadImage("absent"), nullptr);
  EXPECT_EQ(numbers(capture), (std::vector<KtNat32>{751, 752}));
  for (const auto &d : capture.all()) EXPECT_TRUE(d.args.empty()) << d.number;
  // An image the colour plane cannot take: the buffer made for it goes again.
  KtImage *grey = KiKirtImageCreate();
  KiImageSetWidth(grey, 4);
  KiImageSetHeight(grey, 3);
  KiImageAllocateData(grey);
  g_next_read = grey;
  capture.clear();
  EXPECT_EQ(KiScreenBufferReadImage("grey"), nullptr);
  ASSERT_TRUE(capture.has(753));
  const auto failed = capture.numbered(753)[0];
  ASSERT_EQ(failed.args.size(), 1u) << "the ORed status alone";
  // The one argument repeats the status of the diagnostic itself, read as a signed number.
  EXPECT_EQ(failed.args[0].value.int32, static_cast<KtInt32>(failed.status));
  // Memory running out at any point leaves nothing behind (the leak check sees it).
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    // The failure is switched off while the test makes its own image and armed again with the same
    // n, so that the count falls on allocations of the read and not on those of make_image.
    ki::fault::disarm(ki::fault::Site::allocate);
    KtImage *image = make_image(3, 3);
    ki::fault::arm(ki::fault::Site::allocate, n);  // counted from the read on
    g_next_read = image;
    _KtScreenBuffer *b = KiScreenBufferReadImage("x");
    if (b) KiScreenBufferDestroy(b);
  });
}

}  // namespace
