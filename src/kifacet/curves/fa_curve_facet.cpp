// Curve faceting: a parametric curve over an interval into one run of vertices,
// split at parameter midpoints until the faceting criteria hold, reported in
// parameter order through begin, add and end; the splitting of an interval at the
// curve's discontinuities into pieces of one run; near-plane clipping of runs; and
// the parameter mappings that normalise face-edge parameters.
//
// The midpoint a convergence test evaluates becomes the split vertex, so an accepted
// split costs one evaluation. Vertices come from a free list of the call; a failed
// status stops all splitting at once, but the open run still gets its end vertex.

#include <cmath>
#include <cstring>

#include "fa_edges.h"

namespace {

using namespace fa;

constexpr KtNat32 kFront = 0x1;      // evaluated in front of the near plane
constexpr KtNat32 kDegenerate = 0x2; // no tangent could be found
constexpr KtNat32 kAnyCriterion = kFrFlatness | kFrSurfDev | kFrNormDev | kFrUvFlatness | kFrArcLength;
constexpr KtDouble kFarOffset = 1e20;
constexpr KtDouble kArcTolerance = 1e-4;
constexpr KtDouble kMappingTolerance = 1e-10;
constexpr int kRepairs = 5;
constexpr KtDouble kRepairStep = 0.01;
constexpr KtNat32 kFailing = 0x2; // the bit of a status that failed

struct CurveVertex {
  KtDouble t;
  KtDouble point[3];
  KtDouble raw[3]; // before the transform
  KtDouble uv[2];
  KtDouble tangent[3];
  KtHPoint projected;
  KtNat32 flags;
};
static_assert(sizeof(KtHPoint) == 4 * sizeof(KtFloat), "a projected point is read as four floats");

void null_begin_points(FaFacetData *, KtDouble, const KtDouble *, const KtDouble *, const KtDouble *,
                       const KtFloat *) {}
void null_end_points(FaFacetData *, KtDouble, const KtDouble *, const KtDouble *, const KtDouble *, const KtFloat *) {}

// Stands in the facet data's list slot while a call runs without a list of its own,
// so that a nested call is refused all the same.
char g_busy;
KtFreeList busy_mark() { return reinterpret_cast<KtFreeList>(&g_busy); }

bool failed(const FaFacetData *fd) { return (fd->failure & kFailed) != 0; }
bool valid(const CurveVertex *v) { return v->flags & kFront; }

KtDouble dot(const KtDouble *a, const KtDouble *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
KtDouble length(const KtDouble *a) { return std::sqrt(dot(a, a)); }
KtDouble distance2(const KtDouble *a, const KtDouble *b) {
  const KtDouble d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return dot(d, d);
}
KtDouble uv_distance2(const KtDouble *a, const KtDouble *b) {
  const KtDouble du = a[0] - b[0], dv = a[1] - b[1];
  return du * du + dv * dv;
}
bool coincide(KtDouble x, KtDouble y, KtDouble eps) { return std::fabs(x - y) < eps * (1 + std::fabs(x) + std::fabs(y)); }

/* ---- one call ------------------------------------------------------------------------------------------ */

struct Run {
  KtCurve *curve;
  KtSurfaceObject *surface;
  bool through_surface; // evaluate on the surface at the curve's (u, v)
  KtTransform transform;
  KtUsableFacetRefinement criteria; // the boundary values in place where asked for
  FaFacetData *fd;
  const KtFacetView *view;
  FaCurveWords *words;
  KtCurveVertexFunc begin, add, end;
  KtFreeList list;
  CurveVertex *held;
  CurveVertex local[2];
  bool clip;
  KtDouble eps;
};

KtNat32 criteria_flags(const Run &r) { return r.criteria.r.flags; }

void report(const Run &r, KtCurveVertexFunc f, const CurveVertex *v) {
  f(r.fd, v->t, v->uv, v->point, v->tangent, &v->projected.x);
}

// Memory runs out when an allocation failed or the faceter memory says so; the
// interrupt is asked every (mask + 1) polls. Either event marks a status not yet
// failed; a failed status stops the splitting.
void poll(Run &r, bool allocated) {
  FaFacetData *fd = r.fd;
  const bool memory = !allocated || (fd->status_word && (*fd->status_word & kStatusMemoryFailed));
  bool interrupted = false;
  if (!memory && fd->interrupt && (fd->counter++ & fd->mask) == 0) interrupted = fd->interrupt() != 0;
  if ((memory || interrupted) && !failed(fd)) fd->failure |= memory ? kFailMemoryWord : kFailInterruptWord;
}

CurveVertex *take(Run &r) {
  void *v = r.list ? ks_fa_free_list_allocate(r.list) : nullptr;
  poll(r, v != nullptr);
  return static_cast<CurveVertex *>(v);
}

void give(Run &r, CurveVertex *v) {
  if (!v || v == r.held || !r.list || v == &r.local[0] || v == &r.local[1]) return;
  ks_fa_free_list_deallocate(r.list, v);
}

/* ---- evaluation ------------------------------------------------------------------------------------------- */

// The sum of the derivatives at steps on both sides of t, further out each attempt,
// until it is long enough.
bool repair_derivative(const Run &r, KtDouble t, KtDouble *d) {
  KtCurveClass *table = r.curve->table;
  KtDouble lo = 0, hi = 0;
  const bool ranged = table->param_range && table->param_range(r.curve, &lo, &hi);
  const KtDouble h = ranged ? kRepairStep * (hi - lo) : kRepairStep;
  if (!table->t_to_deriv) return false;
  for (int k = 1; k <= kRepairs; ++k) {
    KtDouble ta = t - k * h, tb = t + k * h;
    if (ranged) {
      const KtDouble low = std::fmin(lo, hi), high = std::fmax(lo, hi);
      ta = std::fmin(std::fmax(ta, low), high);
      tb = std::fmin(std::fmax(tb, low), high);
    }
    KtDouble da[3] = {0, 0, 0}, db[3] = {0, 0, 0};
    table->t_to_deriv(r.curve, ta, da);
    table->t_to_deriv(r.curve, tb, db);
    for (int i = 0; i < 3; ++i) d[i] = da[i] + db[i];
    if (length(d) >= r.eps) return true;
  }
  return false;
}

void transform_point(const Run &r, const KtDouble *in, KtDouble *out) {
  if (!r.transform) {
    std::memcpy(out, in, 3 * sizeof(KtDouble));
    return;
  }
  const KtDoublePoint p = {in[0], in[1], in[2]};
  KtDoublePoint q{};
  KiTransformDoublePoint(&q, &p, r.transform);
  out[0] = q.x, out[1] = q.y, out[2] = q.z;
}

void set_tangent(const Run &r, CurveVertex &v, const KtDouble *d, bool degenerate) {
  KtDouble x[3] = {d[0], d[1], d[2]};
  if (r.transform) {
    const KtDoubleVector in = {d[0], d[1], d[2]};
    KtDoubleVector out{};
    KiTransformDoubleVector(&out, &in, r.transform);
    x[0] = out.x, x[1] = out.y, x[2] = out.z;
  }
  const KtDouble l = length(x);
  if (degenerate || l <= 0) {
    std::memcpy(v.tangent, x, sizeof x);
    return;
  }
  for (int i = 0; i < 3; ++i)
    v.tangent[i] = r.transform ? static_cast<KtDouble>(static_cast<KtFloat>(x[i] / l)) : x[i] / l;
}

// 1 when the tangent could not be repaired (flag kDegenerate set), else 0.
int evaluate(const Run &r, CurveVertex &v) {
  v.flags = kFront;
  const bool tangents = r.fd->content_flags & kFdTangents;
  KtCurveClass *table = r.curve->table;
  KtDouble d[3] = {0, 0, 0};
  if (r.through_surface) {
    KtSurfaceObjectClass *s = r.surface->table;
    if (!tangents) {
      table->t_to_uv_point(r.curve, v.t, v.uv);
      s->point(r.surface, v.uv, v.raw);
    } else {
      KtDouble duv[2] = {0, 0}, su[3] = {0, 0, 0}, sv[3] = {0, 0, 0};
      table->t_to_uv_deriv(r.curve, v.t, v.uv, duv);
      s->derivs1(r.surface, v.uv, v.raw, su, sv);
      for (int i = 0; i < 3; ++i) d[i] = duv[0] * su[i] + duv[1] * sv[i];
    }
  } else if (tangents && table->evaluate) {
    table->evaluate(r.curve, v.t, v.raw, d);
  } else {
    table->t_to_point(r.curve, v.t, v.raw);
    if (tangents && table->t_to_deriv) table->t_to_deriv(r.curve, v.t, d);
  }
  const bool degenerate = tangents && length(d) < r.eps && !repair_derivative(r, v.t, d);
  transform_point(r, v.raw, v.point);
  if (tangents) set_tangent(r, v, d, degenerate);
  if (degenerate) v.flags |= kDegenerate;
  return degenerate ? 1 : 0;
}

bool project_point(const Run &r, const KtDouble *point, KtHPoint &out) {
  KtFloat p[4] = {0, 0, 0, 0};
  const bool ok = r.fd->project(r.fd->view, point, p) != 0;
  out = {p[0], p[1], p[2], p[3]};
  return ok;
}

void project(const Run &r, CurveVertex &v) {
  if (!project_point(r, v.point, v.projected)) v.flags &= ~kFront;
}

/* ---- convergence ------------------------------------------------------------------------------------------- */

// The surface point at the (u, v) midpoint of a segment, made once per test and
// shared by its steps.
struct SurfaceMiddle {
  bool made = false;
  bool front = false;
  KtDouble uv[2];
  KtDouble point[3];
  KtHPoint projected;
};

void make_middle(const Run &r, const CurveVertex &a, const CurveVertex &b, SurfaceMiddle &s, bool with_point) {
  if (!s.made) {
    s.uv[0] = 0.5 * (a.uv[0] + b.uv[0]);
    s.uv[1] = 0.5 * (a.uv[1] + b.uv[1]);
    s.made = true;
  }
  if (with_point && !s.front) {
    KtDouble raw[3];
    r.surface->table->point(r.surface, s.uv, raw);
    transform_point(r, raw, s.point);
    s.front = true;
  }
}

KtHPoint screen_between(const CurveVertex &a, const CurveVertex &b, KtDouble s) {
  const KtHPoint &p = a.projected, &q = b.projected;
  const auto at = [s](KtFloat x, KtFloat y) { return static_cast<KtFloat>(x + s * (y - x)); };
  return {at(p.x, q.x), at(p.y, q.y), at(p.z, q.z), at(p.w, q.w)};
}

KtDouble screen_offset(const Run &r, const KtHPoint &chord, const KtHPoint &point, bool point_valid) {
  if (!point_valid || !(chord.w > r.view->near_threshold)) return kFarOffset;
  return KsCalculateOffset(r.view, &chord, &point);
}

bool any_valid(const CurveVertex &a, const CurveVertex &m, const CurveVertex &b) {
  return valid(&a) || valid(&m) || valid(&b);
}

KtDouble chord_deviation2(const Run &r, const CurveVertex &a, const CurveVertex &b, const KtDouble *x) {
  const KtDouble c[3] = {b.point[0] - a.point[0], b.point[1] - a.point[1], b.point[2] - a.point[2]};
  const KtDouble w[3] = {x[0] - a.point[0], x[1] - a.point[1], x[2] - a.point[2]};
  const KtDouble cc = dot(c, c), ww = dot(w, w);
  if (cc < r.eps) return ww;
  const KtDouble wc = dot(w, c);
  return ww - wc * wc / cc;
}

bool bends(const Run &r, const KtDouble *s, const KtDouble *t) {
  return !(std::fabs(dot(s, t) - 1) < r.criteria.r.norm_dev);
}

bool flatness_splits(const Run &r, const CurveVertex &a, const CurveVertex &m, const CurveVertex &b,
                     SurfaceMiddle &s) {
  const KtDouble limit = r.criteria.r.flatness;
  const KtHPoint chord = screen_between(a, b, 0.5);
  if (screen_offset(r, chord, m.projected, valid(&m)) > limit && any_valid(a, m, b)) return true;
  if (!r.through_surface) return false;
  make_middle(r, a, b, s, true);
  const bool projected = project_point(r, s.point, s.projected);
  return screen_offset(r, chord, s.projected, valid(&m) && projected) > limit && any_valid(a, m, b);
}

// The tests at the sample fractions of the segment, the first failing one splitting.
bool samples_split(Run &r, const CurveVertex &a, const CurveVertex &b, int level) {
  const FaFacetData *fd = r.fd;
  if (!fd->curve_samples || !fd->sample_table || level >= static_cast<int>(fd->curve_level)) return false;
  const KtNat32 flags = criteria_flags(r);
  for (KtNat32 i = 0; i < fd->curve_samples && i < kSamples; ++i) {
    const KtDouble s = fd->sample_table[i];
    CurveVertex x{};
    x.t = a.t + s * (b.t - a.t);
    evaluate(r, x);
    if (flags & kFrFlatness) {
      project(r, x);
      const KtHPoint chord = screen_between(a, b, s);
      if (screen_offset(r, chord, x.projected, valid(&x)) > r.criteria.r.flatness && any_valid(a, x, b)) return true;
    }
    if ((flags & kFrSurfDev) && chord_deviation2(r, a, b, x.point) > r.criteria.r.surf_dev) return true;
    if ((flags & kFrNormDev) && (bends(r, a.tangent, x.tangent) || bends(r, x.tangent, b.tangent))) return true;
    if ((flags & kFrUvFlatness) && r.through_surface) {
      const KtDouble uv[2] = {a.uv[0] + s * (b.uv[0] - a.uv[0]), a.uv[1] + s * (b.uv[1] - a.uv[1])};
      if (uv_distance2(uv, x.uv) > r.criteria.r.uv_flatness) return true;
    }
  }
  return false;
}

// Evaluates the midpoint m of a-b at subdivision level L; true to split there.
bool converges_not(Run &r, const CurveVertex &a, const CurveVertex &b, CurveVertex &m, int level) {
  const _KtFacetRefinement &c = r.criteria.r;
  const KtNat32 flags = c.flags;
  m.t = (a.t + b.t) * 0.5;
  evaluate(r, m);
  if (level >= c.max_level) {
    if (flags & kFrFlatness) project(r, m);
    return false;
  }
  if (!(flags & kAnyCriterion)) return true;
  SurfaceMiddle s;
  if (flags & kFrFlatness) {
    project(r, m);
    if (level < c.min_level) return true;
    if (flatness_splits(r, a, m, b, s)) return true;
  } else if (level < c.min_level) {
    return true;
  }
  if (flags & kFrSurfDev) {
    if (chord_deviation2(r, a, b, m.point) > c.surf_dev) return true;
    if (r.through_surface) {
      make_middle(r, a, b, s, true);
      if (distance2(m.point, s.point) > c.surf_dev) return true;
    }
  }
  if (flags & kFrNormDev) {
    if (level == 0) {
      KtCurveClass *table = r.curve->table;
      if (table->closed && table->closed(r.curve)) return true;
      if (bends(r, a.tangent, m.tangent) || bends(r, m.tangent, b.tangent)) return true;
    } else if (bends(r, a.tangent, b.tangent)) {
      return true;
    }
  }
  if ((flags & kFrUvFlatness) && r.through_surface) {
    make_middle(r, a, b, s, false);
    if (uv_distance2(s.uv, m.uv) > c.uv_flatness) return true;
  }
  if ((flags & kFrArcLength) && r.curve->table->arc_length) {
    const KtDouble arc = std::fabs(r.curve->table->arc_length(r.curve, a.t, b.t, kArcTolerance));
    if (arc * c.arc_length > std::sqrt(distance2(b.raw, m.raw)) + std::sqrt(distance2(m.raw, a.raw))) return true;
  }
  return samples_split(r, a, b, level);
}

/* ---- reporting --------------------------------------------------------------------------------------------- */

// A converged segment a-m-b in clipping mode. A run is its valid vertices plus one
// vertex that is not valid at each end, so that a later stage can cut each end
// segment exactly at the near plane; held is a vertex whose reporting waits for the
// next segment.
void output_clipped_point(Run &r, CurveVertex *a, CurveVertex *m, CurveVertex *b, KtCurveVertexFunc emit) {
  const bool va = valid(a), vm = valid(m), vb = valid(b);
  const auto open_at_a = [&] {
    if (r.held == a) {
      report(r, r.add, a);
    } else {
      if (r.held) report(r, r.end, r.held);
      report(r, r.begin, a);
    }
    r.held = nullptr;
  };
  if (va && vb) {
    if (!vm) report(r, r.add, m);
    report(r, emit, b);
  } else if (va) {
    if (vm)
      r.held = b;
    else
      report(r, r.end, m);
  } else if (vb && vm) {
    open_at_a();
    report(r, emit, b);
  } else if (vb) {
    if (r.held) report(r, r.end, r.held);
    r.held = nullptr;
    report(r, r.begin, m);
    report(r, emit, b);
  } else if (vm) {
    open_at_a();
    report(r, r.add, m);
    r.held = b;
  }
}

// Reports the end of a segment that is not split: through the clipping table when
// its midpoint was evaluated, else as it is.
void report_segment_end(Run &r, CurveVertex *a, CurveVertex *m, bool evaluated, CurveVertex *b,
                        KtCurveVertexFunc emit) {
  if (r.clip && evaluated)
    output_clipped_point(r, a, m, b, emit);
  else
    report(r, emit, b);
}

void recursively_facet_curve(Run &r, CurveVertex *a, CurveVertex *b, int level, KtCurveVertexFunc emit) {
  CurveVertex *m = take(r);
  const bool evaluated = m && !failed(r.fd);
  if (evaluated && converges_not(r, *a, *b, *m, level)) {
    recursively_facet_curve(r, a, m, level + 1, r.add);
    recursively_facet_curve(r, m, b, level + 1, emit);
  } else {
    report_segment_end(r, a, m, evaluated, b, emit);
  }
  give(r, m);
}

// The first vertex of an interval: continuing the run, closing a pending one, or
// opening a new one.
void report_first(Run &r, const CurveVertex *a, KtNat32 mode) {
  if (mode & kCurveContinues) {
    report(r, r.add, a);
    return;
  }
  if (r.words->run_pending) report(r, r.end, a);
  report(r, r.begin, a);
}

// An interval of one point: a run of one vertex, or the closing of the pending run.
void report_single(Run &r, const CurveVertex *a, KtNat32 mode) {
  const bool continues = mode & kCurveContinues, goes_on = mode & kCurveGoesOn;
  if (r.words->run_pending && !continues) {
    report(r, r.end, a);
    if (goes_on) report(r, r.begin, a);
  } else if (r.words->run_pending && !goes_on) {
    report(r, r.end, a);
  } else if (!r.words->run_pending && !continues) {
    report(r, r.begin, a);
    if (!goes_on) report(r, r.end, a);
  } else if (!goes_on) {
    report(r, r.end, a);
  }
  r.words->run_pending = 0;
}

bool straight(const Run &r, int a_degenerate, int b_degenerate) {
  if (a_degenerate && b_degenerate) return true;
  if (criteria_flags(r) & kFrUvFlatness) return false;
  KtCurveClass *table = r.curve->table;
  constexpr KtNat32 kLinearBoth = KI_SURF_FLAG_U_LINEAR | KI_SURF_FLAG_V_LINEAR;
  return table->order && table->order(r.curve) == 2 && r.surface && (r.surface->flags & kLinearBoth) == kLinearBoth;
}

// The working criteria: the boundary values where the boundary factor asks, and
// no screen criterion without a view to measure it in.
void prepare_criteria(Run &r, const KtUsableFacetRefinement *usable) {
  r.criteria = *usable;
  _KtFacetRefinement &c = r.criteria.r;
  if (c.flags & kFrBdyFactor) {
    if (c.flags & kFrFlatness) c.flatness = usable->bdy_flatness;
    if (c.flags & kFrSurfDev) c.surf_dev = usable->bdy_surf_dev;
    if (c.flags & kFrNormDev) c.norm_dev = usable->bdy_norm_dev;
  }
  if (!r.fd->view || !r.fd->project) c.flags &= ~kFrFlatness;
}

void set_content_flags(Run &r) {
  FaFacetData *fd = r.fd;
  const KtNat32 flags = criteria_flags(r);
  if (flags & kFrFlatness) fd->content_flags |= kFdScreenGiven;
  if (flags & kFrNormDev) fd->content_flags |= kFdTangents;
  if ((flags & kFrUvFlatness) && r.surface) fd->content_flags |= kFdParametric;
  const KtCurveClass *table = r.curve->table;
  r.through_surface = (fd->content_flags & kFdParametric) && r.surface && r.surface->table &&
                      table->t_to_uv_point && table->t_to_uv_deriv;
}

// The list and the two end vertices; local ones when the list or its vertices cannot
// be had or the status failed already (the curve is then reported without splitting).
void take_ends(Run &r, CurveVertex *&a, CurveVertex *&b) {
  r.list = ks_fa_free_list_create(kCurveVertexList, sizeof(CurveVertex));
  r.fd->curve_list = r.list ? r.list : busy_mark();
  a = r.list ? static_cast<CurveVertex *>(ks_fa_free_list_allocate(r.list)) : nullptr;
  b = r.list ? static_cast<CurveVertex *>(ks_fa_free_list_allocate(r.list)) : nullptr;
  poll(r, a && b);
  if (a && b && !failed(r.fd)) return;
  give(r, a);
  give(r, b);
  a = &r.local[0];
  b = &r.local[1];
}

KtStatus finish(Run &r) {
  const KtStatus s = r.list ? ks_fa_free_list_destroy(r.list) : 0;
  r.fd->curve_list = nullptr;
  return s;
}

void facet_interval(Run &r, CurveVertex *a, CurveVertex *b, KtNat32 mode) {
  const int a_degenerate = evaluate(r, *a);
  if (coincide(a->t, b->t, r.eps)) {
    report_single(r, a, mode);
    return;
  }
  const int b_degenerate = evaluate(r, *b);
  if (straight(r, a_degenerate, b_degenerate)) {
    report_first(r, a, mode);
    r.words->run_pending = 0;
    if (!(mode & kCurveGoesOn)) report(r, r.end, b);
    return;
  }
  if (criteria_flags(r) & kFrFlatness) {
    project(r, *a);
    project(r, *b);
  }
  if (r.clip && !valid(a)) {
    if (r.words->run_pending) r.held = a;
  } else {
    report_first(r, a, mode);
  }
  r.words->run_pending = 0;
  KtCurveVertexFunc last = (mode & kCurveGoesOn) ? null_end_points : r.end;
  CurveVertex *m = take(r);
  const bool evaluated = m && !failed(r.fd);
  if (evaluated && converges_not(r, *a, *b, *m, 0)) {
    recursively_facet_curve(r, a, m, 1, r.add);
    recursively_facet_curve(r, m, b, 1, last);
  } else if (r.clip && evaluated) {
    output_clipped_point(r, a, m, b, last);
  } else if (!(mode & kCurveGoesOn) && !r.held && !(r.clip && !valid(a))) {
    report(r, r.end, b);
  }
  give(r, m);
  if (CurveVertex *h = r.held) {
    if ((mode & kCurveGoesOn) && h == b)
      r.words->run_pending = 1;
    else
      report(r, r.end, h);
  }
}

}  // namespace

/* ---- interface ---------------------------------------------------------------------------------------------- */

KtStatus KsFacetCurve(KtCurve *curve, KtTransform transform, const KtUsableFacetRefinement *usable, KtNat32 mode,
                      KtDouble t0, KtDouble t1, FaFacetData *fd, KtCurveVertexFunc begin, KtCurveVertexFunc add,
                      KtCurveVertexFunc end) {
  FaContext *c = KsFacetGetContext();
  if (!c || !curve || !curve->table || !usable || !fd || !add) return kBad;
  if (fd->curve_list) {
    fd->failure |= kFailOther;
    return kCurveNested;
  }
  Run r{};
  r.curve = curve;
  r.surface = curve->table->get_surface ? curve->table->get_surface(curve) : nullptr;
  r.transform = transform;
  r.fd = fd;
  r.view = static_cast<const KtFacetView *>(fd->view);
  r.words = &c->curve;
  r.begin = begin ? begin : null_begin_points;
  r.add = add;
  r.end = end ? end : null_end_points;
  r.clip = mode & kCurveClip;
  r.eps = ks_fa_get_precision_tols()[1];
  prepare_criteria(r, usable);
  CurveVertex *a = nullptr, *b = nullptr;
  take_ends(r, a, b);
  a->t = t0;
  b->t = t1;
  set_content_flags(r);
  if (!r.through_surface && !curve->table->t_to_point) {
    finish(r);
    return kBad;
  }
  facet_interval(r, a, b, mode);
  return finish(r);
}

// Pieces between the discontinuities inside the interval, in the direction of the
// walk: the first goes on into the next, the inner ones continue and go on, the last
// continues.
KtStatus KsFacetDiscCurve(KtCurve *curve, KtTransform transform, const KtUsableFacetRefinement *usable, KtNat32 mode,
                          KtDouble t0, KtDouble t1, KtNat32 count, const KtDouble *discs, FaFacetData *fd,
                          KtCurveVertexFunc begin, KtCurveVertexFunc add, KtCurveVertexFunc end) {
  const auto facet = [&](KtDouble a, KtDouble b, KtNat32 m) {
    return KsFacetCurve(curve, transform, usable, m, a, b, fd, begin, add, end);
  };
  if (!count || !discs) return facet(t0, t1, mode);
  const KtDouble eps = ks_fa_get_precision_tols()[1];
  const bool forward = t1 > t0;
  const auto inside = [&](KtDouble d) { return (forward ? d < t1 : d > t1) && !coincide(d, t1, eps); };
  const auto past_start = [&](KtDouble d) { return (forward ? d > t0 : d < t0) && !coincide(d, t0, eps); };
  // The discontinuities in walking order.
  const auto at = [&](KtNat32 k) { return forward ? discs[k] : discs[count - 1 - k]; };
  KtNat32 k = 0;
  while (k < count && !past_start(at(k))) ++k;
  if (k == count || !inside(at(k))) return facet(t0, t1, mode);
  KtStatus s = facet(t0, at(k), mode | kCurveGoesOn), all = s;
  if (all & kFailing) return all;
  for (; k + 1 < count && inside(at(k + 1)); ++k) {
    s = facet(at(k), at(k + 1), mode | kCurveContinues | kCurveGoesOn);
    all |= s;
    if (all & kFailing) return all;
  }
  return facet(at(k), t1, mode | kCurveContinues);
}

/* ---- lifecycle ------------------------------------------------------------------------------------------------ */

KtStatus KsInitialiseFacetCurve(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || c->curve.initialised) return kBad;
  c->curve.initialised = 1;
  c->curve.run_pending = 0;
  return 0;
}

KtStatus KsTerminateFacetCurve(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || !c->curve.initialised) return kBad;
  c->curve = FaCurveWords{};
  return 0;
}

// A worker's copy starts with both words clear: nothing of the thread it was copied
// from carries over, and a copy is never terminated through them.
KtStatus KsThreadInitialiseFacetCurve(FaCurveWords *words) {
  if (!words || !words->initialised) return kBad;
  *words = FaCurveWords{};
  return 0;
}

/* ---- parameter mappings ------------------------------------------------------------------------------------------ */

KtDouble null_curve_mapping(const KtCurveMapping *, KtDouble value) { return value; }

KtDouble linear_curve_mapping(const KtCurveMapping *m, KtDouble s) { return m->origin + m->scale * s; }

KtDouble inverse_linear_curve_mapping(const KtCurveMapping *m, KtDouble t) { return (t - m->origin) * m->scale; }

// The parameter reached from the origin after the fraction s of the edge's length
// (negative lengths walk towards smaller parameters).
KtDouble arc_length_curve_mapping(const KtCurveMapping *m, KtDouble s) {
  KtDouble t = m->origin, l = s * m->scale;
  m->curve->table->arc_length_parameter(m->curve, &t, &l, kMappingTolerance);
  return t;
}

KtDouble inverse_arc_length_curve_mapping(const KtCurveMapping *m, KtDouble t) {
  return m->curve->table->arc_length(m->curve, m->origin, t, kMappingTolerance) * m->scale;
}
