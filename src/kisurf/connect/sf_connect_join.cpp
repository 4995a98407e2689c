// Joining two face edges where runs of their sample rings lie along each other: the
// overlap's parameters on both edges, the cuts there, and the link of the overlapping
// pieces, with the remainders and the source's pieces kept for the search that goes on.

#include <cmath>

#include "ki_numeric.h"
#include "sf_connect.h"

namespace {

using namespace sf;

constexpr KtDouble kMargin = 1e-6;

const SfConnectSettings &settings() { return ks_sf_vars()->connect; }

KtDouble fraction(KtDouble along_sq, KtDouble length_sq) {
  const KtDouble l = KiSqrtFast(length_sq);
  KtDouble f = l > 0 ? KiSqrtFast(along_sq) / l : 0;
  if (f > 0.99) f = 1;
  if (f < 0.01) f = 0;
  return f;
}

struct Located {
  KtDouble t;
  KtDouble fraction;
};

KtDouble param_at(const KtConnectPoint *s, KtDouble f) { return s->t + f * (s->next->t - s->t); }

// Walking forward from the run's first segment; the point is expected near its start.
Located locate_forward(const KtConnectPoint *x, KtConnectPoint *start, KtConnectPoint *end) {
  const KtDouble tol_sq = settings().tolerance_sq;
  KtConnectPoint *s = start;
  for (;;) {
    KtDouble along = 0, length = 0;
    const KtInt32 side = sf_point_on_infront_behind_edge(x, s, s->next, &along, &length);
    if (side == -1) return {param_at(s, 0), 0};
    if (side == 0) {
      const KtDouble f = along <= tol_sq ? 0 : fraction(along, length);
      return {param_at(s, f), f};
    }
    if (s->next == end) return {param_at(s, 1), 1};
    s = s->next;
    if (s->next == end) return {param_at(s, 1), 1};
  }
}

// Walking backward from the run's last segment; the point is expected near its end.
Located locate_backward(const KtConnectPoint *x, KtConnectPoint *start, KtConnectPoint *end) {
  const KtDouble tol_sq = settings().tolerance_sq;
  KtConnectPoint *s = end->prev;
  for (;;) {
    KtDouble along = 0, length = 0;
    const KtInt32 side = sf_point_on_infront_behind_edge(x, s, s->next, &along, &length);
    if (side == 1) return {param_at(s, 1), 1};
    if (side == 0) {
      const KtDouble f = std::fabs(along - length) <= tol_sq ? 1 : fraction(along, length);
      return {param_at(s, f), f};
    }
    if (s == start) return {param_at(s, 0), 0};
    s = s->prev;
    if (s == start) return {param_at(s, 0), 0};
  }
}

bool in_order(KtDouble a, KtDouble b, bool falling) { return falling ? a > b : a < b; }
bool inside(KtDouble t, KtDouble bound, bool falling, bool at_start) {
  return at_start ? in_order(bound + (falling ? -kMargin : kMargin), t, falling)
                  : in_order(t, bound + (falling ? kMargin : -kMargin), falling);
}

// A's ring keeps serving the whole source edge: it gets a sample at every cut.
KtStatus sample_at(KtConnectPoint *ring, KtCurve *curve, KtDouble t, KtTransform transform) {
  KtConnectPoint *p = ring;
  do {
    const KtConnectPoint *n = p->next;
    if (p->t == t || n->t == t) return 0;
    if ((p->t < t && t < n->t) || (p->t > t && t > n->t)) return insert_curve_point(p, p->next, curve, t, transform);
    p = p->next;
  } while (p->next != ring);
  return 0;
}

// The sample of the source's ring at t, put in when there is none.
KtConnectPoint *ring_sample(KtConnectPoint *ring, KtCurve *curve, KtDouble t, KtTransform transform,
                            KtStatus *status) {
  auto find = [&]() -> KtConnectPoint * {
    KtConnectPoint *p = ring;
    do {
      if (near(p->t, t, 1e-12)) return p;
      p = p->next;
    } while (p != ring);
    return nullptr;
  };
  if (KtConnectPoint *p = find()) return p;
  *status |= sample_at(ring, curve, t, transform);
  return KI_FAILED(*status) ? nullptr : find();
}

// A part of B with its ring in slot 1, sampled again when its length asks for it.
KtConnectPoint *b_ring(KtPrim *prim, KtSfFaceEdge *fe, KtTransform transform, KtStatus *status) {
  *status |= ks_sf_ensure_ring(prim, fe, transform, 1);
  KtConnectPoint **ring = ks_sf_edge_ring(fe, 1);
  return KI_FAILED(*status) || !ring ? nullptr : *ring;
}

}  // namespace

namespace {

// The join of face edge a (the source, or one of its pieces when `repeated`) with b;
// `ring` is the source's whole ring.
KtStatus join(KtPrim *prim_a, KtSfFaceEdge *a, KtConnectPoint *ring, KtPrim *prim_b, KtSfFaceEdge *b,
              KtConnectPoint *a_start, KtConnectPoint *a_end, KtConnectPoint *b_start, KtConnectPoint *b_end,
              KtBoolean opposite, KtInt32 *joined, KtTransform transform_a, KtTransform transform_b,
              KtBoolean link_now, KtSfFaceEdge **new_face_edge, bool repeated) {
  SfConnectWork *w = ks_sf_connect();
  const KtDouble a0 = a->start, a1 = ks_sf_finish(a), b0 = b->start, b1 = ks_sf_finish(b);
  const bool a_falling = a1 < a0, b_falling = b1 < b0;
  const bool b_from_start = near(b_start->t, b0, kMargin), b_to_end = near(b_end->t, b1, kMargin);

  // The overlap's ends on B.
  const Located l1 = locate_forward(opposite ? a_end : a_start, b_start, b_end);
  const Located l2 = locate_backward(opposite ? a_start : a_end, b_start, b_end);
  const KtDouble t1 = l1.t, t2 = l2.t;
  if (!in_order(t1, t2, b_falling)) return 0;

  KtStatus s = 0;
  KtSfFaceEdge *b_overlap = b;
  bool cut_at_t2 = false;
  if (link_now) {
    const bool cut1 = inside(t1, b0, b_falling, true), cut2 = inside(t2, b1, b_falling, false);
    KtSfFaceEdge *edge = b, *rest = nullptr;
    if (cut2) {
      s = sf_sard(prim_b, &edge, t2, 1, transform_b, &rest);
      cut_at_t2 = !KI_FAILED(s);
      if (cut_at_t2) w->first_remainder = rest;
    }
    if (!KI_FAILED(s) && cut1) {
      KtSfFaceEdge *mid = nullptr;
      s |= sf_sard(prim_b, &edge, t1, 1, transform_b, &mid);
      if (!KI_FAILED(s)) {
        if (cut2)
          w->second_remainder = edge;
        else
          w->first_remainder = edge;
        edge = mid;
      }
    }
    b_overlap = KI_FAILED(s) ? nullptr : edge;
  }

  // The overlap's ends on A, placed where B's ends fall when B's run reaches them.
  KtDouble sa = a_start->t, ea = a_end->t;
  KtCurve *curve_b = b->curve ? b->curve : nullptr;
  auto place = [&](KtDouble tb, bool replace_end) {
    KtConnectPoint p{};
    if (KI_FAILED(ks_sf_world_point(&p, curve_b, tb, transform_b))) return;
    const bool backward = replace_end;
    const Located l = backward ? locate_backward(&p, a_start, a_end) : locate_forward(&p, a_start, a_end);
    (replace_end ? ea : sa) = l.t;
  };
  if (b_from_start || l1.fraction == 0) place(t1, opposite);
  if ((b_to_end && !cut_at_t2) || l2.fraction == 1) place(t2, !opposite);
  if (!in_order(sa, ea, a_falling)) return s;
  if (!link_now) {
    *joined = 1;
    return s;
  }

  // Cut A; its ring stays whole and gains a sample at each cut.
  KtCurve *curve_a = a->curve;
  const bool cut_start = inside(sa, a0, a_falling, true), cut_end = inside(ea, a1, a_falling, false);
  KtSfFaceEdge *edge = a, *after = nullptr, *a_overlap = a;
  if (!repeated) w->cut_count = 0;
  auto cut = [&](KtDouble t, KtSfFaceEdge **piece) {
    const KtStatus c = sf_sard(prim_a, &edge, t, 0, transform_a, piece);
    if (KI_FAILED(c)) return c;
    if (ring) s |= sample_at(ring, curve_a, t, transform_a);
    w->cut_count += 1;
    if (!repeated) w->source_first = edge;
    return KtStatus{0};
  };
  if (cut_end) {
    if (const KtStatus c = cut(ea, &after)) return s | c;
    a_overlap = edge;
  }
  if (cut_start) {
    KtSfFaceEdge *mid = nullptr;
    if (const KtStatus c = cut(sa, &mid)) return s | c;
    a_overlap = mid;
  }
  if (!b_overlap) return s;
  w->joined_count = repeated ? w->joined_count + 1 : 0;
  // Through the public link, which reports a missing Edge as a lack of memory.
  const KtStatus linked = KiFaceEdgeLink(a_overlap, b_overlap, opposite);
  if (KI_FAILED(linked)) return s | linked;
  *joined = 1;
  *new_face_edge = opposite ? KsFaceEdgePrev(b_overlap) : ks_get_next_face_edge(b_overlap);
  return s;
}

}  // namespace

KtStatus sf_internal_join_faceedges(KtPrim *prim_a, KtSfFaceEdge *a, KtPrim *prim_b, KtSfFaceEdge *b,
                                    KtConnectPoint *a_start, KtConnectPoint *a_end, KtConnectPoint *b_start,
                                    KtConnectPoint *b_end, KtBoolean opposite, KtInt32 *joined,
                                    KtTransform transform_a, KtTransform transform_b, KtBoolean link_now,
                                    KtSfFaceEdge **new_face_edge) {
  if (!a || !b || !a_start || !a_end || !b_start || !b_end || !joined || !new_face_edge) return kBad;
  SfConnectWork *w = ks_sf_connect();
  *new_face_edge = nullptr;
  *joined = 0;
  if (a_start == a_end) return 0;
  KtConnectPoint **held = ks_sf_edge_ring(a, 0);
  KtConnectPoint *ring = held ? *held : nullptr;
  if (!link_now || w->cut_count == 0)
    return join(prim_a, a, ring, prim_b, b, a_start, a_end, b_start, b_end, opposite, joined, transform_a,
                transform_b, link_now, new_face_edge, false);
  // The source was cut by earlier joins of this search: its pieces along the run are
  // joined in turn, each with the part of B that follows the one joined before it.
  if (!ring) return 0;
  const KtDouble lo = std::fmin(a_start->t, a_end->t), hi = std::fmax(a_start->t, a_end->t);
  const bool rising = a_start->t <= a_end->t, falling = ks_sf_finish(a) < a->start;
  KtStatus s = 0;
  KtSfFaceEdge *piece = w->source_first, *part = b;
  KtConnectPoint *bs = b_start, *be = b_end;
  for (KtNat32 i = 0, n = w->cut_count + 1; piece && i < n; ++i) {
    KtSfFaceEdge *const following = piece->next;
    const KtDouble p0 = std::fmin(piece->start, ks_sf_finish(piece)), p1 = std::fmax(piece->start, ks_sf_finish(piece));
    if (p1 <= lo + kMargin || p0 >= hi - kMargin) {
      piece = following;
      continue;
    }
    const bool free = !piece->link || !piece->link->next || piece->link->next == piece ||
                      (settings().multi_link && !KsFaceEdgeIsCompanion(piece, part));
    if (piece->curve && free) {
      // The run within the piece: where it goes beyond the piece, the piece's end, which
      // the ring has a sample at since the cut that made it.
      KtConnectPoint *from = a_start, *to = a_end;
      if (lo < p0 - kMargin) (rising ? from : to) = ring_sample(ring, piece->curve, p0, transform_a, &s);
      if (hi > p1 + kMargin) (rising ? to : from) = ring_sample(ring, piece->curve, p1, transform_a, &s);
      if (KI_FAILED(s) || !from || !to) return s;
      KtInt32 linked = 0;
      KtSfFaceEdge *made = nullptr;
      if (from != to)
        s |= join(prim_a, piece, ring, prim_b, part, from, to, bs, be, opposite, &linked, transform_a, transform_b, 1,
                  &made, true);
      if (KI_FAILED(s)) return s;
      if (linked) {
        *joined = 1;
        *new_face_edge = made;
        // The next piece goes with the part of B beyond this one, along its whole ring.
        part = made;
        KtConnectPoint *whole = part ? b_ring(prim_b, part, transform_b, &s) : nullptr;
        if (KI_FAILED(s) || !whole) return s;
        bs = whole;
        be = whole->prev;
      }
    }
    // The pieces follow the source's direction: this one may hold the run's far end.
    if (falling ? lo >= p0 - kMargin : hi <= p1 + kMargin) break;
    piece = following;
  }
  return s;
}
