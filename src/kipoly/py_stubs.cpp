// The polygons module's native stubs: the public functions that compiled shader
// programs may call, registered once with the bytecode machine in this order.

#include "py_internal.h"

namespace {

// Pairs the name of each function offered to shader programs with a wrapper that calls it, and
// hands the table to the registry held in PyVars. The update step of the module reaches it through
// ks_py_register_vm_stubs, so the variables must exist first. KiPrimitiveEndPolygonal and the four
// creators go through native_stub, the others through native_status_stub.
const ki::StubEntry kStubs[] = {
    {"KiPolygonalSetEdgeFlag", ki::native_status_stub<KiPolygonalSetEdgeFlag>},
    {"KiPolygonalEndEdges", ki::native_status_stub<KiPolygonalEndEdges>},
    {"KiPolygonalBeginEdges", ki::native_status_stub<KiPolygonalBeginEdges>},
    {"KiPolygonalSetCovert", ki::native_status_stub<KiPolygonalSetCovert>},
    {"KiPolygonalAddVertexData", ki::native_status_stub<KiPolygonalAddVertexData>},
    {"KiPolygonalAddVertexRef", ki::native_status_stub<KiPolygonalAddVertexRef>},
    {"KiPolygonalAddNewVertex", ki::native_status_stub<KiPolygonalAddNewVertex>},
    {"KiPolygonalEndLoop", ki::native_status_stub<KiPolygonalEndLoop>},
    {"KiPolygonalBeginLoop", ki::native_status_stub<KiPolygonalBeginLoop>},
    {"KiPolygonalEndAddVertices", ki::native_status_stub<KiPolygonalEndAddVertices>},
    {"KiPolygonalBeginAddVertices", ki::native_status_stub<KiPolygonalBeginAddVertices>},
    {"KiPolygonalEndPolygon", ki::native_status_stub<KiPolygonalEndPolygon>},
    {"KiPolygonalBeginPolygon", ki::native_status_stub<KiPolygonalBeginPolygon>},
    {"KiPolygonalSetProperties", ki::native_status_stub<KiPolygonalSetProperties>},
    {"KiPrimitiveEndPolygonal", ki::native_stub<KiPrimitiveEndPolygonal>},
    {"KiPrimitiveBeginPolygonal", ki::native_status_stub<KiPrimitiveBeginPolygonal>},
    {"KiPrimitiveCreatePolyLineSet", ki::native_stub<KiPrimitiveCreatePolyLineSet>},
    {"KiPrimitiveCreatePolyLine", ki::native_stub<KiPrimitiveCreatePolyLine>},
    {"KiPrimitiveCreateMesh", ki::native_stub<KiPrimitiveCreateMesh>},
    {"KiPrimitiveCreatePolygon", ki::native_stub<KiPrimitiveCreatePolygon>},
    {"KiEntryPolygons", ki::native_status_stub<KiEntryPolygons>},
};
// Catches an entry added or dropped without changing the count; it can't detect a repeated entry
// or a name paired with the wrong function.
static_assert(sizeof kStubs / sizeof kStubs[0] == 21, "every public function once");

}  // namespace

KtStatus ks_py_register_vm_stubs(void) {
  PyVars *v = ks_py_vars();
  // The registry belongs to PyVars, so a block made by a later start begins with a registry of its
  // own.
  if (!v) return KI_STATUS_BAD_ARG;
  return v->stubs.register_once(kStubs);
}
