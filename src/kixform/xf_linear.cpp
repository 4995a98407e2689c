// Linear transforms: the analysis that classifies a matrix and computes its
// inverse, the linear class, the product of two linear transforms, the builders
// behind the appending functions, definition from a matrix, and decomposition.

#include <cmath>

#include "xf_internal.h"

namespace {

// Radians in one degree: 90 becomes about 1.5708. KiTransformRotateAxis and KiTransformSkew apply
// it before building; the builders themselves pass their angle on unchanged.
constexpr KtDouble kDegrees = 0.017453292519943295;
// Bound on the absolute determinant, independent of the module tolerance. A uniform scale of 1e-7
// has determinant 1e-21 and so counts as singular, while 1e-6 gives 1e-18 and does not.
constexpr KtDouble kSingular = 1e-20;

// Widens a 3x3 block to a 4x4 matrix without translation or perspective. The corner is the
// caller's choice because the inverse of a matrix whose corner is w needs 1/w there.
void pad3(KtMatrix out, const KtDouble b[3][3], KtDouble corner) {
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[r][c] = b[r][c];
    out[r][3] = 0;
    out[3][r] = 0;
  }
  out[3][3] = corner;
}

// For singular matrices, whose own determinant is no use as a divisor, so 1 is handed over
// instead. What lands in the inverse slot is then not an inverse, which is why linear_invert
// refuses singular transforms.
void adjugate4(const KtMatrix m, KtMatrix out) { KiMatrixInverse(m, 1.0, out); }

KtDouble length3(KtDouble x, KtDouble y, KtDouble z) { return std::sqrt(x * x + y * y + z * z); }

/* ---- the linear class --------------------------------------------------------------------- */

KtStatus linear_destroy(KtTransform t) {
  KtXfState *s = ks_xf_state();
  // A transform without data has nothing to give back and succeeds. With data, the list it came
  // from must still exist, so linear transforms have to be destroyed before
  // KsTerminateLinearTransforms clears it.
  if (!t->data) return 0;
  if (!s || !s->linear) return kXfBad;
  return KiFreeListDeallocate(s->linear, t->data);
}

// One block copy carries matrix, inverse and scale together, so they stay in step. The source must
// have data; null is returned when no record can be allocated.
void *linear_copy(KtTransform t) {
  KtXfLinear *d = ks_xf_linear_new();
  if (d) std::memcpy(static_cast<void *>(d), t->data, sizeof *d);
  return d;
}

// Hands out pointers into the transform's own data, not copies: they last as long as that data,
// and a write through them changes the transform. Either out pointer may be null when the caller
// needs just one matrix.
KtStatus linear_get_matrix(KtTransform t, KtDouble **matrix, KtDouble **inverse) {
  KtXfLinear *d = ks_xf_linear(t);
  if (!d) return kXfBad;
  if (matrix) *matrix = &d->matrix[0][0];
  if (inverse) *inverse = &d->inverse[0][0];
  return 0;
}

// Inverts by exchanging the two stored matrices, so nothing is recomputed and no rounding is
// added. A scale of 2 becomes 0.5; a scale of 0 means no uniform scale is recorded and stays 0.
KtStatus linear_invert(KtTransform t) {
  KtXfLinear *d = ks_xf_linear(t);
  if (!d || (t->flags & KI_TRANSFORM_FLAG_SINGULAR)) return kXfBad;
  KtMatrix swap;
  std::memcpy(swap, d->matrix, sizeof swap);
  std::memcpy(d->matrix, d->inverse, sizeof swap);
  std::memcpy(d->inverse, swap, sizeof swap);
  // The inverse of a uniform scale s scales by 1/s.
  if (d->scale != 0) d->scale = 1.0 / d->scale;
  return 0;
}

KtStatus linear_nothing(KtTransform) { return 0; }

// Analyses the stored matrix again, because KsLinearTransformConcatenate multiplies without
// classifying. A translation by 5 followed by one by -5 leaves the identity matrix in a linear
// transform; here it is recognised and turned into a real identity. The answer is 0 on every path.
KtInt32 linear_update(KtTransform t, KtNat32 *version) {
  if (version) *version = 1;
  KtXfLinear *d = ks_xf_linear(t);
  if (!d) return 0;
  // The analysis works on copies: the inverse and scale kept with the product stay.
  KtMatrix inverse;
  KtDouble scale = 0;
  KtBoolean mirrored = 0;
  KtNat32 o = KsAnalyseLinearTransform(d->matrix, inverse, &scale, &mirrored);
  if (o == 0)
    KsIdentityTransformation(t);
  else if (mirrored)
    t->flags |= KI_TRANSFORM_FLAG_MIRRORED;
  return 0;
}

KtStatus linear_debug(KtTransform t) {
  KtXfLinear *d = ks_xf_linear(t);
  if (!d) return 0;
  ki::diagnostic(kXfDebugSeverity, 895, KI_MODULE_XFORM, d->scale);
  KsDebugTransformMatrix("Transformation matrix", d->matrix);
  KsDebugTransformMatrix("Inverse transformation matrix", d->inverse);
  return 0;
}

/* ---- builders --------------------------------------------------------------------------------- */

KtXfState *builder_state() {
  // Both classes must be ready, since a builder given a matrix or three rows may answer with an
  // identity temporary instead of a linear one.
  KtXfState *s = ks_xf_state();
  return (s && s->linear_ready && s->identity_ready) ? s : nullptr;
}

// Fills the head and the scale but leaves both matrices to the builder, which may write them
// before or after this call. The data pointer refers to the same record, so a temporary must stay
// where it was built.
void temp_linear(KtXfTemp &out, KtXfState *s, KtNat16 flags, KtDouble scale) {
  out.t.cls = &s->linear_class;
  out.t.data = &out.linear;
  out.t.refs.store(0, std::memory_order_relaxed);
  out.t.flags = flags;
  out.t.unknown = nullptr;
  out.linear.scale = scale;
}

// Normalises a direction: (3, 0, 4) has length 5 and becomes (0.6, 0, 0.8). A null vector, or one
// shorter than the tolerance, has no usable direction and makes the builder refuse.
bool unit(const KtDoubleVector *v, KtDoubleVector *out) {
  if (!v) return false;
  KtDouble l = length3(v->x, v->y, v->z);
  if (ks_xf_small(l, ks_xf_tol())) return false;
  *out = {v->x / l, v->y / l, v->z / l};
  return true;
}

// The builders' thread-local temporary, handed out by the Ks builder functions.
thread_local KtXfTemp t_builder;

// Each thread has one such temporary, so the next Ks builder call on the thread overwrites the
// previous result. Two results cannot be held side by side; a caller that needs the first must
// copy it before building the second.
KtTransform hand_out(bool built) { return built ? &t_builder.t : nullptr; }

}  // namespace

/* ---- analysis ------------------------------------------------------------------------------------ */

KtNat32 orthogonalish(const KtDouble a[3][3], KtDouble inverse[3][3], KtDouble *determinant, KtDouble *scale) {
  // Classifies a 3x3 block from the dot products of its rows. The answer is 0 for the identity,
  // orthogonal for a rotation with a positive uniform scale, affine for other invertible blocks,
  // or singular. The determinant is written in every case.
  const KtDouble tol = ks_xf_tol();
  const KtDouble *r0 = a[0], *r1 = a[1], *r2 = a[2];
  const KtDouble det = r0[0] * (r1[1] * r2[2] - r1[2] * r2[1]) - r0[1] * (r1[0] * r2[2] - r1[2] * r2[0]) +
                       r0[2] * (r1[0] * r2[1] - r1[1] * r2[0]);
  *determinant = det;
  // Leaves before the inverse is written, so a caller must not read it after a singular answer.
  // KsAnalyseLinearTransform falls back on adjugate4 there.
  if (std::fabs(det) < kSingular) {
    *scale = 0;
    return KI_TRANSFORM_FLAG_SINGULAR;
  }
  // The matrix times its transpose: off the diagonal are the dot products of different rows, zero
  // when they are perpendicular; on it are the squared row lengths. For diag(2, 2, 2) the diagonal
  // is 4, 4, 4.
  KtDouble g[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) g[i][j] = a[i][0] * a[j][0] + a[i][1] * a[j][1] + a[i][2] * a[j][2];
  const bool diagonal = ks_xf_small(g[0][1], tol) && ks_xf_small(g[0][2], tol) && ks_xf_small(g[1][0], tol) &&
                        ks_xf_small(g[1][2], tol) && ks_xf_small(g[2][0], tol) && ks_xf_small(g[2][1], tol);
  if (diagonal) {
    // Perpendicular rows of equal length make the block a rotation, possibly reflected, times one
    // factor s. Its inverse is the transpose divided by s squared, which needs no cofactors.
    if (ks_xf_equal(g[0][0], g[1][1], tol) && ks_xf_equal(g[0][0], g[2][2], tol)) {
      KtDouble s = std::sqrt(g[0][0]);
      // The square root loses the sign, and the determinant restores it: diag(-2, -2, -2) has
      // determinant -8, so s is -2.
      if (det < 0) s = -s;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) inverse[i][j] = a[j][i] / g[0][0];
      // Element [2][2] needs no test of its own. The third row has unit length and its other
      // elements are near zero, so it is near 1 or -1, and a positive s with the first two
      // diagonal elements near 1 excludes -1.
      if (ks_xf_equal(s, 1, tol) && ks_xf_small(a[0][1], tol) && ks_xf_small(a[0][2], tol) &&
          ks_xf_small(a[1][0], tol) && ks_xf_small(a[1][2], tol) && ks_xf_small(a[2][0], tol) &&
          ks_xf_small(a[2][1], tol) && ks_xf_equal(a[0][0], 1, tol) && ks_xf_equal(a[1][1], 1, tol)) {
        *scale = s;
        return 0;
      }
      // A negative s falls through to affine with scale 0, so a reflected uniform scale does not
      // pass as orthogonal. The reflection itself is reported by the caller from the sign of the
      // determinant.
      if (ks_xf_equal(s, 1, tol) || s > 0) {
        *scale = s;
        return KI_TRANSFORM_FLAG_ORTHOGONAL;
      }
      *scale = 0;
      return KI_TRANSFORM_FLAG_AFFINE;
    }
    // Perpendicular rows of unequal length: the transpose again, but each column is divided by the
    // squared length of its own row. For diag(2, 3, 4) the divisors are 4, 9 and 16, giving 1/2,
    // 1/3 and 1/4.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) inverse[j][i] = a[i][j] / g[i][i];
    *scale = 0;
    return KI_TRANSFORM_FLAG_AFFINE;
  }
  // The adjugate over the determinant.
  inverse[0][0] = (r1[1] * r2[2] - r1[2] * r2[1]) / det;
  inverse[0][1] = (r0[2] * r2[1] - r0[1] * r2[2]) / det;
  inverse[0][2] = (r0[1] * r1[2] - r0[2] * r1[1]) / det;
  inverse[1][0] = (r1[2] * r2[0] - r1[0] * r2[2]) / det;
  inverse[1][1] = (r0[0] * r2[2] - r0[2] * r2[0]) / det;
  inverse[1][2] = (r0[2] * r1[0] - r0[0] * r1[2]) / det;
  inverse[2][0] = (r1[0] * r2[1] - r1[1] * r2[0]) / det;
  inverse[2][1] = (r0[1] * r2[0] - r0[0] * r2[1]) / det;
  inverse[2][2] = (r0[0] * r1[1] - r0[1] * r1[0]) / det;
  *scale = 0;
  return KI_TRANSFORM_FLAG_AFFINE;
}

// The determinant is taken from the caller, who has usually computed it already. It must be that
// of the whole 4x4 matrix, not just of its 3x3 block, unless the corner is 1.
KtStatus invert_matrix4(const KtMatrix m, KtMatrix inverse, KtDouble determinant) {
  return KiMatrixInverse(m, determinant, inverse);
}

KI_API KtNat32 KsAnalyseLinearTransform(const KtMatrix m, KtMatrix inverse, KtDouble *scale_out,
                                        KtBoolean *mirrored_out) {
  KtMatrix spare;
  // Lets callers leave out the inverse while every branch below can still write one.
  if (!inverse) inverse = spare;
  KtDouble scale = 0;
  KtBoolean mirrored = 0;
  KtNat32 result;
  const KtDouble tol = ks_xf_tol();
  if (!m) {
    result = KI_TRANSFORM_FLAG_SINGULAR;
  } else if (ks_xf_small(m[0][3], tol) && ks_xf_small(m[1][3], tol) && ks_xf_small(m[2][3], tol)) {
    // Points are row vectors here, so the translation sits in the bottom row. The last column has
    // just been found free of perspective.
    const bool translated = !ks_xf_small(m[3][0], tol) || !ks_xf_small(m[3][1], tol) || !ks_xf_small(m[3][2], tol);
    KtDouble a[3][3], b[3][3] = {}, d3 = 0;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) a[r][c] = m[r][c];
    const KtNat32 o = orthogonalish(a, b, &d3, &scale);
    const bool unit_w = ks_xf_equal(m[3][3], 1, tol);
    if (o == KI_TRANSFORM_FLAG_SINGULAR) {
      adjugate4(m, inverse);
      scale = 0;
      result = KI_TRANSFORM_FLAG_SINGULAR;
    } else if (unit_w && o == 0) {
      // The block is the identity within the tolerance, so the inverse is written exactly instead
      // of computed. A translation by (5, 0, 0) gets the inverse (-5, 0, 0) and is classed as
      // orthogonal, which keeps it apart from the identity's 0.
      KiMatrixSetIdentity(inverse);
      if (translated) {
        inverse[3][0] = -m[3][0];
        inverse[3][1] = -m[3][1];
        inverse[3][2] = -m[3][2];
        result = KI_TRANSFORM_FLAG_ORTHOGONAL;
      } else {
        result = 0;  // the identity; its inverse is the identity too
      }
    } else if (unit_w) {
      // With a last column of 0, 0, 0, 1 the determinant of the whole matrix equals that of the
      // block, so its sign decides the mirroring and it can also be handed to invert_matrix4.
      mirrored = d3 < 0;
      if (!translated) {
        pad3(inverse, b, 1);
      } else {
        // A scale of 2 combined with a translation is still classed as orthogonal but reports
        // scale 0. linear_update discards the reported value, so the scale multiplied up by
        // concatenation survives.
        scale = 0;
        invert_matrix4(m, inverse, d3);
      }
      result = o;
    } else if (std::fabs(m[3][3]) < tol) {
      adjugate4(m, inverse);
      scale = 0;
      result = KI_TRANSFORM_FLAG_SINGULAR;
    } else {
      // The corner w is a factor of the full determinant, so its sign counts too: a block of
      // determinant 1 with w = -1 is mirrored. Without translation the block and the corner invert
      // separately, w = 2 giving 0.5; with one, the full determinant d3 * w is needed.
      mirrored = m[3][3] * d3 < 0;
      if (!translated)
        pad3(inverse, b, 1.0 / m[3][3]);
      else
        invert_matrix4(m, inverse, d3 * m[3][3]);
      result = KI_TRANSFORM_FLAG_PROJECTIVE;
    }
  } else {
    // A perspective column rules out the block shortcuts, so determinant and inverse come from all
    // sixteen elements. The scale stays 0.
    const KtDouble d4 = KiMatrixDeterminant(m);
    if (std::fabs(d4) < kSingular) {
      adjugate4(m, inverse);
      result = KI_TRANSFORM_FLAG_SINGULAR;
    } else {
      mirrored = d4 < 0;
      invert_matrix4(m, inverse, d4);
      result = KI_TRANSFORM_FLAG_PROJECTIVE;
    }
  }
  // Every path arrives here, so both results are written even for a null or singular matrix, where
  // the scale is 0 and the mirroring is off.
  if (scale_out) *scale_out = scale;
  if (mirrored_out) *mirrored_out = mirrored;
  return result;
}

/* ---- the class and its data ---------------------------------------------------------------------- */

KtXfLinear *ks_xf_linear_new(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->linear) return nullptr;
  return static_cast<KtXfLinear *>(KiFreeListAllocate(s->linear));
}

void ks_xf_fill_linear_class(_KtTransformClass *c) {
  // Has to come first, because the assignments below replace some of the slots it fills.
  ks_xf_fill_identity_class(c);  // the application slots are the public functions alike
  ks_xf_class_name(c, "ks:linear-transform");
  c->destroy = linear_destroy;
  c->copy = linear_copy;
  c->get_matrix = linear_get_matrix;
  c->invert = linear_invert;
  c->initialise = linear_nothing;
  c->update = linear_update;
  c->terminate = linear_nothing;
  c->debug = linear_debug;
  c->kind = KI_TRANSFORM_KIND_LINEAR;
  c->archive_tag = -1;
}

// Makes a the transform that applies a first and then b. The flags belong to the transform
// objects, not to these records, so combining them is left to the caller.
KtStatus KsLinearTransformConcatenate(KtXfLinear *a, const KtXfLinear *b) {
  if (!a || !b) return kXfBad;
  KtMatrix product;
  // A factor of 0, meaning no uniform scale, carries through: 2 times 0 stays 0, while 2 times 3
  // gives 6.
  a->scale = a->scale * b->scale;
  // The product goes through a local matrix because a is both operand and destination. That also
  // lets a and b be the same record.
  KiMatrixMultiply(product, a->matrix, b->matrix);
  KiMatrixAssign(a->matrix, product);
  // The operands change places, since undoing a then b means undoing b first. Translating by 1 and
  // then scaling by 2 takes 0 to 2; the inverse halves it to 1 and then subtracts 1.
  KiMatrixMultiply(product, b->inverse, a->inverse);
  KiMatrixAssign(a->inverse, product);
  return 0;
}

/* ---- builders by value ------------------------------------------------------------------------------ */

void ks_xf_temp_identity(KtXfTemp &out) {
  KtXfState *s = ks_xf_state();
  out.t.cls = s ? &s->identity_class : nullptr;
  // An identity carries no linear data. Code that receives a temporary has to go by this pointer,
  // since the linear part of the record may hold leftovers of an earlier build.
  out.t.data = nullptr;
  out.t.refs.store(0, std::memory_order_relaxed);
  out.t.flags = 0;
  out.t.unknown = nullptr;
}

bool ks_xf_build_matrix(KtXfTemp &out, const KtMatrix m) {
  KtXfState *s = builder_state();
  if (!s || !m) return false;
  KtDouble scale = 0;
  KtBoolean mirrored = 0;
  KtMatrix copy;
  // The copy is taken before the analysis writes the inverse, so m may point into the temporary
  // that is being filled.
  std::memcpy(copy, m, sizeof copy);
  KtNat32 o = KsAnalyseLinearTransform(copy, out.linear.inverse, &scale, &mirrored);
  // A matrix within the tolerance of the identity is replaced by the exact identity. Singular
  // matrices, in contrast, are accepted and marked by their flag; KiTransformDefine does its own
  // refusing.
  if (o == 0) {
    ks_xf_temp_identity(out);
    return true;
  }
  temp_linear(out, s, static_cast<KtNat16>(o | (mirrored ? KI_TRANSFORM_FLAG_MIRRORED : 0)), scale);
  std::memcpy(out.linear.matrix, copy, sizeof copy);
  return true;
}

bool ks_xf_build_translate(KtXfTemp &out, const KtDoubleVector *v) {
  KtXfState *s = builder_state();
  if (!s || !v) return false;
  // A zero offset still yields a linear transform, because no analysis runs here. linear_update
  // can turn it into an identity later.
  temp_linear(out, s, KI_TRANSFORM_FLAG_ORTHOGONAL, 1);
  KiMatrixSetIdentity(out.linear.matrix);
  KiMatrixSetIdentity(out.linear.inverse);
  out.linear.matrix[3][0] = v->x;
  out.linear.matrix[3][1] = v->y;
  out.linear.matrix[3][2] = v->z;
  out.linear.inverse[3][0] = -v->x;
  out.linear.inverse[3][1] = -v->y;
  out.linear.inverse[3][2] = -v->z;
  return true;
}

bool ks_xf_build_rotate(KtXfTemp &out, const KtDoublePoint *point, const KtDoubleVector *axis, KtDouble angle) {
  KtXfState *s = builder_state();
  KtDoubleVector u;
  if (!s || !unit(axis, &u)) return false;
  // The matrices are filled before the head, so after a refusal the temporary may be half written.
  // It may be used only when the builder answers true.
  if (KI_FAILED(KiMatrixCreateAxisRotation(out.linear.matrix, out.linear.inverse, point, &u, angle))) return false;
  temp_linear(out, s, KI_TRANSFORM_FLAG_ORTHOGONAL, 1);
  return true;
}

bool ks_xf_build_scale(KtXfTemp &out, KtDouble sx, KtDouble sy, KtDouble sz) {
  KtXfState *s = builder_state();
  if (!s) return false;
  const KtDouble tol = ks_xf_tol();
  const bool uniform = ks_xf_equal(sx, sy, tol) && ks_xf_equal(sx, sz, tol);
  // The inverse needs 1/sx, 1/sy and 1/sz, so a factor near zero is refused, as in (0, 1, 1). In
  // the uniform case testing sx is enough, since the other two equal it within the tolerance.
  if (uniform ? ks_xf_small(sx, tol) : (ks_xf_small(sx, tol) || ks_xf_small(sy, tol) || ks_xf_small(sz, tol)))
    return false;
  KtNat16 flags;
  // The flags follow the analysis: (2, 2, 2) is orthogonal with scale 2, and (-2, -2, -2) is
  // mirrored and affine with scale 0. For unequal factors the sign of the product decides: (-1, 1,
  // 1) mirrors, while (-1, -1, 1) is a half turn and does not.
  if (uniform)
    flags = sx > 0 ? KI_TRANSFORM_FLAG_ORTHOGONAL : (KI_TRANSFORM_FLAG_MIRRORED | KI_TRANSFORM_FLAG_AFFINE);
  else
    flags = sx * sy * sz < 0 ? (KI_TRANSFORM_FLAG_MIRRORED | KI_TRANSFORM_FLAG_AFFINE) : KI_TRANSFORM_FLAG_AFFINE;
  temp_linear(out, s, flags, flags == KI_TRANSFORM_FLAG_ORTHOGONAL ? sx : 0);
  KiMatrixSetIdentity(out.linear.matrix);
  KiMatrixSetIdentity(out.linear.inverse);
  out.linear.matrix[0][0] = sx;
  out.linear.matrix[1][1] = sy;
  out.linear.matrix[2][2] = sz;
  out.linear.inverse[0][0] = 1 / sx;
  out.linear.inverse[1][1] = 1 / sy;
  out.linear.inverse[2][2] = 1 / sz;
  return true;
}

bool ks_xf_build_shear(KtXfTemp &out, KtDouble angle, const KtDoubleVector *a, const KtDoubleVector *b) {
  KtXfState *s = builder_state();
  KtDoubleVector ua, ub;
  if (!s || !unit(a, &ua) || !unit(b, &ub)) return false;
  if (KI_FAILED(KiMatrixCreateShear(out.linear.matrix, out.linear.inverse, &ua, &ub, angle))) return false;
  temp_linear(out, s, KI_TRANSFORM_FLAG_AFFINE, 0);
  return true;
}

bool ks_xf_build_mirror(KtXfTemp &out, const KtDoublePoint *point, const KtDoubleVector *normal) {
  KtXfState *s = builder_state();
  KtDoubleVector un;
  if (!s || !unit(normal, &un)) return false;
  // A null point means a mirror plane through the origin.
  const KtDoublePoint origin = {0, 0, 0};
  if (KI_FAILED(KiMatrixCreateMirror(out.linear.matrix, out.linear.inverse, point ? point : &origin, &un)))
    return false;
  temp_linear(out, s, KI_TRANSFORM_FLAG_MIRRORED | KI_TRANSFORM_FLAG_AFFINE, 0);
  return true;
}

bool ks_xf_build_rotation(KtXfTemp &out, const KtDoubleVector *r0, const KtDoubleVector *r1,
                          const KtDoubleVector *r2) {
  KtXfState *s = builder_state();
  if (!s || !r0 || !r1 || !r2) return false;
  const KtDouble tol = ks_xf_tol();
  // The vectors become the rows of the matrix, so with row vectors r0 is where the x axis goes, r1
  // the y axis and r2 the z axis.
  const KtDouble a[3][3] = {{r0->x, r0->y, r0->z}, {r1->x, r1->y, r1->z}, {r2->x, r2->y, r2->z}};
  KtDouble b[3][3], det = 0, scale = 0;
  const KtNat32 o = orthogonalish(a, b, &det, &scale);
  KtNat16 flags;
  if (o == 0) {
    ks_xf_temp_identity(out);
    return true;
  }
  // Rows (0, 1, 0), (-1, 0, 0), (0, 0, 1) have determinant 1 and scale 1 and pass as a rotation.
  // The same rows at length 2 give scale 2 and are refused, as is a singular set.
  if (o == KI_TRANSFORM_FLAG_ORTHOGONAL && ks_xf_equal(scale, 1, tol))
    flags = KI_TRANSFORM_FLAG_ORTHOGONAL;
  else if (o == KI_TRANSFORM_FLAG_AFFINE && ks_xf_equal(det, -1, tol))
    flags = KI_TRANSFORM_FLAG_MIRRORED | KI_TRANSFORM_FLAG_AFFINE;
  else
    return false;
  temp_linear(out, s, flags, scale);
  pad3(out.linear.matrix, a, 1);
  pad3(out.linear.inverse, b, 1);
  return true;
}

/* ---- the builders' public forms (a temporary of the calling thread) ------------------------------------ */

KI_API KtTransform KsMatrixTransformation(const KtMatrix m) { return hand_out(ks_xf_build_matrix(t_builder, m)); }
KI_API KtTransform KsTranslateTransformation(const KtDoubleVector *v) {
  return hand_out(ks_xf_build_translate(t_builder, v));
}
// The angle is in radians here, as in the shear form below, whereas the Ki functions that append
// to a transform take degrees.
KI_API KtTransform KsRotateTransformation(const KtDoublePoint *point, const KtDoubleVector *axis, KtDouble angle) {
  return hand_out(ks_xf_build_rotate(t_builder, point, axis, angle));
}
KI_API KtTransform KsScaleTransformation(KtDouble sx, KtDouble sy, KtDouble sz) {
  return hand_out(ks_xf_build_scale(t_builder, sx, sy, sz));
}
KI_API KtTransform KsShearTransformation(KtDouble angle, const KtDoubleVector *a, const KtDoubleVector *b) {
  return hand_out(ks_xf_build_shear(t_builder, angle, a, b));
}
KI_API KtTransform KsMirrorTransformation(const KtDoublePoint *point, const KtDoubleVector *normal) {
  return hand_out(ks_xf_build_mirror(t_builder, point, normal));
}
KI_API KtTransform KsRotationTransformation(const KtDoubleVector *r0, const KtDoubleVector *r1,
                                            const KtDoubleVector *r2) {
  return hand_out(ks_xf_build_rotation(t_builder, r0, r1, r2));
}

/* ---- appending and defining -------------------------------------------------------------------------- */

namespace {
// Receives the temporary by reference, so the builder called in the argument list has finished
// before the body reads it. A refused build returns early and leaves t as it was.
KtStatus append(KtTransform t, bool built, KtXfTemp &temp) {
  if (!built) return kXfBad;
  return KsConcatenateTransforms(t, &temp.t);
}
}  // namespace

KI_API KtStatus KiTransformTranslate(KtTransform t, const KtDoubleVector *offset) {
  if (!t) return kXfBad;
  // Built in a local record, not in the thread's t_builder, so a result the caller still holds
  // from a Ks builder is not overwritten by this step.
  KtXfTemp temp;
  return append(t, ks_xf_build_translate(temp, offset), temp);
}

KI_API KtStatus KiTransformRotateAxis(KtTransform t, const KtDoublePoint *point, const KtDoubleVector *axis,
                                      KtDouble degrees) {
  if (!t) return kXfBad;
  KtXfTemp temp;
  return append(t, ks_xf_build_rotate(temp, point, axis, degrees * kDegrees), temp);
}

KI_API KtStatus KiTransformScale(KtTransform t, KtDouble sx, KtDouble sy, KtDouble sz) {
  if (!t) return kXfBad;
  KtXfTemp temp;
  return append(t, ks_xf_build_scale(temp, sx, sy, sz), temp);
}

KI_API KtStatus KiTransformSkew(KtTransform t, const KtDoubleVector *a, const KtDoubleVector *b, KtDouble degrees) {
  if (!t) return kXfBad;
  KtXfTemp temp;
  // The builder takes the angle first, the public function takes it last.
  return append(t, ks_xf_build_shear(temp, degrees * kDegrees, a, b), temp);
}

KI_API KtStatus KiTransformMirror(KtTransform t, const KtDoublePoint *point, const KtDoubleVector *normal) {
  if (!t) return kXfBad;
  KtXfTemp temp;
  return append(t, ks_xf_build_mirror(temp, point, normal), temp);
}

KI_API KtStatus KiTransformRotateMatrix(KtTransform t, const KtDoubleVector *r0, const KtDoubleVector *r1,
                                        const KtDoubleVector *r2) {
  if (!t) return kXfBad;
  KtXfTemp temp;
  return append(t, ks_xf_build_rotation(temp, r0, r1, r2), temp);
}

KI_API KtTransform KiTransformDefine(const KtMatrix m) {
  if (!m) return nullptr;
  KtXfTemp temp;
  if (!ks_xf_build_matrix(temp, m)) return nullptr;
  // ks_xf_build_matrix lets singular matrices through, so they are turned away here. The temporary
  // ends with this call, hence the copy on return.
  if (temp.t.flags & KI_TRANSFORM_FLAG_SINGULAR) return nullptr;
  return KsCopyTransform(&temp.t);
}

/* ---- decomposition ------------------------------------------------------------------------------------ */

KI_API KtStatus KsTransformGetComponents(KtTransform t, KtTransformComponents *out) {
  if (!out) return kXfBad;
  KtMatrix m;
  KtStatus s = KiTransformGetMatrix(t, m);
  if (KI_FAILED(s)) return s;
  // Division by the corner brings it to 1, so a matrix whose corner is 2 decomposes like the same
  // matrix halved. An exact zero cannot be normalised and is refused.
  if (m[3][3] == 0) return KI_STATUS_TRANSFORM_DECOMPOSE;
  const KtDouble w = m[3][3];
  for (auto &row : m)
    for (KtDouble &e : row) e /= w;

  // p is the matrix without its perspective column. It must be invertible both to solve for the
  // perspective and to give the three rows nonzero lengths for the steps below.
  KtMatrix p;
  std::memcpy(p, m, sizeof p);
  p[0][3] = p[1][3] = p[2][3] = 0;
  p[3][3] = 1;
  const KtDouble det = KiMatrixDeterminant(p);
  if (det == 0) return KI_STATUS_TRANSFORM_DECOMPOSE;

  // Without a perspective column all four components stay 0, perspective_w included.
  KtDouble persp[4] = {0, 0, 0, 0};
  if (m[0][3] != 0 || m[1][3] != 0 || m[2][3] != 0) {
    const KtDouble h[4] = {KtFloat(m[0][3]), KtFloat(m[1][3]), KtFloat(m[2][3]), KtFloat(m[3][3])};
    KtMatrix inverse, tr;
    KiMatrixInverse(p, det, inverse);
    KiMatrixTranspose(inverse, tr);
    // The last column of m is p times the perspective, so the perspective is the inverse of p
    // times that column, written here with the transpose. For p the identity and a column (0.5, 0,
    // 0, 1) it is that same column.
    for (int j = 0; j < 4; ++j) persp[j] = KtFloat(h[0] * tr[0][j] + h[1] * tr[1][j] + h[2] * tr[2][j] + h[3] * tr[3][j]);
    m[0][3] = m[1][3] = m[2][3] = 0;
    m[3][3] = 1;
  }
  // The last refusal lies behind, so a failed call leaves the caller's record untouched.
  out->translation_x = m[3][0];
  out->translation_y = m[3][1];
  out->translation_z = m[3][2];
  m[3][0] = m[3][1] = m[3][2] = 0;

  // The rows start in single precision and every normalised row is stored in single
  // precision; a row less its shears, on the way, stays in double.
  KtFloat r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = KtFloat(m[i][j]);
  auto dot = [](const auto *a, const auto *b) {
    return KtDouble(a[0]) * b[0] + KtDouble(a[1]) * b[1] + KtDouble(a[2]) * b[2];
  };
  // out = (a - f b - g c) / |a - f b - g c|, stored; answers the length.
  auto store_unit = [&](KtFloat *out, const KtFloat *a, KtDouble f, const KtFloat *b, KtDouble g, const KtFloat *c) {
    // Worked out in a local row before storing, because the calls below pass the same row as
    // source and destination.
    KtDouble v[3];
    for (int j = 0; j < 3; ++j) v[j] = a[j] - f * b[j] - g * c[j];
    const KtDouble l = std::sqrt(dot(v, v));
    for (int j = 0; j < 3; ++j) out[j] = KtFloat(v[j] / l);
    return l;
  };
  const KtFloat none[3] = {0, 0, 0};

  // The rows are made perpendicular one after another, each stripped of its share along the rows
  // already finished, so the order is fixed. The length left over is that row's scale.
  KtDouble sx = store_unit(r[0], r[0], 0, none, 0, none);
  KtDouble shxy = dot(r[0], r[1]);
  // For rows (2, 0, 0) and (3, 3, 0), the first gives scale 2 and direction (1, 0, 0). The raw
  // shear is 3, the second row less its shear is (0, 3, 0) with scale 3, and the shear ends as 3 /
  // 3 = 1.
  KtDouble sy = store_unit(r[1], r[1], shxy, r[0], 0, none);
  shxy /= sy;
  KtDouble shxz = dot(r[0], r[2]);
  // The yz shear is taken of the third row less its xz shear.
  KtDouble partial[3];
  for (int j = 0; j < 3; ++j) partial[j] = r[2][j] - shxz * r[0][j];
  KtDouble shyz = dot(r[1], partial);
  KtDouble sz = store_unit(r[2], r[2], shxz, r[0], shyz, r[1]);
  // Divided only now, because the step above subtracts the undivided amounts from the third row.
  shxz /= sz;
  shyz /= sz;

  // The rows are unit length and perpendicular by now, so this is close to 1 or -1, and -1 means
  // they contain a reflection. Negating three rows flips that sign, and negating the scales keeps
  // the product the same: diag(-2, 3, 4) becomes scales -2, -3, -4 with a half turn about x.
  const KtDouble triple = r[0][0] * (KtDouble(r[1][1]) * r[2][2] - KtDouble(r[1][2]) * r[2][1]) -
                          r[0][1] * (KtDouble(r[1][0]) * r[2][2] - KtDouble(r[1][2]) * r[2][0]) +
                          r[0][2] * (KtDouble(r[1][0]) * r[2][1] - KtDouble(r[1][1]) * r[2][0]);
  if (triple < 0) {
    sx = -sx;
    sy = -sy;
    sz = -sz;
    for (auto &row : r)
      for (KtFloat &e : row) e = -e;
  }

  // Rounding can carry a unit component just past 1.
  KtDouble sine = -KtDouble(r[0][2]);
  // The arc sine of anything outside -1 to 1 is NaN, which would spoil all three angles.
  sine = sine > 1 ? 1 : (sine < -1 ? -1 : sine);
  const KtDouble ry = std::asin(sine);
  KtDouble rx, rz;
  if (std::cos(ry) != 0) {
    // Both arguments carry the cosine of ry as a common factor, which is positive for angles from
    // an arc sine and cancels in the quotient. A first row of (0, 1, 0) gives rz = atan2(1, 0), a
    // quarter turn in radians.
    rx = std::atan2(r[1][2], r[2][2]);
    rz = std::atan2(r[0][1], r[0][0]);
  } else {
    rx = std::atan2(-r[2][0], r[1][1]);
    rz = 0;
  }
  out->scale_x = sx;
  out->scale_y = sy;
  out->scale_z = sz;
  out->shear_xy = shxy;
  out->shear_xz = shxz;
  out->shear_yz = shyz;
  out->rotation_x = rx;
  out->rotation_y = ry;
  out->rotation_z = rz;
  out->perspective_x = persp[0];
  out->perspective_y = persp[1];
  out->perspective_z = persp[2];
  out->perspective_w = persp[3];
  return 0;
}

KI_API KtStatus KiTransformGetComponents(KtTransform t, KtTransformComponents *out) {
  return KsTransformGetComponents(t, out);
}

/* ---- module steps of the linear layer -------------------------------------------------------------------- */

KtStatus KsInitialiseLinearTransforms(void) {
  KtXfState *s = ks_xf_state();
  // A second initialisation is refused while a list exists; replacing it would lose the records it
  // manages.
  if (!s || s->linear) return kXfBad;
  s->linear = KiFreeListCreate(KI_FREELIST_XFORM_LINEAR, sizeof(KtXfLinear));
  if (!s->linear) return kXfNoMemory;
  ks_xf_fill_linear_class(&s->linear_class);
  // Set last, once the list and the class are usable, because builder_state takes this flag as
  // leave to build.
  s->linear_ready = true;
  return 0;
}

KtStatus KsPurgeLinearTransforms(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->linear) return kXfBad;
  return KiFreeListPurge(s->linear);
}

KtStatus KsTerminateLinearTransforms(void) {
  KtXfState *s = ks_xf_state();
  if (!s || !s->linear) return kXfBad;
  KtStatus status = KiFreeListDestroy(s->linear);
  // Cleared whatever the destruction answered, and the status is still returned. From here on
  // allocation and the builders refuse, and KsInitialiseLinearTransforms may run again.
  s->linear = nullptr;
  s->linear_ready = false;
  return status;
}

// The "TransformLinear" archive element, once the archive module offers its
// interpreters.
KtStatus KsUpdateLinearTransforms(void) { return ks_xf_archive_bind_linear(); }
