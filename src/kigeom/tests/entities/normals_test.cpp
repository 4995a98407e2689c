// Vertex normals recomputed from the polygons: averaged, split by angle, split
// along crease edges.

#include <cmath>

#include "mesh_test.h"

namespace {

using geomtest::GeomTest;
using namespace meshtest;

KtStatus set_control(KtNat32 key, _data value) { return KiControlSet(key, &value); }
void reset_mode(KtBitfield mode, double angle) {
  _data m = ki::data_none();
  m.type = KI_TYPE_BITFIELD;
  m.value.bits = mode;
  ASSERT_EQ(set_control(KI_CONTROL_NORMAL_RESET_MODE, m), 0u);
  _data a = ki::data_none();
  a.type = KI_TYPE_DOUBLE;
  a.value.dbl = angle;
  ASSERT_EQ(set_control(KI_CONTROL_CREASE_ANGLE, a), 0u);
}

void expect_near(const F3 &a, const F3 &b, const char *what) {
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-5) << what << " " << k;
}

// Every corner of every polygon has the polygon's own normal.
void expect_face_normals(KtPrim *p) {
  for (KtPolygon *f : polygons(p)) {
    const auto plane = poly_get<std::array<float, 4>>(p, f, KI_POLY_PROPERTY_PLANE);
    for (KtGenericReference r : refs(p, f))
      expect_near(vert_get<F3>(p, static_cast<KtVert *>(r->datum), KI_VERT_PROPERTY_NORMAL), F3{plane[0], plane[1], plane[2]}, "face");
  }
}

// The corners of distinct polygons name distinct vertices.
size_t distinct_corner_vertices(KtPrim *p) {
  std::set<void *> seen;
  for (KtPolygon *f : polygons(p))
    for (KtGenericReference r : refs(p, f)) seen.insert(r->datum);
  return seen.size();
}

KtContents *normal_contents() { return mesh_contents({KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_COVERT}); }

TEST_F(GeomTest, ACubeAveragesItsFaceNormalsAtEachCorner) {
  reset_mode(1, 80);
  Mesh m = cube(normal_contents());
  ASSERT_EQ(KiVertexResetProperty(m.p, nullptr, KI_VERT_PROPERTY_NORMAL), 0u);
  const float k = static_cast<float>(1 / std::sqrt(3.0));
  for (int i = 0; i < 8; ++i) {
    const F3 want{(i & 1) ? k : -k, (i & 2) ? k : -k, (i & 4) ? k : -k};
    expect_near(vert_get<F3>(m.p, m.v[i], KI_VERT_PROPERTY_NORMAL), want, "corner");
  }
  EXPECT_EQ(vertices(m.p).size(), 8u);
  KiPrimitiveDestroy(m.p);
}

TEST_F(GeomTest, SplittingByAngleGivesEachFaceItsOwnCornersBeyondTheCreaseAngle) {
  // At 80 degrees the cube's right angles split every corner three ways; at 100
  // degrees nothing is split and the normals are averaged.
  for (double angle : {80.0, 100.0}) {
    reset_mode(KI_NORMAL_RESET_SPLIT_ANGLE, angle);
    Mesh m = cube(normal_contents());
    ASSERT_EQ(KiVertexResetProperty(m.p, nullptr, KI_VERT_PROPERTY_NORMAL), 0u);
    if (angle < 90) {
      EXPECT_EQ(vertices(m.p).size(), 24u);
      EXPECT_EQ(geomtest::get<KtNat32>(m.p, KI_PRIM_PROPERTY_NVERTS), 24u);
      EXPECT_EQ(distinct_corner_vertices(m.p), 24u);
      expect_face_normals(m.p);
      // The copies keep the corner's co-vertex.
      for (KtVert *v : vertices(m.p)) EXPECT_EQ(vert_get<F3>(m.p, v, KI_VERT_PROPERTY_WORLD),
                                                vert_get<F3>(m.p, vert_get<KtVert *>(m.p, v, KI_VERT_PROPERTY_COVERT), KI_VERT_PROPERTY_WORLD));
    } else {
      EXPECT_EQ(vertices(m.p).size(), 8u);
      const float k = static_cast<float>(1 / std::sqrt(3.0));
      expect_near(vert_get<F3>(m.p, m.v[7], KI_VERT_PROPERTY_NORMAL), F3{k, k, k}, "corner 7");
    }
    KiPrimitiveDestroy(m.p);
  }
}

TEST_F(GeomTest, SplittingAlongCreaseEdgesSplitsVerticesAndEdges) {
  for (double angle : {80.0, 100.0}) {
    reset_mode(KI_NORMAL_RESET_SPLIT_EDGES, angle);
    Mesh m = cube(normal_contents());
    ASSERT_EQ(KiVertexResetProperty(m.p, nullptr, KI_VERT_PROPERTY_NORMAL), 0u);
    const auto es = edges(m.p);
    if (angle < 90) {
      // Every edge is a crease: one border edge per face side, a vertex per face corner.
      EXPECT_EQ(vertices(m.p).size(), 24u);
      EXPECT_EQ(distinct_corner_vertices(m.p), 24u);
      ASSERT_EQ(es.size(), 24u);
      EXPECT_EQ(geomtest::get<KtNat32>(m.p, KI_PRIM_PROPERTY_NEDGES), 24u);
      for (KtEdge *e : es) {
        EXPECT_EQ(edge_get<KtBitfield>(m.p, e, KI_EDGE_PROPERTY_FLAGS) & (KI_EDGE_FLAG_SHARED | KI_EDGE_FLAG_BOUNDARY),
                  KI_EDGE_FLAG_BOUNDARY);
        const auto polys = edge_get<std::array<KtPolygon *, 2>>(m.p, e, KI_EDGE_PROPERTY_POLYS);
        EXPECT_NE(polys[0], nullptr);
        EXPECT_EQ(polys[1], nullptr);
        // Its reference lies in its polygon's ring.
        auto *r = edge_get<KtGenericReference>(m.p, e, KI_EDGE_PROPERTY_VREFS);
        const auto ring = refs(m.p, polys[0]);
        EXPECT_EQ(std::count(ring.begin(), ring.end(), r), 1);
      }
      for (KtPolygon *f : polygons(m.p)) EXPECT_EQ(edges_around(m.p, f).size(), 4u);
      expect_face_normals(m.p);
    } else {
      EXPECT_EQ(vertices(m.p).size(), 8u);
      EXPECT_EQ(es.size(), 12u);
      for (KtEdge *e : es) EXPECT_EQ(edge_get<KtBitfield>(m.p, e, KI_EDGE_PROPERTY_FLAGS), KI_EDGE_FLAG_SHARED);
    }
    KiPrimitiveDestroy(m.p);
  }
}

TEST_F(GeomTest, EdgesWithoutPolygonLinksAreReconnectedBeforeSplitting) {
  // Edges as the builder makes them (no `polys`): the contents gain the links, the
  // edges are reconnected, then split.
  reset_mode(KI_NORMAL_RESET_SPLIT_EDGES, 80);
  Mesh m = cube(mesh_contents({KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_COVERT, KI_PRIM_PROPERTY_EDGES}));
  ASSERT_EQ(edges(m.p).size(), 0u);
  ASSERT_EQ(m.build_edges(), 0u);
  ASSERT_EQ(edges(m.p).size(), 12u);
  ASSERT_LT(KiContentsFindOffset(m.p->contents, KI_EDGE_PROPERTY_POLYS), 0);
  ASSERT_EQ(KiVertexResetProperty(m.p, nullptr, KI_VERT_PROPERTY_NORMAL), 0u);
  EXPECT_EQ(vertices(m.p).size(), 24u);
  EXPECT_EQ(edges(m.p).size(), 24u);
  expect_face_normals(m.p);
  KiPrimitiveDestroy(m.p);
}

TEST_F(GeomTest, AFoldSplitsItsEndsAndItselfButNotTheFlatJoint) {
  // A folded strip: two quads in the plane z = 0 and one standing up along x = 2.
  // The fold's ends lie on the border: they split, and the fold edge with them;
  // the flat joint between the first two quads stays shared.
  reset_mode(KI_NORMAL_RESET_SPLIT_EDGES, 45);
  Mesh m(normal_contents());
  for (F3 x : {F3{0, 0, 0}, F3{1, 0, 0}, F3{2, 0, 0}, F3{0, 1, 0}, F3{1, 1, 0}, F3{2, 1, 0}, F3{2, 0, 1}, F3{2, 1, 1}})
    m.vertex(x[0], x[1], x[2]);
  m.face({0, 1, 4, 3});
  m.face({1, 2, 5, 4});
  m.face({2, 6, 7, 5});
  ASSERT_EQ(KiVertexResetProperty(m.p, nullptr, KI_VERT_PROPERTY_NORMAL), 0u);
  EXPECT_EQ(vertices(m.p).size(), 10u);  // 2 and 5 split
  int shared = 0, border = 0;
  for (KtEdge *e : edges(m.p)) {
    const KtBitfield f = edge_get<KtBitfield>(m.p, e, KI_EDGE_PROPERTY_FLAGS);
    shared += (f & KI_EDGE_FLAG_SHARED) != 0;
    border += (f & KI_EDGE_FLAG_BOUNDARY) != 0;
  }
  EXPECT_EQ(shared, 1);   // 1-4
  EXPECT_EQ(border, 10);  // 9 borders and the fold split in two
  // The flat quads share smooth normals; the standing one has its own.
  expect_near(vert_get<F3>(m.p, m.v[1], KI_VERT_PROPERTY_NORMAL), F3{0, 0, 1}, "flat");
  const auto third = refs(m.p, polygons(m.p)[2]);  // the polygons moved to the edges' contents
  const F3 side = vert_get<F3>(m.p, static_cast<KtVert *>(third[0]->datum), KI_VERT_PROPERTY_NORMAL);
  EXPECT_NEAR(std::fabs(side[0]), 1.0f, 1e-5);
  KiPrimitiveDestroy(m.p);
}

TEST_F(GeomTest, NormalsOfOnePolygonAndOfOtherTypes) {
  reset_mode(1, 80);
  Mesh m(KiContentsUnion(KiPrimTypeGetDefaultContents(1), 1, std::array<KtNat32, 1>{KI_VERT_PROPERTY_NORMAL}.data()), 1);
  m.vertex(0, 0, 0), m.vertex(0, 1, 0), m.vertex(1, 0, 0);
  m.face({0, 1, 2});
  ASSERT_EQ(KiVertexResetProperty(m.p, nullptr, KI_VERT_PROPERTY_NORMAL), 0u);
  for (KtVert *v : m.v) expect_near(vert_get<F3>(m.p, v, KI_VERT_PROPERTY_NORMAL), F3{0, 0, -1}, "one");
  KiPrimitiveDestroy(m.p);
  KtPrim *line = KiPrimitiveCreate(nullptr, KI_PRIM_TYPE_POLY_LINE);
  EXPECT_EQ(KiVertexResetProperty(line, nullptr, KI_VERT_PROPERTY_NORMAL), 2u);
  KiPrimitiveDestroy(line);
}

}  // namespace
