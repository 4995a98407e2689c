// Line integral convolution along a vector field, and J1 against an independent
// implementation where one is at hand.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "kinpr.h"
#ifdef KI_HAVE_GSL
#include <gsl/gsl_sf_bessel.h>
#endif

namespace {

struct Field {
  KtNat32 w, h;
  std::vector<KtFloat> vectors, image;
  Field(KtNat32 w_, KtNat32 h_, KtFloat vx, KtFloat vy) : w(w_), h(h_), vectors(2 * w_ * h_), image(3 * w_ * h_) {
    for (KtNat32 i = 0; i < w * h; ++i) {
      vectors[2 * i] = vx, vectors[2 * i + 1] = vy;
      image[3 * i] = static_cast<KtFloat>(i), image[3 * i + 1] = 1.0f, image[3 * i + 2] = static_cast<KtFloat>(i % 2);
    }
  }
  KtInt32 run(double x, double y, double length, KtNat32 steps, KtFloat *out) const {
    return lic(vectors.data(), nullptr, image.data(), x, y, w, h, length, steps, out);
  }
};

TEST(Convolution, AZeroFieldOrNoStepsIntegrateNothingAndKeepTheColour) {
  const Field zero(4, 4, 0, 0);
  KtFloat out[3] = {-1, -2, -3};
  EXPECT_EQ(zero.run(1.5, 1.5, 100, 100, out), 0);
  const Field flow(4, 4, 1, 0);
  EXPECT_EQ(flow.run(1.5, 1.5, 100, 0, out), 0) << "step limit 0";
  EXPECT_EQ(flow.run(1.5, 1.5, -1, 100, out), 0) << "negative length limit";
  EXPECT_EQ(out[0], -1);
  EXPECT_EQ(out[1], -2);
  EXPECT_EQ(out[2], -3);
}

TEST(Convolution, AUniformFlowAveragesTheWholeRow) {
  const Field row(10, 1, 1, 0);
  KtFloat out[3] = {0, 0, 0};
  ASSERT_EQ(row.run(4.5, 0.5, 1e6, 1000, out), 1);
  // Every pixel weighs about 1 (the start pixel a half each way), pixel 9 included:
  // the mean of 0..9 is 4.5; without pixel 9 it would be 4.
  EXPECT_NEAR(out[0], 4.5, 0.01);
  EXPECT_NEAR(out[1], 1.0, 1e-5);
  EXPECT_NEAR(out[2], 0.5, 0.01);
  // A limit of 0 takes only the first step both ways: the start pixel alone.
  ASSERT_EQ(row.run(4.5, 0.5, 0, 1000, out), 1);
  EXPECT_FLOAT_EQ(out[0], 4.0f);
  EXPECT_FLOAT_EQ(out[2], 0.0f);
  // One step each way from the middle of pixel 4 with a length limit of 2.5 reaches
  // pixels 3 and 5 (symmetric, mean 4).
  ASSERT_EQ(row.run(4.5, 0.5, 2.5, 1000, out), 1);
  EXPECT_NEAR(out[0], 4.0, 1e-4);
}

TEST(Convolution, DiagonalFlowFollowsTheField) {
  // On a diagonal field through a 5 x 5 image the streamline through the centre
  // meets only the diagonal's pixels 0, 6, 12, 18, 24 (and cell-border neighbours).
  const Field diag(5, 5, 1, 1);
  KtFloat out[3] = {0, 0, 0};
  ASSERT_EQ(diag.run(2.5, 2.5, 1e6, 1000, out), 1);
  EXPECT_NEAR(out[0], 12.0, 0.5);
  // A start outside the image integrates nothing.
  EXPECT_EQ(diag.run(5.0, 2.5, 10, 10, out), 0);
  EXPECT_EQ(diag.run(-0.5, 2.5, 10, 10, out), 0);
}

TEST(BesselJ1, KnownValuesAndSpecialCases) {
  EXPECT_EQ(ks_np_j1(0.0), 0.0);
  EXPECT_NEAR(ks_np_j1(1.0), 0.4400505857, 1e-9);
  EXPECT_NEAR(ks_np_j1(1.8411838), 0.5818652, 1e-7);
  EXPECT_NEAR(ks_np_j1(-1.0), -0.4400505857, 1e-9);
  for (double x : {1e-9, -3e-9, 0x1p-28}) EXPECT_EQ(ks_np_j1(x), x / 2) << x;
  EXPECT_EQ(ks_np_j1(std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_EQ(ks_np_j1(-std::numeric_limits<double>::infinity()), 0.0);
  EXPECT_TRUE(std::isnan(ks_np_j1(std::nan(""))));
  for (double x : {0.3, 2.0, 7.5, 40.0, 1e4}) EXPECT_EQ(ks_np_j1(-x), -ks_np_j1(x)) << x;
}

#ifdef KI_HAVE_GSL
TEST(BesselJ1, AgreesWithAnIndependentImplementation) {
  std::mt19937_64 rng(162);
  std::uniform_real_distribution<double> small(-4, 4), large(-200, 200), tiny(-1e-6, 1e-6);
  double worst = 0;
  for (int i = 0; i < 100000; ++i) {
    const double x = i % 3 == 0 ? small(rng) : i % 3 == 1 ? large(rng) : tiny(rng);
    const double a = ks_np_j1(x), b = gsl_sf_bessel_J1(x);
    worst = std::fmax(worst, std::fabs(a - b) / std::fmax(1e-300, std::fmax(std::fabs(b), 1e-12)));
    ASSERT_NEAR(a, b, 1e-12 + 1e-9 * std::fabs(b)) << x;
  }
  RecordProperty("worst_relative", std::to_string(worst));
}
#endif

}  // namespace
