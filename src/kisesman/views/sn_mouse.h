/*
 * sn_mouse.h - pointer interaction on session views: the mouse record each view
 * carries, the event state machine that turns press, move and release events into
 * calls of action functions, the table of built-in actions and the camera actions.
 * Not part of the call interface.
 */
#ifndef KI_SN_MOUSE_H
#define KI_SN_MOUSE_H

#include <cstdint>

#include "sn_internal.h"

struct KtSessionViewData;

/* An action: (session-view entity, flags, x, y). x, y are the pointer position for a
 * start, click or double-click call and the delta since the last event for a drag step. */
using KtSnMouseAction = KtStatus (*)(_KtEntity *view, KtNat32 flags, KtInt32 x, KtInt32 y);

/* Event flags: those the caller gives and those an action receives. */
constexpr KtNat32 kSnMouseButton = 0x1u, kSnMousePress = 0x2u, kSnMouseEnd = 0x4u, kSnMouseDrag = 0x8u,
                  kSnMouseUpdate = 0x10u, kSnMouseStop = 0x20u, kSnMouseClick = 0x40u, kSnMouseDoubleClick = 0x80u;

/* Slots of the record, and the id that marks an application's own function. */
constexpr KtNat32 kSnMouseSlots = 4, kSnMouseSlotDrag = 0, kSnMouseSlotMove = 1, kSnMouseSlotClick = 2,
                  kSnMouseSlotDoubleClick = 3;
constexpr KtNat32 kSnMouseActionCount = 24, kSnMouseApplicationAction = 24;

/* Record state bits. */
constexpr KtNat32 kSnMouseClicked = 0x1u, kSnMouseStopped = 0x2u, kSnMouseForwarding = 0xF0000u,
                  kSnMouseForwardBase = 0x10000u;

/* Camera-sense bits (the session manager's camera-sense control). */
constexpr KtNat32 kSnSenseOrbit = 0x1u, kSnSenseTrack = 0x2u, kSnSensePan = 0x4u, kSnSenseRoll = 0x8u,
                  kSnSenseMove = 0x10u, kSnSenseCentred = 0x20u, kSnSenseZoom = 0x40u, kSnSenseTrackZoom = 0x80u;

struct KtSnMouse {
  KtSnMouseAction actions[kSnMouseSlots];
  KtNat32 ids[kSnMouseSlots];
  KtNat32 last_flags;
  KtInt32 press_x, press_y;
  KtInt32 last_x, last_y;
  KtInt32 current_x, current_y;
  KtInt32 acc_dx, acc_dy;
  KtDouble rate_x, rate_y;
  KtDouble sensitivity;
  KtNat32 selection_mode;
  KtNat32 context_kind;
  _KtMask class_mask;
  KtSessionViewData *view_record;
  void *view;
  KtNat32 camera_sense;
  KtNat32 state;
  KtSnMouseAction drag;
  KtInt32 x_threshold, y_threshold;
};

/* The module part's life. */
KtStatus ks_sn_mouse_initialise(void);
KtStatus ks_sn_mouse_purge(void);
KtStatus ks_sn_mouse_terminate(void);

/* A view's record: made on first use, freed and copied with the view. */
KtSnMouse *ks_sn_mouse_of(KtSessionViewData *view);
void ks_sn_mouse_release(KtSessionViewData *view);
KtStatus ks_sn_mouse_data_initialise(KtSnMouse *mouse, KtSessionViewData *view);
/* A copied view takes over the source's bindings, selection mode and sensitivity. */
KtStatus ks_sn_mouse_copy_view(KtSessionViewData *destination, const KtSessionViewData *source);
KtStatus ks_sn_mouse_data_copy(KtSnMouse *destination, KtSessionViewData *view, const KtSnMouse *source);

/* An action value below 24 picks the built-in action with that id; a larger one is an
 * application function, kept with id 24. 0x08000000 when the slot holds it already. */
KtStatus ks_sn_mouse_set_action(KtSnMouse *mouse, KtNat32 slot, uintptr_t action);
/* The slot's id, or the application's function when the id is 24. */
uintptr_t ks_sn_mouse_get_action(const KtSnMouse *mouse, KtNat32 slot);

/* One pointer event, in image coordinates of the view. */
KtStatus ks_sn_mouse_set_state(KtSnMouse *mouse, KtInt32 x, KtInt32 y, KtNat32 flags);

/* The record of the event in progress (null outside ks_sn_mouse_set_state). */
KtSnMouse *ks_sn_mouse_current(void);
/* The driver's interrupt check while events are in hand: 64 stops the render. */
KtStatus sn_mouse_check_interrupt(void);
/* The built-in action with an id below 24. */
KtSnMouseAction ks_sn_mouse_builtin(KtNat32 id);

/* The rubber band of the drag in progress: x min, x max, y min, y max. */
void sn_mouse_get_viewport(const KtSnMouse *mouse, bool zoom_out, KtInt32 rectangle[4]);

/* The built-in actions. */
KtStatus sn_mouse_none(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_orbit(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_track(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_zoom(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_pan(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_move(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_track_in(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_roll(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_viewport(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_sub_image(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_walk(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_view_up_track(_KtEntity *, KtNat32, KtInt32, KtInt32);
KtStatus sn_mouse_window(_KtEntity *, KtNat32, KtInt32, KtInt32);

#endif
