// The brick-bond kind's record and what its point and area samplers share: the
// brick at a point of a bond. Units: x counts stretcher periods (flemish and rowlock:
// flemish periods, a stretcher and a header); y counts pairs of courses in the brick
// colour functions and courses in the area sampler.
#ifndef SI_BBONDS_H
#define SI_BBONDS_H

#include <cstdint>

#include "ki_types.h"
#include "patterns/si_tiling.h"

enum : KtEnum { kBondNone = 0, kBondStretcher, kBondCommon, kBondFlemish, kBondEnglish, kBondStack, kBondRowlock, kBonds };

// A fuzzy step: from lo (0) to hi (1).
struct SiStep {
  KtFloat lo, hi;
};

// One fixed block without pointers: a copy is a byte copy.
struct _KtBrickBondPattern {
  // Arguments 43..56.
  KtFloat S, width, height, depth, mortar, rough_scale, rough_amplitude, fuzz;
  KtColour side1, side2, end1, end2, mortar_colour;
  KtEnum bond;
  // Derived by the reset. Periods in world units: stretcher ls, course lc, header lh,
  // flemish lr = ls + lh; t = ls / lr.
  KtFloat ls, lc, lh, lr, t;
  KtFloat inv_ls, half_inv_lc, inv_lh, inv_lr;
  // Steps in the face and course positions (0..1) of a brick.
  SiStep stretcher_left, stretcher_right, header_left, header_right, course_lower, course_upper;
  // Joint widths relative to the stretcher, course, header and flemish periods.
  KtFloat Mx, Ny, Mh, Mr;
  KtFloat frequency, amplitude;  // of the roughening noise
  // Area sampling: blend start O and end P, the average limit and the slopes.
  KtFloat O, P, average_limit, blend_slope, fade_slope, min_width, min_height;
  KtColour mean;
  KtFloat course_offset, header_offset;
  KtFloat random[kSiTileRandoms];
};

// Whether a bond lays flemish periods (flemish and rowlock).
inline bool ks_si_bond_is_flemish(KtEnum bond) { return bond == kBondFlemish || bond == kBondRowlock; }

// The brick at (x, y) (pairs of courses), already roughened.
struct SiBrick {
  KtColour colour;
  bool header;
  double fx, fy;  // the position in the brick's face and course, 0..1
  std::int64_t course, column, key;
};
SiBrick ks_si_brick_at(const _KtBrickBondPattern &b, double x, double y);

// The point sample at the texture point (s, t) of a bond other than none.
KtColour ks_si_bbonds_point_sample(const _KtBrickBondPattern &b, KtFloat s, KtFloat t);

KtStatus ks_si_bbonds_sample_area(void *data, KtColour *colour, const struct _KtPatternSample *sample);

#endif /* SI_BBONDS_H */
