// The lights' share of the shading module context, the steps of the lights and
// reflectance classes that the module's life runs, and what the lights and the
// reflectance terms use of each other (the lights' own calls are in lights/si_lights.h).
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
KtStatus ks_si_refcl_copy_context(struct _KtShadingModuleContext *source, struct _KtShadingModuleContext *copy);
KtStatus ks_si_refcl_destroy_context(struct _KtShadingModuleContext *c);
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

SiLightGlobals *ks_si_light_globals(struct _KtShaderGlobals *g);
// The generic light of a shader (its master record), or null.
KtGenericLight *ks_si_shader_light(struct _KtShader *shader);
// The group's sample list of a reflectance class id: B for the diffuse classes, C for
// the specular ones, null for the others.
KtLightSample *ks_si_group_class_list(const KtLightGroup *group, KtNat32 class_id);
bool ks_si_light_group_scale_in_effect(const KtLightGroup *group);

#endif /* KI_SI_LIGHTING_H */
