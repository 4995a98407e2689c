/*
 * sn_light_passes.h - the light file's light-pass list: the passes of the advanced
 * renderer that belong to one light each, with their share of the progress. Not part
 * of the call interface.
 */
#ifndef KI_SN_LIGHT_PASSES_H
#define KI_SN_LIGHT_PASSES_H

#include "ki_entity.h"

/* One light's passes still to come and the weight of each within the overall scale. */
struct KtSnLightPass {
  _KtEntity *light;
  KtNat32 remaining;
  KtDouble weight;
};

/* Empties the list and sets the overall scale of the passes to come. */
void ks_sn_light_passes_reset(KtDouble scale);
/* Appends a light's passes; 0x20000006 when the list cannot grow, 0x20000012 for none. */
KtStatus ks_sn_light_passes_append(_KtEntity *light, KtNat32 count, KtDouble weight);
/* Takes the next pending pass: its light and its weight (the overall scale times the
 * entry's). The entry's count drops; at 0 the list moves on. False when none is left. */
bool ks_sn_light_passes_take(_KtEntity **light, KtDouble *weight);
/* Frees the list (the light unit's end). */
void ks_sn_light_passes_release(void);

#endif /* KI_SN_LIGHT_PASSES_H */
