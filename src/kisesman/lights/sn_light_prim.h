/*
 * sn_light_prim.h - light primitives: the procedural primitive every light owns, which
 * shows the light as geometry (a primitive the user set, the area light's own
 * primitive, or a glyph built here for point, spot and distant lights) and carries the
 * light's own transform. Not part of the call interface.
 */
#ifndef KI_SN_LIGHT_PRIM_H
#define KI_SN_LIGHT_PRIM_H

#include "lights/sn_light.h"

/* Record flags. */
constexpr KtNat32 kSnLightPrimUser = 0x1, kSnLightPrimOwned = 0x2, kSnLightPrimViewDependent = 0x4;

struct KtLightPrimData {
  KtLightData *light;
  _KtEntity *entity;
  KtPrim *geometry;  // what the primitive shows, or null until built
  struct _KtMaterial *colour;  // the built glyph's material (primitives do not own theirs)
  KtNat16 use_count;
  KtNat32 flags;
};

KtPrim *ks_sn_light_prim_create(_KtEntity *light, KtLightData *record);
KtStatus ks_sn_light_prim_destroy(KtPrim *primitive);
KtStatus ks_sn_light_prim_update(KtPrim *primitive);
/* 0x20000012 for a foreign primitive or a light whose shader holds its geometry. */
KtStatus ks_sn_light_prim_set_prim(KtPrim *primitive, KtPrim *geometry);
/* The geometry; with `user` only geometry the user set. */
KtPrim *ks_sn_light_prim_get_prim(KtPrim *primitive, KtBoolean user);
_KtEntity *ks_sn_light_prim_get_light(KtPrim *primitive);
KtBoolean ks_sn_light_prim_is_valid(KtPrim *primitive);
KtLightPrimData *sn_light_prim_get_data(KtPrim *primitive);
/* Builds the record's geometry when it has none (0x20000012: the light has none). */
KtStatus sn_light_prim_create_prim(KtLightPrimData *record);

KtStatus ks_sn_lprim_initialise(void);
bool ks_sn_lprim_initialised(void);
KtStatus ks_sn_lprim_purge(void);
KtStatus ks_sn_lprim_terminate(void);

#endif /* KI_SN_LIGHT_PRIM_H */
