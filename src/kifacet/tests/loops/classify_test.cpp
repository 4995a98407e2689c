// Trimming loops: points against loops, nesting depths, folds and spikes, kinds by
// orientation and by nesting, and the points repeated across closed seams.

#include "surface_test.h"

#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

#include "fa_trim.h"
#include "ki_fault.hpp"

namespace {

using namespace surftest;
using namespace fa;

// A loop of the points in order, closed or an open chain, freed at the end.
struct Loops {
  KtSegmentLoop *list = nullptr;
  KtSegmentLoop *add(const Points &points, KtNat32 flags) {
    KtSegmentLoop *l = make_loop(points, flags);
    // Appended, so that the list keeps the order of the calls.
    KtSegmentLoop **at = &list;
    while (*at) at = &(*at)->next;
    *at = l;
    return l;
  }
  ~Loops() { ks_fa_free_loops(list); }
};

const Points kSquare = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
Points reversed(Points p) { return {p.rbegin(), p.rend()}; }

TEST(FacetTrimLoops, PointsAreInsideOnOrOutside) {
  TrimKernel k;
  Loops loops;
  KtSegmentLoop *triangle = loops.add({{0, 0}, {10, -5}, {10, 5}}, kLoopRing);
  KtSegmentLoop *square = loops.add(kSquare, kLoopRing);
  KtSegmentLoop *chain = loops.add({{0, 0}, {10, 0}, {10, 10}}, 0);  // closed by the way back
  KtSegmentLoop *point = loops.add({{3, 4}}, kLoopPointLoop);
  const struct {
    const KtSegmentLoop *loop;
    KtDouble u, v;
    KtInt32 where, strictly;
  } rows[] = {
      // On the height of the first vertex, but on neither edge that meets there.
      {triangle, 5, 0, kPointInside, 1},
      {triangle, 0, 0, kPointOnBoundary, 0},
      {triangle, 10, 0, kPointOnBoundary, 0},  // on the vertical edge
      {triangle, -1, 0, kPointOutside, 0},
      {square, 5, 5, kPointInside, 1},
      {square, 5, 0, kPointOnBoundary, 1},   // along a horizontal edge: no crossing there
      {square, 0, 5, kPointOnBoundary, 0},
      {square, 10 + 1e-12, 5, kPointOnBoundary, 0},
      {square, 11, 5, kPointOutside, 0},
      {square, 5, 10.5, kPointOutside, 0},
      {chain, 8, 2, kPointInside, 1},
      {chain, 2, 8, kPointOutside, 0},
      {chain, 5, 5, kPointOnBoundary, 0},  // on the closing edge
      {point, 3, 4, kPointOnBoundary, 0},
      {point, 3, 5, kPointOutside, 0},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(KsClassifyPointWrtSegments(r.u, r.v, r.loop), r.where) << r.u << ", " << r.v;
    EXPECT_EQ(KsPointInSegments(r.u, r.v, r.loop), r.strictly) << r.u << ", " << r.v;
  }
}

TEST(FacetTrimLoops, OrientationGivesTheKindAndKeepsTheOwnBits) {
  TrimKernel k;
  const struct {
    Points points;
    KtNat32 flags, kind;
  } rows[] = {
      {kSquare, kLoopRing, kOuterKind},
      {reversed(kSquare), kLoopRing, kHoleKind},
      {kSquare, kLoopRing | kLoopUnknown | kLoopBorrowed, kOuterKind | kLoopBorrowed},
      {{{0, 0}, {1, 0}}, kLoopRing | kLoopUnknown | kLoopBorrowed, kDegenerateKind | kLoopBorrowed | kLoopRing},
      // An L shape: one reflex corner.
      {{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}}, kLoopRing, kOuterKind},
  };
  for (const auto &r : rows) {
    Loops loops;
    KtSegmentLoop *l = loops.add(r.points, r.flags);
    EXPECT_EQ(KsClassifySegmentLoop(l), r.kind) << std::hex << r.flags;
    EXPECT_EQ(l->flags, r.kind);
    EXPECT_EQ(points_of(l), r.points) << "classification leaves the loop's points";
  }
}

int g_released = 0;
void count_release(void *) { ++g_released; }
KtInt32 keep_none(KtSegment *, KtSegmentLoop *) { return 0; }
KtInt32 keep_all(KtSegment *, KtSegmentLoop *) { return 1; }

TEST(FacetTrimLoops, SpikesAndFoldsAreCutOut) {
  TrimKernel k;
  // A square with a zero-width spike up from the middle of its top: ..., A, B, A, ...
  const Points spiked = {{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 20}, {5, 10}, {0, 10}};
  const Points cleaned = {{0, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}};
  const struct {
    KtKeepSegmentFunc keep;
    KtInt32 changed;
    Points after;
  } rows[] = {{nullptr, 1, cleaned}, {keep_none, 1, cleaned}, {keep_all, 0, spiked}};
  for (const auto &r : rows) {
    Loops loops;
    KtSegmentLoop *l = loops.add(spiked, kLoopRing);
    KtInt32 corners = -1;
    KtDouble sum = -1;
    EXPECT_EQ(KsProcessDegenerateLoop(l, r.keep, nullptr, &corners, &sum), r.changed);
    EXPECT_EQ(points_of(l), r.after);
    EXPECT_EQ(l->last->next, l->first) << "still a ring";
    if (!r.keep) {
      EXPECT_EQ(corners, 5);
      EXPECT_NEAR(sum, 3 * std::numbers::pi, 1e-12) << "four right angles and a straight one";
      EXPECT_EQ(KsClassifySegmentLoop(l), kOuterKind) << "the kind is kept";
    }
  }
  // A loop that folds onto itself entirely ends degenerate; its segments' words go
  // through the release call-back.
  {
    Loops loops;
    KtSegmentLoop *l = loops.add({{0, 0}, {4, 0}, {8, 0}, {4, 0}}, kLoopRing | kLoopUnknown);
    for (KtSegment *s = l->first; s; s = const_cast<KtSegment *>(ks_fa_loop_next(l, s))) s->data = &g_released;
    g_released = 0;
    EXPECT_EQ(KsProcessDegenerateLoop(l, nullptr, count_release, nullptr, nullptr), 1);
    EXPECT_EQ(l->flags, kDegenerateKind | kLoopRing);
    EXPECT_EQ(g_released + ks_fa_loop_count(l), 4);
    for (KtSegment *s = l->first; s; s = const_cast<KtSegment *>(ks_fa_loop_next(l, s))) s->data = nullptr;
  }
  // A spike whose segments the faceting call's reserve served (the heap had failed)
  // is cut out with them given back only as words: the geometry operators' list
  // never serves a reserve piece as a new segment.
  {
    FaMemoryCall call;
    ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "test"), 0u);
    Loops loops;
    KtSegmentLoop *l = loops.add({{0, 0}, {10, 0}, {10, 10}, {5, 10}, {0, 10}}, kLoopRing);
    KtSegment *a = l->first->next->next->next;  // (5, 10)
    auto *tip = static_cast<KtSegment *>(ks_fa_mem_allocate(sizeof(KtSegment)));
    auto *back = static_cast<KtSegment *>(ks_fa_mem_allocate(sizeof(KtSegment)));
    ASSERT_TRUE(tip && back);
    *back = KtSegment{5, 10, &g_released, a->next};
    *tip = KtSegment{5, 20, &g_released, back};
    a->next = tip;
    g_released = 0;
    EXPECT_EQ(KsProcessDegenerateLoop(l, nullptr, count_release, nullptr, nullptr), 1);
    EXPECT_EQ(points_of(l), cleaned);
    EXPECT_EQ(g_released, 2);
    for (int i = 0; i < 2; ++i) {
      KtSegment *n = KiSegmentCreate(0, 0, nullptr, nullptr);
      ASSERT_NE(n, nullptr);
      EXPECT_FALSE(ks_fa_mem_allocated(n)) << i;
      l->last->next = n;  // freed with the loop
      n->next = l->first;
      l->last = n;
    }
    ks_fa_memory_end(&call);
  }
  // A closed loop is classified on a cleaned copy: the loop keeps its spike.
  {
    Loops loops;
    KtSegmentLoop *l = loops.add(spiked, kLoopRing | kLoopUnknown);
    EXPECT_EQ(KsClassifySegmentLoop(l), kOuterKind | kLoopFolded);
    EXPECT_EQ(points_of(l), spiked);
  }
  // Open chains of two and point loops are left alone.
  {
    Loops loops;
    KtSegmentLoop *open = loops.add({{0, 0}, {1, 0}}, kLoopPiece);
    KtSegmentLoop *point = loops.add({{0, 0}}, kLoopPointLoop);
    EXPECT_EQ(KsProcessDegenerateLoop(open, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(open->flags, kLoopPiece);
    EXPECT_EQ(KsProcessDegenerateLoop(point, nullptr, nullptr, nullptr, nullptr), 0);
  }
}

TEST(FacetTrimLoops, DepthCountsTheLoopsAroundAndKindsFollowIt) {
  TrimKernel k;
  {
    Loops loops;
    KtSegmentLoop *outer = loops.add(kSquare, kLoopRing | kLoopUnknown);
    KtSegmentLoop *hole = loops.add(reversed(Points{{2, 2}, {8, 2}, {8, 8}, {2, 8}}), kLoopRing | kLoopUnknown);
    KtSegmentLoop *island = loops.add({{4, 4}, {6, 4}, {6, 6}, {4, 6}}, kLoopRing | kLoopUnknown);
    KtSegmentLoop *in_hole = loops.add({{3, 3}}, kLoopPointLoop);
    KtSegmentLoop *in_region = loops.add({{1, 1}}, kLoopPointLoop);
    KtSegmentLoop *on_outer = loops.add(reversed(kSquare), kLoopRing | kLoopUnknown);
    EXPECT_EQ(KsGetClosedSegmentLoopDepth(outer, loops.list), -1) << "it lies on its twin";
    EXPECT_EQ(KsGetClosedSegmentLoopDepth(hole, loops.list), 2);
    EXPECT_EQ(KsGetClosedSegmentLoopDepth(island, loops.list), 3);
    EXPECT_EQ(KsGetClosedSegmentLoopDepth(in_hole, loops.list), 3);
    // Without the twin.
    loops.list->next->next->next->next->next = nullptr;
    KtInt32 inverted = -1;
    EXPECT_EQ(KsClassifyClosedSegmentLoops(loops.list, &inverted), 1);
    EXPECT_EQ(inverted, 0);
    EXPECT_EQ(outer->flags, kOuterKind);
    EXPECT_EQ(hole->flags, kHoleKind);
    EXPECT_EQ(island->flags, kOuterKind);
    EXPECT_EQ(in_hole->flags, kLoopPointLoop | kLoopOutside) << "depth 2: in the hole";
    EXPECT_EQ(in_region->flags, kLoopPointLoop);
    loops.list->next->next->next->next->next = on_outer;
  }
  // The first loop runs the wrong way round for its depth: every kind is turned.
  {
    Loops loops;
    KtSegmentLoop *outer = loops.add(reversed(kSquare), kLoopRing | kLoopUnknown);
    KtSegmentLoop *inner = loops.add({{2, 2}, {8, 2}, {8, 8}, {2, 8}}, kLoopRing | kLoopUnknown);
    KtInt32 inverted = -1;
    EXPECT_EQ(KsClassifyClosedSegmentLoops(loops.list, &inverted), 1);
    EXPECT_EQ(inverted, 1);
    EXPECT_EQ(outer->flags, kHoleKind);
    EXPECT_EQ(inner->flags, kOuterKind);
  }
  {
    KtInt32 inverted = -1;
    EXPECT_EQ(KsClassifyClosedSegmentLoops(nullptr, &inverted), 1);
    EXPECT_EQ(inverted, 1);
    Loops loops;
    loops.add({{0, 0}, {1, 0}}, kLoopPiece);
    inverted = -1;
    EXPECT_EQ(KsClassifyClosedSegmentLoops(loops.list, &inverted), 0) << "nothing to classify";
    EXPECT_EQ(inverted, 1);
  }
}

KtSurfaceVertex g_mirrored{};
KtSurfaceVertex *mirror(KtSegment *, const KtDouble *uv) {
  g_mirrored.uv[0] = uv[0];
  g_mirrored.uv[1] = uv[1];
  return &g_mirrored;
}

TEST(FacetTrimLoops, PointsOnAClosedSeamAreRepeatedOpposite) {
  TrimKernel k;
  const KtDouble rect[4] = {0, 1, 0, 2};
  const struct {
    KtDouble u, v;
    KtBoolean closed_u, closed_v;
    Points made;  // newest first
  } rows[] = {
      {0, 0, 1, 1, {{1, 2}, {0, 2}, {1, 0}}},
      {0, 0, 1, 0, {{1, 0}}},
      {0.5, 2, 1, 1, {{0.5, 0}}},
      {0.5, 1, 1, 1, {}},  // not on a seam
      {1, 1, 0, 1, {}},    // on the u side, but the surface is closed in v only
  };
  for (const auto &r : rows) {
    Loops loops;
    loops.add({{r.u, r.v}}, kLoopPointLoop);
    KtSegmentLoop *out = nullptr;
    EXPECT_EQ(KsGenerateMirrorSegmentLoops(rect, r.closed_u, r.closed_v, loops.list, mirror, &out), 0u);
    Points made;
    for (KtSegmentLoop *l = out; l; l = l->next) {
      EXPECT_EQ(l->flags, kLoopPointLoop);
      EXPECT_EQ(l->first, l->last);
      EXPECT_EQ(l->first->data, &g_mirrored);
      made.emplace_back(l->first->u, l->first->v);
    }
    EXPECT_EQ(made, r.made) << r.u << ", " << r.v;
    while (out) {
      KtSegmentLoop *n = out->next;
      KiSegmentLoopDestroy(out, nullptr);
      out = n;
    }
  }
  // The seam corners of clockwise loops are repeated, but not one whose neighbours
  // lie on the same seam.
  Loops loops;
  loops.add({{0, 0.5}, {0.5, 0.8}, {0.5, 0.2}}, kLoopRing);
  loops.add({{0, 1.2}, {0, 1.5}, {0, 1.8}, {0.5, 1.5}}, kLoopRing);
  KtSegmentLoop *out = nullptr;
  EXPECT_EQ(KsGenerateMirrorSegmentLoops(rect, 1, 0, loops.list, nullptr, &out), 0u);
  Points made;
  for (KtSegmentLoop *l = out; l; l = l->next) made.emplace_back(l->first->u, l->first->v);
  EXPECT_EQ(made, (Points{{1, 1.8}, {1, 1.2}, {1, 0.5}}));
  while (out) {
    KtSegmentLoop *n = out->next;
    KiSegmentLoopDestroy(out, nullptr);
    out = n;
  }
}

// With the segment pools exhausted, a loop's cleaned copy and the seam's mirror points
// come from the faceting call's reserve, and the call is marked failed: the loop is
// still given its kind and the points are all made.
TEST(FacetTrimLoops, CopiesAndMirrorPointsUnderAShortageComeFromTheReserve) {
  TrimKernel k;
  const Points spiked = {{0, 0}, {10, 0}, {10, 10}, {5, 10}, {5, 20}, {5, 10}, {0, 10}};
  Loops loops;
  KtSegmentLoop *l = loops.add(spiked, kLoopRing | kLoopUnknown);
  loops.add({{0, 0}}, kLoopPointLoop);
  const KtDouble rect[4] = {0, 10, 0, 20};
  FaMemoryCall call;
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "test"), 0u);
  KtSegmentLoop *out = nullptr;
  {
    ki::fault::Scope dry(ki::fault::Site::free_list, 1, true);
    EXPECT_EQ(KsClassifySegmentLoop(l), kOuterKind | kLoopFolded);
    EXPECT_EQ(KsGenerateMirrorSegmentLoops(rect, 1, 1, l->next, nullptr, &out), 0u);
  }
  EXPECT_EQ(points_of(l), spiked);
  KtInt32 made = 0;
  for (KtSegmentLoop *m = out; m; m = m->next, ++made) EXPECT_TRUE(ks_fa_mem_allocated(m) && ks_fa_mem_allocated(m->first));
  EXPECT_EQ(made, 3);
  EXPECT_TRUE(call.failed);
  ks_fa_free_loops(out);
  ks_fa_memory_end(&call);
}

// Random nests of star-shaped loops, each turning either way, in up to three groups
// side by side; with KI_FACET_CLASSIFY_DUMP set, every loop's kind by orientation, its
// depth and its kind after the whole list is classified go to that file, for a check
// against an independent geometry library (check_classify_loops.py).
TEST(FacetTrimLoops, RandomLoopsDump) {
  const char *dump = std::getenv("KI_FACET_CLASSIFY_DUMP");
  if (!dump) GTEST_SKIP() << "only run by the loop classification check";
  TrimKernel k;
  FILE *out = std::fopen(dump, "w");
  ASSERT_NE(out, nullptr);
  std::mt19937 random(2027);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int trial = 0; trial < 300; ++trial) {
    Loops loops;
    std::vector<std::pair<KtSegmentLoop *, Points>> made;
    const int groups = 1 + static_cast<int>(random() % 3);
    for (int g = 0; g < groups; ++g) {
      // Each group in its own 100-wide column; its rings lie in separate bands of radius.
      const double cu = 50 + 100 * g + 10 * (unit(random) - 0.5), cv = 50 + 10 * (unit(random) - 0.5);
      const int nest = 1 + static_cast<int>(random() % 3);
      for (int level = 0; level < nest; ++level) {
        const double outer = 40 - 12 * level, inner = outer - 8;
        const int n = 3 + static_cast<int>(random() % 10);
        std::vector<double> angles;
        for (int i = 0; i < n; ++i) angles.push_back(2 * std::numbers::pi * (i + 0.1 + 0.8 * unit(random)) / n);
        Points points;
        for (double a : angles) {
          const double r = inner + (outer - inner) * unit(random);
          points.push_back({cu + r * std::cos(a), cv + r * std::sin(a)});
        }
        if (random() & 1) points = reversed(points);
        made.push_back({loops.add(points, kLoopRing | kLoopUnknown), points});
      }
    }
    std::vector<KtNat32> own;
    std::vector<KtInt32> depths;
    for (auto &[loop, points] : made) {
      KtSegmentLoop *alone = make_loop(points, kLoopRing | kLoopUnknown);
      own.push_back(KsClassifySegmentLoop(alone));
      ks_fa_free_loops(alone);
      depths.push_back(KsGetClosedSegmentLoopDepth(loop, loops.list));
    }
    KtInt32 inverted = -1;
    const KtInt32 classified = KsClassifyClosedSegmentLoops(loops.list, &inverted);
    std::fprintf(out, "trial %d %d %d\n", trial, classified, inverted);
    for (size_t i = 0; i < made.size(); ++i) {
      std::fprintf(out, "loop %u %d %u", own[i], depths[i], made[i].first->flags);
      for (const auto &[u, v] : made[i].second) std::fprintf(out, " %.17g %.17g", u, v);
      std::fprintf(out, "\n");
    }
  }
  EXPECT_EQ(std::fclose(out), 0);
}

}  // namespace
