// The triangulation of one closed ring of 2-D segments by cutting ears: a corner
// per segment, the choice of the next ear (the first good one in long rings, the
// best one otherwise), the side and reachability tests that keep diagonals inside
// the ring, the clean-up of repeated points, and the splitting of the ring along
// diagonals between marked corners before the ears are cut.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "go_internal.h"
#include "kimemman.h"

namespace {

using namespace go;

constexpr KtDouble kEqual = 1e-10;          // relative equality of coordinates
constexpr KtDouble kSideZero = 1e-10;       // a point on a line
constexpr KtDouble kDegenerateSize = 1e-15; // a corner of no area
constexpr KtDouble kDegenerateEar = 1e-20;  // edge vectors of an ear that span nothing
constexpr KtDouble kGoodQuality = 1e-5;     // mode A takes the first ear this good
constexpr KtNat32 kLongRing = 150;          // corners above which a ring is long
constexpr KtNat32 kLongSearch = 150;        // corners examined after an ear is found

/* ---- points -------------------------------------------------------------------------------------- */

inline bool equal(KtDouble a, KtDouble b) { return std::fabs(a - b) < kEqual * (1 + std::fabs(a) + std::fabs(b)); }

// Two corners stand on the same point: the same data word, or equal coordinates.
inline bool same_point(const KtTriangle2d *a, const KtTriangle2d *b) {
  const KtSegment *s = a->segment, *t = b->segment;
  if (s->data && s->data == t->data) return true;
  return equal(s->u, t->u) && equal(s->v, t->v);
}

inline int sign(KtDouble x) { return x > 0 ? 1 : x < 0 ? -1 : 0; }

// +1 when A -> B -> P turns counter-clockwise, -1 clockwise, 0 on the line; 0 when
// A and B are the same point.
inline int which_side(const KtSegment *a, const KtSegment *b, const KtSegment *p) {
  if (a->u == b->u && a->v == b->v) return 0;
  return sign((a->u - b->u) * (b->v - p->v) - (a->v - b->v) * (b->u - p->u));
}
inline int which_side(const KtTriangle2d *a, const KtTriangle2d *b, const KtTriangle2d *p) {
  return which_side(a->segment, b->segment, p->segment);
}

// The side of a point against the directed line from `origin` along the unit
// direction (du, dv): 1 on it, 0 to the right, 2 to the left.
inline int side_of_line(const KtSegment *x, const KtSegment *origin, KtDouble du, KtDouble dv) {
  const KtDouble d = (x->u - origin->u) * dv - (x->v - origin->v) * du;
  if (std::fabs(d) < kSideZero) return 1;
  return d > 0 ? 0 : 2;
}

/* ---- corners --------------------------------------------------------------------------------------- */

void initialise_triangle2d(KtTriangle2d *t) {
  const KtSegment *a = t->segment, *b = t->next->segment, *c = t->next->next->segment;
  const KtDouble abu = b->u - a->u, abv = b->v - a->v, acu = c->u - a->u, acv = c->v - a->v;
  const KtDouble cross = abu * acv - abv * acu;
  t->size = std::fabs(cross);
  t->flags = 0;
  t->quality = 0;
  t->centre[0] = t->centre[1] = 0;
  t->radius = 1e20;
  t->radius2 = 1e40;
  if (cross < 0) {
    t->orientation = -1;
    return;
  }
  const KtDouble bcu = c->u - b->u, bcv = c->v - b->v;
  const KtDouble da = abu * acu + abv * acv;        // (B - A).(C - A)
  const KtDouble db = -abu * bcu - abv * bcv;       // (A - B).(C - B)
  const KtDouble dc = acu * bcu + acv * bcv;        // (A - C).(B - C)
  const KtDouble s = db * dc + dc * da + da * db;
  if (cross > 0 && s > 0) {
    t->orientation = 1;
    const KtDouble wa = da * (db + dc), wb = db * (dc + da), wc = dc * (da + db), two_s = 2 * s;
    t->centre[0] = (wa * a->u + wb * b->u + wc * c->u) / two_s;
    t->centre[1] = (wa * a->v + wb * b->v + wc * c->v) / two_s;
    t->radius2 = (da + db) * (db + dc) * (dc + da) / (4 * s);
    t->radius = std::sqrt(t->radius2);
    const KtDouble perimeter =
        std::sqrt(abu * abu + abv * abv) + std::sqrt(bcu * bcu + bcv * bcv) + std::sqrt(acu * acu + acv * acv);
    t->quality = 2 * t->size / perimeter / t->radius;
    return;
  }
  t->orientation = db > 0 ? -1 : 0;  // a spike turns back; else the middle point is on the way
}

// Keeps the mark of a corner through its initialisation (the splitting of rings).
void initialise_keeping_mark(KtTriangle2d *t) {
  const KtNat32 mark = t->flags & kCornerMarked;
  initialise_triangle2d(t);
  t->flags |= mark;
}

KtTriangle2d *create_triangle2d(KtFreeList pool, KtSegment *segment) {
  auto *t = static_cast<KtTriangle2d *>(KiFreeListAllocate(pool));
  if (!t) return nullptr;
  t->next = t->previous = nullptr;
  t->segment = segment;
  t->alias = nullptr;
  t->flags = 0;
  t->reflex_next = t->reflex_previous = nullptr;
  return t;
}

// Frees `count` corners along the ring from `start`.
void free_corners(KtFreeList pool, KtTriangle2d *start, KtNat32 count) {
  for (KtTriangle2d *t = start; count > 0 && t; --count) {
    KtTriangle2d *next = t->next;
    KiFreeListDeallocate(pool, t);
    t = next;
  }
}

inline void *reported(const KtTriangle2d *t) { return (t->alias ? t->alias : t->segment)->data; }

/* ---- the grid of long rings ----------------------------------------------------------------------------
 * The ears of a long ring are tested against the corners in the cells about them
 * rather than against every non-convex corner. The corners never move; a corner
 * cut from the ring leaves its cell. */

constexpr KtNat32 kGridCorners = 48;  // non-convex corners from which a grid pays
constexpr KtNat32 kGridSide = 1024;   // cells along a side at the most

struct CornerGrid {
  KtTriangle2d **cells = nullptr;
  KtNat32 side = 0;
  KtDouble u0 = 0, v0 = 0, su = 0, sv = 0;  // origin and cells per unit

  ~CornerGrid() {
    if (cells) KiDeallocate(cells);
  }

  KtNat32 column(KtDouble u) const { return clamp((u - u0) * su); }
  KtNat32 row(KtDouble v) const { return clamp((v - v0) * sv); }
  KtNat32 clamp(KtDouble x) const {
    if (!(x > 0)) return 0;
    return x >= side ? side - 1 : static_cast<KtNat32>(x);
  }

  // A grid of about two corners a cell over the ring's box; false when its cells
  // cannot be had (the search then goes without).
  bool build(KtTriangle2d *start, KtNat32 n) {
    KtDouble umin = start->segment->u, umax = umin, vmin = start->segment->v, vmax = vmin;
    KtTriangle2d *t = start;
    for (KtNat32 i = 0; i < n; ++i, t = t->next) {
      umin = std::min(umin, t->segment->u);
      umax = std::max(umax, t->segment->u);
      vmin = std::min(vmin, t->segment->v);
      vmax = std::max(vmax, t->segment->v);
    }
    side = std::min(kGridSide, std::max(KtNat32{1}, static_cast<KtNat32>(std::sqrt(n / 2.0))));
    cells = static_cast<KtTriangle2d **>(KiAllocate(side * side * KtNat32(sizeof(KtTriangle2d *))));
    if (!cells) return false;
    for (KtNat32 i = 0; i < side * side; ++i) cells[i] = nullptr;
    u0 = umin;
    v0 = vmin;
    su = umax > umin ? side / (umax - umin) : 0;
    sv = vmax > vmin ? side / (vmax - vmin) : 0;
    for (KtNat32 i = 0; i < n; ++i, t = t->next) {
      const KtNat32 cell = row(t->segment->v) * side + column(t->segment->u);
      t->grid_cell = cell;
      t->grid_previous = nullptr;
      t->grid_next = cells[cell];
      if (cells[cell]) cells[cell]->grid_previous = t;
      cells[cell] = t;
    }
    return true;
  }

  void remove(KtTriangle2d *t) {
    if (t->grid_previous)
      t->grid_previous->grid_next = t->grid_next;
    else
      cells[t->grid_cell] = t->grid_next;
    if (t->grid_next) t->grid_next->grid_previous = t->grid_previous;
  }
};

/* ---- one ring ----------------------------------------------------------------------------------------- */

struct Ring {
  KtFreeList pool;
  KtNat32 n;           // corners
  KtNat32 threshold;   // control 0x16000B
  bool strict;
  KtSegmentTriangleFunc triangle;
  KtTriangle2d reflex; // sentinel of the ring's non-convex corners
  KtNat32 reflex_count;
  CornerGrid *grid;    // made for a long ring, while its ears are cut

  bool is_reflex(const KtTriangle2d *t) const { return t->reflex_next != nullptr; }

  void reflex_link(KtTriangle2d *t) {
    t->reflex_next = reflex.reflex_next;
    t->reflex_previous = &reflex;
    reflex.reflex_next->reflex_previous = t;
    reflex.reflex_next = t;
    ++reflex_count;
  }
  void reflex_unlink(KtTriangle2d *t) {
    t->reflex_previous->reflex_next = t->reflex_next;
    t->reflex_next->reflex_previous = t->reflex_previous;
    t->reflex_next = t->reflex_previous = nullptr;
    --reflex_count;
  }

  // Builds the list of non-convex corners of the ring of n corners from `start`.
  void reflex_build(KtTriangle2d *start) {
    reflex.reflex_next = reflex.reflex_previous = &reflex;
    reflex_count = 0;
    KtTriangle2d *t = start;
    for (KtNat32 i = 0; i < n; ++i, t = t->next) {
      t->reflex_next = t->reflex_previous = nullptr;
      if (t->orientation <= 0) reflex_link(t);
    }
  }

  // Initialises a corner again and keeps the list of non-convex corners in step.
  void refresh(KtTriangle2d *t) {
    initialise_triangle2d(t);
    const bool now = t->orientation <= 0;
    if (now != is_reflex(t)) now ? reflex_link(t) : reflex_unlink(t);
  }

  // Removes the corner after t (the middle point of t's triangle).
  void remove_next(KtTriangle2d *t) {
    KtTriangle2d *x = t->next;
    t->next = x->next;
    x->next->previous = t;
    if (is_reflex(x)) reflex_unlink(x);
    if (grid) grid->remove(x);
    KiFreeListDeallocate(pool, x);
    --n;
  }

  void emit(const KtTriangle2d *t) const {
    if (triangle) triangle(reported(t), reported(t->next), reported(t->next->next));
  }
};

/* ---- reachability ------------------------------------------------------------------------------------------ */

inline bool between(KtDouble x, KtDouble den) { return den > 0 ? (x >= 0 && x <= den) : (x <= 0 && x >= den); }

// Whether the diagonal from corner p to corner q runs inside the ring: it crosses
// no edge away from its ends, and it leaves and enters the corners at its ends on
// the inner side.
bool reachable_point(const Ring &r, const KtTriangle2d *p, const KtTriangle2d *q) {
  if (p->next == q || p->previous == q) return true;
  const KtSegment *a = p->segment, *b = q->segment;
  const KtDouble du = b->u - a->u, dv = b->v - a->v;
  const KtDouble length = std::sqrt(du * du + dv * dv);
  const KtDouble ux = length > 0 ? du / length : 0, uy = length > 0 ? dv / length : 0;
  const KtDouble umin = std::min(a->u, b->u), umax = std::max(a->u, b->u);
  const KtDouble vmin = std::min(a->v, b->v), vmax = std::max(a->v, b->v);
  const KtTriangle2d *stop = p->previous;
  const KtTriangle2d *s = p->next;
  int side = side_of_line(s->segment, a, ux, uy);
  for (KtNat32 guard = 0; s != stop && guard <= r.n; ++guard) {
    const KtTriangle2d *sn = s->next;
    if (sn == q) {
      // The diagonal arrives at q: between its neighbours on the inner side.
      const int after = side_of_line(q->next->segment, a, ux, uy);
      const bool q_convex = s->orientation >= 0;
      if (after == 2) {
        if (side != 0 && q_convex) return false;
      } else if (side != 0 || q_convex) {
        return false;
      }
      s = q->next;
      side = after;
      continue;
    }
    const int next_side = side_of_line(sn->segment, a, ux, uy);
    if (next_side != side) {
      const KtSegment *e0 = s->segment, *e1 = sn->segment;
      const bool apart = std::max(e0->u, e1->u) < umin || std::min(e0->u, e1->u) > umax ||
                         std::max(e0->v, e1->v) < vmin || std::min(e0->v, e1->v) > vmax;
      if (!apart) {
        const KtDouble eu = e0->u - e1->u, ev = e0->v - e1->v;
        const KtDouble den = dv * eu - du * ev;
        if (std::fabs(den) >= kSideZero) {
          const KtDouble along = ev * (a->u - e0->u) - eu * (a->v - e0->v);
          const KtDouble across = du * (a->v - e0->v) - (a->u - e0->u) * dv;
          if (between(along, den) && between(across, den)) {
            if (r.strict) return false;
            // A crossing at an end of the diagonal is a touch, not a crossing.
            if (!same_point(p, s) && !same_point(p, sn) && !same_point(q, s) && !same_point(q, sn)) return false;
          }
        }
      }
    }
    s = sn;
    side = next_side;
  }
  return s == stop;
}

/* ---- reachability within one ear search ------------------------------------------------------------------------
 * The ring does not change while the ears are tested, and neighbouring ears ask for
 * the same diagonals: the answers of one search are kept in a small table of the
 * thread's, told apart by the search they belong to. */

struct ReachCache {
  struct Entry {
    const KtTriangle2d *from, *to;
    uint64_t search;
    bool result;
  };
  static constexpr size_t kSize = 2048;
  Entry entries[kSize];
  uint64_t search = 0;
};
thread_local ReachCache t_reach;

inline bool reachable_in_search(const Ring &r, const KtTriangle2d *from, const KtTriangle2d *to) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(from) >> 4, b = reinterpret_cast<uintptr_t>(to) >> 4;
  ReachCache::Entry &e = t_reach.entries[(a * 0x9E3779B1u ^ b) & (ReachCache::kSize - 1)];
  if (e.search == t_reach.search && e.from == from && e.to == to) return e.result;
  const bool result = reachable_point(r, from, to);
  e = {from, to, t_reach.search, result};
  return result;
}

/* ---- blocking tests ------------------------------------------------------------------------------------------ */

inline bool inside_value(KtDouble x) { return x >= kSideZero && x < 1 && std::fabs(x - 1) >= kSideZero * (x + 2); }

// Mode A: only the points where the ring turns non-convex can lie in the ear.
bool blocked_mode_a(const Ring &r, const KtTriangle2d *t) {
  if (r.reflex_count == 0) return false;
  const KtTriangle2d *b = t->next, *c = b->next;
  const KtSegment *a = t->segment;
  const KtDouble e1u = b->segment->u - a->u, e1v = b->segment->v - a->v;
  const KtDouble e2u = c->segment->u - a->u, e2v = c->segment->v - a->v;
  const KtDouble l11 = e1u * e1u + e1v * e1v, l22 = e2u * e2u + e2v * e2v, l12 = e1u * e2u + e1v * e2v;
  const KtDouble det = l11 * l22 - l12 * l12;
  if (std::fabs(det) < kDegenerateEar) return false;
  const KtDouble limit = t->radius2 * (1 + kDegenerateEar);
  auto blocks = [&](const KtTriangle2d *p) {
    if (p == t || p == b || p == c) return false;
    const KtSegment *ps = p->segment;
    const KtDouble cu = ps->u - t->centre[0], cv = ps->v - t->centre[1];
    if (cu * cu + cv * cv > limit) return false;
    const KtDouble du = ps->u - a->u, dv = ps->v - a->v;
    const KtDouble d1 = du * e1u + dv * e1v, d2 = du * e2u + dv * e2v;
    const KtDouble s = (l22 * d1 - l12 * d2) / det;
    const KtDouble tt = (l11 * d2 - l12 * d1) / det;
    const KtDouble w = 1 - s - tt;
    return inside_value(tt) && inside_value(w) && (inside_value(s) || std::fabs(s) < kSideZero);
  };
  if (const CornerGrid *g = r.grid) {
    // A point that blocks lies in the ear (or within a hair of its diagonal): only
    // the cells about the ear can hold one.
    const KtSegment *bs = b->segment, *cs = c->segment;
    KtDouble umin = std::min({a->u, bs->u, cs->u}), umax = std::max({a->u, bs->u, cs->u});
    KtDouble vmin = std::min({a->v, bs->v, cs->v}), vmax = std::max({a->v, bs->v, cs->v});
    const KtDouble margin = 1e-9 * (1 + (umax - umin) + (vmax - vmin));
    const KtNat32 c0 = g->column(umin - margin), c1 = g->column(umax + margin);
    const KtNat32 r0 = g->row(vmin - margin), r1 = g->row(vmax + margin);
    for (KtNat32 row = r0; row <= r1; ++row)
      for (KtNat32 column = c0; column <= c1; ++column)
        for (const KtTriangle2d *p = g->cells[row * g->side + column]; p; p = p->grid_next)
          if (p->previous->orientation <= 0 && blocks(p)) return true;
    return false;
  }
  for (const KtTriangle2d *x = r.reflex.reflex_next; x != &r.reflex; x = x->reflex_next)
    if (blocks(x->next)) return true;
  return false;
}

// Strictly inside the wedge at B of the ear A, B, C.
inline bool in_wedge(const KtTriangle2d *a, const KtTriangle2d *b, const KtTriangle2d *c, const KtTriangle2d *x) {
  return which_side(b, a, x) == -1 && which_side(b, c, x) == 1;
}

// Mode B: whether a point inside the ear's circle, in a ring with non-convex
// corners, hides the ear's diagonal.
bool blocks_visibility(const Ring &r, const KtTriangle2d *t, const KtTriangle2d *p) {
  const KtTriangle2d *b = t->next, *c = b->next;
  auto by_reach = [&] {
    const int reaches =
        (p == t->previous || reachable_in_search(r, t, p)) + (p == c->next || reachable_in_search(r, c, p));
    return reaches == 2 || (reaches == 1 && reachable_in_search(r, b, p));
  };
  const bool wedge = in_wedge(t, b, c, p);
  if (which_side(c, t, p) != 1) return wedge && by_reach();
  if (wedge) return true;
  if (which_side(b, t, p) != 0) return by_reach();
  if (which_side(b, c, p) != 0) return true;
  // P stands on B's point: its neighbours decide.
  return in_wedge(t, b, c, p->previous) || in_wedge(t, b, c, p->next);
}

// Mode B: every other corner is tested against the ear's circle. A point on the
// circle that stands on B's point shares an alias with B; *by_alias tells that such
// a point blocked the ear.
bool blocked_mode_b(const Ring &r, KtTriangle2d *t, bool *by_alias) {
  KtTriangle2d *b = t->next, *c = b->next;
  // Beyond this distance a point is neither inside nor on the circle (with room to
  // spare, so that the points near the band are measured exactly below).
  const KtDouble far = (t->radius + kEqual * (1 + t->radius)) / (1 - kEqual) * (1 + 1e-9);
  const KtDouble far2 = far * far;
  for (KtTriangle2d *p = c->next; p != t; p = p->next) {
    const KtDouble cu = p->segment->u - t->centre[0], cv = p->segment->v - t->centre[1];
    const KtDouble d2 = cu * cu + cv * cv;
    if (d2 > far2) continue;
    const KtDouble d = std::sqrt(d2);
    bool inside, on_b = false;
    if (std::fabs(d - t->radius) >= kEqual * (1 + std::fabs(d) + std::fabs(t->radius))) {
      inside = d < t->radius;
    } else {
      inside = on_b = same_point(p, b);
      if (on_b) {
        KtSegment *alias = b->alias ? b->alias : p->alias ? p->alias : b->segment;
        p->alias = b->alias = alias;
      }
    }
    if (!inside) continue;
    if (r.reflex_count == 0 || blocks_visibility(r, t, p)) {
      *by_alias = on_b;
      return true;
    }
  }
  return false;
}

/* ---- choosing an ear --------------------------------------------------------------------------------------------- */

struct Choice {
  KtTriangle2d *corner;
  bool emit;
};

Choice chop_triangle(Ring &r, KtTriangle2d *start) {
  const bool mode_a = r.threshold != 0 && r.n > r.threshold;
  const bool long_ring = r.n > kLongRing;
  KtTriangle2d *best = nullptr, *rejected = nullptr, *degenerate = nullptr;
  KtNat32 after_best = 0;
  if (!mode_a) ++t_reach.search;  // the answers of earlier searches no longer hold
  KtTriangle2d *t = start;
  do {
    const bool had_best = best != nullptr;
    if (t->orientation <= 0) {
      if (!degenerate && t->size < kDegenerateSize) degenerate = t;
    } else {
      bool by_alias = false;
      const bool accepted =
          (t->flags & kCornerAccepted) || !(mode_a ? blocked_mode_a(r, t) : blocked_mode_b(r, t, &by_alias));
      if (accepted) {
        t->flags |= kCornerAccepted;
        if (mode_a && t->quality > kGoodQuality) return {t, true};
        if (!best || t->quality > best->quality) best = t;
      } else if (!best && !by_alias && (!rejected || t->quality > rejected->quality)) {
        rejected = t;
      }
    }
    if (long_ring && had_best && ++after_best >= kLongSearch) return {best, true};
    t = t->next;
  } while (t != start);
  if (best) return {best, true};
  if (degenerate) return {degenerate, false};
  if (rejected) return {rejected, true};
  return {nullptr, false};
}

/* ---- cutting ears ------------------------------------------------------------------------------------------------- */

// Removes repeated points and zero-width spikes about t after a cut: at t, then one
// corner back. Answers a corner still in the ring to go on from.
KtTriangle2d *clean_up(Ring &r, KtTriangle2d *t) {
  KtTriangle2d *start = t, *at = t;
  bool moved_back = false;
  while (r.n > 3) {
    KtTriangle2d *y = at->next, *z = y->next;
    if (same_point(y, at) || same_point(y, z) || same_point(at, z)) {
      if (y == start) start = at;
      r.remove_next(at);
      r.refresh(at->previous);
      r.refresh(at);
      continue;
    }
    if (moved_back) break;
    at = at->previous;
    moved_back = true;
  }
  return start;
}

KtStatus triangulate_loop(Ring &r, KtTriangle2d *start) {
  r.reflex_build(start);
  CornerGrid grid;
  bool grid_tried = false;
  r.grid = nullptr;
  for (;;) {
    if (!grid_tried && r.reflex_count >= kGridCorners && r.threshold != 0 && r.n > r.threshold) {
      grid_tried = true;
      if (grid.build(start, r.n)) r.grid = &grid;
    }
    if (r.n == 3) {
      if (start->orientation > 0) r.emit(start);
      free_corners(r.pool, start, 3);
      return 0;
    }
    if (r.n < 3) {
      ki::diagnostic(KI_STATUS_WARNING, KI_DIAG_GEOPS_SHORT_RING, kModule);
      free_corners(r.pool, start, r.n);
      return 0;
    }
    const Choice choice = chop_triangle(r, start);
    if (!choice.corner) {
      // No ear can be cut: the rest of the ring stays uncovered.
      free_corners(r.pool, start, r.n);
      return KI_STATUS_GEOPS_NOT_COVERED;
    }
    KtTriangle2d *t = choice.corner;
    if (choice.emit) r.emit(t);
    r.remove_next(t);
    r.refresh(t->previous);
    r.refresh(t);
    start = clean_up(r, t);
  }
}

/* ---- splitting at marked corners ------------------------------------------------------------------------------------- */

KtStatus split_and_triangulate_loop(Ring &outer, KtTriangle2d *start, KtNat32 corners, KtNat32 marked) {
  Ring r = outer;
  r.n = corners;
  KtStatus status = 0;
  while (marked > 1) {
    KtTriangle2d *q = start;
    for (KtNat32 i = 0; i < r.n && !(q->flags & kCornerMarked); ++i) q = q->next;
    if (!(q->flags & kCornerMarked)) break;
    bool split = false;
    KtTriangle2d *p = q->next;
    for (KtNat32 steps = 0; p != q && steps < r.n; ++steps) {
      if (!(p->flags & kCornerMarked) || p == q->next || p == q->previous || !reachable_point(r, q, p)) {
        p = p->next;
        continue;
      }
      KtNat32 between_count = 0, between_marked = 0;
      for (KtTriangle2d *x = q->next; x != p; x = x->next) {
        ++between_count;
        if (x->flags & kCornerMarked) ++between_marked;
      }
      KtTriangle2d *nq = create_triangle2d(r.pool, q->segment);
      KtTriangle2d *np = nq ? create_triangle2d(r.pool, p->segment) : nullptr;
      if (!np) {
        if (nq) KiFreeListDeallocate(r.pool, nq);
        free_corners(r.pool, start, r.n);
        return status | kNoMemory;
      }
      KtTriangle2d *before = q->previous, *after = p->next;
      // The sub-ring q ... p, closed by the diagonal.
      p->next = q;
      q->previous = p;
      initialise_keeping_mark(p->previous);
      initialise_keeping_mark(p);
      // The rest of the ring goes along the diagonal's two new corners.
      before->next = nq;
      nq->previous = before;
      nq->next = np;
      np->previous = nq;
      np->next = after;
      after->previous = np;
      nq->flags = np->flags = kCornerMarked;
      initialise_keeping_mark(before);
      initialise_keeping_mark(nq);
      initialise_keeping_mark(np);
      status |= split_and_triangulate_loop(r, q, between_count + 2, between_marked ? between_marked + 2 : 0);
      r.n -= between_count;
      if (KI_FAILED(status)) {
        free_corners(r.pool, np, r.n);
        return status;
      }
      marked -= between_marked;
      if (marked == 2) marked = 0;  // only the diagonal's own corners are left marked
      start = q = np;
      p = np->next;
      steps = 0;
      split = true;
      if (marked == 0) break;
    }
    if (!split) {
      q->flags &= ~kCornerMarked;
      --marked;
    }
  }
  return status | triangulate_loop(r, start);
}

}  // namespace

/* ---- the corner pool ---------------------------------------------------------------------------------------------- */

KtStatus KsInitialiseSegs2dTriangulate(void) {
  GoVars *v = ks_go_vars();
  if (!v) return kBad;
  if (v->main.corners) return kBad;
  v->main.corners = KiFreeListCreate(KI_FREELIST_GEOPS_CORNERS, sizeof(KtTriangle2d));
  return v->main.corners ? 0 : KI_STATUS_FAIL;
}

KtStatus KsPurgeSegs2dTriangulate(void) {
  GoContext *c = ks_go_context();
  if (!c || !c->corners) return kBad;
  return KiFreeListPurge(c->corners);
}

KtStatus KsTerminateSegs2dTriangulate(void) {
  GoVars *v = ks_go_vars();
  if (!v || !v->main.corners) return kBad;
  const KtStatus s = KiFreeListDestroy(v->main.corners);
  v->main.corners = nullptr;
  return s;
}

/* ---- triangulation ---------------------------------------------------------------------------------------------------- */

KtStatus KsTriangulateSegmentLoop(KtSegmentLoop *loop, KtBoolean strict, KtSegmentTriangleFunc triangle,
                                  KtSegmentMarkFunc mark) {
  GoVars *v = ks_go_vars();
  GoContext *c = ks_go_context();
  if (!c || !c->corners || !loop || !loop->first) return kBad;
  bool cycle = false;
  const KtNat32 count = ks_go_chain_length(loop, &cycle);
  if (cycle) return kBad;  // the segments never come back to the first

  Ring r{};
  r.pool = c->corners;
  r.strict = strict != 0;
  r.triangle = triangle;
  r.threshold = v->ring_threshold.load(std::memory_order_relaxed);

  // One corner per segment, in ring order.
  KtTriangle2d *first = nullptr, *last = nullptr;
  KtSegment *seg = loop->first;
  for (KtNat32 i = 0; i < count; ++i, seg = seg->next) {
    KtTriangle2d *t = create_triangle2d(r.pool, seg);
    if (!t) {
      if (first) free_corners(r.pool, first, r.n);
      return kNoMemory;
    }
    if (last) {
      last->next = t;
      t->previous = last;
    } else {
      first = t;
    }
    last = t;
    ++r.n;
  }
  last->next = first;
  first->previous = last;

  KtNat32 marked = 0;
  KtTriangle2d *t = first;
  for (KtNat32 i = 0; i < r.n; ++i, t = t->next) {
    initialise_triangle2d(t);
    if (mark && mark(t->segment->data)) {
      t->flags |= kCornerMarked;
      ++marked;
    }
  }
  if (mark && marked >= 2) return split_and_triangulate_loop(r, first, r.n, marked);
  return triangulate_loop(r, first);
}

KI_API KtStatus KiSegmentLoopTriangulate(KtSegmentLoop *loop, KtSegmentTriangleFunc triangle, KtSegmentMarkFunc mark) {
  return KsTriangulateSegmentLoop(loop, 1, triangle, mark);
}
