// The z-buffer class: coverage by the centre rule, pixels on shared edges, polygons
// crossing in depth, and shadow-map distances.

#include <cmath>
#include <map>
#include <random>
#include <thread>

#include "ar_test.h"
#include "kipoly.h"
#include "ki_fault.hpp"
#include "ki_new_fault.h"
#include "ki_thread_exit_probe.h"

namespace {

using namespace artest;

class ZBufferTest : public AdvancedTest {
 protected:
  KtMaterial *coloured(KtColour c) {
    KtMaterial *m = KiMaterialCreate();
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    EXPECT_EQ(KiMaterialSetColour(m, &c), 0u);
    materials.push_back(m);
    return m;
  }
  // The red byte of every pixel of the driver's 8-bit image, as '#' (red), 'g' (green)
  // or '.', one line a row.
  static std::string colours(KtNat32 width, KtNat32 height) {
    std::string s;
    const auto &rows = rendertest::driver().rows;
    for (KtNat32 y = 0; y < height; ++y) {
      for (KtNat32 x = 0; x < width; ++x) {
        const bool have = y < rows.size() && 3 * x + 2 < rows[y].size();
        s += !have ? '?' : rows[y][3 * x] ? '#' : rows[y][3 * x + 1] ? 'g' : '.';
      }
      s += '\n';
    }
    return s;
  }
};

TEST_F(ZBufferTest, APixelIsCoveredWhenItsCentreLiesInsideTheSpan) {
  struct Shape {
    Points points;
    const char *picture;  // null: the centre rule of the reference
  } shapes[] = {
      {{{1.3f, 0.7f, 5}, {6.9f, 2.2f, 5}, {2.6f, 7.4f, 5}}, nullptr},
      // Edges through the centres: a centre on an opening edge is outside.
      {{{0.5f, 0.5f, 5}, {7.5f, 0.5f, 5}, {0.5f, 7.5f, 5}},
       "........\n.######.\n.#####..\n.####...\n.###....\n.##.....\n.#......\n........\n"},
      {{{3.55f, 1.1f, 5}, {3.95f, 6.8f, 5}, {3.6f, 6.9f, 5}}, nullptr},  // a sliver between two centres
  };
  KtMaterial *red = coloured(KtColour{1, 0, 0});
  for (const Shape &shape : shapes) {
    prims.push_back(rendertest::polygon(shape.points, red));
    scene();
    const std::string expected = shape.picture ? std::string(shape.picture)
                                               : picture(rendertest::reference_coverage(shape.points, 8, 8), 8);
    for (KtNat32 process : {KI_PROCESS_AR_PREVIEW, KI_PROCESS_AR_INTERMEDIATE, KI_PROCESS_AR_SIMPLE}) {
      SCOPED_TRACE(testing::Message() << std::hex << process);
      rendertest::driver() = rendertest::Driver{};
      ASSERT_EQ(KiExecute(process), 0u);
      std::vector<bool> got(64);
      for (KtNat32 i = 0; i < 64; ++i) got[i] = colours(8, 8)[i / 8 * 9 + i % 8] == '#';
      EXPECT_EQ(picture(got, 8), expected);
      EXPECT_EQ(rendertest::driver().count("begin 0 7 0 7"), 1);
      EXPECT_EQ(rendertest::driver().count("row"), 8);
    }
    KiPrimitiveListSet(nullptr);
    KiPrimitiveDestroy(prims.back());
    prims.pop_back();
  }
}

TEST_F(ZBufferTest, ACentreOnASharedEdgeGoesToThePolygonItCloses) {
  KtMaterial *red = coloured(KtColour{1, 0, 0}), *green = coloured(KtColour{0, 1, 0});
  prims.push_back(rendertest::polygon({{0.2f, 0.2f, 5}, {4.5f, 0.2f, 5}, {4.5f, 7.8f, 5}, {0.2f, 7.8f, 5}}, red));
  prims.push_back(rendertest::polygon({{4.5f, 0.2f, 5}, {7.8f, 0.2f, 5}, {7.8f, 7.8f, 5}, {4.5f, 7.8f, 5}}, green));
  scene();
  ASSERT_EQ(KiExecute(KI_PROCESS_AR_PREVIEW), 0u);
  std::string want;
  for (int r = 0; r < 8; ++r) want += "#####ggg\n";
  EXPECT_EQ(colours(8, 8), want);
}

TEST_F(ZBufferTest, PolygonsCrossingInDepthSwapAtTheCrossing) {
  KtMaterial *red = coloured(KtColour{1, 0, 0}), *green = coloured(KtColour{0, 1, 0});
  // Red from depth 2 on the left to 8 on the right; green flat at 5: red is nearer left
  // of x = 4 (the centre 4.5 sees red at 5.375).
  prims.push_back(rendertest::polygon({{0.1f, 0.1f, 2}, {7.9f, 0.1f, 7.85f}, {7.9f, 7.9f, 7.85f}, {0.1f, 7.9f, 2}}, red));
  prims.push_back(rendertest::polygon({{0.1f, 0.1f, 5}, {7.9f, 0.1f, 5}, {7.9f, 7.9f, 5}, {0.1f, 7.9f, 5}}, green));
  scene();
  ASSERT_EQ(KiExecute(KI_PROCESS_AR_PREVIEW), 0u);
  std::string want;
  for (int r = 0; r < 8; ++r) want += "####gggg\n";
  EXPECT_EQ(colours(8, 8), want);
}

std::map<const void *, int> g_index;  // of each primitive, for its colour
KtStatus by_index(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co = KtColour{static_cast<KtFloat>(g_index[g->prim] + 1) / 64, 0, 0};
  return 0;
}

// Triangles scattered over each other at random depths: at every pixel centre the
// nearest of those covering it is seen, through the walk's runs, stretches and
// starts. Centres next to an edge, and those where two lie within 0.05 of each other
// in depth (the engine's depths come from single-precision planes), are left out.
TEST_F(ZBufferTest, AtEveryCentreTheNearestCoveringPolygonIsSeen) {
  constexpr KtNat32 kWidth = 48, kHeight = 32;
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "by index", by_index));
  ASSERT_EQ(set_enum(KI_CONTROL_SR_PIXEL_FORMAT, KI_SR_FORMAT_RGBA_FLOAT), 0u);
  rendertest::set_view(kWidth, kHeight);
  KtMaterial *m = material("by index");
  for (const unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    KiPrimitiveListSet(nullptr);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    prims.clear();
    g_index.clear();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> x(0.3f, kWidth - 0.3f), y(0.3f, kHeight - 0.3f), z(1, 9);
    std::vector<Points> shapes;
    for (int i = 0; i < 40; ++i) {
      Points t{{x(rng), y(rng), z(rng)}, {x(rng), y(rng), z(rng)}, {x(rng), y(rng), z(rng)}};
      // Turned to face the eye as the fixture's polygons do.
      if ((t[1][0] - t[0][0]) * (t[2][1] - t[0][1]) - (t[2][0] - t[0][0]) * (t[1][1] - t[0][1]) > 0) std::swap(t[1], t[2]);
      shapes.push_back(t);
      prims.push_back(rendertest::polygon(shapes.back(), m));
      g_index[prims.back()] = i;
    }
    scene();
    capture_rows(4, kWidth);
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_PREVIEW), 0u);
    int checked = 0;
    std::vector<std::vector<bool>> covers;
    for (const Points &t : shapes) covers.push_back(rendertest::reference_coverage(t, kWidth, kHeight));
    for (KtNat32 py = 0; py < kHeight; ++py)
      for (KtNat32 px = 0; px < kWidth; ++px) {
        // The depths of the covering triangles' planes at the centre.
        const double cx = px + 0.5, cy = py + 0.5;
        double best = 1e9, second = 1e9;
        int nearest = -1;
        bool on_an_edge = false;
        for (size_t i = 0; i < shapes.size(); ++i) {
          const auto &a = shapes[i][0], &b = shapes[i][1], &c = shapes[i][2];
          for (const auto *e : {&a, &b, &c}) {
            const auto &f = e == &a ? b : e == &b ? c : a;
            const double dx = f[0] - (*e)[0], dy = f[1] - (*e)[1];
            on_an_edge |= std::fabs((cx - (*e)[0]) * dy - (cy - (*e)[1]) * dx) < 0.02 * std::hypot(dx, dy);
          }
          if (!covers[i][py * kWidth + px]) continue;
          const double d = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
          const double u = ((cx - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (cy - a[1])) / d;
          const double w = ((b[0] - a[0]) * (cy - a[1]) - (cx - a[0]) * (b[1] - a[1])) / d;
          const double depth = a[2] + u * (b[2] - a[2]) + w * (c[2] - a[2]);
          if (depth < best) {
            second = best;
            best = depth;
            nearest = static_cast<int>(i);
          } else {
            second = std::min(second, depth);
          }
        }
        // Centres a sub-pixel unit from an edge go either way as the vertices round.
        if (on_an_edge || second - best < 0.05) continue;
        ++checked;
        const KtFloat got = rows().rows[py][4 * px];
        ASSERT_EQ(got, nearest < 0 ? 0.0f : static_cast<KtFloat>(nearest + 1) / 64) << px << "," << py;
      }
    EXPECT_GT(checked, static_cast<int>(kWidth * kHeight) / 2);
  }
}

// Two polygons alike, at one depth, and a third in front of them over part of the row:
// the first of the two to open its span is seen up to the third; where the third ends
// the front is the nearest of the active polygons, the first of equal ones in their
// list, which the second joined at its head (their spans end at the same column).
TEST_F(ZBufferTest, PolygonsAtOneDepthTakeTheFrontByTheirOrderInTheActiveList) {
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "by index", by_index));
  ASSERT_EQ(set_enum(KI_CONTROL_SR_PIXEL_FORMAT, KI_SR_FORMAT_RGBA_FLOAT), 0u);
  rendertest::set_view(24, 4);
  KtMaterial *m = material("by index");
  const struct {
    float l, r, depth;
  } quads[] = {{2.6f, 20.4f, 5}, {2.6f, 20.4f, 5}, {4.6f, 8.4f, 2}};  // columns 3-19, 3-19, 5-7
  g_index.clear();
  for (const auto &q : quads) {
    prims.push_back(rendertest::polygon({{q.l, 0.2f, q.depth}, {q.r, 0.2f, q.depth}, {q.r, 3.8f, q.depth},
                                         {q.l, 3.8f, q.depth}}, m));
    g_index[prims.back()] = static_cast<int>(g_index.size());
  }
  scene();
  capture_rows(4, 24);
  ASSERT_EQ(KiExecute(KI_PROCESS_AR_PREVIEW), 0u);
  for (KtInt32 y = 0; y < 4; ++y) {
    std::string row;
    for (KtInt32 x = 0; x < 24; ++x)
      row += ".ABX"[static_cast<int>(rows().rows[static_cast<size_t>(y)][static_cast<size_t>(4 * x)] * 64 + 0.5f)];
    EXPECT_EQ(row, "...AAXXXBBBBBBBBBBBB....") << y;
  }
}

TEST_F(ZBufferTest, ShadowRowsHoldDistancesAndFarWhereNothingIsSeen) {
  for (bool perspective : {false, true}) {
    SCOPED_TRACE(perspective ? "perspective" : "orthographic");
    rendertest::set_view(8, 8, perspective);
    capture_rows(1, 8);
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_SHADOW_MAP), 0u);
    ASSERT_EQ(rows().rows.size(), 8u);
    for (const auto &row : rows().rows)
      for (KtFloat f : row) EXPECT_EQ(f, KI_AR_SHADOW_EMPTY);
    // A square at world z = -5, the eye at z = 10: 15 along the view, less the near
    // distance 1; squared distances from the eye in perspective.
    prims.push_back(rendertest::polygon({{2.2f, 2.2f, 5}, {5.8f, 2.2f, 5}, {5.8f, 5.8f, 5}, {2.2f, 5.8f, 5}}, nullptr));
    scene();
    capture_rows(1, 8);
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_SHADOW_MAP), 0u);
    for (KtNat32 y = 0; y < 8; ++y)
      for (KtNat32 x = 0; x < 8; ++x) {
        const KtFloat f = rows().rows.at(y).at(x);
        // In perspective the square, half again as far as the image plane, shrinks to
        // 2.8 .. 5.2 around the centre.
        const KtNat32 lo = perspective ? 3 : 2, hi = perspective ? 4 : 5;
        const bool inside = x >= lo && x <= hi && y >= lo && y <= hi;
        if (!inside) {
          EXPECT_EQ(f, KI_AR_SHADOW_EMPTY) << x << "," << y;
        } else if (!perspective) {
          EXPECT_NEAR(f, 14.0f, 1e-3) << x << "," << y;
        } else {
          // The visible point under the pixel centre, seen from (4, 4, 10).
          const double k = 15.0 / 10.0, wx = (x + 0.5 - 4) * k, wy = (y + 0.5 - 4) * k;
          EXPECT_NEAR(f, wx * wx + wy * wy + 225.0, 0.05) << x << "," << y;
        }
      }
    KiPrimitiveListSet(nullptr);
    KiPrimitiveDestroy(prims.back());
    prims.pop_back();
  }
}

// Every record a shadow map takes from a free list and every allocation failed in
// turn, the render list, the polygon's record, its clipped outline and the vertices
// its spans' edges are interpolated into among them: the map either comes out as it
// does without failures or the render says it ran out of memory; never a map short
// of a polygon, nor a distance read through a missing vertex.
TEST_F(ZBufferTest, AShadowMapWithoutItsEdgeVerticesStopsForWantOfMemory) {
  rendertest::set_view(8, 8, true);
  prims.push_back(rendertest::polygon({{2.2f, 2.2f, 5}, {5.8f, 2.2f, 5}, {5.8f, 5.8f, 5}, {2.2f, 5.8f, 5}}, nullptr));
  scene();
  capture_rows(1, 8);
  ASSERT_EQ(KiExecute(KI_PROCESS_AR_SHADOW_MAP), 0u);
  const auto whole = rows().rows;
  ASSERT_EQ(whole.size(), 8u);
  for (auto site : {ki::fault::Site::free_list, ki::fault::Site::allocate}) {
    std::uint64_t stopped = 0;
    const std::uint64_t runs = ki::fault::each_failure(site, [&](std::uint64_t n) {
      capture_rows(1, 8);
      const KtStatus s = KiExecute(KI_PROCESS_AR_SHADOW_MAP);
      if (s != 0) {
        EXPECT_EQ(s & 0xFFFFu, KI_COND_NO_MEMORY) << "failure " << n << " of site " << int(site);
        ++stopped;
        return;
      }
      EXPECT_EQ(rows().rows, whole) << "failure " << n << " of site " << int(site);
    });
    EXPECT_GE(runs, 4u) << "the records of the polygon, its edges and their vertices";
    EXPECT_GE(stopped, 1u);
  }
  capture_rows(1, 8);
  EXPECT_EQ(KiExecute(KI_PROCESS_AR_SHADOW_MAP), 0u) << "a map after the failures";
  EXPECT_EQ(rows().rows, whole);
}

// Rows of a depth pass counted as they come; the first one also puts an interrupt in
// the system status word.
int g_rows_seen = 0;
KtStatus interrupt_after_first_row(KtInt32, void *) {
  if (g_rows_seen++ == 0) {
    _data word = ki::data_none();
    if (KiControlGet(KI_CTL_STATUS_WORD, &word) == 0)
      __atomic_fetch_or(static_cast<KtStatus *>(word.value.ptr), KI_STATUS_INTERRUPTED, __ATOMIC_ACQ_REL);
  }
  return 0;
}

// An interrupt is taken at the rows where the engine checks (or where a primitive is
// expanded), not as a row's polygons are set up: with no check in the image, a pass
// over one mesh, expanded before its first row, whose triangles begin on later rows
// makes every row though it is interrupted after its first.
TEST_F(ZBufferTest, AnInterruptIsTakenOnlyWhereTheEngineChecks) {
  std::vector<float> world;
  std::vector<KtNat32> triangles;
  for (float y : {0.5f, 3.5f, 6.0f}) {
    const KtNat32 at = static_cast<KtNat32>(world.size() / 3);
    for (const auto &p : {std::array<float, 2>{0.5f, y}, {7.5f, y}, {4.0f, y + 1.2f}})
      world.insert(world.end(), {p[0], 8.0f - p[1], -5.0f});
    triangles.insert(triangles.end(), {at, at + 1, at + 2});
  }
  const std::vector<KtNat32> loops(3, 3u);
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(world.data())};
  KtPrim *mesh = KiPrimitiveCreateMesh(3, nullptr, loops.data(), triangles.data(), 1, codes, values);
  ASSERT_NE(mesh, nullptr);
  KiPrimitiveSetSidedness(mesh, 1);
  KiPrimitiveSetMaterial(mesh, material("fixed"));
  prims.push_back(mesh);
  scene();
  _data later = ki::data_nat32(100);
  ASSERT_EQ(KiControlSet(KI_CONTROL_AR_ZBUFFER_FIRST_CHECK, &later), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CB_SR_ROW_OUTPUT, ki::as_func(interrupt_after_first_row)), 0u);
  g_rows_seen = 0;
  KiExecute(KI_PROCESS_AR_SHADOW_MAP);  // answers the interrupt in the status word either way
  EXPECT_EQ(g_rows_seen, 8);
  _data every = ki::data_nat32(1);
  ASSERT_EQ(KiControlSet(KI_CONTROL_AR_ZBUFFER_FIRST_CHECK, &every), 0u);
  g_rows_seen = 0;
  EXPECT_EQ(KiExecute(KI_PROCESS_AR_SHADOW_MAP), KI_STATUS_INTERRUPTED);
  EXPECT_EQ(g_rows_seen, 1) << "checked from the second row";
  _data word = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_STATUS_WORD, &word), 0u);
  *static_cast<KtStatus *>(word.value.ptr) = 0;
}

}  // namespace
