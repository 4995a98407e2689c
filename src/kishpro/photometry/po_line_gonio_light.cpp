// The "line goniometric" light: the lines of a poly-line primitive emitting, at every
// point, the distribution, colour and intensity of a goniometric light (its
// "goniometric shader"), with that light's shadow settings. The sampling of the lines
// is the line-goniometric render data's; this shader prepares one for each render,
// gives it the light's arguments and wires it to the lighting core.
//
// The light's own lines cast no shadows: they would shadow every point they light.

#include "ki_line_gonio.h"
#include "ki_light.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_shadow.h"
#include "ki_shpro_lights.hpp"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kishader.h"
#include "kishpro.h"
#include "po_built_lights.h"

namespace {

using namespace ki::shframe;

enum : KtNat32 { kGonioShader = 0, kPrimitive, kMinLod, kMaxLod, kNoise, kErrorBound };
constexpr KtNat32 kULock = 0;

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr KtNat32 kDiagNoGonio = 1132, kDiagNotSet = 1133, kDiagBadPrimitive = 1134;
constexpr KtFloat kFourPi = 12.566371f;

KtGenericLight *record_of(void *record) { return static_cast<KtGenericLight *>(record); }

// The shader data of a light made from this prototype (its six read arguments and the
// lock at least), or null.
KtShaderData *data_of(const KtGenericLight *light) {
  auto *d = light ? static_cast<KtShaderData *>(light->shader_data) : nullptr;
  return d && d->arg_count > kErrorBound && d->uniform_count > kULock ? d : nullptr;
}

KtShader *gonio_shader_of(const KtGenericLight *light) { return po::shader_arg(data_of(light), kGonioShader); }

KtPrim *primitive_of(const KtShaderData *d) { return d ? static_cast<KtPrim *>(d->args[kPrimitive].value.ptr) : nullptr; }

auto *render_data_of(const KtGenericLight *light) { return static_cast<KtLineGonioRenderData *>(light->render_data); }

void copy_settings(KtGenericLight *light, const KtGenericLight *gonio) {
  light->shadow_kind = gonio->shadow_kind;
  light->shadows = gonio->shadows;
  light->shadow_options = gonio->shadow_options;
  light->shadow_transparency = gonio->shadow_transparency;
  light->fall_off = gonio->fall_off;
  light->flags = (light->flags & ~KI_LIGHT_FLAG_ILLUMINATE_RAYS) | (gonio->flags & KI_LIGHT_FLAG_ILLUMINATE_RAYS);
}

// Without a goniometric light: hard shadows as the shading module casts them, no
// fall-off, view rays not lit. A control that cannot be read ends it.
KtStatus default_settings(KtGenericLight *light) {
  _data shadows = ki::data_none(), transparency = ki::data_none();
  if (const KtStatus s = KiControlGet(KI_CTL_SHADING_SHADOWS, &shadows)) return s;
  light->shadows = shadows.value.boolean;
  if (const KtStatus s = KiControlGet(KI_CTL_SHADING_TRANSPARENT_SHADOW, &transparency)) return s;
  light->shadow_transparency = static_cast<KtInt32>(transparency.value.bits);
  light->shadow_kind = KI_LIGHT_SHADOW_RAY_TRACED;
  light->shadow_options = 0;
  light->fall_off = KI_LIGHT_FALL_OFF_NONE;
  light->flags &= ~KI_LIGHT_FLAG_ILLUMINATE_RAYS;
  return 0;
}

// The light's settings from its goniometric light (or the defaults) and the check of
// its primitive; `report` raises what is missing or wrong.
KtStatus line_gonio_uniforms(KtGenericLight *light, const KtShaderData *d, bool report) {
  KtShader *gonio_shader = po::shader_arg(d, kGonioShader);
  const KtGenericLight *gonio = gonio_shader ? KiLightAliasGetLight(gonio_shader) : nullptr;
  if (gonio) copy_settings(light, gonio);
  KtPrim *primitive = primitive_of(d);
  const KtStatus valid = KiLineGonioValidatePrimitive(primitive);
  if (report) {
    if (!gonio) po::warn_light(kDiagNoGonio, light, d);
    if (valid != 0) ki::diagnostic(KI_STATUS_WARNING, kDiagBadPrimitive, KI_MODULE_PRO_SHADERS,
                                   static_cast<const void *>(primitive));
  }
  if (valid != 0) return valid;
  return gonio ? 0 : default_settings(light);
}

void destroy_render_data(KtGenericLight *light) {
  KiLightLineGonioRenderDataDestroy(render_data_of(light));
  light->render_data = nullptr;
}

// The render data's arguments, keys in order; the ORed statuses.
KtStatus set_arguments(KtLineGonioRenderData *rd, const KtShaderData *d) {
  const KtNat32 pointers[][2] = {{KI_LINE_GONIO_ARG_GONIO_SHADER, kGonioShader}, {KI_LINE_GONIO_ARG_PRIMITIVE, kPrimitive}};
  const KtNat32 reals[][2] = {{KI_LINE_GONIO_ARG_MIN_LOD, kMinLod},
                              {KI_LINE_GONIO_ARG_MAX_LOD, kMaxLod},
                              {KI_LINE_GONIO_ARG_NOISE_FACTOR, kNoise},
                              {KI_LINE_GONIO_ARG_ERROR_BOUND, kErrorBound}};
  KtStatus s = 0;
  for (const auto &[key, position] : pointers) {
    const _data v = ki::data_ptr(d->args[position].value.ptr);
    s |= KiLightLineGonioRenderDataSetArg(rd, key, &v);
  }
  for (const auto &[key, position] : reals) {
    const _data v = ki::data_float(d->args[position].value.flt);
    s |= KiLightLineGonioRenderDataSetArg(rd, key, &v);
  }
  return s;
}

// ---- light methods ----

KtStatus lgon_create_context(KtGenericLight *light, KtLightContext **context) {
  KtLineGonioRenderData *rd = render_data_of(light);
  KtLightContext *ctx = *context;
  if (!rd || !ctx) {
    *context = nullptr;
    return kBad;
  }
  ctx->complete = 0;
  return KiLightLineGonioSamplesInitialise(ctx, context, rd);
}

KtStatus lgon_refine_solution(KtLightContext *ctx, KtFloat a, KtFloat b, KtFloat c, KtInt32 d, KtBoolean *more,
                              KtNat32 *) {
  return KiLightLineGonioRefineSolution(ctx, a, b, c, d, more);
}

// Per light, not per unit area: the goniometric light's power, or 4 pi per channel
// (a unit intensity in every direction) without one.
KtStatus line_gonio_evaluate_power(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area) {
  if (per_unit_area) *per_unit_area = 0;
  if (KtShader *gonio = gonio_shader_of(light)) return KiLightEvaluatePower(gonio, power, per_unit_area);
  if (power) *power = {kFourPi, kFourPi, kFourPi};
  return 0;
}

// A map made but not taken (the creation reported a problem) is destroyed again, so
// that the light keeps its previous map and nothing is left behind.
KtStatus line_gonio_create_shadow_map(KtGenericLight *light) {
  const KtShaderData *d = data_of(light);
  KtShadowMap *map = nullptr;
  const KtStatus s = KiLightLineGonioShadowMapCreate(light, po::shader_arg(d, kGonioShader), primitive_of(d), &map);
  if (s != 0 || !map) {
    if (map) KiLightShadowMapDestroy(map);
    return s;
  }
  if (light->shadow_map) KiLightShadowMapDestroy(static_cast<KtShadowMap *>(light->shadow_map));
  light->shadow_map = map;
  return 0;
}

KtStatus line_gonio_destroy_shadow_map(KtGenericLight *light) {
  auto *map = static_cast<KtShadowMap *>(light->shadow_map);
  light->shadow_map = nullptr;
  return map ? KiLightShadowMapDestroy(map) : 0;
}

KtStatus line_gonio_get_primitive(KtGenericLight *light, void **primitive) {
  *primitive = primitive_of(data_of(light));
  return 0;
}

// ---- entries ----

constexpr KtNat32 kShaders[] = {kGonioShader};

KtStatus ki_load_function_line_goniometric_light(void *record) {
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  if (!d) return kBad;
  const po::LightMethod methods[] = {
      {KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(lgon_create_context)},
      {KI_LIGHT_METHOD_REFINE, ki::as_func(lgon_refine_solution)},
      {KI_LIGHT_METHOD_POWER, ki::as_func(line_gonio_evaluate_power)},
      {KI_LIGHT_METHOD_CREATE_SHADOW_MAP, ki::as_func(line_gonio_create_shadow_map)},
      {KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, ki::as_func(line_gonio_destroy_shadow_map)},
      {KI_LIGHT_METHOD_GET_PRIMITIVE, ki::as_func(line_gonio_get_primitive)}};
  po::load_built_light(light, d, methods, kShaders, kULock);
  return 0;
}

KtStatus ki_unload_function_line_goniometric_light(void *record) {
  KtShaderData *d = data_of(record_of(record));
  return d ? po::unload_built_light(d, {}, kULock) : 0;
}

KtStatus ki_uniforms_function_line_goniometric_light(void *record) {
  KtGenericLight *light = record_of(record);
  const KtShaderData *d = data_of(light);
  if (!d) return 0;
  if (KtPrim *primitive = primitive_of(d)) KiPrimitiveSetShadowCast(primitive, 0);
  if (line_gonio_uniforms(light, d, true) != 0) po::warn_light(kDiagNotSet, light, d);
  return 0;
}

KtStatus ki_prerender_function_line_goniometric_light(void *record) {
  KtGenericLight *light = record_of(record);
  const KtShaderData *d = data_of(light);
  destroy_render_data(light);  // one render data per render
  if (!d) return 0;
  KtStatus s = 0;
  {
    // The rendering threads' copies read the goniometric light and the controls in turn.
    po::UniformLock hold(d, kULock);
    s = line_gonio_uniforms(light, d, false);
    s |= hold.release();
  }
  // What fails here (an invalid primitive) was reported at reset: the light stays dark.
  if (s != 0) return 0;
  KtLineGonioRenderData *rd = KiLightLineGonioRenderDataCreate();
  if (!rd) {
    s = KI_STATUS_NO_MEMORY;
  } else {
    light->render_data = rd;
    s = set_arguments(rd, d);
    s |= KiLightLineGonioRenderDataPrerender(rd);
  }
  if (s == 0) return 0;
  const void *instance = light->shader ? light->shader : d->shader;
  ki::diagnostic(s, kDiagNotSet, KI_MODULE_PRO_SHADERS, instance);
  destroy_render_data(light);
  return 0;
}

KtStatus ki_postrender_function_line_goniometric_light(void *record) {
  destroy_render_data(record_of(record));
  return 0;
}

// ---- the descriptor ----

constexpr KtBitfield kOwn = KI_PARAM_TYPE_LOCAL;
using po::shader_param;
constexpr KtNat32 kLightCapability = 7, kGonioCapability = 202;
constexpr KtNat32 kGonioLight[] = {kLightCapability, kGonioCapability};
constexpr KtNat32 kAnyLight[] = {kLightCapability};

constexpr Param shader_row(KtNat32 uid, KtNat32 version, std::span<const KtNat32> required = {}) {
  return shader_param("goniometric shader", uid, version, required);
}

constexpr Param real_row(const char *name, KtNat32 uid, double def, Limits range, Limits hint = {}) {
  return {.name = name, .type = KI_TYPE_FLOAT, .flags = kOwn, .def = num(def), .version = KI_VERSION_RAVD56,
          .uid = uid, .range = range, .hint = hint};
}

const Param kParams[] = {
    shader_row(49, KI_VERSION_RAVD75, kGonioLight),
    {.name = "primitive", .type = KI_TYPE_POINTER, .flags = kOwn, .def = none(), .version = KI_VERSION_RAVD56,
     .uid = 50},
    real_row("min lod", 51, 0.0, at_least(0), between(0.2, 0.6)),
    real_row("max lod", 52, 1.0, at_least(0), between(0.5, 1)),
    real_row("noise factor", 53, 0.0, between(0, 1)),
    real_row("error bound", 54, 1.0, at_least(0), between(0.01, 2)),
    shader_row(56, KI_VERSION_RAVD56),
    shader_row(55, KI_VERSION_RAVD60, kAnyLight),
};
constexpr KtNat32 kOlderGonioShader = 7, kOldestGonioShader = 6;
const History kHistories[] = {{kGonioShader, kOlderGonioShader, kOldestGonioShader}};
const Param kUniforms[] = {
    Param{.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_UNIFORM},
};
constexpr KtNat32 kLightData[] = {KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_ENVIRONMENT, KI_LIGHT_TRANSFER_OWN};
constexpr KtNat32 kCapabilities[] = {kLightCapability};
constexpr Flags kFlags = {0, 0, 4, 35, 16, 0, 0, 0, 0};  // word 4: it holds a shader, reset before it

}  // namespace

KtStatus kss_line_goniometric_light(void) {
  return register_shader({.name = "line goniometric",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .flags = kFlags,
                          .light_data = kLightData,
                          .roles = {.uniforms = ki_uniforms_function_line_goniometric_light,
                                    .prerender = ki_prerender_function_line_goniometric_light,
                                    .postrender = ki_postrender_function_line_goniometric_light,
                                    .load = ki_load_function_line_goniometric_light,
                                    .unload = ki_unload_function_line_goniometric_light},
                          .capabilities = kCapabilities});
}
