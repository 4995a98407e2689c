// A running kernel with the memory module and the geometry operators, rings of
// segments to triangulate, and a sink that keeps the triangles reported.
#ifndef KI_GO_TEST_H
#define KI_GO_TEST_H

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "go_internal.h"
#include "ki_fake_module.h"
#include "kimemman.h"

namespace gotest {

struct Kernel : kitest::KernelUp {
  explicit Kernel(bool plain_pages = false) {
    if (plain_pages) start_status |= kitest::plain_free_list_pages();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometryOperators);
    start_status |= KiSystemStart();
  }
  KtStatus start_status = 0;
};

struct Point {
  double u, v;
};

// The triangles reported on this thread, as the data words of their corners.
using Triangle = std::array<void *, 3>;
inline std::vector<Triangle> &triangles() {
  thread_local std::vector<Triangle> t;
  return t;
}
inline KtStatus collect(void *a, void *b, void *c) {
  triangles().push_back({a, b, c});
  return 0;
}

// A loop of segments through the points, in order, closed into a ring. The data word
// of a segment is the address of its point unless `words` gives others.
inline KtSegmentLoop *ring(const std::vector<Point> &points, const std::vector<void *> &words = {}) {
  KtSegment *first = nullptr, *last = nullptr;
  for (size_t i = 0; i < points.size(); ++i) {
    void *word = words.empty() ? const_cast<Point *>(&points[i]) : words[i];
    KtSegment *s = KiSegmentCreate(points[i].u, points[i].v, word, nullptr);
    if (!s) return nullptr;
    if (last)
      last->next = s;
    else
      first = s;
    last = s;
  }
  if (last) last->next = first;
  return KiSegmentLoopCreate(0, first, last, nullptr);
}

// Twice the signed area of a polygon (shoelace), and of a triangle.
inline double twice_area(const std::vector<Point> &p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const Point &s = p[i], &t = p[(i + 1) % p.size()];
    a += s.u * t.v - t.u * s.v;
  }
  return a;
}
inline double twice_area(const Point &a, const Point &b, const Point &c) {
  return (b.u - a.u) * (c.v - a.v) - (b.v - a.v) * (c.u - a.u);
}

// Sets the ring length above which the first good ear is taken (0: never).
inline void set_threshold(KtNat32 corners) {
  _data d = ki::data_nat32(corners);
  ASSERT_EQ(KiControlSet(KI_CTL_GEOPS_RING_THRESHOLD, &d), 0u);
}

// A counter-clockwise star about the origin: random angles, radii from `inner` to 1.
inline std::vector<Point> star(size_t n, std::mt19937 &random, double inner = 0.2) {
  std::uniform_real_distribution<double> angle(0, 2 * M_PI), radius(inner, 1.0);
  std::vector<double> angles(n);
  for (double &a : angles) a = angle(random);
  std::sort(angles.begin(), angles.end());
  angles.erase(std::unique(angles.begin(), angles.end()), angles.end());
  std::vector<Point> p;
  for (double a : angles) {
    const double r = radius(random);
    p.push_back({r * std::cos(a), r * std::sin(a)});
  }
  return p;
}


// A comb: a bottom edge of collinear corners, teeth of random heights between gaps
// of height 1.
inline std::vector<Point> comb(int teeth, std::mt19937 &random) {
  std::uniform_int_distribution<int> height(2, 6);
  std::vector<Point> p;
  for (int i = 0; i <= 2 * teeth; ++i) p.push_back({double(i), 0});
  for (int column = 2 * teeth - 1; column >= 0; --column) {
    const double h = column % 2 == 0 ? height(random) : 1;
    if (p.back().v != h) p.push_back({double(column + 1), h});
    p.push_back({double(column), h});
  }
  if (p.back().v == 0) p.pop_back();
  return p;
}

}  // namespace gotest

#endif
