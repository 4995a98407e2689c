// Stroke processing: pieces of one silhouette joined, strokes given a drawing
// direction, and strokes of primitives with wobble jittered, split at a regular
// interval and displaced with coherent noise. Each step takes a list and answers the
// list that replaces it; lists are visited from their handle, which fixes the order
// in which random numbers are drawn.

#include <cmath>
#include <cstring>
#include <limits>

#include "kimemman.h"
#include "kinpr.h"
#include "ki_noise.h"
#include "ki_numeric.h"
#include "kixform.h"
#include "np_internal.h"

namespace kinpr {
namespace {

struct V3 {
  double x, y, z;
};
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator*(V3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 a) { return std::sqrt(dot(a, a)); }
V3 at(const KtFloat *p) { return {p[0], p[1], p[2]}; }
V3 of(const double *d) { return {d[0], d[1], d[2]}; }
void store(KtFloat *p, V3 v) {
  p[0] = static_cast<KtFloat>(v.x), p[1] = static_cast<KtFloat>(v.y), p[2] = static_cast<KtFloat>(v.z);
}

constexpr double kMinInterval = 1e-6;

/* ---- false silhouettes ------------------------------------------------------------------ */

// Whether segment A-B passes, as seen from the eye, through P; X the snapped point.
bool point_against_line(V3 P, V3 A, V3 B, KtFloat *X) {
  const NpState &s = *state();
  const V3 E = of(s.view.eye);
  const V3 d1 = P - E, d2 = B - A, w = A - E, n = cross(d1, d2);
  const double nn = dot(n, n);
  if (nn < 1e-4) return false;
  const double sp = dot(cross(d2, n), w) / nn;
  if (sp < -0.001 || sp > 1.001) return false;
  const double tp = dot(cross(d1, n), w) / nn;
  if (tp < -0.001 || tp > 1.001) return false;
  const V3 on_ray = E + d1 * sp, on_segment = A + d2 * tp;
  if (length(on_ray - on_segment) > s.silhouette_tolerance) return false;
  store(X, on_segment);
  return true;
}

// Extends stroke L by stroke R where an end of R meets an end segment of L; R stays.
bool edge_against_edge(_KtNPREdge *L, _KtNPREdge *R) {
  if (L->primitive != R->primitive || L->count < 2 || R->count < 1) return false;
  const KtNat32 m = L->count, n = R->count;
  const KtFloat *l = L->points, *r = R->points;
  auto pt = [](const KtFloat *p, KtNat32 i) { return at(p + 3 * i); };
  KtFloat X[3];
  int which = -1;
  if (point_against_line(pt(r, 0), pt(l, 0), pt(l, 1), X)) which = 0;
  else if (point_against_line(pt(r, n - 1), pt(l, 0), pt(l, 1), X)) which = 1;
  else if (m >= 3 && point_against_line(pt(r, 0), pt(l, m - 2), pt(l, m - 1), X)) which = 2;
  else if (m >= 3 && point_against_line(pt(r, n - 1), pt(l, m - 2), pt(l, m - 1), X)) which = 3;
  if (which < 0) return false;
  auto *out = static_cast<KtFloat *>(KiAllocate((m + n - 1) * 3 * sizeof(KtFloat)));
  if (!out) return false;
  KtFloat *o = out;
  auto put = [&](const KtFloat *p) {
    std::memcpy(o, p, 3 * sizeof(KtFloat));
    o += 3;
  };
  switch (which) {
    case 0:
      for (KtNat32 i = n - 1; i >= 1; --i) put(r + 3 * i);
      put(X);
      for (KtNat32 i = 1; i < m; ++i) put(l + 3 * i);
      break;
    case 1:
      for (KtNat32 i = 0; i + 1 < n; ++i) put(r + 3 * i);
      put(X);
      for (KtNat32 i = 1; i < m; ++i) put(l + 3 * i);
      break;
    case 2:
      for (KtNat32 i = 0; i + 1 < m; ++i) put(l + 3 * i);
      put(X);
      for (KtNat32 i = 1; i < n; ++i) put(r + 3 * i);
      break;
    default:
      for (KtNat32 i = 0; i + 1 < m; ++i) put(l + 3 * i);
      put(X);
      for (KtNat32 i = n - 1; i-- > 0;) put(r + 3 * i);
      break;
  }
  KiDeallocate(L->points);
  L->points = out;
  L->count = m + n - 1;
  return true;
}

/* ---- wobble ----------------------------------------------------------------------------- */

KtFloat noise_value(V3 q, KtFloat scale) {
  const KtFloat o = state()->noise_offset, k = 1.0f / scale;
  const KtPoint p{(static_cast<KtFloat>(q.x) + o) * k, (static_cast<KtFloat>(q.y) + o) * k,
                  (static_cast<KtFloat>(q.z) + o) * k};
  return KiNoise3(&p);
}

// The point the noise is taken at: in object mode, in the primitive's own space.
V3 noise_point(const KtFloat *p, KtTransform M, bool object) {
  if (!object || !M) return at(p);
  const KtPoint w{p[0], p[1], p[2]};
  KtPoint q = w;
  KiTransformInversePoint(&q, &w, M);
  return {q.x, q.y, q.z};
}

void wobble(_KtNPREdge *e) {
  const NpState &s = *state();
  KtPrim *prim = e->primitive;
  KtFloat a1 = 0, s1 = 1, a2 = 0, s2 = 1;
  KiPrimitiveGetNPRWobbleNoise1(prim, &a1, &s1);
  KiPrimitiveGetNPRWobbleNoise2(prim, &a2, &s2);
  const bool object = KiPrimitiveGetNPRWobbleUseObjCoors(prim) != 0;
  const KtTransform M = object && prim ? KiPrimitiveGetTransform(prim) : nullptr;
  const V3 D = of(s.view.dir), U = of(s.view.up), DxU = cross(D, U);
  for (KtNat32 i = 0; i < e->count; ++i) {
    KtFloat *p = e->points + 3 * i;
    const double n = noise_value(noise_point(p, M, object), s1);
    const double theta = n * 62.83185307179586;
    store(p, at(p) + (DxU * std::cos(theta) + U * std::sin(theta)) * (a1 * n));
  }
  // Without a segment there is no direction to turn around: a one-point stroke stays.
  if (e->count < 2) return;
  const V3 Df{static_cast<KtFloat>(D.x), static_cast<KtFloat>(D.y), static_cast<KtFloat>(D.z)};
  V3 T{0, 0, 0};
  for (KtNat32 i = 0; i < e->count; ++i) {
    KtFloat *p = e->points + 3 * i;
    if (i + 1 < e->count) T = at(p + 3) - at(p);
    const double n = noise_value(noise_point(p, M, object), s2);
    const float theta = static_cast<float>(n) * 6.2831855f;
    const V3 TxD = cross(T, Df);
    const double len = length(TxD);
    // A segment along the view direction has no plane across it: the point stays.
    if (len < 1e-6) continue;
    const V3 N = TxD * (1.0 / len), B = cross(T, N);
    store(p, at(p) + (N * std::cos(theta) + B * std::sin(theta)) * a2);
  }
}

/* ---- splitting -------------------------------------------------------------------------- */

// The distance along the stroke of its first split point, so that strokes of one
// primitive that overlap are split at the same places.
double first_split(const _KtNPREdge *e, double I, KtTransform M, bool object) {
  const V3 a = noise_point(e->points, M, object), b = noise_point(e->points + 3, M, object);
  const V3 d = b - a;
  const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
  double h, c0;
  if (ax > ay && ax > az) h = d.x, c0 = a.x;
  else if (ay > ax && ay > az) h = d.y, c0 = a.y;
  else h = d.z, c0 = a.z;
  const double len = length(d);
  const double o = dot(d, d) > 0 ? I * h / len : 0.0;
  double m = 0;
  if (o != 0) {
    const double q = c0 / o;
    const double k = (q >= std::numeric_limits<KtInt32>::min() && q <= std::numeric_limits<KtInt32>::max())
                         ? std::trunc(q) : 0.0;
    m = k * o;
  }
  if ((h >= 0 && m < 0) || (h < 0 && m >= 0)) m -= o;
  double t = o != 0 ? std::fabs((m + o - c0) * I / o) : 0.0;
  if (object && M && len > 0) {
    const V3 u = d * (t / len);
    const KtVector v{static_cast<KtFloat>(u.x), static_cast<KtFloat>(u.y), static_cast<KtFloat>(u.z)};
    KtVector w = v;
    KiTransformVector(&w, &v, M);
    t = std::sqrt(double(w.x) * w.x + double(w.y) * w.y + double(w.z) * w.z);
  }
  return t < 0.001 ? I : t;
}

// The stroke cut at every interval along its length; null when it is dropped.
_KtNPREdge *split(const _KtNPREdge *e) {
  KtPrim *prim = e->primitive;
  const double I = KiPrimitiveGetNPRWobbleInterval(prim);
  // An interval this small would add points without end: the stroke is kept whole.
  if (!(I >= kMinInterval)) return KiNPREdgeCopy(const_cast<_KtNPREdge *>(e));
  if (e->count < 2) return nullptr;
  const bool object = KiPrimitiveGetNPRWobbleUseObjCoors(prim) != 0;
  const KtTransform M = object && prim ? KiPrimitiveGetTransform(prim) : nullptr;
  double L = 0;
  for (KtNat32 i = 0; i + 1 < e->count; ++i) L += length(at(e->points + 3 * i + 3) - at(e->points + 3 * i));
  const double extra = std::trunc(L / I);
  if (!(extra < 0x7FFFFFF0u - e->count)) return nullptr;
  const KtNat32 room = e->count + static_cast<KtNat32>(extra) + 1;
  if (room > 0xFFFFFFFFu / (3 * sizeof(KtFloat))) return nullptr;
  auto *out = static_cast<KtFloat *>(KiAllocate(room * 3 * sizeof(KtFloat)));
  if (!out) return nullptr;
  KtNat32 used = 0;
  auto append = [&](V3 p) {
    if (used < room) store(out + 3 * used++, p);
  };
  double t = first_split(e, I, M, object), s0 = 0;
  for (KtNat32 i = 0; i + 1 < e->count; ++i) {
    const V3 p = at(e->points + 3 * i), d = at(e->points + 3 * i + 3) - p;
    const double len = length(d);
    if (len <= 1e-5) {
      // The stroke still ends where it ends: a last segment too short to count gives
      // its place to the point before it.
      if (i == e->count - 2 && used > 0) append(p);
      continue;
    }
    const double s1 = s0 + len;
    const V3 u = d * (1.0 / len);
    append(p);
    while (s1 > t + 0.001 && used < room) {
      append(p + u * (t - s0));
      t += I;
    }
    if (t < s1 + 0.001) t += I;
    if (i == e->count - 2) append(at(e->points + 3 * i + 3));
    s0 = s1;
  }
  if (used > 1)
    if (_KtNPREdge *n = KiNPREdgeCreateFromVerts(out, used, prim, e->flags)) return n;
  KiDeallocate(out);
  return nullptr;
}

_KtNPREdge *edge_of(_KtNPREdgeRef *node) { return static_cast<_KtNPREdge *>(node->datum); }

}  // namespace

_KtNPREdgeRef *remove_false_silhouettes(_KtNPREdgeRef *list) {
  NpState &s = *state();
  if (!s.continuous || !list) return list;
  _KtNPREdgeRef *result = nullptr, *work = list;
  for (;;) {
    _KtNPREdgeRef *n1 = nullptr;
    work = KiNPREdgeReferenceRemove(work, &n1);
    if (!n1) return result;
    bool merged = false;
    if (work) {
      _KtNPREdgeRef *n2 = work;
      do {
        if (edge_against_edge(edge_of(n2), edge_of(n1))) {
          merged = true;
        } else if (edge_against_edge(edge_of(n1), edge_of(n2))) {
          // N2 keeps the extended stroke; N1 leaves with N2's old one.
          std::swap(n1->datum, n2->datum);
          merged = true;
        }
        n2 = n2->next;
      } while (!merged && n2 != work);
    }
    if (merged) KiNPREdgeReferenceDestroy(n1, 1);
    else result = KiNPREdgeReferenceAppend(result, n1);
  }
}

_KtNPREdgeRef *sketchify_edges(_KtNPREdgeRef *list) {
  const NpState &s = *state();
  visit(list, [&](_KtNPREdgeRef *node) {
    _KtNPREdge *e = edge_of(node);
    if (!e || e->count < 2) return;
    const KtFloat *first = e->points, *last = e->points + 3 * (e->count - 1);
    bool flip;
    if (s.hint_count) {
      KtFloat h = 1e20f, l = 1e20f;
      for (KtNat32 i = 0; i < s.hint_count; ++i) {
        const KtPoint &p = s.hints[i];
        auto d2 = [&](const KtFloat *q) {
          const KtFloat dx = q[0] - p.x, dy = q[1] - p.y, dz = q[2] - p.z;
          return dx * dx + dy * dy + dz * dz;
        };
        h = std::min(h, d2(first));
        l = std::min(l, d2(last));
      }
      flip = h > l;
    } else {
      double a[2], b[2];
      world_to_image(first, a);
      world_to_image(last, b);
      const double dx = b[0] - a[0], dy = b[1] - a[1];
      flip = std::fabs(dx) > std::fabs(dy) ? dx < 0 : dy < 0;
    }
    if (flip) reverse(e);
  });
  return list;
}

_KtNPREdgeRef *randomise_edges(_KtNPREdgeRef *list) {
  visit(list, [](_KtNPREdgeRef *node) {
    _KtNPREdge *e = edge_of(node);
    if (!e || !KiPrimitiveGetNPRWobbleEnabled(e->primitive)) return;
    const KtFloat r = KiPrimitiveGetNPRWobbleRandom(e->primitive);
    for (KtNat32 i = 0; i < 3 * e->count; ++i) e->points[i] += r * (KiRandomFloat() - 0.5f);
  });
  return list;
}

_KtNPREdgeRef *split_edges(_KtNPREdgeRef *list) {
  _KtNPREdgeRef *out = nullptr;
  visit(list, [&](_KtNPREdgeRef *node) {
    _KtNPREdge *e = edge_of(node);
    if (!e) return;
    _KtNPREdge *n = KiPrimitiveGetNPRWobbleEnabled(e->primitive) ? split(e) : KiNPREdgeCopy(e);
    if (!n) return;
    if (_KtNPREdgeRef *r = KiNPREdgeReferenceCreate(n)) out = KiNPREdgeReferenceAppend(out, r);
    else KiNPREdgeDestroy(n);
  });
  destroy_edges(list);
  return out;
}

_KtNPREdgeRef *wobble_edges(_KtNPREdgeRef *list) {
  visit(list, [](_KtNPREdgeRef *node) {
    _KtNPREdge *e = edge_of(node);
    if (e && KiPrimitiveGetNPRWobbleEnabled(e->primitive)) wobble(e);
  });
  return list;
}

KtStatus process_edges() {
  NpState &s = *state();
  refresh_view();
  _KtNPREdgeRef *list = s.edges;
  if (s.remove_false_silhouettes) list = remove_false_silhouettes(list);
  list = sketchify_edges(list);
  list = randomise_edges(list);
  list = split_edges(list);
  s.edges = wobble_edges(list);
  return 0;
}

}  // namespace kinpr
