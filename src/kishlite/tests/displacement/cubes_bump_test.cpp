// "cubes": its height field at chosen points, its uniforms, the relief in software
// against the shading core's normal of the same field, a missing height record, and
// its real-time text.

#include <cmath>
#include <string>

#include "colour/pattern_shader.h"
#include "helper_bump_test.h"
#include "lt_cubes.h"

namespace {

constexpr KtFloat kBlur = 0.0375f, kLow = -0.25f, kHigh = 0.75f;

KtFloat height(KtPoint q, KtFloat blur = kBlur) {
  lt::CubesHeights h{kLow, kHigh, blur};
  return lt::cubes_P_func(&q, &h);
}

// Inside a cube the height is high for an even count of coordinates in the upper half
// of their cell and low for an odd one; on a face, an edge or a corner half-way.
TEST(CubesHeight, RaisesAlternateCubesAndMeetsHalfWayOnTheirFaces) {
  const KtFloat mid = 0.5f * (kLow + kHigh);
  const struct {
    KtPoint q;
    KtFloat want;
  } cases[] = {
      {{0.25f, 0.25f, 0.25f}, kHigh}, {{0.75f, 0.25f, 0.25f}, kLow},  {{0.75f, 0.75f, 0.25f}, kHigh},
      {{0.75f, 0.75f, 0.75f}, kLow},  {{-0.25f, 0.25f, 0.25f}, kLow}, {{-1.25f, 3.25f, 0.25f}, kLow},
      {{0.5f, 0.25f, 0.25f}, mid},    {{0.5f, 0.5f, 0.25f}, mid},     {{0.5f, 0.5f, 0.5f}, mid},
      {{1.0f, 0.25f, 0.25f}, mid},    {{0.25f, 0.25f, -1.0f}, mid},
  };
  for (const auto &c : cases)
    EXPECT_NEAR(height(c.q), c.want, 1e-6) << c.q.x << ", " << c.q.y << ", " << c.q.z;
}

// Across the face at x = 0.5 the height moves from high to low within half a blur of
// the cell (a blur of the cube's half-unit) and is flat on both sides of the band; a
// blur of 0 makes it a hard step.
TEST(CubesHeight, StepsAcrossAFaceOverItsBlurOnly) {
  const KtFloat half_band = 0.5f * kBlur;
  EXPECT_FLOAT_EQ(height({0.5f - half_band * 1.01f, 0.25f, 0.25f}), kHigh);
  EXPECT_FLOAT_EQ(height({0.5f + half_band * 1.01f, 0.25f, 0.25f}), kLow);
  KtFloat last = kHigh;
  for (int i = 1; i < 10; ++i) {
    const KtFloat x = 0.5f - half_band + 2 * half_band * static_cast<KtFloat>(i) / 10;
    const KtFloat h = height({x, 0.25f, 0.25f});
    EXPECT_LT(h, last) << x;
    EXPECT_GT(h, kLow) << x;
    last = h;
  }
  EXPECT_FLOAT_EQ(height({0.499f, 0.25f, 0.25f}, 0), kHigh);
  EXPECT_FLOAT_EQ(height({0.501f, 0.25f, 0.25f}, 0), kLow);
}

// Where all three coordinates lie within the blur of a face, the blend is
// 0.5 - (1 - 2 ss(z)) (1 - 2 ss(x)) (0.5 - ss(y)), formed in that order in single
// precision: the value checked here is built step by step from the cell positions.
TEST(CubesHeight, NearACornerTheThreeStepsCombineZFirst) {
  const auto ss = [](KtFloat d) { return KiSmoothStep(-kBlur, kBlur, d); };
  const auto distance = [](KtFloat c) {
    KtFloat h = 2 * c;
    if (h > 1) h -= 1;
    return h > 0.5f ? 1 - h : h;
  };
  for (int i = 0; i < 24; ++i)
    for (int j = 0; j < 24; ++j)
      for (int k = 0; k < 6; ++k) {
        const KtPoint q{0.5f + kBlur * (i - 12) / 24.0f, 0.5f + kBlur * (j - 12) / 24.0f, 0.5f - kBlur * k / 12.0f};
        const KtFloat dx = distance(q.x), dy = distance(q.y), dz = distance(q.z);
        const KtFloat a = 0.5f - (1 - 2 * ss(dz)) * (1 - 2 * ss(dx)) * (0.5f - ss(dy));
        const int above = (q.x > 0.5f) + (q.y > 0.5f) + (q.z > 0.5f);
        const KtDouble b = above % 2 ? 1 - a : a;
        EXPECT_EQ(height(q), static_cast<KtFloat>(b * kHigh + kLow * (1 - b))) << q.x << ", " << q.y << ", " << q.z;
      }
}

class CubesBump : public lttest::Bump {};

TEST_F(CubesBump, TheUniformsScaleThePointAndHoldTheHeights) {
  const struct {
    KtFloat scale, amplitude, fuzz;
    KtHPoint want;
  } cases[] = {{1, 0.02f, 0.075f, {1 / 1.00017f, 0.02f, 0, 0.0375f}},
               {2, 0.5f, 0.2f, {0.499915f, 0.5f, 0, 0.1f}},
               {0, 0.02f, 0, {1000000, 0.02f, 0, 0}},
               {-1e-7f, 0.02f, 0, {1000000, 0.02f, 0, 0}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scale);
    KtShader *s = shader("cubes");
    ASSERT_NE(s, nullptr);
    lttest::set(s, "displacement amplitude", lttest::real(c.amplitude));
    lttest::set(s, "fuzz", lttest::real(c.fuzz));
    {
      const lttest::StoresOutOfRange relaxed;
      lttest::set(s, "scale", lttest::real(c.scale));
    }
    ASSERT_EQ(KiShaderReset(s), 0u);
    const KtShaderData *d = lttest::data_of(s);
    const KtHPoint &p = d->uniforms[2].value.hpoint;
    EXPECT_NEAR(p.x, c.want.x, 1e-6 * c.want.x);
    EXPECT_FLOAT_EQ(d->uniforms[0].value.flt, p.x);
    EXPECT_FLOAT_EQ(p.y, c.want.y);
    EXPECT_FLOAT_EQ(p.z, c.want.z);
    EXPECT_FLOAT_EQ(p.w, c.want.w);
    EXPECT_GE(d->last_reset, d->last_change) << "the instance stays up to date";
  }
}

// N is the core's normal of the height field around the scaled P: tilted near a face,
// untouched inside a cube, and untouched everywhere with an amplitude of 0.
TEST_F(CubesBump, TiltsNAsTheCoreDoesAndOnlyNearTheFaces) {
  KtShader *s = shader("cubes");
  KtShader *flat = shader("cubes");
  ASSERT_TRUE(s && flat);
  lttest::set(s, "scale", lttest::real(2));
  lttest::set(flat, "displacement amplitude", lttest::real(0));
  ASSERT_EQ(KiShaderReset(s), 0u);
  ASSERT_EQ(KiShaderReset(flat), 0u);
  lt::CubesHeights h{0, 0.02f, 0.0375f};
  const KtFloat k = lttest::data_of(s)->uniforms[0].value.flt;
  const struct {
    KtPoint p;
    bool tilts;
  } points[] = {{{0.5f, 0.5f, 0.3f}, false}, {{1.0f, 0.5f, 0.3f}, true}, {{0.51f, 1.5f, 0.3f}, false}};
  for (KtNat32 entry : {KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_FULL}) {
    for (const auto &at : points) {
      SCOPED_TRACE(std::to_string(at.p.x) + " entry " + std::to_string(entry));
      place(at.p);
      const KtVector n = shaded(s, entry);
      const KtPoint q{k * at.p.x, k * at.p.y, k * at.p.z};
      EXPECT_TRUE(lttest::same(n, oracle3(q, lt::cubes_P_func, &h)));
      EXPECT_EQ(!lttest::near(n, KtVector{0, 0, 1}, 1e-6), at.tilts);
      EXPECT_TRUE(lttest::near(shaded(flat, entry), KtVector{0, 0, 1}, 1e-6));
    }
  }
}

// Without its height record (no memory at load) the shader leaves N, and its reset
// and unload still work.
TEST_F(CubesBump, WithoutItsHeightRecordNStays) {
  KtShader *s = lttest::without_pattern(made, "cubes", 1, lttest::kDisplacement);
  ASSERT_NE(s, nullptr) << "no allocation left the instance without its record";
  ASSERT_EQ(KiShaderReset(s), 0u);
  place({1.0f, 0.5f, 0.3f}, 0, 0, KtVector{0, 0.6f, 0.8f});
  EXPECT_TRUE(lttest::same(shaded(s), KtVector{0, 0.6f, 0.8f}));
}

constexpr char kStubs[] =
    "varying vec3 P;\n"
    "uniform vec4 Params;\n"
    "void ksd_tangent_space_vectors(out vec3 du, out vec3 dv, vec3 N, float step) {\n"
    "  du = normalize(cross(N, vec3(0.0, 1.0, 0.0))) * step;\n"
    "  dv = normalize(cross(N, du)) * step;\n"
    "}\n"
    "vec3 ksd_normal(vec3 N, float h, vec3 P1, vec3 d1, float h1, vec3 P2, vec3 d2, float h2, float scale) {\n"
    "  return normalize(N - (h1 - h) * scale * d1 - (h2 - h) * scale * d2);\n"
    "}\n";

TEST_F(CubesBump, TheGlslTextCompiles) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  EXPECT_EQ(lttest::glsl_program_errors(shader("cubes"), kStubs), "");
}

}  // namespace
