// Roof-tile gap fractions: the share of a footprint [x0, x1] x [y0, y1] (tile units)
// that falls on the sharp tile edges, the middle of each fuzzy step: the band of the
// edge height on each row boundary, the side gaps between neighbouring tiles, and for
// the shaped profiles the scallop rings, zigzag stripes and wave bands. Closed forms
// everywhere but the espana wave, summed in ten steps per cell.
//
// Every shape is measured with the same record values the point sampler draws it
// with, so that the fractions agree with a count of hard-edged point samples. Rows
// alternate their half-tile offset; a footprint over many rows sums the rows of each
// parity once, so its cost does not grow with its height.

#include <algorithm>
#include <cmath>
#include <utility>

#include "ki_shading_util.h"
#include "patterns/si_roof.h"

namespace si::roof {

double ellipse_area(double xa, double xb, double yy, double R, double Ry) {
  if (!(yy <= Ry) || !(R > 0) || !(Ry > 0)) return 0;
  if (yy < 0) yy = 0;
  if (xa < 0 && xb < 0) {
    const double t = xa;
    xa = -xb;
    xb = -t;
  }
  // Only where the ellipse is above the line, on both sides of its axis.
  const double q = yy / Ry, reach = R * std::sqrt(std::max(0.0, 1 - q * q));
  xa = std::clamp(xa, -reach, reach);
  xb = std::clamp(xb, -reach, reach);
  if (!(xb > xa)) return 0;
  const double ta = std::acos(xa / R), tb = std::acos(xb / R);
  const double ya = Ry * std::sin(ta), yb = Ry * std::sin(tb);
  return 0.5 * R * Ry * (ta - tb) + 0.5 * (xb * yb - xa * ya) - yy * (xb - xa);
}

double circle_area(double xa, double xb, double y0, double y1, double R, double Ry) {
  return std::max(ellipse_area(xa, xb, y0, R, Ry) - ellipse_area(xa, xb, y1, R, Ry), 0.0);
}

double ring_area(double xa, double xb, double y0, double y1, double R1, double R2, double Ry1, double Ry2) {
  return circle_area(xa, xb, y0, y1, R2, Ry2) - circle_area(xa, xb, y0, y1, R1, Ry1);
}

double slant_area(double x0, double x1, double y0, double y1, double k, double c) {
  const double xl = (y0 - c) / k;
  if (xl > x1) return (x1 - x0) * (y1 - y0);
  double xs = xl, ys = y0;
  if (x0 > xl) {
    const double ya = k * x0 + c;
    if (ya > y1) return 0;
    xs = x0;
    ys = ya;
  }
  const double xh = (y1 - c) / k;
  if (xh <= x1) return 0.5 * (xh - xs) * (y1 - ys) + (y1 - ys) * (xs - x0);
  const double yb = k * x1 + c;
  return 0.5 * (x1 - xs) * (yb - ys) + (yb - ys) * (xs - x0) + (x1 - x0) * (y1 - yb);
}

double slant_stripe_area(double x0, double x1, double y0, double y1, double k, double c) {
  return slant_area(x0, x1, y0, y1, k, -c) - slant_area(x0, x1, y0, y1, k, c);
}

}  // namespace si::roof

namespace {

using namespace si::roof;

constexpr double kPointSize = 0.000001;
constexpr double kRootTwo = 1.4142135;

inline double rect_wave(double a, double b, double duty) {
  return KiRectWaveIntegration(static_cast<KtFloat>(a), static_cast<KtFloat>(b), static_cast<KtFloat>(duty));
}
inline double clamped(double v, double hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// The sum over the cells ja..jb of f(odd cell, h0, h1): the first from va, the last
// up to vb, those between whole (h from 0 to `top`), counted by parity.
template <typename F>
double over_rows(std::int64_t ja, std::int64_t jb, double va, double vb, double top, F f) {
  if (jb <= ja) return f(si_odd(ja), va, vb);
  double s = f(si_odd(ja), va, top) + f(si_odd(jb), 0, vb);
  const std::int64_t between = jb - ja - 1;
  if (between > 0) {
    const auto first_parity = static_cast<double>((between + 1) / 2), other = static_cast<double>(between / 2);
    s += first_parity * f(!si_odd(ja), 0, top);
    if (other > 0) s += other * f(si_odd(ja), 0, top);
  }
  return s;
}

// The footprint's height split into the bands that hold the row edges, the bodies of
// even rows and those of odd rows.
struct Heights {
  double band, even, odd;
};
Heights split_heights(double ya, double yb, double wy, double b) {
  Heights h{rect_wave(ya, yb, b), 2 * rect_wave((ya - b) / 2, (yb - b) / 2, (1 - b) / 2), 0};
  h.odd = clamped(wy - h.band - h.even, wy);
  return h;
}
// A point height: in a band, else in an even or an odd row body.
Heights point_height(double ya, double b) {
  if (si_wrap(ya) < b) return {1, 0, 0};
  return si_wrap2(ya) < 1 ? Heights{0, 1, 0} : Heights{0, 0, 1};
}
// The footprint's width inside side gaps of the given width starting at xa (the
// footprint's width counts as 1 for a point).
double gap_width(double xa, double xb, double width, bool point) {
  if (point) return si_wrap(xa) < width ? 1 : 0;
  return rect_wave(xa, xb, width);
}

/* ---- flat ------------------------------------------------------------------------------------------ */

KtFloat find_gap_fraction_flat(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, const _KtRoofPattern &r) {
  const double H = r.H, D = r.D, ya = y0 + H / 2, yb = y1 + H / 2, xa = x0 + D / 2, xb = x1 + D / 2;
  const bool point_x = !(static_cast<double>(x1) - x0 > kPointSize);
  const bool point_y = !(static_cast<double>(y1) - y0 > kPointSize);
  const double wx = point_x ? 1 : static_cast<double>(x1) - x0, wy = point_y ? 1 : static_cast<double>(y1) - y0;
  const Heights h = point_y ? point_height(ya, H) : split_heights(ya, yb, wy, H);
  const double Ce = gap_width(xa, xb, D, point_x), Co = gap_width(xa + 0.5, xb + 0.5, D, point_x);
  return static_cast<KtFloat>((wx * h.band + h.even * Ce + h.odd * Co) / (wx * wy));
}

/* ---- scalloped ------------------------------------------------------------------------------------- */

// The scallop ring of a tile, in half-tile cells whose local coordinate runs from the
// scallop's centre (0) to the tile boundary (1), and in heights over H + J: the ring
// lies between the ellipses at the middles of the scallop's two steps.
struct Ring {
  double R1, R2, Ry1, Ry2;
};
Ring scallop_ring(const _KtRoofPattern &r) {
  const double hj = static_cast<double>(r.H) + r.J, E = r.E;
  const double inner = (static_cast<double>(r.a0) + r.a1) / 2, outer = (static_cast<double>(r.u) + r.o) / 2;
  return {2 * inner / E, 2 * outer / E, inner / (kRootTwo * hj), outer / (kRootTwo * hj)};
}

// The sum of area(p, q) over the cells i0..i1, where odd cells are the mirror images
// of even ones: p and q run from 0 at the even cells' left side to `whole` at their
// right, and f0, f1 are the ends' positions (mirrored as 1 - f in odd cells).
template <class Area>
double over_mirrored_cells(std::int64_t i0, std::int64_t i1, double f0, double f1, double whole, const Area &area) {
  if (i0 == i1) return si_odd(i0) ? area(1 - f1, 1 - f0) : area(f0, f1);
  double s = si_odd(i0) ? area(0, 1 - f0) : area(f0, whole);
  s += si_odd(i1) ? area(1 - f1, whole) : area(0, f1);
  if (i1 > i0 + 1) s += static_cast<double>(i1 - i0 - 1) * area(0, whole);
  return s;
}

double scallop_integration(double xa, double xb, double h0, double h1, const Ring &g) {
  auto ring = [&](double p, double q) { return ring_area(p, q, h0, h1, g.R1, g.R2, g.Ry1, g.Ry2); };
  return over_mirrored_cells(si_cell(xa), si_cell(xb), si_wrap(xa), si_wrap(xb), 1, ring);
}

KtFloat find_gap_fraction_scalloped(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, const _KtRoofPattern &r) {
  const double H = r.H, D = r.D, hj = H + r.J, b = hj / kRootTwo;
  const double ya = y0 + hj, yb = y1 + hj, xa = x0 + D / 2, xb = x1 + D / 2;
  const bool point_x = !(static_cast<double>(x1) - x0 > kPointSize);
  const bool point_y = !(static_cast<double>(y1) - y0 > kPointSize);
  const double wx = point_x ? 1 : static_cast<double>(x1) - x0, wy = point_y ? 1 : static_cast<double>(y1) - y0;
  const double Ce = gap_width(xa, xb, D, point_x), Co = gap_width(xa + 0.5, xb + 0.5, D, point_x);
  if (point_y) {
    // A point height low in the scallop band counts as tile.
    if (si_wrap(ya) < H) return 0;
    return static_cast<KtFloat>((si_wrap2(ya) < 1 ? Ce : Co) / wx);
  }
  const Heights h = split_heights(ya, yb, wy, b);
  double ring_part = 0;
  if (h.band > 0) {
    // Scallops of the rows below odd cells are centred half a tile across.
    const Ring g = scallop_ring(r);
    ring_part = hj / 2 *
                over_rows(si_cell(ya), si_cell(yb), si_wrap(ya) / hj, si_wrap(yb) / hj, 1,
                          [&](bool odd, double h0, double h1) {
                            const double shift = odd ? 1.0 : 0.0;
                            return scallop_integration(2.0 * x0 + shift, 2.0 * x1 + shift, h0, h1, g);
                          });
  }
  return static_cast<KtFloat>((ring_part + h.even * Ce + h.odd * Co) / (wx * wy));
}

/* ---- diamond and hexagonal ----------------------------------------------------------------------- */

// The zigzag stripe, in half-tile cells whose local coordinate runs from a tile
// boundary (0) to the tile's middle (0.5); c is the stripe's half height.
double diamond_integration(double xa, double xb, double h0, double h1, double slope, double c) {
  auto stripe = [&](double p, double q) { return slant_stripe_area(p, q, h0, h1, slope, c); };
  return over_mirrored_cells(si_cell(2 * xa), si_cell(2 * xb), si_wrap(xa), si_wrap(xb), 0.5, stripe);
}

// The stripe's half height: the middle of the end step, which the point sampler
// measures vertically across the zigzag.
inline double stripe_half_height(const _KtRoofPattern &r) { return (static_cast<double>(r.u) + r.o) / 2; }

// The stripe area of the rows the footprint spans, each row only up to `top`.
double zigzag_area(double x0, double x1, double y0, double y1, double top, const _KtRoofPattern &r) {
  const double c = stripe_half_height(r);
  return over_rows(si_cell(y0), si_cell(y1), si_wrap(y0), si_wrap(y1), 1, [&](bool odd, double h0, double h1) {
    h1 = std::min(h1, top);
    if (!(h1 > h0)) return 0.0;
    const double shift = odd ? 0.5 : 0.0;
    return diamond_integration(x0 + shift, x1 + shift, h0, h1, r.L, c);
  });
}

KtFloat find_gap_fraction_diamond(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, const _KtRoofPattern &r) {
  const double wx = static_cast<double>(x1) - x0, wy = static_cast<double>(y1) - y0;
  return static_cast<KtFloat>(zigzag_area(x0, x1, y0, y1, 1, r) / (wx * wy));
}

KtFloat find_gap_fraction_hexagonal(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, const _KtRoofPattern &r) {
  const double D = r.D, L = r.L;
  // The band holds the slanted edges; above it the stripe lies inside the side gaps.
  const double hb = (0.5 - D) * L + stripe_half_height(r);
  const bool point_x = !(static_cast<double>(x1) - x0 > kPointSize);
  const bool point_y = !(static_cast<double>(y1) - y0 > kPointSize);
  const double wx = point_x ? 1 : static_cast<double>(x1) - x0;
  const double Ce = gap_width(x0 + 0.5 + D, x1 + 0.5 + D, 2 * D, point_x);
  const double Co = gap_width(x0 + D, x1 + D, 2 * D, point_x);
  // A point height counts as the body of an odd row.
  if (point_y) return static_cast<KtFloat>(Co / wx);
  const double wy = static_cast<double>(y1) - y0;
  const Heights h = split_heights(y0, y1, wy, hb);
  const double band = h.band > 0 ? zigzag_area(x0, x1, y0, y1, hb, r) : 0;
  return static_cast<KtFloat>((band + h.even * Ce + h.odd * Co) / (wx * wy));
}

/* ---- wave profiles --------------------------------------------------------------------------------- */

// The edge height in the band's units: the edge lies between the wave curve and r
// above it, in w = 1 - v.
inline double edge_share(const _KtRoofPattern &r) { return r.H / static_cast<double>(r.K); }

// A band function: the edge area inside the window u0..u1 (inside one cell) and
// v = h0..h1 of the band cell, v running over the band height K from its bottom.
using Band = double (*)(double u0, double u1, double h0, double h1, const _KtRoofPattern &r);

double horizontal_integration(Band f, const _KtRoofPattern &r, double xa, double xb, double h0, double h1) {
  const std::int64_t ia = si_cell(xa), ib = si_cell(xb);
  const double ua = si_wrap(xa), ub = si_wrap(xb);
  if (ia == ib) return f(ua, ub, h0, h1, r);
  double s = f(ua, 1, h0, h1, r) + f(0, ub, h0, h1, r);
  if (ib > ia + 1) s += static_cast<double>(ib - ia - 1) * f(0, 1, h0, h1, r);
  return s;
}

KtFloat find_gap_fraction_core(Band f, const _KtRoofPattern &r, KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1) {
  const double K = r.K, offset = K - r.H / 2.0, ya = y0 + offset, yb = y1 + offset;
  // Wave rows are not staggered, and over a band's whole height the edge is r high
  // wherever the wave lies: rows between the first and the last need no integration.
  const double whole_row = (static_cast<double>(x1) - x0) * edge_share(r);
  const double G = over_rows(si_cell(ya), si_cell(yb), si_wrap(ya) / K, si_wrap(yb) / K, 1,
                             [&](bool, double h0, double h1) {
                               if (h0 == 0 && h1 == 1) return whole_row;
                               return horizontal_integration(f, r, x0, x1, h0, h1);
                             });
  const double share = G * K / ((static_cast<double>(x1) - x0) * (static_cast<double>(y1) - y0));
  if (!(share < 1)) return 1;
  return share > 0 ? static_cast<KtFloat>(share) : 0.0f;
}

// The band functions see nothing above the band and at most their window.
struct Window {
  double u0, u1, h0, h1;
  bool empty() const { return h0 > 1 || !(h1 > h0) || !(u1 > u0); }
  double area() const { return (u1 - u0) * (h1 - h0); }
  double bound(double a) const { return std::clamp(a, 0.0, area()); }
};
Window window_of(double u0, double u1, double h0, double h1) { return {u0, u1, h0, std::min(h1, 1.0)}; }


// The espana curve a (1 + wave) / 2 at the ten left ends of the steps over u0..u1.
struct EspanaSteps {
  double du;
  int n;
  double c[10];
};
EspanaSteps espana_steps(double u0, double u1, double a) {
  EspanaSteps e{(u1 - u0) / 10, 0, {}};
  if (e.du == 0) e.du = 0.000001;
  for (double u = u0; e.n < 10 && u < u1; u += e.du) e.c[e.n++] = a * (1 + espana_wave(u)) / 2;
  return e;
}

// The area under the curve inside [u0, u1] x [w0, w1], as a left sum of its steps.
double espana_function_integration(const EspanaSteps &e, double width, double w0, double w1) {
  const double full = (w1 - w0) * width;
  if (w1 < 0) return full;
  double sum = 0;
  for (int i = 0; i < e.n; ++i)
    if (e.c[i] > w0) sum += (std::min(e.c[i], w1) - w0) * e.du;
  return std::min(sum, full);
}

double espana_integration(double u0, double u1, double h0, double h1, const _KtRoofPattern &r) {
  const Window b = window_of(u0, u1, h0, h1);
  if (b.empty()) return 0;
  // The band lies between the curve and r above it; one set of curve samples serves both.
  const double e = edge_share(r);
  const EspanaSteps steps = espana_steps(u0, u1, 1 - e);
  return b.bound(espana_function_integration(steps, u1 - u0, (1 - b.h1) - e, (1 - b.h0) - e) -
                 espana_function_integration(steps, u1 - u0, 1 - b.h1, 1 - b.h0));
}

// The edge of the flat part of a wave: w from 0 to r, over the whole cell.
double flat_band(const Window &b, double e) {
  if (!(b.u1 >= 0 && b.u0 <= 1 && b.h1 >= 1 - e)) return 0;
  return std::max(0.0, std::min(b.u1, 1.0) - std::max(b.u0, 0.0)) * std::max(0.0, b.h1 - std::max(b.h0, 1 - e));
}
// What a half-ellipse cap of the wave (radius R, height 1 - r, centred at u = at)
// adds to the flat band: the band lifted over the cap less the band under it.
double cap(const Window &b, double at, double R, double e) {
  const double p = b.u0 - at, q = b.u1 - at, height = 1 - e;
  return circle_area(p, q, 1 - (b.h1 + e), 1 - (b.h0 + e), R, height) - circle_area(p, q, 1 - b.h1, 1 - b.h0, R, height);
}

double spanish_integration(double u0, double u1, double h0, double h1, const _KtRoofPattern &r) {
  const Window b = window_of(u0, u1, h0, h1);
  if (b.empty()) return 0;
  const double e = edge_share(r);
  double s = flat_band(b, e);
  if (b.u0 < 0.65 && b.u1 > 0) s += cap(b, 0.325, 0.325, e);
  return b.bound(s);
}

double roma_integration(double u0, double u1, double h0, double h1, const _KtRoofPattern &r) {
  constexpr double kR = 0.17;
  const Window b = window_of(u0, u1, h0, h1);
  if (b.empty()) return 0;
  const double e = edge_share(r);
  double s = flat_band(b, e);
  for (double at : {0.0, 0.5, 1.0})
    if (b.u0 < at + kR && b.u1 > at - kR) s += cap(b, at, kR, e);
  return b.bound(s);
}

// The part of [lo, hi] x [vlo, vhi] inside the window.
double overlap(const Window &b, double lo, double hi, double vlo, double vhi) {
  const double du = std::min(b.u1, hi) - std::max(b.u0, lo), dv = std::min(b.h1, vhi) - std::max(b.h0, vlo);
  return du > 0 && dv > 0 ? du * dv : 0;
}

double classic_integration(double u0, double u1, double h0, double h1, const _KtRoofPattern &r) {
  const Window b = window_of(u0, u1, h0, h1);
  if (b.empty()) return 0;
  const double e = edge_share(r), k = 10 * (1 - e);
  double s = 0;
  // The plateaus hold the edge at the band's bottom, the flat bottoms at its top.
  for (auto [lo, hi] : {std::pair{0.0, 0.1}, std::pair{0.4, 0.6}, std::pair{0.9, 1.0}}) s += overlap(b, lo, hi, 0, e);
  for (auto [lo, hi] : {std::pair{0.2, 0.3}, std::pair{0.7, 0.8}}) s += overlap(b, lo, hi, 1 - e, 1);
  // The four ramps, each measured from its plateau end and only over its own tenth.
  auto ramp = [&](double p, double q) {
    p = std::max(p, 0.0);
    q = std::min(q, 0.1);
    if (q > p) s += slant_area(p, q, b.h0, b.h1, k, 0) - slant_area(p, q, b.h0 - e, b.h1 - e, k, 0);
  };
  if (b.u1 > 0.1 && b.u0 < 0.2) ramp(b.u0 - 0.1, b.u1 - 0.1);
  if (b.u1 > 0.6 && b.u0 < 0.7) ramp(b.u0 - 0.6, b.u1 - 0.6);
  if (b.u1 > 0.3 && b.u0 < 0.4) ramp(0.4 - b.u1, 0.4 - b.u0);
  if (b.u1 > 0.8 && b.u0 < 0.9) ramp(0.9 - b.u1, 0.9 - b.u0);
  return b.bound(s);
}

template <Band kBand>
KtFloat find_gap_fraction_wave(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, const _KtRoofPattern &r) {
  return find_gap_fraction_core(kBand, r, x0, x1, y0, y1);
}

constexpr SiGapFractionFunc find_gap_fraction_classic = find_gap_fraction_wave<classic_integration>;
constexpr SiGapFractionFunc find_gap_fraction_espana = find_gap_fraction_wave<espana_integration>;
constexpr SiGapFractionFunc find_gap_fraction_spanish = find_gap_fraction_wave<spanish_integration>;
constexpr SiGapFractionFunc find_gap_fraction_roma = find_gap_fraction_wave<roma_integration>;

constexpr SiGapFractionFunc kGapFraction[kRoofProfiles] = {
    find_gap_fraction_flat,    find_gap_fraction_scalloped, find_gap_fraction_diamond, find_gap_fraction_hexagonal,
    find_gap_fraction_classic, find_gap_fraction_espana,    find_gap_fraction_spanish, find_gap_fraction_roma};

}  // namespace

SiGapFractionFunc ks_si_roof_gap_function(KtEnum profile) {
  return kGapFraction[profile < kRoofProfiles ? profile : kRoofFlat];
}
