/*
 * ki_light_access.h - field accessors of the lighting records offered to compiled
 * shader programs: the generic light, its light context and samples, light media
 * and the reference lists of plug-in lights, samples, shade contexts and shaders.
 * Each reads or writes the field of its name; a get of a null record answers 0 (or a
 * null address), a set of one 0x20000012. Fields that are records (colours,
 * vectors, points, bounds) are read as their address and set by value.
 */
#ifndef KI_LIGHT_ACCESS_H
#define KI_LIGHT_ACCESS_H

#include "ki_antialias.h"
#include "ki_light.h"
#include "ki_light_media.h"
#include "ki_shading_util.h"
#include "ki_types.h"

KI_BEGIN_DECLS

/* ---- the generic light ------------------------------------------------------------------ */
KI_API void *KiLightGetShader(KtGenericLight *light);
KI_API KtStatus KiLightSetShader(KtGenericLight *light, void *shader);
KI_API KtBoolean KiLightGetShadows(KtGenericLight *light);
KI_API KtStatus KiLightSetShadows(KtGenericLight *light, KtBoolean shadows);
KI_API KtInt32 KiLightGetShadowType(KtGenericLight *light);
KI_API KtStatus KiLightSetShadowType(KtGenericLight *light, KtInt32 kind);
KI_API KtInt32 KiLightGetShadowTransparency(KtGenericLight *light);
KI_API KtStatus KiLightSetShadowTransparency(KtGenericLight *light, KtInt32 transparency);
KI_API KtInt32 KiLightGetFallOff(KtGenericLight *light);
KI_API KtStatus KiLightSetFallOff(KtGenericLight *light, KtInt32 fall_off);
KI_API void *KiLightGetRenderData(KtGenericLight *light);
KI_API KtStatus KiLightSetRenderData(KtGenericLight *light, void *data);
KI_API void *KiLightGetRayData(KtGenericLight *light);
KI_API KtStatus KiLightSetRayData(KtGenericLight *light, void *data);
KI_API void *KiLightGetInstanceData(KtGenericLight *light);
KI_API KtStatus KiLightSetInstanceData(KtGenericLight *light, void *data);
/* The shadow data is the light's shadow map; the actual colour the emitted colour its
 * uniforms method wrote. */
KI_API void *KiLightGetShadowData(KtGenericLight *light);
KI_API KtStatus KiLightSetShadowData(KtGenericLight *light, void *data);
KI_API KtColour *KiLightGetActualColour(KtGenericLight *light);
KI_API void *KiLightGetLightGroup(KtGenericLight *light);
KI_API KtNat32 KiLightGetType(KtGenericLight *light);
KI_API KtNat32 KiLightGetSubType(KtGenericLight *light);

/* ---- light contexts ---------------------------------------------------------------------- */
KI_API KtGenericLight *KiLightContextGetLight(KtLightContext *context);
KI_API KtBoolean KiLightContextGetShadows(KtLightContext *context);
KI_API KtStatus KiLightContextSetShadows(KtLightContext *context, KtBoolean shadows);
KI_API KtPoint *KiLightContextGetPoint(KtLightContext *context);
KI_API KtStatus KiLightContextSetPoint(KtLightContext *context, KtPoint point);
KI_API KtVector *KiLightContextGetNormal(KtLightContext *context);
KI_API KtStatus KiLightContextSetNormal(KtLightContext *context, KtVector normal);
KI_API void *KiLightContextGetPoly(KtLightContext *context);
KI_API KtStatus KiLightContextSetPoly(KtLightContext *context, void *polygon);
KI_API void *KiLightContextGetPrimitive(KtLightContext *context);
KI_API KtStatus KiLightContextSetPrimitive(KtLightContext *context, void *primitive);
KI_API KtLightSample *KiLightContextGetSamples(KtLightContext *context);
KI_API KtStatus KiLightContextSetSamples(KtLightContext *context, KtLightSample *samples);
KI_API void *KiLightContextGetData(KtLightContext *context);
KI_API KtStatus KiLightContextSetData(KtLightContext *context, void *data);

/* ---- light samples ------------------------------------------------------------------------ */
KI_API KtLightContext *KiLightSampleGetContext(KtLightSample *sample);
KI_API KtStatus KiLightSampleSetContext(KtLightSample *sample, KtLightContext *context);
KI_API KtColour *KiLightSampleGetCl(KtLightSample *sample);
KI_API KtStatus KiLightSampleSetCl(KtLightSample *sample, KtColour colour);
KI_API KtVector *KiLightSampleGetL(KtLightSample *sample);
KI_API KtStatus KiLightSampleSetL(KtLightSample *sample, KtVector direction);
KI_API KtFloat KiLightSampleGetModL(KtLightSample *sample);
KI_API KtStatus KiLightSampleSetModL(KtLightSample *sample, KtFloat distance);
KI_API KtFloat KiLightSampleGetModLSquared(KtLightSample *sample);
KI_API KtStatus KiLightSampleSetModLSquared(KtLightSample *sample, KtFloat distance2);
KI_API KtFloat KiLightSampleGetOneOverModL(KtLightSample *sample);
KI_API KtStatus KiLightSampleSetOneOverModL(KtLightSample *sample, KtFloat inverse);
KI_API KtFloat KiLightSampleGetLdotN(KtLightSample *sample);
KI_API KtStatus KiLightSampleSetLdotN(KtLightSample *sample, KtFloat cosine);
KI_API KtFloat KiLightSampleGetVisibility(KtLightSample *sample);
KI_API KtStatus KiLightSampleSetVisibility(KtLightSample *sample, KtFloat transmission);
KI_API void *KiLightSampleGetData(KtLightSample *sample);
KI_API KtStatus KiLightSampleSetData(KtLightSample *sample, void *data);

/* ---- light media ---------------------------------------------------------------------------- */
KI_API KtColour *KiLightMediumGetColour(KtLightMedium *medium);
KI_API KtStatus KiLightMediumSetColour(KtLightMedium *medium, KtColour colour);
KI_API KtInt32 KiLightMediumGetShadows(KtLightMedium *medium);
KI_API KtStatus KiLightMediumSetShadows(KtLightMedium *medium, KtInt32 shadows);
KI_API KtFloat KiLightMediumGetAttenuation(KtLightMedium *medium);
KI_API KtStatus KiLightMediumSetAttenuation(KtLightMedium *medium, KtFloat extinction);
KI_API KtFloat *KiLightMediumGetBounds(KtLightMedium *medium);
/* The six values: minimum x, y, z, maximum x, y, z. */
KI_API KtStatus KiLightMediumSetBounds(KtLightMedium *medium, const KtFloat *bounds);
KI_API KtLightDensityFunc KiLightMediumGetDensity(KtLightMedium *medium);
KI_API KtStatus KiLightMediumSetDensity(KtLightMedium *medium, KtLightDensityFunc density);
KI_API void *KiLightMediumGetDensityData(KtLightMedium *medium);
KI_API KtStatus KiLightMediumSetDensityData(KtLightMedium *medium, void *data);
KI_API void *KiLightMediumGetPhaseData(KtLightMedium *medium);
KI_API KtStatus KiLightMediumSetPhaseData(KtLightMedium *medium, void *data);

/* ---- reference lists: each node's link and the record it holds ------------------------------ */
KI_API KtPluginLightReference KiPluginLightReferenceGetNext(KtPluginLightReference reference);
KI_API KtStatus KiPluginLightReferenceSetNext(KtPluginLightReference reference, KtPluginLightReference next);
KI_API KtPluginLight *KiPluginLightReferenceGetLight(KtPluginLightReference reference);
KI_API KtStatus KiPluginLightReferenceSetLight(KtPluginLightReference reference, KtPluginLight *light);
KI_API KtLightSample *KiLightSampleReferenceGetSample(KtGenericReference reference);
KI_API KtStatus KiLightSampleReferenceSetSample(KtGenericReference reference, KtLightSample *sample);
KI_API KtGenericReference KiLightSampleReferenceGetNext(KtGenericReference reference);
KI_API KtStatus KiLightSampleReferenceSetNext(KtGenericReference reference, KtGenericReference next);
KI_API KtSCref *KiShadeContextReferenceGetNext(KtSCref *reference);
KI_API KtStatus KiShadeContextReferenceSetNext(KtSCref *reference, KtSCref *next);
KI_API KtShadeContext *KiShadeContextReferenceGetShade(KtSCref *reference);
KI_API KtStatus KiShadeContextReferenceSetShade(KtSCref *reference, KtShadeContext *context);
KI_API KtShaderReference KiShaderReferenceGetNext(KtShaderReference reference);
KI_API KtStatus KiShaderReferenceSetNext(KtShaderReference reference, KtShaderReference next);
KI_API struct _KtShader *KiShaderReferenceGetShader(KtShaderReference reference);
KI_API KtStatus KiShaderReferenceSetShader(KtShaderReference reference, struct _KtShader *shader);

KI_END_DECLS

#endif /* KI_LIGHT_ACCESS_H */
