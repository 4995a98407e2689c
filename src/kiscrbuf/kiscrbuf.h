/*
 * kiscrbuf.h - the screen buffer (module 69): the rendering system's picture in
 * memory, with up to four planes per pixel (colour, alpha, depth and an 8-bit
 * counter that also serves as stencil), a sub-image, storage precisions, pixel and
 * row access, the pixel pipeline that row writes may run through (accumulation,
 * alpha blending, depth and stencil tests), exchange with images, and the
 * interposition that stores every row a renderer sends to the current image
 * driver while a screen buffer is current.
 *
 * Columns and rows of pixels are absolute image coordinates; the row argument of
 * the row functions counts from the first row of the sub-image. A row covers the
 * sub-image's columns x0..x1.
 */
#ifndef KI_KISCRBUF_H
#define KI_KISCRBUF_H

#include "ki_types.h"
#include "ki_image.h"

#define KI_MODULE_SCREEN_BUFFER 69u

typedef struct _KtScreenBuffer _KtScreenBuffer;
typedef _KtScreenBuffer *KtScreenBuffer;

/* Plane selector (a bitfield). */
typedef KtBitfield KtScreenBufferVal;
#define KI_SCREEN_BUFFER_COLOUR 0x1u
#define KI_SCREEN_BUFFER_ALPHA 0x2u
#define KI_SCREEN_BUFFER_DEPTH 0x4u
#define KI_SCREEN_BUFFER_COUNTER 0x8u
#define KI_SCREEN_BUFFER_ALL_PLANES 0xFu

/* Storage precisions. */
#define KI_SCREEN_BUFFER_PRECISION_FLOAT 0x450001u /* one float per component */
#define KI_SCREEN_BUFFER_PRECISION_RGBE 0x450002u  /* one shared-exponent word per pixel (colour) */
#define KI_SCREEN_BUFFER_PRECISION_NAT8 0x450003u  /* one byte per component */

/* Initial values of freshly allocated planes: colour 0, alpha 1, counter 0 and this depth. */
#define KI_SCREEN_BUFFER_DEPTH_CLEAR 1.0e20f

/* Controls of one screen buffer (KiScreenBufferSetControl / GetControl). */
#define KI_CONTROL_SCREEN_BUFFER_WIDTH 0x450001u           /* KtNat32 */
#define KI_CONTROL_SCREEN_BUFFER_HEIGHT 0x450002u          /* KtNat32 */
#define KI_CONTROL_SCREEN_BUFFER_ACCUMULATE 0x450003u      /* KtBoolean */
#define KI_CONTROL_SCREEN_BUFFER_DEPTH_TEST 0x450004u      /* KtBoolean, needs the depth plane */
#define KI_CONTROL_SCREEN_BUFFER_ALPHA_BLEND 0x450005u     /* KtBoolean, needs the alpha plane */
#define KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_WEIGHT 0x450007u /* KtFloat */
#define KI_CONTROL_SCREEN_BUFFER_STENCIL_TEST 0x450008u    /* KtBoolean, needs the counter plane */
#define KI_CONTROL_SCREEN_BUFFER_STENCIL_REFERENCE 0x450009u /* KtNat8 */
#define KI_CONTROL_SCREEN_BUFFER_STENCIL_MASK 0x45000Au    /* KtNat8 */
#define KI_CONTROL_SCREEN_BUFFER_ACCUMULATE_OP 0x45000Bu   /* KtEnum */
#define KI_CONTROL_SCREEN_BUFFER_STENCIL_FUNCTION 0x45000Du /* KtEnum */
#define KI_CONTROL_SCREEN_BUFFER_STENCIL_PASS_OP 0x45000Fu /* KtEnum */
#define KI_CONTROL_SCREEN_BUFFER_STENCIL_FAIL_OP 0x450010u /* KtEnum */
#define KI_CONTROL_SCREEN_BUFFER_MEMORY 0x450011u          /* KtNat32, read-only */
#define KI_CONTROL_SCREEN_BUFFER_EXTRA_MEMORY 0x450012u    /* KtNat32, read-only */
#define KI_CONTROL_SCREEN_BUFFER_SIZE 0x450013u            /* pointer to width and height, set only */
#define KI_CONTROL_SCREEN_BUFFER_FLAGS 0x450014u           /* KtBitfield */

/* Flags (control 0x450014). */
#define KI_SCREEN_BUFFER_FLAG_SIZE_COMPLETE 0x1u
#define KI_SCREEN_BUFFER_FLAG_SUB_IMAGE_SET 0x2u
#define KI_SCREEN_BUFFER_FLAG_WIDTH_SET 0x4u
#define KI_SCREEN_BUFFER_FLAG_HEIGHT_SET 0x8u
#define KI_SCREEN_BUFFER_FLAG_WHOLE_IMAGE 0x10u   /* later allocations cover the whole image */
#define KI_SCREEN_BUFFER_FLAG_SUB_IMAGE_ONLY 0x20u /* the planes hold only the sub-image */

/* Operation and function codes of the pipeline. */
#define KI_SCREEN_BUFFER_OP_NONE 0x450000u
#define KI_SCREEN_BUFFER_ACCUMULATE_WEIGHTED 0x450001u /* stored += incoming x weight */
#define KI_SCREEN_BUFFER_ACCUMULATE_SAMPLE 0x450002u   /* running mean over n samples */
#define KI_SCREEN_BUFFER_ACCUMULATE_ADD 0x450003u      /* stored += incoming */
#define KI_SCREEN_BUFFER_STENCIL_NEVER 0x450001u       /* every pixel fails */
#define KI_SCREEN_BUFFER_STENCIL_EQUAL 0x450004u       /* counter == reference AND mask */
#define KI_SCREEN_BUFFER_STENCIL_SET 0x450004u         /* counter = reference AND mask */
#define KI_SCREEN_BUFFER_STENCIL_INCREMENT 0x450008u   /* counter + 1, 255 wraps to 0 */

/* Module controls (KiControlSet / KiControlGet, KtBoolean). */
#define KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT 0x450064u          /* nothing reaches the driver */
#define KI_CONTROL_SCREEN_BUFFER_NO_ROW_FORWARDING 0x450401u  /* rows are stored, not passed on */

/* Process: the depth of the scene into the current screen buffer's depth plane. */
#define KI_PROCESS_SCREEN_BUFFER_RENDER_DEPTH 0x450001u

/* Call-back ids of the functions other modules reach by id. */
#define KI_CB_SCREEN_BUFFER_GET 0x450001u
#define KI_CB_SCREEN_BUFFER_SET_CONTROL 0x450002u
#define KI_CB_SCREEN_BUFFER_GET_CONTROL 0x450003u
#define KI_CB_SCREEN_BUFFER_SET_PIXEL 0x450004u
#define KI_CB_SCREEN_BUFFER_GET_PIXEL 0x450005u
#define KI_CB_SCREEN_BUFFER_CHECK_CONTENTS 0x450006u
#define KI_CB_SCREEN_BUFFER_SET 0x450421u

KI_API KtStatus KiEntryScreenBuffer(KtNat32 query, _data *answer);

/* ---- creation and storage ---------------------------------------------------------- */
KI_API _KtScreenBuffer *KiScreenBufferCreate(void);
KI_API KtStatus KiScreenBufferDestroy(_KtScreenBuffer *sb);
KI_API KtStatus KiScreenBufferAllocateData(_KtScreenBuffer *sb, KtScreenBufferVal planes);
KI_API KtStatus KiScreenBufferDeallocateData(_KtScreenBuffer *sb, KtScreenBufferVal planes);
KI_API KtStatus KiScreenBufferCheckContents(_KtScreenBuffer *sb, KtScreenBufferVal *contents);
KI_API _KtScreenBuffer *KiScreenBufferCopy(_KtScreenBuffer *sb);
KI_API KtStatus KiScreenBufferCopyContents(_KtScreenBuffer *dst, _KtScreenBuffer *src);

/* ---- controls, sub-image and precision ----------------------------------------------- */
KI_API KtStatus KiScreenBufferSetControl(_KtScreenBuffer *sb, KtNat32 id, _data *value);
KI_API KtStatus KiScreenBufferGetControl(_KtScreenBuffer *sb, KtNat32 id, _data *value);
/* rect: x0, x1, y0, y1, inclusive. */
KI_API KtStatus KiScreenBufferSetSubImage(_KtScreenBuffer *sb, const KtNat32 *rect);
KI_API KtStatus KiScreenBufferGetSubImage(_KtScreenBuffer *sb, KtNat32 *rect);
KI_API KtStatus KiScreenBufferSetPrecision(_KtScreenBuffer *sb, KtScreenBufferVal planes, KtEnum precision);
KI_API KtStatus KiScreenBufferGetPrecision(_KtScreenBuffer *sb, KtScreenBufferVal planes, KtEnum *precision);

/* ---- clearing and pixels --------------------------------------------------------------------
 * Values: colour a KtColour (type 7), alpha and depth a KtFloat (type 3), the counter a
 * KtNat32 (type 2, its low byte). */
KI_API KtStatus KiScreenBufferClear(_KtScreenBuffer *sb, KtScreenBufferVal planes, const _data *value);
KI_API KtStatus KiScreenBufferSetPixel(_KtScreenBuffer *sb, KtScreenBufferVal planes, KtNat32 x, KtNat32 y,
                                       const _data *value);
KI_API KtStatus KiScreenBufferGetPixel(_KtScreenBuffer *sb, KtScreenBufferVal planes, KtNat32 x, KtNat32 y,
                                       _data *value);

/* ---- rows: RGB, RGBA, RGBZ and RGBAZ floats per pixel, or three bytes ------------------------ */
KI_API KtStatus KiScreenBufferSetScanRGBFloat(_KtScreenBuffer *sb, KtNat32 row, const KtFloat *data);
KI_API KtStatus KiScreenBufferGetScanRGBFloat(_KtScreenBuffer *sb, KtNat32 row, KtFloat *data);
KI_API KtStatus KiScreenBufferSetScanRGBAFloat(_KtScreenBuffer *sb, KtNat32 row, const KtFloat *data);
KI_API KtStatus KiScreenBufferGetScanRGBAFloat(_KtScreenBuffer *sb, KtNat32 row, KtFloat *data);
KI_API KtStatus KiScreenBufferSetScanRGBZFloat(_KtScreenBuffer *sb, KtNat32 row, const KtFloat *data);
KI_API KtStatus KiScreenBufferGetScanRGBZFloat(_KtScreenBuffer *sb, KtNat32 row, KtFloat *data);
KI_API KtStatus KiScreenBufferSetScanRGBAZFloat(_KtScreenBuffer *sb, KtNat32 row, const KtFloat *data);
KI_API KtStatus KiScreenBufferGetScanRGBAZFloat(_KtScreenBuffer *sb, KtNat32 row, KtFloat *data);
KI_API KtStatus KiScreenBufferSetScanRGBNat8(_KtScreenBuffer *sb, KtNat32 row, const KtNat8 *data);
KI_API KtStatus KiScreenBufferGetScanRGBNat8(_KtScreenBuffer *sb, KtNat32 row, KtNat8 *data);

/* ---- images ------------------------------------------------------------------------------------- */
KI_API KtImage *KiScreenBufferCreateImage(_KtScreenBuffer *sb);
KI_API KtStatus KiScreenBufferCopyImage(_KtScreenBuffer *sb, KtImage *image);
KI_API _KtScreenBuffer *KiScreenBufferReadImage(const char *name);

/* ---- the current screen buffer and the driver ----------------------------------------------------- */
KI_API KtStatus KiScreenBufferSet(_KtScreenBuffer *sb);
KI_API _KtScreenBuffer *KiScreenBufferGet(void);
KI_API KtStatus KiScreenBufferDisplay(_KtScreenBuffer *sb);

#endif /* KI_KISCRBUF_H */
