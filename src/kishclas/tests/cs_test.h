// What the classic library's tests share: a kernel with the shader database, the
// geometry, the shading, the interfaces (whose start registers the built-in
// shaders), the basic and the classic libraries and photometry, and helpers to
// read prototypes and make instances.
#ifndef KI_CS_TEST_H
#define KI_CS_TEST_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_shader_checks.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishclas.h"
#include "kishslte.h"

namespace cstest {

struct Library : kitest::KernelUp {
  explicit Library(bool with_interfaces = true, bool with_images = false) {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    if (with_images) KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    if (with_interfaces) KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryClassicShaders);
    KiInstallModule(KiEntryPhotometry);
    start_status = KiSystemStart();
  }
  ~Library() { capture.reset(); }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtStatus start_status = 0;
};

using kitest::capabilities_of;
using kitest::count;
using kitest::element;
using kitest::enquire;
using kitest::flags_of;

inline KtCollection *collection(KtShaderProto *p, const char *key) {
  _data d = ki::data_none();
  EXPECT_EQ(KiShaderPrototypeGetArg(p, key, nullptr, &d), 0u) << key;
  return static_cast<KtCollection *>(d.value.ptr);
}

inline void expect_allocation_failures_register_nothing(Library &lib, KtStatus (*descriptor)(void), KtNat32 class_id,
                                                        const char *name) {
  kitest::expect_allocation_failures_register_nothing(*lib.capture, descriptor, class_id, name);
}

}  // namespace cstest

#endif
