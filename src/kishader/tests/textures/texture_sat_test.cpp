// Summed-area tables: the table and mean of a small texture, the split of footprints
// at the wrap lines, whole and fractional rectangles against brute force and the
// exact integral of the texel boxes, footprints wider than the texture that must
// stay inside the table, the integer area functions, huge coordinates, and the half
// widths of rough sampling under a real view.

#include <algorithm>
#include <cstring>

#include "kiview.h"
#include "texture_test.h"
#include "textures/si_texture_build.h"

namespace {

using namespace textest;
using shadetest::context;

double pattern(int x, int y, int c) { return (x * 37 + y * 101 + c * 61) % 256; }

TEST_F(TextureTest, TheTableOfTwoByTwoTexelsAndItsMean) {
  auto texel = [](int x, int y, int) { return 10.0 * (1 + x + 2 * y); };  // {10, 20; 30, 40}
  KtTexture *t = make_texture(2, 2, 8, texel, 1);
  ASSERT_EQ(t->kind, KI_TEXTURE_KIND_SAT);
  const auto *S = static_cast<const KtNat32 *>(t->sat);
  const KtNat32 rows[9] = {0, 0, 0, 0, 10, 30, 0, 40, 100};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(S[k], rows[k]) << k;
  EXPECT_FLOAT_EQ(t->average_colour[0], static_cast<float>(100 * (1.0 / 255) / 4));
  EXPECT_EQ(t->average_colour[2], t->average_colour[0]);
  EXPECT_EQ(t->sat_row_stride, 3u);
  EXPECT_FLOAT_EQ(t->half_texel_s, 0.25f);
  KiTextureDestroy(t);
}

// Records the rectangles an area function is given.
std::vector<KtSTRect> g_parts;
void record(KtTexture *, const KtSTRect *r, KtNat32, KtFloat *value, KtFloat *) {
  g_parts.push_back(*r);
  value[0] = 1;
}

TEST_F(TextureTest, FootprintsAreShiftedIntoThePeriodAndSplitAtItsEdges) {
  KtTexture *t = make_texture(4, 4, 8, pattern, 1);
  t->area_fn_1comp = record;
  struct Case {
    KtSTRect in;
    std::vector<KtSTRect> parts;
  };
  const Case cases[] = {
      {{0.9f, 1.1f, 0.2f, 0.3f}, {{0.9f, 1.0f, 0.2f, 0.3f}, {0.0f, 0.1f, 0.2f, 0.3f}}},
      {{1.0f, 1.2f, 0.2f, 0.3f}, {{0.0f, 0.2f, 0.2f, 0.3f}}},
      {{-1.0f, -0.8f, 0.2f, 0.3f}, {{1.0f, 1.0f, 0.2f, 0.3f}, {0.0f, 0.2f, 0.2f, 0.3f}}},
      {{-0.25f, -0.125f, 2.5f, 2.75f}, {{0.75f, 0.875f, 0.5f, 0.75f}}},
      {{0.2f, 0.4f, 0.9f, 1.3f}, {{0.2f, 0.4f, 0.9f, 1.0f}, {0.2f, 0.4f, 0.0f, 0.3f}}},
      {{0.75f, 1.25f, 0.5f, 1.5f},
       {{0.75f, 1.0f, 0.5f, 1.0f}, {0.0f, 0.25f, 0.5f, 1.0f}, {0.75f, 1.0f, 0.0f, 0.5f}, {0.0f, 0.25f, 0.0f, 0.5f}}},
  };
  for (const Case &c : cases) {
    g_parts.clear();
    KtFloat colour[3] = {}, weight = 0;
    si_split_on_ints(t, 1, &c.in, 4, colour, &weight);
    ASSERT_EQ(g_parts.size(), c.parts.size()) << c.in.s0;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_NEAR(g_parts[i].s0, c.parts[i].s0, 1e-6) << c.in.s0 << " part " << i;
      EXPECT_NEAR(g_parts[i].s1, c.parts[i].s1, 1e-6) << c.in.s0 << " part " << i;
      EXPECT_NEAR(g_parts[i].t0, c.parts[i].t0, 1e-6) << c.in.s0 << " part " << i;
      EXPECT_NEAR(g_parts[i].t1, c.parts[i].t1, 1e-6) << c.in.s0 << " part " << i;
    }
    EXPECT_EQ(colour[0], static_cast<float>(c.parts.size())) << "the parts' values are summed";
  }
  KiTextureDestroy(t);
}

TEST_F(TextureTest, TheBudgetChoosesFractionalCornersOrWholeTexels) {
  KtTexture *t = make_texture(8, 8, 8, pattern, 1);
  // 3 texels wide: fractional corners, the exact area.
  KtSTRect three{0.8f / 8, 3.8f / 8, 1.5f / 8, 2.5f / 8};
  KtFloat value = 0, weight = 0;
  ks_si_get_1comp_sat_area_colour(t, &three, 4, &value, &weight);
  EXPECT_NEAR(weight, 3.0, 1e-5);
  EXPECT_NEAR(value / weight / 255.0, box_mean(8, 8, pattern, 0, three.s0, three.s1, three.t0, three.t1) / 255.0, 1e-5);
  // 6 texels wide: the texel-aligned box about it, columns 0 to 6, rows 1 to 2.
  KtSTRect six{0.8f / 8, 6.8f / 8, 1.5f / 8, 2.5f / 8};
  value = weight = 0;
  ks_si_get_1comp_sat_area_colour(t, &six, 4, &value, &weight);
  EXPECT_EQ(weight, 7.0f * 2.0f);
  double sum = 0;
  for (int y = 1; y <= 2; ++y)
    for (int x = 0; x <= 6; ++x) sum += pattern(x, y, 0);
  EXPECT_EQ(value, static_cast<float>(sum));
  KiTextureDestroy(t);
}

TEST_F(TextureTest, AreaMeansMatchBruteForceAndTheIntegralOfTheTexelBoxes) {
  const int W = 16, H = 8;
  for (int depth : {24, 96}) {
    auto texel = [depth](int x, int y, int c) { return depth == 96 ? pattern(x, y, c) / 64.0 : pattern(x, y, c); };
    KtTexture *t = make_texture(W, H, depth, texel, 3);
    const double unit = depth == 96 ? 1.0 : 1.0 / 255.0;
    struct Rect {
      double s0, s1, t0, t1;
      bool whole;  // larger than the budget of 2 texels
    };
    const Rect rects[] = {{0.1, 0.15, 0.3, 0.4, false}, {0.52, 0.6, 0.05, 0.2, false}, {0.1, 0.7, 0.2, 0.9, true},
                          {0.0, 1.0, 0.0, 1.0, true},   {0.33, 0.34, 0.71, 0.72, false}};
    for (const Rect &r : rects) {
      SCOPED_TRACE(testing::Message() << "depth " << depth << " [" << r.s0 << ", " << r.s1 << "] x [" << r.t0 << ", "
                                      << r.t1 << "]");
      const KtSTRect rect{float(r.s0), float(r.s1), float(r.t0), float(r.t1)};
      FixedFootprint f({rect});
      const std::vector<float> v = area(t, 0.5, 0.5);
      EXPECT_EQ(f.method, 1);
      EXPECT_EQ(f.clamp, 1u);
      EXPECT_EQ(context()->aa_state->min_half_width_s, t->half_texel_s);
      for (int c = 0; c < 3; ++c) {
        if (r.whole) {
          // The whole texels about the rectangle, by brute force.
          const int i0 = int(rect.s0 * W), i1 = std::min(int(rect.s1 * W) + 1, W);
          const int j0 = int(rect.t0 * H), j1 = std::min(int(rect.t1 * H) + 1, H);
          double sum = 0;
          for (int y = j0; y < j1; ++y)
            for (int x = i0; x < i1; ++x) sum += texel(x, y, c);
          EXPECT_FLOAT_EQ(v[c], static_cast<float>(sum / ((i1 - i0) * (j1 - j0)) * unit)) << c;
        } else {
          const double exact = box_mean(W, H, texel, c, rect.s0, rect.s1, rect.t0, rect.t1);
          EXPECT_NEAR(v[c], exact * unit, depth == 96 ? 2e-4 : 2e-6) << c;
          EXPECT_NEAR(exact, fine_mean(W, H, texel, c, rect.s0, rect.s1, rect.t0, rect.t1, 400), depth == 96 ? 0.02 : 1.0);
        }
      }
    }
    KiTextureDestroy(t);
  }
}

TEST_F(TextureTest, AFootprintAcrossTheEdgeAveragesBothSidesAndAWiderOneStaysInTheTable) {
  const int W = 10, H = 10;
  KtTexture *t = make_texture(W, H, 24, pattern, 3);
  // Across s = 1 within the budget (a larger one): the parts on both sides of the edge.
  context()->aa_state->sample_budget = 1000;
  context()->aa_state->rectangles_wanted = 1;
  FixedFootprint f({KtSTRect{0.93f, 1.11f, 0.22f, 0.37f}});
  std::vector<float> v = area(t, 0.5, 0.5);
  for (int c = 0; c < 3; ++c) {
    const double a = box_mean(W, H, pattern, c, 0.93f, 1.0, 0.22f, 0.37f) * (1.0 - 0.93f);
    const double b = box_mean(W, H, pattern, c, 0.0, 1.11f - 1.0f, 0.22f, 0.37f) * (1.11f - 1.0f);
    EXPECT_NEAR(v[c], (a + b) / (1.11f - 0.93f) / 255.0, 1e-5) << c;
  }
  // Wider than two periods with fractional corners: the far part is clamped to the
  // texture (the whole texture's mean weighs in by its area).
  f.set({KtSTRect{0.25f, 2.75f, 0.5f, 0.6f}});
  v = area(t, 0.5, 0.5);
  for (int c = 0; c < 3; ++c) {
    const double a = box_mean(W, H, pattern, c, 0.25, 1.0, 0.5f, 0.6f) * 0.75;
    const double b = box_mean(W, H, pattern, c, 0.0, 1.0, 0.5f, 0.6f) * 1.0;
    EXPECT_NEAR(v[c], (a + b) / 1.75 / 255.0, 1e-5) << c;
  }
  f.set({KtSTRect{0.4f, 0.45f, 0.1f, 7.9f}});
  v = area(t, 0.5, 0.5);
  EXPECT_GE(v[0], 0.0f);
  EXPECT_LE(v[0], 1.0f);
  // The one-component functions likewise, and a footprint that is nothing still divides.
  f.set({KtSTRect{0.25f, 2.75f, 0.5f, 0.6f}});
  v = area(t, 0.5, 0.5, 1);
  EXPECT_NEAR(v[0], (box_mean(W, H, pattern, 0, 0.25, 1.0, 0.5f, 0.6f) * 0.75 +
                     box_mean(W, H, pattern, 0, 0.0, 1.0, 0.5f, 0.6f)) / 1.75 / 255.0, 1e-5);
  f.set({KtSTRect{0.5f, 0.5f, 0.5f, 0.5f}});
  v = area(t, 0.5, 0.5);
  EXPECT_EQ(v[0], 0.0f);
  KiTextureDestroy(t);
}

TEST_F(TextureTest, OneComponentMeansOfTinyFootprintsAreTheTexels) {
  // A footprint of a ten-thousandth of a texel each way: its size in texels is far
  // below the smallest weight three components divide by, and one component still
  // gives the texel's own value.
  KtTexture *t = make_texture(10, 10, 24, [](int, int, int) { return 200.0; }, 3);
  FixedFootprint f({KtSTRect{0.505f, 0.50501f, 0.505f, 0.50501f}});
  const std::vector<float> v = area(t, 0.505, 0.505, 1);
  EXPECT_NEAR(v[0], 200.0f / 255.0f, 0.01f);
  KiTextureDestroy(t);
}

TEST_F(TextureTest, HugeCoordinatesAreClampedAndReported) {
  KtTexture *t = make_texture(4, 4, 24, pattern, 3);
  kitest::DiagnosticCapture diags;
  FixedFootprint f({KtSTRect{-3e9f, 5e9f, 0.25f, 0.5f}});
  const std::vector<float> v = area(t, 0.5, 0.5);
  ASSERT_EQ(diags.numbered(KI_DIAG_TEXTURE_CLAMPED).size(), 1u);
  EXPECT_EQ(diags.numbered(KI_DIAG_TEXTURE_CLAMPED)[0].status, 0x28000002u);
  for (float x : v) EXPECT_TRUE(x >= 0.0f && x <= 1.0f) << x;
  // One component: no clamp, no report, still inside the table.
  diags.clear();
  f.set({KtSTRect{-3e30f, 5e30f, -1e20f, 1e20f}});
  const float one = area(t, 0.5, 0.5, 1)[0];
  EXPECT_FALSE(diags.has(KI_DIAG_TEXTURE_CLAMPED));
  EXPECT_TRUE(one >= 0.0f && one <= 1.0f) << one;
  KiTextureDestroy(t);
}

TEST_F(TextureTest, NegativeFloatSumsGiveZeroChannels) {
  auto texel = [](int x, int, int c) { return c == 1 ? -0.0001 : (c == 0 ? 0.5 : 0.25 * x); };
  KtTexture *t = make_texture(4, 4, 96, texel, 3);
  FixedFootprint f({KtSTRect{0.3f, 0.35f, 0.3f, 0.35f}});
  const std::vector<float> v = area(t, 0.5, 0.5);
  EXPECT_NEAR(v[0], 0.5, 1e-5);
  EXPECT_EQ(v[1], 0.0f);
  KiTextureDestroy(t);
}

TEST_F(TextureTest, TheIntegerAreaFunctionsWorkInEighthsOfATexel) {
  ASSERT_EQ(set_bool(KI_CTL_SHADING_SAT_BUILD, 0), 0u);
  KtTexture *t = make_texture(16, 16, 24, pattern, 3);
  EXPECT_EQ(t->area_fn_3comp, ks_si_get_3comp_int_sat_area_colour);
  FixedFootprint f({});
  for (const KtSTRect r : {KtSTRect{0.125f, 0.1875f, 0.25f, 0.3125f}, KtSTRect{0.1f, 0.9f, 0.2f, 0.7f},
                           KtSTRect{0.51f, 0.58f, 0.33f, 0.41f}}) {
    f.set({r});
    const std::vector<float> v = area(t, 0.5, 0.5);
    KtFloat value[3] = {}, weight = 0;
    ks_si_get_3comp_sat_area_colour(t, &r, context()->aa_state->sample_budget, value, &weight);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[c], value[c] / weight / 255.0, 0.02) << r.s0 << " channel " << c;
  }
  // Texel-aligned rectangles are exact in eighths too.
  f.set({KtSTRect{0.125f, 0.1875f, 0.25f, 0.3125f}});
  EXPECT_FLOAT_EQ(area(t, 0.5, 0.5)[1], static_cast<float>(pattern(2, 4, 1) / 255.0));
  KiTextureDestroy(t);
  // A total beyond 0x3FFFFFF keeps the double functions.
  KtTexture *bright = make_texture(600, 600, 8, [](int, int, int) { return 255.0; }, 1);
  EXPECT_EQ(bright->area_fn_3comp, ks_si_get_3comp_sat_area_colour);
  KiTextureDestroy(bright);
}

TEST_F(TextureTest, PointSamplesOfTheTableAreItsTexels) {
  KtTexture *t = make_texture(5, 3, 24, pattern, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(point(t, (x + 0.5) / 5, (y + 0.5) / 3)[c], pattern(x, y, c) / 255.0, 1e-6);
  EXPECT_NEAR(point(t, 1 - 1e-8, 0.1)[0], pattern(0, 0, 0) / 255.0, 1e-6);
  KiTextureDestroy(t);
}

// Rough sampling under a real view: a 90-degree perspective view from z = 10 onto the
// plane z = 0, 100 x 100 pixels (5 pixels a world unit at the plane).
class RoughTest : public ::testing::Test {
 protected:
  shadetest::Kernel kernel{shadetest::Modules{.view = true, .polygons = true, .images = true}};
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    const KtPoint from{0, 0, 10}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 90.0), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, 100, 100, 1), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    ASSERT_EQ(KiSystemUpdate(), 0u);
    ASSERT_EQ(set_mode(0xF7F & ~0x002u), 0u);  // eye samples sample rough
    ASSERT_EQ(KiShadingInitialiseImage(3), 0u);
    KtShaderGlobals *g = context()->globals;
    g->Pw = &g->Pw_storage;
    g->dPds = &g->dPds_storage;
    g->dPdt = &g->dPdt_storage;
    g->Pw_storage = KtPoint{0, 0, 0};
    g->dPds_storage = KtVector{1, 0, 0};
    g->dPdt_storage = KtVector{0, 1, 0};
    g->xs = 50;
    context()->aa_state->current_index = KI_AA_INDEX_EYE;
  }
  void TearDown() override {
    context()->aa_state->current_index = 0;
    KiShadingTerminateImage();
  }
  // The sampler's result against the same rectangle summed directly.
  void expect_half_width(KtTexture *t, double s, double tc, double ds, double half) {
    KtShaderGlobals *g = context()->globals;
    g->ds = g->dt = static_cast<float>(ds);
    const std::vector<float> v = area(t, s, tc, 3);
    const KtSTRect rect{float(s - half), float(s + half), float(tc - half), float(tc + half)};
    KtFloat sum[3] = {}, weight = 0;
    si_split_on_ints(t, 3, &rect, context()->aa_state->sample_budget, sum, &weight);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(v[c], sum[c] / weight / 255.0, 1e-6) << "ds " << ds << " channel " << c;
  }
};

TEST_F(RoughTest, HalfWidthsStayBetweenHalfATexelAnd0_4999) {
  KtTexture *t = make_texture(16, 16, 24, pattern, 3);
  ASSERT_EQ(t->size_f, 16.0f);
  const double s = 4.25 / 16, tc = 9.25 / 16;
  expect_half_width(t, s, tc, 1.0, 0.1);       // 5 pixels over the texture: 0.5 / 5
  expect_half_width(t, s, tc, 100.0, 0.5 / 16);  // raised to half a texel
  expect_half_width(t, s, tc, 0.01, 0.4999);     // capped
  // Half a texel about a point a quarter into a texel reads a quarter of its neighbour.
  context()->globals->ds = context()->globals->dt = 100.0f;
  const std::vector<float> v = area(t, s, tc, 3);
  const double expected = (0.25 * 0.25 * pattern(3, 8, 0) + 0.75 * 0.25 * pattern(4, 8, 0) +
                           0.25 * 0.75 * pattern(3, 9, 0) + 0.75 * 0.75 * pattern(4, 9, 0)) / 255.0;
  EXPECT_NEAR(v[0], expected, 1e-5);
  // A mip-map rough sample of a texture spanning less than a pixel is its mean.
  KtTexture *m = make_texture(16, 16, 24, pattern, 3, false);
  context()->globals->ds = context()->globals->dt = 0.01f;
  EXPECT_NEAR(area(m, s, tc, 3)[1], m->average_colour[1], 1e-6);
  KiTextureDestroy(m);
  KiTextureDestroy(t);
}

}  // namespace
