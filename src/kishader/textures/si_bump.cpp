// Bump maps: the gradient image of an 8-bit source, the staggered tiling of a
// source, creation from images and image files into the bump cache (shared by all
// threads under the texture-cache lock, keyed by name and tiling), the release, the
// re-building of a purged map from its file, and the samplers that perturb the
// shading normal with the map's gradients.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ki_bump.h"
#include "ki_file.h"
#include "kimemman.h"
#include "si_texture.h"
#include "textures/si_texture_build.h"

namespace {

using si::kBad;
using si::kNoMemory;

constexpr KtStatus kNote = 0x08000000u;
constexpr KtStatus kWarning = KI_STATUS_WARNING;
constexpr KtStatus kError = KI_STATUS_ERROR;
// Status recreate returns when the source was read but its tiling or reduction failed; a source
// that could not be read gives kBad instead.
constexpr KtStatus kRebuildFailed = 2;
constexpr KtInt32 kReduceFactor = 1;
constexpr KtDouble kMid = 128.0 / 255.0;  // the byte of a level gradient
// An absolute bound on a dot product of unnormalised vectors, so very short tangents fall inside
// it as well as perpendicular ones.
constexpr KtDouble kTangentTolerance = 1e-6;
void *const kBumpFileContext = reinterpret_cast<void *>(3);

using ReduceHook = KtImage *(*)(KtImage *image, KtInt32 factor);
using ReleaseHook = KtStatus (*)(KtImage *image);
using DPdsHook = KtStatus (*)(KtPoint *pw, KtVector *dpds);
using BumpSampler = KtStatus (*)(KtVector *normal, KtDouble amplitude, KtTexture *bump);

using Locked = si::CacheLock;

// Zero, negative and NaN offsets fail the comparison and count as untiled. tiled_key and build
// both ask this function, so a key carries a suffix exactly when the pixels are to be tiled.
bool tiling_applies(KtInt32 direction, KtFloat offset) {
  return (direction == KI_BUMP_TILE_S || direction == KI_BUMP_TILE_T) && offset > 1e-6f;
}

// Where a tiled name's suffix goes: at its last '.', a '.' in the first character
// not counting; the name's end when it has none.
std::size_t suffix_place(const char *name, bool *has_dot) {
  const char *dot = std::strrchr(name, '.');
  *has_dot = dot && dot != name;
  return *has_dot ? static_cast<std::size_t>(dot - name) : std::strlen(name);
}

// The cache key of a name with a tiling: the name itself when the tiling does not
// apply, else base + letter + the offset's bits in hexadecimal + extension.
char *tiled_key(const char *name, KtInt32 direction, KtFloat offset) {
  if (!tiling_applies(direction, offset)) return ks_si_new_string(name);
  bool has_dot = false;
  const std::size_t at = suffix_place(name, &has_dot);
  // Keeping the bit pattern rather than a decimal number lets parse_tiling get back exactly the
  // same float. "brick.tif" tiled along S by 0.5 has the bits 3F000000 and becomes
  // "brickS3F000000.tif".
  KtNat32 bits = 0;
  std::memcpy(&bits, &offset, sizeof bits);
  // One letter, at most eight hexadecimal digits and the terminator take 10 of the 16 bytes.
  char suffix[16];
  std::snprintf(suffix, sizeof suffix, "%s%X", direction == KI_BUMP_TILE_S ? "S" : "T", bits);
  const std::size_t length = std::strlen(name) + std::strlen(suffix);
  auto *key = static_cast<char *>(KiAllocate(static_cast<KtNat32>(length + 1)));
  if (!key) return nullptr;
  std::memcpy(key, name, at);
  std::strcpy(key + at, suffix);
  // Appends the rest of the name from its last '.', or an empty rest when the suffix went to the
  // end.
  std::strcat(key, name + at);
  return key;
}

// The tiling recorded in the key of a map named name; false when there is none to
// read (no '.' in the name, or not a letter S or T with a number behind it).
bool parse_tiling(const char *name, const char *path, KtInt32 *direction, KtFloat *offset) {
  bool has_dot = false;
  // The place is worked out from the plain name, since the suffix sits at the same index in the
  // key. A name without a '.' is refused, so a tiled map of such a name is not rebuildable and the
  // purge keeps its data.
  const std::size_t at = suffix_place(name, &has_dot);
  if (!has_dot || std::strlen(path) < at) return false;
  char letter[2] = {0, 0};
  unsigned int bits = 0;
  // %X stops at the '.' of the extension: from "S3F000000.tif" it reads the letter S and the bits
  // 3F000000.
  if (std::sscanf(path + at, "%1s%X", letter, &bits) != 2) return false;
  if (letter[0] == 'S')
    *direction = KI_BUMP_TILE_S;
  else if (letter[0] == 'T')
    *direction = KI_BUMP_TILE_T;
  else
    return false;
  const KtNat32 b = bits;
  std::memcpy(offset, &b, sizeof *offset);
  return true;
}

/* ---- the gradient image ------------------------------------------------------------------------------ */

// Bytes per pixel of a source the conversion reads, 0 for one it cannot. The bytes of
// an image read through a texel table stand for its floats, which the gradients do
// not read as they do not read a float image's.
KtNat32 source_bytes(KtImage *image) {
  // Both builders of pixels depend on this answer: 0 makes convert fail and so no map is made.
  if (image->format == KI_IMAGE_FORMAT_FLOAT || ks_si_image_texel_table(image)) return 0;
  switch (image->depth) {
    case 8: return 1;
    case 24: return 3;
    case 32: return 4;  // the fourth byte is left as it is
    default: return 0;
  }
}

// A row_offset that is zero, negative or smaller than the packed row is ignored and the rows are
// taken as packed. The result is in bytes, so a 24-bit image of width 10 has a stride of at least
// 30.
std::size_t row_stride_of(const KtImage *image, KtNat32 bytes) {
  const std::size_t dense = static_cast<std::size_t>(image->width) * bytes;
  return image->row_offset > 0 && static_cast<std::size_t>(image->row_offset) > dense
             ? static_cast<std::size_t>(image->row_offset)
             : dense;
}

// Fills width + 1 entries, so out must have room for one more than the row has pixels. A one-byte
// pixel is its own luminance; otherwise the weighted sum is cut to an integer, for example (100,
// 150, 200) gives 140.75 and so 140.
void luminance_row(const KtNat8 *row, KtNat32 width, KtNat32 bytes, KtNat32 *out) {
  if (bytes == 1) {
    for (KtNat32 x = 0; x < width; ++x) out[x] = row[x];
  } else {
    for (KtNat32 x = 0; x < width; ++x, row += bytes)
      out[x] = static_cast<KtNat32>(0.299 * row[0] + 0.587 * row[1] + 0.114 * row[2]);
  }
  out[width] = out[0];  // the right neighbour of the last pixel wraps
}

// Half the difference, centred on 128. The subtraction is unsigned and may wrap, but only the low
// byte is kept and it comes out right: from 20 to 10 gives 128 - 5 = 123. The extremes,
// differences of +255 and -255, give 255 and 0, so the byte never overflows.
inline KtNat8 gradient(KtNat32 to, KtNat32 from) { return static_cast<KtNat8>(((to - from) >> 1) + 128u); }

// Converts the pixels in place; false for pixels it cannot read or no memory.
bool convert(KtImage *image) {
  // An empty image counts as converted, so callers must not take true as proof that there are
  // pixels.
  if (image->width < 1 || image->height < 1 || !image->data) return true;  // nothing to convert
  const KtNat32 bytes = source_bytes(image);
  if (bytes == 0) return false;
  const auto width = static_cast<KtNat32>(image->width), height = static_cast<KtNat32>(image->height);
  const std::size_t stride = row_stride_of(image, bytes);
  // Three luminance rows, each with its wrap entry. The sum is done in 64 bits and checked against
  // the block limit before the size is narrowed to 32 bits for the allocator.
  const std::uint64_t entries = 3ull * (width + 1ull);
  if (entries * sizeof(KtNat32) > si::kLargestBlock) return false;
  auto *work = static_cast<KtNat32 *>(KiAllocate(static_cast<KtNat32>(entries * sizeof(KtNat32))));
  if (!work) return false;
  KtNat32 *first = work, *current = work + (width + 1), *next = work + 2 * (width + 1);
  auto *base = static_cast<KtNat8 *>(image->data);
  luminance_row(base, width, bytes, first);  // the last row's neighbour, before it is overwritten
  // The first row is needed twice: as the current row of the first pass and, untouched in first,
  // as the lower neighbour of the last row.
  std::memcpy(current, first, (width + 1) * sizeof(KtNat32));
  for (KtNat32 y = 0; y < height; ++y) {
    KtNat8 *row = base + static_cast<std::size_t>(y) * stride;
    // The row below is read before the loop moves on and overwrites it. Taking luminance from a
    // row already converted would give gradients of gradients.
    if (y + 1 < height)
      luminance_row(row + stride, width, bytes, next);
    else
      std::memcpy(next, first, (width + 1) * sizeof(KtNat32));
    KtNat8 *p = row;
    for (KtNat32 x = 0; x < width; ++x, p += bytes) {
      // Byte 0 takes the step to the right neighbour, byte 1 the step to the row below. A one-byte
      // row 10, 20, 40 becomes 133, 138, 113, the last from the wrap 10 - 40 = -30. One-byte
      // images have room for the first step only.
      p[0] = gradient(current[x + 1], current[x]);
      if (bytes > 1) {
        p[1] = gradient(next[x], current[x]);
        p[2] = 0;
      }
    }
    // Exchanging the pointers makes the row below the current one without computing it again; the
    // old current row is reused as the buffer for the next read. first stays out of the exchange.
    KtNat32 *swap = current;
    current = next;
    next = swap;
  }
  KiDeallocate(work);
  return true;
}

/* ---- staggered tiling ------------------------------------------------------------------------------------ */

inline KtNat32 true_mod(std::int64_t v, KtNat32 n) {
  const std::int64_t m = v % static_cast<std::int64_t>(n);
  return static_cast<KtNat32>(m < 0 ? m + n : m);
}

// Rewrites a 24-bit image in place with the pattern squeezed into rows (or columns)
// 2 .. side - 3 and two seam rows (columns) on each side copied from the other end,
// shifted by the offset.
KtStatus tile_image(KtImage *image, KtInt32 direction, KtFloat offset) {
  if (!image) return kBad;
  // Only three-byte pixels can be tiled. Any other source fails here, and build then makes no map
  // at all rather than an untiled one.
  if (image->format == KI_IMAGE_FORMAT_FLOAT || image->depth != 24 || !image->data) return kBad;
  const auto W = static_cast<KtNat32>(image->width), H = static_cast<KtNat32>(image->height);
  const bool along_s = direction == KI_BUMP_TILE_S;
  const KtNat32 side = along_s ? H : W;  // the side that is squeezed
  // A side below 8 leaves too little room for the four seam rows; the image is left unchanged and
  // the call still succeeds.
  if (image->width < 1 || image->height < 1 || !(static_cast<std::int64_t>(side) - 4 > 3)) return 0;
  const std::size_t stride = row_stride_of(image, 3);
  const std::uint64_t bytes = 3ull * W * H;
  if (bytes > si::kLargestBlock) return kNoMemory;
  // The result goes to a packed buffer of its own, because source rows are still read after output
  // rows with the same index are written.
  auto *out = static_cast<KtNat8 *>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (!out) return kNoMemory;
  auto *src = static_cast<KtNat8 *>(image->data);
  auto in_px = [&](KtNat32 x, KtNat32 y) { return src + static_cast<std::size_t>(y) * stride + 3u * x; };
  auto out_px = [&](KtNat32 x, KtNat32 y) { return out + (static_cast<std::size_t>(y) * W + x) * 3u; };
  const KtNat32 n = side - 4;
  // The whole side is resampled into n rows. With a side of 12, n is 8 and the step 1.5, so i = 1
  // lies at 1.5: output row 3 is an even mix of source rows 1 and 2.
  const KtFloat step = static_cast<KtFloat>(side) / static_cast<KtFloat>(n);
  const KtNat32 across = along_s ? W : H;  // the other side
  for (KtNat32 i = 0; i < n; ++i) {
    const KtFloat d = static_cast<KtFloat>(i) * step;
    const KtFloat gf = std::floor(d);
    const KtFloat f = d - gf;
    const auto g = static_cast<KtNat32>(gf);
    // The second row of the mix is held at the last one, so that rounding of i * step cannot lead
    // to a read past the image.
    const KtNat32 g2 = g > side - 2 ? side - 1 : g + 1;
    for (KtNat32 j = 0; j < across; ++j) {
      const KtNat8 *a = along_s ? in_px(j, g) : in_px(g, j);
      const KtNat8 *b = along_s ? in_px(j, g2) : in_px(g2, j);
      KtNat8 *o = along_s ? out_px(j, 2 + i) : out_px(2 + i, j);
      for (int k = 0; k < 2; ++k)
        o[k] = static_cast<KtNat8>(static_cast<KtNat32>(a[k] * (1.0f - f) + b[k] * f));
      o[2] = 0;
    }
  }
  // The offset is a fraction of the side that is not squeezed: 100 pixels and an offset of 0.25
  // give a shift of 25. An offset of 1 shifts by a full turn, which leaves just the squeeze and
  // the unshifted seams.
  const auto k = static_cast<std::int64_t>(static_cast<KtFloat>(across) * offset);
  // Has to run after the pattern is complete, as the seams are copied from the output. The pattern
  // fills rows 2 to n + 1, so rows 0 and 1 take its last two rows, and rows n + 2 and n + 3 take
  // its first two.
  for (KtNat32 j = 0; j < across; ++j)
    for (KtNat32 i = 0; i < 2; ++i) {
      // The two seams shift in opposite directions so that neighbouring copies meet with the same
      // stagger. With 100 pixels and a shift of 25, position 10 reads 85 for the leading seam and
      // 35 for the trailing one.
      const KtNat32 back = true_mod(static_cast<std::int64_t>(j) - k, across);
      const KtNat32 ahead = true_mod(static_cast<std::int64_t>(j) + k, across);
      if (along_s) {
        std::memcpy(out_px(j, i), out_px(back, n + i), 3);
        std::memcpy(out_px(j, n + 2 + i), out_px(ahead, 2 + i), 3);
      } else {
        std::memcpy(out_px(i, j), out_px(n + i, back), 3);
        std::memcpy(out_px(n + 2 + i, j), out_px(2 + i, ahead), 3);
      }
    }
  // Copies back row by row, since the image's rows may be padded while the buffer's are not;
  // padding bytes stay as they were.
  for (KtNat32 y = 0; y < H; ++y) std::memcpy(in_px(0, y), out_px(0, y), 3u * W);
  KiDeallocate(out);
  return 0;
}

/* ---- creation ------------------------------------------------------------------------------------------- */

KtNat32 largest_side(const SiContext *c) {
  return c->texture_side < si::kLargestSide ? c->texture_side : si::kLargestSide;
}

bool too_large(const SiContext *c, const KtImage *image) {
  const KtNat32 limit = largest_side(c);
  return static_cast<KtNat32>(image->width) > limit || static_cast<KtNat32>(image->height) > limit;
}

// Size check, conversion and texture build; the image's pixels are accessible.
KtTexture *create_bump_map(SiContext *c, KtImage *image) {
  // Without a reduction, used is the caller's image and its pixels are overwritten with gradients.
  // With one, the gradients go into the reduced copy, which this function owns and gives back
  // before it returns.
  KtImage *used = image, *reduced = nullptr;
  if (too_large(c, image)) {
    ki::diagnostic(kWarning, KI_DIAG_BUMP_TOO_LARGE, KI_MODULE_SHADER, image->file_name);
    // Without a reduce hook, a too large image cannot become a map; the same diagnostic is then
    // raised again as an error.
    auto reduce = reinterpret_cast<ReduceHook>(c->image_reduce_hook);
    if (!reduce) {
      ki::diagnostic(kError, KI_DIAG_BUMP_TOO_LARGE, KI_MODULE_SHADER, image->file_name);
      return nullptr;
    }
    reduced = reduce(image, kReduceFactor);
    if (!reduced) return nullptr;
    ki::diagnostic(kWarning, KI_DIAG_BUMP_REDUCED, KI_MODULE_SHADER, reduced->file_name);
    // The caller's bracket covers only its own image, so the reduced one needs its own begin,
    // matched by the end further down on success and on failure.
    KiImageDataBegin(reduced);
    used = reduced;
  }
  KtTexture *t = nullptr;
  if (convert(used)) {
    // One channel for 8-bit sources, three otherwise. The 32-bit case also asks for three, leaving
    // out the fourth byte that the conversion did not touch.
    t = ks_si_create_texture_from_image(used, used->depth == 8 ? 1 : 3, 0);
    if (!t) {
      if (reduced)
        ki::diagnostic(kWarning, KI_DIAG_BUMP_REDUCED_FAILED, KI_MODULE_SHADER);
      else
        ki::diagnostic(kWarning, KI_DIAG_BUMP_TOO_LARGE, KI_MODULE_SHADER, image->file_name);
    }
  }
  if (reduced) {
    KiImageDataEnd(reduced);
    if (auto release = reinterpret_cast<ReleaseHook>(c->image_release_hook)) release(reduced);
  }
  return t;
}

// The lock must be held. A hit already counts as a new reference, so the caller returns the map as
// it is and its user owes one KiBumpDestroy. Maps without a path are passed over.
KtTexture *find_in_cache(SiTextureCache *cache, const char *key) {
  for (KtTexture *t = cache->bump_list; t; t = t->next)
    if (t->path && std::strcmp(t->path, key) == 0) {
      ++t->ref_count;
      return t;
    }
  return nullptr;
}

// Puts the map at the head of the list. The lock must be held, and the map must not be in the list
// yet.
void add_to_cache(SiTextureCache *cache, KtTexture *t) {
  t->prev = nullptr;
  t->next = cache->bump_list;
  if (cache->bump_list) cache->bump_list->prev = t;
  cache->bump_list = t;
}

// Declared ahead because build stores it in each map, while its definition needs the file reading
// below.
KtStatus recreate(KtTexture *t);

// Tiling (when it applies), conversion and build inside one pixel bracket.
KtTexture *build(SiContext *c, KtImage *image, KtInt32 direction, KtFloat offset) {
  // The order matters: the pattern is tiled first and the gradients are taken from the tiled
  // pixels, so they also run across the seams. recreate keeps the same order to arrive at the same
  // map.
  ki::diagnostic(kNote, KI_DIAG_BUMP_CONVERT, KI_MODULE_SHADER);
  KiImageDataBegin(image);
  KtTexture *t = nullptr;
  if (!tiling_applies(direction, offset) || !KI_FAILED(tile_image(image, direction, offset)))
    t = create_bump_map(c, image);
  KiImageDataEnd(image);
  ki::diagnostic(kNote, KI_DIAG_BUMP_CONVERTED, KI_MODULE_SHADER);
  if (t) t->recreate = recreate;
  return t;
}

// With caching, this function looks the key up, names the map and lists it. Without, it returns a
// map with no name, path or list entry, and KiBumpTileRead adds those.
KtTexture *tile_create(SiContext *c, SiTextureCache *cache, KtImage *image, KtInt32 direction, KtFloat offset,
                       bool caching) {
  if (!image) return nullptr;
  // KiBumpTileRead already holds this lock when it calls, so one thread must be able to take it
  // twice.
  Locked locked(cache);
  char *key = nullptr;
  if (caching && image->file_name) {
    key = tiled_key(image->file_name, direction, offset);
    if (!key) {
      ki::diagnostic(kNoMemory, KI_DIAG_BUMP_FAILED, KI_MODULE_SHADER);
      return nullptr;
    }
    // On a hit the image is not touched: its pixels are neither tiled nor converted.
    if (KtTexture *found = find_in_cache(cache, key)) {
      KiDeallocate(key);
      return found;
    }
  }
  KtTexture *t = build(c, image, direction, offset);
  if (t && caching && image->file_name) {
    t->name = ks_si_new_string(image->file_name);
    if (!t->name) {
      ks_si_destroy_texture_map(t, 1);
      t = nullptr;
    }
  }
  if (!t) {
    ki::diagnostic(kNoMemory, KI_DIAG_BUMP_FAILED, KI_MODULE_SHADER);
    KiDeallocate(key);
    return nullptr;
  }
  if (caching) {
    // The map takes over the key. For an image without a file name the key is null: the map is
    // listed, so that the shutdown finds it, but no lookup can match it.
    t->path = key;
    add_to_cache(cache, t);
  }
  return t;
}

// The image file of a bump map: along the first search path (the name tried first),
// then along the second.
KtImage *read_source_file(const SiContext *c, const char *name) {
  // Sets a file context only if none is set, so one chosen earlier is kept.
  if (!KiFileGetContext()) KiFileSetContext(kBumpFileContext);
  const char *found = nullptr;
  KtStatus s = KiFileSearch(name, c->texture_path, &found, 1);
  if (KI_FAILED(s)) return nullptr;
  // A search can succeed and still find nothing, which is why found is tested apart from the
  // status.
  if (!found) {
    s = KiFileSearch(name, c->image_path, &found, 0);
    if (KI_FAILED(s) || !found) return nullptr;
  }
  char *copy = ks_si_new_string(found);
  if (!copy) return nullptr;
  KtImage *image = KiImageRead(copy);
  KiDeallocate(copy);
  return image;
}

// Whether the file of a bump map's name can be found again (without reading it).
bool source_file_found(const SiContext *c, const char *name) {
  const char *found = nullptr;
  if (KI_FAILED(KiFileSearch(name, c->texture_path, &found, 1))) return false;
  if (found) return true;
  return !KI_FAILED(KiFileSearch(name, c->image_path, &found, 0)) && found;
}

// A map that a purge may drop: one whose data can be made again.
bool rebuildable(const SiContext *c, const KtTexture *t) {
  if (!t->name || !t->path) return false;
  // A suffix adds at least two characters, so equal lengths mean an untiled map whose key is its
  // name. With unequal lengths the tiling must be readable from the key, or the map could not be
  // made the same again.
  if (std::strlen(t->name) != std::strlen(t->path)) {
    KtInt32 direction = 0;
    KtFloat offset = 0;
    if (!parse_tiling(t->name, t->path, &direction, &offset)) return false;
  }
  return source_file_found(c, t->name);
}

// Clears the field first, then disposes of the image in the way it was made: a reduced one through
// the release hook, one read from a file, or a reduced one without a hook, through KiImageDestroy.
void detach(KtTexture *t, KtImage *reduced, const SiContext *c) {
  KtImage *image = t->source_image;
  t->source_image = nullptr;
  if (!image) return;
  auto release = reinterpret_cast<ReleaseHook>(c->image_release_hook);
  if (image == reduced && release)
    release(image);
  else
    KiImageDestroy(image);
}

// Runs under the cache lock from the check to the end, so that two threads sampling the same
// purged map do not both build it. The record keeps its address, name and path; only its data is
// made anew.
KtStatus recreate(KtTexture *t) {
  SiContext *c = ks_si_context();
  SiTextureCache *cache = c ? c->texture_cache : nullptr;
  if (!t || !t->name || !t->path || !cache) return kBad;
  Locked locked(cache);
  if (!ks_si_texture_purged(t)) return 0;  // another thread re-built it meanwhile
  auto failed = [&](KtStatus s) {
    // Marks the map so that the attempt is not repeated. The release store lets a thread that
    // reads the flag with acquire see what was written before it.
    __atomic_store_n(&t->rebuild_failed, 1, __ATOMIC_RELEASE);
    return s;
  };
  if (t->source_image) KiImageDestroy(t->source_image);
  t->source_image = read_source_file(c, t->name);
  if (!t->source_image) return failed(kBad);
  // The tiling is not stored in the record, so it is read back from the difference between key and
  // name.
  if (std::strlen(t->path) != std::strlen(t->name)) {
    KtInt32 direction = 0;
    KtFloat offset = 0;
    bool tiled = parse_tiling(t->name, t->path, &direction, &offset);
    if (tiled) {
      KiImageDataBegin(t->source_image);
      tiled = !KI_FAILED(tile_image(t->source_image, direction, offset));
      KiImageDataEnd(t->source_image);
    }
    if (!tiled) {
      detach(t, nullptr, c);
      return failed(kRebuildFailed);
    }
  }
  KtImage *reduced = nullptr;
  if (too_large(c, t->source_image)) {
    auto reduce = reinterpret_cast<ReduceHook>(c->image_reduce_hook);
    reduced = reduce ? reduce(t->source_image, kReduceFactor) : nullptr;
    if (!reduced) {
      detach(t, nullptr, c);
      return failed(kRebuildFailed);
    }
    // The full-size image goes before the field is overwritten, as nothing else holds it. From
    // here on source_image and reduced are the same pointer, by which detach recognises it.
    KiImageDestroy(t->source_image);
    t->source_image = reduced;
  }
  // The conversion opens its own pixel bracket, so none may be left open here. If it fails, the
  // texture is not built and s is kBad.
  KtStatus s = KsImageToBumpMap(t->source_image) ? ks_si_do_recreate_texture(t, t->source_image) : kBad;
  detach(t, reduced, c);
  // Built is what counts; a record without data stays purged and is not tried again.
  if (t->block) {
    ks_si_texture_set_purged(t, 0);
  } else {
    __atomic_store_n(&t->rebuild_failed, 1, __ATOMIC_RELEASE);
    s |= kBad;
  }
  return s;
}

/* ---- sampling -------------------------------------------------------------------------------------------- */

inline KtVector negated(const KtVector &v) { return KtVector{-v.x, -v.y, -v.z}; }
inline KtDouble dot(const KtVector &a, const KtVector &b) {
  return static_cast<KtDouble>(a.x) * b.x + static_cast<KtDouble>(a.y) * b.y + static_cast<KtDouble>(a.z) * b.z;
}

// Common body of the four samplers. area picks the texture lookup, protruded adds the correction
// of the tangent directions. The result is N - a * dPds - b * dPdt, normalised, where a and b are
// the map's two gradients scaled by the amplitude. No map means no change and success.
KtStatus sample(KtVector *normal, KtDouble amplitude, KtTexture *bump, bool area, bool protruded) {
  if (!bump) return 0;
  SiContext *c = ks_si_context();
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!normal || !g || !g->N || !g->dPds || !g->dPdt) return kBad;
  KtFloat colour[3] = {0.0f, 0.0f, 0.0f};
  const KtStatus s = area ? KiTextureSampleArea(colour, 3, bump) : KiTextureSamplePoint(colour, 3, bump);
  if (KI_FAILED(s)) return s;  // no data: the normal stays as it is
  // Turns a channel from 0..1 into a signed slope that is 0 at byte 128. Byte 192 gives 2 * 64 /
  // 255, about 0.502, and with an amplitude of 0.5 a slope of about 0.251.
  const auto a = static_cast<KtFloat>(static_cast<KtFloat>(2.0 * (colour[0] - kMid)) * amplitude);
  const auto b = static_cast<KtFloat>(static_cast<KtFloat>(2.0 * (colour[1] - kMid)) * amplitude);
  // Copies, because the signs may be changed below and the globals must keep their own vectors.
  KtVector u = *g->dPds, v = *g->dPdt;
  if (protruded) {
    if (auto hook = reinterpret_cast<DPdsHook>(c->bump_dpds_hook)) {
      // Starts as u so that a hook that writes nothing, like the default one, agrees with u and
      // causes no flip. A failing hook may have written part of it, hence the reset.
      KtVector want = u;
      if (KI_FAILED(hook(g->Pw, &want))) want = u;
      const KtDouble d = dot(u, want);
      if (d < -kTangentTolerance)
        u = negated(u);
      else if (std::fabs(d) <= kTangentTolerance)
        ki::diagnostic(kWarning, KI_DIAG_BUMP_TANGENTS, KI_MODULE_SHADER);
      // Taken after u may have been turned, since that reverses the cross product. With u =
      // (-1,0,0) turned to (1,0,0), v = (0,1,0) and Ng = (0,0,1), the product agrees with Ng and v
      // stays; with the unturned u, v would be flipped.
      const KtVector cross{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
      const KtDouble handed = dot(g->Ng, cross);
      if (handed < -kTangentTolerance)
        v = negated(v);
      else if (std::fabs(handed) <= kTangentTolerance)
        ki::diagnostic(kWarning, KI_DIAG_BUMP_TANGENTS, KI_MODULE_SHADER);
    }
  }
  const KtVector &n = *g->N;
  // All three components are computed before normal is written, so normal may point to the same
  // vector as g->N.
  const KtFloat qx = n.x - a * u.x - b * v.x;
  const KtFloat qy = n.y - a * u.y - b * v.y;
  const KtFloat qz = n.z - a * u.z - b * v.z;
  const KtDouble length = std::sqrt(static_cast<KtDouble>(qx) * qx + static_cast<KtDouble>(qy) * qy +
                                    static_cast<KtDouble>(qz) * qz);
  // Written as a negation so that a NaN length also ends here and leaves the normal alone.
  if (!(length > 0.0)) return 0;  // no direction to give: the normal stays
  normal->x = static_cast<KtFloat>(qx / length);
  normal->y = static_cast<KtFloat>(qy / length);
  normal->z = static_cast<KtFloat>(qz / length);
  return 0;
}

KtStatus sample_point(KtVector *normal, KtDouble amplitude, KtTexture *bump) {
  return sample(normal, amplitude, bump, false, false);
}
KtStatus sample_area(KtVector *normal, KtDouble amplitude, KtTexture *bump) {
  return sample(normal, amplitude, bump, true, false);
}
KtStatus sample_point_protruded(KtVector *normal, KtDouble amplitude, KtTexture *bump) {
  return sample(normal, amplitude, bump, false, true);
}
KtStatus sample_area_protruded(KtVector *normal, KtDouble amplitude, KtTexture *bump) {
  return sample(normal, amplitude, bump, true, true);
}

// The default dPds hook: gives no vector of its own.
KtStatus compute_dpds(KtPoint *, KtVector *) { return 0; }

// An empty slot, or no context at all, falls back to the plain sampler without tangent correction.
KtStatus run_sampler(KtFunc slot, BumpSampler fallback, KtVector *normal, KtDouble amplitude, KtTexture *bump) {
  const auto f = slot ? reinterpret_cast<BumpSampler>(slot) : fallback;
  return f(normal, amplitude, bump);
}

}  // namespace

/* ---- module side ------------------------------------------------------------------------------------------ */

void ks_si_bump_choose_samplers(SiContext *c) {
  if (!c) return;
  c->bump_sample_point = ki::as_func(c->protruded_bump ? sample_point_protruded : sample_point);
  c->bump_sample_area = ki::as_func(c->protruded_bump ? sample_area_protruded : sample_area);
}

// Takes no lock itself while it walks the list. Maps made from images whose name leads to no file
// keep their data, as it could not be restored.
void ks_si_bump_purge(SiTextureCache *cache) {
  const SiContext *c = ks_si_context();
  if (!cache || !c) return;
  for (KtTexture *t = cache->bump_list; t; t = t->next)
    if (ks_si_texture_purged(t) || rebuildable(c, t)) si_purge_texture(t);
}

// Empties the list head without freeing anything, so it belongs before the first map is created.
KtStatus ks_si_init_bump_mapping(SiContext *c) {
  if (!c) return 0;
  if (c->texture_cache) c->texture_cache->bump_list = nullptr;
  c->bump_dpds_hook = ki::as_func(compute_dpds);
  ks_si_bump_choose_samplers(c);
  return 0;
}

KtStatus ks_si_term_bump_mapping(SiContext *c) {
  SiTextureCache *cache = c ? c->texture_cache : nullptr;
  if (!cache) return 0;
  // The module goes down: maps still held go with it.
  while (KtTexture *t = cache->bump_list) {
    // The next map is read before the destroy call, which may free this record. The count is set
    // to 1 so that this one call drops the map whatever references its users still hold.
    cache->bump_list = t->next;
    t->ref_count = 1;
    t->prev = t->next = nullptr;
    ks_si_destroy_texture_map(t, 1);
  }
  return 0;
}

/* ---- the interface ------------------------------------------------------------------------------------------ */

KI_API KtImage *KsImageToBumpMap(KtImage *image) {
  if (!image) return nullptr;
  KiImageDataBegin(image);
  const bool converted = convert(image);
  KiImageDataEnd(image);
  return converted ? image : nullptr;
}

// The untiled key is the file name itself, so a later KiBumpRead of the same name finds this map.
// Unless the image was too large and reduced, its pixels hold gradients afterwards. An image
// without a name gets a new map on each call.
KI_API KtTexture *KiBumpCreate(KtImage *image) {
  SiContext *c = ks_si_context();
  SiTextureCache *cache = c ? c->texture_cache : nullptr;
  if (!image || !cache) return nullptr;
  Locked locked(cache);
  const char *name = image->file_name;
  if (name)
    if (KtTexture *found = find_in_cache(cache, name)) return found;
  KtTexture *t = build(c, image, KI_BUMP_TILE_NONE, 0.0f);
  if (t && name) {
    t->name = ks_si_new_string(name);
    t->path = ks_si_new_string(name);
    if (!t->name || !t->path) {
      ks_si_destroy_texture_map(t, 1);
      t = nullptr;
    }
  }
  if (!t) {
    ki::diagnostic(kNoMemory, KI_DIAG_BUMP_FAILED, KI_MODULE_SHADER);
    return nullptr;
  }
  add_to_cache(cache, t);
  return t;
}

KI_API KtTexture *KiBumpTileCreate(KtImage *image, KtInt32 direction, KtFloat offset) {
  SiContext *c = ks_si_context();
  SiTextureCache *cache = c ? c->texture_cache : nullptr;
  if (!cache) return nullptr;
  return tile_create(c, cache, image, direction, offset, true);
}

KI_API KtTexture *KiBumpTileRead(const char *file_name, KtInt32 direction, KtFloat offset) {
  SiContext *c = ks_si_context();
  SiTextureCache *cache = c ? c->texture_cache : nullptr;
  if (!file_name || !*file_name || !cache) return nullptr;
  // The key is made from the name as asked for, not from the path at which the file was found, so
  // a repeated request hits the cache without a file search.
  char *key = tiled_key(file_name, direction, offset);
  if (!key) return nullptr;
  Locked locked(cache);
  if (KtTexture *found = find_in_cache(cache, key)) {
    KiDeallocate(key);
    return found;
  }
  ki::diagnostic(kNote, KI_DIAG_BUMP_READ, KI_MODULE_SHADER, file_name);
  KtImage *image = read_source_file(c, file_name);
  if (!image) {
    ki::diagnostic(kWarning, KI_DIAG_BUMP_NOT_FOUND, KI_MODULE_SHADER, file_name);
    KiDeallocate(key);
    return nullptr;
  }
  ki::diagnostic(kNote, KI_DIAG_BUMP_FILE_READ, KI_MODULE_SHADER, file_name);
  // Caching is off because the lookup has been done and the image may carry another name than the
  // one requested. The image serves only the build and is destroyed whether or not that succeeded.
  KtTexture *t = tile_create(c, cache, image, direction, offset, false);
  KiImageDestroy(image);
  if (t) {
    t->name = ks_si_new_string(file_name);
    if (!t->name) {
      // The path is not set yet, so the key still belongs to this function and is freed apart from
      // the map.
      ks_si_destroy_texture_map(t, 1);
      KiDeallocate(key);
      return nullptr;
    }
    t->path = key;
    add_to_cache(cache, t);
    return t;
  }
  KiDeallocate(key);
  return nullptr;
}

KI_API KtTexture *KiBumpRead(const char *file_name) { return KiBumpTileRead(file_name, KI_BUMP_TILE_NONE, 0.0f); }

KI_API KtStatus KiBumpDestroy(KtTexture *bump) {
  if (!bump) return 0;
  SiTextureCache *cache = ks_si_texture_cache();
  if (!cache) return 0;  // the module went down with every map
  Locked locked(cache);
  // Only the last reference takes the map out of the list, and it must do so before the destroy
  // call, or a lookup could return a dead record. With a higher count the map stays listed and can
  // be found.
  if (bump->ref_count == 1) {
    if (bump->prev)
      bump->prev->next = bump->next;
    else if (cache->bump_list == bump)
      cache->bump_list = bump->next;
    if (bump->next) bump->next->prev = bump->prev;
    bump->prev = bump->next = nullptr;
  }
  return ks_si_destroy_texture_map(bump, 1);
}

KI_API KtStatus KiBumpSamplePoint(KtVector *normal, KtDouble amplitude, KtTexture *bump) {
  const SiContext *c = ks_si_context();
  return run_sampler(c ? c->bump_sample_point : nullptr, sample_point, normal, amplitude, bump);
}

KI_API KtStatus KiBumpSampleArea(KtVector *normal, KtDouble amplitude, KtTexture *bump) {
  const SiContext *c = ks_si_context();
  return run_sampler(c ? c->bump_sample_area : nullptr, sample_area, normal, amplitude, bump);
}

// The image is made from the map at its own size, not taken from source_image, which holds an
// image only while recreate runs.
KI_API KtImage *KiBumpGetSourceImage(KtTexture *bump) {
  if (!bump) return nullptr;
  return KsTextureToImage(bump, bump->width, bump->height);
}
