/*
 * ki_lighting.h - how the shading module (5) lights points: light groups, light
 * lists and per-point lighting, reflectance classes, and the light sources,
 * collectors and lighting oracles through which other rendering methods take part
 * in every reflectance term.
 *
 * Included from kishader.h (after ki_light.h).
 *
 * Light-kind masks for lighting a point: 0x2 positional lights, 0x4 extended
 * lights, 0x4000 extended lights whose geometry is the shaded primitive or one of
 * its ancestors; 0x47FF is every kind.
 */
#ifndef KI_LIGHTING_H
#define KI_LIGHTING_H

#include "ki_freelist.h"
#include "ki_light.h"
#include "ki_shading_util.h"
#include "ki_types.h"

struct _KtShader;
struct _KtShaderGlobals;
struct _KtShadingModuleContext;

#define KI_LIGHT_MASK_POSITIONAL 0x2u
#define KI_LIGHT_MASK_EXTENDED 0x4u
#define KI_LIGHT_MASK_OWN_PRIMITIVE 0x4000u
#define KI_LIGHT_MASK_ALL 0x47FFu

/* Diagnostics of module 5 (all with status 0x20000012). */
#define KI_DIAG_LIGHT_NOT_A_LIGHT 990u        /* a light-list entry or grouped light that is not usable */
#define KI_DIAG_REFLCLASS_TAKEN 1156u         /* built-in class id already taken: function, id */
#define KI_DIAG_REFLCLASS_UNAVAILABLE 1157u   /* id not available: function, id, "KiReflectanceClassGetNextId" */
#define KI_DIAG_REFLCLASS_UNKNOWN 1158u       /* unknown class: function, id */
#define KI_DIAG_LIGHTING_NULL_ARGUMENT 1159u  /* null or bad argument: function, argument number */

/* ---- light groups ------------------------------------------------------------------------- */

/* A group of the scene's lights whose light is scaled and reported together. The
 * sorted lists, sample lists and done-mask are rebuilt by the module. */
typedef struct _KtLightGroup {
  KtShaderReference lights;      /* the caller's light shaders (the group's own copy of the list) */
  KtGenericLight *ambient;       /* sorted lists, linked through the lights' next field */
  KtGenericLight *other;
  KtGenericLight *positional;
  KtGenericLight *extended;
  KtGenericLight *hidden;        /* linked through the lights' hidden_next field */
  KtFloat scale;                 /* argument 0 */
  KtColour colour;               /* argument 1 */
  KtColour effective;            /* scale x colour */
  KtInt32 active;                /* has lights, scale not 0, colour not black */
  KtLightSample *list_a;         /* visible samples of the current point: every class */
  KtLightSample *list_b;         /* diffuse classes only */
  KtLightSample *list_c;         /* specular classes only */
  KtBitfield scaled;             /* bit 0: colour not (1,1,1); bit 1: scale not 1 */
  KtBitfield done;               /* light kinds already lit for the current point */
  KtNat32 id;
} _KtLightGroup;
typedef _KtLightGroup KtLightGroup;

#define KI_LIGHT_GROUP_SCALED_COLOUR 0x1u
#define KI_LIGHT_GROUP_SCALED_SCALE 0x2u

/* A light-group reference list: the kernel's reference ring, held by its last node. */
typedef _KtGenericReference *KtLightGroupReference;

/* ---- reflectance classes ---------------------------------------------------------------------- */

#define KI_REFLCLASS_METHODS 7u
#define KI_REFLCLASS_BUILT_IN 13u /* ids 0 to 12 are kept for built-in classes */
enum {
  KI_REFLCLASS_METHOD_TERM = 0,         /* (class, globals, sample list, KtColour *out) adds the term */
  KI_REFLCLASS_METHOD_PRERENDER = 1,    /* (class) -> status, at every thread start */
  KI_REFLCLASS_METHOD_POSTRENDER = 2,   /* (class) -> status, at every thread end */
  KI_REFLCLASS_METHOD_COPY_DATA = 3,    /* (class, void **copy) -> status: the per-call data for the model state */
  KI_REFLCLASS_METHOD_DESTROY_DATA = 4, /* (class, copy) -> status */
  KI_REFLCLASS_METHOD_COMPARE_DATA = 5, /* (class, copy, copy, KtInt32 *differs) -> status */
  KI_REFLCLASS_METHOD_CONTRIBUTION = 6  /* (class, globals, group, needed kinds, KtColour *out,
                                           KtBoolean *contributed) -> status */
};

/* One kind of reflectance term. Every thread has its own record of every class;
 * functions that take a class use only its id to reach the calling thread's record. */
typedef struct _KtReflectanceClass {
  KtNat32 id;
  void *data;                            /* per-thread parameters of the current term */
  KtFunc methods[KI_REFLCLASS_METHODS];
} _KtReflectanceClass;
typedef _KtReflectanceClass KtReflectanceClass;

/* Signatures of the methods. */
typedef void (*KtReflectanceTermFunc)(KtReflectanceClass *cls, struct _KtShaderGlobals *globals,
                                      KtLightSample *samples, KtColour *out);
typedef KtStatus (*KtReflectanceStepFunc)(KtReflectanceClass *cls);
typedef KtStatus (*KtReflectanceContributionFunc)(KtReflectanceClass *cls, struct _KtShaderGlobals *globals,
                                                  KtLightGroup *group, KtBitfield needed, KtColour *out,
                                                  KtBoolean *contributed);

/* ---- light sources, collectors and lighting oracles ------------------------------------------- */

#define KI_LIGHT_SOURCE_CONTEXTS 5u   /* source-context ids 0 to 4 */
#define KI_LIGHT_SOURCE_TYPES 6u      /* source types 0 to 5 */
#define KI_LIGHT_SOURCE_PER_CONTEXT 6u
#define KI_LIGHT_SOURCE_STACK 9u
#define KI_LIGHTING_ORACLES 13u
#define KI_LIGHTING_ORACLE_ALL 0x0FFFFFFFu
#define KI_LIGHT_SOURCE_CALLBACKS 6u
#define KI_LIGHT_SOURCE_ENABLED 0x1u
#define KI_LIGHT_SOURCE_REGISTERED 0x2u
#define KI_STATUS_NOT_IMPLEMENTED 0x100u
/* Answers of KsLightSourceContextSupportsLight. */
#define KI_LIGHT_SERVES_ALL 0x0FFFFFFFu      /* samples serve every class (list A) */
#define KI_LIGHT_SERVES_DIFFUSE 0u           /* list B */
#define KI_LIGHT_SERVES_SPECULAR 1u          /* list C */
#define KI_LIGHT_SERVES_NONE 0x50000u        /* left out in this source context */

enum {
  KI_LIGHT_SOURCE_CB_IMAGE_BEGIN = 0, /* (source) -> status */
  KI_LIGHT_SOURCE_CB_IMAGE_END = 1,
  KI_LIGHT_SOURCE_CB_PRERENDER = 2,
  KI_LIGHT_SOURCE_CB_POSTRENDER = 3,
  KI_LIGHT_SOURCE_CB_EXECUTE = 4,     /* (source, globals, class, contribution) -> status */
  KI_LIGHT_SOURCE_CB_GROUP = 5        /* (source, globals, group, class, contribution) -> status */
};

/* Call-backs of a data record, by kind. */
enum {
  KI_LIGHT_SOURCE_RECORD_CB_CREATE = 0,  /* stored and returned, never called */
  KI_LIGHT_SOURCE_RECORD_CB_COPY = 1,    /* (old record) -> the copy's data */
  KI_LIGHT_SOURCE_RECORD_CB_DESTROY = 2  /* (record) -> status */
};

/* The data record every source and collector owns. */
typedef struct _KtLightSourceContext {
  void *data;
  KtFunc create;   /* stored and returned, never called */
  KtFunc destroy;  /* (record) -> status, when the record is destroyed */
  KtFunc copy;     /* (old record) -> the copy's data */
} _KtLightSourceContext;
typedef _KtLightSourceContext KtLightSourceContext;

typedef struct _KtLightSource {
  void *owner;                                 /* set and read by the module that made it */
  KtBitfield flags;                            /* enabled, registered */
  KtLightSourceContext *data;
  KtFunc callbacks[KI_LIGHT_SOURCE_CALLBACKS];
} _KtLightSource;
typedef _KtLightSource KtLightSource;

typedef struct _KtLightCollector {
  void *owner;
  KtLightSourceContext *data;
  KtFunc callbacks[KI_LIGHT_SOURCE_CALLBACKS];
} _KtLightCollector;
typedef _KtLightCollector KtLightCollector;

/* What a source has added: the light kinds it accounted for (0x47FF: all) and the colour. */
typedef struct _KtContribution {
  KtBitfield mask;
  KtColour colour;
} _KtContribution;
typedef _KtContribution KtContribution;

/* Decides how one reflectance term of a point is computed. */
typedef KtStatus (*KtLightingOracleFunc)(struct _KtShadingModuleContext *context, KtReflectanceClass *cls,
                                         KtColour *colour);
typedef struct _KtLightingOracle {
  KtLightingOracleFunc function;
} _KtLightingOracle;
typedef _KtLightingOracle KtLightingOracle;

typedef KtStatus (*KtLightSourceFunc)(KtLightSource *source);
typedef KtStatus (*KtLightSourceExecuteFunc)(KtLightSource *source, struct _KtShaderGlobals *globals,
                                             KtReflectanceClass *cls, KtContribution *contribution);
typedef KtStatus (*KtLightSourceGroupFunc)(KtLightSource *source, struct _KtShaderGlobals *globals,
                                           KtLightGroup *group, KtReflectanceClass *cls,
                                           KtContribution *contribution);
typedef KtStatus (*KtLightCollectorFunc)(KtLightCollector *collector);
typedef KtStatus (*KtLightCollectorCollectFunc)(KtLightCollector *collector, struct _KtShaderGlobals *globals,
                                                KtReflectanceClass *cls, KtContribution *contribution);
typedef KtStatus (*KtLightCollectorGroupFunc)(KtLightCollector *collector, struct _KtShaderGlobals *globals,
                                              KtLightGroup *group, KtReflectanceClass *cls,
                                              KtContribution *contribution);

KI_BEGIN_DECLS

/* ---- light groups ------------------------------------------------------------------------------ */
/* Diagnostic 1159 names the function and the argument at fault (1 group, 2 index,
 * 3 value or output); every such failure is 0x20000012. */
KI_API KtLightGroup *KiLightGroupCreate(void);
KI_API KtStatus KiLightGroupDestroy(KtLightGroup *group);
/* A new group (new id) with the source's fields and its own copy of the light references. */
KI_API KtLightGroup *KiLightGroupCopy(KtLightGroup *group);
/* Adds a copy of the list to the group's lights (null clears them); recomputes active. */
KI_API KtStatus KiLightGroupAddLights(KtLightGroup *group, KtShaderReference lights);
KI_API KtShaderReference KiLightGroupGetLights(KtLightGroup *group);
KI_API KtStatus KiLightGroupSetId(KtLightGroup *group, KtNat32 id);
KI_API KtNat32 KiLightGroupGetId(KtLightGroup *group);
/* Index 0: the scale (KI_TYPE_FLOAT); index 1: the colour scale (KI_TYPE_COLOUR). */
KI_API KtStatus KiLightGroupSetArg(KtLightGroup *group, KtNat32 index, const _data *value);
KI_API KtStatus KiLightGroupGetArg(KtLightGroup *group, KtNat32 index, _data *value);
/* Sets the group list (borrowed from the caller) and sorts the light list into it. */
KI_API KtStatus KiLightGroupListSet(KtLightGroupReference list);
KI_API KtLightGroupReference KiLightGroupListGet(void);
KI_API KtLightGroupReference KiLightGroupReferenceCreate(KtLightGroup *group);
KI_API KtLightGroupReference KiLightGroupReferenceListCreate(KtNat32 count, KtLightGroup **groups);
/* Destroys the references (with the flag the groups too); the module's group list is
 * forgotten, with its active-group list, when it is the list destroyed. */
KI_API KtStatus KiLightGroupReferenceDestroy(KtLightGroupReference list, KtBoolean destroy_groups);
KI_API KtLightGroupReference KiLightGroupReferenceAppend(KtLightGroupReference list, KtLightGroupReference other);
KI_API KtLightGroupReference KiLightGroupReferenceRemove(KtLightGroupReference list, KtLightGroupReference *node);
/* With the flag every group is copied as by KiLightGroupCopy. */
KI_API KtLightGroupReference KiLightGroupReferenceCopy(KtLightGroupReference list, KtBoolean deep);

/* ---- light lists ------------------------------------------------------------------------------- */
/* Sets the light list (borrowed); null puts the module's default list back in force.
 * An entry that is not a light raises 990 and keeps the previous list. The lights are
 * re-sorted into the groups in every case. */
KI_API KtStatus KiLightListSet(KtShaderReference list);
/* The light list, or null while the module's default list (one "eye" light) is in force. */
KI_API KtShaderReference KiLightListGet(void);

/* ---- image and thread brackets of lighting ------------------------------------------------------- */
/* The kinds-present mask: 1 ambient or other kind-1 lights, 2 positional, 4 extended
 * (thread begin adds 0x10000 when a light needs the ray tracer). */
KI_API KtStatus KiLightShadingBegin(KtNat32 ignored, KtNat32 *kinds);
KI_API KtStatus KiLightShadingEnd(void);
KI_API KtStatus KiLightShadingThreadBegin(KtNat32 *kinds);
KI_API KtStatus KiLightShadingThreadEnd(void);
KI_API KtStatus KiLightShadingInitialise(KtNat32 ignored, KtNat32 *kinds);
KI_API KtStatus KiLightShadingTerminate(void);

/* ---- per-point lighting -------------------------------------------------------------------------- */
KI_API void KiShadingInitialisePoint(KtPoint *point, KtVector *normal);
/* Lights of every kind for every active group. */
KI_API KtStatus KiShadingInitialiseLights(void);
/* Lights the needed kinds of one group for the current point (each kind once per point). */
KI_API KtStatus KiShadingInitialiseLightsFromLightGroup(KtLightGroup *group, KtBitfield needed);
/* Clears the groups' sample lists and done-masks at the end of a point. */
KI_API void KiShadingTerminateLights(void);
/* Not available: null and 0x20000102. */
KI_API KtStatus KiShadingGetVisibleSamples(KtLightSample **list);
/* Lights one point by one light (scaled by its group); the samples in *list. */
KI_API KtStatus KiLightIlluminatePoint(struct _KtShader *light, KtBoolean shadows, void *primitive, void *polygon,
                                       KtPoint *point, KtVector *normal, KtFloat r0, KtFloat r1, KtFloat r2,
                                       KtLightSample **list);
KI_API KtStatus KiShadingInitLightsShadingPoint(struct _KtShader *light, KtPoint *point, KtVector *normal);
/* The master light's first sample: lit when its transmission is above 0. */
KI_API KtStatus KiLightGetIntensity(struct _KtShader *light, KtBoolean *lit, KtFloat *transmission,
                                    KtColour *colour);
/* The sum of cosine-weighted sample colours; *lit (optional) when any component is positive. */
KI_API KtStatus KiLightIrradianceAtPoint(struct _KtShader *light, KtBoolean shadows, void *primitive,
                                         void *polygon, KtPoint *point, KtVector *normal, KtFloat r0, KtFloat r1,
                                         KtFloat r2, KtColour *irradiance, KtBoolean *lit);
/* Radiance of the extended lights seen along a direction; mask 0 takes every light. */
KI_API KtStatus KsShadingSampleExtendedLightRadiance(const KtVector *direction, KtBitfield mask,
                                                     KtBoolean all_required, KtColour *colour);

/* ---- reflectance classes ------------------------------------------------------------------------- */
KI_API KtReflectanceClass *KiReflectanceClassCreate(KtNat32 id);
KI_API KtStatus KiReflectanceClassDestroy(KtReflectanceClass *cls);
KI_API KtStatus KiReflectanceClassGetNextId(KtNat32 *id);
KI_API KtReflectanceClass *KiReflectanceClassFindById(KtNat32 id);
/* With set, stores data in the calling thread's record of the class and answers it;
 * otherwise answers that record's data. */
KI_API void *KiReflectanceClassThreadData(KtReflectanceClass *cls, void *data, KtBoolean set);
KI_API void *KiReflectanceClassGetData(KtReflectanceClass *cls);
KI_API void KiReflectanceClassSetData(KtReflectanceClass *cls, void *data);
KI_API KtNat32 KiReflectanceClassGetId(KtReflectanceClass *cls);
KI_API KtFunc KiReflectanceClassGetMethod(KtReflectanceClass *cls, KtNat32 n);
KI_API KtStatus KiReflectanceClassSetMethod(KtReflectanceClass *cls, KtNat32 n, KtFunc function);
/* ---- light sources ------------------------------------------------------------------------------- */
KI_API KtLightSource *KsLightSourceCreate(void);
/* Unregisters the source from every source context that holds it, then frees it. */
KI_API KtStatus KsLightSourceDestroy(KtLightSource *source);
KI_API KtLightSource *KsLightSourceCopy(KtLightSource *source);
KI_API KtStatus KsLightSourceSetCallBack(KtLightSource *source, KtNat32 kind, KtFunc function);
KI_API KtStatus KsLightSourceGetCallBack(KtLightSource *source, KtNat32 kind, KtFunc *function);
KI_API KtStatus KsLightSourceRegister(KtLightSource *source, KtNat32 type);
KI_API KtStatus KsLightSourceUnregister(KtLightSource *source, KtNat32 type);
KI_API KtStatus KsLightSourceRegisterContext(KtLightSource *source, KtNat32 context);
KI_API KtStatus KsLightSourceUnregisterContext(KtLightSource *source, KtNat32 context);
KI_API KtBoolean KsLightSourceIsRegistered(KtLightSource *source);
KI_API KtStatus KsLightSourceEnable(KtLightSource *source, KtBoolean on);
KI_API KtStatus KsLightSourceEnableByCapability(void);
KI_API KtStatus KsLightSourceEnableById(void);
KI_API KtStatus KsLightSourceListSet(void);
KI_API void *KsLightSourceListGet(void);
KI_API KtGenericReference KsLightSourceReferenceCreate(KtLightSource *source);
KI_API KtStatus KsLightSourceReferenceDestroy(KtGenericReference ring, KtBoolean destroy_sources);
KI_API KtGenericReference KsLightSourceReferenceAppend(KtGenericReference ring, KtGenericReference other);
KI_API KtGenericReference KsLightSourceReferenceRemove(KtGenericReference ring, KtGenericReference *node);
KI_API KtGenericReference KsLightSourceListRemove(KtGenericReference ring, KtLightSource *source);
/* ---- light-source data records ----------------------------------------------------------------- */
/* A new record: data 0, the default call-backs (create and destroy give 0, copy gives
 * the old record's data, so that a copy shares it); null when it cannot be made. */
KI_API KtLightSourceContext *KsLightSourceContextCreate(void);
/* Runs the record's destroy call-back (its status is the answer) and frees it. */
KI_API KtStatus KsLightSourceContextDestroy(KtLightSourceContext *record);
/* A new record with the same call-backs whose data is the copy call-back's answer. */
KI_API KtLightSourceContext *KsLightSourceContextCopy(KtLightSourceContext *record);
/* Kinds KI_LIGHT_SOURCE_RECORD_CB_CREATE, _COPY and _DESTROY. */
KI_API KtStatus KsLightSourceContextSetCallBack(KtLightSourceContext *record, KtNat32 kind, KtFunc function);
KI_API KtStatus KsLightSourceContextGetCallBack(KtLightSourceContext *record, KtNat32 kind, KtFunc *function);

/* 1 when the source context takes sources of the type; 0 for a context id above 4
 * or a type above 5. */
KI_API KtBoolean KsLightSourceContextSupportsType(KtNat32 context, KtNat32 type);
/* 0x0FFFFFFF, 0, 1 or 0x50000: how an extended light serves in the source context. */
KI_API KtNat32 KsLightSourceContextSupportsLight(KtNat32 context, KtGenericLight *light);
KI_API KtStatus KsLightSourceContextPush(KtNat32 id);
KI_API KtNat32 KsLightSourceContextPop(void);
KI_API KtNat32 KsLightSourceContextGet(void);

/* ---- light collectors ------------------------------------------------------------------------------ */
KI_API KtLightCollector *KsLightCollectorCreate(void);
KI_API KtStatus KsLightCollectorDestroy(KtLightCollector *collector);
KI_API KtStatus KsLightCollectorSetCallBack(KtLightCollector *collector, KtNat32 kind, KtFunc function);
KI_API KtStatus KsLightCollectorRegister(KtLightCollector *collector, KtNat32 context);
KI_API KtStatus KsLightCollectorUnregister(KtLightCollector *collector, KtNat32 context);
KI_API KtStatus KsLightCollectorGetCallBack(void);
KI_API KtStatus KsLightCollectorEnable(void);
KI_API KtStatus KsLightCollectorEnableByCapability(void);
KI_API KtStatus KsLightCollectorEnableById(void);
KI_API KtBoolean KsLightCollectorIsRegistered(void);
KI_API KtStatus KsCollectorReferenceDestroy(void);
KI_API KtStatus KsMaterialLightCollectorAttach(void);
KI_API KtStatus KsMaterialLightCollectorDetach(void);
KI_API KtBoolean KsMaterialLightCollectorIsAttached(void);
KI_API void *KsCollectorReferenceAppend(void);
KI_API KtGenericReference KsCollectorReferenceCreate(KtLightCollector *collector);

/* ---- oracles and contributions ----------------------------------------------------------------------- */
KI_API KtLightingOracle *KsLightingOracleCreate(void);
KI_API KtLightingOracle *KsLightingOracleCopy(KtLightingOracle *oracle);
KI_API KtStatus KsLightingOracleDestroy(KtLightingOracle *oracle);
/* Index 0 to 12, or 0x0FFFFFFF for all 13 slots; a null oracle empties the slot. */
KI_API KtStatus KsLightingOracleSet(KtNat32 index, KtLightingOracle *oracle);
KI_API KtLightingOracle *KsLightingOracleGet(KtNat32 index);
KI_API KtContribution *KsContributionCreate(void);
KI_API KtStatus KsContributionDestroy(KtContribution *contribution);
KI_END_DECLS

#endif /* KI_LIGHTING_H */
