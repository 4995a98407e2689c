// Circles and arcs of the continuous drawing: the pieces the circle-candidate hook
// accepted, joined around their centre into arcs, recognised as full circles, and
// sent as one circle or arc each.

#include <cmath>
#include <cstring>

#include "hl_store.h"
#include "kimemman.h"

namespace kirenhid {
namespace {

constexpr double kPi = 3.14159265358979323846, kTwoPi = 2 * kPi;

struct KtHlCircle {
  KtHlCircle *next;
  KtPrim *primitive;
  void *edge;
  KtNat32 flags;
  KtInt32 id;
  KtFloat centre[4];
  double radius;
  KtFloat start_point[4], end_point[4];
  KtFloat parameters[4];
  double depth;
  KtInt32 full;
  double start_angle, end_angle;
  KtHlVector *first, *last;
  KtHlVectorLink *pieces;
};

struct KtHlCircleStack {
  KtHlCircleStack *next;
  KtHlCircle *head;
};

struct HlCircles {
  bool initialized = false;
  KtFreeList records = nullptr, stacks = nullptr;
  KtHlCircle *circles = nullptr;
  KtHlCircleStack *stack_list = nullptr;
};
HlCircles g_circles;

const KtFloat *end_of(const KtHlVector *v, int k) { return k ? v->end : v->start; }
const KtFloat *leading(const KtHlVector *v) { return (v->flags & kVecBackward) ? v->end : v->start; }
const KtFloat *trailing(const KtHlVector *v) { return (v->flags & kVecBackward) ? v->start : v->end; }

bool same_circle(const KtHlCircle *a, const KtHlCircle *b, double tol) {
  return hl_screen_coincident(a->centre, b->centre, tol) && std::fabs(a->radius - b->radius) < tol;
}

bool chain_coincident(const KtFloat *a, const KtFloat *b, KtNat32 flags, double tol) {
  if (!hl_screen_coincident(a, b, tol)) return false;
  return !(flags & kVecBoundary) || std::fabs(double(a[2] - b[2])) < tol;
}

// Counter-clockwise (1) or clockwise (0) from the angles of a piece's ends.
int direction(double a0, double a1) { return (a1 >= a0 && a1 - a0 <= kPi) || (a1 < a0 && a0 - a1 > kPi) ? 1 : 0; }

void free_pieces(KtHlCircle *r) {
  HlStore &s = store();
  while (KtHlVectorLink *m = r->pieces) {
    r->pieces = m->next;
    hl_dealloc_vect(m->vector);
    KiFreeListDeallocate(s.links, m);
  }
  ks_hl_destroy_vector_chain(r->first);
  r->first = r->last = nullptr;
}

void free_record(KtHlCircle *r) {
  free_pieces(r);
  KiFreeListDeallocate(g_circles.records, r);
}

KtHlCircle *new_record() {
  auto *r = g_circles.records ? static_cast<KtHlCircle *>(KiFreeListAllocate(g_circles.records)) : nullptr;
  if (r) std::memset(r, 0, sizeof *r);
  return r;
}

// The piece that continues the arc at V's trailing end (forward) or leading end,
// taken out of the record's pieces.
KtHlVector *continue_arc(KtHlCircle *r, KtHlVector *v, bool forward, double tol) {
  const KtFloat *T = forward ? trailing(v) : leading(v);
  const KtFloat *O = forward ? leading(v) : trailing(v);
  const int axis = std::fabs(v->end[1] - v->start[1]) > std::fabs(v->end[0] - v->start[0]) ? 1 : 0;
  const bool rising = T[axis] > O[axis];
  HlCandidates list;
  for (KtHlVectorLink *m = r->pieces; m; m = m->next) {
    KtHlVector *w = m->vector;
    for (int touch = 0; touch < 2; ++touch) {
      const KtFloat *far = end_of(w, 1 - touch);
      const bool beyond = rising ? far[axis] > T[axis] + 1e-6f : far[axis] < T[axis] - 1e-6f;
      if (!chain_coincident(end_of(w, touch), T, v->flags, tol) || !beyond) continue;
      const double dx = double(far[0] - T[0]), dy = double(far[1] - T[1]);
      const double d = forward ? dx * dx + dy * dy
                               : std::pow(double(end_of(w, touch)[0] - v->start[0]), 2) +
                                     std::pow(double(end_of(w, touch)[1] - v->start[1]), 2);
      hl_add_chain_vector_to_list(list, w, 1 - touch, 0, d);
    }
  }
  KtHlVector *taken = nullptr;
  KtHlDrvEdge mine{};
  hl_fill_drvedge(&mine, v, (v->flags & kVecBackward) ? 0 : 1);
  mine.flags = v->flags, mine.id = 0;
  for (KtHlChainCandidate *c = list.first; c && !taken; c = c->next) {
    KtHlDrvEdge theirs{};
    hl_fill_drvedge(&theirs, c->vector, c->end);
    theirs.flags = c->vector->flags, theirs.id = 0;
    if (!hl_check_connect(&mine, &theirs)) continue;
    taken = c->vector;
    const bool fwd = forward ? c->end == 1 : c->end == 0;
    taken->flags = (taken->flags & ~(kVecForward | kVecBackward)) | (fwd ? kVecForward : kVecBackward);
  }
  hl_destroy_chain_list(list);
  if (!taken) return nullptr;
  for (KtHlVectorLink **at = &r->pieces; *at; at = &(*at)->next)
    if ((*at)->vector == taken) {
      KtHlVectorLink *gone = *at;
      *at = gone->next;
      KiFreeListDeallocate(store().links, gone);
      break;
    }
  return taken;
}

bool full_circle(const KtHlVector *first, const KtHlVector *current, double sweep, double a, double tol) {
  if (std::fabs(sweep) <= kTwoPi - a) return false;
  return !(first->flags & kVecBoundary) || chain_coincident(leading(first), trailing(current), first->flags, tol);
}

double sweep_between(double from, double to, int ccw) {
  double s = ccw ? to - from : from - to;
  if (s <= 0) s += kTwoPi;
  return s;
}

// The turn one piece makes in the arc's direction, 0 for a piece without length.
double piece_turn(double from, double to, int ccw) {
  double s = ccw ? to - from : from - to;
  if (s < 0) s += kTwoPi;
  return s;
}

void place(KtFloat *p, const KtHlCircle *r, double angle) {
  p[0] = KtFloat(r->centre[0] + r->radius * std::cos(angle));
  p[1] = KtFloat(r->centre[1] + r->radius * std::sin(angle));
  p[2] = KtFloat(r->depth);
  p[3] = 1.0f;
}

// Joins R's pieces into one arc; pieces that do not connect go to a new record
// right after R.
void assemble(KtHlCircle *r, double tol) {
  const double a = tol / r->radius;
  int ccw = 1;
  KtNat32 count = 0;
  double depth_sum = 0, dist2 = 0;
  // The turn the pieces make together: an arc whose ends meet may be a single
  // short piece or a turn that did not close in depth.
  double turned = 0;
  if (KtHlVectorLink *m = r->pieces) {
    KtHlVector *g = m->vector;
    r->pieces = m->next;
    KiFreeListDeallocate(store().links, m);
    g->next = nullptr;
    g->flags = (g->flags & ~kVecBackward) | kVecForward;
    r->first = r->last = g;
    r->primitive = g->primitive, r->edge = g->edge, r->flags = g->flags & kVecWorkingMask, r->id = g->id;
    ccw = direction(hl_point_angle(r->centre, g->start, r->radius), hl_point_angle(r->centre, g->end, r->radius));
    depth_sum = double(g->start[2]) + g->end[2];
    count = 1;
    const double dx = double(g->start[0] - r->centre[0]), dy = double(g->start[1] - r->centre[1]);
    dist2 = dx * dx + dy * dy;
    const double a_start = hl_point_angle(r->centre, g->start, r->radius);
    double forward_sweep = sweep_between(a_start, hl_point_angle(r->centre, g->end, r->radius), ccw);
    turned = piece_turn(a_start, hl_point_angle(r->centre, g->end, r->radius), ccw);
    while (r->pieces && !r->full) {
      KtHlVector *c = continue_arc(r, r->last, true, tol);
      if (!c) break;
      r->last->next = c;
      c->next = nullptr;
      r->last = c;
      ++count;
      depth_sum += double(c->start[2]) + c->end[2];
      const double l = hl_point_angle(r->centre, leading(c), r->radius), t = hl_point_angle(r->centre, trailing(c), r->radius);
      if (direction(l, t) != ccw) break;
      turned += piece_turn(l, t, ccw);
      forward_sweep = sweep_between(a_start, t, ccw);
      if (count >= 3 && full_circle(r->first, c, forward_sweep, a, tol)) r->full = 1;
    }
    double backward_sweep = 0;
    while (r->pieces && !r->full) {
      KtHlVector *c = continue_arc(r, r->first, false, tol);
      if (!c) break;
      c->next = r->first;
      r->first = c;
      ++count;
      depth_sum += double(c->start[2]) + c->end[2];
      const double l = hl_point_angle(r->centre, leading(c), r->radius), t = hl_point_angle(r->centre, trailing(c), r->radius);
      if (direction(l, t) != ccw) break;
      turned += piece_turn(l, t, ccw);
      backward_sweep = sweep_between(l, a_start, ccw);
      if (count >= 3 && full_circle(c, r->last, forward_sweep + backward_sweep, a, tol)) r->full = 1;
    }
  }
  if (r->radius < 0) r->radius = std::sqrt(dist2);
  if (r->full) {
    r->start_angle = 0, r->end_angle = kTwoPi;
  } else if (r->first) {
    const double A0 = hl_point_angle(r->centre, leading(r->first), r->radius);
    const double A1 = hl_point_angle(r->centre, trailing(r->last), r->radius);
    const bool meet = std::fabs(A1 - A0) < a, round = meet && turned > kPi;
    if (!ccw) {
      r->start_angle = A1;
      r->end_angle = A1 + (round ? kTwoPi : meet ? 0 : A0 - A1 + (A0 <= A1 ? kTwoPi : 0));
    } else {
      r->start_angle = A0;
      r->end_angle = A0 + (round ? kTwoPi : meet ? 0 : A1 - A0 + (A0 >= A1 ? kTwoPi : 0));
    }
    while (r->start_angle < 0) r->start_angle += kTwoPi, r->end_angle += kTwoPi;
    while (r->end_angle > 2 * kTwoPi) r->start_angle -= kTwoPi, r->end_angle -= kTwoPi;
  }
  if (count) r->depth = depth_sum / (2.0 * count);
  place(r->start_point, r, r->start_angle);
  place(r->end_point, r, r->end_angle);
  for (KtFloat &q : r->parameters) q = -1.0f;
  if (r->pieces) {
    KtHlCircle *rest = new_record();
    if (!rest) return;  // the leftover pieces stay with R and are freed with it
    *rest = *r;
    rest->first = rest->last = nullptr;
    rest->full = 0, rest->start_angle = rest->end_angle = 0;
    rest->edge = r->pieces->vector->edge, rest->flags = r->pieces->vector->flags & kVecWorkingMask;
    rest->next = r->next;
    r->next = rest;
    r->pieces = nullptr;
  }
}

bool overlap(double b, double c, double d, double e, double t) { return d < c - t && e > b + t; }

// Bounds of an overlap of two intervals.
struct Bounds {
  double lo, hi;
};

// The overlaps of A's and B's intervals (0, 1 or 2), also across the 2 pi seam.
int common_interval(const KtHlCircle *A, const KtHlCircle *B, double t, Bounds out[2]) {
  int n = 0;
  auto test = [&](double b, double c, double d, double e) {
    if (overlap(b, c, d, e, t) && n < 2) out[n++] = Bounds{std::max(b, d), std::min(c, e)};
  };
  test(A->start_angle, A->end_angle, B->start_angle, B->end_angle);
  if (A->end_angle < kTwoPi && B->end_angle > kTwoPi)
    test(A->start_angle + kTwoPi, A->end_angle + kTwoPi, B->start_angle, B->end_angle);
  else if (B->end_angle < kTwoPi && A->end_angle > kTwoPi)
    test(A->start_angle, A->end_angle, B->start_angle + kTwoPi, B->end_angle + kTwoPi);
  return n;
}

// Equal intervals within t (one full turn apart counts as equal) give one overlap,
// A's interval; otherwise the overlaps.
int match_circle(const KtHlCircle *A, const KtHlCircle *B, double t, Bounds out[2]) {
  const double la = A->end_angle - A->start_angle, lb = B->end_angle - B->start_angle;
  const double ds = std::fabs(A->start_angle - B->start_angle);
  if (std::fabs(la - lb) < t && (ds < t || std::fabs(ds - kTwoPi) < t)) {
    out[0] = Bounds{A->start_angle, A->end_angle};
    return 1;
  }
  return common_interval(A, B, t, out);
}

// Whether angle a (or a turn from it) lies strictly inside R's interval, kept t
// from its ends; the angle that fits.
bool interval_internal(const KtHlCircle *r, double *out, double a, double t) {
  for (double b : {a, a < kTwoPi ? a + kTwoPi : a - kTwoPi})
    if (b > r->start_angle + t && b < r->end_angle - t) {
      *out = b;
      return true;
    }
  return false;
}

KtHlCircle *new_record();
void place(KtFloat *p, const KtHlCircle *r, double angle);

// A point of R's circle at an angle, keeping the depth and w of a stored point.
void place_keeping(KtFloat *p, const KtHlCircle *r, double angle, const KtFloat *kept) {
  const KtFloat z = kept[2], w = kept[3];
  place(p, r, angle);
  p[2] = z, p[3] = w;
}

// R keeps [a1, a2]; the parts before a1 and after a2 become new records put at the
// front of *list. The number of new records, or -1 when one could not be made (R
// then keeps that part).
int divide_circle(KtHlCircle *r, KtHlCircle **list, double a1, double a2, double t) {
  int made = 0;
  double a;
  const KtFloat start_point[4] = {r->start_point[0], r->start_point[1], r->start_point[2], r->start_point[3]};
  if (interval_internal(r, &a, a1, t)) {
    KtHlCircle *c = new_record();
    if (!c) return -1;
    *c = *r;
    c->first = c->last = nullptr, c->pieces = nullptr, c->full = 0;
    c->end_angle = a;
    place_keeping(c->end_point, c, a, r->end_point);
    c->next = *list, *list = c;
    r->start_angle = a, r->full = 0;
    place_keeping(r->start_point, r, a, start_point);
    ++made;
  }
  if (interval_internal(r, &a, a2, t)) {
    KtHlCircle *c = new_record();
    if (!c) return made ? made : -1;
    *c = *r;
    c->first = c->last = nullptr, c->pieces = nullptr, c->full = 0;
    c->start_angle = a;
    place_keeping(c->start_point, c, a, start_point);
    c->next = *list, *list = c;
    r->end_angle = a, r->full = 0;
    place_keeping(r->end_point, r, a, r->end_point);
    ++made;
  }
  return made;
}

// A client edge of a circle record, from its start (o = 0) or from its end.
void circle_edge(KtHlDrvEdge *e, const KtHlCircle *r, int o) {
  *e = KtHlDrvEdge{};
  e->primitive = r->primitive, e->edge = r->edge, e->flags = r->flags, e->id = KtNat32(r->id);
  std::memcpy(e->start, o ? r->end_point : r->start_point, sizeof e->start);
  std::memcpy(e->end, o ? r->start_point : r->end_point, sizeof e->end);
  for (KtFloat &q : e->parameters) q = -1.0f;
}

// Whether A's and B's intervals meet end to start without overlapping: the union,
// and from which end each record is seen by the connection test.
bool intervals_add(const KtHlCircle *A, const KtHlCircle *B, double t, int *oa, int *ob, double *u0, double *u1) {
  for (double shift_b : {0.0, kTwoPi, -kTwoPi}) {
    const double b0 = B->start_angle + shift_b, b1 = B->end_angle + shift_b;
    if (shift_b > 0 && !(A->end_angle > kTwoPi)) continue;
    if (shift_b < 0 && !(B->end_angle > kTwoPi)) continue;
    if (overlap(A->start_angle, A->end_angle, b0, b1, t)) return false;
    if (std::fabs(A->end_angle - b0) < t) {
      *u0 = A->start_angle, *u1 = b1, *oa = 0, *ob = 1;
      return true;
    }
    if (std::fabs(b1 - A->start_angle) < t) {
      *u0 = b0, *u1 = A->end_angle, *oa = 1, *ob = 0;
      return true;
    }
  }
  return false;
}

// Every record of A pairs with a record of B whose client edge connects with its own.
int connect_stacks(const KtHlCircle *a, int oa, int ob, const KtHlCircle *b) {
  int na = 0, nb = 0;
  for (const KtHlCircle *r = a; r; r = r->next) ++na;
  for (const KtHlCircle *r = b; r; r = r->next) ++nb;
  if (na != nb) return -1;
  for (const KtHlCircle *r = a; r; r = r->next) {
    KtHlDrvEdge x;
    circle_edge(&x, r, oa);
    bool paired = false;
    for (const KtHlCircle *q = b; q && !paired; q = q->next) {
      KtHlDrvEdge l;
      circle_edge(&l, q, ob);
      paired = hl_check_connect(&x, &l) != 0;
    }
    if (!paired) return 0;
  }
  return 1;
}

// Where on R's interval an angle falls: -1 outside (or R too short), 0 near its
// start, 1 near its end, 2 inside; the angle is moved by a turn when that fits.
int intersect_interval(const KtHlCircle *r, double *angle, double t) {
  if (r->end_angle - r->start_angle <= 2 * t) return -1;
  for (double shift : {0.0, kTwoPi, -kTwoPi}) {
    const double a = *angle + shift;
    if (!(a > r->start_angle - t && a < r->end_angle + t)) continue;
    *angle = a;
    if (std::fabs(a - r->start_angle) < t) return 0;
    if (std::fabs(a - r->end_angle) < t) return 1;
    return 2;
  }
  return -1;
}

// A stack of copies of st's records taking [a, end]; st's records keep [start, a].
KtHlCircleStack *divide_stack(KtHlCircleStack *st, double a) {
  auto *n = static_cast<KtHlCircleStack *>(KiFreeListAllocate(g_circles.stacks));
  if (!n) return nullptr;
  *n = KtHlCircleStack{nullptr, nullptr};
  KtHlCircle **tail = &n->head;
  for (KtHlCircle *r = st->head; r; r = r->next) {
    KtHlCircle *c = new_record();
    if (!c) break;
    *c = *r;
    c->next = nullptr, c->first = c->last = nullptr, c->pieces = nullptr, c->full = 0;
    c->start_angle = a;
    place(c->start_point, c, a);
    r->end_angle = a, r->full = 0;
    place(r->end_point, r, a);
    *tail = c;
    tail = &c->next;
  }
  if (!n->head) {
    KiFreeListDeallocate(g_circles.stacks, n);
    return nullptr;
  }
  return n;
}

// Whether A is drawn in front of B: the client's edge-priority hook, else the
// module's default, on the client edges of both.
int circle_priority(const KtHlCircle *a, const KtHlCircle *b) {
  KtHlDrvEdge x, y;
  circle_edge(&x, a, 0);
  circle_edge(&y, b, 0);
  auto hook = hl_hook<KtHlPairHook>(KI_CB_HL_EDGE_PRIORITY);
  return (hook ? hook(&x, &y) : ks_hl_edge_priority(&x, &y)) ? 1 : 0;
}

// Snaps a vector end still in the grid onto R's start (end 0) or end point.
int find_chain(const KtHlCircle *r, int end) {
  KtHlVector v{};
  v.primitive = r->primitive, v.edge = r->edge, v.flags = r->flags, v.id = r->id;
  std::memcpy(v.start, r->start_point, sizeof v.start);
  std::memcpy(v.end, r->end_point, sizeof v.end);
  std::memcpy(v.parameters, r->parameters, sizeof v.parameters);
  return ks_hl_check_circle_arc(&v, end);
}

void make_visible(KtHlCircle *r) { r->flags = (r->flags & ~KI_HL_EDGE_HIDDEN) | KI_HL_EDGE_VISIBLE; }
void make_hidden(KtHlCircle *r) { r->flags = (r->flags & ~KI_HL_EDGE_VISIBLE) | KI_HL_EDGE_HIDDEN; }

// Q is the same arc as P: P takes its visibility and silhouette.
void absorb(KtHlCircle *p, const KtHlCircle *q) {
  if (q->flags & KI_HL_EDGE_VISIBLE) make_visible(p);
  p->flags |= q->flags & kVecSilhouette;
}

// Arcs of different circles are cut where they cross inside both; a crossing near
// an arc's end moves that end onto it, unless a vector end was snapped there.
void cut_crossings(double tol) {
  for (KtHlCircleStack *b = g_circles.stack_list; b; b = b->next)
    for (KtHlCircleStack *c = b->next; c; c = c->next) {
      KtHlCircle *f = b->head, *g = c->head;
      KtFloat x[2][4];
      if (hl_circle_crossings(f->centre, f->radius, g->centre, g->radius, tol, x) != 2) continue;
      KtHlCircleStack *after = c;  // new stacks of the pair go right after C, in order
      for (KtFloat *p : x) {
        p[2] = KtFloat(f->depth), p[3] = 1.0f;
        struct Side {
          KtHlCircleStack *stack;
          KtHlCircle *r;
          double angle;
          int where, inside;
        } sides[2] = {{b, f, 0, 0, 0}, {c, g, 0, 0, 0}};
        // Both records are placed before either is cut: a cut would move the
        // crossing onto the other record's end.
        for (Side &sd : sides) {
          sd.angle = hl_point_angle(sd.r->centre, p, sd.r->radius);
          double exact = sd.angle;
          sd.where = intersect_interval(sd.r, &sd.angle, tol / sd.r->radius);
          sd.inside = intersect_interval(sd.r, &exact, 0.0) == 2;
        }
        for (int i = 0; i < 2; ++i) {
          Side &sd = sides[i];
          const double a = sd.angle;
          if (sd.where == 0) {
            if (!find_chain(sd.r, 0)) sd.r->start_angle = a, place(sd.r->start_point, sd.r, a);
          } else if (sd.where == 1) {
            if (!find_chain(sd.r, 1)) sd.r->end_angle = a, place(sd.r->end_point, sd.r, a);
          } else if (sd.where == 2 && sides[1 - i].inside) {
            if (KtHlCircleStack *n = divide_stack(sd.stack, a)) n->next = after->next, after->next = n, after = n;
          }
        }
      }
    }
}

void free_stack(KtHlCircleStack *st) {
  while (KtHlCircle *r = st->head) {
    st->head = r->next;
    free_record(r);
  }
  KiFreeListDeallocate(g_circles.stacks, st);
}

// Records of one stack that are the same arc are kept once.
void merge_duplicates(KtHlCircleStack *st) {
  const bool hook = hl_hook<KtHlPairHook>(KI_CB_HL_EDGE_COMMON) != nullptr;
  for (KtHlCircle **pat = &st->head; *pat;) {
    KtHlCircle *p = *pat;
    bool p_gone = false;
    for (KtHlCircle **qat = &p->next; *qat && !p_gone;) {
      KtHlCircle *q = *qat;
      const bool same = p->primitive == q->primitive && p->id == q->id;
      KtInt32 answer = same ? 1 : 0;
      if (!same && hook) {
        KtHlDrvEdge x, y;
        circle_edge(&x, p, 0);
        circle_edge(&y, q, 0);
        answer = hl_hook<KtHlPairHook>(KI_CB_HL_EDGE_COMMON)(&x, &y);
      }
      if (answer == 1) {
        absorb(p, q);
        *qat = q->next;
        free_record(q);
      } else if (answer == 2) {
        absorb(q, p);
        *pat = p->next;
        free_record(p);
        p_gone = true;
      } else {
        qat = &q->next;
      }
    }
    if (!p_gone) pat = &p->next;
  }
}

// Visibility of a stack's records, the drawn one moved to the front, the others
// hidden behind it when they lie at its depth.
void settle_stack(KtHlCircleStack *st, double tol) {
  bool any_visible = false, any_silhouette = false;
  for (KtHlCircle *r = st->head; r; r = r->next)
    any_visible |= (r->flags & KI_HL_EDGE_VISIBLE) != 0, any_silhouette |= (r->flags & kVecSilhouette) != 0;
  for (KtHlCircle *r = st->head; r; r = r->next) {
    if (any_visible) make_visible(r);
    if (any_silhouette) r->flags |= kVecSilhouette;
  }
  KtHlCircle **best_at = &st->head;
  for (KtHlCircle **at = &(*best_at)->next; *at; at = &(*at)->next)
    if (!circle_priority(*best_at, *at)) best_at = at;
  KtHlCircle *front = *best_at;
  *best_at = front->next;
  front->next = st->head;
  st->head = front;
  // Records at the front one's depth follow it, in their order.
  KtHlCircle *near = nullptr, **near_tail = &near;
  for (KtHlCircle **at = &front->next; *at;) {
    KtHlCircle *r = *at;
    if (std::fabs(r->depth - front->depth) < tol) {
      *at = r->next;
      r->next = nullptr;
      *near_tail = r, near_tail = &r->next;
    } else {
      at = &r->next;
    }
  }
  *near_tail = front->next;
  front->next = near;
  for (KtHlCircle *r = front->next; r; r = r->next) {
    if (!any_visible || std::fabs(r->depth - front->depth) < tol) make_hidden(r);
    else make_visible(r);
  }
}

// The stack after T (from T's successor on) that meets T and connects with it.
bool leads_on(KtHlCircleStack *t, double tol) {
  KtHlCircle *g = t->head;
  for (KtHlCircleStack *u = t->next; u; u = u->next) {
    KtHlCircle *h = u->head;
    int o1, o2;
    double u0, u1;
    if (same_circle(g, h, tol) && !h->full && intervals_add(g, h, tol / g->radius, &o1, &o2, &u0, &u1) &&
        connect_stacks(g, o1, o2, h) == 1)
      return true;
  }
  return false;
}

// Whether stack T joins S: its records connect with S's, or they connect with
// their silhouette flipped and T leads on to a further stack.
bool joins(KtHlCircleStack *s, KtHlCircleStack *t, int oa, int ob, double tol) {
  KtHlCircle *f = s->head, *g = t->head;
  const int c = connect_stacks(f, oa, ob, g);
  if (c == 1) return true;
  if (c != 0 || !t->next) return false;
  // T's bits are put back afterwards whatever the answer; without room to note them
  // the retry is not made.
  KtNat32 n = 0;
  for (KtHlCircle *r = g; r; r = r->next) ++n;
  auto *kept = static_cast<KtNat32 *>(KiAllocate(n * KtNat32(sizeof(KtNat32))));
  if (!kept) return false;
  const bool clear = (g->flags & kVecSilhouette) != 0;
  n = 0;
  for (KtHlCircle *r = g; r; r = r->next) {
    kept[n++] = r->flags & kVecSilhouette;
    r->flags = clear ? r->flags & ~kVecSilhouette : r->flags | kVecSilhouette;
  }
  const bool joined = connect_stacks(f, oa, ob, g) == 1 && leads_on(t, tol);
  n = 0;
  for (KtHlCircle *r = g; r; r = r->next) r->flags = (r->flags & ~kVecSilhouette) | kept[n++];
  KiDeallocate(kept);
  return joined;
}

// Settles every stack: duplicates, visibility and the drawn record; neighbouring
// stacks of one circle that connect become one longer arc; an arc that reaches
// round becomes a full circle; arc ends take nearby vector ends; crossings cut.
void check_stacks(double tol) {
  for (KtHlCircleStack *s = g_circles.stack_list; s; s = s->next) {
    merge_duplicates(s);
    settle_stack(s, tol);
  }
  for (KtHlCircleStack *s = g_circles.stack_list; s; s = s->next) {
    KtHlCircle *f = s->head;
    bool joined = true;
    while (joined && !f->full) {
      joined = false;
      for (KtHlCircleStack **at = &s->next; *at; at = &(*at)->next) {
        KtHlCircle *g = (*at)->head;
        int oa, ob;
        double u0, u1;
        if (!same_circle(f, g, tol) || g->full || !intervals_add(f, g, tol / f->radius, &oa, &ob, &u0, &u1)) continue;
        if (!joins(s, *at, oa, ob, tol)) continue;
        f->start_angle = u0, f->end_angle = u1;
        while (f->start_angle < 0) f->start_angle += kTwoPi, f->end_angle += kTwoPi;
        while (f->start_angle >= kTwoPi) f->start_angle -= kTwoPi, f->end_angle -= kTwoPi;
        KtHlCircleStack *gone = *at;
        *at = gone->next;
        free_stack(gone);
        joined = true;
        break;
      }
    }
    if (!f->full && f->end_angle - f->start_angle > kTwoPi - tol / f->radius)
      f->full = 1, f->start_angle = 0, f->end_angle = kTwoPi;
    place(f->start_point, f, f->start_angle);
    place(f->end_point, f, f->end_angle);
    find_chain(f, 0);
    find_chain(f, 1);
  }
  cut_crossings(tol);
}

KtStatus output_stack(KtHlCircleStack *st) {
  KtHlCircle *h = st->head;
  KtHlDrvEdge *edges = nullptr, **tail = &edges;
  for (KtHlCircle *r = h; r; r = r->next) {
    KtHlDrvEdge *e = hl_alloc_drvedge();
    if (!e) break;
    e->primitive = r->primitive, e->edge = r->edge, e->flags = r->flags, e->id = KtNat32(r->id);
    *tail = e;
    tail = &e->next;
  }
  const KtStatus status =
      h->full ? ks_hl_flush_output_circle(h->primitive, h->edge, h->flags, edges, nullptr, nullptr, h->centre, h->radius)
              : ks_hl_flush_output_arc(h->primitive, h->edge, h->flags, edges, nullptr, nullptr, h->centre,
                                       h->start_angle, h->end_angle, h->radius);
  hl_destroy_edge_stack(edges);
  return status;
}

void free_everything() {
  HlCircles &u = g_circles;
  while (KtHlCircle *r = u.circles) {
    u.circles = r->next;
    free_record(r);
  }
  while (KtHlCircleStack *st = u.stack_list) {
    u.stack_list = st->next;
    while (KtHlCircle *r = st->head) {
      st->head = r->next;
      free_record(r);
    }
    KiFreeListDeallocate(u.stacks, st);
  }
}

// Appends a list of records at the tail of another.
void append_records(KtHlCircle **tail, KtHlCircle *more) {
  while (*tail) tail = &(*tail)->next;
  *tail = more;
}

// Coincident circles of one primitive: overlapping arcs are cut at the overlap's
// bounds so that each part is one record per arc; a record marked 0x10 that lies
// within another goes into it.
void cut_coincident_of_one_primitive(double tol) {
  HlCircles &u = g_circles;
  // Cutting stops adding parts past this many records in a group.
  constexpr int kMaxGroup = 4096;
  KtHlCircle *done = nullptr;
  while (KtHlCircle *r = u.circles) {
    u.circles = r->next;
    r->next = nullptr;
    int size = 1;
    for (KtHlCircle **at = &u.circles; *at;) {
      KtHlCircle *q = *at;
      if (q->primitive == r->primitive && same_circle(r, q, tol)) {
        *at = q->next;
        q->next = nullptr;
        append_records(&r->next, q);
        ++size;
      } else {
        at = &q->next;
      }
    }
    const double t = tol / r->radius;
    for (KtHlCircle *p = r; p && r->next; p = p->next)
      for (KtHlCircle *q = p->next; q; q = q->next) {
        Bounds b[2];
        const int n = match_circle(p, q, t, b);
        for (int k = 0; k < n && size < kMaxGroup; ++k) {
          KtHlCircle *made = nullptr;
          divide_circle(p, &made, b[k].lo, b[k].hi, t);
          divide_circle(q, &made, b[k].lo, b[k].hi, t);
          for (KtHlCircle *m = made; m; m = m->next) ++size;
          append_records(&r->next, made);
        }
      }
    for (KtHlCircle **at = &r; *at;) {
      KtHlCircle *x = *at;
      KtHlCircle *into = nullptr;
      if (x->flags & kVecTieWins)
        for (KtHlCircle *y = r; y && !into; y = y->next) {
          Bounds b[2];
          double unused;
          if (y != x && match_circle(y, x, t, b) == 1 && !interval_internal(x, &unused, b[0].lo, t) &&
              !interval_internal(x, &unused, b[0].hi, t))
            into = y;
        }
      if (into) {
        absorb(into, x);
        *at = x->next;
        free_record(x);
      } else {
        at = &x->next;
      }
    }
    append_records(&done, r);
  }
  u.circles = done;
}

}  // namespace

double hl_point_angle(const KtFloat *c, const KtFloat *p, double radius) {
  const KtFloat dx = p[0] - c[0], dy = p[1] - c[1];
  const double u = 1.0 / std::sqrt(double(dx) * dx + double(dy) * dy);
  const KtFloat r = KtFloat(radius);
  const double a = (double(r) - KtFloat(r * dx * u)) * 0.5, b = double(KtFloat(r * dy * u)) * 0.5;
  const double s = a * a + b * b, r2 = double(r) * r;
  if (r2 > s) {
    const double h = std::asin(std::sqrt(s / r2));
    if (p[1] > c[1]) return 2 * h;
    const double a = kTwoPi - 2 * h;
    return a < kTwoPi ? a : 0.0;  // a hair below the axis rounds to a whole turn
  }
  return c[0] > p[0] ? kPi : 0.0;
}

int hl_circle_crossings(const KtFloat *cf, double rf, const KtFloat *cg, double rg, double tol, KtFloat out[2][4]) {
  if (hl_screen_coincident(cf, cg, tol)) return 0;
  const double dx = double(cg[0]) - cf[0], dy = double(cg[1]) - cf[1];
  const double d2 = dx * dx + dy * dy, f2 = rf * rf, g2 = rg * rg;
  const double disc = 2 * d2 * (f2 + g2) - d2 * d2 - (g2 - f2) * (g2 - f2);
  if (!(d2 > tol) || !(disc > tol)) return 0;
  const double k = 0.5 - (g2 - f2) / (2 * d2), h = std::sqrt(disc) / (2 * d2);
  for (int i = 0; i < 2; ++i) {
    const double sgn = i ? -1.0 : 1.0;
    out[i][0] = KtFloat(cf[0] + k * dx - sgn * h * dy);
    out[i][1] = KtFloat(cf[1] + k * dy + sgn * h * dx);
    out[i][2] = cf[2], out[i][3] = 1.0f;
  }
  return 2;
}

bool hl_circular_ready() { return g_circles.initialized; }

KtStatus ks_hl_init_circular() {
  HlCircles &u = g_circles;
  if (u.initialized) return KI_STATUS_FAIL;
  u.records = KiFreeListCreate(kListCircles, sizeof(KtHlCircle));
  u.stacks = KiFreeListCreate(kListCircleStacks, sizeof(KtHlCircleStack));
  if (!u.records || !u.stacks) {
    if (u.records) KiFreeListDestroy(u.records);
    if (u.stacks) KiFreeListDestroy(u.stacks);
    u.records = u.stacks = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  u.circles = nullptr;
  u.stack_list = nullptr;
  u.initialized = true;
  return 0;
}

KtStatus ks_hl_term_circular() {
  HlCircles &u = g_circles;
  if (!u.initialized) return KI_STATUS_FAIL;
  free_everything();
  KiFreeListDestroy(u.records);
  KiFreeListDestroy(u.stacks);
  u.records = u.stacks = nullptr;
  u.initialized = false;
  return 0;
}

KtStatus ks_hl_reset_circular() {
  if (!g_circles.initialized) return KI_STATUS_FAIL;
  const KtStatus t = ks_hl_term_circular();
  return t ? t : ks_hl_init_circular();
}

void ks_hl_clean_circular() {
  if (g_circles.initialized) ks_hl_term_circular();
}

KtStatus ks_hl_add_circular(KtHlVector *v, const KtFloat *centre, double radius) {
  HlCircles &u = g_circles;
  if (!u.initialized) return KI_STATUS_FAIL;
  const double tol = hl_tolerance();
  if (std::fabs(double(v->end[0] - v->start[0])) < tol * 0.5 * 0.1 &&
      std::fabs(double(v->end[1] - v->start[1])) < tol * 0.5 * 0.1) {
    hl_dealloc_vect(v);
    return 0;
  }
  KtHlCircle *r = u.circles;
  for (; r; r = r->next)
    if (r->primitive == v->primitive && r->id == v->id && hl_screen_coincident(r->centre, centre, tol) &&
        std::fabs(r->radius - radius) < tol)
      break;
  auto *link = store().links ? static_cast<KtHlVectorLink *>(KiFreeListAllocate(store().links)) : nullptr;
  if (!r && link) {
    r = new_record();
    if (r) {
      r->primitive = v->primitive, r->edge = v->edge, r->flags = v->flags, r->id = v->id;
      std::memcpy(r->centre, centre, sizeof r->centre);
      r->radius = radius;
      r->depth = (double(v->start[2]) + v->end[2]) * 0.5;
      r->next = u.circles;
      u.circles = r;
    }
  }
  if (!r || !link) {
    if (link) KiFreeListDeallocate(store().links, link);
    hl_dealloc_vect(v);
    return KI_STATUS_NO_MEMORY;
  }
  v->next = nullptr;
  hl_free_line(v);
  *link = KtHlVectorLink{v, r->pieces};
  r->pieces = link;
  return 0;
}

KtStatus ks_hl_output_circular() {
  HlCircles &u = g_circles;
  if (!u.initialized) return KI_STATUS_FAIL;
  const double tol = hl_tolerance();
  for (KtHlCircle *r = u.circles; r; r = r->next) assemble(r, tol);
  // Arcs shorter than their angular tolerance are dropped.
  for (KtHlCircle **at = &u.circles; *at;) {
    KtHlCircle *r = *at;
    if (!r->full && r->end_angle - r->start_angle < tol / r->radius) {
      *at = r->next;
      free_record(r);
    } else {
      at = &r->next;
    }
  }
  cut_coincident_of_one_primitive(tol);
  // Stacks: the visible record of highest priority is drawn; the overlapping parts
  // of coincident circles travel with it.
  const bool hidden_out = (ctl_bits(KI_CTL_HL_OUTPUT_EDGES) & KI_HL_EDGE_HIDDEN) != 0;
  KtStatus status = 0;
  while (u.circles) {
    KtHlCircle **head_at = nullptr;
    for (KtHlCircle **at = &u.circles; *at; at = &(*at)->next)
      if ((*at)->flags & KI_HL_EDGE_VISIBLE) {
        head_at = at;
        break;
      }
    const bool visible_only = head_at != nullptr;
    if (!head_at) {
      if (!hidden_out) {
        while (KtHlCircle *r = u.circles) {
          u.circles = r->next;
          free_record(r);
        }
        break;
      }
      head_at = &u.circles;
    }
    // A later record of a coincident circle that the head has no priority over
    // becomes the head; the one it replaces stays in the list.
    for (KtHlCircle **at = &(*head_at)->next; *at; at = &(*at)->next) {
      KtHlCircle *r = *at;
      if (visible_only && !(r->flags & KI_HL_EDGE_VISIBLE)) continue;
      if (same_circle(*head_at, r, tol) && !circle_priority(*head_at, r)) head_at = at;
    }
    KtHlCircle *head = *head_at;
    *head_at = head->next;
    head->next = nullptr;
    KtHlCircle *group_tail = head, *cut_off = nullptr;
    for (KtHlCircle **at = &u.circles; *at;) {
      KtHlCircle *r = *at;
      Bounds b[2];
      if (!same_circle(head, r, tol) || match_circle(head, r, tol / head->radius, b) == 0) {
        at = &r->next;
        continue;
      }
      *at = r->next;
      r->next = nullptr;
      // R and every record of the group keep the overlap; the rest goes back.
      const double t = tol / head->radius;
      divide_circle(r, &cut_off, b[0].lo, b[0].hi, t);
      for (KtHlCircle *g = head; g; g = g->next) divide_circle(g, &cut_off, b[0].lo, b[0].hi, t);
      group_tail->next = r;
      group_tail = r;
    }
    while (KtHlCircle *r = cut_off) {
      cut_off = r->next;
      r->next = u.circles, u.circles = r;
    }
    auto *st = static_cast<KtHlCircleStack *>(KiFreeListAllocate(u.stacks));
    if (!st) {
      // No stack: the group is drawn by its head alone.
      KtHlCircleStack one{nullptr, head};
      status |= output_stack(&one);
      while (KtHlCircle *r = one.head) {
        one.head = r->next;
        free_record(r);
      }
      continue;
    }
    *st = KtHlCircleStack{u.stack_list, head};
    u.stack_list = st;
  }
  check_stacks(tol);
  for (KtHlCircleStack *st = u.stack_list; st; st = st->next) status |= output_stack(st);
  free_everything();
  return status;
}

}  // namespace kirenhid
