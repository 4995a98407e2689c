// The bumps of spots, marble, clouds and wood over their helper colours ("wrapped
// polka", "solid polka", "marble", "blue marble", "solid clouds", "simple wood"): the
// uniforms and what their helpers get, the relief in software, and the real-time texts.

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "helper_bump_test.h"

namespace {

using namespace lttest;

constexpr float kAny = std::numeric_limits<float>::quiet_NaN();

struct UniformCase {
  const char *shader;
  std::vector<Level> set;
  KtNat32 uniform;
  std::array<float, 4> want;    // the uniform's components (one for a float); kAny: not looked at
  std::vector<Level> helper{};  // the helper colour's arguments afterwards
};

const std::vector<UniformCase> &uniform_cases() {
  static const std::vector<UniformCase> cases = {
      // polka: the lattice (period, centre, inner and outer squared radii), then the relief
      {"wrapped polka", {}, 2, {1, 0.5f, 0.16f, 0.25f},
       {{"scale", 1}, {"separation", 1}, {"radius", 0.4f}, {"edge softness", 0.1f}, {"background colour", 0.5f},
        {"spot colour", 0.75f}}},
      {"wrapped polka", {}, 3, {-0.01f}},
      {"wrapped polka", {{"scale", 2}, {"separation", 0.5f}, {"radius", 0.1f}, {"edge softness", 0.05f}}, 2,
       {1, 0.5f, 0.04f, 0.09f}},
      {"wrapped polka", {{"spot displacement", 0}}, 3, {0}, {{"spot colour", 0.5f}}},
      {"solid polka", {}, 2, {1, 0.5f, 0.16f, 0.25f}, {{"spot colour", 0.75f}, {"background colour", 0.5f}}},
      {"solid polka", {}, 3, {0.5f, 0.75f, 0.04f, kAny}},
      {"solid polka", {{"spot displacement", -1}, {"scale", 3}}, 3, {0.5f, 0, 0.12f, kAny}, {{"spot colour", 0}}},
      // solid clouds: Params (frequency, first octave's weight, 0.5, g), Amplitude A x S
      {"solid clouds", {}, 2, {10, 1 / 0.75f, 0.5f, 1},
       {{"scale", 1}, {"background colour", 0.5f}, {"clouds colour", 1}}},
      {"solid clouds", {{"scale", 2}}, 2, {5, kAny, kAny, kAny}},
      {"solid clouds", {{"scale", 2}}, 3, {0.06f}},
      {"solid clouds", {{"scale", 1e-7f}}, 2, {10000000, kAny, kAny, kAny}},
      {"solid clouds", {{"clouds displacement", 0}}, 2, {kAny, kAny, 0.5f, 0.5f}, {{"clouds colour", 0.5f}}},
      // simple wood: Param (noise, frequency, A x S), cg_colour (0.5, g)
      {"simple wood", {}, 4, {0.5f, 1, 0.1f, kAny},
       {{"light wood colour", 0.75f}, {"dark wood colour", 0.5f}, {"noise", 0.5f}}},
      {"simple wood", {}, 5, {0.5f, 0.75f, kAny, kAny}},
      {"simple wood", {{"scale", 4}, {"noise", 0.2f}, {"displacement amplitude", 0.5f}}, 4, {0.2f, 0.25f, 2, kAny}},
      {"simple wood", {{"scale", 0}}, 4, {kAny, 1000000, 0, kAny}},
      {"simple wood", {{"ring displacement", -1}}, 5, {0.5f, 0, kAny, kAny}, {{"light wood colour", 0}}},
      // the marbles: helper arguments only
      {"marble", {{"vein displacement", 1}, {"scale", 3}, {"grain", 0.5f}}, 0, {kAny},
       {{"scale", 3}, {"ground colour", 0.5f}, {"vein colour", 1}, {"vein contrast", 1}, {"grain", 0.5f},
        {"grain scale", 1}}},
      {"blue marble", {{"scale", 3}}, 0, {kAny}, {{"scale", 3}}},
  };
  return cases;
}

TEST_F(HelperBumps, TheSpotAndSolidUniformsAndHelpersFollowTheArguments) {
  for (const UniformCase &c : uniform_cases()) {
    std::string trace = c.shader;
    for (const Level &l : c.set) trace += std::string(", ") + l.arg + " " + std::to_string(l.value);
    SCOPED_TRACE(trace + ", uniform " + std::to_string(c.uniform));
    KtShader *s = with(c.shader, c.set);
    ASSERT_NE(s, nullptr);
    const _data &u = data_of(s)->uniforms[c.uniform];
    const float got[4] = {u.value.hpoint.x, u.value.hpoint.y, u.value.hpoint.z, u.value.hpoint.w};
    const size_t n = u.type == KI_TYPE_FLOAT ? 1 : 4;
    for (size_t i = 0; i < n; ++i) {
      if (std::isnan(c.want[i])) continue;
      EXPECT_TRUE(close_to(got[i], c.want[i])) << "component " << i << ": " << got[i];
    }
    ASSERT_NE(helper(s, kColourSlot), nullptr);
    for (const Level &l : c.helper) EXPECT_TRUE(holds(helper(s, kColourSlot), l));
    EXPECT_EQ(data_of(s)->last_reset, data_of(s)->last_change - 1);
  }
}

// "detail" is an integer all the way to the helper; the clouds' first octave weighs
// the inverse of the sum of as many halving terms.
TEST_F(HelperBumps, DetailReachesTheHelperAsAnInteger) {
  const struct {
    const char *shader;
    KtInt32 detail;
  } cases[] = {{"marble", 7}, {"blue marble", 5}, {"solid clouds", 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shader);
    KtShader *s = shader(c.shader);
    ASSERT_NE(s, nullptr);
    set(s, "detail", whole(c.detail));
    ASSERT_EQ(KiShaderReset(s), 0u);
    const _data v = arg(helper(s, kColourSlot), "detail");
    EXPECT_EQ(v.type, static_cast<KtType>(KI_TYPE_INT32));
    EXPECT_EQ(v.value.int32, c.detail);
  }
  KtShader *clouds = shader("solid clouds");
  set(clouds, "detail", whole(3));
  ASSERT_EQ(KiShaderReset(clouds), 0u);
  EXPECT_FLOAT_EQ(data_of(clouds)->uniforms[2].value.hpoint.y, 1 / 0.875f);
}

// The program's axis is unit; one too short to give a direction is the z axis.
TEST_F(HelperBumps, TheWoodsAxisIsMadeUnitOrFallsBackToZ) {
  const struct {
    KtVector axis, want;
  } cases[] = {{{0, 3, 4}, {0, 0.6f, 0.8f}}, {{0.0005f, 0, 0}, {0, 0, 1}}, {{0, 0, 0}, {0, 0, 1}},
               {{0.001f, 0, 0}, {1, 0, 0}}};
  for (const auto &c : cases) {
    KtShader *s = shader("simple wood");
    ASSERT_NE(s, nullptr);
    _data v = ki::data_none();
    v.type = KI_TYPE_VECTOR;
    v.value.vector = c.axis;
    set(s, "axis direction", v);
    ASSERT_EQ(KiShaderReset(s), 0u);
    const KtPoint &a = data_of(s)->uniforms[3].value.point;
    EXPECT_TRUE(near(KtVector{a.x, a.y, a.z}, c.want, 1e-6)) << c.axis.x << ", " << c.axis.y << ", " << c.axis.z;
    const _data passed = arg(helper(s, kColourSlot), "axis direction");
    EXPECT_EQ(passed.value.vector.x, c.axis.x) << "the helper gets the argument as it is";
  }
}

/* ---- the relief in software ----------------------------------------------------------------------------------- */

constexpr KtVector kUp{0, 0, 1};

struct ReliefCase {
  const char *shader, *displacement;  // the argument that makes both greys equal at 0 (none for blue marble)
  std::vector<Level> level_too{};     // what else a level surface needs (the marble's grain and vein offsets)
};
const ReliefCase kReliefs[] = {{"wrapped polka", "spot displacement"},
                               {"solid polka", "spot displacement"},
                               {"marble", "vein displacement", {{"grain", 0}, {"vein contrast", 0}}},
                               {"blue marble", nullptr},
                               {"solid clouds", "clouds displacement"},
                               {"simple wood", "ring displacement"}};

// Along a line across the pattern N tilts somewhere, and nowhere with an amplitude of
// 0 or with both greys equal.
TEST_F(HelperBumps, TheSpotAndSolidReliefsTiltNOnlyWithARelief) {
  for (const ReliefCase &r : kReliefs) {
    SCOPED_TRACE(r.shader);
    KtShader *bump = with(r.shader, {{"displacement amplitude", 1}});
    KtShader *flat = with(r.shader, {{"displacement amplitude", 0}});
    std::vector<Level> level_args = {{"displacement amplitude", 1}};
    if (r.displacement) level_args.push_back({r.displacement, 0});
    level_args.insert(level_args.end(), r.level_too.begin(), r.level_too.end());
    KtShader *level = r.displacement ? with(r.shader, level_args) : nullptr;
    ASSERT_TRUE(bump && flat);
    int tilted = 0;
    for (int i = 0; i < 40; ++i) {
      const float x = 0.0125f + 0.025f * static_cast<float>(i);
      place({x, 0.5f, 0.5f}, x, 0.5f);
      if (!near(shaded(bump), kUp, 1e-4)) ++tilted;
      EXPECT_TRUE(near(shaded(flat), kUp, 1e-6)) << "amplitude 0 at " << x;
      if (level) {
        EXPECT_TRUE(near(shaded(level), kUp, 1e-6)) << "equal greys at " << x;
      }
    }
    EXPECT_GT(tilted, 0);
  }
}

// Spots: N is tilted only in the ring between the two radii, not in a spot's middle
// or between the spots, and a negative coordinate lands in the cell below it.
TEST_F(HelperBumps, SpotsTiltNInTheirRingOnly) {
  for (const ReliefCase &r : {kReliefs[0], kReliefs[1]}) {
    SCOPED_TRACE(r.shader);
    KtShader *s = with(r.shader, {{"displacement amplitude", 1}});
    ASSERT_NE(s, nullptr);
    const struct {
      float x;
      bool tilts;
    } points[] = {{0.5f, false}, {0.95f, true}, {0.05f, true}, {0.45f, false}};
    for (const auto &p : points) {
      place({p.x, 0.5f, 0.5f}, p.x, 0.5f);
      EXPECT_EQ(!near(shaded(s), kUp, 1e-4), p.tilts) << p.x;
    }
    place({0.02f, 0.02f, 0.02f}, 0.02f, 0.02f);
    EXPECT_TRUE(near(shaded(s), kUp, 1e-4)) << "between the spots";
    place({0.95f, 0.5f, 0.5f}, 0.95f, 0.5f);
    const KtVector above = shaded(s);
    place({-0.05f, 0.5f, 0.5f}, -0.05f, 0.5f);
    EXPECT_TRUE(near(shaded(s), above, 1e-5)) << "-0.05 wraps to 0.95";
  }
}

/* ---- the real-time texts --------------------------------------------------------------------------------------- */

constexpr char kSurfaceStubs[] =
    "varying vec2 TexCoords;\n"
    "varying vec3 dPds, dPdt;\n"
    "vec3 ksd_normal_from_heights(float h, float h_ds, float h_dt, vec3 N, vec3 dPds, vec3 dPdt, float step) {\n"
    "  return normalize(N - (h_ds - h) / step * dPds - (h_dt - h) / step * dPdt);\n"
    "}\n";
constexpr char kSolidStubs[] =
    "varying vec3 P;\n"
    "void ksd_tangent_space_vectors(out vec3 du, out vec3 dv, vec3 N, float step) {\n"
    "  du = normalize(cross(N, vec3(0.0, 1.0, 0.0))) * step;\n"
    "  dv = normalize(cross(N, du)) * step;\n"
    "}\n"
    "vec3 ksd_normal(vec3 N, float h, vec3 P1, vec3 d1, float h1, vec3 P2, vec3 d2, float h2, float scale) {\n"
    "  return normalize(N - (h1 - h) * scale * d1 - (h2 - h) * scale * d2);\n"
    "}\n"
    "float ksd_noise3(vec3 q) { return fract(sin(dot(q, vec3(12.9898, 78.233, 37.719))) * 43758.5453); }\n";

TEST_F(HelperBumps, TheSpotCloudsAndWoodGlslTextsCompile) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  const std::string surface = kSurfaceStubs, solid = kSolidStubs;
  const struct {
    const char *shader;
    std::string declarations;
  } cases[] = {
      {"wrapped polka", surface + "uniform vec4 Params;\nuniform float Amplitude;\n"},
      {"solid polka", solid + "uniform vec4 Params0;\nuniform vec3 Params1;\n"},
      {"solid clouds", solid + "uniform vec4 Params;\nuniform float Amplitude;\n"},
      {"simple wood", solid + "uniform vec3 cg_axis_point, cg_actual_axis, Param, cg_colour;\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.shader);
    EXPECT_EQ(glsl_program_errors(shader(c.shader), c.declarations), "");
  }
}

// The spots' edges go through the guarded step (equal radii with an "edge softness"
// of 0), and Cg's wrap adds the period to a negative remainder.
TEST_F(HelperBumps, TheSpotTextsGuardTheirEdgesAndWrapNegativeCoordinates) {
  for (const char *name : {"wrapped polka", "solid polka"}) {
    SCOPED_TRACE(name);
    KtShader *s = shader(name);
    for (const auto &[main, helpers] : {std::pair{KI_SHADER_CODE_CG_SHADER, KI_SHADER_SOURCE_CG_LIBRARY},
                                        std::pair{KI_SHADER_CODE_OPENGL2_SHADER, KI_SHADER_SOURCE_OPENGL2_LIBRARY}}) {
      const char *program = nullptr, *library = nullptr;
      ASSERT_EQ(KsShaderGetSource(s, main, &program), 0u);
      ASSERT_EQ(KsShaderGetSource(s, helpers, &library), 0u);
      ASSERT_TRUE(program && library);
      const std::string text = library;
      EXPECT_NE(text.find("bump_smoothstep(Params"), std::string::npos) << text;
      EXPECT_NE(text.find("e1 <= e0 ? (x > e0 ? 1.0 : 0.0)"), std::string::npos);
      if (main == KI_SHADER_CODE_CG_SHADER) {
        EXPECT_NE(text.find("r < 0.0 ? r + p : r"), std::string::npos);
      }
    }
  }
}

}  // namespace
