// The steps and light methods the light shaders wrapping a base environment share.

#include "po_env_shader.h"

#include "ki_support.hpp"
#include "kishader.h"
#include "kishpro.h"
#include "environment/po_env_calls.h"

namespace po {
namespace {

// Carries a light that wraps a base environment through a render. Beforehand the record held in
// the shader's internal values is copied into render_data; the context and appearance methods
// answer from that copy, and afterwards it is detached from its shadow data and destroyed. Shadow
// maps are made on the held record, not on the copy. Copying, detaching and destroying go through
// the replaceable call table, while the light methods call the record functions directly.
constexpr KtStatus kBad = KI_STATUS_ERROR | KI_COND_BAD_ARG;  // 0x40000012
constexpr KtStatus kNoLight = 0x10u;                          // the power method's answer without a light

struct FlagFromComponent {
  KtBitfield component;
  KtNat32 flag;
};
constexpr FlagFromComponent kFlagsFromComponents[] = {
    {0x10u, 0x80u}, {0x20u, 0x100u}, {0x40u, 0x200u}, {0x08u, 0x400u}, {0x10000u, 0x800u}};

KtLightBaseEnvironment *render_copy(const KtGenericLight *light) {
  return light ? static_cast<KtLightBaseEnvironment *>(light->render_data) : nullptr;
}

}  // namespace

// Assigns all five flags of the table, so a component that was turned off also loses its flag;
// other bits stay, apart from the ray flag cleared first. Components 0x10010 set 0x80 and 0x800
// and clear 0x100, 0x200 and 0x400.
KtNat32 flags_from_components(KtNat32 flags, KtBitfield components) {
  flags &= ~KI_LIGHT_FLAG_ILLUMINATE_RAYS;
  for (const FlagFromComponent &f : kFlagsFromComponents) flags = components & f.component ? flags | f.flag : flags & ~f.flag;
  return flags;
}

// The counts are lower bounds: a result that is not null has at least that many arguments and
// internal values, so the caller may index below them without further checks.
KtShaderData *env_data_of(const KtGenericLight *light, KtNat32 arg_count, KtNat32 uniform_count) {
  auto *d = light ? static_cast<KtShaderData *>(light->shader_data) : nullptr;
  return d && d->arg_count >= arg_count && d->uniform_count >= uniform_count ? d : nullptr;
}

void copy_env_shadow_settings(KtGenericLight *light, const KtShaderData *d, const ShadowPositions &at) {
  light->shadows = d->args[at.shadows].value.boolean;
  light->shadow_kind = static_cast<KtInt32>(d->args[at.type].value.enumeration);
  light->shadow_options = static_cast<KtInt32>(d->args[at.acceleration].value.bits);
  light->shadow_transparency = static_cast<KtInt32>(d->args[at.transparency].value.bits);
}

void drop_base_environment(KtGenericLight *light, KtShaderData *d, const char *text) {
  // The held record is null here when its creation failed, so a table's destroy must accept null,
  // as the real one does.
  base_environment_calls().destroy(base_environment_of(d));
  light->render_data = nullptr;
  d->uniforms[kUBaseEnvironment].value.ptr = nullptr;
  ki::diagnostic(KI_STATUS_WARNING, kDiagSetup, KI_MODULE_PRO_SHADERS, text);
}

KtStatus env_prerender(KtGenericLight *light) {
  KtShaderData *d = env_data_of(light, 0, kUBaseEnvironment + 1);
  if (!d) return kBad;
  // A light prepared twice lets go of its first copy.
  if (light->render_data) env_postrender(light);
  KtLightBaseEnvironment *r = base_environment_of(d);
  // Without a record the light still counts as prepared; the null render_data then makes
  // env_create_context answer kBad.
  light->render_data = r ? base_environment_calls().copy(r) : nullptr;
  return 0;
}

KtStatus env_postrender(KtGenericLight *light) {
  KtLightBaseEnvironment *copy = render_copy(light);
  if (!copy) return 0;
  const BaseEnvironmentCalls &calls = base_environment_calls();
  // Detaching comes first because the copy's lights point at shadow data that belongs to the held
  // record's lights and must survive the copy.
  calls.detach_shadow_data(copy);
  const KtStatus s = calls.destroy(copy);
  light->render_data = nullptr;
  return s;
}

KtStatus env_create_context(KtGenericLight *light, KtLightContext **context) {
  if (!context) return kBad;
  KtLightBaseEnvironment *copy = render_copy(light);
  if (!copy) {
    *context = nullptr;
    return kBad;
  }
  KtShaderGlobals *g = KiShaderGetGlobals();
  const KtStatus s = KiLightBaseEnvironmentCreateContext(*context, context, copy, g ? g->sample_type : 0,
                                                         g ? &g->inside_shadow : nullptr);
  if (KI_FAILED(s)) *context = nullptr;
  return s;
}

KtStatus env_create_shadow_map(KtGenericLight *light, KtNat32 resolution_position) {
  KtShaderData *d = env_data_of(light, resolution_position + 1, kUBaseEnvironment + 1);
  if (!d) return kBad;
  if (d->args[resolution_position].value.int32 == 0) return 0;
  return KiLightBaseEnvironmentCreateShadowMap(light, base_environment_of(d));
}

KtStatus env_destroy_shadow_map(KtGenericLight *light) { return KiLightBaseEnvironmentDestroyShadowMap(light); }

KtStatus env_eval_ppua(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area) {
  if (per_unit_area) *per_unit_area = 1;
  if (!light) {
    if (power) *power = KtColour{0, 0, 0};
    return kNoLight;
  }
  return KiLightBaseEnvironmentEvaluatePower(light, power);
}

KtStatus env_appearance(KtGenericLight *light, const KtVector *direction, KtColour *out) {
  return KiLightBaseEnvironmentAppearance(render_copy(light), direction, out);
}

// The shadow map method is a parameter because the position of the resolution argument is the
// shader's own choice, and the method itself is handed only the light.
void install_env_methods(KtGenericLight *light, KtFunc create_shadow_map) {
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_CONTEXT, ki::as_func(env_create_context));
  KiLightSetMethod(light, KI_LIGHT_METHOD_CREATE_SHADOW_MAP, create_shadow_map);
  KiLightSetMethod(light, KI_LIGHT_METHOD_DESTROY_SHADOW_MAP, ki::as_func(env_destroy_shadow_map));
  KiLightSetMethod(light, KI_LIGHT_METHOD_POWER, ki::as_func(env_eval_ppua));
  KiLightSetMethod(light, KI_LIGHT_METHOD_APPEARANCE, ki::as_func(env_appearance));
}

}  // namespace po
