// Face-edge segmentation and shared edges: the second face takes the first face's
// points in its own parameter space, in either sense; collapsed edges and repeated
// points; positions by parameter or by arc length, one kind for both faces; a
// faceting that runs out of memory publishes nothing; many threads build each edge
// once and agree with one thread.

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <thread>

#include "fa_curve_test.h"
#include "ki_fault.hpp"
#include "surface_test.h"

namespace {

using namespace curvetest;
using namespace fa;
using surftest::Shape;

struct SharedEdges : ::testing::Test {
  surftest::Kernel k;
  surftest::FakeSurface plane = surftest::make_surface(Shape::plane, surftest::kAll);
  surftest::FakeSurface saddle = surftest::make_surface(Shape::saddle, surftest::kAll);
  FaFacetData fd = plain_facet_data();
  KtUsableFacetRefinement levels = only(kFrSurfDev, 3, 3);  // nine points on any edge
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    fd.content_flags = kFdParametric;
  }
  KsFESegList *segments(FaceEdge &fe, KtStatus *status = nullptr) {
    KsFESegList *list = nullptr;
    const KtStatus s = ks_fa_shared_face_edge_segments(fe.get(), nullptr, &levels, &fd, &list);
    if (status) *status = s;
    return list;
  }
};

std::vector<const KsFESeg *> each(const KsFESegList *l) {
  std::vector<const KsFESeg *> out;
  for (const KsFESeg *f = l ? l->first : nullptr; f; f = f == l->last ? nullptr : f->next) out.push_back(f);
  return out;
}

std::vector<const KsESeg *> each(const KsESegList *l) {
  std::vector<const KsESeg *> out;
  for (const KsESeg *e = l ? l->first : nullptr; e; e = e == l->last ? nullptr : e->next) out.push_back(e);
  return out;
}

// The surface point of a face-edge segment of a face edge on the surface.
std::array<KtDouble, 3> on(surftest::FakeSurface &s, const KsFESeg *f) {
  std::array<KtDouble, 3> p{};
  surftest::evaluate(s, f->uv, p.data(), nullptr, nullptr);
  return p;
}

void expect_near(const std::array<KtDouble, 3> &a, const KtDouble *b, KtDouble tolerance) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << i;
}

TEST_F(SharedEdges, ASecondFaceTakesTheFirstFacesPointsInEitherSense) {
  for (bool second_same : {false, true}) {
    // The first runs (0, 0) to (1, 0) on the plane; the second the same line on the
    // saddle over [0, 2], from either end.
    FaceEdge a(make_uv_line(&plane.base, 0, 0, 1, 0), 0, 1);
    FaceEdge b(second_same ? make_uv_line(&saddle.base, 0, 0, 0.5, 0) : make_uv_line(&saddle.base, 1, 0, -0.5, 0), 0,
               2);
    KtSfEdge edge{};
    share(edge, a, true, b, second_same);
    KsFESegList *la = segments(a);
    ASSERT_NE(la, nullptr);
    KsESegList *el = ks_fa_shared_edge_list(&edge);
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(a.get()->work, la);
    KsFESegList *lb = segments(b);
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(b.get()->work, lb);
    EXPECT_EQ(ks_fa_shared_edge_list(&edge), el);
    const auto fa_ = each(la), fb = each(lb);
    const auto es = each(el);
    ASSERT_EQ(es.size(), 9u);
    ASSERT_EQ(fa_.size(), es.size());
    ASSERT_EQ(fb.size(), es.size());
    for (size_t i = 0; i < es.size(); ++i) {
      EXPECT_EQ(fa_[i]->eseg, es[i]);
      EXPECT_EQ(fb[i]->eseg, es[i]);
      EXPECT_DOUBLE_EQ(es[i]->t, i / 8.0);
      expect_near(on(plane, fa_[i]), es[i]->point, 1e-12);
      expect_near(on(saddle, fb[i]), es[i]->point, 1e-12);
    }
    // The ends come from the exact end parameters: the second face's list starts at
    // its finish when it runs against the edge.
    EXPECT_EQ(fb.front()->uv[0], 0);
    EXPECT_EQ(fb.back()->uv[0], 1);
    EXPECT_EQ(fb.back()->eseg->point[0], 1);
    EXPECT_EQ(a.use.flags & kEdgeMappingFixed, kEdgeMappingFixed);
    EXPECT_EQ(b.use.flags & kEdgeMappingFixed, kEdgeMappingFixed);
    EXPECT_EQ(KsFESegListDestroy(la) | KsFESegListDestroy(lb) | KsESegListDestroy(el), 0u);
  }
}

TEST_F(SharedEdges, ACollapsedEdgeIsOnePointAndRepeatsAreKeptOnceButTheEndAlways) {
  FaceEdge a(make_uv_line(&plane.base, 0.5, 0.5, 1, 0), 0.25, 0.25), b(make_uv_line(&plane.base, 0.5, 0.5, 1, 0), 0, 0);
  KtSfEdge edge{};
  share(edge, a, true, b, false);
  KsFESegList *la = segments(a);
  ASSERT_NE(la, nullptr);
  KsESegList *el = ks_fa_shared_edge_list(&edge);
  EXPECT_EQ(el->first, el->last);
  EXPECT_EQ(el->first->t, 0);
  EXPECT_EQ(la->first, la->last);
  EXPECT_EQ(la->first->uv[0], 0.75);
  KsFESegList *lb = segments(b);
  ASSERT_NE(lb, nullptr);
  EXPECT_EQ(lb->first, lb->last);
  EXPECT_EQ(lb->first->uv[0], 0.5);

  // A curve standing still over an interval: its inner points repeat the first.
  FaceEdge c(make_curve(Form::still), 0, 1), d(make_curve(Form::still), 0, 1);
  KtSfEdge still{};
  share(still, c, true, d, true);
  fd.content_flags = 0;
  ASSERT_NE(segments(c), nullptr);
  const auto es = each(ks_fa_shared_edge_list(&still));
  ASSERT_EQ(es.size(), 2u);
  EXPECT_EQ(es[0]->t, 0);
  EXPECT_EQ(es[1]->t, 1);
}

TEST_F(SharedEdges, PositionsFollowTheArcLengthOnlyWhenTheEdgeAsksForIt) {
  for (bool arc : {false, true}) {
    // u = t^2: the length along the line grows as t^2.
    FakeCurve square = make_uv_line(&plane.base, 0, 0, 1, 0);
    square.squared = true;
    FaceEdge a(square, 0, 1), b(square, 0, 1);
    KtSfEdge edge{};
    share(edge, a, true, b, true);
    if (arc) a.use.flags |= kEdgeMappingFixed | kEdgeArcLength;
    ASSERT_NE(segments(a), nullptr);
    const auto es = each(ks_fa_shared_edge_list(&edge));
    ASSERT_EQ(es.size(), 9u);
    for (size_t i = 1; i + 1 < es.size(); ++i) {
      const KtDouble t = i / 8.0;
      EXPECT_NEAR(es[i]->t, arc ? t * t : t, 1e-6) << i;
    }
    EXPECT_EQ(b.use.flags & (kEdgeMappingFixed | kEdgeArcLength), kEdgeMappingFixed | (arc ? kEdgeArcLength : 0));
  }
}

// Whichever use asked for arc length, both map by it: the second face's points land
// on the first face's.
TEST_F(SharedEdges, BothFacesMapTheEdgeByTheOneKindFixedForIt) {
  FaceEdge a(make_uv_line(&plane.base, 0, 0, 1, 0), 0, 1);
  FakeCurve square = make_uv_line(&saddle.base, 0, 0, 1, 0);
  square.squared = true;
  FaceEdge b(square, 0, 1);
  KtSfEdge edge{};
  share(edge, a, true, b, true);
  b.use.flags |= kEdgeMappingFixed | kEdgeArcLength;
  ASSERT_NE(segments(a), nullptr);
  EXPECT_EQ(a.use.flags & kEdgeArcLength, kEdgeArcLength);
  KsFESegList *lb = segments(b);
  ASSERT_NE(lb, nullptr);
  for (const KsFESeg *f : each(lb)) expect_near(on(saddle, f), f->eseg->point, 1e-6);
}

TEST_F(SharedEdges, AFacetingThatRunsOutOfMemoryPublishesNothing) {
  for (bool with_reserve : {false, true}) {
    FaceEdge a(make_uv_line(&plane.base, 0, 0, 1, 0), 0, 1), b(make_uv_line(&plane.base, 0, 0, 1, 0), 0, 1);
    KtSfEdge edge{};
    share(edge, a, true, b, true);
    fd = plain_facet_data();
    fd.content_flags = kFdParametric;
    _data word = ki::data_none();
    ASSERT_EQ(KiControlGet(KI_CTL_STATUS_WORD, &word), 0u);
    *static_cast<KtStatus *>(word.value.ptr) &= ~kStatusMemoryFailed;
    FaMemoryCall call;
    if (with_reserve) {
      ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "edges"), 0u);
      fd.status_word = call.status_word;
    }
    KtStatus s = 0;
    {
      ki::fault::Scope fail(ki::fault::Site::free_list, 6, true);
      EXPECT_EQ(segments(a, &s), nullptr);
    }
    EXPECT_EQ(s, kNoMemory);
    EXPECT_EQ(fd.failure, kFailMemoryWord);
    EXPECT_EQ(ks_fa_shared_edge_list(&edge), nullptr);
    EXPECT_EQ(a.get()->work, nullptr);
    if (with_reserve) {
      ks_fa_memory_end(&call);
      if (call.status_word) *call.status_word &= ~kStatusMemoryFailed;
    }
  }
}

TEST_F(SharedEdges, SharingNeedsTheRootsBitAndASharedEdge) {
  FaceEdge a(make_uv_line(&plane.base, 0, 0, 1, 0), 0, 1), b(make_uv_line(&plane.base, 0, 0, 1, 0), 0, 1);
  KtSurfaceDataRoot root{};
  EXPECT_FALSE(ks_fa_face_edge_shares(&root, a.get()));
  root.sharing = kSdRetained;
  EXPECT_FALSE(ks_fa_face_edge_shares(&root, a.get()));
  KtSfEdge edge{};
  share(edge, a, true, b, true);
  EXPECT_TRUE(ks_fa_face_edge_shares(&root, a.get()));
  root.sharing = 0;
  EXPECT_FALSE(ks_fa_face_edge_shares(&root, a.get()));
  KsFESegList *list = nullptr;
  EXPECT_EQ(ks_fa_shared_face_edge_segments(a.get(), nullptr, &levels, &fd, nullptr), kBad);
  a.record.fe.link = nullptr;
  EXPECT_EQ(ks_fa_shared_face_edge_segments(a.get(), nullptr, &levels, &fd, &list), kBad);
}

/* ---- threads ---------------------------------------------------------------------------------------------------- */

struct EdgeSet {
  std::deque<std::unique_ptr<FaceEdge>> uses;
  std::vector<KtSfEdge> edges;
  EdgeSet(surftest::FakeSurface &s, int n) : edges(n) {
    for (int i = 0; i < n; ++i) {
      const KtDouble v = i / KtDouble(n);
      auto a = std::make_unique<FaceEdge>(make_uv_line(&s.base, 0, v, 1, 0.5), 0, 1);
      auto b = std::make_unique<FaceEdge>(make_uv_line(&s.base, 1, v + 0.5, -1, -0.5), 0, 1);
      share(edges[i], *a, true, *b, false);
      uses.push_back(std::move(a));
      uses.push_back(std::move(b));
    }
  }
  ~EdgeSet() {
    for (auto &u : uses) KsFESegListDestroy(static_cast<KsFESegList *>(u->get()->work));
    for (KtSfEdge &e : edges) KsESegListDestroy(ks_fa_shared_edge_list(&e));
  }
};

TEST_F(SharedEdges, FifteenThreadsBuildEachEdgeOnceAndAgreeWithOneThread) {
  constexpr int kEdges = 60, kThreads = 15;
  EdgeSet one(saddle, kEdges), many(saddle, kEdges);
  for (auto &u : one.uses) ASSERT_NE(segments(*u), nullptr);

  // Each use is segmented by one thread, as each face is; the two uses of an edge
  // mostly land on different threads, in shuffled orders.
  std::vector<std::vector<FaceEdge *>> work(kThreads);
  std::mt19937 random(147);
  for (size_t i = 0; i < many.uses.size(); ++i) work[random() % kThreads].push_back(many.uses[i].get());
  for (auto &w : work) std::shuffle(w.begin(), w.end(), random);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (auto &w : work)
    threads.emplace_back([&, list = &w] {
      FaFacetData data = plain_facet_data();
      data.content_flags = kFdParametric;
      for (FaceEdge *u : *list) {
        KsFESegList *l = nullptr;
        if (ks_fa_shared_face_edge_segments(u->get(), nullptr, &levels, &data, &l) != 0 || !l) ++failures;
      }
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  for (int i = 0; i < kEdges; ++i) {
    const auto expected = each(ks_fa_shared_edge_list(&one.edges[i]));
    const auto got = each(ks_fa_shared_edge_list(&many.edges[i]));
    ASSERT_EQ(got.size(), expected.size());
    for (size_t j = 0; j < got.size(); ++j) {
      // Either use may have built the edge: the same points, to rounding.
      EXPECT_NEAR(got[j]->t, expected[j]->t, 1e-12);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[j]->point[c], expected[j]->point[c], 1e-12);
    }
    for (int side = 0; side < 2; ++side) {
      const auto fesegs = each(static_cast<KsFESegList *>(many.uses[2 * i + side]->get()->work));
      ASSERT_EQ(fesegs.size(), got.size());
      for (size_t j = 0; j < got.size(); ++j) EXPECT_EQ(fesegs[j]->eseg, got[j]);
    }
  }
}

}  // namespace
