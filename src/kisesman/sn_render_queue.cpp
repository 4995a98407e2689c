/*
 * sn_render_queue.cpp - the render queue's push: while the queue is disabled, as it
 * is after start-up, every update handed to it runs at once on the caller's thread.
 */
#include "sn_session_view.h"
#include "sn_session_view_update.h"

bool ks_sn_render_queue_enabled(void) { return false; }

KtStatus ks_sn_render_queue_push(KtSessionViewData *view, KtNat32 flags) {
  if (!view) return kSnBad;
  return ks_sn_session_view_do_update(view, flags);
}
