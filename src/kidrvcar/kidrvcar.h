/*
 * kidrvcar.h - the window display driver (module 128): shows a picture in a
 * window while it renders, answers the interrupt chord and reports the pointer.
 */
#ifndef KI_KIDRVCAR_H
#define KI_KIDRVCAR_H

#include "ki_types.h"

#define KI_MODULE_DRIVER_WINDOW 128u

/* Get only: the off-screen buffer (0, R, G, B bytes per pixel, top row first). */
#define KI_CONTROL_WINDOW_BUFFER 0x1A0022u

/* Pointer flags. */
#define KI_POINTER_BUTTON_DOWN 0x1u
#define KI_POINTER_BUTTON_UP 0x2u
#define KI_POINTER_MOVED 0x100000u
#define KI_POINTER_INSIDE 0x200000u

KI_API KtStatus KiEntryDriverMacCarbon(KtNat32 query, _data *answer);

#endif /* KI_KIDRVCAR_H */
