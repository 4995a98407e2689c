/*
 * kishpro.h - the pro shader library (module 76): its entry, the colour saturation
 * its lights use, the sky luminance models and the render data of the physical sky
 * light.
 *
 * Other modules reach the public functions through the call-back ids below (get
 * only: KiCallBackGet(id, &function)); compiled shader programs by name. An id that
 * names none of them answers nothing (0x20000012).
 *
 * Sky angles are radians unless stated; the sky's azimuth is measured from north
 * towards east.
 */
#ifndef KI_KISHPRO_H
#define KI_KISHPRO_H

#include "ki_types.h"
#include "ki_emission.h"

KI_BEGIN_DECLS

#define KI_MODULE_PRO_SHADERS 76u

struct _KtShader;

/* ---- call-backs (get only) ------------------------------------------------------------ */
#define KI_CB_LIGHT_SKY_REFINE_SOLUTION 0x4C0423u
#define KI_CB_LIGHT_SKY_SAMPLES_INITIALISE 0x4C0424u
#define KI_CB_SKY_RADIANCE 0x4C0425u
#define KI_CB_LIGHT_SKY_EVALUATE_POWER 0x4C0426u
#define KI_CB_LIGHT_SKY_RENDER_DATA_DESTROY 0x4C0427u
#define KI_CB_LIGHT_SKY_RENDER_DATA_CREATE 0x4C0428u
#define KI_CB_LIGHT_SKY_RENDER_DATA_PRERENDER 0x4C0429u
#define KI_CB_LIGHT_SKY_RENDER_DATA_SET_ARG 0x4C042Au
#define KI_CB_COLOUR_SATURATE 0x4C0449u
#define KI_CB_LIGHT_SKY_APPEARANCE 0x4C044Bu

/* ---- colour saturation ------------------------------------------------------------------ */
/* Changes the saturation of `colour` in HLS space: s + amount (1 - s) for a positive
 * amount, s + amount s for a negative one. A colour brighter than 1 is scaled down
 * for the change and back up after it; one whose largest component is not positive
 * is copied unchanged. `out` may be `colour`. 0x40000012 for a null argument. */
KI_API KtStatus KsColourSaturate(const KtColour *colour, KtFloat amount, KtColour *out);

/* Sky type codes of the sky render data (KI_SKY_ARG_TYPE). */
#define KI_SKY_CIE_OVERCAST 1
#define KI_SKY_CIE_INTERMEDIATE 2
#define KI_SKY_CIE_CLEAR 3
#define KI_SKY_IESNA_OVERCAST 4
#define KI_SKY_IESNA_INTERMEDIATE 5
#define KI_SKY_IESNA_CLEAR 6

/* ---- sky render data ---------------------------------------------------------------------- */
typedef struct _KtSkyRenderData KtSkyRenderData;

/* Keys of KiLightSkyRenderDataSetArg. */
#define KI_SKY_ARG_COLOUR 0u
#define KI_SKY_ARG_COLOUR_TEMPERATURE 1u
#define KI_SKY_ARG_INTENSITY 2u
#define KI_SKY_ARG_INTENSITY_UNITS 3u
#define KI_SKY_ARG_MIN_LOD 4u
#define KI_SKY_ARG_SHADOWS 5u
#define KI_SKY_ARG_SUN_ALTITUDE 6u
#define KI_SKY_ARG_SUN_AZIMUTH 7u
#define KI_SKY_ARG_TYPE 8u
#define KI_SKY_ARG_NORTH 9u
#define KI_SKY_ARG_UP 10u
#define KI_SKY_ARG_SHADOW_TRANSPARENCY 11u
#define KI_SKY_ARG_MAX_LOD 12u
#define KI_SKY_ARG_ERROR_BOUND 13u
#define KI_SKY_ARG_NOISE_FACTOR 14u

/* A new, empty record; NULL when out of memory. */
KI_API KtSkyRenderData *KiLightSkyRenderDataCreate(void);
/* Sets one value. Out-of-range values are brought into range with an information
 * diagnostic; a value of the wrong type gives 0x40000012 and changes nothing;
 * keys above 14 are ignored. */
KI_API KtStatus KiLightSkyRenderDataSetArg(KtSkyRenderData *rd, KtNat32 key, const _data *value);
/* Builds the sky of one render for `light` (a KtGenericLight): the model, the
 * frame, the zenith luminance and the sun direction. */
KI_API KtStatus KiLightSkyRenderDataPrerender(KtSkyRenderData *rd, void *light);
/* NULL accepted. */
KI_API KtStatus KiLightSkyRenderDataDestroy(KtSkyRenderData *rd);
/* The power of the light's render data, black without one. */
KI_API KtStatus KiLightSkyEvaluatePower(void *light, KtColour *power);
/* The radiance seen in world direction `direction`; black below the horizon. */
KI_API KtStatus KiLightSkyAppearance(KtSkyRenderData *rd, const KtVector *direction, KtColour *out);

/* The radiance of the sky light `shader` in the direction of an altitude (0..pi/2)
 * and an azimuth (0..2 pi, from north towards east), in radians; angles outside are
 * brought into range with a warning. A light without render data is prerendered for
 * the call and postrendered after it. */
KI_API KtStatus KiSkyRadiance(struct _KtShader *shader, KtDouble altitude, KtDouble azimuth, KtColour *out);

/* The light context `lc` of one shaded point (its light's render data `rd`): the
 * visible sky samples when the sampling at the minimum level is good enough, else the
 * context is left for the refine method; *out = NULL for a surface facing down or a
 * sky hidden everywhere. Failures of shadow rays (an interrupted render) are returned. */
struct _KtLightContext;
KI_API KtStatus KiLightSkySamplesInitialise(struct _KtLightContext *lc, struct _KtLightContext **out,
                                            KtSkyRenderData *rd);
/* Splits the worst parts of the sky of the context's light until the estimate is good
 * enough, then gives the visible samples; *more = 0. The four middle words are unused. */
KI_API KtStatus KiLightSkyRefineSolution(struct _KtLightContext *lc, KtFloat r0, KtFloat r1, KtFloat r2,
                                         KtInt32 word, KtBoolean *more);

/* ---- the module -------------------------------------------------------------------------- */
KI_API KtStatus KiEntryProShaders(KtNat32 query, _data *answer);
KI_API KtStatus KiInitialiseProShaders(void);

KI_END_DECLS

#endif /* KI_KISHPRO_H */
