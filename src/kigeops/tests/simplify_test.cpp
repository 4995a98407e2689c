// Mesh simplification: coplanar neighbours merged, straight border runs shortened,
// and the failures reported.

#include <cmath>

#include "go_prim_test.h"

namespace {

using namespace goprim;

using Simplify = KernelTest;

// Walks the ring of edges through the offsets the primitive's contents give. It ends on coming
// back to the first edge or on a null link, and the limit of 1000 stops it on a ring that never
// closes. A primitive with no edges gives 0.
size_t edge_count(KtPrim *p) {
  size_t n = 0;
  auto *first = static_cast<char *>(ptr_at(p->properties, offset(p, KI_PRIM_PROPERTY_EDGES)));
  for (char *e = first; e && n < 1000;) {
    ++n;
    e = static_cast<char *>(ptr_at(e, offset(p, KI_EDGE_PROPERTY_NEXT)));
    if (e == first) break;
  }
  return n;
}

// One entry per polygon, in list order, so comparing with {4} checks both that one polygon is left
// and that it has four corners.
std::vector<size_t> sizes(KtPrim *p) {
  std::vector<size_t> out;
  for (KtPolygon *q : polygons(p)) out.push_back(corners(p, q).size());
  return out;
}

TEST_F(Simplify, CoplanarTrianglesBecomeOnePolygon) {
  KtPrim *quad = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  // The flag is set by hand, so that its absence after the call shows that merging cleared it.
  ASSERT_EQ(KiPrimitiveSetFlags(quad, KiPrimitiveGetFlags(quad) | KI_PRIM_FLAG_TRIANGULATED), 0u);
  ASSERT_EQ(KiPrimitiveSimplifyMesh(quad, 0), quad);
  EXPECT_EQ(sizes(quad), std::vector<size_t>{4});
  EXPECT_FALSE(KiPrimitiveGetFlags(quad) & KI_PRIM_FLAG_TRIANGULATED) << "no longer all triangles";
  EXPECT_EQ(vertices(quad).size(), 4u);
  KiPrimitiveDestroy(quad);

  std::vector<std::vector<KtNat32>> triangles;
  // Each face is cut along its diagonal from corner 0 to corner 2, which turns six quads into
  // twelve triangles.
  for (const auto &q : kCubeFaces) triangles.push_back({q[0], q[1], q[2]}), triangles.push_back({q[0], q[2], q[3]});
  KtPrim *cube = mesh(kCubeCorners, triangles);
  // With 1 the result is a separate primitive, so both have to be destroyed; with 0, as above, the
  // input itself comes back.
  KtPrim *copy = KiPrimitiveSimplifyMesh(cube, 1);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, cube);
  EXPECT_EQ(polygons(cube).size(), 12u) << "the input is left alone";
  // The parentheses matter: this is six polygons of four corners, where braces would make a list
  // of the two numbers 6 and 4.
  EXPECT_EQ(sizes(copy), std::vector<size_t>(6, 4));
  // The triangulated cube has 18 edges, its own 12 and one diagonal for each face; merging must
  // remove exactly those six.
  EXPECT_EQ(edge_count(copy), 12u) << "the cube's own edges remain";
  KiPrimitiveDestroy(copy);
  KiPrimitiveDestroy(cube);
}

TEST_F(Simplify, PlanesBeyondTheAngleStayApart) {
  struct Case {
    float rise;  // of the second triangle's far corner
    size_t polygons;
  };
  // The default angle is 0.1 radians.
  for (const Case c : {Case{std::tan(0.05f), 1}, Case{std::tan(0.3f), 2}}) {
    SCOPED_TRACE(c.rise);
    // The triangles share the edge from corner 1 to corner 3, and their normals are (0, 0, 1) and,
    // before scaling, (-rise, -rise, 1). The angle between them is atan(√2 · rise): about 0.07 for
    // the first case, within the default, and about 0.41 for the second, beyond it.
    KtPrim *p = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, c.rise}, {0, 1, 0}}, {{0, 1, 3}, {1, 2, 3}});
    ASSERT_EQ(KiPrimitiveSimplifyMesh(p, 0), p);
    EXPECT_EQ(polygons(p).size(), c.polygons);
    KiPrimitiveDestroy(p);
  }
}

TEST_F(Simplify, StraightBorderVerticesGoAndBentOnesStay) {
  struct Case {
    float bend;
    size_t corners;
  };
  // Corner 1 lies midway along the bottom side. With no bend it is on the line from corner 0 to
  // corner 2 and goes; at 0.2 the border turns there by about 0.39 radians and all five corners
  // stay.
  for (const Case c : {Case{0, 4}, Case{0.2f, 5}}) {
    SCOPED_TRACE(c.bend);
    KtPrim *p = mesh({{0, 0, 0}, {1, c.bend, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {{0, 1, 2, 3, 4}});
    ASSERT_EQ(KiPrimitiveSimplifyMesh(p, 0), p);
    EXPECT_EQ(sizes(p), std::vector<size_t>{c.corners});
    // The dropped corner must leave the primitive's vertex list too, not only the polygon's ring.
    EXPECT_EQ(vertices(p).size(), c.corners);
    KiPrimitiveDestroy(p);
  }
}

TEST_F(Simplify, AClosedSmoothMeshIsLeftAsItIs) {
  // An octahedron's faces meet at 109 degrees: set the angle wide enough for none to
  // be sharp, and nothing has a border to start from.
  _data wide = ki::data_float(2.0f);
  // 2 radians is about 114.6 degrees, just above the 109 at which the faces meet.
  ASSERT_EQ(KiControlSet(KI_CTL_GEOPS_SIMPLIFY_ANGLE, &wide), 0u);
  KtPrim *p = mesh({{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
                   {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}});
  ASSERT_EQ(KiPrimitiveSimplifyMesh(p, 0), p);
  EXPECT_EQ(polygons(p).size(), 8u);
  EXPECT_EQ(vertices(p).size(), 6u);
  KiPrimitiveDestroy(p);
}

TEST_F(Simplify, FailuresAreReported) {
  kitest::DiagnosticCapture diagnostics;
  EXPECT_EQ(KiPrimitiveSimplifyMesh(nullptr, 0), nullptr);
  EXPECT_TRUE(diagnostics.has(1139));
  KtPrim *empty = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), KI_PRIM_TYPE_MESH);
  ASSERT_NE(empty, nullptr);
  // Cleared before each new case, so that the checks after it see only what that call raised.
  diagnostics.clear();
  EXPECT_EQ(KiPrimitiveSimplifyMesh(empty, 0), nullptr);
  EXPECT_TRUE(diagnostics.has(1141));
  EXPECT_TRUE(diagnostics.has(1140));

  KtPrim *quad = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2}, {0, 2, 3}});
  KtPrim *group = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_GROUP), KI_PRIM_TYPE_GROUP);
  // One member that can be simplified and one that cannot: the call still returns a list, holding
  // just the quad.
  _pref *list = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(quad), KiPrimitiveReferenceCreate(group));
  diagnostics.clear();
  _pref *out = KiPrimitiveReferenceSimplifyMesh(list, 0);
  ASSERT_NE(out, nullptr);
  // Reference lists are rings, so a single element is its own successor.
  EXPECT_EQ(out->next, out) << "one success";
  EXPECT_EQ(out->datum, quad);
  const std::vector<kitest::Diagnostic> some = diagnostics.numbered(1142);
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(some[0].args.at(0).value.nat32, 1u);
  EXPECT_FALSE(diagnostics.has(1138)) << "members are quiet";
  EXPECT_EQ(KiPrimitiveReferenceSimplifyMesh(nullptr, 0), nullptr);
  EXPECT_TRUE(diagnostics.has(1144));
  // With 0 the references go and the primitives stay. The quad is in both lists, so it is
  // destroyed once, on its own, afterwards.
  KiPrimitiveReferenceDestroy(out, 0);
  KiPrimitiveReferenceDestroy(list, 0);
  KiPrimitiveDestroy(quad);
  KiPrimitiveDestroy(group);
  KiPrimitiveDestroy(empty);
}

}  // namespace
