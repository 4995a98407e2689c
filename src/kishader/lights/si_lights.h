// The lights' own declarations: the free lists of their records, a worker copy's
// steps of generic lights, light groups and light sources, and what the lights, light
// groups, light lists and light sources call of each other. What the reflectance
// terms and the module's life use of the lights is in si_lighting.h.
#ifndef KI_SI_LIGHTS_H
#define KI_SI_LIGHTS_H

#include <cstring>

#include "si_internal.h"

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

/* ---- the module's steps ------------------------------------------------------------------ */
KtStatus ks_si_glight_copy_context(struct _KtShadingModuleContext *source, struct _KtShadingModuleContext *copy);
KtStatus ks_si_glight_destroy_context(struct _KtShadingModuleContext *c);
KtStatus ks_si_ligrp_copy_context(struct _KtShadingModuleContext *source, struct _KtShadingModuleContext *copy);
KtStatus ks_si_ligrp_destroy_context(struct _KtShadingModuleContext *c);
KtStatus ks_si_light_source_copy_context(SiLightSourceBlock *source, SiLightSourceBlock *copy);
KtStatus ks_si_light_source_destroy_context(SiLightSourceBlock *block);
KtStatus ks_si_prerender_sources_and_collectors(struct _KtShadingModuleContext *c);
KtStatus ks_si_postrender_sources_and_collectors(struct _KtShadingModuleContext *c);

/* ---- lights inside the module ------------------------------------------------------------- */
SiLightState *ks_si_light_state(struct _KtShadingModuleContext *c);
// Rebuilds the calling thread's active-group list.
KtStatus ks_si_active_groups_rebuild(struct _KtShadingModuleContext *c);
// Sets up the hidden lights of a group from a light shader (recursively).
KtStatus ks_si_hidden_lights_setup(KtLightGroup *group, struct _KtShader *shader);
// An alias of the light as KiLightAliasCreate makes it, without resetting the shader
// (a worker's copy runs after image begin reset every light, and many at once).
KtGenericLight *ks_si_light_alias_make(KtGenericLight *light);
// Lights one point by one light through its method 19.
KtStatus ks_si_light_illuminate(KtGenericLight *light, KtBoolean shadows, void *prim, void *poly, KtPoint *point,
                                KtVector *normal, KtFloat r0, KtFloat r1, KtFloat r2, KtLightSample **list);
// Ray tracing is available for lights: the setting is on and a ray tracer connected.
bool ks_si_lights_ray_tracing(struct _KtShadingModuleContext *c);
// The default oracle of a class.
KtStatus ks_si_default_oracle_function(struct _KtShadingModuleContext *c, KtReflectanceClass *cls, KtColour *colour);

// An environment level whose saved record lives in this object (on the caller's stack)
// rather than in the free list: made, it copies the globals and links the copy as the
// top level, as the push does; ended, it writes the copy back, link included, as the
// pop does. For stretches of one thread that end where they began, and so often that
// a record of the list each time shows (a shadow ray per light sample).
class SiEnvironmentLevel {
 public:
  explicit SiEnvironmentLevel(KtShaderGlobals *g) : g_(g) {
    std::memcpy(&saved_, g, sizeof saved_);
    g->saved = &saved_;
  }
  SiEnvironmentLevel(const SiEnvironmentLevel &) = delete;
  SiEnvironmentLevel &operator=(const SiEnvironmentLevel &) = delete;
  ~SiEnvironmentLevel() { end(); }
  void end() {
    if (!g_) return;
    std::memcpy(g_, &saved_, sizeof saved_);
    g_ = nullptr;
  }

 private:
  KtShaderGlobals *g_;
  KtShaderGlobals saved_;
};

#endif /* KI_SI_LIGHTS_H */
