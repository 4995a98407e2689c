// Points in polygons: the edges that bracket a point on the scan line through it,
// the weights that interpolate the point's properties from four vertices, and the
// inside test of convex and concave polygons.

#include <cmath>

#include "kipoly.h"
#include "shading_test.h"

namespace {

using namespace shadetest;

class PointTest : public ::testing::Test {
 protected:
  Kernel kernel{{.polygons = true}};
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }

  // A polygon in the plane z = 0 through the corners, in their order.
  static Quad polygon(const std::vector<KtPoint> &corners) {
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data values[1] = {ki::data_ptr(corners.data())};
    Quad q;
    q.prim = KiPrimitiveCreatePolygon(static_cast<KtNat32>(corners.size()), 1, &code, values);
    EXPECT_NE(q.prim, nullptr);
    _data v = ki::data_none();
    KiPrimitiveGetProperty(q.prim, KI_PRIM_PROPERTY_POLYS, &v);
    q.poly = *static_cast<KtPolygon **>(v.value.ptr);
    return q;
  }
  static const KtPoint &world(KtPrim *prim, KtVert *v) {
    return *reinterpret_cast<const KtPoint *>(reinterpret_cast<char *>(v) +
                                              KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_WORLD));
  }
};

const KtVector kUp{0, 0, 1};

TEST_F(PointTest, TheWeightsOfAPointInAConvexPolygonReproduceIt) {
  Quad q = polygon({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}});
  const KtPoint points[] = {{0.5f, 0.5f, 0}, {1.9f, 0.1f, 0}, {1, 0.25f, 0}, {0.1f, 0.9f, 0}};
  for (const KtPoint &p : points) {
    SCOPED_TRACE(testing::Message() << p);
    KtVert *v[4];
    KtFloat bracket[2], lower[2], upper[2];
    ASSERT_TRUE(KsPointWeightPolygon(&p, q.prim, q.poly, &kUp, v, bracket, lower, upper));
    EXPECT_NEAR(bracket[0] + bracket[1], 1.0f, 1e-6);
    KtFloat w[4];
    ks_si_visible_point(q.prim, q.poly, &kUp, &p, w, v);
    KtPoint at{0, 0, 0};
    KtFloat sum = 0;
    for (int i = 0; i < 4; ++i) {
      ASSERT_NE(v[i], nullptr);
      const KtPoint &c = world(q.prim, v[i]);
      at = KtPoint{at.x + w[i] * c.x, at.y + w[i] * c.y, at.z + w[i] * c.z};
      sum += w[i];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6);
    EXPECT_NEAR(at.x, p.x, 1e-5);
    EXPECT_NEAR(at.y, p.y, 1e-5);
    KtVert *four[4];
    EXPECT_EQ(ks_si_point_weight_polygon(&p, q.prim, q.poly, 0, 1, four), 0u) << "both edges found";
  }
  KiPrimitiveDestroy(q.prim);
}

TEST_F(PointTest, APointOutsideIsNotInside) {
  Quad q = polygon({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}});
  for (const KtPoint &p : {KtPoint{3, 0.5f, 0}, KtPoint{1, 2, 0}, KtPoint{-1, -1, 0}}) {
    KtVert *v[4];
    KtFloat bracket[2], lower[2], upper[2];
    EXPECT_FALSE(KsPointWeightPolygon(&p, q.prim, q.poly, &kUp, v, bracket, lower, upper)) << p;
    for (KtVert *vertex : v) EXPECT_NE(vertex, nullptr) << "a missing edge takes the first vertex";
  }
  const KtPoint above{1, 2, 0};
  KtVert *v[4];
  KtFloat bracket[2], lower[2], upper[2];
  KsPointWeightPolygon(&above, q.prim, q.poly, &kUp, v, bracket, lower, upper);
  EXPECT_EQ(world(q.prim, v[2]), (KtPoint{0, 0, 0})) << "no edge above: the ring's first vertex";
  EXPECT_EQ(world(q.prim, v[3]), (KtPoint{0, 0, 0}));
  EXPECT_EQ(bracket[1], 0.0f);
  KtVert *four[4];
  EXPECT_EQ(ks_si_point_weight_polygon(&above, q.prim, q.poly, 0, 1, four), KI_STATUS_FAIL);
  KtFloat w[4];
  KtVert *none[4];
  ks_si_visible_point(q.prim, nullptr, &kUp, &above, w, none);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(none[i], nullptr);
    EXPECT_EQ(w[i], 0.25f);
  }
  KiPrimitiveDestroy(q.prim);
}

// A U-shaped polygon with a slanting base whose ring starts at the notch: the scan line
// through a point in the notch crosses two edges below it, the nearer one first, and
// the farther one reaches above the nearer: both count.
TEST_F(PointTest, EveryCrossingCountsInAConcavePolygon) {
  Quad q = polygon({{2, 1.5f, 0}, {1, 1.5f, 0}, {1, 3, 0}, {0, 3, 0}, {0, 0, 0}, {3, 2, 0}, {3, 3, 0}, {2, 3, 0}});
  struct Case {
    KtPoint p;
    bool inside;
  };
  for (const Case &k : {Case{{1.5f, 2, 0}, false}, Case{{1.5f, 1.2f, 0}, true}, Case{{1.5f, 0.9f, 0}, false}, Case{{0.5f, 2, 0}, true},
                        Case{{2.5f, 2.5f, 0}, true}}) {
    KtVert *v[4];
    KtFloat bracket[2], lower[2], upper[2];
    EXPECT_EQ(KsPointWeightPolygon(&k.p, q.prim, q.poly, &kUp, v, bracket, lower, upper) != 0, k.inside) << k.p;
  }
  KiPrimitiveDestroy(q.prim);
}

TEST_F(PointTest, TheProjectionFollowsTheNormalsDominantAxis) {
  // A square in the plane x = 0.
  Quad q = polygon({{0, 0, 0}, {0, 2, 0}, {0, 2, 1}, {0, 0, 1}});
  const KtVector along_x{1, 0, 0};
  const KtPoint p{0, 1, 0.5f};
  KtVert *v[4];
  KtFloat bracket[2], lower[2], upper[2];
  EXPECT_TRUE(KsPointWeightPolygon(&p, q.prim, q.poly, &along_x, v, bracket, lower, upper));
  EXPECT_FALSE(KsPointWeightPolygon(&p, q.prim, q.poly, &kUp, v, bracket, lower, upper))
      << "seen along z the square has no extent";
  KiPrimitiveDestroy(q.prim);
}

}  // namespace
