// The texture room's own declarations: the free list and limits of the records, the
// layout of derived data, the samplers of each kind with the footprints they sample,
// the builders and area functions of mip-maps, summed-area tables and tiled tables,
// the cache's purge and image reading, and the services of texture shaders, as the
// room's files call each other.
#ifndef KI_SI_TEXTURE_BUILD_H
#define KI_SI_TEXTURE_BUILD_H

#include <cstddef>
#include <cstdint>

#include "si_texture.h"

namespace si {

constexpr KtNat32 kListTextures = 0x50005u;  // free-list id of the texture records
constexpr KtNat32 kLargestSideDoublings = 14;
constexpr KtNat32 kLargestTile8 = 4096;      // 4096 x 4096 x 255 stays below 2^32
constexpr KtNat32 kOffsetHeaderBytes = 60;   // 15 words of level offsets behind the size word
constexpr std::uint64_t kLargestBlock = 0xFFFFFFFFu;  // one allocation of the memory module

// Which list a record is on (cache_list).
constexpr KtNat32 kOnNoList = 0;
constexpr KtNat32 kOnSatList = 1;
constexpr KtNat32 kOnMipList = 2;

// The texture sampling slots of the anti-aliasing state: a mip-map and a summed-area
// sampler for each of eye samples, light evaluation, any other sample, and a fourth
// pair that sampling does not read.
constexpr KtNat32 kSlotEyeMip = 0, kSlotEyeSat = 1, kSlotLightMip = 2, kSlotLightSat = 3, kSlotOtherMip = 4,
                  kSlotOtherSat = 5, kSlotFourthMip = 6, kSlotFourthSat = 7;

constexpr bool is_byte_kind(KtNat32 k) {
  return k == KI_TEXTURE_KIND_MIPMAP || k == KI_TEXTURE_KIND_SAT || k == KI_TEXTURE_KIND_TILED;
}

// A value counts as 1 when |a - 1| < (|a| + 2) x 1e-6.
inline bool counts_as_one(KtDouble a) { return (a > 1.0 ? a - 1.0 : 1.0 - a) < ((a < 0 ? -a : a) + 2.0) * 1e-6; }

// v clamped into [0, high]; a value that is not a number gives 0.
inline KtDouble clamp_to(KtDouble v, KtDouble high) { return v > 0.0 ? (v < high ? v : high) : 0.0; }

// A rectangle of texture space in texel units, every corner clamped into the table:
// its corners, their whole parts, and the neighbouring whole corners inside it.
struct Corners {
  KtDouble x0, x1, y0, y1;
  KtNat32 i0, i1, j0, j1;
  KtNat32 I0, J0, I1, J1;  // i0 + 1, j0 + 1, i1 + 1, j1 + 1, each at most the side
};
inline Corners corners_of(const KtSTRect *r, KtNat32 width, KtNat32 height) {
  Corners k;
  k.x0 = clamp_to(static_cast<KtDouble>(r->s0) * width, width);
  k.x1 = clamp_to(static_cast<KtDouble>(r->s1) * width, width);
  k.y0 = clamp_to(static_cast<KtDouble>(r->t0) * height, height);
  k.y1 = clamp_to(static_cast<KtDouble>(r->t1) * height, height);
  k.i0 = static_cast<KtNat32>(k.x0);
  k.i1 = static_cast<KtNat32>(k.x1);
  k.j0 = static_cast<KtNat32>(k.y0);
  k.j1 = static_cast<KtNat32>(k.y1);
  k.I0 = k.i0 + 1 < width ? k.i0 + 1 : width;
  k.J0 = k.j0 + 1 < height ? k.j0 + 1 : height;
  k.I1 = k.i1 + 1 < width ? k.i1 + 1 : width;
  k.J1 = k.j1 + 1 < height ? k.j1 + 1 : height;
  return k;
}

// The reduced levels of a dense mip-map: each halves the one before (odd sides
// rounding up) until both sides are 1, at least one. Sizes from the first halving
// on (kLevels - 1 at most); answers their number.
KtNat32 dense_levels(KtNat32 width, KtNat32 height, KtNat32 *widths, KtNat32 *heights);

// A texture coordinate wrapped into [0, 1): the fractional part (plus 1 below 0),
// a value that counts as 1 becoming 0; anything not finite reads as 0.
KtDouble wrap_coordinate(KtDouble v);

}  // namespace si

struct _KtTiledSAT;

/* A sampler of a texture kind: (module context, colour, count, texture). */
using SiSamplerFunc = KtStatus (*)(SiContext *c, KtFloat *colour, KtNat32 count, KtTexture *texture);

/* ---- tiled summed-area tables ------------------------------------------------------------------ */
struct SiSatTile;
using SiTileGet1 = KtDouble (*)(const void *data, std::size_t index);
using SiTileGet3 = void (*)(const void *data, std::size_t index, KtDouble *sum);

struct SiSatTile {
  KtNat32 type;              // 1 32-bit unsigned entries, 2 single, 3 double
  KtNat32 x0, y0;            // first texel
  KtNat32 table_width, table_height;
  KtNat32 channels;
  void *data;                // table_height rows of table_width entries of channels values
  KtDouble *totals;          // channels sums of the tile's texels
  KtNat32 row_stride;        // entries
  KtNat32 width, height;     // texels
  KtNat32 last_column, last_row;
  KtNat32 x_end, y_end;
  SiTileGet1 get1;
  SiTileGet3 get3;
};

struct _KtTiledSAT {
  KtNat32 kind;              // 7, 8 or 9
  KtNat32 width, height;
  KtNat32 channels;
  KtNat32 tile_width, tile_height;
  KtNat32 tile_columns, tile_rows;
  SiSatTile **rows;          // tile_rows arrays of tile_columns tiles
  KtDouble *totals;          // channels sums over the whole texture
  KtNat32 max_x, max_y;
};
typedef struct _KtTiledSAT KtTiledSAT;

/* ---- the record (si_texture_map.cpp) --------------------------------------------------------------- */
// Where a build takes its texels from: an image by its depth and row stride (its bytes
// through a texel table for a float texture), a dense array of the texture's own
// layout, or the caller's access function.
struct SiTexelSource {
  const KtNat8 *texels = nullptr;  // pixel (0, 0)
  std::size_t row_stride = 0;      // bytes from one row to the next
  KtNat32 pixel_stride = 0;        // bytes from one pixel to the next
  KtNat32 channels = 0;            // leading values of a pixel that are texel channels: 1 or 3
  bool floats = false;             // the values are floats, else bytes
  const KtFloat *table = nullptr;  // each byte read as its float here
  SiAccessFunc access = nullptr;   // when set, every texel comes from it, row after row
  void *context = nullptr;
};
// Whether runs of the source are read where they lie, without a scratch row.
bool ks_si_texels_in_place(const SiTexelSource &s, const KtTexture *t);
// The texels x0 .. x0 + n - 1 of row y in the texture's own layout (its channels, of
// its texel type): where they lie in the source when it holds them so, else written to
// scratch, which takes n texels. Not for access functions, which read in their order.
const KtNat8 *ks_si_texel_run(const SiTexelSource &s, const KtTexture *t, KtNat32 x0, KtNat32 y, KtNat32 n,
                              KtNat8 *scratch);
// The texel table of an 8-bit image (KI_TEXTURE_TEXEL_TABLE), null when it has none.
const KtFloat *ks_si_image_texel_table(KtImage *image);
// The layout of a texture's derived data: false when a size passes what one block can
// hold or the texture is out of range.
struct SiTextureLayout {
  KtNat32 row_stride, pixel_bytes, table_bytes, block_bytes;
};
bool ks_si_texture_layout(const KtTexture *t, bool pixels_in_block, SiTextureLayout *out);
// Like ks_si_create_texture_map with the texels of an image (by its depth and row stride).
KtTexture *ks_si_create_texture_from_image(KtImage *image, KtNat32 channels, KtBoolean create_purged);
KtStatus ks_si_recreate_texture(KtTexture *t);
KtStatus ks_si_do_recreate_texture(KtTexture *t, KtImage *image);
// Frees a record's derived data (block, separate texels, tiles); the record keeps its
// sizes.
void ks_si_texture_free_data(KtTexture *t);
// ORs a failure into the system's status word.
void ks_si_texture_status(KtStatus s);

inline void ks_si_texture_set_purged(KtTexture *t, KtBoolean purged) {
  __atomic_store_n(&t->purged, purged, __ATOMIC_RELEASE);
}
void ks_si_texture_mean(const KtTexture *t, KtFloat *colour, KtNat32 count);

// The footprint of the current sample for an area sampler: squares for mip-maps,
// rectangles whose half widths are at least the texture's half texels for summed-area
// tables. False when the sample has none: the point sample is in colour then, with
// its status in *status.
bool ks_si_texture_footprint(SiContext *c, KtTexture *t, KtFloat *colour, KtNat32 count, KtNat32 *n, KtSTRect **rects,
                             KtStatus *status);
// The screen extents of the texture's steps at the shading point, for rough sampling:
// false when the sample has no screen position, derivative or softness.
bool ks_si_rough_extents(SiContext *c, const KtTexture *t, KtFloat *extent_s, KtFloat *extent_t);

/* ---- the cache (si_texture_cache.cpp) ---------------------------------------------------------------- */
void si_purge_texture(KtTexture *t);
// Purges the bump maps that can be made again from their files (si_bump.cpp).
void ks_si_bump_purge(SiTextureCache *cache);
// An image file for a texture: along the texture search path (control 0x50017), else
// by its name; *copy_failed when the found name could not be kept.
KtImage *ks_si_texture_image_read(SiContext *c, const char *name, bool *copy_failed);

/* ---- mip-maps (si_mipmap.cpp) -------------------------------------------------------------------------- */
KtInt32 scale_texture(KtTexture *t);
KtInt32 scale_texture_hdri(KtTexture *t);
KtInt32 build_mip_map(KtTexture *t);
KtFloat calculate_tex_float(KtNat32 w, KtNat32 h, KtNat32 stride, KtDouble s, KtDouble t, const KtNat8 *texels);
KtFloat calculate_tex_hdri_float(KtNat32 w, KtNat32 h, KtNat32 stride, KtDouble s, KtDouble t,
                                 const KtFloat *texels);
void calculate_tex_colour(KtFloat *colour, KtNat32 w, KtNat32 h, KtDouble s, KtDouble t, const KtNat8 *texels);
void calculate_tex_hdri_colour(KtFloat *colour, KtNat32 w, KtNat32 h, KtDouble s, KtDouble t, const KtFloat *texels);
struct SiLevelChoice {
  KtFloat width;     // of the footprint
  KtFloat fraction;  // between the level and the next finer one
  KtNat32 level;
  KtNat32 level_width, level_height;
};
void find_square_colour(KtNat32 count, const KtTexture *t, const SiLevelChoice &choice, KtDouble s, KtDouble tc,
                        KtFloat *colour);
KtStatus txt_sample_point_mipmap(SiContext *c, KtFloat *colour, KtNat32 count, KtTexture *t);
KtStatus txt_sample_area_mipmap(SiContext *c, KtFloat *colour, KtNat32 count, KtTexture *t);
KtStatus txt_sample_area_rough_mipmap(SiContext *c, KtFloat *colour, KtNat32 count, KtTexture *t);

/* ---- summed-area tables (si_sat.cpp) -------------------------------------------------------------------- */
KtInt32 build_sat(KtTexture *t);
KtInt32 build_sat_hdri(KtTexture *t);
void ks_si_get_1comp_sat_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                     KtFloat *weight);
void ks_si_get_1comp_int_sat_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                         KtFloat *weight);
void ks_si_get_1comp_sat_hdri_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                          KtFloat *weight);
void ks_si_get_3comp_int_sat_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                         KtFloat *weight);
// The rectangle split at the texture's wrap lines, each part summed by the texture's
// area function: count 1 or 3 components into colour, the weights into *weight.
void si_split_on_ints(KtTexture *t, KtNat32 count, const KtSTRect *rect, KtNat32 budget, KtFloat *colour,
                      KtFloat *weight);
void si_split_on_ints_3c(KtFloat *colour, KtTexture *t, const KtSTRect *rect, KtFloat *weight, KtNat32 budget);
KtStatus txt_sample_point_sat(SiContext *c, KtFloat *colour, KtNat32 count, KtTexture *t);
KtStatus txt_sample_area_sat(SiContext *c, KtFloat *colour, KtNat32 count, KtTexture *t);
KtStatus txt_sample_area_rough_sat(SiContext *c, KtFloat *colour, KtNat32 count, KtTexture *t);
// The texel at (s, t) of any kind, unscaled: bytes for 8-bit kinds, floats otherwise.
KtStatus txt_sample_point_sat_s_t_nat8(KtTexture *t, KtNat32 count, void *texel, KtDouble s, KtDouble tc);

/* ---- tiled summed-area tables (si_tiled_sat.cpp) -------------------------------------------------------- */
KtInt32 ks_si_tiled_sat_create(KtTexture *t, KtNat32 kind);
// The same from the texels of a source rather than the texture's pixels: the tiles
// are the only copy of them made.
KtInt32 ks_si_tiled_sat_build(KtTexture *t, KtNat32 kind, const SiTexelSource &s);
KtStatus ks_si_tiled_sat_destroy(KtTexture *t);
void ks_si_tiled_sat_sample_point_float(KtTexture *t, KtNat32 count, KtFloat s, KtFloat tc, KtFloat *colour);
void ks_si_tiled_sat_sample_point_nat(KtTexture *t, KtNat32 count, KtFloat s, KtFloat tc, void *texel);
void ks_si_get_1comp_tiled_sat_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                           KtFloat *weight);
void ks_si_get_3comp_tiled_sat_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                           KtFloat *weight);

/* ---- shaders (si_texture_props.cpp) ------------------------------------------------------------------- */
// The byte a colour channel is stored as: clamped to [0, 1] (NaN gives 0), times 255,
// truncated.
KtNat8 ks_si_colour_byte(KtFloat v);
// KsShaderEvaluateColour and KsShaderEvaluateTransparency for a caller that holds the
// thread's module context: the globals the shader ran on (results in Co, or To and
// alpha), or null for a null context.
KtShaderGlobals *ks_si_evaluate_colour(SiContext *c, KtShadeContext *ctx, struct _KtShader *shader);
KtShaderGlobals *ks_si_evaluate_transparency(SiContext *c, KtShadeContext *ctx, struct _KtShader *shader);
KtInt32 is_arg_in_arg_list(struct _KtShader *shader, const char *name);

#endif /* KI_SI_TEXTURE_BUILD_H */
