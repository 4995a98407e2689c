// "chrome 2D": the environment table against one drawn from the C library's seeded
// generator, the row and column a reflected direction reads (the axes, x-z plane
// and a direction that is not a number among them), lighting without the chrome
// term, the uniforms and flag bits, the scatter entries, one table for all instances
// and the GLSL text compiled.

#include <stdlib.h>

#include <cmath>
#include <vector>

#include "colour/lt_colour_test.h"
#include "ki_fault.hpp"
#include "ki_glsl_check.h"
#include "ki_numeric.h"
#include "ki_reflectance.h"
#include "ki_texture.h"
#include "lt_view_test.h"

namespace {

using lttest::near;

constexpr KtNat32 kReflectance = KI_SHADER_CLASS_REFLECTANCE, kFull = KI_SHADER_ENTRY_FULL;
enum : KtNat32 { uAzimuth, uPolar, uExponent, uEye, uPinhole, uParam1, uCgTable, uGlslTable, uSpecExp };
constexpr int kSide = 200;

// The table as it is defined: control colours at every tenth row and column from the
// C library's generator seeded with 0, row-major, and bilinear patches between them
// with wrap-around.
std::vector<KtColour> reference_table() {
  static const KtColour colours[] = {{0.25f, 0.25f, 0.25f}, {0.9f, 0.9f, 0.9f}, {0.4f, 0.4f, 0.5f},
                                     {0.9f, 0.9f, 1.0f},    {0.5f, 0.6f, 0.6f}, {0.5f, 0.5f, 0.6f},
                                     {1, 1, 1},             {1, 1, 1},          {0.5f, 0.5f, 0.7f},
                                     {0.15f, 0.15f, 0.26f}};
  srand48(0);
  KtColour control[20][20];
  for (auto &row : control)
    for (KtColour &c : row) {
      const float r = static_cast<float>(lrand48()) * (1.0f / 2147483648.0f);
      c = colours[static_cast<int>(r * 9 + 0.5f)];
    }
  std::vector<KtColour> t(kSide * kSide);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      const KtColour &A = control[i][j], &B = control[(i + 1) % 20][j], &C = control[i][(j + 1) % 20],
                     &D = control[(i + 1) % 20][(j + 1) % 20];
      float fa = 0;
      for (int a = 0; a < 10; ++a, fa += 0.1f) {
        const KtColour L = lttest::blend(A, B, fa), R = lttest::blend(C, D, fa);
        float fb = 0;
        for (int b = 0; b < 10; ++b, fb += 0.1f) t[(10 * i + a) * kSide + 10 * j + b] = lttest::blend(L, R, fb);
      }
    }
  return t;
}

class Chrome2D : public lttest::Lite {
 protected:
  KtShader *chrome(lttest::ArgList args) {
    KtShader *s = make(kReflectance, "chrome 2D");
    if (!s) return nullptr;
    for (const auto &[arg, value] : args) lttest::set(s, arg, value);
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  // Only the environment term: Co is the table's texel at the reflected direction.
  KtShader *environment_only() {
    return chrome({{"ambient factor", ki::data_float(0)},
                   {"diffuse factor", ki::data_float(0)},
                   {"specular factor", ki::data_float(0)},
                   {"chrome factor", ki::data_float(1)}});
  }
  // The colour for a view ray `d` arriving at a surface facing +z.
  KtColour reflecting(KtShader *s, const KtVector &d) {
    *g->N = KtVector{0, 0, 1};
    g->unitI = d;
    g->sample_type = 0;
    g->Co = KtColour{1, 1, 1};
    EXPECT_EQ(KiShaderExecuteEntry(s, kFull, nullptr), 0u);
    return g->Co;
  }
};

TEST_F(Chrome2D, TheTableIsTheOneDrawnFromSeedZero) {
  const std::vector<KtColour> want = reference_table();
  KtShader *s = make(kReflectance, "chrome 2D");
  auto *info = static_cast<KtTextureInfo *>(lttest::data_of(s)->uniforms[uGlslTable].value.ptr);
  ASSERT_NE(info, nullptr);
  _data pixels = ki::data_none();
  ASSERT_EQ(KiTextureInfoGet(info, 0, &pixels), 0u);
  const auto *texels = static_cast<const KtColour *>(pixels.value.ptr);
  ASSERT_NE(texels, nullptr);
  // Another user of the system generator changes nothing.
  KiRandomInitialise(1234);
  for (int n = 0; n < 256; ++n)
    for (int m = 0; m < 256; ++m) {
      const KtColour expect = n < kSide && m < kSide ? want[n * kSide + m] : KtColour{0, 0, 0};
      ASSERT_TRUE(near(texels[n * 256 + m], expect, 0)) << n << ", " << m;
    }
}

// Rows by the polar angle, columns by the azimuth (half a turn about z the same).
TEST_F(Chrome2D, AReflectedDirectionReadsItsRowAndColumn) {
  const std::vector<KtColour> t = reference_table();
  KtShader *s = environment_only();
  const float nan = std::nanf("");
  const struct {
    const char *what;
    KtVector d;  // the ray arriving; reflected about +z
    int row, column;
  } cases[] = {
      {"+y", {0, 1, 0}, 50, 199},         {"-y", {0, -1, 0}, 50, 199},      {"+x: y exactly 0", {1, 0, 0}, 50, 0},
      {"straight up", {0, 0, -1}, 0, 0},  {"straight down", {0, 0, 1}, 100, 0},
      {"not a number", {nan, nan, nan}, 100, 0},
      {"upward, toward +x+y", {0.3f, 0.5f, -0.81240386f}, 19, 165},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(near(reflecting(s, c.d), t[c.row * kSide + c.column], 0));
  }
}

// The prerender keeps the pinhole view's eye: an image sample reflects the ray from
// the eye through the point instead of the incident direction it was given.
TEST_F(Chrome2D, APinholeViewsImageSamplesReflectTheRayFromTheEye) {
  const std::vector<KtColour> t = reference_table();
  KtShader *s = environment_only();
  EXPECT_FALSE(lttest::data_of(s)->uniforms[uPinhole].value.boolean) << "no view yet";
  lttest::CurrentView view;  // the eye at (1, -2, 0.5)
  ASSERT_EQ(KiShaderPrerender(s), 0u);
  const _data *u = lttest::data_of(s)->uniforms;
  EXPECT_TRUE(u[uPinhole].value.boolean);
  EXPECT_EQ(u[uEye].value.point.y, -2);
  KtPoint at{1, 3, 0.5f};  // straight along +y from the eye
  g->Pw = &at;
  *g->N = KtVector{0, 0, 1};
  g->unitI = KtVector{0, 0, 1};  // would reflect straight down
  g->sample_type = 5;
  g->Co = KtColour{1, 1, 1};
  ASSERT_EQ(KiShaderExecuteEntry(s, kFull, nullptr), 0u);
  EXPECT_TRUE(near(g->Co, t[50 * kSide + 199], 0));
  g->sample_type = 1;  // a reflected ray keeps its own direction
  g->Co = KtColour{1, 1, 1};
  ASSERT_EQ(KiShaderExecuteEntry(s, kFull, nullptr), 0u);
  EXPECT_TRUE(near(g->Co, t[100 * kSide + 0], 0));
}

// Without the chrome term the lighting is ambient and diffuse times the surface
// colour plus specular, each term only when its factor is not 0.
TEST_F(Chrome2D, WithoutChromeOnlyTheLightingTerms) {
  KtShader *s = chrome({{"ambient factor", ki::data_float(0.5f)},
                        {"diffuse factor", ki::data_float(0.25f)},
                        {"specular factor", ki::data_float(2)},
                        {"roughness", ki::data_float(0.25f)},
                        {"chrome factor", ki::data_float(0)}});
  const KtColour surface{0.5f, 0.25f, 1};
  *g->N = KtVector{0, 0, 1};
  g->unitI = KtVector{0, 0.6f, -0.8f};
  KtColour a{}, d{}, sp{};
  KiAmbientTerm(&a);
  KiDiffuseTerm(&d);
  KiSpecularTerm(&sp, 4);
  g->Co = surface;
  ASSERT_EQ(KiShaderExecuteEntry(s, kFull, nullptr), 0u);
  const KtColour want{(0.5f * a.r + 0.25f * d.r) * surface.r + 2 * sp.r,
                      (0.5f * a.g + 0.25f * d.g) * surface.g + 2 * sp.g,
                      (0.5f * a.b + 0.25f * d.b) * surface.b + 2 * sp.b};
  EXPECT_TRUE(near(g->Co, want));
}

TEST_F(Chrome2D, TheUniformsFollowTheArguments) {
  lttest::RangeRelaxed relaxed;
  const struct {
    float roughness, specular;
    float exponent;
    bool glossy;
  } cases[] = {{0.25f, 0.5f, 4, true}, {0, 0, 10000, false}, {0.00005f, 0.1f, 10000, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.roughness);
    KtShader *s = chrome({{"roughness", ki::data_float(c.roughness)}, {"specular factor", ki::data_float(c.specular)},
                          {"diffuse factor", ki::data_float(0.7f)}});
    const KtShaderData *d = lttest::data_of(s);
    EXPECT_FLOAT_EQ(d->uniforms[uExponent].value.flt, c.exponent);
    EXPECT_FLOAT_EQ(d->uniforms[uSpecExp].value.flt, c.exponent);
    EXPECT_EQ(d->uniforms[uAzimuth].value.flt, 63.66197586f);
    EXPECT_EQ(d->uniforms[uPolar].value.flt, 31.83098793f);
    _data kd = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(s, "reflectance kd", &kd), 0u);
    EXPECT_EQ(kd.value.flt, 0.7f);
    EXPECT_EQ((d->flags[8] & 0x1u) != 0, c.glossy);
    const KtHPoint &p = d->uniforms[uParam1].value.hpoint;
    EXPECT_EQ(p.y, 0.3f);
    EXPECT_EQ(p.z, 0.7f);
    EXPECT_EQ(p.w, c.specular);
    EXPECT_EQ(d->flags[7], 0xF0022u);
  }
}

TEST_F(Chrome2D, ScatterAnswersOnlyAGlossyReflectionRequest) {
  KtShader *s = chrome({{"roughness", ki::data_float(0.5f)}});
  _data e[2] = {ki::data_none(), ki::data_none()};
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_SCATTER, e), 0u);
  auto scatter = reinterpret_cast<KtShaderScatterMethod>(e[0].value.func);
  ASSERT_NE(scatter, nullptr);
  *g->N = KtVector{0, 0, 1};
  const KtVector in{0, 0.6f, -0.8f};
  KtVector out{0, 0, 0};
  KtNat32 word = 0x1;
  EXPECT_EQ(scatter(g, lttest::data_of(s), nullptr, 0, &in, &out, &word, nullptr), 0u);
  EXPECT_EQ(word, 0u);
  word = 0x9;
  EXPECT_EQ(scatter(g, lttest::data_of(s), nullptr, 0, &in, &out, &word, nullptr), 0u);
  EXPECT_EQ(word, 0x840000u);
  EXPECT_GT(out.z, 0) << "drawn on the reflecting side";
  ASSERT_EQ(KiShaderGetEntry(s, KI_SHADER_ENTRY_SCATTER_INTEGRAL, e), 0u);
  auto integral = reinterpret_cast<KtShaderScatterIntegralMethod>(e[0].value.func);
  KtFloat value = 0;
  EXPECT_EQ(integral(g, lttest::data_of(s), 0, &in, &value), 0u);
  EXPECT_FLOAT_EQ(value, static_cast<float>(2 * M_PI / 4));
  EXPECT_NE(integral(g, lttest::data_of(s), 0, &in, nullptr), 0u);
}

// Two instances read one table; unloading one keeps it for the other.
TEST_F(Chrome2D, InstancesShareOneTableFreedWithTheLast) {
  const std::vector<KtColour> t = reference_table();
  KtShader *first = environment_only();
  KtShader *second = environment_only();
  _data a = ki::data_none(), b = ki::data_none();
  KiTextureInfoGet(static_cast<KtTextureInfo *>(lttest::data_of(first)->uniforms[uCgTable].value.ptr), 0, &a);
  KiTextureInfoGet(static_cast<KtTextureInfo *>(lttest::data_of(second)->uniforms[uCgTable].value.ptr), 0, &b);
  EXPECT_NE(a.value.ptr, nullptr);
  EXPECT_EQ(a.value.ptr, b.value.ptr);
  KiShaderDestroy(first);
  made.erase(made.begin() + static_cast<long>(made.size()) - 2);
  EXPECT_TRUE(near(reflecting(second, {0, 1, 0}), t[50 * kSide + 199], 0));
}

// The N-th allocation of a load failing, for N = 1, 2, ...: an instance that got no
// table leaves the surface colour as it was; the next load with memory makes the table.
TEST_F(Chrome2D, ALoadWithoutMemoryForTheTableShadesNothingAndTheNextOneTriesAgain) {
  const std::vector<KtColour> t = reference_table();
  int without_table = 0;
  for (std::uint64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    ki::fault::arm(ki::fault::Site::allocate, n);
    KtShader *s = KiShaderCreate(kReflectance, "chrome 2D");
    ki::fault::disarm(ki::fault::Site::allocate);
    const bool reached = ki::fault::injected(ki::fault::Site::allocate) > 0;
    if (s) {
      for (const auto &[arg, value] : {std::pair{"ambient factor", 0.0f}, std::pair{"diffuse factor", 0.0f},
                                       std::pair{"specular factor", 0.0f}, std::pair{"chrome factor", 1.0f}})
        lttest::set(s, arg, ki::data_float(value));
      KiShaderReset(s);
      const KtColour c = reflecting(s, {0, 1, 0});
      if (near(c, {1, 1, 1}, 0)) {
        ++without_table;
      } else {
        EXPECT_TRUE(near(c, t[50 * kSide + 199], 0));
      }
      KiShaderDestroy(s);
    }
    if (!reached) break;
  }
  EXPECT_GT(without_table, 0);
  EXPECT_TRUE(near(reflecting(environment_only(), {0, 1, 0}), t[50 * kSide + 199], 0));
}

// An instance whose load found no memory for the table holds no share of it: its
// unload leaves the table of an instance loaded after it alone.
TEST_F(Chrome2D, AnInstanceWithoutTheTableGivesNoneBack) {
  const std::vector<KtColour> t = reference_table();
  KtShader *without = lttest::made_short_of_memory(kReflectance, "chrome 2D", [this](KtShader *s) {
    for (const auto &[arg, value] : {std::pair{"ambient factor", 0.0f}, std::pair{"diffuse factor", 0.0f},
                                     std::pair{"specular factor", 0.0f}, std::pair{"chrome factor", 1.0f}})
      lttest::set(s, arg, ki::data_float(value));
    KiShaderReset(s);
    return near(reflecting(s, {0, 1, 0}), {1, 1, 1}, 0);
  });
  ASSERT_NE(without, nullptr) << "no allocation left an instance without the table";
  KtShader *with = environment_only();
  KiShaderDestroy(without);
  EXPECT_TRUE(near(reflecting(with, {0, 1, 0}), t[50 * kSide + 199], 0));
}

TEST_F(Chrome2D, TheGlslTextCompiles) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  KtShader *s = make(kReflectance, "chrome 2D");
  const char *glsl = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_OPENGL2_SHADER, &glsl), 0u);
  ASSERT_NE(glsl, nullptr);
  // The texel of the row and column itself: its index over the texture's 256 texels.
  EXPECT_NE(std::string(glsl).find("coords = coords * vec2(1.0 / 256.0, 1.0 / 256.0);\n"
                                   "vec3 value = texture2D(glsl_LookUpTable, coords).xyz;"),
            std::string::npos)
      << glsl;
  const char *cg = nullptr;
  ASSERT_EQ(KsShaderGetSource(s, KI_SHADER_CODE_CG_SHADER, &cg), 0u);
  ASSERT_NE(cg, nullptr);
  EXPECT_NE(std::string(cg).find("coords = fmod(coords, 200.0);\nfloat3 value = texRECT(LookUpTable, coords).xyz;"),
            std::string::npos)
      << cg;
  EXPECT_EQ(kitest::glsl_errors("uniform vec4 Param1;\nuniform sampler2D glsl_LookUpTable;\n",
                                "vec3 Co = vec3(1.0);\nvec3 Ambient = vec3(0.1), Diffuse = vec3(0.5), Specular = "
                                "vec3(0.2);\nvec3 UnitI = vec3(0.0, 0.6, -0.8), N = vec3(0.0, 0.0, 1.0);\n",
                                glsl, "gl_FragColor = vec4(Co, 1.0);\n"),
            "");
}

}  // namespace
