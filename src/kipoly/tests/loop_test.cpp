// Loop preparation and the hole merge: projections, bridges to the nearest
// boundary vertex, bridges around a blocking edge, holes bridged to earlier holes,
// and the re-projection warning.

#include <algorithm>
#include <cmath>

#include "py_test.h"

namespace {

using namespace pytest;

// A mesh of one polygon with the given loops (positions listed loop after loop).
KtPrim *polygon_with_holes(const std::vector<std::vector<P3>> &loops) {
  std::vector<P3> positions;
  std::vector<KtNat32> sizes, indices;
  for (const auto &loop : loops) {
    sizes.push_back(static_cast<KtNat32>(loop.size()));
    for (const P3 &p : loop) {
      indices.push_back(static_cast<KtNat32>(positions.size()));
      positions.push_back(p);
    }
  }
  const KtNat32 loop_count = static_cast<KtNat32>(loops.size());
  const KtNat32 world = KI_VERT_PROPERTY_WORLD;
  const _data values[1] = {array_of(positions.data())};
  return KiPrimitiveCreateMesh(1, &loop_count, sizes.data(), indices.data(), 1, &world, values);
}

long count_of(const std::vector<P3> &ring, const P3 &p) { return std::count(ring.begin(), ring.end(), p); }

const std::vector<P3> kOuter = {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}};
const std::vector<P3> kHole = {{1, 1, 0}, {1, 3, 0}, {3, 3, 0}, {3, 1, 0}};  // clockwise

TEST_F(PolyTest, SquareWithASquareHole) {
  KtPrim *p = polygon_with_holes({kOuter, kHole});
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(polygons(p).size(), 1u);
  const auto ring = corner_positions(p, polygons(p)[0]);
  ASSERT_EQ(ring.size(), 10u);  // outer, hole and the two bridge references
  EXPECT_DOUBLE_EQ(shoelace(ring), 16.0 - 4.0);
  // The hole's leftmost (then lowest) corner is bridged to the nearest outer corner.
  EXPECT_EQ(count_of(ring, {1, 1, 0}), 2);
  EXPECT_EQ(count_of(ring, {0, 0, 0}), 2);
  // The polygon starts at the outer loop's extreme corner, and the ring runs T2, F2,
  // around the hole back to F, then T.
  EXPECT_EQ(ring, (std::vector<P3>{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}, {1, 1, 0}, {1, 3, 0},
                                   {3, 3, 0}, {3, 1, 0}, {1, 1, 0}}));
  const auto pl = plane(p, polygons(p)[0]);
  EXPECT_FLOAT_EQ(pl[2], 1.0f);
  EXPECT_NE(p->flags & KI_PRIM_FLAG_EDGES, 0u);
  EXPECT_EQ(p->flags & KI_PRIM_FLAG_TRIANGULATED, 0u);
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, TheLoopFurthestLeftIsTheOuterOne) {
  // The hole listed first: the merge still takes the square as the outer boundary.
  KtPrim *p = polygon_with_holes({kHole, kOuter});
  ASSERT_NE(p, nullptr);
  const auto ring = corner_positions(p, polygons(p)[0]);
  ASSERT_EQ(ring.size(), 10u);
  EXPECT_DOUBLE_EQ(shoelace(ring), 12.0);
  EXPECT_EQ(ring.front(), (P3{0, 0, 0}));
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, RightHoleBridgesToTheLeftHole) {
  const std::vector<P3> outer = {{0, 0, 0}, {10, 0, 0}, {10, 4, 0}, {0, 4, 0}};
  const std::vector<P3> right = {{6, 1, 0}, {6, 3, 0}, {8, 3, 0}, {8, 1, 0}};
  const std::vector<P3> left = {{2, 1, 0}, {2, 3, 0}, {4, 3, 0}, {4, 1, 0}};
  KtPrim *p = polygon_with_holes({outer, right, left});
  ASSERT_NE(p, nullptr);
  const auto ring = corner_positions(p, polygons(p)[0]);
  ASSERT_EQ(ring.size(), 16u);
  EXPECT_DOUBLE_EQ(shoelace(ring), 40.0 - 4.0 - 4.0);
  EXPECT_EQ(count_of(ring, {0, 0, 0}), 2);  // the left hole to the boundary
  EXPECT_EQ(count_of(ring, {2, 1, 0}), 2);
  EXPECT_EQ(count_of(ring, {4, 1, 0}), 2);  // the right hole to the left one
  EXPECT_EQ(count_of(ring, {6, 1, 0}), 2);
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, BlockedBridgeGoesToTheBlockingEdge) {
  // A spike up from the bottom stands between the hole and the nearest corner (the tip
  // of a tooth from the left): the bridge goes to the spike's top instead.
  const std::vector<P3> outer = {{0, 0, 0},   {5, 0, 0},  {5.2f, 9, 0}, {5.4f, 0, 0}, {10, 0, 0},
                                 {10, 10, 0}, {0, 10, 0}, {0, 5.2f, 0}, {4, 5, 0},    {0, 4.8f, 0}};
  const std::vector<P3> hole = {{6, 5, 0}, {6, 6, 0}, {7, 6, 0}, {7, 5, 0}};
  KtPrim *p = polygon_with_holes({outer, hole});
  ASSERT_NE(p, nullptr);
  const auto ring = corner_positions(p, polygons(p)[0]);
  ASSERT_EQ(ring.size(), 16u);
  EXPECT_EQ(count_of(ring, {4, 5, 0}), 1);
  EXPECT_EQ(count_of(ring, {5.2f, 9, 0}), 2);
  EXPECT_EQ(count_of(ring, {6, 5, 0}), 2);
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, EqualCostsAreDecidedByTheWedges) {
  // The diamond's leftmost corner is as far from (0, 0) as from (0, 10): the rule
  // for equal costs takes the later corner here.
  const std::vector<P3> outer = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}};
  const std::vector<P3> diamond = {{2, 5, 0}, {3, 6, 0}, {4, 5, 0}, {3, 4, 0}};
  KtPrim *p = polygon_with_holes({outer, diamond});
  ASSERT_NE(p, nullptr);
  const auto ring = corner_positions(p, polygons(p)[0]);
  EXPECT_EQ(count_of(ring, {0, 10, 0}), 2);
  EXPECT_EQ(count_of(ring, {0, 0, 0}), 1);
  KiPrimitiveDestroy(p);
}

TEST_F(PolyTest, HoleInAnotherPlaneIsProjectedAgainWithAWarning) {
  kitest::DiagnosticCapture capture;
  // The hole stands in the plane x = 2 inside a polygon lying in z = 0.
  const std::vector<P3> upright = {{2, 1, 0}, {2, 1, 1}, {2, 3, 1}, {2, 3, 0}};
  KtPrim *p = polygon_with_holes({kOuter, upright});
  ASSERT_NE(p, nullptr);
  const auto warnings = capture.numbered(KI_DIAG_POLYGONS_REPROJECTED);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].status, 0x20000000u);
  EXPECT_EQ(warnings[0].module, 3u);
  EXPECT_TRUE(warnings[0].args.empty());
  EXPECT_EQ(corner_positions(p, polygons(p)[0]).size(), 10u);
  KiPrimitiveDestroy(p);
}

// Loop preparation on its own: a ring over fresh vertices of a primitive.
class PrepareTest : public PolyTest {
 protected:
  void SetUp() override {
    PolyTest::SetUp();
    prim = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), KI_PRIM_TYPE_MESH);
    ASSERT_NE(prim, nullptr);
    world = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_WORLD);
  }
  void TearDown() override {
    if (ring) KiVertexReferenceDestroy(prim, ring, 0);
    for (KtVert *v : made) KiVertexDestroy(prim, v);
    KiPrimitiveDestroy(prim);
  }
  KtVertexReference *make_ring(const std::vector<P3> &points) {
    KtVertexReference *last = nullptr;
    for (const P3 &q : points) {
      KtVert *v = KiVertexCreate(prim);
      std::memcpy(reinterpret_cast<char *>(v) + world, q.data(), sizeof q);
      made.push_back(v);
      last = KiVertexReferenceAppend(last, KiVertexReferenceCreate(v));
    }
    ring = last->next;
    return ring;
  }
  KtPrim *prim = nullptr;
  KtInt32 world = -1;
  KtVertexReference *ring = nullptr;
  std::vector<KtVert *> made;
};

TEST_F(PrepareTest, ProjectionFollowsTheLargestNormalComponent) {
  struct Case {
    std::vector<P3> loop;
    KtInt32 u, v, orientation;
    P3 extreme;
  };
  const std::vector<Case> cases = {
      {{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 0, 1, 1, {0, 0, 0}},   // +z
      {{{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}, 0, 1, 0, {0, 0, 0}},   // -z
      {{{5, 0, 0}, {5, 1, 0}, {5, 1, 1}, {5, 0, 1}}, 1, 2, 1, {5, 0, 0}},   // +x: u = y, v = z
      {{{0, 5, 0}, {0, 5, 1}, {1, 5, 1}, {1, 5, 0}}, 2, 0, 1, {0, 5, 0}},   // +y: u = z, v = x
      {{{0, 5, 0}, {1, 5, 0}, {1, 5, 1}, {0, 5, 1}}, 2, 0, 0, {0, 5, 0}},   // -y
  };
  for (const Case &c : cases) {
    KtPolygonalLoop *loop = ks_py_loop_create(prim, make_ring(c.loop));
    ASSERT_NE(loop, nullptr);
    KtFloat normal[3] = {0, 0, 0};
    ASSERT_EQ(ks_py_loop_prepare(loop, world, normal), 0u);
    EXPECT_EQ(loop->u_axis, c.u);
    EXPECT_EQ(loop->v_axis, c.v);
    EXPECT_EQ(loop->orientation, c.orientation);
    EXPECT_EQ(position(prim, static_cast<KtVert *>(loop->start->datum)), c.extreme);
    EXPECT_FLOAT_EQ(std::fabs(normal[0]) + std::fabs(normal[1]) + std::fabs(normal[2]), 1.0f);
    ks_py_loop_release(loop, true);
    ring = nullptr;
  }
}

TEST_F(PrepareTest, DegenerateLoopBorrowsTheNormalGiven) {
  KtPolygonalLoop *loop = ks_py_loop_create(prim, make_ring({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}));
  ASSERT_NE(loop, nullptr);
  KtFloat normal[3] = {0, 0, 0};
  EXPECT_EQ(ks_py_loop_prepare(loop, world, normal), 2u);
  KtFloat given[3] = {0, 1, 0};
  ASSERT_EQ(ks_py_loop_prepare(loop, world, given), 0u);
  EXPECT_EQ(loop->u_axis, 2);
  EXPECT_EQ(loop->v_axis, 0);
  EXPECT_EQ(given[1], 1.0f);  // kept
  EXPECT_EQ(loop->u_min, 1.0f);
  EXPECT_EQ(loop->u_max, 3.0f);
  EXPECT_EQ(ks_py_loop_prepare(nullptr, world, given), 0x40000012u);
  ks_py_loop_release(loop, false);
}

}  // namespace
