// A running kernel with the memory, geometry and transform modules, and helpers
// for the tests of composites, bounds and expansion.
#ifndef KI_GEOM_EXPAND_TEST_H
#define KI_GEOM_EXPAND_TEST_H

#include <vector>

#include "kixform.h"
#include "mesh_test.h"

namespace expandtest {

using meshtest::F3;

// With `plain_pages` the free lists take every page with an allocation of its own.
struct Kernel : kitest::KernelUp {
  explicit Kernel(bool plain_pages = false) {
    if (plain_pages) start_status |= kitest::plain_free_list_pages();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

class ExpandTest : public ::testing::Test {
 protected:
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

// The primitives of a ring walked from the node given.
inline std::vector<KtPrim *> ring_from(_pref *node) {
  std::vector<KtPrim *> out;
  if (!node) return out;
  _pref *n = node;
  do {
    out.push_back(static_cast<KtPrim *>(n->datum));
    n = n->next;
  } while (n != node && out.size() < 100000);
  return out;
}

// The primitives of a list, first to last (the list is held by its last node).
inline std::vector<KtPrim *> prims(_pref *list) { return list ? ring_from(list->next) : std::vector<KtPrim *>{}; }

// A list of the primitives in that order.
inline _pref *list_of(std::initializer_list<KtPrim *> ps) {
  _pref *l = nullptr;
  for (KtPrim *p : ps) l = KiPrimitiveReferenceAppend(l, KiPrimitiveReferenceCreate(p));
  return l;
}

inline KtTransform translation(double x, double y, double z) {
  KtTransform t = KiTransformCreate();
  KtDoubleVector v{x, y, z};
  EXPECT_EQ(KiTransformTranslate(t, &v), 0u);
  return t;
}

// The mirror in the plane x = 0.
inline KtTransform mirror_x() {
  KtMatrix m = {{-1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  return KiTransformDefine(m);
}

// Two triangles sharing the edge (1,0,0)-(0,1,0): corners 0 (0,0,0), 1, 2 (0,1,0), 3 (1,1,0).
inline meshtest::Mesh two_triangles(KtContents *c = nullptr) {
  meshtest::Mesh m(c ? c : KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH));
  m.vertex(0, 0, 0);
  m.vertex(1, 0, 0);
  m.vertex(0, 1, 0);
  m.vertex(1, 1, 0);
  m.face({0, 1, 2});
  m.face({1, 3, 2});
  return m;
}

inline F3 world(KtPrim *p, KtVert *v) { return meshtest::vert_get<F3>(p, v, KI_VERT_PROPERTY_WORLD); }

// The world positions of a polygon's corners, from its handle.
inline std::vector<F3> corners(KtPrim *p, KtPolygon *f) {
  std::vector<F3> out;
  for (KtGenericReference n : meshtest::refs(p, f)) out.push_back(world(p, static_cast<KtVert *>(n->datum)));
  return out;
}

inline KtStatus set_control_bool(KtNat32 id, KtBoolean v) {
  _data d = ki::data_bool(v);
  return KiControlSet(id, &d);
}
inline KtStatus set_control_bits(KtNat32 id, KtBitfield v) {
  _data d = ki::data_bits(v);
  return KiControlSet(id, &d);
}

// Frees the nodes of a result, destroying the primitives the expansion made.
inline void release(_pref *list) { KiPrimitiveReferenceContract(list); }

}  // namespace expandtest

#endif
