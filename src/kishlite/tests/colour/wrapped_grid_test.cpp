// "wrapped grid" as a colour and as a transparency: the default grid, the wrap of
// negative coordinates, the clamp of fuzz, degenerate sizes, the published repeat,
// the widening of wide footprints, an area value that stays a number when the grid
// has no lines, and the real-time texts.

#include <cmath>

#include "lt_footprint_test.h"
#include "lt_test.h"

namespace {

using lttest::data_of;
using lttest::Footprint;
using lttest::set;

constexpr KtNat32 kPreview = KI_SHADER_ENTRY_PREVIEW, kFull = KI_SHADER_ENTRY_FULL;
constexpr KtNat32 kColour = KI_SHADER_CLASS_COLOUR, kCoverage = KI_SHADER_CLASS_TRANSPARENCY;
enum : KtNat32 { aScale = 0, aWidth = 1, aHeight = 2, aGridSize = 3 };
constexpr KtNat32 aColourFuzz = 6, aCoverageFuzz = 5, kColourUniforms = 24;

class WrappedGrid : public lttest::Lite {
 protected:
  // Grid colour black on white cells: the red channel is the cell share.
  KtShader *grid(KtNat32 class_id, float fuzz, float width = 0.8f, float height = 0.8f, float size = 0.2f) {
    KtShader *s = make(class_id, "wrapped grid");
    if (!s) return nullptr;
    if (class_id == kColour) set(s, "grid colour", lttest::colour(0, 0, 0));
    set(s, "fuzz", ki::data_float(fuzz));
    set(s, "width", ki::data_float(width));
    set(s, "height", ki::data_float(height));
    set(s, "grid size", ki::data_float(size));
    set(s, "scale", ki::data_float(1));
    EXPECT_EQ(KiShaderReset(s), 0u);
    return s;
  }
  // The share of line at (s, t): 1 - red for the colour, `alpha` for the transparency.
  KtFloat line(KtShader *s, KtFloat st_s, KtFloat st_t, KtNat32 entry = kPreview) {
    g->s = st_s, g->t = st_t;
    g->Co = KtColour{-1, -1, -1};
    g->alpha = -1;
    EXPECT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    return data_of(s)->uniform_count == kColourUniforms ? 1 - g->Co.r : g->alpha;
  }
};

TEST_F(WrappedGrid, TheDefaultsAreRedLinesOnTheIntegersAroundWhiteCells) {
  KtShader *s = make(kColour, "wrapped grid");
  ASSERT_EQ(KiShaderReset(s), 0u);
  const _data *u = data_of(s)->uniforms;
  EXPECT_FLOAT_EQ(u[2].value.flt, 1.0f);
  EXPECT_FLOAT_EQ(u[3].value.flt, 1.0f);
  EXPECT_FLOAT_EQ(u[15].value.flt, 0.2f);
  const struct {
    float s, t;
    KtColour expected;
  } cases[] = {{0.5f, 0.5f, {1, 1, 1}},  {0.05f, 0.5f, {1, 0, 0}}, {0.5f, 0.95f, {1, 0, 0}},
               {0.1f, 0.5f, {1, 0, 0}},  // on the lower edge of a hard step: still line
               {0.11f, 0.5f, {1, 1, 1}}, {-0.5f, -0.5f, {1, 1, 1}}, {-0.05f, 0.3f, {1, 0, 0}}};
  for (const auto &c : cases) {
    g->s = c.s, g->t = c.t;
    ASSERT_EQ(KiShaderExecuteEntry(s, kPreview, nullptr), 0u);
    EXPECT_EQ(g->Co.g, c.expected.g) << c.s << ", " << c.t;
    EXPECT_EQ(g->Co.r, c.expected.r) << c.s << ", " << c.t;
  }
  // Negative coordinates continue the grid; the transparency is 1 on the lines.
  KtShader *soft = grid(kColour, 1), *cov = grid(kCoverage, 0.5f);
  for (float x = 0.013f; x < 1; x += 0.031f) {
    EXPECT_NEAR(line(soft, x - 1, 0.4f), line(soft, x, 0.4f), 1e-5) << x;
    EXPECT_NEAR(line(cov, x - 1, 0.4f), line(cov, x, 0.4f), 1e-5) << x;
  }
  EXPECT_EQ(line(cov, 0.5f, 0.5f), 0.0f);
  EXPECT_EQ(line(cov, 0.0f, 0.5f), 1.0f);
}

TEST_F(WrappedGrid, FuzzIsClampedInPlaceEachShaderToItsOwnFloor) {
  const struct {
    KtNat32 class_id, arg;
    float given, stored;
  } cases[] = {{kColour, aColourFuzz, 1.5f, 1},     {kColour, aColourFuzz, -0.2f, 0},
               {kCoverage, aCoverageFuzz, 1.5f, 1}, {kCoverage, aCoverageFuzz, -0.2f, 0.001f},
               {kCoverage, aCoverageFuzz, 0, 0.001f}};
  for (const auto &c : cases) {
    KtShader *s = grid(c.class_id, 0.3f);
    set(s, "fuzz", ki::data_float(0.4f));  // a change, so that the reset runs the uniforms
    data_of(s)->args[c.arg].value.flt = c.given;
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(data_of(s)->args[c.arg].value.flt, c.stored) << c.class_id << ": " << c.given;
  }
}

// Grid size 0: no lines, but for the point value exactly on a tile boundary, where
// the rising step's equal edges give 0. Width and height 0 with fuzz 0: no cells.
TEST_F(WrappedGrid, DegenerateSizesLeaveOnlyCellsOrOnlyLines) {
  for (KtNat32 class_id : {kColour, kCoverage}) {
    SCOPED_TRACE(class_id);
    KtShader *cells = grid(class_id, 0, 0.8f, 0.8f, 0);
    EXPECT_EQ(line(cells, 0.3f, 0.7f), 0.0f);
    EXPECT_EQ(line(cells, 0.8f, 0.3f), 1.0f) << "a tile boundary";
    KtShader *lines = grid(class_id, 0, 0, 0, 0.2f);
    for (float x = -0.5f; x < 0.5f; x += 0.037f) EXPECT_EQ(line(lines, x, 0.61f * x), 1.0f) << x;
  }
  KtShader *cells = grid(kColour, 0, 0.8f, 0.8f, 0);
  Footprint f;
  f.around(0.4f, 0.3f, 0.5f, 0.5f);
  EXPECT_EQ(line(cells, 0, 0, kFull), 0.0f);
}

TEST_F(WrappedGrid, TheRepeatIsPublishedAsTheArgumentsStand) {
  const struct {
    KtNat32 class_id, max_s;
  } shaders[] = {{kColour, 7}, {kCoverage, 6}};
  for (const auto &sh : shaders) {
    KtShader *s = make(sh.class_id, "wrapped grid");
    set(s, "scale", ki::data_float(3));
    set(s, "width", ki::data_float(0.5f));
    ASSERT_EQ(KiShaderReset(s), 0u);
    EXPECT_FLOAT_EQ(data_of(s)->args[sh.max_s].value.flt, 0.7f);
    EXPECT_FLOAT_EQ(data_of(s)->args[sh.max_s + 1].value.flt, 1.0f);
    EXPECT_EQ(data_of(s)->flags[4], 1u);
  }
}

TEST_F(WrappedGrid, WithoutAFootprintTheFullEntryIsThePreview) {
  for (KtNat32 class_id : {kColour, kCoverage}) {
    KtShader *s = grid(class_id, 0.5f);
    for (float x = -1.3f; x < 1.3f; x += 0.047f) EXPECT_EQ(line(s, x, 0.3f * x, kFull), line(s, x, 0.3f * x)) << x;
  }
}

// Fuzz 0 box-filters every footprint of some width. A footprint centred on a line
// and thin along t (point-classified there, in a cell row): the line's 0.2 over the
// boosted width.
TEST_F(WrappedGrid, WideFootprintsAreFilteredWider) {
  KtShader *s = grid(kColour, 0);
  Footprint f;
  const struct {
    float width, filtered;
  } cases[] = {{0.1f, 0.1f}, {0.15f, 0.15f}, {0.2f, 0.35f}, {0.4f, 1.15f}};
  for (const auto &c : cases) {
    f.around(0, 0.5f, c.width, 0);
    EXPECT_NEAR(line(s, 0, 0, kFull), std::min(1.0f, 0.2f / c.filtered), 1e-4) << c.width;
  }
  // The transparency filters the same way.
  KtShader *cov = grid(kCoverage, 0.001f);
  f.around(0, 0.5f, 0.4f, 0);
  EXPECT_NEAR(line(cov, 0, 0, kFull), 0.2f / 1.15f, 1e-3);
}

// With no lines and a footprint of no extent along s or t the coverage ratio was
// 0 / 0; such a side is classified at its point, as the colour does.
TEST_F(WrappedGrid, TheAreaCoverageStaysANumberWithoutLines) {
  KtShader *cov = grid(kCoverage, 0.5f, 0.8f, 0.8f, 0);
  set(cov, "transparency", ki::data_float(0.25f));
  ASSERT_EQ(KiShaderReset(cov), 0u);
  Footprint f;
  const struct {
    float s0, s1, t0, t1;
  } boxes[] = {{0.3f, 0.3f, 0.1f, 0.5f}, {0.1f, 0.5f, 0.3f, 0.3f}, {0.3f, 0.3f, 0.3f, 0.3f}, {0, 0, 0.2f, 0.7f}};
  for (const auto &b : boxes) {
    f.box(b.s0, b.s1, b.t0, b.t1);
    const KtFloat a = line(cov, 0, 0, kFull);
    EXPECT_FALSE(std::isnan(a)) << b.s0 << ".." << b.s1 << " x " << b.t0 << ".." << b.t1;
    EXPECT_GE(a, 0.0f);
    EXPECT_LE(a, 1.0f);
    EXPECT_EQ(g->To.r, 0.25f);
  }
}

// The colour mixes its colours themselves, per component: a point of cell value k
// takes grid + k (background - grid), where a grid black on white cells hands k as
// its red, and a footprint past the blend's upper threshold background + cov (grid -
// background), where a transparency of the same geometry hands the line share cov as
// its `alpha`.
TEST_F(WrappedGrid, TheColourMixesTheColoursThemselves) {
  KtShader *col = grid(kColour, 0.5f), *cell = grid(kColour, 0.5f), *cov = grid(kCoverage, 0.5f);
  const KtColour lines{0.3f, 0.7f, 0.11f}, cells{0.9f, 0.05f, 0.63f};
  set(col, "grid colour", lttest::colour(lines.r, lines.g, lines.b));
  set(col, "background colour", lttest::colour(cells.r, cells.g, cells.b));
  ASSERT_EQ(KiShaderReset(col), 0u);
  const auto mixed = [](const KtColour &from, const KtColour &to, KtFloat k) {
    return KtColour{from.r + (to.r - from.r) * k, from.g + (to.g - from.g) * k, from.b + (to.b - from.b) * k};
  };
  const auto expect_colour = [this](KtShader *s, KtNat32 entry, const KtColour &want) {
    g->Co = KtColour{-1, -1, -1};
    ASSERT_EQ(KiShaderExecuteEntry(s, entry, nullptr), 0u);
    EXPECT_EQ(g->Co.r, want.r);
    EXPECT_EQ(g->Co.g, want.g);
    EXPECT_EQ(g->Co.b, want.b);
  };
  int edges = 0;
  for (float s = 0.01f; s < 0.2f; s += 0.0037f) {
    SCOPED_TRACE(s);
    line(cell, s, 0.5f);
    const KtFloat k = g->Co.r;
    edges += k > 0 && k < 1;
    g->s = s, g->t = 0.5f;
    expect_colour(col, kPreview, mixed(lines, cells, k));
  }
  EXPECT_GT(edges, 10) << "points on the fuzzy edges";
  Footprint f;
  for (const float width : {0.6f, 0.73f, 1.7f})
    for (const float centre : {0.13f, -0.77f, 2.31f}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " centre " << centre);
      f.around(centre, 0.3f - centre, width, 0.45f * width);
      expect_colour(col, kFull, mixed(cells, lines, line(cov, 0, 0, kFull)));
    }
}

// The transparency integrates the lines over the footprint however narrow a side:
// a footprint of no width in s centred on the far edge of a line, which the least
// filter width (0.375 x fuzz of the line's share) makes a sliver, lies half on it.
TEST_F(WrappedGrid, TheCoverageIntegratesASideOfAlmostNoWidth) {
  KtShader *cov = grid(kCoverage, 0.001f, 0.8f, 0.8f, 1e-4f);
  const KtFloat g_size = 1e-4f;
  ASSERT_LT(data_of(cov)->uniforms[17].value.flt, 1e-6f) << "a floor of 1e-6 or less";
  Footprint f;
  f.box(g_size / 2, g_size / 2, 0.3f, 0.4f);  // t over the cell only
  EXPECT_NEAR(line(cov, 0, 0, kFull), 0.5f, 0.02f);
}

TEST_F(WrappedGrid, TheGlslTextsCompileAlsoWithLiteralEdges) {
  if (!kitest::have_glsl_compiler()) GTEST_SKIP() << "no glslangValidator";
  const std::string vary = "uniform vec3 GridColour;\nuniform vec3 BackColour;\nvarying vec2 TexCoords;\n";
  for (KtNat32 class_id : {kColour, kCoverage}) {
    KtShader *s = make(class_id, "wrapped grid");
    for (const char *params : {"uniform vec4 Params0;\nuniform vec4 Params1;\nuniform vec4 Params2;\n",
                               "const vec4 Params0 = vec4(1.0, 1.0, 1.0, 1.0);\n"
                               "const vec4 Params1 = vec4(0.1, 0.1, 0.1, 0.1);\n"
                               "const vec4 Params2 = vec4(0.9, 0.9, 0.9, 0.9);\n"}) {
      EXPECT_EQ(lttest::glsl_report(s, vary + params, "vec3 Co = vec3(0.0);\nfloat Alpha = 1.0;\n",
                                    "gl_FragColor = vec4(Co, Alpha);\n"),
                "")
          << class_id << params;
    }
  }
}

}  // namespace
