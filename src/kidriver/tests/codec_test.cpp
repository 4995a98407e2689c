// The built-in codecs: raw and zlib copies of an image's pixels, and the codecs
// that forward to modules by id.

#include <zlib.h>

#include <cstdint>

#include "dr_test.h"
#include "ki_fault.hpp"

using namespace drtest;

namespace {

// Takes each codec's encode and decode functions from the codec table and runs them on one small
// image with known pixels. The raw and zlib codecs must give the pixels back, both when called
// directly and when an image held in encoded form is read. Other tests cover short data, failing
// allocation, codecs whose modules are absent, and the table's protection and lifetime.
struct CodecTest : ::testing::Test {
  Kernel k{1};
  KtImage *image = nullptr;
  static constexpr KtNat32 kBytes = 7 * 5 * 3;
  void SetUp() override {
    ASSERT_EQ(k.start, 0u);
    image = test_image(7, 5);
    // 37 shares no factor with the prime 251, so all 105 bytes differ and a shifted or swapped
    // byte cannot go unnoticed.
    for (KtNat32 i = 0; i < kBytes; ++i) static_cast<KtNat8 *>(image->data)[i] = static_cast<KtNat8>(i * 37 % 251);
  }
  void TearDown() override { KiImageDestroy(image); }
  KtImage *blank() { return test_image(7, 5, 24, KI_IMAGE_FORMAT_RGB, 0); }
  static std::pair<KtImageEncodeFunc, KtImageDecodeFunc> codec(KtInt32 id) {
    KtImageEncodeFunc e = nullptr;
    KtImageDecodeFunc d = nullptr;
    EXPECT_EQ(KiImageCodecGetCallBack(id, &e, &d), 0u) << id;
    return {e, d};
  }
};

TEST_F(CodecTest, RawAndZlibCopiesDecodeToThePixels) {
  for (KtInt32 id : {KI_IMAGE_CODEC_RAW, KI_IMAGE_CODEC_ZLIB}) {
    auto [encode, decode] = codec(id);
    void *buffer = nullptr;
    KtNat32 length = 0;
    ASSERT_EQ(encode(image, kBytes, &buffer, &length), 0u) << id;
    if (id == KI_IMAGE_CODEC_RAW) {
      EXPECT_EQ(length, kBytes);
      EXPECT_EQ(std::memcmp(buffer, image->data, kBytes), 0);
    } else {
      // One zlib stream of the pixels, as zlib itself reads it.
      EXPECT_LE(length, compressBound(kBytes));
      std::vector<Bytef> plain(kBytes);
      // On entry this is the room in the output; uncompress replaces it with the number of bytes
      // written.
      uLongf n = kBytes;
      ASSERT_EQ(uncompress(plain.data(), &n, static_cast<const Bytef *>(buffer), length), Z_OK);
      EXPECT_EQ(std::memcmp(plain.data(), image->data, kBytes), 0);
    }
    KtImage *back = blank();
    ASSERT_EQ(decode(buffer, length, back, kBytes), 0u) << id;
    EXPECT_EQ(std::memcmp(back->data, image->data, kBytes), 0) << id;
    KiImageDestroy(back);
    // Held encoded, the image gets its pixels at the first access.
    KtImage *held = KiImageCreate();
    held->width = 7;
    held->height = 5;
    // The encoded buffer passes to this image, so the test does not free it itself.
    held->encoded = buffer;
    held->encoded_size = static_cast<KtInt32>(length);
    held->codec = id;
    // Pixel (6, 4) is the last one, bytes 102 to 104, so the data must have been decoded right to
    // its end.
    EXPECT_EQ(KiImageGetPixel24(held, 6, 4), KiImageGetPixel24(image, 6, 4)) << id;
    KiImageDestroy(held);
  }
}

TEST_F(CodecTest, DataShortOfThePixelsFails) {
  auto [zencode, zdecode] = codec(KI_IMAGE_CODEC_ZLIB);
  void *buffer = nullptr;
  KtNat32 length = 0;
  ASSERT_EQ(zencode(image, kBytes, &buffer, &length), 0u);
  KtImage *back = blank();
  // A zlib stream ends in a four-byte checksum. Cutting three bytes leaves the compressed pixels
  // whole, so the decoder has to insist on a finished stream and not only on enough output.
  EXPECT_EQ(zdecode(buffer, length - 3, back, kBytes), 2u) << "a truncated stream";
  KiDeallocate(buffer);
  // A whole stream of fewer bytes than the image takes.
  std::vector<Bytef> small(compressBound(kBytes));
  uLongf n = small.size();
  // This stream is complete and valid but holds 104 bytes where the image takes 105.
  ASSERT_EQ(compress(small.data(), &n, static_cast<const Bytef *>(image->data), kBytes - 1), Z_OK);
  EXPECT_EQ(zdecode(small.data(), static_cast<KtNat32>(n), back, kBytes), 2u);
  auto [rencode, rdecode] = codec(KI_IMAGE_CODEC_RAW);
  EXPECT_EQ(rdecode(image->data, kBytes - 1, back, kBytes), 2u) << "raw bytes short of the pixels";
  KiImageDestroy(back);
}

TEST_F(CodecTest, EncodersWithoutMemoryFail) {
  for (KtInt32 id : {KI_IMAGE_CODEC_RAW, KI_IMAGE_CODEC_ZLIB}) {
    auto [encode, decode] = codec(id);
    void *buffer = reinterpret_cast<void *>(1);
    KtNat32 length = 1;
    // The scope lies inside the loop, so the failure is set up anew for each codec, after its
    // functions have been fetched.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(encode(image, kBytes, &buffer, &length), KI_COND_NO_MEMORY) << id;
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(length, 0u);
  }
}

// JPEG, EXR and HDR go to their modules by id; without them every call fails.
TEST_F(CodecTest, ForwardingCodecsWithoutTheirModulesFail) {
  const std::pair<KtInt32, const char *> forwarding[] = {
      {KI_IMAGE_CODEC_JPEG, "kidrvjpg"}, {KI_IMAGE_CODEC_EXR, "kidrvexr"}, {KI_IMAGE_CODEC_HDR, "kidrvhdr"}};
  for (auto [id, name] : forwarding) {
    auto [encode, decode] = codec(id);
    void *buffer = nullptr;
    KtNat32 length = 0;
    EXPECT_EQ(encode(image, kBytes, &buffer, &length), 0x40000012u) << id;
    EXPECT_EQ(decode("x", 1, image, kBytes), 0x40000012u) << id;
    EXPECT_EQ(KsImageCodecGetProperties(id), id == KI_IMAGE_CODEC_JPEG ? 3 : 2) << id;
  }
  EXPECT_EQ(KsImageCodecGetProperties(KI_IMAGE_CODEC_RAW), 0);
  // Null is accepted for both outputs when only the status is wanted.
  EXPECT_EQ(KiImageCodecGetCallBack(4, nullptr, nullptr), KI_COND_NOT_AVAILABLE) << "id 4 is not used";
  EXPECT_EQ(KsImageCodecFromDriver(memory_driver()), 0);
}

TEST_F(CodecTest, ABuiltInIdCannotBeRegisteredAgain) {
  const auto before = codec(KI_IMAGE_CODEC_RAW);
  // The lambda returns KtStatus{0} because a plain 0 would make its return type int, and it would
  // not convert to this pointer type.
  KtStatus (*other)(const void *, KtNat32, KtImage *, KtNat32) = [](const void *, KtNat32, KtImage *, KtNat32) {
    return KtStatus{0};
  };
  EXPECT_EQ(KiImageCodecSetCallBack(KI_IMAGE_CODEC_RAW, nullptr, other), 2u);
  EXPECT_EQ(codec(KI_IMAGE_CODEC_RAW), before) << "the raw call-backs stay";
}

TEST(CodecTable, IsEmptyOnceTheModuleHasEnded) {
  {
    // The kernel lives in an inner block so that it ends before the second check. The lookup
    // inside shows that the table was filled until then.
    Kernel k{1};
    ASSERT_EQ(k.start, 0u);
    EXPECT_EQ(KiImageCodecGetCallBack(KI_IMAGE_CODEC_ZLIB, nullptr, nullptr), 0u);
  }
  for (KtInt32 id : {1, 2, 3, 5, 6}) EXPECT_EQ(KiImageCodecGetCallBack(id, nullptr, nullptr), KI_COND_NOT_AVAILABLE) << id;
}

}  // namespace
