// The geometry operators' native stubs: every public function of the call-back
// table, in the order of its ids, and the module entry, registered with the
// bytecode machine at module updates until the registration has once succeeded.

#include "go_internal.h"

namespace {

// Each row ties a name, spelled as a string, to a wrapper template instantiated on the function of
// that name. The compiler checks that the function exists but not that the string matches it, so a
// rename has to be made in both halves of the row. KiSegmentLoopTriangulate, for example, returns
// a KtStatus and goes through native_status_stub; a new row needs the same choice between the two
// templates. Rows follow the table's ids, not the alphabet, so sorting or regrouping them breaks
// that order. The entry function has no place among the table's functions and stands last.
const ki::StubEntry kStubs[] = {
    {"KiPrimitiveReferenceSimplifyMesh", ki::native_stub<KiPrimitiveReferenceSimplifyMesh>},
    {"KiPrimitiveSimplifyMesh", ki::native_stub<KiPrimitiveSimplifyMesh>},
    {"KiPrimitiveConsistentPolygon", ki::native_status_stub<KiPrimitiveConsistentPolygon>},
    {"KiPrimitiveReferenceConsistentParts", ki::native_stub<KiPrimitiveReferenceConsistentParts>},
    {"KiPrimitiveConsistentParts", ki::native_stub<KiPrimitiveConsistentParts>},
    {"KiPrimitiveReferenceReverse", ki::native_status_stub<KiPrimitiveReferenceReverse>},
    {"KiPrimitiveReverse", ki::native_status_stub<KiPrimitiveReverse>},
    {"KiPrimitiveHierarchicalTriangulate", ki::native_status_stub<KiPrimitiveHierarchicalTriangulate>},
    {"KiMeshingTriProperties", ki::native_status_stub<KiMeshingTriProperties>},
    {"KiMeshingEdgeSwap", ki::native_status_stub<KiMeshingEdgeSwap>},
    {"KiMeshingEdgeSplit", ki::native_stub<KiMeshingEdgeSplit>},
    {"KiMeshingInsertBridge", ki::native_stub<KiMeshingInsertBridge>},
    {"KiMeshingCallBacksCallState", ki::native_stub<KiMeshingCallBacksCallState>},
    {"KiMeshingCallBacksGetCall", ki::native_status_stub<KiMeshingCallBacksGetCall>},
    {"KiMeshingCallBacksSetCall", ki::native_status_stub<KiMeshingCallBacksSetCall>},
    {"KiMeshingCallBacksDebug", ki::native_status_stub<KiMeshingCallBacksDebug>},
    {"KiMeshingCallBacksDestroy", ki::native_status_stub<KiMeshingCallBacksDestroy>},
    {"KiMeshingCallBacksCopy", ki::native_stub<KiMeshingCallBacksCopy>},
    {"KiMeshingCallBacksCreate", ki::native_stub<KiMeshingCallBacksCreate>},
    {"KiPrimitiveGetMeshingRefinement", ki::native_stub<KiPrimitiveGetMeshingRefinement>},
    {"KiPrimitiveSetMeshingRefinement", ki::native_status_stub<KiPrimitiveSetMeshingRefinement>},
    {"KiMeshingRefinementDebug", ki::native_status_stub<KiMeshingRefinementDebug>},
    {"KiMeshingRefinementDestroy", ki::native_status_stub<KiMeshingRefinementDestroy>},
    {"KiMeshingRefinementCopy", ki::native_stub<KiMeshingRefinementCopy>},
    {"KiMeshingRefinementCriterionState", ki::native_stub<KiMeshingRefinementCriterionState>},
    {"KiMeshingRefinementGetCriterion", ki::native_status_stub<KiMeshingRefinementGetCriterion>},
    {"KiMeshingRefinementUnSetCriterion", ki::native_status_stub<KiMeshingRefinementUnSetCriterion>},
    {"KiMeshingRefinementSetCriterion", ki::native_status_stub<KiMeshingRefinementSetCriterion>},
    {"KiMeshingRefinementCreate", ki::native_stub<KiMeshingRefinementCreate>},
    {"KiTriStripGetFlags", ki::native_stub<KiTriStripGetFlags>},
    {"KiTriStripGetPolygonDirection", ki::native_stub<KiTriStripGetPolygonDirection>},
    {"KiTriStripGetFirstVertex", ki::native_stub<KiTriStripGetFirstVertex>},
    {"KiTriStripGetNext", ki::native_stub<KiTriStripGetNext>},
    {"KiTriMeshGetTriStrip", ki::native_stub<KiTriMeshGetTriStrip>},
    {"KiPrimitiveTriMesh", ki::native_status_stub<KiPrimitiveTriMesh>},
    {"KiPrimitiveDuplicateSides", ki::native_status_stub<KiPrimitiveDuplicateSides>},
    {"KiPrimitiveReferenceIntersect", ki::native_status_stub<KiPrimitiveReferenceIntersect>},
    {"KiPrimitiveTriangulate", ki::native_status_stub<KiPrimitiveTriangulate>},
    {"KiSegmentLoopTriangulate", ki::native_status_stub<KiSegmentLoopTriangulate>},
    {"KiSegmentLoopDestroy", ki::native_status_stub<KiSegmentLoopDestroy>},
    {"KiSegmentLoopCreate", ki::native_stub<KiSegmentLoopCreate>},
    {"KiSegmentDestroy", ki::native_status_stub<KiSegmentDestroy>},
    {"KiSegmentCreate", ki::native_stub<KiSegmentCreate>},
    {"KiPrimitiveReferenceDuplicateSides", ki::native_status_stub<KiPrimitiveReferenceDuplicateSides>},
    {"KiEntryGeometryOperators", ki::native_status_stub<KiEntryGeometryOperators>},
};
// The size of the array divided by the size of one row gives the number of rows at compile time:
// 44 functions and 1 entry make 45. A row added or dropped without changing this number stops the
// build. Only the count is checked, so two rows swapped, or one name written twice in place of
// another, still compile.
static_assert(sizeof kStubs / sizeof kStubs[0] == 45, "the 44 functions of the table and the entry");

}  // namespace

// Without the module's variables there is nowhere to reach the registration object, so the call
// answers kBad and registers nothing. That object is a member of GoVars, not a static of this
// function, so it is shared by every caller that gets the same GoVars. The result of register_once
// goes back unchanged, which lets the caller see a failed attempt.
KtStatus ks_go_register_vm_stubs(void) {
  GoVars *v = ks_go_vars();
  if (!v) return go::kBad;
  return v->stubs.register_once(kStubs);
}
