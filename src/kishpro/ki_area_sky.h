/*
 * ki_area_sky.h - the "area sky" light's functions (module 76): the surface of an
 * area light emitting the radiance of a sky light. The sky is tabulated once per
 * render into an emission set kept in the sky light's render data and shared by
 * every area sky light of that render.
 */
#ifndef KI_KISHPRO_AREA_SKY_H
#define KI_KISHPRO_AREA_SKY_H

#include "kishpro.h"
#include "kishpro_area.h"

KI_BEGIN_DECLS

struct _KtLightSample;

#define KI_CB_LIGHT_AREA_SKY_SAMPLES_INITIALISE 0x4C042Bu
#define KI_CB_LIGHT_AREA_SKY_EVALUATE_POWER 0x4C042Cu
#define KI_CB_LIGHT_AREA_SKY_DESTROY_SHADOW 0x4C042Du
#define KI_CB_LIGHT_AREA_SKY_CREATE_SHADOW 0x4C042Eu
#define KI_CB_LIGHT_AREA_SKY_TYPE_DATA_DESTROY 0x4C042Fu
#define KI_CB_LIGHT_AREA_SKY_TYPE_DATA_CREATE 0x4C0430u
#define KI_CB_LIGHT_AREA_SKY_GET_PRIMITIVE 0x4C0431u

/* Type data of kind 2 (KI_AREA_TYPE_SKY): each sample of the area emits the sky
 * radiance in its direction. Kind 0 when no sky light was given.
 *
 * The type data ties three records of one render together, and whichever of them
 * goes first leaves the others sound: the sky render data it reads (destroying that
 * detaches its type data, which then emit nothing), the area render data whose type
 * data it is, and the light that borrowed that render data (destroying the type data,
 * also as part of the area render data, gives the render data back: the borrower's
 * render data word is cleared). */
typedef struct _KtAreaSkyTypeData {
  KtNat32 kind;
  KtNat32 unused;
  KtSkyRenderData *sky;                  /* the sky light's render data, not owned; NULL without one */
  struct _KtAreaSkyTypeData *next_user;  /* the next type data reading the same sky render data */
  struct _KtGenericLight *borrower;      /* the light lighting with `area`, or NULL */
  KtAreaRenderData *area;                /* the area render data holding this type data, or NULL */
} KtAreaSkyTypeData;

/* A sky type data for the sky light shader `sky_shader` (its light record as the
 * lighting core gives it; NULL gives kind 0). The first type data of a sky render
 * data tabulates the sky; later ones share the table. NULL when out of memory.
 * `area_shader` is not used. */
KI_API KtAreaSkyTypeData *KiLightAreaSkyTypeDataCreate(void *area_shader, void *sky_shader);
/* Releases the type data; the shared table goes with the last type data using it,
 * and a light that borrowed the area render data holding it loses that render data. */
KI_API void KiLightAreaSkyTypeDataDestroy(KtAreaSkyTypeData *type_data);
/* The area samples of `context`; 0x40000012 without a render data. */
KI_API KtStatus KiLightAreaSkySamplesInitialise(struct _KtLightContext *context, struct _KtLightContext **out,
                                                KtAreaRenderData *rd);
/* The radiometric power of the sky light's total; black (and 0) without render data. */
KI_API KtStatus KiLightAreaSkyEvaluatePower(void *sky_light, KtColour *out);
/* The primitive of the light's borrowed area render data, NULL without one. */
KI_API void *KiLightAreaSkyGetPrimitive(void *light);
/* Makes the shadow map of the area light `area_shader` with that light's own
 * settings and moves it into `light` (replacing its old map); the area light keeps
 * its own map. 0x40000012 for a missing argument or an area light without a record. */
KI_API KtStatus KiLightAreaSkyCreateShadow(void *light, void *area_shader);
/* Destroys the shadow map of `light`; 0 when it has none. 0x40000012 for a missing
 * argument. */
KI_API KtStatus KiLightAreaSkyDestroyShadow(void *light, void *area_shader);

KI_END_DECLS

#endif /* KI_KISHPRO_AREA_SKY_H */
