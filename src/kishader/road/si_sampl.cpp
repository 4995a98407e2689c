// Perturbed normals from height functions, by finite differences whose step follows
// the size of one pixel on the surface (over space for solid textures, over s and t
// for texture-space ones, also with the height function in a bytecode program), and
// whether a primitive's shaders need samples inside its polygons.

#include <cmath>

#include "kishaddb.h"
#include "si_antialias.h"

namespace {

using si::kBad;
using si::V3;

constexpr KtStatus kNoMachine = KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;  // 0x20000102
constexpr KtNat32 kTransformReset = 0xF041Fu;
constexpr KtNat32 kTransformRotateAxis = 0xF0408u;
constexpr KtNat32 kTransformDoubleNormal = 0xF0410u;
constexpr KtDouble kDegreesPerRadian = 57.29577951308232;
// Bits 1, 3 and 5. KiScanSampleMethod examines a material's shaders only when at least one of them
// is set in the context's mode.
constexpr KtBitfield kInteriorModes = 0x2Au;  // anti-aliasing modes that sample inside polygons
constexpr KtNat32 kMaxImpulses = 1000;         // of sparse-convolution noise

using WorldToScreenFunc = KtStatus (*)(const KtPoint *, KtHPoint *);
using InvokeFunc = KtStatus (*)(void *, KtNat32, _data *, KtNat32, _data *);
using ResetFunc = KtStatus (*)(void *);
using RotateFunc = KtStatus (*)(void *, const KtDoublePoint *, const KtDoubleVector *, KtDouble);
using DoubleNormalFunc = KtStatus (*)(KtDoubleVector *, const KtDoublePoint *, const KtDoubleVector *, void *);

inline V3 unit(const V3 &v) {
  // A zero vector comes back unchanged instead of being divided by its length, so callers must not
  // count on length one for degenerate input.
  const KtDouble l = si::length(v);
  return l > 0 ? (1.0 / l) * v : v;
}

// The step of the solid form: a fiftieth of a pixel at the point, kept within
// [1e-4, 0.01].
KtDouble solid_step(const SiContext *c, const KtShaderGlobals *g) {
  KtDouble h;
  const auto *tangent = static_cast<const KtFloat *>(c->view_parameters[16]);  // view parameter 26
  // With one direction per pixel the step grows with the path: tangent 0.001 at path length 100
  // gives 0.001 * 100 * 0.02 = 0.002, while path length 1000 gives 0.02 and is cut to 0.01.
  // Otherwise the length of the ray difference du is used.
  if (c->per_pixel_direction)
    h = (tangent ? static_cast<KtDouble>(*tangent) : 0.0) * g->ray_path_length * 0.02;
  else
    h = si::length(V3{c->rays.du[0], c->rays.du[1], c->rays.du[2]}) * 0.02;
  // Written as a negated comparison so that a NaN also ends at the lower bound. A missing tangent
  // gives 0 and ends there too, which keeps 1 / h finite for the caller.
  if (!(h >= 1e-4)) return 1e-4;
  return h > 0.01 ? 0.01 : h;
}

// The larger screen size, in pixels, of unit steps in s and in t at the sample; 1 when
// a step cannot be projected.
KtDouble texture_step_pixels(const SiContext *c, const KtShaderGlobals *g) {
  // Projects the point and a small step along each derivative, then measures how far the two lie
  // apart on the screen. The result is used as a divisor by KiCalculateNormal2D.
  auto project = reinterpret_cast<WorldToScreenFunc>(c->view_world_to_screen);
  const auto *w = static_cast<const KtNat32 *>(c->view_parameters[6]);
  const auto *h = static_cast<const KtNat32 *>(c->view_parameters[7]);
  if (!project || !w || !h || !g->Pw || !g->dPds || !g->dPdt) return 1.0;
  const V3 pw = si::v3(&g->Pw->x);
  KtDouble x0 = 0, y0 = 0;
  auto screen = [&](const V3 &p, KtDouble *x, KtDouble *y) {
    const KtPoint in = si::point(p);
    KtHPoint out{};
    project(&in, &out);
    // A homogeneous w of 0 has no screen position; the caller then falls back to 1 instead of
    // dividing by it.
    if (out.w == 0.0f) return false;
    *x = static_cast<KtDouble>(out.x) / out.w;
    *y = static_cast<KtDouble>(out.y) / out.w;
    return true;
  };
  if (!screen(pw, &x0, &y0)) return 1.0;
  KtDouble size[2];
  const KtDouble steps[2] = {g->ds, g->dt};
  const KtVector *directions[2] = {g->dPds, g->dPdt};
  for (int k = 0; k < 2; ++k) {
    KtDouble x = 0, y = 0;
    // Steps by a hundredth of ds or dt and multiplies the distance by 100 afterwards, so the
    // projection is measured close to the point. A hundredth that moves 0.0005 of a 1000 pixel
    // width is 0.5 pixel, hence 50 pixels for the whole step.
    if (!screen(pw + (steps[k] / 100.0) * si::v3(*directions[k]), &x, &y)) return 1.0;
    const KtDouble dx = (x - x0) * *w, dy = (y - y0) * *h;
    size[k] = std::sqrt(dx * dx + dy * dy) * 100.0;
  }
  // Taking the larger size gives the smaller texture step, so neither direction steps over more
  // than about one pixel.
  return size[0] > size[1] ? size[0] : size[1];
}

// Carries a normal perturbed about Ng over to the shading normal N by the rotation
// that takes Ng to N, about Pw.
V3 rotate_onto(SiContext *c, const KtShaderGlobals *g, const V3 &n, const V3 &ng, const V3 &normal, KtDouble cosine) {
  auto reset = ki::callback<ResetFunc>(kTransformReset);
  auto rotate = ki::callback<RotateFunc>(kTransformRotateAxis);
  auto apply = ki::callback<DoubleNormalFunc>(kTransformDoubleNormal);
  // Without the transform or any of its three call-backs the normal is returned unrotated, still
  // relative to Ng.
  if (!c->identity_transform || !reset || !rotate || !apply) return n;
  const V3 axis = si::cross(ng, normal);
  // Rounding can push the dot product of two unit vectors just past 1, where acos gives NaN, hence
  // the clamp. The call-back takes degrees: a cosine of 0.5 becomes 60.
  const KtDouble degrees = std::acos(cosine < -1 ? -1 : (cosine > 1 ? 1 : cosine)) * kDegreesPerRadian;
  const KtDoublePoint about = g->Pw ? KtDoublePoint{g->Pw->x, g->Pw->y, g->Pw->z} : KtDoublePoint{0, 0, 0};
  const KtDoubleVector a{axis.x, axis.y, axis.z}, in{n.x, n.y, n.z};
  KtDoubleVector out = in;
  // The context's transform is scratch space here: it is reset first, because the rotation of an
  // earlier call is still in it, then rotated, then applied. The first failure stops the chain and
  // the input normal is returned.
  if (KI_FAILED(reset(c->identity_transform)) || KI_FAILED(rotate(c->identity_transform, &about, &a, degrees)) ||
      KI_FAILED(apply(&out, &about, &in, c->identity_transform)))
    return n;
  return unit(V3{out.x, out.y, out.z});
}

// The height functions that run the context's bytecode function.
KtFloat bytecode_height(_data *args, KtNat32 count) {
  SiContext *c = ks_si_context();
  auto invoke = c ? reinterpret_cast<InvokeFunc>(c->invoke_bytecode_by_id) : nullptr;
  // Without a context or a bytecode machine the height is 0 everywhere, which reads as a flat
  // surface.
  if (!invoke) return 0.0f;
  _data result = ki::data_none();
  invoke(c->normal_program, c->normal_function, args, count, &result);
  return result.type == KI_TYPE_DOUBLE ? static_cast<KtFloat>(result.value.dbl) : result.value.flt;
}
// Passes the program two arguments, the point and the caller's data; the two-dimensional form
// passes s, t and the data.
KtFloat bytecode_height_3d(const KtPoint *point, void *data) {
  _data args[2] = {ki::data_none(), ki::data_ptr(data)};
  args[0].type = KI_TYPE_POINT;
  args[0].value.point = *point;
  return bytecode_height(args, 2);
}
KtFloat bytecode_height_2d(KtDouble s, KtDouble t, void *data) {
  _data args[3] = {ki::data_double(s), ki::data_double(t), ki::data_ptr(data)};
  return bytecode_height(args, 3);
}

// Makes the program's function the height of the thread's bytecode normals.
KtStatus use_bytecode(void *program, KtNat32 function) {
  SiContext *c = ks_si_context();
  if (!c) return kBad;
  // This warning is not 0, and the callers return on any status but 0, so without a machine no
  // normal is written.
  if (!c->invoke_bytecode_by_id) return kNoMachine;
  c->normal_program = program;
  c->normal_function = function;
  return 0;
}

// Whether the shader, or a shader held in one of its arguments, needs samples inside
// polygons.
bool requires_interior(KtShader *shader, int depth = 0) {
  if (!shader || depth > 64) return false;  // a cycle of shader arguments ends here
  KtNat32 word = 0;
  // Bit 0 of the flag word settles the question for the shader itself; only if it is clear are the
  // arguments searched.
  if (KiShaderGetFlags(shader, KI_SHADER_FLAG_CHAIN, &word) == 0 && (word & 1u)) return true;
  KtNat32 count = 0;
  if (KI_FAILED(KiShaderEnquire(shader, nullptr, nullptr, &count, nullptr))) return false;
  for (KtNat32 i = 0; i < count; ++i) {
    _data v = ki::data_none();
    // An argument that cannot be read, is no shader or is null is skipped, and the search goes on
    // with the next one.
    if (KsShaderGetArgByIndex(shader, i, &v) != 0 || v.type != KI_TYPE_SHADER || !v.value.ptr) continue;
    if (requires_interior(static_cast<KtShader *>(v.value.ptr), depth + 1)) return true;
  }
  return false;
}

}  // namespace

KtStatus ks_si_init_sampl(SiContext *) { return 0; }  // does nothing
KtStatus ks_si_term_sampl(SiContext *) { return 0; }  // does nothing

KtStatus ks_si_set_scan_sample_method(SiContext *c, KtEnum method) {
  if (!c) return kBad;
  c->scan_sample_method = method;
  return 0;
}

KtEnum ks_si_get_scan_sample_method(const SiContext *c) { return c ? c->scan_sample_method : 0; }

KtStatus ks_si_set_num_impulses(SiContext *c, KtNat32 impulses) {
  // 0 to 1000 are accepted. A larger number such as 1001 is refused and the earlier setting stays.
  if (!c || impulses > kMaxImpulses) return kBad;
  c->num_impulses = impulses;
  return 0;
}

KtNat32 ks_si_get_num_impulses(const SiContext *c) { return c ? c->num_impulses : 0; }

KI_API KtStatus KiCalculateNormal3D(KtVector *out, const KtPoint *point, KtHeightFunc3D height, void *data) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!out || !point || !height || !g || !g->N) return kBad;
  const V3 n = si::v3(*g->N);
  // Picks a vector perpendicular to N. The first form vanishes when N lies along z, so the second
  // takes over: N = (0,0,1) gives a = (-1,0,0) and b = (0,-1,0), whose cross product is N again.
  // That order keeps the result on N's side.
  V3 a = (std::fabs(n.x) >= 0.001 || std::fabs(n.y) >= 0.001) ? V3{-n.y, n.x, 0} : V3{-n.z, 0, n.x};
  V3 b = si::cross(n, a);
  const KtDouble h = solid_step(c, g), k = 1.0 / h;
  a = h * unit(a);
  b = h * unit(b);
  const V3 p = si::v3(&point->x);
  const KtPoint pa = si::point(p + a), pb = si::point(p + b);
  const KtDouble f0 = height(point, data), fa = height(&pa, data), fb = height(&pb, data);
  // Each tangent is lifted along N by the change in height and scaled back by 1 / h. With h = 0.01
  // and a rise of 0.01 the first one becomes unit a plus N, a slope of 45 degrees. Equal heights
  // give N itself.
  const V3 u = k * (a + (fa - f0) * n), v = k * (b + (fb - f0) * n);
  *out = si::vec(unit(si::cross(u, v)));
  return 0;
}

KI_API KtStatus KiCalculateNormal2D(KtVector *out, KtDouble s, KtDouble t, KtHeightFunc2D height, void *data) {
  SiContext *c = ks_si_context();
  KtShaderGlobals *g = c ? c->globals : nullptr;
  if (!out || !height || !g || !g->N || !g->dPds || !g->dPdt) return kBad;
  const KtDouble pixels = texture_step_pixels(c, g);
  // One pixel's worth of s and t: 50 pixels per unit give a step of 0.02. A size near 0 would give
  // an endless step, so it is held at 1000000.
  const KtDouble d = pixels > 1e-6 ? 1.0 / pixels : 1000000.0;
  const KtDouble f0 = height(s, t, data);
  const KtDouble fs = height(s + d, t, data) - f0, ft = height(s, t + d, data) - f0;
  // A locally flat height returns the shading normal exactly, with no rounding from the cross
  // product or the rotation.
  if (fs == 0.0 && ft == 0.0) {
    *out = *g->N;
    return 0;
  }
  // Says which order of the cross product points outwards; a polygon seen from behind turns it
  // round.
  KtNat32 handedness = g->derivative_orientation;
  if (g->reverse) handedness = handedness ? 0 : 1;
  const V3 normal = si::v3(*g->N), ng = si::v3(g->Ng);
  // With texture coordinates and normals in the vertex and no texture-space shader run yet, the
  // height is applied about the geometric normal and the result is carried over to N afterwards.
  // Otherwise it is applied to N directly.
  const bool geometric = g->vertex_offsets[4] >= 0 && g->vertex_offsets[3] >= 0 && !g->texture_space_done;
  const V3 base = geometric ? ng : normal;
  const V3 u = d * si::v3(*g->dPds) + fs * base, v = d * si::v3(*g->dPdt) + ft * base;
  V3 n = handedness == 0 ? si::cross(u, v) : si::cross(v, u);
  // Parallel or vanishing tangents have no usable cross product, so the unperturbed normal is
  // returned.
  if (si::length(n) < 1e-20) {
    *out = *g->N;
    return 0;
  }
  n = unit(n);
  const KtDouble cosine = si::dot(normal, ng);
  if (geometric && 1.0 - cosine >= 1e-6) {
    // When both normals lie within about 32 degrees of Ng (cosine 0.85), adding the difference N -
    // Ng stands in for the rotation and spares the transform calls. Wider angles take the true
    // rotation.
    if (cosine > 0.85 && si::dot(n, ng) > 0.85)
      n = unit(n - ng + normal);
    else
      n = rotate_onto(c, g, n, ng, normal, cosine);
  }
  // Whatever the handedness gave, the result ends on the same side as the shading normal.
  if (si::dot(n, normal) < 0) n = -1.0 * n;
  *out = si::vec(n);
  return 0;
}

KI_API KtStatus KiCalculateNormal3DBytecode(KtVector *out, const KtPoint *point, void *program, KtNat32 function,
                                            void *data) {
  // The program is stored in the context, not passed along, because the height call-back has room
  // only for the caller's data. It stays set after the call.
  if (const KtStatus s = use_bytecode(program, function)) return s;
  return KiCalculateNormal3D(out, point, bytecode_height_3d, data);
}

KI_API KtStatus KiCalculateNormal2DBytecode(KtVector *out, KtDouble s, KtDouble t, void *program, KtNat32 function,
                                            void *data) {
  if (const KtStatus status = use_bytecode(program, function)) return status;
  return KiCalculateNormal2D(out, s, t, bytecode_height_2d, data);
}

KI_API KtInt32 KiScanSampleMethod(struct _prim *prim) {
  SiContext *c = ks_si_context();
  KtMaterial *m = prim ? KiPrimitiveGetMaterial(prim) : nullptr;
  if (!c || !m) return 0;
  // Returns 1 whatever the anti-aliasing mode is, so this test has to stand before the mode test.
  if (m->requires_raytrace) return 1;
  if (!(c->antialiasing_mode & kInteriorModes)) return 0;
  for (KtShader *shader : {m->displacement, m->transparency, m->colour, m->reflectance})
    if (requires_interior(shader)) return 1;
  return 0;
}
