// "wrapped anisotropic": its registration, the uniforms its arguments give (the
// exponent and its whole-number form, the scales, the pixel size without a view), the
// scratch table against the system generator's sequence (and the generator left
// alone), the window average of the noise, and the shading of samples with the terms
// given by lighting oracles: the plain anisotropic case, shared table entries for
// negative s, the full function's footprint branches, and a load without memory.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "ki_anisotropic.h"
#include "ki_fault.hpp"
#include "ki_lighting.h"
#include "ki_noise.h"
#include "ki_numeric.h"
#include "ki_reflectance.h"
#include "ki_shader_checks.h"
#include "ki_shader_instance.h"
#include "ki_shpro.hpp"
#include "ki_shslte.hpp"
#include "ki_support.hpp"
#include "po_aniso.h"
#include "po_test_kernel.h"
#include "reflectance_checks.h"

namespace {

constexpr KtNat32 kReflectance = KI_SHADER_CLASS_REFLECTANCE;
constexpr const char *kName = "wrapped anisotropic";
enum : KtNat32 { kSums = 6, kHalf = 7, kTable = 8, kPixel = 9, kOrtho = 10, kFromView = 11 };

KtColour g_diffuse{0, 0, 0}, g_specular{0, 0, 0};
KtStatus diffuse_oracle(struct _KtShadingModuleContext *, KtReflectanceClass *, KtColour *out) {
  *out = g_diffuse;
  return 0;
}
KtStatus specular_oracle(struct _KtShadingModuleContext *, KtReflectanceClass *, KtColour *out) {
  *out = g_specular;
  return 0;
}

_data colour(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

class WrappedAnisotropic : public potest::ReflectanceTest {
 protected:
  void SetUp() override {
    ReflectanceTest::SetUp();
    g->N = &normal;
    g->Pw = &pw;
    g->dPds = &dpds;
    g->dPdt = &dpdt;
    g->Ng = KtVector{0, 0, 1};
    g->unitI = KtVector{0, 0, -1};
    g->modI = 1;
    g->ds = 1;
  }
  KtShader *make() { return ReflectanceTest::make(kName); }
  static _data *uniforms(KtShader *s) {
    EXPECT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
    return data_of(s)->uniforms;
  }
  // One sample through the preview (2) or full (3) entry, white surface, at (s, t).
  KtColour shade(KtShader *s, KtNat32 entry, KtFloat ss, KtFloat tt) {
    EXPECT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
    g->Co = KtColour{1, 1, 1};
    g->s = ss;
    g->t = tt;
    dpds = KtVector{1, 0, 0};
    potest::run_entry(s, entry, g);
    return g->Co;
  }
  // The factor F the sample's light was scaled by, with diffuse light 1, no
  // specular and no ambient light.
  double factor(KtShader *s, KtNat32 entry, KtFloat ss, KtFloat tt) {
    g_diffuse = KtColour{1, 1, 1};
    g_specular = KtColour{0, 0, 0};
    const KtColour c = shade(s, entry, ss, tt);
    KtColour amb{0, 0, 0};
    KiAmbientTerm(&amb);
    return (c.r - arg(s, "ambient factor") * amb.r) / arg(s, "diffuse factor");
  }
  static double arg(KtShader *s, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u);
    return v.value.flt;
  }

  potest::Oracles diffuse{diffuse_oracle, {KI_REFLCLASS_ANISOTROPIC_DIFFUSE}};
  potest::Oracles specular{specular_oracle, {KI_REFLCLASS_ANISOTROPIC_SPECULAR}};
  KtVector normal{0, 0, 1}, dpds{1, 0, 0}, dpdt{0, 1, 0};
  KtPoint pw{0, 0, 0};
};

TEST_F(WrappedAnisotropic, RegistersAsTheLibraryDescribesIt) {
  potest::expect_registered({kName,
                             {3, 0, 4, 35, 0, 1, 0, 0, 0},
                             {2, 3, 4, 5, 6},
                             false,
                             {"Co", "Pw", "Ng", "s", "t", "dPds", "dPdt", "unitI", "modI", "ds", "specular_power"},
                             17,
                             4,
                             12});
  KtShader *s = make();
  const std::pair<const char *, double> defaults[] = {
      {"floor height", 0}, {"cylinder distance", 1}, {"scratches", 0.3f}, {"scratches thickness", 0.006f},
      {"scratches variation", 0.15f}, {"scratches variation scale", 0.2f}};
  for (auto [name, v] : defaults) EXPECT_FLOAT_EQ(arg(s, name), v) << name;
}

TEST(WrappedAnisotropicDescriptor, AnAllocationFailureRegistersNoPrototype) {
  potest::expect_descriptors_fail_cleanly({{kss_wrapped_anisotropic_reflect, kName}});
}

TEST_F(WrappedAnisotropic, TheUniformsOfTheArguments) {
  KtShader *s = make();
  struct Case {
    KtFloat roughness, n;
    KtInt32 whole;
  };
  const Case cases[] = {{0.25f, 4, 4}, {0.3f, 3.3333333f, 0}, {0.333f, 3.003003f, 3}, {0.1f, 10, 10}, {0.0999f, 10.01001f, 0}};
  for (const Case &c : cases) {
    set(s, "roughness", c.roughness);
    const _data *u = uniforms(s);
    EXPECT_FLOAT_EQ(u[0].value.flt, c.n) << c.roughness;
    EXPECT_EQ(u[1].value.int32, c.whole) << c.roughness;
    const auto *series = static_cast<const KtAnisotropicUniforms *>(u[5].value.ptr);
    ASSERT_NE(series, nullptr);
    EXPECT_EQ(series->count, 10);
  }
  set(s, "diffuse factor", 0.75f);
  set(s, "specular factor", 0.5f);
  const _data c = colour(1, 0.5f, 0.25f);
  ASSERT_EQ(KiShaderSetArg(s, "specular colour", &c), 0u);
  set(s, "scratches thickness", 0.004f);
  set(s, "scratches variation scale", 0.5f);
  const _data *u = uniforms(s);
  EXPECT_FLOAT_EQ(arg(s, "reflectance kd"), 0.75f);
  EXPECT_FLOAT_EQ(u[2].value.colour.g, 0.25f);
  EXPECT_FLOAT_EQ(u[2].value.colour.b, 0.125f);
  EXPECT_FLOAT_EQ(u[3].value.flt, 250);
  EXPECT_FLOAT_EQ(u[4].value.flt, 2);
  EXPECT_FLOAT_EQ(u[kHalf].value.flt, 0.002f);
  // No view to read here: the footprint is measured in the shader's own units.
  EXPECT_EQ(u[kPixel].value.flt, 1.0f);
  EXPECT_EQ(u[kOrtho].value.nat32, 0u);
  EXPECT_EQ(u[kFromView].value.boolean, 0u);
}

// The table is the sequence of srand48(1234) and lrand48() x 2^-31, and making it
// neither reseeds nor draws from the system generator.
TEST_F(WrappedAnisotropic, TheScratchTableIsTheSeededSequenceAndLeavesTheSystemGeneratorAlone) {
  KiRandomInitialise(99);
  const KtFloat first = KiRandomFloat(), second = KiRandomFloat();
  KiRandomInitialise(99);
  EXPECT_EQ(KiRandomFloat(), first);
  KtShader *s = make();
  EXPECT_EQ(KiRandomFloat(), second) << "the system sequence goes on undisturbed";
  const auto *table = static_cast<const KtFloat *>(uniforms(s)[kTable].value.ptr);
  ASSERT_NE(table, nullptr);
  srand48(1234);
  for (int i = 0; i < 128; ++i)
    EXPECT_EQ(table[i], static_cast<KtFloat>(static_cast<double>(lrand48()) * 0x1p-31)) << i;
}

TEST_F(WrappedAnisotropic, TheWindowAverageOfTheNoise) {
  KtShader *s = make();
  const auto *sums = static_cast<const po::NoiseSums *>(uniforms(s)[kSums].value.ptr);
  ASSERT_NE(sums, nullptr);
  EXPECT_EQ(sums->size, 512u);
  EXPECT_EQ(sums->last, 511u);
  EXPECT_FLOAT_EQ(sums->data[0], KiNoise1(0));
  const KtFloat whole = (sums->data[511] - sums->data[0]) / 511;
  for (KtFloat x : {0.0f, 100.0f, -3.0f, 300.0f}) EXPECT_FLOAT_EQ(po::po_sample_sat(*sums, x, 1000), whole) << x;
  EXPECT_EQ(po::po_sample_sat(*sums, 50, 0), 0.0f) << "narrower than 1e-6 steps";
  // A window of a few table steps is the noise's mean over it; x and x + 256 agree.
  double mean = 0;
  for (int i = 0; i < 1000; ++i) mean += KiNoise1(97.3 + 6 * (i + 0.5) / 1000) / 1000;
  EXPECT_NEAR(po::po_sample_sat(*sums, 100.3f, 6), mean, 0.02);
  EXPECT_FLOAT_EQ(po::po_sample_sat(*sums, 40, 3), po::po_sample_sat(*sums, 296, 3));
}

TEST_F(WrappedAnisotropic, WithoutScratchNoiseItIsAPlainAnisotropicReflectance) {
  KtShader *s = make();
  set(s, "scratches", 0);
  set(s, "scratches variation", 0);
  set(s, "ambient factor", 0);
  set(s, "diffuse factor", 0.5f);
  set(s, "specular factor", 1);
  g_diffuse = KtColour{0.5f, 1, 0.25f};
  g_specular = KtColour{0.25f, 0.25f, 0.5f};
  for (KtNat32 entry : {2u, 3u})
    for (KtFloat ss : {0.0f, 0.0123f, 0.5f, -0.2f}) {
      dpds = KtVector{1, 0, 0};
      const KtColour c = shade(s, entry, ss, 0.3f);
      EXPECT_FLOAT_EQ(c.r, 0.5f * 0.5f + 0.25f) << entry << " " << ss;
      EXPECT_FLOAT_EQ(c.b, 0.5f * 0.25f + 0.5f) << entry << " " << ss;
    }
  EXPECT_EQ(g->specular_power, 10.0f) << "the whole exponent of roughness 0.1";
}

TEST_F(WrappedAnisotropic, ScratchesAtNegativeSShareTableEntryZero) {
  KtShader *s = make();
  set(s, "scratches", 0);
  set(s, "scratches variation", 1);
  set(s, "scratches thickness", 0.01f);
  // The same place in two scratches below s = 0: the same entry and centre weight.
  EXPECT_FLOAT_EQ(factor(s, 2, -0.0153f, 0.4f), factor(s, 2, -0.0753f, 0.4f));
  // Above s = 0 the scratches take their own entries.
  EXPECT_NE(factor(s, 2, 0.0147f, 0.4f), factor(s, 2, 0.0747f, 0.4f));
  // At a scratch's border the centre weight is 0: V, and F, are neutral.
  EXPECT_NEAR(factor(s, 2, 0.02f, 0.4f), 1.0, 1e-4);
}

TEST_F(WrappedAnisotropic, TheFullFunctionFollowsTheFootprint) {
  KtShader *s = make();
  set(s, "scratches", 1);
  set(s, "scratches variation", 1);
  set(s, "scratches thickness", 0.2f);  // half a scratch 0.1 wide
  const KtFloat ss = 0.43f, tt = 0.7f;
  // A footprint far wider than a scratch: E = V = 0.5.
  g->ds = 1e-6f;
  EXPECT_NEAR(factor(s, 3, ss, tt), 1.0, 1e-6);
  // Far narrower: the point's own noise, as the preview gives.
  g->ds = 1000;
  const double point = factor(s, 3, ss, tt);
  EXPECT_NEAR(point, factor(s, 2, ss, tt), 1e-6);
  EXPECT_GT(std::fabs(point - 1), 1e-3);
  // w = 0.1 exactly (view along the normal, stretch 1, ds = 1): V is neutral and E
  // the window's mean; only "scratches" moves F then.
  g->ds = 1;
  const double at_tenth = factor(s, 3, ss, tt);
  EXPECT_GT(std::fabs(at_tenth - 1), 1e-4) << "the second branch, not the first";
  set(s, "scratches variation", 0);
  EXPECT_NEAR(factor(s, 3, ss, tt), at_tenth, 1e-6);
  // A grazing view across the scratches stretches the footprint: neutral again.
  set(s, "scratches variation", 1);
  g->unitI = KtVector{0.99995f, 0, -0.01f};
  g->ds = 10;
  EXPECT_NEAR(factor(s, 3, ss, tt), 1.0, 1e-6);
}

TEST_F(WrappedAnisotropic, WithoutItsTablesOrSeriesTheShadingStaysNeutral) {
  // Each allocation of the load failing in turn: every table that could be had is
  // used, one that could not leaves the noise neutral, and nothing leaks.
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KtShader *s = KiShaderCreate(kReflectance, kName);
    if (!s) return;
    ki::fault::disarm(ki::fault::Site::allocate);
    set(s, "scratches", 1);
    set(s, "scratches variation", 1);
    if (!data_of(s)->uniforms[kTable].value.ptr) {
      EXPECT_NEAR(factor(s, 2, 0.43f, 0.7f), 1.0, 1e-6);
      EXPECT_NEAR(factor(s, 3, 0.43f, 0.7f), 1.0, 1e-6);
    }
    KiShaderDestroy(s);
  });
  // Without its series the terms add nothing: only the ambient light is left.
  KtShader *s = make();
  KtShaderData *d = data_of(s);
  uniforms(s);
  po::aniso::release_series(d);
  g_diffuse = KtColour{1, 1, 1};
  g_specular = KtColour{1, 1, 1};
  g->Co = KtColour{1, 1, 1};
  const KtStatus st = potest::run_entry(s, KI_SHADER_ENTRY_PREVIEW, g);
  EXPECT_NE(st & KI_STATUS_FAIL, 0u);
  KtColour amb{0, 0, 0};
  KiAmbientTerm(&amb);
  EXPECT_FLOAT_EQ(g->Co.r, static_cast<KtFloat>(arg(s, "ambient factor") * amb.r));
}

}  // namespace
