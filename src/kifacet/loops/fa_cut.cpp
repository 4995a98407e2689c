// Trimming loops cut at a parameter-space cell: points against the cell, segments
// clipped to it, and the pieces of a loop that lie in it. With a vertex call-back
// the crossings of the cell's sides become segments of the loop itself, so that
// the neighbouring cell meets the same points.

#include <cmath>

#include "fa_memory.h"
#include "fa_trim.h"

namespace {

using namespace fa;

// The order decides which side counts when a corner lies on two: u sides before v sides.
constexpr KtNat32 kSides[4] = {kOnUMin, kOnUMax, kOnVMin, kOnVMax};

// The tolerance for line parameters and coordinate differences; whether a point lies on a side is
// judged by the other one, at index 0.
KtDouble absolute() { return ks_fa_get_precision_tols()[1]; }

struct Codes {
  KtNat32 on = 0, out = 0;
};
Codes codes_of(const KtDouble *cell, const KtSegment *s) {
  Codes c;
  point_cell_codes(cell, &c.on, &c.out, s->u, s->v);
  return c;
}

KtNat32 first_side(KtNat32 bits) {
  for (KtNat32 s : kSides)
    if (bits & s) return s;
  return 0;
}

// Whether the chain arrives in the cell at Q from P (towards: false), or goes on
// inside from Q to R (towards: true), by the side they share or by P's or R's out-bits.
bool along_inside(const KtDouble *cell, const KtSegment *q, const KtSegment *o, bool towards) {
  // Q must lie on a side. The cell counts as inside when it is on the left of the direction of
  // travel, so along the u minimum the chain has to go down, and along the v minimum to the right.
  const Codes cq = codes_of(cell, q), co = codes_of(cell, o);
  const KtNat32 shared = cq.on & co.on;
  if (!shared) return (cq.on & co.out) == 0;
  const KtNat32 s = first_side(shared);
  bool holds;
  if (!towards) {
    holds = s == kOnUMin ? q->v < o->v : s == kOnUMax ? o->v < q->v : s == kOnVMin ? q->u > o->u : q->u < o->u;
  } else {
    holds = s == kOnUMin ? q->v > o->v : s == kOnUMax ? q->v < o->v : s == kOnVMin ? q->u < o->u : o->u < q->u;
  }
  // Q is a corner: besides running the right way along the shared side, the other point must not
  // lie beyond the second side.
  const KtNat32 further = cq.on & ~s;
  if (holds && further) holds = (further & co.out) == 0;
  return holds;
}

// Positive for a turn to the right. With p (0, 0), q (1, 0) and r (1, 1), a left turn, the result
// is -1.
KtDouble cross_turn(const KtSegment *p, const KtSegment *q, const KtSegment *r) {
  return (p->u - q->u) * (r->v - q->v) - (p->v - q->v) * (r->u - q->u);
}

bool left_of(const KtDouble *cell, const KtSegment *a, const KtSegment *b) {
  return centre_in(cell, a->u, a->v, b->u, b->v) != 0;
}

// A segment at a + t (b - a), linked between a and b, with its vertex.
KtSegment *insert_at(KtSegment *a, KtSegment *b, KtDouble t, KtSegmentLoop *loop, KtBoolean linear_allowed,
                     KtCutVertexFunc vertex) {
  // Tells the call-back whether it may interpolate between a and b; a loop that runs along the
  // boundary does not permit it.
  const KtInt32 linear = !(loop->flags & kLoopAlongBoundary) && linear_allowed;
  // The segment first: a vertex made for a segment that could not be had would be
  // held by nothing.
  KtSegment *s = KiSegmentCreate(a->u + t * (b->u - a->u), a->v + t * (b->v - a->v), nullptr, b);
  if (!s) {
    // The cut goes on without the point, and the faceting is answered as failed.
    ks_fa_mem_error();
    return nullptr;
  }
  if (vertex) s->data = vertex(a, b, t, linear);
  a->next = s;
  // When the closing segment of a ring is cut, the new point becomes the last one, or the ring's
  // end would stop short of it.
  if (loop->last == a && b == loop->first) loop->last = s;
  return s;
}

// The code is 0 for a point strictly inside, 1 on a side and 2 outside. For an outside point
// leaves means that the segment arriving there may cross the cell; touches marks a contact at a
// side without entering.
struct Info {
  KtInt32 inside = 0, leaves = 0, touches = 0, code = 0;
};

// Pieces are put at the front of the list and borrow the segments of the loop, so the loop must
// outlive them. The member added is a yes or no, not a count.
struct Cutter {
  const KtDouble *cell;
  KtSegmentLoop *loop;
  KtCutVertexFunc vertex;
  KtSegmentLoop **pieces;
  bool keep, linear;
  KtInt32 added = 0;

  bool inserting() const { return vertex != nullptr; }
  void piece(KtNat32 flags, KtSegment *first, KtSegment *last) {
    if (KtSegmentLoop *l = KiSegmentLoopCreate(flags | kLoopBorrowed, first, last, *pieces)) {
      *pieces = l;
      added = 1;
    } else {
      // A cell that lost a piece would be faceted as whole or as empty: the faceting
      // is answered as failed.
      ks_fa_mem_error();
    }
  }
  void point(KtSegment *s) { piece(kLoopPointLoop, s, s); }
  void open(KtSegment *first, KtSegment *last) { piece(kLoopPiece, first, last); }
  Info classify(const KtSegment *p, const KtSegment *q, const KtSegment *r) const {
    Info i;
    i.inside = point_in_cell(p, q, r, cell, &i.leaves, &i.touches, &i.code);
    return i;
  }
};

}  // namespace

// The bits of both kinds can be set together: in the cell 0..1 by 0..1 the point (0, 5) is on the
// u minimum and out beyond the v maximum, and the answer is 0. A point outside by no more than the
// tolerance counts as on the side, not as out.
KtInt32 point_cell_codes(const KtDouble *cell, KtNat32 *on, KtNat32 *out, KtDouble u, KtDouble v) {
  KtNat32 m = 0, o = 0;
  const KtDouble t = ks_fa_get_precision_tols()[0];
  const bool u_lo = ks_fa_near_within(u, cell[0], t), u_hi = ks_fa_near_within(u, cell[1], t);
  const bool v_lo = ks_fa_near_within(v, cell[2], t), v_hi = ks_fa_near_within(v, cell[3], t);
  if (u_lo)
    m |= kOnUMin;
  else if (u_hi)
    m |= kOnUMax;
  if (v_lo)
    m |= kOnVMin;
  else if (v_hi)
    m |= kOnVMax;
  if (u < cell[0] && !u_lo) o |= kOnUMin;
  if (u > cell[1] && !u_hi) o |= kOnUMax;
  if (v < cell[2] && !v_lo) o |= kOnVMin;
  if (v > cell[3] && !v_hi) o |= kOnVMax;
  if (on) *on = m;
  if (out) *out = o;
  return m && !o;
}

KtInt32 centre_in(const KtDouble *cell, KtDouble a, KtDouble b, KtDouble c, KtDouble d) {
  const KtDouble cu = (cell[0] + cell[1]) / 2, cv = (cell[2] + cell[3]) / 2;
  // Strictly left: a line through the centre itself answers 0.
  return (c - a) * (cv - b) - (d - b) * (cu - a) > 0;
}

KtInt32 point_in_cell(const KtSegment *p, const KtSegment *q, const KtSegment *r, const KtDouble *cell,
                      KtInt32 *leaves, KtInt32 *touches, KtInt32 *code) {
  KtInt32 l = 0, t = 0, c = 0, inside = 0;
  const Codes cq = codes_of(cell, q);
  if (!cq.on && !cq.out) {
    inside = 1;
  } else if (cq.out) {
    c = 2;
    if (!p) {
      l = 1;
    } else {
      const Codes cp = codes_of(cell, p);
      // A segment whose ends are both out beyond the same side cannot meet the cell. From (-1,
      // 0.5) to (2, 0.5) no side is shared, so it may cross; from (-1, 0.5) to (-1, 2) both are
      // below the u minimum, so it does not.
      l = (cp.on && !cp.out) ? !(cq.out & cp.on) : !(cq.out & cp.out);
    }
  } else {
    c = 1;
    const bool arrives = p && along_inside(cell, q, p, false);
    const bool continues = r && along_inside(cell, q, r, true);
    // On a side the neighbours decide. Arriving and continuing is inside; arriving alone leaves
    // here. Continuing alone sets nothing, and the walk begins a piece at this point once the next
    // one proves to be inside.
    if (p && r) {
      if (arrives) {
        inside = continues;
        l = !continues;
      } else if (!continues) {
        const bool concave = cross_turn(p, q, r) > 0;
        const bool in_pq = left_of(cell, p, q), in_qr = left_of(cell, q, r);
        // At a right turn the area on the left is wider than a half plane, so the cell need be
        // left of just one of the two segments; at a left turn it must be left of both.
        t = concave ? (in_pq || in_qr) : (in_pq && in_qr);
      }
    } else if (p) {
      if (arrives)
        l = 1;
      else
        t = left_of(cell, p, q);
    } else if (r) {
      if (!continues) t = left_of(cell, q, r);
    } else {
      inside = 1;
      t = 1;
    }
  }
  if (leaves) *leaves = l;
  if (touches) *touches = t;
  if (code) *code = c;
  return inside;
}

// Clips the segment to the u slab and then the v slab, narrowing lo..hi. From (-1, 0.5) to (3,
// 0.5) the cell 0..1 gives 0.25 and 0.5. On entry single asks for contacts in one point to be
// accepted; on return it tells whether this was one.
KtInt32 KsSegmentCellIntersection(KtDouble u0, KtDouble v0, KtDouble u1, KtDouble v1, const KtDouble *cell,
                                  KtBoolean no_cull, KtDouble *t0, KtDouble *t1, KtInt32 *single) {
  const KtDouble y = absolute();
  const bool want_single = single && *single;
  if (!no_cull) {
    const KtDouble ulo = std::fmin(u0, u1), uhi = std::fmax(u0, u1), vlo = std::fmin(v0, v1), vhi = std::fmax(v0, v1);
    if ((uhi < cell[0] && !ks_fa_near(uhi, cell[0])) || (ulo > cell[1] && !ks_fa_near(ulo, cell[1])) ||
        (vhi < cell[2] && !ks_fa_near(vhi, cell[2])) || (vlo > cell[3] && !ks_fa_near(vlo, cell[3])))
      return 0;
  }
  KtDouble lo = 0, hi = 1;
  bool is_single = false;
  auto reject_after = [&]() {
    is_single = std::fabs(lo - hi) < y || (std::fabs(lo) < y && std::fabs(hi) < y);
    // Callers that skip the cull already know that the segment crosses, so a small overlap of the
    // wrong sign is accepted.
    if (no_cull) return lo > hi + y;
    return want_single ? (!is_single && lo > hi) : (lo >= hi || is_single);
  };
  // One direction: the slab's entry and exit, or a side segment kept only with the
  // cell on its left.
  auto slab = [&](KtDouble a0, KtDouble a1, KtDouble b0, KtDouble b1, KtDouble min, KtDouble max, bool u_dir) {
    const KtDouble d = a1 - a0;
    if (std::fabs(d) > y) {
      const KtDouble ta = (min - a0) / d, tb = (max - a0) / d;
      lo = std::fmax(lo, std::fmin(ta, tb));
      hi = std::fmin(hi, std::fmax(ta, tb));
      return true;
    }
    if (no_cull) return true;
    const bool none = ks_fa_near(b1, b0);
    // A segment lying on a side belongs to the cell on its left, so of two neighbouring cells one
    // takes it; one without length is refused.
    if (ks_fa_near(a0, min)) return !(u_dir ? (b1 > b0 || none) : (b1 < b0 || none));
    if (ks_fa_near(a0, max)) return !(u_dir ? (b1 < b0 || none) : (b1 > b0 || none));
    return true;
  };
  if (!slab(u0, u1, v0, v1, cell[0], cell[1], true) || reject_after()) return 0;
  if (!slab(v0, v1, u0, u1, cell[2], cell[3], false) || reject_after()) return 0;
  if (t0) *t0 = lo;
  if (t1) *t1 = hi;
  if (want_single) *single = is_single;
  return 1;
}

// Returns the crossing as a segment of the loop. An end that already lies at the crossing is
// returned itself, which avoids a second point at the same place. Null means that no segment could
// be made, and the callers then use an uncut end.
KtSegment *insert_intersection_segment(KtSegment *p, KtSegment *q, const KtDouble *cell, KtBoolean entering,
                                       KtSegmentLoop *loop, KtBoolean linear_allowed, KtCutVertexFunc vertex) {
  const KtDouble y = absolute();
  KtDouble t0 = 0, t1 = 1;
  const bool met = KsSegmentCellIntersection(p->u, p->v, q->u, q->v, cell, 1, &t0, &t1, nullptr);
  if (entering) {
    if (met && std::fabs(t0) < y) return p;
    if (!met || std::fabs(t0 - t1) < y) return q;
    return insert_at(p, q, t0, loop, linear_allowed, vertex);
  }
  if (met && std::fabs(t1 - 1) < (t1 + 2) * y) return q;
  if (!met || (std::fabs(t0) < y && std::fabs(t1) < y)) return p;
  return insert_at(p, q, t1, loop, linear_allowed, vertex);
}

KtInt32 KsClassifyCellWrtSegments(const KtDouble *cell, KtSegmentLoop *loop, KtCutVertexFunc vertex,
                                  KtSegmentLoop **pieces, KtBoolean keep_points, KtBoolean linear_allowed) {
  if (!cell || !loop || !loop->first || !pieces) return 0;
  Cutter cut{cell, loop, vertex, pieces, keep_points != 0, linear_allowed != 0};
  const KtDouble y = absolute();
  KtSegment *first = loop->first;
  if (loop->flags & kLoopPointLoop) {
    if (!cut.keep) return 0;
    const Info i = cut.classify(nullptr, first, nullptr);
    if (!i.inside) return 0;
    // A point strictly inside is marked as a ring; one on a side loses that mark.
    const KtNat32 flags = i.code == 0 ? loop->flags | kLoopRing : loop->flags & ~kLoopRing;
    cut.piece(flags, first, first);
    return 1;
  }
  const bool closed = loop->flags & kLoopRing;
  if (!loop->last) loop->last = ks_fa_loop_last(loop);
  auto after = [&](const KtSegment *s) -> KtSegment * {
    if (const KtSegment *n = ks_fa_loop_next(loop, s)) return const_cast<KtSegment *>(n);
    return closed ? first : nullptr;
  };
  // Kept for the closing step too, because by then the last segment may be a crossing inserted by
  // the walk.
  const Info first_info = cut.classify(closed ? loop->last : nullptr, first, after(first));
  KtSegment *start = nullptr, *pending_end = nullptr;
  bool pending = false, left = false;
  if (first_info.inside) {
    start = first;
    // A ring that starts inside has its first piece cut in two by the choice of start. The end of
    // that piece is held back and joined when the walk comes round: with a, b and d inside and c
    // outside, one piece runs from the crossing before d through a and b.
    pending = closed;
  } else if (!closed && first_info.touches && cut.keep) {
    cut.point(first);
  }
  KtSegment *e = first;
  Info ei = first_info;
  for (;;) {
    // The successor is fetched before any crossing is linked in, and e then moves on to it, so
    // inserted points are not visited.
    KtSegment *s = after(e);
    if (!s) break;
    const bool closing = closed && s == first;
    const Info si = closing ? first_info : cut.classify(e, s, after(s));
    if (ei.inside && !si.inside) {
      // A point on a side is itself the crossing, so nothing is inserted for it.
      KtSegment *end = (cut.inserting() && si.code != 1)
                           ? insert_intersection_segment(e, s, cell, 0, loop, linear_allowed, vertex)
                           : s;
      if (!end) end = s;
      if (pending && start == first && !left)
        pending_end = end;
      else
        cut.open(start, end);
      left = true;
      start = nullptr;
    } else if (!ei.inside && si.inside) {
      start = (cut.inserting() && ei.code != 1)
                  ? insert_intersection_segment(e, s, cell, 1, loop, linear_allowed, vertex)
                  : e;
      if (!start) start = e;
    } else if (!ei.inside && !si.inside) {
      if (si.touches && cut.keep) {
        cut.point(s);
      } else if (si.leaves) {
        // Both ends are outside or on a side, yet the segment may pass through the cell and need
        // two crossings.
        KtDouble t0 = 0, t1 = 1;
        KtInt32 single = cut.keep;
        if (KsSegmentCellIntersection(e->u, e->v, s->u, s->v, cell, 0, &t0, &t1, &single)) {
          if (!cut.inserting()) {
            cut.open(e, s);
          } else if (single) {
            if (ei.code != 1 && si.code != 1 && left_of(cell, e, s))
              if (KtSegment *m = insert_at(e, s, t0, loop, linear_allowed, vertex)) cut.point(m);
          } else {
            KtSegment *entry = (ei.code == 1 || t0 < y) ? e : insert_at(e, s, t0, loop, linear_allowed, vertex);
            if (!entry) entry = e;
            KtDouble t = t1;
            // The exit is cut from the remainder after the entry, so its parameter is rescaled.
            // With 0.25 and 0.5 it is 0.25 / 0.75 = 1/3, and a third of the way from 0.25 to 1 is
            // 0.5 again.
            if (entry != e) t = (t1 - t0) / (1 - t0);
            KtSegment *exit = (si.code == 1 || std::fabs(t1 - 1) < (t1 + 2) * y)
                                  ? s
                                  : insert_at(entry, s, t, loop, linear_allowed, vertex);
            cut.open(entry, exit ? exit : s);
          }
        }
      }
    }
    if (closing) break;
    e = s;
    ei = si;
  }
  if (!closed) {
    // The chain ended while still inside, so its last piece runs to the chain's own end.
    if (start) cut.open(start, loop->last);
    return cut.added;
  }
  if (pending) {
    // A ring that was never left lies wholly in the cell and keeps its own flags, still a ring;
    // otherwise the piece held back is completed here.
    if (!left)
      cut.piece(loop->flags, first, loop->last);
    else
      cut.open(start ? start : first, pending_end);
  }
  return cut.added;
}
