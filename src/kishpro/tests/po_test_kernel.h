// The kernel the sky's tests run on: memory, a diagnostic capture, then the modules
// the sky light builds on and module 76 itself.
#ifndef KI_PO_TEST_KERNEL_H
#define KI_PO_TEST_KERNEL_H

#include <memory>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "kigeom.h"
#include "kidriver.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpro.h"
#include "kiview.h"
#include "kixform.h"

namespace potest {

struct Extras {
  bool polygons = false;    // the polygon builders (test geometry)
  bool interfaces = false;  // the built-in shaders
  bool views = false;       // the drivers and views (a current view to render)
};

struct Kernel : kitest::KernelUp {
  explicit Kernel(Extras extras = {}) {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShaderDatabase);
    if (extras.views) {
      KiInstallModule(KiEntryDriver);
      KiInstallModule(KiEntryView);
    }
    KiInstallModule(KiEntryGeometry);
    if (extras.polygons) KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryPhotometry);
    KiInstallModule(KiEntryProShaders);
    if (extras.interfaces) KiInstallModule(KiEntryInterfaces);
    start_status = KiSystemStart();
  }
  ~Kernel() { capture.reset(); }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtStatus start_status = 0;
};

}  // namespace potest

#endif
