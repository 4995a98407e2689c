// Module 5, "kishader": its entry, the lists of steps that its start-up, shut-down
// and update run, its process and process names, and its call-back table (the hooks
// of the calling thread's context, the fixed functions below 0x50400 and the public
// functions from 0x50400 on).

#include <iterator>

#include "core/si_core.h"
#include "ki_bump.h"
#include "ki_environment.h"
#include "ki_module.hpp"
#include "ki_texture.h"
#include "ki_texture_cache.h"
#include "si_internal.h"

// One pointer for the whole process and not part of a context, so a listener hears the steps run
// on behalf of any thread.
void (*ks_si_step_observer)(const char *list, const char *step) = nullptr;

namespace {

using si::kBad;

constexpr const char *kName = "kishader";
constexpr const char *kBanner = "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x07074303u;
constexpr KtNat32 kBuildTime = 0x47162F38u;

// The step's name is the function's own identifier turned into a string, so renaming a step
// function also changes what the observer is told.
#define KI_SI_STEP(f) \
  { #f, f }

// Start-up; the first step makes the context every later step works on.
constexpr SiStep kStartUp[] = {
    KI_SI_STEP(ks_si_init_vars),
    KI_SI_STEP(ks_si_init_globals),
    KI_SI_STEP(ks_si_init_events),
    KI_SI_STEP(ks_si_init_aacs),
    KI_SI_STEP(ks_si_init_string_table),
    KI_SI_STEP(ks_si_init_materials),
    KI_SI_STEP(ks_si_init_lights),
    KI_SI_STEP(ks_si_init_render_interface),
    KI_SI_STEP(ks_si_init_shader_list),
    KI_SI_STEP(ks_si_init_props),
    KI_SI_STEP(ks_si_init_backgrounds),
    KI_SI_STEP(ks_si_init_foregrounds),
    KI_SI_STEP(ks_si_init_noise),
    KI_SI_STEP(ks_si_init_shadows),
    KI_SI_STEP(ks_si_init_support_ray_trace),
    KI_SI_STEP(ks_si_init_texture_mapping),
    KI_SI_STEP(ks_si_init_rendering),
    KI_SI_STEP(ks_si_init_env_mapping),
    KI_SI_STEP(ks_si_init_bump_mapping),
    KI_SI_STEP(ks_si_init_tone),
    KI_SI_STEP(ks_si_init_shade_context),
    KI_SI_STEP(ks_si_init_sampl),
    KI_SI_STEP(ks_si_init_ligrp),
    KI_SI_STEP(ks_si_init_thread),
    KI_SI_STEP(ks_si_init_reflection_classes),
    KI_SI_STEP(ks_si_init_reflection_terms),
    KI_SI_STEP(ks_si_init_model_state),
    KI_SI_STEP(ks_si_init_model_state_utils),
    KI_SI_STEP(ks_si_init_pipeline),
    KI_SI_STEP(ks_si_init_vertex),
    KI_SI_STEP(ks_si_init_light_sources),
};

// Shut-down: not the exact reverse of start-up (anti-aliasing goes later, plug-in
// lights have a step of their own); the last step frees the context.
constexpr SiStep kShutDown[] = {
    KI_SI_STEP(ks_si_term_light_sources),
    KI_SI_STEP(ks_si_term_vertex),
    KI_SI_STEP(ks_si_term_pipeline),
    KI_SI_STEP(ks_si_term_model_state_utils),
    KI_SI_STEP(ks_si_term_model_state),
    KI_SI_STEP(ks_si_term_reflection_terms),
    KI_SI_STEP(ks_si_term_reflection_classes),
    KI_SI_STEP(ks_si_term_thread),
    KI_SI_STEP(ks_si_term_ligrp),
    KI_SI_STEP(ks_si_term_sampl),
    KI_SI_STEP(ks_si_term_aacs),
    KI_SI_STEP(ks_si_term_shade_context),
    KI_SI_STEP(ks_si_term_tone),
    KI_SI_STEP(ks_si_term_bump_mapping),
    KI_SI_STEP(ks_si_term_env_mapping),
    KI_SI_STEP(ks_si_term_rendering),
    KI_SI_STEP(ks_si_term_texture_mapping),
    KI_SI_STEP(ks_si_term_support_ray_trace),
    KI_SI_STEP(ks_si_term_shadows),
    KI_SI_STEP(ks_si_term_noise),
    KI_SI_STEP(ks_si_term_foregrounds),
    KI_SI_STEP(ks_si_term_backgrounds),
    KI_SI_STEP(ks_si_term_props),
    KI_SI_STEP(ks_si_term_shader_list),
    KI_SI_STEP(ks_si_term_render_interface),
    KI_SI_STEP(ks_si_term_materials),
    KI_SI_STEP(ks_si_term_lights),
    KI_SI_STEP(ks_si_term_string_table),
    KI_SI_STEP(ks_si_term_plugin_lights),
    KI_SI_STEP(ks_si_term_events),
    KI_SI_STEP(ks_si_term_globals),
    KI_SI_STEP(ks_si_term_vars),
};

// Run in this order on one context. If ks_si_update_lights fails, the pipeline and the stubs are
// still updated, and the failure shows in the combined status.
constexpr SiStep kUpdate[] = {
    KI_SI_STEP(ks_si_update_vars),
    KI_SI_STEP(ks_si_update_lights),
    KI_SI_STEP(ks_si_update_pipeline),
    KI_SI_STEP(ks_si_register_all_vm_stubs),
};

#undef KI_SI_STEP

inline KtStatus run_step(const char *list, const SiStep &step, SiContext *c) {
  // Told before the step runs, so a listener already knows the name of a step that does not come
  // back.
  if (ks_si_step_observer) ks_si_step_observer(list, step.name);
  return step.run(c);
}

// Every step runs whatever the earlier ones answered; the statuses are ORed.
KtStatus run_steps(const char *list, const SiStep *first, const SiStep *last, SiContext *c) {
  // The combined status is 0 only when each step answered 0. Otherwise it can be a mix that no
  // step returned: 0x20000022 and 0x40000102 give 0x60000122. Test it for zero or failure, and do
  // not compare it with one particular status.
  KtStatus s = 0;
  for (const SiStep *step = first; step != last; ++step) s |= run_step(list, *step, c);
  return s;
}

KtStatus terminate(void) {
  // The context is fetched once, before the first step, and the same pointer goes to the whole
  // list. That is why the step that frees it has to stay last: a step placed after it would get a
  // dangling pointer.
  return run_steps("terminate", std::begin(kShutDown), std::end(kShutDown), ks_si_context());
}

// Runs the first step by itself with a null context, since there is none yet, and fetches the
// context afterwards for the rest. Fetching it earlier would hand null to all the later steps.
KtStatus initialise(void) {
  // Without its context no later step can run.
  KtStatus s = run_step("initialise", kStartUp[0], nullptr);
  // Leaves without calling terminate, because no later step has run. A nonzero status that
  // KI_FAILED does not count as failure lets the start go on, but it stays in s and so still leads
  // to the shut-down below.
  if (KI_FAILED(s)) return s;
  // Begins at the second entry, as the first has already run. Its status is ORed in, not replaced.
  s |= run_steps("initialise", std::begin(kStartUp) + 1, std::end(kStartUp), ks_si_context());
  // The kernel terminates only modules whose initialise answered 0: give back what
  // the start made.
  if (s != 0) terminate();
  // The status of the shut-down is dropped; the caller gets the one that explains why the start
  // did not succeed.
  return s;
}

KtStatus update(void) {
  SiContext *c = ks_si_context();
  // A thread without a context has nothing to update, which counts as success and not as kBad.
  if (!c) return 0;
  return run_steps("update", std::begin(kUpdate), std::end(kUpdate), c);
}

/* ---- processes -------------------------------------------------------------------------------- */

KtStatus execute(KtNat32 id) {
  if (id == KI_EXEC_SHADING_RT_SHADOWS) return ks_si_execute_rt_shadows();
  return kBad;
}

// Gives null for an index without a name. The name is a string literal, so the caller must neither
// change nor free it.
const char *process_name(KtNat32 index) {
  return index == KI_PROCESS_SHADING_CREATE_TEXTURE ? "Create Texture" : nullptr;
}

/* ---- call-backs --------------------------------------------------------------------------------- */

// The replaceable hooks: the slot of the calling thread's context.
KtFunc *hook_slot(SiContext *c, KtNat32 id) {
  // Returns the address of the slot, so that callback can use it both to read and to write. The
  // context must not be null. The ids here must match those of is_hook: callback uses the result
  // without a test, so an id accepted there but absent here would dereference null.
  switch (id) {
    case KI_CB_SHADING_POLYGON_INIT: return &c->polygon_init_hook;
    case KI_CB_SHADING_RAY_SHADE: return &c->ray_shade_hook;
    case KI_CB_SHADING_NOISE1: return &c->noise.noise1;
    case KI_CB_SHADING_NOISE2: return &c->noise.noise2;
    case KI_CB_SHADING_NOISE3: return &c->noise.noise3;
    case KI_CB_SHADING_TURBULENCE1: return &c->noise.turbulence1;
    case KI_CB_SHADING_TURBULENCE2: return &c->noise.turbulence2;
    case KI_CB_SHADING_TURBULENCE3: return &c->noise.turbulence3;
    case KI_CB_SHADING_CONNECT_RAY_TRACER: return &c->connect_ray_tracer_hook;
    case KI_CB_SHADING_EMPTY_PIXEL_SHADE: return &c->empty_pixel_shade_hook;
    case KI_CB_SHADING_MATERIAL_NAME: return &c->material_name_hook;
    case KI_CB_SHADING_SHADOW_REGION_SAMPLER: return &c->shadow_region_sampler;
    case KI_CB_SHADING_IMAGE_REDUCE: return &c->image_reduce_hook;
    case KI_CB_SHADING_IMAGE_RELEASE: return &c->image_release_hook;
    case KI_CB_SHADING_BUMP_DPDS: return &c->bump_dpds_hook;
    default: return nullptr;
  }
}

// Relies on the six noise and turbulence ids forming one run, with NOISE1 lowest and TURBULENCE3
// highest. Another id placed inside that run would be taken for a noise hook and would need a slot
// in hook_slot.
inline bool is_noise_hook(KtNat32 id) { return id >= KI_CB_SHADING_NOISE1 && id <= KI_CB_SHADING_TURBULENCE3; }
// Tells a replaceable hook from a fixed function. The noise ids are tested apart because callback
// accepts them for setting but not for getting.
inline bool is_hook(KtNat32 id) {
  switch (id) {
    case KI_CB_SHADING_POLYGON_INIT:
    case KI_CB_SHADING_RAY_SHADE:
    case KI_CB_SHADING_CONNECT_RAY_TRACER:
    case KI_CB_SHADING_EMPTY_PIXEL_SHADE:
    case KI_CB_SHADING_MATERIAL_NAME:
    case KI_CB_SHADING_SHADOW_REGION_SAMPLER:
    case KI_CB_SHADING_IMAGE_REDUCE:
    case KI_CB_SHADING_IMAGE_RELEASE:
    case KI_CB_SHADING_BUMP_DPDS:
      return true;
    default:
      return is_noise_hook(id);
  }
}

// The fixed functions below 0x50400 (filters, texture information, environments and
// the shading random numbers); null for the ids between them that name none.
KtFunc fixed_function(KtNat32 id) {
  // The functions have different signatures and are all returned as the one type KtFunc, so the
  // caller must cast the pointer back to the real signature before calling it.
  switch (id) {
    case KI_CB_SHADING_MATERIAL_GET_FILTER: return ki::as_func(ks_si_material_get_filter);
    case KI_CB_SHADING_MATERIAL_SET_FILTER: return ki::as_func(ks_si_material_set_filter);
    case KI_CB_SHADING_GET_FILTER: return ki::as_func(ks_si_shader_get_filter);
    case KI_CB_SHADING_SET_FILTER: return ki::as_func(ks_si_shader_set_filter);
    case KI_CB_SHADING_RANDOM_INITIALISE: return ki::as_func(KiShadeRandomInitialise);
    case KI_CB_SHADING_RANDOM_FLOAT: return ki::as_func(KiShadeRandomFloat);
    case KI_CB_SHADING_RANDOM_DOUBLE: return ki::as_func(KiShadeRandomDouble);
    case KI_CB_SHADING_TEXTURE_CACHE_PURGE: return ki::as_func(KiTextureCachePurge);
    case KI_CB_SHADING_TEXTURE_INFO_CREATE: return ki::as_func(KiTextureInfoCreate);
    case KI_CB_SHADING_TEXTURE_INFO_DESTROY: return ki::as_func(KiTextureInfoDestroy);
    case KI_CB_SHADING_TEXTURE_INFO_GET: return ki::as_func(KiTextureInfoGet);
    case KI_CB_SHADING_TEXTURE_INFO_SET: return ki::as_func(KiTextureInfoSet);
    case KI_CB_SHADING_TEXTURE_SOURCE_IMAGE: return ki::as_func(KiTextureGetSourceImage);
    case KI_CB_SHADING_ENVIRONMENT_TIMESTAMP_GET: return ki::as_func(KiEnvironmentTimestampGet);
    case KI_CB_SHADING_ENVIRONMENT_SAVE: return ki::as_func(KiEnvironmentSave);
    case KI_CB_SHADING_ENVIRONMENT_FROM_INTERFACE: return ki::as_func(KiEnvironmentCreateFromInterface);
    case KI_CB_SHADING_INTERFACE_GET_ENVIRONMENT: return ki::as_func(KiInterfaceGetEnvironment);
    case KI_CB_SHADING_INTERFACE_UPDATE_ENVIRONMENT: return ki::as_func(KiInterfaceUpdateEnvironment);
    case KI_CB_SHADING_ENVIRONMENT_CREATE_VSTRIP: return ki::as_func(KiEnvironmentCreateVerticalStrip);
    case KI_CB_SHADING_ENVIRONMENT_CREATE_FIXED_ANGULAR: return ki::as_func(KiEnvironmentCreateFixedAngular);
    case KI_CB_SHADING_ENVIRONMENT_CREATE_FIXED_LAT_LONG: return ki::as_func(KiEnvironmentCreateFixedLatitudeLongitude);
    case KI_CB_SHADING_BUMP_SOURCE_IMAGE: return ki::as_func(KiBumpGetSourceImage);
    default: return nullptr;  // the holes
  }
}

KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (!word) return kBad;
  // Any operation other than KI_CALLBACK_GET is handled as a set. In a set, *word is the input; in
  // a get, it is the output and is written only on success.
  if (operation != KI_CALLBACK_GET) {
    // Only the hooks can be set, each on the calling thread's context.
    SiContext *c = ks_si_context();
    if (!is_hook(id) || !c) return kBad;
    // The other hooks accept null, which empties their slot. This one refuses it, so a set cannot
    // leave the context without an empty-pixel function, and the slot keeps what it had.
    if (id == KI_CB_SHADING_EMPTY_PIXEL_SHADE && !*word) return kBad;
    *hook_slot(c, id) = *word;
    return 0;
  }
  if (is_hook(id)) {
    SiContext *c = ks_si_context();
    // Noise hooks can be set but not read back: a get answers kBad although the slot exists. A
    // thread without a context gets the same answer.
    if (is_noise_hook(id) || !c) return kBad;
    *word = *hook_slot(c, id);
    return 0;
  }
  // Hooks have been dealt with above, so what arrives here is a fixed or a public id, and the
  // first public id is the border between the two tables. Neither lookup is given a context.
  const KtFunc f = id >= KI_CB_SHADING_PUBLIC_FIRST ? ks_si_public_function(id) : fixed_function(id);
  // A hole in either table comes back as null and is refused here, so a successful get of a
  // function never delivers null.
  if (!f) return kBad;
  *word = f;
  return 0;
}

// Initialise, terminate, update and the other functions of the unnamed namespace cannot be named
// from other files; this record carries their addresses out. Designated initialisers must follow
// the order in which ModuleInfo declares its members, so a new entry cannot go just anywhere.
constexpr ki::ModuleInfo kModule = {
    .number = KI_MODULE_SHADER,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = ks_si_entry_control_set,
    .control_get = ks_si_entry_control_get,
    .execute = execute,
    .callback = callback,
    .process_name = process_name,
    .build_time = kBuildTime,
};

}  // namespace

// The module's exported entry: it passes the query on together with the record above, so a change
// to what the module offers belongs in kModule and not here.
KI_API KtStatus KiEntryShader(KtNat32 query, _data *answer) { return ki::answer_entry(kModule, query, answer); }
