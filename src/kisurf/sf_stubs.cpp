// The surfaces module's native stubs: every public function of the call-back table
// from 0xE0400 on, in the order of its ids, the connection of primitives after
// the reference form, and the module entry last, registered with the bytecode
// machine at module updates until the registration has once succeeded.

#include "sf_internal.h"

namespace {

// Pairs the name of each surfaces-module function with an adapter instantiated on that function,
// so the bytecode machine can call native code by name. The adapter follows the result:
// KiSurfaceClassCreate, which returns a pointer, and KiPrimitiveGetSurfaceFlags, which returns a
// flag word, go through native_stub, while KtStatus functions such as KiSurfaceClassDestroy go
// through native_status_stub, as does KiCurveInitialise, which returns nothing. The table is
// constant; what changes between calls is the registration state in the module variables, through
// which ks_sf_register_vm_stubs hands the table over.
const ki::StubEntry kStubs[] = {
    {"KiCurveInitialise", ki::native_status_stub<KiCurveInitialise>},
    {"KiSurfaceReadObject", ki::native_status_stub<KiSurfaceReadObject>},
    {"KiSurfaceWriteObject", ki::native_status_stub<KiSurfaceWriteObject>},
    {"KiSurfaceSetCallBackJournalFile", ki::native_stub<KiSurfaceSetCallBackJournalFile>},
    {"KiSurfaceCalculateNormal", ki::native_status_stub<KiSurfaceCalculateNormal>},
    {"KiPrimitiveGetSurface", ki::native_stub<KiPrimitiveGetSurface>},
    {"KiPrimitiveUpdateSurface", ki::native_status_stub<KiPrimitiveUpdateSurface>},
    {"KiPrimitiveSurfaceDerivs2", ki::native_status_stub<KiPrimitiveSurfaceDerivs2>},
    {"KiPrimitiveSurfaceDerivs1", ki::native_status_stub<KiPrimitiveSurfaceDerivs1>},
    {"KiPrimitiveSurfaceNormal", ki::native_status_stub<KiPrimitiveSurfaceNormal>},
    {"KiPrimitiveSurfacePoint", ki::native_status_stub<KiPrimitiveSurfacePoint>},
    {"KiFaceEdgeSetTopologyData", ki::native_status_stub<KiFaceEdgeSetTopologyData>},
    {"KiFaceLoopSetTopologyData", ki::native_status_stub<KiFaceLoopSetTopologyData>},
    {"KiPrimitiveSetTopologyData", ki::native_status_stub<KiPrimitiveSetTopologyData>},
    {"KiPrimitiveReferenceFaceEdgeOrder", ki::native_status_stub<KiPrimitiveReferenceFaceEdgeOrder>},
    {"KiFaceLoopConcatenate", ki::native_stub<KiFaceLoopConcatenate>},
    {"KiConnectSurfacesDebug", ki::native_status_stub<KiConnectSurfacesDebug>},
    {"KiPrimitiveReferenceDisconnectSurfaces", ki::native_status_stub<KiPrimitiveReferenceDisconnectSurfaces>},
    {"KiPrimitiveReferenceConnectSurfaces", ki::native_status_stub<KiPrimitiveReferenceConnectSurfaces>},
    {"KiPrimitiveConnectSurfaces", ki::native_status_stub<KiPrimitiveConnectSurfaces>},
    {"KiPrimitiveConsistentSurfaces", ki::native_stub<KiPrimitiveConsistentSurfaces>},
    {"KiFaceLoopDestroySurfProperty", ki::native_status_stub<KiFaceLoopDestroySurfProperty>},
    {"KiFaceLoopSurfDebug", ki::native_status_stub<KiFaceLoopSurfDebug>},
    {"KiFaceLoopGetSurfProperty", ki::native_status_stub<KiFaceLoopGetSurfProperty>},
    {"KiFaceLoopSetSurfProperty", ki::native_status_stub<KiFaceLoopSetSurfProperty>},
    {"KiFaceLoopResetSurfProperty", ki::native_status_stub<KiFaceLoopResetSurfProperty>},
    {"KiFaceEdgeDestroySurfProperty", ki::native_status_stub<KiFaceEdgeDestroySurfProperty>},
    {"KiFaceEdgeSurfDebug", ki::native_status_stub<KiFaceEdgeSurfDebug>},
    {"KiFaceEdgeGetSurfProperty", ki::native_status_stub<KiFaceEdgeGetSurfProperty>},
    {"KiFaceEdgeSetSurfProperty", ki::native_status_stub<KiFaceEdgeSetSurfProperty>},
    {"KiFaceEdgeResetSurfProperty", ki::native_status_stub<KiFaceEdgeResetSurfProperty>},
    {"KiFaceEdgeLinkEnds", ki::native_status_stub<KiFaceEdgeLinkEnds>},
    {"KiFaceEdgeLink", ki::native_status_stub<KiFaceEdgeLink>},
    {"KiPrimitiveAddFaceLoop", ki::native_status_stub<KiPrimitiveAddFaceLoop>},
    {"KiFaceLoopDestroy", ki::native_status_stub<KiFaceLoopDestroy>},
    {"KiFaceLoopAddFaceEdge", ki::native_status_stub<KiFaceLoopAddFaceEdge>},
    {"KiFaceEdgeCreate", ki::native_stub<KiFaceEdgeCreate>},
    {"KiSurfaceCurveClassSetCallBack", ki::native_status_stub<KiSurfaceCurveClassSetCallBack>},
    {"KiSurfaceCurveClassSetName", ki::native_status_stub<KiSurfaceCurveClassSetName>},
    {"KiSurfaceCurveClassDestroy", ki::native_status_stub<KiSurfaceCurveClassDestroy>},
    {"KiSurfaceCurveClassCreate", ki::native_stub<KiSurfaceCurveClassCreate>},
    {"KiPrimitiveGetSurfaceFlags", ki::native_stub<KiPrimitiveGetSurfaceFlags>},
    {"KiPrimitiveSetSurfaceFlags", ki::native_status_stub<KiPrimitiveSetSurfaceFlags>},
    {"KiPrimitiveCreateSurface", ki::native_stub<KiPrimitiveCreateSurface>},
    {"KiSurfaceClassSetCallBack", ki::native_status_stub<KiSurfaceClassSetCallBack>},
    {"KiSurfaceClassSetName", ki::native_status_stub<KiSurfaceClassSetName>},
    {"KiSurfaceClassDestroy", ki::native_status_stub<KiSurfaceClassDestroy>},
    {"KiSurfaceClassCreate", ki::native_stub<KiSurfaceClassCreate>},
    {"KiEntrySurfaces", ki::native_status_stub<KiEntrySurfaces>},
};
// The array takes its length from its rows, so the quotient of the two sizes is the row count: 47
// + 1 + 1 = 49. Dropping a row gives 48 and stops the build, and a deliberate addition has to
// change this number too. Only the count is checked: two swapped rows, or a name paired with
// another function, still compile, so the order and the pairing have to be kept by hand.
static_assert(sizeof kStubs / sizeof kStubs[0] == 49, "the 47 functions of the table, the connection and the entry");

}  // namespace

// Fetches the module variables and passes the whole table to their stubs member, returning the
// status of that call. It keeps no state of its own, so a later call repeats the same two steps.
KtStatus ks_sf_register_vm_stubs(void) {
  // The pointer can be null, and the registration state lives behind it, so the test has to come
  // before stubs is touched; in that case the result is kBad and nothing is registered.
  SfVars *v = ks_sf_vars();
  if (!v) return sf::kBad;
  // The status goes back unchanged, so the caller can tell a failed registration from a successful
  // one.
  return v->stubs.register_once(kStubs);
}
