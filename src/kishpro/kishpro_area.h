/*
 * kishpro_area.h - the area lights of the pro shader library (module 76): the render
 * data an area light builds for one render (its emitting polygons cut into adaptive
 * sampling trees, its exitance and flux) and the samples it gives a shaded point.
 *
 * Other modules reach these functions through the call-back ids below (get only);
 * compiled shader programs by name.
 */
#ifndef KI_KISHPRO_AREA_H
#define KI_KISHPRO_AREA_H

#include "ki_types.h"

KI_BEGIN_DECLS

struct _KtGenericLight;
struct _KtLightContext;

#define KI_CB_LIGHT_AREA_SAMPLES_INITIALISE 0x4C043Au
#define KI_CB_LIGHT_AREA_EVALUATE_POWER 0x4C043Bu
#define KI_CB_LIGHT_AREA_REFINE_SOLUTION 0x4C043Cu
#define KI_CB_LIGHT_AREA_RENDER_DATA_GET_ARG 0x4C043Du
#define KI_CB_LIGHT_AREA_RENDER_DATA_SET_ARG 0x4C043Eu
#define KI_CB_LIGHT_AREA_RENDER_DATA_PRERENDER 0x4C043Fu
#define KI_CB_LIGHT_AREA_RENDER_DATA_DESTROY 0x4C0440u
#define KI_CB_LIGHT_AREA_RENDER_DATA_CREATE 0x4C0441u
#define KI_CB_LIGHT_AREA_TYPE_DATA_DESTROY 0x4C0442u
#define KI_CB_LIGHT_AREA_TYPE_DATA_CREATE 0x4C0443u
#define KI_CB_LIGHT_AREA_GONIO_BIND_PARAMETERS 0x4C0438u

/* Keys of KiLightAreaRenderDataSetArg / GetArg, with the value type each takes. */
#define KI_AREA_ARG_MIN_LOD 0u            /* KtFloat, below 0 becomes 0 */
#define KI_AREA_ARG_MAX_LOD 1u            /* KtFloat, below 0 becomes 0 */
#define KI_AREA_ARG_NOISE_FACTOR 2u       /* KtFloat, limited to 0..1; jitter from 1e-4 on */
#define KI_AREA_ARG_PRIMITIVE 3u          /* pointer, the emitting primitive (not owned) */
#define KI_AREA_ARG_INTENSITY_UNITS 4u    /* KtEnum: 0 empirical, 3 lumen, 4 kilolumen, 5 lux, 6 kilolux, 8 footcandle */
#define KI_AREA_ARG_INTENSITY 5u          /* KtFloat */
#define KI_AREA_ARG_COLOUR_TEMPERATURE 6u /* KtFloat, kelvin; below 150 the colour is used as it is */
#define KI_AREA_ARG_COLOUR 7u             /* KtColour */
#define KI_AREA_ARG_EXPANDED_LIST 8u      /* pointer, get only */
#define KI_AREA_ARG_ERROR_BOUND 9u        /* KtFloat, at least 0.001 */
#define KI_AREA_ARG_COLOUR_FILTERING 10u  /* KtBoolean */
#define KI_AREA_ARG_TYPE_DATA 32u         /* pointer, the type data (owned by the light that set it) */

/* Kinds of type data: how a sample of the area emits. */
#define KI_AREA_TYPE_PLAIN 0u
#define KI_AREA_TYPE_GONIOMETRIC 1u
#define KI_AREA_TYPE_SKY 2u

typedef struct _KtAreaRenderData KtAreaRenderData;
typedef struct _KtAreaTypeData {
  KtNat32 kind;
  KtNat32 unused;
} KtAreaTypeData;

/* A type data of kind 0, NULL when out of memory. Destroy accepts NULL and releases
 * a type data of any kind the way that kind needs (a sky type data as
 * KiLightAreaSkyTypeDataDestroy does, a goniometric one as
 * KiLightAreaGonioTypeDataDestroy does). */
KI_API KtAreaTypeData *KiLightAreaTypeDataCreate(void);
KI_API KtStatus KiLightAreaTypeDataDestroy(KtAreaTypeData *type_data);

/* A zeroed render data, NULL when out of memory. */
KI_API KtAreaRenderData *KiLightAreaRenderDataCreate(void);
/* Sets one value (keys above). A value whose type does not match the key gives
 * 0x40000012 and changes nothing; other keys are ignored (0). Intensity units of the
 * wrong type or an unknown unit set units 0 with a warning (944, 943). */
KI_API KtStatus KiLightAreaRenderDataSetArg(KtAreaRenderData *rd, KtNat32 key, const _data *value);
KI_API KtStatus KiLightAreaRenderDataGetArg(KtAreaRenderData *rd, KtNat32 key, _data *value);
/* Builds the render data of one render for `light` (a KtGenericLight): copies and
 * expands the primitive, makes one sampling tree per emitting polygon and the
 * exitance from the intensity. Failures raise 912 (or 910, 1430) and leave the
 * record for the caller to destroy. */
KI_API KtStatus KiLightAreaRenderDataPrerender(KtAreaRenderData *rd, void *light);
/* Releases everything; NULL accepted. */
KI_API KtStatus KiLightAreaRenderDataDestroy(KtAreaRenderData *rd);
/* The light's samples for the receiver of `context`; *out becomes NULL when nothing
 * arrives. The context is left incomplete when refinement should go on. */
KI_API KtStatus KiLightAreaSamplesInitialise(struct _KtLightContext *context, struct _KtLightContext **out,
                                             KtAreaRenderData *rd);
/* Refines the context's samples until they are good enough; *more is always 0. */
KI_API KtStatus KiLightAreaRefineSolution(struct _KtLightContext *context, KtFloat a, KtFloat b, KtFloat c,
                                          KtInt32 d, KtBoolean *more);
/* The exitance colour of the light's render data, black without one. */
KI_API KtStatus KiLightAreaEvaluatePower(void *light, KtColour *power);
/* Copies the shadow settings (shadows on, shadow type, transparency, acceleration),
 * the fall-off kind and the ray-illumination flag of the area light `area_shader`
 * (its light record as the lighting core gives it) into `light`, a light that lights
 * with that area light's render data; the other flags are kept. 0x40000012 for a
 * missing argument or an area light without a record. */
KI_API KtStatus KiLightAreaGonioBindParameters(void *light, void *area_shader);

KI_END_DECLS

#endif /* KI_KISHPRO_AREA_H */
