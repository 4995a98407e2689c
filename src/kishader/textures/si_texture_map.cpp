// The texture record: the choice of its kind, the layout of its derived data, its
// building from texels (an image by its depth and row stride, a dense array, or the
// caller's access function), its release, and the re-building of data that a purge
// dropped.

#include <cmath>
#include <cstring>

#include "kimemman.h"
#include "ki_progress.h"
#include "si_texture.h"
#include "textures/si_texture_build.h"

namespace {

using si::kBad;
using si::kNoMemory;

constexpr KtInt32 kFormatFloat = KI_IMAGE_FORMAT_FLOAT;

using TexelSource = SiTexelSource;

void progress(KtDouble percent) {
  _data v = ki::data_double(percent);
  KiProgress(KI_PROGRESS_TEXTURE_PERCENT, &v);
}

// The kind of a new texture of the calling thread's settings; 0 for an image kind
// that makes none.
KtNat32 choose_kind(const SiContext *c, KtInt32 format, KtNat32 width, KtNat32 height) {
  const bool floats = format == kFormatFloat;
  if (format < 0 || format > kFormatFloat) return 0;
  const bool sat = (c->antialiasing_mode & 0x001u) != 0;
  if (!floats) {
    if (!sat) return KI_TEXTURE_KIND_MIPMAP;
    // 32-bit entries hold the table only while 255 x width x height stays below 2^32.
    const bool too_large = 255ull * width * height > si::kLargestBlock;
    if (c->texture_map_a == 1 || too_large || width > c->texture_map_limit_a || height > c->texture_map_limit_a)
      return KI_TEXTURE_KIND_TILED;
    return KI_TEXTURE_KIND_SAT;
  }
  if (!sat) return KI_TEXTURE_KIND_MIPMAP_FLOAT;
  if (c->texture_map_a == 1 || width > c->texture_map_limit_b || height > c->texture_map_limit_b)
    return c->texture_map_b == 1 ? KI_TEXTURE_KIND_TILED_DOUBLE : KI_TEXTURE_KIND_TILED_FLOAT;
  return KI_TEXTURE_KIND_SAT_FLOAT;
}

// The texels of an image as its depth and row stride lay them out; false for pixels
// the textures cannot read.
bool image_source(KtImage *image, TexelSource *out) {
  if (!image || !image->data || image->width < 1 || image->height < 1) return false;
  const auto width = static_cast<std::size_t>(image->width);
  TexelSource s;
  s.texels = static_cast<const KtNat8 *>(image->data);
  if (image->format == kFormatFloat) {
    if (image->depth != 96) return false;
    s.floats = true;
    s.pixel_stride = 3 * sizeof(KtFloat);
    s.channels = 3;
    s.row_stride = width * s.pixel_stride;  // float rows are width pixels long
  } else {
    switch (image->depth) {
      case 8: s.pixel_stride = 1; s.channels = 1; break;
      case 24: s.pixel_stride = 3; s.channels = 3; break;
      case 32: s.pixel_stride = 4; s.channels = 3; break;  // the alpha byte is skipped
      default: return false;
    }
    s.table = ks_si_image_texel_table(image);
    const std::size_t dense = width * s.pixel_stride;
    s.row_stride = image->row_offset > 0 && static_cast<std::size_t>(image->row_offset) > dense
                       ? static_cast<std::size_t>(image->row_offset)
                       : dense;
  }
  *out = s;
  return true;
}

// The kind of texels an image's texture takes: floats for an 8-bit image read through
// its texel table.
KtInt32 texel_format(const KtImage *image, const TexelSource &s) { return s.table ? kFormatFloat : image->format; }

// A dense array of texels of the texture's own layout.
TexelSource dense_source(const void *texels, KtNat32 channels, bool floats, KtNat32 width) {
  TexelSource s;
  s.texels = static_cast<const KtNat8 *>(texels);
  s.channels = channels;
  s.floats = floats;
  s.pixel_stride = channels * (floats ? 4u : 1u);
  s.row_stride = static_cast<std::size_t>(width) * s.pixel_stride;
  return s;
}

KtNat32 texel_bytes(const KtTexture *t) { return t->channels * (si::is_float_kind(t->kind) ? 4u : 1u); }

// n pixels of `stride` bytes as texels of `channels` values: the first value of each
// for one channel, one value three times, or three values. T is the type of the
// source's values; each goes through `value` into the texel.
template <typename T, typename Out, typename F>
void convert_run(Out *to, const KtNat8 *from, KtNat32 n, KtNat32 stride, KtNat32 from_channels, KtNat32 channels,
                 F value) {
  T v[3];
  if (channels == 1) {
    for (KtNat32 x = 0; x < n; ++x, from += stride) {
      std::memcpy(v, from, sizeof(T));
      to[x] = value(v[0]);
    }
  } else if (from_channels == 1) {
    for (KtNat32 x = 0; x < n; ++x, from += stride, to += 3) {
      std::memcpy(v, from, sizeof(T));
      to[0] = to[1] = to[2] = value(v[0]);
    }
  } else {
    for (KtNat32 x = 0; x < n; ++x, from += stride, to += 3) {
      std::memcpy(v, from, 3 * sizeof(T));
      to[0] = value(v[0]), to[1] = value(v[1]), to[2] = value(v[2]);
    }
  }
}

// Writes the texture's width x height texels into pixels, row by row.
void fill(KtTexture *t, const TexelSource &s) {
  const KtNat32 texel = texel_bytes(t);
  auto *base = static_cast<KtNat8 *>(t->pixels);
  for (KtNat32 y = 0; y < t->height; ++y) {
    KtNat8 *row = base + static_cast<std::size_t>(y) * t->row_stride;
    if (s.access) {
      for (KtNat32 x = 0; x < t->width; ++x) s.access(s.context, row + x * texel, s.texels, x, y);
      continue;
    }
    const KtNat8 *run = ks_si_texel_run(s, t, 0, y, t->width, row);
    if (run != row) std::memcpy(row, run, static_cast<std::size_t>(t->width) * texel);
  }
}

KtNat32 power_of_two_doublings(KtNat32 side) {
  KtNat32 d = 0;
  while ((1u << d) < side && d <= si::kLargestSideDoublings) ++d;
  return d;
}

// Puts the block's size word down and points the table or the first level into it.
void point_into_block(KtTexture *t) {
  auto *b = static_cast<KtNat8 *>(t->block);
  const KtNat32 bytes = t->block_bytes;
  std::memcpy(b, &bytes, sizeof bytes);
  if (si::is_whole_sat_kind(t->kind)) t->sat = b + 4;
  if (si::is_mip_kind(t->kind)) t->levels[0] = b + 4 + si::kOffsetHeaderBytes;
}

// The texel memory of a build: behind the table for mip-maps whose texels belong to
// the block, else an allocation of its own that the summed-area builders drop.
bool place_pixels(KtTexture *t) {
  if (si::is_mip_kind(t->kind)) {
    t->pixels = static_cast<KtNat8 *>(t->block) + 4 + t->table_bytes;
    return true;
  }
  t->pixels = KiAllocate(t->pixel_bytes);
  return t->pixels != nullptr;
}

// Whether the texture's table is built straight from the source, without a copy of
// its texels: a tiled table reads its texels a tile's row at a time, and a large
// picture would otherwise be held twice while it is built. An access function gives
// its texels in the order of rows only, into the texels' copy.
bool built_from_source(const KtTexture *t, const TexelSource &s) { return si::is_tiled_kind(t->kind) && !s.access; }

KtInt32 build_by_kind(KtTexture *t, const TexelSource *source) {
  switch (t->kind) {
    case KI_TEXTURE_KIND_MIPMAP:
    case KI_TEXTURE_KIND_MIPMAP_FLOAT: return build_mip_map(t);
    case KI_TEXTURE_KIND_SAT: return build_sat(t);
    case KI_TEXTURE_KIND_SAT_FLOAT: return build_sat_hdri(t);
    case KI_TEXTURE_KIND_TILED:
    case KI_TEXTURE_KIND_TILED_FLOAT:
    case KI_TEXTURE_KIND_TILED_DOUBLE:
      return source ? ks_si_tiled_sat_build(t, t->kind, *source) : ks_si_tiled_sat_create(t, t->kind);
    default: return 0;
  }
}

// Resamples, builds (from `source` when given, else from the texels' copy) and drops
// the separate texels of a summed-area build.
KtInt32 build(KtTexture *t, KtNat32 width, KtNat32 height, const TexelSource *source) {
  if (si::is_mip_kind(t->kind) && t->scale_pow2 && (width != t->size || height != t->size)) {
    if (t->kind == KI_TEXTURE_KIND_MIPMAP)
      scale_texture(t);
    else
      scale_texture_hdri(t);
    progress(50.0);
  }
  const KtInt32 built = build_by_kind(t, source);
  if (si::is_sat_kind(t->kind) && !t->owns_pixels) {
    KiDeallocate(t->pixels);
    t->pixels = nullptr;
  }
  return built;
}

KtTexture *give_back(SiTextureCache *cache, KtTexture *t) {
  KiFreeListDeallocate(cache->records, t);
  return nullptr;
}

KtTexture *create(const TexelSource &source, KtBoolean scale_pow2, KtBoolean adopt, void *adopted, KtInt32 format,
                  KtNat32 channels, KtNat32 width, KtNat32 height, KtNat32 min_size, KtBoolean create_purged) {
  SiContext *c = ks_si_context();
  SiTextureCache *cache = c ? c->texture_cache : nullptr;
  if (!cache || width < 1 || height < 1 || (channels != 1 && channels != 3)) return nullptr;
  if (!adopt && !source.access && !source.texels) return nullptr;
  progress(0.0);
  auto *t = static_cast<KtTexture *>(KiFreeListAllocate(cache->records));
  if (!t) {
    ks_si_texture_status(kNoMemory);
    progress(100.0);
    return nullptr;
  }
  std::memset(t, 0, sizeof *t);
  t->ref_count = 1;
  t->scale_pow2 = t->scale_pow2_copy = scale_pow2 ? 1 : 0;
  t->recreate = ks_si_recreate_texture;
  t->width = width;
  t->height = height;
  t->channels = channels;
  t->kind = choose_kind(c, format, width, height);
  if (t->kind == 0) return give_back(cache, t);
  const KtNat32 longest = width > height ? width : height;
  const KtNat32 doublings = power_of_two_doublings(longest);
  if (doublings > si::kLargestSideDoublings) return give_back(cache, t);
  t->size = 1u << doublings;
  if (min_size > t->size) t->size = min_size;
  t->size_f = static_cast<KtFloat>(t->size);

  SiTextureLayout layout;
  const bool in_block = si::is_mip_kind(t->kind) && !adopt;
  if (!ks_si_texture_layout(t, in_block, &layout)) {
    ks_si_texture_status(kNoMemory);
    return give_back(cache, t);
  }
  t->row_stride = layout.row_stride;
  t->pixel_bytes = layout.pixel_bytes;
  t->table_bytes = layout.table_bytes;
  t->block_bytes = layout.block_bytes;
  if (!create_purged) {
    t->block = KiAllocate(t->block_bytes);
    if (!t->block) {
      ks_si_texture_status(kNoMemory);
      return give_back(cache, t);
    }
    point_into_block(t);
  }
  auto fail = [&]() {
    ks_si_texture_free_data(t);
    return give_back(cache, t);
  };
  const bool from_source = !adopt && built_from_source(t, source);
  if (adopt) {
    t->pixels = adopted;
    t->owns_pixels = 1;
  } else if (!create_purged && !from_source) {
    if (!place_pixels(t)) {
      ks_si_texture_status(kNoMemory);
      return fail();
    }
    fill(t, source);
  }
  t->aspect = static_cast<KtFloat>(width) / static_cast<KtFloat>(height);
  const KtFloat a = t->aspect < 1.0f ? 1.0f / t->aspect : t->aspect;
  t->anisotropy_log = static_cast<KtFloat>(std::log(a) * 1.442695);
  if (create_purged) {
    ks_si_texture_set_purged(t, 1);
    progress(100.0);
    return t;
  }
  if (!build(t, width, height, from_source ? &source : nullptr)) {
    if (adopt) {  // the caller keeps what it handed over
      t->pixels = nullptr;
      t->owns_pixels = 0;
    }
    return fail();
  }
  t->unlinked = 0;
  progress(100.0);
  ks_si_texture_set_purged(t, 0);
  return t;
}

}  // namespace

namespace si {

KtNat32 dense_levels(KtNat32 width, KtNat32 height, KtNat32 *widths, KtNat32 *heights) {
  KtNat32 n = 0;
  do {
    width = (width + 1) / 2;
    height = (height + 1) / 2;
    widths[n] = width;
    heights[n] = height;
    ++n;
  } while ((width > 1 || height > 1) && n < kLevels - 1);
  return n;
}

KtDouble wrap_coordinate(KtDouble v) {
  if (!std::isfinite(v)) return 0.0;
  KtDouble w = std::fmod(v, 1.0);
  if (w < 0.0) w += 1.0;
  if (counts_as_one(w) || w >= 1.0) w = 0.0;
  return w;
}

}  // namespace si

void ks_si_texture_status(KtStatus s) { KsSystemStatusOr(s); }

bool ks_si_texture_layout(const KtTexture *t, bool pixels_in_block, SiTextureLayout *out) {
  if (!t || t->width < 1 || t->height < 1 || t->width > si::kLargestSide || t->height > si::kLargestSide) return false;
  if (t->channels != 1 && t->channels != 3) return false;
  const bool floats = si::is_float_kind(t->kind);
  const std::uint64_t value_bytes = floats ? 4 : 1;
  const std::uint64_t texel = t->channels * value_bytes;
  const bool mip = si::is_mip_kind(t->kind);
  const bool scaled = mip && t->scale_pow2;
  if (scaled && (t->size < t->width || t->size < t->height || t->size > si::kLargestSide)) return false;
  const std::uint64_t row_stride = texel * (scaled ? t->size : t->width);
  const std::uint64_t pixel_bytes = row_stride * (scaled ? t->size : t->height);
  std::uint64_t table = 0;
  if (mip && !scaled) {
    KtNat32 w[si::kLevels], h[si::kLevels];
    const KtNat32 n = si::dense_levels(t->width, t->height, w, h);
    std::uint64_t sum = 0;
    for (KtNat32 i = 0; i < n; ++i) sum += static_cast<std::uint64_t>(w[i]) * h[i];
    table = sum * value_bytes * t->channels + si::kOffsetHeaderBytes;
  } else if (mip) {
    std::uint64_t sum = 0;
    for (std::uint64_t side = t->size / 2; side >= 1; side /= 2) sum += (side + 2) * (side + 2);
    table = sum * value_bytes * t->channels + si::kOffsetHeaderBytes;
  } else if (si::is_whole_sat_kind(t->kind)) {
    table = 4ull * (t->width + 1ull) * (t->height + 1ull) * t->channels;
  } else if (!si::is_tiled_kind(t->kind)) {
    return false;
  }
  const std::uint64_t block = table + 4 + (mip && pixels_in_block ? pixel_bytes : 0);
  if (block > si::kLargestBlock || pixel_bytes > si::kLargestBlock) return false;
  out->row_stride = static_cast<KtNat32>(row_stride);
  out->pixel_bytes = static_cast<KtNat32>(pixel_bytes);
  out->table_bytes = static_cast<KtNat32>(table);
  out->block_bytes = static_cast<KtNat32>(block);
  return true;
}

KtTexture *ks_si_create_texture_map(KtBoolean scale_pow2, KtBoolean adopt, void *texels, KtInt32 format,
                                    KtNat32 channels, KtNat32 width, KtNat32 height, KtNat32 min_size,
                                    SiAccessFunc access_fn, KtBoolean create_purged) {
  TexelSource s = dense_source(texels, channels, format == kFormatFloat, width);
  if (access_fn) {
    s.access = access_fn;
    s.context = ks_si_context();
  }
  return create(s, scale_pow2, adopt, texels, format, channels, width, height, min_size, create_purged);
}

KtTexture *ks_si_create_texture_from_image(KtImage *image, KtNat32 channels, KtBoolean create_purged) {
  TexelSource s;
  if (!image_source(image, &s)) return nullptr;
  return create(s, 0, 0, nullptr, texel_format(image, s), channels, static_cast<KtNat32>(image->width),
                static_cast<KtNat32>(image->height), 0, create_purged);
}

KtTexture *ks_si_create_pow2_texture_from_image(KtImage *image, KtNat32 channels, KtNat32 min_size) {
  TexelSource s;
  if (!image_source(image, &s)) return nullptr;
  return create(s, 1, 0, nullptr, texel_format(image, s), channels, static_cast<KtNat32>(image->width),
                static_cast<KtNat32>(image->height), min_size, 0);
}

const KtFloat *ks_si_image_texel_table(KtImage *image) {
  if (!image || image->format == kFormatFloat || !image->attributes) return nullptr;
  _data v = ki::data_none();
  if (KiImageGetAttribute(image, KI_TEXTURE_TEXEL_TABLE, &v) != 0 || v.type != KI_TYPE_FLOAT_ARRAY ||
      v.value.array.count != KI_TEXTURE_TEXEL_TABLE_SIZE || !v.value.array.elements)
    return nullptr;
  return static_cast<const KtFloat *>(v.value.array.elements);
}

bool ks_si_texels_in_place(const SiTexelSource &s, const KtTexture *t) {
  return !s.access && !s.table && s.channels == t->channels && s.floats == si::is_float_kind(t->kind) &&
         s.pixel_stride == texel_bytes(t);
}

const KtNat8 *ks_si_texel_run(const SiTexelSource &s, const KtTexture *t, KtNat32 x0, KtNat32 y, KtNat32 n,
                              KtNat8 *scratch) {
  const KtNat8 *from =
      s.texels + static_cast<std::size_t>(y) * s.row_stride + static_cast<std::size_t>(x0) * s.pixel_stride;
  if (ks_si_texels_in_place(s, t)) return from;
  const KtNat32 stride = s.pixel_stride, channels = t->channels;
  if (s.table)
    convert_run<KtNat8>(reinterpret_cast<KtFloat *>(scratch), from, n, stride, s.channels, channels,
                        [table = s.table](KtNat8 b) { return table[b]; });
  else if (s.floats)
    convert_run<KtFloat>(reinterpret_cast<KtFloat *>(scratch), from, n, stride, s.channels, channels,
                         [](KtFloat f) { return f; });
  else
    convert_run<KtNat8>(scratch, from, n, stride, s.channels, channels, [](KtNat8 b) { return b; });
  return scratch;
}

void ks_si_texture_free_data(KtTexture *t) {
  if (si::is_tiled_kind(t->kind) && t->sat) ks_si_tiled_sat_destroy(t);
  const bool pixels_in_block = t->block && t->pixels >= t->block &&
                               static_cast<KtNat8 *>(t->pixels) < static_cast<KtNat8 *>(t->block) + t->block_bytes;
  if (t->owns_pixels) {
    KiDeallocate(t->pixels);
    t->owns_pixels = 0;
  } else if (!pixels_in_block && !si::is_mip_kind(t->kind)) {
    KiDeallocate(t->pixels);  // the separate texels of a summed-area build (none once built)
  }
  t->pixels = nullptr;
  KiDeallocate(t->block);
  t->block = nullptr;
  t->sat = nullptr;
  for (void *&level : t->levels) level = nullptr;
}

KtStatus ks_si_destroy_texture_map(KtTexture *t, KtBoolean free_owned_pixels) {
  if (!t) return kBad;
  if (--t->ref_count > 0) return 0;
  if (!free_owned_pixels && t->owns_pixels) {  // the caller keeps them
    t->pixels = nullptr;
    t->owns_pixels = 0;
  }
  ks_si_texture_free_data(t);  // an unlinked block went with the unlink
  KiDeallocate(t->name);
  KiDeallocate(t->path);
  if (t->source_image) KiImageDestroy(t->source_image);
  if (t->rw_lock) KiThreadLockReadWriteDestroy(t->rw_lock);
  SiTextureCache *cache = ks_si_texture_cache();
  if (cache) KiFreeListDeallocate(cache->records, t);
  return 0;
}

/* ---- re-building ------------------------------------------------------------------------------------ */

KtStatus ks_si_do_recreate_texture(KtTexture *t, KtImage *image) {
  const KtStatus begun = KiImageDataBegin(image);
  auto end = [&](KtStatus s) {
    KiImageDataEnd(image);
    return s;
  };
  TexelSource s;
  // The image must still be the one the record was made from: its size fixes the
  // size of the data.
  if (!image_source(image, &s) || static_cast<KtNat32>(image->width) != t->width ||
      static_cast<KtNat32>(image->height) != t->height ||
      (texel_format(image, s) == kFormatFloat) != si::is_float_kind(t->kind))
    return end(kBad);
  SiTextureLayout layout;
  if (!ks_si_texture_layout(t, si::is_mip_kind(t->kind) && !t->owns_pixels, &layout)) {
    ks_si_texture_status(kNoMemory);
    return end(kNoMemory);
  }
  t->row_stride = layout.row_stride;
  t->pixel_bytes = layout.pixel_bytes;
  t->table_bytes = layout.table_bytes;
  t->block_bytes = layout.block_bytes;
  t->block = KiAllocate(t->block_bytes);
  if (!t->block) {
    ks_si_texture_status(kNoMemory);
    return end(kNoMemory);
  }
  point_into_block(t);
  const bool from_source = built_from_source(t, s);
  if (!from_source && !place_pixels(t)) {
    ks_si_texture_status(kNoMemory);
    ks_si_texture_free_data(t);
    return end(kNoMemory);
  }
  if (!from_source) fill(t, s);
  if (!build(t, t->width, t->height, from_source ? &s : nullptr)) {
    ks_si_texture_free_data(t);
    return end(kBad);
  }
  return begun | KiImageDataEnd(image);
}

KtStatus ks_si_recreate_texture(KtTexture *t) {
  if (!t) return kBad;
  SiTextureCache *cache = ks_si_texture_cache();
  KtStatus locked = 0;
  // A record off the lists has no lock of its own; the cache's keeps its re-build to
  // one thread as well.
  if (t->rw_lock)
    KiThreadLockReadWrite(t->rw_lock, 1, &locked);
  else if (cache)
    KiThreadLockRecursive(cache->lock, &locked);
  auto unlock = [&](KtStatus s) {
    if (t->rw_lock)
      KiThreadUnlockReadWrite(t->rw_lock, 1, &locked);
    else if (cache)
      KiThreadUnlockRecursive(cache->lock, &locked);
    return s;
  };
  if (!ks_si_texture_purged(t)) return unlock(0);  // another thread re-built it
  if (__atomic_load_n(&t->rebuild_failed, __ATOMIC_ACQUIRE)) return unlock(kBad);
  KtImage *image = t->source_image;
  const bool read = image == nullptr;
  if (read && t->name) {
    bool copy_failed = false;
    image = ks_si_texture_image_read(ks_si_context(), t->name, &copy_failed);
  }
  KtStatus s = image ? ks_si_do_recreate_texture(t, image) : kBad;
  // Built is what counts: the image's data calls may answer more than success.
  if (t->block) {
    ks_si_texture_set_purged(t, 0);
  } else {
    __atomic_store_n(&t->rebuild_failed, 1, __ATOMIC_RELEASE);
    s |= kBad;
  }
  if (read && image) KiImageDestroy(image);
  return unlock(s);
}

void ks_si_texture_mean(const KtTexture *t, KtFloat *colour, KtNat32 count) {
  colour[0] = t->average_colour[0];
  if (count == 3) {
    colour[1] = t->average_colour[1];
    colour[2] = t->average_colour[2];
  }
}

bool ks_si_texture_ready(KtTexture *t, KtFloat *colour, KtNat32 count, KtStatus *status) {
  if (!ks_si_texture_purged(t)) return true;
  if (!__atomic_load_n(&t->rebuild_failed, __ATOMIC_ACQUIRE) && t->recreate) {
    t->recreate(t);
    if (!ks_si_texture_purged(t)) return true;
  }
  ks_si_texture_mean(t, colour, count);
  if (status) *status = kBad;
  return false;
}
