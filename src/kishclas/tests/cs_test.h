// What the classic library's tests share: a kernel with the shader database, the
// geometry, the shading, the interfaces (whose start registers the built-in
// shaders), the basic and the classic libraries and photometry, and helpers to
// read prototypes and make instances.
#ifndef KI_CS_TEST_H
#define KI_CS_TEST_H

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_proto_tools.h"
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
inline void *element(KtCollection *c, KtNat32 i) { return kitest::collection_element(c, i); }
inline KtNat32 count(KtCollection *c) { return kitest::collection_count(c); }
inline KtCollection *collection(KtShaderProto *p, const char *key) {
  _data d = ki::data_none();
  EXPECT_EQ(KiShaderPrototypeGetArg(p, key, nullptr, &d), 0u) << key;
  return static_cast<KtCollection *>(d.value.ptr);
}
inline KtNat32 enquire(const KtParamDef *d, KtNat32 key) {
  _data a = ki::data_none();
  KiParameterEnquire(d, key, &a);
  return a.value.nat32;
}
inline std::vector<KtNat32> flags_of(KtShader *s) {
  std::vector<KtNat32> out;
  for (KtNat32 w = 0; w < 9; ++w) {
    KtNat32 word = 99;
    EXPECT_EQ(KiShaderGetFlags(s, w, &word), 0u);
    out.push_back(word);
  }
  return out;
}

// Runs a descriptor once with each of its allocations failing in turn: a failure the
// calls below cannot make up for registers nothing and is reported once (1251 of the
// shader database); one they make up for (a scratch buffer) still registers the whole
// prototype, which is taken away again for the next run.
inline void expect_allocation_failures_register_nothing(Library &lib, KtStatus (*descriptor)(void), KtNat32 class_id,
                                                        const char *name) {
  std::uint64_t refused = 0;
  for (std::uint64_t n = 1;; ++n) {
    lib.capture->clear();
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = descriptor();
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    KtShaderProto *p = KiShaderPrototypeFindFromName(class_id, name);
    if (!injected) {
      EXPECT_EQ(s, 0u);
      EXPECT_NE(p, nullptr);
      break;
    }
    if (s == 0) {
      ASSERT_NE(p, nullptr) << "allocation " << n;
      EXPECT_FALSE(lib.capture->has(1251)) << "allocation " << n;
      KiShaderPrototypeUnregister(p);
      KiShaderPrototypeDestroyInstance(p);
      continue;
    }
    ++refused;
    EXPECT_EQ(s & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY) << "allocation " << n;
    const auto commits = lib.capture->numbered(1251);
    ASSERT_EQ(commits.size(), 1u) << "allocation " << n;
    EXPECT_EQ(commits[0].module, 155u);
    ASSERT_EQ(p, nullptr) << "allocation " << n;
  }
  EXPECT_GT(refused, 10u);
}

}  // namespace cstest

#endif
