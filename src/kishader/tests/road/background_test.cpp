// Backgrounds and foregrounds: setting them (by class, holding them alive while they
// are set), the empty-pixel methods and flags, and the pixel polygons a renderer
// keeps per pixel.

#include "road/si_road.h"
#include "shading_test.h"

namespace {

using namespace shadetest;
using kitest::DiagnosticCapture;

constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// Counts how often the background shader runs, so a test can tell which layers an empty pixel went
// through. SetUp zeroes it for each fixture test.
int g_sky_runs = 0;
KtStatus sky(KtShaderProto *, void *globals, void *) {
  ++g_sky_runs;
  // Only Cb is written. The expected Co values in the tests come from the module turning Cb into
  // Co, with the background scale applied on the way.
  static_cast<KtShaderGlobals *>(globals)->Cb = KtColour{0.2f, 0.4f, 0.6f};
  return 0;
}
// Fog: half the colour behind, plus what the background left in Cb.
KtStatus fog(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  // Reading both Co and Cb shows what the background handed on. With a scale of 0.5, Co is (0.1,
  // 0.2, 0.3) and Cb stays (0.2, 0.4, 0.6), so red becomes 0.1 * 0.5 + 0.2 = 0.25.
  g->Co = KtColour{g->Co.r * 0.5f + g->Cb.r, g->Co.g * 0.5f + g->Cb.g, g->Co.b * 0.5f + g->Cb.b};
  return 0;
}
KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }

// Gives each test one background and one foreground shader, owned by the fixture and not yet set
// as layers. A test that sets a shader of its own must replace or clear it before destroying it.
class BackgroundTest : public ShadingTest {
 protected:
  KtShader *sky_shader = nullptr, *fog_shader = nullptr;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ASSERT_TRUE(define(KI_SHADER_CLASS_BACKGROUND, "sky", sky));
    ASSERT_TRUE(define(KI_SHADER_CLASS_FOREGROUND, "fog", fog));
    ASSERT_TRUE(define(KI_SHADER_CLASS_LIGHT, "lamp", nothing));
    sky_shader = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "sky");
    fog_shader = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "fog");
    g_sky_runs = 0;
  }
  // The layers are cleared before the shaders are destroyed, because the module holds no reference
  // that would keep a set layer alive.
  void TearDown() override {
    KiBackgroundSet(nullptr);
    KiForegroundSet(nullptr);
    KiShaderDestroy(sky_shader);
    KiShaderDestroy(fog_shader);
  }
};

TEST_F(BackgroundTest, ALayerOfAnotherClassIsRefusedAndThePreviousStays) {
  // A light belongs to neither layer class, so this one shader must be refused by both setters.
  KtShader *lamp = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "lamp");
  ASSERT_EQ(KiBackgroundSet(sky_shader), 0u);
  ASSERT_EQ(KiForegroundSet(fog_shader), 0u);
  struct Case {
    KtStatus (*set)(KtShader *);
    KtNat32 diagnostic;
  };
  for (const Case &k : {Case{KiBackgroundSet, KI_DIAG_BACKGROUND_CLASS}, Case{KiForegroundSet, KI_DIAG_FOREGROUND_CLASS}}) {
    // The capture is made anew for each setter, so exactly one diagnostic must come from each
    // refusal.
    DiagnosticCapture capture;
    EXPECT_EQ(k.set(lamp), kBad);
    ASSERT_EQ(capture.all().size(), 1u);
    EXPECT_EQ(capture.all()[0].number, k.diagnostic);
    EXPECT_EQ(capture.all()[0].status, kBad);
    EXPECT_EQ(capture.all()[0].module, KI_MODULE_SHADER);
  }
  EXPECT_EQ(KiBackgroundGet(), sky_shader);
  EXPECT_EQ(KiForegroundGet(), fog_shader);
  KiShaderDestroy(lamp);
}

// The module keeps the layer it is given without a reference of its own: the owner's
// last destroy ends it, and the owner clears the layer first.
TEST_F(BackgroundTest, TheModuleTakesNoReferenceToTheLayersItIsGiven) {
  KtShader *mine = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "sky");
  KtShader *haze = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "fog");
  ASSERT_TRUE(mine && haze);
  ASSERT_EQ(KiBackgroundSet(mine), 0u);
  ASSERT_EQ(KiForegroundSet(haze), 0u);
  // The increment returns the new count: one from creation plus this one makes 2. If setting the
  // layer had taken a reference, the answer would be 3.
  EXPECT_EQ(KiShaderIncrementReferenceCount(mine), 2u) << "the owner's reference and this one";
  EXPECT_EQ(KiShaderIncrementReferenceCount(haze), 2u);
  KiShaderDecrementReferenceCount(mine);
  KiShaderDecrementReferenceCount(haze);
  ASSERT_EQ(KiEmptyPixelShade(KI_EMPTY_PIXEL_SETUP), 0u);
  EXPECT_EQ(g_sky_runs, 1);
  // Both layers are replaced before the last references to the old ones are dropped. In the other
  // order the module would still point at destroyed shaders.
  ASSERT_EQ(KiBackgroundSet(sky_shader), 0u);
  ASSERT_EQ(KiForegroundSet(fog_shader), 0u);
  EXPECT_EQ(KiShaderDecrementReferenceCount(mine), 0u) << "replacing it took nothing from it";
  EXPECT_EQ(KiShaderDecrementReferenceCount(haze), 0u);
  EXPECT_EQ(KiBackgroundGet(), sky_shader);
  // The same check on the layer now set: 2 again means that replacing a layer adds no reference to
  // the new one either.
  EXPECT_EQ(KiShaderIncrementReferenceCount(sky_shader), 2u);
  KiShaderDecrementReferenceCount(sky_shader);
}

TEST_F(BackgroundTest, EmptyPixelsFollowTheLayersThatAreSet) {
  struct Case {
    bool background, foreground;
    KtBitfield flags;
    KtColour co;
  };
  const KtColour sky_colour{0.2f, 0.4f, 0.6f};
  // Without the keep flag, the incoming Co of 0.9 must not show in the result. With it, the fog
  // alone gives 0.9 * 0.5 + 0 = 0.45, since no background has put anything in Cb.
  const Case cases[] = {
      {false, false, 0, {0, 0, 0}},
      {false, false, KI_EMPTY_PIXEL_KEEP_CO, {0.9f, 0.9f, 0.9f}},
      {true, false, 0, {0.1f, 0.2f, 0.3f}},  // background scale 0.5
      {false, true, 0, {0, 0, 0}},            // nothing behind the fog
      {false, true, KI_EMPTY_PIXEL_KEEP_CO, {0.45f, 0.45f, 0.45f}},
      {true, true, 0, {0.25f, 0.5f, 0.75f}},  // half the scaled sky plus the sky's Cb
  };
  ASSERT_EQ(set_control(KI_CTL_SHADING_BACKGROUND_SCALE, ki::data_double(0.5)), 0u);
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.background << k.foreground << " flags " << k.flags);
    ASSERT_EQ(KiBackgroundSet(k.background ? sky_shader : nullptr), 0u);
    ASSERT_EQ(KiForegroundSet(k.foreground ? fog_shader : nullptr), 0u);
    KtShaderGlobals *g = context()->globals;
    // Co and alpha start at values that differ from the expected ones, so a pixel left untouched
    // fails. Cb starts at zero so that a sky colour from an earlier case cannot leak into the fog.
    g->Co = KtColour{0.9f, 0.9f, 0.9f};
    g->alpha = 1.0f;
    g->Cb = KtColour{0, 0, 0};
    ASSERT_EQ(KiEmptyPixelShade(KI_EMPTY_PIXEL_SETUP | k.flags), 0u);
    EXPECT_NEAR(g->Co.r, k.co.r, 1e-6);
    EXPECT_NEAR(g->Co.g, k.co.g, 1e-6);
    EXPECT_NEAR(g->Co.b, k.co.b, 1e-6);
    EXPECT_EQ(g->alpha, 0.0f);
    if (k.background) {
      // Cb holds the full sky colour although the scale is 0.5: the scale applies to Co only.
      EXPECT_EQ(g->Cb, sky_colour);
    }
  }
  // The method is chosen at image start and when asked, not at every pixel.
  ASSERT_EQ(KiBackgroundSet(nullptr), 0u);
  ASSERT_EQ(KiForegroundSet(nullptr), 0u);
  ASSERT_EQ(KiEmptyPixelShade(KI_EMPTY_PIXEL_SETUP), 0u);
  ASSERT_EQ(KiBackgroundSet(sky_shader), 0u);
  // The loop above has already run the sky several times, so the checks below compare against this
  // count and not against zero.
  const int runs = g_sky_runs;
  // Without the setup flag the method chosen while no layer was set stays in use, so the sky does
  // not run even though it is now the background.
  ASSERT_EQ(KiEmptyPixelShade(0), 0u);
  EXPECT_EQ(g_sky_runs, runs) << "still the blank method";
  ASSERT_EQ(KiEmptyPixelShade(KI_EMPTY_PIXEL_SETUP), 0u);
  EXPECT_EQ(g_sky_runs, runs + 1);
}

// The method an image start chooses is one of the module's four, by the layers set;
// each can be run on its own with the caller's toned and keep choices.
TEST_F(BackgroundTest, TheEmptyPixelMethodIsTheOneOfTheFourTheLayersCallFor) {
  using Method = KtStatus (*)(SiContext *, KtShaderGlobals *, bool, bool);
  struct Case {
    bool background, foreground;
    Method method;
  };
  const Case cases[] = {{false, false, ks_si_pixel_shade_blank},
                        {true, false, ks_si_pixel_shade_back},
                        {false, true, ks_si_pixel_shade_fore},
                        {true, true, ks_si_pixel_shade_both}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.background << k.foreground);
    ASSERT_EQ(KiBackgroundSet(k.background ? sky_shader : nullptr), 0u);
    ASSERT_EQ(KiForegroundSet(k.foreground ? fog_shader : nullptr), 0u);
    // Does the choosing alone, without shading a pixel, and leaves the result in the context's
    // pixel_shade_function, where the next line compares it with the expected method.
    ASSERT_EQ(ks_si_setup_empty_pixel_shade(context()), 0u);
    EXPECT_EQ(context()->pixel_shade_function, ki::as_func(k.method));
  }
  KtShaderGlobals *g = context()->globals;
  g->Co = KtColour{0.9f, 0.9f, 0.9f};
  g->To = g->Cb = KtColour{1, 1, 1};
  g->alpha = 1.0f;
  // The last two arguments are the toned and keep choices. Keeping protects Co only: Cb, To and
  // alpha are cleared all the same.
  EXPECT_EQ(ks_si_pixel_shade_blank(context(), g, false, true), 0u);
  EXPECT_EQ(g->Co, (KtColour{0.9f, 0.9f, 0.9f})) << "kept";
  EXPECT_EQ(g->Cb, (KtColour{0, 0, 0}));
  EXPECT_EQ(g->To, (KtColour{0, 0, 0}));
  EXPECT_EQ(g->alpha, 0.0f);
  ASSERT_EQ(KiBackgroundSet(sky_shader), 0u);
  // Called directly, so it does not matter that the loop last chose the method for both layers.
  // With keep off, the 0.9 still in Co is replaced by the sky.
  EXPECT_EQ(ks_si_pixel_shade_back(context(), g, false, false), 0u);
  EXPECT_EQ(g->Co, (KtColour{0.2f, 0.4f, 0.6f})) << "the sky's Cb at scale 1";
}

int g_eye_rays = 0;
void counting_eye_ray(KtPrim *, void *) {
  ++g_eye_rays;
  // Writes a value other than the caller's 1, so the test can see whether modI was overwritten or
  // restored after the ray.
  KiShaderGetGlobals()->modI = 3.0f;
}

// The eye ray is computed only for layers that read unitI, or when asked whatever
// they read; the caller's modI survives it when asked.
TEST_F(BackgroundTest, AnEmptyPixelGetsItsEyeRayOnlyForALayerThatReadsUnitI) {
  struct Case {
    bool reads_unit_i;
    KtBitfield flags;
    int rays;
    float mod_i;
  };
  // The eye-ray bit is needed in every case that computes a ray, and besides it either a layer
  // that reads unitI or the always bit. In the last case the ray runs but modI is put back, so the
  // count is 1 while modI stays 1.
  const Case cases[] = {
      {false, KI_EMPTY_PIXEL_EYE_RAY, 0, 1.0f},
      {false, KI_EMPTY_PIXEL_ALWAYS_RAY, 0, 1.0f},  // only together with the eye-ray bit
      {false, KI_EMPTY_PIXEL_EYE_RAY | KI_EMPTY_PIXEL_ALWAYS_RAY, 1, 3.0f},
      {true, 0, 0, 1.0f},
      {true, KI_EMPTY_PIXEL_EYE_RAY, 1, 3.0f},
      {true, KI_EMPTY_PIXEL_EYE_RAY | KI_EMPTY_PIXEL_KEEP_MODI, 1, 1.0f},
  };
  // Runs the same function as the plain sky. The two differ only in the global use recorded below,
  // so the decision rests on that record and not on what the function really touches.
  ASSERT_TRUE(define(KI_SHADER_CLASS_BACKGROUND, "sky reading unitI", sky));
  KtShader *reading = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "sky reading unitI");
  // Global use is recorded on the prototype, which is why this shader needs a prototype of its
  // own: marking the shared one would mark sky_shader too.
  ASSERT_EQ(KiShaderSetGlobalUse(KsShaderPrototypeFromShader(reading), "unitI"), 0u);
  ASSERT_FALSE(KiShaderGetGlobalUse(KsShaderPrototypeFromShader(sky_shader), "unitI"));
  SiContext *c = context();
  c->pixel_ray_function = ki::as_func(counting_eye_ray);
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.reads_unit_i << " flags " << k.flags);
    ASSERT_EQ(KiBackgroundSet(k.reads_unit_i ? reading : sky_shader), 0u);
    KtShaderGlobals *g = c->globals;
    g->modI = 1.0f;
    g_eye_rays = 0;
    ASSERT_EQ(KiEmptyPixelShade(KI_EMPTY_PIXEL_SETUP | k.flags), 0u);
    EXPECT_EQ(g_eye_rays, k.rays);
    EXPECT_EQ(g->modI, k.mod_i);
    EXPECT_EQ(g->Cb, (KtColour{0.2f, 0.4f, 0.6f})) << "the background ran";
  }
  // The layer is cleared first, as the last case leaves this shader set as the background.
  ASSERT_EQ(KiBackgroundSet(nullptr), 0u);
  KiShaderDestroy(reading);
}

TEST_F(BackgroundTest, TheResetFlagStartsThePixelFromAFreshSample) {
  KtShaderGlobals *g = context()->globals;
  g->s = 0.7f;
  g->To = KtColour{1, 1, 1};
  // No layer is set here, so the setup flag selects the blank method. The non-zero s and To given
  // above must both be gone afterwards.
  ASSERT_EQ(KiEmptyPixelShade(KI_EMPTY_PIXEL_RESET | KI_EMPTY_PIXEL_SETUP), 0u);
  EXPECT_EQ(g->s, 0.0f);
  EXPECT_EQ(g->To, (KtColour{0, 0, 0}));
  EXPECT_EQ(g->alpha, 0.0f);
}

TEST_F(BackgroundTest, TheEmptyPixelHookIsReplaceableButNotByNothing) {
  // Setting a null callback is refused, and the hook already in place goes on working, as the next
  // call shows.
  EXPECT_EQ(KiCallBackSet(KI_CB_SHADING_EMPTY_PIXEL_SHADE, nullptr), kBad);
  EXPECT_EQ(KiEmptyPixelShade(0), 0u);
}

// A tone that doubles the colour, with its inverse.
KtStatus doubling(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co = KtColour{2 * g->Co.r, 2 * g->Co.g, 2 * g->Co.b};
  return 0;
}
// Receives no globals argument, unlike the shading function, so it fetches them itself. Halving
// exactly undoes the doubling, so a colour taken there and back is unchanged.
KtStatus halving(void *) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->Co = KtColour{0.5f * g->Co.r, 0.5f * g->Co.g, 0.5f * g->Co.b};
  return 0;
}

// Each layer shades in its own space (toned or not) and the result is in the space
// asked for; with no tone list the spaces are one.
TEST_F(BackgroundTest, BothLayersConvertBetweenTheirSpacesThroughTheToneList) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_TONE, "doubling", doubling, {},
                     {{KI_SHADER_ENTRY_INVERSE, ki::as_func(halving)}}));
  KtShader *tone = KiShaderCreate(KI_SHADER_CLASS_TONE, "doubling");
  // Some expected colours exceed 1, for example 0.6 * 3.0 = 1.8, so clamping is switched off for
  // this test.
  ASSERT_EQ(set_control(KI_CTL_SHADING_CLAMP_VERTEX_SHADE, ki::data_bool(0)), 0u);
  ASSERT_EQ(KiBackgroundSet(sky_shader), 0u);
  ASSERT_EQ(KiForegroundSet(fog_shader), 0u);
  struct Case {
    bool toned;
    KtInt32 background_toned, foreground_toned;
    float times;  // the result, in units of the sky's colour
  };
  // Take S as the sky's colour. For toned 1 and layers 1, 0, the background's S counts as toned
  // and is halved to 0.5 for the untoned fog, which gives 0.25 + 1 = 1.25, doubled to 2.5 for the
  // toned result. The 1 added is Cb, which is not converted between spaces. For layers 0, 1 the S
  // is doubled first, so the fog gives 1 + 1 = 2.
  const Case cases[] = {{true, 1, 1, 1.5f},  {true, 1, 0, 2.5f},  {true, 0, 0, 3.0f},  {true, 0, 1, 2.0f},
                        {false, 1, 1, 0.75f}, {false, 1, 0, 1.25f}, {false, 0, 1, 1.0f}, {false, 0, 0, 1.5f}};
  SiContext *c = context();
  for (bool with_list : {true, false}) {
    // Both lists refer to the same tone shader: one applies its shading function, the other its
    // inverse entry.
    c->tone_list = with_list ? KiShaderReferenceCreate(tone) : nullptr;
    c->inverse_tone_list = with_list ? KiShaderReferenceCreate(tone) : nullptr;
    for (const Case &k : cases) {
      SCOPED_TRACE(testing::Message() << "list " << with_list << ", toned " << k.toned << ", layers "
                                      << k.background_toned << k.foreground_toned);
      // Index 0 tells whether the background shades in toned space, index 1 the same for the
      // foreground.
      c->tone_setup[0] = k.background_toned;
      c->tone_setup[1] = k.foreground_toned;
      ASSERT_EQ(KiEmptyPixelShade(KI_EMPTY_PIXEL_SETUP | (k.toned ? KI_EMPTY_PIXEL_TONED : 0)), 0u);
      // With no list there is nothing to convert, so each case gives the plain fog result, 0.5 + 1
      // = 1.5.
      const float times = with_list ? k.times : 1.5f;
      const KtColour &co = c->globals->Co;
      EXPECT_NEAR(co.r, 0.2f * times, 1e-6);
      EXPECT_NEAR(co.g, 0.4f * times, 1e-6);
      EXPECT_NEAR(co.b, 0.6f * times, 1e-6);
    }
    // The lists are destroyed and the context's pointers nulled before the shader itself goes, so
    // that the context is not left with pointers to freed references.
    KiShaderReferenceDestroy(c->tone_list, 0);
    KiShaderReferenceDestroy(c->inverse_tone_list, 0);
    c->tone_list = c->inverse_tone_list = nullptr;
  }
  KiShaderDestroy(tone);
}

// An arbitrary address that is only compared and must never be dereferenced. The same goes for the
// primitive below.
KtPolygon *g_pixel_polygon = reinterpret_cast<KtPolygon *>(0x1234);
int g_lookups = 0;
// Asks for the polygon again from inside the lookup. The inner request must return null without
// calling back here; otherwise it would recurse, and the count of one lookup checked below would
// not hold.
void *pixel_polygon() {
  ++g_lookups;
  // A lookup made while one runs gets nothing.
  EXPECT_EQ(KiPixelPolygonGet(), nullptr);
  return g_pixel_polygon;
}
void *pixel_primitive() { return reinterpret_cast<void *>(0x5678); }
// Returns null, yet the test still expects g_pixel_polygon: the polygon comes from the other
// module's callback, and this one only has to be present.
void *filter_pixel_polygon() { return nullptr; }

// Does not use the fixture, because the fake modules and their callbacks must be in place before
// the kernel starts.
TEST(Backgrounds, PixelPolygonsNeedTheFilterModuleAnImageSampleAndNoTrace) {
  kitest::FakeModule &advanced = kitest::make_fake(32, "kirenadv");
  advanced.callbacks[0x200001u] = ki::as_func(pixel_polygon);
  advanced.callbacks[0x200002u] = ki::as_func(pixel_primitive);
  kitest::FakeModule &filter = kitest::make_fake(98, "kifilter");
  filter.callbacks[0x620003u] = ki::as_func(filter_pixel_polygon);
  {
    // Lives in an inner block so that the kernel is gone before reset_fakes clears the modules it
    // was using.
    Kernel kernel;
    KiInstallModule(advanced.entry());
    KiInstallModule(filter.entry());
    ASSERT_EQ(KiSystemStart(), 0u);
    ASSERT_EQ(KiSystemUpdate(), 0u);
    EXPECT_EQ(KiPixelPolygonAvailable(), 0u) << "before an image";
    ASSERT_EQ(KiShadingInitialiseImage(2), 0u);
    EXPECT_EQ(KiPixelPolygonAvailable(), 1u);
    EXPECT_EQ(KiPixelPolygonGet(), g_pixel_polygon);
    EXPECT_EQ(g_lookups, 1);
    EXPECT_EQ(KiPixelPrimitiveGet(), reinterpret_cast<void *>(0x5678));
    // During any trace the pixel polygon is not available.
    KtColour out{};
    const KtPoint o{0, 0, 0};
    const KtVector d{0, 0, 1};
    // Reports through the red channel whether a pixel polygon was available while the trace ran.
    // It captures nothing, so the unary plus below can turn it into a plain function pointer for
    // the hook.
    auto probe = [](KtColour *c, KtInt32, const KtPoint *, const KtVector *, KtDouble) -> KtStatus {
      *c = KtColour{KiPixelPolygonAvailable() ? 1.0f : 0.0f, 0, 0};
      return 0;
    };
    context()->ray_shade_hook = ki::as_func(+probe);
    EXPECT_EQ(KiRayTraceReflected(&out, &o, &d, 1.0), 0u);
    EXPECT_EQ(out.r, 0.0f) << "the ray tracer saw a pixel polygon";
    EXPECT_EQ(KiPixelPolygonAvailable(), 1u) << "and it is back after";
    // The control takes effect in the middle of an image: from here on neither the polygon nor the
    // primitive is available.
    ASSERT_EQ(set_control(KI_CTL_SHADING_PIXEL_POLYGONS, ki::data_bool(0)), 0u);
    EXPECT_EQ(KiPixelPolygonAvailable(), 0u);
    EXPECT_EQ(KiPixelPrimitiveGet(), nullptr);
    ASSERT_EQ(KiShadingTerminateImage(), 0u);
  }
  kitest::reset_fakes();
}

}  // namespace
