// The sampled convergence test on a plane and a paraboloid: which criteria pass and
// fail, the corner normals' and derivatives' comparisons, reversed faces, poles, and
// the sample grid's points and mean derivative lengths.

#include <cmath>

#include "fa_sample.h"
#include "fa_test.h"
#include "kixform.h"

namespace {

using namespace fatest;

// z = a (u^2 + v^2) scaled in u and v by su and sv; a = 0 is a plane.
struct Shape {
  // su and sv stretch x and y only; the height depends on the unscaled u and v.
  double a = 0, su = 1, sv = 1;
};
// The callbacks below receive a bare KtSurfaceObject with no room for a shape, so they read it
// from here. Being thread_local, a change is seen only by callbacks running on the thread that
// made it.
thread_local Shape g_shape;

KtStatus point(KtSurfaceObject *, const KtDouble *uv, KtDouble *p) {
  p[0] = g_shape.su * uv[0];
  p[1] = g_shape.sv * uv[1];
  p[2] = g_shape.a * (uv[0] * uv[0] + uv[1] * uv[1]);
  return 0;
}
KtStatus derivs1(KtSurfaceObject *s, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv) {
  point(s, uv, p);
  du[0] = g_shape.su, du[1] = 0, du[2] = 2 * g_shape.a * uv[0];
  dv[0] = 0, dv[1] = g_shape.sv, dv[2] = 2 * g_shape.a * uv[1];
  return 0;
}
KtStatus normal(KtSurfaceObject *s, const KtDouble *uv, KtDouble *n) {
  // The z component of du x dv is su * sv, so with positive scales the normal points up and its
  // length cannot be zero.
  KtDouble p[3], du[3], dv[3];
  derivs1(s, uv, p, du, dv);
  n[0] = du[1] * dv[2] - du[2] * dv[1];
  n[1] = du[2] * dv[0] - du[0] * dv[2];
  n[2] = du[0] * dv[1] - du[1] * dv[0];
  const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (int k = 0; k < 3; ++k) n[k] /= l;
  return 0;
}

KtSurfaceObjectClass table_of() {
  KtSurfaceObjectClass t{};
  t.point = point;
  t.normal = normal;
  t.derivs1 = derivs1;
  return t;
}

// The faceter with the transform module, for faces under a transform.
struct TransformKernel : kitest::KernelUp {
  TransformKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryFaceter);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

struct Convergence : ::testing::Test {
  // Declared first, so the kernel is up before the other members are built and goes down after
  // they are destroyed.
  TransformKernel k;
  KtSurfaceObjectClass table = table_of();
  KtSurfaceObject surface{&table, 0};
  KtUsableFacetRefinement refinement{};
  FaSampleFace face{};
  FaSampleCorner c[4]{};
  FaSampleCorner *corners[4] = {&c[0], &c[1], &c[2], &c[3]};
  // Starts each test from a plane with tight limits and the quad [0.25, 0.5] x [0.25, 0.5]. The
  // shape must be reset before set_corners, which evaluates it.
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    g_shape = Shape{};
    refinement.r.surf_dev = 1e-6;
    // An angle limit is stored as 1 - cos: 5 degrees becomes about 0.0038.
    refinement.r.norm_dev = 1 - std::cos(5 * M_PI / 180);
    refinement.r.flatness = 1e-6;
    KtNat32 count = 0, level = 0;
    // The grid comes from the faceter's own sampling settings, so the tests use the same table as
    // real faceting.
    face.sample_table = KsGetFacetSubdivisionSampling(0, &count, &level);
    face.samples = count;
    face.surface = &surface;
    face.refinement = &refinement;
    // The window is ordered u low, u high, v low, v high.
    face.window[0] = face.window[2] = 0;
    face.window[1] = face.window[3] = 1;
    // Projects a point onto itself with weight 1, so flatness is measured in model units.
    // Returning 0 reports no trouble.
    face.project = [](void *, const KtDouble p[3], KtFloat out[4]) -> KtBoolean {
      for (int k = 0; k < 3; ++k) out[k] = static_cast<KtFloat>(p[k]);
      out[3] = 1;
      return 0;
    };
    // Returns the squared distance, without a root; the fourth component is ignored.
    face.offset = [](void *, const KtFloat a[4], const KtFloat b[4]) -> KtDouble {
      double d = 0;
      for (int k = 0; k < 3; ++k) d += (a[k] - b[k]) * (a[k] - b[k]);
      return d;
    };
    set_corners(0.25, 0.5, 0.25, 0.5);
  }
  // Corners evaluated on the current shape.
  void set_corners(double u0, double u1, double v0, double v1) {
    // The corners go round the quad, so entries 0 and 2 are diagonal neighbours; the order must
    // match what the faceter expects.
    const double uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    for (int i = 0; i < 4; ++i) {
      c[i].u = uv[i][0];
      c[i].v = uv[i][1];
      derivs1(&surface, uv[i], c[i].position, c[i].pu, c[i].pv);
      normal(&surface, uv[i], c[i].normal);
    }
  }
};

TEST_F(Convergence, APlaneConvergesForEveryTestAndACurvedQuadFailsTheRightOnes) {
  const KtNat32 all = fa::kTestFlatness | fa::kTestSurfDev | fa::kTestNormDev;
  for (KtNat32 tests : {0u, fa::kTestFlatness, fa::kTestSurfDev, fa::kTestNormDev, all, 0xFFFFFFFFu})
    EXPECT_TRUE(KsRandomSurfaceConvergence(&face, corners, tests)) << tests;
  // On the unit square the corner heights become 0, 1, 2 and 1, averaging 1, while the surface at
  // the middle is only 0.5 high. The corners have to be evaluated again after the shape changes.
  g_shape.a = 1;
  set_corners(0, 1, 0, 1);
  const struct {
    KtNat32 tests;
    KtBoolean converged;
  } rows[] = {{0, 1}, {0x2 | 0x4, 1}, {fa::kTestFlatness, 0}, {fa::kTestSurfDev, 0}, {fa::kTestNormDev, 0}};
  for (const auto &r : rows) EXPECT_EQ(KsRandomSurfaceConvergence(&face, corners, r.tests), r.converged) << r.tests;
  // Tolerances wide enough let the same quad through.
  refinement.r.surf_dev = refinement.r.flatness = 10;
  // 1 - cos never exceeds 2, so this limit admits any angle.
  refinement.r.norm_dev = 2;
  EXPECT_TRUE(KsRandomSurfaceConvergence(&face, corners, all));
  // Without samples every quad converges here.
  refinement.r.surf_dev = refinement.r.flatness = refinement.r.norm_dev = 0;
  // All limits are zero now, so the quad passes because nothing is compared, not because it is
  // within them.
  face.samples = 0;
  EXPECT_TRUE(KsRandomSurfaceConvergence(&face, corners, all));
}

TEST_F(Convergence, NormalsAreComparedAsTheFaceFacesAndDerivativesWhereTheClassSaysSo) {
  const struct {
    const char *name;
    KtNat32 class_flags;
    KtBoolean reversed;
    bool corners_flipped; /* corner normals point the other way */
    bool derivatives_turned; /* corner Pu turned 90 degrees */
    KtBoolean converged;
  } rows[] = {
      {"plain", 0, 0, false, false, 1},
      {"flipped corners fail", 0, 0, true, false, 0},
      {"a reversed face negates the samples", 0, 1, true, false, 1},
      {"a reversed face with unflipped corners fails", 0, 1, false, false, 0},
      {"own normals", fa::kClassOwnNormals, 0, false, false, 1},
      {"the derivative class ignores normals", fa::kClassDerivTest, 0, true, false, 1},
      {"the derivative class compares directions", fa::kClassDerivTest, 0, false, true, 0},
      {"normals only without the follow-up", 0, 0, false, true, 1},
      {"the follow-up refreshes the corners", fa::kClassDerivAfterNormal, 0, false, true, 1},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    surface.flags = r.class_flags;
    face.reversed = r.reversed;
    face.facet_flags = 0;
    // Rebuilt for every row, since the changes below would otherwise carry over to the next one.
    set_corners(0.25, 0.5, 0.25, 0.5);
    for (FaSampleCorner &x : c) {
      // A flipped normal gives 1 - cos = 2 against a sample, far over the limit, unless the face
      // is reversed and the samples are negated too.
      if (r.corners_flipped)
        for (double &n : x.normal) n = -n;
      // Pu goes from (1, 0, 0) to (0, 1, 0), so 1 - cos is 1. The normal is left alone, which lets
      // a row tell the two comparisons apart.
      if (r.derivatives_turned) x.pu[0] = 0, x.pu[1] = 1;
    }
    EXPECT_EQ(KsRandomSurfaceConvergence(&face, corners, fa::kTestNormDev), r.converged);
  }
  // Derivatives kept current at every vertex are not refreshed: the turned one stays.
  surface.flags = fa::kClassDerivAfterNormal;
  face.facet_flags = fa::kFdDerivs;
  set_corners(0.25, 0.5, 0.25, 0.5);
  // One turned corner out of four is enough to fail the quad.
  c[2].pu[0] = 0, c[2].pu[1] = 1;
  EXPECT_FALSE(KsRandomSurfaceConvergence(&face, corners, fa::kTestNormDev));
}

// With a transform a sample's normal is the plane normal at its surface point, made
// unit. Under a projective transform every point of a plane has the same plane
// normal, so the corners, given theirs the same way, agree with every sample.
TEST_F(Convergence, ATransformedNormalIsThePlaneNormalAtTheSurfacePoint) {
  // The last row and the last column both have nonzero entries off the diagonal, so the transform
  // is projective whichever side points multiply from.
  const KtMatrix m = {{1, 0, 0.4, 0.1}, {0, 1, 0, 0}, {0.3, 0.2, 2, 0.25}, {0.1, -0.2, 0.5, 1}};
  KtTransform t = KiTransformDefine(m);
  ASSERT_NE(t, nullptr);
  face.transform = t;
  for (FaSampleCorner &corner : c) {
    const KtDoublePoint at{corner.position[0], corner.position[1], corner.position[2]};
    const KtDoubleVector n{corner.normal[0], corner.normal[1], corner.normal[2]};
    KtDouble plane[4];
    ASSERT_EQ(KiTransformDoublePlane(plane, &at, &n, t), 0u);
    const double l = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
    // The first three plane coefficients are the normal; the fourth is the plane's offset and
    // plays no part in the length.
    for (int k = 0; k < 3; ++k) corner.normal[k] = plane[k] / l;
  }
  EXPECT_TRUE(KsRandomSurfaceConvergence(&face, corners, fa::kTestNormDev));
  // Cleared first, so the face does not keep a handle to a destroyed transform.
  face.transform = nullptr;
  KiTransformDestroy(t);
}

TEST_F(Convergence, AZeroDerivativeAtAPolePassesTheAngleCheck) {
  const KtDouble zero[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  // check_angle returns true when the angle is too wide. A zero vector has no direction and counts
  // as agreeing; x against y gives 1 - cos = 1, over 1e-3.
  EXPECT_FALSE(check_angle(zero, x, 0, 1e-3));
  EXPECT_FALSE(check_angle(x, x, 1, 1e-3));
  EXPECT_TRUE(check_angle(x, y, 1, 1e-3));
  EXPECT_TRUE(check_angle(x, y, 0, 1e-3));
  surface.flags = fa::kClassDerivTest;
  c[0].pu[0] = c[0].pu[1] = c[0].pu[2] = 0;
  EXPECT_TRUE(KsRandomSurfaceConvergence(&face, corners, fa::kTestNormDev));
}

TEST_F(Convergence, TheSampleGridGivesPointsAndMeanDerivativeLengths) {
  KtDouble points[64][3];
  // Two samples in each direction make the four points expected next; the indices below depend on
  // this.
  ASSERT_EQ(face.samples, 2u);
  ASSERT_EQ(KsCalcSamplePoints(&face, corners, points), 4);
  // Table entries are fractions of the quad's side: an entry of 0.5 would give 0.25 + 0.25 * 0.5 =
  // 0.375. The u fractions are read from t[0] on, and the v fraction of index 1 is t[9]. On the
  // unscaled plane x and y equal u and v, so this is checked before su and sv change.
  const double *t = face.sample_table;
  // u index outer, v index inner.
  EXPECT_DOUBLE_EQ(points[1][0], 0.25 + 0.25 * t[0]);
  EXPECT_DOUBLE_EQ(points[1][1], 0.25 + 0.25 * t[9]);
  EXPECT_DOUBLE_EQ(points[2][0], 0.25 + 0.25 * t[1]);

  g_shape.su = 2;
  g_shape.sv = 3;
  // Preset to 7 so that the zeros expected without the class flag must have been written by the
  // call.
  KtDouble us = 7, vs = 7;
  KsCalcSamplePointsUVScales(&face, &us, &vs);
  EXPECT_EQ(us, 0.0);
  EXPECT_EQ(vs, 0.0);
  surface.flags = fa::kClassUvScales;
  // The expected values are the derivative length times half the sample count: 2 * 3 / 2 = 3 and 3
  // * 3 / 2 = 4.5 for three samples. Zero samples must give 0 and not a division by zero.
  const struct {
    KtNat32 samples;
    double u, v;
  } rows[] = {{2, 2, 3}, {3, 3, 4.5}, {0, 0, 0}};
  for (const auto &r : rows) {
    face.samples = r.samples;
    KsCalcSamplePointsUVScales(&face, &us, &vs);
    EXPECT_DOUBLE_EQ(us, r.u) << r.samples;
    EXPECT_DOUBLE_EQ(vs, r.v) << r.samples;
  }
}

}  // namespace
