// Curve faceting: a parametric curve over an interval into one run of vertices.

#include "fa_edges.h"

// Returns kBad without reading its arguments or calling the vertex functions, so a caller gets no
// vertices and must handle the failure status.
KtStatus KsFacetCurve(KtCurve *, KtTransform, const KtUsableFacetRefinement *, KtNat32, KtDouble, KtDouble,
                      FaFacetData *, KtCurveVertexFunc, KtCurveVertexFunc, KtCurveVertexFunc) {
  return fa::kBad;
}
KtStatus KsFacetDiscCurve(KtCurve *, KtTransform, const KtUsableFacetRefinement *, KtNat32, KtDouble, KtDouble,
                          KtNat32, const KtDouble *, FaFacetData *, KtCurveVertexFunc, KtCurveVertexFunc,
                          KtCurveVertexFunc) {
  return fa::kBad;
}
// Start, stop and thread start answer kBad as well and change no state; the record passed to the
// thread start is left as it was.
KtStatus KsInitialiseFacetCurve(void) { return fa::kBad; }
KtStatus KsTerminateFacetCurve(void) { return fa::kBad; }
KtStatus KsThreadInitialiseFacetCurve(FaCurveWords *) { return fa::kBad; }
// The five mappings return the value unchanged and ignore the mapping record, so a null record
// does no harm.
KtDouble null_curve_mapping(const KtCurveMapping *, KtDouble value) { return value; }
KtDouble linear_curve_mapping(const KtCurveMapping *, KtDouble value) { return value; }
KtDouble inverse_linear_curve_mapping(const KtCurveMapping *, KtDouble value) { return value; }
KtDouble arc_length_curve_mapping(const KtCurveMapping *, KtDouble value) { return value; }
KtDouble inverse_arc_length_curve_mapping(const KtCurveMapping *, KtDouble value) { return value; }
