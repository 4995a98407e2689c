// Roof-tile gap fractions: the closed forms of every profile against a count of the
// hard-edged point sampler over the footprint, the degenerate footprints the forms
// treat apart, and the area functions they are built of against numeric integrals.

#include <cmath>
#include <functional>
#include <vector>

#include "pattern_test.h"
#include "patterns/si_roof.h"

namespace {

using namespace patterntest;
using shadetest::ShadingTest;

struct RoofGaps : ShadingTest {
  Pattern p;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    ASSERT_EQ(p.kind(KI_PATTERN_ROOF_TILES), 0u);
  }
  const _KtRoofPattern &r() const { return *static_cast<const _KtRoofPattern *>(p.p->data); }
  void use(KtEnum profile, KtFloat fuzz = 0.5f) {
    ASSERT_EQ(p.set(33, enum_value(profile)), 0u);
    ASSERT_EQ(p.set(40, ki::data_float(fuzz)), 0u);
    ASSERT_EQ(KiPatternReset(p.p), 0u);
  }
  KtFloat gap(double x0, double x1, double y0, double y1) const {
    return r().gap_fraction(static_cast<KtFloat>(x0), static_cast<KtFloat>(x1), static_cast<KtFloat>(y0),
                            static_cast<KtFloat>(y1), r());
  }
  // The share of point samples on an edge, over a sequence of points that fills the footprint.
  double edge_count(double x0, double x1, double y0, double y1, int n = 200000) const {
    Sequence q;
    int edge = 0;
    for (int i = 0; i < n; ++i, q.next()) {
      const KtFloat x = static_cast<KtFloat>(x0 + q.a * (x1 - x0)), y = static_cast<KtFloat>(y0 + q.b * (y1 - y0));
      edge += ks_si_roof_locate(r(), x, y, true, 1).coverage == 0;
    }
    return static_cast<double>(edge) / n;
  }
};

struct Box {
  double x0, x1, y0, y1;
};

TEST_F(RoofGaps, EveryProfileAgreesWithACountOfHardEdgedPointSamples) {
  // Inside one tile, across a row and a tile boundary, over several rows and tiles,
  // far below the origin, a thin strip, and a small box on a row boundary.
  const Box boxes[] = {{0.1, 0.4, 0.2, 0.7},     {-0.3, 0.45, 0.85, 1.3},   {0.2, 2.7, 0.6, 3.9},
                       {-5.37, -3.1, -2.9, 0.4}, {10.05, 10.35, 7.02, 7.1}, {0.4, 0.6, 0.9, 1.1},
                       {0.45, 0.55, 1.6, 4.85}};
  // The default tiles and long, wide, thick ones at scale 2.
  const std::vector<std::pair<KtNat32, float>> tiles[] = {
      {}, {{32, 2.0f}, {34, 0.6f}, {35, 0.9f}, {36, 0.05f}}};
  for (const auto &args : tiles) {
    for (auto [index, value] : args) ASSERT_EQ(p.set(index, ki::data_float(value)), 0u);
    for (KtEnum profile = 0; profile < kRoofProfiles; ++profile) {
      use(profile, 0);
      for (const Box &b : boxes) {
        const double count = edge_count(b.x0, b.x1, b.y0, b.y1);
        // The espana wave is summed in ten steps a cell, not integrated.
        const double tolerance = profile == kRoofEspana ? 0.002 + 0.03 * count : 0.001 + 0.005 * count;
        EXPECT_NEAR(gap(b.x0, b.x1, b.y0, b.y1), count, tolerance)
            << "profile " << profile << " box " << b.x0 << " " << b.x1 << " " << b.y0 << " " << b.y1
            << (args.empty() ? " default tiles" : " large tiles");
      }
    }
  }
}

TEST_F(RoofGaps, FlatSharesOfOneTileAndOfPointHeights) {
  use(kRoofFlat);
  const double H = 0.03 / 1.03, D = 0.006 / 0.73;
  EXPECT_NEAR(gap(0, 1, 0, 1), H + (1 - H) * D, 1e-6);
  // A zero height on a row boundary is all edge; in an even row's body away from the
  // side gaps, none; across a side gap, the gap's share of the width.
  EXPECT_EQ(gap(0.2, 0.6, 1, 1), 1.0f);
  EXPECT_EQ(gap(0.2, 0.6, 0.5, 0.5), 0.0f);
  EXPECT_NEAR(gap(0.9, 1.1, 0.5, 0.5), D / 0.2, 1e-5);
  // A point: on a side gap, or not.
  EXPECT_EQ(gap(1, 1, 0.5, 0.5), 1.0f);
  EXPECT_EQ(gap(0.5, 0.5, 0.5, 0.5), 0.0f);
}

TEST_F(RoofGaps, AScallopedPointHeightLowInTheBandIsTile) {
  use(kRoofScalloped);
  const double H = r().H, J = r().J;
  // wrap(y0 + H + J) = H / 2: in the band, below the height that counts as edge.
  const double y = 3 - H - J + H / 2;
  EXPECT_EQ(gap(0.1, 0.9, y, y), 0.0f);
  // Higher in the band the side gaps of the next row (offset by half a tile) count.
  const double y2 = 3 - H - J + 2 * H;
  EXPECT_NEAR(gap(0.4, 0.6, y2, y2), r().D / 0.2, 1e-5);
}

TEST_F(RoofGaps, WaveSharesNeverExceedOne) {
  for (KtEnum profile : {kRoofClassic, kRoofEspana, kRoofSpanish, kRoofRoma}) {
    use(profile, 0);
    // A small box on the middle of the edge band, where the row boundary passes.
    const double x = 5.25, yb = 7 - ks_si_roof_wave_dy(r(), 0.25), h = r().H / 4;
    const KtFloat inside = gap(x - 0.001, x + 0.001, yb - h, yb + h);
    EXPECT_LE(inside, 1.0f) << profile;
    EXPECT_NEAR(inside, 1.0f, 1e-4) << profile;
    // Boxes of every size about it stay in [0, 1].
    for (double w : {0.003, 0.03, 0.3, 3.0, 30.0}) {
      const KtFloat g = gap(x - w, x + w, yb - w, yb + w);
      EXPECT_GE(g, 0.0f) << profile << " " << w;
      EXPECT_LE(g, 1.0f) << profile << " " << w;
    }
  }
}

// The area under y = f(x) above y = yy over [a, b], by the midpoint rule.
double integral(const std::function<double(double)> &f, double a, double b, double yy) {
  const int n = 200000;
  double s = 0;
  for (int i = 0; i < n; ++i) s += std::max(0.0, f(a + (i + 0.5) * (b - a) / n) - yy);
  return s * (b - a) / n;
}

TEST(RoofAreas, SlantAreaCountsTheRectangleAboveTheLine) {
  using si::roof::slant_area;
  // Below the whole rectangle, above it, and through it.
  EXPECT_DOUBLE_EQ(slant_area(1, 3, 2, 2.5, 0.5, -1), 2 * 0.5);
  EXPECT_DOUBLE_EQ(slant_area(1, 3, 2, 2.5, 0.5, 5), 0);
  EXPECT_DOUBLE_EQ(slant_area(0, 1, 0, 1, 1, 0), 0.5);
  EXPECT_DOUBLE_EQ(slant_area(0, 1, 0, 1, 2, 0.5), 0.5 * 0.25 * 0.5);
  // Entering through the left side and leaving through the right.
  EXPECT_NEAR(slant_area(0, 1, 0, 1, 0.5, 0.2), 1 - (0.2 + 0.25), 1e-12);
  // The stripe's lower line enters at x = 0.2.
  EXPECT_NEAR(si::roof::slant_stripe_area(0, 1, 0, 1, 0.5, 0.1), 0.03 + 0.8 * 0.2, 1e-12);
}

TEST(RoofAreas, EllipseAreaIsTheCapAboveTheLine) {
  using si::roof::ellipse_area;
  const double R = 0.4, Ry = 0.25;
  auto f = [&](double x) { return std::fabs(x) < R ? Ry * std::sqrt(1 - x * x / (R * R)) : 0.0; };
  EXPECT_EQ(ellipse_area(-R, R, Ry * 1.01, R, Ry), 0);
  EXPECT_NEAR(ellipse_area(-R, R, 0, R, Ry), M_PI * R * Ry / 2, 1e-12);
  EXPECT_NEAR(ellipse_area(-2, 2, -1, R, Ry), M_PI * R * Ry / 2, 1e-12) << "beyond the ellipse, below its axis";
  // Windows on one side, across the axis with both ends under the line, and with one
  // end under it.
  const double windows[][3] = {{0.1, 0.3, 0.1}, {-0.3, -0.05, 0.2}, {-0.12, 0.12, 0.245}, {-0.38, 0.1, 0.15},
                               {-0.1, 0.39, 0.15}};
  for (const auto &w : windows)
    EXPECT_NEAR(ellipse_area(w[0], w[1], w[2], R, Ry), integral(f, w[0], w[1], w[2]), 1e-8)
        << w[0] << " " << w[1] << " " << w[2];
  EXPECT_NEAR(si::roof::circle_area(-0.2, 0.3, 0.05, 0.2, R, Ry),
              integral(f, -0.2, 0.3, 0.05) - integral(f, -0.2, 0.3, 0.2), 1e-8);
  EXPECT_NEAR(si::roof::ring_area(0, 0.3, 0, 0.1, 0.2, R, 0.1, Ry),
              (integral(f, 0, 0.3, 0) - integral(f, 0, 0.3, 0.1)) - M_PI * 0.2 * 0.1 / 4, 1e-8);
}

}  // namespace
