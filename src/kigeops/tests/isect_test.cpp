// Pairs of polygons cut where they cross: crossings, touches, snapping onto the
// other plane, and the walls that cut coplanar and parallel polygons and polygons
// along edges lying in the other's plane.

#include <cmath>

#include "go_loops.hpp"
#include "go_prim_test.h"

namespace {

using namespace goprim;

struct Pairs : KernelTest {
  void SetUp() override {
    KernelTest::SetUp();
    ks_go_reset_offsets();
    ks_go_vars()->eps = 1e-5;
    ASSERT_EQ(go_init_d0(), 0u);
  }
  void TearDown() override {
    ks_go_vars()->coplanar.store(0);
    for (KtPrim *p : made) {
      EXPECT_EQ(ks_go_prim_destroy_loops(p), 0u);
      KiPrimitiveDestroy(p);
    }
    EXPECT_EQ(go_term_d0(), 0u);
  }
  KtPrim *quad(const std::vector<P3> &corners) {
    KtPrim *p = mesh(corners, {{0, 1, 2, 3}});
    EXPECT_EQ(ks_go_init_contents(p), 0u);
    EXPECT_EQ(ks_go_prim_create_loops(p), 0u);
    made.push_back(p);
    return p;
  }
  KtStatus intersect(KtPrim *a, KtPrim *b, bool split_both = false) {
    const GoOffsets *oa = ks_go_get_offsets(a), *ob = ks_go_get_offsets(b);
    return go_poly_intersect_poly(a, polygons(a)[0], oa, b, polygons(b)[0], ob, split_both);
  }
  size_t cut_edges(KtPrim *p) {
    const GoOffsets *o = ks_go_get_offsets(p);
    size_t n = 0;
    go::for_each_edge(p, o, [&](KtEdge *e) { n += (go::edge_flags(e, o) & go::kEdgeCut) != 0; });
    return n;
  }
  double area(KtPrim *p) {
    double sum = 0;
    for (KtPolygon *q : polygons(p)) sum += KiPolygonEvaluateArea(p, q);
    return sum;
  }
  std::vector<KtPrim *> made;
};

const std::vector<P3> kUnit = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// A square standing in the plane x = at, reaching y from -0.5 to 1.5 and z from
// -0.5 to 0.5.
std::vector<P3> standing(float at) { return {{at, -0.5f, -0.5f}, {at, 1.5f, -0.5f}, {at, 1.5f, 0.5f}, {at, -0.5f, 0.5f}}; }

TEST_F(Pairs, SquaresCrossingThroughTheMiddleGiveOneSegment) {
  KtPrim *a = quad(kUnit), *b = quad(standing(0.5f));
  ASSERT_EQ(intersect(a, b), 0u);
  EXPECT_EQ(polygons(a).size(), 2u);
  EXPECT_EQ(cut_edges(a), 1u);
  EXPECT_EQ(cut_edges(b), 0u) << "split-both off";
  ASSERT_EQ(ks_go_prim_destroy_loops(a), 0u);
  for (KtPolygon *q : polygons(a)) EXPECT_NEAR(KiPolygonEvaluateArea(a, q), 0.5, 1e-5);
  KtPrim *c = quad(kUnit), *d = quad(standing(0.5f));
  ASSERT_EQ(intersect(c, d, true), 0u);
  EXPECT_EQ(cut_edges(d), 1u) << "the chord of the first square, inside the second";
}

TEST_F(Pairs, AVertexTouchCutsNothing) {
  KtPrim *a = quad(kUnit);
  KtPrim *b = quad({{0.5f, 0.5f, 0}, {0.5f, 1, 1}, {0.5f, 0.5f, 2}, {0.5f, 0, 1}});
  ASSERT_EQ(intersect(a, b, true), 0u);
  EXPECT_EQ(cut_edges(a), 0u);
  EXPECT_EQ(cut_edges(b), 0u);
  EXPECT_EQ(polygons(a).size(), 1u);
}

TEST_F(Pairs, VerticesAlmostOnTheOtherPlaneSnapOntoIt) {
  // The plane at x = 0.997 passes 0.003 from two corners: no sliver is cut off.
  KtPrim *a = quad(kUnit), *b = quad(standing(0.997f));
  ASSERT_EQ(intersect(a, b), 0u);
  EXPECT_EQ(cut_edges(a), 0u);
  EXPECT_EQ(polygons(a).size(), 1u);
  KtPrim *c = quad(kUnit), *d = quad(standing(0.9f));
  ASSERT_EQ(intersect(c, d), 0u);
  EXPECT_EQ(polygons(c).size(), 2u);
}

TEST_F(Pairs, CoplanarAndParallelPolygonsAreCutByWallsOnlyWhenAsked) {
  struct Case {
    float z;        // height of the second square
    KtBitfield on;  // coplanar control
    bool cut;
  };
  const Case cases[] = {{0, 0, false}, {0, 0x1, true}, {0.5f, 0x1, true}, {2, 0x1, false}};
  for (const Case &k : cases) {
    KtPrim *a = quad(kUnit);
    KtPrim *b = quad({{0.5f, 0.25f, k.z}, {1.5f, 0.25f, k.z}, {1.5f, 0.75f, k.z}, {0.5f, 0.75f, k.z}});
    ks_go_vars()->coplanar.store(k.on);
    ASSERT_EQ(intersect(a, b), 0u) << k.z;
    EXPECT_EQ(cut_edges(a) > 0, k.cut) << k.z << " " << k.on;
    ks_go_vars()->coplanar.store(0);
  }
  for (KtPrim *p : made) EXPECT_EQ(ks_go_prim_destroy_loops(p), 0u);
  EXPECT_NEAR(area(made[2]), 1.0, 1e-5) << "cut, nothing lost";
}

TEST_F(Pairs, AnEdgeInTheOtherPlaneCutsItWithAWallOnlyWhenAsked) {
  for (KtBitfield on : {0u, 0x2u}) {
    KtPrim *a = quad(kUnit);
    KtPrim *b = quad({{0.25f, 0, -0.5f}, {0.75f, 0, -0.5f}, {0.75f, 0, 0.5f}, {0.25f, 0, 0.5f}});
    ks_go_vars()->coplanar.store(on);
    ASSERT_EQ(intersect(a, b), 0u);
    EXPECT_EQ(polygons(b).size(), on ? 2u : 1u) << on;
    EXPECT_EQ(cut_edges(a), 0u) << on;
    ks_go_vars()->coplanar.store(0);
  }
}

}  // namespace
