// Trimming loops: points against loops by crossing counts, nesting depths, folds
// and spikes taken out, the kind of a loop by its orientation and by its nesting,
// and the points repeated on the opposite seam of a closed surface.

#include <cmath>
#include <numbers>

#include "fa_trim.h"

namespace {

using namespace fa;

// Decides where points lie relative to trimming loops, what kind each closed loop is, and which
// points recur across a closed seam. The point test counts edge crossings, and nesting depth is
// built on it. A loop's kind first comes from its interior-angle sum, taken with folds removed;
// the list classification orients one loop this way and derives the others from the parity of
// their depths. Walks go through ks_fa_loop_next, which ends at the last segment, so rings and
// open chains share the same code. The loop flags carry the state between these steps.
constexpr KtDouble kTwoPi = 2 * std::numbers::pi;

KtDouble relative() { return ks_fa_get_precision_tols()[0]; }
KtDouble angular() { return ks_fa_get_precision_tols()[2]; }


KtSegment *next_of(const KtSegmentLoop *loop, const KtSegment *s) {
  return const_cast<KtSegment *>(ks_fa_loop_next(loop, s));
}
// The segment after s, round the ring.
KtSegment *ring_next(const KtSegmentLoop *loop, const KtSegment *s) {
  KtSegment *n = next_of(loop, s);
  // Past the end this wraps to the first segment, even for an open chain, so callers that must not
  // wrap use next_of or limit their count.
  return n ? n : loop->first;
}

// atan2((P - Q) x (R - Q), (P - Q) . (R - Q)), in (-pi, pi].
KtDouble angle_at(const KtSegment *p, const KtSegment *q, const KtSegment *r) {
  const KtDouble ax = p->u - q->u, ay = p->v - q->v, bx = r->u - q->u, by = r->v - q->v;
  // The angle is negative at a left turn: P (0,0), Q (1,0), R (1,1) gives atan2(-1, 0) = -pi/2. An
  // angle near zero means both neighbours lie in the same direction from Q, which is a spike.
  return std::atan2(ax * by - ay * bx, ax * bx + ay * by);
}

bool is_fold_angle(KtDouble theta) {
  const KtDouble z = angular();
  return std::fabs(theta) < z || std::fabs(theta - kTwoPi) < z * (1 + std::fabs(theta) + kTwoPi);
}

bool same_point(const KtSegment *a, const KtSegment *b) { return ks_fa_near(a->u, b->u) && ks_fa_near(a->v, b->v); }

// Clears the unknown, outer, hole and along-boundary bits, and keeps ring and borrowed.
void make_degenerate(KtSegmentLoop *loop) { loop->flags = (loop->flags & kKindKeeps) | kDegenerateKind; }

// Takes the segment after p out of the loop, keeping first and last right.
void unlink_after(KtSegmentLoop *loop, KtSegment *p, KtSegmentReleaseFunc release) {
  KtSegment *q = ring_next(loop, p);
  const bool was_first = q == loop->first, was_last = q == loop->last;
  KtSegment *after = ring_next(loop, q);
  if (loop->flags & kLoopRing) {
    // In a ring, removing the last segment links p to the first, so the ring stays closed. When
    // after equals q, the segment was alone and the loop becomes empty.
    p->next = after == q ? nullptr : after;
  } else {
    p->next = q->next;
  }
  if (was_first) loop->first = (after == q) ? nullptr : after;
  if (was_last) loop->last = p;
  // A segment the faceting call's reserve served gives back only its word.
  if (release && q->data) release(q->data);
  KsDeallocateSegment(&q, nullptr);
}

// One walk over the loop's corners in angle mode (keep null) or spike mode. Answers
// the corner before a fold (its next is the fold), or null with the corner count and
// the interior-angle sum.
KtSegment *find_fold(KtSegmentLoop *loop, KtKeepSegmentFunc keep, KtInt32 *corners, KtDouble *sum) {
  const bool closed = loop->flags & kLoopRing;
  *corners = 0;
  *sum = 0;
  KtSegment *p = loop->first;
  const KtInt32 n = ks_fa_loop_count(loop);
  // A ring has a corner at every segment, while an open chain has none at its two ends: 5 segments
  // give 5 triples or 3.
  const KtInt32 triples = closed ? n : n - 2;
  for (KtInt32 i = 0; i < triples; ++i, p = ring_next(loop, p)) {
    KtSegment *q = ring_next(loop, p), *r = ring_next(loop, q);
    bool fold;
    if (keep) {
      // In spike mode a tip goes only if the geometry is a spike and keep answers 0. Corner count
      // and angle sum stay zero in this mode.
      fold = degenerate_segments(p, q, r) && keep(q, loop) == 0;
    } else {
      const KtDouble theta = angle_at(p, q, r);
      fold = is_fold_angle(theta);
      if (!fold) {
        // Adds the angle on the left of the direction of travel. A left turn of -pi/2 adds pi/2; a
        // right turn of pi/2 adds 2 pi - pi/2 = 3 pi/2.
        ++*corners;
        *sum += theta > 0 ? kTwoPi - theta : -theta;
      }
    }
    // The count and sum are partial here; they describe the whole loop only when the walk ends
    // without a fold.
    if (fold) return p;
  }
  return nullptr;
}

bool has_kind(const KtSegmentLoop *l) { return l->flags & (kLoopOuter | kLoopAlongBoundary | kLoopHole); }
bool is_outer(KtNat32 flags) { return flags & (kLoopOuter | kLoopAlongBoundary); }

// Replaces the kind but keeps the ring, outside, folded and borrowed bits. The unknown bit is
// cleared, which takes the loop out of the search for unclassified loops.
void set_kind(KtSegmentLoop *l, KtNat32 kind) { l->flags = (l->flags & kKindKeeps) | kind; }

// Adds a point loop at (u, v) at the head of *out, from the faceter's pools.
bool add_point_loop(KtSegmentLoop **out, KtSegment *seam, KtDouble u, KtDouble v, KtMirrorSegmentFunc mirror) {
  const KtDouble uv[2] = {u, v};
  // Without a mirror call-back the new point shares the data word of the seam point.
  void *data = mirror ? static_cast<void *>(mirror(seam, uv)) : seam->data;
  const KtDouble uv2[2] = {u, v};
  KtSegment *s = KsCreateSegment(uv2, data, nullptr);
  KtSegmentLoop *l = s ? KsSegmentLoopCreate(kLoopPointLoop, s, s, *out) : nullptr;
  if (!l) {
    KsDeallocateSegment(&s, nullptr);
    ks_fa_mem_error();
    return false;
  }
  *out = l;
  return true;
}

bool mirror_segment(const KtDouble *rect, KtNat32 bits, KtSegment *seam, KtMirrorSegmentFunc mirror,
                    KtSegmentLoop **out) {
  // The opposite side is meaningful only for a direction whose bit is set; the tests below use it
  // under that condition.
  const KtDouble other_u = (bits & kOnUMin) ? rect[1] : rect[0];
  const KtDouble other_v = (bits & kOnVMin) ? rect[3] : rect[2];
  const bool on_u = bits & (kOnUMin | kOnUMax), on_v = bits & (kOnVMin | kOnVMax);
  bool ok = true;
  if (on_u) ok &= add_point_loop(out, seam, other_u, seam->v, mirror);
  if (on_v) {
    ok &= add_point_loop(out, seam, seam->u, other_v, mirror);
    // A corner on both seams has three counterparts. In the rectangle 0, 1, 0, 1 the point (0,0)
    // gives (1,0), (0,1) and (1,1).
    if (on_u) ok &= add_point_loop(out, seam, other_u, other_v, mirror);
  }
  return ok;
}

}  // namespace

bool ks_fa_near(KtDouble a, KtDouble b) { return ks_fa_near_within(a, b, relative()); }

const KtSegment *ks_fa_loop_next(const KtSegmentLoop *loop, const KtSegment *s) {
  // Stopping when next is the first segment ends the walk round a ring even if last has not been
  // set.
  if (!s || s == loop->last || !s->next || s->next == loop->first) return nullptr;
  return s->next;
}

KtSegment *ks_fa_loop_last(const KtSegmentLoop *loop) {
  const KtSegment *s = loop ? loop->first : nullptr;
  if (!s) return nullptr;
  while (const KtSegment *n = ks_fa_loop_next(loop, s)) s = n;
  return const_cast<KtSegment *>(s);
}

KtInt32 ks_fa_loop_count(const KtSegmentLoop *loop) {
  KtInt32 n = 0;
  if (loop)
    for (const KtSegment *s = loop->first; s; s = ks_fa_loop_next(loop, s)) ++n;
  return n;
}

KtInt32 KsClassifyPointWrtSegments(KtDouble u, KtDouble v, const KtSegmentLoop *loop) {
  if (!loop || !loop->first) return kPointOutside;
  const KtSegment *first = loop->first;
  // A loop of one point has no edges, so this is an exact comparison without tolerance.
  if (!ks_fa_loop_next(loop, first)) return (u == first->u && v == first->v) ? kPointOnBoundary : kPointOutside;
  const KtDouble tolerance = relative();
  KtInt32 crossings = 0;
  for (const KtSegment *a = first; a; a = ks_fa_loop_next(loop, a)) {
    const KtSegment *n = ks_fa_loop_next(loop, a);
    // The last segment is joined to the first, so an open chain is tested as if it were closed.
    const KtSegment *b = n ? n : first;
    const KtDouble u0 = a->u, v0 = a->v, u1 = b->u, v1 = b->v;
    // The half-open test counts a vertex at height v once where the boundary passes through it. At
    // v = 1, the edge from 0 to 1 is not crossed and the edge from 1 to 2 is. It also excludes
    // horizontal edges, so the division below never has a zero divisor.
    if ((v >= v0) != (v >= v1)) {
      // The u at which the edge reaches height v. From (0,0) to (4,2) at v = 1, h is 2; a point
      // with u = 3 lies to its right and counts one crossing.
      const KtDouble h = u0 - (u0 - u1) * (v0 - v) / (v0 - v1);
      if (ks_fa_near_within(h, u, tolerance)) return kPointOnBoundary;
      if (u > h) ++crossings;
    } else {
      // On this edge only: along it at its height, or at one of its ends.
      const bool along = v0 == v1 && v == v0 && u >= std::fmin(u0, u1) && u <= std::fmax(u0, u1);
      if (along || (u == u0 && v == v0) || (u == u1 && v == v1)) return kPointOnBoundary;
    }
  }
  // An odd number of edges to the left means inside, whichever way the loop runs.
  return (crossings & 1) ? kPointInside : kPointOutside;
}

// A yes-or-no variant of the crossing test. A point near a crossed edge answers 0, but vertices
// and horizontal edges get no test of their own: on the unit square (0.5, 0) answers 1 and (0.5,
// 1) answers 0.
KtInt32 KsPointInSegments(KtDouble u, KtDouble v, const KtSegmentLoop *loop) {
  if (!loop || !loop->first) return 0;
  const KtSegment *first = loop->first;
  const KtDouble tolerance = relative();
  KtInt32 crossings = 0;
  for (const KtSegment *a = first; a; a = ks_fa_loop_next(loop, a)) {
    const KtSegment *n = ks_fa_loop_next(loop, a);
    const KtSegment *b = n ? n : first;
    if ((v >= a->v) != (v >= b->v)) {
      const KtDouble h = a->u - (a->u - b->u) * (a->v - v) / (a->v - b->v);
      if (ks_fa_near_within(h, u, tolerance)) return 0;
      if (u > h) ++crossings;
    }
  }
  return crossings & 1;
}

// Counts the loops of the list that contain this one. The first vertex that is off the other
// loop's boundary decides for the whole loop, which presumes that the loops do not cross.
KtInt32 KsGetClosedSegmentLoopDepth(const KtSegmentLoop *loop, const KtSegmentLoop *list) {
  if (!loop) return 0;
  KtInt32 depth = 0;
  for (const KtSegmentLoop *other = list; other; other = other->next) {
    if (other == loop) continue;
    const KtSegment *p = loop->first;
    KtInt32 where = kPointOnBoundary;
    for (; p; p = ks_fa_loop_next(loop, p)) {
      where = KsClassifyPointWrtSegments(p->u, p->v, other);
      if (where != kPointOnBoundary) break;
    }
    // No vertex settled the matter, as when both loops have the same vertices. The answer -1 is
    // odd under "& 1", so callers testing parity treat it like depth 1.
    if (where == kPointOnBoundary) return -1;
    if (where == kPointInside) ++depth;
  }
  return depth;
}

KtInt32 degenerate_segments(const KtSegment *p, const KtSegment *q, const KtSegment *r) {
  const KtDouble ax = p->u - q->u, ay = p->v - q->v, bx = r->u - q->u, by = r->v - q->v;
  // Both neighbours must lie in the same general direction from q; a right angle or a wider one is
  // no spike.
  if (ax * bx + ay * by < relative()) return 0;
  const bool p_nearer = ax * ax + ay * ay <= bx * bx + by * by;
  const KtSegment *near = p_nearer ? p : r, *far = p_nearer ? r : p;
  const KtDouble dx = far->u - q->u, dy = far->v - q->v, len2 = dx * dx + dy * dy;
  if (len2 <= 0) return 0;
  // Projects the nearer neighbour onto the line from q to the farther one; a spike is a point that
  // its projection reproduces. With q (2,0), p (0,0) and r (1,0), t is 0.5 and the projection is
  // (1,0), which is r.
  const KtDouble t = ((near->u - q->u) * dx + (near->v - q->v) * dy) / len2;
  const KtDouble pu = q->u + t * dx, pv = q->v + t * dy;
  return ks_fa_near(pu, near->u) && ks_fa_near(pv, near->v);
}

KtInt32 KsProcessDegenerateLoop(KtSegmentLoop *loop, KtKeepSegmentFunc keep, KtSegmentReleaseFunc release,
                                KtInt32 *corners, KtDouble *angle_sum) {
  KtInt32 dummy_corners = 0;
  KtDouble dummy_sum = 0;
  if (!corners) corners = &dummy_corners;
  if (!angle_sum) angle_sum = &dummy_sum;
  *corners = 0;
  *angle_sum = 0;
  if (!loop || (loop->flags & kLoopPointLoop)) return 0;
  // unlink_after compares against last to keep it current, so it must be set before anything is
  // removed.
  if (!loop->last) loop->last = ks_fa_loop_last(loop);
  KtInt32 changed = 0;
  for (;;) {
    const KtInt32 n = ks_fa_loop_count(loop);
    const bool closed = loop->flags & kLoopRing;
    // A ring of two segments encloses nothing, whereas an open chain of two is still a valid line
    // and is left alone below.
    if (n < 2 || (closed && n == 2)) {
      make_degenerate(loop);
      return 1;
    }
    if (n == 2) return changed;
    // The search restarts after every removal, because taking out a tip can expose another. In A B
    // C B A D, removing C and the second B leaves A B A, a new fold at B. Each pass removes a
    // segment, so the process ends.
    KtSegment *p = find_fold(loop, keep, corners, angle_sum);
    if (!p) return changed;
    unlink_after(loop, p, release);
    KtSegment *r = closed ? ring_next(loop, p) : next_of(loop, p);
    // The two sides of a spike often start and end at the same point; one of the pair goes, so no
    // zero-length edge remains.
    if (r && r != p && same_point(p, r)) unlink_after(loop, p, release);
    changed = 1;
  }
}

KtNat32 KsClassifySegmentLoop(KtSegmentLoop *loop) {
  if (!loop || !(loop->flags & kLoopRing)) return loop ? loop->flags : 0;
  if (ks_fa_loop_count(loop) < 3) {
    make_degenerate(loop);
    return loop->flags;
  }
  KtInt32 n = 0;
  KtDouble sum = 0;
  if (find_fold(loop, nullptr, &n, &sum)) {
    // Folds are removed from a copy with its own segments, so the caller's loop keeps its points
    // and takes over only the flags. No release is passed, since the data words are shared with
    // the original.
    KtSegmentLoop *copy = copy_segment_loop(loop, kCopyOwnSegments);
    if (!copy) return loop->flags;
    if (KsProcessDegenerateLoop(copy, nullptr, nullptr, &n, &sum)) copy->flags |= kLoopFolded;
    // The borrowed bit tells who owns the segments, so it must come from the loop itself and not
    // from the copy.
    loop->flags = (copy->flags & ~kLoopBorrowed) | (loop->flags & kLoopBorrowed);
    KsSegmentLoopDestroy(copy, nullptr);
    // Both bits are compared because a loop that merely lost a fold has 0x004 without 0x200.
    if ((loop->flags & kDegenerateKind) == kDegenerateKind) return loop->flags;
  }
  const KtDouble npi = n * std::numbers::pi;
  // A simple loop of n corners sums to (n - 2) pi counter-clockwise and (n + 2) pi clockwise, so n
  // pi separates them. A square gives 2 pi or 6 pi against 4 pi.
  const bool outer = sum < npi || std::fabs(sum - npi) < angular() * (1 + std::fabs(sum) + npi);
  set_kind(loop, outer ? kOuterKind : kHoleKind);
  return loop->flags;
}

KtSegmentLoop *get_next_closed_segment_loop(KtSegmentLoop *list, KtInt32 *counter) {
  for (KtSegmentLoop *l = list; l; l = l->next) {
    if (l->flags & kLoopUnknown) return l;
    if ((l->flags & kLoopAlongBoundary) && counter) ++*counter;
  }
  return nullptr;
}

KtInt32 KsClassifyClosedSegmentLoops(KtSegmentLoop *list, KtInt32 *inverted) {
  KtInt32 flip = 1;
  if (!list) {
    if (inverted) *inverted = 1;
    return 1;
  }
  KtInt32 counter = 0;
  KtSegmentLoop *pick = nullptr;
  KtNat32 kind = 0;
  while ((pick = get_next_closed_segment_loop(list, &counter))) {
    kind = KsClassifySegmentLoop(pick);
    // Degenerate loops have no usable orientation. Classifying one cleared its unknown bit, so the
    // next search passes it and the loop ends.
    if ((kind & kDegenerateKind) != kDegenerateKind) break;
  }
  if (!pick) {
    // With no freshly oriented loop, the first one that already has a kind serves as the
    // reference.
    for (KtSegmentLoop *l = list; l && !pick; l = l->next)
      if (has_kind(l)) pick = l, kind = l->flags;
    if (!pick) {
      if (inverted) *inverted = 1;
      return 0;
    }
  }
  const KtInt32 depth = KsGetClosedSegmentLoopDepth(pick, list);
  // Normally an even depth means outer and an odd one hole; flip is 1 when the reference loop
  // contradicts this. A lone clockwise loop is a hole at depth 0, so flip is 1 and a loop directly
  // inside it becomes outer.
  flip = (is_outer(kind) != ((depth & 1) == 0)) ? 1 : 0;
  for (KtSegmentLoop *l = list; l; l = l->next) {
    // The value -2 marks a depth not yet computed, since -1 is a real answer of the depth
    // function.
    const KtInt32 d = (l == pick) ? depth : -2;
    if (l->flags & (kLoopUnknown | kLoopDegenerate | kLoopPointLoop)) {
      const KtInt32 at = d == -2 ? KsGetClosedSegmentLoopDepth(l, list) : d;
      if (l->flags & kLoopPointLoop) {
        // A point loop has no orientation, only a place. With flip 0 it is outside the region at
        // an even depth, with flip 1 at an odd one.
        if ((at & 1) == flip) l->flags |= kLoopOutside;
      } else {
        const bool even = (at & 1) == 0;
        set_kind(l, even != (flip != 0) ? kOuterKind : kHoleKind);
      }
    } else if (l == pick && !(l->flags & kLoopAlongBoundary)) {
      const bool even = (depth & 1) == 0;
      set_kind(l, even != (flip != 0) ? kOuterKind : kHoleKind);
    }
    if (l->flags & kLoopAlongBoundary) ++counter;
  }
  if (flip && (counter & 1)) {
    for (KtSegmentLoop *l = list; l; l = l->next) {
      // The else matters: a loop just turned into a hole must not be turned back by the second
      // test.
      if ((l->flags & kLoopOuter) && !(l->flags & kLoopAlongBoundary))
        set_kind(l, kHoleKind);
      else if (l->flags & kLoopHole)
        set_kind(l, kOuterKind);
    }
  }
  if (inverted) *inverted = flip;
  return 1;
}

// At most one bit is set per direction, the minimum side winning, so a corner gives two bits:
// (0,0) in the unit rectangle answers 0x5.
KtNat32 point_on_class(const KtDouble *rect, KtDouble u, KtDouble v) {
  KtNat32 bits = 0;
  if (ks_fa_near(u, rect[0]))
    bits |= kOnUMin;
  else if (ks_fa_near(u, rect[1]))
    bits |= kOnUMax;
  if (ks_fa_near(v, rect[2]))
    bits |= kOnVMin;
  else if (ks_fa_near(v, rect[3]))
    bits |= kOnVMax;
  return bits;
}

KtStatus KsGenerateMirrorSegmentLoops(const KtDouble *rect, KtBoolean closed_u, KtBoolean closed_v,
                                      KtSegmentLoop *list, KtMirrorSegmentFunc mirror, KtSegmentLoop **out) {
  if (!rect || !out) return 0x20000012u;
  // Seam bits survive only for the directions in which the surface is closed; with neither closed
  // the mask is 0 and the walk is skipped.
  const KtNat32 mask = (closed_u ? 0x3u : 0u) | (closed_v ? 0xCu : 0u);
  bool ok = true;
  for (KtSegmentLoop *l = list; l && mask; l = l->next) {
    if (!l->first) continue;
    if (l->flags & kLoopPointLoop) {
      const KtNat32 bits = point_on_class(rect, l->first->u, l->first->v) & mask;
      if (bits) ok &= mirror_segment(rect, bits, l->first, mirror, out);
      continue;
    }
    if (!(l->flags & kLoopRing)) continue;
    // The walk starts with the last segment as predecessor, so the first corner is examined with
    // its true neighbours.
    KtSegment *p = l->last ? l->last : ks_fa_loop_last(l);
    const KtInt32 n = ks_fa_loop_count(l);
    KtSegment *q = l->first;
    for (KtInt32 i = 0; i < n; ++i) {
      KtSegment *r = ring_next(l, q);
      const KtNat32 bq = point_on_class(rect, q->u, q->v) & mask;
      if (bq) {
        // A bit shared by all three points means the loop runs along that side here, so the point
        // is not repeated.
        const KtNat32 shared = bq & point_on_class(rect, p->u, p->v) & point_on_class(rect, r->u, r->v);
        // A positive angle is a right turn, where the angle on the left is 2 pi - theta: pi/2
        // means 3 pi/2. Left turns are not repeated.
        if (!shared && angle_at(p, q, r) > 0) ok &= mirror_segment(rect, bq, q, mirror, out);
      }
      p = q;
      q = r;
    }
  }
  // A failed allocation does not stop the walk; points already added stay in *out, and the status
  // reports the failure at the end.
  return ok ? 0 : 0x20000006u;
}
