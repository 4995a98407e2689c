// Face-loop segments: rings whose corners appear once, open chains snapped onto the
// window, loops that neither close nor touch the window, reversed surfaces, repairs
// of crossing face edges and their bound, faces cut into cells, the order of the
// loop list, and loops through the points of shared edges.

#include <deque>
#include <memory>

#include "fa_curve_test.h"
#include "ki_diag_capture.h"
#include "surface_test.h"

namespace {

using namespace curvetest;
using namespace fa;
using surftest::Shape;
using UV = std::pair<KtDouble, KtDouble>;

// Face loops of straight (or bowed) face edges between given corners.
struct Loops {
  std::deque<std::unique_ptr<FaceEdge>> edges;
  std::deque<KtSfFaceLoop> loops;
  // A loop through the points in order (closed back to the first unless open).
  KtSfFaceLoop *add(KtSurfaceObject *surface, const std::vector<UV> &points, bool open = false,
                    const std::vector<KtDouble> &bows = {}) {
    loops.emplace_back();
    KtSfFaceLoop &l = loops.back();
    const size_t n = open ? points.size() - 1 : points.size();
    for (size_t i = 0; i < n; ++i) {
      const UV a = points[i], b = points[(i + 1) % points.size()];
      FakeCurve c = make_uv_line(surface, a.first, a.second, b.first - a.first, b.second - a.second);
      c.order = 4;
      if (i < bows.size()) c.bow = bows[i];
      edges.push_back(std::make_unique<FaceEdge>(c, 0, 1));
      KtSfFaceEdge *fe = edges.back()->get();
      if (!l.first) l.first = fe;
      if (l.last) l.last->next = fe;
      l.last = fe;
    }
    if (loops.size() > 1) loops[loops.size() - 2].next = &l;
    return &l;
  }
  FaceEdge &edge(size_t i) { return *edges[i]; }
  // Run records are the face's; they borrow their segments.
  void release_runs() {
    for (auto &e : edges)
      if (e->get()->work && !(e->use.flags & kEdgeShared)) {
        KsSegmentLoopDestroy(static_cast<KtSegmentLoop *>(e->get()->work), nullptr);
        e->get()->work = nullptr;
      }
  }
};

std::vector<UV> uvs_of(const KtSegmentLoop *l) {
  std::vector<UV> out;
  ks_fa_each_segment(l, [&](KtSegment *s) { out.emplace_back(s->u, s->v); });
  return out;
}

KtInt32 run_length(const KtSfFaceEdge *fe) {
  const auto *run = static_cast<const KtSegmentLoop *>(fe->work);
  KtInt32 n = 0;
  for (const KtSegment *s = run->first; s != run->last; s = s->next) ++n;
  return n;
}

struct FaceLoops : ::testing::Test {
  surftest::TrimKernel k;
  surftest::FakeSurface plane = surftest::make_surface(Shape::plane, surftest::kAll);
  surftest::Face face{&plane.base};
  KtSurfaceDataRoot root{};
  KtUsableFacetRefinement criteria = only(kFrMaxLevel, 0);  // one chord a face edge
  Loops loops;
  bool ready = false;
  void SetUp() override { ASSERT_EQ(k.start_status, 0u); }
  void TearDown() override {
    loops.release_runs();
    if (ready) KsSurfaceDataClean(&root);
  }
  KtSegmentLoop *segment() {
    face.face()->first = loops.loops.empty() ? nullptr : &loops.loops.front();
    if (!ready) {
      EXPECT_EQ(surftest::init(root, face, &criteria), 1);
    }
    ready = true;
    EXPECT_EQ(KsFaceLoopCreateSegments(&root.data), 0u);
    return root.data.loops;
  }
};

TEST_F(FaceLoops, FourStraightEdgesMakeOneRingWithEachCornerOnce) {
  for (KtNat16 level : {0, 1}) {
    criteria = only(kFrMaxLevel, level);
    loops = Loops{};
    loops.add(&plane.base, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    KtSegmentLoop *l = segment();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->next, nullptr);
    EXPECT_EQ(l->flags, kLoopClosedRing);
    EXPECT_EQ(l->last->next, l->first);
    const std::vector<UV> corners = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    std::vector<UV> expected;
    for (size_t i = 0; i < 4; ++i) {
      expected.push_back(corners[i]);
      if (level) {
        const UV b = corners[(i + 1) % 4];
        expected.emplace_back((corners[i].first + b.first) / 2, (corners[i].second + b.second) / 2);
      }
    }
    EXPECT_EQ(uvs_of(l), expected) << level;
    ks_fa_each_segment(l, [](KtSegment *s) {
      EXPECT_TRUE(static_cast<KtSurfaceVertex *>(s->data)->flags & kSvOnTrimCurve);
    });
    // Each face edge's run goes from its first to its last point.
    for (size_t i = 0; i < 3; ++i) {
      const auto *run = static_cast<const KtSegmentLoop *>(loops.edge(i).get()->work);
      EXPECT_EQ(run->first->u, corners[i].first);
      EXPECT_EQ(run->last->u, corners[i + 1].first);
      EXPECT_EQ(run->last->v, corners[i + 1].second);
    }
    loops.release_runs();
    KsSurfaceDataClean(&root);
    ready = false;
  }
}

TEST_F(FaceLoops, ACurveFromSideToSideIsAnOpenChainEndingExactlyOnTheWindow) {
  // Off the window by more than the precision, within the trimming tolerance.
  ASSERT_EQ(KsSetFacetTolerance(1, 1e-6), 1);
  const KtDouble off = 1e-8;
  criteria = only(kFrMaxLevel, 2);
  loops.add(&plane.base, {{0.3, -off}, {0.6, 1 + off}}, true);
  KtSegmentLoop *l = segment();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->flags, kLoopOpen);
  EXPECT_EQ(l->first->v, 0.0);
  EXPECT_EQ(l->last->v, 1.0);
  EXPECT_EQ(l->last->next, nullptr);
  EXPECT_EQ(uvs_of(l).size(), 5u);
}

TEST_F(FaceLoops, ALoopMeetingNeitherItselfNorTheWindowIsClosedAndReported) {
  kitest::DiagnosticCapture diagnostics;
  criteria = only(kFrMaxLevel, 1);
  KtSfFaceLoop *fl = loops.add(&plane.base, {{0.2, 0.2}, {0.5, 0.5}}, true);
  KtSegmentLoop *l = segment();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->flags, kLoopClosedRing);
  EXPECT_EQ(l->last->next, l->first);
  EXPECT_EQ(uvs_of(l), (std::vector<UV>{{0.2, 0.2}, {0.35, 0.35}}));
  const auto found = diagnostics.numbered(kDiagLoopNotClosed);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].module, kModule);
  EXPECT_EQ(found[0].args.size(), 1u);
  (void)fl;
}

TEST_F(FaceLoops, OnAReversedSurfaceLoopsRunTheOtherWay) {
  plane.base.flags |= KI_SURF_FLAG_LEFT_HANDED;
  loops.add(&plane.base, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  loops.add(&plane.base, {{0.3, 0}, {0.6, 1}}, true);
  KtSegmentLoop *open = segment();
  ASSERT_NE(open, nullptr);
  KtSegmentLoop *ring = open->next;
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(uvs_of(ring), (std::vector<UV>{{0, 0}, {0, 1}, {1, 1}, {1, 0}}));
  EXPECT_EQ(ring->last->next, ring->first);
  EXPECT_EQ(uvs_of(open), (std::vector<UV>{{0.6, 1}, {0.3, 0}}));
  EXPECT_EQ(open->last->next, nullptr);
}

TEST_F(FaceLoops, TheListHoldsTheLoopsInReverseOrder) {
  loops.add(&plane.base, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  loops.add(&plane.base, {{0.2, 0.2}, {0.2, 0.4}, {0.4, 0.4}});
  loops.add(&plane.base, {{0.6, 0.6}, {0.6, 0.8}, {0.8, 0.8}});
  KtSegmentLoop *l = segment();
  ASSERT_EQ(KsSegmentLoopCount(l), 3);
  EXPECT_EQ(l->first->u, 0.6);
  EXPECT_EQ(l->next->first->u, 0.2);
  EXPECT_EQ(l->next->next->first->u, 0);
}

// The bottom edge of the outer loop dips to v = 0.2 but is first faceted as its chord
// at v = 0.5, which the hole crosses; one level deeper it no longer does.
TEST_F(FaceLoops, CrossingFaceEdgesAreFacetedAgainWithTighterCriteria) {
  loops.add(&plane.base, {{0.1, 0.5}, {0.9, 0.5}, {0.9, 0.9}, {0.1, 0.9}}, false, {-0.3});
  loops.add(&plane.base, {{0.45, 0.4}, {0.55, 0.4}, {0.55, 0.55}, {0.45, 0.55}});
  segment();
  EXPECT_EQ(run_length(loops.edge(0).get()), 2);
  // The closing face edge of each ring stores no end of its own.
  for (size_t i = 1; i < 8; ++i) EXPECT_EQ(run_length(loops.edge(i).get()), i % 4 == 3 ? 0 : 1) << i;
  // The repair went into the criteria's copy, not the face's.
  EXPECT_EQ(criteria.r.max_level, 0);
}

// A hole across a straight side crosses it at every level (never just at a point of
// either): five passes, each one level deeper, then no more.
TEST_F(FaceLoops, CrossingsThatStayAreRepairedFiveTimesAtMost) {
  loops.add(&plane.base, {{0.1, 0.5}, {0.9, 0.5}, {0.9, 0.9}, {0.1, 0.9}});
  loops.add(&plane.base, {{0.43, 0.4}, {0.57, 0.4}, {0.57, 0.65}, {0.43, 0.65}});
  KtSegmentLoop *l = segment();
  EXPECT_EQ(run_length(loops.edge(0).get()), 32);
  // The outer ring still runs round through the new points.
  EXPECT_EQ(KsSegmentCount(l->next), 32 + 3);
}

TEST_F(FaceLoops, EveryCellOfAFaceCutIntoCellsIsSegmentedInOrder) {
  ASSERT_EQ(surftest::init(root, face, &criteria), 1);
  ready = true;
  constexpr int kCells = 6;
  std::vector<KtSfFace> faces(kCells);
  std::vector<Loops> cell_loops(kCells);
  auto *cells = static_cast<KtSurfaceData *>(KiAllocate(kCells * sizeof(KtSurfaceData)));
  ASSERT_NE(cells, nullptr);
  for (int i = 0; i < kCells; ++i) {
    const KtDouble u = (i % 2) * 0.5, v = (i / 2) / 3.0;
    faces[i].surface = &plane.base;
    faces[i].first = cell_loops[i].add(&plane.base, {{u + 0.1, v + 0.1}, {u + 0.2, v + 0.1}, {u + 0.2, v + 0.2}});
    KsSurfaceDataChildInit(&cells[i], &root, &faces[i], 0);
  }
  root.children = cells;
  root.child_u = 1;
  root.child_v = 2;
  ASSERT_EQ(KsFaceLoopDiscCreateSegments(&root), 0u);
  for (int i = 0; i < kCells; ++i) {
    ASSERT_NE(cells[i].loops, nullptr) << i;
    EXPECT_EQ(cells[i].loops->flags, kLoopClosedRing);
    if (i) {
      EXPECT_GT(cell_loops[i].edge(0).curve.first_call, cell_loops[i - 1].edge(2).curve.first_call);
    }
  }
  for (auto &c : cell_loops) c.release_runs();
  // A cell that cannot be segmented stops the rest.
  for (int i = 0; i < kCells; ++i) {
    KsDeallocateSegmentLoop(&cells[i].loops, 1, destroy_segment_surface_vertex);
    cells[i].loops = nullptr;
  }
  cells[3].face = nullptr;
  EXPECT_EQ(KsFaceLoopDiscCreateSegments(&root), kBad);
  EXPECT_NE(cells[2].loops, nullptr);
  EXPECT_EQ(cells[4].loops, nullptr);
  for (auto &c : cell_loops) c.release_runs();
  cells[3].face = &faces[3];
}

/* ---- loops through shared edges ----------------------------------------------------------------------------- */

// Two squares side by side, [0, 1] and [1, 2] in u, share the edge u = 1: the first
// runs it upwards, the second downwards as its last face edge.
TEST_F(FaceLoops, LoopsThroughASharedEdgeTakeItsPointsInEitherDirection) {
  surftest::FakeSurface right = surftest::make_surface(Shape::plane, surftest::kAll, 1, 2, 0, 1);
  surftest::Face other{&right.base};
  criteria = only(kFrMaxLevel, 1);
  loops.add(&plane.base, {{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  Loops second;
  second.add(&right.base, {{1, 0}, {2, 0}, {2, 1}, {1, 1}});
  KtSfEdge edge{};
  share(edge, loops.edge(1), true, second.edge(3), false);

  ASSERT_EQ(surftest::init(root, face, &criteria), 1);
  ready = true;
  root.sharing |= kSdRetained;
  KtSegmentLoop *l1 = segment();
  KtSurfaceDataRoot root2{};
  other.face()->first = &second.loops.front();
  ASSERT_EQ(surftest::init(root2, other, &criteria), 1);
  root2.sharing |= kSdRetained;
  ASSERT_EQ(KsFaceLoopCreateSegments(&root2.data), 0u);
  KtSegmentLoop *l2 = root2.data.loops;

  ASSERT_NE(l1, nullptr);
  ASSERT_NE(l2, nullptr);
  EXPECT_EQ(l1->flags, kLoopClosedRing);
  EXPECT_EQ(l2->flags, kLoopClosedRing);
  EXPECT_EQ(uvs_of(l1), (std::vector<UV>{{0, 0}, {0.5, 0}, {1, 0}, {1, 0.5}, {1, 1}, {0.5, 1}, {0, 1}, {0, 0.5}}));
  EXPECT_EQ(uvs_of(l2), (std::vector<UV>{{1, 0}, {1.5, 0}, {2, 0}, {2, 0.5}, {2, 1}, {1.5, 1}, {1, 1}, {1, 0.5}}));
  for (FaceEdge *fe : {&loops.edge(1), &second.edge(3)}) {
    EXPECT_EQ(fe->use.flags & kEdgeShared, kEdgeShared);
    const auto *fl = static_cast<const KsFESegList *>(fe->get()->work);
    for (const KsFESeg *f = fl->first;; f = f->next) {
      ASSERT_NE(f->segment, nullptr);
      const auto *v = static_cast<const KtSurfaceVertex *>(f->segment->data);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(v->position[c], f->eseg->point[c]);
      if (f == fl->first || f == fl->last) {
        EXPECT_TRUE(v->flags & kSvOnSharedEdge);
      }
      if (f == fl->last) break;
    }
  }
  // The second face closes its ring on the shared edge's first point.
  const auto *fl2 = static_cast<const KsFESegList *>(second.edge(3).get()->work);
  EXPECT_EQ(fl2->first->segment, l2->first);

  second.release_runs();
  loops.release_runs();
  const auto *fl1 = static_cast<KsFESegList *>(loops.edge(1).get()->work);
  KsFESegListDestroy(const_cast<KsFESegList *>(fl1));
  KsFESegListDestroy(const_cast<KsFESegList *>(fl2));
  KsESegListDestroy(ks_fa_shared_edge_list(&edge));
  // Given back here: the cleanings below find nothing left on the face edges.
  loops.edge(1).get()->work = second.edge(3).get()->work = nullptr;
  root.sharing &= ~kSdRetained;
  root2.sharing &= ~kSdRetained;
  KsSurfaceDataClean(&root2);
}

}  // namespace

namespace {

// A loop whose last face edge is a shared edge collapsed onto the loop's first point
// is still closed into a ring, not left half built.
TEST_F(FaceLoops, ALoopEndingOnACollapsedSharedEdgeIsClosed) {
  loops.add(&plane.base, {{0, 0}, {1, 0}, {0, 1}, {0, 0}});
  FaceEdge &last = loops.edge(3);
  last.record.finish = 0;  // the edge from (0, 0) has no length
  FaceEdge other(make_uv_line(&plane.base, 0, 0, 1, 0), 0, 0);
  KtSfEdge edge{};
  share(edge, last, true, other, true);
  ASSERT_EQ(surftest::init(root, face, &criteria), 1);
  ready = true;
  root.sharing |= kSdRetained;
  KtSegmentLoop *l = segment();
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->flags, kLoopClosedRing);
  EXPECT_EQ(l->last->next, l->first);
  auto *fl = static_cast<KsFESegList *>(last.get()->work);
  ASSERT_NE(fl, nullptr);
  EXPECT_EQ(fl->first, fl->last);
  EXPECT_EQ(fl->first->segment, l->first);
  root.sharing &= ~kSdRetained;
  KsFESegListDestroy(fl);
  last.get()->work = nullptr;
  KsESegListDestroy(ks_fa_shared_edge_list(&edge));
}

}  // namespace
