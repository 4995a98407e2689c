/*
 * ki_light_eval.h - what light shaders ask of the shading module (5) while they
 * prepare: the emitted colour of a point-like or distant light from its intensity and units,
 * the shadow kind a shadow resolution calls for, and the up vector of a light's
 * shadow view.
 */
#ifndef KI_LIGHT_EVAL_H
#define KI_LIGHT_EVAL_H

#include "ki_types.h"

/* Units of a point-like light's intensity. */
#define KI_LIGHT_UNITS_PLAIN 0          /* colour x intensity */
#define KI_LIGHT_UNITS_PHOTOMETRIC 1    /* the intensity as a photometric quantity */
#define KI_LIGHT_UNITS_PHOTOMETRIC_K 2  /* intensity x 1000 */
#define KI_LIGHT_UNITS_PER_DIVISOR 3    /* intensity / divisor */
#define KI_LIGHT_UNITS_PER_DIVISOR_K 4  /* intensity x 1000 / divisor */

/* Units of a distant light's intensity (0 is plain, as above). */
#define KI_LIGHT_UNITS_DISTANT_PHOTOMETRIC 5   /* the intensity as a photometric quantity */
#define KI_LIGHT_UNITS_DISTANT_PHOTOMETRIC_K 6 /* intensity x 1000 */
#define KI_LIGHT_UNITS_DISTANT_FOOT_CANDLES 8  /* intensity x 10.76391 (foot-candles to lux) */

/* The solid-angle factor of a light that shines equally all round (4 pi in single
 * precision). */
#define KI_LIGHT_FULL_SPHERE 12.566371f

KI_BEGIN_DECLS

/* The emitted colour of a point-like light. The hue is the colour, or the colour of
 * a black body of the temperature (150 K or more) times the colour; the photometric
 * units convert their quantity into a radiometric colour of that hue (black for a
 * hue outside 0 .. 1). Unknown units: 0x20000012 and *out untouched; without the
 * photometry module the photometric units answer 0x20000102 and leave *out alone. */
KI_API KtStatus KiLightPointEvaluateColour(const KtColour *colour, KtFloat intensity, KtFloat temperature,
                                           KtFloat divisor, KtInt32 units, KtColour *out);
/* The emitted colour of a distant light: units 0 (colour x intensity), 5, 6 and 8
 * (photometric conversions of intensity, x 1000 and x 10.76391) on the hue as above;
 * other units 0x20000012 and *out untouched. */
KI_API KtStatus KiLightDistantEvaluateColour(const KtColour *colour, KtFloat intensity, KtFloat temperature,
                                             KtInt32 units, KtColour *out);
/* Compares a shadow resolution with the stored one: when they differ the type
 * becomes 2 (ray-traced) for resolution 0 and 1 (map) for a resolution above 0 where
 * the stored one was 0, and the stored value becomes the resolution; when both are 0
 * the type becomes 2; otherwise nothing changes. Answers 0. */
KI_API KtStatus KiLightCalculateShadowType(KtInt32 resolution, KtInt32 *stored, KtInt32 *type);
/* (1, 0, 0) for a direction within 0.001 of the z axis in x and y, else (0, 0, 1). */
KI_API KtStatus KiLightCalculateUpVector(const KtVector *direction, KtVector *up);

KI_END_DECLS

#endif /* KI_LIGHT_EVAL_H */
