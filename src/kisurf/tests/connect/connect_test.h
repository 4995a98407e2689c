// Rings of connection points made by hand for the stitching tests.
#ifndef KI_SF_CONNECT_TEST_H
#define KI_SF_CONNECT_TEST_H

#include <initializer_list>
#include <vector>

#include "ki_fault.hpp"
#include "sf_connect.h"
#include "sf_test.h"

namespace sftest {

// Builds circular, doubly linked rings of connection points by hand and walks them back into
// vectors that a test can compare. A ring is handled through its first point, and null stands for
// the empty ring. Points come from the free list of the block that ks_sf_connect() returns, so
// that block must exist before a ring is made.
inline KtConnectPoint *take() { return static_cast<KtConnectPoint *>(KiFreeListAllocate(ks_sf_connect()->points)); }

struct P3 {
  double x, y, z;
};

// A ring through the points in order, parameters t0, t0 + 1, ...
template <typename Points> KtConnectPoint *ring_of(const Points &points, double t0 = 0) {
  KtConnectPoint *first = nullptr;
  double t = t0;
  for (const P3 &p : points) {
    KtConnectPoint *q = take();
    *q = {p.x, p.y, p.z, t++, q, q};
    // Links q in as the new tail: first->prev still names the old tail here, so it must be
    // overwritten last.
    if (first) {
      q->prev = first->prev;
      q->next = first;
      first->prev->next = q;
      first->prev = q;
    } else {
      first = q;
    }
  }
  return first;
}
// Points cannot be deduced from a braced list, so this overload names the type.
inline KtConnectPoint *ring_of(std::initializer_list<P3> points, double t0 = 0) {
  return ring_of<std::initializer_list<P3>>(points, t0);
}

// A ring along x with a sample at each parameter (x = t).
inline KtConnectPoint *ring_at(std::initializer_list<double> ts) {
  KtConnectPoint *first = nullptr;
  for (double t : ts) {
    KtConnectPoint *q = take();
    *q = {t, 0, 0, t, q, q};
    if (first) {
      q->prev = first->prev;
      q->next = first;
      first->prev->next = q;
      first->prev = q;
    } else {
      first = q;
    }
  }
  return first;
}

inline std::vector<double> params_of(KtConnectPoint *first) {
  std::vector<double> out;
  if (!first) return out;
  KtConnectPoint *p = first;
  do {
    out.push_back(p->t);
    p = p->next;
  } while (p != first && out.size() < 100000);
  return out;
}

inline std::vector<KtConnectPoint *> points_of(KtConnectPoint *first) {
  std::vector<KtConnectPoint *> out;
  KtConnectPoint *p = first;
  if (!p) return out;
  do {
    out.push_back(p);
    // Checks the back link at each step, since the walk itself only follows next.
    EXPECT_EQ(p->next->prev, p);
    p = p->next;
  } while (p != first && out.size() < 100000);
  return out;
}

}  // namespace sftest

#endif /* KI_SF_CONNECT_TEST_H */
