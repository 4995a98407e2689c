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

// A polygon crossing the other's plane from x = 0 to x = 4 with a notch whose tip
// touches the plane at x = tip: its inside splits there into two overlaps that meet
// at one t. They make one chain through the tip, unless one is shorter than 0.005 of
// the other, which then goes (a short one ahead is taken into the long one behind,
// a short one behind is dropped).
TEST_F(Pairs, OverlapsMeetingAtOneTChainOrDropTheShortOne) {
  struct Case {
    float tip, half_width;
    size_t polygons, cuts;
  } cases[] = {{2, 0.5f, 3, 2}, {3.99f, 0.005f, 2, 1}, {0.01f, 0.005f, 2, 1}, {3.9f, 0.05f, 3, 2}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.tip);
    KtPrim *a = mesh({{0, -1, 0}, {4, -1, 0}, {4, 1, 0}, {k.tip + k.half_width, 1, 0}, {k.tip, 0, 0},
                      {k.tip - k.half_width, 1, 0}, {0, 1, 0}},
                     {{0, 1, 2, 3, 4, 5, 6}});
    ASSERT_EQ(ks_go_init_contents(a), 0u);
    ASSERT_EQ(ks_go_prim_create_loops(a), 0u);
    made.push_back(a);
    KtPrim *b = quad({{-1, 0, -1}, {5, 0, -1}, {5, 0, 1}, {-1, 0, 1}});
    const double before = area(a);
    ASSERT_EQ(intersect(a, b), 0u);
    EXPECT_EQ(polygons(a).size(), k.polygons);
    EXPECT_EQ(cut_edges(a), k.cuts);
    ASSERT_EQ(ks_go_prim_destroy_loops(a), 0u);
    EXPECT_NEAR(area(a), before, 1e-4);
  }
}

// Places where a boundary meets the plane, entered one after another: a vertex met
// again collects the codes of its visits, a crossing of an edge already crossed is
// the two sides of a bridge, and anything else is a record of its own in t order.
TEST_F(Pairs, PlacesOnTheLineMergeByTheirVertexOrTheirCrossedEdge) {
  KtPrim *a = quad(kUnit);
  const GoOffsets *o = ks_go_get_offsets(a);
  const std::vector<KtVert *> vs = vertices(a);
  std::vector<KtEdge *> es;
  go::for_each_edge(a, o, [&](KtEdge *e) { es.push_back(e); });
  ASSERT_GE(vs.size(), 2u);
  ASSERT_GE(es.size(), 2u);
  constexpr int kNone = -1;
  const float half = 0.5f, short_of_half = std::nextafter(0.5f, 0.0f);
  struct Place {
    int vertex, edge;
    float t;
    KtNat32 code;
  };
  struct Record {
    float t;
    std::vector<KtNat32> codes;
    KtNat32 count;
    int vertex, edge;
  };
  struct Case {
    const char *name;
    std::vector<Place> places;
    std::vector<Record> records;
  } cases[] = {
      {"an edge crossed twice at one t", {{kNone, 0, half, 1}, {kNone, 0, half, 2}}, {{half, {4}, 1, kNone, 0}}},
      {"an edge crossed again a rounding short of the first crossing",
       {{kNone, 0, half, 1}, {kNone, 0, short_of_half, 2}},
       {{half, {4}, 1, kNone, 0}}},
      {"two edges crossed side by side",
       {{kNone, 0, half, 1}, {kNone, 1, short_of_half, 2}},
       {{short_of_half, {2}, 1, kNone, 1}, {half, {1}, 1, kNone, 0}}},
      {"a vertex met along two edges keeps neither", {{0, 0, half, 5}, {0, 1, half, 8}}, {{half, {5, 8}, 2, 0, kNone}}},
      {"a vertex met along one edge twice keeps it", {{0, 0, half, 5}, {0, 0, half, 6}}, {{half, {5, 6}, 2, 0, 0}}},
      {"a touch gives way to what follows it", {{0, kNone, half, 0}, {0, 0, half, 5}}, {{half, {5}, 1, 0, kNone}}},
      {"a touch after another code is dropped", {{0, 0, half, 5}, {0, kNone, half, 3}}, {{half, {5}, 1, 0, 0}}},
      {"a fifth visit is only counted",
       {{0, 0, half, 5}, {0, 0, half, 6}, {0, 0, half, 7}, {0, 0, half, 8}, {0, 0, half, 9}},
       {{half, {5, 6, 7, 8}, 5, 0, 0}}},
      {"places of one t stay in the order they came",
       {{0, kNone, half, 1}, {1, kNone, half, 2}, {kNone, 0, half, 1}},
       {{half, {1}, 1, 0, kNone}, {half, {2}, 1, 1, kNone}, {half, {1}, 1, kNone, 0}}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    GoIsect *list = nullptr;
    for (const Place &p : k.places) {
      const KtFloat point[3] = {p.t, 0, 0};
      ASSERT_EQ(go_update_isect_ll(&list, point, p.vertex == kNone ? nullptr : vs[p.vertex], p.t,
                                   p.edge == kNone ? nullptr : es[p.edge], p.code),
                0u);
    }
    size_t i = 0;
    for (const GoIsect *r = list; r; r = r->next, ++i) {
      ASSERT_LT(i, k.records.size());
      const Record &want = k.records[i];
      EXPECT_EQ(r->t, want.t) << i;
      EXPECT_EQ(r->count, want.count) << i;
      for (size_t c = 0; c < want.codes.size(); ++c) EXPECT_EQ(r->codes[c], want.codes[c]) << i << " " << c;
      EXPECT_EQ(r->vertex, want.vertex == kNone ? nullptr : vs[want.vertex]) << i;
      EXPECT_EQ(r->edge, want.edge == kNone ? nullptr : es[want.edge]) << i;
    }
    EXPECT_EQ(i, k.records.size());
    EXPECT_EQ(go_clean_isect_ll(list), 0u);
  }
}

}  // namespace
