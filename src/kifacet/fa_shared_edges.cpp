// Face-edge segmentation and the edges that neighbouring faces share.

#include "fa_edges.h"

// Answers each request about face-edge segments and shared edges with a fixed result: a failure
// status, a null list, the null curve mapping or false. No state is kept between calls, so the
// list getter returns null whatever the setter was given.
KtStatus KsFaceEdgeSegment(KtSfFaceEdge *, KtTransform, const KtUsableFacetRefinement *, KtNat32, FaFacetData *,
                           KtBoolean, KtCurveVertexFunc, KtCurveVertexFunc, KtCurveVertexFunc) {
  return fa::kBad;
}
KsESegList *KsGenerateESegAndFESegLists(KtSfEdge *, KtSfFaceEdge *, KtTransform, const KtUsableFacetRefinement *,
                                        FaFacetData *) {
  return nullptr;
}
KsFESegList *KsGenerateFESegList(KtSfFaceEdge *, KsESegList *, FaFacetData *) { return nullptr; }
KtCurveMappingFunc init_face_edge_mapping(KtSfFaceEdge *, KtBoolean, KtCurveMapping *) { return null_curve_mapping; }
KsESegList *ks_fa_shared_edge_list(const KtSfEdge *) { return nullptr; }
void ks_fa_shared_edge_set_list(KtSfEdge *, KsESegList *) {}
KtStatus ks_fa_shared_face_edge_segments(KtSfFaceEdge *, KtTransform, const KtUsableFacetRefinement *, FaFacetData *,
                                         KsFESegList **list) {
  // Cleared before the failure is returned, so the caller is not left with a stale list pointer.
  if (list) *list = nullptr;
  return fa::kNoMemory;
}
bool ks_fa_face_edge_shares(const KtSurfaceDataRoot *, const KtSfFaceEdge *) { return false; }
