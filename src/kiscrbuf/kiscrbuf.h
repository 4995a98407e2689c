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
/* dst takes src's fields and a copy of its planes; out of memory, dst is left as it was. */
KI_API KtStatus KiScreenBufferCopyContents(_KtScreenBuffer *dst, _KtScreenBuffer *src);
/* A view of a screen buffer: a record of its own (sub-image, controls) sharing the
 * buffer's planes, for one thread to address its own part of the pixels while others
 * use the same planes through other views. Null for a buffer that is not valid or
 * without memory. Destroy a view with KsScreenBufferViewDestroy only, before the
 * buffer it shows; KiScreenBufferDestroy refuses a view. */
KI_API _KtScreenBuffer *KsScreenBufferView(_KtScreenBuffer *sb);
KI_API KtStatus KsScreenBufferViewDestroy(_KtScreenBuffer *view);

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

/* ---- regions -------------------------------------------------------------------------------------
 * A set of pixels held as horizontal spans, row by row (rows and columns absolute), each
 * span with a 32-bit data word. Adding a span takes over every column it covers; a span
 * cut at its start keeps its data counting from its new first column (data plus the
 * columns cut), so the data of any column is the span's data plus its distance from the
 * span's first column. Regions belong to their creator, not to a screen buffer; the
 * walk and the pixel count clip to the current screen buffer's sub-image. */
typedef struct _KtScreenBufferRegion _KtScreenBufferRegion;
typedef _KtScreenBufferRegion *KtScreenBufferRegion;

/* Enquiries of KiScreenBufferRegionEnquire. */
#define KI_SCREEN_BUFFER_REGION_BOUNDS 0x450006u   /* KtNat32 * (type 13): x min, x max, row min, row max */
#define KI_SCREEN_BUFFER_REGION_KIND 0x450007u     /* KtEnum 0x450002 */
#define KI_SCREEN_BUFFER_REGION_PIXELS 0x450008u   /* KtNat32: pixels inside the current sub-image */
#define KI_SCREEN_BUFFER_REGION_SPANS 0x450002u    /* the kind's value */
/* The walk's status (KiScreenBufferRegionSpanAccessNext). */
#define KI_SCREEN_BUFFER_REGION_END 0x450001u
#define KI_SCREEN_BUFFER_REGION_SPAN 0x450002u
#define KI_SCREEN_BUFFER_REGION_ACCESSES 10u       /* walks open at once on one region */

KI_API _KtScreenBufferRegion *KiScreenBufferRegionCreate(void);
KI_API KtStatus KiScreenBufferRegionDestroy(_KtScreenBufferRegion *region);
/* 0, or 0x20000006 with the region unchanged. The columns may come in either order. */
KI_API KtStatus KiScreenBufferRegionAddSpan(_KtScreenBufferRegion *region, KtInt32 row, KtInt32 x0, KtInt32 x1,
                                            KtInt32 data);
/* 1 when one span of the row holds every column x0..x1, else 0. */
KI_API KtBoolean KiScreenBufferRegionContainsSpan(_KtScreenBufferRegion *region, KtInt32 row, KtInt32 x0,
                                                  KtInt32 x1);
KI_API KtBoolean KiScreenBufferRegionContainsPixel(_KtScreenBufferRegion *region, KtInt32 x, KtInt32 row);
/* The data of the query's first column in the span it meets (negative distances when the
 * query starts before the span); 2 when it meets none. */
KI_API KtStatus KiScreenBufferRegionGetSpanData(_KtScreenBufferRegion *region, KtInt32 row, KtInt32 x0, KtInt32 x1,
                                                KtInt32 *data);
KI_API KtStatus KiScreenBufferRegionGetSpanByPixel(_KtScreenBufferRegion *region, KtInt32 x, KtInt32 row,
                                                   KtInt32 *x0, KtInt32 *x1);
KI_API KtStatus KiScreenBufferRegionEnquire(_KtScreenBufferRegion *region, KtNat32 what, _data *value);
/* A walk: begin reserves a handle 1..10 (0 and status 2 when all are in use), next
 * answers the spans one by one with status 0x450002 and then 0x450001 at the end, end
 * frees the handle. */
KI_API KtStatus KiScreenBufferRegionAccessBegin(_KtScreenBufferRegion *region, KtNat32 *handle);
KI_API KtStatus KiScreenBufferRegionSpanAccessNext(_KtScreenBufferRegion *region, KtNat32 handle, KtInt32 *row,
                                                   KtInt32 *x0, KtInt32 *x1, KtInt32 *data, KtNat32 *status);
KI_API KtStatus KiScreenBufferRegionAccessEnd(_KtScreenBufferRegion *region, KtNat32 handle);
KI_API _KtScreenBufferRegion *KiScreenBufferRegionCopy(_KtScreenBufferRegion *region);
/* Set operations into a (whose handle stays valid); spans they make carry data 0. */
KI_API KtStatus KiScreenBufferRegionUnion(_KtScreenBufferRegion *a, _KtScreenBufferRegion *b);
KI_API KtStatus KiScreenBufferRegionDifference(_KtScreenBufferRegion *a, _KtScreenBufferRegion *b);
KI_API KtStatus KiScreenBufferRegionIntersection(_KtScreenBufferRegion *a, _KtScreenBufferRegion *b);

/* ---- data descriptions and extra planes -----------------------------------------------------------
 * A data description lists the named fields of one per-pixel record (a type and a count
 * each); names 0 to 17 have built-in descriptions, callers' own names start at 20. An
 * extra plane is a paged store of such records for the pixels of a region: the region's
 * data word of a span is the element index of the span's first pixel. Planes live in one
 * table of the module (callers keep their ids unique) and are charged to a screen
 * buffer's memory (null: the current one). */
#define KI_SCREEN_BUFFER_PLANE_PAGE 4096u
#define KI_SCREEN_BUFFER_FIRST_DATA_NAME 20

KI_API KtStatus KiScreenBufferGetNextDataName(KtInt32 *name);
/* The new description's id; 0 when it cannot be entered, 0x20000006 without memory. */
KI_API KtInt32 KiScreenBufferDataDescCreate(KtInt32 count, const KtInt32 *names, const KtType *types,
                                            const KtInt32 *counts, const KtInt32 *extras);
/* A new description copied from the built-in one of a name; 0 for a name without one. */
KI_API KtInt32 KiScreenBufferDataDescCreateFromName(KtInt32 name);
KI_API KtStatus KiScreenBufferDataDescDestroy(KtInt32 id);
/* Appends to a every entry of b whose name a lacks. */
KI_API KtStatus KiScreenBufferDataDescUnion(KtInt32 a, KtInt32 b);
/* 1 when every name of a occurs in b, 0 when not; a failure status for an unknown id. */
KI_API KtStatus KiScreenBufferDataDescIsSubSet(KtInt32 a, KtInt32 b);
/* The entries in four arrays held by the calling thread's module context until its next
 * enquiry. */
KI_API KtStatus KiScreenBufferDataDescEnquire(KtInt32 id, KtInt32 *count, KtInt32 **names, KtType **types,
                                              KtInt32 **counts, KtInt32 **extras);

KI_API KtStatus KiScreenBufferPlaneGetNextId(_KtScreenBuffer *sb, KtInt32 *id);
KI_API KtStatus KiScreenBufferPlaneCreate(_KtScreenBuffer *sb, void *owner, KtInt32 id, KtInt32 description);
KI_API KtStatus KiScreenBufferPlaneAllocateData(_KtScreenBuffer *sb, void *owner, KtInt32 id);
KI_API KtStatus KiScreenBufferPlaneDeallocateData(_KtScreenBuffer *sb, void *owner, KtInt32 id);
KI_API KtStatus KiScreenBufferPlaneDestroy(_KtScreenBuffer *sb, void *owner, KtInt32 id);
/* The records of pixels x0..x1 (either order) of a row, one element each. */
KI_API KtStatus KiScreenBufferPlaneSetSpan(_KtScreenBuffer *sb, _KtScreenBufferRegion *region, KtInt32 id,
                                           KtInt32 description, KtInt32 row, KtInt32 x0, KtInt32 x1,
                                           const void *data);
KI_API KtStatus KiScreenBufferPlaneGetSpan(_KtScreenBuffer *sb, _KtScreenBufferRegion *region, KtInt32 id,
                                           KtInt32 description, KtInt32 row, KtInt32 x0, KtInt32 x1, void *out);

#endif /* KI_KISCRBUF_H */
