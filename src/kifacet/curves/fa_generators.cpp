// Generator lines of a face: its trimming loops and lines of constant u and of
// constant v, faceted like any curve into an open polyline each (or drawn through
// the view's paths). The iso-lines are evaluated through two small curve classes
// over the surface; with the generator mode on they are cut to the parts inside
// the trimming loops, whose parameter-space polylines are collected while the
// loops themselves are faceted.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "fa_facet.h"
#include "kimemman.h"
#include "kiview.h"

namespace {

using namespace fa;

constexpr KtNat32 kCurveList = 0xD0011u;
constexpr KtNat32 kUType = 0xD0001u, kVType = 0xD0002u;
constexpr KtNat32 kPeriodicU = 0x1000u, kPeriodicV = 0x2000u;
constexpr KtNat32 kStepFailed = 0x2, kStepMemory = 0x4, kStepInterrupted = 0x40;
constexpr KtNat32 kClipNearPlane = 1;
constexpr KtStatus kNoProperty = 2;
// The answer when the generator facet data cannot be set up.
constexpr KtNat32 kInitFailed = 1;

/* ---- generator curves ------------------------------------------------------------------------------------ */

struct GenCurve {
  // Must stay the first member: gen() casts a KtCurve pointer straight to GenCurve, and
  // KsGenCurveDestroy hands the same address back to the pool the whole record came from.
  KtCurve base;
  KtSurfaceObject *surface;
  // The constant parameter of the iso-line. line() rewrites it before each line, so one curve
  // object serves every line of a direction and must not be shared between lines that are alive
  // together.
  KtDouble fixed;
};

GenCurve *gen(KtCurve *c) { return reinterpret_cast<GenCurve *>(c); }
// Answers null for a curve without a surface, so the class functions below test the table once and
// need no separate surface check.
KtSurfaceObjectClass *table_of(KtCurve *c) { return gen(c)->surface ? gen(c)->surface->table : nullptr; }
KtNat32 flags_of(KtCurve *c) { return gen(c)->surface ? gen(c)->surface->flags : 0; }

// A u-generator curve has u fixed and runs along v; a v-generator curve the other way.
template <bool U> void uv_at(KtCurve *c, KtDouble t, KtDouble *uv) {
  // With fixed = 0.25 and t = 0.7 a u-generator gives uv (0.25, 0.7), a v-generator (0.7, 0.25).
  // Each evaluation goes through here, so this is where the meaning of the two template values is
  // settled.
  uv[0] = U ? gen(c)->fixed : t;
  uv[1] = U ? t : gen(c)->fixed;
}

KtStatus gcurve_destroy(KtCurve *c) { return KsGenCurveDestroy(c); }
template <bool U> const char *gcurve_name(KtCurve *) { return U ? "u-generator-curve" : "v-generator-curve"; }
template <bool U> KtNat32 gcurve_type(KtCurve *) { return U ? kUType : kVType; }
// The curve runs along the other parameter than the one in its name, so a u-generator reads the
// surface's v flags. The period, range, closure, order and discontinuity functions swap in the
// same way.
template <bool U> KtBoolean gcurve_periodic(KtCurve *c) { return (flags_of(c) & (U ? kPeriodicV : kPeriodicU)) ? 1 : 0; }
template <bool U> KtDouble gcurve_period(KtCurve *c) {
  KtSurfaceObjectClass *t = table_of(c);
  auto period = t ? (U ? t->v_period : t->u_period) : nullptr;
  return period ? period(gen(c)->surface) : 0;
}
template <bool U> KtBoolean gcurve_range(KtCurve *c, KtDouble *lo, KtDouble *hi) {
  KtSurfaceObjectClass *t = table_of(c);
  auto range = t ? (U ? t->v_param_range : t->u_param_range) : nullptr;
  return range ? range(gen(c)->surface, lo, hi) : 0;
}
template <bool U> KtBoolean gcurve_closed(KtCurve *c) {
  return (flags_of(c) & (U ? KI_SURF_FLAG_V_CLOSED : KI_SURF_FLAG_U_CLOSED)) ? 1 : 0;
}
template <bool U> KtInt32 gcurve_order(KtCurve *c) {
  // Order 2 marks a straight line, taken from the surface being linear in the running direction; 0
  // makes no claim about the order.
  return (flags_of(c) & (U ? KI_SURF_FLAG_V_LINEAR : KI_SURF_FLAG_U_LINEAR)) ? 2 : 0;
}
template <bool U> KtNat32 gcurve_discs(KtCurve *c, KtDouble **discs) {
  KtSurfaceObjectClass *t = table_of(c);
  auto d = t ? (U ? t->v_disc : t->u_disc) : nullptr;
  if (!d) {
    // Callers pass an uninitialised or old pointer along with the count, so it is cleared when the
    // surface has no discontinuity function.
    if (discs) *discs = nullptr;
    return 0;
  }
  return d(gen(c)->surface, discs);
}
KtSurfaceObject *gcurve_get_surface(KtCurve *c) { return gen(c)->surface; }
template <bool U> KtStatus gcurve_uv_point(KtCurve *c, KtDouble t, KtDouble *uv) {
  uv_at<U>(c, t, uv);
  return 0;
}
template <bool U> KtStatus gcurve_uv_deriv(KtCurve *c, KtDouble t, KtDouble *uv, KtDouble *duv) {
  uv_at<U>(c, t, uv);
  // The curve's parameter is itself one of the surface's parameters, so its derivative in
  // parameter space is a constant unit vector: (0, 1) along v, (1, 0) along u.
  duv[0] = U ? 0 : 1;
  duv[1] = U ? 1 : 0;
  return 0;
}
template <bool U> KtStatus gcurve_point(KtCurve *c, KtDouble t, KtDouble *point) {
  KtSurfaceObjectClass *tb = table_of(c);
  if (!tb || !tb->point) return kBad;
  KtDouble uv[2];
  uv_at<U>(c, t, uv);
  return tb->point(gen(c)->surface, uv, point);
}
template <bool U> KtStatus gcurve_evaluate(KtCurve *c, KtDouble t, KtDouble *point, KtDouble *deriv) {
  KtSurfaceObjectClass *tb = table_of(c);
  if (!tb || !tb->derivs1) return kBad;
  KtDouble uv[2], p[3], du[3], dv[3];
  uv_at<U>(c, t, uv);
  // The surface writes point and both partials into locals, because either output may be null
  // here: gcurve_deriv passes no point.
  const KtStatus s = tb->derivs1(gen(c)->surface, uv, p, du, dv);
  if (point) std::memcpy(point, p, sizeof p);
  // Moving along a u-generator changes v, so its tangent is the surface's v partial, and the
  // reverse for a v-generator.
  if (deriv) std::memcpy(deriv, U ? dv : du, sizeof du);
  return s;
}
template <bool U> KtStatus gcurve_deriv(KtCurve *c, KtDouble t, KtDouble *deriv) {
  return gcurve_evaluate<U>(c, t, nullptr, deriv);
}
// a: the property code (as a KtInt32), b: where its value goes.
template <bool U> KtStatus gcurve_prop(KtCurve *c, KtDouble t, void *a, void *b) {
  KtSurfaceObjectClass *tb = table_of(c);
  // A missing property function answers kNoProperty instead of the kBad of the evaluators, so that
  // an absent property can be told from a curve that cannot be evaluated.
  if (!tb || !tb->prop || !a) return kNoProperty;
  KtDouble uv[2];
  uv_at<U>(c, t, uv);
  return tb->prop(gen(c)->surface, uv, b, *static_cast<const KtInt32 *>(a));
}
KtStatus gcurve_debug(KtCurve *) { return 0; }

// Slots not assigned here stay null through the value initialisation. The table is returned by
// value and kept in the working block, since KiCurveInitialise writes into it later.
template <bool U> KtCurveClass make_class() {
  KtCurveClass t{};
  t.destroy = gcurve_destroy;
  t.name = gcurve_name<U>;
  t.type = gcurve_type<U>;
  t.periodic = gcurve_periodic<U>;
  t.period = gcurve_period<U>;
  t.param_range = gcurve_range<U>;
  t.closed = gcurve_closed<U>;
  t.order = gcurve_order<U>;
  t.discs = gcurve_discs<U>;
  t.get_surface = gcurve_get_surface;
  t.t_to_uv_point = gcurve_uv_point<U>;
  t.t_to_uv_deriv = gcurve_uv_deriv<U>;
  t.t_to_point = gcurve_point<U>;
  t.t_to_deriv = gcurve_deriv<U>;
  t.t_to_prop = gcurve_prop<U>;
  t.evaluate = gcurve_evaluate<U>;
  t.debug = gcurve_debug;
  return t;
}

/* ---- the thread's working block ---------------------------------------------------------------------------- */

// A loop's points in parameter space, in the order they were faceted.
struct Polyline {
  KtDouble *points; /* u, v pairs */
  KtNat32 count, capacity;
  // Holds real limits only once count is above zero; a new polyline starts with the inverted box
  // 1, 0, 1, 0, which is why the clipping code tests count first.
  KtDouble box[4]; /* u min, u max, v min, v max */
  Polyline *next;
};

// One block per context. The curves made by KsGenCurveCreate point at the class tables inside it,
// so the block has to outlive them.
struct GenWork {
  FaFacetData facet;
  KtCurveClass u_class, v_class;
  // Zero until the first edge of a loop has been faceted. While it is set, ks_fa_collect_begin
  // opens no new polyline, so the edges of a loop join into one.
  KtBoolean loop_started;
  // Set only while the trimming loops are faceted. The iso-lines go through the same call-backs,
  // and with this still set their points would be added to the loops' polylines.
  KtBoolean collecting;
  Polyline *polylines;
  KtInt32 kind;
  KtFacetInterruptFunc interrupt;  // the caller's poll, asked about `interrupted`
  KtPrim *interrupted;
};

FaContext *context() { return KsFacetGetContext(); }
GenWork *work() {
  FaContext *c = context();
  return c ? static_cast<GenWork *>(c->generators.work) : nullptr;
}

// The facet data polls without arguments; the caller's poll is asked about the
// primitive whose generators are being made.
KtBoolean poll_interrupt(void) {
  const GenWork *w = work();
  return w && w->interrupt && w->interrupt(w->interrupted) ? 1 : 0;
}

GenWork *make_work() {
  auto *w = static_cast<GenWork *>(KiAllocate(sizeof(GenWork)));
  if (!w) return nullptr;
  // Has to come before the class tables are filled. The zeroes give an empty polyline list, no
  // interrupt function and both collection switches off.
  std::memset(static_cast<void *>(w), 0, sizeof *w);
  w->u_class = make_class<true>();
  w->v_class = make_class<false>();
  return w;
}

// The list head is reset at the end, so a second call does nothing. It runs before and after each
// face as well as at termination.
void free_polylines(GenWork *w) {
  for (Polyline *p = w->polylines; p;) {
    Polyline *next = p->next;
    if (p->points) KiDeallocate(p->points);
    KiDeallocate(p);
    p = next;
  }
  w->polylines = nullptr;
}

/* ---- vertex call-backs ------------------------------------------------------------------------------------- */

bool collecting(const GenWork *w) { return w && w->collecting && KsGetFacetGeneratorMode(); }

void uv_begin(const KtDouble *uv) {
  // Collection depends on three things: the loops are being faceted, the generator mode is on, and
  // the faceter supplied a uv. A null uv is passed over without ending the polyline.
  if (collecting(work()) && uv) ks_fa_collect_begin(uv);
}
void uv_add(const KtDouble *uv) {
  if (collecting(work()) && uv) ks_fa_collect_add(uv);
}

KtVert *make_vertex(FaFacetData *fd, KtDouble t, const KtDouble *uv, const KtDouble *point, const KtDouble *tangent,
                    const KtFloat *projected) {
  return KsFacetDataCreateVertex(fd, t, uv, point, nullptr, tangent, nullptr, projected, nullptr);
}

void draw(FaFacetData *fd, const KtDouble *point, const KtFloat *projected) {
  // Projected coordinates are used only when the facet data says the screen form was given and
  // this vertex has one. Otherwise the model-space point is narrowed to single precision.
  if ((fd->content_flags & kFdScreenGiven) && projected) {
    const KtHPoint h{projected[0], projected[1], projected[2], projected[3]};
    KiPathPoint4(&h);
  } else {
    const KtPoint p{static_cast<KtFloat>(point[0]), static_cast<KtFloat>(point[1]), static_cast<KtFloat>(point[2])};
    KiPathPoint3(&p);
  }
}

void begin_polyline_set(FaFacetData *fd, KtDouble t, const KtDouble *uv, const KtDouble *point,
                        const KtDouble *tangent, const KtFloat *projected) {
  uv_begin(uv);
  KsFacetDataBeginPoly(fd, point, make_vertex(fd, t, uv, point, tangent, projected));
}
void add_vertex_to_polyline_set(FaFacetData *fd, KtDouble t, const KtDouble *uv, const KtDouble *point,
                                const KtDouble *tangent, const KtFloat *projected) {
  uv_add(uv);
  KsFacetDataAddVertex(fd, point, make_vertex(fd, t, uv, point, tangent, projected));
}
void end_polyline_set(FaFacetData *fd, KtDouble t, const KtDouble *uv, const KtDouble *point,
                      const KtDouble *tangent, const KtFloat *projected) {
  // The last point of an edge is both collected and stored before the output polyline is closed.
  // Each edge closes its own output polyline, while the collected one stays open for the loop's
  // next edge.
  uv_add(uv);
  KsFacetDataAddVertex(fd, point, make_vertex(fd, t, uv, point, tangent, projected));
  KsFacetDataEndPoly(fd);
}

void begin_drawing(FaFacetData *fd, KtDouble, const KtDouble *uv, const KtDouble *point, const KtDouble *,
                   const KtFloat *projected) {
  uv_begin(uv);
  KiPathBegin();
  draw(fd, point, projected);
}
void draw_to(FaFacetData *fd, KtDouble, const KtDouble *uv, const KtDouble *point, const KtDouble *,
             const KtFloat *projected) {
  uv_add(uv);
  draw(fd, point, projected);
}
void end_drawing(FaFacetData *fd, KtDouble, const KtDouble *uv, const KtDouble *point, const KtDouble *,
                 const KtFloat *projected) {
  uv_add(uv);
  draw(fd, point, projected);
  KiPathEnd();
}

// Both: the point is collected once.
void begin_curve(FaFacetData *fd, KtDouble t, const KtDouble *uv, const KtDouble *point, const KtDouble *tangent,
                 const KtFloat *projected) {
  begin_drawing(fd, t, uv, point, tangent, projected);
  // begin_drawing has already called uv_begin. Going through begin_polyline_set as well would call
  // it again, and on a loop's first edge that would open a second collected polyline.
  KsFacetDataBeginPoly(fd, point, make_vertex(fd, t, uv, point, tangent, projected));
}
void add_point_to_curve(FaFacetData *fd, KtDouble t, const KtDouble *uv, const KtDouble *point,
                        const KtDouble *tangent, const KtFloat *projected) {
  draw_to(fd, t, uv, point, tangent, projected);
  KsFacetDataAddVertex(fd, point, make_vertex(fd, t, uv, point, tangent, projected));
}
void end_curve(FaFacetData *fd, KtDouble t, const KtDouble *uv, const KtDouble *point, const KtDouble *tangent,
               const KtFloat *projected) {
  end_drawing(fd, t, uv, point, tangent, projected);
  KsFacetDataAddVertex(fd, point, make_vertex(fd, t, uv, point, tangent, projected));
  KsFacetDataEndPoly(fd);
}

struct CallBacks {
  KtCurveVertexFunc begin, add, end;
};
// The default case stands for kGenBoth: KsPrimFaceCreateGenerators turns away kinds outside
// kGenPolylines to kGenBoth before it gets here.
CallBacks callbacks_of(KtInt32 kind) {
  switch (kind) {
    case kGenPolylines: return {begin_polyline_set, add_vertex_to_polyline_set, end_polyline_set};
    case kGenDrawn: return {begin_drawing, draw_to, end_drawing};
    default: return {begin_curve, add_point_to_curve, end_curve};
  }
}

// The vertex property the output asks for, from the surface at the vertex's uv.
KtStatus curve_data_prop(const FaSurfaceRecord *surface, KtDouble, const KtDouble uv[2], KtNat32 code, void *value) {
  if (!surface || !surface->surface) return kBad;
  KtDouble point[2] = {uv[0], uv[1]};
  return surface_data_prop(surface->surface, point, static_cast<KtInt32>(code), static_cast<KtDouble *>(value));
}

KtBoolean project_with_view(void *view, const KtDouble point[3], KtFloat out[4]) {
  KtHPoint h{};
  const KtInt32 ok = KsFacetViewProjectPoint(static_cast<const KtFacetView *>(view), point, &h);
  out[0] = h.x, out[1] = h.y, out[2] = h.z, out[3] = h.w;
  return ok != 0;
}

/* ---- clipping --------------------------------------------------------------------------------------------------- */

struct Crossing {
  // The position along the iso-line, that is, in the parameter that varies on it.
  KtDouble value;
  // The side the reversed walk goes to: -1 for smaller, 1 for larger values of the constant
  // parameter. 0 marks an end of the line's range, which is no crossing.
  KtInt32 direction;
  // Set when the polyline meets the line by starting, resting or ending on it instead of passing
  // straight through. The merge in ks_fa_clip_intervals uses it to drop the second of two records
  // for one passage.
  bool touch;
};

// The tolerance is absolute near zero and grows with the values: t for two numbers near 0, about
// 201 t for two near 100.
bool same(KtDouble a, KtDouble b) {
  const KtDouble t = ks_fa_get_precision_tols()[0];
  return std::fabs(a - b) <= t * (1 + std::fabs(a) + std::fabs(b));
}

KtInt32 side_of(KtDouble c, KtDouble a) {
  if (same(c, a)) return 0;
  return c < a ? -1 : 1;
}

// The crossings of one polyline with the line c = a, walked from its last point
// back to its first.
template <typename Add> void crossings_of(const Polyline &p, int ci, KtDouble a, Add &&add) {
  // ci picks the coordinate that is constant on the line (0 for u, 1 for v), wi the one that runs
  // along it.
  const int wi = 1 - ci;
  const KtInt32 n = static_cast<KtInt32>(p.count);
  auto pt = [&](KtInt32 k) { return p.points + 2 * (n - 1 - k); };  // list order
  KtInt32 arrival = 0;  // the side the walk last came from
  for (KtInt32 k = 0; k < n; ++k) {
    const KtDouble *q = pt(k);
    const KtInt32 s = side_of(q[ci], a);
    const bool has_next = k + 1 < n;
    const KtDouble *r = has_next ? pt(k + 1) : nullptr;
    const KtInt32 ns = has_next ? side_of(r[ci], a) : 0;
    if (s != 0) {
      if (has_next && ns != 0 && ns != s) {
        // The two points lie strictly on opposite sides, so the divisor is not zero. For a = 0.5,
        // a step from 0.2 to 0.8 gives f = 0.5, and if the other coordinate goes from 1 to 3 the
        // crossing is at 2.
        const KtDouble f = (a - q[ci]) / (r[ci] - q[ci]);
        add(Crossing{q[wi] + f * (r[wi] - q[wi]), ns, false});
      }
      arrival = s;
      continue;
    }
    // On the line.
    if (arrival == 0) {
      // The first point of the list, or still on the line since it: leaving to a
      // side touches.
      if (has_next && ns != 0) add(Crossing{q[wi], ns, true});
    } else if (has_next && ns != 0 && ns != arrival) {
      // The walk came from one side, has this single point on the line and leaves to the other
      // side: a plain crossing at the point itself.
      add(Crossing{q[wi], ns, false});
    } else if (has_next && ns == arrival) {
      // Back to the side it came from: no crossing.
    } else {
      // The polyline stays on the line or ends there, so the outcome is still open. A touch away
      // from the arrival side is recorded and arrival is cleared, so that leaving the line later
      // records its own touch. Sides -1, 0, 0, 1 give two touches of direction 1; sides -1, 0, 0,
      // -1 give one of 1 and one of -1.
      add(Crossing{q[wi], -arrival, true});
      arrival = 0;
      continue;
    }
    if (has_next && ns != 0) arrival = ns;
  }
}

// Both limits count, so a loop that only reaches the line with its edge is still walked and can
// give touches.
bool spans(const Polyline &p, int ci, KtDouble a) { return p.count > 0 && p.box[2 * ci] <= a && a <= p.box[2 * ci + 1]; }

// A line that crosses no loop is inside or outside as a whole; the loop nearest
// below it (or else the nearest above) decides.
bool whole_line_inside(const GenWork &w, int ci, KtDouble a, const KtDouble *domain) {
  const int wi = 1 - ci;
  const Polyline *below = nullptr, *above = nullptr;
  for (const Polyline *p = w.polylines; p; p = p->next) {
    if (p->count == 0) continue;
    // Among the loops starting below a, the one reaching highest is nearest; above a, the one
    // starting lowest. Loops that start exactly at a are passed over.
    if (p->box[2 * ci] < a) {
      if (!below || p->box[2 * ci + 1] > below->box[2 * ci + 1]) below = p;
    } else if (p->box[2 * ci] > a) {
      if (!above || p->box[2 * ci] < above->box[2 * ci]) above = p;
    }
  }
  const Polyline *P = below ? below : above;
  if (!P) return true;
  const bool p_above = !below;
  const KtDouble lo = P->box[2 * ci], hi = P->box[2 * ci + 1];
  const KtDouble *first = P->points, *last = P->points + 2 * (P->count - 1);
  // The loop is flat in the constant parameter, so no line through its middle can tell its sense.
  // The direction of its last segment is used instead, and the answer is mirrored when the loop
  // lies above.
  if (same(lo, hi)) {
    if (P->count < 2) return true;
    const KtDouble *before = last - 2;
    const bool increasing = last[wi] > before[wi];
    return p_above ? increasing : !increasing;
  }
  // The line is judged by a probe through the middle of the chosen loop: the direction of the
  // lowest crossing there gives the loop's sense. For a counter-clockwise unit square and u = 0.5
  // the lowest crossing, at v = 0, has direction -1, so a u-line outside that loop is outside the
  // face. A clockwise loop, as around a hole, gives 1 and the line is inside.
  const KtDouble m = 0.5 * (lo + hi);
  KtInt32 L = 0;
  KtDouble smallest = 0;
  bool found = false;
  crossings_of(*P, ci, m, [&](const Crossing &x) {
    if (!found || x.value < smallest) {
      smallest = x.value;
      L = x.direction;
      found = true;
    }
  });
  bool inside = L != -1;
  const bool open = !(same(first[0], last[0]) && same(first[1], last[1]));
  const KtDouble wlo = P->box[2 * wi], whi = P->box[2 * wi + 1];
  // An open polyline that begins at the domain's lower edge may have no crossing where the edge
  // itself would close it. The lowest crossing found is then the next one, of opposite direction,
  // so the reading of L is reversed. Where its ends lie decides whether that applies: both on the
  // lower edge in the first case, one end on the near side in the other.
  if (open && domain && wlo <= domain[2 * wi]) {
    const bool in_window = whi < domain[2 * wi + 1];
    const bool far_side = p_above ? hi < domain[2 * ci + 1] : lo > domain[2 * ci];
    auto on_min = [&](const KtDouble *e) { return same(e[wi], wlo); };
    auto near_side = [&](const KtDouble *e) { return p_above ? e[ci] < m : e[ci] > m; };
    if (in_window && far_side) {
      if (on_min(first) && on_min(last)) inside = L == -1;
    } else if ((near_side(first) && on_min(first)) || (near_side(last) && on_min(last))) {
      inside = L == -1;
    }
  }
  return inside;
}

}  // namespace

/* ---- collection ---------------------------------------------------------------------------------------------------- */

KtStatus ks_fa_collect_begin(const KtDouble *uv) {
  GenWork *w = work();
  // A later edge of a loop starts where the previous one ended, so its first point is dropped here
  // instead of being stored twice. Without a working block there is nothing to do, which counts as
  // success.
  if (!w || w->loop_started) return 0;
  auto *p = static_cast<Polyline *>(KiAllocate(sizeof(Polyline)));
  if (!p) return kNoMemory;
  *p = Polyline{nullptr, 0, 0, {1, 0, 1, 0}, w->polylines};
  w->polylines = p;
  return ks_fa_collect_add(uv);
}

KtStatus ks_fa_collect_add(const KtDouble *uv) {
  GenWork *w = work();
  // Points go to the head of the list, the polyline opened last, so loops have to be collected one
  // after another.
  Polyline *p = w ? w->polylines : nullptr;
  if (!p) return 0;
  if (p->count == p->capacity) {
    const KtNat32 capacity = p->capacity ? 2 * p->capacity : 16;
    // Capacity counts uv pairs, hence the factor 2: the first block holds 16 pairs, or 32 doubles.
    // The result goes to a local first, so that a failure leaves the polyline with its old array
    // and count.
    auto *grown = static_cast<KtDouble *>(KiReallocate(p->points, capacity * 2 * sizeof(KtDouble)));
    if (!grown) return kNoMemory;
    p->points = grown;
    p->capacity = capacity;
  }
  p->points[2 * p->count] = uv[0];
  p->points[2 * p->count + 1] = uv[1];
  if (p->count == 0) {
    p->box[0] = p->box[1] = uv[0];
    p->box[2] = p->box[3] = uv[1];
  } else {
    p->box[0] = std::min(p->box[0], uv[0]);
    p->box[1] = std::max(p->box[1], uv[0]);
    p->box[2] = std::min(p->box[2], uv[1]);
    p->box[3] = std::max(p->box[3], uv[1]);
  }
  ++p->count;
  return 0;
}

void ks_fa_collect_free(void) {
  if (GenWork *w = work()) free_polylines(w);
}

// Returns the number of ascending cut values on the line at a; first_inside tells whether the
// first interval between them is inside, and the following ones alternate. The caller frees the
// values. A return of 0 with null values covers an empty collection and a lack of memory alike.
KtInt32 ks_fa_clip_intervals(KtBoolean v_line, KtBoolean *first_inside, KtDouble **values, KtDouble a, KtDouble r0,
                             KtDouble r1, const KtDouble *domain) {
  if (values) *values = nullptr;
  GenWork *w = work();
  if (!w || !w->polylines || !values || !first_inside) return 0;
  const int ci = v_line ? 1 : 0;
  KtNat32 n = 2, capacity = 16;
  auto *list = static_cast<Crossing *>(KiAllocate(capacity * sizeof(Crossing)));
  if (!list) return 0;
  // The ends of the range go in as entries without direction, so that they are sorted and merged
  // with the crossings and bound the first and last intervals.
  list[0] = {r1, 0, false};
  list[1] = {r0, 0, false};
  bool grown_failed = false;
  auto add = [&](const Crossing &x) {
    if (n == capacity) {
      auto *g = static_cast<Crossing *>(KiReallocate(list, 2 * capacity * sizeof(Crossing)));
      if (!g) {
        // The old array is still valid and is freed below. The flag gives up the whole clip,
        // because one lost crossing would turn every later interval inside out.
        grown_failed = true;
        return;
      }
      list = g;
      capacity *= 2;
    }
    list[n++] = x;
  };
  for (const Polyline *p = w->polylines; p; p = p->next)
    if (spans(*p, ci, a)) crossings_of(*p, ci, a, add);
  // Taken before merging: 2 means that no loop gave a crossing or touch, even if fewer values are
  // written in the end.
  const KtNat32 entries = n;
  std::stable_sort(list, list + n, [](const Crossing &x, const Crossing &y) { return x.value < y.value; });
  // Equal values with opposite directions cancel; other equal values keep one (the
  // one with a direction); a crossing after a touch of the same direction goes.
  auto *out = static_cast<KtDouble *>(KiAllocate(n * sizeof(KtDouble)));
  if (!out || grown_failed) {
    KiDeallocate(list);
    if (out) KiDeallocate(out);
    return 0;
  }
  KtInt32 written = 0, first_direction_at = -1, first_direction = 0;
  bool any_direction = false;
  const Crossing *previous = nullptr;
  for (KtNat32 i = 0; i < n;) {
    Crossing x = list[i];
    if (i + 1 < n && same(x.value, list[i + 1].value)) {
      const Crossing &y = list[i + 1];
      // Going over and straight back at one place changes nothing along the line, so both records
      // go and the alternation of the intervals is kept.
      if (x.direction && y.direction && x.direction != y.direction) {
        i += 2;
        continue;
      }
      // Typically a range end that falls on a loop. The value is kept once but takes over the
      // direction, which is needed to find the starting state.
      if (!x.direction) x.direction = y.direction, x.touch = y.touch;
      i += 2;
    } else {
      ++i;
    }
    // Where a polyline runs along the line before passing over it, arrival and departure each gave
    // a touch of the same direction. Keeping both would switch inside and outside twice for one
    // passage.
    if (previous && previous->touch && x.direction && previous->direction == x.direction) continue;
    if (x.direction) {
      any_direction = true;
      if (first_direction_at < 0) first_direction_at = written, first_direction = x.direction;
    }
    // Survivors are packed into the front of the same array. This overwrites nothing unread, as i
    // has already moved past at least one entry more than were written. previous points into it,
    // so the list is freed only after the loop.
    list[written] = x;
    previous = &list[written];
    out[written++] = x.value;
  }
  KiDeallocate(list);
  bool inside = true;
  // A lowest crossing of direction -1 enters the face, and the state alternates back from there to
  // the first interval. For u = 0.5, a counter-clockwise unit square and the range -1 to 2, the
  // values are -1, 0, 1, 2. The first direction, -1, is at index 1, which is odd, so the first
  // interval is outside and only 0 to 1 is inside.
  if (first_direction_at >= 0) inside = first_direction == -1 ? (first_direction_at % 2 == 0) : (first_direction_at % 2 == 1);
  if (v_line && entries > 2) {
    // Swapping the two parameters mirrors the loops, so on a v-line the same direction means the
    // opposite. On the unit square the line v = 0.5 enters with direction 1.
    inside = !inside;
  } else if (!any_direction || entries == 2) {
    // Without a usable direction the alternation has no starting point, so the position relative
    // to the nearest loop decides for the whole line.
    inside = whole_line_inside(*w, ci, a, domain);
    if (v_line) inside = !inside;
  }
  *first_inside = inside ? 1 : 0;
  *values = out;
  return written;
}

/* ---- generator curves ---------------------------------------------------------------------------------------------- */

KtCurve *KsGenCurveCreate(KtSurfaceObject *surface, KtDouble fixed, KtInt32 u_flag) {
  FaContext *c = context();
  GenWork *w = work();
  // Needs both KsInitialiseGeneratorCurve, for the pool, and a working block, for the class
  // tables. The curve only refers to the surface and does not take it over.
  if (!c || !w || !c->generators.curves) return nullptr;
  auto *g = static_cast<GenCurve *>(ks_fa_free_list_allocate(c->generators.curves));
  if (!g) return nullptr;
  g->surface = surface;
  g->fixed = fixed;
  // The initialisation fills the class's arc-length slots the first time.
  KiCurveInitialise(&g->base, u_flag ? &w->u_class : &w->v_class);
  return &g->base;
}

KtStatus KsGenCurveDestroy(KtCurve *curve) {
  FaContext *c = context();
  if (!curve) return 0;
  if (!c || !c->generators.curves) return kBad;
  return ks_fa_free_list_deallocate(c->generators.curves, curve);
}

/* ---- building the lines -------------------------------------------------------------------------------------------- */

namespace {

struct Lines {
  GenWork *w;
  KtTransform transform;
  KtUsableFacetRefinement *criteria;
  CallBacks cb;
  // Gathers the step bits of every faceting call. Only kStepFailed stops the work; other bits let
  // it go on but keep the flags from being set on the finished primitive.
  KtStatus status = 0;
  const KtDouble *domain;
};

bool failing(KtStatus s) { return (s & kStepFailed) != 0; }

KtStatus facet(Lines &l, KtCurve *curve, KtDouble t0, KtDouble t1, KtNat32 count, const KtDouble *discs) {
  return KsFacetDiscCurve(curve, l.transform, l.criteria, kClipNearPlane, t0, t1, count, discs, &l.w->facet,
                          l.cb.begin, l.cb.add, l.cb.end);
}

// One iso-line at a, over [r0, r1], cut to the inside of the loops with the mode on.
void line(Lines &l, KtCurve *curve, bool v_line, KtDouble a, KtDouble r0, KtDouble r1, KtNat32 count,
          const KtDouble *discs) {
  // Has to precede the faceting, since the curve reads it at each evaluation.
  gen(curve)->fixed = a;
  KtDouble *values = nullptr;
  KtBoolean inside = 1;
  const KtInt32 k = KsGetFacetGeneratorMode() ? ks_fa_clip_intervals(v_line, &inside, &values, a, r0, r1, l.domain) : 0;
  if (k <= 0) {
    // The whole line is drawn if there is nothing to clip with, and also if clipping gave up,
    // because inside then still has its starting value of 1.
    if (!KsGetFacetGeneratorMode() || !l.w->polylines || inside) l.status |= facet(l, curve, r0, r1, count, discs);
  } else {
    // k values bound k - 1 intervals, and the state flips at each value. The flip is done for
    // skipped intervals too.
    for (KtInt32 i = 0; i + 1 < k && !failing(l.status); ++i) {
      if (inside) l.status |= facet(l, curve, values[i], values[i + 1], count, discs);
      inside = !inside;
    }
  }
  if (values) KiDeallocate(values);
}

// Lines of one direction: n = nu on a closed surface (none at the far end, which is
// the first again), else nu - 1 steps and one more line at the far end (at the near
// end when no lines are asked for).
void lines(Lines &l, KtSurfaceObject *surface, bool u_lines, KtNat32 n_lines) {
  const KtDouble *d = l.domain;
  const KtDouble lo = u_lines ? d[0] : d[2], hi = u_lines ? d[1] : d[3];
  const KtDouble r0 = u_lines ? d[2] : d[0], r1 = u_lines ? d[3] : d[1];
  const bool closed = surface->flags & (u_lines ? KI_SURF_FLAG_U_CLOSED : KI_SURF_FLAG_V_CLOSED);
  KtCurve *curve = KsGenCurveCreate(surface, lo, u_lines ? 1 : 0);
  // A missing pool or working block ends up here as well and is reported as a memory failure.
  if (!curve) {
    l.status |= kStepFailed | kStepMemory;
    return;
  }
  KtDouble *discs = nullptr;
  const KtNat32 count = curve->table->discs ? curve->table->discs(curve, &discs) : 0;
  const KtInt32 n = closed ? static_cast<KtInt32>(n_lines) : static_cast<KtInt32>(n_lines) - 1;
  // Also guards the division. With 4 lines over 0 to 1 a closed surface gets 0, 0.25, 0.5 and
  // 0.75; an open one gets 0, 1/3 and 2/3 here and 1 from the line after the loop.
  if (n > 0) {
    const KtDouble step = (hi - lo) / n;
    KtDouble at = lo;
    for (KtInt32 i = 0; i < n && !failing(l.status); ++i) {
      line(l, curve, !u_lines, at, r0, r1, count, discs);
      at += step;
    }
  }
  // Uses hi itself and not the summed position, so rounding in the steps cannot move the last line
  // off the edge. One line asked for on an open surface gives n = 0, and this line at hi is all
  // there is.
  if (!closed && !failing(l.status)) line(l, curve, !u_lines, n_lines > 0 ? hi : lo, r0, r1, count, discs);
  KsGenCurveDestroy(curve);
}

void loops(Lines &l, KtSfFace *face) {
  for (KtSfFaceLoop *loop = face->first; loop && !failing(l.status); loop = loop->next) {
    l.w->loop_started = 0;
    for (KtSfFaceEdge *fe = loop->first; fe && !failing(l.status);) {
      auto *curve = reinterpret_cast<KtCurve *>(fe->curve);
      if (curve && curve->table) {
        KtDouble *discs = nullptr;
        const KtNat32 count = curve->table->discs ? curve->table->discs(curve, &discs) : 0;
        l.w->facet.curve = curve;
        // The collecting call-backs skip points without a uv. Nothing here takes the flag off
        // again, so it also holds for the iso-lines that follow.
        if (KsGetFacetGeneratorMode()) l.w->facet.content_flags |= kFdParametric;
        l.status |= facet(l, curve, fe->start, ks_sf_finish(fe), count, discs);
      }
      l.w->loop_started = 1;
      // The end is found by comparing with the loop's last edge before following the link, so a
      // chain that links on past it or back to the start is not walked further.
      if (fe == loop->last) break;
      fe = fe->next;
    }
  }
}

}  // namespace

// Runs in a fixed order: the trimming loops first, which also collects their polylines, then the
// u-lines and v-lines cut against them. The answer is a failure word, 0 for success, apart from
// kBad for an unknown kind. On a failed run *out can still receive a primitive, so the word has to
// be looked at as well.
KtNat32 KsPrimFaceCreateGenerators(KtSfFace *face, KtPrim *primitive, KtContents *contents, KtFacetView *view,
                                   KtTransform transform, KtUsableFacetRefinement *criteria, const KtDouble *domain,
                                   const KtDouble *uv_window, KtNat32 nu, KtNat32 nv, KtInt32 kind,
                                   KtFacetInterruptFunc interrupt, KtPrim **out) {
  if (out) *out = nullptr;
  if (kind < kGenPolylines || kind > kGenBoth) return kBad;
  GenWork *w = work();
  if (!w || !face || !face->surface) return kInitFailed;
  KtSurfaceObject *surface = face->surface;
  free_polylines(w);
  w->collecting = 1;
  w->kind = kind;
  // The domain: the surface's window, else its parameter ranges.
  KtDouble d[4] = {0, -1, 0, -1};
  if (domain) std::memcpy(d, domain, sizeof d);
  // Each direction is tested by itself: d starts out inverted, and a given domain that is empty in
  // one direction falls back to the surface's own range for that direction alone.
  if (!(d[0] < d[1]) && surface->table && surface->table->u_param_range) surface->table->u_param_range(surface, &d[0], &d[1]);
  if (!(d[2] < d[3]) && surface->table && surface->table->v_param_range) surface->table->v_param_range(surface, &d[2], &d[3]);
  FaSurfaceRecord record{};
  record.surface = surface;
  std::memcpy(record.range, d, sizeof record.range);
  w->interrupt = interrupt;
  w->interrupted = primitive;
  const bool lines_kept = kind != kGenDrawn;
  std::memset(static_cast<void *>(&w->facet), 0, sizeof w->facet);
  const KtStatus init = KsFacetDataInit(&w->facet, primitive, contents, view, view ? project_with_view : nullptr, 0, 0,
                                        d, uv_window, &record, curve_data_prop, _KsEntityFindProp(0, &face->h),
                                        interrupt ? poll_interrupt : nullptr, lines_kept ? 1 : 0);
  // Puts the block back for the next call: the collecting switch and the interrupt function are
  // cleared here because the normal way out is not reached.
  if (init & kStepFailed) {
    KsFacetDataClean(&w->facet);
    if (w->facet.output) KiPrimitiveDestroy(w->facet.output);
    w->facet.output = nullptr;
    w->collecting = 0;
    w->interrupt = nullptr;
    return kInitFailed;
  }
  Lines l{w, transform, criteria, callbacks_of(kind), 0, d};
  loops(l, face);
  // Switched off before the iso-lines are made, so that their points do not join the last loop's
  // polyline while it is being used for clipping.
  w->collecting = 0;
  if (!failing(l.status)) lines(l, surface, true, nu);
  if (!failing(l.status)) lines(l, surface, false, nv);
  KtPrim *made = nullptr;
  if (lines_kept) {
    KsFacetDataSetPrimitiveProps(&w->facet);
    made = w->facet.output;
    // The primitive is taken out of the facet data before that is cleaned. From here on it is held
    // by made alone, and is either handed to the caller or destroyed.
    w->facet.output = nullptr;
    if (l.status == 0 && made) KiPrimitiveSetFlags(made, KiPrimitiveGetFlags(made) | kGeneratorsOpen | kFacetsOwned);
  }
  free_polylines(w);
  if (failing(l.status))
    w->facet.failure |= (l.status & kStepMemory) ? kWordMemory : (l.status & kStepInterrupted) ? kWordInterrupted : 0x1u;
  // Read before the facet data is cleaned. It also carries failures the facet data recorded
  // itself, even if no faceting step reported one.
  const KtNat32 word = w->facet.failure;
  KsFacetDataClean(&w->facet);
  w->interrupt = nullptr;
  if (out)
    *out = made;
  else if (made)
    KiPrimitiveDestroy(made);
  return word;
}

/* ---- part hooks ----------------------------------------------------------------------------------------------------- */

KtStatus KsInitialiseGeneratorCurve(void) {
  FaContext *c = context();
  if (!c) return kBad;
  // A repeated call is a success and keeps the pool, unlike KsInitialiseGenerators, which refuses
  // when its block already exists.
  if (c->generators.curves) return 0;
  c->generators.curves = ks_fa_free_list_create(kCurveList, sizeof(GenCurve));
  return c->generators.curves ? 0 : kNoMemory;
}

KtStatus KsPurgeGeneratorCurve(void) {
  FaContext *c = context();
  if (!c || !c->generators.curves) return kBad;
  return KiFreeListPurge(c->generators.curves);
}

KtStatus KsTerminateGeneratorCurve(void) {
  FaContext *c = context();
  if (!c || !c->generators.curves) return kBad;
  // Curves still out of the pool must not be used after this. The pointer is cleared next, so that
  // KsGenCurveCreate gives null and KsGenCurveDestroy answers kBad.
  const KtStatus s = ks_fa_free_list_destroy(c->generators.curves);
  c->generators.curves = nullptr;
  return s;
}

KtStatus KsInitialiseGenerators(void) {
  FaContext *c = context();
  if (!c) return kBad;
  if (c->generators.work) return kBad;
  c->generators.mode = 0;
  c->generators.work = make_work();
  return c->generators.work ? 0 : kNoMemory;
}

KtStatus KsPurgeGenerators(void) {
  FaContext *c = context();
  // There is nothing to give back, as the polylines are freed at the end of each face; the call
  // only reports whether the working block exists.
  return c && c->generators.work ? 0 : kBad;
}

KtStatus KsTerminateGenerators(void) {
  FaContext *c = context();
  if (!c || !c->generators.work) return kBad;
  free_polylines(static_cast<GenWork *>(c->generators.work));
  KiDeallocate(c->generators.work);
  c->generators.work = nullptr;
  return 0;
}

KtStatus KsThreadInitialiseGenerators(FaContext *copy) {
  if (!copy) return kBad;
  // Gives the context its own block, with its own class tables and polyline list. The pointer
  // already there is overwritten and not freed, so it must not be the only reference to a block.
  copy->generators.work = make_work();
  return copy->generators.work ? 0 : kNoMemory;
}

KtStatus KsThreadTerminateGenerators(FaContext *copy) {
  // A context without a block counts as success here, where KsTerminateGenerators answers kBad.
  // The curve pool is left alone.
  if (!copy || !copy->generators.work) return 0;
  free_polylines(static_cast<GenWork *>(copy->generators.work));
  KiDeallocate(copy->generators.work);
  copy->generators.work = nullptr;
  return 0;
}
