// Roof-tile area sampling: the tile pattern filtered over the pixel's footprint in
// (s, t), from four cheap estimates chosen by the footprint's size in tiles: the share
// of the footprint on tile edges (the gap fraction), a mix of the tile under the
// footprint's centre with its nearest neighbour (the mix factor), a fade to the mean
// tile colour for large footprints and a cross-fade with the point sample for small
// ones. Colour variation and the side shading of the curved tiles fade as the
// footprint grows.
//
// At most three colour-function calls, one gap fraction and one mix factor per
// sample, nothing allocated.

#include <algorithm>
#include <cmath>

#include "ki_noise.h"
#include "patterns/si_roof.h"

namespace {

/* ---- mix factors ---------------------------------------------------------------------------------- */

// Where the footprint's centre lies in its staggered row: the row's parity and the
// centre's place in its tile cell.
struct Place {
  double xf, yf;
};
Place staggered_place(double xc, double yc) {
  const double y2m = si_wrap2(yc);
  if (y2m < 1) return {si_wrap(xc), y2m};
  return {si_wrap(xc - 0.5), y2m == 1 ? y2m : y2m - 1};
}

// The second point of the core's split: across the tile boundary or the row boundary.
void across(const SiMix &m, KtFloat xc, KtFloat yc, KtFloat *x2, KtFloat *y2) {
  *x2 = m.side == 0 ? xc + m.offset : xc;
  *y2 = m.side == 0 ? yc : yc + m.offset;
}

KtFloat find_mix_factor_flat(KtFloat xc, KtFloat yc, KtFloat wx, KtFloat wy, KtFloat, const _KtRoofPattern &,
                             KtFloat *x2, KtFloat *y2) {
  const Place p = staggered_place(xc, yc);
  const SiMix m = find_mix_factor_core(static_cast<KtFloat>(p.xf), static_cast<KtFloat>(p.yf), wx, wy);
  if (m.mf < 1) across(m, xc, yc, x2, y2);
  return m.mf;
}

KtFloat find_mix_factor_scalloped(KtFloat xc, KtFloat yc, KtFloat wx, KtFloat wy, KtFloat, const _KtRoofPattern &r,
                                  KtFloat *x2, KtFloat *y2) {
  const Place p = staggered_place(xc, yc);
  const double sc = 1.0 - (static_cast<double>(r.H) + r.J);
  if (p.yf < sc) {
    // On the straight body only the side gaps part tiles.
    const SiMix m = find_mix_factor_core(static_cast<KtFloat>(p.xf), static_cast<KtFloat>(p.yf / sc), wx, wy);
    if (m.side == 1) return 1;
    across(m, xc, yc, x2, y2);
    return m.mf;
  }
  // The share of the footprint inside the middle of the scallop's ring.
  const double W = std::max(wx, wy), dx = (p.xf - 0.5) * r.E, dy = p.yf - sc;
  const double rho = std::sqrt(dx * dx + 2 * dy * dy), middle = (static_cast<double>(r.a1) + r.o) / 2;
  const double inside = std::clamp((middle - (rho - W / 2)) / W, 0.0, 1.0);
  // A centre beyond the middle lies in the next row's tile, which then takes that share;
  // the rest goes to the scallop, whose centre is a point of it.
  const bool on_scallop = rho < middle;
  const double mf = on_scallop ? inside : 1 - inside;
  if (mf < 1) {
    *x2 = on_scallop ? xc : static_cast<KtFloat>(xc - p.xf + 0.5);
    *y2 = on_scallop ? yc + 0.4f : static_cast<KtFloat>(yc - p.yf + sc);
  }
  return static_cast<KtFloat>(mf);
}

struct Zigzag {
  double xf, yf, dist, delta, W;
};
Zigzag zigzag_place(double xc, double yc, KtFloat wx, KtFloat wy, const _KtRoofPattern &r) {
  const Place p = staggered_place(xc, yc);
  const double dist = p.xf <= 0.5 ? p.xf : 1 - p.xf;
  return {p.xf, p.yf, dist, p.yf - r.L * dist, std::max(wx, wy)};
}
double share_across_zigzag(const Zigzag &z) {
  const double d = std::fabs(z.delta);
  return z.W / 2 > d ? (d + z.W / 2) / z.W : 1.0;
}
// A point of the tile across the zigzag: the next row's above it, this row's below.
void across_zigzag(const Zigzag &z, KtFloat xc, KtFloat yc, KtFloat *x2, KtFloat *y2) {
  if (z.delta < 0) {
    *x2 = static_cast<KtFloat>(xc - z.xf + (z.xf >= 0.5 ? 1 : 0));
    *y2 = static_cast<KtFloat>(yc + 1 - z.yf);
  } else {
    *x2 = static_cast<KtFloat>(xc - z.xf + 0.5);
    *y2 = static_cast<KtFloat>(yc - z.yf);
  }
}

KtFloat find_mix_factor_diamond(KtFloat xc, KtFloat yc, KtFloat wx, KtFloat wy, KtFloat, const _KtRoofPattern &r,
                                KtFloat *x2, KtFloat *y2) {
  const Zigzag z = zigzag_place(xc, yc, wx, wy, r);
  const double mf = share_across_zigzag(z);
  if (mf < 1) across_zigzag(z, xc, yc, x2, y2);
  return static_cast<KtFloat>(mf);
}

KtFloat find_mix_factor_hexagonal(KtFloat xc, KtFloat yc, KtFloat wx, KtFloat wy, KtFloat, const _KtRoofPattern &r,
                                  KtFloat *x2, KtFloat *y2) {
  const Zigzag z = zigzag_place(xc, yc, wx, wy, r);
  const double slanted = share_across_zigzag(z);
  const double side = z.delta > 0 ? ((0.5 - z.dist) + z.W / 2) / z.W : 1.0;
  if (side > slanted) {
    across_zigzag(z, xc, yc, x2, y2);
    return static_cast<KtFloat>(slanted);
  }
  if (side < 1) {
    // The neighbour across the vertical side, in this row.
    *x2 = static_cast<KtFloat>(xc - z.xf + (z.xf <= 0.5 ? 1 : 0));
    *y2 = static_cast<KtFloat>(yc + 1 - z.yf);
    return static_cast<KtFloat>(side);
  }
  return static_cast<KtFloat>(slanted);
}

// The lines across a wave tile where its shading changes, tested against the footprint.
struct ShadeLines {
  const double *always;
  int n_always;
  const double *varied;
  int n_varied;
  double threshold;  // the variation factor above which the varied lines count
  double near, far;  // the reach of the second point with and without them
};
constexpr double kHalf[] = {0.5};
constexpr double kSpanishEdge[] = {0.65};
constexpr double kRomaLines[] = {0.17, 0.83, 0.33, 0.67};
constexpr double kClassicLines[] = {0.1, 0.2, 0.3, 0.4, 0.9, 0.8, 0.7, 0.6};
constexpr ShadeLines kEspanaLines{nullptr, 0, kHalf, 1, 0, 0.48, 0.98};
constexpr ShadeLines kSpanishLines{nullptr, 0, kSpanishEdge, 1, 0, 0.348, 0.98};
constexpr ShadeLines kRomaShade{kHalf, 1, kRomaLines, 4, 0, 0.158, 0.48};
constexpr ShadeLines kClassicShade{kHalf, 1, kClassicLines, 8, 0.1, 0.098, 0.48};

// A point of the neighbour across a line: where it is, and just across the line
// (fractions of the tile), where the footprint meets the neighbour.
struct Across {
  double x2, near;
};
constexpr double kJustAcross = 0.0001;

// The share on this side of a line at l, when the footprint (half width w about p)
// crosses it and that share is the smallest yet; x2 then lies across the line.
void line_mix_factor(double p, double l, double w, double reach, double k, double *best, Across *a) {
  const double d = std::fabs(l - p);
  if (!(w > d)) return;
  const double t = (d + w) / (2 * w);
  if (t < *best) {
    *best = t;
    *a = l > p ? Across{k + l + std::min(w, reach), l + kJustAcross} : Across{k + l - std::min(w, reach), l - kJustAcross};
  }
}

template <const ShadeLines &kLines>
KtFloat find_mix_factor_wave(KtFloat xc, KtFloat yc, KtFloat wx, KtFloat wy, KtFloat variation,
                             const _KtRoofPattern &r, KtFloat *x2, KtFloat *y2) {
  const double xf = si_wrap(xc), i = static_cast<double>(si_cell(xc));
  const double yd = yc + ks_si_roof_wave_dy(r, xf);
  const SiMix m = find_mix_factor_core(static_cast<KtFloat>(xf), static_cast<KtFloat>(si_wrap(yd)), wx, wy);
  const bool varied = variation > kLines.threshold;
  const double reach = varied ? kLines.near : kLines.far, w = wx / 2.0;
  double best = m.mf;
  Across a{xc, xf};
  for (int n = 0; n < kLines.n_always; ++n) line_mix_factor(xf, kLines.always[n], w, reach, i, &best, &a);
  if (varied)
    for (int n = 0; n < kLines.n_varied; ++n) line_mix_factor(xf, kLines.varied[n], w, reach, i, &best, &a);
  double mf = best;
  if (!(best < m.mf)) {
    mf = m.mf;
    if (m.side == 1) {
      // Across the bent row boundary, in plain coordinates.
      if (mf < 1) {
        *x2 = xc;
        *y2 = yc + m.offset;
      }
      return mf;
    }
    a = m.offset > 0 ? Across{i + 1 + std::min(w, reach), 1 + kJustAcross} : Across{i - std::min(w, reach), -kJustAcross};
  }
  // The neighbour's point keeps the bent height the footprint has just across the line,
  // wherever along the tile it lies: the colour function bends it again by its own place.
  if (mf < 1) {
    *x2 = static_cast<KtFloat>(a.x2);
    *y2 = static_cast<KtFloat>(yc + ks_si_roof_wave_dy(r, si_wrap(a.near)) - ks_si_roof_wave_dy(r, si_wrap(a.x2)));
  }
  return static_cast<KtFloat>(mf);
}

constexpr SiMixFactorFunc find_mix_factor_classic = find_mix_factor_wave<kClassicShade>;
constexpr SiMixFactorFunc find_mix_factor_espana = find_mix_factor_wave<kEspanaLines>;
constexpr SiMixFactorFunc find_mix_factor_spanish = find_mix_factor_wave<kSpanishLines>;
constexpr SiMixFactorFunc find_mix_factor_roma = find_mix_factor_wave<kRomaShade>;

constexpr SiMixFactorFunc kMixFactor[kRoofProfiles] = {
    find_mix_factor_flat,    find_mix_factor_scalloped, find_mix_factor_diamond, find_mix_factor_hexagonal,
    find_mix_factor_classic, find_mix_factor_espana,    find_mix_factor_spanish, find_mix_factor_roma};

/* ---- the area sampler ------------------------------------------------------------------------------ */

// The tile colour under the footprint: the centre's tile mixed with its neighbour,
// faded towards the mean colour as the footprint grows.
KtColour tile_under(const _KtRoofPattern &r, const SiSpan &x, const SiSpan &y, KtFloat W, KtFloat variation) {
  if (!(W < r.average_limit)) return r.mean;
  KtFloat x2 = 0, y2 = 0;
  const KtFloat mf = r.mix_factor(x.centre, y.centre, x.width, y.width, variation, r, &x2, &y2);
  KtColour c{};
  r.tile_colour(x.centre, y.centre, r, &c, false, variation);
  if (mf < 1) {
    KtColour c2{};
    r.tile_colour(x2, y2, r, &c2, false, variation);
    c = si_towards(c2, c, mf);
  }
  return si_towards(c, r.mean, std::clamp((W - r.N) * r.fade_slope, 0.0f, 1.0f));
}

KtColour area_estimate(const _KtRoofPattern &r, SiSpan x, SiSpan y, KtFloat W, KtFloat variation) {
  ks_si_span_at_least(&x, r.min_width);
  ks_si_span_at_least(&y, r.min_height);
  KtFloat gf = r.gap_fraction(x.lo, x.hi, y.lo, y.hi, r);
  if (gf < 0) gf = 0;
  // A share that is not a number counts as all edge.
  if (!(gf < 1)) return r.Ce;
  return si_towards(tile_under(r, x, y, W, variation), r.Ce, gf);
}

KtFloat variation_factor(const _KtRoofPattern &r, KtFloat W) {
  if (!(W > r.V0)) return 1;
  return std::max(1 - (W - r.V0) * r.variation_slope, 0.1f);
}

KtColour point_at_shading_point(const _KtRoofPattern &r) {
  KtFloat s = 0, t = 0;
  ks_si_shading_st(&s, &t);
  return point_sample(r, s * r.inv_v, t * r.inv_m);
}

}  // namespace

SiMixFactorFunc ks_si_roof_mix_function(KtEnum profile) {
  return kMixFactor[profile < kRoofProfiles ? profile : kRoofFlat];
}

KtStatus ks_si_roof_sample_area(void *data, KtColour *colour, const _KtPatternSample *) {
  const auto &r = *static_cast<const _KtRoofPattern *>(data);
  SiSTRange f{};
  if (!ks_si_st_range(&f)) {
    *colour = point_at_shading_point(r);
    return 0;
  }
  const SiSpan x = ks_si_span(static_cast<KtFloat>(f.s0 * r.inv_v), static_cast<KtFloat>(f.s1 * r.inv_v));
  const SiSpan y = ks_si_span(static_cast<KtFloat>(f.t0 * r.inv_m), static_cast<KtFloat>(f.t1 * r.inv_m));
  const KtFloat W = x.width > y.width ? x.width : y.width;
  KtColour area{0, 0, 0};
  if (W > r.N) area = area_estimate(r, x, y, W, variation_factor(r, W));
  if (W > r.N && W >= r.P) {
    *colour = area;
    return 0;
  }
  const auto sc = static_cast<KtFloat>((f.s0 + f.s1) / 2), tc = static_cast<KtFloat>((f.t0 + f.t1) / 2);
  KtColour c = point_sample(r, sc * r.inv_v, tc * r.inv_m);
  if (W > r.N) c = si_towards(c, area, (W - r.N) * r.blend_slope);
  *colour = c;
  return 0;
}
