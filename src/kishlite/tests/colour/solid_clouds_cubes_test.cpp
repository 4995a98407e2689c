// "solid clouds" and "cubes": the octave sum and its amplitudes, a detail below one
// (the Range relaxed), the point scale and lattice frequency of a zero scale; the
// cubes' signs per axis, the stretched period and the far end of a negative lattice
// plane.

#include <cmath>

#include "ki_noise.h"
#include "lt_colour_test.h"

namespace {

using lttest::blend;
using lttest::near;

constexpr KtColour kBlue{0, 0, 1}, kWhite{1, 1, 1}, kBlack{0, 0, 0};
enum : KtNat32 { uPointScale, uAmplitude, uCloudParams };

class Clouds : public lttest::Colours {
 protected:
  KtShader *clouds(KtInt32 detail, float scale = 1) {
    return shader("solid clouds", {{"detail", lttest::typed(KI_TYPE_INT32, static_cast<KtNat32>(detail))},
                                   {"scale", ki::data_float(scale)}});
  }
  KtColour both(KtShader *s, const KtPoint &p) {
    const KtColour preview = at_p(s, p);
    EXPECT_TRUE(near(at_p(s, p, kFull), preview));
    return preview;
  }
};

// With one octave v = 2 |0.5 - n| at the point scaled by 10 / scale: the texts' one
// octave gives the same.
TEST_F(Clouds, OneOctaveIsTwiceTheNoisesDistanceFromItsMiddle) {
  KtShader *s = clouds(1, 2);
  EXPECT_FLOAT_EQ(lttest::data_of(s)->uniforms[uPointScale].value.flt, 5);
  EXPECT_FLOAT_EQ(lttest::data_of(s)->uniforms[uAmplitude].value.flt, 2);
  for (int i = 0; i < 30; ++i) {
    const KtPoint p{0.037f * i, -0.021f * i, 0.3f + 0.011f * i}, q{5 * p.x, 5 * p.y, 5 * p.z};
    const float v = 2 * std::fabs(0.5f - KiNoise3(&q));
    EXPECT_TRUE(near(both(s, p), blend(kBlue, kWhite, v), 1e-6f)) << i;
  }
}

// The first octave's amplitude makes all of them add up to 2: where every octave
// sees the same noise n (the lattice points, where the default noise is 0.51), the
// sum is 2 |0.5 - n| whatever the detail, so a noise of 0.5 would give the
// background and one of 0 or 1 the clouds colour.
TEST_F(Clouds, TheOctavesAmplitudesAddUpToTwo) {
  const KtPoint lattice{3, -2, 7};
  const float n = KiNoise3(&lattice);
  ASSERT_NEAR(n, 0.51f, 1e-6f) << "the default noise at a lattice point";
  const struct {
    KtInt32 detail;
    float amplitude;
  } cases[] = {{1, 2}, {2, 1.3333334f}, {3, 1.1428572f}, {4, 1.0666667f}, {7, 128.0f / 127}, {10, 1024.0f / 1023}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.detail);
    KtShader *s = clouds(c.detail, 10);  // point scale 1: P's octaves are all lattice points
    EXPECT_FLOAT_EQ(lttest::data_of(s)->uniforms[uAmplitude].value.flt, c.amplitude);
    EXPECT_EQ(lttest::data_of(s)->uniforms[uCloudParams].value.hpoint.y, c.amplitude);
    EXPECT_TRUE(near(both(s, lattice), blend(kBlue, kWhite, 2 * std::fabs(0.5f - n)), 1e-6f));
  }
}

// A detail below one, out of its Range, counts as one octave for the amplitude
// instead of an infinite one; with no octave summed the colour is the background.
TEST_F(Clouds, ADetailBelowOneKeepsAFiniteAmplitude) {
  lttest::RangeRelaxed relaxed;
  for (KtInt32 detail : {0, -3}) {
    SCOPED_TRACE(detail);
    KtShader *s = clouds(detail);
    const float a = lttest::data_of(s)->uniforms[uAmplitude].value.flt;
    EXPECT_TRUE(std::isfinite(a));
    EXPECT_FLOAT_EQ(a, 2);
    EXPECT_TRUE(near(both(s, KtPoint{0.3f, 0.2f, 0.1f}), kBlue));
  }
}

// A zero scale gives the point scale 10000000; the reset asks the program for P.
TEST_F(Clouds, AZeroScaleAndTheProgramsGlobals) {
  lttest::RangeRelaxed relaxed;
  KtShader *s = clouds(2, 0);
  const KtShaderData *d = lttest::data_of(s);
  EXPECT_FLOAT_EQ(d->uniforms[uPointScale].value.flt, 1e7f);
  EXPECT_EQ(d->uniforms[uCloudParams].value.hpoint.x, 1e7f);
  EXPECT_EQ(d->uniforms[uCloudParams].value.hpoint.z, 0);
  EXPECT_EQ(d->flags[7], 0x4u);
}

class Cubes : public lttest::Colours {
 protected:
  KtColour both(KtShader *s, const KtPoint &p) {
    const KtColour preview = at_p(s, p);
    EXPECT_TRUE(near(at_p(s, p, kFull), preview));
    return preview;
  }
};

// Each axis in the lower half of its period gives -1, in the upper half +1; a
// positive product is the odd colour. The period is 1.00017 x scale: x = 1 is still
// in the upper half, the sign flips only at 1.00017.
TEST_F(Cubes, TheSignsOfTheThreeAxesPickTheColour) {
  KtShader *s = shader("cubes");
  EXPECT_NEAR(lttest::data_of(s)->uniforms[0].value.flt * 1.0f, 0.99983f, 1e-5f);
  const struct {
    KtPoint p;
    KtColour want;
  } cases[] = {
      {{0.3f, 0.3f, 0.3f}, kBlack},       {{0.5f, 0.01f, 0.49f}, kBlack},   {{0.7f, 0.3f, 0.3f}, kWhite},
      {{0.3f, 0.7f, 0.3f}, kWhite},       {{0.3f, 0.3f, 0.7f}, kWhite},     {{0.7f, 0.7f, 0.3f}, kBlack},
      {{0.7f, 0.7f, 0.7f}, kWhite},       {{0.9f, 0.3f, 0.3f}, kWhite},     {{1.0f, 0.3f, 0.3f}, kWhite},
      {{1.0002f, 0.3f, 0.3f}, kBlack},    {{-0.3f, 0.3f, 0.3f}, kWhite},    {{-0.7f, 0.3f, 0.3f}, kBlack},
      {{2.3f, -1.7f, 0.3f}, kBlack},     {{2.7f, -1.7f, 0.3f}, kWhite},
  };
  for (const auto &c : cases) {
    EXPECT_TRUE(near(both(s, c.p), c.want)) << c.p.x << ", " << c.p.y << ", " << c.p.z;
  }
}

// A zero scale gives the lattice frequency 1000000. On a negative whole lattice
// coordinate the fraction is 1, the upper half (the real-time texts' fract gives 0
// there, the lower half); on a positive one it is 0, the lower half.
TEST_F(Cubes, AZeroScaleAndTheLatticePlanes) {
  lttest::RangeRelaxed relaxed;
  KtShader *s = shader("cubes", {{"scale", ki::data_float(0)}});
  const KtShaderData *d = lttest::data_of(s);
  EXPECT_EQ(d->uniforms[0].value.flt, 1e6f);
  EXPECT_EQ(d->uniforms[3].value.hpoint.x, 1e6f);
  const float low = 1.25e-7f;  // lattice coordinate 0.125: the lower half
  EXPECT_TRUE(near(both(s, KtPoint{-0.5f, low, low}), kWhite)) << "-500000: +1 x -1 x -1";
  EXPECT_TRUE(near(both(s, KtPoint{0.5f, low, low}), kBlack)) << "500000: -1 x -1 x -1";
}

}  // namespace
