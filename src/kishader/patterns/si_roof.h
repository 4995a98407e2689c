// The roof-tile kind's record and what the kind's own files share of each other:
// the tile of a point, the gap fractions with their area functions and the mix
// factors. Units: x = s/v counts tile periods across a row, y = t/m counts rows.
#ifndef SI_ROOF_H
#define SI_ROOF_H

#include <cmath>
#include <cstdint>

#include "ki_types.h"
#include "patterns/si_tiling.h"

struct _KtRoofPattern;

enum : KtEnum {
  kRoofFlat = 0,
  kRoofScalloped,
  kRoofDiamond,
  kRoofHexagonal,
  kRoofClassic,
  kRoofEspana,
  kRoofSpanish,
  kRoofRoma,
  kRoofProfiles
};

// The colour of the tile at (x, y) and the coverage there (1 inside a tile, 0 on an
// edge); a call that does not want the coverage may answer 0 for it.
using SiTileColourFunc = KtFloat (*)(KtFloat x, KtFloat y, const _KtRoofPattern &r, KtColour *colour, bool want,
                                     KtFloat variation);
// The share of the footprint in the tile under its centre, and a point of the
// neighbour that takes the rest when the share is below 1.
using SiMixFactorFunc = KtFloat (*)(KtFloat xc, KtFloat yc, KtFloat wx, KtFloat wy, KtFloat variation,
                                    const _KtRoofPattern &r, KtFloat *x2, KtFloat *y2);
// The share of the footprint [x0, x1] x [y0, y1] on the sharp tile edges.
using SiGapFractionFunc = KtFloat (*)(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, const _KtRoofPattern &r);

// One fixed block without pointers to other storage: a copy is a byte copy.
struct _KtRoofPattern {
  // Derived geometry (the reset).
  KtFloat m, v, inv_m, inv_v;
  KtFloat H, D, K, J, E, L;
  KtFloat F, w, G, A;  // side steps: left edge F..w, right edge G..A
  KtFloat u, o;        // end step: upper end of the tile body
  KtFloat a0, a1;      // start step: lower end of the tile body
  KtFloat frequency;   // of the colour noise, 5 / Vs
  // Arguments, in index order 32..42.
  KtFloat S;
  KtEnum profile;
  KtFloat TL, TW, T;
  KtColour C1, C2, Ce;
  KtFloat Fz, Vv, Vs;
  // Area sampling (the reset).
  KtFloat N, P, average_limit, V0;
  KtFloat fade_slope, blend_slope, variation_slope;
  KtFloat min_width, min_height;
  KtColour mean;
  KtFloat random[kSiTileRandoms];
  // Chosen by the profile as soon as it is set.
  SiTileColourFunc tile_colour;
  SiMixFactorFunc mix_factor;
  SiGapFractionFunc gap_fraction;
};

// Where a point lies: its tile and the coverage of that tile there.
struct SiRoofTile {
  std::int64_t row, column, key;
  KtFloat coverage;
  KtFloat shade;  // the side shading of the wave profiles (1 for the others)
  double px, py;  // where the noise moves the tile's random value
};
SiRoofTile ks_si_roof_locate(const _KtRoofPattern &r, KtFloat x, KtFloat y, bool want, KtFloat variation);

// The wave curves of the espana and spanish tiles over a tile's width.
inline double espana_wave(double p) {
  return p < 0.5 ? std::sin(5.1 * std::pow(p, 0.7)) : std::sin(-5.1 * std::pow(1 - p, 0.7));
}
inline double spanish_wave(double p) { return p < 0.65 ? std::sqrt((0.65 - p) * p) : 0.0; }
// The roma curve: two caps of radius 0.17 at the tile's sides and its middle.
inline double roma_wave(double fx) {
  constexpr double kR = 0.17;
  const double p = fx > 0.5 ? 1 - fx : fx;
  if (p < kR) return std::sqrt(kR * kR - p * p);
  if (p > 0.5 - kR) return std::sqrt(kR * kR - (0.5 - p) * (0.5 - p));
  return 0.0;
}
// The classic profile scaled to [0, 1]: 1 on the plateaus, 0 on the flat bottom, with
// straight ramps between (the profile repeats every half tile).
inline double classic_wave(double fx) {
  const double p = fx > 0.5 ? fx - 0.5 : fx;
  if (p <= 0.1 || p >= 0.4) return 1.0;
  if (p < 0.2) return (0.2 - p) / 0.1;
  if (p < 0.3) return 0.0;
  return (p - 0.3) / 0.1;
}

// The row displacement of the wave profiles (in rows) at fx of a tile; 0 for the others.
double ks_si_roof_wave_dy(const _KtRoofPattern &r, double fx);

// The point sample at (x, y): the tile colour blended with the edge colour by the coverage.
KtColour point_sample(const _KtRoofPattern &r, KtFloat x, KtFloat y);

// The three functions of a profile (profile below kRoofProfiles).
void set_sample_fun(_KtRoofPattern *r);
SiGapFractionFunc ks_si_roof_gap_function(KtEnum profile);
SiMixFactorFunc ks_si_roof_mix_function(KtEnum profile);

KtStatus ks_si_roof_sample_area(void *data, KtColour *colour, const struct _KtPatternSample *sample);

// The shared area functions of the gap fractions.
namespace si::roof {
// Area between the upper half of the ellipse (semi-axes R across, Ry up, centred at
// the origin) and the line y = yy, over xa..xb, where the ellipse is above the line.
double ellipse_area(double xa, double xb, double yy, double R, double Ry);
// Area of the upper half-ellipse inside the rectangle.
double circle_area(double xa, double xb, double y0, double y1, double R, double Ry);
// Area between two such ellipses inside the rectangle.
double ring_area(double xa, double xb, double y0, double y1, double R1, double R2, double Ry1, double Ry2);
// Area of the rectangle on or above the rising line y = k x + c (k > 0).
double slant_area(double x0, double x1, double y0, double y1, double k, double c);
// Area of the rectangle between y = k x - c and y = k x + c.
double slant_stripe_area(double x0, double x1, double y0, double y1, double k, double c);
}  // namespace si::roof

#endif /* SI_ROOF_H */
