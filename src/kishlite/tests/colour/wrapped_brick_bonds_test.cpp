// "wrapped brick bonds": the values the uniforms entry reads back from its pattern
// for each bond, the extents of one repeat, sizes at their floors, the joint band,
// the per-brick table against the C library's generator and its textures, the
// evaluations as the pattern's own samples, an instance whose pattern could not be
// made, and the real-time texts.

#include <cmath>
#include <cstdlib>

#include "ki_glsl_check.h"
#include "ki_noise.h"
#include "ki_numeric.h"
#include "lt_lookup.h"
#include "lt_test.h"
#include "pattern_shader.h"

namespace {

using lttest::data_of;
using lttest::set;

constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
enum : KtNat32 { uPattern, uParam0, uParam1, uParam2, uParam3, uParam4, uParam5, uMortar, uBond = 12, uCgTable, uGlslTable };
enum : KtNat32 { aPrivate = 14, aMaxS, aMaxT };

using lttest::info_word;
_data bond(KtNat32 b) { return lttest::enumeration(b); }

class BrickBonds : public lttest::Lite {
 protected:
  KtShader *bonds(KtNat32 b = 1, KtFloat scale = 1) {
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped brick bonds");
    if (!s) return nullptr;
    set(s, "bond", bond(b));
    set(s, "scale", ki::data_float(scale));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  static KtHPoint u(KtShader *s, KtNat32 i) { return data_of(s)->uniforms[i].value.hpoint; }
};

// The defaults: l = 1.1, m = 0.6, o = 0.8, r = 1.9, offset 0.5, and the extents of a
// stretcher bond without the scale.
TEST_F(BrickBonds, TheDefaultsGiveTheStretcherBondsValues) {
  for (KtFloat scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    KtShader *s = bonds(1, scale);
    const KtFloat l = 1.1f * scale, m = 0.6f * scale, o = 0.8f * scale, r = l + o;
    EXPECT_FLOAT_EQ(u(s, uParam0).x, 1);
    EXPECT_FLOAT_EQ(u(s, uParam0).y, 1 / l);
    EXPECT_FLOAT_EQ(u(s, uParam0).z, 0.5f / m);
    EXPECT_FLOAT_EQ(u(s, uParam0).w, 0.05f);
    EXPECT_FLOAT_EQ(u(s, uParam1).x, 10);
    EXPECT_FLOAT_EQ(u(s, uParam3).y, 0.5f);
    EXPECT_FLOAT_EQ(u(s, uParam3).z, l);
    EXPECT_FLOAT_EQ(u(s, uParam3).w, 1 / o);
    EXPECT_FLOAT_EQ(u(s, uParam4).x, 0.5f);
    EXPECT_FLOAT_EQ(u(s, uParam5).y, 1 / r);
    EXPECT_FLOAT_EQ(u(s, uParam5).z, l / r);
    EXPECT_FLOAT_EQ(u(s, uParam5).w, r);
    // The joint band: lo = 0.25 v, hi = 0.75 v with v = 0.1 x scale.
    const KtFloat v = 0.1f * scale;
    EXPECT_FLOAT_EQ(u(s, uParam1).y, 0.25f * v / l);
    EXPECT_FLOAT_EQ(u(s, uParam1).z, 0.75f * v / l);
    EXPECT_FLOAT_EQ(u(s, uParam1).w, (scale + 0.25f * v) / l);
    EXPECT_FLOAT_EQ(u(s, uParam2).y, 0.25f * v / m);
    EXPECT_EQ(data_of(s)->uniforms[uBond].value.flt, 0.0f);
    EXPECT_FLOAT_EQ(data_of(s)->args[aMaxS].value.flt, 2.2f);
    EXPECT_FLOAT_EQ(data_of(s)->args[aMaxT].value.flt, 1.2f);
  }
}

// Each bond: its program code, the shift of alternate courses, the course and header
// pitches (rowlock swaps height and depth) and the extents of one repeat.
TEST_F(BrickBonds, EachBondHasItsCodeShiftPitchesAndExtents) {
  const struct {
    KtNat32 bond;
    KtFloat code, offset, course, header, max_s, max_t;
  } cases[] = {
      {1, 0, 0.5f, 0.6f, 0.8f, 2.2f, 1.2f}, {2, 2, 0.5f, 0.6f, 0.8f, 5.5f, 3.0f}, {3, 5, 0.5f, 0.6f, 0.8f, 1.9f, 1.2f},
      {4, 3, 0.5f, 0.6f, 0.8f, 3.3f, 1.2f}, {5, 1, 0.0f, 0.6f, 0.8f, 2.2f, 1.2f}, {6, 4, 0.5f, 0.8f, 0.6f, 1.7f, 3.2f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bond);
    KtShader *s = bonds(c.bond);
    EXPECT_EQ(u(s, uParam0).x, static_cast<KtFloat>(c.bond));
    EXPECT_EQ(data_of(s)->uniforms[uBond].value.flt, c.code);
    EXPECT_FLOAT_EQ(u(s, uParam3).y, c.offset);
    EXPECT_FLOAT_EQ(u(s, uParam0).z, 0.5f / c.course);
    EXPECT_FLOAT_EQ(u(s, uParam3).w, 1 / c.header);
    EXPECT_FLOAT_EQ(data_of(s)->args[aMaxS].value.flt, c.max_s);
    EXPECT_FLOAT_EQ(data_of(s)->args[aMaxT].value.flt, c.max_t);
  }
}

// Sizes of 0 are taken as 1e-6 by the pattern: every pitch is 0.0001, its reciprocal
// 10000. A fuzz of 0 closes the band (hard joints), 1 opens it to the whole joint;
// no rough amplitude, no roughening.
TEST_F(BrickBonds, FlooredPitchesHardJointsAndNoRoughness) {
  KtShader *s = bonds();
  for (const char *n : {"brick width", "brick height", "brick depth", "mortar size"}) set(s, n, ki::data_float(0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(u(s, uParam0).y, 10000);
  EXPECT_FLOAT_EQ(u(s, uParam0).z, 5000);
  EXPECT_FLOAT_EQ(u(s, uParam3).w, 10000);
  EXPECT_FLOAT_EQ(u(s, uParam3).z, 0.0001f);

  KtShader *hard = bonds();
  set(hard, "fuzz", ki::data_float(0));
  set(hard, "rough amplitude", ki::data_float(0));
  ASSERT_EQ(KiShaderReset(hard), 0u);
  EXPECT_EQ(u(hard, uParam1).y, u(hard, uParam1).z);
  EXPECT_EQ(u(hard, uParam2).y, u(hard, uParam2).z);
  EXPECT_EQ(u(hard, uParam0).w, 0.0f);
  KtShader *soft = bonds();
  set(soft, "fuzz", ki::data_float(1));
  ASSERT_EQ(KiShaderReset(soft), 0u);
  EXPECT_EQ(u(soft, uParam1).y, 0.0f);
  EXPECT_FLOAT_EQ(u(soft, uParam1).z, 0.1f / 1.1f);
}

// The table is the C library's srand48 (23) sequence, lrand48 () x 2^-31, rounded to
// five decimals; value i in texel i / 4, channel i mod 4 of a 32 x 1 RGBA float texture.
TEST_F(BrickBonds, TheTableIsTheSeededSequenceInFourChannelTexels) {
  KtShader *s = bonds();
  auto *cg = static_cast<KtTextureInfo *>(data_of(s)->uniforms[uCgTable].value.ptr);
  auto *glsl = static_cast<KtTextureInfo *>(data_of(s)->uniforms[uGlslTable].value.ptr);
  ASSERT_NE(cg, nullptr);
  ASSERT_NE(glsl, nullptr);
  _data pixels = ki::data_none();
  KiTextureInfoGet(cg, 0, &pixels);
  const auto *table = static_cast<const KtFloat *>(pixels.value.ptr);
  ASSERT_NE(table, nullptr);
  srand48(23);
  for (int i = 0; i < 128; ++i) {
    const auto v = static_cast<KtFloat>(lrand48()) * (1.0f / 2147483648.0f);
    EXPECT_FLOAT_EQ(table[i], static_cast<KtFloat>(std::round(v * 100000.0) / 100000.0)) << i;
  }
  const KtFloat first[] = {0.19928f, 0.95548f, 0.08062f, 0.57744f};
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(table[i], first[i]);
  EXPECT_EQ(table[31 * 4 + 2], table[126]);
  KiTextureInfoGet(glsl, 0, &pixels);
  EXPECT_EQ(pixels.value.ptr, table);
  const struct {
    KtNat32 key, cg, glsl;
  } keys[] = {{1, 32, 32}, {2, 1, 1}, {4, 1, 1}, {5, 1, 1}, {6, 4, 1}, {7, 0, 0}, {8, 0, 0}, {9, 1, 1}, {10, 1, 1}, {12, 0, 0}};
  for (const auto &k : keys) {
    EXPECT_EQ(info_word(cg, k.key), k.cg) << "key " << k.key;
    EXPECT_EQ(info_word(glsl, k.key), k.glsl) << "key " << k.key;
  }
  EXPECT_EQ(info_word(cg, 14) & 1u, 1u);
}

// The private generator draws what the system generator seeded alike would, without
// touching it.
TEST_F(BrickBonds, ThePrivateGeneratorDrawsTheSystemSequence) {
  KiRandomInitialise(5);
  const KtFloat next = KiRandomFloat();
  KiRandomInitialise(5);
  lt::Lcg48 mine(23);
  KiRandomInitialise(23);
  std::vector<KtFloat> system;
  for (int i = 0; i < 200; ++i) system.push_back(KiRandomFloat());
  for (int i = 0; i < 200; ++i) EXPECT_EQ(mine.next_float(), system[i]) << i;
  KiRandomInitialise(5);
  lt::Lcg48 other(23);
  other.next_float();
  EXPECT_EQ(KiRandomFloat(), next) << "the system sequence is not moved by a private draw";
}

// Both evaluations are the pattern's samples at the sample's s and t; the pattern is
// also reachable through "shader private data".
TEST_F(BrickBonds, TheEvaluationsAreThePatternsSamples) {
  for (KtNat32 b : {1u, 3u, 6u}) {
    KtShader *s = bonds(b);
    auto *pattern = static_cast<_KtPattern *>(data_of(s)->uniforms[uPattern].value.ptr);
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(data_of(s)->args[aPrivate].value.ptr, pattern);
    int mortar = 0, brick = 0;
    for (int i = 0; i < 60; ++i) {
      g->s = 0.093f * i;
      g->t = 0.041f * i - 1;
      KtColour want{-1, -1, -1};
      ASSERT_EQ(KiPatternSamplePoint(pattern, &want), 0u);
      g->Co = KtColour{-7, -7, -7};
      ASSERT_EQ(KiShaderExecuteEntry(s, kPreview, nullptr), 0u);
      EXPECT_EQ(g->Co.r, want.r);
      EXPECT_EQ(g->Co.b, want.b);
      (want.r == 0.3f && want.g == 0.3f ? mortar : brick) += 1;
      g->Co = KtColour{-7, -7, -7};
      ASSERT_EQ(KiShaderExecuteEntry(s, kFull, nullptr), 0u);
      EXPECT_NE(g->Co.r, -7.0f);
    }
    EXPECT_GT(brick, 10);
  }
}

// An instance whose pattern could not be made resets and shades leaving Co alone.
TEST_F(BrickBonds, WithoutAPatternCoStaysAsItWas) {
  KtShader *s = lttest::without_pattern(made, "wrapped brick bonds", uPattern);
  ASSERT_NE(s, nullptr) << "no allocation left the instance without its pattern";
  set(s, "bond", bond(2));
  EXPECT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(data_of(s)->args[aPrivate].value.ptr, nullptr);
  // The pattern's derived values are not there; the colours and the extents, which
  // come from the arguments alone, are.
  EXPECT_EQ(u(s, uParam0).x, 0.0f);
  EXPECT_FLOAT_EQ(data_of(s)->args[aMaxS].value.flt, 5.5f);
  EXPECT_FLOAT_EQ(data_of(s)->args[aMaxT].value.flt, 3.0f);
  const KtColour &mortar = data_of(s)->uniforms[uMortar].value.colour;
  EXPECT_FLOAT_EQ(mortar.r, 0.3f);
  EXPECT_FLOAT_EQ(mortar.b, 0.3f);
  EXPECT_FLOAT_EQ(data_of(s)->uniforms[uMortar + 1].value.colour.r, 0.9f);  // side colour 1
  lttest::expect_co_kept(s, g);
}

TEST_F(BrickBonds, TheGlslTextAndHelpersCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped brick bonds");
  const char *glsl = nullptr, *helpers = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_SOURCE_OPENGL2_LIBRARY, &helpers), 0u);
  ASSERT_NE(glsl, nullptr);
  ASSERT_NE(helpers, nullptr);
  const std::string declarations =
      std::string("uniform vec4 Param0, Param1, Param2, Param3, Param4, Param5;\n"
                  "uniform vec3 mortar_colour, colour1, colour2, end_colour1, end_colour2;\n"
                  "uniform sampler2D glsl_random_LUT;\nconst float GLBrickBond = 2.0;\nvarying vec2 TexCoords;\n"
                  "float ksd_snoise2(vec2 p) { return fract(sin(dot(p, vec2(12.9, 78.2)))) - 0.5; }\n") +
      helpers;
  EXPECT_EQ(kitest::glsl_errors(declarations, "vec3 Co = vec3(0.0);\n", glsl, "gl_FragColor = vec4(Co, 1.0);\n"), "");
}

}  // namespace
