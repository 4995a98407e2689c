// The module's own side of textures: the texture record with its derived data (the
// mip-map pyramid or the summed-area table, whole or tiled), the cache the records
// are shared through, and what the rest of the module calls of them (the texture
// room's own builders, samplers and area functions are in textures/si_texture_build.h).
//
// Sizes of derived data are worked out in 64 bits and must fit one allocation of
// the memory module (32-bit sizes); texels come from images by their real depth and
// row stride. Sampling takes no lock: a record's data is written once by the thread
// that builds or re-builds it (under the record's write lock) and published by its
// purged flag.
#ifndef KI_SI_TEXTURE_H
#define KI_SI_TEXTURE_H

#include <atomic>

#include "ki_antialias.h"
#include "ki_texture.h"
#include "si_internal.h"

namespace si {

constexpr KtNat32 kLevels = 15;              // level pointers: the reduced levels and the full texels
constexpr KtNat32 kLargestSide = KI_TEXTURE_LARGEST_SIDE;
constexpr KtFloat kByteScale = 0.003921569f;           // 1 / 255 in single precision
constexpr KtDouble kByteScaleDouble = 0.00392156862745098;

constexpr bool is_mip_kind(KtNat32 k) { return k == KI_TEXTURE_KIND_MIPMAP || k == KI_TEXTURE_KIND_MIPMAP_FLOAT; }
constexpr bool is_whole_sat_kind(KtNat32 k) { return k == KI_TEXTURE_KIND_SAT || k == KI_TEXTURE_KIND_SAT_FLOAT; }
constexpr bool is_tiled_kind(KtNat32 k) { return k >= KI_TEXTURE_KIND_TILED && k <= KI_TEXTURE_KIND_TILED_DOUBLE; }
constexpr bool is_sat_kind(KtNat32 k) { return is_whole_sat_kind(k) || is_tiled_kind(k); }
constexpr bool is_float_kind(KtNat32 k) {
  return k == KI_TEXTURE_KIND_MIPMAP_FLOAT || k == KI_TEXTURE_KIND_SAT_FLOAT || k == KI_TEXTURE_KIND_TILED_FLOAT ||
         k == KI_TEXTURE_KIND_TILED_DOUBLE;
}

}  // namespace si

/* The summed-area function of a texture: the sum over a rectangle inside [0, 1]^2 in
 * stored units (value: 1 or 3 floats) and its size in texels^2 added to weight. */
using SiAreaFunc = void (*)(KtTexture *texture, const KtSTRect *rect, KtNat32 budget, KtFloat *value,
                            KtFloat *weight);
using SiRecreateFunc = KtStatus (*)(KtTexture *texture);
/* A texel source of the builder's caller: writes texel (x, y) (channels bytes, or
 * channels floats for float textures) to destination. */
using SiAccessFunc = void (*)(void *context, void *destination, const void *texels, KtNat32 x, KtNat32 y);

struct _KtTexture {
  KtTexture *prev, *next;    // links of the cache list the record is on
  KtNat32 width, height;     // of the source image
  KtImage *source_image;     // to re-build from (owned), as a rule null
  KtFloat aspect;
  KtNat32 border_width, border_height;  // smallest level of a power-of-two mip-map
  KtFloat anisotropy_log;
  KtNat32 level0_width, level0_height;  // of the full-resolution texels
  KtNat32 size;
  KtFloat size_f;
  KtFloat level0_width_f, level0_height_f;
  KtNat32 channels;          // 1 or 3
  void *pixels;              // full-resolution texels, row_stride bytes a row
  void *levels[si::kLevels]; // 0 the 1 x 1 level, level_count the texels
  KtNat32 level_count;       // reduced levels
  KtNat32 levels_bytes;
  KtBoolean scale_pow2;      // resampled to a power-of-two square (mip-maps)
  char *name;                // the cache key (owned)
  KtInt32 ref_count;         // changed only under the cache lock
  KtNat32 kind;
  // Summed-area geometry.
  KtNat32 sat_width, sat_height;  // width + 1, height + 1
  KtNat32 sat_row_stride;         // entries
  KtDouble sat_normaliser;
  void *sat;                      // the whole table, or the tiled header
  KtDouble inv_width, inv_height;
  KtFloat half_texel_s, half_texel_t;
  KtNat32 level_width[si::kLevels], level_height[si::kLevels];
  KtNat32 block_bytes;       // the derived-data block with its size word
  KtNat32 table_bytes;       // its table part
  void *block;
  KtBoolean unlinked;        // the block was taken away: samples give average_colour
  KtFloat average_colour[3];
  KtBoolean owns_pixels;     // pixels were handed over and are freed by the record
  char *path;                // bump maps: never found by name
  SiAreaFunc area_fn_3comp, area_fn_1comp;
  KtNat32 cache_list;        // si::kOnNoList, kOnSatList or kOnMipList
  KtBoolean purged;          // no derived data: the next sample re-builds (atomic)
  KtNat32 row_stride;        // bytes
  KtBoolean scale_pow2_copy;
  KtNat32 pixel_bytes;
  SiRecreateFunc recreate;
  KtThreadLockReadWrite rw_lock;  // made when the record is listed
  KtBoolean rebuild_failed;  // the last re-build failed: samples give the mean (atomic)
};

/* ---- the cache, shared by every context ----------------------------------------------------------- */
struct SiTextureCache {
  KtThreadLockRecursive lock = nullptr;  // guards both lists, reference counts and cached creation
  KtFreeList records = nullptr;          // 0x50005
  KtTexture *sat_list = nullptr;         // summed-area kinds
  KtTexture *mip_list = nullptr;         // mip-map kinds
  KtTexture *bump_list = nullptr;        // bump maps, by their keys
  std::atomic<KtNat32> images{0};          // images running (KiShadingInitialiseImage .. Terminate)
  std::atomic<KtBoolean> purge_pending{0}; // a purge asked for while an image ran
};
namespace si {
// The cache's recursive lock for a scope (nothing without a cache).
class CacheLock {
 public:
  explicit CacheLock(SiTextureCache *cache) : cache_(cache) {
    if (cache_) KiThreadLockRecursive(cache_->lock, &status_);
  }
  ~CacheLock() {
    if (cache_) KiThreadUnlockRecursive(cache_->lock, &status_);
  }
  CacheLock(const CacheLock &) = delete;
  CacheLock &operator=(const CacheLock &) = delete;

 private:
  SiTextureCache *cache_;
  KtStatus status_ = 0;
};
}  // namespace si
// The calling thread's view of the shared cache; null while the module is down.
inline SiTextureCache *ks_si_texture_cache(void) {
  SiContext *c = ks_si_context();
  return c ? c->texture_cache : nullptr;
}

/* ---- the record (si_texture_map.cpp) --------------------------------------------------------------- */
KtTexture *ks_si_create_texture_map(KtBoolean scale_pow2, KtBoolean adopt, void *texels, KtInt32 format,
                                    KtNat32 channels, KtNat32 width, KtNat32 height, KtNat32 min_size,
                                    SiAccessFunc access_fn, KtBoolean create_purged);
// A power-of-two texture of an image (mip-maps resampled to a square of at least
// min_size), never made purged.
KtTexture *ks_si_create_pow2_texture_from_image(KtImage *image, KtNat32 channels, KtNat32 min_size);
KtStatus ks_si_destroy_texture_map(KtTexture *t, KtBoolean free_owned_pixels);

// Brings a purged texture's data back; false when it has none (then colour holds
// its mean and *status 0x20000012).
bool ks_si_texture_ready(KtTexture *t, KtFloat *colour, KtNat32 count, KtStatus *status);
inline KtBoolean ks_si_texture_purged(const KtTexture *t) { return __atomic_load_n(&t->purged, __ATOMIC_ACQUIRE); }

/* ---- the cache (si_texture_cache.cpp) ---------------------------------------------------------------- */
KtTexture *ks_si_find_texture_in_cache(const char *name);
KtStatus ks_si_add_texture_to_cache(KtTexture *t);
KtStatus ks_si_remove_texture_from_cache(KtTexture *t);

/* ---- the texture controls (si_texture_cache.cpp); the control switch reaches them --------------------- */
// Wrapped softness (0x50015): a negative value stores 0.
KtStatus ks_si_set_wrapped_softness(SiContext *c, KtFloat softness);
KtFloat ks_si_get_wrapped_softness(const SiContext *c);
// Detach textures (0x50020).
KtStatus ks_si_set_detach_textures(SiContext *c, KtBoolean detach);
KtBoolean ks_si_get_detach_textures(const SiContext *c);
// The two search paths (0x50017, 0x50018): a copy of the text replaces the old path;
// another id gives 0x20000012, a copy that cannot be made leaves no path and 0x20000006.
KtStatus ks_si_set_path(SiContext *c, KtNat32 id, const char *path);
const char *ks_si_get_path(const SiContext *c, KtNat32 id);

/* ---- summed-area tables (si_sat.cpp) -------------------------------------------------------------------- */
void ks_si_get_3comp_sat_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                     KtFloat *weight);
void ks_si_get_3comp_sat_hdri_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                          KtFloat *weight);

#endif /* KI_SI_TEXTURE_H */
