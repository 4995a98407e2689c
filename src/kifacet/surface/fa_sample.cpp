// The sampled convergence test. It runs for every candidate quad of every face, so
// it allocates nothing and evaluates at most n * n points a test kind; thresholds
// come pre-squared (positions) or as 1 - cosine (normals) from the usable refinement.

#include <cmath>

#include "fa_sample.h"
#include "fa_internal.h"

namespace {

using namespace fa;

// Tests whether a quad stands close enough to the surface, by evaluating the surface on an n by n
// grid between the quad's corners. Corners 0 and 2 are opposite and give the parameter box; each
// sample goes through the position test first, then the normal or derivative test that the
// surface's flags select. The first failing sample ends the test with 0, and 1 means converged.
// The same grid also serves to write out the sample points and to sum derivative lengths over the
// face's window. Samples are carried through the face's transform before they are compared with
// the corners.
KtDouble precision1() { return ks_fa_get_precision_tols()[1]; }

KtDouble dot(const KtDouble a[3], const KtDouble b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
KtDouble length(const KtDouble a[3]) { return std::sqrt(dot(a, a)); }

// An exact zero makes the length product in check_angle 0, so a vanishing derivative is passed
// over there and not compared by a direction that is mostly rounding.
void zero_if_short(KtDouble a[3]) {
  if (length(a) < precision1()) a[0] = a[1] = a[2] = 0;
}

KtNat32 class_flags(const FaSampleFace &f) { return f.surface->flags; }

struct Sample {
  KtDouble uv[2];
};

// The i-th u and j-th v sample of the rectangle.
Sample sample(const FaSampleFace &f, const KtDouble box[4], KtNat32 i, KtNat32 j) {
  // The table holds fractions of the box, u from entry 0 and v from entry 8. A box running 2 to 4
  // in u with a fraction of 0.25 samples u = 2.5.
  return {{box[0] + (box[1] - box[0]) * f.sample_table[i], box[2] + (box[3] - box[2]) * f.sample_table[8 + j]}};
}

void transform_point(const FaSampleFace &f, KtDouble p[3]) {
  if (!f.transform) return;
  const KtDoublePoint in{p[0], p[1], p[2]};
  KtDoublePoint out{};
  // A transform that reports an error leaves the point as it was.
  if (KiTransformDoublePoint(&out, &in, f.transform) == 0) {
    p[0] = out.x;
    p[1] = out.y;
    p[2] = out.z;
  }
}

// A direction carried as a plane normal at the (untransformed) surface point; normals
// stay unit length.
void transform_direction(const FaSampleFace &f, const KtDouble at[3], KtDouble d[3], bool unit) {
  if (!f.transform) return;
  const KtDoublePoint p{at[0], at[1], at[2]};
  const KtDoubleVector n{d[0], d[1], d[2]};
  KtDouble plane[4];
  if (KiTransformDoublePlane(plane, &p, &n, f.transform) != 0) return;
  const KtDouble before = length(d), after = std::sqrt(plane[0] * plane[0] + plane[1] * plane[1] + plane[2] * plane[2]);
  // Rescaling undoes the length change of the plane transform: a derivative of length 2 that comes
  // back with length 0.5 is multiplied by 4. A result of length 0 becomes the zero vector, with no
  // division.
  const KtDouble scale = after > 0 ? (unit ? 1.0 : before) / after : 0.0;
  for (int k = 0; k < 3; ++k) d[k] = plane[k] * scale;
}

bool derivatives(const FaSampleFace &f, const KtDouble uv[2], KtDouble point[3], KtDouble pu[3], KtDouble pv[3]) {
  if (!f.surface->table->derivs1 || KI_FAILED(f.surface->table->derivs1(f.surface, uv, point, pu, pv))) return false;
  zero_if_short(pu);
  zero_if_short(pv);
  return true;
}

// Compares the surface point with the bilinear blend of the four corners at the same parameters.
// The corners run round the quad: 0 at (u0, v0), 1 at (u1, v0), 2 at (u1, v1), 3 at (u0, v1).
bool position_fails(const FaSampleFace &f, FaSampleCorner *const c[4], const KtDouble uv[2], KtNat32 tests) {
  const KtDouble u = uv[0], v = uv[1], u0 = c[0]->u, v0 = c[0]->v, u1 = c[2]->u, v1 = c[2]->v;
  const KtDouble du = u1 - u0, dv = v1 - v0;
  KtDouble l[3], s[3];
  for (int k = 0; k < 3; ++k)
    l[k] = ((v - v0) * ((u - u0) * c[2]->position[k] + (u1 - u) * c[3]->position[k]) / du +
            (v1 - v) * ((u - u0) * c[1]->position[k] + (u1 - u) * c[0]->position[k]) / du) /
           dv;
  // A point that cannot be evaluated counts as a failure, so the quad is not accepted on missing
  // evidence.
  if (KI_FAILED(f.surface->table->point(f.surface, uv, s))) return true;
  transform_point(f, s);
  const _KtFacetRefinement &r = f.refinement->r;
  // Flatness is measured in the view, so it is skipped when the face supplies no projection or
  // offset call-back.
  if ((tests & kTestFlatness) && f.project && f.offset) {
    KtFloat a[4], b[4];
    f.project(f.view, l, a);
    f.project(f.view, s, b);
    if (f.offset(f.view, a, b) > r.flatness) return true;
  }
  if (tests & kTestSurfDev) {
    const KtDouble d[3] = {l[0] - s[0], l[1] - s[1], l[2] - s[2]};
    // Both sides are squares, which saves a root for each sample.
    if (dot(d, d) > r.surf_dev) return true;
  }
  return false;
}

bool sample_normal(const FaSampleFace &f, const KtDouble uv[2], KtDouble at[3], KtDouble n[3]) {
  const KtDouble p1 = precision1();
  if (class_flags(f) & kClassOwnNormals) {
    if (!f.surface->table->normal || KI_FAILED(f.surface->table->normal(f.surface, uv, n))) return false;
    // The point is wanted only as the place where transform_direction carries the normal.
    if (f.surface->table->point) f.surface->table->point(f.surface, uv, at);
    if (length(n) < p1 && f.recalc_normal) f.recalc_normal(f.surface_data, uv, n);
  } else {
    KtDouble pu[3], pv[3];
    if (!derivatives(f, uv, at, pu, pv)) return false;
    n[0] = pu[1] * pv[2] - pu[2] * pv[1];
    n[1] = pu[2] * pv[0] - pu[0] * pv[2];
    n[2] = pu[0] * pv[1] - pu[1] * pv[0];
    const KtDouble len = length(n);
    if (len >= p1) {
      for (int k = 0; k < 3; ++k) n[k] /= len;
    } else if (f.recalc_deriv_normal) {
      f.recalc_deriv_normal(f.surface_data, uv, n);
    }
  }
  // The flip comes after any repair, so a recalculated normal is turned as well.
  if (f.reversed)
    for (int k = 0; k < 3; ++k) n[k] = -n[k];
  // The normal has to go first, because it needs the point before the transform has moved it.
  transform_direction(f, at, n, true);
  transform_point(f, at);
  return true;
}

bool normal_fails(const FaSampleFace &f, FaSampleCorner *const c[4], const KtDouble uv[2]) {
  // The point starts at the origin because a surface with its own normals may have no point
  // evaluator to fill it.
  KtDouble at[3] = {}, n[3];
  if (!sample_normal(f, uv, at, n)) return true;
  const KtDouble tol = f.refinement->r.norm_dev;
  for (int k = 0; k < 4; ++k)
    if (check_angle(c[k]->normal, n, 1, tol)) return true;
  return false;
}

bool derivative_fails(const FaSampleFace &f, FaSampleCorner *const c[4], const KtDouble uv[2], bool refresh) {
  KtDouble at[3], pu[3], pv[3];
  if (!derivatives(f, uv, at, pu, pv)) return true;
  transform_direction(f, at, pu, false);
  transform_direction(f, at, pv, false);
  const KtDouble tol = f.refinement->r.norm_dev;
  for (int k = 0; k < 4; ++k) {
    FaSampleCorner &corner = *c[k];
    // With refresh the corners' stored derivatives are evaluated again and overwritten in place,
    // so the caller's corners change; without it they must already hold derivatives in transformed
    // space.
    if (refresh) {
      const KtDouble cuv[2] = {corner.u, corner.v};
      KtDouble cat[3];
      if (derivatives(f, cuv, cat, corner.pu, corner.pv)) {
        transform_direction(f, cat, corner.pu, false);
        transform_direction(f, cat, corner.pv, false);
      }
    }
    if (check_angle(corner.pu, pu, 0, tol) || check_angle(corner.pv, pv, 0, tol)) return true;
  }
  return false;
}

bool sample_fails(const FaSampleFace &f, FaSampleCorner *const c[4], const KtDouble uv[2], KtNat32 tests) {
  if ((tests & (kTestFlatness | kTestSurfDev)) && position_fails(f, c, uv, tests)) return true;
  if (!(tests & kTestNormDev)) return false;
  const KtNat32 flags = class_flags(f);
  // Here the derivative test replaces the normal test; for kClassDerivAfterNormal it is an extra
  // test, reached only once the normals agree.
  if (flags & kClassDerivTest) return derivative_fails(f, c, uv, false);
  if (normal_fails(f, c, uv)) return true;
  return (flags & kClassDerivAfterNormal) && derivative_fails(f, c, uv, !(f.facet_flags & kFdDerivs));
}

bool usable(const FaSampleFace *f) { return f && f->surface && f->surface->table && f->sample_table; }

}  // namespace

// Returns 1 when the angle is too wide, the opposite sense to the convergence result. With a
// tolerance of 0.01, a cosine of 0.98 differs from 1 by 0.02 and gives 1. Passing unit skips the
// length calculation, so both vectors must then have length 1.
KtBoolean check_angle(const KtDouble a[3], const KtDouble b[3], KtBoolean unit, KtDouble tolerance) {
  const KtDouble l = unit ? 1.0 : std::sqrt(dot(a, a) * dot(b, b));
  if (l <= precision1()) return 0;
  return std::fabs(dot(a, b) / l - 1.0) >= tolerance ? 1 : 0;
}

KtBoolean KsRandomSurfaceConvergence(const FaSampleFace *face, FaSampleCorner *corners[4], KtNat32 tests) {
  // A face that cannot be sampled, or asks for no samples, counts as converged.
  if (!usable(face) || face->samples == 0) return 1;
  const KtNat32 n = face->samples < kMaxSampleCount ? face->samples : kMaxSampleCount;
  const KtDouble box[4] = {corners[0]->u, corners[2]->u, corners[0]->v, corners[2]->v};
  for (KtNat32 i = 0; i < n; ++i)
    for (KtNat32 j = 0; j < n; ++j) {
      const Sample s = sample(*face, box, i, j);
      if (sample_fails(*face, corners, s.uv, tests)) return 0;
    }
  return 1;
}

KtInt32 KsCalcSamplePoints(const FaSampleFace *face, FaSampleCorner *corners[4], KtDouble (*points)[3]) {
  if (!usable(face) || !points) return 0;
  const KtNat32 n = face->samples < kMaxSampleCount ? face->samples : kMaxSampleCount;
  const KtDouble box[4] = {corners[0]->u, corners[2]->u, corners[0]->v, corners[2]->v};
  KtInt32 written = 0;
  for (KtNat32 i = 0; i < n; ++i)
    for (KtNat32 j = 0; j < n; ++j) {
      const Sample s = sample(*face, box, i, j);
      KtDouble *p = points[written];
      // A failed evaluation still fills its slot, with the origin, so sample (i, j) stays at index
      // i * n + j. The caller's array needs room for n * n points.
      if (KI_FAILED(face->surface->table->point(face->surface, s.uv, p))) p[0] = p[1] = p[2] = 0;
      transform_point(*face, p);
      ++written;
    }
  return written;
}

KtStatus KsCalcSamplePointsUVScales(const FaSampleFace *face, KtDouble *u_scale, KtDouble *v_scale) {
  if (!u_scale || !v_scale) return kBad;
  *u_scale = *v_scale = 0;
  // Both results are already 0 here, so a face without scales reports success with zeros, and a
  // sample count of 0 never reaches the divisions below.
  if (!usable(face) || !(class_flags(*face) & kClassUvScales) || face->samples == 0) return 0;
  const KtNat32 n = face->samples < kMaxSampleCount ? face->samples : kMaxSampleCount;
  KtDouble su = 0, sv = 0;
  for (KtNat32 i = 0; i < n; ++i)
    for (KtNat32 j = 0; j < n; ++j) {
      const Sample s = sample(*face, face->window, i, j);
      KtDouble p[3], pu[3], pv[3];
      // The lengths are taken before any transform, so the scales belong to the surface's own
      // space.
      if (!derivatives(*face, s.uv, p, pu, pv)) continue;
      su += length(pu);
      sv += length(pv);
    }
  // Over 2 n, not n * n: the two agree at the default count of 2.
  *u_scale = su / (2.0 * n);
  *v_scale = sv / (2.0 * n);
  return 0;
}
