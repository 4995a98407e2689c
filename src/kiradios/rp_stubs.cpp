// The module's native stubs: the public functions that compiled shader programs may
// call, registered once with the bytecode machine in this order.

#include "rp_internal.h"

namespace rp {
namespace {

// Pairs the name a shader program calls with an adapter built around the native function, and
// hands the whole table to the stub registrar held in the module state. The adapter is chosen per
// row: functions that return a KtStatus, such as KiPrimitiveRemoveDirect, go through
// native_status_stub, the others through native_stub. The compiler does not compare the string
// with the template argument, so a renamed function needs both changed together.
const ki::StubEntry kStubs[] = {
    {"KiPrimitiveGetRadiosityDescendants", ki::native_status_stub<KiPrimitiveGetRadiosityDescendants>},
    {"KiPrimitiveReplaceDirect", ki::native_status_stub<KiPrimitiveReplaceDirect>},
    {"KiPrimitiveRemoveDirect", ki::native_status_stub<KiPrimitiveRemoveDirect>},
    {"KiRadiosityRestore", ki::native_status_stub<KiRadiosityRestore>},
    {"KiRadiositySave", ki::native_status_stub<KiRadiositySave>},
    {"KiPrimitiveGetRadiosityRefinement", ki::native_stub<KiPrimitiveGetRadiosityRefinement>},
    {"KiPrimitiveSetRadiosityRefinement", ki::native_status_stub<KiPrimitiveSetRadiosityRefinement>},
    {"KiRadiosityRefinementCriterionState", ki::native_stub<KiRadiosityRefinementCriterionState>},
    {"KiRadiosityRefinementUnSetCriterion", ki::native_status_stub<KiRadiosityRefinementUnSetCriterion>},
    {"KiRadiosityRefinementGetCriterion", ki::native_status_stub<KiRadiosityRefinementGetCriterion>},
    {"KiRadiosityRefinementSetCriterion", ki::native_status_stub<KiRadiosityRefinementSetCriterion>},
    {"KiRadiosityRefinementDebug", ki::native_status_stub<KiRadiosityRefinementDebug>},
    {"KiRadiosityRefinementDestroy", ki::native_status_stub<KiRadiosityRefinementDestroy>},
    {"KiRadiosityRefinementCopy", ki::native_stub<KiRadiosityRefinementCopy>},
    {"KiRadiosityRefinementCreate", ki::native_stub<KiRadiosityRefinementCreate>},
    {"KiRadiosityGetSolution", ki::native_stub<KiRadiosityGetSolution>},
    {"KiEntryRadiosity", ki::native_status_stub<KiEntryRadiosity>},
};

}  // namespace

// The registrar belongs to the State, so the once-only rule is kept there and not in this file;
// its status goes back to the caller unchanged.
KtStatus ks_rp_register_vm_stubs(State &s) { return s.stubs.register_once(kStubs); }

}  // namespace rp
