// The tone post-processes: "tone" over a list of tone shaders, the measuring
// "tone contrast scale" and "tone diagnostic" with their parameter hooks, and "none".

#include <cmath>

#include "kiview.h"
#include "pp_test.h"

namespace pptest {
namespace {

using Hook = KtStatus (*)(KtShader *, const char *, _data *);
KtShaderGlobals *globals(void *g) { return static_cast<KtShaderGlobals *>(g); }

// The globals that the first shaded pixel saw. The position starts at -1, which no pixel has, so a
// shader that never ran can be told from one that ran at (0, 0).
struct Seen {
  int calls = 0;
  KtFloat xi = 0, yi = 0;
  KtInt32 xp = -1, yp = -1;
};
// File-wide because a shader main gets no pointer to the test. It has to be reset before each run
// whose first pixel matters.
Seen g_seen;

KtStatus doubling(KtShaderProto *, void *gv, void *) {
  KtShaderGlobals *g = globals(gv);
  // Only the first call is recorded: it sets calls to 1, which closes this branch, so calls is a
  // flag and not a count. The colour is doubled on every call.
  if (g_seen.calls == 0) g_seen = Seen{1, g->xi, g->yi, g->xp, g->yp};
  g->Co = KtColour{2 * g->Co.r, 2 * g->Co.g, 2 * g->Co.b};
  return 0;
}
KtStatus add_one(KtShaderProto *, void *gv, void *) {
  KtShaderGlobals *g = globals(gv);
  g->Co = KtColour{g->Co.r + 1, g->Co.g + 1, g->Co.b + 1};
  return 0;
}
KtStatus identity(KtShaderProto *, void *, void *) { return 0; }

_data colour_value(KtFloat r, KtFloat g, KtFloat b) {
  _data d = ki::data_none();
  d.type = KI_TYPE_COLOUR;
  d.value.colour = KtColour{r, g, b};
  return d;
}

class ToneTest : public PostTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.start & KI_STATUS_FAIL, 0u);
    _data on = ki::data_bool(1);
    ASSERT_EQ(KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &on), 0u);
    g_seen = Seen{};
    ASSERT_EQ(define(KI_SHADER_CLASS_TONE, "doubling", 0, doubling), 0u);
    ASSERT_EQ(define(KI_SHADER_CLASS_TONE, "add one", 0, add_one), 0u);
    ASSERT_EQ(define(KI_SHADER_CLASS_TONE, "identity", 0, identity), 0u);
  }
  // A "tone" post-process over the tone shaders, run as the one shader of the list.
  KtStatus run_tone(const std::vector<const char *> &tones) {
    std::vector<KtShader *> members;
    for (const char *n : tones) members.push_back(make(KI_SHADER_CLASS_TONE, n));
    KtShader *tone = make(KI_SHADER_CLASS_POSTPROCESS, "tone");
    // The ring comes back as its last node, so next is the first tone to run. With no tones the
    // ring is null and next could not be read, so callers name at least one.
    KtShaderReference ring = list(members);
    const _data first = ki::data_ptr(ring->next);
    EXPECT_EQ(KiShaderSetArg(tone, "tone list", &first), 0u);
    return run_one(tone);
  }
  KtStatus run_one(KtShader *shader) {
    // A ring of one node is its own next, so the last node returned here is also the first.
    EXPECT_EQ(KiPostprocessListSet(list({shader})), 0u);
    return KiExecute(KI_PROCESS_POSTPROCESS_FULL);
  }
  static _data arg(KtShader *s, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v;
  }
  // The hooks are stored as pointer arguments of the shader. A null result means the shader offers
  // no such hook, so compare it before calling where that is possible.
  static Hook hook(KtShader *s, const char *name) { return reinterpret_cast<Hook>(arg(s, name).value.ptr); }
};

// Red follows x and green follows y, so a shifted or transposed pixel shows up: (3, 2) gives about
// {0.3, 0.1, 1}.
KtColour ramp(KtNat32 x, KtNat32 y) { return KtColour{0.1f * x, 0.05f * y, 1.0f}; }

TEST_F(ToneTest, ToneRunsItsListInOrderOverEveryPixelOfTheSubImage) {
  struct Case {
    std::vector<const char *> tones;
    KtColour (*expect)(KtColour);
  };
  // Doubling and adding do not commute, which is what exposes a wrong order: red 0.3 becomes 1.6
  // with doubling first and 2.6 with the addition first.
  const Case cases[] = {
      {{"doubling", "add one"}, [](KtColour c) { return KtColour{2 * c.r + 1, 2 * c.g + 1, 2 * c.b + 1}; }},
      {{"add one", "doubling"}, [](KtColour c) { return KtColour{2 * c.r + 2, 2 * c.g + 2, 2 * c.b + 2}; }},
      {{"identity"}, [](KtColour c) { return c; }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.tones.front());
    g_seen = Seen{};
    _KtScreenBuffer *sb = current(5, 4, ramp);
    // Bounds are x first, x last, y first, y last, both ends included: here 3 by 2, or 6 of the 20
    // pixels. The other 14 must still hold the ramp.
    const KtNat32 sub[4] = {1, 3, 1, 2};
    ASSERT_EQ(KiScreenBufferSetSubImage(sb, sub), 0u);
    ASSERT_EQ(run_tone(c.tones), 0u);
    for (KtNat32 y = 0; y < 4; ++y)
      for (KtNat32 x = 0; x < 5; ++x) {
        const bool inside = x >= 1 && x <= 3 && y >= 1 && y <= 2;
        const KtColour want = inside ? c.expect(ramp(x, y)) : ramp(x, y);
        const KtColour got = pixel(sb, x, y);
        EXPECT_FLOAT_EQ(got.r, want.r) << x << "," << y;
        EXPECT_FLOAT_EQ(got.g, want.g) << x << "," << y;
        EXPECT_FLOAT_EQ(got.b, want.b) << x << "," << y;
      }
  }
}

TEST_F(ToneTest, ToneGivesTheFirstPixelItsNormalisedCentreAndPosition) {
  _KtScreenBuffer *sb = current(5, 4, ramp);
  const KtNat32 sub[4] = {1, 3, 2, 3};
  ASSERT_EQ(KiScreenBufferSetSubImage(sb, sub), 0u);
  ASSERT_EQ(run_tone({"doubling"}), 0u);
  // The first pixel of the sub-image is (1, 2). Its centre is divided by the size of the whole
  // buffer, not of the sub-image: 1.5 / 5 = 0.3 and 2.5 / 4 = 0.625.
  EXPECT_FLOAT_EQ(g_seen.xi, 1.5f / 5);
  EXPECT_FLOAT_EQ(g_seen.yi, 2.5f / 4);
  // The integer position also counts from the corner of the buffer, not from that of the
  // sub-image.
  EXPECT_EQ(g_seen.xp, 1);
  EXPECT_EQ(g_seen.yp, 2);
}

TEST_F(ToneTest, ToneWithoutAListLeavesTheBufferAsItWas) {
  _KtScreenBuffer *sb = current(3, 3, ramp);
  // The "tone list" argument is left unset; the pass must still succeed.
  ASSERT_EQ(run_one(make(KI_SHADER_CLASS_POSTPROCESS, "tone")), 0u);
  for (KtNat32 y = 0; y < 3; ++y)
    for (KtNat32 x = 0; x < 3; ++x) EXPECT_FLOAT_EQ(pixel(sb, x, y).r, ramp(x, y).r);
}

TEST_F(ToneTest, TheToneShadersAreRegisteredWithTheirFlagWordsModesGlobalsAndHooks) {
  struct Case {
    const char *name;
    KtNat32 flags[KI_SHADER_FLAG_WORDS];
    KtInt32 mode;
    std::vector<const char *> globals;
  };
  // In each row the mode is repeated as flag word 3. "tone" alone also differs in words 0 and 2
  // and uses the pixel's colour and position, as it runs other shaders per pixel.
  const Case cases[] = {
      {"tone", {1, 0, 3, 19, 0, 0, 0, 0, 0}, 19, {"Co", "xi", "yi", "xp", "yp", "Bi"}},
      {"tone contrast scale", {0, 0, 4, 19, 0, 0, 0, 0, 0}, 19, {"Bi"}},
      {"tone diagnostic", {0, 0, 4, 19, 0, 0, 0, 0, 0}, 19, {"Bi"}},
      {"none", {0, 0, 4, 35, 0, 0, 0, 0, 0}, 35, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    KtShader *s = make(KI_SHADER_CLASS_POSTPROCESS, c.name);
    ASSERT_NE(s, nullptr);
    for (KtNat32 i = 0; i < KI_SHADER_FLAG_WORDS; ++i) {
      // Preset to a value that no row expects, so a call that reports success without writing the
      // word cannot pass for a zero flag.
      KtNat32 word = 0xDEAD;
      EXPECT_EQ(KiShaderGetFlags(s, i, &word), 0u);
      EXPECT_EQ(word, c.flags[i]) << "word " << i;
    }
    EXPECT_EQ(KsShaderDataGetMode(static_cast<KtShaderData *>(KiShaderGetData(s))), c.mode);
    KtShaderProto *p = KsShaderPrototypeFromShader(s);
    for (const char *g : c.globals) EXPECT_TRUE(KiShaderGetGlobalUse(p, g)) << g;
    if (c.globals.empty()) {
      EXPECT_FALSE(KiShaderGetGlobalUse(p, "Bi"));
    }
  }
  KtShader *scale = make(KI_SHADER_CLASS_POSTPROCESS, "tone contrast scale");
  KtShader *diagnostic = make(KI_SHADER_CLASS_POSTPROCESS, "tone diagnostic");
  EXPECT_NE(hook(scale, "tone parameter get"), nullptr);
  EXPECT_NE(hook(scale, "tone parameter set"), nullptr);
  EXPECT_NE(hook(diagnostic, "tone parameter get"), nullptr);
  // The argument itself exists, since arg expects status 0, but its pointer is null: the
  // diagnostic has results to read and nothing to set.
  EXPECT_EQ(hook(diagnostic, "tone parameter set"), nullptr);
  // Of a parameter's history the newest version answers: "median luminance" is
  // obsolete in the current one.
  EXPECT_FLOAT_EQ(arg(scale, "max display luminance").value.flt, 100.0f);
  _data median = ki::data_none();
  EXPECT_NE(KiShaderGetArg(diagnostic, "median luminance", &median), 0u);
}

TEST_F(ToneTest, TheHooksAcceptExactNamesOnly) {
  KtShader *scale = make(KI_SHADER_CLASS_POSTPROCESS, "tone contrast scale");
  KtShader *diagnostic = make(KI_SHADER_CLASS_POSTPROCESS, "tone diagnostic");
  struct Case {
    KtShader *shader;
    const char *hook;
    const char *name;
    bool accepted;
  };
  // The refused names are near misses: one letter more, a bare prefix, a trailing space, or a name
  // that belongs to the other hook. A prefix comparison would let some of them through.
  const Case cases[] = {
      {scale, "tone parameter get", "scale factor", true},
      {scale, "tone parameter get", "scale factors", false},
      {scale, "tone parameter get", "scale", false},
      {scale, "tone parameter get", "max display luminance", false},
      {scale, "tone parameter set", "max display luminance", true},
      {scale, "tone parameter set", "max display luminance ", false},
      {scale, "tone parameter set", "scale factor", false},
      {diagnostic, "tone parameter get", "max world luminance", true},
      {diagnostic, "tone parameter get", "min world luminance", true},
      {diagnostic, "tone parameter get", "average luminance", true},
      {diagnostic, "tone parameter get", "average colour", true},
      {diagnostic, "tone parameter get", "brightest colour", true},
      {diagnostic, "tone parameter get", "darkest colour", true},
      {diagnostic, "tone parameter get", "darkest colours", false},
      {diagnostic, "tone parameter get", "median luminance", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.hook << " \"" << c.name << "\"");
    // Made anew for each case because it serves both ways: a get hook may overwrite it, while a
    // set hook must receive 50.
    _data v = ki::data_float(50.0f);
    EXPECT_EQ(hook(c.shader, c.hook)(c.shader, c.name, &v), c.accepted ? 0u : KI_STATUS_WARNING);
  }
  // The accepted set reached the shader's own argument, replacing the default of 100.
  EXPECT_FLOAT_EQ(arg(scale, "max display luminance").value.flt, 50.0f);
}

// (1 / Ydmax) x ((1.219 + (Ydmax / sqrt(35))^0.4) / (1.219 + Ywa^0.4))^2.5
double scale_factor(double ydmax, double ywa) {
  // For ydmax 100 and ywa 1 the quotient is about 4.318 / 2.219 = 1.946, its power 2.5 about 5.28,
  // and the factor about 0.0528.
  return (1 / ydmax) * std::pow((1.219 + std::pow(ydmax / std::sqrt(35.0), 0.4)) / (1.219 + std::pow(ywa, 0.4)), 2.5);
}

TEST_F(ToneTest, ContrastScaleFollowsTheLogAverageLuminance) {
  struct Case {
    const char *what;
    KtFloat grey;   // every pixel (grey, grey, grey)
    KtFloat ydmax;  // set through the set hook
    double ywa;
  };
  // With equal channels the three weights simply add up: 179 * 0.5 / pi is about 28.49. The grey
  // case adds a small offset to this, whereas a black picture is expected to count as an average
  // of 1, not as 0 or as that offset.
  const double grey_yw = (47.1 + 117.2 + 14.7) * 0.5 / M_PI;
  const Case cases[] = {
      {"all black", 0, 100, 1.0},
      {"all black, another display", 0, 50, 1.0},
      {"grey", 0.5f, 100, grey_yw + 2.3e-5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    current(4, 3, [&](KtNat32, KtNat32) { return KtColour{c.grey, c.grey, c.grey}; });
    KtShader *scale = make(KI_SHADER_CLASS_POSTPROCESS, "tone contrast scale");
    _data ydmax = ki::data_float(c.ydmax);
    // Set before the run, because the factor read back afterwards depends on the display's maximum
    // as well as on the picture.
    ASSERT_EQ(hook(scale, "tone parameter set")(scale, "max display luminance", &ydmax), 0u);
    ASSERT_EQ(run_one(scale), 0u);
    _data got = ki::data_none();
    ASSERT_EQ(hook(scale, "tone parameter get")(scale, "scale factor", &got), 0u);
    // The tolerance is relative, one millionth of the expected factor, because the factors are
    // small: about 0.05 for black at 100.
    EXPECT_NEAR(got.value.flt, scale_factor(c.ydmax, c.ywa), 1e-6 * scale_factor(c.ydmax, c.ywa));
  }
}

TEST_F(ToneTest, DiagnosticLeavesNegativePixelsOutOfTheMinimumAndDarkestButNotOutOfTheAverages) {
  // Row 0: (-1, -1, -1) and (0.5, 0.5, 0.5); row 1: (0.25, 0, 0) and (1, 2, 3).
  const KtColour px[2][2] = {{{-1, -1, -1}, {0.5f, 0.5f, 0.5f}}, {{0.25f, 0, 0}, {1, 2, 3}}};
  // The table is indexed row first, so px[1][0] is the left pixel of the second row.
  current(2, 2, [&](KtNat32 x, KtNat32 y) { return px[y][x]; });
  KtShader *d = make(KI_SHADER_CLASS_POSTPROCESS, "tone diagnostic");
  ASSERT_EQ(run_one(d), 0u);
  // The weights add up to 1, so a grey pixel's luminance is its own value. The four pixels give
  // -1, 0.5, 0.06575 and 1.819.
  auto lum = [](const KtColour &c) { return static_cast<KtFloat>(0.263 * c.r + 0.655 * c.g + 0.082 * c.b); };
  EXPECT_FLOAT_EQ(arg(d, "max world luminance").value.flt, lum(px[1][1]));
  // The minimum is 0.06575, from the dim red pixel, and not the -1 of the negative one.
  EXPECT_FLOAT_EQ(arg(d, "min world luminance").value.flt, lum(px[1][0]));
  // All four count here: 1.38475 / 4 is about 0.346. Leaving the negative pixel out would give
  // about 0.795.
  EXPECT_NEAR(arg(d, "average luminance").value.flt, (lum(px[0][0]) + lum(px[0][1]) + lum(px[1][0]) + lum(px[1][1])) / 4,
              1e-6);
  const KtColour average = arg(d, "average colour").value.colour;
  // The negative pixel counts in each channel too: red is 0.75 / 4 = 0.1875 and blue 2.5 / 4 =
  // 0.625.
  EXPECT_FLOAT_EQ(average.r, (-1 + 0.5f + 0.25f + 1) / 4);
  EXPECT_FLOAT_EQ(average.b, (-1 + 0.5f + 0 + 3) / 4);
  const KtColour brightest = arg(d, "brightest colour").value.colour, darkest = arg(d, "darkest colour").value.colour;
  EXPECT_FLOAT_EQ(brightest.g, 2);
  EXPECT_FLOAT_EQ(darkest.r, 0.25f);
  EXPECT_FLOAT_EQ(darkest.g, 0);
}

TEST_F(ToneTest, DiagnosticKeepsTheBrightestAndDarkestColoursWhenNoPixelQualifies) {
  struct Case {
    const char *what;
    KtFloat value;  // every pixel (value, value, value)
    const char *kept;
  };
  // A luminance of 0 does not exceed 0, so black never replaces the brightest colour; -0.5 is
  // barred from the minimum, so it never replaces the darkest.
  const Case cases[] = {{"all black: nothing brighter than 0", 0, "brightest colour"},
                        {"all negative: nothing dark enough", -0.5f, "darkest colour"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    current(3, 2, [&](KtNat32, KtNat32) { return KtColour{c.value, c.value, c.value}; });
    KtShader *d = make(KI_SHADER_CLASS_POSTPROCESS, "tone diagnostic");
    // Planted before the run to show that the argument is left alone. The channels differ from
    // each other and from the picture, and are exact in binary, so they come back unchanged.
    _data marker = colour_value(0.125f, 0.25f, 0.375f);
    ASSERT_EQ(KiShaderSetArg(d, c.kept, &marker), 0u);
    ASSERT_EQ(run_one(d), 0u);
    const KtColour kept = arg(d, c.kept).value.colour;
    EXPECT_FLOAT_EQ(kept.r, 0.125f);
    EXPECT_FLOAT_EQ(kept.b, 0.375f);
    // The average runs over all six pixels whether or not any qualifies as an extreme, so it must
    // stay a number.
    EXPECT_FALSE(std::isnan(arg(d, "average luminance").value.flt));
  }
}

}  // namespace
}  // namespace pptest

namespace pptest {
namespace {

// The "scale" tone's automatic set-up runs "tone contrast scale" over the set-up
// buffer (black here: nothing renders into it) and takes its factor; the inverse's
// reciprocal follows at the next reset, the instance being out of date.
TEST_F(ToneTest, TheScaleToneTakesItsFactorFromTheSetUpPostProcess) {
  ASSERT_EQ(KiViewSetResolution(KiViewGet(), 8, 6, 1.0), 0u);
  KtShader *scale = make(KI_SHADER_CLASS_TONE, "scale");
  ASSERT_NE(scale, nullptr);
  // Brings the instance up to date first, so that the out-of-date state checked below comes from
  // the automatic set-up.
  ASSERT_EQ(KiShaderReset(scale), 0u);
  KtShaderAutoSetup *record = KiShaderAutoSetupCreate();
  ASSERT_NE(record, nullptr);
  _data none = ki::data_nat32(0);
  // The helper tags the zero as a nat32; the tag is changed because the value is handed over as an
  // enum.
  none.type = KI_TYPE_ENUM;
  ASSERT_EQ(KiShaderAutoSetupSetArg(record, KI_AUTO_SETUP_RENDER, &none), 0u);
  KiShaderAutoSetupSet(record);
  auto *d = static_cast<KtShaderData *>(scale->data);
  EXPECT_EQ(KiShaderAutoSetup(scale, record) & KI_STATUS_FAIL, 0u);
  const double ydmax = 100.0;
  // The same formula as scale_factor, with constants folded in: 0.16903 is 1 / sqrt(35), and 2.219
  // is 1.219 + 1^0.4, the black picture's average of 1. The result is about 0.0528.
  const double expected = (1 / ydmax) * std::pow((1.219 + std::pow(ydmax * 0.1690308509457033, 0.4)) / 2.219, 2.5);
  EXPECT_NEAR(d->args[0].value.flt, expected, 1e-6);
  EXPECT_LT(d->last_reset, d->last_change) << "out of date: the uniforms follow at the next reset";
  ASSERT_EQ(KiShaderReset(scale), 0u);
  // The reciprocal is about 18.93. The tolerance is wider because inverting magnifies an error by
  // 1 / factor^2, about 358, so 1e-6 in the factor may become 3.6e-4 here.
  EXPECT_NEAR(d->uniforms[0].value.flt, 1 / expected, 1e-2);
  // Unset before it is destroyed, so the kernel does not keep a pointer to a dead record.
  KiShaderAutoSetupSet(nullptr);
  KiShaderAutoSetupDestroy(record);
}

}  // namespace
}  // namespace pptest
