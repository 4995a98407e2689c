// Stitching: the connect block with its settings, the geometric tests on connection
// points, and the sample rings of face edges with their end and walk comparisons.

#include <cfenv>
#include <cmath>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "connect_test.h"

namespace {

using namespace sftest;

// Returns a reference into the live block rather than a copy, so a test can hold it across setter
// calls and read derived fields such as half_tolerance_sq that have no getter here.
SfConnectSettings &settings() { return ks_sf_vars()->connect; }

/* ---- the connect block ------------------------------------------------------------------------ */

TEST(ConnectSettings, ToleranceAndMinimumLengthTakeOnlyPositiveValues) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  const SfConnectSettings &c = settings();
  EXPECT_DOUBLE_EQ(c.tolerance_sq, 0.0001);
  // This is half of the squared tolerance, not the square of half of it: 0.01 gives 0.0001 and
  // then 0.00005, where squaring 0.005 would give 0.000025.
  EXPECT_DOUBLE_EQ(c.half_tolerance_sq, 0.00005);
  // NaN is in the list because it fails every ordered comparison: a setter that only turned away
  // values <= 0 would store it.
  for (double bad : {0.0, -1.0, std::nan("")}) {
    KsSetSurfaceConnectTolerance(bad);
    KsSetSurfaceConnectMinLength(bad);
    // A refused value must leave the tolerance and both derived squares alone, or they would no
    // longer describe the same distance.
    EXPECT_EQ(c.tolerance, 0.01) << bad;
    EXPECT_DOUBLE_EQ(c.tolerance_sq, 0.0001) << bad;
    EXPECT_DOUBLE_EQ(c.half_tolerance_sq, 0.00005) << bad;
    EXPECT_EQ(KsGetSurfaceConnectMinLength(), 0.0001) << bad;
  }
  KsSetSurfaceConnectTolerance(0.1);
  EXPECT_EQ(KsGetSurfaceConnectTolerance(), 0.1);
  EXPECT_DOUBLE_EQ(c.tolerance_sq, 0.01);
  EXPECT_DOUBLE_EQ(c.half_tolerance_sq, 0.005);
  // The control reaches the same setter; a minimum length of 0 through it is ignored too.
  _data d = ki::data_double(0.5);
  EXPECT_EQ(KiControlSet(KI_CTL_SURF_CONNECT_TOLERANCE, &d), 0u);
  // 0.5 squared is 0.25, and half of that is 0.125, so the derived fields follow a change made
  // through the control as well.
  EXPECT_DOUBLE_EQ(c.half_tolerance_sq, 0.125);
  d = ki::data_double(0);
  // The control answers 0 even though the setter drops the value, so a caller can't learn of the
  // refusal from the status.
  EXPECT_EQ(KiControlSet(KI_CTL_SURF_CONNECT_MIN_LENGTH, &d), 0u);
  EXPECT_EQ(KsGetSurfaceConnectMinLength(), 0.0001);
  d = ki::data_double(0.25);
  EXPECT_EQ(KiControlSet(KI_CTL_SURF_CONNECT_MIN_LENGTH, &d), 0u);
  EXPECT_EQ(KsGetSurfaceConnectMinLength(), 0.25);
}

TEST(ConnectSettings, TheSwitchesAndTheReorientateHookReadBack) {
  Kernel k;
  KsSetSurfaceConnectQuality(0x1C);
  KsSetSurfaceConnMultiLink(1);
  KsSetSurfaceConsistMode(1);
  KsSetSurfaceConnected(0);
  KsSetActSurfConnTol(0.003);
  EXPECT_EQ(KsGetSurfaceConnectQuality(), 0x1Cu);
  EXPECT_EQ(KsGetSurfaceConnMultiLink(), 1u);
  EXPECT_EQ(KsGetSurfaceConsistMode(), 1u);
  EXPECT_EQ(KsGetSurfaceConnected(), 0u);
  EXPECT_EQ(KsGetActSurfConnTol(), 0.003);
  // The unary plus turns the captureless lambda into a plain function pointer before as_func sees
  // it.
  KtFunc mine = ki::as_func(+[](KtPrim *, void *) -> KtStatus { return 0; });
  KsPrimitiveSetReorientateFunc(mine);
  EXPECT_EQ(KsPrimitiveGetReorientateFunc(), mine);
  // Setting null doesn't clear the hook but puts the default back, so the getter answers with a
  // function again.
  KsPrimitiveSetReorientateFunc(nullptr);
  EXPECT_EQ(KsPrimitiveGetReorientateFunc(), ki::as_func(ks_sf_default_reorientate));
}

TEST(ConnectSettings, ASecondInitialiseIsRefusedAndKeepsTheSettings) {
  Kernel k;
  KsSetSurfaceConnectTolerance(0.2);
  KsSetSurfaceConnectQuality(7);
  // The work block's address is kept so that the refused call can be shown to have left the same
  // block in place, not a fresh one with equal settings.
  SfConnectWork *w = ks_sf_connect();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(KsInitialiseSurfaceConnect(), 0x40000012u);
  EXPECT_EQ(ks_sf_connect(), w);
  EXPECT_EQ(KsGetSurfaceConnectTolerance(), 0.2);
  EXPECT_EQ(KsGetSurfaceConnectQuality(), 7u);
  EXPECT_EQ(KsPurgeSurfaceConnect(), 0u);
  // Down, the block answers 0x40000012 to purge and terminate; up again, the defaults.
  EXPECT_EQ(KsTerminateSurfaceConnect(), 0u);
  EXPECT_EQ(ks_sf_connect(), nullptr);
  EXPECT_EQ(KsPurgeSurfaceConnect(), 0x40000012u);
  EXPECT_EQ(KsTerminateSurfaceConnect(), 0x40000012u);
  EXPECT_EQ(KsInitialiseSurfaceConnect(), 0u);
  // Settings don't outlive the block: the 0.2 and 7 set above are gone after terminate and
  // initialise.
  EXPECT_EQ(KsGetSurfaceConnectTolerance(), 0.01);
  EXPECT_EQ(KsGetSurfaceConnectQuality(), 4u);
}

TEST(ConnectSettings, AFailedInitialiseLeavesNoBlockBehind) {
  Kernel k;
  ASSERT_EQ(KsTerminateSurfaceConnect(), 0u);
  int failures = 0;
  // Each round makes the n-th allocation fail, one later each time, until initialise finishes
  // before the fault is reached. That last round is the successful one and leaves the block up for
  // the check after the loop.
  for (std::uint64_t n = 1; n < 20; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus s = KsInitialiseSurfaceConnect();
    const bool reached = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!reached) {
      EXPECT_EQ(s, 0u);
      break;
    }
    ++failures;
    // Status 2 also shows that the round before cleaned up: a block left behind would have this
    // call refused with 0x40000012 instead.
    EXPECT_EQ(s, 2u) << n;
    EXPECT_EQ(ks_sf_connect(), nullptr) << n;
  }
  // At least two failing rounds mean that a failure after an earlier allocation had succeeded was
  // covered too, where there is something to give back.
  EXPECT_GE(failures, 2);
  EXPECT_NE(ks_sf_connect(), nullptr);
}

// A loose point with parameter 0 and null links, enough for the geometric tests, which take single
// points and never walk a ring.
KtConnectPoint pt(double x, double y, double z) { return {x, y, z, 0, nullptr, nullptr}; }

/* ---- geometry ------------------------------------------------------------------------------------ */

TEST(ConnectGeometry, NearnessToASegmentIsStrictAndNeedsALine) {
  Kernel k;
  // With the default tolerance of 0.01, a point must lie both in the segment's box padded by that
  // much and closer than that to the infinite line. (1.009, 0.991) against the diagonal to (1, 1)
  // passes the box, since 1.009 < 1.01, but is 0.018 / sqrt(2), about 0.0127, from the line.
  const struct {
    KtConnectPoint x, a, b;
    KtInt32 near;
    const char *why;
  } rows[] = {
      {pt(0.5, 0.0099, 0), pt(0, 0, 0), pt(1, 0, 0), 1, "just inside"},
      {pt(0.5, 0.01, 0), pt(0, 0, 0), pt(1, 0, 0), 0, "exactly the tolerance away"},
      {pt(0.5, 0, -0.0099), pt(0, 0, 0), pt(1, 0, 0), 1, "below the line"},
      {pt(1.005, 0, 0), pt(0, 0, 0), pt(1, 0, 0), 1, "on the line beyond the end, inside the padded box"},
      {pt(1.02, 0, 0), pt(0, 0, 0), pt(1, 0, 0), 0, "on the line outside the padded box"},
      {pt(1.009, 0.991, 0), pt(0, 0, 0), pt(1, 1, 0), 0, "in the padded box, too far from the line"},
      {pt(0.3, 0.3, 0.3), pt(0.3, 0.3, 0.3), pt(0.3, 0.3, 0.3), 0, "a segment of one point"},
      {pt(0.3, 0.3, 0.305), pt(0.3, 0.3, 0.3), pt(0.3, 0.3, 0.3), 0, "near a segment of one point"},
  };
  for (const auto &r : rows) {
    // A segment without a line must not divide by zero.
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(sf_point_near_edge(&r.x, &r.a, &r.b), r.near) << r.why;
    EXPECT_FALSE(std::fetestexcept(FE_DIVBYZERO | FE_INVALID)) << r.why;
  }
}

// The result is -1 when the foot of the perpendicular falls before a, 1 when beyond b and 0
// between them, so swapping a and b flips the sign. For 0 the call also gives the squared distance
// from a to the foot and the squared segment length. For (0.25, 7, 0.5) on the segment to (1, 0,
// 2), the dot product 1.25 over 5 puts the foot at 0.25 of the length: 0.0625 * 5 = 0.3125. The 7
// in y plays no part.
TEST(ConnectGeometry, TheFootFallsBeforeOnOrBeyondTheSegment) {
  Kernel k;
  const struct {
    KtConnectPoint x, a, b;
    KtInt32 side;
    double distance_sq, length_sq;
  } rows[] = {
      {pt(-0.5, 0.3, 0), pt(0, 0, 0), pt(1, 0, 0), -1, 0, 0},
      {pt(1.5, 0.3, 0), pt(0, 0, 0), pt(1, 0, 0), 1, 0, 0},
      {pt(1.5, 0.3, 0), pt(1, 0, 0), pt(0, 0, 0), -1, 0, 0},
      {pt(0.25, 0.1, 0), pt(0, 0, 0), pt(1, 0, 0), 0, 0.0625, 1},
      {pt(0.25, 7, 0.5), pt(0, 0, 0), pt(1, 0, 2), 0, 0.3125, 5},
      {pt(0, -1, 0), pt(0, 1, 0), pt(0.5, 3, 0), -1, 0, 0},
      {pt(0, 5, 0), pt(0, 1, 0), pt(0.5, 3, 0), 1, 0, 0},
      // |dz| equal to |dx|: z decides.
      {pt(2, 0, 2), pt(0, 0, 0), pt(1, 0, 1), 1, 0, 0},
      {pt(0.5, 0, 0.5), pt(0, 0, 0), pt(1, 0, 1), 0, 0.5, 2},
  };
  for (const auto &r : rows) {
    double d = -1, l = -1;
    EXPECT_EQ(sf_point_on_infront_behind_edge(&r.x, &r.a, &r.b, &d, &l), r.side) << r.x.x << " " << r.x.z;
    // The two outputs are compared only when the foot is on the segment; the zeros in the other
    // rows are not expectations.
    if (r.side == 0) {
      EXPECT_NEAR(d, r.distance_sq, 1e-12);
      EXPECT_NEAR(l, r.length_sq, 1e-12);
    }
  }
}

TEST(ConnectGeometry, ASegmentMeetsABoxOrMissesIt) {
  Kernel k;
  // Boxes hold a minimum and maximum for each axis in turn: x, then y, then z.
  const KtFloat box[6] = {0, 1, 0, 1, 0, 1};
  // The box is closed: a segment that ends exactly on the face x = 0 meets it, while one that
  // stops at -0.1 does not. Only the stretch between p and q counts, not the line through them.
  const struct {
    double p[3], q[3];
    KtInt32 meets;
  } rows[] = {
      {{-1, 0.5, 0.5}, {2, 0.5, 0.5}, 1},    {{-1, 0.5, 0.5}, {-0.5, 0.5, 0.5}, 0}, {{2, 0.5, 0.5}, {3, 0.5, 0.5}, 0},
      {{0.5, 0.5, 0.5}, {9, 9, 9}, 1},       {{-1, 2, 0.5}, {2, 2, 0.5}, 0},       {{-1, -1, 0.5}, {2, 2, 0.5}, 1},
      {{-1, 0.5, 0.5}, {-0.1, 0.5, 0.5}, 0}, {{-1, 0.5, 0.5}, {0, 0.5, 0.5}, 1},
  };
  for (const auto &r : rows) EXPECT_EQ(sf_edge_box_int(box, r.p, r.q), r.meets) << r.p[0] << " " << r.q[0];
  // Box overlap is closed as well: touching shares only the planes x = 1 and y = 0 with a. The
  // test adds no padding, so a gap of about 0.01 in x alone keeps apart separate.
  const KtFloat a[6] = {0, 1, 0, 1, 0, 1}, touching[6] = {1, 2, -1, 0, 0.5, 0.6}, apart[6] = {1.01f, 2, 0, 1, 0, 1};
  const KtFloat inside[6] = {0.2f, 0.3f, 0.2f, 0.3f, 0.2f, 0.3f};
  EXPECT_TRUE(ks_sf_boxes_overlap(a, touching));
  // Containment is tried both ways round, since a test that only looked for corners of one box in
  // the other would miss one of the two orders.
  EXPECT_TRUE(ks_sf_boxes_overlap(a, inside));
  EXPECT_TRUE(ks_sf_boxes_overlap(inside, a));
  EXPECT_FALSE(ks_sf_boxes_overlap(a, apart));
}

/* ---- a test curve --------------------------------------------------------------------------------- */

// A curve record with its own table: a straight line or a unit circle about the z axis.
struct TestCurve {
  // Must stay the first member: test_point gets a pointer to the base inside it and casts that
  // straight to TestCurve.
  KtSurfCurve sc;
  KtCurveClass table;
  P3 from, to;
  bool circle = false;
  int evaluations = 0;
};

// A line is measured from 0 at from to 1 at to, whatever range the record carries, so a record
// with t0 = 1 and t1 = 0 runs from to back to from. The circle takes t as an angle in radians and
// ignores both points.
KtStatus test_point(KtCurve *c, KtDouble t, KtDouble *out) {
  auto *tc = reinterpret_cast<TestCurve *>(c);
  ++tc->evaluations;
  if (tc->circle) {
    out[0] = std::cos(t), out[1] = std::sin(t), out[2] = 0;
  } else {
    out[0] = tc->from.x + t * (tc->to.x - tc->from.x);
    out[1] = tc->from.y + t * (tc->to.y - tc->from.y);
    out[2] = tc->from.z + t * (tc->to.z - tc->from.z);
  }
  return 0;
}

struct EdgeOnCurve {
  // The braces zero the record and its table, which have no initialisers of their own; only the
  // fields set in the constructor are filled in afterwards.
  TestCurve curve{};
  KtSfFaceEdge *fe = nullptr;
  EdgeOnCurve(P3 from, P3 to, double t0 = 0, double t1 = 1) {
    curve.table.t_to_point = test_point;
    curve.sc.base.table = &curve.table;
    curve.sc.t0 = t0, curve.sc.t1 = t1;
    curve.from = from, curve.to = to;
    fe = KsPrimFaceEdgeCreate(&curve.sc);
  }
  ~EdgeOnCurve() {
    // The curve is a member of this object and not a separate allocation, so it is detached before
    // the edge is deleted and goes away with the object itself.
    fe->curve = nullptr;
    KsEntityDelete(&fe->h);
  }
};

TEST(ConnectGeometry, APointInsertedAtAParameterLiesOnTheCurve) {
  Kernel k;
  EdgeOnCurve e({0, 0, 0}, {2, 4, 6});
  KtConnectPoint *r = ring_of({{0, 0, 0}, {2, 4, 6}});
  // The point goes between the two neighbours given, with its position evaluated from the curve: a
  // quarter of the way to (2, 4, 6) is (0.5, 1, 1.5). These values are exact in binary, so the
  // checks below can use plain equality.
  ASSERT_EQ(insert_curve_point(r, r->next, &e.curve.sc.base, 0.25, nullptr), 0u);
  KtConnectPoint *m = r->next;
  EXPECT_EQ(m->t, 0.25);
  EXPECT_EQ(m->x, 0.5);
  EXPECT_EQ(m->y, 1.0);
  EXPECT_EQ(m->z, 1.5);
  EXPECT_EQ(m->prev, r);
  EXPECT_EQ(m->next->prev, m);
  KtFloat box[6];
  double length = 0;
  // The ring is circular, but its measure runs from the first point to the last: sqrt(4 + 16 + 36)
  // = sqrt(56). The box is the bare extent of the points, without the margin that the sampling
  // adds.
  EXPECT_EQ(ks_sf_ring_measure(r, box, &length), 3u);
  EXPECT_NEAR(length, std::sqrt(56.0), 1e-12);  // the closing step is not counted
  const KtFloat want[6] = {0, 2, 0, 4, 0, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], want[i]) << i;
  // A null ring counts as empty: no points, and the length is set to 0 rather than left at its old
  // value.
  EXPECT_EQ(ks_sf_ring_measure(nullptr, box, &length), 0u);
  EXPECT_EQ(length, 0);
  // No point left: the ring stays as it was.
  ki::fault::arm(ki::fault::Site::free_list, 1);
  EXPECT_EQ(insert_curve_point(r, r->next, &e.curve.sc.base, 0.5, nullptr), 0x40000006u);
  ki::fault::disarm(ki::fault::Site::free_list);
  EXPECT_EQ(points_of(r).size(), 3u);
  ks_sf_ring_free(r);
}

/* ---- sample rings --------------------------------------------------------------------------------- */

TEST(ConnectRings, AStraightEdgeIsSampledAtTheDepthsItNeeds) {
  Kernel k;
  // The counts 5, 9 and 17 are 4, 8 and 16 intervals, as repeated halving gives. The extent along
  // a single axis matters, not just the length: (0.05, 0.05, 0) is about 0.071 long but only 0.05
  // along each axis, under the 0.08 that 0.09 exceeds.
  const struct {
    P3 to;
    double t0, t1;
    size_t points;
  } rows[] = {
      {{0.001, 0, 0}, 0, 1, 5},   // far shorter than the tolerance
      {{0.09, 0, 0}, 0, 1, 17},   // over 8 x tolerance along an axis
      {{0, 0, 3}, 0, 1, 17},      // longer, still straight
      {{0.09, 0, 0}, 1, 0, 17},   // run backwards
      {{0.05, 0.05, 0}, 0, 1, 9}, // the quarter points are near neither end only at depth 2
  };
  for (const auto &r : rows) {
    EdgeOnCurve e({0, 0, 0}, r.to, r.t0, r.t1);
    KtConnectPoint *ring = nullptr;
    KtFloat box[6] = {};
    double length = 0;
    ASSERT_EQ(KsFaceEdgeArcLengthPoints(e.fe, nullptr, &ring, box, &length), 0u);
    const auto pts = points_of(ring);
    EXPECT_EQ(pts.size(), r.points) << r.to.x;
    const double full = std::sqrt(r.to.x * r.to.x + r.to.y * r.to.y + r.to.z * r.to.z);
    EXPECT_NEAR(length, full, 1e-3 * full) << r.to.x;
    // In parameter order from the start to the end.
    EXPECT_EQ(pts.front()->t, r.t0);
    EXPECT_EQ(pts.back()->t, r.t1);
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_EQ(pts[i]->t > pts[i - 1]->t, r.t1 > r.t0) << i;
    // The box reaches 0.1 past the curve on every side, even on axes where the edge has no extent.
    // Zeros serve as the low corner because no row has a negative coordinate, and running
    // backwards doesn't change the box.
    const double lo[3] = {0, 0, 0}, hi[3] = {r.to.x, r.to.y, r.to.z};
    for (int a = 0; a < 3; ++a) {
      EXPECT_NEAR(box[2 * a], lo[a] - 0.1, 1e-6) << a;
      EXPECT_NEAR(box[2 * a + 1], hi[a] + 0.1, 1e-6) << a;
    }
    ks_sf_ring_free(ring);
  }
}

TEST(ConnectRings, ACurvedEdgeIsSampledFlatWithinTheTolerance) {
  Kernel k;
  EdgeOnCurve e({0, 0, 0}, {0, 0, 0}, 0, M_PI / 2);
  // From here on the end points given to the constructor are ignored; the parameter range alone
  // makes this a quarter circle.
  e.curve.circle = true;
  KtConnectPoint *ring = nullptr;
  KtFloat box[6] = {};
  double length = 0;
  ASSERT_EQ(KsFaceEdgeArcLengthPoints(e.fe, nullptr, &ring, box, &length), 0u);
  EXPECT_NEAR(length, M_PI / 2, 0.01);
  const auto pts = points_of(ring);
  // Every chord's midpoint on the arc is within the tolerance of the chord.
  for (size_t i = 1; i < pts.size(); ++i) {
    const double mid = (pts[i]->t + pts[i - 1]->t) / 2;
    const double cx = (pts[i]->x + pts[i - 1]->x) / 2, cy = (pts[i]->y + pts[i - 1]->y) / 2;
    // On a unit circle a chord over angle a leaves a gap of 1 - cos(a / 2). Four equal pieces of
    // the quarter would leave about 0.019 and fail, eight leave about 0.005 and pass.
    EXPECT_LT(std::hypot(std::cos(mid) - cx, std::sin(mid) - cy), 0.01) << i;
  }
  EXPECT_NEAR(box[1], 1.1, 1e-6);
  EXPECT_NEAR(box[0], -0.1, 1e-6);
  ks_sf_ring_free(ring);
}

// A missing curve is not an error: the status is 0 and the length of -1 is what tells the caller.
// The ring stays null and the box is not written, so neither may be used after that answer.
TEST(ConnectRings, AnEdgeWithoutACurveHasNoLength) {
  Kernel k;
  KtSfFaceEdge *fe = KsPrimFaceEdgeCreate(nullptr);
  KtConnectPoint *ring = nullptr;
  KtFloat box[6] = {7, 7, 7, 7, 7, 7};
  double length = 5;
  EXPECT_EQ(KsFaceEdgeArcLengthPoints(fe, nullptr, &ring, box, &length), 0u);
  EXPECT_EQ(length, -1);
  EXPECT_EQ(ring, nullptr);
  EXPECT_EQ(box[0], 7);
  KsEntityDelete(&fe->h);
}

TEST(ConnectRings, NoPointLeftFailsTheSamplingCleanly) {
  Kernel k;
  EdgeOnCurve e({0, 0, 0}, {1, 0, 0});
  // Taken once the edge exists, so that whatever the edge itself holds is part of the baseline and
  // only points lost by the sampling would show.
  const std::uint64_t in_use = kitest::free_list_items_in_use();
  // The failing point moves one further each round, and the loop ends when the sampling needs
  // fewer than n points.
  for (std::uint64_t n = 1; n < 40; ++n) {
    KtConnectPoint *ring = nullptr;
    KtFloat box[6] = {7, 7, 7, 7, 7, 7};
    double length = 5;
    ki::fault::arm(ki::fault::Site::free_list, n);
    const KtStatus s = KsFaceEdgeArcLengthPoints(e.fe, nullptr, &ring, box, &length);
    const bool reached = ki::fault::injected(ki::fault::Site::free_list) > 0;
    ki::fault::disarm(ki::fault::Site::free_list);
    if (!reached) break;
    EXPECT_EQ(s, 0x40000006u) << n;
    if (n <= 3) {
      // The first three points: nothing is written and nothing is kept.
      EXPECT_EQ(ring, nullptr) << n;
      EXPECT_EQ(length, 5) << n;
      EXPECT_EQ(box[0], 7) << n;
    } else {
      // A shorter ring, still well formed from start to end.
      const auto pts = points_of(ring);
      EXPECT_LT(pts.size(), 17u) << n;
      EXPECT_EQ(pts.front()->t, 0);
      EXPECT_EQ(pts.back()->t, 1);
      EXPECT_NEAR(length, 1, 1e-3) << n;
      ks_sf_ring_free(ring);
    }
    EXPECT_EQ(kitest::free_list_items_in_use(), in_use) << n;
  }
}

// Ends meet only when closer than the tolerance of 0.01. In the code 4 row the first points are
// 0.015 apart, which rules out the same direction, but crosswise the gaps are 0.005 and 0.006. A's
// own ends are 0.009 apart and so closed, B's are 0.01 apart and so open.
TEST(ConnectRings, TheEndsOfTwoRingsCompare) {
  Kernel k;
  const struct {
    std::initializer_list<P3> a, b;
    KtInt32 code;
    const char *why;
  } rows[] = {
      {{{0, 0, 0}, {1, 0, 0}}, {{0.005, 0, 0}, {0.5, 0.5, 0}, {1, 0.005, 0}}, 1, "same direction"},
      {{{0, 0, 0}, {1, 0, 0}}, {{1, 0, 0}, {0, 0, 0.009}}, 2, "opposite directions"},
      {{{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {2, 0, 0}}, 0, "first ends meet, last do not"},
      {{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {2, 0, 0}}, 0, "A's last is B's first too"},
      {{{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 3, "two closed rings"},
      {{{0, 0, 0}, {1, 1, 0}, {0.009, 0, 0}}, {{0.015, 0, 0}, {1, 1, 1}, {0.005, 0, 0}}, 4,
       "reversed with one ring closed"},
      {{{0, 0, 0}, {1, 0, 0}}, {{0, 0.01, 0}, {1, 0.01, 0}}, 0, "the tolerance apart"},
  };
  for (const auto &r : rows) {
    KtConnectPoint *a = ring_of(r.a), *b = ring_of(r.b);
    // Starts at -1 so that a result of 0 is known to have been written by the call.
    KtInt32 code = -1;
    EXPECT_EQ(KsFaceEdgeBothEndsSame(a, nullptr, b, nullptr, &code), 0u);
    EXPECT_EQ(code, r.code) << r.why;
    ks_sf_ring_free(a);
    ks_sf_ring_free(b);
  }
}

// The code passed in is of the kind the end comparison gives. 1 and 2 fix the direction of the
// walk; 3 and 4 leave it open, and the call replaces them with 1 or 2. The last point of A is not
// tested against B, so a row ending at (3, 3, 3) still passes. Going from (2, 0.5, 0) to (1, 0, 0)
// fails although both lie on B, because the walk has already passed B's second segment.
TEST(ConnectRings, ARingWalksAlongAnother) {
  Kernel k;
  const std::initializer_list<P3> b = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}};
  const struct {
    std::initializer_list<P3> a;
    KtInt32 code_in, along, code_out;
    const char *why;
  } rows[] = {
      {{{0, 0, 0}, {0.5, 0.005, 0}, {1.5, 0, 0}, {2, 0.5, 0}, {2, 1, 0}}, 1, 1, 1, "along B"},
      {{{0, 0, 0}, {1.5, 0, 0}, {2, 0.5, 0}, {3, 3, 3}}, 1, 1, 1, "only the last point off B"},
      {{{0, 0, 0}, {1.5, 0.5, 0}, {2, 0.5, 0}, {2, 1, 0}}, 1, 0, 1, "a middle point off B"},
      {{{2, 1, 0}, {2, 0.2, 0}, {1, 0, 0}, {0, 0, 0}}, 2, 1, 2, "backwards along B"},
      {{{0, 0, 0}, {2, 0.5, 0}, {1, 0, 0}, {2, 1, 0}}, 1, 0, 1, "the walk never goes back"},
      {{{0, 0, 0}, {0.5, 0, 0}, {2, 0.5, 0}, {2, 1, 0}}, 3, 1, 1, "first segments choose forward"},
      {{{2, 1, 0}, {2, 0.5, 0}, {0.5, 0, 0}, {0, 0, 0}}, 4, 1, 2, "first segments choose backward"},
      {{{0, 0, 0}, {1, 0, 0}}, 0, 0, 0, "no end code"},
  };
  KtConnectPoint *rb = ring_of(b);
  for (const auto &r : rows) {
    KtConnectPoint *ra = ring_of(r.a);
    KtInt32 code = r.code_in;
    EXPECT_EQ(KsFaceEdgeCompareTouchingEdges(ra, rb, &code), r.along) << r.why;
    EXPECT_EQ(code, r.code_out) << r.why;
    // Without a code there is no direction to walk in, so the answer is 0 even for the rows that
    // do run along B.
    EXPECT_EQ(KsFaceEdgeCompareTouchingEdges(ra, rb, nullptr), 0) << r.why;
    ks_sf_ring_free(ra);
  }
  ks_sf_ring_free(rb);
}

}  // namespace
