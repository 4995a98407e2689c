// The shading module's own declarations: the per-thread module context, the state
// that every copy shares, the steps its start-up, update and shut-down run, and what
// the rooms of the module call of each other (what one room alone uses is in that
// room's header).
//
// Every step is a function of the context; a step with nothing to do keeps its place
// in the lists and answers 0 (si_later.cpp).
#ifndef KI_SI_INTERNAL_H
#define KI_SI_INTERNAL_H

#include <atomic>

#include "ki_freelist.h"
#include "ki_kernel.h"
#include "ki_light_media.h"
#include "ki_numeric.h"
#include "ki_shadow.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kishader.h"
#include "si_lighting.h"

struct _KtShader;
struct _KtShaderProto;
struct _KtShaderAutoSetup;

namespace si {

constexpr KtNat32 kModule = KI_MODULE_SHADER;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtNat32 kRandomTableSize = 512;
constexpr KtNat32 kBufferBytes = 256;

}  // namespace si

// A block of scratch space: for one vertex (keyed by its layout) or for a count of items.
struct SiBuffer {
  void *key;
  KtNat32 count;
  KtNat32 capacity;
  void *data;
};

// The current shading or vertex pipeline: the shader with what runs it.
struct SiPipelineSlot {
  struct _KtShader *shader;
  KtFunc function;
  void *data;
  struct _KtShaderProto *prototype;
};

// Byte offsets of the polygon and vertex properties shading reads, for one layout.
constexpr KtNat32 kSiPropertyOffsets = 17;
struct SiPropertyOffsets {
  KtContents *contents;
  KtInt32 offsets[kSiPropertyOffsets];
};

// The image's per-thread materials and shaders, and the 2D texture-function caches.
struct SiShadingThreadTables {
  KtMaterial **materials;      // main context: the image's (not owned); worker: exact copies (owned)
  struct _KtShader **shaders;  // main context: the image's (not owned); worker: exact duplicates (owned)
  void **tf2d_caches;          // always owned; entries may be null
  KtNat32 material_count;
  KtNat32 shader_count;
  KtNat32 tf2d_cache_count;
  KtBoolean raytrace_required;
};

// The shading events: the first handler of each event's chain and the list of all
// registered handlers. One per module, shared by every context.
constexpr KtNat32 kSiEvents = 28;
struct _KtEventHandler {
  KtFunc callbacks[kSiEvents];
  void *data[kSiEvents];
  struct _KtEventHandler *links[kSiEvents];  // the next handler of each event's chain
  KtFunc destructor;
  struct _KtEventHandler *next;              // the next registered handler
};
struct SiEventRegistry {
  struct _KtEventHandler *heads[kSiEvents];
  struct _KtEventHandler *first;
};

// The eye rays of the image: per-pixel steps and the centre of pixel (0, 0) of the
// window, from the view's values at image start.
struct SiRayParameters {
  KtDouble du[3], dv[3], base[3];
  KtDouble width, height;
  KtDouble x0, y0;
  KtDouble direction[3];
  KtBoolean perspective;
  KtBoolean valid;  // the view gave its values
};

// The six functions of a noise method, in hook order 0x50009 to 0x5000E.
struct SiNoiseFunctions {
  KtFunc noise1, noise2, noise3, turbulence1, turbulence2, turbulence3;
};

// What the all filter's overriding sampler evaluates once per pixel: the results of
// the classes that have filters of their own, valid within one all-filter call.
struct SiFilterCaches {
  KtNat32 samples;
  KtBoolean colour_valid, transparency_valid, displacement_valid, reflectance_valid;
  KtColour colour;
  KtColour transparency;
  KtFloat alpha;
  KtVector normal;
  KtColour multiplier;
};

// The shadows' share of the context. Every field is per thread: the pass state of a
// depth pass and the interrupt word belong to the thread that makes the maps; the
// plug-in light lists are shared by a worker's byte copy through their pointers.
struct SiShadowState {
  // Bounds that replace the scene bounds while depth passes run (KtBounds order).
  KtFloat bounds[6];
  KtBoolean bounds_set;
  // The depth pass under way: bytes of one row, where the next row goes and the end
  // of the buffer (a row that would pass it fails the pass).
  KtNat32 row_bytes;
  char *cursor;
  char *end;
  KtBoolean overrun;
  // Bit 0x40: an interrupt was met while shadows were made or shadow rays traced.
  KtNat32 interrupt_word;
  // Plug-in lights: the registered list, the active list of the image and whether any
  // plug-in light takes part in it.
  KtPluginLightReference registered;
  KtPluginLightReference active;
  KtBoolean plugin_lights_active;
};

/* The shading module context: one per rendering thread (KiContext(5)). Copies are
 * made byte for byte and then given what each copy owns; fields marked shared are
 * pointers every copy holds unchanged and only the main context releases. */
typedef struct _KtShadingModuleContext {
  KtBoolean main;  // made by start-up (not a worker's copy)

  // ---- rendering state (Part of the rendering hooks) ----
  KtInt32 shading_method;
  KtInt32 forced_shading_method;
  KtInt32 execution_entry;  // 2 preview, 3 full
  KtInt32 random_table_position;
  KtFloat *random_table;    // shared: 512 floats for shadow-map region sampling
  KtNat32 property_material;
  KtNat32 property_texspace;
  SiBuffer vertex_buffer;   // owned by every copy
  SiPropertyOffsets property_offsets;

  // ---- backgrounds, foregrounds, tone ----
  KtFunc pixel_ray_function;
  KtFunc pixel_shade_function;
  struct _KtShader *background;  // shared; the module holds a reference
  struct _KtShader *foreground;  // shared; the module holds a reference
  KtShaderReference tone_list;          // shared
  KtShaderReference inverse_tone_list;  // shared
  KtDouble background_scale;
  KtDouble foreground_scale;
  KtEnum tone_background;
  KtEnum tone_foreground;
  KtInt32 tone_setup[2];
  KtBoolean tone_ignore_subimages;
  KtMaterialFilters shader_filters;  // the main context's are the module-wide filters

  // ---- the view ----
  const void *view_parameters[20];
  SiRayParameters rays;

  // ---- switches ----
  KtBoolean shadow_status;
  KtBoolean support_ray_trace;
  KtBoolean per_pixel_direction;
  KtBoolean image_initialised;
  KtBoolean thread_initialised;
  KtBoolean ray_tracer_connected;
  KtBoolean clamp_vertex_shade;
  KtEnum solid_inside_test;
  KtInt32 background_flags;  // 1 when the background or the foreground uses unitI
  KtBoolean eye_alpha_rays;
  KtBitfield transparent_shadow;
  KtDouble clamp_vertex_max;

  // ---- noise ----
  KtEnum noise_method;
  SiNoiseFunctions noise;  // hooks 0x50009 to 0x5000E
  KtNat32 num_impulses;

  // ---- constant vectors and colours the globals point at ----
  KtVector default_dPds;  // (1, 0, 0), also dPdu
  KtVector default_dPdv;  // (0, 1, 0)
  KtVector default_dPdt;  // (0, -1, 0)
  KtVector default_zero;
  KtColour black;         // Ci and Ti of vertices without colour or transparency

  // ---- functions of other modules (fetched at update) ----
  KtFunc transform_vector, transform_normal, transform_inverse_vector, transform_inverse_normal,
      transform_inverse_point, transform_get_type;
  KtFunc interrupt_check;
  KtNat32 *system_status;
  KtFunc is_farming;
  KtFunc filter_execute, pixel_polygon_get;
  KtFunc transform_get_components;
  KtBoolean pixel_polygon_ready;  // set at image start; clear while a lookup runs
  KtFunc pixel_polygon_function, pixel_primitive_function;
  KtFunc postprocess_list_set, postprocess_list_get;
  KtFunc archive_write;
  KtFunc invoke_bytecode_by_id;
  void *normal_program;      // the bytecode height function of the normal calculations
  KtNat32 normal_function;
  KtFunc purge_textures, can_purge_textures;

  // ---- replaceable hooks ----
  KtFunc polygon_init_hook;        // 0x50005
  KtFunc ray_shade_hook;           // 0x50008
  KtFunc connect_ray_tracer_hook;  // 0x5000F
  KtFunc empty_pixel_shade_hook;   // 0x50010
  KtFunc material_name_hook;       // 0x50011
  KtFunc shadow_region_sampler;    // 0x50012
  KtFunc image_reduce_hook;        // 0x50019
  KtFunc image_release_hook;       // 0x5001A
  KtFunc bump_dpds_hook;           // 0x50027

  // ---- the ray tracer, filled by the connect-ray-tracer hook ----
  KtFunc ray_trace_initialise, ray_trace_terminate, ray_trace_shadow, ray_trace_shadow_next, ray_trace_intersect,
      ray_trace_intersect_polygon, ray_trace_visibility;

  // ---- pipelines (controls 0x50023 and 0x50024) ----
  SiPipelineSlot shading_pipeline;
  SiPipelineSlot vertex_pipeline;
  struct _KtShader *default_pipeline;     // shared: made at the first update, owned by the main context
  struct _KtShader *shadow_map_pipeline;  // shared, likewise
  struct _KtShader *default_vertex;       // shared: made at start-up, owned by the main context
  KtFunc light_group_function;            // replaced for the duration of an evaluation
  void *scale_prim;                       // the primitive whose transform scale factors are cached
  KtVector scale_factors;

  // ---- the thread's globals ----
  KtShaderGlobals *globals;       // owned by every copy
  KtFreeList globals_free_list;   // owned by every copy

  KtThreadLock lock;  // shared: the module lock
  SiEventRegistry *events;  // shared
  SiShadingThreadTables thread_tables;

  // ---- textures and anti-aliasing settings ----
  KtFloat wrapped_softness_inverse;
  KtFloat wrapped_softness;
  void *identity_transform;  // owned by every copy
  KtBoolean pixel_polygons;
  KtEnum scan_sample_method;
  KtAAState *aa_state;       // owned by every copy: the thread's anti-aliasing contexts
  KtBoolean polygon_lookup;  // the image's set-up allows pixel-polygon lookups
  KtFreeList shade_contexts, shade_references;  // shared
  KtFunc view_world_to_screen, view_screen_to_world, view_get_resolution;
  char *texture_path;        // shared
  char *image_path;          // shared
  struct _KtShader *z_plane; // shared: the fallback texture space
  KtColour pixel_saturation_value;
  KtColour thread_saturation_value;
  KtBoolean auto_pixel_saturation;
  KtBoolean thread_saturation_valid;
  KtBitfield antialiasing_mode;
  KtBoolean non_ray_traced_image;
  KtBoolean rerender_pass;
  KtBoolean detach_textures;
  KtFloat alpha_threshold;
  KtBitfield shadow_map_mode;
  KtBoolean vm_stubs_registered;
  KtNat32 next_environment_id;
  KtColour added_colour;
  KtBoolean added_colour_black;
  KtBitfield light_contribution_flags;
  KtBoolean texture_map_a;         // 0x50027: every summed-area texture is tiled
  KtNat32 texture_map_limit_a;     // 0x50029: 8-bit textures with a longer side are tiled
  KtNat32 texture_map_limit_b;     // 0x5002A: float textures with a longer side are tiled
  KtNat32 tiled_sat_limit;         // 0x5002B: tile side of 8-bit tiled textures
  KtNat32 tiled_sat_tile_x;        // 0x5002C: tile side of single-precision tiles
  KtNat32 tiled_sat_tile_y;        // 0x5002D: tile side of double-precision tiles
  KtBoolean texture_map_b;         // 0x50028: tiled float textures take double-precision tiles
  KtBoolean sat_build;             // 0x5002E: whole tables use the floating-point area functions
  struct SiTextureCache *texture_cache;  // shared: the texture records and their lists
  KtBoolean texture_create_flag;   // 0x5002F: textures are made purged (built at the first sample)
  KtNat32 texture_purge;           // 0x50030: the purge threshold
  KtNat32 texture_side;            // 0x50031: the largest texture side
  KtBoolean protruded_bump;        // 0x50032
  KtFunc bump_sample_point, bump_sample_area;
  SiBuffer transparent_shadow_buffer;  // owned by every copy

  // ---- lights, light groups, reflectance classes, light sources ----
  SiLightState light;
  SiShadowState shadow;       // shadow maps, shadow rays, plug-in lights
  KtEnum reflectance_engine;  // the generic engine's variant, chosen at image begin

  // ---- filters: the all filter's sample count and the caches of its overriding sampler ----
  SiFilterCaches filter_caches;

  // ---- model state: the thread's class registry, free lists and comparison records
  // (owned by every copy, made on a copy's first use); events the thread does not
  // signal while it compares reflectance shaders (bit n: event n) ----
  struct SiModelStateThread *model_state;
  KtNat32 silenced_events;

  // ---- per thread ----
  KtInt32 ray_depth;
  // Set for one polygon initialisation whose texture derivatives nothing will read
  // (the hit of a transparent shadow whose shading asks for none): the defaults are
  // put in their place.
  KtBoolean derivatives_unread;
  KtRandomGenerator scatter_random;  // owned by every copy
  KtRandomGenerator shading_random;  // owned by every copy
} KtShadingModuleContext;
typedef KtShadingModuleContext SiContext;

/* State of the module that every context shares (what the main context would hold
 * as shared pointers), made by start-up and released by shut-down. */
struct SiModule {
  std::atomic<SiContext *> main{nullptr};
  std::atomic<KtMaterial *> default_material{nullptr};
  KtMaterial *default_material_value = nullptr;  // the same, as the variable the property default names
  struct _KtShader *default_texture_space = nullptr;  // the texture-space entities' (null unless set)
  std::atomic<KtFreeList> materials{nullptr};
  std::atomic<KtNat32> next_material_id{1};
  KtFunc none_displacement_entry = nullptr;  // full entries of the default's "none" shaders
  KtFunc none_transparency_entry = nullptr;
};
SiModule &ks_si_module(void);

/* The calling thread's context, or null while the module is not started. */
inline SiContext *ks_si_context(void) { return static_cast<SiContext *>(KiContext(KI_MODULE_SHADER)); }

/* ---- steps ------------------------------------------------------------------------------ */
// Start-up, in order.
KtStatus ks_si_init_vars(SiContext *);
KtStatus ks_si_init_globals(SiContext *);
KtStatus ks_si_init_events(SiContext *);
KtStatus ks_si_init_aacs(SiContext *);
KtStatus ks_si_init_string_table(SiContext *);
KtStatus ks_si_init_materials(SiContext *);
KtStatus ks_si_init_lights(SiContext *);
KtStatus ks_si_init_render_interface(SiContext *);
KtStatus ks_si_init_shader_list(SiContext *);
KtStatus ks_si_init_props(SiContext *);
KtStatus ks_si_init_backgrounds(SiContext *);
KtStatus ks_si_init_foregrounds(SiContext *);
KtStatus ks_si_init_noise(SiContext *);
KtStatus ks_si_init_shadows(SiContext *);
KtStatus ks_si_init_support_ray_trace(SiContext *);
KtStatus ks_si_init_texture_mapping(SiContext *);
KtStatus ks_si_init_rendering(SiContext *);
KtStatus ks_si_init_env_mapping(SiContext *);
KtStatus ks_si_init_bump_mapping(SiContext *);
// Installs the bump samplers that the protruded switch (0x50032) chooses.
void ks_si_bump_choose_samplers(SiContext *c);
KtStatus ks_si_init_tone(SiContext *);
KtStatus ks_si_init_shade_context(SiContext *);
KtStatus ks_si_init_sampl(SiContext *);
KtStatus ks_si_init_ligrp(SiContext *);
KtStatus ks_si_init_thread(SiContext *);
KtStatus ks_si_init_reflection_classes(SiContext *);
KtStatus ks_si_init_reflection_terms(SiContext *);
KtStatus ks_si_init_model_state(SiContext *);
KtStatus ks_si_init_model_state_utils(SiContext *);
KtStatus ks_si_init_pipeline(SiContext *);
KtStatus ks_si_init_vertex(SiContext *);
KtStatus ks_si_init_light_sources(SiContext *);

// Shut-down, in order.
KtStatus ks_si_term_light_sources(SiContext *);
KtStatus ks_si_term_vertex(SiContext *);
KtStatus ks_si_term_pipeline(SiContext *);
KtStatus ks_si_term_model_state_utils(SiContext *);
KtStatus ks_si_term_model_state(SiContext *);
KtStatus ks_si_term_reflection_terms(SiContext *);
KtStatus ks_si_term_reflection_classes(SiContext *);
KtStatus ks_si_term_thread(SiContext *);
KtStatus ks_si_term_ligrp(SiContext *);
KtStatus ks_si_term_sampl(SiContext *);
KtStatus ks_si_term_aacs(SiContext *);
KtStatus ks_si_term_shade_context(SiContext *);
KtStatus ks_si_term_tone(SiContext *);
KtStatus ks_si_term_bump_mapping(SiContext *);
KtStatus ks_si_term_env_mapping(SiContext *);
KtStatus ks_si_term_rendering(SiContext *);
KtStatus ks_si_term_texture_mapping(SiContext *);
KtStatus ks_si_term_support_ray_trace(SiContext *);
KtStatus ks_si_term_shadows(SiContext *);
KtStatus ks_si_term_noise(SiContext *);
KtStatus ks_si_term_foregrounds(SiContext *);
KtStatus ks_si_term_backgrounds(SiContext *);
KtStatus ks_si_term_props(SiContext *);
KtStatus ks_si_term_shader_list(SiContext *);
KtStatus ks_si_term_render_interface(SiContext *);
KtStatus ks_si_term_materials(SiContext *);
KtStatus ks_si_term_lights(SiContext *);
KtStatus ks_si_term_string_table(SiContext *);
KtStatus ks_si_term_plugin_lights(SiContext *);
KtStatus ks_si_term_events(SiContext *);
KtStatus ks_si_term_globals(SiContext *);
KtStatus ks_si_term_vars(SiContext *);

// Update, in order.
KtStatus ks_si_update_vars(SiContext *);
KtStatus ks_si_update_lights(SiContext *);
// Makes a light list current as it is; null leaves no lights at all.
KtStatus ks_si_light_list_install(SiContext *, KtShaderReference list);
KtStatus ks_si_update_pipeline(SiContext *);
KtStatus ks_si_register_all_vm_stubs(SiContext *);
// Its public functions' stubs (si_stubs.cpp).
KtStatus ks_si_register_vm_stubs(SiContext *);

/* ---- parts of the context's life that later parts of the module fill ---------------------- */
KtStatus ks_si_init_glight(SiContext *c);
KtStatus ks_si_term_glight(SiContext *c);
// A worker's copy of what an initialised image keeps per thread (lights, light groups,
// reflectance classes) and its deletion.
KtStatus ks_si_copy_image_state(SiContext *source, SiContext *copy);
KtStatus ks_si_delete_image_state(SiContext *c);
KtStatus ks_si_aacs_copy(SiContext *source, SiContext *copy);
KtStatus ks_si_aacs_destroy(SiContext *c);
// The six functions of noise method 0, 1 or 2.
const SiNoiseFunctions &ks_si_noise_functions(KtEnum method);
// Control 0x50009: installs method 0, 1 or 2 on the calling thread (0), or refuses
// any other with 0x20000012 and changes nothing; and the calling thread's method.
KtStatus ks_si_set_noise_method(KtEnum method);
KtEnum ks_si_get_noise_method(void);
// A table value moved by the calling thread's 2D noise at (s, t) x scale, minus 0.5,
// times the amount, clamped to [0, 1] (si_util.cpp; the tiled patterns use it).
KtFloat ks_si_perturbed_index(KtFloat value, KtFloat s, KtFloat t, KtFloat scale, KtFloat amount);
// Ray-traced shadows (process 0x50064): the ray tracer's depth pass with the shadow-map
// pipeline.
KtStatus ks_si_execute_rt_shadows(void);

// Lighting (lights/, reflectance/): the image and thread brackets of light shading,
// the per-sample light records and the lighting oracles.
KtStatus ks_si_light_shading_begin(SiContext *c);  // also connects the ray tracer
KtStatus ks_si_light_shading_end(SiContext *c);
// Bit 16 of *word is set when some light needs the ray tracer.
KtStatus ks_si_light_shading_thread_begin(SiContext *c, KtNat32 *word);
KtStatus ks_si_light_shading_thread_end(SiContext *c);
KtStatus ks_si_image_begin_sources_and_collectors(SiContext *c);
KtStatus ks_si_image_end_sources_and_collectors(SiContext *c);
void ks_si_setup_ligrp(SiContext *c);
KtStatus ks_si_prerender_reflection_classes(SiContext *c);
KtStatus ks_si_postrender_reflection_classes(SiContext *c);
// Clears the words of the light-sample records that a reflectance shader starts from.
void ks_si_clear_light_samples(SiContext *c);
// Ends light shading for the sample: the light-sample lists are emptied.
KtStatus ks_si_shading_terminate_lights(SiContext *c);
void ks_si_plug_in_light_point_begin(SiContext *c);
void ks_si_plug_in_light_point_end(SiContext *c);
constexpr KtNat32 kSiLightingOracles = 13;
// The execute-function slot of lighting oracle n, or null.
KtFunc *ks_si_lighting_oracle_function(SiContext *c, KtNat32 index);
void ks_si_diffuse_term(SiContext *c, KtColour *out);
void ks_si_translucent_term(SiContext *c, KtColour *out);
void ks_si_light_source_context_push(SiContext *c, KtNat32 id);
void ks_si_light_source_context_pop(SiContext *c);
void ks_si_sample_extended_light_radiance(SiContext *c, const KtVector *direction, KtColour *out);
// The pixel saturation of the thread (control 0x5001A and its automatic forms).
KtStatus ks_si_pixel_saturation_value(SiContext *c, KtColour *out);

// Textures (si_texture_cache.cpp): the texture sampler slots the antialiasing mode
// chooses, and the image brackets of the texture cache.
void ks_si_set_image_aa_functions(SiContext *c);
void ks_si_textures_image_begin(SiContext *c);
void ks_si_textures_image_end(SiContext *c);

// Anti-aliasing (antialias/).
void ks_si_register_aa_event_handler(SiContext *c);
void ks_si_unregister_aa_event_handler(SiContext *c);
void ks_si_init_image_aa_methods(SiContext *c);
// The thread's anti-aliasing context receives the unperturbed normal of a sample.
void ks_si_aa_set_pipeline_normal(SiContext *c, const KtVector *normal);
// The word of the anti-aliasing context that a secondary ray clears, or null.
KtInt32 *ks_si_aa_ray_word(SiContext *c);
// Texture-coordinate derivatives of a polygon; failure bit 0x2 when they cannot be had.
KtStatus ks_si_polygon_calculate_texture_derivatives(KtPrim *prim, KtPolygon *poly, const KtVector *normal,
                                                     KtVector *dPds, KtVector *dPdt, KtFloat *ds, KtFloat *dt,
                                                     KtNat32 *orientation);

// Filters (si_filter.cpp): the module-wide filters (held by the main context for
// every thread; they change only outside rendering).
KtMaterialFilters &ks_si_module_filters(void);
// Drops every filter of a record (as removing the all filter does).
KtStatus ks_si_filters_release(KtMaterialFilters *f);
// The filter call-backs 0x50001 to 0x50004.
struct _KtShader *ks_si_material_get_filter(KtMaterial *m, KtNat32 class_id);
KtStatus ks_si_material_set_filter(KtMaterial *m, KtNat32 class_id, struct _KtShader *filter);
struct _KtShader *ks_si_shader_get_filter(KtNat32 class_id);
KtStatus ks_si_shader_set_filter(KtNat32 class_id, struct _KtShader *filter);

// Starts the context's scatter and shading random streams and its place in the random
// table (the shadow maps' jitter) from the seed (si_util.cpp).
KtStatus ks_si_random_start_context(SiContext *c, KtNat32 seed);

// The ray tracer's visibility test (si_render.cpp): the polygon hit, or null when
// nothing is or no ray tracer is there.
void *ks_si_ray_trace_visibility(SiContext *c, const KtPoint *origin, const KtVector *direction, KtDouble from,
                                 KtDouble to, void *leaving);

/* ---- events (si_events.cpp) ----------------------------------------------------------------- */
KtStatus ks_si_event_signal_chain(SiEventRegistry *registry, SiContext *c, KtNat32 id, void *argument);
// The signal used inside the shading core: nothing to do for an event nobody follows.
inline KtStatus ks_si_event_signal(SiContext *c, KtNat32 id, void *argument) {
  SiEventRegistry *r = c->events;
  return r && r->heads[id] ? ks_si_event_signal_chain(r, c, id, argument) : 0;
}

/* ---- rendering hooks (si_render.cpp) ------------------------------------------------------- */
KtStatus ks_si_connect_ray_tracer(SiContext *c);
void ks_si_view_into_globals(SiContext *c, KtShaderGlobals *g);
KtStatus default_ray_trace_shade(KtColour *colour, KtInt32 kind, const KtPoint *origin, const KtVector *direction,
                                 KtDouble weight);
KtFloat default_ray_trace_shadow(void);

/* ---- per-thread shaders and materials (si_threads.cpp) -------------------------------------- */
KtStatus ks_si_thread_initialise_image(SiContext *c, SiShadingThreadTables *t);
KtStatus ks_si_thread_terminate_image(SiShadingThreadTables *t);
KtMaterial *ks_si_thread_get_material_func(const SiShadingThreadTables *t, KtMaterial *material);
struct _KtShader *ks_si_thread_get_shader_func(const SiShadingThreadTables *t, struct _KtShader *shader);
KtStatus ks_si_prerender_threadsafe_shaders(void);
KtStatus ks_si_postrender_threadsafe_shaders(void);

/* ---- surface set-up (si_surface.cpp) ---------------------------------------------------------- */
// The method slots of the globals, by class.
enum SiSlot : int {
  kSlotColour = 0,
  kSlotTransparency,
  kSlotReflectance,
  kSlotDisplacement,
  kSlotForeground,
  kSlotTextureSpace,
  kSlotPipeline,
  kSlotVertex,
};
KtStatus ks_si_derivatives_transform(struct _KtShader *texture_space, void *transform, const KtVector *normal,
                                     SiContext *c, KtVector *dPds, KtVector *dPdt, KtFloat *ds, KtFloat *dt);

/* ---- points in polygons (si_points.cpp) --------------------------------------------------------- */
// The four vertices and weights of the point's place in the polygon; with no polygon
// the vertices are null and the weights 0.25.
void ks_si_visible_point(KtPrim *prim, KtPolygon *poly, const KtVector *normal, const KtPoint *point,
                         KtFloat weights[4], KtVert *vertices[4]);
// Points in shade-context polygons (si_shadectx.cpp). A point reader gives a ring
// context's point: get_world_point its Pw, get_texture_point its (s, t, 0).
using SiPointReader = KtPoint (*)(KtShadeContext *);
KtPoint get_world_point(KtShadeContext *sc);
KtPoint get_texture_point(KtShadeContext *sc);
// The sample's (xo, yo) in the ring's: the slots are ring contexts; a null sample gives
// no slots and false.
KtBoolean ks_si_visible_sample(KtShadeContext *sample, KtSCref *ring, KtFloat weights[4], KtShadeContext *slots[4]);
// The point in the ring's points as the reader gives them, along the normal's axes or,
// without one, along t and s; the slots are the ring contexts' vertices.
KtBoolean ks_si_point_in_shade_poly(const KtPoint *point, KtSCref *ring, const KtVector *normal, SiPointReader read,
                                    KtFloat weights[4], KtVert *vertices[4]);
// ks_si_visible_sample, and inside: the first ring context's Ng and the interpolated
// vertex into the sample.
KtBoolean ks_si_trace_point_in_2D_poly(KtShadeContext *sample, KtSCref *ring);
// The bracketing of a point by a ring given as (a, b) pairs, one per vertex in ring
// order; the shade rules are those of the shade-context variants. The four slots take
// the bracketing edges' vertices (a missing edge the ring's first) with their weights.
bool ks_si_bracket_ring(const KtDouble *coordinates, void *const *vertices, KtNat32 count, KtDouble point_a,
                        KtDouble point_b, bool shade_rules, void *slots[4], KtFloat weights[4]);
KtStatus ks_si_point_weight_polygon(const KtPoint *point, KtPrim *prim, KtPolygon *poly, KtNat32 scan_axis,
                                    KtNat32 compared_axis, KtVert *vertices[4]);

/* ---- the shading pipeline (si_shade.cpp) ------------------------------------------------------- */
KtStatus ks_si_shad_init_poly(KtPrim *prim, KtPolygon *poly);
// Whether the shader asks for texture derivatives (flag word 0; one that cannot tell asks).
bool ks_si_shader_wants_derivatives(struct _KtShader *shader);
KtStatus ks_si_set_shading_pipeline(SiContext *c, struct _KtShader *shader);
KtStatus ks_si_set_vertex_pipeline(SiContext *c, struct _KtShader *shader);
void ks_si_initialise_offsets(KtPrim *prim, KtShaderGlobals *g);
// Runs a shader on a globals record with the steps of its class.
KtStatus ks_si_shader_execute(SiContext *c, struct _KtShader *shader, KtShaderGlobals *g);

/* ---- built-in pipeline shaders (si_pipelines.cpp) ------------------------------------------------ */
KtStatus kss_shadow_map_pipeline(void);

/* ---- backgrounds and foregrounds (si_background.cpp) ---------------------------------------------- */
KtStatus ks_si_empty_pixel_shade(KtShaderGlobals *g, SiContext *c, KtBitfield flags);

/* ---- the road's controls, each on the given (calling thread's) context ------------------------------ */
// 0x50006: whether ray tracing may be used (si_raytrace.cpp).
KtStatus ks_si_set_support_ray_trace(SiContext *c, KtBoolean on);
KtBoolean ks_si_get_support_ray_trace(const SiContext *c);
// 0x50008, 0x5000E to 0x50012 and 0x50025: clamping and tone of the layers (si_tone.cpp).
KtStatus ks_si_set_clamp_vertex_shade(SiContext *c, KtBoolean on);
KtBoolean ks_si_get_clamp_vertex_shade(const SiContext *c);
KtStatus ks_si_set_clamp_vertex_max(SiContext *c, KtDouble maximum);
KtDouble ks_si_get_clamp_vertex_max(const SiContext *c);
KtStatus ks_si_set_background_scale(SiContext *c, KtDouble scale);
KtDouble ks_si_get_background_scale(const SiContext *c);
KtStatus ks_si_set_foreground_scale(SiContext *c, KtDouble scale);
KtDouble ks_si_get_foreground_scale(const SiContext *c);
KtStatus ks_si_set_tone_background(SiContext *c, KtEnum mode);
KtEnum ks_si_get_tone_background(const SiContext *c);
KtStatus ks_si_set_tone_foreground(SiContext *c, KtEnum mode);
KtEnum ks_si_get_tone_foreground(const SiContext *c);
// A value not typed KtBoolean is refused with 0x40000012 and changes nothing.
KtStatus ks_si_set_tone_ignore_subimages(SiContext *c, const _data *value);
KtBoolean ks_si_get_tone_ignore_subimages(const SiContext *c);
// 0x50014 and 0x5000A (si_sampl.cpp); more than 1000 impulses are refused with 0x20000012.
KtStatus ks_si_set_scan_sample_method(SiContext *c, KtEnum method);
KtEnum ks_si_get_scan_sample_method(const SiContext *c);
KtStatus ks_si_set_num_impulses(SiContext *c, KtNat32 impulses);
KtNat32 ks_si_get_num_impulses(const SiContext *c);
// 0x50019 and 0x5001A (si_queries.cpp).
KtStatus ks_si_set_auto_pixel_saturation(SiContext *c, KtBoolean on);
KtBoolean ks_si_get_auto_pixel_saturation(const SiContext *c);
KtStatus ks_si_set_pixel_saturation_value(SiContext *c, KtColour value);
KtColour ks_si_get_pixel_saturation_value(const SiContext *c);
// 0x50016 (si_controls.cpp): the context keeps the opposite of the value set.
KtStatus ks_si_set_solid_inside_test(SiContext *c, KtEnum test);
KtEnum ks_si_get_solid_inside_test(const SiContext *c);

/* ---- the context (si_vars.cpp) -------------------------------------------------------------- */
KtStatus ks_si_enquire_view_configuration(SiContext *c);
KtNat32 ks_si_check_interrupt(void);

/* ---- globals (si_globals.cpp) ----------------------------------------------------------------- */
KtStatus ks_si_shader_globals_reset(SiContext *c, KtShaderGlobals *g);
KtStatus ks_si_push_environment(SiContext *c);
KtStatus ks_si_pop_environment(SiContext *c);

/* ---- utilities (si_util.cpp) -------------------------------------------------------------------- */
KtInt32 ks_si_shader_get_arg_count(struct _KtShader *shader);
KtNat32 ks_si_shader_get_class(struct _KtShader *shader);

/* ---- model state (si_snapshot.cpp) ----------------------------------------------------------------- */
// Releases a worker copy's model state (the main context's goes with its shut-down steps).
KtStatus ks_si_model_state_delete_context(SiContext *c);
// The data methods a reflectance class starts with (si_snapshot_compare.cpp).
KtStatus ks_si_model_state_data_copy_create(KtReflectanceClass *cls, void **copy);
KtStatus ks_si_model_state_data_copy_destroy(KtReflectanceClass *cls, void *copy);
KtStatus ks_si_model_state_ref_data_compare(KtReflectanceClass *cls, void *left, void *right, KtInt32 *differs);

/* ---- string tables (si_lists.cpp) ---------------------------------------------------------------- */
char *ks_si_new_string(const char *text);

#endif /* KI_SI_INTERNAL_H */
