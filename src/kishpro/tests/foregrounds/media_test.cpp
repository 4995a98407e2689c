// The foregrounds of participating media: the "scattering medium" path, its
// transmission, glow, bounds, density shader and phase functions, and the "light
// scattering" settings, the lights that take part, its phase functions, the
// per-thread state and the march checked against the fog light's closed form.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_image.h"
#include "ki_kernel.h"
#include "ki_light.h"
#include "ki_shading_util.h"
#include "ki_shpro_media.hpp"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishclas.h"
#include "kishpro.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace {

// Starts the kernel in two stages. The memory module is started alone before the capture is
// created, so the capture is in place while the other modules install and start. start_status
// holds the result of the second start, which the fixture checks in SetUp.
struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    capture = std::make_unique<kitest::DiagnosticCapture>();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryClassicShaders);
    KiInstallModule(KiEntryProShaders);
    KiInstallModule(KiEntryPhotometry);
    start_status = KiSystemStart();
  }
  // The destructor's body runs before the base class is torn down, so the capture goes while
  // KernelUp still stands.
  ~Kernel() { capture.reset(); }
  std::unique_ptr<kitest::DiagnosticCapture> capture;
  KtStatus start_status = 0;
};

// The type is a separate argument because the same three floats serve as a point or a colour; they
// are written through the vector member in either case.
_data vec(KtType type, KtFloat x, KtFloat y, KtFloat z) {
  _data d = ki::data_none();
  d.type = type;
  d.value.vector = KtVector{x, y, z};
  return d;
}
_data enum_value(KtNat32 v) {
  _data d = ki::data_nat32(v);
  d.type = KI_TYPE_ENUM;
  return d;
}
// Takes a minimum and maximum pair per axis and does not order or check them, so a test can pass
// an empty box (1, 1) or a reversed one (5, -5).
_data bounds(KtFloat x0, KtFloat x1, KtFloat y0, KtFloat y1, KtFloat z0, KtFloat z1) {
  _data d = ki::data_none();
  d.type = KI_TYPE_BOUNDS;
  const KtFloat b[6] = {x0, x1, y0, y1, z0, z1};
  std::memcpy(d.value.floats, b, sizeof b);
  return d;
}

// lib is declared first: members are built in order, so the kernel is up before g asks for the
// shader globals, and it is destroyed last, after TearDown has released the shaders.
class Media : public ::testing::Test {
 protected:
  Kernel lib;
  KtShaderGlobals *g = KiShaderGetGlobals();
  // Shaders that TearDown destroys. A test that destroys one itself has to erase it from here, or
  // it would be destroyed twice.
  std::vector<KtShader *> made;
  // Head of the reference list built by use_lights; null means there is nothing for TearDown to
  // unset or destroy.
  KtShaderReference lights = nullptr;

  // A fatal failure here makes the framework skip the test body, so no test runs on a kernel that
  // did not start.
  void SetUp() override { ASSERT_EQ(lib.start_status & KI_STATUS_FAIL, 0u); }
  void TearDown() override {
    // The active list is unset before its references are destroyed, and the references go before
    // the shaders they were created from.
    if (lights) {
      KiLightListSet(nullptr);
      KiShaderReferenceDestroy(lights, 0);
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) KiShaderDestroy(*it);
  }
  // A failed creation is recorded but does not stop the test: the caller gets null, and nothing is
  // added to made.
  KtShader *make(KtNat32 class_id, const char *name) {
    KtShader *s = KiShaderCreate(class_id, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  static void set(KtShader *s, const char *name, const _data &v) { EXPECT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static void set_float(KtShader *s, const char *name, KtFloat f) { set(s, name, ki::data_float(f)); }
  static void set_int(KtShader *s, const char *name, KtInt32 i) { set(s, name, ki::data_int32(i)); }
  static KtShaderData *data(KtShader *s) { return static_cast<KtShaderData *>(KiShaderGetData(s)); }
  // Lights need their arguments set and their reset done before they come here. An ASSERT that
  // fails returns from this helper alone, not from the calling test.
  void use_lights(std::initializer_list<KtShader *> list) {
    for (KtShader *l : list) {
      KtShaderReference r = KiShaderReferenceCreate(l);
      // The first reference becomes the list and later ones are appended, so a second call would
      // extend the list, not replace it.
      lights = lights ? KiShaderReferenceAppend(lights, r) : r;
      // as the lighting core prepares its lights for an image
      KtGenericLight *light = KiLightAliasGetLight(l);
      ASSERT_EQ(KiLightGenericLightInitialise(light), 0u);
      // Gives the light the same globals that shade() fills in.
      light->globals = g;
    }
    ASSERT_EQ(KiLightListSet(lights), 0u);
  }
  // A spot whose light falls off with the inverse square, a flat beam and no rim.
  KtShader *spot(KtPoint at, KtPoint to, KtFloat cone, bool scattering = true, const char *kind = "spot") {
    KtShader *l = make(KI_SHADER_CLASS_LIGHT, kind);
    set(l, "location", vec(KI_TYPE_POINT, at.x, at.y, at.z));
    set(l, "to", vec(KI_TYPE_POINT, to.x, to.y, to.z));
    // Another kind, such as the projector, gets just the location, the target and the scattering
    // flag; the cone argument is then ignored.
    if (std::strcmp(kind, "spot") == 0) {
      set_float(l, "cone angle", cone);
      set_float(l, "cone delta angle", 0);
      set_float(l, "beam distribution", 0);
      set(l, "fall off", enum_value(KI_LIGHT_FALL_OFF_INVERSE_SQUARE));
    }
    set(l, "scattering", ki::data_bool(scattering));
    EXPECT_EQ(KiShaderReset(l), 0u);
    return l;
  }
  // Puts one ray in the globals and runs the shader, which changes Co in place. A white co
  // therefore shows what the medium lets through, and a black one shows what it adds. The
  // direction is not normalised here, so callers pass a unit vector.
  KtColour shade(KtShader *s, KtPoint e, KtVector d, KtFloat modI, KtColour co) {
    g->E = e;
    g->unitI = d;
    g->modI = modI;
    g->Co = co;
    EXPECT_EQ(KiShaderExecute(s), 0u);
    return g->Co;
  }
};

/* ---- scattering medium --------------------------------------------------------------------------------------- */

TEST_F(Media, ScatteringMediumTransmissionAndGlow) {
  KtShader *m = make(KI_SHADER_CLASS_FOREGROUND, "scattering medium");
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(KiShaderReset(m), 0u);
  ASSERT_EQ(KiShaderPrerender(m), 0u);
  const KtColour one{1, 1, 1};
  // Attenuation 0 still absorbs at 1e-6 per unit, with no light in the scene.
  KtColour c = shade(m, {0, 0, 0}, {1, 0, 0}, 1000, one);
  // The expected loss is about 0.001, a thousand times the tolerance, so a shader that left the
  // colour alone would fail.
  EXPECT_NEAR(c.r, std::exp(-0.001), 1e-6);
  // Max depth 0: no limit; 10 with a surface at 50 integrates 10 units.
  set_float(m, "medium attenuation", 0.01f);
  // The new attenuation is followed by a reset and a prerender, whereas max depth is changed below
  // with neither, and the next samples must still follow it.
  ASSERT_EQ(KiShaderReset(m), 0u);
  ASSERT_EQ(KiShaderPrerender(m), 0u);
  set_float(m, "max depth", 0);
  EXPECT_NEAR(shade(m, {0, 0, 0}, {1, 0, 0}, 50, one).r, std::exp(-0.5), 1e-5);
  set_float(m, "max depth", 10);
  EXPECT_NEAR(shade(m, {0, 0, 0}, {1, 0, 0}, 50, one).r, std::exp(-0.1), 1e-5);
  // A black medium doubles the extinction and adds no glow.
  set(m, "medium colour", vec(KI_TYPE_COLOUR, 0, 0, 0));
  // The ambient is set while the medium is black, so any glow would lift the result above
  // exp(-0.2), which is 2 * 0.01 over the 10 units of max depth.
  set_float(m, "medium ambient", 0.5f);
  ASSERT_EQ(KiShaderReset(m), 0u);
  ASSERT_EQ(KiShaderPrerender(m), 0u);
  EXPECT_NEAR(shade(m, {0, 0, 0}, {1, 0, 0}, 50, one).r, std::exp(-0.2), 1e-5);
  // A white medium's glow: (1 - T) A / sigma.
  set(m, "medium colour", vec(KI_TYPE_COLOUR, 1, 1, 1));
  ASSERT_EQ(KiShaderReset(m), 0u);
  ASSERT_EQ(KiShaderPrerender(m), 0u);
  const KtDouble T = std::exp(-0.1);
  // The path is still 10 units long: T is about 0.905, so the glow is 0.095 * 0.5 / 0.01, about
  // 4.76. The black start keeps the transmitted colour out of the result.
  EXPECT_NEAR(shade(m, {0, 0, 0}, {1, 0, 0}, 50, {0, 0, 0}).g, (1 - T) * 0.5 / 0.01, 1e-3);
  ASSERT_EQ(KiShaderPostrender(m), 0u);
}

TEST_F(Media, ScatteringMediumBounds) {
  KtShader *m = make(KI_SHADER_CLASS_FOREGROUND, "scattering medium");
  set_float(m, "medium attenuation", 0.01f);
  set_float(m, "max depth", 0);
  set(m, "bounds volume", bounds(10, 20, -1, 1, -1, 1));
  set(m, "bounds on", ki::data_bool(1));
  ASSERT_EQ(KiShaderReset(m), 0u);
  ASSERT_EQ(KiShaderPrerender(m), 0u);
  const KtColour one{1, 1, 1};
  // The ray runs along x at y = 5, outside the box's -1 to 1. The comparison is exact because a
  // miss has to leave the colour untouched.
  EXPECT_EQ(shade(m, {0, 5, 0}, {1, 0, 0}, 100, one).r, 1.0f) << "missing the box: unchanged";
  EXPECT_NEAR(shade(m, {0, 0, 0}, {1, 0, 0}, 100, one).r, std::exp(-0.1), 1e-5) << "10 units inside the box";
  // The surface at 15 cuts the box's 10 to 20 in half: 5 * 0.01 = 0.05.
  EXPECT_NEAR(shade(m, {0, 0, 0}, {1, 0, 0}, 15, one).r, std::exp(-0.05), 1e-5) << "from the box to the surface";
  // A box empty along x switches the bounds off.
  set(m, "bounds volume", bounds(1, 1, -1, 1, -1, 1));
  // The flag is read back with no reset in between, so setting the volume has to clear it by
  // itself.
  _data on = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(m, "bounds on", &on), 0u);
  EXPECT_FALSE(on.value.boolean);
  ASSERT_EQ(KiShaderPostrender(m), 0u);
}

TEST_F(Media, ScatteringMediumDensityShaderMustBeAColour) {
  KtShader *m = make(KI_SHADER_CLASS_FOREGROUND, "scattering medium");
  KtShader *matte = make(KI_SHADER_CLASS_REFLECTANCE, "matte");
  // The current definition refuses it; one stored by an older version is checked at reset.
  _data v = ki::data_ptr(matte);
  v.type = KI_TYPE_SHADER;
  // Called directly and not through set(), which expects success.
  EXPECT_NE(KiShaderSetArg(m, "density shader", &v), 0u);
  // A colour shader is refused too when its first default-flag word is not 2 ("granite"
  // has 0: it asks for no texture space).
  const struct {
    KtShader *density;
    KtNat32 diagnostic;
  } kCases[] = {{matte, 1126}, {make(KI_SHADER_CLASS_COLOUR, "granite"), 1127}};
  for (const auto &c : kCases) {
    ASSERT_NE(c.density, nullptr) << c.diagnostic;
    m = make(KI_SHADER_CLASS_FOREGROUND, "scattering medium");  // one never reset
    // Written straight into the argument array, because KiShaderSetArg refuses the value, as
    // checked above.
    data(m)->args[13].value.ptr = c.density;
    // Drops earlier diagnostics, so that the count of one below belongs to this reset.
    lib.capture->clear();
    // A refused density shader is reported, but the reset itself still succeeds.
    ASSERT_EQ(KiShaderReset(m), 0u);
    // Put back to null once the reset has read it, so nothing later meets the refused shader
    // through this argument.
    data(m)->args[13].value.ptr = nullptr;
    const auto raised = lib.capture->numbered(c.diagnostic);
    ASSERT_EQ(raised.size(), 1u) << c.diagnostic;
    EXPECT_EQ(raised[0].module, 76u);
    ASSERT_EQ(raised[0].strings.size(), 1u) << c.diagnostic;
    EXPECT_EQ(raised[0].strings[0], c.diagnostic == 1126 ? "matte" : "granite");
    auto *medium = static_cast<KtLightMedium *>(data(m)->uniforms[0].value.ptr);
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(medium->density, nullptr) << "the medium stays uniform";
  }
}

TEST_F(Media, ScatteringMediumPhaseFactors) {
  // Expected factors straight ahead (last argument 1) and straight back (-1), with eccentricity
  // 0.5. For model 4, Henyey-Greenstein, forward is 0.75 / 0.25^1.5 = 6 and backward is 0.75 /
  // 2.25^1.5 = 0.2222. An unknown model such as 7 gives 1, like model 0.
  struct Row {
    KtInt32 model;
    KtFloat forward, backward;
  } rows[] = {{1, 1.5f, 1.5f}, {2, 10, 1}, {3, 51, 1}, {4, 6, 0.2222f}, {0, 1, 1}, {7, 1, 1}};
  for (const Row &r : rows) {
    EXPECT_NEAR(po::scattering_medium_phase(r.model, 0.5f, 1), r.forward, 1e-4) << r.model;
    EXPECT_NEAR(po::scattering_medium_phase(r.model, 0.5f, -1), r.backward, 1e-4) << r.model;
  }
  // The record follows the model; Henyey-Greenstein reads the argument itself.
  KtShader *m = make(KI_SHADER_CLASS_FOREGROUND, "scattering medium");
  set(m, "scattering model", enum_value(4));
  ASSERT_EQ(KiShaderReset(m), 0u);
  // This pointer is used again after the second reset, which therefore has to update the same
  // record and not replace it.
  auto *medium = static_cast<KtLightMedium *>(data(m)->uniforms[0].value.ptr);
  ASSERT_NE(medium->phase, nullptr);
  EXPECT_EQ(medium->phase_data, &data(m)->args[9].value.flt);
  set(m, "scattering model", enum_value(0));
  ASSERT_EQ(KiShaderReset(m), 0u);
  // A null phase method stands for model 0, so the pointer from the previous model must be
  // cleared.
  EXPECT_EQ(medium->phase, nullptr);
}

TEST_F(Media, ScatteringMediumLightsScatterAlongThePath) {
  KtShader *m = make(KI_SHADER_CLASS_FOREGROUND, "scattering medium");
  set_float(m, "medium density", 0.5f);
  set(m, "medium shadows", ki::data_bool(0));
  KtShader *lamp = make(KI_SHADER_CLASS_LIGHT, "point");
  set(lamp, "location", vec(KI_TYPE_POINT, 0, 2, 0));
  set(lamp, "scattering", ki::data_bool(1));
  ASSERT_EQ(KiShaderReset(lamp), 0u);
  // Scattering is off for this spot, and it stands at x = 50, well beyond the path's end at x = 5.
  KtShader *dark = spot({50, 0, 5}, {50, 0, 0}, 60, false);
  use_lights({lamp, dark});
  ASSERT_EQ(KiShaderReset(m), 0u);
  ASSERT_EQ(KiShaderPrerender(m), 0u);
  // The path runs from x = -5 to 5 and passes 2 units below the lamp at its middle. It starts
  // black, so a positive result is scattered light.
  const KtColour c = shade(m, {-5, 0, 0}, {1, 0, 0}, 10, {0, 0, 0});
  EXPECT_GT(c.r, 0.0f) << "the point light scatters";
  EXPECT_TRUE(std::isfinite(c.r));
  ASSERT_EQ(KiShaderPostrender(m), 0u);
}

/* ---- light scattering ----------------------------------------------------------------------------------------- */

TEST_F(Media, LightScatteringSettings) {
  KtShader *f = make(KI_SHADER_CLASS_FOREGROUND, "light scattering");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(KiShaderReset(f), 0u);
  // Taken once and read again after each reset in the loop below, so it relies on the uniforms
  // staying where they are.
  const _data *u = data(f)->uniforms;
  EXPECT_EQ(u[0].value.flt, 0.01f);
  EXPECT_EQ(u[1].value.int32, 10);
  EXPECT_FLOAT_EQ(u[2].value.flt, 0.2f);
  EXPECT_EQ(u[3].value.int32, 2);
  EXPECT_EQ(u[4].value.flt, 1000.0f);
  EXPECT_EQ(u[5].value.flt, 0.001f);
  EXPECT_EQ(u[9].value.flt, 0.0f);
  EXPECT_EQ(u[10].value.int32, 2);
  EXPECT_EQ(u[11].value.flt, 0.0f);
  EXPECT_FLOAT_EQ(u[12].value.flt, 0.1f) << "1/samples, the instance's own";
  EXPECT_EQ(u[13].value.flt, 1.0f);
  EXPECT_FLOAT_EQ(u[16].value.flt, 0.25f) << "noise bias";
  ASSERT_EQ(KiShaderPrerender(f), 0u);
  // The slots live from prerender to postrender, and the count falls back to 0 below.
  EXPECT_EQ(po::light_scattering_slot_count(data(f)), 41u);
  ASSERT_EQ(KiShaderPostrender(f), 0u);
  EXPECT_EQ(po::light_scattering_slot_count(data(f)), 0u);

  // Inputs at or past their limits, with what reset must make of them. Samples are held to 3 to
  // 10000, the threshold is a percentage held to at most 1 (150 gives 1, 50 gives 0.5), and the
  // eccentricity stops just short of 1 and -1. The noise scale is stored inverted, with 0 giving
  // 10000 in place of a division by zero.
  struct Row {
    KtInt32 samples;
    KtFloat threshold, eccentricity, scale;
    KtInt32 want_samples;
    KtFloat want_fraction, want_g, want_inverse;
  } rows[] = {{1, 150, 1, 0, 3, 1.0f, 0.999999f, 10000},
              {2, 50, -1, 2, 3, 0.5f, -0.999999f, 0.5f},
              {20000, 0, 0.5f, 1, 10000, 0, 0.5f, 1}};
  for (const Row &r : rows) {
    set_int(f, "samples", r.samples);
    // Stored directly in the arguments, so reset sees values such as 150 and -1 exactly as
    // written.
    data(f)->args[3].value.flt = r.threshold;
    data(f)->args[10].value.flt = r.eccentricity;
    set_float(f, "noise scale", r.scale);
    ASSERT_EQ(KiShaderReset(f), 0u);
    EXPECT_EQ(u[1].value.int32, r.want_samples) << r.samples;
    EXPECT_FLOAT_EQ(u[2].value.flt, r.want_fraction) << r.threshold;
    EXPECT_FLOAT_EQ(u[9].value.flt, r.want_g) << r.eccentricity;
    EXPECT_FLOAT_EQ(u[13].value.flt, r.want_inverse) << r.scale;
    // The step follows the limited count: 1 sample asked for becomes 3, and the step 1/3.
    EXPECT_FLOAT_EQ(u[12].value.flt, 1.0f / r.want_samples);
  }
}

TEST_F(Media, LightScatteringPhases) {
  // These factors are scaled to peak at 1, unlike scattering_medium_phase, where Henyey-Greenstein
  // reaches 6 at the same eccentricity. Models 1 and 4 are varied here through the third argument,
  // while models 2 and 3 are tested at -1 in the fourth.
  EXPECT_FLOAT_EQ(po::light_scattering_phase(1, 0, 1, 1), 1.0f);
  EXPECT_FLOAT_EQ(po::light_scattering_phase(1, 0, 0, 1), 0.5f);
  EXPECT_FLOAT_EQ(po::light_scattering_phase(2, 0, 0.3f, -1), 1.0f / 11);
  EXPECT_FLOAT_EQ(po::light_scattering_phase(3, 0, 0.3f, -1), 0.025f / 1.025f);
  EXPECT_FLOAT_EQ(po::light_scattering_phase(4, 0.5f, 1, 1), 1.0f);
  // At a right angle this is 0.125 / 1.25^1.5, about 0.089.
  EXPECT_NEAR(po::light_scattering_phase(4, 0.5f, 0, 1), 0.125 / std::pow(1.25, 1.5), 1e-6);
  EXPECT_FLOAT_EQ(po::light_scattering_phase(0, 0.5f, 0.3f, 1), 1.0f);
}

TEST_F(Media, LightScatteringTakesOnlyScatteringSpots) {
  KtShader *f = make(KI_SHADER_CLASS_FOREGROUND, "light scattering");
  set_float(f, "surface attenuation", 1);
  // Each light fails one condition: this one scatters but is a point light, and the spot below is
  // of the right kind but has scattering off.
  KtShader *lamp = make(KI_SHADER_CLASS_LIGHT, "point");
  set(lamp, "scattering", ki::data_bool(1));
  ASSERT_EQ(KiShaderReset(lamp), 0u);
  KtShader *quiet = spot({0, 0, 5}, {0, 0, 0}, 60, false);
  use_lights({lamp, quiet});
  ASSERT_EQ(KiShaderReset(f), 0u);
  ASSERT_EQ(KiShaderPrerender(f), 0u);
  // Inside the quiet spot's cone: only the surface attenuation, exp(-1 * 100 * 0.01).
  const KtColour c = shade(f, {-1, 0, 1}, {1, 0, 0}, 100, {1, 1, 1});
  // The ray starts 4 units below the spot and 1 off its axis, about 14 degrees, so a spot wrongly
  // taken in would brighten this result.
  EXPECT_NEAR(c.r, std::exp(-1.0), 1e-6);
  EXPECT_FLOAT_EQ(c.r, c.b);
  ASSERT_EQ(KiShaderPostrender(f), 0u);
}

TEST_F(Media, LightScatteringReversedBoundsUseTheScenes) {
  KtShader *f = make(KI_SHADER_CLASS_FOREGROUND, "light scattering");
  set(f, "bounds", ki::data_bool(1));
  set(f, "bounds volume", bounds(5, -5, 0, 1, 0, 1));
  ASSERT_EQ(KiShaderReset(f), 0u);
  ASSERT_EQ(KiShaderPrerender(f), 0u);
  KtFloat box[6] = {}, scene[6] = {};
  ASSERT_TRUE(po::light_scattering_box(data(f), box));
  KiBoundsGet(scene);
  // One reversed axis replaces the whole box: y and z were in order, yet they too must come from
  // the scene.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(box[i], scene[i]) << i;
  ASSERT_EQ(KiShaderPostrender(f), 0u);
  set(f, "bounds volume", bounds(-5, 5, 0, 1, 0, 1));
  // The corrected volume takes effect at the prerender, without another reset.
  ASSERT_EQ(KiShaderPrerender(f), 0u);
  ASSERT_TRUE(po::light_scattering_box(data(f), box));
  EXPECT_EQ(box[0], -5.0f);
  EXPECT_EQ(box[1], 5.0f);
  ASSERT_EQ(KiShaderPostrender(f), 0u);
}

// Isotropic, no attenuation or noise, an unshadowed spot with the inverse-square law
// whose cone holds the ray's lit part: the march agrees with the fog light's closed form.
TEST_F(Media, LightScatteringAgreesWithTheFogLight) {
  KtShader *scatter = make(KI_SHADER_CLASS_FOREGROUND, "light scattering");
  KtShader *fog = make(KI_SHADER_CLASS_FOREGROUND, "fog light");
  set_float(scatter, "fog density", 0.05f);
  set_float(fog, "fog density", 0.05f);
  set_float(scatter, "falloff threshold", 0.00001f);
  KtShader *lamp = spot({0, 0, 6}, {0, 0, 0}, 90);
  use_lights({lamp});
  ASSERT_EQ(KiShaderReset(scatter), 0u);
  ASSERT_EQ(KiShaderReset(fog), 0u);
  ASSERT_EQ(KiShaderPrerender(scatter), 0u);
  ASSERT_EQ(KiShaderPrerender(fog), 0u);
  // Each ray starts 20 units before the lamp's vertical axis and runs past it, to 20 for the first
  // and third and to 5 for the second, so one path ends much nearer the light.
  struct Ray {
    KtPoint e;
    KtVector d;
    KtFloat s;
  } rays[] = {{{-20, 0, 2}, {1, 0, 0}, 40}, {{-20, 1, 3}, {1, 0, 0}, 25}, {{0, -20, 1}, {0, 1, 0}, 40}};
  for (const Ray &r : rays) {
    const KtColour a = shade(scatter, r.e, r.d, r.s, {0, 0, 0});
    const KtColour b = shade(fog, r.e, r.d, r.s, {0, 0, 0});
    // Checked first because the tolerance is a fifth of this value, and two black results would
    // otherwise agree.
    ASSERT_GT(b.r, 0.0f);
    EXPECT_NEAR(a.r, b.r, 0.2 * b.r) << r.e.x << " " << r.e.y << " " << r.e.z;
  }
  ASSERT_EQ(KiShaderPostrender(scatter), 0u);
  ASSERT_EQ(KiShaderPostrender(fog), 0u);
}

TEST_F(Media, LightScatteringStoredModelWords) {
  KtShader *f = make(KI_SHADER_CLASS_FOREGROUND, "light scattering");
  // The first element receives the method, and the second carries the request word in.
  _data entry[2] = {ki::data_none(), ki::data_nat32(0x05060300u)};
  ASSERT_EQ(KiShaderGetEntry(f, 16, entry), 0u);
  auto adaptor = reinterpret_cast<KtShaderDataMethod>(entry[0].value.func);
  ASSERT_NE(adaptor, nullptr);
  // The match is on the whole word and its case: "rayleigh" and "Mie" both fall back to model 0.
  struct Row {
    const char *word;
    KtEnum model;
  } rows[] = {{"isotropic", 0}, {"Rayleigh", 1}, {"Mie hazy", 2}, {"Mie murky", 3}, {"Henyey-Greenstein", 4},
              {"rayleigh", 0}, {"Mie", 0}};
  KtShaderData *d = data(f);
  // Saved because the loop replaces this argument with string literals, and restored at the end so
  // the shader does not keep them.
  const _data keep = d->args[17];
  for (const Row &r : rows) {
    // 9 is none of the models, so an adaptor that left the argument alone would be noticed, even
    // where 0 is expected.
    d->args[0].value.enumeration = 9;
    d->args[17] = ki::data_string(r.word);
    EXPECT_EQ(adaptor(d), 0u);
    EXPECT_EQ(d->args[0].value.enumeration, r.model) << r.word;
  }
  d->args[17] = keep;
}

}  // namespace

namespace {

// Each allocation of the prerender failing in turn: the light is left out or the
// march is not made, and the sample still gets its surface attenuation and nothing
// else (never more than the whole render would add).
TEST_F(Media, LightScatteringWithoutMemoryAddsNoLight) {
  KtShader *f = make(KI_SHADER_CLASS_FOREGROUND, "light scattering");
  set_float(f, "surface attenuation", 1);
  use_lights({spot({0, 0, 6}, {0, 0, 0}, 90)});
  ASSERT_EQ(KiShaderReset(f), 0u);
  ASSERT_EQ(KiShaderPrerender(f), 0u);
  const KtColour full = shade(f, {-20, 0, 2}, {1, 0, 0}, 40, {1, 1, 1});
  ASSERT_EQ(KiShaderPostrender(f), 0u);
  // exp(-0.4), about 0.67, is what remains of the white start when no light is added.
  const KtFloat attenuated = std::exp(-1.0f * 40 * 0.01f);
  // Without a visible contribution from the spot, the failing rounds could not be told from the
  // full render.
  ASSERT_GT(full.r, attenuated);
  // There is no upper limit on n: the loop ends at the first number beyond the allocations the
  // prerender makes, when nothing is injected.
  for (std::uint64_t n = 1;; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    // The prerender has to report success even when one of its allocations fails.
    ASSERT_EQ(KiShaderPrerender(f), 0u);
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    // Disarmed before shading, so the fault can strike the prerender alone.
    ki::fault::disarm(ki::fault::Site::allocate);
    const KtColour c = shade(f, {-20, 0, 2}, {1, 0, 0}, 40, {1, 1, 1});
    ASSERT_EQ(KiShaderPostrender(f), 0u);
    if (!injected) {
      // Exact equality shows that the failed rounds before this one left nothing behind.
      EXPECT_EQ(c.r, full.r);
      break;
    }
    EXPECT_FLOAT_EQ(c.r, attenuated) << "allocation " << n;
  }
}

// A worker's copy of the context takes the states the render thread prerendered, each
// with a march of its own; without memory for one the copy is refused whole.
TEST_F(Media, ThreadCopiesTakeTheStatesOfTheRenderThread) {
  KtShader *f = make(KI_SHADER_CLASS_FOREGROUND, "light scattering");
  use_lights({spot({0, 0, 6}, {0, 0, 0}, 90)});
  ASSERT_EQ(KiShaderReset(f), 0u);
  ASSERT_EQ(KiShaderPrerender(f), 0u);
  const KtColour here = shade(f, {-20, 0, 2}, {1, 0, 0}, 40, {0, 0, 0});
  ASSERT_GT(here.r, 0.0f);
  // A negative colour, which no light can give, marks that no worker has shaded yet.
  KtColour there{-1, -1, -1};
  std::uint64_t failures = 0;
  // Round 0 runs with no fault armed and gives the plain comparison; from round 1 on, the nth
  // allocation fails.
  for (std::uint64_t n = 0;; ++n) {
    if (n) ki::fault::arm(ki::fault::Site::allocate, n);
    KtStatus copied = 1;
    std::thread worker([&] {
      copied = KiContextCopy();
      if (KiContextDebug(KI_MODULE_PRO_SHADERS)) {
        // Without a copy of its own the worker would read the master's states.
        there = shade(f, {-20, 0, 2}, {1, 0, 0}, 40, {0, 0, 0});
      }
      // Runs whether or not the copy was made, so a refused copy is cleaned up the same way.
      KiContextDestroy();
    });
    // The main thread waits here, so the worker has the fixture's globals and the captured
    // variables to itself while it runs.
    worker.join();
    const bool injected = n && ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    // Light is compared when no allocation failed. Round 0 then goes on to the faults, while a
    // later round without an injection means the allocations are used up, and the loop ends.
    if (n == 0 || !injected) {
      EXPECT_EQ(there.r, here.r) << "the worker's own march gives the same light";
      if (n) break;
      continue;
    }
    ++failures;
  }
  // Without this, a fault that never struck would let the test pass without trying a refused copy.
  EXPECT_GT(failures, 0u);
  ASSERT_EQ(KiShaderPostrender(f), 0u);
}

}  // namespace

namespace {

// A projector throwing a white picture takes part in the light scattering like a spot,
// through the cone about its square frustum, and not without "scattering"; the
// scattering medium has its beam from the projector's own ray method.
TEST_F(Media, ProjectorBeamsInBothMedia) {
  KtImage *picture = KiImageCreate();
  ASSERT_NE(picture, nullptr);
  // The size and depth have to be set before the pixel data is allocated.
  picture->width = picture->height = 4;
  picture->depth = 24;
  ASSERT_EQ(KiImageAllocateData(picture), 0u);
  // Uses the row offset and not width times 3, so any padding at the end of the 4 rows is covered
  // too.
  std::memset(picture->data, 255, static_cast<size_t>(picture->row_offset) * 4);
  KtShader *projector = spot({0, 0, 6}, {0, 0, 0}, 0, true, "projector");
  set_float(projector, "angle", 60);
  set(projector, "image", ki::data_ptr(picture));
  set(projector, "fall off", enum_value(KI_LIGHT_FALL_OFF_INVERSE_SQUARE));
  // spot() has already reset the projector, but the angle, picture and fall off were set after
  // that, so it is reset again.
  ASSERT_EQ(KiShaderReset(projector), 0u);
  use_lights({projector});
  KtShader *f = make(KI_SHADER_CLASS_FOREGROUND, "light scattering");
  set_float(f, "falloff threshold", 0.00001f);
  ASSERT_EQ(KiShaderReset(f), 0u);
  ASSERT_EQ(KiShaderPrerender(f), 0u);
  const KtColour lit = shade(f, {-20, 0, 2}, {1, 0, 0}, 40, {0, 0, 0});
  EXPECT_GT(lit.r, 0.0f);
  EXPECT_FLOAT_EQ(lit.r, lit.b) << "a white picture";
  ASSERT_EQ(KiShaderPostrender(f), 0u);
  set(projector, "scattering", ki::data_bool(0));
  // The light is reset for its new flag, while the foreground gets just a new prerender, which
  // must be enough to drop the light.
  ASSERT_EQ(KiShaderReset(projector), 0u);
  ASSERT_EQ(KiShaderPrerender(f), 0u);
  EXPECT_EQ(shade(f, {-20, 0, 2}, {1, 0, 0}, 40, {0, 0, 0}).r, 0.0f);
  ASSERT_EQ(KiShaderPostrender(f), 0u);
  // The scattering medium asks the projector for its beam along the path.
  set(projector, "scattering", ki::data_bool(1));
  ASSERT_EQ(KiShaderReset(projector), 0u);
  // Repeats the preparation use_lights made, since the projector has been reset since then.
  KiLightGenericLightInitialise(KiLightAliasGetLight(projector));
  KtShader *m = make(KI_SHADER_CLASS_FOREGROUND, "scattering medium");
  set_float(m, "medium density", 0.5f);
  set(m, "medium shadows", ki::data_bool(0));
  ASSERT_EQ(KiShaderReset(m), 0u);
  ASSERT_EQ(KiShaderPrerender(m), 0u);
  const KtColour beam = shade(m, {-20, 0, 2}, {1, 0, 0}, 40, {0, 0, 0});
  EXPECT_GT(beam.r, 0.0f);
  EXPECT_TRUE(std::isfinite(beam.r));
  ASSERT_EQ(KiShaderPostrender(m), 0u);
  // The projector is released here and not in TearDown because its image argument points at the
  // picture, which has to outlive it. The order is list, references, projector, picture; clearing
  // lights and erasing the projector from made keep TearDown from releasing them again.
  KiLightListSet(nullptr);
  KiShaderReferenceDestroy(lights, 0);
  lights = nullptr;
  KiShaderDestroy(projector);
  made.erase(std::find(made.begin(), made.end(), projector));
  KiImageDestroy(picture);
}

}  // namespace
