// A running kernel with the geometry operators (whose pools the faceter's segments
// come from), and helpers that build and read loops of parameter points.
#ifndef KI_FA_SEGMENT_TEST_H
#define KI_FA_SEGMENT_TEST_H

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fa_internal.h"
#include "ki_fake_module.h"
#include "kigeops.h"
#include "kimemman.h"

namespace segtest {

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometryOperators);
    KiInstallModule(KiEntryFaceter);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

struct Point {
  double u, v;
  bool operator==(const Point &o) const { return u == o.u && v == o.v; }
};

// A loop through the points in order with the given flags (a ring when flags has 0x1);
// the vertex data of point i is `data[i]` when given, else null.
inline KtSegmentLoop *loop_of(const std::vector<Point> &points, KtNat32 flags, KtSegmentLoop *next = nullptr,
                              const std::vector<void *> &data = {}) {
  KtSegment *first = nullptr, *last = nullptr;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const KtDouble p[2] = {points[i].u, points[i].v};
    KtSegment *s = KsCreateSegment(p, i < data.size() ? data[i] : nullptr, nullptr);
    (last ? last->next : first) = s;
    last = s;
  }
  if (last && (flags & fa::kLoopRing)) last->next = first;
  return KsSegmentLoopCreate(flags, first, last, next);
}

// The points of a loop from first to last.
inline std::vector<Point> points_of(const KtSegmentLoop *loop) {
  std::vector<Point> out;
  for (const KtSegment *s = loop ? loop->first : nullptr; s; s = s->next) {
    out.push_back({s->u, s->v});
    if (s == loop->last || out.size() > 100000) break;
  }
  return out;
}

inline bool is_ring(const KtSegmentLoop *loop) { return loop->last && loop->last->next == loop->first; }

inline std::vector<Point> square(double u0, double v0, double size, bool clockwise = false) {
  std::vector<Point> p = {{u0, v0}, {u0 + size, v0}, {u0 + size, v0 + size}, {u0, v0 + size}};
  if (clockwise) p = {p[0], p[3], p[2], p[1]};
  return p;
}

// Twice the signed area of a ring of points (positive counter-clockwise).
inline double twice_area(const std::vector<Point> &p) {
  double a = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const Point &x = p[i], &y = p[(i + 1) % p.size()];
    a += x.u * y.v - y.u * x.v;
  }
  return a;
}

inline void free_list(KtSegmentLoop *list) { KsDeallocateSegmentLoop(&list, 1, nullptr); }

}  // namespace segtest

#endif
