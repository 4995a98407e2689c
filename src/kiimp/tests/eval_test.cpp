// The evaluators of the seven classes against closed forms and against finite
// differences of themselves, the normals, the frame, and the boxes of the bounds
// call-backs against dense samples.

#include "im_test.h"

namespace {

using namespace imtest;

struct Eval : ::testing::Test {
  Kernel k;
  std::vector<KtPrim *> made;
  void SetUp() override { ASSERT_FALSE(KI_FAILED(k.start_status)); }
  void TearDown() override {
    for (KtPrim *p : made) KiPrimitiveDestroy(p);
  }
  KtPrim *keep(KtPrim *p) {
    EXPECT_NE(p, nullptr);
    made.push_back(p);
    return p;
  }
};

void expect_near(const V3 &got, const V3 &want, double tol, const std::string &what) {
  EXPECT_LT(dist(got, want), tol) << what << ": (" << got[0] << ", " << got[1] << ", " << got[2] << ") want ("
                                  << want[0] << ", " << want[1] << ", " << want[2] << ")";
}

TEST_F(Eval, TheTorusAboutZMeetsItsClosedForms) {
  const KtDoublePoint o = pt(0, 0, 0);
  const KtDoubleVector z = vec(0, 0, 1);
  KtPrim *t = keep(KiPrimitiveCreateTorus(&o, &z, 0.2, 0.8));
  expect_near(point(t, 0, 0), {1, 0, 0}, 1e-12, "P(0, 0)");
  expect_near(point(t, 0, 0.5), {0.6, 0, 0}, 1e-12, "P(0, 0.5)");
  expect_near(normal(t, 0, 0.25), {0, 0, 1}, 1e-7, "N(0, 0.25)");
  // Normals are handed out in single precision.
  const V3 n = normal(t, 0.3, 0.1);
  for (double x : n) EXPECT_EQ(x, double(float(x))) << std::hexfloat << x;

  // Radii of opposite signs: the axis is reversed, U and V stay those of +Z.
  KtPrim *r = keep(KiPrimitiveCreateTorus(&o, &z, -0.2, 0.8));
  const KtImpSurf *a = record(t), *b = record(r);
  EXPECT_EQ(b->flags & im::kAxisReversed, im::kAxisReversed);
  EXPECT_EQ(v3(b->w_axis), (V3{0, 0, -1}));
  EXPECT_EQ(v3(b->u_axis), v3(a->u_axis));
  EXPECT_EQ(v3(b->v_axis), v3(a->v_axis));
  EXPECT_EQ(b->field[0], -0.2);
  EXPECT_EQ(b->field[1], 0.8);
}

TEST_F(Eval, SphereDiskParaboloidAndHelixMeetTheirClosedForms) {
  const KtDoublePoint o = pt(0, 0, 0);
  KtPrim *s = keep(KiPrimitiveCreateSphere(&o, 1));
  for (double u : {0.0, 0.3, 0.77}) expect_near(point(s, u, 0), {0, 0, -1}, 1e-12, "sphere P(u, 0)");
  expect_near(point(s, 0, 0.5), v3(record(s)->u_axis), 1e-12, "sphere P(0, 0.5)");

  const KtDoublePoint c = pt(1, 2, 3);
  const KtDoubleVector n = vec(0, 1, 1);
  KtPrim *d = keep(KiPrimitiveCreateDisk(&c, &n, 0, 2));
  const V3 w = v3(record(d)->w_axis);
  for (double u : {0.0, 0.4, 0.9}) expect_near(point(d, u, 1), {1, 2, 3}, 1e-12, "disk centre");
  EXPECT_EQ(normal(d, 0.2, 0.5), w) << "the disk's normal is its axis, unrounded";
  record(d)->flags |= im::kNormalReversed;
  EXPECT_EQ(normal(d, 0.2, 0.5), (V3{-w[0], -w[1], -w[2]}));

  const KtDoublePoint base = pt(0, 0, 0), top = pt(0, 0, 1);
  KtPrim *p = keep(KiPrimitiveCreateParaboloid(&base, &top, 0, 1));
  EXPECT_EQ(derivs(p, 0.3, 0).dv, (V3{0, 0, 0}));

  const KtDoubleVector rise = vec(0, 0, 2);
  KtPrim *h = keep(KiPrimitiveCreateHelix(&o, &rise, 0.1, 1, 3));
  const V3 W = v3(record(h)->w_axis);
  for (double v : {0.0, 0.35, 0.8}) {
    const V3 a = point(h, 0, v), b = point(h, 1, v);
    expect_near({b[0] - a[0], b[1] - a[1], b[2] - a[2]}, {2 * W[0], 2 * W[1], 2 * W[2]}, 1e-12, "helix turn");
  }
}

// Central differences of P give Pu and Pv, and of Pu and Pv the second derivatives,
// at random parameters inside each primitive's range.
TEST_F(Eval, DerivativesOfEveryClassAgreeWithFiniteDifferences) {
  std::mt19937 rng(149);
  const double h = 1e-5;
  for (const Member &m : members()) {
    KtPrim *p = keep(m.make());
    ASSERT_NE(p, nullptr) << m.name;
    const auto r = range(p);
    const bool second = slot<KtSurfDerivs2Func>(p, KI_SURF_CLASS_DERIVS2) != nullptr;
    std::uniform_real_distribution<double> U(r[0] + 2 * h, r[1] - 2 * h), W(r[2] + 2 * h, r[3] - 2 * h);
    for (int i = 0; i < 50; ++i) {
      const double u = U(rng), v = W(rng);
      const Derivs d = derivs(p, u, v);
      expect_near(d.p, point(p, u, v), 1e-12, std::string(m.name) + " P");
      const auto diff = [&](const V3 &a, const V3 &b) {
        return V3{(a[0] - b[0]) / (2 * h), (a[1] - b[1]) / (2 * h), (a[2] - b[2]) / (2 * h)};
      };
      const auto tol = [](const V3 &x) { return 1e-6 * (1 + norm(x)); };
      const Derivs uu = derivs(p, u + h, v), ul = derivs(p, u - h, v), vu = derivs(p, u, v + h), vl = derivs(p, u, v - h);
      expect_near(d.du, diff(uu.p, ul.p), tol(d.du), std::string(m.name) + " Pu");
      expect_near(d.dv, diff(vu.p, vl.p), tol(d.dv), std::string(m.name) + " Pv");
      if (!second) continue;
      expect_near(d.duu, diff(uu.du, ul.du), tol(d.duu), std::string(m.name) + " Puu");
      expect_near(d.duv, diff(vu.du, vl.du), tol(d.duv), std::string(m.name) + " Puv");
      expect_near(d.dvv, diff(vu.dv, vl.dv), tol(d.dvv), std::string(m.name) + " Pvv");
    }
  }
}

// The normal is a unit vector across the derivatives, on the side the class's sign
// rules give: outward of sphere and torus, and of a cone whatever way it narrows.
TEST_F(Eval, NormalsAreUnitAndPerpendicularToTheDerivatives) {
  std::mt19937 rng(7);
  for (const Member &m : members()) {
    KtPrim *p = keep(m.make());
    if (!slot<KtSurfNormalFunc>(p, KI_SURF_CLASS_NORMAL)) continue;
    const auto r = range(p);
    std::uniform_real_distribution<double> U(r[0], r[1]), W(r[2] + 1e-3, r[3] - 1e-3);
    for (int i = 0; i < 50; ++i) {
      const double u = U(rng), v = W(rng);
      const V3 n = normal(p, u, v);
      const Derivs d = derivs(p, u, v);
      EXPECT_NEAR(norm(n), 1, 1e-6) << m.name;
      const auto dot = [](const V3 &a, const V3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
      EXPECT_NEAR(dot(n, d.du), 0, 1e-6 * (1 + norm(d.du))) << m.name;
      EXPECT_NEAR(dot(n, d.dv), 0, 1e-6 * (1 + norm(d.dv))) << m.name;
      const std::string name = m.name;
      if (name == "sphere" || name.find("cone") != std::string::npos || name == "torus") {
        // Outward: away from the axis line (sphere: from the centre).
        const KtImpSurf *rec = record(p);
        V3 rel{d.p[0] - rec->origin[0], d.p[1] - rec->origin[1], d.p[2] - rec->origin[2]};
        if (name != "sphere") {
          const double along = dot(rel, v3(rec->w_axis));
          for (int k = 0; k < 3; ++k) rel[k] -= along * rec->w_axis[k];
        }
        if (name == "torus") {
          // From the tube's centre circle.
          const double len = norm(rel);
          for (int k = 0; k < 3; ++k) rel[k] = d.p[k] - (rec->origin[k] + rel[k] / len * rec->field[1]);
        }
        EXPECT_GT(dot(n, rel), 0) << name << " at " << u << ", " << v;
      }
    }
  }
}

/* ---- bounds ------------------------------------------------------------------------------------------ */

TEST_F(Eval, CircleParametersAtBoundsSampleTheExtremesAndTheEnds) {
  const KtDouble x[3] = {1, 0, 0}, z[3] = {0, 0, 1};
  KtDouble values[8];
  int n = 0;
  EXPECT_TRUE(im::circle_parameters_at_bounds(x, z, 0, 1, &n, values));
  EXPECT_EQ(std::vector<double>(values, values + n), (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  EXPECT_TRUE(im::circle_parameters_at_bounds(x, z, 0, 0.1, &n, values));
  EXPECT_EQ(std::vector<double>(values, values + n), (std::vector<double>{0, 0.1}));
  // Every extreme strictly inside: the ends add nothing.
  EXPECT_FALSE(im::circle_parameters_at_bounds(x, z, -0.1, 0.95, &n, values));
  EXPECT_EQ(std::vector<double>(values, values + n), (std::vector<double>{0, 0.25, 0.5, 0.75}));
  // A range past zero finds the extreme of the turn before.
  EXPECT_TRUE(im::circle_parameters_at_bounds(x, z, -0.3, 0.1, &n, values));
  EXPECT_EQ(std::vector<double>(values, values + n), (std::vector<double>{-0.3, -0.25, 0, 0.1}));
}

// Each box holds dense samples of its primitive's range and is no larger than they
// are (up to the sampling's step), for the whole range and a part of it; the tilted
// frames put the extremes of x, y and z at different parameters.
TEST_F(Eval, BoundsHoldEverySampleAndTouchTheExtremes) {
  std::mt19937 rng(19);
  for (const Member &m : members()) {
    KtPrim *p = keep(m.make());
    if (!slot<KtSurfBoundsFunc>(p, KI_SURF_CLASS_BOUNDS)) continue;
    const auto whole = range(p);
    const std::array<double, 4> part{whole[0] + 0.1 * (whole[1] - whole[0]), whole[0] + 0.45 * (whole[1] - whole[0]),
                                     whole[2] + 0.2 * (whole[3] - whole[2]), whole[2] + 0.7 * (whole[3] - whole[2])};
    for (const auto &r : {whole, part}) {
      const auto b = box(p, r);
      std::array<double, 6> seen{1e30, -1e30, 1e30, -1e30, 1e30, -1e30};
      std::uniform_real_distribution<double> U(r[0], r[1]), W(r[2], r[3]);
      const double size = std::max({b[1] - b[0], b[3] - b[2], b[5] - b[4]});
      const double slack = 2e-7 * (1 + size);
      for (int i = 0; i < 10000; ++i) {
        const V3 q = point(p, U(rng), W(rng));
        for (int k = 0; k < 3; ++k) {
          EXPECT_GE(q[k], b[2 * k] - slack) << m.name << " axis " << k;
          EXPECT_LE(q[k], b[2 * k + 1] + slack) << m.name << " axis " << k;
          seen[2 * k] = std::min(seen[2 * k], q[k]);
          seen[2 * k + 1] = std::max(seen[2 * k + 1], q[k]);
        }
      }
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(seen[k], b[k], 0.02 * size) << m.name << " side " << k;
    }
  }
}

// The box of a section that crosses v = 0 of a tube keeps the tube's lowest point.
TEST_F(Eval, ATorusSectionAcrossTheOuterEquatorIsBoxedWhole) {
  const KtDoublePoint o = pt(0, 0, 0), ref = pt(0, 1, 0);
  const KtDoubleVector x = vec(1, 0, 0);
  KtPrim *t = keep(KiPrimitiveCreateTorus(&o, &x, 0.2, 0.8));
  ASSERT_EQ(KiPrimitiveSectionTorus(t, &ref, 360, -100, 100), 0u);
  const auto r = range(t);
  EXPECT_LT(r[2], 0);
  const auto b = box(t, r);
  double lowest = 1e30;
  for (int i = 0; i <= 400; ++i)
    for (int j = 0; j <= 400; ++j) lowest = std::min(lowest, point(t, r[0] + (r[1] - r[0]) * i / 400, r[2] + (r[3] - r[2]) * j / 400)[0]);
  EXPECT_LE(b[0], lowest + 1e-6);
}

}  // namespace
