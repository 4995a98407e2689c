// Cutting a polygon along chains of segments: edges split where segments end on
// them, new edges hooked into the loops, and polygons split by what the cuts close.

#include <algorithm>
#include <cmath>

#include "go_loops.hpp"
#include "go_prim_test.h"
#include "ki_fault.hpp"

namespace {

using namespace goprim;

// Each test starts from one 2 x 2 square in the z = 0 plane, counter-clockwise, with its loops
// already built, and cuts it through `poly`. `p`, `o` and `poly` belong together: a test that
// rebuilds the primitive must fetch all three again.
struct Cuts : KernelTest {
  void SetUp() override {
    KernelTest::SetUp();
    p = mesh({{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, {{0, 1, 2, 3}});
    ASSERT_EQ(ks_go_init_contents(p), 0u);
    ASSERT_EQ(ks_go_prim_create_loops(p), 0u);
    o = ks_go_get_offsets(p);
    poly = polygons(p)[0];
  }
  void TearDown() override {
    // The settings live outside the fixture, so they are put back here as well: a failed ASSERT
    // leaves a test before it reaches any reset of its own.
    ks_go_vars()->edges_only.store(0);
    ks_go_vars()->min_segment.store(0);
    KiPrimitiveDestroy(p);
  }
  // The edge from a to b.
  KtEdge *edge(const P3 &a, const P3 &b) {
    // Direction counts: an edge is found only from its start to its end, so the top edge of the
    // square is asked for as (2, 2) to (0, 2). Once an edge has been split, its old pair of ends
    // no longer finds anything.
    for (KtEdge *e : edges())
      if (position(p, go::edge_start(e, o)) == a && position(p, go::edge_end(e, o)) == b) return e;
    return nullptr;
  }
  KtVert *vertex_at(const P3 &a) {
    // Coordinates are compared exactly, so callers must pass the same float values the vertex was
    // made from; a miss gives null.
    for (KtVert *v : vertices(p))
      if (position(p, v) == a) return v;
    return nullptr;
  }
  std::vector<KtEdge *> edges() {
    std::vector<KtEdge *> out;
    go::for_each_edge(p, o, [&](KtEdge *e) { out.push_back(e); });
    return out;
  }
  std::vector<KtEdge *> cut_edges() {
    std::vector<KtEdge *> out;
    for (KtEdge *e : edges())
      if (go::edge_flags(e, o) & go::kEdgeCut) out.push_back(e);
    return out;
  }
  // A chain through the points: every record starts a segment but the last.
  std::vector<GoPtOnLine> chain(const std::vector<P3> &points) {
    // The vector gets its full size at once because the `next` links point into its own storage.
    // Growing or copying the result later would leave the links pointing at the old records.
    std::vector<GoPtOnLine> out(points.size());
    for (size_t i = 0; i < points.size(); ++i) {
      GoPtOnLine &r = out[i];
      // Zeroing leaves a record without an edge, a vertex or a successor, which is how a point
      // inside the polygon is given. Tests fill in `edge[0]` or `vertex[0]` for points on the
      // boundary or on an existing corner.
      std::memset(&r, 0, sizeof r);
      std::memcpy(r.point, points[i].data(), sizeof r.point);
      r.state = i + 1 < points.size() ? go::kSegmentStart : go::kSegmentEnd;
    }
    // Writing the bound as `i + 1 < size` keeps an empty chain from wrapping around, and the last
    // record keeps its null `next`.
    for (size_t i = 0; i + 1 < out.size(); ++i) out[i].next = &out[i + 1];
    return out;
  }
  // The records are updated in place: after a cut, `vertex[0]` holds the vertex used for that
  // point, which later checks read back.
  KtStatus cut(std::vector<GoPtOnLine> &c) { return ks_go_add_intersect_edges(p, poly, o, c.data(), true); }
  size_t loop_count(KtPolygon *q) {
    size_t n = 0;
    go::Loop *first = go::loops_of(q, o);
    // The walk ends at a null link or on returning to the first loop, so it counts both open lists
    // and rings, and gives 0 for a polygon without loops.
    for (go::Loop *l = first; l;) {
      ++n;
      l = l->next;
      if (l == first) break;
    }
    return n;
  }

  KtPrim *p = nullptr;
  const GoOffsets *o = nullptr;
  KtPolygon *poly = nullptr;
};

TEST_F(Cuts, ASegmentAcrossAQuadSplitsItInTwo) {
  auto c = chain({{1, 0, 0}, {1, 2, 0}});
  c[0].edge[0] = edge({0, 0, 0}, {2, 0, 0});
  c[1].edge[0] = edge({2, 2, 0}, {0, 2, 0});
  ASSERT_EQ(cut(c), 0u);
  auto ps = polygons(p);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(plane(p, ps[1]), plane(p, ps[0]));
  auto cuts = cut_edges();
  ASSERT_EQ(cuts.size(), 1u);
  EXPECT_EQ(go::edge_flags(cuts[0], o), go::kEdgeOperators | go::kEdgeCut | go::kEdgeSplitOff);
  KtPolygon **sides = go::edge_polys(cuts[0], o);
  EXPECT_NE(sides[0], sides[1]);
  // Which part lies on which side of the cut is left open; the two sides only have to be the two
  // parts.
  EXPECT_TRUE((sides[0] == ps[0] && sides[1] == ps[1]) || (sides[0] == ps[1] && sides[1] == ps[0]));
  // Four edges to begin with, one more for each of the two that are split, and the cut itself: 4 +
  // 2 + 1 = 7.
  EXPECT_EQ(edges().size(), 7u) << "two splits and the cut";
  ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u);
  for (KtPolygon *q : polygons(p)) {
    EXPECT_EQ(corners(p, q).size(), 4u);
    EXPECT_NEAR(KiPolygonEvaluateArea(p, q), 2.0, 1e-5);
  }
  EXPECT_EQ(type_of(p), KI_PRIM_TYPE_MESH);
}

TEST_F(Cuts, ASegmentInsideDanglesAndMakesNoPolygon) {
  auto c = chain({{0.5f, 1, 0}, {1.5f, 1, 0}});
  const size_t before = vertices(p).size();
  ASSERT_EQ(cut(c), 0u);
  EXPECT_EQ(polygons(p).size(), 1u);
  EXPECT_EQ(vertices(p).size(), before + 2);
  ASSERT_EQ(cut_edges().size(), 1u);
  EXPECT_EQ(loop_count(poly), 2u) << "the outer loop and the dangling edge's";
  // The edge closes nothing off, so the same polygon lies on both of its sides.
  EXPECT_EQ(go::edge_polys(cut_edges()[0], o)[0], poly);
  EXPECT_EQ(go::edge_polys(cut_edges()[0], o)[1], poly);
  ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u);
  EXPECT_EQ(corners(p, poly).size(), 4u + 2u + 2u) << "around, out along a bridge, along the edge and back";
  // The bridge and the edge are each walked there and back, which encloses nothing, so the area
  // stays 2 * 2 = 4.
  EXPECT_NEAR(KiPolygonEvaluateArea(p, poly), 4.0, 1e-5);
}

TEST_F(Cuts, AClosedChainInsideMakesAnIslandAndAHole) {
  const std::vector<P3> square = {{0.5f, 0.5f, 0}, {1.5f, 0.5f, 0}, {1.5f, 1.5f, 0}, {0.5f, 1.5f, 0}};
  // Four points make three sides, which still dangle; the polygon is split only when the fourth
  // side closes the square.
  auto open = chain(square);
  ASSERT_EQ(cut(open), 0u);
  auto close = chain({square[3], square[0]});
  // Naming the existing vertices ties the last side to the ends of the first three. Without them
  // the records would be plain inside points, as in the test above, which get vertices of their
  // own.
  close[0].vertex[0] = vertex_at(square[3]);
  close[1].vertex[0] = vertex_at(square[0]);
  ASSERT_NE(close[0].vertex[0], nullptr);
  ASSERT_NE(close[1].vertex[0], nullptr);
  ASSERT_EQ(cut(close), 0u);
  auto ps = polygons(p);
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(loop_count(ps[0]), 2u) << "the outer loop and its hole";
  EXPECT_EQ(loop_count(ps[1]), 1u) << "the island";
  EXPECT_EQ(cut_edges().size(), 4u);
  ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u);
  // The island is 1 x 1, so the outer part keeps 4 - 1 = 3.
  EXPECT_NEAR(KiPolygonEvaluateArea(p, ps[0]), 3.0, 1e-5);
  EXPECT_NEAR(KiPolygonEvaluateArea(p, ps[1]), 1.0, 1e-5);
  EXPECT_TRUE(KiPrimitiveGetFlags(p) & KI_PRIM_FLAG_HOLES);
}

// Holes that a cut leaves inside one part follow that part's boundary in the
// reverse of the order the polygon held them in: each goes right behind it.
TEST_F(Cuts, HolesLeftInOnePartFollowItsBoundaryLastPlacedFirst) {
  // Cuts a square hole of height 1 between x0 and x1, in the same two steps as the test above. An
  // ASSERT that fails in here ends only the lambda, not the test.
  auto hole = [&](float x0, float x1) {
    const std::vector<P3> square = {{x0, 0.5f, 0}, {x1, 0.5f, 0}, {x1, 1.5f, 0}, {x0, 1.5f, 0}};
    auto open = chain(square);
    ASSERT_EQ(cut(open), 0u);
    auto close = chain({square[3], square[0]});
    close[0].vertex[0] = vertex_at(square[3]);
    close[1].vertex[0] = vertex_at(square[0]);
    ASSERT_EQ(cut(close), 0u);
  };
  hole(0.2f, 0.6f);
  hole(1.0f, 1.4f);
  auto holes_of = [&](KtPolygon *q) {
    std::vector<go::Loop *> out;
    go::Loop *first = go::loops_of(q, o);
    for (go::Loop *l = first; l;) {
      if (l->code == go::kLoopHole) out.push_back(l);
      l = l->next;
      if (l == first) break;
    }
    return out;
  };
  // The order has to be noted before the cut, since the cut relinks the loops that are compared
  // below.
  const std::vector<go::Loop *> before = holes_of(poly);
  ASSERT_EQ(before.size(), 2u);
  // The line x = 1.7 passes to the right of both holes, the farther of which ends at 1.4, so
  // neither is touched and both stay in the left part.
  auto across = chain({{1.7f, 0, 0}, {1.7f, 2, 0}});
  across[0].edge[0] = edge({0, 0, 0}, {2, 0, 0});
  across[1].edge[0] = edge({2, 2, 0}, {0, 2, 0});
  ASSERT_EQ(cut(across), 0u);
  KtPolygon *holder = nullptr;
  // Three loops are a boundary and two holes; the part to the right of the cut has its boundary
  // alone.
  for (KtPolygon *q : polygons(p))
    if (loop_count(q) == 3) holder = q;
  ASSERT_NE(holder, nullptr) << "the part left of the cut keeps both holes";
  go::Loop *boundary = go::loops_of(holder, o);
  EXPECT_EQ(boundary->code, go::kLoopOuter);
  EXPECT_EQ(boundary->next, before[1]);
  EXPECT_EQ(boundary->next->next, before[0]);
  ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u);
  // The left part is 1.7 wide and 2 high, less two holes of 0.4 x 1: 3.4 - 0.8 = 2.6.
  EXPECT_NEAR(KiPolygonEvaluateArea(p, holder), 1.7 * 2 - 2 * 0.4, 1e-5);
}

// A segment that starts at a corner is hooked between the corner's two edges
// whichever way the polygon winds, and one that leaves the corner within the wing
// tolerance (half a degree) of an edge there is skipped.
TEST_F(Cuts, ASegmentFromACornerIsHookedBetweenItsEdgesUnlessItRunsAlongOne) {
  // With the far end at distance 1 along an edge, the tangent is the sideways offset that gives
  // the angle: about 0.0052 for 0.3 degrees, inside the tolerance, and about 0.0175 for 1 degree,
  // outside it.
  const double off = std::tan(0.3 * M_PI / 180), clear = std::tan(1.0 * M_PI / 180);
  struct Case {
    const char *name;
    P3 to;
    bool to_corner;
    size_t polygons, cut;
  } cases[] = {
      {"to the opposite corner", {2, 2, 0}, true, 2, 1},
      {"into the polygon", {1, 1, 0}, false, 1, 1},
      {"a degree off the bottom edge", {1, float(clear), 0}, false, 1, 1},
      {"along the bottom edge", {1, 0, 0}, false, 1, 0},
      {"0.3 degrees off the bottom edge", {1, float(off), 0}, false, 1, 0},
      {"0.3 degrees off the left edge", {float(off), 1, 0}, false, 1, 0},
  };
  for (bool clockwise : {false, true}) {
    for (const Case &k : cases) {
      SCOPED_TRACE(std::string(k.name) + (clockwise ? ", clockwise" : ""));
      // Every case needs an uncut square, so the previous primitive goes first; the last one is
      // left for TearDown.
      KiPrimitiveDestroy(p);
      std::vector<P3> corners = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
      // Reversing the corners also reverses the edges, which is why this test finds its places by
      // vertex and not with `edge()`.
      if (clockwise) std::reverse(corners.begin(), corners.end());
      p = mesh(corners, {{0, 1, 2, 3}});
      ASSERT_EQ(ks_go_init_contents(p), 0u);
      ASSERT_EQ(ks_go_prim_create_loops(p), 0u);
      o = ks_go_get_offsets(p);
      poly = polygons(p)[0];
      auto c = chain({{0, 0, 0}, k.to});
      c[0].vertex[0] = vertex_at({0, 0, 0});
      // The other ends stay plain inside points, even (1, 0, 0), which lies on the bottom edge:
      // that segment must be skipped for its direction, not because its record names the edge.
      if (k.to_corner) c[1].vertex[0] = vertex_at(k.to);
      ASSERT_EQ(cut(c), 0u);
      EXPECT_EQ(polygons(p).size(), k.polygons);
      EXPECT_EQ(cut_edges().size(), k.cut);
      ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u);
      double area = 0;
      for (KtPolygon *q : polygons(p)) {
        const double a = KiPolygonEvaluateArea(p, q);
        area += a;
        // The diagonal halves the square, 2 for each part; in the other cases the single polygon
        // keeps the whole area.
        if (k.polygons == 2) {
          EXPECT_NEAR(a, 2.0, 1e-5);
        }
      }
      EXPECT_NEAR(area, 4.0, 1e-5);
    }
  }
}

TEST_F(Cuts, TwoRecordsAtOnePointOfAnEdgeShareOneVertex) {
  auto c = chain({{1, 0, 0}, {1, 0, 0}});
  c[0].edge[0] = c[1].edge[0] = edge({0, 0, 0}, {2, 0, 0});
  const size_t before = vertices(p).size();
  // The capture has to exist before the cut to see what the cut reports.
  kitest::DiagnosticCapture diags;
  ASSERT_EQ(cut(c), 0u);
  EXPECT_EQ(vertices(p).size(), before + 1);
  EXPECT_EQ(c[0].vertex[0], c[1].vertex[0]);
  EXPECT_TRUE(diags.has(540)) << "a segment of no length is skipped";
  EXPECT_TRUE(cut_edges().empty());
  // The shared vertex splits the bottom edge once, 4 + 1 = 5, and the skipped segment adds no
  // edge.
  EXPECT_EQ(edges().size(), 5u);
}

// A chain that comes back to an edge it left, at another point: each record gets its
// own vertex on the piece of the edge that holds its point, whichever way the chain
// runs along the edge and whether or not another edge is cut in between.
TEST_F(Cuts, TwoRecordsAtTwoPointsOfAnEdgeCutItTwice) {
  const P3 bottom[2] = {{0, 0, 0}, {2, 0, 0}}, top[2] = {{2, 2, 0}, {0, 2, 0}};
  // The values index `edges_on` below, so `kInside` must stay 0 to pick the null entry.
  enum On { kInside, kBottom, kTop };
  struct Case {
    const char *name;
    std::vector<P3> points;
    std::vector<On> on;
    bool two_segments;  // records 0-1 and 2-3, else a chain 0-1-2
    // In ascending order, to match the sorted results. The notch is a triangle of base 1 and
    // height 1, so 0.5 and 3.5; cuts at 0.5 and 1.5 leave strips of 1, 2 and 1.
    std::vector<double> areas;
  } cases[] = {
      {"a notch, left to right", {{0.5f, 0, 0}, {1, 1, 0}, {1.5f, 0, 0}}, {kBottom, kInside, kBottom}, false, {0.5, 3.5}},
      {"a notch, right to left", {{1.5f, 0, 0}, {1, 1, 0}, {0.5f, 0, 0}}, {kBottom, kInside, kBottom}, false, {0.5, 3.5}},
      {"two cuts, left first",
       {{0.5f, 0, 0}, {0.5f, 2, 0}, {1.5f, 0, 0}, {1.5f, 2, 0}}, {kBottom, kTop, kBottom, kTop}, true, {1, 1, 2}},
      {"two cuts, right first",
       {{1.5f, 0, 0}, {1.5f, 2, 0}, {0.5f, 2, 0}, {0.5f, 0, 0}}, {kBottom, kTop, kTop, kBottom}, true, {1, 1, 2}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Gives each case a fresh square by hand while the kernel, a member of the fixture, keeps
    // running. The framework's own TearDown then destroys the last square.
    TearDown();
    SetUp();
    auto c = chain(k.points);
    // `chain()` made record 1 the start of a segment to record 2; clearing its state leaves the
    // two cuts unconnected.
    if (k.two_segments) c[1].state = 0;
    // Both edges are looked up while still whole, so the second record on an edge names it as it
    // was before the first record split it.
    KtEdge *edges_on[] = {nullptr, edge(bottom[0], bottom[1]), edge(top[0], top[1])};
    for (size_t i = 0; i < c.size(); ++i) c[i].edge[0] = edges_on[k.on[i]];
    const size_t before = vertices(p).size();
    ASSERT_EQ(cut(c), 0u);
    EXPECT_EQ(vertices(p).size(), before + c.size());
    for (const GoPtOnLine &r : c) {
      ASSERT_NE(r.vertex[0], nullptr);
      EXPECT_EQ(position(p, r.vertex[0]), (P3{r.point[0], r.point[1], r.point[2]}));
    }
    // Each point cut into an edge joins two pieces of it.
    for (size_t i = 0; i < c.size(); ++i) {
      if (k.on[i] == kInside) continue;
      int pieces = 0;
      // Cut edges are left out because they meet the same vertex and would be counted as a third
      // piece.
      for (KtEdge *e : edges())
        if (!(go::edge_flags(e, o) & go::kEdgeCut) && (go::edge_start(e, o) == c[i].vertex[0] || go::edge_end(e, o) == c[i].vertex[0]))
          ++pieces;
      EXPECT_EQ(pieces, 2) << i;
    }
    EXPECT_EQ(cut_edges().size(), 2u);
    auto ps = polygons(p);
    ASSERT_EQ(ps.size(), k.areas.size());
    ASSERT_EQ(ks_go_prim_destroy_loops(p), 0u);
    std::vector<double> areas;
    for (KtPolygon *q : ps) areas.push_back(KiPolygonEvaluateArea(p, q));
    std::sort(areas.begin(), areas.end());
    for (size_t i = 0; i < areas.size(); ++i) EXPECT_NEAR(areas[i], k.areas[i], 1e-5) << i;
  }
}

TEST_F(Cuts, EdgesOnlyMakesFreeEdgesAndShortSegmentsCanBeSkipped) {
  ks_go_vars()->edges_only.store(1);
  auto c = chain({{1, 0, 0}, {1, 2, 0}});
  c[0].edge[0] = edge({0, 0, 0}, {2, 0, 0});
  c[1].edge[0] = edge({2, 2, 0}, {0, 2, 0});
  const size_t before = vertices(p).size();
  ASSERT_EQ(cut(c), 0u);
  EXPECT_EQ(polygons(p).size(), 1u);
  EXPECT_EQ(vertices(p).size(), before + 2);
  EXPECT_EQ(edges().size(), 5u) << "no edge split";
  ASSERT_EQ(cut_edges().size(), 1u);
  KtEdge *free_edge = cut_edges()[0];
  // A free edge is hooked to nothing: its wings lead back to itself, and the polygon still has
  // only its outer loop.
  EXPECT_EQ(go::edge_wings(free_edge, o)[0], free_edge);
  EXPECT_EQ(go::edge_wings(free_edge, o)[1], free_edge);
  EXPECT_EQ(loop_count(poly), 1u);
  ks_go_vars()->edges_only.store(0);

  // Below a positive minimum length a segment is skipped; above it, it is cut.
  ks_go_vars()->min_segment.store(0.5f);
  // Length 0.3 is below the minimum of 0.5 and the next chain's length 1 is above it. The free
  // edge from the first half is still there, so the count goes from 1 to 2.
  auto short_one = chain({{0.5f, 1, 0}, {0.8f, 1, 0}});
  ASSERT_EQ(cut(short_one), 0u);
  EXPECT_EQ(cut_edges().size(), 1u);
  auto long_one = chain({{0.5f, 1.5f, 0}, {1.5f, 1.5f, 0}});
  ASSERT_EQ(cut(long_one), 0u);
  EXPECT_EQ(cut_edges().size(), 2u);
}

TEST_F(Cuts, ASegmentWithoutItsEndIsBadData) {
  auto c = chain({{0.5f, 1, 0}});
  // `chain()` marks a lone record as an end; making it a start leaves a segment whose `next` is
  // null, and the cut must answer with an error status.
  c[0].state = go::kSegmentStart;
  EXPECT_EQ(cut(c), 0x40000002u);
}

}  // namespace
