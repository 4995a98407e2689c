// Meshes built through the public calls on vertices, polygons and references, and
// readers of what the module made of them.
#ifndef KI_GEOM_MESH_TEST_H
#define KI_GEOM_MESH_TEST_H

#include <array>
#include <set>
#include <vector>

#include "geom_test.h"

namespace meshtest {

using F3 = std::array<float, 3>;

// A typed value pointing at v.
template <typename T> _data ref(const T &v) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINTER;
  d.value.ptr = const_cast<T *>(&v);
  return d;
}

template <typename T> KtStatus vert_set(KtPrim *p, KtVert *v, KtNat32 code, const T &value) {
  _data d = ref(value);
  return KiVertexSetProperty(p, v, code, &d);
}
template <typename T> KtStatus poly_set(KtPrim *p, KtPolygon *f, KtNat32 code, const T &value) {
  _data d = ref(value);
  return KiPolygonSetProperty(p, f, code, &d);
}
template <typename T> KtStatus edge_set(KtPrim *p, KtEdge *e, KtNat32 code, const T &value) {
  _data d = ref(value);
  return KiEdgeSetProperty(p, e, code, &d);
}

template <typename T> T vert_get(KtPrim *p, KtVert *v, KtNat32 code) {
  _data d = ki::data_none();
  EXPECT_EQ(KiVertexGetProperty(p, v, code, &d), 0u) << std::hex << code;
  T out{};
  if (d.value.ptr) std::memcpy(&out, d.value.ptr, sizeof out);
  return out;
}
template <typename T> T poly_get(KtPrim *p, KtPolygon *f, KtNat32 code) {
  _data d = ki::data_none();
  EXPECT_EQ(KiPolygonGetProperty(p, f, code, &d) & KI_STATUS_FAIL, 0u) << std::hex << code;
  T out{};
  if (d.value.ptr) std::memcpy(&out, d.value.ptr, sizeof out);
  return out;
}
template <typename T> T edge_get(KtPrim *p, KtEdge *e, KtNat32 code) {
  _data d = ki::data_none();
  EXPECT_EQ(KiEdgeGetProperty(p, e, code, &d), 0u) << std::hex << code;
  T out{};
  if (d.value.ptr) std::memcpy(&out, d.value.ptr, sizeof out);
  return out;
}

// The contents of a mesh (type 3) with the given codes added.
KtContents *mesh_contents(std::initializer_list<KtNat32> codes);

struct Mesh {
  KtPrim *p;
  std::vector<KtVert *> v;
  std::vector<KtPolygon *> f;
  explicit Mesh(KtContents *c, KtNat32 type = 3) : p(KiPrimitiveCreate(c, type)) {}
  KtVert *vertex(float x, float y, float z);
  // A vertex in the ring that copies vertex i (the same co-vertex).
  KtVert *copy_of(size_t i);
  KtPolygon *face(const std::vector<size_t> &corners);
  void set_normal(size_t i, F3 n);
  KtStatus build_edges() { return KiPrimitiveResetProperty(p, KI_PRIM_PROPERTY_EDGES); }
};

// A unit cube: 8 shared vertices (index x + 2y + 4z), 6 quadrilaterals turning
// counter-clockwise seen from outside.
Mesh cube(KtContents *c);

// The entities of the primitive's rings, in ring order.
std::vector<KtVert *> vertices(KtPrim *p);
std::vector<KtPolygon *> polygons(KtPrim *p);
std::vector<KtEdge *> edges(KtPrim *p);
// A polygon's reference nodes, from its handle.
std::vector<KtGenericReference> refs(KtPrim *p, KtPolygon *f);
// The edges around a polygon, through its `edges` and the edges' links for its side.
std::vector<KtEdge *> edges_around(KtPrim *p, KtPolygon *f);

}  // namespace meshtest

#endif
