// Mip-maps: the pyramid against an independent box reduction (odd sides, single rows
// and columns), the offset header, point and bilinear reads with their wrapping, the
// trilinear value over the squares of a footprint with their weights, and the
// power-of-two resampling of environment-style textures.

#include <algorithm>
#include <cstring>

#include "texture_test.h"
#include "textures/si_texture_build.h"

namespace {

using namespace textest;
using shadetest::context;

double pattern(int x, int y, int c) { return (x * 37 + y * 101 + c * 61) % 256; }
double smooth(int x, int y, int c) { return 0.25 * x + 0.5 * y + c; }  // float texels

KtTexture *mip(int w, int h, int depth, const Texel &texel, KtNat32 channels) {
  return make_texture(w, h, depth, texel, channels, false);
}

// The module's level i (0 the 1 x 1 level) against the reference pyramid.
template <typename T>
void expect_level(const KtTexture *t, const Pyramid &p, KtNat32 i, int c) {
  const size_t r = t->level_count - i;
  ASSERT_LT(r, p.levels.size());
  ASSERT_EQ(t->level_width[i], static_cast<KtNat32>(p.widths[r]));
  ASSERT_EQ(t->level_height[i], static_cast<KtNat32>(p.heights[r]));
  const T *v = static_cast<const T *>(t->levels[i]);
  for (int k = 0; k < p.widths[r] * p.heights[r]; ++k)
    ASSERT_NEAR(static_cast<double>(v[k * t->channels + c]), p.levels[r][k], 1e-4) << "level " << i << " texel " << k;
}

TEST_F(TextureTest, LevelsAreTheBoxReductionOfTheTexels) {
  struct Size {
    int w, h;
  };
  for (const Size s : {Size{1, 1}, Size{5, 3}, Size{1, 4}, Size{7, 9}, Size{16, 8}, Size{3, 1}, Size{13, 2}}) {
    SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
    KtTexture *t = mip(s.w, s.h, 24, pattern, 3);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->kind, KI_TEXTURE_KIND_MIPMAP);
    for (int c = 0; c < 3; ++c) {
      const Pyramid p = box_pyramid(s.w, s.h, pattern, c, false);
      ASSERT_EQ(t->level_count + 1, p.levels.size());
      for (KtNat32 i = 0; i < t->level_count; ++i) expect_level<KtNat8>(t, p, i, c);
      EXPECT_NEAR(t->average_colour[c], p.levels.back()[0] / 255.0, 1e-6);
    }
    KiTextureDestroy(t);
    KtTexture *f = mip(s.w, s.h, 96, smooth, 1);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->kind, KI_TEXTURE_KIND_MIPMAP_FLOAT);
    const Pyramid p = box_pyramid(s.w, s.h, smooth, 0, true);
    for (KtNat32 i = 0; i < f->level_count; ++i) expect_level<KtFloat>(f, p, i, 0);
    // The float mean is the texel of the 1 x 1 level.
    EXPECT_EQ(f->average_colour[0], static_cast<const KtFloat *>(f->levels[0])[0]);
    EXPECT_EQ(f->average_colour[2], f->average_colour[0]);
    KiTextureDestroy(f);
  }
}

TEST_F(TextureTest, OddSidesUseTheirMiddleTexelsTwice) {
  // 5 x 3 halves to 3 x 2, 2 x 1, 1 x 1; the first halving reads columns 0-1, 1-2,
  // 3-4 and rows 0-1, 1-2.
  auto one_hot = [](int x, int y, int) { return x == 1 && y == 1 ? 200.0 : 0.0; };
  KtTexture *t = mip(5, 3, 8, one_hot, 1);
  ASSERT_EQ(t->level_count, 3u);
  const KtNat32 widths[] = {1, 2, 3}, heights[] = {1, 1, 2};
  for (KtNat32 i = 0; i < 3; ++i) {
    EXPECT_EQ(t->level_width[i], widths[i]);
    EXPECT_EQ(t->level_height[i], heights[i]);
  }
  const auto *half = static_cast<const KtNat8 *>(t->levels[2]);
  // Texel (1, 1) lies under output texels (0, 0), (1, 0), (0, 1), (1, 1).
  const KtNat8 expected[6] = {50, 50, 0, 50, 50, 0};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(half[k], expected[k]) << k;
  KiTextureDestroy(t);
  // A single column counts twice: 1 x 4 gives 1 x 2 and 1 x 1, means of two texels.
  KtTexture *column = mip(1, 4, 8, [](int, int y, int) { return 10.0 * (y + 1); }, 1);
  ASSERT_EQ(column->level_count, 2u);
  const auto *l1 = static_cast<const KtNat8 *>(column->levels[1]);
  EXPECT_EQ(l1[0], 15);
  EXPECT_EQ(l1[1], 35);
  EXPECT_EQ(static_cast<const KtNat8 *>(column->levels[0])[0], 25);
  KiTextureDestroy(column);
}

TEST_F(TextureTest, TheBlockLeadsWithItsSizeAndTheOffsetsOfItsLevels) {
  KtTexture *t = mip(5, 3, 24, pattern, 3);
  auto word = [&](KtNat32 i) {
    KtNat32 w;
    std::memcpy(&w, static_cast<const KtNat8 *>(t->block) + 4 * i, 4);
    return w;
  };
  EXPECT_EQ(word(0), t->block_bytes);
  for (KtNat32 i = 0; i < t->level_count; ++i)
    EXPECT_EQ(word(1 + i), static_cast<KtNat32>(static_cast<KtNat8 *>(t->levels[i]) - static_cast<KtNat8 *>(t->block)));
  EXPECT_EQ(word(1 + t->level_count), static_cast<KtNat32>(static_cast<KtNat8 *>(t->pixels) - static_cast<KtNat8 *>(t->block)));
  EXPECT_EQ(t->levels[t->level_count], t->pixels);
  EXPECT_EQ(static_cast<KtNat8 *>(t->pixels) + t->pixel_bytes, static_cast<KtNat8 *>(t->block) + t->block_bytes);
  KiTextureDestroy(t);
}

TEST_F(TextureTest, PointSamplesWrapAndReadTheNearestTexel) {
  auto columns = [](int x, int, int) { return 10.0 + 50.0 * x; };
  KtTexture *t = mip(4, 1, 8, columns, 1);
  struct Case {
    double s;
    int column;
  };
  for (const Case c : {Case{0.9999999, 0}, Case{-0.25, 3}, Case{0.5, 2}, Case{1.25, 1}, Case{-3.9, 0}, Case{0.0, 0}}) {
    EXPECT_NEAR(point(t, c.s, 0.5, 1)[0], columns(c.column, 0, 0) / 255.0, 1e-6) << c.s;
    // Three components of a one-channel texture repeat it.
    const std::vector<float> v = point(t, c.s, 0.5, 3);
    EXPECT_EQ(v[1], v[0]);
    EXPECT_EQ(v[2], v[0]);
  }
  KiTextureDestroy(t);
}

TEST_F(TextureTest, BilinearValuesBlendTheLastTexelWithTheFirst) {
  const KtNat8 row[4] = {10, 20, 30, 40};
  EXPECT_NEAR(calculate_tex_float(4, 1, 1, 0.99, 0.0, row), 0.04 * 40 + 0.96 * 10, 1e-4);
  EXPECT_NEAR(calculate_tex_float(4, 1, 1, 0.25, 0.0, row), 20.0, 1e-6) << "no half-texel offset";
  const KtFloat rgb[6] = {1, 2, 3, 5, 7, 11};
  KtFloat c[3];
  calculate_tex_hdri_colour(c, 2, 1, 0.25, 0.0, rgb);
  EXPECT_NEAR(c[0], 3.0, 1e-6);
  EXPECT_NEAR(c[2], 7.0, 1e-6);
}

// An independent trilinear value of one channel at (s, t) for a footprint of width ws.
double trilinear(const Pyramid &p, const KtTexture *t, double s, double tc, double ws) {
  const float lod = static_cast<float>(-std::log2(std::max(ws, 0.00001))) + t->anisotropy_log;
  const int n = static_cast<int>(p.levels.size()) - 1;  // reduced levels
  const int level = std::min(static_cast<int>(std::floor(lod)), n);
  auto bilinear = [&](int i) {  // module level i: pyramid level n - i
    const int r = n - i, w = p.widths[r], h = p.heights[r];
    const double x = w * s, y = h * tc;
    const int x0 = static_cast<int>(x) % w, y0 = static_cast<int>(y) % h;
    const double fx = x - std::floor(x), fy = y - std::floor(y);
    auto at = [&](int a, int b) { return p.levels[r][(b % h) * w + (a % w)]; };
    return (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) + fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
  };
  const double a = bilinear(level);
  if (level == n) return a;
  const double f = lod - std::floor(lod);
  return a + (bilinear(level + 1) - a) * f;
}

TEST_F(TextureTest, AreaSamplesAreTrilinearAtTheFootprintsWidth) {
  KtTexture *t = mip(32, 16, 24, pattern, 3);
  ASSERT_GT(t->anisotropy_log, 0.0f);
  for (int c = 0; c < 3; ++c) {
    const Pyramid p = box_pyramid(32, 16, pattern, c, false);
    for (double ws : {0.001, 0.02, 0.07, 0.3, 0.6}) {
      const double s = 0.37, tc = 0.61;
      const KtSTRect r{static_cast<float>(s - ws / 2), static_cast<float>(s + ws / 2), static_cast<float>(tc - ws / 2),
                       static_cast<float>(tc + ws / 2)};
      FixedFootprint f({r});
      const std::vector<float> v = area(t, s, tc);
      EXPECT_NEAR(v[c], trilinear(p, t, 0.5 * (r.s0 + r.s1), 0.5 * (r.t0 + r.t1), r.s1 - r.s0) / 255.0, 2e-5)
          << "width " << ws << " channel " << c;
      EXPECT_EQ(f.method, 2);
      EXPECT_EQ(f.clamp, 0u);
      EXPECT_EQ(f.asked, context()->aa_state->squares_wanted);
    }
  }
  KiTextureDestroy(t);
}

TEST_F(TextureTest, SquaresWeighTheMiddleOnesMore) {
  // Tiny squares centred on texel positions read the texels themselves.
  auto columns = [](int x, int, int) { return 40.0 * x; };
  KtTexture *t = mip(4, 4, 8, columns, 1);
  auto square = [](double s) { return KtSTRect{float(s - 1e-6), float(s + 1e-6), 0.5f - 1e-6f, 0.5f + 1e-6f}; };
  FixedFootprint f({square(0.0), square(0.25), square(0.5)});
  const float v = area(t, 0.1, 0.5, 1)[0];
  EXPECT_NEAR(v, (0.75 * 0 + 1.75 * 40 + 0.75 * 80) / 3.25 / 255.0, 1e-5);
  // One square: its own centre.
  f.set({square(0.75)});
  EXPECT_NEAR(area(t, 0.1, 0.5, 1)[0], 120 / 255.0, 1e-5);
  // A footprint of the whole texture or more gives the mean colour.
  f.set({KtSTRect{0.0f, 1.0f, 0.0f, 1.0f}});
  EXPECT_NEAR(area(t, 0.1, 0.5, 1)[0], t->average_colour[0], 1e-7);
  f.set({KtSTRect{-1.0f, 2.0f, 0.0f, 1.0f}});
  EXPECT_NEAR(area(t, 0.1, 0.5, 3)[2], t->average_colour[0], 1e-7);
  KiTextureDestroy(t);
}

TEST_F(TextureTest, AreaSamplingFallsBackToPointSamplesWithoutAFootprint) {
  auto columns = [](int x, int, int) { return 40.0 * x; };
  KtTexture *t = mip(4, 4, 8, columns, 1);
  const float at = static_cast<float>(80 / 255.0);
  {  // the decomposition fails
    FixedFootprint f({});
    EXPECT_NEAR(area(t, 0.55, 0.5, 1)[0], at, 1e-6);
    EXPECT_EQ(f.queries, 1);
    // No derivative, or no softness: no query.
    context()->globals->ds = 0.0f;
    EXPECT_NEAR(area(t, 0.55, 0.5, 1)[0], at, 1e-6);
    context()->globals->ds = 1.0f;
    context()->wrapped_softness_inverse = 0.0f;
    EXPECT_NEAR(area(t, 0.55, 0.5, 1)[0], at, 1e-6);
    EXPECT_EQ(f.queries, 1);
    context()->wrapped_softness_inverse = 1.0f;
  }
  // Outside any sample the other slots point-sample only when mode bit 0x004 is clear.
  ASSERT_EQ(context()->aa_state->current_index, 0u);
  EXPECT_NEAR(area(t, 0.55, 0.5, 1)[0], at, 1e-6);
  KiTextureDestroy(t);
}

TEST_F(TextureTest, PowerOfTwoTexturesAreResampledAndKeepAMarginAboutTheirLevels) {
  ASSERT_EQ(set_mode(0xF7E), 0u);
  // A constant texture stays constant; a ramp keeps its first texel at the corner.
  const KtNat8 flat[6] = {90, 90, 90, 90, 90, 90};
  KtTexture *t = ks_si_create_texture_map(1, 0, const_cast<KtNat8 *>(flat), KI_IMAGE_FORMAT_RGB, 1, 3, 2, 0, nullptr, 0);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->size, 4u);
  EXPECT_EQ(t->level0_width, 4u);
  EXPECT_EQ(t->level_count, 2u);
  EXPECT_EQ(t->border_width, 1u);
  const auto *p = static_cast<const KtNat8 *>(t->pixels);
  for (int k = 0; k < 16; ++k) EXPECT_EQ(p[k], 90) << k;
  // Level 1 (2 x 2) and level 0 (1 x 1) have their interiors inside a one-texel margin.
  const auto *l1 = static_cast<const KtNat8 *>(t->levels[1]);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) EXPECT_EQ(l1[(y + 1) * 4 + x + 1], 90);
  EXPECT_EQ(static_cast<const KtNat8 *>(t->levels[0])[4], 90);
  EXPECT_NEAR(t->average_colour[0], 90 / 255.0, 1e-6);
  KiTextureDestroy(t);
  const KtFloat ramp[3] = {0.0f, 3.0f, 6.0f};
  KtTexture *f = ks_si_create_texture_map(1, 0, const_cast<KtFloat *>(ramp), KI_IMAGE_FORMAT_FLOAT, 1, 3, 1, 0, nullptr, 0);
  ASSERT_NE(f, nullptr);
  const auto *q = static_cast<const KtFloat *>(f->pixels);
  EXPECT_EQ(q[0], 0.0f);
  for (int k = 1; k < 4; ++k) EXPECT_GT(q[k], q[k - 1]) << "increasing along the row";
  EXPECT_LE(q[3], 6.0f);
  for (int k = 4; k < 16; ++k) EXPECT_EQ(q[k], q[k % 4]) << "the one source row fills every row";
  KiTextureDestroy(f);
}

}  // namespace
