/*
 * kiraycor.h - the ray-trace core (module 136): for every thread that traces rays a
 * lazily built octree over the polygons of the render primitive list, and the ray
 * queries the other modules ask of it (the nearest polygon along a ray, shadow
 * occlusion, the details of the last hit, the colour along a ray traced and shaded
 * with its depth and weight bookkeeping, Phong-lobe directions).
 *
 * Every query runs on the calling thread's own octree, held in its copy of the
 * module context: the first ray of a thread initialises its ray tracer, and the
 * octree is refined (primitives expanded into polygons, leaves subdivided) only
 * where rays reach it.
 *
 * Ray kinds index the depth bookkeeping: 0 total depth, 1 reflection, 2 refraction,
 * 3 transparency (a ray continued through a surface that is not opaque), 4 shadow,
 * 5 eye.
 */
#ifndef KI_KIRAYCOR_H
#define KI_KIRAYCOR_H

#include "ki_types.h"

#define KI_MODULE_RAY_TRACE_CORE 136u

/* ---- ray kinds -------------------------------------------------------------------------- */
#define KI_RAY_KIND_TOTAL 0
#define KI_RAY_KIND_REFLECTION 1
#define KI_RAY_KIND_REFRACTION 2
#define KI_RAY_KIND_TRANSPARENCY 3
#define KI_RAY_KIND_SHADOW 4
#define KI_RAY_KIND_EYE 5
#define KI_RAY_KINDS 6

/* ---- processes -------------------------------------------------------------------------- */
#define KI_PROCESS_RT_PREVIEW 0x880001u /* "Raytrace Preview" */
#define KI_PROCESS_RT_SHADOWS 0x880064u /* depth pass for ray-traced shadow maps */
#define KI_RT_PROCESS_INDEX 2           /* the processes' index in their progress ids */

/* ---- controls (each acts on the calling thread's context) --------------------------------- */
#define KI_CONTROL_RT_OCTREE_DEPTH 0x880001u    /* KtNat32, 8: the grid has 2^n cells per axis */
#define KI_CONTROL_RT_LEAF_POLYGONS 0x880002u   /* KtNat32, 8: polygons a leaf holds before it splits */
#define KI_CONTROL_RT_MEMORY 0x880003u          /* KtNat32, 0x10000000: octree budget in bytes (0 counts as 1) */
#define KI_CONTROL_RT_ENABLED 0x880004u         /* KtBoolean, TRUE */
#define KI_CONTROL_RT_POINT_TOLERANCE 0x880005u /* KtDouble, 1e-10 (worker threads start with 0) */
#define KI_CONTROL_RT_FIRST_CHECK 0x880006u     /* KtNat32, 0: rows before a pass's first interrupt check */
#define KI_CONTROL_RT_CHECK_EVERY 0x880007u     /* KtNat32, 1: a check every n + 1 rows */
#define KI_CONTROL_RT_BUILD_STATUS 0x880008u    /* KtStatus, 0: set 0 to allow a new initialise */
#define KI_CONTROL_RT_EPSILON 0x880009u         /* KtDouble, 1e-5: distance epsilon of the queries */
#define KI_CONTROL_RT_SELF_HIT_SHADING 0x88000Au /* KtFloat, 1e-4: self-hit size factor of shading rays */
#define KI_CONTROL_RT_SELF_HIT_COSINE 0x88000Bu /* KtDouble, 0.99 */
#define KI_CONTROL_RT_SPARE 0x88000Cu           /* KtBoolean, FALSE: kept and answered only */
#define KI_CONTROL_RT_USE_POOLS 0x88000Fu       /* KtBoolean, FALSE: code arrays from memory pools */
#define KI_CONTROL_RT_POOL_BLOCK 0x880010u      /* KtNat32, 0x80000: block size of those pools */

/* ---- call-backs (get only) -------------------------------------------------------------- */
#define KI_CB_RT_INITIALISE 0x880001u        /* KiRayTraceInitialise */
#define KI_CB_RT_TERMINATE 0x880002u         /* KiRayTraceTerminate */
#define KI_CB_RT_VISIBILITY 0x880003u        /* KiRayTraceVisibility */
#define KI_CB_RT_SHADE 0x880004u             /* KiRayTraceShade */
#define KI_CB_RT_INTERSECT 0x880006u         /* KiRayTraceIntersect */
#define KI_CB_RT_INTERSECT_POLYGON 0x880007u /* KiRayTraceIntersectPolygon */
#define KI_CB_RT_SET_RENDER_DATA 0x880009u   /* (kind, count, weight): a sample's ray state */
#define KI_CB_RT_INTERSECT_DISTANCE 0x880401u
#define KI_CB_RT_PHONG_DIRECTION 0x880402u
#define KI_CB_RT_INTERSECT_PRIMITIVE 0x880403u
#define KI_CB_RT_INTERSECT_POLYGON_2 0x880404u /* the same function as 0x880007 */
#define KI_CB_RT_SHADING_EYE_SAMPLE 0x880405u
#define KI_CB_RT_PURGE_TEXTURES 0x880406u
#define KI_CB_RT_CAN_PURGE_TEXTURES 0x880407u

/* ---- progress events: (136 << 16) | (process index << 8) | event -------------------------- */
#define KI_PROGRESS_RT_START 0x880203u
#define KI_PROGRESS_RT_VALUE 0x880205u /* KtDouble, percent */
#define KI_PROGRESS_RT_END 0x880209u

/* ---- free lists --------------------------------------------------------------------------- */
#define KI_FREELIST_RT_NODES 0x880001u
#define KI_FREELIST_RT_LEAVES 0x880002u
#define KI_FREELIST_RT_LINKS 0x880003u

/* ---- diagnostics of module 136 --------------------------------------------------------------- */
#define KI_DIAG_RT_REBUILD 531u          /* 0x10000000: the octree is rebuilt; the budget (KtNat32) */
#define KI_DIAG_RT_NO_MULTITHREAD 826u   /* 2: the multithread module is not initialised */
#define KI_DIAG_RT_OCTREE_MEMORY 849u    /* 0x20000006: no coordinate arrays or root; the budget */
#define KI_DIAG_RT_EXHAUSTED 850u        /* 0x20000006: exhausted again after a rebuild; the budget */
#define KI_DIAG_RT_NO_GEOMETRY 914u      /* 2: an octree asked for before the geometry was fetched */
#define KI_DIAG_RT_NO_PLANE 1400u        /* 0x20000012: a polygonal expansion without planes; the
                                          * primitive and its tag (KtNat32) */
#define KI_DIAG_RT_MEMORY_CONTINUE 1415u /* 0x20000000: rendering goes on after memory ran out */
#define KI_DIAG_RT_MEMORY_STOP 1416u     /* 0x20000000: rendering stops after memory ran out */

/* Status of the build after an exhaustion the rebuild did not cure. */
#define KI_RT_STATUS_EXHAUSTED 0x20000006u

/* The eye-sample record of KsRayTrace. */
typedef struct _KtRayTraceEyeInfo {
  KtInt32 eye;   /* non-zero: shade the hit as an eye sample, an empty ray as an eye ray's */
  KtInt32 front; /* the front-sample flag of KiEyeRayShade; also how the tracked depth moves */
  KtDouble value1, value2; /* passed to KiEyeRayShade */
} KtRayTraceEyeInfo;

struct _prim;
struct _KtPolygon;

KI_BEGIN_DECLS

KI_API KtStatus KiEntryRayTraceCore(KtNat32 query, _data *answer);

/* ---- the calling thread's ray tracer ---------------------------------------------------------- */
/* Initialises it (does nothing when it is initialised, ray tracing is off or the build
 * status is set); answers the build status. */
KI_API KtStatus KiRayTraceInitialise(void);
/* Ends it: the octree goes, a worker hands its expanded geometry over, the main
 * thread undoes every expansion and releases the render list. */
KI_API KtStatus KiRayTraceTerminate(void);
/* Throws the thread's octree and expanded geometry away and builds them again from
 * a fresh render primitive list. */
KI_API KtStatus KsRayTraceReleaseMemory(void);

/* ---- visibility and the last hit --------------------------------------------------------------- */
/* The nearest polygon seen along origin + t direction, tmin <= t <= tmax (back faces
 * of one-sided primitives are not seen), the exclude polygon never; null for none. */
KI_API struct _KtPolygon *KiRayTraceVisibility(const KtPoint *origin, const KtVector *direction, KtDouble tmin,
                                               KtDouble tmax, struct _KtPolygon *exclude);
/* The thread's last hit: primitive and polygon (null after a query that found
 * nothing) and point (the last one found). 0, or 0x20000012 for null outputs. */
KI_API KtStatus KiRayTraceIntersect(struct _prim **primitive, struct _KtPolygon **polygon, KtPoint *point);
KI_API struct _KtPolygon *KiRayTraceIntersectPolygon(void);
KI_API struct _prim *KiRayTraceIntersectPrimitive(void);
/* The distance of the thread's last accepted hit. */
KI_API KtDouble KiRayTraceIntersectDistance(void);

/* ---- shadows ----------------------------------------------------------------------------------------- */
/* 1 when a polygon blocks origin + t direction for tmin + epsilon <= t <= tmax, else 0. */
KI_API KtFloat KsRayTraceShadow(const KtPoint *origin, const KtVector *direction, KtDouble tmin, KtDouble tmax,
                                struct _KtPolygon *exclude);
/* The next occluder along the ray of the last shadow query, from tmin on. */
KI_API KtFloat KsRayTraceShadowNext(const KtPoint *origin, const KtVector *direction, KtDouble tmin, KtDouble tmax,
                                    struct _KtPolygon *exclude);

/* ---- traced and shaded rays ---------------------------------------------------------------------------- */
/* The colour along a ray of the kind (KI_RAY_KIND_): 1 when it reached a surface, 0
 * when it did not or was not traced (depth or weight exhausted: the ray-miss function
 * of the scan-line renderer decides what the sample receives). */
KI_API KtStatus KiRayTraceShade(KtColour *colour, KtInt32 kind, const KtPoint *origin, const KtVector *direction,
                                KtDouble weight);
KI_API KtStatus KsRayTraceShade(KtColour *colour, KtInt32 kind, const KtPoint *origin, const KtVector *direction,
                                KtDouble tmin, KtDouble tmax, KtDouble weight);
/* Traces and shades one ray: 1 hit, 0 none. */
KI_API KtStatus KsRayTrace(KtColour *colour, const KtPoint *origin, const KtVector *direction, KtDouble tmin,
                           KtDouble tmax, struct _prim *exclude_primitive, struct _KtPolygon *exclude_polygon,
                           KtDouble weight, const KtRayTraceEyeInfo *eye);
/* TRUE while no reflection and no refraction ray of the thread is open. */
KI_API KtBoolean KsRayTraceShadingEyeSample(void);
/* A direction about the unit vector R distributed as cos^n: answers its cos. */
KI_API KtFloat KsRayTracePhongDirection(const KtVector *reflection, KtFloat exponent, KtVector *direction);

/* ---- passes ------------------------------------------------------------------------------------------
 * A pass traces the rows of the current view's window between KsRayTraceBegin and
 * KsRayTraceEnd on one thread: Begin scales the view by the scan-line oversampling
 * (control 0xC000E) when it is above 1, makes the row buffer of the scan-line output
 * format (control 0xC000F) and begins the driver's image; each finished row goes to
 * the row output function, which sends it to the driver (the oversampled rows
 * averaged down by blocks first). End ends the image and frees what Begin made. */
KI_API KtStatus KsRayTraceBegin(KtInt32 argument);
KI_API KtStatus KsRayTraceEnd(void);
/* The pass's row buffer (null outside a pass) and its row output function. */
KI_API void *KsRayTraceGetImageBuffer(void);
typedef KtStatus (*KtRayTraceRowFunc)(KtInt32 y, void *row);
KI_API KtRayTraceRowFunc KsRayTraceGetImageScanline(void);
/* 0x40 when the driver's interrupt check answers (0x40 also goes into the system
 * status word), else 0. */
KI_API KtStatus KsRayTraceCheckInterrupt(void);
/* Progress event (module << 16) | (index << 8) | 5 with the percentage. */
KI_API KtStatus KsRayTraceProgress(KtNat32 module, KtInt32 index, KtDouble percent);

/* ---- the multi-threaded frame ------------------------------------------------------------------------
 * Runs a process body over the current view's window: on the calling thread when
 * the multithread module does not multithread, else farmed out in stripes to worker
 * threads (each with its own copies of the module contexts and its own octree)
 * while the calling thread alone opens the driver's image and writes the rows that
 * come back. The process index goes to KiShadingInitialiseImage (2 preview
 * shading, 3 full). The body is called with (message, window, context). */
typedef KtStatus (*KtRayTraceExecuteFunc)(KtInt32 message, void *window, void *context);
KI_API KtStatus KsRayTraceExecuteMultiThread(KtInt32 index, KtRayTraceExecuteFunc execute);
/* A texture-cache purge asked for while it cannot run now: it runs once no worker
 * traces (at the farmer's next memory release, or at the end of the execution). */
KI_API KtStatus KsRayTracePurgeTextures(void);
KI_API KtBoolean KsRayTraceCanPurgeTextures(void);

KI_END_DECLS

#endif /* KI_KIRAYCOR_H */
