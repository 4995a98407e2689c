// What the light shaders wrapping a base environment ("environment", "simple
// environment", "simple sky") share: the lighting components an argument selects and
// the flags they set, the base environment held in internal value 0, its render copy,
// the five light methods answered through that copy, and the failure that drops it.
#ifndef KI_PO_ENV_SHADER_H
#define KI_PO_ENV_SHADER_H

#include "ki_env_light.h"
#include "ki_light.h"
#include "ki_shader_instance.h"

namespace po {

// "lighting components": the old single bit 0x2 stands for 0x10, 0x20 and 0x40.
constexpr KtBitfield kComponentsOld = 0x2u, kComponentsSplit = 0x70u;
inline void split_old_component(KtBitfield *components) {
  if (*components & kComponentsOld) *components = (*components & ~kComponentsOld) | kComponentsSplit;
}
// The light's flags word with no ray illumination and each component flag following
// its component bit.
KtNat32 flags_from_components(KtNat32 flags, KtBitfield components);

constexpr KtNat32 kUBaseEnvironment = 0;  // internal value 0 of the three shaders
constexpr KtNat32 kDiagSetup = 106;       // raised with the text of the failed step

// The shader data of a light made from one of these prototypes with at least
// `arg_count` arguments and `uniform_count` internal values, or null.
KtShaderData *env_data_of(const KtGenericLight *light, KtNat32 arg_count, KtNat32 uniform_count);
inline KtLightBaseEnvironment *base_environment_of(const KtShaderData *d) {
  return static_cast<KtLightBaseEnvironment *>(d->uniforms[kUBaseEnvironment].value.ptr);
}

// Where the shadow settings sit among a shader's arguments.
struct ShadowPositions {
  KtNat32 shadows, type, transparency, acceleration;
};
void copy_env_shadow_settings(KtGenericLight *light, const KtShaderData *d, const ShadowPositions &at);
// Destroys the base environment, clears the render data and internal value 0 and
// raises 106 with `text`.
void drop_base_environment(KtGenericLight *light, KtShaderData *d, const char *text);

// Prerender: the render data becomes a copy of the base environment (none without
// one). Postrender: the copy's shadow data detached, the copy destroyed, the render
// data cleared; the destruction's status.
KtStatus env_prerender(KtGenericLight *light);
KtStatus env_postrender(KtGenericLight *light);

// The light methods, answered through the render copy.
KtStatus env_create_context(KtGenericLight *light, KtLightContext **context);
KtStatus env_create_shadow_map(KtGenericLight *light, KtNat32 resolution_position);
KtStatus env_destroy_shadow_map(KtGenericLight *light);
KtStatus env_eval_ppua(KtGenericLight *light, KtColour *power, KtBoolean *per_unit_area);
KtStatus env_appearance(KtGenericLight *light, const KtVector *direction, KtColour *out);
// Installs the five methods in the order the shaders install them.
void install_env_methods(KtGenericLight *light, KtFunc create_shadow_map);

}  // namespace po

#endif
