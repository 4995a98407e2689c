// Curvature at facet vertices against closed forms: a sphere, a cylinder and a
// saddle, a sphere's pole where the estimate comes from the neighbourhood, and a
// plane whose parametrisation is degenerate everywhere.

#include <cmath>

#include "fa_curvature.h"
#include "fa_test.h"
#include "kimultit.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

enum class Shape { sphere, cylinder, saddle, flat };

// A test surface: its class table answers second derivatives in closed form.
struct Surface {
  // This must stay the first member: derivs2 casts the KtSurfaceObject pointer it receives back to
  // a Surface, which works because both share one address.
  KtSurfaceObject object;
  Shape shape;
  // The radius of the sphere and the cylinder; the saddle and the degenerate plane ignore it.
  double r;
};

void set(KtDouble *out, double x, double y, double z) { out[0] = x, out[1] = y, out[2] = z; }

// Sphere (longitude u, latitude v), cylinder (angle u, height v), saddle
// z = u^2 - v^2, and the plane (u + v, u + v, 0) that never has two directions.
void evaluate(const Surface &s, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv, KtDouble *duu,
              KtDouble *duv, KtDouble *dvv) {
  const double u = uv[0], v = uv[1], r = s.r;
  switch (s.shape) {
    case Shape::sphere: {
      // With this parametrisation du x dv points away from the centre: at u = v = 0 it is (0, r,
      // 0) x (0, 0, r) = (r^2, 0, 0). At the poles cos v vanishes and takes du with it.
      const double cu = std::cos(u), su = std::sin(u), cv = std::cos(v), sv = std::sin(v);
      set(p, r * cv * cu, r * cv * su, r * sv);
      set(du, -r * cv * su, r * cv * cu, 0);
      set(dv, -r * sv * cu, -r * sv * su, r * cv);
      set(duu, -r * cv * cu, -r * cv * su, 0);
      set(duv, r * sv * su, -r * sv * cu, 0);
      set(dvv, -r * cv * cu, -r * cv * su, -r * sv);
      break;
    }
    case Shape::cylinder:
      set(p, r * std::cos(u), r * std::sin(u), v);
      set(du, -r * std::sin(u), r * std::cos(u), 0);
      set(dv, 0, 0, 1);
      set(duu, -r * std::cos(u), -r * std::sin(u), 0);
      set(duv, 0, 0, 0);
      set(dvv, 0, 0, 0);
      break;
    // At the origin the unit normal is (0, 0, 1), so duu and dvv give the principal curvatures 2
    // and -2 directly.
    case Shape::saddle:
      set(p, u, v, u * u - v * v);
      set(du, 1, 0, 2 * u);
      set(dv, 0, 1, -2 * v);
      set(duu, 0, 0, 2);
      set(duv, 0, 0, 0);
      set(dvv, 0, 0, -2);
      break;
    // du and dv are the same vector at every (u, v), so moving to a neighbouring point finds no
    // usable normal either.
    default:  // the degenerate plane
      set(p, u + v, u + v, 0);
      set(du, 1, 1, 0);
      set(dv, 1, 1, 0);
      set(duu, 0, 0, 0);
      set(duv, 0, 0, 0);
      set(dvv, 0, 0, 0);
      break;
  }
}

KtStatus derivs2(KtSurfaceObject *o, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv, KtDouble *duu,
                 KtDouble *duv, KtDouble *dvv) {
  evaluate(*reinterpret_cast<Surface *>(o), uv, p, du, dv, duu, duv, dvv);
  return 0;
}
KtStatus derivs1(KtSurfaceObject *o, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv) {
  KtDouble a[3], b[3], c[3];
  return derivs2(o, uv, p, du, dv, a, b, c);
}

KtSurfaceObjectClass table() {
  // Value-initialised, so the entries not assigned here are null.
  KtSurfaceObjectClass t{};
  t.derivs1 = derivs1;
  t.derivs2 = derivs2;
  return t;
}
KtSurfaceObjectClass g_table = table();

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntrySurfaces);
    KiInstallModule(KiEntryFaceter);
    start_status = KiSystemStart();
  }
  // The default initialiser runs before the constructor body, so the status assigned there is the
  // one that remains.
  KtStatus start_status = 0;
};

struct Result {
  KtStatus status;
  float k[5];  // Gaussian, mean, absolute, minimum, maximum
};

// Evaluates the surface, builds its unit normal and asks for all five curvatures. A normal_sign of
// -1 turns the normal round, which swaps the sign of the mean and principal values but not of the
// Gaussian one.
Result at(Surface &s, const FaSurfaceRecord &record, double u, double v, double normal_sign = 1) {
  const KtDouble uv[2] = {u, v};
  KtDouble p[3], du[3], dv[3], duu[3], duv[3], dvv[3];
  evaluate(s, uv, p, du, dv, duu, duv, dvv);
  KtDouble n[3] = {du[1] * dv[2] - du[2] * dv[1], du[2] * dv[0] - du[0] * dv[2], du[0] * dv[1] - du[1] * dv[0]};
  double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // On the sphere this length is r^2 cos v. With r = 2 and v = kPi / 2 rounding leaves about
  // 2.4e-16 rather than zero, so the test needs a threshold; the degenerate plane gives exactly 0.
  if (len < 1e-12) {  // the pole and the degenerate plane: the normal the surface would have
    set(n, 0, 0, 1);
    len = 1;
  }
  for (double &x : n) x *= normal_sign / len;
  Result r{};
  // No row expects -7, so a slot the call leaves unwritten shows up as a mismatch.
  for (float &x : r.k) x = -7;
  const FaCurvatureOut out{{&r.k[0], &r.k[1], &r.k[2], &r.k[3], &r.k[4]}};
  r.status = KsFacetCalculateCurvature(&record, uv, n, du, dv, duu, duv, dvv, fa::kCurvAll, out);
  return r;
}

TEST(FacetCurvature, MatchesClosedFormsAndFallsBackWhereTheFormIsSingular) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  const double r = 2;
  const float nan = std::nanf("");
  // The absolute value is |k1| + |k2|. For the cylinder with r = 2 the principal curvatures are
  // -0.5 and 0, so the Gaussian is 0, the mean -0.25 and the absolute 0.5.
  const struct {
    const char *name;
    Shape shape;
    double range[4];
    double u, v, normal_sign;
    KtStatus status;
    float k[5];  // NaN: not checked
    float tolerance;
  } rows[] = {
      {"sphere, outward normal", Shape::sphere, {0, 2 * kPi, -kPi / 2, kPi / 2}, 0.3, 0.4, 1, 0,
       {1 / (r * r), -1 / r, 2 / r, -1 / r, -1 / r}, 1e-6f},
      {"sphere, inward normal", Shape::sphere, {0, 2 * kPi, -kPi / 2, kPi / 2}, 1.1, -0.7, -1, 0,
       {1 / (r * r), 1 / r, 2 / r, 1 / r, 1 / r}, 1e-6f},
      {"cylinder", Shape::cylinder, {0, 2 * kPi, 0, 1}, 0.5, 0.5, 1, 0, {0, -1 / (2 * r), 1 / r, -1 / r, 0}, 1e-6f},
      {"saddle centre", Shape::saddle, {-1, 1, -1, 1}, 0, 0, 1, 0, {-4, 0, 4, -2, 2}, 1e-6f},
      {"sphere pole", Shape::sphere, {0, 2 * kPi, -kPi / 2, kPi / 2}, 1.0, kPi / 2, 1, 0,
       {1 / (r * r), -1 / r, 2 / r, nan, nan}, 1e-3f},
      {"degenerate plane", Shape::flat, {0, 1, 0, 1}, 0.5, 0.5, 1, 0x40000022u, {0, 0, 0, 0, 0}, 0},
  };
  for (const auto &row : rows) {
    Surface s{{&g_table, 0}, row.shape, r};
    // The pole row's v = kPi / 2 is the upper end of this range, so neighbouring points inside it
    // lie on one side of v.
    FaSurfaceRecord record{&s.object, {row.range[0], row.range[1], row.range[2], row.range[3]}};
    const Result got = at(s, record, row.u, row.v, row.normal_sign);
    EXPECT_EQ(got.status, row.status) << row.name;
    for (int i = 0; i < 5; ++i)
      if (!std::isnan(row.k[i])) {
        // The degenerate row has tolerance 0: its slots must hold exact zeros although the status
        // is not 0.
        EXPECT_NEAR(got.k[i], row.k[i], row.tolerance) << row.name << " value " << i;
      }
  }
  // At an umbilic both principal curvatures are one value, and at a saddle the
  // absolute curvature is the spread between them.
  Surface sphere{{&g_table, 0}, Shape::sphere, r};
  FaSurfaceRecord record{&sphere.object, {0, 2 * kPi, -kPi / 2, kPi / 2}};
  // These latitudes stay short of the poles at about +-1.571, so the normal comes from du x dv.
  for (double v : {-1.2, -0.3, 0.0, 0.8, 1.4}) {
    const Result got = at(sphere, record, 0.7, v);
    // The comparison is exact: even a rounding difference between minimum and maximum fails.
    EXPECT_EQ(got.k[3], got.k[4]) << v;
    EXPECT_FALSE(std::isnan(got.k[3])) << v;
  }
  Surface saddle{{&g_table, 0}, Shape::saddle, 1};
  FaSurfaceRecord saddle_record{&saddle.object, {-1, 1, -1, 1}};
  const Result s = at(saddle, saddle_record, 0, 0);
  EXPECT_LT(s.k[0], 0);
  EXPECT_FLOAT_EQ(s.k[2], s.k[4] - s.k[3]);
}

TEST(FacetCurvature, OnlyTheSelectedSlotsAreWritten) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  Surface s{{&g_table, 0}, Shape::cylinder, 1};
  const KtDouble uv[2] = {0, 0};
  KtDouble p[3], du[3], dv[3], duu[3], duv[3], dvv[3];
  evaluate(s, uv, p, du, dv, duu, duv, dvv);
  // The outward unit normal at angle 0, where the point is (1, 0, 0) and duu is (-1, 0, 0); the
  // curvatures are therefore -1 and 0, their mean -0.5.
  const KtDouble n[3] = {1, 0, 0};
  float mean = -7, maximum = -7;
  const FaCurvatureOut out{{nullptr, &mean, nullptr, nullptr, &maximum}};
  // The record may be null here because du and dv are independent at this point. The mask has to
  // agree with the two non-null slots.
  EXPECT_EQ(KsFacetCalculateCurvature(nullptr, uv, n, du, dv, duu, duv, dvv, fa::kCurvMean | fa::kCurvMaximum, out),
            0u);
  EXPECT_FLOAT_EQ(mean, -0.5f);
  EXPECT_FLOAT_EQ(maximum, 0);
}

}  // namespace
