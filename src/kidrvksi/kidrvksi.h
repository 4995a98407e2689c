/*
 * kidrvksi.h - the KSI file driver module (28): writes the system's own image
 * files, a stream of tagged records replaying the driver calls of one image, and
 * reads them back into an image through the in-memory driver.
 *
 * A record is a one-byte token and its payload; integers and floats are 4 bytes,
 * most significant first; a string is a length byte and that many bytes; a colour
 * is 3 bytes (red, green, blue); a run is a count byte (1 to 128) and a colour.
 */
#ifndef KI_KIDRVKSI_H
#define KI_KIDRVKSI_H

#include "ki_types.h"

#define KI_MODULE_DRIVER_KSI 28u

/* Record tokens (the unnamed ones 2 to 5, 9, 10, 12, 14 to 16, 26 to 28 and 30
 * are read and skipped; tokens above 30 end reading with status 2). */
#define KI_KSI_IMAGE_SCALE 0        /* float x, float y */
#define KI_KSI_IMAGE_SIZE 1         /* int32 width, int32 height */
#define KI_KSI_COLOUR 6             /* colour */
#define KI_KSI_BACKGROUND_COLOUR 7  /* colour */
#define KI_KSI_CLEAR_IMAGE 8
#define KI_KSI_LINE_SEGMENT 11      /* int32 x1, y1, x2, y2 */
#define KI_KSI_POLYLINE 13          /* int32 n, then n pairs int32 x, y */
#define KI_KSI_SCANLINE_HEADER 17   /* int32 x, y, width, then runs ending in a run of count 0 */
#define KI_KSI_END_IMAGE 18
#define KI_KSI_IMAGE_FRAME 19       /* int32 frame number */
#define KI_KSI_TEXT_LINE 20         /* bytes up to and including a newline */
#define KI_KSI_CREATOR 21           /* string */
#define KI_KSI_TITLE 22             /* string */
#define KI_KSI_USER 23              /* string */
#define KI_KSI_TAG 24               /* string (KI_KSI_TAG_TEXT), int32 format version */
#define KI_KSI_IMAGE_DATE 25        /* string */
#define KI_KSI_IMAGE_PRIMITIVE 29   /* int32 flags, int32 count, then the primitive's numbers */
#define KI_KSI_LAST_TOKEN 30

/* The tag record opens every file the driver writes: its token, the length byte
 * 49, these 49 bytes and the format version, 55 bytes in all. Readers skip the
 * text; it marks the stream for a person looking at the bytes. */
#define KI_KSI_TAG_TEXT "VemraLustrel KSI image: a replay of driver calls."
#define KI_KSI_TAG_TEXT_LENGTH 49
#define KI_KSI_FORMAT_VERSION 1

/* Texts the driver writes into the header records. */
#define KI_KSI_CREATOR_TEXT "Kestrova_driver"
#define KI_KSI_MISSING_TEXT "(null)"

KI_API KtStatus KiEntryDriverKsi(KtNat32 query, _data *answer);

#endif /* KI_KIDRVKSI_H */
