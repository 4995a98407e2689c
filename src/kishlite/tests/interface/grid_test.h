// What the tests of the geometry-building interface shaders share: the library's
// kernel with the polygons and the analytic primitives, instances made with
// arguments and reset, the lattice's extent and the places of its members.
#ifndef KI_GRID_TEST_H
#define KI_GRID_TEST_H

#include <algorithm>
#include <vector>

#include "ki_fault.hpp"
#include "ki_geom_expand.h"
#include "kigeom.h"
#include "ki_kernel.h"
#include "kidriver.h"
#include "kifacet.h"
#include "kiimp.h"
#include "kimemman.h"
#include "kimultit.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishlite.h"
#include "kishslte.h"
#include "kisurf.h"
#include "kiview.h"
#include "kipoly.h"
#include "kixform.h"
#include "colour/lt_colour_test.h"

namespace gridtest {

constexpr KtNat32 kInterface = KI_SHADER_CLASS_INTERFACE, kFull = KI_SHADER_ENTRY_FULL, kBounds = 18;
enum : KtNat32 { uRepeated, uBounds, uSize, uSpacing, uCopy };
enum : KtNat32 { aPrimitive = 0, aGeometry = 12, aGeometryBounds = 13, aTempGeometry = 19 };

struct Box {
  float lo[3], hi[3];
};

// A primitive of one triangle whose bounds are [lo, hi] on every axis.
inline KtPrim *triangle(float lo, float hi) {
  const KtPoint world[] = {{lo, lo, lo}, {hi, lo, hi}, {hi, hi, hi}};
  const KtNat32 corners[] = {3}, indices[] = {0, 1, 2}, codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(world)};
  return KiPrimitiveCreateMesh(1, nullptr, corners, indices, 1, codes, values);
}

// The library's kernel with the polygons module, which makes the meshes, the
// analytic primitives with the faceter, whose generator counts they carry, and the geometry started before the transforms, whose
// primitive property it declares.
struct GridKernel : kitest::KernelUp {
  GridKernel() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntrySurfaces);
    KiInstallModule(KiEntryFaceter);
    KiInstallModule(KiEntryImplicitGeometry);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryLiteShaders);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

class Grid : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u); }
  void TearDown() override {
    for (_pref *l : lattices) release(l);
    for (auto it = made.rbegin(); it != made.rend(); ++it) KiShaderDestroy(*it);
    for (KtPrim *p : given) KiPrimitiveDestroy(p);
  }
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  KtShader *grid(lttest::ArgList args = {}, const char *name = "grid") {
    KtShader *s = make(kInterface, name);
    if (!s) return nullptr;
    for (const auto &[arg, value] : args) lttest::set(s, arg, value);
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  KtPrim *keep(KtPrim *p) {
    EXPECT_NE(p, nullptr);
    given.push_back(p);
    return p;
  }
  static std::vector<float> extent(KtShader *s) {
    EXPECT_EQ(KiShaderExecuteEntry(s, kBounds, nullptr), 0u);
    const float *b = lttest::data_of(s)->args[aGeometryBounds].value.floats;
    return {b[0], b[1], b[2], b[3], b[4], b[5]};
  }
  // Runs the full entry and takes the published lattice: its members' translations.
  std::vector<KtPoint> expand(KtShader *s) {
    EXPECT_EQ(KiShaderExecuteEntry(s, kFull, nullptr), 0u);
    auto *list = static_cast<_pref *>(lttest::data_of(s)->args[aGeometry].value.ptr);
    EXPECT_NE(list, nullptr);
    if (!list) return {};
    lattices.push_back(list);
    EXPECT_TRUE(!list->next || list->next == list) << "one node";
    _data v = ki::data_none();
    EXPECT_EQ(KiPrimitiveGetProperty(static_cast<KtPrim *>(list->datum), KI_PRIM_PROPERTY_PREFS, &v), 0u);
    std::vector<KtPoint> at;
    _pref *members = v.value.ptr ? *static_cast<_pref **>(v.value.ptr) : nullptr;
    for (_pref *n = members; n; n = n->next) {
      KtMatrix m;
      EXPECT_EQ(KiTransformGetMatrix(KiPrimitiveGetTransform(static_cast<KtPrim *>(n->datum)), m), 0u);
      at.push_back({static_cast<float>(m[3][0]), static_cast<float>(m[3][1]), static_cast<float>(m[3][2])});
      if (n->next == members) break;
    }
    // The list is a ring entered at any node: the places by z, then y, then x.
    std::sort(at.begin(), at.end(), [](const KtPoint &p, const KtPoint &q) {
      return p.z != q.z ? p.z < q.z : p.y != q.y ? p.y < q.y : p.x < q.x;
    });
    return at;
  }
  // Runs `run` (the full entry, in some form) with each allocation failing in turn
  // until one run reaches none: what a run publishes is kept for the tear-down, and
  // a run that publishes nothing counts as refused; `refusal` is the status such a
  // run must answer (every other run answers 0). The number of refused runs.
  template <typename Run> int refused_runs(KtShader *s, Run run, KtStatus refusal) {
    int refused = 0;
    for (std::uint64_t n = 1;; ++n) {
      SCOPED_TRACE(n);
      ki::fault::arm(ki::fault::Site::allocate, n);
      const KtStatus st = run(s);
      ki::fault::disarm(ki::fault::Site::allocate);
      const bool reached = ki::fault::injected(ki::fault::Site::allocate) > 0;
      auto *list = static_cast<_pref *>(lttest::data_of(s)->args[aGeometry].value.ptr);
      if (!reached) {
        EXPECT_EQ(st, 0u);
        EXPECT_NE(list, nullptr);
        if (list) lattices.push_back(list);
        return refused;
      }
      if (list) {
        EXPECT_EQ(st, 0u);
        lattices.push_back(list);  // a failure outside the entry's own allocations
      } else {
        EXPECT_EQ(st, refusal);
        ++refused;
      }
    }
  }
  // The consumer's part: the lattice node and the lattice.
  static void release(_pref *list) { KiPrimitiveReferenceDestroy(list, 1); }

  GridKernel kernel;
  std::vector<KtShader *> made;
  std::vector<KtPrim *> given;
  std::vector<_pref *> lattices;
};

}  // namespace gridtest

#endif
