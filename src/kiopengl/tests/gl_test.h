// Kernels for the renderer's tests: the renderer with the modules its start needs,
// with or without the OpenGL driver (the machine's EGL device).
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

// What the renderer's start makes its objects with: images, primitives, transforms
// and shaders with their prototypes. The geometry goes ahead of the transforms, which
// declare a primitive property.
inline void install_renderer_needs() {
  KiInstallModule(KiEntryDriver);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryTransforms);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryView);
  KiInstallModule(KiEntryInterfaces);
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntrySuperLiteShaders);
}

// The renderer with what its start needs, without the OpenGL driver.
struct RendererKernel : kitest::KernelUp {
  RendererKernel() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    install_renderer_needs();
    KiInstallModule(KiEntryOpenGL);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

// Everything a frame reads: views, shaders with the flat backgrounds, and the OpenGL
// driver. `before` installs further (fake) modules ahead of the renderer.
struct SceneKernel : kitest::KernelUp {
  explicit SceneKernel(const std::function<void()> &before = {}) {
    odtest::surfaceless();
    KiInstallModule(KiEntryMemory);
    start_status = KiSystemStart();
    install_renderer_needs();
    KiInstallModule(KiEntryOGLDrv);
    if (before) before();
    KiInstallModule(KiEntryOpenGL);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

// The renderer over the OpenGL driver.
struct DriverKernel : SceneKernel {};

}  // namespace gltest

#endif
