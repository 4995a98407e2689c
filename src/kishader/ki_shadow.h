/*
 * ki_shadow.h - shadows of the shading module (5): shadow maps (depth images of the
 * scene rendered from a light before an image), their sampling with a filtered,
 * percentage-closer look-up, the shadow tests the generic light's shadow methods run
 * for every light sample (map look-ups, shadow rays through the ray tracer,
 * transparent shadows), and the shadow bounds.
 *
 * A map is made by a light shader's create-shadow method through one of the
 * creators, kept while validation finds the light unchanged, and read by the shadow
 * tests of every rendering thread. Depth values are those the scan-line renderer's
 * depth pass delivers: for perspective views the squared distance from the eye, for
 * orthographic views the distance along the viewing direction less the near
 * clipping distance; 1e20 or more means that the pixel sees nothing.
 *
 * Included from kishader.h.
 */
#ifndef KI_SHADOW_H
#define KI_SHADOW_H

#include "ki_freelist.h"
#include "ki_types.h"

struct _KtShader;
struct _prim;
struct _KtPolygon;
struct _KtGenericLight;
struct _KtLightContext;
struct _KtLightSample;
struct _image;

/* Map kinds. Kind 2 is made by no creator and is read like kind 3. */
#define KI_SHADOW_MAP_OMNI 0
#define KI_SHADOW_MAP_SPOT 1
#define KI_SHADOW_MAP_PARALLEL 2
#define KI_SHADOW_MAP_ORTHO 3
#define KI_SHADOW_MAP_AREA 4

#define KI_SHADOW_MAP_FACES 6
#define KI_SHADOW_MAP_MAX_RESOLUTION 8192
#define KI_SHADOW_EMPTY 1e20f
/* Flag bit of the private copies the soft-shadow test makes of omni and area maps:
 * samples off a face are left out of the count (the neighbouring face counts them). */
#define KI_SHADOW_MAP_FLAG_OWN_FACE_ONLY 0x1

/* The six faces of omni and area maps, in buffer order: the view of each looks along
 * +x, -x, +y, -y, +z, -z. */
#define KI_SHADOW_FACE_NONE 6

/* Classes of the approximate test. */
#define KI_SHADOW_SETTLED 1
#define KI_SHADOW_NEAR_SETTLED 2
#define KI_SHADOW_UNDECIDED 3

/* Diagnostics of module 5. */
#define KI_DIAG_SHADOW_BEGIN 454u       /* 0x08000000: the light shader whose shadow is made */
#define KI_DIAG_SHADOW_END 455u         /* 0x08000000: the light shader */
#define KI_DIAG_SHADOW_STATUS 456u      /* the creation status (with bit 0x4): the light shader */
#define KI_DIAG_SHADOW_LIGHT_LIST 991u  /* 0x20000002: the light list could not be put back */
#define KI_DIAG_SHADOW_CREATE_FAILED 1231u  /* 0x20000000: lights whose shadow failed (KtNat32) */
#define KI_DIAG_SHADOW_DESTROY_FAILED 1232u /* 0x20000000: lights whose shadow release failed */

/* One face of a map: its crop rectangle (inclusive columns x0..x1 and rows y0..y1 of
 * the full face, row 0 at the top, that hold every non-empty pixel) and the depth
 * data of the crop, row-major. A face without data has an all-zero crop; has_data
 * tells the two apart from a face whose only non-empty pixel is (0, 0). */
typedef struct _KtShadowFace {
  KtFloat *data;
  KtInt32 x0, x1, y0, y1;
  KtBoolean has_data;
} _KtShadowFace;
typedef _KtShadowFace KtShadowFace;

typedef struct _KtShadowMap {
  KtInt32 valid;                /* 1 after a pass that produced depth data */
  KtInt32 kind;
  KtPoint position;             /* light position; omni and area: the centre of the faces */
  KtVector direction;           /* spot and orthographic */
  KtVector up;
  KtFloat view_size;            /* spot: cone angle in degrees; orthographic: width, as asked */
  struct _prim *area_primitive; /* kind 4: the emitting primitive */
  KtDouble near_distance;       /* as asked; near = far = 0 is automatic clipping */
  KtDouble far_distance;
  KtInt32 flags;
  KtInt32 resolution;           /* side of a face as rendered (at most 8192) */
  KtInt32 requested_resolution; /* as asked (validation compares this one) */
  KtInt32 sample_count;
  KtFloat filter_size;
  KtFloat normal_offset;
  KtFloat depth_scale;          /* 1 - bias, within [0, 1] */
  KtFloat depth_scale2;         /* its square */
  KtFloat ortho_near;           /* near clipping distance the orthographic pass used */
  KtFloat ortho_width;          /* view width used */
  KtFloat inverse_width;
  KtPoint eye;                  /* orthographic: eye used; area: world centre of the primitive */
  KtFloat total_area;           /* kind 4 */
  KtInt32 single_primitive;     /* kind 4: the primitive expands to one primitive */
  KtVector view_direction;
  KtVector screen_x;            /* spot: unit axis x 0.5 / tan(half angle); orthographic: unit axis */
  KtVector screen_y;
  KtFloat radius_x, radius_y;   /* filter radii in pixels */
  KtInt32 samples_x, samples_y;
  KtFloat step_x, step_y;
  KtFloat half_step_x, half_step_y;
  KtShadowFace faces[KI_SHADOW_MAP_FACES]; /* spot and orthographic maps use face 0 */
} _KtShadowMap;
typedef _KtShadowMap KtShadowMap;

/* The sampler hook (call-back 0x50012): samples the pixel region x0..x1, y0..y1 of
 * the face around (X, Y) = (u, v) x resolution against the depth; sets occluded and
 * total; answers 1, or 3 when samples fell off the face. */
typedef KtInt32 (*KtShadowRegionSampler)(KtDouble X, KtDouble Y, KtDouble depth, KtInt32 x0, KtInt32 x1, KtInt32 y0,
                                         KtInt32 y1, KtShadowMap *map, KtShadowFace *face, KtInt32 *occluded,
                                         KtInt32 *total);

KI_BEGIN_DECLS

/* ---- maps ----------------------------------------------------------------------------- */
/* Each creator renders its depth passes and gives the map (valid 0 when the passes saw
 * nothing), or null with the failing status. */
KI_API KtStatus KiLightSpotShadowMapCreate(KtInt32 resolution, const KtPoint *position, const KtVector *direction,
                                           const KtVector *up, KtFloat cone_angle, KtShadowMap **map);
KI_API KtStatus KiLightClippedSpotShadowMapCreate(KtInt32 resolution, const KtPoint *position,
                                                  const KtVector *direction, const KtVector *up, KtFloat cone_angle,
                                                  KtDouble near_distance, KtDouble far_distance, KtShadowMap **map);
KI_API KtStatus KiLightOmniShadowMapCreate(KtInt32 resolution, const KtPoint *position, KtShadowMap **map);
KI_API KtStatus KiLightOrthoShadowMapCreate(KtInt32 resolution, const KtPoint *position, const KtVector *direction,
                                            const KtVector *up, KtFloat width, KtShadowMap **map);
KI_API KtStatus KiLightClippedOrthoShadowMapCreate(KtInt32 resolution, const KtPoint *position,
                                                   const KtVector *direction, const KtVector *up, KtFloat width,
                                                   KtDouble near_distance, KtDouble far_distance, KtShadowMap **map);
KI_API KtStatus KiLightAreaShadowMapCreate(KtInt32 resolution, struct _prim *primitive, KtShadowMap **map);
/* Distant lights keep no map of their own kind: both do nothing and answer 0. */
KI_API KtStatus KiLightDistantShadowMapCreate(void);
KI_API KtStatus KiLightDistantShadowMapValidate(void);

/* Validation keeps a valid map valid only when the resolution is 0 or the one asked
 * for and every other argument equals the stored one exactly. A null map is left. */
KI_API KtStatus KiLightSpotShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtPoint *position,
                                             const KtVector *direction, const KtVector *up, KtFloat cone_angle);
KI_API KtStatus KiLightClippedSpotShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtPoint *position,
                                                    const KtVector *direction, const KtVector *up,
                                                    KtFloat cone_angle, KtDouble near_distance,
                                                    KtDouble far_distance);
KI_API KtStatus KiLightOmniShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtPoint *position);
/* Compares the width 1e20 of a map fitted to the scene. */
KI_API KtStatus KiLightOrthoShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtPoint *position,
                                              const KtVector *direction, const KtVector *up);
KI_API KtStatus KiLightClippedOrthoShadowMapValidate(KtShadowMap *map, KtInt32 resolution, const KtPoint *position,
                                                     const KtVector *direction, const KtVector *up, KtFloat width,
                                                     KtDouble near_distance, KtDouble far_distance);
KI_API KtStatus KiLightAreaShadowMapValidate(KtShadowMap *map, KtInt32 resolution, struct _prim *primitive);

KI_API KtStatus KiLightShadowMapDestroy(KtShadowMap *map);
KI_API KtStatus KiLightShadowMapSetValid(KtShadowMap *map, KtInt32 valid);
/* 0 for a null map. */
KI_API KtStatus KiLightShadowMapGetValid(KtShadowMap *map, KtInt32 *valid);

/* The shadow of one light shader (its create-shadow method, after the destroy-shadow
 * method, when its map is missing or invalid) and its release. */
KI_API KtStatus KiLightCreateShadow(struct _KtShader *shader);
/* (KiLightDestroyShadow is in ki_light.h.) */
/* The shadows of every light of a shader reference list, before an image. */
KI_API KtStatus KiLightListCreateShadows(KtGenericReference list);
KI_API KtStatus KiLightListDestroyShadows(KtGenericReference list);

/* Bounds (KtBounds order) that replace the scene bounds in depth passes and in the
 * fitting of orthographic maps; Get answers 2 while none are set. */
KI_API KtStatus KiShadowBoundsSet(const KtFloat *bounds);
KI_API KtStatus KiShadowBoundsGet(KtFloat *bounds);
KI_API KtStatus KiShadowBoundsReset(void);

/* X = unit(D x U), Y = unit(D x X). */
KI_API KtStatus KiLightCalculateScreen(const KtVector *direction, const KtVector *up, KtVector *x, KtVector *y);
/* A false-colour picture of one face of the light's map (a debugging aid), or null. */
KI_API struct _image *KiShadowMapToImage(struct _KtShader *shader, KtInt32 face);

/* ---- sampling ---------------------------------------------------------------------------- */
/* The sampling settings of a map: normal offset, sample count, filter size, bias (the
 * depth scale 1 - bias); a null map is ignored. */
KI_API KtStatus KiLightShadowMapSetSampling(KtShadowMap *map, KtFloat normal_offset, KtInt32 sample_count,
                                            KtFloat filter_size, KtFloat bias);
/* The shadow factor (1 unshadowed) of a point at (u, v) of the face with the depth. */
KI_API KtFloat KiLightSampleShadow(KtDouble u, KtDouble v, KtDouble depth, KtShadowMap *map, KtShadowFace *face);
/* The nearest blocker within k x resolution pixels of (u, v) that is nearer than the
 * receiver depth: 1 with its depth, else 0. */
KI_API KtInt32 KiLightGetShadowDistance(KtDouble u, KtDouble v, KtDouble k, KtShadowMap *map, KtShadowFace *face,
                                        KtDouble receiver_depth, KtDouble *blocker);

/* ---- tests ------------------------------------------------------------------------------- */
/* The map's shadow at P seen along L (unit, towards the light) at distance x. */
KI_API KtStatus KiLightPointToPointSoftShadow(KtShadowMap *map, const KtPoint *point, const KtVector *direction,
                                              const KtVector *normal, KtFloat distance, KtFloat *shadow);
/* A shadow ray over [start, end]; answers the interrupt bit 0x40 or 0. */
KI_API KtStatus KiLightPointToPointHardShadow(struct _KtPolygon *ignore, const KtPoint *origin,
                                              const KtVector *direction, KtFloat start, KtFloat end,
                                              KtFloat *shadow);
/* A shadow ray through see-through surfaces; the colour is filtered by them. */
KI_API KtStatus KiLightPointToPointTransparentHardShadow(KtInt32 mode, struct _KtPolygon *ignore,
                                                         const KtPoint *origin, const KtVector *direction,
                                                         KtFloat start, KtFloat end, KtFloat *shadow,
                                                         KtColour *colour);
/* The shadow methods 7 to 10 and 12 of generic lights. */
KI_API KtStatus KiLightEvaluateSoftShadow(struct _KtGenericLight *light, struct _KtLightContext *context,
                                          struct _KtLightSample *sample, KtBoolean *visible);
KI_API KtStatus KiLightEvaluateHardShadow(struct _KtGenericLight *light, struct _KtLightContext *context,
                                          struct _KtLightSample *sample, KtBoolean *visible);
KI_API KtStatus KiLightEvaluateTransparentSoftShadow(struct _KtGenericLight *light, struct _KtLightContext *context,
                                                     struct _KtLightSample *sample, KtBoolean *visible);
KI_API KtStatus KiLightEvaluateTransparentHardShadow(struct _KtGenericLight *light, struct _KtLightContext *context,
                                                     struct _KtLightSample *sample, KtBoolean *visible);
KI_API KtStatus KiLightApproximateHardShadow(struct _KtGenericLight *light, struct _KtLightContext *context,
                                             struct _KtLightSample *sample, KtBoolean *visible, KtInt32 *decided);

KI_END_DECLS

#endif /* KI_SHADOW_H */
