// The public calls: creators that make trimmed surface primitives of the analytic
// classes (record, parameter rectangle, periods, flags, generator counts and box),
// the sections that cut them down in place, the elliptical face edge, and the
// query that describes a primitive.
//
// A primitive is taken for an analytic one only when its class is one of this
// module's seven; the data of any other class is never read as a record.

#include <algorithm>
#include <cstring>

#include "im_internal.h"
#include "ki_numeric.h"

namespace im {
namespace {

constexpr KtNat32 kPropertyNu = 288u, kPropertyNv = 289u;
constexpr KtNat32 kClosedU = KI_SURF_FLAG_U_CLOSED, kClosedV = KI_SURF_FLAG_V_CLOSED;
constexpr KtNat32 kPoleMin = KI_SURF_FLAG_POLE_V_MIN, kPoleMax = KI_SURF_FLAG_POLE_V_MAX;

struct Vec {
  KtDouble x[3];
  static Vec of(const KtDoublePoint *p) { return {{p->x, p->y, p->z}}; }
  static Vec of(const KtDoubleVector *p) { return {{p->x, p->y, p->z}}; }
  KtDouble length() const { return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]); }
  Vec operator-(const Vec &o) const { return {{x[0] - o.x[0], x[1] - o.x[1], x[2] - o.x[2]}}; }
  Vec operator+(const Vec &o) const { return {{x[0] + o.x[0], x[1] + o.x[1], x[2] + o.x[2]}}; }
  Vec operator*(KtDouble f) const { return {{x[0] * f, x[1] * f, x[2] * f}}; }
};

/* ---- boxes ---------------------------------------------------------------------------------------- */

struct Bounds {
  // Low and high alternate by axis: x low, x high, y low, y high, z low, z high.
  KtFloat b[6];
};

// The exact box of a circle about a unit normal.
Bounds circle_box(const Vec &c, const Vec &n, KtDouble radius) {
  Bounds out;
  for (int i = 0; i < 3; ++i) {
    // Along an axis the circle reaches the radius times the sine of the angle between that axis
    // and the normal: for n = (0, 0, 1) and radius 2 that is 2, 2 and 0. Rounding can push a
    // squared component past 1, and the max keeps the root from becoming NaN.
    const KtDouble half = std::fabs(radius) * std::sqrt(std::max(0.0, 1 - n.x[i] * n.x[i]));
    out.b[2 * i] = static_cast<KtFloat>(c.x[i] - half);
    out.b[2 * i + 1] = static_cast<KtFloat>(c.x[i] + half);
  }
  return out;
}

// Sweeps the box along d: the interval -2..2 becomes -2..7 for a step of 5 and -7..2 for a step of
// -5.
Bounds extended(Bounds box, const Vec &d) {
  for (int i = 0; i < 3; ++i) {
    const KtFloat lo = box.b[2 * i], hi = box.b[2 * i + 1], step = static_cast<KtFloat>(d.x[i]);
    box.b[2 * i] = std::min(lo, lo + step);
    box.b[2 * i + 1] = std::max(hi, hi + step);
  }
  return box;
}

Bounds joined(Bounds a, const Bounds &b) {
  for (int i = 0; i < 3; ++i) {
    a.b[2 * i] = std::min(a.b[2 * i], b.b[2 * i]);
    a.b[2 * i + 1] = std::max(a.b[2 * i + 1], b.b[2 * i + 1]);
  }
  return a;
}

/* ---- properties -------------------------------------------------------------------------------------- */

template <typename T> KtStatus set(KtPrim *p, KtNat32 code, const T *value) {
  // Passes the address of the value, so a property that is itself a pointer, such as the record in
  // own, needs the address of that pointer.
  _data d = ki::data_ptr(value);
  return KiPrimitiveSetProperty(p, code, &d);
}

KtStatus set_range(KtPrim *p, KtDouble u0, KtDouble u1, KtDouble v0, KtDouble v1) {
  const KtDouble r[4] = {u0, u1, v0, v1};
  return set(p, KI_SURF_PROPERTY_UV_BOUND, r);
}

// Copies u0, u1, v0, v1 into r; on false r is left as it was.
bool get_range(KtPrim *p, KtDouble *r) {
  _data d = ki::data_none();
  if (KI_FAILED(KiPrimitiveGetProperty(p, KI_SURF_PROPERTY_UV_BOUND, &d)) || !d.value.ptr) return false;
  std::memcpy(r, d.value.ptr, 4 * sizeof(KtDouble));
  return true;
}

// What a creator sets on its primitive.
struct Shape {
  KtDouble range[4];
  // Zero stands for a direction that does not repeat.
  KtDouble u_period, v_period;
  KtNat32 flags;
  KtNat32 nu, nv;
  Bounds box;
};

// The generator counts are the faceter's properties, which it declares when it
// starts: a primitive that cannot carry them is not made. The first failure ends the
// shape: a primitive that goes is not grown by the properties after it (each growth
// makes the geometry model a layout of that set, kept for good).
KtStatus set_shape(KtPrim *p, const Shape &s) {
  KtStatus st = set_range(p, s.range[0], s.range[1], s.range[2], s.range[3]);
  if (!KI_FAILED(st)) st |= set(p, KI_SURF_PROPERTY_U_PERIOD, &s.u_period);
  if (!KI_FAILED(st)) st |= set(p, KI_SURF_PROPERTY_V_PERIOD, &s.v_period);
  // The full mask covers the whole flag word of a new primitive; the sections pass narrow masks so
  // that the other bits survive.
  if (!KI_FAILED(st)) st |= KiPrimitiveSetSurfaceFlags(p, s.flags, ~0u);
  if (!KI_FAILED(st)) st |= set(p, KI_PRIM_PROPERTY_BOUNDS, s.box.b);
  if (!KI_FAILED(st)) st |= set(p, kPropertyNu, &s.nu);
  if (!KI_FAILED(st)) st |= set(p, kPropertyNv, &s.nv);
  return st;
}

// Wraps a record in a primitive with its shape; null (and the record gone) when
// any of it fails.
KtPrim *wrap(Class c, KtImpSurf *r, const Shape &s) {
  // A null record is accepted, so creators can pass on the result of make untested.
  if (!r) return nullptr;
  KtPrim *p = KiPrimitiveCreateSurface(class_handle(c), r);
  if (!p) {
    // No primitive took the record, so it is released here. Once the create has succeeded the
    // primitive holds it, and destroying the primitive is enough.
    surface_release(c, r);
    return nullptr;
  }
  if (KI_FAILED(set_shape(p, s))) {
    KiPrimitiveDestroy(p);
    return nullptr;
  }
  return p;
}

KtImpSurf *make(Class c, const Vec &origin, const Vec &w, std::initializer_list<KtDouble> fields) {
  KtImpSurf *r = surface_create(c, origin.x, w.x);
  if (!r) return nullptr;
  int i = 0;
  // Values land in list order, so the list must not be longer than the fields the class's record
  // has room for.
  for (KtDouble f : fields) r->field[i++] = f;
  return r;
}

/* ---- finding a primitive's record ---------------------------------------------------------------------- */

struct Found {
  // Null means the primitive is not one this module may read; cls is set together with it, so
  // testing the record is enough.
  KtImpSurf *record = nullptr;
  int cls = -1;
};

Found find(KtPrim *p) {
  Found f;
  if (!p || (p->flags & KI_PRIM_TYPE_MASK) != KI_PRIM_TYPE_SURFACE) return f;
  KtSurfaceClass *c = nullptr;
  void *data = nullptr;
  KsQuerySurfacePrimitive(p, &c, &data, nullptr);
  const int k = class_of(c);
  if (k < 0 || !data) return f;
  f.record = static_cast<KtImpSurf *>(data);
  f.cls = k;
  return f;
}

// A section turns the record's frame: a record shared with copies of the primitive
// is first made the primitive's own, so that the copies keep theirs.
KtImpSurf *own(KtPrim *p, const Found &f) {
  if (__atomic_load_n(&f.record->refs, __ATOMIC_ACQUIRE) <= 1) return f.record;
  KtImpSurf *mine = surface_create(Class(f.cls), f.record->origin, f.record->w_axis);
  if (!mine) return nullptr;
  // Brings over the flags, kind and fields that surface_create was not given. The copied count
  // belongs to the old record, hence the reset to 1.
  std::memcpy(mine, f.record, surface_size(kInfo[f.cls].fields));
  mine->refs = 1;
  // If the switch fails, the new record goes back and the old one's count has not been touched.
  if (KI_FAILED(set(p, KI_SURF_PROPERTY_DATA, &mine))) {
    surface_release(Class(f.cls), mine);
    return nullptr;
  }
  __atomic_sub_fetch(&f.record->refs, 1u, __ATOMIC_ACQ_REL);
  return mine;
}

/* ---- sections ------------------------------------------------------------------------------------------- */

// Turns u = 0 toward the reference point and keeps `angle` degrees from there.
KtStatus longitudinal(KtPrim *p, KtImpSurf *r, const KtDoublePoint *reference, KtDouble angle, bool reverse) {
  if (!reference) return kBad;
  const Vec ref = Vec::of(reference);
  if (!define_u_axis(r, ref.x, reverse)) return kBad;
  // An angle near 0 leaves u0 = u1 = 0, an empty interval rather than a full turn.
  KtDouble u0 = 0, u1 = 0;
  if (!nearly_zero(angle)) {
    KtDouble f = angle / 360;
    // Settled before the wrapping below, which would reduce an f a hair over 1 to almost nothing.
    if (nearly_equal(std::fabs(f), 1)) {
      u1 = 1;
    } else if (f > 0) {
      while (f > 1) f -= 1;
      // 450 degrees is f = 1.25, wrapped to the interval 0..0.25.
      u1 = std::min(f, 1.0);
    } else {
      while (f < -1) f += 1;
      // Negative angles end at u = 1 and reach back: -90 degrees gives 0.75..1.
      u0 = std::max(f + 1, 0.0);
      u1 = 1;
    }
  }
  // Both directions are stored as one property, so the v interval is read back to be kept.
  KtDouble range[4];
  if (!get_range(p, range)) return kBad;
  const bool closed = nearly_equal(u1 - u0, 1);
  const KtDouble period = closed ? u1 - u0 : 0;
  KtStatus s = set_range(p, u0, u1, range[2], range[3]);
  s |= set(p, KI_SURF_PROPERTY_U_PERIOD, &period);
  s |= KiPrimitiveSetSurfaceFlags(p, closed ? kClosedU : 0, kClosedU);
  return KI_FAILED(s) ? kBad : 0;
}

KtStatus section(KtPrim *p, KtNat8 kind, const KtDoublePoint *reference, KtDouble angle) {
  const Found f = find(p);
  // Compares the kind, not the class: a cone of equal radii is stored as kCylinder but carries
  // KI_IMP_CONE, so it answers to the cone section. The test comes before own, so a refused kind
  // does not split a shared record.
  if (!f.record || f.record->kind != kind) return kBad;
  KtImpSurf *r = own(p, f);
  if (!r) return kBad;
  bool reverse = false;
  if (kind == KI_IMP_CONE) {
    KtDouble range[4];
    // A cone narrowing from radius 3 to 1 over length 4 has v from -6 to -2; its base height is
    // negative, and define_u_axis is told to reverse. A base height off zero by rounding does not
    // count.
    reverse = get_range(p, range) && range[2] < 0 && !nearly_zero(range[2]);
  }
  return longitudinal(p, r, reference, angle, reverse);
}

// The sphere's v at a height along its axis, and whether it is a pole.
KtDouble sphere_v(KtDouble h, KtDouble R, bool &pole) {
  // Heights at or beyond a pole are caught first, which also keeps the acos argument between -1
  // and 1.
  pole = true;
  if (h < -R || nearly_equal(h, -R)) return 0;
  if (h > R || nearly_equal(h, R)) return 1;
  pole = false;
  // With R = 2, height -1 gives acos(0.5) / pi = 1/3, height 0 gives 1/2 and height 1 gives 2/3.
  return std::acos(-h / R) / kPi;
}

// Which part of a self-intersecting tube the stored torus is: 0 whole, 1 outer, 2 inner.
int torus_mode(const KtImpSurf &r) {
  // The creator stores the signed minor and the absolute major; kAxisReversed, set when the signs
  // differ, recovers the lost sign. Minor 3 and major -2 are stored as 3, 2 with the axis reversed
  // and give 2; minor -3 and major -2 as -3, 2 without it and give 1.
  const KtDouble m = r.field[0], M = r.field[1];
  if (r.flags & kAxisReversed) return m > 0 && m > M && !nearly_equal(m, M) ? 2 : 0;
  if (m > 0) return 0;
  return -m > M && !nearly_equal(-m, M) ? 1 : 0;
}

// The tube's angles as a v interval, brought into one turn.
void tube_interval(KtDouble start, KtDouble end, int mode, KtDouble &v0, KtDouble &v1) {
  if (nearly_equal(start, end)) {
    // Equal angles give an empty interval and skip the wrapping, which would turn 0 and 0 into
    // 0..1.
    v0 = v1 = (start + end) / 2 / 360;
    return;
  }
  v0 = start / 360, v1 = end / 360;
  // For a part of the tube the angles may come in either order; for the whole tube 270 to 90 means
  // the way through 0.
  if (mode != 0 && start > end) std::swap(v0, v1);
  while (v0 > 1) v0 -= 1;
  if (nearly_equal(v0, 1)) v0 = 0;
  while (v0 < 0) v0 = (nearly_zero(v0) ? 0 : v0) + 1;
  while (v1 < 0) v1 += 1;
  // An end on the seam counts as 1, as a start there counts as 0: -90 to 0 becomes 0.75..1.
  if (nearly_zero(v1)) v1 = 1;
  while (v1 > 1) v1 = (nearly_equal(v1, 1) ? 1 : v1) - 1;
  // An interval across the seam gets a start below 0: 270 to 90 on the whole tube gives 0.75 and
  // 0.25, returned as -0.25..0.25.
  if (v1 < v0) v0 -= 1;
}

/* ---- the query ------------------------------------------------------------------------------------------ */

_data point_answer(const KtDouble *p) {
  _data d = ki::data_none();
  d.type = KI_TYPE_DOUBLE_POINT;
  d.value.dpoint = {p[0], p[1], p[2]};
  return d;
}

_data vector_answer(const KtDouble *p) {
  // The numbers stay where point_answer wrote them, so this relies on the point and vector members
  // of the value sharing one layout.
  _data d = point_answer(p);
  d.type = KI_TYPE_DOUBLE_VECTOR;
  return d;
}

bool is_one_of(KtNat8 kind, std::initializer_list<KtNat32> kinds) {
  return std::find(kinds.begin(), kinds.end(), KtNat32(kind)) != kinds.end();
}

// The answer of one question, or type 0 when the kind has none.
_data answer_of(KtPrim *p, const Found &f, KtNat32 query) {
  const KtImpSurf &r = *f.record;
  const KtNat8 k = r.kind;
  const bool axial = is_one_of(k, {KI_IMP_CYLINDER, KI_IMP_CONE, KI_IMP_PARABOLOID});
  KtDouble range[4] = {0, 0, 0, 0};
  const auto along = [&](KtDouble t) {
    KtDouble q[3];
    for (int i = 0; i < 3; ++i) q[i] = r.origin[i] + t * r.w_axis[i];
    return point_answer(q);
  };
  switch (query) {
    case KI_IMP_QUERY_ORIGIN: return point_answer(r.origin);
    case KI_IMP_QUERY_U_AXIS: return vector_answer(r.u_axis);
    case KI_IMP_QUERY_V_AXIS: return vector_answer(r.v_axis);
    case KI_IMP_QUERY_W_AXIS: return vector_answer(r.w_axis);
    case KI_IMP_QUERY_BASE:
      if (k == KI_IMP_CYLINDER) return point_answer(r.origin);
      if (!axial || !get_range(p, range)) break;
      return along(range[2]);
    case KI_IMP_QUERY_TOP:
      if (!axial || !get_range(p, range)) break;
      return along(range[3]);
    case KI_IMP_QUERY_APEX:
      if (k == KI_IMP_CONE || k == KI_IMP_PARABOLOID) return point_answer(r.origin);
      break;
    case KI_IMP_QUERY_AXIS:
      if (k == KI_IMP_TORUS || k == KI_IMP_DISK) return vector_answer(r.w_axis);
      break;
    case KI_IMP_QUERY_MINOR_RADIUS:
    case KI_IMP_QUERY_MAJOR_RADIUS:
      // Needs the major query code to follow the minor one directly, matching fields 0 and 1. A
      // torus answers its minor with the sign and its major without; a disk answers its inner and
      // outer radius.
      if (k == KI_IMP_TORUS || k == KI_IMP_DISK) return ki::data_double(r.field[query - KI_IMP_QUERY_MINOR_RADIUS]);
      break;
    case KI_IMP_QUERY_RADIUS:
      if (k == KI_IMP_CYLINDER || k == KI_IMP_SPHERE) return ki::data_double(r.field[0]);
      break;
    case KI_IMP_QUERY_SEMI_ANGLE:
      if (k != KI_IMP_CONE) break;
      // A cone of equal radii is a cylinder's record: its sides do not lean.
      return ki::data_double(f.cls == kCone ? std::atan2(r.field[1], r.field[0]) : 0.0);
    case KI_IMP_QUERY_KIND: {
      _data d = ki::data_nat32(k);
      d.type = KI_TYPE_ENUM;
      return d;
    }
    default: break;
  }
  // Reached for an unknown query, a kind without that answer or an unreadable range;
  // KiPrimitiveQueryImplicitSurface turns it into kBad.
  return ki::data_none();
}

/* ---- creator helpers ------------------------------------------------------------------------------------- */

// Poles of a cone or paraboloid from its radii; false when they are refused.
bool end_poles(KtDouble rb, KtDouble rt, KtNat32 &poles) {
  poles = 0;
  // Two zero radii pass here as a base pole and are refused later: the creators hand them to
  // cylinder_of, which takes no zero radius.
  if (nearly_zero(rb)) {
    if (rt < 0) return false;
    poles = kPoleMin;
    return true;
  }
  if (rb < 0) return false;
  if (nearly_zero(rt)) {
    poles = kPoleMax;
    return true;
  }
  return rt >= 0;
}

// Also gives the axis length, which the helix uses as its rise per turn.
bool unit(const KtDoubleVector *axis, Vec &n, KtDouble &len) {
  if (!axis) return false;
  const Vec a = Vec::of(axis);
  len = a.length();
  if (nearly_zero(len)) return false;
  n = a * (1 / len);
  return true;
}

// Base to top: the unit axis, the height and the difference.
bool span(const KtDoublePoint *base, const KtDoublePoint *top, Vec &n, KtDouble &L, Vec &d) {
  if (!base || !top) return false;
  d = Vec::of(top) - Vec::of(base);
  L = d.length();
  if (nearly_zero(L)) return false;
  n = d * (1 / L);
  return true;
}

// Serves the three creators whose surface can be a plain cylinder; kind keeps which one was asked
// for, and sections and queries go by it.
KtPrim *cylinder_of(const KtDoublePoint *base, const KtDoublePoint *top, KtDouble radius, KtNat8 kind) {
  Vec n, d;
  KtDouble L = 0;
  if (radius < 0 || nearly_zero(radius) || !span(base, top, n, L, d)) return nullptr;
  const Vec b = Vec::of(base);
  KtImpSurf *r = make(kCylinder, b, n, {radius});
  if (!r) return nullptr;
  r->kind = kind;
  // Since n has length 1, v is a true distance from the base and runs to L.
  Shape s{{0, 1, 0, L}, 1, 0, kClosedU | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_UV_PLANAR, 8, 2,
          extended(circle_box(b, n, radius), d)};
  return wrap(kCylinder, r, s);
}

}  // namespace
}  // namespace im

using namespace im;

/* ---- creators ---------------------------------------------------------------------------------------------- */

KI_API KtPrim *KiPrimitiveCreateCylinder(const KtDoublePoint *base, const KtDoublePoint *top, KtDouble radius) {
  return cylinder_of(base, top, radius, KI_IMP_CYLINDER);
}

KI_API KtPrim *KiPrimitiveCreateSphere(const KtDoublePoint *centre, KtDouble radius) {
  if (!centre || radius < 0 || nearly_zero(radius)) return nullptr;
  const Vec c = Vec::of(centre);
  Shape s{{0, 1, 0, 1}, 1, 0, kClosedU | KI_SURF_FLAG_UV_PLANAR | kPoleMin | kPoleMax, 8, 8, {}};
  for (int i = 0; i < 3; ++i) {
    s.box.b[2 * i] = static_cast<KtFloat>(c.x[i] - radius);
    s.box.b[2 * i + 1] = static_cast<KtFloat>(c.x[i] + radius);
  }
  return wrap(kSphere, make(kSphere, c, Vec{{0, 0, 1}}, {radius}), s);
}

KI_API KtPrim *KiPrimitiveCreateCone(const KtDoublePoint *base, const KtDoublePoint *top, KtDouble rb, KtDouble rt) {
  // Equal radii have no apex and would make delta zero in the division for v0.
  if (nearly_equal(rb, rt)) return cylinder_of(base, top, rb, KI_IMP_CONE);
  KtNat32 poles = 0;
  Vec n, d;
  KtDouble L = 0;
  if (!end_poles(rb, rt, poles) || !span(base, top, n, L, d)) return nullptr;
  // v is the distance from the apex along n, with v0 / L = rb / delta. Radii 1 and 3 over length 4
  // give delta 2, v0 = 2 and the range 2..6; radii 3 and 1 give delta -2, v0 = -6 and the range
  // -6..-2.
  const KtDouble delta = rt - rb, v0 = rb * L / delta, alpha = std::atan2(std::fabs(delta), L);
  const Vec b = Vec::of(base);
  KtImpSurf *r = make(kCone, b - n * v0, n, {std::cos(alpha), std::sin(alpha)});
  if (!r) return nullptr;
  // A cone that narrows toward its top has negative heights: its normals turn outward again.
  if (delta < 0) r->flags |= kNormalReversed;
  Shape s{{0, 1, v0, v0 + L}, 1, 0, kClosedU | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_UV_PLANAR | poles, 8, 2,
          joined(circle_box(b, n, rb), circle_box(Vec::of(top), n, rt))};
  return wrap(kCone, r, s);
}

KI_API KtPrim *KiPrimitiveCreateParaboloid(const KtDoublePoint *base, const KtDoublePoint *top, KtDouble rb,
                                           KtDouble rt) {
  KtNat32 poles = 0;
  Vec n, d;
  KtDouble L = 0;
  if (!end_poles(rb, rt, poles) || !span(base, top, n, L, d)) return nullptr;
  // The squared radius is a * v at both ends. Radii 1 and 3 over length 4 give a = 2, v0 = 0.5 and
  // the range 0.5..4.5, where 2 * 4.5 = 9. A surface that narrows has negative a and v: radii 3
  // and 1 give a = -2 and -4.5..-0.5.
  const KtDouble a = (rt * rt - rb * rb) / L;
  if (nearly_zero(a)) return cylinder_of(base, top, rb, KI_IMP_PARABOLOID);
  const KtDouble v0 = rb * rb / a;
  const Vec b = Vec::of(base);
  // A paraboloid bulges past the straight lines between its end circles, so joining their boxes
  // could cut it off; the larger circle is swept over the length instead.
  Shape s{{0, 1, v0, v0 + L}, 1, 0, kClosedU | KI_SURF_FLAG_UV_PLANAR | poles, 8, 2,
          extended(circle_box(b, n, std::max(rb, rt)), d)};
  return wrap(kParaboloid, make(kParaboloid, b - n * v0, n, {a}), s);
}

KI_API KtPrim *KiPrimitiveCreateTorus(const KtDoublePoint *centre, const KtDoubleVector *axis, KtDouble minor,
                                      KtDouble major) {
  Vec n;
  KtDouble len = 0;
  if (!centre || nearly_zero(minor) || nearly_zero(major) || !unit(axis, n, len)) return nullptr;
  const KtDouble r = std::fabs(minor), R = std::fabs(major);
  // The signs choose the part of a tube that crosses itself: both negative the outer, major alone
  // negative the inner. Other signs, or a minor no larger than the major, keep the whole.
  const int mode = major < 0 && minor < 0 && r > R && !nearly_equal(r, R)   ? 1
                   : major < 0 && minor > 0 && r > R && !nearly_equal(r, R) ? 2
                                                                             : 0;
  const Vec c = Vec::of(centre);
  Shape s{{0, 1, 0, 1}, 1, 0, kClosedU | KI_SURF_FLAG_UV_PLANAR, 8, 8, {}};
  if (mode == 2) {
    // The inner part is a spindle with its tips on the axis, h to either side of the centre, and a
    // widest circle of minor - R. Minor 5 and major -3 give h = 4 and radius 2.
    const KtDouble h = KiSqrtFast(minor * minor - major * major);
    s.box = extended(circle_box(c - n * h, n, minor - R), n * (2 * h));
  } else {
    s.box = extended(circle_box(c - n * r, n, r + R), n * (2 * r));
  }
  KtImpSurf *rec = make(kTorus, c, n, {minor, R});
  if (!rec) return nullptr;
  // Radii of opposite signs turn the axis; U and V stay those of the given axis.
  if ((minor < 0) != (major < 0)) {
    rec->flags ^= kAxisReversed;
    for (KtDouble &x : rec->w_axis) x = -x;
  }
  // With equal radii the tube touches the axis at one point. For a negative minor that point is at
  // both ends of v, hence the poles; for a positive one it lies at v = 0.5, inside the interval.
  if (nearly_equal(r, R)) {
    s.flags |= kClosedV | (minor <= 0 ? kPoleMin | kPoleMax : 0);
  } else if (mode != 0) {
    // The tube meets the axis where the cosine is R / r in size. With r = 2 and R = 1, w is 1/6:
    // the outer part runs from 1/6 to 5/6 and the inner one from 1/3 to 2/3.
    const KtDouble w = std::acos(R / r) / kTwoPi;
    s.flags |= kPoleMin | kPoleMax;
    s.range[2] = mode == 1 ? w : 0.5 - w;
    s.range[3] = mode == 1 ? 1 - w : 0.5 + w;
  } else {
    s.v_period = 1;
    s.flags |= kClosedV;
  }
  return wrap(kTorus, rec, s);
}

KI_API KtPrim *KiPrimitiveCreateDisk(const KtDoublePoint *centre, const KtDoubleVector *normal, KtDouble inner,
                                     KtDouble outer) {
  Vec n;
  KtDouble len = 0;
  if (!centre || outer < 0 || nearly_zero(outer) || (inner < 0 && !nearly_zero(inner)) || inner > outer ||
      nearly_equal(inner, outer) || !unit(normal, n, len))
    return nullptr;
  const Vec c = Vec::of(centre);
  // Without a hole the pole is at the high end of v, so v = 1 is the inner edge and v = 0 the
  // outer. The disk is flat, and the outer circle's box covers it.
  Shape s{{0, 1, 0, 1}, 1, 0, kClosedU | KI_SURF_FLAG_V_LINEAR | KI_SURF_FLAG_PLANAR | (nearly_zero(inner) ? kPoleMax : 0),
          2, 2, circle_box(c, n, outer)};
  return wrap(kDisk, make(kDisk, c, n, {inner, outer}), s);
}

KI_API KtPrim *KiPrimitiveCreateHelix(const KtDoublePoint *centre, const KtDoubleVector *axis, KtDouble minor,
                                      KtDouble major, KtDouble turns) {
  Vec n;
  KtDouble k = 0;
  // The negated test of turns refuses NaN as well.
  if (!centre || minor < 0 || nearly_zero(minor) || major < 0 || nearly_zero(major) || !unit(axis, n, k) ||
      !(turns > 0) || nearly_zero(turns))
    return nullptr;
  const Vec c = Vec::of(centre);
  // u counts turns and stays open, while v closes around the tube. With k as the rise per turn,
  // minor 1, k = 3 and 2 turns give a box height of 2 + 6 = 8.
  Shape s{{0, turns, 0, 1}, 0, 1, kClosedV, 8, 8,
          extended(circle_box(c - n * minor, n, minor + major), n * (2 * minor + k * turns))};
  return wrap(kHelix, make(kHelix, c, n, {minor, major, k}), s);
}

/* ---- sections ------------------------------------------------------------------------------------------------ */

KI_API KtStatus KiPrimitiveSectionCylinder(KtPrim *p, const KtDoublePoint *reference, KtDouble angle) {
  return section(p, KI_IMP_CYLINDER, reference, angle);
}
KI_API KtStatus KiPrimitiveSectionCone(KtPrim *p, const KtDoublePoint *reference, KtDouble angle) {
  return section(p, KI_IMP_CONE, reference, angle);
}
KI_API KtStatus KiPrimitiveSectionDisk(KtPrim *p, const KtDoublePoint *reference, KtDouble angle) {
  return section(p, KI_IMP_DISK, reference, angle);
}
KI_API KtStatus KiPrimitiveSectionParaboloid(KtPrim *p, const KtDoublePoint *reference, KtDouble angle) {
  return section(p, KI_IMP_PARABOLOID, reference, angle);
}

KI_API KtStatus KiPrimitiveSectionSphere(KtPrim *p, const KtDoubleVector *axis, KtDouble low, KtDouble high,
                                         const KtDoublePoint *reference, KtDouble angle) {
  const Found f = find(p);
  Vec n;
  KtDouble len = 0;
  // Bad heights and axes are refused before own, so they do not split a shared record.
  if (!f.record || f.record->kind != KI_IMP_SPHERE || low > high || !unit(axis, n, len)) return kBad;
  KtImpSurf *r = own(p, f);
  if (!r) return kBad;
  KtDouble saved[3];
  std::memcpy(saved, r->w_axis, sizeof saved);
  // W must be the new axis before longitudinal runs, because define_u_axis works on the record's
  // frame.
  std::memcpy(r->w_axis, n.x, sizeof saved);
  if (KI_FAILED(longitudinal(p, r, reference, angle, false))) {
    std::memcpy(r->w_axis, saved, sizeof saved);
    return kBad;
  }
  bool low_pole = false, high_pole = false;
  const KtDouble R = r->field[0];
  // The heights are measured from the centre along the new axis: with R = 2, -1 and 5 give 1/3 and
  // 1, the upper one a pole.
  const KtDouble v0 = sphere_v(low, R, low_pole), v1 = sphere_v(high, R, high_pole);
  KtDouble range[4];
  if (!get_range(p, range)) return kBad;
  KtStatus s = set_range(p, range[0], range[1], v0, v1);
  // The mask covers both poles, so one that the cut has removed is cleared.
  s |= KiPrimitiveSetSurfaceFlags(p, (low_pole ? kPoleMin : 0) | (high_pole ? kPoleMax : 0), KI_SURF_FLAG_POLES);
  return KI_FAILED(s) ? kBad : 0;
}

KI_API KtStatus KiPrimitiveSectionTorus(KtPrim *p, const KtDoublePoint *reference, KtDouble angle, KtDouble start,
                                        KtDouble end) {
  const Found f = find(p);
  if (!f.record || f.record->kind != KI_IMP_TORUS) return kBad;
  KtImpSurf *r = own(p, f);
  if (!r || KI_FAILED(longitudinal(p, r, reference, angle, false))) return kBad;
  const int mode = torus_mode(*r);
  KtDouble v0 = 0, v1 = 0;
  tube_interval(start, end, mode, v0, v1);
  KtNat32 poles = 0;
  if (mode != 0) {
    // The same limits as in KiPrimitiveCreateTorus. With fields -2 and 1 they are 1/6 and 5/6:
    // angles 0 to 180 start at 1/6 with a pole and end at 0.5 without one.
    const KtDouble w = std::acos(r->field[1] / std::fabs(r->field[0])) / kTwoPi;
    const KtDouble lo = mode == 1 ? w : 0.5 - w, hi = mode == 1 ? 1 - w : 0.5 + w;
    if (v0 < lo || nearly_equal(v0, lo)) v0 = lo, poles |= kPoleMin;
    if (v1 > hi || nearly_equal(v1, hi)) v1 = hi, poles |= kPoleMax;
  }
  KtDouble range[4];
  if (!get_range(p, range) || KI_FAILED(set_range(p, range[0], range[1], v0, v1))) return kBad;
  // Clamping inverts an interval wholly outside the kept part: with limits 1/6 and 5/6, 0 to 36
  // degrees gives 1/6 and 0.1, which is refused.
  if (v1 < v0 && !nearly_equal(v0, v1)) return kBad;
  KtStatus s = KiPrimitiveSetSurfaceFlags(p, poles, KI_SURF_FLAG_POLES);
  // A part of the tube does not close in v and keeps the creator's v_period of 0, so this is for
  // the whole tube.
  if (mode == 0) {
    const KtDouble period = nearly_equal(v1 - v0, 1) ? 1 : 0;
    s |= set(p, KI_SURF_PROPERTY_V_PERIOD, &period);
    s |= KiPrimitiveSetSurfaceFlags(p, period != 0 ? kClosedV : 0, kClosedV);
  }
  return KI_FAILED(s) ? kBad : 0;
}

/* ---- the ellipse and the query ------------------------------------------------------------------------------------ */

KI_API KtSfFaceEdge *KiFaceEdgeCreateEllipse(const KtDouble *centre, const KtDouble *axis1, const KtDouble *axis2,
                                             KtDouble start, KtDouble end) {
  ImVars *v = vars();
  if (!centre || !axis1 || !axis2 || !v || !v->cls[kEllipse].list) return nullptr;
  auto *e = static_cast<KtImpCurve *>(KiFreeListAllocate(v->cls[kEllipse].list));
  if (!e) return nullptr;
  std::memset(e, 0, sizeof *e);
  // Copies by the size of the record's arrays; the caller's arrays must hold at least as many
  // numbers.
  std::memcpy(e->centre, centre, sizeof e->centre);
  std::memcpy(e->axis1, axis1, sizeof e->axis1);
  std::memcpy(e->axis2, axis2, sizeof e->axis2);
  // A second reference for the call: a face edge that fails may or may not have
  // released the curve it was given, and the record goes back either way.
  e->refs = 2;
  e->kind = 1;
  auto *c = static_cast<KtSurfaceCurveClass *>(v->cls[kEllipse].handle);
  // A span of 1, as from 0.25 to 1.25, sets the fifth argument; the tolerance lets a rounded span
  // still count.
  KtSfFaceEdge *edge = KiFaceEdgeCreate(c, e, start, end, nearly_zero(end - start - 1) ? 1 : 0, 0, 0, nullptr);
  // Success drops the call's own reference and leaves a count of 1 for the edge.
  if (edge)
    __atomic_sub_fetch(&e->refs, 1u, __ATOMIC_ACQ_REL);
  else
    KiFreeListDeallocate(v->cls[kEllipse].list, e);
  return edge;
}

KI_API KtStatus KiPrimitiveQueryImplicitSurface(KtPrim *p, KtNat32 query, _data *answer) {
  if (!answer) return kBad;
  const Found f = find(p);
  const _data d = f.record ? answer_of(p, f, query) : ki::data_none();
  // Runs on failure too, with an empty value to go with kBad.
  ki::answer(answer, d);
  return d.type == KI_TYPE_NULL ? kBad : 0;
}
