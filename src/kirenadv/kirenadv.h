/*
 * kirenadv.h - the advanced renderer (module 32): a z-buffer class for previews,
 * simple images and shadow maps, and an a-buffer class for the full anti-aliased
 * image, both scan-line classes of the standard renderer's engine, run as processes.
 *
 * A coverage mask is a KtNat32 of 8 x 4 samples: sample (i, j), column i = 0..7 at
 * x = (2i + 1)/16 and row j = 0..3 at y = (2j + 1)/8 inside the pixel (y downward),
 * is bit 8(3 - j) + (7 - i); byte 3 holds the top row, the most significant bit of a
 * byte its leftmost sample.
 */
#ifndef KI_KIRENADV_H
#define KI_KIRENADV_H

#include "ki_types.h"

#define KI_MODULE_ADVANCED_RENDERER 32u

/* ---- processes ------------------------------------------------------------------------- */
#define KI_PROCESS_AR_PREVIEW 0x200001u      /* z-buffer, "Preview" */
#define KI_PROCESS_AR_FULL 0x200002u         /* a-buffer, "Full" */
#define KI_PROCESS_AR_SHADOW_MAP 0x200003u   /* z-buffer distances, "Shadow Map" */
#define KI_PROCESS_AR_INTERMEDIATE 0x200004u /* z-buffer, "Intermediate" */
#define KI_PROCESS_AR_SIMPLE 0x200005u       /* z-buffer with the simple shading method, "Simple" */

/* ---- controls -------------------------------------------------------------------------- */
#define KI_CONTROL_AR_ZBUFFER_FIRST_CHECK 0x200001u /* KtNat32, 1: rows before the first interrupt check */
#define KI_CONTROL_AR_ZBUFFER_CHECK_EVERY 0x200002u /* KtNat32, 1: rows between interrupt checks */
#define KI_CONTROL_AR_ABUFFER_FIRST_CHECK 0x200003u /* KtNat32, 1 */
#define KI_CONTROL_AR_ABUFFER_CHECK_EVERY 0x200004u /* KtNat32, 1 */
#define KI_CONTROL_AR_COPLANARITY 0x200005u         /* KtFloat, 0.99; below 0 no fragment merges */
#define KI_CONTROL_AR_EDGE_ON 0x200006u             /* KtFloat, 0.0 */

/* ---- call-backs (getting only), for shaders while a fragment is shaded ------------------ */
#define KI_CB_AR_PIXEL_POLYGON 0x200001u /* KtArPolygonFunc: the fragment's polygon clipped to the pixel */
#define KI_CB_AR_PIXEL_PRIMITIVE 0x200002u /* KtArPrimitiveFunc */
#define KI_CB_AR_PIXEL_AREA 0x200003u    /* KtArAreaFunc: the area of the fragment's mask */
#define KI_CB_AR_SAMPLE_HINT 0x200004u   /* KtArSampleHintFunc */

/* Progress events (KiProgress), the process's mode in bits 8 to 15. */
#define KI_PROGRESS_AR_START 0x200003u
#define KI_PROGRESS_AR_ROWS 0x200005u /* KtDouble, fraction of the rows done */
#define KI_PROGRESS_AR_END 0x200009u

/* Modes of the processes. */
#define KI_AR_MODE_PREVIEW 1
#define KI_AR_MODE_SHADOW_MAP 2
#define KI_AR_MODE_FULL 3
#define KI_AR_MODE_SIMPLE 4

/* Free-list ids of both classes. */
#define KI_FREELIST_AR_POLYGONS 0x200001u
#define KI_FREELIST_AR_EDGES 0x200002u

/* Shadow-map rows: one KtFloat a pixel, this where nothing is seen. */
#define KI_AR_SHADOW_EMPTY 1.0e20f

struct _prim;
struct _KtPolygon;
typedef struct _KtPolygon *(*KtArPolygonFunc)(void);
typedef struct _prim *(*KtArPrimitiveFunc)(void);
typedef KtFloat (*KtArAreaFunc)(void);
/* Two runs of covered samples, each given by its first and last sample centre (x, y):
 * (p0, p1) in the topmost covered sample row, (q0, q1) in the covered row farthest
 * below it (the first run again when there is none). Always 0: without a fragment or
 * with an empty mask the outputs are untouched; 0x12 for a null output. */
typedef KtStatus (*KtArSampleHintFunc)(KtFloat *p0, KtFloat *p1, KtFloat *q0, KtFloat *q1);

struct _KtVert;

KI_BEGIN_DECLS

KI_API KtStatus KiEntryAdvancedRenderer(KtNat32 query, _data *answer);

/* The eye ray of the current pixel into the calling thread's shader globals, from the
 * last a-buffer pass. Towards the vertex's world point (or, without a primitive,
 * through the image window at xi, yi), modI the distance (1e20 without a primitive); or
 * from the pixel's point on the image plane along the viewing direction. */
KI_API void ks_ar_pixel_ray_direction(struct _prim *prim, struct _KtVert *vertex);
KI_API void ks_ar_pixel_ray_origin(struct _prim *prim, struct _KtVert *vertex);

/* The number of set bits of every byte value. */
KI_API const KtNat8 ks_ar_bitcount[256];

KI_END_DECLS

#endif /* KI_KIRENADV_H */
