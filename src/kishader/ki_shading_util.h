/*
 * ki_shading_util.h - small services of the shading module (5): smooth step and the
 * integral of a rectangular wave, the per-thread shading random numbers, reflection,
 * refraction and normal clamping; shader reference lists; cubic interpolation of
 * float, colour and point tables; named string tables.
 *
 * Included from kishader.h.
 */
#ifndef KI_SHADING_UTIL_H
#define KI_SHADING_UTIL_H

#include "ki_freelist.h"
#include "ki_types.h"

struct _KtShader;
struct _prim;

/* A shader reference list: the kernel's reference ring of {next, shader} nodes, held by
 * its most recently appended node, whose next is the oldest; an empty list is null. A
 * list owns its shaders only where an operation is told to destroy or copy them. */
typedef _KtGenericReference _KtShaderReference;
typedef _KtShaderReference *KtShaderReference;

/* Diagnostics of the string tables (module 5). */
#define KI_DIAG_STRING_TABLE_MEMORY 248u /* 0x20000006 */
#define KI_DIAG_STRING_TABLE_EXISTS 249u /* 0x20000012 */

KI_BEGIN_DECLS

/* ---- ramps, waves, random numbers ----------------------------------------------------- */
/* 0 at or below low, 1 at or above high, 2t^2 and 1 - 2(1 - t)^2 between. */
KI_API KtFloat KiSmoothStep(KtDouble low, KtDouble high, KtDouble x);
/* The length of [from, to] over which the unit-period wave, on over [k, k + duty), is on. */
KI_API KtFloat KiRectWaveIntegration(KtFloat from, KtFloat to, KtFloat duty);
/* The calling thread's shading random numbers (the 48-bit generator of its module
 * context); 0x40000102 and 0 while the module is not started. */
KI_API KtStatus KiShadeRandomInitialise(KtNat32 seed);
KI_API KtFloat KiShadeRandomFloat(void);   /* in [0, 1] */
KI_API KtDouble KiShadeRandomDouble(void); /* in [0, 1) */
/* Starts the calling thread's random numbers from the seed: both of its streams (the
 * scatter directions' and the shading numbers') and its place in the shadow maps'
 * jitter table. A sample measured from where it is then draws the same numbers on
 * whatever thread measures it, whatever that thread drew before. */
KI_INNER KtStatus ks_si_random_start(KtNat32 seed);
/* The seed of a measurement at the point p with the normal n: the bits of both, mixed.
 * Started from it, a measurement outside an eye sample (an irradiance sample, the
 * light a radiosity receiver gets) draws what its point and normal alone decide. */
KI_INNER KtNat32 ks_si_point_seed(const KtFloat *p, const KtFloat *n);

/* ---- directions ---------------------------------------------------------------------------- */
/* out = I - 2 (I . N) N. */
KI_API void KiReflect(KtVector *out, const KtVector *incident, const KtVector *normal);
/* Refraction of a unit direction at a unit normal; eta is the index of the side the
 * normal points to over the other. Answers 0 (out untouched) at total internal
 * reflection. */
KI_API KtBoolean KiRefract(KtVector *out, const KtVector *incident, const KtVector *normal, KtDouble eta);
/* Inside a solid, turns the calling thread's shading and geometric normals round. */
KI_API void KiReverseNormals(void);
/* Tilts the shading normal so that the incident direction reflects at least 0.1
 * degree above the geometric surface. */
KI_API void KiClampNormal(KtVector *normal, const KtVector *incident, const KtVector *geometric_normal);

/* ---- perturbed normals ---------------------------------------------------------------------- */
/* Height functions over space and over the texture coordinates. */
typedef KtFloat (*KtHeightFunc3D)(const KtPoint *point, void *data);
typedef KtFloat (*KtHeightFunc2D)(KtDouble s, KtDouble t, void *data);
/* The thread's shading normal perturbed by the height function at the point (solid
 * textures), by differences a fiftieth of a pixel apart. */
KI_API KtStatus KiCalculateNormal3D(KtVector *out, const KtPoint *point, KtHeightFunc3D height, void *data);
/* Likewise over (s, t), one pixel apart along dPds and dPdt. */
KI_API KtStatus KiCalculateNormal2D(KtVector *out, KtDouble s, KtDouble t, KtHeightFunc2D height, void *data);
/* The height function is a function of a bytecode program; 0x20000102 without the
 * bytecode machine. */
KI_API KtStatus KiCalculateNormal3DBytecode(KtVector *out, const KtPoint *point, void *program, KtNat32 function,
                                            void *data);
KI_API KtStatus KiCalculateNormal2DBytecode(KtVector *out, KtDouble s, KtDouble t, void *program,
                                            KtNat32 function, void *data);
/* 1 when the primitive's material needs samples inside its polygons, else 0. */
KI_API KtInt32 KiScanSampleMethod(struct _prim *prim);

/* ---- shader reference lists ----------------------------------------------------------------- */
KI_API KtShaderReference KiShaderReferenceCreate(struct _KtShader *shader);
/* Releases every node; with the flag, destroys each referenced shader too. */
KI_API KtStatus KiShaderReferenceDestroy(KtShaderReference list, KtBoolean destroy_shaders);
KI_API KtShaderReference KiShaderReferenceAppend(KtShaderReference list, KtShaderReference other);
/* Unlinks the oldest node into *node; answers the rest (null when it was the only one). */
KI_API KtShaderReference KiShaderReferenceRemove(KtShaderReference list, KtShaderReference *node);
/* A list in the same order, of copies of the shaders with the flag, else of the same shaders. */
KI_API KtShaderReference KiShaderReferenceCopy(KtShaderReference list, KtBoolean copy_shaders);
/* References to the non-null shaders of the array, in array order. */
KI_API KtShaderReference KiShaderListCreate(KtNat32 count, struct _KtShader **shaders);

/* ---- splines ------------------------------------------------------------------------------------ */
/* Cubic interpolation of count control values at x in [0, 1]: x = 0 gives value 1 and
 * x = 1 value count - 2. Answers 0 (out untouched) for fewer than 4 values or x outside
 * [0, 1]. */
KI_API KtBoolean KiSplineFloat(KtFloat *out, KtDouble x, KtNat32 count, const KtFloat *values);
KI_API KtBoolean KiSplineColour(KtColour *out, KtDouble x, KtNat32 count, const KtColour *values);
KI_API KtBoolean KiSplinePoint(KtPoint *out, KtDouble x, KtNat32 count, const KtPoint *values);

/* ---- string tables ---------------------------------------------------------------------------------- */
/* Keeps a copy of the strings under the name; a zero count, a null name or a null
 * array does nothing. A name already used raises 249 (0x20000012). */
KI_API KtStatus KiStringTableCreate(const char *name, KtInt32 count, char **strings);
/* Reading named tables is not supported: answers null. */
KI_API void *KiStringTableRead(void *first, void *second);

KI_END_DECLS

#endif /* KI_SHADING_UTIL_H */
