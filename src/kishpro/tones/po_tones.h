// Inside the pro shader library: the interval search and the row evaluation of the
// "polynomial approximation" tone, shared by its shading and inverse functions and
// its tests, and the descriptors of the two tones of this library.
#ifndef KI_PO_TONES_H
#define KI_PO_TONES_H

#include "ki_types.h"

namespace po {

/* The row of `table` (n rows of `width` doubles, rising first entries) whose interval
 * holds u, for bound_0 <= u < bound_{n-1}; an index at or past the last row answers
 * n - 1. Ends within log2 n + 1 steps, also for a value that compares with nothing. */
KtNat32 tone_interval_search(KtNat32 n, KtNat32 width, const double *table, double u);
/* The value of row `row` of a table of c + 1 doubles a row at u: c = 0 u itself, 1 the
 * constant, 2 slope u + intercept (a slope of exactly 1e20, a flat piece, gives entry
 * 0 of the companion's row), 3 or more the polynomial by Horner's rule. */
double tone_row_value(KtNat32 row, KtNat32 c, const double *table, double u, const double *companion);

}  // namespace po

KtStatus kss_brighten_up_tone(void);
KtStatus kss_polynomial_approximation_to(void);

#endif
