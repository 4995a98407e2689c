// The local reflectances against a lighting service whose terms are fixed: the
// ambient term is the real one (an "ambient" light of a known colour), the diffuse,
// specular and Phong terms come from lighting oracles that answer fixed colours and
// record the exponent and the integer power they were asked with.

#include <cmath>
#include <vector>

#include "ki_fault.hpp"
#include "ki_reflectance.h"
#include "sl_test.h"

namespace {

// The channels differ within each colour and the terms differ from each other, so a swapped
// channel or a mixed-up term changes the result.
constexpr KtColour kAmbient{0.1f, 0.2f, 0.4f};
constexpr KtColour kDiffuse{0.5f, 0.25f, 1.0f};
constexpr KtColour kSpecular{0.2f, 0.4f, 0.6f};
constexpr KtColour kPhong{0.3f, 0.6f, 0.9f};
constexpr KtColour kSurface{0.5f, 1.0f, 0.25f};

// What the oracles were asked.
struct Asked {
  // The three lists grow together, one entry per call, so the same index in each describes the
  // same request.
  std::vector<KtNat32> classes;
  std::vector<KtDouble> powers;
  std::vector<KtFloat> integer_powers;  // the globals' specular_power / phong_power at the call
};
// Global because the oracle's function is a plain function pointer. SetUp clears it, as it would
// otherwise carry requests from test to test.
Asked g_asked;

// Answers all three reflectance classes and tells them apart by id. What it records is the state
// at the moment of the call.
KtStatus fixed_term(struct _KtShadingModuleContext *, KtReflectanceClass *cls, KtColour *out) {
  const KtNat32 id = KiReflectanceClassGetId(cls);
  g_asked.classes.push_back(id);
  const auto *power = static_cast<const KtDouble *>(KiReflectanceClassGetData(cls));
  // A class without data is recorded as -1, which no expected exponent equals.
  g_asked.powers.push_back(power ? *power : -1);
  const KtShaderGlobals *g = KiShaderGetGlobals();
  // The integer power travels through the globals and not through the class, so it must be read
  // during the call. For the diffuse class the specular field is recorded too, but no test looks
  // at that entry.
  g_asked.integer_powers.push_back(id == KI_REFLCLASS_PHONG ? g->phong_power : g->specular_power);
  *out = id == KI_REFLCLASS_DIFFUSE ? kDiffuse : id == KI_REFLCLASS_SPECULAR ? kSpecular : kPhong;
  return 0;
}

void expect_colour(KtColour got, KtColour want, const char *what) {
  EXPECT_NEAR(got.r, want.r, 1e-6f) << what;
  EXPECT_NEAR(got.g, want.g, 1e-6f) << what;
  EXPECT_NEAR(got.b, want.b, 1e-6f) << what;
}

// Fixture that replaces three lighting terms with fixed answers and keeps a real ambient light.
// Tests usually go through make, set and shade, and then compare the colour or look at what the
// oracle was asked.
class Reflectance : public ::testing::Test {
 protected:
  // First among the members, so that the library is up when the initialisers below ask for the
  // globals and create the oracle.
  sltest::Library lib;
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtLightingOracle *oracle = KsLightingOracleCreate();
  KtShader *ambient = nullptr;
  KtShaderReference lights = nullptr;
  std::vector<KtShader *> made;
  // The globals keep a pointer to this normal during the test, so it must be a member and not a
  // local of SetUp.
  KtVector normal{0, 0, 1};

  void SetUp() override {
    ASSERT_NE(g, nullptr);
    ASSERT_NE(oracle, nullptr);
    oracle->function = fixed_term;
    for (KtNat32 id : {KI_REFLCLASS_DIFFUSE, KI_REFLCLASS_SPECULAR, KI_REFLCLASS_PHONG})
      ASSERT_EQ(KsLightingOracleSet(id, oracle), 0u);
    ambient = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
    ASSERT_NE(ambient, nullptr);
    // The intensity is raised from its default to 1, so that the ambient term equals kAmbient with
    // no further factor.
    _data c = sltest::colour(kAmbient.r, kAmbient.g, kAmbient.b), one = ki::data_float(1);
    ASSERT_EQ(KiShaderSetArg(ambient, "colour", &c), 0u);
    ASSERT_EQ(KiShaderSetArg(ambient, "intensity", &one), 0u);
    lights = KiShaderReferenceCreate(ambient);
    ASSERT_EQ(KiLightListSet(lights), 0u);
    KtNat32 kinds = 0;
    // Comes after the light list is set, so the shading starts with the ambient light in it.
    KiLightShadingInitialise(0, &kinds);
    g_asked = {};
    g->N = &normal;
  }
  void TearDown() override {
    // Takes things down from user to used: the shaders, the shading, the light list, the
    // reference, and then the light it refers to. The oracle is unregistered from all three
    // classes before it is destroyed.
    for (KtShader *s : made) KiShaderDestroy(s);
    KiLightShadingTerminate();
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights, 0);
    KiShaderDestroy(ambient);
    for (KtNat32 id : {KI_REFLCLASS_DIFFUSE, KI_REFLCLASS_SPECULAR, KI_REFLCLASS_PHONG}) KsLightingOracleSet(id, nullptr);
    KsLightingOracleDestroy(oracle);
  }
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  static void set(KtShader *s, const char *name, KtFloat v) {
    const _data d = ki::data_float(v);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  KtColour shade(KtShader *s) {
    EXPECT_EQ(KiShaderReset(s), 0u);
    // Co is both the surface colour going in and the shaded colour coming out, so it is restored
    // before each run. Without this a second shade would start from the first result.
    g->Co = kSurface;
    KiShaderExecute(s);
    return g->Co;
  }
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }
  static _data uniform(KtShader *s, KtNat32 i) {
    _data u = ki::data_none();
    EXPECT_EQ(KsShaderGetUniformDataById(s, i, &u), 0u);
    return u;
  }
  static KtFloat predefined(KtShader *s, const char *name) {
    _data v = ki::data_none();
    KtBoolean found = 0;
    EXPECT_EQ(KiShaderGetPredefinedArg(s, name, &v, &found), 0u);
    // The status alone does not tell whether the name exists; that comes back in the separate
    // flag.
    EXPECT_TRUE(found) << name;
    return v.value.flt;
  }
};

KtColour mix(KtFloat ka, KtFloat kd, KtColour c) {
  return KtColour{(ka * kAmbient.r + kd * kDiffuse.r) * c.r, (ka * kAmbient.g + kd * kDiffuse.g) * c.g,
                  (ka * kAmbient.b + kd * kDiffuse.b) * c.b};
}

TEST_F(Reflectance, TheAmbientTermIsTheAmbientLightsColour) {
  KtColour a{};
  ASSERT_EQ(KiAmbientTerm(&a), 0u);
  expect_colour(a, kAmbient, "ambient");
}

TEST_F(Reflectance, MatteMixesAmbientAndDiffuseLightIntoTheSurfaceColour) {
  KtShader *s = make("matte");
  expect_colour(shade(s), mix(0.1f, 1.0f, kSurface), "defaults");
  set(s, "ambient factor", 0.5f);
  set(s, "diffuse factor", 0.25f);
  expect_colour(shade(s), mix(0.5f, 0.25f, kSurface), "set factors");
  EXPECT_EQ(predefined(s, "reflectance kd"), 0.25f) << "follows the diffuse factor";
  const KtHPoint p = uniform(s, 0).value.hpoint;
  EXPECT_EQ(p.x, 0.5f);
  EXPECT_EQ(p.y, 0.25f);
  // Matte asks for its terms whatever the factors.
  set(s, "ambient factor", 0);
  set(s, "diffuse factor", 0);
  // Cleared so that the requests of the two earlier shades do not count in the comparison below.
  g_asked = {};
  expect_colour(shade(s), KtColour{0, 0, 0}, "zero factors");
  EXPECT_EQ(g_asked.classes, std::vector<KtNat32>{KI_REFLCLASS_DIFFUSE});
}

TEST_F(Reflectance, PlasticAddsAHighlightOfItsSpecularColourAndSkipsZeroFactors) {
  KtShader *s = make("plastic");
  const _data white = sltest::colour(1, 0.5f, 0.25f);
  ASSERT_EQ(KiShaderSetArg(s, "specular colour", &white), 0u);
  const KtColour base = mix(0.1f, 0.75f, kSurface);
  // The highlight is tinted by the specular colour and not by the surface. For red, (0.01 + 0.375)
  // x 0.5 + 0.5 x 0.2 = 0.2925.
  const KtColour want{base.r + 0.5f * 1.0f * kSpecular.r, base.g + 0.5f * 0.5f * kSpecular.g,
                      base.b + 0.5f * 0.25f * kSpecular.b};
  expect_colour(shade(s), want, "defaults");
  // Roughness 0.1 gives exponent 10, asked of the specular term with integer power 10.
  ASSERT_EQ(g_asked.classes, (std::vector<KtNat32>{KI_REFLCLASS_DIFFUSE, KI_REFLCLASS_SPECULAR}));
  // Entry 1 is the specular request, since the diffuse one is made first.
  EXPECT_NEAR(g_asked.powers[1], 10.0, 1e-5);
  EXPECT_EQ(g_asked.integer_powers[1], 10.0f);
  EXPECT_EQ(predefined(s, "reflectance kd"), 0.75f);
  KtNat32 word8 = 0;
  KiShaderGetFlags(s, 8, &word8);
  EXPECT_EQ(word8 & 1u, 1u) << "sampled toward lights while it has a highlight";
  // A factor that is not above 0 skips its term entirely: black ambient, no call.
  set(s, "ambient factor", 0);
  set(s, "diffuse factor", 0);
  set(s, "specular factor", 0);
  g_asked = {};
  expect_colour(shade(s), KtColour{0, 0, 0}, "every factor 0");
  // This is where plastic differs from matte, which still asks for its diffuse term when the
  // factor is 0.
  EXPECT_TRUE(g_asked.classes.empty());
  KiShaderGetFlags(s, 8, &word8);
  EXPECT_EQ(word8 & 1u, 0u);
}

TEST_F(Reflectance, PhongUsesAnExponentOfAtLeastOneAndTheWeightedSpecularColour) {
  KtShader *s = make("phong");
  const KtColour base = mix(0.1f, 0.75f, kSurface);
  // Like the plastic highlight, the Phong term is added after the surface colour has been
  // multiplied in.
  expect_colour(shade(s), KtColour{base.r + 0.5f * kPhong.r, base.g + 0.5f * kPhong.g, base.b + 0.5f * kPhong.b},
                "defaults");
  struct Case {
    KtFloat exponent, e, n, spec_exp;
  };
  // 0.5 is raised to 1 for the lighting call. 9.995 is within 0.01 of a whole number, so the
  // integer power is 10 while the exponent itself stays 9.995. 3.5 is not near one and gets the
  // integer power 0.
  for (const Case &c : {Case{10, 10, 10, 10}, Case{0.5f, 1, 1, 0.5f}, Case{9.995f, 9.995f, 10, 9.995f},
                        Case{3.5f, 3.5f, 0, 3.5f}}) {
    set(s, "exponent", c.exponent);
    g_asked = {};
    shade(s);
    ASSERT_EQ(g_asked.classes, (std::vector<KtNat32>{KI_REFLCLASS_DIFFUSE, KI_REFLCLASS_PHONG}));
    EXPECT_NEAR(g_asked.powers[1], c.e, 1e-5) << c.exponent;
    EXPECT_EQ(g_asked.integer_powers[1], c.n) << c.exponent;
    EXPECT_EQ(uniform(s, 4).value.flt, c.spec_exp) << "SpecExp keeps the argument " << c.exponent;
  }
}

TEST_F(Reflectance, MetalTintsItsHighlightByTheSurface) {
  KtShader *s = make("metal");
  // Ambient and highlight are both multiplied by the surface colour, and there is no diffuse part.
  // For red this gives (0.01 + 0.2) x 0.5 = 0.105.
  const KtColour want{(0.1f * kAmbient.r + kSpecular.r) * kSurface.r, (0.1f * kAmbient.g + kSpecular.g) * kSurface.g,
                      (0.1f * kAmbient.b + kSpecular.b) * kSurface.b};
  expect_colour(shade(s), want, "defaults");
  EXPECT_EQ(g_asked.classes, std::vector<KtNat32>{KI_REFLCLASS_SPECULAR});
  EXPECT_NEAR(g_asked.powers[0], 4.0, 1e-6) << "roughness 0.25";
  EXPECT_EQ(g_asked.integer_powers[0], 4.0f);
  EXPECT_EQ(predefined(s, "reflectance kd"), 0.0f) << "1 - specular factor 1";
  set(s, "specular factor", 0.25f);
  shade(s);
  // The predefined value follows the specular factor: 1 - 0.25 = 0.75.
  EXPECT_EQ(predefined(s, "reflectance kd"), 0.75f);
}

// The exponent rule of plastic and metal: e = 1 / r, n the nearest whole number when
// e is within 0.01 of it, else 0; below 0.001 the limit 1000.
TEST_F(Reflectance, TheExponentFollowsTheRoughness) {
  struct Case {
    KtFloat roughness, e;
    KtInt32 n;
  };
  // 1 / 0.3 = 3.333 is too far from 3 and gives 0, while 7.001 and 6.995 both round to 7.
  // Roughness 0 and 0.0005 lie below 0.001 and end at the limit, which also avoids dividing by 0.
  const Case cases[] = {{0.25f, 4, 4}, {0.3f, 1.0f / 0.3f, 0}, {0.0f, 1000, 1000}, {0.0005f, 1000, 1000},
                        {0.5f, 2, 2},  {1.0f / 7.001f, 7.001f, 7}, {1.0f / 6.995f, 6.995f, 7}};
  for (const char *name : {"plastic", "metal"}) {
    KtShader *s = make(name);
    KtShaderData *d = data(s);
    for (const Case &c : cases) {
      // Roughness 0 is outside the standard range: it arrives through an older
      // definition, so it is written straight into the argument here.
      d->args[std::string_view(name) == "plastic" ? 3 : 2].value.flt = c.roughness;
      // The value was written without KiShaderSetArg, so the data has to be marked by hand for the
      // reset to compute the uniforms again.
      KsShaderDataMarkInvalid(d);
      ASSERT_EQ(KiShaderReset(s), 0u);
      EXPECT_NEAR(uniform(s, 0).value.flt, c.e, 1e-3) << name << " " << c.roughness;
      EXPECT_EQ(uniform(s, 1).value.int32, c.n) << name << " " << c.roughness;
      EXPECT_NEAR(uniform(s, std::string_view(name) == "plastic" ? 4 : 3).value.flt, c.e, 1e-3) << "SpecExp";
    }
  }
}

/* ---- scattering ----------------------------------------------------------------------------------------- */

using Scatter = KtStatus (*)(void *, void *, void *, KtNat32, const KtVector *, KtVector *, KtNat32 *, KtColour *);
using DataRole = KtStatus (*)(void *);
using Integral = KtStatus (*)(void *, void *, KtNat32, const KtVector *, KtFloat *);

// The type F must match the entry's real signature, as the cast cannot check it.
template <typename F> F entry(KtShader *s, KtNat32 number) {
  _data d = ki::data_none();
  KiShaderGetEntry(s, number, &d);
  return reinterpret_cast<F>(d.value.func);
}

// The answer to a request (probabilities as set up by the factors).
KtNat32 answer(KtShader *s, KtNat32 request) {
  KtVector in{0, 0, -1}, out{0, 0, 0};
  // The flags go in as the request and come back as the answer, in the same variable.
  KtNat32 flags = request;
  entry<Scatter>(s, KI_SHADER_ENTRY_SCATTER)(KiShaderGetGlobals(), KiShaderGetData(s), nullptr, 0, &in, &out, &flags,
                                            nullptr);
  return flags;
}

TEST_F(Reflectance, ScatterProbabilitiesDecideTheLobe) {
  struct Case {
    const char *shader;
    KtFloat ka, kd, ks;
    KtNat32 request, answer;
  };
  // The factors make every probability 0 or 1, so each answer is certain although the choice is
  // normally random. Plastic with diffuse factor 1 alone always takes the diffuse lobe, with
  // specular factor 1 alone always the glossy one.
  const Case cases[] = {
      // Matte: p = kd / (kd + ka).
      {"matte", 0, 0, 0, 0x1, 0x10000},   // p = 0: absorbed
      {"matte", 0, 1, 0, 0x1, 0x440000},  // p = 1: diffuse
      {"matte", 0, 1, 0, 0x2, 0x10000},   // no reflection asked
      {"matte", 0, 1, 0, 0x9, 0x440000},  // 0x8 is ignored
      // Plastic: (2, 0) when every factor is 0, so all is absorbed.
      {"plastic", 0, 0, 0, 0x1, 0x10000},
      {"plastic", 0, 0, 0, 0x9, 0x840000},  // the glossy lobe when asked for
      {"plastic", 1, 0, 0, 0x1, 0x10000},   // p0 = 1
      {"plastic", 0, 1, 0, 0x1, 0x440000},  // p0 = 0, p1 = 1
      {"plastic", 0, 0, 1, 0x1, 0x840000},  // p1 = 0
      {"plastic", 0, 1, 0, 0x2, 0x10000},
  };
  for (const Case &c : cases) {
    KtShader *s = make(c.shader);
    set(s, "ambient factor", c.ka);
    set(s, "diffuse factor", c.kd);
    if (std::string_view(c.shader) == "plastic") set(s, "specular factor", c.ks);
    ASSERT_EQ(KiShaderReset(s), 0u);
    // The probabilities come into being here, after the reset has settled the factors.
    ASSERT_EQ(entry<DataRole>(s, KI_SHADER_ENTRY_PRESCATTER)(KiShaderGetData(s)), 0u);
    // Repeated because a single draw could give the expected lobe by chance.
    for (int draw = 0; draw < 8; ++draw)
      EXPECT_EQ(answer(s, c.request), c.answer) << c.shader << " " << c.ka << c.kd << c.ks << " request " << c.request;
    ASSERT_EQ(entry<DataRole>(s, KI_SHADER_ENTRY_POSTSCATTER)(KiShaderGetData(s)), 0u);
  }
}

TEST_F(Reflectance, AResetRecomputesTheProbabilitiesInPlace) {
  KtShader *s = make("matte");
  set(s, "ambient factor", 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  ASSERT_EQ(entry<DataRole>(s, KI_SHADER_ENTRY_PRESCATTER)(KiShaderGetData(s)), 0u);
  // The ambient factor is 0 and the diffuse factor has its default of 1, so p = 1 / (1 + 0) = 1
  // and the answer is always diffuse.
  EXPECT_EQ(answer(s, 0x1), 0x440000u);
  set(s, "diffuse factor", 0);
  // No second prescatter follows, so the reset alone has to update the probabilities already
  // allocated.
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(answer(s, 0x1), 0x10000u) << "p follows the factors after the reset";
  // Unload frees them (the fixture's destroy would leak them otherwise).
}

TEST_F(Reflectance, WithoutProbabilitiesScatterMakesNoChoice) {
  for (const char *name : {"matte", "plastic"}) {
    KtShader *s = make(name);
    ASSERT_EQ(KiShaderReset(s), 0u);
    // Lives to the end of the loop body, so each shader gets its own fault.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(entry<DataRole>(s, KI_SHADER_ENTRY_PRESCATTER)(KiShaderGetData(s)), KI_STATUS_NO_MEMORY) << name;
    EXPECT_EQ(answer(s, 0x1), 0u) << name;
    // Without reflection in the request the answer is absorbed, and this needs no probabilities.
    // Likewise plastic can still give its glossy lobe when that is asked for directly.
    EXPECT_EQ(answer(s, 0x2), 0x10000u) << name;
    EXPECT_EQ(answer(s, 0x9), std::string_view(name) == "plastic" ? 0x840000u : 0u) << name;
  }
}

TEST_F(Reflectance, MetalScattersOnlyIntoItsGlossyLobe) {
  KtShader *s = make("metal");
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(answer(s, 0x1), 0u);
  EXPECT_EQ(answer(s, 0x8), 0u);
  // Both bits are needed: 0x1 or 0x8 alone leaves the flags at 0. No prescatter is run, since
  // metal has no lobes to choose between.
  EXPECT_EQ(answer(s, 0x9), 0x840000u);
}

TEST_F(Reflectance, TheScatterIntegralIsThatOfTheGlossyLobe) {
  for (const char *name : {"plastic", "metal"}) {
    KtShader *s = make(name);
    ASSERT_EQ(KiShaderReset(s), 0u);
    // The exponent is taken from the uniform the reset computed, so the expected integral follows
    // the default roughness of each shader.
    const KtFloat e = uniform(s, 0).value.flt;
    KtVector dir{0, 0, 1};
    KtFloat result = 0;
    EXPECT_EQ(entry<Integral>(s, KI_SHADER_ENTRY_SCATTER_INTEGRAL)(KiShaderGetGlobals(), KiShaderGetData(s), 0, &dir,
                                                                     &result),
              0u);
    // With the default exponents this is 2 pi / 12 = 0.524 for plastic (10) and 2 pi / 6 = 1.047
    // for metal (4).
    EXPECT_NEAR(result, 2 * M_PI / (e + 2), 1e-6) << name;
  }
}

}  // namespace
