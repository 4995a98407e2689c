// "pencil seed": the view axes its uniforms take and the direction it stores per pixel;
// "npr simple wood": its rings.

#include <cmath>

#include "np_internal.h"
#include "np_shading.h"

namespace {

using namespace nptest;

class Pencil : public NprTest {
 protected:
  std::vector<KtFloat> field;
  KtVector N{0, 0, 1};
  void SetUp() override {
    NprTest::SetUp();
    view(8, 6, KI_VIEW_PROJECTION_PERSPECTIVE, KtPoint{0, 0, 10});
    field.assign(8 * 6 * 2, 0.1f);
  }
  KtColour shade(Instance &s, KtInt32 x, KtInt32 y, KtVector n) {
    N = n;
    KtShaderGlobals g{};
    g.N = &N, g.xp = x, g.yp = y;
    g.Co = KtColour{0, 0, 0};
    s.shade(g);
    return g.Co;
  }
  std::pair<KtFloat, KtFloat> at(KtInt32 x, KtInt32 y) const {
    return {field[2 * size_t(x + 8 * y)], field[2 * size_t(x + 8 * y) + 1]};
  }
};

void expect_vector(KtVector got, KtVector want, const char *what) {
  EXPECT_NEAR(got.x, want.x, 1e-5) << what;
  EXPECT_NEAR(got.y, want.y, 1e-5) << what;
  EXPECT_NEAR(got.z, want.z, 1e-5) << what;
}

TEST_F(Pencil, StoresTheScreenDirectionOfConstantDepth) {
  Instance s(KI_SHADER_CLASS_COLOUR, "pencil seed");
  s.set("vector field", pointer(field.data()));
  s.refresh();
  // Looking down -z with y up: R = D x up = (1, 0, 0), V = D x R = (0, -1, 0).
  expect_vector(s.uniform(0).vector, {0, 0, -1}, "D");
  expect_vector(s.uniform(1).vector, {1, 0, 0}, "R");
  expect_vector(s.uniform(2).vector, {0, -1, 0}, "V");
  EXPECT_EQ(s.uniform(3).int32, 8);
  EXPECT_EQ(s.uniform(4).int32, 6);
  EXPECT_EQ(s.uniform(6).nat32, 7u);
  EXPECT_EQ(s.uniform(8).nat32, 5u);
  struct Row {
    KtInt32 x, y;
    KtVector normal;
    KtFloat s, t;
  } rows[] = {
      {0, 0, {0, 0, 1}, 1, 0},                        // face on: screen right
      {7, 5, {0, 0, -1}, 1, 0},                       // face on from behind
      {3, 2, {1, 0, 0}, 0, 1},                        // D x N = (0, -1, 0): along V
      {4, 2, {0, 1, 0}, -1, 0},                       // D x N = (1, 0, 0)... sign depends on the side
      {5, 1, {0.6f, 0, 0.8f}, 0, 1},                  // tilted about y: still vertical on screen
  };
  for (const Row &r : rows) {
    EXPECT_EQ(shade(s, r.x, r.y, r.normal).r, 1.0f);
    const auto [ss, tt] = at(r.x, r.y);
    EXPECT_NEAR(std::fabs(ss), std::fabs(r.s), 1e-5) << r.x << "," << r.y;
    EXPECT_NEAR(std::fabs(tt), std::fabs(r.t), 1e-5) << r.x << "," << r.y;
    EXPECT_NEAR(ss * ss + tt * tt, 1.0f, 1e-5) << "unit length";
  }
  EXPECT_FLOAT_EQ(at(0, 0).first, 1.0f);
  EXPECT_FLOAT_EQ(at(0, 0).second, 0.0f);
}

TEST_F(Pencil, StoresNothingOutsideTheSubImageOrWithoutAField) {
  Instance s(KI_SHADER_CLASS_COLOUR, "pencil seed");
  s.refresh();
  const std::vector<KtFloat> untouched = field;
  expect_colour(shade(s, 1, 1, {1, 0, 0}), {1, 1, 1}, "no field");
  s.set("vector field", pointer(field.data()));
  const KtNat32 rect[4] = {2, 5, 1, 3};
  ASSERT_EQ(KiViewSetSubImage(nullptr, rect), 0u);
  s.refresh();
  EXPECT_EQ(s.uniform(3).int32, 4);
  EXPECT_EQ(s.uniform(4).int32, 3);
  struct Pixel {
    KtInt32 x, y;
  } outside[] = {{1, 1}, {6, 1}, {2, 0}, {2, 4}, {-1, 2}, {2, -1}};
  for (const Pixel &p : outside) expect_colour(shade(s, p.x, p.y, {1, 0, 0}), {1, 1, 1}, "outside");
  EXPECT_EQ(field, untouched);
  // Pixel (2, 1) is the sub-image's first element.
  shade(s, 2, 1, {0, 0, 1});
  EXPECT_FLOAT_EQ(field[0], 1.0f);
  EXPECT_FLOAT_EQ(field[1], 0.0f);
  shade(s, 5, 3, {0, 0, 1});
  EXPECT_FLOAT_EQ(field[2 * (3 + 2 * 4)], 1.0f) << "the last element";
}

TEST(PencilAxes, DegenerateViewsStillGiveUnitAxes) {
  struct Row {
    KtVector eye, look, up;
    KtVector D, R;
  } rows[] = {
      {{0, 0, 10}, {0, 0, 0}, {0, 1, 0}, {0, 0, -1}, {1, 0, 0}},     // ordinary
      {{0, 10, 0}, {0, 0, 0}, {0, 1, 0}, {0, -1, 0}, {-1, 0, 0}},    // up along the line of sight: (0, 0, 1)
      {{0, 0, 10}, {0, 0, 0}, {0, 0, 1}, {0, 0, -1}, {1, 0, 0}},     // up (0, 0, 1) along it: (0, 1, 0)
      {{0, 0, -10}, {0, 0, 0}, {0, 0, 1}, {0, 0, 1}, {-1, 0, 0}},     // the same from below
      {{1, 2, 3}, {1, 2, 3}, {0, 1, 0}, {0, 0, 1}, {-1, 0, 0}},      // eye on the look-at point: along z
      {{1, 2, 3}, {1, 2, 3}, {0, 0, 1}, {0, 0, 1}, {-1, 0, 0}},       // ... with up along z as well
  };
  for (const Row &r : rows) {
    KtVector axes[3];
    kinpr::pencil_axes(r.eye, r.look, r.up, axes);
    expect_vector(axes[0], r.D, "D");
    expect_vector(axes[1], r.R, "R");
    const KtVector &V = axes[2];
    EXPECT_NEAR(V.x * V.x + V.y * V.y + V.z * V.z, 1.0f, 1e-5) << "V is a unit vector";
  }
}

using Wood = NprTest;

TEST_F(Wood, RingsAroundTheAxis) {
  Instance s(KI_SHADER_CLASS_COLOUR, "npr simple wood");
  s.set("scale", 0.0f);
  s.set("axis direction", triple(KI_TYPE_VECTOR, 0, 0, 0));
  s.refresh();
  EXPECT_EQ(s.uniform(0).flt, 10000.0f);
  expect_vector(s.uniform(1).vector, {0, 0, 1}, "axis");
  s.set("axis direction", triple(KI_TYPE_VECTOR, 0, 3, 0));
  s.set("scale", 2.0f);
  s.set("noise", 0.0f);
  s.set("point on axis", triple(KI_TYPE_POINT, 1, 1, 1));
  s.refresh();
  expect_vector(s.uniform(1).vector, {0, 1, 0}, "unit axis");
  const KtColour light{1.0f, 0.965f, 0.8f}, dark{0.98f, 0.85f, 0.53f};
  // Distances from the axis (along x from the axis point), in units of "scale".
  struct Row {
    KtFloat r;
    KtColour want;
  } rows[] = {{0, dark}, {0.81f, light}, {0.95f, dark}, {1.81f, light}, {0.82f, light}, {0.99f, dark}};
  for (const Row &r : rows) {
    KtPoint p{1 + 2 * r.r, 5, 1};
    KtShaderGlobals g{};
    g.Pw = &p;
    s.shade(g);
    expect_colour(g.Co, r.want, "ring", 1e-4f);
  }
  // Half way up the rise: S(0, 0.8, 0.4) = 0.5.
  KtPoint p{1, -3, 1 + 2 * 0.4f};
  KtShaderGlobals g{};
  g.Pw = &p;
  s.shade(g);
  expect_colour(g.Co, {0.99f, 0.9075f, 0.665f}, "half light", 1e-4f);
}

}  // namespace
