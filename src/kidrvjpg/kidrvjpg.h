/*
 * kidrvjpg.h - the JPEG file driver module (79): writes and reads JPEG files with
 * libjpeg, and turns 24-bit RGB images into JPEG data in memory and back (the
 * JPEG image codec reaches these two functions by their call-back ids).
 */
#ifndef KI_KIDRVJPG_H
#define KI_KIDRVJPG_H

#include "ki_types.h"
#include "ki_image.h"

#define KI_MODULE_DRIVER_JPG 79u

/* Controls of the module (its own ids): KtNat32, values above 100 taken as 100. */
#define KI_CONTROL_JPEG_QUALITY 0x4F0001u   /* default 85 */
#define KI_CONTROL_JPEG_SMOOTHING 0x4F0002u /* the compressor's input smoothing, 0 off */

/* The module's functions by call-back id. */
#define KI_CALLBACK_JPEG_DECOMPRESS 0x4F0400u
#define KI_CALLBACK_JPEG_COMPRESS 0x4F0401u

KI_API KtStatus KiEntryDriverJPG(KtNat32 query, _data *answer);

/* The image's 24-bit RGB pixels as JPEG data in a new block of the kernel's
 * allocator, which the caller frees; both outputs are null and 0 on failure
 * (0x40000002 for a side of 0 or above 65535, 0x12 for an image of another kind,
 * 2 when the library fails). */
KI_API KtStatus KiDriverJPGCompress(KtImage *image, void **data, KtNat32 *size);
/* Decodes JPEG data into the image's pixels; the image's size must be the JPEG's
 * and its pixels 24-bit RGB. 0, or 2. */
KI_API KtStatus KiDriverJPGDecompress(const void *data, KtNat32 size, KtImage *image);

#endif /* KI_KIDRVJPG_H */
