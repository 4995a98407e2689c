// The a-buffer's row walk: a mesh's pieces cover every pixel between them wholly; a
// pixel's coverage is the lattice mask of each edge's segment, snapped to eighths and
// quarters of the pixel; pieces of one primitive merge by their world planes; filters
// and the system's hook; and layers below the first shaded as back samples.

#include <random>

#include "ar_test.h"
#include "ki_diag_capture.h"
#include "ki_pipeline.h"
#include "kipoly.h"
#include "kiview.h"

namespace {

using namespace artest;

int g_shadings = 0;
KtStatus counted(KtShaderProto *, void *globals, void *) {
  ++g_shadings;
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{1, 0, 0};
  return 0;
}

class WalkTest : public AdvancedTest {
 protected:
  void SetUp() override {
    AdvancedTest::SetUp();
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "counted", counted));
    ASSERT_EQ(set_enum(KI_CONTROL_SR_PIXEL_FORMAT, KI_SR_FORMAT_RGBA_FLOAT), 0u);
  }
  void TearDown() override {
    KiCallBackSet(KI_CB_INTERRUPT_CHECK, nullptr);
    AdvancedTest::TearDown();
  }
  // A mesh of one primitive from image points (x, y, depth) and triangles.
  KtPrim *mesh(const std::vector<std::array<float, 3>> &points, const std::vector<KtNat32> &triangles,
               KtMaterial *m) {
    KtNat32 w = 0, h = 0;
    KtDouble aspect = 1;
    KiViewGetResolution(nullptr, &w, &h, &aspect);
    std::vector<float> world;
    for (const auto &p : points) world.insert(world.end(), {p[0], static_cast<float>(h) - p[1], -p[2]});
    const std::vector<KtNat32> loops(triangles.size() / 3, 3u);
    const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
    const _data values[] = {ki::data_ptr(world.data())};
    KtPrim *p = KiPrimitiveCreateMesh(static_cast<KtNat32>(loops.size()), nullptr, loops.data(), triangles.data(), 1,
                                      codes, values);
    EXPECT_NE(p, nullptr);
    if (!p) return nullptr;
    KiPrimitiveSetSidedness(p, 1);
    KiPrimitiveSetMaterial(p, m);
    prims.push_back(p);
    return p;
  }
  KtFloat alpha(KtInt32 x, KtInt32 y) { return rows().rows.at(static_cast<size_t>(y)).at(static_cast<size_t>(4 * x + 3)); }
};

// A grid of 8 x 8 cells, each split into two triangles, its inner points moved at
// random within their cells and every point at a depth of its own: no pixel between
// the pieces is left partly uncovered or covered twice.
TEST_F(WalkTest, AJitteredMeshCoversEveryPixelBetweenItsPiecesWholly) {
  constexpr KtInt32 kWidth = 64, kHeight = 48, kCells = 8;
  for (const bool perspective : {false, true}) {
    SCOPED_TRACE(perspective ? "perspective" : "parallel");
    KiPrimitiveListSet(nullptr);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    prims.clear();
    rendertest::set_view(kWidth, kHeight, perspective);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> jitter(-0.35f, 0.35f), depth(2, 6);
    std::vector<std::array<float, 3>> points;
    const float x0 = 4.3f, y0 = 3.7f, sx = (kWidth - 8.6f) / kCells, sy = (kHeight - 7.4f) / kCells;
    for (KtInt32 r = 0; r <= kCells; ++r)
      for (KtInt32 c = 0; c <= kCells; ++c) {
        const bool inner = r > 0 && r < kCells && c > 0 && c < kCells;
        points.push_back({x0 + sx * (c + (inner ? jitter(rng) : 0)), y0 + sy * (r + (inner ? jitter(rng) : 0)), depth(rng)});
      }
    std::vector<KtNat32> triangles;
    for (KtNat32 r = 0; r < kCells; ++r)
      for (KtNat32 c = 0; c < kCells; ++c) {
        const KtNat32 a = r * (kCells + 1) + c, b = a + 1, d = a + kCells + 1, e = d + 1;
        triangles.insert(triangles.end(), {a, b, e, a, e, d});
      }
    mesh(points, triangles, material("counted"));
    scene();
    capture_rows(4, kWidth);
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
    // The pixels whose neighbours two steps around are all covered lie inside the mesh.
    int inner = 0;
    for (KtInt32 y = 2; y < kHeight - 2; ++y)
      for (KtInt32 x = 2; x < kWidth - 2; ++x) {
        bool inside = true;
        for (KtInt32 dy = -2; dy <= 2 && inside; ++dy)
          for (KtInt32 dx = -2; dx <= 2 && inside; ++dx) inside = alpha(x + dx, y + dy) > 0;
        if (!inside) continue;
        ++inner;
        ASSERT_EQ(alpha(x, y), 1.0f) << x << "," << y;
        ASSERT_EQ(rows().rows[static_cast<size_t>(y)][static_cast<size_t>(4 * x)], 1.0f) << x << "," << y;
      }
    EXPECT_GT(inner, (kWidth - 16) * (kHeight - 16) / 2);
  }
}

// An edge through pixel (4, 4) from (4.30, 4) to (4.70, 5): its ends snap to (0.25, 0)
// and (0.75, 1), which leaves the lower two sample rows one sample fewer on its right
// than the edge itself does (14 samples instead of 16).
TEST_F(WalkTest, APixelsCoverageIsTheLatticeMaskOfItsSegmentsSnappedEnds) {
  rendertest::set_view(10, 10);
  rendertest::g_fixed = KtColour{1, 0, 0};
  // The quad's left edge, extended to its rows 0.5 and 8.5, runs 0.4 of a pixel a row.
  prims.push_back(rendertest::polygon({{2.9f, 0.5f, 5}, {7.5f, 0.5f, 5}, {7.5f, 8.5f, 5}, {6.1f, 8.5f, 5}},
                                      material("fixed")));
  scene();
  capture_rows(4, 10);
  ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
  EXPECT_FLOAT_EQ(alpha(4, 4), 14.0f / 32);
  EXPECT_FLOAT_EQ(rows().rows[4][4 * 4], 14.0f / 32);
}

// Two triangles of one mesh over a square, split along its diagonal: coplanar they
// merge where both reach a pixel; folded along the diagonal (their world normals 60
// degrees apart) they do not, though seen from ahead their screen planes differ by
// little; nor do coplanar ones while the shading core keeps a class filter.
TEST_F(WalkTest, PiecesOfOnePrimitiveMergeOnlyWhenTheirWorldPlanesAgreeAndNoFilterIsKept) {
  rendertest::set_view(8, 8);
  struct Case {
    const char *what;
    float fold_depth;  // of corner (1, 7); 3 keeps the square flat
    bool filter;
    bool merged;
  } cases[] = {{"flat", 3, false, true}, {"folded", 9, false, false}, {"flat under a class filter", 3, true, false}};
  auto set_filter = ki::callback<KtStatus (*)(KtNat32, KtShader *)>(KI_CB_SHADING_SET_FILTER);
  ASSERT_NE(set_filter, nullptr);
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_COLOUR, "filter"));
  KtShader *filter = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "filter");
  ASSERT_NE(filter, nullptr);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    KiPrimitiveListSet(nullptr);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    prims.clear();
    mesh({{1, 1, 3}, {7, 1, 5}, {7, 7, 5}, {1, 7, c.fold_depth}}, {0, 1, 2, 0, 2, 3}, material("counted"));
    scene();
    ASSERT_EQ(set_filter(KI_SHADER_CLASS_COLOUR, c.filter ? filter : nullptr), 0u);
    g_shadings = 0;
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
    ASSERT_EQ(set_filter(KI_SHADER_CLASS_COLOUR, nullptr), 0u);
    if (c.merged) {
      EXPECT_EQ(g_shadings, 36) << "one shading a pixel";
    } else {
      EXPECT_GT(g_shadings, 36) << "the diagonal's pixels shade both pieces";
    }
  }
  KiShaderDestroy(filter);
}

KtInt32 g_hook_answer = 0;
KtInt32 hook() { return g_hook_answer; }

// While the system's hook answers non-zero a pixel's fragment list is not resolved:
// each fragment gives the colour it has, unshaded; the runs between edges are shaded
// as ever.
TEST_F(WalkTest, WhileTheSystemsHookAnswersAFragmentListGivesItsHeadsColourUnshaded) {
  rendertest::set_view(8, 8);
  prims.push_back(rendertest::polygon({{1.5f, 1.5f, 4}, {6.5f, 1.5f, 4}, {6.5f, 6.5f, 4}, {1.5f, 6.5f, 4}},
                                      material("counted")));
  scene();
  ASSERT_EQ(KiCallBackSet(KI_CB_INTERRUPT_CHECK, ki::as_func(hook)), 0u);
  struct Case {
    KtInt32 answer;
    int shadings;
  } cases[] = {{0, 36}, {1, 16}};  // the 6 x 6 pixels it reaches; the 4 x 4 that no edge does
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    g_hook_answer = c.answer;
    g_shadings = 0;
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
    EXPECT_EQ(g_shadings, c.shadings);
  }
}

struct Samples {
  int front = 0, back = 0;
};
Samples g_samples;
KtStatus front_sample(void *, KtNat32, void *) { return ++g_samples.front, 0; }
KtStatus back_sample(void *, KtNat32, void *) { return ++g_samples.back, 0; }

// Behind a see-through square another of the same size: where the resolve first meets
// it through the front one it is shaded as a sample of a deeper layer, at the 4 x 4
// pixels that no edge reaches; at the 20 around them the part of the mask the front
// square leaves uncovered meets it first, at the top layer.
TEST_F(WalkTest, ALayerFirstMetThroughAnotherIsShadedAsABackSample) {
  rendertest::set_view(8, 8);
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_TRANSPARENCY, "half", shadetest::half_transparency));
  KtMaterial *glass = material("counted");
  ASSERT_EQ(KiMaterialSetShaderByPrototype(glass, KI_SHADER_CLASS_TRANSPARENCY, "half"), 0u);
  const KtNat32 transmits = 1;
  ASSERT_EQ(KsShaderSetFlags(KiMaterialGetShader(glass, KI_SHADER_CLASS_TRANSPARENCY), 1, &transmits), 0u);
  prims.push_back(rendertest::polygon({{1.5f, 1.5f, 2}, {6.5f, 1.5f, 2}, {6.5f, 6.5f, 2}, {1.5f, 6.5f, 2}}, glass));
  prims.push_back(rendertest::polygon({{1.5f, 1.5f, 6}, {6.5f, 1.5f, 6}, {6.5f, 6.5f, 6}, {1.5f, 6.5f, 6}},
                                      material("counted")));
  scene();
  KtEventHandler *handler = KiEventHandlerCreate();
  ASSERT_NE(handler, nullptr);
  ASSERT_EQ(KiEventHandlerCallBackSet(handler, KI_EVENT_FRONT_SAMPLE_BEGIN, front_sample), 0u);
  ASSERT_EQ(KiEventHandlerCallBackSet(handler, KI_EVENT_BACK_SAMPLE_BEGIN, back_sample), 0u);
  ASSERT_EQ(KiEventHandlerRegister(handler), 0u);
  g_samples = Samples{};
  ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
  KiEventHandlerUnregister(handler);
  KiEventHandlerDestroy(handler);
  EXPECT_EQ(g_samples.front, 36 + 20);
  EXPECT_EQ(g_samples.back, 16);
}

// A very wide image rendered in a small part far to the right, where sub-pixel x
// needs more than 31 bits: the first polygon of the row whose edges cannot be made
// stops the pass, and the row's other polygons get none.
TEST_F(WalkTest, ARowStopsAtThePolygonWhoseEdgesCannotBeMade) {
  rendertest::set_view(9000000, 8);
  const KtNat32 rect[4] = {8900000, 8900007, 0, 7};
  ASSERT_EQ(KiViewSetSubImage(nullptr, rect), 0u);
  for (const float y : {0.5f, 1.0f})
    prims.push_back(rendertest::polygon({{8.89999e6f, y, 5}, {8.89999e6f, 7.5f, 5}, {8.90002e6f, 4.0f, 5}},
                                        material("counted")));
  scene();
  kitest::DiagnosticCapture diagnostics;
  EXPECT_EQ(KiExecute(KI_PROCESS_AR_FULL), KI_SR_STATUS_COORDINATES);
  EXPECT_EQ(diagnostics.numbered(KI_DIAG_SR_COORDINATES).size(), 1u);
}

}  // namespace
