// The ear search of short rings keeps its reachability answers and the corners that
// blocked ears from one search to the next. It must choose exactly the ears the
// straightforward search chooses (every blocked ear tested again in full): the same
// triangles with the same data words in the same order, on random rings and on thin
// ones (keyholes with doubled bridge ends, spirals, combs, saws), strictly and as
// the polygon mesher asks, with and without marked corners.

#include <cmath>
#include <random>
#include <string>

#include "go_test.h"
#include "ki_thread_exit_probe.h"

namespace {

using namespace gotest;

struct EarSearch : ::testing::Test {
  Kernel kernel;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    set_threshold(0);  // the best ear, in every ring
  }
  void TearDown() override { ks_go_set_plain_ear_search(false); }
};

const std::vector<Point> *g_ring = nullptr;
KtInt32 every_seventh(void *word) {
  const auto *p = static_cast<const Point *>(word);
  return (p - g_ring->data()) % 7 == 3;
}

struct Outcome {
  KtStatus status;
  std::vector<Triangle> triangles;
};

Outcome triangulate(const std::vector<Point> &points, bool plain, KtBoolean strict, bool marks) {
  ks_go_set_plain_ear_search(plain);
  triangles().clear();
  KtSegmentLoop *loop = ring(points);
  EXPECT_NE(loop, nullptr);
  g_ring = &points;
  Outcome o{KsTriangulateSegmentLoop(loop, strict, collect, marks ? every_seventh : nullptr), triangles()};
  KiSegmentLoopDestroy(loop, nullptr);
  ks_go_set_plain_ear_search(false);
  return o;
}

void expect_same_ears(const std::vector<Point> &points, const std::string &what) {
  for (KtBoolean strict : {0u, 1u}) {
    for (bool marks : {false, true}) {
      const Outcome plain = triangulate(points, true, strict, marks);
      const Outcome kept = triangulate(points, false, strict, marks);
      const std::string how = what + (strict ? " strict" : " mesher") + (marks ? " marked" : "");
      EXPECT_EQ(kept.status, plain.status) << how;
      ASSERT_EQ(kept.triangles.size(), plain.triangles.size()) << how;
      for (size_t i = 0; i < plain.triangles.size(); ++i)
        ASSERT_EQ(kept.triangles[i], plain.triangles[i]) << how << ", triangle " << i;
    }
  }
}

// A ring about the origin with holes joined to it by bridges whose ends occur twice.
std::vector<Point> keyhole(size_t outer, const std::vector<std::pair<double, size_t>> &holes, std::mt19937 &random,
                           double wobble) {
  std::uniform_real_distribution<double> jitter(-wobble, wobble);
  std::vector<Point> p;
  for (size_t i = 0; i < outer; ++i) {
    const double a = 2 * M_PI * double(i) / double(outer), r = 4 + jitter(random);
    p.push_back({r * std::cos(a), r * std::sin(a)});
  }
  // Each hole hangs off a corner of the outer ring, spread out so they do not meet;
  // the last first, so that the corners of the earlier ones keep their places.
  for (size_t h = holes.size(); h-- > 0;) {
    const size_t at = (h * outer) / holes.size();
    const double a = 2 * M_PI * double(at) / double(outer);
    const double cu = 2.5 * std::cos(a), cv = 2.5 * std::sin(a), radius = holes[h].first;
    const size_t n = holes[h].second;
    std::vector<Point> hole;
    for (size_t i = 0; i <= n; ++i) {
      const double b = a - 2 * M_PI * double(i % n) / double(n);  // clockwise, from the side facing the rim
      hole.push_back({cu + radius * std::cos(b), cv + radius * std::sin(b)});
    }
    hole.push_back(p[at]);
    p.insert(p.begin() + long(at) + 1, hole.begin(), hole.end());
  }
  return p;
}

std::vector<Point> spiral(size_t n, double turns, double width) {
  std::vector<Point> p;
  const size_t half = n / 2;
  for (size_t i = half; i-- > 0;) {
    const double t = 2 * turns * M_PI * double(i) / double(half - 1), r = 1 + width + t;
    p.push_back({r * std::cos(t), r * std::sin(t)});
  }
  for (size_t i = 0; i < half; ++i) {
    const double t = 2 * turns * M_PI * double(i) / double(half - 1), r = 1 + t;
    p.push_back({r * std::cos(t), r * std::sin(t)});
  }
  return p;
}

// A thin saw: a zigzag top over a straight bottom a hair below it.
std::vector<Point> saw(size_t teeth, double depth) {
  std::vector<Point> p = {{0, -0.01}, {double(teeth), -0.01}};
  for (size_t i = teeth * 2 + 1; i-- > 0;) p.push_back({double(i) / 2, i % 2 ? depth : 0.0});
  return p;
}

// A random simple ring through random points: a random order untangled by reversing
// the run between two crossing edges until no two edges cross (many reflex
// corners, thin passages), turned counter-clockwise.
bool cross(const Point &a, const Point &b, const Point &c, const Point &d) {
  auto side = [](const Point &p, const Point &q, const Point &r) {
    const double x = (q.u - p.u) * (r.v - p.v) - (q.v - p.v) * (r.u - p.u);
    return x > 0 ? 1 : x < 0 ? -1 : 0;
  };
  return side(a, b, c) * side(a, b, d) < 0 && side(c, d, a) * side(c, d, b) < 0;
}

std::vector<Point> untangled(size_t n, std::mt19937 &random) {
  std::uniform_real_distribution<double> coordinate(0, 1);
  std::vector<Point> p(n);
  for (Point &q : p) q = {coordinate(random), coordinate(random)};
  for (bool changed = true; changed;) {
    changed = false;
    for (size_t i = 0; i < n; ++i) {
      for (size_t j = i + 2; j < n; ++j) {
        if (i == 0 && j == n - 1) continue;
        if (cross(p[i], p[i + 1], p[j], p[(j + 1) % n])) {
          std::reverse(p.begin() + long(i) + 1, p.begin() + long(j) + 1);
          changed = true;
        }
      }
    }
  }
  if (twice_area(p) < 0) std::reverse(p.begin(), p.end());
  return p;
}

// The answers a thread keeps between ear searches are kept without a thread-local
// object the C library must register a destructor for (a registration that ends the
// process when memory is short), and choose the same ears there.
TEST_F(EarSearch, AThreadKeepsItsAnswersWithoutAThreadExitRegistration) {
  std::mt19937 random(7);
  const std::vector<Point> points = star(40, random, 0.5);
  const Outcome plain = triangulate(points, true, 1, false);
  Outcome kept;
  const int registered = kitest::thread_exit_registrations([&] { kept = triangulate(points, false, 1, false); },
                                                           [] { triangles().clear(); });
  EXPECT_EQ(registered, 0);
  EXPECT_EQ(kept.status, plain.status);
  EXPECT_EQ(kept.triangles, plain.triangles);
}

TEST_F(EarSearch, KeptAnswersChooseTheEarsOfTheStraightforwardSearch) {
  std::mt19937 random(54);
  for (int round = 0; round < 60; ++round) {
    const size_t n = 8 + size_t(round) * 7 % 140;
    expect_same_ears(untangled(n, random), "untangled " + std::to_string(n));
  }
  // Rings that cross themselves, and grid points with collinear runs: the choice
  // of ears is not a triangulation then, but it is the same choice.
  std::uniform_real_distribution<double> coordinate(0, 1);
  std::uniform_int_distribution<int> cell(0, 6);
  for (int round = 0; round < 40; ++round) {
    std::vector<Point> tangled(6 + size_t(round) % 30), lattice(6 + size_t(round) % 30);
    for (Point &q : tangled) q = {coordinate(random), coordinate(random)};
    for (Point &q : lattice) q = {double(cell(random)), double(cell(random))};
    expect_same_ears(tangled, "tangled");
    expect_same_ears(lattice, "lattice");
  }
  for (size_t n : {12u, 40u, 100u, 150u}) {
    for (double inner : {0.05, 0.5, 0.95}) expect_same_ears(star(n, random, inner), "star " + std::to_string(n));
  }
  for (size_t n : {20u, 60u, 120u}) {
    for (double width : {0.2, 2.5}) expect_same_ears(spiral(n, std::min(3.0, n / 40.0), width), "spiral");
  }
  for (int teeth : {3, 10, 25}) expect_same_ears(comb(teeth, random), "comb " + std::to_string(teeth));
  for (size_t teeth : {5u, 30u}) expect_same_ears(saw(teeth, 0.02), "saw " + std::to_string(teeth));
  for (size_t outer : {8u, 30u, 60u}) {
    for (double wobble : {0.0, 0.3}) {
      expect_same_ears(keyhole(outer, {{1.0, outer / 2}}, random, wobble), "keyhole " + std::to_string(outer));
      expect_same_ears(keyhole(outer, {{0.6, 5}, {0.5, outer / 3}}, random, wobble), "two holes");
    }
  }
  // Repeated points and collinear runs.
  std::vector<Point> repeated = star(60, random, 0.3);
  for (size_t i = 0; i < repeated.size(); i += 9) repeated.insert(repeated.begin() + long(i), repeated[i]);
  expect_same_ears(repeated, "repeated points");
}

}  // namespace
