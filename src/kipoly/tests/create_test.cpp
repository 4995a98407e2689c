// The array creators: one polygon, one poly-line, poly-line sets and meshes, the
// duplicate-position tolerance, the cached contents and the triangulated flag.

#include <cmath>

#include "py_test.h"

namespace {

using namespace pytest;

// The creators take a pointer to an array of property codes, so the constant needs an address;
// &kWorld then serves as an array of one code, matched by a values array of one entry.
constexpr KtNat32 kWorld = KI_VERT_PROPERTY_WORLD;

// The values entry is made from the pointer to the caller's points, so the vector has to live
// through the call. The answer is null when the creator refuses the points; otherwise the caller
// owns the primitive and destroys it.
KtPrim *polygon_of(const std::vector<P3> &points) {
  const _data values[1] = {array_of(points.data())};
  return KiPrimitiveCreatePolygon(static_cast<KtNat32>(points.size()), 1, &kWorld, values);
}

// Without loops, each entry of sizes is a polygon of one loop, so the polygon count is
// sizes.size(). With loops the count is fixed at 1, and the number loops points to says how many
// entries of sizes belong to that polygon. Sizes {3, 3} are thus two triangles without loops, but
// one triangle with a hole when loops points to 2.
KtPrim *mesh_of(const std::vector<P3> &points, const std::vector<KtNat32> &sizes, const std::vector<KtNat32> &indices,
                const KtNat32 *loops = nullptr) {
  const _data values[1] = {array_of(points.data())};
  // No vertex count is passed. The creator takes it from the largest index, so points must hold at
  // least that index plus 1 positions unless the call is expected to be refused.
  return KiPrimitiveCreateMesh(static_cast<KtInt32>(loops ? 1 : sizes.size()), loops, sizes.data(), indices.data(), 1,
                               &kWorld, values);
}

// The property comes back as a pointer to its value, and memcpy reads the float without aliasing
// trouble. With a null pointer the answer is 0, so a comparison with a nonzero value fails instead
// of crashing.
float polygon_float(KtPrim *p, KtPolygon *poly, KtNat32 code) {
  _data d = ki::data_none();
  EXPECT_EQ(KiPolygonGetProperty(p, poly, code, &d), 0u);
  float f = 0;
  if (d.value.ptr) std::memcpy(&f, d.value.ptr, sizeof f);
  return f;
}

// Counter-clockwise seen from +z, which gives the normal (0, 0, 1). The tests compare corners with
// this list in order, so changing the order changes their expected planes and rings.
const std::vector<P3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

/* ---- one polygon, one poly-line ------------------------------------------------------------------ */

TEST_F(PolyTest, UnitSquarePolygon) {
  KtPrim *p = polygon_of(kSquare);
  ASSERT_NE(p, nullptr);
  // The type shares the flags word with single flag bits, so it is masked out before the
  // comparison.
  EXPECT_EQ(p->flags & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_POLYGON);
  EXPECT_EQ(p->flags & KI_PRIM_FLAG_TRIANGULATED, 0u);
  ASSERT_EQ(polygons(p).size(), 1u);
  KtPolygon *poly = polygons(p)[0];
  // The first three numbers are the normal. The fourth is 0 because the square lies in z = 0, a
  // plane through the origin.
  EXPECT_EQ(plane(p, poly), (std::array<float, 4>{0, 0, 1, 0}));
  EXPECT_FLOAT_EQ(polygon_float(p, poly, KI_POLY_PROPERTY_AREA), 1.0f);
  EXPECT_FLOAT_EQ(polygon_float(p, poly, KI_POLY_PROPERTY_SQRTAREA), 1.0f);
  EXPECT_EQ(corner_positions(p, poly), kSquare);  // the first reference starts the ring
  KiPrimitiveDestroy(p);

  // The same corners backwards run clockwise, so only the sign of the normal changes.
  p = polygon_of({kSquare[3], kSquare[2], kSquare[1], kSquare[0]});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(plane(p, polygons(p)[0]), (std::array<float, 4>{0, 0, -1, 0}));
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, PolygonPositionsAndTheTolerance) {
  struct Case {
    const char *what;
    std::vector<P3> points;
    float epsilon;
    size_t refs;  // 0: no primitive
    bool triangulated;
  };
  // The triangulated flag follows the number of positions given, not the corners left: four
  // positions merged down to three corners still expect false. In the coarse case the first two
  // points are 0.001 apart, below the tolerance of 0.01, so one reference goes. Three positions
  // that merge to two leave no polygon at all.
  const std::vector<Case> cases = {
      {"triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1e-8f, 3, true},
      {"second repeats the first", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 1e-8f, 3, false},
      {"all equal", {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}}, 1e-8f, 0, false},
      {"within a coarse tolerance", {{0, 0, 0}, {0.001f, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.01f, 3, false},
      {"two vertices", {{0, 0, 0}, {1, 0, 0}}, 1e-8f, 0, false},
      {"a triangle that shrinks to a line", {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, 1e-8f, 0, false},
      {"epsilon 0 merges nothing", {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, 0.0f, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The tolerance has to be set before the creator runs, and it stays in force afterwards, so
    // each case sets its own, the default 1e-8f included.
    set_epsilon(c.epsilon);
    KtPrim *p = polygon_of(c.points);
    if (!c.refs) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(vertices(p).size(), c.points.size());  // every position stays a vertex
    // Merging drops references, not vertices: for "second repeats the first" there are four
    // vertices but a ring of three corners.
    EXPECT_EQ(corners(p, polygons(p)[0]).size(), c.refs);
    EXPECT_EQ((p->flags & KI_PRIM_FLAG_TRIANGULATED) != 0, c.triangulated);
    KiPrimitiveDestroy(p);
  }
}

TEST_F(PolyTest, PolyLines) {
  const std::vector<P3> points = {{0, 0, 0}, {1, 1, 1}, {2, 0, 0}};
  const _data values[1] = {array_of(points.data())};
  // One vertex is too few for a line. The count argument decides this, not the array, which holds
  // three points; the next call reads just the first two of them.
  EXPECT_EQ(KiPrimitiveCreatePolyLine(1, 1, &kWorld, values), nullptr);
  KtPrim *p = KiPrimitiveCreatePolyLine(2, 1, &kWorld, values);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->flags & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_POLY_LINE);
  EXPECT_NE(p->flags & KI_PRIM_FLAG_OPEN, 0u);
  ASSERT_EQ(polygons(p).size(), 1u);
  EXPECT_EQ(corners(p, polygons(p)[0]).size(), 2u);
  KiPrimitiveDestroy(p);
  // Collinear points make a line, though no polygon.
  p = KiPrimitiveCreatePolyLine(3, 1, &kWorld, values);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(corners(p, polygons(p)[0]).size(), 3u);
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, CreatorsRefuseBadArguments) {
  const _data values[1] = {array_of(kSquare.data())};
  // An entry that is present but holds a null pointer, a different case from passing no values
  // array at all.
  const _data empty[1] = {array_of(nullptr)};
  // Two ways for a code to be wrong: one that is not declared, and one that belongs to polygons
  // where a vertex property is wanted.
  const KtNat32 undeclared = 0x47Fu, polygon_code = KI_POLY_PROPERTY_AREA;
  // Each call in this test spoils one argument and keeps the others usable, so a null answer can
  // be put down to that argument.
  EXPECT_EQ(KiPrimitiveCreatePolygon(4, 0, &kWorld, values), nullptr);
  EXPECT_EQ(KiPrimitiveCreatePolygon(4, 1, nullptr, values), nullptr);
  EXPECT_EQ(KiPrimitiveCreatePolygon(4, 1, &kWorld, nullptr), nullptr);
  EXPECT_EQ(KiPrimitiveCreatePolygon(4, 1, &kWorld, empty), nullptr);
  EXPECT_EQ(KiPrimitiveCreatePolygon(4, 1, &undeclared, values), nullptr);
  EXPECT_EQ(KiPrimitiveCreatePolygon(4, 1, &polygon_code, values), nullptr);
  const KtNat32 sizes[1] = {4}, indices[4] = {0, 1, 2, 3};
  EXPECT_EQ(KiPrimitiveCreateMesh(0, nullptr, sizes, indices, 1, &kWorld, values), nullptr);
  EXPECT_EQ(KiPrimitiveCreateMesh(1, nullptr, nullptr, indices, 1, &kWorld, values), nullptr);
  EXPECT_EQ(KiPrimitiveCreateMesh(1, nullptr, sizes, nullptr, 1, &kWorld, values), nullptr);
  EXPECT_EQ(KiPrimitiveCreatePolyLineSet(1, sizes, indices, 1, &kWorld, empty), nullptr);
}

TEST_F(PolyTest, PerVertexArraysReachEveryVertex) {
  const std::vector<float> uv = {0, 0, 1, 0, 1, 1, 0, 1};
  const std::vector<float> colour = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};
  // Codes and values are paired by position: values[1] holds two floats a vertex for the texture
  // coordinates, values[2] three floats a vertex for the colour.
  const KtNat32 codes[3] = {kWorld, KI_VERT_PROPERTY_TEXCOORDS, KI_VERT_PROPERTY_COLOUR};
  const _data values[3] = {array_of(kSquare.data()), array_of(uv.data()), array_of(colour.data())};
  const KtNat32 sizes[1] = {4}, indices[4] = {0, 1, 2, 3};
  // Both creators get the same arrays. The mesh's indices are 0 to 3 in order, so vertex i comes
  // from entry i in either primitive and one loop can check both.
  KtPrim *made[2] = {KiPrimitiveCreatePolygon(4, 3, codes, values),
                     KiPrimitiveCreateMesh(1, nullptr, sizes, indices, 3, codes, values)};
  for (KtPrim *p : made) {
    ASSERT_NE(p, nullptr);
    const auto all = vertices(p);
    ASSERT_EQ(all.size(), 4u);
    const KtInt32 tex = offset(p, KI_VERT_PROPERTY_TEXCOORDS), col = offset(p, KI_VERT_PROPERTY_COLOUR);
    // An absent property has the offset -1, which would make the copies below read before the
    // start of the vertex, so the test stops here in that case.
    ASSERT_GE(tex, 0);
    ASSERT_GE(col, 0);
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(position(p, all[i]), kSquare[i]);
      float t[2], c[3];
      std::memcpy(t, reinterpret_cast<char *>(all[i]) + tex, sizeof t);
      std::memcpy(c, reinterpret_cast<char *>(all[i]) + col, sizeof c);
      // For i = 2 this compares with uv[4] and uv[5], both 1, and the last colour component with
      // colour[8], also 1. A wrong stride in the creator would pick up other entries.
      EXPECT_EQ(t[0], uv[2 * i]);
      EXPECT_EQ(t[1], uv[2 * i + 1]);
      EXPECT_EQ(c[2], colour[3 * i + 2]);
    }
    KiPrimitiveDestroy(p);
  }
}

TEST_F(PolyTest, ANewDefaultContentsIsTakenUp) {
  // This polygon is made under the old default on purpose: the creator has then already worked
  // with those contents, and would fail the later check if it went on using them after the default
  // changes.
  KtPrim *p = polygon_of(kSquare);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(offset(p, KI_VERT_PROPERTY_TRANSPARENCY), -1);
  KiPrimitiveDestroy(p);
  // Kept for two uses: as the base the extra property is added to, and to put the default back at
  // the end.
  KtContents *old = KiContentsGetDefault();
  const KtNat32 extra = KI_VERT_PROPERTY_TRANSPARENCY;
  ASSERT_EQ(KiContentsSetDefault(KiContentsUnion(old, 1, &extra)), 0u);
  p = polygon_of(kSquare);
  ASSERT_NE(p, nullptr);
  EXPECT_GE(offset(p, KI_VERT_PROPERTY_TRANSPARENCY), 0);
  KiPrimitiveDestroy(p);
  // The builder starts from the same contents.
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_TRIANGLE_MESH), 0u);
  for (const P3 &q : {kSquare[0], kSquare[1], kSquare[2]}) {
    const KtPoint v = pt(q[0], q[1], q[2]);
    ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &v, nullptr), 0u);
  }
  p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  EXPECT_GE(offset(p, KI_VERT_PROPERTY_TRANSPARENCY), 0);
  KiPrimitiveDestroy(p);
  // Later primitives would otherwise carry the extra property as well.
  KiContentsSetDefault(old);
}

/* ---- meshes and poly-line sets ---------------------------------------------------------------------- */

TEST_F(PolyTest, MeshOfTwoTrianglesSharingAnEdge) {
  const std::vector<P3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
  // The shared edge runs from 1 to 2 in the first triangle and from 2 to 1 in the second, so both
  // are counter-clockwise and face +z, as the plane check below expects.
  KtPrim *p = mesh_of(points, {3, 3}, {0, 1, 2, 2, 1, 3});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->flags & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_MESH);
  EXPECT_NE(p->flags & KI_PRIM_FLAG_TRIANGULATED, 0u);
  const auto all = vertices(p);
  // Six indices but four vertices: a position used by two polygons is one vertex, and the corner
  // lists below compare the pointers themselves.
  ASSERT_EQ(all.size(), 4u);
  const auto polys = polygons(p);
  ASSERT_EQ(polys.size(), 2u);  // linked in order, the first heads the ring
  EXPECT_EQ(corners(p, polys[0]), (std::vector<KtVert *>{all[0], all[1], all[2]}));
  EXPECT_EQ(corners(p, polys[1]), (std::vector<KtVert *>{all[2], all[1], all[3]}));
  for (KtPolygon *poly : polys) EXPECT_FLOAT_EQ(plane(p, poly)[2], 1.0f);
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, MeshLoopsLoseRepeatsAndShortPolygons) {
  const std::vector<P3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {5, 5, 5}};
  // 0 1 1 2 keeps three references; a first loop of two indices skips its polygon.
  KtPrim *p = mesh_of(points, {4, 2, 3}, {0, 1, 1, 2, 3, 4, 2, 1, 3});
  ASSERT_NE(p, nullptr);
  const auto polys = polygons(p);
  // Sizes 4, 2 and 3 split the indices into 0 1 1 2, then 3 4, then 2 1 3. Just the middle one is
  // too short, so two polygons remain.
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(corners(p, polys[0]).size(), 3u);
  EXPECT_EQ(vertices(p).size(), 5u);  // vertex 4 is made though no polygon uses it
  KiPrimitiveDestroy(p);
  // Only short polygons: nothing.
  EXPECT_EQ(mesh_of(points, {2, 2}, {0, 1, 2, 3}), nullptr);
  // A polygon without a plane is dropped; with none left, nothing.
  EXPECT_EQ(mesh_of({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {3}, {0, 1, 2}), nullptr);
}

TEST_F(PolyTest, TriangulatedOnlyWhenEveryPolygonIsATriangle) {
  const std::vector<P3> points = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {3, 3, 0}};
  struct Case {
    const char *what;
    std::vector<KtNat32> sizes, indices;
    bool triangulated;
  };
  // The second case has six indices for two polygons, exactly 3 * 2, so comparing the total with
  // three per polygon would wrongly call it triangulated. Each size has to be looked at.
  const std::vector<Case> cases = {
      {"two triangles", {3, 3}, {0, 1, 2, 0, 2, 3}, true},
      {"a quadrilateral and a skipped pair: three indices a polygon", {4, 2}, {0, 1, 2, 3, 0, 4}, false},
      {"a quadrilateral", {4}, {0, 1, 2, 3}, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KtPrim *p = mesh_of(points, c.sizes, c.indices);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((p->flags & KI_PRIM_FLAG_TRIANGULATED) != 0, c.triangulated);
    KiPrimitiveDestroy(p);
  }
  // A triangle with a hole is no triangle.
  const KtNat32 loops = 2;
  // The outer triangle is counter-clockwise and the inner one clockwise and inside it. Each loop
  // has three corners, so the loop sizes alone look like triangles.
  const std::vector<P3> holed = {{0, 0, 0}, {9, 0, 0}, {0, 9, 0}, {1, 1, 0}, {1, 2, 0}, {2, 1, 0}};
  KtPrim *p = mesh_of(holed, {3, 3}, {0, 1, 2, 3, 4, 5}, &loops);
  ASSERT_NE(p, nullptr);
  // The hole is bridged into the outer loop, giving one ring of 3 + 3 corners and two bridge
  // references.
  EXPECT_EQ(p->flags & KI_PRIM_FLAG_TRIANGULATED, 0u);
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, MeshRefusesAnIndexNoVertexCanHave) {
  // The vertex count is the largest index plus 1: 2^32 vertices are no count.
  const std::vector<P3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  // In 32 bits 0xFFFFFFFF + 1 wraps to 0, so the index must be refused before the sum is used as a
  // count or a position is read for it.
  EXPECT_EQ(mesh_of(points, {3}, {0, 1, 0xFFFFFFFFu}), nullptr);
  // An index in a skipped polygon counts as well: its vertices are still made.
  const std::vector<P3> five = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {7, 7, 7}, {8, 8, 8}};
  // The largest index, 4, occurs only in the skipped pair. Counting from the triangle alone would
  // give three vertices instead of five.
  KtPrim *p = mesh_of(five, {3, 2}, {0, 1, 2, 4, 3});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vertices(p).size(), 5u);
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, PolyLineSet) {
  const std::vector<P3> points = {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {5, 5, 5}, {6, 6, 6}};
  const _data values[1] = {array_of(points.data())};
  // The indices split into 0 1 2, then 3, then 3 4. The skipped line shares index 3 with the last
  // one, which must still get both of its corners.
  const KtNat32 sizes[3] = {3, 1, 2}, indices[6] = {0, 1, 2, 3, 3, 4};
  KtPrim *p = KiPrimitiveCreatePolyLineSet(3, sizes, indices, 1, &kWorld, values);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->flags & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_POLY_LINE_SET);
  EXPECT_NE(p->flags & KI_PRIM_FLAG_OPEN, 0u);
  const auto polys = polygons(p);
  ASSERT_EQ(polys.size(), 2u);  // the line of one vertex is skipped
  EXPECT_EQ(corners(p, polys[0]).size(), 3u);
  EXPECT_EQ(corners(p, polys[1]).size(), 2u);
  KiPrimitiveDestroy(p);
}

}  // namespace
