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
/* The variables with the surface objects' lists and tables, and the expansion state. */
KtStatus ks_sf_expand_start(void);
KtStatus ks_sf_expand_purge(void);
KtStatus ks_sf_expand_stop(void);
KtStatus KsInitialiseSurfaceExpand(void);
KtStatus KsTerminateSurfaceExpand(void);
KtStatus KsUpdateSurfaceExpand(void);
KtStatus KsPurgeSurfaceExpand(void);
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
/* The prim-face of a surface primitive's "face_loop" property (null when none). */
KtStatus ks_sf_face_of(KtPrim *prim, KtPrimFace *&face);

/* ---- disc-surfaces (sf_disc.cpp) -------------------------------------------------------------- */
KtDiscSurface *KsDiscSurfaceCreate(KtSurfaceObject *surface, const KtDouble *range, KtDouble u_lo, KtDouble u_hi,
                                   KtDouble v_lo, KtDouble v_hi, KtBoolean split_u, KtBoolean split_v);
KtDiscSurfCurve *KsDiscSurfCurveCreate(KtDiscSurface *surface, KtCurve *curve);
void KsDiscSurfCurveDestroy(KtDiscSurfCurve *curve);
KtStatus ks_sf_disc_start(void);
KtStatus ks_sf_disc_purge(void);
KtStatus ks_sf_disc_stop(void);

/* ---- splitting face loops among the sub-faces (sf_split.cpp) ------------------------------- */
KtStatus KsPrimFaceSplitFaceLoops(KtPrim *prim, KtPrimFace *face, KtNat32 nu_disc, const KtDouble *u_disc,
                                  KtNat32 nv_disc, const KtDouble *v_disc);

/* ---- faceting on workers (sf_farm.cpp) -------------------------------------------------------- */
KtStatus KsSurfaceFacetPrimitiveList(_pref *list, KtSfCreateFunc facet);

#endif /* KI_SF_EXPAND_H */
