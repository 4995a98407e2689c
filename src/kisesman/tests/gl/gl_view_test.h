// What the real-time render tests share: Mesa's EGL device without a window system, a
// style with the real-time capability, and a session view drawing through the image
// driver into a memory picture.
#ifndef KI_SN_GL_VIEW_TEST_H
#define KI_SN_GL_VIEW_TEST_H

#include <gtest/gtest.h>

#include <EGL/egl.h>

#include <cstdlib>

#include "ki_image.h"
#include "ki_shader_frame.hpp"
#include "ki_support.hpp"
#include "kidriver.h"
#include "views/sn_session_view.h"
#include "views/sn_sview_roads.h"

namespace gltest {

inline bool egl_device() {
  setenv("EGL_PLATFORM", "surfaceless", 0);
  static const bool present = [] {
    EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    EGLint major = 0, minor = 0;
    return d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor) == EGL_TRUE;
  }();
  return present;
}

// An interface shader of the style class whose capabilities take the real-time road.
inline KtStatus register_real_time_style(const char *name) {
  static constexpr KtNat32 kCaps[] = {16, 117, 212};
  return ki::shframe::register_shader({.name = name, .class_id = 0x8C0001u, .version = 0x07000000u, .capabilities = kCaps});
}

// A session "S" made current and a session view of it drawing through the image driver
// into a width by height picture, without the session's scene or default lights.
struct ImageView {
  _KtEntity *session = nullptr, *entity = nullptr;
  KtSessionViewData *data = nullptr;
  _KtDriver *driver = nullptr;
  KtImage *picture = nullptr;

  void make(KtNat32 width, KtNat32 height) {
    session = ks_sn_session_create("S", nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(ks_sn_session_set(session), 0u);
    driver = KiDriverFindFromName("kidrvimg");
    ASSERT_NE(driver, nullptr);
    picture = KiImageCreate();
    KiImageSetWidth(picture, static_cast<KtInt32>(width));
    KiImageSetHeight(picture, static_cast<KtInt32>(height));
    ASSERT_EQ(KiImageAllocateData(picture), 0u);
    ASSERT_EQ(KiDriverEnable(driver), 0u);
    _data d = ki::data_ptr(picture);
    ASSERT_EQ(KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &d), 0u);
    entity = KiEntityCreateSessionView("view", session, nullptr, nullptr, nullptr);
    ASSERT_NE(entity, nullptr);
    data = ks_sn_session_view_data(entity);
    d = ki::data_ptr(driver);
    ASSERT_EQ(KiEntitySetVariable(entity, 0xB08017, &d), 0u);
    data->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE | KI_SESSION_VIEW_NO_DEFAULT_LIGHTS;
    data->width = width;
    data->height = height;
  }
  // The view first; what the test made for it goes next, then the rest.
  void destroy() {
    if (entity) KiEntityDestroy(entity);
    entity = nullptr;
    KiPrimitiveListSet(nullptr);
  }
  void destroy_rest() {
    if (picture) {
      _data none = ki::data_ptr(nullptr);
      KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &none);
      KiImageDestroy(picture);
    }
    ks_sn_sview_terminate();
    ks_sn_view_terminate();
    if (session) ks_sn_entity_destroy(session, KI_ENTITY_DESTROY_FORCE);
  }
  const KtNat8 *at(KtNat32 x, KtNat32 y) const {
    return static_cast<const KtNat8 *>(picture->data) + static_cast<size_t>(y) * picture->row_offset + size_t{x} * 3;
  }
};

}  // namespace gltest

#endif
