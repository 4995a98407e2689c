/*
 * sf_expand.h - the surface objects of a surface primitive (the evaluated surface
 * and the disc-surfaces of its cells with their curves), the surface update that
 * builds the sub-faces, the working properties of face edges and face loops, and
 * the faceting of primitive lists on workers.
 */
#ifndef KI_SF_EXPAND_H
#define KI_SF_EXPAND_H

#include "sf_topo.h"

/* The surface object of a whole surface primitive. */
struct KtEvalSurface {
  KtSurfaceObject base;
  KtSurfaceClass *klass;
  KtPrim *prim;
  void *data;
};

/* A surface object restricted to one cell of the discontinuity grid. */
struct KtDiscSurface {
  KtSurfaceObject base;
  KtSurfaceObject *surface;
  KtDouble u0, u1, v0, v1;
  KtDouble du, dv;
};

/* A face-edge curve seen through the disc-surface of its cell. */
struct KtDiscSurfCurve {
  KtCurve base;
  KtDiscSurface *surface;
  KtCurve *curve;
};

/* Bits of a surface object's flag word beyond the primitive's surface flags. */
#define KI_SURF_OBJECT_U_PERIODIC 0x1000u
#define KI_SURF_OBJECT_V_PERIODIC 0x2000u
#define KI_SURF_OBJECT_CUT_U_MIN 0x10000u
#define KI_SURF_OBJECT_CUT_U_MAX 0x20000u
#define KI_SURF_OBJECT_CUT_V_MIN 0x40000u
#define KI_SURF_OBJECT_CUT_V_MAX 0x80000u
#define KI_SURF_OBJECT_SUB_FACES 0x200000u
#define KI_SURF_OBJECT_HAS_POINT 0x1000000u
#define KI_SURF_OBJECT_HAS_DERIVS2 0x8000000u
#define KI_SURF_OBJECT_HAS_BOUNDS 0x10000000u
#define KI_SURF_OBJECT_HAS_PROP 0x20000000u

/* The faceter's operations, looked up at every module update. */
using KtSfCreateFunc = KtStatus (*)(KtPrim *prim, KtContents *contents);
using KtSfDetachFunc = KtPrim *(*)(KtPrim *prim);

/* The worker record of the faceting of a primitive list. */
struct SfWorkerRecord {
  std::atomic<KtNat32> busy;
  KtSfCreateFunc facet;
  std::atomic<KtStatus> faceted; /* the faceting statuses, ORed */
};

struct SfExpandVars {
  KtFreeList eval_surfaces, disc_surfaces, disc_curves;
  KtFreeList seg_points, seg_records, intersections, loop_intersections;
  KtSurfaceObjectClass *eval_table, *disc_table;
  KtCurveClass *disc_curve_table;
  KtSfCreateFunc create_facets, create_generators;
  KtSfDetachFunc detach_facets, detach_generators;
  std::atomic<KtStatus *> status_word;
  bool initialised;
  bool props_declared;
  SfWorkerRecord worker;
};

SfExpandVars *ks_sf_expand(void);

/* ---- module steps --------------------------------------------------------------------------- */
/* The block is made with the module variables; each step below works on its part. */
KtStatus ks_sf_eval_list_create(void);
KtStatus ks_sf_eval_list_destroy(void);
KtStatus KsInitialiseSurfaceExpand(void);
KtStatus KsTerminateSurfaceExpand(void);
KtStatus KsUpdateSurfaceExpand(void);
KtStatus KsInitialiseSContProperties(void);
KtStatus KsTerminateSContProperties(void);

/* ---- evaluated surfaces (sf_eval.cpp) --------------------------------------------------------- */
KtEvalSurface *KsEvalSurfaceInstCreate(void);
void KsEvalSurfaceInstDelete(KtEvalSurface *surface);
KtBoolean KsEvalSurfaceInstUpdate(KtEvalSurface *surface, KtSurfaceClass *surface_class, KtPrim *prim, void *data);
KtStatus KsEvalSurfaceInstWrite(void);
void *KsEvalSurfaceInstRead(void);
_pref *KsPrimitiveExpandSurface(KtPrim *prim, KtContents *contents, KtNat32 flags);
/* A prim-face on a new evaluated surface, or null. */
KtPrimFace *ks_sf_prim_face_create(void);
/* Gives a prim-face read back without its evaluated surface a new one (stored forms
 * carry none); 0x40000006 when it cannot be made. */
KtStatus ks_sf_prim_face_give_surface(KtPrimFace *face);
/* The prim-face of a surface primitive's "face_loop" property (null when none). */
KtStatus ks_sf_face_of(KtPrim *prim, KtPrimFace *&face);

/* ---- disc-surfaces (sf_disc.cpp) -------------------------------------------------------------- */
KtDiscSurface *KsDiscSurfaceCreate(KtSurfaceObject *surface, const KtDouble *range, KtDouble u_lo, KtDouble u_hi,
                                   KtDouble v_lo, KtDouble v_hi, KtBoolean split_u, KtBoolean split_v);
KtDiscSurfCurve *KsDiscSurfCurveCreate(KtDiscSurface *surface, KtCurve *curve);
void KsDiscSurfCurveDestroy(KtDiscSurfCurve *curve);
KtStatus KsInitialiseDiscontSurfaces(void);
KtStatus KsPurgeDiscontSurfaces(void);
KtStatus KsTerminateDiscontSurfaces(void);
KtStatus KsInitialiseDiscSurfaceCurve(void);
KtStatus KsPurgeDiscSurfaceCurve(void);
KtStatus KsTerminateDiscSurfaceCurve(void);

/* ---- splitting face loops among the sub-faces (sf_split.cpp) ------------------------------- */
KtStatus KsPrimFaceSplitFaceLoops(KtPrim *prim, KtPrimFace *face, KtNat32 nu_disc, const KtDouble *u_disc,
                                  KtNat32 nv_disc, const KtDouble *v_disc);
/* Moves the loops of a above the line (index 0: u = w, 1: v = w), and the parts of
 * loops across it, to b. */
KtStatus KsFaceLoopSplit(KtPrim *prim, KtSfFace *a, KtSfFace *b, KtDouble w, KtNat32 index);
/* The flag of a cell that holds no loop and lies wholly in the trimmed-away region. */
#define KI_SURF_OBJECT_TRIMMED_CELL 0x100000u

/* ---- curve segments and iso-parameter intersections (sf_segment.cpp) --------------------------- */
/* A point of a face edge's polyline in (u, v), with its curve parameter. */
struct KtCurveSeg {
  KtDouble u, v;
  KtCurveSeg *next;
  KtDouble t;
};
/* A face edge's polyline, or a loop's (end points and box only). */
struct KtCurveSegs {
  KtCurveSeg *first, *last;
  KtDouble u_min, u_max, v_min, v_max;
};
/* Kinds of a point against an iso line; an OR of 3 is a crossing. */
enum : KtNat32 { KI_ISO_BELOW = 1, KI_ISO_ABOVE = 2, KI_ISO_ON = 4, KI_ISO_END = 12 };
struct KtIsoIntersection {
  KtDouble t;
  KtIsoIntersection *next;
  KtNat8 before, after;
};
struct KtLoopIntersection {
  KtIsoIntersection *intersection;
  KtSfFaceEdge *face_edge, *previous;
  KtLoopIntersection *next;
};

KtStatus KsInitialiseIntersectSegs(void);
KtStatus KsPurgeIntersectSegs(void);
KtStatus KsTerminateIntersectSegs(void);
KtCurveSeg *KsCurveSegCreate(const KtDouble *uv, KtDouble t);
KtStatus KsCurveSegInit(KtCurveSeg *point, KtSurfCurve *curve, KtCurveSeg *next, KtDouble t);
KtStatus KsPrimFaceLoopIntersectBegin(KtPrim *prim, KtSfFaceLoop *loop, const KtDouble *range, void **slot);
KtStatus KsPrimFaceLoopIntersectEnd(KtPrim *prim, KtSfFaceLoop *loop);
/* 1, 2 or 4 (0x40000006 when no intersection record is left; nothing delivered). */
KtStatus KsFaceEdgeIsoParamIntersections(KtPrim *prim, KtSfFaceEdge *face_edge, KtDouble ts, KtDouble te, KtDouble w,
                                         KtNat32 index, KtNat32 *count, KtIsoIntersection **first);
KtStatus KsFaceLoopIsoParamIntersections(KtPrim *prim, KtSfFaceLoop *loop, KtDouble w, KtNat32 index, KtNat32 *count,
                                         KtLoopIntersection **first);
KtNat32 KsFaceLoopIsoParamClassify(KtPrim *prim, KtSfFaceLoop *loop, KtDouble w, KtNat32 index);
KtNat32 KsFaceEdgeClassifyOnSegment(KtSfFaceEdge *face_edge, KtDouble t1, KtDouble t2, KtNat32 index);
KtNat32 KsFaceEdgePointClassify(void);
void KsFaceEdgeIntDataDestroy(KtIsoIntersection *first);
void KsFaceLoopIntDataDestroy(KtLoopIntersection *first);
/* The curve segments of a face edge (a piece: of its primitive face edge) or a loop. */
KtCurveSegs *ks_sf_edge_segments(KtPrim *prim, KtSfFaceEdge *face_edge);
KtCurveSegs *ks_sf_loop_segments(KtPrim *prim, KtSfFaceLoop *loop);
/* The addresses of those values in the entities' blocks (null without one). */
void **ks_sf_segments_slot(KtPrim *prim, KtSfFaceEdge *face_edge);
void **ks_sf_segments_slot(KtPrim *prim, KtSfFaceLoop *loop);
/* Adds the curve-segment properties to the primitive's surface contents (which
 * builds them) when they are missing. */
KtStatus ks_sf_segments_ensure(KtPrim *prim);

/* ---- point classification (sf_classify.cpp) ------------------------------------------------------ */
/* 1 when (u, v) is kept by the loops from `loop` on (or cannot be decided), 0 when
 * they trim it away. */
KtInt32 KsPointInFaceLoops(KtPrim *prim, KtSfFaceLoop *loop, KtDouble u, KtDouble v);

/* ---- faceting on workers (sf_farm.cpp) -------------------------------------------------------- */
KtStatus KsSurfaceFacetPrimitiveList(_pref *list, KtSfCreateFunc facet);

#endif /* KI_SF_EXPAND_H */
