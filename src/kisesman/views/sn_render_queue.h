/*
 * sn_render_queue.h - the render queue's actions and its unit. Not part of the call
 * interface.
 */
#ifndef KI_SN_RENDER_QUEUE_H
#define KI_SN_RENDER_QUEUE_H

#include "kisesman.h"

/* Actions behind KiRenderQueueAction. */
KtStatus ks_sn_render_queue_action(KtNat32 action, _data *argument);
KtStatus ks_sn_queue_initialise(void);
KtStatus ks_sn_queue_purge(void);
KtStatus ks_sn_queue_terminate(void);

#endif /* KI_SN_RENDER_QUEUE_H */
