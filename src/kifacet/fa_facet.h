/*
 * fa_facet.h - the faceting of one face and its outer face: the face driver that
 * turns a face into one facet primitive (and cleans or destroys it again), the
 * generator lines of a face, the primitive properties that keep both, and the
 * interrupt poll of one faceting call.
 */
#ifndef KI_FA_FACET_H
#define KI_FA_FACET_H

#include "fa_edges.h"
#include "fa_surface.h"

namespace fa {
/* The face's failure word: bit 31 set when the face failed. */
constexpr KtNat32 kWordFailed = 0x80000000u, kWordMemory = 0x80000100u, kWordInterrupted = 0x80000080u,
                  kWordStep = 0x1u, kWordInit = 0x80000001u;
/* The faceting failures of the public functions (KsFacetCheckForFailure). */
constexpr KtNat32 kFailureOutside = 0x2, kFailureUpdate = 0x20, kFailureInterrupt = 0x80;
/* Bits of the facet primitive's flag word the driver sets. */
constexpr KtPrimFlag kFacetsOwned = KI_FACET_PRIM_OWNED, kFacetsTriangulated = KI_PRIM_FLAG_TRIANGULATED;
constexpr KtPrimFlag kGeneratorsOpen = KI_PRIM_FLAG_OPEN;
/* The surface data flag that asks for the triangulated mark. */
constexpr KtNat32 kSdTriangulated = kSdMode3;
}  // namespace fa

/* ---- the face driver (fa_driver.cpp) -------------------------------------------------------------------- */
KtStatus KsInitialiseFacet(void);
KtStatus KsPurgeFacet(void);
KtStatus KsTerminateFacet(void);
KtStatus KsThreadInitialiseFacet(FaContext *copy);
KtStatus KsThreadTerminateFacet(FaContext *copy);

/* Facets one face into *out; the answer is the face's failure word (negative: failed,
 * *out may then hold what was built). */
KtNat32 KsPrimFaceCreateFacets(KtSfFace *face, KtPrim *primitive, KtContents *contents, KtFacetView *view,
                               KtTransform transform, KtUsableFacetRefinement *criteria, const KtDouble *uv_window,
                               KtNat32 options, KtNat32 sharing, KtNat32 view_class, KtFacetInterruptFunc interrupt,
                               KtPrim **out);
/* Drops what the face keeps for edge sharing and the facet primitive's owned mark. */
KtStatus KsPrimFaceCleanFacets(KtSfFace *face, KtPrim *facets);
KtStatus KsPrimFaceDestroyFacets(KtSfFace *face, KtPrim *facets);

/* Drops the face-edge segment lists of the face's edges and of its cells' edges, and
 * a model edge's list with the last face edge that still held its own; with
 * keep_linked a face edge on an Edge keeps its list. */
KtStatus ks_fa_face_edges_forget(KtSfFace *face, bool keep_linked = false);

/* The folding of a step's status into the face's failure word. */
KtNat32 ks_fa_fold_status(KtNat32 word, KtStatus status);

/* ---- facet merging (fa_merge.cpp) ------------------------------------------------------------------------ */
/* The merge's stores and stamp (0x20000012 when up already, 0x20000006 without
 * memory); purge and terminate answer the OR of their lists' statuses. */
KtStatus KsInitialiseFacetMerge(void);
KtStatus KsPurgeFacetMerge(void);
KtStatus KsTerminateFacetMerge(void);
KtPrim *KsPrimitiveMergeFacets(_pref *ring, KtBoolean retain);
/* The same with the neighbouring faces named: npairs pairs of surfaces (two entries
 * each) instead of the merge companions of the faces' topology; null: the topology. */
KtPrim *ks_fa_merge_facets(_pref *ring, KtBoolean retain, KtPrim *const *pairs, size_t npairs);
/* The polygon of the facets' ring, from `start` on, that a boundary edge from p to q
 * is looked up in (see fa_merge.cpp). */
KtPolygon *ks_fa_find_correct_poly(KtPrim *facets, KtPolygon *start, KtVert *p, KtVert *q);

/* ---- generator lines (fa_generators.cpp) ------------------------------------------------------------------ */
KtStatus KsInitialiseGeneratorCurve(void);
KtStatus KsPurgeGeneratorCurve(void);
KtStatus KsTerminateGeneratorCurve(void);
KtStatus KsPurgeGenerators(void);
KtStatus KsTerminateGenerators(void);
KtStatus KsThreadInitialiseGenerators(FaContext *copy);
KtStatus KsThreadTerminateGenerators(FaContext *copy);

/* A u-generator curve (u fixed, running along v) when u_flag is non-zero, else a
 * v-generator curve; null when no record can be had. */
KtCurve *KsGenCurveCreate(KtSurfaceObject *surface, KtDouble fixed, KtInt32 u_flag);
KtStatus KsGenCurveDestroy(KtCurve *curve);

/* Kinds of generator output. */
enum : KtInt32 { kGenPolylines = 1, kGenDrawn = 2, kGenBoth = 3 };

KtNat32 KsPrimFaceCreateGenerators(KtSfFace *face, KtPrim *primitive, KtContents *contents, KtFacetView *view,
                                   KtTransform transform, KtUsableFacetRefinement *criteria, const KtDouble *domain,
                                   const KtDouble *uv_window, KtNat32 nu, KtNat32 nv, KtInt32 kind,
                                   KtFacetInterruptFunc interrupt, KtPrim **out);

/* The sorted crossings of the iso-line c = a (v_line: constant v) with the collected
 * loops over [r0, r1]: the count written to *values (freed by the caller with
 * KiDeallocate) and whether the first interval lies inside. */
KtInt32 ks_fa_clip_intervals(KtBoolean v_line, KtBoolean *first_inside, KtDouble **values, KtDouble a, KtDouble r0,
                             KtDouble r1, const KtDouble *domain);
/* The collected loop polylines in parameter space (for the clipping). */
KtStatus ks_fa_collect_begin(const KtDouble *uv);
KtStatus ks_fa_collect_add(const KtDouble *uv);
void ks_fa_collect_free(void);

/* ---- the outer face (fa_interface.cpp) --------------------------------------------------------------------- */
KtStatus KsInitialiseFacetProperties(void);
KtStatus KsDestroyFacetsProperty(KtPrim *primitive);
/* 1 once the user interrupted the faceting call under way (asked once, then kept). */
KtInt32 fa_check_interrupt(void *primitive);

#endif /* KI_FA_FACET_H */
