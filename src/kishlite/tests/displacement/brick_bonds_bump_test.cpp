// "wrapped brick bonds": the program's uniforms read from the helper's pattern, the
// bond's layout selector, the relief in software, a missing helper, and the text.

#include <cmath>
#include <string>

#include "colour/pattern_shader.h"
#include "helper_bump_test.h"

namespace {

using namespace lttest;

// Indices into the instance's uniforms array. They have to follow the order in which the shader
// lays its uniforms out, because a wrong index reads another value without any error.
constexpr KtNat32 kPatternSlot = 2, kParam0 = 3, kParam1 = 4, kParam2 = 5, kBondSlot = 9;

_data bond(KtNat32 b) { return ki::data_word(KI_TYPE_ENUM, b); }

TEST_F(HelperBumps, EachBondSelectsItsProgramLayout) {
  // The layout number is not the bond number less one: bond 3 gives layout 5 and bond 5 gives
  // layout 1. The six bonds still map to six different layouts, and only bond 5 has no row offset.
  const struct {
    KtNat32 bond;
    float layout, offset;
  } cases[] = {{1, 0, 0.5f}, {2, 2, 0.5f}, {3, 5, 0.5f}, {4, 3, 0.5f}, {5, 1, 0}, {6, 4, 0.5f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bond);
    KtShader *s = shader("wrapped brick bonds");
    ASSERT_NE(s, nullptr);
    set(s, "bond", bond(c.bond));
    ASSERT_EQ(KiShaderReset(s), 0u);
    const KtShaderData *d = data_of(s);
    EXPECT_EQ(d->uniforms[kBondSlot].value.flt, c.layout);
    EXPECT_EQ(d->uniforms[kParam2].value.hpoint.x, c.offset);
    // The helper gets the bond as set, not the remapped layout number.
    EXPECT_EQ(arg(helper(s, kColourSlot), "bond").value.enumeration, c.bond);
  }
}

TEST_F(HelperBumps, TheBondUniformsComeFromTheHelpersPattern) {
  KtShader *s = with("wrapped brick bonds", {});
  ASSERT_NE(s, nullptr);
  const KtShaderData *d = data_of(s);
  EXPECT_NE(d->uniforms[kPatternSlot].value.ptr, nullptr);
  const KtHPoint &p0 = d->uniforms[kParam0].value.hpoint, &p1 = d->uniforms[kParam1].value.hpoint;
  EXPECT_TRUE(close_to(p0.x, 0.02f));
  // A brick 0.5 high in a row 0.6 high, the joint taking the other 0.1; along s it is 1 in 1.1.
  EXPECT_TRUE(close_to(p0.y, 0.5f / 0.6f)) << p0.y;
  EXPECT_TRUE(close_to(p0.z, 1 / 1.1f)) << p0.z;
  EXPECT_TRUE(close_to(p0.w, 0.05f)) << p0.w;
  EXPECT_TRUE(close_to(p1.x, 10)) << p1.x;
  // Fractions of a longer repeat of 1.9: the first brick ends at 1 and its joint at 1.1.
  EXPECT_TRUE(close_to(p1.y, 1 / 1.9f)) << p1.y;
  EXPECT_TRUE(close_to(p1.z, 1.1f / 1.9f)) << p1.z;
  EXPECT_TRUE(close_to(p1.w, 1.9f)) << p1.w;
  EXPECT_EQ(d->flags[0], 1u) << "the helper's texture space word";

  // Displacement -1 puts the brick faces at 0, under the mortar's 0.5, so the relief height in
  // Param0.x turns negative.
  KtShader *sunk = with("wrapped brick bonds", {{"brick displacement", -1}, {"rough scale", 5e-5f}});
  ASSERT_NE(sunk, nullptr);
  for (const char *face : {"brick side colour 1", "brick side colour 2", "brick end colour 1", "brick end colour 2"})
    EXPECT_TRUE(holds(helper(sunk, kColourSlot), {face, 0}));
  EXPECT_TRUE(holds(helper(sunk, kColourSlot), {"mortar colour", 0.5f}));
  EXPECT_LT(data_of(sunk)->uniforms[kParam0].value.hpoint.x, 0);
  // 10 / 5e-5 would be 200000; a scale below 1e-4 gives 100000 instead.
  EXPECT_EQ(data_of(sunk)->uniforms[kParam1].value.hpoint.x, 100000);
}

// N tilts at a brick's edge only, and nowhere with an amplitude of 0.
TEST_F(HelperBumps, BondedBricksTiltNAtTheirEdges) {
  const KtVector up{0, 0, 1};
  KtShader *s = with("wrapped brick bonds", {{"displacement amplitude", 1}, {"rough amplitude", 0}});
  KtShader *flat = with("wrapped brick bonds", {{"displacement amplitude", 0}});
  ASSERT_TRUE(s && flat);
  // The first point lies on the flat of a brick; the other two have one coordinate at 0.05, on an
  // edge.
  const struct {
    float s, t;
    bool tilts;
  } points[] = {{0.55f, 0.15f, false}, {0.05f, 0.15f, true}, {0.55f, 0.05f, true}};
  for (const auto &p : points) {
    place({p.s, p.t, 0}, p.s, p.t);
    // shaded() puts N back, so the flat instance below starts from the same normal.
    EXPECT_EQ(!near(shaded(s), up, 1e-4), p.tilts) << p.s << ", " << p.t;
    EXPECT_TRUE(near(shaded(flat), up, 1e-6));
  }
}

// Without its helper colour nothing reads a pattern: the program's uniforms keep what
// they held and N stays.
TEST_F(HelperBumps, WithoutItsHelperColourTheBondUniformsStay) {
  KtShader *s = without_pattern(made, "wrapped brick bonds", kColourSlot, kDisplacement);
  ASSERT_NE(s, nullptr) << "no allocation left the colour slot empty";
  ASSERT_EQ(KiShaderReset(s), 0u);
  const KtShaderData *d = data_of(s);
  EXPECT_EQ(d->uniforms[kPatternSlot].value.ptr, nullptr);
  // A filled Param0.z would be 1 / 1.1, so 0 shows that the reset wrote nothing.
  EXPECT_EQ(d->uniforms[kParam0].value.hpoint.z, 0);
  // One behind the last change, the instance does not count as up to date and the next reset tries
  // again.
  EXPECT_EQ(d->last_reset, d->last_change - 1);
  // This point tilts N when the helper is there, so an unchanged N means something.
  place({0.05f, 0.15f, 0}, 0.05f, 0.15f);
  EXPECT_TRUE(same(shaded(s), KtVector{0, 0, 1}));
}

constexpr char kStubs[] =
    "varying vec2 TexCoords;\n"
    "varying vec3 dPds, dPdt;\n"
    "uniform vec4 Param0, Param1, Param2, Param3, Param4, Param5;\n"
    "uniform float GLBrickBond;\n"
    "float ksd_snoise2(vec2 st) { return fract(sin(dot(st, vec2(12.9898, 78.233))) * 43758.5453) * 2.0 - 1.0; }\n"
    "vec3 ksd_normal_from_heights(float h, float h_ds, float h_dt, vec3 N, vec3 dPds, vec3 dPdt, float step) {\n"
    "  return normalize(N - (h_ds - h) / step * dPds - (h_dt - h) / step * dPdt);\n"
    "}\n";

TEST_F(HelperBumps, TheBondGlslTextCompiles) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  // A missing text fails here too, since it comes back as a message and not as an empty string.
  EXPECT_EQ(glsl_program_errors(shader("wrapped brick bonds"), kStubs), "");
}

}  // namespace
