// Images in archives: attributes, codecs chosen when writing, encoded bytes kept
// or decoded when reading, named attributes, and the limits of what is read.

#include "ki_diag_capture.h"
#include "kinds_test.h"

namespace {

using namespace kindtest;

// Codecs that copy the pixels and add a mark, counting their calls. The driver
// module registers raw (1), zlib (2) and JPEG (3) itself; the test's own codec
// takes a free id, and JPEG is answered by a small stand-in for the JPEG module
// (the built-in codec 3 forwards to it), so it keeps its encoded bytes and defers
// decoding as JPEG does.
constexpr KtInt32 kOwnCodec = 7;
constexpr KtNat32 kJpegModule = 0x4F, kJpegDecompress = 0x4F0400, kJpegCompress = 0x4F0401;
// Indexed by codec id, hence the extra element. The counts are global and outlive a test, so SetUp
// clears them.
int g_encoded[kOwnCodec + 1] = {};
// The codec's id is added as one last byte, so six bytes of pixels give seven encoded. The block
// comes from KiAllocate and passes to the caller; the outputs are not touched when the allocation
// fails.
template <int Id> KtStatus copy_encode(KtImage *image, KtNat32 count, void **buffer, KtNat32 *length) {
  ++g_encoded[Id];
  void *b = KiAllocate(count + 1);
  if (!b) return 6;
  std::memcpy(b, image->data, count);
  static_cast<unsigned char *>(b)[count] = Id;
  *buffer = b;
  *length = count + 1;
  return 0;
}
// Both the length and the final mark must match, so bytes made by another codec are refused with 2
// and no pixels are written.
template <int Id> KtStatus copy_decode(const void *buffer, KtNat32 length, KtImage *image, KtNat32 count) {
  if (length != count + 1 || static_cast<const unsigned char *>(buffer)[count] != Id) return 2;
  std::memcpy(image->data, buffer, count);
  return 0;
}
// Depth is rounded up to whole bytes: 5 x 3 at 24 bits is 45 bytes, and a depth of 1 would count
// as a full byte per pixel.
KtNat32 pixel_count(const KtImage *image) {
  return KtNat32(image->width * image->height * ((image->depth + 7) / 8));
}
// The JPEG functions are given no pixel count, so these two work it out from the image and hand
// over to the counting codec.
KtStatus jpeg_compress(KtImage *image, void **buffer, KtNat32 *length) {
  return copy_encode<3>(image, pixel_count(image), buffer, length);
}
KtStatus jpeg_decompress(const void *buffer, KtNat32 length, KtImage *image) {
  return copy_decode<3>(buffer, length, image, pixel_count(image));
}

// The kernel is a member and so outlives TearDown, which still needs it to destroy the images.
class ImageKinds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    declare_probe();
    std::fill(std::begin(g_encoded), std::end(g_encoded), 0);
    ASSERT_EQ(KiImageCodecSetCallBack(kOwnCodec, copy_encode<kOwnCodec>, copy_decode<kOwnCodec>), 0u);
    kitest::FakeModule &jpeg = kitest::make_fake(kJpegModule, "kidrvjpg");
    jpeg.callbacks[kJpegCompress] = ki::as_func(jpeg_compress);
    jpeg.callbacks[kJpegDecompress] = ki::as_func(jpeg_decompress);
    KiInstallModule(jpeg.entry());
    ASSERT_EQ(KiSystemStart() & 2u, 0u);
  }
  void TearDown() override {
    clear_probe_children();
    for (KtImage *i : made) KiImageDestroy(i);
  }
  // The fixture keeps the image and destroys it in TearDown, so tests must not. With a width or
  // height of 0 no pixels are allocated. The pattern 1, 8, 15, ... differs from byte to byte, so
  // shifted or swapped pixels show.
  KtImage *image(KtInt32 w, KtInt32 h, KtInt32 bpp) {
    KtImage *i = KiImageCreate();
    made.push_back(i);
    i->width = w;
    i->height = h;
    i->depth = bpp;
    if (w && h) {
      EXPECT_EQ(KiImageAllocateData(i), 0u);
      auto *p = static_cast<unsigned char *>(i->data);
      for (KtInt32 n = 0; n < w * h * ((bpp + 7) / 8); ++n) p[n] = static_cast<unsigned char>(n * 7 + 1);
    }
    return i;
  }
  static void set_codec(KtNat32 codec) { latest::set_control(KI_CTL_KSA_IMAGE_CODEC, KI_TYPE_ENUM, codec); }
  static void set_driver(KtNat32 id, KtNat32 on) {
    _data d = ki::data_bool(on);
    KiControlSet(id, &d);
  }
  Kernel k;
  std::vector<KtImage *> made;
};

TEST_F(ImageKinds, AnImageKeepsItsAttributesPixelsAndNamedAttributes) {
  set_codec(kOwnCodec);
  KtImage *in = image(5, 3, 24);
  in->xoffset = 7;
  in->yoffset = 9;
  in->format = 0;
  in->sampling = 2;
  in->xmin = 1;
  in->xmax = 3;  // a window smaller than the image
  in->sample_count = 3;
  // The samples belong to the image from here on and the test never frees them.
  in->samples = static_cast<KtFloat *>(KiAllocate(3 * sizeof(KtFloat)));
  in->samples[0] = 1.5f;
  in->samples[1] = 2.5f;
  in->samples[2] = -1.0f;
  _data title = ki::data_string("a title");
  _data gamma = ki::data_none();
  gamma.type = KI_TYPE_FLOAT;
  gamma.value.flt = 2.2f;
  ASSERT_EQ(KiImageSetAttribute(in, "title", &title), 0u);
  ASSERT_EQ(KiImageSetAttribute(in, "gamma", &gamma), 0u);
  // An array value is adopted by the image that is given it.
  _data curve = ki::data_none();
  curve.type = KI_TYPE_FLOAT_ARRAY;
  curve.value.array.count = 4;
  auto *points = static_cast<KtFloat *>(KiAllocate(4 * sizeof(KtFloat)));
  for (int i = 0; i < 4; ++i) points[i] = 0.25f * float(i);
  curve.value.array.elements = points;
  ASSERT_EQ(KiImageSetAttribute(in, "curve", &curve), 0u);

  _KtKSAObject *r = round_trip(18, in);
  ASSERT_NE(r, nullptr);
  auto *out = static_cast<KtImage *>(r->data);
  EXPECT_EQ(out->width, 5);
  EXPECT_EQ(out->height, 3);
  EXPECT_EQ(out->depth, 24);
  EXPECT_EQ(out->xoffset, 7);
  EXPECT_EQ(out->yoffset, 9);
  EXPECT_EQ(out->sampling, 2);
  ASSERT_EQ(out->sample_count, 3);
  EXPECT_EQ(out->samples[2], -1.0f);
  ASSERT_NE(out->data, nullptr);
  // 5 x 3 pixels of 3 bytes each.
  EXPECT_EQ(std::memcmp(out->data, in->data, 45), 0);
  // Pixels read in give the whole image its window and full rows.
  EXPECT_EQ(out->xmin, 0);
  // The last column, 5 - 1; the narrower window of 1 to 3 set above is not carried over. A full
  // row is 5 x 3 = 15 bytes.
  EXPECT_EQ(out->xmax, 4);
  EXPECT_EQ(out->row_offset, 15);
  EXPECT_EQ(out->codec, 0);
  EXPECT_EQ(out->encoded, nullptr);
  _data got = ki::data_none();
  ASSERT_EQ(KiImageGetAttribute(out, "title", &got), 0u);
  EXPECT_EQ(got.type, KtNat32(KI_TYPE_STRING));
  EXPECT_STREQ(got.value.string, "a title");
  ASSERT_EQ(KiImageGetAttribute(out, "gamma", &got), 0u);
  EXPECT_EQ(got.type, KtNat32(KI_TYPE_FLOAT));
  EXPECT_EQ(got.value.flt, 2.2f);
  ASSERT_EQ(KiImageGetAttribute(out, "curve", &got), 0u);
  EXPECT_EQ(got.type, KtNat32(KI_TYPE_FLOAT_ARRAY));
  ASSERT_EQ(got.value.array.count, 4u);
  // The image read in must hold an array of its own, not the one adopted by the image written.
  ASSERT_NE(got.value.array.elements, points);
  EXPECT_EQ(static_cast<const KtFloat *>(got.value.array.elements)[3], 0.75f);
  // Shows that the codec set by the control was really used, and just once.
  EXPECT_EQ(g_encoded[kOwnCodec], 1);
  destroy_record(r);
}

TEST_F(ImageKinds, AnEmptyImageWritesNoContentsAndReadsWithoutPixels) {
  set_codec(kOwnCodec);
  // No width means no pixels, yet the height of 4 must survive the trip.
  KtImage *in = image(0, 4, 32);
  _KtKSAObject *r = round_trip(18, in);
  ASSERT_NE(r, nullptr);
  auto *out = static_cast<KtImage *>(r->data);
  EXPECT_EQ(out->height, 4);
  EXPECT_EQ(out->data, nullptr);
  EXPECT_EQ(g_encoded[kOwnCodec], 0);
  destroy_record(r);
}

TEST_F(ImageKinds, AFloatImageAskedForJpegIsStoredLossless) {
  // Has to exist before the round trip to catch the message given while writing.
  kitest::DiagnosticCapture diagnostics;
  KtImage *in = image(2, 2, 96);
  in->format = KI_IMAGE_FORMAT_FLOAT;
  _KtKSAObject *r = round_trip(18, in);  // the default codec is JPEG
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(diagnostics.has(1391));
  EXPECT_EQ(g_encoded[3], 0) << "not given to JPEG";
  auto *out = static_cast<KtImage *>(r->data);
  EXPECT_EQ(out->format, KI_IMAGE_FORMAT_FLOAT);
  ASSERT_NE(out->data, nullptr);
  // 2 x 2 pixels of 96 bits are 48 bytes. They are compared as bytes, since the fill pattern is
  // not meant as sensible floats.
  EXPECT_EQ(std::memcmp(out->data, in->data, 48), 0);
  destroy_record(r);
}

TEST_F(ImageKinds, KeptEncodedBytesAreWrittenAsTheyAreAndDecodingCanWait) {
  set_driver(KI_CONTROL_DRIVER_KEEP_ENCODED, 1);
  set_driver(KI_CONTROL_DRIVER_DEFER_DECODE, 1);
  KtImage *in = image(3, 2, 8);
  // An image that holds only its encoded bytes.
  void *bytes = nullptr;
  KtNat32 length = 0;
  ASSERT_EQ(copy_encode<3>(in, 6, &bytes, &length), 0u);
  // The direct call above was counted as well; clearing it lets the later check see whether
  // writing encoded anything.
  g_encoded[3] = 0;
  KiImageDeallocateData(in);
  in->data = nullptr;
  // The image takes over the encoded block. It is still read through bytes further down, which
  // works because the image lives until TearDown.
  in->encoded = bytes;
  in->encoded_size = KtInt32(length);
  in->codec = 3;
  _KtKSAObject *r = round_trip(18, in);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(g_encoded[3], 0) << "nothing encoded again";
  auto *out = static_cast<KtImage *>(r->data);
  EXPECT_EQ(out->data, nullptr) << "decoding deferred";
  EXPECT_EQ(out->codec, 3);
  ASSERT_EQ(out->encoded_size, KtInt32(length));
  EXPECT_EQ(std::memcmp(out->encoded, bytes, length), 0);
  destroy_record(r);

  // Kept without deferring: decoded, and the bytes stay with the image.
  set_driver(KI_CONTROL_DRIVER_DEFER_DECODE, 0);
  // The same image is written a second time, so the first write must have left its encoded bytes
  // in place.
  r = round_trip(18, in);
  ASSERT_NE(r, nullptr);
  out = static_cast<KtImage *>(r->data);
  ASSERT_NE(out->data, nullptr);
  // Six pixel bytes are compared without the codec's mark; the encoded size still counts all
  // seven.
  EXPECT_EQ(std::memcmp(out->data, bytes, 6), 0);
  EXPECT_EQ(out->codec, 3);
  EXPECT_EQ(out->encoded_size, KtInt32(length));
  destroy_record(r);
}

// The word at index i is the attribute with id i + 1, so row_offset, id 6, is at index 5.
struct Header {
  KtNat32 words[11];  // width .. ymax by attribute id, codec at 11
};

// Writes an image element by hand, so that headers no real image would give can be tried. Ids
// start at 1, so a skip of 0 leaves nothing out; an empty function writes an element without
// contents.
KtStatus write_header(KcWriter *w, const Header &h, KtNat32 skip, const std::function<KtStatus(KcWriter *)> &inside) {
  KcTagAttributes a;
  for (KtNat32 id = 1; id <= 11; ++id) {
    if (id == skip) continue;
    _data d = ki::data_nat32(h.words[id - 1]);
    if (id == 11) d.type = KI_TYPE_ENUM;
    a.AddAttribute(id, &d, 1);
  }
  return raw_element(w, 18, &a, 0, inside);
}

TEST_F(ImageKinds, ImagesThatCannotBeBuiltFailAndDeliverNothing) {
  const Header good{{4, 2, 8, 0, 0, 4, 0, 0, 3, 1, 1}};
  // 65536 is one more than 16 bits hold. 65535 x 65535 pixels of 4 bytes are about 17 GB, beyond a
  // 32-bit size, and the depth 0xFFFFFFF8 is -8 when taken as signed. The first three rows each
  // lack one attribute of an otherwise good header.
  const struct {
    const char *what;
    Header header;
    KtNat32 skip;
  } cases[] = {
      {"no row_offset", good, 6},
      {"no width", good, 1},
      {"no codec", good, 11},
      {"too wide", {{65536, 1, 8, 0, 0, 65536, 0, 0, 0, 0, 1}}, 0},
      {"too many bytes", {{65535, 65535, 32, 0, 0, 0, 0, 0, 0, 0, 1}}, 0},
      {"too deep", {{1, 1, 0xFFFFFFF8u, 0, 0, 0, 0, 0, 0, 0, 1}}, 0},
  };
  for (const auto &c : cases) {
    probe_round_trip([&](KcWriter *w) { return write_header(w, c.header, c.skip, {}); });
    EXPECT_EQ(probe_status() & 2u, 2u) << c.what;
    EXPECT_TRUE(probe_children().empty()) << c.what;
    // The next case must start with no children, or a leftover would be taken for its own.
    clear_probe_children();
  }
}

TEST_F(ImageKinds, PixelsComeFromTheContentsOrABinaryCodeChildOrAreZero) {
  const Header h{{4, 2, 8, 0, 0, 4, 0, 0, 3, 1, 1}};
  probe_round_trip([&](KcWriter *w) { return write_header(w, h, 0, {}); });
  ASSERT_EQ(probe_children().size(), 1u);
  auto *blank = static_cast<KtImage *>(probe_children()[0].data);
  ASSERT_NE(blank->data, nullptr);
  // All eight bytes, 4 x 2 pixels of one byte, must be zero, not whatever the new block happened
  // to hold.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(static_cast<unsigned char *>(blank->data)[i], 0) << i;
  clear_probe_children();

  unsigned char code[8] = {9, 8, 7, 6, 5, 4, 3, 2};  // eight pixels, raw
  // The pixels are written as a child element of kind 32 inside the image, holding a byte array
  // that matches the image's size exactly.
  probe_round_trip([&](KcWriter *w) {
    return write_header(w, h, 0, [&](KcWriter *w2) {
      _data v = ki::data_none();
      v.type = KI_TYPE_NAT8_ARRAY;
      v.value.array.count = 8;
      v.value.array.elements = code;
      return KsKSAInterpreterWrite(32, w2, 0, 0, &v);
    });
  });
  EXPECT_EQ(probe_status(), 0u);
  ASSERT_EQ(probe_children().size(), 1u);
  auto *coded = static_cast<KtImage *>(probe_children()[0].data);
  ASSERT_NE(coded->data, nullptr);
  EXPECT_EQ(std::memcmp(coded->data, code, 8), 0);
}

}  // namespace
