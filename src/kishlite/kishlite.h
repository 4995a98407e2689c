/*
 * kishlite.h - the lite shader library (module 74): its entry and the checker
 * kernels that its checker shaders mix their two colours by.
 *
 * The library's shaders ("base", "scaled image", ...) are registered by
 * KiInitialiseShaders (kiitface.h); the module's own start registers none, and the
 * module keeps no context, controls, processes or call-backs.
 *
 * The checker kernels are pure functions of texture coordinates: one period of the
 * checker is one unit of the scaled coordinate (coordinate x frequency) and holds
 * two squares of width 0.5. The first three return 1 inside the squares where
 * exactly one of the two coordinates lies in the upper half of its period (a half
 * that begins exactly at 0.5 included) and 0 inside the others;
 * average_checker_board_mix_factor returns the share of the other sense (the squares
 * where both coordinates lie in the same half). Negative coordinates continue the
 * pattern without a seam at 0.
 */
#ifndef KI_KISHLITE_H
#define KI_KISHLITE_H

#include "ki_types.h"

#define KI_MODULE_LITE_SHADERS 74u

KI_BEGIN_DECLS

/* ---- checker kernels ------------------------------------------------------------------------ */
/* Hard squares: 0.0 or 1.0. */
KI_API KtDouble ks_ba_checker_preview(KtDouble s, KtDouble t, KtDouble frequency);
/* Squares whose edges are blended over a band of half-width `width` (in square
 * widths) on each side: 0.5 on an edge, 0 or 1 from `width` on. */
KI_API KtFloat ks_ba_checker_blurred(KtDouble s, KtDouble t, KtDouble frequency, KtDouble width);
/* ks_ba_checker_blurred with the band 0.05. */
KI_API KtFloat ks_ba_checker_full(KtDouble s, KtDouble t, KtDouble frequency);
/* The share of the box [s0, s1] x [t0, t1] of scaled coordinates where s and t lie in
 * the same half of their period, integrated exactly; a side of 1e-6 or less is point
 * sampled at its lower end. */
KI_API KtFloat average_checker_board_mix_factor(KtFloat s0, KtFloat s1, KtFloat t0, KtFloat t1);

/* ---- the module ------------------------------------------------------------------------------ */
KI_API KtStatus KiEntryLiteShaders(KtNat32 query, _data *answer);
/* Does nothing: the shaders are registered by KiInitialiseShaders. */
KI_API KtStatus KiInitialiseLiteShaders(void);

KI_END_DECLS

#endif /* KI_KISHLITE_H */
