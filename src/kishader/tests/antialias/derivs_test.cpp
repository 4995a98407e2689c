// Texture derivatives of polygons: the world-to-texture transform (and its shift off
// the origin), the directions and lengths of unit steps in s and t for every way the
// coordinates can vary, the mirror flag, the base triangle, the screen extents of
// texture steps, and the polygon initialisation that takes them into the globals.

#include "aa_test.h"

namespace {

using namespace aatest;

constexpr KtStatus kDegenerate = 0x2000000Au;

struct Derivatives {
  KtVector dPds{}, dPdt{};
  KtFloat ds = 0, dt = 0;
  KtNat32 mirror = 7;
  KtStatus status = 0;
};

Derivatives of(KtPrim *prim) {
  Derivatives d;
  const KtVector n{0, 0, 1};
  d.status = ks_si_polygon_calculate_texture_derivatives(prim, first_polygon(prim), &n, &d.dPds, &d.dPdt, &d.ds,
                                                         &d.dt, &d.mirror);
  return d;
}

void expect_vector(const KtVector &v, double x, double y, double z, const char *what) {
  EXPECT_NEAR(v.x, x, 1e-6) << what;
  EXPECT_NEAR(v.y, y, 1e-6) << what;
  EXPECT_NEAR(v.z, z, 1e-6) << what;
}

const std::vector<KtPoint> kSquare{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

TEST_F(FootprintTest, TheSquareOfZeroDepthSolvesAfterTheShift) {
  KtPrim *prim = polygon(kSquare, {0, 0, 1, 0, 1, 1, 0, 1});
  ASSERT_NE(prim, nullptr);
  KtDouble transform[2][3];
  ASSERT_EQ(ks_si_polygon_world_to_texture_transform(prim, first_polygon(prim), nullptr, transform), 0u);
  for (const KtPoint &p : kSquare) {
    const double q[3] = {p.x + 1.0, p.y + 1.0, p.z + 1.0};  // the shifted corner
    const double s = transform[0][0] * q[0] + transform[0][1] * q[1] + transform[0][2] * q[2];
    const double t = transform[1][0] * q[0] + transform[1][1] * q[1] + transform[1][2] * q[2];
    EXPECT_NEAR(s, p.x, 1e-9);
    EXPECT_NEAR(t, p.y, 1e-9);
  }
  KiPrimitiveDestroy(prim);
}

TEST_F(FootprintTest, DerivativesFollowTheWayTheCoordinatesVary) {
  struct Case {
    const char *what;
    std::vector<KtPoint> world;
    std::vector<KtFloat> st;
    KtVector dPds, dPdt;
    KtFloat ds, dt;
    KtNat32 mirror;
  } cases[] = {
      {"s = x, t = y", kSquare, {0, 0, 1, 0, 1, 1, 0, 1}, {1, 0, 0}, {0, 1, 0}, 1, 1, 0},
      {"s = 2x, t = y / 4", kSquare, {0, 0, 2, 0, 2, 0.25f, 0, 0.25f}, {1, 0, 0}, {0, 1, 0}, 0.5f, 4, 0},
      {"mirrored: s = 1 - x", kSquare, {1, 0, 0, 0, 0, 1, 1, 1}, {-1, 0, 0}, {0, 1, 0}, 1, 1, 1},
      {"constant s", kSquare, {0.5f, 0, 0.5f, 0, 0.5f, 1, 0.5f, 1}, {1, 0, 0}, {0, 1, 0}, 1000000, 1, 0},
      {"constant t", kSquare, {0, 0.5f, 1, 0.5f, 1, 0.5f, 0, 0.5f}, {1, 0, 0}, {0, -1, 0}, 1, 1000000, 1},
      // Two vertices share (s, t); the third is 2 from their edge with t 0.5 larger (and
      // s 0.1 larger): t grows towards it, and the length goes to ds as the product has it.
      {"an edge of one (s, t)", {{0, 0, 0}, {1, 0, 0}, {0.5f, 2, 0}}, {0, 0, 0, 0, 0.1f, 0.5f}, {-1, 0, 0},
       {0, 1, 0}, 4, 1000000, 1},
      // The first three are collinear: the fourth vertex makes the triangle.
      {"collinear first vertices", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}},
       {0, 0, 1, 0, 2, 0, 2, 1, 0, 1}, {1, 0, 0}, {0, 1, 0}, 1, 1, 0},
  };
  for (const Case &k : cases) {
    KtPrim *prim = polygon(k.world, k.st);
    ASSERT_NE(prim, nullptr) << k.what;
    const Derivatives d = of(prim);
    ASSERT_EQ(d.status, 0u) << k.what;
    expect_vector(d.dPds, k.dPds.x, k.dPds.y, k.dPds.z, k.what);
    expect_vector(d.dPdt, k.dPdt.x, k.dPdt.y, k.dPdt.z, k.what);
    EXPECT_NEAR(d.ds, k.ds, 1e-5 * k.ds) << k.what;
    EXPECT_NEAR(d.dt, k.dt, 1e-5 * k.dt) << k.what;
    EXPECT_EQ(d.mirror, k.mirror) << k.what;
    EXPECT_NEAR(d.dPds.x * d.dPdt.x + d.dPds.y * d.dPdt.y + d.dPds.z * d.dPdt.z, 0, 1e-6) << k.what;
    KiPrimitiveDestroy(prim);
  }
  // The base triangle of the collinear polygon is the first, second and fourth vertex.
  KtPrim *prim = polygon(cases[6].world, cases[6].st);
  KtDouble points[3][3], coords[3][3];
  KtInt32 s_constant = 1, t_constant = 1;
  ASSERT_EQ(si_find_base_triangle(prim, first_polygon(prim), points, coords, &s_constant, &t_constant), 0u);
  EXPECT_EQ(points[2][0], 2.0);
  EXPECT_EQ(points[2][1], 1.0);
  EXPECT_EQ(coords[2][1], 1.0) << "with its coordinates";
  EXPECT_EQ(s_constant, 0);
  KiPrimitiveDestroy(prim);
  // Nothing varies: no derivatives, the outputs untouched.
  prim = polygon(kSquare, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
  const Derivatives none = of(prim);
  EXPECT_TRUE(KI_FAILED(none.status));
  EXPECT_EQ(none.mirror, 7u);
  KtDouble transform[2][3];
  EXPECT_EQ(ks_si_polygon_world_to_texture_transform(prim, first_polygon(prim), nullptr, transform), kDegenerate);
  KiPrimitiveDestroy(prim);
  // No texture coordinates at all.
  prim = polygon(kSquare);
  EXPECT_TRUE(KI_FAILED(of(prim).status));
  KiPrimitiveDestroy(prim);
}

TEST_F(FootprintTest, ScreenExtentsOfTextureSteps) {
  start();
  KtFloat es = 0, et = 0;
  // At the centre, a step of 0.01 world units along x or y is 0.05 pixels of this view.
  sample(KtPoint{0, 0, 0}, KtVector{0, 0, 1}, KtVector{1, 0, 0}, 1, KtVector{0, 1, 0}, 1);
  ks_si_texture_space_derivatives(0.01, 0.01, &es, &et, 1.0);
  EXPECT_NEAR(es, 0.05, 1e-5);
  EXPECT_NEAR(et, 0.05, 1e-5);
  // A step that lands in the eye's plane projects to w = 0.
  sample(KtPoint{1, 0, 9}, KtVector{0, 0, 1}, KtVector{0, 0, 1}, 1, KtVector{0, 1, 0}, 1);
  es = et = 0;
  ks_si_texture_space_derivatives(1.0, 1.0, &es, &et, 1.0);
  EXPECT_EQ(es, 1.0f);
  EXPECT_EQ(et, 1.0f);
}

/* ---- the polygon's initialisation -------------------------------------------------------------------------- */

KtStatus flat(KtShaderProto *, void *, void *) { return 0; }

TEST_F(FootprintTest, PolygonsOfTexturedMaterialsTakeTheirDerivatives) {
  shadetest::define_default_shaders();
  ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_COLOUR, "textured", flat));
  KtNat32 flags[9] = {1};
  const _data v = ki::data_ptr(flags);
  ASSERT_EQ(KiShaderPrototypeSetArg(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "textured"),
                                    "KSD:default flags", nullptr, &v),
            0u);
  KtMaterial *m = KiMaterialCreate();
  ASSERT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "textured"), 0u);
  KtPrim *prim = polygon(kSquare, {2, 0, 0, 0, 0, 1, 2, 1});  // s = 2 - 2x: mirrored, half a unit per s
  KiPrimitiveSetMaterial(prim, m);
  start(KI_VIEW_PROJECTION_PERSPECTIVE, 90.0, 2);
  KtShaderGlobals *x = g();
  x->sample_type = KI_SAMPLE_REFLECTED;
  ASSERT_EQ(KiShadingInitialisePolygon(prim, first_polygon(prim)), 0u);
  expect_vector(*x->dPds, -1, 0, 0, "dPds");
  expect_vector(*x->dPdt, 0, 1, 0, "dPdt");
  EXPECT_NEAR(x->ds, 0.5f, 1e-6);
  EXPECT_NEAR(x->dt, 1.0f, 1e-6);
  EXPECT_EQ(x->derivative_orientation, 1u) << "the mirror flag";
  // Coordinates that do not vary give no derivatives: the defaults.
  KtPrim *flat_prim = polygon(kSquare, {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
  KiPrimitiveSetMaterial(flat_prim, m);
  ASSERT_EQ(KiShadingInitialisePolygon(flat_prim, first_polygon(flat_prim)), 0u);
  expect_vector(*x->dPds, 1, 0, 0, "the default dPds");
  expect_vector(*x->dPdt, 0, -1, 0, "the default dPdt");
  EXPECT_EQ(x->ds, 1.0f);
  EXPECT_EQ(x->dt, 1.0f);
  EXPECT_EQ(x->derivative_orientation, 1u);
  KiPrimitiveDestroy(flat_prim);
  KiPrimitiveDestroy(prim);
  KiMaterialDestroy(m);
}

}  // namespace
