// Summed-area tables: the whole tables of 8-bit and float textures, the family of
// area functions that read the sum over a rectangle out of a table, the split of a
// footprint at the texture's wrap lines, and the three samplers of summed-area
// textures (a point, the rectangles of the sample's footprint, a footprint estimated
// from the texture derivatives) with the raw texel reader of every kind.
//
// Every corner of a rectangle is clamped into the table: a footprint wider than the
// texture still reads inside it.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "si_antialias.h"
#include "si_texture.h"
#include "textures/si_texture_build.h"

namespace {

using si::kBad;

// Limit for the ends of a three-component rectangle, applied before whole periods are taken off;
// it also makes infinite ends finite.
constexpr KtDouble kLargestCoordinate = 1e8;
// Largest channel total for which build_sat picks the area function in eighths. A 512 x 512
// texture of 255s sums to 66846720 and still fits.
constexpr KtNat32 kIntegerAreaLimit = 0x3FFFFFFu;
constexpr KtFloat kSmallestWeight = 1e-6f;
constexpr KtStatus kClampedStatus = KI_STATUS_WARNING | 0x08000000u | KI_STATUS_FAIL;  // 0x28000002

// The texture's mean over the rectangle, as an area function would give it, for a
// texture left without data.
void mean_area(const KtTexture *t, const KtSTRect *r, KtNat32 comps, KtFloat *value, KtFloat *weight, KtDouble unit) {
  // The area is in texels, with each side held to one period. Multiplying the mean by it, and by
  // unit, lets normalise divide both out again and return the mean.
  const KtDouble area = si::clamp_to(r->s1 - r->s0, 1.0) * t->width * si::clamp_to(r->t1 - r->t0, 1.0) * t->height;
  for (KtNat32 c = 0; c < comps; ++c) value[c] = static_cast<KtFloat>(t->average_colour[c] * unit * area);
  *weight += static_cast<KtFloat>(area);
}

// A whole table: entry (i, j) of channel c.
template <typename E>
struct Table {
  // Entry (i, j) is the sum of the texels left of column i and above row j, so row 0 and column 0
  // are zero. stride counts entries, not bytes.
  const E *entries;
  std::size_t stride;
  KtNat32 channels;
  KtDouble at(KtNat32 i, KtNat32 j, KtNat32 c) const {
    // Conversion to double comes before any subtraction, so differences of unsigned entries cannot
    // wrap round.
    return static_cast<KtDouble>(entries[j * stride + static_cast<std::size_t>(i) * channels + c]);
  }
};

template <typename E>
Table<E> table_of(const KtTexture *t) {
  return Table<E>{static_cast<const E *>(t->sat), t->sat_row_stride, t->channels};
}

// The reference area sum of `comps` channels, in double from entries of type E.
template <typename E>
void area_sum(const KtTexture *t, const KtSTRect *r, KtNat32 budget, KtNat32 comps, KtDouble *out,
              KtFloat *weight) {
  const Table<E> S = table_of<E>(t);
  const si::Corners k = si::corners_of(r, t->width, t->height);
  const KtDouble x0 = k.x0, x1 = k.x1, y0 = k.y0, y1 = k.y1;
  const KtNat32 i0 = k.i0, i1 = k.i1, j0 = k.j0, j1 = k.j1, I0 = k.I0, J0 = k.J0, I1 = k.I1, J1 = k.J1;
  // A rectangle with either side over the budget is widened to whole entries and read without
  // interpolation. The weight counts the texels of the widened box, so sum and weight still
  // describe the same area.
  if (I1 - i0 > budget || J1 - j0 > budget) {
    for (KtNat32 c = 0; c < comps; ++c) out[c] = S.at(I1, J1, c) - S.at(i0, J1, c) - S.at(I1, j0, c) + S.at(i0, j0, c);
    *weight += static_cast<KtFloat>(static_cast<KtDouble>(I1 - i0) * (J1 - j0));
    return;
  }
  *weight += static_cast<KtFloat>((x1 - x0) * (y1 - y0));
  // Interpolating the table between four entries gives the exact sum up to a fractional corner,
  // because a texel is constant over its square. For a row of texels 10, 20 the table reads 0, 10,
  // 30; from 0.5 to 1.5 it gives 20 - 5 = 15 with weight 1.
  auto B = [&](KtDouble x, KtDouble y, KtNat32 i, KtNat32 j, KtNat32 I, KtNat32 J, KtNat32 c) {
    const KtDouble fx = x - i, fy = y - j;
    return (1 - fy) * ((1 - fx) * S.at(i, j, c) + fx * S.at(I, j, c)) + fy * ((1 - fx) * S.at(i, J, c) + fx * S.at(I, J, c));
  };
  for (KtNat32 c = 0; c < comps; ++c)
    out[c] = B(x0, y0, i0, j0, I0, J0, c) - B(x1, y0, i1, j0, I1, J0, c) - B(x0, y1, i0, j1, I0, J1, c) +
             B(x1, y1, i1, j1, I1, J1, c);
}

// Positions in eighths of a texel: values and weights come out 64 times larger.
void area_sum_eighths(const KtTexture *t, const KtSTRect *r, KtNat32 budget, KtNat32 comps, KtDouble *out,
                      KtFloat *weight) {
  const Table<KtNat32> S = table_of<KtNat32>(t);
  const KtNat32 W = t->width, H = t->height;
  // The product is rounded to single precision, held to the table and cut to a whole eighth. For
  // side 16 and v = 0.33, 42.24 becomes 42: texel 5 and two eighths.
  auto eighths = [](KtFloat scale, KtFloat v, KtNat32 side) -> std::int64_t {
    const KtDouble p = si::clamp_to(static_cast<KtDouble>(static_cast<KtFloat>(scale * v)), 8.0 * side);
    return static_cast<std::int64_t>(p);
  };
  const KtFloat sw = static_cast<KtFloat>(8 * W), sh = static_cast<KtFloat>(8 * H);
  const std::int64_t x0 = eighths(sw, r->s0, W), x1 = eighths(sw, r->s1, W);
  const std::int64_t y0 = eighths(sh, r->t0, H), y1 = eighths(sh, r->t1, H);
  const auto i0 = static_cast<KtNat32>(x0 / 8), i1 = static_cast<KtNat32>(x1 / 8);
  const auto j0 = static_cast<KtNat32>(y0 / 8), j1 = static_cast<KtNat32>(y1 / 8);
  const KtNat32 I1 = std::min(i1 + 1, W), J1 = std::min(j1 + 1, H);
  const std::int64_t limit = 7 * static_cast<std::int64_t>(budget);
  // Unlike area_sum, this takes whole entries when both sides pass the limit. A budget of 16 gives
  // 112 eighths, or 14 texels.
  if (x1 - x0 > limit && y1 - y0 > limit) {
    // The factor 64 matches the scale of the interpolated branch. The parts of a split rectangle
    // can take different branches and are added together, so both must use the same units.
    for (KtNat32 c = 0; c < comps; ++c)
      out[c] = 64.0 * (S.at(I1, J1, c) - S.at(i0, J1, c) - S.at(I1, j0, c) + S.at(i0, j0, c));
    *weight += static_cast<KtFloat>(64.0 * (I1 - i0) * (J1 - j0));
    return;
  }
  const KtNat32 I0 = std::min(i0 + 1, W), J0 = std::min(j0 + 1, H);
  *weight += static_cast<KtFloat>(static_cast<KtDouble>(x1 - x0) * static_cast<KtDouble>(y1 - y0));
  // The two weights along an axis add up to 8, so a corner comes out 64 times its table value. The
  // weight, a product of two lengths in eighths, carries the same 64, and the division in
  // normalise cancels it.
  auto B = [&](std::int64_t x, std::int64_t y, KtNat32 i, KtNat32 j, KtNat32 I, KtNat32 J, KtNat32 c) {
    const std::int64_t fx = x - 8 * static_cast<std::int64_t>(i), fy = y - 8 * static_cast<std::int64_t>(j);
    return (8 - fy) * ((8 - fx) * S.at(i, j, c) + fx * S.at(I, j, c)) + fy * ((8 - fx) * S.at(i, J, c) + fx * S.at(I, J, c));
  };
  for (KtNat32 c = 0; c < comps; ++c)
    out[c] = B(x0, y0, i0, j0, I0, J0, c) - B(x1, y0, i1, j0, I1, J0, c) - B(x0, y1, i0, j1, I0, J1, c) +
             B(x1, y1, i1, j1, I1, J1, c);
}

// Entries of a float table carry rounding errors, so the difference of four of them can fall
// slightly below zero; clamp_negative removes that.
void store(const KtDouble *sum, KtNat32 comps, KtFloat *value, bool clamp_negative) {
  for (KtNat32 c = 0; c < comps; ++c) {
    KtFloat v = static_cast<KtFloat>(sum[c]);
    if (clamp_negative && v < 0.0f) v = 0.0f;
    value[c] = v;
  }
}

// The first channel.
template <typename E>
void one(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value, KtFloat *weight) {
  // Reads the table without asking whether the texture is ready, so the caller must have done
  // that; three checks for itself.
  KtDouble out = 0;
  area_sum<E>(t, r, budget, 1, &out, weight);
  *value = static_cast<KtFloat>(out);
}

// Three components: a 1-channel texture gives its one sum three times.
template <typename Sum>
void three(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value, KtFloat *weight, Sum sum,
           bool clamp_negative, KtDouble unit) {
  KtStatus ignored = 0;
  KtFloat mean[3];
  // A texture without data contributes its mean over the rectangle. The status is dropped, as an
  // area function has no way to return one.
  if (!ks_si_texture_ready(t, mean, 3, &ignored)) {
    mean_area(t, r, 3, value, weight, unit);
    return;
  }
  KtDouble out[3] = {};
  const KtNat32 comps = t->channels == 3 ? 3 : 1;
  sum(t, r, budget, comps, out, weight);
  store(out, comps, value, clamp_negative);
  if (comps == 1) value[1] = value[2] = value[0];
}

// S[j][i] = S[j][i - 1] - S[j - 1][i - 1] + S[j - 1][i] + texel(i - 1, j - 1) per
// channel (CH of them), in the entries' own arithmetic, reading the texels densely
// row after row.
template <typename E, KtNat32 CH>
void build_rows(KtTexture *t) {
  const KtNat32 W = t->width, H = t->height;
  E *S = static_cast<E *>(t->sat);
  const std::size_t stride = t->sat_row_stride;
  // The zero row, with the zero column set below, lets rectangles that start at an edge use the
  // same four-corner formula as the rest.
  std::fill(S, S + stride, E{});
  for (KtNat32 j = 1; j <= H; ++j) {
    E *row = S + j * stride;
    const E *above = row - stride;
    for (KtNat32 c = 0; c < CH; ++c) row[c] = E{};
    const KtNat8 *src = static_cast<const KtNat8 *>(t->pixels) + static_cast<std::size_t>(j - 1) * t->row_stride;
    const std::size_t n = static_cast<std::size_t>(W) * CH;
    // k runs over single values, so k + CH is the same channel one entry to the right.
    for (std::size_t k = 0; k < n; ++k) {
      E texel;
      if constexpr (std::is_integral_v<E>)
        texel = src[k];
      else
        std::memcpy(&texel, src + k * sizeof(E), sizeof(E));
      // row[k] - above[k] is the sum of this row so far. With texels 1, 2 over 3, 4 the last entry
      // is 4 - 1 + 3 + 4 = 10. Unsigned entries never dip below zero on the way, as row[k]
      // includes above[k].
      row[k + CH] = row[k] - above[k] + above[k + CH] + texel;
    }
  }
}

template <typename E>
void build_table(KtTexture *t) {
  if (t->channels == 3)
    build_rows<E, 3>(t);
  else
    build_rows<E, 1>(t);
}

// Must run before build_table, total or table_texel, which take their row stride from here.
void sat_geometry(KtTexture *t) {
  t->sat_width = t->width + 1;
  t->sat_height = t->height + 1;
  // Counted in entries, while the image's row_stride counts bytes.
  t->sat_row_stride = (t->width + 1) * t->channels;
  t->inv_width = 1.0 / t->width;
  t->inv_height = 1.0 / t->height;
  // Half a texel in texture space, the least half-width txt_sample_area_rough_sat gives its
  // rectangle.
  t->half_texel_s = static_cast<KtFloat>(0.5 / t->width);
  t->half_texel_t = static_cast<KtFloat>(0.5 / t->height);
}

template <typename E>
KtDouble total(const KtTexture *t, KtNat32 c) {
  // The last entry holds the sum of the whole texture.
  return table_of<E>(t).at(t->width, t->height, c);
}

// The texel at (s, t), wrapped, from a whole table.
template <typename E>
void table_texel(const KtTexture *t, KtDouble s, KtDouble tc, E *texel) {
  const KtNat32 W = t->width, H = t->height, ch = t->channels;
  // Texel x lies between entries x and x + 1, hence the added 1. A coordinate that rounds up to
  // the far edge wraps to the first texel.
  KtNat32 X = static_cast<KtNat32>(s * W) + 1, Y = static_cast<KtNat32>(tc * H) + 1;
  if (X >= W + 1) X = 1;
  if (Y >= H + 1) Y = 1;
  const E *S = static_cast<const E *>(t->sat);
  const std::size_t stride = t->sat_row_stride;
  for (KtNat32 c = 0; c < ch; ++c) {
    auto e = [&](KtNat32 i, KtNat32 j) { return S[j * stride + static_cast<std::size_t>(i) * ch + c]; };
    // For texels 1, 2 over 3, 4 the last one comes back as 10 + 1 - 3 - 4 = 4. The first addition
    // may pass 32 bits in an integer table, but unsigned arithmetic wraps and the subtractions
    // bring the right value back.
    texel[c] = static_cast<E>(e(X, Y) + e(X - 1, Y - 1) - e(X, Y - 1) - e(X - 1, Y));
  }
}

void channels_out(const KtFloat *v, KtNat32 channels, KtNat32 count, KtFloat *colour) {
  colour[0] = v[0];
  if (count != 3) return;
  colour[1] = v[channels == 3 ? 1 : 0];
  colour[2] = v[channels == 3 ? 2 : 0];
}

// Divides the summed values by the summed weight (and by 255 for 8-bit kinds).
void normalise(const KtTexture *t, const KtFloat *sum, KtFloat weight, KtNat32 count, KtFloat *colour) {
  const KtNat32 n = count == 3 ? 3 : 1;
  // Sums of bytes also need the 1/255, applied in double together with the division. The weight
  // must not be zero; both area samplers see to that before calling.
  if (si::is_byte_kind(t->kind)) {
    const KtDouble factor = si::kByteScaleDouble / weight;
    for (KtNat32 c = 0; c < n; ++c) colour[c] = static_cast<KtFloat>(sum[c] * factor);
  } else {
    for (KtNat32 c = 0; c < n; ++c) colour[c] = sum[c] / weight;
  }
}


}  // namespace

/* ---- building ------------------------------------------------------------------------------------------ */

KtInt32 build_sat(KtTexture *t) {
  // Expects memory for (width + 1) x (height + 1) entries per channel at t->sat; a refused texture
  // is left unchanged.
  if (!t || (t->channels != 1 && t->channels != 3) || !t->sat || !t->pixels) return 0;
  // 32-bit entries hold the sums of at most (2^32 - 1) / 255 texels.
  if (255ull * t->width * t->height > si::kLargestBlock) return 0;
  sat_geometry(t);
  // Turns the table's last entry into a mean in [0, 1] by dividing by 255 and by the number of
  // texels.
  t->sat_normaliser = (1.0 / 255.0) / (static_cast<KtDouble>(t->width) * t->height);
  build_table<KtNat32>(t);
  bool large = false;
  for (KtNat32 c = 0; c < 3; ++c) {
    const KtDouble sum = total<KtNat32>(t, t->channels == 3 ? c : 0);
    if (sum > kIntegerAreaLimit) large = true;
    t->average_colour[c] = static_cast<KtFloat>(sum * t->sat_normaliser);
  }
  const SiContext *c = ks_si_context();
  // The area functions in double serve large totals, a missing context and a set sat_build;
  // otherwise three components are read in eighths of a texel.
  if (large || !c || c->sat_build) {
    t->area_fn_3comp = ks_si_get_3comp_sat_area_colour;
    t->area_fn_1comp = ks_si_get_1comp_sat_area_colour;
  } else {
    t->area_fn_3comp = ks_si_get_3comp_int_sat_area_colour;
    t->area_fn_1comp = ks_si_get_1comp_int_sat_area_colour;
  }
  return 1;
}

KtInt32 build_sat_hdri(KtTexture *t) {
  if (!t || (t->channels != 1 && t->channels != 3) || !t->sat || !t->pixels) return 0;
  sat_geometry(t);
  // Float texels are not rescaled, so the mean is the total over the number of texels.
  t->sat_normaliser = 1.0 / (static_cast<KtDouble>(t->width) * t->height);
  build_table<KtFloat>(t);
  for (KtNat32 c = 0; c < 3; ++c)
    t->average_colour[c] = static_cast<KtFloat>(total<KtFloat>(t, t->channels == 3 ? c : 0) * t->sat_normaliser);
  t->area_fn_3comp = ks_si_get_3comp_sat_hdri_area_colour;
  t->area_fn_1comp = ks_si_get_1comp_sat_hdri_area_colour;
  return 1;
}

/* ---- area functions ---------------------------------------------------------------------------------------- */

void ks_si_get_1comp_sat_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                     KtFloat *weight) {
  one<KtNat32>(t, r, budget, value, weight);
}

void ks_si_get_1comp_int_sat_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                         KtFloat *weight) {
  // Eighths are used for three components alone; one component goes through the double version,
  // and its weight stays in plain texels.
  ks_si_get_1comp_sat_area_colour(t, r, budget, value, weight);
}

void ks_si_get_1comp_sat_hdri_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                          KtFloat *weight) {
  one<KtFloat>(t, r, budget, value, weight);
}

void ks_si_get_3comp_sat_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                     KtFloat *weight) {
  three(t, r, budget, value, weight, area_sum<KtNat32>, false, 255.0);
}

void ks_si_get_3comp_int_sat_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                         KtFloat *weight) {
  three(t, r, budget, value, weight, area_sum_eighths, false, 255.0);
}

void ks_si_get_3comp_sat_hdri_area_colour(KtTexture *t, const KtSTRect *r, KtNat32 budget, KtFloat *value,
                                          KtFloat *weight) {
  // The float table is the one whose negative sums are cut to zero, and its texels need no factor
  // of 255 in the fallback mean.
  three(t, r, budget, value, weight, area_sum<KtFloat>, true, 1.0);
}

/* ---- splitting at the wrap lines ------------------------------------------------------------------------------- */

void si_split_on_ints(KtTexture *t, KtNat32 count, const KtSTRect *rect, KtNat32 budget, KtFloat *colour,
                      KtFloat *weight) {
  // Adds the rectangle's sums to colour and weight without clearing them, so callers start from
  // zero and can gather several rectangles.
  KtDouble s0 = rect->s0, s1 = rect->s1, t0 = rect->t0, t1 = rect->t1;
  if (count == 3) {
    bool clamped = false;
    for (KtDouble *v : {&s0, &s1, &t0, &t1}) {
      if (*v > kLargestCoordinate) {
        *v = kLargestCoordinate;
        clamped = true;
      } else if (*v < -kLargestCoordinate) {
        *v = -kLargestCoordinate;
        clamped = true;
      }
    }
    // One report per call, however many of the four ends were cut.
    if (clamped) ki::diagnostic(kClampedStatus, KI_DIAG_TEXTURE_CLAMPED, KI_MODULE_SHADER);
  }
  // Whole periods off: a whole negative s0 goes one period further, so that [-1, -0.8]
  // becomes [1, 1.2].
  const KtDouble fs = s0 >= 0 ? std::trunc(s0) : std::trunc(s0) - 1.0;
  const KtDouble ft = t0 >= 0 ? std::trunc(t0) : std::trunc(t0) - 1.0;
  // Both ends move by the same amount, which keeps the width; s0 ends up in [0, 1].
  s0 -= fs;
  s1 -= fs;
  t0 -= ft;
  t1 -= ft;
  auto rect_of = [](KtDouble a, KtDouble b, KtDouble c, KtDouble d) {
    return KtSTRect{static_cast<KtFloat>(a), static_cast<KtFloat>(b), static_cast<KtFloat>(c), static_cast<KtFloat>(d)};
  };
  // One wrap line per axis gives at most four parts.
  KtSTRect parts[4];
  KtNat32 n = 0;
  // Each case cuts at 1 and moves the far piece back by a period: s from 0.9 to 1.2 becomes 0.9 to
  // 1 and 0 to 0.2. A piece of zero width adds nothing when interpolated.
  if (t1 > 1.0 && s1 <= 1.0) {
    parts[n++] = rect_of(s0, s1, t0, 1.0);
    parts[n++] = rect_of(s0, s1, 0.0, t1 - 1.0);
  } else if (t1 > 1.0) {
    parts[n++] = rect_of(s0, 1.0, t0, 1.0);
    parts[n++] = rect_of(0.0, s1 - 1.0, t0, 1.0);
    parts[n++] = rect_of(s0, 1.0, 0.0, t1 - 1.0);
    parts[n++] = rect_of(0.0, s1 - 1.0, 0.0, t1 - 1.0);
  } else if (s1 > 1.0) {
    parts[n++] = rect_of(s0, 1.0, t0, t1);
    parts[n++] = rect_of(0.0, s1 - 1.0, t0, t1);
  } else {
    parts[n++] = rect_of(s0, s1, t0, t1);
  }
  const SiAreaFunc area = count == 3 ? t->area_fn_3comp : t->area_fn_1comp;
  // Without an area function nothing is added, and the caller finds its weight still zero.
  if (!area) return;
  const KtNat32 comps = count == 3 ? 3 : 1;
  for (KtNat32 i = 0; i < n; ++i) {
    // The area function overwrites v but adds to weight, so the values are summed here and the
    // weight is not.
    KtFloat v[3] = {};
    area(t, &parts[i], budget, v, weight);
    for (KtNat32 c = 0; c < comps; ++c) colour[c] += v[c];
  }
}

void si_split_on_ints_3c(KtFloat *colour, KtTexture *t, const KtSTRect *rect, KtFloat *weight, KtNat32 budget) {
  si_split_on_ints(t, 3, rect, budget, colour, weight);
}

/* ---- samplers ------------------------------------------------------------------------------------------------- */

KtStatus txt_sample_point_sat(SiContext *c, KtFloat *colour, KtNat32 count, KtTexture *t) {
  KtStatus status = 0;
  if (!ks_si_texture_ready(t, colour, count, &status)) return status;
  const KtShaderGlobals *g = c ? c->globals : nullptr;
  const KtDouble s = si::wrap_coordinate(g ? g->s : 0.0f), tc = si::wrap_coordinate(g ? g->t : 0.0f);
  // Tiled tables have their own reader, which takes single-precision coordinates.
  if (si::is_tiled_kind(t->kind)) {
    ks_si_tiled_sat_sample_point_float(t, count, static_cast<KtFloat>(s), static_cast<KtFloat>(tc), colour);
    return 0;
  }
  KtFloat v[3] = {};
  if (t->kind == KI_TEXTURE_KIND_SAT) {
    // Differences are taken in whole numbers and scaled afterwards, so an 8-bit texel comes back
    // exactly.
    KtNat32 texel[3];
    table_texel(t, s, tc, texel);
    for (KtNat32 k = 0; k < t->channels; ++k) v[k] = static_cast<KtFloat>(texel[k]) / 255.0f;
  } else {
    table_texel(t, s, tc, v);
  }
  channels_out(v, t->channels, count, colour);
  return 0;
}

KtStatus txt_sample_area_sat(SiContext *c, KtFloat *colour, KtNat32 count, KtTexture *t) {
  KtStatus status = 0;
  if (!ks_si_texture_ready(t, colour, count, &status)) return status;
  KtNat32 n = 0;
  KtSTRect *rects = nullptr;
  if (!ks_si_texture_footprint(c, t, colour, count, &n, &rects, &status)) return status;
  // The budget is shared between the rectangles. With more rectangles than budget it is 0, and
  // area_sum then reads whole entries for a rectangle of any extent.
  const KtNat32 budget = c->aa_state->sample_budget / n;
  // Sums and weights of the whole footprint are gathered before one division, so each rectangle
  // counts by its area.
  KtFloat sum[3] = {}, weight = 0.0f;
  for (KtNat32 j = 0; j < n; ++j) si_split_on_ints(t, count, &rects[j], budget, sum, &weight);
  // Three components divide by at least the smallest weight; one component divides by
  // the footprint's own size however small, and a footprint of no size still divides.
  if (count == 3 ? std::fabs(weight) < kSmallestWeight : weight == 0.0f) weight = kSmallestWeight;
  normalise(t, sum, weight, count, colour);
  return 0;
}

KtStatus txt_sample_area_rough_sat(SiContext *c, KtFloat *colour, KtNat32 count, KtTexture *t) {
  KtStatus status = 0;
  if (!ks_si_texture_ready(t, colour, count, &status)) return status;
  KtFloat es = 1.0f, et = 1.0f;
  if (!ks_si_rough_extents(c, t, &es, &et)) return txt_sample_point_sat(c, colour, count, t);
  const KtShaderGlobals *g = c->globals;
  // Half the footprint's width: an extent of 8 gives 0.0625. The lower bound is half a texel; the
  // upper one, 0.4999, keeps the rectangle narrower than a period, so it crosses at most one wrap
  // line per axis.
  auto half = [](KtFloat extent, KtFloat smallest) {
    KtFloat h = 0.5f / extent;
    if (!(h >= smallest)) h = smallest;  // also for an extent that is not a number
    return h > 0.4999f ? 0.4999f : h;
  };
  const KtFloat hs = half(es, t->half_texel_s), ht = half(et, t->half_texel_t);
  // Centred on the unwrapped coordinates, since si_split_on_ints takes whole periods off.
  const KtSTRect rect{g->s - hs, g->s + hs, g->t - ht, g->t + ht};
  const KtNat32 budget = c->aa_state ? c->aa_state->sample_budget : 0;
  KtFloat sum[3] = {}, weight = 0.0f;
  si_split_on_ints(t, count, &rect, budget, sum, &weight);
  if (weight == 0.0f) {  // coordinates that are not numbers
    ks_si_texture_mean(t, colour, count);
    return 0;
  }
  normalise(t, sum, weight, count, colour);
  return 0;
}

// Reads one nearest texel without scaling: bytes for 8-bit kinds, floats for float kinds. The
// buffer must have room for one or three values of that type.
KtStatus txt_sample_point_sat_s_t_nat8(KtTexture *t, KtNat32 count, void *texel, KtDouble s, KtDouble tc) {
  if (!t || !texel) return kBad;
  const bool floats = si::is_float_kind(t->kind);
  KtFloat mean[3];
  KtStatus status = 0;
  // Two views of the same output buffer; floats decides which one is written.
  auto *bytes = static_cast<KtNat8 *>(texel);
  auto *values = static_cast<KtFloat *>(texel);
  const KtNat32 n = count == 3 ? 3 : 1;
  if (!ks_si_texture_ready(t, mean, 3, &status)) {
    // The mean is stored in [0, 1], so bytes need it scaled up, with the fraction dropped: 0.5
    // gives 127. The status from the readiness check is still returned.
    for (KtNat32 c = 0; c < n; ++c) {
      if (floats)
        values[c] = mean[c];
      else
        bytes[c] = static_cast<KtNat8>(std::clamp(mean[c], 0.0f, 1.0f) * 255.0f);
    }
    return status;
  }
  s = si::wrap_coordinate(s);
  tc = si::wrap_coordinate(tc);
  const KtNat32 ch = t->channels;
  // Takes bytes, 32-bit sums or floats alike, and repeats a single channel when three values are
  // wanted.
  auto out = [&](const auto *v) {
    for (KtNat32 c = 0; c < n; ++c) {
      const auto x = v[ch == 3 ? c : 0];
      if (floats)
        values[c] = static_cast<KtFloat>(x);
      else
        bytes[c] = static_cast<KtNat8>(x);
    }
  };
  // The same nearest-texel lookup as in txt_sample_point_mipmap, but the stored value is passed on
  // as it is.
  if (si::is_mip_kind(t->kind)) {
    KtNat32 x = static_cast<KtNat32>(s * t->level0_width_f), y = static_cast<KtNat32>(tc * t->level0_height_f);
    if (x >= t->level0_width) x = 0;
    if (y >= t->level0_height) y = 0;
    const KtNat8 *p = static_cast<const KtNat8 *>(t->pixels) + static_cast<std::size_t>(y) * t->row_stride +
                      static_cast<std::size_t>(x) * ch * (floats ? 4 : 1);
    if (floats)
      out(reinterpret_cast<const KtFloat *>(p));
    else
      out(p);
  } else if (si::is_whole_sat_kind(t->kind)) {
    if (floats) {
      KtFloat v[3];
      table_texel(t, s, tc, v);
      out(v);
    } else {
      // The subtraction needs 32-bit entries; its result is a single texel of at most 255, so it
      // fits the byte written by out.
      KtNat32 v[3];
      table_texel(t, s, tc, v);
      out(v);
    }
  } else if (si::is_tiled_kind(t->kind)) {
    ks_si_tiled_sat_sample_point_nat(t, count, static_cast<KtFloat>(s), static_cast<KtFloat>(tc), texel);
  }
  return 0;
}
