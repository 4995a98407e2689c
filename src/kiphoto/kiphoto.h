/*
 * kiphoto.h - the photometry module (66): photometric quantities (lumens, candelas,
 * lux) to and from the radiometric colours shading works with, light colours from
 * colour temperatures, and a global tone map that scales rendered radiance so that
 * the image's log-average luminance suits a display of a given maximum luminance.
 *
 * Luminous efficacy per channel: red 47.1, green 117.2, blue 14.7 lumens per watt,
 * so white (1, 1, 1) is 179.0.
 */
#ifndef KI_KIPHOTO_H
#define KI_KIPHOTO_H

#include "ki_types.h"

#define KI_MODULE_PHOTOMETRY 66u

#define KI_PHOTO_EFFICACY_RED 47.1
#define KI_PHOTO_EFFICACY_GREEN 117.2
#define KI_PHOTO_EFFICACY_BLUE 14.7

/* Free-list id of the colour handles. */
#define KI_FREELIST_PHOTO_COLOUR 0x420001u

/* Colour temperatures: below this a handle holds the given colour unchanged; above
 * the limit the limit is used (diagnostic 633). */
#define KI_PHOTO_TEMPERATURE_MIN 150.0
#define KI_PHOTO_TEMPERATURE_MAX 50000.0

/* Diagnostics of module 66. */
#define KI_DIAG_PHOTO_TEMPERATURE_HIGH 633u /* 0x20000000: the temperature, the limit (doubles) */
#define KI_DIAG_PHOTO_GONIO_MOVED 945u      /* 0x100: the function, its replacement */

/* The call-back table. */
#define KI_CB_TONE_MAP_APPLY 0x420400u
#define KI_CB_TONE_MAP_INITIALISE 0x420401u
#define KI_CB_TONE_MAP_SET_ARG 0x420402u
#define KI_CB_TONE_MAP_GET_ARG 0x420403u
#define KI_CB_TONE_MAP_COPY 0x420404u
#define KI_CB_TONE_MAP_DESTROY 0x420405u
#define KI_CB_TONE_MAP_CREATE 0x420406u
#define KI_CB_PHOTO_SET_GONIO_DIRECTION 0x420407u
#define KI_CB_PHOTO_SET_GONIO_EQUATOR 0x420408u
#define KI_CB_PHOTO_SET_GONIO_TEMPERATURE 0x420409u
#define KI_CB_PHOTO_GET_GONIO_EQUATOR 0x42040Au
#define KI_CB_PHOTO_GET_GONIO_DIRECTION 0x42040Bu
#define KI_CB_PHOTO_GET_GONIO_TEMPERATURE 0x42040Cu
#define KI_CB_PHOTO_CONVERT_TO_PHOTO 0x42040Du
#define KI_CB_PHOTO_CONVERT_TO_RADIO 0x42040Eu
#define KI_CB_PHOTO_FREE_COLOUR_HANDLE 0x42040Fu
#define KI_CB_PHOTO_COLOUR_HANDLE 0x420410u
#define KI_CB_PHOTO_GET_GONIO_RAD_INTENSITY 0x420411u
#define KI_CB_PHOTO_GET_GONIO_INTENSITY 0x420412u

struct _prim;
struct _KtScreenBuffer;

/* A tone map: its kind (0, "contrast"), the window x0, x1, y0, y1 of the pixels it
 * measures (all 0: the whole image), a primitive list to render the statistics
 * image with, the maximum display luminance and the scale factor (0 until
 * initialised). */
typedef struct _KtToneMap {
  KtNat32 kind;
  KtNat32 x0, x1, y0, y1;
  void *prims;
  KtFloat ldmax;
  KtFloat scale;
} _KtToneMap;
typedef _KtToneMap *KtToneMap;

#define KI_TONE_MAP_CONTRAST 0u
#define KI_TONE_MAP_DEFAULT_LDMAX 100.0f

KI_BEGIN_DECLS

KI_API KtStatus KiEntryPhotometry(KtNat32 query, _data *answer);

/* ---- conversions ---------------------------------------------------------------------- */
KI_API KtFloat KiPhotoConvertToPhoto(const KtColour *colour);
/* A null colour is white; 0x12 for a component outside [0, 1]. */
KI_API KtStatus KiPhotoConvertToRadio(KtDouble value, const KtColour *colour, KtColour *out);
/* A handle (a colour of the module's free list) or null. */
KI_API KtColour *KiPhotoColourHandle(KtDouble temperature, const KtColour *colour);
KI_API KtStatus KiPhotoFreeColourHandle(KtColour *handle);

/* ---- tone maps -------------------------------------------------------------------------- */
KI_API KtToneMap KiToneMapCreate(const char *name);
KI_API KtStatus KiToneMapDestroy(KtToneMap map);
KI_API KtToneMap KiToneMapCopy(KtToneMap map);
/* Names: "subimage" (four KtNat32), "prim list" (a pointer), "max display luminance"
 * (KtFloat). */
KI_API KtStatus KiToneMapSetArg(KtToneMap map, const char *name, const void *value);
KI_API KtStatus KiToneMapGetArg(KtToneMap map, const char *name, _data *value);
/* Measures sb, or a statistics image rendered for the purpose when sb is null. */
KI_API KtStatus KiToneMapInitialise(KtToneMap map, struct _KtScreenBuffer *sb);
KI_API KtStatus KiToneMapApply(KtToneMap map, const KtColour *in, KtColour *out);

/* ---- goniometric functions, moved to the physical-light code ------------------------------ */
KI_API KtDouble KiPhotoGetGonioIntensity(void *light, const KtVector *direction);
KI_API KtStatus KiPhotoGetGonioRadIntensity(void *light, const KtVector *direction, KtColour *out);
KI_API KtDouble KiPhotoGetGonioTemperature(void *light);
KI_API KtStatus KiPhotoGetGonioDirection(void *light, KtVector *out);
KI_API KtStatus KiPhotoGetGonioEquator(void *light, KtVector *out);
KI_API KtStatus KiPhotoSetGonioTemperature(void *light, KtDouble temperature);
KI_API KtStatus KiPhotoSetGonioDirection(void *light, const KtVector *direction);
KI_API KtStatus KiPhotoSetGonioEquator(void *light, const KtVector *equator);

KI_END_DECLS

#endif /* KI_KIPHOTO_H */
