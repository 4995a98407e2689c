// "wrapped polka" and "solid polka": dots of the spot colour at the centre of every
// cell, their soft rim in the squared distance, hard edges and vanishing dots, dots
// clipped by their cell, a vanishing cell, the symmetry of negative coordinates, the
// extents published for the real-time path and the earlier arguments that change
// nothing.

#include <cmath>

#include "ki_shading_util.h"
#include "lt_colour_test.h"

namespace {

using lttest::blend;
using lttest::near;

constexpr KtColour kWhite{1, 1, 1}, kRed{1, 0, 0};

class Polka : public lttest::Colours {
 protected:
  KtShader *polka(const char *name, float radius, float softness, float separation = 1, float scale = 1) {
    return shader(name, {{"radius", ki::data_float(radius)},
                         {"edge softness", ki::data_float(softness)},
                         {"separation", ki::data_float(separation)},
                         {"scale", ki::data_float(scale)}});
  }
  // The colour of a dot shader at (x, y) (and z for the solid one), by both entries;
  // the wrapped one reads s and t.
  KtColour at(KtShader *s, bool solid, float x, float y, float z = 0.5f) {
    KtColour preview{}, full{};
    if (solid) {
      preview = at_p(s, KtPoint{x, y, z});
      full = at_p(s, KtPoint{x, y, z}, kFull);
    } else {
      preview = at_st(s, x, y);
      full = at_st(s, x, y, kFull);
    }
    EXPECT_TRUE(near(full, preview));
    return preview;
  }
};

// A value set through the database makes the next reset run the uniforms again,
// over what the test wrote into the argument block.
void refresh(KtShader *s) {
  lttest::set(s, "edge softness", ki::data_float(0.2f));
  lttest::set(s, "edge softness", ki::data_float(0.1f));
  ASSERT_EQ(KiShaderReset(s), 0u);
}

// The background's share of a sample at squared distance d2 from the dot of radius r
// with a rim of width w.
float rim(float d2, float r, float w) { return KiSmoothStep(r * r, (w + r) * (w + r), d2); }

TEST_F(Polka, TheDotsOfEitherShaderAtTheirEdgesAndExtremes) {
  const struct {
    const char *what;
    float radius, softness, separation, x, y, share;
  } cases[] = {
      {"defaults: the centre", 0.4f, 0.1f, 1, 0.5f, 0.5f, 0},
      {"defaults: at the radius", 0.4f, 0.1f, 1, 0.9f, 0.5f, 0},
      {"defaults: in the rim", 0.4f, 0.1f, 1, 0.95f, 0.5f, rim(0.45f * 0.45f, 0.4f, 0.1f)},
      {"defaults: the middle of a cell edge", 0.4f, 0.1f, 1, 1.0f, 0.5f, 1},
      {"defaults: the next cell's centre", 0.4f, 0.1f, 1, 3.5f, 1.5f, 0},
      {"no softness: exactly at the radius is spot", 0.25f, 0, 1, 0.75f, 0.5f, 0},
      {"no softness: just beyond is background", 0.25f, 0, 1, 0.7501f, 0.5f, 1},
      {"no radius, no softness: the exact centre", 0, 0, 1, 0.5f, 0.5f, 0},
      {"no radius, no softness: beside the centre", 0, 0, 1, 0.5001f, 0.5f, 1},
      {"no separation: every sample is spot", 0.1f, 0.1f, 0, 0.3f, 0.1f, 0},
      {"no separation, far away", 0, 0, 0, 17.3f, -4.1f, 0},
      {"radius h: clipped by the cell border", 0.5f, 0, 1, 0.05f, 0.05f, 1},
      {"radius h: the border itself", 0.5f, 0, 1, 0.0f, 0.5f, 0},
      {"a doubled separation doubles the cell", 0.4f, 0.1f, 2, 1.0f, 1.0f, 0},
  };
  for (const bool solid : {false, true}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << (solid ? "solid: " : "wrapped: ") << c.what);
      KtShader *s = polka(solid ? "solid polka" : "wrapped polka", c.radius, c.softness, c.separation);
      ASSERT_NE(s, nullptr);
      // The solid cell's centre is at 0.5 x separation along z too.
      EXPECT_TRUE(near(at(s, solid, c.x, c.y, 0.5f * c.separation), blend(kRed, kWhite, c.share), 1e-5f));
    }
  }
}

// A dot of radius h x sqrt(2) fills the square cell, one of h x sqrt(3) the cubic
// one; just below, the far corners stay background.
TEST_F(Polka, ADotAsLargeAsItsCellsDiagonalFillsTheCell) {
  const float h = 0.5f;
  const struct {
    const char *name;
    bool solid;
    float fills;
  } shaders[] = {{"wrapped polka", false, h * std::sqrt(2.0f)}, {"solid polka", true, h * std::sqrt(3.0f)}};
  for (const auto &sh : shaders) {
    SCOPED_TRACE(sh.name);
    KtShader *full = polka(sh.name, sh.fills * 1.0001f, 0), *short_of = polka(sh.name, sh.fills * 0.99f, 0);
    for (float x : {0.0f, 0.25f, 0.999f}) {
      for (float y : {0.0f, 0.6f, 0.999f}) {
        EXPECT_TRUE(near(at(full, sh.solid, x, y, 0.0f), kRed)) << x << ", " << y;
      }
    }
    EXPECT_TRUE(near(at(short_of, sh.solid, 0.0f, 0.0f, 0.0f), kWhite));
  }
}

// Negative coordinates wrap like positive ones: the pattern is symmetric about 0, and
// an exact negative multiple of the cell lands on the far edge, as far from the
// centre as 0.
TEST_F(Polka, NegativeCoordinatesMirrorThePositiveOnes) {
  for (const bool solid : {false, true}) {
    SCOPED_TRACE(solid ? "solid" : "wrapped");
    KtShader *s = polka(solid ? "solid polka" : "wrapped polka", 0.3f, 0.2f, 0.8f, 1.25f);
    for (float x : {0.0f, 1.0f, 2.0f, 0.13f, 0.4f, 0.77f, 1.9f}) {
      for (float y : {0.0f, 0.3f, 1.0f, 0.61f}) {
        EXPECT_TRUE(near(at(s, solid, -x, -y, -y), at(s, solid, x, y, y), 1e-5f)) << x << ", " << y;
      }
    }
  }
}

// The uniforms scale every length; the wrapped shader publishes "separation" (not
// scaled) as the extents of one repeat, whatever they held.
TEST_F(Polka, TheUniformsAndThePublishedExtents) {
  enum : KtNat32 { uCell, uHalf, uInner, uOuter, uBack, uSpot, uParams };
  enum : KtNat32 { kMaxS = 6, kMaxT = 7 };
  KtShader *s = polka("wrapped polka", 0.3f, 0.1f, 2, 3);
  _data *a = lttest::data_of(s)->args;
  a[kMaxS].value.flt = 7;
  a[kMaxT].value.flt = -1;
  refresh(s);
  const _data *u = lttest::data_of(s)->uniforms;
  EXPECT_FLOAT_EQ(u[uCell].value.flt, 6);
  EXPECT_FLOAT_EQ(u[uHalf].value.flt, 3);
  EXPECT_FLOAT_EQ(u[uInner].value.flt, 0.9f * 0.9f);
  EXPECT_FLOAT_EQ(u[uOuter].value.flt, 1.2f * 1.2f);
  const KtHPoint p = u[uParams].value.hpoint;
  EXPECT_EQ(p.x, u[uCell].value.flt);
  EXPECT_EQ(p.y, u[uHalf].value.flt);
  EXPECT_EQ(p.z, u[uInner].value.flt);
  EXPECT_EQ(p.w, u[uOuter].value.flt);
  EXPECT_TRUE(near(u[uBack].value.colour, kWhite));
  EXPECT_TRUE(near(u[uSpot].value.colour, kRed));
  EXPECT_FLOAT_EQ(a[kMaxS].value.flt, 2);
  EXPECT_FLOAT_EQ(a[kMaxT].value.flt, 2);
}

// The arguments of the earlier version ("scale", "separation", "radius") only carry
// stored values to the current ones: values in their slots change nothing.
TEST_F(Polka, TheEarlierArgumentsChangeNothing) {
  const struct {
    const char *name;
    bool solid;
    KtNat32 first;
  } shaders[] = {{"wrapped polka", false, 8}, {"solid polka", true, 6}};
  for (const auto &sh : shaders) {
    SCOPED_TRACE(sh.name);
    KtShader *a = polka(sh.name, 0.3f, 0.1f), *b = polka(sh.name, 0.3f, 0.1f);
    _data *args = lttest::data_of(b)->args;
    for (KtNat32 k = 0; k < 3; ++k) args[sh.first + k].value.flt = 0.05f + 0.3f * k;
    refresh(b);
    for (int i = -10; i <= 10; ++i) {
      EXPECT_TRUE(near(at(a, sh.solid, 0.17f * i, 0.09f * i, 0.05f * i), at(b, sh.solid, 0.17f * i, 0.09f * i, 0.05f * i)));
    }
  }
}

}  // namespace
