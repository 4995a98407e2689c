// The checker kernels against their definition: hard squares, blended edges and
// corners, the limits of a zero frequency, and the exact box average against a fine
// box filter of the hard squares.

#include <gtest/gtest.h>

#include <cmath>

#include "kishlite.h"

namespace {

TEST(CheckerKernels, HardSquaresSwitchAtTheUpperHalves) {
  const struct {
    double s, t, frequency, expected;
  } cases[] = {
      {0.25, 0.25, 1, 0},  {0.75, 0.25, 1, 1},  {0.5, 0.25, 1, 0},  // exactly 0.5 is the lower half
      {0.25, 0.75, 1, 1},  {0.75, 0.75, 1, 0},  {0.375, 0.125, 1, 0},
      {0.375, 0.125, 2, 1}, {0.625, 0.125, 2, 0}, {0.375, 0.375, 2, 0},  // doubling the frequency halves the squares
      {-0.25, 0.25, 1, 1}, {-0.75, 0.25, 1, 0}, {-1, 0.25, 1, 1},  // a whole negative number is an upper half
      {0.3, 0.8, 0, 0},    {-7.2, 3.4, 0, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ks_ba_checker_preview(c.s, c.t, c.frequency), c.expected) << c.s << ", " << c.t << " at " << c.frequency;
}

TEST(CheckerKernels, TheFullKernelBlendsOnlyNearEdges) {
  // Middles of squares, edges away from corners, corners, and points 0.05 square
  // widths (0.025 of a period) or more from every edge.
  const struct {
    double s, t;
    float expected;
  } cases[] = {{0.25, 0.25, 0}, {0.75, 0.25, 1}, {0.25, 0.75, 1},  {0.75, 0.75, 0},
               {0.5, 0.25, 0.5}, {0.25, 0.5, 0.5}, {0.0, 0.3, 0.5}, {0.5, 0.5, 0.5},
               {0.0, 0.0, 0.5},  {0.475, 0.25, 0}, {0.525, 0.25, 1}, {0.25, 0.975, 1},
               {0.03, 0.03, 0},  {0.97, 0.25, 1}};
  for (const auto &c : cases) EXPECT_EQ(ks_ba_checker_full(c.s, c.t, 1), c.expected) << c.s << ", " << c.t;
  // Inside the band the blend runs between the two colours, and the same way on
  // both sides of an edge.
  const float inside = ks_ba_checker_full(0.49, 0.25, 1), across = ks_ba_checker_full(0.51, 0.25, 1);
  EXPECT_GT(inside, 0.0f);
  EXPECT_LT(inside, 0.5f);
  EXPECT_FLOAT_EQ(inside + across, 1.0f);
}

TEST(CheckerKernels, TheBlurredKernelAtTheFullWidthIsTheFullKernel) {
  for (double s = -1.3; s < 1.3; s += 0.0137)
    for (double t = -1.1; t < 1.1; t += 0.0191)
      ASSERT_EQ(ks_ba_checker_blurred(s, t, 1.7, 0.05), ks_ba_checker_full(s, t, 1.7)) << s << ", " << t;
}

TEST(CheckerKernels, AFrequencyOfZeroPutsEveryPointOnACorner) {
  for (double s : {0.0, 0.3, -4.7, 1e6}) {
    EXPECT_EQ(ks_ba_checker_full(s, 0.2, 0), 0.5f) << s;
    EXPECT_EQ(ks_ba_checker_blurred(s, 0.2, 0, 0.2), 0.5f) << s;
    EXPECT_EQ(ks_ba_checker_preview(s, 0.2, 0), 0.0) << s;
  }
}

// The share of a box where s and t are in the same half, by a fine midpoint rule
// over the hard squares.
double fine_average(double s0, double s1, double t0, double t1) {
  constexpr int n = 1000;
  double same = 0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      same += 1.0 - ks_ba_checker_preview(s0 + (s1 - s0) * (i + 0.5) / n, t0 + (t1 - t0) * (j + 0.5) / n, 1);
  return same / (n * n);
}

TEST(CheckerKernels, TheAverageIsTheShareOfSameHalfSquares) {
  EXPECT_EQ(average_checker_board_mix_factor(0, 1, 0, 1), 0.5f);
  EXPECT_EQ(average_checker_board_mix_factor(0, 0.5f, 0, 0.5f), 1.0f);
  EXPECT_EQ(average_checker_board_mix_factor(0, 0.5f, 0.5f, 1), 0.0f);
  const struct {
    float s0, s1, t0, t1;
  } boxes[] = {{0.1f, 0.7f, 0.2f, 0.45f}, {-0.8f, 0.3f, 0.6f, 2.9f}, {-3.2f, -2.1f, -0.4f, -0.05f},
               {0.45f, 0.55f, 0.45f, 0.55f}, {2.25f, 3.5f, 1.0f, 1.1f}};
  for (const auto &b : boxes)
    EXPECT_NEAR(average_checker_board_mix_factor(b.s0, b.s1, b.t0, b.t1), fine_average(b.s0, b.s1, b.t0, b.t1), 2e-3)
        << b.s0 << ".." << b.s1 << " x " << b.t0 << ".." << b.t1;
}

TEST(CheckerKernels, ATinyBoxIsThePointSampleOfItsLowerCorner) {
  const struct {
    float s, t, expected;
  } cases[] = {{0.25f, 0.25f, 1}, {0.75f, 0.25f, 0}, {0.75f, 0.75f, 1}, {0.5f, 0.25f, 0},  // 0.5 is the upper half here
               {-0.25f, 0.25f, 0}, {-0.25f, -0.25f, 1}, {-1.0f, 0.75f, 1}};
  for (const auto &c : cases) {
    EXPECT_EQ(average_checker_board_mix_factor(c.s, c.s, c.t, c.t), c.expected) << c.s << ", " << c.t;
    EXPECT_EQ(average_checker_board_mix_factor(c.s, c.s + 1e-7f, c.t, c.t + 5e-7f), c.expected) << c.s << ", " << c.t;
  }
  // One side point sampled, the other integrated.
  EXPECT_FLOAT_EQ(average_checker_board_mix_factor(0.25f, 0.25f, 0, 1), 0.5f);
  EXPECT_FLOAT_EQ(average_checker_board_mix_factor(0.25f, 0.25f, 0, 0.25f), 1.0f);
}

TEST(CheckerKernels, NegativeCoordinatesContinueWithoutASeam) {
  // Just below 0 along s is an upper half: the other sense of just above it.
  EXPECT_EQ(ks_ba_checker_preview(-0.01, 0.25, 1), 1.0);
  EXPECT_EQ(ks_ba_checker_preview(0.01, 0.25, 1), 0.0);
  // Away from whole numbers (where a negative one is an upper half) the hard squares
  // repeat with period 1 across 0, and the box average of a box
  // across 0 matches the fine rule.
  for (double s = -1.97; s < 0; s += 0.07) EXPECT_EQ(ks_ba_checker_preview(s, 0.3, 1), ks_ba_checker_preview(s + 3, 0.3, 1)) << s;
  EXPECT_NEAR(average_checker_board_mix_factor(-0.3f, 0.2f, 0.1f, 0.4f), fine_average(-0.3, 0.2, 0.1, 0.4), 2e-3);
  // The blend at the edge at 0 is 0.5 and symmetric.
  EXPECT_EQ(ks_ba_checker_full(0, 0.25, 1), 0.5f);
  EXPECT_FLOAT_EQ(ks_ba_checker_full(-0.005, 0.25, 1) + ks_ba_checker_full(0.005, 0.25, 1), 1.0f);
}

}  // namespace
