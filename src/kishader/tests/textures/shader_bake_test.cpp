// Shaders run outside the pipeline: single evaluations on a shade context, texture
// maps of colour, transparency and background shaders, the OpenGL bakes and the
// averages.
#include <array>
#include <cmath>
#include <vector>

#include "ki_fault.hpp"
#include "ki_image.h"
#include "ki_shader_eval.h"
#include "shading_test.h"
#include "si_antialias.h"

namespace {

using namespace shadetest;

// What the stand-in shaders saw at each run.
struct Seen {
  KtFloat s, t, scale;
  KtNat32 aa_index;
  KtInt32 entry;
  KtFloat xi, yi;
  KtInt32 xp, yp;
};
std::vector<Seen> g_seen;

// Reads the antialiasing index and the entry from the thread's own context, since neither is part
// of the globals a shader is handed. The index is recorded as 0 when the thread has no
// antialiasing state.
void record(const KtShaderGlobals *g, KtFloat scale) {
  const SiContext *c = context();
  g_seen.push_back(Seen{g->s, g->t, scale, c->aa_state ? c->aa_state->current_index : 0u, c->execution_entry,
                        g->xi, g->yi, g->xp, g->yp});
}

// Co = (s, t, 0) with "scale" 1; the scale it runs with is recorded.
KtStatus st_colour(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  // Arguments are read by position: index 0 is the first one listed in the define call in SetUp,
  // so that list and this index must change together.
  const KtFloat scale = d->args[0].value.flt;
  record(g, scale);
  g->Co = KtColour{g->s, g->t, 0.0f};
  return 0;
}

// To = (s, 0.5, 0), alpha = its "alpha" argument.
KtStatus st_transparency(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  record(g, 1.0f);
  g->To = KtColour{g->s, 0.5f, 0.0f};
  // The argument is passed on unclamped, so values such as 1.7 or NaN reach the bake, whose own
  // handling of them is under test.
  g->alpha = d->args[0].value.flt;
  return 0;
}

// Cb = (xi, yi, xp / 10) from the image position the renderers keep as floats.
KtStatus position_background(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  record(g, 1.0f);
  // Blue exceeds 1 once xp passes 10; the average over 25 columns relies on that.
  g->Cb = KtColour{g->xi, g->yi, g->xp / 10.0f};
  return 0;
}

// s = 2 P.x, t = P.y, ds = 0.25, and dPds doubled.
KtStatus doubling_space(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->s = 2.0f * g->P->x;
  g->t = g->P->y;
  g->ds = 0.25f;
  // The vectors are scaled in place through the globals' pointers, so whatever storage those point
  // to during the run is what changes.
  g->dPds->x *= 2.0f;
  g->dPdt->y *= 3.0f;
  return 0;
}

// Rewrites the flags on the prototype, not on a shader already made from it, so tests set or
// create the shader again after a change. The first word says whether the shader uses texture
// coordinates, the second is the transparency kind. ASSERT in a helper returns from the helper
// alone; the calling test carries on.
void set_default_flags(KtNat32 class_id, const char *name, KtNat32 texspace, KtNat32 kind) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(class_id, name);
  ASSERT_NE(p, nullptr);
  KtNat32 flags[9] = {texspace, kind, 4, 0x23, 0, 0, 0, 0, 0};
  const _data v = ki::data_ptr(flags);
  ASSERT_EQ(KiShaderPrototypeSetArg(p, "KSD:default flags", nullptr, &v), 0u);
}

class BakeTest : public ::testing::Test {
 protected:
  // The order matters: prototypes are defined first, then given their flags, and only then does
  // the material take shaders made from them. The record is cleared last, so each test starts from
  // an empty one.
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    define_default_shaders();
    ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "st colour", st_colour, {{"scale", ki::data_float(1.0f)}}));
    ASSERT_TRUE(define(KI_SHADER_CLASS_TRANSPARENCY, "st transparency", st_transparency,
                       {{"alpha", ki::data_float(0.5f)}}));
    ASSERT_TRUE(define(KI_SHADER_CLASS_BACKGROUND, "position background", position_background));
    ASSERT_TRUE(define(KI_SHADER_CLASS_TEXTURE_SPACE, "doubling space", doubling_space));
    set_default_flags(KI_SHADER_CLASS_COLOUR, "st colour", 1, 0);
    set_default_flags(KI_SHADER_CLASS_TRANSPARENCY, "st transparency", 1, 3);
    set_default_flags(KI_SHADER_CLASS_BACKGROUND, "position background", 1, 0);
    ASSERT_EQ(KiAAContextSetDefaults(), 0u);
    material = KiMaterialCreate();
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_COLOUR, "st colour"), 0u);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_TRANSPARENCY, "st transparency"), 0u);
    g_seen.clear();
  }
  // Runs even when an ASSERT has ended the test early, which is why images and the background are
  // handed to the fixture and not destroyed at the end of each test.
  void TearDown() override {
    for (KtImage *image : images)
      if (image) KiImageDestroy(image);
    if (background) KiShaderDestroy(background);
    KiMaterialDestroy(material);
  }
  // Hands an image to TearDown and returns it, so that it can wrap a creating call. Null is
  // accepted and skipped later. Each image may be kept once only, as a pointer listed twice would
  // be destroyed twice.
  KtImage *keep(KtImage *image) {
    images.push_back(image);
    return image;
  }
  // Looked up anew at each call, so a test that sets the material's shader again gets the current
  // one. The material owns it.
  KtShader *colour() { return KiMaterialGetShader(material, KI_SHADER_CLASS_COLOUR); }
  KtShader *transparency() { return KiMaterialGetShader(material, KI_SHADER_CLASS_TRANSPARENCY); }
  // The fixture remembers one background; a second call in the same test would overwrite the
  // pointer and leave the first shader undestroyed.
  KtShader *make_background() {
    background = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "position background");
    return background;
  }

  // Constructed with the fixture, so its start status can be read in SetUp, and destroyed after
  // TearDown, so the destroy calls there come first.
  Kernel kernel{Modules{.images = true}};
  KtMaterial *material = nullptr;
  KtShader *background = nullptr;
  std::vector<KtImage *> images;
};

// Splits a 24-bit pixel with red in the lowest byte: 0x00FF80 gives {128, 255, 0}.
std::array<int, 3> pixel(KtImage *image, int x, int y) {
  const KtNat32 v = KiImageGetPixel24(image, x, y);
  return {static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF)};
}

// The byte expected for a channel: clamped at both ends and truncated, not rounded, so 0.5 gives
// 127.5 and then 127. NaN fails both comparisons and gives 0.
int byte_of(float v) { return v >= 1.0f ? 255 : v > 0.0f ? static_cast<int>(v * 255.0) : 0; }

TEST_F(BakeTest, SamplesPerPixelRoundDownToASquareAndFewerThanOneCountsAsOne) {
  struct Case {
    KtInt32 samples, per_axis;
  };
  // The sample count is reduced to the largest square that fits: 5 and 8 both become 2 x 2, while
  // 0 and -3 fall back to a single sample.
  for (const Case k : {Case{1, 1}, Case{4, 2}, Case{5, 2}, Case{8, 2}, Case{9, 3}, Case{0, 1}, Case{-3, 1}}) {
    g_seen.clear();
    KtImage *image = nullptr;
    ASSERT_EQ(KiShaderCreateColourTextureMap(material, 2, 2, k.samples, &image), 0u) << k.samples;
    keep(image);
    // Four pixels times the samples in each: a request for 8 gives 4 * 2 * 2 = 16 runs, not 32.
    ASSERT_EQ(g_seen.size(), static_cast<size_t>(4 * k.per_axis * k.per_axis)) << k.samples;
    if (k.per_axis == 1) {
      // One centred sample.
      EXPECT_FLOAT_EQ(g_seen[0].s, 0.25f);
      EXPECT_FLOAT_EQ(g_seen[0].t, 0.25f);
      EXPECT_FLOAT_EQ(g_seen[3].s, 0.75f);
      EXPECT_FLOAT_EQ(g_seen[3].t, 0.75f);
    } else {
      // Pixel (0, 0): s = (k / n) / 2 outer, t = (j / n) / 2 inner.
      const int n = k.per_axis;
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          // Several samples start at the pixel's low edge and are not centred. With n = 3, a = 1
          // and b = 2, entry 5 has s = 0.5 / 3 and t = 1 / 3.
          EXPECT_FLOAT_EQ(g_seen[a * n + b].s, 0.5f * a / n) << k.samples;
          EXPECT_FLOAT_EQ(g_seen[a * n + b].t, 0.5f * b / n) << k.samples;
        }
    }
    // Pixel (1, 0) holds the mean of its samples.
    const double mean_s = k.per_axis == 1 ? 0.75 : 0.5 + 0.5 * (k.per_axis - 1) / (2.0 * k.per_axis);
    // With two samples per axis, s is 0.5 and 0.75 in this pixel, so the mean is 0.625 and the
    // byte 159.
    EXPECT_EQ(pixel(image, 1, 0)[0], byte_of(static_cast<float>(mean_s))) << k.samples;
  }
}

TEST_F(BakeTest, TheScaleIsTheExtentAndIsRestoredWithoutAReset) {
  _data four = ki::data_float(4.0f);
  ASSERT_EQ(KiShaderSetArg(colour(), "scale", &four), 0u);
  KtImage *image = nullptr;
  ASSERT_EQ(KiShaderCreateColourTextureMap(material, 64, 64, 1, &image), 0u);
  keep(image);
  ASSERT_EQ(g_seen.size(), 64u * 64u);
  // Both start outside the range the coordinates can take, so the first sample replaces them.
  KtFloat lo = 10, hi = -10;
  for (const Seen &v : g_seen) {
    // The shader must see 1 while its coordinates already span 4; if it also saw 4, the scale
    // would be applied twice.
    EXPECT_EQ(v.scale, 1.0f);
    lo = std::min({lo, v.s, v.t});
    hi = std::max({hi, v.s, v.t});
  }
  // The end samples sit half a pixel inside the extent: 4 * 0.5 / 64 = 0.03125 at the low end and
  // 3.96875 at the high end.
  EXPECT_FLOAT_EQ(lo, 4.0f * 0.5f / 64);
  EXPECT_FLOAT_EQ(hi, 4.0f * 63.5f / 64);
  _data back = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(colour(), "scale", &back), 0u);
  // The bake works on the material's own shader, so the value set above has to be back in place
  // afterwards.
  EXPECT_EQ(back.value.flt, 4.0f);
}

TEST_F(BakeTest, MaterialBakesRunAtTheBakeIndexAndRestoreTheThreadsState) {
  SiContext *c = context();
  // An index other than the bake's, so that a bake which failed to put it back would show.
  c->aa_state->current_index = KI_AA_INDEX_EYE;
  const KtInt32 entry = c->execution_entry;
  c->globals->s = 0.7f;
  c->globals->Co = KtColour{0.1f, 0.2f, 0.3f};
  KtImage *image = nullptr;
  ASSERT_EQ(KiShaderCreateColourTextureMap(material, 8, 4, 4, &image), 0u);
  keep(image);
  ASSERT_FALSE(g_seen.empty());
  EXPECT_EQ(g_seen[0].aa_index, KI_AA_INDEX_BAKE);
  EXPECT_EQ(g_seen[0].entry, KI_SHADER_ENTRY_FULL);  // the area-sampling mode bit is set by default
  // The bake context's footprint is one sample of the map.
  _data v = ki::data_none();
  ASSERT_EQ(KiAAContextSTGetArg(c->aa_state->contexts[KI_AA_INDEX_BAKE], 1, &v), 0u);
  // The map is deliberately not square: 8 pixels across give 1/32 and 4 down give 1/16, so
  // exchanged arguments would be noticed.
  EXPECT_FLOAT_EQ(v.value.flt, 1.0f / 32);
  ASSERT_EQ(KiAAContextSTGetArg(c->aa_state->contexts[KI_AA_INDEX_BAKE], 2, &v), 0u);
  EXPECT_FLOAT_EQ(v.value.flt, 1.0f / 16);
  EXPECT_EQ(c->aa_state->current_index, KI_AA_INDEX_EYE);
  EXPECT_EQ(c->execution_entry, entry);
  EXPECT_EQ(c->globals->s, 0.7f);
  EXPECT_EQ(c->globals->Co, (KtColour{0.1f, 0.2f, 0.3f}));
  // Null means that no saved environment is left pushed on the thread.
  EXPECT_EQ(c->globals->saved, nullptr);
  // Without the mode bit the preview entries run.
  c->antialiasing_mode &= ~0x800u;
  g_seen.clear();
  ASSERT_EQ(KiShaderCreateColourTextureMap(material, 1, 1, 1, &image), 0u);
  keep(image);
  EXPECT_EQ(g_seen.at(0).entry, KI_SHADER_ENTRY_PREVIEW);
}

TEST_F(BakeTest, TransparencyKindsChooseTheOutputsAndAlphaIsClampedAndTruncated) {
  struct Case {
    KtNat32 kind;
    bool colour, alpha;
  };
  // Kind 1 gives alpha alone, 2 colour alone and 3 both. Kinds 0 and 4 give neither, yet the bake
  // still reports success.
  for (const Case k : {Case{1, false, true}, Case{2, true, false}, Case{3, true, true}, Case{0, false, false},
                       Case{4, false, false}}) {
    set_default_flags(KI_SHADER_CLASS_TRANSPARENCY, "st transparency", 1, k.kind);
    // The material takes the shader again so that the kind just written to the prototype reaches
    // the one being baked.
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_TRANSPARENCY, "st transparency"), 0u);
    // Pointers that are neither null nor valid: they show that the bake writes both outputs,
    // including the one it does not make.
    KtImage *c = reinterpret_cast<KtImage *>(1), *a = reinterpret_cast<KtImage *>(1);
    ASSERT_EQ(KiShaderCreateTransparencyTextureMap(material, 4, 2, 1, &c, &a), 0u) << k.kind;
    EXPECT_EQ(c != nullptr, k.colour) << k.kind;
    EXPECT_EQ(a != nullptr, k.alpha) << k.kind;
    keep(c);
    keep(a);
    if (c) {
      EXPECT_EQ(KiImageGetDepth(c), 24);
      EXPECT_EQ(pixel(c, 3, 1), (std::array<int, 3>{byte_of(0.875f), 127, 0}));
    }
    if (a) {
      EXPECT_EQ(KiImageGetDepth(a), 8);
    }
  }
  set_default_flags(KI_SHADER_CLASS_TRANSPARENCY, "st transparency", 1, 1);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_TRANSPARENCY, "st transparency"), 0u);
  // The braced list needs one element type, so each pair must deduce to float and unsigned; a
  // double literal here would not compile.
  for (const auto &[alpha, byte] : {std::pair{1.7f, 255u}, std::pair{-0.2f, 0u}, std::pair{0.5f, 127u},
                                    std::pair{NAN, 0u}}) {
    _data v = ki::data_float(alpha);
    ASSERT_EQ(KiShaderSetArg(transparency(), "alpha", &v), 0u);
    KtImage *c = nullptr, *a = nullptr;
    ASSERT_EQ(KiShaderCreateTransparencyTextureMap(material, 2, 2, 1, &c, &a), 0u);
    keep(a);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(KiImageGetPixel8(a, 1, 1) & 0xFF, byte) << alpha;
  }
}

TEST_F(BakeTest, BakesRefuseWhatCannotBeBaked) {
  KtImage *image = reinterpret_cast<KtImage *>(1), *alpha = nullptr;
  KtMaterial *bare = KiMaterialCreate();  // the default material's plain colour: no texture coordinates
  EXPECT_EQ(KiShaderCreateColourTextureMap(bare, 4, 4, 1, &image), KI_STATUS_BAD_ARG);
  // A refused call clears the output, which held a non-null value before.
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(KiShaderCreateColourTextureMap(nullptr, 4, 4, 1, &image), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiShaderCreateColourTextureMap(material, 0, 4, 1, &image), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiShaderCreateColourTextureMap(material, 4, 4, 1, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiShaderCreateTransparencyTextureMap(bare, 4, 4, 1, &image, &alpha), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiShaderCreateBackgroundTextureMap(nullptr, 4, 4, 1, &image), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KsShaderCreateGLColourTextureMap(KiMaterialGetShader(bare, KI_SHADER_CLASS_COLOUR), 0, 1, 0, 1, 0, 4, 4,
                                             &image),
            KI_STATUS_BAD_ARG);
  KtColour average{};
  EXPECT_EQ(KiShaderGetAverageColour(bare, &average), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiShaderGetAverageBackground(nullptr, &average), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(g_seen.empty());
  KiMaterialDestroy(bare);
}

TEST_F(BakeTest, FailuresPopTheEnvironmentAndKeepWhatWasMade) {
  SiContext *c = context();
  bool shade_context_failed = false;
  // The body runs again with a different allocation failing, so it has to hold whether the bake
  // succeeds, fails at once or fails half way.
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KtImage *colour_map = nullptr, *alpha_map = nullptr;
    const KtStatus s = KiShaderCreateTransparencyTextureMap(material, 4, 4, 1, &colour_map, &alpha_map);
    // Images can come back even with a failure status, and they belong to the caller, so both are
    // kept before the status is looked at.
    keep(colour_map);
    keep(alpha_map);
    EXPECT_EQ(c->globals->saved, nullptr);
    EXPECT_EQ(c->aa_state->current_index, 0u);
    if (s == 0) {
      EXPECT_NE(colour_map, nullptr);
      EXPECT_NE(alpha_map, nullptr);
    } else {
      EXPECT_TRUE(KI_FAILED(s));
      // Both images exist and the call still failed, so the failure came after them, when the
      // shade context was made.
      if (colour_map && alpha_map) shade_context_failed = true;
    }
  });
  // Without this the test would pass even if no failure ever struck that late step.
  EXPECT_TRUE(shade_context_failed);
}

// Reset at the start of each failure run below, so it counts the prerenders of a single call.
int g_prerenders = 0;
KtStatus count_prerender(void *) {
  ++g_prerenders;
  return 0;
}

// A background bake and average prerender the background before they make their shade
// context: a shade context that cannot be made still finds it prerendered.
TEST_F(BakeTest, BackgroundsArePrerenderedBeforeTheShadeContextIsMade) {
  ASSERT_TRUE(define(KI_SHADER_CLASS_BACKGROUND, "counted background", position_background, {},
                     {{KI_SHADER_ENTRY_PRERENDER, ki::as_func(count_prerender)}}));
  set_default_flags(KI_SHADER_CLASS_BACKGROUND, "counted background", 1, 0);
  KtShader *bg = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "counted background");
  ASSERT_NE(bg, nullptr);
  int without_context = 0;
  for (const bool bake : {true, false}) {
    // The failures are injected into the free lists here, not into plain allocation, as that is
    // where a shade context is refused.
    ki::fault::each_failure(ki::fault::Site::free_list, [&](std::uint64_t n) {
      g_prerenders = 0;
      KtImage *image = nullptr;
      KtColour mean{};
      const KtStatus s = bake ? KiShaderCreateBackgroundTextureMap(bg, 2, 2, 1, &image) : KiShaderGetAverageBackground(bg, &mean);
      keep(image);
      // Zero is allowed, since a failure may strike before the prerender; twice never is.
      EXPECT_LE(g_prerenders, 1) << n;
      // Out of memory after the prerender has run marks the failure of the shade context itself.
      if (s == KI_STATUS_NO_MEMORY && g_prerenders == 1) ++without_context;
    });
  }
  EXPECT_EQ(without_context, 2) << "the shade context of each was failed once";
  KiShaderDestroy(bg);
}

TEST_F(BakeTest, BackgroundsAreBakedOverTheImagePositions) {
  KtShader *bg = make_background();
  KtImage *image = nullptr;
  ASSERT_EQ(KiShaderCreateBackgroundTextureMap(bg, 4, 2, 1, &image), 0u);
  keep(image);
  ASSERT_EQ(g_seen.size(), 8u);
  // Rows are walked one after another: entry 5 of a 4 x 2 map is row 1, column 1. The image
  // position is the pixel's low corner, 1 / 4 and 1 / 2, not its centre as in the colour bakes.
  EXPECT_EQ(g_seen[5].xp, 1);
  EXPECT_EQ(g_seen[5].yp, 1);
  EXPECT_FLOAT_EQ(g_seen[5].xi, 0.25f);
  EXPECT_FLOAT_EQ(g_seen[5].yi, 0.5f);
  EXPECT_EQ(pixel(image, 3, 1), (std::array<int, 3>{byte_of(0.75f), 127, byte_of(0.3f)}));
  // Four samples a pixel share the pixel position and spread the image position.
  g_seen.clear();
  ASSERT_EQ(KiShaderCreateBackgroundTextureMap(bg, 4, 2, 4, &image), 0u);
  keep(image);
  ASSERT_EQ(g_seen.size(), 32u);
  EXPECT_EQ(g_seen[3].xp, 0);
  // Entry 3 is the last of pixel (0, 0)'s four samples, half a pixel along on both axes: 0.5 / 4
  // and 0.5 / 2.
  EXPECT_FLOAT_EQ(g_seen[3].xi, 0.125f);
  EXPECT_FLOAT_EQ(g_seen[3].yi, 0.25f);
  // The samples of column 2 lie at 0.5 and 0.625, with a mean of 0.5625.
  EXPECT_EQ(pixel(image, 2, 0)[0], byte_of(0.5f + 0.0625f));
  KtColour average{};
  g_seen.clear();
  ASSERT_EQ(KiShaderGetAverageBackground(bg, &average), 0u);
  EXPECT_EQ(g_seen.size(), 625u);
  EXPECT_NEAR(average.r, 0.48, 1e-5);  // the mean of i / 25 over 0 ... 24
  // A mean above 1 also shows that the average is not clamped.
  EXPECT_NEAR(average.b, 1.2, 1e-5);   // the mean of xp / 10
}

TEST_F(BakeTest, AveragesTakeTwentyFiveByTwentyFivePoints) {
  KtColour average{};
  ASSERT_EQ(KiShaderGetAverageColour(material, &average), 0u);
  ASSERT_EQ(g_seen.size(), 625u);
  // Points lie at cell centres, 0.5 / 25 to 24.5 / 25, so the mean is exactly the middle; the
  // background average starts at 0 and comes out at 0.48.
  EXPECT_FLOAT_EQ(g_seen[0].s, 0.02f);
  EXPECT_FLOAT_EQ(g_seen[624].t, 0.98f);
  EXPECT_NEAR(average.r, 0.5, 1e-5);
  EXPECT_NEAR(average.g, 0.5, 1e-5);
  KtFloat alpha = 0;
  // Differs from the argument's default of 0.5, so the average must come from the shader's current
  // value.
  _data v = ki::data_float(0.3f);
  ASSERT_EQ(KiShaderSetArg(transparency(), "alpha", &v), 0u);
  ASSERT_EQ(KiShaderGetAverageTransparency(material, &average, &alpha), 0u);
  EXPECT_NEAR(alpha, 0.3, 1e-5);
  EXPECT_NEAR(average.g, 0.5, 1e-5);
  EXPECT_EQ(context()->globals->saved, nullptr);
}

TEST_F(BakeTest, OpenGLBakesAverageCornersOrMirrorAQuarter) {
  KtImage *image = nullptr;
  // Corners: (w + 1)(h + 1) evaluations; a linear shader gives each pixel's centre.
  ASSERT_EQ(KsShaderCreateGLColourTextureMap(colour(), 0.0f, 0.5f, 0.5f, 1.0f, 0, 4, 2, &image), 0u);
  keep(image);
  EXPECT_EQ(g_seen.size(), 15u);
  // Pixel (3, 1) averages corners at s = 0.375 and 0.5 and at t = 0.75 and 1, giving 0.4375 and
  // 0.875.
  EXPECT_EQ(pixel(image, 3, 1), (std::array<int, 3>{byte_of(0.4375f), byte_of(0.875f), 0}));
  // Mirrored, odd: 3 x 2 evaluations for 5 x 3 pixels; the middle column and row
  // take the fold.
  g_seen.clear();
  ASSERT_EQ(KsShaderCreateGLColourTextureMap(colour(), 0.0f, 0.5f, 0.0f, 0.5f, 1, 5, 3, &image), 0u);
  keep(image);
  EXPECT_EQ(g_seen.size(), 6u);
  // Two whole columns share the range 0 to 0.5, so the first is centred at 0.125; the single whole
  // row is centred at 0.25.
  EXPECT_EQ(pixel(image, 0, 0), (std::array<int, 3>{byte_of(0.125f), byte_of(0.25f), 0}));
  // Opposite corners match because the quarter is mirrored on both axes.
  EXPECT_EQ(pixel(image, 4, 2), pixel(image, 0, 0));
  EXPECT_EQ(pixel(image, 3, 0), pixel(image, 1, 0));
  // The centre pixel lies on both folds and so takes the end of each range, 0.5.
  EXPECT_EQ(pixel(image, 2, 1), (std::array<int, 3>{byte_of(0.5f), byte_of(0.5f), 0}));
  EXPECT_EQ(pixel(image, 2, 0), (std::array<int, 3>{byte_of(0.5f), byte_of(0.25f), 0}));
  // The colour bake takes "scale" as the extent; the transparency bake leaves it.
  _data two = ki::data_float(2.0f);
  ASSERT_EQ(KiShaderSetArg(colour(), "scale", &two), 0u);
  g_seen.clear();
  ASSERT_EQ(KsShaderCreateGLColourTextureMap(colour(), 0.0f, 0.25f, 0.0f, 0.25f, 1, 2, 2, &image), 0u);
  keep(image);
  ASSERT_EQ(g_seen.size(), 1u);
  // An even 2 x 2 mirrored map needs one evaluation, at the centre 0.125, which the scale of 2
  // moves to 0.25.
  EXPECT_FLOAT_EQ(g_seen[0].s, 0.25f);
  EXPECT_EQ(g_seen[0].scale, 1.0f);
  KtImage *alpha = nullptr;
  ASSERT_EQ(KsShaderCreateGLTransparencyTextureMap(transparency(), 0.0f, 1.0f, 0.0f, 1.0f, 0, 2, 2, &image, &alpha),
            0u);
  keep(image);
  keep(alpha);
  EXPECT_EQ(KiImageGetPixel8(alpha, 1, 1) & 0xFF, 127u);
  EXPECT_EQ(context()->globals->saved, nullptr);
  // A transparency of no known kind gives neither image.
  set_default_flags(KI_SHADER_CLASS_TRANSPARENCY, "st transparency", 1, 0);
  // A new shader is made because the material's own was set before the kind was changed.
  KtShader *kindless = KiShaderCreate(KI_SHADER_CLASS_TRANSPARENCY, "st transparency");
  KiShaderReset(kindless);
  image = alpha = reinterpret_cast<KtImage *>(1);
  EXPECT_EQ(KsShaderCreateGLTransparencyTextureMap(kindless, 0.0f, 1.0f, 0.0f, 1.0f, 1, 2, 2, &image, &alpha), 0u);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(alpha, nullptr);
  KiShaderDestroy(kindless);
}

TEST_F(BakeTest, CornerBakesWithoutRowMemorySampleEachPixelCentre) {
  bool centred = false;
  // A first bake fills the free list the environment is saved in, so that the row
  // buffers are the only allocation after the image's.
  KtImage *warm = nullptr;
  ASSERT_EQ(KsShaderCreateGLColourTextureMap(colour(), 0.0f, 1.0f, 0.0f, 1.0f, 0, 4, 2, &warm), 0u);
  keep(warm);
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    g_seen.clear();
    KtImage *image = nullptr;
    const KtStatus s = KsShaderCreateGLColourTextureMap(colour(), 0.0f, 1.0f, 0.0f, 1.0f, 0, 4, 2, &image);
    keep(image);
    EXPECT_EQ(context()->globals->saved, nullptr);
    // Eight runs, one for each of the 4 x 2 pixels, identify the fallback; the corner method takes
    // 5 * 3 = 15. The count has to tell them apart, because a linear shader gives the same pixels
    // either way.
    if (s == 0 && g_seen.size() == 8u) {
      centred = true;
      EXPECT_FLOAT_EQ(g_seen[0].s, 0.125f);
      EXPECT_FLOAT_EQ(g_seen[0].t, 0.25f);
      EXPECT_EQ(pixel(image, 3, 1), (std::array<int, 3>{byte_of(0.875f), byte_of(0.75f), 0}));
    }
  });
  // Makes sure that the row buffer failure was reached and the bake still succeeded.
  EXPECT_TRUE(centred);
}

TEST_F(BakeTest, EvaluationsCopyTheContextInAndTheResultsOut) {
  KtShadeContext *ctx = KiShadeContextCreate();
  ASSERT_NE(ctx, nullptr);
  KiShadeContextClear(ctx);
  KiShadeContextSetS(ctx, 0.25f);
  KiShadeContextSetT(ctx, 0.75f);
  KtColour out{};
  ASSERT_EQ(KiShaderEvaluateColour(ctx, material, &out), 0u);
  EXPECT_EQ(out, (KtColour{0.25f, 0.75f, 0.0f}));
  KtColour co{};
  KiShadeContextGetCo(ctx, &co);
  EXPECT_EQ(co, out);
  KtFloat alpha = 0;
  ASSERT_EQ(KiShaderEvaluateTransparency(ctx, material, &out, &alpha), 0u);
  EXPECT_EQ(out, (KtColour{0.25f, 0.5f, 0.0f}));
  EXPECT_EQ(alpha, 0.5f);
  KiShadeContextGetTo(ctx, &out);
  EXPECT_EQ(out, (KtColour{0.25f, 0.5f, 0.0f}));
  // Texture coordinates: the derivative vectors the shader changes are the call's.
  KtShader *space = KiShaderCreate(KI_SHADER_CLASS_TEXTURE_SPACE, "doubling space");
  ASSERT_NE(space, nullptr);
  ctx->P = KtPoint{0.3f, 0.4f, 0.0f};  // set directly: the setter would have s and t recomputed
  KtShaderGlobals *g = context()->globals;
  // Remembered to check that the evaluation puts the thread's own pointer back after the shader
  // has worked on the call's vectors.
  KtVector *dPdu = g->dPdu;
  KtFloat s = 0, t = 0, ds = 0, dt = -1;
  ASSERT_EQ(KiShaderEvaluateTextureCoordinates(ctx, space, &s, &t), 0u);
  EXPECT_FLOAT_EQ(s, 0.6f);
  EXPECT_FLOAT_EQ(t, 0.4f);
  EXPECT_EQ(g->dPdu, dPdu);
  // Filled with nines so that a component left unwritten would show.
  KtVector dPds{9, 9, 9}, dPdt{9, 9, 9};
  g->dt = 0.125f;
  ASSERT_EQ(KsShaderEvaluateTextureCoordsWithDerivs(ctx, space, &s, &t, &ds, &dt, &dPds, &dPdt), 0u);
  EXPECT_FLOAT_EQ(s, 0.6f);
  EXPECT_FLOAT_EQ(ds, 0.25f);
  // As every texture-space run, the derivatives come out scaled by ds and dt.
  EXPECT_EQ(dPds, (KtVector{2.0f * 0.25f, 0.0f, 0.0f}));
  // The sign comes from the starting vector, which points down y: -1 * 3 * 0.125.
  EXPECT_EQ(dPdt, (KtVector{0.0f, -3.0f * 0.125f, 0.0f}));
  // The new s is also written back to the shade context, not just to the output argument.
  KiShadeContextGetS(ctx, &s);
  EXPECT_FLOAT_EQ(s, 0.6f);
  KiShaderDestroy(space);
  // Backgrounds read the thread's pixel and image positions.
  KtShader *bg = make_background();
  // The pixel position goes in through the shade context, while xi is set on the thread's globals
  // below; the result shows both arriving.
  KiShadeContextSetXp(ctx, 7);
  const KtFloat half = 0.5f;
  g->xi = half;
  ASSERT_EQ(KiShaderEvaluateBackground(ctx, bg, &out), 0u);
  EXPECT_EQ(out.r, 0.5f);
  EXPECT_FLOAT_EQ(out.b, 0.7f);
  KiShadeContextGetCb(ctx, &co);
  EXPECT_EQ(co, out);
  EXPECT_EQ(KiShaderEvaluateColour(nullptr, material, &out), KI_STATUS_BAD_ARG);
  KiShadeContextDestroy(ctx);
}

TEST_F(BakeTest, TheImageOfAnImageShader) {
  // No shading function is given, since the image is looked up from the two arguments without
  // running the shader.
  ASSERT_TRUE(define(KI_SHADER_CLASS_COLOUR, "image holder", nullptr,
                     {{"shader image ptr", ki::data_ptr(nullptr)}, {"shader image file", ki::data_string("")}}));
  KtShader *holder = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "image holder");
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(KiShaderGetImage(holder), nullptr);
  EXPECT_EQ(KiShaderGetImage(colour()), nullptr);  // no image arguments at all
  EXPECT_EQ(KiShaderGetImage(nullptr), nullptr);
  _data file = ki::data_string("no such picture.tga");
  ASSERT_EQ(KiShaderSetArg(holder, "shader image file", &file), 0u);
  // A file that cannot be loaded gives null.
  EXPECT_EQ(KiShaderGetImage(holder), nullptr);
  KtImage *source = keep(KiImageCreate());
  // The dimensions and depth have to be set before the data is allocated, as they determine its
  // size.
  source->width = 3;
  source->height = 2;
  KiImageSetDepth(source, 24);
  ASSERT_EQ(KiImageAllocateData(source), 0u);
  _data ptr = ki::data_ptr(source);
  ASSERT_EQ(KiShaderSetArg(holder, "shader image ptr", &ptr), 0u);
  // The result is a separate image owned by the caller, so source and copy are both kept and each
  // is destroyed once. The unloadable file name is still set, so the pointer argument is what
  // supplies the image.
  KtImage *copy = keep(KiShaderGetImage(holder));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, source);
  EXPECT_EQ(copy->width, 3);
  EXPECT_EQ(copy->height, 2);
  KiShaderDestroy(holder);
  // The callback table has to hold these very functions, so that callers going through it reach
  // the same code as direct calls.
  EXPECT_EQ(KiCallBackGet(KI_CB_SHADING_SHADER_GET_IMAGE), ki::as_func(KiShaderGetImage));
  EXPECT_EQ(KiCallBackGet(KI_CB_SHADING_SHADER_CREATE_COLOUR_TEXTURE_MAP),
            ki::as_func(KiShaderCreateColourTextureMap));
  EXPECT_EQ(KiCallBackGet(KI_CB_SHADING_SHADER_EVALUATE_TEXTURE_COORDINATES),
            ki::as_func(KiShaderEvaluateTextureCoordinates));
}

}  // namespace
