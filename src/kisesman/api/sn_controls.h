/*
 * sn_controls.h - the session manager's control keys, call-back table and
 * processes, and the values of the controls whose units keep no record of their
 * own. Not part of the call interface.
 */
#ifndef KI_SN_CONTROLS_H
#define KI_SN_CONTROLS_H

#include "kisesman.h"

KtStatus ks_sn_controls_initialise(void);
KtStatus ks_sn_controls_terminate(void);

/* The module entry's control-set and control-get functions (keys 0x170001 to
 * 0x170046), its call-back function (operation 0 get, else set) and its execute. */
KtStatus ks_sn_control_set(KtNat32 key, _data *value);
KtStatus ks_sn_control_get(KtNat32 key, _data *value);
KtStatus ks_sn_callback(KtNat32 operation, KtNat32 id, KtFunc *function);
KtStatus ks_sn_execute(KtNat32 id);

#endif /* KI_SN_CONTROLS_H */
