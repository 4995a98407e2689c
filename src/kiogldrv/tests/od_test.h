// A running kernel with the image driver, the view and the OpenGL driver on the
// machine's EGL device without a window system. Tests that draw skip, saying why,
// where the machine has no EGL device.
#ifndef KI_OD_TEST_H
#define KI_OD_TEST_H

#include <gtest/gtest.h>

#include <EGL/egl.h>
#include <GL/gl.h>

#include <cstdlib>
#include <vector>

#include "ki_fake_module.h"
#include "ki_image.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kimemman.h"
#include "kiogldrv.h"
#include "kiview.h"
#include "kixform.h"

namespace odtest {

// Mesa's display without a window system; set before EGL is first asked.
inline bool surfaceless() {
  static const bool set = setenv("EGL_PLATFORM", "surfaceless", 0) == 0;
  return set;
}

inline bool egl_device() {
  surfaceless();
  static const bool present = [] {
    EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    return d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor) == EGL_TRUE;
  }();
  return present;
}

#define OD_NEED_EGL()                                                              \
  do {                                                                             \
    if (!odtest::egl_device()) GTEST_SKIP() << "no EGL device on this machine"; \
  } while (0)

struct Kernel : kitest::KernelUp {
  Kernel() {
    surfaceless();
    KiInstallModule(KiEntryMemory);
    start_status = KiSystemStart();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryOGLDrv);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

class OglDrvTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (KtImage *i : images_) KiImageDestroy(i);
    images_.clear();
  }
  static KtStatus set(KtNat32 key, _data value) { return KiControlSet(key, &value); }
  KtImage *image(KtInt32 width, KtInt32 height) {
    KtImage *i = KiImageCreate();
    i->width = width;
    i->height = height;
    images_.push_back(i);
    return i;
  }
  std::vector<unsigned char> pixel(KtImage *i, KtInt32 x, KtInt32 y) {
    const auto *p = static_cast<const unsigned char *>(i->data) + y * i->row_offset + x * 3;
    return {p[0], p[1], p[2]};
  }

  Kernel kernel_;
  std::vector<KtImage *> images_;
};

inline const std::vector<unsigned char> kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255};

}  // namespace odtest

#endif
