// Merging colinear vectors: cutting overlapping vectors at common break points and
// keeping one vector per stretch of line, the others attached to it as its
// alternatives.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "hl_internal.h"
#include "hl_store.h"
#include "ki_geom_entities.h"
#include "ki_support.hpp"
#include "kigeom.h"

namespace kirenhid {
namespace {

// Merges a new vector V with the colinear vectors it overlaps, so that each stretch of line ends
// with one vector in front and its rivals hung on it or freed. hl_merge_colinear and
// ks_hl_process_colinear_list both gather candidates and run merge_core, which cuts the candidates
// against one another, then at V's ends, then V at the candidates' ends, and pairs what spans the
// same stretch. hl_vector_priority names the winner of a pair and hl_alt_vect_assign attaches the
// loser or leaves it to its caller. All positions are measured on one axis, so the y_major found
// for V must be passed through the whole merge.
struct Extent {
  KtFloat lo, hi;
  int lo_end, hi_end;
};

// Measures along y when y_major is set, else along x. The two end numbers are 0 for the start and
// 1 for the end, so they can be given to point() and used as 2 * end into the parameters.
Extent extent(const KtHlVector *v, bool y_major) {
  Extent e;
  hl_vector_limits(v, y_major, &e.lo, &e.lo_end, &e.hi, &e.hi_end);
  return e;
}

const KtFloat *point(const KtHlVector *v, int end) { return end ? v->end : v->start; }

// Tolerance-equal in the sense of the default priority: relative to the values.
bool near_equal(double u, double v, double t) { return std::fabs(u - v) < (std::fabs(u) + std::fabs(v) + 1) * t; }

// The area of the first polygon of a record's edge (its second when there is no
// first); NaN when the record has no such polygon, so that no comparison decides.
double first_polygon_area(const KtHlDrvEdge *r) {
  if (!r->primitive || !r->edge) return std::nan("");
  auto *edge = static_cast<KtEdge *>(r->edge);
  _data polys = ki::data_none();
  if (KiEdgeGetProperty(r->primitive, edge, KI_EDGE_PROPERTY_POLYS, &polys) != 0 || !polys.value.ptr)
    return std::nan("");
  auto *const *two = static_cast<KtPolygon *const *>(polys.value.ptr);
  KtPolygon *poly = two[0] ? two[0] : two[1];
  _data area = ki::data_none();
  if (!poly || KiPolygonGetProperty(r->primitive, poly, KI_POLY_PROPERTY_AREA, &area) != 0 || !area.value.ptr)
    return std::nan("");
  return *static_cast<const KtFloat *>(area.value.ptr);
}

// Answers 1 when a goes before b. The smaller near z decides, then the smaller far z, then the
// boundary flag, then the larger polygon area if that control is on, and last the higher primitive
// tag. With t = 1e-5, depths 0.5 and 0.50001 differ by 1e-5, less than the allowed 2e-5, so they
// count as equal and the next test decides.
KtInt32 default_priority(const KtHlDrvEdge *a, const KtHlDrvEdge *b) {
  const double t = hl_tolerance();
  const double a_lo = std::min(a->start[2], a->end[2]), a_hi = std::max(a->start[2], a->end[2]);
  const double b_lo = std::min(b->start[2], b->end[2]), b_hi = std::max(b->start[2], b->end[2]);
  if (!near_equal(a_lo, b_lo, t)) return a_lo <= b_lo ? 1 : 0;
  if (!near_equal(a_hi, b_hi, t)) return a_hi <= b_hi ? 1 : 0;
  const bool ab = a->flags & kVecBoundary, bb = b->flags & kVecBoundary;
  if (ab != bb) return ab ? 1 : 0;
  if (ab && ctl_bool(KI_CTL_HL_AREA)) {
    const double area_a = first_polygon_area(a), area_b = first_polygon_area(b);
    // A NaN area fails both comparisons, so a record without a polygon falls through to the tags.
    if (area_a > area_b) return 1;
    if (area_a < area_b) return 0;
  }
  const KtNat32 ta = a->primitive ? KiPrimitiveGetTag(a->primitive) : 0;
  const KtNat32 tb = b->primitive ? KiPrimitiveGetTag(b->primitive) : 0;
  // Equal tags give 0 whichever way round the pair is asked, so a full tie goes to the second
  // argument.
  return ta > tb ? 1 : 0;
}

// The hook sees driver records built for this one call, which are destroyed before the answer is
// returned. Without a hook a priority question gets the default order, and any other question gets
// 0.
KtInt32 pair_hook(KtHlPairHook hook, const KtHlVector *a, const KtHlVector *b, bool priority) {
  KtHlDrvEdge ra{}, rb{};
  hl_assign_drvedge(&ra, a);
  hl_assign_drvedge(&rb, b);
  const KtInt32 r = hook ? hook(&ra, &rb) : priority ? default_priority(&ra, &rb) : 0;
  hl_destroy_drvedge(&ra);
  hl_destroy_drvedge(&rb);
  return r;
}

// Only visibility and silhouette travel, and visible wins: a visible from clears the hidden flag
// of to, while a hidden from leaves to as it was.
void take_marks(KtHlVector *to, const KtHlVector *from) {
  if (from->flags & kVecVisible) to->flags = (to->flags | kVecVisible) & ~kVecHidden;
  if (from->flags & kVecSilhouette) to->flags |= kVecSilhouette;
}

// Unlinks v first, so that freeing it cannot reach the rest of its chain; a caller walking the
// chain has to save the next member beforehand.
void free_one(KtHlVector *v) {
  v->alternative = nullptr;
  hl_dealloc_vect(v);
}

// Adding at the tail lets a loop that is walking the same list reach the new node later, which
// divide_colinear_vectlist needs for the pieces it cuts off.
void append(KtHlVectorCheck **list, KtHlVectorCheck *n) {
  while (*list) list = &(*list)->next;
  *list = n;
}

// On null the vector still belongs to the caller, who has to free it or keep it elsewhere.
KtHlVectorCheck *new_node(KtHlVector *v) {
  auto *n = static_cast<KtHlVectorCheck *>(KiFreeListAllocate(store().checks));
  if (n) n->vector = v, n->value = 0, n->next = nullptr;
  return n;
}

// A copy of w whose end `end` moves to p along w's line, with its alternatives cut
// the same way; null when no copy can be made.
KtHlVector *cut_copy(KtHlVector *w, bool y_major, const KtFloat *p, bool high) {
  KtHlVector *copy = hl_copy_vect(w);
  if (!copy) return nullptr;
  // With high set the copy's high end moves to p and the copy keeps the part below it; otherwise
  // its low end moves and it keeps the part above. w itself is not changed here.
  hl_modify_colinear_vector(w, y_major, p, copy, high ? extent(w, y_major).hi_end : extent(w, y_major).lo_end);
  KtHlVector **tail = &copy->alternative;
  for (KtHlVector *d = w->alternative; d; d = d->alternative) {
    KtHlVector *dc = hl_copy_vect(d);
    if (!dc) break;
    // Each alternative is measured by itself, as its low end need not be the same end as that of
    // w.
    const Extent e = extent(d, y_major);
    hl_modify_colinear_vector(d, y_major, p, dc, high ? e.hi_end : e.lo_end);
    *tail = dc;
    tail = &dc->alternative;
  }
  return copy;
}

bool overlaps(const KtHlVector *v, bool y_major, KtHlVector *c, KtFloat tol, KtFloat *lo = nullptr,
              KtFloat *hi = nullptr) {
  KtFloat a, b;
  return hl_test_common_interval(v, y_major, c, tol, lo ? lo : &a, hi ? hi : &b);
}

// Cutting tolerances of one merge: cut for cuts, split parameters and the matching
// of parts; full for matching V, attaching and placing into the entry list.
struct Tol {
  KtFloat cut, full;
};

// What became of V: kEnter leaves it standing by itself, kAttached means it now hangs on a winner
// and must not be touched, and kFree means it lost without being attached and the caller still
// holds it.
enum class Outcome { kEnter, kAttached, kFree };

// Cuts the candidates against one another inside V, then reduces those with equal extents to one.
// Take V 0..10, a 2..8 and b 5..12: the common stretch is 5..8, so b gives off 8..12, a gives off
// 2..5, and both shrink to 5..8. The second pass then keeps the one with priority and offers it
// the other. The result counts the pieces cut off, while *count also goes down for each candidate
// removed.
int divide_colinear_vectlist(KtHlVector *v, bool y_major, KtHlVectorCheck **list, KtFloat q, KtNat32 *count) {
  int made = 0;
  const KtHlVector *ref = v;
  for (KtHlVectorCheck *na = *list; na; na = na->next) {
    KtHlVector *a = na->vector;
    KtFloat a1, a2;
    if (!overlaps(v, y_major, a, q, &a1, &a2)) continue;
    for (KtHlVectorCheck *nb = na->next; nb; nb = nb->next) {
      KtHlVector *b = nb->vector;
      KtFloat b1, b2, c1, c2;
      if (!overlaps(a, y_major, b, q, &b1, &b2)) continue;
      if (!hl_common_interval(a1, a2, b1, b2, q, &c1, &c2)) continue;
      const Extent er = extent(ref, y_major), ea = extent(a, y_major), eb = extent(b, y_major);
      KtFloat lo_pt[4], hi_pt[4];
      // The cut point is taken from an existing end where one lies within q of the common limit,
      // so that neighbouring pieces meet at the same coordinates.
      const KtFloat *lo = std::fabs(c1 - er.lo) < q   ? point(ref, er.lo_end)
                          : std::fabs(c1 - ea.lo) < q ? point(a, ea.lo_end)
                                                      : point(b, eb.lo_end);
      const KtFloat *hi = std::fabs(c2 - er.hi) < q   ? point(ref, er.hi_end)
                          : std::fabs(c2 - ea.hi) < q ? point(a, ea.hi_end)
                                                      : point(b, eb.hi_end);
      // lo and hi may point into a or b, whose ends the two cuts below move, so the points are
      // copied first.
      std::memcpy(lo_pt, lo, sizeof lo_pt);
      std::memcpy(hi_pt, hi, sizeof hi_pt);
      int n = hl_divide_old_vect(b, y_major, lo_pt, q, hi_pt, list);
      if (n > 0) made += n, *count += KtNat32(n);
      ref = b;
      n = hl_divide_old_vect(a, y_major, lo_pt, q, hi_pt, list);
      if (n > 0) made += n, *count += KtNat32(n);
      // a may have shrunk, so its overlap with V is measured again before the next b; once it no
      // longer overlaps V there is nothing left to compare.
      if (!overlaps(v, y_major, a, q, &a1, &a2)) break;
    }
  }
  // Candidates spanning the same stretch: the one with priority keeps its place.
  for (KtHlVectorCheck **pa = list; *pa;) {
    KtHlVectorCheck *na = *pa;
    KtHlVector *a = na->vector;
    bool a_left = false;
    for (KtHlVectorCheck **pb = &na->next; *pb;) {
      KtHlVector *b = (*pb)->vector;
      double mb, cb;
      bool yb;
      // Near 45 degrees two colinear vectors can get different major axes. Such a b is still
      // compared, unless its slope is so close to zero that it has hardly any length along the
      // axis used here.
      if (hl_vector_line_equation(b, &mb, &cb, &yb) != 0 || (yb != y_major && !(std::fabs(mb) > 1e-6))) {
        pb = &(*pb)->next;
        continue;
      }
      const Extent ea = extent(a, y_major), eb = extent(b, y_major);
      if (!(std::fabs(ea.lo - eb.lo) < q && std::fabs(ea.hi - eb.hi) < q)) {
        pb = &(*pb)->next;
        continue;
      }
      if (hl_vector_priority(a, b)) {
        KtHlVectorCheck *nb = *pb;
        *pb = nb->next;
        KiFreeListDeallocate(store().checks, nb);
        // A 0 from hl_alt_vect_assign means that the loser was not taken over and still has to be
        // freed here.
        if (!hl_alt_vect_assign(a, &b, q)) hl_dealloc_vect(b);
        --*count;
      } else {
        *pa = na->next;
        KiFreeListDeallocate(store().checks, na);
        if (!hl_alt_vect_assign(b, &a, q)) hl_dealloc_vect(a);
        --*count;
        // a is gone and *pa already holds its successor, so the inner loop must stop and the outer
        // one must not step forward.
        a_left = true;
        break;
      }
    }
    if (!a_left) pa = &(*pa)->next;
  }
  return made;
}

// Cuts the candidates at V's two ends. The parts within V stay in list, and the parts beyond it
// are appended to outside, so that nothing left in list sticks out past V by more than the
// tolerance. Flags outside the working mask are cleared on V and on the candidates first.
int process_colinear_vectlist(KtHlVector *v, bool y_major, KtHlVectorCheck *list, KtFloat q,
                              KtHlVectorCheck **outside) {
  v->flags &= kVecWorkingMask;
  for (KtHlVectorCheck *n = list; n; n = n->next) n->vector->flags &= kVecWorkingMask;
  const Extent ev = extent(v, y_major);
  KtFloat lo[4], hi[4];
  std::memcpy(lo, point(v, ev.lo_end), sizeof lo);
  std::memcpy(hi, point(v, ev.hi_end), sizeof hi);
  int made = 0;
  for (KtHlVectorCheck *n = list; n; n = n->next) {
    if (!overlaps(v, y_major, n->vector, q)) continue;
    const int k = hl_divide_old_vect(n->vector, y_major, lo, q, hi, outside);
    if (k > 0) made += k;
  }
  return made;
}

// Takes the first vector whose two ends both lie within tol of those of x out of the list and
// hands it to the caller, who then has to place, attach or free it. Null leaves the list
// unchanged.
KtHlVector *match_colinear_vect(KtHlVector *x, bool y_major, KtHlVectorCheck **list, KtFloat tol) {
  const Extent ex = extent(x, y_major);
  for (KtHlVectorCheck **p = list; *p; p = &(*p)->next) {
    KtHlVector *c = (*p)->vector;
    if (!overlaps(x, y_major, c, tol)) continue;
    const Extent ec = extent(c, y_major);
    if (std::fabs(ec.lo - ex.lo) < tol && std::fabs(ec.hi - ex.hi) < tol) {
      KtHlVectorCheck *n = *p;
      *p = n->next;
      KiFreeListDeallocate(store().checks, n);
      return c;
    }
  }
  return nullptr;
}

// Puts x before the first vector that begins beyond the high end of x. With 0..2 and 5..6 in the
// list and a tolerance of 0.01, 3..4 goes between them, because 5.01 is the first low limit above
// 4. A result of 0 means no node could be had and x is still the caller's.
int add_vector_enter_list(KtHlVector *x, bool y_major, KtFloat tol, KtHlVectorCheck **list, KtNat32 *count) {
  KtHlVectorCheck *n = new_node(x);
  if (!n) return 0;
  const KtFloat high = extent(x, y_major).hi;
  KtHlVectorCheck **p = list;
  while (*p && !(extent((*p)->vector, y_major).lo + tol > high)) p = &(*p)->next;
  n->next = *p;
  *p = n;
  ++*count;
  return 1;
}

// Takes x over in either case: it ends in the list, or is freed when no node can be had.
void place(KtHlVector *x, bool y_major, KtFloat tol, KtHlVectorCheck **list, KtNat32 *count) {
  if (!add_vector_enter_list(x, y_major, tol, list, count)) hl_dealloc_vect(x);
}

void place_all(KtHlVectorCheck *from, bool y_major, KtFloat tol, KtHlVectorCheck **list, KtNat32 *count) {
  while (from) {
    KtHlVectorCheck *next = from->next;
    place(from->vector, y_major, tol, list, count);
    KiFreeListDeallocate(store().checks, from);
    from = next;
  }
}

// Steps shared by the merge into the grid and the merge of a given list: cuts,
// matches and attachments. Every vector ends in entry, in kept (the parts and
// their winners, when kept is given; else entry) or attached or freed.
Outcome merge_core(KtHlVector *v, bool y_major, KtHlVectorCheck *&list, Tol tol, KtHlVectorCheck **entry,
                   KtHlVectorCheck **kept, KtNat32 *entry_count, KtNat32 *kept_count) {
  KtNat32 count = 0;
  for (KtHlVectorCheck *n = list; n; n = n->next) ++count;
  // The order matters: candidates are first made unique per stretch, then trimmed to V, and only
  // then do their ends say where V is to be cut. Each part of V can therefore match one whole
  // candidate.
  divide_colinear_vectlist(v, y_major, &list, tol.cut, &count);
  KtHlVectorCheck *outside = nullptr;
  process_colinear_vectlist(v, y_major, list, tol.cut, &outside);
  KtHlWeight *weights = nullptr;
  int added = hl_create_weight_list(v, y_major, list, tol.cut, &weights);
  // Both calls fill the same sorted list, so a cut already found from the inner candidates is not
  // entered twice.
  added += hl_create_weight_list(v, y_major, outside, tol.cut, &weights);
  KtHlVectorCheck *parts = nullptr;
  const Extent ev = extent(v, y_major);
  // V itself remains as the highest stretch. With V 0..10 and a candidate 3..6 the weights are 0.3
  // and 0.6, the parts are 0..3 and 3..6, and V shrinks to 6..10. Without weights V stays whole
  // and is matched below as it is.
  if (added > 0) hl_divide_new_vect(v, ev.lo_end, ev.hi_end, weights, &parts);
  KtHlVectorCheck **part_list = kept ? kept : entry;
  KtNat32 *part_count = kept ? kept_count : entry_count;
  while (parts) {
    KtHlVectorCheck *node = parts;
    parts = node->next;
    KtHlVector *p = node->vector;
    KiFreeListDeallocate(store().checks, node);
    KtHlVector *m = match_colinear_vect(p, y_major, &list, tol.cut);
    if (!m) m = match_colinear_vect(p, y_major, &outside, tol.cut);
    // Whichever of the two wins is placed, with the other attached to it or freed. A part without
    // a match is placed alone.
    if (m && hl_vector_priority(m, p)) {
      if (!hl_alt_vect_assign(m, &p, tol.full)) hl_dealloc_vect(p);
      place(m, y_major, tol.full, part_list, part_count);
    } else {
      if (m && !hl_alt_vect_assign(p, &m, tol.full)) hl_dealloc_vect(m);
      place(p, y_major, tol.full, part_list, part_count);
    }
  }
  Outcome out = Outcome::kEnter;
  // What is left of V is matched with the wider tolerance, after its parts have taken their
  // partners out of the lists.
  KtHlVector *m = match_colinear_vect(v, y_major, &list, tol.full);
  if (!m) m = match_colinear_vect(v, y_major, &outside, tol.full);
  if (m && hl_vector_priority(m, v)) {
    // The assignment clears the pointer it is given once it takes the vector over, so it works on
    // a copy and V stays known to the caller.
    KtHlVector *vv = v;
    out = hl_alt_vect_assign(m, &vv, tol.full) ? Outcome::kAttached : Outcome::kFree;
    place(m, y_major, tol.full, entry, entry_count);
  } else if (m) {
    if (!hl_alt_vect_assign(v, &m, tol.full)) hl_dealloc_vect(m);
  }
  // Candidates that matched nothing go on unchanged; placing them also gives back their nodes,
  // which is why list is cleared afterwards.
  place_all(list, y_major, tol.full, entry, entry_count);
  place_all(outside, y_major, tol.full, entry, entry_count);
  list = nullptr;
  return out;
}

}  // namespace

KtInt32 ks_hl_edge_priority(const KtHlDrvEdge *a, const KtHlDrvEdge *b) { return default_priority(a, b); }

// Answers 1 when a wins. A vector not marked hidden beats a hidden one before any hook is asked,
// so the hook or the default order decides only between two of the same kind.
int hl_vector_priority(KtHlVector *a, KtHlVector *b) {
  const bool ah = a->flags & kVecHidden, bh = b->flags & kVecHidden;
  if (bh && !ah) return 1;
  if (ah && !bh) return 0;
  return pair_hook(hl_hook<KtHlPairHook>(KI_CB_HL_EDGE_PRIORITY), a, b, true) ? 1 : 0;
}

// Answers 0 when the two are to be kept apart, 1 when a stands for both and 2 when b does. Within
// one primitive equal ids give 1, and otherwise a tie flag held by just one of them picks that
// one. The hook decides the rest, and without it they stay apart.
int hl_edge_common(KtHlVector *a, KtHlVector *b) {
  if (a->primitive == b->primitive) {
    if (a->id == b->id) return 1;
    const bool at = a->flags & kVecTieWins, bt = b->flags & kVecTieWins;
    if (at && !bt) return 2;
    if (bt && !at) return 1;
  }
  auto hook = hl_hook<KtHlPairHook>(KI_CB_HL_EDGE_COMMON);
  return hook ? pair_hook(hook, a, b, false) : 0;
}

// Turns v round when its ends lie closer to the opposite ends of r, by the sum of squared x, y
// distances. For r from (0,0) to (10,0) and v from (10,0) to (0,0) the sums are 200 and 0, so v is
// swapped. The parameter pairs move with their ends, or they would describe the wrong points.
void hl_alt_vect_align(const KtHlVector *r, KtHlVector *v) {
  auto d = [](const KtFloat *p, const KtFloat *q) {
    const double dx = double(p[0]) - q[0], dy = double(p[1]) - q[1];
    return dx * dx + dy * dy;
  };
  if (d(r->start, v->start) + d(r->end, v->end) > d(r->start, v->end) + d(r->end, v->start)) {
    for (int i = 0; i < 4; ++i) std::swap(v->start[i], v->end[i]);
    std::swap(v->parameters[0], v->parameters[2]);
    std::swap(v->parameters[1], v->parameters[3]);
    if (v->line) {
      hl_free_line(v);
    }
  }
}

// On 1 k owns the other vector and *other is null; on 0 the caller still owns it and has to free
// or place it. In all-edges mode the whole chain of the other is taken in, in priority order, less
// the members that count as an edge already there. Otherwise k holds at most one alternative. Even
// a refusal may leave changed flags on both vectors.
int hl_alt_vect_assign(KtHlVector *k, KtHlVector **other, KtFloat tolerance) {
  KtHlVector *o = *other;
  if (o) hl_free_line(o);
  if (ctl_bool(KI_CTL_HL_ALL_EDGES)) {
    if (!o) return 1;
    // Members that are the kept vector's own edge leave their marks on it.
    KtHlVector *rest = nullptr, **tail = &rest;
    for (KtHlVector *m = o; m;) {
      KtHlVector *next = m->alternative;
      m->alternative = nullptr;
      if (hl_edge_common(k, m)) {
        take_marks(k, m);
        free_one(m);
      } else {
        *tail = m;
        tail = &m->alternative;
      }
      m = next;
    }
    *other = nullptr;
    for (KtHlVector *m = rest; m;) {
      KtHlVector *next = m->alternative;
      m->alternative = nullptr;
      bool dropped = false;
      for (KtHlVector **pd = &k->alternative; *pd;) {
        KtHlVector *d = *pd;
        const int common = hl_edge_common(d, m);
        // The alternative already there stands for m as well, so m goes and its marks are kept on
        // k.
        if (common == 1) {
          take_marks(k, m);
          free_one(m);
          dropped = true;
          break;
        }
        // m replaces d, taking over the marks of k. *pd then already points to the next
        // alternative, so the loop goes on without a step, and m may replace several.
        if (common == 2) {
          if (k->flags & kVecVisible) m->flags = (m->flags | kVecVisible) & ~kVecHidden;
          if (k->flags & kVecSilhouette) m->flags |= kVecSilhouette;
          *pd = d->alternative;
          free_one(d);
          continue;
        }
        pd = &d->alternative;
      }
      if (!dropped) {
        // The new alternative is turned to run the same way as k, then inserted before the first
        // one it beats, which keeps the chain in priority order.
        hl_alt_vect_align(k, m);
        hl_free_line(m);
        KtHlVector **pd = &k->alternative;
        while (*pd && !hl_vector_priority(m, *pd)) pd = &(*pd)->alternative;
        m->alternative = *pd;
        *pd = m;
      }
      m = next;
    }
    return 1;
  }
  if (!o) return 0;
  const KtNat32 shared = kVecSilhouette | kVecShared;
  // A silhouette or shared mark on either one counts for both, and it stays even when the depth
  // test below refuses the pair.
  const KtNat32 both = (k->flags | o->flags) & shared;
  k->flags |= both;
  o->flags |= both;
  // Depths are compared far more loosely than positions: a tolerance of 1e-5 gives 1e-3 here.
  if (!hl_test_lines_depth(k, o, 100.0 * tolerance)) return 0;
  // An alternative shows the same visibility as the vector it hangs on, whatever it had before.
  if (k->flags & kVecVisible) o->flags = (o->flags | kVecVisible) & ~kVecHidden;
  else o->flags = (o->flags | kVecHidden) & ~kVecVisible;
  // There is room for one alternative only. The newcomer displaces the present one if it has
  // priority; otherwise the present one stays and the newcomer is refused.
  if (k->alternative && hl_vector_priority(o, k->alternative)) {
    ks_hl_destroy_vector(k->alternative);
    k->alternative = nullptr;
  }
  if (k->alternative) return 0;
  hl_alt_vect_align(k, o);
  k->alternative = o;
  *other = nullptr;
  return 1;
}

// Moves one end of target to the place on l where the major coordinate equals that of p. That
// coordinate is copied exactly; the others and the parameters are interpolated on l itself, so an
// alternative keeps its own depth. For l with x 2..10 and y 0..8, p at x = 4 gives t = 0.25 and y
// = 2. target may be l, as everything is computed before anything is written.
void hl_modify_colinear_vector(const KtHlVector *l, bool y_major, const KtFloat *p, KtHlVector *target, int end) {
  const int a = y_major ? 1 : 0, b = 1 - a;
  const double span = double(l->end[a]) - l->start[a];
  // A vector with almost no length on this axis would make the division meaningless, so the values
  // of its start are used.
  const double t = std::fabs(span) <= 1e-6 ? 0.0 : (double(p[a]) - l->start[a]) / span;
  auto mix = [t](KtFloat u, KtFloat v) { return KtFloat(u * (1 - t) + v * t); };
  KtFloat q[4];
  q[a] = p[a];
  q[b] = mix(l->start[b], l->end[b]);
  q[2] = mix(l->start[2], l->end[2]);
  q[3] = mix(l->start[3], l->end[3]);
  const KtFloat s = mix(l->parameters[0], l->parameters[2]), u = mix(l->parameters[1], l->parameters[3]);
  std::memcpy(end ? target->end : target->start, q, sizeof q);
  target->parameters[2 * end] = s;
  target->parameters[2 * end + 1] = u;
  hl_update_pixel_bounds(target);
}

// Trims w to the stretch from a to b, where a must be the lower point, and appends what lies
// outside to list. For w 0..9 with a at 2 and b at 6 the pieces 0..2 and 6..9 are appended and w
// becomes 2..6. A cut within q of an end of w is not made, so 0 is a normal answer; -1 says that w
// does not reach into the stretch.
int hl_divide_old_vect(KtHlVector *w, bool y_major, const KtFloat *a, KtFloat q, const KtFloat *b,
                       KtHlVectorCheck **list) {
  const int ax = y_major ? 1 : 0;
  const Extent e = extent(w, y_major);
  if (a[ax] >= e.hi - q || b[ax] <= e.lo + q) return -1;
  const bool at_a = e.lo + q < a[ax] && a[ax] < e.hi - q;
  const bool at_b = e.lo + q < b[ax] && b[ax] < e.hi - q;
  int made = 0;
  auto keep = [&](KtHlVector *copy) {
    if (!copy) return;
    if (KtHlVectorCheck *n = new_node(copy)) {
      append(list, n);
      ++made;
    } else {
      ks_hl_destroy_vector(copy);
    }
  };
  // Both outer pieces are copied while w still has its full length; trimming it first would lose
  // them.
  if (at_a) keep(cut_copy(w, y_major, a, true));
  if (at_b) keep(cut_copy(w, y_major, b, false));
  // The alternatives are cut along with w, so that the whole chain keeps covering the same
  // stretch.
  for (KtHlVector *m = w; m; m = m->alternative) {
    const Extent em = extent(m, y_major);
    if (at_a) hl_modify_colinear_vector(m, y_major, a, m, em.lo_end);
    if (at_b) hl_modify_colinear_vector(m, y_major, b, m, em.hi_end);
  }
  return made;
}

// Adds to weights the places where V is to be cut, as fractions from its low end in rising order.
// With V from 2 to 10, a candidate beginning at 4 gives (4 - 2) / 8 = 0.25. Fractions closer than
// q / 10 to 0, to 1 or to one already listed are dropped, and candidates no longer than q are
// passed over. The nodes come from the run's parameter list, and hl_divide_new_vect gives them
// back.
int hl_create_weight_list(const KtHlVector *v, bool y_major, KtHlVectorCheck *list, KtFloat q, KtHlWeight **weights) {
  const KtFloat b = q / 10;
  const Extent ev = extent(v, y_major);
  const double span = double(ev.hi) - ev.lo;
  int added = 0;
  auto add = [&](KtFloat x) {
    if (!(x > ev.lo && x < ev.hi)) return;
    const KtFloat t = span <= 1e-6 ? 0.0f : KtFloat((x - ev.lo) / span);
    if (!(t > b && t < 1 - b)) return;
    KtHlWeight **p = weights;
    for (KtHlWeight *w = *weights; w; w = w->next)
      if (std::fabs(w->parameter - t) < b) return;
    while (*p && (*p)->parameter <= t) p = &(*p)->next;
    auto *n = static_cast<KtHlWeight *>(take_item(kListParams));
    if (!n) return;
    n->parameter = t, n->next = *p;
    *p = n;
    ++added;
  };
  for (KtHlVectorCheck *n = list; n; n = n->next) {
    KtHlVector *c = n->vector;
    if (!overlaps(v, y_major, c, q)) continue;
    const Extent ec = extent(c, y_major);
    if (!(ec.hi - ec.lo > q)) continue;
    add(ec.lo);
    add(ec.hi);
  }
  return added;
}

// Uses up the weights, which must rise, since each part begins where the one before ended. Parts
// are pushed at the head, so parts lists them from high to low, and v is left as the last stretch
// up to its old high end.
int hl_divide_new_vect(KtHlVector *v, int low_end, int high_end, KtHlWeight *weights, KtHlVectorCheck **parts) {
  KtFloat lo[4], hi[4], plo[2], phi[2];
  std::memcpy(lo, point(v, low_end), sizeof lo);
  std::memcpy(hi, point(v, high_end), sizeof hi);
  std::memcpy(plo, v->parameters + 2 * low_end, sizeof plo);
  std::memcpy(phi, v->parameters + 2 * high_end, sizeof phi);
  KtFloat prev[4], pprev[2];
  std::memcpy(prev, lo, sizeof prev);
  std::memcpy(pprev, plo, sizeof pprev);
  int made = 0;
  while (weights) {
    KtHlWeight *w = weights;
    weights = w->next;
    const KtFloat t = w->parameter;
    give_item(kListParams, w);
    KtFloat s[4], ps[2];
    // Points are interpolated between the original ends of v, not from the previous cut, because
    // the fractions refer to its whole length.
    for (int i = 0; i < 4; ++i) s[i] = lo[i] * (1 - t) + hi[i] * t;
    for (int i = 0; i < 2; ++i) ps[i] = plo[i] * (1 - t) + phi[i] * t;
    if (KtHlVector *copy = hl_copy_vect(v)) {
      std::memcpy(low_end ? copy->end : copy->start, prev, sizeof prev);
      std::memcpy(high_end ? copy->end : copy->start, s, sizeof s);
      std::memcpy(copy->parameters + 2 * low_end, pprev, sizeof pprev);
      std::memcpy(copy->parameters + 2 * high_end, ps, sizeof ps);
      if (KtHlVectorCheck *n = new_node(copy)) {
        n->next = *parts;
        *parts = n;
        ++made;
      } else {
        ks_hl_destroy_vector(copy);
      }
    }
    std::memcpy(prev, s, sizeof prev);
    std::memcpy(pprev, ps, sizeof pprev);
  }
  std::memcpy(low_end ? v->end : v->start, prev, sizeof prev);
  std::memcpy(v->parameters + 2 * low_end, pprev, sizeof pprev);
  hl_update_pixel_bounds(v);
  return made;
}

// Owns v and the candidates from here on: each is entered into the buckets, attached to a winner
// or freed. q is the tolerance for cutting; h is the one for attaching and also the size test for
// what is entered again.
void hl_merge_colinear(KtHlVector *v, KtHlVectorCheck *list, KtFloat h, KtFloat q) {
  double m, c;
  bool y_major;
  hl_vector_line_equation(v, &m, &c, &y_major);
  // The candidates leave the buckets before any cut, because the merge moves their ends and they
  // must be entered again by their new position.
  for (KtHlVectorCheck *n = list; n; n = n->next) hl_remove_vector_from_buckets(n->vector);
  KtHlVectorCheck *entry = nullptr;
  KtNat32 entries = 0;
  Outcome out = Outcome::kEnter;
  bool removal = false;
  // A single 3 among the answers is enough to give up the merge: V is freed, and the candidates
  // with another answer return to the buckets uncut.
  for (KtHlVectorCheck *n = list; n; n = n->next) removal |= n->value == 3;
  if (removal) {
    // The colinear-accept hook asked for V and the candidates it answered 3 for to go.
    for (KtHlVectorCheck *n = list; n;) {
      KtHlVectorCheck *next = n->next;
      if (n->value == 3) {
        hl_dealloc_vect(n->vector);
        KiFreeListDeallocate(store().checks, n);
      } else {
        n->next = entry;
        entry = n;
      }
      n = next;
    }
    out = Outcome::kFree;
  } else {
    out = merge_core(v, y_major, list, Tol{q, h}, &entry, nullptr, &entries, nullptr);
  }
  while (entry) {
    KtHlVectorCheck *n = entry;
    entry = n->next;
    KtHlVector *e = n->vector;
    KiFreeListDeallocate(store().checks, n);
    if (hl_check_vect_size(e, h)) hl_enter_vector_into_buckets(e);
    else hl_dealloc_vect(e);
  }
  // An attached V already belongs to its winner, so it is neither entered nor freed.
  if (out == Outcome::kEnter) hl_enter_vector_into_buckets(v);
  else if (out == Outcome::kFree) hl_dealloc_vect(v);
}

// Merges v with a caller's list instead of the buckets. given comes back refilled with the
// resulting candidates and kept receives the parts cut from v with their winners. The answer is 1
// when v still stands by itself, 0 when it was attached, and -1 when it has no line equation or
// lost without being attached; in that last case v is not freed here.
int ks_hl_process_colinear_list(KtHlVector *v, KtHlVectorLink **given, KtNat32 *count, KtHlVectorLink **kept,
                                KtNat32 *kept_count) {
  double m, c;
  bool y_major;
  if (hl_vector_line_equation(v, &m, &c, &y_major) != 0) return -1;
  if (!*given) return 1;
  KtHlVectorCheck *list = nullptr;
  for (KtHlVectorLink *l = *given; l; l = l->next) {
    if (KtHlVectorCheck *n = new_node(l->vector)) append(&list, n);
  }
  ks_hl_destroy_vect_list(*given);
  *given = nullptr;
  *count = 0;
  // Cuts use half the tolerance that attaching uses.
  const KtFloat tol = hl_tolerance();
  KtHlVectorCheck *entry = nullptr, *parts = nullptr;
  KtNat32 entries = 0, nparts = 0;
  const Outcome out = merge_core(v, y_major, list, Tol{tol / 2, tol}, &entry, &parts, &entries, &nparts);
  // Moves the vectors to link nodes pushed at the head, so their order is reversed and anything
  // already in the target list stays behind them. A vector for which no link can be had is freed.
  auto hand = [](KtHlVectorCheck *from, KtHlVectorLink **to, KtNat32 *n) {
    while (from) {
      KtHlVectorCheck *next = from->next;
      if (auto *l = static_cast<KtHlVectorLink *>(KiFreeListAllocate(store().links))) {
        l->vector = from->vector, l->next = *to;
        *to = l;
        ++*n;
      } else {
        hl_dealloc_vect(from->vector);
      }
      KiFreeListDeallocate(store().checks, from);
      from = next;
    }
  };
  hand(entry, given, count);
  hand(parts, kept, kept_count);
  return out == Outcome::kEnter ? 1 : out == Outcome::kAttached ? 0 : -1;
}

}  // namespace kirenhid
