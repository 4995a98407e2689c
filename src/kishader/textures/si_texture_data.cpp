// Derived-data blocks of textures: the block that holds a mip-map pyramid or a whole
// summed-area table can be taken away from its texture, sized, freed and handed back.
// A block handed back must be laid out as the texture's own was: its size word and
// the offsets of its levels are checked before any pointer is set into it.

#include <cstring>

#include "kimemman.h"
#include "si_texture.h"
#include "textures/si_texture_build.h"

namespace {

using si::kBad;

// Tiled tables keep their data in tiles, and a purged texture has no block.
bool has_block(const KtTexture *t) {
  return (si::is_mip_kind(t->kind) || si::is_whole_sat_kind(t->kind)) && t->block && !ks_si_texture_purged(t);
}

KtNat32 word_at(const void *block, KtNat32 index) {
  KtNat32 w;
  std::memcpy(&w, static_cast<const KtNat8 *>(block) + 4 * index, 4);
  return w;
}

// The byte offsets of a mip-map's levels from the start of its block, as the builder
// lays them out; and that of its texels when they lie in the block.
void level_offsets(const KtTexture *t, KtNat32 *offsets, KtNat32 *pixels) {
  const KtNat32 value_bytes = si::is_float_kind(t->kind) ? 4u : 1u;
  std::uint64_t at = 4 + si::kOffsetHeaderBytes;
  for (KtNat32 i = 0; i < t->level_count; ++i) {
    offsets[i] = static_cast<KtNat32>(at);
    const std::uint64_t w = t->level_width[i] + (t->scale_pow2 ? 2 : 0), h = t->level_height[i] + (t->scale_pow2 ? 2 : 0);
    at += w * h * t->channels * value_bytes;
  }
  *pixels = 4 + t->table_bytes;
}

}  // namespace

KI_API KtStatus KiTextureDataSize(KtNat32 width, KtNat32 height, KtNat32 channels, KtBoolean mip_mapped,
                                  KtNat32 *size) {
  if (!size) return kBad;
  std::uint64_t bytes = 0;
  if (mip_mapped) {
    // The reduced levels as the builder makes them: at least one, also for 1 x 1.
    std::uint64_t w = width, h = height, sum = 0;
    do {
      w = (w + 1) / 2;
      h = (h + 1) / 2;
      sum += w * h;
    } while (w > 1 || h > 1);
    bytes = channels * (std::uint64_t{width} * height + sum) + si::kOffsetHeaderBytes;
  } else {
    bytes = std::uint64_t{channels} * (4ull * width + 4) * (height + 1ull);
  }
  if (bytes > si::kLargestBlock) return kBad;
  *size = static_cast<KtNat32>(bytes);
  return 0;
}

KI_API KtBoolean KiTextureDataIsLinked(KtTexture *t) { return t && !t->unlinked ? 1 : 0; }

KI_API KtStatus KiTextureDataGet(KtTexture *t, KtNat32 *count, KtNat32 **sizes, void ***blocks) {
  if (!t || !count || !sizes || !blocks) return kBad;
  *count = 1;
  *sizes = &t->block_bytes;
  *blocks = &t->block;
  return 0;
}

KI_API KtStatus KiTextureDataUnlink(KtTexture *t) {
  if (!t || t->unlinked || !has_block(t)) return kBad;
  t->unlinked = 1;
  t->block = nullptr;
  if (si::is_mip_kind(t->kind)) {
    if (!t->owns_pixels) t->pixels = nullptr;
    for (KtNat32 i = 0; i <= t->level_count && i < si::kLevels; ++i) t->levels[i] = nullptr;
  } else {
    t->sat = nullptr;
  }
  return 0;
}

KI_API KtStatus KiTextureDataFree(KtTexture *t) {
  // What cannot be unlinked is not freed either.
  if (!t || t->unlinked || !has_block(t)) return kBad;
  void *block = t->block;
  const KtStatus s = KiTextureDataUnlink(t);
  KiDeallocate(block);
  return s;
}

KI_API KtStatus KiTextureDataLink(KtTexture *t, void **blocks) {
  if (!t || !t->unlinked || !blocks || !blocks[0]) return kBad;
  if (!si::is_mip_kind(t->kind) && !si::is_whole_sat_kind(t->kind)) return kBad;
  void *block = blocks[0];
  if (word_at(block, 0) != t->block_bytes) return kBad;
  auto *base = static_cast<KtNat8 *>(block);
  if (si::is_mip_kind(t->kind)) {
    KtNat32 offsets[si::kLevels] = {}, pixels = 0;
    level_offsets(t, offsets, &pixels);
    for (KtNat32 i = 0; i < t->level_count; ++i)
      if (word_at(block, 1 + i) != offsets[i]) return kBad;
    if (!t->owns_pixels && (word_at(block, 1 + t->level_count) != pixels || pixels + t->pixel_bytes > t->block_bytes))
      return kBad;
    if (!t->owns_pixels) t->pixels = base + pixels;
    for (KtNat32 i = 0; i < t->level_count; ++i) t->levels[i] = base + offsets[i];
    t->levels[t->level_count] = t->pixels;
  } else {
    t->sat = base + 4;
  }
  t->block = block;
  t->unlinked = 0;
  return 0;
}
