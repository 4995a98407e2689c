// "eroded": the coverage of solid noise at the scaled point against the coverage
// level, with a hard or soft edge, its extremes, the frequency of tiny scales and
// the real-time text.

#include <cmath>
#include <string>

#include "ki_glsl_check.h"
#include "ki_noise.h"
#include "lt_test.h"

namespace {

using lttest::data_of;
using lttest::set;

constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
enum : KtNat32 { uFrequency = 0, uLower = 1, uUpper = 2, uParam = 3 };

class Eroded : public lttest::Lite {
 protected:
  KtShader *eroded(float coverage, float fuzz, float scale = 1) {
    KtShader *s = make(KI_SHADER_CLASS_TRANSPARENCY, "eroded");
    if (!s) return nullptr;
    set(s, "coverage", ki::data_float(coverage));
    set(s, "fuzz", ki::data_float(fuzz));
    set(s, "scale", ki::data_float(scale));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  KtFloat alpha_at(KtShader *s, const KtPoint &p, KtNat32 entry = kPreview) {
    *g->P = p;
    g->alpha = -1;
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    return g->alpha;
  }
  // The share of a grid of points over several noise cells that keeps its coverage.
  double kept(KtShader *s) {
    int n = 0, on = 0;
    for (int i = 0; i < 20; ++i)
      for (int j = 0; j < 20; ++j, ++n) on += alpha_at(s, KtPoint{0.37f * i, 0.41f * j, 0.13f * (i + j)}) > 0.5f;
    return double(on) / n;
  }
};

// Fuzz 0 puts a hard edge at the coverage level: a noise value up to it keeps full
// coverage, one above it is clear, and the pattern holds both.
TEST_F(Eroded, NoFuzzGivesHardEdgesAtTheCoverageLevel) {
  KtShader *s = eroded(0.5f, 0);
  int clear = 0, kept_points = 0;
  for (int i = 0; i < 40; ++i) {
    const KtPoint p{0.31f * i, 0.17f * i, -0.23f * i};
    const KtFloat n = KiNoise3(&p);
    for (KtNat32 entry : {kPreview, kFull}) {
      const KtFloat a = alpha_at(s, p, entry);
      EXPECT_EQ(a, n <= 0.5f ? 1.0f : 0.0f) << "noise " << n;
    }
    (n <= 0.5f ? kept_points : clear) += 1;
  }
  EXPECT_GT(clear, 5);
  EXPECT_GT(kept_points, 5);
  // With a fuzz the band between the edges blends.
  KtShader *soft = eroded(0.5f, 1);
  const KtPoint p{0.31f, 0.17f, -0.23f};
  const KtFloat a = alpha_at(soft, p);
  EXPECT_GT(a, 0.0f);
  EXPECT_LT(a, 1.0f);
  EXPECT_FLOAT_EQ(a, 1 - KiSmoothStep(0, 1, KiNoise3(&p)));
}

TEST_F(Eroded, CoverageZeroClearsAlmostAllAndOneKeepsAlmostAll) {
  EXPECT_LT(kept(eroded(0, 0.1f)), 0.05);
  EXPECT_GT(kept(eroded(1, 0.1f)), 0.95);
  const double half = kept(eroded(0.5f, 0.1f));
  EXPECT_GT(half, 0.2);
  EXPECT_LT(half, 0.8);
}

// The frequency is 1 / scale, or 10000 for a scale below 1e-4, reaching the program
// with the two edges.
TEST_F(Eroded, TheFrequencyIsTheScalesReciprocalUpToTenThousand) {
  const struct {
    float scale, frequency;
  } cases[] = {{2, 0.5f}, {0.5f, 2}, {1e-4f, 1e4f}, {0.99e-4f, 1e4f}, {2e-6f, 1e4f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scale);
    KtShader *s = eroded(0.6f, 0.2f, c.scale);
    const _data *u = data_of(s)->uniforms;
    EXPECT_FLOAT_EQ(u[uFrequency].value.flt, c.frequency);
    EXPECT_FLOAT_EQ(u[uLower].value.flt, 0.5f);
    EXPECT_FLOAT_EQ(u[uUpper].value.flt, 0.7f);
    EXPECT_EQ(u[uParam].value.hpoint.x, u[uFrequency].value.flt);
    EXPECT_EQ(u[uParam].value.hpoint.y, u[uLower].value.flt);
    EXPECT_EQ(u[uParam].value.hpoint.z, u[uUpper].value.flt);
    const KtPoint p{0.3f, 0.7f, 0.11f}, q{c.frequency * p.x, c.frequency * p.y, c.frequency * p.z};
    EXPECT_FLOAT_EQ(alpha_at(s, p), 1 - KiSmoothStep(0.5, 0.7, KiNoise3(&q)));
  }
}

// A fuzz of 0 makes the band's edges meet, where the languages leave smoothstep
// undefined: both texts test the edges in place and step hard there, as the software
// does, with no helper text; the GLSL text compiles on its own.
TEST_F(Eroded, TheProgramTextsStepHardWhereTheBandHasNoWidth) {
  KtShader *s = make(KI_SHADER_CLASS_TRANSPARENCY, "eroded");
  ASSERT_NE(s, nullptr);
  const struct {
    KtNat32 main, helper;
  } languages[] = {{KI_SHADER_CODE_CG_SHADER, 100}, {KI_SHADER_CODE_OPENGL2_SHADER, 101}};
  for (const auto &l : languages) {
    const char *main = nullptr, *helper = nullptr;
    ASSERT_EQ(KsShaderGetSource(s, l.main, &main), 0u);
    KsShaderGetSource(s, l.helper, &helper);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(helper, nullptr) << l.main;
    EXPECT_NE(std::string(main).find("Alpha = 1.0 - (Param.z <= Param.y ? (val > Param.y ? 1.0 : 0.0) : "
                                     "smoothstep(Param.y, Param.z, val));"),
              std::string::npos)
        << main;
  }
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  const char *glsl = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  EXPECT_EQ(kitest::glsl_errors("uniform vec4 Param;\nvarying vec3 P;\n"
                                "float ksd_noise3(vec3 p) { return fract(sin(dot(p, vec3(12.9, 78.2, 37.7)))); }\n",
                                "float Alpha = 1.0;\n", glsl, "gl_FragColor = vec4(vec3(1.0), Alpha);\n"),
            "");
}

}  // namespace
