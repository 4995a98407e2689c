// The "area sky" light: the surface of an area light (its "area shader") emitting the
// radiance of a sky light (its "sky shader"). It has no sampling of its own: for each
// render it borrows the area light's render data, gives it a sky type data so that
// every sample emits the sky's radiance in its direction, and takes the area light's
// shadow and fall-off settings.

#include "ki_area_sky.h"
#include "ki_light.h"
#include "ki_shader_frame.hpp"
#include "ki_shader_instance.h"
#include "ki_shadow.h"
#include "ki_shpro.hpp"
#include "ki_support.hpp"
#include "kishader.h"
#include "kishpro.h"
#include "kishpro_area.h"
#include "po_built_lights.h"
#include "po_internal.h"

namespace {

using namespace ki::shframe;
using po::set_shader_none;
using po::shader_arg;
using po::warn_light;

// Indexes into the shader arguments. kParams declares its first two entries in this order, and
// kHistories and kShaders use the same numbers, so all of them must change together.
enum : KtNat32 { kAreaShader = 0, kSkyShader = 1 };
constexpr KtNat32 kULock = 0;

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;   // 0x40000012
constexpr KtStatus kNoSkyRecord = KI_STATUS_ERROR | 0x2u;      // 0x40000002
// 1070 reports a missing sky shader and 1071 a missing area shader or a failed bind. 1072 follows
// 1071 when the uniforms entry sees that failure, so one missing area shader gives two warnings
// there.
constexpr KtNat32 kDiagNoSky = 1070, kDiagNoArea = 1071, kDiagUniforms = 1072;

KtGenericLight *record_of(void *record) { return static_cast<KtGenericLight *>(record); }

// The shader data of a light made from this prototype (two arguments and the lock at
// least), or null.
KtShaderData *data_of(const KtGenericLight *light) {
  auto *d = light ? static_cast<KtShaderData *>(light->shader_data) : nullptr;
  // The count checks keep later code from indexing past the arrays: with kSkyShader at 1 and
  // kULock at 0, at least two arguments and one uniform must exist.
  return d && d->arg_count > kSkyShader && d->uniform_count > kULock ? d : nullptr;
}

// Copies the area light's settings into the light; missing shaders are reported.
KtStatus area_sky_uniforms(KtGenericLight *light, const KtShaderData *d, bool warn_missing_sky) {
  // A missing sky is only warned about and leaves the status alone, so the area settings are still
  // bound.
  if (warn_missing_sky && !shader_arg(d, kSkyShader)) warn_light(kDiagNoSky, light, d);
  KtShader *area = shader_arg(d, kAreaShader);
  KtStatus s = kBad;
  if (area) {
    s = KiLightAreaGonioBindParameters(light, area);
    if (s == 0) return 0;
    // Both failure routes return with bit 0x2 set: kBad, 0x40000012, already contains it, and a
    // bind error gets it added here.
    s |= 0x2u;
  }
  warn_light(kDiagNoArea, light, d);
  return s;
}

// ---- light methods ----

KtStatus area_sky_evaluate_power(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area) {
  // Set before the sky is looked up, so the caller gets this answer even when the call fails.
  if (per_unit_area) *per_unit_area = 1;
  KtShader *sky = shader_arg(data_of(light), kSkyShader);
  KtGenericLight *sky_light = sky ? KiLightAliasGetLight(sky) : nullptr;
  if (!sky_light) {
    if (power) *power = {0, 0, 0};
    return kNoSkyRecord;
  }
  // The status is dropped on purpose of the result: a sky light without render data leaves black
  // power and the method still returns 0.
  if (power) KiLightAreaSkyEvaluatePower(sky_light, power);
  return 0;
}

KtStatus area_sky_create_context(KtGenericLight *light, KtLightContext **context) {
  KtLightContext *ctx = *context;
  // Cleared before the checks below, so a context that is then refused is not left marked
  // complete.
  if (ctx) ctx->complete = 0;
  auto *rd = static_cast<KtAreaRenderData *>(light->render_data);
  KtAreaTypeData *type = po::area_type_data(rd, nullptr);
  if (!ctx || !type) {
    *context = nullptr;
    return kBad;
  }
  // This is the type data that prerender attached to the borrowed render data. It must be in the
  // context before the samples are initialised.
  ctx->light_data = type;
  return KiLightAreaSkySamplesInitialise(ctx, context, rd);
}

KtStatus area_sky_refine_solution(KtLightContext *ctx, KtFloat a, KtFloat b, KtFloat c, KtInt32 d, KtBoolean *more,
                                  KtNat32 *) {
  return KiLightAreaRefineSolution(ctx, a, b, c, d, more);
}

KtStatus area_sky_create_shadow_map(KtGenericLight *light) {
  KtShader *area = shader_arg(data_of(light), kAreaShader);
  return area ? KiLightAreaSkyCreateShadow(light, area) : kBad;
}

KtStatus area_sky_destroy_shadow_map(KtGenericLight *light) {
  KtShader *area = shader_arg(data_of(light), kAreaShader);
  return area ? KiLightAreaSkyDestroyShadow(light, area) : kBad;
}

KtStatus area_sky_get_primitive(KtGenericLight *light, void **primitive) {
  *primitive = KiLightAreaSkyGetPrimitive(light);
  return 0;
}

// ---- entries ----

constexpr KtNat32 kShaders[] = {kAreaShader, kSkyShader};

KtStatus ki_load_function_area_sky_light(void *record) {
  KtGenericLight *light = record_of(record);
  KtShaderData *d = data_of(light);
  if (!d) return kBad;
  // The table is local, so it exists only for the duration of the load_built_light call below.
  const po::LightMethod methods[] = {
      {KI_LIGHT_METHOD_POWER, ki::as_func(area_sky_evaluate_power)},
      {KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(area_sky_create_context)},
      {KI_LIGHT_METHOD_REFINE, ki::as_func(area_sky_refine_solution)},
      {KI_LIGHT_METHOD_CREATE_SHADOW_MAP, ki::as_func(area_sky_create_shadow_map)},
      {KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, ki::as_func(area_sky_destroy_shadow_map)},
      {KI_LIGHT_METHOD_GET_PRIMITIVE, ki::as_func(area_sky_get_primitive)}};
  po::load_built_light(light, d, methods, kShaders, kULock);
  return 0;
}

KtStatus ki_unload_function_area_sky_light(void *record) {
  if (KtShaderData *d = data_of(record_of(record))) po::unload_built_light(d, kShaders, kULock);
  return 0;
}

KtStatus ki_uniforms_function_area_sky_light(void *record) {
  KtGenericLight *light = record_of(record);
  const KtShaderData *d = data_of(light);
  if (!d) return 0;
  // A failed bind ends as a warning; the entry itself still returns 0.
  if (area_sky_uniforms(light, d, true) != 0) warn_light(kDiagUniforms, light, d);
  return 0;
}

// Borrows the area light's render data and attaches a fresh sky type data to it. Where that cannot
// be done once an area shader is set, light->render_data becomes null, and create_context then has
// no render data to sample.
KtStatus ki_prerender_function_area_sky_light(void *record) {
  KtGenericLight *light = record_of(record);
  const KtShaderData *d = data_of(light);
  KtShader *area_shader = shader_arg(d, kAreaShader);
  if (!area_shader) return 0;
  KtGenericLight *area = KiLightAliasGetLight(area_shader);
  {
    // Every rendering thread binds its own light from the shared arguments.
    po::UniformLock hold(d, kULock);
    // The uniforms entry has the job of warning about a missing sky, so false keeps the warning
    // from being repeated here for each prerender.
    area_sky_uniforms(light, d, false);
  }
  if (!area) {
    light->render_data = nullptr;
    return 0;
  }
  bool read = false;
  // The area light's own type data (or another borrower's) gives way to this light's.
  KtAreaRenderData *rd = po::area_render_data_to_borrow(area, &read);
  // Without a sky shader this still returns a type data, but of the plain kind, which yields no
  // sky radiance. With one, the first user of the sky's render data also builds the luminance
  // table, which can make this call slow.
  KtAreaSkyTypeData *t = KiLightAreaSkyTypeDataCreate(area_shader, shader_arg(d, kSkyShader));
  if (!t) {
    light->render_data = nullptr;
    return 0;
  }
  if (rd && read) {
    // These back links let KiLightAreaSkyTypeDataDestroy clear light->render_data if it still
    // points at this area render data, so the light does not keep a stale pointer. They are set
    // before the type data is handed to rd.
    t->borrower = light;
    t->area = rd;
    light->render_data = rd;
    po::set_area_type_data(rd, t);
    return 0;
  }
  // Nothing took the type data over, so it is freed here. Its borrower and area are still null, so
  // destroying it leaves the light alone, but it does leave the sky's user list and frees the
  // table if it was the last user.
  KiLightAreaSkyTypeDataDestroy(t);
  po::set_area_type_data(rd, nullptr);
  light->render_data = nullptr;
  return 0;
}

KtStatus ki_postrender_function_area_sky_light(void *record) {
  KtGenericLight *light = record_of(record);
  // Matches the early return in prerender: without an area shader nothing was borrowed, so there
  // is nothing to give back.
  if (shader_arg(data_of(light), kAreaShader)) po::give_back_area_render_data(light);
  return 0;
}

// ---- the descriptor ----

constexpr KtNat32 kLightCapability = 7, kAreaCapability = 201, kSkyCapability = 225;
constexpr KtNat32 kAreaLight[] = {kLightCapability, kAreaCapability};
constexpr KtNat32 kSkyLight[] = {kLightCapability, kSkyCapability};
constexpr KtNat32 kAnyLight[] = {kLightCapability};

using po::shader_param;

// The first two entries are the current parameters, at the positions of kAreaShader and
// kSkyShader. The others are older forms, reached by position through kHistories, so new entries
// must not shift them.
const Param kParams[] = {
    shader_param("area shader", 49, KI_VERSION_RAVD75, kAreaLight),
    shader_param("sky shader", 50, KI_VERSION_RAVD75, kSkyLight),
    shader_param("sky shader", 54, KI_VERSION_RAVD56),
    shader_param("area shader", 51, KI_VERSION_RAVD60, kAnyLight),
    shader_param("sky shader", 52, KI_VERSION_RAVD60, kAnyLight),
    shader_param("area shader", 53, KI_VERSION_RAVD56),
};
// Each row names a current parameter, then the kParams positions of its older forms, newest first:
// the area shader goes to 3 (RAVD60) and then 5 (RAVD56), the sky shader to 4 and then 2.
const History kHistories[] = {{kAreaShader, 3, 5}, {kSkyShader, 4, 2}};
// The single uniform is the slot kULock refers to; data_of rejects shader data without it.
const Param kUniforms[] = {
    Param{.source = Source::uniform, .name = "Unnamed", .type = KI_TYPE_POINTER, .flags = KI_PARAM_TYPE_UNIFORM},
};
constexpr KtNat32 kLightData[] = {KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_AREA, KI_LIGHT_TRANSFER_OWN};
constexpr KtNat32 kCapabilities[] = {kLightCapability};
constexpr Flags kFlags = {0, 0, 4, 35, 16, 0, 0, 0, 0};  // word 4: it holds shaders, reset before it

}  // namespace

KtStatus kss_area_sky_light(void) {
  return register_shader({.name = "area sky",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = KI_VERSION_RAVD56,
                          .params = kParams,
                          .histories = kHistories,
                          .uniforms = kUniforms,
                          .flags = kFlags,
                          .light_data = kLightData,
                          .roles = {.uniforms = ki_uniforms_function_area_sky_light,
                                    .prerender = ki_prerender_function_area_sky_light,
                                    .postrender = ki_postrender_function_area_sky_light,
                                    .load = ki_load_function_area_sky_light,
                                    .unload = ki_unload_function_area_sky_light},
                          .capabilities = kCapabilities});
}
