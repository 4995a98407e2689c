// Rendering hooks: the shading method of an image, the four brackets a renderer puts
// round its work (image start and end on its own thread, thread start and end on
// every thread that shades), and the connection to the ray tracer through the
// replaceable connect-ray-tracer hook.

#include <cstddef>

#include "kishaddb.h"
#include "road/si_road.h"
#include "si_internal.h"

namespace {

using si::kBad;

// Call-backs of the ray-trace core (136) and the ray-traced shadow module.
constexpr KtNat32 kRayTraceInitialise = 0x880001u;
constexpr KtNat32 kRayTraceTerminate = 0x880002u;
constexpr KtNat32 kRayTraceVisibility = 0x880003u;
constexpr KtNat32 kRayTraceShade = 0x880004u;
constexpr KtNat32 kRayTraceIntersect = 0x880006u;
constexpr KtNat32 kRayTraceIntersectPolygon = 0x880007u;
constexpr KtNat32 kRayTraceStatus = 0x880008u;  // control: a KtStatus
constexpr KtNat32 kRayTraceShadow = 0x8A0001u;
constexpr KtNat32 kRayTraceShadowNext = 0x8A0002u;
// Call-backs of the advanced renderer: the polygon and the primitive under the pixel.
constexpr KtNat32 kPixelPolygon = 0x200001u;
constexpr KtNat32 kPixelPrimitive = 0x200002u;

// Processes.
constexpr KtNat32 kShadowMapPass = 0x200003u;
// A process in this list makes KiShadingInitialiseImage clear non_ray_traced_image, and
// polygon_part then stops aiming the eye at a polygon's corner.
constexpr KtNat32 kRayTraceProcesses[] = {0x890001u, 0x880001u, 0x880064u, 0x440006u};
// A process in this list makes the tracer start on the thread whatever the lights or the thread
// tables say, provided the tracer is connected.
constexpr KtNat32 kNeedsRayTracer[] = {0x880001u, 0x200004u, 0x890001u, 0x440006u,
                                       0x720004u, 0x720005u, 0x720006u, 0x880064u};
constexpr KtNat32 kRerenderPasses[] = {0x720001u, 0x720005u, 0x720006u};
constexpr KtNat32 kEyeAlphaPasses[] = {0x200004u, 0x720004u, 0x720005u};
// A bit of the word that ks_si_light_shading_thread_begin fills in for the thread, not of a
// process identifier.
constexpr KtNat32 kLightsNeedRayTracer = 1u << 16;
constexpr KtStatus kLockFailed = 2;

using RayTraceFunc = KtStatus (*)(void);

template <std::size_t N> bool one_of(KtNat32 id, const KtNat32 (&ids)[N]) {
  for (KtNat32 i : ids)
    if (i == id) return true;
  return false;
}

// The running process, or 0 when the kernel cannot tell it.
KtNat32 current_process() {
  // No process list here contains 0, so an unknown process matches none of them: the image counts
  // as not ray traced and no pass flag is raised.
  KtNat32 id = 0;
  return KiExecuteGet(&id) == 0 ? id : 0;
}

// A failed lock adds bit 2 to *s and keeps the bits already there, so one status gathers the lock
// and the work done under it.
void lock(SiContext *c, KtStatus *s) {
  KtStatus l = 0;
  KiThreadDebugLock(c->lock, &l);
  if (l) *s |= kLockFailed;
}

void unlock(SiContext *c, KtStatus *s) {
  KtStatus l = 0;
  KiThreadDebugUnlock(c->lock, &l);
  if (l) *s |= kLockFailed;
}

// Records the image's foreground in the globals with the entry the method runs.
void record_foreground(SiContext *c, KtShaderGlobals *g, KtInt32 method) {
  // Method 1 empties the foreground slot, 2 binds the preview entry and 3 the full one. With a
  // foreground present, another value such as 0 resets the shader but leaves the slot as it stood.
  // Without a foreground the slot is emptied whatever the method.
  KtShader *fg = c->foreground;
  auto clear = [g] {
    g->foreground_shader = nullptr;
    g->execute[kSlotForeground] = nullptr;
    g->shader_data[kSlotForeground] = nullptr;
    g->prototypes[kSlotForeground] = nullptr;
  };
  if (!fg) {
    clear();
    return;
  }
  KiShaderReset(fg);
  if (method == 1) {
    clear();
    return;
  }
  if (method != 2 && method != 3) return;
  // KsShaderGetComponents works on arrays, so a single shader is passed as an array of one. If it
  // hands back no method table, the slot gets a null entry but still its data and prototype.
  void *const shaders[1] = {fg};
  KtShaderProto *p = nullptr;
  void *data = nullptr;
  KtShaderExecuteMethods *m = nullptr;
  KsShaderGetComponents(shaders, 1, &p, &data, &m);
  g->foreground_shader = fg;
  g->execute[kSlotForeground] = m ? (method == 3 ? m->full : m->preview) : nullptr;
  g->shader_data[kSlotForeground] = data;
  g->prototypes[kSlotForeground] = p;
}

KtStatus reset_filters() {
  const KtMaterialFilters &f = ks_si_module_filters();
  if (!f.any_filter) return 0;
  KtStatus s = 0;
  // The transparency filter too: a filter that is never reset would never take its
  // arguments, and so never filter.
  for (KtShader *shader :
       {f.all_filter, f.colour_filter, f.reflectance_filter, f.displacement_filter, f.transparency_filter})
    if (shader) s |= KiShaderReset(shader);
  return s;
}

KtStatus reset_backgrounds_and_tones(SiContext *c) {
  KtStatus s = c->background ? KiShaderReset(c->background) : 0;
  // tone_list names the last node of a ring, so the walk starts at its successor and ends once the
  // last node is done. With nodes A, B, C and tone_list at C the order is A, B, C; a lone node
  // points at itself and is reset once. The ring must be closed, as next is followed without a
  // null test.
  if (KtShaderReference last = c->tone_list) {
    KtShaderReference node = last;
    do {
      node = node->next;
      if (node->datum) s |= KiShaderReset(static_cast<KtShader *>(node->datum));
    } while (node != last);
  }
  return s;
}

// The view's eye point, viewing direction and third view vector into the globals.

}  // namespace

// The view's eye point, incident vector and unit direction into the globals.
void ks_si_view_into_globals(SiContext *c, KtShaderGlobals *g) {
  const auto *eye = static_cast<const KtFloat *>(c->view_parameters[0]);
  const auto *to = static_cast<const KtFloat *>(c->view_parameters[1]);
  const auto *third = static_cast<const KtFloat *>(c->view_parameters[2]);
  const auto *projection = static_cast<const KtEnum *>(c->view_parameters[4]);
  // Without a projection parameter the earlier choice stays. This flag picks the pixel-ray
  // function and the step formula in solid_step, so it has to be set before either is used.
  if (projection) c->per_pixel_direction = *projection == 2;
  if (eye) g->E = KtPoint{eye[0], eye[1], eye[2]};
  if (eye && to) g->I = KtVector{to[0] - eye[0], to[1] - eye[1], to[2] - eye[2]};
  if (third) g->unitI = KtVector{third[0], third[1], third[2]};
}

/* ---- the ray tracer ---------------------------------------------------------------------------- */

KtStatus default_ray_trace_shade(KtColour *colour, KtInt32, const KtPoint *, const KtVector *, KtDouble) {
  if (colour) *colour = KtColour{0, 0, 0};
  return 0;
}

KtFloat default_ray_trace_shadow(void) { return 0.0f; }

// Fetches the tracer's call-backs afresh. The shade and shadow hooks get a default when nothing is
// registered, so they can be called without a test, while initialise, terminate, the two intersect
// hooks and visibility may stay null and have to be tested before a call.
KtStatus ks_si_connect_ray_tracer(SiContext *c) {
  if (!c) return 0;
  c->ray_trace_initialise = KiCallBackGet(kRayTraceInitialise);
  c->ray_trace_terminate = KiCallBackGet(kRayTraceTerminate);
  const KtFunc shade = KiCallBackGet(kRayTraceShade);
  c->ray_shade_hook = shade ? shade : ki::as_func(default_ray_trace_shade);
  const KtFunc shadow = KiCallBackGet(kRayTraceShadow), next = KiCallBackGet(kRayTraceShadowNext);
  c->ray_trace_shadow = shadow ? shadow : ki::as_func(default_ray_trace_shadow);
  c->ray_trace_shadow_next = next ? next : ki::as_func(default_ray_trace_shadow);
  c->ray_trace_intersect = KiCallBackGet(kRayTraceIntersect);
  c->ray_trace_intersect_polygon = KiCallBackGet(kRayTraceIntersectPolygon);
  c->ray_trace_visibility = KiCallBackGet(kRayTraceVisibility);
  // What an earlier connection started ends here.
  if (auto terminate = reinterpret_cast<RayTraceFunc>(c->ray_trace_terminate)) terminate();
  // Both the support switch and a registered initialise call-back are needed. The tracer itself is
  // not started here; KiShadingInitialiseThread does that when a thread turns out to need it.
  c->ray_tracer_connected = c->support_ray_trace && c->ray_trace_initialise;
  if (c->ray_tracer_connected) {
    _data v = ki::data_none();
    v.type = KI_TYPE_STATUS;
    v.value.status = 0;
    KiControlSet(kRayTraceStatus, &v);
  }
  return 0;
}

using VisibilityFunc = KtPolygon *(*)(const KtPoint *, const KtVector *, KtDouble, KtDouble, KtPolygon *);

void *ks_si_ray_trace_visibility(SiContext *c, const KtPoint *origin, const KtVector *direction, KtDouble from,
                                 KtDouble to, void *leaving) {
  // A null result means either that no polygon was reported or that there is no call-back to ask;
  // the caller cannot tell the two apart.
  auto visibility = c ? reinterpret_cast<VisibilityFunc>(c->ray_trace_visibility) : nullptr;
  return visibility ? visibility(origin, direction, from, to, static_cast<KtPolygon *>(leaving)) : nullptr;
}

/* ---- methods ----------------------------------------------------------------------------------- */

KI_API KtStatus KiShadingSetMethod(KtInt32 method) {
  SiContext *c = ks_si_context();
  // Method 1 cannot be forced. 0 lifts an earlier force, because KiShadingInitialiseImage
  // overrides its argument only when the forced value is not 0. The new value takes effect at the
  // next image start.
  if (!c || (method != 0 && method != 2 && method != 3)) return kBad;
  c->forced_shading_method = method;
  return 0;
}

// Clearing the flag makes the next KiShadingInitialiseImage run in full instead of returning early
// as a repeated start.
KtStatus ks_si_init_rendering(SiContext *c) {
  if (c) c->image_initialised = 0;
  return 0;
}

KtStatus ks_si_term_rendering(SiContext *) { return 0; }

/* ---- the image ----------------------------------------------------------------------------------- */

KI_API KtStatus KiShadingInitialiseImage(KtInt32 method) {
  SiContext *c = ks_si_context();
  if (!c || !c->globals) return kBad;
  KtShaderGlobals *g = c->globals;
  g->sample_type = KI_SAMPLE_PIXEL;
  // Method 0 leaves c->shading_method as it was and ignores a forced method. Otherwise a forced
  // method replaces the caller's: with 3 forced, a call with 2 stores 3 and shades by the full
  // entry.
  if (method != 0) {
    if (c->forced_shading_method != 0) method = c->forced_shading_method;
    c->shading_method = method;
  }
  if (method == 3) ks_si_register_aa_event_handler(c);
  ks_si_init_image_aa_methods(c);
  // The reciprocal is taken once per start. Below 0.001 it becomes 0 instead of a huge or infinite
  // number: softness 0.5 gives 2, softness 0.0005 gives 0.
  c->wrapped_softness_inverse = c->wrapped_softness < 0.001f ? 0.0f : 1.0f / c->wrapped_softness;
  g->inside_solid = 0;
  g->prim = g->poly = nullptr;
  g->medium_material = nullptr;
  g->ray_path_length = 0.0f;
  c->execution_entry = method == 3 ? KI_SHADER_ENTRY_FULL : KI_SHADER_ENTRY_PREVIEW;
  // Everything above has already taken effect, so a repeated start can still change the method and
  // the entry while the rest of the image's set-up is kept.
  if (c->image_initialised) return 0;  // a second start without an end

  // Raised before the work, not after it: if a step below fails, KiShadingTerminateImage reads
  // this flag to decide whether the textures' image start needs its matching end.
  c->image_initialised = 1;
  ks_si_textures_image_begin(c);
  KtStatus gathered = ks_si_thread_initialise_image(c, &c->thread_tables);
  // Has to come before the pixel-ray function is chosen, since it sets per_pixel_direction from
  // the view's projection.
  ks_si_view_into_globals(c, g);
  c->pixel_ray_function =
      c->per_pixel_direction ? ki::as_func(ks_si_pixel_ray_direction) : ki::as_func(ks_si_pixel_ray_origin);
  gathered |= ks_si_light_shading_begin(c);
  const KtNat32 process = current_process();
  // Cleared ahead of KiShadingInitialiseThread, which would otherwise start the tracer for an
  // image that is not to use it.
  if (method == 1 || process == kShadowMapPass) c->ray_tracer_connected = 0;
  c->non_ray_traced_image = one_of(process, kRayTraceProcesses) ? 0 : 1;
  record_foreground(c, g, method);
  reset_backgrounds_and_tones(c);
  g->To = KtColour{0, 0, 0};
  g->alpha = 1.0f;
  ks_si_setup_ray_param(c);
  ks_si_setup_tone(c);
  ks_si_setup_empty_pixel_shade(c);
  reset_filters();
  c->pixel_polygon_ready = 1;
  c->pixel_polygon_function = KiCallBackGet(kPixelPolygon);
  c->pixel_primitive_function = KiCallBackGet(kPixelPrimitive);
  g->model_scale = 1.0f;
  g->planar_switch = 1.0f;
  // The shadow map pass skips this step, and KiShadingTerminateImage skips the matching end by the
  // same test, so the running process must be the same at both.
  if (process != kShadowMapPass) gathered |= ks_si_image_begin_sources_and_collectors(c);
  ks_si_setup_ligrp(c);
  gathered |= KiShadingInitialiseThread();
  // Only failures unwind the start. Warnings gathered on the way do not stop the image, and the
  // call then returns 0.
  if (KI_FAILED(gathered)) {
    KiShadingTerminateImage();
    c->image_initialised = 0;
    return gathered;
  }
  c->image_initialised = 1;
  return 0;
}

KI_API KtStatus KiShadingTerminateImage(void) {
  SiContext *c = ks_si_context();
  if (!c) return kBad;
  // Read before the flag is cleared, so that the textures' end runs only for an image that was
  // really begun.
  const bool running = c->image_initialised != 0;
  c->image_initialised = 0;
  // The thread goes first, while the light shading and the thread tables it was built on still
  // stand.
  KiShadingTerminateThread();
  KtStatus s = 0;
  if (current_process() != kShadowMapPass) s |= ks_si_image_end_sources_and_collectors(c);
  s |= ks_si_light_shading_end(c);
  s |= ks_si_thread_terminate_image(&c->thread_tables);
  ks_si_unregister_aa_event_handler(c);
  c->rerender_pass = 0;
  if (running) ks_si_textures_image_end(c);  // a purge asked for meanwhile happens now
  return s;
}

/* ---- threads ----------------------------------------------------------------------------------------- */

KI_API KtStatus KiShadingInitialiseThread(void) {
  SiContext *c = ks_si_context();
  if (!c) return kBad;
  // A second start on the same context does nothing, so a renderer may call this on the thread
  // that KiShadingInitialiseImage has already prepared.
  if (c->thread_initialised) return 0;
  KtStatus s = 0;
  lock(c, &s);
  ks_si_event_signal(c, KI_EVENT_THREAD_INITIALISE, nullptr);
  KtNat32 lights = 0;
  s |= ks_si_light_shading_thread_begin(c, &lights);
  // The saturation value is worked out once per thread, and only for a foreground shaded by method
  // 2 or 3. If it cannot be found, the valid flag stays 0.
  if (c->foreground && (c->shading_method == 2 || c->shading_method == 3)) {
    KtColour saturation{1, 1, 1};
    // This image's value: one kept from an earlier image would answer first.
    c->thread_saturation_valid = 0;
    if (ks_si_pixel_saturation_value(c, &saturation) == 0) {
      c->thread_saturation_value = saturation;
      c->thread_saturation_valid = 1;
    } else {
      c->thread_saturation_valid = 0;
    }
  }
  s |= ks_si_prerender_reflection_classes(c);
  s |= ks_si_prerender_threadsafe_shaders();
  // Set even when s holds a failure, so that KiShadingTerminateThread will undo whatever was
  // begun.
  c->thread_initialised = 1;
  const KtNat32 process = current_process();
  // The two flags end at different times: rerender_pass lasts until the image ends, eye_alpha_rays
  // until the thread does.
  if (one_of(process, kRerenderPasses)) c->rerender_pass = 1;
  if (one_of(process, kEyeAlphaPasses)) c->eye_alpha_rays = 1;
  // Any one of three reasons is enough: the process, a material noted in the thread tables, or a
  // light. The lights word is known only after the light shading has begun above.
  const bool needed = one_of(process, kNeedsRayTracer) || c->thread_tables.raytrace_required ||
                      (lights & kLightsNeedRayTracer);
  if (c->ray_tracer_connected && needed)
    if (auto initialise = reinterpret_cast<RayTraceFunc>(c->ray_trace_initialise)) s |= initialise();
  unlock(c, &s);
  return s;
}

KI_API KtStatus KiShadingTerminateThread(void) {
  SiContext *c = ks_si_context();
  if (!c) return kBad;
  if (!c->thread_initialised) return 0;
  KtStatus s = 0;
  lock(c, &s);
  // Called whenever it is registered, also when this thread never needed the tracer, so the
  // call-back must accept a call with no initialise before it.
  if (auto terminate = reinterpret_cast<RayTraceFunc>(c->ray_trace_terminate)) terminate();
  // Undoes the pre-render steps in reverse: the thread-safe shaders were prepared last and are
  // released first.
  s |= ks_si_postrender_threadsafe_shaders();
  s |= ks_si_postrender_reflection_classes(c);
  c->thread_saturation_valid = 0;
  ks_si_event_signal(c, KI_EVENT_THREAD_TERMINATE, nullptr);
  s |= ks_si_light_shading_thread_end(c);
  c->eye_alpha_rays = 0;
  unlock(c, &s);
  c->thread_initialised = 0;
  return s;
}
