// Monotone regions: convex loops unchanged, holes joined by diagonals, vertices met
// exactly reused, and new points where a diagonal meets an edge.

#include "surface_test.h"

#include <utility>
#include <vector>

#include "fa_trim.h"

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
      const Points p = ring_of(l);
      KtDouble area = 0;
      for (size_t i = 0; i < p.size(); ++i)
        area += p[i].first * p[(i + 1) % p.size()].second - p[(i + 1) % p.size()].first * p[i].second;
      // A ring of the region turns counter-clockwise; what is left of the hole, clockwise.
      EXPECT_EQ(l->flags, area > 0 ? kOuterKind : kHoleKind) << "area " << area / 2;
      ++(area > 0 ? outer : holes);
    }
    EXPECT_GE(outer, 1) << "the mouth closed off by the diagonal";
    EXPECT_EQ(holes, 1);
    ks_fa_free_loops(loops);
  }
}

}  // namespace
