// The point-in-outline test of the visibility computation against Boost.Geometry's
// `within` on random star-shaped polygons, and its answer for outlines with a NaN.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <cmath>
#include <random>
#include <vector>

#include "hl_internal.h"

namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint>;

// Distance from p to the segment a-b.
double to_segment(double px, double py, double ax, double ay, double bx, double by) {
  // len is the squared length, so t is the projection of p as a fraction of a-b, and the clamp
  // keeps it on the segment. For p (2, 1), a (0, 0), b (1, 0), t is 2, clamped to 1, and the
  // distance is hypot(1, 1). A zero-length segment takes t = 0 and so measures to a.
  const double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
  const double t = len > 0 ? std::clamp(((px - ax) * dx + (py - ay) * dy) / len, 0.0, 1.0) : 0.0;
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

TEST(PointInOutline, AgreesWithBoostGeometryOnRandomPolygons) {
  std::mt19937 random(156);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int compared = 0, inside = 0;
  for (int polygon = 0; polygon < 200; ++polygon) {
    const int n = 3 + polygon % 12;
    std::vector<double> angles(n);
    for (double &a : angles) a = 2 * M_PI * unit(random);
    std::sort(angles.begin(), angles.end());
    const bool clockwise = polygon % 2;
    if (clockwise) std::reverse(angles.begin(), angles.end());
    std::vector<double> xy;
    BPolygon b;
    for (double a : angles) {
      const double r = 0.2 + unit(random);
      xy.insert(xy.end(), {0.5 + r * std::cos(a), 0.5 + r * std::sin(a)});
      // Both copies get the same corners in the same order. Only Boost's is then put right by
      // bg::correct, which closes the ring and turns it to the winding its polygon type expects;
      // the function under test gets xy unclosed and in either winding.
      bg::append(b.outer(), BPoint(xy[xy.size() - 2], xy.back()));
    }
    bg::correct(b);
    for (int k = 0; k < 50; ++k) {
      // Radii stay below 1.2 around (0.5, 0.5), so the range -0.7 to 1.7 spans the largest
      // outline.
      const double px = 2.4 * unit(random) - 0.7, py = 2.4 * unit(random) - 0.7;
      double nearest = HUGE_VAL;
      for (int i = 0, j = n - 1; i < n; j = i++)
        nearest = std::min(nearest, to_segment(px, py, xy[2 * j], xy[2 * j + 1], xy[2 * i], xy[2 * i + 1]));
      if (nearest < 1e-9) continue;  // on the border the two conventions may differ
      const bool want = bg::within(BPoint(px, py), b);
      EXPECT_EQ(kirenhid::point_in_outline(px, py, xy.data(), size_t(n)), want)
          << "polygon " << polygon << " point " << px << ", " << py;
      ++compared;
      inside += want;
    }
  }
  EXPECT_GT(inside, compared / 10) << "the points test both answers";
}

TEST(PointInOutline, AnOutlineWithANaNHoldsEveryPoint) {
  const double nan = std::nan("");
  // The point (5, 5) is far from the finite corners, so only the NaN can account for the answer
  // true.
  const double xy[6] = {0, 0, 1, nan, 0, 1};
  EXPECT_TRUE(kirenhid::point_in_outline(5, 5, xy, 3));
}

}  // namespace
