// Points of the parameter domain against the trimming loops: kept to the left of a
// loop's direction, trimmed to its right; crossings at vertices on the line counted
// once; the nearest loop decides where the line meets none.

#include <cstdio>
#include <cstdlib>
#include <random>

#include "expand_test.h"

namespace {

using namespace sftest;

using Polygon = std::vector<std::array<double, 2>>;

struct Classify : Expand {
  void SetUp() override {
    start();
    p = surface();
  }
  // A closed loop of straight face edges through the corners, in their order.
  KtSfFaceLoop *loop(const Polygon &corners) {
    KtSfFaceLoop *l = nullptr;
    for (size_t i = 0; i < corners.size(); ++i) {
      const auto &a = corners[i], &b = corners[(i + 1) % corners.size()];
      KiFaceLoopAddFaceEdge(&l, segment_edge(seg, a[0], a[1], b[0], b[1]));
    }
    EXPECT_EQ(KiPrimitiveAddFaceLoop(p, l), 0u);
    EXPECT_EQ(ks_sf_segments_ensure(p), 0u);
    return l;
  }
  KtInt32 at(double u, double v) { return KsPointInFaceLoops(p, face_of(p)->f.first, u, v); }
  KtPrim *p = nullptr;
};

Polygon reversed(Polygon c) {
  std::reverse(c.begin(), c.end());
  return c;
}

const Polygon kSquare = {{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}};

TEST_F(Classify, ACounterClockwiseLoopKeepsItsInsideAndAClockwiseOneItsOutside) {
  const struct {
    double u, v;
  } points[] = {{0.5, 0.5}, {0.5, 0.9}, {0.5, 0.1}, {0.3, 0.7}, {0.74, 0.26}, {0.2, 0.5}, {0.9, 0.5}};
  for (bool ccw : {true, false}) {
    p = surface();
    loop(ccw ? kSquare : reversed(kSquare));
    for (const auto &q : points) {
      const bool inside = q.u > 0.25 && q.u < 0.75 && q.v > 0.25 && q.v < 0.75;
      EXPECT_EQ(at(q.u, q.v), inside == ccw ? 1 : 0) << q.u << ", " << q.v << (ccw ? " ccw" : " cw");
    }
    // A point on a crossing is never inside a trimmed interval.
    EXPECT_EQ(at(0.5, 0.25), 1);
    EXPECT_EQ(at(0.5, 0.75), 1);
  }
}

TEST_F(Classify, AVertexWhereTheLoopTurnsBackRecordsNoCrossing) {
  // The triangle's leftmost corner lies on u = 0.5: the line only touches it.
  loop({{0.5, 0.5}, {0.8, 0.2}, {0.8, 0.8}});
  EXPECT_EQ(at(0.5, 0.3), 0);
  EXPECT_EQ(at(0.5, 0.7), 0);
  EXPECT_EQ(at(0.7, 0.5), 1);
  EXPECT_EQ(at(0.7, 0.25), 0);
}

TEST_F(Classify, ACrossingAtAVertexSharedByTwoEdgesCountsOnce) {
  loop({{0.25, 0.25}, {0.5, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.5, 0.75}, {0.25, 0.75}});
  EXPECT_EQ(at(0.5, 0.5), 1);
  EXPECT_EQ(at(0.5, 0.1), 0);
  EXPECT_EQ(at(0.5, 0.9), 0);
  // A notch whose tip is on the line: crossed there, not touched.
  p = surface();
  loop({{0.2, 0.2}, {0.8, 0.2}, {0.8, 0.8}, {0.6, 0.8}, {0.5, 0.6}, {0.4, 0.8}, {0.2, 0.8}});
  EXPECT_EQ(at(0.5, 0.5), 1);
  EXPECT_EQ(at(0.5, 0.7), 0);
  EXPECT_EQ(at(0.5, 0.9), 0);
}

TEST_F(Classify, WhereTheLineMeetsNoLoopTheNearestDecides) {
  loop({{0.5, 0.2}, {0.9, 0.2}, {0.9, 0.8}, {0.5, 0.8}});
  EXPECT_EQ(at(0.2, 0.5), 0) << "left of a counter-clockwise outer loop";
  EXPECT_EQ(at(0.95, 0.5), 0) << "right of it";
  p = surface();
  loop(reversed({{0.5, 0.2}, {0.9, 0.2}, {0.9, 0.8}, {0.5, 0.8}}));
  EXPECT_EQ(at(0.2, 0.5), 1) << "beside a hole";
  EXPECT_EQ(at(0.95, 0.5), 1);
}

TEST_F(Classify, TheDomainBoundaryKeepsEveryInnerPoint) {
  loop({{0, 0}, {1, 0}, {1, 1}, {0, 1}});
  std::mt19937 random(5);
  std::uniform_real_distribution<double> in(1e-6, 1 - 1e-6);
  for (int i = 0; i < 200; ++i) {
    const double u = in(random), v = in(random);
    ASSERT_EQ(at(u, v), 1) << u << ", " << v;
  }
  EXPECT_EQ(at(0.5, 0.5), 1);
}

TEST_F(Classify, AHoleInsideAnOuterLoop) {
  loop({{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}});
  loop(reversed(kSquare));
  EXPECT_EQ(at(0.5, 0.5), 0);
  EXPECT_EQ(at(0.5, 0.2), 1);
  EXPECT_EQ(at(0.2, 0.5), 1);
  EXPECT_EQ(at(0.5, 0.95), 0);
  EXPECT_EQ(at(0.05, 0.5), 0);
  EXPECT_EQ(KsPointInFaceLoops(nullptr, face_of(p)->f.first, 0.5, 0.5), 1);
  EXPECT_EQ(KsPointInFaceLoops(p, nullptr, 0.5, 0.5), 1);
}

// Writes star-shaped loops, either way round, with points and their answers for the
// comparison with an independent geometry library (run by check_classify.py).
TEST_F(Classify, RandomLoopsDump) {
  const char *path = std::getenv("KI_CLASSIFY_DUMP");
  if (!path) GTEST_SKIP() << "run by check_classify.py";
  FILE *out = std::fopen(path, "w");
  ASSERT_NE(out, nullptr);
  std::mt19937 random(11);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int n = 0; n < 60; ++n) {
    p = surface();
    const int corners = 3 + int(unit(random) * 10);
    const double cu = 0.3 + 0.4 * unit(random), cv = 0.3 + 0.4 * unit(random);
    Polygon poly;
    for (int i = 0; i < corners; ++i) {
      const double a = 2 * M_PI * (i + 0.8 * unit(random)) / corners, r = 0.05 + 0.2 * unit(random);
      poly.push_back({cu + r * std::cos(a), cv + r * std::sin(a)});
    }
    const bool ccw = unit(random) < 0.5;
    loop(ccw ? poly : reversed(poly));
    std::fprintf(out, "loop %d", ccw ? 1 : 0);
    for (const auto &c : poly) std::fprintf(out, " %.17g %.17g", c[0], c[1]);
    std::fprintf(out, "\n");
    for (int i = 0; i < 40; ++i) {
      const double u = unit(random), v = unit(random);
      std::fprintf(out, "point %.17g %.17g %d\n", u, v, at(u, v));
    }
  }
  std::fclose(out);
}

}  // namespace
