/*
 * ki_pipeline.h - the road of one sample through the shading module (5): image and
 * thread brackets and shading methods, polygon and primitive set-up, the vertex and
 * shading pipelines with the calls a pipeline shader makes, rays traced from shaders,
 * backgrounds and foregrounds of empty pixels, tone and clamp, points in polygons and
 * the shading events.
 *
 * A renderer calls KiShadingInitialiseImage (with its shading method) before the first
 * sample and KiShadingInitialiseThread on every other thread that shades; for each
 * polygon KiShadingInitialisePolygon; for each sample KiEyeVertexShade (or
 * KiVertexShade, KiEyeRayShade, KiRayShade), which leaves the result in the calling
 * thread's globals (Co, To, alpha); and KiShadingTerminateThread and
 * KiShadingTerminateImage at the end.
 *
 * Included from kishader.h.
 */
#ifndef KI_PIPELINE_H
#define KI_PIPELINE_H

#include "ki_shading_util.h"
#include "ki_types.h"

struct _KtShader;
struct _KtShaderProto;
struct _KtShaderGlobals;
struct _KtMaterial;
struct _prim;
struct _KtPolygon;
struct _KtVert;
struct _KtShadeContext;

/* ---- shading methods (KiShadingInitialiseImage, KiShadingSetMethod) ----------------------- */
#define KI_SHADING_METHOD_KEEP 0    /* keep the current method; shaders run their preview entry */
#define KI_SHADING_METHOD_SIMPLE 1  /* the materials' average colours; no ray tracing */
#define KI_SHADING_METHOD_PREVIEW 2 /* preview entries */
#define KI_SHADING_METHOD_FULL 3    /* full entries */

/* Sample types (the globals' sample_type): the kind of ray that reached the sample. */
#define KI_SAMPLE_GENERAL 0
#define KI_SAMPLE_REFLECTED 1
#define KI_SAMPLE_REFRACTED 2
#define KI_SAMPLE_ALPHA 3
#define KI_SAMPLE_PIXEL 5

/* Statuses. */
#define KI_STATUS_VERTEX_SHADER_NOT_RUN 256u /* KiShaderExecute of a vertex shader */
#define KI_STATUS_VERTEX_BUFFER 6u           /* a hit's vertex does not fit the vertex buffer */
#define KI_RAY_DEPTH_LIMIT 150               /* nested secondary rays of one thread */

/* Diagnostics of module 5 (status 0x20000012). */
#define KI_DIAG_BACKGROUND_CLASS 360u /* the shader, its class (KtInt32) */
#define KI_DIAG_FOREGROUND_CLASS 361u

/* ---- shading events -------------------------------------------------------------------------- */
#define KI_EVENT_COUNT 28u
#define KI_EVENT_THREAD_INITIALISE 1u
#define KI_EVENT_THREAD_TERMINATE 2u
#define KI_EVENT_FRONT_SAMPLE_BEGIN 3u /* argument: two doubles, the sample's width and height in pixels */
#define KI_EVENT_FRONT_SAMPLE_END 4u
#define KI_EVENT_BACK_SAMPLE_BEGIN 5u
#define KI_EVENT_BACK_SAMPLE_END 6u
#define KI_EVENT_LIGHTS_BEGIN 7u
#define KI_EVENT_LIGHTS_END 8u
#define KI_EVENT_SHADOW_BEGIN 9u
#define KI_EVENT_SHADOW_END 10u
#define KI_EVENT_VERTEX_SHADE_BEGIN 11u /* argument: the address of the vertex-data pointer */
#define KI_EVENT_VERTEX_SHADE_END 12u
#define KI_EVENT_POLYGON_INITIALISED 13u /* argument: KtPolygonEventData */
#define KI_EVENT_REFRACTED_RAY_BEGIN 14u /* argument: KtRayEventData */
#define KI_EVENT_REFRACTED_RAY_END 15u
#define KI_EVENT_REFLECTED_RAY_BEGIN 16u
#define KI_EVENT_REFLECTED_RAY_END 17u
#define KI_EVENT_SECONDARY_RAY_BEGIN 18u
#define KI_EVENT_SECONDARY_RAY_END 19u
#define KI_EVENT_TEXTURE_COORDINATES_RESET 20u
#define KI_EVENT_ALPHA_RAY_BEGIN 25u
#define KI_EVENT_ALPHA_RAY_END 26u

typedef struct _KtEventHandler KtEventHandler;
/* A handler's call-back: (the calling thread's shading module context, event id,
 * argument) -> status. */
typedef KtStatus (*KtEventFunc)(void *context, KtNat32 id, void *argument);
typedef KtStatus (*KtEventDestructorFunc)(KtEventHandler *handler);

/* The argument of event 13. */
typedef struct _KtPolygonEventData {
  struct _prim *prim;
  struct _KtPolygon *poly;
} KtPolygonEventData;

/* The argument of the ray events 14, 16, 18 and 25: the call's result colour and its
 * ray (the weight is 1 for an alpha ray's events). */
typedef struct _KtRayEventData {
  KtColour *out;
  const KtPoint *origin;
  const KtVector *direction;
  KtDouble weight;
} KtRayEventData;

/* ---- flags of KiEmptyPixelShade ------------------------------------------------------------------ */
#define KI_EMPTY_PIXEL_RESET 0x1u      /* reset the thread's globals first */
#define KI_EMPTY_PIXEL_EYE_RAY 0x2u    /* compute the pixel's eye ray when a layer uses unitI */
#define KI_EMPTY_PIXEL_TONED 0x4u      /* the caller wants tone-mapped output */
#define KI_EMPTY_PIXEL_SETUP 0x8u      /* choose the method again first */
#define KI_EMPTY_PIXEL_KEEP_MODI 0x10u /* with 0x2: keep the caller's modI */
#define KI_EMPTY_PIXEL_KEEP_CO 0x20u   /* keep the current Co (foreground-only and blank methods) */
#define KI_EMPTY_PIXEL_ALWAYS_RAY 0x40u /* with 0x2: compute the eye ray whatever the layers use */

/* The saved derivatives of a pipeline shader (KiPipelineBegin / KiPipelineEnd). */
typedef struct _KtPipelineSaved {
  KtVector dPds, dPdt;
  KtFloat ds, dt;
  KtNat32 orientation;
} KtPipelineSaved;

KI_BEGIN_DECLS

/* ---- image and thread brackets ------------------------------------------------------------------ */
/* 0, 2 or 3 replaces the method of every later image (0: no longer); any other value
 * gives 0x20000012. */
KI_API KtStatus KiShadingSetMethod(KtInt32 method);
KI_API KtStatus KiShadingInitialiseImage(KtInt32 method);
KI_API KtStatus KiShadingTerminateImage(void);
KI_API KtStatus KiShadingInitialiseThread(void);
KI_API KtStatus KiShadingTerminateThread(void);

/* ---- polygons, primitives and samples ------------------------------------------------------------ */
/* Calls the polygon-initialisation hook (call-back 0x50005). */
KI_API KtStatus KiShadingInitialisePolygon(struct _prim *prim, struct _KtPolygon *poly);
/* Prepares the globals for a primitive outside the polygon road; bit 0x4 of the flags
 * takes the derivative orientation from the derivatives. */
KI_API KtStatus KsShadingInitialisePrimitive(struct _prim *prim, struct _KtMaterial *material,
                                             struct _KtShader *texture_space, KtBitfield flags);
/* Shades one interpolated vertex through the vertex and shading pipelines. */
KI_API KtStatus KiVertexShade(struct _prim *prim, struct _KtVert *vertex);
/* The eye-sample form: events 3/4 (front) or 5/6, the pixel's eye ray, tone and clamp. */
KI_API KtStatus KiEyeVertexShade(struct _prim *prim, struct _KtVert *vertex, KtBoolean front, KtDouble width,
                                 KtDouble height);
/* Shades the hit of a ray at *Pw (distance modI from the eye point) on the polygon. */
KI_API KtStatus KiRayShade(const KtPoint *eye, const KtVector *direction, struct _prim *prim,
                           struct _KtPolygon *poly);
KI_API KtStatus KiEyeRayShade(const KtPoint *eye, const KtVector *direction, struct _prim *prim,
                              struct _KtPolygon *poly, KtBoolean front, KtDouble width, KtDouble height);
/* Shades the hit of the thread's most recent visibility test seen from origin along
 * direction, with the given pipeline shader or the current one; black beyond 150
 * nested calls or when nothing was hit. */
KI_API KtStatus KsRayShadePipeline(const KtPoint *origin, const KtVector *direction, struct _KtShader *pipeline,
                                   KtColour *out);
/* KiShaderExecute on a globals record; a vertex shader runs on the vertex data. */
KI_API KtStatus KsShaderExecute(struct _KtShader *shader, struct _KtShaderGlobals *globals, void *vertex);
/* Runs the module's default vertex shader on the vertex. */
KI_API KtStatus KiShaderPrepareVertex(struct _KtShaderGlobals *globals, void *vertex);
/* Runs a reflectance shader with every light and secondary ray switched off. */
KI_API KtStatus KiShaderEvaluateReflectance(struct _KtShader *shader, void *unused, KtColour *colour,
                                            KtColour *transparency, KtFloat *alpha);

/* ---- the calls of a pipeline shader --------------------------------------------------------------- */
KI_API KtStatus KiPipelineBegin(struct _KtShaderGlobals *globals, KtPipelineSaved *saved);
KI_API KtStatus KiPipelineEnd(struct _KtShaderGlobals *globals, const KtPipelineSaved *saved);
KI_API KtStatus KiPipelineNoLightingBegin(struct _KtShaderGlobals *globals, KtPipelineSaved *saved);
KI_API KtStatus KiPipelineNoLightingEnd(struct _KtShaderGlobals *globals, const KtPipelineSaved *saved);
KI_API KtBoolean KiPipelineHasTransparency(struct _KtShaderGlobals *globals);
KI_API KtStatus KiPipelineExecuteColour(struct _KtShaderGlobals *globals);
KI_API KtStatus KiPipelineExecuteTransparency(struct _KtShaderGlobals *globals);
KI_API KtStatus KiPipelineExecuteReflectance(struct _KtShaderGlobals *globals);
KI_API KtStatus KiPipelineExecuteDisplacement(struct _KtShaderGlobals *globals);
KI_API KtStatus KiPipelineExecuteTextureSpace(struct _KtShaderGlobals *globals);
KI_API KtStatus KiPipelineExecuteMaterialTextureSpace(struct _KtShaderGlobals *globals);
KI_API KtStatus KiPipelineExecuteForeground(struct _KtShaderGlobals *globals);
KI_API KtStatus KiPipelineInitialiseTransparency(struct _KtShaderGlobals *globals);
/* The vertex being shaded (set by the vertex shade). */
KI_API void *KiPipelineGetVertexData(struct _KtShaderGlobals *globals);
KI_API KtStatus KiPipelineSetVertexData(struct _KtShaderGlobals *globals, void *vertex);

/* ---- rays from shaders ----------------------------------------------------------------------------- */
KI_API KtStatus KiRayTrace(KtColour *out, const KtPoint *origin, const KtVector *direction, KtDouble weight);
KI_API KtStatus KiRayTraceReflected(KtColour *out, const KtPoint *origin, const KtVector *direction,
                                    KtDouble weight);
KI_API KtStatus KiRayTraceRefracted(KtColour *out, const KtPoint *origin, const KtVector *direction,
                                    KtDouble weight);
/* The colour seen through the sample, combined into Co (and out). */
KI_API KtStatus KiRayTraceAlpha(KtColour *out, const KtPoint *origin, const KtVector *direction);

/* ---- backgrounds, foregrounds, empty pixels ---------------------------------------------------------- */
/* A shader of the class, or null; the module holds a reference while it is set. */
KI_API KtStatus KiBackgroundSet(struct _KtShader *shader);
KI_API struct _KtShader *KiBackgroundGet(void);
KI_API KtStatus KiForegroundSet(struct _KtShader *shader);
KI_API struct _KtShader *KiForegroundGet(void);
/* Shades a pixel no primitive covers (KI_EMPTY_PIXEL_ flags) through hook 0x50010. */
KI_API KtStatus KiEmptyPixelShade(KtBitfield flags);
KI_API KtBoolean KiPixelPolygonAvailable(void);
KI_API void *KiPixelPolygonGet(void);
KI_API void *KiPixelPrimitiveGet(void);

/* ---- tone --------------------------------------------------------------------------------------------- */
/* Tone and clamp the thread's Co: the tone list, then the clamp to [0, control 0x5000E]. */
KI_API KtStatus KiToneShade(void);
KI_API KtStatus KiInverseToneShade(void);
/* Installs the caller's tone list (kept, not copied: it and its shaders must outlive
 * their use) and builds the inverse list; null removes it. A node without a shader
 * (988) or a shader that is not a tone (946) refuses the list with 0x20000012 and the
 * list in force stays. */
KI_API KtStatus KiToneListSet(KtShaderReference list);
KI_API KtShaderReference KiToneListGet(void);
/* The module's references to the tone shaders in reverse order. */
KI_API KtShaderReference KiToneInverseListGet(void);
/* Tones (or inverse-tones) the context's colour; Co goes back into the context and
 * into out. Answers null. */
KI_API void *KiShaderEvaluateTone(struct _KtShadeContext *context, KtColour *out);
KI_API void *KiShaderEvaluateInverseTone(struct _KtShadeContext *context, KtColour *out);
/* Runs the auto-setup of each tone shader of the list (null: the module's) from a
 * reduced rendering of the current view, toning the picture for the next shader. */
KI_API KtStatus KiToneListAutoSetup(KtShaderReference list);

/* ---- shading queries ------------------------------------------------------------------------------------ */
/* The colour that counts as full white for the render (controls 0x50019, 0x5001A, the
 * tone list's limit, the clamp, or the estimate from the lights); (1, 1, 1), diagnostic
 * 1155 and the status when no estimate can be had. */
KI_API KtStatus KiPixelSaturationValue(KtColour *out);
/* The smallest colour that still shows: the same choice divided by 256. */
KI_API KtStatus KsPixelVanishingValue(KtColour *out);
KI_API KtDouble KsShadingGetAlphaDepth(void);
/* Bits 0x80 (u and v needed) and 0x100 (their derivatives too) ORed into bits. */
KI_API KtBitfield KiShaderRequiresUVGlobals(struct _KtShader *shader, KtBitfield bits);
KI_API KtBitfield KiShadingRequiresUVGlobals(struct _prim *prim);
/* Bakes the vertex shading of every primitive of the list into its vertex colours
 * (scaled) and gives them one new material that shows them; null without a list. */
KI_API struct _KtMaterial *KiApplyVertexShading(KtDouble scale);
/* Texture derivatives of vertex sets: steps {ds, dt} and unit directions {dPds, dPdt}. */
KI_API KtStatus KsShadingPolygonEvaluateTextureDerivatives(struct _prim *prim, struct _KtPolygon *poly,
                                                           const KtVector *normal, KtFloat *steps,
                                                           KtVector *directions);
/* The first three vertices from start (fewer when the walk comes to stop) of a strip of
 * {next, vertex data} nodes, with the world point and (s, t) at the offsets. */
KI_API KtStatus KsShadingTriStripEvaluateTextureDerivatives(KtGenericReference stop, const KtVector *normal,
                                                            KtInt32 world_offset, KtInt32 texcoords_offset,
                                                            KtGenericReference start, KtFloat *steps,
                                                            KtVector *directions, KtBoolean *evaluated);
/* Three world points and three (s, t) pairs. */
KI_API KtStatus KsShadingVerticesEvaluateTextureDerivatives(const KtPoint *points, const KtVector *normal,
                                                            const KtFloat *st, KtFloat *steps, KtVector *directions);

/* ---- points in polygons ---------------------------------------------------------------------------------- */
/* Whether the point lies in the polygon (projected along the normal's dominant axis),
 * with the polygon's edges on either side of it: vertices (lower edge, then upper
 * edge), the weights of the two edges and the weights along each. */
KI_API KtBoolean KsPointWeightPolygon(const KtPoint *point, struct _prim *prim, struct _KtPolygon *poly,
                                      const KtVector *normal, struct _KtVert *vertices[4], KtFloat bracket[2],
                                      KtFloat lower[2], KtFloat upper[2]);

/* ---- events ---------------------------------------------------------------------------------------------- */
KI_API KtEventHandler *KiEventHandlerCreate(void);
/* Runs the destructor (its status is the answer) and frees the handler; it does not
 * unregister it. */
KI_API KtStatus KiEventHandlerDestroy(KtEventHandler *handler);
KI_API KtStatus KiEventHandlerCallBackSet(KtEventHandler *handler, KtNat32 id, KtEventFunc function);
KI_API KtStatus KiEventHandlerDataSet(KtEventHandler *handler, KtNat32 id, void *data);
KI_API KtEventFunc KiEventHandlerCallBackGet(KtEventHandler *handler, KtNat32 id);
KI_API void *KiEventHandlerDataGet(KtEventHandler *handler, KtNat32 id);
KI_API KtStatus KiEventHandlerDestructorSet(KtEventHandler *handler, KtEventDestructorFunc destructor);
/* Links the handler into the chain of every event it has a call-back for, after the
 * handlers there; 0x20000012 when it is registered already. */
KI_API KtStatus KiEventHandlerRegister(KtEventHandler *handler);
/* Unlinks the handler from every chain it is in; 0x20000012 when it is not registered. */
KI_API KtStatus KiEventHandlerUnregister(KtEventHandler *handler);
/* Calls the handlers of the event in registration order; the last non-zero status. */
KI_API KtStatus KiEventSignal(KtNat32 id, void *argument);
/* The registered handlers, the most recently registered first. */
KI_API KtEventHandler *KsEventHandlerGetFirst(void);
KI_API KtEventHandler *KsEventHandlerGetNext(KtEventHandler *handler);

KI_END_DECLS

#endif /* KI_PIPELINE_H */
