// The codec table: pairs of encode and decode call-backs by codec id, with their
// property bits and the short name of the file driver whose files they hold. The
// table is the module's (one for every thread) and changes under a lock. The
// built-in codecs are registered at the module's start, after its drivers.

#include <zlib.h>

#include "dr_internal.h"

namespace {

using namespace dr;

DrCodec *g_codecs = nullptr;
KtNat32 g_count = 0;
KtThreadLock g_lock = nullptr;

class Held {
 public:
  Held() {
    if (g_lock) KiThreadDebugLock(g_lock, &status_);
  }
  ~Held() {
    if (g_lock) KiThreadDebugUnlock(g_lock, &status_);
  }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;

 private:
  KtStatus status_ = 0;
};

DrCodec *find(KtInt32 id) {
  for (KtNat32 i = 0; i < g_count; ++i)
    if (g_codecs[i].id == id) return &g_codecs[i];
  return nullptr;
}

// ---- raw: the pixel bytes themselves ------------------------------------------------------------

KtStatus raw_encode(KtImage *image, KtNat32 count, void **buffer, KtNat32 *length) {
  if (!buffer || !length) return kBad;
  *buffer = nullptr;
  *length = 0;
  void *bytes = KiAllocate(count);
  if (!bytes) return KI_COND_NO_MEMORY;
  KtStatus st = KiImageDataBegin(image);
  if (KI_FAILED(st) || !image->data) {
    KiImageDataEnd(image);
    KiDeallocate(bytes);
    return st | kFail;
  }
  std::memcpy(bytes, image->data, count);
  KiImageDataEnd(image);
  *buffer = bytes;
  *length = count;
  return 0;
}

// Pixels for a decode: an image without any is decoded (or given pixels) first.
bool pixels_for_decode(KtImage *image) {
  if (!image) return false;
  if (!image->data) KiImageDataDecode(image);
  return image->data != nullptr;
}

KtStatus raw_decode(const void *buffer, KtNat32 length, KtImage *image, KtNat32 count) {
  // Fewer bytes than the pixels take would leave part of them undefined.
  if (!buffer || length < count) return kFail;
  if (!pixels_for_decode(image)) return kFail;
  std::memcpy(image->data, buffer, count);
  return 0;
}

// ---- zlib: one zlib stream of the pixel bytes -----------------------------------------------------

KtStatus zlib_encode(KtImage *image, KtNat32 count, void **buffer, KtNat32 *length) {
  if (!buffer || !length) return kBad;
  *buffer = nullptr;
  *length = 0;
  const uLong bound = compressBound(count);
  if (bound > 0xFFFFFFFFu) return KI_COND_NO_MEMORY;
  void *bytes = KiAllocate(static_cast<KtNat32>(bound));
  if (!bytes) return KI_COND_NO_MEMORY;
  KtStatus st = KiImageDataBegin(image);
  uLongf out = bound;
  const int z = image && image->data && !KI_FAILED(st)
                    ? compress(static_cast<Bytef *>(bytes), &out, static_cast<const Bytef *>(image->data), count)
                    : Z_DATA_ERROR;
  KiImageDataEnd(image);
  if (z != Z_OK) {
    KiDeallocate(bytes);
    return kFail;
  }
  *buffer = bytes;
  *length = static_cast<KtNat32>(out);
  return 0;
}

KtStatus zlib_decode(const void *buffer, KtNat32 length, KtImage *image, KtNat32 count) {
  if (!buffer || !pixels_for_decode(image)) return kFail;
  uLongf out = count;
  const int z = uncompress(static_cast<Bytef *>(image->data), &out, static_cast<const Bytef *>(buffer), length);
  // A stream that ends short of the pixels leaves them half made: a failure.
  return z == Z_OK && out == count ? 0 : kFail;
}

// ---- codecs of other modules, reached by id at every call -------------------------------------------

using ForwardEncode = KtStatus (*)(KtImage *image, void **buffer, KtNat32 *length);
using ForwardDecode = KtStatus (*)(const void *buffer, KtNat32 length, KtImage *image);
constexpr KtStatus kNoModule = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012

template <KtNat32 Id> KtStatus forward_encode(KtImage *image, KtNat32, void **buffer, KtNat32 *length) {
  auto f = ki::callback<ForwardEncode>(Id);
  return f ? f(image, buffer, length) : kNoModule;
}
template <KtNat32 Id> KtStatus forward_decode(const void *buffer, KtNat32 length, KtImage *image, KtNat32) {
  auto f = ki::callback<ForwardDecode>(Id);
  return f ? f(buffer, length, image) : kNoModule;
}

// The codecs every start registers, in this order (id 4 is not used).
struct BuiltIn {
  KtInt32 id;
  KtImageEncodeFunc encode;
  KtImageDecodeFunc decode;
  KtInt32 properties;
  const char *driver_name;
};
constexpr KtInt32 kKeepAndDefer = KI_IMAGE_CODEC_KEEP_ENCODED | KI_IMAGE_CODEC_DEFER_DECODE;
constexpr BuiltIn kBuiltIn[] = {
    {KI_IMAGE_CODEC_RAW, raw_encode, raw_decode, 0, nullptr},
    {KI_IMAGE_CODEC_ZLIB, zlib_encode, zlib_decode, 0, nullptr},
    {KI_IMAGE_CODEC_JPEG, forward_encode<0x4F0401u>, forward_decode<0x4F0400u>, kKeepAndDefer, "kidrvjpg"},
    {KI_IMAGE_CODEC_EXR, forward_encode<0x9D0401u>, forward_decode<0x9D0400u>, KI_IMAGE_CODEC_DEFER_DECODE, "kidrvexr"},
    {KI_IMAGE_CODEC_HDR, forward_encode<0xA00401u>, forward_decode<0xA00400u>, KI_IMAGE_CODEC_DEFER_DECODE, "kidrvhdr"},
};

}  // namespace

KtStatus ks_id_init_image_codec(void) {
  if (!g_lock && !(g_lock = KiThreadLockCreate())) return KI_COND_NO_MEMORY;
  KtStatus st = 0;
  for (const BuiltIn &c : kBuiltIn) {
    st |= KiImageCodecSetCallBack(c.id, c.encode, c.decode);
    if (c.properties) st |= KsImageCodecSetProperties(c.id, c.properties);
    if (c.driver_name) st |= KsImageCodecSetDriverName(c.id, c.driver_name);
  }
  return st;
}

KtStatus ks_id_term_image_codec(void) {
  {
    Held held;
    KiDeallocate(g_codecs);
    g_codecs = nullptr;
    g_count = 0;
  }
  KtStatus st = g_lock ? KiThreadLockDestroy(g_lock) : 0;
  g_lock = nullptr;
  return st;
}

KI_API KtStatus KiImageCodecSetCallBack(KtInt32 id, KtImageEncodeFunc encode, KtImageDecodeFunc decode) {
  Held held;
  if (find(id)) return kFail;
  auto *grown = static_cast<DrCodec *>(KiReallocate(g_codecs, (g_count + 1) * static_cast<KtNat32>(sizeof(DrCodec))));
  if (!grown) return KI_COND_NO_MEMORY;
  g_codecs = grown;
  g_codecs[g_count++] = DrCodec{id, encode, decode, 0, nullptr};
  return 0;
}

KI_API KtStatus KiImageCodecGetCallBack(KtInt32 id, KtImageEncodeFunc *encode, KtImageDecodeFunc *decode) {
  if (encode) *encode = nullptr;
  if (decode) *decode = nullptr;
  Held held;
  const DrCodec *c = find(id);
  if (!c) return kNotAvailable;
  if (encode) *encode = c->encode;
  if (decode) *decode = c->decode;
  return 0;
}

KI_API KtStatus KsImageCodecSetProperties(KtInt32 id, KtInt32 bits) {
  Held held;
  DrCodec *c = find(id);
  if (!c) return kBad;
  c->properties = bits;
  return 0;
}

KI_API KtInt32 KsImageCodecGetProperties(KtInt32 id) {
  Held held;
  const DrCodec *c = find(id);
  return c ? c->properties : 0;
}

KI_API KtStatus KsImageCodecSetDriverName(KtInt32 id, const char *name) {
  Held held;
  DrCodec *c = find(id);
  if (!c) return kBad;
  c->driver_name = name;
  return 0;
}

KI_API KtInt32 KsImageCodecFromDriver(const _KtDriver *driver) {
  if (!driver || !driver->name) return 0;
  Held held;
  for (KtNat32 i = 0; i < g_count; ++i)
    if (g_codecs[i].driver_name && std::strcmp(g_codecs[i].driver_name, driver->name) == 0) return g_codecs[i].id;
  return 0;
}
