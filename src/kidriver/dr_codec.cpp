// The codec table: pairs of encode and decode call-backs by codec id, with their
// property bits and the short name of the file driver whose files they hold. The
// table is the module's (one for every thread) and changes under a lock. The
// built-in codecs are registered at the module's start, after its drivers.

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

// The codecs every start registers, in this order.
struct BuiltIn {
  KtInt32 id;
  KtImageEncodeFunc encode;
  KtImageDecodeFunc decode;
  KtInt32 properties;
  const char *driver_name;
};
constexpr BuiltIn kBuiltIn[] = {{0, nullptr, nullptr, 0, nullptr}};  // none yet; id 0 ends the list

}  // namespace

KtStatus ks_id_init_image_codec(void) {
  if (!g_lock && !(g_lock = KiThreadLockCreate())) return KI_COND_NO_MEMORY;
  KtStatus st = 0;
  for (const BuiltIn &c : kBuiltIn) {
    if (c.id == 0) break;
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
