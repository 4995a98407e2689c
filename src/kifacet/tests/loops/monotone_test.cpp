// Monotone regions: convex loops unchanged, holes joined by diagonals, vertices met
// exactly reused, and new points where a diagonal meets an edge.

#include "surface_test.h"

#include <cmath>
#include <utility>
#include <vector>

#include "fa_trim.h"
#include "ki_fault.hpp"

namespace {

using namespace surftest;
using namespace fa;


// A ring of the points, in front of the loops given.
KtSegmentLoop *ring(const Points &points, KtNat32 flags, KtSegmentLoop *next = nullptr) {
  KtSegmentLoop *l = make_loop(points, flags);
  l->next = next;
  return l;
}

Points ring_of(const KtSegmentLoop *l) {
  Points out;
  const KtSegment *s = l->first;
  do {
    out.emplace_back(s->u, s->v);
    s = s->next;
  } while (s != l->first);
  return out;
}

int count(const KtSegmentLoop *list) {
  int n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

// Whether a ring is monotone along v: it goes up once and down once.
bool monotone_in_v(const KtSegmentLoop *l) {
  const Points p = ring_of(l);
  int turns = 0;
  const size_t n = p.size();
  for (size_t i = 0; i < n; ++i) {
    const KtDouble a = p[(i + n - 1) % n].second, b = p[i].second, c = p[(i + 1) % n].second;
    if ((b < a && b < c) || (b > a && b > c)) ++turns;
  }
  return turns <= 2;
}

// Twice the signed area of a ring: positive when it turns counter-clockwise.
KtDouble area2(const KtSegmentLoop *l) {
  const Points p = ring_of(l);
  KtDouble a = 0;
  for (size_t i = 0; i < p.size(); ++i)
    a += p[i].first * p[(i + 1) % p.size()].second - p[(i + 1) % p.size()].first * p[i].second;
  return a;
}

// Whether an edge of one ring crosses an edge of any ring in its interior.
bool edges_cross(const KtSegmentLoop *list) {
  std::vector<std::pair<std::pair<KtDouble, KtDouble>, std::pair<KtDouble, KtDouble>>> edges;
  for (const KtSegmentLoop *l = list; l; l = l->next) {
    if (l->flags & kLoopPointLoop) continue;
    const Points p = ring_of(l);
    for (size_t i = 0; i < p.size(); ++i) edges.emplace_back(p[i], p[(i + 1) % p.size()]);
  }
  auto side = [](auto a, auto b, auto c) {
    return (b.first - a.first) * (c.second - a.second) - (b.second - a.second) * (c.first - a.first);
  };
  for (size_t i = 0; i < edges.size(); ++i)
    for (size_t j = i + 1; j < edges.size(); ++j) {
      const auto [a, b] = edges[i];
      const auto [c, d] = edges[j];
      if (side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0) return true;
    }
  return false;
}

KtSurfaceVertex g_vertex{};
int g_calls = 0;
KtDouble g_fraction = -1;
KtSurfaceVertex *vertex(KtSegment *, KtSegment *, KtDouble t, KtInt32 linear) {
  ++g_calls;
  g_fraction = t;
  EXPECT_EQ(linear, 1);
  return &g_vertex;
}

TEST(FacetMonotone, ConvexLoopsStayAsTheyAre) {
  TrimKernel k;
  const Points square = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  KtSegmentLoop *loops = ring(square, kOuterKind);
  g_calls = 0;
  loops = KsConvertToMonotoneRegions(loops, 1, 0, vertex);
  ASSERT_EQ(count(loops), 1);
  EXPECT_EQ(ring_of(loops), square);
  EXPECT_EQ(loops->flags, kOuterKind);
  EXPECT_EQ(loops->last->next, loops->first);
  EXPECT_EQ(g_calls, 0);
  ks_fa_free_loops(loops);
}

TEST(FacetMonotone, AHoleIsJoinedToTheLoopAroundIt) {
  TrimKernel k;
  const Points hole = {{5, 3}, {3, 5}, {5, 7}, {7, 5}};  // a diamond, clockwise
  const struct {
    Points outer;
    int calls;
  } rows[] = {
      {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, 2},                  // both diagonals end inside edges
      {{{0, 0}, {5, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}}, 0},  // both meet vertices exactly
  };
  for (const auto &r : rows) {
    KtSegmentLoop *loops = ring(r.outer, kOuterKind, ring(hole, kHoleKind));
    g_calls = 0;
    loops = KsConvertToMonotoneRegions(loops, 1, 0, vertex);
    EXPECT_EQ(g_calls, r.calls);
    EXPECT_EQ(count(loops), 2) << "the hole joined, then the ring split";
    size_t points = 0;
    for (KtSegmentLoop *l = loops; l; l = l->next) {
      EXPECT_EQ(l->flags, kOuterKind) << "no hole is left";
      EXPECT_TRUE(monotone_in_v(l));
      EXPECT_EQ(l->last->next, l->first);
      points += ring_of(l).size();
    }
    // Each diagonal adds its two ends once more; a point made on an edge adds itself.
    EXPECT_EQ(points, r.outer.size() + hole.size() + 4 + static_cast<size_t>(r.calls));
    ks_fa_free_loops(loops);
  }
}

TEST(FacetMonotone, ADiagonalToAnEdgeMakesAPointThere) {
  TrimKernel k;
  // A notch up from the bottom to (0.5, 0.5), under the top edge (0.8, 1) - (0.2, 1).
  const Points notched = {{0, 0}, {0.4, 0}, {0.5, 0.5}, {0.6, 0}, {1, 0}, {0.8, 1}, {0.2, 1}};
  KtSegmentLoop *loops = ring(notched, kOuterKind);
  g_calls = 0;
  loops = KsConvertToMonotoneRegions(loops, 1, 0, vertex);
  EXPECT_EQ(g_calls, 1);
  EXPECT_NEAR(g_fraction, 0.5, 1e-12);
  ASSERT_EQ(count(loops), 2);
  int at_top = 0;
  for (KtSegmentLoop *l = loops; l; l = l->next) {
    EXPECT_TRUE(monotone_in_v(l));
    for (auto [u, v] : ring_of(l))
      if (u == 0.5 && v == 1) ++at_top;
  }
  EXPECT_EQ(at_top, 2) << "the new point and its copy, one in each ring";
  ks_fa_free_loops(loops);
}

TEST(FacetMonotone, AHoleSplitByItsOwnDiagonalGivesOuterPockets) {
  TrimKernel k;
  // A hole shaped like a C open to the left, clockwise; the tip of its lower arm at
  // (0.5, 1.2) looks straight up across the mouth to the upper arm.
  const Points c_shape = {{0, 0}, {0, 1}, {0.5, 1.2}, {2, 1}, {2, 2}, {0.2, 2}, {0.2, 3}, {3, 3}, {3, 0}};
  for (KtCutVertexFunc with : {static_cast<KtCutVertexFunc>(nullptr), vertex}) {
    KtSegmentLoop *loops = ring(c_shape, kHoleKind);
    loops = KsConvertToMonotoneRegions(loops, 1, 0, with);
    int outer = 0, holes = 0;
    for (KtSegmentLoop *l = loops; l; l = l->next) {
      const KtDouble area = area2(l);
      // A ring of the region turns counter-clockwise; what is left of the hole, clockwise.
      EXPECT_EQ(l->flags, area > 0 ? kOuterKind : kHoleKind) << "area " << area / 2;
      ++(area > 0 ? outer : holes);
    }
    EXPECT_GE(outer, 1) << "the mouth closed off by the diagonal";
    EXPECT_EQ(holes, 1);
    ks_fa_free_loops(loops);
  }
}

TEST(FacetMonotone, ADiagonalToAnEdgeStartingAtItsHeightKeepsTheWholeRegion) {
  TrimKernel k;
  // A notch up from the bottom to (1, 1); straight above it the top edge runs from
  // (3, 1), at the notch's height, to (0, 2). The triangle between the notch's tip,
  // that edge's start and the point hit belongs to the region like the rest.
  const Points notched = {{0, 0}, {0.8, 0}, {1, 1}, {1.2, 0}, {3, 0}, {3, 1}, {0, 2}};
  for (KtCutVertexFunc with : {static_cast<KtCutVertexFunc>(nullptr), vertex}) {
    KtSegmentLoop *loops = ring(notched, kOuterKind);
    const KtDouble whole = area2(loops);
    g_calls = 0;
    loops = KsConvertToMonotoneRegions(loops, 1, 0, with);
    EXPECT_EQ(g_calls, with ? 1 : 0);
    ASSERT_EQ(count(loops), 2);
    KtDouble covered = 0;
    for (KtSegmentLoop *l = loops; l; l = l->next) {
      EXPECT_GT(area2(l), 0) << "each ring a piece of the region";
      EXPECT_TRUE(monotone_in_v(l));
      covered += area2(l);
    }
    EXPECT_NEAR(covered, whole, 1e-12) << (with ? "to the point made" : "to the edge's end");
    EXPECT_FALSE(edges_cross(loops));
    ks_fa_free_loops(loops);
  }
}

TEST(FacetMonotone, ADiagonalWithoutNewPointsGoesAroundPointsOutsideItsTriangle) {
  TrimKernel k;
  // Two notches up from the bottom, to (0.3, 1.5) and (1, 1), under the top edge from
  // (3, 1) to (0, 2); both diagonals go to that edge's end (0, 2). A point of the
  // region at (0.25, 1.2), left of the first notch, lies in the bounding box of the
  // second diagonal's triangle but not in the triangle: a diagonal to it from (1, 1)
  // would cross the first notch.
  const Points notched = {{0, 0},   {0.2, 0}, {0.3, 1.5}, {0.4, 0}, {0.8, 0},
                          {1, 1},   {1.2, 0}, {3, 0},     {3, 1},   {0, 2}};
  KtSegmentLoop *point = make_loop({{0.25, 1.2}}, kLoopPointLoop | kLoopRing);
  point->first->next = point->first;
  KtSegmentLoop *loops = ring(notched, kOuterKind, point);
  const KtDouble whole = area2(loops);
  loops = KsConvertToMonotoneRegions(loops, 1, 0, nullptr);
  EXPECT_FALSE(edges_cross(loops));
  KtDouble covered = 0;
  int points = 0;
  for (KtSegmentLoop *l = loops; l; l = l->next) {
    if (l->flags & kLoopPointLoop) {
      ++points;
      continue;
    }
    EXPECT_TRUE(monotone_in_v(l));
    covered += area2(l);
  }
  EXPECT_EQ(points, 1) << "the point is left where it was";
  EXPECT_NEAR(covered, whole, 1e-12);
  ks_fa_free_loops(loops);
}

TEST(FacetMonotone, ShortOfRecordsADiagonalIsLeftOutAndTheRegionKept) {
  TrimKernel k;
  // The diagonal from the notch's tip needs a point on the top edge, copies of both
  // its ends and a loop for the split-off ring; each record fails once in turn.
  const Points notched = {{0, 0}, {0.8, 0}, {1, 1}, {1.2, 0}, {3, 0}, {3, 1}, {0, 2}};
  using ki::fault::Site;
  bool failed = true;
  for (std::uint64_t n = 1; failed; ++n) {
    KtSegmentLoop *loops = ring(notched, kOuterKind);
    const KtDouble whole = area2(loops);
    g_calls = 0;
    ki::fault::arm(Site::free_list, n);
    loops = KsConvertToMonotoneRegions(loops, 1, 0, vertex);
    failed = ki::fault::injected(Site::free_list) > 0;
    ki::fault::disarm(Site::free_list);
    KtDouble covered = 0;
    bool point_made = false;
    for (KtSegmentLoop *l = loops; l; l = l->next) {
      covered += area2(l);
      for (auto [u, v] : ring_of(l)) point_made |= u == 1 && std::fabs(v - 5.0 / 3) < 1e-12;
    }
    EXPECT_NEAR(covered, whole, 1e-12) << "allocation " << n << " failing";
    EXPECT_EQ(g_calls, point_made ? 1 : 0) << "a vertex only for a point in a ring";
    EXPECT_EQ(count(loops), failed ? 1 : 2);
    ks_fa_free_loops(loops);
  }
}

}  // namespace
