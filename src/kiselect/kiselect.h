/*
 * kiselect.h - geometry selection (module 16): which primitives of the current
 * primitive list lie under an image pixel (nearest first), which a ray meets (as
 * intersection records sorted by distance, which a process can run again with a
 * caller's function at every hit), and which an image rectangle selects.
 *
 * Picks read the calling thread's current view. Picks, ray casts and processes on
 * different threads are made one at a time.
 */
#ifndef KI_KISELECT_H
#define KI_KISELECT_H

#include "ki_freelist.h"
#include "kigeom.h"

#define KI_MODULE_SELECT 16u
#define KI_FREELIST_SELECT_INTERSECTION 0x100002u

/* ---- call-back ids ------------------------------------------------------------------------- */
#define KI_CB_SELECT_INTERSECTION_PROCESS 0x100400u
#define KI_CB_SELECT_INTERSECTION_PICK_RAY 0x100401u
#define KI_CB_SELECT_INTERSECTION_SET_DATA 0x100402u
#define KI_CB_SELECT_INTERSECTION_GET_DATA 0x100403u
#define KI_CB_SELECT_INTERSECTION_DESTROY 0x100404u
#define KI_CB_SELECT_INTERSECTION_CREATE 0x100405u
#define KI_CB_SELECT_REFERENCE_REMOVE 0x100406u
#define KI_CB_SELECT_REFERENCE_DESTROY 0x100407u
#define KI_CB_SELECT_REFERENCE_CREATE 0x100408u
#define KI_CB_SELECT_REFERENCE_APPEND 0x100409u
#define KI_CB_SELECT_PRIMITIVE_PICK 0x10040Au

/* ---- items of a record (KiIntersectionGetData, KiIntersectionSetData) ----------------------- */
#define KI_INTERSECTION_PRIMITIVE 0u    /* KtGenericPtr */
#define KI_INTERSECTION_POINT 1u        /* KtDoublePoint */
#define KI_INTERSECTION_USER_DATA 2u    /* the whole typed value */
#define KI_INTERSECTION_NORMAL 3u       /* KtVector */
#define KI_INTERSECTION_POINT_SINGLE 4u /* KtPoint, converted */
#define KI_INTERSECTION_DISTANCE 5u     /* KtFloat, converted */
#define KI_INTERSECTION_NORMAL_DOUBLE 6u /* KtDoubleVector, converted */
#define KI_INTERSECTION_LAST_ITEM 6u

/* ---- modes of KsPrimitivePickInRegion ------------------------------------------------------- */
#define KI_PICK_REGION_BOXES 0x1u   /* decide on bounding boxes alone */
#define KI_PICK_REGION_PARTIAL 0x2u /* select primitives partly inside the region */

struct _KtIntersection;
/* Called at every polygonal primitive a process's ray hits, with the hit vertex (a
 * vertex of that primitive, valid only during the call); its result is ignored. */
typedef KtStatus (*KtIntersectionProcessFunc)(struct _KtIntersection *record, const KtDoublePoint *origin,
                                               const KtDoubleVector *direction, KtPrim *prim, KtVert *vertex);
/* Called with the record before the record is freed. */
typedef KtStatus (*KtIntersectionDestroyFunc)(struct _KtIntersection *record);

/* One place where a ray meets a primitive of the scene list. */
typedef struct _KtIntersection {
  void *primitive;     /* the scene-list primitive met (not an expansion child) */
  KtDouble point[3];   /* origin + distance * direction */
  KtFloat normal[3];
  KtDouble distance;   /* in units of the direction's length */
  _data user_data;     /* attached by the caller; type code 0 when none */
  KtIntersectionProcessFunc process;
  KtIntersectionDestroyFunc destroy;
} KtIntersection;

/* A ring of {next, record} nodes named by one node, its handle; rings made by a pick
 * hold the nearest record at the handle and increasing distance along next. */
typedef _KtGenericReference KtIntersectionReference;

KI_BEGIN_DECLS

KI_API KtStatus KiEntryGeometrySelection(KtNat32 query, _data *answer);

/* ---- picks ------------------------------------------------------------------------------------ */
/* Every primitive the ray through the pixel's centre meets, nearest at the handle;
 * null when nothing is met or on any failure. */
KI_API _pref *KiPrimitivePick(KtNat32 x, KtNat32 y);
/* region: x min, x max, y min, y max of the image. near equal to far asks for automatic
 * clipping; far not beyond near keeps the view's. */
KI_API KtStatus KsPrimitivePickInRegion(const KtInt32 *region, KtDouble near_distance, KtDouble far_distance,
                                        KtNat32 mode, _pref **out);

/* ---- intersection records ------------------------------------------------------------------- */
KI_API KtIntersection *KiIntersectionCreate(void);
KI_API KtStatus KiIntersectionDestroy(KtIntersection *record);
KI_API KtStatus KiIntersectionGetData(KtIntersection *record, KtNat32 kind, _data *out);
KI_API KtStatus KiIntersectionSetData(KtIntersection *record, KtNat32 kind, const _data *value);

KI_API KtIntersectionReference *KiIntersectionReferenceCreate(KtIntersection *record);
/* With a non-zero flag every record held is destroyed too. */
KI_API KtStatus KiIntersectionReferenceDestroy(KtIntersectionReference *ring, KtBoolean destroy_records);
KI_API KtIntersectionReference *KiIntersectionReferenceAppend(KtIntersectionReference *ring,
                                                              KtIntersectionReference *other);
/* Detaches the node after the handle into out; the handle, or null when the ring held
 * one node (delivered) or none. */
KI_API KtIntersectionReference *KiIntersectionReferenceRemove(KtIntersectionReference *ring,
                                                              KtIntersectionReference **out);

/* reserved must be null. */
KI_API KtStatus KiIntersectionPickRay(const KtDoublePoint *origin, const KtDoubleVector *direction, void *reserved,
                                      KtIntersectionReference **out);
/* Casts the ray again against the primitive of every record of the ring, storing the
 * function and hook in each record; the function is called at every hit. */
KI_API KtStatus KiIntersectionProcess(const KtDoublePoint *origin, const KtDoubleVector *direction,
                                      KtIntersectionReference *ring, KtIntersectionProcessFunc process,
                                      KtIntersectionDestroyFunc destroy);

KI_END_DECLS

#endif /* KI_KISELECT_H */
