// What the light shaders share (settings copied into the light record, the unit
// check, the colour, the fall-off coefficients, the shadow-map services), and the two
// lights without a position: "ambient" and "eye".

#include <cmath>

#include "ki_support.hpp"
#include "kimemman.h"
#include "sl_light.h"

// Fills the generic light record from a shader's argument list and registers two lights that take
// no position argument. The shared steps find their arguments through a Layout of indices, so
// lights with differently ordered lists can use the same code; check_units has to come before
// evaluate_colour, which reads the value it may reset. The ambient light has just a uniforms role.
// The eye light stores the eye and the projection in the record's render_data before a render,
// reads them for each shaded point, and frees them afterwards or at unload. Services of other
// modules are reached through call-back ids looked up at run time.
struct _view_config;  // the view module's record

namespace sl::light {
namespace {

// The two shadow-map services are looked up at each use; when one is not found, the function here
// that wants it does nothing and answers 0.
constexpr KtNat32 kCbShadowMapDestroy = 0x505F1u;
constexpr KtNat32 kCbShadowMapSetSampling = 0x505F5u;
constexpr KtNat32 kCbRayDataCreate = 0x505F8u;
constexpr KtNat32 kCbRayDataDestroy = 0x505F9u;
using MapDestroy = decltype(&KiLightShadowMapDestroy);
using MapSampling = decltype(&KiLightShadowMapSetSampling);

}  // namespace

// Copies the values as they stand, with no range check. The record holds signed integers where the
// arguments are enumerations or bit sets, hence the casts.
void copy_shadow_settings(KtGenericLight *light, const KtShaderData *d, const Layout &at) {
  light->shadows = d->args[at.shadows].value.boolean;
  light->shadow_kind = static_cast<KtInt32>(d->args[at.shadow_type].value.enumeration);
  light->shadow_options = static_cast<KtInt32>(d->args[at.acceleration].value.bits);
  light->shadow_transparency = static_cast<KtInt32>(d->args[at.transparency].value.bits);
  light->fall_off = static_cast<KtInt32>(d->args[at.fall_off].value.enumeration);
}

// The scattering bit follows its argument in both directions, so a light edited from on to off
// loses the bit at the next run. The positioned bit is set on each run and never cleared here.
void set_flags(KtGenericLight *light, const KtShaderData *d, const Layout &at) {
  if (d->args[at.scattering].value.boolean) light->flags |= kFlagScattering;
  else light->flags &= ~kFlagScattering;
  light->flags |= kFlagPositioned;
}

// The reset is written back into the argument itself, so later readers of the list see 0 as well.
// With highest = 4, a unit of 4 passes, while 5 is reported with its value and then becomes 0.
void check_units(KtShaderData *d, const Layout &at, KtNat32 highest, const char *name) {
  const KtNat32 units = d->args[at.units].value.enumeration;
  if (units <= highest) return;
  ki::diagnostic(KI_STATUS_WARNING, kDiagnosticUnits, KI_MODULE_SUPER_LITE_SHADERS, units, name);
  d->args[at.units].value.enumeration = 0;
}

// The unit is read from the argument list at this point, so a unit that check_units reset to 0 is
// evaluated as unit 0. The result replaces light->colour.
void evaluate_colour(KtGenericLight *light, const KtShaderData *d, const Layout &at, KtFloat solid_angle) {
  const KtColour colour = d->args[at.colour].value.colour;
  KiLightPointEvaluateColour(&colour, d->args[at.intensity].value.flt, d->args[at.temperature].value.flt,
                             solid_angle, static_cast<KtInt32>(d->args[at.units].value.enumeration), &light->colour);
}

// x, y and z are switches of 0 or 1, one pattern per law; the two inverse laws are the ones with x
// = 0. The caller's w passes through untouched, so a value kept there survives the update. An
// unlisted law gives (1, 0, 0).
KtHPoint fall_off_coefficients(KtInt32 law, KtHPoint keep) {
  switch (law) {
    case KI_LIGHT_FALL_OFF_LINEAR: return {1, 1, 0, keep.w};
    case KI_LIGHT_FALL_OFF_SQUARE: return {1, 0, 1, keep.w};
    case KI_LIGHT_FALL_OFF_INVERSE: return {0, 1, 0, keep.w};
    case KI_LIGHT_FALL_OFF_INVERSE_SQUARE: return {0, 0, 1, keep.w};
    default: return {1, 0, 0, keep.w};
  }
}

// A status of 0 can also mean that the light has no map or that the service was not found, so it
// does not prove that the sampling was changed.
KtStatus set_sampling(const KtGenericLight *light, const KtShaderData *d, const Layout &at) {
  if (!light->shadow_map) return 0;
  auto sampling = ki::callback<MapSampling>(kCbShadowMapSetSampling);
  return sampling ? sampling(static_cast<KtShadowMap *>(light->shadow_map), kShadowBias,
                             d->args[at.quality].value.int32, d->args[at.softness].value.flt,
                             d->args[at.tolerance].value.flt)
                  : 0;
}

// Accepts a null light. The pointer is cleared whatever status the service gives, so a second call
// finds no map and returns 0 instead of destroying the same map twice.
KtStatus destroy_shadow_map(KtGenericLight *light) {
  if (!light || !light->shadow_map) return 0;
  auto destroy = ki::callback<MapDestroy>(kCbShadowMapDestroy);
  const KtStatus s = destroy ? destroy(static_cast<KtShadowMap *>(light->shadow_map)) : 0;
  light->shadow_map = nullptr;
  return s;
}

// Squares and root are taken in double to keep precision, then narrowed. From (0, 0, 0) to (0, 3,
// 4) the length is 5 and the result (0, 0.6, 0.8).
KtVector direction_between(KtPoint from, KtPoint to) {
  const KtVector v{to.x - from.x, to.y - from.y, to.z - from.z};
  const KtDouble length = std::sqrt(static_cast<KtDouble>(v.x) * v.x + static_cast<KtDouble>(v.y) * v.y +
                                    static_cast<KtDouble>(v.z) * v.z);
  // The test is written as a negation, so a length that is not a number takes the division and
  // comes out as such; the fixed axis is kept for points that nearly coincide.
  if (!(length < 0.001)) {
    const KtDouble k = 1.0 / length;
    return KtVector{static_cast<KtFloat>(v.x * k), static_cast<KtFloat>(v.y * k), static_cast<KtFloat>(v.z * k)};
  }
  return KtVector{0, 0, 1};
}

// The two methods belong together: what the service's create function makes is meant for its own
// destroy function, so replace both or neither.
void install_ray_data(KtGenericLight *light) {
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_RAY_DATA, KiCallBackGet(kCbRayDataCreate));
  KiLightSetMethod(light, KI_LIGHT_METHOD_DESTROY_RAY_DATA, KiCallBackGet(kCbRayDataDestroy));
}

}  // namespace sl::light

namespace {

using namespace sl::light;

constexpr KtColour kNoColour{0, 0, 0};

KtColour times(KtColour c, KtFloat k) { return KtColour{c.r * k, c.g * k, c.b * k}; }

/* ---- "ambient" ------------------------------------------------------------------------------------------ */

enum : KtNat32 { kArgColour = 0, kArgIntensity = 1 };

// The product goes both to the record, for software shading, and to uniform 0, for the generated
// program, so the two agree. Colour (1, 0.5, 0) at intensity 0.1 gives (0.1, 0.05, 0).
KtStatus ki_uniforms_function_ambient_light(void *record) {
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  light->colour = times(d->args[kArgColour].value.colour, d->args[kArgIntensity].value.flt);
  d->uniforms[0].value.colour = light->colour;
  d->flags[7] |= kProgramAmbient;
  return 0;
}

// Colour arrives already multiplied by the intensity, so the program must not apply it again.
constexpr auto cgki_shader_function_ambient_light = hex("Ambient += Colour;\n");
// Both languages read the one text.
constexpr const auto &openglki_shader_function_ambient_light = cgki_shader_function_ambient_light;

// The row order is fixed by kArgColour and kArgIntensity, and by the history table, which refers
// to rows 1 and 2.
const Param kAmbientParams[] = {
    colour_row(49),
    {.source = Source::standard, .def = num(0.1), .version = KI_VERSION_RAVD60, .uid = KI_PARAM_LIGHT_INTENSITY_ID,
     .own_uid = 50},
    older_intensity(51, 0.1, between(0, 10)),
};
// Pairs row 1, the standard intensity, with row 2, its older form. Both lights use this table, so
// both lists must keep these positions.
const History kIntensityHistory[] = {{1, 2}};
const Param kColourUniform[] = {uniform("Colour", KI_TYPE_COLOUR, kProgram)};
constexpr KtNat32 kAmbientData[] = {kTypeAmbient, KI_LIGHT_FAMILY_AMBIENT, 1};
constexpr KtNat32 kLightCapabilities[] = {kLightKind};

/* ---- "eye" ---------------------------------------------------------------------------------------------- */

// The eye light's view of one render thread: where the eye is and whether the view
// is orthographic.
struct EyeView {
  // Copied from the global E before the render; the origin when there were no globals.
  KtFloat eye[3];
  // 1 when the view was evaluated and named the orthographic projection. A missing service or a
  // failed query leaves 0.
  KtInt32 orthographic;
};

constexpr KtNat32 kCbViewEvaluate = 0x90400u, kCbViewParamGet = 0x90401u, kCbViewGet = 0x9043Au;
constexpr KtNat32 kCbRayTraceEyeSample = 0x880405u;
constexpr KtNat32 kViewProjection = 11, kOrthographic = 1;
using View = struct _view_config *;  // the view module's record
using ViewEvaluate = KtStatus (*)(View);
using ViewParamGet = KtStatus (*)(KtNat32, _data *);
using ViewGet = View (*)(void);
using EyeSample = KtBoolean (*)(void);
constexpr KtInt32 kSampleAlphaRay = 3;

// Prefers the globals attached to the light and otherwise asks the shader service. The result is
// tested for null by its callers here.
KtShaderGlobals *globals_of(const KtGenericLight *light) {
  if (light->globals) return static_cast<KtShaderGlobals *>(light->globals);
  return KiShaderGetGlobals();
}

// Sets no program bits, unlike the ambient light's role: the eye light sets its bits once, at
// load.
KtStatus ki_uniforms_function_eye_light(void *record) {
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  light->colour = times(d->args[kArgColour].value.colour, d->args[kArgIntensity].value.flt);
  d->uniforms[0].value.colour = light->colour;
  return 0;
}

// Returns 0 even when the allocation fails. The context method then finds no view and gives no
// light, except for points it lights along the ray.
KtStatus ki_prerender_function_eye_light(void *record) {
  KtGenericLight *light = record_of(record);
  // A thread prepares its copy once per render; a view of an earlier preparation is
  // used again rather than lost.
  auto *view = static_cast<EyeView *>(light->render_data);
  if (!view) view = static_cast<EyeView *>(KiAllocate(sizeof(EyeView)));
  light->render_data = view;
  if (!view) return 0;
  auto evaluate = ki::callback<ViewEvaluate>(kCbViewEvaluate);
  auto current = ki::callback<ViewGet>(kCbViewGet);
  // A missing service counts as a failed evaluation, which skips the projection query below; the
  // eye position is stored all the same.
  const KtStatus evaluated = evaluate && current ? evaluate(current()) : KI_STATUS_BAD_ARG;
  const KtShaderGlobals *g = globals_of(light);
  const KtPoint e = g ? g->E : KtPoint{0, 0, 0};
  *view = EyeView{{e.x, e.y, e.z}, 0};
  _data projection = ki::data_none();
  auto get = ki::callback<ViewParamGet>(kCbViewParamGet);
  // The order of the tests matters: the query runs after a successful evaluation, and its answer
  // is read once the query itself has returned 0.
  if (evaluated == 0 && get && get(kViewProjection, &projection) == 0 && projection.value.enumeration == kOrthographic)
    view->orthographic = 1;
  return 0;
}

// Clearing the pointer makes the next prerender allocate afresh and keeps the unload role from
// freeing the same block again.
KtStatus ki_postrender_function_eye_light(void *record) {
  KtGenericLight *light = record_of(record);
  KiDeallocate(light->render_data);
  light->render_data = nullptr;
  return 0;
}

// Lit straight along the viewing ray, at the ray's length.
void along_ray(KtLightSample *s, const KtShaderGlobals *g) {
  // unitI runs towards the surface, so it is negated to point from the surface to the light.
  s->direction = KtVector{-g->unitI.x, -g->unitI.y, -g->unitI.z};
  s->distance = g->modI;
  s->distance2 = g->modI * g->modI;
  // A ray of zero length gets an inverse of 0 instead of a division by zero. A length of 4 gives
  // 16 and 0.25.
  s->inverse_distance = g->modI > 0 ? 1.0f / g->modI : 0.0f;
}

// The context comes in through *context, and setting that to null is how the method says that the
// point gets no light; the status is 0 either way.
KtStatus eye_create_context(KtGenericLight *light, KtLightContext **context) {
  KtLightContext *ctx = *context;
  KtLightSample *s = sample_of(ctx);
  const KtShaderGlobals *g = globals_of(light);
  const auto *view = static_cast<const EyeView *>(light->render_data);
  s->colour = light->colour;
  bool along = false;
  // This case is tested before the stored view because it takes everything from the globals and
  // works without a view.
  if (ctx->primitive && ctx->render_kind_5) {
    along = true;
  } else if (!view) {
    *context = nullptr;
    return 0;
  } else if (view->orthographic && g && g->sample_type == kSampleAlphaRay) {
    // An orthographic view has no single eye point for directions to meet in, so an eye sample is
    // lit along its own ray. Without the service the stored eye position is used.
    auto eye_sample = ki::callback<EyeSample>(kCbRayTraceEyeSample);
    along = eye_sample && eye_sample();
  }
  if (along) {
    if (!g) {
      *context = nullptr;
      return 0;
    }
    along_ray(s, g);
  } else {
    // Points from the shaded point to the eye. With the eye at (0, 0, 5) and the point at (0, 0,
    // 1), the squared distance is 16, the inverse 0.25 and the direction (0, 0, 1).
    const KtVector v{view->eye[0] - ctx->point.x, view->eye[1] - ctx->point.y, view->eye[2] - ctx->point.z};
    const KtDouble d2 = static_cast<KtDouble>(v.x) * v.x + static_cast<KtDouble>(v.y) * v.y +
                        static_cast<KtDouble>(v.z) * v.z;
    // The limit is on the squared distance, so it means closer than 0.001. It keeps the inverse
    // below from growing without bound.
    if (d2 < 1e-6) {
      *context = nullptr;
      return 0;
    }
    s->distance2 = static_cast<KtFloat>(d2);
    s->distance = static_cast<KtFloat>(std::sqrt(d2));
    s->inverse_distance = 1.0f / s->distance;
    s->direction = KtVector{v.x * s->inverse_distance, v.y * s->inverse_distance, v.z * s->inverse_distance};
  }
  // Without a normal there is no facing test, and the full cosine of 1 is used.
  if (ctx->no_normal) {
    s->cosine = 1.0f;
  } else {
    s->cosine = s->direction.x * ctx->normal.x + s->direction.y * ctx->normal.y + s->direction.z * ctx->normal.z;
    if (s->cosine < 0.0f) *context = nullptr;  // side-on (0) and not-a-number are lit
  }
  return 0;
}

// Either output may be null. per_unit_area is cleared before the light is tested, so it is defined
// even with the kNoRecord answer, where the power is black. Otherwise the power is the colour
// taken over the full sphere.
KtStatus eye_evaluate_power(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area) {
  if (per_unit_area) *per_unit_area = 0;
  if (!light) {
    if (power) *power = kNoColour;
    return kNoRecord;
  }
  if (power) *power = times(light->colour, KI_LIGHT_FULL_SPHERE);
  return 0;
}

KtStatus ki_load_function_eye_light(void *record) {
  KtGenericLight *light = record_of(record);
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(eye_create_context));
  KiLightSetMethod(light, KI_LIGHT_METHOD_POWER, ki::as_func(eye_evaluate_power));
  // The bits are added to word 7, so those already there stay.
  data_of(light)->flags[7] |= kProgramLit | kProgramE | kProgramEyeVec;
  return 0;
}
// A view the postrender never took back (the light left the list while it shaded)
// goes with the light.
KtStatus ki_unload_function_eye_light(void *record) {
  KtGenericLight *light = record_of(record);
  if (!light) return 0;
  KiDeallocate(light->render_data);
  light->render_data = nullptr;
  return 0;
}

// The light sits at the viewer, so the half-way vector equals the light vector and one dot product
// serves as both arguments of lit. Its y is the diffuse weight and its z the specular weight.
constexpr auto cgki_shader_function_eye_light = hex(
    "float LdotN = -dot(UnitI, N);\n"
    "float4 weights = lit(LdotN, LdotN, SpecExp);\n"
    "Diffuse += weights.y * Colour;\n"
    "Specular += weights.z * Colour;\n");
// GLSL has no lit function, so the weights are written out. The condition keeps a negative base
// away from pow, whose result is undefined there.
constexpr auto openglki_shader_function_eye_light = hex(
    "float LdotN = -dot(UnitI, N);\n"
    "Diffuse += max(LdotN, 0.0) * Colour;\n"
    "Specular += (LdotN >= 0.0 ? pow(LdotN, SpecExp) : 0.0) * Colour;\n");

const Param kEyeParams[] = {colour_row(49), standard(KI_PARAM_LIGHT_INTENSITY_ID), older_intensity(51, 1, between(0, 10))};
// These are the globals the eye light's roles and methods read: E in the prerender role, the
// others while a context is made.
constexpr const char *kEyeGlobals[] = {"E", "unitI", "modI", "sample_type"};
constexpr KtNat32 kEyeData[] = {kTypePositional, KI_LIGHT_FAMILY_EYE, 1};

}  // namespace

KtStatus kss_ambient_light(void) {
  return register_shader({.name = "ambient",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = KI_VERSION_RAVD56,
                          .params = kAmbientParams,
                          .histories = kIntensityHistory,
                          .uniforms = kColourUniform,
                          .light_data = kAmbientData,
                          .roles = {.uniforms = ki_uniforms_function_ambient_light},
                          .cg = cgki_shader_function_ambient_light.c_str(),
                          .glsl = openglki_shader_function_ambient_light.c_str(),
                          .capabilities = kLightCapabilities});
}

// The prerender, postrender and unload roles share ownership of render_data, so they must be
// registered together.
KtStatus kss_eye_light(void) {
  return register_shader({.name = "eye",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = KI_VERSION_RAVD56,
                          .params = kEyeParams,
                          .histories = kIntensityHistory,
                          .uniforms = kColourUniform,
                          .globals = kEyeGlobals,
                          .flags = flags_with(3, 0),
                          .light_data = kEyeData,
                          .roles = {.uniforms = ki_uniforms_function_eye_light,
                                    .prerender = ki_prerender_function_eye_light,
                                    .postrender = ki_postrender_function_eye_light,
                                    .load = ki_load_function_eye_light,
                                    .unload = ki_unload_function_eye_light},
                          .cg = cgki_shader_function_eye_light.c_str(),
                          .glsl = openglki_shader_function_eye_light.c_str(),
                          .capabilities = kLightCapabilities});
}
