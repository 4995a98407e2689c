// B-spline patches: evaluation with two derivatives (orders 1 and 4, rational and
// polynomial), bounds of sub-ranges, the crease checks, refinement and segments.

#include <array>
#include <random>
#include <vector>

#include "pt_test.h"

namespace {

using namespace pttest;
using V = std::vector<double>;

struct BSpline : Running {};

// A rational order-4 patch of 6 x 5 points with interior knots and uneven weights.
KtBSplinePatch *rational_cubic() {
  // Each knot list holds points plus order entries: 6 + 4 = 10 in u and 5 + 4 = 9 in v. The spans
  // are 0 to 0.3, 0.3 to 0.6 and 0.6 to 1 in u, and two halves in v.
  return make_patch(true, 6, 4, {0, 0, 0, 0, 0.3, 0.6, 1, 1, 1, 1}, 5, 4, {0, 0, 0, 0, 0.5, 1, 1, 1, 1},
                    grid(6, 5, {1, 2, 0.5, 1.5, 3, 0.75, 1.25}));
}

TEST_F(BSpline, AnOrderOneDirectionHasNoDerivatives) {
  KtBSplinePatch *p = make_patch(false, 3, 1, {0, 1, 2, 3}, 4, 3, {0, 0, 0, 0.5, 1, 1, 1}, grid(3, 4));
  // One sample falls in each of the three u spans. At order 1 the surface is constant in u within
  // a span, so whatever contains a u derivative must be exactly zero.
  for (double u : {0.2, 1.5, 2.9}) {
    const Eval e = eval2(p, u, 0.4);
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(e.du[c], 0.0);
      EXPECT_EQ(e.duu[c], 0.0);
      EXPECT_EQ(e.duv[c], 0.0);
    }
    // v has order 3 and still varies, which shows that the zeros above do not come from an
    // evaluation that filled in nothing.
    EXPECT_NE(e.dv[1], 0.0);
  }
  KsBSplinePatchDestroy(p);
}

TEST_F(BSpline, EqualWeightsGiveThePolynomialPatch) {
  const V tu = {0, 0, 0, 0, 0.4, 1, 1, 1, 1}, tv = {0, 0, 0, 1, 1, 1};
  KtBSplinePatch *poly = make_patch(false, 5, 4, tu, 3, 3, tv, grid(5, 3));
  // A weight shared by all points cancels in the quotient, so 2.5 must leave the position and all
  // five derivatives as in the polynomial patch, up to rounding.
  KtBSplinePatch *rat = make_patch(true, 5, 4, tu, 3, 3, tv, grid(5, 3, {2.5}));
  // The samples include both ends of the range and the interior knot 0.4, where the choice of span
  // matters.
  for (double u : {0.0, 0.3, 0.4, 0.77, 1.0})
    for (double v : {0.0, 0.5, 1.0}) {
      const Eval a = eval2(poly, u, v), b = eval2(rat, u, v);
      const double *pa[] = {a.p, a.du, a.dv, a.duu, a.duv, a.dvv}, *pb[] = {b.p, b.du, b.dv, b.duu, b.duv, b.dvv};
      for (int q = 0; q < 6; ++q)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(pa[q][c], pb[q][c], 1e-12 * (1 + std::fabs(pa[q][c]))) << q;
    }
  KsBSplinePatchDestroy(poly);
  KsBSplinePatchDestroy(rat);
}

// A polynomial patch is the sum of its basis values times its points as it stands:
// on uneven knots the basis sums to 1 only up to rounding, and a grid of one point
// shows that nothing is divided by that sum.
TEST_F(BSpline, APolynomialPointIsItsSumUndivided) {
  const V tu = {0, 0, 0, 0, 0.1, 0.37, 1, 1, 1, 1}, tv = {0, 0, 0, 0.3, 1, 1, 1};
  // With every coordinate 3, each result is 3 times the basis sum. Dividing by that sum would
  // bring the value back to 3 and hide the rounding that this test looks for.
  KtBSplinePatch *p = make_patch(false, 6, 4, tu, 4, 3, tv, V(6 * 4 * 3, 3.0));
  int inexact = 0;
  for (int i = 0; i <= 40; ++i)
    for (int j = 0; j <= 40; ++j) {
      const double u = i / 40.0, v = j / 40.0;
      KtDouble nu[4], nv[3];
      KtInt32 ku = 4, kv = 3;
      ASSERT_NE(KsComputeBSplineBasis(6, 4, tu.data(), u, nullptr, &ku, nu), nullptr);
      ASSERT_NE(KsComputeBSplineBasis(4, 3, tv.data(), v, nullptr, &kv, nv), nullptr);
      double sum = 0;
      // The sum runs over u inside and v outside. The comparison below is exact, so the order of
      // the additions matters: the same terms added in another order may round differently.
      for (double b : nv) {
        double row = 0;
        for (double a : nu) row += a * 3.0;
        sum += b * row;
      }
      // Counts the samples whose sum is not exactly 3. With none of them, the exact comparisons
      // could not tell a divided result from an undivided one.
      inexact += sum != 3.0;
      const Eval e = eval2(p, u, v);
      KtDouble point[3], uv[2] = {u, v};
      ASSERT_EQ(KsBSplinePatchFuncs()->point(p, uv, point), 0u);
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(point[c], sum) << u << ", " << v;
        EXPECT_EQ(e.p[c], sum) << u << ", " << v;
      }
    }
  EXPECT_GT(inexact, 0) << "no sample where the basis sum rounds away from 1";
  KsBSplinePatchDestroy(p);
}

TEST_F(BSpline, DerivativesOfARationalCubicMatchFiniteDifferences) {
  KtBSplinePatch *p = rational_cubic();
  const double h = 1e-6;
  // Each sample lies inside a knot span, well over h from the nearest knot, so both sides of a
  // difference use the same polynomial pieces.
  for (double u : {0.1, 0.45, 0.8})
    for (double v : {0.2, 0.7}) {
      const Eval e = eval2(p, u, v), up = eval2(p, u + h, v), um = eval2(p, u - h, v), vp = eval2(p, u, v + h),
                 vm = eval2(p, u, v - h);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(e.du[c], (up.p[c] - um.p[c]) / (2 * h), 1e-6 * (1 + std::fabs(e.du[c])));
        EXPECT_NEAR(e.dv[c], (vp.p[c] - vm.p[c]) / (2 * h), 1e-6 * (1 + std::fabs(e.dv[c])));
        // Second derivatives are checked by differencing first derivatives. A second difference of
        // positions would divide by h * h = 1e-12 and drown in rounding error.
        EXPECT_NEAR(e.duu[c], (up.du[c] - um.du[c]) / (2 * h), 1e-5 * (1 + std::fabs(e.duu[c])));
        EXPECT_NEAR(e.duv[c], (vp.du[c] - vm.du[c]) / (2 * h), 1e-5 * (1 + std::fabs(e.duv[c])));
        EXPECT_NEAR(e.dvv[c], (vp.dv[c] - vm.dv[c]) / (2 * h), 1e-5 * (1 + std::fabs(e.dvv[c])));
      }
      // The point call agrees with the derivative calls.
      const double uv[2] = {u, v};
      double q[3], du[3], dv[3];
      ASSERT_EQ(funcs().point(p, uv, q), 0u);
      ASSERT_EQ(funcs().derivs(p, uv, q, du, dv), 0u);
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(q[c], e.p[c], 1e-14 * (1 + std::fabs(q[c])));
    }
  KsBSplinePatchDestroy(p);
}

TEST_F(BSpline, APatchWhoseOrderExceedsItsPointsIsNotEvaluated) {
  // Order 4 over 3 points would read a fourth column that is not there.
  KtBSplinePatch *p = make_patch(false, 3, 4, {0, 0, 0, 0, 1, 1, 1}, 2, 2, clamped(2), grid(3, 2));
  const double uv[2] = {0.5, 0.5};
  double q[3], du[3], dv[3];
  // The knot list has the right length, 3 + 4 = 7, so the refusal comes from the order being
  // larger than the point count. Point, derivatives and bounds must all give this same status.
  EXPECT_EQ(funcs().point(p, uv, q), 0x40000012u);
  EXPECT_EQ(funcs().derivs(p, uv, q, du, dv), 0x40000012u);
  const double range[4] = {0, 1, 0, 1};
  KtFloat box[6];
  EXPECT_EQ(funcs().bounds(p, range, box), 0x40000012u);
  KsBSplinePatchDestroy(p);
}

TEST_F(BSpline, HigherOrdersGrowTheScratchAndStillEvaluate) {
  // Order 30 in u needs more than the first scratch holds.
  V tu = clamped(30), points;
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 30; ++i) points.insert(points.end(), {double(i), double(j), 0});
  KtBSplinePatch *p = make_patch(false, 30, 30, tu, 2, 2, clamped(2), points);
  const Eval e = eval2(p, 0.5, 0.5);
  // Point i has x = i for 0 to 29, so x(u) = 29u: 14.5 at the middle, with slope 29 and no second
  // derivative.
  EXPECT_NEAR(e.p[0], 14.5, 1e-9) << "a Bezier row with evenly spaced points is linear";
  EXPECT_NEAR(e.du[0], 29, 1e-9);
  EXPECT_NEAR(e.duu[0], 0, 1e-6);
  // The scratch belongs to the context, not to the patch, and keeps its grown size after the call.
  EXPECT_GE(pt::context()->bspline.capacity, 62);
  KsBSplinePatchDestroy(p);
}

TEST_F(BSpline, SteadyStateEvaluationAllocatesNothing) {
  KtBSplinePatch *rational = rational_cubic();
  KtBSplinePatch *poly = make_patch(false, 5, 4, {0, 0, 0, 0, 0.4, 1, 1, 1, 1}, 3, 3, clamped(3), grid(5, 3));
  // One call on each patch first lets the scratch grow and the polynomial patch's grid be built,
  // so that only the repeated calls are counted.
  eval2(rational, 0.5, 0.5);
  eval2(poly, 0.5, 0.5);
  // The largest possible count is never reached, so arming with it lets every allocation through
  // and merely counts them.
  ki::fault::arm(ki::fault::Site::allocate, ~std::uint64_t{0});
  // Alternating the two patches is the hard case for a cache with one entry: if the rational patch
  // took the entry, each polynomial call would have to build its grid again.
  for (int n = 0; n < 200; ++n) eval2(n % 2 ? rational : poly, n / 200.0, 1 - n / 200.0);
  const std::uint64_t calls = ki::fault::calls(ki::fault::Site::allocate);
  ki::fault::disarm(ki::fault::Site::allocate);
  // A rational patch reads its own mesh, so the polynomial one's cached grid stays.
  EXPECT_EQ(calls, 0u);
  eval2(poly, 0.1, 0.1);
  ki::fault::arm(ki::fault::Site::allocate, ~std::uint64_t{0});
  for (int n = 0; n < 100; ++n) eval2(poly, n / 100.0, 0.3);
  for (int n = 0; n < 100; ++n) eval2(rational, n / 100.0, 0.3);
  EXPECT_EQ(ki::fault::calls(ki::fault::Site::allocate), 0u);
  ki::fault::disarm(ki::fault::Site::allocate);
  KsBSplinePatchDestroy(rational);
  KsBSplinePatchDestroy(poly);
}

/* ---- bounds ----------------------------------------------------------------------------------- */

bool inside(const KtFloat *inner, const KtFloat *outer) {
  // A box holds a minimum and a maximum per axis, in turn. Touching sides count as inside, so a
  // box is inside itself, and no tolerance is applied.
  for (int a = 0; a < 3; ++a)
    if (inner[2 * a] < outer[2 * a] || inner[2 * a + 1] > outer[2 * a + 1]) return false;
  return true;
}

TEST_F(BSpline, BoundsOfWholeEighthsHoldTheSurfaceInsideTheControlBox) {
  KtBSplinePatch *p = rational_cubic();
  KtFloat hull[6];
  // All weights are positive, so the surface stays within the box of its projected control points.
  // That makes this box an outer limit for every sub-range.
  ASSERT_EQ(KsCMeshGetBound(1, 6, 5, p->header.mesh, hull), 0u);
  // Pairs of eighths, combined for u and v into 36 ranges. {4, 4} has no width, so the ranges also
  // include single curves and, when both are {4, 4}, a single point.
  const std::pair<int, int> spans[] = {{0, 8}, {0, 1}, {3, 5}, {7, 8}, {2, 6}, {4, 4}};
  for (auto [u0, u1] : spans)
    for (auto [v0, v1] : spans) {
      const double range[4] = {u0 / 8.0, u1 / 8.0, v0 / 8.0, v1 / 8.0};
      KtFloat box[6];
      ASSERT_EQ(funcs().bounds(p, range, box), 0u) << u0 << u1 << v0 << v1;
      EXPECT_TRUE(inside(box, hull));
      for (int a = 0; a <= 4; ++a)
        for (int b = 0; b <= 4; ++b) {
          const double uv[2] = {range[0] + (range[1] - range[0]) * a / 4, range[2] + (range[3] - range[2]) * b / 4};
          double q[3];
          ASSERT_EQ(funcs().point(p, uv, q), 0u);
          for (int c = 0; c < 3; ++c) {
            // The box is stored in KtFloat while the point is a double, so the comparison needs a
            // margin that grows with the coordinate.
            EXPECT_GE(q[c], box[2 * c] - 1e-5 * (1 + std::fabs(q[c])));
            EXPECT_LE(q[c], box[2 * c + 1] + 1e-5 * (1 + std::fabs(q[c])));
          }
        }
    }
  const double whole[4] = {0, 1, 0, 1};
  KtFloat all[6];
  ASSERT_EQ(funcs().bounds(p, whole, all), 0u);
  const double half[4] = {0, 0.5, 0, 1};
  KtFloat part[6];
  ASSERT_EQ(funcs().bounds(p, half, part), 0u);
  // A part of the range must not get a larger box than the whole, and here that has to hold
  // without a margin.
  EXPECT_TRUE(inside(part, all));
  KsBSplinePatchDestroy(p);
}

TEST_F(BSpline, BoundsOfARangeThatIsNoEighthAreRefused) {
  KtBSplinePatch *p = rational_cubic();
  KtFloat box[6] = {7, 7, 7, 7, 7, 7};
  for (const auto &r : {std::array<double, 4>{0, 0.3, 0, 1}, std::array<double, 4>{0, 1, 0.1, 1},
                        std::array<double, 4>{0.5, 0.25, 0, 1}}) {
    // 0.3 and 0.1 are 2.4 and 0.8 eighths, so they are refused. 0.5 and 0.25 are whole eighths but
    // descend. In each case the box must keep the 7s it was filled with.
    EXPECT_EQ(funcs().bounds(p, r.data(), box), 2u);
    for (KtFloat f : box) EXPECT_EQ(f, 7.0f);
  }
  KsBSplinePatchDestroy(p);
}

TEST_F(BSpline, BoundsOfAnUnclampedPatchCoverItsRange) {
  KtBSplinePatch *p = make_patch(false, 5, 3, {-1, -0.5, 0, 0.7, 1.1, 2, 2.5, 3}, 4, 2, {0, 1, 2, 3, 4, 5},
                                 grid(5, 4));
  // The range is [t[2], t[5]] in u and [t[1], t[4]] in v.
  const double range[4] = {0, 2, 1, 4};
  KtFloat box[6];
  ASSERT_EQ(funcs().bounds(p, range, box), 0u);
  // Steps of 0.25 and 0.5 are exact in binary, so the loops land on the upper ends 2 and 4 and
  // test those borders too.
  for (double u = 0; u <= 2; u += 0.25)
    for (double v = 1; v <= 4; v += 0.5) {
      const double uv[2] = {u, v};
      double q[3];
      funcs().point(p, uv, q);
      for (int c = 0; c < 3; ++c) {
        EXPECT_GE(q[c], box[2 * c] - 1e-5);
        EXPECT_LE(q[c], box[2 * c + 1] + 1e-5);
      }
    }
  KsBSplinePatchDestroy(p);
}

TEST_F(BSpline, ABoundsFailureFromMemoryLeavesNothingCached) {
  KtBSplinePatch *p = rational_cubic();
  const double whole[4] = {0, 1, 0, 1};
  KtFloat box[6];
  const auto failures = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    const KtStatus s = funcs().bounds(p, whole, box);
    if (s) {
      EXPECT_EQ(s, 0x40000006u);
      EXPECT_EQ(pt::context()->bspline.refined, nullptr);
    }
    // Start afresh for the next run.
    pt::BSplineArea &a = pt::context()->bspline;
    // Without this the next run could be answered from the bounds already held for p and would
    // never reach the allocation that is due to fail.
    a.bounds_patch = nullptr;
  });
  // Guards against a loop that hardly ran: at least four separate allocations must have been made
  // to fail.
  EXPECT_GT(failures, 3u);
  KsBSplinePatchDestroy(p);
}

/* ---- crease checks ------------------------------------------------------------------------------ */

// A cubic patch with a C0 knot at u = 0.5 (control index 3): each row runs along x and
// bends at point 3 by the angle given (degrees) in the xz plane.
KtBSplinePatch *creased(const V &bends) {
  V points;
  for (size_t j = 0; j < bends.size(); ++j) {
    const double a = bends[j] * M_PI / 180;
    for (int i = 0; i < 7; ++i) {
      const double s = i - 3.0;
      // Points 4 to 6 are turned about point 3 in steps of length 1. For a bend of 10 degrees
      // point 4 is at x = 0.985, z = 0.174.
      const double x = i <= 3 ? s : s * std::cos(a), z = i <= 3 ? 0 : s * std::sin(a);
      points.insert(points.end(), {x, double(j), z});
    }
  }
  // The knot 0.5 occurs three times at order 4, so the surface passes through point 3 there and
  // only its position is sure to be continuous.
  return make_patch(false, 7, 4, {0, 0, 0, 0, 0.5, 0.5, 0.5, 1, 1, 1, 1}, KtNat16(bends.size()), 2,
                    [&] {
                      // For three rows this gives {0, 0, 1, 2, 2}, the five knots that order 2
                      // needs. Row j then lies at v = j, and v = 1 is an interior knot.
                      V t = {0};
                      for (size_t j = 0; j < bends.size(); ++j) t.push_back(double(j));
                      t.push_back(double(bends.size() - 1));
                      return t;
                    }(),
                    points);
}

TEST_F(BSpline, ACreaseStaysOnlyWhereSomeRowKinks) {
  const double range[4] = {0, 1, 0, 2};
  const struct {
    V bends;
    double tolerance;
    KtNat32 kept;
  } rows[] = {{{1, 2, 0.5}, 2.5, 0}, {{1, 10, 0.5}, 2.5, 1}, {{1, 2, 0.5}, 0.5, 1}, {{1, 2, 0.5}, 0, 1}};
  // The largest bend of any row decides: 2 degrees is under 2.5 and the crease goes, 10 is over
  // and it stays. With a tolerance of 0.5 the 2 degrees are enough, and with 0 nothing is dropped.
  for (const auto &r : rows) {
    KsSetPatchNormDiscTol(r.tolerance);
    KtBSplinePatch *p = creased(r.bends);
    // The lists and their counts are both input and output: the candidates go in, and the counts
    // come back as the number kept. They are therefore set up again for each row.
    double u[1] = {0.5}, v[1] = {1};
    KtNat32 nu = 1, nv = 1;
    ASSERT_EQ(KsCheckPatchDiscontinuities(p, range, &nu, u, &nv, v), 0u);
    EXPECT_EQ(nu, r.kept) << r.bends[1] << " at " << r.tolerance;
    if (r.tolerance == 0) {
      EXPECT_EQ(nv, 1u) << "every candidate stays";
      EXPECT_EQ(KsGetPatchNormDiscTol(), 0.0);
    }
    KsBSplinePatchDestroy(p);
  }
}

TEST_F(BSpline, DegenerateLegsAreWidened) {
  // Point 2 equals point 3 in every row: the first leg widens to point 1.
  V points;
  for (int j = 0; j < 2; ++j) {
    const double x[7] = {-3, -2, 0, 0, 1, 2, 3}, z[7] = {0, 0, 0, 0, 0.5, 1, 1.5};
    for (int i = 0; i < 7; ++i) points.insert(points.end(), {x[i], double(j), z[i]});
  }
  KtBSplinePatch *p = make_patch(false, 7, 4, {0, 0, 0, 0, 0.5, 0.5, 0.5, 1, 1, 1, 1}, 2, 2, clamped(2), points);
  double u[1] = {0.5};
  KtNat32 nu = 1, nv = 0;
  // Taken from point 2, the first leg would have length zero and no direction to compare. There
  // are no v candidates, so their list may be null, and the range is null as well.
  ASSERT_EQ(KsCheckPatchDiscontinuities(p, nullptr, &nu, u, &nv, nullptr), 0u);
  EXPECT_EQ(nu, 1u) << "from (-2, 0) to (0, 0) to (1, 0.5) turns by 26 degrees";
  KsBSplinePatchDestroy(p);
}

TEST_F(BSpline, TheSampledCheckKeepsOnlyTurningNormals) {
  const double range[4] = {0, 1, 0, 2};
  for (double bend : {1.0, 20.0}) {
    KtBSplinePatch *p = creased({bend, bend, bend});
    double u[1] = {0.5}, v[1] = {1};
    KtNat32 nu = 1, nv = 1;
    // This check gets only the header and the function table, so it works from evaluated normals
    // and not from B-spline knots. Bends of 1 and 20 degrees lie on either side of 2.5.
    ASSERT_EQ(KsCheckPatchDiscontinuitiesOld(&p->header, &funcs(), range, &nu, u, &nv, v), 0u);
    EXPECT_EQ(nu, bend > 2.5 ? 1u : 0u) << bend;
    EXPECT_EQ(nv, 0u) << "the patch is flat across v";
    KsBSplinePatchDestroy(p);
  }
}

/* ---- refinement and segments --------------------------------------------------------------------- */

TEST_F(BSpline, RefiningABezierCubicSplitsItAtTheValue) {
  KtBSplinePatch *p = make_patch(false, 4, 4, clamped(4), 2, 2, clamped(2), grid(4, 2));
  KtBSplinePatch r{};
  KtInt32 split = 0;
  const double x = 0.25;
  ASSERT_EQ(KsBSplinePatchMultipleRefine(p, &r, &split, &x, 1, KI_PATCH_DIRECTION_U), 0u);
  // 0.25 goes in four times, the full order, so 8 knots become 12 and 4 points become 8. Each half
  // is then a Bezier cubic of its own.
  EXPECT_EQ(V(r.knots_u, r.knots_u + 12), (V{0, 0, 0, 0, 0.25, 0.25, 0.25, 0.25, 1, 1, 1, 1}));
  EXPECT_EQ(split, 4);
  ASSERT_EQ(r.header.nu, 8);
  // The result is not a counted record: it lives in the caller's struct and is given back through
  // ks_pt_release_scratch, not KsBSplinePatchDestroy.
  EXPECT_EQ(r.header.references, 0);
  const double uv[2] = {0.25, 0};
  double s[3];
  funcs().point(p, uv, s);
  for (int c = 0; c < 3; ++c) {
    // Point 3 ends the left part and point 4, the index reported in split, starts the right one.
    // Both must lie on the original surface at u = 0.25, in row 0 because v is 0.
    EXPECT_NEAR(r.header.mesh[3 * 3 + c], s[c], 1e-14);
    EXPECT_NEAR(r.header.mesh[3 * 4 + c], s[c], 1e-14);
  }
  ks_pt_release_scratch(&r);
  KsBSplinePatchDestroy(p);
}

TEST_F(BSpline, AnExistingKnotIsRaisedOnlyToTheOrder) {
  const V t = {0, 0, 0, 0, 0.5, 1, 1, 1, 1};
  KtBSplinePatch *simple = make_patch(false, 5, 4, t, 2, 2, clamped(2), grid(5, 2));
  KtBSplinePatch r{};
  // 0.5 is already there once, so three more copies bring it to the order 4, and 5 points become
  // 8.
  ASSERT_EQ(KsBSplineRefine(simple, &r, 0.5, KI_PATCH_DIRECTION_U), 0u);
  EXPECT_EQ(r.header.nu, 8) << "k - 1 copies";
  // Refining that again inserts none and copies the mesh.
  KtBSplinePatch again{};
  ASSERT_EQ(KsBSplineRefine(&r, &again, 0.5, KI_PATCH_DIRECTION_U), 0u);
  EXPECT_EQ(again.header.nu, 8);
  for (int m = 0; m < 8 * 2 * 3; ++m) EXPECT_DOUBLE_EQ(again.header.mesh[m], r.header.mesh[m]);
  ks_pt_release_scratch(&again);
  ks_pt_release_scratch(&r);
  KsBSplinePatchDestroy(simple);
}

TEST_F(BSpline, MultipleRefinementReportsEverySplit) {
  KtBSplinePatch *p = make_patch(false, 2, 2, clamped(2), 4, 4, clamped(4), grid(2, 4));
  KtBSplinePatch r{};
  KtInt32 splits[2] = {};
  const double values[2] = {0.25, 0.75};
  // Each value adds four points, so 4 becomes 12 in v while u keeps its 2. The splits count in the
  // refined patch, which is why the second is 8.
  ASSERT_EQ(KsBSplinePatchMultipleRefine(p, &r, splits, values, 2, KI_PATCH_DIRECTION_V), 0u);
  EXPECT_EQ(splits[0], 4);
  EXPECT_EQ(splits[1], 8);
  EXPECT_EQ(r.header.nv, 12);
  EXPECT_EQ(r.header.nu, 2);
  KtBSplinePatch untouched{};
  untouched.order_u = 9;
  // With no values the call succeeds without writing its output. The 9 set beforehand is there to
  // show that, so a caller can't expect a copy in this case.
  EXPECT_EQ(KsBSplinePatchMultipleRefine(p, &untouched, splits, values, 0, KI_PATCH_DIRECTION_V), 0u);
  EXPECT_EQ(untouched.order_u, 9);
  const double descending[2] = {0.75, 0.25};
  // The values must ascend; a descending list is refused, not sorted.
  EXPECT_EQ(KsBSplinePatchMultipleRefine(p, &untouched, splits, descending, 2, KI_PATCH_DIRECTION_V), 0x40000012u);
  ks_pt_release_scratch(&r);
  KsBSplinePatchDestroy(p);
}

TEST_F(BSpline, SegmentsAreTheSameWhicheverEndComesFirst) {
  KtBSplinePatch *p = make_patch(true, 4, 4, clamped(4), 3, 3, clamped(3), grid(4, 3, {1, 2, 3}));
  KtBSplinePatch r1{}, s1{}, r2{}, s2{};
  ASSERT_EQ(KsBSplineExtractPatchSeg(p, &r1, &s1, 0.25, 0.75, KI_PATCH_DIRECTION_U), 0u);
  ASSERT_EQ(KsBSplineExtractPatchSeg(p, &r2, &s2, 0.75, 0.25, KI_PATCH_DIRECTION_U), 0u);
  // The segment keeps the parameters of the original patch and is not stretched to 0 to 1, so both
  // can be evaluated at the same u below.
  EXPECT_EQ(V(s1.knots_u, s1.knots_u + 8), (V{0.25, 0.25, 0.25, 0.25, 0.75, 0.75, 0.75, 0.75}));
  ASSERT_EQ(s1.header.nu, 4);
  ASSERT_EQ(s1.header.nv, 3);
  // 4 x 3 points of 4 values make 48. The equality is exact, so swapping the ends must not even
  // change the rounding.
  EXPECT_EQ(V(s1.header.mesh, s1.header.mesh + 48), V(s2.header.mesh, s2.header.mesh + 48));
  // The segment is the patch over [0.25, 0.75].
  for (double u : {0.25, 0.4, 0.75}) {
    double a[3], b[3];
    const double at[2] = {u, 0.3};
    funcs().point(p, at, a);
    funcs().point(&s1, at, b);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 1e-12);
  }
  KtBSplinePatch r3{}, s3{}, r4{}, s4{};
  EXPECT_EQ(KsBSplineExtractPatchSeg(p, &r3, &s3, 0.5, 0.5, KI_PATCH_DIRECTION_U), 2u);
  // Only equal ends make an empty interval: a slice however thin is cut.
  ASSERT_EQ(KsBSplineExtractPatchSeg(p, &r4, &s4, 0.5, 0.5 + 1e-13, KI_PATCH_DIRECTION_U), 0u);
  EXPECT_EQ(s4.header.nu, 4);
  EXPECT_EQ(s4.knots_u[0], 0.5);
  // 1e-13 is hundreds of times the spacing of doubles near 0.5, so the two ends stay distinct and
  // must come back exactly as given.
  EXPECT_EQ(s4.knots_u[7], 0.5 + 1e-13);
  for (KtBSplinePatch *x : {&r1, &s1, &r2, &s2, &r4, &s4}) ks_pt_release_scratch(x);
  KsBSplinePatchDestroy(p);
}

TEST_F(BSpline, ARefinedRationalPatchIsTheSameSurface) {
  KtBSplinePatch *p = rational_cubic();
  KtBSplinePatch in_u{}, both{};
  KtInt32 splits[3];
  // 0.3 in u and 0.5 in v are knots already and are only raised; the others are new. Both kinds of
  // insertion are thus tested together with weights.
  const double us[3] = {0.1, 0.3, 0.85}, vs[2] = {0.2, 0.5};
  ASSERT_EQ(KsBSplinePatchMultipleRefine(p, &in_u, splits, us, 3, KI_PATCH_DIRECTION_U), 0u);
  ASSERT_EQ(KsBSplinePatchMultipleRefine(&in_u, &both, splits, vs, 2, KI_PATCH_DIRECTION_V), 0u);
  // The fixed seed repeats the same samples on every run, so a failure can be reproduced.
  std::mt19937 rng(145);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int n = 0; n < 1000; ++n) {
    const double uv[2] = {unit(rng), unit(rng)};
    double a[3], b[3];
    ASSERT_EQ(funcs().point(p, uv, a), 0u);
    ASSERT_EQ(funcs().point(&both, uv, b), 0u);
    for (int c = 0; c < 3; ++c) ASSERT_NEAR(a[c], b[c], 1e-12 * (1 + std::fabs(a[c]))) << uv[0] << " " << uv[1];
  }
  ks_pt_release_scratch(&in_u);
  ks_pt_release_scratch(&both);
  KsBSplinePatchDestroy(p);
}

TEST_F(BSpline, RefinementThatRunsOutOfMemoryLeavesNothing) {
  KtBSplinePatch *p = rational_cubic();
  const auto failures = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    // Both structs start empty in each run and are released on every path, since a failure can
    // come after r was built but before s was.
    KtBSplinePatch r{}, s{};
    const KtStatus st = KsBSplineExtractPatchSeg(p, &r, &s, 0.2, 0.9, KI_PATCH_DIRECTION_V);
    if (st) {
      EXPECT_EQ(st, 0x40000006u);
      EXPECT_EQ(s.header.mesh, nullptr);
      EXPECT_EQ(s.knots_u, nullptr);
      EXPECT_EQ(s.knots_v, nullptr);
    }
    ks_pt_release_scratch(&r);
    ks_pt_release_scratch(&s);
  });
  EXPECT_GT(failures, 3u);
  KsBSplinePatchDestroy(p);
}

}  // namespace
