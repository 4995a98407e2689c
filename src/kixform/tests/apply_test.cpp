// Applying transforms: the cases the formulas must meet exactly, the refusals that
// leave the output untouched, and agreement with an independent matrix library on
// random affine and projective transforms.

#include <Eigen/Dense>

#include <cstddef>
#include <random>

#include "ki_time.h"
#include "xf_test.h"

namespace {

using namespace xftest;
using Eigen::Matrix3d;
using Eigen::Matrix4d;
using Eigen::RowVector4d;
using Eigen::Vector3d;
using Eigen::Vector4d;

// Copied element by element because Eigen stores matrices by columns unless told otherwise;
// copying the memory whole would transpose the matrix. Row 3 remains the translation, so the
// expected values below use row vectors on the left.
Matrix4d eigen_of(const KtMatrix m) {
  Matrix4d e;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) e(r, c) = m[r][c];
  return e;
}

TEST(Apply, NullAndIdentityCopyTheInput) {
  Kernel k;
  KtTransform id = KiTransformCreate();
  for (KtTransform t : {KtTransform{nullptr}, id}) {
    KtPoint p{1.5f, -2.25f, 3.125f}, po{};
    // This normal is deliberately not of unit length: a function that normalised it on the
    // identity path would change its bits and fail the comparisons below.
    KtVector n{0.1f, 0.2f, 0.3f}, vo{};
    KtHPoint h{1, 2, 3, 4}, ho{};
    EXPECT_EQ(KiTransformPoint(&po, &p, t), 0u);
    EXPECT_EQ(std::memcmp(&po, &p, sizeof p), 0);
    EXPECT_EQ(KiTransformVector(&vo, &n, t), 0u);
    EXPECT_EQ(std::memcmp(&vo, &n, sizeof n), 0);
    EXPECT_EQ(KiTransformNormal(&vo, &p, &n, t), 0u);
    EXPECT_EQ(std::memcmp(&vo, &n, sizeof n), 0) << "not renormalised";
    EXPECT_EQ(KiTransformInverseNormal(&vo, &p, &n, t), 0u);
    EXPECT_EQ(std::memcmp(&vo, &n, sizeof n), 0);
    EXPECT_EQ(KiTransformInversePoint(&po, &p, t), 0u);
    EXPECT_EQ(std::memcmp(&po, &p, sizeof p), 0);
    EXPECT_EQ(KiTransformInverseVector(&vo, &n, t), 0u);
    EXPECT_EQ(KiTransformHPoint(&ho, &h, t), 0u);
    EXPECT_EQ(std::memcmp(&ho, &h, sizeof h), 0);
    KtBounds b = {-1, 2, -3, 4, -5, 6}, bo;
    EXPECT_EQ(KiTransformBounds(bo, b, t), 0u);
    EXPECT_EQ(std::memcmp(bo, b, sizeof b), 0);
    KtFloat plane[4];
    EXPECT_EQ(KiTransformPlane(plane, &p, &n, t), 0u);
    EXPECT_EQ(plane[0], n.x);
    EXPECT_EQ(plane[2], n.z);
    // A plane is still computed under the identity: d is minus the dot product of normal and
    // point, here -(0.15 - 0.45 + 0.9375) = -0.6375.
    EXPECT_FLOAT_EQ(plane[3], -(0.1f * 1.5f + 0.2f * -2.25f + 0.3f * 3.125f));
    KtFloat e[4] = {1, 2, 3, 4}, eo[4];
    EXPECT_EQ(KiTransformPlaneEquation(eo, e, t), 0u);
    EXPECT_EQ(std::memcmp(eo, e, sizeof e), 0);

    // The tiny values show that the copying paths apply no floor: a normal of length 1e-30 must
    // come back unchanged instead of becoming zero.
    KtDoublePoint dp1{1e-20, 2, 3}, dpo;
    KtDoubleVector dn{1e-30, 0, 0}, dvo;
    // With w = 0 this is a point at infinity; homogeneous points are not divided, so it has to
    // pass.
    KtDoubleHPoint dh{1, 2, 3, 0}, dho;
    EXPECT_EQ(KiTransformDoublePoint(&dpo, &dp1, t), 0u);
    EXPECT_EQ(std::memcmp(&dpo, &dp1, sizeof dp1), 0);
    EXPECT_EQ(KiTransformDoubleVector(&dvo, &dn, t), 0u);
    EXPECT_EQ(KiTransformDoubleNormal(&dvo, &dp1, &dn, t), 0u);
    EXPECT_EQ(std::memcmp(&dvo, &dn, sizeof dn), 0);
    EXPECT_EQ(KiTransformInverseDoubleNormal(&dvo, &dp1, &dn, t), 0u);
    EXPECT_EQ(KiTransformInverseDoublePoint(&dpo, &dp1, t), 0u);
    EXPECT_EQ(KiTransformDoubleHPoint(&dho, &dh, t), 0u);
    EXPECT_EQ(std::memcmp(&dho, &dh, sizeof dh), 0);
    KtDouble dplane[4];
    EXPECT_EQ(KiTransformDoublePlane(dplane, &dp1, &dn, t), 0u);
    // d = -(1e-30 * 1e-20). The product must survive in double precision without being rounded to
    // zero.
    EXPECT_EQ(dplane[3], -1e-50);
  }
  KtPoint p{};
  // Null points are refused even under the identity, where the function would otherwise copy from
  // or to them.
  EXPECT_EQ(KiTransformPoint(nullptr, &p, id), kBad);
  EXPECT_EQ(KiTransformPoint(&p, nullptr, id), kBad);
  KiTransformDestroy(id);
}

TEST(Apply, TranslationMapsPointsPlanesAndLeavesVectors) {
  Kernel k;
  KtTransform t = translation(1, 2, 3);
  KtPoint o{0, 0, 0}, out;
  ASSERT_EQ(KiTransformPoint(&out, &o, t), 0u);
  EXPECT_EQ(out.x, 1);
  EXPECT_EQ(out.y, 2);
  EXPECT_EQ(out.z, 3);
  KtVector x{1, 0, 0}, v;
  // Vectors ignore row 3, so the translation leaves them as they are.
  ASSERT_EQ(KiTransformVector(&v, &x, t), 0u);
  EXPECT_EQ(v.x, 1);
  EXPECT_EQ(v.y, 0);
  KtVector up{0, 0, 1};
  KtFloat plane[4];
  ASSERT_EQ(KiTransformPlane(plane, &o, &up, t), 0u);
  EXPECT_EQ(plane[0], 0);
  EXPECT_EQ(plane[1], 0);
  EXPECT_EQ(plane[2], 1);
  // The plane z = 0 moves up to z = 3, which is 0x + 0y + 1z - 3 = 0; d gets the opposite sign of
  // the shift.
  EXPECT_EQ(plane[3], -3);
  KtDoublePoint dorigin{0, 0, 0};
  KtDoubleVector dup{0, 0, 1};
  KtDouble dplane[4];
  ASSERT_EQ(KiTransformDoublePlane(dplane, &dorigin, &dup, t), 0u);
  EXPECT_EQ(dplane[3], -3);
  // The inverse takes the origin to (-1, -2, -3).
  ASSERT_EQ(KiTransformInversePoint(&out, &o, t), 0u);
  EXPECT_EQ(out.y, -2);

  // The output may be the input.
  KtPoint same{1, 1, 1};
  ASSERT_EQ(KiTransformPoint(&same, &same, t), 0u);
  EXPECT_EQ(same.x, 2);
  EXPECT_EQ(same.z, 4);
  KiTransformDestroy(t);
}

TEST(Apply, NormalsGoThroughTheInverseTransposeAndAreRenormalised) {
  Kernel k;
  KtTransform t = KiTransformCreate();
  KiTransformScale(t, 2, 1, 1);
  KtPoint p{5, 6, 7};
  KtVector n{1, 1, 0}, out;
  // The inverse transpose of the scale halves x: (1, 1, 0) becomes (0.5, 1, 0), whose length is
  // sqrt(1.25). Normalised, that is (1, 2, 0) / sqrt(5). Using the matrix itself would give (2, 1,
  // 0) / sqrt(5) instead.
  ASSERT_EQ(KiTransformNormal(&out, &p, &n, t), 0u);
  const float r5 = 1 / std::sqrt(5.0f);
  EXPECT_NEAR(out.x, r5, 1e-7);
  EXPECT_NEAR(out.y, 2 * r5, 1e-7);
  EXPECT_EQ(out.z, 0);
  KtDoublePoint dpp{5, 6, 7};
  KtDoubleVector dn{1, 1, 0}, dout;
  ASSERT_EQ(KiTransformDoubleNormal(&dout, &dpp, &dn, t), 0u);
  EXPECT_NEAR(dout.x, 1 / std::sqrt(5.0), 1e-15);
  EXPECT_NEAR(dout.y, 2 / std::sqrt(5.0), 1e-15);
  // Back again: the inverse normal uses M the same way.
  KtVector back;
  ASSERT_EQ(KiTransformInverseNormal(&back, &p, &out, t), 0u);
  EXPECT_NEAR(back.x, std::sqrt(0.5), 1e-6);
  EXPECT_NEAR(back.y, std::sqrt(0.5), 1e-6);

  // Below the floors: zero in single precision at 1e-5, in double only at 1e-10.
  KtVector tiny{2e-6f, 0, 0};
  ASSERT_EQ(KiTransformNormal(&out, &p, &tiny, t), 0u);
  EXPECT_EQ(out.x, 0);
  KtDoubleVector dtiny{2e-6, 0, 0};
  ASSERT_EQ(KiTransformDoubleNormal(&dout, &dpp, &dtiny, t), 0u);
  EXPECT_EQ(dout.x, 1);
  // Halved to 1e-11, this falls below the double floor too. The status remains 0, so a caller
  // learns of the vanished normal from its value.
  KtDoubleVector dtinier{2e-11, 0, 0};
  ASSERT_EQ(KiTransformDoubleNormal(&dout, &dpp, &dtinier, t), 0u);
  EXPECT_EQ(dout.x, 0);
  // Here x is doubled to 4e-6. That would pass a floor of 1e-10, so the zero result tells the two
  // double functions' floors apart.
  ASSERT_EQ(KiTransformInverseDoubleNormal(&dout, &dpp, &dtiny, t), 0u);
  EXPECT_EQ(dout.x, 0) << "the inverse double normal's floor is 1e-5";

  // A rotation of unit scale keeps the length it is given.
  KtTransform r = KiTransformCreate();
  KtDoubleVector z{0, 0, 1};
  // Rotating by 90 degrees about z turns x into y, so (2, 0, 0) must become (0, 2, 0). A
  // normalising path would answer a length of 1.
  KiTransformRotateAxis(r, nullptr, &z, 90);
  KtVector two{2, 0, 0};
  ASSERT_EQ(KiTransformNormal(&out, &p, &two, r), 0u);
  EXPECT_NEAR(out.y, 2, 1e-6);
  KiTransformDestroy(t);
  KiTransformDestroy(r);
}

TEST(Apply, ProjectivePointsAtInfinityAreRefusedWithTheOutputUntouched) {
  Kernel k;
  // w = z; invertible.
  KtTransform t = define({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0});
  ASSERT_NE(t, nullptr);
  // The projective flag 0x80 together with the linear kind 1.
  ASSERT_EQ(KiTransformGetType(t), 0x81u);
  // The nines mark the output: a function that stored its result before testing w would overwrite
  // them.
  KtPoint p{1, 2, 0}, out{9, 9, 9};
  EXPECT_EQ(KiTransformPoint(&out, &p, t), kBad);
  EXPECT_EQ(out.x, 9);
  EXPECT_EQ(out.z, 9);
  KtDoublePoint dp1{1, 2, 0}, dout{9, 9, 9};
  EXPECT_EQ(KiTransformDoublePoint(&dout, &dp1, t), kBad);
  EXPECT_EQ(dout.y, 9);
  KtHPoint h{1, 2, 0, 1}, ho;
  // The homogeneous form does no divide, so the same point is accepted: (1, 2, 0, 1) gives (1, 2,
  // -1, 0).
  ASSERT_EQ(KiTransformHPoint(&ho, &h, t), 0u);
  EXPECT_EQ(ho.x, 1);
  EXPECT_EQ(ho.y, 2);
  EXPECT_EQ(ho.z, -1);
  EXPECT_EQ(ho.w, 0);
  KtPoint q{1, 2, 4};
  // (1, 2, 4) gives (1, 2, 3) with w = 4, hence (0.25, 0.5, 0.75) after the divide.
  ASSERT_EQ(KiTransformPoint(&out, &q, t), 0u);
  EXPECT_FLOAT_EQ(out.x, 0.25f);
  EXPECT_FLOAT_EQ(out.z, 0.75f);
  // Input and output are the same point here. Because w is computed from the input coordinates,
  // the function must not overwrite them before it has finished reading.
  ASSERT_EQ(KiTransformInversePoint(&out, &out, t), 0u);
  EXPECT_NEAR(out.x, 1, 1e-6);
  EXPECT_NEAR(out.z, 4, 1e-6);

  // The inverse refuses where N's fourth column vanishes: (x, y, z) with z = 1.
  KtPoint at{3, 3, 1}, untouched{5, 5, 5};
  EXPECT_EQ(KiTransformInversePoint(&untouched, &at, t), kBad);
  EXPECT_EQ(untouched.x, 5);

  KtVector v{1, 0, 0}, vo{7, 7, 7};
  // Under a projective map the image of a direction depends on where it starts, and these
  // functions are given no point; both must refuse and leave the output alone.
  EXPECT_EQ(KiTransformVector(&vo, &v, t), kBad);
  EXPECT_EQ(KiTransformInverseVector(&vo, &v, t), kBad);
  EXPECT_EQ(vo.x, 7);

  // A box with a corner at w = 0 has no image.
  KtBounds box = {0, 1, 0, 1, 0, 1}, bo = {4, 4, 4, 4, 4, 4};
  EXPECT_EQ(KiTransformBounds(bo, box, t), kBad);
  EXPECT_EQ(bo[0], 4);
  // With z from 1 to 2 no corner has w = 0. The largest x is 1 / 1, and z runs from (1 - 1) / 1 =
  // 0 to (2 - 1) / 2 = 0.5.
  KtBounds far = {0, 1, 0, 1, 1, 2};
  ASSERT_EQ(KiTransformBounds(bo, far, t), 0u);
  EXPECT_FLOAT_EQ(bo[1], 1);
  EXPECT_FLOAT_EQ(bo[4], 0);
  EXPECT_FLOAT_EQ(bo[5], 0.5f);
  KiTransformDestroy(t);
}

TEST(Apply, SingularNonAffineTransformsRefuseNormalsAndPlanes) {
  Kernel k;
  // This matrix can be inverted, because KiTransformDefine answers null for a singular one; the
  // singular state is then forced through the flags.
  KtTransform t = define({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2});
  ASSERT_NE(t, nullptr);
  // An assignment, not an OR: the flags from the analysis must go, so that the functions see a
  // singular transform that is not marked affine.
  t->flags = KI_TRANSFORM_FLAG_SINGULAR;
  KtPoint p{0, 0, 0};
  KtVector n{0, 0, 1}, out{3, 3, 3};
  EXPECT_EQ(KiTransformNormal(&out, &p, &n, t), kBad);
  EXPECT_EQ(KiTransformInverseNormal(&out, &p, &n, t), kBad);
  KtFloat e[4] = {0, 0, 1, 0}, eo[4] = {8, 8, 8, 8};
  EXPECT_EQ(KiTransformPlaneEquation(eo, e, t), kBad);
  EXPECT_EQ(KiTransformPlane(eo, &p, &n, t), kBad);
  // The outputs are shared by the four refused calls, so one check on each buffer at the end
  // covers both directions and both plane functions.
  EXPECT_EQ(out.x, 3);
  EXPECT_EQ(eo[0], 8);
  KiTransformDestroy(t);
}

TEST(Apply, BoxRotatedAboutZ) {
  Kernel k;
  KtTransform t = KiTransformCreate();
  KtDoubleVector z{0, 0, 1};
  KiTransformRotateAxis(t, nullptr, &z, 45);
  KtBounds box = {0, 1, 0, 1, 0, 1}, out;
  // The corner (1, 0) goes to (0.7071, 0.7071), (0, 1) to (-0.7071, 0.7071) and (1, 1) to (0,
  // 1.4142). The extremes come from different corners, so mapping just the minimum and maximum
  // corners would give a wrong box.
  ASSERT_EQ(KiTransformBounds(out, box, t), 0u);
  EXPECT_NEAR(out[0], -0.7071, 1e-4);
  EXPECT_NEAR(out[1], 0.7071, 1e-4);
  EXPECT_NEAR(out[2], 0, 1e-6);
  EXPECT_NEAR(out[3], 1.4142, 1e-4);
  // Turning about z must not touch z at all, hence the exact comparison.
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[5], 1);
  KiTransformDestroy(t);
}

// A random invertible affine matrix: rotation, non-uniform scale, shear, translation.
void random_affine(std::mt19937 &rng, KtMatrix m) {
  std::uniform_real_distribution<double> u(-1, 1), s(0.2, 4), shift(-50, 50);
  Eigen::Quaterniond q(u(rng), u(rng), u(rng), u(rng));
  // Four random numbers make a rotation only after they are scaled to unit length.
  q.normalize();
  // The factors cannot be singular. Scales have a magnitude of at least 0.2, and in the middle
  // factor each diagonal element is at least 0.7 while the other two in its row add up to at most
  // 0.6. About a quarter of the draws negate the third scale, so mirrored transforms are covered
  // as well.
  Matrix3d a = Eigen::DiagonalMatrix<double, 3>(s(rng), s(rng), u(rng) < -0.5 ? -s(rng) : s(rng)) *
               (Matrix3d::Identity() + 0.3 * Matrix3d::Random()) * q.toRotationMatrix();
  // Starting from the identity keeps column 3 at (0, 0, 0, 1), which makes the matrix affine; the
  // loops below fill just the upper 3x3 block and row 3.
  identity(m);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r][c] = a(r, c);
  for (int c = 0; c < 3; ++c) m[3][c] = shift(rng);
}

void expect_close(const Vector3d &got, const Vector3d &want, double rel, const char *what, int round) {
  // The tolerance is relative for large results and absolute near zero: with rel = 1e-12, a wanted
  // length of 99 allows 1e-10 and a length of 0 allows 1e-12. A NaN also fails, as it is not less
  // than the tolerance.
  const double tol = rel * (1 + want.norm());
  EXPECT_LT((got - want).norm(), tol) << what << " round " << round << "\n got " << got.transpose()
                                      << "\nwant " << want.transpose();
}

TEST(Apply, AgreesWithAnIndependentMatrixLibraryOnRandomAffineTransforms) {
  Kernel k;
  std::mt19937 rng(1234);
  std::uniform_real_distribution<double> coord(-100, 100);
  for (int round = 0; round < 300; ++round) {
    KtMatrix m;
    random_affine(rng, m);
    KtTransform t = KiTransformDefine(m);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->flags & (KI_TRANSFORM_FLAG_AFFINE | KI_TRANSFORM_FLAG_ORTHOGONAL));
    // The inverse is computed by Eigen, not taken from the transform, so an error in the stored
    // inverse shows up as well.
    const Matrix4d M = eigen_of(m), N = M.inverse();
    const Vector3d p(coord(rng), coord(rng), coord(rng));
    const Vector3d n = Vector3d(coord(rng), coord(rng), coord(rng)).normalized();
    const Vector3d p_want = (RowVector4d(p.x(), p.y(), p.z(), 1) * M).head<3>().transpose();
    const Vector3d v_want = (p.transpose() * M.topLeftCorner<3, 3>()).transpose();
    // Normals multiply N as columns, which equals a row vector times the transpose of N. The
    // inverse normal below swaps N for M.
    const Vector3d n_want = (N.topLeftCorner<3, 3>() * n).normalized();
    const Vector3d ip_want = (RowVector4d(p.x(), p.y(), p.z(), 1) * N).head<3>().transpose();
    const Vector3d in_want = (M.topLeftCorner<3, 3>() * n).normalized();
    const Vector4d plane(n.x(), n.y(), n.z(), -n.dot(p));
    // A point on the plane satisfies p · plane = 0. Since (p M)(N plane) = p plane, multiplying
    // the plane by N keeps moved points on the moved plane.
    const Vector4d plane_want = N * plane;

    KtDoublePoint dpt{p.x(), p.y(), p.z()}, dpo;
    KtDoubleVector dn{n.x(), n.y(), n.z()}, dno;
    ASSERT_EQ(KiTransformDoublePoint(&dpo, &dpt, t), 0u);
    expect_close({dpo.x, dpo.y, dpo.z}, p_want, 1e-12, "double point", round);
    // The point's three coordinates are reused as a direction; the cast relies on both types
    // having the same layout of three doubles.
    ASSERT_EQ(KiTransformDoubleVector(&dno, reinterpret_cast<KtDoubleVector *>(&dpt), t), 0u);
    expect_close({dno.x, dno.y, dno.z}, v_want, 1e-12, "double vector", round);
    ASSERT_EQ(KiTransformDoubleNormal(&dno, &dpt, &dn, t), 0u);
    expect_close({dno.x, dno.y, dno.z}, n_want, 1e-12, "double normal", round);
    ASSERT_EQ(KiTransformInverseDoublePoint(&dpo, &dpt, t), 0u);
    expect_close({dpo.x, dpo.y, dpo.z}, ip_want, 1e-12, "inverse double point", round);
    ASSERT_EQ(KiTransformInverseDoubleNormal(&dno, &dpt, &dn, t), 0u);
    expect_close({dno.x, dno.y, dno.z}, in_want, 1e-12, "inverse double normal", round);
    KtDouble dplane[4];
    ASSERT_EQ(KiTransformDoublePlane(dplane, &dpt, &dn, t), 0u);
    // The wanted plane is N times the input without normalising, so a function that rescaled the
    // equation to a unit normal would fail here.
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(dplane[i], plane_want(i), 1e-10 * (1 + plane_want.norm()));

    KtPoint fp{float(p.x()), float(p.y()), float(p.z())}, fpo;
    KtVector fn{float(n.x()), float(n.y()), float(n.z())}, fno;
    const Vector3d pf(fp.x, fp.y, fp.z);  // what the float functions were given
    const Vector3d nf(fn.x, fn.y, fn.z);
    ASSERT_EQ(KiTransformPoint(&fpo, &fp, t), 0u);
    // Single-precision results are held to 1e-6, and the wanted value starts from the rounded
    // floats, so the rounding of the input itself is not counted as an error.
    expect_close({fpo.x, fpo.y, fpo.z}, (RowVector4d(pf.x(), pf.y(), pf.z(), 1) * M).head<3>().transpose(), 1e-6,
                 "point", round);
    ASSERT_EQ(KiTransformNormal(&fno, &fp, &fn, t), 0u);
    expect_close({fno.x, fno.y, fno.z}, (N.topLeftCorner<3, 3>() * nf).normalized(), 1e-6, "normal", round);
    ASSERT_EQ(KiTransformInversePoint(&fpo, &fp, t), 0u);
    expect_close({fpo.x, fpo.y, fpo.z}, (RowVector4d(pf.x(), pf.y(), pf.z(), 1) * N).head<3>().transpose(), 1e-6,
                 "inverse point", round);
    ASSERT_EQ(KiTransformInverseVector(&fno, reinterpret_cast<KtVector *>(&fp), t), 0u);
    expect_close({fno.x, fno.y, fno.z}, (pf.transpose() * N.topLeftCorner<3, 3>()).transpose(), 1e-6,
                 "inverse vector", round);

    // The box of the eight transformed corners.
    KtBounds box = {float(-std::fabs(p.x())), float(std::fabs(p.x())), float(-std::fabs(p.y())),
                    float(std::fabs(p.y())), 0, float(std::fabs(p.z()))};
    // The starting limits lie far beyond reachable coordinates, so the first corner replaces both.
    Vector3d lo = Vector3d::Constant(1e300), hi = Vector3d::Constant(-1e300);
    for (int c = 0; c < 8; ++c) {
      // The three bits of c choose minimum or maximum for x, y and z. For c = 5, binary 101, the
      // corner is box[1], box[2], box[5]: largest x, smallest y, largest z.
      RowVector4d corner(box[c & 1], box[2 + ((c >> 1) & 1)], box[4 + ((c >> 2) & 1)], 1);
      Vector3d q = (corner * M).head<3>().transpose();
      lo = lo.cwiseMin(q);
      hi = hi.cwiseMax(q);
    }
    KtBounds bo;
    ASSERT_EQ(KiTransformBounds(bo, box, t), 0u);
    expect_close({bo[0], bo[2], bo[4]}, lo, 1e-6, "box minimum", round);
    expect_close({bo[1], bo[3], bo[5]}, hi, 1e-6, "box maximum", round);
    KiTransformDestroy(t);
  }
}

TEST(Apply, AgreesWithAnIndependentMatrixLibraryOnRandomProjectiveTransforms) {
  Kernel k;
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> u(-1, 1), coord(-10, 10);
  int checked = 0;
  for (int round = 0; round < 200; ++round) {
    KtMatrix m;
    random_affine(rng, m);
    // Small terms in column 3 make w depend on the point. With coordinates up to 10 they shift w
    // by at most 3 * 0.05 * 10 = 1.5, around a constant between 0.5 and 1.5.
    for (int r = 0; r < 3; ++r) m[r][3] = 0.05 * u(rng);
    m[3][3] = 1 + 0.5 * u(rng);
    KtTransform t = KiTransformDefine(m);
    ASSERT_NE(t, nullptr);
    // The mask drops the kind in the low four bits and the mirrored flag 0x1000, which varies with
    // the random scale. What is left must be the projective flag alone.
    ASSERT_EQ(KiTransformGetType(t) & 0xFF0u, 0x80u);
    const Matrix4d M = eigen_of(m), N = M.inverse();
    const Vector3d p(coord(rng), coord(rng), coord(rng));
    const Vector3d n = Vector3d(u(rng), u(rng), u(rng)).normalized();
    const RowVector4d h = RowVector4d(p.x(), p.y(), p.z(), 1) * M;
    // w can come close to 0 for some draws. Dividing by it would magnify rounding beyond the
    // tolerances below, so such points are not compared.
    if (std::fabs(h(3)) < 1e-3) continue;
    ++checked;
    KtDoublePoint dpt{p.x(), p.y(), p.z()}, dpo;
    ASSERT_EQ(KiTransformDoublePoint(&dpo, &dpt, t), 0u);
    expect_close({dpo.x, dpo.y, dpo.z}, h.head<3>().transpose() / h(3), 1e-10, "projective point", round);
    KtDoubleHPoint dh{p.x(), p.y(), p.z(), 1}, dho;
    ASSERT_EQ(KiTransformDoubleHPoint(&dho, &dh, t), 0u);
    // w is compared undivided, since the homogeneous function leaves the divide to its caller.
    EXPECT_NEAR(dho.w, h(3), 1e-12);
    // A normal is the plane through the point, through N.
    const Vector4d plane_want = N * Vector4d(n.x(), n.y(), n.z(), -n.dot(p));
    KtDoubleVector dn{n.x(), n.y(), n.z()}, dno;
    ASSERT_EQ(KiTransformDoubleNormal(&dno, &dpt, &dn, t), 0u);
    // In the projective case column 3 of N mixes the plane's d into the normal, and d depends on
    // the point. This is why the normal functions take a point; for an affine map that column adds
    // nothing to the first three components.
    expect_close({dno.x, dno.y, dno.z}, plane_want.head<3>().normalized(), 1e-10, "projective normal", round);
    KtPoint fp{float(p.x()), float(p.y()), float(p.z())}, fpo;
    ASSERT_EQ(KiTransformPoint(&fpo, &fp, t), 0u);
    const RowVector4d hf = RowVector4d(fp.x, fp.y, fp.z, 1) * M;
    expect_close({fpo.x, fpo.y, fpo.z}, hf.head<3>().transpose() / hf(3), 1e-5, "float projective point", round);
    KiTransformDestroy(t);
  }
  // Guards the test itself: if too many rounds were skipped for a small w, it would pass while
  // checking little.
  EXPECT_GT(checked, 150);
}

}  // namespace

namespace {

// Records as the geometry module lays vertices out: the point and the normal at
// byte offsets of their own.
struct Record {
  // This field and the one called after are guards around the vectors. They get fixed patterns,
  // and a write outside the two offsets changes them.
  KtNat32 before;
  KtFloat point[3];
  KtFloat normal[3];
  KtNat32 after;
};
// Byte offsets handed to the batch; with four-byte fields the point starts at 4 and the normal at
// 16.
constexpr KtInt32 kPointAt = offsetof(Record, point), kNormalAt = offsetof(Record, normal);

}  // namespace

// The geometry module's expansion moves its vertices through the batch the module
// offers: for every kind of transform each record ends as KiTransformPoint and
// KiTransformNormal (taken at the point before it moved) leave it, to the bit, with
// their statuses ORed; a point or normal refused keeps its value.
TEST(Apply, RecordsMovedInBulkEndAsMovedOneByOne) {
  {
    // The kernel lives in an inner block so that it is gone before the last check of the test,
    // which expects the offer to have been withdrawn.
    Kernel k;
    const ki::geom::TransformRecords *batch = ki::geom::transform_records();
    ASSERT_NE(batch, nullptr);
    // The batch names the single functions it stands for, and the comparison below uses these same
    // two.
    EXPECT_EQ(batch->point, ki::as_func(KiTransformPoint));
    EXPECT_EQ(batch->normal, ki::as_func(KiTransformNormal));

    KtDoubleVector axis{1, 2, 2}, by{10, -20, 30}, velocity{0.5, -1, 0};
    KtTransform rigid = KiTransformCreate();
    KiTransformRotateAxis(rigid, nullptr, &axis, 30);
    KiTransformTranslate(rigid, &by);
    KtTransform scaled = KiTransformCreate();
    KiTransformScale(scaled, 2, 0.5, 3);
    KiTransformRotateAxis(scaled, nullptr, &axis, -70);
    KtTransform projective = define({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0});  // w = z
    KtTransform motion = KiTransformCreateLinearMotion(&velocity);
    KtTransform affine_list = KiTransformCopy(rigid);
    KiTransformConcatenate(affine_list, motion);
    KiTransformScale(affine_list, 1.5, 0.5, 2);
    // The time is set before the updates because the motion takes its offset from it: 3 * (0.5,
    // -1, 0) = (1.5, -3, 0). Before its first update the motion is the identity, which would make
    // the list cases weaker.
    KiTimeSet(3.0);
    KiTransformUpdate(affine_list);
    KtTransform projective_list = KiTransformCopy(rigid);
    KiTransformConcatenate(projective_list, motion);
    KiTransformConcatenate(projective_list, projective);
    KiTransformUpdate(projective_list);
    KtTransform identity = KiTransformCreate();
    // Both must really be lists; had the concatenation folded them into one matrix, the list cases
    // would silently repeat the linear ones.
    ASSERT_EQ(kind(affine_list), KI_TRANSFORM_KIND_LIST);
    ASSERT_EQ(kind(projective_list), KI_TRANSFORM_KIND_LIST);

    const struct {
      const char *what;
      KtTransform t;
    } cases[] = {{"none", nullptr},        {"identity", identity},           {"rigid", rigid},
                 {"scaled", scaled},       {"projective", projective},       {"list of affine maps", affine_list},
                 {"projective list", projective_list}};
    for (const auto &c : cases) {
      // A negative normal offset asks for points only; the normals in the records must then stay
      // as they were.
      for (KtInt32 normal_at : {kNormalAt, -1}) {
        SCOPED_TRACE(std::string(c.what) + (normal_at < 0 ? ", points only" : ", with normals"));
        std::vector<Record> records;
        for (int i = 0; i < 9; ++i) {
          // Record 4 gets z = 0, which the projective map w = z refuses. One refusal in the middle
          // shows that the records after it are still moved and that its status reaches the
          // result.
          const float a = 0.5f + float(i), b = -2.0f * float(i) + 1, z = i == 4 ? 0.0f : float(i * i) / 3 - 4;
          // Record 7 gets a normal along x, (-13, 0, 0); the others mix the three coordinates and
          // are not of unit length.
          records.push_back({0xA5A5A5A5u, {a, b, z}, {b, i == 7 ? 0.0f : z, i == 7 ? 0.0f : a}, 0x5A5A5A5Au});
        }
        std::vector<Record> want = records;
        KtStatus want_status = 0;
        for (Record &r : want) {
          KtPoint at, moved;
          std::memcpy(&at, r.point, sizeof at);
          // Starting from the input value means that a refused call, which leaves its output
          // alone, writes the old point back.
          moved = at;
          want_status |= KiTransformPoint(&moved, &at, c.t);
          std::memcpy(r.point, &moved, sizeof moved);
          if (normal_at < 0) continue;
          KtVector n, turned;
          std::memcpy(&n, r.normal, sizeof n);
          turned = n;
          // The normal is taken at the point before it moved. Passing the moved point would give
          // another result under projective maps.
          want_status |= KiTransformNormal(&turned, &at, &n, c.t);
          std::memcpy(r.normal, &turned, sizeof turned);
        }
        // The batch takes an array of record addresses, so the records need not lie at a fixed
        // distance from one another.
        std::vector<void *> at;
        for (Record &r : records) at.push_back(&r);
        EXPECT_EQ(batch->apply(at.data(), static_cast<KtNat32>(at.size()), kPointAt, normal_at, c.t), want_status);
        // Comparing whole records covers the guard fields as well as the vectors, and holds the
        // batch to the same bits as the single calls.
        for (size_t i = 0; i < records.size(); ++i)
          EXPECT_EQ(std::memcmp(&records[i], &want[i], sizeof(Record)), 0) << "record " << i;
      }
    }
    KtTransform none[1] = {nullptr};
    // With a count of 0 there is nothing to read, so a null array is accepted; with a count of 1
    // it is refused.
    EXPECT_EQ(batch->apply(nullptr, 0, kPointAt, kNormalAt, rigid), 0u);
    EXPECT_EQ(batch->apply(nullptr, 1, kPointAt, kNormalAt, rigid), kBad);
    // The point offset is negative and the single record address is null, so the call has to be
    // refused before the record is read.
    EXPECT_EQ(batch->apply(reinterpret_cast<void *const *>(none), 1, -1, kNormalAt, rigid), kBad);
    for (KtTransform t : {rigid, scaled, projective, motion, affine_list, projective_list, identity})
      KiTransformDestroy(t);
  }
  // The offer goes with the module.
  EXPECT_EQ(ki::geom::transform_records(), nullptr);
}
