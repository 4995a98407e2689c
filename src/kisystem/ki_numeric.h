/*
 * ki_numeric.h - numeric utilities of the kernel: 4 x 4 double matrices for
 * geometric transforms, integer powers, the system's 48-bit pseudo-random
 * generator with a stack of saved states, private generators and a table of
 * precomputed random floats, fast square roots, an in-place heap sort, and the
 * address marshalling used when calls are recorded.
 *
 * Matrices are row-major (element [r][c]); points are row vectors multiplied on
 * the left, p' = p M, with the translation in row 3 and column 3 (0, 0, 0, 1)
 * for affine matrices. Every output matrix may be one of the inputs.
 */
#ifndef KI_NUMERIC_H
#define KI_NUMERIC_H

#include "ki_types.h"

/* Status of a refused matrix construction or inversion (with diagnostic 1206 of
 * module 1, whose argument is the function's name). */
#define KI_STATUS_MATRIX_REFUSED 0x20000022u
#define KI_DIAG_MATRIX_REFUSED 1206u

/* Free-list ids of the random states and of the marshalling records. */
#define KI_FREELIST_RANDOM_STATE 0x10003u
#define KI_FREELIST_MARSHAL_LEAF 0x10004u
#define KI_FREELIST_MARSHAL_BRANCH 0x10005u

/* Entries of the simple random table made when the system starts. */
#define KI_SIMPLE_RANDOM_START_SIZE 100

/* ---- matrices ------------------------------------------------------------------------ */

KI_API KtStatus KiMatrixSetIdentity(KtMatrix m);
KI_API KtStatus KiMatrixSetZero(KtMatrix m);
KI_API KtStatus KiMatrixAssign(KtMatrix destination, const KtMatrix source);
KI_API KtStatus KiMatrixTranspose(const KtMatrix m, KtMatrix out);
/* out = a b: out[r][c] = sum over k of a[r][k] b[k][c] (a is applied first). */
KI_API KtStatus KiMatrixMultiply(KtMatrix out, const KtMatrix a, const KtMatrix b);
/* Cofactor expansion along row 0. */
KI_API KtDouble KiMatrixDeterminant(const KtMatrix m);
/* out = adjugate of m / determinant (the caller's). A determinant of exactly 0
 * sets out to the identity and is refused (0x20000022, diagnostic 1206). */
KI_API KtStatus KiMatrixInverse(const KtMatrix m, KtDouble determinant, KtMatrix out);

/* Scaling by (sx, sy, sz) about a centre (null: the origin); the inverse undoes it.
 * A factor of exactly 0 leaves both identities and is refused. */
KI_API KtStatus KiMatrixCreateScale(KtMatrix m, KtMatrix inverse, const KtDoublePoint *centre,
                                    KtDouble sx, KtDouble sy, KtDouble sz);
KI_API KtStatus KiMatrixCreateTranslation(KtMatrix m, KtMatrix inverse, const KtDoubleVector *vector);
/* Right-handed rotation of row-vector points by `angle` radians about the axis
 * (used as given, not normalised) through the centre (null: the origin). */
KI_API KtStatus KiMatrixCreateAxisRotation(KtMatrix m, KtMatrix inverse, const KtDoublePoint *centre,
                                           const KtDoubleVector *axis, KtDouble angle);
/* The shear that tilts the unit plane normal n towards the unit direction d by
 * `angle` radians: a point moves along d in proportion to its component along the
 * part of n perpendicular to d. Refused (identities, 0x20000022) when n and d are
 * parallel or opposite, or the angle would tilt n onto or past d or -d. */
KI_API KtStatus KiMatrixCreateShear(KtMatrix m, KtMatrix inverse, const KtDoubleVector *normal,
                                    const KtDoubleVector *direction, KtDouble angle);
/* Reflection in the plane through `point` with the unit normal; its own inverse. */
KI_API KtStatus KiMatrixCreateMirror(KtMatrix m, KtMatrix inverse, const KtDoublePoint *point,
                                     const KtDoubleVector *normal);
/* out = point m over all four components. */
KI_API KtStatus KiMatrixMultiplyDoubleHPoint(KtDoubleHPoint *out, const KtDoubleHPoint *point,
                                             const KtMatrix m);
/* x to the power n by repeated squaring; n = 0 gives 1. */
KI_API KtDouble KiIntPower(KtDouble x, KtNat32 n);

/* ---- random numbers ---------------------------------------------------------------------
 * The 48-bit linear congruential generator of the C library's drand48 family,
 * x = (0x5DEECE66D x + 0xB) mod 2^48, seeded as srand48 seeds it. A draw steps the
 * state and takes its top 31 bits, as lrand48 does. The system's generator is
 * shared by all threads (its draws are atomic); private generators belong to one
 * thread at a time. */

typedef struct _KtRandomGenerator *KtRandomGenerator;

/* The current state becomes that of srand48 (seed). */
KI_API KtStatus KiRandomInitialise(KtInt32 seed);
/* Saves the current state (0x20000006 when no record can be had). */
KI_API KtStatus KiRandomPush(void);
/* Returns to the state saved by the last push; 0x20000012 when nothing is saved. */
KI_API KtStatus KiRandomPop(void);
/* A 31-bit non-negative integer: lrand48's next value. */
KI_API KtInt32 KiRandomInt32(void);
/* The 31 bits in single precision times 2^-31: in [0, 1], 1.0 included (a draw
 * close to 2^31 rounds up). Callers that need [0, 1) clamp. */
KI_API KtFloat KiRandomFloat(void);
/* The 31 bits times 4.656612873e-10 (just below 2^-31): in [0, 1). */
KI_API KtDouble KiRandomDouble(void);

/* The simple table: `count` values of KiRandomFloat (count <= 0 does nothing),
 * 0x20000006 without memory. Not to be called while other threads draw from it. */
KI_API KtStatus KiSimpleRandomFloatInitialise(KtInt32 count);
/* The entry at the index, which then advances; once the index has reached the
 * size, entry 0 is returned and the index becomes 0. 0 when there is no table. */
KI_API KtFloat KiSimpleRandomFloat(void);
/* Index = integer part of size x KiRandomFloat (). */
KI_API KtStatus KiSimpleRandomFloatReset(void);
KI_API KtStatus KiSimpleRandomFloatTerminate(void);

/* A private generator with all state bits 0, or null. */
KI_API KtRandomGenerator KiRandomGeneratorCreate(void);
KI_API KtStatus KiRandomGeneratorInitialise(KtInt32 seed, KtRandomGenerator generator);
KI_API KtRandomGenerator KiRandomGeneratorCopy(KtRandomGenerator generator);
KI_API KtStatus KiRandomGeneratorDestroy(KtRandomGenerator generator);
/* As KiRandomFloat and KiRandomDouble on the private state (0 for null). */
KI_API KtFloat KiRandomGeneratorFloat(KtRandomGenerator generator);
KI_API KtDouble KiRandomGeneratorDouble(KtRandomGenerator generator);

/* ---- fast roots -------------------------------------------------------------------------
 * Approximate square root and reciprocal square root in single precision, returned
 * as doubles: the root exactly rounded, the reciprocal root within a relative 2^-12
 * (arguments in the float range). The sign is ignored; 0 gives a tiny positive root
 * and a large finite reciprocal root rather than 0 or infinity. */
KI_API KtDouble KiSqrtFast(KtDouble x);
KI_API KtDouble KiReciprocalSqrtFast(KtDouble x);

/* ---- heap sort ------------------------------------------------------------------------ */

/* True when `a` may stand above `b` in the heap (with a >= b the sort ascends). */
typedef KtBoolean (*KtHeapSortFunc)(void *a, void *b);

/* Sorts elements 1 to count of `array` (element 0 is not used: pass the address of
 * the slot before the first element) so that every element precedes the one before
 * it. A count below 2 does nothing; a null array or function with a count of 2 or
 * more gives 0x20000012. */
KI_API KtStatus KiHeapSort(void **array, KtInt32 count, KtHeapSortFunc precedes);

/* ---- marshalling ------------------------------------------------------------------------
 * Ids standing for addresses in recorded calls. Marshalling is off: the id of an
 * address is the address itself, cut to 32 bits. Both give 0x40000012 before the
 * system's second start and after termination. */
KI_API KtStatus KiMarshalForwards(const void *address, KtNat32 *id);
KI_API KtStatus KiMarshalReset(void);

#endif /* KI_NUMERIC_H */
