// The recording driver, the kernel and the small shaders the render tests share: a
// kernel with the geometry, view, interfaces, shading and standard scan-line modules
// and a driver that keeps the rows it is given.
#ifndef KI_SN_RENDER_TEST_H
#define KI_SN_RENDER_TEST_H

#include <gtest/gtest.h>

#include <array>

#include <map>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kipoly.h"
#include "kirenadv.h"
#include "kirenstd.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "kixform.h"
#include "renderer_test_support.h"
#include "views/sn_session_view.h"
#include "views/sn_sview_roads.h"
#include "sn_session_record.h"

namespace rendertest {

// What reached the recording driver.
struct Picture {
  std::vector<std::string> calls;               // "begin x0 x1 y0 y1", "end"
  std::map<KtInt32, std::vector<KtNat8>> rows;  // 8-bit rows by row number
  KtInt32 width = 0;
};
inline Picture g_picture;

inline KtStatus image_begin(KtInt32 x0, KtInt32 x1, KtInt32 y0, KtInt32 y1) {
  g_picture.calls.push_back("begin " + std::to_string(x0) + " " + std::to_string(x1) + " " + std::to_string(y0) + " " +
                            std::to_string(y1));
  g_picture.width = x1 - x0 + 1;
  return 0;
}
inline KtStatus image_end() {
  g_picture.calls.push_back("end");
  return 0;
}
inline KtStatus scan_nat8(KtInt32 y, const KtNat8 *row) {
  g_picture.rows[y].assign(row, row + 3 * g_picture.width);
  return 0;
}
inline KtStatus no_interrupt() { return 0; }
// Like every real driver it has a display to open and close (the null driver's
// defaults answer "not available", which fails a switch back to this driver).
inline KtStatus display_open_or_close() { return 0; }

inline KtStatus recorder_callbacks(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_FAIL;
  switch (id) {
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(image_begin); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_END: *word = ki::as_func(image_end); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: *word = ki::as_func(scan_nat8); return 0;
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: *word = ki::as_func(no_interrupt); return 0;
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END: *word = ki::as_func(display_open_or_close); return 0;
    default: *word = nullptr; return KI_STATUS_FAIL;
  }
}

inline KtStatus recording_driver(KtNat32 query, _data *a) {
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("kidrvrec"));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(recorder_callbacks));
    default: return KI_STATUS_FAIL;
  }
}

// A reflectance that paints every point white.
inline KtStatus white(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{1, 1, 1};
  return 0;
}

struct RenderKernel : kitest::KernelUp {
  RenderKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    status |= KiSystemStart();
    install_scene_modules();
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryStandardRenderer);
    KiInstallModule(KiEntryAdvancedRenderer);
    status |= KiSystemStart();
    _data mode = ki::data_bits(1);  // drivers made here do not become current
    status |= KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  }
  KtStatus status = 0;
};

// A session "S" made current and a session view of it drawing into a new recording
// driver, made current too (the kernel's own first driver does not close cleanly
// under test), through an orthographic configuration looking down -z over a size by
// size image: world (x, size - y) is image (x, y).
struct RecordedView {
  _KtEntity *session = nullptr, *entity = nullptr;
  KtSessionViewData *data = nullptr;
  _KtDriver *driver = nullptr;

  void make(KtNat32 size) {
    session = ks_sn_session_create("S", nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(ks_sn_session_set(session), 0u);
    g_picture = Picture{};
    driver = KiDriverCreate(recording_driver);
    ASSERT_NE(driver, nullptr);
    KiDriverSet(driver);
    entity = KiEntityCreateSessionView("view", session, nullptr, nullptr, nullptr);
    ASSERT_NE(entity, nullptr);
    data = ks_sn_session_view_data(entity);
    _data d = ki::data_ptr(driver);
    ASSERT_EQ(KiEntitySetVariable(entity, 0xB08017, &d), 0u);
    KtView view = KiViewCreate();
    ASSERT_NE(view, nullptr);
    const KtFloat half = static_cast<KtFloat>(size) / 2;
    const KtPoint from{half, half, 10}, to{half, half, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, static_cast<KtFloat>(size)),
              0u);
    ASSERT_EQ(KiViewSetClipping(view, 1.0, 100.0), 0u);
    data->view_copy = view;
    data->width = data->height = size;
  }
  // The view first, the driver, the view part and last the session.
  void destroy() {
    if (entity) KiEntityDestroy(entity);
    KiPrimitiveListSet(nullptr);
  }
  void destroy_rest() {
    if (driver) KiDriverDestroy(driver);
    ks_sn_sview_terminate();
    ks_sn_view_terminate();
    if (session) ks_sn_entity_destroy(session, KI_ENTITY_DESTROY_FORCE);
  }
};

// The six faces of an axis-aligned box from lo to hi, facing out, with the material.
inline void add_box(const float lo[3], const float hi[3], KtMaterial *material, std::vector<KtPrim *> &prims) {
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      const int a = (axis + 1) % 3, b = (axis + 2) % 3;
      const float c[4][2] = {{lo[a], lo[b]}, {hi[a], lo[b]}, {hi[a], hi[b]}, {lo[a], hi[b]}};
      std::vector<float> world, normals;
      for (int k = 0; k < 4; ++k) {
        const int i = side ? k : 3 - k;
        float p[3];
        p[axis] = side ? hi[axis] : lo[axis];
        p[a] = c[i][0];
        p[b] = c[i][1];
        world.insert(world.end(), {p[0], p[1], p[2]});
        float n[3] = {0, 0, 0};
        n[axis] = side ? 1.0f : -1.0f;
        normals.insert(normals.end(), {n[0], n[1], n[2]});
      }
      const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
      const _data values[2] = {ki::data_ptr(world.data()), ki::data_ptr(normals.data())};
      KtPrim *p = KiPrimitiveCreatePolygon(4, 2, codes, values);
      ASSERT_NE(p, nullptr);
      KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
      KiPrimitiveSetMaterial(p, material);
      prims.push_back(p);
    }
}

}  // namespace rendertest

#endif
