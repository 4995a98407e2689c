// Textures in a rendered picture: a checker texture on a quad seen in perspective,
// rendered by the a-buffer (shading method 3) with a colour shader that samples it.
// Every pixel's sample is checked against references made here from the same
// footprint: the nearest texel for point samples, the trilinear value of a pyramid
// of box halvings for mip-maps, and the exact mean of the texel boxes over the
// footprint's rectangles for summed-area tables.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "ar_test.h"
#include "ki_texture.h"
#include "kipoly.h"
#include "si_texture.h"

namespace {

using namespace artest;

constexpr int kTexels = 64;   // the checker's side
constexpr int kSquare = 8;    // texels of one square
constexpr KtNat32 kWidth = 80, kHeight = 60;

double checker(int x, int y, int c) {
  const bool light = ((x / kSquare) + (y / kSquare)) % 2 == 0;
  const double v = light ? 230.0 : 25.0;
  return c == 0 ? v : (c == 1 ? 255.0 - v : std::floor(0.5 * v));
}

// One shading of the colour shader: where, what the sampler gave, and the footprint
// asked again just as the sampler asked it.
struct Sample {
  float s = 0, t = 0;
  float colour[3] = {};
  KtStatus status = 0;
  std::vector<KtSTRect> rects;
};

enum class Use { point, area };
KtTexture *g_texture = nullptr;
Use g_use = Use::area;
std::map<std::pair<int, int>, Sample> g_samples;

KtStatus textured(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  Sample sample;
  sample.s = g->s;
  sample.t = g->t;
  sample.status = g_use == Use::point ? KiTextureSamplePoint(sample.colour, 3, g_texture)
                                      : KiTextureSampleArea(sample.colour, 3, g_texture);
  if (g_use == Use::area) {
    KtAAState *state = ks_si_context()->aa_state;
    const bool sat = si::is_sat_kind(g_texture->kind);
    KtNat32 n = sat ? state->rectangles_wanted : state->squares_wanted;
    KtSTRect *rects = nullptr;
    if (sat) {
      state->min_half_width_s = g_texture->half_texel_s;
      state->min_half_width_t = g_texture->half_texel_t;
    }
    if (KiAAContextGetDecomposedSTArea(KiAAContextGet(), sat ? 1 : 2, 0.45, sat ? 1 : 0, &n, &rects) == 0)
      sample.rects.assign(rects, rects + n);
  }
  g->Co = KtColour{sample.colour[0], sample.colour[1], sample.colour[2]};
  g_samples[{g->xp, g->yp}] = sample;
  return 0;
}

KtStatus keep(KtShaderProto *, void *, void *) { return 0; }

/* ---- references ------------------------------------------------------------------------------------------ */

double wrap(double v) {
  v = std::fmod(v, 1.0);
  if (v < 0) v += 1.0;
  return std::fabs(v - 1.0) < (v + 2.0) * 1e-6 ? 0.0 : v;  // a value that counts as 1 wraps to 0
}

// The exact sum of the texel boxes over [s0, s1] x [t0, t1] (any place: periods are
// walked texel by texel), and its area in texels.
double box_sum(int c, double s0, double s1, double t0, double t1) {
  const double x0 = s0 * kTexels, x1 = s1 * kTexels, y0 = t0 * kTexels, y1 = t1 * kTexels;
  double sum = 0;
  for (double y = std::floor(y0); y < y1; y += 1.0) {
    const double oy = std::min(y + 1, y1) - std::max(y, y0);
    if (oy <= 0) continue;
    for (double x = std::floor(x0); x < x1; x += 1.0) {
      const double ox = std::min(x + 1, x1) - std::max(x, x0);
      if (ox <= 0) continue;
      const int tx = static_cast<int>(((static_cast<long>(x) % kTexels) + kTexels) % kTexels);
      const int ty = static_cast<int>(((static_cast<long>(y) % kTexels) + kTexels) % kTexels);
      sum += ox * oy * checker(tx, ty, c);
    }
  }
  return sum;
}

// The pyramid of box halvings of the (power-of-two) checker, finest first, 8-bit.
std::vector<std::vector<double>> pyramid(int c) {
  std::vector<std::vector<double>> levels(1, std::vector<double>(kTexels * kTexels));
  for (int y = 0; y < kTexels; ++y)
    for (int x = 0; x < kTexels; ++x) levels[0][y * kTexels + x] = checker(x, y, c);
  for (int side = kTexels / 2; side >= 1; side /= 2) {
    const std::vector<double> &from = levels.back();
    std::vector<double> next(side * side);
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const int w = 2 * side;
        next[y * side + x] = std::floor((from[2 * y * w + 2 * x] + from[2 * y * w + 2 * x + 1] +
                                         from[(2 * y + 1) * w + 2 * x] + from[(2 * y + 1) * w + 2 * x + 1]) / 4);
      }
    levels.push_back(std::move(next));
  }
  return levels;
}

double bilinear(const std::vector<double> &level, int side, double s, double t) {
  const double x = side * s, y = side * t;
  const int i = static_cast<int>(x) % side, j = static_cast<int>(y) % side;
  const double fx = x - std::floor(x), fy = y - std::floor(y);
  auto at = [&](int a, int b) { return level[(b % side) * side + (a % side)]; };
  return (1 - fy) * ((1 - fx) * at(i, j) + fx * at(i + 1, j)) + fy * ((1 - fx) * at(i, j + 1) + fx * at(i + 1, j + 1));
}

// Trilinear over the squares: the first square's width chooses the level pair.
double trilinear(const std::vector<std::vector<double>> &p, const std::vector<KtSTRect> &rects) {
  const int n = static_cast<int>(p.size()) - 1;  // levels below the texels
  const float width = rects[0].s1 - rects[0].s0;
  if (!(width < 1.0f)) return p.back()[0];
  const float lod = static_cast<float>(-std::log2(std::max(width, 0.00001f)));
  const int level = std::min(static_cast<int>(std::floor(lod)), n);  // 0 the coarsest
  const double f = lod - std::floor(lod);
  double sum = 0, weights = 0;
  const int count = static_cast<int>(rects.size());
  for (int j = 0; j < count; ++j) {
    const double s = wrap(0.5 * (rects[j].s0 + rects[j].s1)), t = wrap(0.5 * (rects[j].t0 + rects[j].t1));
    const double a = bilinear(p[n - level], kTexels >> (n - level), s, t);
    const double v = level == n ? a : a + (bilinear(p[n - level - 1], kTexels >> (n - level - 1), s, t) - a) * f;
    const double w = count == 1 ? 1.0 : count / 4.0 + std::min(j, count - 1 - j);
    sum += w * v;
    weights += w;
  }
  return sum / weights;
}

class TexturePictureTest : public AdvancedTest {
 protected:
  std::vector<KtNat8> texels;
  void SetUp() override {
    AdvancedTest::SetUp();
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_COLOUR, "textured", textured));
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "keep", keep));
    for (int y = 0; y < kTexels; ++y)
      for (int x = 0; x < kTexels; ++x)
        for (int c = 0; c < 3; ++c) texels.push_back(static_cast<KtNat8>(checker(x, y, c)));
    // The eye above the near edge of a floor that runs away from it.
    const KtPoint from{0, -5, 3}, to{0, 4, 0};
    const KtVector up{0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 55.0), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, kWidth, kHeight, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 0.5, 100.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    ASSERT_EQ(KiSystemUpdate(), 0u);
    // Counts of the footprint kept as set below (quality 3 leaves them), with a budget
    // that integrates every rectangle exactly.
    ASSERT_EQ(set_enum(KI_CTL_SHADING_WRAPPED_IMAGE_QUALITY, 3), 0u);
    KtAAState *state = ks_si_context()->aa_state;
    state->rectangles_wanted = 3;
    state->squares_wanted = 5;
    state->sample_budget = 100000;
    // The floor z = 0, x in [-4, 4], y in [0, 12], the texture twice across and three
    // times along.
    const std::vector<KtFloat> world{-4, 0, 0, 4, 0, 0, 4, 12, 0, -4, 12, 0};
    const std::vector<KtFloat> normals{0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const std::vector<KtFloat> st{0, 0, 2, 0, 2, 3, 0, 3};
    const KtNat32 codes[3] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS};
    const _data values[3] = {ki::data_ptr(world.data()), ki::data_ptr(normals.data()), ki::data_ptr(st.data())};
    KtPrim *floor = KiPrimitiveCreatePolygon(4, 3, codes, values);
    ASSERT_NE(floor, nullptr);
    KiPrimitiveSetTag(floor, KiPrimitiveTagGenerate());
    KtMaterial *m = material("keep");
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "textured"), 0u);
    // The shader reads texture coordinates: polygons give it their derivatives.
    const KtNat32 uses_coordinates = 1;
    ASSERT_EQ(KsShaderSetFlags(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), KI_SHADER_FLAG_TEXSPACE, &uses_coordinates),
              0u);
    KiPrimitiveSetMaterial(floor, m);
    prims.push_back(floor);
    scene();
    ASSERT_EQ(set_enum(KI_CONTROL_SR_PIXEL_FORMAT, KI_SR_FORMAT_RGBA_FLOAT), 0u);
  }
  void TearDown() override {
    KiTextureDestroy(g_texture);
    g_texture = nullptr;
    AdvancedTest::TearDown();
  }
  // Renders with the texture of the mode's kind and the way of sampling.
  void render(bool sat, Use use) {
    ASSERT_EQ(set_bits(sat ? 0xF7Fu : 0xF7Eu), 0u);
    KiTextureDestroy(g_texture);
    g_texture = ks_si_create_texture_map(0, 0, texels.data(), KI_IMAGE_FORMAT_RGB, 3, kTexels, kTexels, 0, nullptr, 0);
    ASSERT_NE(g_texture, nullptr);
    ASSERT_EQ(si::is_sat_kind(g_texture->kind), sat);
    g_use = use;
    g_samples.clear();
    capture_rows(4, static_cast<KtInt32>(kWidth));
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
    ASSERT_GT(g_samples.size(), kWidth * kHeight / 4) << "the floor fills much of the picture";
  }
  static KtStatus set_bits(KtBitfield mode) {
    _data d = ki::data_bits(mode);
    return KiControlSet(KI_CTL_SHADING_ANTIALIASING_MODE, &d);
  }
  // The picture as a portable pixmap, for a person to look at.
  void save(const std::string &name) {
    const std::string path = ::testing::TempDir() + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    std::fprintf(f, "P6\n%u %u\n255\n", kWidth, kHeight);
    for (KtNat32 y = 0; y < kHeight; ++y)
      for (KtNat32 x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c) {
          const auto &row = rows().rows.at(y);
          std::fputc(static_cast<int>(std::clamp(row[4 * x + c], 0.0f, 1.0f) * 255.0f + 0.5f), f);
        }
    std::fclose(f);
  }
};

TEST_F(TexturePictureTest, PointSamplesAreTheNearestTexels) {
  render(true, Use::point);
  for (const auto &[pixel, s] : g_samples) {
    const int x = std::min(kTexels - 1, static_cast<int>(wrap(s.s) * kTexels));
    const int y = std::min(kTexels - 1, static_cast<int>(wrap(s.t) * kTexels));
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(s.colour[c], checker(x, y, c) / 255.0, 1e-6) << pixel.first << "," << pixel.second << " channel " << c;
  }
  save("texture_point.ppm");
}

TEST_F(TexturePictureTest, MipMapSamplesAreTrilinearOverTheFootprintsSquares) {
  render(false, Use::area);
  std::vector<std::vector<double>> p[3] = {pyramid(0), pyramid(1), pyramid(2)};
  int filtered = 0;
  for (const auto &[pixel, s] : g_samples) {
    ASSERT_FALSE(s.rects.empty()) << pixel.first << "," << pixel.second;
    ASSERT_EQ(s.status, 0u);
    if (s.rects[0].s1 - s.rects[0].s0 > 1.0f / kTexels) ++filtered;
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(s.colour[c], trilinear(p[c], s.rects) / 255.0, 2e-4) << pixel.first << "," << pixel.second << " channel " << c;
  }
  EXPECT_GT(filtered, 100) << "far pixels cover several texels";
  save("texture_mip.ppm");
}

TEST_F(TexturePictureTest, SummedAreaSamplesAreTheMeanOverTheFootprintsRectangles) {
  render(true, Use::area);
  int wrapped = 0;
  for (const auto &[pixel, s] : g_samples) {
    ASSERT_FALSE(s.rects.empty()) << pixel.first << "," << pixel.second;
    for (int c = 0; c < 3; ++c) {
      double sum = 0, area = 0;
      for (const KtSTRect &r : s.rects) {
        sum += box_sum(c, r.s0, r.s1, r.t0, r.t1);
        area += (r.s1 - r.s0) * (r.t1 - r.t0) * kTexels * kTexels;
        if (c == 0 && std::floor(r.s0) != std::floor(r.s1)) ++wrapped;
      }
      ASSERT_NEAR(s.colour[c], sum / area / 255.0, 2e-4) << pixel.first << "," << pixel.second << " channel " << c;
    }
  }
  EXPECT_GT(wrapped, 0) << "some footprints cross the texture's edge";
  save("texture_sat.ppm");
}

}  // namespace
