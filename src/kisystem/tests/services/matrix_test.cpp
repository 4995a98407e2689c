// 4 x 4 matrices: products, determinant and inverse against Gaussian elimination,
// and the transform constructors against the geometry they stand for (Rodrigues'
// rotation, the Householder reflection, scaling about a centre, the tilt of a
// shear), including the refusals that leave identities behind.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_numeric.h"

namespace {

using Mat = KtDouble[4][4];
// A plain value type, so that expected results are worked out with the operators below and not
// with kernel calls; dv and dp copy it into the kernel's types at the call.
struct V3 {
  double x, y, z;
};

constexpr double kPi = 3.14159265358979323846;

V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The argument must not be the zero vector: 1 / 0 is infinite, and infinity times 0 gives NaN in
// each component.
V3 unit(V3 a) { return (1.0 / std::sqrt(dot(a, a))) * a; }
KtDoubleVector dv(V3 a) { return {a.x, a.y, a.z}; }
KtDoublePoint dp(V3 a) { return {a.x, a.y, a.z}; }

// p M for a point (w = 1), divided by nothing: the matrices here are affine.
V3 apply(const Mat m, V3 p) {
  // With w = 1 row 3 of the matrix, which holds the translation, is added in full.
  KtDoubleHPoint in{p.x, p.y, p.z, 1.0}, out;
  // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so compiles only in
  // functions returning void.
  EXPECT_EQ(KiMatrixMultiplyDoubleHPoint(&out, &in, m), 0u);
  // w stays 1 only while the fourth column is 0, 0, 0, 1, so this also catches a constructor that
  // writes there.
  EXPECT_NEAR(out.w, 1.0, 1e-12);
  return {out.x, out.y, out.z};
}
// The 3 x 3 part applied to a direction.
V3 apply_direction(const Mat m, V3 v) {
  // Row 3 is not read, so a translation has no effect here. The sums are written out by hand to
  // keep the check independent of the kernel's own multiplication.
  return {v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0], v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1],
          v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2]};
}

// A tolerance of 0 demands equal values, which several tests below use where the arithmetic is
// exact.
void expect_near(V3 a, V3 b, double tol, const std::string &what = "") {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

void expect_matrix_near(const Mat a, const Mat b, double tol, const std::string &what = "") {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(a[r][c], b[r][c], tol) << what << " [" << r << "][" << c << "]";
}

// Compares exactly, with no tolerance: a refused call has to write the identity itself, not
// something close to it.
bool is_identity(const Mat m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m[r][c] != (r == c ? 1.0 : 0.0)) return false;
  return true;
}

// Callers use this to put a recognisable value into an output first, so that a function that never
// writes its result cannot pass. A Mat parameter is a pointer to the rows, so the caller's array
// is changed.
void fill(Mat m, double v) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = v;
}

// Gaussian elimination with partial pivoting: determinant and inverse, written
// independently of the adjugate the kernel uses.
double gauss(const Mat m, Mat inverse) {
  // The left half starts as m and the right half as the identity. The row steps that turn the left
  // half into the identity turn the right half into the inverse. Working on this copy leaves m
  // unchanged.
  double a[4][8];
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) a[r][c] = c < 4 ? m[r][c] : (c - 4 == r ? 1.0 : 0.0);
  double det = 1;
  for (int col = 0; col < 4; ++col) {
    // The largest entry of the column, from the diagonal down, becomes the pivot; dividing by a
    // tiny one would magnify rounding errors.
    int pivot = col;
    for (int r = col + 1; r < 4; ++r)
      if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
    // Even the largest candidate is 0, so the matrix is singular. This returns before anything is
    // written to inverse, which the caller must then not read.
    if (a[pivot][col] == 0.0) return 0.0;
    if (pivot != col) {
      for (int c = 0; c < 8; ++c) std::swap(a[pivot][c], a[col][c]);
      // Exchanging two rows flips the sign of the determinant.
      det = -det;
    }
    // The pivot goes into the determinant before the row is divided by it, since afterwards the
    // diagonal entry is 1 and the factor would be lost.
    det *= a[col][col];
    // A copy is needed because the loop overwrites a[col][col] when c reaches col; the columns
    // after it would then be divided by 1.
    const double p = a[col][col];
    for (int c = 0; c < 8; ++c) a[col][c] /= p;
    // Rows above the pivot are cleared as well as those below, so no back substitution is needed
    // at the end.
    for (int r = 0; r < 4; ++r) {
      if (r == col) continue;
      // Copied for the same reason as the pivot: the subtraction sets a[r][col] to 0 before the
      // later columns have used it.
      const double f = a[r][col];
      for (int c = 0; c < 8; ++c) a[r][c] -= f * a[col][c];
    }
  }
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) inverse[r][c] = a[r][c + 4];
  return det;
}

// The fourth column is random too, so the result is not affine and apply(), which expects w = 1,
// does not fit it.
void random_matrix(std::mt19937 &rng, Mat m) {
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = u(rng);
}

V3 random_point(std::mt19937 &rng) {
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  // Braced initialisers are evaluated from left to right, so x, y and z take their draws in that
  // order with every compiler.
  return {u(rng), u(rng), u(rng)};
}

V3 random_unit(std::mt19937 &rng) {
  // Three independent normal draws favour no direction, so the normalised vector is spread evenly
  // over the sphere. Uniform draws from a cube would crowd towards its corners.
  std::normal_distribution<double> g;
  for (;;) {
    V3 v{g(rng), g(rng), g(rng)};
    // Draws shorter than 0.001 (squared length 1e-6) are thrown away and repeated, which keeps
    // unit() away from a division by almost 0.
    if (dot(v, v) > 1e-6) return unit(v);
  }
}

// Refusals raise diagnostic 1206 of module 1 naming the function.
struct Refusals : ::testing::Test {
  // Members are constructed in this order and destroyed in reverse, so the capture exists only
  // while the kernel does.
  kitest::KernelUp kernel;
  kitest::DiagnosticCapture capture;
  // The refused call is evaluated as the argument s, so its diagnostic has been raised by the time
  // the body looks at the capture.
  void expect_refused(KtStatus s, const char *function) {
    EXPECT_EQ(s, 0x20000022u) << function;
    auto d = capture.numbered(KI_DIAG_MATRIX_REFUSED);
    // Guards d[0] below against an empty list. The ASSERT leaves only this helper; the calling
    // test goes on.
    ASSERT_EQ(d.size(), 1u) << function;
    EXPECT_EQ(d[0].module, 1u);
    EXPECT_EQ(d[0].status, 0x20000022u);
    ASSERT_EQ(d[0].strings.size(), 1u);
    EXPECT_EQ(d[0].strings[0], function);
    // Exactly one diagnostic is expected per call, so the capture is emptied for the next refusal
    // of the same test.
    capture.clear();
  }
};

// ---- basic operations ------------------------------------------------------------------------

TEST(Matrix, IdentityZeroAssignTransposeAndNullArguments) {
  Mat m, t;
  fill(m, 7.0);
  EXPECT_EQ(KiMatrixSetIdentity(m), 0u);
  EXPECT_TRUE(is_identity(m));
  EXPECT_EQ(KiMatrixSetZero(m), 0u);
  for (auto &row : m)
    for (double e : row) EXPECT_EQ(e, 0.0);

  // The entries are 0 to 15, all different, so a misplaced one shows: m[1][2] is 6 and m[2][1] is
  // 9, and after the transpose t[1][2] must be 9.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = 4 * r + c;
  EXPECT_EQ(KiMatrixAssign(t, m), 0u);
  expect_matrix_near(t, m, 0.0);
  EXPECT_EQ(KiMatrixTranspose(m, t), 0u);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t[r][c], m[c][r]);
  // Copying entry by entry would read values already overwritten here. The t of the call above
  // serves as the expected result.
  EXPECT_EQ(KiMatrixTranspose(m, m), 0u);  // in place
  expect_matrix_near(m, t, 0.0);

  EXPECT_EQ(KiMatrixSetIdentity(nullptr), 0x20000012u);
  EXPECT_EQ(KiMatrixMultiply(nullptr, m, m), 0x20000012u);
  EXPECT_EQ(KiMatrixInverse(nullptr, 1.0, m), 0x20000012u);
  // The null inverse is allowed, as the translation test shows; it is the missing vector that is
  // refused.
  EXPECT_EQ(KiMatrixCreateTranslation(m, nullptr, nullptr), 0x20000012u);
  // Inverse and centre may both be null, as in the quarter turn further down, so the refusal comes
  // from the missing axis.
  EXPECT_EQ(KiMatrixCreateAxisRotation(m, nullptr, nullptr, nullptr, 1.0), 0x20000012u);
  EXPECT_EQ(KiMatrixCreateMirror(m, nullptr, nullptr, nullptr), 0x20000012u);
  EXPECT_EQ(KiMatrixMultiplyDoubleHPoint(nullptr, nullptr, m), 0x20000012u);
}

TEST(Matrix, MultiplyIsRowTimesColumnAndMayOverwriteAFactor) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 20; ++trial) {
    Mat a, b, out, expected;
    random_matrix(rng, a);
    random_matrix(rng, b);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        expected[r][c] = 0;
        for (int k = 0; k < 4; ++k) expected[r][c] += a[r][k] * b[k][c];
      }
    ASSERT_EQ(KiMatrixMultiply(out, a, b), 0u);
    expect_matrix_near(out, expected, 1e-12);
    // Row vectors: p (a b) = (p a) b, so a is applied first.
    V3 p = random_point(rng);
    // The homogeneous points are passed on directly because a random matrix gives a w other than
    // 1, which the second product has to take up.
    KtDoubleHPoint hp{p.x, p.y, p.z, 1.0}, pa, pab, direct;
    KiMatrixMultiplyDoubleHPoint(&pa, &hp, a);
    KiMatrixMultiplyDoubleHPoint(&pab, &pa, b);
    KiMatrixMultiplyDoubleHPoint(&direct, &hp, out);
    EXPECT_NEAR(direct.x, pab.x, 1e-9);
    EXPECT_NEAR(direct.w, pab.w, 1e-9);
    // The destination may be either factor.
    Mat a2, b2;
    // The copies keep a and b intact, since expected has to stay valid for both calls below.
    KiMatrixAssign(a2, a);
    KiMatrixAssign(b2, b);
    // The two factors are tried separately because they break differently: writing over the left
    // one spoils the row still being read, writing over the right one spoils rows that later
    // results need.
    ASSERT_EQ(KiMatrixMultiply(a2, a2, b), 0u);
    expect_matrix_near(a2, expected, 1e-12);
    ASSERT_EQ(KiMatrixMultiply(b2, a, b2), 0u);
    expect_matrix_near(b2, expected, 1e-12);
  }
}

TEST(Matrix, MultiplyDoubleHPointUsesAllFourComponents) {
  Mat m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m[r][c] = 1.0 + r * 4 + c;
  // With w = 3 the first result is 1*1 - 2*5 + 0.5*9 + 3*13 = 34.5. A multiplication that took w
  // as 1 would give 8.5.
  KtDoubleHPoint p{1.0, -2.0, 0.5, 3.0}, out;
  ASSERT_EQ(KiMatrixMultiplyDoubleHPoint(&out, &p, m), 0u);
  const double in[4] = {p.x, p.y, p.z, p.w};
  double expected[4] = {0, 0, 0, 0};
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) expected[c] += in[r] * m[r][c];
  EXPECT_DOUBLE_EQ(out.x, expected[0]);
  EXPECT_DOUBLE_EQ(out.y, expected[1]);
  EXPECT_DOUBLE_EQ(out.z, expected[2]);
  EXPECT_DOUBLE_EQ(out.w, expected[3]);
  // This overwrites p, but expected was computed from the copy in and still holds.
  ASSERT_EQ(KiMatrixMultiplyDoubleHPoint(&p, &p, m), 0u);  // in place
  EXPECT_DOUBLE_EQ(p.x, expected[0]);
  EXPECT_DOUBLE_EQ(p.w, expected[3]);
}

TEST(Matrix, DeterminantAndInverseAgreeWithGaussianElimination) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 50; ++trial) {
    Mat m, inv, ref, product;
    random_matrix(rng, m);
    const double det = gauss(m, ref);
    // The tolerance is relative for large determinants and absolute near 0, where a purely
    // relative one would shrink to nothing.
    EXPECT_NEAR(KiMatrixDeterminant(m), det, 1e-9 * (1.0 + std::fabs(det)));
    ASSERT_EQ(KiMatrixInverse(m, KiMatrixDeterminant(m), inv), 0u);
    // Errors in the inverse grow as the matrix nears singularity, so the bound grows with 1 /
    // |det|: a determinant of 0.001 allows about 1e-6.
    const double scale = 1e-9 * (1.0 + 1.0 / std::fabs(det));
    expect_matrix_near(inv, ref, scale, "trial " + std::to_string(trial));
    // The product is a second check that does not depend on the inverse found by gauss.
    KiMatrixMultiply(product, m, inv);
    Mat id;
    KiMatrixSetIdentity(id);
    expect_matrix_near(product, id, scale);
  }
  // A known case: diagonal and a permutation (odd, so negative).
  Mat d = {{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 4, 0}, {0, 0, 0, 5}};
  EXPECT_DOUBLE_EQ(KiMatrixDeterminant(d), 120.0);
  Mat p = {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
  EXPECT_DOUBLE_EQ(KiMatrixDeterminant(p), -1.0);
  // The inverse may overwrite its argument.
  Mat m = {{1, 2, 0, 0}, {0, 1, 0, 0}, {0, 0, 2, 0}, {3, 4, 5, 1}}, ref;
  // The reference has to be taken first, because the next call overwrites m.
  gauss(m, ref);
  // The determinant, 2 here, is an argument and so is evaluated before the inverse starts writing
  // into m.
  ASSERT_EQ(KiMatrixInverse(m, KiMatrixDeterminant(m), m), 0u);
  expect_matrix_near(m, ref, 1e-12);
}

TEST_F(Refusals, InverseOfAZeroDeterminantIsTheIdentity) {
  // Row 1 is twice row 0, so the determinant is 0. With such small integers the products and sums
  // are exact, which allows the comparison with 0.0.
  Mat singular = {{1, 2, 3, 4}, {2, 4, 6, 8}, {0, 1, 0, 1}, {1, 0, 0, 1}}, out;
  EXPECT_EQ(KiMatrixDeterminant(singular), 0.0);
  fill(out, 9.0);
  expect_refused(KiMatrixInverse(singular, 0.0, out), "KiMatrixInverse");
  EXPECT_TRUE(is_identity(out));
}

TEST(Matrix, IntPower) {
  struct Case {
    double x;
    KtNat32 n;
  };
  // The exponent 0 must give 1 even for the base 0, the negative base is tried with an odd and an
  // even exponent, and 10^400 lies beyond the range of double.
  const Case cases[] = {{2.0, 0}, {0.0, 0}, {2.0, 1}, {2.0, 10}, {-3.0, 3}, {-3.0, 4},
                        {1.5, 17}, {0.5, 31}, {1.0000001, 1000000}, {10.0, 400}};
  for (const Case &c : cases) {
    const double expected = std::pow(c.x, static_cast<double>(c.n));
    // Infinity needs its own branch: a tolerance scaled by it says nothing, and the difference of
    // two infinities is NaN.
    if (std::isinf(expected)) {
      EXPECT_TRUE(std::isinf(KiIntPower(c.x, c.n))) << c.x << "^" << c.n;
    } else {
      // Each squaring doubles the relative rounding error: about n ulps at most.
      const double tolerance = (4.0 + c.n) * 2.3e-16 * std::fabs(expected);
      EXPECT_NEAR(KiIntPower(c.x, c.n), expected, tolerance) << c.x << "^" << c.n;
    }
  }
  EXPECT_EQ(KiIntPower(2.0, 0), 1.0);
  EXPECT_EQ(KiIntPower(2.0, 52), 4503599627370496.0);  // exact
}

// ---- transforms --------------------------------------------------------------------------------

TEST(Matrix, TranslationAndItsInverse) {
  Mat m, inv;
  // These components are multiples of 1/4 and exact in binary, so the comparisons below can use a
  // tolerance of 0.
  KtDoubleVector v{1.5, -2.0, 3.25};
  ASSERT_EQ(KiMatrixCreateTranslation(m, inv, &v), 0u);
  expect_near(apply(m, {1, 1, 1}), {2.5, -1.0, 4.25}, 0.0);
  expect_near(apply(inv, {2.5, -1.0, 4.25}), {1, 1, 1}, 0.0);
  expect_near(apply_direction(m, {1, 2, 3}), {1, 2, 3}, 0.0);  // directions do not move
  ASSERT_EQ(KiMatrixCreateTranslation(m, nullptr, &v), 0u);
}

TEST(Matrix, ScaleAboutACentreFixesTheCentreAndTheInverseUndoesIt) {
  std::mt19937 rng(3);
  struct Case {
    double sx, sy, sz;
    bool centred;
  };
  // Negative factors mirror as well as scale, and the uncentred case passes a null centre, which
  // must mean the origin.
  const Case cases[] = {{2, 3, 4, true}, {0.5, -1, 7, true}, {-2, -2, -2, false}, {1e-3, 1e3, 1, true}};
  for (const Case &c : cases) {
    const V3 centre = random_point(rng);
    const KtDoublePoint cp = dp(centre);
    Mat m, inv;
    ASSERT_EQ(KiMatrixCreateScale(m, inv, c.centred ? &cp : nullptr, c.sx, c.sy, c.sz), 0u);
    const V3 fixed = c.centred ? centre : V3{0, 0, 0};
    expect_near(apply(m, fixed), fixed, 1e-12);
    for (int i = 0; i < 5; ++i) {
      const V3 p = random_point(rng);
      // Independently: move the centre to the origin, scale, move back.
      const V3 q = p - fixed;
      // For a factor of 2 about a centre at x = 1, the point x = 3 goes to 1 + 2 * (3 - 1) = 5.
      const V3 expected = fixed + V3{c.sx * q.x, c.sy * q.y, c.sz * q.z};
      expect_near(apply(m, p), expected, 1e-9);
      expect_near(apply(inv, apply(m, p)), p, 1e-9);
    }
  }
}

TEST_F(Refusals, ScaleByZeroIsRefused) {
  Mat m, inv;
  // One zero factor is enough, as its reciprocal is needed for the inverse. -0.0 compares equal to
  // 0 and is refused alike.
  const double factors[][3] = {{0, 1, 1}, {1, 0, 1}, {1, 1, 0}, {-0.0, 2, 2}};
  for (auto &f : factors) {
    fill(m, 5.0);
    fill(inv, 5.0);
    expect_refused(KiMatrixCreateScale(m, inv, nullptr, f[0], f[1], f[2]), "KiMatrixCreateScale");
    EXPECT_TRUE(is_identity(m));
    EXPECT_TRUE(is_identity(inv));
  }
  fill(m, 5.0);
  // A refusal has to cope with a missing inverse too, and still leaves the identity in m.
  expect_refused(KiMatrixCreateScale(m, nullptr, nullptr, 0, 0, 0), "KiMatrixCreateScale");
  EXPECT_TRUE(is_identity(m));
}

// Rodrigues: v' = v cos t + (k x v) sin t + k (k . v)(1 - cos t), about the axis
// through the centre.
V3 rodrigues(V3 p, V3 centre, V3 k, double t) {
  const V3 v = p - centre;
  // k must have length 1. For k along z, v along x and a quarter turn only the sine term is left,
  // and k x v is y.
  return centre + (std::cos(t) * v + std::sin(t) * cross(k, v) + ((1 - std::cos(t)) * dot(k, v)) * k);
}

TEST(Matrix, AxisRotationEqualsRodriguesFormula) {
  std::mt19937 rng(17);
  // Angles run up to a full turn either way, so negative ones and those past half a turn are
  // covered.
  std::uniform_real_distribution<double> angle(-2 * kPi, 2 * kPi);
  for (int trial = 0; trial < 40; ++trial) {
    const V3 k = random_unit(rng);
    const double t = angle(rng);
    const bool centred = trial % 2 == 0;
    const V3 centre = centred ? random_point(rng) : V3{0, 0, 0};
    const KtDoublePoint cp = dp(centre);
    const KtDoubleVector axis = dv(k);
    Mat m, inv;
    ASSERT_EQ(KiMatrixCreateAxisRotation(m, inv, centred ? &cp : nullptr, &axis, t), 0u);
    // A determinant of 1 rules out a reflection or a change of volume.
    EXPECT_NEAR(KiMatrixDeterminant(m), 1.0, 1e-12);
    EXPECT_EQ(m[0][3], 0.0);
    EXPECT_EQ(m[3][3], 1.0);
    for (int i = 0; i < 4; ++i) {
      const V3 p = random_point(rng);
      expect_near(apply(m, p), rodrigues(p, centre, k, t), 1e-9, "trial " + std::to_string(trial));
      expect_near(apply(inv, apply(m, p)), p, 1e-9);
      // The inverse is the opposite rotation about the same axis.
      expect_near(apply(inv, p), rodrigues(p, centre, k, -t), 1e-9);
    }
    expect_near(apply(m, centre + 3.0 * k), centre + 3.0 * k, 1e-9);  // the axis stays
  }
  // Right-handed: a quarter turn about z takes x to y.
  Mat m;
  KtDoubleVector z{0, 0, 1};
  KiMatrixCreateAxisRotation(m, nullptr, nullptr, &z, kPi / 2);
  // cos(kPi / 2) comes out near 6e-17 and not 0, hence a small tolerance in place of equality.
  expect_near(apply(m, {1, 0, 0}), {0, 1, 0}, 1e-15);
}

// Householder: p' = p - 2 ((p - q) . n) n for the plane through q with unit normal n.
TEST(Matrix, MirrorIsTheHouseholderReflectionAndItsOwnInverse) {
  std::mt19937 rng(23);
  for (int trial = 0; trial < 20; ++trial) {
    const V3 n = random_unit(rng), q = random_point(rng);
    const KtDoublePoint qp = dp(q);
    const KtDoubleVector nv = dv(n);
    Mat m, inv, twice;
    // Filled beforehand, so that matching m proves the inverse was really written.
    fill(inv, 3.0);
    ASSERT_EQ(KiMatrixCreateMirror(m, inv, &qp, &nv), 0u);
    expect_matrix_near(inv, m, 0.0);
    EXPECT_NEAR(KiMatrixDeterminant(m), -1.0, 1e-12);
    EXPECT_EQ(m[0][3], 0.0);
    EXPECT_EQ(m[1][3], 0.0);
    EXPECT_EQ(m[2][3], 0.0);
    EXPECT_EQ(m[3][3], 1.0);
    for (int i = 0; i < 4; ++i) {
      const V3 p = random_point(rng);
      expect_near(apply(m, p), p - (2.0 * dot(p - q, n)) * n, 1e-9);
    }
    // The cross product is perpendicular to n, so adding it to q stays in the plane, whose points
    // must not move.
    const V3 on_plane = q + cross(n, random_unit(rng));
    expect_near(apply(m, on_plane), on_plane, 1e-9);
    KiMatrixMultiply(twice, m, m);
    Mat id;
    KiMatrixSetIdentity(id);
    expect_matrix_near(twice, id, 1e-12);
  }
}

// The angle between two vectors.
double angle_between(V3 a, V3 b) {
  // The lengths of a and b cancel in atan2, so neither has to be a unit vector. Near 0 and pi this
  // keeps digits that an arc cosine would lose.
  return std::atan2(std::sqrt(dot(cross(a, b), cross(a, b))), dot(a, b));
}

TEST(Matrix, ShearPerpendicularMovesAPointAlongTheDirection) {
  Mat m, inv;
  KtDoubleVector n{1, 0, 0}, d{0, 1, 0};
  ASSERT_EQ(KiMatrixCreateShear(m, inv, &n, &d, kPi / 4), 0u);
  // A point with component 1 along n moves by tan 45 = 1 along d.
  expect_near(apply(m, {1, 0, 0}), {1, 1, 0}, 1e-12);
  // The component along n is 2, so the point moves by 2 along d and y goes from 5 to 7.
  expect_near(apply(m, {2, 5, -3}), {2, 7, -3}, 1e-12);
  expect_near(apply(inv, {1, 1, 0}), {1, 0, 0}, 1e-12);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(m[r][3], r == 3 ? 1.0 : 0.0);
}

TEST(Matrix, ShearTiltsTheNormalTowardsTheDirectionByTheAngle) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> fraction(0.05, 0.8);
  for (int trial = 0; trial < 40; ++trial) {
    // Well apart from parallel and opposite, where the shear grows without bound.
    V3 n, d;
    do {
      n = random_unit(rng);
      d = random_unit(rng);
    } while (std::fabs(dot(n, d)) > 0.95);
    // If a0 is 60 degrees, odd trials tilt by 3 to 48 degrees towards d and even ones by 6 to 96
    // degrees away from it, clear of both limits.
    const double a0 = std::acos(dot(n, d));
    // Valid angles lie in (a0 - pi, a0): n may turn up to d, or away up to -d.
    const double t = trial % 2 ? fraction(rng) * a0 : -fraction(rng) * (kPi - a0);
    const KtDoubleVector nv = dv(n), dvv = dv(d);
    Mat m, inv, product;
    ASSERT_EQ(KiMatrixCreateShear(m, inv, &nv, &dvv, t), 0u) << trial;
    const V3 tilted = apply_direction(m, n);
    // A positive angle brings n closer to d, so what remains between them is a0 - t; a negative
    // one widens it.
    EXPECT_NEAR(angle_between(tilted, d), a0 - t, 1e-6) << trial;
    // It stays in the plane of n and d, moving along d only.
    const V3 moved = tilted - n;
    // The move is along d for a positive angle and along -d for a negative one. The product is 0
    // in both cases, as the angle is then 0 or pi.
    EXPECT_NEAR(angle_between(moved, d) * (kPi - angle_between(moved, d)), 0.0, 1e-6);
    // Points along d and perpendicular to both keep their place (up to the
    // single-precision rounding of the internal axis).
    expect_near(apply_direction(m, d), d, 1e-6);
    // The loop above kept n and d well apart, so this cross product is long enough to normalise.
    const V3 side = unit(cross(n, d));
    expect_near(apply_direction(m, side), side, 1e-6);
    KiMatrixMultiply(product, m, inv);
    Mat id;
    KiMatrixSetIdentity(id);
    expect_matrix_near(product, id, 1e-6);
  }
}

TEST_F(Refusals, ShearRefusesOppositeOrParallelDirectionsAndAnglesOutOfRange) {
  const V3 n{0, 0, 1};
  // With a0 = 45 degrees the allowed angles lie strictly between -135 and 45. The ends are
  // excluded because n plus a multiple of d never reaches the direction of d, however large the
  // multiple.
  const V3 d = unit(V3{1, 0, 1});  // 45 degrees from n
  struct Case {
    V3 n, d;
    double angle;
    const char *what;
  };
  const Case cases[] = {
      {n, {0, 0, -1}, 0.1, "opposite"},
      {n, {0, 0, 1}, -0.1, "parallel"},  // no side to tilt towards
      {n, {0, 0, 1}, 0.0, "parallel, no angle"},
      {n, d, kPi / 4, "onto d"},
      {n, d, kPi / 4 + 0.1, "past d"},
      {n, d, kPi / 4 - kPi, "onto -d"},
      {n, d, -kPi, "past -d"},
      {n, {0, 0, 2}, 0.1, "not unit"},
  };
  for (const Case &c : cases) {
    const KtDoubleVector nv = dv(c.n), dvv = dv(c.d);
    Mat m, inv;
    fill(m, 2.0);
    fill(inv, 2.0);
    // Each case must raise one diagnostic of its own, which works in a loop because expect_refused
    // empties the capture.
    expect_refused(KiMatrixCreateShear(m, inv, &nv, &dvv, c.angle), "KiMatrixCreateShear");
    EXPECT_TRUE(is_identity(m)) << c.what;
    EXPECT_TRUE(is_identity(inv)) << c.what;
  }
  // Just inside the range on both sides.
  const KtDoubleVector nv = dv(n), dvv = dv(d);
  Mat m;
  EXPECT_EQ(KiMatrixCreateShear(m, nullptr, &nv, &dvv, kPi / 4 - 1e-3), 0u);
  EXPECT_EQ(KiMatrixCreateShear(m, nullptr, &nv, &dvv, kPi / 4 - kPi + 1e-3), 0u);
  // The last refusal cleared the capture, so anything found here would come from the two accepted
  // calls.
  EXPECT_TRUE(capture.all().empty());
}

}  // namespace
