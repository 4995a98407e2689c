// The lookup tables' generator lock and texture descriptions (lt_lookup.h).

#include "lt_lookup.h"

#include "ki_support.hpp"

namespace lt {

namespace {

// Keys of the texture description.
constexpr KtNat32 kInfoPixels = 0, kInfoWidth = 1, kInfoHeight = 2, kInfoFormat = 4, kInfoComponent = 5,
                  kInfoTarget = 6, kInfoMinify = 7, kInfoMagnify = 8, kInfoWrapS = 9, kInfoWrapT = 10,
                  kInfoMipMapped = 12, kInfoFlags = 14;
constexpr KtNat32 kNearest = 0, kClamp = 1;
constexpr KtBitfield kNoSizeLimit = 0x1u;

void set_word(KtTextureInfo *info, KtNat32 key, KtNat32 value) {
  const _data d = ki::data_nat32(value);
  KiTextureInfoSet(info, key, &d);
}

}  // namespace

// Built on the first call, which the language makes thread-safe, so even code run during static
// initialisation can take it. The mutex is not recursive: a thread that holds it must not lock it
// again.
std::mutex &table_lock() {
  static std::mutex lock;
  return lock;
}

// The description keeps pointing at the caller's table, so the table has to outlive it.
KtTextureInfo *lookup_texture(const LookupTexture &t) {
  KtTextureInfo *info = KiTextureInfoCreate();
  if (!info) return nullptr;
  const _data pixels = ki::data_ptr(t.pixels), no = ki::data_bool(0);
  KiTextureInfoSet(info, kInfoPixels, &pixels);
  set_word(info, kInfoWidth, t.width);
  if (t.height != kKeepDefault) set_word(info, kInfoHeight, t.height);
  set_word(info, kInfoFormat, t.format);
  if (t.component != kKeepDefault) set_word(info, kInfoComponent, t.component);
  set_word(info, kInfoTarget, t.target);
  // Linear filtering would mix neighbouring entries: the GLSL brick helper reads index 5 at 1 x
  // 0.03125, the very border between texels 0 and 1 of a table 32 wide.
  set_word(info, kInfoMinify, kNearest);
  set_word(info, kInfoMagnify, kNearest);
  set_word(info, kInfoWrapS, kClamp);
  set_word(info, kInfoWrapT, kClamp);
  KiTextureInfoSet(info, kInfoMipMapped, &no);
  // Read first so that bits already set survive: 0x4 becomes 0x5.
  _data flags = ki::data_bits(0);
  KiTextureInfoGet(info, kInfoFlags, &flags);
  set_word(info, kInfoFlags, flags.value.nat32 | kNoSizeLimit);
  return info;
}

// Null gives 0, the same status as success.
KtStatus release_lookup_texture(KtTextureInfo *info) { return info ? KiTextureInfoDestroy(info, 0) : 0; }

}  // namespace lt
