// Coving of cells: open chains closed along the cell's boundary, rings with and
// without the boundary, isolated points tied in, a collapsed side gathered into its
// corner, polygons and triangles out, and chains that end off the boundary.

#include "fa_cell_test.h"
#include "fa_trim.h"
#include "ki_fault.hpp"

namespace {

using namespace celltest;
using segtest::loop_of;
using segtest::points_of;
using segtest::square;
using segtest::twice_area;

struct Cove : CellTest {
  KsQuad *root = nullptr;
  FaCellRecord cell{};
  void SetUp() override {
    CellTest::SetUp();
    root = cell_root(0, 1, 0, 1);
    ASSERT_NE(root, nullptr);
    KsSetQuadData(root, &cell);
  }
  void TearDown() override {
    KsDeallocateSegmentLoop(&cell.loops, 1, nullptr);
    if (root) KsQuadDestroy(root, destroy_client, nullptr);
    CellTest::TearDown();
  }
  // A loop whose vertex data are points of the test.
  KtSegmentLoop *loop(const std::vector<Point> &p, KtNat32 flags, KtSegmentLoop *next = nullptr) {
    std::vector<void *> data;
    for (const Point &x : p) data.push_back(points.make(x.u, x.v));
    return loop_of(p, flags, next, data);
  }
  KtSegmentLoop *merge() {
    const KtDouble box[4] = {0, 1, 0, 1};
    return KsMergeSegmentLoopsWithQuadBoundary(root, box, cell.loops);
  }
  void four_way() {
    ASSERT_EQ(KsSubdivideQuad(
                  root, 1, -1, [](KsQuad *, KsQuad *) -> KtNat8 { return fa::kQuadFourWay; }, split_mid, nullptr),
              1u);
  }
};

double facets_area() {
  double a = 0;
  for (const auto &f : facets()) a += twice_area(f) / 2;
  return a;
}

TEST_F(Cove, AChainAcrossTheCellIsClosedAlongTheBoundaryCounterClockwise) {
  struct Case {
    const char *name;
    bool split;
    std::vector<Point> expected;
  } cases[] = {
      {"one leaf edge a side", false, {{0.3, 0}, {0.5, 0.5}, {0.7, 1}, {0, 1}, {0, 0}}},
      {"two leaf edges a side", true, {{0.3, 0}, {0.5, 0.5}, {0.7, 1}, {0.5, 1}, {0, 1}, {0, 0.5}, {0, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.split) four_way();
    cell.loops = loop({{0.3, 0}, {0.5, 0.5}, {0.7, 1}}, 0x20);
    KtSegmentLoop *merged = merge();
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->next, nullptr);
    EXPECT_EQ(merged->flags, fa::kLoopBoundaryRing);
    EXPECT_TRUE(segtest::is_ring(merged));
    EXPECT_EQ(points_of(merged), c.expected);
    // The cell's loops are left as they were.
    EXPECT_EQ(points_of(cell.loops).size(), 3u);
    KsDeallocateSegmentLoop(&merged, 1, nullptr);
    KsDeallocateSegmentLoop(&cell.loops, 1, nullptr);
  }
}

TEST_F(Cove, ChainsLeavingOneBoundaryPointUseOnlyTheFirst) {
  cell.loops = loop({{0.5, 0}, {0.5, 1}}, 0x20, loop({{0.5, 0}, {0.2, 1}}, 0x20));
  KtSegmentLoop *merged = merge();
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->next, nullptr);
  EXPECT_EQ(points_of(merged), (std::vector<Point>{{0.5, 0}, {0.5, 1}, {0, 1}, {0, 0}}));
  KsDeallocateSegmentLoop(&merged, 1, nullptr);
}

TEST_F(Cove, TwoChainsMakeTwoLoopsWithTheBoundaryBetweenThem) {
  // Up at u = 0.3 and down at u = 0.7: the strip between them is outside.
  cell.loops = loop({{0.3, 0}, {0.3, 1}}, 0x20, loop({{0.7, 1}, {0.7, 0}}, 0x20));
  KtSegmentLoop *merged = merge();
  ASSERT_NE(merged, nullptr);
  ASSERT_NE(merged->next, nullptr);
  EXPECT_EQ(merged->next->next, nullptr);
  double area = 0;
  for (KtSegmentLoop *l = merged; l; l = l->next) {
    EXPECT_EQ(l->flags, fa::kLoopBoundaryRing);
    area += twice_area(points_of(l)) / 2;
  }
  EXPECT_NEAR(area, 0.6, 1e-12);
  KsDeallocateSegmentLoop(&merged, 1, nullptr);
}

TEST_F(Cove, RingsGetTheBoundaryOnlyWhenTheOutermostIsAHole) {
  struct Case {
    const char *name;
    KtNat32 flags;
    bool clockwise;
    int loops;
  } cases[] = {{"hole ring", 0x91, true, 2}, {"outer ring", 0x89, false, 1}, {"single point", 0x101, false, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cell.loops = c.flags == 0x101 ? loop({{0.5, 0.5}}, 0x101) : loop(square(0.25, 0.25, 0.5, c.clockwise), c.flags);
    KtSegmentLoop *merged = merge();
    ASSERT_EQ(KsSegmentLoopCount(merged), c.loops);
    if (c.loops == 2) {
      EXPECT_EQ(merged->flags, fa::kLoopBoundaryRing);
      EXPECT_EQ(points_of(merged), square(0, 0, 1));
    }
    KsDeallocateSegmentLoop(&merged, 1, nullptr);
    KsDeallocateSegmentLoop(&cell.loops, 1, nullptr);
  }
  // A hole whose first point lies on its outer ring within the precision is inside
  // it: the outer ring is the outermost and the cell gets no boundary.
  cell.loops = loop({{0.2 - 1.2e-10, 0.5}, {0.4, 0.6}, {0.4, 0.4}}, 0x91, loop(square(0.2, 0.2, 0.6, false), 0x89));
  KtSegmentLoop *merged = merge();
  EXPECT_EQ(KsSegmentLoopCount(merged), 2);
  KsDeallocateSegmentLoop(&merged, 1, nullptr);
}

TEST_F(Cove, ABoundaryWithoutRoomIsAMemoryFailureAndTheRingsAreKept) {
  struct Case {
    const char *name;
    bool chain;
  } cases[] = {{"a hole ring alone", false}, {"a ring and a chain", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cell.loops = loop(square(0.25, 0.25, 0.5, true), 0x91);
    if (c.chain) cell.loops->next = loop({{0, 0.1}, {0.1, 0}}, 0x20);
    FaMemoryCall call;
    ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "cove"), 0u);
    ASSERT_EQ(KsPurgeCove(), 0u);
    KtSegmentLoop *merged = nullptr;
    {
      ki::fault::Scope fail(ki::fault::Site::allocate, 1);
      merged = merge();
      EXPECT_EQ(ki::fault::injected(ki::fault::Site::allocate), 1u);
    }
    EXPECT_TRUE(call.failed);
    ASSERT_EQ(KsSegmentLoopCount(merged), 1);
    EXPECT_EQ(points_of(merged), square(0.25, 0.25, 0.5, true));
    KsDeallocateSegmentLoop(&merged, 1, nullptr);
    ks_fa_memory_end(&call);
    KsDeallocateSegmentLoop(&cell.loops, 1, nullptr);
  }
  _data d = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_STATUS_WORD, &d), 0u);
  *static_cast<KtStatus *>(d.value.ptr) &= ~fa::kStatusMemoryFailed;
}

TEST_F(Cove, PolygonModeGivesOneFacetARegion) {
  std::vector<Point> nine;
  for (int i = 0; i < 9; ++i)
    nine.push_back({0.5 + 0.4 * std::cos(2 * M_PI * i / 9), 0.5 + 0.4 * std::sin(2 * M_PI * i / 9)});
  cell.loops = loop(nine, 0x89);
  ASSERT_EQ(KsCoveSegmentsInCell(root, 1, nullptr, collect, nullptr), 0u);
  ASSERT_EQ(facets().size(), 1u);
  EXPECT_EQ(facets()[0], nine);
}

TEST_F(Cove, TrianglesCoverTheRegionLeftOfTheChain) {
  four_way();
  cell.loops = loop({{0.3, 0}, {0.5, 0.5}, {0.7, 1}}, 0x20);
  ASSERT_EQ(KsCoveSegmentsInCell(root, 3, nullptr, collect, nullptr), 0u);
  EXPECT_EQ(facets().size(), 5u);
  for (const auto &f : facets()) {
    ASSERT_EQ(f.size(), 3u);
    EXPECT_GT(twice_area(f), 0);
  }
  // Left of the chain: 0.3 below, the trapezium to u = 0.5 .. 0.7 above.
  EXPECT_NEAR(facets_area(), 0.5, 1e-12);
}

TEST_F(Cove, AHoleInTheCellIsBridgedAndTriangulated) {
  cell.loops = loop(square(0.25, 0.25, 0.5, true), 0x91);
  ASSERT_EQ(KsCoveSegmentsInCell(root, 3, nullptr, collect, nullptr), 0u);
  EXPECT_EQ(facets().size(), 8u);
  EXPECT_NEAR(facets_area(), 0.75, 1e-12);
}

TEST_F(Cove, IsolatedPointsAreTiedInOrDroppedOnAPoint) {
  // A tied-in point is a slit from the nearest point, which the monotone regions then
  // split at: the point becomes a corner of the regions, which still cover the square.
  struct Case {
    const char *name;
    Point p;
    std::vector<std::vector<Point>> polygons;
  } cases[] = {
      {"slit from the nearest point",
       {0.3, 0.2},
       {{{0.3, 0.2}, {0.1, 0.9}, {0.1, 0.1}}, {{0.3, 0.2}, {0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}}}},
      {"a point on a corner is dropped", {0.9, 0.1}, {{{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    facets().clear();
    cell.loops = loop(square(0.1, 0.1, 0.8), 0x89, loop({c.p}, 0x101));
    ASSERT_EQ(KsCoveSegmentsInCell(root, 1, nullptr, collect, nullptr), 0u);
    EXPECT_NEAR(facets_area(), 0.64, 1e-12);
    EXPECT_EQ(facets(), c.polygons);
    KsDeallocateSegmentLoop(&cell.loops, 1, nullptr);
  }
}

TEST_F(Cove, WithoutFastConnectAHoleGivesMonotoneRegions) {
  KsCoveSetFastConnectLoops(0);
  cell.loops = loop(square(0.25, 0.25, 0.5, true), 0x91);
  const KtStatus s = KsCoveSegmentsInCell(root, 1, nullptr, collect, nullptr);
  KsCoveSetFastConnectLoops(1);
  ASSERT_EQ(s, 0u);
  // No region goes round the hole: each is one ring, u-monotone, and together they
  // cover the square less the hole.
  EXPECT_GT(facets().size(), 1u);
  EXPECT_NEAR(facets_area(), 0.75, 1e-12);
  for (const auto &f : facets()) {
    EXPECT_GT(twice_area(f), 0);
    int turns = 0;
    for (size_t i = 0; i < f.size(); ++i) {
      const Point &a = f[i], &b = f[(i + 1) % f.size()], &d = f[(i + 2) % f.size()];
      if ((b.u - a.u) * (d.u - b.u) < 0) ++turns;
    }
    EXPECT_LE(turns, 2) << "a region turns back in u more than twice";
  }
}

TEST_F(Cove, ACollapsedBottomGathersIntoCornerZero) {
  KsSetQuadCollapsedEdges(root, 0x1);
  four_way();
  // Across the middle from right to left: the bottom half is inside.
  cell.loops = loop({{1, 0.5}, {0, 0.5}}, 0x20);
  ASSERT_EQ(KsCoveSegmentsInCell(root, 1, nullptr, collect, nullptr), 0u);
  ASSERT_EQ(facets().size(), 1u);
  // The bottom's three points became the one corner point; the data stay the points'.
  EXPECT_EQ(facets()[0], (std::vector<Point>{{1, 0.5}, {0, 0.5}, {0, 0}}));
}

TEST_F(Cove, ADegenerateCellIsNotSqueezed) {
  KsQuadDestroy(root, destroy_client, nullptr);
  root = cell_root(0, 1, 0, 0);
  KsSetQuadData(root, &cell);
  KsSetQuadCollapsedEdges(root, 0x1);
  cell.loops = loop({{0.2, 0}, {0.5, 0}, {0.8, 0}}, 0x89);
  ASSERT_EQ(KsCoveSegmentsInCell(root, 1, nullptr, collect, nullptr), 0u);
  ASSERT_EQ(facets().size(), 1u);
  EXPECT_EQ(facets()[0].size(), 3u);
}

TEST_F(Cove, AChainEndingInsideTheCellLosesTheCellAndReportsIt) {
  KsCoveTakeFailure();
  cell.loops = loop({{0.3, 0}, {0.5, 0.5}}, 0x20);
  EXPECT_EQ(KsCoveSegmentsInCell(root, 3, nullptr, collect, nullptr), fa::kNoMemory);
  EXPECT_TRUE(facets().empty());
  EXPECT_EQ(KsCoveTakeFailure(), fa::kFailureChainOffBoundary);
  // A cell with no loop at all has nothing to cove.
  KsDeallocateSegmentLoop(&cell.loops, 1, nullptr);
  EXPECT_EQ(KsCoveSegmentsInCell(root, 3, nullptr, collect, nullptr), fa::kNoMemory);
}

}  // namespace

namespace {

// A chain across the cell from the bottom to the top side with a spike to the right
// at mid height: walked upwards the region lies on its left, so the spike's tip is
// outside it and only the working copy loses it; walked downwards the tip is inside.
TEST_F(Cove, AChainsSpikeLeavesItsWorkingCopyOnlyWhenItsTipIsOutside) {
  const std::vector<Point> up = {{0.5, 0}, {0.5, 0.5}, {0.8, 0.5}, {0.5, 0.5}, {0.5, 1}};
  const std::vector<Point> down = {up.rbegin(), up.rend()};
  const struct {
    const char *name;
    std::vector<Point> chain, working;
    KtInt32 status;
  } cases[] = {
      {"tip outside", up, {{0.5, 0}, {0.5, 0.5}, {0.5, 1}}, 1},
      {"tip inside", down, down, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KtSegmentLoop *loops = loop(c.chain, 0);
    KtDouble rect[4] = {0, 1, 0, 1};
    KtInt32 status = -1, inverted = -1;
    KtSegmentLoop *working = nullptr, *classification = nullptr;
    ASSERT_EQ(KsPreprocessLoops(&loops, root, rect, 1, 0, &status, &inverted, nullptr, &working, &classification), 1);
    ASSERT_NE(loops, nullptr);
    EXPECT_EQ(points_of(loops), c.chain) << "the trimming list keeps the open chain";
    EXPECT_EQ(inverted, 0);
    EXPECT_EQ(status, c.status);
    ASSERT_NE(working, nullptr);
    EXPECT_EQ(points_of(working), c.working);
    ASSERT_NE(classification, nullptr);
    EXPECT_TRUE(segtest::is_ring(classification)) << "closed along the rectangle to classify";
    KsDeallocateSegmentLoop(&working, 1, nullptr);
    KsDeallocateSegmentLoop(&classification, 1, nullptr);
    KsDeallocateSegmentLoop(&loops, 1, nullptr);
  }
}

// Beside a chain whose spike is cut from its working copy, a chain along the bottom
// side against the region's sense closes into a loop of two segments: a degenerate
// loop, which the classification then leaves out; with no spike cut it stays.
TEST_F(Cove, DegenerateBoundaryLoopsLeaveTheClassificationOnceAChainIsCleaned) {
  const std::vector<Point> spiked = {{0.5, 0}, {0.5, 0.5}, {0.8, 0.5}, {0.5, 0.5}, {0.5, 1}};
  const std::vector<Point> straight = {{0.5, 0}, {0.5, 1}};
  const std::vector<Point> along = {{0.9, 0}, {0.7, 0}};
  const struct {
    const char *name;
    const std::vector<Point> &chain;
    KtInt32 status;
    bool degenerate_left;
  } cases[] = {
      {"a spike cut", spiked, 1, false},
      {"nothing cut", straight, 0, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    KtSegmentLoop *loops = loop(c.chain, 0, loop(along, 0));
    KtDouble rect[4] = {0, 1, 0, 1};
    KtInt32 status = -1, inverted = -1;
    KtSegmentLoop *working = nullptr, *classification = nullptr;
    ASSERT_EQ(KsPreprocessLoops(&loops, root, rect, 1, 0, &status, &inverted, nullptr, &working, &classification), 1);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(inverted, 0);
    bool degenerate = false, region = false;
    for (const KtSegmentLoop *l = classification; l; l = l->next) {
      const size_t n = points_of(l).size();
      degenerate = degenerate || n < 3;
      region = region || (n >= 3 && (l->flags & fa::kLoopOuter));
    }
    EXPECT_EQ(degenerate, c.degenerate_left);
    EXPECT_TRUE(region) << "the loop closed from the chain still classifies";
    KsDeallocateSegmentLoop(&working, 1, nullptr);
    KsDeallocateSegmentLoop(&classification, 1, nullptr);
    KsDeallocateSegmentLoop(&loops, 1, nullptr);
  }
}

}  // namespace
