// Fresnel reflectances against the textbook equations (dielectric, exact conductor
// with a complex index, impedance form), and the scatter directions: where they go,
// the moments of their lobes, their flags, fallbacks and weights.

#include <cmath>
#include <complex>

#include "shading_test.h"

namespace {

using shadetest::ShadingTest;

constexpr double kPi = 3.14159265358979323846;

// The division is done in double and narrowed last, so each component is off by no more than float
// rounding. A zero vector would divide by zero; the tests pass only non-zero ones.
KtVector unit(double x, double y, double z) {
  const double l = std::sqrt(x * x + y * y + z * z);
  return KtVector{static_cast<KtFloat>(x / l), static_cast<KtFloat>(y / l), static_cast<KtFloat>(z / l)};
}
// Each factor is widened before multiplying, so the sums add no float rounding of their own and
// the tight tolerances below measure the vectors themselves.
double dot(const KtVector &a, const KtVector &b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }

// Unpolarised reflectance from Snell's law and the amplitude equations, passing from
// index n1 into index n2 at the angle of incidence whose cosine is ci; 1 beyond the
// critical angle.
double textbook_dielectric(double ci, double n1, double n2) {
  // The sine of the refracted angle. At ci = 1 from 1 into 1.5 it is 0, so ct = 1, rs = rp = -0.2
  // and the result is 0.04, the figure the normal-incidence checks use.
  const double st = n1 / n2 * std::sqrt(1 - ci * ci);
  // This must come before the next square root, whose argument would be negative here and give
  // NaN.
  if (st > 1) return 1;
  const double ct = std::sqrt(1 - st * st);
  const double rs = (n1 * ci - n2 * ct) / (n1 * ci + n2 * ct);
  const double rp = (n1 * ct - n2 * ci) / (n1 * ct + n2 * ci);
  return (rs * rs + rp * rp) / 2;
}

// The exact reflectance of a conductor of complex index n + ik in vacuum.
double textbook_conductor(double ci, double n, double k) {
  // Dividing Snell's law out leaves root = sqrt(m^2 - sin^2) as the only complex root needed. With
  // k = 0 this reduces to the dielectric case: for n = 1.5 at ci = 1, root = 1.5, rs = -0.2, rp =
  // 0.75 / 3.75 = 0.2, and the mean square is 0.04.
  const std::complex<double> m(n, k), m2 = m * m;
  const double s2 = 1 - ci * ci;
  const std::complex<double> root = std::sqrt(m2 - s2);
  const std::complex<double> rs = (ci - root) / (ci + root);
  const std::complex<double> rp = (m2 * ci - root) / (m2 * ci + root);
  // std::norm is the squared magnitude, so no further squaring is wanted.
  return (std::norm(rs) + std::norm(rp)) / 2;
}

// Holds the shader globals that the Fresnel calls read implicitly: those tests set the normal and
// eye ray through incidence() and pass only the optical arguments. The scatter tests pass their
// vectors explicitly.
class OpticsTest : public ShadingTest {
 protected:
  KtShaderGlobals *g = nullptr;
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so incidence() can dereference g and
    // g->N without checks.
    ASSERT_EQ(kernel.start_status, 0u);
    g = KiShaderGetGlobals();
    ASSERT_NE(g, nullptr);
    ASSERT_NE(g->N, nullptr);
  }
  // The point's normal +z, the eye ray arriving at the angle whose cosine is c, from
  // the front (down onto the surface) or from the back.
  void incidence(double c, bool front = true) {
    *g->N = KtVector{0, 0, 1};
    // For c = 0.8 this gives s = 0.6 and a ray of (0.6, 0, -0.8) from the front or (0.6, 0, 0.8)
    // from the back. Only the sign of z tells the sides apart, since the normal stays +z.
    const double s = std::sqrt(1 - c * c);
    g->unitI = front ? unit(s, 0, -c) : unit(s, 0, c);
  }
};

/* ---- Fresnel ------------------------------------------------------------------------------------- */

TEST_F(OpticsTest, TheDielectricFresnelFollowsTheTextbook) {
  // Every row lies below the critical angle; the closest is eta 0.8 at c = 0.7, where the
  // refracted sine is 1.25 * 0.714 = 0.89. Total reflection is checked after the loop.
  struct Case {
    double c, eta;
    bool front;
  } cases[] = {{1.0, 1.5, true},  {0.8, 1.5, true},  {0.3, 1.5, true},  {0.05, 1.5, true}, {1.0, 1.5, false},
               {0.9, 1.5, false}, {0.8, 1.33, false}, {0.5, 2.4, true}, {0.7, 0.8, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.c << " " << k.eta << " " << k.front);
    incidence(k.c, k.front);
    KtFloat F = -1;
    KtVector R{}, T{};
    // From the back the ray leaves the material, so the two indices change places.
    const double want = k.front ? textbook_dielectric(k.c, 1, k.eta) : textbook_dielectric(k.c, k.eta, 1);
    const KtInt32 r = KiFresnelSolidReflect(&F, &R, &T, k.eta);
    EXPECT_NEAR(F, want, 1e-6);
    // Fatal, because the checks on T below mean something only when a transmitted direction was
    // produced.
    ASSERT_EQ(r, want < 1 ? 1 : 0);
    // The mirror direction, and the transmitted one by Snell's law on the far side.
    EXPECT_NEAR(dot(R, *g->N), -dot(g->unitI, *g->N), 1e-6);
    const double n1 = k.front ? 1 : k.eta, n2 = k.front ? k.eta : 1;
    // With the normal along z, the length of T in the xy plane is the sine of the refracted angle.
    EXPECT_NEAR(std::sqrt(T.x * T.x + T.y * T.y), n1 / n2 * std::sqrt(1 - k.c * k.c), 1e-6);
    EXPECT_NEAR(std::sqrt(dot(T, T)), 1.0, 1e-6);
    EXPECT_EQ(T.z < 0, k.front) << "on the far side";
  }
  incidence(1.0);
  KtFloat F = 0;
  EXPECT_EQ(KiFresnelSolidReflect(&F, nullptr, nullptr, 1.5), 1);
  EXPECT_NEAR(F, 0.04, 1e-7) << "normal incidence";
  // From the back at grazing incidence: total internal reflection, no transmitted direction.
  incidence(0.01, false);
  // The nines are a marker: finding one still there shows that T is left unwritten when nothing is
  // transmitted.
  KtVector T{9, 9, 9};
  EXPECT_EQ(KiFresnelSolidReflect(&F, nullptr, &T, 1.5), 0);
  EXPECT_EQ(F, 1.0f);
  EXPECT_EQ(T.x, 9.0f);
}

TEST_F(OpticsTest, TheConductorFresnelIsTheExactComplexForm) {
  // Published optical constants (n, k) of silver and gold in red, green and blue.
  const struct {
    const char *metal;
    KtColour n, k;
  } metals[] = {
      {"silver", {0.155f, 0.117f, 0.138f}, {4.828f, 3.122f, 2.147f}},
      {"gold", {0.143f, 0.374f, 1.442f}, {3.983f, 2.385f, 1.603f}},
      {"glass-like (k = 0)", {1.5f, 1.5f, 1.5f}, {0, 0, 0}},
  };
  // The channels mostly carry different constants, so a mix-up between red, green and blue would
  // show in the metals' rows.
  for (const auto &m : metals) {
    for (double c : {1.0, 0.9, 0.6, 0.3, 0.1}) {
      SCOPED_TRACE(testing::Message() << m.metal << " " << c);
      incidence(c);
      KtColour F{-1, -1, -1};
      KtVector R{};
      KiFresnelReflect(&F, &R, &m.n, &m.k);
      EXPECT_NEAR(F.r, textbook_conductor(c, m.n.r, m.k.r), 2e-6);
      EXPECT_NEAR(F.g, textbook_conductor(c, m.n.g, m.k.g), 2e-6);
      EXPECT_NEAR(F.b, textbook_conductor(c, m.n.b, m.k.b), 2e-6);
      // The ray comes down with z = -c, and mirroring about +z only flips that sign.
      EXPECT_NEAR(R.z, c, 1e-6);
    }
  }
  incidence(1.0);
  const KtColour n{1.5f, 1.5f, 1.5f}, k{0, 0, 0};
  KtColour F{};
  KiFresnelReflect(&F, nullptr, &n, &k);
  EXPECT_NEAR(F.g, 0.04, 1e-7) << "the dielectric value at normal incidence";
}

// The impedance passed is 376.7 divided by the index, about 251.1 for 1.5; with that pairing the
// result must agree with the index-only equations.
TEST_F(OpticsTest, TheImpedanceFormIsTheDielectricFresnelForMatchedImpedances) {
  for (double eta : {1.33, 1.5, 2.4}) {
    for (double c : {1.0, 0.8, 0.4, 0.1}) {
      SCOPED_TRACE(testing::Message() << eta << " " << c);
      incidence(c);
      KtFloat F = -1;
      EXPECT_EQ(KiFresnelReflectCoeff(&F, nullptr, nullptr, eta, 376.7 / eta, nullptr, nullptr), 1);
      EXPECT_NEAR(F, textbook_dielectric(c, 1, eta), 1e-6);
    }
  }
  // The globals' normal itself is normalised; from the back the word at b moves to a.
  incidence(0.9, false);
  *g->N = KtVector{0, 0, 2};
  // The starting values differ so that a move can be told from a swap: a swap would leave 1 in b,
  // whereas the move leaves 0.
  KtNat32 a = 1, b = 7;
  KtFloat F = -1;
  EXPECT_EQ(KiFresnelReflectCoeff(&F, nullptr, nullptr, 1.5, 376.7 / 1.5, &a, &b), 1);
  EXPECT_EQ(*g->N, (KtVector{0, 0, 1}));
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 0u);
  EXPECT_NEAR(F, textbook_dielectric(0.9, 1.5, 1), 1e-6);
  // Past the critical angle from the back: reflectance 1, result 0; the front leaves the words.
  incidence(0.2, false);
  // The sine is 1.5 * 0.98 = 1.47 here, well past the critical angle.
  a = 1, b = 7;
  EXPECT_EQ(KiFresnelReflectCoeff(&F, nullptr, nullptr, 1.5, 376.7 / 1.5, &a, &b), 0);
  EXPECT_EQ(F, 1.0f);
  incidence(0.2);
  a = 1, b = 7;
  KiFresnelReflectCoeff(&F, nullptr, nullptr, 1.5, 376.7 / 1.5, &a, &b);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 7u);
}

/* ---- scattering ---------------------------------------------------------------------------------------- */

struct Moments {
  // The lowest value starts at 2, above any cosine, so the first sample replaces it.
  double mean = 0, square = 0, lowest = 2;
  int n = 0;
  void add(double v) {
    mean += v;
    square += v * v;
    lowest = std::fmin(lowest, v);
    ++n;
  }
  // Needs at least one sample; with none, both moments are 0 / 0.
  double m1() const { return mean / n; }
  double m2() const { return square / n; }
};

// For a density of cos / pi over the hemisphere, the mean cosine is the integral of 2c^2 from 0 to
// 1, which is 2/3, and the mean square that of 2c^3, which is 1/2.
TEST_F(OpticsTest, DiffuseDirectionsAreCosineWeighted) {
  // Normals whose smallest component is each axis in turn (and the ties).
  const KtVector normals[] = {{0, 0, 1}, unit(1, 1, 1), {1, 0, 0}, unit(0.2, -0.9, 0.1), unit(-0.3, 0.1, 0.9),
                              {0, -1, 0}};
  for (const KtVector &N : normals) {
    SCOPED_TRACE(testing::Message() << N.x << " " << N.y << " " << N.z);
    Moments cosine;
    double tangential[3] = {0, 0, 0};
    constexpr int kDraws = 20000;
    for (int i = 0; i < kDraws; ++i) {
      KtVector d{};
      ASSERT_EQ(KiDiffuseScatter(&N, &d), 0u);
      ASSERT_NEAR(dot(d, d), 1.0, 1e-5);
      const double c = dot(d, N);
      cosine.add(c);
      // Removing the part along N leaves the tangential part, which must average to zero if no
      // side is favoured.
      tangential[0] += d.x - c * N.x;
      tangential[1] += d.y - c * N.y;
      tangential[2] += d.z - c * N.z;
    }
    EXPECT_GE(cosine.lowest, -1e-6) << "never below the surface";
    EXPECT_NEAR(cosine.m1(), 2.0 / 3.0, 0.01);
    EXPECT_NEAR(cosine.m2(), 0.5, 0.01);
    for (double t : tangential) EXPECT_NEAR(t / kDraws, 0.0, 0.01) << "symmetric about the normal";
  }
}

// A density proportional to cos^n about N gives a mean cosine of (n + 1) / (n + 2) and a mean
// square of (n + 1) / (n + 3). For n = 20 these are 21/22 = 0.955 and 21/23 = 0.913.
TEST_F(OpticsTest, GlossyLobesHaveTheCosinePowerMoments) {
  const KtVector N = unit(0.1, 0.2, 1.0);
  const KtVector I{-N.x, -N.y, -N.z};
  for (double n : {20.0, 100.0}) {
    SCOPED_TRACE(n);
    Moments lobe;
    for (int i = 0; i < 20000; ++i) {
      KtVector out{}, H{};
      ASSERT_EQ(KiSpecularScatter(&N, static_cast<KtFloat>(n), &I, &out, &H), 0u);
      lobe.add(dot(H, N));
      // The ray arrives along -N, so a lobe normal more than 45 degrees from N would mirror it
      // below the surface. At n = 20 an unrestricted lobe has about 0.0007 of its directions
      // there, some 14 in 20000 draws, so the loop does reach this case.
      ASSERT_GT(dot(out, N), 0.0) << "reflected to the side of the eye";
      ASSERT_NEAR(dot(out, H), -dot(I, H), 1e-5) << "the mirror direction about the lobe normal";
    }
    EXPECT_NEAR(lobe.m1(), (n + 1) / (n + 2), 0.002);
    EXPECT_NEAR(lobe.m2(), (n + 1) / (n + 3), 0.003);
  }
}

TEST_F(OpticsTest, AGrazingGlossyReflectionMayFallBackToADiffuseDirection) {
  const KtVector N{0, 0, 1};
  // The ray is almost in the surface, so a lobe normal tilted slightly away from the eye already
  // sends the mirror direction below it.
  const KtVector I = unit(1, 0, -1e-4);
  int fallbacks = 0;
  for (int i = 0; i < 2000; ++i) {
    KtVector out{}, H{};
    ASSERT_EQ(KiSpecularScatter(&N, 1000.0f, &I, &out, &H), 0u);
    EXPECT_GE(dot(out, N), 0.0);
    // A lobe normal exactly equal to N marks the fallback. The bounds after the loop require both
    // outcomes to occur.
    if (H == N) ++fallbacks;
  }
  EXPECT_GT(fallbacks, 0);
  EXPECT_LT(fallbacks, 2000);
}

TEST_F(OpticsTest, SolidScatterFlagsAndFallbacks) {
  const KtVector N{0, 0, 1};
  // At index 1.5 the refracted sine is about 0.43 for the back ray and 1.5 for the grazing one, so
  // only the latter is totally reflected. Both are far enough from the limit that the narrow lobe
  // used below does not blur the outcome.
  const KtVector front = unit(0.3, 0, -1), back = unit(0.3, 0, 1), grazing_back = unit(1, 0, 0.05);
  struct Case {
    const char *what;
    KtBitfield flags;
    KtVector I;
    KtBitfield want;
  } cases[] = {
      {"nothing allowed", 0, front, 0},
      {"reflection only", KI_SCATTER_REFLECT, front, KI_SCATTER_GLOSSY_REFLECTION},
      {"both, from the front: reflection", KI_SCATTER_REFLECT | KI_SCATTER_TRANSMIT, front,
       KI_SCATTER_GLOSSY_REFLECTION},
      {"both, from the back: transmission", KI_SCATTER_REFLECT | KI_SCATTER_TRANSMIT, back,
       KI_SCATTER_GLOSSY_TRANSMISSION},
      {"both, from the back past the critical angle: nothing", KI_SCATTER_REFLECT | KI_SCATTER_TRANSMIT, grazing_back,
       0},
      {"transmission only", KI_SCATTER_TRANSMIT, front, KI_SCATTER_GLOSSY_TRANSMISSION},
      {"transmission only past the critical angle: reflection", KI_SCATTER_TRANSMIT, grazing_back,
       KI_SCATTER_GLOSSY_REFLECTION},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The flags go in as what is allowed and come back as what happened, so the call gets a copy
    // and the table row stays intact.
    KtBitfield flags = c.flags;
    KtVector out{}, H{};
    ASSERT_EQ(KiSpecularSolidScatter(&N, 5000.0f, &c.I, 1.5f, &flags, &out, &H), 0u);
    EXPECT_EQ(flags, c.want);
    if (flags == KI_SCATTER_GLOSSY_TRANSMISSION) {
      KtVector refracted{};
      // Refraction is taken about the sampled H, not N: the lobe spreads the normal, and the
      // direction must obey Snell's law for that normal.
      ASSERT_TRUE(KiRefract(&refracted, &c.I, &H, 1.5));
      EXPECT_NEAR(dot(out, refracted), 1.0, 1e-5);
    }
  }
}

TEST_F(OpticsTest, FresnelWeightedScatter) {
  const KtVector N{0, 0, 1}, down{0, 0, -1};
  // A narrow lobe at normal incidence: the weights of normal incidence.
  const KtColour n{1.5f, 1.5f, 1.5f}, k{0, 0, 0};
  KtVector out{};
  KtColour w{};
  ASSERT_EQ(KiSpecularFresnelScatter(&N, &n, &k, 1e5f, &down, &out, &w), 0u);
  EXPECT_NEAR(w.r, 0.04, 1e-4);
  EXPECT_NEAR(out.z, 1.0, 1e-4);
  // The two weights are the reflected share and its complement, 0.04 and 0.96.
  struct Case {
    KtBitfield flags, want;
    double weight;
  } cases[] = {
      {KI_SCATTER_REFLECT, KI_SCATTER_GLOSSY_REFLECTION | KI_SCATTER_FRESNEL_WEIGHT, 0.04},
      {KI_SCATTER_TRANSMIT, KI_SCATTER_GLOSSY_TRANSMISSION | KI_SCATTER_FRESNEL_WEIGHT, 0.96},
      {0, 0, -1},
  };
  for (const Case &c : cases) {
    KtBitfield flags = c.flags;
    // The last row allows nothing and expects this -1 back, which shows that the weight is left
    // untouched.
    w = KtColour{-1, -1, -1};
    ASSERT_EQ(KiSpecularSolidFresnelScatter(&N, 1e5f, &down, 1.5f, &flags, &out, &w), 0u);
    EXPECT_EQ(flags, c.want);
    EXPECT_NEAR(w.g, c.weight, 1e-4) << std::hex << c.flags;
  }
}

TEST_F(OpticsTest, TheIntegralOfTheGlossyLobe) {
  for (KtFloat e : {0.0f, 2.0f, 8.0f, 100.0f}) {
    KtDouble out = 0;
    EXPECT_EQ(KsSpecularScatterIntegral(nullptr, nullptr, nullptr, e, &out), 0u);
    // The value is the integral of cos^(e+1) over the hemisphere, 2 pi / (e + 2): pi for e = 0 and
    // pi / 2 for e = 2.
    EXPECT_NEAR(out, 2 * kPi / (e + 2), 1e-12) << e;
  }
  // The three leading pointers may be null, as in the loop above, but a null result pointer is
  // refused.
  EXPECT_EQ(KsSpecularScatterIntegral(nullptr, nullptr, nullptr, 1.0f, nullptr), 0x20000012u);
}

}  // namespace
