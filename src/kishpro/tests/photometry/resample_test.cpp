// Resampling of emission sets to equal steps (symmetric planes unfolded, type A and B
// angles converted) and the lookup of a resampled set.

#include <cmath>

#include "photometry_support.h"

namespace {

using namespace phototest;
constexpr double kDeg = M_PI / 180;

TEST(Resample, TheStepIsTheSmallestSpacingTheListImplies) {
  struct Case {
    std::vector<float> a;
    float span, step;
  } cases[] = {
      {range(0, 5, 19), 180, 5},           // 0..90: the gaps
      {{0, 2.5f, 5, 10, 90}, 180, 2.5f},   // the smallest gap
      {{0, 60, 180}, 180, 60},             // first 0 and last 180: gaps only
      {{10, 20}, 180, 10},                 // the first angle counts
      {{0, 150}, 180, 30},                 // so does the room after the last
      {{0, 90}, 360, 90},
      {range(-90, 5, 37), 180, 5},
  };
  for (const Case &c : cases)
    EXPECT_FLOAT_EQ(po::ks_po_conv_get_step(c.a.data(), int(c.a.size()), c.span), c.step) << c.a.size();
  EXPECT_EQ(po::ks_po_conv_get_step(nullptr, 3, 180), -1.0f);
  const float one = 1;
  EXPECT_EQ(po::ks_po_conv_get_step(&one, 0, 180), -1.0f);
}

TEST(Resample, ASinglePlaneToNinetyBecomesThirtySevenConesToOneEighty) {
  Started k;
  std::vector<float> values;
  for (int c = 0; c < 19; ++c) values.push_back(100.0f - c);
  Set s(make({0}, range(0, 5, 19), values, 4));
  ASSERT_EQ(KiEmissionSetPreProcess(s.s), 0u);
  ASSERT_EQ(s->cone_count, 37u);
  EXPECT_EQ(s->plane_count, 1u);
  EXPECT_EQ(s->plane_angles, nullptr);
  EXPECT_FLOAT_EQ(s->cone_step, float(5 * kDeg));
  EXPECT_FLOAT_EQ(s->plane_step, float(-kDeg));
  EXPECT_EQ(cones_of(s.s), range(0, 5, 37));
  for (int c = 0; c < 37; ++c) EXPECT_FLOAT_EQ(s->values[c], c <= 18 ? 100.0f - c : 0.0f) << c;
}

TEST(Resample, TheNewAngleListsAreMultiplesOfTheStepAndTheValuesStandOnItsRunningSums) {
  Started k;
  // A step of about a tenth of a degree: 1800 sums of it in single precision drift
  // from the products.
  const std::vector<float> cones = range(0, 0.1f, 901), planes = range(0, 0.1f, 3601);
  std::vector<float> values;
  for (size_t p = 0; p < planes.size(); ++p) values.insert(values.end(), cones.begin(), cones.end());
  Set s(make(planes, cones, values, 4));  // the value is the cone angle
  ASSERT_EQ(KiEmissionSetPreProcess(s.s), 0u);
  const float sv = po::ks_po_conv_get_step(cones.data(), int(cones.size()), 180);
  const float sh = po::ks_po_conv_get_step(planes.data(), int(planes.size()), 360);
  const std::vector<float> new_cones = cones_of(s.s), new_planes = planes_of(s.s);
  ASSERT_EQ(new_cones.size(), s->cone_count);
  for (size_t c = 0; c < new_cones.size(); ++c) ASSERT_EQ(new_cones[c], float(c) * sv) << c;
  for (size_t p = 0; p < new_planes.size(); ++p) ASSERT_EQ(new_planes[p], float(p) * sh) << p;
  float sum = 0;
  // (Beyond about 49 degrees cones 0.1 apart count as one angle and give 0.)
  for (size_t c = 0; c < 450; ++c, sum += sv) ASSERT_NEAR(s->values[c], sum, 2e-5) << c;
}

TEST(Resample, UnevenConesResampleAtTheFinestStep) {
  Started k;
  std::vector<float> cones{0, 2.5f, 5};
  for (float a = 10; a <= 90; a += 5) cones.push_back(a);
  std::vector<float> values;
  for (float a : cones) values.push_back(a);  // the value is the angle
  Set s(make({}, cones, values, 4));
  ASSERT_EQ(KiEmissionSetPreProcess(s.s), 0u);
  EXPECT_EQ(s->cone_count, 73u);
  EXPECT_FLOAT_EQ(s->cone_step, float(2.5 * kDeg));
  EXPECT_NEAR(s->values[3], 7.5f, 1e-4) << "7.5 between 5 and 10";
}

// A set of the given planes whose value at plane p, cone c is 10 p + c + 1 (cones 0
// to 90 by 10), resampled.
KtEmissionSet *planes_set(const std::vector<float> &planes, KtNat32 flags = 4) {
  std::vector<float> values;
  for (size_t p = 0; p < planes.size(); ++p)
    for (int c = 0; c < 10; ++c) values.push_back(float(10 * p + c + 1));
  std::vector<float> cones = flags == 4 ? range(0, 10, 10) : range(-90, 20, 10);
  KtEmissionSet *s = make(planes, cones, values, flags);
  EXPECT_NE(s, nullptr);
  if (s) {
    EXPECT_EQ(KiEmissionSetPreProcess(s), 0u);
  }
  return s;
}

float at(const KtEmissionSet *s, double phi_degrees, double theta_degrees) {
  return po::ks_po_conv_get_light_intensity(s, phi_degrees * kDeg, theta_degrees * kDeg);
}

TEST(Resample, SymmetricPlanesUnfoldToTheFullCircle) {
  Started k;
  struct Case {
    const char *what;
    std::vector<float> planes;
    std::vector<std::pair<double, double>> same;  // plane angles giving the same value
  } cases[] = {
      {"quadrant 0, 90", {0, 90}, {{30, 150}, {30, 210}, {30, 330}}},
      {"half 0 to 180", {0, 45, 90, 135, 180}, {{20, 340}, {100, 260}, {60, 300}}},
      {"half 90 to 270", {90, 135, 180, 225, 270}, {{20, 160}, {300, 240}, {350, 190}}},
  };
  for (const Case &c : cases) {
    Set s(planes_set(c.planes));
    ASSERT_TRUE(s);
    for (auto [a, b] : c.same) EXPECT_NEAR(at(s.s, a, 40), at(s.s, b, 40), 1e-3) << c.what << " " << a << " " << b;
  }
  // The quadrant set: 30 degrees lies a third of the way from plane 0 to plane 90.
  Set q(planes_set({0, 90}));
  EXPECT_NEAR(at(q.s, 30, 40), 5 + 10.0f / 3, 1e-3);
}

TEST(Resample, AGapBeforeTheFullCircleBlendsTheLastAndFirstPlanes) {
  Started k;
  Set s(planes_set(range(0, 15, 24)));  // 0 .. 345
  ASSERT_TRUE(s);
  EXPECT_EQ(s->plane_count, 25u) << "0 to 360 by 15";
  const float first = at(s.s, 0, 30), last = at(s.s, 345, 30);
  EXPECT_FLOAT_EQ(first, 4.0f);
  EXPECT_FLOAT_EQ(last, 234.0f);
  EXPECT_NEAR(at(s.s, 350, 30), last + (first - last) / 3, 1e-3) << "a third toward plane 0";
  EXPECT_NEAR(at(s.s, 360, 30), first, 1e-3);
}

TEST(Resample, TypeBDirectionsBehindTheMeasuredHalfGiveZero) {
  Started k;
  // Planes -90..90: every plane and cone angle as read.
  Set s(planes_set(range(-90, 20, 10), 2));
  ASSERT_TRUE(s);
  // Straight down the axis (theta 0) is type B's (h 0, v 0): plane 4 or 5's middle.
  EXPECT_GT(at(s.s, 0, 0), 0.0f);
  // Theta 180 is behind: h folds beyond 90.
  EXPECT_EQ(po::po_get_data_at_angle(10, range(-90, 20, 10).data(), 10, range(-90, 20, 10).data(),
                                     std::vector<float>(100, 1.0f).data(), 0, 170, 2),
            0.0f);
  EXPECT_EQ(po::po_get_data_at_angle(10, range(-90, 20, 10).data(), 10, range(-90, 20, 10).data(),
                                     std::vector<float>(100, 1.0f).data(), 0, 10, 2),
            1.0f);
}

TEST(Resample, TypeAAnglesComeFromTheAxisBasedDirection) {
  struct Case {
    double phi, theta;
    float h, v;
  } cases[] = {
      {0, 0, 0, 0},       // along the axis
      {0, 90, 90, 0},     // x: h toward x
      {90, 90, 0, 90},    // y: v up to 90 (h undefined, taken as 0 or 180)
      {180, 90, 270, 0},  // -x
      {0, 180, 180, 0},   // -z
      {270, 45, 0, -45},
  };
  for (const Case &c : cases) {
    float h = -1, v = -1;
    po::po_convert_theta_phi_to_type_A(&h, &v, c.phi, c.theta);
    EXPECT_NEAR(v, c.v, 1e-3) << c.phi << " " << c.theta;
    if (std::fabs(c.v) != 90) {
      EXPECT_NEAR(std::fmod(h, 360.0f), c.h, 0.02) << c.phi << " " << c.theta;
    }
  }
}

TEST(Resample, TheLookupMeetsTheEndsExactly) {
  Started k;
  std::vector<float> values;
  for (int p = 0; p < 2; ++p)
    for (int c = 0; c < 37; ++c) values.push_back(float(1000 * p + c + 1));
  Set s(make({0, 180}, range(0, 5, 37), values, 4));
  ASSERT_EQ(KiEmissionSetPreProcess(s.s), 0u);
  EXPECT_EQ(po::ks_po_conv_get_light_intensity(s.s, 0, 0), 1.0f);
  EXPECT_FLOAT_EQ(po::ks_po_conv_get_light_intensity(s.s, 0, M_PI), 37.0f);
  EXPECT_EQ(po::ks_po_conv_get_light_intensity(s.s, NAN, NAN), 1.0f) << "NaN angles are taken as 0";
  EXPECT_EQ(po::ks_po_conv_get_light_intensity(s.s, 0, -1), 1.0f) << "before the first cone";
  EXPECT_EQ(po::ks_po_conv_get_light_intensity(nullptr, 0, 0), 0.0f);
}

TEST(Resample, ALambertianTableLooksUpWithinAFifthOfAPercent) {
  Started k;
  constexpr float I0 = 1000;
  std::vector<float> values;
  for (int c = 0; c <= 18; ++c) values.push_back(float(I0 * std::cos(c * 5 * kDeg)));
  Set s(make({0, 90, 180, 270}, range(0, 5, 19),
             [&] {
               std::vector<float> all;
               for (int p = 0; p < 4; ++p) all.insert(all.end(), values.begin(), values.end());
               return all;
             }(),
             4));
  ASSERT_EQ(KiEmissionSetPreProcess(s.s), 0u);
  double worst = 0;
  for (double theta = 0; theta <= 180; theta += 0.37)
    for (double phi = 0; phi < 360; phi += 7.3) {
      const double want = theta <= 90 ? I0 * std::cos(theta * kDeg) : 0;
      worst = std::max(worst, std::fabs(at(s.s, phi, theta) - want));
    }
  EXPECT_LT(worst, 0.002 * I0);
}

TEST(Resample, TypeAConeListsAreReplacedByTheGrid) {
  Started k;
  // 37 cones from -90 to 90 resample to 37 cones from 0 to 180: the count stays, the
  // list must still describe the grid the values stand on.
  Set s(make(range(-90, 5, 37), range(-90, 5, 37), std::vector<float>(37 * 37, 5.0f), 1));
  ASSERT_EQ(KiEmissionSetPreProcess(s.s), 0u);
  EXPECT_EQ(s->cone_count, 37u);
  EXPECT_EQ(cones_of(s.s), range(0, 5, 37));
  EXPECT_EQ(planes_of(s.s), range(0, 5, 73));
}

}  // namespace
