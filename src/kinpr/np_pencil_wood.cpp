// "pencil seed" paints surfaces white and records, per pixel of the sub-image, the
// screen direction of the surface's line of constant depth in a caller's vector field
// (two floats per pixel). "npr simple wood" colours surfaces with soft rings around an
// axis, disturbed by noise.

#include <atomic>
#include <cmath>

#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kishader.h"
#include "kiview.h"
#include "np_internal.h"
#include "np_shader_rows.h"

namespace kinpr {
namespace {

using namespace ki::shframe;
using rows::own;
using rows::predefined;
using rows::uniform;

// The geometry is worked out in doubles, while uniforms and globals hold floats; of and to_vector
// convert between them.
struct V3 {
  KtDouble x, y, z;
};
V3 sub(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 mul(V3 a, KtDouble k) { return {a.x * k, a.y * k, a.z * k}; }
KtDouble dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
KtDouble length(V3 a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back unchanged instead of being divided by its length.
V3 unit(V3 a) {
  const KtDouble l = length(a);
  return l > 0 ? mul(a, 1 / l) : a;
}
V3 of(const KtVector &v) { return {v.x, v.y, v.z}; }
KtVector to_vector(V3 v) { return KtVector{KtFloat(v.x), KtFloat(v.y), KtFloat(v.z)}; }

constexpr KtNat32 kColourCapability[] = {0};

/* ---- "pencil seed" ------------------------------------------------------------------------------------ */

enum : KtNat32 { kField = 0, kObjectField, kPencilArgs };
// The order and types must match kPencilUniformDefs: three vectors, two signed sizes, four
// unsigned limits. pencil_uniforms writes these slots and pencil_shade reads them through the same
// union members.
enum : KtNat32 { kD = 0, kR, kV, kW, kH, kXMin, kXMax, kYMin, kYMax, kPencilUniforms };

// Reads a view parameter of three floats; false when the view answers none.
bool view_triple(KtNat32 id, V3 *out) {
  // Starting from an empty value lets a call that succeeds without giving a pointer count as a
  // failure. *out is then untouched and keeps the caller's fallback.
  _data v = ki::data_none();
  if (KiViewGetParameter(nullptr, id, &v) != 0 || !v.value.ptr) return false;
  const auto *f = static_cast<const KtFloat *>(v.value.ptr);
  *out = V3{f[0], f[1], f[2]};
  return true;
}

}  // namespace

// Builds the line of sight D, R across it and V at right angles to both. For an eye at (0,0,5)
// looking at the origin with up (0,1,0), D is (0,0,-1), R is (1,0,0) and V is (0,-1,0), so V
// points against up.
void pencil_axes(KtVector eye, KtVector look, KtVector up_given, KtVector axes[3]) {
  V3 up = of(up_given);
  const V3 along = sub(of(look), of(eye));
  // An eye on its look-at point has no line of sight: look along z.
  const V3 D = length(along) > 0 ? unit(along) : V3{0, 0, 1};
  // As up nears the line of sight, the cross product below shrinks towards zero and gives no
  // direction. Looking along x with up (1,0,0), for instance, z is used instead.
  if (std::fabs(dot(D, up)) > 0.999) up = up.z < 0.999 ? V3{0, 0, 1} : V3{0, 1, 0};
  // V needs no scaling, since D and R are unit vectors at right angles.
  const V3 R = unit(cross(D, up)), V = cross(D, R);
  axes[0] = to_vector(D), axes[1] = to_vector(R), axes[2] = to_vector(V);
}

namespace {

// Prepares what pencil_shade needs for every sample: the view axes and the sub-image limits. It
// has to run first, and it leaves the uniforms alone if either count is too small.
KtStatus pencil_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kPencilArgs || d->uniform_count < kPencilUniforms) return 0;
  // If nothing can be read, eye and look coincide and the axes become D = (0,0,1), R = (0,1,0) and
  // V = (-1,0,0).
  V3 eye{0, 0, 0}, look{0, 0, 0}, up{1, 0, 0};
  // A read that fails leaves it and every later one at its fallback.
  bool read = view_triple(KI_VIEW_PARAM_FROM, &eye);
  read = read && view_triple(KI_VIEW_PARAM_TO, &look);
  if (!(read && view_triple(KI_VIEW_PARAM_UP, &up))) up = V3{1, 0, 0};
  KtVector axes[3];
  pencil_axes(to_vector(eye), to_vector(look), to_vector(up), axes);
  for (KtNat32 i = 0; i < 3; ++i) d->uniforms[kD + i].value.vector = axes[i];
  KtNat32 rect[4] = {1, 0, 1, 0};  // empty: nothing is stored without a sub-image
  // The limits are in the order x min, x max, y min, y max. They are set back to empty on failure
  // in case the call has already changed some.
  if (KiViewGetSubImage(nullptr, rect) != 0) rect[0] = rect[2] = 1, rect[1] = rect[3] = 0;
  // Both limits are inclusive, hence the 1: columns 10 to 19 give a width of 10, and the empty
  // range 1 to 0 gives 0. The conversion to signed comes first so that the subtraction cannot
  // wrap.
  d->uniforms[kW].value.int32 = KtInt32(rect[1]) - KtInt32(rect[0]) + 1;
  d->uniforms[kH].value.int32 = KtInt32(rect[3]) - KtInt32(rect[2]) + 1;
  d->uniforms[kXMin].value.nat32 = rect[0];
  d->uniforms[kXMax].value.nat32 = rect[1];
  d->uniforms[kYMin].value.nat32 = rect[2];
  d->uniforms[kYMax].value.nat32 = rect[3];
  return 0;
}

KtStatus pencil_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!g) return 0;
  // White is set before the remaining checks, so the surface is painted even when no direction can
  // be stored.
  g->Co = KtColour{1, 1, 1};
  if (!d || d->arg_count < kPencilArgs || d->uniform_count < kPencilUniforms) return 0;
  auto *field = static_cast<KtFloat *>(d->args[kField].value.ptr);
  const auto u = [d](KtNat32 i) -> const KtDataValue & { return d->uniforms[i].value; };
  // Negative pixels must be turned away before the unsigned conversion, which would make them
  // huge.
  if (!field || g->xp < 0 || g->yp < 0) return 0;
  const KtNat32 x = KtNat32(g->xp), y = KtNat32(g->yp);
  // Pixels outside the sub-image have no slot in the field. The empty range from pencil_uniforms
  // rejects every pixel here, as none is both at least 1 and at most 0.
  if (x < u(kXMin).nat32 || x > u(kXMax).nat32 || y < u(kYMin).nat32 || y > u(kYMax).nat32) return 0;
  const V3 D = of(u(kD).vector), R = of(u(kR).vector), V = of(u(kV).vector);
  // A missing normal is taken as D, so the next line chooses R.
  const V3 N = g->N ? of(*g->N) : D;
  // A direction at right angles to both the line of sight and the normal lies in the surface and
  // keeps its depth. A surface seen head-on has no single such direction, so R stands in.
  const V3 T = std::fabs(dot(D, N)) > 0.99999 ? R : unit(cross(D, N));
  KtFloat s = 0, t = 0;
  if (std::fabs(dot(D, T)) <= 0.999) {
    // Removes any remaining part along D before measuring against the screen axes. With D =
    // (0,0,-1), R = (1,0,0), V = (0,-1,0) and normal (1,0,0), T is (0,-1,0) and the pair stored is
    // (0, 1).
    const V3 flat = unit(sub(T, mul(D, dot(D, T))));
    s = KtFloat(dot(flat, R));
    t = KtFloat(dot(flat, V));
  }
  // The field is indexed from the sub-image's corner, row by row, and the caller must supply 2 x
  // width x height floats. With a corner at (10,20) and width 100, pixel (12,21) starts at 2 x (2
  // + 100) = 204.
  const size_t at = 2 * (size_t(x - u(kXMin).nat32) + size_t(y - u(kYMin).nat32) * size_t(u(kW).int32));
  // Samples of one pixel may be shaded on two threads at once; the last store stays.
  std::atomic_ref<KtFloat>(field[at]).store(s, std::memory_order_relaxed);
  std::atomic_ref<KtFloat>(field[at + 1]).store(t, std::memory_order_relaxed);
  return 0;
}

// The pointers default to none, and without a vector field pencil_shade just paints white.
const Param kPencilParams[] = {own("vector field", KI_TYPE_POINTER, none(), 49),
                               own("object field", KI_TYPE_POINTER, none(), 50)};
const Param kPencilUniformDefs[] = {uniform(KI_TYPE_VECTOR), uniform(KI_TYPE_VECTOR), uniform(KI_TYPE_VECTOR),
                                    uniform(KI_TYPE_INT32),  uniform(KI_TYPE_INT32),  uniform(KI_TYPE_NAT32),
                                    uniform(KI_TYPE_NAT32),  uniform(KI_TYPE_NAT32),  uniform(KI_TYPE_NAT32)};
constexpr const char *kPencilGlobals[] = {"Co", "N", "xp", "yp"};

/* ---- "npr simple wood" -------------------------------------------------------------------------------- */

enum : KtNat32 { kScale = 0, kLight, kDark, kAxisPoint, kAxis, kNoise, kWoodArgs };
enum : KtNat32 { kInverseScale = 0, kUnitAxis, kWoodUniforms };

KtStatus wood_uniforms(void *data) {
  auto *d = static_cast<KtShaderData *>(data);
  if (!d || d->arg_count < kWoodArgs || d->uniform_count < kWoodUniforms) return 0;
  const KtFloat scale = d->args[kScale].value.flt;
  // A scale within 0.0001 of zero gets a fixed large factor instead of a division by almost
  // nothing. Otherwise the scale is the ring spacing: 2 gives 0.5, one ring every two units.
  d->uniforms[kInverseScale].value.flt = std::fabs(scale) < 0.0001f ? 10000.0f : 1.0f / scale;
  const V3 axis = of(d->args[kAxis].value.vector);
  // An axis this short has no dependable direction, so z is used. wood_shade relies on the unit
  // length when it subtracts a * a.
  d->uniforms[kUnitAxis].value.vector = length(axis) < 0.001 ? KtVector{0, 0, 1} : to_vector(unit(axis));
  return 0;
}

// Turns the distance from the axis, shifted by noise, into a position within one ring, and that
// into a blend of the two colours. It relies on wood_uniforms having run.
KtStatus wood_shade(KtShaderProto *, void *globals, void *data) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const auto *d = static_cast<const KtShaderData *>(data);
  if (!g || !g->Pw || !d || d->arg_count < kWoodArgs || d->uniform_count < kWoodUniforms) return 0;
  const KtPoint &o = d->args[kAxisPoint].value.point;
  const KtVector off{g->Pw->x - o.x, g->Pw->y - o.y, g->Pw->z - o.z};
  const KtVector &axis = d->uniforms[kUnitAxis].value.vector;
  // a is the offset's length along the axis, and Pythagoras gives the distance from it: offset
  // (3,4,0) with axis (1,0,0) gives a = 3, r2 = 25 - 9 = 16 and r = 4.
  const KtFloat a = off.x * axis.x + off.y * axis.y + off.z * axis.z;
  const KtFloat r2 = off.x * off.x + off.y * off.y + off.z * off.z - a * a;
  // For a point on the axis, rounding can leave r2 slightly below zero, and its square root would
  // be NaN.
  const KtFloat r = r2 > 0 ? std::sqrt(r2) : 0;
  // The noise is sampled relative to the axis point, so the disturbance moves along with it.
  const KtPoint p{10 * off.x, 10 * off.y, 10 * off.z};
  const KtFloat v = KiNoise3(&p) * d->args[kNoise].value.flt + r * d->uniforms[kInverseScale].value.flt;
  // The remainder keeps the sign of v, so a negative one is raised by 1: -0.25 becomes 0.75, and
  // the rings carry on without a mirror image at zero.
  KtFloat f = std::fmod(v, 1.0f);
  if (v < 0) f += 1;
  // k climbs slowly to 1 at f = 0.8, stays there until 0.83 and falls back to 0 by 0.9. Each ring
  // thus brightens gently and darkens quickly, and as k is 0 at both ends there is no jump from
  // one ring to the next.
  const KtFloat l = KiSmoothStep(0, 0.8, f), h = KiSmoothStep(0.83, 0.9, f), k = (1 - h) * l;
  const KtColour &light = d->args[kLight].value.colour, &dark = d->args[kDark].value.colour;
  g->Co = KtColour{dark.r + k * (light.r - dark.r), dark.g + k * (light.g - dark.g), dark.b + k * (light.b - dark.b)};
  return 0;
}

// The rows follow the order of kScale to kNoise. rgb is also used for the point and the vector,
// simply as three floats.
const Param kWoodParams[] = {
    own("scale", KI_TYPE_FLOAT, num(1.0), 49),
    own("light wood colour", KI_TYPE_COLOUR, rgb(1.0f, 0.965f, 0.8f), 50),
    own("dark wood colour", KI_TYPE_COLOUR, rgb(0.98f, 0.85f, 0.53f), 51),
    own("point on axis", KI_TYPE_POINT, rgb(0, 0, 0), 52),
    own("axis direction", KI_TYPE_VECTOR, rgb(1, 0, 0), 53),
    own("noise", KI_TYPE_FLOAT, num(0.5), 54),
};
const Param kWoodUniformDefs[] = {uniform(KI_TYPE_FLOAT), uniform(KI_TYPE_VECTOR)};
constexpr const char *kWoodGlobals[] = {"Co", "Pw"};

}  // namespace

KtStatus register_pencil_seed() {
  return register_shader({.name = "pencil seed",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kPencilParams,
                          .uniforms = kPencilUniformDefs,
                          .globals = kPencilGlobals,
                          .flags = flags_with(3, 0),
                          .roles = {.preview = pencil_shade, .full = pencil_shade, .uniforms = pencil_uniforms},
                          .capabilities = kColourCapability});
}

// Preview and full rendering share wood_shade, so both depend on wood_uniforms being registered
// beside it.
KtStatus register_simple_wood() {
  return register_shader({.name = "npr simple wood",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kWoodParams,
                          .uniforms = kWoodUniformDefs,
                          .globals = kWoodGlobals,
                          .flags = {2, 0, 4, 35, 0, 1, 0, 0, 0},
                          .roles = {.preview = wood_shade, .full = wood_shade, .uniforms = wood_uniforms},
                          .capabilities = kColourCapability});
}

}  // namespace kinpr
