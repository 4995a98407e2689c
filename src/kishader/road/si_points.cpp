// Points in polygons: whether a point lies in a polygon and, when it does, the four
// polygon vertices and weights from which the point's vertex properties are
// interpolated. A scan line through the point runs along one axis (A) of a 2D
// projection; the nearest edges it crosses on either side of the point, measured
// along the other axis (B), bracket the point.

#include <cmath>

#include "si_internal.h"

namespace {

constexpr KtDouble kFar = 1e20;

// One end of a crossing edge and where it lies.
struct End {
  void *vertex;
  KtDouble a, b;
};

// The edges that bracket the point, their weights and the crossing counts.
struct Bracket {
  End lower_p{}, lower_q{}, upper_p{}, upper_q{};
  KtFloat lower_w[2] = {0, 0}, upper_w[2] = {0, 0};
  bool has_lower = false, has_upper = false;
  KtDouble lower = -kFar, upper = kFar;
  KtNat32 below = 0, above = 0;

  bool inside() const { return (below & 1u) || (above & 1u); }
};

// How an end lies against the bounds and the point: 1 below the lower bound, 2 above
// the upper one, 4 on the far side of the scan line. The shade-context rules take the
// bounds and the scan line inclusively the other way round.
KtNat32 code_of(const End &e, const Bracket &k, KtDouble point_a, bool shade_rules) {
  KtNat32 code = 0;
  if (shade_rules) {
    if (e.b <= k.lower) code |= 1;
    if (e.b > k.upper) code |= 2;
    if (e.a <= point_a) code |= 4;
  } else {
    if (e.b < k.lower) code |= 1;
    if (e.b >= k.upper) code |= 2;
    if (point_a > e.a) code |= 4;
  }
  return code;
}

// One edge (p, q) of the ring against the scan line through the point.
void cross(Bracket &k, const End &p, const End &q, KtDouble point_a, KtDouble point_b, bool shade_rules) {
  const KtNat32 cp = code_of(p, k, point_a, shade_rules), cq = code_of(q, k, point_a, shade_rules);
  if ((cp & 4) == (cq & 4)) return;  // the edge does not reach across the scan line
  if ((cp & 2) && (cq & 2)) {
    ++k.above;
    return;
  }
  if ((cp & 1) && (cq & 1)) {
    ++k.below;
    return;
  }
  KtDouble fp = 0.5, fq = 0.5;
  if (q.a != p.a) {
    fq = (point_a - p.a) / (q.a - p.a);
    fp = (q.a - point_a) / (q.a - p.a);
  }
  const KtDouble c = fp * p.b + fq * q.b;
  if (c >= k.lower && c < k.upper) {
    const bool above = c > point_b;
    (above ? k.upper_p : k.lower_p) = p;
    (above ? k.upper_q : k.lower_q) = q;
    KtFloat *w = above ? k.upper_w : k.lower_w;
    w[0] = static_cast<KtFloat>(fp);
    w[1] = static_cast<KtFloat>(fq);
    (above ? k.upper : k.lower) = c;
    (above ? k.has_upper : k.has_lower) = true;
    ++(above ? k.above : k.below);
  } else if (c >= k.upper) {
    // Beyond the nearest edge on its side: not a bracket, but still a crossing of the
    // inside test.
    ++k.above;
  } else {
    ++k.below;
  }
}

// The axes of the projection along the normal's dominant axis.
void axes_of(const KtVector &n, KtNat32 *a, KtNat32 *b) {
  const KtDouble v[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
  KtNat32 dominant = v[1] > v[0] ? 1 : 0;
  if (v[2] >= v[dominant]) dominant = 2;
  *a = (dominant + 1) % 3;
  *b = (*a + 1) % 3;
}

inline KtDouble axis(const KtFloat *p, KtNat32 i) { return p[i]; }

// The vertex ring of a primitive's polygon (its vertex references from the first),
// read through the world positions.
struct PolygonRing {
  KtVertexReference *ring = nullptr;
  KtInt32 world = -1;

  PolygonRing(KtPrim *prim, KtPolygon *poly) {
    _data v = ki::data_none();
    if (!prim || !poly || KiPolygonGetProperty(prim, poly, KI_POLY_PROPERTY_VREFS, &v) != 0 || !v.value.ptr) return;
    ring = *static_cast<KtVertexReference **>(v.value.ptr);
    world = KiContentsFindOffset(prim->contents, KI_VERT_PROPERTY_WORLD);
  }
  bool usable() const { return ring && world >= 0; }
  void *first() const { return ring->datum; }
  const KtFloat *position(void *vertex) const {
    return reinterpret_cast<const KtFloat *>(static_cast<const char *>(vertex) + world);
  }

  // Every edge (previous vertex, next vertex) once, from the first node.
  template <typename F> void edges(KtNat32 a, KtNat32 b, F &&f) const {
    KtVertexReference *start = ring, *node = start;
    do {
      void *p = node->datum, *q = node->next->datum;
      if (p && q) {
        const KtFloat *pp = position(p), *pq = position(q);
        f(End{p, axis(pp, a), axis(pp, b)}, End{q, axis(pq, a), axis(pq, b)});
      }
      node = node->next;
    } while (node != start);
  }
};

Bracket scan(const PolygonRing &ring, const KtPoint *point, KtNat32 a, KtNat32 b) {
  Bracket k;
  const KtFloat *pt = &point->x;
  const KtDouble pa = axis(pt, a), pb = axis(pt, b);
  ring.edges(a, b, [&](const End &p, const End &q) { cross(k, p, q, pa, pb, false); });
  return k;
}

// Steps 5 and 6: the bracket weights and the edge weights; a missing edge takes the
// ring's first vertex on both its slots, so no slot is ever empty.
void finish(Bracket &k, KtDouble point_b, void *first, KtVert *vertices[4], KtFloat bracket[2]) {
  KtDouble wl = 0.5, wu = 0.5;
  if (k.has_lower && k.has_upper && k.upper != k.lower) {
    wl = (k.upper - point_b) / (k.upper - k.lower);
    wu = (point_b - k.lower) / (k.upper - k.lower);
  }
  if (!k.has_lower) {
    k.lower_p.vertex = k.lower_q.vertex = first;
    k.lower_w[0] = 0;
    k.lower_w[1] = 1;
    wl = 0;
    wu = 1;
  }
  if (!k.has_upper) {
    k.upper_p.vertex = k.upper_q.vertex = first;
    k.upper_w[0] = 1;
    k.upper_w[1] = 0;
    wu = 0;
    wl = 1;
  }
  vertices[0] = static_cast<KtVert *>(k.lower_p.vertex);
  vertices[1] = static_cast<KtVert *>(k.lower_q.vertex);
  vertices[2] = static_cast<KtVert *>(k.upper_p.vertex);
  vertices[3] = static_cast<KtVert *>(k.upper_q.vertex);
  bracket[0] = static_cast<KtFloat>(wl);
  bracket[1] = static_cast<KtFloat>(wu);
}

}  // namespace

KI_API KtBoolean KsPointWeightPolygon(const KtPoint *point, struct _prim *prim, struct _KtPolygon *poly,
                                      const KtVector *normal, struct _KtVert *vertices[4], KtFloat bracket[2],
                                      KtFloat lower[2], KtFloat upper[2]) {
  for (int i = 0; i < 4; ++i) vertices[i] = nullptr;
  bracket[0] = bracket[1] = lower[0] = lower[1] = upper[0] = upper[1] = 0;
  const PolygonRing ring(prim, poly);
  if (!point || !normal || !ring.usable()) return 0;
  KtNat32 a = 0, b = 0;
  axes_of(*normal, &a, &b);
  Bracket k = scan(ring, point, a, b);
  finish(k, axis(&point->x, b), ring.first(), vertices, bracket);
  lower[0] = k.lower_w[0];
  lower[1] = k.lower_w[1];
  upper[0] = k.upper_w[0];
  upper[1] = k.upper_w[1];
  return k.inside() ? 1 : 0;
}

KtStatus ks_si_point_weight_polygon(const KtPoint *point, KtPrim *prim, KtPolygon *poly, KtNat32 scan_axis,
                                    KtNat32 compared_axis, KtVert *vertices[4]) {
  for (int i = 0; i < 4; ++i) vertices[i] = nullptr;
  const PolygonRing ring(prim, poly);
  if (!point || !ring.usable() || scan_axis > 2 || compared_axis > 2) return KI_STATUS_FAIL;
  const Bracket k = scan(ring, point, scan_axis, compared_axis);
  if (!k.has_lower || !k.has_upper) return KI_STATUS_FAIL;
  vertices[0] = static_cast<KtVert *>(k.lower_p.vertex);
  vertices[1] = static_cast<KtVert *>(k.lower_q.vertex);
  vertices[2] = static_cast<KtVert *>(k.upper_p.vertex);
  vertices[3] = static_cast<KtVert *>(k.upper_q.vertex);
  return 0;
}

bool ks_si_bracket_ring(const KtDouble *coordinates, void *const *vertices, KtNat32 count, KtDouble point_a,
                        KtDouble point_b, bool shade_rules, void *slots[4], KtFloat weights[4]) {
  for (int i = 0; i < 4; ++i) {
    slots[i] = nullptr;
    weights[i] = 0.0f;
  }
  if (!coordinates || !vertices || count == 0) return false;
  Bracket k;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtNat32 j = (i + 1) % count;
    const End p{vertices[i], coordinates[2 * i], coordinates[2 * i + 1]};
    const End q{vertices[j], coordinates[2 * j], coordinates[2 * j + 1]};
    cross(k, p, q, point_a, point_b, shade_rules);
  }
  KtVert *corners[4];
  KtFloat bracket[2];
  finish(k, point_b, vertices[0], corners, bracket);
  for (int i = 0; i < 4; ++i) slots[i] = corners[i];
  weights[0] = k.lower_w[0] * bracket[0];
  weights[1] = k.lower_w[1] * bracket[0];
  weights[2] = k.upper_w[0] * bracket[1];
  weights[3] = k.upper_w[1] * bracket[1];
  return k.inside();
}

void ks_si_visible_point(KtPrim *prim, KtPolygon *poly, const KtVector *normal, const KtPoint *point,
                         KtFloat weights[4], KtVert *vertices[4]) {
  for (int i = 0; i < 4; ++i) {
    vertices[i] = nullptr;
    weights[i] = 0.25f;
  }
  if (!poly) return;
  KtFloat bracket[2], lower[2], upper[2];
  KsPointWeightPolygon(point, prim, poly, normal, vertices, bracket, lower, upper);
  if (!vertices[0]) return;  // no ring to place the point in
  weights[0] = lower[0] * bracket[0];
  weights[1] = lower[1] * bracket[0];
  weights[2] = upper[0] * bracket[1];
  weights[3] = upper[1] * bracket[1];
}
