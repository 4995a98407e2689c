// The "point" light: shines equally all round from "location", with a fall-off law
// of the distance, and casts shadows through an omni-directional map.

#include <cmath>

#include "ki_support.hpp"
#include "sl_light.h"

namespace {

using namespace sl::light;

// Row numbers in kPointParams, used to index d->args. They cover the sixteen current rows, 0 to
// 15; the older definitions behind them are reached only by the numbers in kPointHistories.
enum : KtNat32 {
  kIntensity = 0, kColour, kLocation, kFallOff, kShadows, kShadowType, kTransparency, kAcceleration, kResolution,
  kQuality, kSoftness, kTolerance, kTemperature, kUnits, kScattering, kForwards
};
// Tells the shared light helpers where this light keeps each argument, so they can work on lights
// with other tables. "forwards" is not passed.
constexpr Layout kAt{kIntensity, kColour,     kLocation,  kFallOff,   kShadows,   kShadowType, kTransparency,
                     kAcceleration, kResolution, kQuality, kSoftness, kTolerance, kTemperature, kUnits, kScattering};
// Row numbers in kPointUniforms; the two must change together.
enum : KtNat32 { kUResolution = 0, kUColour, kUPosition, kUAtt };

// Identifiers for functions looked up at run time. The aliases below take only the signatures
// through decltype, which does not evaluate its operand, so this file makes no direct call to
// those functions.
constexpr KtNat32 kCbOmniCreate = 0x505F2u, kCbOmniIlluminateRay = 0x505F3u, kCbOmniValidate = 0x505F4u;
using OmniCreate = decltype(&KiLightOmniShadowMapCreate);
using OmniValidate = decltype(&KiLightOmniShadowMapValidate);
using OmniRay = decltype(&KiLightOmniIlluminateRay);

// Refreshes the record and the uniforms from the arguments. evaluate_colour has to come before
// light->colour is copied to the Colour uniform, or the program would light with the previous
// colour.
KtStatus ki_uniforms_function_point_light(void *record) {
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  check_units(d, kAt, KI_LIGHT_UNITS_PER_DIVISOR_K, "point");
  copy_shadow_settings(light, d, kAt);
  set_flags(light, d, kAt);
  evaluate_colour(light, d, kAt, KI_LIGHT_FULL_SPHERE);
  const KtInt32 resolution = d->args[kResolution].value.int32;
  // Derives two things from the requested resolution: the value kept in uniform 0 and the shadow
  // kind of the light. The argument itself is not altered.
  KiLightCalculateShadowType(resolution, &d->uniforms[kUResolution].value.int32, &light->shadow_kind);
  const KtPoint location = d->args[kLocation].value.point;
  // A map that already exists is checked against the present resolution and location, since either
  // may have changed since it was made. The raw argument is passed, as in point_create_shadow_map,
  // and not the value derived above. Without a map or without the callback the step is skipped.
  if (light->shadow_map)
    if (auto validate = ki::callback<OmniValidate>(kCbOmniValidate))
      validate(static_cast<KtShadowMap *>(light->shadow_map), resolution, &location);
  set_sampling(light, d, kAt);
  d->uniforms[kUColour].value.colour = light->colour;
  d->uniforms[kUPosition].value.point = location;
  // The slot is both input and output: its present value goes in with the fall-off law, and the
  // coefficients that come back replace it.
  d->uniforms[kUAtt].value.hpoint = fall_off_coefficients(light->fall_off, d->uniforms[kUAtt].value.hpoint);
  return 0;
}

// Fills the sample for one shaded point. Setting *context to null means that the light gives
// nothing there; this is a normal result, so the status is still 0.
KtStatus point_create_context(KtGenericLight *light, KtLightContext **context) {
  KtLightContext *ctx = *context;
  KtLightSample *s = sample_of(ctx);
  const KtPoint l = data_of(light)->args[kLocation].value.point;
  const KtVector v{l.x - ctx->point.x, l.y - ctx->point.y, l.z - ctx->point.z};
  KtFloat cosine = 1.0f;
  if (!ctx->no_normal) {
    // Not yet a true cosine, as v is not normalised. Its sign is already right, so points facing
    // away are dropped before the square root is needed.
    cosine = ctx->normal.x * v.x + ctx->normal.y * v.y + ctx->normal.z * v.z;
    // Written as a negated comparison so that a NaN is rejected along with zero and negative
    // values.
    if (!(cosine > 0.0f)) {
      *context = nullptr;
      return 0;
    }
  }
  // A zero vector with a normal has already left through the cosine test. Without a normal, the
  // test on d2 is what keeps 1/d from dividing by zero.
  const KtFloat d2 = v.x * v.x + v.y * v.y + v.z * v.z;
  // A point at the light itself has no direction to the light.
  if (!(d2 > 0.0f)) {
    *context = nullptr;
    return 0;
  }
  // With the light at (0, 0, 5) and the point at (0, 3, 1), v is (0, -3, 4), d2 is 25, d is 5 and
  // e is 0.2, so the direction is (0, -0.6, 0.8).
  const KtFloat d = std::sqrt(d2), e = 1.0f / d;
  s->distance2 = d2;
  s->distance = d;
  s->inverse_distance = e;
  s->direction = KtVector{v.x * e, v.y * e, v.z * e};
  // With no surface normal the point is treated as facing the light squarely. The context's normal
  // is overwritten too, so code that reads it later agrees with the cosine of 1.
  if (ctx->no_normal) {
    s->cosine = 1.0f;
    ctx->normal = s->direction;
  } else {
    // Dividing by the distance completes the cosine, provided the normal has unit length. In the
    // example above, normal (0, 0, 1) gives 4 * 0.2 = 0.8.
    s->cosine = cosine * e;
  }
  // Taken as evaluated by the uniforms function. Fall-off is not applied here; the sample carries
  // the distances for it.
  s->colour = light->colour;
  return 0;
}

// Both outputs are optional. per_unit_area is set before the record is checked, so it is valid
// even on failure, and a null light reports zero power together with kNoRecord.
KtStatus point_evaluate_power(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area) {
  if (per_unit_area) *per_unit_area = 0;
  if (!light) {
    if (power) *power = KtColour{0, 0, 0};
    return kNoRecord;
  }
  if (power)
    *power = KtColour{KI_LIGHT_FULL_SPHERE * light->colour.r, KI_LIGHT_FULL_SPHERE * light->colour.g,
                      KI_LIGHT_FULL_SPHERE * light->colour.b};
  return 0;
}

KtStatus point_create_shadow_map(KtGenericLight *light) {
  const KtShaderData *d = data_of(light);
  const KtInt32 resolution = d->args[kResolution].value.int32;
  // Resolution 0 asks for no map, which counts as success and leaves light->shadow_map untouched.
  if (resolution == 0) return 0;
  auto create = ki::callback<OmniCreate>(kCbOmniCreate);
  if (!create) return KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;
  KtShadowMap *map = nullptr;
  const KtPoint location = d->args[kLocation].value.point;
  KtStatus s = create(resolution, &location, &map);
  // Stored whatever the status says. As map starts out null, a creation that yields nothing leaves
  // a null pointer, which the uniforms function tests for.
  light->shadow_map = map;
  // The statuses are combined with OR, so a condition from either step reaches the caller.
  s |= set_sampling(light, d, kAt);
  return s;
}

KtStatus point_destroy_shadow_map(KtGenericLight *light) { return destroy_shadow_map(light); }

KtStatus point_illuminate_ray(KtGenericLight *light, const KtPoint *origin, const KtVector *direction, KtFloat t0,
                              KtFloat t1, void *medium, KtFloat initial, KtFloat maximum, KtFloat tolerance,
                              KtColour *colour) {
  // Looked up on every call. If it is not available, a warning is returned and *colour is left as
  // the caller had it.
  auto ray = ki::callback<OmniRay>(kCbOmniIlluminateRay);
  if (!ray) return KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;
  const KtPoint location = data_of(light)->args[kLocation].value.point;
  return ray(light, &location, origin, direction, t0, t1, static_cast<KtLightMedium *>(medium), initial, maximum,
             tolerance, colour);
}

// The light registers no shading function; it works through these five methods, which have to be
// set on the record before it is used for lighting or shadows.
KtStatus ki_load_function_point_light(void *record) {
  KtGenericLight *light = record_of(record);
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, ki::as_func(point_create_shadow_map));
  KiLightSetMethod(light, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, ki::as_func(point_destroy_shadow_map));
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(point_create_context));
  KiLightSetMethod(light, KI_LIGHT_METHOD_POWER, ki::as_func(point_evaluate_power));
  KiLightSetMethod(light, KI_LIGHT_METHOD_ILLUMINATE_RAY, ki::as_func(point_illuminate_ray));
  install_ray_data(light);
  data_of(light)->flags[7] |= kProgramLit;
  return 0;
}
// Releases nothing, since a shadow map has its own destroy method.
KtStatus ki_unload_function_point_light(void *) { return 0; }

// Lvec is kept unnormalised because d2 needs the true distance. With Att (0, 0, 1) and a distance
// of 2, d2 is 4 and the attenuation 0.25. Position, Colour and Att must match the names in
// kPointUniforms.
constexpr auto cgki_shader_function_point_light = hex(
    "float3 Lvec = Position - Pw;\n"
    "float3 L = normalize(Lvec);\n"
    "float3 H = normalize(-UnitI + L);\n"
    "float4 weights = lit(dot(L, N), dot(H, N), SpecExp);\n"
    "float d2 = dot(Lvec, Lvec);\n"
    "float attenuation = 1.0 / (Att.x + Att.y * sqrt(d2) + Att.z * d2);\n"
    "Diffuse += attenuation * weights.y * Colour;\n"
    "Specular += attenuation * weights.z * Colour;\n");
// GLSL has no lit(), so its clamping is written out. The test on both dot products also keeps
// pow() from receiving a negative base, for which its result is undefined.
constexpr auto openglki_shader_function_point_light = hex(
    "vec3 Lvec = Position - Pw;\n"
    "vec3 L = normalize(Lvec);\n"
    "vec3 H = normalize(-UnitI + L);\n"
    "float LdotN = dot(L, N);\n"
    "float HdotN = dot(H, N);\n"
    "float d2 = dot(Lvec, Lvec);\n"
    "float attenuation = 1.0 / (Att.x + Att.y * sqrt(d2) + Att.z * d2);\n"
    "Diffuse += attenuation * max(LdotN, 0.0) * Colour;\n"
    "Specular += attenuation * ((LdotN >= 0.0 && HdotN >= 0.0) ? pow(HdotN, SpecExp) : 0.0) * Colour;\n");

// The first sixteen rows follow the enumeration at the top. The older ones repeat some names under
// other identifiers, for example "location" as 51 and 66, and must stay last so that the current
// indexes hold.
const Param kPointParams[] = {
    standard(KI_PARAM_LIGHT_INTENSITY_ID),
    colour_row(50),
    point_row("location", 51, kPlaced, KI_VERSION_RAVD72, rgb(0, 0, 0)),
    enum_row("fall off", 52, 1, kFallOffs),
    standard(KI_PARAM_LIGHT_SHADOWS_ID),
    enum_row("shadow type", 54, 1, kShadowTypes),
    bits_row("shadow transparency", 55, 8, kTransparencyMask, KI_VERSION_RAVD56),
    standard(KI_PARAM_LIGHT_SHADOW_ACC_ID),
    int_row("shadow resolution", 57, 256, between(0, 8000), between(50, 2048), KI_VERSION_RAVD56),
    int_row("shadow quality", 58, 4, between(1, 16), between(4, 9), KI_VERSION_RAVD60),
    float_row("shadow softness", 59, 1, between(0.1, 20), between(1, 4), KI_VERSION_RAVD56),
    float_row("shadow tolerance", 60, 0, between(0, 1), between(0, 0.1), KI_VERSION_RAVD60),
    float_row("colour temperature", 61, 0, between(0, 50000), between(150, 50000), KI_VERSION_RAVD56),
    enum_row("intensity units", 62, 0, kPointUnits),
    bool_row("scattering", 63, kOwn, KI_VERSION_RAVD56),
    bool_row("forwards", 16, kObsolete, KI_VERSION_RAVD75),
    // older definitions
    bits_row("shadow acceleration", 71, 0, kAccelerationMask, KI_VERSION_RAVD56),
    bool_row("forwards", 64, kOwn, KI_VERSION_RAVD73),
    point_row("location", 66, kOwn, KI_VERSION_RAVD56, rgb(0, 0, 0)),
    older_intensity(67, 1, no_limits()),
    older_shadows(68),
    int_row("shadow quality", 69, 4, between(1, 16), no_limits(), KI_VERSION_RAVD56),
    float_row("shadow tolerance", 70, 0, between(0, 1), no_limits(), KI_VERSION_RAVD56),
};
// Pairs a current row with the row of its older definition: {kLocation, 18} leads to the
// "location" row with identifier 66. Inserting or removing a row shifts these numbers.
const History kPointHistories[] = {{kIntensity, 19},   {kLocation, 18}, {kShadows, 20}, {kAcceleration, 16},
                                   {kQuality, 21},     {kTolerance, 22}, {kForwards, 17}};
// The first uniform is for software only and starts at 256, the default of "shadow resolution".
// The other three are read by the program texts.
const Param kPointUniforms[] = {
    uniform("Unnamed", KI_TYPE_INT32, kSoftware, num(256)),
    uniform("Colour", KI_TYPE_COLOUR, kProgram),
    uniform("Position", KI_TYPE_POINT, kProgram),
    uniform("Att", KI_TYPE_HPOINT, kProgram),
};
constexpr KtNat32 kPointData[] = {kTypePositional, KI_LIGHT_FAMILY_POINT, 1};
constexpr KtNat32 kLightCapabilities[] = {kLightKind};

}  // namespace

// The two languages get separate texts here because the vector type names and the use of lit()
// differ.
KtStatus kss_point_light(void) {
  return register_shader({.name = "point",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = KI_VERSION_RAVD56,
                          .params = kPointParams,
                          .histories = kPointHistories,
                          .uniforms = kPointUniforms,
                          .light_data = kPointData,
                          .roles = {.uniforms = ki_uniforms_function_point_light,
                                    .load = ki_load_function_point_light,
                                    .unload = ki_unload_function_point_light},
                          .cg = cgki_shader_function_point_light.c_str(),
                          .glsl = openglki_shader_function_point_light.c_str(),
                          .capabilities = kLightCapabilities});
}
