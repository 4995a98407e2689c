// Where the a-buffer shades a partial fragment: at the point where the edge that
// closes its mask enters the pixel in sampling mode 0, inside its mask in mode 1,
// and in mode 2 by what the shading core says of the fragment's material.

#include <cmath>
#include <vector>

#include "ar_test.h"

namespace {

using namespace artest;

struct Shading {
  KtPrim *prim;
  int xp, yp;
  float xs, ys;
};
std::vector<Shading> g_where;

KtStatus where(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  g_where.push_back({static_cast<KtPrim *>(g->prim), g->xp, g->yp, g->xs, g->ys});
  g->Co = KtColour{1, 1, 1};
  return 0;
}

// A right triangle with its corner at (ox + 1.5, 1.25), legs 5 across and 5.5 down;
// its hypotenuse runs from (ox + 6.5, 1.25) to (ox + 1.5, 6.75).
struct Triangle {
  float ox;
  double x_at(double y) const { return ox + 6.5 - (y - 1.25) * 5.0 / 5.5; }
  double y_at(double x) const { return 1.25 + (ox + 6.5 - x) * 5.5 / 5.0; }
  // The columns the hypotenuse reaches in row r, and where it enters pixel (c, r).
  void columns(int r, int *first, int *last) const {
    const double ya = std::max(1.25, double(r)), yb = std::min(6.75, r + 1.0);
    *first = static_cast<int>(std::floor(x_at(yb)));
    *last = static_cast<int>(std::floor(x_at(ya)));
  }
  void entry(int c, int r, double *x, double *y) const {
    const double yb = std::min(6.75, r + 1.0);
    *x = x_at(yb), *y = yb;
    if (*x < c) *x = c, *y = y_at(c);
  }
  bool strictly_inside(double x, double y) const { return x > ox + 1.5 && y > 1.25 && x < x_at(y); }
  // Whether some but not all of the 8 x 4 samples of pixel (c, r) are inside.
  bool partly_covered(int c, int r) const {
    int inside = 0;
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 8; ++i) inside += strictly_inside(c + (2 * i + 1) / 16.0, r + (2 * j + 1) / 8.0);
    return inside > 0 && inside < 32;
  }
  // Whether pixel (c, r) holds a partial fragment whose mask only the hypotenuse cuts.
  bool hypotenuse_only(int c, int r) const {
    int first = 0, last = 0;
    columns(r, &first, &last);
    return r >= 2 && c >= ox + 2 && first <= c && c <= last && partly_covered(c, r);
  }
};

class SamplingTest : public AdvancedTest {
 protected:
  void SetUp() override {
    AdvancedTest::SetUp();
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "where", where));
    rendertest::set_view(24, 8);
  }
  void TearDown() override {
    set_enum(KI_CTL_SHADING_SCAN_SAMPLE_METHOD, 2);
    AdvancedTest::TearDown();
  }
  KtPrim *triangle(const Triangle &t, KtMaterial *m) {
    KtPrim *p = rendertest::polygon({{t.ox + 1.5f, 1.25f, 3}, {t.ox + 6.5f, 1.25f, 3}, {t.ox + 1.5f, 6.75f, 3}}, m);
    prims.push_back(p);
    return p;
  }
  void render(KtNat32 mode) {
    ASSERT_EQ(set_enum(KI_CTL_SHADING_SCAN_SAMPLE_METHOD, mode), 0u);
    g_where.clear();
    ASSERT_EQ(KiExecute(KI_PROCESS_AR_FULL), 0u);
  }
  // Checks the shadings of the triangle's hypotenuse pixels: at the edge point or
  // strictly inside; the number checked.
  static int expect_shaded(const Triangle &t, KtPrim *prim, bool at_edge) {
    int checked = 0;
    for (const Shading &s : g_where) {
      if (s.prim != prim || !t.hypotenuse_only(s.xp, s.yp)) continue;
      SCOPED_TRACE(testing::Message() << "pixel " << s.xp << "," << s.yp);
      ++checked;
      double x = 0, y = 0;
      t.entry(s.xp, s.yp, &x, &y);
      if (at_edge) {
        // The point is kept in whole sub-pixel units, its remainder left out.
        EXPECT_NEAR(s.xs, x, 1.0 / 256);
        EXPECT_NEAR(s.ys, y, 1.0 / 256);
      } else {
        EXPECT_TRUE(t.strictly_inside(s.xs, s.ys)) << s.xs << "," << s.ys;
        EXPECT_GT(std::hypot(s.xs - x, s.ys - y), 1e-2) << "not at the edge point";
      }
    }
    return checked;
  }
};

TEST_F(SamplingTest, ModeZeroShadesAtTheEdgePointAndModeOneInsideTheMask) {
  const Triangle t{0};
  KtPrim *p = triangle(t, material("where"));
  scene();
  for (KtNat32 mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    render(mode);
    EXPECT_GE(expect_shaded(t, p, mode == 0), 4);
    // A pixel that no edge reaches is shaded at its centre in both modes.
    int centre = 0;
    for (const Shading &s : g_where)
      if (s.xp == 2 && s.yp == 3) {
        ++centre;
        EXPECT_FLOAT_EQ(s.xs, 2.5f);
        EXPECT_FLOAT_EQ(s.ys, 3.5f);
      }
    EXPECT_EQ(centre, 1);
  }
}

TEST_F(SamplingTest, ModeTwoAsksOfEachMaterialWhetherItNeedsSamplesInside) {
  // Set up in the order plain, inside, plain: the material's answer is kept from
  // polygon to polygon only while the material stays the same.
  KtMaterial *plain = material("where"), *inside = material("where");
  const Triangle a{0}, b{8}, c{16};
  KtPrim *pa = triangle(a, plain), *pb = triangle(b, inside), *pc = triangle(c, plain);
  scene();
  inside->requires_raytrace = 1;
  ASSERT_EQ(KiScanSampleMethod(pb), 1);
  ASSERT_EQ(KiScanSampleMethod(pa), 0);
  render(2);
  EXPECT_GE(expect_shaded(a, pa, true), 4);
  EXPECT_GE(expect_shaded(b, pb, false), 4);
  EXPECT_GE(expect_shaded(c, pc, true), 4);
  inside->requires_raytrace = 0;
}

}  // namespace
