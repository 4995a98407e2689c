// Linear transforms: the analysis table, the builders and their refusals, the
// inverse, and the decomposition and its recomposition.

#include <cmath>
#include <random>

#include "xf_test.h"

namespace {

using namespace xftest;

constexpr double kPi = 3.14159265358979323846;

// One expected answer of KsAnalyseLinearTransform. The matrix is listed row by row for row
// vectors, so a translation fills m[12] to m[14]. In the table 0 is the identity, 0x20 a
// translation, rotation or positive uniform scale, 0x40 any other invertible affine matrix, 0x80
// an invertible one whose fourth column is not 0 0 0 1, and 0x100 a singular one.
struct AnalysisCase {
  const char *what;
  double m[16];
  KtNat32 classification;
  // Follows the sign of the whole 4x4 determinant, so "w -1" counts as mirrored although its upper
  // 3x3 block is the identity.
  bool mirrored;
  double scale;  // NAN: not checked
};

// Index 13 lands in m[3][1], the y part of the translation row.
void load(KtMatrix m, const double *v) {
  for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = v[i];
}

TEST(LinearAnalysis, ClassifiesScalesAndInverts) {
  Kernel k;
  const double c = std::cos(kPi / 6), s = std::sin(kPi / 6);
  // The scale is 1 for a pure translation and for a pure rotation, but 0 for the two together. It
  // is 0 as well for the mirrored uniform scale -2, which falls in class 0x40 and not 0x20. In
  // "singular projective" the second row is twice the first, which makes the determinant 0.
  const AnalysisCase cases[] = {
      {"translation", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1}, 0x20, false, 1},
      {"rotation and translation", {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 4, 5, 6, 1}, 0x20, false, 0},
      {"rotation", {c, s, 0, 0, -s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0x20, false, 1},
      {"uniform scale 2", {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1}, 0x20, false, 2},
      {"uniform scale -2", {-2, 0, 0, 0, 0, -2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1}, 0x40, true, 0},
      {"scale 1 2 3", {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1}, 0x40, false, 0},
      {"shear", {1, 0, 0, 0, 0.5, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0x40, false, 0},
      {"mirror and shear, translated", {1, 0, 0, 0, 0.5, 1, 0, 0, 0, 0, -1, 0, 1, 1, 1, 1}, 0x40, true, 0},
      {"fourth column 0 0 0 2", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}, 0x80, false, NAN},
      {"w 2 translated", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 2}, 0x80, false, NAN},
      {"w -1", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1}, 0x80, true, NAN},
      {"perspective", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0}, 0x80, false, NAN},
      {"zero upper 3x3", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1}, 0x100, false, 0},
      {"w 0 affine", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 0x100, false, 0},
      {"singular projective", {1, 0, 0, 1, 2, 0, 0, 2, 0, 0, 1, 0, 0, 0, 0, 1}, 0x100, false, 0},
      {"identity", {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 0, false, 1},
  };
  for (const AnalysisCase &a : cases) {
    KtMatrix m, inverse, check, id;
    load(m, a.m);
    // The sevens make an inverse that was left unwritten fail the product check below.
    for (auto &row : inverse)
      for (double &e : row) e = 7;
    // Neither preset is an expected answer: -99 is no scale in the table, and a flag left at 2
    // reads as true in the rows that expect false.
    double scale = -99;
    KtBoolean mirrored = 2;
    EXPECT_EQ(KsAnalyseLinearTransform(m, inverse, &scale, &mirrored), a.classification) << a.what;
    EXPECT_EQ(mirrored != 0, a.mirrored) << a.what;
    if (!std::isnan(a.scale)) {
      EXPECT_NEAR(scale, a.scale, 1e-12) << a.what;
    }
    // A singular matrix has no inverse, so for class 0x100 the contents of the output are left
    // open.
    if (a.classification != 0x100) {
      product(check, m, inverse);
      identity(id);
      expect_matrix_near(check, id, 1e-12, a.what);
    }
  }
}

TEST(LinearDefine, GivesTheKindsOfTheAnalysis) {
  // The type read back is the class found by the analysis with the kind in the lowest digit: 0x20
  // for a translation plus 1 for linear gives 0x21. A mirrored matrix adds 0x1000, so the scale by
  // -2 further down reads 0x1000 + 0x40 + 1 = 0x1041.
  Kernel k;
  KtTransform id = define({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(KiTransformGetType(id), 0u);
  EXPECT_EQ(kind(id), KI_TRANSFORM_KIND_IDENTITY);
  // Defining a singular matrix yields no transform at all, so a caller has to test the result for
  // null.
  EXPECT_EQ(define({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 1}), nullptr);
  EXPECT_EQ(KiTransformDefine(nullptr), nullptr);

  KtTransform t = define({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1});
  EXPECT_EQ(KiTransformGetType(t), 0x21u);
  EXPECT_EQ(scale_of(t), 1);
  // The inverse is stored beside the matrix at definition. For a translation it must be the exact
  // negation, hence the comparison without a tolerance.
  const KtXfLinear *d = ks_xf_linear(t);
  EXPECT_EQ(d->inverse[3][0], -1);
  EXPECT_EQ(d->inverse[3][1], -2);
  EXPECT_EQ(d->inverse[3][2], -3);

  KtTransform m2 = define({-2, 0, 0, 0, 0, -2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 1});
  EXPECT_EQ(KiTransformGetType(m2), 0x1041u);
  EXPECT_EQ(scale_of(m2), 0);
  KtTransform p = define({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2});
  EXPECT_EQ(KiTransformGetType(p), 0x81u);
  EXPECT_EQ(ks_xf_linear(p)->inverse[3][3], 0.5);
  for (KtTransform x : {id, t, m2, p}) KiTransformDestroy(x);
}

TEST(LinearAnalysis, TheIdentityGetsTheIdentityAsItsInverse) {
  Kernel k;
  KtMatrix m, inverse, id;
  identity(m);
  identity(id);
  // Filled with a wrong value first, because the identity case has to write its inverse too and
  // not merely return 0.
  for (auto &row : inverse)
    for (double &e : row) e = 7;
  // Both the scale and the mirrored outputs may be null when the caller does not want them.
  EXPECT_EQ(KsAnalyseLinearTransform(m, inverse, nullptr, nullptr), 0u);
  expect_matrix_near(inverse, id, 0);
}

TEST(LinearBuilders, RotationsTranslationsAndScales) {
  Kernel k;
  KtTransform r = KiTransformCreate();
  KtDoubleVector z = dv(0, 0, 5);  // not unit: the builder normalises
  // The angle is in degrees, and a null centre puts the axis through the origin. A positive turn
  // about z takes +x to +y, so (1, 0, 0) goes to (0, 1, 0).
  ASSERT_EQ(KiTransformRotateAxis(r, nullptr, &z, 90), 0u);
  KtPoint p{1, 0, 0}, out;
  KiTransformPoint(&out, &p, r);
  EXPECT_NEAR(out.x, 0, 1e-6);
  EXPECT_NEAR(out.y, 1, 1e-6);
  EXPECT_NEAR(out.z, 0, 1e-6);
  EXPECT_EQ(KiTransformGetType(r), 0x21u);

  // About an axis through a point off the origin: orthogonal, scale 1.
  KtTransform off = KiTransformCreate();
  KtDoublePoint c = dp(1, 1, 0);
  ASSERT_EQ(KiTransformRotateAxis(off, &c, &z, 30), 0u);
  EXPECT_EQ(KiTransformGetType(off), 0x21u);
  // The analysis table gives 0 for a rotation with a translation, yet a rotation about (1, 1, 0),
  // which has both, reports 1 when it comes from the builder.
  EXPECT_EQ(scale_of(off), 1);
  // A point on the axis must stay where it is, which shows that the centre was applied on both
  // sides of the rotation.
  KtPoint centre{1, 1, 0};
  KiTransformPoint(&out, &centre, off);
  EXPECT_NEAR(out.x, 1, 1e-6);
  EXPECT_NEAR(out.y, 1, 1e-6);

  KtTransform s = KiTransformCreate();
  // One zero factor is enough to make the matrix singular, so the call is refused even though the
  // other two factors are 1.
  EXPECT_EQ(KiTransformScale(s, 1, 1, 0), kBad);
  EXPECT_EQ(kind(s), KI_TRANSFORM_KIND_IDENTITY) << "a refused builder leaves the transform unchanged";
  ASSERT_EQ(KiTransformScale(s, 2, 3, 4), 0u);
  KtMatrix before;
  KiTransformGetMatrix(s, before);
  // The same refusal on a transform that already holds a scale: the matrix must be equal to the
  // last bit and the type must still be 0x41.
  EXPECT_EQ(KiTransformScale(s, 0, 0, 0), kBad);
  KtMatrix after;
  KiTransformGetMatrix(s, after);
  expect_matrix_near(before, after, 0);
  EXPECT_EQ(KiTransformGetType(s), 0x41u);

  // Mirroring depends on the sign of the product of the factors: -1, 2, 3 gives -6 and sets
  // 0x1000, while -1, -2, 3 gives 6 and does not. The scale is nonzero only for the positive
  // uniform case.
  struct ScaleCase {
    double sx, sy, sz;
    KtNat32 type;
    double scale;
  } scales[] = {{3, 3, 3, 0x21, 3}, {-3, -3, -3, 0x1041, 0}, {1, 2, 3, 0x41, 0}, {-1, 2, 3, 0x1041, 0}, {-1, -2, 3, 0x41, 0}};
  for (const ScaleCase &sc : scales) {
    KtTransform x = KiTransformCreate();
    ASSERT_EQ(KiTransformScale(x, sc.sx, sc.sy, sc.sz), 0u);
    EXPECT_EQ(KiTransformGetType(x), sc.type) << sc.sx << " " << sc.sy << " " << sc.sz;
    EXPECT_EQ(scale_of(x), sc.scale);
    KiTransformDestroy(x);
  }

  // A zero vector has no direction to normalise, so it is refused as an axis, as a mirror normal
  // and as a skew direction.
  KtDoubleVector zero = dv(0, 0, 0);
  KtDoublePoint o = dp(0, 0, 0);
  EXPECT_EQ(KiTransformRotateAxis(r, nullptr, &zero, 10), kBad);
  EXPECT_EQ(KiTransformMirror(r, &o, &zero), kBad);
  EXPECT_EQ(KiTransformSkew(r, &zero, &z, 10), kBad);
  EXPECT_EQ(KiTransformTranslate(nullptr, &z), kBad);
  for (KtTransform x : {r, off, s}) KiTransformDestroy(x);
}

TEST(LinearBuilders, SkewAndMirror) {
  Kernel k;
  KtTransform t = KiTransformCreate();
  KtDoubleVector a = dv(0, 1, 0), b = dv(1, 0, 0);
  // A point moves along b by its distance along a times the tangent of the angle. At 45 degrees
  // the tangent is 1, so (0, 1, 0) goes to (1, 1, 0). The determinant stays 1, but the rows are no
  // longer orthogonal, which gives class 0x40.
  ASSERT_EQ(KiTransformSkew(t, &a, &b, 45), 0u);
  EXPECT_EQ(KiTransformGetType(t), 0x41u);
  KtDoublePoint p = dp(0, 1, 0), q;
  KiTransformDoublePoint(&q, &p, t);
  EXPECT_NEAR(q.x, 1, 1e-9) << "y = 1 moves one unit along x at 45 degrees";
  EXPECT_NEAR(q.y, 1, 1e-9);

  KtTransform m = KiTransformCreate();
  // The mirror plane is z = 2 and its normal has length 3. A point at z = 0 must come out at 2 * 2
  // - 0 = 4. With the normal taken unnormalised it would land at 36.
  KtDoublePoint on = dp(0, 0, 2);
  KtDoubleVector n = dv(0, 0, 3);
  ASSERT_EQ(KiTransformMirror(m, &on, &n), 0u);
  EXPECT_EQ(KiTransformGetType(m), 0x1041u);
  KtDoublePoint x = dp(1, 1, 0), y;
  KiTransformDoublePoint(&y, &x, m);
  EXPECT_NEAR(y.z, 4, 1e-12);
  KiTransformDestroy(t);
  KiTransformDestroy(m);
}

TEST(LinearBuilders, RotateMatrixTakesRotationsAndDeterminantMinusOne) {
  Kernel k;
  KtTransform t = KiTransformCreate();
  KtDoubleVector x = dv(1, 0, 0), y = dv(0, 1, 0), z = dv(0, 0, 1), mz = dv(0, 0, -1);
  ASSERT_EQ(KiTransformRotateMatrix(t, &x, &y, &z), 0u);
  EXPECT_EQ(kind(t), KI_TRANSFORM_KIND_IDENTITY) << "the identity rows";
  // Orthonormal rows are accepted whatever their handedness. These have determinant -1, so the
  // result is typed as mirrored and not as a rotation.
  ASSERT_EQ(KiTransformRotateMatrix(t, &x, &y, &mz), 0u);
  EXPECT_EQ(KiTransformGetType(t), 0x1041u);
  // Orthogonal rows of length 2 are refused, since they would bring in a scale. The type read
  // afterwards is still the one of the previous call.
  KtDoubleVector x2 = dv(2, 0, 0), y2 = dv(0, 2, 0), z2 = dv(0, 0, 2);
  EXPECT_EQ(KiTransformRotateMatrix(t, &x2, &y2, &z2), kBad);
  EXPECT_EQ(KiTransformGetType(t), 0x1041u);
  KtTransform r = KiTransformCreate();
  // Swapping x and y gives one factor of -1 and negating z another, so the determinant is +1 and
  // this is a true rotation, about the axis (1, 1, 0).
  ASSERT_EQ(KiTransformRotateMatrix(r, &y, &x, &mz), 0u) << "a rotation by 180 degrees";
  EXPECT_EQ(KiTransformGetType(r), 0x21u);
  EXPECT_EQ(scale_of(r), 1);
  KiTransformDestroy(t);
  KiTransformDestroy(r);
}

TEST(LinearInvert, SwapsMatrixAndInverseAndInvertsTheScale) {
  Kernel k;
  KtTransform t = KiTransformCreate();
  // Scaling comes first and the shift after it, so the matrix has 2 on the diagonal and 1 2 3 in
  // its last row. The inverse has 0.5 on the diagonal and -0.5 -1 -1.5 in the last row.
  KiTransformScale(t, 2, 2, 2);
  KtDoubleVector v = dv(1, 2, 3);
  KiTransformTranslate(t, &v);
  KtMatrix m, n;
  KiTransformGetMatrix(t, m);
  const double s = scale_of(t);
  EXPECT_EQ(s, 2);
  ASSERT_EQ(KiTransformInvert(t), 0u);
  KiTransformGetMatrix(t, n);
  KtMatrix check, id;
  product(check, m, n);
  identity(id);
  expect_matrix_near(check, id, 1e-12);
  EXPECT_EQ(scale_of(t), 0.5);
  EXPECT_EQ(KiTransformGetType(t), 0x21u);

  // KiTransformDefine yields no transform for a singular matrix, so the flag is set by hand to
  // reach the refusal. It is cleared again below because t is copied into a list afterwards.
  t->flags |= KI_TRANSFORM_FLAG_SINGULAR;
  EXPECT_EQ(KiTransformInvert(t), kBad);
  KiTransformGetMatrix(t, m);
  expect_matrix_near(m, n, 0);
  t->flags &= ~KI_TRANSFORM_FLAG_SINGULAR;

  // Appending a motion turns the copy into a list, and inverting a list is answered with status 2.
  KtTransform list = KiTransformCopy(t);
  KtTransform motion = KiTransformCreateLinearMotion(&v);
  KiTransformConcatenate(list, motion);
  EXPECT_EQ(KiTransformInvert(list), 2u);
  for (KtTransform x : {t, list, motion}) KiTransformDestroy(x);
}

// The rotation matrix of the decomposition's angles: x applied first, then y, then z.
void rotation_rows(double rx, double ry, double rz, double r[3][3]) {
  const double cx = std::cos(rx), sx = std::sin(rx), cy = std::cos(ry), sy = std::sin(ry), cz = std::cos(rz),
               sz = std::sin(rz);
  // For row vectors this is the product X * Y * Z, with angles in radians. With rx = ry = 0 it
  // reduces to the rows (cz, sz, 0), (-sz, cz, 0) and (0, 0, 1).
  const double rows[3][3] = {{cy * cz, cy * sz, -sy},
                             {sx * sy * cz - cx * sz, sx * sy * sz + cx * cz, sx * cy},
                             {cx * sy * cz + sx * sz, cx * sy * sz - sx * cz, cx * cy}};
  // The size is taken from rows because r is a parameter and decays to a pointer, whose sizeof is
  // not that of nine doubles.
  std::memcpy(r, rows, sizeof rows);
}

// Scale, then shear, then rotation, then translation.
void recompose(const KtTransformComponents &c, KtMatrix m) {
  double rot[3][3];
  rotation_rows(c.rotation_x, c.rotation_y, c.rotation_z, rot);
  // Shears are relative to the scale of their own row. With no rotation, shear_xy = 0.5 and
  // scale_y = 2, the second row becomes 2 * (0.5, 1, 0) = (1, 2, 0).
  const double shear[3][3] = {{1, 0, 0}, {c.shear_xy, 1, 0}, {c.shear_xz, c.shear_yz, 1}};
  const double scale[3] = {c.scale_x, c.scale_y, c.scale_z};
  // Sets the fourth column to 0 0 0 1. The perspective parts of c are not read, so this rebuilds
  // affine matrices only.
  identity(m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += shear[i][k] * rot[k][j];
      m[i][j] = scale[i] * s;
    }
  m[3][0] = c.translation_x;
  m[3][1] = c.translation_y;
  m[3][2] = c.translation_z;
}

TEST(LinearDecompose, ThirtyDegreesAboutZ) {
  Kernel k;
  KtTransform t = KiTransformCreate();
  KtDoubleVector z = dv(0, 0, 1);
  KiTransformRotateAxis(t, nullptr, &z, 30);
  KtTransformComponents c;
  ASSERT_EQ(KiTransformGetComponents(t, &c), 0u);
  // The builder takes degrees but the components hold radians: 30 degrees is about 0.5236.
  EXPECT_NEAR(c.rotation_z, 0.5236, 1e-4);
  EXPECT_NEAR(c.rotation_x, 0, 1e-7);
  EXPECT_NEAR(c.rotation_y, 0, 1e-7);
  EXPECT_NEAR(c.scale_x, 1, 1e-6);
  EXPECT_NEAR(c.scale_y, 1, 1e-6);
  EXPECT_NEAR(c.scale_z, 1, 1e-6);
  // An affine matrix reports 0 here, not the 1 that stands in its corner.
  EXPECT_EQ(c.perspective_w, 0);
  KtMatrix m, again;
  KiTransformGetMatrix(t, m);
  recompose(c, again);
  expect_matrix_near(again, m, 1e-6);
  KiTransformDestroy(t);
}

TEST(LinearDecompose, RecomposesScaledShearedRotatedTranslatedMatrices) {
  Kernel k;
  std::mt19937 rng(7);
  // The ranges keep the decomposition unique. Angles within 1.2 stay clear of a quarter turn
  // (about 1.57), where the x and z rotations could not be told apart, and positive sizes rule out
  // mirrored rows and singular matrices.
  std::uniform_real_distribution<double> angle(-1.2, 1.2), size(0.5, 3), shift(-10, 10), tilt(-0.5, 0.5);
  for (int round = 0; round < 50; ++round) {
    KtTransformComponents want{};
    want.scale_x = size(rng);
    want.scale_y = size(rng);
    want.scale_z = size(rng);
    want.shear_xy = tilt(rng);
    want.shear_xz = tilt(rng);
    want.shear_yz = tilt(rng);
    want.rotation_x = angle(rng);
    want.rotation_y = angle(rng);
    want.rotation_z = angle(rng);
    want.translation_x = shift(rng);
    want.translation_y = shift(rng);
    want.translation_z = shift(rng);
    KtMatrix m;
    recompose(want, m);
    KtTransform t = KiTransformDefine(m);
    ASSERT_NE(t, nullptr);
    KtTransformComponents got;
    ASSERT_EQ(KiTransformGetComponents(t, &got), 0u);
    const double tol = 2e-5;  // the rows go through single precision
    EXPECT_NEAR(got.scale_x, want.scale_x, tol);
    EXPECT_NEAR(got.scale_y, want.scale_y, tol);
    EXPECT_NEAR(got.scale_z, want.scale_z, tol);
    EXPECT_NEAR(got.shear_xy, want.shear_xy, tol);
    EXPECT_NEAR(got.shear_xz, want.shear_xz, tol);
    EXPECT_NEAR(got.shear_yz, want.shear_yz, tol);
    EXPECT_NEAR(got.rotation_x, want.rotation_x, tol);
    EXPECT_NEAR(got.rotation_y, want.rotation_y, tol);
    EXPECT_NEAR(got.rotation_z, want.rotation_z, tol);
    // Compared exactly, because the translation is carried over in double and does not share the
    // rounding of the rows.
    EXPECT_EQ(got.translation_x, want.translation_x);
    KtMatrix again;
    recompose(got, again);
    // Wider than tol, since one matrix entry combines the errors of several components, multiplied
    // by a scale of up to 3.
    expect_matrix_near(again, m, 1e-4);
    KiTransformDestroy(t);
  }
}

// The rows are taken in single precision and each is stored in single precision once
// it is normalised; what lies between (a row less its shear) is kept in double.
TEST(LinearDecompose, RowsAreRoundedOnlyWhereTheyAreStored) {
  Kernel k;
  // The first row has length 1 in decimals, but its single precision values give about 1.00000002.
  // The comparison to within a few units in the last place tells the two apart.
  const double rows[3][3] = {{0.6, 0.8, 0}, {0.3, 0.7, 0.1}, {0.2, -0.4, 1.3}};
  KtMatrix m;
  identity(m);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = rows[i][j];
  KtTransform t = KiTransformDefine(m);
  ASSERT_NE(t, nullptr);
  KtTransformComponents got;
  ASSERT_EQ(KiTransformGetComponents(t, &got), 0u);

  double r[3][3];
  // The reference calculation starts from the same single precision rows that the decomposition
  // takes.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = static_cast<float>(rows[i][j]);
  auto dot = [](const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
  // Returns the length in double, while the unit row it writes back is rounded to single. Later
  // dot products therefore use the rounded row.
  auto stored_unit = [&](double *a) {
    const double l = std::sqrt(dot(a, a));
    for (int j = 0; j < 3; ++j) a[j] = static_cast<float>(a[j] / l);
    return l;
  };
  auto less = [](double *a, const double *b, double f) {
    for (int j = 0; j < 3; ++j) a[j] -= f * b[j];
  };
  // The rows are made orthogonal in turn, and the order of steps decides the rounding. For the
  // second row xy = 0.18 + 0.56 = 0.74, which leaves about (-0.144, 0.108, 0.1) with a length near
  // 0.206.
  const double sx = stored_unit(r[0]);
  double xy = dot(r[0], r[1]);
  less(r[1], r[0], xy);
  const double sy = stored_unit(r[1]);
  double xz = dot(r[0], r[2]);
  less(r[2], r[0], xz);
  // Taken after the first row's share has been removed from the third, not from the row as it was
  // given.
  double yz = dot(r[1], r[2]);
  less(r[2], r[1], yz);
  const double sz = stored_unit(r[2]);
  EXPECT_DOUBLE_EQ(got.scale_x, sx);
  EXPECT_DOUBLE_EQ(got.scale_y, sy);
  EXPECT_DOUBLE_EQ(got.scale_z, sz);
  // The dot product is divided by the scale of the row it was taken from, since recomposing
  // multiplies the shear by that scale again: 0.74 / 0.206 is about 3.59.
  EXPECT_DOUBLE_EQ(got.shear_xy, xy / sy);
  EXPECT_DOUBLE_EQ(got.shear_xz, xz / sz);
  EXPECT_DOUBLE_EQ(got.shear_yz, yz / sz);
  KiTransformDestroy(t);
}

TEST(LinearDecompose, RefusesAZeroCornerAndFindsThePerspective) {
  Kernel k;
  KtTransform flat = KiTransformCreate();
  KtTransformComponents c{};
  // A marker that shows whether a refused call has touched the record.
  c.scale_x = 42;
  // A perspective matrix: M[3][3] = 0 and yet invertible.
  KtTransform p = define({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(KiTransformGetComponents(p, &c), KI_STATUS_TRANSFORM_DECOMPOSE);
  EXPECT_EQ(c.scale_x, 42) << "the record is not written";

  // With an identity 3x3 block the perspective part is the fourth column itself, so the 0.5 comes
  // back unchanged. Here perspective_w is 1, unlike the 0 of an affine matrix.
  KtTransform q = define({1, 0, 0, 0.5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(KiTransformGetComponents(q, &c), 0u);
  EXPECT_NEAR(c.perspective_x, 0.5, 1e-7);
  EXPECT_NEAR(c.perspective_w, 1, 1e-7);
  EXPECT_NEAR(c.scale_x, 1, 1e-7);
  // A freshly created transform is the identity and decomposes without being refused.
  ASSERT_EQ(KiTransformGetComponents(flat, &c), 0u);
  EXPECT_EQ(c.scale_y, 1);
  EXPECT_EQ(KiTransformGetComponents(flat, nullptr), kBad);
  for (KtTransform x : {flat, p, q}) KiTransformDestroy(x);
}

}  // namespace
