// What the renderers' tests share: the modules a renderer stands on between the
// image driver and itself, and the entry a recording driver logs for an image begin.
#ifndef KI_RENDERER_TEST_SUPPORT_H
#define KI_RENDERER_TEST_SUPPORT_H

#include <string>

#include "kigeom.h"
#include "kiitface.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kiview.h"
#include "kixform.h"

namespace rendertest {

// Shader database, geometry, polygons, transforms, views and interfaces, in the
// order a renderer's kernel starts them.
inline void install_scene_modules() {
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryTransforms);
  KiInstallModule(KiEntryView);
  KiInstallModule(KiEntryInterfaces);
}

// "begin x0 x1 y0 y1"
inline std::string begin_call(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  return "begin " + std::to_string(x0) + " " + std::to_string(x1) + " " + std::to_string(y0) + " " +
         std::to_string(y1);
}

}  // namespace rendertest

#endif /* KI_RENDERER_TEST_SUPPORT_H */
