// A running kernel with the memory, shader database, view, geometry, transform,
// polygon, interfaces and selection modules and a scripted image driver whose
// interrupt check answers 0x40 from a chosen poll on; polygonal primitives made from
// points and index lists; a current view looking down -z at the origin; and the
// current primitive list made from primitives.
#ifndef KI_GS_TEST_H
#define KI_GS_TEST_H

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <vector>

#include "gs_internal.h"
#include "ki_fake_module.h"
#include "ki_geom_lists.h"
#include "kidriver.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kiview.h"
#include "kixform.h"

namespace gstest {

// Polls answered before the check reports an interrupt; negative: never.
inline std::atomic<int> &polls_before_interrupt() {
  static std::atomic<int> n{-1};
  return n;
}
inline std::atomic<int> &polls() {
  static std::atomic<int> n{0};
  return n;
}
inline KtStatus scripted_check() {
  const int before = polls_before_interrupt().load();
  return before >= 0 && polls().fetch_add(1) >= before ? KI_STATUS_INTERRUPTED : 0;
}

struct Kernel : kitest::KernelUp {
  explicit Kernel(bool plain_pages = false) {
    polls_before_interrupt() = -1;
    polls() = 0;
    if (plain_pages) start_status |= kitest::plain_free_list_pages();
    kitest::FakeModule &driver = kitest::make_fake(0x1A, "kidriver");
    driver.callbacks[KI_CALLBACK_DRIVER_CHECK_INTERRUPT] = ki::as_func(scripted_check);
    KiInstallModule(KiEntryMemory);
    KiInstallModule(driver.entry());
    start_status |= KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryGeometrySelection);
    start_status |= KiSystemStart();
  }
  ~Kernel() { KiPrimitiveListSet(nullptr); }
  KtStatus start_status = 0;
};

using P3 = std::array<float, 3>;

inline KtPrim *mesh(const std::vector<P3> &points, const std::vector<std::vector<KtNat32>> &polygons,
                    bool double_sided = false) {
  std::vector<KtNat32> counts, indices;
  for (const auto &p : polygons) {
    counts.push_back(KtNat32(p.size()));
    indices.insert(indices.end(), p.begin(), p.end());
  }
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points.data());
  KtPrim *prim = KiPrimitiveCreateMesh(KtInt32(polygons.size()), nullptr, counts.data(), indices.data(), 1, &code, &value);
  if (prim && double_sided) KiPrimitiveSetSidedness(prim, 1);
  return prim;
}

// The square [x0, x1] x [y0, y1] in the plane z, facing +z (or -z when `down`).
inline KtPrim *square(float z, float x0 = -1, float x1 = 1, float y0 = -1, float y1 = 1, bool down = false,
                      bool double_sided = false) {
  std::vector<KtNat32> ring = {0, 1, 2, 3};
  if (down) ring = {3, 2, 1, 0};
  return mesh({{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}}, {ring}, double_sided);
}

// Owns the primitives and makes them the current list, in order.
struct Scene {
  _pref *list = nullptr;
  explicit Scene(const std::vector<KtPrim *> &prims) {
    std::vector<KtPrim *> p = prims;
    list = KiPrimitiveListCreate(KtNat32(p.size()), p.data());
    KiPrimitiveListSet(list);
  }
  ~Scene() {
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 1);
  }
};

// A perspective view from (0, 0, 10) at the origin, 40 degrees wide, 100 x 100 pixels,
// clipping from near to far.
inline void look_down(KtDouble near_d = 1, KtDouble far_d = 100, KtEnum projection = KI_VIEW_PROJECTION_PERSPECTIVE) {
  const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
  const KtVector up = {0, 1, 0};
  EXPECT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, projection, projection == KI_VIEW_PROJECTION_PERSPECTIVE ? 40 : 4), 0u);
  EXPECT_EQ(KiViewSetResolution(nullptr, 100, 100, 1), 0u);
  EXPECT_EQ(KiViewSetClipping(nullptr, near_d, far_d), 0u);
  EXPECT_EQ(KiViewEvaluate(nullptr), 0u);
}

inline std::vector<KtPrim *> prims_of(_pref *ring) {
  std::vector<KtPrim *> out;
  for (_pref *n = ring; n;) {
    out.push_back(static_cast<KtPrim *>(n->datum));
    n = n->next;
    if (n == ring) break;
  }
  return out;
}

inline std::vector<KtIntersection *> records_of(KtIntersectionReference *ring) {
  std::vector<KtIntersection *> out;
  for (KtIntersectionReference *n = ring; n;) {
    out.push_back(static_cast<KtIntersection *>(n->datum));
    n = n->next;
    if (n == ring) break;
  }
  return out;
}

inline KtStatus pick_ray(const KtDoublePoint &o, const KtDoubleVector &d, KtIntersectionReference **out) {
  return KiIntersectionPickRay(&o, &d, nullptr, out);
}

inline KtStatus *status_word() {
  _data w = ki::data_none();
  KiControlGet(KI_CTL_STATUS_WORD, &w);
  return static_cast<KtStatus *>(w.value.ptr);
}

}  // namespace gstest

#endif
