// The mirror and the glass against a lighting service whose terms are fixed (an
// "ambient" light of a known colour, lighting oracles for the diffuse, specular and
// solid terms) and a ray tracer that records every ray it is asked for and sees one
// colour.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_lighting.h"
#include "ki_pipeline.h"
#include "ki_reflectance.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishray.h"
#include "kishslte.h"

namespace {

// The colours differ from term to term and from channel to channel, so a swapped term or channel
// changes the expected sum instead of cancelling out.
constexpr KtColour kAmbient{0.1f, 0.2f, 0.4f};
constexpr KtColour kDiffuse{0.5f, 0.25f, 1.0f};
constexpr KtColour kSpecular{0.2f, 0.4f, 0.6f};
constexpr KtColour kSolid{0.3f, 0.1f, 0.2f};
constexpr KtColour kSeen{0.25f, 0.5f, 0.75f};
constexpr KtColour kSurface{0.5f, 1.0f, 0.25f};

// One call of the ray shader. The direction is held by value because the call-back only receives a
// pointer to it.
struct Ray {
  KtInt32 kind;
  KtVector direction;
  KtDouble weight;
};
std::vector<Ray> g_rays;
// Copies of the data the solid term was asked with, which let a test check the index and exponent
// the glass passes on. The other two classes leave it untouched.
std::vector<KtSolidTermData> g_solid_asked;

// Stands in for the lighting sum of the three classes in kOracles. An id that is neither diffuse
// nor specular gets kSolid, so a fourth class added to kOracles would need its own case here.
KtStatus fixed_term(struct _KtShadingModuleContext *, KtReflectanceClass *cls, KtColour *out) {
  const KtNat32 id = KiReflectanceClassGetId(cls);
  if (id == KI_REFLCLASS_SPECULAR_SOLID) g_solid_asked.push_back(*static_cast<const KtSolidTermData *>(KiReflectanceClassGetData(cls)));
  *out = id == KI_REFLCLASS_DIFFUSE ? kDiffuse : id == KI_REFLCLASS_SPECULAR ? kSpecular : kSolid;
  return 0;
}

// Answers kSeen for every ray, whatever its direction, so a ray's part in the result is just its
// share times kSeen. The geometry is checked through g_rays instead.
KtStatus recording_shade(KtColour *out, KtInt32 kind, const KtPoint *, const KtVector *direction, KtDouble weight) {
  g_rays.push_back({kind, *direction, weight});
  *out = kSeen;
  return 0;
}

// Starts the modules in two stages: memory first, then the rest. The diagnostic capture is created
// between the two starts, so whatever the shader registrations report during the second one can be
// looked up afterwards.
struct Library : kitest::KernelUp {
  Library() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryRayTraceShaders);
    start_status = KiSystemStart();
  }
  // The capture is released in the body, before the KernelUp base is torn down.
  ~Library() { capture.reset(); }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtStatus start_status = 0;
};

void expect_colour(KtColour got, KtColour want, const char *what) {
  EXPECT_NEAR(got.r, want.r, 1e-5f) << what;
  EXPECT_NEAR(got.g, want.g, 1e-5f) << what;
  EXPECT_NEAR(got.b, want.b, 1e-5f) << what;
}
void expect_vector(KtVector got, KtVector want, const char *what) {
  EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

class RayTraced : public ::testing::Test {
 protected:
  // Must stay the first member: the initialisers of g and oracle below already call into the
  // modules it starts, and members are destroyed in reverse order, so it also outlives them.
  Library lib;
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtLightingOracle *oracle = KsLightingOracleCreate();
  KtShader *ambient = nullptr;
  KtShaderReference lights = nullptr;
  std::vector<KtShader *> made;
  KtVector normal{0, 0, 1};
  KtPoint point{1, 2, 3};
  static constexpr KtNat32 kOracles[] = {KI_REFLCLASS_DIFFUSE, KI_REFLCLASS_SPECULAR, KI_REFLCLASS_SPECULAR_SOLID};

  void SetUp() override {
    ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_NE(g, nullptr);
    oracle->function = fixed_term;
    for (KtNat32 id : kOracles) ASSERT_EQ(KsLightingOracleSet(id, oracle), 0u);
    ambient = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
    ASSERT_NE(ambient, nullptr);
    // Intensity 1 leaves the ambient term equal to kAmbient, which the expected sums rely on.
    _data c = ki::data_none(), one = ki::data_float(1);
    c.type = KI_TYPE_COLOUR;
    c.value.colour = kAmbient;
    ASSERT_EQ(KiShaderSetArg(ambient, "colour", &c), 0u);
    ASSERT_EQ(KiShaderSetArg(ambient, "intensity", &one), 0u);
    lights = KiShaderReferenceCreate(ambient);
    ASSERT_EQ(KiLightListSet(lights), 0u);
    KtNat32 kinds = 0;
    KiLightShadingInitialise(0, &kinds);
    ASSERT_EQ(KiCallBackSet(KI_CB_SHADING_RAY_SHADE, ki::as_func(recording_shade)), 0u);
    g_rays.clear();
    g_solid_asked.clear();
    // The globals point at the fixture's own normal and point, so a shader that writes through
    // g->N changes the member that the tests can inspect.
    g->N = &normal;
    g->Ng = KtVector{0, 0, 1};
    g->Pw = &point;
    g->inside_solid = 0;
  }
  // Users go before what they use: lighting is ended and the light list emptied before the
  // reference and its shader are destroyed, and the oracle is detached from each class before it
  // is destroyed.
  void TearDown() override {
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
    // A failed creation is not recorded, so TearDown has no null to destroy.
    if (s) made.push_back(s);
    return s;
  }
  static void set(KtShader *s, const char *name, KtFloat v) {
    const _data d = ki::data_float(v);
    // A fatal assertion in a helper leaves only the helper; the calling test goes on with the old
    // argument value.
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }
  static KtShaderDataMethod method(KtShader *s, KtNat32 entry) {
    _data f = ki::data_none();
    EXPECT_EQ(KiShaderGetEntry(s, entry, &f), 0u);
    return reinterpret_cast<KtShaderDataMethod>(f.value.func);
  }
  // Runs one full shading. g->Co is both input and output: it carries the surface colour in and
  // the shaded colour out, so it is set again each time. Clearing the records makes the ray counts
  // refer to this run alone.
  KtColour shade(KtShader *s, KtVector unit_i) {
    EXPECT_EQ(KiShaderReset(s), 0u);
    g->unitI = unit_i;
    g->Co = kSurface;
    g_rays.clear();
    g_solid_asked.clear();
    KiShaderExecute(s);
    return g->Co;
  }
  // Asks for one scatter of a ray travelling straight down on the surface. The flags word goes in
  // as the request and comes back as the answer; a caller that needs no direction may leave out
  // null.
  static KtNat32 scatter(KtShader *s, KtNat32 request, KtVector *out = nullptr) {
    _data f = ki::data_none();
    EXPECT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_SCATTER, &f), 0u);
    const KtVector in{0, 0, -1};
    KtVector o{};
    KtNat32 flags = request;
    reinterpret_cast<KtShaderScatterMethod>(f.value.func)(nullptr, data(s), nullptr, 0, &in, out ? out : &o, &flags,
                                                           nullptr);
    return flags;
  }
};

TEST_F(RayTraced, BothRegisterAsRayTracedReflectances) {
  // 1251 is what a discarded prototype is reported with, so its absence shows that both commits
  // went through.
  for (KtNat32 n : {228u, 453u, 1251u}) EXPECT_FALSE(lib.capture->has(n)) << "diagnostic " << n;
  struct Case {
    const char *name;
    KtNat32 word7;
  } cases[] = {{"mirror", 0x10F0022u}, {"glass", 0x10F0062u}};
  for (const Case &c : cases) {
    KtShader *s = make(c.name);
    ASSERT_NE(s, nullptr);
    const KtNat32 expected[9] = {3, 0, 4, 35, 0, 1, 0, c.word7, 0};
    for (KtNat32 w = 0; w < 9; ++w) {
      // Starts at a value that no expected word has, so a query that stores nothing fails the
      // comparison.
      KtNat32 word = 99;
      EXPECT_EQ(KiShaderGetFlags(s, w, &word), 0u);
      EXPECT_EQ(word, expected[w]) << c.name << " word " << w;
    }
    EXPECT_TRUE(KiShaderGetGlobalUse(KiShaderGetShaderPrototype(s), "raytrace")) << c.name;
    EXPECT_TRUE(KiShaderGetGlobalUse(KiShaderGetShaderPrototype(s), "unitI")) << c.name;
  }
  _data v = ki::data_none();
  // made[1] is the glass, because the loop above creates the mirror first.
  ASSERT_EQ(KiShaderGetArg(made[1], "refraction", &v), 0u);
  KtNat32 bits = 0;
  std::memcpy(&bits, &v.value.flt, sizeof bits);
  // This is the bit pattern of the float 1.59144, the index the solid term is asked with in
  // GlassRefractsAndReflects. Comparing bits pins the default exactly.
  EXPECT_EQ(bits, 0x3FCBB44Eu);
}

TEST_F(RayTraced, RoughnessGivesTheExponent) {
  for (const char *name : {"mirror", "glass"}) {
    KtShader *s = make(name);
    // The roughness is argument 4 of the mirror but argument 3 of the glass; a change in either
    // parameter order must be followed here.
    const KtNat32 roughness = name[0] == 'm' ? 4 : 3;
    // The exponent is the reciprocal of the roughness, held at 10000: 0.0625 gives 16, 0.00005
    // would give 20000 and is cut, and 0 gets the limit rather than a division by zero.
    for (auto [r, e] : {std::pair{0.0f, 10000.0f}, std::pair{0.00005f, 10000.0f}, std::pair{0.0625f, 16.0f}}) {
      data(s)->args[roughness].value.flt = r;
      method(s, KI_SHADER_ENTRY_UNIFORMS)(data(s));
      EXPECT_FLOAT_EQ(data(s)->uniforms[0].value.flt, e) << name << " " << r;
    }
  }
}

TEST_F(RayTraced, MirrorAddsTheTracedReflection) {
  KtShader *s = make("mirror");
  const KtVector in{0, -0.6f, -0.8f};
  const KtColour c = shade(s, in);
  const KtFloat ka = 0.1f, kd = 0.1f, ks = 0.8f, km = 0.8f;
  // The surface colour tints the ambient and diffuse terms but not the highlight or the
  // reflection. For red: (0.1 * 0.1 + 0.1 * 0.5) * 0.5 + 0.8 * 0.2 + 0.8 * 0.25 = 0.39.
  KtColour want{(ka * kAmbient.r + kd * kDiffuse.r) * kSurface.r + ks * kSpecular.r + km * kSeen.r,
                (ka * kAmbient.g + kd * kDiffuse.g) * kSurface.g + ks * kSpecular.g + km * kSeen.g,
                (ka * kAmbient.b + kd * kDiffuse.b) * kSurface.b + ks * kSpecular.b + km * kSeen.b};
  expect_colour(c, want, "defaults");
  ASSERT_EQ(g_rays.size(), 1u);
  EXPECT_EQ(g_rays[0].kind, KI_SAMPLE_REFLECTED);
  // The incoming ray has a dot product of -0.8 with N, so taking away twice that along N turns z
  // from -0.8 to 0.8 and leaves y alone.
  expect_vector(g_rays[0].direction, KtVector{0, -0.6f, 0.8f}, "mirrored about N");
  EXPECT_FLOAT_EQ(static_cast<float>(g_rays[0].weight), km);
  set(s, "mirror factor", 0);
  shade(s, in);
  EXPECT_TRUE(g_rays.empty()) << "no mirror share, no ray";
}

TEST_F(RayTraced, MirrorScatterFollowsItsFactors) {
  KtShader *s = make("mirror");
  for (const char *f : {"ambient factor", "diffuse factor", "specular factor", "mirror factor"}) set(s, f, 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(scatter(s, 0x1), 0x10000u) << "no probabilities yet";
  ASSERT_EQ(method(s, KI_SHADER_ENTRY_PRESCATTER)(data(s)), 0u);
  // Repeated because the outcome is drawn: with every factor at 0, no draw and no request may
  // choose a scatter.
  for (int i = 0; i < 20; ++i) {
    for (KtNat32 request : {0x0u, 0x1u, 0x2u, 0x3u}) EXPECT_EQ(scatter(s, request), 0x10000u) << request;
  }
  // 0x9 joins 0x8 to the reflection bit 0x1. It is answered as glossy although all factors are
  // still 0, so this path does not depend on them.
  EXPECT_EQ(scatter(s, 0x9), KI_SCATTER_GLOSSY_REFLECTION);
  EXPECT_EQ(scatter(s, 0x8), 0x10000u) << "glossy without reflection";
  // Only the mirror share: every draw reflects exactly.
  set(s, "mirror factor", 1);
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtVector out{};
  EXPECT_EQ(scatter(s, 0x1, &out), 0x1040000u);
  expect_vector(out, KtVector{0, 0, 1}, "the mirror direction");
  // Argument 7 holds the scatter record; postscatter must release it and leave null behind.
  ASSERT_EQ(method(s, KI_SHADER_ENTRY_POSTSCATTER)(data(s)), 0u);
  EXPECT_EQ(data(s)->args[7].value.ptr, nullptr);
}

TEST_F(RayTraced, GlassRefractsAndReflects) {
  KtShader *s = make("glass");
  const KtFloat ks = 0.5f, kt = 0.9f, km = 0.1f;
  // From outside, head on: the refracted ray goes straight through.
  KtColour c = shade(s, KtVector{0, 0, -1});
  // Arguments 5 and 6 are not set by the test: the shader derives them from its factors, and they
  // are read once shade has run.
  EXPECT_FLOAT_EQ(data(s)->args[5].value.flt, 1 - ks) << "reflectance kd";
  EXPECT_FLOAT_EQ(data(s)->args[6].value.flt, kt) << "reflectance kt";
  ASSERT_EQ(g_solid_asked.size(), 1u);
  EXPECT_FLOAT_EQ(static_cast<float>(g_solid_asked[0].index), 1.59144f);
  EXPECT_FLOAT_EQ(static_cast<float>(g_solid_asked[0].exponent), 10);
  const KtColour w{kt * kSurface.r, kt * kSurface.g, kt * kSurface.b};
  // Only the refracted part is tinted by the surface. For red: 0.5 * 0.3 + 0.9 * 0.5 * 0.25 + 0.1
  // * 0.25 = 0.2875.
  expect_colour(c, KtColour{ks * kSolid.r + w.r * kSeen.r + km * kSeen.r, ks * kSolid.g + w.g * kSeen.g + km * kSeen.g,
                            ks * kSolid.b + w.b * kSeen.b + km * kSeen.b},
                "outside");
  ASSERT_EQ(g_rays.size(), 2u);
  EXPECT_EQ(g_rays[0].kind, KI_SAMPLE_REFRACTED);
  expect_vector(g_rays[0].direction, KtVector{0, 0, -1}, "refracted");
  // A ray has one weight for three channels, so the largest tinted share is used: green, 0.9 *
  // 1.0.
  EXPECT_FLOAT_EQ(static_cast<float>(g_rays[0].weight), kt * 1.0f) << "the largest share";
  EXPECT_EQ(g_rays[1].kind, KI_SAMPLE_REFLECTED);
  EXPECT_FLOAT_EQ(static_cast<float>(g_rays[1].weight), km);
  // Leaving through the face the normal points to at a grazing angle: total internal
  // reflection sends the transmitted share along the reflected ray.
  const KtFloat z = std::sqrt(1 - 0.95f * 0.95f);
  // The ray runs along N, so it leaves the glass. 0.95 * 1.59144 is about 1.51, above 1, so
  // Snell's law gives no refracted direction.
  shade(s, KtVector{0.95f, 0, z});
  ASSERT_EQ(g_rays.size(), 1u);
  EXPECT_EQ(g_rays[0].kind, KI_SAMPLE_REFLECTED);
  EXPECT_FLOAT_EQ(static_cast<float>(g_rays[0].weight), kt);
  expect_vector(g_rays[0].direction, KtVector{0.95f, 0, -z}, "reflected");
}

TEST_F(RayTraced, GlassWithoutTransmissionInsideAndOutside) {
  KtShader *s = make("glass");
  set(s, "transmission factor", 0);
  const KtFloat ks = 0.5f, km = 0.1f;
  expect_colour(shade(s, KtVector{0, 0, -1}),
                KtColour{ks * kSolid.r + km * kSeen.r, ks * kSolid.g + km * kSeen.g, ks * kSolid.b + km * kSeen.b},
                "outside: highlight and mirror");
  EXPECT_EQ(g_rays.size(), 1u);
  // Stays set for the second shading, where the same glass traces no mirror ray and tints its
  // highlight: red falls from 0.5 * 0.3 + 0.1 * 0.25 = 0.175 to 0.5 * 0.3 * 0.5 = 0.075.
  g->inside_solid = 1;
  expect_colour(shade(s, KtVector{0, 0, 1}),
                KtColour{ks * kSolid.r * kSurface.r, ks * kSolid.g * kSurface.g, ks * kSolid.b * kSurface.b},
                "inside: the tinted highlight only");
  EXPECT_TRUE(g_rays.empty());
  expect_vector(normal, KtVector{0, 0, 1}, "the normals are put back");
  expect_vector(g->Ng, KtVector{0, 0, 1}, "the geometric normal is put back");
}

TEST_F(RayTraced, GlassWithNothingToChooseAbsorbs) {
  KtShader *s = make("glass");
  for (const char *f : {"specular factor", "transmission factor", "mirror factor"}) set(s, f, 0);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // Unlike the mirror, which answers 0x10000 before prescatter, the glass returns an empty flags
  // word.
  EXPECT_EQ(scatter(s, 0x3), 0u) << "no record: nothing";
  ASSERT_EQ(method(s, KI_SHADER_ENTRY_PRESCATTER)(data(s)), 0u);
  for (KtNat32 request : {0x0u, 0x1u, 0x2u, 0x3u, 0x9u, 0xAu}) EXPECT_EQ(scatter(s, request), 0x10000u) << request;
  EXPECT_NE(scatter(s, 0xB), 0x10000u) << "all three bits: the solid scatter answers";
  // Only transmission: a request to transmit refracts.
  set(s, "transmission factor", 1);
  ASSERT_EQ(KiShaderReset(s), 0u);
  KtVector out{};
  EXPECT_EQ(scatter(s, 0x2, &out), 0x1080000u);
  expect_vector(out, KtVector{0, 0, -1}, "straight through");
  // Reflection is allowed too, but transmission holds the only share, so the answer is the same as
  // for 0x2.
  EXPECT_EQ(scatter(s, 0x3, &out), 0x1080000u);
  // The record is released through unload here, without a postscatter before it.
  ASSERT_EQ(method(s, KI_SHADER_ENTRY_UNLOAD)(data(s)), 0u);
  EXPECT_EQ(data(s)->args[7].value.ptr, nullptr);
}

}  // namespace
