/*
 * ki_light.h - the generic light record of the shading module (5).
 *
 * Every light shader (class 0x50008) carries one generic light record in place of
 * its shader data: the shader database makes it when it instances the shader and
 * keeps the shader's data record in its shader_data slot. The record says what kind
 * of light it is, holds its shadow and fall-off settings and its emitted colour, and
 * carries the method table through which the shading module lights points.
 */
#ifndef KI_LIGHT_H
#define KI_LIGHT_H

#include "ki_freelist.h"
#include "ki_types.h"

/* ---- kinds, families, transfer modes --------------------------------------------- */
#define KI_LIGHT_KIND_NON_POSITIONAL 1u
#define KI_LIGHT_KIND_POSITIONAL 2u
#define KI_LIGHT_KIND_EXTENDED 4u
#define KI_LIGHT_KIND_DESTROYED 0x0DEADBEEu /* marks a record that has been destroyed */

#define KI_LIGHT_FAMILY_AMBIENT 8u
#define KI_LIGHT_FAMILY_OTHER 16u
#define KI_LIGHT_FAMILY_POINT 32u
#define KI_LIGHT_FAMILY_DISTANT 64u
#define KI_LIGHT_FAMILY_SPOT 128u
#define KI_LIGHT_FAMILY_EYE 256u
#define KI_LIGHT_FAMILY_AREA 512u
#define KI_LIGHT_FAMILY_ENVIRONMENT 1024u

#define KI_LIGHT_TRANSFER_GENERIC 1u /* the generic driver evaluates fall-off and shadows */
#define KI_LIGHT_TRANSFER_OWN 2u     /* the light's own methods do it */

#define KI_LIGHT_FLAG_ILLUMINATE_RAYS 0x1u

#define KI_LIGHT_SHADOW_MAP 1
#define KI_LIGHT_SHADOW_RAY_TRACED 2
#define KI_LIGHT_SHADOW_TRANSPARENCY_MODULE 8 /* use the module's transparent-shadow setting */
#define KI_LIGHT_FALL_OFF_NONE 1
#define KI_LIGHT_FALL_OFF_LINEAR 2        /* 1 / (d + 1) */
#define KI_LIGHT_FALL_OFF_SQUARE 3        /* 1 / (d^2 + 1) */
#define KI_LIGHT_FALL_OFF_INVERSE 4       /* 1 / d */
#define KI_LIGHT_FALL_OFF_INVERSE_SQUARE 5 /* 1 / d^2 */
#define KI_LIGHT_FALL_OFF_FAR 1e20         /* the factor of a zero distance, the distance of a zero factor */
#define KI_LIGHT_CONTEXT_CREATED 171u     /* complete word of a context made by KiLightContextCreate */

/* Data of the extended fall-off laws: a scale k of the distance and a cut-off
 * distance c (c <= 0: no cut-off). */
typedef struct _KtLightFallOffData {
  KtFloat scale;
  KtFloat cut_off;
} _KtLightFallOffData;
typedef _KtLightFallOffData KtLightFallOffData;

/* ---- method numbers (0 to 22 and 30) ---------------------------------------------- */
enum {
  KI_LIGHT_METHOD_CREATE_CONTEXT = 0,
  KI_LIGHT_METHOD_END_CONTEXT = 1,
  KI_LIGHT_METHOD_REFINE = 2,
  KI_LIGHT_METHOD_POWER = 3,
  KI_LIGHT_METHOD_CREATE_SHADOW_MAP = 4,
  KI_LIGHT_METHOD_DESTROY_SHADOW_MAP = 6,
  KI_LIGHT_METHOD_SOFT_SHADOW = 7,
  KI_LIGHT_METHOD_HARD_SHADOW = 8,
  KI_LIGHT_METHOD_TRANSPARENT_SOFT_SHADOW = 9,
  KI_LIGHT_METHOD_TRANSPARENT_HARD_SHADOW = 10,
  KI_LIGHT_METHOD_APPROXIMATE_SOFT = 11,
  KI_LIGHT_METHOD_APPROXIMATE_HARD = 12,
  KI_LIGHT_METHOD_EXTRA_SOFT = 13,
  KI_LIGHT_METHOD_EXTRA_HARD = 14,
  KI_LIGHT_METHOD_FALL_OFF = 15,
  KI_LIGHT_METHOD_INVERSE_FALL_OFF = 16,
  KI_LIGHT_METHOD_GET_PRIMITIVE = 18,
  KI_LIGHT_METHOD_ILLUMINATE_POINT = 19,
  KI_LIGHT_METHOD_ILLUMINATE_RAY = 20,
  KI_LIGHT_METHOD_CREATE_RAY_DATA = 21,
  KI_LIGHT_METHOD_DESTROY_RAY_DATA = 22,
  KI_LIGHT_METHOD_APPEARANCE = 30
};
#define KI_LIGHT_METHOD_SLOTS 24u /* 0 to 22, then 30 in the last slot */
#define KI_LIGHT_PRIVATE_WORDS 8u  /* words of a light record kept for the light shader */
#define KI_LIGHT_SAMPLE_PRIVATE_WORDS 4u

struct _KtGenericLight;
struct _KtLightContext;
struct _KtShader;

/* One direction of arriving light. */
typedef struct _KtLightSample {
  KtNat32 words[3];              /* zero after creation and after copying */
  struct _KtLightSample *next;   /* circular list; a new sample points to itself */
  struct _KtLightContext *context;
  KtColour colour;               /* arriving colour */
  KtVector direction;            /* unit vector from the point towards the light */
  KtFloat distance, distance2, inverse_distance;
  KtFloat cosine;                /* normal . direction; 1 without a normal */
  KtFloat private_words[KI_LIGHT_SAMPLE_PRIVATE_WORDS];
  KtFloat transmission;          /* -1 after creation, 0 before evaluation, 1 unshadowed */
  void *sample_data;
} _KtLightSample;
typedef _KtLightSample KtLightSample;

/* One light at one point. */
typedef struct _KtLightContext {
  struct _KtGenericLight *light;
  KtNat32 complete;              /* 0 while an extended light still needs refining */
  KtBoolean shadows;
  KtInt32 shadow_kind;
  KtInt32 shadow_options;
  KtInt32 transparency;
  void *primitive;
  void *polygon;
  KtPoint point;
  KtVector normal;
  KtBoolean no_normal;
  KtBoolean render_kind_5;
  KtNat32 cleared;               /* cleared for every point */
  KtBoolean shadow_cached;
  KtFloat shadow_value;
  KtLightSample *samples;        /* handle of the circular list: its last sample */
  KtLightSample embedded_sample;
  void *light_data;
} _KtLightContext;
typedef _KtLightContext KtLightContext;

/* The generic light record. */
typedef struct _KtGenericLight {
  void *globals;                 /* shader globals of the thread that last prepared the light */
  KtNat32 kind;
  KtNat32 family;
  KtNat32 transfer_mode;         /* the third value of the prototype's "KSD:light data" */
  KtNat32 flags;
  void *shader;                  /* the light shader this record belongs to */
  struct _KtGenericLight *next;  /* next light of the light-group list holding it */
  void *group;
  KtBoolean shadows;
  KtInt32 shadow_kind;
  KtInt32 shadow_transparency;
  KtInt32 shadow_options;
  KtInt32 fall_off;
  void *fall_off_data;
  void *shadow_map;
  void *render_data;
  void *shader_data;             /* the shader database's data record of the instance */
  KtColour colour;               /* emitted colour, written by the light's uniforms method */
  KtFunc ray_method;
  KtFunc shadow_method;
  KtFunc approximate_method;
  KtFunc extra_method;
  KtFunc fall_off_method;
  KtFunc inverse_fall_off_method;
  KtLightContext context;        /* used when the light lights one point */
  KtFunc methods[KI_LIGHT_METHOD_SLOTS];
  KtNat32 private_words[KI_LIGHT_PRIVATE_WORDS];
  /* Next light of a light group's hidden list: a light can be hidden in a group and
   * sorted into one at the same time, so the hidden list has a link of its own. */
  struct _KtGenericLight *hidden_next;
  /* The light's working state for rays through light media (methods 21 and 22); each
   * alias makes its own. */
  void *ray_data;
} _KtGenericLight;
typedef _KtGenericLight KtGenericLight;

KI_BEGIN_DECLS

/* A new record of that kind and family (shadows off, shadow kind 1, shadow
 * transparency 8, fall-off 1, every method slot empty but the
 * fall-off pair 15 and 16), or null when out of memory. */
KI_API KtGenericLight *KiLightGenericLightCreate(KtNat32 kind, KtNat32 family);
/* Marks the record destroyed, runs method 6 when it has a shadow map, frees it; 0. */
KI_API KtStatus KiLightGenericLightDestroy(KtGenericLight *light);
/* Frees the shadow data of a light shader (its record's shadow map, through method 6). */
KI_API KtStatus KiLightDestroyShadow(void *shader);
/* The method of a number (0 to 22, 30), or null for an empty slot or another number. */
KI_API KtFunc KiLightGetMethod(const KtGenericLight *light, KtNat32 number);
/* 0, or 0x20000012 for a number without a slot (nothing stored). */
KI_API KtStatus KiLightSetMethod(KtGenericLight *light, KtNat32 number, KtFunc function);

/* Fills the defaults of the empty methods (the illuminate-point driver of the kind,
 * the ray methods of a light that lights rays) and the cached shadow and fall-off
 * methods from the light's settings; 0x20000012 for an unknown kind. */
KI_API KtStatus KiLightGenericLightInitialise(KtGenericLight *light);
KI_API void *KiLightGetFallOffData(const KtGenericLight *light);
KI_API KtStatus KiLightSetFallOffData(KtGenericLight *light, void *data);

/* The calling thread's light of a light shader: its own alias while the threads farm,
 * else the shader's record; null when there is none. */
KI_API KtGenericLight *KiLightAliasGetLight(struct _KtShader *shader);
/* A private copy of the light for one thread; its embedded context and samples are its
 * own, it has no render data (its prerender makes its own) and no next link. */
KI_API KtGenericLight *KiLightAliasCreate(KtGenericLight *light);
/* Destroys an alias; the master's shadow map and render data are left alone. */
KI_API KtStatus KiLightAliasDestroy(KtGenericLight *alias);

/* Light contexts and samples come from the calling thread's free lists. */
KI_API KtStatus KiLightContextCreate(KtGenericLight *light, KtLightContext **context);
KI_API KtStatus KiLightContextFill(KtGenericLight *light, void *primitive, void *polygon, const KtPoint *point,
                                   const KtVector *normal, KtBoolean shadows, KtLightContext *context);
KI_API KtLightContext *KiLightContextDestroy(KtLightContext *context);
KI_API KtLightSample *KiLightSampleCreate(void);
KI_API KtLightSample *KiLightSampleCopy(const KtLightSample *sample);
KI_API KtStatus KiLightSampleDestroy(KtLightSample *sample);

/* Sample references: generic reference rings of samples from the module's generator. */
KI_API KtGenericReference KiLightSampleReferenceCreate(KtLightSample *sample);
KI_API KtStatus KiLightSampleReferenceDestroy(KtGenericReference list, KtBoolean destroy_samples);
KI_API KtGenericReference KiLightSampleReferenceAppend(KtGenericReference list, KtGenericReference other);
KI_API KtGenericReference KiLightSampleReferenceRemove(KtGenericReference list, KtGenericReference *node);
KI_API KtGenericReference KiLightSampleListCreate(KtNat32 count, KtLightSample **samples);

/* Visible-sample lists: the handle is the last sample, its next the first. */
KI_API KtLightSample *KiLightSampleVisibleAppend(KtLightSample *list, KtLightSample *ring);
KI_API KtLightSample *KiLightSampleVisibleRemove(KtLightSample *list, KtLightSample **first);
KI_API KtLightSample *KiLightSampleVisibleListCreate(KtNat32 count, KtLightSample **samples);

/* Method 18 of the shader's light (0 and null without it); 0x40000012 and null for a
 * null shader or one without a light. */
KI_API KtStatus KiLightGetPrimitive(struct _KtShader *shader, void **primitive);
/* Method 3 of the shader's light, scaled by its group's effective colour when the
 * group's scale is in effect; zero power without the method. */
KI_API KtStatus KiLightEvaluatePower(struct _KtShader *shader, KtColour *power, KtBoolean *per_unit_area);

/* ---- fall-off laws --------------------------------------------------------------------------- */
/* The factor of a distance d (squared distance d2) by kind; kinds other than 2 to 5
 * give 1, a zero distance of kinds 4 and 5 gives 1e20. The data is not read. */
KI_API KtDouble KiLightFallOff(KtInt32 kind, void *data, KtDouble d, KtDouble d2);
/* The distance of a factor f; 1e20 when f <= 0 or for kinds other than 2 to 5. */
KI_API KtDouble KiLightInverseFallOff(KtInt32 kind, void *data, KtDouble f);
/* As KiLightFallOff with a KtLightFallOffData: kinds 2 and 3 scale the distance by k;
 * beyond the cut-off the factor is 0; null data gives 1. */
KI_API KtDouble KiLightExtendedFallOff(KtInt32 kind, void *data, KtDouble d, KtDouble d2);
/* The inverse, limited to the cut-off; null data, f <= 0, kind 3 and unknown kinds give 1e20. */
KI_API KtDouble KiLightExtendedInverseFallOff(KtInt32 kind, void *data, KtDouble f);

KI_END_DECLS

#endif /* KI_LIGHT_H */
