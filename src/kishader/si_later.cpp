// Steps of the module's start-up, update and shut-down whose parts of the module
// (the shading pipeline and events, textures and anti-aliasing, lights and shadows,
// noise, tone, model state, bytecode exports) are not built yet. Each keeps its place
// in the lists and answers 0; where the context gives a field of that part a start
// value, the step sets it. A part that is built replaces its steps here.

#include "si_internal.h"

namespace {

constexpr SiNoiseFunctions kNoNoise{};

}  // namespace

/* ---- start-up -------------------------------------------------------------------------------- */

KtStatus ks_si_init_events(SiContext *) { return 0; }

KtStatus ks_si_init_aacs(SiContext *c) {
  if (c) {
    c->aa_state.enabled = 1;
    c->aa_state.wrapped_image_quality = 2;
  }
  return 0;
}

KtStatus ks_si_init_lights(SiContext *) { return 0; }
KtStatus ks_si_init_render_interface(SiContext *) { return 0; }  // does nothing
KtStatus ks_si_init_shader_list(SiContext *) { return 0; }       // does nothing

KtStatus ks_si_init_backgrounds(SiContext *c) {
  if (c) c->background_flags = 0;
  return 0;
}

KtStatus ks_si_init_foregrounds(SiContext *) { return 0; }
KtStatus ks_si_init_noise(SiContext *) { return 0; }

KtStatus ks_si_init_shadows(SiContext *c) {
  if (c) {
    c->shadow_status = 1;
    c->transparent_shadow = 0;
  }
  return 0;
}

KtStatus ks_si_init_support_ray_trace(SiContext *c) {
  if (c) c->support_ray_trace = 1;
  return 0;
}

KtStatus ks_si_init_texture_mapping(SiContext *c) {
  if (c) c->texture_cache_count = 0;
  return 0;
}

KtStatus ks_si_init_rendering(SiContext *c) {
  if (c) c->image_initialised = 0;
  return 0;
}

KtStatus ks_si_init_env_mapping(SiContext *) { return 0; }
KtStatus ks_si_init_bump_mapping(SiContext *) { return 0; }
KtStatus ks_si_init_tone(SiContext *) { return 0; }
KtStatus ks_si_init_shade_context(SiContext *) { return 0; }
KtStatus ks_si_init_sampl(SiContext *) { return 0; }  // does nothing
KtStatus ks_si_init_ligrp(SiContext *) { return 0; }
KtStatus ks_si_init_thread(SiContext *) { return 0; }
KtStatus ks_si_init_reflection_classes(SiContext *) { return 0; }
KtStatus ks_si_init_reflection_terms(SiContext *) { return 0; }
KtStatus ks_si_init_model_state(SiContext *) { return 0; }
KtStatus ks_si_init_model_state_utils(SiContext *) { return 0; }
KtStatus ks_si_init_pipeline(SiContext *) { return 0; }
KtStatus ks_si_init_vertex(SiContext *) { return 0; }
KtStatus ks_si_init_light_sources(SiContext *) { return 0; }

/* ---- shut-down --------------------------------------------------------------------------------- */

KtStatus ks_si_term_light_sources(SiContext *) { return 0; }
KtStatus ks_si_term_vertex(SiContext *) { return 0; }
KtStatus ks_si_term_pipeline(SiContext *) { return 0; }
KtStatus ks_si_term_model_state_utils(SiContext *) { return 0; }
KtStatus ks_si_term_model_state(SiContext *) { return 0; }
KtStatus ks_si_term_reflection_terms(SiContext *) { return 0; }
KtStatus ks_si_term_reflection_classes(SiContext *) { return 0; }
KtStatus ks_si_term_thread(SiContext *) { return 0; }
KtStatus ks_si_term_ligrp(SiContext *) { return 0; }
KtStatus ks_si_term_sampl(SiContext *) { return 0; }  // does nothing
KtStatus ks_si_term_aacs(SiContext *) { return 0; }
KtStatus ks_si_term_shade_context(SiContext *) { return 0; }
KtStatus ks_si_term_tone(SiContext *) { return 0; }
KtStatus ks_si_term_bump_mapping(SiContext *) { return 0; }
KtStatus ks_si_term_env_mapping(SiContext *) { return 0; }
KtStatus ks_si_term_rendering(SiContext *) { return 0; }  // does nothing
KtStatus ks_si_term_texture_mapping(SiContext *) { return 0; }
KtStatus ks_si_term_support_ray_trace(SiContext *) { return 0; }
KtStatus ks_si_term_shadows(SiContext *) { return 0; }  // does nothing
KtStatus ks_si_term_noise(SiContext *) { return 0; }
KtStatus ks_si_term_foregrounds(SiContext *) { return 0; }
KtStatus ks_si_term_backgrounds(SiContext *) { return 0; }
KtStatus ks_si_term_shader_list(SiContext *) { return 0; }       // does nothing
KtStatus ks_si_term_render_interface(SiContext *) { return 0; }  // does nothing
KtStatus ks_si_term_lights(SiContext *) { return 0; }
KtStatus ks_si_term_plugin_lights(SiContext *) { return 0; }
KtStatus ks_si_term_events(SiContext *) { return 0; }

/* ---- update -------------------------------------------------------------------------------------- */

KtStatus ks_si_update_lights(SiContext *) { return 0; }
KtStatus ks_si_update_pipeline(SiContext *) { return 0; }
KtStatus ks_si_register_all_vm_stubs(SiContext *) { return 0; }

/* ---- the context's sub-records of those parts ------------------------------------------------------ */

KtStatus ks_si_init_glight(SiContext *) { return 0; }
KtStatus ks_si_term_glight(SiContext *) { return 0; }
KtStatus ks_si_events_destroy(SiContext *) { return 0; }
KtStatus ks_si_copy_image_state(SiContext *, SiContext *) { return 0; }
KtStatus ks_si_delete_image_state(SiContext *) { return 0; }
KtStatus ks_si_thread_copy_context(SiContext *, SiContext *) { return 0; }
KtStatus ks_si_thread_delete_context(SiContext *) { return 0; }

KtStatus ks_si_aacs_copy(SiContext *, SiContext *copy) {
  copy->aa_state.context = nullptr;  // the copy's own anti-aliasing context comes with textures
  return 0;
}

KtStatus ks_si_aacs_destroy(SiContext *) { return 0; }

// No noise method is built yet: every method installs null functions.
const SiNoiseFunctions &ks_si_noise_functions(KtEnum) { return kNoNoise; }

KtStatus ks_si_execute_rt_shadows(void) { return si::kBad; }
