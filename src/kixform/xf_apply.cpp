// Applying transforms: points, vectors, normals, homogeneous points, planes, plane
// equations and boxes, forward and inverse, in single and double precision.
//
// Each function tests the kind once: null and identity copy, linear is computed
// here from the matrix M or its inverse N, every other kind goes to its class. The
// affine formulas (flags 0x20 or 0x40) take column 3 as (0, 0, 0, 1). Single
// precision functions accumulate in double and round once. Inputs are read before
// the output is written, so the output may be the input record.

#include <cmath>

#include "xf_internal.h"

// Moves geometric records through a KtTransform by the row vector rule: a point p becomes p M,
// while normals and plane equations are columns multiplied by the opposite matrix, which keeps
// points on their planes. The public functions check their pointers, then let apply choose between
// copy, linear helper and class call-back, or make that choice themselves for plain arrays. The
// helpers receive the matrix as an argument, so the inverse functions reuse them with the two
// matrices swapped. transform_records repeats the affine arithmetic over many records and falls
// back on KiTransformPoint and KiTransformNormal for the rest; ks_xf_transform_records hands out
// the table that holds it.
#define XF_HOT __attribute__((hot))
// The double negation matters for flag tests: flags & kXfAffine gives 0x20 or 0x40, not 1, and the
// hint compares with 1.
#define XF_LIKELY(x) __builtin_expect(!!(x), 1)
#define XF_UNLIKELY(x) __builtin_expect(!!(x), 0)

namespace {

constexpr KtDouble kNormalFloor = 1e-5;
// A result of length 1e-7 lies above this floor and is scaled to unit length, whereas kNormalFloor
// would turn it into the zero vector.
constexpr KtDouble kDoubleNormalFloor = 1e-10;

// Orthogonal with a scale equal to 1: |s - 1| < (|s| + 2) tol.
inline bool unit_orthogonal(KtTransform t) {
  if (!(t->flags & KI_TRANSFORM_FLAG_ORTHOGONAL)) return false;
  const KtDouble s = ks_xf_linear(t)->scale;
  // The bound widens with the scale: near s = 1 it is about 3 tol, while s = 2 asks for 1 < 4 tol
  // and fails for any tol up to 0.25.
  return std::fabs(s - 1) < (std::fabs(s) + 2) * ks_xf_tol();
}

// Scales the vector to unit length in place, so (0, 3, 4) with l = 5 becomes (0, 0.6, 0.8). A
// length under the floor gives the zero vector instead of a quotient dominated by rounding; no
// status reports this, so callers still return 0.
inline void renormalise(KtDouble &x, KtDouble &y, KtDouble &z, KtDouble floor) {
  const KtDouble l = std::sqrt(x * x + y * y + z * z);
  if (l < floor) {
    x = y = z = 0;
  } else {
    x /= l;
    y /= l;
    z /= l;
  }
}

/* ---- points ------------------------------------------------------------------------------ */

// Through the rows of m (M for forward points, N for inverse points), with the divide.
__attribute__((noinline)) KtStatus projective_point(KtPoint *out, KtDouble x, KtDouble y, KtDouble z,
                                                    const KtMatrix m) {
  // Each sum is rounded to KtFloat before the divide, so the later steps work on single precision
  // values. The coordinates arrive by value, which lets out be the record they came from.
  const KtFloat px = KtFloat(x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0]);
  const KtFloat py = KtFloat(x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1]);
  const KtFloat pz = KtFloat(x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2]);
  const KtFloat w = KtFloat(x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3]);
  // A w near 0 means the image lies at or near infinity. The test comes before the first store, so
  // a refused point leaves out untouched.
  if (std::fabs(w) < ks_xf_tol()) return kXfBad;
  // One reciprocal serves all three coordinates: px = 6 and w = 2 give f = 0.5 and x = 3.
  // KiTransformBounds divides its corners in the same way, so keep the two in step.
  const KtFloat f = KtFloat(1.0 / KtDouble(w));
  out->x = px * f;
  out->y = py * f;
  out->z = pz * f;
  return 0;
}

__attribute__((noinline)) KtStatus projective_point(KtDoublePoint *out, KtDouble x, KtDouble y, KtDouble z,
                                                    const KtMatrix m) {
  // Here w stays in double and is tested before the other sums are formed; the coordinates are
  // then divided by it directly, without the rounded reciprocal of the single precision overload.
  const KtDouble w = x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3];
  if (std::fabs(w) < ks_xf_tol()) return kXfBad;
  const KtDouble px = x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0];
  const KtDouble py = x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1];
  const KtDouble pz = x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2];
  out->x = px / w;
  out->y = py / w;
  out->z = pz / w;
  return 0;
}

// Serves both directions: the caller passes M or N as m, and the flags of t hold for either, since
// the inverse of an affine matrix is affine too.
template <class P> XF_HOT inline KtStatus linear_point(P *out, const P *in, KtTransform t, const KtMatrix m) {
  using R = decltype(out->x);
  const KtDouble x = in->x, y = in->y, z = in->z;
  if (XF_LIKELY(t->flags & kXfAffine)) {
    const R ox = R(x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0]);
    const R oy = R(x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1]);
    const R oz = R(x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2]);
    out->x = ox;
    out->y = oy;
    out->z = oz;
    return 0;
  }
  // Only a matrix with a real fourth column gets here; the divide and its refusal of a small w
  // happen in the callee.
  return projective_point(out, x, y, z, m);
}

// Row 3 of m, the translation, is left out because a direction does not move with its origin.
// Under a translation by (5, 0, 0) the vector (1, 2, 3) stays (1, 2, 3).
template <class V> XF_HOT inline KtStatus linear_vector(V *out, const V *in, KtTransform t, const KtMatrix m) {
  using R = decltype(out->x);
  // With a perspective column the image of a direction depends on where it starts, and no point is
  // given here, so the call is refused with out unchanged.
  if (XF_UNLIKELY(!(t->flags & kXfAffine))) return kXfBad;
  const KtDouble x = in->x, y = in->y, z = in->z;
  const R ox = R(x * m[0][0] + y * m[1][0] + z * m[2][0]);
  const R oy = R(x * m[0][1] + y * m[1][1] + z * m[2][1]);
  const R oz = R(x * m[0][2] + y * m[1][2] + z * m[2][2]);
  out->x = ox;
  out->y = oy;
  out->z = oz;
  return 0;
}

/* ---- normals: the plane (n, -n.p) through the other matrix, as a column ------------------------ */

template <class V, class P>
XF_HOT inline KtStatus linear_normal(V *out, const P *p, const V *n, KtTransform t, const KtMatrix m,
                                     KtDouble floor) {
  using R = decltype(out->x);
  // m is the matrix opposite to the direction of travel. Take M = diag(2, 1, 1), so N = diag(0.5,
  // 1, 1): normal (0.6, 0.8, 0) becomes (0.3, 0.8, 0), which is still perpendicular to the tangent
  // (0.8, -0.6, 0) moved to (1.6, -0.6, 0). Multiplying by M would lose that.
  const KtDouble nx = n->x, ny = n->y, nz = n->z;
  KtDouble rx, ry, rz;
  bool renorm = true;
  if (XF_LIKELY(t->flags & kXfAffine)) {
    rx = m[0][0] * nx + m[0][1] * ny + m[0][2] * nz;
    ry = m[1][0] * nx + m[1][1] * ny + m[1][2] * nz;
    rz = m[2][0] * nx + m[2][1] * ny + m[2][2] * nz;
    // An orthogonal matrix of scale 1 keeps lengths, so the square root is skipped. A normal that
    // was not of unit length therefore keeps its own length on this path, while the other paths
    // bring it to 1.
    renorm = !unit_orthogonal(t);
  } else {
    // The point is needed in this branch alone; callers with an affine transform may pass null for
    // it.
    if ((t->flags & KI_TRANSFORM_FLAG_SINGULAR) || !p) return kXfBad;
    // The plane's fourth coefficient, taken from the point before the transform. It feeds column 3
    // of m, through which a perspective tilts the normal differently from place to place.
    const KtDouble d = -(nx * p->x + ny * p->y + nz * p->z);
    rx = m[0][0] * nx + m[0][1] * ny + m[0][2] * nz + d * m[0][3];
    ry = m[1][0] * nx + m[1][1] * ny + m[1][2] * nz + d * m[1][3];
    rz = m[2][0] * nx + m[2][1] * ny + m[2][2] * nz + d * m[2][3];
  }
  if (renorm) renormalise(rx, ry, rz, floor);
  out->x = R(rx);
  out->y = R(ry);
  out->z = R(rz);
  return 0;
}

/* ---- homogeneous points, plane equations -------------------------------------------------------- */

template <class H> inline KtStatus linear_hpoint(H *out, const H *in, KtTransform t, const KtMatrix m) {
  using R = decltype(out->x);
  // No divide takes place, so a w of 0, a point at infinity, is accepted and carried through. Row
  // 3 is weighted by w, hence a translation leaves such a point's x, y and z alone.
  const KtDouble x = in->x, y = in->y, z = in->z, w = in->w;
  R o[4];
  for (int j = 0; j < 3; ++j) o[j] = R(x * m[0][j] + y * m[1][j] + z * m[2][j] + w * m[3][j]);
  // in->w is read before any store to out, so the affine case passes it on exactly even when both
  // are the same record.
  o[3] = (t->flags & kXfAffine) ? in->w : R(x * m[0][3] + y * m[1][3] + z * m[2][3] + w * m[3][3]);
  out->x = o[0];
  out->y = o[1];
  out->z = o[2];
  out->w = o[3];
  return 0;
}

// e' = N e for a column e; e is given in double.
template <class R> inline KtStatus linear_plane(R *out, const KtDouble e[4], KtTransform t) {
  // Points go by p M, so p M N e = p e and a point on the plane stays on it. The result is not
  // brought to unit normal length.
  const KtMatrix &n = ks_xf_linear(t)->inverse;
  R o[4];
  if (t->flags & kXfAffine) {
    for (int i = 0; i < 3; ++i) o[i] = R(n[i][0] * e[0] + n[i][1] * e[1] + n[i][2] * e[2]);
    // Translation by (0, 0, 5) has -5 in N[3][2]: the plane z = 2, given as (0, 0, 1, -2), gets
    // o[3] = -5 - 2 = -7, which is z = 7.
    o[3] = R(n[3][0] * e[0] + n[3][1] * e[1] + n[3][2] * e[2] + e[3]);
  } else {
    if (t->flags & KI_TRANSFORM_FLAG_SINGULAR) return kXfBad;
    for (int i = 0; i < 4; ++i) o[i] = R(n[i][0] * e[0] + n[i][1] * e[1] + n[i][2] * e[2] + n[i][3] * e[3]);
  }
  for (int i = 0; i < 4; ++i) out[i] = o[i];
  return 0;
}

// Builds (n, -n.p): point (1, 2, 3) with normal (0, 0, 1) gives (0, 0, 1, -3). R sets the
// precision to which the last term is rounded, though e holds doubles; with KtFloat the linear
// path and a class's plane_equation start from the same four values.
template <class R, class P, class V> inline void plane_of(KtDouble e[4], const P *p, const V *n) {
  e[0] = n->x;
  e[1] = n->y;
  e[2] = n->z;
  e[3] = R(-(KtDouble(n->x) * p->x + KtDouble(n->y) * p->y + KtDouble(n->z) * p->z));
}

/* ---- the dispatch every apply function shares ------------------------------------------------- */

// One record through t: a null or identity transform copies the input, a linear one
// runs `linear(t)` (computed here), any other kind `other` (its class's operation).
// Linear is tested first, as the kind that meets vertices in bulk; everything inlines
// into the public function.
template <class T, class L, class O>
__attribute__((always_inline)) inline KtStatus apply(T *out, const T *in, KtTransform t, L &&linear, O &&other) {
  // This test must precede the read of t->cls. The callers have already refused null out and in,
  // which the copy dereferences. A normal copied here or for the identity is not renormalised.
  if (!t) {
    *out = *in;
    return 0;
  }
  const KtInt32 kind = t->cls->kind;
  if (XF_LIKELY(kind == KI_TRANSFORM_KIND_LINEAR)) return linear(t);
  if (kind == KI_TRANSFORM_KIND_IDENTITY) {
    *out = *in;
    return 0;
  }
  return other();
}

}  // namespace

/* ---- single precision ---------------------------------------------------------------------------- */

KI_API XF_HOT KtStatus KiTransformPoint(KtPoint *out, const KtPoint *point, KtTransform t) {
  if (XF_UNLIKELY(!out || !point)) return kXfBad;
  // Forward points take M. The matrix is fetched inside the lambda because ks_xf_linear is meant
  // for the linear kind, which apply has established by then.
  return apply(out, point, t, [&](KtTransform l) { return linear_point(out, point, l, ks_xf_linear(l)->matrix); },
               [&] { return t->cls->point(out, point, t); });
}

KI_API XF_HOT KtStatus KiTransformVector(KtVector *out, const KtVector *vector, KtTransform t) {
  if (XF_UNLIKELY(!out || !vector)) return kXfBad;
  return apply(out, vector, t, [&](KtTransform l) { return linear_vector(out, vector, l, ks_xf_linear(l)->matrix); },
               [&] { return t->cls->vector(out, vector, t); });
}

KI_API XF_HOT KtStatus KiTransformNormal(KtVector *out, const KtPoint *point, const KtVector *normal, KtTransform t) {
  // point is not checked here: it may be null unless the transform is projective, where
  // linear_normal refuses it. Other kinds receive it as given.
  if (XF_UNLIKELY(!out || !normal)) return kXfBad;
  return apply(
      out, normal, t,
      [&](KtTransform l) { return linear_normal(out, point, normal, l, ks_xf_linear(l)->inverse, kNormalFloor); },
      [&] { return t->cls->normal(out, point, normal, t); });
}

KI_API KtStatus KiTransformHPoint(KtHPoint *out, const KtHPoint *point, KtTransform t) {
  if (!out || !point) return kXfBad;
  return apply(out, point, t, [&](KtTransform l) { return linear_hpoint(out, point, l, ks_xf_linear(l)->matrix); },
               [&] { return t->cls->hpoint(out, point, t); });
}

KI_API KtStatus KiTransformPlaneEquation(KtFloat out[4], const KtFloat equation[4], KtTransform t) {
  if (!out || !equation) return kXfBad;
  // Arrays cannot be assigned like records, so the plane and box functions spell out the choice
  // that apply makes elsewhere.
  if (!t || t->cls->kind == KI_TRANSFORM_KIND_IDENTITY) {
    // The copy through e allows out and equation to overlap, which a direct memcpy does not.
    KtFloat e[4] = {equation[0], equation[1], equation[2], equation[3]};
    std::memcpy(out, e, sizeof e);
    return 0;
  }
  if (t->cls->kind != KI_TRANSFORM_KIND_LINEAR) return t->cls->plane_equation(out, equation, t);
  const KtDouble e[4] = {equation[0], equation[1], equation[2], equation[3]};
  return linear_plane(out, e, t);
}

KI_API KtStatus KiTransformPlane(KtFloat out[4], const KtPoint *point, const KtVector *normal, KtTransform t) {
  if (!out || !point || !normal) return kXfBad;
  KtDouble e[4];
  // The equation is complete before anything is written, and the normal is used at its given
  // length, so the equation scales with it.
  plane_of<KtFloat>(e, point, normal);
  if (!t || t->cls->kind == KI_TRANSFORM_KIND_IDENTITY) {
    for (int i = 0; i < 4; ++i) out[i] = KtFloat(e[i]);
    return 0;
  }
  if (t->cls->kind != KI_TRANSFORM_KIND_LINEAR) {
    const KtFloat f[4] = {KtFloat(e[0]), KtFloat(e[1]), KtFloat(e[2]), KtFloat(e[3])};
    return t->cls->plane_equation(out, f, t);
  }
  return linear_plane(out, e, t);
}

KI_API KtStatus KiTransformBounds(KtBounds out, const KtBounds bounds, KtTransform t) {
  if (!out || !bounds) return kXfBad;
  if (!t || t->cls->kind == KI_TRANSFORM_KIND_IDENTITY) {
    // Copied by way of b, as out may be the input box.
    KtFloat b[6];
    std::memcpy(b, bounds, sizeof b);
    std::memcpy(out, b, sizeof b);
    return 0;
  }
  if (t->cls->kind != KI_TRANSFORM_KIND_LINEAR) return t->cls->bounds(out, bounds, t);
  // The box is laid out as low and high per axis: x in 0 and 1, y in 2 and 3, z in 4 and 5. All
  // eight corners are moved and enclosed, so the result can be larger than the moved body: a unit
  // square turned by 45 degrees gets sides of about 1.414.
  const KtMatrix &m = ks_xf_linear(t)->matrix;
  const bool affine = t->flags & kXfAffine;
  const KtDouble tol = ks_xf_tol();
  // Collected locally, so the input stays readable when out is the same array, and out keeps its
  // old content if a later corner is refused.
  KtFloat box[6] = {};
  bool first = true;
  for (int xi = 0; xi < 2; ++xi) {
    const KtDouble x = bounds[xi];
    for (int yi = 0; yi < 2; ++yi) {
      const KtDouble y = bounds[2 + yi];
      for (int zi = 0; zi < 2; ++zi) {
        const KtDouble z = bounds[4 + zi];
        KtFloat c[3];
        for (int j = 0; j < 3; ++j) c[j] = KtFloat(x * m[0][j] + y * m[1][j] + z * m[2][j] + m[3][j]);
        if (!affine) {
          const KtFloat w = KtFloat(x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3]);
          // A corner at infinity has no place in a box.
          if (std::fabs(w) < tol) return kXfBad;
          const KtFloat f = KtFloat(1.0 / KtDouble(w));
          for (KtFloat &v : c) v *= f;
        }
        for (int j = 0; j < 3; ++j) {
          // The first corner sets both limits; without that the initial zeros would count as a
          // corner, and a box from 2 to 3 would come out from 0 to 3. A box given with low and
          // high exchanged comes out in order.
          if (first || c[j] < box[2 * j]) box[2 * j] = c[j];
          if (first || c[j] > box[2 * j + 1]) box[2 * j + 1] = c[j];
        }
        first = false;
      }
    }
  }
  std::memcpy(out, box, sizeof box);
  return 0;
}

KI_API KtStatus KiTransformInversePoint(KtPoint *out, const KtPoint *point, KtTransform t) {
  if (!out || !point) return kXfBad;
  // Same helper as the forward point, with N in place of M; the projective divide and its refusal
  // apply here as well.
  return apply(out, point, t, [&](KtTransform l) { return linear_point(out, point, l, ks_xf_linear(l)->inverse); },
               [&] { return t->cls->inverse_point(out, point, t); });
}

KI_API KtStatus KiTransformInverseNormal(KtVector *out, const KtPoint *point, const KtVector *normal, KtTransform t) {
  if (!out || !normal) return kXfBad;
  return apply(
      out, normal, t,
      [&](KtTransform l) { return linear_normal(out, point, normal, l, ks_xf_linear(l)->matrix, kNormalFloor); },
      [&] { return t->cls->inverse_normal(out, point, normal, t); });
}

KI_API KtStatus KiTransformInverseVector(KtVector *out, const KtVector *vector, KtTransform t) {
  if (!out || !vector) return kXfBad;
  // Only null, identity and affine linear transforms have an answer here: linear_vector refuses a
  // projective one, and the last lambda refuses every remaining kind without asking its class.
  return apply(out, vector, t, [&](KtTransform l) { return linear_vector(out, vector, l, ks_xf_linear(l)->inverse); },
               [] { return kXfBad; });
}

/* ---- double precision ------------------------------------------------------------------------------ */

KI_API XF_HOT KtStatus KiTransformDoublePoint(KtDoublePoint *out, const KtDoublePoint *point, KtTransform t) {
  if (XF_UNLIKELY(!out || !point)) return kXfBad;
  return apply(out, point, t, [&](KtTransform l) { return linear_point(out, point, l, ks_xf_linear(l)->matrix); },
               [&] { return t->cls->double_point(out, point, t); });
}

KI_API XF_HOT KtStatus KiTransformDoubleVector(KtDoubleVector *out, const KtDoubleVector *vector, KtTransform t) {
  if (XF_UNLIKELY(!out || !vector)) return kXfBad;
  return apply(out, vector, t, [&](KtTransform l) { return linear_vector(out, vector, l, ks_xf_linear(l)->matrix); },
               [&] { return t->cls->double_vector(out, vector, t); });
}

KI_API XF_HOT KtStatus KiTransformDoubleNormal(KtDoubleVector *out, const KtDoublePoint *point,
                                               const KtDoubleVector *normal, KtTransform t) {
  if (XF_UNLIKELY(!out || !normal)) return kXfBad;
  // The sums are the same as in single precision; the precision of the result follows from the
  // type of out, and the lower floor keeps shorter results alive.
  return apply(
      out, normal, t,
      [&](KtTransform l) { return linear_normal(out, point, normal, l, ks_xf_linear(l)->inverse, kDoubleNormalFloor); },
      [&] { return t->cls->double_normal(out, point, normal, t); });
}

KI_API KtStatus KiTransformDoubleHPoint(KtDoubleHPoint *out, const KtDoubleHPoint *point, KtTransform t) {
  if (!out || !point) return kXfBad;
  return apply(out, point, t, [&](KtTransform l) { return linear_hpoint(out, point, l, ks_xf_linear(l)->matrix); },
               [&] { return t->cls->double_hpoint(out, point, t); });
}

KI_API KtStatus KiTransformDoublePlaneEquation(KtDouble out[4], const KtDouble equation[4], KtTransform t) {
  if (!out || !equation) return kXfBad;
  // Read in full before the kind is tested, so out may be equation in the copy and linear cases
  // alike.
  const KtDouble e[4] = {equation[0], equation[1], equation[2], equation[3]};
  if (!t || t->cls->kind == KI_TRANSFORM_KIND_IDENTITY) {
    std::memcpy(out, e, sizeof e);
    return 0;
  }
  if (t->cls->kind != KI_TRANSFORM_KIND_LINEAR) return t->cls->double_plane_equation(out, equation, t);
  return linear_plane(out, e, t);
}

KI_API KtStatus KiTransformDoublePlane(KtDouble out[4], const KtDoublePoint *point, const KtDoubleVector *normal,
                                       KtTransform t) {
  if (!out || !point || !normal) return kXfBad;
  KtDouble e[4];
  // With KtDouble the fourth term keeps its full precision, and e can go straight to the class
  // without a narrowed copy.
  plane_of<KtDouble>(e, point, normal);
  if (!t || t->cls->kind == KI_TRANSFORM_KIND_IDENTITY) {
    std::memcpy(out, e, sizeof e);
    return 0;
  }
  if (t->cls->kind != KI_TRANSFORM_KIND_LINEAR) return t->cls->double_plane_equation(out, e, t);
  return linear_plane(out, e, t);
}

KI_API KtStatus KiTransformInverseDoublePoint(KtDoublePoint *out, const KtDoublePoint *point, KtTransform t) {
  if (!out || !point) return kXfBad;
  return apply(out, point, t, [&](KtTransform l) { return linear_point(out, point, l, ks_xf_linear(l)->inverse); },
               [&] { return t->cls->inverse_double_point(out, point, t); });
}

KI_API KtStatus KiTransformInverseDoubleNormal(KtDoubleVector *out, const KtDoublePoint *point,
                                               const KtDoubleVector *normal, KtTransform t) {
  if (!out || !normal) return kXfBad;
  return apply(
      out, normal, t,
      [&](KtTransform l) { return linear_normal(out, point, normal, l, ks_xf_linear(l)->matrix, kNormalFloor); },
      [&] { return t->cls->inverse_double_normal(out, point, normal, t); });
}

/* ---- vertices in bulk ------------------------------------------------------------------------------ */

namespace {

// Points at point_at and normals at normal_at of each record through t, as
// KiTransformPoint and KiTransformNormal move them one by one: an affine linear
// transform is computed here with its matrices and tests read once, every other kind
// record by record.
KtStatus transform_records(void *const *records, KtNat32 count, KtInt32 point_at, KtInt32 normal_at, void *transform) {
  // Offsets are in bytes from the start of each record, and memcpy moves the values, so they need
  // no alignment. A negative normal_at means the records carry no normals. A record listed twice
  // is moved twice.
  auto t = static_cast<KtTransform>(transform);
  if (!t || !count) return 0;  // a null transform leaves every record as it is
  // Tested after the count, so a null array with a count of 0 succeeds.
  if (!records || point_at < 0) return kXfBad;
  const KtInt32 kind = t->cls->kind;
  if (kind == KI_TRANSFORM_KIND_IDENTITY) return 0;
  KtTransform l = kind == KI_TRANSFORM_KIND_LINEAR ? t : nullptr;
  // A projective linear transform takes the slow path too, since each of its points needs a divide
  // and may be refused.
  if (!l || !(l->flags & kXfAffine)) {
    KtStatus s = 0;
    for (KtNat32 i = 0; i < count; ++i) {
      char *r = static_cast<char *>(records[i]);
      KtPoint at;
      std::memcpy(&at, r + point_at, sizeof at);
      KtPoint moved = at;  // a point refused keeps its place
      // Statuses are combined by OR and the loop goes on: one refused record makes the result
      // non-zero, yet the records after it are still moved.
      s |= KiTransformPoint(&moved, &at, t);
      std::memcpy(r + point_at, &moved, sizeof moved);
      if (normal_at >= 0) {
        KtVector n;
        std::memcpy(&n, r + normal_at, sizeof n);
        KtVector turned = n;
        // The normal needs the point before the move. The record already holds the moved one by
        // now, so at must be passed. As with the point, a refused normal keeps its old value.
        s |= KiTransformNormal(&turned, &at, &n, t);
        std::memcpy(r + normal_at, &turned, sizeof turned);
      }
    }
    return s;
  }
  // The rows the single-record formulas read, held where the stores into records
  // cannot reach them.
  const KtXfLinear *d = ks_xf_linear(l);
  // The fourth column is left out, as the affine formulas do not use it; n also drops row 3, the
  // translation.
  KtDouble m[4][3], n[3][3];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) m[i][j] = d->matrix[i][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) n[i][j] = d->inverse[i][j];
  // Depends on the transform alone, so one test serves the whole batch.
  const bool renorm = !unit_orthogonal(l);
  for (KtNat32 i = 0; i < count; ++i) {
    char *r = static_cast<char *>(records[i]);
    KtFloat p[3];
    std::memcpy(p, r + point_at, sizeof p);
    const KtDouble x = p[0], y = p[1], z = p[2];
    const KtFloat o[3] = {KtFloat(x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0]),
                          KtFloat(x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1]),
                          KtFloat(x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2])};
    std::memcpy(r + point_at, o, sizeof o);
    if (normal_at < 0) continue;
    KtFloat q[3];
    std::memcpy(q, r + normal_at, sizeof q);
    const KtDouble nx = q[0], ny = q[1], nz = q[2];
    // Rows of N against the normal as a column, the same sums as in linear_normal. A change there
    // must be made here too, or bulk and single results will differ.
    KtDouble rx = n[0][0] * nx + n[0][1] * ny + n[0][2] * nz;
    KtDouble ry = n[1][0] * nx + n[1][1] * ny + n[1][2] * nz;
    KtDouble rz = n[2][0] * nx + n[2][1] * ny + n[2][2] * nz;
    // The same floor as in KiTransformNormal, so a collapsed normal becomes zero on both paths.
    if (renorm) renormalise(rx, ry, rz, kNormalFloor);
    const KtFloat turned[3] = {KtFloat(rx), KtFloat(ry), KtFloat(rz)};
    std::memcpy(r + normal_at, turned, sizeof turned);
  }
  return 0;
}

const ki::geom::TransformRecords kRecords = {ki::as_func(KiTransformPoint), ki::as_func(KiTransformNormal),
                                                 transform_records};

}  // namespace

// The table is a constant with static lifetime: the pointer stays valid and is not to be freed.
const ki::geom::TransformRecords *ks_xf_transform_records(void) { return &kRecords; }
