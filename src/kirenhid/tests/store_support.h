// A kernel with the hidden-line module and a recording driver for the unit tests of
// the continuous drawing's store, and helpers that build and read stored vectors.
#ifndef KI_HL_STORE_SUPPORT_H
#define KI_HL_STORE_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "hl_store.h"
#include "ki_fake_module.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kimemman.h"
#include "kirenhid.h"
#include "kiview.h"
#include "renderer_test_support.h"

namespace hltest {

namespace hl = kirenhid;

// One image-primitive call, or one point of it, flattened to plain floats so that it can be
// compared after the driver's own record is gone. For the types drv_primitive treats as figures,
// the last entry of points is not a point but a single number that follows the coordinates.
struct Shape {
  KtBitfield type;
  std::vector<std::vector<float>> points;  // screen points (4 floats) or world points (3)
  bool parametric;
};

// The recording end of the fake driver: the drv_ call-backs append their arguments here in the
// order they are called, and a test reads the lists afterwards. The call-backs are plain functions
// without a context argument, so they share the one g_driver, which SetUp replaces to keep one
// test's calls out of the next.
struct Driver {
  std::vector<Shape> shapes;
  std::vector<std::vector<KtHlDrvEdge>> edge_calls;
  std::vector<void *> prim_geometry;                  // primitives
  std::vector<std::pair<void *, void *>> edge_geometry;  // primitive, edge
  std::vector<KtNat32> flags_sent;
  KtStatus answer = 0;  // what the image-primitive call-back answers
};
inline Driver g_driver;

inline KtStatus drv_prim_geometry(void *prim) {
  g_driver.prim_geometry.push_back(prim);
  return 0;
}
inline KtStatus drv_edge_geometry(void *prim, void *edge) {
  g_driver.edge_geometry.emplace_back(prim, edge);
  return 0;
}
inline KtStatus drv_edge_flag(KtNat32 flags) {
  g_driver.flags_sent.push_back(flags);
  return 0;
}

// Reads the point array as the hidden-line module's larger record, so the caller must pass a
// KtHlImagePrimitive. Low type bits equal to 8 select world points; a bit of 0xA000 selects a
// figure.
inline KtStatus drv_primitive(KtBitfield type, KtInt32 count, const KtImagePrimitivePoints *points) {
  const auto *rec = reinterpret_cast<const KtHlImagePrimitive *>(points);
  Shape s{type, {}, rec->parametric != nullptr};
  const bool world = (type & 0xF) == 0x8;
  const bool figure = (type & 0xA000) != 0;
  for (KtInt32 i = 0; i < count; ++i) {
    if (figure) {
      // A figure is one run of floats: three rows when 0x8000 is set, otherwise two, then one
      // extra number. With world points and 0x8000 the rows are floats 0 to 8 and the extra one is
      // d[9]; with screen points it is d[12].
      const float *d = world ? rec->world[0] : &rec->points.screen[0]->x;
      const int per = world ? 3 : 4, n = (type & 0x8000) ? 3 : 2;
      for (int k = 0; k < n; ++k) s.points.emplace_back(d + k * per, d + k * per + per);
      s.points.push_back({d[n * per]});
    } else if (world) {
      s.points.push_back({rec->world[i][0], rec->world[i][1], rec->world[i][2]});
    } else {
      const KtHPoint &h = *rec->points.screen[i];
      s.points.push_back({h.x, h.y, h.z, h.w});
    }
  }
  g_driver.shapes.push_back(s);
  // A test sets the answer beforehand to see how the module takes a failing driver; the call is
  // recorded either way.
  return g_driver.answer;
}

inline KtStatus drv_polyline_edges(KtInt32 segments, KtHlDrvEdge *edges) {
  // Copies the edges, so the record outlives the caller's array; a negative count gives an empty
  // entry.
  g_driver.edge_calls.emplace_back(edges, edges + (segments > 0 ? segments : 0));
  return 0;
}

// Free-list items fail from the nth request on while armed.
inline KtFreeListAllocateFunc g_real_item = nullptr;
inline std::uint64_t g_fail_at = 0, g_calls = 0;
inline void *failing_item(KtFreeList list) {
  // Zero disarms the hook and leaves the count alone. With g_fail_at at 2 the first request
  // succeeds, and the second and all later ones return null.
  if (g_fail_at && ++g_calls >= g_fail_at) return nullptr;
  return g_real_item(list);
}
// Arms the failing allocator for a scope. Scopes must not nest: an inner one would save
// failing_item as the real allocator, which would then call itself.
struct FailItems {
  explicit FailItems(std::uint64_t nth) {
    g_real_item = reinterpret_cast<KtFreeListAllocateFunc>(KiCallBackGet(KI_CB_FREELIST_ALLOCATE));
    g_fail_at = nth;
    g_calls = 0;
    KsCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(failing_item));
  }
  ~FailItems() {
    KsCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(g_real_item));
    g_fail_at = 0;
  }
};

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    start = KiSystemStart();
    // Module 26 is 0x1A, the upper part of the call-back numbers registered below.
    kitest::FakeModule &d = kitest::make_fake(26, "kidriver");
    d.callbacks[0x1A0022] = ki::as_func(drv_primitive);
    d.callbacks[0x1A002F] = ki::as_func(drv_prim_geometry);
    d.callbacks[0x1A0030] = ki::as_func(drv_edge_geometry);
    d.callbacks[0x1A001F] = ki::as_func(drv_edge_flag);
    KiInstallModule(d.entry());
    rendertest::install_scene_modules();
    KiInstallModule(KiEntryHiddenLine);
    // Or-ed with the first start, so SetUp sees a failure of either.
    start |= KiSystemStart();
  }
  KtStatus start = 0;
};

// The kernel is a member, so it is up before SetUp and goes down only after TearDown has destroyed
// the primitives.
class StoreTest : public ::testing::Test {
 protected:
  Kernel kernel;
  void SetUp() override {
    ASSERT_EQ(kernel.start, 0u);
    g_driver = Driver{};
    const KtPoint from{0.5f, 0.5f, 10}, to{0.5f, 0.5f, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 1), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 1.0, 100.0), 0u);
    // A 1000 x 1000 image reaches the grid's cap of 501 entries a side, so a cell is 0.002 wide
    // and 0.1 falls into cell 50.
    resolution(1000, 1000);
  }
  void TearDown() override {
    // Comes before the primitives are destroyed, because stored vectors hold bare pointers to
    // them.
    hl::ks_hl_clean_hidpp();
    for (KtPrim *p : prims_) KiPrimitiveDestroy(p);
  }
  // A primitive of its own for the vectors of one edge.
  KtPrim *prim() {
    std::vector<float> world = {0, 0, 0, 1, 0, 0};
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(world.data());
    KtPrim *p = KiPrimitiveCreatePolyLine(2, 1, &code, &value);
    EXPECT_NE(p, nullptr);
    prims_.push_back(p);
    return p;
  }
  std::vector<KtPrim *> prims_;

  // A failed ASSERT here leaves only the helper; the calling test runs on with the failure
  // recorded.
  static void resolution(KtNat32 w, KtNat32 h) { ASSERT_EQ(KiViewSetResolution(nullptr, w, h, 1.0), 0u); }
  static void set(KtNat32 key, _data value) { ASSERT_EQ(KiControlSet(key, &value), 0u); }
  static void hook(KtNat32 id, KtFunc f) { ASSERT_EQ(KsCallBackSet(id, f), 0u); }
  // The unit and its grid, as phase 5 of a run has them.
  static void start() {
    ASSERT_EQ(hl::ks_hl_init_hidpp(), 0u);
    ASSERT_EQ(hl::ks_hl_start_hidpp(), 0u);
  }
  // Makes a loose vector that belongs to no list or cell: the test must file it, hand it to the
  // store or free it. Parameters of -1 are what the intake stores for a line without them.
  static hl::KtHlVector *vec(float x0, float y0, float x1, float y1, KtNat32 flags = KI_HL_EDGE_VISIBLE,
                             float z0 = 0.5f, float z1 = 0.5f, KtPrim *prim = nullptr) {
    hl::KtHlVector *v = hl::ks_hl_create_vector();
    EXPECT_NE(v, nullptr);
    const float a[4] = {x0, y0, z0, 1}, b[4] = {x1, y1, z1, 1};
    std::copy(a, a + 4, v->start);
    std::copy(b, b + 4, v->end);
    for (float &p : v->parameters) p = -1.0f;
    v->flags = flags;
    v->primitive = prim;
    return v;
  }
  // Every vector filed in the grid (once, by its start entry).
  static std::vector<hl::KtHlVector *> filed() {
    std::vector<hl::KtHlVector *> out;
    const hl::HlGrid &g = hl::store().grid;
    for (KtInt32 c = 0; c <= g.C; ++c)
      for (KtInt32 r = 0; r <= g.R; ++r)
        if (hl::KtHlBucket **slot = hl::ks_hl_bucket_from_coord(c, r); slot && *slot)
          for (hl::KtHlVector *v = (*slot)->head[0]; v; v = v->line->next[0]) out.push_back(v);
    // The result is a snapshot, so a caller may unfile and free the vectors while looping over it.
    return out;
  }
  // Counts listed ends, not vectors: one with both ends filed adds 2, even if both are in one
  // cell.
  static KtInt32 total_row_count() {
    const hl::HlGrid &g = hl::store().grid;
    KtInt32 n = 0;
    for (KtInt32 r = 0; r <= g.R; ++r) n += g.row_count[r];
    return n;
  }
  // Length of the chain behind v, without v itself.
  static int alternatives(const hl::KtHlVector *v) {
    int n = 0;
    for (const hl::KtHlVector *a = v->alternative; a; a = a->alternative) ++n;
    return n;
  }
};

}  // namespace hltest

#endif
