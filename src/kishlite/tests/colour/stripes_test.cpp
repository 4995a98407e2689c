// "wrapped s stripe", "wrapped t stripe" and "wrapped diagonal": the band profile at
// its edges and extremes, the wrap of the phase (negative and exact multiples), the
// frequency of tiny scales, the t stripe as the s stripe transposed, and the
// earlier "size" that changes nothing.

#include <cmath>

#include "ki_shading_util.h"
#include "lt_colour_test.h"

namespace {

using lttest::blend;
using lttest::near;

constexpr KtColour kWhite{1, 1, 1}, kRed{1, 0, 0};
enum : KtNat32 { uFrequency, uFallEnd, uBack, uStripe, uParams };

class Stripes : public lttest::Colours {
 protected:
  KtShader *stripe(const char *name, float width, float fuzz, float scale = 1) {
    return shader(name, {{"width", ki::data_float(width)}, {"fuzz", ki::data_float(fuzz)},
                         {"scale", ki::data_float(scale)}});
  }
  // The s stripe's colour at s (t is irrelevant to it), by both entries.
  KtColour at_s(KtShader *s, float sc) {
    const KtColour preview = at_st(s, sc, 0.37f), full = at_st(s, sc, 0.37f, kFull);
    EXPECT_TRUE(near(full, preview));
    return preview;
  }
};

// The share of the stripe colour in the s stripe's profile for width, fuzz and s
// (scale 1), as the bands are meant to run.
TEST_F(Stripes, TheBandProfileAtItsEdgesAndExtremes) {
  const struct {
    const char *what;
    float width, fuzz, s, share;
  } cases[] = {
      {"hard edges: phase 0 is background", 0.2f, 0, 0, 0},
      {"hard edges: just above 0 is stripe", 0.2f, 0, 1e-6f, 1},
      {"hard edges: width itself is stripe", 0.2f, 0, 0.2f, 1},
      {"hard edges: just past width is background", 0.2f, 0, 0.2001f, 0},
      {"hard edges, next period", 0.2f, 0, 3.1f, 1},
      {"soft: full from fuzz to width", 0.5f, 0.1f, 0.3f, 1},
      {"soft: half way up the rise", 0.5f, 0.2f, 0.1f, 0.5f},
      {"soft: half way down the fall", 0.5f, 0.2f, 0.6f, 0.5f},
      {"soft: background past width + fuzz", 0.5f, 0.2f, 0.75f, 0},
      {"width 1, no fuzz: end of the period", 1, 0, 0.999f, 1},
      {"width 1, no fuzz: middle", 1, 0, 0.5f, 1},
      {"width 1, no fuzz: an exact negative multiple", 1, 0, -2, 1},
      {"width 1, no fuzz: phase 0", 1, 0, 2, 0},
      {"exact negative multiple is phase 1: background", 0.2f, 0.1f, -1, 0},
      {"negative coordinates wrap into the period", 0.5f, 0, -0.75f, 1},
      {"negative coordinates wrap into the period, past width", 0.5f, 0, -0.25f, 0},
      // width + fuzz above 1: the fall is cut at the period's end (at phase 1 half
      // way down), and the next period starts from its own rise, without the tail.
      {"fall cut at the period's end", 0.95f, 0.1f, -1, 0.5f},
      {"no wrap of the cut fall", 0.95f, 0.1f, 1.02f, 2 * 0.2f * 0.2f},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    KtShader *s = stripe("wrapped s stripe", c.width, c.fuzz);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(near(at_s(s, c.s), blend(kWhite, kRed, c.share), 1e-5f)) << "s " << c.s;
  }
}

// Width 0: rise and fall share their edges, a faint line that reaches a quarter of
// the way to the stripe colour where the rise is at its half.
TEST_F(Stripes, NoWidthLeavesAFaintLineOfAQuarterAtMost) {
  KtShader *s = stripe("wrapped s stripe", 0, 0.2f);
  float most = 0;
  for (int i = 0; i <= 400; ++i) {
    const KtColour c = at_s(s, 0.001f * i);
    EXPECT_FLOAT_EQ(c.r, 1);
    most = std::max(most, 1 - c.g);
  }
  EXPECT_LE(most, 0.25f + 1e-6f);
  EXPECT_NEAR(most, 0.25f, 1e-3f);
  EXPECT_TRUE(near(at_s(s, 0.1f), blend(kWhite, kRed, 0.25f)));
}

// The frequency is 1 / scale, 10000 below 1e-4 in magnitude; the program reads it
// with fuzz, width and their sum.
TEST_F(Stripes, TheUniformsAndTheFrequencyOfTinyScales) {
  const struct {
    float scale, frequency;
  } cases[] = {{2, 0.5f}, {0.25f, 4}, {1e-4f, 1e4f}, {0.5e-4f, 1e4f}, {1e-6f, 1e4f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scale);
    KtShader *s = stripe("wrapped s stripe", 0.3f, 0.1f, c.scale);
    const _data *u = lttest::data_of(s)->uniforms;
    EXPECT_FLOAT_EQ(u[uFrequency].value.flt, c.frequency);
    EXPECT_FLOAT_EQ(u[uFallEnd].value.flt, 0.4f);
    const KtHPoint params = u[uParams].value.hpoint;
    EXPECT_EQ(params.x, u[uFrequency].value.flt);
    EXPECT_FLOAT_EQ(params.y, 0.1f);
    EXPECT_FLOAT_EQ(params.z, 0.3f);
    EXPECT_FLOAT_EQ(params.w, 0.4f);
    EXPECT_TRUE(near(u[uBack].value.colour, kWhite));
    EXPECT_TRUE(near(u[uStripe].value.colour, kRed));
    // A quarter period in is full stripe colour at any frequency.
    EXPECT_TRUE(near(at_s(s, 0.25f / c.frequency), kRed, 1e-5f));
  }
}

// The diagonal's phase is that of s past that of t, 1 where they are equal: the band
// begins just past the lines s - t = k and runs towards larger s - t.
TEST_F(Stripes, TheDiagonalFollowsTheDifferenceOfThePhases) {
  KtShader *d = stripe("wrapped diagonal", 0.3f, 0.1f);
  const struct {
    float s, t, phase;
  } cases[] = {{0.4f, 0.4f, 1}, {2.25f, -0.75f, 1}, {0.6f, 0.4f, 0.2f}, {0.4f, 0.6f, 0.8f},
               {0.05f, 0.0f, 0.05f}, {-0.3f, 0.5f, 0.2f}, {0.35f, 0.0f, 0.35f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "s " << c.s << " t " << c.t);
    const float m = (1 - KiSmoothStep(0.3, 0.4, c.phase)) * KiSmoothStep(0, 0.1, c.phase);
    EXPECT_TRUE(near(at_st(d, c.s, c.t), blend(kWhite, kRed, m), 1e-5f));
    EXPECT_TRUE(near(at_st(d, c.s, c.t, kFull), blend(kWhite, kRed, m), 1e-5f));
  }
}

// "size" is the period's earlier definition, kept only for the history: a value in
// its slot of the argument block changes nothing.
void put_size(KtShader *s, float size) {
  constexpr KtNat32 kSizeSlot = 5;
  lttest::data_of(s)->args[kSizeSlot].value.flt = size;
  EXPECT_EQ(KiShaderReset(s), 0u);
}

// The t stripe at (s, t) is the s stripe at (t, s); "size" changes nothing.
TEST_F(Stripes, TheTStripeIsTheSStripeTransposedAndSizeChangesNothing) {
  KtShader *ss = stripe("wrapped s stripe", 0.3f, 0.15f, 0.7f), *ts = stripe("wrapped t stripe", 0.3f, 0.15f, 0.7f);
  for (int i = -20; i <= 20; ++i) {
    for (int j = -3; j <= 3; ++j) {
      const float u = 0.11f * i, v = 0.23f * j;
      EXPECT_TRUE(near(at_st(ts, u, v), at_st(ss, v, u))) << u << ", " << v;
    }
  }
  for (const char *name : {"wrapped s stripe", "wrapped t stripe", "wrapped diagonal"}) {
    KtShader *a = stripe(name, 0.3f, 0.15f), *b = stripe(name, 0.3f, 0.15f);
    put_size(b, 0.2f);
    for (int i = -20; i <= 20; ++i) {
      EXPECT_TRUE(near(at_st(a, 0.13f * i, 0.07f * i), at_st(b, 0.13f * i, 0.07f * i))) << name;
    }
  }
}

}  // namespace
