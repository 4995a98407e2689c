// The polygonal builder: its call orders, strips and meshes, keyed vertices,
// sticky errors and tolerant dropping, holes, edges and edge flags.

#include <algorithm>
#include <functional>
#include <utility>

#include "py_test.h"

namespace {

using namespace pytest;

// Drives the builder through its public calls and checks both the status of a call and the
// primitive that KiPrimitiveEndPolygonal returns. A typical test begins a build, declares vertex
// properties if it needs them, adds vertices or references, ends the build, reads the result
// through the vertices, polygons, corners, offset and plane helpers, and destroys it. The calls
// take no builder handle: they work on one current build, which a few tests also look at through
// ks_py_vars()->builder. That state outlives a test body, so each test depends on the one before
// it leaving no build open. Ring comparisons use corner indexes, which follow the order in which
// the vertices were added.
constexpr KtStatus kFailed = 0x40000002u, kNotNow = 0x20000000u, kNoLoops = 0x20000010u;

// Supplies the cleanup and the small call helpers. The helpers are static because they act on the
// current build, not on the fixture, which also lets the captureless lambdas of
// CallsOutOfOrderChangeNothing use them.
class BuilderTest : public PolyTest {
 protected:
  // A failed ASSERT returns from the test body at once, before its own end call, so the open build
  // has to be closed here. When nothing is open the end call returns null and there is nothing to
  // destroy.
  void TearDown() override {
    // A test that leaves a build open ends it, so that the primitive is freed.
    if (KtPrim *p = KiPrimitiveEndPolygonal()) KiPrimitiveDestroy(p);
  }

  // Adds the positions as new vertices under the keys base, base + 1, ...
  static void add(std::initializer_list<KtPoint> points, uintptr_t base = 0, bool keyed = true) {
    // With keyed false the counter still runs but null is passed as the key, so several faces can
    // be added without storing key 0, 1, ... again and making those keys name later vertices.
    uintptr_t i = base;
    for (const KtPoint &p : points) {
      // EXPECT, not ASSERT: inside a helper ASSERT would return only from the helper, and the
      // calling test would go on regardless.
      EXPECT_EQ(KiPolygonalAddNewVertex(keyed ? key(i) : nullptr, &p, nullptr), 0u);
      ++i;
    }
  }
  static void refs(std::initializer_list<uintptr_t> keys) {
    // Each reference must succeed, so this helper suits only keys already stored. Tests that want
    // a refusal call KiPolygonalAddVertexRef themselves.
    for (uintptr_t k : keys) EXPECT_EQ(KiPolygonalAddVertexRef(key(k)), 0u);
  }
  static KtVert *vertex_at(KtPrim *p, size_t i) { return vertices(p).at(i); }
};

// Whether b lists the same cycle as a, starting anywhere.
template <typename T> bool same_cycle(const std::vector<T> &a, const std::vector<T> &b) {
  if (a.size() != b.size()) return false;
  for (size_t s = 0; s < a.size(); ++s) {
    bool all = true;
    // Tries b shifted by s. For a = {8, 9, 10, 11} and b = {10, 11, 8, 9} it matches at s = 2,
    // where b[(0 + 2) % 4] is 8. Direction counts: {0, 2, 1} matches no shift of {0, 1, 2}, so a
    // face with reversed winding fails.
    for (size_t i = 0; i < a.size() && all; ++i) all = a[i] == b[(i + s) % b.size()];
    if (all) return true;
  }
  // Two empty lists skip the loop and count as equal. Lists of one size that matched at no shift
  // end here with false.
  return a.empty();
}

// Indexes of the polygon's corners in the primitive's vertex ring.
std::vector<size_t> corner_indexes(KtPrim *p, KtPolygon *poly) {
  const std::vector<KtVert *> all = vertices(p);
  std::vector<size_t> out;
  // A corner that is not in the vertex ring gives all.size(), an index no vertex has, so the
  // comparison in the test fails. A vertex visited twice, as at a bridge to a hole, gives its
  // index twice.
  for (KtVert *v : corners(p, poly)) out.push_back(std::find(all.begin(), all.end(), v) - all.begin());
  return out;
}

// Faces come in the order of the primitive's polygon ring, which is not the order of building:
// separately built faces come newest first, while strips and meshes give the first polygon, then
// the newest back to the second.
std::vector<std::vector<size_t>> faces(KtPrim *p) {
  std::vector<std::vector<size_t>> out;
  for (KtPolygon *poly : polygons(p)) out.push_back(corner_indexes(p, poly));
  return out;
}

// Counter-clockwise seen from +z, so the plane normal is (0, 0, 1). The first three corners alone
// also turn that way, which the three-vertex builds rely on.
const KtPoint kSquare[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

/* ---- call order (a): faces one by one ------------------------------------------------------------ */

TEST_F(BuilderTest, FacesOneByOneWithVertexData) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  const KtNat32 tex = KI_VERT_PROPERTY_TEXCOORDS;
  ASSERT_EQ(KiPolygonalSetProperties(1, &tex), 0u);
  constexpr int kFaces = 3;
  for (int f = 0; f < kFaces; ++f) {
    ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
    for (int c = 0; c < 4; ++c) {
      KtPoint q = kSquare[c];
      // Moves each face two units on, leaving a gap of one: face 2 spans x from 4 to 5. No
      // position occurs twice.
      q.x += 2.0f * f;
      ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &q, nullptr), 0u);
      // The pair encodes face and corner, so the read-back below can derive it from the vertex
      // index alone: vertex 6 must hold (6 / 4, 6 % 4) = (1, 2).
      const float uv[2] = {float(f), float(c)};
      const _data d = ki::data_ptr(uv);
      // A null key addresses the vertex added last, so the data has to follow its vertex before
      // the next one is added.
      ASSERT_EQ(KiPolygonalAddVertexData(nullptr, tex, &d), 0u);
    }
    ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
  }
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->flags & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_MESH);
  ASSERT_EQ(vertices(p).size(), 12u);
  // The primitive's first polygon is the newest face; the ring then runs backwards.
  const auto f = faces(p);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_TRUE(same_cycle(f[0], {8, 9, 10, 11}));
  EXPECT_TRUE(same_cycle(f[1], {4, 5, 6, 7}));
  EXPECT_TRUE(same_cycle(f[2], {0, 1, 2, 3}));
  for (KtPolygon *poly : polygons(p)) {
    const auto pl = plane(p, poly);
    // Element 2 is the z part of the plane normal. A face built with its corners in reverse order
    // would give -1.
    EXPECT_FLOAT_EQ(pl[2], 1.0f);
  }
  // Each vertex carries its own texture coordinates.
  const KtInt32 tex_at = offset(p, tex);
  ASSERT_GE(tex_at, 0);
  const auto all = vertices(p);
  for (size_t i = 0; i < all.size(); ++i) {
    float uv[2];
    // The offset is in bytes from the start of the vertex, hence the char pointer. Copying out
    // avoids reading the storage through a float pointer.
    std::memcpy(uv, reinterpret_cast<char *>(all[i]) + tex_at, sizeof uv);
    EXPECT_EQ(uv[0], float(i / 4));
    EXPECT_EQ(uv[1], float(i % 4));
  }
  // No normal was declared and the vertices were passed null normals, so the contents must not
  // hold the property. An offset of -1 means absent.
  EXPECT_EQ(KiContentsFindOffset(p->contents, KI_VERT_PROPERTY_NORMAL), -1);
  KiPrimitiveDestroy(p);
}

TEST_F(BuilderTest, OpenPolygonIsBuiltByTheEnd) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  // No KiPolygonalBeginPolygon is needed here: the first vertices after the begin go into a
  // polygon by themselves, and the end call closes it.
  for (const KtPoint &q : kSquare) ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &q, nullptr), 0u);
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(polygons(p).size(), 1u);
  // The ring of a polygon left open starts at the last vertex added.
  EXPECT_EQ(corner_indexes(p, polygons(p)[0]), (std::vector<size_t>{3, 0, 1, 2}));
  KiPrimitiveDestroy(p);
}

TEST_F(BuilderTest, SinglePolygonKind) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGON), 0u);
  add({kSquare[0], kSquare[1], kSquare[2], kSquare[3]});
  // This kind holds a single polygon, so a second one cannot be begun. The refusal leaves the
  // build intact: the four corners added before it still come out as one polygon.
  EXPECT_EQ(KiPolygonalBeginPolygon(), kNotNow);
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->flags & KI_PRIM_TYPE_MASK, KI_PRIM_TYPE_POLYGON);
  ASSERT_EQ(polygons(p).size(), 1u);
  EXPECT_EQ(corners(p, polygons(p)[0]).size(), 4u);
  KiPrimitiveDestroy(p);

  // Fewer than three vertices make nothing.
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGON), 0u);
  add({kSquare[0], kSquare[1]});
  EXPECT_EQ(KiPrimitiveEndPolygonal(), nullptr);
}

/* ---- call order (b): shared vertices --------------------------------------------------------------- */

TEST_F(BuilderTest, SharedVerticesByKey) {
  // A 3 x 3 grid of vertices, four quadrilaterals over them by reference.
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  const KtNat32 colour = KI_VERT_PROPERTY_COLOUR;
  ASSERT_EQ(KiPolygonalSetProperties(1, &colour), 0u);
  ASSERT_EQ(KiPolygonalBeginAddVertices(), 0u);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) {
      // Vertex (x, y) gets key 3y + x, which is also its index in the vertex ring, so keys,
      // indexes and expected colours are the same numbers.
      const KtPoint q = pt(float(x), float(y));
      ASSERT_EQ(KiPolygonalAddNewVertex(key(y * 3 + x), &q, nullptr), 0u);
    }
  EXPECT_EQ(KiPolygonalAddVertexRef(key(0)), kNotNow);  // references wait for the end of adding
  ASSERT_EQ(KiPolygonalEndAddVertices(), 0u);
  for (int i = 0; i < 9; ++i) {
    const float c[3] = {float(i), 0, 0};
    const _data d = ki::data_ptr(c);
    // Data can be attached by key after the adding phase has ended. The first colour component is
    // the key itself, which exposes data stored on the wrong vertex.
    ASSERT_EQ(KiPolygonalAddVertexData(key(i), colour, &d), 0u);
  }
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      const uintptr_t a = y * 3 + x;
      ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
      // Counter-clockwise around the cell whose lower left corner is a: for a = 4 the keys are 4,
      // 5, 8, 7.
      refs({a, a + 1, a + 4, a + 3});
      ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
    }
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  const auto all = vertices(p);
  ASSERT_EQ(all.size(), 9u);  // shared, not copied
  const auto f = faces(p);
  ASSERT_EQ(f.size(), 4u);
  // The newest face comes first, so f[0] is the cell at a = 4 and f[3] the cell at a = 0.
  EXPECT_TRUE(same_cycle(f[0], {4, 5, 8, 7}));
  EXPECT_TRUE(same_cycle(f[3], {0, 1, 4, 3}));
  const KtInt32 colour_at = offset(p, colour);
  for (size_t i = 0; i < all.size(); ++i) {
    float c[3];
    std::memcpy(c, reinterpret_cast<char *>(all[i]) + colour_at, sizeof c);
    EXPECT_EQ(c[0], float(i));
  }
  KiPrimitiveDestroy(p);
}

TEST_F(BuilderTest, KeyTableGrowsAndKeepsTheNewestVertexOfAKey) {
  constexpr uintptr_t kCount = 200000;  // far beyond the table's first size
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_TRIANGLE_MESH), 0u);
  ASSERT_EQ(KiPolygonalBeginAddVertices(), 0u);
  for (uintptr_t i = 0; i < kCount; ++i) {
    // The position can be computed from the key: 1001 lies at (1, 1) and 199999 at (999, 199). A
    // lookup that goes wrong after the table has grown therefore shows up as a wrong position.
    const KtPoint q = pt(float(i % 1000), float(i / 1000));
    ASSERT_EQ(KiPolygonalAddNewVertex(key(i), &q, nullptr), 0u);
  }
  // A key stored again names the later vertex.
  const KtPoint moved = pt(-1, -1);
  ASSERT_EQ(KiPolygonalAddNewVertex(key(5), &moved, nullptr), 0u);
  ASSERT_EQ(KiPolygonalEndAddVertices(), 0u);
  // Room for twice the number of distinct keys: at least 400000 slots for 200000 keys, so the
  // table is at most half full.
  EXPECT_GE(ks_py_vars()->builder.keys.capacity(), 2 * kCount);
  // Key 5 first lay at (5, 0) and now names (-1, -1). The three corners are not on one line in its
  // new place, so the triangle is not dropped as degenerate.
  refs({5, 1001, 1002});
  refs({kCount - 1, kCount - 2, kCount - 1001});
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  const auto polys = polygons(p);
  ASSERT_EQ(polys.size(), 2u);
  // With two mesh triangles the ring gives them in building order, and a triangle's ring starts at
  // its first reference. Corner 0 is thus key 5 here and key 199999 on the next line.
  EXPECT_EQ(corner_positions(p, polys[0])[0], (P3{-1, -1, 0}));
  EXPECT_EQ(corner_positions(p, polys[1])[0], (P3{999, 199, 0}));
  KiPrimitiveDestroy(p);
  // The next build starts from a table of the first size again.
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  EXPECT_EQ(ks_py_vars()->builder.keys.capacity(), py::kKeyTableSlots);
  // The failing call leaves this build open on purpose of the check alone; TearDown ends it.
  EXPECT_EQ(KiPolygonalAddVertexRef(key(5)), kFailed);  // keys of the last build are gone
}

TEST_F(BuilderTest, UnknownOrNullKeysFailWithoutCounting) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  add({kSquare[0], kSquare[1], kSquare[2]});
  EXPECT_EQ(KiPolygonalAddVertexRef(key(77)), kFailed);
  EXPECT_EQ(KiPolygonalAddVertexRef(nullptr), kFailed);
  const float uv[2] = {0, 0};
  const _data d = ki::data_ptr(uv);
  EXPECT_EQ(KiPolygonalAddVertexData(key(0), KI_VERT_PROPERTY_TEXCOORDS, &d), kFailed);  // not declared
  // Key 0 as a fourth corner shows that the build still accepts calls after the three failures.
  // The count of 4 below is three new vertices plus this reference, so the refused keys left no
  // corner behind.
  refs({0});
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(corners(p, polygons(p)[0]).size(), 4u);
  KiPrimitiveDestroy(p);
}

/* ---- call order (c): strips and meshes -------------------------------------------------------------- */

TEST_F(BuilderTest, TriangleStripTakesTheAlternatingOrder) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_TRIANGLE_STRIP), 0u);
  add({pt(0, 0), pt(0, 1), pt(1, 0), pt(1, 1), pt(2, 0)});
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  // The ring runs first, newest, ..., second; each polygon's ring starts at its A corner.
  const auto f = faces(p);
  ASSERT_EQ(f.size(), 3u);
  // Five vertices give three triangles. The middle one is listed as 2, 1, 3 with its first two
  // corners swapped: taken as 1, 2, 3, that is (0, 1), (1, 0), (1, 1), its normal would be +1 in z
  // against -1 for its neighbours.
  EXPECT_EQ(f[0], (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(f[1], (std::vector<size_t>{2, 3, 4}));
  EXPECT_EQ(f[2], (std::vector<size_t>{2, 1, 3}));
  // Consistently oriented: every triangle faces the same way.
  for (KtPolygon *poly : polygons(p)) EXPECT_FLOAT_EQ(plane(p, poly)[2], -1.0f);
  KiPrimitiveDestroy(p);
}

TEST_F(BuilderTest, QuadStripContinuesAroundEachBoundary) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_QUAD_STRIP), 0u);
  // The vertices go around each quadrilateral rather than zigzagging. The first takes four and
  // each further one takes two more, so eight make three: 0 to 3, then 4 and 5, then 6 and 7.
  add({pt(0, 0), pt(0, 1), pt(1, 1), pt(1, 0), pt(2, 0), pt(2, 1), pt(3, 1), pt(3, 0)});
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  const auto f = faces(p);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0], (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_EQ(f[1], (std::vector<size_t>{4, 5, 6, 7}));
  // The second quadrilateral runs along the shared edge from 3 to 2 and on to 5 and 4. Its corners
  // (1, 0), (1, 1), (2, 1), (2, 0) turn clockwise like those of the first, which keeps the normals
  // equal.
  EXPECT_EQ(f[2], (std::vector<size_t>{3, 2, 5, 4}));
  for (KtPolygon *poly : polygons(p)) EXPECT_FLOAT_EQ(plane(p, poly)[2], -1.0f);
  KiPrimitiveDestroy(p);
}

TEST_F(BuilderTest, TriangleMeshByReferences) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_TRIANGLE_MESH), 0u);
  ASSERT_EQ(KiPolygonalBeginAddVertices(), 0u);
  add({pt(0, 0), pt(1, 0), pt(0, 1), pt(1, 1)});
  ASSERT_EQ(KiPolygonalEndAddVertices(), 0u);
  // A mesh takes its corners in separate groups of three with nothing carried over: {0, 1, 2}, {2,
  // 1, 3}, and a lone 0 that is dropped at the end without failing the build.
  refs({0, 1, 2, 2, 1, 3, 0});  // the last one waits for two more
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(vertices(p).size(), 4u);
  const auto f = faces(p);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0], (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(f[1], (std::vector<size_t>{2, 1, 3}));
  KiPrimitiveDestroy(p);
}

TEST_F(BuilderTest, DegenerateStripTrianglesAreDroppedOrCounted) {
  // Collinear corners have no plane: the triangle is dropped, or counted when strict.
  for (const bool tolerant : {true, false}) {
    SCOPED_TRACE(tolerant ? "tolerant" : "strict");
    set_bits(KI_CONTROL_POLYGONS_TOLERANT, tolerant ? 1 : 0);
    ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_TRIANGLE_MESH), 0u);
    const KtPoint line[3] = {pt(0, 0), pt(1, 0), pt(2, 0)};
    EXPECT_EQ(KiPolygonalAddNewVertex(nullptr, &line[0], nullptr), 0u);
    EXPECT_EQ(KiPolygonalAddNewVertex(nullptr, &line[1], nullptr), 0u);
    // The triangle is attempted when its third corner arrives, so the failure is reported by the
    // call that adds that vertex and not by the end of the build.
    EXPECT_TRUE(KI_FAILED(KiPolygonalAddNewVertex(nullptr, &line[2], nullptr)));
    const KtPoint tri[3] = {pt(0, 0), pt(1, 0), pt(0, 1)};
    // In the strict round the counted error makes these later calls fail too, although this
    // triangle is good. In the tolerant round the builder starts a fresh group of three.
    for (const KtPoint &q : tri) EXPECT_EQ(KiPolygonalAddNewVertex(nullptr, &q, nullptr), tolerant ? 0u : kFailed);
    KtPrim *p = KiPrimitiveEndPolygonal();
    if (!tolerant) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(polygons(p).size(), 1u);
    // Dropping a triangle removes the polygon but not its vertices: three collinear ones plus
    // three good ones.
    EXPECT_EQ(vertices(p).size(), 6u);
    KiPrimitiveDestroy(p);
  }
}

TEST_F(BuilderTest, SingularStripPolygonsUnderCheckBit4) {
  set_bits(KI_CONTROL_POLYGONS_CHECKS, KI_POLYGONS_CHECK_PENDING);
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_TRIANGLE_MESH), 0u);
  const KtPoint a = pt(3, 3);
  EXPECT_EQ(KiPolygonalAddNewVertex(nullptr, &a, nullptr), 0u);
  EXPECT_EQ(KiPolygonalAddNewVertex(nullptr, &a, nullptr), 0u);
  // Three corners in one place span no plane. The add on the next line expects success from each
  // call, which shows that this failure was not counted.
  EXPECT_EQ(KiPolygonalAddNewVertex(nullptr, &a, nullptr), kFailed);
  add({pt(0, 0), pt(1, 0), pt(0, 1)}, 0, false);
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(polygons(p).size(), 1u);
  KiPrimitiveDestroy(p);
}

/* ---- normals ----------------------------------------------------------------------------------------- */

TEST_F(BuilderTest, TheFirstVertexDecidesOnNormals) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  const KtVector n{0, 1, 0};
  const KtPoint a = pt(0, 0), b = pt(1, 0), c = pt(0, 1);
  ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &a, &n), 0u);
  ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &b, nullptr), 0u);
  ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &c, &n), 0u);
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  const KtInt32 at = offset(p, KI_VERT_PROPERTY_NORMAL);
  ASSERT_GE(at, 0);
  // The middle vertex was passed no normal and ends with (0, 0, 1), which is also the plane normal
  // of this counter-clockwise triangle. Its neighbours keep the given (0, 1, 0), so the two
  // sources can be told apart.
  const std::vector<P3> want = {{0, 1, 0}, {0, 0, 1}, {0, 1, 0}};
  const auto all = vertices(p);
  for (size_t i = 0; i < 3; ++i) {
    P3 got;
    std::memcpy(got.data(), reinterpret_cast<char *>(all[i]) + at, sizeof got);
    EXPECT_EQ(got, want[i]) << i;
  }
  KiPrimitiveDestroy(p);

  // The reverse case: the first vertex has no normal, so the two given later are accepted without
  // error but the primitive has no normal property at all.
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &a, nullptr), 0u);
  ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &b, &n), 0u);
  ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &c, &n), 0u);
  p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(offset(p, KI_VERT_PROPERTY_NORMAL), -1);
  KiPrimitiveDestroy(p);
}

// Builds one after another, as a converter makes them (one primitive a face), with
// the declared codes and the normals changing from one to the next and the default
// contents replaced halfway: each primitive has the contents its own calls ask for,
// and its positions, normals and data lie where those contents place them.
TEST_F(BuilderTest, RepeatedBuildsTakeTheContentsTheirOwnCallsAskFor) {
  const std::vector<KtNat32> two = {KI_VERT_PROPERTY_TEXCOORDS, KI_VERT_PROPERTY_TRANSPARENCY};
  const std::vector<KtNat32> none;
  struct Build {
    const std::vector<KtNat32> *codes;
    bool normals;
  };
  // Neighbouring builds are equal (0 and 1), differ only in normals (1 and 2), only in codes (3
  // and 4) or in both (2 and 3). Contents wrongly carried over from the build before would show at
  // one of these steps.
  const Build builds[] = {{&kOneCode, true}, {&kOneCode, true}, {&kOneCode, false}, {&two, true},
                          {&kOneCode, true}, {&none, true},     {&kManyCodes, true}, {&none, false},
                          {&kOneCode, true}};
  KtContents *first_default = KiContentsGetDefault();
  ASSERT_NE(first_default, nullptr);
  // A pointer-sized vertex property (placed among the first, it moves the others) and
  // a stored vertex count, which the end of a build brings up to date.
  const KtNat32 covert = KI_VERT_PROPERTY_COVERT, widening[2] = {covert, KI_PRIM_PROPERTY_NVERTS};
  KtContents *widened = KiContentsUnion(first_default, 2, widening);
  ASSERT_NE(widened, nullptr);
  const KtVector up{0, 0, 1}, side{1, 0, 0};
  for (int round = 0; round < 2; ++round) {
    // The second round runs with vertices that carry a covertex by default.
    if (round == 1) {
      ASSERT_EQ(KiContentsSetDefault(widened), 0u);
    }
    for (size_t i = 0; i < std::size(builds); ++i) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", build " << i);
      const Build &b = builds[i];
      ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
      // Worked out inside the loop because it depends on the default contents, which change
      // between the rounds. The declared codes and then the normal are joined on, as this build's
      // calls will ask for them.
      KtContents *want = ks_py_contents(KI_PRIM_TYPE_MESH, 0, nullptr);
      if (!b.codes->empty()) {
        ASSERT_EQ(KiPolygonalSetProperties(static_cast<KtInt32>(b.codes->size()), b.codes->data()), 0u);
        want = KiContentsUnion(want, static_cast<KtNat32>(b.codes->size()), b.codes->data());
      }
      const KtNat32 normal = KI_VERT_PROPERTY_NORMAL;
      if (b.normals) want = KiContentsUnion(want, 1, &normal);
      // The first component is the build's number, so a value left over from another build in the
      // same round reads as a different number.
      const float value[3] = {float(i), float(round), 0.5f};
      const _data d = ki::data_ptr(value);
      for (int c = 0; c < 3; ++c) {
        const KtPoint q = kSquare[c];
        // Only the middle vertex gets the sideways normal, so a normal stored on the wrong vertex,
        // or one replaced by the plane normal (0, 0, 1), is noticed.
        ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &q, b.normals ? (c == 1 ? &side : &up) : nullptr), 0u);
        if (!b.codes->empty()) {
          ASSERT_EQ(KiPolygonalAddVertexData(nullptr, b.codes->back(), &d), 0u);
        }
      }
      KtPrim *p = KiPrimitiveEndPolygonal();
      ASSERT_NE(p, nullptr);
      // Compared by address: equal sets of properties are expected to yield the very same contents
      // object, not merely an equal one.
      EXPECT_EQ(p->contents, want);
      EXPECT_EQ(offset(p, covert) >= 0, round == 1);
      if (round == 1) {
        _data count = ki::data_none();
        ASSERT_EQ(KiPrimitiveGetProperty(p, KI_PRIM_PROPERTY_NVERTS, &count), 0u);
        ASSERT_NE(count.value.ptr, nullptr);
        EXPECT_EQ(*static_cast<const KtNat32 *>(count.value.ptr), 3u);
      }
      const auto all = vertices(p);
      ASSERT_EQ(all.size(), 3u);
      for (int c = 0; c < 3; ++c) {
        _data got = ki::data_none();
        ASSERT_EQ(KiVertexGetProperty(p, all[c], KI_VERT_PROPERTY_WORLD, &got), 0u);
        EXPECT_EQ(std::memcmp(got.value.ptr, &kSquare[c], sizeof(KtPoint)), 0) << c;
        if (b.normals) {
          ASSERT_EQ(KiVertexGetProperty(p, all[c], normal, &got), 0u);
          EXPECT_EQ(std::memcmp(got.value.ptr, c == 1 ? &side : &up, sizeof(KtVector)), 0) << c;
        }
        if (!b.codes->empty()) {
          ASSERT_EQ(KiVertexGetProperty(p, all[c], b.codes->back(), &got), 0u);
          EXPECT_EQ(static_cast<const float *>(got.value.ptr)[0], float(i)) << c;
        }
      }
      const auto pl = plane(p, polygons(p).at(0));
      EXPECT_FLOAT_EQ(pl[2], 1.0f);
      KiPrimitiveDestroy(p);
    }
  }
  // The default contents are shared by later builds, so they are put back before the test ends.
  ASSERT_EQ(KiContentsSetDefault(first_default), 0u);
}

/* ---- errors, warnings and the order of calls ------------------------------------------------------------ */

TEST_F(BuilderTest, CallsOutOfOrderChangeNothing) {
  const KtNat32 tex = KI_VERT_PROPERTY_TEXCOORDS;
  // The before step brings a fresh build into some state, call is then refused with want, and the
  // loop below finishes the build to show that the refusal left it usable.
  struct Case {
    const char *what;
    KtNat32 kind;
    std::function<void()> before;
    std::function<KtStatus()> call;
    KtStatus want;
  };
  const std::vector<Case> cases = {
      {"properties after a vertex", 0, [] { add({kSquare[0]}); }, [&] { return KiPolygonalSetProperties(1, &tex); },
       kNotNow},
      {"properties twice", 0, [&] { KiPolygonalSetProperties(1, &tex); },
       [&] { return KiPolygonalSetProperties(1, &tex); }, kNotNow},
      {"end adding while not adding", 0, [] {}, [] { return KiPolygonalEndAddVertices(); }, kNotNow},
      {"begin adding twice", 0, [] { KiPolygonalBeginAddVertices(); }, [] { return KiPolygonalBeginAddVertices(); },
       kNotNow},
      {"begin polygon while adding", 0, [] { KiPolygonalBeginAddVertices(); },
       [] { return KiPolygonalBeginPolygon(); }, kNotNow},
      {"end loop after an outer loop of references", 0,
       [] {
         // The keys 0 to 2 are stored first so that the outer loop consists of references alone.
         // KiPolygonalEndLoop does not end such a loop; beginning a hole or ending the polygon
         // does.
         KiPolygonalBeginAddVertices();
         add({kSquare[0], kSquare[1], kSquare[2]});
         KiPolygonalEndAddVertices();
         KiPolygonalBeginPolygon();
         refs({0, 1, 2});
       },
       [] { return KiPolygonalEndLoop(); }, kNotNow},
      {"end edges outside the edge phase", 0, [] {}, [] { return KiPolygonalEndEdges(); }, kNotNow},
      {"edge flag outside the edge phase", 0, [] {},
       [] { return KiPolygonalSetEdgeFlag(key(0), key(1), 1); }, kNotNow},
      {"begin polygon on a strip", 2, [] {}, [] { return KiPolygonalBeginPolygon(); }, kNotNow},
      {"end polygon on a mesh", 4, [] {}, [] { return KiPolygonalEndPolygon(); }, kNotNow},
      {"begin loop on a strip", 2, [] {}, [] { return KiPolygonalBeginLoop(); }, kNoLoops},
      {"end loop on a quad strip", 3, [] {}, [] { return KiPolygonalEndLoop(); }, kNoLoops},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(KiPrimitiveBeginPolygonal(c.kind), 0u);
    c.before();
    EXPECT_EQ(c.call(), c.want);
    // The build goes on as if the call had not been made.
    KiPolygonalEndAddVertices();
    KiPolygonalEndPolygon();
    KiPolygonalBeginAddVertices();
    // Keys from 100 on stay clear of the keys 0 to 2 that a before step may have stored.
    add({pt(5, 5), pt(6, 5), pt(6, 6), pt(5, 6)}, 100);
    KiPolygonalEndAddVertices();
    if (c.kind == 0) KiPolygonalBeginPolygon();
    // Six references are enough for each kind used above. A mesh, for example, makes {100, 101,
    // 102} and {103, 100, 102}.
    refs({100, 101, 102, 103, 100, 102});
    KtPrim *p = KiPrimitiveEndPolygonal();
    ASSERT_NE(p, nullptr);
    KiPrimitiveDestroy(p);
  }
}

TEST_F(BuilderTest, EdgePhaseCallsOutOfOrder) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  add({kSquare[0], kSquare[1], kSquare[2]});
  ASSERT_EQ(KiPolygonalBeginEdges(), 0u);
  const KtPoint q = pt(9, 9);
  EXPECT_EQ(KiPolygonalAddNewVertex(nullptr, &q, nullptr), kNotNow);
  EXPECT_EQ(KiPolygonalBeginEdges(), kNotNow);
  EXPECT_EQ(KiPolygonalBeginPolygon(), kNotNow);
  ASSERT_EQ(KiPolygonalEndEdges(), 0u);
  EXPECT_EQ(KiPolygonalSetEdgeFlag(key(0), key(1), 1), kNotNow);
  EXPECT_EQ(KiPolygonalEndEdges(), kNotNow);
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  // The vertex at (9, 9) refused during the edge phase must not have been stored, or there would
  // be four.
  EXPECT_EQ(vertices(p).size(), 3u);
  KiPrimitiveDestroy(p);
}

TEST_F(BuilderTest, StickyErrorsUntilTheNextBegin) {
  // A call before any begin fails and the begin clears it.
  EXPECT_EQ(KiPolygonalBeginPolygon(), kFailed);
  EXPECT_EQ(KiPrimitiveEndPolygonal(), nullptr);
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  // A hole before any outer loop is an error whatever the tolerant bit.
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  EXPECT_EQ(KiPolygonalBeginLoop(), kFailed);
  const KtPoint q = pt(0, 0);
  EXPECT_EQ(KiPolygonalAddNewVertex(nullptr, &q, nullptr), kFailed);
  EXPECT_EQ(KiPolygonalEndPolygon(), kFailed);
  // The three are the loop, the vertex and the polygon end above. The vertex call is valid in
  // itself and fails only because of the earlier error. The failure before the begin is not
  // included, since the begin set the count back to zero.
  EXPECT_EQ(ks_py_vars()->builder.errors, 3u);
  EXPECT_EQ(KiPrimitiveEndPolygonal(), nullptr);
  // Cleared by the end: the builder is idle, and a new begin builds.
  EXPECT_EQ(KiPolygonalEndPolygon(), kFailed);
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  add({kSquare[0], kSquare[1], kSquare[2]});
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  KiPrimitiveDestroy(p);
  // A bad kind leaves the builder idle.
  EXPECT_EQ(KiPrimitiveBeginPolygonal(5), 0x40000012u);
  EXPECT_EQ(KiPrimitiveEndPolygonal(), nullptr);
}

TEST_F(BuilderTest, TolerantBitDropsDegenerateFaces) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  add({kSquare[0], kSquare[1], kSquare[2], kSquare[3]}, 0, false);
  ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
  // Two vertices, and three in a line (no normal): the loops are refused, not counted.
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  add({pt(5, 5), pt(6, 5)}, 0, false);
  EXPECT_EQ(KiPolygonalEndPolygon(), kFailed);
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  add({pt(0, 9), pt(1, 9), pt(2, 9)}, 0, false);
  EXPECT_EQ(KiPolygonalEndPolygon(), kFailed);
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  add({pt(2, 0), pt(3, 0), pt(3, 1)}, 0, false);
  ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  const auto f = faces(p);
  ASSERT_EQ(f.size(), 2u);
  // The vertices of refused loops stay in the primitive and use up indexes: four of the square,
  // two and three of the refused loops, so the last triangle starts at 9.
  EXPECT_TRUE(same_cycle(f[0], {9, 10, 11}));
  EXPECT_TRUE(same_cycle(f[1], {0, 1, 2, 3}));
  KiPrimitiveDestroy(p);

  // Without the tolerant bit the degenerate face fails the build.
  set_bits(KI_CONTROL_POLYGONS_TOLERANT, 0);
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  add({kSquare[0], kSquare[1], kSquare[2], kSquare[3]}, 0, false);
  ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  add({pt(5, 5), pt(6, 5)}, 0, false);
  EXPECT_EQ(KiPolygonalEndPolygon(), kFailed);
  EXPECT_EQ(KiPolygonalBeginPolygon(), kFailed);
  // One counted error costs the whole primitive, including the square that was built without
  // trouble before it.
  EXPECT_EQ(KiPrimitiveEndPolygonal(), nullptr);
}

TEST_F(BuilderTest, LoopCallsOnTheSinglePolygonKind) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGON), 0u);
  add({kSquare[0], kSquare[1]}, 0, false);
  // The current loop's references go; under the tolerant bit nothing is counted.
  EXPECT_EQ(KiPolygonalBeginLoop(), kFailed);
  add({kSquare[0], kSquare[1], kSquare[2]}, 0, false);
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(corners(p, polygons(p)[0]).size(), 3u);
  EXPECT_EQ(vertices(p).size(), 5u);
  KiPrimitiveDestroy(p);

  set_bits(KI_CONTROL_POLYGONS_TOLERANT, 0);
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGON), 0u);
  add({kSquare[0], kSquare[1], kSquare[2]}, 0, false);
  EXPECT_EQ(KiPolygonalEndLoop(), kFailed);
  EXPECT_EQ(KiPrimitiveEndPolygonal(), nullptr);
}

TEST_F(BuilderTest, SetPropertiesRefusesBadArguments) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  const KtNat32 poly_code = KI_POLY_PROPERTY_AREA, tex = KI_VERT_PROPERTY_TEXCOORDS;
  EXPECT_EQ(KiPolygonalSetProperties(0, &tex), kFailed);
  EXPECT_EQ(KiPolygonalSetProperties(1, nullptr), kFailed);
  // Only vertex properties can be declared here; this code belongs to polygons.
  EXPECT_EQ(KiPolygonalSetProperties(1, &poly_code), kFailed);
  // Not counted: the declaration can still be made.
  EXPECT_EQ(KiPolygonalSetProperties(1, &tex), 0u);
  add({kSquare[0], kSquare[1], kSquare[2]});
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  EXPECT_GE(offset(p, tex), 0);
  KiPrimitiveDestroy(p);
}

// Each declared code takes data, the first and the last of a short declaration and
// of one longer than the builder holds in its own record alike; others are refused.
TEST_F(BuilderTest, EveryDeclaredCodeTakesVertexData) {
  for (const std::vector<KtNat32> *codes : {&kOneCode, &kManyCodes}) {
    SCOPED_TRACE(testing::Message() << codes->size() << " declared codes");
    ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
    ASSERT_EQ(KiPolygonalSetProperties(static_cast<KtInt32>(codes->size()), codes->data()), 0u);
    const float values[3] = {0.25f, 0.5f, 0.75f};
    const _data d = ki::data_ptr(values);
    for (const KtPoint &q : kSquare) {
      ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &q, nullptr), 0u);
      // In the short declaration front and back are the same code, so it is simply set twice with
      // the same values.
      EXPECT_EQ(KiPolygonalAddVertexData(nullptr, codes->front(), &d), 0u);
      EXPECT_EQ(KiPolygonalAddVertexData(nullptr, codes->back(), &d), 0u);
    }
    const KtNat32 undeclared = KI_VERT_PROPERTY_SCREEN;
    EXPECT_EQ(KiPolygonalAddVertexData(nullptr, undeclared, &d), kFailed);
    KtPrim *p = KiPrimitiveEndPolygonal();
    ASSERT_NE(p, nullptr);
    for (KtNat32 code : *codes) EXPECT_GE(offset(p, code), 0) << code;
    const KtInt32 last_at = offset(p, codes->back());
    ASSERT_GE(last_at, 0);
    for (KtVert *v : vertices(p)) {
      float uv[2];
      std::memcpy(uv, reinterpret_cast<const char *>(v) + last_at, sizeof uv);
      EXPECT_EQ(uv[0], 0.25f);
      EXPECT_EQ(uv[1], 0.5f);
    }
    KiPrimitiveDestroy(p);
  }
}

TEST_F(BuilderTest, CovertexTakesThePosition) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  const KtNat32 covert = KI_VERT_PROPERTY_COVERT;
  EXPECT_EQ(KiPolygonalSetCovert(key(0), key(1)), kFailed);  // nothing declared yet
  ASSERT_EQ(KiPolygonalSetProperties(1, &covert), 0u);
  add({kSquare[0], kSquare[1], kSquare[2], pt(7, 7)});
  EXPECT_EQ(KiPolygonalSetCovert(key(0), nullptr), kFailed);
  EXPECT_EQ(KiPolygonalSetCovert(key(0), key(9)), kFailed);
  // The last new vertex has key 3 and lies at (7, 7). It gets vertex 0 as its covertex, and vertex
  // 0 is moved from (0, 0) to that position, as the checks below confirm.
  ASSERT_EQ(KiPolygonalSetCovert(nullptr, key(0)), 0u);  // the last new vertex
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  const auto all = vertices(p);
  EXPECT_EQ(ptr_at(all[3], offset(p, covert)), all[0]);
  EXPECT_EQ(position(p, all[0]), (P3{7, 7, 0}));
  KiPrimitiveDestroy(p);
}

/* ---- holes and edges --------------------------------------------------------------------------------------- */

// A 4 x 4 square with a 2 x 2 square hole in its middle (listed clockwise).
void square_with_hole() {
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  for (const KtPoint &q : {pt(0, 0), pt(4, 0), pt(4, 4), pt(0, 4)})
    ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &q, nullptr), 0u);
  ASSERT_EQ(KiPolygonalBeginLoop(), 0u);
  // The hole winds against the outer loop, so that in the joined ring its area counts negative.
  for (const KtPoint &q : {pt(1, 1), pt(1, 3), pt(3, 3), pt(3, 1)})
    ASSERT_EQ(KiPolygonalAddNewVertex(nullptr, &q, nullptr), 0u);
  ASSERT_EQ(KiPolygonalEndLoop(), 0u);
  ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
}

TEST_F(BuilderTest, HoleBecomesPartOfOneRing) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  square_with_hole();
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(polygons(p).size(), 1u);
  const auto ring = corner_positions(p, polygons(p)[0]);
  // Four outer corners, four of the hole, and two more because the ring passes both ends of the
  // bridge twice, once going in and once coming back.
  EXPECT_EQ(ring.size(), 4u + 4u + 2u);
  // The bridge is walked in both directions, so its two passes cancel and only the outer area less
  // the hole remains.
  EXPECT_DOUBLE_EQ(shoelace(ring), 16.0 - 4.0);
  // The bridge joins the hole's lowest-leftmost vertex to the outer corner nearest it.
  EXPECT_EQ(std::count(ring.begin(), ring.end(), P3{1, 1, 0}), 2);
  EXPECT_EQ(std::count(ring.begin(), ring.end(), P3{0, 0, 0}), 2);
  EXPECT_NE(ptr_at(p->properties, offset(p, KI_PRIM_PROPERTY_EDGES)), nullptr);
  KiPrimitiveDestroy(p);
}

TEST_F(BuilderTest, HoleOfReferencesAfterAnOuterLoopOfReferences) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  ASSERT_EQ(KiPolygonalBeginAddVertices(), 0u);
  add({pt(0, 0), pt(4, 0), pt(4, 4), pt(0, 4), pt(1, 1), pt(1, 3), pt(3, 3), pt(3, 1)});
  ASSERT_EQ(KiPolygonalEndAddVertices(), 0u);
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  refs({0, 1, 2, 3});
  EXPECT_EQ(KiPolygonalEndLoop(), kNotNow);
  ASSERT_EQ(KiPolygonalBeginLoop(), 0u);  // ends the outer loop
  refs({4, 5, 6, 7});
  // The hole was not ended by a call of its own; ending the polygon closes it first.
  ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(polygons(p).size(), 1u);
  const auto ring = corner_positions(p, polygons(p)[0]);
  EXPECT_EQ(ring.size(), 10u);
  EXPECT_DOUBLE_EQ(shoelace(ring), 12.0);
  // The ring has ten corners over eight vertices: the bridge repeats corners and makes no new
  // vertices.
  EXPECT_EQ(vertices(p).size(), 8u);
  KiPrimitiveDestroy(p);
}

TEST_F(BuilderTest, BeginPolygonEndsAPolygonWithEndedLoops) {
  // The hole was ended, the polygon was not: the next polygon must not become a hole.
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  add({pt(0, 0), pt(4, 0), pt(4, 4), pt(0, 4)}, 0, false);
  ASSERT_EQ(KiPolygonalBeginLoop(), 0u);
  add({pt(1, 1), pt(1, 3), pt(3, 3), pt(3, 1)}, 0, false);
  ASSERT_EQ(KiPolygonalEndLoop(), 0u);
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  add({pt(10, 0), pt(11, 0), pt(11, 1)}, 0, false);
  ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  const auto polys = polygons(p);
  ASSERT_EQ(polys.size(), 2u);
  EXPECT_EQ(corners(p, polys[0]).size(), 3u);
  // The older polygon keeps its hole, 4 + 4 + 2 corners, and the later triangle stands alone at
  // the front of the ring.
  EXPECT_EQ(corners(p, polys[1]).size(), 10u);
  KiPrimitiveDestroy(p);
}

TEST_F(BuilderTest, SingularHolesUnderCheckBit2) {
  for (const bool check : {false, true}) {
    SCOPED_TRACE(check ? "checked" : "unchecked");
    set_bits(KI_CONTROL_POLYGONS_CHECKS, check ? KI_POLYGONS_CHECK_LOOPS : 0);
    ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
    ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
    add({pt(0, 0), pt(4, 0), pt(4, 4), pt(0, 4)}, 0, false);
    ASSERT_EQ(KiPolygonalBeginLoop(), 0u);
    add({pt(2, 2), pt(2, 2), pt(2, 2)}, 0, false);
    // Unchecked, the hole borrows the outer loop's normal and is bridged in.
    EXPECT_EQ(KiPolygonalEndLoop(), check ? kFailed : 0u);
    EXPECT_EQ(KiPolygonalEndPolygon(), 0u);
    KtPrim *p = KiPrimitiveEndPolygonal();
    ASSERT_NE(p, nullptr);
    // Checked, the refused hole leaves the plain outer loop. Unchecked, its three coincident
    // corners and the two repeated bridge corners are added: 4 + 3 + 2 = 9.
    EXPECT_EQ(corners(p, polygons(p)[0]).size(), check ? 4u : 9u);
    KiPrimitiveDestroy(p);
  }
}

// The first edge whose ends are the two vertices.
KtEdge *edge_between(KtPrim *p, KtVert *a, KtVert *b) {
  auto *first = static_cast<KtEdge *>(ptr_at(p->properties, offset(p, KI_PRIM_PROPERTY_EDGES)));
  const KtInt32 next = offset(p, KI_EDGE_PROPERTY_NEXT), vr = offset(p, KI_EDGE_PROPERTY_VREFS);
  for (KtEdge *e = first; e;) {
    auto *r = static_cast<KtVertexReference *>(ptr_at(e, vr));
    // An edge's two vertex references are linked, so r->next is its other end. Both orders are
    // tried because an edge has no preferred direction for the caller.
    if ((r->datum == a && r->next->datum == b) || (r->datum == b && r->next->datum == a)) return e;
    e = static_cast<KtEdge *>(ptr_at(e, next));
    // The edges form a ring, so coming back to the first means that none matched. A null link ends
    // the walk as well, through the loop condition.
    if (e == first) break;
  }
  return nullptr;
}

KtBitfield edge_flags(KtPrim *p, KtEdge *e) {
  KtBitfield f;
  std::memcpy(&f, reinterpret_cast<char *>(e) + offset(p, KI_EDGE_PROPERTY_FLAGS), sizeof f);
  return f;
}

TEST_F(BuilderTest, EdgeFlagsAfterThePolygons) {
  constexpr KtBitfield kMark = 0x40000u;
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_POLYGONS), 0u);
  ASSERT_EQ(KiPolygonalBeginAddVertices(), 0u);
  add({pt(0, 0), pt(1, 0), pt(0, 1), pt(1, 1)});
  ASSERT_EQ(KiPolygonalEndAddVertices(), 0u);
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);
  refs({0, 1, 2});
  ASSERT_EQ(KiPolygonalBeginPolygon(), 0u);  // ends the first
  refs({2, 1, 3});
  ASSERT_EQ(KiPolygonalEndPolygon(), 0u);
  ASSERT_EQ(KiPolygonalBeginEdges(), 0u);
  EXPECT_EQ(KiPolygonalSetEdgeFlag(key(2), key(1), kMark), 0u);   // the shared edge, either order
  EXPECT_EQ(KiPolygonalSetEdgeFlag(key(0), key(3), kMark), 0u);   // no edge: nothing
  EXPECT_EQ(KiPolygonalSetEdgeFlag(key(0), key(99), kMark), 0u);  // unknown key: nothing
  ASSERT_EQ(KiPolygonalEndEdges(), 0u);
  KtPrim *p = KiPrimitiveEndPolygonal();
  ASSERT_NE(p, nullptr);
  const auto v = vertices(p);
  KtEdge *shared = edge_between(p, v[1], v[2]);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(edge_flags(p, shared) & (kMark | KI_EDGE_FLAG_SHARED), kMark | KI_EDGE_FLAG_SHARED);
  int marked = 0, edges = 0;
  // Two triangles of three edges sharing one make five. Finding exactly one marked among them
  // shows that the calls with no such edge or with an unknown key touched nothing.
  for (auto [a, b] : {std::pair{0, 1}, {1, 2}, {2, 0}, {1, 3}, {3, 2}}) {
    KtEdge *e = edge_between(p, v[a], v[b]);
    ASSERT_NE(e, nullptr);
    ++edges;
    marked += (edge_flags(p, e) & kMark) != 0;
  }
  EXPECT_EQ(edges, 5);
  EXPECT_EQ(marked, 1);
  KiPrimitiveDestroy(p);
}

TEST_F(BuilderTest, EdgePhaseOfAFailedSectionEndsWithNull) {
  ASSERT_EQ(KiPrimitiveBeginPolygonal(KI_POLYGONAL_TRIANGLE_STRIP), 0u);
  add({pt(0, 0), pt(1, 0)});  // no triangle
  // Beginning the edge phase reports success even though no polygon came out; the failure first
  // shows when a flag is set, and then in the null result.
  EXPECT_EQ(KiPolygonalBeginEdges(), 0u);
  EXPECT_EQ(KiPolygonalSetEdgeFlag(key(0), key(1), 1), kFailed);
  EXPECT_EQ(KiPrimitiveEndPolygonal(), nullptr);
}

}  // namespace
