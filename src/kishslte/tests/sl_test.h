// What the basic shader library's tests share: a kernel with the shader database,
// the geometry, the shading and the interfaces modules (whose start registers the
// built-in shaders), and helpers to make and shade instances.
#ifndef KI_SL_TEST_H
#define KI_SL_TEST_H

#include <gtest/gtest.h>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"

namespace sltest {

// Diagnostics are captured from before the shader database starts.
struct Library : kitest::KernelUp {
  explicit Library(bool with_interfaces = true, bool with_photometry = false) {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    if (with_interfaces) KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    if (with_photometry) KiInstallModule(KiEntryPhotometry);
    start_status = KiSystemStart();
  }
  ~Library() { capture.reset(); }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtStatus start_status = 0;
};

inline _data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

inline KtParamDef *standard(KtNat32 uid) {
  KtParamDef *d = nullptr;
  KiDataDictionaryFindDefinition(KiDataDictionaryGet(KI_STANDARD_DICTIONARY), uid, &d);
  return d;
}

}  // namespace sltest

#endif
