// Steps of the faceter's parts that are not built yet (properties, facet curve,
// facet data, edge segments, facet, generator curve, 2-D segments, tessellation,
// tile and cove, facet merge). Each keeps its place in the module's order and
// answers as the part does while it has nothing to do; a part that is built
// replaces its entries here.

#include "fa_converge.h"
#include "fa_polygons.h"
#include "fa_trim.h"

KtStatus ks_fa_nothing(void) { return 0; }

// A worker copy's own working data: none to make or free yet.
KtStatus ks_fa_thread_nothing(FaContext *) { return 0; }

// Sampling inside a quad (built with the sample-point convergence): until then every
// quad passes and none adds points to its bound.
KtInt32 KsRandomSurfaceConvergence(KtSurfaceData *, KtSurfaceVertex *const[4], KtNat32) { return 1; }
KtInt32 KsCalcSamplePoints(KtSurfaceData *, KtSurfaceVertex *const[4], KtDouble (*)[3]) { return 0; }

// Silhouette refinement adds nothing yet.
KtStatus KsRefineSurfaceAtSilhouettes(KtSurfaceData *) { return 0; }
KtStatus KsRefineTrimmedSurfaceAtSilho(KtSurfaceData *) { return 0; }

// Joining open trimming chains along the rectangle (built with the 2-D segment
// helpers): until then no boundary loop is made.
KtSegmentLoop *KsMergeSegmentLoopsWithQuadBoundary(KsQuad *, const KtDouble *, KtSegmentLoop *) { return nullptr; }

// The leaf tessellation of an untrimmed tree: no polygons until it is built.
KtStatus KsTesselateQuad(KsQuad *, KtInt32, KtPolygonGenerator) { return 0; }

// Coving crossed cells, tiling leaves around silhouettes or by their restricted
// corners, and the quality tiling: nothing is emitted until they are built.
KtStatus KsCoveSegmentsInCell(KsQuad *, KtInt32, KtCutVertexFunc, KtTilePolygonFunc, KtSilhouetteMarkFunc) {
  return 0;
}
KtStatus KsTesselateRestrictedLeafQuad(KsQuad *, KtInt32, KtCellOutputFunc) { return 0; }
KtStatus KsTesselateSegVertexSilhoQuad(KsQuad *, KtSegmentTriangleFunc, KtSilhouetteMarkFunc) { return 0; }
KtStatus KsTileAndCoveBetter(KsQuad *) { return 0; }
