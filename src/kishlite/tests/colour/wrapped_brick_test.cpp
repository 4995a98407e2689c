// "wrapped brick": the layout of the running bond at the defaults, hard and soft
// joints, degenerate sizes and negative coordinates, the published repeat, the
// widening of wide footprints and the limit of footprints over many bricks.

#include <algorithm>
#include <cmath>

#include "lt_footprint_test.h"
#include "lt_test.h"

namespace {

using lttest::data_of;
using lttest::Footprint;
using lttest::set;

constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
enum : KtNat32 { aScale = 0, aWidth = 1, aHeight = 2, aMortar = 3, aFuzz = 6, aMaxS = 7, aMaxT = 8 };
enum : KtNat32 { uPeriod = 2, uRow = 3, uLow = 14, uHigh = 15, uJointS = 17, uJointT = 18 };

// Brick white, mortar black: the red channel is the brick share.
class WrappedBrick : public lttest::Lite {
 protected:
  KtShader *brick(float fuzz, float width = 1, float height = 0.5f, float mortar = 0.1f, float scale = 1) {
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped brick");
    if (!s) return nullptr;
    set(s, "brick colour", lttest::colour(1, 1, 1));
    set(s, "mortar colour", lttest::colour(0, 0, 0));
    set(s, "fuzz", ki::data_float(fuzz));
    set(s, "brick width", ki::data_float(width));
    set(s, "brick height", ki::data_float(height));
    set(s, "mortar size", ki::data_float(mortar));
    set(s, "scale", ki::data_float(scale));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  KtFloat share(KtShader *s, KtFloat st_s, KtFloat st_t, KtNat32 entry = kPreview) {
    g->s = st_s, g->t = st_t;
    g->Co = KtColour{-1, -1, -1};
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    return g->Co.r;
  }
  static KtFloat u(KtShader *s, KtNat32 i) { return data_of(s)->uniforms[i].value.flt; }
};

TEST_F(WrappedBrick, TheDefaultsLayARunningBond) {
  KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped brick");
  ASSERT_EQ(KiShaderReset(s), 0u);
  EXPECT_FLOAT_EQ(u(s, uPeriod), 1.1f);
  EXPECT_FLOAT_EQ(u(s, uRow), 0.6f);
  EXPECT_FLOAT_EQ(u(s, uJointS) * u(s, uPeriod), 0.1f);
  EXPECT_EQ(data_of(s)->flags[4], 1u);
  const struct {
    float s, t;
    KtColour expected;
  } cases[] = {{0.55f, 0.3f, {1, 0.58f, 0.19f}},      // the middle of a brick
               {0.02f, 0.3f, {0.58f, 0.58f, 0.58f}},  // a vertical joint
               {0.02f, 0.9f, {1, 0.58f, 0.19f}}};     // the second row, half a period on
  for (const auto &c : cases) {
    g->s = c.s, g->t = c.t;
    ASSERT_EQ(KiShaderExecuteEntry(s, kPreview, nullptr), 0u);
    EXPECT_FLOAT_EQ(g->Co.r, c.expected.r) << c.s << ", " << c.t;
    EXPECT_FLOAT_EQ(g->Co.g, c.expected.g) << c.s << ", " << c.t;
    EXPECT_FLOAT_EQ(g->Co.b, c.expected.b) << c.s << ", " << c.t;
  }
}

// Fuzz 0: every point is brick or joint; a fuzz band blends; 1.5 reaching the
// uniforms is stored back as 1.
TEST_F(WrappedBrick, FuzzSoftensTheJointEdgesAndIsClampedInPlace) {
  KtShader *hard = brick(0);
  for (float s = -2.3f; s < 2.3f; s += 0.0131f) {
    for (float t = -1.3f; t < 1.3f; t += 0.0173f) {
      const KtFloat v = share(hard, s, t);
      ASSERT_TRUE(v == 0.0f || v == 1.0f) << s << ", " << t << ": " << v;
    }
  }
  KtShader *soft = brick(1);
  const KtFloat edge = share(soft, 0.05f, 0.3f);  // the nominal joint edge
  EXPECT_NEAR(edge, 0.5f, 1e-5);
  set(soft, "fuzz", ki::data_float(0.3f));
  data_of(soft)->args[aFuzz].value.flt = 1.5f;
  ASSERT_EQ(KiShaderReset(soft), 0u);
  EXPECT_EQ(data_of(soft)->args[aFuzz].value.flt, 1.0f);
  EXPECT_NEAR(share(soft, 0.05f, 0.3f), edge, 1e-6);
}

TEST_F(WrappedBrick, DegenerateSizesAndNegativeCoordinates) {
  // No mortar: brick everywhere but on the exact period boundaries, in area too.
  KtShader *none = brick(0.5f, 1, 0.5f, 0);
  for (float s : {0.01f, 0.3f, 0.99f, -0.4f}) EXPECT_EQ(share(none, s, 0.27f), 1.0f) << s;
  {
    Footprint f;
    f.around(0.3f, 0.2f, 0.7f, 0.9f);
    EXPECT_FLOAT_EQ(share(none, 0, 0, kFull), 1.0f);
  }
  // All three sizes 0: both periods become 0.0001.
  KtShader *tiny = brick(0.5f, 0, 0, 0);
  EXPECT_FLOAT_EQ(u(tiny, uPeriod), 0.0001f);
  EXPECT_FLOAT_EQ(u(tiny, uRow), 0.0001f);
  // Negative coordinates continue the pattern; a negative exact multiple of the
  // period wraps to the period's end, in the joint.
  KtShader *hard = brick(0, 1, 0.5f, 0.1f, 1);
  for (float s = 0.01f; s < 2.2f; s += 0.097f)
    EXPECT_EQ(share(hard, s - 2.2f, 0.3f), share(hard, s, 0.3f)) << s;
  EXPECT_EQ(share(hard, -1.1f, 0.3f), 0.0f);
  EXPECT_EQ(share(hard, -0.55f, 0.3f), 1.0f);
}

TEST_F(WrappedBrick, TheRepeatIsPublishedUnscaled) {
  for (float scale : {1.0f, 3.0f, 0.25f}) {
    KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped brick");
    set(s, "scale", ki::data_float(scale));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(data_of(s)->args[aMaxS].value.flt, 1.1f) << scale;
    EXPECT_FLOAT_EQ(data_of(s)->args[aMaxT].value.flt, 1.2f) << scale;
  }
}

TEST_F(WrappedBrick, WithoutAFootprintTheFullEntryIsThePreview) {
  KtShader *s = brick(0.4f);
  for (float x = -1.7f; x < 1.7f; x += 0.071f) EXPECT_EQ(share(s, x, 0.7f * x, kFull), share(s, x, 0.7f * x)) << x;
}

// Fuzz 0: thresholds 0, so a point footprint takes the point value at its centre and
// any other the box average. Widths are normalised by the period (1.1) and the row
// (0.6); a width of 0.15 is not boosted, one above it is boosted continuously.
TEST_F(WrappedBrick, TheAreaValueWidensWideFootprintsContinuously) {
  KtShader *s = brick(0);
  Footprint f;
  f.box(0.55f, 0.55f, 0.3f, 0.3f);
  EXPECT_EQ(share(s, 0.02f, 0.02f, kFull), 1.0f) << "the centre's point value";
  // Along t, a box about a horizontal joint (t = 0.6, one row up) at s = 0.275, where
  // both rows are brick: the joint's share of the box, whose height in rows is
  // boosted past 0.15.
  const KtFloat mt = 0.1f / 0.6f;
  const auto joint_over = [&](KtFloat rows, KtFloat offset) {
    f.around(0.275f, (1 + offset) * 0.6f, 0.01f, rows * 0.6f);
    return 1 - share(s, 0, 0, kFull);
  };
  const auto expected = [&](KtFloat rows, KtFloat offset) {
    const KtFloat w = rows > 0.15f ? 4 * rows - 0.45f : rows, lo = 1 + offset - w / 2, hi = 1 + offset + w / 2;
    return (std::min(hi, 1 + mt / 2) - std::max(lo, 1 - mt / 2)) / w;
  };
  const struct {
    float rows, offset;
  } cases[] = {{0.15f, 0.1f}, {0.2f, 0.1f}, {0.2f, 0}, {0.3f, 0}, {0.14f, 0.05f}};
  for (const auto &c : cases) EXPECT_NEAR(joint_over(c.rows, c.offset), expected(c.rows, c.offset), 2e-3) << c.rows;
  EXPECT_NEAR(joint_over(0.15f + 1e-4f, 0.1f), joint_over(0.15f, 0.1f), 2e-3) << "continuous at 0.15";
}

// Over many periods the box average tends to the joints' area share
// 1 - (1 - m_s)(1 - m_t), whatever the fuzz and wherever the footprint lies.
TEST_F(WrappedBrick, AFootprintOverManyBricksTendsToTheJointShare) {
  for (float fuzz : {0.0f, 0.5f, 1.0f}) {
    KtShader *s = brick(fuzz);
    const KtFloat joints = 1 - (1 - u(s, uJointS)) * (1 - u(s, uJointT));
    Footprint f;
    for (float c : {0.0f, 3.7f, -11.2f}) {
      f.around(c, 0.4f * c, 37.3f, 41.9f);
      EXPECT_NEAR(1 - share(s, 0, 0, kFull), joints, 5e-3) << fuzz << " at " << c;
    }
  }
}

TEST_F(WrappedBrick, TheGlslTextCompilesAlsoWithLiteralEdges) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  KtShader *s = make(KI_SHADER_CLASS_COLOUR, "wrapped brick");
  const std::string colours = "uniform vec3 BrickColour;\nuniform vec3 MortarColour;\nvarying vec2 TexCoords;\n";
  for (const char *params : {"uniform vec4 Param0;\nuniform vec4 Param1;\nuniform vec4 Param2;\n",
                             "const vec4 Param0 = vec4(1.1, 1.2, 0.9, 0.8);\n"
                             "const vec4 Param1 = vec4(0.05, 0.05, 0.95, 0.95);\n"
                             "const vec4 Param2 = vec4(0.08, 0.08, 0.91, 0.91);\n"}) {
    EXPECT_EQ(lttest::glsl_report(s, colours + params, "vec3 Co = vec3(0.0);\n", "gl_FragColor = vec4(Co, 1.0);\n"),
              "")
        << params;
  }
}

}  // namespace
