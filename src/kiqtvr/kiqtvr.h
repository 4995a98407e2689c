/*
 * kiqtvr.h - the interactive movie writer (module 80): its settings of object
 * and panoramic movies and the frame call-back.
 */
#ifndef KI_KIQTVR_H
#define KI_KIQTVR_H

#include <stdio.h>

#include "ki_types.h"

#define KI_MODULE_QTVR 80u

#define KI_CONTROL_QTVR_PAN_START KI_ID(KI_MODULE_QTVR, 0x01)
#define KI_CONTROL_QTVR_PAN_END KI_ID(KI_MODULE_QTVR, 0x02)
#define KI_CONTROL_QTVR_PAN_INITIAL KI_ID(KI_MODULE_QTVR, 0x03)
#define KI_CONTROL_QTVR_PAN_STEPS KI_ID(KI_MODULE_QTVR, 0x04)
#define KI_CONTROL_QTVR_TILT_START KI_ID(KI_MODULE_QTVR, 0x05)
#define KI_CONTROL_QTVR_TILT_END KI_ID(KI_MODULE_QTVR, 0x06)
#define KI_CONTROL_QTVR_TILT_INITIAL KI_ID(KI_MODULE_QTVR, 0x07)
#define KI_CONTROL_QTVR_TILT_STEPS KI_ID(KI_MODULE_QTVR, 0x08)
#define KI_CONTROL_QTVR_INFO KI_ID(KI_MODULE_QTVR, 0x09)
#define KI_CONTROL_QTVR_COPYRIGHT KI_ID(KI_MODULE_QTVR, 0x0A)
#define KI_CONTROL_QTVR_SOURCE KI_ID(KI_MODULE_QTVR, 0x0B)
#define KI_CONTROL_QTVR_RENDERER KI_ID(KI_MODULE_QTVR, 0x0C)
#define KI_CONTROL_QTVR_WINDOW_WIDTH KI_ID(KI_MODULE_QTVR, 0x0D)
#define KI_CONTROL_QTVR_WINDOW_HEIGHT KI_ID(KI_MODULE_QTVR, 0x0E)
#define KI_CONTROL_QTVR_STRIPS KI_ID(KI_MODULE_QTVR, 0x0F)
#define KI_CONTROL_QTVR_RESET_BOUNDS KI_ID(KI_MODULE_QTVR, 0x10)
#define KI_CONTROL_QTVR_FILE KI_ID(KI_MODULE_QTVR, 0x11)
#define KI_CONTROL_QTVR_PANORAMA_LENGTH KI_ID(KI_MODULE_QTVR, 0x12)
#define KI_CONTROL_QTVR_PANORAMA_LENGTH_STEP KI_ID(KI_MODULE_QTVR, 0x13)
#define KI_CONTROL_QTVR_LIGHTS_FOLLOW KI_ID(KI_MODULE_QTVR, 0x14)
#define KI_CONTROL_QTVR_ZOOM_PERCENT KI_ID(KI_MODULE_QTVR, 0x15)
#define KI_CONTROL_QTVR_PANORAMA_TILT KI_ID(KI_MODULE_QTVR, 0x16)
#define KI_CONTROL_QTVR_RENDER_STYLE KI_ID(KI_MODULE_QTVR, 0x17)

/* The hook that renders one frame or strip: (image, frame from 1, frames). */
#define KI_CALLBACK_QTVR_RENDER_FRAME KI_ID(KI_MODULE_QTVR, 0x01)

/* Processes: a panoramic or an object movie on the output file of KI_CONTROL_QTVR_FILE. */
#define KI_PROCESS_QTVR_PANORAMA KI_ID(KI_MODULE_QTVR, 0x01)
#define KI_PROCESS_QTVR_OBJECT KI_ID(KI_MODULE_QTVR, 0x02)

/* The public functions' call-back ids. */
#define KI_API_QTVR_CALC_STRIP_SIZE KI_ID(KI_MODULE_QTVR, 0x400)
#define KI_API_QTVR_PANORAMIC_MOVIE KI_ID(KI_MODULE_QTVR, 0x401)
#define KI_API_QTVR_OBJECT_MOVIE KI_ID(KI_MODULE_QTVR, 0x402)

KI_BEGIN_DECLS

KI_API KtStatus KiEntryQuickTimeVR(KtNat32 query, _data *answer);

/* The strip width and vertical size of a panorama of the field of view (degrees)
 * for an image of the width; with `fit` the two are made to keep the strip's ratio. */
KI_API KtStatus KiQuickTimeVRCalcPanoramicMovieStripSize(KtNat32 width, KtNat32 height, KtDouble fov,
                                                        KtBoolean fit, KtNat32 *vertical, KtNat32 *strip);
/* Renders the movie into the open, seekable file and closes it (a null file: 2). */
KI_API KtStatus KiQuickTimeVRPanoramicMovie(FILE *file);
KI_API KtStatus KiQuickTimeVRObjectMovie(FILE *file);

KI_END_DECLS

#endif /* KI_KIQTVR_H */
