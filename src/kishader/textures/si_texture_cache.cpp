// The texture cache: textures shared by name on two lists (summed-area tables and
// mip-maps) under one recursive lock, their creation from images and image files,
// their release, the purge that gives large textures' derived data back (done now,
// after the running image, or left to a running ray tracer), the module steps that
// make and remove the cache, and the two sampling entries with the sampler slots
// the antialiasing mode chooses.

#include <cstring>

#include "ki_file.h"
#include "ki_progress.h"
#include "ki_texture_cache.h"
#include "kimemman.h"
#include "si_antialias.h"
#include "si_texture.h"
#include "textures/si_texture_build.h"

namespace {

using si::kBad;
using si::kNoMemory;

constexpr KtStatus kNote = 0x08000000u;
constexpr KtStatus kWarning = KI_STATUS_WARNING;
constexpr KtStatus kError = KI_STATUS_ERROR;
constexpr KtStatus kLockFailed = 2;
constexpr KtNat32 kReduceFactor = 1;
void *const kTextureFileContext = reinterpret_cast<void *>(2);

using ReduceHook = KtImage *(*)(KtImage *image, KtInt32 factor);
using ReleaseHook = KtStatus (*)(KtImage *image);

using Locked = si::CacheLock;

// Gives the address of the list head, so callers can link and unlink through it. Any value other
// than kOnSatList gives the mip-map list, so callers must rule out kOnNoList first.
KtTexture **head_of(SiTextureCache *cache, KtNat32 list) {
  return list == si::kOnSatList ? &cache->sat_list : &cache->mip_list;
}

void progress(KtNat32 id, _data *value) { KiProgress(id, value); }

// Frees a record and its data whatever its references (the module goes down).
void discard_list(KtTexture *&head) {
  while (KtTexture *t = head) {
    // The head moves on before the record is destroyed, because next cannot be read from it
    // afterwards.
    head = t->next;
    // The record is made to look unlisted and held by one user, so that the destroy call below
    // treats this as its last release.
    t->ref_count = 1;
    t->cache_list = si::kOnNoList;
    t->prev = t->next = nullptr;
    ks_si_destroy_texture_map(t, 1);
  }
}

bool valid_count(KtNat32 count) { return count == 1 || count == 3; }

void zero(KtFloat *colour, KtNat32 count) {
  colour[0] = 0.0f;
  if (count == 3) colour[1] = colour[2] = 0.0f;
}

// What both sampling entries answer before a sampler is chosen: true with *status
// when that is the answer.
bool answered(KtFloat *colour, KtNat32 count, const KtTexture *texture, KtStatus *status) {
  *status = 0;
  // Tested first because the branches below write to colour. A count of 2, for example, gives kBad
  // and leaves colour untouched.
  if (!colour || !valid_count(count)) {
    *status = kBad;
  } else if (!texture) {
    // No texture reads as black with status 0, so it is not a failure to the caller.
    zero(colour, count);
  } else if (texture->unlinked) {
    // An unlinked texture still fills colour with its mean, although the status is kBad.
    ks_si_texture_mean(texture, colour, count);
    *status = kBad;
  } else {
    return false;
  }
  return true;
}

}  // namespace

/* ---- the lists ------------------------------------------------------------------------------------------- */

KtTexture *ks_si_find_texture_in_cache(const char *name) {
  // Expects the caller to hold the cache lock, as KiTextureCreate and KiTextureRead do, since it
  // walks a list and changes a reference count.
  SiContext *c = ks_si_context();
  SiTextureCache *cache = c ? c->texture_cache : nullptr;
  if (!name || !cache) return nullptr;
  // Only the list of the current antialiasing mode is searched: with bit 0x001 set the summed-area
  // tables, otherwise the mip-maps. A texture of the same name on the other list is not found.
  KtTexture *t = (c->antialiasing_mode & 0x001u) ? cache->sat_list : cache->mip_list;
  for (; t; t = t->next) {
    if (!t->name || t->path || std::strcmp(t->name, name) != 0) continue;
    // The reference is taken for the caller, who gives it back with KiTextureDestroy.
    ++t->ref_count;
    return t;
  }
  return nullptr;
}

KtStatus ks_si_add_texture_to_cache(KtTexture *t) {
  SiTextureCache *cache = ks_si_texture_cache();
  if (!t || !cache) return kBad;
  // A texture without a name cannot be looked up, so it stays off the lists, and this counts as
  // success.
  if (!t->name) return 0;
  if (!t->rw_lock) t->rw_lock = KiThreadLockReadWriteCreate();
  if (!t->rw_lock) return kLockFailed;
  // The list follows from the texture's own kind, not from the antialiasing mode that the search
  // goes by.
  const KtNat32 list = si::is_mip_kind(t->kind) ? si::kOnMipList : si::kOnSatList;
  KtTexture **head = head_of(cache, list);
  t->prev = nullptr;
  t->next = *head;
  // New records go to the front, so a search meets the latest one of a name first.
  if (*head) (*head)->prev = t;
  *head = t;
  t->cache_list = list;
  return 0;
}

KtStatus ks_si_remove_texture_from_cache(KtTexture *t) {
  SiContext *c = ks_si_context();
  SiTextureCache *cache = c ? c->texture_cache : nullptr;
  if (!t) return kBad;
  if (!cache || t->cache_list == si::kOnNoList) return 0;
  // A record that others still hold stays listed and can be found again, unless detach_textures is
  // set. The count is only read here; it must not have been lowered yet for the release in
  // progress, so 1 means the last holder.
  if (!c->detach_textures && t->ref_count != 1) return 0;
  KtTexture **head = head_of(cache, t->cache_list);
  if (t->prev)
    t->prev->next = t->next;
  else if (*head == t)
    *head = t->next;
  if (t->next) t->next->prev = t->prev;
  // Off the list for good: a second removal finds nothing to unlink.
  t->prev = t->next = nullptr;
  t->cache_list = si::kOnNoList;
  return 0;
}

/* ---- textures ------------------------------------------------------------------------------------------------ */

KI_API KtTexture *KiTextureCreate(KtImage *image, KtNat32 channels) {
  SiContext *c = ks_si_context();
  SiTextureCache *cache = c ? c->texture_cache : nullptr;
  if (!image || !cache) return nullptr;
  // Held from the search to the listing, so that two threads asking for the same name do not both
  // build it.
  Locked locked(cache);
  const char *name = image->file_name;
  // A listed texture is returned as it is, with one more reference; its channels are not compared
  // with those asked for.
  if (name)
    if (KtTexture *found = ks_si_find_texture_in_cache(name)) return found;
  _data named = ki::data_string(name);
  progress(KI_PROGRESS_TEXTURE_BEGIN, &named);
  ki::diagnostic(kNote, KI_DIAG_TEXTURE_CREATE, KI_MODULE_SHADER, name);
  KiImageDataBegin(image);

  // The smaller of the context's side limit and the fixed one applies. One side over it is enough:
  // with a limit of 4096, an image of 5000 x 100 is too large.
  const KtNat32 limit = c->texture_side < si::kLargestSide ? c->texture_side : si::kLargestSide;
  KtImage *used = image, *reduced = nullptr;
  if (static_cast<KtNat32>(image->width) > limit || static_cast<KtNat32>(image->height) > limit) {
    // From here used stays null unless the hook supplies a smaller copy, and a null used means
    // that no texture is built. The hook's copy is not measured against the limit again.
    used = nullptr;
    // Told first as a warning; without the hook that makes a smaller copy, an error too.
    ki::diagnostic(kWarning, KI_DIAG_TEXTURE_TOO_LARGE, KI_MODULE_SHADER, name);
    if (auto reduce = reinterpret_cast<ReduceHook>(c->image_reduce_hook)) {
      reduced = reduce(image, kReduceFactor);
      if (reduced) {
        ki::diagnostic(kWarning, KI_DIAG_TEXTURE_REDUCED, KI_MODULE_SHADER, reduced->file_name);
        KiImageDataBegin(reduced);
        used = reduced;
      }
    } else {
      ki::diagnostic(kError, KI_DIAG_TEXTURE_TOO_LARGE, KI_MODULE_SHADER, name);
    }
  }
  KtTexture *t = nullptr;
  if (used) {
    t = ks_si_create_texture_from_image(used, channels, c->texture_create_flag ? 1 : 0);
    if (t) ki::diagnostic(kNote, KI_DIAG_TEXTURE_CREATED, KI_MODULE_SHADER, name);
  }
  progress(KI_PROGRESS_TEXTURE_END, nullptr);
  if (t) {
    // The name comes from the image the texels were taken from, so a reduced copy lends its own
    // file name. If there is no name or it cannot be copied, the texture is returned unlisted.
    if (used->file_name) t->name = ks_si_new_string(used->file_name);
    ks_si_add_texture_to_cache(t);  // a texture left off the lists is still a texture
  } else if (used) {
    ki::diagnostic(kNoMemory, KI_DIAG_TEXTURE_FAILED, KI_MODULE_SHADER, name);
  }
  // The smaller copy's data access is ended before the hook releases it; the caller's image is
  // only ended, never released here.
  if (reduced) {
    KiImageDataEnd(reduced);
    // The smaller copy is the hook's to release, also when no texture came of it.
    if (auto release = reinterpret_cast<ReleaseHook>(c->image_release_hook)) release(reduced);
  }
  KiImageDataEnd(image);
  return t;
}

KtImage *ks_si_texture_image_read(SiContext *c, const char *name, bool *copy_failed) {
  *copy_failed = false;
  // A file context that is already set is left alone; the texture one is set only where there is
  // none.
  if (!KiFileGetContext()) KiFileSetContext(kTextureFileContext);
  const char *path = c ? c->texture_path : nullptr;
  if (path) {
    const char *found = nullptr;
    KiFileSearch(name, path, &found, 1);
    if (found) {
      char *copy = ks_si_new_string(found);
      // The flag lets the caller tell this null from that of an image that could not be read.
      if (!copy) {
        *copy_failed = true;
        return nullptr;
      }
      // Once the search has found a file its result is final: if that file cannot be read, the
      // plain name is not tried.
      KtImage *image = KiImageRead(copy);
      KiDeallocate(copy);
      return image;
    }
  }
  // Reached without a search path, or when the search along it found nothing.
  return KiImageRead(name);
}

KI_API KtTexture *KiTextureRead(const char *file_name, KtNat32 channels) {
  SiContext *c = ks_si_context();
  SiTextureCache *cache = c ? c->texture_cache : nullptr;
  if (!file_name || !*file_name || !cache) return nullptr;
  // KiTextureCreate takes the same lock again further down, which works only because the lock is
  // recursive.
  Locked locked(cache);
  if (KtTexture *found = ks_si_find_texture_in_cache(file_name)) return found;
  ki::diagnostic(kNote, KI_DIAG_TEXTURE_READ, KI_MODULE_SHADER, file_name);
  bool copy_failed = false;
  KtImage *image = ks_si_texture_image_read(c, file_name, &copy_failed);
  if (!image) {
    ki::diagnostic(kWarning, KI_DIAG_TEXTURE_NOT_READ, KI_MODULE_SHADER, file_name);
    return nullptr;
  }
  ki::diagnostic(kNote, KI_DIAG_TEXTURE_FILE_READ, KI_MODULE_SHADER, file_name);
  KtTexture *t = KiTextureCreate(image, channels);
  // Cached under the name asked for, not the one the search found.
  if (t)
    if (char *copy = ks_si_new_string(file_name)) {
      // The old name is freed only once the new copy exists, so a failed copy leaves the texture
      // under its former name. Renaming a listed record needs no relinking, as the lists are not
      // ordered by name.
      KiDeallocate(t->name);
      t->name = copy;
    }
  KiImageDestroy(image);
  return t;
}

KI_API KtStatus KiTextureDestroy(KtTexture *texture) {
  if (!texture) return 0;
  SiTextureCache *cache = ks_si_texture_cache();
  if (!cache) return 0;  // the module went down with every listed record
  // The references change only under the lock, so that two releases never both see
  // the record held by the other.
  Locked locked(cache);
  // Unlinking comes before the release because it needs the record intact and its count not yet
  // lowered. With two holders the record stays listed, unless detach_textures is set, and only the
  // release follows.
  ks_si_remove_texture_from_cache(texture);
  ks_si_destroy_texture_map(texture, 1);
  return 0;
}

/* ---- purging ---------------------------------------------------------------------------------------------------- */

void si_purge_texture(KtTexture *t) {
  const SiContext *c = ks_si_context();
  if (!t || !c || t->unlinked) return;
  if (ks_si_texture_purged(t)) {
    // A record whose re-build failed may try again once after a later purge.
    __atomic_store_n(&t->rebuild_failed, 0, __ATOMIC_RELEASE);
    return;
  }
  // Without a source image or a name there is nothing to build the data from again, so it is kept.
  if (!t->source_image && !t->name) return;
  // Both sides must exceed the threshold. With a threshold of 64, a 256 x 64 texture keeps its
  // data and a 128 x 65 one loses it.
  if (t->width <= c->texture_purge || t->height <= c->texture_purge) return;
  ks_si_texture_free_data(t);
  // The flag is stored with release order after the data is freed, so a thread that reads it with
  // acquire order also sees the freeing.
  ks_si_texture_set_purged(t, 1);
}

extern "C" KI_API KtStatus KsTextureCachePurge(void) {
  // Does not look at running images or ray tracers; KiTextureCachePurge makes those checks before
  // it comes here.
  SiTextureCache *cache = KiModuleIsInitialised(KI_MODULE_SHADER, 0) == 0 ? ks_si_texture_cache() : nullptr;
  if (!cache) return 0;
  Locked locked(cache);
  // Purging frees derived data but leaves the record on its list, so t->next can still be
  // followed.
  for (KtTexture *t = cache->sat_list; t; t = t->next) si_purge_texture(t);
  for (KtTexture *t = cache->mip_list; t; t = t->next) si_purge_texture(t);
  ks_si_bump_purge(cache);
  return 0;
}

extern "C" KI_API KtStatus KiTextureCachePurge(void) {
  const SiContext *c = KiModuleIsInitialised(KI_MODULE_SHADER, 0) == 0 ? ks_si_context() : nullptr;
  if (!c) return 0;
  if (c->can_purge_textures) {
    auto can_purge = reinterpret_cast<KtBoolean (*)(void)>(c->can_purge_textures);
    if (can_purge() == 0) {  // its workers run: it purges at its next restart
      // The request is handed to the ray tracer, and the answer is 0 whether or not it installed a
      // hook for it.
      if (c->purge_textures) reinterpret_cast<KtStatus (*)(void)>(c->purge_textures)();
      return 0;
    }
  }
  // Samplers of a running image read the data without locks: it goes at the image's
  // end, whether or not a ray tracer is installed (its own restart purges directly).
  if (c->texture_cache && c->texture_cache->images.load(std::memory_order_acquire) > 0) {
    c->texture_cache->purge_pending.store(1, std::memory_order_release);
    return 0;
  }
  return KsTextureCachePurge();
}

void ks_si_textures_image_begin(SiContext *c) {
  // Each begin needs one matching ks_si_textures_image_end; while the count is above 0,
  // KiTextureCachePurge only leaves a request.
  if (c && c->texture_cache) c->texture_cache->images.fetch_add(1, std::memory_order_acq_rel);
}

void ks_si_textures_image_end(SiContext *c) {
  SiTextureCache *cache = c ? c->texture_cache : nullptr;
  if (!cache) return;
  KtNat32 running = cache->images.load(std::memory_order_acquire);
  // Lowers the count by one but never below 0, so an end without a begin changes nothing. A failed
  // exchange reloads running, and the test is made again.
  while (running > 0 && !cache->images.compare_exchange_weak(running, running - 1, std::memory_order_acq_rel)) {
  }
  // Here running is the count before the decrement, so 1 means the last image has ended. With two
  // images the first end sees 2 and skips the purge, the second sees 1. The exchange takes the
  // request, so it is served once.
  if (running == 1 && cache->purge_pending.exchange(0, std::memory_order_acq_rel)) KsTextureCachePurge();
}

/* ---- controls ------------------------------------------------------------------------------------------------- */

KtStatus ks_si_set_wrapped_softness(SiContext *c, KtFloat softness) {
  if (!c) return kBad;
  // Negative values and NaN both fail the comparison and are stored as 0.
  c->wrapped_softness = softness > 0.0f ? softness : 0.0f;
  return 0;
}

KtFloat ks_si_get_wrapped_softness(const SiContext *c) { return c ? c->wrapped_softness : 0.0f; }

KtStatus ks_si_set_detach_textures(SiContext *c, KtBoolean detach) {
  if (!c) return kBad;
  c->detach_textures = detach;
  return 0;
}

KtBoolean ks_si_get_detach_textures(const SiContext *c) { return c ? c->detach_textures : 0; }

namespace {
// Gives the address of the stored path, so that setting and reading share one mapping; an id that
// is neither path gives null, which ks_si_set_path answers with kBad.
char **path_slot(SiContext *c, KtNat32 id) {
  if (id == KI_CTL_SHADING_TEXTURE_PATH) return &c->texture_path;
  if (id == KI_CTL_SHADING_IMAGE_PATH) return &c->image_path;
  return nullptr;
}
}  // namespace

KtStatus ks_si_set_path(SiContext *c, KtNat32 id, const char *path) {
  char **slot = c ? path_slot(c, id) : nullptr;
  if (!slot) return kBad;
  KiDeallocate(*slot);
  *slot = nullptr;
  // A null path clears the setting and is a success. After a failed copy the slot is empty too,
  // not back at the old path.
  if (!path) return 0;
  *slot = ks_si_new_string(path);
  return *slot ? 0 : kNoMemory;
}

// The string stays owned by the context and lasts until the next ks_si_set_path for the same id.
// The cast only lets path_slot be shared; nothing is written.
const char *ks_si_get_path(const SiContext *c, KtNat32 id) {
  char **slot = c ? path_slot(const_cast<SiContext *>(c), id) : nullptr;
  return slot ? *slot : nullptr;
}

/* ---- module steps -------------------------------------------------------------------------------------------------- */

KtStatus ks_si_init_texture_mapping(SiContext *c) {
  if (!c) return 0;
  // A second call keeps the existing cache and its textures.
  if (c->texture_cache) return 0;
  void *memory = KiAllocate(sizeof(SiTextureCache));
  if (!memory) return kNoMemory;
  auto *cache = new (memory) SiTextureCache;
  cache->records = KiFreeListCreate(si::kListTextures, sizeof(KtTexture));
  // The lock is created only if the free list was, so the single test below covers both failures.
  cache->lock = cache->records ? KiThreadLockRecursiveCreate() : nullptr;
  if (!cache->lock) {
    if (cache->records) KiFreeListDestroy(cache->records);
    // The object was built by placement new in allocated memory, so its destructor is called by
    // hand before the memory is given back.
    cache->~SiTextureCache();
    KiDeallocate(memory);
    return kNoMemory;
  }
  // The context gets the cache only once it is complete, so a failed start leaves the pointer
  // null.
  c->texture_cache = cache;
  return 0;
}

KtStatus ks_si_term_texture_mapping(SiContext *c) {
  SiTextureCache *cache = c ? c->texture_cache : nullptr;
  if (!cache) return 0;
  // The records come from the free list, so both lists are emptied before it is destroyed, and
  // while the context still points to the cache.
  discard_list(cache->sat_list);
  discard_list(cache->mip_list);
  // From here on KiTextureDestroy finds no cache and returns 0 without touching the record.
  c->texture_cache = nullptr;
  KtStatus s = KiFreeListDestroy(cache->records);
  s |= KiThreadLockRecursiveDestroy(cache->lock);
  cache->~SiTextureCache();
  KiDeallocate(cache);
  return s;
}

/* ---- sampling ------------------------------------------------------------------------------------------------------- */

bool ks_si_texture_footprint(SiContext *c, KtTexture *t, KtFloat *colour, KtNat32 count, KtNat32 *n, KtSTRect **rects,
                             KtStatus *status) {
  const bool mip = si::is_mip_kind(t->kind);
  // Every path without a footprint ends here: it takes the point sample and returns false, so the
  // area sampler has its answer in colour and status.
  auto point = [&](bool zero_on_failure) {
    *status = mip ? txt_sample_point_mipmap(c, colour, count, t) : txt_sample_point_sat(c, colour, count, t);
    if (zero_on_failure && KI_FAILED(*status)) zero(colour, count);
    return false;
  };
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  // Without shader globals, a positive ds or any softness there is no area to filter, and the
  // point sample's result stands even if it failed.
  if (!g || g->ds <= 0.0f || c->wrapped_softness_inverse == 0.0f) return point(false);
  KtAAState *s = c->aa_state;
  KtAAContext *ctx = ks_si_aa_context_get(c);
  if (!s || !ctx) return point(false);
  // Must be set before the decomposition below, which then keeps rectangles from becoming thinner
  // than the texture's half texels; squares do not use it.
  if (!mip) {
    s->min_half_width_s = t->half_texel_s;
    s->min_half_width_t = t->half_texel_t;
  }
  *n = mip ? s->squares_wanted : s->rectangles_wanted;
  *rects = nullptr;
  // n works both ways: it goes in as the number of squares or rectangles wanted and comes back as
  // the number found, where 0 counts as no footprint.
  const KtStatus q = KiAAContextGetDecomposedSTArea(ctx, mip ? 2 : 1, 0.45, mip ? 0 : 1, n, rects);
  if (KI_FAILED(q) || *n == 0 || !*rects) return point(true);
  return true;
}

// Sampling reads only the slots filled here, so this must run again after antialiasing_mode
// changes. Mode 0x102, for example, gives area samplers to eye and light, point samplers to other
// samples and rough ones to the fourth pair.
void ks_si_set_image_aa_functions(SiContext *c) {
  KtAAState *s = c ? c->aa_state : nullptr;
  if (!s) return;
  const KtBitfield mode = c->antialiasing_mode;
  // The summed-area sampler goes right behind the mip-map one; KiTextureSampleArea relies on that
  // when it adds 1 to the slot.
  auto pair = [&](KtNat32 mip_slot, SiSamplerFunc mip, SiSamplerFunc sat) {
    s->texture_sampling[mip_slot] = ki::as_func(mip);
    s->texture_sampling[mip_slot + 1] = ki::as_func(sat);
  };
  auto area_or_rough = [&](KtNat32 slot, KtBitfield bit) {
    if (mode & bit)
      pair(slot, txt_sample_area_mipmap, txt_sample_area_sat);
    else
      pair(slot, txt_sample_area_rough_mipmap, txt_sample_area_rough_sat);
  };
  area_or_rough(si::kSlotEyeMip, 0x002u);
  // Unlike the other pairs, this one falls back to point sampling rather than to the rough
  // samplers.
  if (mode & 0x004u)
    pair(si::kSlotOtherMip, txt_sample_area_mipmap, txt_sample_area_sat);
  else
    pair(si::kSlotOtherMip, txt_sample_point_mipmap, txt_sample_point_sat);
  area_or_rough(si::kSlotLightMip, 0x100u);
  area_or_rough(si::kSlotFourthMip, 0x800u);
}

KI_API KtStatus KiTextureSamplePoint(KtFloat *colour, KtNat32 count, KtTexture *texture) {
  KtStatus status = 0;
  if (answered(colour, count, texture, &status)) return status;
  SiContext *c = ks_si_context();
  if (si::is_mip_kind(texture->kind)) return txt_sample_point_mipmap(c, colour, count, texture);
  if (si::is_sat_kind(texture->kind)) return txt_sample_point_sat(c, colour, count, texture);
  // A texture of neither family gives status 0 and leaves colour as it was.
  return 0;
}

KI_API KtStatus KiTextureSampleArea(KtFloat *colour, KtNat32 count, KtTexture *texture) {
  KtStatus status = 0;
  if (answered(colour, count, texture, &status)) return status;
  SiContext *c = ks_si_context();
  const KtAAState *s = c ? c->aa_state : nullptr;
  // Without an antialiasing state there is no slot table to choose from, so the point sample
  // answers.
  if (!s) return KiTextureSamplePoint(colour, count, texture);
  const bool mip = si::is_mip_kind(texture->kind);
  if (!mip && !si::is_sat_kind(texture->kind)) return 0;
  KtNat32 slot = si::kSlotOtherMip;
  if (s->current_index == KI_AA_INDEX_EYE)
    slot = si::kSlotEyeMip;
  else if (s->current_index == KI_AA_INDEX_LIGHTS)
    slot = si::kSlotLightMip;
  // A summed-area texture sampled during light evaluation, for example, takes slot 2 + 1 = 3, and
  // a mip-map there takes slot 2.
  const auto sampler = reinterpret_cast<SiSamplerFunc>(s->texture_sampling[slot + (mip ? 0 : 1)]);
  // The slot stays empty until ks_si_set_image_aa_functions has filled it; point sampling serves
  // until then.
  if (!sampler) return KiTextureSamplePoint(colour, count, texture);
  return sampler(c, colour, count, texture);
}
