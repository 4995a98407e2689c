// "clouds" and "mixed": the clouds' frequency, octave count and first weight with
// their guards, the octave sum against its formula; the mixed background's weights,
// activity, clamped ratio, sub-shader calls, the globals the base shader may not
// leave behind, and chains that lead back to the instance that holds them.

#include <cmath>

#include "colour/lt_colour_test.h"
#include "ki_noise.h"
#include "lt_view_test.h"

namespace {

using lttest::near;

constexpr KtNat32 kBackground = KI_SHADER_CLASS_BACKGROUND, kFull = KI_SHADER_ENTRY_FULL,
                  kPreview = KI_SHADER_ENTRY_PREVIEW;
constexpr KtColour kBlue{0, 0, 1}, kWhite{1, 1, 1}, kBlack{0, 0, 0};
enum : KtNat32 { uFrequency, uFirstWeight, uOctaves };
enum : KtNat32 { uBaseWeight, uMixedWeight, uBaseActive, uMixedActive, uAnyActive };

_data shader_value(KtShader *s) {
  _data v = ki::data_ptr(s);
  v.type = KI_TYPE_SHADER;
  return v;
}

class Backgrounds : public lttest::Lite {
 protected:
  KtShader *background(const char *name, lttest::ArgList args = {}) {
    KtShader *s = make(kBackground, name);
    if (!s) return nullptr;
    for (const auto &[arg, value] : args) lttest::set(s, arg, value);
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  KtShader *plain(const KtColour &c) { return background("plain", {{"colour", lttest::colour(c.r, c.g, c.b)}}); }
  KtColour shade(KtShader *s, KtNat32 entry = kFull) {
    g->Cb = KtColour{-1, -1, -1};
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    return g->Cb;
  }
  KtColour clouds_at(KtShader *s, KtInt32 xi, KtInt32 yi) {
    lttest::at_pixel(g, xi, yi);
    const KtColour full = shade(s, kFull);
    EXPECT_TRUE(near(shade(s, kPreview), full)) << "one function for both entries";
    return full;
  }
};

/* ---- clouds ---------------------------------------------------------------------------------------------- */

// The octave sum as the shader defines it, at a pixel of a 40 x 20 view (the pattern
// lies over the pixel's middle as a fraction of the view).
float octave_sum(float f, int octaves, float a0, KtInt32 xi, KtInt32 yi) {
  float x = f * ((xi + 0.5f) / 40), y = f * ((yi + 0.5f) / 20), a = a0, s = 0;
  for (int i = 0; i < octaves; ++i, x += x, y += y, a *= 0.5f) s += std::fabs(0.5f - KiNoise2(x, y)) * a;
  return s;
}

TEST_F(Backgrounds, CloudsFrequencyOctavesAndFirstWeightFollowScaleAndDetail) {
  lttest::RangeRelaxed relaxed;
  const struct {
    float scale;
    KtInt32 detail;
    float frequency, first;
    KtInt32 octaves;
  } cases[] = {
      {1, 2, 10, 4.0f / 3, 2},         {2, 1, 5, 2, 1},  {0, 10, 100000, 1024.0f / 1023, 10},
      {0.00005f, 3, 100000, 8.0f / 7, 3}, {-4, 0, -2.5f, 2, 1}, {1, 16, 10, 1024.0f / 1023, 10},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", detail " << c.detail);
    KtShader *s = background("clouds", {{"scale", ki::data_float(c.scale)},
                                        {"detail", lttest::typed(KI_TYPE_INT32, static_cast<KtNat32>(c.detail))}});
    const _data *u = lttest::data_of(s)->uniforms;
    EXPECT_FLOAT_EQ(u[uFrequency].value.flt, c.frequency);
    EXPECT_FLOAT_EQ(u[uFirstWeight].value.flt, c.first);
    EXPECT_EQ(u[uOctaves].value.int32, c.octaves);
    EXPECT_EQ(lttest::data_of(s)->flags[4], 2u) << "word 4 assigned, not ORed";
  }
}

// The tenth octave weighs a0 / 512 = 2 / 1023; the weights of every count add up to 2.
TEST_F(Backgrounds, CloudsBlendFromTheCloudsColourByTheOctaveSum) {
  lttest::CurrentView view(40, 20);
  for (KtInt32 detail : {1, 2, 5, 10}) {
    SCOPED_TRACE(detail);
    KtShader *s = background("clouds", {{"detail", lttest::typed(KI_TYPE_INT32, static_cast<KtNat32>(detail))},
                                        {"scale", ki::data_float(40)}});
    const float a0 = lttest::data_of(s)->uniforms[uFirstWeight].value.flt;
    float total = 0;
    for (int i = 0; i < detail; ++i) total += a0 / static_cast<float>(1 << i);
    EXPECT_NEAR(total, 2, 1e-6f);
    if (detail == 10) {
      EXPECT_FLOAT_EQ(a0 / 512, 2.0f / 1023);
    }
    for (KtInt32 xi : {0, 3, 17}) {
      const float m = octave_sum(0.25f, detail, a0, xi, 2 * xi + 1);
      EXPECT_TRUE(near(clouds_at(s, xi, 2 * xi + 1), lttest::blend(kWhite, kBlue, m), 1e-6f)) << xi;
    }
  }
}

TEST_F(Backgrounds, CloudsOfEqualColoursAreThatColourEverywhere) {
  const KtColour grey{0.3f, 0.4f, 0.5f};
  KtShader *s = background("clouds", {{"background colour", lttest::colour(grey.r, grey.g, grey.b)},
                                      {"clouds colour", lttest::colour(grey.r, grey.g, grey.b)}, {"scale", ki::data_float(0.37f)}});
  for (KtInt32 xi : {0, 1, 5, 40}) EXPECT_TRUE(near(clouds_at(s, xi, 7 - xi), grey)) << xi;
}

/* ---- mixed ----------------------------------------------------------------------------------------------- */

constexpr KtColour kRed{1, 0, 0}, kGreen{0, 1, 0};

TEST_F(Backgrounds, MixedWeighsItsTwoBackgroundsByTheRatio) {
  KtShader *base = plain(kRed), *mixed = plain(kGreen);
  const struct {
    float ratio;
    bool base_active, mixed_active;
    KtColour want;
  } cases[] = {
      {0, true, false, kRed},
      {1, false, true, kGreen},
      {0.25f, true, true, {0.75f, 0.25f, 0}},
      {0.0000005f, true, false, {0.9999995f, 0, 0}},
      {0.9999995f, false, true, {0, 0.9999995f, 0}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ratio);
    KtShader *s = background("mixed", {{"base shader", shader_value(base)}, {"mixed shader", shader_value(mixed)},
                                       {"mixing ratio", ki::data_float(c.ratio)}});
    const _data *u = lttest::data_of(s)->uniforms;
    EXPECT_FLOAT_EQ(u[uBaseWeight].value.flt, 1 - c.ratio);
    EXPECT_FLOAT_EQ(u[uMixedWeight].value.flt, c.ratio);
    EXPECT_EQ(u[uBaseActive].value.boolean != 0, c.base_active);
    EXPECT_EQ(u[uMixedActive].value.boolean != 0, c.mixed_active);
    EXPECT_TRUE(u[uAnyActive].value.boolean);
    EXPECT_TRUE(near(shade(s), c.want, 1e-7f));
    EXPECT_TRUE(near(shade(s, kPreview), c.want, 1e-7f));
    EXPECT_EQ(lttest::data_of(s)->flags[4], 18u) << "0x2 ORed into the default 16";
  }
}

// Nothing plugged: black, and no sub-shader runs (the globals stay as they were).
// One missing sub-shader contributes black with its weight.
TEST_F(Backgrounds, MixedWithoutSubShadersIsBlack) {
  KtShader *none = background("mixed");
  EXPECT_FALSE(lttest::data_of(none)->uniforms[uAnyActive].value.boolean);
  g->Co = KtColour{0.5f, 0.5f, 0.5f};
  EXPECT_TRUE(near(shade(none), kBlack));
  EXPECT_TRUE(near(g->Co, {0.5f, 0.5f, 0.5f}));
  KtShader *half = background("mixed", {{"mixed shader", shader_value(plain(kGreen))}});
  EXPECT_TRUE(near(shade(half), {0, 0.5f, 0}));
}

TEST_F(Backgrounds, MixedClampsItsRatioIntoTheArgument) {
  lttest::RangeRelaxed relaxed;
  for (const auto &[given, clamped] : {std::pair{1.5f, 1.0f}, std::pair{-2.0f, 0.0f}}) {
    SCOPED_TRACE(given);
    KtShader *s = background("mixed", {{"base shader", shader_value(plain(kRed))},
                                       {"mixing ratio", ki::data_float(given)}});
    _data v = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, "mixing ratio", &v), 0u);
    EXPECT_EQ(v.value.flt, clamped);
    EXPECT_FLOAT_EQ(lttest::data_of(s)->uniforms[uMixedWeight].value.flt, clamped);
  }
}

// A foreground plugged in past the capability check writes Co: as the base shader
// its write is undone before the mixed shader runs, as the mixed shader it stays.
TEST_F(Backgrounds, TheBaseShadersOtherWritesAreUndoneTheMixedShadersKept) {
  lttest::RangeRelaxed relaxed;
  KtShader *fog = make(KI_SHADER_CLASS_FOREGROUND, "fog");
  lttest::set(fog, "ignore background", ki::data_bool(0));
  lttest::set(fog, "fog colour", lttest::colour(kGreen.r, kGreen.g, kGreen.b));
  ASSERT_EQ(KiShaderReset(fog), 0u);
  g->modI = 1e20f;  // fully fogged
  KtShader *as_base = background("mixed", {{"base shader", shader_value(fog)}, {"mixing ratio", ki::data_float(0)}});
  g->Co = kRed;
  shade(as_base);
  EXPECT_TRUE(near(g->Co, kRed));
  KtShader *as_mixed = background("mixed", {{"mixed shader", shader_value(fog)}, {"mixing ratio", ki::data_float(1)}});
  g->Co = kRed;
  shade(as_mixed);
  EXPECT_TRUE(near(g->Co, kGreen));
}

// A mixed background holding itself, or a chain leading back to it (the database
// refuses such a value when it is set, so the loop is written into the arguments as a
// stored scene could bring it), is reset and shaded without going round the loop:
// the sub-shader leading back is inactive.
TEST_F(Backgrounds, AChainLeadingBackIsInactiveAndShadesWithoutRecursion) {
  KtShader *self = make(kBackground, "mixed");
  lttest::data_of(self)->args[0] = shader_value(self);
  lttest::set(self, "mixed shader", shader_value(plain(kGreen)));
  lttest::set(self, "mixing ratio", ki::data_float(0.5f));
  KiShaderReset(self);  // the database reports the loop it finds
  EXPECT_FALSE(lttest::data_of(self)->uniforms[uBaseActive].value.boolean);
  EXPECT_TRUE(near(shade(self), {0, 0.5f, 0}));

  KtShader *a = make(kBackground, "mixed"), *b = make(kBackground, "mixed");
  lttest::set(a, "base shader", shader_value(b));
  lttest::set(a, "mixed shader", shader_value(plain(kRed)));
  lttest::data_of(b)->args[0] = shader_value(a);
  lttest::set(b, "mixed shader", shader_value(plain(kGreen)));
  KiShaderReset(a);
  KiShaderReset(b);
  EXPECT_FALSE(lttest::data_of(a)->uniforms[uBaseActive].value.boolean);
  EXPECT_FALSE(lttest::data_of(b)->uniforms[uBaseActive].value.boolean);
  EXPECT_TRUE(near(shade(a), {0.5f, 0, 0}));
}

// A loop closed after the last reset: the instance re-entered on the thread gives
// black instead of recursing.
TEST_F(Backgrounds, AnInstanceReenteredWhileShadingGivesBlack) {
  KtShader *a = make(kBackground, "mixed"), *b = make(kBackground, "mixed");
  lttest::set(a, "base shader", shader_value(b));
  lttest::set(a, "mixing ratio", ki::data_float(0));
  lttest::set(b, "mixed shader", shader_value(plain(kGreen)));
  lttest::set(b, "mixing ratio", ki::data_float(1));
  ASSERT_EQ(KiShaderReset(a), 0u);
  EXPECT_TRUE(near(shade(a), kGreen));
  // b now leads back to a; neither is reset, so a still takes b as active.
  lttest::data_of(b)->args[0] = shader_value(a);
  lttest::data_of(b)->uniforms[uBaseActive].value.boolean = 1;
  lttest::data_of(b)->uniforms[uBaseWeight].value.flt = 1;
  EXPECT_TRUE(near(shade(a), kGreen)) << "b's re-entered base gives black with weight 1";
}

}  // namespace
