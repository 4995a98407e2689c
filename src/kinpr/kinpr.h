/*
 * kinpr.h - the stroke module (module 96): collects the visible edges of the current
 * scene as world-space strokes through the hidden-line process, reworks them (false
 * silhouettes, orientation, jitter, splitting, wobble) and draws them as ribbons with
 * a scan-line renderer. Strokes, stroke lists, hint points and the per-primitive
 * stroke properties are public; the processes run through KiExecute.
 */
#ifndef KI_KINPR_H
#define KI_KINPR_H

#include "ki_freelist.h"
#include "ki_types.h"

struct _prim;
struct _KtMaterial;

#define KI_MODULE_NPR 96u

/* Processes. */
#define KI_PROCESS_NPR_COLLECT 0x600001u
#define KI_PROCESS_NPR_PROCESS 0x600002u
#define KI_PROCESS_NPR_RENDER 0x600003u
#define KI_PROCESS_NPR_FULL 0x600004u    /* collect, process, render (a-buffer), release */
#define KI_PROCESS_NPR_PREVIEW 0x600005u /* the same with the z-buffer */

/* Controls (type, default). */
#define KI_CTL_NPR_EDGES 0x600001u              /* KtGenericPtr, null: the current stroke list */
#define KI_CTL_NPR_PROJECT_CORNERS 0x600002u    /* KtBoolean, true */
#define KI_CTL_NPR_CONTINUOUS 0x600003u         /* KtBoolean, true */
#define KI_CTL_NPR_MATERIAL 0x600004u           /* KtGenericPtr, the default stroke material */
#define KI_CTL_NPR_NEAR_Z 0x600005u             /* KtFloat, 0 */
#define KI_CTL_NPR_NEAR_Z_SIZE 0x600006u        /* KtFloat, 0.002 */
#define KI_CTL_NPR_FAR_Z 0x600007u              /* KtFloat, 0 */
#define KI_CTL_NPR_FAR_Z_SIZE 0x600008u         /* KtFloat, 0.002 */
#define KI_CTL_NPR_SILHOUETTE_MUL 0x600009u     /* KtFloat, 1 */
#define KI_CTL_NPR_SKETCHY 0x60000Au            /* KtBoolean, false */
#define KI_CTL_NPR_SKETCHY_THIN_MUL 0x60000Bu   /* KtFloat, 1 */
#define KI_CTL_NPR_WOBBLE 0x60000Cu             /* KtBoolean, false */
#define KI_CTL_NPR_WOBBLE_INTERVAL 0x60000Du    /* KtFloat, 1 */
#define KI_CTL_NPR_NOISE1_AMPLITUDE 0x60000Eu   /* KtFloat, 1 */
#define KI_CTL_NPR_NOISE2_AMPLITUDE 0x60000Fu   /* KtFloat, 1 */
#define KI_CTL_NPR_NOISE1_SCALE 0x600010u       /* KtFloat, 10 */
#define KI_CTL_NPR_NOISE2_SCALE 0x600011u       /* KtFloat, 10 */
#define KI_CTL_NPR_WOBBLE_RANDOM 0x600012u      /* KtFloat, 0 */
#define KI_CTL_NPR_WOBBLE_OBJECT 0x600013u      /* KtBoolean, false */
#define KI_CTL_NPR_SILHOUETTE_TOLERANCE 0x600014u /* KtFloat, 0 */
#define KI_CTL_NPR_NOISE_OFFSET 0x600015u       /* KtFloat, 0 */
#define KI_CTL_NPR_STORED_FLAG 0x600016u        /* KtBoolean, false: stored only */
#define KI_CTL_NPR_REMOVE_FALSE_SILHOUETTES 0x600017u /* KtBoolean, false */
#define KI_CTL_NPR_STORED_BITS 0x600018u        /* KtBitfield, 4: stored only */
#define KI_CTL_NPR_MIN_WIDTH 0x600019u          /* KtDouble, 1 pixel */

/* Call-back ids of the public functions. */
#define KI_CB_NPR_FIRST 0x600400u
#define KI_CB_NPR_LAST 0x600430u

/* Hint points held at most. */
#define KI_NPR_MAX_HINT_POINTS 64u

/* A stroke: a world-space polyline tied to the primitive and edge flag it came from. */
typedef struct _KtNPREdge {
  struct _prim *primitive;
  KtNat32 flags;
  KtNat32 count;
  KtFloat *points; /* count x, y, z triples, allocated with KiAllocate */
} _KtNPREdge;

/* A stroke list: a generic reference list of strokes (its handle is the last node). */
typedef _KtGenericReference _KtNPREdgeRef;

/* The stroke data of one primitive, attached through a primitive property. */
typedef struct _KtNPRPrimitiveData {
  KtNat32 set_mask;
  KtNat32 bits; /* 0x1 strokes enabled, 0x2 sketchy, 0x4 wobble, 0x8 wobble in object coordinates */
  struct _KtMaterial *material;
  KtFloat near_z, near_size, far_z, far_size;
  KtFloat silhouette_mul, sketchy_thin_mul;
  KtFloat wobble_interval;
  KtFloat noise1_amplitude, noise1_scale, noise2_amplitude, noise2_scale;
  KtFloat wobble_random;
  void *group;
} _KtNPRPrimitiveData;

KI_BEGIN_DECLS

KI_API KtStatus KiEntryNPR(KtNat32 query, _data *answer);

/* ---- strokes ---------------------------------------------------------------------------- */
KI_API _KtNPREdge *KiNPREdgeCreateFromPoints(const KtFloat *points, KtNat32 count, struct _prim *primitive,
                                             KtNat32 flags);
/* Takes over a KiAllocate'd array of count points. */
KI_API _KtNPREdge *KiNPREdgeCreateFromVerts(KtFloat *points, KtNat32 count, struct _prim *primitive, KtNat32 flags);
/* Homogeneous screen points, carried into the world by the current view. */
KI_API _KtNPREdge *KiNPREdgeCreateFromHPoints(KtHPoint **points, KtNat32 count, struct _prim *primitive,
                                              KtNat32 flags);
KI_API _KtNPREdge *KiNPREdgeCopy(_KtNPREdge *edge);
/* Answers null. */
KI_API _KtNPREdge *KiNPREdgeDestroy(_KtNPREdge *edge);
KI_API KtStatus KiNPREdgeDebug(void);

/* ---- stroke lists ------------------------------------------------------------------------ */
KI_API _KtNPREdgeRef *KiNPREdgeReferenceCreate(_KtNPREdge *edge);
/* A non-zero deep flag copies the strokes too. */
KI_API _KtNPREdgeRef *KiNPREdgeReferenceCopy(_KtNPREdgeRef *list, KtBoolean deep);
KI_API KtStatus KiNPREdgeReferenceDestroy(_KtNPREdgeRef *list, KtBoolean destroy_edges);
KI_API _KtNPREdgeRef *KiNPREdgeReferenceAppend(_KtNPREdgeRef *list, _KtNPREdgeRef *other);
/* Takes the first node off into *node and answers the rest. */
KI_API _KtNPREdgeRef *KiNPREdgeReferenceRemove(_KtNPREdgeRef *list, _KtNPREdgeRef **node);
KI_API KtStatus KiNPREdgeReferenceDebug(void);

/* ---- hint points -------------------------------------------------------------------------- */
/* 2 when KI_NPR_MAX_HINT_POINTS are held already. */
KI_API KtStatus KiNPRAddHintPoint(const KtPoint *point);
KI_API KtStatus KiNPRResetHintPoints(void);

/* ---- per-primitive stroke properties (a setter answers 2 when no record can be made) ---- */
KI_API KtStatus KiPrimitiveSetNPREdgeGroup(struct _prim *prim, void *group);
KI_API void *KiPrimitiveGetNPREdgeGroup(struct _prim *prim);
KI_API KtStatus KiPrimitiveSetNPRWobbleUseObjCoors(struct _prim *prim, KtBoolean on);
KI_API KtBoolean KiPrimitiveGetNPRWobbleUseObjCoors(struct _prim *prim);
KI_API KtStatus KiPrimitiveSetNPRWobbleNoise2(struct _prim *prim, KtFloat amplitude, KtFloat scale);
KI_API KtStatus KiPrimitiveGetNPRWobbleNoise2(struct _prim *prim, KtFloat *amplitude, KtFloat *scale);
KI_API KtStatus KiPrimitiveSetNPRWobbleNoise1(struct _prim *prim, KtFloat amplitude, KtFloat scale);
KI_API KtStatus KiPrimitiveGetNPRWobbleNoise1(struct _prim *prim, KtFloat *amplitude, KtFloat *scale);
KI_API KtStatus KiPrimitiveSetNPRWobbleInterval(struct _prim *prim, KtFloat value);
KI_API KtFloat KiPrimitiveGetNPRWobbleInterval(struct _prim *prim);
KI_API KtStatus KiPrimitiveSetNPRWobbleRandom(struct _prim *prim, KtFloat value);
KI_API KtFloat KiPrimitiveGetNPRWobbleRandom(struct _prim *prim);
KI_API KtStatus KiPrimitiveSetNPRWobbleEnabled(struct _prim *prim, KtBoolean on);
KI_API KtBoolean KiPrimitiveGetNPRWobbleEnabled(struct _prim *prim);
KI_API KtStatus KiPrimitiveSetNPREdgeEnabled(struct _prim *prim, KtBoolean on);
KI_API KtBoolean KiPrimitiveGetNPREdgeEnabled(struct _prim *prim);
KI_API KtStatus KiPrimitiveSetNPREdgeSketchyThinMul(struct _prim *prim, KtFloat value);
KI_API KtFloat KiPrimitiveGetNPREdgeSketchyThinMul(struct _prim *prim);
KI_API KtStatus KiPrimitiveSetNPREdgeSketchyFlag(struct _prim *prim, KtBoolean on);
KI_API KtBoolean KiPrimitiveGetNPREdgeSketchyFlag(struct _prim *prim);
KI_API KtStatus KiPrimitiveSetNPREdgeSilhouetteMul(struct _prim *prim, KtFloat value);
KI_API KtFloat KiPrimitiveGetNPREdgeSilhouetteMul(struct _prim *prim);
KI_API KtStatus KiPrimitiveSetNPREdgeFarZSize(struct _prim *prim, KtFloat value);
KI_API KtFloat KiPrimitiveGetNPREdgeFarZSize(struct _prim *prim);
KI_API KtStatus KiPrimitiveSetNPREdgeFarZ(struct _prim *prim, KtFloat value);
KI_API KtFloat KiPrimitiveGetNPREdgeFarZ(struct _prim *prim);
KI_API KtStatus KiPrimitiveSetNPREdgeNearZSize(struct _prim *prim, KtFloat value);
KI_API KtFloat KiPrimitiveGetNPREdgeNearZSize(struct _prim *prim);
KI_API KtStatus KiPrimitiveSetNPREdgeNearZ(struct _prim *prim, KtFloat value);
KI_API KtFloat KiPrimitiveGetNPREdgeNearZ(struct _prim *prim);
/* A null material brings back the default stroke material. */
KI_API KtStatus KiPrimitiveSetNPREdgeMaterial(struct _prim *prim, struct _KtMaterial *material);
KI_API struct _KtMaterial *KiPrimitiveGetNPREdgeMaterial(struct _prim *prim);

/* ---- paper backgrounds -------------------------------------------------------------------
 * Modes: 2 centred, 0x8000 tiled, 0x8001 tiled and centred, 0x4003 stretched to the size,
 * 0x4004 fitted to the width, 0x4005 fitted to the height, 0x6006 and 0x6007 those two
 * centred. The image stays the caller's; its pixels are decoded for good. */
typedef struct _KtNPRBackground {
  struct _image *image;    /* not owned */
  KtFloat *colours;        /* owned: width x height RGB floats, null in the unscaled modes */
  KtInt32 width, height;   /* of the picture */
  KtInt32 x_offset, y_offset;
  KtInt32 mode;
  KtFloat default_colour[3];
} _KtNPRBackground;
/* Null for a mode not listed, a scaled size below one pixel, or no memory. */
KI_API void *KiNPRBackgroundCreate(void *image, KtInt32 width, KtInt32 height, KtInt32 mode,
                                   const KtFloat *default_colour);
/* Fills colour; 1 when it comes from the picture, 0 for the default colour. */
KI_API KtInt32 KiNPRBackgroundSample(void *background, KtInt32 x, KtInt32 y, KtFloat *colour);
KI_API KtStatus KiNPRBackgroundDestroy(void *background);

/* ---- line integral convolution and J1 -----------------------------------------------------
 * lic averages the RGB float image along the streamline of the vector field (two floats per
 * pixel, rows of width pixels) through (x, y), both ways, up to a total length and a number
 * of steps. 1 and the colour when at least 0.001 was integrated, else 0 (colour unchanged).
 * The second pointer is handed on unread. */
KI_API KtInt32 lic(const KtFloat *field, const void *objects, const KtFloat *image, KtDouble x, KtDouble y,
                   KtNat32 width, KtNat32 height, KtDouble length_limit, KtNat32 step_limit, KtFloat *colour);
/* The Bessel function of the first kind of order one. */
KI_API KtDouble ks_np_j1(KtDouble x);

/* ---- the image frame of the current view (valid after a refresh) ------------------------- */
/* Refreshes the cached view values from the current view. */
KI_API KtStatus ks_np_update_view_parameters(void);
/* The image frame: centred, the longer side from -0.5 to 0.5. */
KI_API KtStatus ks_np_world_to_image(const KtPoint *world, KtDouble *image);
KI_API KtStatus ks_np_screen_to_image(const KtHPoint *screen, KtDouble *image);
/* The ray through an image point: origin and unit direction. */
KI_API KtStatus ks_np_image_to_world(const KtDouble *image, KtDouble *origin, KtDouble *direction);
KI_API KtStatus ks_np_screen_to_world(const KtHPoint *screen, KtPoint *world);
/* The scan-line renderer's image scale (control 0xC000E). */
KI_API KtInt32 ks_np_get_image_scale(void);

/* ---- stamping brushes into float pixels --------------------------------------------------
 * A brush is a grid of coverage values; its hot spot is the cell placed at the stamp
 * position. blit_stroke stamps it into W x H pixels of four floats (r, g, b, a) in a colour
 * (three floats) with factor (1 - fade) x opacity. Each plane, when given, is W x H floats:
 * a pixel is drawn only where alpha is above 0.001, where the plane's depth is beyond z
 * (then it takes z / coverage x 1.001) and where the stamp is stronger than the intensity
 * drawn so far (which it then becomes). The unused pointer is not read. */
typedef struct _KtNPRBrush {
  KtInt32 width, height;
  KtInt32 hot_x, hot_y;
  const KtFloat *coverage; /* width x height, row-major */
} KtNPRBrush;
KI_API void blit_stroke(KtFloat *pixels, KtFloat *alpha, KtFloat *depth, KtFloat *intensity, KtFloat z, KtInt32 x,
                        KtInt32 y, KtInt32 width, KtInt32 height, const KtNPRBrush *brush, KtFloat opacity,
                        KtFloat alpha_value, const KtFloat *colour, const void *unused, KtFloat fade);

KI_END_DECLS

#endif /* KI_KINPR_H */
