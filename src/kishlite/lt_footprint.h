// What the lite library's footprint-filtered patterns share: the wrap of a
// coordinate into its period, the widening of wide footprints, the least width a
// box filter is given and the blend from the point value to the box value as the
// footprint grows.
#ifndef KI_LT_FOOTPRINT_H
#define KI_LT_FOOTPRINT_H

#include <cmath>

#include "ki_shader_frame.hpp"
#include "ki_param.h"
#include "ki_types.h"

namespace lt {

namespace sf = ki::shframe;

// The position of x within a period p, in [0, p]: fmod truncates towards zero, so a
// negative x adds a period, and a negative exact multiple lands on p, not 0.
inline KtDouble wrap(KtDouble x, KtDouble p) {
  const KtDouble r = std::fmod(x, p);
  return x < 0 ? p + r : r;
}

// An interval [lo, hi] of normalised coordinates given a new width about its
// single-precision midpoint.
inline void recentre(KtFloat &lo, KtFloat &hi, KtDouble width) {
  const KtFloat c = 0.5f * (lo + hi);
  lo = static_cast<KtFloat>(c - 0.5 * width);
  hi = static_cast<KtFloat>(c + 0.5 * width);
}

// Footprints wider than 0.15 of a period count four times as wide from there on
// (continuous at 0.15: 4 x 0.15 - 0.45 = 0.15), so that a footprint of about a third
// of a period already averages a whole one. Answers the width it leaves.
constexpr KtDouble kBoostFrom = 0.15, kBoostFactor = 4.0, kBoostShift = 0.45;
inline KtFloat boost_wide(KtFloat &lo, KtFloat &hi) {
  const KtFloat w = hi - lo;
  if (static_cast<KtDouble>(w) <= kBoostFrom) return w;
  const auto boosted = static_cast<KtFloat>(w * kBoostFactor - kBoostShift);
  recentre(lo, hi, boosted);
  return boosted;
}

// A box narrower than `least` is widened about its middle to `least`: the fuzz of a
// pattern softens its box average this way. Answers the width it leaves.
inline KtFloat at_least_wide(KtFloat &lo, KtFloat &hi, KtFloat width, KtFloat least) {
  if (!(least > width)) return width;
  recentre(lo, hi, least);
  return least;
}

// The thresholds of the move from the point value (footprints up to `low`) to the
// box value (from `high` on), linear in the footprint's size between them.
struct Blend {
  KtFloat low, high, slope;
};
// low = 0.5 x size, high = 0.8 x size (in double), the slope 1 / (high - low) when
// that difference is positive, else 0.
inline Blend blend_of(KtFloat size) {
  const KtFloat low = 0.5f * size, high = static_cast<KtFloat>(size * 0.8);
  const KtFloat gap = high - low;
  return {low, high, gap > 0 ? static_cast<KtFloat>(1.0 / (static_cast<KtDouble>(high) - low)) : 0.0f};
}

// The edges of a tile of P_s x P_t whose cell (a brick, a grid's cell) runs from g/2
// to w + g/2 along s and from g/2 to h + g/2 along t, each edge a band of f x g about
// its place, as shares of the tile: entries 0 to 11 of the uniform block: 1 / P_s,
// 1 / P_t, P_s, P_t, the rising and the falling band across s, the falling and the
// rising band across t.
enum TileEdge : KtNat32 {
  kPerPeriodS, kPerPeriodT, kPeriodS, kPeriodT, kRiseS0, kRiseS1, kFallS0, kFallS1,
  kFallT0, kFallT1, kRiseT0, kRiseT1, kTileEdges
};
inline void fill_tile_edges(_data *u, KtFloat ps, KtFloat pt, KtFloat w, KtFloat h, KtFloat g, KtFloat f) {
  // The two factors are formed in double and rounded before they multiply g.
  const KtFloat lo = static_cast<KtFloat>((1.0 - f) * 0.5) * g, hi = static_cast<KtFloat>((1.0 + f) * 0.5) * g;
  const KtFloat values[kTileEdges] = {1.0f / ps,     1.0f / pt,     ps,      pt,      lo / ps, hi / ps,
                                      (w + lo) / ps, (w + hi) / ps, (h + lo) / pt, (h + hi) / pt, lo / pt, hi / pt};
  for (KtNat32 i = 0; i < kTileEdges; ++i) u[i].value.flt = values[i];
}

// An argument that is a length of the pattern (the Dimension flag).
constexpr sf::Param dimension(sf::Param p) {
  p.flags |= KI_PARAM_TYPE_DIMENSION;
  return p;
}

}  // namespace lt

#endif  // KI_LT_FOOTPRINT_H
