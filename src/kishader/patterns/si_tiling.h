// What the roof-tile and brick-bond kinds share: cells of the (s, t) plane and the
// tile keys made from them, the per-tile random table, the footprint in s and t with
// its widening, and the rule that splits a footprint between the tile under its
// centre and the nearest neighbour.
//
// Cell numbers are clamped to the 32-bit range before they become integers, so that
// huge, infinite or not-a-number coordinates never reach an undefined conversion;
// keys are formed in 64 bits, where 460 times a clamped cell number still fits.
#ifndef SI_TILING_H
#define SI_TILING_H

#include <cmath>
#include <cstdint>

#include "ki_types.h"

constexpr int kSiTileRandoms = 127;
// The seed of the tile random tables, so that roofs and walls repeat from run to run.
constexpr KtInt32 kSiTileSeed = 23;

// wrap(z): fmod(z, 1), plus 1 below zero (a negative whole number gives 1); 0 for
// not-a-number and infinities.
inline double si_wrap(double z) {
  const double f = std::fmod(z, 1.0);
  if (!(f == f)) return 0.0;
  return z < 0 ? f + 1.0 : f;
}
// wrap2(z): fmod(z, 2), plus 2 below zero.
inline double si_wrap2(double z) {
  const double f = std::fmod(z, 2.0);
  if (!(f == f)) return 0.0;
  return z < 0 ? f + 2.0 : f;
}
// cell(z): trunc(z), minus 1 below zero, so that z = cell(z) + wrap(z).
inline std::int64_t si_cell(double z) {
  constexpr double kLow = -2147483648.0, kHigh = 2147483647.0;
  if (!(z == z)) return 0;
  if (z < kLow) z = kLow;
  if (z > kHigh) z = kHigh;
  const auto c = static_cast<std::int64_t>(z);
  return z < 0 ? c - 1 : c;
}
inline bool si_odd(std::int64_t n) { return (n & 1) != 0; }
// The random table entry of a tile key.
inline int si_key_index(std::int64_t key) {
  const auto k = static_cast<int>(key % kSiTileRandoms);
  return k < 0 ? k + kSiTileRandoms : k;
}

// a + (b - a) t, per channel.
inline KtColour si_towards(const KtColour &a, const KtColour &b, KtFloat t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Fills the table with the sequence of seed kSiTileSeed (patterns/si_sequence.h).
void ks_si_tile_randoms(KtFloat table[kSiTileRandoms]);

// s and t of the calling thread's shading globals (0 without them).
void ks_si_shading_st(KtFloat *s, KtFloat *t);

// The current sample's footprint in texture s and t, low side first; false without one.
struct SiSTRange {
  double s0, s1, t0, t1;
};
bool ks_si_st_range(SiSTRange *range);

// One side of a footprint in tile units. A side above 0.15 grows to 4 x side - 0.45
// about its centre, so that large footprints reach their mean colours sooner.
struct SiSpan {
  KtFloat lo, hi, width, centre;
};
SiSpan ks_si_span(KtFloat lo, KtFloat hi);
// At least `least` wide, about the same centre.
void ks_si_span_at_least(SiSpan *span, KtFloat least);

// The share of a footprint (half sizes wx/2, wy/2 about a centre at (xf, yf) of its
// unit cell) that lies in the cell under the centre. side 0: the rest lies across a
// vertical boundary, 1 across a horizontal one (or none); offset is -mf below or left,
// +mf above or right.
struct SiMix {
  KtFloat mf;
  int side;
  KtFloat offset;
};
SiMix find_mix_factor_core(KtFloat xf, KtFloat yf, KtFloat wx, KtFloat wy);

#endif /* SI_TILING_H */
