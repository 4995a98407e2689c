// Filtered shading under the advanced renderer: with a class filter installed the
// a-buffer's fragments are area-sampled over their pixel polygons; the z-buffer has no
// pixel polygons, so its picture is the unfiltered one.

#include <cmath>

#include "ar_test.h"
#include "ki_fault.hpp"
#include "kifilter.h"

namespace {

using namespace artest;

// A colour that varies across the image, from the world position.
KtColour colour_at(double x, double y) {
  return KtColour{static_cast<KtFloat>(0.5 + 0.4 * std::sin(2.3 * x + 1.1 * y)),
                  static_cast<KtFloat>(0.5 + 0.4 * std::cos(0.2 * x * y)), static_cast<KtFloat>(x * x / 100.0)};
}

KtStatus position_colour(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g->Co = colour_at(g->Pw->x, g->Pw->y);
  return 0;
}

KtStatus pass(KtShaderProto *, void *, void *) { return 0; }

// The position colour that, the first time it runs after a render asked for it,
// makes the nth allocation from then on fail.
std::uint64_t g_arm_at = 0;
KtStatus arming_colour(KtShaderProto *p, void *globals, void *data) {
  if (g_arm_at) {
    ki::fault::arm(ki::fault::Site::allocate, g_arm_at);
    g_arm_at = 0;
  }
  return position_colour(p, globals, data);
}

class FilteredRenderTest : public rendertest::RenderTest {
 protected:
  KtShader *filter = nullptr;
  void SetUp() override {
    KiInstallModule(KiEntryAdvancedRenderer);
    KiInstallModule(KiEntryFilter);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    rendertest::RenderTest::SetUp();
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_COLOUR, "position", position_colour));
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "pass", pass));
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_COLOUR, "arming", arming_colour));
    filter = KiShaderCreate(KI_SHADER_CLASS_FILTER, "generic filter");
    ASSERT_NE(filter, nullptr);
    ASSERT_EQ(set_enum(KI_CONTROL_SR_PIXEL_FORMAT, KI_SR_FORMAT_RGBA_FLOAT), 0u);
  }
  void TearDown() override {
    KiFilterSet(KI_SHADER_CLASS_ALL, nullptr);
    KiShaderDestroy(filter);
    rendertest::RenderTest::TearDown();
    KtFunc off = nullptr;
    KiCallBackSet(KI_CB_SR_ROW_OUTPUT, off);
  }
  // A quad from (1.5, 1.5) to (6.5, 6.5) on the 8 x 8 image, coloured by position.
  void quad() {
    KtMaterial *m = material("pass");
    ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "position"), 0u);
    prims.push_back(rendertest::polygon({{1.5f, 1.5f, 5}, {6.5f, 1.5f, 5}, {6.5f, 6.5f, 5}, {1.5f, 6.5f, 5}}, m));
    scene();
  }
  std::vector<std::vector<KtFloat>> render(KtNat32 process) {
    capture_rows(4, 8);
    EXPECT_EQ(KiExecute(process), 0u);
    return rows().rows;
  }
  const KtFloat *pixel(const std::vector<std::vector<KtFloat>> &r, int x, int y) {
    return &r[static_cast<size_t>(y)][static_cast<size_t>(4 * x)];
  }
};

TEST_F(FilteredRenderTest, AnInteriorPixelIsTheMeanOfTheLatticeSamples) {
  quad();
  const auto plain = render(KI_PROCESS_AR_FULL);
  ASSERT_EQ(KiFilterSet(KI_SHADER_CLASS_COLOUR, filter), 0u);
  const auto filtered = render(KI_PROCESS_AR_FULL);
  ASSERT_EQ(filtered.size(), 8u);
  int differing = 0;
  for (int y = 2; y <= 5; ++y)
    for (int x = 2; x <= 5; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      // The default filter: a 2 x 2 lattice at thirds of the pixel, a plain mean; image
      // point (x, y) is world point (x, 8 - y).
      double want[3] = {0, 0, 0};
      for (double oy : {1.0 / 3, 2.0 / 3})
        for (double ox : {1.0 / 3, 2.0 / 3}) {
          const KtColour c = colour_at(x + ox, 8.0 - (y + oy));
          want[0] += c.r / 4, want[1] += c.g / 4, want[2] += c.b / 4;
        }
      const KtFloat *p = pixel(filtered, x, y);
      EXPECT_NEAR(p[0], want[0], 2e-5);
      EXPECT_NEAR(p[1], want[1], 2e-5);
      EXPECT_NEAR(p[2], want[2], 2e-5);
      EXPECT_FLOAT_EQ(p[3], 1.0f);
      const KtColour centre = colour_at(x + 0.5, 8.0 - (y + 0.5));
      EXPECT_NEAR(pixel(plain, x, y)[0], centre.r, 2e-5) << "unfiltered: the centre";
      if (std::fabs(p[0] - pixel(plain, x, y)[0]) > 1e-4) ++differing;
    }
  EXPECT_GT(differing, 8) << "the filter changed the picture";
}

TEST_F(FilteredRenderTest, WithoutPixelPolygonsTheRenderIsTheUnfilteredOne) {
  quad();
  const auto plain = render(KI_PROCESS_AR_INTERMEDIATE);
  ASSERT_EQ(KiFilterSet(KI_SHADER_CLASS_COLOUR, filter), 0u);
  ASSERT_EQ(KiFilterSet(KI_SHADER_CLASS_REFLECTANCE, filter), 0u);
  EXPECT_EQ(render(KI_PROCESS_AR_INTERMEDIATE), plain);
}

TEST_F(FilteredRenderTest, EveryModuleWideFilterTakesItsArgumentsAtImageStart) {
  quad();
  ASSERT_EQ(KiFilterSet(KI_SHADER_CLASS_TRANSPARENCY, filter), 0u);
  auto *data = static_cast<_KtGenericFilterData *>(KiFilterShaderGetData(filter));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->filter, nullptr);
  render(KI_PROCESS_AR_FULL);
  EXPECT_NE(data->filter, nullptr);
}

TEST_F(FilteredRenderTest, AFilterThatCannotHaveWhatItNeedsShadesPlainly) {
  // Quad A on the left, quad B on the right with normals, so that B's vertex record
  // is larger than A's and its first filtered fragment must grow the filter's
  // scratch record. A's colour shader makes one allocation fail, the 1st, 2nd, ...
  // after it in turn: among them those of B's first fragment (polygon ring, shade
  // context, scratch record), each of which must shade that fragment plainly.
  KtMaterial *a = material("pass"), *b = material("pass");
  ASSERT_EQ(KiMaterialSetShaderByPrototype(a, KI_SHADER_CLASS_COLOUR, "arming"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(b, KI_SHADER_CLASS_COLOUR, "position"), 0u);
  const KtVector n{0, 0, 1};
  prims.push_back(rendertest::polygon({{1.5f, 1.5f, 5}, {3.5f, 1.5f, 5}, {3.5f, 6.5f, 5}, {1.5f, 6.5f, 5}}, a));
  prims.push_back(rendertest::polygon({{4.5f, 1.5f, 5}, {6.5f, 1.5f, 5}, {6.5f, 6.5f, 5}, {4.5f, 6.5f, 5}}, b, &n));
  scene();
  const auto plain = render(KI_PROCESS_AR_FULL);
  ASSERT_EQ(KiFilterSet(KI_SHADER_CLASS_COLOUR, filter), 0u);
  const auto filtered = render(KI_PROCESS_AR_FULL);
  int plain_once = 0;
  for (std::uint64_t at = 1; at <= 60; ++at) {
    SCOPED_TRACE(at);
    g_arm_at = at;
    capture_rows(4, 8);
    KiExecute(KI_PROCESS_AR_FULL);
    const bool hit = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    const auto r = rows().rows;
    if (!hit || r.size() != 8u) continue;
    // B's pixels: each either filtered or, where a failure met it, plain.
    int as_plain = 0, other = 0;
    for (int y = 1; y <= 6; ++y)
      for (int x = 4; x <= 6; ++x) {
        const KtFloat *p = pixel(r, x, y);
        for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(p[k]));
        const bool is_plain = std::fabs(p[0] - pixel(plain, x, y)[0]) < 1e-6f;
        const bool is_filtered = std::fabs(p[0] - pixel(filtered, x, y)[0]) < 1e-6f;
        as_plain += is_plain && !is_filtered;
        other += !is_plain && !is_filtered;
      }
    EXPECT_EQ(other, 0);
    if (as_plain == 1) ++plain_once;
  }
  EXPECT_GT(plain_once, 0) << "some failure met B's first fragment, which was shaded plainly";
}

TEST_F(FilteredRenderTest, AdaptiveAndWeightedFiltersCoverEdgesAndCorners) {
  // A triangle with edges through pixels at every slant, filtered adaptively with a
  // gaussian and in world space.
  KtMaterial *m = material("pass");
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "position"), 0u);
  prims.push_back(rendertest::polygon({{0.3f, 0.7f, 5}, {7.6f, 2.2f, 5}, {3.1f, 7.8f, 5}}, m));
  scene();
  _data adaptive = ki::data_nat32(1), gaussian = ki::data_nat32(18), world = ki::data_nat32(2);
  for (_data *e : {&adaptive, &gaussian, &world}) e->type = KI_TYPE_ENUM;
  ASSERT_EQ(KiShaderSetArg(filter, "pulse generator", &adaptive), 0u);
  ASSERT_EQ(KiShaderSetArg(filter, "reconstruction filter", &gaussian), 0u);
  ASSERT_EQ(KiShaderSetArg(filter, "map", &world), 0u);
  const auto plain = render(KI_PROCESS_AR_FULL);
  ASSERT_EQ(KiFilterSet(KI_SHADER_CLASS_COLOUR, filter), 0u);
  const auto filtered = render(KI_PROCESS_AR_FULL);
  ASSERT_EQ(filtered.size(), 8u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const KtFloat *p = pixel(filtered, x, y), *q = pixel(plain, x, y);
      for (int k = 0; k < 4; ++k) ASSERT_TRUE(std::isfinite(p[k])) << x << "," << y;
      EXPECT_FLOAT_EQ(p[3], q[3]) << "the coverage is the renderer's";
      // Filtered colours stay within the range the shader gives.
      EXPECT_LE(p[0], p[3] * 0.9f + 1e-4f);
    }
}

}  // namespace
