/*
 * kidrvtif.h - the TIFF file driver module (40): writes baseline RGB files of 8
 * bits a sample, one row a strip, plain or PackBits, little-endian; reads RGB,
 * RGBA, greyscale and palette files of 8 bits a sample in strips, plain, PackBits
 * or (when allowed) LZW, in either byte order.
 */
#ifndef KI_KIDRVTIF_H
#define KI_KIDRVTIF_H

#include "ki_types.h"

#define KI_MODULE_DRIVER_TIF 40u

/* Controls of the module (its own ids). */
#define KI_CONTROL_TIFF_OPTION 0x280001u    /* KtEnum: only 1 is taken; nothing reads it */
#define KI_CONTROL_TIFF_LZW_INPUT 0x280002u /* KtInt32: non-zero lets LZW files be read */

/* KI_CONTROL_DRIVER_COMPRESSION of this driver. */
#define KI_TIFF_COMPRESSION_NONE 0
#define KI_TIFF_COMPRESSION_PACKBITS 1

KI_API KtStatus KiEntryDriverTif(KtNat32 query, _data *answer);

#endif /* KI_KIDRVTIF_H */
