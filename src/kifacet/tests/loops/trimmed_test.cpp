// The trimmed quad tree: its root from trimming loops (nothing to facet, points
// snapped onto the rectangle or reported), cells inside, crossed and outside, and
// everything given back.

#include "surface_test.h"

#include <utility>
#include <vector>

#include "fa_polygons.h"
#include "fa_trim.h"
#include "ki_diag_capture.h"

namespace {

using namespace surftest;
using namespace fa;

constexpr KtDouble kRect[4] = {0, 1, 0, 1};

KtSurfaceVertex g_corners[4]{}, g_made{};
KtSurfaceVertex *const kCorners[4] = {&g_corners[0], &g_corners[1], &g_corners[2], &g_corners[3]};
KtSurfaceVertex *make_vertex(KtSegment *, KtSegment *, KtDouble, KtInt32) { return &g_made; }
int g_released = 0;
void release(void *) { ++g_released; }

KtNat8 two_levels(KsQuad *quad, KsQuad *) { return KsCurrentQuadLevel(quad) < 2 ? kQuadFourWay : kQuadChildren; }

KtNat8 kind_of(KsQuad *q) { return static_cast<const KtTrimCell *>(KsGetQuadData(q))->kind; }

TEST(FacetTrimmedTree, LoopsOutsideTheRectangleLeaveNothingToFacet) {
  TrimKernel k;
  kitest::DiagnosticCapture diagnostics;
  const std::uint64_t before = kitest::free_list_items_in_use();
  KtSegmentLoop *loops = make_loop({{5, 5}, {6, 5}, {6, 6}, {5, 6}}, kLoopRing | kLoopUnknown);
  const KtTrimmedRoot r = KsCreateTrimmedSurfaceRoot(kRect, kCorners, &loops, 0, make_vertex);
  EXPECT_EQ(r.root, nullptr);
  EXPECT_TRUE(r.nothing_to_facet);
  EXPECT_EQ(diagnostics.numbered(kDiagTrimOutsideRectangle).size(), 1u) << "reported once";
  EXPECT_EQ(loops->first->u, 5) << "left as it is";
  ks_fa_free_loops(loops);
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
}

TEST(FacetTrimmedTree, PointsJustOutsideAreSnappedOntoTheRectangle) {
  TrimKernel k;
  kitest::DiagnosticCapture diagnostics;
  KtSegmentLoop *loops = make_loop({{-1e-11, 0.2}, {0.5, 0.2}, {0.5, 0.8}, {-1e-11, 0.8}}, kLoopRing | kLoopUnknown);
  const KtTrimmedRoot r = KsCreateTrimmedSurfaceRoot(kRect, kCorners, &loops, 0, make_vertex);
  ASSERT_NE(r.root, nullptr);
  EXPECT_FALSE(r.nothing_to_facet);
  EXPECT_EQ(loops->first->u, 0);
  EXPECT_EQ(loops->last->u, 0);
  EXPECT_FALSE(diagnostics.has(kDiagTrimOutsideRectangle));
  EXPECT_EQ(kind_of(r.root), kCellCrossed);
  g_released = 0;
  EXPECT_EQ(KsDeallocateTiledSurface(r.root, release), 0u);
  EXPECT_EQ(g_released, 4) << "each corner once";
  ks_fa_free_loops(loops);
}

TEST(FacetTrimmedTree, CellsAwayFromASmallHoleAreInside) {
  TrimKernel k;
  const std::uint64_t before = kitest::free_list_items_in_use();
  // Clockwise: a hole. The region is the rectangle without it.
  KtSegmentLoop *loops = make_loop({{0.4, 0.4}, {0.4, 0.6}, {0.6, 0.6}, {0.6, 0.4}}, kLoopRing | kLoopUnknown);
  const KtTrimmedRoot r = KsCreateTrimmedSurfaceRoot(kRect, kCorners, &loops, 0, make_vertex);
  ASSERT_NE(r.root, nullptr);
  auto *data = static_cast<const KtTrimRootData *>(KsGetRootQuadData(r.root));
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data->classification, nullptr);
  EXPECT_EQ(data->classification->flags, kRectangleLoop) << "the rectangle in front";
  EXPECT_EQ(loops->flags & kLoopHole, kLoopHole);
  EXPECT_EQ(kind_of(r.root), kCellCrossed);
  EXPECT_EQ(KsSubdivideTrimmedSurface(r.root, two_levels, make_vertex, nullptr), 1u);
  // Level 2: sixteen cells of a quarter; the four round the middle hold the hole.
  int inside = 0, crossed = 0, leaves = 0;
  for (KsQuad *a : r.root->child)
    for (KsQuad *b : a->child) {
      ++leaves;
      KtDouble rect[4];
      void *c[4];
      KsGetQuadCorners(b, c);
      rect[0] = static_cast<KtSegment *>(c[0])->u;
      rect[2] = static_cast<KtSegment *>(c[0])->v;
      const bool middle = rect[0] > 0.2 && rect[0] < 0.6 && rect[2] > 0.2 && rect[2] < 0.6;
      EXPECT_EQ(kind_of(b), middle ? kCellCrossed : kCellInside) << rect[0] << ", " << rect[2];
      (kind_of(b) == kCellInside ? inside : crossed) += 1;
    }
  EXPECT_EQ(leaves, 16);
  EXPECT_EQ(inside, 12);
  EXPECT_EQ(crossed, 4);
  EXPECT_EQ(loops->last->next, loops->first);
  EXPECT_EQ(KsDeallocateTiledSurface(r.root, nullptr), 0u);
  ks_fa_free_loops(loops);
  EXPECT_EQ(kitest::free_list_items_in_use(), before);
}

TEST(FacetTrimmedTree, APointLiesBetweenTwoSegmentsOnTheirChord) {
  TrimKernel k;
  const struct {
    KtDouble pu, pv, qu, qv, ru, rv;
    KtInt32 between;
  } rows[] = {
      {0.5, 0.5, 0, 0, 1, 1, 1},  {0, 0, 0, 0, 1, 1, 1},      // the start counts
      {1, 1, 0, 0, 1, 1, 0},      {1.5, 1.5, 0, 0, 1, 1, 0},  // the end and beyond do not
      {-0.5, -0.5, 0, 0, 1, 1, 0}, {0.5, 0.6, 0, 0, 1, 1, 0},  // before it, off the chord
      {0, 0.3, 0, 0, 0, 1, 1},    {0.2, 0.3, 0, 0, 0, 1, 0},  // along v alone
      {0.5, 0, 1, 1, 1, 1, 0},                                // a chord of no length
  };
  for (const auto &r : rows) {
    const KtSegment p{r.pu, r.pv, nullptr, nullptr}, q{r.qu, r.qv, nullptr, nullptr}, e{r.ru, r.rv, nullptr, nullptr};
    EXPECT_EQ(KsSegmentBetweenSegments(&p, &q, &e), r.between) << r.pu << ", " << r.pv;
  }
}

std::vector<std::vector<KtSurfaceVertex *>> g_polygons;
void record_polygon(KtInt32 n, KtSurfaceVertex **v, KtBoolean as_is) {
  EXPECT_EQ(as_is, 0);
  g_polygons.emplace_back(v, v + n);
}

TEST(FacetTrimmedTree, LeafCellsAndTrianglesReachThePolygonCallBack) {
  TrimKernel k;
  const KtTrimmedRoot r = KsCreateTrimmedSurfaceRoot(kRect, kCorners, nullptr, 0, make_vertex);
  ASSERT_NE(r.root, nullptr);
  EXPECT_EQ(kind_of(r.root), kCellInside) << "no loops: all inside";
  g_polygons.clear();
  EXPECT_EQ(KsTileAndCoveSurface(r.root, 0, make_vertex, nullptr, record_polygon, nullptr), 0u);
  // The root is the one leaf: its corners' surface vertices, once, counter-clockwise.
  ASSERT_EQ(g_polygons.size(), 1u);
  ASSERT_EQ(g_polygons[0].size(), 4u);
  void *corner[4];
  KsGetQuadCorners(r.root, corner);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(g_polygons[0][k], static_cast<KtSegment *>(corner[k])->data) << k;
  g_polygons.clear();
  // A cell's corners (at most eight) and a triangle go out as their surface vertices.
  KtSegment s[9];
  KtSegment *corners[9];
  KtSurfaceVertex v[9];
  for (int i = 0; i < 9; ++i) {
    s[i] = KtSegment{0, 0, &v[i], nullptr};
    corners[i] = &s[i];
  }
  tesselate_quad_cell(9, corners, nullptr);
  triangulate_vertices(&v[2], &v[0], &v[1]);
  ASSERT_EQ(g_polygons.size(), 2u);
  EXPECT_EQ(g_polygons[0].size(), 8u);
  EXPECT_EQ(g_polygons[0][7], &v[7]);
  EXPECT_EQ(g_polygons[1], (std::vector<KtSurfaceVertex *>{&v[2], &v[0], &v[1]}));
  EXPECT_EQ(KsAlignTrimmedSurface(nullptr, 0xF, make_vertex, nullptr), 0u);
  EXPECT_EQ(KsDeallocateTiledSurface(r.root, nullptr), 0u);
}

// A ring whose segments carry the given data words.
KtSegmentLoop *ring_with(const Points &points, const std::vector<KtSurfaceVertex *> &words) {
  KtSegmentLoop *l = make_loop(points, kLoopRing | kOuterKind);
  size_t i = 0;
  for (KtSegment *s = l->first; s; s = const_cast<KtSegment *>(ks_fa_loop_next(l, s))) s->data = words[i++];
  return l;
}
std::vector<void *> words_of(const KtSegmentLoop *l) {
  std::vector<void *> out;
  for (const KtSegment *s = l->first; s; s = ks_fa_loop_next(l, s)) out.push_back(s->data);
  return out;
}

TEST(FacetTrimmedTree, PointsTheCoveringAddedGoBackIntoTheTrimmingLoop) {
  TrimKernel k;
  KtSurfaceVertex d[7], x, y, z;
  // The trimming loop keeps a spike (d4, d5) that its cleaned working copy lost; the
  // covering put x on the right side, y on the closing side and z before the start.
  const Points spiked = {{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 20}, {5, 10}, {0, 10}};
  KtSegmentLoop *trimming = ring_with(spiked, {&d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6]});
  KtSegmentLoop *working = ring_with({{0, -1}, {0, 0}, {10, 0}, {10, 5}, {10, 10}, {5, 10}, {0, 10}, {0, 5}},
                                     {&z, &d[0], &d[1], &x, &d[2], &d[3], &d[6], &y});
  update_loop(trimming, working);
  EXPECT_EQ(words_of(trimming),
            (std::vector<void *>{&z, &d[0], &d[1], &x, &d[2], &d[3], &d[4], &d[5], &d[6], &y}));
  EXPECT_EQ(words_of(working), (std::vector<void *>{&d[0], &d[1], &d[2], &d[3], &d[6]}));
  EXPECT_EQ(trimming->last->next, trimming->first);
  EXPECT_EQ(working->last->next, working->first);
  for (KtSegmentLoop *l : {trimming, working}) {
    for (KtSegment *s = l->first; s; s = const_cast<KtSegment *>(ks_fa_loop_next(l, s))) s->data = nullptr;
    KiSegmentLoopDestroy(l, nullptr);
  }
}

TEST(FacetTrimmedTree, PointsAddedAfterTheLastCommonOneGoBeforeALostTailOffTheClosingChord) {
  TrimKernel k;
  KtSurfaceVertex d[6], x;
  // The working copy lost the trimming loop's last two segments and the covering put x
  // after its last common point (2, 0). The run goes to the loop's end only when
  // (2, 0) lies on the chord from the loop's last segment back to its first.
  const struct {
    KtDouble last_u, last_v;
    std::vector<void *> trimming;
  } rows[] = {
      {3, 0, {&d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &x}},
      {1, 5, {&d[0], &d[1], &d[2], &d[3], &x, &d[4], &d[5]}},
  };
  for (const auto &r : rows) {
    KtSegmentLoop *trimming = ring_with({{0, 0}, {4, 0}, {4, 4}, {2, 0}, {6, 6}, {r.last_u, r.last_v}},
                                        {&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]});
    KtSegmentLoop *working = ring_with({{0, 0}, {4, 0}, {4, 4}, {2, 0}, {1, 1}}, {&d[0], &d[1], &d[2], &d[3], &x});
    update_loop(trimming, working);
    EXPECT_EQ(words_of(trimming), r.trimming) << "last segment at " << r.last_u << ", " << r.last_v;
    EXPECT_EQ(words_of(working), (std::vector<void *>{&d[0], &d[1], &d[2], &d[3]}));
    EXPECT_EQ(trimming->last->next, trimming->first);
    EXPECT_EQ(trimming->last->data, r.trimming.back());
    for (KtSegmentLoop *l : {trimming, working}) {
      for (KtSegment *s = l->first; s; s = const_cast<KtSegment *>(ks_fa_loop_next(l, s))) s->data = nullptr;
      KiSegmentLoopDestroy(l, nullptr);
    }
  }
}

// Two open chains up the rectangle: one with a spike to the right (outside the
// region), so its working copy is a cleaned one, and one that only goes up and back.
// After the covering, the cleaned copy's crossing points are back in the chain,
// where they lie along it; the other chain's copy borrows its segments.
TEST(FacetTrimmedTree, CrossingsOfACleanedChainGoBackIntoTheChain) {
  TrimKernel k;
  KtSurfaceVertex d[5];
  KtSegmentLoop *spiked = make_loop({{0.4, 0}, {0.4, 0.6}, {0.8, 0.6}, {0.4, 0.6}, {0.4, 1}}, 0);
  spiked->next = make_loop({{0.2, 0}, {0.2, 0.3}, {0.2, 0}}, 0);
  KtSurfaceVertex *word = d;
  for (KtSegment *s = spiked->first; s; s = s->next) s->data = word++;
  KtSegmentLoop *loops = spiked;
  const KtTrimmedRoot r = KsCreateTrimmedSurfaceRoot(kRect, kCorners, &loops, 0, make_vertex);
  ASSERT_NE(r.root, nullptr);
  const auto *data = static_cast<const KtTrimRootData *>(KsGetRootQuadData(r.root));
  ASSERT_EQ(data->fold_status, 1);
  ASSERT_EQ(data->trimming, spiked);
  ASSERT_NE(data->working, nullptr);
  EXPECT_EQ(data->working->flags & kLoopBorrowed, 0u) << "the spike's tip is outside: a cleaned copy";
  EXPECT_TRUE(KsSubdivideTrimmedSurface(r.root, two_levels, make_vertex, nullptr));
  EXPECT_EQ(KsTileAndCoveSurface(r.root, 0, make_vertex, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(points_of(spiked), (Points{{0.4, 0}, {0.4, 0.25}, {0.4, 0.5}, {0.4, 0.6}, {0.8, 0.6}, {0.4, 0.6},
                                       {0.4, 0.75}, {0.4, 1}}));
  EXPECT_EQ(points_of(data->working), (Points{{0.4, 0}, {0.4, 0.6}, {0.4, 1}})) << "only the common points";
  EXPECT_EQ(points_of(spiked->next), (Points{{0.2, 0}, {0.2, 0.25}, {0.2, 0.3}, {0.2, 0.25}, {0.2, 0}}));
  EXPECT_EQ(KsDeallocateTiledSurface(r.root, nullptr), 0u);
  for (KtSegment *s = spiked->first; s; s = s->next) s->data = nullptr;
  ks_fa_free_loops(loops);
}

}  // namespace

namespace {

using namespace surftest;
using namespace fa;

KtInt32 g_kinds[3];
KtNat32 count_kind(KsQuad *q) {
  if (const auto *cell = static_cast<const KtTrimCell *>(KsGetQuadData(q))) ++g_kinds[cell->kind];
  return 0;
}

// A counter-clockwise trimming loop inside the rectangle, on surface vertices of the
// root, given to it as its loops.
KtSegmentLoop *inner_square(KtSurfaceDataRoot &root) {
  KsSurfaceVerticesBegin(&root.data);
  KtSegmentLoop *loop = make_loop({{0.3, 0.3}, {0.95, 0.3}, {0.95, 0.95}, {0.3, 0.95}}, kLoopRing | kLoopUnknown);
  for (KtSegment *x = loop->first; x; x = const_cast<KtSegment *>(ks_fa_loop_next(loop, x))) {
    const KtDouble uv[2] = {x->u, x->v};
    x->data = KsSurfaceVertexCreate(&root.data, uv);
  }
  KsSurfaceVerticesEnd();
  root.data.loops = loop;
  return loop;
}

TEST(FacetTrimmedTree, ATrimmedFaceIsSubdividedThroughItsSurfaceDataAndGivenBack) {
  TrimKernel k;
  FakeSurface s = make_surface(Shape::saddle, kAll);
  Face face(&s.base);
  KtUsableFacetRefinement c = criteria(0);
  c.r.max_level = 2;
  make_output_contents(face, &c);
  const std::uint64_t before = kitest::free_list_items_in_use();
  KtSurfaceDataRoot root{};
  ASSERT_EQ(init(root, face, &c), 1);
  KtSegmentLoop *loop = inner_square(root);
  KsSurfaceDataSubdivide(&root.data);
  EXPECT_EQ(root.output.failure, 0u);
  ASSERT_NE(root.data.quad, nullptr);
  auto *tree = static_cast<KsQuad *>(root.data.quad);
  EXPECT_EQ(loop->flags & kLoopOuter, kLoopOuter);
  g_kinds[0] = g_kinds[1] = g_kinds[2] = 0;
  KsApplyToQuad(tree, count_kind, 1);
  EXPECT_GT(g_kinds[kCellInside], 0);
  EXPECT_GT(g_kinds[kCellCrossed], 0);
  EXPECT_GT(g_kinds[kCellOutside], 0);
  EXPECT_EQ(KsSurfaceDataClean(&root), 0u);
  EXPECT_EQ(root.data.quad, nullptr);
  EXPECT_EQ(kitest::free_list_items_in_use(), before) << "tree, cells, loops and their vertices given back";
}

// The tessellation call of one record tiles a trimmed face's inside cells and coves
// its crossed ones through the face's generator; the polygons go to the output
// builder.
TEST(FacetTrimmedTree, ATrimmedRecordIsTiledAndCovedByItsTessellation) {
  TrimKernel k;
  FakeSurface s = make_surface(Shape::saddle, kAll);
  Face face(&s.base);
  KtUsableFacetRefinement c = criteria(0);
  c.r.max_level = 2;
  KtSurfaceDataRoot root{};
  ASSERT_EQ(init(root, face, &c), 1);
  inner_square(root);
  KsSurfaceDataSubdivide(&root.data);
  ASSERT_NE(root.data.quad, nullptr);
  g_kinds[0] = g_kinds[1] = g_kinds[2] = 0;
  KsApplyToQuad(static_cast<KsQuad *>(root.data.quad), count_kind, 1);
  ASSERT_GT(g_kinds[kCellInside], 0);
  ASSERT_GT(g_kinds[kCellCrossed], 0);
  EXPECT_EQ(root.facet.npolys, 0u);
  EXPECT_EQ(KsSurfaceDataTesselate(&root.data), 0u);
  EXPECT_GE(root.facet.npolys, static_cast<KtNat32>(g_kinds[kCellInside] + g_kinds[kCellCrossed]));
  EXPECT_EQ(root.output.failure, 0u);
  EXPECT_EQ(KsSurfaceDataClean(&root), 0u);
}

}  // namespace
