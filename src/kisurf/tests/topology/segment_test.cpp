// Trimming curves as polylines and their intersections with iso-parameter lines.

#include <cmath>

#include "expand_test.h"
#include "ki_diag_capture.h"
#include "ki_fault.hpp"

namespace {

using namespace sftest;

// A curve through the given (u, v) points, t from 0 to 1 in equal steps; a wild
// one also oscillates ever faster toward t = 0.3, where no piece is ever flat.
struct Polyline {
  // Must hold at least two points: poly_uv takes size() - 1 and size() - 2 unsigned, so a shorter
  // list would wrap the index.
  std::vector<std::array<double, 2>> p;
  bool wild = false;
};
// Scales t by the number of pieces; the whole part picks the piece and the fraction interpolates
// in it. With three points, t = 0.75 gives x = 1.5, so i = 1 and f = 0.5: halfway from p[1] to
// p[2].
KtStatus poly_uv(void *d, KtDouble t, KtDouble *uv) {
  const auto *c = static_cast<Polyline *>(d);
  const double n = double(c->p.size() - 1);
  const double x = std::clamp(t, 0.0, 1.0) * n;
  // At t = 1 x equals the number of pieces, so the index is held at the last piece with f = 1 and
  // p[i + 1] stays in range.
  const size_t i = std::min(size_t(x), c->p.size() - 2);
  const double f = x - double(i);
  for (int k = 0; k < 2; ++k) uv[k] = c->p[i][k] + f * (c->p[i + 1][k] - c->p[i][k]);
  // The swing keeps its height of 0.5 however close t comes to 0.3, so halving an interval there
  // does not calm it. The test for t = 0.3 itself avoids a division by zero.
  if (c->wild && t != 0.3) uv[1] += 0.5 * std::sin(1 / std::fabs(t - 0.3));
  return 0;
}
// Gives the true point but a zero derivative everywhere, so a result in these tests cannot come
// from a tangent of the curve.
KtStatus poly_deriv(void *d, KtDouble t, KtDouble *uv, KtDouble *duv) {
  poly_uv(d, t, uv);
  duv[0] = duv[1] = 0;
  return 0;
}
// The tests allocate each Polyline with new and hand it to an edge; it is deleted here and nowhere
// in the tests.
KtStatus poly_destroy(void *d) {
  delete static_cast<Polyline *>(d);
  return 0;
}

struct Segments : Expand {
  void SetUp() override {
    start();
    poly = KiSurfaceCurveClassCreate();
    KiSurfaceCurveClassSetName(poly, "polyline");
    KiSurfaceCurveClassSetCallBack(poly, KI_SURF_CURVE_UV_POINT, ki::as_func(poly_uv));
    KiSurfaceCurveClassSetCallBack(poly, KI_SURF_CURVE_UV_DERIV, ki::as_func(poly_deriv));
    KiSurfaceCurveClassSetCallBack(poly, KI_SURF_CURVE_DESTROY, ki::as_func(poly_destroy));
    p = surface();
  }
  // One face edge of its own loop on the primitive, its polyline built.
  KtSfFaceEdge *edge(Polyline *c) {
    KtSfFaceEdge *e = KiFaceEdgeCreate(poly, c, 0, 1, 0, 0, 0, nullptr);
    KtSfFaceLoop *l = nullptr;
    // The null l makes this call start a new loop, which the primitive then takes.
    KiFaceLoopAddFaceEdge(&l, e);
    EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    // Builds the polylines of the loops already on the primitive, so it has to follow the adding
    // of the loop and come before any read through ts() or hits().
    EXPECT_EQ(ks_sf_segments_ensure(p), 0u);
    return e;
  }
  KtSfFaceEdge *line(double u0, double v0, double u1, double v1) { return edge(new Polyline{{{u0, v0}, {u1, v1}}}); }
  // Walks the stored points in list order and keeps only their parameters. An edge without a
  // record gives an empty vector, so a test fails on a comparison instead of a null pointer.
  std::vector<double> ts(KtSfFaceEdge *e) {
    std::vector<double> out;
    KtCurveSegs *r = ks_sf_edge_segments(p, e);
    for (KtCurveSeg *s = r ? r->first : nullptr; s; s = s->next) out.push_back(s->t);
    return out;
  }
  struct Hit {
    double t;
    int before, after;
  };
  // Intersects the edge between ts and te with the line u = w for index 0, or v = w for index 1.
  // The status, when asked for, is 1 for an edge wholly below the line, 2 for wholly above and 4
  // when they meet.
  std::vector<Hit> hits(KtSfFaceEdge *e, double ts, double te, double w, KtNat32 index, KtStatus *result = nullptr) {
    // Starts at a count no test expects, so a call that leaves it unwritten fails the comparison
    // with the list's length.
    KtNat32 n = 99;
    KtIsoIntersection *first = nullptr;
    const KtStatus r = KsFaceEdgeIsoParamIntersections(p, e, ts, te, w, index, &n, &first);
    if (result) *result = r;
    std::vector<Hit> out;
    for (KtIsoIntersection *i = first; i; i = i->next) out.push_back({i->t, i->before, i->after});
    EXPECT_EQ(n, out.size());
    // The hits were copied above, so the list can go here. This also runs with a null list when
    // nothing was found.
    KsFaceEdgeIntDataDestroy(first);
    return out;
  }
  KtSurfaceCurveClass *poly = nullptr;
  KtPrim *p = nullptr;
};

TEST_F(Segments, AStraightEdgePassesAtOnceWithItsMidpoint) {
  KtSfFaceEdge *e = line(0.1, 0.2, 0.9, 0.6);
  EXPECT_EQ(ts(e), (std::vector<double>{0, 0.5, 1}));
  KtCurveSegs *r = ks_sf_edge_segments(p, e);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->u_min, 0.1);
  EXPECT_EQ(r->u_max, 0.9);
  EXPECT_EQ(r->v_min, 0.2);
  EXPECT_EQ(r->v_max, 0.6);
  EXPECT_EQ(r->last->t, 1.0);
  // 0.1 + 0.5 * 0.8 = 0.5: the middle point carries the curve's own u at t = 0.5.
  EXPECT_DOUBLE_EQ(r->first->next->u, 0.5);
}

TEST_F(Segments, CurvesAreCutUntilFlatAndAtTheirKinks) {
  // A quarter circle needs more than one piece; every piece passes the test.
  auto *c = new Polyline{};
  // 65 points from angle 0 to 64 * pi / 128 = pi / 2, so u falls from 0.9 to 0.5.
  for (int i = 0; i <= 64; ++i)
    c->p.push_back({0.5 + 0.4 * std::cos(i * M_PI / 128), 0.5 + 0.4 * std::sin(i * M_PI / 128)});
  KtSfFaceEdge *e = edge(c);
  const std::vector<double> t = ts(e);
  // Three points is what a straight edge stores, so more means that at least one interval was
  // halved again.
  EXPECT_GT(t.size(), 3u);
  for (size_t i = 1; i < t.size(); ++i) EXPECT_LT(t[i - 1], t[i]);
  EXPECT_NEAR(ks_sf_edge_segments(p, e)->u_max, 0.9, 1e-12);
}

TEST_F(Segments, ACurveThatNeverFlattensStillEnds) {
  KtSfFaceEdge *e = edge(new Polyline{{{0.2, 0.1}, {0.8, 0.3}}, true});
  const std::vector<double> t = ts(e);
  // The intervals next to t = 0.3 are cut down to the depth limit, and no further.
  double smallest = 1;
  for (size_t i = 1; i < t.size(); ++i) smallest = std::min(smallest, t[i] - t[i - 1]);
  // 2^-21 is the unit range halved 21 times, about 4.8e-7. The margin of 1e-12 is far below the
  // gap to 2^-20 or 2^-22, so a change of the limit by one level fails here.
  EXPECT_NEAR(smallest, 1.0 / (1 << 21), 1e-12);
  EXPECT_EQ(t.back(), 1.0);
}

TEST_F(Segments, WhollyOnOneSideGivesThatSideAndNoIntersection) {
  KtSfFaceEdge *e = line(0.1, 0.2, 0.3, 0.6);
  KtStatus r = 0;
  EXPECT_TRUE(hits(e, 0, 1, 0.5, 0, &r).empty());
  EXPECT_EQ(r, 1u);
  EXPECT_TRUE(hits(e, 0, 1, 0.1, 1, &r).empty());
  EXPECT_EQ(r, 2u);
  EXPECT_TRUE(hits(e, 0, 1, 0.3 + 1e-12, 0, &r).size() == 1) << "the end on the line within the tolerance";
}

// The kinds before and after each intersection (1 below, 2 above, 4 on, 12 end).
TEST_F(Segments, IntersectionsSayHowTheEdgeMeetsTheLine) {
  // Between stored points the place must be searched for: u = 0.3 + 0.4 t meets 0.55 at t = 0.625,
  // while the stored points lie at 0, 0.5 and 1. A run along the line gives two hits, one at each
  // end with 4 on the side of the run; a touch gives one hit with the same side before and after.
  const struct {
    const char *what;
    std::vector<std::array<double, 2>> points;
    double w;
    KtNat32 index;
    std::vector<Hit> want;
  } rows[] = {
      {"along the line, then leaving downward", {{{0.5, 0}, {0.5, 0.5}, {0.3, 1}}}, 0.5, 0, {{0, 12, 4}, {0.5, 4, 1}}},
      {"touching from below", {{{0.3, 0}, {0.5, 0.5}, {0.3, 1}}}, 0.5, 0, {{0.5, 1, 1}}},
      {"crossing at a stored point", {{{0.3, 0}, {0.7, 1}}}, 0.5, 0, {{0.5, 1, 2}}},
      {"crossing between stored points", {{{0.3, 0}, {0.7, 1}}}, 0.55, 0, {{0.625, 1, 2}}},
      {"crossing downward in v", {{{0, 0.8}, {1, 0.2}}}, 0.35, 1, {{0.75, 2, 1}}},
      {"ending on the line", {{{0.3, 0}, {0.5, 1}}}, 0.5, 0, {{1, 1, 12}}},
      {"arriving on the line and running along it", {{{0.3, 0}, {0.5, 0.5}, {0.5, 1}}}, 0.5, 0,
       {{0.5, 1, 4}, {1, 4, 12}}},
  };
  for (const auto &r : rows) {
    KtSfFaceEdge *e = edge(new Polyline{r.points});
    KtStatus result = 0;
    const std::vector<Hit> got = hits(e, 0, 1, r.w, r.index, &result);
    // Stops the test on a wrong count, since the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), r.want.size()) << r.what;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].t, r.want[i].t, 1e-9) << r.what << " " << i;
      EXPECT_EQ(got[i].before, r.want[i].before) << r.what << " " << i;
      EXPECT_EQ(got[i].after, r.want[i].after) << r.what << " " << i;
    }
    EXPECT_EQ(result, 4u) << r.what;
  }
}

// The run along the line is measured in steps toward the next point and never
// beyond it: here the edge drifts off the line a hair at a time.
TEST_F(Segments, ARunAlongTheLineEndsInsideItsSpan) {
  // At u = w = 0.5 the tolerance (1 + |u| + w) * 1e-10 is 2e-10. The last piece drifts by 4e-10
  // from t = 0.5 to 1, so it passes the tolerance halfway, at t = 0.75, and the run has to end
  // there instead of at a stored end point.
  KtSfFaceEdge *e = edge(new Polyline{{{0.5, 0}, {0.5, 0.5}, {0.5 + 4e-10, 1}}});
  const std::vector<Hit> got = hits(e, 0, 1, 0.5, 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].before, 12);
  EXPECT_EQ(got[1].before, 4);
  EXPECT_EQ(got[1].after, 2);
  EXPECT_NEAR(got[1].t, 0.75, 0.001) << "where the drift passes the tolerance";
  EXPECT_LE(got[1].t, 1.0);
}

// Over the half circle u falls steadily from 0.9 to 0.1, so each w is crossed exactly once.
TEST_F(Segments, ACrossingOnACurveIsFoundToTheTolerance) {
  auto *c = new Polyline{};
  for (int i = 0; i <= 256; ++i)
    c->p.push_back({0.5 + 0.4 * std::cos(i * M_PI / 256), 0.1 + 0.4 * std::sin(i * M_PI / 256)});
  KtSfFaceEdge *e = edge(c);
  for (double w : {0.3, 0.61, 0.777}) {
    const std::vector<Hit> got = hits(e, 0, 1, w, 0);
    ASSERT_EQ(got.size(), 1u) << w;
    KtDouble uv[2];
    ks_sf_curve_uv(e->curve, got[0].t, uv);
    // Measured on the curve itself at the returned t, not on its polyline, so a hit that is only
    // good on a chord would fail.
    EXPECT_LT(std::fabs(uv[0] - w), (1 + std::fabs(uv[0]) + w) * 1e-10) << w;
    EXPECT_EQ(got[0].before, 2) << "the arc runs from u = 0.9 down";
  }
}

TEST_F(Segments, AnEdgeTraversedBackwardsGivesDescendingParameters) {
  // The zigzag crosses u = 0.5 in the middle of each of its three pieces, near t = 1/6, 1/2 and
  // 5/6.
  KtSfFaceEdge *e = edge(new Polyline{{{0.3, 0}, {0.7, 0.33}, {0.3, 0.67}, {0.7, 1}}});
  const std::vector<Hit> up = hits(e, 0, 1, 0.5, 0), down = hits(e, 1, 0, 0.5, 0);
  ASSERT_EQ(up.size(), 3u);
  ASSERT_EQ(down.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(down[i].t, up[2 - i].t, 1e-12);
  EXPECT_GT(down[0].t, down[1].t);
  EXPECT_EQ(down[0].before, 2) << "seen backwards the last crossing comes from above";
  // At t = 0.5 the curve is halfway from u = 0.7 to 0.3, so the single point lies on the line and
  // counts as an end.
  const std::vector<Hit> single = hits(e, 0.5, 0.5, 0.5, 0);
  ASSERT_EQ(single.size(), 1u) << "a parameter range of one point on the line";
  EXPECT_EQ(single[0].before, 12);
}

// The answer depends on both the line's direction and the traversal: rising v gives 1 but rising u
// gives 2, and swapping the two parameters swaps the answer.
TEST_F(Segments, TheDirectionAlongTheLine) {
  KtSfFaceEdge *e = line(0.1, 0.2, 0.9, 0.6);
  EXPECT_EQ(KsFaceEdgeClassifyOnSegment(e, 0, 1, 0), 1u) << "v rises along u = const";
  EXPECT_EQ(KsFaceEdgeClassifyOnSegment(e, 1, 0, 0), 2u);
  EXPECT_EQ(KsFaceEdgeClassifyOnSegment(e, 0, 1, 1), 2u) << "u rises along v = const";
  EXPECT_EQ(KsFaceEdgeClassifyOnSegment(e, 1, 0, 1), 1u);
  EXPECT_EQ(KsFaceEdgePointClassify(), 0u);
}

TEST_F(Segments, ALoopHasTheBoxAndEndsOfItsEdgesAndGivesThemBack) {
  KtSfFaceLoop *l = square_loop(seg, 0, 0);
  ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
  ASSERT_EQ(ks_sf_segments_ensure(p), 0u);
  KtCurveSegs *r = ks_sf_loop_segments(p, l);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->u_min, 0);
  EXPECT_EQ(r->u_max, 1);
  EXPECT_EQ(r->v_max, 1);
  EXPECT_EQ(r->last->u, 0);
  EXPECT_EQ(r->last->v, 0);
  // The unit square lies wholly below u = 1.5 and wholly above v = -0.5. It is met by u = 0.5, and
  // by v = 1, where its top side runs along the line.
  const struct {
    double w;
    KtNat32 index, want;
  } rows[] = {{1.5, 0, 1}, {-0.5, 1, 2}, {0.5, 0, 4}, {1.0, 1, 4}};
  for (const auto &c : rows) EXPECT_EQ(KsFaceLoopIsoParamClassify(p, l, c.w, c.index), c.want) << c.w;
  KtNat32 n = 0;
  KtLoopIntersection *li = nullptr;
  EXPECT_EQ(KsFaceLoopIsoParamIntersections(p, l, 0.5, 0, &n, &li), 4u);
  ASSERT_EQ(n, 2u);
  ASSERT_NE(li, nullptr);
  ASSERT_NE(li->next, nullptr);
  EXPECT_EQ(li->intersection->before, 1);
  EXPECT_EQ(li->next->intersection->before, 2) << "the top edge runs back";
  // The hits are on the bottom and top sides. The side before the top one is the right side, which
  // is also the one after the bottom.
  EXPECT_EQ(li->next->previous, li->face_edge->next);
  KsFaceLoopIntDataDestroy(li);
  // Counted after the intersections are freed, so the difference below comes from the polylines
  // alone.
  const std::uint64_t in_use = kitest::free_list_items_in_use();
  EXPECT_EQ(KsPrimFaceLoopIntersectEnd(p, l), 0u);
  EXPECT_EQ(ks_sf_loop_segments(p, l), nullptr);
  EXPECT_EQ(ks_sf_edge_segments(p, l->first), nullptr);
  // Four straight sides with one record and three points each make 16, and the loop's own record
  // makes 17.
  EXPECT_EQ(kitest::free_list_items_in_use(), in_use - 1 - 4 * 4)
      << "the loop's record, each edge's record and 3 points";
}

TEST_F(Segments, NoRecordLeftEndsTheCallAndWritesNothing) {
  KtSfFaceEdge *e = line(0.3, 0, 0.7, 1);
  for (ki::fault::Site site : {ki::fault::Site::free_list}) {
    const std::uint64_t in_use = kitest::free_list_items_in_use();
    // Both outputs start with values the call must replace, which tells a written 0 and null from
    // untouched ones.
    KtNat32 n = 7;
    KtIsoIntersection *first = reinterpret_cast<KtIsoIntersection *>(1);
    ki::fault::arm(site, 1);
    const KtStatus s = KsFaceEdgeIsoParamIntersections(p, e, 0, 1, 0.55, 0, &n, &first);
    ki::fault::disarm(site);
    EXPECT_EQ(s, 0x40000006u);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(kitest::free_list_items_in_use(), in_use);
  }
  // Building a loop's polylines fails at every record in turn without a trace.
  KtSfFaceLoop *l = square_loop(seg, 0, 0);
  ASSERT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
  ASSERT_EQ(ks_sf_segments_ensure(p), 0u);
  void **slot = ks_sf_segments_slot(p, l);
  ASSERT_NE(slot, nullptr);
  // Releases what the ensure call built, so every Begin below starts from an empty slot and the
  // same count of items.
  KsPrimFaceLoopIntersectEnd(p, l);
  const std::uint64_t in_use = kitest::free_list_items_in_use();
  int failures = 0;
  // n is the allocation that fails. The finished loop holds 17 records, so the bound of 100 only
  // stops a run that would never succeed.
  for (std::uint64_t n = 1; n < 100; ++n) {
    ki::fault::arm(ki::fault::Site::free_list, n);
    const KtStatus s = KsPrimFaceLoopIntersectBegin(p, l, nullptr, slot);
    const bool reached = ki::fault::injected(ki::fault::Site::free_list) > 0;
    ki::fault::disarm(ki::fault::Site::free_list);
    if (s) {
      ++failures;
      EXPECT_EQ(s, 0x40000006u) << n;
      EXPECT_EQ(*slot, nullptr) << n;
      EXPECT_EQ(ks_sf_edge_segments(p, l->first), nullptr) << n;
    } else {
      // A build that succeeded is undone, so the count below must return to the baseline on both
      // paths.
      KsPrimFaceLoopIntersectEnd(p, l);
    }
    EXPECT_EQ(kitest::free_list_items_in_use(), in_use) << n;
    // The fault did not fire, so the build asked for fewer than n records and each earlier one has
    // had its turn.
    if (!reached) break;
  }
  // Catches a loop that ended at once and so tested nothing.
  EXPECT_GT(failures, 10);
}

}  // namespace
