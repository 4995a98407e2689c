// What the shadow maps, shadow tests, light media and plug-in lights use of each other
// inside the module (the shadows' share of the module context is in si_internal.h).
#ifndef KI_SI_SHADOW_H
#define KI_SI_SHADOW_H

#include "ki_light_media.h"
#include "ki_lighting.h"
#include "ki_shadow.h"

struct _KtShadingModuleContext;

constexpr KtNat32 kSiInterrupted = 0x40u;

// The default sampler hook (call-back 0x50012).
KtInt32 ks_si_sample_shadow_region(KtDouble X, KtDouble Y, KtDouble depth, KtInt32 x0, KtInt32 x1, KtInt32 y0,
                                   KtInt32 y1, KtShadowMap *map, KtShadowFace *face, KtInt32 *occluded,
                                   KtInt32 *total);
// The (u, v) of a vector from the eye on a cube face; 0x40000002 for a face outside 0..5.
KtStatus si_get_shadow_uv(KtFloat *u, KtFloat *v, const KtVector *vector, KtInt32 face);
// The pixel region of (u, v) on a face and whether it lies inside the face.
void si_get_shadow_region(KtDouble u, KtDouble v, const KtShadowMap *map, KtInt32 *x0, KtInt32 *x1, KtInt32 *y0,
                          KtInt32 *y1, KtBoolean *inside);
// The filtered sampling of a region with the calling thread's context: 1, 2 (off the
// face or no data: an estimate) or 3.
KtInt32 si_sample_shadow_region(struct _KtShadingModuleContext *c, KtInt32 x0, KtInt32 x1, KtInt32 y0, KtDouble u,
                                KtDouble v, KtDouble depth, KtInt32 y1, KtShadowMap *map, KtShadowFace *face,
                                KtInt32 *occluded, KtInt32 *total);
// The neighbouring faces of a cube-map region that is not inside its face: up to two
// faces (KI_SHADOW_FACE_NONE for none) with their regions.
struct SiSpill {
  KtInt32 face[2];
  KtInt32 x0[2], x1[2], y0[2], y1[2];
};
void si_shadow_spill(KtInt32 face, KtDouble u, KtDouble v, KtInt32 resolution, KtInt32 x0, KtInt32 x1, KtInt32 y0,
                     KtInt32 y1, KtBoolean inside, SiSpill *spill);
// Whether any face of the map holds depth data.
bool si_shadow_map_has_data(const KtShadowMap *map);

// The interrupt word: records an interrupt and tells whether one was met.
// The shadow controls (0x50005, 0x50007, 0x50064, 0x50065), stored and answered as
// they are; the control switch reaches them.
KtStatus ks_si_set_shadow_status(struct _KtShadingModuleContext *c, KtBoolean on);
KtBoolean ks_si_get_shadow_status(const struct _KtShadingModuleContext *c);
KtStatus ks_si_set_transparent_shadow(struct _KtShadingModuleContext *c, KtBitfield mode);
KtBitfield ks_si_get_transparent_shadow(const struct _KtShadingModuleContext *c);
KtStatus ks_si_set_shadow_map_mode(struct _KtShadingModuleContext *c, KtBitfield mode);
KtBitfield ks_si_get_shadow_map_mode(const struct _KtShadingModuleContext *c);
KtStatus ks_si_set_alpha_threshold(struct _KtShadingModuleContext *c, KtFloat threshold);
KtFloat ks_si_get_alpha_threshold(const struct _KtShadingModuleContext *c);

void si_shadow_note_interrupt(struct _KtShadingModuleContext *c, KtStatus status);
bool si_shadow_interrupted(const struct _KtShadingModuleContext *c);

// The image steps of plug-in lights (nothing in the system runs them).
KtStatus ks_si_plug_in_light_image_init(struct _KtShadingModuleContext *c);
KtStatus ks_si_plug_in_light_image_end(struct _KtShadingModuleContext *c);
KtStatus ks_si_plugin_lights_prerender(KtPluginLightReference list);
KtStatus ks_si_plugin_lights_postrender(KtPluginLightReference list);
// The hooks of the reflectance engine's plug-in variants, around the lights of a term
// without groups and per group: the feed hooks before (a light-kind mask and a colour
// to fill), the collect hooks after (the colour computed). They do nothing and give 0;
// the mask stays 0, so every kind of light is evaluated.
KtStatus ks_si_plug_in_refl_feed_no_groups(struct _KtShadingModuleContext *c, KtReflectanceClass *cls,
                                           KtBitfield *mask, KtColour *colour);
KtStatus ks_si_plug_in_refl_feed_groups(struct _KtShadingModuleContext *c, KtReflectanceClass *cls,
                                        KtLightGroup *group, KtBitfield *mask, KtColour *colour);
KtStatus ks_si_plug_in_refl_collect_no_groups(struct _KtShadingModuleContext *c, KtReflectanceClass *cls,
                                              const KtColour *colour);
KtStatus ks_si_plug_in_refl_collect_groups(struct _KtShadingModuleContext *c, KtReflectanceClass *cls,
                                           KtLightGroup *group, const KtColour *colour);

#endif /* KI_SI_SHADOW_H */
