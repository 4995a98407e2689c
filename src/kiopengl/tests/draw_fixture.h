// A renderer on Mesa with a current context and its drawing state, for the tests of
// what drawing primitives keeps; primitives made with a transform are destroyed after.
#ifndef KI_GL_DRAW_FIXTURE_H
#define KI_GL_DRAW_FIXTURE_H

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "gl_draw.h"
#include "gl_test.h"
#include "ki_support.hpp"
#include "kixform.h"

namespace gltest {

using namespace kiopengl;

constexpr KtInt32 kSide = 8;

// Shader argument values.
inline _data point_data(KtFloat x, KtFloat y, KtFloat z) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = {x, y, z};
  return d;
}
inline _data fall_off(KtNat32 v) { return ki::data_word(KI_TYPE_ENUM, v); }

class DrawFixture : public ::testing::Test {
 protected:
  // `before` installs further modules ahead of the renderer; the target is `side`
  // pixels square.
  explicit DrawFixture(const std::function<void()> &before = {}, KtInt32 side = kSide)
      : kernel_(before), side_(side) {}
  void SetUp() override {
    OD_NEED_EGL();
    _data mode = ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT);
    KiControlSet(KI_CTL_OGLDRV_MODE, &mode);
    image_ = KiImageCreate();
    image_->width = image_->height = side_;
    ASSERT_EQ(KiOGLDrvImageInitialise(image_, nullptr), 0u);
    ASSERT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
    ASSERT_NE(draw_state(), nullptr);
    // As at the start of an image: no light set yet, so the passes draw unlit.
    kiopengl::vars()->lights_changed = true;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }
  void TearDown() override {
    clear_model_transforms();
    for (KtPrim *p : prims_) KiPrimitiveDestroy(p);
    if (image_) {
      KiOGLDrvContextRelease();
      KiOGLDrvImageTerminate(image_);
      KiImageDestroy(image_);
    }
  }
  // A primitive holding its own transform, made by `build` from the identity.
  template <typename Build> KtPrim *moved(Build build) {
    KtPrim *p = KiPrimitiveCreateInstance(nullptr);
    KtTransform t = KiTransformCreate();
    build(t);
    EXPECT_EQ(KiPrimitiveSetTransform(p, t), 0u);
    KiTransformDestroy(t);
    prims_.push_back(p);
    return p;
  }
  KtPrim *scaled(double x, double y, double z) {
    return moved([&](KtTransform t) { KiTransformScale(t, x, y, z); });
  }
  KtPrim *shifted(double x) {
    return moved([&](KtTransform t) {
      const KtDoubleVector by{x, 0, 0};
      KiTransformTranslate(t, &by);
    });
  }
  KtPrim *mirror() {
    return moved([](KtTransform t) {
      const KtDoublePoint at{0, 0, 0};
      const KtDoubleVector n{1, 0, 0};
      KiTransformMirror(t, &at, &n);
    });
  }
  // Drawing straight onto the whole target (identity matrices), in the context the
  // renderer knows it draws in, as a frame would have it.
  void draw_to_whole_target() const {
    glViewport(0, 0, side_, side_);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    vars()->current_context_id = KiOGLDrvContextGetCurrentID();
  }
  static bool normalising() { return glIsEnabled(GL_NORMALIZE); }
  static GLdouble modelview(int i) {
    GLdouble m[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, m);
    return m[i];
  }

  gltest::SceneKernel kernel_;
  KtInt32 side_;
  KtImage *image_ = nullptr;
  std::vector<KtPrim *> prims_;
};

}  // namespace gltest

#endif
