/*
 * kidrvps.h - the PostScript driver (module 41): each image written as a
 * single-page PostScript or Encapsulated PostScript document, its pixels as a
 * hexadecimal image and its lines and drawing primitives as paths.
 */
#ifndef KI_KIDRVPS_H
#define KI_KIDRVPS_H

#include "ki_types.h"

#define KI_MODULE_DRIVER_PS 41u

/* Boolean: write Encapsulated PostScript the size of the image (else a landscape page). */
#define KI_CONTROL_PS_ENCAPSULATED KI_ID(KI_MODULE_DRIVER_PS, 1)
/* Enumeration: 1 greyscale rows, anything else colour rows (read back as 0). */
#define KI_CONTROL_PS_MODE KI_ID(KI_MODULE_DRIVER_PS, 2)
/* String: the document's creator comment (copied; null falls back to $USER). */
#define KI_CONTROL_PS_CREATOR KI_ID(KI_MODULE_DRIVER_PS, 3)

/* Arc primitives: a filled arc as a pie, or closed by its chord. */
#define KI_IMAGE_PRIM_ARC_FILL 0x8200u
#define KI_IMAGE_PRIM_ARC_PIE 0x10000u
#define KI_IMAGE_PRIM_ARC_CHORD 0x20000u

KI_API KtStatus KiEntryDriverPS(KtNat32 query, _data *answer);

#endif /* KI_KIDRVPS_H */
