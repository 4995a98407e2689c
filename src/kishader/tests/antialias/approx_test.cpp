// Footprint approximation: parallelograms covered by rectangles and by squares, as few
// as the tolerance allows and never more than were asked for, and the diagnostic entry
// points that run them on the cases of a text file.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "antialias/si_configurations.h"
#include "shading_test.h"
#include "si_antialias.h"

namespace {

constexpr double kTolerance = 0.45;

// A record for one parallelogram around (0.5, 0.5), with room for `asked` pieces.
struct Case {
  SiTr2Scn r{};
  std::vector<KtSTRect> rects;
  KtAAState state{};
  Case(KtFloat as, KtFloat at, KtFloat bs, KtFloat bt, KtNat32 asked) : rects(asked) {
    r.a[0] = as;
    r.a[1] = at;
    r.b[0] = bs;
    r.b[1] = bt;
    r.centre[0] = r.centre[1] = 0.5f;
    r.rects = rects.data();
    r.rect_capacity = r.rect_count = asked;
    r.state = &state;
  }
  const KtSTRect &operator[](KtNat32 i) const { return rects[i]; }
  double half_s(KtNat32 i) const { return 0.5 * (rects[i].s1 - rects[i].s0); }
  double half_t(KtNat32 i) const { return 0.5 * (rects[i].t1 - rects[i].t0); }
  double centre_s(KtNat32 i) const { return 0.5 * (rects[i].s1 + rects[i].s0); }
  double centre_t(KtNat32 i) const { return 0.5 * (rects[i].t1 + rects[i].t0); }
};

TEST(Approximation, ASquareFootprintIsOneRectangleOfItsHalfWidths) {
  const KtFloat w = 0.01f;
  Case c(w, w, w, -w, 8);
  rectangular_approx(&c.r, kTolerance, 0.5);
  ASSERT_EQ(c.r.rect_count, 1u);
  EXPECT_NEAR(c.half_s(0), w, 1e-6);
  EXPECT_NEAR(c.half_t(0), w, 1e-6);
  EXPECT_NEAR(c.centre_s(0), 0.5f, 1e-6);
  Case q(w, w, w, -w, 8);
  square_approx(&q.r, kTolerance, 0.5);
  ASSERT_EQ(q.r.rect_count, 1u);
  EXPECT_NEAR(q.half_s(0), w, 1e-6);
  EXPECT_NEAR(q.half_t(0), w, 1e-6);
}

TEST(Approximation, AThinSlantedFootprintIsCoveredAlongItsLongEdge) {
  // Corners c + a, c + b, c - a, c - b of a strip 45 degrees to the axes, 0.2 long
  // and 0.002 thick: the long edge D1 = -(a + b) = (-0.2, -0.2) / sqrt 2 ... here
  // a = (-0.1 + e, -0.1 - e), b = (-0.1 - e, -0.1 + e).
  const KtFloat e = 0.001f;
  Case c(-0.1f + e, -0.1f - e, -0.1f - e, -0.1f + e, 3);
  rectangular_approx(&c.r, kTolerance, 0.5);
  ASSERT_EQ(c.r.rect_count, 3u);
  // Equal pieces, centred on the long edge's line through c and evenly spaced.
  const double Ek = 0.2 + 2 * e, p = Ek / 3;
  for (KtNat32 i = 0; i < 3; ++i) {
    EXPECT_NEAR(c.half_s(i), c.half_s(0), 1e-6);
    EXPECT_NEAR(c.half_t(i), c.half_t(0), 1e-6);
    EXPECT_NEAR(c.centre_s(i) - 0.5, c.centre_t(i) - 0.5, 1e-6) << "on the diagonal";
    EXPECT_NEAR(c.half_t(i), p / 2, 1e-6) << "a piece along t (the long edge's larger part, s on a tie)";
  }
  EXPECT_NEAR(c.centre_s(1), 0.5, 1e-6);
  EXPECT_NEAR(c.centre_s(2) - c.centre_s(1), c.centre_s(1) - c.centre_s(0), 1e-6);
  // The first and the last lie half a piece from the ends of the extent.
  EXPECT_NEAR(c.centre_s(0), 0.5 - Ek / 2 + p / 2, 1e-6);
  EXPECT_NEAR(c.centre_s(2), 0.5 + Ek / 2 - p / 2, 1e-6);
  // Asking for more than the tolerance needs gives fewer.
  Case more(-0.1f + e, -0.1f - e, -0.1f - e, -0.1f + e, 500);
  rectangular_approx(&more.r, kTolerance, 0.5);
  EXPECT_GT(more.r.rect_count, 3u);
  EXPECT_LT(more.r.rect_count, 500u);
  // Squares of the same strip.
  Case q(-0.1f + e, -0.1f - e, -0.1f - e, -0.1f + e, 3);
  square_approx(&q.r, kTolerance, 0.2);
  ASSERT_EQ(q.r.rect_count, 3u);
  for (KtNat32 i = 0; i < 3; ++i) EXPECT_NEAR(q.half_s(i), q.half_t(i), 1e-7) << "squares";
}

TEST(Approximation, AnAxisAlignedLongEdgeIsOnePieceOverItsExtent) {
  // D1 = -(a + b) = (0.2, 0) along s, D2 = b - a = (0.1, 0.02): too slanted for one
  // box, and r = 0, so one piece over the whole extent Ek = 0.2 + 0.1.
  Case c(-0.15f, -0.01f, -0.05f, 0.01f, 5);
  rectangular_approx(&c.r, kTolerance, 0.5);
  ASSERT_EQ(c.r.rect_count, 1u);
  EXPECT_NEAR(c.half_s(0), 0.3 / 2, 1e-6);
  EXPECT_NEAR(c.half_t(0), 0.01, 1e-6) << "the height along t";
}

TEST(Approximation, ClampingHoldsRectanglesBelowOneHalfAndAboveTheMinimum) {
  // Large and square: the one piece has half widths 0.7.
  Case c(0.7f, 0.7f, 0.7f, -0.7f, 4);
  c.r.clamp = 1;
  rectangular_approx(&c.r, kTolerance, 0.5);
  ASSERT_EQ(c.r.rect_count, 1u);
  EXPECT_NEAR(c.half_s(0), 0.4999f, 1e-6);
  EXPECT_NEAR(c.half_t(0), 0.4999f, 1e-6);
  Case q(0.7f, 0.7f, 0.7f, -0.7f, 4);
  q.r.clamp = 1;
  square_approx(&q.r, kTolerance, 0.5);
  EXPECT_FLOAT_EQ(q.half_s(0), 0.7f) << "squares are never clamped";
  Case small(0.001f, 0.001f, 0.001f, -0.001f, 4);
  small.r.clamp = 1;
  small.state.min_half_width_s = 0.01f;
  small.state.min_half_width_t = 0.02f;
  rectangular_approx(&small.r, kTolerance, 0.5);
  EXPECT_NEAR(small.half_s(0), 0.01f, 1e-6);
  EXPECT_NEAR(small.half_t(0), 0.02f, 1e-6);
  // Softness scales the pieces before they are clamped.
  Case soft(0.1f, 0.1f, 0.1f, -0.1f, 4);
  soft.r.softness_scaled = 1;
  soft.r.softness_scale = 2.0;
  rectangular_approx(&soft.r, kTolerance, 0.5);
  EXPECT_NEAR(soft.half_s(0), 0.2f, 1e-6);
}

TEST(Approximation, AParallelogramOfNoExtentIsOneRectangleOfTheMinimum) {
  const KtFloat nan = std::nanf("");
  struct Degenerate {
    KtFloat as, at, bs, bt;
  } cases[] = {{0, 0, 0, 0}, {nan, 0.1f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f, nan}, {nan, nan, nan, nan}};
  for (const Degenerate &d : cases) {
    for (bool squares : {false, true}) {
      Case c(d.as, d.at, d.bs, d.bt, 8);
      c.state.min_half_width_s = 0.001f;
      c.state.min_half_width_t = 0.002f;
      if (squares) square_approx(&c.r, kTolerance, 0.2);
      else rectangular_approx(&c.r, kTolerance, 0.5);
      ASSERT_EQ(c.r.rect_count, 1u) << squares;
      EXPECT_NEAR(c.half_s(0), squares ? 0.002f : 0.001f, 1e-6);
      EXPECT_NEAR(c.half_t(0), 0.002f, 1e-6);
      EXPECT_NEAR(c.centre_s(0), 0.5f, 1e-6);
    }
  }
}

TEST(Approximation, EqualEdgesTakeTheFirstAsTheLongOne) {
  // D1 = -(a + b) = (0.2, 0.02) and D2 = b - a = (0.02, 0.2): equal lengths; the long
  // edge is D1, along s.
  const KtFloat as = -0.11f, at = -0.11f, bs = -0.09f, bt = 0.09f;
  Case c(as, at, bs, bt, 2);
  rectangular_approx(&c.r, 0.01, 0.5);
  ASSERT_EQ(c.r.rect_count, 2u);
  EXPECT_GT(std::fabs(c.centre_s(1) - c.centre_s(0)), std::fabs(c.centre_t(1) - c.centre_t(0)))
      << "the pieces step along s";
}

/* ---- the diagnostic entry points --------------------------------------------------------------------------- */

class ApproximationFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("ki_prl_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  static std::string read(const char *name) {
    std::ifstream in(name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir_, previous_;
};

TEST_F(ApproximationFiles, TheTestRunsTheCasesOfItsInputFile) {
  EXPECT_EQ(rectangularisation_test(), 0u) << "no input: nothing happens";
  {
    std::ofstream in("prl_in.txt");
    in << "2\n1 0.45 0.5\n0.5 0.5\n0.1 0.1\n0.1 -0.1\n-5 0.45 0.5\n0 0\n0 0\n0 0\n";
  }
  ASSERT_EQ(rectangularisation_test(), 0u);
  EXPECT_EQ(read("prl_out.txt"),
            "2 \n1 0.450000 0.500000\n0.500000 0.500000\n0.100000 0.100000\n0.100000 -0.100000\n1\n"
            "0.400000 0.400000 0.600000 0.600000\n-5 0.450000 0.500000\n0.000000 0.000000\n0.000000 0.000000\n"
            "0.000000 0.000000\n1\n0.000000 0.000000 0.000000 0.000000\n");
  // A case cut short ends the run.
  {
    std::ofstream in("prl_in.txt");
    in << "3\n1 0.45 0.5\n0.5 0.5\n0.1";
  }
  ASSERT_EQ(rectangularisation_test(), 0u);
  EXPECT_EQ(read("prl_out.txt"), "3 \n");
  // Dumps append; a disabled dump writes nothing.
  const KtFloat c[2] = {0.5f, 0.5f}, a[2] = {0.1f, 0}, b[2] = {0, 0.1f};
  const KtSTRect r{0.4f, 0.6f, 0.4f, 0.6f};
  EXPECT_EQ(dump_rectangle(0, 1, 0.5, 0.45, 1, c, a, b, &r), 0u);
  EXPECT_EQ(read("prl_out.txt"), "3 \n");
  EXPECT_EQ(dump_rectangle(1, 1, 0.5, 0.45, 1, c, a, b, &r), 0u);
  EXPECT_EQ(read("prl_out.txt"), "3 \n1 0.450000 0.500000\n0.500000 0.500000\n0.100000 0.000000\n"
                                 "0.000000 0.100000\n1\n0.400000 0.400000 0.600000 0.600000\n");
}

TEST_F(ApproximationFiles, ThePerformanceTestWritesEveryRandomCase) {
  shadetest::Kernel kernel;
  ASSERT_EQ(total_performance_test(3), 0u);
  std::ifstream out("prl_out.txt");
  int cases = 0;
  std::string line;
  while (std::getline(out, line)) {
    ASSERT_EQ(line, "20 0.450000 0.100000");
    for (int i = 0; i < 3; ++i) std::getline(out, line);
    int produced = 0;
    out >> produced;
    EXPECT_GE(produced, 1);
    EXPECT_LE(produced, 20);
    std::getline(out, line);
    for (int i = 0; i < produced; ++i) std::getline(out, line);
    ++cases;
  }
  EXPECT_EQ(cases, 3);
}

}  // namespace
