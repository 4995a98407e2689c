// Two unit squares side by side, the right side of the first linked against the
// left side of the second, every other side on an Edge of its own and the corners
// shared: the topology the stored forms are tried on.
#ifndef KI_SF_SQUARES_TEST_H
#define KI_SF_SQUARES_TEST_H

#include <vector>

#include "topo_test.h"

namespace sftest {

// Segment data records made by reading a stored form.
inline int &segments_read() {
  static int n = 0;
  return n;
}

inline KtSfEdge *own_edge(KtSfFaceEdge *f) {
  KtSfEdge *e = KsEdgeCreate();
  KsFaceEdgeCreateTopology(f);
  f->link->flags = 1;
  KsEdgeAddCompanion(e, f);
  return e;
}

// The first square's loop; the second's in *other.
inline KtSfFaceLoop *linked_squares(KtSurfaceCurveClass *c, KtSfFaceLoop **other) {
  std::vector<KtSfFaceEdge *> a, b;
  KtSfFaceLoop *la = square_loop(c, 0, 0, &a), *lb = square_loop(c, 1, 0, &b);
  EXPECT_EQ(KiFaceEdgeLink(a[1], b[3], 1), 0u);
  std::vector<KtSfEdge *> edges;
  for (auto *side : {&a, &b})
    for (KtSfFaceEdge *f : *side) {
      if (!f->link) own_edge(f);
      edges.push_back(ks_sf_edge_of(f));
    }
  for (KtSfEdge *e : edges)
    for (KtNat32 key : {1u, 0u}) EXPECT_EQ(KsEdgeUpdateVertex(e, key), 0u);
  *other = lb;
  return la;
}

// The second square, reached from the first through the linked side.
inline KtSfFaceLoop *neighbour(KtSfFaceLoop *l) {
  KtSfFaceEdge *f = walk(l)[1];
  return reinterpret_cast<KtSfFaceLoop *>(f->link->next->loop);
}

// The vertex counts met walking the loop's face edges, start and finish of each Edge.
inline std::vector<KtInt32> vertex_counts(KtSfFaceLoop *l) {
  std::vector<KtInt32> out;
  for (KtSfFaceEdge *f : walk(l)) {
    KtSfEdge *e = ks_sf_edge_of(f);
    for (KtSfVertex *v : {e ? e->start : nullptr, e ? e->finish : nullptr}) out.push_back(v ? v->refs : -1);
  }
  return out;
}

// A primitive read back owns a face of its own (not the original's) that holds one
// square loop.
inline void expect_own_square_face(KtPrim *q, KtPrim *original) {
  auto *face = get_property<KtPrimFace *>(q, KI_SURF_PROPERTY_FACE_LOOP);
  ASSERT_NE(face, nullptr);
  EXPECT_NE(face, get_property<KtPrimFace *>(original, KI_SURF_PROPERTY_FACE_LOOP));
  EXPECT_EQ(face->owner, q);
  EXPECT_EQ(face->refs, 1u);
  ASSERT_NE(face->f.first, nullptr);
  EXPECT_EQ(face->f.first->face, &face->f.h);
  EXPECT_EQ(walk(face->f.first).size(), 4u);
}

// Two primitives read back holding one face: the first owns it, and the face stays
// with the second once the first goes. Both are destroyed.
inline void expect_one_face_held_twice(KtPrim *first, KtPrim *second) {
  auto *face = get_property<KtPrimFace *>(first, KI_SURF_PROPERTY_FACE_LOOP);
  ASSERT_NE(face, nullptr);
  EXPECT_EQ(get_property<KtPrimFace *>(second, KI_SURF_PROPERTY_FACE_LOOP), face);
  EXPECT_EQ(face->refs, 2u);
  EXPECT_EQ(face->owner, first);
  KiPrimitiveDestroy(first);
  EXPECT_EQ(face->refs, 1u) << "the remaining holder keeps the face";
  KiPrimitiveDestroy(second);
}

}  // namespace sftest

#endif
