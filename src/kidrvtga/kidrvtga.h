/*
 * kidrvtga.h - the TGA file driver module (39): writes 24-bit true-colour
 * Truevision TGA files, plain or run-length encoded, with a version 2 extension
 * area and footer, and reads the colour-mapped and true-colour kinds (8-bit
 * indices; 16-, 24- and 32-bit pixels; plain or run-length) into images.
 */
#ifndef KI_KIDRVTGA_H
#define KI_KIDRVTGA_H

#include "ki_types.h"

#define KI_MODULE_DRIVER_TGA 39u

/* KI_CONTROL_DRIVER_COMPRESSION of this driver. */
#define KI_TGA_COMPRESSION_NONE 0
#define KI_TGA_COMPRESSION_RLE 1

/* Sizes of the file's parts. */
#define KI_TGA_HEADER_SIZE 18
#define KI_TGA_EXTENSION_SIZE 495
#define KI_TGA_FOOTER_SIZE 26

KI_API KtStatus KiEntryDriverTga(KtNat32 query, _data *answer);

#endif /* KI_KIDRVTGA_H */
