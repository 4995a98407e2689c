/*
 * kigeops.h - public interface of the geometry operators (module 22): 2-D segments
 * and segment loops and the triangulation of a closed ring of segments, with the
 * module's controls, processes, call-back ids and free-list ids.
 *
 * A segment is a point of the plane (u, v) carrying one data word of the caller's
 * and a link to the next segment; a loop strings segments into a chain or a ring.
 * The triangulator cuts ears from one counter-clockwise ring and reports each
 * triangle by the data words of its three corners, in ring order. Holes are joined
 * into the outer ring beforehand by bridges whose end points occur twice.
 */
#ifndef KI_KIGEOPS_H
#define KI_KIGEOPS_H

#include "ki_types.h"

#define KI_MODULE_GEOPS 22u

/* ---- controls ------------------------------------------------------------------------- */
#define KI_CTL_GEOPS_INTERRUPT_PERIOD 0x160001u   /* KtNat32, 20; 0 is stored as 1 */
#define KI_CTL_GEOPS_SELF_INTERSECT 0x160002u     /* KtBoolean, 0 */
#define KI_CTL_GEOPS_SPLIT_BOTH 0x160003u         /* KtBoolean, 0 */
#define KI_CTL_GEOPS_EPSILON_SCALE 0x160005u      /* KtFloat, 1e-5, 0 to 0.01 */
#define KI_CTL_GEOPS_SNAP_FRACTION 0x160006u      /* KtFloat, 0.005, 0 to 0.1 */
#define KI_CTL_GEOPS_WING_ANGLE 0x160007u         /* KtFloat degrees, 0.5, 0 to 10 */
#define KI_CTL_GEOPS_TRI_MESH_VARIANT 0x160008u   /* KtBoolean, 0 */
#define KI_CTL_GEOPS_MERGE 0x160009u              /* KtBoolean, 1 */
#define KI_CTL_GEOPS_COPLANAR 0x16000Au           /* KtBitfield, 0 */
#define KI_CTL_GEOPS_RING_THRESHOLD 0x16000Bu     /* KtNat32, 150 */
#define KI_CTL_GEOPS_MIN_SEGMENT 0x16000Cu        /* KtFloat, 0 */
#define KI_CTL_GEOPS_EDGES_ONLY 0x16000Du         /* KtBoolean, 0 */
#define KI_CTL_GEOPS_TRI_MESH_OPTIONS 0x16000Eu   /* KtBitfield, 13 */
#define KI_CTL_GEOPS_DEFAULT_REFINEMENT 0x16000Fu /* KtGenericPtr, null */
#define KI_CTL_GEOPS_PROGRESS_STEP 0x160010u      /* KtNat32, 100 (again at every update) */
#define KI_CTL_GEOPS_SIMPLIFY_ANGLE 0x160011u     /* KtFloat radians, 0.1, 0.0001 to 10 */

/* ---- processes ------------------------------------------------------------------------ */
#define KI_PROCESS_GEOPS_TRIANGULATE 0x160001u
#define KI_PROCESS_GEOPS_INTERPENETRATE 0x160002u
#define KI_PROCESS_GEOPS_DUPLICATE_SIDES 0x160003u

/* The progress process number of interpenetration, named "Interpenetration". */
#define KI_PROGRESS_GEOPS_INTERPENETRATION 1u

/* ---- call-back ids ---------------------------------------------------------------------- */
#define KI_CB_GEOPS_FIRST 0x160400u
#define KI_CB_GEOPS_LAST 0x16042Bu
#define KI_CB_GEOPS_SEGMENT_LOOP_TRIANGULATE 0x160426u
#define KI_CB_GEOPS_SEGMENT_LOOP_DESTROY 0x160427u
#define KI_CB_GEOPS_SEGMENT_LOOP_CREATE 0x160428u
#define KI_CB_GEOPS_SEGMENT_DESTROY 0x160429u
#define KI_CB_GEOPS_SEGMENT_CREATE 0x16042Au

/* ---- free lists (a name space of their own) ----------------------------------------------- */
#define KI_FREELIST_GEOPS_SEGMENTS 0x160001u
#define KI_FREELIST_GEOPS_LOOPS 0x160002u
#define KI_FREELIST_GEOPS_CORNERS 0x16000Au

/* ---- diagnostics ---------------------------------------------------------------------------- */
#define KI_DIAG_GEOPS_OUT_OF_RANGE 546u /* a control value outside its range (argument: the key) */
#define KI_DIAG_GEOPS_SHORT_RING 1285u  /* a ring of fewer than three corners */

/* Status of a ring left with corners of which no ear could be cut. */
#define KI_STATUS_GEOPS_NOT_COVERED 0x40000002u

/* ---- segments and loops ----------------------------------------------------------------------- */
/* A loop flag: the loop borrows its segments (destroying it leaves them). */
#define KI_SEGMENT_LOOP_BORROWED 0x800u

typedef struct _KtSegment {
  KtDouble u, v;
  void *data; /* the caller's; may be null */
  struct _KtSegment *next;
} KtSegment;

typedef struct _KtSegmentLoop {
  KtNat32 flags;
  KtSegment *first;
  KtSegment *last; /* or null: found by walking */
  struct _KtSegmentLoop *next;
} KtSegmentLoop;

/* Releases a segment's data word (called only for a non-null word). */
typedef void (*KtSegmentReleaseFunc)(void *data);
/* Receives a triangle by the data words of its corners, counter-clockwise; the result is ignored. */
typedef KtStatus (*KtSegmentTriangleFunc)(void *a, void *b, void *c);
/* Non-zero for a corner that must end up on diagonals. */
typedef KtInt32 (*KtSegmentMarkFunc)(void *data);

/* A segment from the calling thread's pool; null when none can be had. */
KI_API KtSegment *KiSegmentCreate(KtDouble u, KtDouble v, void *data, KtSegment *next);
/* Releases the data word (when the call-back and the word are non-null) and gives the segment back. */
KI_API KtStatus KiSegmentDestroy(KtSegment *segment, KtSegmentReleaseFunc release);
KI_API KtSegmentLoop *KiSegmentLoopCreate(KtNat32 flags, KtSegment *first, KtSegment *last, KtSegmentLoop *next);
/* Unless the loop borrows them, destroys its segments from first through last (without
 * a last: until the chain ends or comes back to first); then the loop. */
KI_API KtStatus KiSegmentLoopDestroy(KtSegmentLoop *loop, KtSegmentReleaseFunc release);
/* Triangulates the loop's ring (strictly: no diagonal touches another edge); the mark
 * call-back may be null. 0, 0x40000006 out of memory, 0x40000002 when corners were
 * left that no ear could be cut from, 0x40000012 for a missing or malformed ring. */
KI_API KtStatus KiSegmentLoopTriangulate(KtSegmentLoop *loop, KtSegmentTriangleFunc triangle, KtSegmentMarkFunc mark);

KI_API KtStatus KiEntryGeometryOperators(KtNat32 query, _data *answer);

#endif /* KI_KIGEOPS_H */
