/*
 * Builds meshes through the public calls and reads their rings back as vectors. Mesh keeps v and f
 * in creation order and splices each new entity between their back and front, so both must match
 * the primitive's rings. Vertices must exist before the faces that index them.
 */
#include "mesh_test.h"

namespace meshtest {

KtContents *mesh_contents(std::initializer_list<KtNat32> codes) {
  std::vector<KtNat32> c(codes);
  return KiContentsUnion(KiPrimTypeGetDefaultContents(3), static_cast<KtNat32>(c.size()), c.data());
}

KtVert *Mesh::vertex(float x, float y, float z) {
  KtVert *n = KiVertexCreate(p);
  EXPECT_NE(n, nullptr);
  const F3 w{x, y, z};
  EXPECT_EQ(vert_set(p, n, KI_VERT_PROPERTY_WORLD, w), 0u);
  // The first vertex becomes the list's head and links to itself; a later one goes between the old
  // last and the front. The push comes last because v.back() must still be the old last vertex.
  if (v.empty()) {
    EXPECT_EQ(geomtest::set(p, KI_PRIM_PROPERTY_VERTS, n), 0u);
  } else {
    vert_set(p, v.back(), KI_VERT_PROPERTY_NEXT, n);
  }
  vert_set(p, n, KI_VERT_PROPERTY_NEXT, v.empty() ? n : v.front());
  v.push_back(n);
  return n;
}

// Index i must name an existing vertex, so v is never empty and no head needs setting.
KtVert *Mesh::copy_of(size_t i) {
  KtVert *n = KiVertexCopy(p, v[i]);
  EXPECT_NE(n, nullptr);
  vert_set(p, v.back(), KI_VERT_PROPERTY_NEXT, n);
  vert_set(p, n, KI_VERT_PROPERTY_NEXT, v.front());
  v.push_back(n);
  return n;
}

KtPolygon *Mesh::face(const std::vector<size_t> &corners) {
  KtPolygon *poly = KiPolygonCreate(p);
  EXPECT_NE(poly, nullptr);
  KtVertexReference *ring = nullptr;
  for (size_t i : corners) ring = KiVertexReferenceAppend(ring, KiVertexReferenceCreate(v[i]));
  // Corners must not be empty, or ring is still null here.
  KtVertexReference *first = ring->next;  // the ring starts at the first corner
  EXPECT_EQ(poly_set(p, poly, KI_POLY_PROPERTY_VREFS, first), 0u);
  // A lone polygon gets no next link here; the second face closes the ring as f0 -> f1 -> f0.
  if (f.empty()) {
    EXPECT_EQ(geomtest::set(p, KI_PRIM_PROPERTY_POLYS, poly), 0u);
  } else {
    poly_set(p, f.back(), KI_POLY_PROPERTY_NEXT, poly);
    poly_set(p, poly, KI_POLY_PROPERTY_NEXT, f.front());
  }
  f.push_back(poly);
  EXPECT_EQ(KiPolygonResetProperty(p, poly, KI_POLY_PROPERTY_PLANE) & KI_STATUS_FAIL, 0u);
  return poly;
}

void Mesh::set_normal(size_t i, F3 n) { EXPECT_EQ(vert_set(p, v[i], KI_VERT_PROPERTY_NORMAL, n), 0u); }

Mesh cube(KtContents *c) {
  Mesh m(c);
  for (int i = 0; i < 8; ++i) m.vertex(static_cast<float>(i & 1), static_cast<float>((i >> 1) & 1), static_cast<float>((i >> 2) & 1));
  // Neighbouring faces run their shared edge in opposite directions: the first closes with 1 -> 0,
  // the third starts with 0 -> 1.
  for (const auto &q : std::vector<std::vector<size_t>>{
           {0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}})
    m.face(q);
  return m;
}

namespace {

// Stops at a null link or back at the head; the size cap ends the walk if a ring never returns to
// its head.
template <typename T> std::vector<T *> ring_of(KtPrim *p, KtNat32 list, KtNat32 kind_index, KtNat32 next) {
  std::vector<T *> out;
  T *head = geomtest::get<T *>(p, list);
  if (!head) return out;
  T *e = head;
  do {
    out.push_back(e);
    e = geomtest::entity_value<T *>(p, kind_index, e, next);
  } while (e && e != head && out.size() < 100000);
  return out;
}

}  // namespace

std::vector<KtVert *> vertices(KtPrim *p) { return ring_of<KtVert>(p, KI_PRIM_PROPERTY_VERTS, pg::kVert, KI_VERT_PROPERTY_NEXT); }
std::vector<KtPolygon *> polygons(KtPrim *p) {
  return ring_of<KtPolygon>(p, KI_PRIM_PROPERTY_POLYS, pg::kPoly, KI_POLY_PROPERTY_NEXT);
}
std::vector<KtEdge *> edges(KtPrim *p) { return ring_of<KtEdge>(p, KI_PRIM_PROPERTY_EDGES, pg::kEdge, KI_EDGE_PROPERTY_NEXT); }

std::vector<KtGenericReference> refs(KtPrim *p, KtPolygon *f) {
  std::vector<KtGenericReference> out;
  auto *ring = poly_get<KtGenericReference>(p, f, KI_POLY_PROPERTY_VREFS);
  if (!ring) return out;
  KtGenericReference n = ring;
  do {
    out.push_back(n);
    n = n->next;
  } while (n && n != ring && out.size() < 100000);
  return out;
}

std::vector<KtEdge *> edges_around(KtPrim *p, KtPolygon *f) {
  std::vector<KtEdge *> out;
  auto *first = poly_get<KtEdge *>(p, f, KI_POLY_PROPERTY_EDGES);
  KtEdge *e = first;
  while (e && out.size() < 1000) {
    out.push_back(e);
    const auto polys = edge_get<std::array<KtPolygon *, 2>>(p, e, KI_EDGE_PROPERTY_POLYS);
    const auto links = edge_get<std::array<KtEdge *, 2>>(p, e, KI_EDGE_PROPERTY_EDGES);
    // The side f holds in polys picks the link to follow: if f is polys[1], links[1] is its next
    // edge.
    e = links[polys[0] == f ? 0 : 1];
    if (e == first) break;
  }
  return out;
}

}  // namespace meshtest
