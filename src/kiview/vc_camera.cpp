// Camera navigation: orbit, pan, track, up-track, roll, zoom, move and walk. Every
// operation runs inside the camera bracket of vc_camera.h: begin evaluates the view
// and takes a snapshot with a frame, the operation edits the camera, end writes it
// back as a general, matrix or pinhole view and runs the follow-up work.

#include "vc_camera.h"

namespace vc {

namespace {

// Edits the eye, target and axes of a Camera on the stack, so the view stays untouched by an edit
// until camera_end writes it. Turned vectors are worked out from the snapshot, which no operation
// edits, while the frame axes give the directions of travel and rotation. Orbit and pan share one
// path that splits on the fixed-up mode, the two tracks share another, and roll, zoom, move and
// walk edit the camera directly. Amounts too small to matter return 0 with nothing written. The
// mode and preserve settings at the end live in the context and steer how begin and end behave.
constexpr KtNat32 kFrames = kFrameFromUp | kFrameFromDirection | kFrameFromVpn;

// Right-handed, from the direction and the up vector: false when they are parallel.
bool frame_from(Camera &s, bool from_up) {
  // From the up vector, up is kept exactly and back is levelled against it; from the direction,
  // back is exact and up tilts. With direction (0, -0.6, -0.8) and up (0, 1, 0), right is (1, 0,
  // 0) both ways, but back is (0, 0, 1) in the first case and (0, 0.6, 0.8) with up (0, 0.8, -0.6)
  // in the second.
  const KtViewEvaluation &e = s.snapshot;
  double r[3];
  cross(e.direction, e.up, r);
  const double l = length(r);
  if (l < kTiny) return false;
  // A length that is already 1 within the tolerance is left alone, so a unit axis picks up no
  // further rounding.
  if (!(std::fabs(l - 1.0) < (l + 2.0) * kTiny)) scale3(r, 1.0 / l);
  copy3(s.right_axis, r);
  if (from_up) {
    copy3(s.up_axis, e.up);
    cross(s.right_axis, s.up_axis, s.back_axis);
  } else {
    set3(s.back_axis, -e.direction[0], -e.direction[1], -e.direction[2]);
    cross(s.back_axis, s.right_axis, s.up_axis);
  }
  return true;
}

void frame_from_vpn(Camera &s) {
  const KtViewEvaluation &e = s.snapshot;
  cross(e.vpn, e.up, s.right_axis);
  normalise(s.right_axis);
  round_float3(s.right_axis);
  set3(s.back_axis, -e.vpn[0], -e.vpn[1], -e.vpn[2]);
  cross(s.right_axis, e.vpn, s.up_axis);
}

KtStatus set_pinhole(KtView view, const double from[3], const double to[3], const double up[3], KtEnum projection,
                     double dimension) {
  // The pinhole call takes single-precision points, so the camera's doubles are narrowed here; the
  // general write keeps them as doubles.
  const KtPoint f = {static_cast<KtFloat>(from[0]), static_cast<KtFloat>(from[1]), static_cast<KtFloat>(from[2])};
  const KtPoint t = {static_cast<KtFloat>(to[0]), static_cast<KtFloat>(to[1]), static_cast<KtFloat>(to[2])};
  const KtVector u = {static_cast<KtFloat>(up[0]), static_cast<KtFloat>(up[1]), static_cast<KtFloat>(up[2])};
  return KiViewSetPinhole(view, &f, &t, &u, projection, dimension);
}

KtDoublePoint dp(const double *a) { return KtDoublePoint{a[0], a[1], a[2]}; }
KtDoubleVector dv(const double *a) { return KtDoubleVector{a[0], a[1], a[2]}; }

// Writes the camera into the view as the kind the operation chose.
KtStatus write_back(const Camera &s) {
  // The up vector written is up_axis, which the frame may have tilted: an operation that wants the
  // view's own up must put it back first, as snapshot_axes does.
  if (s.flags & kWritePinhole) return set_pinhole(s.view, s.from, s.to, s.up_axis, s.projection, s.view_dimension);
  if (s.flags & kWriteGeneral) {
    const KtDoublePoint f = dp(s.from), t = dp(s.to);
    const KtDoubleVector u = dv(s.up_axis), n = dv(s.vpn), r = dv(s.vpr);
    return KiViewSetGeneral(s.view, &f, &t, &u, s.projection, s.view_dimension, &n, &r);
  }
  // Only free_turn fills the matrix, so this kind must not be chosen for an operation that edits
  // the points and axes instead.
  if (s.flags & kWriteMatrix) return KiViewSetMatrices(s.view, s.matrix, nullptr);
  return kBad;
}

// A general or matrix view that is neither oblique nor skewed becomes a pinhole view
// again unless the camera preserves it.
KtStatus restore_pinhole(const Camera &s) {
  // The view was just rewritten, so it is evaluated again before the oblique and skewed bits are
  // read from its record.
  KtStatus st = KiViewEvaluate(s.view);
  if (KI_FAILED(st)) return st;
  const _view_config *r = ks_vc_data(s.context, s.view);
  if (!r || !r->evaluation) return kBad;
  if ((r->evaluation->given & (KI_VIEW_OBLIQUE | KI_VIEW_SKEWED)) || s.context->camera.preserve) return 0;
  KtPoint from{}, to{};
  KtVector up{};
  KtEnum projection = 0;
  KtDouble dimension = 0;
  st = KiViewGetPinhole(s.view, &from, &to, &up, &projection, &dimension);
  if (KI_FAILED(st)) return st;
  KiViewSetPinhole(s.view, &from, &to, &up, projection, dimension);
  return 0;
}

}  // namespace

// The depths are measured from the view as it stands, since KiViewGetBoundsClipping evaluates it
// first; after write_back that means the new eye. Bounds lying 5 to 15 along the normal give a
// margin of 0.01, hence 4.99 and 15.01.
KtStatus auto_clip(const Camera &s) {
  KtDouble n = 0, f = 0;
  const KtStatus st = KiViewGetBoundsClipping(s.view, s.clip_bounds, &n, &f);
  if (KI_FAILED(st)) return st;
  return KiViewSetClipping(s.view, n, f);
}

KtStatus camera_begin(Camera &s, KtView view, KtNat32 flags) {
  VcContext *c = ks_vc_context();
  if (!c) return kBad;
  s.context = c;
  s.view = view;
  s.clip_bounds = nullptr;
  // Clipping comes before the evaluation so that the snapshot already holds the new distances.
  if (flags & kClipFirst) {
    const KtStatus st = auto_clip(s);
    if (KI_FAILED(st)) return st;
  }
  if (KI_FAILED(KiViewEvaluate(view))) return kBad;
  const _view_config *r = ks_vc_data(c, view);
  if (!r || !r->evaluation || !r->screen_data || !r->vectors_double) return kBad;
  s.record = r;
  // The snapshot is a copy and outlives later evaluations unchanged, whereas screen and vectors
  // still point at the record's data.
  s.snapshot = *r->evaluation;
  s.screen = r->screen_data;
  s.vectors = r->vectors_double;
  s.flags = flags;
  const KtViewEvaluation &e = s.snapshot;
  copy3(s.from, e.from);
  copy3(s.to, e.to);
  copy3(s.up_axis, e.up);
  copy3(s.vpn, e.vpn);
  copy3(s.vpr, e.vpr);
  // The normal takes precedence over the other two frames. With no frame flag, as for roll, zoom
  // and move, right and back stay zero and up_axis remains the view's up, so a direction parallel
  // to up does not fail here.
  if (flags & kFrameFromVpn)
    frame_from_vpn(s);
  else if ((flags & (kFrameFromUp | kFrameFromDirection)) && !frame_from(s, flags & kFrameFromUp))
    return kBad;
  s.projection = e.perspective ? KI_VIEW_PROJECTION_PERSPECTIVE : KI_VIEW_PROJECTION_ORTHOGRAPHIC;
  s.view_dimension = e.view_dimension;
  s.fixed_up = (c->camera.mode & kVcCameraFixedUp) != 0;
  // Orbit and pan name no write kind and get it here from the same fixed_up flag by which turn
  // picks its function: fixed_turn edits points and axes for a general view, free_turn the matrix.
  // The two choices must stay in step.
  if (!(flags & kWriteKinds)) s.flags |= s.fixed_up ? kWriteGeneral : kWriteMatrix;
  return 0;
}

KtStatus camera_end(const Camera &s, bool reclip) {
  KtStatus st = write_back(s);
  if (KI_FAILED(st)) return st;
  if (s.flags & (kWriteGeneral | kWriteMatrix)) {
    st = restore_pinhole(s);
    if (KI_FAILED(st)) return st;
  }
  const VcCamera &camera = s.context->camera;
  // With a process set, a requested re-clip happens whatever the auto-clipping mode says, and the
  // process runs even without one. Without a process the mode bit decides.
  if (camera.process) {
    if (reclip) {
      st = auto_clip(s);
      if (KI_FAILED(st)) return st;
    }
    st = KiExecute(camera.process);
    return KI_FAILED(st) ? st : 0;
  }
  if (reclip && (camera.mode & kVcCameraAutoClipping)) {
    st = auto_clip(s);
    if (KI_FAILED(st)) return st;
  }
  return 0;
}

void rotation(KtMatrix m, const double *centre, const double *axis, double angle) {
  const KtDoublePoint p = centre ? dp(centre) : KtDoublePoint{0, 0, 0};
  const KtDoubleVector a = dv(axis);
  KiMatrixCreateAxisRotation(m, nullptr, &p, &a, angle);
}

// Points are row vectors: the translation sits in row 3 of the matrix. The result is gathered in r
// first because p is both input and output.
void transform_point(const KtMatrix m, double *p) {
  double r[3];
  for (int j = 0; j < 3; ++j) r[j] = p[0] * m[0][j] + p[1] * m[1][j] + p[2] * m[2][j] + m[3][j];
  copy3(p, r);
}

// Row 3 is left out, so a rotation's centre has no effect on a direction.
void transform_direction(const KtMatrix m, const double *v, double *out) {
  double r[3];
  for (int j = 0; j < 3; ++j) r[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j];
  copy3(out, r);
}

void turned_unit(const KtMatrix m, const double *v, double *out) {
  transform_direction(m, v, out);
  normalise(out);
  round_float3(out);
}

void unit_cross(const double *a, const double *b, double *out) {
  cross(a, b, out);
  normalise(out);
  round_float3(out);
}

namespace {

// The result of an orbit or pan function that left the camera as it was.
constexpr KtStatus kUnchanged = 1;

// The angle t (radians) limited so that the view keeps 0.01 radians from the up axis
// and its opposite; `sign` is -1 for an orbit (the eye's side), +1 for a pan.
double vc_camera_clamp_to_up(const Camera &s, double t, double sign) {
  constexpr double kLimit = 0.01, kFar = 3.131592654;
  // Rounding can push the dot product slightly past 1, where acos would give NaN, hence the clamp.
  const double p = std::acos(std::clamp(sign * dot(s.snapshot.direction, s.up_axis), -1.0, 1.0));
  // A positive t brings the view nearer to up: p - t is the angle left. With p = 0.5 and t = 0.6
  // the result is 0.49, which leaves exactly 0.01.
  if (p - t < kLimit) return p - kLimit;
  if (p - t > kFar) return p - kFar;
  return t;
}

// Turns the eye (orbit) or the target (pan) about the other with the up vector kept.
KtStatus fixed_turn(Camera &s, double a, double b, bool orbit) {
  const double sign = orbit ? 1.0 : -1.0;
  a *= kRadians;
  b *= kRadians;
  bool elevating = false;
  if (std::fabs(b) >= kTiny) {
    b = vc_camera_clamp_to_up(s, b, orbit ? -1.0 : 1.0);
    // The clamp may have used up the whole elevation, so b is tested again and a pure spin can
    // still follow.
    elevating = std::fabs(b) >= kTiny;
  }
  const double *centre = orbit ? s.to : s.from;
  const KtViewEvaluation &e = s.snapshot;
  KtMatrix m;
  double k1 = 0, k2 = 0;
  if (elevating) {
    double w[3], wn[3];
    // The reference vector is stored as its parts along two axes built from the normal and up,
    // then rebuilt on the turned normal below. This keeps its place relative to the fixed up
    // vector.
    unit_cross(e.vpn, s.up_axis, w);
    cross(w, e.vpn, wn);
    k1 = dot(w, e.vpr);
    k2 = dot(wn, e.vpr);
    // The elevation goes first and the spin second, because right_axis belongs to the view before
    // the spin.
    rotation(m, centre, s.right_axis, -sign * b);
    if (std::fabs(a) >= kTiny) {
      KtMatrix spin, both;
      rotation(spin, centre, s.up_axis, sign * a);
      KiMatrixMultiply(both, m, spin);
      KiMatrixAssign(m, both);
    }
  } else {
    if (std::fabs(a) < kTiny) return kUnchanged;
    rotation(m, centre, s.up_axis, sign * a);
  }
  transform_point(m, orbit ? s.from : s.to);
  turned_unit(m, e.vpn, s.vpn);
  if (elevating) {
    double w[3], wn[3];
    unit_cross(s.vpn, s.up_axis, w);
    cross(w, s.vpn, wn);
    for (int i = 0; i < 3; ++i) s.vpr[i] = k1 * w[i] + k2 * wn[i];
  } else {
    // A spin about up alone leaves the angle to up as it was, so the reference vector can simply
    // be turned along.
    turned_unit(m, e.vpr, s.vpr);
  }
  return 0;
}

// Turns the whole world in front of the view's matrix: about the target (orbit) or
// the eye (pan), with no up vector kept.
KtStatus free_turn(Camera &s, double a, double b, bool orbit) {
  a *= kRadians;
  b *= kRadians;
  if (std::fabs(a) < kTiny && std::fabs(b) < kTiny) return kUnchanged;
  // Both signs are the reverse of those in fixed_turn, since here the world turns and not the
  // camera. No limit near the up axis applies.
  const double sign = orbit ? 1.0 : -1.0;
  const double *centre = orbit ? s.to : s.from;
  KtMatrix r1, r2, turn;
  rotation(r1, centre, s.right_axis, sign * b);
  rotation(r2, centre, s.up_axis, -sign * a);
  KiMatrixMultiply(turn, r2, r1);
  KiMatrixMultiply(s.matrix, turn, s.screen->world_to_screen);
  return 0;
}

KtStatus turn(KtView view, double a, double b, bool orbit) {
  Camera s;
  if (KI_FAILED(camera_begin(s, view, orbit ? kOrbitFlags : kPanFlags))) return kBad;
  const KtStatus st = s.fixed_up ? fixed_turn(s, a, b, orbit) : free_turn(s, a, b, orbit);
  // kUnchanged stays internal: the caller sees 0, and the view is neither rewritten nor
  // re-clipped.
  if (st == kUnchanged) return 0;
  if (KI_FAILED(st)) return st;
  return camera_end(s, true);
}

// Puts back the view's own up after a frame from the direction has tilted up_axis; without it a
// track would change the up vector.
void snapshot_axes(Camera &s) {
  copy3(s.up_axis, s.snapshot.up);
  copy3(s.vpn, s.snapshot.vpn);
  copy3(s.vpr, s.snapshot.vpr);
}

KtStatus slide(KtView view, double a, double b, double c, KtNat32 flags, bool reclip) {
  Camera s;
  if (KI_FAILED(camera_begin(s, view, flags))) return kBad;
  // Eye and target get the same offset, so direction and distance are kept. A positive c goes
  // forward: with back (0, 0, 1) and c = 3, an eye at (0, 0, 10) and a target at the origin move
  // to (0, 0, 7) and (0, 0, -3).
  for (int i = 0; i < 3; ++i) {
    const double d = a * s.right_axis[i] + b * s.up_axis[i] - c * s.back_axis[i];
    s.from[i] += d;
    s.to[i] += d;
  }
  snapshot_axes(s);
  return camera_end(s, reclip);
}

bool all_tiny(double a, double b, double c = 0.0) {
  return std::fabs(a) < kTiny && std::fabs(b) < kTiny && std::fabs(c) < kTiny;
}

// |x - 1| within the tolerance scaled by x: a factor that changes nothing.
bool is_one(double x) { return std::fabs(x - 1.0) < (std::fabs(x) + 2.0) * kTiny; }

}  // namespace

}  // namespace vc

using namespace vc;

KI_API KtStatus KiViewOrbit(KtView view, KtDouble a, KtDouble b) { return turn(view, a, b, true); }

KI_API KtStatus KiViewPan(KtView view, KtDouble a, KtDouble b) { return turn(view, a, b, false); }

KI_API KtStatus KiViewTrack(KtView view, KtDouble a, KtDouble b, KtDouble c) {
  if (all_tiny(a, b, c)) return 0;
  // This frame's right and up are perpendicular to the viewing direction, so only c changes depths
  // along it and calls for a re-clip.
  return slide(view, a, b, c, kTrackFlags, c != 0.0);
}

KI_API KtStatus KiViewUpTrack(KtView view, KtDouble a, KtDouble b, KtDouble c) {
  if (all_tiny(a, b, c)) return 0;
  // Here up need not be perpendicular to the direction, so b can change depths too and the re-clip
  // is always requested.
  return slide(view, a, b, c, kUpTrackFlags, true);
}

KI_API KtStatus KiViewRoll(KtView view, KtDouble angle) {
  const double t = angle * kRadians;
  if (std::fabs(t) < kTiny) return 0;
  Camera s;
  if (KI_FAILED(camera_begin(s, view, kRollFlags))) return kBad;
  const KtViewEvaluation &e = s.snapshot;
  KtMatrix m;
  // Eye and target stay where they are and the normal is the axis itself, so only up and the
  // reference vector turn; depths do not change and no re-clip is requested.
  rotation(m, s.to, e.vpn, t);
  turned_unit(m, e.up, s.up_axis);
  copy3(s.vpn, e.vpn);
  turned_unit(m, e.vpr, s.vpr);
  return camera_end(s, false);
}

KI_API KtStatus KiViewZoom(KtView view, KtDouble factor) {
  if (std::fabs(factor) < kTiny) return kBad;
  // Positive factors divide the view dimension and negative ones multiply it by their size: 2
  // gives 0.5, while -2 gives 2. Zero was refused above, before the division.
  const double f = factor > 0 ? 1.0 / factor : -factor;
  if (is_one(f)) return 0;
  Camera s;
  if (KI_FAILED(camera_begin(s, view, kZoomFlags))) return kBad;
  s.view_dimension *= f;
  snapshot_axes(s);
  return camera_end(s, false);
}

KI_API KtStatus KiViewMove(KtView view, KtDouble factor) {
  constexpr double kClosest = 0.001;
  if (is_one(factor)) return 0;
  Camera s;
  if (KI_FAILED(camera_begin(s, view, kMoveFlags))) return kBad;
  double v[3];
  sub3(s.from, s.to, v);
  const double old = length(v);
  // With eye and target together there is no direction along which to move the eye.
  if (old < kTiny) return kBad;
  // Closer than the least distance the eye stays at it, on the side the factor gives
  // (a factor of 0 keeps the side it had: scaled, there would be no side left).
  if (std::fabs(factor) * old < kClosest)
    scale3(v, (factor < 0 ? -kClosest : kClosest) / old);
  else
    scale3(v, factor);
  // The target is the fixed point: an eye at (0, 0, 10) with the target at the origin and a factor
  // of 0.5 ends at (0, 0, 5).
  for (int i = 0; i < 3; ++i) s.from[i] = s.to[i] + v[i];
  snapshot_axes(s);
  return camera_end(s, true);
}

KI_API KtStatus KiViewWalk(KtView view, KtDouble distance, KtDouble angle) {
  const double b = angle * kRadians;
  if (all_tiny(distance, b)) return 0;
  Camera s;
  if (KI_FAILED(camera_begin(s, view, kWalkFlags))) return kBad;
  // The back axis is perpendicular to up, so the step stays level even when the view looks up or
  // down.
  for (int i = 0; i < 3; ++i) {
    s.from[i] -= distance * s.back_axis[i];
    s.to[i] -= distance * s.back_axis[i];
  }
  KtMatrix m;
  // The turn comes after the step because its centre is the eye's new place; the eye lies on the
  // axis, so only the target moves.
  rotation(m, s.from, s.up_axis, -b);
  transform_point(m, s.to);
  turned_unit(m, s.snapshot.vpn, s.vpn);
  turned_unit(m, s.snapshot.vpr, s.vpr);
  return camera_end(s, true);
}

/* ---- camera settings ------------------------------------------------------------------------------------ */

void ks_vc_init_camera(VcContext *c) {
  if (c) c->camera = kVcCameraAtStart;
}

void ks_vc_term_camera(VcContext *) {}

KtStatus ks_vc_set_camera_mode(KtNat32 mode) {
  VcContext *c = ks_vc_context();
  if (!c) return kBad;
  // The whole word is replaced, so a caller changing one bit must pass the others along, fixed-up
  // and auto-clipping included.
  c->camera.mode = mode;
  return 0;
}

KtNat32 ks_vc_get_camera_mode(void) {
  VcContext *c = ks_vc_context();
  return c ? c->camera.mode : 0;
}

KtStatus ks_vc_set_camera_preserve(KtBoolean preserve) {
  VcContext *c = ks_vc_context();
  if (!c) return kBad;
  // When set, restore_pinhole leaves the view as the general or matrix kind that was written.
  c->camera.preserve = preserve;
  return 0;
}

KtBoolean ks_vc_get_camera_preserve(void) {
  VcContext *c = ks_vc_context();
  return c ? c->camera.preserve : 0;
}
