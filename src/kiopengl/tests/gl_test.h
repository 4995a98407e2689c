// Kernels for the renderer's tests: the renderer alone on the memory module, or with
// the OpenGL driver, the image driver and the view (the machine's EGL device).
#ifndef KI_GL_TEST_H
#define KI_GL_TEST_H

#include "ki_fake_module.h"
#include "ki_kernel.h"
#include "kimemman.h"
#include "kiopengl.h"
#include "od_test.h"

namespace gltest {

struct RendererKernel : kitest::KernelUp {
  RendererKernel() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    KiInstallModule(KiEntryOpenGL);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

struct DriverKernel : odtest::Kernel {
  DriverKernel() {
    KiInstallModule(KiEntryOpenGL);
    start_status |= KiSystemStart();
  }
};

}  // namespace gltest

#endif
