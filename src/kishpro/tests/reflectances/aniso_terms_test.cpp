// The anisotropic reflection terms: the two classes made at the start with their
// methods, the series of the highlight integral, the reflection model against a
// brute-force integration over the cross-section of the grooves, the evaluation
// over a ring of light samples (grazing views included), the clamps of the term
// calls, and the copies the model states keep.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "ki_anisotropic.h"
#include "ki_fault.hpp"
#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_reflectance.h"
#include "ki_support.hpp"
#include "po_aniso.h"
#include "po_test_kernel.h"

namespace {

constexpr double kPi = std::numbers::pi;
using Term = void (*)(KtReflectanceClass *, KtShaderGlobals *, KtLightSample *, KtColour *);
using Copy = KtStatus (*)(KtReflectanceClass *, void **);
using Destroy = KtStatus (*)(KtReflectanceClass *, void *);
using Compare = KtStatus (*)(KtReflectanceClass *, void *, void *, KtInt32 *);

KtVector unit(double x, double y, double z) {
  const double l = std::sqrt(x * x + y * y + z * z);
  return {static_cast<KtFloat>(x / l), static_cast<KtFloat>(y / l), static_cast<KtFloat>(z / l)};
}
double dot(const KtVector &a, const KtVector &b) { return double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z; }

KtFloat series(const KtAnisotropicUniforms &u, KtFloat x) {
  return po::ki_po_chebev(-po::kHalfPi, po::kHalfPi, u.coefficients, u.count, x);
}

struct Uniforms {
  explicit Uniforms(double n) : u(KiAnisotropicTermUniforms(n)) {}
  ~Uniforms() { KiDeallocate(u); }
  KtAnisotropicUniforms *u;
};

class AnisoTerms : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kernel.start_status & KI_STATUS_FAIL, 0u); }
  potest::Kernel kernel;
};

TEST_F(AnisoTerms, TheModuleMakesBothClassesWithTheirMethodsAndItsEndRemovesThem) {
  for (KtNat32 id : {KI_REFLCLASS_ANISOTROPIC_DIFFUSE, KI_REFLCLASS_ANISOTROPIC_SPECULAR}) {
    KtReflectanceClass *cls = KiReflectanceClassFindById(id);
    ASSERT_NE(cls, nullptr) << id;
    for (KtNat32 slot : {0u, 3u, 4u, 5u}) EXPECT_NE(KiReflectanceClassGetMethod(cls, slot), nullptr) << id << slot;
  }
  EXPECT_NE(KiReflectanceClassGetMethod(KiReflectanceClassFindById(9), 0),
            KiReflectanceClassGetMethod(KiReflectanceClassFindById(10), 0));
  EXPECT_EQ(po::ks_po_term_reflection_terms(), 0u);
  EXPECT_EQ(KiReflectanceClassFindById(9), nullptr);
  EXPECT_EQ(KiReflectanceClassFindById(10), nullptr);
  // With no class a term adds nothing and says so.
  Uniforms series(1);
  KtColour out{1, 1, 1};
  KtVector d{1, 0, 0};
  EXPECT_EQ(KiAnisotropicDiffuseTerm(series.u, &out, 1, &d, 1, 0), KI_STATUS_BAD_ARG);
  EXPECT_EQ(out.r + out.g + out.b, 0.0f);
  EXPECT_EQ(po::ks_po_init_reflection_terms(), 0u);
  EXPECT_NE(KiReflectanceClassFindById(9), nullptr);
}

// S(pi/2) - S(-pi/2) is the integral of cos^(n+1) over [-pi/2, pi/2]; S(y) follows
// the running integral as closely as ten terms can; the slots past the count stay zero.
TEST_F(AnisoTerms, TheSeriesIntegratesThePowerOfTheCosine) {
  for (double n : {1.0, 3.0, 4.0, 10.0}) {
    const double tolerance = n > 4 ? 3e-2 : 2e-3;
    Uniforms s(n);
    ASSERT_NE(s.u, nullptr);
    EXPECT_EQ(s.u->count, 10);
    for (KtNat32 i = KI_ANISOTROPIC_COUNT; i < KI_ANISOTROPIC_COEFFICIENTS; ++i) EXPECT_EQ(s.u->coefficients[i], 0.0f);
    EXPECT_NEAR(series(*s.u, -po::kHalfPi), 0.0, tolerance) << n;
    double running = 0;
    const int steps = 4000;
    for (int i = 0; i < steps; ++i) {
      const double t = -kPi / 2 + (i + 0.5) * kPi / steps;
      running += std::pow(std::cos(t), n + 1) * kPi / steps;
      if ((i + 1) % 500 == 0) {
        const auto y = static_cast<KtFloat>(-kPi / 2 + (i + 1) * kPi / steps);
        EXPECT_NEAR(series(*s.u, y), running, tolerance) << n << " at " << y;
      }
    }
  }
  Uniforms one(1), three(3);
  EXPECT_NEAR(series(*one.u, po::kHalfPi) - series(*one.u, -po::kHalfPi), kPi / 2, 1e-3);
  EXPECT_NEAR(series(*three.u, po::kHalfPi) - series(*three.u, -po::kHalfPi), 3 * kPi / 8, 1e-3);
}

TEST_F(AnisoTerms, SeriesWithoutMemoryIsNullOrZero) {
  {
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiAnisotropicTermUniforms(2), nullptr);
  }
  for (std::uint64_t nth : {2u, 3u}) {
    ki::fault::arm(ki::fault::Site::allocate, nth);
    KtAnisotropicUniforms *u = KiAnisotropicTermUniforms(2);
    ki::fault::disarm(ki::fault::Site::allocate);
    ASSERT_NE(u, nullptr) << nth;
    EXPECT_EQ(u->count, 10);
    for (KtFloat c : u->coefficients) EXPECT_EQ(c, 0.0f);
    KiDeallocate(u);
  }
}

/* ---- the model against a brute-force cross-section ------------------------------------------- */

// The cross-section in the plane of N and the unit groove direction D, with the
// light's side as +x: cylinders of radius 1 at x = k d, a floor at y = h. A point is
// reached from a direction when it faces it and no cylinder lies in the way.
struct Section {
  double d, h;
  bool blocked(double px, double py, double ux, double uy, int skip) const {
    for (int k = -3; k <= 3; ++k) {
      if (k == skip) continue;
      const double cx = px - k * d, b = cx * ux + py * uy, c = cx * cx + py * py - 1;
      if (c < 0) return true;  // inside a neighbour: overlapped away
      if (b < 0 && b * b - c > 0) return true;
    }
    return false;
  }
};

struct Reference {
  double kd, ks;
};

Reference brute_force(double d, double h, const KtVector &L, const KtVector &V, const KtVector &N,
                      const KtVector &D, double n) {
  const Section sec{d, h};
  const double sl = dot(L, D) < 0 ? -1 : 1;  // +x toward the light
  auto in_plane = [&](const KtVector &v, double &x, double &y) {
    x = sl * dot(v, D);
    y = dot(v, N);
    const double l = std::hypot(x, y);
    x /= l;
    y /= l;
  };
  double lx, ly, vx, vy;
  in_plane(L, lx, ly);
  in_plane(V, vx, vy);
  KtVector H{L.x + V.x, L.y + V.y, L.z + V.z};
  H = unit(H.x, H.y, H.z);
  const double cos_v = vy;
  double arc_lv = 0, arc_spec = 0, arc_v = 0, floor_v = 0, floor_lv = 0;
  const int steps = 200000;
  for (int i = 0; i < steps; ++i) {
    const double phi = -kPi / 2 + (i + 0.5) * kPi / steps, dphi = kPi / steps;
    const double px = std::sin(phi), py = std::cos(phi);
    if (py < h) continue;
    const double facing_v = px * vx + py * vy;
    if (facing_v <= 0 || sec.blocked(px, py, vx, vy, 0)) continue;
    arc_v += facing_v * dphi / cos_v;
    if (px * lx + py * ly <= 0 || sec.blocked(px, py, lx, ly, 0)) continue;
    // The normal of the section point in 3-D.
    const KtVector m{static_cast<KtFloat>(sl * px * D.x + py * N.x), static_cast<KtFloat>(sl * px * D.y + py * N.y),
                     static_cast<KtFloat>(sl * px * D.z + py * N.z)};
    arc_lv += dot(L, m) * facing_v * dphi / cos_v;
    arc_spec += std::pow(std::max(0.0, dot(H, m)), n) * facing_v * dphi / cos_v;
  }
  const double w = std::sqrt(1 - h * h);
  for (int i = 0; i < steps && d - 2 * w > 0; ++i) {
    const double dx = (d - 2 * w) / steps, x = w + (i + 0.5) * dx;
    if (sec.blocked(x, h, vx, vy, 99)) continue;
    floor_v += dx;
    if (!sec.blocked(x, h, lx, ly, 99)) floor_lv += dx;
  }
  const double T = floor_v + arc_v;
  return {(arc_lv + dot(N, L) * floor_lv) / T, (arc_spec + std::pow(std::max(0.0, dot(H, N)), n) * floor_lv) / T};
}

TEST_F(AnisoTerms, TheModelAgreesWithAnIntegrationOverTheCrossSection) {
  struct Case {
    double d, h;
    KtVector L, V;
    double n;
  };
  const Case cases[] = {
      {4, 0, unit(0.5, 0.3, 0.8), unit(0.3, -0.2, 0.9), 4},      // lone cylinders, same side
      {2, 0, unit(-0.6, 0.1, 0.7), unit(0.4, 0.2, 0.8), 10},     // touching, opposite sides
      {1.5, 0.3, unit(0.2, 0.5, 0.6), unit(0.1, 0, 1), 4},       // overlapping, floor hidden
      {3, 0.5, unit(0.9, 0, 0.3), unit(-0.5, 0.1, 0.6), 10},     // low light: shadowed floor
      {3.5, 0.2, unit(0.3, 0.2, 0.9), unit(0.35, -0.1, 0.9), 4}, // near the mirror direction
      {1, 0.9, unit(-0.4, 0.4, 0.8), unit(-0.2, 0, 1), 4},        // shallow grooves
  };
  const KtVector N{0, 0, 1};
  for (const Case &c : cases) {
    Uniforms s(c.n);
    KtVector L = c.L, D{1, 0, 0};
    const KtVector I{-c.V.x, -c.V.y, -c.V.z};
    const po::AnisoFactors f = po::ki_po_aniso_get_diffuse_and_specular(
        *s.u, static_cast<KtFloat>(c.n), static_cast<KtFloat>(c.d), static_cast<KtFloat>(c.h), &L, N, I, &D);
    const Reference r = brute_force(c.d, c.h, c.L, c.V, N, D, c.n);
    EXPECT_NEAR(f.kd, r.kd, 0.01 + 0.01 * r.kd) << c.d << " " << c.h;
    EXPECT_NEAR(f.ks, r.ks, 0.01 + 0.03 * r.ks) << c.d << " " << c.h;
  }
}

TEST_F(AnisoTerms, TheModelsFrameAndGuards) {
  Uniforms s(4);
  const KtVector N = unit(0, 0.6, 0.8);
  const KtVector I = unit(0.1, -0.3, -1);
  // A direction along N becomes N x e, e the axis of N's smallest component (x here).
  KtVector L = unit(0.2, 0.1, 1), D = N;
  po::ki_po_aniso_get_diffuse_and_specular(*s.u, 4, 1, 0, &L, N, I, &D);
  EXPECT_NEAR(D.x, 0, 1e-6);
  EXPECT_NEAR(D.y, N.z, 1e-6);
  EXPECT_NEAR(D.z, -N.y, 1e-6);
  EXPECT_NEAR(dot(L, L), 1.0, 1e-6) << "the light's direction is normalised in place";
  // Any other direction comes back as its tangent-plane projection.
  KtVector D2{1, 1, 0};
  L = unit(0.2, 0.1, 1);
  po::ki_po_aniso_get_diffuse_and_specular(*s.u, 4, 1, 0, &L, N, I, &D2);
  EXPECT_NEAR(dot(D2, N), 0, 1e-6);
  EXPECT_NEAR(D2.x, 1, 1e-6);
  // A light across the grooves' plane (L.D = 0) counts as on the positive side: the
  // same as a light tipped the least bit that way.
  KtVector along = unit(0, 0.3, 1), tipped = unit(1e-7, 0.3, 1), X1{1, 0, 0}, X2{1, 0, 0};
  const KtVector Nz{0, 0, 1}, Iz = unit(-0.3, 0, -1);
  const po::AnisoFactors a = po::ki_po_aniso_get_diffuse_and_specular(*s.u, 4, 2.5f, 0.2f, &along, Nz, Iz, &X1);
  const po::AnisoFactors b = po::ki_po_aniso_get_diffuse_and_specular(*s.u, 4, 2.5f, 0.2f, &tipped, Nz, Iz, &X2);
  EXPECT_NEAR(a.kd, b.kd, 1e-4);
  EXPECT_NEAR(a.ks, b.ks, 1e-4);
  // d = 2 and h = 0 leave no floor between the cylinders: a light straight above
  // and the viewer straight above see the tops only, which are fully lit.
  KtVector top{0, 0, 1}, X3{1, 0, 0};
  const po::AnisoFactors c = po::ki_po_aniso_get_diffuse_and_specular(*s.u, 4, 2, 0, &top, Nz, KtVector{0, 0, -1}, &X3);
  EXPECT_TRUE(std::isfinite(c.kd) && std::isfinite(c.ks));
  EXPECT_NEAR(c.kd, brute_force(2, 0, KtVector{0, 0, 1}, KtVector{0, 0, 1}, Nz, X3, 4).kd, 0.01);
}

// Where an angle of the model has no direction to measure (a light along the groove
// axis has no projection on the grooves' cross-section; a light straight against the
// view has no half vector; a half vector along the axis has none on the section) the
// terms stay finite: the light along the axis gives what a light tipped the least bit
// off it gives, and without a half vector there is no highlight.
TEST_F(AnisoTerms, TheModelStaysFiniteWhereItsAnglesHaveNoDirection) {
  Uniforms s(4);
  const KtVector N{0, 0, 1};
  struct Case {
    const char *name;
    KtVector L, V, nearby;  // nearby: the light tipped off the undefined direction
    bool highlight_vanishes;
  };
  const Case cases[] = {
      {"light along the axis", KtVector{0, 1, 0}, unit(0.3, -0.2, 0.9), unit(0, 1, 1e-5), false},
      {"no half vector", unit(-0.3, 0.2, -0.9), unit(0.3, -0.2, 0.9), unit(-0.3, 0.2 + 1e-5, -0.9), true},
      {"half vector along the axis", unit(0.3, 0.5, -0.4), unit(-0.3, 0.5, 0.4), unit(0.3, 0.5, -0.4), true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (const double d : {1.5, 3.0})
      for (const double h : {0.0, 0.3}) {
        KtVector L = c.L, D{1, 0, 0}, L2 = c.nearby, D2{1, 0, 0};
        const KtVector I{-c.V.x, -c.V.y, -c.V.z};
        const po::AnisoFactors f = po::ki_po_aniso_get_diffuse_and_specular(
            *s.u, 4, static_cast<KtFloat>(d), static_cast<KtFloat>(h), &L, N, I, &D);
        const po::AnisoFactors g = po::ki_po_aniso_get_diffuse_and_specular(
            *s.u, 4, static_cast<KtFloat>(d), static_cast<KtFloat>(h), &L2, N, I, &D2);
        EXPECT_TRUE(std::isfinite(f.kd) && std::isfinite(f.ks)) << d << " " << h << ": " << f.kd << " " << f.ks;
        EXPECT_NEAR(f.kd, g.kd, 1e-3) << d << " " << h;
        if (c.highlight_vanishes) {
          EXPECT_EQ(f.ks, 0.0f) << d << " " << h;
        } else {
          EXPECT_NEAR(f.ks, g.ks, 1e-3) << d << " " << h;
        }
      }
  }
}

/* ---- evaluation and term calls, with a lighting oracle standing in for the lights ------------ */

struct Probe {
  KtLightSample *ring = nullptr;
  KtAnisotropicData seen{};
  KtStatus answer = 0;
} g_probe;

KtStatus ring_oracle(struct _KtShadingModuleContext *, KtReflectanceClass *cls, KtColour *out) {
  if (const auto *d = static_cast<const KtAnisotropicData *>(KiReflectanceClassGetData(cls))) g_probe.seen = *d;
  auto term = reinterpret_cast<Term>(KiReflectanceClassGetMethod(cls, KI_REFLCLASS_METHOD_TERM));
  term(cls, KiShaderGetGlobals(), g_probe.ring, out);
  return g_probe.answer;
}

class AnisoEvaluation : public AnisoTerms {
 protected:
  void SetUp() override {
    AnisoTerms::SetUp();
    g = KiShaderGetGlobals();
    g->N = &normal;
    g->unitI = unit(-0.3, 0.1, -1);
    oracle = KsLightingOracleCreate();
    oracle->function = ring_oracle;
    for (KtNat32 id : {9u, 10u}) ASSERT_EQ(KsLightingOracleSet(id, oracle), 0u);
    g_probe = Probe{};
  }
  void TearDown() override {
    for (KtNat32 id : {9u, 10u}) KsLightingOracleSet(id, nullptr);
    KsLightingOracleDestroy(oracle);
  }
  // A ring of samples.
  void ring_of(std::initializer_list<std::pair<KtColour, KtVector>> lights) {
    samples.assign(lights.size(), KtLightSample{});
    size_t i = 0;
    for (auto [c, l] : lights) {
      samples[i].colour = c;
      samples[i].direction = l;
      samples[i].next = &samples[(i + 1) % lights.size()];
      ++i;
    }
    g_probe.ring = samples.data();
  }
  KtShaderGlobals *g = nullptr;
  KtVector normal{0, 0, 1};
  KtLightingOracle *oracle = nullptr;
  std::vector<KtLightSample> samples;
};

TEST_F(AnisoEvaluation, TheTermsSumTheRingAndClampTheirArguments) {
  Uniforms s(4);
  const KtVector l1 = unit(0.3, 0.2, 1), l2 = unit(-0.5, 0.1, 0.7);
  ring_of({{{1, 0.5f, 0.25f}, l1}, {{0.5f, 0.5f, 1}, l2}});
  struct Case {
    double d, h, used_d, used_h;
  };
  const Case cases[] = {{0.005, -0.5, 0.01, 0}, {1, 0.5, 1, 0.5}, {3, 1.5, 3, 0.99}};
  for (const Case &c : cases) {
    for (bool specular : {false, true}) {
      KtVector D{1, 0.2f, 0.3f};
      KtColour out{9, 9, 9};
      const KtStatus st = specular ? KiAnisotropicSpecularTerm(s.u, &out, 4, &D, c.d, c.h)
                                   : KiAnisotropicDiffuseTerm(s.u, &out, 4, &D, c.d, c.h);
      EXPECT_EQ(st, 0u);
      EXPECT_EQ(g_probe.seen.distance, c.used_d);
      EXPECT_EQ(g_probe.seen.height, c.used_h);
      EXPECT_EQ(g_probe.seen.exponent, 4.0);
      EXPECT_EQ(g_probe.seen.direction, &D) << "the caller's direction, by reference";
      EXPECT_NEAR(D.z, 0, 1e-6) << "projected in place";
      // The sum of the two samples' factors, with the clamped arguments.
      KtVector a = l1, b = l2, Da{1, 0.2f, 0.3f}, Db{1, 0.2f, 0.3f};
      const auto d = static_cast<KtFloat>(c.used_d), h = static_cast<KtFloat>(c.used_h);
      const po::AnisoFactors fa = po::ki_po_aniso_get_diffuse_and_specular(*s.u, 4, d, h, &a, normal, g->unitI, &Da);
      const po::AnisoFactors fb = po::ki_po_aniso_get_diffuse_and_specular(*s.u, 4, d, h, &b, normal, g->unitI, &Db);
      const double ka = specular ? fa.ks : fa.kd, kb = specular ? fb.ks : fb.kd;
      EXPECT_NEAR(out.r, 1 * ka + 0.5 * kb, 1e-5);
      EXPECT_NEAR(out.b, 0.25 * ka + 1 * kb, 1e-5);
    }
  }
  // The generic term's status comes back.
  g_probe.answer = 0x40000002;
  KtVector D{1, 0, 0};
  KtColour out;
  EXPECT_EQ(KiAnisotropicSpecularTerm(s.u, &out, 4, &D, 1, 0), 0x40000002u);
  // A null series adds no light and fails.
  g_probe.answer = 0;
  out = KtColour{1, 1, 1};
  EXPECT_EQ(KiAnisotropicDiffuseTerm(nullptr, &out, 4, &D, 1, 0), KI_STATUS_BAD_ARG);
  EXPECT_EQ(out.r + out.g + out.b, 0.0f);
}

TEST_F(AnisoEvaluation, AGrazingViewTakesTheSimpleFormulas) {
  Uniforms s(3);
  g->unitI = unit(-1, 0, -0.0005);  // V.N = 0.0005
  const KtVector front = unit(0.3, 0, 1), back = unit(0.2, 0, -1);
  ring_of({{{1, 1, 1}, front}, {{1, 1, 1}, back}});
  KtVector D{1, 0, 0};
  KtColour diff, spec;
  ASSERT_EQ(KiAnisotropicDiffuseTerm(s.u, &diff, 3, &D, 1, 0), 0u);
  // N.L unclamped: the light behind subtracts.
  EXPECT_NEAR(diff.r, front.z + back.z, 1e-6);
  ASSERT_EQ(KiAnisotropicSpecularTerm(s.u, &spec, 3, &D, 1, 0), 0u);
  const KtVector V{-g->unitI.x, -g->unitI.y, -g->unitI.z};
  const double m_front = 0.5 * (V.z + front.z), m_back = 0.5 * (V.z + back.z);
  ASSERT_LT(m_back, 0);
  EXPECT_NEAR(spec.g, std::pow(m_front, 3), 1e-6) << "the mean of V and L away from N adds nothing";
}

TEST_F(AnisoEvaluation, CopiesKeepTheCallAndCompareWithinTheirTolerance) {
  Uniforms s(4);
  ring_of({{{1, 1, 1}, unit(0.3, 0.2, 1)}});
  KtReflectanceClass *cls = KiReflectanceClassFindById(9);
  auto copy = reinterpret_cast<Copy>(KiReflectanceClassGetMethod(cls, 3));
  auto destroy = reinterpret_cast<Destroy>(KiReflectanceClassGetMethod(cls, 4));
  auto compare = reinterpret_cast<Compare>(KiReflectanceClassGetMethod(cls, 5));
  KtColour diffuse{0.1f, 0.2f, 0.3f}, specular{0.4f, 0.5f, 0.6f};
  KtVector D{1, 0, 0};
  KtAnisotropicData data{s.u, &diffuse, &specular, 4, &D, 1, 0.25};
  void *none = &data;
  KiReflectanceClassSetData(cls, nullptr);
  ASSERT_EQ(copy(cls, &none), 0u);
  EXPECT_EQ(none, nullptr) << "no current data, no copy";
  KiReflectanceClassSetData(cls, &data);
  void *a = nullptr, *b = nullptr;
  ASSERT_EQ(copy(cls, &a), 0u);
  auto differs = [&](double exponent) {
    data.exponent = exponent;
    EXPECT_EQ(copy(cls, &b), 0u);
    KtInt32 verdict = -1;
    EXPECT_EQ(compare(cls, a, b, &verdict), 0u);
    destroy(cls, b);
    return verdict;
  };
  EXPECT_EQ(differs(4), 0);
  EXPECT_EQ(differs(4 + 5e-5), 0);
  EXPECT_EQ(differs(4 + 2e-4), 1);
  EXPECT_EQ(differs(NAN), 1);
  data.exponent = 4;
  specular.b = 0.61f;
  EXPECT_EQ(differs(4), 1) << "the results byte for byte";
  specular.b = 0.6f;
  s.u->coefficients[50] = 1;
  EXPECT_EQ(differs(4), 1) << "the whole block";
  s.u->coefficients[50] = 0;
  KtInt32 verdict = -1;
  EXPECT_EQ(compare(cls, a, nullptr, &verdict), 0u);
  EXPECT_EQ(verdict, 0) << "a null copy is the same as anything";
  // Every allocation of a copy failing in turn: no copy, 0x40000006, nothing left.
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    void *c = &data;
    const KtStatus st = copy(cls, &c);
    if (ki::fault::injected(ki::fault::Site::allocate) == 0) return destroy(cls, c), void();
    EXPECT_EQ(st, KI_STATUS_FATAL_MEMORY);
    EXPECT_EQ(c, nullptr);
  });
  EXPECT_EQ(runs, 5u);
  EXPECT_EQ(destroy(cls, nullptr), 0u);
  destroy(cls, a);
  KiReflectanceClassSetData(cls, nullptr);
}

}  // namespace
