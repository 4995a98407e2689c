// Images in object streams (data object 37): the version 2 form (the fields and
// the zlib-compressed pixels) that older readers understand, and the version 3 form
// behind a placeholder of that form: the fields, the codec and the pixels encoded
// by it, kept encoded or decoded on reading as the image module's controls say.

#include <zlib.h>

#include "ki_image.h"
#include "kidriver.h"
#include "lo_scene.h"

namespace {

constexpr KtNat32 kImage = KI_DATA_OBJECT_IMAGE;
constexpr KtStatus kNoPixels = 6;
constexpr KtStatus kNoEncoder = 0x102u;
constexpr KtStatus kNoDecoder = 0x20000100u;
constexpr KtNat32 kDiagFloatJpeg = 1391;
// Each side at most 65535 pixels and the pixels at most 2^31 bytes.
constexpr uint64_t kMaxSide = 65535;
constexpr uint64_t kMaxPixelBytes = 0x80000000u;
constexpr KtNat32 kMaxDepth = 128;
constexpr KtNat32 kFloatDepth = 96;

KtStatus put_word(KtNat32 w, KtObjectStream *s) { return KsDataObjectWrite(ks_lo_lookup(kImage), KI_DATA_OBJECT_NAT32, &w, s); }
KtStatus get_word(KtNat32 *w, KtObjectStream *s) { return KsDataObjectRead(ks_lo_lookup(kImage), KI_DATA_OBJECT_NAT32, w, s); }

// The bytes of the pixels; kMaxPixelBytes + 1 for a size beyond the limits.
uint64_t pixel_bytes(uint64_t width, uint64_t height, uint64_t depth) {
  if (width > kMaxSide || height > kMaxSide || depth > kMaxDepth) return kMaxPixelBytes + 1;
  return width * height * ((depth + 7) / 8);
}

uint64_t pixel_bytes(const KtImage *i) {
  if (i->width < 0 || i->height < 0 || i->depth < 0) return kMaxPixelBytes + 1;
  return pixel_bytes(KtNat32(i->width), KtNat32(i->height), KtNat32(i->depth));
}

KtNat32 control_word(KtNat32 id, KtStatus *st = nullptr) {
  _data d = ki::data_none();
  const KtStatus s = KiControlGet(id, &d);
  if (st) *st = s;
  return s ? 0 : d.value.nat32;
}

// The ten fields in stream order.
struct Fields {
  KtNat32 w[10];
  static Fields of(const KtImage *i) {
    return Fields{{KtNat32(i->width), KtNat32(i->height), KtNat32(i->depth), KtNat32(i->xoffset), KtNat32(i->yoffset),
                   KtNat32(i->row_offset), KtNat32(i->xmin), KtNat32(i->ymin), KtNat32(i->xmax), KtNat32(i->ymax)}};
  }
  // Everything but the row offset, which follows the pixel block.
  void set(KtImage *i) const {
    i->width = KtInt32(w[0]);
    i->height = KtInt32(w[1]);
    i->depth = KtInt32(w[2]);
    i->xoffset = KtInt32(w[3]);
    i->yoffset = KtInt32(w[4]);
    i->xmin = KtInt32(w[6]);
    i->ymin = KtInt32(w[7]);
    i->xmax = KtInt32(w[8]);
    i->ymax = KtInt32(w[9]);
  }
};

/* ---- writing ---------------------------------------------------------------------------------------------- */

// The version 2 form: the fields and the zlib-compressed pixels.
KtStatus write_form2(const Fields &f, const void *pixels, KtObjectStream *s) {
  KtStatus st = put_word(f.w[0], s) | put_word(f.w[1], s);
  if (f.w[0] == 0 && f.w[1] == 0) return st;
  for (int k = 2; k < 10; ++k) st |= put_word(f.w[k], s);
  const uint64_t bytes = pixel_bytes(f.w[0], f.w[1], f.w[2]);
  if (bytes > kMaxPixelBytes || (bytes && !pixels)) return st | put_word(0, s) | kNoEncoder;
  // The buffer the older form sizes for the pixels.
  const uLong room = uLong(float(bytes) * 1.02f) + 12;
  auto *packed = static_cast<Bytef *>(KiAllocate(KtNat32(room)));
  uLongf length = room;
  if (!packed || compress(packed, &length, static_cast<const Bytef *>(pixels), uLong(bytes)) != Z_OK) {
    KiDeallocate(packed);
    return st | put_word(0, s) | kNoEncoder;
  }
  st |= put_word(KtNat32(length), s);
  st |= KiDataObjectWriteBytes(packed, KtNat32(length), s);
  KiDeallocate(packed);
  return st;
}

KtStatus ks_lo_image_write(KtNat32, KtNat32, void *value, KtObjectStream *s) {
  auto *image = static_cast<KtImage *>(value);
  const KtNat32 version = KiDataObjectGetVersion(s, kImage);
  if (!image || image->width == 0 || image->height == 0) {
    const Fields none{};
    return write_form2(image ? Fields::of(image) : none, image ? image->data : nullptr, s);
  }
  KtStatus st = 0;
  if (version < 3) {
    // The older forms carry the pixels themselves.
    st |= KiImageDataBegin(image);
    if (version == 1) {
      // The first form: the fields and the raw pixels.
      const Fields f = Fields::of(image);
      for (KtNat32 w : f.w) st |= put_word(w, s);
      const uint64_t bytes = pixel_bytes(image);
      if (bytes > kMaxPixelBytes || !image->data) st |= lo::kFail;
      else st |= KiDataObjectWriteBytes(image->data, KtNat32(bytes), s);
    } else {
      st |= write_form2(Fields::of(image), image->data, s);
    }
    KiImageDataEnd(image);
    return st;
  }
  // What a reader of version 2 finds: one white pixel.
  Fields placeholder{};
  placeholder.w[0] = placeholder.w[1] = 1;
  placeholder.w[2] = 24;
  placeholder.w[8] = placeholder.w[9] = 1;
  const unsigned char white[3] = {255, 255, 255};
  st |= write_form2(placeholder, white, s);
  for (KtNat32 w : Fields::of(image).w) st |= put_word(w, s);

  KtStatus keep_status = 0;
  const KtNat32 keep = control_word(KI_CONTROL_DRIVER_KEEP_ENCODED, &keep_status);
  LoContext *c = ks_lo_context();
  KtInt32 codec = keep && image->codec ? image->codec : KtInt32(c ? c->image_codec : KI_IMAGE_CODEC_JPEG);
  if (image->format == KI_IMAGE_FORMAT_FLOAT && codec == KI_IMAGE_CODEC_JPEG) {
    // JPEG would lose the float pixels: the image is stored losslessly.
    ki::diagnostic(KI_STATUS_WARNING, kDiagFloatJpeg, KI_MODULE_OBJECT, KtNat32(codec), KtNat32(image->format));
    codec = KI_IMAGE_CODEC_ZLIB;
  }
  KtNat32 enum_codec = KtNat32(codec);
  st |= KsDataObjectWrite(ks_lo_lookup(kImage), KI_DATA_OBJECT_ENUM, &enum_codec, s);
  const void *bytes = nullptr;
  void *made = nullptr;
  KtNat32 length = 0;
  if (codec == image->codec && image->encoded && image->encoded_size > 0) {
    bytes = image->encoded;
    length = KtNat32(image->encoded_size);
  } else {
    KtImageEncodeFunc encode = nullptr;
    KtImageDecodeFunc decode = nullptr;
    const KtStatus lookup = KiImageCodecGetCallBack(codec, &encode, &decode);
    const uint64_t pixels = pixel_bytes(image);
    if (lookup || !encode) {
      st |= kNoEncoder;  // no codec to encode with: the image goes without its pixels
    } else if (pixels > kMaxPixelBytes) {
      st |= lo::kFail;
    } else {
      st |= encode(image, KtNat32(pixels), &made, &length);
      bytes = made;
    }
  }
  if (KI_FAILED(st) || !bytes) {
    KiDeallocate(made);
    return st | put_word(0, s) | kNoEncoder;
  }
  st |= put_word(length, s);
  st |= KiDataObjectWriteBytes(bytes, length, s);
  KiDeallocate(made);
  return st;
}

/* ---- reading ---------------------------------------------------------------------------------------------- */

// Reads `length` bytes of the stream into a new block (when the stream can hold them).
KtStatus read_block(KtNat32 length, void **out, KtObjectStream *s) {
  *out = nullptr;
  if (!ks_lo_may_allocate(s, length, length)) return lo::kFail;
  void *b = KiAllocate(length ? length : 1);
  if (!b) return lo::kNoMemory;
  if (KtStatus st = KiDataObjectReadBytes(b, length, s)) {
    KiDeallocate(b);
    return st;
  }
  *out = b;
  return 0;
}

KtStatus read_fields(Fields *f, int from, KtObjectStream *s) {
  for (int k = from; k < 10; ++k)
    if (KtStatus st = get_word(&f->w[k], s)) return st;
  return 0;
}

// Pixels for the fields: none for an empty image.
KtStatus allocate_pixels(KtImage *image, const Fields &f, uint64_t *bytes) {
  *bytes = pixel_bytes(f.w[0], f.w[1], f.w[2]);
  if (*bytes > kMaxPixelBytes) return lo::kFail;
  image->width = KtInt32(f.w[0]);
  image->height = KtInt32(f.w[1]);
  image->depth = KtInt32(f.w[2]);
  if (*bytes) {
    if (KiImageAllocateData(image) || !image->data) return kNoPixels;
  } else {
    KiImageDeallocateData(image);
  }
  f.set(image);
  // The stream does not say the kind: 96 bits a pixel are float pixels.
  if (image->depth == KtInt32(kFloatDepth)) image->format = KI_IMAGE_FORMAT_FLOAT;
  return 0;
}

// The version 2 form into the image (or, for v = 1, the first form).
KtStatus read_form2(KtImage *image, KtNat32 v, KtObjectStream *s) {
  Fields f{};
  KtStatus st = get_word(&f.w[0], s);
  if (!st) st = get_word(&f.w[1], s);
  if (st) return st;
  if (f.w[0] == 0 && f.w[1] == 0) {
    image->width = image->height = 0;
    return 0;
  }
  if ((st = read_fields(&f, 2, s))) return st;
  uint64_t bytes = 0;
  if ((st = allocate_pixels(image, f, &bytes))) return st;
  if (v == 1) return bytes ? KiDataObjectReadBytes(image->data, KtNat32(bytes), s) : 0;
  KtNat32 length = 0;
  if ((st = get_word(&length, s))) return st;
  // Deflate cannot expand by more than 1032 to 1.
  if (uint64_t(length) * lo::kMaxInflation + 64 < bytes) return lo::kFail;
  void *packed = nullptr;
  if ((st = read_block(length, &packed, s))) return st;
  if (bytes) {
    st = KiDataObjectDecompress(packed, length, image->data, KtNat32(bytes));
  } else {
    // No pixels: the bytes must inflate to nothing.
    unsigned char none = 0;
    uLongf out = 0;
    if (length && uncompress(&none, &out, static_cast<const Bytef *>(packed), length) != Z_OK) st = lo::kFail;
  }
  KiDeallocate(packed);
  return st;
}

KtStatus ks_lo_image_read(KtNat32, KtNat32, void *value, KtNat32 v, KtObjectStream *s) {
  auto *image = static_cast<KtImage *>(value);
  if (!image) return lo::kFail;
  KtStatus st = read_form2(image, v, s);
  if (st || v < 3 || image->width == 0 || image->height == 0) return st;
  // The placeholder was read: the image follows.
  KiImageDeallocateData(image);
  Fields f{};
  if ((st = read_fields(&f, 0, s))) return st;
  KtNat32 codec_word = 0, length = 0;
  if ((st = KsDataObjectRead(ks_lo_lookup(kImage), KI_DATA_OBJECT_ENUM, &codec_word, s))) return st;
  if ((st = get_word(&length, s))) return st;
  const uint64_t bytes = pixel_bytes(f.w[0], f.w[1], f.w[2]);
  if (bytes > kMaxPixelBytes) return lo::kFail;
  void *encoded = nullptr;
  if ((st = read_block(length, &encoded, s))) return st;
  const KtInt32 codec = KtInt32(codec_word);
  const KtInt32 properties = KsImageCodecGetProperties(codec);
  KtNat32 defer = 0, keep = 0;
  if (properties & KI_IMAGE_CODEC_DEFER_DECODE) {
    defer = control_word(KI_CONTROL_DRIVER_DEFER_DECODE);
    keep = control_word(KI_CONTROL_DRIVER_KEEP_ENCODED);
  }
  image->width = KtInt32(f.w[0]);
  image->height = KtInt32(f.w[1]);
  image->depth = KtInt32(f.w[2]);
  if (defer) {
    // Decoded when first needed: the image holds the encoded bytes alone.
    f.set(image);
    image->row_offset = KtInt32(f.w[5]);
    image->encoded = encoded;
    image->encoded_size = KtInt32(length);
    image->codec = codec;
    return st;
  }
  uint64_t made = 0;
  if (KtStatus a = allocate_pixels(image, f, &made)) {
    KiDeallocate(encoded);
    return a;
  }
  KtImageEncodeFunc encode = nullptr;
  KtImageDecodeFunc decode = nullptr;
  if (KiImageCodecGetCallBack(codec, &encode, &decode) || !decode) {
    if (image->data) std::memset(image->data, 0, bytes);
    KiDeallocate(encoded);
    return st | kNoDecoder;
  }
  // No encoded bytes (the writer had no codec for them): the pixels stay zero.
  if (bytes && length) st |= decode(encoded, length, image, KtNat32(bytes));
  else if (image->data) std::memset(image->data, 0, bytes);
  if (keep) {
    image->codec = codec;
    if (properties & KI_IMAGE_CODEC_KEEP_ENCODED) {
      image->encoded = encoded;
      image->encoded_size = KtInt32(length);
      encoded = nullptr;
    }
  } else {
    image->codec = 0;
    image->encoded = nullptr;
    image->encoded_size = 0;
  }
  KiDeallocate(encoded);
  return st;
}

void *image_allocate(KtNat32) { return KiImageCreate(); }
KtStatus image_release(void *object) { return KiImageDestroy(static_cast<KtImage *>(object)); }

}  // namespace

KtStatus ks_lo_images_install(void) {
  KtStatus st = 0;
  st |= KiDataObjectSetEncoder(kImage, ks_lo_image_write);
  st |= KiDataObjectSetDecoder(kImage, ks_lo_image_read);
  st |= KiDataObjectSetAllocator(kImage, image_allocate);
  st |= KiDataObjectSetDeallocator(kImage, image_release);
  return st;
}
