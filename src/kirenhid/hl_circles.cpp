// Circles and arcs of the continuous drawing: the pieces the circle-candidate hook
// accepted, joined around their centre into arcs, recognised as full circles, and
// sent as one circle or arc each.

#include <cmath>
#include <cstring>

#include "hl_store.h"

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
    const bool tiny = std::fabs(A1 - A0) < a;
    if (!ccw) {
      r->start_angle = A1;
      r->end_angle = A1 + (tiny ? 0 : A0 - A1 + (A0 <= A1 ? kTwoPi : 0));
    } else {
      r->start_angle = A0;
      r->end_angle = A0 + (tiny ? 0 : A1 - A0 + (A0 >= A1 ? kTwoPi : 0));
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

// Equal intervals of two records within t (one full turn apart counts as equal).
bool equal_intervals(const KtHlCircle *a, const KtHlCircle *b, double t) {
  const double la = a->end_angle - a->start_angle, lb = b->end_angle - b->start_angle;
  double ds = std::fabs(a->start_angle - b->start_angle);
  if (ds > kPi) ds = std::fabs(ds - kTwoPi);
  return std::fabs(la - lb) < t && ds < t;
}

// A client edge of a circle record, from its start (o = 0) or from its end.
void circle_edge(KtHlDrvEdge *e, const KtHlCircle *r, int o) {
  *e = KtHlDrvEdge{};
  e->primitive = r->primitive, e->edge = r->edge, e->flags = r->flags, e->id = KtNat32(r->id);
  std::memcpy(e->start, o ? r->end_point : r->start_point, sizeof e->start);
  std::memcpy(e->end, o ? r->start_point : r->end_point, sizeof e->end);
  for (KtFloat &q : e->parameters) q = -1.0f;
}

bool overlap(double b, double c, double d, double e, double t) { return d < c - t && e > b + t; }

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

// Arcs of different circles are cut where they cross inside both; a crossing near
// an arc's end moves that end onto it.
void cut_crossings(double tol) {
  for (KtHlCircleStack *b = g_circles.stack_list; b; b = b->next)
    for (KtHlCircleStack *c = b->next; c; c = c->next) {
      KtHlCircle *f = b->head, *g = c->head;
      KtFloat x[2][4];
      if (hl_circle_crossings(f->centre, f->radius, g->centre, g->radius, tol, x) != 2) continue;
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
          if (sd.where == 0) sd.r->start_angle = a, place(sd.r->start_point, sd.r, a);
          else if (sd.where == 1) sd.r->end_angle = a, place(sd.r->end_point, sd.r, a);
          else if (sd.where == 2 && sides[1 - i].inside)
            if (KtHlCircleStack *n = divide_stack(sd.stack, a)) n->next = c->next, c->next = n;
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

// Neighbouring stacks of one circle that connect become one longer arc; an arc
// that reaches round becomes a full circle.
void check_stacks(double tol) {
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
        if (connect_stacks(f, oa, ob, g) != 1) continue;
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
  // Stacks: the visible record of highest priority is drawn; records of
  // coincident circles over the same interval travel with it.
  const bool hidden_out = (ctl_bits(KI_CTL_HL_OUTPUT_EDGES) & KI_HL_EDGE_HIDDEN) != 0;
  KtStatus status = 0;
  while (u.circles) {
    KtHlCircle **head_at = nullptr;
    for (KtHlCircle **at = &u.circles; *at; at = &(*at)->next)
      if ((*at)->flags & KI_HL_EDGE_VISIBLE) {
        head_at = at;
        break;
      }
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
    KtHlCircle *head = *head_at;
    *head_at = head->next;
    head->next = nullptr;
    KtHlCircle *group_tail = head;
    for (KtHlCircle **at = &u.circles; *at;) {
      KtHlCircle *r = *at;
      if (same_circle(head, r, tol) && head->full == r->full &&
          (head->full || equal_intervals(head, r, tol / head->radius))) {
        *at = r->next;
        r->next = nullptr;
        if (r->flags & KI_HL_EDGE_VISIBLE) head->flags = (head->flags & ~KI_HL_EDGE_HIDDEN) | KI_HL_EDGE_VISIBLE;
        head->flags |= r->flags & kVecSilhouette;
        // A record of the same primitive and id is the same arc twice: one is kept,
        // visible when either was.
        KtHlCircle *twin = head;
        while (twin && !(twin->primitive == r->primitive && twin->id == r->id)) twin = twin->next;
        if (twin) {
          if (r->flags & KI_HL_EDGE_VISIBLE) twin->flags = (twin->flags & ~KI_HL_EDGE_HIDDEN) | KI_HL_EDGE_VISIBLE;
          twin->flags |= r->flags & kVecSilhouette;
          free_record(r);
          continue;
        }
        group_tail->next = r;
        group_tail = r;
      } else {
        at = &r->next;
      }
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
