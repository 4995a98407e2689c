// Curve and surface objects: binding a curve or surface object to its class table
// and completing the table, the walk of a parameter interval span by span between
// a curve's discontinuities, and the arc-length services every curve gets unless
// its class brings its own: the length of an interval (composite Simpson) and the
// parameter reached after a given length (bounded Newton steps inside the span).

#include <cmath>

#include "sf_internal.h"

namespace {

using namespace sf;

constexpr KtDouble kParameterTolerance = 1e-10;
constexpr int kSimpsonRounds = 11;
constexpr KtDouble kSimpsonFloor = 0.01;  // the smallest step halving goes down to
constexpr KtDouble kDiscInset = 0.01;     // a discontinuity end is sampled this far inside
constexpr int kNewtonSteps = 50;

bool same(KtDouble x, KtDouble y) { return near(x, y, kParameterTolerance); }

const char *undefined_curve(KtCurve *) { return "undefined_curve"; }
const char *undefined_surface(KtSurfaceObject *) { return "undefined_surface"; }
KtNat32 undefined_curve_type(KtCurve *) { return KI_SURF_OBJECT_UNDEFINED; }
KtNat32 undefined_surface_type(KtSurfaceObject *) { return KI_SURF_OBJECT_UNDEFINED; }

KtNat32 discs_of(KtCurve *c, KtDouble **d) {
  *d = nullptr;
  return c->table->discs ? c->table->discs(c, d) : 0;
}

KtDouble speed(KtCurve *c, KtDouble t) {
  KtDouble d[3] = {0, 0, 0};
  if (c->table->t_to_deriv) c->table->t_to_deriv(c, t, d);
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

/* ---- one span ------------------------------------------------------------------------------------- */

KtDouble arc_length(KtCurve *c, KtNat32 flags, KtDouble a, KtDouble b, KtDouble tolerance) {
  if (near(a, b, tolerance)) return 0;
  KtDouble h = 0.5 * (b - a);
  const KtDouble s = b - a > 0 ? 1.0 : -1.0;
  const KtDouble f0 = speed(c, flags & KI_CURVE_SPAN_FROM_DISC ? a + kDiscInset * (b - a) : a);
  const KtDouble f1 = speed(c, flags & KI_CURVE_SPAN_TO_DISC ? b - kDiscInset * (b - a) : b);
  const KtDouble e = f0 + f1;
  KtDouble m = 2 * speed(c, a + h);
  KtDouble simpson = (2 * m + e) * h / 3;
  KtDouble evens = e;
  KtDouble next = simpson;
  int n = 2;
  for (int round = 0; round < kSimpsonRounds; ++round) {
    evens += m;
    n *= 2;
    h /= 2;
    KtDouble odd = 0;
    for (int i = 1; i < n; i += 2) odd += speed(c, a + i * h);
    m = 2 * odd;
    next = (2 * m + evens) * h / 3;
    if (s * h <= kSimpsonFloor || near(simpson, next, tolerance)) break;
    simpson = next;
  }
  return next;
}

// The parameter at length `target` from a on [a, b] (span length `span`). Newton steps
// from the proportional guess; a step that would leave the part of the span still
// known to hold the answer, or a zero speed, bisects that part instead.
KtDouble arc_length_parameter(KtCurve *c, KtNat32 flags, KtDouble a, KtDouble b, KtDouble span, KtDouble target,
                              KtDouble tolerance) {
  KtDouble t = span != 0 ? a + (b - a) * target / span : a;
  KtDouble lo = a, hi = b;  // the answer lies between, seen from a
  for (int step = 0; step < kNewtonSteps; ++step) {
    const KtDouble got = arc_length(c, flags & KI_CURVE_SPAN_FROM_DISC, a, t, tolerance);
    if (near(target, got, tolerance)) return t;
    if (std::fabs(got) < std::fabs(target))
      lo = t;
    else
      hi = t;
    const KtDouble v = speed(c, t);
    KtDouble next = v > 0 ? t - (got - target) / v : lo;
    const bool inside = (lo < hi) ? (lo < next && next < hi) : (hi < next && next < lo);
    if (v <= 0 || !std::isfinite(next) || !inside) next = 0.5 * (lo + hi);
    t = next;
  }
  return t;
}

/* ---- the variants placed in tables ---------------------------------------------------------------- */

KtDouble simple_arc_length(KtCurve *c, KtDouble t0, KtDouble t1, KtDouble tolerance) {
  return arc_length(c, KI_CURVE_SPAN_AT_START | KI_CURVE_SPAN_AT_END, t0, t1, tolerance);
}

struct LengthSum {
  KtDouble sum;
  KtDouble tolerance;
};

KtStatus add_span(KtCurve *c, void *state, KtNat32 flags, KtDouble a, KtDouble b) {
  auto *s = static_cast<LengthSum *>(state);
  s->sum += arc_length(c, flags, a, b, s->tolerance);
  return 0;
}

KtDouble disc_arc_length(KtCurve *c, KtDouble t0, KtDouble t1, KtDouble tolerance) {
  LengthSum s{0.0, tolerance};
  KiCurveApply(c, &s, t0, t1, add_span);
  return s.sum;
}

// Which end a length walks to: a positive length toward the larger end.
bool direction(KtCurve *c, KtDouble length, KtDouble &end, KtNat32 &code) {
  KtDouble r0 = 0, r1 = 0;
  if (!c->table->param_range || !c->table->param_range(c, &r0, &r1)) return false;
  if ((length <= 0) == (r0 < r1)) {
    end = r0;
    code = KI_CURVE_LENGTH_TO_START;
  } else {
    end = r1;
    code = KI_CURVE_LENGTH_TO_END;
  }
  return true;
}

KtNat32 simple_arc_length_parameter(KtCurve *c, KtDouble *t, KtDouble *length, KtDouble tolerance) {
  const KtDouble l = *length;
  if (std::fabs(l) < tolerance) return 0;
  KtDouble end = 0;
  KtNat32 code = 0;
  if (!direction(c, l, end, code)) return KI_CURVE_LENGTH_NO_RANGE;
  const KtNat32 whole = KI_CURVE_SPAN_AT_START | KI_CURVE_SPAN_AT_END;
  const KtDouble e = arc_length(c, whole, *t, end, tolerance);
  if (near(l, e, tolerance)) {
    *t = end;
    *length = 0;
    return code;
  }
  if (std::fabs(e) < std::fabs(l)) {
    *t = end;
    *length = l - e;
    return code + KI_CURVE_LENGTH_LEFT;
  }
  *t = arc_length_parameter(c, whole, *t, end, e, l, tolerance);
  *length = 0;
  return 0;
}

struct LengthWalk {
  KtDouble t;
  KtDouble length;
  KtDouble tolerance;
};

KtStatus walk_span(KtCurve *c, void *state, KtNat32 flags, KtDouble a, KtDouble b) {
  auto *w = static_cast<LengthWalk *>(state);
  if (w->length == 0) return KI_STATUS_FAIL;
  const KtDouble d = arc_length(c, flags, a, b, w->tolerance);
  if (near(d, w->length, w->tolerance)) {
    w->t = b;
    w->length = 0;
    return 0;
  }
  if (std::fabs(w->length) > std::fabs(d)) {
    w->length -= d;
    w->t = b;
    return 0;
  }
  w->t = arc_length_parameter(c, flags, a, b, d, w->length, w->tolerance);
  w->length = 0;
  return KI_STATUS_FAIL;
}

KtNat32 disc_arc_length_parameter(KtCurve *c, KtDouble *t, KtDouble *length, KtDouble tolerance) {
  if (std::fabs(*length) < kParameterTolerance) return 0;
  KtDouble end = 0;
  KtNat32 code = 0;
  if (!direction(c, *length, end, code)) return KI_CURVE_LENGTH_NO_RANGE;
  LengthWalk w{*t, *length, tolerance};
  KiCurveApply(c, &w, *t, end, walk_span);
  *t = w.t;
  *length = w.length;
  return code + (w.length != 0 ? KI_CURVE_LENGTH_LEFT : 0);
}

// The variant is chosen for each curve from its own discontinuities: curves of one
// class share the table but not their discontinuities.
KtDouble any_arc_length(KtCurve *c, KtDouble t0, KtDouble t1, KtDouble tolerance) {
  KtDouble *d;
  return discs_of(c, &d) ? disc_arc_length(c, t0, t1, tolerance) : simple_arc_length(c, t0, t1, tolerance);
}

KtNat32 any_arc_length_parameter(KtCurve *c, KtDouble *t, KtDouble *length, KtDouble tolerance) {
  KtDouble *d;
  return discs_of(c, &d) ? disc_arc_length_parameter(c, t, length, tolerance)
                         : simple_arc_length_parameter(c, t, length, tolerance);
}

KtStatus span_call(KtCurveSpanFunc f, KtCurve *c, void *state, KtNat32 flags, KtDouble a, KtDouble b,
                   KtStatus &last) {
  last = f(c, state, flags, a, b);
  return KI_FAILED(last);
}

}  // namespace

KI_API void KiCurveInitialise(KtCurve *curve, KtCurveClass *table) {
  if (!curve || !table) return;
  curve->table = table;
  if (!table->name) table->name = undefined_curve;
  if (!table->type) table->type = undefined_curve_type;
  if (!table->arc_length) table->arc_length = any_arc_length;
  if (!table->arc_length_parameter) table->arc_length_parameter = any_arc_length_parameter;
}

KI_API KtStatus KiCurveApply(KtCurve *curve, void *state, KtDouble start, KtDouble end, KtCurveSpanFunc f) {
  if (!curve || !curve->table || !f) return kBad;
  KtDouble *d = nullptr;
  const KtNat32 n = discs_of(curve, &d);
  KtStatus last = 0;
  constexpr KtNat32 kStart = KI_CURVE_SPAN_AT_START, kEnd = KI_CURVE_SPAN_AT_END,
                    kFrom = KI_CURVE_SPAN_FROM_DISC, kTo = KI_CURVE_SPAN_TO_DISC;
  if (n == 0 || !d) {
    span_call(f, curve, state, kStart | kEnd, start, end, last);
    return last;
  }
  // Walking down is walking up the mirrored list.
  const bool up = start < end;
  const KtDouble sign = up ? 1.0 : -1.0;
  auto at = [&](KtNat32 k) { return up ? d[k] : d[n - 1 - k]; };
  auto beyond = [&](KtDouble x, KtDouble y) { return sign * (x - y) > 0; };  // x past y in the walk
  KtNat32 flags = kStart, i = 0;
  for (; i < n; ++i) {
    if (same(at(i), start)) {
      flags = kStart | kFrom;
      continue;
    }
    if (beyond(at(i), start)) break;
  }
  if (i == n) {
    span_call(f, curve, state, flags | kEnd, start, end, last);
    return last;
  }
  if (same(at(i), end)) {
    span_call(f, curve, state, flags | kTo | kEnd, start, end, last);
    return last;
  }
  if (!beyond(end, at(i))) {
    span_call(f, curve, state, flags | kEnd, start, end, last);
    return last;
  }
  if (span_call(f, curve, state, flags | kTo, start, at(i), last)) return last;
  KtDouble previous = at(i);
  for (KtNat32 j = i + 1; j < n; ++j) {
    if (same(at(j), end)) {
      span_call(f, curve, state, kEnd | kFrom | kTo, previous, end, last);
      return last;
    }
    if (!beyond(end, at(j))) break;
    if (span_call(f, curve, state, kFrom | kTo, previous, at(j), last)) return last;
    previous = at(j);
  }
  span_call(f, curve, state, kEnd | kFrom, previous, end, last);
  return last;
}

KI_API void KsSurfaceCreate(KtSurfaceObject *surface, KtSurfaceObjectClass *table, KtNat32 flags) {
  if (!surface || !table) return;
  surface->table = table;
  surface->flags = flags;
  if (!table->name) table->name = undefined_surface;
  if (!table->type) table->type = undefined_surface_type;
}

KI_API KtStatus KsSurfaceDebug(KtSurfaceObject *surface) {
  if (!surface || !surface->table) return kBad;
  return surface->table->debug ? surface->table->debug(surface) : 0;
}
