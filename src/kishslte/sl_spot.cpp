// The "spot" light: shines from "location" towards "to" inside a cone, its beam
// falling off by a power of the cosine and, in a rim at the cone's edge, by a smooth
// step; its power is the beam's integral over the sphere.

#include <cmath>
#include <numbers>

#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "sl_light.h"

namespace {

using namespace sl::light;

// Positions in args, in the order of the first twenty rows of kSpotParams. kSpotHistories uses the
// same numbers, so a row inserted among them shifts both.
enum : KtNat32 {
  kIntensity = 0, kColour, kLocation, kTo, kFallOff, kConeAngle, kConeDelta, kBeam, kShadows, kShadowType,
  kTransparency, kAcceleration, kResolution, kQuality, kSoftness, kTolerance, kTemperature, kUnits, kScattering,
  kForwards
};
// Tells the shared light helpers where this light keeps the arguments they handle. "to", the cone,
// the beam and "forwards" have no place in it; the first four are read directly in this file.
constexpr Layout kAt{kIntensity, kColour,     kLocation,  kFallOff,   kShadows,   kShadowType, kTransparency,
                     kAcceleration, kResolution, kQuality, kSoftness, kTolerance, kTemperature, kUnits, kScattering};
// Positions in uniforms, in the row order of kSpotUniforms. The first four feed the software
// methods, the rest the shading programs.
enum : KtNat32 {
  kUAxis = 0, kUOuter, kUInner, kUResolution, kUColour, kUDirection, kUPosition, kUShadowMap, kUParams, kUAtt
};

// These entry points are looked up when needed and may be absent, so each use tests the pointer
// first. The decltype aliases keep the call signatures in step with the library's declarations.
constexpr KtNat32 kCbSpotIlluminateRay = 0x5064Au, kCbSpotValidate = 0x50664u, kCbSpotCreate = 0x50665u;
using SpotCreate = decltype(&KiLightSpotShadowMapCreate);
using SpotValidate = decltype(&KiLightSpotShadowMapValidate);
using SpotRay = decltype(&KiLightSpotIlluminateRay);

constexpr KtDouble kPi = std::numbers::pi;
constexpr KtDouble kDegrees = kPi / 180.0;

const KtShaderData *spot_data(const KtGenericLight *light) { return data_of(light); }
KtVector axis_of(const KtShaderData *d) { return d->uniforms[kUAxis].value.vector; }

}  // namespace

namespace sl::light {

// The integral over the sphere of a beam cos^n inside the inner cone and smoothly
// stepped to 0 in the rim out to the outer cone (trapezoids over twenty steps).
KtFloat spot_integral(KtDouble inner, KtDouble outer, KtDouble n) {
  // Closed form for the full-strength part: 2 pi times the integral of cos^n sin from the axis to
  // the inner edge. With n = 2 and inner = 0 it gives 2 pi / 3, about 2.09.
  const KtFloat s0 = static_cast<KtFloat>(2.0 * kPi / (n + 1.0) * (1.0 - std::pow(inner, n + 1.0)));
  // Without a rim the closed form is the whole answer; the negated test also takes this exit when
  // either cosine is NaN.
  if (!(inner > outer)) return s0;
  const KtDouble theta_inner = std::acos(inner), theta_outer = std::acos(outer);
  const KtDouble step = (theta_outer - theta_inner) * 0.05;
  // The first ordinate needs no smooth step, since that factor is 1 at the inner edge.
  KtDouble previous = std::sin(theta_inner) * std::pow(inner, n), theta = theta_inner + step, sum = 0;
  for (int i = 0; i < 20; ++i) {
    const KtDouble c = std::cos(theta);
    const KtDouble w = std::sin(theta) * std::pow(c, n) * static_cast<KtFloat>(KiSmoothStep(outer, inner, c));
    sum += previous + w;
    previous = w;
    theta += step;
  }
  // Each trapezoid is step * (previous + w) / 2 and the turn about the axis contributes 2 pi, so
  // the two factors of 2 cancel and leave pi.
  return static_cast<KtFloat>(step * sum * kPi) + s0;
}

}  // namespace sl::light

namespace {

// Derives the axis, the cone cosines and the colour from the arguments. spot_create_context,
// spot_evaluate_power and spot_illuminate_ray read these results, so this has to run before them
// and again after an argument changes.
KtStatus ki_uniforms_function_spot_light(void *record) {
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  copy_shadow_settings(light, d, kAt);
  set_flags(light, d, kAt);
  check_units(d, kAt, KI_LIGHT_UNITS_PER_DIVISOR_K, "spot");
  const KtFloat cone = d->args[kConeAngle].value.flt;
  // "cone angle" is the full opening, hence the halving. The result lies between 0 and 89.5
  // degrees, which keeps the cosine of the outer edge above zero.
  const KtFloat half = cone < 179.0f ? (cone > 0.0f ? cone * 0.5f : 0.0f) : 89.5f;  // NaN: 89.5
  // The rim is cut out of the cone, not added to it, so it cannot exceed the half angle. The
  // defaults 60 and 5 give half = 30 and rim = 5: outer is cos 30, about 0.866, and inner is cos
  // 25, about 0.906.
  const KtFloat rim = std::max(std::min(d->args[kConeDelta].value.flt, half), 0.0f);
  const KtPoint location = d->args[kLocation].value.point;
  const KtVector axis = direction_between(location, d->args[kTo].value.point);
  d->uniforms[kUAxis].value.vector = axis;
  const KtFloat outer = std::cos(static_cast<KtFloat>(half * kDegrees));
  const KtFloat inner = static_cast<KtFloat>(std::cos((half - rim) * kDegrees));
  d->uniforms[kUOuter].value.flt = outer;
  d->uniforms[kUInner].value.flt = inner;
  // Needs both final cosines, because the beam's integral goes into the colour evaluation. The
  // copy of light->colour into the uniform further down must stay after this call.
  evaluate_colour(light, d, kAt, spot_integral(inner, outer, d->args[kBeam].value.flt));
  const KtInt32 resolution = d->args[kResolution].value.int32;
  KiLightCalculateShadowType(resolution, &d->uniforms[kUResolution].value.int32, &light->shadow_kind);
  KtVector up{};
  KiLightCalculateUpVector(&axis, &up);
  // A map that already exists is checked against the current resolution, placement and cone. The
  // cone is passed as the raw argument, not the clamped half angle, just as spot_create_shadow_map
  // passes it.
  if (light->shadow_map)
    if (auto validate = ki::callback<SpotValidate>(kCbSpotValidate))
      validate(static_cast<KtShadowMap *>(light->shadow_map), resolution, &location, &axis, &up, cone);
  set_sampling(light, d, kAt);
  d->uniforms[kUColour].value.colour = light->colour;
  d->uniforms[kUDirection].value.point = KtPoint{axis.x, axis.y, axis.z};
  d->uniforms[kUPosition].value.point = location;
  d->uniforms[kUShadowMap].value.ptr = nullptr;
  // Packs what the programs read as Params: x and y are the edges of the smooth step, and z is the
  // light's own shadow switch, multiplied there by ShadowsOn and compared with 0.5.
  KtHPoint &params = d->uniforms[kUParams].value.hpoint;
  params.x = outer;
  params.y = inner;
  params.z = light->shadows ? 1.0f : 0.0f;
  // The programs divide by Att.x + Att.y * d + Att.z * d * d, where d is the distance to the
  // light.
  d->uniforms[kUAtt].value.hpoint = fall_off_coefficients(light->fall_off, d->uniforms[kUAtt].value.hpoint);
  return 0;
}

// Fills the caller's context with the light arriving at ctx->point, or sets *context to null when
// none arrives. Both outcomes return status 0, so callers must look at the pointer. The cheap
// rejections come before the square root and the power.
KtStatus spot_create_context(KtGenericLight *light, KtLightContext **context) {
  KtLightContext *ctx = *context;
  const KtShaderData *d = spot_data(light);
  const KtPoint l = d->args[kLocation].value.point;
  const KtVector v{l.x - ctx->point.x, l.y - ctx->point.y, l.z - ctx->point.z};
  const KtVector axis = axis_of(d);
  const KtFloat outer = d->uniforms[kUOuter].value.flt, inner = d->uniforms[kUInner].value.flt;
  auto none = [&] {
    *context = nullptr;
    return KtStatus{0};
  };
  KtFloat cosine = 1.0f;
  if (!ctx->no_normal) {
    // v is not yet normalised, so this is the cosine times the distance. The sign is enough to
    // reject surfaces facing away; the scaling by e comes later.
    cosine = ctx->normal.x * v.x + ctx->normal.y * v.y + ctx->normal.z * v.z;
    if (!(cosine > 0.0f)) return none();
  }
  // The distance times the cosine of the angle between the beam axis and the line from the light
  // to the point.
  const KtFloat b = -(v.x * axis.x + v.y * axis.y + v.z * axis.z);
  const KtFloat d2 = v.x * v.x + v.y * v.y + v.z * v.z;
  if (outer >= 0.0f) {
    // Tests b / distance > outer in squared form, which is valid only because both sides are
    // positive here. With outer = 0.866 and d2 = 4, outer * outer * d2 is about 3, so b must
    // exceed about 1.73. A point exactly on the edge is unlit.
    if (b <= 0.0f || outer * outer * d2 >= b * b) return none();
  }
  // A point at the light itself has no direction to the light.
  if (!(d2 > 0.0f)) return none();
  const KtFloat dist = std::sqrt(d2), e = 1.0f / dist, a = b * e;
  // Squaring would lose the sign of a negative outer cosine, so that case waits for the normalised
  // cosine.
  if (outer < 0.0f && outer >= a) return none();
  // The beam's shape: an exponent of 2 at a = 0.9 gives 0.81, and an exponent of 0 gives an even
  // beam.
  KtFloat f = static_cast<KtFloat>(std::pow(static_cast<KtDouble>(a), static_cast<KtDouble>(d->args[kBeam].value.flt)));
  // Fades the rim with the same smooth step that spot_integral integrates, so the two have to
  // change together.
  if (inner > a) f *= KiSmoothStep(outer, inner, a);
  KtLightSample *s = sample_of(ctx);
  s->inverse_distance = e;
  s->distance = dist;
  s->distance2 = d2;
  s->direction = KtVector{v.x * e, v.y * e, v.z * e};
  // Without a surface normal the light counts as arriving head-on, and the direction to the light
  // is stored as the normal.
  if (ctx->no_normal) {
    s->cosine = 1.0f;
    ctx->normal = s->direction;
  } else {
    s->cosine = cosine * e;
  }
  // Holds only the beam and rim factors; no distance fall-off is applied in this function, which
  // records the distances in the sample instead.
  s->colour = KtColour{f * light->colour.r, f * light->colour.g, f * light->colour.b};
  return 0;
}

// Scales the light's colour by the beam's integral, using the cosines left by the uniforms
// function. Either output pointer may be null, and the power is marked as not being per unit area.
KtStatus spot_evaluate_power(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area) {
  const KtShaderData *d = spot_data(light);
  const KtFloat s = spot_integral(d->uniforms[kUInner].value.flt, d->uniforms[kUOuter].value.flt,
                                  d->args[kBeam].value.flt);
  if (power) *power = KtColour{s * light->colour.r, s * light->colour.g, s * light->colour.b};
  if (per_unit_area) *per_unit_area = 0;
  return 0;
}

// A resolution of 0 means no map is wanted and succeeds without touching the light. If the host
// lacks the creation callback, the result is a warning and light->shadow_map keeps its value.
KtStatus spot_create_shadow_map(KtGenericLight *light) {
  const KtShaderData *d = spot_data(light);
  const KtInt32 resolution = d->args[kResolution].value.int32;
  if (resolution == 0) return 0;
  const KtVector axis = axis_of(d);
  KtVector up{};
  KtStatus s = KiLightCalculateUpVector(&axis, &up);
  auto create = ki::callback<SpotCreate>(kCbSpotCreate);
  if (!create) return s | KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;
  KtShadowMap *map = nullptr;
  const KtPoint location = d->args[kLocation].value.point;
  s |= create(resolution, &location, &axis, &up, d->args[kConeAngle].value.flt, &map);
  // Stored whatever status create returned; map starts as null, so a call that sets nothing leaves
  // the light without a map.
  light->shadow_map = map;
  s |= set_sampling(light, d, kAt);
  return s;
}

KtStatus spot_destroy_shadow_map(KtGenericLight *light) { return destroy_shadow_map(light); }

// Hands the whole calculation to the host, adding the location, axis and outer cosine. When the
// callback is absent it returns a warning and leaves *colour unwritten.
KtStatus spot_illuminate_ray(KtGenericLight *light, const KtPoint *origin, const KtVector *direction, KtFloat t0,
                             KtFloat t1, void *medium, KtFloat initial, KtFloat maximum, KtFloat tolerance,
                             KtColour *colour) {
  auto ray = ki::callback<SpotRay>(kCbSpotIlluminateRay);
  if (!ray) return KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;
  const KtShaderData *d = spot_data(light);
  const KtPoint location = d->args[kLocation].value.point;
  const KtVector axis = axis_of(d);
  return ray(light, &location, &axis, d->uniforms[kUOuter].value.flt, origin, direction, t0, t1,
             static_cast<KtLightMedium *>(medium), initial, maximum, tolerance, colour);
}

KtStatus ki_load_function_spot_light(void *record) {
  KtGenericLight *light = record_of(record);
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(spot_create_context));
  KiLightSetMethod(light, KI_LIGHT_METHOD_POWER, ki::as_func(spot_evaluate_power));
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, ki::as_func(spot_create_shadow_map));
  KiLightSetMethod(light, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, ki::as_func(spot_destroy_shadow_map));
  KiLightSetMethod(light, KI_LIGHT_METHOD_ILLUMINATE_RAY, ki::as_func(spot_illuminate_ray));
  install_ray_data(light);
  // Combined with "or" so that flags already set on the shader data survive.
  data_of(light)->flags[7] |= kProgramLit | kProgramShadowCoords;
  return 0;
}
KtStatus ki_unload_function_spot_light(void *) { return 0; }

// Refers by name to the program rows of kSpotUniforms, so renaming a row breaks this text. The
// shadow test allows a depth margin of 0.004: with 0.500 in the map, a fragment at 0.503 is lit
// and one at 0.505 is shadowed. A stored depth of 1 casts no shadow. Inside the cone the beam is
// shaped by the smooth step alone.
constexpr auto cgki_shader_function_spot_light = hex(
    "float lit_here = 1.0;\n"
    "if (Params.z * ShadowsOn > 0.5) {\n"
    "  float3 LU = ShadowTexCoords.xyz / ShadowTexCoords.w * 0.5 + 0.5;\n"
    "  float z = tex2D(ShadowMap, LU.xy).x;\n"
    "  if (z < 1.0 && z + 0.004 < LU.z) lit_here = 0.0;\n"
    "}\n"
    "if (lit_here > 0.0) {\n"
    "  float3 Lvec = Position - Pw;\n"
    "  float3 L = normalize(Lvec);\n"
    "  float spot = dot(-L, Direction);\n"
    "  if (spot > Params.x) {\n"
    "    spot = smoothstep(Params.x, Params.y, spot);\n"
    "    float3 H = normalize(-UnitI + L);\n"
    "    float4 weights = lit(dot(L, N), dot(H, N), SpecExp);\n"
    "    float d2 = dot(Lvec, Lvec);\n"
    "    float attenuation = 1.0 / (Att.x + Att.y * sqrt(d2) + Att.z * d2);\n"
    "    Diffuse += attenuation * weights.y * spot * Colour;\n"
    "    Specular += attenuation * weights.z * spot * Colour;\n"
    "  }\n"
    "}\n");
// The same steps as the Cg text, with lit() written out by hand. The test on HdotN keeps a
// negative base away from pow, whose result GLSL leaves undefined.
constexpr auto openglki_shader_function_spot_light = hex(
    "float lit_here = 1.0;\n"
    "if (Params.z * ShadowsOn > 0.5) {\n"
    "  vec3 LU = ShadowTexCoords.xyz / ShadowTexCoords.w * 0.5 + 0.5;\n"
    "  float z = texture2D(ShadowMap, LU.xy).x;\n"
    "  if (z < 1.0 && z + 0.004 < LU.z) lit_here = 0.0;\n"
    "}\n"
    "if (lit_here > 0.0) {\n"
    "  vec3 Lvec = Position - Pw;\n"
    "  vec3 L = normalize(Lvec);\n"
    "  float spot = dot(-L, Direction);\n"
    "  if (spot > Params.x) {\n"
    "    spot = smoothstep(Params.x, Params.y, spot);\n"
    "    vec3 H = normalize(-UnitI + L);\n"
    "    float LdotN = dot(L, N);\n"
    "    float HdotN = dot(H, N);\n"
    "    float d2 = dot(Lvec, Lvec);\n"
    "    float attenuation = 1.0 / (Att.x + Att.y * sqrt(d2) + Att.z * d2);\n"
    "    Diffuse += attenuation * max(LdotN, 0.0) * spot * Colour;\n"
    "    Specular += attenuation * ((LdotN >= 0.0 && HdotN >= 0.0) ? pow(HdotN, SpecExp) : 0.0) * spot * Colour;\n"
    "  }\n"
    "}\n");

// Rows after the first twenty hold older definitions, reached by position through kSpotHistories.
const Param kSpotParams[] = {
    standard(KI_PARAM_LIGHT_INTENSITY_ID),
    colour_row(50),
    point_row("location", 51, kPlaced, KI_VERSION_RAVD72, rgb(0, 0, 1)),
    point_row("to", 52, kPlaced, KI_VERSION_RAVD72, rgb(0, 0, 0)),
    enum_row("fall off", 53, 1, kFallOffs),
    float_row("cone angle", 54, 60, between(0, 179), between(1, 179), KI_VERSION_RAVD56),
    float_row("cone delta angle", 55, 5, between(0, 89.5), between(1, 20), KI_VERSION_RAVD56),
    float_row("beam distribution", 56, 2, at_least(0), between(0, 5), KI_VERSION_RAVD56),
    standard(KI_PARAM_LIGHT_SHADOWS_ID),
    enum_row("shadow type", 58, 1, kShadowTypes),
    bits_row("shadow transparency", 59, 8, kTransparencyMask, KI_VERSION_RAVD56),
    standard(KI_PARAM_LIGHT_SHADOW_ACC_ID),
    int_row("shadow resolution", 61, 256, between(0, 8000), between(50, 2048), KI_VERSION_RAVD56),
    int_row("shadow quality", 62, 4, between(1, 16), between(4, 9), KI_VERSION_RAVD60),
    float_row("shadow softness", 63, 1, between(0.1, 20), between(1, 4), KI_VERSION_RAVD56),
    float_row("shadow tolerance", 64, 0, between(0, 1), between(0, 0.1), KI_VERSION_RAVD60),
    float_row("colour temperature", 65, 0, between(0, 50000), between(150, 50000), KI_VERSION_RAVD56),
    enum_row("intensity units", 66, 0, kPointUnits),
    bool_row("scattering", 67, kOwn, KI_VERSION_RAVD56),
    bool_row("forwards", 20, kObsolete, KI_VERSION_RAVD76),
    // older definitions
    bits_row("shadow acceleration", 76, 0, kAccelerationMask, KI_VERSION_RAVD56),
    bool_row("forwards", 68, kOwn, KI_VERSION_RAVD56),
    point_row("location", 70, kOwn, KI_VERSION_RAVD56, rgb(0, 0, 1)),
    point_row("to", 71, kOwn, KI_VERSION_RAVD56, rgb(0, 0, 0)),
    older_intensity(72, 1, between(0, 10)),
    older_shadows(73),
    int_row("shadow quality", 74, 4, between(1, 16), no_limits(), KI_VERSION_RAVD56),
    float_row("shadow tolerance", 75, 0, between(0, 1), no_limits(), KI_VERSION_RAVD56),
};
// Pairs a current argument with the row of its older definition: {kLocation, 22} links row 2 to
// the "location" row with uid 70. Adding or removing rows above the older ones changes these
// numbers.
const History kSpotHistories[] = {{kIntensity, 24}, {kLocation, 22}, {kTo, 23},       {kShadows, 25},
                                  {kAcceleration, 20}, {kQuality, 26}, {kTolerance, 27}, {kForwards, 21}};
// The row order must match the kU positions. The unnamed rows are marked for software use and are
// not mentioned in the program texts.
const Param kSpotUniforms[] = {
    uniform("Unnamed", KI_TYPE_VECTOR, kSoftware),
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
    uniform("Unnamed", KI_TYPE_FLOAT, kSoftware),
    uniform("Unnamed", KI_TYPE_INT32, kSoftware, num(256)),
    uniform("Colour", KI_TYPE_COLOUR, kProgram),
    uniform("Direction", KI_TYPE_POINT, kProgram),
    uniform("Position", KI_TYPE_POINT, kProgram),
    uniform("ShadowMap", KI_TYPE_POINTER, kShadowMapInput, none(), kExtendedShadowMap),
    uniform("Params", KI_TYPE_HPOINT, kProgram),
    uniform("Att", KI_TYPE_HPOINT, kProgram),
};
constexpr KtNat32 kSpotData[] = {kTypePositional, KI_LIGHT_FAMILY_SPOT, 1};
constexpr KtNat32 kLightCapabilities[] = {kLightKind};

}  // namespace

// Gives no preview or full role: lighting comes from the methods installed by the load function
// and from the two program texts. Those texts are namespace-scope constants, so the c_str()
// pointers stay valid after this returns.
KtStatus kss_spot_light(void) {
  return register_shader({.name = "spot",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = KI_VERSION_RAVD56,
                          .params = kSpotParams,
                          .histories = kSpotHistories,
                          .uniforms = kSpotUniforms,
                          .light_data = kSpotData,
                          .roles = {.uniforms = ki_uniforms_function_spot_light,
                                    .load = ki_load_function_spot_light,
                                    .unload = ki_unload_function_spot_light},
                          .cg = cgki_shader_function_spot_light.c_str(),
                          .glsl = openglki_shader_function_spot_light.c_str(),
                          .capabilities = kLightCapabilities});
}
