// The z-buffer class: coverage by the centre rule, pixels on shared edges, polygons
// crossing in depth, and shadow-map distances.

#include <cmath>
#include <thread>

#include "ar_test.h"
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

// A helper thread's first depth pass (a shadow map's face made ahead, with a record of
// its own): its rows are had as any allocation is, so a want of memory for them is an
// answer, not the end of the process that the C library makes when it cannot register
// a thread-local object's destructor.
TEST_F(ZBufferTest, AHelperThreadsFirstPassHasItsRowsWithoutAThreadExitRegistration) {
  ar::Vars v;
  v.process = KI_PROCESS_AR_SHADOW_MAP;
  v.x1 = 7;
  v.width = 8;
  auto pass = [&v] {
    ar::Vars *before = ar::use_thread_vars(&v);
    const KtStatus s = ar::begin_zbuffer_pass(v);
    if (s == 0) ar::end_zbuffer_pass(v);
    ar::use_thread_vars(before);
    return s;
  };
  KtStatus s = ~0u;
  EXPECT_EQ(kitest::thread_exit_registrations([&] { s = pass(); }), 0);
  EXPECT_EQ(s, 0u);
  std::thread([&] {
    kitest::fail_new_from(1);
    s = pass();
    kitest::fail_new_from(0);
  }).join();
  EXPECT_EQ(s, KI_STATUS_NO_MEMORY) << "without memory for the thread's rows";
  EXPECT_EQ(kitest::thread_exit_registrations([&] { s = pass(); }), 0);
  EXPECT_EQ(s, 0u) << "a pass after the failure";
}

}  // namespace
