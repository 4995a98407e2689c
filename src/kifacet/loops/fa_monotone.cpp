// Rings monotone along the sweep axis: at every reflex turning point of the sweep
// coordinate a diagonal goes straight up or down to the nearest point of the
// region's boundary, splitting a loop in two or joining a hole to the loop around it.

#include <cmath>
#include <vector>

#include "fa_trim.h"

namespace {

using namespace fa;

FaContext *context() { return KsFacetGetContext(); }
KtDouble relative() { return ks_fa_get_precision_tols()[0]; }

struct Axes {
  KtInt32 sweep, cross;
  KtDouble s(const KtSegment *x) const { return sweep == 0 ? x->u : x->v; }
  KtDouble c(const KtSegment *x) const { return cross == 0 ? x->u : x->v; }
};

KtSegment *previous_of(KtSegment *q) {
  KtSegment *p = q;
  while (p->next != q) p = p->next;
  return p;
}

bool in_ring(const KtSegmentLoop *l, const KtSegment *q) {
  const KtSegment *s = l->first;
  if (!s) return false;
  do {
    if (s == q) return true;
    s = s->next;
  } while (s && s != l->first);
  return false;
}

KtSegmentLoop *loop_of(KtSegmentLoop *list, const KtSegment *q) {
  for (KtSegmentLoop *l = list; l; l = l->next)
    if (in_ring(l, q)) return l;
  return nullptr;
}

bool outer(const KtSegmentLoop *l) { return l->flags & (kLoopOuter | kLoopAlongBoundary); }
bool hole(const KtSegmentLoop *l) { return l->flags & kLoopHole; }

KtDouble cross_of(const KtSegment *p, const KtSegment *q, const KtSegment *r) {
  return (p->u - q->u) * (r->v - q->v) - (p->v - q->v) * (r->u - q->u);
}

// The best target found so far.
struct Target {
  KtSegmentLoop *loop = nullptr;
  KtSegment *at = nullptr;     // the vertex, or the start of the hit edge
  KtSegment *before = nullptr; // the segment before the vertex
  KtDouble fraction = 0;
  bool vertex = false;
  KtDouble best;
};

struct Search {
  const Axes &ax;
  KtSegment *q;
  KtSegmentLoop *q_loop;
  bool up;
  KtDouble c;
  Target t;

  bool beyond(KtDouble h) const { return up ? h > ax.s(q) : h < ax.s(q); }
  bool short_of_best(KtDouble h) const { return up ? h < t.best : h > t.best; }
  bool on_line(const KtSegment *x) const { return ks_fa_near(ax.c(x), c); }

  void vertex_candidate(KtSegmentLoop *l, KtSegment *o, KtSegment *u) {
    if (u == q || (q->data && u->data == q->data)) return;
    const KtDouble h = ax.s(u);
    const bool tie = ks_fa_near(h, t.best);
    if (!((beyond(h) && short_of_best(h)) || ks_fa_near(h, ax.s(q)) || tie)) return;
    KtSegment *n = u->next;
    if (hole(q_loop) && !hole(l) && !on_line(o) && !on_line(n) && !KsPointInSegments(q->u, q->v, l)) return;
    if (tie) {
      const bool a = point_interior(q, o, u), b = point_interior(q, u, n);
      if (concave(o, u, n) ? !(a || b) : !(a && b)) return;
    }
    t.loop = l;
    t.at = u;
    t.before = o;
    t.vertex = true;
    t.best = h;
  }
  static bool concave(const KtSegment *p, const KtSegment *q, const KtSegment *r) { return cross_of(p, q, r) > 0; }

  void scan(KtSegmentLoop *list) {
    for (KtSegmentLoop *l = list; l; l = l->next) {
      if (l != q_loop && outer(l) && outer(q_loop)) continue;
      if (!l->first || (l->flags & kLoopPointLoop)) continue;
      KtSegment *o = l->first;
      do {
        KtSegment *u = o->next;
        if (!u) break;
        if (on_line(u)) {
          vertex_candidate(l, o, u);
        } else if ((ax.c(o) - c) * (ax.c(u) - c) < 0 && (beyond(ax.s(o)) || beyond(ax.s(u)))) {
          const KtDouble f = (c - ax.c(o)) / (ax.c(u) - ax.c(o));
          if (std::fabs(f) < relative()) {
            vertex_candidate(l, previous_of(o), o);
          } else {
            const KtDouble h = ax.s(o) + f * (ax.s(u) - ax.s(o));
            const bool bounds = up ? ax.c(o) > c : ax.c(o) <= c;
            if (beyond(h) && short_of_best(h) && bounds) {
              t.loop = l;
              t.at = o;
              t.before = o;
              t.fraction = f;
              t.vertex = false;
              t.best = h;
            }
          }
        }
        o = u;
      } while (o != l->first);
    }
  }
};

KtSegment *make_at(const Axes &ax, KtDouble c, KtDouble s, void *data) {
  const KtDouble u = ax.cross == 0 ? c : s, v = ax.cross == 0 ? s : c;
  return KiSegmentCreate(u, v, data, nullptr);
}

// Strictly inside the triangle a, b, c (either orientation).
bool in_triangle(const KtSegment *p, const KtSegment *a, const KtSegment *b, const KtSegment *c) {
  const KtDouble d1 = cross_of(a, b, p), d2 = cross_of(b, c, p), d3 = cross_of(c, a, p);
  return (d1 > 0 && d2 > 0 && d3 > 0) || (d1 < 0 && d2 < 0 && d3 < 0);
}

// Without a vertex call-back the hit edge's end is the target, moved to the
// nearest boundary point inside the triangle the diagonal would sweep.
void end_of_edge(const Axes &ax, KtSegmentLoop *list, KtSegment *q, bool up, Target &t) {
  const KtDouble tol = context() ? context()->monotone.tolerance : 1e-8;
  KtSegment *a = t.at, *b = t.at->next;
  auto past = [&](const KtSegment *x) {
    const KtDouble d = up ? ax.s(x) - ax.s(q) : ax.s(q) - ax.s(x);
    return d > tol * (1 + std::fabs(ax.s(x)) + std::fabs(ax.s(q)));
  };
  KtSegment *end = nullptr;
  if (past(a) && past(b))
    end = std::fabs(ax.c(a) - ax.c(q)) < std::fabs(ax.c(b) - ax.c(q)) ? a : b;
  else
    end = past(a) ? a : b;
  KtSegment hit{};
  hit.u = ax.cross == 0 ? ax.c(q) : t.best;
  hit.v = ax.cross == 0 ? t.best : ax.c(q);
  for (int guard = 0; guard < 1000; ++guard) {
    KtSegment *found = nullptr;
    KtDouble best = 1e300;
    const KtDouble dx = end->u - q->u, dy = end->v - q->v, len2 = dx * dx + dy * dy;
    for (KtSegmentLoop *l = list; l; l = l->next) {
      KtSegment *s = l->first;
      if (!s) continue;
      do {
        if (s != end && s != q && in_triangle(s, q, &hit, end)) {
          const KtDouble along = len2 > 0 ? ((s->u - q->u) * dx + (s->v - q->v) * dy) / len2 : 0;
          if (along < best) best = along, found = s;
        }
        s = s->next;
      } while (s && s != l->first);
    }
    if (!found) break;
    end = found;
  }
  t.at = end;
  t.vertex = true;
  t.loop = loop_of(list, end);
  t.before = previous_of(end);
}

// Twice the signed area of a ring: positive when it turns counter-clockwise.
KtDouble turning(const KtSegmentLoop *l) {
  KtDouble a = 0;
  const KtSegment *s = l->first;
  do {
    a += s->u * s->next->v - s->next->u * s->v;
    s = s->next;
  } while (s != l->first);
  return a;
}

void refresh_last(KtSegmentLoop *l) {
  if (l->first) l->last = previous_of(l->first);
}

// Q - T applied: the loop split, or the other loop joined to Q's. Every record the
// diagonal needs is had before a ring changes; short of memory the rings stay as
// they were and the turning point goes without its diagonal.
void apply(KtSegmentLoop **list, KtSegmentLoop *q_loop, KtSegment *q, const Axes &ax, Target &t,
           KtCutVertexFunc vertex) {
  const KtInt32 linear = context() ? context()->monotone.linear : 1;
  KtSegment *target = t.at, *o = t.before;
  KtSegment *made = nullptr;  // the point on the hit edge
  if (!t.vertex) {
    if (!(made = make_at(ax, ax.c(q), t.best, nullptr))) return;
    target = made;
    o = t.at;
  }
  const bool swap = t.vertex && ks_fa_near(ax.s(target), ax.s(q));
  KtSegment *qc = nullptr, *tc = nullptr;
  KtSegmentLoop *split = nullptr;
  bool had = true;
  if (!swap) {
    qc = KiSegmentCreate(q->u, q->v, q->data, nullptr);
    tc = qc ? KiSegmentCreate(target->u, target->v, nullptr, qc) : nullptr;
    had = tc != nullptr;
  }
  if (had && t.loop == q_loop) {
    split = KiSegmentLoopCreate(q_loop->flags, nullptr, nullptr, q_loop->next);
    had = split != nullptr;
  }
  if (!had) {
    for (KtSegment *s : {tc, qc, made})
      if (s) KiSegmentDestroy(s, nullptr);
    return;
  }
  if (made) {
    KtSegment *edge_end = t.at->next;
    made->data = vertex ? static_cast<void *>(vertex(t.at, edge_end, t.fraction, linear)) : nullptr;
    made->next = edge_end;
    o->next = made;
  }
  KtSegment *q_next = q->next;
  KtSegment *start_of_new = nullptr;
  if (swap) {
    q->next = target->next;
    target->next = q_next;
    start_of_new = target;
  } else {
    qc->next = q_next;
    tc->data = target->data;
    q->next = target;
    o->next = tc;
    start_of_new = qc;
  }
  KtSegmentLoop *other = t.loop;
  if (other == q_loop) {
    q_loop->first = q;
    refresh_last(q_loop);
    split->first = start_of_new;
    refresh_last(split);
    q_loop->next = split;
    // A diagonal from a hole to itself runs through the region, so one of the two
    // rings closes off a pocket of the region: that one, turning counter-clockwise
    // like every outer loop, is outer now; the other stays a hole.
    if (hole(q_loop)) (turning(split) > 0 ? split : q_loop)->flags = kOuterKind;
    return;
  }
  const KtNat32 a = q_loop->flags, b = other ? other->flags : 0;
  q_loop->flags = ((a | b) & kLoopPiece)                                        ? kLoopPiece
                  : ((a | b) & (kLoopOuter | kLoopAlongBoundary))               ? kOuterKind
                  : ((a | b) & kLoopHole)                                       ? kHoleKind
                                                                                : (kLoopUnknown | kLoopRing);
  q_loop->first = q;
  refresh_last(q_loop);
  if (other) {
    for (KtSegmentLoop **at = list; *at; at = &(*at)->next)
      if (*at == other) {
        *at = other->next;
        break;
      }
    other->flags |= kLoopBorrowed;
    other->next = nullptr;
    KiSegmentLoopDestroy(other, nullptr);
  }
}

}  // namespace

KtInt32 local_min_or_max(const KtSegment *p, const KtSegment *q, const KtSegment *r) {
  const KtDouble ax = p->u - q->u, ay = p->v - q->v, bx = r->u - q->u, by = r->v - q->v;
  return std::atan2(ax * by - ay * bx, ax * bx + ay * by) > -relative();
}

KtInt32 point_interior(const KtSegment *p, const KtSegment *q, const KtSegment *r) { return cross_of(p, q, r) < 0; }

KtSegmentLoop *KsConvertToMonotoneRegions(KtSegmentLoop *loops, KtInt32 sweep, KtInt32 cross, KtCutVertexFunc vertex) {
  const Axes ax{sweep, cross};
  // Every segment of the loops as they came, walked in order; a diagonal changes
  // the rings, so each turning point's loop is looked up when it is reached.
  std::vector<KtSegment *> order;
  for (KtSegmentLoop *l = loops; l; l = l->next) {
    if (!(l->flags & kLoopRing) || !l->first || (l->flags & kLoopPointLoop)) continue;
    KtSegment *s = l->first;
    do {
      order.push_back(s);
      s = s->next;
    } while (s && s != l->first);
  }
  for (KtSegment *q : order) {
    KtSegment *p = previous_of(q), *r = q->next;
    auto side = [&](const KtSegment *x) { return ax.s(x) > ax.s(q) ? 0 : ax.s(x) < ax.s(q) ? 2 : 1; };
    const int e = side(p), f = side(r);
    const bool low = (e == 0 && f == 0) || (e == 0 && f == 1) || (e == 1 && f == 0);
    const bool high = (e == 2 && f == 2) || (e == 2 && f == 1) || (e == 1 && f == 2);
    if (!(low || high) || !local_min_or_max(p, q, r)) continue;
    KtSegmentLoop *q_loop = loop_of(loops, q);
    if (!q_loop) continue;
    Search search{ax, q, q_loop, high, ax.c(q), Target{}};
    search.t.best = high ? 1e20 : -1e20;
    search.scan(loops);
    if (!search.t.at) continue;
    if (!search.t.vertex && !vertex) end_of_edge(ax, loops, q, high, search.t);
    apply(&loops, q_loop, q, ax, search.t, vertex);
  }
  for (KtSegmentLoop *l = loops; l; l = l->next)
    if ((l->flags & kLoopRing) && l->first) refresh_last(l);
  return loops;
}

KtStatus KsInitialiseSegments2dMono(void) {
  FaContext *c = context();
  if (!c || c->monotone.initialised) return 0x20000012u;
  c->monotone.initialised = 1;
  c->monotone.linear = 1;
  c->monotone.tolerance = 100 * relative();
  return 0;
}

KtStatus KsPurgeSegments2dMono(void) {
  FaContext *c = context();
  return (!c || !c->monotone.initialised) ? 0x20000012u : 0;
}

KtStatus KsTerminateSegments2dMono(void) {
  FaContext *c = context();
  if (!c || !c->monotone.initialised) return 0x20000012u;
  c->monotone.initialised = 0;
  return 0;
}
