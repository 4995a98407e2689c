/*
 * ki_area_gonio.h - the "area goniometric" light's functions (module 76): an area
 * light whose emission is shaped by a goniometric light's measured distribution,
 * normalised so that the area emits the power the plain area light would.
 */
#ifndef KI_KISHPRO_AREA_GONIO_H
#define KI_KISHPRO_AREA_GONIO_H

#include "ki_gonio.h"
#include "kishpro_area.h"

KI_BEGIN_DECLS

#define KI_CB_LIGHT_AREA_GONIO_SAMPLES_INITIALISE 0x4C0432u
#define KI_CB_LIGHT_AREA_GONIO_DESTROY_SHADOW 0x4C0433u
#define KI_CB_LIGHT_AREA_GONIO_CREATE_SHADOW 0x4C0434u
#define KI_CB_LIGHT_AREA_GONIO_TYPE_DATA_DESTROY 0x4C0435u
#define KI_CB_LIGHT_AREA_GONIO_TYPE_DATA_CREATE 0x4C0436u
#define KI_CB_LIGHT_AREA_GONIO_GET_PRIMITIVE 0x4C0437u
#define KI_CB_LIGHT_AREA_GONIO_RENDER_DATA_PRERENDER 0x4C0439u

/* Type data of kind 1 (KI_AREA_TYPE_GONIOMETRIC). */
typedef struct _KtAreaGonioTypeData KtAreaGonioTypeData;

/* A type data reading the goniometric light record of the light shader
 * `gonio_shader` for this render (NULL: none, the area then emits as a plain area
 * light). NULL when out of memory. `area_shader` is not used. */
KI_API KtAreaGonioTypeData *KiLightAreaGonioTypeDataCreate(void *area_shader, void *gonio_shader);
/* Releases the type data; NULL is ignored. A light that borrowed the area render
 * data holding it loses that render data (its render-data slot is cleared). */
KI_API void KiLightAreaGonioTypeDataDestroy(KtAreaGonioTypeData *type_data);
/* Prepares the area render data in `light`'s render-data slot, whose type data is a
 * goniometric one: chooses the emission mode, drops the polygons the distribution
 * sends nothing from and normalises the distribution over the rest. 0x40000012 for a
 * missing light or render data; 0x20000006 out of memory. */
KI_API KtStatus KiLightAreaGonioRenderDataPrerender(void *light);
/* The area samples of `context` while the light emits; *out becomes NULL when it
 * emits nothing this render. 0x40000012 without a render data. */
KI_API KtStatus KiLightAreaGonioSamplesInitialise(struct _KtLightContext *context, struct _KtLightContext **out,
                                                  KtAreaRenderData *rd);
/* The primitive of the light's area render data, NULL without one. */
KI_API void *KiLightAreaGonioGetPrimitive(void *light);
/* Makes the shadow map of the area light `area_shader` with that light's own
 * settings and moves it into `light` (replacing its old map); the area light keeps
 * its own map. 0x40000012 for a missing argument or an area light without a record. */
KI_API KtStatus KiLightAreaGonioCreateShadow(void *light, void *area_shader);
/* Destroys the shadow map of `light`; 0 when it has none. 0x40000012 for a missing
 * argument. */
KI_API KtStatus KiLightAreaGonioDestroyShadow(void *light, void *area_shader);

KI_END_DECLS

#endif /* KI_KISHPRO_AREA_GONIO_H */
