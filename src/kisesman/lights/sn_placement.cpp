// Orientations of light studios and sceneries: the frame found from the view or the
// session's up and front, the model's size and centre, and the user's scale,
// rotation and offset, made into the transform that maps a unit model space onto
// the model; and the orientation's binary form.

#include <cmath>
#include <cstring>

#include "kiview.h"
#include "lights/sn_light.h"
#include "sn_persist.h"
#include "sn_session_record.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"

namespace {

using Vec = KtDoubleVector;

constexpr double kTiny = 1e-5;             // sizes, lengths and user values closer to zero count as zero
// The orientation part's state: the thickness that stands for a size of (nearly) zero,
// 0.1 from the part's start.
struct OrientationPart {
  KtFloat thickness = 0.1f;
  bool up = false;
};
OrientationPart g_orien;
constexpr double kParallel = 1e-6;           // front and up closer to parallel than this
constexpr KtDouble kTransformTolerance = 1e-6;
constexpr KtNat32 kVectorCode = 10;          // object-stream code of a vector
constexpr KtNat32 kSviewView = 0xB00027u, kSessionUseView = 0xC0800Du;
// The up and direction used when no view is found or its parameters cannot be read. Mode 3 makes
// exactly the x, y and z axes of them.
constexpr Vec kDefaultA = {0, 0, 1}, kDefaultB = {-1, 0, 0};
constexpr Vec kUnit[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

Vec vec(const KtFloat f[3]) { return {f[0], f[1], f[2]}; }
Vec vec(const KtVector &f) { return {f.x, f.y, f.z}; }
void store(KtFloat to[3], const Vec &v) {
  to[0] = KtFloat(v.x);
  to[1] = KtFloat(v.y);
  to[2] = KtFloat(v.z);
}
double at(const Vec &v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }
Vec neg(const Vec &v) { return {-v.x, -v.y, -v.z}; }
Vec scaled(const Vec &v, double s) { return {v.x * s, v.y * s, v.z * s}; }
Vec cross(const Vec &a, const Vec &b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(const Vec &a, const Vec &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double length(const Vec &v) { return std::sqrt(dot(v, v)); }
// A vector shorter than kTiny is left as it was and reported by false, so there is no division by
// a length near zero.
bool normalise(Vec *v) {
  const double n = length(*v);
  if (n < kTiny) return false;
  *v = scaled(*v, 1 / n);
  return true;
}
bool near(KtFloat a, double b) { return std::fabs(a - b) < kTiny; }

// Index of the largest component by magnitude. On a tie x wins over y and z, and y wins over z:
// (0, 0.7, 0.7) gives 1, and a zero vector gives 0.
int dominant_axis(const Vec &v) {
  const double x = std::fabs(v.x), y = std::fabs(v.y), z = std::fabs(v.z);
  if (z > y) return z > x ? 2 : 0;
  return x < y ? 1 : 0;
}
// Cyclic, so the unit vectors of k, next_axis(k) and the one after form a right-handed set in that
// order.
int next_axis(int k) { return (k + 1) % 3; }

/* ---- what the axes are found from ---------------------------------------------------------------------------------- */

KtSessionViewData *view_record(_KtEntity *sview) {
  // May yield null; both callers test for it before they use the record.
  if (sview) return ks_sn_session_view_data(sview);
  return sn_session_view_updating();
}

Vec view_vector(KtView view, KtNat32 id, const Vec &fallback) {
  _data d = ki::data_none();
  if (KiViewGetParameter(view, id, &d) != 0) return fallback;
  if (d.type == KI_TYPE_DOUBLE_VECTOR) return d.value.dvector;
  if (d.type == KI_TYPE_VECTOR) return vec(d.value.vector);
  return fallback;
}

// A = the view's up (parameter 18), B its direction (19): of the session view's
// view, else of the current session's use-view, else the defaults.
void view_vectors(_KtEntity *sview, Vec *a, Vec *b) {
  void *view = nullptr;
  _data d = ki::data_none();
  if (sview && ks_sn_entity_get_variable(sview, kSviewView, &d) == 0 && d.type == KI_TYPE_POINTER) view = d.value.ptr;
  if (!view)
    if (const KtSessionViewData *v = view_record(sview)) view = v->view;
  if (!view)
    if (KtSnSession *s = ks_sn_session_from_entity(nullptr)) {
      // Cleared again because the first lookup may have left something in it.
      d = ki::data_none();
      if (ks_sn_entity_get_variable(s->entity, kSessionUseView, &d) == 0 && d.type == KI_TYPE_POINTER) view = d.value.ptr;
    }
  *a = kDefaultA;
  *b = kDefaultB;
  if (!view) return;
  *a = view_vector(static_cast<KtView>(view), KI_VIEW_PARAM_UP, kDefaultA);
  *b = view_vector(static_cast<KtView>(view), KI_VIEW_PARAM_DIRECTION, kDefaultB);
}

// Up and front of the session; front is replaced by a principal axis when it is
// parallel to up. False (outputs untouched) without a session.
bool session_vectors(_KtEntity *sview, Vec *up, Vec *front) {
  const KtSessionViewData *v = view_record(sview);
  // The session of the view's own record goes before the current one.
  KtSnSession *s = v && v->session ? v->session : ks_sn_session_from_entity(nullptr);
  if (!s) return false;
  *up = vec(s->model_up);
  Vec f = vec(s->model_front);
  // Works for vectors of about unit length, and catches opposite ones too: up (0, 0, 1) with front
  // (0, 0, -1) has a dot of -1 and gives 0. Without the replacement, the cross product of up and
  // front in mode 5 would vanish.
  if (std::fabs(1 - std::fabs(dot(f, *up))) < kParallel) {
    const double x = std::fabs(f.x), y = std::fabs(f.y), z = std::fabs(f.z);
    // The axis of the smallest component is the one farthest from parallel to front. Front (0, 0,
    // -1) ties x and y at 0 and takes y.
    const int k = x < y ? (x < z ? 0 : 2) : (y < z ? 1 : 2);
    f = kUnit[k];
  }
  *front = f;
  return true;
}

KtStatus finish_axes(Vec *u, Vec *v, Vec *w) {
  // The callers make v as a cross product with w, so a v of no length means that its two sources
  // were parallel or one was zero. As v is perpendicular to w, u comes out at unit length without
  // being normalised.
  if (!normalise(v)) return kSnBad;
  normalise(w);
  *u = cross(*v, *w);
  return 0;
}

// Mode 1: the principal axes nearest the view.
void snapped_axes(const Vec &a, const Vec &b, Vec *u, Vec *v, Vec *w) {
  const int k = dominant_axis(a), k1 = next_axis(k), k2 = next_axis(k1);
  const bool positive = at(a, k) > 0;
  *w = positive ? kUnit[k] : neg(kUnit[k]);
  *u = kUnit[k1];
  *v = kUnit[k2];
  // The direction back towards the viewer, flattened into the plane of u and v by clearing its
  // component along w.
  Vec bp = neg(b);
  (k == 0 ? bp.x : k == 1 ? bp.y : bp.z) = 0;
  // The small negative bound lets a component of zero, or just under it from rounding, count as
  // positive, so a view straight along an axis does not flip the frame.
  const bool p = dot(bp, *v) > -kTiny, q = dot(bp, *u) > -kTiny;
  // Picks the quarter turn about w. For up (0, 0, 1) and direction (1, 0, 0), bp is (-1, 0, 0), so
  // p is true and q false; the last branch gives u = (0, 1, 0) and v = (-1, 0, 0), and v points
  // back along bp.
  if ((p != q) != positive) {
    if (!q) {
      *u = neg(*u);
      *v = neg(*v);
    }
  } else if (q) {
    *u = neg(kUnit[k2]);
    *v = kUnit[k1];
  } else {
    *u = kUnit[k2];
    *v = neg(kUnit[k1]);
  }
}

/* ---- sizes ------------------------------------------------------------------------------------------------------------- */

double thick(double size) { return std::fabs(size) < kTiny ? g_orien.thickness : size; }
// Scale mode 3 replaces every size below the bound, a negative one too.
double thick_each(double size) { return size < kTiny ? g_orien.thickness : size; }

// Scales the transform by the sizes as the scale mode says; the z scale used.
double apply_size(KtTransform t, KtNat32 mode, double a, double b, double c, KtStatus *status) {
  // Sizes 2, 3, 4 scale by 4, 4, 4 in mode 1, by 3, 3, 4 in mode 2 and by 2, 3, 4 in mode 3. Other
  // modes leave the transform alone and return 1. Modes 1 and 2 can hide a flat side: 2, 3, 0
  // gives 3, 3, 3 in mode 1, but 3, 3, 0.1 in mode 2 with the initial thickness.
  switch (mode) {
    case 0: return 1;
    case 1: {
      const double m = thick(std::fmax(a, std::fmax(b, c)));
      *status |= KiTransformScale(t, m, m, m);
      return m;
    }
    case 2: {
      const double s = thick(std::fmax(a, b)), z = thick(c);
      *status |= KiTransformScale(t, s, s, z);
      return z;
    }
    case 3: {
      const double z = thick_each(c);
      *status |= KiTransformScale(t, thick_each(a), thick_each(b), z);
      return z;
    }
    default: return 1;
  }
}

// Empty bounds (minimum above maximum, as a model without geometry has) count as
// none: a size of 1 about the origin rather than a huge negative one.
bool empty(const KtFloat *bounds) {
  // Equal minimum and maximum do not count as empty: a flat model keeps its size of zero, which
  // the thickness replaces when the scale is applied.
  for (int i = 0; i < 3; ++i)
    if (bounds[2 * i] > bounds[2 * i + 1]) return true;
  return false;
}

// Bounds alternate minimum and maximum for each axis. An axis from -1 to 3 gives size 4 and centre
// 1.
void size_and_centre(const KtFloat *bounds, KtFloat size[3], KtFloat centre[3]) {
  if (bounds && empty(bounds)) bounds = nullptr;
  for (int i = 0; i < 3; ++i) {
    size[i] = bounds ? bounds[2 * i + 1] - bounds[2 * i] : 1;
    centre[i] = bounds ? (bounds[2 * i] + bounds[2 * i + 1]) * 0.5f : 0;
  }
}

// The transform tolerance, set finer for the time of a transform's making.
struct FinerTolerance {
  _data saved = ki::data_none();
  bool restore = false;
  FinerTolerance() {
    // If the present value cannot be read it could not be put back, so the tolerance is then left
    // alone.
    if (KiControlGet(KI_CTL_XFORM_TOLERANCE, &saved) != 0) return;
    _data finer = ki::data_double(kTransformTolerance);
    restore = KiControlSet(KI_CTL_XFORM_TOLERANCE, &finer) == 0;
  }
  ~FinerTolerance() {
    if (restore) KiControlSet(KI_CTL_XFORM_TOLERANCE, &saved);
  }
};

// The rotation, axes, sizes and base of the transform (steps on a fresh transform).
KtStatus build_transform(KtOrientation *o, _KtEntity *sview, KtTransform t) {
  Vec axes[3];
  // Fixed axes are taken as stored, so a later change of view or session no longer moves the
  // frame.
  if (o->flags & kSnOrientAxes) {
    axes[0] = vec(o->u_axis);
    axes[1] = vec(o->v_axis);
    axes[2] = vec(o->w_axis);
  } else {
    const KtStatus s = ks_sn_orient_axes(o, sview, axes);
    if (KI_FAILED(s)) return s;
  }
  const KtDoublePoint origin = {0, 0, 0};
  KtStatus s = 0;
  // The order of the rows is the order of the turns, z then x then y; turns about different axes
  // do not commute, so reordering them changes the result. They come before the matrix of the
  // axes.
  static constexpr struct {
    KtNat16 flag;
    int axis;
  } kRotations[] = {{kSnOrientRotateZ, 2}, {kSnOrientRotateX, 0}, {kSnOrientRotateY, 1}};
  for (const auto &r : kRotations)
    if (o->flags & r.flag) s |= KiTransformRotateAxis(t, &origin, &kUnit[r.axis], o->user_rotation[r.axis]);
  s |= KiTransformRotateMatrix(t, &axes[0], &axes[1], &axes[2]);
  if (KI_FAILED(s)) return s;
  // The rotation is set aside because t is inverted, reset and reused for the scale below. From
  // here to the destroy call there is no early return; one added between them would have to
  // destroy the copy.
  KtTransform rotation = KiTransformCopy(t);
  if (!rotation) return kSnNoMemory;

  // The model's extents in the orientation's frame.
  const bool unit = o->flags & kSnOrientFixed;
  KtBounds box;
  for (int i = 0; i < 3; ++i) {
    // Centred on the origin since just the extents matter here; the model's centre comes in with
    // the base at the end.
    box[2 * i] = unit ? 0 : -o->scale[i] * 0.5f;
    box[2 * i + 1] = unit ? 1 : o->scale[i] * 0.5f;
  }
  KtBounds framed;
  // The inverse takes the model's box into the turned frame, and its bounds there are the sizes to
  // scale by. A 2 by 4 by 6 box with a quarter turn about z measures 4 by 2 by 6.
  s |= KiTransformInvert(t);
  s |= KiTransformBounds(framed, box, t);
  s |= KiTransformReset(t);
  const double x = framed[1] - framed[0], y = framed[3] - framed[2], z = framed[5] - framed[4];
  const bool user_scale = o->flags & kSnOrientUserScale;
  const Vec us = vec(o->user_scale);
  if (unit) {
    // With kSnOrientFixed neither the model's size nor its centre is used, just the user's values.
    if (user_scale) apply_size(t, o->scale_mode, us.x, us.y, us.z, &s);
  } else if (o->flags & kSnOrientFixBase) {
    // Keeps the base of a centred unit space on the model's base when the z scale differs from the
    // model's height. In mode 1 with x = 10 and z = 4, d is 10 and dz is 3: the base goes from -5
    // to -2, which is -z / 2.
    const double d = apply_size(t, o->scale_mode, x, y, z, &s);
    double dz = (d - z) * 0.5;
    // The user's scale grows about the centre, so the lift makes up for that too. In the example
    // above a user scale of 2 adds 5: the base is at -10 + 8 = -2 again.
    if (user_scale) dz += d * 0.5 * (apply_size(t, o->scale_mode, us.x, us.y, us.z, &s) - 1);
    const Vec lift = {0, 0, dz};
    if (std::fabs(dz) >= kTiny) s |= KiTransformTranslate(t, &lift);
  } else {
    apply_size(t, o->scale_mode, x, y, z, &s);
    // The user's scale multiplies the model's and follows the same mode, so in mode 1 the largest
    // of its three values is used for all axes.
    if (user_scale) apply_size(t, o->scale_mode, us.x, us.y, us.z, &s);
  }
  s |= KiTransformConcatenate(t, rotation);
  KiTransformDestroy(rotation);

  // The translation comes after the rotation, so the base is in model coordinates and is not
  // turned.
  Vec base = unit ? Vec{0, 0, 0} : vec(o->offset);
  if (o->flags & kSnOrientUserOffset) {
    const Vec uo = vec(o->user_offset);
    for (int i = 0; i < 3; ++i) {
      // The user's offset runs along the frame's axes, without the user's rotation. With u = (0,
      // 1, 0), an offset of (2, 0, 0) moves the base by (0, 2, 0).
      const Vec along = scaled(axes[i], at(uo, i));
      base = {base.x + along.x, base.y + along.y, base.z + along.z};
    }
  }
  s |= KiTransformTranslate(t, &base);
  return s;
}

}  // namespace

// Size, centre and axes are not set here; with all flags clear nothing marks them as valid.
KtStatus ks_sn_orient_initialise(KtOrientation *o, KtNat32 axes_mode, KtNat32 scale_mode) {
  if (!o) return kSnBad;
  for (KtFloat &f : o->user_scale) f = 1;
  for (int i = 0; i < 3; ++i) o->user_rotation[i] = o->user_offset[i] = 0;
  o->flags = 0;
  o->axes_mode = axes_mode;
  o->scale_mode = scale_mode;
  o->unknown_elements = nullptr;
  return 0;
}

KtStatus ks_sn_orient_copy(KtOrientation *to, const KtOrientation *from) {
  if (!to || !from) return kSnBad;
  *to = *from;
  return 0;
}

void ks_sn_orient_refresh_flags(KtOrientation *o) {
  // The tests below run just for values with a pending request; without one the content flags
  // stand as they are.
  if (!(o->flags & kSnOrientChanged)) return;
  KtNat16 f = o->flags;
  if (f & kSnOrientScale) {
    bool applies = false;
    // Both 0 and 1 mean no scaling on that axis, so (1, 0, 1) clears the flag and (1, 2, 1) sets
    // it.
    for (KtFloat s : o->user_scale) applies |= !near(s, 0) && !near(s, 1);
    f = applies ? (f | kSnOrientUserScale) : (f & ~kSnOrientUserScale);
  }
  if (f & kSnOrientRotation) {
    // All three are cleared first, so that an angle set back to zero loses its flag.
    f &= ~kSnOrientRotations;
    static constexpr KtNat16 kAbout[3] = {kSnOrientRotateX, kSnOrientRotateY, kSnOrientRotateZ};
    for (int i = 0; i < 3; ++i)
      if (!near(o->user_rotation[i], 0)) f |= kAbout[i];
  }
  if (f & kSnOrientOffset) {
    bool applies = false;
    for (KtFloat s : o->user_offset) applies |= !near(s, 0);
    f = applies ? (f | kSnOrientUserOffset) : (f & ~kSnOrientUserOffset);
  }
  o->flags = static_cast<KtNat16>(f & ~kSnOrientChanged);
}

// Axes mode in the low byte, scale mode in the next, flags in the upper half: modes 3 and 2 with
// flags 0x10 give 0x00100203. Pending requests are settled first, which is why the orientation is
// not const.
KtNat32 ks_sn_orient_packed(KtOrientation *o) {
  ks_sn_orient_refresh_flags(o);
  return (o->axes_mode & 0xFFu) | (o->scale_mode & 0xFFu) << 8 | KtNat32(o->flags) << 16;
}

void ks_sn_orient_unpack(KtOrientation *o, KtNat32 packed) {
  o->axes_mode = packed & 0xFFu;
  o->scale_mode = (packed >> 8) & 0xFFu;
  o->flags = static_cast<KtNat16>(packed >> 16);
}

KtStatus ks_sn_orient_frame(KtNat32 mode, const Vec &a, const Vec &b, const Vec *up, const Vec *front, Vec axes[3]) {
  Vec &u = axes[0], &v = axes[1], &w = axes[2];
  switch (mode & 0xFFu) {
    case 1:
      snapped_axes(a, b, &u, &v, &w);
      return 0;
    case 2: {
      // The negative case swaps the roles of the two other axes to stay right-handed: for up (0,
      // 0, -1), u is (0, -1, 0) and v is (-1, 0, 0), whose cross product is w.
      const int k = dominant_axis(a), k1 = next_axis(k), k2 = next_axis(k1);
      if (at(a, k) > 0) {
        w = kUnit[k], u = kUnit[k1], v = kUnit[k2];
      } else {
        w = neg(kUnit[k]), v = neg(kUnit[k1]), u = neg(kUnit[k2]);
      }
      return 0;
    }
    case 3:
      // Up is kept exactly and u becomes the reversed direction made perpendicular to it. Fails
      // when the two are parallel.
      w = a;
      v = cross(b, a);
      return finish_axes(&u, &v, &w);
    case 4:
      // The reverse of mode 3: the direction is kept exactly and w becomes up made perpendicular
      // to it.
      u = neg(b);
      v = cross(a, u);
      if (!normalise(&v)) return kSnBad;
      normalise(&u);
      w = cross(u, v);
      return 0;
    case 5:
    case 6:
      // Without a session the axes stay the principal ones.
      u = kUnit[0], v = kUnit[1], w = kUnit[2];
      if (!up || !front) return 0;
      // Session up is kept as w. Mode 5 takes front towards u, and finish_axes then makes it
      // perpendicular to up; mode 6 uses the view's direction instead and needs front just to be
      // present.
      w = *up;
      if ((mode & 0xFFu) == 5) {
        u = *front;
        v = cross(w, u);
      } else {
        v = cross(b, w);
      }
      return finish_axes(&u, &v, &w);
    default:
      u = kUnit[0], v = kUnit[1], w = kUnit[2];
      return 0;
  }
}

KtStatus ks_sn_orient_axes(const KtOrientation *o, _KtEntity *sview, Vec axes[3]) {
  // Only what the mode uses is looked up.
  const KtNat32 mode = o->axes_mode & 0xFFu;
  Vec a = kDefaultA, b = kDefaultB, up, front;
  if ((mode >= 1 && mode <= 4) || mode == 6) view_vectors(sview, &a, &b);
  // Without a session up and front stay unset, so null is passed in their place.
  const bool session = (mode == 5 || mode == 6) && session_vectors(sview, &up, &front);
  return ks_sn_orient_frame(o->axes_mode, a, b, session ? &up : nullptr, session ? &front : nullptr, axes);
}

// The caller owns the transform returned and must destroy it; null means failure.
KtTransform ks_sn_orient_get_transform(KtOrientation *o, const KtFloat *bounds, _KtEntity *sview) {
  if (!o) return nullptr;
  FinerTolerance tolerance;
  KtTransform t = KiTransformCreate();
  if (!t) return nullptr;
  // Must come before build_transform, which goes by the content flags and would miss user values
  // changed since the last refresh.
  ks_sn_orient_refresh_flags(o);
  // Size and centre are found anew on each call unless they were fixed; fixed ones win over the
  // bounds passed in.
  if (!(o->flags & (kSnOrientFixed | kSnOrientBounds))) {
    KtBounds b;
    if (!bounds) ks_sn_sview_get_bounds(sview, b);  // the unit box when no bounds can be read
    size_and_centre(bounds ? bounds : b, o->scale, o->offset);
  }
  if (KI_FAILED(build_transform(o, sview, t))) {
    KiTransformDestroy(t);
    return nullptr;
  }
  return t;
}

// Null bounds leave the size and centre as they are. Bounds are stored and flagged before the axes
// are looked for, so they stay fixed even when the axes fail.
KtStatus ks_sn_orient_fix(KtOrientation *o, const KtFloat *bounds, KtBoolean fix_axes, _KtEntity *sview) {
  if (!o) return kSnBad;
  if (bounds) {
    size_and_centre(bounds, o->scale, o->offset);
    o->flags |= kSnOrientBounds;
  }
  if (!fix_axes) return 0;
  Vec axes[3];
  const KtStatus s = ks_sn_orient_axes(o, sview, axes);
  if (KI_FAILED(s)) return s;
  store(o->u_axis, axes[0]);
  store(o->v_axis, axes[1]);
  store(o->w_axis, axes[2]);
  o->flags |= kSnOrientAxes;
  return 0;
}

KtStatus ks_sn_orient_get_bounds(const KtOrientation *o, _KtEntity *sview, KtFloat *bounds) {
  if (!bounds) return kSnBad;
  if (!o || !(o->flags & kSnOrientBounds)) return ks_sn_sview_get_bounds(sview, bounds);
  for (int i = 0; i < 3; ++i) {
    // Undoes size_and_centre: size 4 and centre 1 give -1 to 3.
    bounds[2 * i] = o->offset[i] - o->scale[i] * 0.5f;
    bounds[2 * i + 1] = o->offset[i] + o->scale[i] * 0.5f;
  }
  return 0;
}

// The flag is copied along with the values, so a source without fixed bounds clears it in the
// target. The target's other flags stay.
void ks_sn_orient_keep_bounds(KtOrientation *to, const KtOrientation *from) {
  std::memcpy(to->scale, from->scale, sizeof to->scale);
  std::memcpy(to->offset, from->offset, sizeof to->offset);
  to->flags = static_cast<KtNat16>((to->flags & ~kSnOrientBounds) | (from->flags & kSnOrientBounds));
}

KtStatus ks_sn_orient_debug(const KtOrientation *) { return 0; }

KtStatus ks_sn_orien_initialise(void) {
  if (g_orien.up) return kSnBad;
  g_orien = OrientationPart{};
  g_orien.up = true;
  return 0;
}

// There is nothing to release; the result just tells whether the part is initialised.
KtStatus ks_sn_orien_purge(void) { return g_orien.up ? 0 : kSnBad; }

KtStatus ks_sn_orien_terminate(void) {
  if (!g_orien.up) return kSnBad;
  g_orien = OrientationPart{};
  return 0;
}

/* ---- binary form ------------------------------------------------------------------------------------------------------- */

namespace {

// Calls f on each vector of the binary form whose flags are set, in the stored order.
template <typename F> KtStatus each_stored_vector(KtOrientation *o, F &&f) {
  // Save and restore share this table, so its order is the stream's layout: a row moved or added
  // makes streams already written unreadable. The w axis is left out, as restoring derives it.
  const struct {
    KtFloat *vector;
    KtNat16 when;
  } stored[] = {{o->scale, kSnOrientBounds},     {o->offset, kSnOrientBounds},
                {o->u_axis, kSnOrientAxes},      {o->v_axis, kSnOrientAxes},
                {o->user_scale, kSnOrientUserScale}, {o->user_rotation, kSnOrientRotations},
                {o->user_offset, kSnOrientUserOffset}};
  KtStatus s = 0;
  for (const auto &v : stored) {
    if (!(o->flags & v.when)) continue;
    s |= f(v.vector);
    // Stops at the first failure, since the position in the stream can no longer be relied on.
    if (KI_FAILED(s)) break;
  }
  return s;
}

}  // namespace

KtStatus ks_sn_orient_save(KtOrientation *o, void *stream) {
  if (!o || !stream) return kSnBad;
  // Packing refreshes the flags, so the word written agrees with the vectors that follow it.
  KtStatus s = ks_sn_word_save(ks_sn_orient_packed(o), stream);
  if (KI_FAILED(s)) return s;
  return s | each_stored_vector(o, [&](KtFloat *v) {
           KtVector out = {v[0], v[1], v[2]};
           return ks_sn_data_save(kVectorCode, &out, stream);
         });
}

KtStatus ks_sn_orient_restore(KtOrientation *o, void *stream) {
  if (!o || !stream) return kSnBad;
  KtNat32 packed = 0;
  KtStatus s = ks_sn_word_restore(&packed, stream);
  if (KI_FAILED(s)) return s;
  // Must come before the vectors, because the flags it sets decide which of them are read.
  ks_sn_orient_unpack(o, packed);
  s |= each_stored_vector(o, [&](KtFloat *v) {
    KtVector in{};
    const KtStatus r = ks_sn_data_restore(kVectorCode, &in, stream);
    // A vector that fails to read keeps its old value, though the modes and flags have by then
    // been replaced.
    if (!KI_FAILED(r)) store(v, vec(in));
    return r;
  });
  if (KI_FAILED(s)) return s;
  // Rebuilt as u cross v: (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
  if (o->flags & kSnOrientAxes) store(o->w_axis, cross(vec(o->u_axis), vec(o->v_axis)));
  return s;
}
