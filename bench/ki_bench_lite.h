// The modules the lite library's shaders run on, installed and started once for a
// benchmark program: the kernel, the driver, the shader database, views,
// transforms, the geometry, the shading, the interfaces (whose start registers the
// built-in shaders) and the basic and lite libraries.
#ifndef KI_BENCH_LITE_H
#define KI_BENCH_LITE_H

#include "ki_bench_kernel.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishlite.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace kibench {

inline void start_lite_library() {
  kernel();
  KiInstallModule(KiEntryDriver);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryView);
  KiInstallModule(KiEntryTransforms);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntryInterfaces);
  KiInstallModule(KiEntrySuperLiteShaders);
  KiInstallModule(KiEntryLiteShaders);
  KiSystemStart();
}

}  // namespace kibench

#endif
