// The triangulation of rings: small rings with known answers, keyholes and repeated
// points, the two ways of choosing ears, diagonals between marked corners, random
// simple rings up to ten thousand corners (every triangle counter-clockwise, the
// areas adding up to the ring's), and corners that cannot be had.

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>

#include "go_test.h"
#include "ki_diag_capture.h"
#include "ki_fault.hpp"

namespace {

using namespace gotest;

struct Triangulate : ::testing::Test {
  Kernel kernel;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    triangles().clear();
  }
};

// Triangulates the ring through the points and destroys its loop.
KtStatus run(const std::vector<Point> &points, KtSegmentMarkFunc mark = nullptr, const std::vector<void *> &words = {}) {
  triangles().clear();
  KtSegmentLoop *loop = ring(points, words);
  EXPECT_NE(loop, nullptr);
  const KtStatus s = KiSegmentLoopTriangulate(loop, collect, mark);
  EXPECT_EQ(KiSegmentLoopDestroy(loop, nullptr), 0u);
  return s;
}

const Point &at(void *word) { return *static_cast<const Point *>(word); }

double twice_area(const Triangle &t) { return twice_area(at(t[0]), at(t[1]), at(t[2])); }

// Every triangle turns counter-clockwise and together they cover the ring's area.
void expect_cover(const std::vector<Point> &points, const std::string &what) {
  double sum = 0;
  for (const Triangle &t : triangles()) {
    const double a = twice_area(t);
    EXPECT_GT(a, 0) << what;
    sum += a;
  }
  const double whole = twice_area(points);
  EXPECT_NEAR(sum, whole, 1e-9 * std::fabs(whole)) << what;
}

TEST_F(Triangulate, SmallRings) {
  const std::vector<Point> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  ASSERT_EQ(run(square), 0u);
  ASSERT_EQ(triangles().size(), 2u);
  // Both diagonals are as good: the ear at the first corner is cut.
  EXPECT_EQ(triangles()[0], (Triangle{(void *)&square[0], (void *)&square[1], (void *)&square[2]}));
  expect_cover(square, "square");

  const std::vector<Point> triangle = {{0, 0}, {2, 0}, {0, 1}};
  ASSERT_EQ(run(triangle), 0u);
  EXPECT_EQ(triangles().size(), 1u);
  const std::vector<Point> clockwise_triangle = {{0, 0}, {0, 1}, {2, 0}};
  EXPECT_EQ(run(clockwise_triangle), 0u);
  EXPECT_TRUE(triangles().empty());

  // A convex ring the wrong way round has no ear: nothing covered, and said so.
  const std::vector<Point> clockwise_square = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  const std::vector<Point> clockwise_pentagon = {{0, 0}, {-1, 2}, {1, 3}, {3, 2}, {2, 0}};
  for (const auto *r : {&clockwise_square, &clockwise_pentagon}) {
    EXPECT_EQ(run(*r), KI_STATUS_GEOPS_NOT_COVERED);
    EXPECT_TRUE(triangles().empty());
  }

  const std::vector<Point> l_shape = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  ASSERT_EQ(run(l_shape), 0u);
  EXPECT_EQ(triangles().size(), 4u);
  expect_cover(l_shape, "L");
}

TEST_F(Triangulate, RingsOfFewerThanThreeCornersReportNothing) {
  kitest::DiagnosticCapture diags;
  for (size_t n : {1u, 2u}) {
    diags.clear();
    const std::vector<Point> points(n, Point{0, 0});
    EXPECT_EQ(run(points), 0u) << n;
    EXPECT_TRUE(triangles().empty());
    const auto raised = diags.numbered(1285);
    ASSERT_EQ(raised.size(), 1u) << n;
    EXPECT_EQ(raised[0].module, 22u);
    EXPECT_EQ(raised[0].status, KI_STATUS_WARNING);
  }
  EXPECT_EQ(KiSegmentLoopTriangulate(nullptr, collect, nullptr), 0x40000012u);
  // A chain that runs into a cycle of its own never comes back to the first: no ring.
  const std::vector<Point> square = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  KtSegmentLoop *loop = ring(square);
  loop->last->next = loop->first->next;
  loop->last = nullptr;
  EXPECT_EQ(KiSegmentLoopTriangulate(loop, collect, nullptr), 0x40000012u);
  EXPECT_TRUE(triangles().empty());
  EXPECT_EQ(KiSegmentLoopDestroy(loop, nullptr), 0u);
}

TEST_F(Triangulate, AKeyholeReportsOneDataWordForEachBridgeEnd) {
  // The outer square counter-clockwise, the hole clockwise, joined at (0,0)-(1,1).
  const std::vector<Point> keyhole = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {1, 1}, {1, 3}, {3, 3}, {3, 1}, {1, 1}};
  ASSERT_EQ(run(keyhole), 0u);
  EXPECT_EQ(triangles().size(), 8u);
  expect_cover(keyhole, "keyhole");
  for (auto [one, other] : {std::pair{0, 4}, std::pair{5, 9}}) {
    std::set<void *> words;
    for (const Triangle &t : triangles())
      for (void *w : t)
        if (w == &keyhole[one] || w == &keyhole[other]) words.insert(w);
    EXPECT_EQ(words.size(), 1u) << "bridge end " << one;
  }
}

TEST_F(Triangulate, RepeatedPointsMakeNoEmptyTriangle) {
  const std::vector<std::vector<Point>> rings = {
      {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}},
      {{0, 0}, {0, 0}, {1, 0}, {1, 1}, {0, 1}},
      {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 1}},
      {{0, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}},
      {{0, 0}, {2, 0}, {2, 0}, {3, 1}, {2, 2}, {2, 2}, {0, 2}, {-1, 1}},
  };
  for (const auto &r : rings) {
    ASSERT_EQ(run(r), 0u) << r.size();
    for (const Triangle &t : triangles()) EXPECT_GT(twice_area(t), 1e-12) << r.size();
    expect_cover(r, "repeated points");
  }
}

TEST_F(Triangulate, LongRingsTakeTheFirstGoodEar) {
  // A convex hexagon whose first ear is flat: its circle holds every other corner.
  const std::vector<Point> hexagon = {{0, 0}, {5, -1}, {10, 0}, {10, 5}, {5, 6}, {0, 5}};
  const Triangle first_ear = {(void *)&hexagon[0], (void *)&hexagon[1], (void *)&hexagon[2]};
  const struct {
    KtNat32 threshold;
    bool first_ear_first;
  } cases[] = {{5, true}, {6, false}, {0, false}, {150, false}};
  for (const auto &c : cases) {
    set_threshold(c.threshold);
    ASSERT_EQ(run(hexagon), 0u);
    ASSERT_EQ(triangles().size(), 4u);
    EXPECT_EQ(triangles()[0] == first_ear, c.first_ear_first) << c.threshold;
    expect_cover(hexagon, "hexagon");
  }
}

// A spiral band.
std::vector<Point> spiral(size_t n) {
  // Out along one arm and back along a wider one: three turns of a band.
  std::vector<Point> p;
  const size_t half = n / 2;
  for (size_t i = 0; i < half; ++i) {
    const double t = 6 * M_PI * double(i) / double(half - 1), r = 1 + t;
    p.push_back({r * std::cos(t), r * std::sin(t)});
  }
  for (size_t i = half; i-- > 0;) {
    const double t = 6 * M_PI * double(i) / double(half - 1), r = 1 + t + 2.5;
    p.push_back({r * std::cos(t), r * std::sin(t)});
  }
  std::reverse(p.begin(), p.end());  // counter-clockwise
  return p;
}

TEST_F(Triangulate, RandomSimpleRingsAreCoveredExactly) {
  std::mt19937 random(53);
  for (size_t n : {10u, 40u, 149u, 151u, 500u, 2000u, 10000u}) {
    const std::vector<Point> points = star(n, random);
    ASSERT_GT(twice_area(points), 0);
    ASSERT_EQ(run(points), 0u) << n;
    EXPECT_EQ(triangles().size(), points.size() - 2) << n;
    expect_cover(points, "star of " + std::to_string(n));
  }
  for (size_t n : {60u, 400u, 4000u}) {
    const std::vector<Point> points = spiral(n);
    ASSERT_GT(twice_area(points), 0);
    ASSERT_EQ(run(points), 0u) << n;
    EXPECT_EQ(triangles().size(), points.size() - 2) << n;
    expect_cover(points, "spiral of " + std::to_string(n));
  }
  // Stars with a round hole joined by a bridge, long enough for the first good ear.
  for (size_t n : {300u, 3000u}) {
    std::vector<Point> points;
    for (size_t i = 0; i < n; ++i) {
      const double a = 2 * M_PI * double(i) / double(n), r = 2 + (i % 3) * 0.4;
      points.push_back({r * std::cos(a), r * std::sin(a)});
    }
    points.push_back(points.front());
    const size_t hole = n / 3;
    for (size_t i = 0; i < hole; ++i) {
      const double a = -2 * M_PI * double(i) / double(hole);
      points.push_back({std::cos(a), std::sin(a)});
    }
    points.push_back(points[n + 1]);
    ASSERT_EQ(run(points), 0u) << n;
    expect_cover(points, "keyhole of " + std::to_string(n));
  }
  for (int teeth : {3, 20, 100}) {
    const std::vector<Point> points = comb(teeth, random);
    for (KtNat32 threshold : {0u, 3u}) {
      set_threshold(threshold);
      ASSERT_EQ(run(points), 0u) << teeth;
      expect_cover(points, "comb of " + std::to_string(teeth));
    }
  }
  // Both ways of choosing ears on the same rings.
  for (KtNat32 threshold : {0u, 3u}) {
    set_threshold(threshold);
    for (size_t n : {30u, 300u}) {
      const std::vector<Point> points = star(n, random);
      ASSERT_EQ(run(points), 0u);
      expect_cover(points, "threshold " + std::to_string(threshold));
    }
  }
}

// Marks corners 0 and 3 of a hexagon (their data words are the points' addresses).
const Point *g_marked[2];
KtInt32 marked(void *data) { return data == g_marked[0] || data == g_marked[1]; }

TEST_F(Triangulate, MarkedCornersEndUpOnADiagonal) {
  const std::vector<Point> hexagon = {{0, 0}, {2, -1}, {4, 0}, {4, 2}, {2, 3}, {0, 2}};
  for (auto [a, b] : {std::pair{0, 3}, std::pair{1, 4}, std::pair{2, 5}}) {
    g_marked[0] = &hexagon[a];
    g_marked[1] = &hexagon[b];
    ASSERT_EQ(run(hexagon, marked), 0u);
    ASSERT_EQ(triangles().size(), 4u);
    expect_cover(hexagon, "marked hexagon");
    // No triangle has corners on both sides of the diagonal a-b.
    for (const Triangle &t : triangles()) {
      bool one = false, other = false;
      for (void *w : t) {
        const int i = int(static_cast<const Point *>(w) - hexagon.data());
        if (i != a && i != b) ((i > a && i < b) ? one : other) = true;
      }
      EXPECT_FALSE(one && other) << a << "-" << b;
    }
  }
}

TEST(TriangulateMemory, CornersThatCannotBeHadLeaveNothingBehind) {
  Kernel kernel(true);
  ASSERT_EQ(kernel.start_status, 0u);
  const std::uint64_t before = kitest::free_list_items_in_use();
  bool failed = false;
  for (size_t n = 4; n <= 40; ++n) {
    std::vector<Point> points;
    for (size_t i = 0; i < n; ++i) points.push_back({std::cos(2 * M_PI * i / n), std::sin(2 * M_PI * i / n)});
    g_marked[0] = &points[0];
    g_marked[1] = &points[n / 2];
    KtSegmentLoop *loop = ring(points);
    ASSERT_NE(loop, nullptr);
    triangles().clear();
    EXPECT_EQ(KsPurgeSegs2dTriangulate(), 0u);  // no corners kept from the last ring
    KtStatus s;
    {
      // The first page of corners is had, every later one is refused.
      ki::fault::Scope scope(ki::fault::Site::allocate, 2, true);
      s = KiSegmentLoopTriangulate(loop, collect, marked);
    }
    EXPECT_TRUE(s == 0 || s == 0x40000006u) << n << " " << std::hex << s;
    if (s) failed = true;
    if (!s) {
      EXPECT_EQ(triangles().size(), n - 2);
    }
    KiSegmentLoopDestroy(loop, nullptr);
    EXPECT_EQ(kitest::free_list_items_in_use(), before) << n;
  }
  EXPECT_TRUE(failed);
}

}  // namespace
