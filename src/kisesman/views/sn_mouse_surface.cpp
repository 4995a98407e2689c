// The work surface and the axis of pointer manipulation: how they are given, how the
// axis builder refreshes their point and direction from the selection, the view or
// the last intersection, and where the pointer ray meets the surface.

#include <algorithm>
#include <array>
#include <cmath>

#include "kiview.h"
#include "views/sn_mouse.h"
#include "views/sn_session_view.h"

namespace {

// Answered when a wanted source is absent or the ray misses the surface, which lets a caller tell
// that from kSnBad, used for degenerate geometry and bad arguments among other things.
constexpr KtStatus kNotFound = 2;
// One absolute tolerance serves several quantities: the length of a cross product, the distance
// from position to target, the plane's denominator and the sphere's discriminant. It does not
// scale with the size of the scene.
constexpr KtDouble kLeast = 1e-5;
constexpr KtDouble kQuarterPi = 0.78539816339744830962;
constexpr KtNat32 kVarPosition = 0x8048, kVarTarget = 0x8049, kVarAxis = 0x804C, kVarBounds = 0x4D;
constexpr KtNat32 kContextSelection = 6;

// The kinds start at 1, so a kind of 0 reaches the default case and answers kNotFound. They must
// stay below kSnPointExplicit, because encode takes a value from there upwards as an address. The
// same holds for the direction kinds and kSnDirectionExplicit.
enum PointKind : KtNat32 { kOrigin = 1, kBoundsCentre, kNearCentre, kMidCentre, kFarCentre, kPosition, kTarget,
                           kAutoPoint, kHitPoint };
enum DirectionKind : KtNat32 { kX = 1, kY, kZ, kViewDirection, kSmallestExtent, kLargestExtent, kUpVector,
                               kEntityAxis, kViewAligned, kAutoDirection, kLargestUp, kHitNormal };
// What the automatic-axis test answers.
enum AutoAxis { kAutoNone = 0, kAutoAligned = 1, kAutoEntity = 2, kAutoView = 3 };

KtView view_of(const KtSnMouse *m) { return static_cast<KtView>(m->view); }

using V3 = std::array<KtDouble, 3>;
// Right-handed: X cross Y gives Z. The operand order in view_aligned depends on this.
V3 cross(const V3 &a, const V3 &b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
KtDouble dot(const V3 &a, const V3 &b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
KtDouble length(const V3 &a) { return std::sqrt(dot(a, a)); }

// The arithmetic here is done in doubles, while the frames are kept in floats; precision is given
// up at this one point.
void store(KtFloat out[3], const V3 &v) {
  for (int i = 0; i < 3; ++i) out[i] = static_cast<KtFloat>(v[i]);
}
V3 load(const KtFloat in[3]) { return {in[0], in[1], in[2]}; }

// A datum of the selected entity, read in the view's context.
bool read_triple(KtSnMouse *m, KtNat32 id, V3 *out) {
  // Position, target and axis arrive as three doubles. A status other than 0 counts as failure,
  // and then the output keeps its former value.
  _data value = ki::data_none();
  if (sn_mouse_get_entity_var(m, id, &value) != 0) return false;
  *out = {value.value.doubles[0], value.value.doubles[1], value.value.doubles[2]};
  return true;
}

bool view_vector(const KtSnMouse *m, KtNat32 id, V3 *out) {
  _data value = ki::data_none();
  // View parameters come back as a pointer to floats, so a call that succeeds with a null pointer
  // must also count as a failure before the vector is read.
  if (KI_FAILED(KiViewGetParameter(view_of(m), id, &value)) || !value.value.ptr) return false;
  const auto *f = static_cast<const KtFloat *>(value.value.ptr);
  *out = {f[0], f[1], f[2]};
  return true;
}

// The world point at the centre of the screen at a depth (0 the near plane, 1 the far).
bool screen_centre(const KtSnMouse *m, KtFloat depth, V3 *out) {
  const KtHPoint screen{0.5f, 0.5f, depth, 1.0f};
  KtPoint world{};
  if (KI_FAILED(KsViewProjectScreenToWorld(view_of(m), &screen, &world))) return false;
  *out = {world.x, world.y, world.z};
  return true;
}

// Whether to turn about the entity's own axis (2), the view direction (3) or their
// perpendicular (1): an axis within 45 degrees of the view direction is its own.
AutoAxis auto_axis(KtSnMouse *m, V3 *view_dir, V3 *entity_axis) {
  // Each early return tells what was filled: kAutoNone leaves both outputs alone, kAutoView has
  // set view_dir, and the other two answers have set both.
  if (!view_vector(m, KI_VIEW_PARAM_VPN, view_dir)) return kAutoNone;
  if (!read_triple(m, kVarAxis, entity_axis)) return kAutoView;
  // The dot product is a cosine for unit vectors only. Rounding can take it just past 1, where
  // acos would give NaN, hence the clamp.
  const KtDouble cosine = std::clamp(dot(*view_dir, *entity_axis), -1.0, 1.0);
  const KtDouble angle = std::acos(cosine);
  // The second test catches an axis pointing the opposite way. A cosine of 0.9 gives 0.45 radians
  // and -0.9 gives 2.69, which is 0.45 short of pi, so both choose the entity's axis; 0.5 gives
  // 1.05 and chooses the perpendicular.
  return (angle < kQuarterPi || M_PI - angle < kQuarterPi) ? kAutoEntity : kAutoAligned;
}

// The perpendicular to the axis in the plane of the axis and the view direction.
KtStatus view_aligned(const V3 &view_dir, const V3 &a, V3 *out) {
  // With view direction (0,0,-1) and axis (0,1,0), n becomes (1,0,0) and the result (0,0,1):
  // square to the axis and turned against the view direction. Since n is a unit vector square to
  // the axis, the result has the axis's own length.
  V3 n = cross(view_dir, a);
  const KtDouble l = length(n);
  // A view direction parallel to the axis spans no plane with it, and dividing by a length near
  // zero would give a meaningless normal.
  if (l < kLeast) return kSnBad;
  for (KtDouble &c : n) c /= l;
  *out = cross(n, a);
  return 0;
}

// X, Y or Z by the extents of the bounds: the smallest (or largest) one, ties going
// to the earlier axis.
V3 extent_axis(const KtBounds b, bool largest) {
  // Bounds are laid out as low and high for X, then Y, then Z. For {0,4, 0,2, 0,2} the extents are
  // 4, 2 and 2: the largest is X, and the smallest is Y, because its tie with Z goes to the
  // earlier axis.
  const KtDouble x = b[1] - b[0], y = b[3] - b[2], z = b[5] - b[4];
  auto beats = [largest](KtDouble a, KtDouble c) { return largest ? a >= c : a <= c; };
  if (beats(x, y) && beats(x, z)) return {1, 0, 0};
  if (beats(y, z)) return {0, 1, 0};
  return {0, 0, 1};
}

// Works out the point for the axis's kind without touching the axis itself; sn_mouse_make_axis
// stores it once the direction is known too.
KtStatus refresh_point(KtSnMouse *m, KtSnAxis *axis, V3 *p) {
  switch (axis->point_kind) {
    case kOrigin: *p = {0, 0, 0}; return 0;
    case kBoundsCentre: {
      KtBounds b{};
      if (const KtStatus s = sn_mouse_selection_bounds(m, b)) return s;
      *p = {(b[0] + b[1]) * 0.5, (b[2] + b[3]) * 0.5, (b[4] + b[5]) * 0.5};
      return 0;
    }
    case kNearCentre: return screen_centre(m, 0, p) ? 0 : kNotFound;
    case kFarCentre: return screen_centre(m, 1, p) ? 0 : kNotFound;
    // The middle is halfway between the two world points, which under a perspective projection is
    // not the world point of screen depth 0.5.
    case kMidCentre: {
      V3 a{}, b{};
      if (!screen_centre(m, 0, &a) || !screen_centre(m, 1, &b)) return kNotFound;
      *p = {(a[0] + b[0]) * 0.5, (a[1] + b[1]) * 0.5, (a[2] + b[2]) * 0.5};
      return 0;
    }
    case kPosition: return read_triple(m, kVarPosition, p) ? 0 : kNotFound;
    case kTarget: return read_triple(m, kVarTarget, p) ? 0 : kNotFound;
    case kAutoPoint: {
      V3 vd{}, ea{};
      // Turning about the entity's own axis centres on its target; the other answers, kAutoNone
      // included, centre on its position.
      return read_triple(m, auto_axis(m, &vd, &ea) == kAutoEntity ? kVarTarget : kVarPosition, p) ? 0 : kNotFound;
    }
    case kHitPoint:
      if (!m->intersection) return kNotFound;
      *p = {m->intersection->point[0], m->intersection->point[1], m->intersection->point[2]};
      return 0;
    case kSnPointExplicit: *p = load(axis->point); return 0;
    default: return kNotFound;
  }
}

// Reads point_kind as well as direction_kind, so the two kinds of an axis are not independent.
KtStatus refresh_direction(KtSnMouse *m, KtSnAxis *axis, V3 *d) {
  switch (axis->direction_kind) {
    case kX: *d = {1, 0, 0}; return 0;
    case kY: *d = {0, 1, 0}; return 0;
    case kZ: *d = {0, 0, 1}; return 0;
    case kViewDirection:
      if (!view_vector(m, KI_VIEW_PARAM_VPN, d)) return kNotFound;
      // At the centre of the far plane the view direction is reversed, so the same direction kind
      // gives opposite axes for the near and the far centre.
      if (axis->point_kind == kFarCentre) *d = {-(*d)[0], -(*d)[1], -(*d)[2]};
      return 0;
    case kSmallestExtent:
    case kLargestExtent: {
      KtBounds b{};
      if (const KtStatus s = sn_mouse_selection_bounds(m, b)) return s;
      *d = extent_axis(b, axis->direction_kind == kLargestExtent);
      return 0;
    }
    case kUpVector: return view_vector(m, KI_VIEW_PARAM_UP, d) ? 0 : kNotFound;
    case kEntityAxis: return read_triple(m, kVarAxis, d) ? 0 : kNotFound;
    case kViewAligned: {
      V3 vd{}, a{};
      if (!view_vector(m, KI_VIEW_PARAM_VPN, &vd) || !read_triple(m, kVarAxis, &a)) return kNotFound;
      return view_aligned(vd, a, d);
    }
    case kAutoDirection: {
      V3 vd{}, a{};
      switch (auto_axis(m, &vd, &a)) {
        // This answer means an angle of 45 to 135 degrees, so for unit vectors the cross product
        // is at least about 0.707 long and view_aligned does not meet its parallel case.
        case kAutoAligned: return view_aligned(vd, a, d);
        case kAutoEntity: *d = a; return 0;
        case kAutoView: *d = vd; return 0;
        default: return kSnBad;
      }
    }
    case kLargestUp: {
      V3 u{};
      if (!view_vector(m, KI_VIEW_PARAM_UP, &u)) return kNotFound;
      if (u[1] >= u[0] && u[1] >= u[2]) *d = {0, 1, 0};
      else if (u[2] > u[0] && u[2] > u[1]) *d = {0, 0, 1};
      else *d = {1, 0, 0};
      return 0;
    }
    case kHitNormal:
      if (!m->intersection) return kNotFound;
      *d = load(m->intersection->normal);
      return 0;
    case kSnDirectionExplicit: *d = load(axis->direction); return 0;
    default: return kNotFound;
  }
}

// A kind below its explicit value, or three doubles.
void encode(uintptr_t arg, KtNat32 explicit_kind, KtNat32 *kind, KtFloat out[3]) {
  // The argument is either a small number naming a kind or the address of three doubles. For a
  // kind the stored vector is zeroed, to be filled by a later refresh.
  if (arg < explicit_kind) {
    *kind = static_cast<KtNat32>(arg);
    out[0] = out[1] = out[2] = 0;
    return;
  }
  *kind = explicit_kind;
  // The caller's three doubles are copied here, so they need not outlive the call.
  const auto *d = reinterpret_cast<const KtDouble *>(arg);
  for (int i = 0; i < 3; ++i) out[i] = static_cast<KtFloat>(d[i]);
}

// Here t counts lengths of the ray direction from the ray origin. With a hit already recorded at
// distance 5, a surface at 7 changes nothing and still answers 0; an equal distance also keeps the
// earlier hit.
KtStatus set_intersection(KtSnMouse *m, KtDouble t, const V3 &normal) {
  if (m->intersection && m->intersection->distance <= t) return 0;  // the geometry is nearer
  const KtDouble h[3] = {m->ray_origin[0] + t * m->ray_direction[0], m->ray_origin[1] + t * m->ray_direction[1],
                         m->ray_origin[2] + t * m->ray_direction[2]};
  return sn_mouse_update_intersection(m, h, normal.data(), t);
}

}  // namespace

// Sources are tried in order: the entity's own bounds, the primitive, then the view's current
// selection in a selection context. An entity whose bounds cannot be read falls through to the
// next source instead of failing.
KtStatus sn_mouse_selection_bounds(KtSnMouse *m, KtBounds bounds) {
  _data value = ki::data_none();
  if (m->entity && sn_mouse_get_entity_var(m, kVarBounds, &value) == 0) {
    // Unlike the position, target and axis, the bounds arrive as floats.
    for (int i = 0; i < 6; ++i) bounds[i] = value.value.floats[i];
    return 0;
  }
  if (m->prim) return ks_sn_prim_get_bounds(static_cast<KtPrim *>(m->prim), bounds);
  if (m->context_kind == kContextSelection && m->view_record->current_selection)
    return ks_sn_prim_list_get_bounds(static_cast<_pref *>(m->view_record->current_selection), bounds);
  return kNotFound;
}

KtStatus ks_sn_mouse_set_work_surface(KtSnMouse *m, KtNat32 kind, uintptr_t point, uintptr_t direction,
                                      KtDouble radius) {
  if (!m) return kSnBad;
  KtSnSurface &s = m->surface;
  s.kind = kind;
  encode(point, kSnPointExplicit, &s.frame.point_kind, s.frame.point);
  encode(direction, kSnDirectionExplicit, &s.frame.direction_kind, s.frame.direction);
  // A radius of 0 or more is stored as given. A negative one carries a mode in its whole part:
  // -2.7 gives mode 2, and -257 gives 1, as only the low eight bits are kept.
  if (radius >= 0) {
    s.radius_mode = kSnRadiusStored;
    s.radius = static_cast<KtFloat>(radius);
  } else {
    // The upper limit keeps the value within 32 bits, since converting a larger double to an
    // unsigned integer is undefined.
    const KtDouble mode = std::min(std::trunc(-radius), 4294967295.0);
    s.radius_mode = static_cast<KtNat32>(mode) & 0xFFu;
    s.radius = 0;
  }
  // An explicit point and direction need no refresh from the selection or view, so the surface
  // counts as built at once. Other kinds clear the bit until sn_mouse_create_work_surface has run.
  const bool given = s.frame.point_kind == kSnPointExplicit && s.frame.direction_kind == kSnDirectionExplicit;
  m->built = given ? (m->built | kSnSurfaceValid) : (m->built & ~kSnSurfaceValid);
  return 0;
}

KtStatus ks_sn_mouse_set_axis(KtSnMouse *m, uintptr_t point, uintptr_t direction) {
  if (!m) return kSnBad;
  encode(point, kSnPointExplicit, &m->axis.point_kind, m->axis.point);
  encode(direction, kSnDirectionExplicit, &m->axis.direction_kind, m->axis.direction);
  // The same rule as for the work surface: the axis is valid at once only when both halves are
  // explicit.
  const bool given = m->axis.point_kind == kSnPointExplicit && m->axis.direction_kind == kSnDirectionExplicit;
  m->built = given ? (m->built | kSnAxisValid) : (m->built & ~kSnAxisValid);
  return 0;
}

// Serves the manipulation axis and the work surface's frame alike. Both halves are computed before
// either is stored, so a failure leaves the old point and direction together; the kinds stay, so
// the axis can be refreshed again.
KtStatus sn_mouse_make_axis(KtSnMouse *m, KtSnAxis *axis) {
  V3 p{}, d{};
  if (const KtStatus s = refresh_point(m, axis, &p)) return s;
  if (const KtStatus s = refresh_direction(m, axis, &d)) return s;
  store(axis->point, p);
  store(axis->direction, d);
  return 0;
}

KtStatus sn_mouse_create_work_surface(KtSnMouse *m) {
  // Cleared first, so that each failing return below leaves the surface marked as not built.
  m->built &= ~kSnSurfaceValid;
  KtSnSurface &s = m->surface;
  if (s.kind == kSnSurfaceNone) return kSnBad;
  if (const KtStatus st = sn_mouse_make_axis(m, &s.frame)) return st;
  // The radius is the distance from the entity's position to its target: (0,0,5) and (0,0,0) give
  // 5. A sphere with a stored radius passes both branches unchanged, and a plane has no use for
  // one.
  if (s.kind == kSnSurfaceSphere && s.radius_mode == kSnRadiusFromEntity) {
    V3 p{}, t{};
    if (!read_triple(m, kVarPosition, &p) || !read_triple(m, kVarTarget, &t)) return kNotFound;
    const KtDouble r = length({t[0] - p[0], t[1] - p[1], t[2] - p[2]});
    if (r < kLeast) return kSnBad;
    s.radius = static_cast<KtFloat>(r);
  } else if (s.kind == kSnSurfaceSphere && s.radius_mode != kSnRadiusStored) {
    return kNotFound;
  }
  m->built |= kSnSurfaceValid;
  return 0;
}

// Uses the frame and radius as they stand and does not look at kSnSurfaceValid, so the surface
// must have been built before.
KtStatus sn_mouse_pick_work_surface(KtSnMouse *m) {
  const KtSnSurface &s = m->surface;
  const V3 o{m->ray_origin[0], m->ray_origin[1], m->ray_origin[2]};
  const V3 d{m->ray_direction[0], m->ray_direction[1], m->ray_direction[2]};
  const V3 p = load(s.frame.point);
  if (s.kind == kSnSurfacePlane) {
    const V3 n = load(s.frame.direction);
    const KtDouble den = dot(n, d);
    // A ray almost parallel to the plane has no usable crossing, and the division below would blow
    // up. For a plane through the origin with normal (0,0,1), a ray from (0,0,10) along (0,0,-1)
    // gives den -1 and t 10.
    if (std::fabs(den) < kLeast) return kNotFound;
    const KtDouble t = dot({p[0] - o[0], p[1] - o[1], p[2] - o[2]}, n) / den;
    return set_intersection(m, t, n);
  }
  if (s.kind != kSnSurfaceSphere) return kSnBad;
  const KtDouble r = s.radius;
  const V3 mo{o[0] - p[0], o[1] - p[1], o[2] - p[2]};
  // The hit solves a*t*t - 2*b*t + c = 0, with c negative when the origin is inside. For a unit
  // sphere at the origin and a ray from (0,0,5) along (0,0,-1), a is 1, b 5, c 24 and disc 1, so t
  // is 4.
  const KtDouble a = dot(d, d), b = -dot(d, mo), c = dot(mo, mo) - r * r;
  const KtDouble disc = b * b - a * c;
  KtDouble t;
  // Tested before the sign, so a ray that misses by a hair still counts as touching.
  if (std::fabs(disc) < kLeast) {
    t = b / a;  // the ray grazes the sphere
  } else if (disc < 0) {
    return kNotFound;
  } else {
    // From inside (or on) the sphere the ray leaves through its far side.
    const KtDouble root = c <= 0 ? -std::sqrt(disc) : std::sqrt(disc);
    t = (b - root) / a;
  }
  // This h is relative to the centre, so dividing by the radius gives the outward unit normal. A
  // zero radius gets a zero normal instead of a division by zero.
  const V3 h{o[0] + t * d[0] - p[0], o[1] + t * d[1] - p[1], o[2] + t * d[2] - p[2]};
  return set_intersection(m, t, r > 0 ? V3{h[0] / r, h[1] / r, h[2] / r} : V3{0, 0, 0});
}
