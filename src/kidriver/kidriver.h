/*
 * kidriver.h - the image-driver module (26): driver objects made from entry
 * functions, their call-back protocol, the dispatch functions that reach the
 * current (or a given) driver, line clipping, copying images to drivers and
 * Base64 text. Images themselves are declared in ki_image.h.
 */
#ifndef KI_KIDRIVER_H
#define KI_KIDRIVER_H

#include "ki_types.h"
#include "ki_image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#define KI_MODULE_DRIVER 26u

/* ---- driver call-back ids: one slot of a driver object each ----------------- */
#define KI_CALLBACK_DRIVER_DISPLAY_BEGIN 0x1A0001u
#define KI_CALLBACK_DRIVER_DISPLAY_END 0x1A0002u
#define KI_CALLBACK_DRIVER_IMAGE_BEGIN 0x1A0003u
#define KI_CALLBACK_DRIVER_IMAGE_END 0x1A0004u
#define KI_CALLBACK_DRIVER_PRIM_BEGIN 0x1A0005u
#define KI_CALLBACK_DRIVER_PRIM_END 0x1A0006u
#define KI_CALLBACK_DRIVER_CLEAR 0x1A0007u
#define KI_CALLBACK_DRIVER_COLOUR_INDEX 0x1A0008u
#define KI_CALLBACK_DRIVER_BG_COLOUR_INDEX 0x1A0009u
#define KI_CALLBACK_DRIVER_COLOUR_RGB_NAT8 0x1A000Au
#define KI_CALLBACK_DRIVER_BG_COLOUR_RGB_NAT8 0x1A000Bu
#define KI_CALLBACK_DRIVER_COLOUR_RGB_FLOAT 0x1A000Cu
#define KI_CALLBACK_DRIVER_BG_COLOUR_RGB_FLOAT 0x1A000Du
#define KI_CALLBACK_DRIVER_SCAN_INDEX 0x1A000Eu
#define KI_CALLBACK_DRIVER_SCAN_RGB_NAT8 0x1A000Fu
#define KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT 0x1A0010u
#define KI_CALLBACK_DRIVER_POINT2 0x1A0011u
#define KI_CALLBACK_DRIVER_POINT3 0x1A0012u
#define KI_CALLBACK_DRIVER_POINT4 0x1A0013u
#define KI_CALLBACK_DRIVER_GET_COLOUR_CELL 0x1A0015u
#define KI_CALLBACK_DRIVER_TEXT_INPUT 0x1A0016u
#define KI_CALLBACK_DRIVER_TEXT_OUTPUT 0x1A0017u
#define KI_CALLBACK_DRIVER_INPUT_DATA 0x1A0018u
#define KI_CALLBACK_DRIVER_INPUT_TEST 0x1A0019u
#define KI_CALLBACK_DRIVER_CHECK_INTERRUPT 0x1A001Au
#define KI_CALLBACK_DRIVER_GEOMETRY 0x1A001Bu
#define KI_CALLBACK_DRIVER_LINE2 0x1A001Cu
#define KI_CALLBACK_DRIVER_LINE3 0x1A001Du
#define KI_CALLBACK_DRIVER_LINE4 0x1A001Eu
#define KI_CALLBACK_DRIVER_EDGE_FLAG 0x1A001Fu
#define KI_CALLBACK_DRIVER_IMAGE_TYPE 0x1A0020u
#define KI_CALLBACK_DRIVER_POLYGON3 0x1A0021u
#define KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE 0x1A0022u
#define KI_CALLBACK_DRIVER_REFRESH 0x1A0023u
#define KI_CALLBACK_DRIVER_GET_POINTING_DEVICE 0x1A0024u
#define KI_CALLBACK_DRIVER_NEXT_POINTING_DEVICE 0x1A0025u
#define KI_CALLBACK_DRIVER_RESET 0x1A0026u
#define KI_CALLBACK_DRIVER_CONTROL_GET 0x1A0027u
#define KI_CALLBACK_DRIVER_CONTROL_SET 0x1A0028u
#define KI_CALLBACK_DRIVER_CALL_BACK 0x1A0029u
#define KI_CALLBACK_DRIVER_ENTRY 0x1A002Au
#define KI_CALLBACK_DRIVER_RT_INITIALISE 0x1A002Bu
#define KI_CALLBACK_DRIVER_RT_TERMINATE 0x1A002Cu
#define KI_CALLBACK_DRIVER_SET_COLOUR_CELLS 0x1A002Du
#define KI_CALLBACK_DRIVER_BITBLT 0x1A002Eu
#define KI_CALLBACK_DRIVER_PRIM_GEOMETRY 0x1A002Fu
#define KI_CALLBACK_DRIVER_EDGE_GEOMETRY 0x1A0030u
#define KI_CALLBACK_DRIVER_UPDATE 0x1A0031u
#define KI_CALLBACK_DRIVER_SCAN_RGBA_FLOAT 0x1A0032u
#define KI_CALLBACK_DRIVER_LINE_THICKNESS 0x1A0033u
#define KI_CALLBACK_DRIVER_LINE_PATTERN 0x1A0034u
#define KI_CALLBACK_DRIVER_IMAGE_READ 0x1A0035u /* a module hook, not a driver slot */
#define KI_CALLBACK_DRIVER_IMAGE_BEGIN_EXT 0x1A0036u
#define KI_CALLBACK_DRIVER_IMAGE_END_EXT 0x1A0037u
#define KI_CALLBACK_DRIVER_IMAGE_EXT 0x1A0038u
#define KI_CALLBACK_DRIVER_CHANNEL_SUPPORTED 0x1A0039u
#define KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8 0x1A003Au

#define KI_CALLBACK_DRIVER_FIRST KI_CALLBACK_DRIVER_DISPLAY_BEGIN
#define KI_CALLBACK_DRIVER_LAST KI_CALLBACK_DRIVER_SCAN_RGBA_NAT8

/* ---- control keys of the driver family -------------------------------------- */
#define KI_CONTROL_DRIVER_NAME 0x1A0001u
#define KI_CONTROL_DRIVER_DESCRIPTION 0x1A0002u
#define KI_CONTROL_DRIVER_FILE_SUFFIX 0x1A0003u
#define KI_CONTROL_DRIVER_TITLE 0x1A0004u
#define KI_CONTROL_DRIVER_NBUFFERS 0x1A0005u
#define KI_CONTROL_DRIVER_BUFFER 0x1A0006u
#define KI_CONTROL_DRIVER_GAMMA 0x1A0007u
#define KI_CONTROL_DRIVER_CONVERSION 0x1A0008u
#define KI_CONTROL_DRIVER_WIDTH 0x1A0009u
#define KI_CONTROL_DRIVER_HEIGHT 0x1A000Au
#define KI_CONTROL_DRIVER_BUFFERING 0x1A000Bu
#define KI_CONTROL_DRIVER_CLEAR 0x1A000Cu
#define KI_CONTROL_DRIVER_FILE 0x1A000Du
#define KI_CONTROL_DRIVER_IMAGE 0x1A000Eu
#define KI_CONTROL_DRIVER_XOFFSET 0x1A000Fu
#define KI_CONTROL_DRIVER_YOFFSET 0x1A0010u
#define KI_CONTROL_DRIVER_MODE 0x1A0011u
#define KI_CONTROL_DRIVER_WINDOW 0x1A0012u
#define KI_CONTROL_DRIVER_COLOUR_MAP 0x1A0013u
#define KI_CONTROL_DRIVER_RGB_BASE 0x1A0014u
#define KI_CONTROL_DRIVER_RGB_SIZE 0x1A0015u
#define KI_CONTROL_DRIVER_RGB_R_MULT 0x1A0016u
#define KI_CONTROL_DRIVER_RGB_G_MULT 0x1A0017u
#define KI_CONTROL_DRIVER_RGB_B_MULT 0x1A0018u
#define KI_CONTROL_DRIVER_DITHER_AMP 0x1A0019u
#define KI_CONTROL_DRIVER_MAKE_CHILD 0x1A001Au
#define KI_CONTROL_DRIVER_GREYSCALE_MIN 0x1A001Bu
#define KI_CONTROL_DRIVER_COMPRESSION 0x1A001Cu
#define KI_CONTROL_DRIVER_SET_AT_ORIGIN 0x1A001Du
#define KI_CONTROL_DRIVER_PALETTE_CELLS 0x1A001Eu
#define KI_CONTROL_DRIVER_CAPABILITY 0x1A001Fu
#define KI_CONTROL_DRIVER_LOGICAL_UNITS 0x1A0020u
#define KI_CONTROL_DRIVER_SCALE 0x1A0021u
#define KI_CONTROL_DRIVER_RGB_R_MASK 0x1A0023u
#define KI_CONTROL_DRIVER_RGB_G_MASK 0x1A0024u
#define KI_CONTROL_DRIVER_RGB_B_MASK 0x1A0025u
#define KI_CONTROL_DRIVER_RT_REFRESH 0x1A0026u
#define KI_CONTROL_DRIVER_FORMAT_NAME 0x1A002Eu /* a file driver's format ("TIFF"); asked of the driver */
#define KI_CONTROL_DRIVER_DEFER_DECODE 0x1A002Fu
#define KI_CONTROL_DRIVER_KEEP_ENCODED 0x1A0030u
#define KI_CONTROL_DRIVER_TRACK_REGION 0x1A0031u
#define KI_CONTROL_DRIVER_TEXT_PUSH 0x1A0100u

/* Capability bits (KI_CONTROL_DRIVER_CAPABILITY). */
#define KI_DRIVER_CAPABILITY_DISPLAY 0x4u
#define KI_DRIVER_CAPABILITY_EXT_SIZED 0x8u

/* Statuses of driver calls beside the common ones. */
#define KI_DRIVER_NOT_HANDLED 0x100u  /* not handled here; not a failure */
#define KI_DRIVER_WRONG_STATE 0x10u
#define KI_DRIVER_NO_PUSH 0x22u       /* the driver stack could not grow */

/* Image types (KI_CALLBACK_DRIVER_IMAGE_TYPE). */
#define KI_DRIVER_IMAGE_TYPE_RASTER 2

/* Image primitives: the code's bits 0xEE00 select the primitive; bit 0x2 marks
 * image points (the record's first word), bit 0x4 screen points (its second word)
 * and bit 0x8 a form the drawing drivers refuse; bits 0x100 and 0x1000 are ignored. */
#define KI_IMAGE_PRIM_SELECT 0xEE00u
#define KI_IMAGE_PRIM_KIND_MASK 0xE00u /* the kind of polygons and polylines */
#define KI_IMAGE_PRIM_POLYGON 0x200u   /* also 0x600 */
#define KI_IMAGE_PRIM_POLYLINE 0x400u
#define KI_IMAGE_PRIM_CIRCLE 0x2000u
#define KI_IMAGE_PRIM_CIRCLE_FILL 0x2200u
#define KI_IMAGE_PRIM_ELLIPSE 0x4000u
#define KI_IMAGE_PRIM_ELLIPSE_FILL 0x4200u
#define KI_IMAGE_PRIM_ARC 0x8000u
#define KI_IMAGE_PRIM_IMAGE_POINTS 0x2u
#define KI_IMAGE_PRIM_SCREEN_POINTS 0x4u
#define KI_IMAGE_PRIM_UNSUPPORTED 0x8u

/* The points of an image primitive. The module's own conversions hand over an
 * array of pointers to image points; the in-memory driver reads the first word as
 * the primitive's numbers: count pairs (x, y) of KtInt32 for polygons and
 * polylines, KtInt32 cx, cy, r for circles, cx, cy, rx, ry for ellipses, and
 * KtFloat cx, cy, rx, ry, start and end angle (degrees) for arcs. */
typedef struct {
  union {
    KtInt32 **image;      /* pointers to image points (two KtInt32 each) */
    const void *values;   /* the in-memory driver's numbers */
  };
  KtHPoint **screen; /* pointers to homogeneous screen points */
} KtImagePrimitivePoints;

/* ---- colour index utilities ----------------------------------------------------- */
/* Display formats. */
#define KI_DISPLAY_TRUE_COLOUR 1
#define KI_DISPLAY_COLOUR_CUBE 3
#define KI_DISPLAY_GREY_RAMP 4
#define KI_DISPLAY_PACKED_RGB 6

/* Conversion methods (KI_CONTROL_DRIVER_CONVERSION). */
#define KI_CONVERSION_DEFAULT 0
#define KI_CONVERSION_DITHER_RGB 1
#define KI_CONVERSION_FS_RGB 2
#define KI_CONVERSION_FS_NOISE_RGB 3
#define KI_CONVERSION_GREYSCALE 5
#define KI_CONVERSION_NEAREST_RGB 6
#define KI_CONVERSION_ORDERED_RGB 7

/* The channel image record of extended image output. */
typedef struct {
  KtInt32 xmin, xmax, ymin, ymax; /* inclusive picture rectangle */
  KtInt32 flush;                  /* non-zero: deliver completed rows at once */
  KtInt32 format;                 /* 0 8-bit RGB, 3 float RGB, 4 float RGBA, 5 8-bit RGBA */
  KtInt32 extra;                  /* passed through */
} KtChannelImage;

/* ---- driver objects ------------------------------------------------------------ */
typedef struct _KtDriver _KtDriver;

/* Call-back forms of the driver slots (the table of ids above). */
typedef KtStatus (*KtDriverFunc)(void);
typedef KtStatus (*KtDriverImageBeginFunc)(KtInt32 xmin, KtInt32 xmax, KtInt32 ymin, KtInt32 ymax);
typedef KtStatus (*KtDriverPointerFunc)(void *argument);
typedef KtStatus (*KtDriverIndexFunc)(KtNat32 index);
typedef KtStatus (*KtDriverColourNat8Func)(const KtNat8 *rgb);
typedef KtStatus (*KtDriverColourFloatFunc)(const KtColour *colour);
typedef KtStatus (*KtDriverScanIndexFunc)(KtInt32 y, const KtNat32 *row);
typedef KtStatus (*KtDriverScanNat8Func)(KtInt32 y, const KtNat8 *row);
typedef KtStatus (*KtDriverScanFloatFunc)(KtInt32 y, const KtColour *row);
typedef KtStatus (*KtDriverScanFloat4Func)(KtInt32 y, const KtColour4 *row);
typedef KtStatus (*KtDriverPoint2Func)(const KtInt32 *point);
typedef KtStatus (*KtDriverPoint3Func)(const KtPoint *point);
typedef KtStatus (*KtDriverPoint4Func)(const KtHPoint *point);
typedef KtInt32 (*KtDriverTextInputFunc)(char *buffer, KtInt32 size);
typedef KtStatus (*KtDriverTextOutputFunc)(const char *text);
typedef KtStatus (*KtDriverImageFunc)(KtImage *image);
typedef KtStatus (*KtDriverLine2Func)(const KtInt32 *from, const KtInt32 *to);
typedef KtStatus (*KtDriverLine3Func)(const KtPoint *from, const KtPoint *to);
typedef KtStatus (*KtDriverLine4Func)(const KtHPoint *from, const KtHPoint *to);
typedef KtStatus (*KtDriverEdgeFlagFunc)(KtBitfield flags);
typedef KtStatus (*KtDriverImageTypeFunc)(KtInt32 type);
typedef KtStatus (*KtDriverPolygon3Func)(void *a, void *b, void *c);
typedef KtStatus (*KtDriverImagePrimitiveFunc)(KtBitfield flags, KtInt32 count, const KtImagePrimitivePoints *points);
typedef KtStatus (*KtDriverPointer3Func)(void *a, void *b, void *c);
typedef KtStatus (*KtDriverPointer4Func)(void *a, void *b, void *c, void *d);
typedef KtStatus (*KtDriverColourCellsFunc)(void *unused, KtNat32 **cells, KtNat32 count);
typedef KtImage *(*KtDriverBitBltFunc)(KtImage *image);
typedef KtStatus (*KtDriverPointer2Func)(void *a, void *b);
typedef KtStatus (*KtDriverLineThicknessFunc)(KtFloat thickness);
typedef KtStatus (*KtDriverLinePatternFunc)(const KtFloat *runs, KtInt32 pairs);
typedef KtStatus (*KtDriverImageBeginExtFunc)(const KtChannelImage *record, void *channel);
typedef KtStatus (*KtDriverImageEndExtFunc)(void *channel);
typedef KtStatus (*KtDriverImageExtFunc)(void *channel, KtInt32 x, KtInt32 y, KtInt32 width, KtInt32 rows,
                                         const void *data);
typedef KtInt32 (*KtDriverChannelSupportedFunc)(KtInt32 format);
typedef KtImage *(*KtDriverImageReadFunc)(const char *name);

/* ---- the module ------------------------------------------------------------------ */
KI_API KtStatus KiEntryDriver(KtNat32 query, _data *answer);

/* ---- driver management ------------------------------------------------------------ */
KI_API _KtDriver *KiDriverCreate(KtModuleEntry entry);
KI_API KtStatus KiDriverDestroy(_KtDriver *driver);
KI_API KtStatus KiDriverSet(_KtDriver *driver);
KI_API _KtDriver *KiDriverGet(void);
KI_API KtStatus KiDriverEnable(_KtDriver *driver);
KI_API _KtDriver *KiDriverFindFromName(const char *name);
/* The names belong to the module and are reused by the next call. */
KI_API KtStatus KiDriverGetList(KtNat32 *count, const char ***names);
/* A null driver is the current one. */
KI_API KtStatus KiDriverSetCallBack(_KtDriver *driver, KtNat32 id, KtFunc function);
KI_API KtFunc KiDriverGetCallBack(_KtDriver *driver, KtNat32 id);

/* ---- dispatch: a null driver is the current-driver copy ----------------------------- */
KI_API KtStatus KiDriverDisplayBegin(_KtDriver *driver);
KI_API KtStatus KiDriverDisplayEnd(_KtDriver *driver);
KI_API KtStatus KiDriverImageBegin(_KtDriver *driver, KtInt32 xmin, KtInt32 xmax, KtInt32 ymin, KtInt32 ymax);
KI_API KtStatus KiDriverImageEnd(_KtDriver *driver);
KI_API KtStatus KiDriverClear(_KtDriver *driver);
KI_API KtStatus KiDriverColourIndex(_KtDriver *driver, KtNat32 index);
KI_API KtStatus KiDriverBGColourIndex(_KtDriver *driver, KtNat32 index);
KI_API KtStatus KiDriverColourRGBNat8(_KtDriver *driver, const KtNat8 *rgb);
KI_API KtStatus KiDriverBGColourRGBNat8(_KtDriver *driver, const KtNat8 *rgb);
KI_API KtStatus KiDriverColourRGBFloat(_KtDriver *driver, const KtColour *colour);
KI_API KtStatus KiDriverBGColourRGBFloat(_KtDriver *driver, const KtColour *colour);
KI_API KtStatus KiDriverScanIndex(_KtDriver *driver, KtInt32 y, const KtNat32 *row);
KI_API KtStatus KiDriverScanRGBNat8(_KtDriver *driver, KtInt32 y, const KtNat8 *row);
KI_API KtStatus KiDriverScanRGBFloat(_KtDriver *driver, KtInt32 y, const KtColour *row);
KI_API KtStatus KiDriverScanRGBAFloat(_KtDriver *driver, KtInt32 y, const KtColour4 *row);
KI_API KtStatus KiDriverScanRGBANat8(_KtDriver *driver, KtInt32 y, const KtNat8 *row);
KI_API KtStatus KiDriverPoint2(_KtDriver *driver, const KtInt32 *point);
KI_API KtStatus KiDriverPoint3(_KtDriver *driver, const KtPoint *point);
KI_API KtStatus KiDriverPoint4(_KtDriver *driver, const KtHPoint *point);
KI_API KtStatus KiDriverGetColourCell(_KtDriver *driver, void *cell);
KI_API KtInt32 KiDriverTextInput(_KtDriver *driver, char *buffer, KtInt32 size);
KI_API KtStatus KiDriverTextOutput(_KtDriver *driver, const char *text);
KI_API KtStatus KiDriverInputData(_KtDriver *driver, KtImage *image);
KI_API KtStatus KiDriverInputTest(_KtDriver *driver, KtImage *image);
KI_API KtStatus KiDriverCheckInterrupt(_KtDriver *driver);
KI_API KtStatus KiDriverGeometry(_KtDriver *driver, void *geometry);
KI_API KtStatus KiDriverLine2(_KtDriver *driver, const KtInt32 *from, const KtInt32 *to);
KI_API KtStatus KiDriverLine3(_KtDriver *driver, const KtPoint *from, const KtPoint *to);
KI_API KtStatus KiDriverLine4(_KtDriver *driver, const KtHPoint *from, const KtHPoint *to);
KI_API KtStatus KiDriverEdgeFlag(_KtDriver *driver, KtBitfield flags);
KI_API KtStatus KiDriverImageType(_KtDriver *driver, KtInt32 type);
KI_API KtStatus KiDriverPolygon3(_KtDriver *driver, void *a, void *b, void *c);
KI_API KtStatus KiDriverImagePrimitive(_KtDriver *driver, KtBitfield flags, KtInt32 count,
                                       const KtImagePrimitivePoints *points);
KI_API KtStatus KiDriverRefresh(_KtDriver *driver);
KI_API KtStatus KiDriverReset(_KtDriver *driver);
KI_API KtStatus KiDriverGetPointingDevice(_KtDriver *driver, void *a, void *b, void *c);
KI_API KtStatus KiDriverNextPointingDevice(_KtDriver *driver, void *a, void *b, void *c, void *d);
KI_API KtStatus KiDriverRtInitialise(_KtDriver *driver);
KI_API KtStatus KiDriverRtTerminate(_KtDriver *driver);
KI_API KtStatus KiDriverSetColourCells(_KtDriver *driver, void *unused, KtNat32 **cells, KtNat32 count);
KI_API KtImage *KiDriverBitBlt(_KtDriver *driver, KtImage *image);
KI_API KtStatus KiDriverPrimGeometry(_KtDriver *driver, void *geometry);
KI_API KtStatus KiDriverEdgeGeometry(_KtDriver *driver, void *a, void *b);
KI_API KtStatus KiDriverUpdate(_KtDriver *driver, KtImage *image);
KI_API KtStatus KiDriverLineThickness(_KtDriver *driver, KtFloat thickness);
KI_API KtStatus KiDriverLinePattern(_KtDriver *driver, const KtFloat *runs, KtInt32 pairs);
KI_API KtStatus KiDriverPackedLinePattern(_KtDriver *driver, KtNat32 pattern, KtFloat scale);
KI_API KtStatus KiDriverGetControl(_KtDriver *driver, KtNat32 key, _data *value);
KI_API KtStatus KiDriverSetControl(_KtDriver *driver, KtNat32 key, _data *value);
KI_API KtStatus KiDriverResizeNotify(KtNat32 width, KtNat32 height);

/* Extended image output: channels of rows in any order. */
KI_API KtStatus KiDriverImageBeginExt(_KtDriver *driver, const KtChannelImage *record, void *channel);
KI_API KtStatus KiDriverImageEndExt(_KtDriver *driver, void *channel);
KI_API KtStatus KiDriverImageExt(_KtDriver *driver, void *channel, KtInt32 x, KtInt32 y, KtInt32 width,
                                 KtInt32 rows, const void *data);
KI_API KtStatus KiDriverChannelSupported(_KtDriver *driver, KtInt32 format, KtInt32 *answer);

/* ---- line clipping (the window of the driver being called) ------------------------- */
KI_API KtStatus KiDriverInitLineClip(KtInt32 xmin, KtInt32 xmax, KtInt32 ymin, KtInt32 ymax);
/* 1 when part of the line is inside (the points are then clipped in place), else 0. */
KI_API KtInt32 KiDriverLineClip(KtInt32 *from, KtInt32 *to);

/* ---- colour index utilities of the driver being called ----------------------------------
 * Initialising installs the conversion of 8-bit RGB rows into index rows in place of
 * the driver's RGB row call-back; terminating puts it back. */
KI_API KtStatus KiDriverInitialiseImageUtils(KtInt32 format);
KI_API KtStatus KiDriverSetImageSize(KtInt32 width, KtInt32 height);
/* The index of one colour, never dithered; 0x10 when the utilities are not initialised. */
KI_API KtNat32 KiDriverIndexFromRGBNat8(const KtNat8 *rgb);
KI_API KtStatus KiDriverTerminateImageUtils(void);
/* A new format or size, the installed conversion staying in place. */
KI_API KtStatus KiDriverUpdateImageUtils(KtInt32 format, KtInt32 width, KtInt32 height);

/* ---- images and drivers -------------------------------------------------------------- */
KI_API KtStatus KiDriverCopyImage(_KtDriver *driver, KtImage *image);
KI_API KtStatus KiImageToDisplayFmt(KtImage *image, KtImage **display);

/* ---- Base64 text (the result is the caller's, freed with KiDeallocate) ---------------- */
KI_API KtStatus KiBase64Encode(KtNat32 length, const void *bytes, char **text);
KI_API KtStatus KiBase64Decode(const char *text, KtNat32 *length, void **bytes);

/* ---- float to 8-bit colour components -------------------------------------------------
 * Below 0 (and not-a-number) gives 0, 1.0 and above 255, otherwise the component
 * times 255 plus 0.5 in double precision, truncated; 8 bits to float is n / 255. */
static inline KtNat8 KsColourFloatToNat8(KtFloat c) {
  KtFloat x = c > 0.0f ? c : 0.0f; /* not-a-number fails the test */
  x = x < 1.0f ? x : 1.0f;
  return (KtNat8)((KtDouble)x * 255.0 + 0.5);
}
static inline KtFloat KsColourNat8ToFloat(KtNat8 n) { return (KtFloat)n / 255.0f; }

/* The same rule over `count` components, four at a time where the processor can. */
static inline void KsColourFloatsToNat8(const KtFloat *in, KtNat8 *out, size_t count) {
  size_t i = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  const __m128d scale = _mm_set1_pd(255.0), half = _mm_set1_pd(0.5);
  for (; i + 16 <= count; i += 16) {
    __m128i q[4];
    int j;
    for (j = 0; j < 4; ++j) {
      /* max gives its second operand for not-a-number: 0 */
      __m128 x = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i + 4 * j), zero), one);
      __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(x), scale), half);
      __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), scale), half);
      q[j] = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
    }
    _mm_storeu_si128((__m128i *)(void *)(out + i),
                     _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3])));
  }
#endif
  for (; i < count; ++i) out[i] = KsColourFloatToNat8(in[i]);
}

#endif /* KI_KIDRIVER_H */
