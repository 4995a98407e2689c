/*
 * Evaluates the fake surfaces through a table of callbacks and supplies the class records of the
 * fake faces. Each callback casts the surface object back to its FakeSurface, whose closed form
 * evaluate() computes, so the object passed in must be the base of a FakeSurface. Point, bound and
 * normal calls are counted in the surface itself; derivative calls are not.
 */
#include "surface_test.h"

#include <algorithm>

namespace surftest {

namespace {

KtBoolean u_range(KtSurfaceObject *s, KtDouble *a, KtDouble *b) {
  *a = fake(s)->range[0];
  *b = fake(s)->range[1];
  // False for an empty or reversed range: 0 to 0 fails, 0 to 1 passes.
  return *b > *a;
}
KtBoolean v_range(KtSurfaceObject *s, KtDouble *a, KtDouble *b) {
  *a = fake(s)->range[2];
  *b = fake(s)->range[3];
  return *b > *a;
}
KtStatus point(KtSurfaceObject *s, const KtDouble *uv, KtDouble *p) {
  ++fake(s)->point_calls;
  evaluate(*fake(s), uv, p, nullptr, nullptr);
  return 0;
}
// The box of the rectangle's corners (x low, x high, y low, y high, z low, z high):
// exact for the plane and the saddle.
KtStatus bound(KtSurfaceObject *s, const KtDouble *box, KtFloat *out) {
  ++fake(s)->bound_calls;
  for (int k = 0; k < 4; ++k) {
    // Bit 0 of k picks the u side, bit 1 the v side: k = 2 gives (box[0], box[3]).
    const KtDouble uv[2] = {box[k & 1], box[2 + (k >> 1)]};
    KtDouble p[3];
    evaluate(*fake(s), uv, p, nullptr, nullptr);
    for (int i = 0; i < 3; ++i) {
      const KtFloat x = static_cast<KtFloat>(p[i]);
      // The first corner seeds the box, so out may arrive uninitialised.
      out[2 * i] = k ? std::min(out[2 * i], x) : x;
      out[2 * i + 1] = k ? std::max(out[2 * i + 1], x) : x;
    }
  }
  return 0;
}
KtStatus normal(KtSurfaceObject *s, const KtDouble *uv, KtDouble *n) {
  FakeSurface &f = *fake(s);
  ++f.normal_calls;
  KtDouble du[3], dv[3];
  evaluate(f, uv, nullptr, du, dv);
  n[0] = du[1] * dv[2] - du[2] * dv[1];
  n[1] = du[2] * dv[0] - du[0] * dv[2];
  n[2] = du[0] * dv[1] - du[1] * dv[0];
  const KtDouble l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  // Where a derivative vanishes, as on the cone at v = 0, the normal stays zero instead of
  // becoming NaN.
  if (l > 0)
    for (int i = 0; i < 3; ++i) n[i] /= l;
  return 0;
}
KtStatus derivs1(KtSurfaceObject *s, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv) {
  evaluate(*fake(s), uv, p, du, dv);
  return 0;
}
KtStatus derivs2(KtSurfaceObject *s, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv, KtDouble *duu,
                 KtDouble *duv, KtDouble *dvv) {
  evaluate(*fake(s), uv, p, du, dv);
  for (int i = 0; i < 3; ++i) duu[i] = duv[i] = dvv[i] = 0;
  // The saddle's height is u * v, so its mixed derivative is 1.
  if (fake(s)->shape == Shape::saddle) duv[2] = 1;
  return 0;
}

}  // namespace

KtSurfaceObjectClass &fake_table() {
  // Built on the first call and shared by reference: changing an entry affects every fake surface.
  static KtSurfaceObjectClass table = [] {
    KtSurfaceObjectClass t{};
    t.u_param_range = u_range;
    t.v_param_range = v_range;
    t.point = point;
    t.normal = normal;
    t.derivs1 = derivs1;
    t.derivs2 = derivs2;
    t.bound = bound;
    return t;
  }();
  return table;
}

KtSfEntityClass *face_class(KtInt32 type) {
  static KtSfEntityClass face{}, prim{};
  face.type = KI_SF_FACE;
  prim.type = KI_SF_PRIM_FACE;
  // Any type but KI_SF_PRIM_FACE gets the plain face record.
  return type == KI_SF_PRIM_FACE ? &prim : &face;
}

}  // namespace surftest
