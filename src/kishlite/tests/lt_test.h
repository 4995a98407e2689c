// What the lite library's tests share: a kernel with images, the shader database,
// views, the geometry, the shading, the interfaces (whose start registers the
// built-in shaders) and the basic and lite libraries; instances made and destroyed
// with the test; typed values; pictures as images in memory.
#ifndef KI_LT_TEST_H
#define KI_LT_TEST_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_image.h"
#include "ki_image_tools.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishlite.h"

namespace lttest {

struct Kernel : kitest::KernelUp {
  explicit Kernel(bool with_interfaces = true);
  ~Kernel();
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtStatus start_status = 0;
};

class Lite : public ::testing::Test {
 protected:
  explicit Lite(bool with_interfaces = true) : lib(with_interfaces) {}
  void SetUp() override {
    ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(KiShaderGlobalsReset(), 0u);
  }
  void TearDown() override;

  // An instance destroyed with the test.
  KtShader *make(KtNat32 class_id, const char *name);
  // An image in memory made from 8-bit pixels, destroyed with the test.
  KtImage *image_of(const kitest::Picture &picture, const char *name = nullptr);

  Kernel lib;
  KtShaderGlobals *g = KiShaderGetGlobals();
  std::vector<KtShader *> made;
  std::vector<KtImage *> images;
};

inline KtShaderData *data_of(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }

_data typed(KtType type, KtNat32 word);
_data colour(KtFloat r, KtFloat g, KtFloat b);
// Sets an argument and expects it taken.
void set(KtShader *s, const char *name, const _data &v);

}  // namespace lttest

#endif
