// The sample rings of face edges: each face edge sampled once into a closed ring of
// world-space points with its arc length and box, the comparison of two rings' ends
// and the walk of one ring along another.

#include <cmath>

#include "ki_numeric.h"
#include "sf_connect.h"

namespace {

using namespace sf;

// Turns a curve into a polyline by halving parameter intervals, then compares such polylines. The
// sampler links start, middle and end into a ring, and the recursion inserts points between
// neighbours while it sums chords and grows the box. The ring pointer is the first sample and its
// prev is the last, which both comparisons depend on. The end comparison yields a code that the
// walk takes as input and, for closed edges, narrows to a direction. Points come from the shared
// connect work, and tolerances from the settings.
const SfConnectSettings &settings() { return ks_sf_vars()->connect; }


void give_point(KtConnectPoint *p) {
  SfConnectWork *w = ks_sf_connect();
  if (w && p) KiFreeListDeallocate(w->points, p);
}

KtDouble chord(const KtConnectPoint &a, const KtConnectPoint &b) {
  const KtDouble dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  return KiSqrtFast(dx * dx + dy * dy + dz * dz);
}


void widen(KtFloat *bounds, const KtConnectPoint &p) {
  const KtFloat v[3] = {static_cast<KtFloat>(p.x), static_cast<KtFloat>(p.y), static_cast<KtFloat>(p.z)};
  for (int k = 0; k < 3; ++k) {
    // The else is enough only because the box already holds a real point, so min never exceeds
    // max; an inverted starting box would get just one side set.
    if (v[k] < bounds[2 * k])
      bounds[2 * k] = v[k];
    else if (v[k] > bounds[2 * k + 1])
      bounds[2 * k + 1] = v[k];
  }
}

// The squared distance of m from the line through a and b (from a when they coincide).
KtDouble off_line_sq(const KtConnectPoint &m, const KtConnectPoint &a, const KtConnectPoint &b) {
  const KtDouble ab[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, am[3] = {m.x - a.x, m.y - a.y, m.z - a.z};
  const KtDouble len_sq = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
  const KtDouble t = len_sq > 0 ? (am[0] * ab[0] + am[1] * ab[1] + am[2] * ab[2]) / len_sq : 0;
  KtDouble d = 0;
  for (int k = 0; k < 3; ++k) d += (am[k] - t * ab[k]) * (am[k] - t * ab[k]);
  return d;
}

}  // namespace

// Requires a and b to be neighbours in the ring, and returns the polyline length between them
// after the insertions.
KtDouble insert_curve_points(KtConnectPoint *a, KtConnectPoint *b, KtCurve *curve, KtFloat *bounds, KtInt32 depth,
                             KtTransform transform, KtStatus *status) {
  KtConnectPoint *m = ks_sf_take_point();
  if (!m) {
    if (status) *status |= kNoMemory;
    // Without a point the span stays a straight chord and the ring stays intact; the failure shows
    // only in the status.
    return chord(*a, *b);
  }
  m->prev = a;
  m->next = b;
  a->next = m;
  b->prev = m;
  const KtStatus evaluated = ks_sf_world_point(m, curve, a->t + (b->t - a->t) * 0.5, transform);
  if (status) *status |= evaluated;
  widen(bounds, *m);
  const SfConnectSettings &c = settings();
  bool left_final = true, right_final = true;
  // The first levels split regardless of flatness, since an S-shaped curve can have its midpoint
  // on the chord; only a midpoint that meets an end stops them. Entered at depth 2, an edge with
  // no such stop gets at least 3 + 2 + 4 + 8 = 17 samples. Depths 4 to 19 stop once the midpoint
  // is flat enough, and from 20 on both halves are final, which bounds the recursion.
  if (depth <= 3) {
    left_final = ks_sf_close(*m, *a, c.tolerance);
    right_final = ks_sf_close(*m, *b, c.tolerance);
  } else if (depth <= 19) {
    left_final = right_final = off_line_sq(*m, *a, *b) <= c.half_tolerance_sq;
  }
  KtDouble length = left_final ? chord(*a, *m) : insert_curve_points(a, m, curve, bounds, depth + 1, transform, status);
  length += right_final ? chord(*m, *b) : insert_curve_points(m, b, curve, bounds, depth + 1, transform, status);
  return length;
}

KtStatus KsFaceEdgeArcLengthPoints(KtSfFaceEdge *fe, KtTransform transform, KtConnectPoint **ring, KtFloat *bounds,
                                   KtDouble *arc_length) {
  if (!fe || !ring || !bounds || !arc_length) return kBad;
  // Success with length -1 leaves the edge marked as unsampled, and the ring pointer is not
  // touched.
  if (!fe->curve) {
    *arc_length = -1;
    return 0;
  }
  KtConnectPoint *start = ks_sf_take_point();
  KtConnectPoint *middle = start ? ks_sf_take_point() : nullptr;
  KtConnectPoint *end = middle ? ks_sf_take_point() : nullptr;
  // Each allocation depends on the one before, so a null end covers all three failures.
  if (!end) {
    give_point(middle);
    give_point(start);
    return kNoMemory;
  }
  start->next = middle, middle->next = end, end->next = start;
  start->prev = end, middle->prev = start, end->prev = middle;
  KtCurve *curve = fe->curve;
  KtStatus s = ks_sf_world_point(start, curve, fe->start, transform);
  s |= ks_sf_world_point(end, curve, ks_sf_finish(fe), transform);
  KtFloat box[6];
  // Seeds the box with the start point, as widen needs.
  for (int k = 0; k < 3; ++k) box[2 * k] = box[2 * k + 1] = static_cast<KtFloat>((&start->x)[k]);
  widen(box, *end);
  // The middle comes after both ends because its parameter is computed from their t values.
  s |= ks_sf_world_point(middle, curve, start->t + (end->t - start->t) * 0.5, transform);
  widen(box, *middle);
  KtDouble length = insert_curve_points(start, middle, curve, box, 2, transform, &s);
  length += insert_curve_points(middle, end, curve, box, 2, transform, &s);
  // The margin goes on the stored box only: a tolerance of 0.01 widens each side by 0.1.
  const KtFloat pad = static_cast<KtFloat>(10 * settings().tolerance);
  for (int k = 0; k < 3; ++k) {
    bounds[2 * k] = box[2 * k] - pad;
    bounds[2 * k + 1] = box[2 * k + 1] + pad;
  }
  *ring = start;
  *arc_length = length;
  return s;
}

// Code 1 means start meets start and end meets end, 2 means they meet crosswise, and 3 and 4 are
// the same two cases when either edge is closed. If the starts meet but the ends don't, the result
// is 0 and the crosswise case is not tried.
KtStatus KsFaceEdgeBothEndsSame(KtConnectPoint *a, KtTransform, KtConnectPoint *b, KtTransform, KtInt32 *code) {
  if (!code) return 0;
  *code = 0;
  if (!a || !b) return 0;
  const KtDouble d = settings().tolerance;
  const KtConnectPoint &a0 = *a, &a1 = *a->prev, &b0 = *b, &b1 = *b->prev;
  const bool closed = ks_sf_close(a1, a0, d) || ks_sf_close(b1, b0, d);
  if (ks_sf_close(b0, a0, d))
    *code = ks_sf_close(b1, a1, d) ? (closed ? 3 : 1) : 0;
  else if (ks_sf_close(b1, a0, d) && ks_sf_close(b0, a1, d))
    *code = closed ? 4 : 2;
  return 0;
}

// A must follow B in order: the walk never goes back along B.
KtInt32 KsFaceEdgeCompareTouchingEdges(KtConnectPoint *a, KtConnectPoint *b, KtInt32 *code) {
  if (!code || !a || !b) return 0;
  KtConnectPoint *const b0 = b, *const b1 = b->prev;
  // On closed edges the ends can't tell the direction, so A's first step is compared with B's
  // first step and with B's last step taken backward. If A leaves along (1,0,0), B along (0,1,0)
  // and B reversed along (1,0,0), then 0 < 1 gives 2; a tie also gives 2.
  if (*code == 3 || *code == 4) {
    const KtDouble da[3] = {a->next->x - a->x, a->next->y - a->y, a->next->z - a->z};
    const KtDouble forward = da[0] * (b0->next->x - b0->x) + da[1] * (b0->next->y - b0->y) + da[2] * (b0->next->z - b0->z);
    const KtDouble backward = da[0] * (b1->prev->x - b1->x) + da[1] * (b1->prev->y - b1->y) + da[2] * (b1->prev->z - b1->z);
    *code = forward > backward ? 1 : 2;
  }
  if (*code != 1 && *code != 2) return 0;
  const bool ahead = *code == 1;
  KtConnectPoint *r = ahead ? b0 : b1;
  KtConnectPoint *const last = ahead ? b1 : b0;
  KtConnectPoint *s = a;
  for (;;) {
    KtConnectPoint *n = ahead ? r->next : r->prev;
    while (!sf_point_near_edge(s, r, n)) {
      // B is used up. Only A's last sample may still be unmatched here; an earlier one means that
      // A leaves B.
      if (n == last) return s == a->prev ? 1 : 0;
      r = n;
      n = ahead ? r->next : r->prev;
    }
    // The segment r to n is kept for the next sample, as several samples of A may lie along one
    // segment of B.
    s = s->next;
    if (s == a) return 1;
  }
}
