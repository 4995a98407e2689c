// Evaluating a view: running its interface shader, completing the parameters it
// gave, building the world-to-screen matrix and its inverse (or recovering the
// camera from given matrices), and deriving the screen-mapping block and the view
// vectors; then the point projections between world, screen and image.

#include "vc_internal.h"
#include "vc_box.h"

#include "kishader.h"

namespace {

using namespace vc;

// Evaluation is lazy: ks_vc_evaluate works only while KI_VIEW_FLAG_MODIFIED is set and clears it
// only when every step has succeeded. The interface shader leaves either camera parameters or a
// matrix in the evaluation record. Parameters go through complete_camera, usable_depth and
// build_projection, while a matrix goes through decompose, which recovers the camera. Both paths
// fill a VcWindow, from which the view angle and the window vectors in vectors_double are derived.
// The projections then read screen_data and those vectors, so they evaluate first unless the
// caller supplies a matrix or a still valid stamp.
constexpr KtNat32 kCameraGiven = KI_VIEW_GIVEN_UP | KI_VIEW_GIVEN_VIEW_DIMENSION | KI_VIEW_GIVEN_PROJECTION;
// Either bit alone selects the matrix path; the other matrix is then made by inversion.
constexpr KtNat32 kMatrixGiven = KI_VIEW_GIVEN_WORLD_TO_SCREEN | KI_VIEW_GIVEN_SCREEN_TO_WORLD;
constexpr KtNat32 kDefaultGiven = 0x83Fu;
constexpr KtNat32 kParameterBits = 0x7FFu;
// Smallest determinant accepted for an inversion, and the limit handed to map_point when screen
// points are taken back to the world.
constexpr double kMatrixTiny = 1e-20;
constexpr double kDecomposeTiny = 1e-10;

// Rounding can push the dot product of unit vectors just past 1, where acos gives NaN. A NaN input
// comes out as 1, since fmin returns its other argument, so acos then gives 0.
double clamp1(double x) { return std::fmax(-1.0, std::fmin(1.0, x)); }

// acos of the dot product of two unit vectors whose components are first rounded to
// single precision.
double angle_between(const double *a, const double *b) {
  double x[3], y[3];
  copy3(x, a);
  copy3(y, b);
  normalise(x, 0.0);
  normalise(y, 0.0);
  round_float3(x);
  round_float3(y);
  return std::acos(clamp1(dot(x, y)));
}

// acc = acc x m. Points are row vectors here, so m acts after all that acc already holds. The
// product needs its own matrix because acc is both input and output.
void multiply_in(KtMatrix acc, const KtMatrix m) {
  KtMatrix t;
  KiMatrixMultiply(t, acc, m);
  KiMatrixAssign(acc, t);
}

// acc = m x acc (m applied first).
void multiply_before(KtMatrix acc, const KtMatrix m) {
  KtMatrix t;
  KiMatrixMultiply(t, m, acc);
  KiMatrixAssign(acc, t);
}

// A determinant of 0 means "not known" and has it computed. The negated test also refuses NaN,
// which a plain less-than would let through.
KtStatus invert(const KtMatrix m, KtMatrix out, double determinant = 0.0) {
  if (determinant == 0.0) determinant = KiMatrixDeterminant(m);
  if (!(std::fabs(determinant) >= kMatrixTiny)) return kBad;
  return KiMatrixInverse(m, determinant, out) == 0 ? 0 : kBad;
}

/* ---- building the projection ---------------------------------------------------------------------------- */

// Builds world-to-screen and screen-to-world from the camera (an orthographic view
// with its far plane at 0 keeps the matrices it had); a failure when the frame or a
// shear cannot be made.
KtStatus build_projection(KtViewEvaluation *e, bool use_vpr, double s, VcWindow *w) {
  const double n = e->near_distance, f = e->far_distance;
  const bool perspective = e->perspective != 0;
  // Cosine between the projection direction and the plane normal. Near and far are measured along
  // the normal, so the way to the near plane along the direction is n / c: with n = 2 and an angle
  // of 60 degrees, c = 0.5 and the centre lies 4 away.
  double c = dot(e->direction, e->vpn);
  bool oblique = false;
  double distance = n, oblique_angle = 0.0;
  if (!(std::fabs(c - 1.0) < (std::fabs(c) + 2.0) * kTiny)) {
    oblique_angle = std::acos(clamp1(c));
    oblique = oblique_angle >= kTiny;
    distance = n / c;
  }
  double centre[3];
  for (int i = 0; i < 3; ++i) centre[i] = e->from[i] + distance * e->direction[i];

  double r[3], d[3];
  // The frame is right, down, forward. For vpn (-1,0,0) and up (0,0,1), r is (0,1,0) and d is
  // (0,0,-1), so screen y grows downwards. An up along vpn gives a zero cross product and no
  // frame.
  cross(e->vpn, e->up, r);
  if (!normalise(r, 0.0)) return kBad;
  round_float3(r);
  cross(e->vpn, r, d);

  KtMatrix rotation, rotation_inverse;
  KiMatrixSetIdentity(rotation);
  // The axes stand in the columns, so a row vector times this matrix yields its components along
  // r, d and vpn. They are orthonormal, which is why the transpose serves as the inverse.
  for (int i = 0; i < 3; ++i) {
    rotation[i][0] = r[i];
    rotation[i][1] = d[i];
    rotation[i][2] = e->vpn[i];
  }
  KiMatrixTranspose(rotation, rotation_inverse);

  // Skew: the given right vector becomes the screen x axis.
  double m = 1.0;
  bool skewed = false;
  KtMatrix skew, skew_inverse;
  if (use_vpr) {
    // Cosine between the frame's own right vector and the given one. Below the tolerance the two
    // count as equal and no shear is made; otherwise the side of d on which vpr lies sets the sign
    // of the angle.
    const double mm = dot(r, e->vpr);
    if (std::fabs(mm - 1.0) >= (std::fabs(mm) + 2.0) * kTiny && std::acos(clamp1(mm)) >= kTiny) {
      double a = std::acos(clamp1(mm));
      if (dot(e->vpr, d) > 0) a = -a;
      const KtDoubleVector x = {1, 0, 0}, y = {0, 1, 0};
      if (KiMatrixCreateShear(skew, skew_inverse, &x, &y, a) != 0) return kBad;
      skewed = true;
      // The cosine also goes into the x scale below, as s * m; it stays 1 for a view without skew.
      m = mm;
    }
  }
  // Later steps take the screen x axis from e->vpr, so it must hold the computed right vector
  // whenever no skew was applied.
  if (!skewed) copy3(e->vpr, r);

  // Oblique: the projection direction is sheared onto the camera z axis.
  KtMatrix tilt, tilt_inverse;
  if (oblique) {
    // The part of the direction that lies in the view plane tells which way the tilt leans;
    // oblique_angle tells how far.
    double u[3] = {dot(e->direction, r), dot(e->direction, d), 0.0};
    if (!normalise(u, 0.0)) return kBad;
    round_float3(u);
    const KtDoubleVector z = {0, 0, 1}, towards = {u[0], u[1], u[2]};
    if (KiMatrixCreateShear(tilt, tilt_inverse, &z, &towards, oblique_angle) != 0) return kBad;
  }

  // What the steps above found holds even for a view that keeps its old matrices.
  if (oblique) e->given |= KI_VIEW_OBLIQUE;
  if (skewed) e->given |= KI_VIEW_SKEWED;
  copy3(w->centre, centre);
  w->distance = distance;
  w->size = s;
  copy3(w->screen_y_axis, d);

  // s is the shorter side of the window on the near plane. With s = 3 and aspect 2 the window is 6
  // wide and 3 high, so sx = 1/6 and sy = 1/3; with aspect 0.5 it is 3 wide and 6 high.
  const double aspect = e->aspect;
  double sx, sy;
  if (aspect >= 1.0) {
    sy = 1.0 / s;
    sx = 1.0 / (s * m * aspect);
  } else {
    sy = aspect / s;
    sx = 1.0 / (s * m);
  }
  double sz;
  if (perspective) {
    // Chosen so that the far plane lands on screen z = 1 after the division by w. With n = 1 and f
    // = 3, sz is 1.5; a far point has z = 2 behind the near plane and w = 3, and 2 * 1.5 / 3 = 1.
    sz = std::fabs(f) < kTiny ? 1.0 / n : f / ((f - n) * n);
  } else {
    if (std::fabs(f) < kTiny) return 0;  // keeps the matrices it had
    sz = 1.0 / (f - n);
  }
  KtMatrix scale, scale_inverse;
  KiMatrixSetIdentity(scale);
  KiMatrixSetIdentity(scale_inverse);
  scale[0][0] = sx;
  scale[1][1] = sy;
  scale[2][2] = sz;
  // Moves the window centre from 0 to 0.5, so the window spans 0 to 1 on both axes. This row is
  // multiplied by w, so the shift is still exactly 0.5 after the perspective division.
  scale[3][0] = 0.5;
  scale[3][1] = 0.5;
  scale_inverse[0][0] = 1.0 / sx;
  scale_inverse[1][1] = 1.0 / sy;
  scale_inverse[2][2] = 1.0 / sz;
  scale_inverse[3][0] = -0.5 / sx;
  scale_inverse[3][1] = -0.5 / sy;

  KtMatrix to_centre, from_centre;
  // The centre of the near window becomes the origin, which puts the near plane at z = 0 for the
  // steps that follow.
  const KtDoubleVector minus = {-centre[0], -centre[1], -centre[2]};
  KiMatrixCreateTranslation(to_centre, from_centre, &minus);

  // Both matrices grow together: each step is appended to w2s and its inverse is put in front of
  // s2w. They stay inverses of each other without a numeric inversion, provided a new step is
  // added to both at the same place.
  KtMatrix &w2s = e->world_to_screen, &s2w = e->screen_to_world;
  KiMatrixAssign(w2s, to_centre);
  multiply_in(w2s, rotation);
  KiMatrixAssign(s2w, from_centre);
  multiply_before(s2w, rotation_inverse);
  if (oblique) {
    // The tilt has to be undone on the way to the screen, so its inverse goes into w2s and the
    // shear itself into s2w, the reverse of the skew below.
    multiply_in(w2s, tilt_inverse);
    multiply_before(s2w, tilt);
  }
  if (skewed) {
    multiply_in(w2s, skew);
    multiply_before(s2w, skew_inverse);
  }
  if (perspective) {
    KtMatrix p, p_inverse;
    KiMatrixSetIdentity(p);
    KiMatrixSetIdentity(p_inverse);
    // Makes w = 1 + z / n, with z counted from the near plane: w is 1 on the near plane and 0 at
    // the eye, where z = -n.
    p[2][3] = 1.0 / n;
    p_inverse[2][3] = -1.0 / n;
    multiply_in(w2s, p);
    multiply_before(s2w, p_inverse);
  }
  multiply_in(w2s, scale);
  multiply_before(s2w, scale_inverse);
  return 0;
}

/* ---- recovering the camera from given matrices ------------------------------------------------------------ */

bool on_line(const double *p, const double *c, const double *dir) {
  // The distance to the point equals its projection on dir only when the point lies on the line;
  // dir must be a unit vector. An offset (3,4,0) from c against (1,0,0) gives 5 and 3, so it is
  // off the line. The tolerance grows with the distances.
  double q[3];
  sub3(p, c, q);
  const double to_point = length(q), along = std::fabs(dot(q, dir));
  return std::fabs(to_point - along) < (1.0 + to_point + along) * kTiny;
}

// m is screen-to-world. The corners and the centre of the window at screen z = 0 are mapped back
// to the world, and axes, aspect, eye and depths are read from them. The record's camera is
// overwritten only at the end, so a failure leaves it as it was.
KtStatus decompose(const KtMatrix m, KtViewEvaluation *e, VcWindow *w) {
  double p00[3], p01[3], p10[3], c[3];
  if (!map_point(m, 0, 0, 0, 1, p00, kMatrixTiny) || !map_point(m, 0, 1, 0, 1, p01, kMatrixTiny) ||
      !map_point(m, 1, 0, 0, 1, p10, kMatrixTiny) || !map_point(m, 0.5, 0.5, 0, 1, c, kMatrixTiny))
    return kBad;
  double ydir[3], xdir[3], vpn[3];
  sub3(p01, p00, ydir);
  sub3(p10, p00, xdir);
  const double height = length(ydir), width = length(xdir);
  if (!normalise(ydir, 0.0) || !normalise(xdir, 0.0)) return kBad;
  cross(xdir, ydir, vpn);
  if (!normalise(vpn, 0.0)) return kBad;
  const double aspect = width / height;
  // The last column gives w of the mapped point. If it does not depend on x, y or z, parallel
  // lines stay parallel and the view is orthographic.
  const bool perspective = std::fabs(m[3][3]) >= kDecomposeTiny &&
                           (std::fabs(m[0][3]) >= kDecomposeTiny || std::fabs(m[1][3]) >= kDecomposeTiny ||
                            std::fabs(m[2][3]) >= kDecomposeTiny);
  double prev_from[3], prev_to[3], prev[3];
  copy3(prev_from, e->from);
  copy3(prev_to, e->to);
  sub3(prev_to, prev_from, prev);
  // A matrix does not say how far away the target is, so the distance between the from and to
  // already in the record is reused, or 1 when they coincide.
  double previous_distance = length(prev);
  if (!(previous_distance >= kTiny)) previous_distance = 1.0;

  double eye[3], target[3], direction[3], far_centre[3];
  bool far_used = false;
  double size = 0.0, angle = 0.0;
  if (perspective) {
    bool raised = false;
    // When |m[0][3]| exceeds |m[3][3]|, w reaches 0 at a screen x between -1 and 1, so no camera
    // is recovered. The number in the diagnostic is the axis: 0 for x, 1 for y, 2 for depth.
    if (std::fabs(m[0][3]) > std::fabs(m[3][3])) {
      ki::diagnostic(kBad, KI_DIAG_VIEW_VANISHING_POINT, kModule, KtNat32{0});
      raised = true;
    } else if (std::fabs(m[1][3]) > std::fabs(m[3][3])) {
      ki::diagnostic(kBad, KI_DIAG_VIEW_VANISHING_POINT, kModule, KtNat32{1});
      raised = true;
    }
    double t = 0.0;
    const bool depth = std::fabs(m[2][3]) >= kDecomposeTiny;
    if (depth) {
      // The screen depth whose world point lies at infinity. For a matrix made by build_projection
      // with n = 1 and f = 3 this is 3 / (3 - 1) = 1.5.
      t = -m[3][3] / m[2][3];
      if (!(t > 0.0) && !raised) {
        ki::diagnostic(kBad, KI_DIAG_VIEW_VANISHING_POINT, kModule, KtNat32{2});
        raised = true;
      }
    }
    if (raised) return kBad;
    // The eye is the image of the screen's point at infinity along z, hence w = 0 in the input.
    if (!map_point(m, 0, 0, 1, 0, eye, kMatrixTiny)) return kBad;
    double e0[3], e1[3];
    // Takes the middles of the two edges that bound the shorter side, so size and angle belong to
    // the height of a wide window and otherwise to the width.
    const bool mapped = aspect > 1.0 ? map_point(m, 0.5, 0, 0, 1, e0, kMatrixTiny) && map_point(m, 0.5, 1, 0, 1, e1, kMatrixTiny)
                                     : map_point(m, 0, 0.5, 0, 1, e0, kMatrixTiny) && map_point(m, 1, 0.5, 0, 1, e1, kMatrixTiny);
    if (!mapped) return kBad;
    double gap[3], a[3], b[3];
    sub3(e0, e1, gap);
    size = length(gap);
    sub3(e0, eye, a);
    sub3(e1, eye, b);
    angle = angle_between(a, b);
    // Screen z = 1 is a real far plane only if infinity lies clearly behind it. With t at 1 the
    // far plane is itself at infinity, and a large substitute distance is used further down.
    far_used = !depth || (t >= 1.0 && std::fabs(t - 1.0) >= (std::fabs(t) + 2.0) * kDecomposeTiny);
    if (far_used && !map_point(m, 0.5, 0.5, 1, 1, far_centre, kMatrixTiny)) return kBad;
    sub3(c, eye, direction);
    if (!normalise(direction, 0.0)) return kBad;
    round_float3(direction);
    for (int i = 0; i < 3; ++i) target[i] = eye[i] + previous_distance * direction[i];
  } else {
    size = std::fmin(width, height);
    // Parallel projection has no opening angle, so the field carries the window size, as the view
    // angle step of ks_vc_evaluate also does.
    angle = size;
    if (!map_point(m, 0.5, 0.5, 1, 1, far_centre, kMatrixTiny)) return kBad;
    far_used = true;
    sub3(far_centre, c, direction);
    if (!normalise(direction, 0.0)) return kBad;
    round_float3(direction);
    double along[3];
    sub3(prev_to, prev_from, along);
    // An orthographic matrix fixes the line of sight but no eye on it. Earlier points are kept as
    // far as they lie on that line: both if they also face the right way, else the target, else
    // the eye.
    const bool target_on = on_line(prev_to, c, direction);
    const bool eye_on = on_line(prev_from, c, direction);
    const bool eye_before = dot(along, direction) > 0.0;
    if (target_on && eye_on && eye_before) {
      copy3(eye, prev_from);
      copy3(target, prev_to);
    } else if (target_on) {
      copy3(target, prev_to);
      for (int i = 0; i < 3; ++i) eye[i] = target[i] - previous_distance * direction[i];
    } else if (!eye_on) {
      // Neither point fits, so both come from the depth range. With the near centre at 0 and the
      // far centre at 4 along the line, the target is at 2 and the eye at -4.
      for (int i = 0; i < 3; ++i) {
        target[i] = 0.5 * (c[i] + far_centre[i]);
        eye[i] = c[i] - (far_centre[i] - c[i]);
      }
    } else {
      copy3(eye, prev_from);
      for (int i = 0; i < 3; ++i) target[i] = eye[i] + previous_distance * direction[i];
    }
  }
  double to_centre[3];
  sub3(c, eye, to_centre);
  // Depths are measured along the normal, not along the direction. The two lengths differ exactly
  // when the view is oblique, which the comparison with distance below relies on.
  const double near_distance = dot(to_centre, vpn);
  double far_distance;
  if (far_used) {
    double to_far[3];
    sub3(far_centre, eye, to_far);
    far_distance = dot(to_far, vpn);
  } else {
    far_distance = near_distance > 1.0 ? near_distance * 1e10 : 1e10;
  }
  const double distance = length(to_centre);
  double xy[3];
  cross(xdir, ydir, xy);
  // The cross product of two unit vectors has length 1 only when they are perpendicular, so a k
  // other than 1 marks a skewed window.
  const double k = 1.0 / length(xy);

  copy3(e->from, eye);
  copy3(e->to, target);
  copy3(e->direction, direction);
  // Screen y points down, hence the sign.
  for (int i = 0; i < 3; ++i) e->up[i] = -ydir[i];
  copy3(e->vpn, vpn);
  copy3(e->vpr, xdir);
  e->aspect = aspect;
  e->view_angle = angle;
  e->near_distance = near_distance;
  e->far_distance = far_distance;
  e->perspective = perspective ? 1 : 0;
  if (!near_equal(distance, near_distance)) e->given |= KI_VIEW_OBLIQUE;
  if (std::fabs(k - 1.0) >= (std::fabs(k) + 2.0) * kTiny) e->given |= KI_VIEW_SKEWED;
  copy3(w->centre, c);
  w->distance = distance;
  w->size = size;
  copy3(w->screen_y_axis, ydir);
  return 0;
}

/* ---- completing what the interface gave -------------------------------------------------------------------- */

// The camera of a view without interface: the default camera.
void default_camera(KtViewEvaluation *e, double window_distance) {
  set3(e->from, 1, 0, 0);
  set3(e->to, 0, 0, 0);
  set3(e->direction, -1, 0, 0);
  set3(e->vpn, -1, 0, 0);
  set3(e->up, 0, 0, 1);
  e->perspective = 1;
  e->view_angle = kPi / 2;
  // The inverse of the view angle relation at the window distance: a distance of 1 and 90 degrees
  // give 2 * 1 * tan(45 degrees) = 2.
  e->view_dimension = 2.0 * window_distance * std::tan(e->view_angle / 2);
  e->given = kDefaultGiven;
}

// Direction, target and view-plane normal of a camera given by parameters; false
// when they cannot be had.
bool complete_camera(KtViewEvaluation *e) {
  const KtNat32 g = e->given;
  // All three bits are required, not just one of them.
  if ((g & kCameraGiven) != kCameraGiven) return false;
  const bool has_from = g & KI_VIEW_GIVEN_FROM, has_to = g & KI_VIEW_GIVEN_TO, has_dir = g & KI_VIEW_GIVEN_DIRECTION;
  // Perspective needs an eye plus a target or a direction. An orthographic view manages with a
  // direction alone, as the eye's place along it does not affect the projection's shape.
  if (e->perspective ? !(has_from && (has_to || has_dir)) : !(has_dir || (has_from && has_to))) return false;
  double span[3];
  // Endpoints the interface did not set still hold the view's earlier values, so reach keeps the
  // old viewing distance. When both a direction and a target are given, the direction wins and the
  // target is left alone.
  sub3(e->to, e->from, span);
  double reach = length(span);
  if (has_dir) {
    if (!normalise(e->direction)) return false;
  } else {
    copy3(e->direction, span);
    if (!normalise(e->direction)) return false;
  }
  if (!(reach >= kTiny)) reach = 1.0;
  if (!has_to)
    for (int i = 0; i < 3; ++i) e->to[i] = e->from[i] + reach * e->direction[i];
  else if (!has_from)
    for (int i = 0; i < 3; ++i) e->from[i] = e->to[i] - reach * e->direction[i];
  if (g & KI_VIEW_GIVEN_VPN) {
    if (!normalise(e->vpn)) return false;
    // The normal may be given facing either way. Turning (0,0,1) to (0,0,-1) for a direction of
    // (0,0,-1) keeps the cosine in build_projection from being negative.
    if (dot(e->vpn, e->direction) < 0) scale3(e->vpn, -1.0);
  } else {
    copy3(e->vpn, e->direction);
  }
  // A window of no size (or of none at all) would divide by zero.
  return std::isfinite(e->view_dimension) && e->view_dimension > kTiny;
}

// Near and far made usable for the projection.
void usable_depth(KtViewEvaluation *e) {
  double &n = e->near_distance, &f = e->far_distance;
  // The swap comes first, since the limits below assume that near is not beyond far.
  if (n > f) std::swap(n, f);
  if (e->perspective) {
    // Perspective divides by near, so both depths are kept at 0.001 or more. Far is raised first
    // because near depends on it: far = 100 turns a near of 0 into 0.1.
    if (f < 0.001) f = 0.001;
    if (n < 0.001) n = std::fmax(0.001, f * 0.001);
  }
  // Equal depths would make f - n zero in the z scale. Near and far both at 1 become 0.999 and
  // 1.001; below 0.002 a fixed pair is used, because subtracting could take near to 0.
  if (near_equal(n, f)) {
    if (f >= 0.002) {
      const double k = std::fmax(f * 0.001, 0.001);
      n -= k;
      f += k;
    } else {
      n = 0.001;
      f = 0.002;
    }
  }
}

KtStatus fail(KtNat32 number, KtView handle) { return diagnostic_view(number, handle); }

}  // namespace

/* ---- evaluation ------------------------------------------------------------------------------------------------- */

KtStatus ks_vc_evaluate(VcContext *c, _view_config *r) {
  if (!r) return kBad;
  if (!(r->flags & KI_VIEW_FLAG_MODIFIED)) return 0;
  // Diagnostics name the current view's handle, not the internal working copy.
  const KtView handle = (c && r == &c->working_copy) ? c->current : r;
  KtViewEvaluation *e = r->evaluation;
  if (!e) {
    // Allocated once and kept by the view. It is zeroed only here, so fields the interface does
    // not set carry over from the previous evaluation, among them the matrices that an
    // orthographic view with far at 0 retains.
    e = c ? static_cast<KtViewEvaluation *>(KiFreeListAllocate(c->evaluations)) : nullptr;
    if (!e) return kNoMemory;
    std::memset(e, 0, sizeof *e);
    r->evaluation = e;
  }
  e->view = r;
  KtDouble *vd = r->vectors_double;
  copy3(e->from, vd + KI_VIEW_VEC_FROM);
  copy3(e->to, vd + KI_VIEW_VEC_TO);
  // Taken before anything can fail, so a failed attempt changes the stamp too.
  // ks_vc_project_box_in relies on this to notice each evaluation.
  r->evaluation_stamp = ks_vc_next_stamp(c);
  const double window_distance = vd[KI_VIEW_VEC_WINDOW_DISTANCE];

  // 3. What the interface says.
  if (r->interface) {
    // Cleared so that a determinant from an earlier run is not used for a new matrix; 0 makes
    // invert compute it. Likewise given starts with only the evaluating bit, and the shader run
    // adds what it supplies.
    e->determinant = 0.0;
    e->given = KI_VIEW_EVALUATING;
    const KtStatus s = KiShaderExecute(static_cast<KtShader *>(r->interface));
    e->given &= ~KI_VIEW_EVALUATING;
    if (KI_FAILED(s)) return fail(KI_DIAG_VIEW_EVALUATE_INTERFACE, handle);
  } else {
    default_camera(e, window_distance);
  }

  // 4. Completion.
  const bool matrix = (e->given & kMatrixGiven) != 0;
  VcWindow window{};
  bool use_vpr = (e->given & KI_VIEW_GIVEN_VPR) != 0;
  if (matrix) {
    // decompose reads screen-to-world, so that matrix must exist first, whichever one was given.
    if (!(e->given & KI_VIEW_GIVEN_SCREEN_TO_WORLD)) {
      if (invert(e->world_to_screen, e->screen_to_world, e->determinant) != 0)
        return fail(KI_DIAG_VIEW_DECOMPOSE, handle);
      e->given |= KI_VIEW_GIVEN_SCREEN_TO_WORLD;
    }
    if (c && (c->matrix_options & KI_VIEW_MATRIX_KEEPS_ASPECT)) r->flags &= ~KI_VIEW_FLAG_RESOLUTION_SET;
    if (c && (c->matrix_options & KI_VIEW_MATRIX_KEEPS_DEPTH)) r->flags &= ~KI_VIEW_FLAG_CLIPPING_SET;
    if (decompose(e->screen_to_world, e, &window) != 0) return fail(KI_DIAG_VIEW_DECOMPOSE, handle);
    // Scales the window from the near plane to the window distance by similar triangles: size 4 at
    // near 2 with a window distance of 1 gives 2. The size computed for build_projection is the
    // reverse, 2 * 2 / 1 = 4.
    if (!(e->given & KI_VIEW_GIVEN_VIEW_DIMENSION))
      e->view_dimension = e->perspective ? window_distance * window.size / e->near_distance : window.size;
    // decompose stored the matrix's own x axis in vpr, so a rebuild from the camera keeps its
    // skew.
    use_vpr = true;
  } else {
    if (!complete_camera(e)) return fail(KI_DIAG_VIEW_EVALUATE_INTERFACE, handle);
    if ((e->given & (KI_VIEW_GIVEN_NEAR | KI_VIEW_GIVEN_FAR)) != (KI_VIEW_GIVEN_NEAR | KI_VIEW_GIVEN_FAR))
      r->flags |= KI_VIEW_FLAG_CLIPPING_SET;
    if (!(e->given & KI_VIEW_GIVEN_ASPECT)) r->flags |= KI_VIEW_FLAG_RESOLUTION_SET;
  }

  // 5. Up.
  if (!normalise(e->up)) return kBad;

  // 6, 7. Image and clipping.
  const KtNat32 before = e->given;
  if (KI_FAILED(ks_vc_evaluate_image(r, e))) return fail(KI_DIAG_VIEW_EVALUATE_IMAGE, handle);
  if (KI_FAILED(ks_vc_evaluate_clipping(c, r, e))) return fail(KI_DIAG_VIEW_EVALUATE_CLIPPING, handle);

  // 8. Matrices.
  if (matrix && !((e->given & ~before) & kParameterBits)) {
    // e->determinant is treated as that of world-to-screen, so the opposite inversion needs its
    // reciprocal: 4 becomes 0.25. Zero still means unknown.
    if (!(e->given & KI_VIEW_GIVEN_WORLD_TO_SCREEN) &&
        invert(e->screen_to_world, e->world_to_screen, e->determinant != 0.0 ? 1.0 / e->determinant : 0.0) != 0)
      return fail(KI_DIAG_VIEW_DECOMPOSE, handle);
    // decompose has already found the angle; the bit keeps step 10 from computing it again.
    e->given |= KI_VIEW_GIVEN_VIEW_ANGLE;
  } else {
    usable_depth(e);
    const double s = e->perspective ? e->near_distance * e->view_dimension / window_distance : e->view_dimension;
    // build_projection divides by both values. A zero window distance shows up here as an infinite
    // or NaN s.
    if (!(s > 0.0) || !std::isfinite(s) || !(e->aspect > 0.0) || !std::isfinite(e->aspect))
      return fail(KI_DIAG_VIEW_EVALUATE_INTERFACE, handle);
    if (KI_FAILED(build_projection(e, use_vpr, s, &window))) return fail(KI_DIAG_VIEW_EVALUATE_INTERFACE, handle);
  }

  // 9. Viewport.
  if (KI_FAILED(ks_vc_evaluate_viewport(r, e, &window))) return kBad;

  // 10. View angle.
  if (!(e->given & KI_VIEW_GIVEN_VIEW_ANGLE)) {
    if (e->perspective) {
      const double half = window.size / 2;
      double offset[3];
      // Reaches from the centre to the middle of an edge along the shorter side. The sign is
      // irrelevant, as the angle is taken between the two opposite edges seen from the eye.
      for (int i = 0; i < 3; ++i) offset[i] = e->aspect > 1.0 ? -half * window.screen_y_axis[i] : half * e->vpr[i];
      double a[3], b[3];
      for (int i = 0; i < 3; ++i) {
        a[i] = window.centre[i] + offset[i] - e->from[i];
        b[i] = window.centre[i] - offset[i] - e->from[i];
      }
      e->view_angle = angle_between(a, b);
    } else {
      e->view_angle = e->view_dimension;
    }
  }

  // 11. The double vectors.
  KtViewScreenData *sd = r->screen_data;
  // from and to are also read back at the start of the next evaluation, where they serve as the
  // earlier camera.
  copy3(vd + KI_VIEW_VEC_FROM, e->from);
  copy3(vd + KI_VIEW_VEC_TO, e->to);
  copy3(vd + KI_VIEW_VEC_UP, e->up);
  copy3(vd + KI_VIEW_VEC_DIRECTION, e->direction);
  copy3(vd + KI_VIEW_VEC_VPN, e->vpn);
  sd->projection = e->perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC;
  vd[KI_VIEW_VEC_VIEW_ANGLE] = e->view_angle;
  vd[KI_VIEW_VEC_VIEW_DIMENSION] = e->view_dimension;
  vd[KI_VIEW_VEC_NEAR] = e->near_distance;
  vd[KI_VIEW_VEC_FAR] = e->far_distance;
  copy3(vd + KI_VIEW_VEC_VPR, e->vpr);
  copy3(vd + KI_VIEW_VEC_SCREEN_Y_AXIS, window.screen_y_axis);

  // 12. Window vectors: the view dimension spans the shorter side.
  const double vdim = e->view_dimension, aspect = e->aspect;
  // Rounded to single precision before use, so the window's y vector agrees with the inverse
  // aspect stored below.
  const double inverse_aspect = static_cast<KtFloat>(1.0 / aspect);
  for (int i = 0; i < 3; ++i) {
    // With a view dimension of 2, aspect 2 gives a window 4 wide and 2 high, and aspect 0.5 one 2
    // wide and 4 high.
    if (aspect > 1.0) {
      vd[KI_VIEW_VEC_WINDOW_Y + i] = vdim * window.screen_y_axis[i];
      vd[KI_VIEW_VEC_WINDOW_X + i] = vdim * aspect * e->vpr[i];
    } else {
      vd[KI_VIEW_VEC_WINDOW_X + i] = vdim * e->vpr[i];
      vd[KI_VIEW_VEC_WINDOW_Y + i] = vdim * inverse_aspect * window.screen_y_axis[i];
    }
  }

  // 13. Window origin.
  const double dn = dot(e->direction, e->vpn);
  // window.distance / near is 1 / cosine of the obliqueness, so the window plane lies at
  // window_distance along the normal even when the direction is slanted. With near at 0 the cosine
  // is used directly. Half of both window vectors is then taken off to get from the centre to the
  // corner where u and v are 0.
  const double d = std::fabs(e->near_distance) >= kTiny ? window_distance * window.distance / e->near_distance
                                                        : window_distance / (std::fabs(dn) >= kTiny ? dn : 1.0);
  for (int i = 0; i < 3; ++i)
    vd[KI_VIEW_VEC_WINDOW_ORIGIN + i] = e->from[i] + d * e->direction[i] -
                                        (vd[KI_VIEW_VEC_WINDOW_X + i] + vd[KI_VIEW_VEC_WINDOW_Y + i]) / 2;
  vd[KI_VIEW_VEC_ASPECT] = aspect;
  vd[KI_VIEW_VEC_INVERSE_ASPECT] = inverse_aspect;

  // 14. Pixel angle.
  if (e->perspective && e->view_angle > 0.0) {
    const double pixels = std::fmax(sd->image_width, sd->image_height);
    vd[KI_VIEW_VEC_PIXEL_ANGLE] = e->view_angle / pixels;
    vd[KI_VIEW_VEC_PIXEL_ANGLE_TANGENT] = std::tan(vd[KI_VIEW_VEC_PIXEL_ANGLE]);
  } else {
    vd[KI_VIEW_VEC_PIXEL_ANGLE] = 0.0;
    vd[KI_VIEW_VEC_PIXEL_ANGLE_TANGENT] = 0.0;
  }

  // 15. Single precision, done.
  for (KtNat32 i = 0; i < KI_VIEW_VECTORS; ++i) r->vectors_float[i] = static_cast<KtFloat>(vd[i]);
  // Reached only on success. After a failure the flag stays set, and the next projection tries the
  // evaluation again.
  r->flags &= ~KI_VIEW_FLAG_MODIFIED;
  return 0;
}

KI_API KtStatus KiViewEvaluate(KtView view) {
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  return r ? ks_vc_evaluate(c, r) : kBad;
}

/* ---- point projections ------------------------------------------------------------------------------------------- */

namespace {

// The result stays homogeneous: there is no division by w, so points at or behind the eye can
// still be clipped. Sums are made in double precision and rounded once at the end.
void world_to_screen(const KtViewScreenData *s, const KtPoint *p, KtHPoint *out) {
  const KtMatrix &m = s->world_to_screen;
  const double x = p->x, y = p->y, z = p->z;
  out->x = static_cast<KtFloat>(x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0]);
  out->y = static_cast<KtFloat>(x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1]);
  out->z = static_cast<KtFloat>(x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2]);
  out->w = static_cast<KtFloat>(x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3]);
}

void screen_to_world(const KtViewScreenData *s, const KtHPoint *p, KtPoint *out) {
  const KtMatrix &m = s->screen_to_world;
  const double in[4] = {p->x, p->y, p->z, p->w};
  double r[4];
  for (int j = 0; j < 4; ++j) r[j] = in[0] * m[0][j] + in[1] * m[1][j] + in[2] * m[2][j] + in[3] * m[3][j];
  // With w near 0 the point is at infinity; x, y and z are then returned undivided, as a
  // direction.
  if (std::fabs(r[3]) >= 1e-5)
    for (int j = 0; j < 3; ++j) r[j] /= r[3];
  *out = KtPoint{static_cast<KtFloat>(r[0]), static_cast<KtFloat>(r[1]), static_cast<KtFloat>(r[2])};
}

void screen_to_image(const KtViewScreenData *s, const KtHPoint *p, KtInt32 *pixel) {
  double x = p->x, y = p->y;
  // Skips a needless division for w = 1 and an impossible one for w = 0, where x and y are used as
  // they are.
  if (p->w != 0.0f && p->w != 1.0f) {
    x /= p->w;
    y /= p->w;
  }
  // Outside the screen window the result sticks to the first or last pixel. Inside, v counts over
  // the full image, not the window: 0.25 of 640 is pixel 160.
  auto axis = [](double v, double lo, double hi, KtNat32 first, KtNat32 last, KtNat32 size) -> KtInt32 {
    if (v < lo) return static_cast<KtInt32>(first);
    if (v >= hi) return static_cast<KtInt32>(last);
    return static_cast<KtInt32>(v * size);
  };
  pixel[0] = axis(x, s->screen_window[0], s->screen_window[1], s->image_x_min, s->image_x_max, s->image_width);
  pixel[1] = axis(y, s->screen_window[2], s->screen_window[3], s->image_y_min, s->image_y_max, s->image_height);
}

// u and v run from 0 to 1 across the window. In perspective the ray starts at the eye and its
// direction is normalised; in an orthographic view it starts on the window and all rays share the
// view direction. Either output may be null.
void image_to_world(const _view_config *r, double u, double v, KtPoint *point, KtVector *direction) {
  const KtDouble *vd = r->vectors_double;
  double p[3];
  for (int i = 0; i < 3; ++i)
    p[i] = vd[KI_VIEW_VEC_WINDOW_ORIGIN + i] + u * vd[KI_VIEW_VEC_WINDOW_X + i] + v * vd[KI_VIEW_VEC_WINDOW_Y + i];
  double at[3], dir[3];
  if (r->screen_data->projection == KI_VIEW_PROJECTION_PERSPECTIVE) {
    copy3(at, vd + KI_VIEW_VEC_FROM);
    sub3(p, at, dir);
    normalise(dir, 0.0);
  } else {
    copy3(at, p);
    copy3(dir, vd + KI_VIEW_VEC_DIRECTION);
  }
  if (point) *point = KtPoint{static_cast<KtFloat>(at[0]), static_cast<KtFloat>(at[1]), static_cast<KtFloat>(at[2])};
  if (direction)
    *direction = KtVector{static_cast<KtFloat>(dir[0]), static_cast<KtFloat>(dir[1]), static_cast<KtFloat>(dir[2])};
}

// The current view's data record, evaluated (its status ignored).
_view_config *current_evaluated(void) {
  // Null means there is no context. After a failed evaluation the record is still returned, and
  // callers project with whatever its screen data holds.
  VcContext *c = ks_vc_context();
  if (!c) return nullptr;
  _view_config *r = &c->working_copy;
  if (r->flags & KI_VIEW_FLAG_MODIFIED) ks_vc_evaluate(c, r);
  return r;
}

}  // namespace

KI_API KtStatus KiViewProjectWorldToScreen(const KtPoint *world, KtHPoint *screen) {
  _view_config *r = current_evaluated();
  if (!r || !world || !screen) return kBad;
  world_to_screen(r->screen_data, world, screen);
  return 0;
}

namespace {

// Coordinate j (x, y, z or w) of the eight corners' screen points, as world_to_screen
// makes each: the products made once for the two values of each coordinate and
// summed in the same order.
[[gnu::always_inline]] inline void box_coordinate(const KtFloat *bounds, const KtMatrix &m, int j, KtFloat out[8]) {
  // Bounds are ordered as low and high x, then y, then z. Bits 0, 1 and 2 of a corner's number
  // select the high value of x, y and z: corner 5 takes bounds[1], bounds[2] and bounds[5].
  const double ax[2] = {bounds[0] * m[0][j], bounds[1] * m[0][j]};
  const double by[2] = {bounds[2] * m[1][j], bounds[3] * m[1][j]};
  const double cz[2] = {bounds[4] * m[2][j], bounds[5] * m[2][j]};
  for (int k = 0; k < 8; ++k) out[k] = static_cast<KtFloat>(ax[k & 1] + by[(k >> 1) & 1] + cz[(k >> 2) & 1] + m[3][j]);
}

void fill_corners(const KtFloat h[4][8], KtHPoint corners[8]) {
  for (int k = 0; k < 8; ++k) corners[k] = KtHPoint{h[0][k], h[1][k], h[2][k], h[3][k]};
}

}  // namespace

// Always projects all eight corners and leaves the answer to ks_vc_classify_corners. Null
// arguments give 0 as well.
KtInt32 ks_vc_project_box(const KtFloat *bounds, KtHPoint corners[8]) {
  VcContext *c = ks_vc_context();
  _view_config *r = current_evaluated();
  if (!c || !r || !bounds || !corners) return 0;
  const KtMatrix &m = r->screen_data->world_to_screen;
  KtFloat h[4][8];
  for (int j = 0; j < 4; ++j) box_coordinate(bounds, m, j, h[j]);
  fill_corners(h, corners);
  return ks_vc_classify_corners(c, h, corners);
}

namespace {

// A coordinate at a time through the plain planes, each pair of planes tested once its
// coordinates are known: a box wholly outside one plane is left before the rest is
// projected.
KtInt32 project_box_plain(const KtMatrix &m, const KtFloat *bounds, KtHPoint corners[8]) {
  KtFloat h[4][8];
  bool crossing = false;
  // Besides testing for a box entirely outside one plane, this records whether any corner failed
  // any plane, which decides the final answer.
  auto outside = [&](int plane) {
    const int n = ks_vc_corners_outside(h, plane);
    crossing |= n > 0;
    return n == 8;
  };
  // Rows of h are uninitialised until box_coordinate fills them, so a plane may be tested only
  // after the coordinates it needs: w and x for planes 0 and 1, y for 2 and 3, z for 4 and 5.
  box_coordinate(bounds, m, 3, h[3]);
  box_coordinate(bounds, m, 0, h[0]);
  if (outside(0) || outside(1)) return 0;
  box_coordinate(bounds, m, 1, h[1]);
  if (outside(2) || outside(3)) return 0;
  box_coordinate(bounds, m, 2, h[2]);
  if (outside(4) || outside(5)) return 0;
  fill_corners(h, corners);
  // 0 is outside, 1 crossing, 2 wholly inside. On 0 the corners are not written. A box with four
  // corners outside one plane and the other four outside another gets 1, though it may not be
  // visible.
  return crossing ? 1 : 2;
}

}  // namespace

KtInt32 ks_vc_project_box_visible(const KtFloat *bounds, KtHPoint corners[8]) {
  VcContext *c = ks_vc_context();
  _view_config *r = current_evaluated();
  if (!c || !r || !bounds || !corners) return 0;
  // Asked after current_evaluated, because an evaluation can change which planes apply.
  if (!ks_vc_plain_clipping(c)) return ks_vc_project_box(bounds, corners);
  return project_box_plain(r->screen_data->world_to_screen, bounds, corners);
}

KtInt32 ks_vc_project_box_in(KtVcBoxView *view, const KtFloat *bounds, KtHPoint corners[8]) {
  // Without a caller's record nothing can be remembered, so every call takes the checking route.
  if (!view) return ks_vc_project_box_visible(bounds, corners);
  if (!view->context) view->context = ks_vc_context();
  auto *c = static_cast<VcContext *>(view->context);
  if (!c || !bounds || !corners) return 0;
  const _view_config *r = &c->working_copy;
  // What the view was when last seen holds while it is neither changed nor evaluated
  // again: the planes are chosen only by an evaluation, and each gives a new stamp.
  if (!view->ready || (r->flags & KI_VIEW_FLAG_MODIFIED) || r->evaluation_stamp != view->stamp) {
    const KtInt32 answer = ks_vc_project_box_visible(bounds, corners);
    // Stays false after a failed evaluation, so the next call comes this way again instead of
    // trusting an old matrix.
    view->ready = !(r->flags & KI_VIEW_FLAG_MODIFIED);
    view->stamp = r->evaluation_stamp;
    view->plain = ks_vc_plain_clipping(c);
    return answer;
  }
  if (!view->plain) return ks_vc_project_box(bounds, corners);
  return project_box_plain(r->screen_data->world_to_screen, bounds, corners);
}

// Copies the screen data, so the caller's version does not follow later changes to the view. A
// failed evaluation is not reported: the result is still true.
bool ks_vc_current_screen(KtViewScreenData *screen, bool *plain) {
  VcContext *c = ks_vc_context();
  _view_config *r = current_evaluated();
  if (!c || !r || !r->screen_data || !screen || !plain) return false;
  *screen = *r->screen_data;
  *plain = ks_vc_plain_clipping(c);
  return true;
}

// Uses only the matrix passed in, with no context lookup and no evaluation. It tests the six plain
// planes, so it suits a view whose plain answer from ks_vc_current_screen was true.
KtInt32 ks_vc_project_box_plain(const KtMatrix &m, const KtFloat *bounds, KtHPoint corners[8]) {
  if (!bounds || !corners) return 0;
  return project_box_plain(m, bounds, corners);
}

KI_API KtStatus KiViewProjectScreenToWorld(const KtHPoint *screen, KtPoint *world) {
  _view_config *r = current_evaluated();
  if (!r || !world || !screen) return kBad;
  screen_to_world(r->screen_data, screen, world);
  return 0;
}

KI_API KtStatus KiViewProjectScreenToImage(const KtHPoint *screen, KtInt32 *pixel) {
  _view_config *r = current_evaluated();
  if (!r || !screen || !pixel) return kBad;
  screen_to_image(r->screen_data, screen, pixel);
  return 0;
}

KI_API KtStatus KiViewProjectWorldToImage(const KtPoint *world, KtInt32 *pixel) {
  _view_config *r = current_evaluated();
  if (!r || !world || !pixel) return kBad;
  KtHPoint h;
  world_to_screen(r->screen_data, world, &h);
  screen_to_image(r->screen_data, &h, pixel);
  return 0;
}

KI_API KtStatus KiViewProjectImageToWorld(const KtInt32 *pixel, KtPoint *point, KtVector *direction) {
  _view_config *r = current_evaluated();
  if (!r || !pixel) return kBad;
  const KtViewScreenData *s = r->screen_data;
  // The half aims at the pixel's centre: pixel 0 of 640 gives u = 0.5 / 640, not the window's
  // edge.
  image_to_world(r, (pixel[0] + 0.5) / s->image_width, (pixel[1] + 0.5) / s->image_height, point, direction);
  return 0;
}

// position is in pixels but may be fractional, and no half is added: 320 of 640 gives exactly 0.5.
// Both outputs are required here, and they are written even when the evaluation fails, with its
// status returned.
KI_API KtStatus KsViewProjectImageToWorld(KtView view, const KtFloat *position, KtPoint *point, KtVector *direction) {
  VcContext *c = ks_vc_context();
  _view_config *r = view ? ks_vc_data(c, view) : nullptr;
  if (!r || !position || !point || !direction) return kBad;
  const KtStatus s = ks_vc_evaluate(c, r);
  const KtViewScreenData *sd = r->screen_data;
  image_to_world(r, position[0] / sd->image_width, position[1] / sd->image_height, point, direction);
  return s;
}

namespace {
// A projection through any view, evaluated first (a failed evaluation stops it).
template <typename In, typename Out, void (*Project)(const KtViewScreenData *, const In *, Out *)>
KtStatus project_through(KtView view, const In *in, Out *out) {
  VcContext *c = ks_vc_context();
  _view_config *r = ks_vc_data(c, view);
  if (!r || !in || !out) return kBad;
  const KtStatus s = ks_vc_evaluate(c, r);
  // Here a failure leaves out untouched, unlike the projections through the current view, which
  // carry on with the old data.
  if (KI_FAILED(s)) return s;
  Project(r->screen_data, in, out);
  return s;
}
}  // namespace

KI_API KtStatus KsViewProjectWorldToScreen(KtView view, const KtPoint *world, KtHPoint *screen) {
  return project_through<KtPoint, KtHPoint, world_to_screen>(view, world, screen);
}

KI_API KtStatus KsViewProjectScreenToWorld(KtView view, const KtHPoint *screen, KtPoint *world) {
  return project_through<KtHPoint, KtPoint, screen_to_world>(view, screen, world);
}
