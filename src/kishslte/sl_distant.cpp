// The "distant" light: shines with parallel rays from "location" towards "to", like a
// sun, with no fall-off; its colour is its irradiance. It casts shadows through an
// orthographic shadow map fitted to the scene, or by ray tracing.

#include <cmath>

#include "ki_support.hpp"
#include "sl_light.h"

/* ---- the methods of the lights that shine from a direction ------------------------------------------- */

namespace sl::light {
namespace {

// Registers the "distant" light and supplies methods for lights that shine along one direction.
// Loading installs the methods on the light record; the uniforms function then turns the arguments
// into a direction, a colour and shadow settings. The methods read the direction back from uniform
// 0 and the colour from light->colour, so they depend on the uniforms function having run. Shadow
// maps are created by a separate method from the same arguments. For hardware drawing, the Cg and
// GLSL texts repeat the lighting with the uniforms named Colour, Direction, ShadowMap and
// ShadowsEnabled.
constexpr KtNat32 kCbDistantIlluminateRay = 0x50649u;
using DistantRay = decltype(&KiLightDistantIlluminateRay);
// Also stored as the squared distance, because 1e20 squared would not fit in a float.
constexpr KtFloat kFarAway = 1e20f;

// A light that uses these shared methods has to keep its direction in uniform 0, as a vector.
KtVector direction_of(const KtShaderData *d) { return d->uniforms[0].value.vector; }

}  // namespace

// The light's own sample: towards the light, infinitely far.
void far_sample(KtLightSample *s, const KtVector &D) {
  // D points from the light into the scene while a sample points back at the light. With D = (0,
  // 0, -1) the sample's direction is (0, 0, 1).
  s->direction = KtVector{-D.x, -D.y, -D.z};
  s->distance = kFarAway;
  s->distance2 = kFarAway;
  // The reciprocal is set to exactly 0. The cosine and colour are not touched here, so callers
  // fill them in where they need them.
  s->inverse_distance = 0.0f;
}

KtStatus dist_create_context(KtGenericLight *light, KtLightContext **context) {
  KtLightContext *ctx = *context;
  const KtVector D = direction_of(data_of(light));
  // A context without a normal cannot face away from the light, so it keeps the full cosine of 1.
  KtFloat cosine = 1.0f;
  if (!ctx->no_normal) {
    // The minus sign turns D towards the light: normal (0, 0, 1) with D = (0, 0, -1) gives 1.
    cosine = -(ctx->normal.x * D.x + ctx->normal.y * D.y + ctx->normal.z * D.z);
    // Points facing away or exactly edge-on get no light, which is reported by a null context and
    // status 0. Written as a negation, the test also rejects a cosine that is not a number.
    if (!(cosine > 0.0f)) {
      *context = nullptr;
      return 0;
    }
  }
  KtLightSample *s = sample_of(ctx);
  far_sample(s, D);
  s->cosine = cosine;
  // The colour is stored without the cosine, which travels separately in the sample.
  s->colour = light->colour;
  return 0;
}

// The light's colour is its power per unit area.
KtStatus dist_eval_ppua(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area) {
  // Either output may be null. This one is set before the light is checked, so it is 1 even when
  // there is no light record.
  if (per_unit_area) *per_unit_area = 1;
  if (!light) {
    // Without a light the power is black, and the status tells the caller that the record was
    // missing.
    if (power) *power = KtColour{0, 0, 0};
    return kNoRecord;
  }
  if (power) *power = light->colour;
  return 0;
}

KtStatus dist_illuminate_ray(KtGenericLight *light, const KtPoint *origin, const KtVector *direction, KtFloat t0,
                             KtFloat t1, void *medium, KtFloat initial, KtFloat maximum, KtFloat tolerance,
                             KtColour *colour) {
  auto ray = ki::callback<DistantRay>(kCbDistantIlluminateRay);
  // Without the call-back the ray is not lit and *colour is not written; the caller learns this
  // from the warning status alone.
  if (!ray) return KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;
  const KtVector D = direction_of(data_of(light));
  // The direction is handed over separately; the other arguments pass through unchanged.
  return ray(light, &D, origin, direction, t0, t1, static_cast<KtLightMedium *>(medium), initial, maximum, tolerance,
             colour);
}

// The map functions are parameters because they depend on a light's own argument layout, while the
// other methods need only uniform 0 and the light's colour.
void install_directional_methods(KtGenericLight *light, KtFunc create_map, KtFunc destroy_map) {
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, create_map);
  KiLightSetMethod(light, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, destroy_map);
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(dist_create_context));
  KiLightSetMethod(light, KI_LIGHT_METHOD_POWER, ki::as_func(dist_eval_ppua));
  KiLightSetMethod(light, KI_LIGHT_METHOD_ILLUMINATE_RAY, ki::as_func(dist_illuminate_ray));
  install_ray_data(light);
  // Or-ing the bits in keeps flags that are already set in this word.
  data_of(light)->flags[7] |= kProgramLit | kProgramShadowCoords;
}

}  // namespace sl::light

namespace {

using namespace sl::light;

// Positions in kDistantParams, whose first fifteen rows must keep this order. The shared steps
// receive the same positions through kAt, so a moved row has to be followed there too.
enum : KtNat32 {
  kIntensity = 0, kColour, kLocation, kTo, kShadows, kShadowType, kTransparency, kAcceleration, kResolution,
  kQuality, kSoftness, kTolerance, kUnits, kTemperature, kScattering
};
// The shared steps' view of the arguments (a distant light has no fall-off argument).
constexpr Layout kAt{kIntensity, kColour, kLocation, 0, kShadows, kShadowType, kTransparency, kAcceleration,
                     kResolution, kQuality, kSoftness, kTolerance, kTemperature, kUnits, kScattering};
// Positions in kDistantUniforms. The direction appears twice: as the vector the methods read and
// as the point the hardware programs read.
enum : KtNat32 { kUDirection = 0, kUResolution, kUColour, kUDirectionOut, kUShadowMap, kUShadowsEnabled };

constexpr KtNat32 kCbOrthoValidate = 0x50660u, kCbOrthoCreate = 0x50661u;
using OrthoCreate = decltype(&KiLightOrthoShadowMapCreate);
using OrthoValidate = decltype(&KiLightOrthoShadowMapValidate);

// Equal to the upper limit of the "colour temperature" row.
constexpr KtFloat kHottest = 50000.0f;   // the highest colour temperature kept
constexpr KtFloat kSceneWide = 1e20f;    // the map's width: as wide as the scene
constexpr KtNat32 kDistantCapability = 200;

// The uniforms function replaces a unit refused here by 0, so the colour evaluation does not see
// it.
bool accepted_units(KtNat32 units) {
  return units == KI_LIGHT_UNITS_PLAIN || units == KI_LIGHT_UNITS_DISTANT_PHOTOMETRIC ||
         units == KI_LIGHT_UNITS_DISTANT_PHOTOMETRIC_K || units == KI_LIGHT_UNITS_DISTANT_FOOT_CANDLES;
}

KtStatus ki_uniforms_function_distant_light(void *record) {
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  // A resolution of 0 asks for ray-traced shadows: the argument itself changes.
  auto *type = reinterpret_cast<KtInt32 *>(&d->args[kShadowType].value.enumeration);
  // Must come before shadow_kind is copied below, since this call may change the shadow type
  // argument through the pointer.
  KiLightCalculateShadowType(d->args[kResolution].value.int32, &d->uniforms[kUResolution].value.int32, type);
  light->shadows = d->args[kShadows].value.boolean;
  light->shadow_kind = static_cast<KtInt32>(d->args[kShadowType].value.enumeration);
  light->shadow_options = static_cast<KtInt32>(d->args[kAcceleration].value.bits);
  light->shadow_transparency = static_cast<KtInt32>(d->args[kTransparency].value.bits);
  // The flag is cleared as well as set, so switching scattering off takes effect on a record that
  // had it on.
  if (d->args[kScattering].value.boolean) light->flags |= kFlagScattering;
  else light->flags &= ~kFlagScattering;
  const KtNat32 units = d->args[kUnits].value.enumeration;
  if (!accepted_units(units)) {
    // The diagnostic reports the refused number, and only then is the argument reset, so the next
    // pass does not warn again about the same value.
    ki::diagnostic(KI_STATUS_WARNING, kDiagnosticUnits, KI_MODULE_SUPER_LITE_SHADERS, units, "distant");
    d->args[kUnits].value.enumeration = 0;
  }
  // Done before the colour is evaluated and in the argument itself: 60000 becomes 50000 from here
  // on.
  if (d->args[kTemperature].value.flt >= kHottest) d->args[kTemperature].value.flt = kHottest;
  const KtColour colour = d->args[kColour].value.colour;
  // Writes light->colour, which the light methods hand out and which is copied to the Colour
  // uniform below, so the clamped temperature and checked units have to be in place first.
  KiLightDistantEvaluateColour(&colour, d->args[kIntensity].value.flt, d->args[kTemperature].value.flt,
                               static_cast<KtInt32>(d->args[kUnits].value.enumeration), &light->colour);
  const KtPoint location = d->args[kLocation].value.point;
  const KtVector D = direction_between(location, d->args[kTo].value.point);
  // The light methods read the direction from here, so it has to be refreshed whenever "location"
  // or "to" changes.
  d->uniforms[kUDirection].value.vector = D;
  KtVector up{};
  KiLightCalculateUpVector(&D, &up);
  // A map that already exists is checked against the current resolution, location, direction and
  // up vector. With no map, or no call-back, the step is skipped.
  if (light->shadow_map)
    if (auto validate = ki::callback<OrthoValidate>(kCbOrthoValidate))
      validate(static_cast<KtShadowMap *>(light->shadow_map), d->args[kResolution].value.int32, &location, &D, &up);
  set_sampling(light, d, kAt);
  KiLightGenericLightInitialise(light);
  // Filled after the generic initialisation, so that this direction and distance are what remain
  // in the embedded sample.
  far_sample(&light->context.embedded_sample, D);
  d->uniforms[kUColour].value.colour = light->colour;
  d->uniforms[kUDirectionOut].value.point = KtPoint{D.x, D.y, D.z};
  d->uniforms[kUShadowMap].value.ptr = nullptr;
  // A float because the programs multiply it by ShadowsOn and compare the product with 0.5; either
  // one at 0 switches the shadow lookup off.
  d->uniforms[kUShadowsEnabled].value.flt = light->shadows ? 1.0f : 0.0f;
  return 0;
}

KtStatus dist_create_shadow_map(KtGenericLight *light) {
  const KtShaderData *d = data_of(light);
  const KtInt32 resolution = d->args[kResolution].value.int32;
  // Resolution 0 means ray-traced shadows, so having no map is a success here and not an error.
  if (resolution == 0) return 0;
  const KtVector D = direction_of(d);
  KtVector up{};
  KtStatus s = KiLightCalculateUpVector(&D, &up);
  auto create = ki::callback<OrthoCreate>(kCbOrthoCreate);
  // The up vector's status is kept and the warning added to it; light->shadow_map is left as it
  // was.
  if (!create) return s | KI_STATUS_WARNING | KI_COND_NOT_AVAILABLE;
  KtShadowMap *map = nullptr;
  const KtPoint location = d->args[kLocation].value.point;
  // Direction and up vector are computed as in the uniforms function, so the map is built with the
  // same frame it is later validated against.
  s |= create(resolution, &location, &D, &up, kSceneWide, &map);
  light->shadow_map = map;
  // Applied again now that the light holds its new map.
  set_sampling(light, d, kAt);
  return s;
}

KtStatus dist_destroy_shadow_map(KtGenericLight *light) { return destroy_shadow_map(light); }

// Only the methods are installed at load; direction and colour come later from the uniforms
// function.
KtStatus ki_load_function_distant_light(void *record) {
  KtGenericLight *light = record_of(record);
  install_directional_methods(light, ki::as_func(dist_create_shadow_map), ki::as_func(dist_destroy_shadow_map));
  return 0;
}
KtStatus ki_unload_function_distant_light(void *) { return 0; }

// Dividing by w and mapping with * 0.5 + 0.5 takes -1..1 to 0..1, so 0.2 becomes 0.6. A stored
// depth of 1.0 casts no shadow. The margin of 0.004 stops a surface from shadowing itself: with a
// stored depth of 0.5, a point at 0.503 stays lit and one at 0.51 does not. lit() returns the
// diffuse weight in y and the specular weight in z.
constexpr auto cgki_shader_function_distant_light = hex(
    "float lit_here = 1.0;\n"
    "if (ShadowsEnabled * ShadowsOn > 0.5) {\n"
    "  float3 LU = ShadowTexCoords.xyz / ShadowTexCoords.w * 0.5 + 0.5;\n"
    "  float z = tex2D(ShadowMap, LU.xy).x;\n"
    "  if (z < 1.0 && z + 0.004 < LU.z) lit_here = 0.0;\n"
    "}\n"
    "if (lit_here > 0.0) {\n"
    "  float3 L = -Direction;\n"
    "  float3 H = normalize(-UnitI - Direction);\n"
    "  float4 weights = lit(dot(L, N), dot(H, N), SpecExp);\n"
    "  Diffuse += weights.y * Colour;\n"
    "  Specular += weights.z * Colour;\n"
    "}\n");
// The same steps as the Cg text, with the weights of lit() written out because GLSL has no such
// function. The test on both cosines keeps pow from being given a negative base. A change to the
// depth margin or the highlight has to be made in both texts.
constexpr auto openglki_shader_function_distant_light = hex(
    "float lit_here = 1.0;\n"
    "if (ShadowsEnabled * ShadowsOn > 0.5) {\n"
    "  vec3 LU = ShadowTexCoords.xyz / ShadowTexCoords.w * 0.5 + 0.5;\n"
    "  float z = texture2D(ShadowMap, LU.xy).x;\n"
    "  if (z < 1.0 && z + 0.004 < LU.z) lit_here = 0.0;\n"
    "}\n"
    "if (lit_here > 0.0) {\n"
    "  vec3 L = -Direction;\n"
    "  vec3 H = normalize(-UnitI - Direction);\n"
    "  float LdotN = dot(L, N);\n"
    "  float HdotN = dot(H, N);\n"
    "  Diffuse += max(LdotN, 0.0) * Colour;\n"
    "  Specular += ((LdotN >= 0.0 && HdotN >= 0.0) ? pow(HdotN, SpecExp) : 0.0) * Colour;\n"
    "}\n");

// The unit numbers offered by the "intensity units" row; accepted_units makes the matching check
// when the uniforms are computed.
inline constexpr KtNat32 kDistantUnits[] = {0, 5, 6, 8};

// An older "location" or "to": a point without a constraint.
constexpr Param older_point(const char *name, KtNat32 uid, Value def) {
  return {.name = name, .type = KI_TYPE_POINT, .flags = kOwn, .def = def, .version = KI_VERSION_RAVD56, .uid = uid};
}

// The rows up to "scattering" are the current arguments in the order of the enumeration above. The
// older definitions follow from row 15 and are reached by position from kDistantHistories, so new
// rows must not shift them unnoticed.
const Param kDistantParams[] = {
    standard(KI_PARAM_LIGHT_INTENSITY_ID),
    colour_row(50),
    point_row("location", 51, kPlaced, KI_VERSION_RAVD72, rgb(0, 0, 1)),
    point_row("to", 52, kPlaced, KI_VERSION_RAVD72, rgb(0, 0, 0)),
    standard(KI_PARAM_LIGHT_SHADOWS_ID),
    enum_row("shadow type", 54, 1, kShadowTypes),
    bits_row("shadow transparency", 55, 8, kTransparencyMask, KI_VERSION_RAVD56),
    standard(KI_PARAM_LIGHT_SHADOW_ACC_ID),
    int_row("shadow resolution", 57, 256, between(0, 8000), between(50, 2048), KI_VERSION_RAVD56),
    int_row("shadow quality", 58, 4, between(1, 16), between(4, 9), KI_VERSION_RAVD60),
    float_row("shadow softness", 59, 1, between(0.1, 20), between(1, 4), KI_VERSION_RAVD56),
    float_row("shadow tolerance", 60, 0, between(0, 1), between(0, 0.1), KI_VERSION_RAVD60),
    enum_row("intensity units", 61, 0, kDistantUnits),
    float_row("colour temperature", 62, 0, between(0, 50000), between(150, 50000), KI_VERSION_RAVD56),
    bool_row("scattering", 63, kOwn, KI_VERSION_RAVD56),
    // older definitions
    bits_row("shadow acceleration", 70, 0, kAccelerationMask, KI_VERSION_RAVD56),
    older_point("location", 64, rgb(0, 0, 1)),
    older_point("to", 65, rgb(0, 0, 0)),
    older_intensity(66, 1, between(0, 10)),
    older_shadows(67),
    int_row("shadow quality", 68, 4, between(1, 16), no_limits(), KI_VERSION_RAVD56),
    float_row("shadow tolerance", 69, 0, between(0, 1), no_limits(), KI_VERSION_RAVD56),
};
// Each pair links a current argument to the row of its older definition: kLocation goes with row
// 16, the older "location", and kIntensity with row 18.
const History kDistantHistories[] = {{kIntensity, 18},   {kLocation, 16}, {kTo, 17},       {kShadows, 19},
                                     {kAcceleration, 15}, {kQuality, 20},  {kTolerance, 21}};
// Rows follow the kU positions. The names of the last four are the identifiers used in the program
// texts, so renaming one means changing both programs.
const Param kDistantUniforms[] = {
    uniform("Unnamed", KI_TYPE_VECTOR, kSoftware),
    uniform("Unnamed", KI_TYPE_INT32, kSoftware, num(256)),
    uniform("Colour", KI_TYPE_COLOUR, kProgram),
    uniform("Direction", KI_TYPE_POINT, kProgram),
    uniform("ShadowMap", KI_TYPE_POINTER, kShadowMapInput, none(), kExtendedShadowMap),
    uniform("ShadowsEnabled", KI_TYPE_FLOAT, kProgram),
};
constexpr KtNat32 kDistantData[] = {kTypePositional, KI_LIGHT_FAMILY_DISTANT, 1};
constexpr KtNat32 kDistantCapabilities[] = {kLightKind, kDistantCapability};

}  // namespace

KtStatus kss_distant_light(void) {
  // No preview or full role is given: the light works through the methods installed at load and
  // through the two program texts.
  return register_shader({.name = "distant",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = KI_VERSION_RAVD56,
                          .params = kDistantParams,
                          .histories = kDistantHistories,
                          .uniforms = kDistantUniforms,
                          .light_data = kDistantData,
                          .roles = {.uniforms = ki_uniforms_function_distant_light,
                                    .load = ki_load_function_distant_light,
                                    .unload = ki_unload_function_distant_light},
                          .cg = cgki_shader_function_distant_light.c_str(),
                          .glsl = openglki_shader_function_distant_light.c_str(),
                          .capabilities = kDistantCapabilities});
}
