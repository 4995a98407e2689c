// The lights' share of the shading module context and the steps of the lights, light
// groups, reflectance classes and light sources that the module's life runs.
//
// Every field is per thread: a worker's copy of the context gets its own free lists,
// groups (with aliases of the lights), class table and light-source block, while the
// records they point at (the lights' master records, source and collector records)
// are shared.
#ifndef KI_SI_LIGHTING_H
#define KI_SI_LIGHTING_H

#include "ki_freelist.h"
#include "ki_lighting.h"

struct _KtShader;
struct _KtShadingModuleContext;

// Free-list ids of the lights' records.
namespace si {
constexpr KtNat32 kListLightContexts = 0x50007u;
constexpr KtNat32 kListLightSamples = 0x50008u;
constexpr KtNat32 kListLightGroups = 0x5000Cu;
constexpr KtNat32 kListLightSources = 0x50016u;
constexpr KtNat32 kListLightCollectors = 0x50017u;
constexpr KtNat32 kListOracles = 0x50018u;
constexpr KtNat32 kListContributions = 0x50019u;
constexpr KtNat32 kListSourceRecords = 0x5001Au;
}  // namespace si

// One source context: its sources and collectors in registration order and its row of
// the capability table.
struct SiSourceContext {
  KtLightSource *sources[KI_LIGHT_SOURCE_PER_CONTEXT];
  KtLightCollector *collectors[KI_LIGHT_SOURCE_PER_CONTEXT];
  KtNat32 source_count;
  KtNat32 collector_count;
  KtNat8 takes[KI_LIGHT_SOURCE_TYPES];
};

struct SiLightSourceBlock {
  KtFreeList sources, collectors, contributions, oracles, records;  // shared by every copy
  KtLightingOracle *default_oracle;
  KtLightingOracle *slots[KI_LIGHTING_ORACLES];
  KtNat32 stack_count;
  KtNat32 current;
  KtNat32 stack[KI_LIGHT_SOURCE_STACK + 1];  // entry 0 is the bottom (0)
  SiSourceContext contexts[KI_LIGHT_SOURCE_CONTEXTS];
  KtContribution *contribution;              // the thread's scratch
};

struct SiLightState {
  // Generic lights: the thread's pools.
  KtFreeList contexts;
  KtFreeList samples;
  KtFreeList references;
  // The light list.
  KtNat32 count;
  KtShaderReference list;          // the caller's
  KtShaderReference default_list;  // the module's: one "eye" light
  struct _KtShader *default_light;
  KtShaderReference extended;      // the extended lights of the list, rebuilt at image begin
  KtBoolean started;               // between thread begin and end
  // Light groups.
  KtLightGroupReference group_list;  // the caller's (a worker's copy: its own copies)
  KtLightGroupReference active;      // owned
  KtFreeList group_free_list;
  KtLightGroup *default_group;
  KtNat32 next_group_id;
  KtBoolean own_groups;              // the group list holds this thread's copies
  // Reflectance classes.
  KtNat32 class_next_id;
  KtNat32 class_capacity;
  KtReflectanceClass **classes;
  // Light sources, collectors and oracles.
  SiLightSourceBlock sources;
};

// Words of the shader globals the lights use: the ambient colour gathered at thread
// begin, whether shadows are wanted at the point, and a copy of modI.
struct SiLightGlobals {
  KtColour ambient;
  KtBoolean shadows_wanted;
  KtFloat modI;
};

/* ---- the module's steps (si_entry.cpp runs the first ones through its lists) ---------- */
KtStatus ks_si_glight_copy_context(struct _KtShadingModuleContext *source, struct _KtShadingModuleContext *copy);
KtStatus ks_si_glight_destroy_context(struct _KtShadingModuleContext *c);
KtStatus ks_si_ligrp_copy_context(struct _KtShadingModuleContext *source, struct _KtShadingModuleContext *copy);
KtStatus ks_si_ligrp_destroy_context(struct _KtShadingModuleContext *c);
KtStatus ks_si_refcl_copy_context(struct _KtShadingModuleContext *source, struct _KtShadingModuleContext *copy);
KtStatus ks_si_refcl_destroy_context(struct _KtShadingModuleContext *c);
KtStatus ks_si_light_source_copy_context(SiLightSourceBlock *source, SiLightSourceBlock *copy);
KtStatus ks_si_light_source_destroy_context(SiLightSourceBlock *block);
KtStatus ks_si_prerender_sources_and_collectors(struct _KtShadingModuleContext *c);
KtStatus ks_si_postrender_sources_and_collectors(struct _KtShadingModuleContext *c);
// A worker's copies of what lights keep per thread whatever the image (pools, groups
// with aliases, class table), and their release.
KtStatus ks_si_lights_copy_context(struct _KtShadingModuleContext *source, struct _KtShadingModuleContext *copy);
KtStatus ks_si_lights_destroy_context(struct _KtShadingModuleContext *c);

/* ---- lights inside the module ------------------------------------------------------------- */
// Calls f with each group of a group reference list, first to last.
template <typename F> void ks_si_each_group(KtLightGroupReference list, F f) {
  if (!list) return;
  KtGenericReference n = list;
  do {
    n = n->next;
    f(static_cast<KtLightGroup *>(n->datum));
  } while (n != list);
}

SiLightState *ks_si_light_state(struct _KtShadingModuleContext *c);
SiLightGlobals *ks_si_light_globals(struct _KtShaderGlobals *g);
// The generic light of a shader (its master record), or null.
KtGenericLight *ks_si_shader_light(struct _KtShader *shader);
// The group's sample list of a reflectance class id: B for the diffuse classes, C for
// the specular ones, null for the others.
KtLightSample *ks_si_group_class_list(const KtLightGroup *group, KtNat32 class_id);
// Rebuilds the calling thread's active-group list.
KtStatus ks_si_active_groups_rebuild(struct _KtShadingModuleContext *c);
// Sets up the hidden lights of a group from a light shader (recursively).
KtStatus ks_si_hidden_lights_setup(KtLightGroup *group, struct _KtShader *shader);
bool ks_si_light_group_scale_in_effect(const KtLightGroup *group);
// An alias of the light as KiLightAliasCreate makes it, without resetting the shader
// (a worker's copy runs after image begin reset every light, and many at once).
KtGenericLight *ks_si_light_alias_make(KtGenericLight *light);
// Lights one point by one light through its method 19.
KtStatus ks_si_light_illuminate(KtGenericLight *light, KtBoolean shadows, void *prim, void *poly, KtPoint *point,
                                KtVector *normal, KtFloat r0, KtFloat r1, KtFloat r2, KtLightSample **list);
// Ray tracing is available for lights: the setting is on and a ray tracer connected.
bool ks_si_lights_ray_tracing(struct _KtShadingModuleContext *c);
// The default oracle and the default group contribution of a class.
KtStatus ks_si_default_oracle_function(struct _KtShadingModuleContext *c, KtReflectanceClass *cls, KtColour *colour);
KtStatus ks_si_default_group_contribution(KtReflectanceClass *cls, struct _KtShaderGlobals *globals,
                                          KtLightGroup *group, KtBitfield needed, KtColour *out,
                                          KtBoolean *contributed);
// The calling thread's record of a class id, or null.
KtReflectanceClass *ks_si_reflection_class(struct _KtShadingModuleContext *c, KtNat32 id);

#endif /* KI_SI_LIGHTING_H */
