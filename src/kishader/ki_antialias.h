/*
 * ki_antialias.h - the footprint of the sample being shaded, for the shading module's
 * (5) filtered lookups: anti-aliasing contexts and the thread's anti-aliasing state,
 * the s/t area of a sample as a polygon or as rectangles, the screen pixel polygon
 * (the sample's footprint on the surface), the s/t ranges of the current sample,
 * patch colours, texture derivatives of a polygon, and shade contexts (the values of
 * one vertex or point kept outside the shader globals).
 *
 * Included from kishader.h.
 *
 * Shading-context indices (the kind of sample an anti-aliasing context serves): 1 eye
 * sample, 2 reflected ray, 3 refracted ray, 4 other secondary ray, 5 light evaluation,
 * 6 shader baked into a texture map, 7 patch colour; 0 outside any sample.
 */
#ifndef KI_ANTIALIAS_H
#define KI_ANTIALIAS_H

#include "ki_types.h"

struct _KtShaderGlobals;
struct _KtMaterial;
struct _prim;
struct _KtPolygon;
struct _KtShadingModuleContext;
typedef struct _KtAAContext KtAAContext;
typedef struct _KtAAState KtAAState;
typedef struct _KtSCref KtSCref;

/* ---- statuses ----------------------------------------------------------------------------- */
#define KI_STATUS_AA_NOT_AVAILABLE 0x20000102u /* a query of a disabled or unconfigured side */
#define KI_STATUS_AA_DEGENERATE 0x2000000Au    /* a footprint or derivative that cannot be had */
#define KI_STATUS_AA_NO_STATE 0x20000082u      /* the thread has no anti-aliasing state */

/* ---- shading-context indices and configuration kinds ---------------------------------------- */
#define KI_AA_INDICES 8u
#define KI_AA_INDEX_EYE 1u
#define KI_AA_INDEX_REFLECTED 2u
#define KI_AA_INDEX_REFRACTED 3u
#define KI_AA_INDEX_SECONDARY 4u
#define KI_AA_INDEX_LIGHTS 5u
#define KI_AA_INDEX_BAKE 6u
#define KI_AA_INDEX_PATCH 7u

/* Pixel-polygon side (KiAAContextPPConfigure). */
#define KI_AA_PP_USE_TPP 1u        /* the renderer's pixel polygon */
#define KI_AA_PP_PROJECT 2u        /* the pixel projected onto the surface */
#define KI_AA_PP_AUTOMATIC 3u
#define KI_AA_PP_FIXED 4u
/* s/t side (KiAAContextSTConfigure); also the configuration kind a context reports. */
#define KI_AA_ST_TEXSPACE 1u
#define KI_AA_ST_DERIVATIVES 2u
#define KI_AA_ST_AUTOMATIC 3u
#define KI_AA_ST_FIXED 4u
#define KI_AA_ST_PROJECT 5u
#define KI_AA_KIND_NONE 9999u      /* a new context */

/* Bits of the texture antialiasing mode (control 0x5001C, default 0xF7F). */
#define KI_AA_MODE_RANGE_A 0x008u       /* st range slot A uses the context */
#define KI_AA_MODE_RANGE_B 0x010u
#define KI_AA_MODE_EYE_SPP 0x020u       /* eye samples keep the projected pixel polygon */
#define KI_AA_MODE_SECONDARY_SPP 0x040u /* secondary samples keep their pixel polygon */
#define KI_AA_MODE_RANGE_C 0x200u
#define KI_AA_MODE_LIGHT_SPP 0x400u     /* light contexts keep their pixel polygon */
#define KI_AA_MODE_RANGE_D 0x800u
#define KI_AA_MODE_DERIVATIVES 0x7D4u   /* polygons ask materials for texture derivatives */

/* One rectangle of an s/t decomposition. */
typedef struct _KtSTRect {
  KtFloat s0, s1, t0, t1;
} _KtSTRect;
typedef _KtSTRect KtSTRect;

/* ---- the operations of a context ------------------------------------------------------------ */
typedef KtStatus (*KtAAArgSetFunc)(KtAAContext *ctx, KtNat32 id, const _data *value);
typedef KtStatus (*KtAAArgGetFunc)(KtAAContext *ctx, KtNat32 id, _data *value);
typedef KtStatus (*KtAADestroyFunc)(KtAAContext *ctx);
/* Makes the copy's own configuration data from the source's; null when it cannot. */
typedef void *(*KtAACopyFunc)(KtAAContext *source, KtAAContext *copy);
/* A world point to screen coordinates (x and y in image widths and heights). */
typedef KtStatus (*KtAAWorldToScreenFunc)(KtAAContext *ctx, const KtDouble *world, KtDouble *screen);
typedef KtStatus (*KtAASTPolyFunc)(KtAAContext *ctx, KtNat32 id, KtNat32 *count, KtFloat **points);
typedef KtStatus (*KtAADecomposeFunc)(KtAAContext *ctx, KtInt32 method, KtDouble tolerance, KtBoolean clamp,
                                      KtNat32 *count, KtSTRect **rectangles);
typedef KtStatus (*KtAAEventOpFunc)(struct _KtShadingModuleContext *module, KtAAContext *ctx, KtNat32 event,
                                    void *data, KtNat32 index);
typedef KtSCref *(*KtAASppPolyFunc)(KtAAContext *ctx, KtNat32 id);
typedef KtStatus (*KtAASppCoordsFunc)(KtAAContext *ctx, KtNat32 *count, KtFloat **points);
typedef KtStatus (*KtAASppPwNFunc)(KtAAContext *ctx, KtNat32 *count, KtFloat **points, KtFloat **normals);

/* The four screen-pixel-polygon finders of a context. */
typedef struct _KtAASppFinders {
  KtAASppPolyFunc polygon;
  KtAASppCoordsFunc pw;
  KtAASppPwNFunc pw_n;
  KtAASppCoordsFunc p;
} KtAASppFinders;

/* An anti-aliasing context: one configurable object that finds the footprint of the
 * sample being shaded on the surface and in s/t. */
struct _KtAAContext {
  KtAAContext *link;      /* the next context of the thread's pushed stack */
  KtInt32 enabled;        /* zero: every query fails with 0x20000102 */
  void *data;             /* configuration data, owned by the context */
  KtDouble softness;
  KtDouble current_softness;        /* taken when a sample begins */
  KtDouble derivative_step;         /* 0.0005 x softness (projection to the image) */
  KtDouble current_derivative_step; /* taken when a sample begins */
  KtAAArgSetFunc pp_set_arg, st_set_arg;
  KtAAArgGetFunc pp_get_arg, st_get_arg;
  KtAADestroyFunc destroy;
  KtAACopyFunc copy;
  KtAAWorldToScreenFunc world_to_screen;
  KtAASTPolyFunc find_st_area_poly;
  KtAADecomposeFunc find_decomposed_st_area;
  KtAAEventOpFunc event;
  KtAASppFinders spp;     /* polygon, Pw, Pw and N, P */
  KtAASppFinders saved;   /* the finders a thread replaced for its life */
  KtSCref *tpp_polygon;   /* the renderer's pixel polygon handed out last, the context's */
  KtNat32 configuration_kind; /* of the s/t side: KI_AA_KIND_NONE, 3, 4 or 5 */
};

/* The thread's anti-aliasing state: one context per shading-context index and what the
 * events move between them. Held by the shading module context, one per thread. */
struct _KtAAState {
  KtAAContext *contexts[KI_AA_INDICES]; /* index 0 is always empty */
  KtNat32 current_index;
  struct _KtEventHandler *handler;      /* routes the shading events here (the main state's) */
  KtAAContext *pushed;                  /* KiAAContextPush's stack */
  KtNat32 *index_stack;                 /* indices of the enclosing samples */
  KtNat32 index_depth;
  KtNat32 index_capacity;
  KtNat32 index_lost;                   /* begins whose index could not be saved */
  KtFloat half_pixel_width, half_pixel_height;   /* screen units */
  KtFloat half_sample_width, half_sample_height; /* of the current sample */
  KtVector pipeline_normal;             /* N when the shading pipeline began */
  KtEnum quality_level;                 /* control 0x5001B */
  KtNat32 rectangles_wanted, squares_wanted, sample_budget;
  KtInt32 st_area_valid;                /* the cached parallelogram of the sample holds */
  void *st_area_owner;                  /* the configuration data the cached parallelogram is of */
  KtFunc st_range[4];                   /* slots A to D */
  KtFunc st_range_extended[4];
  KtFunc texture_sampling[8];           /* area samplers chosen from the mode */
  KtInt32 aa_active;                    /* zero: no context answers KiAAContextGet */
  KtInt32 alpha_sample;                 /* the eye sample came in through the alpha-ray event */
  KtVector eye_to_view_plane;           /* view-plane origin minus eye */
  void *current_light_sample;           /* the light sample being shadow-tested, or null */
  KtFloat min_half_width_s, min_half_width_t;
  struct _KtShadingModuleContext *module; /* the owning thread's module context */
};

/* ---- shade contexts ---------------------------------------------------------------------------- */
typedef struct _KtShadeContext KtShadeContext;
/* A reference of a shade-context polygon: a circle of references, one per vertex. */
struct _KtSCref {
  KtSCref *next;
  KtShadeContext *context;
};

KI_BEGIN_DECLS

/* ---- contexts --------------------------------------------------------------------------------- */
KI_API KtAAContext *KiAAContextCreate(void);
KI_API KtStatus KiAAContextDestroy(KtAAContext *ctx);
KI_API KtAAContext *KiAAContextCopy(KtAAContext *ctx);
KI_API KtStatus KiAAContextPPConfigure(KtAAContext *ctx, KtNat32 kind, KtNat32 arg);
KI_API KtStatus KiAAContextSTConfigure(KtAAContext *ctx, KtNat32 kind, KtNat32 arg);
KI_API KtStatus KiAAContextPPSetArg(KtAAContext *ctx, KtNat32 id, const _data *value);
KI_API KtStatus KiAAContextSTSetArg(KtAAContext *ctx, KtNat32 id, const _data *value);
KI_API KtStatus KiAAContextPPGetArg(KtAAContext *ctx, KtNat32 id, _data *value);
KI_API KtStatus KiAAContextSTGetArg(KtAAContext *ctx, KtNat32 id, _data *value);
/* A negative softness gives 0x20000012. */
KI_API KtStatus KiAAContextSetSoftness(KtAAContext *ctx, KtDouble softness);
/* Answers the previous value. */
KI_API KtInt32 KiAAContextSetEnabled(KtAAContext *ctx, KtInt32 enabled);
KI_API KtInt32 KiAAContextGetEnabled(KtAAContext *ctx);

/* ---- the calling thread's contexts ------------------------------------------------------------ */
/* The context of the current index; null outside a sample or while AA active is 0. */
KI_API KtAAContext *KiAAContextGet(void);
/* Installs a context (null allowed) at the current index; 0x20000012 at index 0. */
KI_API KtStatus KiAAContextSet(KtAAContext *ctx);
/* Index 1 to 7, else 0x20000012 (null for the getter). */
KI_API KtStatus KiAAContextSetShadingContext(KtAAContext *ctx, KtNat32 index);
KI_API KtAAContext *KiAAContextGetShadingContext(KtNat32 index);
/* Pushes a copy of the context; the pop hands the most recent copy to the caller. */
KI_API KtStatus KiAAContextPush(KtAAContext *ctx);
KI_API KtAAContext *KiAAContextPop(void);
/* Quality level 2 and the five default contexts of the calling thread's state. */
KI_API KtStatus KiAAContextSetDefaults(void);

/* ---- queries ---------------------------------------------------------------------------------- */
/* The s/t area as count points (s, t, unused); callers pass id 3. */
KI_API KtStatus KiAAContextGetSTAreaPoly(KtAAContext *ctx, KtNat32 id, KtNat32 *count, KtFloat **points);
/* At most *count rectangles (method 1) or squares (2); the array is the context's until
 * its next query. */
KI_API KtStatus KiAAContextGetDecomposedSTArea(KtAAContext *ctx, KtInt32 method, KtDouble tolerance,
                                               KtBoolean clamp, KtNat32 *count, KtSTRect **rectangles);
/* The screen pixel polygon as a shade-context polygon of the context's; null on failure. */
KI_API KtSCref *KiAAContextGetPPAreaPoly(KtAAContext *ctx, KtNat32 id);
KI_API KtStatus KiAAContextGetSPPCoordsP(KtAAContext *ctx, KtNat32 *count, KtFloat **points);
KI_API KtStatus KiAAContextGetSPPCoordsPw(KtAAContext *ctx, KtNat32 *count, KtFloat **points);
KI_API KtStatus KiAAContextGetSPPCoordsPwN(KtAAContext *ctx, KtNat32 *count, KtFloat **points, KtFloat **normals);

/* ---- notifying a context ---------------------------------------------------------------------- */
/* bounds: four floats (x0, x1, y0, y1) of the screen sample. */
KI_API KtStatus KiAAContextSetForScreenSample(KtAAContext *ctx, void *unused, const KtFloat *bounds);
KI_API KtStatus KiAAContextUpdateForReflectedRay(KtAAContext *ctx, struct _KtShaderGlobals *globals,
                                                 const KtVector *direction);
KI_API KtStatus KiAAContextUpdateForRefractedRay(KtAAContext *ctx, struct _KtShaderGlobals *globals,
                                                 const KtVector *direction);
KI_API KtStatus KiAAContextUpdateForUndefSecondaryRay(KtAAContext *ctx, struct _KtShaderGlobals *globals,
                                                      const KtVector *direction);
KI_API KtStatus KiAAContextPReset(KtAAContext *ctx);
KI_API KtStatus KiAAContextSTReset(KtAAContext *ctx);
KI_API KtStatus KiAAContextUpdateForFiltering(KtAAContext *ctx);
KI_API KtStatus KiAAContextUpdateForShadowTest(KtAAContext *ctx);
KI_API KtStatus KiAAContextViewReset(KtAAContext *ctx);

/* ---- the event handlers (KtEventFunc: module context, event id, event data) ------------------- */
KI_API KtStatus KiAAContextInitThread(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextTermThread(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextFrontSampleBegin(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextFrontSampleEnd(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextBackSampleBegin(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextBackSampleEnd(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextLightsBegin(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextLightsEnd(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextShadowBegin(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextShadowEnd(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextRefractedRayBegin(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextRefractedRayEnd(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextReflectedRayBegin(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextReflectedRayEnd(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextSecondaryRayBegin(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextSecondaryRayEnd(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextStReset(void *module, KtNat32 id, void *data);
/* In the interface; they do nothing. */
KI_API KtStatus KiAAContextVertexShadeBegin(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextVertexShadeEnd(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextPolygonInitialise(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextPwReset(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextScnReset(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextFilteringBegin(void *module, KtNat32 id, void *data);
KI_API KtStatus KiAAContextFilteringEnd(void *module, KtNat32 id, void *data);

/* ---- ranges and patch colours ----------------------------------------------------------------- */
/* s min, s max, t min, t max of the current sample's footprint. */
KI_API KtStatus KiShadingSTRange(KtDouble *range);
/* The same four, and min and max of t - s, then of t + s. */
KI_API KtStatus KiShadingSTRangeExtended(KtDouble *range, KtDouble *diagonal);
/* The material's colour over a patch of 1 to 4 vertices (the patch as footprint). */
KI_API KtStatus KiShadingEvalPatchColour(struct _KtMaterial *material, struct _prim *prim, KtNat32 count,
                                         void **vertices, const KtVector *normal, KtColour *colour);

/* ---- shade contexts ----------------------------------------------------------------------------- */
KI_API KtShadeContext *KiShadeContextCreate(void);
KI_API KtStatus KiShadeContextDestroy(KtShadeContext *ctx);
/* Every value zero and every group valid: nothing is computed any more. */
KI_API KtStatus KiShadeContextClear(KtShadeContext *ctx);
KI_API KtSCref *KiShadeContextReferenceCreate(void);
KI_API KtStatus KiShadeContextReferenceDestroy(KtSCref *reference, KtBoolean destroy_context);
/* One shade context per vertex of the polygon (at most 20), or null. */
KI_API KtSCref *KiShadeContextPolygonCreate(struct _prim *prim, struct _KtPolygon *poly);
KI_API KtStatus KiShadeContextPolygonDestroy(KtSCref *first);
KI_API KtStatus KiShadingInitialiseShadeContext(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextToGlobals(KtShadeContext *ctx, struct _KtShaderGlobals *globals);
/* Whether the sample context lies in the ring: by pixel offsets, by world position or
 * by texture coordinates; inside, the sample context's vertex is interpolated. */
KI_API KtBoolean KiShadeContextPointInOffsetPolygon(KtShadeContext *sample, KtSCref *ring);
KI_API KtBoolean KiShadeContextPointInWorldPolygon(KtShadeContext *sample, KtSCref *ring);
KI_API KtBoolean KiShadeContextPointInTexturePolygon(KtShadeContext *sample, KtSCref *ring);

/* Values of the context (computed lazily by group). */
KI_API KtStatus KiShadeContextGetP(KtShadeContext *ctx, KtPoint *out);
KI_API KtStatus KiShadeContextSetP(KtShadeContext *ctx, const KtPoint *value);
KI_API KtStatus KiShadeContextGetPw(KtShadeContext *ctx, KtPoint *out);
KI_API KtStatus KiShadeContextSetPw(KtShadeContext *ctx, const KtPoint *value);
KI_API KtStatus KiShadeContextGetN(KtShadeContext *ctx, KtVector *out);
KI_API KtStatus KiShadeContextSetN(KtShadeContext *ctx, const KtVector *value);
KI_API KtStatus KiShadeContextGetDisplacedN(KtShadeContext *ctx, KtVector *out);
KI_API KtStatus KiShadeContextGetNg(KtShadeContext *ctx, KtVector *out);
KI_API KtStatus KiShadeContextSetNg(KtShadeContext *ctx, const KtVector *value);
KI_API KtStatus KiShadeContextGetI(KtShadeContext *ctx, KtVector *out);
KI_API KtStatus KiShadeContextSetI(KtShadeContext *ctx, const KtVector *value);
KI_API KtStatus KiShadeContextGetModI(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetModI(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetUnitI(KtShadeContext *ctx, KtVector *out);
KI_API KtStatus KiShadeContextSetUnitI(KtShadeContext *ctx, const KtVector *value);
KI_API struct _prim *KiShadeContextGetPrim(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextSetPrim(KtShadeContext *ctx, struct _prim *prim);
KI_API void *KiShadeContextGetVert(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextSetVert(KtShadeContext *ctx, void *vertex);
KI_API KtStatus KiShadeContextGetXo(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetXo(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetYo(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetYo(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetS(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetS(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetT(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetT(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetDs(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetDs(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetDt(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetDt(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetdPds(KtShadeContext *ctx, KtVector *out);
KI_API KtStatus KiShadeContextSetdPds(KtShadeContext *ctx, const KtVector *value);
KI_API KtStatus KiShadeContextGetdPdt(KtShadeContext *ctx, KtVector *out);
KI_API KtStatus KiShadeContextSetdPdt(KtShadeContext *ctx, const KtVector *value);
KI_API KtStatus KiShadeContextGetU(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetU(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetV(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetV(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetDu(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetDu(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetDv(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetDv(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetdPdu(KtShadeContext *ctx, KtVector *out);
KI_API KtStatus KiShadeContextSetdPdu(KtShadeContext *ctx, const KtVector *value);
KI_API KtStatus KiShadeContextGetdPdv(KtShadeContext *ctx, KtVector *out);
KI_API KtStatus KiShadeContextSetdPdv(KtShadeContext *ctx, const KtVector *value);
KI_API KtStatus KiShadeContextGetCo(KtShadeContext *ctx, KtColour *out);
KI_API KtStatus KiShadeContextSetCo(KtShadeContext *ctx, const KtColour *value);
/* The context's own alpha once set, else the calling thread's globals' alpha. */
KI_API KtStatus KiShadeContextGetAlpha(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetAlpha(KtShadeContext *ctx, KtFloat value);
/* Sets the s,t group's valid flag. */
KI_API KtStatus KiShadeContextSetTexValid(KtShadeContext *ctx, KtBoolean valid);

/* Values of the calling thread's globals record (the context is not used). */
KI_API KtStatus KiShadeContextGetTo(KtShadeContext *ctx, KtColour *out);
KI_API KtStatus KiShadeContextSetTo(KtShadeContext *ctx, const KtColour *value);
KI_API KtStatus KiShadeContextGetCi(KtShadeContext *ctx, KtColour *out);
KI_API KtStatus KiShadeContextSetCi(KtShadeContext *ctx, const KtColour *value);
KI_API KtStatus KiShadeContextGetTi(KtShadeContext *ctx, KtColour *out);
KI_API KtStatus KiShadeContextSetTi(KtShadeContext *ctx, const KtColour *value);
KI_API KtStatus KiShadeContextGetCb(KtShadeContext *ctx, KtColour *out);
KI_API KtStatus KiShadeContextSetCb(KtShadeContext *ctx, const KtColour *value);
KI_API KtStatus KiShadeContextGetE(KtShadeContext *ctx, KtPoint *out);
KI_API KtStatus KiShadeContextSetE(KtShadeContext *ctx, const KtPoint *value);
KI_API KtFloat KiShadeContextGetXi(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextSetXi(KtShadeContext *ctx, KtFloat value);
KI_API KtFloat KiShadeContextGetYi(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextSetYi(KtShadeContext *ctx, KtFloat value);
KI_API KtInt32 KiShadeContextGetXp(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextSetXp(KtShadeContext *ctx, KtInt32 value);
KI_API KtInt32 KiShadeContextGetYp(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextSetYp(KtShadeContext *ctx, KtInt32 value);
KI_API KtInt32 KiShadeContextGetXf(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextSetXf(KtShadeContext *ctx, KtInt32 value);
KI_API KtInt32 KiShadeContextGetYf(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextSetYf(KtShadeContext *ctx, KtInt32 value);
KI_API KtInt32 KiShadeContextGetFWidth(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextSetFWidth(KtShadeContext *ctx, KtInt32 value);
KI_API KtInt32 KiShadeContextGetFHeight(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextSetFHeight(KtShadeContext *ctx, KtInt32 value);
KI_API void *KiShadeContextGetBi(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextSetBi(KtShadeContext *ctx, void *value);
KI_API void *KiShadeContextGetBo(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextSetBo(KtShadeContext *ctx, void *value);
KI_API KtBoolean KiShadeContextGetReverse(KtShadeContext *ctx);
KI_API KtStatus KiShadeContextSetReverse(KtShadeContext *ctx, KtBoolean value);
KI_API KtStatus KiShadeContextGetPhongPower(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetPhongPower(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetSpecularPower(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetSpecularPower(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetKGauss(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetKGauss(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetKMean(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetKMean(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetKAbs(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetKAbs(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetKMin(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetKMin(KtShadeContext *ctx, KtFloat value);
KI_API KtStatus KiShadeContextGetKMax(KtShadeContext *ctx, KtFloat *out);
KI_API KtStatus KiShadeContextSetKMax(KtShadeContext *ctx, KtFloat value);

KI_END_DECLS

#endif /* KI_ANTIALIAS_H */
