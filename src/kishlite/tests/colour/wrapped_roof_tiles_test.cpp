// "wrapped roof tiles": the texts' edge and shape values by tile kind, the extents of
// one repeat, the soft band, the grey table against the C library's generator and
// its textures (the same under eight loading threads), tiles taking exactly their
// table value without variation, an instance whose pattern could not be made, and
// the real-time texts.

#include <cmath>
#include <cstdlib>
#include <thread>

#include "ki_glsl_check.h"
#include "ki_noise.h"
#include "lt_test.h"
#include "pattern_shader.h"

namespace {

using lttest::data_of;
using lttest::set;

constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
enum : KtNat32 { uParam1, uParam2, uParam3, uParam4, uKind = 7, uCgTable, uGlslTable, uPattern };
enum : KtNat32 { aMaxS = 11, aMaxT };

using lttest::info_word;
using lttest::pixels_of;
_data kind(KtNat32 k) { return lttest::enumeration(k); }
void expect_hpoint(const KtHPoint &a, const KtHPoint &b) {
  EXPECT_NEAR(a.x, b.x, 1e-6);
  EXPECT_NEAR(a.y, b.y, 1e-6);
  EXPECT_NEAR(a.z, b.z, 1e-6);
  EXPECT_NEAR(a.w, b.w, 1e-6);
}
// The C library's srand48 (23) sequence, lrand48 () x 2^-31 as floats.
std::vector<KtFloat> reference(int n) {
  srand48(23);
  std::vector<KtFloat> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<KtFloat>(lrand48()) * (1.0f / 2147483648.0f));
  return v;
}

class RoofTiles : public lttest::Lite {
 protected:
  KtShader *tiles(KtNat32 k = 0, KtFloat scale = 1) {
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped roof tiles");
    if (!s) return nullptr;
    set(s, "pattern", kind(k));
    set(s, "scale", ki::data_float(scale));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  static KtHPoint u(KtShader *s, KtNat32 i) { return data_of(s)->uniforms[i].value.hpoint; }
};

// The defaults (flat): B = 1.03, C = 0.73, I = 0.029126, and the extents of two rows
// without the scale.
TEST_F(RoofTiles, TheDefaultsGiveTheFlatTilesValues) {
  KtShader *s = tiles();
  expect_hpoint(u(s, uParam1), {0.002055f, 0.006164f, 0.993836f, 0.997945f});
  expect_hpoint(u(s, uParam2), {0.007282f, 0.021845f, 0.978155f, 0.992718f});
  expect_hpoint(u(s, uParam3), {5, 0, 1.369863f, 0.970874f});
  expect_hpoint(u(s, uParam4), {0, 0.029126f, 0.708738f, 0});
  EXPECT_EQ(data_of(s)->uniforms[uKind].value.flt, 0.0f);
  for (KtFloat scale : {1.0f, 3.0f}) {
    KtShader *scaled = tiles(0, scale);
    EXPECT_FLOAT_EQ(data_of(scaled)->args[aMaxS].value.flt, 0.73f);
    EXPECT_FLOAT_EQ(data_of(scaled)->args[aMaxT].value.flt, 2.06f);
    EXPECT_FLOAT_EQ(u(scaled, uParam3).z, 1 / (0.73f * scale));
  }
}

// Each kind: its literal, the lift of its joint, the shape word and the extents.
TEST_F(RoofTiles, EachKindHasItsLiteralLiftAndExtents) {
  const KtFloat I = 0.03f / 1.03f;
  const struct {
    KtNat32 kind;
    KtFloat lift, shape, max_s, max_t;
  } cases[] = {
      {0, I, 0, 0.73f, 2.06f},
      {2, I, 2, 3.5f * 0.03f + 0.7f, (2 * 0.03f + 1) * 2 + 0.5f * 0.03f},
      {3, I, -1, 0.73f, (2 * 0.03f + 1) * 2},
      {4, I + 0.05f, 0, 0.73f, 2.06f},
      {5, I + 0.13f, 0, 0.73f, 2.06f},
      {6, static_cast<KtFloat>(static_cast<double>(I) + 0.1624999912885517), 0, 0.73f, 2.06f},
      {7, static_cast<KtFloat>(static_cast<double>(I) + 0.059500000220011236), 0, 0.73f, 2.06f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    KtShader *s = tiles(c.kind);
    EXPECT_EQ(data_of(s)->uniforms[uKind].value.flt, static_cast<KtFloat>(c.kind));
    EXPECT_FLOAT_EQ(u(s, uParam4).y, c.lift);
    if (c.shape >= 0) {
      EXPECT_EQ(u(s, uParam4).w, c.shape);
    }
    EXPECT_FLOAT_EQ(data_of(s)->args[aMaxS].value.flt, c.max_s);
    EXPECT_FLOAT_EQ(data_of(s)->args[aMaxT].value.flt, c.max_t);
  }
  // The diamond has no edges across a tile; the scallop's end is half a tile wide.
  expect_hpoint(u(tiles(2), uParam1), {0, 0, 0, 0});
  expect_hpoint(u(tiles(1), uParam4), {0.5f * 0.7f / 1.03f, I, (0.7f + 0.2f * 0.03f) / 1.03f, 0});
}

// A fuzz of 0 closes the band (d = c): hard edges; 1 opens it to the whole joint.
TEST_F(RoofTiles, TheFuzzSetsTheSoftBand) {
  KtShader *hard = tiles();
  set(hard, "fuzz", ki::data_float(0));
  ASSERT_EQ(KiShaderReset(hard), 0u);
  EXPECT_EQ(u(hard, uParam2).x, u(hard, uParam2).y);
  EXPECT_EQ(u(hard, uParam2).z, u(hard, uParam2).w);
  EXPECT_EQ(u(hard, uParam1).x, u(hard, uParam1).y);
  KtShader *soft = tiles();
  set(soft, "fuzz", ki::data_float(1));
  ASSERT_EQ(KiShaderReset(soft), 0u);
  EXPECT_EQ(u(soft, uParam2).x, 0.0f);
  EXPECT_FLOAT_EQ(u(soft, uParam2).y, 0.03f / 1.03f);
}

// Eight instances loading at once all read one table: 128 grey texels of the seeded
// sequence, through a 128 x 1 RGB float rectangle (Cg) and 2D texture (GLSL).
TEST_F(RoofTiles, EightLoadersShareTheSeededGreyTable) {
  std::vector<KtShader *> shaders(8, nullptr);
  {
    std::vector<std::thread> loaders;
    for (KtShader *&s : shaders)
      loaders.emplace_back([&s] { s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped roof tiles"); });
    for (std::thread &t : loaders) t.join();
  }
  for (KtShader *s : shaders) {
    ASSERT_NE(s, nullptr);
    made.push_back(s);
  }
  const std::vector<KtFloat> want = reference(128);
  auto *cg = static_cast<KtTextureInfo *>(data_of(shaders[0])->uniforms[uCgTable].value.ptr);
  ASSERT_NE(cg, nullptr);
  const KtFloat *table = pixels_of(cg);
  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(table[3 * i + k], want[i]) << i;
    }
  }
  for (KtShader *s : shaders) {
    for (KtNat32 uniform : {uCgTable, uGlslTable}) {
      EXPECT_EQ(pixels_of(static_cast<KtTextureInfo *>(data_of(s)->uniforms[uniform].value.ptr)), table);
    }
  }
  auto *glsl = static_cast<KtTextureInfo *>(data_of(shaders[0])->uniforms[uGlslTable].value.ptr);
  const struct {
    KtNat32 key, cg, glsl;
  } keys[] = {{1, 128, 128}, {2, 1, 1}, {4, 0, 0}, {5, 1, 1}, {6, 4, 1}, {7, 0, 0}, {8, 0, 0}, {9, 1, 1}, {10, 1, 1}, {12, 0, 0}};
  for (const auto &k : keys) {
    EXPECT_EQ(info_word(cg, k.key), k.cg) << "key " << k.key;
    EXPECT_EQ(info_word(glsl, k.key), k.glsl) << "key " << k.key;
  }
  EXPECT_EQ(info_word(glsl, 14) & 1u, 1u);
}

// Without colour variation a point inside a flat tile of the first row of a pair is
// exactly colour 2 + value x (colour 1 - colour 2), the value the table holds for the
// tile's number 460 row + column (mod 127); both entries are the pattern's samples.
TEST_F(RoofTiles, WithoutVariationATileTakesItsTableValue) {
  KtShader *s = tiles();
  set(s, "tile colour 1", lttest::colour(1, 1, 1));
  set(s, "tile colour 2", lttest::colour(0, 0, 0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  auto *pattern = static_cast<_KtPattern *>(data_of(s)->uniforms[uPattern].value.ptr);
  ASSERT_NE(pattern, nullptr);
  const std::vector<KtFloat> table = reference(128);
  int checked = 0;
  for (int row = -2; row < 3; ++row) {
    for (int column = -3; column < 4; ++column) {
      // The middle of the tile: s in tile pitches (0.73), t in rows (1.03), two rows a pair.
      g->s = (column + 0.5f) * 0.73f;
      g->t = (2 * row + 0.5f) * 1.03f;
      g->Co = KtColour{-7, -7, -7};
      ASSERT_EQ(KiShaderExecuteEntry(s, kPreview, nullptr), 0u);
      const long number = 460L * row + column;
      const long index = ((number % 127) + 127) % 127;
      EXPECT_FLOAT_EQ(g->Co.r, table[index]) << row << ", " << column;
      KtColour want{-1, -1, -1};
      ASSERT_EQ(KiPatternSamplePoint(pattern, &want), 0u);
      EXPECT_EQ(g->Co.r, want.r);
      ASSERT_EQ(KiShaderExecuteEntry(s, kFull, nullptr), 0u);
      EXPECT_NE(g->Co.r, -7.0f);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 35);
}

// An instance whose pattern could not be made resets and shades leaving Co alone.
// Without its pattern the software entries leave Co alone; the real-time values and
// the extents, which come from the arguments alone, are still written.
TEST_F(RoofTiles, WithoutAPatternCoStaysAsItWas) {
  KtShader *s = lttest::without_pattern(made, "wrapped roof tiles", uPattern);
  ASSERT_NE(s, nullptr) << "no allocation left the instance without its pattern";
  set(s, "pattern", kind(3));
  EXPECT_EQ(KiShaderReset(s), 0u);
  EXPECT_EQ(data_of(s)->uniforms[uKind].value.flt, 3.0f);
  EXPECT_FLOAT_EQ(u(s, uParam3).z, 1 / 0.73f);
  EXPECT_FLOAT_EQ(data_of(s)->args[aMaxS].value.flt, 0.73f);
  EXPECT_FLOAT_EQ(data_of(s)->args[aMaxT].value.flt, (2 * 0.03f + 1) * 2);
  lttest::expect_co_kept(s, g);
}

TEST_F(RoofTiles, TheGlslTextAndHelpersCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped roof tiles");
  const char *glsl = nullptr, *helpers = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_SOURCE_OPENGL2_LIBRARY, &helpers), 0u);
  ASSERT_NE(glsl, nullptr);
  ASSERT_NE(helpers, nullptr);
  const std::string declarations =
      std::string("uniform vec4 Param1, Param2, Param3, Param4;\nuniform vec3 Colour1, Colour2, Colour3;\n"
                  "uniform sampler2D glsl_random_variation_LUT;\nconst float GLReplType = 4.0;\n"
                  "varying vec2 TexCoords;\n"
                  "float ksd_snoise2(vec2 p) { return fract(sin(dot(p, vec2(12.9, 78.2)))); }\n") +
      helpers;
  EXPECT_EQ(kitest::glsl_errors(declarations, "vec3 Co = vec3(0.0);\n", glsl, "gl_FragColor = vec4(Co, 1.0);\n"), "");
}

}  // namespace
