// The backgrounds, the edge transparency and the blue marble, one sample at a time.

#include "ki_diag_capture.h"
#include "kiscrbuf.h"
#include "np_shading.h"

namespace {

using namespace nptest;

using Backgrounds = NprTest;

// Feeds hand-made samples to the shaders and checks the colour or alpha they leave in the globals
// record. Each test loads its own Instance, sets parameters by name and calls shade() on a fresh
// record, preset so that an untouched result can be recognised. Where the result rests on a
// uniform, refresh() has to come between set() and shade(). Expected values are worked out by
// hand, except for the marble, whose pattern value is computed again beside the shader.
TEST_F(Backgrounds, BufferedImageShowsItsBufferAndLeavesOtherPixelsAlone) {
  Instance s(KI_SHADER_CLASS_BACKGROUND, "buffered image");
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  ASSERT_NE(sb, nullptr);
  const KtNat32 size[2] = {4, 3};
  // Points at size and is used again for the second buffer below, so both must stay in scope until
  // then.
  _data v = ki::data_ptr(size);
  ASSERT_EQ(KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v), 0u);
  ASSERT_EQ(KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR), 0u);
  const _data red = colour(1, 0, 0);
  ASSERT_EQ(KiScreenBufferSetPixel(sb, KI_SCREEN_BUFFER_COLOUR, 2, 1, &red), 0u);
  const KtColour core{0.1f, 0.2f, 0.3f};
  // Cb is both input and output: getting core back means that the shader passed the pixel over.
  const auto sample = [&](KtInt32 x, KtInt32 y) {
    KtShaderGlobals g{};
    g.Cb = core, g.xp = x, g.yp = y;
    s.shade(g);
    return g.Cb;
  };
  expect_colour(sample(2, 1), core, "no buffer yet");
  s.set("buffer", pointer(nullptr));
  expect_colour(sample(2, 1), core, "a null buffer");
  s.set("buffer", pointer(sb));
  expect_colour(sample(2, 1), {1, 0, 0}, "the buffer's pixel");
  // Pixels outside it are the ordinary case of a buffer smaller than the picture: they
  // are passed over without a diagnostic each.
  kitest::DiagnosticCapture capture;
  // For a 4 x 3 buffer, x = 4 and y = 3 are the first column and row outside, and -1 is the last
  // before it on each axis.
  struct Outside {
    KtInt32 x, y;
  } outside[] = {{4, 0}, {0, 3}, {-1, 0}, {0, -1}, {100000, 100000}};
  for (const Outside &o : outside) expect_colour(sample(o.x, o.y), core, "outside the buffer");
  // A buffer whose planes hold its sub-image only: the rest of its size is outside.
  _KtScreenBuffer *part = KiScreenBufferCreate();
  ASSERT_NE(part, nullptr);
  // Columns 1 to 2 and rows 1 to 2, both ends included, so pixel (2, 1) set below lies inside.
  const KtNat32 rect[4] = {1, 2, 1, 2};
  ASSERT_EQ(KiScreenBufferSetControl(part, KI_CONTROL_SCREEN_BUFFER_SIZE, &v) | KiScreenBufferSetSubImage(part, rect) |
                KiScreenBufferAllocateData(part, KI_SCREEN_BUFFER_COLOUR),
            0u);
  ASSERT_EQ(KiScreenBufferSetPixel(part, KI_SCREEN_BUFFER_COLOUR, 2, 1, &red), 0u);
  s.set("buffer", pointer(part));
  expect_colour(sample(2, 1), {1, 0, 0}, "the part's pixel");
  // These lie within the 4 x 3 size but beside the sub-image, so a bounds test on the size alone
  // would let them through.
  for (const Outside &o : {Outside{0, 0}, Outside{3, 2}, Outside{1, 0}})
    expect_colour(sample(o.x, o.y), core, "beside the part");
  // The capture has been open since before the first outside sample, so this covers both buffers.
  EXPECT_FALSE(capture.has(728));
  KiScreenBufferDestroy(part);
  KiScreenBufferDestroy(sb);
}

TEST_F(Backgrounds, NprImageWithoutABackgroundKeepsTheBackgroundColour) {
  Instance s(KI_SHADER_CLASS_BACKGROUND, "npr image");
  EXPECT_EQ(s.data()->args[0].value.ptr, nullptr) << "cleared at load";
  KtShaderGlobals g{};
  g.Cb = KtColour{0.1f, 0.2f, 0.3f}, g.xp = 3, g.yp = 4;
  s.shade(g);
  expect_colour(g.Cb, {0.1f, 0.2f, 0.3f}, "no background");
}

TEST_F(Backgrounds, EdgeFadesTowardsBothEndsOfT) {
  Instance s(KI_SHADER_CLASS_TRANSPARENCY, "edge");
  const auto alpha = [&](KtFloat t) {
    KtShaderGlobals g{};
    // No expected alpha is negative, so -1 shows up a shader that wrote nothing.
    g.t = t, g.alpha = -1;
    s.shade(g);
    return g.alpha;
  };
  // Defaults: step 0.2, edge 0, centre 1. S(0, 0.2, 0.1) = 0.5.
  struct Row {
    // At t = 0.05 the step is a quarter done: 2 x 0.25^2 = 0.125. The rows above 0.5 mirror those
    // below.
    KtFloat t, alpha;
  } defaults[] = {{0, 0}, {1, 0}, {0.5f, 1}, {0.2f, 1}, {0.8f, 1}, {0.1f, 0.5f}, {0.9f, 0.5f}, {0.05f, 0.125f}};
  for (const Row &r : defaults) EXPECT_NEAR(alpha(r.t), r.alpha, 1e-5) << r.t;
  s.set("edge level", 0.25f);
  s.set("centre level", 0.75f);
  s.set("step size", 0.4f);
  // t = 0.2 is half of the 0.4 step, so alpha is midway between 0.25 and 0.75, which is 0.5.
  for (const Row &r : {Row{0, 0.25f}, Row{1, 0.25f}, Row{0.5f, 0.75f}, Row{0.4f, 0.75f}, Row{0.2f, 0.5f}})
    EXPECT_NEAR(alpha(r.t), r.alpha, 1e-5) << r.t;
}

TEST_F(Backgrounds, BlueMarbleRunsThroughItsSplineAndHoldsItsEnds) {
  Instance s(KI_SHADER_CLASS_COLOUR, "npr blue marble");
  s.refresh();
  EXPECT_EQ(s.uniform(0).flt, 1.0f);
  // Uniform 0 is the reciprocal of the scale. Scales this close to zero give 10000, as 0.0001
  // would, and a tiny negative one gives the same positive value.
  for (KtFloat zero : {0.0f, 0.00005f, -0.00005f}) {
    s.set("scale", zero);
    s.refresh();
    EXPECT_EQ(s.uniform(0).flt, 10000.0f) << zero;
  }
  s.set("scale", 4.0f);
  s.refresh();
  EXPECT_EQ(s.uniform(0).flt, 0.25f);
  // Over many points: the ends of the pattern take the spline's end colour, and every
  // colour lies in the marble's range of blues.
  s.set("scale", 0.37f);
  s.refresh();
  int low = 0, high = 0, between = 0;
  for (int i = 0; i < 4000; ++i) {
    // x advances steadily while y and z cycle with periods 17 and 5, which spreads the samples
    // through space.
    KtPoint p{0.013f * KtFloat(i), 0.7f * KtFloat(i % 17), 0.31f * KtFloat(i % 5)};
    KtShaderGlobals g{};
    g.Pw = &p;
    s.shade(g);
    const KtPoint q{p.x / 0.37f, p.y / 0.37f, p.z / 0.37f};
    // The shader's pattern value computed again: 4v is the position on the spline, so the ends are
    // v below 0 and v above 0.25.
    const KtFloat v = KiTurbulence3(&q, 3) - 0.375f;
    if (v < 0 || 4 * v > 1) {
      expect_colour(g.Co, {0.5f, 0.5f, 0.7f}, "an end of the pattern", 1e-4f);
      ++(v < 0 ? low : high);
    } else {
      EXPECT_GE(g.Co.b, g.Co.r) << "blue";
      EXPECT_LE(g.Co.r, 0.55f);
      EXPECT_NE(g.Co.g, 0.0f) << "not the failure red";
      ++between;
    }
  }
  // The low end and the middle must both occur, or the checks in the loop could pass without being
  // run. The high end is counted but not required.
  EXPECT_GT(low, 0);
  EXPECT_GT(between, 0);
  (void)high;
}

}  // namespace
