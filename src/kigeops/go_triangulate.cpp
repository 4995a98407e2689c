// The triangulation of one closed ring of 2-D segments by cutting ears: a corner
// per segment, the choice of the next ear (the first good one in long rings, the
// best one otherwise), the side and reachability tests that keep diagonals inside
// the ring, the clean-up of repeated points, and the splitting of the ring along
// diagonals between marked corners before the ears are cut.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "go_internal.h"
#include "ki_thread_own.hpp"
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
  t->witness = nullptr;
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
  t->changed = 0;
  t->removed = t->twin = false;
  t->witness = t->grave = nullptr;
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
  // What the ear searches keep between searches (short rings): a clock that counts
  // the initialisations of corners, the corners in the order of their last ones, the
  // corners cut from the ring, and whether the answers are kept at all.
  KtNat32 clock;
  std::vector<const KtTriangle2d *> *log;
  KtTriangle2d *graveyard;
  bool keep;        // answers and blocking corners are kept between searches
  bool keep_ready;  // the table of answers and the twins are made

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
    t->changed = ++clock;
    if (log) log->push_back(t);
  }

  // Removes the corner after t (the middle point of t's triangle).
  void remove_next(KtTriangle2d *t) {
    KtTriangle2d *x = t->next;
    t->next = x->next;
    x->next->previous = t;
    if (is_reflex(x)) reflex_unlink(x);
    if (grid) grid->remove(x);
    // Kept until the ring is done, so that what was kept about it can be told stale.
    x->removed = true;
    x->grave = graveyard;
    graveyard = x;
    --n;
  }

  void bury() {
    while (KtTriangle2d *x = graveyard) {
      graveyard = x->grave;
      KiFreeListDeallocate(pool, x);
    }
  }

  void emit(const KtTriangle2d *t) const {
    if (triangle) triangle(reported(t), reported(t->next), reported(t->next->next));
  }
};

/* ---- reachability ------------------------------------------------------------------------------------------
 * A diagonal from p to q runs inside the ring when no edge of the ring away from its
 * ends crosses it and it arrives at q between q's neighbours on the inner side. Each
 * edge is tested by itself: the answer is the conjunction of the tests of the edges
 * from p.next round to p.previous, q's own edge passed over. */

inline bool between(KtDouble x, KtDouble den) { return den > 0 ? (x >= 0 && x <= den) : (x <= 0 && x >= den); }

struct Diagonal {
  const KtTriangle2d *p, *q;
  const KtSegment *a, *b;
  KtDouble du, dv, ux, uy;
  KtDouble umin, umax, vmin, vmax;
  Diagonal(const KtTriangle2d *from, const KtTriangle2d *to) : p(from), q(to), a(from->segment), b(to->segment) {
    du = b->u - a->u;
    dv = b->v - a->v;
    const KtDouble length = std::sqrt(du * du + dv * dv);
    ux = length > 0 ? du / length : 0;
    uy = length > 0 ? dv / length : 0;
    umin = std::min(a->u, b->u);
    umax = std::max(a->u, b->u);
    vmin = std::min(a->v, b->v);
    vmax = std::max(a->v, b->v);
  }
  int side(const KtTriangle2d *x) const { return side_of_line(x->segment, a, ux, uy); }
};

// Whether the edge from s to s.next (which is not q) crosses the diagonal away from
// its ends.
bool edge_fails(const Ring &r, const Diagonal &d, const KtTriangle2d *s) {
  const KtTriangle2d *sn = s->next;
  if (d.side(sn) == d.side(s)) return false;
  const KtSegment *e0 = s->segment, *e1 = sn->segment, *a = d.a;
  const bool apart = std::max(e0->u, e1->u) < d.umin || std::min(e0->u, e1->u) > d.umax ||
                     std::max(e0->v, e1->v) < d.vmin || std::min(e0->v, e1->v) > d.vmax;
  if (apart) return false;
  const KtDouble eu = e0->u - e1->u, ev = e0->v - e1->v;
  const KtDouble den = d.dv * eu - d.du * ev;
  if (std::fabs(den) < kSideZero) return false;
  const KtDouble along = ev * (a->u - e0->u) - eu * (a->v - e0->v);
  const KtDouble across = d.du * (a->v - e0->v) - (a->u - e0->u) * d.dv;
  if (!between(along, den) || !between(across, den)) return false;
  if (r.strict) return true;
  // A crossing at an end of the diagonal is a touch, not a crossing.
  return !same_point(d.p, s) && !same_point(d.p, sn) && !same_point(d.q, s) && !same_point(d.q, sn);
}

// Whether the diagonal arrives at q (s is q.previous) outside the ring.
bool arrival_fails(const Diagonal &d, const KtTriangle2d *s) {
  const int at = d.side(s), after = d.side(d.q->next);
  const bool q_convex = s->orientation >= 0;
  return after == 2 ? (at != 0 && q_convex) : (at != 0 || q_convex);
}

// The walk along the ring from p.next to p.previous; on failure *fail is the first
// corner of the edge that failed and *arrival tells that it was the arrival at q.
bool reachable_walk(const Ring &r, const KtTriangle2d *p, const KtTriangle2d *q, const KtTriangle2d **fail,
                    bool *arrival) {
  if (p->next == q || p->previous == q) return true;
  const Diagonal d(p, q);
  const KtTriangle2d *stop = p->previous;
  const KtTriangle2d *s = p->next;
  for (KtNat32 guard = 0; s != stop && guard <= r.n; ++guard) {
    if (s->next == q) {
      if (arrival_fails(d, s)) {
        *fail = s;
        *arrival = true;
        return false;
      }
      s = q->next;
      continue;
    }
    if (edge_fails(r, d, s)) {
      *fail = s;
      *arrival = false;
      return false;
    }
    s = s->next;
  }
  *fail = nullptr;
  *arrival = false;
  return s == stop;
}

bool reachable_point(const Ring &r, const KtTriangle2d *p, const KtTriangle2d *q) {
  const KtTriangle2d *fail;
  bool arrival;
  return reachable_walk(r, p, q, &fail, &arrival);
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

/* ---- reachability kept between searches ---------------------------------------------------------------------------
 * A cut changes the ring only about the corners it initialises again, and each of
 * those is stamped with the clock and entered in the ring's log. An answer kept
 * from moment m still holds:
 * - a failure, while the edge that failed is there unchanged (its first corner not
 *   cut and not initialised since m; for the arrival at q, q not either);
 * - a success, while the arrival at q is unchanged (q and q.previous not initialised
 *   since m) and no edge made since m fails: those are the edges of the corners
 *   initialised after m, which the log holds in order.
 * An answer that holds is carried to the present; one that does not is found again. */

struct KeptReach {
  struct Entry {
    const KtTriangle2d *from, *to, *fail;
    uint64_t ring;
    KtNat32 stamp;
    bool result, arrival;
  };
  std::vector<Entry> entries;
  size_t mask = 0;
  uint64_t ring = 0;  // the ring the entries belong to
  std::vector<const KtTriangle2d *> log;
  std::vector<KtTriangle2d *> sorted;
  bool busy = false;
};
// Searches of a ring that keeps answers (Keeping) find the thread's table made.
using ThreadKept = ki::ThreadOwn<KeptReach>;

std::atomic<bool> g_plain_search{false};

// Brings a kept answer to the present: false when it can no longer be told so.
bool still_holds(const Ring &r, KeptReach::Entry &e) {
  const KtTriangle2d *p = e.from, *q = e.to;
  if (!e.result) {
    const KtTriangle2d *s = e.fail;
    if (s->removed || s->changed > e.stamp) return false;
    return !(e.arrival && q->changed > e.stamp);
  }
  if (q->changed > e.stamp || q->previous->changed > e.stamp) return false;
  const Diagonal d(p, q);
  for (KtNat32 i = e.stamp + 1; i <= r.clock; ++i) {
    const KtTriangle2d *s = (*r.log)[i];
    if (s->removed || s->changed != i) continue;  // cut since, or entered again later
    if (s == p || s->next == p || s == q) continue;  // p's two edges and q's own are not tested
    if (edge_fails(r, d, s)) {
      e.result = false;
      e.fail = s;
      e.arrival = false;
      return true;
    }
  }
  return true;
}

bool reachable_kept(const Ring &r, const KtTriangle2d *from, const KtTriangle2d *to) {
  if (from->next == to || from->previous == to) return true;
  KeptReach &k = *ThreadKept::peek();
  const uintptr_t a = reinterpret_cast<uintptr_t>(from) >> 4, b = reinterpret_cast<uintptr_t>(to) >> 4;
  KeptReach::Entry &e = k.entries[((a * 0x9E3779B97F4A7C15ull ^ (b * 0xC2B2AE3D27D4EB4Full)) >> 20) & k.mask];
  if (e.ring == k.ring && e.from == from && e.to == to) {
    if (e.stamp == r.clock) return e.result;
    if (still_holds(r, e)) {
      e.stamp = r.clock;
      return e.result;
    }
  }
  const KtTriangle2d *fail;
  bool arrival;
  const bool result = reachable_walk(r, from, to, &fail, &arrival);
  e = {from, to, fail, k.ring, r.clock, result, arrival};
  return result;
}

inline bool reaches(const Ring &r, const KtTriangle2d *from, const KtTriangle2d *to) {
  return r.keep_ready ? reachable_kept(r, from, to) : reachable_in_search(r, from, to);
}

// Marks the corners on whose point another corner of the ring stands.
void find_twins(KtTriangle2d *start, KtNat32 n, std::vector<KtTriangle2d *> &sorted) {
  sorted.clear();
  KtTriangle2d *t = start;
  for (KtNat32 i = 0; i < n; ++i, t = t->next) {
    t->twin = false;
    sorted.push_back(t);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const KtTriangle2d *x, const KtTriangle2d *y) { return x->segment->u < y->segment->u; });
  for (size_t i = 0; i < sorted.size(); ++i) {
    const KtSegment *x = sorted[i]->segment;
    // Sorted by u, the coordinates that can equal x's follow it closely.
    for (size_t j = i + 1; j < sorted.size() && equal(x->u, sorted[j]->segment->u); ++j)
      if (equal(x->v, sorted[j]->segment->v)) sorted[i]->twin = sorted[j]->twin = true;
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const KtTriangle2d *x, const KtTriangle2d *y) { return x->segment->data < y->segment->data; });
  for (size_t i = 1; i < sorted.size(); ++i)
    if (sorted[i]->segment->data && sorted[i]->segment->data == sorted[i - 1]->segment->data)
      sorted[i]->twin = sorted[i - 1]->twin = true;
}

// Makes the table of kept answers and the twins of the ring, at its first search in
// which ears are tested for visibility.
void keep_ready(Ring &r, KtTriangle2d *start) {
  KeptReach &k = *ThreadKept::peek();
  size_t want = 1024;
  const size_t pairs = size_t(r.n) * r.n;
  while (want < pairs && want < (size_t{1} << 17)) want <<= 1;
  if (k.entries.size() < want) {
    k.entries.assign(want, KeptReach::Entry{});
    k.ring = 0;
  }
  k.mask = k.entries.size() - 1;
  ++k.ring;
  find_twins(start, r.n, k.sorted);
  r.keep_ready = true;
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
        (p == t->previous || ::reaches(r, t, p)) + (p == c->next || ::reaches(r, c, p));
    return reaches == 2 || (reaches == 1 && ::reaches(r, b, p));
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
// a point blocked the ear, *blocker which point did.
bool blocked_mode_b(const Ring &r, KtTriangle2d *t, bool *by_alias, KtTriangle2d **blocker) {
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
      *blocker = p;
      return true;
    }
  }
  return false;
}

// Mode B with what earlier searches found. When no other corner stands on B's point,
// no point of the walk is on B's point: the walk aliases nothing and tells only
// whether some point blocks, in whatever order the points are met. The point that
// blocked the ear last time, still in the ring, is then tried first (the ear's own
// corners are unchanged while it keeps it); only when it no longer blocks is the
// ring walked again.
bool blocked_mode_b_kept(const Ring &r, KtTriangle2d *t, bool *by_alias) {
  KtTriangle2d *b = t->next;
  if (!b->twin) {
    KtTriangle2d *w = t->witness;
    if (w && !w->removed && (r.reflex_count == 0 || blocks_visibility(r, t, w))) {
      *by_alias = false;
      return true;
    }
    t->witness = nullptr;
  }
  KtTriangle2d *blocker = nullptr;
  if (!blocked_mode_b(r, t, by_alias, &blocker)) return false;
  if (!b->twin) t->witness = blocker;
  return true;
}

/* ---- choosing an ear --------------------------------------------------------------------------------------------- */

struct Choice {
  KtTriangle2d *corner;
  bool emit;
};

bool blocked_b(Ring &r, KtTriangle2d *t, bool *by_alias) {
  if (r.keep_ready) return blocked_mode_b_kept(r, t, by_alias);
  KtTriangle2d *blocker;
  return blocked_mode_b(r, t, by_alias, &blocker);
}

Choice chop_triangle(Ring &r, KtTriangle2d *start) {
  const bool mode_a = r.threshold != 0 && r.n > r.threshold;
  if (!mode_a && r.keep && !r.keep_ready) keep_ready(r, start);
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
      const bool accepted = (t->flags & kCornerAccepted) || !(mode_a ? blocked_mode_a(r, t) : blocked_b(r, t, &by_alias));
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

// What the ear searches of one ring keep between them: taken by one ring of the
// thread at a time (a ring triangulated from a triangle call-back goes without).
struct Keeping {
  Ring &r;
  explicit Keeping(Ring &ring) : r(ring) {
    KeptReach *k = ThreadKept::get();  // without the thread's table nothing is kept
    r.clock = 0;
    r.graveyard = nullptr;
    r.keep_ready = false;
    r.keep = k && !k->busy && !g_plain_search.load(std::memory_order_relaxed);
    r.log = nullptr;
    if (r.keep) {
      k->busy = true;
      k->log.clear();
      k->log.push_back(nullptr);  // moment 0: the ring as it was made
      r.log = &k->log;
    }
  }
  ~Keeping() {
    r.bury();
    if (r.keep) ThreadKept::peek()->busy = false;
  }
};

KtStatus triangulate_loop(Ring &r, KtTriangle2d *start) {
  Keeping keeping(r);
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

void ks_go_set_plain_ear_search(bool plain) { g_plain_search.store(plain, std::memory_order_relaxed); }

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
