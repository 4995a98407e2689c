/*
 * ki_light_media.h - light in participating media (fog, haze, smoke) and plug-in
 * lights, of the shading module (5).
 *
 * For a viewing ray segment, the light a medium scatters towards the eye is
 * integrated along the segment and added to the ray's colour: the integration builds
 * a piecewise-linear profile of the arriving light (and, for media of varying
 * density, of the density), integrates it with the trapezoid rule and refines it
 * where it matters most until a relative tolerance is met. Each light keeps its
 * working state for this (its ray data) in its generic light record: the light's
 * methods 20 (illuminate a ray), 21 and 22 (make and release the ray data).
 *
 * A plug-in light is a light supplied from outside the module as a set of
 * call-backs; the module keeps a list of registered plug-in lights, which take no
 * part in a render.
 *
 * Included from kishader.h.
 */
#ifndef KI_LIGHT_MEDIA_H
#define KI_LIGHT_MEDIA_H

#include "ki_types.h"

struct _KtShader;
struct _KtGenericLight;
struct _KtLightSource;
struct _KtLightCollector;

/* ---- media ------------------------------------------------------------------------------ */

/* The phase function turns the colour arriving along the light's travel direction
 * into the colour scattered towards the eye; the density function gives the density
 * colour at a position. */
typedef KtStatus (*KtLightPhaseFunc)(void *data, const KtPoint *position, const KtVector *light_direction,
                                     const KtVector *toward_eye, const KtColour *in, KtColour *out);
typedef KtStatus (*KtLightDensityFunc)(void *data, const KtPoint *position, KtColour *out);

typedef struct _KtLightMedium {
  KtInt32 flags;
  KtLightPhaseFunc phase;
  KtLightDensityFunc density;
  void *phase_data;
  void *density_data;
  KtFloat scattering;    /* 0.1 */
  KtFloat extinction;    /* per unit length of the medium's unit, 0 */
  KtInt32 shadows;       /* 1: light samples inside the medium are shadowed */
  KtColour colour;       /* scattering colour, (1, 1, 1) */
  KtFloat bounds[6];     /* minimum x, y, z, maximum x, y, z (light of distant lights) */
  KtFloat distant_path;  /* longest path of a distant light's ray inside the bounds; 0: no limit */
} _KtLightMedium;
typedef _KtLightMedium KtLightMedium;

KI_BEGIN_DECLS

KI_API KtLightMedium *KiLightMediumCreate(void);
KI_API KtStatus KiLightMediumDestroy(KtLightMedium *medium);
/* A density function that runs the shader (the function's data) at the position and
 * gives the colour it leaves in "Co". */
KI_API KtStatus KiLightMediumShaderDensity(void *shader, const KtPoint *position, KtColour *colour);

/* Clip [t0, t1] of origin + t direction to a box (minimum x, y, z, maximum x, y, z),
 * to one nappe of a cone (apex, unit axis, cosine of the half angle) or to a sphere;
 * inside tells whether anything remains. */
KI_API KtStatus KiRayClipToBounds(const KtFloat *bounds, const KtPoint *origin, const KtVector *direction,
                                  KtFloat *t0, KtFloat *t1, KtInt32 *inside);
KI_API KtStatus KiRayClipToCone(const KtPoint *apex, const KtVector *axis, KtFloat cosine, const KtPoint *origin,
                                const KtVector *direction, KtFloat *t0, KtFloat *t1, KtInt32 *inside);
KI_API KtStatus KiRayClipToSphere(const KtPoint *centre, KtDouble radius, const KtPoint *origin,
                                  const KtVector *direction, KtFloat *t0, KtFloat *t1, KtInt32 *inside);

/* The light's methods 21 and 22 (0 when it has none). */
KI_API KtStatus KiLightRayDataCreate(struct _KtGenericLight *light, KtLightMedium *medium);
KI_API KtStatus KiLightRayDataDestroy(struct _KtGenericLight *light);
/* Adds to the colour what the light's medium scatters towards the eye along the
 * segment [t0, t1] of the ray (the light's method 20); a light without one leaves the
 * colour black. */
KI_API KtStatus KiLightIlluminateRay(struct _KtShader *shader, const KtPoint *origin, const KtVector *direction,
                                     KtFloat t0, KtFloat t1, KtLightMedium *medium, KtFloat initial_factor,
                                     KtFloat maximum_factor, KtFloat tolerance, KtColour *colour);
KI_API KtStatus KiLightGenericIlluminateRay(struct _KtGenericLight *light, const KtPoint *origin,
                                            const KtVector *direction, KtFloat t0, KtFloat t1,
                                            KtLightMedium *medium, KtFloat initial_factor, KtFloat maximum_factor,
                                            KtFloat tolerance, KtColour *colour);
/* The per-kind entries: the segment is first restricted to where the light matters. */
KI_API KtStatus KiLightOmniIlluminateRay(struct _KtGenericLight *light, const KtPoint *position,
                                         const KtPoint *origin, const KtVector *direction, KtFloat t0, KtFloat t1,
                                         KtLightMedium *medium, KtFloat initial_factor, KtFloat maximum_factor,
                                         KtFloat tolerance, KtColour *colour);
KI_API KtStatus KiLightSpotIlluminateRay(struct _KtGenericLight *light, const KtPoint *position,
                                         const KtVector *axis, KtFloat cosine, const KtPoint *origin,
                                         const KtVector *direction, KtFloat t0, KtFloat t1, KtLightMedium *medium,
                                         KtFloat initial_factor, KtFloat maximum_factor, KtFloat tolerance,
                                         KtColour *colour);
KI_API KtStatus KiLightDistantIlluminateRay(struct _KtGenericLight *light, const void *ignored,
                                            const KtPoint *origin, const KtVector *direction, KtFloat t0,
                                            KtFloat t1, KtLightMedium *medium, KtFloat initial_factor,
                                            KtFloat maximum_factor, KtFloat tolerance, KtColour *colour);
KI_API KtStatus KiLightConfinedDistantIlluminateRay(struct _KtGenericLight *light, const KtPoint *axis_point,
                                                    const KtVector *axis, KtFloat radius, const KtPoint *origin,
                                                    const KtVector *direction, KtFloat t0, KtFloat t1,
                                                    KtLightMedium *medium, KtFloat initial_factor,
                                                    KtFloat maximum_factor, KtFloat tolerance, KtColour *colour);
/* Methods 21 and 22 of lights that illuminate rays. */
KI_API KtStatus KiLightGenericRayDataCreate(struct _KtGenericLight *light, KtLightMedium *medium);
KI_API KtStatus KiLightGenericRayDataDestroy(struct _KtGenericLight *light);

KI_END_DECLS

/* ---- plug-in lights ------------------------------------------------------------------------ */

#define KI_PLUGIN_LIGHT_CALLBACKS 12u
/* Call-back kinds. */
#define KI_PLUGIN_LIGHT_CB_IMAGE_QUERY 0  /* (light, KtInt32 *want): 1 takes part in the image */
#define KI_PLUGIN_LIGHT_CB_IMAGE_END 1    /* (light) -> status */
#define KI_PLUGIN_LIGHT_CB_PRERENDER 2    /* (light) -> status, active lights only */
#define KI_PLUGIN_LIGHT_CB_POSTRENDER 3
#define KI_PLUGIN_LIGHT_CB_UNREGISTERED 9 /* (light), when it leaves the registered list */

typedef struct _KtPluginLight {
  KtNat32 reference_count; /* references that hold the light */
  void *data;              /* the owner's word */
  KtNat32 active;          /* takes part in the current image */
  struct _KtLightSource *source;
  struct _KtLightCollector *collector;
  KtFunc callbacks[KI_PLUGIN_LIGHT_CALLBACKS];
  KtBoolean detached;      /* destroyed while references still held it: the last one frees it */
} _KtPluginLight;
typedef _KtPluginLight KtPluginLight;

/* A list of plug-in lights: a null-terminated chain of references, held by its head. */
typedef struct _KtPluginLightReference {
  struct _KtPluginLightReference *next;
  KtPluginLight *light;
} _KtPluginLightReference;
typedef _KtPluginLightReference *KtPluginLightReference;

typedef KtStatus (*KtPluginLightFunc)(KtPluginLight *light);
typedef KtStatus (*KtPluginLightQueryFunc)(KtPluginLight *light, KtInt32 *want);

KI_BEGIN_DECLS

KI_API KtPluginLight *KiShadingPluginLightCreate(void);
/* Unregisters the light and frees it with its source and collector; while other
 * references still hold it, it is detached instead and the last of them frees it. */
KI_API KtStatus KiShadingPluginLightDestroy(KtPluginLight *light);
KI_API KtStatus KiShadingPluginLightSetData(KtPluginLight *light, void *data);
KI_API KtStatus KiShadingPluginLightGetData(KtPluginLight *light, void **data);
KI_API KtStatus KiShadingPluginLightCallBackSet(KtPluginLight *light, KtInt32 kind, KtFunc function);
KI_API KtStatus KiShadingPluginLightCallBackGet(KtPluginLight *light, KtInt32 kind, KtFunc *function);
KI_API KtStatus KiShadingPluginLightRegister(KtPluginLight *light);
KI_API KtStatus KiShadingPluginLightRegisterAsFirst(KtPluginLight *light);
KI_API KtStatus KiShadingPluginLightUnregister(KtPluginLight *light);
KI_API KtStatus KiShadingPluginLightIsRegistered(KtPluginLight *light, KtBoolean *registered);
KI_API KtPluginLightReference KiShadingPluginLightListGet(void);
KI_API void KiShadingPluginLightListSet(KtPluginLightReference list);

KI_API KtPluginLightReference KiPluginLightReferenceCreate(KtPluginLight *light);
KI_API KtPluginLightReference KiPluginLightReferenceCopy(KtPluginLightReference reference);
KI_API KtPluginLightReference KiPluginLightReferenceAppend(KtPluginLightReference list,
                                                           KtPluginLightReference other);
KI_API KtPluginLightReference KiPluginLightReferenceRemove(KtPluginLightReference reference);
KI_API KtPluginLightReference KiPluginLightReferenceDestroy(KtPluginLightReference reference,
                                                            KtBoolean destroy_lights);
KI_API KtPluginLightReference KiPluginLightListRemove(KtPluginLightReference list, KtPluginLight *light,
                                                      KtBoolean destroy_lights);
KI_API KtPluginLightReference KiPluginLightListCopy(KtPluginLightReference list);
KI_API KtStatus KiPluginLightListDestroy(KtPluginLightReference list, KtBoolean destroy_lights);

KI_END_DECLS

#endif /* KI_LIGHT_MEDIA_H */
