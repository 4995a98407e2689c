// The faceter's native stubs, registered with the bytecode machine at module
// updates, once per context.

#include "fa_facet.h"
#include "ki_stub.hpp"

namespace {

// Pairs the name of each public faceter function with its native stub and hands the pairs to the
// bytecode machine's registration callback, in table order. A flag in the faceter context records
// a complete registration, so later calls in that context return early.
const ki::StubEntry kStubs[] = {
    {"KiPrimitiveGetFacetRefinement", ki::native_stub<KiPrimitiveGetFacetRefinement>},
    {"KiPrimitiveSetFacetRefinement", ki::native_status_stub<KiPrimitiveSetFacetRefinement>},
    {"KiFaceEdgeGetVertices", ki::native_stub<KiFaceEdgeGetVertices>},
    {"KiPrimitiveMergeFacets", ki::native_stub<KiPrimitiveMergeFacets>},
    {"KiFacetRefinementGetCriterion", ki::native_status_stub<KiFacetRefinementGetCriterion>},
    {"KiFacetRefinementSetCriterion", ki::native_status_stub<KiFacetRefinementSetCriterion>},
    {"KiFacetRefinementDebug", ki::native_status_stub<KiFacetRefinementDebug>},
    {"KiFacetRefinementDestroy", ki::native_status_stub<KiFacetRefinementDestroy>},
    {"KiFacetRefinementCopy", ki::native_stub<KiFacetRefinementCopy>},
    {"KiFacetRefinementCreate", ki::native_stub<KiFacetRefinementCreate>},
    {"KiPrimitiveRefPolygonCount", ki::native_stub<KiPrimitiveRefPolygonCount>},
    {"KiPrimitiveDestroySegments", ki::native_status_stub<KiPrimitiveDestroySegments>},
    {"KiPrimitiveDetachSegments", ki::native_stub<KiPrimitiveDetachSegments>},
    {"KiPrimitiveCreateSegments", ki::native_status_stub<KiPrimitiveCreateSegments>},
    {"KiPrimitiveDestroyGenerators", ki::native_status_stub<KiPrimitiveDestroyGenerators>},
    {"KiPrimitiveDetachGenerators", ki::native_stub<KiPrimitiveDetachGenerators>},
    {"KiPrimitiveCreateGenerators", ki::native_status_stub<KiPrimitiveCreateGenerators>},
    {"KiPrimitiveDestroyFacets", ki::native_status_stub<KiPrimitiveDestroyFacets>},
    {"KiPrimitiveDetachFacets", ki::native_stub<KiPrimitiveDetachFacets>},
    {"KiPrimitiveCreateFacets", ki::native_status_stub<KiPrimitiveCreateFacets>},
    {"KiEntryFaceter", ki::native_status_stub<KiEntryFaceter>},
};
// Adding or removing a row stops the build until this number is changed too. Only rows are
// counted, so a name entered twice in place of another would still pass.
static_assert(sizeof kStubs / sizeof kStubs[0] == 21, "every public function once");

}  // namespace

// Unless this context did it already; a registration that failed is tried again at
// the next update. Without a bytecode machine nothing happens.
KtStatus ks_fa_register_vm_stubs(void) {
  FaContext *c = KsFacetGetContext();
  if (!c) return fa::kBad;
  if (c->stubs_registered) return 0;
  // Looked up on each call until registration succeeds; a null callback returns 0 with the flag
  // still clear, so a later call looks again.
  auto reg = ki::callback<KtRegisterStubFunc>(KI_CB_VM_REGISTER_STUB);
  if (!reg) return 0;
  KtStatus s = 0;
  // A failing entry does not stop the loop. The statuses are ORed, so after several failures the
  // result may match no single code; only zero against nonzero is reliable.
  for (const ki::StubEntry &e : kStubs) s |= reg(e.name, e.stub);
  // Set only when all entries succeeded. After one failure the next call registers the whole table
  // again, including the entries that were accepted.
  if (s == 0) c->stubs_registered = 1;
  return s;
}
