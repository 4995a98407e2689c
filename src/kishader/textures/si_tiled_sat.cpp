// Tiled summed-area tables: the table of a large texture cut into square tiles, each
// a complete summed-area table of its own texels, so that no allocation grows with
// the texture and the sums of 8-bit tiles stay within 32 bits. An area sum composes
// the tiles' tables into the table of the whole texture relative to the tile that
// holds the rectangle's first corner: tiles wholly inside count by their totals,
// tiles on its edges by their seam entries.

#include <algorithm>
#include <cstring>

#include "kimemman.h"
#include "si_texture.h"
#include "textures/si_texture_build.h"

namespace {

using si::kBad;

constexpr KtNat32 kTypeNat32 = 1, kTypeSingle = 2, kTypeDouble = 3;

KtDouble get_nat32(const void *d, std::size_t i) { return static_cast<const KtNat32 *>(d)[i]; }
KtDouble get_single(const void *d, std::size_t i) { return static_cast<const KtFloat *>(d)[i]; }
KtDouble get_double(const void *d, std::size_t i) { return static_cast<const KtDouble *>(d)[i]; }
template <SiTileGet1 get>
void get_3comp(const void *d, std::size_t i, KtDouble *sum) {
  sum[0] += get(d, i);
  sum[1] += get(d, i + 1);
  sum[2] += get(d, i + 2);
}

KtNat32 entry_bytes(KtNat32 type) { return type == kTypeNat32 ? 4u : (type == kTypeSingle ? 4u : 8u); }

void *allocate(std::uint64_t bytes) {
  if (bytes == 0 || bytes > si::kLargestBlock) return nullptr;
  return KiAllocate(static_cast<KtNat32>(bytes));
}

KtStatus si_free_sat_tile(SiSatTile *tile) {
  KiDeallocate(tile->data);
  KiDeallocate(tile->totals);
  tile->data = nullptr;
  tile->totals = nullptr;
  return 0;
}

void free_header(KtTiledSAT *h) {
  if (!h) return;
  if (h->rows) {
    for (KtNat32 r = 0; r < h->tile_rows; ++r) {
      if (!h->rows[r]) continue;
      for (KtNat32 c = 0; c < h->tile_columns; ++c) si_free_sat_tile(&h->rows[r][c]);
      KiDeallocate(h->rows[r]);
    }
    KiDeallocate(h->rows);
  }
  KiDeallocate(h->totals);
  KiDeallocate(h);
}

// The entry at the global table position (x, y) of a tile that reaches it.
inline std::size_t index_of(const SiSatTile &tile, KtNat32 x, KtNat32 y) {
  return static_cast<std::size_t>(x - tile.x0) * tile.channels + static_cast<std::size_t>(y - tile.y0) * tile.row_stride;
}

// What a tile's build reads its texels from: the source, and a scratch row of a
// tile's width where the source's runs are not the texture's own layout.
struct Texels {
  const SiTexelSource &source;
  KtNat8 *scratch;
};

// Fills a tile's table from the texture's texels: row 0 and column 0 are 0.
template <typename E, typename Acc>
void build_tile(const KtTexture *t, const Texels &texels, SiSatTile &tile) {
  const KtNat32 ch = tile.channels;
  E *e = static_cast<E *>(tile.data);
  const std::size_t stride = tile.row_stride;
  std::fill(e, e + stride, E{});
  const bool bytes = t->kind == KI_TEXTURE_KIND_TILED;
  for (KtNat32 y = 1; y <= tile.height; ++y) {
    E *row = e + y * stride, *above = row - stride;
    for (KtNat32 c = 0; c < ch; ++c) row[c] = E{};
    const KtNat8 *src = ks_si_texel_run(texels.source, t, tile.x0, tile.y0 + y - 1, tile.width, texels.scratch);
    for (KtNat32 x = 1; x <= tile.width; ++x) {
      const std::size_t texel = static_cast<std::size_t>(x - 1) * ch;
      for (KtNat32 c = 0; c < ch; ++c) {
        Acc v;
        if (bytes) {
          v = static_cast<Acc>(src[texel + c]);
        } else {
          KtFloat f;
          std::memcpy(&f, src + (texel + c) * sizeof(KtFloat), sizeof f);
          v = static_cast<Acc>(f);
        }
        const std::size_t k = static_cast<std::size_t>(x) * ch + c;
        row[k] = static_cast<E>(v + static_cast<Acc>(row[k - ch]) + static_cast<Acc>(above[k]) -
                                static_cast<Acc>(above[k - ch]));
      }
    }
  }
  for (KtNat32 c = 0; c < ch; ++c) tile.totals[c] = static_cast<KtDouble>(e[tile.last_row + tile.last_column + c]);
}

bool make_tile(const KtTexture *t, const Texels &texels, KtTiledSAT *h, SiSatTile &tile, KtNat32 x0, KtNat32 y0,
               KtNat32 w, KtNat32 hh) {
  const KtNat32 type = h->kind == KI_TEXTURE_KIND_TILED ? kTypeNat32 : (h->kind == KI_TEXTURE_KIND_TILED_FLOAT ? kTypeSingle : kTypeDouble);
  tile.type = type;
  tile.x0 = x0;
  tile.y0 = y0;
  tile.width = w;
  tile.height = hh;
  tile.table_width = w + 1;
  tile.table_height = hh + 1;
  tile.channels = h->channels;
  tile.row_stride = tile.table_width * tile.channels;
  tile.last_column = w * tile.channels;
  tile.last_row = hh * tile.row_stride;
  tile.x_end = x0 + w;
  tile.y_end = y0 + hh;
  tile.get1 = type == kTypeNat32 ? get_nat32 : (type == kTypeSingle ? get_single : get_double);
  tile.get3 = type == kTypeNat32 ? get_3comp<get_nat32> : (type == kTypeSingle ? get_3comp<get_single> : get_3comp<get_double>);
  const std::uint64_t entries = std::uint64_t{tile.table_width} * tile.table_height * tile.channels;
  tile.data = allocate(entries * entry_bytes(type));
  tile.totals = static_cast<KtDouble *>(allocate(std::uint64_t{tile.channels} * sizeof(KtDouble)));
  if (!tile.data || !tile.totals) return false;
  switch (type) {
    case kTypeNat32: build_tile<KtNat32, KtNat32>(t, texels, tile); break;
    case kTypeSingle: build_tile<KtFloat, KtDouble>(t, texels, tile); break;
    default: build_tile<KtDouble, KtDouble>(t, texels, tile); break;
  }
  for (KtNat32 c = 0; c < tile.channels; ++c) h->totals[c] += tile.totals[c];
  return true;
}

KtNat32 tile_side(const SiContext *c, KtNat32 kind) {
  if (!c) return 0;
  switch (kind) {
    case KI_TEXTURE_KIND_TILED: return std::min(c->tiled_sat_limit, si::kLargestTile8);
    case KI_TEXTURE_KIND_TILED_FLOAT: return c->tiled_sat_tile_x;
    default: return c->tiled_sat_tile_y;
  }
}

/* ---- the composite table -------------------------------------------------------------------------------- */

// Reads the composite table relative to the base tile (row0, col0): the sum of the
// texels in [base x0, x) x [base y0, y), given the tile column cx and row cy that
// reach (x, y).
struct Composite {
  const KtTiledSAT *h;
  KtNat32 row0, col0;
  KtNat32 comps;  // 1, or 3 for a 3-channel texture

  void entry(const SiSatTile &tile, KtNat32 x, KtNat32 y, KtDouble *sum) const {
    const std::size_t i = index_of(tile, x, y);
    if (comps == 3)
      tile.get3(tile.data, i, sum);
    else
      sum[0] += tile.get1(tile.data, i);
  }

  void at(KtNat32 x, KtNat32 cx, KtNat32 y, KtNat32 cy, KtDouble *sum) const {
    sum[0] = sum[1] = sum[2] = 0.0;
    for (KtNat32 r = row0; r < cy; ++r) {
      const SiSatTile *row = h->rows[r];
      for (KtNat32 c = col0; c < cx; ++c)
        for (KtNat32 k = 0; k < comps; ++k) sum[k] += row[c].totals[k];
      entry(row[cx], x, row[cx].y_end, sum);
    }
    const SiSatTile *row = h->rows[cy];
    for (KtNat32 c = col0; c < cx; ++c) entry(row[c], row[c].x_end, y, sum);
    entry(row[cx], x, y, sum);
  }
};

inline KtNat32 column_of(const KtTiledSAT *h, KtNat32 x) { return std::min(x / h->tile_width, h->tile_columns - 1); }
inline KtNat32 row_of(const KtTiledSAT *h, KtNat32 y) { return std::min(y / h->tile_height, h->tile_rows - 1); }

// The tile that holds a whole-texel box, or null when the box reaches into several:
// its first corner's tile by s0 x (W - 1) and t0 x (H - 1), and the tile of the texel
// after its last corner, so that a corner on a seam is taken from the tile before it.
const SiSatTile *one_tile_of(const KtTiledSAT *h, const KtSTRect *r) {
  auto base = [](KtFloat v, KtNat32 side) -> KtNat32 {
    const KtDouble x = static_cast<KtDouble>(v) * (side - 1.0);
    return x > 0 ? (x < 4294967295.0 ? static_cast<KtNat32>(x) : 0xFFFFFFFFu) : 0u;
  };
  const KtNat32 p0 = base(r->s0, h->width), p1 = base(r->s1, h->width);
  const KtNat32 q0 = base(r->t0, h->height), q1 = base(r->t1, h->height);
  const KtNat32 col0 = p0 / h->tile_width, col2 = std::min<KtNat32>(h->width - 1, p1 + 1) / h->tile_width;
  const KtNat32 row0 = q0 / h->tile_height, row2 = std::min<KtNat32>(h->height - 1, q1 + 1) / h->tile_height;
  if (col0 != col2 || row0 != row2 || col0 >= h->tile_columns || row0 >= h->tile_rows) return nullptr;
  return &h->rows[row0][col0];
}

// A whole-texel box inside one tile, in the tile's own arithmetic: 32-bit unsigned
// entries wrap, single entries are summed in single precision, double in double.
template <typename E>
KtDouble box_in_tile(const SiSatTile &tile, KtNat32 i0, KtNat32 i1, KtNat32 j0, KtNat32 j1, KtNat32 c) {
  const E *e = static_cast<const E *>(tile.data);
  const E sum = static_cast<E>(static_cast<E>(e[index_of(tile, i1, j1) + c] - e[index_of(tile, i0, j1) + c]) -
                               e[index_of(tile, i1, j0) + c]) +
                e[index_of(tile, i0, j0) + c];
  return static_cast<KtDouble>(sum);
}

void tiled_area(KtTexture *t, const KtSTRect *r, KtNat32 n, KtNat32 comps, KtDouble *out, KtFloat *weight) {
  const auto *h = static_cast<const KtTiledSAT *>(t->sat);
  const si::Corners k = si::corners_of(r, h->width, h->height);
  const KtDouble X0 = k.x0, X1 = k.x1, Y0 = k.y0, Y1 = k.y1;
  const KtNat32 ix0 = k.i0, ix1 = k.i1, iy0 = k.j0, iy1 = k.j1, ex = k.I1, ey = k.J1, nx0 = k.I0, ny0 = k.J0;
  const Composite g{h, row_of(h, iy0), column_of(h, ix0), comps};
  KtDouble a[3], b[3], c[3], d[3];
  if (ex - ix0 > n || ey - iy0 > n) {
    *weight += static_cast<KtFloat>(static_cast<KtDouble>(ex - ix0) * (ey - iy0));
    if (const SiSatTile *tile = one_tile_of(h, r);
        tile && ix0 >= tile->x0 && ex <= tile->x_end && iy0 >= tile->y0 && ey <= tile->y_end) {
      for (KtNat32 k = 0; k < comps; ++k)
        out[k] = tile->type == kTypeNat32    ? box_in_tile<KtNat32>(*tile, ix0, ex, iy0, ey, k)
                 : tile->type == kTypeSingle ? box_in_tile<KtFloat>(*tile, ix0, ex, iy0, ey, k)
                                             : box_in_tile<KtDouble>(*tile, ix0, ex, iy0, ey, k);
      return;
    }
    const KtNat32 cx0 = g.col0, cx1 = column_of(h, ex), cy0 = g.row0, cy1 = row_of(h, ey);
    g.at(ex, cx1, ey, cy1, a);
    g.at(ix0, cx0, ey, cy1, b);
    g.at(ex, cx1, iy0, cy0, c);
    g.at(ix0, cx0, iy0, cy0, d);
    for (KtNat32 k = 0; k < comps; ++k) out[k] = a[k] - b[k] - c[k] + d[k];
    return;
  }
  *weight += static_cast<KtFloat>((X1 - X0) * (Y1 - Y0));
  // The tile columns and rows of the corners' texel positions.
  const KtNat32 xs[4] = {ix0, nx0, ix1, ex}, ys[4] = {iy0, ny0, iy1, ey};
  KtNat32 cs[4], rs[4];
  for (int k = 0; k < 4; ++k) {
    cs[k] = column_of(h, xs[k]);
    rs[k] = row_of(h, ys[k]);
  }
  // The composite bilinearly interpolated at (X, Y) between positions (xi, yj) and
  // (xi', yj') of the lists above.
  auto corner = [&](KtDouble X, KtDouble Y, int i, int i1, int j, int j1, KtDouble *v) {
    const KtDouble fx = X - xs[i], fy = Y - ys[j], gx = 1 - fx, gy = 1 - fy;
    KtDouble p00[3], p10[3], p01[3], p11[3];
    g.at(xs[i], cs[i], ys[j], rs[j], p00);
    g.at(xs[i1], cs[i1], ys[j], rs[j], p10);
    g.at(xs[i], cs[i], ys[j1], rs[j1], p01);
    g.at(xs[i1], cs[i1], ys[j1], rs[j1], p11);
    for (KtNat32 k = 0; k < comps; ++k) v[k] = gy * (gx * p00[k] + fx * p10[k]) + fy * (gx * p01[k] + fx * p11[k]);
  };
  corner(X0, Y0, 0, 1, 0, 1, a);
  corner(X1, Y0, 2, 3, 0, 1, b);
  corner(X0, Y1, 0, 1, 2, 3, c);
  corner(X1, Y1, 2, 3, 2, 3, d);
  for (KtNat32 k = 0; k < comps; ++k) out[k] = d[k] - c[k] - b[k] + a[k];
}

// The texel at (s, t): the four entries about it lie in one tile.
void point_values(const KtTexture *t, KtFloat s, KtFloat tc, KtDouble *v) {
  const auto *h = static_cast<const KtTiledSAT *>(t->sat);
  const KtFloat fx = static_cast<KtFloat>(h->width) * s, fy = static_cast<KtFloat>(h->height) * tc;
  KtNat32 x = fx > 0.0f ? static_cast<KtNat32>(fx) : 0u, y = fy > 0.0f ? static_cast<KtNat32>(fy) : 0u;
  if (x + 1 > h->width) x = 0;
  if (y + 1 > h->height) y = 0;
  const SiSatTile &tile = h->rows[row_of(h, y)][column_of(h, x)];
  for (KtNat32 c = 0; c < tile.channels; ++c) {
    auto e = [&](KtNat32 a, KtNat32 b) { return tile.get1(tile.data, index_of(tile, a, b) + c); };
    v[c] = e(x + 1, y + 1) - e(x, y + 1) - e(x + 1, y) + e(x, y);
  }
}

}  // namespace

KtInt32 ks_si_tiled_sat_create(KtTexture *t, KtNat32 kind) {
  if (!t || !t->pixels) return 0;
  SiTexelSource pixels;
  pixels.texels = static_cast<const KtNat8 *>(t->pixels);
  pixels.row_stride = t->row_stride;
  pixels.channels = t->channels;
  pixels.floats = si::is_float_kind(t->kind);
  pixels.pixel_stride = t->channels * (pixels.floats ? 4u : 1u);
  return ks_si_tiled_sat_build(t, kind, pixels);
}

KtInt32 ks_si_tiled_sat_build(KtTexture *t, KtNat32 kind, const SiTexelSource &source) {
  if (!t || t->width == 0 || t->height == 0 || t->width > si::kLargestSide || t->height > si::kLargestSide ||
      t->channels == 0 || t->channels > 3 || !si::is_tiled_kind(kind) || !source.texels || source.access)
    return 0;
  const KtNat32 side = tile_side(ks_si_context(), kind);
  if (side == 0) return 0;
  // One tile's row of converted texels serves every tile in turn.
  KtNat8 *scratch = nullptr;
  if (!ks_si_texels_in_place(source, t)) {
    const KtNat32 texel = t->channels * (si::is_float_kind(t->kind) ? 4u : 1u);
    scratch = static_cast<KtNat8 *>(allocate(std::uint64_t{std::min(side, t->width)} * texel));
    if (!scratch) return 0;
  }
  struct Scratch {
    KtNat8 *p;
    ~Scratch() { KiDeallocate(p); }
  } held{scratch};
  const Texels texels{source, scratch};
  auto *h = static_cast<KtTiledSAT *>(KiAllocate(sizeof(KtTiledSAT)));
  if (!h) return 0;
  std::memset(h, 0, sizeof *h);
  h->kind = kind;
  h->width = t->width;
  h->height = t->height;
  h->channels = t->channels;
  h->max_x = t->width - 1;
  h->max_y = t->height - 1;
  t->inv_width = 1.0 / t->width;
  t->inv_height = 1.0 / t->height;
  t->half_texel_s = static_cast<KtFloat>(0.5 * t->inv_width);
  t->half_texel_t = static_cast<KtFloat>(0.5 * t->inv_height);
  h->tile_width = h->tile_height = side;
  h->tile_columns = (t->width + side - 1) / side;
  h->tile_rows = (t->height + side - 1) / side;
  h->totals = static_cast<KtDouble *>(allocate(std::uint64_t{h->channels} * sizeof(KtDouble)));
  h->rows = static_cast<SiSatTile **>(allocate(std::uint64_t{h->tile_rows} * sizeof(SiSatTile *)));
  if (h->rows) std::fill(h->rows, h->rows + h->tile_rows, nullptr);
  if (!h->totals || !h->rows) {
    free_header(h);
    return 0;
  }
  std::fill(h->totals, h->totals + h->channels, 0.0);
  for (KtNat32 r = 0; r < h->tile_rows; ++r) {
    const KtNat32 y0 = r * side, th = std::min(side, t->height - y0);
    h->rows[r] = static_cast<SiSatTile *>(allocate(std::uint64_t{h->tile_columns} * sizeof(SiSatTile)));
    if (!h->rows[r]) {
      free_header(h);
      return 0;
    }
    std::memset(h->rows[r], 0, sizeof(SiSatTile) * h->tile_columns);
    for (KtNat32 c = 0; c < h->tile_columns; ++c) {
      const KtNat32 x0 = c * side, tw = std::min(side, t->width - x0);
      if (!make_tile(t, texels, h, h->rows[r][c], x0, y0, tw, th)) {
        free_header(h);
        return 0;
      }
    }
  }
  t->sat_normaliser = kind == KI_TEXTURE_KIND_TILED ? 1.0 / (255.0 * t->width * t->height)
                                                    : 1.0 / (static_cast<KtDouble>(t->width) * t->height);
  for (KtNat32 c = 0; c < 3; ++c)
    t->average_colour[c] = static_cast<KtFloat>(h->totals[t->channels == 3 ? c : 0] * t->sat_normaliser);
  t->sat = h;
  t->area_fn_1comp = ks_si_get_1comp_tiled_sat_area_colour;
  t->area_fn_3comp = ks_si_get_3comp_tiled_sat_area_colour;
  return 1;
}

KtStatus ks_si_tiled_sat_destroy(KtTexture *t) {
  if (!t || !t->sat || !si::is_tiled_kind(t->kind)) return kBad;
  free_header(static_cast<KtTiledSAT *>(t->sat));
  t->sat = nullptr;
  return 0;
}

void ks_si_tiled_sat_sample_point_float(KtTexture *t, KtNat32 count, KtFloat s, KtFloat tc, KtFloat *colour) {
  KtDouble v[3] = {};
  point_values(t, s, tc, v);
  const KtFloat scale = t->kind == KI_TEXTURE_KIND_TILED ? si::kByteScale : 1.0f;
  const bool three = t->channels == 3;
  colour[0] = static_cast<KtFloat>(v[0]) * scale;
  if (count != 3) return;
  colour[1] = static_cast<KtFloat>(v[three ? 1 : 0]) * scale;
  colour[2] = static_cast<KtFloat>(v[three ? 2 : 0]) * scale;
}

void ks_si_tiled_sat_sample_point_nat(KtTexture *t, KtNat32 count, KtFloat s, KtFloat tc, void *texel) {
  KtDouble v[3] = {};
  point_values(t, s, tc, v);
  const KtNat32 n = count == 3 ? 3 : 1;
  const bool three = t->channels == 3;
  for (KtNat32 c = 0; c < n; ++c) {
    const KtDouble x = v[three ? c : 0];
    if (t->kind == KI_TEXTURE_KIND_TILED)
      static_cast<KtNat8 *>(texel)[c] = static_cast<KtNat8>(std::clamp(x, 0.0, 255.0));
    else
      static_cast<KtFloat *>(texel)[c] = static_cast<KtFloat>(x);
  }
}

void ks_si_get_1comp_tiled_sat_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                           KtFloat *weight) {
  KtDouble out[3] = {};
  tiled_area(t, r, budget, 1, out, weight);
  value[0] = static_cast<KtFloat>(out[0]);
}

void ks_si_get_3comp_tiled_sat_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                           KtFloat *weight) {
  KtDouble out[3] = {};
  const KtNat32 comps = t->channels == 3 ? 3 : 1;
  tiled_area(t, r, budget, comps, out, weight);
  for (KtNat32 k = 0; k < 3; ++k) value[k] = static_cast<KtFloat>(out[comps == 3 ? k : 0]);
}
