/*
 * sn_session_view_update.h - the update of a session view (begin, the main render
 * between the start and end notifications, end) and its interrupt check. Not part
 * of the call interface.
 */
#ifndef KI_SN_SESSION_VIEW_UPDATE_H
#define KI_SN_SESSION_VIEW_UPDATE_H

#include "sn_session_view.h"

/* The status of an interrupted update. */
constexpr KtStatus kSnViewInterrupted = 0x40u;

/* The whole update on the caller's thread; begin and end are its halves (begin has
 * already ended the update when it fails; end answers 0x20000012 with none in hand). */
KtStatus ks_sn_session_view_update(KtSessionViewData *view, KtNat32 flags);
KtStatus ks_sn_session_view_begin_update(KtSessionViewData *view, KtNat32 flags);
KtStatus ks_sn_session_view_end_update(KtSessionViewData *view);
/* The view whose update is in hand, or null. */
KtSessionViewData *sn_session_view_updating(void);
/* 0x40 while an interruption stands, else 0. */
KtStatus sn_session_view_check_interrupt(const KtSessionViewData *view);
/* The main render of the view's current method. */
KtStatus sn_session_view_execute(KtSessionViewData *view);

#endif
