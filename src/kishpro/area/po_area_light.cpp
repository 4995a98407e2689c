// The "area" light: a primitive of the scene emits light over its surface, as a
// Lambertian emitter of the light's exitance. Its uniforms role copies the shadow and
// fall-off settings into the light record; its prerender builds the area render data
// (the adaptive sampling trees over the primitive) that lights every shaded point, and
// its postrender releases it.

#include "ki_light.h"
#include "ki_light_eval.h"
#include "ki_shader_frame.hpp"
#include "ki_shadow.h"
#include "ki_shpro.hpp"
#include "ki_support.hpp"
#include "kishader.h"
#include "kishpro.h"
#include "kishpro_area.h"

namespace {

using namespace ki::shframe;

// The values are positions in kAreaParams, so the order here must match the first twenty rows
// there. Older definitions follow from position 20 and have no names.
enum : KtNat32 {
  kIntensity = 0, kUnits, kColour, kTemperature, kPrimitive, kResolution, kQuality, kSoftness, kShadows,
  kShadowType, kTransparency, kAcceleration, kTolerance, kNoise, kMinLod, kMaxLod, kScattering, kFallOff,
  kErrorBound, kColourFiltering
};
constexpr KtNat32 kUResolution = 0;

constexpr KtStatus kNoContext = KI_STATUS_BAD_ARG;              // 0x20000012
constexpr KtStatus kNoLight = 0x10u;
constexpr KtNat32 kDiagNoMemory = 910, kDiagNoPrimitive = 911;
constexpr KtFloat kShadowBias = 0.01f;
// Set in both 0x20000006 and 0x40000006 but not in 0x20000012, so it picks out lack of memory
// whatever the severity bits are.
constexpr KtStatus kOutOfMemoryBit = 0x4u;

KtGenericLight *record_of(void *record) { return static_cast<KtGenericLight *>(record); }
KtShaderData *data_of(const KtGenericLight *light) { return static_cast<KtShaderData *>(light->shader_data); }

// Does nothing without a map, so it can be called whether or not one has been made.
void set_sampling(KtGenericLight *light, const KtShaderData *d) {
  if (auto *map = static_cast<KtShadowMap *>(light->shadow_map))
    KiLightShadowMapSetSampling(map, kShadowBias, d->args[kQuality].value.int32, 1.0f, d->args[kTolerance].value.flt);
}

KtStatus area_create_shadow_map(KtGenericLight *light) {
  KtShaderData *d = data_of(light);
  const KtInt32 resolution = d->args[kResolution].value.int32;
  // Resolution 0 means that no map is wanted: this counts as success, and a map already in the
  // light is left alone.
  if (resolution == 0) return 0;
  KtShadowMap *map = nullptr;
  const KtStatus s =
      KiLightAreaShadowMapCreate(resolution, static_cast<struct _prim *>(d->args[kPrimitive].value.ptr), &map);
  // The old map is given up only once a new one is complete. On failure the light keeps what it
  // had, and a partly made map is destroyed.
  if (s == 0 && map) {
    if (light->shadow_map) KiLightShadowMapDestroy(static_cast<KtShadowMap *>(light->shadow_map));
    light->shadow_map = map;
    set_sampling(light, d);
  } else if (map) {
    KiLightShadowMapDestroy(map);
  }
  return s;
}

KtStatus area_destroy_shadow_map(KtGenericLight *light) {
  if (!light || !light->shadow_map) return 0;
  const KtStatus s = KiLightShadowMapDestroy(static_cast<KtShadowMap *>(light->shadow_map));
  // Clearing the pointer makes a repeated call a no-op.
  light->shadow_map = nullptr;
  return s;
}

// The exitance, per unit area. Without a light the answer is black and 0x10.
KtStatus area_evaluate_power(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area) {
  if (per_unit_area) *per_unit_area = 1;
  if (!light) {
    if (power) *power = {0, 0, 0};
    return kNoLight;
  }
  return KiLightAreaEvaluatePower(light, power);
}

// The caller passes in a context that is already allocated. Both the render data and its type data
// must exist, which holds only after a successful prerender; otherwise the pointer is set to null
// so that no light is evaluated. The sampling itself is left to KiLightAreaSamplesInitialise().
KtStatus area_create_context(KtGenericLight *light, KtLightContext **context) {
  KtLightContext *ctx = *context;
  ctx->complete = 0;
  auto *rd = static_cast<KtAreaRenderData *>(light->render_data);
  _data type = ki::data_none();
  if (rd) KiLightAreaRenderDataGetArg(rd, KI_AREA_ARG_TYPE_DATA, &type);
  if (!rd || !type.value.ptr) {
    *context = nullptr;
    return kNoContext;
  }
  ctx->light_data = type.value.ptr;
  return KiLightAreaSamplesInitialise(ctx, context, rd);
}

KtStatus area_refine_solution(KtLightContext *ctx, KtFloat a, KtFloat b, KtFloat c, KtInt32 d, KtBoolean *more,
                              KtNat32 *) {
  return KiLightAreaRefineSolution(ctx, a, b, c, d, more);
}

KtStatus area_get_primitive(KtGenericLight *light, void **primitive) {
  *primitive = data_of(light)->args[kPrimitive].value.ptr;
  return 0;
}

KtStatus ki_load_function_area_light(void *record) {
  KtGenericLight *light = record_of(record);
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, ki::as_func(area_create_shadow_map));
  KiLightSetMethod(light, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, ki::as_func(area_destroy_shadow_map));
  KiLightSetMethod(light, KI_LIGHT_METHOD_POWER, ki::as_func(area_evaluate_power));
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(area_create_context));
  KiLightSetMethod(light, KI_LIGHT_METHOD_REFINE, ki::as_func(area_refine_solution));
  KiLightSetMethod(light, KI_LIGHT_METHOD_GET_PRIMITIVE, ki::as_func(area_get_primitive));
  KtShaderData *d = data_of(light);
  // Gives the uniform a starting value at load; the uniforms role later lets the shadow type
  // calculation adjust it.
  d->uniforms[kUResolution].value.int32 = d->args[kResolution].value.int32;
  return 0;
}

KtStatus ki_unload_function_area_light(void *) { return 0; }

// Settings are copied from the arguments into the light record here, so a changed argument takes
// effect only after this role has run again.
KtStatus ki_uniforms_function_area_light(void *record) {
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  _data *a = d->args;
  const KtInt32 resolution = a[kResolution].value.int32;
  auto type = static_cast<KtInt32>(a[kShadowType].value.enumeration);
  KiLightCalculateShadowType(resolution, &d->uniforms[kUResolution].value.int32, &type);
  // The calculated type is written back into the arguments, so later readers see the type actually
  // used and not the one first requested.
  a[kShadowType].value.enumeration = static_cast<KtEnum>(type);
  light->shadows = a[kShadows].value.boolean;
  light->shadow_kind = type;
  light->shadow_options = static_cast<KtInt32>(a[kAcceleration].value.bits);
  light->shadow_transparency = static_cast<KtInt32>(a[kTransparency].value.bits);
  if (a[kScattering].value.boolean)
    light->flags |= KI_LIGHT_FLAG_ILLUMINATE_RAYS;
  else
    light->flags &= ~KI_LIGHT_FLAG_ILLUMINATE_RAYS;
  light->fall_off = static_cast<KtInt32>(a[kFallOff].value.enumeration);
  // The second calculation works on a throwaway copy of the resolution. Only the first may change
  // the stored uniform, while this one settles the kind in the light record.
  KtInt32 stored = resolution;
  KiLightCalculateShadowType(resolution, &stored, &light->shadow_kind);
  auto *map = static_cast<KtShadowMap *>(light->shadow_map);
  // An existing map is validated against the current resolution and primitive before its sampling
  // settings are renewed.
  KiLightAreaShadowMapValidate(map, resolution, static_cast<struct _prim *>(a[kPrimitive].value.ptr));
  set_sampling(light, d);
  return 0;
}

KtStatus destroy_render_data(KtGenericLight *light) {
  auto *rd = static_cast<KtAreaRenderData *>(light->render_data);
  if (!rd) return 0;
  _data type = ki::data_none();
  KiLightAreaRenderDataGetArg(rd, KI_AREA_ARG_TYPE_DATA, &type);
  // The type data must go first: the render data holds the only pointer to it used here and does
  // not free it itself.
  KtStatus s = KiLightAreaTypeDataDestroy(static_cast<KtAreaTypeData *>(type.value.ptr));
  s |= KiLightAreaRenderDataDestroy(rd);
  light->render_data = nullptr;
  return s;
}

KtStatus ki_prerender_function_area_light(void *record) {
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  destroy_render_data(light);  // one render data per render
  // Checked before anything is allocated, so the render data's own prerender is never started by
  // this light without a primitive.
  if (!d->args[kPrimitive].value.ptr) {
    ki::diagnostic(KI_STATUS_BAD_ARG, kDiagNoPrimitive, KI_MODULE_PRO_SHADERS, static_cast<const void *>(light));
    return KI_STATUS_BAD_ARG;
  }
  KtAreaRenderData *rd = KiLightAreaRenderDataCreate();
  if (!rd) return ki::diagnostic(0x20000006u, kDiagNoMemory, KI_MODULE_PRO_SHADERS);
  // Pairs each render data key with the position of its argument. The arguments are passed on
  // unchanged, so the clamping and the check of the units happen in the setter.
  static constexpr std::pair<KtNat32, KtNat32> kKeys[] = {
      {KI_AREA_ARG_MIN_LOD, kMinLod},        {KI_AREA_ARG_MAX_LOD, kMaxLod},
      {KI_AREA_ARG_ERROR_BOUND, kErrorBound}, {KI_AREA_ARG_NOISE_FACTOR, kNoise},
      {KI_AREA_ARG_PRIMITIVE, kPrimitive},    {KI_AREA_ARG_INTENSITY_UNITS, kUnits},
      {KI_AREA_ARG_INTENSITY, kIntensity},    {KI_AREA_ARG_COLOUR_TEMPERATURE, kTemperature},
      {KI_AREA_ARG_COLOUR, kColour},          {KI_AREA_ARG_COLOUR_FILTERING, kColourFiltering}};
  KtStatus s = 0;
  for (const auto &[key, position] : kKeys) s |= KiLightAreaRenderDataSetArg(rd, key, &d->args[position]);
  s |= KiLightAreaRenderDataPrerender(rd, light);
  // Success is exactly 0, as the render data's prerender drops harmless status bits itself. An
  // empty instance, which answers 2, therefore ends in the failure path.
  if (s == 0) {
    KtAreaTypeData *type = KiLightAreaTypeDataCreate();
    if (type) {
      // The render data is attached to the light only when it is complete, so the light never
      // points at a half-built one.
      light->render_data = rd;
      const _data t = ki::data_ptr(type);
      KiLightAreaRenderDataSetArg(rd, KI_AREA_ARG_TYPE_DATA, &t);
      return 0;
    }
    s = 0x20000006u;
  }
  // Only running out of memory is reported here (bit 0x4 of the status); the render
  // data's prerender has reported its other failures itself.
  if (s & kOutOfMemoryBit) ki::diagnostic(0x20000006u, kDiagNoMemory, KI_MODULE_PRO_SHADERS);
  // Needed even after an early failure, because the render data may already be counted for the
  // expansion flags, and destroying it takes that count back.
  KiLightAreaRenderDataDestroy(rd);
  light->render_data = nullptr;
  return s;
}

KtStatus ki_postrender_function_area_light(void *record) { return destroy_render_data(record_of(record)); }

// ---- the descriptor ----

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
constexpr KtBitfield kObsolete = KI_PARAM_TYPE_LOCAL | KI_PARAM_TYPE_OBSOLETE;
constexpr KtNat32 kAreaCapability = 201, kLightCapability = 7;

// The same set of codes that the render data accepts for its units; a new one has to be added in
// both places.
constexpr KtNat32 kUnitValues[] = {0, 5, 6, 3, 4, 8};
constexpr KtNat32 kFallOffs[] = {1, 2, 3, 4, 5};
constexpr KtNat32 kShadowTypes[] = {1, 2};
constexpr KtNat32 kTransparencyMask[] = {0xF};
constexpr KtNat32 kAccelerationMask[] = {0x2};
constexpr KtNat32 kBooleanValues[] = {0, 1};

constexpr Param standard(KtNat32 uid) { return Param{.source = Source::standard, .version = KI_VERSION_RAVD60, .uid = uid}; }
// The range and the hint are separate limits: shadow resolution, for example, has a range of 0 to
// 8000 but a hint of 50 to 2048. Rows are local parameters unless other flags are given.
constexpr Param row(const char *name, KtType type, KtNat32 uid, Value def, KtNat32 version, Limits range = {},
                    Limits hint = {}, KtBitfield flags = kOwn) {
  return {.name = name, .type = type, .flags = flags, .def = def, .version = version, .uid = uid, .range = range,
          .hint = hint};
}
constexpr Param choice(const char *name, KtType type, KtNat32 uid, double def, std::span<const KtNat32> values,
                       KtNat32 version = KI_VERSION_RAVD56) {
  return {.name = name, .type = type, .flags = kOwn, .def = num(def), .version = version, .uid = uid,
          .choices = values};
}

const Param kAreaParams[] = {
    standard(KI_PARAM_LIGHT_INTENSITY_ID),
    choice("intensity units", KI_TYPE_ENUM, 50, 0, kUnitValues),
    row("colour", KI_TYPE_COLOUR, 51, rgb(1, 1, 1), KI_VERSION_RAVD56, at_least(0), between(0, 1)),
    row("colour temperature", KI_TYPE_FLOAT, 52, num(0), KI_VERSION_RAVD56, between(0, 50000), between(150, 50000)),
    row("primitive", KI_TYPE_POINTER, 53, none(), KI_VERSION_RAVD56),
    row("shadow resolution", KI_TYPE_INT32, 54, num(256), KI_VERSION_RAVD56, between(0, 8000), between(50, 2048)),
    row("shadow quality", KI_TYPE_INT32, 55, num(9), KI_VERSION_RAVD60, between(1, 16), between(9, 16)),
    row("shadow softness", KI_TYPE_FLOAT, 56, num(1), KI_VERSION_RAVD56, between(0.1, 20), between(1, 4)),
    standard(KI_PARAM_LIGHT_SHADOWS_ID),
    choice("shadow type", KI_TYPE_ENUM, 58, 1, kShadowTypes),
    choice("shadow transparency", KI_TYPE_BITFIELD, 59, 8, kTransparencyMask),
    standard(KI_PARAM_LIGHT_SHADOW_ACC_ID),
    row("shadow tolerance", KI_TYPE_FLOAT, 61, num(0), KI_VERSION_RAVD60, between(0, 1), between(0, 0.1)),
    row("noise factor", KI_TYPE_FLOAT, 62, num(0), KI_VERSION_RAVD56, between(0, 1)),
    row("min lod", KI_TYPE_FLOAT, 63, num(0), KI_VERSION_RAVD56, at_least(0), between(0.2, 0.6)),
    row("max lod", KI_TYPE_FLOAT, 64, num(1), KI_VERSION_RAVD56, at_least(0), between(0.5, 1)),
    row("scattering", KI_TYPE_BOOLEAN, 65, num(0), KI_VERSION_RAVD56),
    choice("fall off", KI_TYPE_ENUM, 68, 5, kFallOffs),
    row("error bound", KI_TYPE_FLOAT, 69, num(0.2), KI_VERSION_RAVD56, at_least(0), between(0.001, 2)),
    row("colour filtering", KI_TYPE_BOOLEAN, 70, num(0), KI_VERSION_RAVD60),
    // older definitions
    choice("shadow acceleration", KI_TYPE_BITFIELD, 75, 0, kAccelerationMask),
    row("forwards", KI_TYPE_BOOLEAN, 21, num(0), KI_VERSION_RAVD76, {}, {}, kObsolete),
    row("forwards", KI_TYPE_BOOLEAN, 66, num(0), KI_VERSION_RAVD56),
    row("intensity", KI_TYPE_FLOAT, 71, num(1), KI_VERSION_RAVD56, at_least(0), between(0, 1)),
    {.name = "shadows", .type = KI_TYPE_BOOLEAN, .flags = kOwn, .def = num(0), .version = KI_VERSION_RAVD56,
     .uid = 72, .choices = kBooleanValues, .choices_hint = true},
    row("shadow quality", KI_TYPE_INT32, 73, num(9), KI_VERSION_RAVD56, between(1, 16)),
    row("shadow tolerance", KI_TYPE_FLOAT, 74, num(0), KI_VERSION_RAVD56, between(0, 1)),
};
// Twenty current rows and seven older ones. Adding or removing a row trips this check, a reminder
// to look at the enum and the history pairs, which both rely on positions.
static_assert(sizeof kAreaParams / sizeof kAreaParams[0] == 27);
// Each pair joins a position with that of an older definition of the same name: 0 is today's
// intensity and 23 the earlier one. The last pair joins the two "forwards" rows, which have no
// name in the enum.
const History kAreaHistories[] = {{kIntensity, 23}, {kQuality, 25},     {kShadows, 24},
                                  {kAcceleration, 20}, {kTolerance, 26}, {21, 22}};
// One uniform, at position kUResolution, with the same default of 256 as the shadow resolution
// argument it is filled from.
const Param kAreaUniforms[] = {
    Param{.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_INT32, .flags = KI_PARAM_TYPE_UNIFORM,
          .def = num(256)},
};
constexpr KtNat32 kAreaData[] = {KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_AREA, KI_LIGHT_TRANSFER_OWN};
constexpr KtNat32 kAreaCapabilities[] = {kLightCapability, kAreaCapability};

}  // namespace

// Registers the light with its tables and roles. The load role installs the light methods, the
// uniforms role fills the light record, and the prerender and postrender roles create and release
// the render data that those methods depend on.
KtStatus kss_area_light(void) {
  return register_shader({.name = "area",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = KI_VERSION_RAVD56,
                          .params = kAreaParams,
                          .histories = kAreaHistories,
                          .uniforms = kAreaUniforms,
                          .flags = flags_with(0, 0),
                          .light_data = kAreaData,
                          .roles = {.uniforms = ki_uniforms_function_area_light,
                                    .prerender = ki_prerender_function_area_light,
                                    .postrender = ki_postrender_function_area_light,
                                    .load = ki_load_function_area_light,
                                    .unload = ki_unload_function_area_light},
                          .capabilities = kAreaCapabilities});
}
