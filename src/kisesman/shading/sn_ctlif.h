/*
 * sn_ctlif.h - the post-process, tone-map and control-interface entities. Not part of
 * the call interface.
 */
#ifndef KI_SN_CTLIF_H
#define KI_SN_CTLIF_H

#include "kisesman.h"

/* An entity holding the shader (which it takes over) through a descriptor; null when
 * no memory is left (the shader then stays the caller's). */
_KtEntity *ks_sn_postprocess_create(const char *name, void *shader);
_KtEntity *ks_sn_tone_map_create(const char *name, void *shader);
_KtEntity *ks_sn_control_interface_create(const char *name, void *shader);

/* Adds `child` to a control interface as the entity of its shader's argument `index`
 * (a table index under the controller's shader); the child takes the controller as
 * parent. The exchange's status. */
KtStatus ks_sn_control_interface_add(_KtEntity *controller, _KtEntity *child, KtNat32 index);

KtStatus ks_sn_post_initialise(void);
KtStatus ks_sn_post_purge(void);
KtStatus ks_sn_post_terminate(void);
KtStatus ks_sn_tone_initialise(void);
KtStatus ks_sn_tone_purge(void);
KtStatus ks_sn_tone_terminate(void);
KtStatus ks_sn_control_if_initialise(void);
KtStatus ks_sn_control_if_purge(void);
KtStatus ks_sn_control_if_terminate(void);
/* Declares "PostprocessEntity", "ToneProcessEntity" and "ControlInterfaceEntity". */
KtStatus ks_sn_ctlif_declare_ksa_interpreters(void);

#endif /* KI_SN_CTLIF_H */
