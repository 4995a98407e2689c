// Segments and segment loops of the parameter plane: records on the geometry
// operators' pools with the faceting call's reserve behind them (a reserve record is
// never handed back: the reserve goes as a whole), the per-thread builder, queries,
// copies, the joining of open chains and the bridging of holes into their outer loop.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fa_internal.h"
#include "kimemman.h"

namespace {

using namespace fa;

// Collects points between a begin and an end call, links them into singly linked segment chains,
// and edits lists of the resulting loops. The collecting state sits in the FaSegments of the
// current context: begin clears the slots, the adding calls fill them after a tolerance test, and
// end hands the records to a loop or frees them. A ring's last segment points back to its first,
// so a walk that waits for null alone would not end. Linking and bridging rewire the next fields
// in place and can change the list head, so the caller must go on with the head they give back.
FaSegments *builder() {
  FaContext *c = KsFacetGetContext();
  return c ? &c->segments : nullptr;
}

// Entry 0 serves for comparing points; KsSegmentLoopScaleSegments takes entry 1 for its factors.
KtDouble point_tolerance() { return ks_fa_get_precision_tols()[0]; }

// Each coordinate has to pass by itself, so closeness is judged per axis and not by distance.
bool same_point(KtDouble u, KtDouble v, const KtSegment *s, KtDouble t) {
  return ks_fa_equal(u, s->u, t) && ks_fa_equal(v, s->v, t);
}
bool same_point(const KtSegment *a, const KtSegment *b) { return same_point(a->u, a->v, b, point_tolerance()); }


// No data callback is passed on, so a caller that owns the data, such as KsDeallocateSegment, has
// to release it first.
void free_segment_record(KtSegment *s) {
  if (!ks_fa_mem_allocated(s)) KiSegmentDestroy(s, nullptr);
}
void free_loop_record(KtSegmentLoop *loop) {
  if (!loop || ks_fa_mem_allocated(loop)) return;
  // The loop is emptied and marked as borrowing so that the destroy call finds no segments to take
  // along: after a join or a bridge they belong to another loop.
  loop->first = loop->last = nullptr;
  loop->flags |= kLoopBorrowed;
  KiSegmentLoopDestroy(loop, nullptr);
}

/* ---- the builder's array ------------------------------------------------------------------------ */

bool grow_slots(FaSegments &b, KtNat32 wanted) {
  // The value wanted is a slot index, not a count: the new size holds slot wanted itself and
  // kSegmentSlots - 1 more. Callers pass an index of at least b.size, so the length cleared below
  // cannot wrap around.
  const KtNat32 size = wanted + kSegmentSlots;
  auto *slots = static_cast<KtSegment **>(KiReallocate(b.slots, size * sizeof(KtSegment *)));
  if (!slots) {
    ks_fa_mem_error();
    return false;
  }
  // Null marks an empty slot, which KsAddNumberedSegment and link_collected test for, so the new
  // tail has to be cleared before use.
  std::memset(slots + b.size, 0, (size - b.size) * sizeof(KtSegment *));
  b.slots = slots;
  b.size = size;
  return true;
}

// With numbered segments fill counts records and is not the highest slot, so the slot at fill - 1
// may be null; callers test the result.
KtSegment *collected_last(const FaSegments &b) { return b.fill ? b.slots[b.fill - 1] : nullptr; }
KtSegment *collected_first(const FaSegments &b) { return b.fill ? b.slots[0] : nullptr; }

KtSegment *append(FaSegments &b, KtSegment *s) {
  if (b.fill == b.size && !grow_slots(b, b.fill)) return nullptr;
  b.slots[b.fill++] = s;
  return s;
}

KtSegment *append_new(FaSegments &b, const KtDouble point[2], void *data) {
  // Room is made before the record is created, so a failed growth leaves no segment without an
  // owner and the append below finds its slot free.
  if (b.fill == b.size && !grow_slots(b, b.fill)) return nullptr;
  KtSegment *s = KsCreateSegment(point, data, nullptr);
  return s ? append(b, s) : nullptr;
}

// The collected segment the point repeats: the last, else (when asked) the first.
KtSegment *repeated(const FaSegments &b, const KtDouble point[2], bool also_first) {
  const KtDouble t = point_tolerance();
  // The last segment is tried first, so it is the answer when both ends match the point.
  if (KtSegment *last = collected_last(b); last && same_point(point[0], point[1], last, t)) return last;
  // This catches the point that comes back to the start of a ring.
  if (KtSegment *first = collected_first(b); also_first && first && same_point(point[0], point[1], first, t))
    return first;
  return nullptr;
}

// Emptied slots are set to null, so a later pass over the same range cannot free a record twice.
void discard_collected(FaSegments &b, KtNat32 n) {
  for (KtNat32 i = 0; i < n; ++i)
    if (b.slots[i]) {
      free_segment_record(b.slots[i]);
      b.slots[i] = nullptr;
    }
}

// Links the n collected segments in their loop order; false when a slot is empty.
bool link_collected(FaSegments &b, KtNat32 n, KtNat32 flags, KtSegment **first, KtSegment **last) {
  // The whole range is checked before the first link is written, so a refusal leaves the next
  // fields as they were.
  for (KtNat32 i = 0; i < n; ++i)
    if (!b.slots[i]) return false;
  // Needs n >= 1, which KsEndSegments makes sure of: s[0] and s[n - 1] are read without a test.
  KtSegment **s = b.slots;
  if (!b.reversed) {
    for (KtNat32 i = 0; i + 1 < n; ++i) s[i]->next = s[i + 1];
    *first = s[0];
    *last = s[n - 1];
  } else if (flags & kLoopRing) {
    // A reversed ring keeps its first point: 0, n - 1, ..., 1.
    KtSegment *at = s[0];
    // With n = 4 the chain runs s[0], s[3], s[2], s[1], so s[1] is the end from which the caller
    // closes the ring.
    for (KtNat32 i = n - 1; i >= 1; --i) {
      at->next = s[i];
      at = s[i];
    }
    *first = s[0];
    *last = n > 1 ? s[1] : s[0];
  } else {
    // With n = 3 the chain runs s[2], s[1], s[0]. With n = 1 nothing is linked and s[0] is both
    // ends.
    for (KtNat32 i = n - 1; i >= 1; --i) s[i]->next = s[i - 1];
    *first = s[n - 1];
    *last = s[0];
  }
  (*last)->next = nullptr;
  return true;
}

void shrink_slots(FaSegments &b) {
  // Used slots keep their old pointers here, and fill is left standing because KsBeginSegments
  // clears that many slots.
  if (b.size <= kSegmentSlots) return;
  // If the reallocation fails the larger array simply stays; setting fill to the size below covers
  // both outcomes.
  if (auto *slots = static_cast<KtSegment **>(KiReallocate(b.slots, kSegmentSlots * sizeof(KtSegment *)))) {
    b.slots = slots;
    b.size = kSegmentSlots;
  }
  // The next begin clears every slot it may find used.
  b.fill = b.size;
}

void free_slots(FaSegments &b) {
  if (b.slots) KiDeallocate(b.slots);
  b.slots = nullptr;
  // A null array with size 0 makes the next KsBeginSegments allocate afresh.
  b.size = b.fill = 0;
  b.begun = 0;
}

void set_defaults(FaSegments &b) {
  // The assignment forgets the slot pointer without freeing it, so the context must not own an
  // array at this point.
  b = FaSegments{};
  b.grid_from = kGridFrom;
  b.respect_segments = 1;
  b.warn_of_null = 0;
}

/* ---- joining open chains ------------------------------------------------------------------------------- */

KtSegment *before_last(const KtSegmentLoop *loop) {
  // Segments have no backward link, so the chain is walked. A chain of one segment gives null,
  // which clockwise_turn answers with 2 pi.
  KtSegment *prev = nullptr;
  ks_fa_each_segment(loop, [&](KtSegment *s) {
    if (s != loop->last) prev = s;
  });
  return prev;
}

// Clockwise angle in [0, 2 pi) from the direction back along the chain's last edge to
// the candidate's first edge: the smallest turns most to the left.
KtDouble clockwise_turn(const KtSegment *end, const KtSegment *back, const KtSegmentLoop *candidate) {
  const KtSegment *second = candidate->first->next;
  // 2 pi lies above every measured angle, so a candidate without an edge of its own loses to one
  // that has a direction.
  if (!back || !second || candidate->first == candidate->last) return 2 * M_PI;
  const KtDouble au = back->u - end->u, av = back->v - end->v;
  const KtDouble bu = second->u - end->u, bv = second->v - end->v;
  // With end (0,0) and back (-1,0), a second point at (0,1) turns left and gives pi/2, (1,0) goes
  // straight on and gives pi, and (0,-1) turns right and gives 3 pi/2.
  KtDouble angle = -std::atan2(au * bv - av * bu, au * bu + av * bv);
  if (angle < 0) angle += 2 * M_PI;
  // Adding 2 pi to a tiny negative angle can round to 2 pi itself; mapping that to 0 keeps it
  // apart from the value for a candidate without a direction.
  return angle >= 2 * M_PI ? 0.0 : angle;
}

// Takes out of the list every other open chain that starts where R ends, in list
// order (linked through their next fields); `after` tells whether the last one found
// lay after R.
KtSegmentLoop *take_candidates(KtSegmentLoop **list, KtSegmentLoop *r, bool *after) {
  KtSegmentLoop *head = nullptr, **tail = &head;
  bool past_r = false;
  *after = false;
  for (KtSegmentLoop **at = list; *at;) {
    KtSegmentLoop *n = *at;
    if (n == r) past_r = true;
    // R is left out even when it ends at its own start; close_open_rings deals with that case once
    // the joining is over.
    if (n != r && (n->flags & kLoopOpen) && n->first && same_point(n->first, r->last)) {
      *at = n->next;
      n->next = nullptr;
      *tail = n;
      tail = &n->next;
      *after = past_r;
      // The position is not advanced: it already refers to the loop that followed the one taken
      // out.
      continue;
    }
    at = &n->next;
  }
  return head;
}

KtSegmentLoop *choose_candidate(KtSegmentLoop *candidates, const KtSegmentLoop *r) {
  if (!candidates->next) return candidates;
  const KtSegment *back = before_last(r);
  // Exactly two candidates are a case of their own, as a tie between them is settled differently
  // below.
  const bool two = !candidates->next->next;
  KtSegmentLoop *best = candidates;
  KtDouble best_turn = clockwise_turn(r->last, back, candidates);
  for (KtSegmentLoop *c = candidates->next; c; c = c->next) {
    const KtDouble turn = clockwise_turn(r->last, back, c);
    // Of two equal candidates the second wins; among three or more the earliest of the equal ones
    // stays. So two candidates without a direction give the second, three give the first.
    if (turn < best_turn || (two && turn == best_turn)) {
      best = c;
      best_turn = turn;
    }
  }
  return best;
}

void join(KtSegmentLoop *r, KtSegmentLoop *chosen, KsSegmentNotifyFunc notify) {
  KtSegment *start = chosen->first;
  // A chain of a single point adds no edge: the successor is null and R keeps its last segment.
  KtSegment *successor = start == chosen->last ? nullptr : start->next;
  r->last->next = successor;
  // The call comes before the free, so both records can still be read: first the one dropped, then
  // the one that stands in for it.
  if (notify) notify(start, r->last);
  if (successor) r->last = chosen->last;
  free_segment_record(start);
  // take_candidates has already unlinked the chosen loop from the list, so its record can go
  // without further relinking.
  free_loop_record(chosen);
}

void close_open_rings(KtSegmentLoop *list, KsSegmentNotifyFunc notify) {
  for (KtSegmentLoop *r = list; r; r = r->next) {
    // A chain of one segment is passed over: dropping its only record would leave nothing to
    // close.
    if (!(r->flags & kLoopOpen) || !r->first || r->first == r->last || !r->last) continue;
    if (!same_point(r->first, r->last)) continue;
    KtSegment *dropped = r->first;
    if (notify) notify(dropped, r->last);
    // A chain a, b, c, a' becomes the ring b, c, a': the first point goes and the last one, which
    // repeats it, points on to b.
    r->first = dropped->next;
    r->last->next = r->first;
    // The flags are replaced as a whole, so the open bit goes too.
    r->flags = kLoopClosedRing;
    free_segment_record(dropped);
  }
}

/* ---- bridging holes -------------------------------------------------------------------------------------- */

struct NearestPair {
  KtSegment *q = nullptr; /* on the hole */
  KtSegment *p = nullptr; /* on the other loop */
  KtSegmentLoop *other = nullptr;
  // This is a squared distance. A pair has to come in below 1e20 to be taken, and p stays null
  // when none does.
  KtDouble distance = 1e20;
};

NearestPair nearest_pair(KtSegmentLoop *list, KtSegmentLoop *hole) {
  NearestPair best;
  for (KtSegmentLoop *o = list; o; o = o->next) {
    if (o == hole) continue;
    ks_fa_each_segment(hole, [&](KtSegment *q) {
      ks_fa_each_segment(o, [&](KtSegment *p) {
        const KtDouble du = p->u - q->u, dv = p->v - q->v, d = du * du + dv * dv;
        // Strictly less keeps the first of equally near pairs in the order other loop, hole point,
        // point; better() has to reproduce that order for the grid.
        if (d < best.distance) best = {q, p, o, d};
      });
    });
  }
  return best;
}

/* ---- the nearest pair through a grid ------------------------------------------------------------------------------- */

// The points of the other loops bucketed in a uniform grid. The pair chosen is the
// one the plain search chooses: the smallest distance, ties going to the earliest
// (other loop, hole point, point) in list order.
struct GridPoint {
  KtSegment *segment;
  KtSegmentLoop *loop;
  // Positions in the list and within the loop, kept because bucketing loses the walking order that
  // decides ties.
  KtNat32 loop_index, point_index;
};

struct Grid {
  GridPoint *points = nullptr, *sorted = nullptr;
  KtNat32 *start = nullptr; /* first sorted point of each cell, and one past the last */
  KtNat32 room = 0, cell_room = 0, count = 0;
  KtDouble u0 = 0, v0 = 0, cell = 1;
  KtInt32 nu = 1, nv = 1;

  bool reserve(KtNat32 points_wanted) {
    // fill_grid makes at most (across + 1) squared cells and needs one start more. For 2 points
    // that is 3 * 3 + 1 = 10, exactly the 4 * 2 + 2 reserved here.
    const KtNat32 cells_wanted = 4 * points_wanted + 2;
    if (points_wanted <= room && cells_wanted <= cell_room) return true;
    release();
    points = static_cast<GridPoint *>(KiAllocate(points_wanted * sizeof(GridPoint)));
    sorted = static_cast<GridPoint *>(KiAllocate(points_wanted * sizeof(GridPoint)));
    start = static_cast<KtNat32 *>(KiAllocate(cells_wanted * sizeof(KtNat32)));
    // All three arrays are needed, so one failure gives back the others and the caller falls back
    // on the plain search.
    if (!points || !sorted || !start) {
      release();
      return false;
    }
    room = points_wanted;
    cell_room = cells_wanted;
    return true;
  }
  // May be called repeatedly, and on a grid that reserved nothing, because freed pointers are set
  // to null.
  void release() {
    for (void *p : {static_cast<void *>(points), static_cast<void *>(sorted), static_cast<void *>(start)})
      if (p) KiDeallocate(p);
    points = sorted = nullptr;
    start = nullptr;
    room = cell_room = 0;
  }
  // A hole point can lie outside the box of the other loops. Clamping starts its search in a
  // border cell, and the ring bound still holds because the true distances are only larger.
  KtInt32 column(KtDouble u) const { return std::clamp(static_cast<KtInt32>((u - u0) / cell), 0, nu - 1); }
  KtInt32 row(KtDouble v) const { return std::clamp(static_cast<KtInt32>((v - v0) / cell), 0, nv - 1); }
  KtNat32 cell_of(const KtSegment *s) const { return static_cast<KtNat32>(row(s->v) * nu + column(s->u)); }
};

// Buckets the points of every loop but the hole; false when there are none.
bool fill_grid(Grid &g, KtSegmentLoop *list, const KtSegmentLoop *hole) {
  g.count = 0;
  KtDouble box[4] = {1e300, -1e300, 1e300, -1e300};
  KtNat32 loop_index = 0;
  // The index also advances over the hole; the gap does no harm, since the indices are only
  // compared for order.
  for (KtSegmentLoop *o = list; o; o = o->next, ++loop_index) {
    if (o == hole) continue;
    KtNat32 point_index = 0;
    ks_fa_each_segment(o, [&](KtSegment *p) {
      // There is no bounds test here: the room reserved by KsConnectClosedSegmentLoops must cover
      // the points added by earlier bridges as well.
      g.points[g.count++] = {p, o, loop_index, point_index++};
      box[0] = std::min(box[0], p->u), box[1] = std::max(box[1], p->u);
      box[2] = std::min(box[2], p->v), box[3] = std::max(box[3], p->v);
    });
  }
  if (g.count == 0) return false;
  const KtDouble side = std::max(box[1] - box[0], box[3] - box[2]);
  const KtDouble across = std::ceil(std::sqrt(static_cast<KtDouble>(g.count)));
  g.u0 = box[0];
  g.v0 = box[2];
  // The longer side sets the size of the square cells. 100 points in a box of 10 by 5 give across
  // = 10, cell = 1, nu = 11 and nv = 6. If all points coincide the side is 0, and a size of 1
  // avoids dividing by zero.
  g.cell = side > 0 ? side / across : 1.0;
  g.nu = std::clamp(static_cast<KtInt32>((box[1] - box[0]) / g.cell) + 1, 1, static_cast<KtInt32>(across) + 1);
  g.nv = std::clamp(static_cast<KtInt32>((box[3] - box[2]) / g.cell) + 1, 1, static_cast<KtInt32>(across) + 1);
  const KtNat32 cells = static_cast<KtNat32>(g.nu * g.nv);
  std::fill(g.start, g.start + cells + 1, 0u);
  // Counting one place further on makes the sums below give each cell's begin at c and its end at
  // c + 1: counts 2, 0, 3 become 0, 2, 2, 5.
  for (KtNat32 i = 0; i < g.count; ++i) ++g.start[g.cell_of(g.points[i].segment) + 1];
  for (KtNat32 c = 0; c < cells; ++c) g.start[c + 1] += g.start[c];
  // A stable counting sort: each cell is filled from its end backwards, walking the
  // points backwards, so the cell keeps list order and its end ends at its begin.
  for (KtNat32 i = g.count; i-- > 0;) {
    const KtNat32 c = g.cell_of(g.points[i].segment);
    g.sorted[--g.start[c + 1]] = g.points[i];
  }
  // The backward fill has moved each cell's begin to c + 1, so 0, 2, 2, 5 now reads 0, 0, 2, 2;
  // shifting down and setting the end again restores 0, 2, 2, 5.
  for (KtNat32 c = 0; c < cells; ++c) g.start[c] = g.start[c + 1];
  g.start[cells] = g.count;
  return true;
}

struct Candidate {
  KtDouble d = 1e20;
  // Points into the grid's sorted array, so it holds until the next fill_grid.
  const GridPoint *p = nullptr;
  KtNat32 q_index = 0;
};

// Whether a pair comes before another in the plain search's order of preference.
bool better(KtDouble d, KtNat32 loop_index, KtNat32 q_index, KtNat32 point_index, const Candidate &best) {
  // The first pair has to beat the starting 1e20, just as in nearest_pair.
  if (!best.p) return d < best.d;
  if (d != best.d) return d < best.d;
  // The loop counts before the hole point although the grid search visits hole points outermost:
  // at equal distance loop 1 with hole point 5 beats loop 2 with hole point 0.
  if (loop_index != best.p->loop_index) return loop_index < best.p->loop_index;
  if (q_index != best.q_index) return q_index < best.q_index;
  return point_index < best.p->point_index;
}

// The best pair is carried over from the hole's earlier points, so a near pair found early
// shortens the later searches.
void search_rings(const Grid &g, const KtSegment *q, KtNat32 q_index, Candidate &best) {
  const KtInt32 cu = g.column(q->u), cv = g.row(q->v);
  // No cell is farther than max(nu, nv) - 1 rings from the starting cell, so this many rings cover
  // the whole grid.
  const KtInt32 rings = std::max(g.nu, g.nv);
  for (KtInt32 r = 0; r <= rings; ++r) {
    // Points of ring r and beyond lie at least (r - 1) cells away (one ring of slack
    // for rounding at cell borders); nothing there can beat what was found.
    if (r >= 2 && best.p) {
      const KtDouble bound = (r - 2) * g.cell;
      // Strictly less: a pair at exactly the bound could still win a tie, so its ring has to be
      // searched.
      if (best.d < bound * bound) return;
    }
    for (KtInt32 j = cv - r; j <= cv + r; ++j) {
      if (j < 0 || j >= g.nv) continue;
      const bool edge_row = j == cv - r || j == cv + r;
      // The top and bottom rows of a ring are walked in full, the rows between at their two ends.
      // For r = 2 a middle row visits just cu - 2 and cu + 2.
      for (KtInt32 i = cu - r; i <= cu + r; i += edge_row ? 1 : 2 * r) {
        if (i >= 0 && i < g.nu) {
          const KtNat32 c = static_cast<KtNat32>(j * g.nu + i);
          for (KtNat32 k = g.start[c]; k < g.start[c + 1]; ++k) {
            const GridPoint &p = g.sorted[k];
            const KtDouble du = p.segment->u - q->u, dv = p.segment->v - q->v, d = du * du + dv * dv;
            if (better(d, p.loop_index, q_index, p.point_index, best)) best = {d, &p, q_index};
          }
        }
        if (r == 0) break;
      }
    }
  }
}

NearestPair nearest_pair_in_grid(Grid &g, KtSegmentLoop *list, KtSegmentLoop *hole) {
  // An empty pair has a null p, which tells the caller to stop bridging.
  if (!fill_grid(g, list, hole)) return {};
  Candidate best;
  KtNat32 q_index = 0;
  ks_fa_each_segment(hole, [&](KtSegment *q) { search_rings(g, q, q_index++, best); });
  if (!best.p) return {};
  KtSegment *q = hole->first;
  // The candidate holds the hole point's number and not its record, so the record is found again
  // by counting from the hole's first segment.
  for (KtNat32 i = 0; i < best.q_index; ++i) q = q->next;
  return {q, best.p->segment, best.p->loop, best.d};
}

// Joins the hole's ring into the other loop's at the pair; false without memory for
// the bridge copies (nothing changed then).
bool bridge(const NearestPair &pair) {
  KtSegment *p = pair.p, *q = pair.q;
  KtSegmentLoop *o = pair.other;
  // Both points carry the same data, so no bridge edge is needed: exchanging the two successors
  // turns the two rings into one.
  if (p->data && p->data == q->data) {
    KtSegment *after_p = p->next;
    p->next = q->next;
    q->next = after_p;
    // The segment that now leads back to the loop's first is q, so it becomes the last.
    if (o->last == p) o->last = q;
    return true;
  }
  // The copies take over the next fields of p and q, so they have to be made before those are
  // changed.
  KtSegment *p2 = KsCopySegment(p, nullptr);
  KtSegment *q2 = p2 ? KsCopySegment(q, nullptr) : nullptr;
  // q2 is also null when p2 could not be made, so this one test covers both failures.
  if (!q2) {
    if (p2) free_segment_record(p2);
    return false;
  }
  // The ring now runs p, q2, the rest of the hole, q, p2, then what followed p. The bridge is
  // walked once each way, between p and q2 and between q and p2.
  p->next = q2;
  q->next = p2;
  if (o->last == p) o->last = p2;
  return true;
}

}  // namespace

/* ---- records ------------------------------------------------------------------------------------------------ */

KtSegment *KsCreateSegment(const KtDouble point[2], void *data, KtSegment *next) {
  // The reserve is tried only when the pool gives nothing; null comes back when both fail, so
  // callers have to test the result.
  if (KtSegment *s = KiSegmentCreate(point[0], point[1], data, next)) return s;
  auto *s = static_cast<KtSegment *>(ks_fa_mem_allocate(sizeof(KtSegment)));
  if (s) *s = KtSegment{point[0], point[1], data, next};
  return s;
}

KtStatus KsDeallocateSegment(KtSegment **segment, KsSegmentDataDestroyFunc destroy) {
  if (!segment || !*segment) return 0;
  KtSegment *s = *segment;
  // The data goes before the record that points to it. The record is freed whatever the callback
  // answers, and that answer is returned.
  const KtStatus result = destroy && s->data ? destroy(s->data) : 0;
  free_segment_record(s);
  *segment = nullptr;
  return result;
}

KtSegmentLoop *KsCreateSegmentLoop(KtNat32 flags, KtSegment *first, KtSegmentLoop *next) {
  // The last segment is left null; KsLinkOpenSegmentLoops and KsCopySegmentLoop look it up when
  // they need it.
  return KsSegmentLoopCreate(flags, first, nullptr, next);
}

KtSegmentLoop *KsSegmentLoopCreate(KtNat32 flags, KtSegment *first, KtSegment *last, KtSegmentLoop *next) {
  if (KtSegmentLoop *loop = KiSegmentLoopCreate(flags, first, last, next)) return loop;
  auto *loop = static_cast<KtSegmentLoop *>(ks_fa_mem_allocate(sizeof(KtSegmentLoop)));
  if (loop) *loop = KtSegmentLoop{flags, first, last, next};
  return loop;
}

KtStatus KsSegmentLoopDestroy(KtSegmentLoop *loop, KsSegmentDataDestroyFunc destroy) {
  if (!loop) return 0;
  // A borrowing loop loses its record alone, as its segments belong to another owner.
  if (!(loop->flags & kLoopBorrowed))
    ks_fa_each_segment(loop, [&](KtSegment *s) { KsDeallocateSegment(&s, destroy); });
  free_loop_record(loop);
  return 0;
}

KtStatus KsDeallocateSegmentLoop(KtSegmentLoop **list, KtBoolean with_segments, KsSegmentDataDestroyFunc destroy) {
  if (!list) return kBad;
  for (KtSegmentLoop *loop = *list; loop;) {
    // The link is read first because the record is gone after the call.
    KtSegmentLoop *next = loop->next;
    if (with_segments)
      KsSegmentLoopDestroy(loop, destroy);
    else
      free_loop_record(loop);
    loop = next;
  }
  *list = nullptr;
  return 0;
}

KtBoolean KsDeleteDegenerateSegmentLoops(KtSegmentLoop **list, KsSegmentDataDestroyFunc destroy) {
  if (!list) return 0;
  KtBoolean removed = 0;
  for (KtSegmentLoop **at = list; *at;) {
    KtSegmentLoop *loop = *at;
    // One set bit is enough to remove the loop, and its segments go with it unless they are
    // borrowed.
    if (!(loop->flags & kLoopDegenerate)) {
      at = &loop->next;
      continue;
    }
    *at = loop->next;
    KsSegmentLoopDestroy(loop, destroy);
    removed = 1;
  }
  return removed;
}

// Stops at a null link or at the link back to the first, so it serves open chains and rings alike;
// null gives null.
KtSegment *KsFindLastSegment(KtSegment *first) {
  KtSegment *s = first;
  while (s && s->next && s->next != first) s = s->next;
  return s;
}

/* ---- queries ---------------------------------------------------------------------------------------------------- */

KtInt32 KsSegmentLoopCount(const KtSegmentLoop *list) {
  KtInt32 n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

// An empty list answers 1, as it does in the two queries that follow.
KtBoolean KsClosedSegmentLoops(const KtSegmentLoop *list) {
  for (; list; list = list->next)
    if (!(list->flags & kLoopClosed)) return 0;
  return 1;
}

KtBoolean KsAllOuterSegmentLoops(const KtSegmentLoop *list) {
  for (; list; list = list->next)
    if (!(list->flags & (kLoopOuter | kLoopCountsOuter))) return 0;
  return 1;
}

KtBoolean KsAllHoledSegmentLoops(const KtSegmentLoop *list) {
  for (; list; list = list->next)
    if (!(list->flags & kLoopHole)) return 0;
  return 1;
}

KtInt32 KsSegmentCount(const KtSegmentLoop *loop) {
  if (!loop) return 0;
  KtInt32 n = 0;
  ks_fa_each_segment(loop, [&](KtSegment *) { ++n; });
  // Edges are counted, not points: four points make 3 in an open chain and 4 in a ring.
  return (loop->flags & kLoopOpen) && n > 0 ? n - 1 : n;
}

KtStatus KsGetSegmentLoopBound2d(const KtSegmentLoop *list, KtDouble box[4]) {
  if (!box) return kBad;
  // A minimum of 1 above a maximum of 0 marks the box as empty, which is what the caller gets when
  // there are no points.
  box[0] = 1;
  box[1] = 0;
  box[2] = 1;
  box[3] = 0;
  if (!list || !list->first) return 0;
  bool any = false;
  for (; list; list = list->next)
    ks_fa_each_segment(list, [&](KtSegment *s) {
      // The first point replaces the inverted box; otherwise its 0 and 1 would take part in the
      // result.
      if (!any) {
        box[0] = box[1] = s->u;
        box[2] = box[3] = s->v;
        any = true;
      }
      box[0] = std::fmin(box[0], s->u);
      box[1] = std::fmax(box[1], s->u);
      box[2] = std::fmin(box[2], s->v);
      box[3] = std::fmax(box[3], s->v);
    });
  return 0;
}

KtDouble KsAngleBetweenSegments(const KtSegment *p, const KtSegment *q, const KtSegment *r) {
  // The signed angle at q from p to r, positive counterclockwise: p (1,0), q (0,0), r (0,1) give
  // pi/2.
  const KtDouble au = p->u - q->u, av = p->v - q->v, bu = r->u - q->u, bv = r->v - q->v;
  const KtDouble angle = std::atan2(au * bv - av * bu, au * bu + av * bv);
  // atan2 yields -pi when the cross product is a negative zero and the points lie on a straight
  // line; folding it makes such lines agree on pi.
  return angle == -M_PI ? M_PI : angle;
}

KtBoolean KsConcaveSegments(const KtSegment *p, const KtSegment *q, const KtSegment *r) {
  // Answers 1 for a right turn on the way from p over q to r: p (-1,0), q (0,0), r (0,-1) give a
  // cross product of 1. Collinear points answer 0.
  return (p->u - q->u) * (r->v - q->v) - (p->v - q->v) * (r->u - q->u) > 0 ? 1 : 0;
}

/* ---- copies and transforms -------------------------------------------------------------------------------------- */

KtSegment *KsCopySegment(const KtSegment *segment, KsSegmentDataCopyFunc copy) {
  if (!segment) return nullptr;
  const KtDouble point[2] = {segment->u, segment->v};
  // The copy keeps the original's successor and so points into the original chain: bridge relies
  // on this, copy_segments clears it. Without a copy function both segments share one data
  // pointer.
  return KsCreateSegment(point, copy ? copy(segment->data) : segment->data, segment->next);
}

namespace {

// Own copies of a loop's segments in its order, ring closed again; false without
// memory (the copies made are freed, the loop keeps its segments).
bool copy_segments(KtSegmentLoop *loop, KsSegmentDataCopyFunc copy) {
  KtSegment *first = nullptr, *last = nullptr;
  bool failed = false;
  ks_fa_each_segment(loop, [&](KtSegment *s) {
    // The callback cannot end the walk, so after a failure the remaining segments are passed over.
    if (failed) return;
    KtSegment *c = KsCopySegment(s, copy);
    if (!c) {
      failed = true;
      return;
    }
    c->next = nullptr;
    (last ? last->next : first) = c;
    last = c;
  });
  if (failed) {
    for (KtSegment *s = first; s;) {
      KtSegment *next = s->next;
      free_segment_record(s);
      s = next;
    }
    ks_fa_mem_error();
    return false;
  }
  if (last && (loop->flags & kLoopRing)) last->next = first;
  // The loop is changed only after every copy exists. The former segments are not freed, because a
  // source loop may still be using them.
  loop->first = first;
  loop->last = last;
  // From here on the loop owns its segments, and destroying it takes them along.
  loop->flags &= ~kLoopBorrowed;
  return true;
}

}  // namespace

KtSegmentLoop *KsCopySegmentLoop(KtSegmentLoop *list, KtNat32 mode, KsSegmentDataCopyFunc copy) {
  if (!list || !(mode & (kCopyLoops | kCopySegments))) return nullptr;
  // Without kCopyLoops the head stays the caller's list, and its loops get their new segments in
  // place.
  KtSegmentLoop *head = list, **tail = &head;
  if (mode & kCopyLoops) {
    head = nullptr;
    for (KtSegmentLoop *l = list; l; l = l->next) {
      KtSegmentLoop *c = KsSegmentLoopCreate(l->flags, l->first, l->last ? l->last : KsFindLastSegment(l->first),
                                             nullptr);
      if (!c) {
        // The segments still belong to the source loops, so only the new records are given back.
        KsDeallocateSegmentLoop(&head, 0, nullptr);
        ks_fa_mem_error();
        return nullptr;
      }
      // Borrowed until copy_segments has given the record segments of its own; otherwise
      // destroying it would free those of the source.
      c->flags |= kLoopBorrowed;
      *tail = c;
      tail = &c->next;
    }
  }
  if (mode & kCopySegments)
    for (KtSegmentLoop *l = head; l; l = l->next)
      if (!copy_segments(l, copy)) {
        // Loops that already have their copies free them; the others are still marked as borrowing
        // and lose just the record.
        if (mode & kCopyLoops) KsDeallocateSegmentLoop(&head, 1, nullptr);
        return nullptr;
      }
  return head;
}

KtStatus KsSegmentLoopScaleSegments(KtSegmentLoop *list, KtDouble a, KtDouble b) {
  const KtDouble t = ks_fa_get_precision_tols()[1];
  // A factor near 0 counts as no scaling, the same as one near 1: a = 0 and b = 2 change v and
  // leave u alone.
  const bool scale_u = !(std::fabs(a) < t) && !ks_fa_equal(a, 1.0, t);
  const bool scale_v = !(std::fabs(b) < t) && !ks_fa_equal(b, 1.0, t);
  if (!scale_u && !scale_v) return 0;
  for (; list; list = list->next)
    ks_fa_each_segment(list, [&](KtSegment *s) {
      if (scale_u) s->u *= a;
      if (scale_v) s->v *= b;
    });
  return 0;
}

KtSegmentLoop *KsExtractSegmentLoops(KtSegmentLoop **list, KtNat32 mask) {
  KtSegmentLoop *taken = nullptr, **tail = &taken;
  if (!list) return nullptr;
  for (KtSegmentLoop **at = list; *at;) {
    KtSegmentLoop *loop = *at;
    // Any one bit of the mask is enough. Both the loops taken and those left keep their list
    // order.
    if (!(loop->flags & mask)) {
      at = &loop->next;
      continue;
    }
    *at = loop->next;
    loop->next = nullptr;
    *tail = loop;
    tail = &loop->next;
  }
  return taken;
}

/* ---- the builder ----------------------------------------------------------------------------------------------------- */

KtStatus KsBeginSegments(void) {
  FaSegments *b = builder();
  if (!b) return kBad;
  if (b->begun) return kSegmentsBusy;
  if (!b->slots) {
    b->slots = static_cast<KtSegment **>(KiAllocate(kSegmentSlots * sizeof(KtSegment *)));
    if (!b->slots) return ks_fa_mem_error();
    b->size = kSegmentSlots;
    // The fresh array holds undefined contents, so the fill is set to the full size to have the
    // clearing below cover every slot.
    b->fill = kSegmentSlots;
  }
  std::memset(b->slots, 0, std::min(b->fill, b->size) * sizeof(KtSegment *));
  b->fill = 0;
  b->reversed = 0;
  b->begun = 1;
  return 0;
}

KtSegment *KsAddSegment(const KtDouble point[2], void *data) {
  FaSegments *b = builder();
  if (!b || !b->begun) return nullptr;
  // The segment already collected is returned with its own data; the data passed in is not taken
  // up.
  if (KtSegment *s = repeated(*b, point, true)) return s;
  return append_new(*b, point, data);
}

KtSegment *KsNewSegment(const KtDouble point[2], void *data) {
  FaSegments *b = builder();
  if (!b || !b->begun) return nullptr;
  // The first point is not compared, so a closing point gets its own record until KsEndSegments
  // drops it.
  if (KtSegment *s = repeated(*b, point, false)) return s;
  return append_new(*b, point, data);
}

KtSegment *KsPutSegment(const KtDouble point[2], void *data) {
  FaSegments *b = builder();
  if (!b || !b->begun) return nullptr;
  // Here the newest call wins: the collected segment takes over the coordinates and data passed
  // in.
  if (KtSegment *s = repeated(*b, point, true)) {
    s->u = point[0];
    s->v = point[1];
    s->data = data;
    return s;
  }
  return append_new(*b, point, data);
}

const KtDouble *KsTestSegment(const KtDouble point[2]) {
  FaSegments *b = builder();
  if (!b || !b->begun) return nullptr;
  const KtSegment *s = repeated(*b, point, true);
  // The pointer leads into the collected record itself and is good only as long as that segment
  // exists.
  return s ? &s->u : nullptr;
}

KtBoolean KsInsertSegment(KtSegment *segment) {
  FaSegments *b = builder();
  if (!b || !b->begun || !segment) return 0;
  const KtDouble point[2] = {segment->u, segment->v};
  // On an answer of 0 the segment has not been taken over and stays with the caller.
  if (repeated(*b, point, false)) return 0;
  return append(*b, segment) ? 1 : 0;
}

KtSegment *KsAddNumberedSegment(const KtDouble point[2], void *data, KtNat32 slot) {
  FaSegments *b = builder();
  if (!b || !b->begun) return nullptr;
  if (slot >= b->size && !grow_slots(*b, slot)) return nullptr;
  // An occupied slot is refused and not overwritten. Slots may be filled in any order, without a
  // test for repeated points.
  if (b->slots[slot]) return nullptr;
  KtSegment *s = KsCreateSegment(point, data, nullptr);
  if (!s) return nullptr;
  b->slots[slot] = s;
  // The fill counts records: slots 0 and 2 alone give 2, so KsEndSegments finds slot 1 empty and
  // discards everything.
  ++b->fill;
  return s;
}

KtStatus KsReverseSegments(void) {
  FaSegments *b = builder();
  if (!b) return kBad;
  // A toggle, so two calls cancel out. It takes effect when the segments are linked, and
  // KsBeginSegments resets it, so it belongs between begin and end.
  b->reversed = !b->reversed;
  return 0;
}

KtBoolean KsWarnOfNullSegments(KtBoolean value) {
  FaSegments *b = builder();
  if (!b) return 0;
  const KtBoolean previous = b->warn_of_null;
  b->warn_of_null = value;
  return previous;
}

KtStatus KsSetSegs2dRespectSegments(KtBoolean value) {
  FaSegments *b = builder();
  if (!b) return kBad;
  b->respect_segments = value;
  return 0;
}

KtSegmentLoop *KsEndSegments(KtNat32 flags, KtSegmentLoop *next) {
  FaSegments *b = builder();
  if (!b || !b->begun) return next;
  // Cleared before anything can fail, so a new collection can begin whatever the outcome.
  b->begun = 0;
  KtNat32 n = b->fill;
  KtSegmentLoop *result = next;
  // A ring closes through its link, so a last point that repeats the first is dropped; a chain
  // flagged exactly kLoopOpen keeps both.
  if (n >= 2 && b->slots[0] && b->slots[n - 1] && flags != kLoopOpen && same_point(b->slots[0], b->slots[n - 1])) {
    free_segment_record(b->slots[n - 1]);
    b->slots[--n] = nullptr;
  } else if (n == 1 && !(flags & kLoopPoint)) {
    // A lone point has no edge, so the flags asked for are replaced altogether.
    flags = kLoopPoint;
  }
  KtSegment *first = nullptr, *last = nullptr;
  if (n > 0) {
    if (!link_collected(*b, n, flags, &first, &last)) {
      // Numbered segments may lie past the fill when a slot below it was left empty.
      discard_collected(*b, b->size);
    } else if (KtSegmentLoop *loop = KsSegmentLoopCreate(flags, first, last, next)) {
      // link_collected ends the chain with null; the ring is closed once a loop record exists to
      // hold it.
      if (flags & kLoopRing) last->next = first;
      result = loop;
    } else {
      discard_collected(*b, n);
    }
  }
  shrink_slots(*b);
  return result;
}

/* ---- joining and bridging ------------------------------------------------------------------------------------------------ */

KtStatus KsLinkOpenSegmentLoops(KtSegmentLoop **list, KsSegmentNotifyFunc notify) {
  if (!list) return kBad;
  for (KtSegmentLoop *r = *list; r; r = r->next) {
    if (!(r->flags & kLoopOpen) || !r->first) continue;
    // take_candidates and join work from the last segment, so one left null at creation has to be
    // found first.
    if (!r->last) r->last = KsFindLastSegment(r->first);
    for (;;) {
      bool after = false;
      KtSegmentLoop *candidates = take_candidates(list, r, &after);
      if (!candidates) break;
      KtSegmentLoop *chosen = choose_candidate(candidates, r);
      // The others go back: right after R when the last one found lay after it (R is
      // then extended again), else at the head of the list.
      KtSegmentLoop *rest = nullptr, **tail = &rest;
      for (KtSegmentLoop *c = candidates; c;) {
        KtSegmentLoop *next = c->next;
        if (c != chosen) {
          c->next = nullptr;
          *tail = c;
          tail = &c->next;
        }
        c = next;
      }
      // The others were gathered first because join frees the chosen record, whose next field the
      // walk above still reads.
      join(r, chosen, notify);
      if (after) {
        *tail = r->next;
        // When no others are left, tail still refers to rest itself, so the list comes out
        // unchanged.
        r->next = rest;
        continue;
      }
      *tail = *list;
      *list = rest;
      break;
    }
  }
  // Rings are closed after all joining, since a chain's end moves with each join.
  close_open_rings(*list, notify);
  return 0;
}

KtSegmentLoop *KsConnectClosedSegmentLoops(KtSegmentLoop *list) {
  FaSegments *b = builder();
  const KtNat32 grid_from = b ? b->grid_from : kGridFrom;
  KtNat32 points = 0;
  for (const KtSegmentLoop *l = list; l; l = l->next) ks_fa_each_segment(l, [&](KtSegment *) { ++points; });
  // Past a few thousand pairs the grid pays for its buckets; without memory for
  // them the plain search does the same.
  Grid grid;
  // Each bridge adds at most two segment copies and uses up one loop, so two spare places per loop
  // keep every later fill_grid within its room.
  const bool use_grid = points >= grid_from && grid.reserve(points + 2 * KsSegmentLoopCount(list));
  for (;;) {
    KtSegmentLoop **at = &list;
    while (*at && ((*at)->flags & (kLoopOuter | kLoopCountsOuter))) at = &(*at)->next;
    KtSegmentLoop *hole = *at;
    // A hole left alone has nothing to be bridged into: the list stays as it is.
    if (!hole || (list == hole && !hole->next)) break;
    // The nearest loop may itself be a hole. The merged ring then keeps that hole's flags and is
    // bridged in a later round.
    const NearestPair pair = use_grid ? nearest_pair_in_grid(grid, list, hole) : nearest_pair(list, hole);
    if (!pair.p || !bridge(pair)) {
      // A pair without a bridge means memory ran out; the holes not yet bridged stay in the list.
      if (pair.p) ks_fa_mem_error();
      break;
    }
    *at = hole->next;
    // The hole's segments are now part of the other ring, so only its record is freed.
    free_loop_record(hole);
  }
  grid.release();
  return list;
}

/* ---- part hooks ------------------------------------------------------------------------------------------------------------ */

KtStatus KsInitialiseSegments2d(void) {
  FaSegments *b = builder();
  if (!b) return kBad;
  // A second call is refused, since setting the defaults again would lose the slot array.
  if (b->initialised) return kBad;
  set_defaults(*b);
  b->initialised = 1;
  return 0;
}

KtStatus KsPurgeSegments2d(void) {
  FaSegments *b = builder();
  if (!b || !b->initialised) return kBad;
  // During a collection the slots are in use, so the purge leaves them and still answers 0.
  if (!b->begun) free_slots(*b);
  return 0;
}

KtStatus KsTerminateSegments2d(void) {
  FaSegments *b = builder();
  if (!b || !b->initialised) return kBad;
  free_slots(*b);
  b->initialised = 0;
  return 0;
}

KtStatus KsThreadInitialiseSegments2d(FaContext *copy) {
  if (!copy) return kBad;
  // Works on the context passed in and not on the current one; a slot pointer it already held is
  // forgotten, not freed.
  set_defaults(copy->segments);
  copy->segments.initialised = 1;
  return 0;
}

KtStatus KsThreadTerminateSegments2d(FaContext *copy) {
  if (!copy) return kBad;
  free_slots(copy->segments);
  return 0;
}
