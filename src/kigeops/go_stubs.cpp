// The geometry operators' native stubs: every public function of the call-back
// table, in the order of its ids, and the module entry, registered with the
// bytecode machine at module updates until the registration has once succeeded.
// Functions of parts not built yet have stubs that answer as their ids do.

#include "go_internal.h"

namespace {

constexpr KtNativeStub kUnbuilt = ki::unbuilt_stub;

const ki::StubEntry kStubs[] = {
    {"KiPrimitiveReferenceSimplifyMesh", kUnbuilt},
    {"KiPrimitiveSimplifyMesh", kUnbuilt},
    {"KiPrimitiveConsistentPolygon", kUnbuilt},
    {"KiPrimitiveReferenceConsistentParts", kUnbuilt},
    {"KiPrimitiveConsistentParts", kUnbuilt},
    {"KiPrimitiveReferenceReverse", kUnbuilt},
    {"KiPrimitiveReverse", kUnbuilt},
    {"KiPrimitiveHierarchicalTriangulate", kUnbuilt},
    {"KiMeshingTriProperties", kUnbuilt},
    {"KiMeshingEdgeSwap", kUnbuilt},
    {"KiMeshingEdgeSplit", kUnbuilt},
    {"KiMeshingInsertBridge", kUnbuilt},
    {"KiMeshingCallBacksCallState", kUnbuilt},
    {"KiMeshingCallBacksGetCall", kUnbuilt},
    {"KiMeshingCallBacksSetCall", kUnbuilt},
    {"KiMeshingCallBacksDebug", kUnbuilt},
    {"KiMeshingCallBacksDestroy", kUnbuilt},
    {"KiMeshingCallBacksCopy", kUnbuilt},
    {"KiMeshingCallBacksCreate", kUnbuilt},
    {"KiPrimitiveGetMeshingRefinement", kUnbuilt},
    {"KiPrimitiveSetMeshingRefinement", kUnbuilt},
    {"KiMeshingRefinementDebug", kUnbuilt},
    {"KiMeshingRefinementDestroy", kUnbuilt},
    {"KiMeshingRefinementCopy", kUnbuilt},
    {"KiMeshingRefinementCriterionState", kUnbuilt},
    {"KiMeshingRefinementGetCriterion", kUnbuilt},
    {"KiMeshingRefinementUnSetCriterion", kUnbuilt},
    {"KiMeshingRefinementSetCriterion", kUnbuilt},
    {"KiMeshingRefinementCreate", kUnbuilt},
    {"KiTriStripGetFlags", kUnbuilt},
    {"KiTriStripGetPolygonDirection", kUnbuilt},
    {"KiTriStripGetFirstVertex", kUnbuilt},
    {"KiTriStripGetNext", kUnbuilt},
    {"KiTriMeshGetTriStrip", kUnbuilt},
    {"KiPrimitiveTriMesh", kUnbuilt},
    {"KiPrimitiveDuplicateSides", kUnbuilt},
    {"KiPrimitiveReferenceIntersect", kUnbuilt},
    {"KiPrimitiveTriangulate", kUnbuilt},
    {"KiSegmentLoopTriangulate", ki::native_status_stub<KiSegmentLoopTriangulate>},
    {"KiSegmentLoopDestroy", ki::native_status_stub<KiSegmentLoopDestroy>},
    {"KiSegmentLoopCreate", ki::native_stub<KiSegmentLoopCreate>},
    {"KiSegmentDestroy", ki::native_status_stub<KiSegmentDestroy>},
    {"KiSegmentCreate", ki::native_stub<KiSegmentCreate>},
    {"KiPrimitiveReferenceDuplicateSides", kUnbuilt},
    {"KiEntryGeometryOperators", ki::native_status_stub<KiEntryGeometryOperators>},
};
static_assert(sizeof kStubs / sizeof kStubs[0] == 45, "the 44 functions of the table and the entry");

}  // namespace

KtStatus ks_go_register_vm_stubs(void) {
  GoVars *v = ks_go_vars();
  if (!v) return go::kBad;
  return v->stubs.register_once(kStubs);
}
