// The "projector" light: a point light at "location" that throws a picture through a
// square frustum towards "to", like a slide projector. A lit point takes the colour of
// the picture where it projects, times the light's colour; points outside the frustum
// or behind the projector get no light. Shadows come from a spot shadow map or from
// ray tracing; media along rays are lit inside the cone round the frustum.

#include <cmath>
#include <cstring>

#include "cs_internal.h"
#include "ki_shclas.hpp"
#include "ki_support.hpp"
#include "ki_texture.h"
#include "kishader.h"
#include "kimemman.h"
#include "sl_light.h"

namespace {

using namespace sl::light;

// Positions in args, matching the first rows of kProjectorParams. kImagePtr and kImageFile are
// hidden rows that update_texture fills with the source in use.
enum : KtNat32 {
  kIntensity = 0, kColour, kLocation, kTo, kUp, kAngle, kFileName, kImage, kSoftness, kFallOff, kShadows,
  kShadowType, kTransparency, kAcceleration, kResolution, kQuality, kShadowSoftness, kTolerance, kTemperature,
  kUnits, kScattering, kImagePtr, kImageFile
};
// Tells the shared light helpers where this light keeps the arguments they read, so it has to
// change together with the enum above.
constexpr Layout kAt{kIntensity,  kColour,    kLocation, kFallOff,       kShadows,   kShadowType,
                     kTransparency, kAcceleration, kResolution, kQuality, kShadowSoftness, kTolerance,
                     kTemperature, kUnits,     kScattering};
// Positions in uniforms, in the order of kProjectorUniforms. Those up to kUFilter serve the code
// here; from kUColour on they are inputs of the real-time program, bound by name.
enum : KtNat32 {
  kUAxis = 0, kUOffset, kUInverseOffset, kUScreenS, kUScreenT, kUUp, kUFile, kUImage, kUTexture, kUMatches,
  kUResolution, kUCutOff, kUFilter, kUColour, kUDirection, kUSVector, kUTVector, kUPosition, kUShadowMap,
  kUTexImage, kUParams, kUAtt
};

constexpr KtNat32 kDiagnosticUp = 1270;
constexpr KtDouble kDegree = 3.14159265358979323846 / 180.0;
// The threshold below which a length, a half angle or a softness counts as zero.
constexpr KtFloat kTiny = 0.0001f;
// Keys of the texture info record the real-time renderer reads.
constexpr KtNat32 kInfoTexture = 0, kInfoWidth = 1, kInfoHeight = 2, kInfoFlags = 14;
constexpr KtBitfield kInfoProjected = 2;

KtFloat dot(KtVector a, KtVector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
KtVector minus(KtPoint a, KtPoint b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
KtVector scaled(KtVector v, KtDouble k) {
  return {static_cast<KtFloat>(v.x * k), static_cast<KtFloat>(v.y * k), static_cast<KtFloat>(v.z * k)};
}
KtVector cross(KtVector a, KtVector b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
KtDouble length(KtVector v) { return std::sqrt(KtDouble(v.x) * v.x + KtDouble(v.y) * v.y + KtDouble(v.z) * v.z); }
// The unit vector, or `fallback` for one shorter than 0.0001.
KtVector unit_or(KtVector v, KtVector fallback) {
  // The length is tested before the division, so two coinciding points or a zero vector lead to
  // the fallback and not to infinite components.
  const KtDouble l = length(v);
  return l < kTiny ? fallback : scaled(v, 1.0 / l);
}

// Half the opening angle in radians, from 0 to 89 degrees (89 for a value that is not
// a number).
KtFloat half_angle(KtFloat angle) {
  KtFloat h = 0.5f * angle;
  // Written as a negated test so that a value that is not a number also ends at 89. The limit
  // keeps the angle away from 90 degrees, where the tangent used for the screen scale has no
  // finite value. An angle of 60 gives 30 degrees, or about 0.524; one of 179 gives 89.
  if (!(h <= 89.0f)) h = 89.0f;
  if (h < 0.0f) h = 0.0f;
  return static_cast<KtFloat>(h * kDegree);
}

void *&uniform_ptr(KtShaderData *d, KtNat32 i) { return d->uniforms[i].value.ptr; }
char *&uniform_text(KtShaderData *d, KtNat32 i) { return d->uniforms[i].value.string; }

// Returns a new string that the caller owns and gives back through free_text. Null comes back for
// a null text and also for a failed allocation, so a caller cannot tell the two apart.
char *copy_of(const char *text) {
  if (!text) return nullptr;
  const std::size_t n = std::strlen(text) + 1;
  auto *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n)));
  if (copy) std::memcpy(copy, text, n);
  return copy;
}
// Takes the pointer by reference and nulls it, so the owner's field never keeps the address of
// freed text.
void free_text(char *&text) {
  if (text) KiDeallocate(text);
  text = nullptr;
}
void release_texture(KtShaderData *d) {
  if (auto *t = static_cast<KtTexture *>(uniform_ptr(d, kUTexture))) KiTextureDestroy(t);
  uniform_ptr(d, kUTexture) = nullptr;
}

// The texture, from "image" when one is set, else read from "file name"; kept while
// its source is unchanged. Uniform 9 says whether the texture in use was kept or made
// from the source now set.
void update_texture(KtShaderData *d) {
  // Ends with the texture matching the source now set, or with none if it could not be made. The
  // remembered image and the remembered name exclude each other: each branch clears the other's
  // record, which forces a fresh texture after a switch.
  _data *a = d->args, *u = d->uniforms;
  KtBoolean &matches = u[kUMatches].value.boolean;
  if (auto *image = static_cast<KtImage *>(a[kImage].value.ptr)) {
    a[kImagePtr].value.ptr = image;
    free_text(a[kImageFile].value.string);
    // A file name remembered from before names no texture now: a later switch back to
    // that file reads it again.
    free_text(uniform_text(d, kUFile));
    // Images are compared by address. The same image keeps its texture; another one destroys the
    // old texture first. A null texture is then made in either case, so a creation that failed
    // earlier is tried again at the next reset.
    matches = image == uniform_ptr(d, kUImage);
    if (!matches) release_texture(d);
    if (!uniform_ptr(d, kUTexture)) {
      uniform_ptr(d, kUTexture) = KiTextureCreate(image, 3);
      matches = uniform_ptr(d, kUTexture) != nullptr;
    }
    uniform_ptr(d, kUImage) = image;
  } else {
    const char *name = a[kFileName].value.string;
    matches = 0;
    // A reference to the uniform itself, so that freeing and assigning held updates the stored
    // name.
    char *&held = uniform_text(d, kUFile);
    // Names are compared by content, as the caller may pass the same name in another buffer.
    if (held && name && std::strcmp(held, name) == 0) {
      matches = 1;
    } else {
      free_text(held);
      held = copy_of(name);
    }
    free_text(a[kImageFile].value.string);
    // The hidden argument gets a copy of its own, because it and the uniform are freed separately.
    // If there is no copy, the match is withdrawn and the file is read again.
    a[kImageFile].value.string = copy_of(held);
    if (!a[kImageFile].value.string) matches = 0;
    a[kImagePtr].value.ptr = nullptr;
    // Likewise an image remembered from before: setting it again makes its texture anew.
    uniform_ptr(d, kUImage) = nullptr;
    if (!matches) release_texture(d);
    // An empty name reads nothing, and so says that no texture matches.
    if (!uniform_ptr(d, kUTexture)) {
      uniform_ptr(d, kUTexture) = KiTextureRead(name, 3);
      matches = uniform_ptr(d, kUTexture) != nullptr;
    }
  }
}

KtStatus ki_uniforms_function_projector_light(void *record) {
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  _data *a = d->args, *u = d->uniforms;
  // The up direction is corrected in the uniform further down; the user's argument stays as it was
  // set.
  u[kUUp].value.vector = a[kUp].value.vector;
  const KtNat32 units = a[kUnits].value.enumeration;
  // A unit beyond the last known one is reported and replaced by 0 in the argument itself, before
  // evaluate_colour gets to work with it.
  if (units > KI_LIGHT_UNITS_PER_DIVISOR_K) {
    ki::diagnostic(KI_STATUS_WARNING, kDiagnosticUnits, KI_MODULE_CLASSIC_SHADERS, units, "projector");
    a[kUnits].value.enumeration = 0;
  }
  copy_shadow_settings(light, d, kAt);
  set_flags(light, d, kAt);

  const KtPoint location = a[kLocation].value.point;
  // Points from the projector to its target. If the two are closer than 0.0001, the light looks
  // along negative x.
  const KtVector axis = unit_or(minus(a[kTo].value.point, location), KtVector{-1, 0, 0});
  u[kUAxis].value.vector = axis;
  const KtFloat h = half_angle(a[kAngle].value.flt);
  // The cone must contain the corners of the square frustum. For a half angle of 30 degrees it
  // opens to 42.4 degrees (cosine 0.738), while the corners lie at 39.2 degrees. The real-time
  // program and the lighting of media both use this cosine.
  u[kUCutOff].value.flt = static_cast<KtFloat>(std::cos(std::sqrt(2.0) * h));

  // An up along the axis is replaced by the coordinate axis the axis leans on least.
  KtVector up = unit_or(u[kUUp].value.vector, KtVector{0, 0, 1});
  // Both vectors have unit length, so the length of their cross product is the sine of the angle
  // between them. It is also near 0 when they point in opposite directions.
  if (length(cross(axis, up)) < kTiny) {
    const KtFloat ax = std::fabs(axis.x), ay = std::fabs(axis.y), az = std::fabs(axis.z);
    // For a projector aimed straight down, axis (0, 0, -1), x and y tie at 0 and the y axis is
    // taken. For axis (0, 0.6, 0.8) it is the x axis.
    up = ax < ay ? KtVector{1, 0, 0} : KtVector{0, 1, 0};
    if (az < (ax < ay ? ax : ay)) up = KtVector{0, 0, 1};
    ki::diagnostic(KI_STATUS_WARNING, kDiagnosticUp, KI_MODULE_CLASSIC_SHADERS, KtDouble(up.x), KtDouble(up.y),
                   KtDouble(up.z));
  }
  // proj_create_shadow_map reads the up direction from here, so the corrected one must be stored
  // for the map to line up with the picture.
  u[kUUp].value.vector = up;
  KtVector sx{}, ty{};
  KiLightCalculateScreen(&axis, &up, &sx, &ty);
  // Scales the screen axes so that the frustum's edges project to -0.5 and 0.5. At a half angle of
  // 30 degrees k is 0.866; a point at depth 2 on the edge lies 1.155 off the axis, and 1.155 *
  // 0.866 / 2 is 0.5. A zero angle gives 0 and avoids dividing by its tangent.
  const KtDouble k = h < kTiny ? 0.0 : 0.5 / std::tan(static_cast<KtDouble>(h));
  u[kUScreenS].value.vector = scaled(sx, k);
  u[kUScreenT].value.vector = scaled(ty, k);
  // With this offset, axis . P + offset is the depth of P in front of the projector. For location
  // (2, 0, 0) and axis (1, 0, 0) it is -2, and the point (5, 0, 0) has depth 3.
  const KtFloat offset = -(location.x * axis.x + location.y * axis.y + location.z * axis.z);
  u[kUOffset].value.flt = offset;
  u[kUInverseOffset].value.flt = 1.0f / offset;

  const KtFloat sine = std::sin(h);
  // The solid angle of a square pyramid with half angle h is 4 asin(sin h * sin h). At 45 degrees
  // that is 2.094, one sixth of the full sphere, as for a face of a cube. proj_evaluate_power uses
  // the same formula, and the two must agree.
  evaluate_colour(light, d, kAt, static_cast<KtFloat>(4.0 * std::asin(KtDouble(sine) * sine)));
  KiLightCalculateShadowType(a[kResolution].value.int32, &u[kUResolution].value.int32, &light->shadow_kind);
  auto *map = static_cast<KtShadowMap *>(light->shadow_map);
  // A map made earlier is checked against the present resolution, place, axis, up and angle. This
  // has to follow the correction of the up direction.
  KiLightSpotShadowMapValidate(map, a[kResolution].value.int32, &location, &axis, &up, a[kAngle].value.flt);
  set_sampling(light, d, kAt);

  update_texture(d);
  const KtFloat softness = a[kSoftness].value.flt;
  // Exactly 0 and exactly 1 are the values picture_colour tests for: point sampling and unscaled
  // widths. Others are inverted, so a softness of 4 scales the widths by 0.25.
  u[kUFilter].value.flt = softness < kTiny ? 0.0f : (softness > 0.9999f && softness < 1.0001f) ? 1.0f : 1.0f / softness;
  // Runs after update_texture, which may have destroyed the texture this record still names. The
  // old texture and its size are cleared before the new one goes in. The record is missing if its
  // creation failed at load, and is then skipped.
  if (auto *info = static_cast<KtTextureInfo *>(uniform_ptr(d, kUTexImage))) {
    const _data nothing = ki::data_ptr(nullptr), zero = ki::data_nat32(0);
    KiTextureInfoSet(info, kInfoTexture, &nothing);
    KiTextureInfoSet(info, kInfoWidth, &zero);
    KiTextureInfoSet(info, kInfoHeight, &zero);
    const _data texture = ki::data_ptr(uniform_ptr(d, kUTexture)), flags = ki::data_bits(kInfoProjected);
    KiTextureInfoSet(info, kInfoTexture, &texture);
    KiTextureInfoSet(info, kInfoFlags, &flags);
  }

  u[kUColour].value.colour = light->colour;
  // The directions are stored as points because the program's uniforms are declared with that
  // type.
  u[kUDirection].value.point = KtPoint{axis.x, axis.y, axis.z};
  const KtVector s_axis = u[kUScreenS].value.vector, t_axis = u[kUScreenT].value.vector;
  u[kUSVector].value.point = KtPoint{s_axis.x, s_axis.y, s_axis.z};
  u[kUTVector].value.point = KtPoint{t_axis.x, t_axis.y, t_axis.z};
  u[kUPosition].value.point = location;
  u[kUShadowMap].value.ptr = nullptr;
  // Packed as the program reads them: x the cosine of the cone, y the offset for the depth, z the
  // shadow switch, which it multiplies by ShadowsOn and compares with 0.5.
  KtHPoint &params = u[kUParams].value.hpoint;
  params.x = u[kUCutOff].value.flt;
  params.y = offset;
  params.z = light->shadows ? 1.0f : 0.0f;
  u[kUAtt].value.hpoint = fall_off_coefficients(light->fall_off, u[kUAtt].value.hpoint);
  return 0;
}

// The light's colour through the picture at the point's place in it; black where
// there is no picture.
KtColour picture_colour(const KtShaderData *d, const KtLightContext *ctx, KtFloat s, KtFloat t, KtFloat depth) {
  auto *texture = static_cast<KtTexture *>(d->uniforms[kUTexture].value.ptr);
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtFloat c[3] = {0, 0, 0};
  // The push comes last in this test, so no early return leaves a pushed environment behind.
  // Everything written to the globals below is undone by the pop, and the shaded surface keeps its
  // own coordinates.
  if (!texture || !g || KiShaderPushEnvironment() != 0) return KtColour{0, 0, 0};
  // s and t arrive between -0.5 and 0.5 with the picture's centre at 0; the texture is addressed
  // from 0 to 1.
  g->s = s + 0.5f;
  g->t = t + 0.5f;
  // The filter width grows with the depth, as the projected picture does.
  g->ds = g->dt = depth;
  const KtFloat filter = d->uniforms[kUFilter].value.flt;
  // A point without a surface, as in a medium, has no plane to project the axes on and takes a
  // single sample, as does a softness of 0.
  if (!ctx->no_normal && filter != 0.0f) {
    // The screen axes projected onto the surface are the picture's derivatives there.
    const KtVector n = g->N ? *g->N : ctx->normal;
    const KtVector a = d->uniforms[kUScreenS].value.vector, b = d->uniforms[kUScreenT].value.vector;
    const KtFloat na = dot(n, a), nb = dot(n, b);
    // Subtracting the part along the normal leaves the part in the surface. For n = (0, 0, 1) the
    // axis (0.6, 0, 0.8) becomes (0.6, 0, 0).
    g->dPds_storage = KtVector{a.x - n.x * na, a.y - n.y * na, a.z - n.z * na};
    g->dPdt_storage = KtVector{b.x - n.x * nb, b.y - n.y * nb, b.z - n.z * nb};
    g->dPds = &g->dPds_storage;
    g->dPdt = &g->dPdt_storage;
    if (filter != 1.0f) {
      g->ds *= filter;
      g->dt *= filter;
    }
    KiTextureSampleArea(c, 3, texture);
  } else {
    KiTextureSamplePoint(c, 3, texture);
  }
  KiShaderPopEnvironment();
  return KtColour{c[0], c[1], c[2]};
}

// Fills the light sample for one point, or sets *context to null when the point gets no light.
// That is an ordinary outcome, so the status is 0 either way. The cheap geometric tests come first
// and the picture is looked up for points that pass them.
KtStatus proj_create_context(KtGenericLight *light, KtLightContext **context) {
  KtLightContext *ctx = *context;
  const KtShaderData *d = data_of(light);
  const KtPoint location = d->args[kLocation].value.point, P = ctx->point;
  const KtVector L = minus(location, P);
  auto none = [&] {
    *context = nullptr;
    return KtStatus{0};
  };
  const KtFloat d2 = dot(L, L), distance = std::sqrt(d2);
  // Without a normal the cosine starts as the distance, so that the later product with 1 /
  // distance gives about 1.
  KtFloat cosine = distance;
  if (!ctx->no_normal) {
    cosine = dot(ctx->normal, L);
    // Rejects a surface turned away from the light, and also a cosine that is not a number.
    if (!(cosine > 0.0f)) return none();
  }
  const KtVector axis = d->uniforms[kUAxis].value.vector;
  // L runs from the point to the projector, so a point in front has a negative product with the
  // axis. Rejecting 0 as well drops the projector's own plane and its location, which keeps the
  // divisions by depth and distance below away from zero.
  if (dot(L, axis) >= 0.0f) return none();
  const KtFloat depth = axis.x * P.x + axis.y * P.y + axis.z * P.z + d->uniforms[kUOffset].value.flt;
  const KtFloat q = 1.0f / depth;
  const KtVector rel = minus(P, location);
  // The perspective division: the offset along the scaled screen axis over the depth. Values
  // beyond 0.5 either way lie outside the square; the limits themselves are lit.
  const KtFloat s = dot(rel, d->uniforms[kUScreenS].value.vector) * q;
  if (s < -0.5f || s > 0.5f) return none();
  const KtFloat t = dot(rel, d->uniforms[kUScreenT].value.vector) * q;
  if (t < -0.5f || t > 0.5f) return none();
  const KtColour picture = picture_colour(d, ctx, s, t, depth);
  KtLightSample *sample = sample_of(ctx);
  sample->colour = KtColour{light->colour.r * picture.r, light->colour.g * picture.g, light->colour.b * picture.b};
  const KtFloat e = 1.0f / distance;
  sample->distance = distance;
  sample->distance2 = d2;
  sample->inverse_distance = e;
  sample->cosine = cosine * e;
  sample->direction = KtVector{L.x * e, L.y * e, L.z * e};
  // A medium point takes the direction to the light as its normal, which agrees with the cosine of
  // 1 in its sample.
  if (ctx->no_normal) ctx->normal = sample->direction;
  return 0;
}

// The power is the light's colour times the frustum's solid angle; the picture does not enter. At
// the default angle of 60 the factor is 4 asin(0.25), about 1.01. Either result pointer may be
// null.
KtStatus proj_evaluate_power(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area) {
  if (per_unit_area) *per_unit_area = 0;
  const KtDouble sine = std::sin(static_cast<KtDouble>(half_angle(data_of(light)->args[kAngle].value.flt)));
  const KtFloat omega = static_cast<KtFloat>(4.0 * std::asin(sine * sine));
  if (power) *power = KtColour{light->colour.r * omega, light->colour.g * omega, light->colour.b * omega};
  return 0;
}

KtStatus proj_create_shadow_map(KtGenericLight *light) {
  KtShaderData *d = data_of(light);
  const KtInt32 resolution = d->args[kResolution].value.int32;
  // Resolution 0 means no map: the call succeeds and leaves light->shadow_map as it is.
  if (resolution == 0) return 0;
  KtShadowMap *map = nullptr;
  // Axis and up come from the uniforms, so ki_uniforms_function_projector_light must have run
  // before for the map to fit the present light.
  const KtStatus s = KiLightSpotShadowMapCreate(resolution, &d->args[kLocation].value.point,
                                                &d->uniforms[kUAxis].value.vector, &d->uniforms[kUUp].value.vector,
                                                d->args[kAngle].value.flt, &map);
  light->shadow_map = map;
  // The reset makes the same call, but a map created since then was not there at that time, so it
  // is repeated once shadow_map is set.
  set_sampling(light, d, kAt);
  return s;
}

KtStatus proj_destroy_shadow_map(KtGenericLight *light) { return destroy_shadow_map(light); }

KtStatus proj_illuminate_ray(KtGenericLight *light, const KtPoint *origin, const KtVector *direction, KtFloat t0,
                             KtFloat t1, KtLightMedium *medium, KtFloat initial, KtFloat maximum, KtFloat tolerance,
                             KtColour *colour) {
  const KtShaderData *d = data_of(light);
  // Works with the round cone given by the stored cosine, not with the square frustum, and passes
  // on no picture.
  return KiLightSpotIlluminateRay(light, &d->args[kLocation].value.point, &d->uniforms[kUAxis].value.vector,
                                  d->uniforms[kUCutOff].value.flt, origin, direction, t0, t1, medium, initial,
                                  maximum, tolerance, colour);
}

// Installs the methods that do the lighting and prepares the uniforms for the first reset.
// update_texture compares with the remembered image and destroys the old texture, so both must be
// null before it runs.
KtStatus ki_load_function_projector_light(void *record) {
  KtGenericLight *light = record_of(record);
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(proj_create_context));
  KiLightSetMethod(light, KI_LIGHT_METHOD_POWER, ki::as_func(proj_evaluate_power));
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, ki::as_func(proj_create_shadow_map));
  KiLightSetMethod(light, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, ki::as_func(proj_destroy_shadow_map));
  KiLightSetMethod(light, KI_LIGHT_METHOD_ILLUMINATE_RAY, ki::as_func(proj_illuminate_ray));
  install_ray_data(light);
  KtShaderData *d = data_of(light);
  uniform_ptr(d, kUImage) = nullptr;
  uniform_ptr(d, kUTexture) = nullptr;
  uniform_ptr(d, kUTexImage) = KiTextureInfoCreate();
  // The bits are added, so flags already set in this word survive.
  d->flags[7] |= kProgramLit | kProgramShadowCoords;
  return 0;
}

KtStatus ki_unload_function_projector_light(void *record) {
  KtShaderData *d = data_of(record_of(record));
  release_texture(d);
  free_text(uniform_text(d, kUFile));
  free_text(d->args[kImageFile].value.string);
  // The image belongs to the caller, so its two records are cleared and nothing is destroyed.
  d->args[kImagePtr].value.ptr = nullptr;
  uniform_ptr(d, kUImage) = nullptr;
  // The record is taken out of its uniform before it is destroyed, so no dangling pointer stays
  // there. Without one the unload reports success.
  auto *info = static_cast<KtTextureInfo *>(uniform_ptr(d, kUTexImage));
  uniform_ptr(d, kUTexImage) = nullptr;
  return info ? KiTextureInfoDestroy(info, 0) : 0;
}

}  // namespace

// The real-time program; its GLSL text is also kept plain for the check that compiles it.
#define KI_PROJECTOR_PROGRAM_BODY(VEC2, VEC3, TEXTURE)                                      \
  "float isLit = 1.0;\n"                                                                    \
  "if (Params.z * ShadowsOn > 0.5) {\n"                                                     \
  "  " VEC3 " LU = ShadowTexCoords.xyz / ShadowTexCoords.w * 0.5 + 0.5;\n"                  \
  "  float z = " TEXTURE "(ShadowMap, LU.xy).x;\n"                                          \
  "  if (z < 1.0) isLit = (z + 0.004 < LU.z) ? 0.0 : 1.0;\n"                                \
  "}\n"                                                                                     \
  "if (isLit > 0.5) {\n"                                                                    \
  "  " VEC3 " Lvec = Position - Pw;\n"                                                      \
  "  " VEC3 " L = normalize(Lvec);\n"                                                       \
  "  if (-dot(L, Direction) > Params.x) {\n"                                                \
  "    float scl = dot(Direction, Pw) + Params.y;\n"                                        \
  "    float sp = dot(-Lvec, u_vec) / scl;\n"                                               \
  "    float tp = dot(-Lvec, v_vec) / scl;\n"                                               \
  "    if (sp >= -0.5 && sp <= 0.5 && tp >= -0.5 && tp <= 0.5) {\n"                         \
  "      " VEC3 " Cl = Colour * " TEXTURE "(TexImage, " VEC2 "(sp + 0.5, tp + 0.5)).rgb;\n" \
  "      float LdotN = dot(L, N);\n"                                                        \
  "      float HdotN = dot(normalize(L - UnitI), N);\n"                                     \
  "      float diffuseFactor = max(LdotN, 0.0);\n"                                          \
  "      float specularFactor = (LdotN >= 0.0 && HdotN >= 0.0) ? pow(HdotN, SpecExp) : 0.0;\n" \
  "      float d2 = dot(Lvec, Lvec);\n"                                                     \
  "      float fatt = 1.0 / (Att.x + Att.y * sqrt(d2) + Att.z * d2);\n"                     \
  "      Diffuse += fatt * diffuseFactor * Cl;\n"                                           \
  "      Specular += fatt * specularFactor * Cl;\n"                                         \
  "    }\n"                                                                                 \
  "  }\n"                                                                                   \
  "}\n"

// Built from the same body as the encoded text below, so a check of this one covers the GLSL that
// is registered.
const char *const cs::kProjectorGlsl = KI_PROJECTOR_PROGRAM_BODY("vec2", "vec3", "texture2D");

namespace {

// The two programs differ just in the vector type names and the texture function. The body repeats
// the tests of proj_create_context (cone, depth, limits of 0.5), so a change to the frustum or to
// the packing of Params has to be made in both places.
constexpr auto cg_projector_program = hex(KI_PROJECTOR_PROGRAM_BODY("float2", "float3", "tex2D"));
constexpr auto glsl_projector_program = hex(KI_PROJECTOR_PROGRAM_BODY("vec2", "vec3", "texture2D"));

constexpr Param vector_row(const char *name, KtNat32 uid, Value def, Limits range, Limits hint) {
  return {.name = name, .type = KI_TYPE_VECTOR, .flags = kOwn, .def = def, .version = KI_VERSION_RAVD56, .uid = uid,
          .range = range, .hint = hint};
}
constexpr Param own_of(const char *name, KtType type, KtNat32 uid, KtBitfield flags, Value def = none()) {
  return {.name = name, .type = type, .flags = flags, .def = def, .version = KI_VERSION_RAVD56, .uid = uid};
}
constexpr KtBitfield kHidden = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_PREDEF;
constexpr KtBitfield kTextureInput = kProgram | KI_PARAM_TYPE_TEXTURE;

// The first 23 rows follow the argument enum. Row 23 is the obsolete "forwards", and the rows from
// 24 on are earlier definitions that kProjectorHistories refers to by position.
const Param kProjectorParams[] = {
    standard(KI_PARAM_LIGHT_INTENSITY_ID),
    colour_row(50),
    point_row("location", 51, kPlaced, KI_VERSION_RAVD72, rgb(0, 0, 1)),
    point_row("to", 52, kPlaced, KI_VERSION_RAVD72, rgb(1, 0, 1)),
    standard(KI_PARAM_Z_UP_ID),
    float_row("angle", 54, 60, between(0, 179), between(1, 179), KI_VERSION_RAVD56),
    own_of("file name", KI_TYPE_STRING, 55, kOwn, text("")),
    own_of("image", KI_TYPE_POINTER, 56, kOwn),
    float_row("softness", 57, 1, at_least(0), no_limits(), KI_VERSION_RAVD56),
    enum_row("fall off", 58, 1, kFallOffs),
    standard(KI_PARAM_LIGHT_SHADOWS_ID),
    enum_row("shadow type", 60, 1, kShadowTypes),
    bits_row("shadow transparency", 61, 8, kTransparencyMask, KI_VERSION_RAVD56),
    standard(KI_PARAM_LIGHT_SHADOW_ACC_ID),
    int_row("shadow resolution", 63, 256, between(0, 8000), between(128, 1024), KI_VERSION_RAVD56),
    int_row("shadow quality", 64, 4, between(1, 16), between(4, 9), KI_VERSION_RAVD60),
    float_row("shadow softness", 65, 1, between(0.1, 20), between(1, 4), KI_VERSION_RAVD56),
    float_row("shadow tolerance", 66, 0, between(0, 1), between(0, 0.1), KI_VERSION_RAVD60),
    float_row("colour temperature", 67, 0, between(0, 50000), between(150, 50000), KI_VERSION_RAVD56),
    enum_row("intensity units", 68, 0, kPointUnits),
    bool_row("scattering", 69, kOwn, KI_VERSION_RAVD56),
    own_of("shader image ptr", KI_TYPE_POINTER, 3, kHidden),
    own_of("shader image file", KI_TYPE_STRING, 4, kHidden, text("")),
    bool_row("forwards", 23, kObsolete, KI_VERSION_RAVD76),
    // older definitions
    bool_row("forwards", 70, kOwn, KI_VERSION_RAVD56),
    point_row("location", 72, kOwn, KI_VERSION_RAVD56, rgb(0, 0, 1)),
    point_row("to", 73, kOwn, KI_VERSION_RAVD60, rgb(1, 0, 1)),
    float_row("intensity", 74, 1, at_least(0), at_least(0), KI_VERSION_RAVD56),
    vector_row("up vector", 75, rgb(0, 1, 0), between(-1, 1), no_limits()),
    point_row("to", 76, kOwn, KI_VERSION_RAVD56, rgb(0, 0, 0)),
    older_shadows(77),
    int_row("shadow quality", 78, 4, between(1, 16), no_limits(), KI_VERSION_RAVD56),
    float_row("shadow tolerance", 79, 0, between(0, 1), no_limits(), KI_VERSION_RAVD56),
    bits_row("shadow acceleration", 80, 0, kAccelerationMask, KI_VERSION_RAVD56),
};
// Each entry starts with a current row and goes on with its earlier definitions; "to" has two,
// rows 26 and 29. Inserting a row in the table above shifts these numbers.
const History kProjectorHistories[] = {{kIntensity, 27}, {kLocation, 25},     {kTo, 26, 29},
                                       {kUp, 28},        {kShadows, 30},      {kAcceleration, 33},
                                       {kQuality, 31},   {kTolerance, 32},    {23, 24}};
// Order and types must match the uniform enum. The names from "Colour" on are the identifiers used
// in the program text, so renaming one here means renaming it there.
const Param kProjectorUniforms[] = {
    uniform("Unnamed", KI_TYPE_VECTOR, kSoftware),
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
    uniform("Unnamed", KI_TYPE_VECTOR, kSoftware),
    uniform("Unnamed", KI_TYPE_VECTOR, kSoftware),
    uniform("Unnamed", KI_TYPE_VECTOR, kSoftware),
    uniform("Unnamed", KI_TYPE_STRING, kSoftware),
    uniform("Unnamed", KI_TYPE_POINTER, kSoftware),
    uniform("Unnamed", KI_TYPE_POINTER, kSoftware),
    uniform("Unnamed", KI_TYPE_BOOLEAN, kSoftware, num(0)),
    uniform("Unnamed", KI_TYPE_INT32, kSoftware, num(256)),
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
    uniform("Colour", KI_TYPE_COLOUR, kProgram),
    uniform("Direction", KI_TYPE_POINT, kProgram),
    uniform("u_vec", KI_TYPE_POINT, kProgram),
    uniform("v_vec", KI_TYPE_POINT, kProgram),
    uniform("Position", KI_TYPE_POINT, kProgram),
    uniform("ShadowMap", KI_TYPE_POINTER, kShadowMapInput, none(), kExtendedShadowMap),
    uniform("TexImage", KI_TYPE_POINTER, kTextureInput),
    uniform("Params", KI_TYPE_HPOINT, kProgram),
    uniform("Att", KI_TYPE_HPOINT, kProgram),
};
constexpr const char *kProjectorGlobals[] = {"N", "s", "t", "dPds", "dPdt", "ds", "dt"};
constexpr KtNat32 kProjectorData[] = {kTypePositional, KI_LIGHT_FAMILY_SPOT, 1};
constexpr KtNat32 kLightCapabilities[] = {kLightKind};

}  // namespace

// No shading role is given: the lighting runs through the methods that the load function installs.
KtStatus kss_projector_light(void) {
  return register_shader({.name = "projector",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = KI_VERSION_RAVD56,
                          .params = kProjectorParams,
                          .histories = kProjectorHistories,
                          .uniforms = kProjectorUniforms,
                          .globals = kProjectorGlobals,
                          .flags = {3, 0, 4, 35, 0, 0, 0, 0, 0},
                          .light_data = kProjectorData,
                          .roles = {.uniforms = ki_uniforms_function_projector_light,
                                    .load = ki_load_function_projector_light,
                                    .unload = ki_unload_function_projector_light},
                          .cg = cg_projector_program.c_str(),
                          .glsl = glsl_projector_program.c_str(),
                          .capabilities = kLightCapabilities});
}
