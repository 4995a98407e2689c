// A running kernel with the memory, geometry and transforms modules, for the tests
// of the session manager's geometry parts.
#ifndef KI_SN_SCENE_TEST_H
#define KI_SN_SCENE_TEST_H

#include "ki_fake_module.h"
#include "kimemman.h"
#include "kixform.h"
#include "scene/sn_primlist.h"

namespace scenetest {

struct GeometryKernel : kitest::KernelUp {
  GeometryKernel() {
    KiInstallModule(KiEntryMemory);
    status |= KiSystemStart();
    KiInstallModule(KiEntryGeometry);
    status |= KiSystemStart();
    KiInstallModule(KiEntryTransforms);
    status |= KiSystemStart();
  }
  KtStatus status = 0;
};

// A polygon primitive whose bounds run from x to x + 1 (0 to 1 in y and z).
inline KtPrim *box_prim(float x = 0) {
  KtPrim *p = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON);
  if (!p) return nullptr;
  const KtFloat b[6] = {x, x + 1, 0, 1, 0, 1};
  KiPrimitiveSetBounds(p, b);
  return p;
}

}  // namespace scenetest

#endif
