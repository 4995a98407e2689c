// The classic reflectances ("conductor", "dielectric", "environment" and "wrapped
// mirror map") against a lighting service whose terms are fixed (an "ambient" light of
// a known colour, lighting oracles for the diffuse and highlight terms that record
// what they were asked) and a ray tracer that records every ray and sees one colour.
// The Fresnel reflectances they use are checked against the exact equations evaluated
// with complex numbers.

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <vector>

#include "cs_internal.h"
#include "cs_test.h"
#include "ki_environment.h"
#include "ki_lighting.h"
#include "ki_pipeline.h"
#include "ki_reflectance.h"
#include "ki_shading_util.h"
#include "ki_shclas.hpp"

namespace {

// Within each of these colours the three channels differ, so a swapped or repeated channel changes
// the expected result.
constexpr KtColour kAmbient{0.1f, 0.2f, 0.4f};
constexpr KtColour kDiffuse{0.5f, 0.25f, 1.0f};
constexpr KtColour kHighlight{0.2f, 0.4f, 0.6f};
constexpr KtColour kSolidHighlight{0.3f, 0.1f, 0.2f};
constexpr KtColour kSeen{0.25f, 0.5f, 0.75f};
constexpr KtColour kSurface{0.5f, 1.0f, 0.25f};
constexpr KtDouble kPi = 3.14159265358979323846;

// One call of the ray callback: the kind of sample, the direction, and the weight the shader gave
// the ray.
struct Ray {
  KtInt32 kind;
  KtVector direction;
  KtDouble weight;
};
// The callbacks are plain functions without access to the fixture, so what they record goes into
// globals. `shade` empties all four logs before it runs a shader.
std::vector<Ray> g_rays;
std::vector<KtFresnelTermData> g_fresnel_asked;
std::vector<KtSolidTermData> g_solid_asked;
std::vector<KtDouble> g_plain_asked;

// One function answers for all four oracle ids. The id decides what the class data points to, so
// each cast must stay under its own id. The data is copied into the log and can be read after the
// call. The diffuse term records nothing, and the last colour serves the remaining id, the solid
// Fresnel highlight.
KtStatus fixed_term(struct _KtShadingModuleContext *, KtReflectanceClass *cls, KtColour *out) {
  const KtNat32 id = KiReflectanceClassGetId(cls);
  if (id == KI_REFLCLASS_SPECULAR_FRESNEL)
    g_fresnel_asked.push_back(*static_cast<const KtFresnelTermData *>(KiReflectanceClassGetData(cls)));
  if (id == KI_REFLCLASS_SPECULAR_SOLID_FRESNEL)
    g_solid_asked.push_back(*static_cast<const KtSolidTermData *>(KiReflectanceClassGetData(cls)));
  if (id == KI_REFLCLASS_SPECULAR) g_plain_asked.push_back(*static_cast<const KtDouble *>(KiReflectanceClassGetData(cls)));
  *out = id == KI_REFLCLASS_DIFFUSE                                                 ? kDiffuse
         : id == KI_REFLCLASS_SPECULAR_FRESNEL || id == KI_REFLCLASS_SPECULAR ? kHighlight
                                                                              : kSolidHighlight;
  return 0;
}

// Stands in for the ray tracer. It starts no further rays, so the log holds only what the shader
// under test asked for. The colour is returned unweighted: the expected sums multiply it by the
// ray's share themselves.
KtStatus recording_shade(KtColour *out, KtInt32 kind, const KtPoint *, const KtVector *direction, KtDouble weight) {
  g_rays.push_back({kind, *direction, weight});
  *out = kSeen;
  return 0;
}

void expect_colour(KtColour got, KtColour want, const char *what, KtFloat tolerance = 1e-5f) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
}
void expect_vector(KtVector got, KtVector want, const char *what) {
  EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

// The unpolarised reflectance of light arriving at `angle` (radians) from vacuum on a
// medium of complex index n + ik, from the exact Fresnel amplitude ratios.
double exact_fresnel(double angle, double n, double k) {
  using C = std::complex<double>;
  // With the complex index, absorption needs no separate formula: a clear medium is just k = 0.
  const C eta(n, k);
  const double ci = std::cos(angle), si = std::sin(angle);
  // Snell's law gives the sine inside as si / eta, and this is the matching cosine. The root is
  // taken in complex numbers, so a negative or complex value under it is no special case.
  const C ct = std::sqrt(C(1.0) - C(si * si) / (eta * eta));
  const C rs = (C(ci) - eta * ct) / (C(ci) + eta * ct);
  const C rp = (eta * C(ci) - ct) / (eta * C(ci) + ct);
  // std::norm is the squared magnitude, so the two amplitudes become reflectances before they are
  // averaged. For n = 1.5, k = 0 at angle 0 they are -0.2 and 0.2, and the result is 0.04.
  return 0.5 * (std::norm(rs) + std::norm(rp));
}

// Sets up a light, fixed lighting terms and a recording ray tracer around the thread's shader
// globals. A test usually makes a shader, sets its factors, calls `shade` and then compares the
// returned colour and the logs with sums worked out by hand.
class ClassicReflectances : public ::testing::Test {
 protected:
  // Declared first so that it is built before the globals are fetched and the oracle is created,
  // and destroyed after the other members.
  cstest::Library lib{true, true};
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtLightingOracle *oracle = KsLightingOracleCreate();
  KtShader *ambient = nullptr;
  KtShaderReference lights = nullptr;
  std::vector<KtShader *> made;
  // The globals hold pointers to `normal` and `point`, so both must live as long as the test. A
  // shader that changes the normal through g->N changes this member, which lets a test see whether
  // it was put back.
  KtVector normal{0, 0, 1};
  KtPoint point{1, 2, 3};
  // SetUp and TearDown both walk this list, so an id added here is registered and cleared again
  // without further changes.
  static constexpr KtNat32 kOracles[] = {KI_REFLCLASS_DIFFUSE, KI_REFLCLASS_SPECULAR, KI_REFLCLASS_SPECULAR_FRESNEL,
                                         KI_REFLCLASS_SPECULAR_SOLID_FRESNEL};

  void SetUp() override {
    // Only the failure bit counts; other bits in the start status are accepted.
    ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_NE(g, nullptr);
    oracle->function = fixed_term;
    for (KtNat32 id : kOracles) ASSERT_EQ(KsLightingOracleSet(id, oracle), 0u);
    ambient = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
    ASSERT_NE(ambient, nullptr);
    _data c = ki::data_none(), one = ki::data_float(1);
    c.type = KI_TYPE_COLOUR;
    c.value.colour = kAmbient;
    ASSERT_EQ(KiShaderSetArg(ambient, "colour", &c), 0u);
    ASSERT_EQ(KiShaderSetArg(ambient, "intensity", &one), 0u);
    lights = KiShaderReferenceCreate(ambient);
    // The light list is in place before light shading is initialised. TearDown takes these steps
    // back in the opposite order.
    ASSERT_EQ(KiLightListSet(lights), 0u);
    KtNat32 kinds = 0;
    KiLightShadingInitialise(0, &kinds);
    ASSERT_EQ(KiCallBackSet(KI_CB_SHADING_RAY_SHADE, ki::as_func(recording_shade)), 0u);
    g->N = &normal;
    g->Ng = KtVector{0, 0, 1};
    g->Pw = &point;
    g->inside_solid = 0;
  }
  void TearDown() override {
    // The shaders go first, while the lighting they used still stands. The ids are cleared before
    // the oracle is destroyed, so none is left naming a destroyed one.
    for (KtShader *s : made) KiShaderDestroy(s);
    KiLightShadingTerminate();
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights, 0);
    KiShaderDestroy(ambient);
    for (KtNat32 id : kOracles) KsLightingOracleSet(id, nullptr);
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
    // A failed ASSERT leaves only this helper. The calling test is marked as failed but runs on.
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  // Gives direct access to the arguments and uniforms. A test that writes here goes round
  // KiShaderSetArg, and must run the uniforms method or a reset before the uniforms follow the new
  // value.
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }
  // The cast fits only entries that take the shader data alone, such as uniforms, prescatter,
  // postscatter and unload. The scatter entries have other signatures and are cast where they are
  // called; for them this result may only be compared with null.
  static KtShaderDataMethod method(KtShader *s, KtNat32 entry) {
    _data f = ki::data_none();
    EXPECT_EQ(KiShaderGetEntry(s, entry, &f), 0u);
    return reinterpret_cast<KtShaderDataMethod>(f.value.func);
  }
  static _data uniform(KtShader *s, KtNat32 i) {
    _data u = ki::data_none();
    EXPECT_EQ(KsShaderGetUniformDataById(s, i, &u), 0u);
    return u;
  }
  // Resets the shader so that its uniforms match the arguments, restores the inputs, empties the
  // logs and runs it. Everything a test wants from the previous run must be read before the next
  // call.
  KtColour shade(KtShader *s, KtVector unit_i) {
    EXPECT_EQ(KiShaderReset(s), 0u);
    normal = KtVector{0, 0, 1};
    g->Ng = KtVector{0, 0, 1};
    g->unitI = unit_i;
    // Co carries the surface colour in and the shaded colour out, so it has to be written again
    // before each run.
    g->Co = kSurface;
    g_rays.clear();
    g_fresnel_asked.clear();
    g_solid_asked.clear();
    g_plain_asked.clear();
    KiShaderExecute(s);
    return g->Co;
  }
  // Runs the scatter entry for a ray that meets the surface head on and returns the event it
  // reports. The direction and status are handed back only if the caller passes somewhere to put
  // them.
  static KtNat32 scatter(KtShader *s, KtNat32 request, KtVector *out = nullptr, KtStatus *status = nullptr) {
    _data f = ki::data_none();
    EXPECT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_SCATTER, &f), 0u);
    const KtVector in{0, 0, -1};
    KtVector o{};
    KtColour w{};
    // This word goes both ways: it holds the request bits on entry and the event on return. A
    // result of 0 means that no event was given.
    KtNat32 flags = request;
    const KtStatus st = reinterpret_cast<KtShaderScatterMethod>(f.value.func)(nullptr, data(s), nullptr, 0, &in,
                                                                              out ? out : &o, &flags, &w);
    if (status) *status = st;
    return flags;
  }
};

/* ---- both ------------------------------------------------------------------------------------------- */

TEST_F(ClassicReflectances, BothRegisterAsRayTracedReflectances) {
  EXPECT_FALSE(lib.capture->has(1251));
  struct Case {
    const char *name;
    KtNat32 word7;
    std::vector<const char *> uniforms;
    std::vector<KtNat32> uids;
    KtNat32 histories;
  } cases[] = {{"conductor", 0x10F0022u, {"Unnamed", "Unnamed", "Unnamed", "Params0", "Fresnel", "SpecExp"},
                {49, 50, 51, 10009, 10005, 54, 55, 56, 57, 58, 59, 5, 6, 14, 60, 61, 62, 63, 64}, 5},
               {"dielectric", 0x10F0062u, {"Unnamed", "Unnamed", "Params0", "Params1", "SpecExp"},
                {49, 50, 51, 10010, 53, 10005, 55, 5, 6, 56, 57, 58, 59, 60, 61}, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtShader *s = make(c.name);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(KiShaderReset(s), 0u);
    // Only word 7 differs between the two shaders: the dielectric's has the extra bit 0x40.
    const std::vector<KtNat32> want = {3, 0, 4, 35, 0, 1, 0, c.word7, 1};
    EXPECT_EQ(cstest::flags_of(s), want) << "word 8: the default specular factor is a glossy lobe";
    KtShaderProto *p = KiShaderGetShaderPrototype(s);
    for (const char *global : {"raytrace", "unitI", "Pw", "Ng", "N", "Co"})
      EXPECT_TRUE(KiShaderGetGlobalUse(p, global)) << global;
    // The two cases are told apart by their first letter: only the dielectric uses `inside_solid`.
    EXPECT_EQ(KiShaderGetGlobalUse(p, "inside_solid") != 0, c.name[0] == 'd');
    EXPECT_EQ(cstest::capabilities_of(p), std::vector<KtNat32>{1});
    KtCollection *u = cstest::collection(p, "KSD:uniforms");
    ASSERT_NE(u, nullptr);
    // Stops the test on a wrong count, so that the loop below does not ask for an element past the
    // end.
    ASSERT_EQ(cstest::count(u), c.uniforms.size());
    for (KtNat32 i = 0; i < c.uniforms.size(); ++i) {
      _data name = ki::data_none();
      KiParameterEnquire(static_cast<KtParamDef *>(cstest::element(u, i)), KI_PARAM_QUERY_NAME, &name);
      EXPECT_STREQ(static_cast<const char *>(name.value.ptr), c.uniforms[i]) << i;
    }
    KtCollection *params = cstest::collection(p, "KSD:parameters");
    ASSERT_NE(params, nullptr);
    std::vector<KtNat32> uids;
    for (KtNat32 i = 0; i < cstest::count(params); ++i)
      uids.push_back(cstest::enquire(static_cast<KtParamDef *>(cstest::element(params, i)), KI_PARAM_QUERY_UID));
    EXPECT_EQ(uids, c.uids);
    EXPECT_EQ(cstest::count(cstest::collection(p, "KSD:histories")), c.histories);
    for (KtNat32 e : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL, KI_SHADER_ENTRY_UNIFORMS, KI_SHADER_ENTRY_LOAD,
                      KI_SHADER_ENTRY_UNLOAD, KI_SHADER_ENTRY_SCATTER})
      EXPECT_NE(method(s, e), nullptr) << e;
  }
}

TEST_F(ClassicReflectances, DescriptorsRegisterNothingWhenAnAllocationFails) {
  using Descriptor = KtStatus (*)(void);
  const std::pair<Descriptor, const char *> descriptors[] = {{kss_conductor_reflectance, "conductor"},
                                                             {kss_dielectric_reflectance, "dielectric"}};
  for (auto [descriptor, name] : descriptors) {
    SCOPED_TRACE(name);
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, name);
    ASSERT_NE(p, nullptr);
    // The fixture's library has already registered this shader. It has to be taken out first, or
    // the name would be found whether or not the descriptor had registered anything. It is
    // unregistered before it is destroyed.
    KiShaderPrototypeUnregister(p);
    KiShaderPrototypeDestroyInstance(p);
    cstest::expect_allocation_failures_register_nothing(lib, descriptor, KI_SHADER_CLASS_REFLECTANCE, name);
  }
}

TEST_F(ClassicReflectances, RoughnessGivesTheExponent) {
  struct Case {
    const char *name;
    // Positions in the argument and uniform arrays, which differ between the two shaders: the
    // conductor has its roughness at argument 4 and SpecExp at uniform 5, the dielectric the other
    // way round, at 5 and 4.
    KtNat32 roughness, spec_exp;
  } cases[] = {{"conductor", 4, 5}, {"dielectric", 5, 4}};
  for (const Case &c : cases) {
    KtShader *s = make(c.name);
    // The exponent is 1 / roughness, so 0.25 gives 4. Near 0, on either side, it is held at 10000:
    // 0.00005 would otherwise give 20000, and -0.00005 a negative exponent.
    for (auto [r, e] : {std::pair{0.0f, 10000.0f}, std::pair{0.00005f, 10000.0f}, std::pair{-0.00005f, 10000.0f},
                        std::pair{0.25f, 4.0f}}) {
      data(s)->args[c.roughness].value.flt = r;
      method(s, KI_SHADER_ENTRY_UNIFORMS)(data(s));
      // The exponent is kept twice, in uniform 0 and in SpecExp, and the two must agree.
      EXPECT_FLOAT_EQ(data(s)->uniforms[0].value.flt, e) << c.name << " " << r;
      EXPECT_FLOAT_EQ(data(s)->uniforms[c.spec_exp].value.flt, e) << c.name << " SpecExp " << r;
    }
  }
}

/* ---- conductor -------------------------------------------------------------------------------------- */

TEST_F(ClassicReflectances, ConductorUniformsHoldTheIndexAndItsNormalReflectance) {
  KtShader *s = make("conductor");
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtColour n{0.13764f, 0.128079f, 0.156556f}, k{3.75633f, 4.37743f, 2.3437f};
  expect_colour(uniform(s, 1).value.colour, n, "n");
  expect_colour(uniform(s, 2).value.colour, k, "k");
  const KtHPoint p = uniform(s, 3).value.hpoint;
  // The four factors packed in the order ambient, diffuse, specular, mirror.
  EXPECT_EQ((std::vector<KtFloat>{p.x, p.y, p.z, p.w}), (std::vector<KtFloat>{0.1f, 0.1f, 0.8f, 0.8f}));
  // At normal incidence the exact reflectance is the cheap one.
  const KtColour f = uniform(s, 4).value.colour;
  EXPECT_NEAR(f.r, exact_fresnel(0, n.r, k.r), 1e-5);
  EXPECT_NEAR(f.g, exact_fresnel(0, n.g, k.g), 1e-5);
  EXPECT_NEAR(f.b, exact_fresnel(0, n.b, k.b), 1e-5);
  set(s, "diffuse factor", 0.3f);
  set(s, "specular factor", 0);
  for (const char *a : {"refraction red", "refraction green", "refraction blue"}) set(s, a, 1);
  // With n = 1 and k = 0.0001 the reflectance is k² / (4 + k²), about 2.5e-9, which is 0 within
  // the tolerance.
  for (const char *a : {"absorption red", "absorption green", "absorption blue"}) set(s, a, 0.0001f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  expect_colour(uniform(s, 4).value.colour, KtColour{0, 0, 0}, "n = 1, k = 0: nothing reflected");
  // Argument 11 is not set by the test: the uniforms method copies the diffuse factor there.
  EXPECT_FLOAT_EQ(data(s)->args[11].value.flt, 0.3f) << "reflectance kd is the diffuse factor";
  EXPECT_EQ(cstest::flags_of(s)[8], 0u) << "no highlight, no glossy lobe";
  // The cheap reflectance itself, with k exactly 0.
  KtColour cheap{};
  cs::CheapFresnel(&cheap, KtColour{1, 1, 1}, KtColour{0, 0, 0});
  expect_colour(cheap, KtColour{0, 0, 0}, "cheap, n = 1");
  cs::CheapFresnel(&cheap, KtColour{1.5f, 3, 1}, KtColour{0, 0, 1});
  // From ((n - 1)² + k²) / ((n + 1)² + k²): red is 0.25 / 6.25 = 0.04, green 4 / 16 = 0.25, and
  // blue, with n = 1 and k = 1, 1 / 5 = 0.2.
  expect_colour(cheap, KtColour{0.04f, 0.25f, 0.2f}, "cheap");
}

TEST_F(ClassicReflectances, ConductorShadesWithItsFresnelHighlightAndMirror) {
  KtShader *s = make("conductor");
  const KtFloat ka = 0.1f, kd = 0.1f, ks = 0.8f, km = 0.8f;
  const KtColour n{0.13764f, 0.128079f, 0.156556f}, k{3.75633f, 4.37743f, 2.3437f};
  // A unit vector pointing towards the surface. Its angle to the normal has cosine 0.8, which
  // gives the angle used for the exact reflectance below.
  const KtVector in{0, -0.6f, -0.8f};
  const KtColour c = shade(s, in);
  ASSERT_EQ(g_fresnel_asked.size(), 1u);
  expect_colour(g_fresnel_asked[0].index, n, "the highlight's n");
  expect_colour(g_fresnel_asked[0].absorption, k, "the highlight's k");
  EXPECT_DOUBLE_EQ(g_fresnel_asked[0].exponent, 10.0);
  const double angle = std::acos(0.8);
  const KtColour f{static_cast<KtFloat>(km * exact_fresnel(angle, n.r, k.r)),
                   static_cast<KtFloat>(km * exact_fresnel(angle, n.g, k.g)),
                   static_cast<KtFloat>(km * exact_fresnel(angle, n.b, k.b))};
  // The surface colour tints only the ambient and diffuse light; highlight and mirror are added as
  // they are. In red that is (0.01 + 0.05) * 0.5 = 0.03, plus 0.8 * 0.2 = 0.16, plus the mirror
  // share of 0.25.
  const KtColour want{(ka * kAmbient.r + kd * kDiffuse.r) * kSurface.r + ks * kHighlight.r + f.r * kSeen.r,
                      (ka * kAmbient.g + kd * kDiffuse.g) * kSurface.g + ks * kHighlight.g + f.g * kSeen.g,
                      (ka * kAmbient.b + kd * kDiffuse.b) * kSurface.b + ks * kHighlight.b + f.b * kSeen.b};
  expect_colour(c, want, "defaults", 1e-4f);
  ASSERT_EQ(g_rays.size(), 1u);
  EXPECT_EQ(g_rays[0].kind, KI_SAMPLE_REFLECTED);
  expect_vector(g_rays[0].direction, KtVector{0, -0.6f, 0.8f}, "mirrored about N");
  // A ray carries one weight for three channels, so the largest channel of the mirror share is
  // expected.
  EXPECT_NEAR(g_rays[0].weight, std::max({f.r, f.g, f.b}), 1e-4) << "the largest channel";
  // Without mirror, highlight, diffuse or ambient shares: black and no ray.
  set(s, "mirror factor", 0);
  shade(s, in);
  EXPECT_TRUE(g_rays.empty()) << "no mirror share, no ray";
  for (const char *a : {"ambient factor", "diffuse factor", "specular factor"}) set(s, a, 0);
  expect_colour(shade(s, in), KtColour{0, 0, 0}, "all factors 0");
  // A highlight with factor 0 is not even asked for, rather than being asked for and then
  // multiplied by 0.
  EXPECT_TRUE(g_fresnel_asked.empty());
}

TEST_F(ClassicReflectances, ConductorFresnelIsTheExactOne) {
  // Gold and aluminium, red, green and blue (n, k from the published optical constants).
  struct Metal {
    const char *name;
    KtColour n, k;
  } metals[] = {{"gold", {0.18299f, 0.42108f, 1.37340f}, {3.4242f, 2.34676f, 1.77040f}},
                {"aluminium", {1.65746f, 0.88071f, 0.52120f}, {9.22387f, 6.26952f, 4.83700f}}};
  for (const Metal &m : metals) {
    for (double degrees : {0.0, 45.0, 80.0}) {
      const double a = degrees * kPi / 180;
      normal = KtVector{0, 0, 1};
      // The direction runs towards the surface, so its z is negative: at 0 degrees it is (0, 0,
      // -1).
      g->unitI = KtVector{static_cast<KtFloat>(std::sin(a)), 0, static_cast<KtFloat>(-std::cos(a))};
      KtColour f{-1, -1, -1};
      KtVector r{};
      // Only n and k are passed in. The angle comes from the thread's globals, the normal and
      // unitI, which must therefore be set before the call.
      KiFresnelReflect(&f, &r, &m.n, &m.k);
      EXPECT_NEAR(f.r, exact_fresnel(a, m.n.r, m.k.r), 1e-4) << m.name << " red " << degrees;
      EXPECT_NEAR(f.g, exact_fresnel(a, m.n.g, m.k.g), 1e-4) << m.name << " green " << degrees;
      EXPECT_NEAR(f.b, exact_fresnel(a, m.n.b, m.k.b), 1e-4) << m.name << " blue " << degrees;
    }
  }
}

TEST_F(ClassicReflectances, ConductorScatterFollowsItsFactors) {
  KtShader *s = make("conductor");
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(scatter(s, 0x1), 0u) << "no probabilities yet: nothing";
  EXPECT_EQ(scatter(s, 0x9), 0x860000u) << "glossy asked for: glossy";
  // None of these requests has bit 0x1. They are answered with 0x10000, the event that also stands
  // for an absorbed draw, and not with 0.
  for (KtNat32 request : {0x0u, 0x2u, 0x8u, 0xAu}) EXPECT_EQ(scatter(s, request), 0x10000u) << request;
  // All factors 0: every draw is absorbed.
  for (const char *f : {"ambient factor", "diffuse factor", "specular factor", "mirror factor"}) set(s, f, 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  ASSERT_EQ(method(s, KI_SHADER_ENTRY_PRESCATTER)(data(s)), 0u);
  // `p` points into the record that prescatter keeps in argument 13. The reset further down
  // rewrites that record in place, so `p` shows the new values. It must not be read after
  // postscatter.
  const auto *p = static_cast<const KtFloat *>(data(s)->args[13].value.ptr);
  ASSERT_NE(p, nullptr);
  // The record holds running upper bounds for the first three events, and the fourth takes what is
  // left. When all factors are 0 there is nothing to divide by, and a first bound of 2, above the
  // whole range of shares, sends each draw to the first event, absorption.
  EXPECT_EQ((std::vector<KtFloat>{p[0], p[1], p[2]}), (std::vector<KtFloat>{2, 0, 0}));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(scatter(s, 0x1), 0x10000u);
  // Equal factors: the four events come in equal shares, and the uniforms keep the
  // probabilities up to date.
  for (const char *f : {"ambient factor", "diffuse factor", "specular factor", "mirror factor"}) set(s, f, 0.5f);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // Each factor is 0.5 of a total of 2, a share of 0.25, and the bounds add the shares up: 0.25,
  // 0.5, 0.75.
  EXPECT_EQ((std::vector<KtFloat>{p[0], p[1], p[2]}), (std::vector<KtFloat>{0.25f, 0.5f, 0.75f}));
  std::map<KtNat32, int> events;
  for (int i = 0; i < 4000; ++i) {
    KtVector out{};
    const KtNat32 e = scatter(s, 0x1, &out);
    ++events[e];
    if (e == 0x1040000u) {
      expect_vector(out, KtVector{0, 0, 1}, "the mirror direction");
    } else if (e == 0x440000u) {
      EXPECT_GT(out.z, 0.0f) << "diffuse above the surface";
    }
  }
  // Exactly four different codes came up, so no draw gave an event outside the expected set.
  ASSERT_EQ(events.size(), 4u);
  // With 4000 draws at 1/4 each count is about 1000 with a standard deviation near 27, so a margin
  // of 150 is more than five deviations wide.
  for (KtNat32 e : {0x10000u, 0x440000u, 0x860000u, 0x1040000u}) EXPECT_NEAR(events[e], 1000, 150) << std::hex << e;
  ASSERT_EQ(method(s, KI_SHADER_ENTRY_POSTSCATTER)(data(s)), 0u);
  EXPECT_EQ(data(s)->args[13].value.ptr, nullptr);
  // Once the record is gone the shader behaves as it did before prescatter.
  EXPECT_EQ(scatter(s, 0x1), 0u);
  // Unload frees a record left by prescatter (the leak check sees it otherwise).
  ASSERT_EQ(method(s, KI_SHADER_ENTRY_PRESCATTER)(data(s)), 0u);
  ASSERT_EQ(method(s, KI_SHADER_ENTRY_UNLOAD)(data(s)), 0u);
  EXPECT_EQ(data(s)->args[13].value.ptr, nullptr);
}

TEST_F(ClassicReflectances, ConductorPrescatterOutOfMemoryLeavesNoRecord) {
  KtShader *s = make("conductor");
  ASSERT_EQ(KiShaderReset(s), 0u);
  // The failure is armed around this single call and disarmed before the checks, so the prescatter
  // calls at the end can allocate again.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  const KtStatus st = method(s, KI_SHADER_ENTRY_PRESCATTER)(data(s));
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_EQ(st, KI_STATUS_NO_MEMORY);
  EXPECT_EQ(data(s)->args[13].value.ptr, nullptr);
  EXPECT_EQ(scatter(s, 0x1), 0u) << "scattering goes on as without probabilities";
  ASSERT_EQ(method(s, KI_SHADER_ENTRY_PRESCATTER)(data(s)), 0u);
  ASSERT_EQ(method(s, KI_SHADER_ENTRY_PRESCATTER)(data(s)), 0u) << "a second prescatter keeps the record";
  EXPECT_NE(data(s)->args[13].value.ptr, nullptr);
}

/* ---- dielectric ------------------------------------------------------------------------------------- */

TEST_F(ClassicReflectances, DielectricUniforms) {
  KtShader *s = make("dielectric");
  KtShaderData *d = data(s);
  // An index below 1 is not used: 0.5 is replaced by 1.59144, while 1 itself is kept. The y of
  // Params1 holds the reciprocal of the index finally chosen, for 2.4 about 0.4167.
  struct Case {
    KtFloat refraction, index;
  } cases[] = {{1.59144f, 1.59144f}, {0.5f, 1.59144f}, {1.0f, 1.0f}, {2.4f, 2.4f}};
  for (const Case &c : cases) {
    d->args[6].value.flt = c.refraction;
    d->args[12].value.flt = 0;
    method(s, KI_SHADER_ENTRY_UNIFORMS)(d);
    EXPECT_FLOAT_EQ(d->uniforms[1].value.flt, c.index) << c.refraction;
    EXPECT_FLOAT_EQ(d->uniforms[3].value.hpoint.y, 1.0f / c.index) << c.refraction;
  }
  d->args[3].value.flt = 0.7f;  // transmission
  d->args[1].value.flt = 0.2f;  // diffuse
  method(s, KI_SHADER_ENTRY_UNIFORMS)(d);
  // The uniforms method also writes back into the arguments: transmission, argument 3, goes to
  // argument 8, and diffuse, argument 1, to argument 7.
  EXPECT_FLOAT_EQ(d->args[8].value.flt, 0.7f) << "reflectance kt";
  EXPECT_FLOAT_EQ(d->args[7].value.flt, 0.2f) << "reflectance kd";
  const KtHPoint p0 = d->uniforms[2].value.hpoint, p1 = d->uniforms[3].value.hpoint;
  // Params0 holds ambient, diffuse, specular and mirror; Params1 starts with the transmission. The
  // y of Params1 was checked in the loop above.
  EXPECT_EQ((std::vector<KtFloat>{p0.x, p0.y, p0.z, p0.w}), (std::vector<KtFloat>{0, 0.2f, 0.9f, 0.9f}));
  EXPECT_EQ((std::vector<KtFloat>{p1.x, p1.z, p1.w}), (std::vector<KtFloat>{0.7f, 0, 0}));
}

TEST_F(ClassicReflectances, DielectricRefractsAndReflectsByTheFresnelSplit) {
  KtShader *s = make("dielectric");
  set(s, "refraction", 1.5f);
  // The Fresnel share is ((1.5 - 1) / (1.5 + 1))² = 0.04, so 0.96 of the light is refracted.
  const KtFloat ks = 0.9f, kt = 0.9f, km = 0.9f, f = 0.04f;  // head on, n = 1.5
  const KtColour c = shade(s, KtVector{0, 0, -1});
  ASSERT_EQ(g_solid_asked.size(), 1u);
  EXPECT_FLOAT_EQ(static_cast<float>(g_solid_asked[0].index), 1.5f);
  EXPECT_FLOAT_EQ(static_cast<float>(g_solid_asked[0].exponent), 10);
  // The refracted light is tinted by the surface colour, the highlight and the reflection are not.
  // Red comes to 0.9 * 0.3 + 0.5 * 0.96 * 0.9 * 0.25 + 0.9 * 0.04 * 0.25 = 0.387.
  const KtColour w{kSurface.r * (1 - f) * kt, kSurface.g * (1 - f) * kt, kSurface.b * (1 - f) * kt};
  expect_colour(c,
                KtColour{ks * kSolidHighlight.r + w.r * kSeen.r + km * f * kSeen.r,
                         ks * kSolidHighlight.g + w.g * kSeen.g + km * f * kSeen.g,
                         ks * kSolidHighlight.b + w.b * kSeen.b + km * f * kSeen.b},
                "outside, no ambient or diffuse light");
  // The refracted ray is traced first; the indices below depend on that order.
  ASSERT_EQ(g_rays.size(), 2u);
  EXPECT_EQ(g_rays[0].kind, KI_SAMPLE_REFRACTED);
  expect_vector(g_rays[0].direction, KtVector{0, 0, -1}, "straight through");
  // Green has a surface colour of 1, the largest channel, so its share is (1 - f) * kt alone:
  // 0.864.
  EXPECT_NEAR(g_rays[0].weight, (1 - f) * kt, 1e-6) << "the largest channel of the refracted share";
  EXPECT_EQ(g_rays[1].kind, KI_SAMPLE_REFLECTED);
  expect_vector(g_rays[1].direction, KtVector{0, 0, 1}, "mirrored");
  EXPECT_NEAR(g_rays[1].weight, km * f, 1e-6);
  // No transmission: the refracted ray is still asked for, with weight 0.
  set(s, "transmission factor", 0);
  shade(s, KtVector{0, 0, -1});
  ASSERT_EQ(g_rays.size(), 2u);
  EXPECT_EQ(g_rays[0].kind, KI_SAMPLE_REFRACTED);
  EXPECT_EQ(g_rays[0].weight, 0.0);
}

TEST_F(ClassicReflectances, DielectricTotalInternalReflectionTracesOnlyTheMirror) {
  KtShader *s = make("dielectric");
  // The positive z makes the ray run along the normal, out of the medium. Its sine of 0.95 is
  // above 1 / 1.59144, about 0.628, so there is no refracted direction.
  const KtFloat z = std::sqrt(1 - 0.95f * 0.95f);
  shade(s, KtVector{0.95f, 0, z});
  ASSERT_EQ(g_rays.size(), 1u);
  EXPECT_EQ(g_rays[0].kind, KI_SAMPLE_REFLECTED);
  EXPECT_FLOAT_EQ(static_cast<float>(g_rays[0].weight), 0.9f) << "the whole mirror factor";
  expect_vector(g_rays[0].direction, KtVector{0.95f, 0, -z}, "reflected");
}

TEST_F(ClassicReflectances, DielectricInsideASolidIsLitAndTinted) {
  KtShader *s = make("dielectric");
  set(s, "ambient factor", 0.5f);
  set(s, "diffuse factor", 0.25f);
  // `shade` leaves this flag alone, so it holds for the run below; SetUp puts it back to 0 for the
  // next test.
  g->inside_solid = 1;
  // Leaving the solid head on: the normals are turned to the viewer for the call.
  const KtColour c = shade(s, KtVector{0, 0, 1});
  const KtFloat ka = 0.5f, kd = 0.25f, ks = 0.9f, kt = 0.9f;
  // The square of (1.59144 - 1) / (1.59144 + 1), about 0.052, for the default index met head on.
  const KtFloat f = std::pow(0.59144f / 2.59144f, 2.0f);
  const KtColour w{kSurface.r * (1 - f) * kt, kSurface.g * (1 - f) * kt, kSurface.b * (1 - f) * kt};
  // Inside a solid the highlight is tinted by the surface colour together with the ambient and
  // diffuse light, whereas outside it was added untinted.
  expect_colour(c,
                KtColour{(ka * kAmbient.r + kd * kDiffuse.r + ks * kSolidHighlight.r) * kSurface.r + w.r * kSeen.r,
                         (ka * kAmbient.g + kd * kDiffuse.g + ks * kSolidHighlight.g) * kSurface.g + w.g * kSeen.g,
                         (ka * kAmbient.b + kd * kDiffuse.b + ks * kSolidHighlight.b) * kSurface.b + w.b * kSeen.b},
                "lit, tinted, refracted", 1e-4f);
  ASSERT_EQ(g_rays.size(), 1u) << "no reflected ray after a refracted one inside";
  EXPECT_EQ(g_rays[0].kind, KI_SAMPLE_REFRACTED);
  expect_vector(normal, KtVector{0, 0, 1}, "the normals are put back");
  expect_vector(g->Ng, KtVector{0, 0, 1}, "the geometric normal is put back");
}

TEST_F(ClassicReflectances, DielectricScatterAnswersOnlyFullRequests) {
  KtShader *s = make("dielectric");
  ASSERT_EQ(KiShaderReset(s), 0u);
  // An answer needs bits 0x1, 0x2 and 0x8 together, which is 0xB. Each of these requests lacks at
  // least one of them.
  for (KtNat32 request : {0x0u, 0x1u, 0x9u, 0x3u, 0xAu, 0x2u}) EXPECT_EQ(scatter(s, request), 0u) << request;
  // Starts at a value other than success, so the check shows that the scatter method really
  // returned 0.
  KtStatus st = 99;
  const KtNat32 e = scatter(s, 0xB, nullptr, &st);
  EXPECT_EQ(st, 0u);
  // The solid scatter sets the event itself: a glossy reflection or transmission.
  const KtNat32 kind = e & ~KI_SCATTER_FRESNEL_WEIGHT;
  EXPECT_TRUE(kind == KI_SCATTER_GLOSSY_REFLECTION || kind == KI_SCATTER_GLOSSY_TRANSMISSION) << std::hex << e;
  _data f = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_SCATTER_INTEGRAL, &f), 0u);
  KtFloat integral = 0;
  const KtVector dir{0, 0, 1};
  EXPECT_EQ(reinterpret_cast<KtShaderScatterIntegralMethod>(f.value.func)(nullptr, data(s), 0, &dir, &integral), 0u);
  EXPECT_NEAR(integral, 2 * kPi / 12, 1e-5) << "2 pi / (e + 2), e = 10";
}

TEST_F(ClassicReflectances, SolidFresnelIsUnpolarised) {
  normal = KtVector{0, 0, 1};
  struct Case {
    // The second angle is Brewster's angle for index 1.5, about 56.31 degrees, where half of
    // 0.1479 gives 0.0740.
    double degrees, reflectance;
  } cases[] = {{0, 0.04}, {std::atan(1.5) * 180 / kPi, 0.0740}};
  for (const Case &c : cases) {
    const double a = c.degrees * kPi / 180;
    g->unitI = KtVector{static_cast<KtFloat>(std::sin(a)), 0, static_cast<KtFloat>(-std::cos(a))};
    KtFloat f = -1;
    // Success is 1 here, unlike the calls that return a status of 0.
    ASSERT_EQ(KiFresnelSolidReflect(&f, nullptr, nullptr, 1.5), 1);
    EXPECT_NEAR(f, c.reflectance, 1e-4) << c.degrees;
    EXPECT_NEAR(f, exact_fresnel(a, 1.5, 0), 1e-5) << c.degrees;
  }
  // At Brewster's angle the p-polarised part vanishes: half the s-polarised 0.1479.
  const double b = std::atan(1.5), t = std::asin(std::sin(b) / 1.5);
  // At this angle b and t add up to 90 degrees, so the divisor is 1 and rs is sin(56.31 - 33.69
  // degrees), about 0.3846, with the square 0.1479.
  const double rs = std::sin(b - t) / std::sin(b + t);
  EXPECT_NEAR(rs * rs, 0.1479, 1e-4);
}

/* ---- environment ------------------------------------------------------------------------------------ */

// A global environment of one colour everywhere (six flat faces).
struct FlatEnvironment {
  KtEnvironment *map = nullptr;
  KtColour colour{};
  FlatEnvironment() {
    KtImage *faces[6] = {};
    for (KtImage *&f : faces) {
      f = KiImageCreate();
      // A face that could not be made stays null, and one without pixel memory stays unfilled. The
      // loop goes on, and the checks after it report the trouble.
      if (!f) continue;
      f->width = f->height = 4;
      f->depth = 24;
      if (KiImageAllocateData(f) != 0) continue;
      auto *p = static_cast<unsigned char *>(f->data);
      // Sixteen pixels of three bytes each, for a 4 x 4 face of depth 24.
      for (int i = 0; i < 16; ++i) {
        p[3 * i] = 200;
        p[3 * i + 1] = 100;
        p[3 * i + 2] = 50;
      }
    }
    map = KiEnvironmentCreateCube(faces);
    for (KtImage *f : faces) KiImageDestroy(f);
    EXPECT_NE(map, nullptr);
    KiEnvironmentSet(map);
    // The expected colour is read back through the sampler instead of being worked out from the
    // bytes, so the tests do not depend on how bytes become floats. It happens after the faces are
    // destroyed, so the map must work without them.
    EXPECT_EQ(KiSampleGlobalEnvironment(&colour, KtVector{0, 0, 1}, 0), 0u);
  }
  ~FlatEnvironment() { KiEnvironmentDestroy(map); }
};

TEST_F(ClassicReflectances, EnvironmentRegistersAsAPlainReflectance) {
  KtShader *s = make("environment");
  ASSERT_NE(s, nullptr);
  // Words 4 and 8 are both 0 on a new shader and become 1 with the reset below, so the order of
  // the two checks matters.
  EXPECT_EQ(cstest::flags_of(s), (std::vector<KtNat32>{3, 0, 4, 35, 0, 0, 0, 0x10F0022u, 0}));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(cstest::flags_of(s), (std::vector<KtNat32>{3, 0, 4, 35, 1, 0, 0, 0x10F0022u, 1}))
      << "interior samples and a glossy lobe once the uniforms ran";
  KtShaderProto *p = KiShaderGetShaderPrototype(s);
  EXPECT_FALSE(KiShaderGetGlobalUse(p, "raytrace"));
  for (const char *global : {"Co", "Ng", "N"}) EXPECT_TRUE(KiShaderGetGlobalUse(p, global)) << global;
  std::vector<KtNat32> uids;
  KtCollection *params = cstest::collection(p, "KSD:parameters");
  for (KtNat32 i = 0; i < cstest::count(params); ++i)
    uids.push_back(cstest::enquire(static_cast<KtParamDef *>(cstest::element(params, i)), KI_PARAM_QUERY_UID));
  EXPECT_EQ(uids, (std::vector<KtNat32>{10006, 10007, 10008, 10066, 10005, 54, 5, 6, 55, 56, 57, 58, 59}));
  EXPECT_EQ(cstest::count(cstest::collection(p, "KSD:histories")), 5u);
  EXPECT_EQ(cstest::count(cstest::collection(p, "KSD:uniforms")), 4u);
  EXPECT_EQ(cstest::capabilities_of(p), std::vector<KtNat32>{1});
  // Roughness 0, a negative angle scale (only an unchecked value can be one).
  KtShaderData *d = data(s);
  d->args[4].value.flt = 0;
  // Written straight into the arguments, and the uniforms method is called alone, so the raw value
  // reaches it.
  d->args[5].value.flt = -0.5f;
  d->args[2].value.flt = 0;
  method(s, KI_SHADER_ENTRY_UNIFORMS)(d);
  EXPECT_FLOAT_EQ(d->uniforms[0].value.flt, 10000.0f);
  EXPECT_FLOAT_EQ(d->uniforms[3].value.flt, 10000.0f);
  EXPECT_EQ(d->uniforms[1].value.flt, 0.0f) << "sampled at angle 0";
  // Word 8 follows the specular factor, which was just set to 0.
  EXPECT_EQ(cstest::flags_of(s)[8], 0u);
  d->args[5].value.flt = 1.5f;
  method(s, KI_SHADER_ENTRY_UNIFORMS)(d);
  EXPECT_EQ(d->uniforms[1].value.flt, 1.5f);
  const KtHPoint p0 = d->uniforms[2].value.hpoint;
  // Ambient, diffuse, specular and environment factor, in that order. The third is 0 because the
  // test cleared the specular factor above.
  EXPECT_EQ((std::vector<KtFloat>{p0.x, p0.y, p0.z, p0.w}), (std::vector<KtFloat>{0.1f, 0.5f, 0, 0.3f}));
  EXPECT_FLOAT_EQ(d->args[6].value.flt, 0.5f) << "reflectance kd";
}

TEST_F(ClassicReflectances, EnvironmentAddsTheGlobalEnvironment) {
  // Must stay alive over both runs below. As a local it is gone before the fixture's TearDown
  // begins.
  const FlatEnvironment env;
  ASSERT_GT(env.colour.r, 0.5f);
  KtShader *s = make("environment");
  const KtFloat ka = 0.1f, kd = 0.5f, ks = 0.5f, ke = 0.3f;
  const KtColour c = shade(s, KtVector{0, -0.6f, -0.8f});
  // The environment is added like the highlight, without the surface tint, and scaled by its own
  // factor.
  expect_colour(c,
                KtColour{(ka * kAmbient.r + kd * kDiffuse.r) * kSurface.r + ks * kHighlight.r + ke * env.colour.r,
                         (ka * kAmbient.g + kd * kDiffuse.g) * kSurface.g + ks * kHighlight.g + ke * env.colour.g,
                         (ka * kAmbient.b + kd * kDiffuse.b) * kSurface.b + ks * kHighlight.b + ke * env.colour.b},
                "defaults", 1e-4f);
  // This shader asks for the plain specular class, whose data is just the exponent, and not for a
  // Fresnel highlight.
  ASSERT_EQ(g_plain_asked.size(), 1u);
  EXPECT_DOUBLE_EQ(g_plain_asked[0], 10.0);
  EXPECT_TRUE(g_rays.empty()) << "nothing is traced";
  for (const char *f : {"ambient factor", "diffuse factor", "specular factor", "environment factor"}) set(s, f, 0);
  expect_colour(shade(s, KtVector{0, -0.6f, -0.8f}), KtColour{0, 0, 0}, "all factors 0");
  EXPECT_TRUE(g_plain_asked.empty());
}

TEST_F(ClassicReflectances, EnvironmentScattersOnlyGlossyReflections) {
  KtShader *s = make("environment");
  ASSERT_EQ(KiShaderReset(s), 0u);
  // Bits 0x1 and 0x8 are both needed, and 0x2 makes no difference. Unlike the conductor, this
  // shader answers a request without 0x1 with 0 and not with 0x10000.
  for (KtNat32 request : {0x0u, 0x1u, 0x2u, 0x3u, 0x8u, 0xAu}) EXPECT_EQ(scatter(s, request), 0u) << request;
  for (KtNat32 request : {0x9u, 0xBu}) {
    KtVector out{};
    EXPECT_EQ(scatter(s, request, &out), KI_SCATTER_GLOSSY_REFLECTION) << request;
    EXPECT_GT(out.z, 0.0f) << "about the mirror direction";
  }
  _data f = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_SCATTER_INTEGRAL, &f), 0u);
  KtFloat integral = 0;
  const KtVector dir{0, 0, 1};
  EXPECT_EQ(reinterpret_cast<KtShaderScatterIntegralMethod>(f.value.func)(nullptr, data(s), 0, &dir, &integral), 0u);
  // 2 pi / (e + 2) with the default exponent of 10, about 0.5236.
  EXPECT_NEAR(integral, 2 * kPi / 12, 1e-5);
}

/* ---- wrapped mirror map --------------------------------------------------------------------------- */

// A 4 x 4 picture of one colour; the caller destroys it.
KtImage *flat_picture(unsigned char first) {
  KtImage *image = KiImageCreate();
  if (!image) return nullptr;
  image->width = image->height = 4;
  image->depth = 24;
  if (KiImageAllocateData(image) != 0) {
    // The half-made picture is released here, so the caller has only a null result to check for.
    KiImageDestroy(image);
    return nullptr;
  }
  auto *p = static_cast<unsigned char *>(image->data);
  for (int i = 0; i < 16; ++i) {
    // Only the first channel varies. The other two are well above 0 even in the dark picture, so a
    // shader that read one of them would still trace a mirror ray.
    p[3 * i] = first;
    p[3 * i + 1] = 128;
    p[3 * i + 2] = 255;
  }
  return image;
}

// Adds the surface coordinates and tangents that the picture look-up needs. The globals point to
// the two tangent members, so they are kept in the fixture.
class MirrorMap : public ClassicReflectances {
 protected:
  KtVector dPds{1, 0, 0}, dPdt{0, 1, 0};
  void SetUp() override {
    ClassicReflectances::SetUp();
    g->s = 0.3f;
    g->t = 0.6f;
    g->ds = 0.01f;
    g->dt = 0.02f;
    g->dPds = &dPds;
    g->dPdt = &dPdt;
  }
  // Only the pointer is set. A test that passes a picture keeps it alive while the shader uses it
  // and destroys it afterwards.
  static void set_ptr(KtShader *s, const char *name, void *p) {
    const _data d = ki::data_ptr(p);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
};

TEST_F(MirrorMap, ThePrototype) {
  KtShader *s = make("wrapped mirror map");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(cstest::flags_of(s), (std::vector<KtNat32>{3, 0, 4, 35, 0, 1, 0, 0, 1}));
  KtShaderProto *p = KiShaderGetShaderPrototype(s);
  for (const char *global : {"raytrace", "Co", "Pw", "Ng", "N", "s", "t", "dPds", "dPdt", "unitI", "ds", "dt"})
    EXPECT_TRUE(KiShaderGetGlobalUse(p, global)) << global;
  KtCollection *params = cstest::collection(p, "KSD:parameters");
  std::vector<KtNat32> uids;
  for (KtNat32 i = 0; i < cstest::count(params); ++i)
    uids.push_back(cstest::enquire(static_cast<KtParamDef *>(cstest::element(params, i)), KI_PARAM_QUERY_UID));
  EXPECT_EQ(uids, (std::vector<KtNat32>{10006, 50, 51, 10009, 53, 54, 10062, 10001, 10071, 10076, 10077, 62, 3, 4, 5,
                                        6, 14, 56, 57, 63, 64, 65, 66, 67}));
  // Clones of the dictionary's older definitions: their versions, and its kind flags
  // with the low four bits made 0x1.
  struct Clone {
    KtNat32 at, version, flags;
  } clones[] = {{5, KI_VERSION_RAVD71, 0x1}, {6, KI_VERSION_RAVD71, 0x1}, {7, KI_VERSION_RAVD71, 0x11},
                {9, KI_VERSION_RAVD76, 0x81}, {10, KI_VERSION_RAVD76, 0x81}};
  for (const Clone &c : clones) {
    auto *d = static_cast<KtParamDef *>(cstest::element(params, c.at));
    EXPECT_EQ(cstest::enquire(d, KI_PARAM_QUERY_VERSION), c.version) << c.at;
    EXPECT_EQ(cstest::enquire(d, KI_PARAM_QUERY_FLAGS), c.flags) << c.at;
  }
  EXPECT_EQ(cstest::count(cstest::collection(p, "KSD:histories")), 7u);
  EXPECT_EQ(cstest::count(cstest::collection(p, "KSD:uniforms")), 4u);
  EXPECT_EQ(cstest::capabilities_of(p), std::vector<KtNat32>{1});
}

TEST_F(MirrorMap, UniformsFollowSoftnessAndRoughness) {
  KtShader *s = make("wrapped mirror map");
  struct Case {
    // The factor is 1 / softness, so 2 gives 0.5 and 0.5 gives 2. Values very close to 1 become
    // exactly 1, and values near 0 give 0: 0.0005 does not turn into 2000.
    KtFloat softness, factor;
  } cases[] = {{1, 1}, {1.00005f, 1}, {0.0005f, 0}, {0, 0}, {2, 0.5f}, {0.5f, 2}};
  for (const Case &c : cases) {
    set(s, "softness", c.softness);
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(uniform(s, 0).value.flt, c.factor) << c.softness;
  }
  EXPECT_FLOAT_EQ(uniform(s, 1).value.flt, 16.0f) << "1 / 0.0625";
  data(s)->args[4].value.flt = 0;
  EXPECT_EQ(method(s, KI_SHADER_ENTRY_UNIFORMS)(data(s)), 0u);
  EXPECT_FLOAT_EQ(data(s)->uniforms[1].value.flt, 10000.0f);
  // Height 0 divides the width by 1e-6: the texture space is still made.
  data(s)->args[10].value.flt = 0;
  method(s, KI_SHADER_ENTRY_UNIFORMS)(data(s));
  EXPECT_NE(data(s)->uniforms[3].value.ptr, nullptr);
  // Runs the look-up with this extreme width, where a bad division would show up as an infinite or
  // undefined colour.
  const KtColour c = shade(s, KtVector{0, 0, -1});
  EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b));
}

TEST_F(MirrorMap, ThePicturesFirstChannelWeightsTheMirror) {
  KtShader *s = make("wrapped mirror map");
  const KtFloat km = 0.8f;
  // No picture: the whole mirror factor.
  shade(s, KtVector{0, -0.6f, -0.8f});
  ASSERT_EQ(g_rays.size(), 1u);
  EXPECT_FLOAT_EQ(static_cast<float>(g_rays[0].weight), km);
  expect_vector(g_rays[0].direction, KtVector{0, -0.6f, 0.8f}, "mirrored");
  KtImage *dark = flat_picture(0), *bright = flat_picture(255);
  ASSERT_NE(dark, nullptr);
  ASSERT_NE(bright, nullptr);
  // These three give the softness factors 1, 0 and 0.5, so the look-up is tried with each kind of
  // factor that UniformsFollowSoftnessAndRoughness tells apart at or below 1.
  for (KtFloat softness : {1.0f, 0.0005f, 2.0f}) {
    SCOPED_TRACE(softness);
    set(s, "softness", softness);
    set_ptr(s, "image", dark);
    shade(s, KtVector{0, -0.6f, -0.8f});
    EXPECT_TRUE(g_rays.empty()) << "a first channel of 0 is no mirror";
    EXPECT_EQ(data(s)->args[12].value.ptr, dark) << "shader image ptr";
    set_ptr(s, "image", bright);
    shade(s, KtVector{0, -0.6f, -0.8f});
    ASSERT_EQ(g_rays.size(), 1u);
    // A first channel of 255 counts as 1, which leaves the mirror factor of 0.8 as the weight.
    EXPECT_NEAR(g_rays[0].weight, km, 1e-3);
    // The look-up puts the thread's coordinates back.
    EXPECT_EQ(g->s, 0.3f);
    EXPECT_EQ(g->t, 0.6f);
    EXPECT_EQ(g->ds, 0.01f);
    EXPECT_EQ(g->dt, 0.02f);
    expect_vector(dPds, KtVector{1, 0, 0}, "dPds");
  }
  // A texture space that could not be made: the picture is looked up at the surface's
  // own coordinates, so the dark picture still turns the mirror off.
  set_ptr(s, "image", dark);
  ASSERT_EQ(KiShaderReset(s), 0u);
  ASSERT_NE(data(s)->uniforms[3].value.ptr, nullptr);
  KiTextureSpace2DDestroy(static_cast<KtTextureSpace2D *>(data(s)->uniforms[3].value.ptr));
  // Emptied together with the destroy, so the shader is not left with a pointer to a destroyed
  // texture space.
  data(s)->uniforms[3].value.ptr = nullptr;
  shade(s, KtVector{0, -0.6f, -0.8f});
  EXPECT_TRUE(g_rays.empty()) << "the picture weighs the mirror without its texture space";
  EXPECT_EQ(g->s, 0.3f);
  // A file that cannot be read: no texture, the whole mirror factor; the file name is
  // kept in the working slot.
  set_ptr(s, "image", nullptr);
  const _data file = ki::data_string("/nonexistent/mirror map.tga");
  // The picture was cleared just before, so the file name is the only source left for the texture.
  ASSERT_EQ(KiShaderSetArg(s, "file name", &file), 0u);
  shade(s, KtVector{0, -0.6f, -0.8f});
  ASSERT_EQ(g_rays.size(), 1u);
  EXPECT_FLOAT_EQ(static_cast<float>(g_rays[0].weight), km);
  ASSERT_NE(data(s)->args[13].value.string, nullptr);
  EXPECT_STREQ(data(s)->args[13].value.string, "/nonexistent/mirror map.tga");
  EXPECT_EQ(data(s)->args[12].value.ptr, nullptr);
  // Out of memory for the copy leaves the slot empty.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  method(s, KI_SHADER_ENTRY_UNIFORMS)(data(s));
  ki::fault::disarm(ki::fault::Site::allocate);
  // With memory available again, a second run of the uniforms method must make the copy anew from
  // the same argument.
  method(s, KI_SHADER_ENTRY_UNIFORMS)(data(s));
  EXPECT_NE(data(s)->args[13].value.string, nullptr);
  // The shader goes before the pictures it was given. It is then dropped from `made`, since
  // TearDown would otherwise destroy it a second time.
  KiShaderDestroy(s);
  made.clear();
  KiImageDestroy(dark);
  KiImageDestroy(bright);
}

TEST_F(MirrorMap, ScatterFollowsTheFactors) {
  KtShader *s = make("wrapped mirror map");
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(scatter(s, 0x1), 0u) << "no probabilities yet";
  EXPECT_EQ(scatter(s, 0x9), KI_SCATTER_GLOSSY_REFLECTION);
  EXPECT_EQ(scatter(s, 0x8), 0x10000u);
  ASSERT_EQ(method(s, KI_SHADER_ENTRY_PRESCATTER)(data(s)), 0u);
  const auto *p = static_cast<const KtFloat *>(data(s)->args[16].value.ptr);
  ASSERT_NE(p, nullptr);
  // The default factors 0.1, 0.1, 0.8 and 0.8 add up to 1.8. The running sums 0.1, 0.2 and 1.0
  // divided by 1.8 give 1/18, 2/18 and 10/18.
  EXPECT_FLOAT_EQ(p[0], 1.0f / 18);
  EXPECT_FLOAT_EQ(p[1], 2.0f / 18);
  EXPECT_FLOAT_EQ(p[2], 10.0f / 18);
  for (const char *f : {"ambient factor", "diffuse factor", "specular factor", "mirror factor"}) set(s, f, 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // Read through the same `p`: the reset rewrites the record in place and does not replace it.
  EXPECT_EQ((std::vector<KtFloat>{p[0], p[1], p[2]}), (std::vector<KtFloat>{2, 0, 0}));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(scatter(s, 0x1), 0x10000u);
  set(s, "mirror factor", 1);
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtVector out{};
  // With the mirror as the only factor above 0 it holds the whole range, so a single draw is
  // enough.
  EXPECT_EQ(scatter(s, 0x1, &out), 0x1040000u);
  expect_vector(out, KtVector{0, 0, 1}, "the mirror direction");
  ASSERT_EQ(method(s, KI_SHADER_ENTRY_POSTSCATTER)(data(s)), 0u);
  EXPECT_EQ(data(s)->args[16].value.ptr, nullptr);
  ki::fault::arm(ki::fault::Site::allocate, 1);
  EXPECT_EQ(method(s, KI_SHADER_ENTRY_PRESCATTER)(data(s)), KI_STATUS_NO_MEMORY);
  ki::fault::disarm(ki::fault::Site::allocate);
  // A prescatter that runs out of memory must leave the slot null, just as postscatter did above.
  EXPECT_EQ(data(s)->args[16].value.ptr, nullptr);
  _data f = ki::data_none();
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_SCATTER_INTEGRAL, &f), 0u);
  KtFloat integral = 0;
  const KtVector dir{0, 0, 1};
  EXPECT_EQ(reinterpret_cast<KtShaderScatterIntegralMethod>(f.value.func)(nullptr, data(s), 0, &dir, &integral), 0u);
  EXPECT_NEAR(integral, 2 * kPi / 18, 1e-5) << "2 pi / (e + 2), e = 16";
}

TEST_F(MirrorMap, TheDescriptorRegistersNothingWhenAnAllocationFails) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_REFLECTANCE, "wrapped mirror map");
  ASSERT_NE(p, nullptr);
  // As with the other descriptors, the copy registered by the library is removed first, so that
  // finding the name later can only mean a new registration.
  KiShaderPrototypeUnregister(p);
  KiShaderPrototypeDestroyInstance(p);
  cstest::expect_allocation_failures_register_nothing(lib, kss_wrapped_mirror_map_reflecta, KI_SHADER_CLASS_REFLECTANCE,
                                                      "wrapped mirror map");
}

}  // namespace
