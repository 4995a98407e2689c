// Normals and first and second derivatives at degenerate points: the class's own
// answer when it has a direction, else the corners of a parameter box that grows
// inside the range until they give one, and an end to the search when they never do.

#include <chrono>
#include <vector>

#include "sf_test.h"

namespace {

using namespace sftest;

// A surface object whose operations are the test's: the point evaluated is recorded.
struct Surface {
  KtSurfaceObject object{};
  KtSurfaceObjectClass table{};
  std::vector<std::array<double, 2>> samples;
  // The operations as functions of (u, v).
  std::function<bool(double, double, double *)> normal;
  std::function<bool(double, double, double *, double *)> derivs;  // Su, Sv
  std::function<void(double, double, double *, double *, double *)> second;  // Suu, Suv, Svv
};

// The object is the record's first member.
Surface *of(KtSurfaceObject *s) { return reinterpret_cast<Surface *>(s); }

KtStatus op_normal(KtSurfaceObject *s, const KtDouble *uv, KtDouble *n) {
  of(s)->samples.push_back({uv[0], uv[1]});
  return of(s)->normal(uv[0], uv[1], n) ? 0 : KI_STATUS_FAIL;
}
KtStatus op_derivs1(KtSurfaceObject *s, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv) {
  of(s)->samples.push_back({uv[0], uv[1]});
  p[0] = uv[0], p[1] = uv[1], p[2] = 7;
  return of(s)->derivs(uv[0], uv[1], du, dv) ? 0 : KI_STATUS_FAIL;
}
KtStatus op_derivs2(KtSurfaceObject *s, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv, KtDouble *duu,
                    KtDouble *duv, KtDouble *dvv) {
  const KtStatus st = op_derivs1(s, uv, p, du, dv);
  of(s)->second(uv[0], uv[1], duu, duv, dvv);
  return st;
}

void make(Surface &s, KtNat32 flags) {
  s.table.normal = op_normal;
  s.table.derivs1 = op_derivs1;
  s.table.derivs2 = op_derivs2;
  KsSurfaceCreate(&s.object, &s.table, flags);
}

void put(double *out, double x, double y, double z) { out[0] = x, out[1] = y, out[2] = z; }

struct Normals : ::testing::Test {
  void SetUp() override { ASSERT_EQ(k.start_status, 0u); }
  Kernel k;
};

TEST_F(Normals, TheClassNormalComesBackUnscaledOrReversed) {
  for (KtNat32 flags : {0u, KI_SURF_FLAG_REVERSED}) {
    Surface s;
    s.normal = [](double, double, double *n) { return put(n, 0, 0, 2), true; };
    make(s, flags | KI_SURF_OBJECT_HAS_NORMAL);
    double uv[2] = {0.5, 0.5}, n[3];
    EXPECT_EQ(KiSurfaceGetNormal(&s.object, uv, nullptr, n), 0u);
    EXPECT_EQ(n[2], flags ? -2.0 : 2.0);
    EXPECT_EQ(KiSurfaceCalculateNormal(&s.object, uv, nullptr, n), 0u);
    EXPECT_EQ(n[2], flags ? -2.0 : 2.0);
    EXPECT_EQ(s.samples.size(), 2u) << "no sampling around a usable normal";
  }
}

TEST_F(Normals, FromDerivativesTheHandednessBitsChooseTheSide) {
  const struct {
    KtNat32 flags;
    double z;
  } cases[] = {{0, 1}, {KI_SURF_FLAG_REVERSED, -1}, {KI_SURF_FLAG_LEFT_HANDED, -1},
               {KI_SURF_FLAG_REVERSED | KI_SURF_FLAG_LEFT_HANDED, 1}};
  for (const auto &c : cases) {
    Surface s;
    s.derivs = [](double, double, double *du, double *dv) { return put(du, 2, 0, 0), put(dv, 0, 3, 0), true; };
    make(s, c.flags | KI_SURF_OBJECT_HAS_DERIVS);
    const double uv[2] = {0, 0}, su[3] = {1, 0, 0}, sv[3] = {0, 1, 0};
    double n[3];
    EXPECT_EQ(KiSurfaceGetNormalFromDerivs(&s.object, uv, nullptr, su, sv, n), 0u);
    EXPECT_EQ((std::vector<double>(n, n + 3)), (std::vector<double>{0, 0, c.z})) << std::hex << c.flags;
    EXPECT_EQ(KiSurfaceCalculateNormal(&s.object, uv, nullptr, n), 0u);
    EXPECT_EQ(n[2], c.z) << "through the class's derivatives";
  }
  Surface none;
  make(none, 0);
  double uv[2] = {0, 0}, n[3] = {5, 5, 5};
  EXPECT_EQ(KiSurfaceCalculateNormal(&none.object, uv, nullptr, n), 0x40000012u);
  EXPECT_EQ(n[0], 5.0) << "untouched";
}

TEST_F(Normals, APoleGivesTheUnitAverageOfTheFirstUsableCorners) {
  Surface s;
  // The unit sphere by longitude u and latitude v; the class has no normal at the poles.
  s.normal = [](double u, double v, double *n) {
    if (std::fabs(v - M_PI / 2) < 1e-12) return put(n, 0, 0, 0), true;
    return put(n, std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v)), true;
  };
  make(s, KI_SURF_OBJECT_HAS_NORMAL);
  const double range[4] = {0, 2 * M_PI, -M_PI / 2, M_PI / 2};
  const double uv[2] = {M_PI, M_PI / 2};
  double n[3];
  ASSERT_EQ(KiSurfaceGetNormal(&s.object, uv, range, n), 0u);
  const double du = 0.02 * M_PI, v = M_PI / 2 - 0.01 * M_PI;
  const double x = -2 * std::cos(v) * std::cos(du), z = 2 * std::sin(v), l = std::hypot(x, z);
  EXPECT_NEAR(n[0], x / l, 1e-15);
  EXPECT_EQ(n[1], 0.0) << "a component below 1e-10 is exactly 0";
  EXPECT_NEAR(n[2], z / l, 1e-15);
  EXPECT_EQ(s.samples.size(), 5u) << "the point and one pass";
}

TEST_F(Normals, TheBoxStaysInsideTheRange) {
  Surface s;
  s.normal = [](double u, double v, double *n) { return put(n, 0, 0, u == 0 && v == 0 ? 0 : 1), true; };
  make(s, KI_SURF_OBJECT_HAS_NORMAL);
  const double range[4] = {0, 1, 0, 1}, uv[2] = {0, 0};
  double n[3];
  ASSERT_EQ(KiSurfaceGetNormal(&s.object, uv, range, n), 0u);
  const std::vector<std::array<double, 2>> want = {{0, 0}, {0, 0}, {0.01, 0}, {0.01, 0.01}, {0, 0.01}};
  EXPECT_EQ(s.samples, want);
}

TEST_F(Normals, EverySearchEndsWhenNothingGivesADirection) {
  const double range[4] = {0, 1, 0, 1}, uv[2] = {0.5, 0.5};
  const auto start = std::chrono::steady_clock::now();
  for (const double *r : {range, static_cast<const double *>(nullptr)}) {
    Surface s;
    s.normal = [](double, double, double *n) { return put(n, 0, 0, 0), true; };
    s.derivs = [](double, double, double *du, double *dv) { return put(du, 0, 0, 0), put(dv, 0, 0, 0), true; };
    s.second = [](double, double, double *a, double *b, double *c) { put(a, 1, 0, 0), put(b, 1, 0, 0), put(c, 1, 0, 0); };
    make(s, 0);
    const double zero[3] = {0, 0, 0};
    double n[3], p[3], su[3], sv[3], suu[3], suv[3], svv[3];
    EXPECT_EQ(KiSurfaceGetNormalFromDerivs(&s.object, uv, r, zero, zero, n), 0x40000022u);
    EXPECT_EQ((std::vector<double>(n, n + 3)), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(s.samples.size(), 20u) << "five passes";
    EXPECT_EQ(KiSurfaceGetNormal(&s.object, uv, r, n), 0x40000022u);
    EXPECT_EQ((std::vector<double>(n, n + 3)), (std::vector<double>{0, 0, 1}));
    EXPECT_EQ(KiSurfaceGetNonZeroDerivatives(&s.object, uv, r, p, su, sv), 0x40000022u);
    EXPECT_EQ(KiSurfaceGetNonZeroDerivatives2(&s.object, uv, r, p, su, sv, suu, suv, svv), 0x40000022u);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A pass whose four samples all fail ends the search at once.
  Surface failing;
  failing.normal = [](double u, double, double *n) { return put(n, 0, 0, 0), u == 0.5; };
  failing.derivs = [](double u, double, double *du, double *dv) { return put(du, 0, 0, 0), put(dv, 0, 0, 0), u == 0.5; };
  make(failing, 0);
  double n[3], p[3], su[3], sv[3];
  const double zero[3] = {0, 0, 0};
  EXPECT_EQ(KiSurfaceGetNormal(&failing.object, uv, range, n), 0x40000022u);
  EXPECT_EQ(KiSurfaceGetNormalFromDerivs(&failing.object, uv, range, zero, zero, n), 0x40000022u);
  EXPECT_EQ(KiSurfaceGetNonZeroDerivatives(&failing.object, uv, range, p, su, sv), 0x40000022u);
  EXPECT_EQ(failing.samples.size(), 1u + 4u + 4u + 1u + 4u) << "one pass each";
  // A failing evaluation at the point itself is answered as it is.
  Surface broken;
  broken.normal = [](double, double, double *) { return false; };
  make(broken, 0);
  EXPECT_EQ(KiSurfaceGetNormal(&broken.object, uv, range, n), 2u);
}

TEST_F(Normals, DerivativesAreRepairedFromTheCornersThatGiveThem) {
  // P = (u^2, v^2, uv): at (0, 0) both first derivatives vanish; Suv is (0, 0, 1).
  Surface s;
  s.derivs = [](double u, double v, double *du, double *dv) { return put(du, 2 * u, 0, v), put(dv, 0, 2 * v, u), true; };
  s.second = [](double, double, double *a, double *b, double *c) { put(a, 2, 0, 0), put(b, 0, 0, 1), put(c, 0, 2, 0); };
  make(s, 0);
  const double range[4] = {0, 1, 0, 1}, uv[2] = {0, 0};
  double p[3], su[3], sv[3], suu[3], suv[3], svv[3];
  ASSERT_EQ(KiSurfaceGetNonZeroDerivatives2(&s.object, uv, range, p, su, sv, suu, suv, svv), 0u);
  // Three of the four corners (0.01 apart) give each derivative.
  EXPECT_NEAR(su[0], 0.04 / 3, 1e-15);
  EXPECT_NEAR(su[2], 0.02 / 3, 1e-15);
  EXPECT_NEAR(sv[1], 0.04 / 3, 1e-15);
  EXPECT_NEAR(sv[2], 0.02 / 3, 1e-15);
  EXPECT_EQ((std::vector<double>(suv, suv + 3)), (std::vector<double>{0, 0, 1})) << "averaged once";
  EXPECT_EQ((std::vector<double>(suu, suu + 3)), (std::vector<double>{2, 0, 0}));
  EXPECT_EQ((std::vector<double>(svv, svv + 3)), (std::vector<double>{0, 2, 0}));
  EXPECT_EQ((std::vector<double>(p, p + 3)), (std::vector<double>{0, 0, 7})) << "the point at (u, v)";
  // The first-derivative form repairs the same way.
  double su1[3], sv1[3];
  ASSERT_EQ(KiSurfaceGetNonZeroDerivatives(&s.object, uv, range, p, su1, sv1), 0u);
  EXPECT_EQ((std::vector<double>(su1, su1 + 3)), (std::vector<double>(su, su + 3)));
  // A usable derivative is left as the class gave it, and so are its second ones.
  Surface cone;  // (v cos u, v sin u, v): Su vanishes at the apex, Sv does not
  cone.derivs = [](double u, double v, double *du, double *dv) {
    return put(du, -v * std::sin(u), v * std::cos(u), 0), put(dv, std::cos(u), std::sin(u), 1), true;
  };
  cone.second = [](double u, double v, double *a, double *b, double *c) {
    put(a, -v * std::cos(u), -v * std::sin(u), 0), put(b, -std::sin(u), std::cos(u), 0), put(c, 0, 0, 0);
  };
  make(cone, 0);
  const double apex[2] = {1, 0}, around[4] = {0, 2, 0, 1};
  ASSERT_EQ(KiSurfaceGetNonZeroDerivatives2(&cone.object, apex, around, p, su, sv, suu, suv, svv), 0u);
  EXPECT_EQ((std::vector<double>(sv, sv + 3)), (std::vector<double>{std::cos(1), std::sin(1), 1}));
  const double a = 0.98, b = 1.02, h = 0.01;  // the two corners at v = 0.01 give Su
  EXPECT_NEAR(su[0], -h * (std::sin(a) + std::sin(b)) / 2, 1e-15);
  EXPECT_NEAR(suv[0], -(std::sin(a) + std::sin(b)) / 2, 1e-15);
}

}  // namespace
