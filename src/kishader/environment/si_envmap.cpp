// Environment map records: the free list, the module's global map and time stamps,
// the textures of faces and single images, cube maps with their stitched face
// borders, crosses and strips cut into faces, sphere, latitude-longitude and
// angular maps, fixed-distance placement and orientation.
//
// The global map and the time-stamp counter belong to the module, not to a thread's
// copy of the context: every thread sees the map set last, destroying it clears it
// for all of them, and no two builds ever get the same stamp.

#include <atomic>
#include <cmath>
#include <cstring>

#include "environment/si_envmap.hpp"
#include "kimemman.h"

namespace {

using si::kBad;
using si::kNoMemory;

constexpr KtStatus kNote = 0x08000000u;
constexpr KtStatus kWarning = KI_STATUS_WARNING;
constexpr KtStatus kError = KI_STATUS_ERROR;

using ReduceHook = KtImage *(*)(KtImage *image, KtInt32 factor);
using ReleaseHook = KtStatus (*)(KtImage *image);

// records is null before initialisation and after termination; allocation then yields null. global
// is a plain pointer to the current map and does not keep it alive.
struct EnvState {
  std::atomic<KtFreeList> records{nullptr};
  std::atomic<KtEnvironment *> global{nullptr};
  std::atomic<KtNat32> stamp{0};
};
EnvState g_env;

void note(KtNat32 number) { ki::diagnostic(kNote, number, KI_MODULE_SHADER); }

const char *name_of(const KtImage *image) { return image && image->file_name ? image->file_name : "?"; }


// A context can lower the limit but never raise it above kLargestSide, which also applies when
// there is no context.
KtNat32 side_limit(const SiContext *c) {
  return c && c->texture_side < si::kLargestSide ? c->texture_side : si::kLargestSide;
}

// One side over the limit is enough; a side equal to it still passes.
bool too_large(const SiContext *c, const KtImage *image) {
  const KtNat32 limit = side_limit(c);
  return static_cast<KtNat32>(image->width) > limit || static_cast<KtNat32>(image->height) > limit;
}

// Counterpart of the reduce hook: a reduced copy goes back through the release hook. Null copies
// are accepted, so callers can pass a slot that was never filled.
void release_reduced(const SiContext *c, KtImage *reduced, KtStatus *status = nullptr) {
  if (!reduced || !c) return;
  if (auto release = reinterpret_cast<ReleaseHook>(c->image_release_hook)) {
    const KtStatus s = release(reduced);
    if (status) *status |= s;
  }
}

/* ---- stitching ------------------------------------------------------------------------------------ */

// Texel (row, column) of edge kind k at step j of a level of interior side n: the
// border texel and the interior texel next to it.
struct EdgeTexels {
  KtNat32 border_row, border_col, inner_row, inner_col;
};
EdgeTexels edge_texels(KtNat32 kind, KtNat32 n, KtNat32 j) {
  // A level of interior side n is stored with a border of one texel, so interior indices run from
  // 1 to n and the border sits at 0 and n + 1. For n = 4 and j = 0, fwd is 1 and back is 4; kind 5
  // then pairs border (4, 5) with interior (4, 4).
  const KtNat32 fwd = 1 + j, back = n - j;
  switch (kind) {
    case 0: return {0, fwd, 1, fwd};                  // top, left to right
    case 1: return {n + 1, fwd, n, fwd};              // bottom, left to right
    case 2: return {fwd, 0, fwd, 1};                  // left, top to bottom
    case 3: return {fwd, n + 1, fwd, n};              // right, top to bottom
    case 4: return {0, back, 1, back};                // top, right to left
    case 5: return {back, n + 1, back, n};            // right, bottom to top
    case 6: return {n + 1, back, n, back};            // bottom, right to left
    default: return {back, 0, back, 1};               // left, bottom to top
  }
}

// The twelve edge exchanges (face A, kind a, face B, kind b).
constexpr KtNat32 kExchanges[12][4] = {{2, 3, 0, 2}, {0, 3, 3, 2}, {3, 3, 1, 2}, {1, 3, 2, 2},
                                       {4, 1, 0, 0}, {0, 1, 5, 0}, {5, 1, 1, 6}, {4, 0, 1, 4},
                                       {2, 0, 4, 2}, {3, 0, 4, 5}, {2, 1, 5, 7}, {5, 3, 3, 1}};

// Address of a texel of three components in a bordered level, whose rows are n + 2 texels long.
// For n = 4, row 1, column 2 starts at component (1 * 6 + 2) * 3 = 24.
template <typename T>
T *texel_at(void *level, KtNat32 n, KtNat32 row, KtNat32 col) {
  return static_cast<T *>(level) + (static_cast<std::size_t>(row) * (n + 2) + col) * 3;
}

template <typename T>
T mean_of(T a, T b) {
  // Integers are added in 32 bits, because two bytes can exceed 255: 200 and 101 make 301, and the
  // shift rounds down to 150.
  if constexpr (std::is_integral_v<T>)
    return static_cast<T>((static_cast<KtNat32>(a) + b) >> 1);
  else
    return (a + b) * 0.5f;
}

template <typename T>
void stitch(KtTexture *const faces[6]) {
  const KtNat32 levels = faces[0]->level_count;
  // The index is unsigned, so it is tested before being decremented; the body sees levels - 1 down
  // to 0.
  for (KtNat32 i = levels; i-- > 0;) {
    // Level i has an interior side of 2 to the power i, so level 0 is a single texel.
    const KtNat32 n = 1u << i;
    void *level[6];
    for (int f = 0; f < 6; ++f) level[f] = faces[f]->levels[i];
    for (const auto &x : kExchanges)
      for (KtNat32 j = 0; j < n; ++j) {
        // Step j names the same place on the cube edge from both faces; the kinds encode which way
        // each face runs along it. The entry {2, 3, 0, 2} joins the right edge of face 2 to the
        // left edge of face 0.
        const EdgeTexels a = edge_texels(x[1], n, j), b = edge_texels(x[3], n, j);
        T *a_border = texel_at<T>(level[x[0]], n, a.border_row, a.border_col);
        T *b_border = texel_at<T>(level[x[2]], n, b.border_row, b.border_col);
        const T *a_inner = texel_at<T>(level[x[0]], n, a.inner_row, a.inner_col);
        const T *b_inner = texel_at<T>(level[x[2]], n, b.inner_row, b.inner_col);
        for (int k = 0; k < 3; ++k) {
          // Each border receives the neighbour's outermost interior texel, so filtering over the
          // edge blends into the next face. Only borders are written and only interiors read,
          // which makes the order of the exchanges irrelevant.
          a_border[k] = b_inner[k];
          b_border[k] = a_inner[k];
        }
      }
    const KtNat32 m = n + 1;
    for (int f = 0; f < 6; ++f) {
      void *l = level[f];
      // Each row names a corner and the two border texels beside it. A corner has no single
      // neighbour on another face, so it becomes their mean, and this has to follow the exchanges
      // that fill those border texels.
      const KtNat32 corner[4][6] = {{0, 0, 0, 1, 1, 0}, {0, m, 0, n, 1, m}, {m, 0, n, 0, m, 1}, {m, m, n, m, m, n}};
      for (const auto &q : corner) {
        T *to = texel_at<T>(l, n, q[0], q[1]);
        const T *p = texel_at<T>(l, n, q[2], q[3]);
        const T *r = texel_at<T>(l, n, q[4], q[5]);
        for (int k = 0; k < 3; ++k) to[k] = mean_of(p[k], r[k]);
      }
    }
  }
}

// Borders are stitched only where all six faces share one mip-map layout.
void stitch_faces(KtTexture *const faces[6]) {
  const KtTexture *first = faces[0];
  // Only the mip kinds have the bordered levels that stitching writes to.
  if (!si::is_mip_kind(first->kind) || first->level_count == 0) return;
  for (int f = 0; f < 6; ++f) {
    const KtTexture *t = faces[f];
    // Equal level counts mean equal sides at each level, which the texel pairing relies on. One
    // face that differs leaves the whole cube unstitched, and the map is still usable.
    if (t->kind != first->kind || t->level_count != first->level_count || !t->scale_pow2 ||
        ks_si_texture_purged(t))
      return;
    // stitch writes through each level pointer without testing it.
    for (KtNat32 i = 0; i < t->level_count; ++i)
      if (!t->levels[i]) return;
  }
  if (first->kind == KI_TEXTURE_KIND_MIPMAP_FLOAT)
    stitch<KtFloat>(faces);
  else
    stitch<KtNat8>(faces);
}

/* ---- cutting ---------------------------------------------------------------------------------------- */

enum class Turn { None, Half, QuarterA, QuarterB };
// Where a face lies in the source image, counted in cells. col and row matter only for Turn::None;
// the turned cases have their position built into source_of.
struct Cell {
  KtNat32 col, row;
  Turn turn;
};

// Source pixel (row, column) of face pixel (r, k) for a cell of side c.
void source_of(const Cell &cell, KtNat32 c, KtNat32 r, KtNat32 k, KtNat32 *row, KtNat32 *col) {
  switch (cell.turn) {
    // Reads the cell at column 1, row 3 backwards in both directions. With c = 2, face pixel (0,
    // 0) comes from row 7, column 3, the last pixel of that cell.
    case Turn::Half: *row = 4 * c - 1 - r; *col = 2 * c - 1 - k; return;
    // A quarter turn of the strip's cell 2: face columns run up the source and face rows run
    // across it. With c = 2, face pixel (0, 0) comes from row 5, column 0.
    case Turn::QuarterA: *row = 3 * c - 1 - k; *col = r; return;
    // The opposite quarter turn, for the strip's cell 3: with c = 2, face pixel (0, 0) comes from
    // row 6, column 1.
    case Turn::QuarterB: *row = 3 * c + k; *col = c - 1 - r; return;
    default: *row = cell.row * c + r; *col = cell.col * c + k; return;
  }
}

KtStatus cut_face(const KtImage *image, const Cell &cell, KtNat32 c, KtImage **out) {
  *out = nullptr;
  const bool floats = image->format == KI_IMAGE_FORMAT_FLOAT;
  // An unknown format returns 0 with a null face; the cube builders then refuse the set because a
  // face is absent.
  if (image->format < 0 || image->format > KI_IMAGE_FORMAT_FLOAT) return 0;  // that face stays empty
  if (!floats && image->depth != 8 && image->depth != 24 && image->depth != 32) return kBad;
  // Float images stay float and are copied unchanged; the others all become 24-bit faces, whatever
  // their source depth.
  KtImage *face = floats ? KiHDRIImageCreate() : KiImageCreate();
  if (!face) return kNoMemory;
  face->width = face->height = static_cast<KtInt32>(c);
  if (!floats) face->depth = 24;
  const KtStatus s = KiImageAllocateData(face);
  if (s != 0 || !face->data) {
    // The face is not handed out yet, so it has to be destroyed here.
    KiImageDestroy(face);
    return s ? s : kNoMemory;
  }
  const auto *src = static_cast<const KtNat8 *>(image->data);
  // Source and face have separate row lengths, because source rows may carry padding.
  const std::size_t src_row = ks_si_env_row_bytes(image), dst_row = ks_si_env_row_bytes(face);
  const std::size_t src_px = floats ? 12 : static_cast<std::size_t>(image->depth / 8);
  auto *dst = static_cast<KtNat8 *>(face->data);
  for (KtNat32 r = 0; r < c; ++r)
    for (KtNat32 k = 0; k < c; ++k) {
      KtNat32 row, col;
      source_of(cell, c, r, k, &row, &col);
      const KtNat8 *p = src + row * src_row + col * src_px;
      KtNat8 *q = dst + r * dst_row + k * (floats ? 12 : 3);
      if (floats)
        std::memcpy(q, p, 12);
      else
        ks_si_env_rgb8(p, image->depth, q);
    }
  *out = face;
  return s;
}

/* ---- single images --------------------------------------------------------------------------------- */

KtEnvironment *create_single(KtImage *image, KtNat32 layout, const KtPoint *centre, KtDouble size) {
  note(KI_DIAG_ENV_CREATE);
  KtEnvironment *e = nullptr;
  if (image) {
    KiImageDataBegin(image);
    if (image->data && image->width > 0 && image->height > 0) {
      e = ks_si_env_allocate();
      // A record whose build failed is deleted inside the image's begin and end pair, and the
      // warning below covers each way of ending without a map.
      if (e && ks_si_env_populate_single(e, image, layout) != 0) {
        ks_si_env_delete(e);
        e = nullptr;
      }
    }
    KiImageDataEnd(image);
  }
  if (!e) {
    ki::diagnostic(kWarning, KI_DIAG_ENV_FAILED, KI_MODULE_SHADER, name_of(image));
    return nullptr;
  }
  e->buffer = nullptr;
  if (layout == KI_ENV_LAYOUT_SPHERE) e->resolution = e->textures[0]->size;
  // Placement comes after populating, which clears the flags. A null centre means an infinite map,
  // and size is then ignored.
  if (centre) ks_si_env_place_fixed(e, *centre, size);
  ks_si_env_stamp(e);
  note(KI_DIAG_ENV_CREATED);
  return e;
}

/* ---- cubes ----------------------------------------------------------------------------------------------- */

KtEnvironment *create_cube(KtImage **faces, const KtPoint *centre, KtDouble size) {
  SiContext *c = ks_si_context();
  const bool fixed = centre != nullptr;
  if (!fixed) note(KI_DIAG_ENV_CREATE);
  // used holds what the textures are built from, the caller's face or its reduced copy; reduced
  // remembers the copies that have to be released.
  KtImage *used[6] = {}, *reduced[6] = {};
  bool begun = true, ok = faces != nullptr;
  int f = 0;
  for (; ok && f < 6; ++f) {
    KtImage *face = faces[f];
    if (!face) {
      ok = false;
      break;
    }
    // A failed begin does not stop the loop, but it rules out the build further down.
    if (KiImageDataBegin(face) != 0) begun = false;
    if (!face->data || face->width < 1 || face->height < 1) {
      // Counts the current face among those to be ended. If face 3 has no data, f becomes 4 and
      // faces 0 to 3 are closed; a null face breaks out earlier without being counted, since
      // nothing was begun for it.
      ++f;  // its access was begun
      ok = false;
      break;
    }
    used[f] = face;
    // Most of what follows concerns oversized faces: each is replaced by a reduced copy, and
    // without a reduce hook the cube is refused.
    if (!too_large(c, face)) continue;
    ki::diagnostic(kWarning, KI_DIAG_ENV_FAILED, KI_MODULE_SHADER, name_of(face));
    auto reduce = reinterpret_cast<ReduceHook>(c->image_reduce_hook);
    if (!reduce) {
      ki::diagnostic(kError, fixed ? KI_DIAG_ENV_FIXED_TOO_LARGE : KI_DIAG_ENV_FAILED, KI_MODULE_SHADER,
                     name_of(face));
      ++f;
      ok = false;
      break;
    }
    reduced[f] = reduce(face, 1);
    if (!reduced[f]) {
      ++f;
      ok = false;
      break;
    }
    ki::diagnostic(kWarning, KI_DIAG_ENV_REDUCED, KI_MODULE_SHADER, name_of(reduced[f]));
    used[f] = reduced[f];
  }
  const int begun_faces = f;
  KtEnvironment *e = nullptr;
  if (ok && begun) {
    e = ks_si_env_allocate();
    if (e) {
      // On success the order is populate, place, stamp: populating resets the flags, and the stamp
      // marks the finished map.
      if (ks_si_env_populate_cube(e, used) == 0) {
        if (fixed) ks_si_env_place_fixed(e, *centre, size);
        ks_si_env_stamp(e);
      } else {
        ks_si_env_delete(e);
        e = nullptr;
      }
    }
  }
  // Runs on success and failure alike, and only after the textures exist, because they are built
  // from the reduced copies. The caller's original faces are ended, not the copies.
  for (int k = 0; k < begun_faces; ++k) {
    release_reduced(c, reduced[k]);
    KiImageDataEnd(faces[k]);
  }
  if (e && !fixed) note(KI_DIAG_ENV_CREATED);
  return e;
}

KtEnvironment *create_cut(KtImage *image, KtNat32 layout, const KtPoint *centre, KtDouble size) {
  const bool fixed = centre != nullptr;
  if (!fixed) note(KI_DIAG_ENV_CREATE);
  KtEnvironment *e = nullptr;
  if (image) {
    KiImageDataBegin(image);
    KtImage *faces[6] = {};
    if (ks_si_env_cut_faces(image, layout, faces) == 0) {
      // Goes through the public cube functions, so reduction, stitching and stamping are the same
      // as for six separate images.
      e = fixed ? KiEnvironmentCreateFixedCube(faces, *centre, size) : KiEnvironmentCreateCube(faces);
      // The faces were made for this call only; the map works from its own textures.
      ks_si_env_destroy_faces(faces);
    }
    KiImageDataEnd(image);
  }
  if (!fixed) {
    if (e)
      note(KI_DIAG_ENV_CREATED);
    else
      ki::diagnostic(kWarning, KI_DIAG_ENV_FAILED, KI_MODULE_SHADER, name_of(image));
  }
  return e;
}

}  // namespace

/* ---- records ------------------------------------------------------------------------------------------- */

void ks_si_env_stamp(KtEnvironment *e) { e->timestamp = g_env.stamp.fetch_add(1, std::memory_order_relaxed); }

KtEnvironment *ks_si_env_allocate(void) {
  KtFreeList list = g_env.records.load(std::memory_order_acquire);
  auto *e = list ? static_cast<KtEnvironment *>(KiFreeListAllocate(list)) : nullptr;
  // Zeroing gives null textures, buffer and orientation and a map type of 0, so a record can be
  // released at any stage, even if nothing was built in it.
  if (e) std::memset(e, 0, sizeof *e);
  return e;
}

void ks_si_env_release_resources(KtEnvironment *e) {
  if (e->orientation) KiTransformDestroy(e->orientation);
  e->orientation = nullptr;
  e->flags &= ~KI_ENV_ORIENTED;
  // Cubes use all six texture slots, the other layouts only the first. The choice depends on
  // map_type, which is why that is reset last.
  if ((e->flags & KI_ENV_OWNS_BUFFER) || si::env_is_cube(e->map_type)) {
    for (KtTexture *&t : e->textures) {
      ks_si_destroy_environ_texture(t);
      t = nullptr;
    }
  } else {
    ks_si_destroy_environ_texture(e->textures[0]);
    e->textures[0] = nullptr;
  }
  // The buffer is freed only when the record owns it; otherwise the pointer is merely dropped.
  if (e->flags & KI_ENV_OWNS_BUFFER) KiDeallocate(e->buffer);
  e->buffer = nullptr;
  e->map_type = 0;
}

void ks_si_env_delete(KtEnvironment *e) {
  if (!e) return;
  ks_si_env_release_resources(e);
  KtFreeList list = g_env.records.load(std::memory_order_acquire);
  // After termination there is no list left to return the record to, so only its resources are
  // released.
  if (list) KiFreeListDeallocate(list, e);
}

KtStatus ks_si_env_initialise(void) {
  KtFreeList list = KiFreeListCreate(si::kListEnvironments, sizeof(KtEnvironment));
  if (!list) return kNoMemory;
  // The release store pairs with the acquire loads in allocation and deletion, so a thread that
  // sees the list also sees it fully created.
  g_env.records.store(list, std::memory_order_release);
  g_env.global.store(nullptr, std::memory_order_release);
  return 0;
}

KtStatus ks_si_env_terminate(void) {
  // The global pointer is cleared first, so that KiEnvironmentGet no longer hands out a record
  // whose list is about to be destroyed.
  g_env.global.store(nullptr, std::memory_order_release);
  // The exchange lets only one caller obtain the list, so it cannot be destroyed twice.
  KtFreeList list = g_env.records.exchange(nullptr, std::memory_order_acq_rel);
  if (list) KiFreeListDestroy(list);
  return 0;
}

// The context is ignored, because the state belongs to the module.
KtStatus ks_si_init_env_mapping(SiContext *) { return ks_si_env_initialise(); }
KtStatus ks_si_term_env_mapping(SiContext *) { return ks_si_env_terminate(); }

/* ---- textures ------------------------------------------------------------------------------------------ */

KtTexture *ks_si_create_environ_texture(KtImage *image, KtNat32 min_size, bool named) {
  const char *name = named && image ? image->file_name : nullptr;
  if (!image) return nullptr;
  // Held from the lookup to the insertion, so two threads cannot both miss the same name and both
  // add a texture for it.
  si::CacheLock locked(ks_si_texture_cache());
  if (name) {
    if (KtTexture *found = ks_si_find_texture_in_cache(name)) {
      // A cached texture is shared only if it was scaled to a power of two; otherwise a new one is
      // built under the same name.
      if (found->scale_pow2) return found;
      ks_si_destroy_texture_map(found, 1);  // the reference the lookup added
    }
  }
  KtTexture *t = ks_si_create_pow2_texture_from_image(image, 3, min_size);
  if (t && name) {
    // The name is set before the texture enters the cache, which finds its textures by name.
    t->name = ks_si_new_string(name);
    ks_si_add_texture_to_cache(t);
  }
  return t;
}

void ks_si_destroy_environ_texture(KtTexture *t) {
  if (!t) return;
  // The same lock as in creation, so no lookup can find the texture between its removal and its
  // destruction.
  si::CacheLock locked(ks_si_texture_cache());
  ks_si_remove_texture_from_cache(t);  // which keeps a texture other maps still use, unless detaching
  ks_si_destroy_texture_map(t, 1);
}

/* ---- single images ------------------------------------------------------------------------------------- */

KtStatus ks_si_env_populate_single(KtEnvironment *e, KtImage *image, KtNat32 layout) {
  SiContext *c = ks_si_context();
  e->buffer = nullptr;
  e->resolution = 0;
  if (e->orientation) KiTransformDestroy(e->orientation);
  e->orientation = nullptr;
  // This wipes the fixed, oriented and pending-work bits, so placement and orientation must follow
  // and callers who need the old bits must save them.
  e->flags = 0;
  e->map_type = layout;
  if (layout == KI_ENV_LAYOUT_SPHERE) {
    KtImage *used = image, *reduced = nullptr;
    // Without a reduce hook an oversized sphere image goes on unreduced.
    if (too_large(c, image))
      if (auto reduce = reinterpret_cast<ReduceHook>(c->image_reduce_hook)) {
        reduced = reduce(image, 1);
        if (!reduced) return kBad;
        ki::diagnostic(kWarning, KI_DIAG_ENV_REDUCED, KI_MODULE_SHADER, name_of(reduced));
        used = reduced;
      }
    // The longer side rounded up to a power of two: 640 by 480 asks for 1024.
    const KtNat32 n = si::pow2_at_least(static_cast<KtNat32>(std::max(used->width, used->height)));
    KtStatus status = 0;
    // The caller holds access to the original only, so a reduced copy needs its own begin and end.
    if (reduced) KiImageDataBegin(reduced);
    e->textures[0] = ks_si_create_environ_texture(used, n, true);
    if (reduced) KiImageDataEnd(reduced);
    if (!e->textures[0]) {
      status = kBad;
      if (reduced) ki::diagnostic(kWarning, KI_DIAG_ENV_SPHERE_REDUCED, KI_MODULE_SHADER);
    }
    // A failing release makes the whole call fail, even when the texture was built.
    release_reduced(c, reduced, &status);
    // The sphere branch leaves resolution at 0 and does not touch point_angle; its callers fill in
    // the resolution from the texture.
    return status;
  }
  const KtNat32 n = si::pow2_at_least(static_cast<KtNat32>(std::max(image->width, image->height)));
  KtTexture *t = ks_si_create_environ_texture(image, n, true);
  if (!t) return 2;
  e->textures[0] = t;
  e->resolution = layout == KI_ENV_LAYOUT_LAT_LONG ? std::max(t->width, t->height) : t->size;
  // The angle of one texel, taking the resolution as covering a quarter turn: about 0.0015 radians
  // for 1024. Lookups compare their cone with it.
  e->point_angle = static_cast<KtFloat>(si::kHalfPiDouble / static_cast<KtFloat>(e->resolution));
  e->last_cone_angle = si::kHalfPi;
  e->last_level = 0.0f;
  return 0;
}

/* ---- cube maps ------------------------------------------------------------------------------------------ */

std::size_t ks_si_env_row_bytes(const KtImage *image) {
  if (image->format == KI_IMAGE_FORMAT_FLOAT) return static_cast<std::size_t>(image->width) * 12;
  // Bytes of pixels without padding. The image's own row offset is used only when larger: 5 pixels
  // of 24 bits take 15 bytes, so an offset of 16 gives 16, while an offset of 0 gives 15.
  const std::size_t dense = static_cast<std::size_t>(image->width) * static_cast<std::size_t>(image->depth / 8);
  return image->row_offset > 0 && static_cast<std::size_t>(image->row_offset) > dense
             ? static_cast<std::size_t>(image->row_offset)
             : dense;
}

namespace {

// The cube-map steps around the six face textures that make() builds.
template <typename Make>
KtStatus populate_cube(KtEnvironment *e, Make make) {
  ki::diagnostic(kNote, KI_DIAG_ENV_CREATE, KI_MODULE_SHADER);
  if (e->orientation) KiTransformDestroy(e->orientation);
  e->buffer = nullptr;
  e->resolution = 0;
  e->orientation = nullptr;
  e->flags = 0;
  // The slots are cleared without freeing, so textures of an earlier build must have been released
  // before this call. It also lets the failure path below run over slots that were never filled.
  for (KtTexture *&t : e->textures) t = nullptr;
  for (int f = 0; f < 6; ++f) {
    e->textures[f] = make(f);
    if (!e->textures[f]) {
      // One missing face undoes the others; empty slots are harmless because destroying null does
      // nothing. The map type is not set on this path.
      for (KtTexture *&t : e->textures) {
        ks_si_destroy_environ_texture(t);
        t = nullptr;
      }
      ki::diagnostic(kNote, KI_DIAG_ENV_CREATED, KI_MODULE_SHADER);
      return kBad;
    }
  }
  e->map_type = KI_ENV_LAYOUT_CUBE;
  for (const KtTexture *t : e->textures) e->resolution = std::max(e->resolution, t->size);
  e->point_angle = static_cast<KtFloat>(si::kHalfPiDouble / static_cast<KtFloat>(e->resolution));
  e->last_cone_angle = si::kHalfPi;
  e->last_level = 0.0f;
  // Needs all six textures, since each border is copied from a neighbouring face.
  stitch_faces(e->textures);
  ki::diagnostic(kNote, KI_DIAG_ENV_CREATED, KI_MODULE_SHADER);
  return 0;
}

}  // namespace

KtStatus ks_si_env_populate_cube(KtEnvironment *e, KtImage *const faces[6]) {
  // One size for all six faces, taken from the largest: if one face is 300 wide and the rest 200,
  // each is requested at 512. Stitching depends on this, as it needs equal level counts.
  KtNat32 n = 1;
  for (int f = 0; f < 6; ++f)
    n = std::max(n, si::pow2_at_least(static_cast<KtNat32>(std::max(faces[f]->width, faces[f]->height))));
  // Passing false keeps the faces out of the lookup by name, so each map gets its own textures.
  // Stitching writes into their borders and would otherwise alter a texture another map shares.
  return populate_cube(e, [&](int f) { return ks_si_create_environ_texture(faces[f], n, false); });
}

// The same steps for raw 8-bit faces of three components, square with the given side and stored at
// the next power of two.
KtStatus ks_si_env_populate_cube_rgb(KtEnvironment *e, KtNat8 *const faces[6], KtNat32 side) {
  return populate_cube(e, [&](int f) {
    return ks_si_create_texture_map(1, 0, faces[f], KI_IMAGE_FORMAT_DISPLAY, 3, side, side, si::pow2_at_least(side),
                                    nullptr, 0);
  });
}

KtStatus ks_si_env_cut_faces(KtImage *image, KtNat32 layout, KtImage *faces[6]) {
  // Cleared before the checks, so the caller may pass the array to ks_si_env_destroy_faces
  // whatever the result.
  for (int f = 0; f < 6; ++f) faces[f] = nullptr;
  if (!image || !image->data || image->width < 1 || image->height < 1) return kBad;
  const auto w = static_cast<KtNat32>(image->width), h = static_cast<KtNat32>(image->height);
  KtNat32 c = 0;
  Cell cells[6];
  switch (layout) {
    case KI_ENV_LAYOUT_VCROSS:
      // A cross 3 cells wide and 4 high; 300 by 400 gives cells of 100. The division drops
      // leftover pixels, so 301 by 403 is accepted too, while sides that give different cells are
      // refused.
      c = w / 3;
      if (c != h / 4) return kBad;
      // The -x face hangs at the foot of the cross, upside down relative to the others, hence the
      // half turn.
      cells[0] = {1, 1, Turn::None}; cells[1] = {1, 3, Turn::Half}; cells[2] = {0, 1, Turn::None};
      cells[3] = {2, 1, Turn::None}; cells[4] = {1, 0, Turn::None}; cells[5] = {1, 2, Turn::None};
      break;
    case KI_ENV_LAYOUT_HCROSS:
      // 4 cells wide and 3 high. The -x face lies in the same row as its neighbours here, so no
      // cell is turned.
      c = w / 4;
      if (c != h / 3) return kBad;
      cells[0] = {1, 1, Turn::None}; cells[1] = {3, 1, Turn::None}; cells[2] = {0, 1, Turn::None};
      cells[3] = {2, 1, Turn::None}; cells[4] = {1, 0, Turn::None}; cells[5] = {1, 2, Turn::None};
      break;
    case KI_ENV_LAYOUT_VSTRIP:
      // A column of six square cells as wide as the image. The two z faces are stored on their
      // side and need quarter turns in opposite directions.
      c = w;
      if (c != h / 6) return kBad;
      cells[0] = {0, 0, Turn::None}; cells[1] = {0, 1, Turn::None}; cells[2] = {0, 5, Turn::None};
      cells[3] = {0, 4, Turn::None}; cells[4] = {0, 2, Turn::QuarterA}; cells[5] = {0, 3, Turn::QuarterB};
      break;
    default:
      return kBad;
  }
  // Images smaller than one cell pass the proportion test as 0 equals 0; 2 by 3 pixels as a
  // vertical cross is such a case.
  if (c == 0) return kBad;
  KtStatus status = 0;
  for (int f = 0; f < 6; ++f) {
    status |= cut_face(image, cells[f], c, &faces[f]);
    if (KI_FAILED(status)) break;
  }
  if (KI_FAILED(status)) {
    // Faces cut before the failure are freed here, so a failing call leaves the array empty.
    ks_si_env_destroy_faces(faces);
    return status;
  }
  return status;
}

void ks_si_env_destroy_faces(KtImage *faces[6]) {
  for (int f = 0; f < 6; ++f) {
    if (faces[f]) KiImageDestroy(faces[f]);
    // Clearing the slot makes a second call on the same array harmless.
    faces[f] = nullptr;
  }
}

/* ---- placement and orientation ----------------------------------------------------------------------------- */

void ks_si_env_place_fixed(KtEnvironment *e, const KtPoint &centre, KtDouble size) {
  e->flags |= KI_ENV_FIXED;
  e->centre = centre;
  KtDouble half;
  // A size that is not positive gets a tiny box instead, which keeps inverse_size finite.
  if (size > 0.0) {
    e->size = size;
    e->inverse_size = static_cast<KtFloat>(1.0 / size);
    half = size / 2.0;
  } else {
    e->size = 1e-6;
    e->inverse_size = 1e6f;
    half = 1e-6;
  }
  const KtDouble c[3] = {centre.x, centre.y, centre.z};
  for (int k = 0; k < 3; ++k) {
    // Stored as minimum and maximum per axis. Centre (1, 2, 3) with size 4 gives -1, 3, 0, 4, 1,
    // 5.
    e->bounds[2 * k] = static_cast<KtFloat>(c[k] - half);
    e->bounds[2 * k + 1] = static_cast<KtFloat>(c[k] + half);
  }
}

// Builds the rotation from the tilt between up and the z axis and from a twist about z, in
// degrees. Without either, the map ends up with no transform at all.
KtStatus ks_si_env_orient(KtEnvironment *e, const KtVector &up, KtDouble twist) {
  const bool no_twist = std::fabs(twist) < 1e-6;
  e->flags |= KI_ENV_ORIENTED;
  KtDoublePoint p{0.0, 0.0, 0.0};
  // A fixed map turns about its centre and an infinite one about the origin, so the centre has to
  // be set before this call.
  if (e->flags & KI_ENV_FIXED) p = {e->centre.x, e->centre.y, e->centre.z};
  if (e->orientation) {
    // An existing transform is reused, but reset first so that repeated calls do not pile up
    // rotations.
    const KtStatus s = KiTransformReset(e->orientation);
    if (s != 0) return s;
  } else {
    e->orientation = KiTransformCreate();
    if (!e->orientation) return kNoMemory;
  }
  const KtDoubleVector z{0.0, 0.0, 1.0};
  const KtDouble ux = up.x, uy = up.y, uz = up.z;
  const KtDouble m = std::sqrt(ux * ux + uy * uy + uz * uz);
  // An up vector of almost no length has no direction and is treated as already pointing along z.
  const KtDouble cosine = m > 1e-6 ? uz / m : 1.0;
  if (m > 1e-6 && cosine < 0.999999) {
    KtStatus s;
    // With up opposite to z the cross product below vanishes and gives no axis, so a half turn
    // about x is used.
    if (cosine < -0.999999) {
      const KtDoubleVector x{1.0, 0.0, 0.0};
      s = KiTransformRotateAxis(e->orientation, &p, &x, 180.0);
    } else {
      // The cross product of up and z is the axis, and the angle between them is converted to
      // degrees. Up = (1, 0, 0) gives the axis (0, -1, 0) and 90 degrees.
      const KtDoubleVector axis{uy / m, -ux / m, 0.0};
      s = KiTransformRotateAxis(e->orientation, &p, &axis, std::acos(cosine) * 57.29577951308232);
    }
    if (!no_twist) s = KiTransformRotateAxis(e->orientation, &p, &z, twist);
    return s;
  }
  // Nothing to rotate: dropping the transform and the flag together lets lookups skip the
  // transformation.
  if (no_twist) {
    const KtStatus s = KiTransformDestroy(e->orientation);
    e->orientation = nullptr;
    e->flags &= ~KI_ENV_ORIENTED;
    return s;
  }
  return KiTransformRotateAxis(e->orientation, &p, &z, twist);
}

/* ---- the public functions ------------------------------------------------------------------------------------ */

KI_API KtEnvironment *KsEnvironmentCreate(void) {
  KtEnvironment *e = ks_si_env_allocate();
  if (e) ks_si_env_stamp(e);
  return e;
}

// In this family a null centre asks for an infinite map and a centre for a fixed one; the size
// matters only for the latter.
KI_API KtEnvironment *KiEnvironmentCreateCube(KtImage **faces) { return create_cube(faces, nullptr, 0.0); }
KI_API KtEnvironment *KiEnvironmentCreateFixedCube(KtImage **faces, KtPoint centre, KtDouble size) {
  return create_cube(faces, &centre, size);
}
KI_API KtEnvironment *KiEnvironmentCreateCross(KtImage *image) {
  return create_cut(image, KI_ENV_LAYOUT_VCROSS, nullptr, 0.0);
}
KI_API KtEnvironment *KiEnvironmentCreateHorizontalCross(KtImage *image) {
  return create_cut(image, KI_ENV_LAYOUT_HCROSS, nullptr, 0.0);
}
KI_API KtEnvironment *KiEnvironmentCreateVerticalStrip(KtImage *image) {
  return create_cut(image, KI_ENV_LAYOUT_VSTRIP, nullptr, 0.0);
}
KI_API KtEnvironment *KiEnvironmentCreateFixedCross(KtImage *image, KtPoint centre, KtDouble size) {
  return create_cut(image, KI_ENV_LAYOUT_VCROSS, &centre, size);
}
KI_API KtEnvironment *KiEnvironmentCreateFixedHorizontalCross(KtImage *image, KtPoint centre, KtDouble size) {
  return create_cut(image, KI_ENV_LAYOUT_HCROSS, &centre, size);
}
KI_API KtEnvironment *KiEnvironmentCreateFixedVerticalStrip(KtImage *image, KtPoint centre, KtDouble size) {
  return create_cut(image, KI_ENV_LAYOUT_VSTRIP, &centre, size);
}
KI_API KtEnvironment *KiEnvironmentCreateSphere(KtImage *image) {
  return create_single(image, KI_ENV_LAYOUT_SPHERE, nullptr, 0.0);
}
KI_API KtEnvironment *KiEnvironmentCreateLatitudeLongitude(KtImage *image) {
  return create_single(image, KI_ENV_LAYOUT_LAT_LONG, nullptr, 0.0);
}
KI_API KtEnvironment *KiEnvironmentCreateAngular(KtImage *image) {
  return create_single(image, KI_ENV_LAYOUT_ANGULAR, nullptr, 0.0);
}
KI_API KtEnvironment *KiEnvironmentCreateFixedLatitudeLongitude(KtImage *image, KtPoint centre, KtDouble size) {
  return create_single(image, KI_ENV_LAYOUT_LAT_LONG, &centre, size);
}
KI_API KtEnvironment *KiEnvironmentCreateFixedAngular(KtImage *image, KtPoint centre, KtDouble size) {
  return create_single(image, KI_ENV_LAYOUT_ANGULAR, &centre, size);
}

// Makes infinite maps only. A cube reads six images from the array; the other layouts, and the
// automatic detection, read just the first.
KI_API KtEnvironment *KiEnvironmentCreate(KtImage **images, KtNat32 layout) {
  if (!images) return nullptr;
  if (layout == KI_ENV_LAYOUT_AUTO) {
    layout = KiEnvironmentDetectMapType(images[0]);
    if (layout == KI_ENV_LAYOUT_AUTO || layout == 0 || layout > KI_ENV_LAYOUT_VSTRIP) return nullptr;
  }
  switch (layout) {
    case KI_ENV_LAYOUT_CUBE: return KiEnvironmentCreateCube(images);
    case KI_ENV_LAYOUT_SPHERE: return KiEnvironmentCreateSphere(images[0]);
    case KI_ENV_LAYOUT_LAT_LONG: return KiEnvironmentCreateLatitudeLongitude(images[0]);
    case KI_ENV_LAYOUT_ANGULAR: return KiEnvironmentCreateAngular(images[0]);
    case KI_ENV_LAYOUT_VCROSS: return KiEnvironmentCreateCross(images[0]);
    case KI_ENV_LAYOUT_HCROSS: return KiEnvironmentCreateHorizontalCross(images[0]);
    case KI_ENV_LAYOUT_VSTRIP: return KiEnvironmentCreateVerticalStrip(images[0]);
    default: return nullptr;
  }
}

KI_API KtStatus KiEnvironmentDestroy(KtEnvironment *map) {
  if (!map) return 0;
  KtEnvironment *expected = map;
  // Clears the global map only if it is this one, in a single step, so a map that another thread
  // has just set is not lost. The copy in expected is needed because a failed exchange overwrites
  // it.
  g_env.global.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
  ks_si_env_delete(map);
  return 0;
}

KI_API KtEnvironment *KiEnvironmentGet(void) { return g_env.global.load(std::memory_order_acquire); }

// Only the pointer is stored: the previous map is not destroyed, and null leaves the module
// without a global map.
KI_API KtStatus KiEnvironmentSet(KtEnvironment *map) {
  g_env.global.store(map, std::memory_order_release);
  return 0;
}

KI_API KtNat32 KiEnvironmentTimestampGet(KtEnvironment *map) { return map ? map->timestamp : 0; }

KI_API KtStatus KsEnvironmentIsHDRI(KtEnvironment *map, KtBoolean *hdri) {
  // The first texture speaks for the whole map, also for cubes.
  if (!map || !map->textures[0] || !hdri) return kBad;
  *hdri = si::is_float_kind(map->textures[0]->kind) ? 1 : 0;
  return 0;
}

KI_API KtNat32 KsEnvironmentMapGetType(KtEnvironment *map) { return map ? map->map_type : 0; }
// Returns 0 for a fixed map and 1 for an infinite one; a null map also reports 1.
KI_API KtNat32 KsEnvironmentMapGetKind(KtEnvironment *map) { return map && (map->flags & KI_ENV_FIXED) ? 0 : 1; }
KI_API KtDouble KsEnvironmentMapGetSize(KtEnvironment *map) { return map ? map->size : 0.0; }

KI_API KtStatus KsEnvironmentMapGetCentre(KtEnvironment *map, KtPoint *centre) {
  if (!map || !centre) return 18;
  *centre = map->centre;
  return 0;
}

KI_API KtStatus KsEnvironmentTransformGet(KtEnvironment *map, struct _KtTransform **transform) {
  if (!map || !transform) return kBad;
  *transform = nullptr;
  // An unoriented map is a success with a null transform, so callers must test the pointer as well
  // as the status.
  if (!map->orientation) return 0;
  *transform = KiTransformCopy(map->orientation);
  return *transform ? 0 : 2;
}

KI_API KtStatus KsEnvironmentResolutionGet(KtEnvironment *map, KtNat32 *width, KtNat32 *height) {
  // The size reported is that of the first texture, which may differ from the source image after
  // scaling.
  if (!map || !width || !height || !map->textures[0]) return kBad;
  *width = map->textures[0]->width;
  *height = map->textures[0]->height;
  return 0;
}
