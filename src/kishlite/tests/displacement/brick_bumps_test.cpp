// "wrapped brick" and "wrapped textured brick": their uniforms and what their helpers
// get (the fuzz brought back into range after the helper saw it), the relief in
// software, and the real-time texts.

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "helper_bump_test.h"

namespace {

using namespace lttest;

constexpr float kAny = std::numeric_limits<float>::quiet_NaN();

struct BrickCase {
  const char *shader;
  std::vector<Level> set;
  KtNat32 uniform;
  std::array<float, 4> want;
  std::vector<Level> helper{};  // the helper colour's arguments afterwards
  std::vector<Level> kept{};    // the shader's own arguments afterwards
};

TEST_F(HelperBumps, TheBrickUniformsFollowTheArguments) {
  const std::vector<BrickCase> cases = {
      {"wrapped brick", {}, 2, {1.1f, 1.2f, 1 / 1.1f, 0.5f / 0.6f},
       {{"scale", 1}, {"brick width", 1}, {"brick height", 0.5f}, {"mortar size", 0.1f}, {"brick colour", 0.75f},
        {"mortar colour", 0.5f}, {"fuzz", 0.5f}}},
      {"wrapped brick", {}, 3, {0.025f / 1.1f, 0.075f / 1.1f, 1.025f / 1.1f, 1.075f / 1.1f}},
      {"wrapped brick", {}, 4, {0.025f / 0.6f, 0.075f / 0.6f, 0.525f / 0.6f, 0.575f / 0.6f}},
      {"wrapped brick", {}, 5, {0.75f, 0.5f, 0.04f, kAny}},
      {"wrapped brick", {{"scale", 0}}, 2, {1e-4f, 2e-4f, 10000, 5000}},
      {"wrapped brick", {{"brick displacement", -1}}, 5, {0, 0.5f, kAny, kAny}, {{"brick colour", 0}}},
      {"wrapped textured brick", {}, 2, {1 / 1.1f, 0.5f / 0.6f, 0.05f, 10},
       {{"brick colour 1", 0.75f}, {"brick colour 2", 0.75f}, {"mortar colour", 0.5f}, {"rough scale", 1},
        {"rough amplitude", 1}, {"offset", 0.5f}, {"fuzz", 0.5f}}},
      {"wrapped textured brick", {}, 3, {0.025f / 1.1f, 0.075f / 1.1f, 1.025f / 1.1f, 1.075f / 1.1f}},
      {"wrapped textured brick", {}, 5, {0.5f, 0.04f, 0.5f, 0.75f}},
      {"wrapped textured brick", {{"scale", 0}}, 2, {10000, 5000, kAny, kAny}},
      {"wrapped textured brick", {{"rough scale", 5e-5f}, {"rough amplitude", 0.5f}}, 2, {kAny, kAny, 0.025f, 100000}},
  };
  for (const BrickCase &c : cases) {
    std::string trace = c.shader;
    for (const Level &l : c.set) trace += std::string(", ") + l.arg + " " + std::to_string(l.value);
    SCOPED_TRACE(trace + ", uniform " + std::to_string(c.uniform));
    KtShader *s = with(c.shader, c.set);
    ASSERT_NE(s, nullptr);
    const KtHPoint &u = data_of(s)->uniforms[c.uniform].value.hpoint;
    const float got[4] = {u.x, u.y, u.z, u.w};
    for (size_t i = 0; i < 4; ++i) {
      if (std::isnan(c.want[i])) continue;
      EXPECT_NEAR(got[i], c.want[i], 1e-5 * (1 + std::fabs(c.want[i]))) << "component " << i;
    }
    for (const Level &l : c.helper) EXPECT_TRUE(holds(helper(s, kColourSlot), l));
    for (const Level &l : c.kept) EXPECT_TRUE(holds(s, l));
  }
}

// A fuzz outside [0, 1] is stored back clamped by the reset that finds it, and the
// joints' edges follow the clamped value.
TEST_F(HelperBumps, TheBrickFuzzIsClampedAfterTheHelperSawIt) {
  const struct {
    const char *shader;
    float fuzz, clamped;
    KtHPoint joint;  // Param1 (along s) or, for the textured brick, Param2 (across a row)
  } cases[] = {{"wrapped brick", 1.5f, 1, {0, 0.1f / 1.1f, 1 / 1.1f, 1.1f / 1.1f}},
               {"wrapped brick", -0.2f, 0, {0.05f / 1.1f, 0.05f / 1.1f, 1.05f / 1.1f, 1.05f / 1.1f}},
               {"wrapped textured brick", 2, 1, {0, 0.1f / 0.6f, 0.5f / 0.6f, 0.6f / 0.6f}}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.shader) + " " + std::to_string(c.fuzz));
    KtShader *s = shader(c.shader);
    ASSERT_NE(s, nullptr);
    const StoresOutOfRange relaxed;
    set(s, "fuzz", real(c.fuzz));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_TRUE(holds(s, {"fuzz", c.clamped}));
    const KtHPoint &p = data_of(s)->uniforms[std::string(c.shader) == "wrapped brick" ? 3 : 4].value.hpoint;
    EXPECT_NEAR(p.x, c.joint.x, 1e-6);
    EXPECT_NEAR(p.y, c.joint.y, 1e-6);
    EXPECT_NEAR(p.z, c.joint.z, 1e-6);
    EXPECT_NEAR(p.w, c.joint.w, 1e-6);
  }
}

// N tilts at a brick's edge and not in its middle, nor anywhere with an amplitude of
// 0; the textured brick's two bricks of a row lie at one height (equal colours).
TEST_F(HelperBumps, BricksTiltNAtTheirEdgesOnly) {
  const KtVector up{0, 0, 1};
  for (const char *name : {"wrapped brick", "wrapped textured brick"}) {
    SCOPED_TRACE(name);
    std::vector<Level> args = {{"displacement amplitude", 1}};
    if (std::string(name) == "wrapped textured brick") args.push_back({"rough amplitude", 0});
    KtShader *s = with(name, args);
    KtShader *flat = with(name, {{"displacement amplitude", 0}});
    ASSERT_TRUE(s && flat);
    const struct {
      float s, t;
      bool tilts;
    } points[] = {{0.55f, 0.15f, false}, {0.05f, 0.15f, true}, {0.55f, 0.05f, true}, {0.30f, 0.15f, false}};
    for (const auto &p : points) {
      place({p.s, p.t, 0}, p.s, p.t);
      EXPECT_EQ(!near(shaded(s), up, 1e-4), p.tilts) << p.s << ", " << p.t;
      EXPECT_TRUE(near(shaded(flat), up, 1e-6));
    }
  }
}

constexpr char kStubs[] =
    "varying vec2 TexCoords;\n"
    "varying vec3 dPds, dPdt;\n"
    "uniform vec4 Param0, Param1, Param2, Param3;\n"
    "float ksd_snoise2(vec2 st) { return fract(sin(dot(st, vec2(12.9898, 78.233))) * 43758.5453) * 2.0 - 1.0; }\n"
    "vec3 ksd_normal_from_heights(float h, float h_ds, float h_dt, vec3 N, vec3 dPds, vec3 dPdt, float step) {\n"
    "  return normalize(N - (h_ds - h) / step * dPds - (h_dt - h) / step * dPdt);\n"
    "}\n";

TEST_F(HelperBumps, TheBrickGlslTextsCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  for (const char *name : {"wrapped brick", "wrapped textured brick"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(glsl_program_errors(shader(name), kStubs), "");
  }
}

}  // namespace
