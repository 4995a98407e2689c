// Geometry of stitching on connection points: box overlap, a point's nearness to a
// segment and where its foot falls, a sample inserted at a parameter, a ring's box
// and length, and the segment-box test.

#include <algorithm>
#include <cmath>

#include "sf_connect.h"

namespace {

using namespace sf;

const SfConnectSettings &settings() { return ks_sf_vars()->connect; }

struct Vec {
  KtDouble x, y, z;
};
Vec minus(const KtConnectPoint &a, const KtConnectPoint &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
KtDouble dot(const Vec &a, const Vec &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

bool within(KtDouble x, KtDouble a, KtDouble b, KtDouble pad) {
  return x >= std::min(a, b) - pad && x <= std::max(a, b) + pad;
}

// The foot of x on the infinite line through a and b, as the parameter along b - a;
// false when a and b coincide (no line).
bool foot(const KtConnectPoint &x, const KtConnectPoint &a, const KtConnectPoint &b, KtDouble &t, Vec &ab) {
  ab = minus(b, a);
  const KtDouble len_sq = dot(ab, ab);
  if (!(len_sq > 0)) return false;
  t = dot(minus(x, a), ab) / len_sq;
  return true;
}


}  // namespace

bool ks_sf_intervals_overlap(KtDouble a0, KtDouble a1, KtDouble b0, KtDouble b1) {
  return (a0 >= b0 && a0 <= b1) || (a1 >= b0 && a1 <= b1) || (b0 >= a0 && b0 <= a1) || (b1 >= a0 && b1 <= a1);
}

bool ks_sf_boxes_overlap(const KtFloat *a, const KtFloat *b) {
  for (int k = 0; k < 3; ++k)
    if (!ks_sf_intervals_overlap(a[2 * k], a[2 * k + 1], b[2 * k], b[2 * k + 1])) return false;
  return true;
}

// A segment whose ends coincide has no line: no point is near it.
KtInt32 sf_point_near_edge(const KtConnectPoint *x, const KtConnectPoint *a, const KtConnectPoint *b) {
  const SfConnectSettings &c = settings();
  const KtDouble d = c.tolerance;
  if (!within(x->x, a->x, b->x, d) || !within(x->y, a->y, b->y, d) || !within(x->z, a->z, b->z, d)) return 0;
  KtDouble t = 0;
  Vec ab{};
  if (!foot(*x, *a, *b, t, ab)) return 0;
  const Vec off{a->x + t * ab.x - x->x, a->y + t * ab.y - x->y, a->z + t * ab.z - x->z};
  return dot(off, off) < c.tolerance_sq ? 1 : 0;
}

KtInt32 sf_point_on_infront_behind_edge(const KtConnectPoint *x, const KtConnectPoint *a, const KtConnectPoint *b,
                                        KtDouble *distance_sq, KtDouble *length_sq) {
  KtDouble t = 0;
  Vec ab{};
  const bool line = foot(*x, *a, *b, t, ab);
  if (!line) t = 0;  // a point segment: its foot is the segment itself
  const KtDouble dx = std::fabs(ab.x), dy = std::fabs(ab.y), dz = std::fabs(ab.z);
  // The axis along which the segment is longest decides which side the foot is on.
  int axis = 2;
  if (dx > dy && dz < dx)
    axis = 0;
  else if (dx <= dy && dz < dy)
    axis = 1;
  const KtDouble av[3] = {a->x, a->y, a->z}, bv[3] = {b->x, b->y, b->z}, dv[3] = {ab.x, ab.y, ab.z};
  const KtDouble f = av[axis] + t * dv[axis];
  const KtDouble lo = std::min(av[axis], bv[axis]), hi = std::max(av[axis], bv[axis]);
  if (f < lo || f > hi) {
    // Beyond the end whose side it lies on.
    const bool beyond_a = av[axis] <= bv[axis] ? f < lo : f > hi;
    return beyond_a ? -1 : 1;
  }
  const Vec fa{t * ab.x, t * ab.y, t * ab.z};
  if (distance_sq) *distance_sq = dot(fa, fa);
  if (length_sq) *length_sq = dot(ab, ab);
  return 0;
}

KtStatus ks_sf_world_point(KtConnectPoint *p, KtCurve *curve, KtDouble t, KtTransform transform) {
  KtDouble xyz[3] = {0, 0, 0};
  KtStatus s = curve && curve->table && curve->table->t_to_point ? curve->table->t_to_point(curve, t, xyz) : kBad;
  p->t = t;
  if (transform) {
    const KtDoublePoint in{xyz[0], xyz[1], xyz[2]};
    KtDoublePoint out{};
    s |= KiTransformDoublePoint(&out, &in, transform);
    xyz[0] = out.x, xyz[1] = out.y, xyz[2] = out.z;
  }
  p->x = xyz[0], p->y = xyz[1], p->z = xyz[2];
  return s;
}

KtStatus insert_curve_point(KtConnectPoint *prev, KtConnectPoint *next, KtCurve *curve, KtDouble t,
                            KtTransform transform) {
  KtConnectPoint *p = ks_sf_take_point();
  if (!p) return kNoMemory;
  p->prev = prev;
  p->next = next;
  prev->next = p;
  next->prev = p;
  ks_sf_world_point(p, curve, t, transform);
  return 0;
}

KtNat32 ks_sf_ring_measure(const KtConnectPoint *first, KtFloat *bounds, KtDouble *length) {
  if (length) *length = 0;
  if (!first) return 0;
  KtDouble lo[3] = {first->x, first->y, first->z}, hi[3] = {first->x, first->y, first->z};
  KtDouble total = 0;
  KtNat32 n = 1;
  for (const KtConnectPoint *p = first->next; p && p != first; p = p->next, ++n) {
    const KtDouble v[3] = {p->x, p->y, p->z};
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], v[k]);
      hi[k] = std::max(hi[k], v[k]);
    }
    const Vec step = minus(*p, *p->prev);
    total += std::sqrt(dot(step, step));
  }
  if (bounds)
    for (int k = 0; k < 3; ++k) {
      bounds[2 * k] = static_cast<KtFloat>(lo[k]);
      bounds[2 * k + 1] = static_cast<KtFloat>(hi[k]);
    }
  if (length) *length = total;
  return n;
}

void ks_sf_ring_free(KtConnectPoint *first) {
  SfConnectWork *w = ks_sf_connect();
  if (!first || !w) return;
  KtConnectPoint *p = first->next;
  while (p && p != first) {
    KtConnectPoint *next = p->next;
    KiFreeListDeallocate(w->points, p);
    p = next;
  }
  KiFreeListDeallocate(w->points, first);
}

// The slab test of the ray from p toward q, limited to the segment's length.
KtInt32 sf_edge_box_int(const KtFloat *box, const KtDouble *p, const KtDouble *q) {
  KtDouble dir[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
  const KtDouble len = std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
  if (len > 0)
    for (KtDouble &c : dir) c /= len;
  KtDouble enter = -HUGE_VAL, leave = HUGE_VAL;
  for (int k = 0; k < 3; ++k) {
    const KtDouble lo = box[2 * k], hi = box[2 * k + 1];
    if (std::fabs(dir[k]) < 1e-10) {
      if (p[k] < lo || p[k] > hi) return 0;
      continue;
    }
    KtDouble t0 = (lo - p[k]) / dir[k], t1 = (hi - p[k]) / dir[k];
    if (t0 > t1) std::swap(t0, t1);
    enter = std::max(enter, t0);
    leave = std::min(leave, t1);
    if (enter > leave || leave < 0) return 0;
  }
  return enter > 0 && enter > len ? 0 : 1;
}
