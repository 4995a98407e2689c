// Polygon areas: by the plane or by the corners, and when the scratch runs out.

#include <cmath>

#include "go_prim_test.h"
#include "ki_fault.hpp"

namespace {

using namespace goprim;

TEST(PolygonArea, WithAndWithoutPlanesAndWhenScratchRunsOut) {
  Kernel k;
  ASSERT_EQ(k.start_status, 0u);
  KtPrim *square = mesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{0, 1, 2, 3}});
  EXPECT_FLOAT_EQ(KiPolygonEvaluateArea(square, polygons(square)[0]), 1.0f);
  const KtNat32 plane = KI_POLY_PROPERTY_PLANE;
  KtContents *without = KiContentsSubtract(KiPrimitiveGetContents(square), 1, &plane);
  ASSERT_NE(without, nullptr);
  ASSERT_EQ(KiPrimitiveSetContents(square, without), 0u);
  // A negative offset shows the plane is gone from the contents, so the same unit square must now
  // give 1 without a stored normal.
  ASSERT_LT(offset(square, KI_POLY_PROPERTY_PLANE), 0);
  EXPECT_FLOAT_EQ(KiPolygonEvaluateArea(square, polygons(square)[0]), 1.0f) << "by the corners' own normal";
  // Armed only once the plane is gone, the fault hits the next allocation; the failure comes back
  // as the sentinel -1, which no real area can equal, so the comparison is exact.
  ki::fault::arm(ki::fault::Site::allocate, 1);
  EXPECT_EQ(KiPolygonEvaluateArea(square, polygons(square)[0]), -1.0f);
  // Disarmed here so that the mesh built below cannot meet the fault.
  ki::fault::disarm_all();
  EXPECT_EQ(KiPolygonEvaluateArea(nullptr, nullptr), -1.0f);

  // More corners than a 16-bit count holds: a circle of 70,000.
  constexpr int kCorners = 70000;
  std::vector<P3> ring;
  std::vector<KtNat32> one;
  for (int i = 0; i < kCorners; ++i) {
    const double t = 2 * M_PI * i / kCorners;
    ring.push_back({float(std::cos(t)), float(std::sin(t)), 0});
    one.push_back(KtNat32(i));
  }
  KtPrim *circle = mesh(ring, {one});
  // A count cut to 16 bits would keep 70000 - 65536 = 4464 corners, a sliver of about 0.005
  // instead of pi.
  EXPECT_NEAR(KiPolygonEvaluateArea(circle, polygons(circle)[0]), M_PI, 1e-3);
  KiPrimitiveDestroy(circle);
  KiPrimitiveDestroy(square);
}

}  // namespace
