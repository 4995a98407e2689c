// Roof tiles (pattern kind 4): rows of tiles over the texture coordinates (s, t), s
// across a row, t from row to row. Flat, scalloped, diamond and hexagonal tiles lie
// in rows staggered by half a tile; the curved profiles (classic, espana, spanish,
// roma) bend the row boundary along the wave of the tile and shade each tile across
// its width. A tile takes a colour between two tile colours by its random value moved
// by 2D noise; its edges, a band as wide as the tile thickness, take the edge colour
// through smooth steps as soft as the fuzz.
//
// This file: the record's arguments and reset, the tile of a point for each profile
// and the point sampler. The gap fractions are in si_roof_gaps.cpp, the mix factors
// and the area sampler in si_roof_area.cpp.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "patterns/si_pattern.h"
#include "patterns/si_roof.h"
#include "si_internal.h"

namespace {

// Turns texture coordinates into a tile, its colour and its share of the edge colour. Arguments
// change only the raw fields of the record; the reset derives from them the periods and the step
// positions, as fractions of a tile, that the locate functions read. A sample divides (s, t) by
// the periods and calls the record's tile_colour, which locates the tile, forms its key, looks up
// its random value and returns the coverage; point_sample then mixes tile and edge colour by that
// coverage. set_sample_fun must run whenever the profile changes, and a reset must follow new
// sizes before they show.
constexpr KtStatus kRefused = 2;
constexpr KtStatus kBadProfile = 0x20000012u;
constexpr KtFloat kLeastScale = 1e-6f;
constexpr KtFloat kLeastLength = 0.0001f;
constexpr KtFloat kLeastThickness = 0.000001f;
// Keys are row times this number plus column, so column 230 of row 0 has the same key as column 0
// of row 1.
constexpr std::int64_t kStaggeredRowKeys = 230;
constexpr std::int64_t kWaveRowKeys = 460;
constexpr double kTiny = 0.000001;
constexpr double kTwoPi = 6.283185307179586;

enum : KtNat32 {
  // The indices run on from here without gaps, from 32 for the scale to 42 for the variation
  // scale; an enumerator put in between would renumber those after it.
  kArgScale = 32,
  kArgProfile,
  kArgLength,
  kArgWidth,
  kArgThickness,
  kArgColour1,
  kArgColour2,
  kArgEdgeColour,
  kArgFuzz,
  kArgVariation,
  kArgVariationScale
};

inline KtFloat SS(double lo, double hi, double z) { return KiSmoothStep(lo, hi, z); }
// Relies on the wave profiles standing together at the end of the profile enumeration.
inline bool is_wave(KtEnum profile) { return profile >= kRoofClassic && profile < kRoofProfiles; }

/* ---- the reset ---------------------------------------------------------------------------------- */

struct Steps {
  double g, h, r;  // tile thickness in world units; upper and lower fuzz factors
};

void plain_geometry(_KtRoofPattern *p, const Steps &k) {
  const double m = p->m, v = p->v, TLS = static_cast<double>(p->TL) * p->S;
  p->D = static_cast<KtFloat>(0.2 * k.g / v);
  p->F = static_cast<KtFloat>(0.2 * k.r * k.g / v);
  p->w = static_cast<KtFloat>(0.2 * k.h * k.g / v);
  p->G = static_cast<KtFloat>((v - 0.2 * k.h * k.g) / v);
  p->A = static_cast<KtFloat>((v - 0.2 * k.r * k.g) / v);
  p->a0 = static_cast<KtFloat>(k.r * k.g / m);
  p->a1 = static_cast<KtFloat>(k.h * k.g / m);
  p->u = static_cast<KtFloat>((k.r * k.g + TLS) / m);
  p->o = static_cast<KtFloat>((k.h * k.g + TLS) / m);
  p->J = 0;
  p->L = 0;
  p->E = static_cast<KtFloat>(v / m);
}

// Keeps the side steps of plain_geometry but gives a0, a1, u and o a new meaning: radii around the
// centre of the scallop, in row heights. The ring between tile and next tile is H wide and starts
// at J. With the defaults J is 0.340, the tile fades from 0.332 to 0.347 and the next row appears
// from 0.362 to 0.376.
void scalloped_geometry(_KtRoofPattern *p, const Steps &k) {
  plain_geometry(p, k);
  const double m = p->m, TWS = static_cast<double>(p->TW) * p->S, fz = p->Fz;
  p->a0 = static_cast<KtFloat>((TWS - fz * k.g) / (2 * m));
  p->a1 = static_cast<KtFloat>((TWS + fz * k.g) / (2 * m));
  p->u = static_cast<KtFloat>(p->a0 + k.g / m);
  p->o = static_cast<KtFloat>(p->a1 + k.g / m);
  p->J = static_cast<KtFloat>(TWS / (2 * m));
  p->E = static_cast<KtFloat>((TWS + 0.2 * k.g) / m);
}

void diamond_geometry(_KtRoofPattern *p, const Steps &k) {
  const double S = p->S, TL = p->TL, TW = p->TW, T = p->T;
  const double q = TL / TW, b = (2 * T / q) * std::sqrt(q * q + 1);
  // Both periods grow by the band, and their ratio stays TL / TW: the defaults give b = 0.0732, v
  // = 0.773 and m = 1.105, whose ratio is again 1.429.
  const double m = (TL + q * b) * S, v = (TW + b) * S;
  p->m = static_cast<KtFloat>(m);
  p->v = static_cast<KtFloat>(v);
  p->D = static_cast<KtFloat>(k.g / v);
  p->F = p->w = p->G = p->A = 0;
  p->a0 = p->a1 = 0;
  p->u = static_cast<KtFloat>(k.r * q * b * S / m);
  p->o = static_cast<KtFloat>(k.h * q * b * S / m);
  p->J = 0;
  // The distance to the nearest column boundary is at most 0.5, so a slope of 2 makes the zigzag
  // climb one whole row.
  p->L = 2;
  p->E = static_cast<KtFloat>(v / m);
}

// Here the zigzag takes only part of the row and straight sides follow above it. G and A are
// therefore distances from the tile's middle, to be compared with at most 0.5, not positions
// across the whole tile as in plain_geometry. With the defaults M is 0.314 and L is 0.605, so the
// zigzag climbs 0.30 of a row.
void hexagonal_geometry(_KtRoofPattern *p, const Steps &k) {
  const double S = p->S, TL = p->TL, TW = p->TW, T = p->T;
  const double d = TW / 2, M = (2 * TL - std::sqrt(TL * TL + d * d)) / 3, n = M / d;
  const double Nh = 2 * T * std::sqrt(n * n + 1);
  const double m = (TL + Nh) * S, v = p->v;
  p->m = static_cast<KtFloat>(m);
  p->D = static_cast<KtFloat>(k.g / v);
  p->F = p->w = 0;
  p->G = static_cast<KtFloat>((d - k.h * T) * S / v);
  p->A = static_cast<KtFloat>((d - k.r * T) * S / v);
  p->a0 = p->a1 = 0;
  p->u = static_cast<KtFloat>(k.r * Nh * S / m);
  p->o = static_cast<KtFloat>(k.h * Nh * S / m);
  p->J = 0;
  p->E = static_cast<KtFloat>(v / m);
  p->L = static_cast<KtFloat>(M * p->E / d);
}

// The largest displacement of each profile's row boundary, in rows.
double band_extra(KtEnum profile) {
  switch (profile) {
    case kRoofClassic: return 0.05;
    case kRoofEspana: return 0.13;
    case kRoofSpanish: return 0.1625;
    case kRoofRoma: return 0.0595;
    default: return 0;
  }
}

// The footprint sizes at which the area sampler changes its estimate (tile units).
void area_values(_KtRoofPattern *p) {
  const double D = p->D, H = p->H, fz = p->Fz;
  // A fuzz of 0 would make M zero, and N and P with it; the thousandth of the band keeps the blend
  // range open. M stays below 1, so the denominators of the slopes further down stay positive.
  const double M = fz != 0 ? std::max(D * fz, H * fz) : std::max(0.001 * D, 0.001 * H);
  const bool blends = p->profile == kRoofFlat || p->profile == kRoofDiamond || p->profile == kRoofHexagonal;
  const bool wide_shading = p->profile == kRoofClassic || p->profile == kRoofSpanish;
  const double N = blends ? M / 2 : 0, P = blends ? 0.8 * M : 0;
  const double V0 = M / 2 * (wide_shading ? 0.75 : p->profile == kRoofRoma ? 0.25 : 1.0);
  const double Vend = wide_shading ? 0.75 : p->profile == kRoofRoma ? 0.4 : 1.0;
  p->N = static_cast<KtFloat>(N);
  p->P = static_cast<KtFloat>(P);
  p->average_limit = 7.5f;
  p->V0 = static_cast<KtFloat>(V0);
  p->fade_slope = static_cast<KtFloat>(1 / (7.5 - M / 2));
  // Slopes are reciprocals of a range. The profiles that do not blend have N = P = 0, an empty
  // range, and get 0 instead of a division by zero.
  p->blend_slope = P - N > 0 ? static_cast<KtFloat>(1 / (P - N)) : 0.0f;
  p->variation_slope = static_cast<KtFloat>(1 / (Vend - V0));
  p->min_width = static_cast<KtFloat>(0.375 * fz * D);
  p->min_height = static_cast<KtFloat>(0.375 * fz * H);
  p->mean = {p->C2.r + (p->C1.r - p->C2.r) * 0.5f, p->C2.g + (p->C1.g - p->C2.g) * 0.5f,
             p->C2.b + (p->C1.b - p->C2.b) * 0.5f};
}

KtStatus roof_reset_record(_KtRoofPattern *p) {
  // Tested before anything is written, so a refused reset leaves the record as it was.
  if (p->profile >= kRoofProfiles) return kBadProfile;
  const double S = p->S, fz = p->Fz;
  // The two factors spread the step around the middle of the band: a fuzz of 0.5 gives 0.75 and
  // 0.25, a fuzz of 0 gives 0.5 twice, a hard edge.
  const Steps k{static_cast<double>(p->T) * S, (1 + fz) / 2, (1 - fz) / 2};
  const double m0 = (static_cast<double>(p->TL) + p->T) * S, v0 = (static_cast<double>(p->TW) + p->T) * S;
  // The geometry functions read these periods, so they are stored first; diamond and hexagonal
  // then replace one or both.
  p->m = static_cast<KtFloat>(m0);
  p->v = static_cast<KtFloat>(v0);
  p->H = static_cast<KtFloat>(k.g / m0);
  switch (p->profile) {
    case kRoofScalloped: scalloped_geometry(p, k); break;
    case kRoofDiamond: diamond_geometry(p, k); break;
    case kRoofHexagonal: hexagonal_geometry(p, k); break;
    default: plain_geometry(p, k); break;
  }
  // Taken after the switch, when the periods are final.
  p->inv_m = 1 / p->m;
  p->inv_v = 1 / p->v;
  p->K = static_cast<KtFloat>(p->H + band_extra(p->profile));
  p->frequency = 5 / p->Vs;
  area_values(p);
  return 0;
}

/* ---- staggered rows ------------------------------------------------------------------------------ */

// A point of a staggered row: the row, the position in it (0 at its lower end) and x
// moved by half a tile in odd rows.
struct Staggered {
  std::int64_t row;
  bool odd;
  double a, e2, x, fx;
  std::int64_t column;
};

// Halving y lets one wrap give both the parity of the row and the position in it. For y = 3.6, a
// is 1.8 and its fraction 0.8 means an odd row, with e2 = 0.6 and row = 2 * 1 + 1 = 3; x then
// moves by half a tile.
Staggered staggered(double x, double y) {
  Staggered p{};
  p.a = y / 2;
  const double e = si_wrap(p.a);
  p.odd = !(e < 0.5);
  p.e2 = p.odd ? 2 * (e - 0.5) : 2 * e;
  p.x = p.odd ? x - 0.5 : x;
  p.row = 2 * si_cell(p.a) + (p.odd ? 1 : 0);
  p.fx = si_wrap(p.x);
  p.column = si_cell(p.x);
  return p;
}

// 0 in the gap at either side of the tile, 1 in its body; with the defaults the steps run from
// 0.0021 to 0.0062 and from 0.9938 to 0.9979.
KtFloat side_steps(const _KtRoofPattern &r, double fx) { return SS(r.F, r.w, fx) * (1 - SS(r.G, r.A, fx)); }

SiRoofTile staggered_tile(const Staggered &p, std::int64_t dc, double px) {
  SiRoofTile t{};
  t.row = p.row;
  t.column = p.column + dc;
  t.coverage = 0;
  t.shade = 1;
  t.px = px;
  t.py = p.a;
  return t;
}

// The tile of the next row, which reaches into this one above the scallop or zigzag.
SiRoofTile next_row_tile(const Staggered &p) {
  SiRoofTile t = p.odd ? staggered_tile(p, p.fx > 0.5 ? 1 : 0, p.x + 0.5)
                       : staggered_tile(p, p.fx < 0.5 ? -1 : 0, p.x - 0.5);
  t.row += 1;
  return t;
}

SiRoofTile locate_flat(const _KtRoofPattern &r, double x, double y, bool want, double) {
  const Staggered p = staggered(x, y);
  SiRoofTile t = staggered_tile(p, 0, p.x);
  if (want) t.coverage = side_steps(r, p.fx) * SS(r.a0, r.a1, p.e2) * (1 - SS(r.u, r.o, p.e2));
  return t;
}

SiRoofTile locate_scalloped(const _KtRoofPattern &r, double x, double y, bool want, double) {
  const Staggered p = staggered(x, y);
  // Below this height only the straight body of the tile is possible; above it the scallop begins,
  // centred at fx = 0.5.
  const double sc = 1.0 - (static_cast<double>(r.H) + r.J);
  if (p.e2 <= sc) {
    SiRoofTile t = staggered_tile(p, 0, p.x);
    if (want) t.coverage = side_steps(r, p.fx);
    return t;
  }
  const double dx = (p.fx - 0.5) * r.E, dy = p.e2 - sc;
  // E turns dx into row heights so that both terms share a unit; the factor 2 flattens the scallop
  // along t.
  double rho = std::sqrt(dx * dx + 2 * dy * dy);
  // Without the coverage the tiles meet in the middle of the ring.
  if (!want) rho -= r.H / 2;
  if (rho < r.a1) {
    SiRoofTile t = staggered_tile(p, 0, p.x);
    if (want) t.coverage = 1 - SS(r.a0, r.a1, rho);
    return t;
  }
  SiRoofTile t = next_row_tile(p);
  if (want) t.coverage = SS(r.u, r.o, rho) * side_steps(r, si_wrap(p.fx + 0.5));
  return t;
}

inline double distance_to_boundary(double fx) { return fx <= 0.5 ? fx : 1 - fx; }

// 0 while delta is within u of the zigzag on either side, 1 once it is o or more away. Both sides
// need their own factor because the step itself only rises with delta.
KtFloat zigzag_coverage(const _KtRoofPattern &r, double delta) {
  return 1 - (1 - SS(r.u, r.o, delta)) * (1 - SS(r.u, r.o, -delta));
}

SiRoofTile locate_diamond(const _KtRoofPattern &r, double x, double y, bool want, double) {
  const Staggered p = staggered(x, y);
  const double delta = p.e2 - r.L * distance_to_boundary(p.fx);
  SiRoofTile t = delta > 0 ? next_row_tile(p) : staggered_tile(p, 0, p.x);
  if (want) t.coverage = zigzag_coverage(r, delta);
  return t;
}

// Tiles are centred on column boundaries, so the column is the nearest one rather than the one
// below. At x = 3.8 an even row gives column 3 + 1 = 4; a point under the zigzag of the odd row
// above has a shifted x of 3.3, column 3, and adds 1 to name the same tile 4.
SiRoofTile locate_hexagonal(const _KtRoofPattern &r, double x, double y, bool, double) {
  const Staggered p = staggered(x, y);
  const double dist = distance_to_boundary(p.fx), delta = p.e2 - r.L * dist;
  SiRoofTile t{};
  if (delta < 0) {
    t = staggered_tile(p, p.odd ? 1 : 0, x);
    t.row -= 1;
  } else {
    t = staggered_tile(p, p.fx > 0.5 ? 1 : 0, x);
  }
  t.coverage = zigzag_coverage(r, delta);
  // The side gaps belong to the part above the zigzag. Under it dist is measured from the wrong
  // tile's middle, and within u of it the coverage is 0 already.
  if (delta > r.u) t.coverage *= 1 - SS(r.G, r.A, dist);
  return t;
}

/* ---- wave rows ----------------------------------------------------------------------------------- */

struct Wave {
  double dy, sh;
};


// The shade of a slope f, lit from one side.
inline double lit(double f) { return (0.5 * f + 0.86) / std::sqrt(f * f + 1); }
// The barrel shading never falls below this (a not-a-number slope gives it too).
inline double raised(double sh, double variation) {
  // The floor is 0.6 at full variation and 0.35 at none. The comparison is written so that a
  // not-a-number fails it and takes the floor.
  const double least = 0.35 + 0.25 * variation;
  return sh >= least ? sh : least;
}

Wave espana(double fx) {
  // These starting values also serve fx near 0, where the left half's slope would divide by fx.
  // 0.408407 is 0.065 * 2 pi, the slope of a sine of the wave's height.
  double f = 0, d = 1;
  if (fx >= 0.5) {
    f = 0.408407029986392 * std::cos(kTwoPi * fx);
    d = 1 + espana_wave(fx);
  } else if (fx > kTiny) {
    const double q = std::pow(fx, 0.7);
    f = 0.228799991607666 * q * std::cos(5.15 * q) / fx;
    d = 1 + std::sin(5.1 * q);
  }
  return {0.065 * d, 0.707 * (1 - f) / std::sqrt(1 + f * f)};
}

Wave spanish(double fx, double variation) {
  // The barrel covers 0 to 0.65 with its top at 0.325; the rest is a flat trough with the shade of
  // a zero slope. At the very start of the barrel the slope has no bound, so the floor shade is
  // used without dividing.
  if (fx >= 0.65) return {0, 0.86};
  if (fx <= kTiny) return {0, raised(0, variation)};
  const double omega = spanish_wave(fx), f = 0.5 * (0.325 - fx) / omega;
  return {0.5 * omega, raised(lit(f), variation)};
}

Wave roma(double fx, double variation) {
  constexpr double kR = 0.17;
  // Folds the tile at its middle, leaving one arc around the tile boundary, one around the middle
  // and a flat part between 0.17 and 0.33. Folding loses the direction of the slope, so f changes
  // sign again for the right half: fx = 0.9 is computed as p = 0.1 and then negated.
  const double p = fx > 0.5 ? 1 - fx : fx;
  const double omega = roma_wave(fx);
  double f = 0;
  if (p < kR) f = -0.35 * p / omega;
  else if (p > 0.5 - kR) f = 0.35 * (0.5 - p) / omega;
  else return {0, raised(0.86, variation)};
  if (fx > 0.5) f = -f;
  return {0.35 * omega, raised(lit(f), variation)};
}

Wave classic(double fx) {
  // Two equal trapezoids per tile, each slope with one fixed shade. fx = 0.65 gives p = 0.15,
  // halfway down the falling side: dy = 0.025 and shade 0.26.
  const double p = fx > 0.5 ? fx - 0.5 : fx;
  if (p <= 0.1 || p >= 0.4) return {0.05, 0.774};
  if (p < 0.2) return {0.05 * (0.2 - p) / 0.1, 0.26};
  if (p < 0.3) return {0, 0.86};
  return {0.05 * (p - 0.3) / 0.1, 0.97};
}

Wave wave_at(KtEnum profile, double fx, double variation) {
  switch (profile) {
    case kRoofEspana: return espana(fx);
    case kRoofSpanish: return spanish(fx, variation);
    case kRoofRoma: return roma(fx, variation);
    default: return classic(fx);
  }
}

SiRoofTile locate_wave(const _KtRoofPattern &r, double x, double y, bool, double variation) {
  // Read before x is shifted below, so the stagger moves tiles and colours but never the wave.
  const double fx = si_wrap(x);
  const Wave wv = wave_at(r.profile, fx, variation);
  // Adding the height to y bends the row boundary; from here on rows are counted in the bent
  // coordinate. Roma at x = 0.7, y = 2.2 lies on a flat part: dy is 0, the row is 2, x becomes 1.2
  // and the column 1, which makes the key 460 * 2 + 1 = 921.
  const double yd = y + wv.dy;
  // Roma and classic rows are staggered; the wave repeats every half tile, so only
  // the tiles move.
  if (r.profile == kRoofRoma && si_wrap(yd / 2) < 0.5) x += 0.5;
  if (r.profile == kRoofClassic && si_wrap2(yd) >= 1) x += 0.5;
  SiRoofTile t{};
  t.row = si_cell(yd);
  t.column = si_cell(x);
  t.px = x;
  t.py = yd;
  const double fy = si_wrap(yd);
  t.coverage = SS(r.a0, r.a1, fy) * (1 - SS(r.u, r.o, fy));
  // Fades the relief towards an even 0.9 as the variation falls: a shade of 0.26 stays 0.26 at 1
  // and becomes 0.58 at 0.5.
  t.shade = static_cast<KtFloat>(wv.sh + (0.9 - wv.sh) * (1 - variation));
  return t;
}

/* ---- tile colours --------------------------------------------------------------------------------- */

KtColour colour_of(const _KtRoofPattern &r, const SiRoofTile &t, KtFloat variation) {
  // hv is the weight of colour 1: with the default greys of 0.7 and 0.5, hv = 0.25 gives 0.55
  // before the shade. A variation of 0 passes a noise amplitude of 0.
  const KtFloat hv = ks_si_perturbed_index(r.random[si_key_index(t.key)], static_cast<KtFloat>(t.px),
                                           static_cast<KtFloat>(t.py), r.frequency, variation * r.Vv);
  const KtFloat b = t.shade;
  return {(r.C2.r + (r.C1.r - r.C2.r) * hv) * b, (r.C2.g + (r.C1.g - r.C2.g) * hv) * b,
          (r.C2.b + (r.C1.b - r.C2.b) * hv) * b};
}

using Locate = SiRoofTile (*)(const _KtRoofPattern &r, double x, double y, bool want, double variation);
// Indexed by profile, like kTileColour below, so both must follow the order of the enumeration.
// The four waves share one function, which picks the wave from the record.
constexpr Locate kLocate[kRoofProfiles] = {locate_flat, locate_scalloped, locate_diamond, locate_hexagonal,
                                           locate_wave, locate_wave,      locate_wave,    locate_wave};

SiRoofTile keyed(const _KtRoofPattern &r, SiRoofTile t) {
  t.key = (is_wave(r.profile) ? kWaveRowKeys : kStaggeredRowKeys) * t.row + t.column;
  return t;
}

// Flat, scalloped and diamond skip their steps when the coverage is not wanted and
// answer 0 for it then.
template <Locate kLocateTile>
KtFloat tile_colour(KtFloat x, KtFloat y, const _KtRoofPattern &r, KtColour *colour, bool want, KtFloat variation) {
  const SiRoofTile t = keyed(r, kLocateTile(r, x, y, want, variation));
  *colour = colour_of(r, t, variation);
  return t.coverage;
}

constexpr SiTileColourFunc tile_colour_flat = tile_colour<locate_flat>;
constexpr SiTileColourFunc tile_colour_scalloped = tile_colour<locate_scalloped>;
constexpr SiTileColourFunc tile_colour_diamond = tile_colour<locate_diamond>;
constexpr SiTileColourFunc tile_colour_hexagonal = tile_colour<locate_hexagonal>;
constexpr SiTileColourFunc tile_colour_classic = tile_colour<locate_wave>;
constexpr SiTileColourFunc tile_colour_espana = tile_colour<locate_wave>;
constexpr SiTileColourFunc tile_colour_spanish = tile_colour<locate_wave>;
constexpr SiTileColourFunc tile_colour_roma = tile_colour<locate_wave>;
constexpr SiTileColourFunc kTileColour[kRoofProfiles] = {
    tile_colour_flat,    tile_colour_scalloped, tile_colour_diamond, tile_colour_hexagonal,
    tile_colour_classic, tile_colour_espana,    tile_colour_spanish, tile_colour_roma};

/* ---- the kind functions ------------------------------------------------------------------------- */

void defaults(_KtRoofPattern *p) {
  p->S = 1.0f;
  p->profile = kRoofFlat;
  p->TL = 1.0f;
  p->TW = 0.7f;
  p->T = 0.03f;
  p->C1 = {0.7f, 0.7f, 0.7f};
  p->C2 = {0.5f, 0.5f, 0.5f};
  p->Ce = {0, 0, 0};
  p->Fz = 0.5f;
  p->Vv = 0;
  p->Vs = 1.0f;
}

void *ks_si_roof_create(void) {
  auto *p = static_cast<_KtRoofPattern *>(KiAllocate(sizeof(_KtRoofPattern)));
  if (!p) return nullptr;
  // Clears the whole record; the steps after it depend on order, since set_sample_fun and the
  // reset both read the profile that defaults sets.
  std::memset(p, 0, sizeof *p);
  defaults(p);
  set_sample_fun(p);
  ks_si_tile_randoms(p->random);
  if (roof_reset_record(p) != 0) {
    KiDeallocate(p);
    return nullptr;
  }
  return p;
}

KtStatus ks_si_roof_destroy(void *data) { return ks_si_pattern_record_destroy(data); }

void *ks_si_roof_copy(const void *data) { return ks_si_pattern_record_copy(data, sizeof(_KtRoofPattern)); }

KtStatus ks_si_roof_reset(void *data) {
  return data ? roof_reset_record(static_cast<_KtRoofPattern *>(data)) : kRefused;
}

KtStatus set_float(KtFloat *field, const _data *v, bool accepted) {
  return ks_si_set_float_arg(field, v, accepted, kRefused);
}

KtStatus set_colour(KtColour *field, const _data *v) { return ks_si_set_colour_arg(field, v, kRefused); }

// Stores raw values only. Sizes, fuzz and variation scale reach the samples through the next
// reset; point samples read the two tile colours, the edge colour and the variation directly. The
// range tests are written so that a not-a-number fails them.
KtStatus ks_si_roof_set_arg(void *data, KtNat32 index, const _data *v) {
  auto *p = static_cast<_KtRoofPattern *>(data);
  if (!p || !v) return kRefused;
  const KtFloat f = v->value.flt;
  switch (index) {
    case kArgScale:
      if (v->type != KI_TYPE_FLOAT || !(f >= 0)) return kRefused;
      // A scale of 0 would make both periods 0, which divide the texture coordinates:
      // it counts as the least scale.
      p->S = f > 0 ? f : kLeastScale;
      return 0;
    case kArgProfile:
      if (v->type != KI_TYPE_ENUM || v->value.enumeration >= kRoofProfiles) return kRefused;
      p->profile = v->value.enumeration;
      // Switches the functions at once, while the geometry still belongs to the previous profile;
      // a reset must follow before sampling.
      set_sample_fun(p);
      return 0;
    case kArgLength: return set_float(&p->TL, v, f >= kLeastLength);
    case kArgWidth: return set_float(&p->TW, v, f >= kLeastLength);
    case kArgThickness: return set_float(&p->T, v, f >= kLeastThickness);
    case kArgColour1: return set_colour(&p->C1, v);
    case kArgColour2: return set_colour(&p->C2, v);
    case kArgEdgeColour: return set_colour(&p->Ce, v);
    case kArgFuzz: return set_float(&p->Fz, v, f >= 0 && f <= 1);
    case kArgVariation: return set_float(&p->Vv, v, f >= 0 && f <= 1);
    case kArgVariationScale: return set_float(&p->Vs, v, f >= kLeastLength);
    default: return kRefused;
  }
}

KtStatus ks_si_roof_get_arg(void *data, KtNat32 index, _data *v) {
  const auto *p = static_cast<const _KtRoofPattern *>(data);
  if (!p || !v) return kRefused;
  switch (index) {
    case kArgScale: *v = ki::data_float(p->S); return 0;
    case kArgProfile:
      *v = ki::data_none();
      v->type = KI_TYPE_ENUM;
      v->value.enumeration = p->profile;
      return 0;
    case kArgLength: *v = ki::data_float(p->TL); return 0;
    case kArgWidth: *v = ki::data_float(p->TW); return 0;
    case kArgThickness: *v = ki::data_float(p->T); return 0;
    case kArgColour1: *v = ks_si_colour_data(p->C1); return 0;
    case kArgColour2: *v = ks_si_colour_data(p->C2); return 0;
    case kArgEdgeColour: *v = ks_si_colour_data(p->Ce); return 0;
    case kArgFuzz: *v = ki::data_float(p->Fz); return 0;
    case kArgVariation: *v = ki::data_float(p->Vv); return 0;
    case kArgVariationScale: *v = ki::data_float(p->Vs); return 0;
    default: return kRefused;
  }
}

// Works in texture coordinates, so the sample's point and transform have no effect here. With the
// default sizes s = 1.46 and t = 2.06 become x = 2 and y = 2, counted in tiles and rows.
KtStatus ks_si_roof_sample_point(void *data, KtColour *colour, const _KtPatternSample *) {
  const auto &r = *static_cast<const _KtRoofPattern *>(data);
  KtFloat s = 0, t = 0;
  ks_si_shading_st(&s, &t);
  *colour = point_sample(r, s * r.inv_v, t * r.inv_m);
  return 0;
}

}  // namespace

SiRoofTile ks_si_roof_locate(const _KtRoofPattern &r, KtFloat x, KtFloat y, bool want, KtFloat variation) {
  return keyed(r, kLocate[r.profile < kRoofProfiles ? r.profile : kRoofFlat](r, x, y, want, variation));
}

double ks_si_roof_wave_dy(const _KtRoofPattern &r, double fx) {
  // The variation affects only the shade, so the 1 passed here does not change dy.
  return is_wave(r.profile) ? wave_at(r.profile, fx, 1).dy : 0.0;
}

KtColour point_sample(const _KtRoofPattern &r, KtFloat x, KtFloat y) {
  KtColour tile{};
  const KtFloat c = r.tile_colour(x, y, r, &tile, true, 1);
  // Full gap and full tile return their colour unmixed; between them coverage 0.25 over a black
  // edge turns a tile grey of 0.6 into 0.15.
  if (c == 0) return r.Ce;
  if (c >= 1) return tile;
  return {r.Ce.r + (tile.r - r.Ce.r) * c, r.Ce.g + (tile.g - r.Ce.g) * c, r.Ce.b + (tile.b - r.Ce.b) * c};
}

void set_sample_fun(_KtRoofPattern *r) {
  // An unknown profile falls back to flat, so the table is never read past its end and the three
  // functions always belong to one profile.
  const KtEnum p = r->profile < kRoofProfiles ? r->profile : kRoofFlat;
  r->tile_colour = kTileColour[p];
  r->mix_factor = ks_si_roof_mix_function(p);
  r->gap_fraction = ks_si_roof_gap_function(p);
}

// Filled by position: get_arg stands before set_arg, and the null is the record pointer, which
// each object supplies itself.
const _KtPattern ks_si_roof_kind = {KI_PATTERN_ROOF_TILES,   nullptr,           ks_si_roof_create,
                                    ks_si_roof_destroy, ks_si_roof_copy, ks_si_roof_reset,
                                    ks_si_roof_get_arg,      ks_si_roof_set_arg, ks_si_roof_sample_point,
                                    ks_si_roof_sample_area};
