/*
 * kicolour.h - the colour utilities (module 81): float RGB to and from
 * hue-lightness-saturation and hue-saturation-value, the 32-bit shared-exponent
 * form (RGBE) to and from float and 8-bit RGB, the chromaticity of a black body,
 * and clipping a colour into range while keeping its mean.
 *
 * HLS and HSV triples are held in a KtColour in the order of their names: (h, l, s)
 * and (h, s, v). Hue is in degrees, 0 to 360; -1 means undefined (a grey).
 * An RGBE word holds the red, green and blue mantissas in bits 0-7, 8-15 and 16-23
 * and the shared exponent E, a signed byte, in bits 24-31: a component is its
 * mantissa times 2^(E - 8). Black is 0x80000000.
 */
#ifndef KI_KICOLOUR_H
#define KI_KICOLOUR_H

#include "ki_types.h"

#define KI_MODULE_COLOUR 81u

/* Call-back ids of the public functions. */
#define KI_CB_COLOUR_RGB_NAT8_TO_RGBE 0x510400u
#define KI_CB_COLOUR_RGBE_TO_RGB_NAT8 0x510401u
#define KI_CB_COLOUR_RGBE_TO_RGB_FLOAT 0x510402u
#define KI_CB_COLOUR_RGB_FLOAT_TO_RGBE 0x510403u
#define KI_CB_COLOUR_HSV_TO_RGB_FLOAT 0x510404u
#define KI_CB_COLOUR_RGB_FLOAT_TO_HSV 0x510405u
#define KI_CB_COLOUR_HLS_TO_RGB_FLOAT 0x510406u
#define KI_CB_COLOUR_RGB_FLOAT_TO_HLS 0x510407u
#define KI_CB_COLOUR_TEMPERATURE_TO_XYZ 0x510408u
#define KI_CB_COLOUR_CLIP_NON_NEGATIVE 0x510409u
#define KI_CB_COLOUR_CLIP 0x51040Au

/* The hue of a grey. */
#define KI_COLOUR_HUE_UNDEFINED (-1.0f)
/* The RGBE word of black. */
#define KI_COLOUR_RGBE_BLACK 0x80000000u

/* Statuses: a hue outside 0..360 (or a defined hue without saturation) given to
 * the HSV conversion, and a grey given to the RGB to HSV conversion. */
#define KI_COLOUR_BAD_HUE 0x40000002u
#define KI_COLOUR_ACHROMATIC 0x2u

KI_API KtStatus KiEntryColourUtilities(KtNat32 query, _data *answer);

/* Shared-exponent colours. The conversions always answer 0 (0x20000012 for a null
 * address). */
KI_API KtStatus KiColourRGBNat8ToRGBEInt32(const KtNat8 *rgb, KtNat32 *rgbe);
KI_API KtStatus KiColourRGBEInt32ToRGBNat8(KtNat32 rgbe, KtNat8 *rgb);
KI_API KtStatus KiColourRGBEInt32ToRGBFloat(KtNat32 rgbe, KtColour *colour);
KI_API KtStatus KiColourRGBFloatToRGBEInt32(const KtColour *colour, KtNat32 *rgbe);

/* Hue, saturation and value or lightness. Input and output may be the same record. */
KI_API KtStatus KiColourHSVToRGBFloat(const KtColour *hsv, KtColour *colour);
KI_API KtStatus KiColourRGBFloatToHSV(const KtColour *colour, KtColour *hsv);
KI_API KtStatus KiColourHLSToRGBFloat(const KtColour *hls, KtColour *colour);
KI_API KtStatus KiColourRGBFloatToHLS(const KtColour *colour, KtColour *hls);

/* The chromaticity (x, y, z; x + y + z = 1) of a black body at a temperature in
 * kelvin. A temperature of 0 or below, or one so low that no light is left, gives
 * equal energy (1/3 each). */
KI_API void KiColourTemperatureToXYZ(KtDouble kelvin, KtColour *xyz);

/* Bring a colour back into range, keeping the mean of its components, by moving it
 * towards grey just far enough: into [0.0001, ...) or into [0.0001, 0.9999]. */
KI_API void KiColourClipNonNegative(KtColour *colour);
KI_API void KiColourClip(KtColour *colour);

#endif /* KI_KICOLOUR_H */
