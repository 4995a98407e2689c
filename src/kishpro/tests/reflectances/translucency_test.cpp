// "translucency" and "translucent plastic" with their terms given by lighting
// oracles: registration, the plastic's exponents, the flag word 8 bits and the
// translucent term only where its factor counts, a surface lit from behind, the
// untinted highlight, and the plastic's scatter entries.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "ki_lighting.h"
#include "ki_reflectance.h"
#include "ki_shader_calls.h"
#include "ki_shader_checks.h"
#include "ki_shader_instance.h"
#include "ki_shpro.hpp"
#include "ki_shslte.hpp"
#include "ki_support.hpp"
#include "po_test_kernel.h"
#include "reflectance_checks.h"

namespace {

// Shades two reflectances with known light, so that each expected colour can be worked out by
// hand. One oracle stands in for the diffuse, specular and translucent terms and answers from a
// table shared by the tests, counting the translucent requests. A test sets arguments, then resets
// the instance so that its uniforms and flag words follow them, and only then runs an entry or
// reads the results.
constexpr KtNat32 kReflectance = KI_SHADER_CLASS_REFLECTANCE;

// Indexed by reflectance class id, so an id that reaches the oracle must stay below 13.
KtColour g_light[13] = {};
int g_translucent_calls = 0;
KtStatus oracle(struct _KtShadingModuleContext *, KtReflectanceClass *cls, KtColour *out) {
  const KtNat32 id = KiReflectanceClassGetId(cls);
  if (id == KI_REFLCLASS_TRANSLUCENT) ++g_translucent_calls;
  *out = g_light[id];
  return 0;
}

class Translucent : public potest::ReflectanceTest {
 protected:
  // The base goes first because it fetches g. The three table entries are refilled here since the
  // table outlives a test and one test changes it.
  void SetUp() override {
    ReflectanceTest::SetUp();
    g_light[KI_REFLCLASS_DIFFUSE] = KtColour{0.5f, 0.25f, 1};
    g_light[KI_REFLCLASS_SPECULAR] = KtColour{0.3f, 0.3f, 0.3f};
    g_light[KI_REFLCLASS_TRANSLUCENT] = KtColour{0.2f, 0.4f, 0.8f};
    g->N = &normal;
    g->Ng = KtVector{0, 0, 1};
    g->unitI = KtVector{0, -0.6f, -0.8f};
    KiAmbientTerm(&ambient);
  }
  static KtNat32 word8(KtShader *s) {
    KiShaderReset(s);
    return data_of(s)->flags[8];
  }
  // Co carries the surface colour in and the shaded colour out, so it is set again for each run.
  KtColour shade(KtShader *s, KtColour co) {
    KiShaderReset(s);
    g_translucent_calls = 0;
    g->Co = co;
    potest::run_entry(s, KI_SHADER_ENTRY_FULL, g);
    return g->Co;
  }

  // As a member of the derived class this is built after the base's kernel and destroyed before
  // it.
  potest::Oracles terms{oracle, {KI_REFLCLASS_DIFFUSE, KI_REFLCLASS_SPECULAR, KI_REFLCLASS_TRANSLUCENT}};
  KtVector normal{0, 0, 1};
  KtColour ambient{0, 0, 0};
};

TEST_F(Translucent, BothRegisterAsTheLibraryDescribesThem) {
  // The true means preview and full are one function, so shade() covers both by running the full
  // entry.
  potest::expect_registered({"translucency", {0, 0, 4, 35, 0, 0, 0, 0, 0}, {2, 3, 4}, true, {"Co"}, 8, 3, 0});
  potest::expect_registered({"translucent plastic",
                             {3, 0, 4, 35, 0, 0, 0, 0, 0},
                             {2, 3, 4, 20, 23},
                             true,
                             {"Co", "Ng", "N", "specular_power"},
                             13,
                             5,
                             3});
}

// No fixture here, because the helper starts a kernel of its own.
TEST(TranslucentDescriptors, AnAllocationFailureRegistersNoPrototype) {
  potest::expect_descriptors_fail_cleanly(
      {{kss_translucency_reflectance, "translucency"}, {kss_translucent_plastic_reflect, "translucent plastic"}});
}

TEST_F(Translucent, ThePlasticsExponents) {
  KtShader *s = make("translucent plastic");
  struct Case {
    KtFloat roughness, e;
    KtInt32 m;
  };
  // The exponent is 1 / roughness, and its whole form is 0 unless a whole number is near: 9.995003
  // is 0.005 off and gives 10, while 10.01001 is 0.01 off and gives 0.
  const Case cases[] = {{0.1f, 10, 10}, {0.3f, 3.3333333f, 0}, {0.0999f, 10.01001f, 0}, {0.10005f, 9.995003f, 10}};
  for (const Case &c : cases) {
    set(s, "roughness", c.roughness);
    ASSERT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
    EXPECT_FLOAT_EQ(data_of(s)->uniforms[0].value.flt, c.e) << c.roughness;
    EXPECT_EQ(data_of(s)->uniforms[1].value.int32, c.m) << c.roughness;
  }
}

TEST_F(Translucent, TheTranslucentTermCountsOnlyWithItsFactor) {
  const KtColour c{0.5f, 1, 0.25f};
  for (const char *name : {"translucency", "translucent plastic"}) {
    SCOPED_TRACE(name);
    KtShader *s = make(name);
    set(s, "ambient factor", 0.5f);
    set(s, "diffuse factor", 0.5f);
    const bool plastic = std::string(name) != "translucency";
    // With no highlight the plastic must meet the same formula as the plain shader.
    if (plastic) set(s, "specular factor", 0);
    // Lit from behind only.
    g_light[KI_REFLCLASS_DIFFUSE] = KtColour{0, 0, 0};
    for (KtFloat kt : {0.0f, 0.75f}) {
      set(s, "translucency factor", kt);
      EXPECT_EQ((word8(s) & 0x2) != 0, kt != 0) << kt;
      const KtColour got = shade(s, c);
      // At factor 0 the term is not even requested, rather than multiplied by zero.
      EXPECT_EQ(g_translucent_calls, kt != 0 ? 1 : 0) << kt;
      const KtColour &T = g_light[KI_REFLCLASS_TRANSLUCENT];
      // At 0.75 the translucent share of red is 0.75 * 0.2 * 0.5 = 0.075.
      EXPECT_FLOAT_EQ(got.r, (0.5f * ambient.r + kt * T.r) * c.r) << kt;
      EXPECT_FLOAT_EQ(got.b, (0.5f * ambient.b + kt * T.b) * c.b) << kt;
    }
    g_light[KI_REFLCLASS_DIFFUSE] = KtColour{0.5f, 0.25f, 1};
  }
}

TEST_F(Translucent, ThePlasticsHighlightKeepsItsOwnColourAndMarksItsLobe) {
  KtShader *s = make("translucent plastic");
  set(s, "translucency factor", 0);
  set(s, "specular factor", 0.5f);
  EXPECT_EQ(word8(s) & 0x1, 0x1u);
  // Red has no green or blue, so whatever appears there is highlight alone: 0.5 * 0.3 = 0.15.
  const KtColour red{1, 0, 0};
  const KtColour got = shade(s, red);
  const KtColour &S = g_light[KI_REFLCLASS_SPECULAR];
  EXPECT_FLOAT_EQ(got.g, 0.5f * S.g) << "white highlights on red";
  EXPECT_FLOAT_EQ(got.b, 0.5f * S.b);
  EXPECT_EQ(g->specular_power, 10.0f);
  set(s, "specular factor", 0);
  EXPECT_EQ(word8(s) & 0x1, 0u);
  EXPECT_FLOAT_EQ(shade(s, red).g, 0.0f);
}

TEST_F(Translucent, ThePlasticsScatterEntries) {
  KtShader *s = make("translucent plastic");
  ASSERT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
  _data e = ki::data_none(), ei = ki::data_none();
  KiShaderGetEntry(s, KI_SHADER_ENTRY_SCATTER, &e);
  KiShaderGetEntry(s, KI_SHADER_ENTRY_SCATTER_INTEGRAL, &ei);
  auto scatter = reinterpret_cast<KtShaderScatterMethod>(e.value.func);
  const KtVector in = g->unitI;
  for (KtNat32 lobe : {0u, 1u, 4u, 12u}) {
    // The flags go in as a request and come back as the answer, so they are set anew for each
    // call.
    KtNat32 flags = 0xB;
    KtVector out{0, 0, 0};
    EXPECT_EQ(scatter(g, s->data, nullptr, lobe, &in, &out, &flags, nullptr), 0u);
    EXPECT_EQ(flags, 0x840000u) << "every class gets the highlight's lobe";
  }
  // Each bit of 0xB alone yields no lobe, yet the status is still 0: only the flags tell.
  for (KtNat32 asked : {0x1u, 0x8u, 0x2u}) {
    KtNat32 flags = asked;
    KtVector out;
    EXPECT_EQ(scatter(g, s->data, nullptr, 1, &in, &out, &flags, nullptr), 0u);
    EXPECT_EQ(flags, 0u) << asked;
  }
  KtFloat v = 0;
  EXPECT_EQ(reinterpret_cast<KtShaderScatterIntegralMethod>(ei.value.func)(g, s->data, 1, &in, &v), 0u);
  // About 0.5236, which equals 2 pi / (n + 2) for the exponent n = 10 of an untouched roughness.
  EXPECT_FLOAT_EQ(v, static_cast<KtFloat>(2 * std::numbers::pi / 12));
}

}  // namespace
