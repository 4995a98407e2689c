// The road's own declarations: the filters that take a surface's slots, the set-up
// of a surface's slot shaders, the vertex pipeline's core, the built-in pipeline
// shaders, empty pixels, rays from shaders and tone, as the road's files call each
// other. What other rooms call of the road is in si_internal.h.
#ifndef KI_SI_ROAD_H
#define KI_SI_ROAD_H

#include "si_internal.h"

/* ---- filters (si_filter.cpp) ------------------------------------------------------------------ */
// True when the filters took the surface's slots; the filter shading that replaces the
// pipeline.
bool ks_si_install_filters(SiContext *c, KtShaderGlobals *g, KtMaterial *material);
KtStatus ks_si_filter_shading(SiContext *c, KtShaderGlobals *g);

/* ---- surface set-up (si_surface.cpp) ---------------------------------------------------------- */
// A class shader's two execute functions (preview, full), data and prototype.
struct SiShaderEntry {
  KtFunc first = nullptr, second = nullptr;
  void *data = nullptr;
  struct _KtShaderProto *prototype = nullptr;
};
SiShaderEntry ks_si_shader_entry(struct _KtShader *shader);
void ks_si_set_slot(KtShaderGlobals *g, int slot, KtFunc f, void *data, void *prototype);
void si_init_shaders_for_surface(KtPrim *prim, KtMaterial *material, struct _KtShader *texture_space, SiContext *c,
                                 bool fallback);
KtStatus simple_colour_shader(struct _KtShaderProto *prototype, void *globals, void *material);

/* ---- the shading pipeline (si_shade.cpp) ------------------------------------------------------- */
KtStatus ks_si_vertex_shade_core(SiContext *c, KtShaderGlobals *g, KtPrim *prim, void *vertex);

/* ---- built-in pipeline shaders (si_pipelines.cpp) ------------------------------------------------ */
KtStatus kss_default_pipeline(void);
KtStatus kss_default_vertex(void);
// Registered by the application's shader registration at start-up.
KtStatus kss_final_gather_pipeline(void);
KtStatus kss_final_gather_translucency_p(void);
KtStatus kss_add_displacement_pipeline(void);

/* ---- backgrounds and foregrounds (si_background.cpp) ---------------------------------------------- */
KtStatus ks_si_setup_empty_pixel_shade(SiContext *c);
KtStatus ks_si_background_tone(SiContext *c, KtBoolean layer_toned, KtBoolean toned_wanted);
// The four empty-pixel methods ks_si_setup_empty_pixel_shade chooses from: toned asks
// for tone-mapped output, keep leaves the current Co to the foreground-only and blank
// methods.
KtStatus ks_si_pixel_shade_back(SiContext *c, KtShaderGlobals *g, bool toned, bool keep);
KtStatus ks_si_pixel_shade_fore(SiContext *c, KtShaderGlobals *g, bool toned, bool keep);
KtStatus ks_si_pixel_shade_both(SiContext *c, KtShaderGlobals *g, bool toned, bool keep);
KtStatus ks_si_pixel_shade_blank(SiContext *c, KtShaderGlobals *g, bool toned, bool keep);

/* ---- eye rays and rays from shaders (si_raytrace.cpp) ----------------------------------------------- */
KtStatus ks_si_raytrace(KtColour *out, KtInt32 kind, const KtPoint *origin, KtDouble weight,
                        const KtVector *direction, SiContext *c);
void ks_si_pixel_ray_direction(KtPrim *prim, void *vertex);
void ks_si_pixel_ray_origin(KtPrim *prim, void *vertex);
void ks_si_setup_ray_param(SiContext *c);

/* ---- tone (si_tone.cpp) ------------------------------------------------------------------------------ */
KtStatus ks_si_tone_and_clamp(SiContext *c);
KtStatus ks_si_inverse_tone(SiContext *c);
KtStatus ks_si_setup_tone(SiContext *c);
// The colour whose tone-mapped value is the display's limit (saturation) or the
// smallest that still shows.
KtStatus si_tone_mapping_limit_value(SiContext *c, KtColour *out, bool saturation);
// The saturation estimate from the lights and the layers; 0x20000002 without one.
KtStatus si_guess_saturation_value(SiContext *c, KtColour *out);
// The scale of the view's resolution for an auto-setup rendering, into the record.
KtStatus ks_si_thumbnail_resolution(SiContext *c, struct _KtShaderAutoSetup *record);

#endif /* KI_SI_ROAD_H */
