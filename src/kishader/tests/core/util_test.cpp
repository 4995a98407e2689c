// Shading utilities: smooth step, the rectangular-wave integral, reflection,
// refraction, normal reversal and clamping, the shading random numbers, the
// perturbed index and the prototype accessors.

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/si_core.h"
#include "shading_test.h"

namespace {

using namespace shadetest;

KtVector v3(float x, float y, float z) { return KtVector{x, y, z}; }
double dot(const KtVector &a, const KtVector &b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }
double length(const KtVector &a) { return std::sqrt(dot(a, a)); }
KtVector unit(const KtVector &a) {
  const double l = length(a);
  return v3(float(a.x / l), float(a.y / l), float(a.z / l));
}

TEST(ShadingUtilities, SmoothStep) {
  struct Case {
    double low, high, x, expected;
  };
  const Case cases[] = {{0, 1, 0, 0},      {0, 1, 1, 1},   {0, 1, 0.5, 0.5}, {0, 1, -3, 0},      {0, 1, 7, 1},
                        {2, 4, 2.5, 0.125}, {2, 4, 3.5, 0.875}, {-1, 1, 0, 0.5}, {1, 1, 1, 0}};
  for (const Case &c : cases) EXPECT_FLOAT_EQ(KiSmoothStep(c.low, c.high, c.x), c.expected) << c.low << " " << c.x;
  // Monotone between the ends.
  float last = 0;
  for (int i = 0; i <= 100; ++i) {
    const float f = KiSmoothStep(0, 1, i / 100.0);
    EXPECT_GE(f, last);
    last = f;
  }
}

// The wave is on over [k, k + duty); a fine numerical integral is the reference.
double integral(double from, double to, double duty) {
  const int steps = 200000;
  const double h = (to - from) / steps;
  double sum = 0;
  for (int i = 0; i < steps; ++i) {
    const double x = from + (i + 0.5) * h;
    if (x - std::floor(x) < duty) sum += h;
  }
  return sum;
}

TEST(ShadingUtilities, RectangularWaveIntegral) {
  struct Case {
    float from, to, duty;
  };
  const Case cases[] = {{0.2f, 0.4f, 0.5f},  {0.6f, 0.9f, 0.5f},  {0.2f, 2.3f, 0.5f},  {-1.7f, 0.4f, 0.25f},
                        {0.0f, 10.0f, 0.1f}, {3.3f, 3.35f, 0.9f}, {-3.5f, -0.2f, 0.75f}, {0.45f, 5.55f, 0.5f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " " << c.to << " " << c.duty);
    EXPECT_NEAR(KiRectWaveIntegration(c.from, c.to, c.duty), integral(c.from, c.to, c.duty), 1e-4);
  }
  EXPECT_NEAR(KiRectWaveIntegration(0.2f, 0.4f, 0.5f), 0.2f, 1e-6);
  EXPECT_NEAR(KiRectWaveIntegration(0.6f, 0.9f, 0.5f), 0.0f, 1e-6);
  EXPECT_NEAR(KiRectWaveIntegration(0.2f, 2.3f, 0.5f), 1.1f, 1e-6);
}

TEST(ShadingUtilities, ReflectionMirrorsAboutTheNormal) {
  KtVector out{};
  const KtVector i = v3(1, -1, 0), n = v3(0, 1, 0);
  KiReflect(&out, &i, &n);
  EXPECT_EQ(out.x, 1.0f);
  EXPECT_EQ(out.y, 1.0f);
  EXPECT_EQ(out.z, 0.0f);
  const KtVector j = v3(0.3f, 0.4f, -0.5f), m = unit(v3(1, 2, 3));
  KiReflect(&out, &j, &m);
  EXPECT_NEAR(dot(out, m), -dot(j, m), 1e-6) << "the normal component turns round";
  EXPECT_NEAR(length(out), length(j), 1e-6);
}

// Snell's law: eta_1 sin(theta_1) = eta_2 sin(theta_2), with eta the index of the side
// the normal points to over the other.
TEST(ShadingUtilities, RefractionFollowsSnellsLaw) {
  const KtVector n = v3(0, 0, 1);
  struct Case {
    double angle;  // of incidence, degrees
    double eta;
    bool entering;  // against the normal
  };
  const Case cases[] = {{0, 1.5, true},  {30, 1.5, true}, {60, 1.5, true},  {85, 1.33, true},
                        {20, 1.5, false}, {40, 1.5, false}, {30, 0.8, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.angle << " " << c.eta << " " << c.entering);
    const double a = c.angle * M_PI / 180;
    const KtVector i = v3(float(std::sin(a)), 0, float(c.entering ? -std::cos(a) : std::cos(a)));
    KtVector out{};
    ASSERT_EQ(KiRefract(&out, &i, &n, c.eta), 1u);
    EXPECT_NEAR(length(out), 1.0, 1e-5);
    const double sin_out = std::sqrt(out.x * out.x + out.y * out.y);
    const double ratio = c.entering ? 1 / c.eta : c.eta;  // sin(out) / sin(in)
    EXPECT_NEAR(sin_out, std::sin(a) * ratio, 1e-5);
    EXPECT_EQ(out.z < 0, c.entering) << "goes on through the surface";
    EXPECT_GE(out.x, 0.0f);
  }
  // Total internal reflection: leaving glass beyond the critical angle leaves out alone.
  for (double angle : {42.5, 60.0, 89.0}) {
    const double a = angle * M_PI / 180;
    const KtVector i = v3(float(std::sin(a)), 0, float(std::cos(a)));
    KtVector out = v3(7, 7, 7);
    EXPECT_EQ(KiRefract(&out, &i, &n, 1.5), 0u) << angle;
    EXPECT_EQ(out.x, 7.0f);
  }
  // The same index on both sides changes nothing.
  const KtVector i = unit(v3(0.3f, 0.2f, -1));
  KtVector out{};
  ASSERT_EQ(KiRefract(&out, &i, &n, 1.0), 1u);
  EXPECT_NEAR(out.x, i.x, 1e-6);
  EXPECT_NEAR(out.y, i.y, 1e-6);
  EXPECT_NEAR(out.z, i.z, 1e-6);
}

// The refracted direction is formed in single precision; only d = eta^2 - 1 + c^2 is
// formed in double. A direction formed in double and rounded at the end differs in
// the last bits at these angles.
TEST(ShadingUtilities, RefractionIsFormedInSinglePrecision) {
  const KtVector n = v3(0, 0, 1);
  for (const bool entering : {true, false})
    for (const int degrees : {1, 4, 6, 9, 17, 33}) {
      SCOPED_TRACE(testing::Message() << degrees << " " << entering);
      const double eta = entering ? 1.5 : 1.2;
      const double a = degrees * M_PI / 180;
      const KtVector i = v3(float(std::sin(a)), 0, float(entering ? -std::cos(a) : std::cos(a)));
      const float c = n.x * i.x + n.y * i.y + n.z * i.z;
      const float cc = entering ? -c : c;
      const float k = float(entering ? 1 / eta : eta);
      const float d = float((entering ? eta * eta : 1 / (eta * eta)) - 1 + double(cc) * cc);
      const float u = entering ? cc - std::sqrt(d) : std::sqrt(d) - cc;
      KtVector out{};
      ASSERT_EQ(KiRefract(&out, &i, &n, eta), 1u);
      EXPECT_EQ(out.x, k * (i.x + u * n.x));
      EXPECT_EQ(out.y, k * (i.y + u * n.y));
      EXPECT_EQ(out.z, k * (i.z + u * n.z));
    }
}

// Clamping leaves a normal alone unless the reflection dips within 0.1 degree of the
// surface; then the reflection rises above it, to 0.1 degree where the blend of the
// two normals is well conditioned (single precision throughout).
TEST(ShadingUtilities, ClampNormalKeepsReflectionsAboveTheSurface) {
  const KtVector ng = v3(0, 0, 1);
  const double floor_height = std::sin(0.1 * M_PI / 180);
  enum Expect { kUnchanged, kAbove, kAtTenthDegree };
  struct Case {
    KtVector n, i;
    Expect expect;
  };
  const Case cases[] = {
      {v3(0, 0, 1), unit(v3(1, 0, -1)), kUnchanged},                  // the geometric normal, a steep ray
      {v3(0, 0, 1), unit(v3(1, 0, -0.0005f)), kUnchanged},            // grazing along Ng: nothing to blend, no NaN
      {unit(v3(-0.2f, 0, 1)), unit(v3(1, 0, -0.5f)), kUnchanged},     // tilted away: the reflection stays up
      {unit(v3(0.3f, 0.2f, 1)), unit(v3(0.2f, 1, 0.5f)), kUnchanged}, // I from behind
      {unit(v3(0.5f, 0, 1)), unit(v3(1, 0, -0.5f)), kAtTenthDegree},  // tilted: the reflection went below
      {unit(v3(0.2f, 0, 1)), unit(v3(1, 0, -0.1f)), kAtTenthDegree},
      {unit(v3(0.01f, 0, 1)), unit(v3(1, 0, -0.0005f)), kAbove},      // grazing, slightly tilted
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.n.x << " " << c.i.x << " " << c.i.z);
    KtVector n = c.n;
    KiClampNormal(&n, &c.i, &ng);
    if (c.expect == kUnchanged) {
      EXPECT_EQ(n.x, c.n.x);
      EXPECT_EQ(n.y, c.n.y);
      EXPECT_EQ(n.z, c.n.z);
      continue;
    }
    EXPECT_NEAR(length(n), 1.0, 1e-6);
    KtVector r{};
    KiReflect(&r, &c.i, &n);
    const double height = dot(r, ng) / length(r);
    EXPECT_GT(height, 0.0);
    if (c.expect == kAtTenthDegree) {
      EXPECT_NEAR(height, floor_height, 2e-5);
    }
  }
}

TEST_F(ShadingTest, ReversingNormalsActsInsideSolidsOnly) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  KiShaderGlobalsReset();
  g->Ng = v3(0, 1, 0);
  KiReverseNormals();
  EXPECT_EQ(g->N->z, 1.0f);
  EXPECT_EQ(g->Ng.y, 1.0f);
  g->inside_solid = 1;
  KiReverseNormals();
  EXPECT_EQ(g->N->z, -1.0f);
  EXPECT_EQ(g->Ng.y, -1.0f);
}

// The generator is the C library's 48-bit one: the same sequence as nrand48 from the
// state an initialisation with the seed gives.
TEST_F(ShadingTest, ShadingRandomNumbersAreTheThreadsOwnGenerator) {
  for (KtNat32 seed : {0u, 1u, 0x43218765u, 0xFFFFFFFFu}) {
    ASSERT_EQ(KiShadeRandomInitialise(seed), 0u);
    unsigned short x[3] = {0x330E, static_cast<unsigned short>(seed & 0xFFFF), static_cast<unsigned short>(seed >> 16)};
    for (int i = 0; i < 50; ++i) {
      const long n = nrand48(x);
      ASSERT_EQ(KiShadeRandomFloat(), static_cast<float>(n) * (1.0f / 2147483648.0f)) << seed << " " << i;
    }
    ASSERT_EQ(KiShadeRandomInitialise(seed), 0u);
    unsigned short y[3] = {0x330E, static_cast<unsigned short>(seed & 0xFFFF), static_cast<unsigned short>(seed >> 16)};
    for (int i = 0; i < 20; ++i) {
      const double d = KiShadeRandomDouble();
      EXPECT_EQ(d, static_cast<double>(nrand48(y)) * 4.656612873e-10);
      EXPECT_GE(d, 0.0);
      EXPECT_LT(d, 1.0);
    }
  }
}

TEST(ShadingUtilities, RandomNumbersNeedTheModule) {
  Kernel kernel({.shading = false});
  EXPECT_EQ(KiShadeRandomInitialise(5), si::kNotStarted);
  EXPECT_EQ(KiShadeRandomFloat(), 0.0f);
  EXPECT_EQ(KiShadeRandomDouble(), 0.0);
}

TEST(ShadingUtilities, TheModulesSeedIsItsOwn) {
  Kernel kernel;
  unsigned short x[3] = {0x330E, 0x8765, 0x4321};
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(KiShadeRandomFloat(), static_cast<float>(nrand48(x)) * (1.0f / 2147483648.0f)) << i;
}

TEST_F(ShadingTest, ThePerturbedIndexStaysInTheUnitRange) {
  for (float value : {-0.5f, 0.0f, 0.3f, 1.0f, 1.5f})
    for (float amount : {0.0f, 0.5f, 4.0f}) {
      const float r = ks_si_perturbed_index(value, 0.25f, 0.75f, 3.0f, amount);
      EXPECT_GE(r, 0.0f);
      EXPECT_LE(r, 1.0f);
    }
  // The thread's 2D noise (Perlin by default) moves the index by (noise - 0.5) x amount.
  const float n = KiNoise2(0.1f * 3.0f, 0.2f * 3.0f);
  ASSERT_NE(n, 0.5f);
  EXPECT_FLOAT_EQ(ks_si_perturbed_index(0.3f, 0.1f, 0.2f, 3.0f, 0.5f), (n - 0.5f) * 0.5f + 0.3f);
}

KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }

TEST_F(ShadingTest, AccessorsReadThePrototype) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "accessed", nothing,
                     {{"first", ki::data_float(1)}, {"second", ki::data_float(2)}}));
  KtShader *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "accessed");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(ks_si_shader_get_name(s), "accessed");
  EXPECT_EQ(ks_si_shader_get_class(s), KI_SHADER_CLASS_COLOUR);
  EXPECT_EQ(ks_si_proto_get_current_version(s->prototype), 0x07000000u);
  EXPECT_EQ(ks_si_shader_get_arg_count(s), 2);
  EXPECT_EQ(ks_si_shader_get_name(nullptr), nullptr);
  EXPECT_EQ(ks_si_shader_get_class(nullptr), 0u);
  KiShaderDestroy(s);
}

}  // namespace
