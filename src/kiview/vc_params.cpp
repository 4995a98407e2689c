// View parameters: the setters and getters of the four view kinds, the OpenGL
// projection matrix and its viewing volume, the shutter interval, and the numbered
// parameters through which renderers read an evaluated view and interface shaders
// write one while it is evaluated.

#include "vc_internal.h"

#include "ki_shader_calls.h"

namespace {

using vc::kBad;

// Null both for a missing record and for a view without an interface, so the setters need to test
// only one pointer.
KtShader *shader_of(_view_config *r) { return r ? static_cast<KtShader *>(r->interface) : nullptr; }

// The getters choose their route by this answer: a view of their own kind gives back its stored
// arguments, and one of another kind is evaluated and the result converted. A null record or a
// view without an interface matches no kind.
bool kind_is(_view_config *r, const char *kind) {
  return r && r->interface && std::strcmp(ks_vc_kind_name(r->interface), kind) == 0;
}

_data typed(KtType type) {
  _data d = ki::data_none();
  d.type = type;
  return d;
}

KtStatus set_arg(KtShader *s, const char *name, const _data &v) { return KiShaderSetArg(s, name, &v); }

KtStatus set_double(KtShader *s, const char *name, KtDouble v) { return set_arg(s, name, ki::data_double(v)); }

KtStatus set_enum(KtShader *s, const char *name, KtEnum v) {
  _data d = typed(KI_TYPE_ENUM);
  d.value.enumeration = v;
  return set_arg(s, name, d);
}

// The value goes into the union as raw bytes, so type and bytes must agree: a KtPoint is three
// floats, 12 bytes, and a KtDoublePoint three doubles, 24 bytes. Only the type travels on, so a
// mismatch would not be noticed here.
KtStatus set_point(KtShader *s, const char *name, KtType type, const void *value, size_t bytes) {
  _data d = typed(type);
  std::memcpy(d.value.bytes, value, bytes);
  return set_arg(s, name, d);
}

// Copies 16 doubles into a matrix argument's storage and sets the argument again,
// so that its set hook runs.
KtStatus set_matrix(KtShader *s, const char *name, const KtMatrix m) {
  // The argument's value is the address of its storage, not the matrix, so it has to be fetched
  // first. An argument of another type or without storage is refused before the copy.
  _data own = ki::data_none();
  KtStatus st = KiShaderGetArg(s, name, &own);
  if (KI_FAILED(st)) return st;
  if (own.type != KI_TYPE_POINTER || !own.value.ptr) return kBad;
  std::memcpy(own.value.ptr, m, sizeof(KtMatrix));
  return set_arg(s, name, own);
}

// The value is emptied before the read because the getters use one variable for a series of
// arguments: a failed read must not pass on the value of the argument before it.
KtStatus get_arg(KtShader *s, const char *name, _data *out) {
  *out = ki::data_none();
  return KiShaderGetArg(s, name, out);
}

// Evaluates the view and answers its evaluation block (null with the failure).
KtViewEvaluation *evaluated(VcContext *c, KtView view, KtStatus *status) {
  // Callers test the pointer alone and return the status when it is null, so a null must go with a
  // failure: an evaluation that succeeds but leaves no block is turned into kBad. The block stays
  // with the record; callers read it and do not release it.
  _view_config *r = ks_vc_data(c, view);
  if (!r) {
    *status = kBad;
    return nullptr;
  }
  *status = ks_vc_evaluate(c, r);
  if (KI_FAILED(*status)) return nullptr;
  if (!r->evaluation) *status = kBad;
  return r->evaluation;
}

// Fills the camera's viewing matrix: translation by -from, then the rotation whose
// columns are r, u and -vpn, then for a skewed view the shear that brings back vpr.
void viewing_matrix(const KtViewEvaluation *e, KtMatrix model) {
  // Looking along vpn = (0, 0, -1) with up = (0, 1, 0), the cross products give r = (1, 0, 0) and
  // u = (0, 1, 0), and the rotation is the identity. Up need not be perpendicular to vpn, since u
  // is made anew from r and vpn. Only r is normalised, so vpn must come with unit length.
  double r[3], u[3];
  vc::cross(e->vpn, e->up, r);
  vc::normalise(r, 0.0);
  vc::round_float3(r);
  vc::cross(r, e->vpn, u);
  KtMatrix t, rot;
  const KtDoubleVector minus = {-e->from[0], -e->from[1], -e->from[2]};
  KiMatrixCreateTranslation(t, nullptr, &minus);
  KiMatrixSetIdentity(rot);
  for (int i = 0; i < 3; ++i) {
    // The axes form columns because points are row vectors, multiplied from the left. With vpn
    // negated, a point ahead of the camera gets a negative z, as OpenGL has it.
    rot[i][0] = r[i];
    rot[i][1] = u[i];
    rot[i][2] = -e->vpn[i];
  }
  KiMatrixMultiply(model, t, rot);
  if (e->given & KI_VIEW_SKEWED) {
    double m = vc::dot(r, e->vpr);
    // Rounding can carry the dot product of two unit vectors just past 1, where acos gives NaN,
    // hence the clamp. acos also loses the side on which vpr lies; the test against u restores it,
    // with a negative angle when vpr leans towards u.
    m = std::fmax(-1.0, std::fmin(1.0, m));
    double a = std::acos(m);
    if (vc::dot(e->vpr, u) > 0) a = -a;
    const KtDoubleVector x = {1, 0, 0}, y = {0, 1, 0};
    KtMatrix shear, scale, tmp;
    // The product goes through tmp so that model is not operand and result of one multiplication.
    if (KiMatrixCreateShear(shear, nullptr, &x, &y, a) == 0) {
      KiMatrixMultiply(tmp, model, shear);
      KiMatrixAssign(model, tmp);
    }
    // After the shear, x is stretched by 1 / cos a: with vpr 60 degrees away from r the cosine is
    // 0.5 and the factor 2.
    if (KiMatrixCreateScale(scale, nullptr, nullptr, 1.0 / std::cos(a), 1.0, 1.0) == 0) {
      KiMatrixMultiply(tmp, model, scale);
      KiMatrixAssign(model, tmp);
    }
  }
}

// The differences r - l, t - b and f - n are divisors in the projection, so a pair of equal bounds
// has none. The order within a pair is not tested.
bool volume_ok(KtDouble a, KtDouble b) { return !vc::near_equal(a, b); }

}  // namespace

/* ---- OpenGL projection generation and decomposition ------------------------------------------------------ */

KtStatus ks_vc_opengl_generate(KtEnum projection, const KtDouble v[6], KtMatrix m) {
  const KtDouble l = v[0], r = v[1], b = v[2], t = v[3], n = v[4], f = v[5];
  // Tested before m is cleared, so a refused volume leaves the caller's matrix as it was.
  if (!volume_ok(l, r) || !volume_ok(b, t) || !volume_ok(n, f)) return kBad;
  KiMatrixSetZero(m);
  if (projection == KI_VIEW_PROJECTION_PERSPECTIVE) {
    // For bounds of -1 and 1 both ways and distances 1 and 3, m[2][2] is -4 / 2 = -2 and m[3][2]
    // is -6 / 2 = -3. A point at z = -1 gets 2 - 3 = -1 over w = 1, the near end of the clip
    // range; one at z = -3 gets 6 - 3 = 3 over w = 3, which is 1, the far end.
    m[0][0] = 2 * n / (r - l);
    m[1][1] = 2 * n / (t - b);
    m[2][0] = (r + l) / (r - l);
    m[2][1] = (t + b) / (t - b);
    m[2][2] = -(f + n) / (f - n);
    m[2][3] = -1;
    m[3][2] = -2 * f * n / (f - n);
  } else {
    // Here w stays 1 and the offsets stand in row 3, free of depth. The same volume gives m[2][2]
    // = -1 and m[3][2] = -2, so z = -1 gives 1 - 2 = -1 and z = -3 gives 3 - 2 = 1.
    m[0][0] = 2 / (r - l);
    m[1][1] = 2 / (t - b);
    m[2][2] = -2 / (f - n);
    m[3][0] = -(r + l) / (r - l);
    m[3][1] = -(t + b) / (t - b);
    m[3][2] = -(f + n) / (f - n);
    m[3][3] = 1;
  }
  return 0;
}

KtStatus ks_vc_opengl_decompose(const KtMatrix m, KtEnum *projection, KtDouble v[6]) {
  const KtDouble det = KiMatrixDeterminant(m);
  // The negated comparison also refuses a NaN determinant, which a plain test for less than 1e-20
  // would let through.
  if (!(std::fabs(det) >= 1e-20)) return kBad;
  KtMatrix inv;
  if (KiMatrixInverse(m, det, inv) != 0) return kBad;
  auto apply = [&](double x, double y, double z, double out[4]) {
    for (int j = 0; j < 4; ++j) out[j] = x * inv[0][j] + y * inv[1][j] + z * inv[2][j] + inv[3][j];
    return std::fabs(out[3]) >= vc::kTiny;
  };
  double lo[4], hi[4], far_point[4];
  // Three clip points are carried back through the inverse: two opposite corners of the near plane
  // and the centre of the far plane. All are computed before v is written, so a refusal leaves the
  // outputs alone. A far plane at infinity is refused here, because its point comes back with w =
  // 0.
  if (!apply(-1, -1, -1, lo) || !apply(1, 1, -1, hi) || !apply(0, 0, 1, far_point)) return kBad;
  v[0] = lo[0] / lo[3];
  v[2] = lo[1] / lo[3];
  // The camera looks down negative z, so a distance is the negated z: a near corner at z = -1
  // gives a near distance of 1.
  v[4] = -lo[2] / lo[3];
  v[1] = hi[0] / hi[3];
  v[3] = hi[1] / hi[3];
  v[5] = -far_point[2] / far_point[3];
  // An orthographic matrix leaves w at 1, so its fourth column is (0, 0, 0, 1) within the
  // tolerance. A matrix with any other fourth column is answered as perspective.
  const bool ortho = std::fabs(m[0][3]) < vc::kTiny && std::fabs(m[1][3]) < vc::kTiny &&
                     std::fabs(m[2][3]) < vc::kTiny &&
                     std::fabs(m[3][3] - 1.0) < (std::fabs(m[3][3]) + 2.0) * vc::kTiny;
  *projection = ortho ? KI_VIEW_PROJECTION_ORTHOGRAPHIC : KI_VIEW_PROJECTION_PERSPECTIVE;
  return 0;
}

KtStatus ks_vc_opengl_from_evaluation(VcContext *c, const KtViewEvaluation *e, KtMatrix model, KtMatrix projection) {
  KtMatrix m, inverse, tmp;
  // With row vectors, model * projection has to equal world_to_screen * screen_to_clip, so the
  // projection is the inverse of the viewing matrix times that product. Either output may be null.
  // The model matrix is written first and stands even when the inversion after it fails.
  viewing_matrix(e, m);
  if (model) KiMatrixAssign(model, m);
  if (!projection) return 0;
  const KtDouble det = KiMatrixDeterminant(m);
  if (!(std::fabs(det) >= 1e-20) || KiMatrixInverse(m, det, inverse) != 0) return kBad;
  // The screen's w, and so the clip w here, is the distance over the near distance:
  // the published frustum matrix divided by the near distance (the same projection).
  KiMatrixMultiply(tmp, inverse, e->world_to_screen);
  KiMatrixMultiply(projection, tmp, c->screen_to_clip);
  return 0;
}

/* ---- pinhole ------------------------------------------------------------------------------------------------ */

KI_API KtStatus KiViewSetPinhole(KtView view, const KtPoint *from, const KtPoint *to, const KtVector *up,
                                 KtEnum projection, KtDouble dimension) {
  // This and the other argument tests come before KiViewSetType, so a rejected call leaves the
  // view's kind and arguments as they were.
  if (!from || !to || !up) return kBad;
  KtStatus s = 0;
  const double ux = up->x, uy = up->y, uz = up->z;
  const KtFloat len = std::sqrt(up->x * up->x + up->y * up->y + up->z * up->z);
  // A short up vector does not end the call at once: the dimension is still tested, so one call
  // can report both.
  if (len < vc::kTiny) {
    ki::diagnostic(vc::kLocalBad, KI_DIAG_VIEW_UP_SHORT, vc::kModule, ux, uy, uz);
    s = vc::kLocalBad;
  }
  if (dimension <= vc::kTiny) {
    ki::diagnostic(s | vc::kLocalBad, KI_DIAG_VIEW_DIMENSION, vc::kModule, dimension);
    s |= vc::kLocalBad;
  } else if (projection == KI_VIEW_PROJECTION_PERSPECTIVE && dimension > 179.0) {
    // A perspective dimension is an angle in degrees: 200 is reported, cut to 179 and then used,
    // without failing the call. An orthographic one has no upper limit here.
    ki::diagnostic(s, KI_DIAG_VIEW_DIMENSION, vc::kModule, dimension);
    dimension = 179.0;
  }
  if (KI_FAILED(s)) return s;
  VcContext *c = ks_vc_context();
  s = KiViewSetType(view, KI_VIEW_KIND_PINHOLE);
  if (KI_FAILED(s)) return s;
  // Looked up only after the type is set, because the arguments below belong to the shader of the
  // new kind.
  KtShader *sh = shader_of(ks_vc_data(c, view));
  if (!sh) return kBad;
  // Statuses are OR-ed together, so an argument that fails does not keep the later ones from being
  // set.
  s |= set_point(sh, "from", KI_TYPE_POINT, from, sizeof *from);
  s |= set_point(sh, "to", KI_TYPE_POINT, to, sizeof *to);
  s |= set_point(sh, "up", KI_TYPE_VECTOR, up, sizeof *up);
  s |= set_enum(sh, "projection", projection);
  s |= set_double(sh, "view dimension", dimension);
  return s;
}

KI_API KtStatus KiViewGetPinhole(KtView view, KtPoint *from, KtPoint *to, KtVector *up, KtEnum *projection,
                                 KtDouble *dimension) {
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  if (!r) return kBad;
  // The stored arguments are answered as they are, without an evaluation.
  if (kind_is(r, KI_VIEW_KIND_PINHOLE)) {
    KtShader *sh = shader_of(r);
    _data v;
    KtStatus s = 0;
    s |= get_arg(sh, "from", &v);
    if (from) *from = v.value.point;
    s |= get_arg(sh, "to", &v);
    if (to) *to = v.value.point;
    s |= get_arg(sh, "up", &v);
    if (up) *up = v.value.vector;
    s |= get_arg(sh, "projection", &v);
    if (projection) *projection = v.value.enumeration;
    s |= get_arg(sh, "view dimension", &v);
    if (dimension) *dimension = v.value.dbl;
    return s;
  }
  KtStatus s = 0;
  KtViewEvaluation *e = evaluated(c, view, &s);
  if (!e) return s;
  auto fl = [](const double *a) { return KtPoint{static_cast<KtFloat>(a[0]), static_cast<KtFloat>(a[1]),
                                                static_cast<KtFloat>(a[2])}; };
  if (from) *from = fl(e->from);
  if (to) *to = fl(e->to);
  if (up) {
    const KtPoint p = fl(e->up);
    *up = KtVector{p.x, p.y, p.z};
  }
  if (projection) *projection = e->perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC;
  // The evaluated perspective angle is multiplied by kDegrees to match the degrees that the setter
  // takes; the orthographic size passes through unchanged.
  if (dimension) *dimension = e->perspective ? e->view_angle * vc::kDegrees : e->view_angle;
  // A pinhole has no argument for an oblique or skewed view. The outputs are already filled at
  // this point, and the diagnostic tells the caller that they do not describe the whole view.
  if (e->given & (KI_VIEW_OBLIQUE | KI_VIEW_SKEWED))
    return vc::diagnostic_view(KI_DIAG_VIEW_PINHOLE_OBLIQUE, ks_vc_handle(c, view));
  return 0;
}

/* ---- general ----------------------------------------------------------------------------------------------- */

KI_API KtStatus KiViewSetGeneral(KtView view, const KtDoublePoint *from, const KtDoublePoint *to,
                                 const KtDoubleVector *up, KtEnum projection, KtDouble size, const KtDoubleVector *vpn,
                                 const KtDoubleVector *vpr) {
  if (!from || !to || !up) return kBad;
  // A missing vpn becomes the line from eye to target, and a missing vpr becomes vpn cross up.
  // From (0, 0, 5) to the origin with up (0, 1, 0) this gives vpn = (0, 0, -5) and vpr = (5, 0,
  // 0). Neither is scaled to unit length here.
  KtDoubleVector n = vpn ? *vpn : KtDoubleVector{to->x - from->x, to->y - from->y, to->z - from->z};
  KtDoubleVector r;
  if (vpr) {
    r = *vpr;
  } else {
    double a[3] = {n.x, n.y, n.z}, b[3] = {up->x, up->y, up->z}, o[3];
    vc::cross(a, b, o);
    r = {o[0], o[1], o[2]};
  }
  KtStatus s = 0;
  // Measured from its single-precision components, as the pinhole setter measures it.
  const KtFloat ux = static_cast<KtFloat>(up->x), uy = static_cast<KtFloat>(up->y), uz = static_cast<KtFloat>(up->z);
  // After the conversion, a component too small for single precision, such as 1e-50, counts as
  // zero.
  if (std::sqrt(ux * ux + uy * uy + uz * uz) < vc::kTiny) {
    ki::diagnostic(kBad, KI_DIAG_VIEW_UP_SHORT, vc::kModule, up->x, up->y, up->z);
    s = kBad;
  }
  if (size <= vc::kTiny) {
    ki::diagnostic(kBad, KI_DIAG_VIEW_SCREEN_SIZE, vc::kModule, size);
    s |= kBad;
  } else if (projection == KI_VIEW_PROJECTION_PERSPECTIVE && size > 179.0) {
    ki::diagnostic(s, KI_DIAG_VIEW_DIMENSION, vc::kModule, size);
    size = 179.0;
  }
  if (KI_FAILED(s)) return s;
  VcContext *c = ks_vc_context();
  s = KiViewSetType(view, KI_VIEW_KIND_GENERAL);
  if (KI_FAILED(s)) return s;
  KtShader *sh = shader_of(ks_vc_data(c, view));
  if (!sh) return kBad;
  s |= set_point(sh, "from", KI_TYPE_DOUBLE_POINT, from, sizeof *from);
  s |= set_point(sh, "to", KI_TYPE_DOUBLE_POINT, to, sizeof *to);
  s |= set_point(sh, "up", KI_TYPE_DOUBLE_VECTOR, up, sizeof *up);
  s |= set_enum(sh, "projection", projection);
  s |= set_double(sh, "screen size", size);
  // n and r are locals, which is enough because set_point copies their bytes into the value it
  // passes on.
  s |= set_point(sh, "vpn", KI_TYPE_DOUBLE_VECTOR, &n, sizeof n);
  s |= set_point(sh, "vpr", KI_TYPE_DOUBLE_VECTOR, &r, sizeof r);
  return s;
}

KI_API KtStatus KiViewGetGeneral(KtView view, KtDoublePoint *from, KtDoublePoint *to, KtDoubleVector *up,
                                 KtEnum *projection, KtDouble *size, KtDoubleVector *vpn, KtDoubleVector *vpr) {
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  if (!r) return kBad;
  if (kind_is(r, KI_VIEW_KIND_GENERAL)) {
    KtShader *sh = shader_of(r);
    _data v;
    KtStatus s = 0;
    s |= get_arg(sh, "from", &v);
    if (from) *from = v.value.dpoint;
    s |= get_arg(sh, "to", &v);
    if (to) *to = v.value.dpoint;
    s |= get_arg(sh, "up", &v);
    if (up) *up = v.value.dvector;
    s |= get_arg(sh, "projection", &v);
    if (projection) *projection = v.value.enumeration;
    s |= get_arg(sh, "screen size", &v);
    if (size) *size = v.value.dbl;
    s |= get_arg(sh, "vpn", &v);
    if (vpn) *vpn = v.value.dvector;
    s |= get_arg(sh, "vpr", &v);
    if (vpr) *vpr = v.value.dvector;
    return s;
  }
  KtStatus s = 0;
  KtViewEvaluation *e = evaluated(c, view, &s);
  if (!e) return s;
  auto dp = [](const double *a) { return KtDoublePoint{a[0], a[1], a[2]}; };
  auto dv = [](const double *a) { return KtDoubleVector{a[0], a[1], a[2]}; };
  if (from) *from = dp(e->from);
  if (to) *to = dp(e->to);
  if (up) *up = dv(e->up);
  // The normal and the right vector carry what makes a view oblique or skewed, so this getter
  // raises no diagnostic for one, unlike KiViewGetPinhole.
  if (vpn) *vpn = dv(e->vpn);
  if (vpr) *vpr = dv(e->vpr);
  if (projection) *projection = e->perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC;
  if (size) *size = e->view_dimension;
  return 0;
}

/* ---- matrices ------------------------------------------------------------------------------------------------- */

KI_API KtStatus KiViewSetMatrices(KtView view, const KtMatrix w2s, const KtMatrix s2w) {
  if (!w2s && !s2w) return kBad;
  // One matrix is enough for the tests: the determinant of an inverse is the reciprocal, 0.5 for
  // 2, and has the same sign. In the two branches with a single matrix, det therefore belongs to
  // the matrix that is inverted.
  const KtDouble(*tested)[4] = s2w ? s2w : w2s;
  const KtDouble det = KiMatrixDeterminant(tested);
  if (!(std::fabs(det) >= 1e-20)) return ki::diagnostic(kBad, KI_DIAG_VIEW_SINGULAR, vc::kModule);
  if (det < 0) return ki::diagnostic(kBad, KI_DIAG_VIEW_LEFT_HANDED, vc::kModule);
  KtMatrix a, b;
  if (w2s && s2w) {
    // Two given matrices are stored as they come. That each is the inverse of the other is the
    // caller's duty; nothing here compares them.
    KiMatrixAssign(a, w2s);
    KiMatrixAssign(b, s2w);
  } else if (w2s) {
    KiMatrixAssign(a, w2s);
    if (KiMatrixInverse(a, det, b) != 0) return kBad;
  } else {
    KiMatrixAssign(b, s2w);
    if (KiMatrixInverse(b, det, a) != 0) return kBad;
  }
  VcContext *c = ks_vc_context();
  KtStatus s = KiViewSetType(view, KI_VIEW_KIND_MATRIX);
  if (KI_FAILED(s)) return s;
  KtShader *sh = shader_of(ks_vc_data(c, view));
  if (!sh) return kBad;
  s |= set_matrix(sh, "world to screen", a);
  s |= set_matrix(sh, "screen to world", b);
  return s;
}

KI_API KtStatus KiViewGetMatrices(KtView view, KtMatrix w2s, KtMatrix s2w) {
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  if (!r) return kBad;
  if (kind_is(r, KI_VIEW_KIND_MATRIX)) {
    KtShader *sh = shader_of(r);
    KtStatus s = 0;
    _data v;
    s |= get_arg(sh, "world to screen", &v);
    // The matrix is copied out of the argument's storage, so the caller's array is not tied to the
    // view. The pointer test covers an argument that has no storage to copy from.
    if (w2s && v.value.ptr) std::memcpy(w2s, v.value.ptr, sizeof(KtMatrix));
    s |= get_arg(sh, "screen to world", &v);
    if (s2w && v.value.ptr) std::memcpy(s2w, v.value.ptr, sizeof(KtMatrix));
    return s;
  }
  KtStatus s = 0;
  KtViewEvaluation *e = evaluated(c, view, &s);
  if (!e) return s;
  if (w2s) KiMatrixAssign(w2s, e->world_to_screen);
  if (s2w) KiMatrixAssign(s2w, e->screen_to_world);
  return 0;
}

/* ---- OpenGL --------------------------------------------------------------------------------------------------- */

KI_API KtStatus KiViewSetOpenGLMatrices(KtView view, const KtMatrix model, const KtMatrix projection) {
  VcContext *c = ks_vc_context();
  KtStatus s = KiViewSetType(view, KI_VIEW_KIND_OPENGL);
  if (KI_FAILED(s)) return s;
  KtShader *sh = shader_of(ks_vc_data(c, view));
  if (!sh) return kBad;
  // A null matrix leaves its argument alone, so one can be replaced without the other. The view
  // becomes an OpenGL view even when both are null.
  if (model) s |= set_matrix(sh, "model matrix", model);
  if (projection) s |= set_matrix(sh, "projection matrix", projection);
  return s;
}

namespace {
// The order is the layout of the six-element volume arrays and must match v[0] to v[5] in
// ks_vc_opengl_generate and ks_vc_opengl_decompose. Reading a volume and writing a decomposed one
// back both go by it.
constexpr const char *kVolumeNames[6] = {"left", "right", "bottom", "top", "near distance", "far distance"};

KtStatus read_volume(KtShader *sh, KtEnum *projection, KtDouble v[6]) {
  KtStatus s = 0;
  _data d;
  for (int i = 0; i < 6; ++i) {
    s |= get_arg(sh, kVolumeNames[i], &d);
    v[i] = d.value.dbl;
  }
  s |= get_arg(sh, "projection", &d);
  *projection = d.value.enumeration;
  return s;
}

// The shader keeps in this argument which of its matrices and volume hold a value, and the two
// OpenGL getters choose their source by these bits.
KtNat32 gl_flags(KtShader *sh) {
  _data d;
  get_arg(sh, "flags", &d);
  return d.value.bits;
}
}  // namespace

KI_API KtStatus KiViewGetOpenGLMatrices(KtView view, KtMatrix model, KtMatrix projection) {
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  if (!r) return kBad;
  if (kind_is(r, KI_VIEW_KIND_OPENGL)) {
    KtShader *sh = shader_of(r);
    const KtNat32 flags = gl_flags(sh);
    KtStatus s = 0;
    _data v;
    if (model) {
      if (flags & vc::kGlModelSet) {
        s |= get_arg(sh, "model matrix", &v);
        if (v.value.ptr) std::memcpy(model, v.value.ptr, sizeof(KtMatrix));
      } else {
        KiMatrixSetIdentity(model);
      }
    }
    if (projection) {
      // A valid stored matrix goes before the volume, from which a matrix is generated only when
      // no stored one is valid. KiViewGetOpenGLViewingVolume asks in the opposite order, so each
      // getter prefers the form it answers in.
      if (flags & vc::kGlProjectionValid) {
        s |= get_arg(sh, "projection matrix", &v);
        if (v.value.ptr) std::memcpy(projection, v.value.ptr, sizeof(KtMatrix));
      } else if (flags & vc::kGlVolumeSet) {
        KtEnum kind = 0;
        KtDouble vol[6];
        s |= read_volume(sh, &kind, vol);
        s |= ks_vc_opengl_generate(kind, vol, projection);
      } else {
        KiMatrixSetIdentity(projection);
      }
    }
    return s;
  }
  KtStatus s = 0;
  KtViewEvaluation *e = evaluated(c, view, &s);
  if (!e) return s;
  return ks_vc_opengl_from_evaluation(c, e, model, projection);
}

KI_API KtStatus KiViewSetOpenGLViewingVolume(KtView view, KtEnum projection, KtDouble l, KtDouble r, KtDouble b,
                                             KtDouble t, KtDouble n, KtDouble f) {
  // The same three pairs are divisors in ks_vc_opengl_generate; they are tested before the view's
  // kind is changed.
  if (!volume_ok(l, r) || !volume_ok(b, t) || !volume_ok(n, f)) return kBad;
  VcContext *c = ks_vc_context();
  KtStatus s = KiViewSetType(view, KI_VIEW_KIND_OPENGL);
  if (KI_FAILED(s)) return s;
  KtShader *sh = shader_of(ks_vc_data(c, view));
  if (!sh) return kBad;
  s |= set_enum(sh, "projection", projection);
  s |= set_double(sh, "left", l);
  s |= set_double(sh, "right", r);
  s |= set_double(sh, "top", t);
  s |= set_double(sh, "bottom", b);
  s |= set_double(sh, "near distance", n);
  s |= set_double(sh, "far distance", f);
  return s;
}

KI_API KtStatus KiViewGetOpenGLViewingVolume(KtView view, KtEnum *projection, KtDouble *l, KtDouble *r, KtDouble *b,
                                             KtDouble *t, KtDouble *n, KtDouble *f) {
  VcContext *c = ks_vc_context();
  _view_config *rec = ks_vc_data(c, view);
  if (!rec) return kBad;
  KtEnum kind = 0;
  KtDouble v[6] = {0, 0, 0, 0, 0, 0};
  KtStatus s = 0;
  if (kind_is(rec, KI_VIEW_KIND_OPENGL)) {
    KtShader *sh = shader_of(rec);
    const KtNat32 flags = gl_flags(sh);
    if (flags & vc::kGlVolumeSet) {
      s = read_volume(sh, &kind, v);
    } else if (flags & vc::kGlProjectionValid) {
      _data m;
      s = get_arg(sh, "projection matrix", &m);
      if (KI_FAILED(s) || !m.value.ptr) return KI_FAILED(s) ? s : kBad;
      if (ks_vc_opengl_decompose(*static_cast<const KtMatrix *>(m.value.ptr), &kind, v) != 0)
        return vc::diagnostic_view(KI_DIAG_VIEW_OPENGL_DECOMPOSE, ks_vc_handle(c, view));
      // Kept as the volume arguments, from which the same matrix is generated again.
      s |= set_enum(sh, "projection", kind);
      // Here the getter writes to the view: asking for the volume of a view that has only a
      // projection matrix stores the six numbers as its arguments.
      for (int i = 0; i < 6; ++i) s |= set_double(sh, kVolumeNames[i], v[i]);
    } else {
      return kBad;
    }
  } else {
    KtViewEvaluation *e = evaluated(c, view, &s);
    if (!e) return s;
    KtMatrix proj;
    // The model matrix is not wanted, so null is passed for it; the projection alone holds the
    // volume.
    s = ks_vc_opengl_from_evaluation(c, e, nullptr, proj);
    if (KI_FAILED(s)) return s;
    // Only a stored projection that cannot be decomposed is reported.
    if (ks_vc_opengl_decompose(proj, &kind, v) != 0) return kBad;
  }
  if (projection) *projection = kind;
  // In the order of v, so one loop serves the six outputs; those passed as null are skipped.
  KtDouble *out[6] = {l, r, b, t, n, f};
  for (int i = 0; i < 6; ++i)
    if (out[i]) *out[i] = v[i];
  return s;
}

/* ---- shutter --------------------------------------------------------------------------------------------------- */

KI_API KtStatus KiViewSetShutterInterval(KtView view, KtDouble interval) {
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  // A view without a record is passed over and reported as success; the getter answers 0.0 for it.
  if (!r) return 0;
  r->screen_data->shutter_interval = interval;
  // The interval is written straight into the screen data and not through a shader argument, so
  // the change has to be marked by hand.
  ks_vc_mark_modified(c, view);
  return 0;
}

KI_API KtDouble KiViewGetShutterInterval(KtView view) {
  _view_config *r = ks_vc_data(ks_vc_context(), view);
  return r ? r->screen_data->shutter_interval : 0.0;
}

/* ---- numbered parameters ------------------------------------------------------------------------------------------ */

namespace {

// Where a readable parameter points: its type and its address in the record's data.
bool parameter_address(_view_config *r, KtNat32 id, KtType *type, void **at) {
  // The addresses answered lead into the record's own blocks, not to copies: their contents change
  // with the view, and they are good only as long as the record and its blocks are.
  KtViewScreenData *s = r->screen_data;
  KtFloat *f = r->vectors_float;
  KtDouble *d = r->vectors_double;
  struct FloatRow {
    KtNat32 id, index;
  };
  // Each row pairs a parameter id with a position in the vectors. Both tables use the same
  // positions, so ids 17 and 37 are the same point, once in floats and once in doubles.
  static constexpr FloatRow kFloats[] = {
      {3, KI_VIEW_VEC_ASPECT},          {4, KI_VIEW_VEC_FROM},        {14, KI_VIEW_VEC_WINDOW_X},
      {15, KI_VIEW_VEC_WINDOW_ORIGIN},  {16, KI_VIEW_VEC_VPR},        {17, KI_VIEW_VEC_TO},
      {18, KI_VIEW_VEC_UP},             {19, KI_VIEW_VEC_DIRECTION},  {20, KI_VIEW_VEC_NEAR},
      {21, KI_VIEW_VEC_FAR},            {23, KI_VIEW_VEC_VPN},        {24, KI_VIEW_VEC_VIEW_ANGLE},
      {25, KI_VIEW_VEC_PIXEL_ANGLE},    {26, KI_VIEW_VEC_PIXEL_ANGLE_TANGENT},
      {33, KI_VIEW_VEC_VIEW_DIMENSION}, {34, KI_VIEW_VEC_WINDOW_DISTANCE},
  };
  static constexpr FloatRow kDoubles[] = {
      {27, KI_VIEW_VEC_WINDOW_ORIGIN},  {28, KI_VIEW_VEC_WINDOW_X},   {29, KI_VIEW_VEC_VPR},
      {35, KI_VIEW_VEC_ASPECT},         {36, KI_VIEW_VEC_FROM},       {37, KI_VIEW_VEC_TO},
      {38, KI_VIEW_VEC_UP},             {39, KI_VIEW_VEC_DIRECTION},  {40, KI_VIEW_VEC_NEAR},
      {41, KI_VIEW_VEC_FAR},            {42, KI_VIEW_VEC_VPN},        {43, KI_VIEW_VEC_VIEW_ANGLE},
      {44, KI_VIEW_VEC_PIXEL_ANGLE},    {45, KI_VIEW_VEC_PIXEL_ANGLE_TANGENT},
      {47, KI_VIEW_VEC_VIEW_DIMENSION}, {48, KI_VIEW_VEC_WINDOW_DISTANCE},
  };
  for (const FloatRow &row : kFloats)
    if (row.id == id) {
      *type = KI_TYPE_FLOAT_PTR;
      *at = f + row.index;
      return true;
    }
  for (const FloatRow &row : kDoubles)
    if (row.id == id) {
      *type = KI_TYPE_DOUBLE_PTR;
      *at = d + row.index;
      return true;
    }
  // What is left lies outside the vectors. Ids 6 and 31 answer the same matrix, and an id found
  // nowhere, such as 2 or 46, gives false with type and address untouched.
  switch (id) {
    case 1: *type = KI_TYPE_FLOAT_PTR; *at = s->screen_window; return true;
    case 6:
    case 31: *type = KI_TYPE_DOUBLE_PTR; *at = s->world_to_screen; return true;
    case 32: *type = KI_TYPE_DOUBLE_PTR; *at = s->screen_to_world; return true;
    case 9: *type = KI_TYPE_NAT32_PTR; *at = &s->image_x_min; return true;
    case 11: *type = KI_TYPE_ENUM_PTR; *at = &s->projection; return true;
    case 12: *type = KI_TYPE_NAT32_PTR; *at = &s->image_width; return true;
    case 22: *type = KI_TYPE_NAT32_PTR; *at = r; return true;
    case 30: *type = KI_TYPE_DOUBLE_PTR; *at = &s->shutter_interval; return true;
    default: return false;
  }
}

KtStatus refuse_parameter(KtView h) { return vc::diagnostic_view(KI_DIAG_VIEW_PARAM_REFUSED, h); }

// The three doubles of a vector or point value (of doubles or of floats).
void value3(const _data &v, double out[3]) {
  // Three types are read as floats. Anything else is taken for three doubles without a test, so
  // the caller must label its value correctly.
  if (v.type == KI_TYPE_POINT || v.type == KI_TYPE_VECTOR || v.type == KI_TYPE_COLOUR) {
    for (int i = 0; i < 3; ++i) out[i] = v.value.floats[i];
  } else {
    for (int i = 0; i < 3; ++i) out[i] = v.value.doubles[i];
  }
}

double value1(const _data &v) {
  // A type not listed is read as a double, the form in which the evaluation keeps its numbers.
  switch (v.type) {
    case KI_TYPE_FLOAT:
    case KI_TYPE_SINGLE: return v.value.flt;
    case KI_TYPE_INT32: return v.value.int32;
    default: return v.value.dbl;
  }
}

}  // namespace

KI_API KtStatus KiViewGetParameter(KtView view, KtNat32 id, _data *value) {
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  if (!value) return kBad;
  KtType type = KI_TYPE_NULL;
  void *at = nullptr;
  // No evaluation is started here: the address leads to whatever the record holds now, so a caller
  // that needs current values evaluates the view first.
  if (!r || !parameter_address(r, id, &type, &at)) {
    *value = ki::data_none();
    return vc::diagnostic_view(KI_DIAG_VIEW_PARAM_UNKNOWN, ks_vc_handle(c, view));
  }
  *value = ki::data_ptr(at);
  // data_ptr makes a plain pointer value; the type is put on afterwards so that the reader knows
  // what kind of element it points to.
  value->type = type;
  return 0;
}

KI_API KtStatus KiViewParamGet(KtNat32 id, _data *value) { return KiViewGetParameter(nullptr, id, value); }

KI_API KtStatus KiViewSetParameter(KtView view, KtNat32 id, const _data *value) {
  VcContext *c = ks_vc_context();
  KtView h = ks_vc_handle(c, view);
  _view_config *r = h ? h->data : nullptr;
  KtViewEvaluation *e = r ? r->evaluation : nullptr;
  // Writing is allowed only while the view is being evaluated, when this bit is set. At other
  // times, or without an evaluation block, the call ends in a diagnostic and changes nothing.
  if (!e || !(e->given & KI_VIEW_EVALUATING)) return vc::diagnostic_view(KI_DIAG_VIEW_PARAM_OUTSIDE, h);
  if (!value) return refuse_parameter(h);
  const _data &v = *value;
  double x[3];
  switch (id) {
    // Ids come in pairs, a single and a double form of one quantity. Both reach the same double
    // field, because value1 and value3 go by the type of the value and not by the id. The bit set
    // in given records that the value was supplied.
    case 3:
    case 35: e->aspect = value1(v); e->given |= KI_VIEW_GIVEN_ASPECT; return 0;
    case 4:
    case 36: value3(v, e->from); e->given |= KI_VIEW_GIVEN_FROM; return 0;
    case 11:
      // An enumeration other than perspective makes the view orthographic; it is not refused.
      e->perspective = v.value.enumeration == KI_VIEW_PROJECTION_PERSPECTIVE;
      e->given |= KI_VIEW_GIVEN_PROJECTION;
      return 0;
    case 17:
    case 37: value3(v, e->to); e->given |= KI_VIEW_GIVEN_TO; return 0;
    case 18:
    case 38: value3(v, e->up); e->given |= KI_VIEW_GIVEN_UP; return 0;
    case 19:
    case 39: value3(v, e->direction); e->given |= KI_VIEW_GIVEN_DIRECTION; return 0;
    case 20:
    case 40: e->near_distance = value1(v); e->given |= KI_VIEW_GIVEN_NEAR; return 0;
    case 21:
    case 41: e->far_distance = value1(v); e->given |= KI_VIEW_GIVEN_FAR; return 0;
    case 23:
    case 42: value3(v, x); vc::copy3(e->vpn, x); e->given |= KI_VIEW_GIVEN_VPN; return 0;
    case 24:
    case 43: e->view_angle = value1(v); e->given |= KI_VIEW_GIVEN_VIEW_ANGLE; return 0;
    case 33:
    case 47: e->view_dimension = value1(v); e->given |= KI_VIEW_GIVEN_VIEW_DIMENSION; return 0;
    case 31:
    case 32: {
      const auto *m = static_cast<const KtMatrix *>(v.value.ptr);
      if (!m) return refuse_parameter(h);
      const double det = KiMatrixDeterminant(*m);
      if (!(std::fabs(det) >= 1e-20)) return refuse_parameter(h);
      // The determinant recorded is always the world-to-screen matrix's: a given
      // screen-to-world matrix implies its reciprocal.
      const double implied = id == 31 ? det : 1.0 / det;
      // A recorded 0 means that no matrix has been given yet, as singular ones are refused above.
      // With 4 recorded, a screen-to-world matrix of determinant 0.25 implies 1 / 0.25 = 4 and
      // passes, while one of 0.5 implies 2 and is refused. The tolerance grows with the numbers:
      // for 4 and 4 it is 9 * kTiny.
      if (e->determinant != 0.0 &&
          !(std::fabs(implied - e->determinant) < (1.0 + std::fabs(implied) + std::fabs(e->determinant)) * vc::kTiny))
        return refuse_parameter(h);
      // Written only after the tests, so a refused matrix leaves the determinant, the stored
      // matrices and the given bits as they were.
      e->determinant = implied;
      if (id == 31) {
        KiMatrixAssign(e->world_to_screen, *m);
        e->given |= KI_VIEW_GIVEN_WORLD_TO_SCREEN;
      } else {
        KiMatrixAssign(e->screen_to_world, *m);
        e->given |= KI_VIEW_GIVEN_SCREEN_TO_WORLD;
      }
      return 0;
    }
    // This also catches ids that can be read but not set, such as 9, 12 and 30.
    default: return refuse_parameter(h);
  }
}
