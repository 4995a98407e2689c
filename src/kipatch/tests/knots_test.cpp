// Knot vectors: the interval of a parameter (ends, multiple knots, clamping with its
// warning), the basis of one order and the raise by one order, the walks for knots
// of high multiplicity, and basis values, derivatives, curve points and knot
// insertions of random vectors against tables made offline with scipy.

#include <vector>

#include "ki_diag_capture.h"
#include "pt_test.h"

namespace {

using namespace pttest;
using V = std::vector<double>;

// A curve of n coefficients c and order k over the knots t, with the expected results at x. Entry
// r of basis, d1 and d2 belongs to function interval - k + 1 + r. The curve field holds the value
// and the first and second derivatives.
struct BasisCase {
  int n, k;
  V t, c;
  double x;
  int interval;
  V basis, d1, d2, curve;
};
// One knot x added to the curve (n, k, t, c). The size of c_new is also the expected number of
// points.
struct InsertCase {
  int n, k;
  V t, c;
  double x;
  V t_new, c_new;
  int split;
};
#include "data/oracle.inc"

// The interval argument works both ways: it carries the wanted order in and the interval found
// out. With a null lower basis the values are built from order 1 up, and out needs room for order
// values.
KtDouble *basis_of(const V &t, int n, int k, double x, int order, KtInt32 *interval, double *out) {
  *interval = order;
  return KsComputeBSplineBasis(KtNat16(n), KtNat16(k), t.data(), x, nullptr, interval, out);
}

TEST(Knots, TheUpperEndBelongsToTheLastInterval) {
  const V t = clamped(4);
  double out[4];
  KtInt32 i = 0;
  ASSERT_NE(basis_of(t, 4, 4, 1.0, 4, &i, out), nullptr);
  // Interval 3 is n - 1, the last one with any length. Its upper end is included, and there the
  // last basis function alone is 1.
  EXPECT_EQ(i, 3);
  EXPECT_EQ(V(out, out + 4), (V{0, 0, 0, 1}));
}

TEST(Knots, AParameterOnAnInteriorKnotSelectsTheIntervalAtItsLastCopy) {
  const V t = {0, 0, 0, 0, 0.5, 0.5, 1, 1, 1, 1};
  double out[4];
  KtInt32 i = 0;
  ASSERT_NE(basis_of(t, 6, 4, 0.5, 4, &i, out), nullptr);
  // The copies of 0.5 are knots 4 and 5. Interval 4 has no length, so interval 5, from 0.5 to 1,
  // is chosen, and the search function must agree.
  EXPECT_EQ(i, 5);
  EXPECT_EQ(KsFindBSplineKnotInterval(6, 4, t.data(), 0.5, &i), 1);
  EXPECT_EQ(i, 5);
}

TEST(Knots, ParametersBelowTheRangeAreClampedWithAWarningBeyondTheTolerance) {
  Kernel kernel;
  const V t = {0, 0, 0, 0.3, 0.6, 1, 1, 1};
  double at_start[3], out[3];
  KtInt32 i = 0;
  // The basis at the very start is the reference for the clamped calls.
  basis_of(t, 5, 3, 0.0, 3, &i, at_start);
  kitest::DiagnosticCapture capture;
  ASSERT_NE(basis_of(t, 5, 3, -1e-13, 3, &i, out), nullptr);
  EXPECT_FALSE(capture.has(KI_DIAG_PATCH_OUT_OF_RANGE)) << "within the tolerance";
  ASSERT_NE(basis_of(t, 5, 3, -0.25, 3, &i, out), nullptr);
  const auto warned = capture.numbered(KI_DIAG_PATCH_OUT_OF_RANGE);
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].module, 24u);
  EXPECT_EQ(warned[0].status, KI_STATUS_WARNING);
  // Knots 0 to 2 are all 0, so interval 2, from 0 to 0.3, is the first with any length.
  EXPECT_EQ(i, 2);
  EXPECT_EQ(V(out, out + 3), V(at_start, at_start + 3));
  ASSERT_NE(basis_of(t, 5, 3, 1.5, 3, &i, out), nullptr);
  // The capture is still the same one, so the earlier warning is counted with the new one.
  EXPECT_EQ(capture.numbered(KI_DIAG_PATCH_OUT_OF_RANGE).size(), 2u) << "above the range too";
  EXPECT_EQ(i, 4);
}

TEST(Knots, AZeroSpanAddsNothingAndTheRaiseNeedsOrderTwo) {
  // A triple knot inside a quadratic: spans of length 0 in the recurrence.
  const V t = {0, 0, 0, 0.5, 0.5, 0.5, 1, 1, 1};
  double out[3];
  KtInt32 i = 0;
  ASSERT_NE(basis_of(t, 6, 3, 0.5, 3, &i, out), nullptr);
  EXPECT_EQ(i, 5);
  // Knots 3 to 5 are all 0.5, so x is the start of interval 5. The terms divided by a span of 0
  // count as 0 instead of giving a NaN, and the first function takes the whole value.
  EXPECT_EQ(V(out, out + 3), (V{1, 0, 0}));
  // Order 2 raised to 3 equals order 3 made directly.
  double lower[2], raised[3], direct[3];
  ASSERT_NE(basis_of(t, 6, 3, 0.7, 2, &i, lower), nullptr);
  // The interval left in i by the order 2 call is an input here, so both calls must use the same x
  // with nothing changing i between them.
  ASSERT_NE(KsComputeBSplineBasis(6, 3, t.data(), 0.7, lower, &i, raised), nullptr);
  basis_of(t, 6, 3, 0.7, 3, &i, direct);
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(raised[r], direct[r], 1e-15);
  const double one[1] = {1};
  // A result of order 1 has no lower order to be raised from, so the call is refused even with a
  // basis given.
  EXPECT_EQ(KsComputeBSplineBasis(6, 1, t.data(), 0.7, one, &i, raised), nullptr);
}

TEST(Knots, TheIntervalSearchNeedsMorePointsThanTheOrder) {
  const V t = clamped(4);
  KtInt32 i = -7;
  // With 4 points of order 4 there is a single interval and nothing to search. The call returns 0
  // and leaves i alone, which the odd start value -7 makes visible.
  EXPECT_EQ(KsFindBSplineKnotInterval(4, 4, t.data(), 0.5, &i), 0);
  EXPECT_EQ(i, -7);
}

TEST(Knots, TheWalksFindKnotsOfHighMultiplicity) {
  const V t = {0, 0, 0, 0, 0.5, 0.5, 0.5, 1, 1, 1, 1};
  KtInt32 p = 0;
  double value = -1;
  // The three copies of 0.5 are one less than the order. The position moves to the last copy, knot
  // 6, so the next call goes on after the run. When nothing is left the call returns 0 and gives
  // the last knot as the value.
  EXPECT_EQ(KsFindNextBSplineKnotDisc(7, 4, t.data(), &p, &value), 1);
  EXPECT_EQ(value, 0.5);
  EXPECT_EQ(p, 6);
  EXPECT_EQ(KsFindNextBSplineKnotDisc(7, 4, t.data(), &p, &value), 0);
  EXPECT_EQ(value, 1.0);
  // Backwards from the top: the run at 0.5, then the first run, which is reported.
  p = 10;
  // The 3 is the least number of copies that counts. Going backwards, the position again stops on
  // the last copy of each run: 6 for 0.5 and 3 for 0.
  EXPECT_EQ(KsFindPrevBSplineKnotInterval(7, 4, t.data(), 3, &p, &value), 1);
  EXPECT_EQ(p, 6);
  EXPECT_EQ(KsFindPrevBSplineKnotInterval(7, 4, t.data(), 3, &p, &value), 1);
  EXPECT_EQ(p, 3);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(KsFindPrevBSplineKnotInterval(7, 4, t.data(), 3, &p, &value), 0);
  // Positions outside the vector.
  p = -1;
  EXPECT_EQ(KsFindNextBSplineKnotInterval(7, 4, t.data(), 1, &p, &value), 0);
  // A start outside the vector finds nothing, but the value is still set to the nearest end knot:
  // 0 below and 1 above.
  EXPECT_EQ(value, 0.0);
  p = 11;
  EXPECT_EQ(KsFindPrevBSplineKnotInterval(7, 4, t.data(), 1, &p, &value), 0);
  EXPECT_EQ(value, 1.0);
}

TEST(Knots, DiscontinuitiesAreTheC0KnotsStrictlyInsideTheRange) {
  Kernel kernel;
  const V t = {0, 0, 0, 0, 0.25, 0.25, 0.25, 0.5, 0.75, 0.75, 0.75, 1, 1, 1, 1};
  // The triple knots 0.25 and 0.75 qualify at order 4, and the single 0.5 never does. A reversed
  // range gives the same answer. A start 1e-6 below 0.25 is outside the tolerance, so that knot
  // lies inside the range and is listed.
  const struct {
    double t0, t1;
    V expected;
  } rows[] = {{0, 1, {0.25, 0.75}},   {1, 0, {0.25, 0.75}},
              {0.25, 0.75, {}},       {0.3, 1, {0.75}},
              {0.8, 0.9, {}},         {0.25 - 1e-12, 0.75 + 1e-12, {}},  // ends equal under the tolerance
              {0.25 - 1e-6, 0.75, {0.25}}};
  for (const auto &r : rows) {
    // The start value is neither null nor a real address, so finding null later proves that the
    // call wrote it.
    KtDouble *values = reinterpret_cast<KtDouble *>(1);
    const KtNat32 n = KsBSplineKnotDiscontinuities(11, 4, t.data(), r.t0, r.t1, &values);
    ASSERT_EQ(n, r.expected.size()) << r.t0 << " " << r.t1;
    if (n == 0) {
      EXPECT_EQ(values, nullptr);
      continue;
    }
    EXPECT_EQ(V(values, values + n), r.expected);
    // The caller owns the array and frees it; with no discontinuities there is none to free.
    KiDeallocate(values);
  }
}

TEST(Knots, CopiesNeedTwoKnots) {
  Kernel kernel;
  const V t = {0, 1, 2};
  EXPECT_EQ(KsCopyKnotVector(1, t.data()), nullptr);
  KtDouble *c = KsCopyKnotVector(3, t.data());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(V(c, c + 3), t);
  KiDeallocate(c);
}

TEST(Knots, BasisValuesMatchTheOracle) {
  for (const BasisCase &b : kBasisCases) {
    std::vector<double> out(size_t(b.k));
    KtInt32 i = 0;
    ASSERT_NE(basis_of(b.t, b.n, b.k, b.x, b.k, &i, out.data()), nullptr);
    EXPECT_EQ(i, b.interval) << "n " << b.n << " k " << b.k << " x " << b.x;
    for (int r = 0; r < b.k; ++r) EXPECT_NEAR(out[size_t(r)], b.basis[size_t(r)], 1e-12) << r;
  }
}

// A patch whose rows in u are the curve (x: one basis function, y: the curve) and
// whose v direction is of order 1 over two rows.
struct CurvePatch : Running {
  // Point number which has x = 1 and the others x = 0, so the patch's x is that one basis function
  // and its y is the curve. Both rows are the same, and v = 0.5 falls in the first of the two
  // steps.
  Eval at(const BasisCase &b, int which) {
    std::vector<double> points;
    for (int row = 0; row < 2; ++row)
      for (int a = 0; a < b.n; ++a) {
        points.push_back(a == which ? 1 : 0);
        points.push_back(b.c[size_t(a)]);
        points.push_back(0);
      }
    KtBSplinePatch *p = make_patch(false, KtNat16(b.n), KtNat16(b.k), b.t, 2, 1, {0, 1, 2}, points);
    const Eval e = eval2(p, b.x, 0.5);
    KsBSplinePatchDestroy(p);
    return e;
  }
};

TEST_F(CurvePatch, DerivativesAndCurvePointsMatchTheOracle) {
  for (const BasisCase &b : kBasisCases) {
    for (int r = 0; r < b.k; ++r) {
      // Only k functions are non-zero in an interval: for interval 5 and order 4 they are 2 to 5,
      // taken in turn by r.
      const Eval e = at(b, b.interval - b.k + 1 + r);
      EXPECT_NEAR(e.p[0], b.basis[size_t(r)], 1e-12);
      // The tolerance grows with the expected value, because derivatives over short knot spans can
      // be large.
      EXPECT_NEAR(e.du[0], b.d1[size_t(r)], 1e-12 * (1 + std::fabs(b.d1[size_t(r)])));
      EXPECT_NEAR(e.duu[0], b.d2[size_t(r)], 1e-12 * (1 + std::fabs(b.d2[size_t(r)])))
          << "n " << b.n << " k " << b.k << " r " << r;
      // The curve does not depend on which function is picked, so it is checked once for each
      // case.
      if (r == 0) {
        EXPECT_NEAR(e.p[1], b.curve[0], 1e-12);
        EXPECT_NEAR(e.du[1], b.curve[1], 1e-12 * (1 + std::fabs(b.curve[1])));
        EXPECT_NEAR(e.duu[1], b.curve[2], 1e-12 * (1 + std::fabs(b.curve[2])));
        EXPECT_EQ(e.duv[1], 0.0);
        EXPECT_EQ(e.dv[1], 0.0) << "order 1 in v";
      }
    }
  }
}

TEST_F(CurvePatch, KnotInsertionMatchesTheOracle) {
  for (const InsertCase &c : kInsertCases) {
    std::vector<double> points;
    for (int row = 0; row < 2; ++row)
      for (int a = 0; a < c.n; ++a) points.insert(points.end(), {c.c[size_t(a)], double(row), 0});
    KtBSplinePatch *p = make_patch(false, KtNat16(c.n), KtNat16(c.k), c.t, 2, 1, {0, 1, 2}, points);
    KtBSplinePatch r{};
    KtInt32 split = -1;
    ASSERT_EQ(KsBSplinePatchMultipleRefine(p, &r, &split, &c.x, 1, KI_PATCH_DIRECTION_U), 0u);
    // This must stop the test on a mismatch, as the loops below index the new arrays by the
    // expected sizes.
    ASSERT_EQ(size_t(r.header.nu), c.c_new.size()) << "k " << c.k << " x " << c.x;
    EXPECT_EQ(split, c.split);
    for (size_t m = 0; m < c.t_new.size(); ++m) EXPECT_NEAR(r.knots_u[m], c.t_new[m], 1e-15);
    // The coefficient is the x of each point, and only the first row is compared.
    for (size_t a = 0; a < c.c_new.size(); ++a) EXPECT_NEAR(r.header.mesh[3 * a], c.c_new[a], 1e-12) << a;
    // The result is a local record filled by the refinement, so its contents are released without
    // destroying the record itself; the created patch p is destroyed as a whole.
    ks_pt_release_scratch(&r);
    KsBSplinePatchDestroy(p);
  }
}

}  // namespace
