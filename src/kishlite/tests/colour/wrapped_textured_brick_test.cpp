// "wrapped textured brick": per-brick colours numbered 460 a row pair plus the
// column (230 more in the second row, whose bricks are shifted by "offset"), taken
// modulo 127 from the seeded table and mottled by noise; roughness and its
// frequency; the shared table counted by its instances; coordinates that are not
// finite; the area entry over a joint between two bricks; the real-time texts.

#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>

#include "ki_antialias.h"
#include "ki_glsl_check.h"
#include "ki_noise.h"
#include "lt_lookup.h"
#include "lt_test.h"
#include "pattern_shader.h"

namespace {

using lttest::data_of;
using lttest::set;

constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
enum : KtNat32 { uRoughFrequency = 14, uRoughAmount = 15, uRecord = 23, uCgTable, uGlslTable };
enum : KtNat32 { aMaxS = 11, aMaxT };

const std::vector<KtFloat> &reference() {
  static const std::vector<KtFloat> v = [] {
    srand48(23);
    std::vector<KtFloat> out;
    for (int i = 0; i < 127; ++i) out.push_back(static_cast<KtFloat>(lrand48()) * (1.0f / 2147483648.0f));
    return out;
  }();
  return v;
}
long entry_of(long number) { return ((number % 127) + 127) % 127; }
// The mottled value of brick `number` at (s, t) in brick periods and row pairs, before
// and after its clamp into [0, 1].
KtFloat unclamped(long number, KtFloat s, KtFloat t) {
  return reference()[entry_of(number)] + (KiNoise2(5 * s, 5 * t) - 0.5f) * 0.75f;
}
KtFloat clamped(KtFloat x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

class TexturedBrick : public lttest::Lite {
 protected:
  // Periods of 1.1 along s and rows 0.6 high, as the defaults have them.
  static constexpr KtFloat kPs = 1.1f, kPt = 0.6f;
  KtShader *brick(KtFloat offset = 0.5f, KtFloat amplitude = 0) {
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped textured brick");
    if (!s) return nullptr;
    set(s, "brick colour 1", lttest::colour(1, 1, 1));
    set(s, "brick colour 2", lttest::colour(0, 0, 0));
    set(s, "offset", ki::data_float(offset));
    set(s, "rough amplitude", ki::data_float(amplitude));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  KtColour at(KtShader *s, KtFloat ss, KtFloat tt, KtNat32 entry = kPreview) {
    g->s = ss;
    g->t = tt;
    g->Co = KtColour{-7, -7, -7};
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    return g->Co;
  }
};

// The middle of brick (column c, row pair p) of the first row has number 460p + c,
// of the second row 460p + 230 + c counted in the shifted coordinates; numbers are
// taken modulo 127, so columns 127 apart share a value and neighbours take
// neighbouring entries.
TEST_F(TexturedBrick, BricksAreNumberedByRowPairAndColumnModulo127) {
  for (KtFloat offset : {0.5f, 0.0f, 0.3f}) {
    SCOPED_TRACE(offset);
    KtShader *s = brick(offset);
    for (long p : {-3L, -1L, 0L, 2L}) {
      for (long c : {-130L, -2L, -1L, 0L, 1L, 5L, 127L, 128L}) {
        for (int row = 0; row < 2; ++row) {
          const KtFloat sp = c + 0.5f + (row ? offset : 0);  // the middle of column c of the row
          const KtFloat tp = p + (row ? 0.75f : 0.25f);
          const long number = 460 * p + (row ? 230 : 0) + c;
          const KtFloat shifted = row ? sp - offset : sp;
          const KtColour co = at(s, sp * kPs, tp * 2 * kPt);
          EXPECT_NEAR(co.r, clamped(unclamped(number, shifted, tp)), 1e-4) << p << ", " << c << ", row " << row;
        }
      }
    }
  }
}

// A mottled value outside [0, 1] gives exactly one of the two brick colours.
TEST_F(TexturedBrick, AValueOutsideTheUnitGivesExactlyOneBrickColour) {
  KtShader *s = brick();
  set(s, "brick colour 1", lttest::colour(0.9f, 0.2f, 0.1f));
  set(s, "brick colour 2", lttest::colour(0.1f, 0.6f, 0.3f));
  ASSERT_EQ(KiShaderReset(s), 0u);
  int low = 0, high = 0;
  for (long c = 0; c < 127; ++c) {
    const KtFloat sp = c + 0.5f, tp = 0.25f;
    const KtFloat x = unclamped(c, sp, tp);
    const KtColour co = at(s, sp * kPs, tp * 2 * kPt);
    if (x < 0) {
      ++low;
      EXPECT_EQ(co.r, 0.1f);
      EXPECT_EQ(co.g, 0.6f);
    } else if (x > 1) {
      ++high;
      EXPECT_EQ(co.r, 0.9f);
      EXPECT_EQ(co.g, 0.2f);
    }
  }
  EXPECT_GT(low + high, 3);
}

// Without roughness the joints are straight: a vertical joint is mortar all along,
// and a line through the soft band of its edge keeps one mix; with roughness the
// band wanders across that line. "offset" 0 keeps the second row's joints above the
// first's, 0.5 puts a brick's middle there.
TEST_F(TexturedBrick, RoughnessBendsTheJointsAndTheOffsetShiftsTheSecondRow) {
  const KtColour mortar{0.3f, 0.3f, 0.3f};
  auto is_mortar = [&](const KtColour &c) { return c.r == mortar.r && c.g == mortar.g && c.b == mortar.b; };
  KtShader *straight = brick(0, 0), *running = brick(0.5f, 0), *rough = brick(0, 1);
  for (KtShader *s : {straight, rough}) {  // one brick colour: the colour shows the joint factor alone
    set(s, "brick colour 2", lttest::colour(1, 1, 1));
    ASSERT_EQ(KiShaderReset(s), 0u);
  }
  const KtFloat band = 0.045f * kPs;  // the middle of the soft band of the joint's edge
  const KtFloat straight_mix = at(straight, band, 0.3f * kPt).r;
  EXPECT_GT(straight_mix, 0.3f);
  EXPECT_LT(straight_mix, 1.0f);
  int bent = 0;
  for (int i = 0; i < 40; ++i) {
    const KtFloat t = kPt * (0.2f + 0.6f * (i % 10) / 10.0f) + (i / 10) * 2 * kPt;  // inside first rows
    EXPECT_TRUE(is_mortar(at(straight, 0.01f, t))) << t;
    EXPECT_TRUE(is_mortar(at(straight, 0.01f, t + kPt))) << "second row, offset 0";
    EXPECT_FALSE(is_mortar(at(running, 0.01f, t + kPt))) << "second row, running bond";
    EXPECT_FLOAT_EQ(at(straight, band, t).r, straight_mix);
    bent += std::fabs(at(rough, band, t).r - straight_mix) > 0.01f;
  }
  EXPECT_GT(bent, 10);
}

// The roughness frequency is 10 / "rough scale", 100000 below 1e-4; its amount 0.05
// x "rough amplitude".
TEST_F(TexturedBrick, TheRoughScaleSetsTheNoiseFrequency) {
  const struct {
    KtFloat scale, frequency;
  } cases[] = {{1, 10}, {0.5f, 20}, {0, 100000}, {0.00009f, 100000}, {0.0001f, 100000.0f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scale);
    KtShader *s = brick(0.5f, 0.4f);
    set(s, "rough scale", ki::data_float(c.scale));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(data_of(s)->uniforms[uRoughFrequency].value.flt, c.frequency);
    EXPECT_FLOAT_EQ(data_of(s)->uniforms[uRoughAmount].value.flt, 0.02f);
  }
}

// The defaults at (0.55, 0.15): inside a first-row brick, between the two colours;
// the outputs are one repeat without the scale.
TEST_F(TexturedBrick, TheDefaultsShadeABrickBetweenItsColours) {
  KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped textured brick");
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtColour c = at(s, 0.55f, 0.15f);
  EXPECT_GE(c.r, 0.5f);
  EXPECT_LE(c.r, 0.7f);
  EXPECT_GE(c.g, 0.1f);
  EXPECT_LE(c.g, 0.2f);
  EXPECT_EQ(c.b, 0.0f);
  EXPECT_FLOAT_EQ(data_of(s)->args[aMaxS].value.flt, 1.1f);
  EXPECT_FLOAT_EQ(data_of(s)->args[aMaxT].value.flt, 1.2f);
  // Without a footprint the full entry is the preview.
  for (int i = 0; i < 20; ++i) {
    const KtColour p = at(s, 0.37f * i, 0.23f * i - 2), f = at(s, 0.37f * i, 0.23f * i - 2, kFull);
    EXPECT_EQ(p.r, f.r);
    EXPECT_EQ(p.g, f.g);
  }
}

// Coordinates that are not finite or are huge still pick an entry of the table.
TEST_F(TexturedBrick, CoordinatesThatAreNotFiniteStillPickAnEntry) {
  KtShader *s = brick();
  const KtFloat inf = std::numeric_limits<KtFloat>::infinity(), nan = std::numeric_limits<KtFloat>::quiet_NaN();
  for (KtFloat v : {inf, -inf, nan, 3e30f, -3e30f, 1e12f}) {
    at(s, v, 0.15f);
    at(s, 0.55f, v);
    at(s, v, v);
  }
  const KtColour c = at(s, 1e12f, 0.15f);
  EXPECT_GE(c.r, 0.0f);
  EXPECT_LE(c.r, 1.0f);
}

// Instances share one table: it stays while one is loaded and goes with the last;
// eight threads loading and unloading at once leave it counted right.
TEST_F(TexturedBrick, TheSharedTableLivesFromTheFirstLoadToTheLastUnload) {
  ASSERT_EQ(lt::textured_brick_table(), nullptr);
  KtShader *a = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped textured brick");
  KtShader *b = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped textured brick");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const KtFloat *table = lt::textured_brick_table();
  ASSERT_NE(table, nullptr);
  for (int i = 0; i < 127; ++i) EXPECT_EQ(table[i], reference()[i]) << i;
  KiShaderDestroy(a);
  EXPECT_EQ(lt::textured_brick_table(), table);
  KiShaderDestroy(b);
  EXPECT_EQ(lt::textured_brick_table(), nullptr);

  KtShader *keep = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped textured brick");
  made.push_back(keep);
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([] {
      for (int i = 0; i < 20; ++i) KiShaderDestroy(KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped textured brick"));
    });
  }
  for (std::thread &t : workers) t.join();
  ASSERT_NE(lt::textured_brick_table(), nullptr);
  EXPECT_EQ(lt::textured_brick_table()[5], reference()[5]);
  // The textures read the 127 values and a final 0, value i in texel i / 4.
  auto *info = static_cast<KtTextureInfo *>(data_of(keep)->uniforms[uGlslTable].value.ptr);
  ASSERT_NE(info, nullptr);
  _data pixels = ki::data_none();
  KiTextureInfoGet(info, 0, &pixels);
  const auto *texels = static_cast<const KtFloat *>(pixels.value.ptr);
  EXPECT_EQ(texels[126], reference()[126]);
  EXPECT_EQ(texels[127], 0.0f);
}

// Allocations fail one by one while instances are made: one without its brick record,
// and one whose shared table could not be allocated (tried again by the next load),
// both reset and shade leaving Co alone; the second, holding no share, gives none
// back when it goes.
TEST_F(TexturedBrick, WithoutItsRecordOrTableCoStaysAsItWas) {
  KtShader *no_record = lttest::without_pattern(made, "wrapped textured brick", uRecord);
  ASSERT_NE(no_record, nullptr) << "no allocation left the instance without its record";
  EXPECT_EQ(KiShaderReset(no_record), 0u);
  lttest::expect_co_kept(no_record, g);
  for (KtShader *s : made) KiShaderDestroy(s);
  made.clear();
  ASSERT_EQ(lt::textured_brick_table(), nullptr);

  KtShader *no_table = nullptr;
  for (std::uint64_t n = 1; n < 200 && !no_table; ++n) {
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped textured brick");
    ki::fault::disarm(ki::fault::Site::allocate);
    if (!s) continue;
    if (data_of(s)->uniforms[uRecord].value.ptr && !lt::textured_brick_table()) {
      no_table = s;
    } else {
      KiShaderDestroy(s);
    }
  }
  ASSERT_NE(no_table, nullptr) << "no allocation left the instances without their table";
  made.push_back(no_table);
  EXPECT_EQ(KiShaderReset(no_table), 0u);
  lttest::expect_co_kept(no_table, g);
  KtShader *next = make(KI_SHADER_CLASS_COLOUR, "wrapped textured brick");
  ASSERT_NE(next, nullptr);
  const KtFloat *table = lt::textured_brick_table();
  EXPECT_NE(table, nullptr) << "the next load makes the table";
  // The instance that holds no share gives none back.
  KiShaderDestroy(no_table);
  made.erase(made.begin());
  EXPECT_EQ(lt::textured_brick_table(), table);
  EXPECT_NE(at(next, 0.55f, 0.15f).r, -7.0f);
}

// A footprint across the joint between two rows (no mortar, no fuzz: box filtered at
// any width) weights the brick above and the brick below by their shares.
TEST_F(TexturedBrick, AFootprintOnAHorizontalJointWeightsBothBricks) {
  KtShader *s = brick(0.5f, 0);
  set(s, "mortar size", ki::data_float(0));
  set(s, "fuzz", ki::data_float(0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtFloat Ps = 1, Pt = 0.5f;
  lttest::EyeSample eye;
  for (KtFloat lift : {0.0002f, 0.0005f, 0.0008f}) {
    SCOPED_TRACE(lift);
    g->s = 0.7f * Ps;  // column 0 in both rows (0.2 once the second row is shifted)
    g->t = Pt + lift;  // just above the joint between the first and second row
    g->Co = KtColour{-7, -7, -7};
    ASSERT_EQ(KiShaderExecuteEntry(s, kFull, nullptr), 0u);
    KtDouble range[4];
    ASSERT_EQ(KiShadingSTRange(range), 0u);
    const auto cs = static_cast<KtFloat>((range[0] + range[1]) * 0.5 / Ps);
    const KtFloat t0 = static_cast<KtFloat>(range[2] / Pt), t1 = static_cast<KtFloat>(range[3] / Pt);
    const KtFloat ct = (t0 + t1) * 0.5f, ht = (t1 - t0) / 2;
    ASSERT_GT(ht, ct - 1) << "the footprint reaches below the joint";
    const KtFloat above = clamped(unclamped(230, cs - 0.5f, ct * 0.5f));        // second row, column 0 shifted
    const KtFloat below = clamped(unclamped(0, cs, (ct - ht) * 0.5f));          // first row, column 0
    const KtFloat H = (ct - 1 + ht) / (t1 - t0);
    EXPECT_NEAR(g->Co.r, below + (above - below) * H, 2e-4) << "share above " << H;
  }
}

TEST_F(TexturedBrick, TheGlslTextAndHelpersCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped textured brick");
  const char *glsl = nullptr, *helpers = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_SOURCE_OPENGL2_LIBRARY, &helpers), 0u);
  ASSERT_NE(glsl, nullptr);
  ASSERT_NE(helpers, nullptr);
  const std::string declarations =
      std::string("uniform vec4 data_set1, data_lr, data_bt;\nuniform float data_offset;\n"
                  "uniform vec3 data_mortar_colour, data_brick_colour_1, data_brick_colour_2;\n"
                  "uniform sampler2D glsl_indices_LUT;\nvarying vec2 TexCoords;\n"
                  "float ksd_snoise2(vec2 p) { return fract(sin(dot(p, vec2(12.9, 78.2)))) - 0.5; }\n") +
      helpers;
  EXPECT_EQ(kitest::glsl_errors(declarations, "vec3 Co = vec3(0.0);\n", glsl, "gl_FragColor = vec4(Co, 1.0);\n"), "");
}

}  // namespace
