// Trimming curves as polylines in (u, v): every face edge's curve cut into pieces
// that pass an arc-length flatness test, kept with their boxes as the face-edge and
// face-loop curve-segment properties; and the intersections of a face edge with a
// line of constant u or v, with what happens there (crossing, touching, running
// along the line, ending on it).

#include <algorithm>
#include <cmath>
#include <vector>

#include "sf_expand.h"

namespace {

using namespace sf;

// Passed to KiFreeListCreate with the block sizes in KsInitialiseIntersectSegs, one for each of
// the four free lists.
constexpr KtNat32 kPointList = 0xE0005u, kRecordList = 0xE0006u, kIntersectionList = 0xE0009u,
                  kLoopIntersectionList = 0xE000Au;
constexpr KtDouble kFlatness = 0.01;
// Fractions of a span's parameter range. One lies before 0.5 and the other after it, so the four
// chords run in curve order: start, first sample, midpoint, second sample, end.
constexpr KtDouble kThird = 0.318309886, kFourth = 0.867879441;  // the second flatness test's samples
// A curve that never passes the flatness test is cut no further than this.
constexpr int kMaxDepth = 20;
// Fraction of the way to the neighbouring point. It goes with the 1000 steps counted in
// stay_on_line: 1000 times 0.001 is the whole way, so the two must change together.
constexpr KtDouble kOnLineStep = 0.001;
constexpr int kFalsePositionSteps = 6, kBisectionSteps = 200;

// The tolerance for "on the line" and for "equal parameters" throughout the intersection code.
bool same(KtDouble a, KtDouble b) { return near(a, b, 1e-10); }
bool flat(KtDouble a, KtDouble b) { return near(a, b, kFlatness); }

// Gives null both when the list has no block to give and when the list was never created, so
// KsInitialiseIntersectSegs has to run before anything here can allocate. Callers treat either
// case as kNoMemory.
template <typename T> T *take(KtFreeList SfExpandVars::*list) {
  SfExpandVars *x = ks_sf_expand();
  return x && x->*list ? static_cast<T *>(KiFreeListAllocate(x->*list)) : nullptr;
}
// A null block or a list that is already gone makes this a no-op, so error paths can call it
// without checking.
void give(KtFreeList SfExpandVars::*list, void *r) {
  SfExpandVars *x = ks_sf_expand();
  if (x && x->*list && r) KiFreeListDeallocate(x->*list, r);
}

KtDouble chord_length(const KtDouble *a, const KtDouble *b) { return std::hypot(b[0] - a[0], b[1] - a[1]); }

// Widens a box that already holds a point. The record must be seeded with the first point's
// coordinates beforehand, as segment_face_edge does.
void extend(KtCurveSegs &r, const KtDouble *uv) {
  r.u_min = std::fmin(r.u_min, uv[0]);
  r.u_max = std::fmax(r.u_max, uv[0]);
  r.v_min = std::fmin(r.v_min, uv[1]);
  r.v_max = std::fmax(r.v_max, uv[1]);
}

// The link is read before the block goes back to the list, because a returned block may be reused.
void free_chain(KtCurveSeg *p) {
  while (p) {
    KtCurveSeg *next = p->next;
    give(&SfExpandVars::seg_points, p);
    p = next;
  }
}

/* ---- segmentation ---------------------------------------------------------------------------- */

struct Segmenter {
  KtSurfCurve *curve;
  KtCurveSegs &record;
  // The point that ends the polyline so far. It is also the start of the next span, which is why a
  // span appends its midpoint and end but not its start.
  KtCurveSeg *tail;
  // Keeps the reason for a failure, since the methods themselves return just true or false.
  KtStatus status = 0;

  bool point(KtDouble t, KtDouble *uv) {
    const KtStatus s = ks_sf_curve_uv(curve, t, uv);
    if (s) status = s;
    return s == 0;
  }
  bool append(KtDouble t, const KtDouble *uv) {
    KtCurveSeg *p = KsCurveSegCreate(uv, t);
    if (!p) {
      status = kNoMemory;
      return false;
    }
    tail->next = p;
    tail = p;
    extend(record, uv);
    return true;
  }
  // Cuts [t0, t1] in halves until both flatness tests pass.
  bool recurse(KtDouble t0, const KtDouble *p0, KtDouble t1, const KtDouble *p1, KtDouble length, int depth) {
    // The midpoint is stored when the span is accepted and becomes the shared end of both halves
    // when it is cut, so its evaluation is not wasted.
    const KtDouble tm = 0.5 * (t0 + t1);
    KtDouble pm[2];
    if (!point(tm, pm)) return false;
    const KtDouble l2 = chord_length(p0, pm) + chord_length(pm, p1);
    // At the depth limit the span is accepted untested. That ends the recursion on a curve that
    // stays rough however finely it is cut; by then the span is 1/2^20 of the piece it came from.
    bool accepted = depth >= kMaxDepth;
    // Compares the path through the midpoint with the straight chord. For ends (0,0) and (1,0) and
    // midpoint (0.5,0.5) the path is about 1.414 against 1, so the span is cut.
    if (!accepted && flat(l2, length)) {
      KtDouble pa[2], pb[2];
      // An S-shaped span can have its midpoint exactly on the chord and pass the first test. The
      // two extra samples, one in each half, catch the bulges on either side.
      if (!point(t0 + kThird * (t1 - t0), pa) || !point(t0 + kFourth * (t1 - t0), pb)) return false;
      const KtDouble l4 = chord_length(p0, pa) + chord_length(pa, pm) + chord_length(pm, pb) + chord_length(pb, p1);
      accepted = flat(l4, length);
    }
    if (accepted) return append(tm, pm) && append(t1, p1);
    // The first half must be finished before the second, because append adds at the tail and the
    // points have to stay in order along the curve. A failure in the first half stops the second
    // from being tried.
    return recurse(t0, p0, tm, pm, chord_length(p0, pm), depth + 1) &&
           recurse(tm, pm, t1, p1, chord_length(pm, p1), depth + 1);
  }
  bool segment(KtDouble t0, KtDouble t1) {
    KtDouble p0[2], p1[2];
    if (!point(t0, p0) || !point(t1, p1)) return false;
    return recurse(t0, p0, t1, p1, chord_length(p0, p1), 0);
  }
};

// The face edge's polyline over its curve's range, cut at the curve's discontinuities.
KtStatus segment_face_edge(KtSfFaceEdge *e, KtCurveSegs *&out) {
  out = nullptr;
  KtSurfCurve *c = e ? ks_sf_surf_curve(e->curve) : nullptr;
  if (!c) return kBad;
  KtDouble t0 = c->t0, t1 = c->t1;
  // The curve's own table, where it offers a range, overrides the t0 and t1 stored in the curve.
  if (c->base.table && c->base.table->param_range) c->base.table->param_range(&c->base, &t0, &t1);
  KtDouble *discs = nullptr;
  const KtNat32 n = c->base.table && c->base.table->discs ? c->base.table->discs(&c->base, &discs) : 0;
  auto *r = take<KtCurveSegs>(&SfExpandVars::seg_records);
  if (!r) return kNoMemory;
  KtDouble uv[2];
  KtStatus s = ks_sf_curve_uv(c, t0, uv);
  // The starting point is made by hand, as Segmenter appends just the points after a span's start.
  KtCurveSeg *first = s == 0 ? KsCurveSegCreate(uv, t0) : nullptr;
  if (!first) {
    give(&SfExpandVars::seg_records, r);
    return s ? s : kNoMemory;
  }
  *r = {first, first, uv[0], uv[0], uv[1], uv[1]};
  Segmenter g{c, *r, first};
  KtDouble from = t0;
  bool ok = true;
  // Each discontinuity becomes a stored point, so no chord is laid across a break. With range 0 to
  // 1 and one break at 0.4, the spans are 0 to 0.4 and then, after the loop, 0.4 to 1.
  for (KtNat32 i = 0; ok && i < n && discs; ++i) {
    ok = g.segment(from, discs[i]);
    from = discs[i];
  }
  if (ok) ok = g.segment(from, t1);
  if (!ok) {
    // The points appended so far hang from first, so freeing that chain and the record leaves
    // nothing behind; out is still null.
    free_chain(first);
    give(&SfExpandVars::seg_records, r);
    return g.status ? g.status : kBad;
  }
  r->last = g.tail;
  out = r;
  return 0;
}

// An edge record owns its points, while a loop record borrows its first and last from the edge
// records. The flag tells the two apart, so that no point is returned twice.
void free_record(KtCurveSegs *r, bool with_points) {
  if (!r) return;
  if (with_points) free_chain(r->first);
  give(&SfExpandVars::seg_records, r);
}

// The primitive face edges of a loop in ring order.
std::vector<KtSfFaceEdge *> ring_of(KtSfFaceLoop *l) {
  // Stops at the loop's last edge, since next may lead round the ring again. A null loop or one
  // without a first edge gives an empty vector.
  std::vector<KtSfFaceEdge *> out;
  for (KtSfFaceEdge *e = l ? l->first : nullptr; e;) {
    out.push_back(e);
    if (e == l->last) break;
    e = e->next;
  }
  return out;
}

/* ---- iso-parameter intersections ----------------------------------------------------------------- */

KtDouble coordinate(const KtDouble *uv, KtNat32 index) { return uv[index ? 1 : 0]; }

// Nearness is tested first, so a coordinate a hair to either side of w counts as on the line and
// not as a crossing.
KtNat32 kind_of(KtDouble c, KtDouble w) { return same(c, w) ? KI_ISO_ON : c < w ? KI_ISO_BELOW : KI_ISO_ABOVE; }

// One point of the walk along the edge. Its kind is filled in once all points are gathered.
struct Visit {
  KtDouble uv[2];
  KtDouble t;
  KtNat32 kind;
};

// The intersections of one call, sorted by t times the sign.
struct IsoList {
  KtIsoIntersection *first = nullptr;
  KtNat32 count = 0;
  KtDouble sign = 1;
  // Set when a record could not be had. Later inserts then do nothing, and the caller releases
  // what the list already holds.
  bool failed = false;

  void insert(KtNat32 before, KtNat32 after, KtDouble t) {
    if (failed) return;
    auto *r = take<KtIsoIntersection>(&SfExpandVars::intersections);
    if (!r) {
      failed = true;
      return;
    }
    r->t = t;
    r->before = static_cast<KtNat8>(before);
    r->after = static_cast<KtNat8>(after);
    // Passes records with an equal t, so ties keep the order of insertion. With sign -1, t values
    // 0.3 and 0.8 compare as -0.3 and -0.8, which puts 0.8 first, as a backward walk meets them.
    KtIsoIntersection **at = &first;
    while (*at && !((*at)->t * sign > t * sign)) at = &(*at)->next;
    r->next = *at;
    *at = r;
    ++count;
  }
};

struct IsoQuery {
  KtSurfCurve *curve;
  KtNat32 index;
  KtDouble w;

  bool on_line_at(KtDouble t) {
    KtDouble uv[2];
    return ks_sf_curve_uv(curve, t, uv) == 0 && same(coordinate(uv, index), w);
  }
  // The last parameter still on the line walking from `from` toward `toward` in
  // steps of a thousandth, never past `toward`.
  KtDouble stay_on_line(KtDouble from, KtDouble toward) {
    // Zero when both parameters coincide; the loop is then skipped and the starting parameter
    // comes back. It is negative when walking backwards.
    const KtDouble step = kOnLineStep * (toward - from);
    KtDouble t = from;
    for (int i = 1; i <= 1000 && step != 0; ++i) {
      // Computed from the start each time so that rounding does not build up, with the last step
      // landing exactly on toward. Going from 0 to 2 on a curve that leaves the line at 0.005, the
      // tests at 0.002 and 0.004 pass, 0.006 fails, and 0.004 is returned.
      const KtDouble next = i == 1000 ? toward : from + i * step;
      if (!on_line_at(next)) break;
      t = next;
    }
    return t;
  }
  // The point between a and b (on opposite sides) where the coordinate is w.
  Visit crossing(const Visit &a, const Visit &b) {
    // The result starts as a copy of a and keeps a's kind, which is why the caller sets the kind
    // afterwards.
    Visit lo = a, hi = b, x = a;
    auto eval = [&](KtDouble t) {
      x.t = t;
      ks_sf_curve_uv(curve, t, x.uv);
      return coordinate(x.uv, index);
    };
    for (int i = 0; i < kFalsePositionSteps; ++i) {
      const KtDouble ca = coordinate(lo.uv, index), cb = coordinate(hi.uv, index);
      // Equal coordinates would make the interpolation below divide by zero; bisection takes over.
      if (ca == cb) break;
      // Places the guess where a straight line between the ends would meet w. With coordinates 1
      // at t = 0 and 4 at t = 1 and w = 2, the guess is t = 1/3.
      const KtDouble c = eval(lo.t + (hi.t - lo.t) * (w - ca) / (cb - ca));
      if (near(c, w, 1e-12)) return x;
      (kind_of(c, w) == a.kind ? lo : hi) = x;
    }
    // Bisection starts again from the original pair and not from the narrowed one, so it does not
    // depend on how far false position got.
    KtDouble ta = a.t, tb = b.t;
    for (int i = 0; i < kBisectionSteps; ++i) {
      const KtDouble c = eval(0.5 * (ta + tb));
      if ((i == 0 && near(c, w, 1e-12)) || near(c, w, 1e-10)) break;
      // Ends the halving when the interval is down to rounding size, where a steep coordinate may
      // still not come near enough to w.
      if (std::fabs(tb - ta) < (1 + std::fabs(ta) + std::fabs(tb)) * 1e-15) break;
      (kind_of(c, w) == a.kind ? ta : tb) = x.t;
    }
    return x;
  }
  // The intersections at an on-line point q between p and n (either may be none).
  void at_point(IsoList &list, const Visit *p, const Visit &q, const Visit *n) {
    const KtDouble tq = q.t;
    // These two read p and n, so they are called just where that neighbour is known to exist. They
    // are called on demand because one walk can evaluate the curve up to 1000 times.
    auto back = [&] { return stay_on_line(tq, p->t); };
    auto fwd = [&] { return stay_on_line(tq, n->t); };
    if (!p && !n) return list.insert(KI_ISO_END, KI_ISO_END, tq);
    if (!p) {
      if (n->kind == KI_ISO_ON) return list.insert(KI_ISO_END, KI_ISO_ON, tq);
      // The curve may follow the line a little way past q before leaving it. If so there are two
      // records, the start on the line and the later departure; otherwise one record covers both.
      const KtDouble f = fwd();
      if (same(f, tq)) return list.insert(KI_ISO_END, n->kind, tq);
      list.insert(KI_ISO_END, KI_ISO_ON, tq);
      return list.insert(KI_ISO_ON, n->kind, f);
    }
    if (!n) {
      if (p->kind == KI_ISO_ON) return list.insert(KI_ISO_ON, KI_ISO_END, tq);
      const KtDouble b = back();
      if (same(b, tq)) return list.insert(p->kind, KI_ISO_END, tq);
      list.insert(p->kind, KI_ISO_ON, b);
      return list.insert(KI_ISO_ON, KI_ISO_END, tq);
    }
    // The inside of a run along the line yields nothing, as the run is described by the records at
    // its two ends.
    if (p->kind == KI_ISO_ON && n->kind == KI_ISO_ON) return;
    // The run may go on beyond the stored point q, so its end is searched for towards n; the entry
    // below is searched for towards p in the same way.
    if (p->kind == KI_ISO_ON) return list.insert(KI_ISO_ON, n->kind, fwd());
    if (n->kind == KI_ISO_ON) return list.insert(p->kind, KI_ISO_ON, back());
    const KtDouble b = back();
    if (!same(b, tq)) {
      list.insert(p->kind, KI_ISO_ON, b);
      return list.insert(KI_ISO_ON, n->kind, fwd());
    }
    const KtDouble f = fwd();
    // On the line at a single point: different kinds before and after mean a crossing, equal kinds
    // a touch.
    if (same(f, tq)) return list.insert(p->kind, n->kind, tq);
    list.insert(p->kind, KI_ISO_ON, tq);
    list.insert(KI_ISO_ON, n->kind, f);
  }
};

// Polylines are stored on the primitive's edges. A converted face edge refers to its primitive
// edge through third, so the lookup is redirected there.
KtSfFaceEdge *owner_edge(KtSfFaceEdge *e) {
  if (e && ks_sf_type(&e->h) == KI_SF_FACE_EDGE && ks_sf_type(e->third) == KI_SF_PRIM_FACE_EDGE)
    return reinterpret_cast<KtSfFaceEdge *>(e->third);
  return e;
}

// The same redirection for loops, where the link to the primitive loop is held in the face field.
KtSfFaceLoop *prim_loop_of(KtSfFaceLoop *l) {
  if (l && ks_sf_type(&l->h) == KI_SF_FACE_LOOP && ks_sf_type(l->face) == KI_SF_PRIM_FACE_LOOP)
    return reinterpret_cast<KtSfFaceLoop *>(l->face);
  return l;
}

// On means that the box reaches the line, not that the curve does. For a u range of 1 to 3, w = 5
// gives below, w = 0 gives above, and w = 3 gives on because of the tolerance.
KtNat32 classify_box(const KtCurveSegs &r, KtDouble w, KtNat32 index) {
  const KtDouble lo = index ? r.v_min : r.u_min, hi = index ? r.v_max : r.u_max;
  if (hi < w && !same(hi, w)) return KI_ISO_BELOW;
  if (lo > w && !same(lo, w)) return KI_ISO_ABOVE;
  return KI_ISO_ON;
}

}  // namespace

/* ---- records --------------------------------------------------------------------------------------- */

KtStatus KsInitialiseIntersectSegs(void) {
  SfExpandVars *x = ks_sf_expand();
  if (!x) return kBad;
  const std::pair<KtFreeList SfExpandVars::*, std::pair<KtNat32, KtNat32>> lists[] = {
      {&SfExpandVars::seg_points, {kPointList, sizeof(KtCurveSeg)}},
      {&SfExpandVars::seg_records, {kRecordList, sizeof(KtCurveSegs)}},
      {&SfExpandVars::intersections, {kIntersectionList, sizeof(KtIsoIntersection)}},
      {&SfExpandVars::loop_intersections, {kLoopIntersectionList, sizeof(KtLoopIntersection)}}};
  // Lists that already exist are left alone, so a call after a partial failure creates just those
  // still wanting.
  for (const auto &[list, spec] : lists)
    if (!(x->*list)) {
      x->*list = KiFreeListCreate(spec.first, spec.second);
      if (!(x->*list)) return kNoMemory;
    }
  return 0;
}

KtStatus KsPurgeIntersectSegs(void) {
  SfExpandVars *x = ks_sf_expand();
  if (!x) return 0;
  KtStatus s = 0;
  for (KtFreeList l : {x->seg_points, x->seg_records, x->intersections, x->loop_intersections})
    if (l) s |= KiFreeListPurge(l);
  return s;
}

KtStatus KsTerminateIntersectSegs(void) {
  SfExpandVars *x = ks_sf_expand();
  if (!x) return 0;
  KtStatus s = 0;
  // Goes through the addresses of the handles so that each can be cleared; take then yields null
  // until the lists are created again.
  for (KtFreeList *l : {&x->seg_points, &x->seg_records, &x->intersections, &x->loop_intersections})
    if (*l) {
      s |= KiFreeListDestroy(*l);
      *l = nullptr;
    }
  return s;
}

KtCurveSeg *KsCurveSegCreate(const KtDouble *uv, KtDouble t) {
  auto *p = take<KtCurveSeg>(&SfExpandVars::seg_points);
  if (!p) return nullptr;
  *p = {uv ? uv[0] : 0, uv ? uv[1] : 0, nullptr, t};
  return p;
}

// The point is written even when the evaluation fails, and the status is what tells the caller so.
KtStatus KsCurveSegInit(KtCurveSeg *p, KtSurfCurve *c, KtCurveSeg *next, KtDouble t) {
  if (!p) return kBad;
  KtDouble uv[2] = {0, 0};
  const KtStatus s = ks_sf_curve_uv(c, t, uv);
  *p = {uv[0], uv[1], next, t};
  return s;
}

KtCurveSegs *ks_sf_edge_segments(KtPrim *p, KtSfFaceEdge *e) {
  void **slot = ks_sf_segments_slot(p, owner_edge(e));
  return slot ? static_cast<KtCurveSegs *>(*slot) : nullptr;
}

KtCurveSegs *ks_sf_loop_segments(KtPrim *p, KtSfFaceLoop *l) {
  void **slot = ks_sf_segments_slot(p, prim_loop_of(l));
  return slot ? static_cast<KtCurveSegs *>(*slot) : nullptr;
}

// A face edge whose block has no room for its polyline cannot keep one: the loop's
// records are then not built (and nothing is left allocated).
KtStatus KsPrimFaceLoopIntersectBegin(KtPrim *p, KtSfFaceLoop *l, const KtDouble *, void **slot) {
  if (!l || !slot) return kBad;
  auto *loop = take<KtCurveSegs>(&SfExpandVars::seg_records);
  if (!loop) return kNoMemory;
  const std::vector<KtSfFaceEdge *> edges = ring_of(l);
  if (edges.empty()) {
    give(&SfExpandVars::seg_records, loop);
    return 0;
  }
  // Records are gathered here and stored in the edges' slots only after all of them exist, so a
  // failure halfway leaves every slot as it was.
  std::vector<KtCurveSegs *> made;
  KtStatus s = 0;
  for (KtSfFaceEdge *e : edges) {
    // Checked for each edge before its polyline is built, which lets the storing loop below use
    // the slots without a test.
    void **at = ks_sf_segments_slot(p, e);
    KtCurveSegs *r = nullptr;
    s = at ? segment_face_edge(e, r) : kBad;
    if (KI_FAILED(s) || s) break;
    made.push_back(r);
  }
  if (made.size() != edges.size()) {
    for (KtCurveSegs *r : made) free_record(r, true);
    give(&SfExpandVars::seg_records, loop);
    return s ? s : kBad;
  }
  *loop = *made[0];
  // The loop record began as a copy of the first edge's, so its box is already valid and is
  // widened here to cover the rest.
  for (size_t i = 0; i < edges.size(); ++i) {
    *ks_sf_segments_slot(p, edges[i]) = made[i];
    const KtCurveSegs &r = *made[i];
    loop->u_min = std::fmin(loop->u_min, r.u_min);
    loop->u_max = std::fmax(loop->u_max, r.u_max);
    loop->v_min = std::fmin(loop->v_min, r.v_min);
    loop->v_max = std::fmax(loop->v_max, r.v_max);
  }
  loop->last = made.back()->last;
  *slot = loop;
  return 0;
}

// Only the curve-segment values are cleared: the entities keep their blocks.
KtStatus KsPrimFaceLoopIntersectEnd(KtPrim *p, KtSfFaceLoop *l) {
  if (!l) return 0;
  if (void **slot = ks_sf_segments_slot(p, l)) {
    // Frees the record alone, since its points belong to the edge records released below.
    free_record(static_cast<KtCurveSegs *>(*slot), false);
    *slot = nullptr;
  }
  for (KtSfFaceEdge *e : ring_of(l))
    if (void **at = ks_sf_segments_slot(p, e)) {
      free_record(static_cast<KtCurveSegs *>(*at), true);
      *at = nullptr;
    }
  return 0;
}

/* ---- iso-parameter intersections ---------------------------------------------------------------------- */

KtStatus KsFaceEdgeIsoParamIntersections(KtPrim *p, KtSfFaceEdge *e, KtDouble ts, KtDouble te, KtDouble w,
                                         KtNat32 index, KtNat32 *count, KtIsoIntersection **first) {
  // Returns on when there are intersections, otherwise the side the edge lies on, or a failure
  // status. Clearing the outputs first means that early returns report none.
  if (count) *count = 0;
  if (first) *first = nullptr;
  KtCurveSegs *r = ks_sf_edge_segments(p, e);
  if (!e || !e->curve || !r) return kBad;
  const KtNat32 side = classify_box(*r, w, index);
  // The box is that of the whole edge, so a miss settles any part of it from ts to te without
  // looking at the points.
  if (side != KI_ISO_ON) return side;
  IsoList list;
  list.sign = ts > te ? -1.0 : 1.0;
  IsoQuery q{ks_sf_surf_curve(e->curve), index, w};
  // The points visited: ts, the stored points strictly between, te.
  std::vector<Visit> pts;
  // Prefers the stored point when t matches one, and evaluates the curve otherwise.
  auto visit = [&](KtDouble t) {
    for (KtCurveSeg *s = r->first; s; s = s->next)
      if (same(s->t, t)) {
        pts.push_back({{s->u, s->v}, s->t, 0});
        return;
      }
    KtCurveSeg temp{};
    KsCurveSegInit(&temp, ks_sf_surf_curve(e->curve), nullptr, t);
    pts.push_back({{temp.u, temp.v}, t, 0});
  };
  visit(ts);
  // A range of one point has no neighbours to compare: it is either on the line, recorded as an
  // end on both sides, or off it.
  if (ts == te) {
    Visit &v = pts[0];
    v.kind = kind_of(coordinate(v.uv, index), w);
    if (v.kind == KI_ISO_ON) list.insert(KI_ISO_END, KI_ISO_END, v.t);
  } else {
    const KtDouble lo = std::fmin(ts, te), hi = std::fmax(ts, te);
    const size_t between = pts.size();
    for (KtCurveSeg *s = r->first; s; s = s->next)
      if (s->t > lo && s->t < hi && !same(s->t, ts) && !same(s->t, te)) pts.push_back({{s->u, s->v}, s->t, 0});
    // The stored points run upwards in t. For ts = 0.9 and te = 0.1, stored points 0.25, 0.5 and
    // 0.75 are turned round, giving 0.9, 0.75, 0.5, 0.25, 0.1.
    if (list.sign < 0) std::reverse(pts.begin() + between, pts.end());
    visit(te);
    for (Visit &v : pts) v.kind = kind_of(coordinate(v.uv, index), w);
    for (size_t i = 0; i < pts.size(); ++i) {
      if (pts[i].kind == KI_ISO_ON)
        q.at_point(list, i ? &pts[i - 1] : nullptr, pts[i], i + 1 < pts.size() ? &pts[i + 1] : nullptr);
      if (i + 1 < pts.size() && (pts[i].kind | pts[i + 1].kind) == 3u) {
        // The crossing lies inside a piece and not at a visited point. It is handed to at_point
        // with the piece's ends as neighbours, so a short run along the line there is found too.
        Visit x = q.crossing(pts[i], pts[i + 1]);
        x.kind = KI_ISO_ON;
        q.at_point(list, &pts[i], x, &pts[i + 1]);
      }
    }
  }
  if (list.failed) {
    KsFaceEdgeIntDataDestroy(list.first);
    return kNoMemory;
  }
  if (count) *count = list.count;
  if (first) {
    *first = list.first;
  } else {
    KsFaceEdgeIntDataDestroy(list.first);
  }
  // Without intersections the visited points all lie on one side, so the last one speaks for the
  // edge.
  return list.count ? KI_ISO_ON : pts.back().kind;
}

// Strings the edges' intersections together in ring order, each with its edge and the edge walked
// before it. That previous edge is null for the first one, even in a closed loop.
KtStatus KsFaceLoopIsoParamIntersections(KtPrim *p, KtSfFaceLoop *l, KtDouble w, KtNat32 index, KtNat32 *count,
                                         KtLoopIntersection **first) {
  if (count) *count = 0;
  if (first) *first = nullptr;
  if (!l) return kBad;
  KtLoopIntersection *head = nullptr, **tail = &head;
  KtNat32 total = 0;
  KtStatus result = 0;
  bool any_on = false;
  KtSfFaceEdge *previous = nullptr;
  KtSfFaceEdge *e = ks_get_first_face_edge(l), *last = ks_get_last_face_edge(l);
  for (; e; e = ks_get_next_face_edge(e)) {
    KtNat32 n = 0;
    KtIsoIntersection *chain = nullptr;
    result = KsFaceEdgeIsoParamIntersections(p, e, e->start, ks_sf_finish(e), w, index, &n, &chain);
    // Kinds are small numbers; failures are statuses beyond them.
    bool ok = result <= KI_ISO_END;
    for (KtIsoIntersection *i = chain; ok && i;) {
      KtIsoIntersection *next = i->next;
      auto *li = take<KtLoopIntersection>(&SfExpandVars::loop_intersections);
      if (!li) {
        // Releases this record and those after it, which no loop record owns yet; the ones already
        // wrapped go with head below.
        KsFaceEdgeIntDataDestroy(i);
        ok = false;
        break;
      }
      // Cuts the record from its chain so that each loop record owns exactly one.
      // KsFaceLoopIntDataDestroy frees a whole chain per loop record and would otherwise free the
      // later ones again.
      i->next = nullptr;
      *li = {i, e, previous, nullptr};
      *tail = li;
      tail = &li->next;
      i = next;
    }
    if (!ok) {
      KsFaceLoopIntDataDestroy(head);
      return result > KI_ISO_END ? result : kNoMemory;
    }
    total += n;
    any_on |= result == KI_ISO_ON;
    previous = e;
    if (e == last) break;
  }
  if (count) *count = total;
  if (first) {
    *first = head;
  } else {
    KsFaceLoopIntDataDestroy(head);
  }
  // One edge on the line decides for the loop; failing that, the last edge's side is returned, or
  // 0 for a loop without edges.
  return any_on ? KI_ISO_ON : result;
}

KtNat32 KsFaceLoopIsoParamClassify(KtPrim *p, KtSfFaceLoop *l, KtDouble w, KtNat32 index) {
  KtCurveSegs *r = ks_sf_loop_segments(p, l);
  // Without a record the answer is on, which makes KsFaceLoopSplit walk the loop edge by edge
  // instead of moving it whole.
  return r ? classify_box(*r, w, index) : KI_ISO_ON;
}

// For a span running along the line, chooses the side to the left of its direction, with u drawn
// rightwards and v upwards. On a line of constant u, v going from 0 to 1 gives below, the smaller
// u; on a line of constant v, u going from 0 to 1 gives above.
KtNat32 KsFaceEdgeClassifyOnSegment(KtSfFaceEdge *e, KtDouble t1, KtDouble t2, KtNat32 index) {
  KtDouble a[2] = {0, 0}, b[2] = {0, 0};
  if (e) {
    ks_sf_curve_uv(e->curve, t1, a);
    ks_sf_curve_uv(e->curve, t2, b);
  }
  if (index == 0) return b[1] > a[1] ? KI_ISO_BELOW : KI_ISO_ABOVE;
  return b[0] > a[0] ? KI_ISO_ABOVE : KI_ISO_BELOW;
}

KtNat32 KsFaceEdgePointClassify(void) { return 0; }

void KsFaceEdgeIntDataDestroy(KtIsoIntersection *i) {
  while (i) {
    KtIsoIntersection *next = i->next;
    give(&SfExpandVars::intersections, i);
    i = next;
  }
}

void KsFaceLoopIntDataDestroy(KtLoopIntersection *l) {
  while (l) {
    KtLoopIntersection *next = l->next;
    KsFaceEdgeIntDataDestroy(l->intersection);
    give(&SfExpandVars::loop_intersections, l);
    l = next;
  }
}
