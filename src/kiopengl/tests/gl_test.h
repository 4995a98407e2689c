// Kernels for the renderer's tests: the renderer alone on the memory module, or with
// the OpenGL driver, the image driver and the view (the machine's EGL device).
#ifndef KI_GL_TEST_H
#define KI_GL_TEST_H

#include <functional>

#include "ki_fake_module.h"
#include "ki_kernel.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kiopengl.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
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

// Everything a frame reads: views, shaders with the flat backgrounds, and the OpenGL
// driver. `before` installs further (fake) modules ahead of the renderer.
struct SceneKernel : kitest::KernelUp {
  explicit SceneKernel(const std::function<void()> &before = {}) {
    odtest::surfaceless();
    KiInstallModule(KiEntryMemory);
    start_status = KiSystemStart();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryGeometry);  // ahead of the transforms, which declare a primitive property
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryOGLDrv);
    if (before) before();
    KiInstallModule(KiEntryOpenGL);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

}  // namespace gltest

#endif
