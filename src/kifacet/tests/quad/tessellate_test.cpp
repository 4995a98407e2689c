// Leaf tessellation over every set of split sides in every shape mode: facets
// counter-clockwise, covering the leaf exactly, using every ring vertex, and the
// named patterns of the cases that matter; a tree's leaves in order.

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "fa_cell_test.h"
#include "fa_tessellate.h"

namespace {

using namespace celltest;
using segtest::twice_area;

struct Tessellation : CellTest {};

struct Before {
  bool operator()(const Point &a, const Point &b) const { return a.u != b.u ? a.u < b.u : a.v < b.v; }
};
using PointSet = std::set<Point, Before>;

// The named points of a unit leaf.
const Point c0{0, 0}, c1{1, 0}, c2{1, 1}, c3{0, 1}, m0{0.5, 0}, m1{1, 0.5}, m2{0.5, 1}, m3{0, 0.5};
const Point kMids[4] = {m0, m1, m2, m3};

using Facets = std::vector<std::vector<Point>>;

TEST_F(Tessellation, EverySetOfSplitSidesInEveryShapeCoversTheLeaf) {
  const KtNat32 shapes[] = {1, fa::kShapeTriangles, fa::kShapeQuads, 7};
  for (KtNat32 sides = 0; sides < 16; ++sides)
    for (KtNat32 shape : shapes) {
      SCOPED_TRACE("sides " + std::to_string(sides) + " shape " + std::to_string(shape));
      facets().clear();
      KsQuad *leaf = cell_root(0, 1, 0, 1);
      int mids = 0;
      for (int k = 0; k < 4; ++k)
        if (sides & (1u << k)) {
          halve(leaf->side[k]);
          ++mids;
        }
      ASSERT_EQ(KsTesselateRestrictedLeafQuad(leaf, shape, collect_clients), 0u);
      EXPECT_EQ(KsCurrentQuad(), leaf);
      double area = 0;
      PointSet used;
      for (const auto &f : facets()) {
        EXPECT_GT(twice_area(f), 0);
        area += twice_area(f) / 2;
        used.insert(f.begin(), f.end());
      }
      EXPECT_DOUBLE_EQ(area, 1.0);
      PointSet ring = {c0, c1, c2, c3};
      for (int k = 0; k < 4; ++k)
        if (sides & (1u << k)) ring.insert(kMids[k]);
      EXPECT_EQ(used, ring);
      // Counts: one polygon; triangles two more than the midpoints; quads where the
      // patterns have them.
      std::size_t expected = shape < 3 ? 1 : 2 + mids;
      if (shape == fa::kShapeQuads && (sides == 0 || sides == 5 || sides == 10 || mids == 3))
        expected = sides == 0 ? 1 : mids == 3 ? 4 : 2;
      EXPECT_EQ(facets().size(), expected);
      if (shape < 3) {
        EXPECT_EQ(facets()[0].size(), 4u + mids);
      }
      KsQuadDestroy(leaf, destroy_client, nullptr);
    }
}

// Halves the leaf edges of a side down to the given depth along its first half
// only, as neighbours finer by that many levels at one end would.
void split_towards_start(KsQuadEdge *e, int depth) {
  if (depth == 0) return;
  if (!e->half[0]) halve(e);
  split_towards_start(e->half[0], depth - 1);
}

// The leaf edges of a side as directed segments counter-clockwise round the leaf.
void boundary_segments(const KsQuadEdge *e, bool forward, std::vector<std::pair<Point, Point>> &out) {
  if (e->half[0]) {
    boundary_segments(e->half[forward ? 0 : 1], forward, out);
    boundary_segments(e->half[forward ? 1 : 0], forward, out);
    return;
  }
  const auto *a = static_cast<const KtSegment *>(e->start->client), *b = static_cast<const KtSegment *>(e->end->client);
  const Point p{a->u, a->v}, q{b->u, b->v};
  out.push_back(forward ? std::make_pair(p, q) : std::make_pair(q, p));
}

// A side may carry vertices of neighbours finer by more than one level (a neighbour
// left alone by the refinement is never forced, closed and neighbouring trees are
// matched edge by edge): the facets take every one of them in, so that each leaf
// edge of the boundary is the edge of exactly one facet and every other facet edge
// is met by its reverse. Without them the facets leave cracks along such sides.
TEST_F(Tessellation, SidesSplitBelowTheirMidpointsLeaveNoCrack) {
  const KtNat32 shapes[] = {1, fa::kShapeTriangles, fa::kShapeQuads};
  // Per side: 0 no split, 1 a midpoint, 2 and 3 that many levels towards its start.
  const int depths[][4] = {{2, 0, 0, 0}, {0, 3, 0, 0}, {2, 2, 0, 0}, {1, 0, 3, 0}, {0, 2, 1, 3},
                           {3, 3, 3, 3}, {2, 1, 2, 1}, {0, 0, 0, 2}, {3, 0, 2, 0}};
  for (const auto &depth : depths)
    for (KtNat32 shape : shapes) {
      SCOPED_TRACE("depths " + std::to_string(depth[0]) + std::to_string(depth[1]) + std::to_string(depth[2]) +
                   std::to_string(depth[3]) + " shape " + std::to_string(shape));
      facets().clear();
      KsQuad *leaf = cell_root(0, 1, 0, 1);
      for (int k = 0; k < 4; ++k) split_towards_start(leaf->side[k], depth[k]);
      std::vector<std::pair<Point, Point>> boundary;
      for (int k = 0; k < 4; ++k) boundary_segments(leaf->side[k], k < 2, boundary);
      ASSERT_EQ(KsTesselateRestrictedLeafQuad(leaf, shape, collect_clients), 0u);
      std::map<std::pair<Point, Point>, int, bool (*)(const std::pair<Point, Point> &, const std::pair<Point, Point> &)>
          edges([](const std::pair<Point, Point> &a, const std::pair<Point, Point> &b) {
            const Before before;
            if (before(a.first, b.first) || before(b.first, a.first)) return before(a.first, b.first);
            return before(a.second, b.second);
          });
      double area = 0;
      for (const auto &f : facets()) {
        EXPECT_GT(twice_area(f), 0);
        if (shape >= fa::kShapeTriangles) {
          EXPECT_LE(f.size(), 4u);
        }
        area += twice_area(f) / 2;
        for (std::size_t i = 0; i < f.size(); ++i) ++edges[{f[i], f[(i + 1) % f.size()]}];
      }
      EXPECT_DOUBLE_EQ(area, 1.0);
      for (const auto &seg : boundary) {
        EXPECT_EQ(edges[seg], 1) << "boundary edge " << seg.first.u << "," << seg.first.v << " - " << seg.second.u
                                 << "," << seg.second.v;
        edges.erase(seg);
      }
      for (const auto &[e, n] : edges) {
        if (n == 0) continue;
        const auto reverse = edges.find({e.second, e.first});
        EXPECT_TRUE(n == 1 && reverse != edges.end() && reverse->second == 1)
            << "inner edge " << e.first.u << "," << e.first.v << " - " << e.second.u << "," << e.second.v;
      }
      KsQuadDestroy(leaf, destroy_client, nullptr);
    }
}

TEST_F(Tessellation, NamedPatternsComeOutAsDrawn) {
  struct Case {
    const char *name;
    KtNat32 sides;
    KtNat32 shape;
    Facets expected;
  } cases[] = {
      {"no split, triangles on the diagonal c0-c2", 0, 3, {{c0, c1, c2}, {c0, c2, c3}}},
      {"no split, one quad", 0, 4, {{c0, c1, c2, c3}}},
      {"sides 3 and 0", 0x9, 3, {{c3, m3, c2}, {m3, c0, m0}, {m3, m0, c2}, {m0, c1, c2}}},
      {"sides 0 and 2, two quads", 0x5, 4, {{c0, m0, m2, c3}, {m0, c1, c2, m2}}},
      {"polygon with sides 1 and 2", 0x6, 1, {{c0, c1, m1, c2, m2, c3}}},
      {"four sides, one 8-gon", 0xF, 0, {{c0, m0, c1, m1, c2, m2, c3, m3}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    facets().clear();
    KsQuad *leaf = cell_root(0, 1, 0, 1);
    for (int k = 0; k < 4; ++k)
      if (c.sides & (1u << k)) halve(leaf->side[k]);
    KsTesselateRestrictedLeafQuad(leaf, c.shape, collect_clients);
    EXPECT_EQ(facets(), c.expected);
    KsQuadDestroy(leaf, destroy_client, nullptr);
  }
}

TEST_F(Tessellation, ATreeGivesItsLeavesInSlotOrderAndForgetsTheCurrentQuad) {
  KsQuad *root = cell_root(0, 1, 0, 1);
  ASSERT_EQ(KsSubdivideQuad(
                root, 1, -1, [](KsQuad *, KsQuad *) -> KtNat8 { return fa::kQuadFourWay; }, split_mid, nullptr),
            1u);
  ASSERT_EQ(KsTesselateQuad(root, 4, collect_clients), 0u);
  ASSERT_EQ(facets().size(), 4u);
  double area = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(facets()[i][0], (Point{(i == 1 || i == 2) ? 0.5 : 0.0, i >= 2 ? 0.5 : 0.0}))
        << "slot order differs at " << i;
    area += twice_area(facets()[i]) / 2;
  }
  EXPECT_DOUBLE_EQ(area, 1.0);
  EXPECT_EQ(KsCurrentQuad(), nullptr);
  EXPECT_EQ(KsTesselateQuad(nullptr, 4, collect_clients), 0u);
  KsQuadDestroy(root, destroy_client, nullptr);
}

}  // namespace

namespace {

// A 4 x 4 grid of cells on the unit square; the tile-and-cove of a single cell is
// played by the test, which counts the tiled cells and keeps what the root is given.
struct TileAndCove : CellTest {
  KsQuad *root = nullptr;
  FaCellRecord root_cell{};
  std::deque<FaCellRecord> cells;
  std::vector<KsQuad *> leaves;
  static inline int tiled_cells = 0;
  static inline std::vector<std::pair<KtNat32, std::vector<Point>>> root_loops;

  static KtNat32 tile_cell(KsQuad *q) {
    if (q->children == 0 && !KsRootQuad(q)) {
      ++tiled_cells;
      return 0;
    }
    for (const KtSegmentLoop *l = static_cast<FaCellRecord *>(q->data)->loops; l; l = l->next)
      root_loops.push_back({l->flags, segtest::points_of(l)});
    return 0;
  }
  void SetUp() override {
    CellTest::SetUp();
    tiled_cells = 0;
    root_loops.clear();
    root = cell_root(0, 1, 0, 1);
    ASSERT_EQ(KsSubdivideQuad(
                  root, 1, -2, [](KsQuad *, KsQuad *) -> KtNat8 { return fa::kQuadFourWay; }, split_mid, nullptr),
              1u);
    collect(root);
    root->data = &root_cell;
    KsFacetGetContext()->tile.tile_cell = tile_cell;
  }
  void collect(KsQuad *q) {
    if (q->children == 0) {
      cells.push_back({});
      q->data = &cells.back();
      leaves.push_back(q);
      return;
    }
    for (int i = 0; i < q->children; ++i) collect(q->child[i]);
  }
  // The cells whose centre lies in the box get the classification and loops.
  void mark(double u0, double u1, double v0, double v1, KtNat8 classification, KtSegmentLoop *loops) {
    for (KsQuad *q : leaves) {
      void *c[4];
      KsGetQuadCorners(q, c);
      const double u = (static_cast<KtSegment *>(c[0])->u + static_cast<KtSegment *>(c[2])->u) / 2;
      const double v = (static_cast<KtSegment *>(c[0])->v + static_cast<KtSegment *>(c[2])->v) / 2;
      if (u > u0 && u < u1 && v > v0 && v < v1) {
        static_cast<FaCellRecord *>(q->data)->classification = classification;
        static_cast<FaCellRecord *>(q->data)->loops = loops;
      }
    }
  }
  void TearDown() override {
    KsFacetGetContext()->tile.tile_cell = nullptr;
    KsDeallocateSegmentLoop(&root_cell.loops, 1, nullptr);
    KsQuadDestroy(root, destroy_client, nullptr);
    CellTest::TearDown();
  }
};

std::vector<Point> circle(double r, int n, bool clockwise) {
  std::vector<Point> p;
  for (int i = 0; i < n; ++i) {
    const double a = 2 * M_PI * i / n * (clockwise ? -1 : 1);
    p.push_back({0.5 + r * std::cos(a), 0.5 + r * std::sin(a)});
  }
  return p;
}

TEST_F(TileAndCove, CellsNearTheTrimmingLoopsAreCovedWithTheTracedBoundary) {
  struct Case {
    const char *name;
    double radius;
    int tiled;
    int traced_points; /* of the traced ring, 0 for none */
  } cases[] = {{"a small hole: the ring of cells round it is tiled", 0.1, 12, 8},
               {"a hole near the outer sides: no cell is far enough", 0.2, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tiled_cells = 0;
    root_loops.clear();
    for (FaCellRecord &cell : cells) cell = FaCellRecord{};
    for (KsQuad *q : leaves)
      for (KsQuadEdge *e : q->side) e->flags = 0;
    root_cell.loops = segtest::loop_of(circle(c.radius, 32, true), 0x91);
    mark(0.25, 0.75, 0.25, 0.75, fa::kCellCrossed, root_cell.loops);
    ASSERT_EQ(KsTileAndCoveBetter(root), 0u);
    EXPECT_EQ(tiled_cells, c.tiled);
    // The root is coved with the thinned copy of the hole first, then the traced ring.
    ASSERT_EQ(root_loops.size(), c.traced_points ? 2u : 1u);
    EXPECT_EQ(root_loops[0].second.size(), 32u);
    EXPECT_EQ(root_loops[0].first, 0x91u);
    if (c.traced_points) {
      EXPECT_EQ(root_loops[1].first, 0xBu);
      EXPECT_EQ(root_loops[1].second.size(), static_cast<std::size_t>(c.traced_points));
      EXPECT_DOUBLE_EQ(segtest::twice_area(root_loops[1].second), 0.5);
    }
    // The trimming loops are given back to the root.
    EXPECT_EQ(segtest::points_of(root_cell.loops).size(), 32u);
    KsDeallocateSegmentLoop(&root_cell.loops, 1, nullptr);
  }
}

TEST_F(TileAndCove, ARingRoundATiledIslandIsAHoleOfTheCovedRegion) {
  // The middle four cells are tiled; the ring of cells round them holds a speck of
  // loop far from the middle, and the trimming circle runs through them.
  root_cell.loops = segtest::loop_of(circle(0.45, 64, false), 0x8B);
  KtSegmentLoop *speck = segtest::loop_of({{0.01, 0.01}, {0.02, 0.01}, {0.02, 0.02}}, 0x8B);
  mark(0, 1, 0, 1, fa::kCellCrossed, speck);
  mark(0.25, 0.75, 0.25, 0.75, fa::kCellInside, nullptr);
  ASSERT_EQ(KsTileAndCoveBetter(root), 0u);
  EXPECT_EQ(tiled_cells, 4);
  ASSERT_EQ(root_loops.size(), 2u);
  EXPECT_EQ(root_loops[0].first, 0x8Bu);
  // The traced ring runs clockwise round the island and bounds the coved region
  // from inside.
  EXPECT_EQ(root_loops[1].first, 0x11u);
  EXPECT_DOUBLE_EQ(segtest::twice_area(root_loops[1].second), -0.5);
  KsDeallocateSegmentLoop(&root_cell.loops, 1, nullptr);
  KsDeallocateSegmentLoop(&speck, 1, nullptr);
}

TEST_F(TileAndCove, TwoOpenTracesMeetingEndToStartBecomeOneOpenLoop) {
  // The two middle cells of the bottom row are coved: their boundary with the tiled
  // cells starts and ends on the domain's bottom.
  mark(0.25, 0.75, 0, 0.25, fa::kCellCrossed, nullptr);
  ASSERT_EQ(KsTileAndCoveBetter(root), 0u);
  EXPECT_EQ(tiled_cells, 14);
  ASSERT_EQ(root_loops.size(), 1u);
  EXPECT_EQ(root_loops[0].first, fa::kLoopOpen);
  EXPECT_EQ(root_loops[0].second,
            (std::vector<Point>{{0.75, 0}, {0.75, 0.25}, {0.5, 0.25}, {0.25, 0.25}, {0.25, 0}}));
}

TEST_F(TileAndCove, TheRingThresholdIsZeroWhileTheRootIsCovedAndRestoredAfter) {
  static KtNat32 seen;
  seen = 99;
  KsFacetGetContext()->tile.tile_cell = [](KsQuad *q) -> KtNat32 {
    if (KsRootQuad(q)) {
      _data d = ki::data_none();
      KiControlGet(KI_CTL_GEOPS_RING_THRESHOLD, &d);
      seen = d.value.nat32;
    }
    return 0;
  };
  _data before = ki::data_none();
  KiControlGet(KI_CTL_GEOPS_RING_THRESHOLD, &before);
  ASSERT_EQ(KsTileAndCoveBetter(root), 0u);
  EXPECT_EQ(seen, 0u);
  _data after = ki::data_none();
  KiControlGet(KI_CTL_GEOPS_RING_THRESHOLD, &after);
  EXPECT_EQ(after.value.nat32, before.value.nat32);
  EXPECT_NE(before.value.nat32, 0u);
}

}  // namespace
