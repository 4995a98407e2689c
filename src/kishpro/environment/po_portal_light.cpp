// The "portal" light: a "sun" or "distant" light (its "light shader") let into the
// scene only through an opening (its "primitive"). A thin shader around a portal
// record: it hands the record the two arguments at every reset, copies it for each
// render, and makes each shaded point's context from the copy, which keeps the wrapped
// light's sample only when the way towards the light leaves through the opening.

#include "ki_light.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kishader.h"
#include "kishpro.h"
#include "environment/po_env_calls.h"
#include "po_shaders.hpp"
#include "sl_light.h"

KtStatus kss_portal_light(void);

namespace {

using namespace po;
using namespace po::shaders;

constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;            // 0x40000012
constexpr KtStatus kNoGeometry = KI_STATUS_WARNING | KI_COND_NOT_INIT;  // 0x20000082
constexpr KtNat32 kDiagSetup = 106;
constexpr const char *kSetupFailed = "Error in portal";
constexpr const char *kNoEmitter = "portal needs some emitter geometry";

enum : KtNat32 { kPrimitive = 0, kLightShader, kArgCount };
constexpr KtNat32 kURecord = 0;

KtGenericLight *light_of(void *record) { return static_cast<KtGenericLight *>(record); }
KtShaderData *data_of(const KtGenericLight *light) {
  auto *d = light ? static_cast<KtShaderData *>(light->shader_data) : nullptr;
  return d && d->arg_count >= kArgCount && d->uniform_count > kURecord ? d : nullptr;
}
KtLightPortal *record_of(const KtShaderData *d) { return static_cast<KtLightPortal *>(d->uniforms[kURecord].value.ptr); }

void warn(const char *text) { ki::diagnostic(KI_STATUS_WARNING, kDiagSetup, KI_MODULE_PRO_SHADERS, text); }

// Both arguments none, typed as their definitions.
void empty_arguments(KtShaderData *d) {
  _data none = ki::data_ptr(nullptr);
  d->args[kPrimitive] = none;
  none.type = KI_TYPE_SHADER;
  d->args[kLightShader] = none;
}

// ---- light methods ----

KtStatus conf_ortho_create_context(KtGenericLight *light, KtLightContext **context) {
  if (!context) return kBad;
  auto *copy = light ? static_cast<KtLightPortal *>(light->render_data) : nullptr;
  if (!copy) {
    *context = nullptr;
    return kBad;
  }
  KtShaderGlobals *g = KiShaderGetGlobals();
  const KtStatus s =
      KiLightPortalCreateContext(*context, context, copy, g ? g->sample_type : 0, g ? &g->inside_shadow : nullptr);
  if (KI_FAILED(s)) *context = nullptr;
  return s;
}

// Whether the way towards the light leaves through the opening was settled when the
// context was made.
KtStatus conf_ortho_hard_shadow(KtGenericLight *, KtLightContext *, KtLightSample *, KtBoolean *visible) {
  if (visible) *visible = 1;
  return 0;
}

KtStatus conf_ortho_get_primitive(KtGenericLight *light, void **primitive) {
  const KtShaderData *d = data_of(light);
  void *p = d ? d->args[kPrimitive].value.ptr : nullptr;
  if (primitive) *primitive = p;
  if (p) return 0;
  warn(kNoEmitter);
  return kNoGeometry;
}

// ---- entries ----

KtStatus ki_load_function_portal_light(void *record) {
  KtGenericLight *light = light_of(record);
  KtShaderData *d = data_of(light);
  if (!d) return kBad;
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(conf_ortho_create_context));
  KiLightSetMethod(light, KI_LIGHT_METHOD_HARD_SHADOW, ki::as_func(conf_ortho_hard_shadow));
  KiLightSetMethod(light, KI_LIGHT_METHOD_GET_PRIMITIVE, ki::as_func(conf_ortho_get_primitive));
  empty_arguments(d);
  return 0;
}

KtStatus ki_uniforms_function_portal_light(void *record) {
  KtGenericLight *light = light_of(record);
  KtShaderData *d = data_of(light);
  if (!d) return 0;
  const PortalCalls &calls = portal_calls();
  KtLightPortal *r = record_of(d);
  if (!r) {
    r = calls.create();
    d->uniforms[kURecord].value.ptr = r;
  }
  if (r) {
    // Without an opening the population below fails and says so.
    calls.set_arg(light, r, KI_PORTAL_ARG_PRIMITIVE, &d->args[kPrimitive]);
    if (!KI_FAILED(calls.set_arg(light, r, KI_PORTAL_ARG_LIGHT, &d->args[kLightShader])) &&
        !KI_FAILED(calls.populate(light, r)) && record_of(d) == r)
      return 0;
  }
  calls.destroy(record_of(d));
  light->render_data = nullptr;
  d->uniforms[kURecord].value.ptr = nullptr;
  warn(kSetupFailed);
  return 0;
}

KtStatus ki_postrender_function_portal_light(void *record) {
  KtGenericLight *light = light_of(record);
  if (!light || !light->render_data) return 0;
  const KtStatus s = portal_calls().destroy(static_cast<KtLightPortal *>(light->render_data));
  light->render_data = nullptr;
  return s;
}

KtStatus ki_prerender_function_portal_light(void *record) {
  KtGenericLight *light = light_of(record);
  const KtShaderData *d = data_of(light);
  if (!d) return kBad;
  // A light prepared twice lets go of its first copy.
  ki_postrender_function_portal_light(record);
  KtLightPortal *r = record_of(d);
  light->render_data = r ? portal_calls().copy(r) : nullptr;
  return 0;
}

KtStatus ki_unload_function_portal_light(void *record) {
  KtShaderData *d = data_of(light_of(record));
  if (!d) return 0;
  KtStatus s = 0;
  if (KtLightPortal *r = record_of(d)) s = portal_calls().destroy(r);
  d->uniforms[kURecord].value.ptr = nullptr;
  empty_arguments(d);
  return s;
}

// ---- the descriptor ----

constexpr KtNat32 kDirectionalCapability = 200;  // "sun" and "distant"
constexpr KtNat32 kDirectionalLights[] = {kDirectionalCapability};

const Param kParams[] = {
    {.name = "primitive", .type = KI_TYPE_POINTER, .flags = kOwn, .version = KI_VERSION_RAVD75, .uid = 49},
    {.name = "light shader", .type = KI_TYPE_SHADER, .flags = kOwn, .version = KI_VERSION_RAVD75, .uid = 50,
     .choices = kDirectionalLights},
};
const Param kUniforms[] = {uniform(KI_TYPE_POINTER)};
constexpr KtNat32 kLightData[] = {KI_LIGHT_KIND_POSITIONAL, KI_LIGHT_FAMILY_DISTANT, KI_LIGHT_TRANSFER_GENERIC};
constexpr KtNat32 kCapabilities[] = {sl::light::kLightKind};
constexpr Flags kFlags = {0, 0, 4, 35, 16, 0, 0, 0, 0};  // word 4: it holds a shader, reset before it

}  // namespace

KtStatus kss_portal_light(void) {
  return register_shader({.name = "portal",
                          .class_id = KI_SHADER_CLASS_LIGHT,
                          .version = KI_VERSION_RAVD75,
                          .params = kParams,
                          .uniforms = kUniforms,
                          .flags = kFlags,
                          .light_data = kLightData,
                          .roles = {.uniforms = ki_uniforms_function_portal_light,
                                    .prerender = ki_prerender_function_portal_light,
                                    .postrender = ki_postrender_function_portal_light,
                                    .load = ki_load_function_portal_light,
                                    .unload = ki_unload_function_portal_light},
                          .capabilities = kCapabilities});
}
