// The seven analytic surface classes and the ellipse curve class: records from
// per-class free lists, the shared frame, the evaluators (point, normal, first and
// second derivatives, bounds) and the class set-up.
//
// Every evaluator computes its sines and cosines once and builds the result from
// the stored frame, which is kept orthonormal when a record is made or read; u and
// v are fractions of a turn (theta = 2 pi u, phi = 2 pi v).

#include <algorithm>
#include <utility>
#include <array>
#include <type_traits>
#include <cstring>

#include "im_internal.h"

namespace im {

const ClassInfo kInfo[kSurfaceClasses] = {
    {"ks:cylinder", "CylinderSurf", KI_IMP_CYLINDER, 1, KI_IMP_TAG_CYLINDER, 0x130001u, {"radius"}},
    {"ks:sphere", "SphereSurf", KI_IMP_SPHERE, 1, KI_IMP_TAG_SPHERE, 0x130002u, {"radius"}},
    {"ks:cone", "ConeSurf", KI_IMP_CONE, 2, KI_IMP_TAG_CONE, 0x130003u, {"cos_semi_angle", "sin_semi_angle"}},
    {"ks:torus", "TorusSurf", KI_IMP_TORUS, 2, KI_IMP_TAG_TORUS, 0x130005u, {"minor_radius", "major_radius"}},
    {"ks:disk", "DiskSurf", KI_IMP_DISK, 2, KI_IMP_TAG_DISK, 0x130006u, {"inner_radius", "outer_radius"}},
    {"ks:paraboloid", "ParaboloidSurf", KI_IMP_PARABOLOID, 1, KI_IMP_TAG_PARABOLOID, 0x130004u, {"a"}},
    {"ks:helix", "HelixSurf", KI_IMP_HELIX, 3, KI_IMP_TAG_HELIX, 0x130007u,
     {"minor_radius", "major_radius", "axis_scale"}},
};

namespace {

constexpr KtNat32 kEllipseList = 0x130008u;
static_assert(sizeof(_KtImpCurve) >= 6 * sizeof(KtDouble) + 5, "ellipse record holds its fields");

/* ---- vector helpers ----------------------------------------------------------------------------- */

inline void cross(const KtDouble *a, const KtDouble *b, KtDouble *out) {
  const KtDouble x = a[1] * b[2] - a[2] * b[1], y = a[2] * b[0] - a[0] * b[2], z = a[0] * b[1] - a[1] * b[0];
  out[0] = x, out[1] = y, out[2] = z;
}
inline KtDouble length(const KtDouble *a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// out = a x + b y (+ c z), the frame's combinations.
inline void comb(KtDouble *out, KtDouble a, const KtDouble *x, KtDouble b, const KtDouble *y) {
  for (int k = 0; k < 3; ++k) out[k] = a * x[k] + b * y[k];
}
inline void comb(KtDouble *out, KtDouble a, const KtDouble *x, KtDouble b, const KtDouble *y, KtDouble c,
                 const KtDouble *z) {
  for (int k = 0; k < 3; ++k) out[k] = a * x[k] + b * y[k] + c * z[k];
}
inline void zero(KtDouble *out) { out[0] = out[1] = out[2] = 0; }

// The frame at one u: radial and tangent directions, cos and sin of theta.
struct At {
  KtDouble c, s;
  KtDouble radial[3], tangent[3];
  At(const KtImpSurf &r, KtDouble u, bool with_tangent) {
    const KtDouble t = kTwoPi * u;
    c = std::cos(t), s = std::sin(t);
    comb(radial, c, r.u_axis, s, r.v_axis);
    if (with_tangent) comb(tangent, -s, r.u_axis, c, r.v_axis);
  }
};

// g++ 12 drops the float round trip from the pairs it vectorises: an empty asm
// makes the float a value of its own, in its register.
inline KtDouble to_single(KtDouble x) {
#if defined(__x86_64__)
  KtFloat f = static_cast<KtFloat>(x);
  asm("" : "+x"(f));
#else
  volatile KtFloat f = static_cast<KtFloat>(x);
#endif
  return f;
}

// Normals are made unit and handed out in single precision, the disk's excepted (its
// axis is unit already), and turned with the normal-reversed flag.
inline void finish_normal(const KtImpSurf &r, KtDouble *n, bool round) {
  const KtDouble len = round ? length(n) : 1;
  const KtDouble f = len > 0 ? 1 / len : 1;
  const KtDouble sign = (r.flags & kNormalReversed) ? -1 : 1;
  for (int k = 0; k < 3; ++k) {
    const KtDouble x = n[k] * f;
    n[k] = sign * (round ? to_single(x) : x);
  }
}

/* ---- the members ------------------------------------------------------------------------------------ */

// Where an evaluation writes: the point, then (order 1) Pu and Pv, then (order 2)
// Puu, Puv and Pvv. Each member computes its sines and cosines once for all of them.
struct Out {
  KtDouble *p, *du, *dv, *duu, *duv, *dvv;
};

// out = O + a x + b y.
inline void at_origin(KtDouble *out, const KtImpSurf &r, KtDouble a, const KtDouble *x, KtDouble b,
                      const KtDouble *y) {
  for (int k = 0; k < 3; ++k) out[k] = r.origin[k] + a * x[k] + b * y[k];
}

constexpr KtDouble kTwoPi2 = kTwoPi * kTwoPi;

struct Cylinder {
  static constexpr bool kNormal = true, kSecond = true, kRound = true;
  template <int N> static void eval(const KtImpSurf &r, const At &a, KtDouble, KtDouble v, const Out &o) {
    const KtDouble R = r.field[0];
    at_origin(o.p, r, R, a.radial, v, r.w_axis);
    if constexpr (N >= 1) {
      comb(o.du, kTwoPi * R, a.tangent, 0, a.radial);
      std::memcpy(o.dv, r.w_axis, 3 * sizeof *o.dv);
    }
    if constexpr (N >= 2) {
      comb(o.duu, -kTwoPi2 * R, a.radial, 0, a.tangent);
      zero(o.duv), zero(o.dvv);
    }
  }
  static void normal(const KtImpSurf &, const At &a, KtDouble, KtDouble *n) { std::memcpy(n, a.radial, 3 * sizeof *n); }
};

struct Sphere {
  static constexpr bool kNormal = true, kSecond = true, kRound = true;
  template <int N> static void eval(const KtImpSurf &r, const At &a, KtDouble, KtDouble v, const Out &o) {
    const KtDouble R = r.field[0], sv = std::sin(kPi * v), cv = std::cos(kPi * v);
    at_origin(o.p, r, R * sv, a.radial, -R * cv, r.w_axis);
    if constexpr (N >= 1) {
      comb(o.du, kTwoPi * R * sv, a.tangent, 0, a.radial);
      comb(o.dv, kPi * R * cv, a.radial, kPi * R * sv, r.w_axis);
    }
    if constexpr (N >= 2) {
      comb(o.duu, -kTwoPi2 * R * sv, a.radial, 0, a.tangent);
      comb(o.duv, 2 * kPi * kPi * R * cv, a.tangent, 0, a.radial);
      comb(o.dvv, -kPi * kPi * R * sv, a.radial, kPi * kPi * R * cv, r.w_axis);
    }
  }
  static void normal(const KtImpSurf &r, const At &a, KtDouble v, KtDouble *n) {
    comb(n, std::sin(kPi * v), a.radial, -std::cos(kPi * v), r.w_axis);
  }
};

// The cone's radius at height v (from the apex) is v tan(alpha).
struct Cone {
  static constexpr bool kNormal = true, kSecond = true, kRound = true;
  template <int N> static void eval(const KtImpSurf &r, const At &a, KtDouble, KtDouble v, const Out &o) {
    const KtDouble t = r.field[1] / r.field[0];
    at_origin(o.p, r, v * t, a.radial, v, r.w_axis);
    if constexpr (N >= 1) {
      comb(o.du, kTwoPi * v * t, a.tangent, 0, a.radial);
      comb(o.dv, t, a.radial, 1, r.w_axis);
    }
    if constexpr (N >= 2) {
      comb(o.duu, -kTwoPi2 * v * t, a.radial, 0, a.tangent);
      comb(o.duv, kTwoPi * t, a.tangent, 0, a.radial);
      zero(o.dvv);
    }
  }
  static void normal(const KtImpSurf &r, const At &a, KtDouble, KtDouble *n) {
    comb(n, 1, a.radial, -r.field[1] / r.field[0], r.w_axis);
  }
};

// Torus and helix share the tube: minor r, major R, and the helix's rise k per turn.
template <bool kRise> struct Tube {
  static constexpr bool kNormal = !kRise, kSecond = true, kRound = true;
  template <int N> static void eval(const KtImpSurf &r, const At &a, KtDouble u, KtDouble v, const Out &o) {
    const KtDouble f = kTwoPi * v, m = r.field[0], cf = std::cos(f), sf = std::sin(f);
    const KtDouble k = kRise ? r.field[2] : 0, A = r.field[1] + m * cf;
    at_origin(o.p, r, A, a.radial, m * sf + k * u, r.w_axis);
    if constexpr (N >= 1) {
      comb(o.du, kTwoPi * A, a.tangent, k, r.w_axis);
      comb(o.dv, -kTwoPi * m * sf, a.radial, kTwoPi * m * cf, r.w_axis);
    }
    if constexpr (N >= 2) {
      comb(o.duu, -kTwoPi2 * A, a.radial, 0, a.tangent);
      comb(o.duv, -kTwoPi2 * m * sf, a.tangent, 0, a.radial);
      comb(o.dvv, -kTwoPi2 * m * cf, a.radial, -kTwoPi2 * m * sf, r.w_axis);
    }
  }
  // The tube's normal points away from its centre circle when r > 0.
  static void normal(const KtImpSurf &r, const At &a, KtDouble v, KtDouble *n) {
    const KtDouble f = kTwoPi * v, sigma = r.field[0] > 0 ? 1 : -1;
    comb(n, sigma * std::cos(f), a.radial, sigma * std::sin(f), r.w_axis);
  }
};
using Torus = Tube<false>;
using Helix = Tube<true>;

// The disk's v runs from the outer rim (0) to the inner rim (1).
struct Disk {
  static constexpr bool kNormal = true, kSecond = true, kRound = false;
  template <int N> static void eval(const KtImpSurf &r, const At &a, KtDouble, KtDouble v, const Out &o) {
    const KtDouble d = r.field[0] - r.field[1], q = d * v + r.field[1];
    at_origin(o.p, r, q, a.radial, 0, r.w_axis);
    if constexpr (N >= 1) {
      comb(o.du, kTwoPi * q, a.tangent, 0, a.radial);
      comb(o.dv, d, a.radial, 0, a.tangent);
    }
    if constexpr (N >= 2) {
      comb(o.duu, -kTwoPi2 * q, a.radial, 0, a.tangent);
      comb(o.duv, kTwoPi * d, a.tangent, 0, a.radial);
      zero(o.dvv);
    }
  }
  static void normal(const KtImpSurf &r, const At &, KtDouble, KtDouble *n) { std::memcpy(n, r.w_axis, 3 * sizeof *n); }
};

// The paraboloid's radius at height v (from the vertex) is sqrt(a v); a v >= 0 over
// the parameters its creator gives. Its Pv is taken as 0 at the vertex, where the
// radius's slope has no finite value.
struct Paraboloid {
  static constexpr bool kNormal = true, kSecond = false, kRound = true;
  template <int N> static void eval(const KtImpSurf &r, const At &a, KtDouble, KtDouble v, const Out &o) {
    static_assert(N < 2, "the paraboloid has no second derivatives");
    const KtDouble q = std::sqrt(r.field[0] * v);
    at_origin(o.p, r, q, a.radial, v, r.w_axis);
    if constexpr (N >= 1) {
      comb(o.du, kTwoPi * q, a.tangent, 0, a.radial);
      if (v == 0)
        zero(o.dv);
      else
        comb(o.dv, q / (2 * v), a.radial, 1, r.w_axis);
    }
  }
  static void normal(const KtImpSurf &r, const At &a, KtDouble v, KtDouble *n) {
    comb(n, 2 * std::sqrt(v / r.field[0]), a.radial, -1, r.w_axis);
  }
};

template <typename M> void member_point(const KtImpSurf &r, const At &a, const KtDouble *uv, KtDouble *p) {
  M::template eval<0>(r, a, uv[0], uv[1], Out{p, nullptr, nullptr, nullptr, nullptr, nullptr});
}

/* ---- the evaluator slots --------------------------------------------------------------------------- */

// A primitive whose data was never made (a refused read) evaluates to nothing.
template <typename M> KtStatus ev_point(void *d, const KtDouble *uv, KtDouble *p) {
  auto *r = static_cast<const KtImpSurf *>(d);
  if (!r || !uv || !p) return kBad;
  member_point<M>(*r, At(*r, uv[0], false), uv, p);
  return 0;
}

template <typename M> KtStatus ev_normal(void *d, const KtDouble *uv, KtDouble *n) {
  auto *r = static_cast<const KtImpSurf *>(d);
  if (!r || !uv || !n) return kBad;
  M::normal(*r, At(*r, uv[0], false), uv[1], n);
  finish_normal(*r, n, M::kRound);
  return 0;
}

template <typename M> KtStatus ev_derivs(void *d, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv) {
  auto *r = static_cast<const KtImpSurf *>(d);
  if (!r || !uv || !p || !du || !dv) return kBad;
  M::template eval<1>(*r, At(*r, uv[0], true), uv[0], uv[1], Out{p, du, dv, nullptr, nullptr, nullptr});
  return 0;
}

template <typename M>
KtStatus ev_derivs2(void *d, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv, KtDouble *duu,
                    KtDouble *duv, KtDouble *dvv) {
  auto *r = static_cast<const KtImpSurf *>(d);
  if (!r || !uv || !p || !du || !dv || !duu || !duv || !dvv) return kBad;
  if constexpr (M::kSecond) M::template eval<2>(*r, At(*r, uv[0], true), uv[0], uv[1], Out{p, du, dv, duu, duv, dvv});
  return 0;
}

/* ---- bounds ------------------------------------------------------------------------------------------- */

// A box of floats grown point by point.
struct Box {
  KtFloat b[6];
  explicit Box(const KtDouble *p) {
    for (int k = 0; k < 3; ++k) b[2 * k] = b[2 * k + 1] = static_cast<KtFloat>(p[k]);
  }
  void add(const KtDouble *p) {
    for (int k = 0; k < 3; ++k) {
      const KtFloat x = static_cast<KtFloat>(p[k]);
      if (x < b[2 * k])
        b[2 * k] = x;
      else if (x > b[2 * k + 1])
        b[2 * k + 1] = x;
    }
  }
};

constexpr int kMaxSamples = 8;

template <typename M> KtDouble *at(const KtImpSurf &r, KtDouble u, KtDouble v, KtDouble *p) {
  const KtDouble uv[2] = {u, v};
  member_point<M>(r, At(r, u, false), uv, p);
  return p;
}

// Cylinder, cone and disk: straight in v, so the two rim circles hold the extremes.
template <typename M> KtStatus bounds_rims(void *d, const KtDouble *range, KtFloat *out) {
  auto *r = static_cast<const KtImpSurf *>(d);
  if (!r || !range || !out) return kBad;
  KtDouble L[kMaxSamples], p[3];
  int n = 0;
  circle_parameters_at_bounds(r->u_axis, r->v_axis, range[0], range[1], &n, L);
  const bool disk = std::is_same_v<M, Disk>;
  // The disk starts from its inner rim and leaves it out when it is the outer one's.
  const KtDouble first = disk ? range[3] : range[2], second = disk ? range[2] : range[3];
  Box box(at<M>(*r, L[0], first, p));
  if (!(disk && nearly_zero(range[3])))
    for (int i = 0; i < n; ++i) box.add(at<M>(*r, L[i], first, p));
  for (int i = 0; i < n; ++i) box.add(at<M>(*r, L[i], second, p));
  std::memcpy(out, box.b, sizeof box.b);
  return 0;
}

// Sphere and torus: for each u of the circle's samples, the samples of the meridian
// (the tube's circle) through it.
template <typename M> KtStatus bounds_meridians(void *d, const KtDouble *range, KtFloat *out) {
  auto *r = static_cast<const KtImpSurf *>(d);
  if (!r || !range || !out) return kBad;
  KtDouble L[kMaxSamples], M_[kMaxSamples], p[3];
  int n = 0;
  circle_parameters_at_bounds(r->u_axis, r->v_axis, range[0], range[1], &n, L);
  Box box(at<M>(*r, L[0], range[2], p));
  const bool sphere = std::is_same_v<M, Sphere>;
  const KtDouble scale = sphere ? 0.5 : 1;
  KtDouble minus_w[3] = {-r->w_axis[0], -r->w_axis[1], -r->w_axis[2]};
  for (int i = 0; i < n; ++i) {
    const At a(*r, L[i], false);
    int m = 0;
    if (sphere)
      circle_parameters_at_bounds(minus_w, a.radial, range[2] * scale, range[3] * scale, &m, M_);
    else
      circle_parameters_at_bounds(a.radial, r->w_axis, range[2], range[3], &m, M_);
    for (int j = 0; j < m; ++j) box.add(at<M>(*r, L[i], M_[j] / scale, p));
  }
  std::memcpy(out, box.b, sizeof box.b);
  return 0;
}

/* ---- records ------------------------------------------------------------------------------------------ */

template <int C> KtStatus destroy(void *d) {
  auto *r = static_cast<KtImpSurf *>(d);
  if (!r) return kBad;
  if (__atomic_sub_fetch(&r->refs, 1u, __ATOMIC_ACQ_REL) == 0) surface_release(Class(C), r);
  return 0;
}

void *copy(void *d) {
  auto *r = static_cast<KtImpSurf *>(d);
  if (r) __atomic_add_fetch(&r->refs, 1u, __ATOMIC_RELAXED);
  return r;
}

KtStatus no_property(void *, KtDouble *, KtDouble *, KtInt32) { return kBad; }

template <int C> KtStatus write(void *d, void *stream) { return write_surface(Class(C), static_cast<KtImpSurf *>(d), stream); }
template <int C> void *read(void *stream) { return read_surface(Class(C), stream); }
template <int C> KtStatus debug(void *d) { return debug_surface(Class(C), static_cast<const KtImpSurf *>(d)); }

// The slots of one class, in slot order (null: left empty).
template <int C, typename M> std::array<KtFunc, KI_SURF_CLASS_CALL_BACKS> slots(KtFunc bounds = nullptr) {
  using ki::as_func;
  return {as_func(destroy<C>),
          as_func(ev_point<M>),
          M::kNormal ? as_func(ev_normal<M>) : nullptr,
          as_func(ev_derivs<M>),
          M::kSecond ? as_func(ev_derivs2<M>) : nullptr,
          bounds,
          as_func(no_property),
          as_func(copy),
          as_func(write<C>),
          as_func(read<C>),
          as_func(debug<C>)};
}

std::array<KtFunc, KI_SURF_CLASS_CALL_BACKS> class_slots(Class c) {
  switch (c) {
    case kCylinder: return slots<kCylinder, Cylinder>(ki::as_func(bounds_rims<Cylinder>));
    case kSphere: return slots<kSphere, Sphere>(ki::as_func(bounds_meridians<Sphere>));
    case kCone: return slots<kCone, Cone>(ki::as_func(bounds_rims<Cone>));
    case kTorus: return slots<kTorus, Torus>(ki::as_func(bounds_meridians<Torus>));
    case kDisk: return slots<kDisk, Disk>(ki::as_func(bounds_rims<Disk>));
    case kParaboloid: return slots<kParaboloid, Paraboloid>();
    default: return slots<kHelix, Helix>();
  }
}

/* ---- the ellipse ----------------------------------------------------------------------------------------- */

KtStatus ellipse_destroy(void *d) {
  auto *e = static_cast<KtImpCurve *>(d);
  ImVars *v = vars();
  if (!e) return kBad;
  if (__atomic_sub_fetch(&e->refs, 1u, __ATOMIC_ACQ_REL) == 0 && v && v->cls[kEllipse].list)
    KiFreeListDeallocate(v->cls[kEllipse].list, e);
  return 0;
}

KtStatus ellipse_uv_point(void *d, KtDouble t, KtDouble *uv) {
  auto *e = static_cast<const KtImpCurve *>(d);
  if (!e || !uv) return kBad;
  const KtDouble c = std::cos(kTwoPi * t), s = std::sin(kTwoPi * t);
  for (int k = 0; k < 2; ++k) uv[k] = e->centre[k] + c * e->axis1[k] + s * e->axis2[k];
  return 0;
}

KtStatus ellipse_uv_deriv(void *d, KtDouble t, KtDouble *uv, KtDouble *duv) {
  auto *e = static_cast<const KtImpCurve *>(d);
  if (!e || !uv || !duv) return kBad;
  const KtDouble c = std::cos(kTwoPi * t), s = std::sin(kTwoPi * t);
  for (int k = 0; k < 2; ++k) {
    uv[k] = e->centre[k] + c * e->axis1[k] + s * e->axis2[k];
    duv[k] = kTwoPi * (c * e->axis2[k] - s * e->axis1[k]);
  }
  return 0;
}

KtStatus ellipse_debug(void *d) { return debug_curve(static_cast<const KtImpCurve *>(d)); }

KtStatus ellipse_initialise(ImVars &v) {
  ImClass &k = v.cls[kEllipse];
  if (k.list) return kBad;
  k.list = KiFreeListCreate(kEllipseList, sizeof(KtImpCurve));
  if (!k.list) return kNoMemory;
  KtSurfaceCurveClass *c = KiSurfaceCurveClassCreate();
  if (!c) {
    KiFreeListDestroy(k.list);
    k.list = nullptr;
    return kBad;
  }
  KiSurfaceCurveClassSetCallBack(c, KI_SURF_CURVE_DESTROY, ki::as_func(ellipse_destroy));
  KiSurfaceCurveClassSetCallBack(c, KI_SURF_CURVE_UV_POINT, ki::as_func(ellipse_uv_point));
  KiSurfaceCurveClassSetCallBack(c, KI_SURF_CURVE_UV_DERIV, ki::as_func(ellipse_uv_deriv));
  KiSurfaceCurveClassSetCallBack(c, KI_SURF_CURVE_DEBUG, ki::as_func(ellipse_debug));
  k.handle = c;
  return 0;
}

}  // namespace

/* ---- the frame ------------------------------------------------------------------------------------------ */

bool set_u_axis(KtImpSurf *r, const KtDouble *d) {
  const KtDouble s = (r->flags & kAxisReversed) ? -1 : 1;
  const KtDouble w[3] = {s * r->w_axis[0], s * r->w_axis[1], s * r->w_axis[2]};
  KtDouble v[3];
  cross(w, d, v);
  const KtDouble len = length(v);
  if (nearly_zero(len)) return false;
  for (KtDouble &x : v) x /= len;
  std::memcpy(r->v_axis, v, sizeof v);
  cross(v, w, r->u_axis);
  return true;
}

void generate_axes(KtImpSurf *r) {
  const KtDouble *w = r->w_axis;
  KtDouble seed[3];
  if (!nearly_zero(w[2]))
    seed[0] = w[2], seed[1] = 0, seed[2] = -w[0];
  else if (!nearly_zero(w[1]))
    seed[0] = 0, seed[1] = -w[2], seed[2] = w[1];
  else
    seed[0] = -w[1], seed[1] = w[0], seed[2] = 0;
  set_u_axis(r, seed);
}

bool define_u_axis(KtImpSurf *r, const KtDouble *point, bool reverse) {
  KtDouble d[3];
  for (int k = 0; k < 3; ++k) d[k] = reverse ? r->origin[k] - point[k] : point[k] - r->origin[k];
  if (nearly_zero(length(d))) return false;
  return set_u_axis(r, d);
}

void recompute_w(KtImpSurf *r) {
  cross(r->u_axis, r->v_axis, r->w_axis);
  if (r->flags & kAxisReversed)
    for (KtDouble &x : r->w_axis) x = -x;
}

// The extremes of each coordinate of the circle lie at atan2(V_i, U_i) and half a
// turn on; all of them (brought into the range by whole turns) are sampled, so that
// a circle of any orientation is boxed exactly. When every extreme lies strictly
// inside the range the ends add nothing and are left out.
bool circle_parameters_at_bounds(const KtDouble *u, const KtDouble *v, KtDouble a, KtDouble b, int *count,
                                 KtDouble *values) {
  KtDouble inside[kMaxSamples];
  int n = 0;
  bool missed = false;
  for (int i = 0; i < 3; ++i) {
    if (nearly_zero(u[i]) && nearly_zero(v[i])) continue;
    const KtDouble t = std::atan2(v[i], u[i]) / kTwoPi;
    for (KtDouble c : {t, t + 0.5}) {
      bool found = false;
      for (KtDouble x = c + std::floor(a - c); x < b + 1; x += 1) {
        if (x > a && x < b && !nearly_equal(x, a) && !nearly_equal(x, b)) {
          bool seen = false;
          for (int j = 0; j < n; ++j) seen = seen || nearly_equal(inside[j], x);
          if (!seen && n < kMaxSamples - 2) inside[n++] = x;
          found = true;
        }
      }
      missed = missed || !found;
    }
  }
  for (int j = 1; j < n; ++j)
    for (int i = j; i > 0 && inside[i - 1] > inside[i]; --i) std::swap(inside[i - 1], inside[i]);
  int m = 0;
  if (missed || n == 0) values[m++] = a;
  for (int j = 0; j < n; ++j) values[m++] = inside[j];
  if (missed || n == 0) values[m++] = b;
  *count = m;
  return missed || n == 0;
}

/* ---- records ------------------------------------------------------------------------------------------------ */

KtImpSurf *surface_create(Class c, const KtDouble *origin, const KtDouble *w) {
  ImVars *v = vars();
  KtFreeList list = v ? v->cls[c].list : nullptr;
  auto *r = list ? static_cast<KtImpSurf *>(KiFreeListAllocate(list)) : nullptr;
  if (!r) return nullptr;
  std::memset(r, 0, surface_size(kInfo[c].fields));
  r->kind = kInfo[c].kind;
  r->refs = 1;
  std::memcpy(r->origin, origin, 3 * sizeof(KtDouble));
  std::memcpy(r->w_axis, w, 3 * sizeof(KtDouble));
  generate_axes(r);
  return r;
}

void surface_release(Class c, KtImpSurf *r) {
  ImVars *v = vars();
  if (r && v && v->cls[c].list) KiFreeListDeallocate(v->cls[c].list, r);
}

int class_of(const KtSurfaceClass *handle) {
  ImVars *v = vars();
  if (!v || !handle) return -1;
  for (int c = 0; c < kSurfaceClasses; ++c)
    if (v->cls[c].handle == handle) return c;
  return -1;
}

KtSurfaceClass *class_handle(Class c) {
  ImVars *v = vars();
  return v ? static_cast<KtSurfaceClass *>(v->cls[c].handle) : nullptr;
}

/* ---- class set-up ----------------------------------------------------------------------------------------------- */

KtStatus class_initialise(Class c) {
  ImVars *v = vars();
  if (!v) return kBad;
  if (c == kEllipse) return ellipse_initialise(*v);
  ImClass &k = v->cls[c];
  if (k.list) return kBad;
  k.list = KiFreeListCreate(kInfo[c].list_id, surface_size(kInfo[c].fields));
  if (!k.list) return kNoMemory;
  KtSurfaceClass *h = KiSurfaceClassCreate();
  KtStatus s = h ? KiSurfaceClassSetName(h, kInfo[c].name) : kBad;
  const auto table = class_slots(c);
  for (KtNat32 i = 0; i < table.size() && !KI_FAILED(s); ++i)
    if (table[i]) s = KiSurfaceClassSetCallBack(h, i, table[i]);
  if (!KI_FAILED(s)) s = KsSurfaceClassSetKSATag(h, KtInt32(kInfo[c].tag));
  if (KI_FAILED(s)) {
    if (h) s |= KiSurfaceClassDestroy(h);
    KiFreeListDestroy(k.list);
    k.list = nullptr;
    return s;
  }
  k.handle = h;
  return 0;
}

KtStatus class_purge(Class c) {
  ImVars *v = vars();
  if (!v || !v->cls[c].list) return kBad;
  return KiFreeListPurge(v->cls[c].list);
}

KtStatus class_terminate(Class c) {
  ImVars *v = vars();
  if (!v || !v->cls[c].list) return kBad;
  ImClass &k = v->cls[c];
  KtStatus s = KiFreeListDestroy(k.list);
  if (k.handle) {
    if (c == kEllipse)
      KiSurfaceCurveClassDestroy(static_cast<KtSurfaceCurveClass *>(k.handle));
    else
      KiSurfaceClassDestroy(static_cast<KtSurfaceClass *>(k.handle));
  }
  k.list = nullptr;
  k.handle = nullptr;
  return s;
}

}  // namespace im
