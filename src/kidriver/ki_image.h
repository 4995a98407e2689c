/*
 * ki_image.h - pictures in memory: the image record, its pixels (decoded or held
 * encoded by a codec), attributes, single pixels, resampling and comparison. The
 * driver module (26) creates, owns and destroys every image.
 */
#ifndef KI_IMAGE_H
#define KI_IMAGE_H

#include <stdio.h>

#include "ki_types.h"
#include "ki_collection.h"

struct _KtDriver; /* kidriver.h */

/* Image formats. */
#define KI_IMAGE_FORMAT_RGB 0     /* 24 or 32 bits */
#define KI_IMAGE_FORMAT_DISPLAY 1
#define KI_IMAGE_FORMAT_8BIT 2
#define KI_IMAGE_FORMAT_FLOAT 3   /* three KtFloat per pixel */

/* Sampling. */
#define KI_IMAGE_SAMPLING_UNIFORM 1
#define KI_IMAGE_SAMPLING_SAMPLED 2

typedef struct _image {
  FILE *file;            /* the open file while a driver reads the image */
  char *file_name;       /* owned */
  KtInt32 width;
  KtInt32 height;
  void *data;            /* decoded pixels, or null */
  KtInt32 depth;         /* bits per pixel: 8, 24, 32 or 96 */
  KtInt32 xmin, xmax, ymin, ymax; /* the valid region, inclusive */
  KtInt32 row_offset;    /* bytes from one row to the next (8, 24 and 32 bits) */
  KtInt32 xoffset, yoffset;
  KtInt32 format;
  KtInt32 sampling;
  KtFloat *samples;      /* owned: 4 header values, one per column, one per row */
  KtInt32 sample_count;
  KtCollection *attributes; /* owned, "img attr" */
  void *encoded;         /* owned */
  KtInt32 encoded_size;
  KtInt32 access_count;
  KtInt32 codec;
  /* private to the driver module */
  void *owned;           /* the pixel block the module allocated */
  struct _image *previous, *next; /* the module's image list */
} KtImage;

/* One attribute: an element of the "img attr" collection. */
typedef struct {
  KtNamedCollectable header; /* the name is an owned copy */
  KtInt32 index;
  _data value;               /* a string or an array value is owned by the image */
} KtImageAttr;

/* Codecs: encode (image, pixel byte count, out buffer, out length) and decode
 * (buffer, length, image, pixel byte count). */
typedef KtStatus (*KtImageEncodeFunc)(KtImage *image, KtNat32 count, void **buffer, KtNat32 *length);
typedef KtStatus (*KtImageDecodeFunc)(const void *buffer, KtNat32 length, KtImage *image, KtNat32 count);

#define KI_IMAGE_CODEC_KEEP_ENCODED 0x1u
#define KI_IMAGE_CODEC_DEFER_DECODE 0x2u

/* The codecs registered when the driver module starts. JPEG forwards to the JPEG
 * file driver (module 79); EXR and HDR forward to modules this system lacks and
 * fail with 0x40000012. */
#define KI_IMAGE_CODEC_RAW 1
#define KI_IMAGE_CODEC_ZLIB 2
#define KI_IMAGE_CODEC_JPEG 3
#define KI_IMAGE_CODEC_EXR 5
#define KI_IMAGE_CODEC_HDR 6

/* ---- life ------------------------------------------------------------------------- */
KI_API KtImage *KiImageCreate(void);
KI_API KtImage *KiKirtImageCreate(void);
KI_API KtImage *KiHDRIImageCreate(void);
KI_API KtImage *KiDisplayImageCreate(void);
KI_API KtStatus KiImageDestroy(KtImage *image);
KI_API KtStatus KiImageAllocateData(KtImage *image);
KI_API KtStatus KiImageDeallocateData(KtImage *image);
KI_API KtStatus KiImageDup(KtImage *image, KtImage **copy);
KI_API KtStatus KiImageSetDepth(KtImage *image, KtInt32 depth);
KI_API KtStatus KiImageSetArchiveFmtDepth(KtImage *image, KtInt32 depth);
KI_API KtBoolean KsImageEnable32BPP(KtBoolean flag);

/* ---- attributes --------------------------------------------------------------------- */
KI_API KtStatus KiImageSetAttribute(KtImage *image, const char *name, const _data *value);
KI_API KtStatus KiImageGetAttribute(KtImage *image, const char *name, _data *value);

/* ---- pixel access ---------------------------------------------------------------------- */
KI_API KtStatus KiImageDataBegin(KtImage *image);
KI_API KtStatus KiImageDataEnd(KtImage *image);
KI_API KtStatus KiImageDataDecode(KtImage *image);
KI_API KtStatus KiImageGetPixelExt(KtImage *image, KtInt32 x, KtInt32 y, KtColour *colour);
KI_API KtStatus KiImageSetPixelExt(KtImage *image, KtInt32 x, KtInt32 y, const KtColour *colour);

/* ---- fields ------------------------------------------------------------------------------ */
KI_API KtInt32 KiImageGetWidth(const KtImage *image);
KI_API KtStatus KiImageSetWidth(KtImage *image, KtInt32 width);
KI_API KtInt32 KiImageGetHeight(const KtImage *image);
KI_API KtStatus KiImageSetHeight(KtImage *image, KtInt32 height);
KI_API KtInt32 KiImageGetDepth(const KtImage *image);
KI_API void *KiImageGetData(KtImage *image);
KI_API void *KiImageGetDataFast(const KtImage *image);
KI_API KtStatus KiImageSetData(KtImage *image, void *data);
KI_API KtStatus KiImageSetDataFast(KtImage *image, void *data);
KI_API KtInt32 KiImageGetXMin(const KtImage *image);
KI_API KtStatus KiImageSetXMin(KtImage *image, KtInt32 value);
KI_API KtInt32 KiImageGetXMax(const KtImage *image);
KI_API KtStatus KiImageSetXMax(KtImage *image, KtInt32 value);
KI_API KtInt32 KiImageGetYMin(const KtImage *image);
KI_API KtStatus KiImageSetYMin(KtImage *image, KtInt32 value);
KI_API KtInt32 KiImageGetYMax(const KtImage *image);
KI_API KtStatus KiImageSetYMax(KtImage *image, KtInt32 value);
KI_API KtStatus KiImageGetRegion(const KtImage *image, KtInt32 *xmin, KtInt32 *xmax, KtInt32 *ymin, KtInt32 *ymax);
KI_API KtStatus KiImageSetRegion(KtImage *image, KtInt32 xmin, KtInt32 xmax, KtInt32 ymin, KtInt32 ymax);
KI_API KtInt32 KiImageGetRowOffset(const KtImage *image);
KI_API KtStatus KiImageSetRowOffset(KtImage *image, KtInt32 value);
KI_API KtInt32 KiImageGetXOffset(const KtImage *image);
KI_API KtStatus KiImageSetXOffset(KtImage *image, KtInt32 value);
KI_API KtInt32 KiImageGetYOffset(const KtImage *image);
KI_API KtStatus KiImageSetYOffset(KtImage *image, KtInt32 value);
KI_API KtStatus KiImageGetXYOffset(const KtImage *image, KtInt32 *x, KtInt32 *y);
KI_API KtStatus KiImageSetXYOffset(KtImage *image, KtInt32 x, KtInt32 y);
KI_API KtInt32 KiImageGetFormat(const KtImage *image);
KI_API KtStatus KiImageSetFormat(KtImage *image, KtInt32 format);
KI_API KtInt32 KiImageGetSampling(const KtImage *image);
KI_API KtStatus KiImageSetSampling(KtImage *image, KtInt32 sampling);
KI_API KtStatus KiImageGetSamples(const KtImage *image, KtFloat **samples, KtInt32 *count);
/* The image takes the array (a KiAllocate block) and frees the one it held. */
KI_API KtStatus KiImageSetSamples(KtImage *image, KtFloat *samples, KtInt32 count);
KI_API const char *KiImageGetFileName(const KtImage *image);
KI_API KtStatus KiImageSetFileName(KtImage *image, const char *name);
KI_API FILE *KiImageGetFilePtr(const KtImage *image);
KI_API KtStatus KiImageSetFilePtr(KtImage *image, FILE *file);

/* ---- single pixels of 8-, 24- and 32-bit images (x and y are not checked) -------------
 * Packed values are R | G << 8 | B << 16 | A << 24. The plain forms decode the image
 * for good first when it holds no pixels; the Fast forms use the pixels as they are. */
KI_API KtNat32 KiImageGetPixel(KtImage *image, KtInt32 x, KtInt32 y);
KI_API KtNat32 KiImageGetPixel8(KtImage *image, KtInt32 x, KtInt32 y);
KI_API KtNat32 KiImageGetPixel24(KtImage *image, KtInt32 x, KtInt32 y);
KI_API KtNat32 KiImageGetPixel32(KtImage *image, KtInt32 x, KtInt32 y);
KI_API KtStatus KiImageSetPixel(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value);
KI_API KtStatus KiImageSetClipPixel(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value);
KI_API KtStatus KiImageGetPixelRGBFloat(KtImage *image, KtInt32 x, KtInt32 y, KtColour *colour);
KI_API KtStatus KiImageSetPixelRGBFloat(KtImage *image, KtInt32 x, KtInt32 y, const KtColour *colour);
KI_API KtNat32 KiImageGetPixelFast(const KtImage *image, KtInt32 x, KtInt32 y);
KI_API KtNat32 KiImageGetPixel8Fast(const KtImage *image, KtInt32 x, KtInt32 y);
KI_API KtNat32 KiImageGetPixel24Fast(const KtImage *image, KtInt32 x, KtInt32 y);
KI_API KtNat32 KiImageGetPixel32Fast(const KtImage *image, KtInt32 x, KtInt32 y);
KI_API KtStatus KiImageSetPixelFast(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value);
KI_API KtStatus KiImageSetClipPixelFast(KtImage *image, KtInt32 x, KtInt32 y, KtNat32 value);
KI_API KtStatus KiImageGetPixelRGBFloatFast(const KtImage *image, KtInt32 x, KtInt32 y, KtColour *colour);
KI_API KtStatus KiImageSetPixelRGBFloatFast(KtImage *image, KtInt32 x, KtInt32 y, const KtColour *colour);

/* ---- whole images ------------------------------------------------------------------------ */
/* A uniform float image resampled from a sampled one; target must be null. */
KI_API KtStatus KiImageResample(KtImage *image, void *target, KtDouble unused, KtInt32 unused2, KtImage **out);
KI_API KtStatus KiImageCompare(KtImage *a, KtImage *b, KtBoolean *equal);

/* ---- reading ---------------------------------------------------------------------------------- */
KI_API KtImage *KiImageRead(const char *name);
KI_API KtImage *KiImageReadFromFile(FILE *file, const char *name);

/* ---- codecs ------------------------------------------------------------------------------------- */
KI_API KtStatus KiImageCodecSetCallBack(KtInt32 id, KtImageEncodeFunc encode, KtImageDecodeFunc decode);
KI_API KtStatus KiImageCodecGetCallBack(KtInt32 id, KtImageEncodeFunc *encode, KtImageDecodeFunc *decode);
KI_API KtStatus KsImageCodecSetProperties(KtInt32 id, KtInt32 bits);
KI_API KtInt32 KsImageCodecGetProperties(KtInt32 id);
/* The name pointer is kept, not copied. */
KI_API KtStatus KsImageCodecSetDriverName(KtInt32 id, const char *name);
KI_API KtInt32 KsImageCodecFromDriver(const struct _KtDriver *driver);

#endif /* KI_IMAGE_H */
