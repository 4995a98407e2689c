// Steps of the faceter's parts that are not built yet (facet curve, facet data,
// edge segments, facet merge) and what the face driver asks of the face-loop
// segmentation until it exists. Each keeps its place in the module's order and
// answers as the part does while it has nothing to do; a part that is built
// replaces its entries here.

#include "fa_facet.h"

KtStatus ks_fa_nothing(void) { return 0; }

// A worker copy's own working data: none to make or free yet.
KtStatus ks_fa_thread_nothing(FaContext *) { return 0; }

// Silhouette refinement of a trimmed tree adds nothing yet.
KtStatus KsRefineTrimmedSurfaceAtSilho(KtSurfaceData *) { return 0; }

// Without the segmentation a face is faceted over its whole parameter window.
KtStatus KsFaceLoopCreateSegments(KtSurfaceData *) { return 0; }
KtStatus KsFaceLoopDiscCreateSegments(KtSurfaceDataRoot *) { return 0; }
KtStatus ks_fa_face_edges_forget(KtSfFace *) { return 0; }

// Without curve faceting a curve gives no vertices.
KtStatus KsFacetDiscCurve(KtCurve *, KtTransform, KtUsableFacetRefinement *, KtNat32, KtDouble, KtDouble, KtNat32,
                          const KtDouble *, FaFacetData *, FaCurveVertexFunc, FaCurveVertexFunc, FaCurveVertexFunc) {
  return 0;
}
