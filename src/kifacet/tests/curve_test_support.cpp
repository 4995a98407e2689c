/*
 * Serves closed-form curves to faceting tests through a function table and logs the vertices the
 * faceter reports. A KtCurve pointer is cast back to its FakeCurve, whose form selects the
 * formula. The callbacks append to a per-thread log that tests read and clear, while the two uv
 * evaluators bump one counter shared by all threads. FaceEdge and share wrap such curves in
 * face-edge records joined at one edge.
 */
#include <atomic>
#include <string>

#include "fa_curve_test.h"

namespace curvetest {

namespace {

constexpr KtDouble kTwoPi = 6.283185307179586;

// Valid only for a KtCurve that sits at the very start of a FakeCurve.
FakeCurve *fake(KtCurve *c) { return reinterpret_cast<FakeCurve *>(c); }

void uv_at(const FakeCurve &f, KtDouble t, KtDouble *uv) {
  // Squaring keeps the ends at t = 0 and 1 but spaces points unevenly: t = 0.5 gives s = 0.25. The
  // bow also vanishes at both ends, up to rounding.
  const KtDouble s = f.squared ? t * t : t;
  uv[0] = f.uv0[0] + s * f.duv[0];
  uv[1] = f.uv0[1] + s * f.duv[1] + f.bow * std::sin(M_PI * t);
}
// d(u, v)/dt.
void uv_speed(const FakeCurve &f, KtDouble t, KtDouble *duv) {
  const KtDouble k = f.squared ? 2 * t : 1;
  duv[0] = k * f.duv[0];
  duv[1] = k * f.duv[1] + f.bow * M_PI * std::cos(M_PI * t);
}

void evaluate(const FakeCurve &f, KtDouble t, KtDouble *p, KtDouble *d) {
  KtDouble P[3] = {0, 0, 0}, D[3] = {0, 0, 0};
  switch (f.form) {
    case Form::line: P[0] = t, D[0] = 1; break;
    case Form::circle:
      P[0] = std::cos(kTwoPi * t), P[1] = std::sin(kTwoPi * t);
      // Reads P, so the point has to be computed first.
      D[0] = -kTwoPi * P[1], D[1] = kTwoPi * P[0];
      break;
    case Form::square: P[0] = t * t, D[0] = 2 * t; break;
    case Form::cubic: {
      const KtDouble x = t - 0.5;
      // Value and slope both vanish at t = 0.5, which gives a stationary point in mid-curve.
      P[0] = x * x * x, D[0] = 3 * x * x;
      break;
    }
    case Form::still: P[0] = 1, P[1] = 2, P[2] = 3; break;
    case Form::wave: P[0] = t, P[1] = std::sin(kTwoPi * t), D[0] = 1, D[1] = kTwoPi * std::cos(kTwoPi * t); break;
    case Form::uv_line: {
      KtDouble uv[2], duv[2], su[3], sv[3];
      uv_at(f, t, uv);
      uv_speed(f, t, duv);
      f.surface->table->derivs1(f.surface, uv, P, su, sv);
      // Chain rule: the surface partials weighted by the uv speed.
      for (int i = 0; i < 3; ++i) D[i] = duv[0] * su[i] + duv[1] * sv[i];
      break;
    }
  }
  for (int i = 0; i < 3; ++i) {
    if (p) p[i] = P[i];
    if (d) d[i] = D[i];
  }
}

KtBoolean range(KtCurve *c, KtDouble *a, KtDouble *b) {
  *a = fake(c)->range[0];
  *b = fake(c)->range[1];
  return 1;
}
KtBoolean closed(KtCurve *c) { return fake(c)->closed; }
KtInt32 order(KtCurve *c) { return fake(c)->order; }
// Hands out the vector's own storage, so the pointer dies when discs reallocates or the curve is
// destroyed.
KtNat32 discs(KtCurve *c, KtDouble **out) {
  *out = fake(c)->discs.data();
  return static_cast<KtNat32>(fake(c)->discs.size());
}
KtSurfaceObject *surface(KtCurve *c) { return fake(c)->surface; }
void count(KtCurve *c) {
  // The post-increment yields the count before this call, so first_call becomes a zero-based rank
  // among counted calls; a negative value means not called yet.
  const int n = curve_evaluations()++;
  if (fake(c)->first_call < 0) fake(c)->first_call = n;
}
KtStatus uv_point(KtCurve *c, KtDouble t, KtDouble *uv) {
  count(c);
  uv_at(*fake(c), t, uv);
  return 0;
}
KtStatus uv_deriv(KtCurve *c, KtDouble t, KtDouble *uv, KtDouble *duv) {
  count(c);
  uv_at(*fake(c), t, uv);
  uv_speed(*fake(c), t, duv);
  return 0;
}
KtStatus point(KtCurve *c, KtDouble t, KtDouble *p) {
  evaluate(*fake(c), t, p, nullptr);
  return 0;
}
KtStatus deriv(KtCurve *c, KtDouble t, KtDouble *d) {
  evaluate(*fake(c), t, nullptr, d);
  return 0;
}
KtStatus both(KtCurve *c, KtDouble t, KtDouble *p, KtDouble *d) {
  evaluate(*fake(c), t, p, d);
  return 0;
}

void record(Call call, KtDouble t, const KtDouble *uv, const KtDouble *p, const KtDouble *d) {
  recorded().push_back({call, t, {uv[0], uv[1]}, {p[0], p[1], p[2]}, {d[0], d[1], d[2]}});
}

}  // namespace

KtCurveClass &curve_table() {
  static KtCurveClass table = [] {
    KtCurveClass t{};
    t.param_range = range;
    t.closed = closed;
    t.order = order;
    t.discs = discs;
    t.get_surface = surface;
    t.t_to_uv_point = uv_point;
    t.t_to_uv_deriv = uv_deriv;
    t.t_to_point = point;
    t.t_to_deriv = deriv;
    t.evaluate = both;
    return t;
  }();
  return table;
}

FaceEdge::FaceEdge(const FakeCurve &c, KtDouble start, KtDouble finish) : curve(c) {
  static KtSfEntityClass prim_face_edge = [] {
    KtSfEntityClass k{};
    k.type = KI_SF_PRIM_FACE_EDGE;
    return k;
  }();
  record.fe.h.klass = &prim_face_edge;
  record.fe.start = start;
  record.finish = finish;
  // Points at this object's own copy of the curve, so the FaceEdge must stay where it was built.
  record.fe.curve = reinterpret_cast<KtCurve *>(&curve);
}

void share(KtSfEdge &edge, FaceEdge &a, bool a_same, FaceEdge &b, bool b_same) {
  // Each use names the other record, which makes a ring of two. The uses live inside a and b, so
  // both must outlast any walk from the edge.
  a.use = {b.get(), &edge, a_same ? 1u : 0u};
  b.use = {a.get(), &edge, b_same ? 1u : 0u};
  a.record.fe.link = &a.use;
  b.record.fe.link = &b.use;
  edge.first = a.get();
}

std::atomic<int> &curve_evaluations() {
  static std::atomic<int> n{0};
  return n;
}

std::vector<Vertex> &recorded() {
  // A vertex reported on another thread lands in that thread's list, not in the test's.
  thread_local std::vector<Vertex> v;
  return v;
}

void record_begin(FaFacetData *, KtDouble t, const KtDouble *uv, const KtDouble *p, const KtDouble *d,
                  const KtFloat *) {
  record(Call::begin, t, uv, p, d);
}
void record_add(FaFacetData *, KtDouble t, const KtDouble *uv, const KtDouble *p, const KtDouble *d, const KtFloat *) {
  record(Call::add, t, uv, p, d);
}
void record_end(FaFacetData *, KtDouble t, const KtDouble *uv, const KtDouble *p, const KtDouble *d, const KtFloat *) {
  record(Call::end, t, uv, p, d);
}

// One letter per call in the order recorded: begin, add, add, end gives "baae".
std::string shape_of(const std::vector<Vertex> &v) {
  std::string s;
  for (const Vertex &x : v) s += x.call == Call::begin ? 'b' : x.call == Call::add ? 'a' : 'e';
  return s;
}

std::vector<KtDouble> params_of(const std::vector<Vertex> &v) {
  std::vector<KtDouble> out;
  for (const Vertex &x : v) out.push_back(x.t);
  return out;
}

}  // namespace curvetest
