/*
 * kipatch.h - public interface of the patch geometry module (24): the common patch
 * record and its control-point grids, knot vectors and the B-spline basis, B-spline
 * patch surfaces (class "ks:bspline-patch"), their refinement and segments, the
 * crease checks of patches and the module's control and call-back ids.
 *
 * Control points lie row by row, the u index fastest: point (i, j) is element
 * j * nu + i. A polynomial point is three doubles (x, y, z), a rational one four
 * (w x, w y, w z, w).
 */
#ifndef KI_KIPATCH_H
#define KI_KIPATCH_H

#include "kisurf.h"

#define KI_MODULE_PATCH 24u

/* ---- control and call-back ids ---------------------------------------------------------- */
#define KI_CTL_PATCH_NORM_DISC_TOL 0x180001u /* KtDouble, degrees, 2.5; 0 switches crease checks off */
#define KI_CB_PATCH_API_FIRST 0x180400u      /* KiGetStandardCubicBasis */
#define KI_CB_PATCH_API_LAST 0x18040Cu       /* KiFaceEdgeCreateLinear */

/* ---- archive elements and free lists ----------------------------------------------------- */
#define KI_PATCH_TAG 0x180001u
#define KI_BICUBIC_PATCH_TAG 0x180002u
#define KI_BILINEAR_PATCH_TAG 0x180004u
#define KI_BSPLINE_CURVE2D_TAG 0x180005u
#define KI_BSPLINE_PATCH_TAG 0x180006u
#define KI_PATCH_MESH_TAG 0x180007u
#define KI_PIECEWISE_LINE2D_TAG 0x180008u
#define KI_PATCH_ARCHIVE_VERSION 0x7040000u
#define KI_PATCH_LINE2D_FREE_LIST 0x180001u
#define KI_PATCH_CURVE2D_FREE_LIST 0x180002u
#define KI_PATCH_BILINEAR_FREE_LIST 0x180003u
#define KI_PATCH_BICUBIC_FREE_LIST 0x180004u
#define KI_PATCH_BSPLINE_FREE_LIST 0x180006u
#define KI_PATCH_MESH_FREE_LIST 0x180007u

/* ---- cubic bases ---------------------------------------------------------------------------- */
#define KI_CUBIC_BASIS_BEZIER 0u
#define KI_CUBIC_BASIS_BSPLINE 1u
#define KI_CUBIC_BASIS_CATMULL_ROM 2u
#define KI_CUBIC_BASIS_HERMITE 3u
#define KI_CUBIC_BASIS_CUSTOM 99u /* stored with its 16 values */

/* ---- patch kinds and flags ---------------------------------------------------------------- */
#define KI_PATCH_KIND_BILINEAR 0x1u
#define KI_PATCH_KIND_BICUBIC 0x2u
#define KI_PATCH_KIND_BEZIER 0x4u
#define KI_PATCH_KIND_BSPLINE 0x8u
#define KI_PATCH_KIND_MESH 0x10u

#define KI_PATCH_FLAG_SHARED_MESH 0x01u /* the points are held by reference */
#define KI_PATCH_FLAG_REVERSED 0x02u    /* normals are Pv x Pu */
#define KI_PATCH_FLAG_PLANARITY 0x04u
#define KI_PATCH_FLAG_PLANAR 0x08u
#define KI_PATCH_FLAG_BOUNDABLE 0x10u
#define KI_PATCH_FLAG_BOUNDED 0x20u
#define KI_PATCH_FLAG_RATIONAL 0x40u
#define KI_PATCH_FLAG_FIRST_REF_MESH 0x80u /* with 0x01: the first reference is the mesh */

/* Refinement directions. */
#define KI_PATCH_DIRECTION_V 0u
#define KI_PATCH_DIRECTION_U 1u

/* Leg-test results of the crease check. */
#define KI_PATCH_LEG_KINK 0x1u
#define KI_PATCH_LEG_FIRST_DEGENERATE 0x2u
#define KI_PATCH_LEG_SECOND_DEGENERATE 0x4u

/* Diagnostics of module 24. */
#define KI_DIAG_PATCH_HEADER 410u
#define KI_DIAG_PATCH_FLAG 411u
#define KI_DIAG_PATCH_U_KNOTS 416u
#define KI_DIAG_PATCH_V_KNOTS 417u
#define KI_DIAG_PATCH_KNOT_ONE 418u
#define KI_DIAG_PATCH_KNOT_TWO 419u
#define KI_DIAG_PATCH_KNOT_ROW 420u
#define KI_DIAG_PATCH_U_BASIS 412u
#define KI_DIAG_PATCH_V_BASIS 413u
#define KI_DIAG_PATCH_BASIS_ROW 415u
#define KI_DIAG_PATCH_POINTS 421u
#define KI_DIAG_PATCH_SUB_PATCH 424u
#define KI_DIAG_PATCH_POINT 422u
#define KI_DIAG_PATCH_HPOINT 423u
#define KI_DIAG_PATCH_BSPLINE2D 437u
#define KI_DIAG_PATCH_BSPLINE2D_POINT 438u
#define KI_DIAG_PATCH_LINE2D 439u
#define KI_DIAG_PATCH_LINE2D_POINT 440u
#define KI_DIAG_PATCH_OUT_OF_RANGE 457u

/* ---- records ------------------------------------------------------------------------------ */
/* The header every patch record begins with. The generation tells records apart that
 * a free list hands out again at one address (caches are keyed on both). */
typedef struct _KtPatch {
  KtDouble *mesh;       /* owned grid, or null */
  KtDouble **points;    /* owned array of nu * nv references into a shared grid, or null */
  KtNat16 nu, nv;
  KtInt16 references;
  KtNat16 kind;
  KtNat16 flags;
  KtNat32 generation;
} KtPatch;

typedef struct _KtBSplinePatch {
  KtPatch header;
  KtNat16 order_u, order_v;
  KtDouble *knots_u; /* nu + order_u values, owned */
  KtDouble *knots_v; /* nv + order_v values, owned */
} KtBSplinePatch;

/* A 4 x 4 patch with a cubic basis in each direction (row-major, [t^3 t^2 t 1] M G).
 * A basis is one of the process-wide standard bases, a caller's matrix (referenced) or
 * one read from a stored form, held in `storage`. */
typedef struct _KtBiCubicPatch {
  KtPatch header;
  const KtDouble *u_basis;
  const KtDouble *v_basis;
  KtDouble storage[32]; /* u copy, then v copy */
} KtBiCubicPatch;

/* A grid of nu x nv sub-patches (row order, u fastest) over one parameter range; the
 * header's kind is the sub-kind + 0x10 and its mesh the shared control grid. */
typedef struct _KtPatchMesh {
  KtPatch header;
  KtDouble range[4]; /* u min, u max, v min, v max */
  void **patches;    /* owned, nu * nv sub-patch records */
} KtPatchMesh;

/* The call-backs of a patch kind in the order of its surface class (slot 2 empty), and
 * its archive tag. */
typedef struct _KtPatchFuncs {
  KtSurfDestroyFunc destroy;
  KtSurfPointFunc point;
  KtFunc unused;
  KtSurfDerivsFunc derivs;
  KtSurfDerivs2Func derivs2;
  KtSurfBoundsFunc bounds;
  KtSurfCopyFunc copy;
  KtSurfWriteFunc write;
  KtSurfReadFunc read;
  KtSurfDebugFunc debug;
  KtInt32 tag;
} KtPatchFuncs;

/* ---- trimming curves in the (u, v) plane ---------------------------------------------------- */
typedef KtStatus (*KtCurve2dDestroyFunc)(void *curve);
typedef KtStatus (*KtCurve2dPointFunc)(void *curve, KtDouble t, KtDouble *uv);
typedef KtStatus (*KtCurve2dDerivFunc)(void *curve, KtDouble t, KtDouble *uv, KtDouble *duv);
typedef void *(*KtCurve2dCopyFunc)(void *curve);
typedef KtStatus (*KtCurve2dWriteFunc)(void *curve, void *stream);
typedef void *(*KtCurve2dReadFunc)(void *stream);
typedef KtStatus (*KtCurve2dDebugFunc)(void *curve);

/* The call-backs of a curve class in slot order. */
typedef struct _KtCurve2dFuncs {
  KtCurve2dDestroyFunc destroy;
  KtCurve2dPointFunc point;
  KtCurve2dDerivFunc deriv;
  KtCurve2dCopyFunc copy;
  KtCurve2dWriteFunc write;
  KtCurve2dReadFunc read;
  KtCurve2dDebugFunc debug;
} KtCurve2dFuncs;

/* A polyline through n >= 2 uv points, with increasing parameters t_0 .. t_(n-1). */
typedef struct _KtPieceWiseLine2d {
  KtNat32 n;
  KtDouble *params; /* n, owned */
  KtDouble *uv;     /* 2 n, owned */
} KtPieceWiseLine2d;

/* A B-spline curve of n points and order k; points are (w u, w v, w), w = 1 when
 * polynomial. */
typedef struct _KtBSplineCurve2d {
  KtNat32 rational;
  KtNat16 n, order;
  KtDouble *knots;  /* n + k, owned */
  KtDouble *points; /* 3 n, owned */
} KtBSplineCurve2d;

KI_API KtStatus KiEntryPatchGeometry(KtNat32 query, _data *answer);

/* ---- knot vectors and the B-spline basis ----------------------------------------------------- */
/* A copy from KiAllocate, or null when count < 2 or memory runs out. */
KI_API KtDouble *KsCopyKnotVector(KtNat32 count, const KtDouble *knots);
KI_API KtStatus KsDebugKnotVector(KtNat32 count, const KtDouble *knots);
/* 1 and the interval of x when n > k; else 0 and the interval untouched. */
KI_API KtInt32 KsFindBSplineKnotInterval(KtNat16 n, KtNat16 k, const KtDouble *knots, KtDouble x,
                                         KtInt32 *interval);
/* Without lower: *interval holds the order m wanted on entry and the interval of x on
 * return, out the m non-zero values of order m. With lower (the k - 1 values of order
 * k - 1 at x on *interval): out the k values of order k. Null when nothing is made. */
KI_API KtDouble *KsComputeBSplineBasis(KtNat16 n, KtNat16 k, const KtDouble *knots, KtDouble x,
                                       const KtDouble *lower, KtInt32 *interval, KtDouble *out);
KI_API KtInt32 KsFindNextBSplineKnotInterval(KtNat16 n, KtNat16 k, const KtDouble *knots, KtInt32 m,
                                             KtInt32 *position, KtDouble *value);
KI_API KtInt32 KsFindNextBSplineKnotDisc(KtNat16 n, KtNat16 k, const KtDouble *knots, KtInt32 *position,
                                         KtDouble *value);
KI_API KtInt32 KsFindPrevBSplineKnotInterval(KtNat16 n, KtNat16 k, const KtDouble *knots, KtInt32 m,
                                             KtInt32 *position, KtDouble *value);
/* The C0 knots strictly between t0 and t1, ascending; the array (n + k doubles, from
 * KiAllocate) is the caller's when the count is not 0. */
KI_API KtNat32 KsBSplineKnotDiscontinuities(KtNat16 n, KtNat16 k, const KtDouble *knots, KtDouble t0,
                                            KtDouble t1, KtDouble **values);

/* ---- the patch record and control meshes ------------------------------------------------------ */
KI_API KtStatus KsInitPatch(KtPatch *patch, KtNat16 kind, KtNat16 flags, KtNat16 nu, KtNat16 nv, void *mesh);
KI_API KtStatus KsDestroyPatch(KtPatch *patch);
/* The patch's grid of nu * nv homogeneous points, valid until this thread asks for
 * another patch's grid; null when memory runs out. */
KI_API KtDouble *KsGetCMesh(KtPatch *patch);
KI_API KtDouble *KsCMeshCreate(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *points);
KI_API KtStatus KsCMeshGetBound(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid, KtFloat *box);
KI_API KtStatus KsCMeshGetSharedBound(KtBoolean rational, KtNat16 nu, KtNat16 nv, KtDouble *const *points,
                                      KtFloat *box);
KI_API KtBoolean KsCMeshIsPlanar(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid);
KI_API KtBoolean KsCMeshIsULinear(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid);
KI_API KtBoolean KsCMeshIsVLinear(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid);
KI_API KtBoolean KsCMeshIsUClosed(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid);
KI_API KtBoolean KsCMeshIsVClosed(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid);
/* Surface pole bits 0x01 v min, 0x02 u max, 0x04 v max, 0x08 u min. */
KI_API KtNat32 KsCMeshHasPoles(KtBoolean rational, KtNat16 nu, KtNat16 nv, const KtDouble *grid);
KI_API KtStatus KsWritePatch(KtPatch *patch, void *stream);
KI_API KtStatus KsReadPatch(KtPatch *patch, void *stream);
typedef KtStatus (*KtPatchDebugFunc)(KtPatch *patch);
KI_API KtStatus KsDebugPatch(const char *name, KtPatch *patch, KtPatchDebugFunc extra);

/* ---- B-spline patches ------------------------------------------------------------------------------ */
/* Takes over the knot vectors and the mesh (or the point references, with flag 0x01). */
KI_API KtBSplinePatch *KsBSplinePatchCreate(KtNat16 flags, KtNat16 nu, KtNat16 order_u, KtDouble *knots_u,
                                            KtNat16 nv, KtNat16 order_v, KtDouble *knots_v, void *mesh);
KI_API KtStatus KsBSplinePatchDestroy(KtBSplinePatch *patch);
KI_API KtSurfaceClass *KsBSplinePatchClass(void);
KI_API const KtPatchFuncs *KsBSplinePatchFuncs(void);
KI_API KtStatus KsSetPatchNormDiscTol(KtDouble degrees);
KI_API KtDouble KsGetPatchNormDiscTol(void);
/* Filters crease candidates (C0 knot values, ascending) in place. */
KI_API KtStatus KsCheckPatchDiscontinuities(KtBSplinePatch *patch, const KtDouble *range, KtNat32 *u_count,
                                            KtDouble *u_values, KtNat32 *v_count, KtDouble *v_values);
/* The same by sampling normals through the kind's derivative call-back. */
KI_API KtStatus KsCheckPatchDiscontinuitiesOld(KtPatch *patch, const KtPatchFuncs *funcs, const KtDouble *range,
                                               KtNat32 *u_count, KtDouble *u_values, KtNat32 *v_count,
                                               KtDouble *v_values);

/* ---- trimming curves ---------------------------------------------------------------------------------------- */
/* Copies the parameters and points. */
KI_API KtPieceWiseLine2d *KsPieceWiseLine2dCreate(KtNat32 n, const KtDouble *params, const KtDouble *uv);
KI_API KtStatus KsPieceWiseLine2dDestroy(KtPieceWiseLine2d *curve);
KI_API KtSurfaceCurveClass *KsPieceWiseLine2dClass(void);
KI_API const KtCurve2dFuncs *KsPieceWiseLine2dFuncs(void);
/* Keeps, in place and in order, the candidates (ascending in [t start, t end]) at
 * which the curve's tangent turns by about 2.56 degrees or more, or vanishes. */
KI_API KtStatus KsCheckCurve2dDiscontinuities(void *curve, const KtCurve2dFuncs *funcs, KtDouble t_start,
                                              KtDouble t_end, KtNat32 *count, KtDouble *values);
/* Copies the knots and points (2 doubles a point, 3 when rational). */
KI_API KtBSplineCurve2d *KsBSplineCurve2dCreate(KtNat32 rational, KtNat16 n, KtNat16 order, const KtDouble *knots,
                                                const KtDouble *points);
KI_API KtStatus KsBSplineCurve2dDestroy(KtBSplineCurve2d *curve);
KI_API KtSurfaceCurveClass *KsBSplineCurve2dClass(void);
KI_API const KtCurve2dFuncs *KsBSplineCurve2dFuncs(void);

/* ---- bilinear patches: the header alone, 2 x 2 points (G00, G10, G01, G11) ----------------------------- */
KI_API KtPatch *KsBiLinearPatchCreate(KtNat16 flags, void *mesh);
KI_API KtStatus KsBiLinearPatchDestroy(KtPatch *patch);
KI_API KtSurfaceClass *KsBiLinearPatchClass(void);
KI_API const KtPatchFuncs *KsBiLinearPatchFuncs(void);

/* ---- bicubic and Bezier patches --------------------------------------------------------------------------
 * A null basis means Bezier; a basis that is not standard is copied into the record. */
KI_API KtBiCubicPatch *KsBiCubicPatchCreate(KtNat16 flags, const KtDouble *u_basis, const KtDouble *v_basis,
                                            void *mesh);
KI_API KtStatus KsBiCubicPatchDestroy(KtBiCubicPatch *patch);
KI_API KtStatus KsBiCubicPatchSetBases(KtBiCubicPatch *patch, const KtDouble *u_basis, const KtDouble *v_basis);
KI_API KtStatus KsBiCubicPatchGetBases(KtBiCubicPatch *patch, const KtDouble **u_basis, const KtDouble **v_basis);
/* Standard basis 1, 2 or 3; any other id gives the Bezier basis. */
KI_API KtStatus KsGetCubicBasis(KtNat32 id, const KtDouble **basis);
KI_API KtSurfaceClass *KsBiCubicPatchClass(void);
KI_API const KtPatchFuncs *KsBiCubicPatchFuncs(void);
/* The patch in Bezier form as a B-spline patch of order 4 by 4 (its own mesh). */
KI_API KtBSplinePatch *KsBSplineFromBicubic(KtBiCubicPatch *patch);
KI_API KtStatus KsBiCubicPatchBoundsViaBSpline(KtBiCubicPatch *patch, const KtDouble *range, KtFloat *box);
/* A B-spline patch of orders nu by nv on [0, 1]; takes the mesh over. */
KI_API KtBSplinePatch *KsBezierPatchCreate(KtNat16 flags, KtNat16 nu, KtNat16 nv, void *mesh);
KI_API KtStatus KsBezierPatchDestroy(KtBSplinePatch *patch);
KI_API KtSurfaceClass *KsBezierPatchClass(void);
KI_API const KtPatchFuncs *KsBezierPatchFuncs(void);

/* ---- patch meshes ------------------------------------------------------------------------------------------------
 * Takes the sub-patch array and the grid over. */
KI_API KtPatchMesh *KsPatchMeshCreate(KtNat16 sub_kind, KtNat16 flags, KtNat16 nu, KtNat16 nv, const KtDouble *range,
                                      void **patches, KtDouble *grid);
KI_API KtStatus KsPatchMeshDestroy(KtPatchMesh *mesh);
KI_API KtStatus KsPatchMeshSetBases(KtPatchMesh *mesh, const KtDouble *u_basis, const KtDouble *v_basis);
KI_API KtStatus KsPatchMeshGetBases(KtPatchMesh *mesh, const KtDouble **u_basis, const KtDouble **v_basis);
KI_API KtSurfaceClass *KsPatchMeshClass(void);
KI_API const KtPatchFuncs *KsPatchMeshFuncs(void);

/* ---- patch primitives ----------------------------------------------------------------------------------------------
 * Points lie row by row (3 doubles, or 4 homogeneous when rational); every creator
 * copies them and answers the new surface primitive, or null. */
KI_API KtPrim *KiPrimitiveCreateBiLinearPatch(KtNat32 rational, const KtDouble *points);
KI_API KtPrim *KiPrimitiveCreateBiLinearMesh(KtNat32 rational, KtNat32 nu, KtNat32 u_wrap, KtNat32 nv, KtNat32 v_wrap,
                                             const KtDouble *points);
KI_API KtPrim *KiPrimitiveCreateBiCubicPatch(KtNat32 rational, const KtDouble *points);
KI_API KtPrim *KiPrimitiveCreateBiCubicMesh(KtNat32 rational, KtNat32 nu, KtNat32 u_step, KtNat32 u_wrap, KtNat32 nv,
                                            KtNat32 v_step, KtNat32 v_wrap, const KtDouble *points);
KI_API KtPrim *KiPrimitiveCreateBezierPatch(KtNat32 rational, KtNat32 nu, KtNat32 nv, const KtDouble *points);
KI_API KtPrim *KiPrimitiveCreateBSplinePatch(KtNat32 rational, KtNat32 nu, KtNat32 u_order, const KtDouble *u_knots,
                                             KtDouble u_min, KtDouble u_max, KtNat32 nv, KtNat32 v_order,
                                             const KtDouble *v_knots, KtDouble v_min, KtDouble v_max,
                                             const KtDouble *points);
/* One loop per count; the uv points of all loops follow one another. */
KI_API KtStatus KiPrimitiveLinearTrimming(KtPrim *prim, KtNat32 loops, const KtNat32 *counts, const KtDouble *uv);
KI_API KtStatus KiPrimitiveBSplineTrimming(KtPrim *prim, KtNat32 rational, KtNat32 loops, const KtNat32 *curve_counts,
                                           const KtNat32 *point_counts, const KtNat32 *orders, const KtDouble *knots,
                                           const KtDouble *t_mins, const KtDouble *t_maxs, const KtDouble *points);
/* Without parameters the points are spaced evenly over [0, 1]. */
KI_API KtSfFaceEdge *KiFaceEdgeCreateLinear(KtNat32 n, const KtDouble *params, const KtDouble *uv);
KI_API KtSfFaceEdge *KiFaceEdgeCreateBSpline(KtNat32 rational, KtNat32 n, KtNat32 order, const KtDouble *knots,
                                             KtDouble t_min, KtDouble t_max, const KtDouble *points);
/* Bicubic primitives and bicubic meshes only; a basis that is not standard is copied. */
KI_API KtStatus KiPrimitiveSetBases(KtPrim *prim, const KtDouble *u_basis, const KtDouble *v_basis);
KI_API KtStatus KiPrimitiveGetBases(KtPrim *prim, const KtDouble **u_basis, const KtDouble **v_basis);
/* 0 Bezier, 1 uniform B-spline, 2 Catmull-Rom, 3 Hermite: process-wide constants. */
KI_API KtStatus KiGetStandardCubicBasis(KtNat32 id, const KtDouble **basis);

/* ---- refinement and segments ----------------------------------------------------------------------------
 * Results are scratch records of their caller, who frees their mesh and knots. */
KI_API KtStatus KsBSplineRefine(KtBSplinePatch *patch, KtBSplinePatch *result, KtDouble x, KtNat32 direction);
KI_API KtStatus KsBSplinePatchMultipleRefine(KtBSplinePatch *patch, KtBSplinePatch *result, KtInt32 *splits,
                                             const KtDouble *values, KtNat32 count, KtNat32 direction);
KI_API KtStatus KsBSplineExtractPatchSeg(KtBSplinePatch *patch, KtBSplinePatch *refined, KtBSplinePatch *segment,
                                         KtDouble a, KtDouble b, KtNat32 direction);

#endif /* KI_KIPATCH_H */
