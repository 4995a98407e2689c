// Inside the pro shader library: the footprint arithmetic of the inspection colours,
// apart from the shaders so that it can be checked on given intervals.
#ifndef KI_PO_INSPECTION_H
#define KI_PO_INSPECTION_H

#include "ki_types.h"

namespace po::inspection {

/* The share of each draft class in the interval [lo, hi] of pull-direction cosines,
 * with a the fail and b the warning threshold (b <= a <= 0). */
struct DraftWeights {
  KtFloat pass, warning, fail, overhang;
};
DraftWeights draft_weights(KtFloat lo, KtFloat hi, KtFloat a, KtFloat b);

/* The reflection band: its weight rises over [0, h], is 1 up to c + h and falls to 0
 * at c + 2h of each period. */
struct Bands {
  KtFloat half_fuzz;  // h
  KtFloat coverage;   // c
  /* The weight integrated from 0 to x (0 <= x < 1). */
  double integral(double x) const;
  /* The weight's average over the phases t0 to t1 (t0 < t1), w its integral over a period. */
  double average(double t0, double t1, double w) const;
};

}  // namespace po::inspection

#endif
