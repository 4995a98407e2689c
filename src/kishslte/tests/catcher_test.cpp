// The shadow catcher and the eye light plastic against a lighting service whose
// terms are known: the ambient term comes from an "ambient" light of a known colour,
// the shadow term from a lighting oracle that answers a set colour and records what
// it was asked. The renderer that is running is a fake module's process.

#include <cmath>
#include <functional>
#include <vector>

#include "ki_pipeline.h"
#include "ki_reflectance.h"
#include "sl_test.h"

namespace {

// The components differ within each colour, so a swapped channel shows up. Surface times
// background is (0.1, 0.4, 0.2), unlike either factor, which lets the tests tell a product from a
// plain copy.
constexpr KtColour kAmbient{0.1f, 0.2f, 0.4f};
constexpr KtColour kSurface{0.5f, 1.0f, 0.25f};
constexpr KtColour kBackground{0.2f, 0.4f, 0.8f};

struct ShadowAsked {
  KtInt32 mode;
  KtFloat minimum;
  KtBitfield kinds;
};
// The oracle function writes the first and reads the second, so a test sets g_shadow before it
// shades and inspects the list afterwards. SetUp empties the list and makes the answer white,
// which means unshadowed.
std::vector<ShadowAsked> g_shadow_asked;
KtColour g_shadow{1, 1, 1};

// Copies the three fields out at once, so that the tests do not depend on the class data after the
// call has returned.
KtStatus shadow_term(struct _KtShadingModuleContext *, KtReflectanceClass *cls, KtColour *out) {
  const auto *d = static_cast<const KtShadowTermData *>(KiReflectanceClassGetData(cls));
  g_shadow_asked.push_back({d->mode, d->minimum, d->kinds});
  *out = g_shadow;
  return 0;
}

// Holds what a fake renderer does while its process runs. It is looked up at each execution, so a
// test can change the work without installing the modules again.
std::function<void()> g_during_execute;

// The library, and the renderers whose processes a shading may run under: the a-buffer
// scan-line renderer (module 32), the wireframe renderer (10) and the flat, Gouraud and
// Phong scan-line renderers (12).
struct CatcherLibrary : kitest::KernelUp {
  CatcherLibrary() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    // These numbers are the high halves of the process ids used below: 0x200002 belongs to 32,
    // 0xA0001 to 10 and 0xC0001 to 12.
    for (auto [number, name] : {std::pair{32u, "kiscan"}, std::pair{10u, "kiwire"}, std::pair{12u, "kirenstd"}}) {
      auto &m = kitest::make_fake(number, name);
      m.on_execute = [](KtNat32) {
        // The process number is ignored: the tests care only that the shading happens while that
        // process is the running one. An empty hook is allowed and does nothing.
        if (g_during_execute) g_during_execute();
        return KtStatus{0};
      };
      KiInstallModule(m.entry());
    }
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    start_status = KiSystemStart();
  }
  ~CatcherLibrary() { capture.reset(); }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtStatus start_status = 0;
};

void expect_colour(KtColour got, KtColour want, const char *what, KtFloat tolerance = 1e-6f) {
  EXPECT_NEAR(got.r, want.r, tolerance) << what;
  EXPECT_NEAR(got.g, want.g, tolerance) << what;
  EXPECT_NEAR(got.b, want.b, tolerance) << what;
}
KtColour times(KtColour a, KtColour b) { return KtColour{a.r * b.r, a.g * b.g, a.b * b.b}; }

class Catcher : public ::testing::Test {
 protected:
  CatcherLibrary lib;
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtLightingOracle *oracle = KsLightingOracleCreate();
  KtShader *ambient = nullptr, *background = nullptr;
  KtShaderReference lights = nullptr;
  std::vector<KtShader *> made;
  KtVector normal{0, 0, 1};

  void SetUp() override {
    ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(oracle, nullptr);
    oracle->function = shadow_term;
    // The oracle and the light list are both in place before light shading is initialised, and the
    // background has been reset before it becomes the current one.
    ASSERT_EQ(KsLightingOracleSet(KI_REFLCLASS_SHADOW, oracle), 0u);
    ambient = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
    ASSERT_NE(ambient, nullptr);
    _data c = sltest::colour(kAmbient.r, kAmbient.g, kAmbient.b), one = ki::data_float(1);
    ASSERT_EQ(KiShaderSetArg(ambient, "colour", &c), 0u);
    ASSERT_EQ(KiShaderSetArg(ambient, "intensity", &one), 0u);
    lights = KiShaderReferenceCreate(ambient);
    ASSERT_EQ(KiLightListSet(lights), 0u);
    KtNat32 kinds = 0;
    KiLightShadingInitialise(0, &kinds);
    background = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
    ASSERT_NE(background, nullptr);
    const _data b = sltest::colour(kBackground.r, kBackground.g, kBackground.b);
    ASSERT_EQ(KiShaderSetArg(background, "colour", &b), 0u);
    ASSERT_EQ(KiShaderReset(background), 0u);
    ASSERT_EQ(KiBackgroundSet(background), 0u);
    g_shadow_asked.clear();
    g_shadow = KtColour{1, 1, 1};
    // The globals keep a pointer to the member, so a later change of normal reaches the shader
    // without setting N again.
    g->N = &normal;
  }
  void TearDown() override {
    g_during_execute = nullptr;
    for (KtShader *s : made) KiShaderDestroy(s);
    // Everything is detached before it is destroyed: the background stops being current first,
    // light shading ends before its light list goes, and the oracle is taken off before it is
    // freed. Another order would leave the library holding pointers to freed objects.
    KiBackgroundSet(nullptr);
    KiShaderDestroy(background);
    KiLightShadingTerminate();
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights, 0);
    KiShaderDestroy(ambient);
    KsLightingOracleSet(KI_REFLCLASS_SHADOW, nullptr);
    KsLightingOracleDestroy(oracle);
  }
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  KtShader *catcher(KtNat32 mode) {
    KtShader *s = make(KI_SHADER_CLASS_REFLECTANCE, "shadow catcher");
    // The argument is an enumeration, so the value is put together by hand with its type; a plain
    // number would carry another type.
    _data v = ki::data_none();
    v.type = KI_TYPE_ENUM;
    v.value.enumeration = mode;
    EXPECT_EQ(KiShaderSetArg(s, "catch", &v), 0u);
    return s;
  }
  // The reflectance's colour at a sample of the colour shader's kSurface, shaded while
  // the process runs (0: outside any process).
  KtColour shade(KtShader *s, KtNat32 process, KtStatus *status = nullptr) {
    const KtColour c = shade_any(s, process, status);
    // shade_any sets alpha to 0.25 before each execution, so a 1 here must have been written by
    // the catcher.
    EXPECT_EQ(g->alpha, 1.0f) << "a shadow catcher covers its pixels";
    return c;
  }
  KtColour shade_any(KtShader *s, KtNat32 process, KtStatus *status = nullptr) {
    EXPECT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
    KtStatus st = 0;
    // Co is both the input and the result, so the surface colour is written again right before
    // every execution. Otherwise a second shading would start from the first one's result.
    auto run = [&] {
      g->Co = kSurface;
      g->alpha = 0.25f;
      st = KiShaderExecute(s);
    };
    if (process) {
      g_during_execute = run;
      EXPECT_EQ(KiExecute(process), 0u);
      // The hook refers to local variables of this function, so it must be emptied before they go
      // out of scope.
      g_during_execute = nullptr;
    } else {
      run();
    }
    if (status) *status = st;
    return g->Co;
  }
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }
};

constexpr KtNat32 kABuffer = 0x200002u;
// The wireframe renderer and the three processes of module 12. Under these the catcher works on
// the surface's own colour and leaves the background out.
constexpr KtNat32 kOwnColourRenderers[] = {0xA0001u, 0xC0001u, 0xC0002u, 0xC0003u};

TEST_F(Catcher, CatchNoneShowsTheBackgroundOnlyWhenCompositing) {
  KtShader *s = catcher(0);
  const KtColour shown = shade(s, kABuffer);
  // Exact equality holds because with catch 0 the background is passed on without arithmetic. A
  // product with the surface would give (0.1, 0.4, 0.2) instead.
  EXPECT_EQ(shown.r, kBackground.r);
  EXPECT_EQ(shown.g, kBackground.g);
  EXPECT_EQ(shown.b, kBackground.b);
  expect_colour(shade(s, 0), kBackground, "outside a render");
  for (KtNat32 process : kOwnColourRenderers) {
    const KtColour own = shade(s, process);
    EXPECT_EQ(own.r, kSurface.r) << std::hex << process;
    EXPECT_EQ(own.b, kSurface.b) << std::hex << process;
  }
  EXPECT_TRUE(g_shadow_asked.empty()) << "catch 0 asks for no shadows";
}

TEST_F(Catcher, UnshadowedPointsShowTheBackgroundTimesTheSurface) {
  for (KtNat32 mode : {1u, 2u}) {
    KtShader *s = catcher(mode);
    const _data brightness = ki::data_float(0.3f);
    ASSERT_EQ(KiShaderSetArg(s, "shadow brightness", &brightness), 0u);
    g_shadow_asked.clear();
    // The oracle answers white, so the result is the bare product. Neither the ambient light nor
    // the shadow colour may show in it.
    expect_colour(shade(s, kABuffer), times(kSurface, kBackground), "composited");
    // One shading asks exactly once. The request carries the catch mode unchanged and the shadow
    // brightness as its minimum.
    ASSERT_EQ(g_shadow_asked.size(), 1u);
    EXPECT_EQ(g_shadow_asked[0].mode, static_cast<KtInt32>(mode));
    EXPECT_EQ(g_shadow_asked[0].minimum, 0.3f);
    EXPECT_EQ(g_shadow_asked[0].kinds, 7u);
    expect_colour(shade(s, 0xC0003u), kSurface, "Phong scan line");
  }
}

TEST_F(Catcher, ShadowedPointsTakeTheShadowColourAndTheAmbientLight) {
  KtShader *s = catcher(1);
  const _data shadow_colour = sltest::colour(1, 2, 0.5f);
  ASSERT_EQ(KiShaderSetArg(s, "shadow colour", &shadow_colour), 0u);
  // Per component with A = (0.1, 0.2, 0.4): (0.5 + 0.1) x 1 = 0.6, (0.25 + 0.2) x 2 = 0.9 and (0 +
  // 0.4) x 0.5 = 0.2.
  g_shadow = KtColour{0.5f, 0.25f, 0.0f};
  // (S + A) x shadow colour, each at most 1: (0.6, 0.9, 0.2).
  const KtColour s_term{0.6f, 0.9f, 0.2f};
  expect_colour(shade(s, kABuffer), times(times(kSurface, kBackground), s_term), "shadowed, composited");
  expect_colour(shade(s, 0xC0001u), times(kSurface, s_term), "shadowed, flat");
  // The limit applies after the shadow colour: green is (0.8 + 0.2) x 2 = 2, cut to 1, while blue
  // is (0.95 + 0.4) x 0.5 = 0.675. Limiting the sum first would have given 0.5 for blue.
  g_shadow = KtColour{0.9f, 0.8f, 0.95f};  // partly lit is shadowed too: limited at 1
  expect_colour(shade(s, 0xC0001u), times(kSurface, KtColour{1, 1, 0.675f}), "partly lit");
  // Green at 1 is enough for the point to count as lit. The term is then used as it came, without
  // ambient light or shadow colour, although red and blue are below 1.
  g_shadow = KtColour{0.9f, 1.0f, 0.95f};  // one component fully lit: the term as it is
  expect_colour(shade(s, 0xC0001u), times(kSurface, g_shadow), "lit in one component");
}

TEST_F(Catcher, ResetMendsTheBrightnessAndDropsANestedShaderOfAnotherClass) {
  KtShader *s = catcher(1);
  KtShader *colour = make(KI_SHADER_CLASS_COLOUR, "plain");
  // The values go straight into the data, past KiShaderSetArg. Argument 1 is the shadow brightness
  // and argument 3 the nested reflectance.
  data(s)->args[1].value.flt = 1.5f;  // values the arguments' checks would have refused
  data(s)->args[3].value.ptr = colour;
  ASSERT_EQ(KiShaderReset(s) & KI_STATUS_FAIL, 0u);
  // A brightness of 1.5 falls back to 0, not to the nearest limit. The colour shader is only
  // dropped from the argument; the fixture still owns and destroys it.
  EXPECT_EQ(data(s)->args[1].value.flt, 0.0f);
  EXPECT_EQ(data(s)->args[3].value.ptr, nullptr);
  KtNat32 word = 0;
  ASSERT_EQ(KiShaderGetFlags(s, 4, &word), 0u);
  EXPECT_EQ(word & 0x50u, 0x50u) << "nested shaders count, redrawn with the background";
  KtShader *nan = catcher(1);
  data(nan)->args[1].value.flt = std::nanf("");
  ASSERT_EQ(KiShaderReset(nan) & KI_STATUS_FAIL, 0u);
  EXPECT_TRUE(std::isnan(data(nan)->args[1].value.flt)) << "not a number is kept";
}

TEST_F(Catcher, ANestedReflectanceLightsTheResult) {
  KtShader *s = catcher(0);
  KtShader *constant = make(KI_SHADER_CLASS_REFLECTANCE, "constant");
  const _data half = ki::data_float(0.5f);
  ASSERT_EQ(KiShaderSetArg(constant, "brightness", &half), 0u);
  _data v = ki::data_none();
  v.type = KI_TYPE_SHADER;
  v.value.ptr = constant;
  ASSERT_EQ(KiShaderSetArg(s, "reflectance", &v), 0u);
  // 99 is a status nobody returns here, so the 0 below proves that the shader was really executed.
  KtStatus status = 99;
  // The nested shader works on what the catcher made of the sample: 0.5 x (0.2, 0.4, 0.8) is (0.1,
  // 0.2, 0.4). The numbers equal kAmbient only because the background is twice that colour.
  expect_colour(shade(s, kABuffer, &status), KtColour{0.1f, 0.2f, 0.4f}, "half the background");
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(data(s)->args[3].value.ptr, constant);
}

/* ---- eye light plastic ----------------------------------------------------------------------------------------- */

class EyeLightPlastic : public Catcher {
 protected:
  KtShader *eye() { return make(KI_SHADER_CLASS_REFLECTANCE, "eye light plastic"); }
  static void set(KtShader *s, const char *name, KtFloat v) {
    const _data d = ki::data_float(v);
    ASSERT_EQ(KiShaderSetArg(s, name, &d), 0u) << name;
  }
  // unit_i points from the viewer towards the surface, so (0, 0, -1) against a normal of (0, 0, 1)
  // is a surface seen squarely. The shading runs outside any process.
  KtColour at(KtShader *s, KtVector unit_i, KtVector n) {
    normal = n;
    g->unitI = unit_i;
    return shade_any(s, 0);
  }
  // The uniforms role on values the arguments' checks would refuse.
  static void uniforms_with_roughness(KtShader *s, KtFloat r) {
    // Argument 3 is the roughness. Only the uniforms role is called, without a reset, so the value
    // reaches the formula as it was written.
    data(s)->args[3].value.flt = r;
    _data f = ki::data_none();
    ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_UNIFORMS, &f), 0u);
    reinterpret_cast<KtShaderDataMethod>(f.value.func)(data(s));
  }
};

TEST_F(EyeLightPlastic, RoughnessGivesTheExponent) {
  KtShader *s = eye();
  struct Case {
    KtFloat roughness, exponent;
  } cases[] = {{0.01f, 100}, {0, 1000}, {0.0005f, 1000}, {-0.5f, -2}, {0.0625f, 16}};
  for (const Case &c : cases) {
    uniforms_with_roughness(s, c.roughness);
    EXPECT_FLOAT_EQ(data(s)->uniforms[0].value.flt, c.exponent) << c.roughness;
    EXPECT_FLOAT_EQ(data(s)->uniforms[3].value.hpoint.y, c.exponent) << c.roughness;
  }
}

TEST_F(EyeLightPlastic, LightsFromTheViewer) {
  KtShader *s = eye();
  const _data light = sltest::colour(1, 0.5f, 0.25f), spec = sltest::colour(0.5f, 1, 1);
  ASSERT_EQ(KiShaderSetArg(s, "colour", &light), 0u);
  ASSERT_EQ(KiShaderSetArg(s, "specular colour", &spec), 0u);
  set(s, "intensity", 2);
  ASSERT_EQ(KiShaderReset(s), 0u);
  // Colour times intensity: (1, 0.5, 0.25) x 2. The test sets none of the three coefficients
  // below, so they are what an untouched instance uses.
  const KtColour L{2, 1, 0.5f};
  const KtFloat ka = 1, kd = 0.75f, ks = 0.25f;
  EXPECT_FLOAT_EQ(data(s)->args[7].value.flt, kd) << "reflectance kd";
  expect_colour(data(s)->uniforms[4].value.colour, KtColour{kd * L.r, kd * L.g, kd * L.b}, "ScaledLightColour");
  // The specular colour scales the light but the surface colour does not: 0.25 x (0.5, 1, 1) x (2,
  // 1, 0.5) is (0.25, 0.25, 0.125).
  const KtColour highlight{ks * 0.5f * L.r, ks * L.g, ks * L.b};
  expect_colour(data(s)->uniforms[5].value.colour, highlight, "SpecularReflLight");
  // Faced squarely (x = 1): all the diffuse light and the full highlight.
  const KtColour full{(ka * kAmbient.r + kd * L.r) * kSurface.r + highlight.r,
                      (ka * kAmbient.g + kd * L.g) * kSurface.g + highlight.g,
                      (ka * kAmbient.b + kd * L.b) * kSurface.b + highlight.b};
  expect_colour(at(s, {0, 0, -1}, {0, 0, 1}), full, "x = 1", 1e-5f);
  // Grazing (x = 0): h = -1, no highlight and no diffuse light.
  expect_colour(at(s, {1, 0, 0}, {0, 0, 1}), times(kAmbient, kSurface), "x = 0");
  // 45 degrees: h = cos 90 = 0, no highlight.
  const KtFloat r = std::sqrt(0.5f);
  // The diffuse part shrinks with the cosine, about 0.7071, and the ambient part does not: red is
  // (0.1 + 1.0607) x 0.5, about 0.580.
  const KtColour half{(ka * kAmbient.r + r * kd * L.r) * kSurface.r, (ka * kAmbient.g + r * kd * L.g) * kSurface.g,
                      (ka * kAmbient.b + r * kd * L.b) * kSurface.b};
  expect_colour(at(s, {-r, 0, -r}, {0, 0, 1}), half, "x = cos 45", 1e-5f);
  // A normal a little longer than 1 puts x above 1: the cosine is limited, not lost.
  const KtColour over = at(s, {0, 0, -1}, {0, 0, 1.00001f});
  EXPECT_TRUE(std::isfinite(over.r) && std::isfinite(over.g) && std::isfinite(over.b));
  // The tolerance is wider than above because the slightly long normal may raise the diffuse light
  // a little.
  expect_colour(over, full, "x just above 1", 1e-4f);
}

}  // namespace
