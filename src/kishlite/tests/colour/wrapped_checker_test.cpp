// "wrapped checker" as a colour and as a transparency: the uniform table, the hard
// and the soft board, the area evaluation's three regimes (point value, box average,
// the diagonal wave) and its fall back to the preview, the flag words and the
// real-time texts.

#include <cmath>

#include "lt_footprint_test.h"
#include "lt_test.h"

namespace {

using lttest::data_of;
using lttest::Footprint;
using lttest::set;

constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
enum : KtNat32 { aScale = 0, aOdd = 1, aEven = 2, aFuzz = 3 };

class WrappedChecker : public lttest::Lite {
 protected:
  KtShader *colour(float fuzz, float scale = 1) {
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped checker");
    if (!s) return nullptr;
    set(s, "fuzz", ki::data_float(fuzz));
    set(s, "scale", ki::data_float(scale));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  KtShader *coverage(float fuzz, float odd = 0.9f, float even = 0.1f) {
    KtShader *s = make(KI_SHADER_CLASS_TRANSPARENCY, "wrapped checker");
    if (!s) return nullptr;
    set(s, "fuzz", ki::data_float(fuzz));
    set(s, "odd coverage", ki::data_float(odd));
    set(s, "even coverage", ki::data_float(even));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  // The colour's red (odd white, even black: the mix towards odd).
  KtFloat red(KtShader *s, KtFloat st_s, KtFloat st_t, KtNat32 entry) {
    g->s = st_s, g->t = st_t;
    g->Co = KtColour{-1, -1, -1};
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    return g->Co.r;
  }
  KtFloat alpha(KtShader *s, KtFloat st_s, KtFloat st_t, KtNat32 entry) {
    g->s = st_s, g->t = st_t;
    g->alpha = -1;
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    return g->alpha;
  }
};

// The table from fuzz and scale, in both shaders (the transparency's entries one
// further on from the coverage difference at 1); values outside the Ranges are
// written into the block as stored data may hold them.
TEST_F(WrappedChecker, TheUniformsComeFromFuzzAndScale) {
  const struct {
    float fuzz, scale, frequency, softness, slope, least;
  } cases[] = {
      {0, 1, 1, 0, 0, 0},
      {1, 0.5f, 2, 0.5f, 1 / 0.15f, 0.375f},
      {2, 1, 1, 0.5f, 1 / 0.15f, 0.75f},  // d as for 1, the least width from the fuzz as it is
      {-0.5f, 1, 1, 0, 0, -0.1875f},
      {0.4f, 1e-7f, 1000000, 0.2f, 1 / 0.06f, 0.15f},
      {0.4f, -5e-7f, 1000000, 0.2f, 1 / 0.06f, 0.15f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "fuzz " << c.fuzz << " scale " << c.scale);
    KtShader *col = colour(0.5f), *cov = coverage(0.5f, 0.9f, 0.1f);
    for (KtShader *s : {col, cov}) {
      set(s, "fuzz", ki::data_float(0.7f));  // a change, so that the reset runs the uniforms
      data_of(s)->args[aFuzz].value.flt = c.fuzz;
      data_of(s)->args[aScale].value.flt = c.scale;
      ASSERT_EQ(KiShaderReset(s), 0u);
      const _data *u = data_of(s)->uniforms;
      const KtNat32 o = s == cov ? 1 : 0;
      EXPECT_FLOAT_EQ(u[0].value.flt, c.frequency);
      EXPECT_FLOAT_EQ(u[1 + o].value.flt, c.softness);
      EXPECT_FLOAT_EQ(u[2 + o].value.flt, 0.5f * c.softness);
      EXPECT_FLOAT_EQ(u[3 + o].value.flt, 0.8f * c.softness);
      EXPECT_NEAR(u[4 + o].value.flt, c.slope, 1e-3 * c.slope);
      EXPECT_FLOAT_EQ(u[5 + o].value.flt, c.least);
      const KtHPoint p = u[s == cov ? 7 : 8].value.hpoint;
      EXPECT_EQ(p.x, u[0].value.flt);
      EXPECT_EQ(p.y, u[1 + o].value.flt);
      EXPECT_EQ(data_of(s)->flags[4], 1u) << "the shader filters its own footprint";
    }
    EXPECT_FLOAT_EQ(data_of(cov)->uniforms[1].value.flt, -0.8f);
    EXPECT_FLOAT_EQ(data_of(cov)->uniforms[7].value.hpoint.z, 0.9f);
    EXPECT_FLOAT_EQ(data_of(cov)->uniforms[7].value.hpoint.w, -0.8f);
    EXPECT_EQ(data_of(col)->uniforms[8].value.hpoint.z, 0.0f);
  }
}

// Fuzz 0 is the hard board of the preview kernel; fuzz 1 a smooth wave that is the
// blurred kernel of half-width 0.5 everywhere and passes through the half on edges.
TEST_F(WrappedChecker, FuzzSoftensTheHardBoardIntoAWave) {
  KtShader *hard = colour(0, 0.5f), *soft = colour(1);
  int inside = 0;
  for (float s = -1.1f; s < 1.1f; s += 0.0731f) {
    for (float t = -0.9f; t < 1.3f; t += 0.0577f) {
      EXPECT_EQ(red(hard, s, t, kPreview), 1.0f - ks_ba_checker_preview(s, t, 2)) << s << ", " << t;
      const KtFloat v = red(soft, s, t, kPreview);
      EXPECT_FLOAT_EQ(v, 1.0f - ks_ba_checker_blurred(s, t, 1, 0.5)) << s << ", " << t;
      inside += v > 0.01f && v < 0.99f;
    }
  }
  EXPECT_GT(inside, 100) << "a wave, not squares";
  EXPECT_FLOAT_EQ(red(soft, 0.5f, 0.3f, kPreview), 0.5f);
  // The transparency mixes its coverages the same way.
  KtShader *cov = coverage(0);
  EXPECT_FLOAT_EQ(alpha(cov, 0.25f, 0.25f, kPreview), 0.9f);
  EXPECT_FLOAT_EQ(alpha(cov, 0.75f, 0.25f, kPreview), 0.1f);
}

TEST_F(WrappedChecker, WithoutAFootprintTheFullEntryIsThePreview) {
  KtShader *col = colour(0.6f, 0.7f), *cov = coverage(0.3f);
  for (float s = -0.8f; s < 0.8f; s += 0.093f) {
    EXPECT_EQ(red(col, s, 0.37f - s, kFull), red(col, s, 0.37f - s, kPreview)) << s;
    EXPECT_EQ(alpha(cov, s, 0.61f * s, kFull), alpha(cov, s, 0.61f * s, kPreview)) << s;
  }
}

// A footprint much larger than a square averages the board: half each colour, half
// each coverage. A zero-size footprint with fuzz 0 takes the point value at its
// centre, whatever the sample's own s and t.
TEST_F(WrappedChecker, LargeFootprintsAverageAndPointFootprintsTakeTheirCentre) {
  KtShader *col = colour(0), *soft = colour(0.5f), *cov = coverage(0.2f);
  Footprint f;
  for (float centre : {0.0f, 0.37f, -5.2f}) {
    f.around(centre, 0.3f * centre, 12.3f, 9.7f);
    EXPECT_NEAR(red(col, 0, 0, kFull), 0.5f, 0.02f) << centre;
    EXPECT_NEAR(red(soft, 0, 0, kFull), 0.5f, 0.02f) << centre;
    EXPECT_NEAR(alpha(cov, 0, 0, kFull), 0.5f, 0.02f) << centre;
  }
  const struct {
    float s, t;
  } points[] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {-0.3f, 0.6f}, {1.9f, -0.1f}};
  for (const auto &p : points) {
    f.box(p.s, p.s, p.t, p.t);
    EXPECT_EQ(red(col, 0.51f, 0.02f, kFull), 1.0f - ks_ba_checker_preview(p.s, p.t, 1)) << p.s << ", " << p.t;
  }
}

// A footprint long along a diagonal of the board and thin across it sees the
// squares as a triangle wave across the diagonal: along t = s + c the share of odd
// is 1 at c = 0 and 0 at c = 0.5; along s + t = c it is 0 at c = 0 and 1 at 0.5.
TEST_F(WrappedChecker, AFootprintThinAcrossADiagonalTakesTheDiagonalWave) {
  KtShader *col = colour(0), *cov = coverage(0, 1, 0);
  Footprint f;
  const struct {
    float c, odd;
  } cases[] = {{0, 1}, {0.5f, 0}, {0.3f, 0.4f}, {0.1f, 0.8f}, {-0.2f, 0.6f}};
  constexpr float kThin = 1e-4f;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.c);
    f.polygon({0, k.c, 2, 2 + k.c, 2, 2 + k.c + kThin, 0, k.c + kThin});  // along t = s + c
    EXPECT_NEAR(red(col, 0, 0, kFull), k.odd, 1e-3);
    EXPECT_NEAR(alpha(cov, 0, 0, kFull), k.odd, 1e-3);
    f.polygon({0, k.c, 2, k.c - 2, 2, k.c - 2 + kThin, 0, k.c + kThin});  // along s + t = c
    EXPECT_NEAR(red(col, 0, 0, kFull), 1 - k.odd, 1e-3);
  }
  // A footprint as thick across as along: no diagonal treatment, the box average.
  f.polygon({0, 0.3f, 2, 2.3f, 0.3f, 2.6f, -1.7f, 0.6f});
  EXPECT_NEAR(red(col, 0, 0, kFull), 0.5f, 0.05f);
}

// The area evaluation mixes the colours themselves, per component: past the blend's
// upper threshold (and with a footprint too thick for the diagonal treatment) the
// box value even + A (odd - even), where a transparency of coverages 1 and 0 hands
// A, its own box value, for the same footprint.
TEST_F(WrappedChecker, TheBoxValueMixesTheColoursThemselves) {
  const KtColour odd{0.3f, 0.7f, 0.11f}, even{0.9f, 0.05f, 0.63f};
  KtShader *col = colour(0.6f, 0.8f), *share = coverage(0.6f, 1, 0);
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = odd;
  set(col, "odd colour", v);
  v.value.colour = even;
  set(col, "even colour", v);
  set(share, "scale", ki::data_float(0.8f));
  ASSERT_EQ(KiShaderReset(col), 0u);
  ASSERT_EQ(KiShaderReset(share), 0u);
  Footprint fp;
  int differs_from_odd_side = 0;
  for (const float width : {0.6f, 0.7f, 0.83f, 0.9f, 1.3f})
    for (const float centre : {0.13f, 0.41f, -0.77f, 2.31f}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " centre " << centre);
      fp.around(centre, 0.37f - centre, width, 0.4f * width);
      const KtFloat A = alpha(share, 0, 0, kFull);
      const KtColour want{even.r + A * (odd.r - even.r), even.g + A * (odd.g - even.g), even.b + A * (odd.b - even.b)};
      g->Co = KtColour{-1, -1, -1};
      ASSERT_EQ(KiShaderExecuteEntry(col, kFull, nullptr), 0u);
      EXPECT_EQ(g->Co.r, want.r);
      EXPECT_EQ(g->Co.g, want.g);
      EXPECT_EQ(g->Co.b, want.b);
      const KtFloat x = 1 - A;  // the same value mixed from the odd side
      differs_from_odd_side += odd.r + x * (even.r - odd.r) != want.r || odd.g + x * (even.g - odd.g) != want.g ||
                               odd.b + x * (even.b - odd.b) != want.b;
    }
  EXPECT_GT(differs_from_odd_side, 0) << "the cases tell the two mixes apart";
}

TEST_F(WrappedChecker, TheGlslTextsCompileAlsoWithLiteralEdges) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  const struct {
    KtNat32 class_id;
    const char *declarations;
  } shaders[] = {{KI_SHADER_CLASS_COLOUR, "uniform vec3 OddColour;\nuniform vec3 EvenColour;\n"},
                 {KI_SHADER_CLASS_TRANSPARENCY, ""}};
  for (const auto &sh : shaders) {
    KtShader *s = make(sh.class_id, "wrapped checker");
    for (const char *params : {"uniform vec4 Params;\n", "const vec4 Params = vec4(1.0, 0.0, 0.9, -0.8);\n"}) {
      EXPECT_EQ(lttest::glsl_report(s, std::string(sh.declarations) + params + "varying vec2 TexCoords;\n",
                                    "vec3 Co = vec3(0.0);\nfloat Alpha = 1.0;\n", "gl_FragColor = vec4(Co, Alpha);\n"),
                "")
          << params;
    }
  }
}

}  // namespace
