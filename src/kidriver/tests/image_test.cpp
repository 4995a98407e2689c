// Images: pixel memory and its sizes, encoded pixels and data access, single
// pixels, duplicates, attributes and depths.

#include <cmath>
#include <limits>

#include "dr_internal.h"
#include "dr_test.h"
#include "ki_fault.hpp"

using namespace drtest;

namespace {

// Each test gets a freshly built fixture and so its own started kernel. The start status is kept
// in the member and checked in SetUp, because a fatal assertion needs a function returning void
// and cannot stand in a constructor. The kernel goes down with the fixture, after the test body,
// so images a test leaves open are still there when the module ends.
struct ImageTest : ::testing::Test {
  Kernel k{1};
  void SetUp() override { ASSERT_EQ(k.start, 0u); }
};

// Writes only the two size fields and returns the same pointer, so it can wrap a create call.
// Region and row offset stay as they were until KiImageAllocateData derives them. The pointer is
// not checked, so a create that returned null would crash here.
KtImage *sized(KtImage *image, KtInt32 w, KtInt32 h) {
  image->width = w;
  image->height = h;
  return image;
}

TEST_F(ImageTest, CreatedImagesByFormat) {
  struct Case {
    KtImage *(*create)(void);
    KtInt32 format, depth;
  };
  // Depth counts the bits of a whole pixel: 24 is three bytes, 8 is one byte and 96 is three
  // 32-bit floats.
  const Case cases[] = {{KiImageCreate, 0, 24}, {KiKirtImageCreate, 2, 8}, {KiHDRIImageCreate, 3, 96}};
  for (const Case &c : cases) {
    KtImage *image = c.create();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->format, c.format);
    EXPECT_EQ(image->depth, c.depth);
    EXPECT_EQ(image->sampling, 1);
    EXPECT_EQ(image->width, 0);
    EXPECT_EQ(image->data, nullptr);
    EXPECT_EQ(KiImageDestroy(image), 0u);
  }
}

TEST_F(ImageTest, ADisplayImageWithoutADisplayDriverIsAnRGBImage) {
  kitest::DiagnosticCapture diags;
  KtImage *image = KiDisplayImageCreate();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->format, 0);
  EXPECT_EQ(image->depth, 24);
  EXPECT_TRUE(diags.has(638));
  EXPECT_TRUE(diags.has(643));
  KiImageDestroy(image);
  // A display-capable driver that records no format: 639 with its name.
  diags.clear();
  TestDriver &t = make_driver("screen", display_six());
  // The capability answer is set up before create, so the driver already reports itself as a
  // display when the image asks for its format.
  t.answer_capability = true;
  t.capability = KI_DRIVER_CAPABILITY_DISPLAY;
  t.create();
  image = KiDisplayImageCreate();
  EXPECT_EQ(t.count(KI_CALLBACK_DRIVER_DISPLAY_BEGIN), 1u) << "its display opened to learn the format";
  EXPECT_EQ(t.count(KI_CALLBACK_DRIVER_DISPLAY_END), 1u);
  auto named = diags.numbered(639);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].strings, (std::vector<std::string>{"screen"}));
  EXPECT_EQ(image->format, 0);
  KiImageDestroy(image);
  // A display format the images have no depth for: 637 with the display image's
  // format, and an RGB image.
  diags.clear();
  // The published format is forced to 2 for this one call and put back to 0 right after it, so
  // neither the checks below nor the shutdown run with the altered state.
  ks_id_state()->published.format = 2;
  image = KiDisplayImageCreate();
  ks_id_state()->published.format = 0;
  auto unknown = diags.numbered(637);
  ASSERT_EQ(unknown.size(), 1u);
  ASSERT_EQ(unknown[0].args.size(), 1u);
  EXPECT_EQ(unknown[0].args[0].value.int32, KI_IMAGE_FORMAT_DISPLAY);
  EXPECT_EQ(image->format, 0);
  EXPECT_EQ(image->depth, 24);
  KiImageDestroy(image);
}

TEST_F(ImageTest, PixelsOfTenByFourRGB) {
  KtImage *image = sized(KiImageCreate(), 10, 4);
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  // Rows are packed without padding: 10 pixels of 3 bytes give 30, and 4 such rows give the 120
  // bytes written below.
  EXPECT_EQ(image->row_offset, 30);
  EXPECT_EQ(image->xmin, 0);
  EXPECT_EQ(image->xmax, 9);
  EXPECT_EQ(image->ymin, 0);
  EXPECT_EQ(image->ymax, 3);
  ASSERT_NE(image->data, nullptr);
  std::memset(image->data, 7, 120);  // every byte belongs to the image
  void *first = image->data;
  ASSERT_EQ(KiImageAllocateData(image), 0u) << "again: the old pixels are freed";
  // The new address is not compared with the old one, since an allocator may hand a block it has
  // just freed out again.
  EXPECT_NE(image->data, nullptr);
  (void)first;
  KiImageDestroy(image);
}

TEST_F(ImageTest, SizesThatCannotBeAllocatedAreRefused) {
  struct Case {
    KtInt32 w, h, depth;
  };
  // The first six cases have a zero or negative factor. The last three overflow 32 bits:
  // 0x7FFFFFFF pixels of 12 bytes, 70000 x 70000 x 3 = 14,700,000,000 bytes, and 65536 x 65536 x
  // 1, which is exactly 2 to the 32nd and would wrap to 0, so a check for negative products alone
  // would miss it.
  const Case cases[] = {{0, 4, 24},      {10, 0, 24},         {-1, 4, 24},         {10, -3, 24},
                        {4, 4, 0},       {4, 4, -8},          {0x7FFFFFFF, 1, 96}, {70000, 70000, 24},
                        {65536, 65536, 8}};
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << " x " << c.depth);
    KtImage *image = sized(KiImageCreate(), c.w, c.h);
    image->depth = c.depth;
    // The fault is set on an allocation far out of reach, so the scope serves only as a counter.
    // It opens after KiImageCreate, which keeps the image's own allocation out of the count.
    ki::fault::Scope count(ki::fault::Site::allocate, 1000000);
    EXPECT_EQ(KiImageAllocateData(image), 0x12u);
    EXPECT_EQ(ki::fault::calls(ki::fault::Site::allocate), 0u) << "nothing allocated for a refused size";
    EXPECT_EQ(image->data, nullptr);
    KiImageDestroy(image);
  }
}

TEST_F(ImageTest, AFailedAllocationIsReportedInTheStatusWord) {
  KtImage *image = sized(KiImageCreate(), 8, 8);
  {
    // The first allocation inside this block fails. The image is created before it and the block
    // closes before the remaining calls, so only the pixel allocation is hit.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiImageAllocateData(image), KI_STATUS_NO_MEMORY);
  }
  EXPECT_EQ(image->data, nullptr);
  // A failed allocation leaves the row offset unset too, so the image does not claim a layout for
  // pixels it lacks.
  EXPECT_EQ(image->row_offset, 0);
  // The status word can carry other bits as well, so only the memory bit is compared.
  EXPECT_EQ(KsSystemStatusGet() & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY);
  KiImageDestroy(image);
}

TEST_F(ImageTest, ImagesThatAreNotTheModulesAreRefused) {
  KtImage stranger{};
  EXPECT_EQ(KiImageDestroy(&stranger), 0x10u);
  // The refusals differ: destroying answers 0x10, while the calls on pixel data answer 0x12, which
  // is 0x10 with 2 added. A null image is refused by destroy exactly like an unknown one.
  EXPECT_EQ(KiImageAllocateData(&stranger), 0x12u);
  EXPECT_EQ(KiImageDeallocateData(&stranger), 0x12u);
  EXPECT_EQ(KiImageDestroy(nullptr), 0x10u);
}

TEST_F(ImageTest, PixelsOfAnotherOriginAreNeverFreed) {
  kitest::DiagnosticCapture diags;
  KtImage *image = sized(KiImageCreate(), 2, 2);
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  // These are 2 x 2 x 3 = 12 bytes, the right size for the image, but on the stack: passing them
  // to the heap's free would be undefined behaviour.
  unsigned char foreign[12] = {};
  // Only the image's data pointer changes here. The block allocated above still belongs to the
  // module, which has to remember it apart from this field to free it later.
  KiImageSetDataFast(image, foreign);
  EXPECT_EQ(KiImageDeallocateData(image), 0x12u);
  EXPECT_TRUE(diags.has(494));
  // Cleared so that the second 494 must come from the destroy and not from the refused
  // deallocation.
  diags.clear();
  EXPECT_EQ(KiImageDestroy(image), 0u) << "the module's own block is freed, the foreign one kept";
  EXPECT_TRUE(diags.has(494));
}

TEST_F(ImageTest, PixelExtWrapsAndConverts) {
  KtImage *image = sized(KiImageCreate(), 3, 2);
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  std::memset(image->data, 0, 18);
  const KtColour c{1.0f, 0.5f, std::numeric_limits<float>::quiet_NaN()};
  ASSERT_EQ(KiImageSetPixelExt(image, 0, 0, &c), 0u);
  KtColour read{};
  ASSERT_EQ(KiImageGetPixelExt(image, 3, 2, &read), 0u) << "(width, height) is (0, 0)";
  EXPECT_FLOAT_EQ(read.r, 1.0f);
  // 0.5 x 255 is 127.5, which is stored as 128, so the value read back is slightly above one half.
  EXPECT_NEAR(read.g, 128 / 255.0, 1e-6);
  EXPECT_EQ(read.b, 0.0f) << "not-a-number stores 0";
  const KtColour d{0.2f, 0.4f, 0.6f};
  ASSERT_EQ(KiImageSetPixelExt(image, -1, -1, &d), 0u) << "negative places wrap as unsigned numbers";
  // As an unsigned number -1 is 4294967295, which leaves 0 modulo 3 and 1 modulo 2, so the pixel
  // written is (0, 1). Wrapping with signed arithmetic to the last column would have given (2, 1)
  // instead.
  const KtNat32 x = 0xFFFFFFFFu % 3, y = 0xFFFFFFFFu % 2;
  // 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153. Red sits in the lowest byte of the packed
  // value and blue in the highest of the three.
  EXPECT_EQ(KiImageGetPixel(image, static_cast<KtInt32>(x), static_cast<KtInt32>(y)), 51u | 102u << 8 | 153u << 16);

  // 8-bit images keep the red component only; 32-bit ones get alpha 0.
  KtImage *grey = sized(KiKirtImageCreate(), 2, 1);
  ASSERT_EQ(KiImageAllocateData(grey), 0u);
  ASSERT_EQ(KiImageSetPixelExt(grey, 1, 0, &d), 0u);
  EXPECT_EQ(KiImageGetPixel8(grey, 1, 0), 51u);
  ASSERT_EQ(KiImageGetPixelExt(grey, 1, 0, &read), 0u);
  EXPECT_NEAR(read.r, 0.2, 1e-6);
  EXPECT_EQ(read.g, 0.0f);
  KtImage *rgba = sized(KiImageCreate(), 1, 1);
  rgba->depth = 32;
  ASSERT_EQ(KiImageAllocateData(rgba), 0u);
  // Preset to a value other than 0, so that the alpha of 0 expected below can only come from the
  // write and not from memory that happened to be zero.
  static_cast<KtNat8 *>(rgba->data)[3] = 9;
  ASSERT_EQ(KiImageSetPixelExt(rgba, 0, 0, &d), 0u);
  EXPECT_EQ(KiImageGetPixel32(rgba, 0, 0), 51u | 102u << 8 | 153u << 16);

  KtImage *floats = sized(KiHDRIImageCreate(), 2, 2);
  ASSERT_EQ(KiImageAllocateData(floats), 0u);
  const KtColour bright{3.0f, -1.0f, 0.25f};
  ASSERT_EQ(KiImageSetPixelExt(floats, 1, 1, &bright), 0u);
  // Place (3, 3) in a 2 x 2 image wraps to (1, 1), the pixel just written.
  ASSERT_EQ(KiImageGetPixelExt(floats, 3, 3, &read), 0u);
  EXPECT_EQ(read.r, 3.0f) << "float pixels are kept as they are";
  EXPECT_EQ(read.g, -1.0f);
  for (KtImage *i : {image, grey, rgba, floats}) KiImageDestroy(i);
}

TEST_F(ImageTest, PixelExtWithoutPixelsOrWidthIsRefused) {
  KtImage *empty = KiImageCreate();
  KtColour c{0.1f, 0.2f, 0.3f};
  EXPECT_EQ(KiImageGetPixelExt(empty, 0, 0, &c), 0x12u);
  EXPECT_EQ(KiImageSetPixelExt(empty, 0, 0, &c), 0x12u);
  sized(empty, 4, 4);
  EXPECT_EQ(KiImageGetPixelExt(empty, 1, 1, &c), 0x12u) << "a size but no pixels";
  ASSERT_EQ(KiImageAllocateData(empty), 0u);
  // Places are wrapped modulo the width, so a width of 0 has to be refused before the division,
  // even though pixels exist.
  empty->width = 0;
  EXPECT_EQ(KiImageGetPixelExt(empty, 1, 1, &c), 0x12u);
  EXPECT_EQ(KiImageSetPixelExt(empty, 1, 1, &c), 0x12u);
  // A null image gets a different status from an image without pixels.
  EXPECT_EQ(KiImageGetPixelExt(nullptr, 0, 0, &c), KI_STATUS_BAD_ARG);
  // The width is restored so the image is destroyed with the size its pixels were allocated for.
  empty->width = 4;
  KiImageDestroy(empty);
}

TEST_F(ImageTest, PackedPixelsByDepth) {
  KtImage *image = sized(KiImageCreate(), 4, 2);
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  std::memset(image->data, 0, 24);
  ASSERT_EQ(KiImageSetPixel(image, 1, 1, 0xAABBCCDDu), 0u);
  EXPECT_EQ(KiImageGetPixel(image, 1, 1), 0xBBCCDDu) << "three bytes at 24 bits";
  EXPECT_EQ(KiImageGetPixel24(image, 1, 1), 0xBBCCDDu);
  // Row 1 starts after 4 pixels x 3 bytes = 12 bytes, and pixel 1 lies 3 bytes further on. The
  // lowest byte of the packed value, 0xDD, is stored there first.
  const KtNat8 *p = static_cast<const KtNat8 *>(image->data) + 12 + 3;
  EXPECT_EQ(p[0], 0xDD) << "red first";
  // The region is given as first and last column, then first and last row: columns 0 to 1 of row
  // 0.
  KiImageSetRegion(image, 0, 1, 0, 0);
  // A clipped write is not an error: the call answers 0 and leaves the pixel alone, so the status
  // does not tell whether anything was drawn.
  ASSERT_EQ(KiImageSetClipPixel(image, 2, 0, 0x112233u), 0u);
  EXPECT_EQ(KiImageGetPixel(image, 2, 0), 0u) << "outside the region";
  ASSERT_EQ(KiImageSetClipPixel(image, 1, 0, 0x112233u), 0u);
  EXPECT_EQ(KiImageGetPixel(image, 1, 0), 0x112233u);
  KiImageDestroy(image);
}

// ---- encoded pixels ----------------------------------------------------------------------------

constexpr KtInt32 kCodec = 9;
int g_decodes = 0;

// The test codec: the encoded bytes are the pixels, each plus one.
KtStatus plus_one(const void *buffer, KtNat32 length, KtImage *image, KtNat32 count) {
  // Counted before the length check, so a refused decode counts as well.
  ++g_decodes;
  // The status 2 returned here comes back unchanged from KiImageDataBegin. Nothing is written to
  // the pixels in that case.
  if (length < count) return 2;
  for (KtNat32 i = 0; i < count; ++i)
    static_cast<KtNat8 *>(image->data)[i] = static_cast<KtNat8>(static_cast<const KtNat8 *>(buffer)[i] + 1);
  return 0;
}

// Builds a 2 x 2 image whose pixels need 12 bytes, the default encoded length. Each encoded byte
// is 4, so plus_one yields pixels of 5. The buffer comes from KiAllocate because the image takes
// it over: no test frees it, destroying the image does.
KtImage *encoded_image(KtInt32 codec, KtNat32 bytes = 12) {
  KtImage *image = sized(KiImageCreate(), 2, 2);
  image->encoded = KiAllocate(bytes);
  std::memset(image->encoded, 4, bytes);
  image->encoded_size = static_cast<KtInt32>(bytes);
  image->codec = codec;
  return image;
}

// Registers the codec anew for each test, since each has its own kernel. The registration must
// come before the properties, because setting properties of an id that is not in the table is
// refused, as CodecTable shows.
struct EncodedTest : ImageTest {
  void SetUp() override {
    ImageTest::SetUp();
    g_decodes = 0;
    ASSERT_EQ(KiImageCodecSetCallBack(kCodec, nullptr, plus_one), 0u);
    ASSERT_EQ(KsImageCodecSetProperties(kCodec, KI_IMAGE_CODEC_KEEP_ENCODED), 0u);
  }
};

TEST_F(EncodedTest, AccessesDecodeOnceAndKeepTheEncodedCopyOnRequest) {
  // Keeping the encoded copy takes both this control and the codec's keep property from SetUp. The
  // next test leaves the control alone, and there the encoded data goes.
  ASSERT_EQ(set_control(KI_CONTROL_DRIVER_KEEP_ENCODED, ki::data_bool(1)), 0u);
  KtImage *image = encoded_image(kCodec);
  ASSERT_EQ(KiImageDataBegin(image), 0u);
  ASSERT_NE(image->data, nullptr);
  EXPECT_EQ(static_cast<KtNat8 *>(image->data)[0], 5);
  EXPECT_NE(image->encoded, nullptr) << "kept beside the pixels";
  // Accesses nest: the second begin finds the pixels in place and does not decode. Two ends are
  // therefore needed before the pixels are dropped.
  ASSERT_EQ(KiImageDataBegin(image), 0u);
  EXPECT_EQ(g_decodes, 1);
  ASSERT_EQ(KiImageDataEnd(image), 0u);
  EXPECT_NE(image->data, nullptr) << "one access is still open";
  ASSERT_EQ(KiImageDataEnd(image), 0u);
  EXPECT_EQ(image->data, nullptr) << "encoded only again";
  EXPECT_EQ(image->codec, kCodec);
  // Unlike a begin and end pair, this leaves the image as plain pixels: the encoded data is freed
  // and the codec id returns to 0.
  ASSERT_EQ(KiImageDataDecode(image), 0u);
  EXPECT_NE(image->data, nullptr);
  EXPECT_EQ(image->encoded, nullptr) << "decoded for good";
  EXPECT_EQ(image->codec, 0);
  KiImageDestroy(image);
}

TEST_F(EncodedTest, WithoutKeepingTheEncodedDataGoes) {
  KtImage *image = encoded_image(kCodec);
  ASSERT_EQ(KiImageDataBegin(image), 0u);
  EXPECT_EQ(image->encoded, nullptr);
  EXPECT_EQ(image->codec, kCodec) << "the codec id stays";
  ASSERT_EQ(KiImageDataEnd(image), 0u);
  // The pixels are now the only copy of the picture, so ending the last access must not free them
  // as it does when the encoded data is kept.
  EXPECT_NE(image->data, nullptr);
  KiImageDestroy(image);
}

TEST_F(EncodedTest, AnUnknownCodecZeroesThePixelsAndFails) {
  KtImage *image = encoded_image(77);
  // The same status KiImageCodecGetCallBack gives for an id that is not registered. The pixels are
  // allocated and cleared all the same, so a caller who ignores the failure reads zeros and not
  // stray memory.
  EXPECT_EQ(KiImageDataBegin(image), 0x102u);
  ASSERT_NE(image->data, nullptr);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(static_cast<KtNat8 *>(image->data)[i], 0);
  EXPECT_NE(image->encoded, nullptr) << "nothing of the data is lost";
  KiImageDestroy(image);

  KtImage *bare = sized(KiImageCreate(), 2, 2);
  bare->codec = kCodec;
  EXPECT_EQ(KiImageDataBegin(bare), 0x40000022u) << "a codec without encoded data";
  KiImageDestroy(bare);
}

TEST_F(EncodedTest, AFailedDecodeKeepsTheEncodedData) {
  KtImage *image = encoded_image(kCodec, 4);  // too short for 12 pixel bytes
  // The codec sees 4 bytes against a count of 12 and answers 2.
  EXPECT_EQ(KiImageDataBegin(image), 2u);
  EXPECT_NE(image->encoded, nullptr);
  EXPECT_EQ(image->encoded_size, 4);
  KiImageDestroy(image);
}

TEST_F(EncodedTest, PixelsThatCannotBeMadeLeaveTheEncodedData) {
  KtImage *image = encoded_image(kCodec);
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiImageDataBegin(image), 0x6u);
  }
  EXPECT_EQ(image->data, nullptr);
  EXPECT_NE(image->encoded, nullptr);
  // The fault scope has closed, so the same image can be tried again. This works only because the
  // failed attempt left the encoded data untouched.
  EXPECT_EQ(KiImageDataBegin(image), 0u);
  EXPECT_EQ(static_cast<KtNat8 *>(image->data)[11], 5);
  KiImageDestroy(image);
}

TEST_F(EncodedTest, CodecTable) {
  EXPECT_EQ(KiImageCodecSetCallBack(kCodec, nullptr, nullptr), 2u) << "an id already present";
  KtImageDecodeFunc decode = nullptr;
  // Starts as a pointer that is not null and is never called, so the null expected below proves
  // the lookup wrote its result. A codec registered without an encoder yields null here with
  // status 0.
  KtImageEncodeFunc encode = reinterpret_cast<KtImageEncodeFunc>(1);
  ASSERT_EQ(KiImageCodecGetCallBack(kCodec, &encode, &decode), 0u);
  EXPECT_EQ(decode, plus_one) << "the first registration stays";
  EXPECT_EQ(encode, nullptr);
  EXPECT_EQ(KiImageCodecGetCallBack(12, &encode, &decode), 0x102u);
  EXPECT_EQ(decode, nullptr);
  EXPECT_EQ(KsImageCodecSetProperties(12, 1), KI_STATUS_BAD_ARG);
  // An unknown codec reads as 0, the same as one without properties, so only the setter tells the
  // two apart.
  EXPECT_EQ(KsImageCodecGetProperties(12), 0);
  EXPECT_EQ(KsImageCodecSetDriverName(12, "x"), KI_STATUS_BAD_ARG);
  ASSERT_EQ(KsImageCodecSetDriverName(kCodec, "kidrvimg"), 0u);
  EXPECT_EQ(KsImageCodecFromDriver(KiDriverFindFromName("kidrvimg")), kCodec);
  EXPECT_EQ(KsImageCodecFromDriver(KiDriverFindFromName("kidrvnul")), 0);
  EXPECT_EQ(KsImageCodecFromDriver(nullptr), 0);
}

// ---- duplicates, attributes, depths ----------------------------------------------------------------

TEST_F(ImageTest, ADuplicateOwnsItsOwnCopies) {
  KtImage *image = sized(KiImageCreate(), 3, 2);
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  for (int i = 0; i < 18; ++i) static_cast<KtNat8 *>(image->data)[i] = static_cast<KtNat8>(i);
  KiImageSetRegion(image, 1, 2, 0, 1);
  KiImageSetXYOffset(image, 5, 6);
  ASSERT_EQ(KiImageSetFileName(image, "sky.tif"), 0u);
  // Allocated with KiAllocate because the image takes the array over and frees it. The element
  // array of the attribute below is handed over in the same way.
  auto *samples = static_cast<KtFloat *>(KiAllocate(3 * sizeof(KtFloat)));
  samples[0] = 1;
  samples[1] = 2;
  samples[2] = 3;
  ASSERT_EQ(KiImageSetSamples(image, samples, 3), 0u);
  _data text = ki::data_string("author");
  ASSERT_EQ(KiImageSetAttribute(image, "who", &text), 0u);
  _data array = ki::data_none();
  array.type = KI_TYPE_INT32_ARRAY;
  auto *values = static_cast<KtInt32 *>(KiAllocate(2 * sizeof(KtInt32)));
  values[0] = 10;
  values[1] = 20;
  array.value.array = KtDataArray{2, values};
  ASSERT_EQ(KiImageSetAttribute(image, "sizes", &array), 0u);

  KtImage *copy = nullptr;
  ASSERT_EQ(KiImageDup(image, &copy), 0u);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->data, image->data);
  EXPECT_EQ(std::memcmp(copy->data, image->data, 18), 0);
  EXPECT_EQ(copy->xmin, 1);
  EXPECT_EQ(copy->xmax, 2);
  EXPECT_EQ(copy->xoffset, 5);
  EXPECT_EQ(copy->yoffset, 6);
  EXPECT_STREQ(copy->file_name, "sky.tif");
  EXPECT_NE(copy->file_name, image->file_name);
  ASSERT_EQ(copy->sample_count, 3);
  EXPECT_NE(copy->samples, image->samples);
  EXPECT_EQ(copy->samples[2], 3.0f);
  _data got = ki::data_none();
  ASSERT_EQ(KiImageGetAttribute(copy, "sizes", &got), 0u);
  // The address is compared with the caller's block, which the source image holds. If the copy
  // shared it, destroying both images would free it twice.
  EXPECT_NE(got.value.array.elements, values) << "each image frees its own array";
  EXPECT_EQ(static_cast<KtInt32 *>(got.value.array.elements)[1], 20);
  ASSERT_EQ(KiImageGetAttribute(copy, "who", &got), 0u);
  EXPECT_STREQ(got.value.string, "author");
  // The source goes first, so the lookup after it would read freed memory if the copy still
  // pointed into the source.
  KiImageDestroy(image);
  EXPECT_EQ(KiImageGetAttribute(copy, "who", &got), 0u) << "the copy outlives its source";
  KiImageDestroy(copy);
  EXPECT_EQ(KiImageDup(nullptr, &copy), KI_STATUS_BAD_ARG);
  // A refused duplicate also sets the output to null, so a caller is not left holding the address
  // of the image destroyed above.
  EXPECT_EQ(copy, nullptr);
}

TEST_F(ImageTest, ADuplicateOfAnEncodedImageCopiesTheEncodedData) {
  KtImage *image = encoded_image(3);
  KtImage *copy = nullptr;
  ASSERT_EQ(KiImageDup(image, &copy), 0u);
  // The duplicate is made without decoding: neither image has pixels, and the codec id is carried
  // over beside the encoded bytes.
  EXPECT_EQ(copy->data, nullptr);
  EXPECT_EQ(copy->codec, 3);
  ASSERT_EQ(copy->encoded_size, 12);
  EXPECT_NE(copy->encoded, image->encoded);
  KiImageDestroy(image);
  KiImageDestroy(copy);
}

TEST_F(ImageTest, ADuplicateThatRunsOutOfMemoryLeavesNothing) {
  KtImage *image = sized(KiImageCreate(), 3, 2);
  // Pixels, a file name and a text attribute give the duplicate several separate allocations, so
  // failures can strike when part of the copy already exists.
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  KiImageSetFileName(image, "a.tif");
  _data text = ki::data_string("x");
  KiImageSetAttribute(image, "n", &text);
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    // Starts as a value that is not null, so the null expected on failure must have been written
    // by the call. The same source serves each run, so a failed duplicate must leave it usable.
    KtImage *copy = reinterpret_cast<KtImage *>(1);
    KtStatus s = KiImageDup(image, &copy);
    if (s == 0) {
      // This branch is for a run in which the duplicate succeeds; its copy has to be destroyed or
      // it would remain until the module ends.
      KiImageDestroy(copy);
    } else {
      EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
      EXPECT_EQ(copy, nullptr);
    }
  });
  KiImageDestroy(image);
}

TEST_F(ImageTest, Attributes) {
  KtImage *image = KiImageCreate();
  _data got = ki::data_none();
  EXPECT_EQ(KiImageGetAttribute(image, "none", &got), 2u) << "no attributes yet";
  _data one = ki::data_int32(1), two = ki::data_float(2.5f), none = ki::data_none();
  ASSERT_EQ(KiImageSetAttribute(image, "a", &one), 0u);
  // Setting an existing name replaces the type along with the value: the integer becomes a float.
  ASSERT_EQ(KiImageSetAttribute(image, "a", &two), 0u) << "replaced";
  ASSERT_EQ(KiImageGetAttribute(image, "a", &got), 0u);
  EXPECT_EQ(got.type, KI_TYPE_FLOAT);
  EXPECT_EQ(got.value.flt, 2.5f);
  EXPECT_EQ(KiImageGetAttribute(image, "b", &got), 2u);
  char name[] = "changing";
  _data text = ki::data_string(name);
  ASSERT_EQ(KiImageSetAttribute(image, "t", &text), 0u);
  // Changing the caller's buffer after the call shows that the attribute does not refer to it.
  name[0] = 'X';
  ASSERT_EQ(KiImageGetAttribute(image, "t", &got), 0u);
  EXPECT_STREQ(got.value.string, "changing") << "strings are copied";
  // An empty value is refused and does not serve as a way to remove an attribute.
  EXPECT_EQ(KiImageSetAttribute(image, "a", &none), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiImageSetAttribute(image, nullptr, &one), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiImageSetAttribute(nullptr, "a", &one), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiImageGetAttribute(image, "a", nullptr), KI_STATUS_BAD_ARG);
  KiImageDestroy(image);
}

TEST_F(ImageTest, DepthsAndArchiveDepths) {
  KtImage *image = KiImageCreate();
  EXPECT_EQ(KiImageSetArchiveFmtDepth(image, 32), KI_STATUS_BAD_ARG) << "32-bit images are off";
  EXPECT_EQ(KiImageSetDepth(image, 32), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiImageSetArchiveFmtDepth(image, 24), 0u) << "the same depth";
  // The switch answers its previous setting, 0 here and 1 when it is turned off again below. It
  // must be on before any image can take a depth of 32.
  EXPECT_EQ(KsImageEnable32BPP(1), 0u);
  EXPECT_EQ(KiImageSetArchiveFmtDepth(image, 32), 0u);
  EXPECT_EQ(image->depth, 32);
  EXPECT_EQ(KiImageSetArchiveFmtDepth(image, 8), KI_STATUS_BAD_ARG);
  sized(image, 1, 1);
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  EXPECT_EQ(KiImageSetArchiveFmtDepth(image, 24), KI_STATUS_BAD_ARG) << "pixels exist";
  // Once pixels exist even the depth the image already has is refused, whereas without pixels the
  // same depth was accepted above.
  EXPECT_EQ(KiImageSetArchiveFmtDepth(image, 32), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KsImageEnable32BPP(0), 1u);
  KtImage *floats = KiHDRIImageCreate();
  EXPECT_EQ(KiImageSetArchiveFmtDepth(floats, 24), KI_STATUS_BAD_ARG) << "only RGB images";
  // KiImageSetDepth is the looser of the two setters: it takes a float image and even a depth of
  // 0, which KiImageAllocateData would later refuse.
  EXPECT_EQ(KiImageSetDepth(floats, 0), 0u) << "only 32 bits wait to be enabled";
  EXPECT_EQ(floats->depth, 0);
  KiImageDestroy(image);
  KiImageDestroy(floats);
}

TEST(ImageEnd, TheModuleDestroysImagesLeftAtItsEnd) {
  // A local kernel in place of the fixture, so it shuts down at the closing brace of this test.
  // The images are deliberately left undestroyed, and no pointer to them outlives the loop, so
  // only the module can still free them, their pixels and their attribute strings.
  Kernel k;
  for (int i = 0; i < 3; ++i) {
    KtImage *image = sized(KiImageCreate(), 4, 4);
    ASSERT_EQ(KiImageAllocateData(image), 0u);
    _data v = ki::data_string("kept");
    KiImageSetAttribute(image, "s", &v);
  }
  // The leak checker of the sanitiser build sees anything left behind.
}

}  // namespace
