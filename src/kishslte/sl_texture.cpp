// Texture spaces and wrapped images: the planar texture spaces ("x plane", "y plane",
// "z plane", "arbitrary plane", "auto axis", "local auto axis", "auto plane"), the
// spaces that work on coordinates the surface already has ("uv", "layout",
// "transformation", "none") and the colours that wrap a picture over the surface's s
// and t ("wrapped image", "wrapped filtered image").

#include <cmath>
#include <cstring>

#include "ki_support.hpp"
#include "ki_texture.h"
#include "kimemman.h"
#include "kixform.h"
#include "sl_internal.h"

namespace {

using namespace ki::shframe;

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kOwnDimension = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_DIMENSION;
// Flags of the arguments that the uniforms functions fill in themselves, such as the transform
// copy of "layout" and the resolution of the wrapped images.
constexpr KtBitfield kPredefined = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtBitfield kSoftwareUniform = KI_PARAM_TYPE_UNIFORM;
// For uniforms that the Cg and GLSL texts below refer to by name. A uniform read by the C++
// functions alone keeps kSoftwareUniform, the default of uniform().
constexpr KtBitfield kProgramUniform = KI_PARAM_TYPE_UNIFORM | KI_PARAM_TYPE_CG | KI_PARAM_TYPE_OPENGL2;
constexpr KtBitfield kProgramTexture = kProgramUniform | KI_PARAM_TYPE_TEXTURE;
constexpr KtNat32 kTextureSpaceKind = 4;
constexpr KtNat32 kTransform2DKind = 250;
constexpr KtNat32 kFlagWord5 = 5;
constexpr KtNat32 kWorldDerivatives = 1;  // flag word 5: the derivatives are world vectors
constexpr KtNat32 kProgramTexCoords = 0x600u;

constexpr Param uniform(const char *name, KtType type, KtBitfield flags = kSoftwareUniform) {
  return Param{.source = Source::uniform, .name = name, .type = type, .flags = flags};
}
constexpr Param scale_param(const char *name, KtNat32 uid, KtNat32 version = KI_VERSION_RAVD56) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(1), .version = version, .uid = uid,
               .range = at_least(0)};
}
// A standard argument taken as a derived copy of the dictionary's definition.
constexpr Param standard_from(KtNat32 uid, KtNat32 version) {
  // The same number goes into uid and own_uid, so the derived copy keeps the standard argument's
  // number. file_name_param is the exception that gives the two different values.
  return Param{.source = Source::standard, .version = version, .uid = uid, .own_uid = uid};
}

KtFloat float_arg(const KtShaderData *d, KtNat32 i) { return d->args[i].value.flt; }
// Returns a reference, so the uniforms functions assign through it and the shader functions read
// through it. The index must name a slot whose declared type is a float, because the value is a
// union member chosen by the caller.
KtFloat &float_uniform(KtShaderData *d, KtNat32 i) { return d->uniforms[i].value.flt; }
void *&ptr_uniform(KtShaderData *d, KtNat32 i) { return d->uniforms[i].value.ptr; }

constexpr KtNat32 kTextureSpaceCapabilities[] = {kTextureSpaceKind};
constexpr KtNat32 kTransformSpaceCapabilities[] = {kTextureSpaceKind, kTextureSpaceKind, kTransform2DKind};
constexpr KtNat32 kColourCapabilities[] = {sl::kColourKind};

/* ---- planar texture spaces ----------------------------------------------------------------------- */

constexpr const char *kPlaneGlobals[] = {"P", "s", "t", "dPds", "dPdt", "ds", "dt"};
constexpr const char *kAutoAxisGlobals[] = {"Pw", "N", "s", "t", "dPds", "dPdt", "ds", "dt"};

// Uniform 0 = 1 / scale, uniform 1 = scale; a scale of exactly 0 gives 1 in both.
void scale_uniforms(KtShaderData *d) {
  // A scale of 4 stores 0.25 and 4. The reciprocal multiplies coordinates for every point shaded,
  // which saves a division there, and the scale itself becomes ds and dt. Replacing 0 by 1 in both
  // keeps the two consistent and avoids dividing by zero.
  const KtFloat scale = float_arg(d, 0);
  float_uniform(d, 0) = scale != 0.0f ? 1.0f / scale : 1.0f;
  float_uniform(d, 1) = scale != 0.0f ? scale : 1.0f;
}
KtStatus ki_uniforms_function_x_plane_texture_space(void *data) {
  scale_uniforms(sl::data_of(data));
  return 0;
}
KtStatus ki_uniforms_function_y_plane_texture_space(void *data) {
  scale_uniforms(sl::data_of(data));
  return 0;
}
KtStatus ki_uniforms_function_z_plane_texture_space(void *data) {
  scale_uniforms(sl::data_of(data));
  return 0;
}
KtStatus ki_uniforms_function_auto_axis_texture_space(void *data) {
  scale_uniforms(sl::data_of(data));
  return 0;
}

// Writes the whole result of a planar space. dPds and dPdt are pointers in the globals, so the
// vectors they point at are overwritten, not the pointers. The vectors are unit directions and ds
// and dt carry the length: with s = x / scale, moving one unit of s moves scale units along dPds.
// A change to the sign of a coordinate in a caller needs the same change in its vector.
inline void write_plane(KtShaderGlobals *g, KtFloat s, KtFloat t, KtVector dPds, KtVector dPdt, KtFloat scale) {
  g->s = s;
  g->t = t;
  *g->dPds = dPds;
  *g->dPdt = dPdt;
  g->ds = g->dt = scale;
}

KtStatus ki_shader_function_x_plane_texture_space(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  KtShaderData *d = sl::data_of(data);
  const KtFloat k = float_uniform(d, 0);
  // With a scale of 2 the point (7, 2, 3) gives s = 1 and t = -1.5; x plays no part. t is negated
  // because it grows down the z axis, which is what the vector (0, 0, -1) says.
  write_plane(g, k * g->P->y, -k * g->P->z, {0, 1, 0}, {0, 0, -1}, float_uniform(d, 1));
  return 0;
}
KtStatus ki_shader_function_y_plane_texture_space(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  KtShaderData *d = sl::data_of(data);
  const KtFloat k = float_uniform(d, 0);
  // s grows towards -x, which is to the right for someone looking at the plane from its positive y
  // side with z up. Using +x here would mirror the picture.
  write_plane(g, -k * g->P->x, -k * g->P->z, {-1, 0, 0}, {0, 0, -1}, float_uniform(d, 1));
  return 0;
}
KtStatus ki_shader_function_z_plane_texture_space(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  KtShaderData *d = sl::data_of(data);
  const KtFloat k = float_uniform(d, 0);
  // Here y takes the place of z as the upward direction: s follows x and t runs down y. With a
  // scale of 2 the point (4, 6, 9) gives s = 2 and t = -3.
  write_plane(g, k * g->P->x, -k * g->P->y, {1, 0, 0}, {0, -1, 0}, float_uniform(d, 1));
  return 0;
}

// The face of the largest component of n; ties go to y over x and to z over both. The
// face is positive when its component is >= 0 or not a number.
KtStatus ki_shader_function_auto_axis_texture_space(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  KtShaderData *d = sl::data_of(data);
  const KtFloat k = float_uniform(d, 0), scale = float_uniform(d, 1);
  const KtVector n = *g->N;
  const KtPoint q = *g->Pw;
  const KtFloat ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
  // Both tests are strict, which is what settles the ties: for the normal (0.6, 0.6, 0.2) the x
  // test fails and ay > az picks the y face, and for equal sizes of all three both tests fail and
  // the z face is left.
  if (ax > ay && ax > az) {
    // Written as !(n.x < 0) and not as n.x >= 0 so that a NaN lands on the positive face. The
    // negative face reverses s and leaves t alone, so a picture reads the right way round from
    // either side.
    if (!(n.x < 0)) write_plane(g, k * q.y, -k * q.z, {0, 1, 0}, {0, 0, -1}, scale);
    else write_plane(g, -k * q.y, -k * q.z, {0, -1, 0}, {0, 0, -1}, scale);
  } else if (ay > az) {
    if (!(n.y < 0)) write_plane(g, -k * q.x, -k * q.z, {-1, 0, 0}, {0, 0, -1}, scale);
    else write_plane(g, k * q.x, -k * q.z, {1, 0, 0}, {0, 0, -1}, scale);
  } else {
    // The negative z face reverses t where the x and y faces reverse s. One reversal is enough to
    // keep the picture from being mirrored when it is seen from below.
    if (!(n.z < 0)) write_plane(g, k * q.x, -k * q.y, {1, 0, 0}, {0, -1, 0}, scale);
    else write_plane(g, k * q.x, k * q.y, {1, 0, 0}, {0, 1, 0}, scale);
  }
  return 0;
}

// Shared by the three fixed planes and "local auto axis". Argument 0 must stay the scale, since
// scale_uniforms reads it by position.
const Param kPlaneParams[] = {scale_param("scale", 49)};
const Param kPlaneUniforms[] = {uniform("Unnamed", KI_TYPE_FLOAT), uniform("Unnamed", KI_TYPE_FLOAT)};

const Param kAutoAxisParams[] = {
    standard_from(10072, KI_VERSION_RAVD71),
    scale_param("scale", 51),
    Param{.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = 10001},
};
// The numbers are positions in kAutoAxisParams, not uids: 0, 2 and 1 are the RAVD71, RAVD60 and
// RAVD56 definitions of one argument, the scale. Adding or moving an entry of that table means
// renumbering this row.
const History kAutoAxisHistories[] = {{0, 2, 1}};

// Builds the record of a fixed plane. The same function serves as preview and full, so both give
// identical coordinates, and the three planes differ just in name, shader function and uniforms
// function.
Shader plane_shader(const char *name, KtShaderExecuteFunc f, KtShaderDataMethod uniforms) {
  return Shader{.name = name,
                .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
                .version = KI_VERSION_RAVD56,
                .params = kPlaneParams,
                .uniforms = kPlaneUniforms,
                .globals = kPlaneGlobals,
                .flags = {3, 0, 4, 0x23, 0, 0, 0, 0, 0},
                .roles = {.preview = f, .full = f, .uniforms = uniforms},
                .capabilities = kTextureSpaceCapabilities};
}

/* ---- "cylindrical" and "spherical" ------------------------------------------------------------------- */

constexpr KtFloat kPiF = 3.1415927f;

inline KtVector sub(const KtPoint &a, const KtPoint &b) { return KtVector{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline KtFloat dot3(const KtVector &a, const KtVector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline KtVector cross3(const KtVector &a, const KtVector &b) {
  return KtVector{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline KtVector scaled(const KtVector &v, KtFloat k) { return KtVector{v.x * k, v.y * k, v.z * k}; }
// The squares are summed in double, so components too small or too large to be squared in float
// still give a usable length. The callers compare the result with thresholds such as 0.001 to find
// degenerate vectors.
inline KtDouble length(const KtVector &v) {
  return std::sqrt(static_cast<KtDouble>(v.x) * v.x + static_cast<KtDouble>(v.y) * v.y +
                   static_cast<KtDouble>(v.z) * v.z);
}
// v / |v| with the length in double; a zero vector is left as it is (never NaN).
inline KtVector normalised(const KtVector &v) {
  // The test !(n > 0) also catches a NaN length, in which case v comes back unchanged. Callers
  // that need a true unit vector replace short vectors before they come here.
  const KtDouble n = length(v);
  if (!(n > 0)) return v;
  return KtVector{static_cast<KtFloat>(v.x / n), static_cast<KtFloat>(v.y / n), static_cast<KtFloat>(v.z / n)};
}
// A direction perpendicular to the axis a, for a degenerate reference direction.
inline KtVector fallback_direction(const KtVector &a) {
  // Each form has a zero dot product with a: -a.z * a.x + a.x * a.z for the first, -a.y * a.x +
  // a.x * a.y for the second. The second would vanish for an axis along z, hence the test: (0, 0,
  // 1) gives (-1, 0, 0), while (1, 0, 0) gives (0, 1, 0). The result has the length of its part of
  // a, so callers normalise it.
  if (std::fabs(a.x) < 0.001f && std::fabs(a.y) < 0.001f) return KtVector{-a.z, 0, a.x};
  return KtVector{-a.y, a.x, 0};
}
// An axis shorter than 0.001 is taken as having no direction and becomes z, the same as the
// default of axis_param.
inline KtVector unit_axis(const KtVector &v) {
  return length(v) < 0.001 ? KtVector{0, 0, 1} : normalised(v);
}
// An angle from its cosine: lo at or above 1, pi at or below -1.
inline KtFloat angle_of(KtFloat c, KtFloat lo) {
  // Rounding can push the dot product of two unit vectors slightly past 1 or -1, where acos would
  // return NaN. The caller's lo decides what an exact match gives: 0.001 for the cylinder's angle
  // and the sphere's height angle, 0 for the sphere's angle around the axis.
  if (c >= 1) return lo;
  if (c <= -1) return kPiF;
  return std::acos(c);
}

KtPoint &point_uniform(KtShaderData *d, KtNat32 i) { return d->uniforms[i].value.point; }
KtVector &vector_uniform(KtShaderData *d, KtNat32 i) { return d->uniforms[i].value.vector; }
KtPoint point_arg(const KtShaderData *d, KtNat32 i) { return d->args[i].value.point; }
KtVector vector_arg(const KtShaderData *d, KtNat32 i) { return d->args[i].value.vector; }

// Uniforms: 0 C, 1 1/C, 2 L, 3 1/L, 4 F, 5 A, 6 R, 7 Q, 8 radius in use.
KtStatus ki_uniforms_function_cylindrical_texture_space(void *data) {
  KtShaderData *d = sl::data_of(data);
  // The positions are those of kCylindricalParams: 0 and 1 the two scales, 2 the centre, 3 the
  // axis, 4 the origin, 5 the radius.
  const KtFloat sa = float_arg(d, 0), sl_ = float_arg(d, 1), radius = float_arg(d, 5);
  // The starting values are those of a scale of 0.000001, 2 pi times it and the reciprocal, so a
  // scale near zero gives a large finite repeat count and no division by zero.
  KtFloat c = 6.2831855e-6f, inv_c = 159154.94f;
  if (!(std::fabs(sa) < 1e-6f)) {
    // One turn is 2 pi, so s = angle / c runs over 1 / scale in a full turn: a scale of 0.5 puts
    // two copies of the picture around the cylinder.
    c = sa * 2 * kPiF;
    inv_c = 1.0f / c;
  }
  float_uniform(d, 2) = sl_ != 0.0f ? sl_ : 1.0f;
  float_uniform(d, 3) = sl_ != 0.0f ? 1.0f / sl_ : 1.0f;
  const bool use_radius = radius > 1e-6f;
  // With a radius the scale holds at that distance from the axis, and the shader function
  // completes the sum with the distance of the point. Both halves depend on uniform 8, so they
  // must be changed together.
  if (use_radius) {
    c *= radius;
    inv_c /= radius;
  }
  float_uniform(d, 0) = c;
  float_uniform(d, 1) = inv_c;
  d->uniforms[8].value.boolean = use_radius ? 1 : 0;
  const KtVector a = unit_axis(vector_arg(d, 3));
  const KtPoint centre = point_arg(d, 2), origin = point_arg(d, 4);
  // Projects the origin onto the axis line through the centre. Heights are measured from this foot
  // point, so t is 0 level with the origin and not level with the centre. For centre (0, 0, 0),
  // axis z and origin (1, 0, 5), along is 5 and the foot is (0, 0, 5).
  const KtFloat along = dot3(sub(origin, centre), a);
  const KtPoint foot{centre.x + along * a.x, centre.y + along * a.y, centre.z + along * a.z};
  KtVector r = sub(origin, foot);
  // An origin lying on the axis gives no reference direction, so some direction perpendicular to
  // the axis stands in. The angle is then still defined, though its starting point is arbitrary.
  if (length(r) < 0.001) r = fallback_direction(a);
  r = normalised(r);
  point_uniform(d, 4) = foot;
  vector_uniform(d, 5) = a;
  vector_uniform(d, 6) = r;
  // Q completes the frame: with axis (0, 0, 1) and R (1, 0, 0) it is (0, 1, 0). The shader
  // function uses its sign to tell the two halves of the turn apart.
  vector_uniform(d, 7) = normalised(cross3(a, r));
  return 0;
}

KtStatus ki_shader_function_cylindrical_texture_space(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  KtShaderData *d = sl::data_of(data);
  const KtPoint foot = point_uniform(d, 4);
  const KtVector a = vector_uniform(d, 5), ref = vector_uniform(d, 6), q = vector_uniform(d, 7);
  // 1, 2. The height along the axis and the radial vector.
  const KtVector dv = sub(*g->P, foot);
  // Splits the vector from the foot into a part along the axis and a part across it. This needs
  // the axis to have unit length, which unit_axis saw to.
  const KtFloat h = dot3(dv, a);
  const KtVector r = KtVector{dv.x - h * a.x, dv.y - h * a.y, dv.z - h * a.z};
  const auto rho = static_cast<KtFloat>(length(r));
  const bool on_axis = rho < 0.001f;
  // The distance is kept at 0.001 or more because it is divided by below. 999.99994 is the
  // matching reciprocal, so on the axis ur is shorter than a unit vector but finite.
  const KtFloat m = on_axis ? 0.001f : rho;
  const KtVector ur = on_axis ? scaled(r, 999.99994f) : scaled(r, 1.0f / m);
  // 3 to 5. The angle from the reference direction, growing towards Q.
  const KtFloat theta = angle_of(dot3(ur, ref), 0.001f);
  KtFloat c = float_uniform(d, 0), inv_c = float_uniform(d, 1);
  // With a radius, s becomes angle * distance / (2 pi * scale * radius), an arc length, so the
  // picture keeps its size as the distance changes. For a radius of 2, a point 4 away from the
  // axis gets twice the s it would get at 2. The later product c * m then cancels the distance and
  // leaves ds constant.
  if (d->uniforms[8].value.boolean) {
    c /= m;
    inv_c *= m;
  }
  // acos covers half a turn, and the sign against Q selects the other half. For scale 1, R = x and
  // Q = y, a point on +y has angle pi / 2 and s = 0.25; one on -y has the same angle but s = 0.75.
  // A point exactly on the reference direction takes the second branch, so s is just under a full
  // turn and not 0.
  g->s = dot3(dv, q) > 0 ? theta * inv_c : (2 * kPiF - theta) * inv_c;
  // Negative because t grows down the axis, in step with dPdt, which is the reversed axis.
  g->t = -float_uniform(d, 3) * h;
  *g->dPds = on_axis ? q : normalised(cross3(a, ur));
  *g->dPdt = KtVector{-a.x, -a.y, -a.z};
  // The length of surface covered by one unit of s: the angle for one unit is c, and an arc of
  // that angle at distance m is c * m long.
  g->ds = c * m;
  g->dt = float_uniform(d, 2);
  return 0;
}

// Uniforms: 0 La, 1 1/La, 2 Lo, 3 1/Lo, 4 U, 5 R, 6 Q, 7 radius in use.
KtStatus ki_uniforms_function_spherical_texture_space(void *data) {
  KtShaderData *d = sl::data_of(data);
  const KtFloat lat = float_arg(d, 0), lon = float_arg(d, 1), radius = float_arg(d, 5);
  // These are the values for a scale of 0.000001 in both directions: 2 pi times it around the axis
  // and pi times it from pole to pole. They stay in force for scales below that limit.
  KtFloat la = 6.2831855e-6f, inv_la = 159154.94f, lo = 3.1415927e-6f, inv_lo = 318309.88f;
  // The argument called latitude scales the full turn around the axis, 2 pi, and so ends up in s.
  // The one called longitude scales the half turn between the poles, pi, and ends up in t.
  if (!(lat < 1e-6f)) la = lat * 2 * kPiF, inv_la = 1.0f / la;
  if (!(lon < 1e-6f)) lo = lon * kPiF, inv_lo = 1.0f / lo;
  const bool use_radius = radius > 1e-6f;
  // The scale and its reciprocal are changed in opposite directions so that their product stays 1.
  // The shader function then applies the distance from the centre the same way.
  if (use_radius) {
    la *= radius, lo *= radius;
    inv_la /= radius, inv_lo /= radius;
  }
  float_uniform(d, 0) = la, float_uniform(d, 1) = inv_la;
  float_uniform(d, 2) = lo, float_uniform(d, 3) = inv_lo;
  d->uniforms[7].value.boolean = use_radius ? 1 : 0;
  const KtVector a = unit_axis(vector_arg(d, 4));
  // The reference direction goes from the centre to the origin. If the two points coincide, a
  // direction perpendicular to the axis is used.
  KtVector r = sub(point_arg(d, 3), point_arg(d, 2));
  if (length(r) < 0.001) r = fallback_direction(a);
  r = normalised(r);
  KtVector q = cross3(a, r);
  // The cross product vanishes when the origin lies along the axis as seen from the centre. The
  // fallback is perpendicular to the axis, and so to r as well.
  if (length(q) < 0.001) q = fallback_direction(a);
  q = normalised(q);
  // The pole is rebuilt from R and Q and is not the axis as given: it is the axis with its part
  // along R removed. The origin therefore always lies on the equator. With axis (0, 0, 1) and R
  // (1, 0, 0), Q is (0, 1, 0) and the pole comes back as (0, 0, 1).
  vector_uniform(d, 4) = normalised(cross3(r, q));
  vector_uniform(d, 5) = r;
  vector_uniform(d, 6) = q;
  return 0;
}

KtStatus ki_shader_function_spherical_texture_space(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  KtShaderData *d = sl::data_of(data);
  // The centre is read from the argument itself and has no uniform, so uniform slots 4 to 6 are
  // the three vectors of the frame.
  const KtPoint centre = d->args[2].value.point;
  const KtVector u = vector_uniform(d, 4), ref = vector_uniform(d, 5), q = vector_uniform(d, 6);
  const KtVector dv = sub(*g->P, centre);
  const KtFloat h = dot3(dv, u);
  const KtVector r = KtVector{dv.x - h * u.x, dv.y - h * u.y, dv.z - h * u.z};
  const auto rho = static_cast<KtFloat>(length(r));
  // rho is the distance from the pole axis, and delta below is the distance from the centre. The
  // first sets the size of a step around the axis, the second that of a step between the poles.
  const KtFloat m = rho < 0.001f ? 0.001f : rho;
  const KtFloat theta = angle_of(dot3(scaled(r, 1.0f / m), ref), 0.0f);
  KtFloat la = float_uniform(d, 0), inv_la = float_uniform(d, 1), lo = float_uniform(d, 2),
          inv_lo = float_uniform(d, 3);
  const auto delta = static_cast<KtFloat>(length(dv));
  KtFloat phi = 0.001f;
  // At the centre itself there is no direction to measure, so phi keeps its small starting value
  // and the divisions by delta are skipped.
  if (!(delta < 0.001f)) {
    // The sign makes phi run from the pole opposite U, where h = -delta, up to pi at U. At a scale
    // of 1 a point on the equator has phi = pi / 2 and t = -0.5, and the pole U has t = -1.
    phi = angle_of(-h / delta, 0.001f);
    // With a radius the coordinates grow with the distance from the centre, so the picture has the
    // same size on spheres of different sizes. At delta equal to the radius the factors cancel and
    // the result is that of radius 0.
    if (d->uniforms[7].value.boolean) {
      la /= delta, lo /= delta;
      inv_la *= delta, inv_lo *= delta;
    }
  }
  // The same choice of half turn as for the cylinder. Since angle_of is given 0 here, a point on
  // the reference direction gets the full turn, s = 1 at a scale of 1.
  g->s = dot3(dv, q) > 0 ? theta * inv_la : (2 * kPiF - theta) * inv_la;
  g->t = -phi * inv_lo;
  // On the pole axis u and dv are parallel and their cross product gives no direction. Fixed
  // vectors of the frame and a length of 1 are written instead, so the derivatives stay usable.
  if (rho < 0.001f) {
    g->ds = g->dt = 1;
    *g->dPds = q;
    *g->dPdt = u;
  } else {
    // A circle of latitude has radius m, a meridian has radius delta, hence the different factors.
    // dPds must be written before dPdt, because the second cross product reads the first result
    // back through the pointer.
    g->ds = la * m;
    g->dt = delta * lo;
    *g->dPds = normalised(cross3(u, dv));
    *g->dPdt = normalised(cross3(*g->dPds, dv));
  }
  return 0;
}

// The three numbers of the default go through rgb(), the helper for a three-part value, although
// the type is a point. The flags default to a dimension; the older definitions of the same points
// pass kOwn to leave that out.
constexpr Param point_param(const char *name, KtNat32 uid, KtFloat x, KtFloat y, KtFloat z, KtNat32 version,
                            KtBitfield flags = kOwnDimension) {
  return Param{.name = name, .type = KI_TYPE_POINT, .flags = flags, .def = rgb(x, y, z), .version = version,
               .uid = uid, .range = any_value()};
}
constexpr Param axis_param(KtNat32 uid) {
  return Param{.name = "axis direction", .type = KI_TYPE_VECTOR, .flags = kOwn, .def = rgb(0, 0, 1),
               .version = KI_VERSION_RAVD56, .uid = uid, .range = any_value(), .hint = between(-1, 1)};
}
constexpr Param radius_param() {
  return Param{.name = "radius", .type = KI_TYPE_FLOAT, .flags = kOwnDimension, .def = num(0),
               .version = KI_VERSION_RAVD75, .uid = 54, .range = at_least(0)};
}
// The first six entries are the arguments the functions above read by index, 0 to 5. The older
// definitions of "origin" and "centre point" come after them so that those indices are not
// disturbed.
const Param kCylindricalParams[] = {
    scale_param("scale around axis", 49),
    scale_param("scale along axis", 50),
    point_param("centre point", 51, 0, 0, 0, KI_VERSION_RAVD72),
    axis_param(52),
    point_param("origin", 53, 1, 0, 0, KI_VERSION_RAVD72),
    radius_param(),
    point_param("origin", 56, 1, 0, 0, KI_VERSION_RAVD56, kOwn),
    point_param("centre point", 55, 0, 0, 0, KI_VERSION_RAVD56, kOwn),
};
// Pairs of positions in the table above: 2 and 7 are the newer and older "centre point", 4 and 6
// the newer and older "origin".
const History kCylindricalHistories[] = {{2, 7}, {4, 6}};
// The order and types must follow the list of uniforms given above the uniforms function: four
// floats, a point, three vectors and the boolean.
const Param kCylindricalUniforms[] = {uniform("Unnamed", KI_TYPE_FLOAT), uniform("Unnamed", KI_TYPE_FLOAT),
                                      uniform("Unnamed", KI_TYPE_FLOAT), uniform("Unnamed", KI_TYPE_FLOAT),
                                      uniform("Unnamed", KI_TYPE_POINT), uniform("Unnamed", KI_TYPE_VECTOR),
                                      uniform("Unnamed", KI_TYPE_VECTOR), uniform("Unnamed", KI_TYPE_VECTOR),
                                      uniform("Unnamed", KI_TYPE_BOOLEAN)};
// The order differs from the cylinder's: here the origin is argument 3 and the axis is argument 4.
// The spherical functions index accordingly, so neither table can be swapped for the other.
const Param kSphericalParams[] = {
    scale_param("latitude scale", 49),
    scale_param("longitude scale", 50),
    point_param("centre point", 51, 0, 0, 0, KI_VERSION_RAVD72),
    point_param("origin", 52, 1, 0, 0, KI_VERSION_RAVD72),
    axis_param(53),
    radius_param(),
    point_param("origin", 56, 1, 0, 0, KI_VERSION_RAVD56, kOwn),
    point_param("centre point", 55, 0, 0, 0, KI_VERSION_RAVD56, kOwn),
};
// The origin pair is 3 and 6 here, against 4 and 6 for the cylinder, because the axis and origin
// change places.
const History kSphericalHistories[] = {{2, 7}, {3, 6}};
const Param kSphericalUniforms[] = {uniform("Unnamed", KI_TYPE_FLOAT),  uniform("Unnamed", KI_TYPE_FLOAT),
                                    uniform("Unnamed", KI_TYPE_FLOAT),  uniform("Unnamed", KI_TYPE_FLOAT),
                                    uniform("Unnamed", KI_TYPE_VECTOR), uniform("Unnamed", KI_TYPE_VECTOR),
                                    uniform("Unnamed", KI_TYPE_VECTOR), uniform("Unnamed", KI_TYPE_BOOLEAN)};

/* ---- "uv" ------------------------------------------------------------------------------------------ */

KtStatus ki_uniforms_function_uv_texture_space(void *data) {
  KtShaderData *d = sl::data_of(data);
  for (KtNat32 i = 0; i < 2; ++i) {
    const KtFloat scale = float_arg(d, i);
    // Slots 0 and 1 take the reciprocals for u and v, slots 2 and 3 the scales themselves. Scales
    // of 2 and 0.5 store 0.5, 2, 2, 0.5.
    float_uniform(d, i) = scale != 0.0f ? 1.0f / scale : 1.0f;
    float_uniform(d, i + 2) = scale != 0.0f ? scale : 1.0f;
  }
  return 0;
}

KtStatus ki_shader_function_uv_texture_space(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  KtShaderData *d = sl::data_of(data);
  g->s = g->u * float_uniform(d, 0);
  // v is turned over, so t is 0 where v is 1. With v = 0.25 and a v scale of 0.5 the result is
  // 0.75 * 2 = 1.5. The negated dPdv given to dPdt belongs to this reversal.
  g->t = (1.0f - g->v) * float_uniform(d, 1);
  *g->dPds = *g->dPdu;
  const KtVector v = *g->dPdv;
  *g->dPdt = KtVector{-v.x, -v.y, -v.z};
  // Since s = u / scale, one unit of s covers scale units of u, and so the length grows by the
  // scale.
  g->ds = g->du * float_uniform(d, 2);
  g->dt = g->dv * float_uniform(d, 3);
  return 0;
}

const Param kUvParams[] = {scale_param("u scale", 49), scale_param("v scale", 50)};
const Param kUvUniforms[] = {uniform("Unnamed", KI_TYPE_FLOAT), uniform("Unnamed", KI_TYPE_FLOAT),
                             uniform("Unnamed", KI_TYPE_FLOAT), uniform("Unnamed", KI_TYPE_FLOAT)};
constexpr const char *kUvGlobals[] = {"s", "t", "dPds", "dPdt", "u", "v", "dPdu", "dPdv", "du", "dv", "ds", "dt"};

/* ---- "layout" and "transformation" -------------------------------------------------------------------- */

constexpr KtNat32 kLayoutTransformArg = 5, kTransformationTransformArg = 1;

// A new 2D texture space for the transform in uniform 0 (the old one destroyed first),
// and the shader's own copy of the transform in its predefined argument.
void rebuild_space(KtShaderData *d, KtTransform owned, KtNat32 predefined) {
  // Relies on uniform 0 being null or a space made here, which load_transform_space provides
  // before the first run. The old space is destroyed before the old transform it was given, and
  // the slot is cleared so that a failed creation leaves null.
  if (auto *old = static_cast<KtTextureSpace2D *>(ptr_uniform(d, 0))) KiTextureSpace2DDestroy(old);
  ptr_uniform(d, 0) = nullptr;
  if (KtTextureSpace2D *space = KiTextureSpace2DCreate()) {
    _data mode = ki::data_none();
    mode.type = KI_TYPE_ENUM;
    mode.value.enumeration = KI_TEXTURE_SPACE_2D_TRANSFORM;
    const _data transform = ki::data_ptr(owned);
    KiTextureSpace2DSetArg(space, 1, &mode);
    // Without a transform, because none was given or its creation failed, argument 12 is not set
    // and the space keeps whatever it was created with.
    if (owned) KiTextureSpace2DSetArg(space, 12, &transform);
    KiTextureSpace2DReset(space);
    ptr_uniform(d, 0) = space;
  }
  // This function takes ownership of the transform passed in: it stays in the predefined argument
  // until the next run or the unload function destroys it. It is stored even when no space could
  // be made, so it is not lost.
  if (auto *old = static_cast<KtTransform>(d->args[predefined].value.ptr)) KiTransformDestroy(old);
  d->args[predefined].value.ptr = owned;
}

KtStatus ki_uniforms_function_layout_texture_space(void *data) {
  KtShaderData *d = sl::data_of(data);
  d->flags[kFlagWord5] = 5;
  // The transform may be null when its creation fails; the steps that fill it are then skipped and
  // rebuild_space is given null.
  KtTransform t = KiTransformCreate();
  if (t) {
    const KtDoublePoint origin{0, 0, 0};
    const KtDoubleVector axis{0, 0, 1};
    const KtDoubleVector offset{static_cast<KtDouble>(float_arg(d, 3)), static_cast<KtDouble>(float_arg(d, 4)), 0};
    // Scale, rotation and offset are applied in this order. The order matters, as turning and
    // scaling by different factors in s and t do not give the same result when exchanged, and the
    // offset would otherwise be turned and scaled differently.
    KiTransformScale(t, float_arg(d, 1), float_arg(d, 2), 1);
    KiTransformRotateAxis(t, &origin, &axis, float_arg(d, 0));
    KiTransformTranslate(t, &offset);
  }
  rebuild_space(d, t, kLayoutTransformArg);
  return 0;
}

KtStatus ki_uniforms_function_transformation_texture_space(void *data) {
  KtShaderData *d = sl::data_of(data);
  d->flags[kFlagWord5] = 5;
  auto *given = static_cast<KtTransform>(d->args[0].value.ptr);
  // A copy is handed over because rebuild_space destroys its transform on the next run. Passing
  // the caller's own transform would destroy something this shader does not own.
  rebuild_space(d, given ? KiTransformCopy(given) : nullptr, kTransformationTransformArg);
  return 0;
}

// Without a 2D texture space (its creation failed) s and t are left as they are.
void transform_coordinates(void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  auto *space = static_cast<KtTextureSpace2D *>(ptr_uniform(sl::data_of(data), 0));
  if (!space) return;
  // z just fills the call's third coordinate; its value afterwards is dropped. The other values
  // are changed in place in the globals, which is how the result reaches the shaders that follow.
  KtInt32 z = 0;
  KiTextureSpace2DTransform(space, &g->s, &g->t, &z, &g->ds, &g->dt, g->dPds, g->dPdt);
}
KtStatus ki_shader_function_layout_texture_space(KtShaderProto *, void *globals, void *data) {
  transform_coordinates(globals, data);
  return 0;
}
KtStatus ki_shader_function_transformation_texture_space(KtShaderProto *, void *globals, void *data) {
  transform_coordinates(globals, data);
  return 0;
}

// Runs before the first uniforms call and makes both pointers null. rebuild_space and the unload
// function treat a non-null pointer as something to destroy, so leftover values would be destroyed
// as if they were objects.
KtStatus load_transform_space(void *data, KtNat32 predefined) {
  KtShaderData *d = sl::data_of(data);
  ptr_uniform(d, 0) = nullptr;
  d->args[predefined].value.ptr = nullptr;
  return 0;
}
KtStatus unload_transform_space(void *data, KtNat32 predefined) {
  KtShaderData *d = sl::data_of(data);
  // The counterpart of rebuild_space: the space goes first, then the transform that was set in it.
  // Clearing both pointers makes a second call do nothing.
  if (auto *space = static_cast<KtTextureSpace2D *>(ptr_uniform(d, 0))) KiTextureSpace2DDestroy(space);
  ptr_uniform(d, 0) = nullptr;
  if (auto *t = static_cast<KtTransform>(d->args[predefined].value.ptr)) KiTransformDestroy(t);
  d->args[predefined].value.ptr = nullptr;
  return 0;
}
KtStatus ki_load_function_layout_texture_space(void *data) { return load_transform_space(data, kLayoutTransformArg); }
KtStatus ki_unload_function_layout_texture_space(void *data) {
  return unload_transform_space(data, kLayoutTransformArg);
}
KtStatus ki_load_function_transformation_texture_space(void *data) {
  return load_transform_space(data, kTransformationTransformArg);
}
KtStatus ki_unload_function_transformation_texture_space(void *data) {
  return unload_transform_space(data, kTransformationTransformArg);
}

constexpr Param float_param(const char *name, KtNat32 uid, double def, Limits range) {
  return Param{.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(def), .version = KI_VERSION_RAVD56,
               .uid = uid, .range = range};
}
// The entry that holds the shader's own copy of the transform. Its position in the two tables
// below must match kLayoutTransformArg (5) and kTransformationTransformArg (1), because the code
// finds it by index and not by uid.
constexpr Param transform_arg(KtNat32 uid) {
  return Param{.name = "texture transformation 2d", .type = KI_TYPE_POINTER, .flags = kPredefined, .def = none(),
               .version = KI_VERSION_RAVD56, .uid = uid};
}
// Positions 0 to 4 are read by number in the uniforms function: rotation, the two scales, then the
// two offsets. The defaults, 0, 1, 1, 0, 0, describe a transform that changes nothing.
const Param kLayoutParams[] = {
    float_param("rotation", 49, 0, between(-180, 180)), float_param("s scale", 50, 1, any_value()),
    float_param("t scale", 51, 1, any_value()),         float_param("s offset", 52, 0, any_value()),
    float_param("t offset", 53, 0, any_value()),        transform_arg(12),
};
const Param kTransformationParams[] = {
    Param{.name = "transformation", .type = KI_TYPE_POINTER, .flags = kOwn, .def = none(),
          .version = KI_VERSION_RAVD56, .uid = 49},
    transform_arg(12),
};
const Param kSpaceUniform[] = {uniform("Unnamed", KI_TYPE_POINTER)};
constexpr const char *kLayoutGlobals[] = {"s", "t", "dPds", "dPdt", "ds", "dt"};

/* ---- "none" ----------------------------------------------------------------------------------------- */

// Flag word 5 at 8: the material counts as having no texture space.
KtStatus ki_uniforms_function_none_texture_space(void *data) {
  sl::data_of(data)->flags[kFlagWord5] = 8;
  return 0;
}
// Touches none of the globals, so s, t and the derivatives stay as an earlier step left them.
KtStatus ki_shader_function_none_texture_space(KtShaderProto *, void *, void *) { return 0; }

/* ---- "wrapped image" and "wrapped filtered image" ---------------------------------------------------- */

// Where each shader keeps its arguments and uniforms.
struct WrappedLayout {
  KtNat32 file_name, image, scale, aspect, width, height, softness, x_resolution, y_resolution, image_ptr, image_file,
      texture_ptr;
  KtNat32 filter_colour, max_s, max_t;  // the filtered shader only
  KtNat32 texture_info;                 // the uniform of the real-time texture record
  bool filtered;
};
// Fills the fields that the plain shader does not have. It is not a usable index, so code reading
// filter_colour, max_s or max_t must first test filtered.
constexpr KtNat32 kNone = ~0u;
// Initialised by position, so the order of the fields in the struct counts as well as the numbers.
// The image, for example, is entry 1 of kWrappedParams but entry 6 of kWrappedFilteredParams.
constexpr WrappedLayout kWrapped{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, kNone, kNone, kNone, 4, false};
constexpr WrappedLayout kWrappedFiltered{0, 6, 2, 3, 4, 5, 7, 8, 9, 10, 11, 14, 1, 12, 13, 5, true};
// Slots 0 to 3 mean the same in both shaders. Slot 4 does not: it is the filter colour in the
// filtered shader and the texture record in the plain one, so writing the colour without testing
// filtered would overwrite the record's pointer.
constexpr KtNat32 kTextureUniform = 0, kSoftnessUniform = 1, kSpaceUniformSlot = 2, kParamsUniform = 3,
                  kFilterColourUniform = 4;

void release_file_copy(KtShaderData *d, const WrappedLayout &l) {
  if (char *copy = d->args[l.image_file].value.string) KiDeallocate(copy);
  d->args[l.image_file].value.string = nullptr;
}

KtStatus wrapped_load(void *data, const WrappedLayout &l) {
  KtShaderData *d = sl::data_of(data);
  // Null tells the first uniforms run that there is no earlier texture or space to destroy.
  ptr_uniform(d, kTextureUniform) = nullptr;
  ptr_uniform(d, kSpaceUniformSlot) = nullptr;
  // The record is made once and kept until unload, while the texture and the 2D space are replaced
  // on each uniforms run. If its creation gives null, step 7 of the uniforms function is skipped.
  ptr_uniform(d, l.texture_info) = KiTextureInfoCreate();
  // States which parts the program texts need: they produce Co and read TexCoords.
  d->flags[7] = sl::kProgramCo | kProgramTexCoords;
  return 0;
}

KtStatus wrapped_unload(void *data, const WrappedLayout &l) {
  KtShaderData *d = sl::data_of(data);
  // Releases what load and the last uniforms run left behind. The texture and space slots are
  // cleared after their release, so neither can be destroyed twice.
  if (auto *t = static_cast<KtTexture *>(ptr_uniform(d, kTextureUniform))) KiTextureDestroy(t);
  ptr_uniform(d, kTextureUniform) = nullptr;
  release_file_copy(d, l);
  if (auto *space = static_cast<KtTextureSpace2D *>(ptr_uniform(d, kSpaceUniformSlot))) KiTextureSpace2DDestroy(space);
  ptr_uniform(d, kSpaceUniformSlot) = nullptr;
  if (auto *info = static_cast<KtTextureInfo *>(ptr_uniform(d, l.texture_info))) KiTextureInfoDestroy(info, 0);
  ptr_uniform(d, l.texture_info) = nullptr;
  return 0;
}

// A part that finds no memory (the name's copy, the texture space or its scale) is
// told in the system status word, which the shader database reads after a reset's
// uniforms: the shader would sample nothing, or in the wrong place. The other steps
// still run, so that the record is whole.
void no_memory_for_part() { KsSystemStatusOr(KI_STATUS_NO_MEMORY); }

KtStatus wrapped_uniforms(void *data, const WrappedLayout &l) {
  KtShaderData *d = sl::data_of(data);
  // 1. What the previous reset acquired.
  if (auto *t = static_cast<KtTexture *>(ptr_uniform(d, kTextureUniform))) KiTextureDestroy(t);
  ptr_uniform(d, kTextureUniform) = nullptr;
  release_file_copy(d, l);
  // 2. The picture: an image wins over a file name.
  KtTexture *texture = nullptr;
  auto *image = static_cast<KtImage *>(d->args[l.image].value.ptr);
  const char *file = d->args[l.file_name].value.string;
  // Cleared first so that a reset from an image to a file name does not leave the old image's
  // pointer in the argument.
  d->args[l.image_ptr].value.ptr = nullptr;
  if (image) {
    texture = KiTextureCreate(image, 3);
    // The image is only pointed at: no function here destroys it, unlike the texture made from it,
    // which belongs to uniform 0.
    d->args[l.image_ptr].value.ptr = image;
  } else if (file && file[0]) {
    texture = KiTextureRead(file, 3);
    // The terminating zero is counted, so the copy is a complete string: a name of 8 characters
    // takes 9 bytes. The copy is made whether or not the file could be read.
    const std::size_t n = std::strlen(file) + 1;
    if (auto *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)))) {
      std::memcpy(copy, file, n);
      d->args[l.image_file].value.string = copy;
    } else {
      no_memory_for_part();
    }
  }
  ptr_uniform(d, kTextureUniform) = texture;
  // 3. The resolution.
  KtInt32 width = 0, height = 0;
  // With no picture, or one that could not be read, the resolution is reported as 0 by 0. A
  // property that cannot be had leaves its own 0 as well.
  if (texture) {
    _data v = ki::data_none();
    if (KiTexturePropertyGet(texture, 0, &v) == 0) width = static_cast<KtInt32>(v.value.nat32);
    if (KiTexturePropertyGet(texture, 1, &v) == 0) height = static_cast<KtInt32>(v.value.nat32);
  }
  d->args[l.x_resolution].value.int32 = width;
  d->args[l.y_resolution].value.int32 = height;
  d->args[l.texture_ptr].value.ptr = texture;
  // 4. The softness factor.
  const KtDouble softness = float_arg(d, l.softness);
  KtFloat r = 0;
  // Turns the softness into the factor that wrapped_full applies to ds and dt. Below 0.001 it is
  // 0, which stands for point sampling and avoids a huge quotient; within 0.0001 of 1 it is
  // exactly 1, so that the equality test there works. Otherwise a softness of 2 gives 0.5 and one
  // of 0.5 gives 2.
  if (softness < 0.001) r = 0;
  else if (softness > 0.9999 && softness < 1.0001) r = 1;
  else r = static_cast<KtFloat>(1.0 / softness);
  float_uniform(d, kSoftnessUniform) = r;
  // 5. The size of one copy of the picture.
  const KtDouble w = float_arg(d, l.width), h = float_arg(d, l.height);
  // The guard replaces a height of 0.000001 or less by 0.000001 before the division. With scale 2,
  // width 3, height 1.5 and aspect 1, a is 2, sy is 3 and sx is 6, which is the scale times the
  // width.
  const KtFloat a = static_cast<KtFloat>(h > 0.000001 ? w / h : w / 0.000001);
  const KtFloat sy = float_arg(d, l.scale) * float_arg(d, l.height);
  const KtFloat sx = float_arg(d, l.aspect) * a * sy;
  // 6. The 2D texture space that maps s to s / Sx and t to t / Sy.
  if (auto *old = static_cast<KtTextureSpace2D *>(ptr_uniform(d, kSpaceUniformSlot))) KiTextureSpace2DDestroy(old);
  // Cleared before the new one is created, so that a failure leaves null and both shader functions
  // give black instead of using a destroyed space.
  ptr_uniform(d, kSpaceUniformSlot) = nullptr;
  if (KtTextureSpace2D *space = KiTextureSpace2DCreate()) {
    _data mode = ki::data_none();
    mode.type = KI_TYPE_ENUM;
    mode.value.enumeration = KI_TEXTURE_SPACE_2D_TRANSFORM;
    KiTextureSpace2DSetArg(space, 1, &mode);
    if (KtTransform t = KiTransformCreate()) {
      KiTransformScale(t, sx, sy, 1);
      const _data value = ki::data_ptr(t);
      KiTextureSpace2DSetArg(space, 12, &value);
      KiTransformDestroy(t);
    } else {
      no_memory_for_part();
    }
    KiTextureSpace2DReset(space);
    ptr_uniform(d, kSpaceUniformSlot) = space;
  } else {
    no_memory_for_part();
  }
  // 7. The real-time texture record.
  if (auto *info = static_cast<KtTextureInfo *>(ptr_uniform(d, l.texture_info))) {
    // The same zero is stored under 1 and 2, then the texture pointer under 0. The pointer may be
    // null when there is no picture.
    const _data zero = ki::data_nat32(0);
    KiTextureInfoSet(info, 1, &zero);
    KiTextureInfoSet(info, 2, &zero);
    const _data word0 = ki::data_ptr(texture);
    KiTextureInfoSet(info, 0, &word0);
    const _data source = ki::data_bits(2);
    KiTextureInfoSet(info, 14, &source);
    KtHPoint &params = d->uniforms[kParamsUniform].value.hpoint;
    // The order is crossed: x holds the factor for t and y the factor for s. The program texts
    // below read Params.y for TexCoords.x and Params.x for TexCoords.y, so the two places must be
    // changed together. With sx = 6 and sy = 3 the picture coordinate is (s / 6, t / 3).
    params.x = 1.0f / sy;
    params.y = 1.0f / sx;
  }
  // 8.
  if (l.filtered) {
    // Copies the colour into the uniform that the programs know as FilterColour. The software path
    // does not use it; filter_result reads the argument directly.
    d->uniforms[kFilterColourUniform].value.colour = d->args[l.filter_colour].value.colour;
    d->args[l.max_s].value.flt = float_arg(d, l.aspect);
    d->args[l.max_t].value.flt = 1.0f;
  }
  return 0;
}

// The saved coordinates, footprint and derivative vectors of the calling thread.
struct SavedFootprint {
  explicit SavedFootprint(KtShaderGlobals *g)
      : g(g), s(g->s), t(g->t), ds(g->ds), dt(g->dt), dPds(*g->dPds), dPdt(*g->dPdt) {}
  ~SavedFootprint() {
    g->s = s;
    g->t = t;
    g->ds = ds;
    g->dt = dt;
    *g->dPds = dPds;
    *g->dPdt = dPdt;
  }
  // Copying is ruled out because a second object would write the saved values back a second time,
  // perhaps over newer ones.
  SavedFootprint(const SavedFootprint &) = delete;
  SavedFootprint &operator=(const SavedFootprint &) = delete;
  KtShaderGlobals *g;
  KtFloat s, t, ds, dt;
  KtVector dPds, dPdt;
};

// Multiplies channel by channel: a sample of (0.5, 0.5, 0.5) with the filter (1, 0.5, 0) becomes
// (0.5, 0.25, 0). The early return also keeps kNone from being used as an index in the plain
// shader.
inline void filter_result(KtShaderGlobals *g, const KtShaderData *d, const WrappedLayout &l) {
  if (!l.filtered) return;
  const KtColour f = d->args[l.filter_colour].value.colour;
  g->Co = KtColour{g->Co.r * f.r, g->Co.g * f.g, g->Co.b * f.b};
}

// Without a 2D texture space (its creation failed) the picture is not placed: black.
KtStatus wrapped_preview(void *globals, void *data, const WrappedLayout &l) {
  KtShaderGlobals *g = sl::globals_of(globals);
  KtShaderData *d = sl::data_of(data);
  auto *space = static_cast<KtTextureSpace2D *>(ptr_uniform(d, kSpaceUniformSlot));
  if (!space) {
    g->Co = KtColour{0, 0, 0};
    return 0;
  }
  // The sampling call takes no coordinates as arguments, so the transformed ones are placed in the
  // globals for it and the old ones put back afterwards. Saving s and t is enough here, because
  // null is passed for the footprint and the derivatives and they are not changed.
  const KtFloat s = g->s, t = g->t;
  KiTextureSpace2DTransform(space, &g->s, &g->t, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Writes three channels starting at Co.r, the same number the texture was created with. It
  // depends on r, g and b lying next to each other.
  KiTextureSamplePoint(&g->Co.r, 3, static_cast<KtTexture *>(ptr_uniform(d, kTextureUniform)));
  g->s = s;
  g->t = t;
  filter_result(g, d, l);
  return 0;
}

KtStatus wrapped_full(void *globals, void *data, const WrappedLayout &l) {
  KtShaderGlobals *g = sl::globals_of(globals);
  KtShaderData *d = sl::data_of(data);
  auto *space = static_cast<KtTextureSpace2D *>(ptr_uniform(d, kSpaceUniformSlot));
  if (!space) {
    g->Co = KtColour{0, 0, 0};
    return 0;
  }
  auto *texture = static_cast<KtTexture *>(ptr_uniform(d, kTextureUniform));
  {
    // The block around this object sets when the old footprint returns: after sampling and before
    // the filter. Co is not among the saved values, so the sampled colour survives the restore.
    const SavedFootprint saved(g);
    KiTextureSpace2DTransform(space, &g->s, &g->t, nullptr, &g->ds, &g->dt, g->dPds, g->dPdt);
    const KtFloat r = float_uniform(d, kSoftnessUniform);
    // r comes from the softness: 1 samples the area with the footprint as it is, another non-zero
    // value scales ds and dt first, and 0 takes a single point. The scaling changes the globals in
    // place, which the saved copy undoes.
    if (r == 1.0f) {
      KiTextureSampleArea(&g->Co.r, 3, texture);
    } else if (r != 0.0f) {
      g->ds *= r;
      g->dt *= r;
      KiTextureSampleArea(&g->Co.r, 3, texture);
    } else {
      KiTextureSamplePoint(&g->Co.r, 3, texture);
    }
  }
  filter_result(g, d, l);
  return 0;
}

// This and the functions after it, down to the program texts, just bind one of the two layouts to
// the shared wrapped functions. A mismatched layout would compile but read the wrong arguments.
KtStatus prevki_shader_function_wrapped_image_colour(KtShaderProto *, void *g, void *d) {
  return wrapped_preview(g, d, kWrapped);
}
KtStatus fullki_shader_function_wrapped_image_colour(KtShaderProto *, void *g, void *d) {
  return wrapped_full(g, d, kWrapped);
}
KtStatus ki_uniforms_function_wrapped_image_colour(void *d) { return wrapped_uniforms(d, kWrapped); }
KtStatus ki_load_function_wrapped_image_colour(void *d) { return wrapped_load(d, kWrapped); }
KtStatus ki_unload_function_wrapped_image_colour(void *d) { return wrapped_unload(d, kWrapped); }

KtStatus prevki_shader_function_wrapped_filtered_image_colour(KtShaderProto *, void *g, void *d) {
  return wrapped_preview(g, d, kWrappedFiltered);
}
KtStatus fullki_shader_function_wrapped_filtered_image_colour(KtShaderProto *, void *g, void *d) {
  return wrapped_full(g, d, kWrappedFiltered);
}
KtStatus ki_uniforms_function_wrapped_filtered_image_colour(void *d) { return wrapped_uniforms(d, kWrappedFiltered); }
KtStatus ki_load_function_wrapped_filtered_image_colour(void *d) { return wrapped_load(d, kWrappedFiltered); }
KtStatus ki_unload_function_wrapped_filtered_image_colour(void *d) { return wrapped_unload(d, kWrappedFiltered); }

// Does in the graphics program what the 2D space does in software: s is multiplied by 1 / sx from
// Params.y and t by 1 / sy from Params.x. The names Params and TextureMap must match those in
// kWrappedUniforms.
constexpr auto cgki_shader_function_wrapped_image_colour = hex(
    "float2 texcoord = float2(Params.y * TexCoords.x, Params.x * TexCoords.y);\n"
    "Co = tex2D(TextureMap, texcoord).rgb;\n");
// The GLSL form of the same step; a change to the mapping has to be made in the Cg text, here and
// in step 7 of wrapped_uniforms.
constexpr auto openglki_shader_function_wrapped_image_colour = hex(
    "vec2 texcoord = vec2(Params.y * TexCoords.x, Params.x * TexCoords.y);\n"
    "Co = texture2D(TextureMap, texcoord).rgb;\n");
// Adds the product with FilterColour, the counterpart of filter_result. The uniform of that name
// exists in the filtered shader's table alone.
constexpr auto cgki_shader_function_wrapped_filtered_image_colour = hex(
    "float2 texcoord = float2(Params.y * TexCoords.x, Params.x * TexCoords.y);\n"
    "Co = tex2D(TextureMap, texcoord).rgb * FilterColour;\n");
constexpr auto openglki_shader_function_wrapped_filtered_image_colour = hex(
    "vec2 texcoord = vec2(Params.y * TexCoords.x, Params.x * TexCoords.y);\n"
    "Co = texture2D(TextureMap, texcoord).rgb * FilterColour;\n");

// For values that wrapped_uniforms writes on each run, so a value set from outside does not last
// past the next reset.
constexpr Param predefined(const char *name, KtType type, KtNat32 uid, Value def = num(0)) {
  return Param{.name = name, .type = type, .flags = kPredefined, .def = def, .version = KI_VERSION_RAVD56, .uid = uid};
}
constexpr Param file_name_param() {
  // Based on the standard argument 10057 but keeping the number 49 as its own, with an empty
  // string as default. wrapped_uniforms treats an empty name as no file.
  return Param{.source = Source::standard, .name = "file name", .def = text(""), .version = KI_VERSION_RAVD71,
               .uid = 10057, .own_uid = 49};
}
constexpr Param softness_param(KtNat32 uid) {
  return Param{.name = "softness", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(1), .version = KI_VERSION_RAVD56,
               .uid = uid, .range = at_least(0)};
}
// An earlier definition of the file name with its own uid. The histories tie it to entry 0, and
// the shader functions do not read it.
constexpr Param older_file_name(KtNat32 uid) {
  return Param{.name = "file name", .type = KI_TYPE_STRING, .flags = kOwn, .def = text(""),
               .version = KI_VERSION_RAVD56, .uid = uid};
}
constexpr Param older_image(KtNat32 uid) {
  return Param{.name = "image", .type = KI_TYPE_POINTER, .flags = kOwn, .def = none(), .version = KI_VERSION_RAVD56,
               .uid = uid};
}

// The first twelve entries must stay in step with the indices in kWrapped, for example softness at
// 6 and the texture pointer at 11. The two older definitions follow them and are reached through
// the histories.
const Param kWrappedParams[] = {
    file_name_param(),
    standard_from(10062, KI_VERSION_RAVD71),
    standard_from(10001, KI_VERSION_RAVD71),
    standard_from(10071, KI_VERSION_RAVD71),
    standard_from(10076, KI_VERSION_RAVD76),
    standard_from(10077, KI_VERSION_RAVD76),
    softness_param(57),
    predefined("wrapped x resolution", KI_TYPE_INT32, 1),
    predefined("wrapped y resolution", KI_TYPE_INT32, 2),
    predefined("shader image ptr", KI_TYPE_POINTER, 3, none()),
    predefined("shader image file", KI_TYPE_STRING, 4, text("")),
    predefined("texture map ptr", KI_TYPE_POINTER, 27, none()),
    older_file_name(51),
    older_image(52),
};
const History kWrappedHistories[] = {{0, 12}, {1, 13}};
// The slots follow the k...Uniform constants: texture, softness factor, 2D space, Params, then the
// texture record. The last two have names because the program texts use them.
const Param kWrappedUniforms[] = {uniform("Unnamed", KI_TYPE_POINTER), uniform("Unnamed", KI_TYPE_FLOAT),
                                  uniform("Unnamed", KI_TYPE_POINTER), uniform("Params", KI_TYPE_HPOINT, kProgramUniform),
                                  uniform("TextureMap", KI_TYPE_POINTER, kProgramTexture)};

// Matches kWrappedFiltered: the filter colour sits at 1, the image at 6 and the texture pointer at
// 14, with the two maxima before it.
const Param kWrappedFilteredParams[] = {
    file_name_param(),
    Param{.name = "filter colour", .type = KI_TYPE_COLOUR, .flags = kOwn, .def = rgb(1, 1, 1),
          .version = KI_VERSION_RAVD56, .uid = 51, .range = at_least(0), .hint = between(0, 1)},
    standard_from(10001, KI_VERSION_RAVD71),
    standard_from(10071, KI_VERSION_RAVD71),
    standard_from(10076, KI_VERSION_RAVD76),
    standard_from(10077, KI_VERSION_RAVD76),
    standard_from(10062, KI_VERSION_RAVD71),
    softness_param(58),
    predefined("wrapped x resolution", KI_TYPE_INT32, 1),
    predefined("wrapped y resolution", KI_TYPE_INT32, 2),
    predefined("shader image ptr", KI_TYPE_POINTER, 3, none()),
    predefined("shader image file", KI_TYPE_STRING, 4, text("")),
    predefined("texture map max s", KI_TYPE_FLOAT, 23),
    predefined("texture map max t", KI_TYPE_FLOAT, 24),
    predefined("texture map ptr", KI_TYPE_POINTER, 27, none()),
    older_file_name(50),
    older_image(57),
};
// The older definitions are at 15 and 16 here, and the image's current one is at 6, not at 1 as in
// the plain shader.
const History kWrappedFilteredHistories[] = {{0, 15}, {6, 16}};
const Param kWrappedFilteredUniforms[] = {
    uniform("Unnamed", KI_TYPE_POINTER),
    uniform("Unnamed", KI_TYPE_FLOAT),
    uniform("Unnamed", KI_TYPE_POINTER),
    uniform("Params", KI_TYPE_HPOINT, kProgramUniform),
    uniform("FilterColour", KI_TYPE_COLOUR, kProgramUniform),
    uniform("TextureMap", KI_TYPE_POINTER, kProgramTexture),
};
constexpr const char *kWrappedGlobals[] = {"Co", "s", "t", "dPds", "dPdt", "ds", "dt"};

/* ---- "arbitrary plane", "local auto axis" and "auto plane" ---------------------------------------------- */

inline KtDouble dot_double(const KtVector &a, const KtVector &b) {
  // Converts before multiplying, so the products are not rounded to float. The parallel tests
  // against 0.999 and the coordinates of "auto plane" use it.
  return static_cast<KtDouble>(a.x) * b.x + static_cast<KtDouble>(a.y) * b.y + static_cast<KtDouble>(a.z) * b.z;
}

// Uniforms: 0 S, 1 T, 2 1/scale, 3 1/(aspect scale), 4 scale, 5 aspect scale.
KtStatus ki_uniforms_function_arbitrary_plane_texture_space(void *data) {
  KtShaderData *d = sl::data_of(data);
  const KtFloat scale = float_arg(d, 0);
  KtFloat a = float_arg(d, 1);
  // An aspect ratio close to zero counts as 1, which avoids dividing by a product near zero below.
  if (std::fabs(a) < 0.001f) a = 1;
  const bool scaled_plane = scale != 0.0f;
  float_uniform(d, 2) = scaled_plane ? 1.0f / scale : 1.0f;
  // The aspect ratio stretches the T direction alone: a scale of 3 and a ratio of 2 give 1 / 3 for
  // s and 1 / 6 for t, with lengths 3 and 6. A scale of 0 sets all four to 1, ignoring the ratio.
  float_uniform(d, 3) = scaled_plane ? 1.0f / (a * scale) : 1.0f;
  float_uniform(d, 4) = scaled_plane ? scale : 1.0f;
  float_uniform(d, 5) = scaled_plane ? a * scale : 1.0f;
  const KtVector given = vector_arg(d, 3);
  const KtVector n = length(given) < 0.001 ? KtVector{0, 0, 1} : given;
  // For the normal (0, 0, 1) and the up vector (0, 1, 0), S is (1, 0, 0) and T is (0, -1, 0), the
  // same directions as "z plane". The normal need not have unit length, since S and T are
  // normalised afterwards.
  KtVector S = cross3(vector_arg(d, 4), n);
  if (length(S) < 0.001) {  // the up vector is parallel to the normal
    // Either form is perpendicular to the normal; the test avoids the one that would vanish for a
    // normal along z. An up vector that is zero or very short also ends up here, because its cross
    // product is short too.
    if (std::fabs(given.x) < 0.001f && std::fabs(given.y) < 0.001f) S = KtVector{-n.z, 0, n.x};
    else S = KtVector{-n.y, n.x, 0};
  }
  S = normalised(S);
  vector_uniform(d, 0) = S;
  vector_uniform(d, 1) = normalised(cross3(S, n));
  return 0;
}

KtStatus ki_shader_function_arbitrary_plane_texture_space(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  KtShaderData *d = sl::data_of(data);
  const KtVector S = vector_uniform(d, 0), T = vector_uniform(d, 1);
  // Coordinates are measured from the origin argument, so that point has s = t = 0. As S and T are
  // unit vectors lying in the plane, moving the point along the normal changes neither coordinate.
  const KtVector dv = sub(*g->P, point_arg(d, 2));
  g->s = dot3(dv, S) * float_uniform(d, 2);
  g->t = dot3(dv, T) * float_uniform(d, 3);
  *g->dPds = S;
  *g->dPdt = T;
  g->ds = float_uniform(d, 4);
  g->dt = float_uniform(d, 5);
  return 0;
}

// The normal in the primitive's own coordinates (as given when it has no transform).
KtVector own_normal(const KtShaderGlobals *g, const KtVector &normal) {
  KtTransform t = g->prim ? KiPrimitiveGetTransform(static_cast<struct _prim *>(g->prim)) : nullptr;
  KtVector n = normal;
  // On failure n is set again, because the call was given n as its output and may have written
  // part of it.
  if (t && KI_FAILED(KiTransformInverseNormal(&n, g->P, &normal, t))) n = normal;
  return n;
}

KtStatus ki_uniforms_function_local_auto_axis_texture_space(void *data) {
  scale_uniforms(sl::data_of(data));
  ptr_uniform(sl::data_of(data), 2) = nullptr;
  return 0;
}

// "auto axis" on the point and normal in the primitive's own coordinates.
KtStatus ki_shader_function_local_auto_axis_texture_space(KtShaderProto *p, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  // n is a local variable whose address goes into the globals below, so the old pointers must be
  // put back before this function returns.
  KtVector n = own_normal(g, *g->N);
  KtVector *world_normal = g->N;
  KtPoint *world_point = g->Pw;
  // "auto axis" reads N and Pw and nothing else about the position, so exchanging these two
  // pointers is enough to run it in the primitive's coordinates. The vectors it writes to dPds and
  // dPdt are then in those coordinates as well.
  g->N = &n;
  g->Pw = g->P;
  ki_shader_function_auto_axis_texture_space(p, globals, data);
  g->N = world_normal;
  g->Pw = world_point;
  return 0;
}

// Uniforms: 0 1/scale, 1 1/(aspect scale), 2 a 3 x 3 matrix (load and unload), 3 the
// world up, 4 aspect scale, 5 the fallback axis.
KtStatus ki_uniforms_function_auto_plane_texture_space(void *data) {
  KtShaderData *d = sl::data_of(data);
  const KtFloat scale = float_arg(d, 0);
  KtFloat a = float_arg(d, 1);
  if (std::fabs(a) < 0.001f) a = 1;
  float_uniform(d, 4) = a * scale;
  // Scales under 0.000001, negative ones included, get the reciprocal of that limit. Both tests
  // are made separately because the aspect ratio can take the second product below the limit by
  // itself: 0.00001 with a ratio of 0.01 does so.
  float_uniform(d, 0) = scale >= 1e-6f ? 1.0f / scale : 1000000.0f;
  float_uniform(d, 1) = float_uniform(d, 4) >= 1e-6f ? 1.0f / float_uniform(d, 4) : 1000000.0f;
  const KtVector up = vector_arg(d, 3);
  // Normalised so that its product with a unit normal is the cosine of the angle, which is what
  // the 0.999 tests of the shader function compare.
  const KtVector U = length(up) >= 1e-6 ? normalised(up) : KtVector{0, 0, 1};
  vector_uniform(d, 3) = U;
  KtVector axis = vector_arg(d, 4);
  const KtDouble along = dot_double(U, axis);
  // The fallback axis must not be parallel to the up vector, or it would fail at the very normals
  // it is meant for. An up of (0, 0, 1) with the axis (0, 0, 1) gets (0, 1, 0); an up of (0, 1, 0)
  // with the axis (0, 1, 0) gets (0, 0, 1).
  if (along > 0.999 || along < -0.999) axis = U.y > U.z ? KtVector{0, 0, 1} : KtVector{0, 1, 0};
  vector_uniform(d, 5) = axis;
  return 0;
}

KtStatus ki_load_function_auto_plane_texture_space(void *data) {
  KtShaderData *d = sl::data_of(data);
  auto *m = static_cast<KtFloat *>(KiAllocate(9 * sizeof(KtFloat)));
  if (m)
    for (int i = 0; i < 9; ++i) m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
  ptr_uniform(d, 2) = m;
  return 0;
}

KtStatus ki_unload_function_auto_plane_texture_space(void *data) {
  KtShaderData *d = sl::data_of(data);
  KiDeallocate(ptr_uniform(d, 2));
  ptr_uniform(d, 2) = nullptr;
  return 0;
}

KtStatus ki_shader_function_auto_plane_texture_space(KtShaderProto *, void *globals, void *data) {
  KtShaderGlobals *g = sl::globals_of(globals);
  KtShaderData *d = sl::data_of(data);
  const bool local = d->args[5].value.boolean != 0;
  // The point and the normal switch together between primitive and world coordinates, and the
  // origin subtracted below is taken to be in the same ones. The normal used is Ng and not N,
  // unlike in "auto axis".
  const KtPoint q = local ? *g->P : *g->Pw;
  const KtVector n = local ? own_normal(g, g->Ng) : g->Ng;
  KtVector A = vector_uniform(d, 3);
  const KtDouble along = dot_double(A, n);
  // A surface facing nearly along the up vector gives no stable cross product with it, so the axis
  // from uniform 5 takes over.
  if (along > 0.999 || along < -0.999) A = vector_uniform(d, 5);
  // Up (0, 0, 1) and normal (1, 0, 0) give S = (0, 1, 0) and T = (0, 0, -1), as in "x plane". For
  // the normal (0, 0, 1) the fallback (0, 1, 0) gives S = (1, 0, 0) and T = (0, -1, 0), as in "z
  // plane".
  const KtVector S = normalised(cross3(A, n));
  const KtVector T = normalised(cross3(S, n));
  const KtVector dv = sub(q, point_arg(d, 2));
  // The product stays in double until the last step, which keeps more digits for points far from
  // the origin argument.
  g->s = static_cast<KtFloat>(dot_double(dv, S) * float_uniform(d, 0));
  g->t = static_cast<KtFloat>(dot_double(dv, T) * float_uniform(d, 1));
  *g->dPds = S;
  *g->dPdt = T;
  // ds takes the scale argument directly and dt the product with the aspect ratio, while the
  // coordinates use the limited reciprocals. For scales of at least the limit the two agree.
  g->ds = float_arg(d, 0);
  g->dt = float_uniform(d, 4);
  return 0;
}

constexpr Param vector_param(const char *name, KtNat32 uid, KtFloat x, KtFloat y, KtFloat z, KtNat32 version,
                             Limits range, Limits hint = {}) {
  return Param{.name = name, .type = KI_TYPE_VECTOR, .flags = kOwn, .def = rgb(x, y, z), .version = version,
               .uid = uid, .range = range, .hint = hint};
}
// Entries 0 to 4 are the arguments read by the functions above: scale, ratio, origin, normal and
// up. The entries after them are older definitions, with different defaults' flags, limits or
// uids, and must stay behind them.
const Param kArbitraryPlaneParams[] = {
    scale_param("scale", 49, KI_VERSION_RAVD70),
    scale_param("aspect ratio", 50),
    point_param("origin", 51, 0, 0, 0, KI_VERSION_RAVD71),
    vector_param("normal vector", 52, 0, 0, 1, KI_VERSION_RAVD56, any_value(), between(-1, 1)),
    Param{.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = 10003},
    vector_param("up vector", 57, 0, 1, 0, KI_VERSION_RAVD56, between(-1, 1)),
    point_param("origin", 54, 0, 0, 0, KI_VERSION_RAVD56, kOwn),
    Param{.name = "scale", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(1), .version = KI_VERSION_RAVD60,
          .uid = 55, .range = between(0, 100000)},
    scale_param("scale", 56),
};
// Row 0, 7, 8 lists the scale as of RAVD70, RAVD60 and RAVD56; 2, 6 is the origin and 4, 5 the up
// vector.
const History kArbitraryPlaneHistories[] = {{0, 7, 8}, {2, 6}, {4, 5}};
const Param kArbitraryPlaneUniforms[] = {uniform("Unnamed", KI_TYPE_VECTOR), uniform("Unnamed", KI_TYPE_VECTOR),
                                         uniform("Unnamed", KI_TYPE_FLOAT),  uniform("Unnamed", KI_TYPE_FLOAT),
                                         uniform("Unnamed", KI_TYPE_FLOAT),  uniform("Unnamed", KI_TYPE_FLOAT)};
const Param kLocalAutoAxisUniforms[] = {uniform("Unnamed", KI_TYPE_FLOAT), uniform("Unnamed", KI_TYPE_FLOAT),
                                        uniform("Unnamed", KI_TYPE_POINTER)};
constexpr const char *kLocalAutoAxisGlobals[] = {"P", "N", "s", "t", "dPds", "dPdt", "ds", "dt"};

// The lower limit of the scale is the same 0.000001 that the uniforms function tests for. Argument
// 5 chooses the coordinates and is read directly by the shader function.
const Param kAutoPlaneParams[] = {
    Param{.name = "scale", .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(1), .version = KI_VERSION_RAVD76,
          .uid = 49, .range = at_least(1e-6), .hint = between(0.01, 1000)},
    scale_param("aspect ratio", 50, KI_VERSION_RAVD76),
    point_param("origin", 51, 0, 0, 0, KI_VERSION_RAVD76),
    vector_param("world up", 52, 0, 0, 1, KI_VERSION_RAVD76, no_limits()),
    vector_param("axis direction", 53, 0, 1, 0, KI_VERSION_RAVD77, no_limits()),
    Param{.name = "local coordinates", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(0),
          .version = KI_VERSION_RAVD76, .uid = 54},
};
const Param kAutoPlaneUniforms[] = {uniform("Unnamed", KI_TYPE_FLOAT),   uniform("Unnamed", KI_TYPE_FLOAT),
                                    uniform("Unnamed", KI_TYPE_POINTER), uniform("Unnamed", KI_TYPE_VECTOR),
                                    uniform("Unnamed", KI_TYPE_FLOAT),   uniform("Unnamed", KI_TYPE_VECTOR)};
constexpr const char *kAutoPlaneGlobals[] = {"Pw", "P", "Ng", "s", "t", "dPds", "dPdt", "ds", "dt"};

}  // namespace

KtStatus kss_x_plane_texture_space(void) {
  return register_shader(
      plane_shader("x plane", ki_shader_function_x_plane_texture_space, ki_uniforms_function_x_plane_texture_space));
}
KtStatus kss_y_plane_texture_space(void) {
  return register_shader(
      plane_shader("y plane", ki_shader_function_y_plane_texture_space, ki_uniforms_function_y_plane_texture_space));
}
KtStatus kss_z_plane_texture_space(void) {
  return register_shader(
      plane_shader("z plane", ki_shader_function_z_plane_texture_space, ki_uniforms_function_z_plane_texture_space));
}

KtStatus kss_auto_axis_texture_space(void) {
  // The globals list names Pw and N, which the shader function reads in place of P, and flag word
  // 5 declares the derivatives to be world vectors to match.
  return register_shader({.name = "auto axis",
                          .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
                          .version = KI_VERSION_RAVD56,
                          .params = kAutoAxisParams,
                          .histories = kAutoAxisHistories,
                          .uniforms = kPlaneUniforms,
                          .globals = kAutoAxisGlobals,
                          .flags = {3, 0, 4, 0x23, 0, kWorldDerivatives, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_auto_axis_texture_space,
                                    .full = ki_shader_function_auto_axis_texture_space,
                                    .uniforms = ki_uniforms_function_auto_axis_texture_space},
                          .capabilities = kTextureSpaceCapabilities});
}

KtStatus kss_arbitrary_plane_texture_spa(void) {
  return register_shader({.name = "arbitrary plane",
                          .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
                          .version = KI_VERSION_RAVD56,
                          .params = kArbitraryPlaneParams,
                          .histories = kArbitraryPlaneHistories,
                          .uniforms = kArbitraryPlaneUniforms,
                          .globals = kPlaneGlobals,
                          .flags = {3, 0, 4, 0x23, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_arbitrary_plane_texture_space,
                                    .full = ki_shader_function_arbitrary_plane_texture_space,
                                    .uniforms = ki_uniforms_function_arbitrary_plane_texture_space},
                          .capabilities = kTextureSpaceCapabilities});
}

KtStatus kss_local_auto_axis_texture_spa(void) {
  // Takes its parameters from the fixed planes and so has a plain scale without histories. Flag
  // word 5 is 0 here, unlike in "auto axis", because the derivatives come out in the primitive's
  // own coordinates.
  return register_shader({.name = "local auto axis",
                          .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
                          .version = KI_VERSION_RAVD56,
                          .params = kPlaneParams,
                          .uniforms = kLocalAutoAxisUniforms,
                          .globals = kLocalAutoAxisGlobals,
                          .flags = {3, 0, 4, 0x23, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_local_auto_axis_texture_space,
                                    .full = ki_shader_function_local_auto_axis_texture_space,
                                    .uniforms = ki_uniforms_function_local_auto_axis_texture_space},
                          .capabilities = kTextureSpaceCapabilities});
}

KtStatus kss_auto_plane_texture_space(void) {
  // Load and unload are registered because uniform 2 holds allocated memory. P, Pw and Ng are all
  // listed, since the boolean argument decides at run time which point is used.
  return register_shader({.name = "auto plane",
                          .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
                          .version = KI_VERSION_RAVD76,
                          .params = kAutoPlaneParams,
                          .uniforms = kAutoPlaneUniforms,
                          .globals = kAutoPlaneGlobals,
                          .flags = {3, 0, 4, 0x23, 0, kWorldDerivatives, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_auto_plane_texture_space,
                                    .full = ki_shader_function_auto_plane_texture_space,
                                    .uniforms = ki_uniforms_function_auto_plane_texture_space,
                                    .load = ki_load_function_auto_plane_texture_space,
                                    .unload = ki_unload_function_auto_plane_texture_space},
                          .capabilities = kTextureSpaceCapabilities});
}

KtStatus kss_cylindrical_texture_space(void) {
  return register_shader({.name = "cylindrical",
                          .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
                          .version = KI_VERSION_RAVD56,
                          .params = kCylindricalParams,
                          .histories = kCylindricalHistories,
                          .uniforms = kCylindricalUniforms,
                          .globals = kPlaneGlobals,
                          .flags = {3, 0, 4, 0x23, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_cylindrical_texture_space,
                                    .full = ki_shader_function_cylindrical_texture_space,
                                    .uniforms = ki_uniforms_function_cylindrical_texture_space},
                          .capabilities = kTextureSpaceCapabilities});
}

KtStatus kss_spherical_texture_space(void) {
  return register_shader({.name = "spherical",
                          .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
                          .version = KI_VERSION_RAVD56,
                          .params = kSphericalParams,
                          .histories = kSphericalHistories,
                          .uniforms = kSphericalUniforms,
                          .globals = kPlaneGlobals,
                          .flags = {3, 0, 4, 0x23, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_spherical_texture_space,
                                    .full = ki_shader_function_spherical_texture_space,
                                    .uniforms = ki_uniforms_function_spherical_texture_space},
                          .capabilities = kTextureSpaceCapabilities});
}

KtStatus kss_uv_texture_space(void) {
  return register_shader({.name = "uv",
                          .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
                          .version = KI_VERSION_RAVD56,
                          .params = kUvParams,
                          .uniforms = kUvUniforms,
                          .globals = kUvGlobals,
                          .flags = {3, 0, 4, 0x23, 0, kWorldDerivatives, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_uv_texture_space,
                                    .full = ki_shader_function_uv_texture_space,
                                    .uniforms = ki_uniforms_function_uv_texture_space},
                          .capabilities = kTextureSpaceCapabilities});
}

KtStatus kss_layout_texture_space(void) {
  // Load has to come with the uniforms function here: the latter destroys the pointers it finds,
  // and load is what first makes them null. The same holds for "transformation".
  return register_shader({.name = "layout",
                          .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
                          .version = KI_VERSION_RAVD56,
                          .params = kLayoutParams,
                          .uniforms = kSpaceUniform,
                          .globals = kLayoutGlobals,
                          .flags = {1, 0, 3, 0x23, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_layout_texture_space,
                                    .full = ki_shader_function_layout_texture_space,
                                    .uniforms = ki_uniforms_function_layout_texture_space,
                                    .load = ki_load_function_layout_texture_space,
                                    .unload = ki_unload_function_layout_texture_space},
                          .capabilities = kTransformSpaceCapabilities});
}

KtStatus kss_transformation_texture_spac(void) {
  return register_shader({.name = "transformation",
                          .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
                          .version = KI_VERSION_RAVD56,
                          .params = kTransformationParams,
                          .uniforms = kSpaceUniform,
                          .globals = kLayoutGlobals,
                          .flags = {1, 0, 3, 0x23, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_transformation_texture_space,
                                    .full = ki_shader_function_transformation_texture_space,
                                    .uniforms = ki_uniforms_function_transformation_texture_space,
                                    .load = ki_load_function_transformation_texture_space,
                                    .unload = ki_unload_function_transformation_texture_space},
                          .capabilities = kTransformSpaceCapabilities});
}

KtStatus kss_none_texture_space(void) {
  // Has no parameters, uniforms or globals, in keeping with a shader function that ignores its
  // arguments. The uniforms function is still needed, since it sets the flag word.
  return register_shader({.name = "none",
                          .class_id = KI_SHADER_CLASS_TEXTURE_SPACE,
                          .version = KI_VERSION_RAVD75,
                          .flags = {0, 0, 4, 0x23, 0, 0, 0, 0, 0},
                          .roles = {.preview = ki_shader_function_none_texture_space,
                                    .full = ki_shader_function_none_texture_space,
                                    .uniforms = ki_uniforms_function_none_texture_space},
                          .capabilities = kTextureSpaceCapabilities});
}

KtStatus kss_wrapped_image_colour(void) {
  // The program texts are passed as pointers, which stay valid because the strings are constants
  // at namespace scope. Preview and full differ here: the first takes one point, the second can
  // sample an area.
  return register_shader({.name = "wrapped image",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kWrappedParams,
                          .histories = kWrappedHistories,
                          .uniforms = kWrappedUniforms,
                          .globals = kWrappedGlobals,
                          .flags = {1, 0, 3, 35, 0, 0, 0, 0, 0},
                          .roles = {.preview = prevki_shader_function_wrapped_image_colour,
                                    .full = fullki_shader_function_wrapped_image_colour,
                                    .uniforms = ki_uniforms_function_wrapped_image_colour,
                                    .load = ki_load_function_wrapped_image_colour,
                                    .unload = ki_unload_function_wrapped_image_colour},
                          .cg = cgki_shader_function_wrapped_image_colour.c_str(),
                          .glsl = openglki_shader_function_wrapped_image_colour.c_str(),
                          .capabilities = kColourCapabilities});
}

KtStatus kss_wrapped_filtered_image_colo(void) {
  // Differs from "wrapped image" in its tables, wrappers and program texts; the globals list is
  // shared, because the filter works on Co alone and needs no further input.
  return register_shader({.name = "wrapped filtered image",
                          .class_id = KI_SHADER_CLASS_COLOUR,
                          .version = KI_VERSION_RAVD56,
                          .params = kWrappedFilteredParams,
                          .histories = kWrappedFilteredHistories,
                          .uniforms = kWrappedFilteredUniforms,
                          .globals = kWrappedGlobals,
                          .flags = {1, 0, 3, 35, 0, 0, 0, 0, 0},
                          .roles = {.preview = prevki_shader_function_wrapped_filtered_image_colour,
                                    .full = fullki_shader_function_wrapped_filtered_image_colour,
                                    .uniforms = ki_uniforms_function_wrapped_filtered_image_colour,
                                    .load = ki_load_function_wrapped_filtered_image_colour,
                                    .unload = ki_unload_function_wrapped_filtered_image_colour},
                          .cg = cgki_shader_function_wrapped_filtered_image_colour.c_str(),
                          .glsl = openglki_shader_function_wrapped_filtered_image_colour.c_str(),
                          .capabilities = kColourCapabilities});
}
