// The a-buffer's paths for runs of pixels that no edge reaches: each picture equals
// the one every pixel's fragment list gives; a lone polygon is shaded once a pixel;
// of layers over a run only those that can be seen somewhere in it are shaded; a
// see-through polygon under a depth limit below 2 keeps its last shading over a run.

#include <map>

#include "ar_test.h"

namespace {

using namespace artest;

// Shadings by material colour and by pixel.
std::map<int, int> g_shaded;                               // by the shader's tag
std::map<std::pair<int, std::pair<int, int>>, int> g_at;  // by tag and pixel

template <int Tag> KtStatus tinted(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  ++g_shaded[Tag];
  ++g_at[{Tag, {g->xp, g->yp}}];
  // A colour that follows the shading point, so that a sample placed elsewhere shows.
  const KtPoint p = g->P ? *g->P : KtPoint{0, 0, 0};
  const float k = 0.25f * Tag;
  g->Co = KtColour{k, 0.05f * p.x, 0.05f * p.y};
  return 0;
}

class RunTest : public AdvancedTest {
 protected:
  void SetUp() override {
    AdvancedTest::SetUp();
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "tint 1", tinted<1>));
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "tint 2", tinted<2>));
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "tint 3", tinted<3>));
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_TRANSPARENCY, "half", shadetest::half_transparency));
    rendertest::set_view(kWidth, kHeight);
    ASSERT_EQ(set_enum(KI_CONTROL_SR_PIXEL_FORMAT, KI_SR_FORMAT_RGBA_FLOAT), 0u);
  }
  void TearDown() override {
    ar::vars().runs = true;
    KiCallBackSet(KI_CB_SR_DEPTH_EXHAUSTED, nullptr);
    AdvancedTest::TearDown();
  }
  static constexpr KtNat32 kWidth = 24, kHeight = 6;

  void clear_scene() {
    KiPrimitiveListSet(nullptr);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    prims.clear();
  }
  KtMaterial *tint(int tag, bool see_through = false) {
    const std::string name = "tint " + std::to_string(tag);
    KtMaterial *m = material(name.c_str());
    if (see_through) {
      EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_TRANSPARENCY, "half"), 0u);
      const KtNat32 transmits = 1;
      EXPECT_EQ(KsShaderSetFlags(KiMaterialGetShader(m, KI_SHADER_CLASS_TRANSPARENCY), 1, &transmits), 0u);
    }
    return m;
  }
  // A quad over columns l..r of rows 0.25..5.75 whose depth runs from zl on its left
  // to zr on its right.
  void quad(float l, float r, float zl, float zr, KtMaterial *m) {
    prims.push_back(rendertest::polygon({{l, 0.25f, zl}, {r, 0.25f, zr}, {r, 5.75f, zr}, {l, 5.75f, zl}}, m));
  }
  // The picture, runs on or off.
  std::vector<std::vector<KtFloat>> render(bool runs) {
    ar::vars().runs = runs;
    g_shaded.clear();
    g_at.clear();
    capture_rows(4, kWidth);
    EXPECT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
    return rows().rows;
  }
  static void expect_alike(const std::vector<std::vector<KtFloat>> &a, const std::vector<std::vector<KtFloat>> &b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t y = 0; y < a.size(); ++y)
      for (size_t i = 0; i < a[y].size(); ++i)
        ASSERT_NEAR(a[y][i], b[y][i], 1.0 / 255) << "pixel " << i / 4 << "," << y << " component " << i % 4;
  }
};

TEST_F(RunTest, CrossingAndNestedLayersGiveWhatTheFragmentListsGive) {
  struct Layer {
    float l, r, zl, zr;
    bool see_through;
  };
  struct Case {
    const char *what;
    std::vector<Layer> layers;
  } cases[] = {
      {"nested: a small quad before a wide one", {{6.5f, 17.5f, 2, 2, false}, {1.5f, 22.5f, 6, 6, false}}},
      {"crossing in depth half way", {{1.5f, 22.5f, 2, 8, false}, {1.5f, 22.5f, 8, 2, false}}},
      {"hidden at the first pixel, seen at the last", {{1.5f, 22.5f, 1, 9, false}, {1.5f, 22.5f, 5, 5, false},
                                                       {1.5f, 22.5f, 9.5f, 9.5f, false}}},
      {"hidden all along behind a sloping front", {{1.5f, 22.5f, 1, 2, false}, {1.5f, 22.5f, 4, 6, false},
                                                   {1.5f, 22.5f, 8, 8, false}}},
      {"a see-through front hides nothing", {{1.5f, 22.5f, 2, 2, true}, {4.5f, 19.5f, 6, 6, false}}},
      {"three crossing, the middle one see-through", {{1.5f, 22.5f, 1, 9, false}, {1.5f, 22.5f, 5, 5, true},
                                                       {1.5f, 22.5f, 9, 1, false}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    clear_scene();
    int tag = 1;
    for (const Layer &l : c.layers) quad(l.l, l.r, l.zl, l.zr, tint(tag++, l.see_through));
    scene();
    const auto fragments = render(false);
    const auto runs = render(true);
    expect_alike(runs, fragments);
  }
}

TEST_F(RunTest, ALoneOpaquePolygonIsShadedOnceAtEachPixel) {
  quad(1.5f, 22.5f, 3, 7, tint(1));
  scene();
  render(true);
  EXPECT_EQ(g_shaded[1], 22 * 6) << "the columns 1 to 22 of every row";
  for (const auto &[where, n] : g_at) EXPECT_EQ(n, 1) << where.second.first << "," << where.second.second;
}

TEST_F(RunTest, OfLayersOverARunOnlyThoseSeenSomewhereInItAreShaded) {
  // Two quads alike in depth at both ends of every run: only the first is shaded;
  // behind them one hidden all along, and one the sloping front uncovers.
  quad(1.5f, 22.5f, 2, 4, tint(1));
  quad(1.5f, 22.5f, 2, 4, tint(2));
  quad(1.5f, 22.5f, 8, 8, tint(3));
  scene();
  render(true);
  const int edge_pixels = 2 * 22 + 2 * 4;  // the top and bottom rows, the left and right columns between
  EXPECT_EQ(g_shaded[1], 22 * 6);
  EXPECT_LE(g_shaded[2], edge_pixels) << "the second of two alike is never shaded in a run";
  EXPECT_LE(g_shaded[3], edge_pixels) << "what lies behind the front all along is never shaded in a run";
}

KtStatus blue(void *kind, void *, void *, void *, KtColour *out) {
  *out = *static_cast<KtInt32 *>(kind) == 5 ? KtColour{0, 0, 1} : KtColour{0, 0, 0};
  return 0;
}

TEST_F(RunTest, ASeeThroughPolygonUnderADepthLimitBelowTwoKeepsItsLastShadingOverARun) {
  quad(1.5f, 22.5f, 4, 4, tint(1, true));
  scene();
  ASSERT_EQ(rendertest::set_nat32(KI_CONTROL_SR_MAX_DEPTH, 10), 0u);
  render(true);
  EXPECT_EQ(g_shaded[1], 22 * 6) << "with the default limits every pixel is shaded";
  ASSERT_EQ(rendertest::set_nat32(KI_CONTROL_SR_MAX_DEPTH, 1), 0u);
  const auto black = render(true);
  const int shaded = g_shaded[1];
  EXPECT_EQ(shaded, 2 * 22 + 2 * 4) << "only the pixels its edges reach";
  ASSERT_EQ(KiCallBackSet(KI_CB_SR_DEPTH_EXHAUSTED, ki::as_func(blue)), 0u);
  const auto through = render(true);
  // Row 3, columns 2 to 21: no edge reaches them; each shows the colour the polygon
  // kept from its shading in column 1, with what its transmission lets through of
  // the blue, and the kept opacity: the shader's alpha 0.5 through that transmission.
  const KtFloat *kept = &black[3][4 * 2];
  const KtFloat transmitted = through[3][4 * 2 + 2] - kept[2];
  EXPECT_GT(transmitted, 0.0f);
  EXPECT_NEAR(kept[3] / (1 - transmitted), 0.5f, 1e-6);
  for (KtInt32 x = 2; x <= 21; ++x) {
    SCOPED_TRACE(x);
    const KtFloat *b = &black[3][4 * static_cast<size_t>(x)], *t = &through[3][4 * static_cast<size_t>(x)];
    for (int k = 0; k < 4; ++k) EXPECT_EQ(b[k], kept[k]);
    EXPECT_EQ(t[2] - b[2], transmitted);
    EXPECT_EQ(t[0], b[0]);
  }
}

}  // namespace
