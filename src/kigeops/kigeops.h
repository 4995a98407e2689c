/*
 * kigeops.h - public interface of the geometry operators (module 22): 2-D segments
 * and segment loops and the triangulation of a closed ring of segments; the
 * triangulation of polygonal primitives with the triangle mesh kept beside them,
 * diagonal swaps and edge splits under meshing refinements and their call-backs;
 * duplicated back sides; triangle strips and fans kept on primitives; with the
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
#include "kigeom.h"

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
#define KI_CB_GEOPS_PRIMITIVE_REFERENCE_SIMPLIFY_MESH 0x160400u
#define KI_CB_GEOPS_PRIMITIVE_SIMPLIFY_MESH 0x160401u
#define KI_CB_GEOPS_PRIMITIVE_CONSISTENT_POLYGON 0x160402u
#define KI_CB_GEOPS_PRIMITIVE_REFERENCE_CONSISTENT_PARTS 0x160403u
#define KI_CB_GEOPS_PRIMITIVE_CONSISTENT_PARTS 0x160404u
#define KI_CB_GEOPS_PRIMITIVE_REFERENCE_REVERSE 0x160405u
#define KI_CB_GEOPS_PRIMITIVE_REVERSE 0x160406u
#define KI_CB_GEOPS_PRIMITIVE_HIERARCHICAL_TRIANGULATE 0x160407u
#define KI_CB_GEOPS_MESHING_TRI_PROPERTIES 0x160408u
#define KI_CB_GEOPS_MESHING_EDGE_SWAP 0x160409u
#define KI_CB_GEOPS_MESHING_EDGE_SPLIT 0x16040Au
#define KI_CB_GEOPS_MESHING_INSERT_BRIDGE 0x16040Bu
#define KI_CB_GEOPS_MESHING_CALLBACKS_CALL_STATE 0x16040Cu
#define KI_CB_GEOPS_MESHING_CALLBACKS_GET_CALL 0x16040Du
#define KI_CB_GEOPS_MESHING_CALLBACKS_SET_CALL 0x16040Eu
#define KI_CB_GEOPS_MESHING_CALLBACKS_DEBUG 0x16040Fu
#define KI_CB_GEOPS_MESHING_CALLBACKS_DESTROY 0x160410u
#define KI_CB_GEOPS_MESHING_CALLBACKS_COPY 0x160411u
#define KI_CB_GEOPS_MESHING_CALLBACKS_CREATE 0x160412u
#define KI_CB_GEOPS_PRIMITIVE_GET_MESHING_REFINEMENT 0x160413u
#define KI_CB_GEOPS_PRIMITIVE_SET_MESHING_REFINEMENT 0x160414u
#define KI_CB_GEOPS_MESHING_REFINEMENT_DEBUG 0x160415u
#define KI_CB_GEOPS_MESHING_REFINEMENT_DESTROY 0x160416u
#define KI_CB_GEOPS_MESHING_REFINEMENT_COPY 0x160417u
#define KI_CB_GEOPS_MESHING_REFINEMENT_CRITERION_STATE 0x160418u
#define KI_CB_GEOPS_MESHING_REFINEMENT_GET_CRITERION 0x160419u
#define KI_CB_GEOPS_MESHING_REFINEMENT_UNSET_CRITERION 0x16041Au
#define KI_CB_GEOPS_MESHING_REFINEMENT_SET_CRITERION 0x16041Bu
#define KI_CB_GEOPS_MESHING_REFINEMENT_CREATE 0x16041Cu
#define KI_CB_GEOPS_TRI_STRIP_GET_FLAGS 0x16041Du
#define KI_CB_GEOPS_TRI_STRIP_GET_POLYGON_DIRECTION 0x16041Eu
#define KI_CB_GEOPS_TRI_STRIP_GET_FIRST_VERTEX 0x16041Fu
#define KI_CB_GEOPS_TRI_STRIP_GET_NEXT 0x160420u
#define KI_CB_GEOPS_TRI_MESH_GET_TRI_STRIP 0x160421u
#define KI_CB_GEOPS_PRIMITIVE_TRI_MESH 0x160422u
#define KI_CB_GEOPS_PRIMITIVE_DUPLICATE_SIDES 0x160423u
#define KI_CB_GEOPS_PRIMITIVE_REFERENCE_INTERSECT 0x160424u
#define KI_CB_GEOPS_PRIMITIVE_TRIANGULATE 0x160425u
#define KI_CB_GEOPS_PRIMITIVE_REFERENCE_DUPLICATE_SIDES 0x16042Bu
#define KI_CB_GEOPS_SEGMENT_LOOP_TRIANGULATE 0x160426u
#define KI_CB_GEOPS_SEGMENT_LOOP_DESTROY 0x160427u
#define KI_CB_GEOPS_SEGMENT_LOOP_CREATE 0x160428u
#define KI_CB_GEOPS_SEGMENT_DESTROY 0x160429u
#define KI_CB_GEOPS_SEGMENT_CREATE 0x16042Au

/* ---- free lists (a name space of their own) ----------------------------------------------- */
#define KI_FREELIST_GEOPS_SEGMENTS 0x160001u
#define KI_FREELIST_GEOPS_LOOPS 0x160002u
#define KI_FREELIST_GEOPS_CORNERS 0x16000Au
#define KI_FREELIST_GEOPS_STRIP_NODES 0x160003u
#define KI_FREELIST_GEOPS_TRI_MESHES 0x160008u
#define KI_FREELIST_GEOPS_TRI_STRIPS 0x160009u
#define KI_FREELIST_GEOPS_MESHES 0x16000Bu
#define KI_FREELIST_GEOPS_MESH_FACES 0x16000Cu
#define KI_FREELIST_GEOPS_MESH_EDGES 0x16000Du
#define KI_FREELIST_GEOPS_MESH_EDGE_REFS 0x16000Eu
#define KI_FREELIST_GEOPS_REFINEMENTS 0x160010u
#define KI_FREELIST_GEOPS_CALLBACKS 0x160011u

/* ---- diagnostics ---------------------------------------------------------------------------- */
#define KI_DIAG_GEOPS_OUT_OF_RANGE 546u /* a control value outside its range (argument: the key) */
#define KI_DIAG_GEOPS_SHORT_RING 1285u  /* a ring of fewer than three corners */
#define KI_DIAG_GEOPS_TRI_MESH 785u            /* debug of a triangle mesh: mesh, strips, holders */
#define KI_DIAG_GEOPS_REFINEMENT 1027u         /* debug of a meshing refinement */
#define KI_DIAG_GEOPS_CALLBACKS 1067u          /* debug of a meshing call-backs record */
#define KI_DIAG_GEOPS_EDGE_LENGTH 1069u        /* a maximum edge length of 1e-6 or less (argument: it) */
#define KI_DIAG_GEOPS_ONE_SIDED 1323u          /* sides duplicated of a one-sided primitive (argument: it) */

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

/* ---- meshing call-backs ------------------------------------------------------------------------------ */
/* The four hooks through which the mesher changes a primitive's polygons and vertices. */
typedef struct _KtMeshingCallBacks KtMeshingCallBacks;
/* Cuts the polygon along the diagonal a-b: answers the new polygon (b's side), or null. */
typedef KtPolygon *(*KtMeshingBridgeFunc)(KtPrim *prim, KtPolygon *poly, KtVertexReference *a, KtVertexReference *b);
/* Puts a vertex at the fraction of the edge from r's vertex to its successor's (and
 * into the other polygon after s, which runs the edge the other way): the vertex, or null. */
typedef KtVert *(*KtMeshingSplitFunc)(KtPrim *prim, KtPolygon *poly, KtVertexReference *r, KtPolygon *other,
                                     KtVertexReference *s, KtDouble fraction);
/* Turns the triangles (A, B, C) at a and (B, A, D) at b into (C, D, B) and (D, C, A). */
typedef KtStatus (*KtMeshingSwapFunc)(KtPrim *prim, KtPolygon *poly, KtVertexReference *a, KtPolygon *other,
                                      KtVertexReference *b);
/* Gives a new triangle its polygon properties. */
typedef KtStatus (*KtMeshingTriPropertiesFunc)(KtPrim *prim, KtPolygon *poly);

#define KI_MESHING_HOOK_INSERT_BRIDGE 0x160001u
#define KI_MESHING_HOOK_EDGE_SPLIT 0x160002u
#define KI_MESHING_HOOK_EDGE_SWAP 0x160003u
#define KI_MESHING_HOOK_TRI_PROPERTIES 0x160004u

/* A copy of the defaults (no hook set); null before the module starts or without memory. */
KI_API KtMeshingCallBacks *KiMeshingCallBacksCreate(void);
KI_API KtMeshingCallBacks *KiMeshingCallBacksCopy(KtMeshingCallBacks *record);
/* The creator's release: marks it destroyed and drops one reference (0x40000012 the second time). */
KI_API KtStatus KiMeshingCallBacksDestroy(KtMeshingCallBacks *record);
KI_API KtStatus KiMeshingCallBacksDebug(KtMeshingCallBacks *record);
/* A null function is stored too (the mesher then uses the default). */
KI_API KtStatus KiMeshingCallBacksSetCall(KtMeshingCallBacks *record, KtNat32 hook, KtFunc function);
KI_API KtStatus KiMeshingCallBacksGetCall(KtMeshingCallBacks *record, KtNat32 hook, KtFunc *function);
/* 1 set by a client, 2 not, 0 for a null record or an unknown hook. */
KI_API KtNat32 KiMeshingCallBacksCallState(KtMeshingCallBacks *record, KtNat32 hook);

/* The default hooks. */
KI_API KtPolygon *KiMeshingInsertBridge(KtPrim *prim, KtPolygon *poly, KtVertexReference *a, KtVertexReference *b);
KI_API KtVert *KiMeshingEdgeSplit(KtPrim *prim, KtPolygon *poly, KtVertexReference *r, KtPolygon *other,
                                  KtVertexReference *s, KtDouble fraction);
KI_API KtStatus KiMeshingEdgeSwap(KtPrim *prim, KtPolygon *poly, KtVertexReference *a, KtPolygon *other,
                                  KtVertexReference *b);
KI_API KtStatus KiMeshingTriProperties(KtPrim *prim, KtPolygon *poly);

/* ---- meshing refinements ------------------------------------------------------------------------------ */
typedef struct _KtMeshingRefinement KtMeshingRefinement;

/* Criteria. */
#define KI_MESHREF_TARGET_POLYGONS 0u   /* KtNat32 */
#define KI_MESHREF_MAX_EDGE_LENGTH 1u   /* KtDouble, above 1e-6 */
#define KI_MESHREF_PRE_SPLIT 2u         /* KtBoolean */
#define KI_MESHREF_EDGE_SWAP 3u         /* KtEnum: KI_EDGE_SWAP_... */
#define KI_MESHREF_CALLBACKS 4u         /* KtGenericPtr: KtMeshingCallBacks */
#define KI_MESHREF_METHOD 5u            /* KtEnum: KI_MESHREF_METHOD_... */
#define KI_MESHREF_RENUMBER 6u          /* KtBoolean */
#define KI_MESHREF_ORIENTATION 7u       /* KtEnum */

#define KI_EDGE_SWAP_NONE 0u
#define KI_EDGE_SWAP_ALL 1u
#define KI_EDGE_SWAP_NEW 2u /* only faces of one source polygon */

#define KI_MESHREF_METHOD_NONE 0u
#define KI_MESHREF_METHOD_POLYGON_COUNT 1u
#define KI_MESHREF_METHOD_EDGE_LENGTH 2u

/* The primitive property that names a primitive's refinement. */
#define KI_PRIM_PROPERTY_MESHING_REFINEMENT 0x143u

KI_API KtMeshingRefinement *KiMeshingRefinementCreate(void);
KI_API KtMeshingRefinement *KiMeshingRefinementCopy(KtMeshingRefinement *refinement);
KI_API KtStatus KiMeshingRefinementDestroy(KtMeshingRefinement *refinement);
KI_API KtStatus KiMeshingRefinementSetCriterion(KtMeshingRefinement *refinement, KtNat32 criterion, _data *value);
/* Booleans answer 0 or their bit (non-zero). */
KI_API KtStatus KiMeshingRefinementGetCriterion(KtMeshingRefinement *refinement, KtNat32 criterion, _data *value);
KI_API KtStatus KiMeshingRefinementUnSetCriterion(KtMeshingRefinement *refinement, KtNat32 criterion);
/* 1 set, 2 not set, 0 for null or an unknown criterion. */
KI_API KtNat32 KiMeshingRefinementCriterionState(KtMeshingRefinement *refinement, KtNat32 criterion);
KI_API KtStatus KiMeshingRefinementDebug(KtMeshingRefinement *refinement);
/* Primitives of types 1 and 3, and every member of a group. */
KI_API KtStatus KiPrimitiveSetMeshingRefinement(KtPrim *prim, KtMeshingRefinement *refinement);
KI_API KtMeshingRefinement *KiPrimitiveGetMeshingRefinement(KtPrim *prim);

/* ---- triangulation ------------------------------------------------------------------------------------ */
/* Methods of KiPrimitiveTriangulate. */
#define KI_TRIANGULATE_NONE 0u
#define KI_TRIANGULATE_POLYGON_COUNT 1u
#define KI_TRIANGULATE_EDGE_LENGTH 2u
#define KI_TRIANGULATE_BY_REFINEMENT 3u

/* Mesh-mode bits: mark triangulated, continue on the kept mesh, keep the mesh, destroy it. */
#define KI_MESH_MODE_MARK 0x1u
#define KI_MESH_MODE_CONTINUE 0x2u
#define KI_MESH_MODE_KEEP 0x4u
#define KI_MESH_MODE_DESTROY 0x8u

/* Every polygon of a primitive of type 1 or 3 becomes triangles of its winding; the
 * primitive becomes type 3, flagged triangulated (0x80). */
KI_API KtStatus KiPrimitiveTriangulate(KtPrim *prim, KtNat32 method);
/* Passes under each refinement of the circular list (given by its last node, used
 * from the node after it round to it). */
KI_API KtStatus KiPrimitiveHierarchicalTriangulate(KtPrim *prim, KtGenericReference list);

/* ---- duplicated sides --------------------------------------------------------------------------------- */
/* A back copy of every polygon (reversed, negated plane and normals); the primitive
 * becomes one-sided. */
KI_API KtStatus KiPrimitiveDuplicateSides(KtPrim *prim);
KI_API KtStatus KiPrimitiveReferenceDuplicateSides(_pref *list, KtBoolean force);
/* Every polygon wound the other way, its plane and the vertex normals negated; a
 * surface primitive (type 12) flips its normals-reversed flag. */
KI_API KtStatus KiPrimitiveReverse(KtPrim *prim);
KI_API KtStatus KiPrimitiveReferenceReverse(_pref *list);
/* The primitive's polygons turned to agree with their neighbours, its connected
 * parts split off as primitives of their own: a list of the primitive and the
 * parts, each flagged consistent; null when it cannot be done. */
KI_API _pref *KiPrimitiveConsistentParts(KtPrim *prim);
KI_API _pref *KiPrimitiveReferenceConsistentParts(_pref *list);
/* The primitive made consistent about one of its polygons: with `keep` that
 * polygon faces as it did, without it the other way. */
KI_API KtStatus KiPrimitiveConsistentPolygon(KtPrim *prim, KtPolygon *poly, KtBoolean keep);
/* A polygon mesh with its coplanar neighbours merged and its straight-run border
 * vertices removed (with `copy` a simplified copy, the input left alone); null on
 * failure. */
KI_API KtPrim *KiPrimitiveSimplifyMesh(KtPrim *prim, KtBoolean copy);
KI_API _pref *KiPrimitiveReferenceSimplifyMesh(_pref *list, KtBoolean copy);
/* Cuts every polygonal primitive the first list leads to with every one the second
 * leads to, along the lines where they cross: 0, 16 (nothing to cut), 64
 * (interrupted) or a failure status. */
KI_API KtStatus KiPrimitiveReferenceIntersect(_pref *list1, _pref *list2);
/* The polygon's area, or -1 when it cannot be had. */
KI_API KtFloat KiPolygonEvaluateArea(KtPrim *prim, KtPolygon *poly);

/* ---- triangle strips and fans ------------------------------------------------------------------------- */
typedef struct _KtTriMesh KtTriMesh;
typedef struct _KtTriStrip KtTriStrip;

#define KI_TRI_STRIP_STRIP 0x1u    /* triangle k: vertices k, k+1, k+2 */
#define KI_TRI_STRIP_FAN 0x2u      /* triangle k: vertices 0, k+1, k+2 */
#define KI_TRI_STRIP_AGAINST 0x10u /* the first triangle runs against its polygon */

/* Options (control 0x16000E): strips, and the orientation asked of a strip's start. */
#define KI_TRI_MESH_STRIPS 0x1u
#define KI_TRI_MESH_WITH_POLYGON 0x4u
#define KI_TRI_MESH_AGAINST_POLYGON 0x8u

/* The primitive property that holds a primitive's triangle mesh. */
#define KI_PRIM_PROPERTY_TRI_MESH 0x13Au
/* Object types and archive elements ("TriMesh", "TriStrip"). */
#define KI_OBJECT_TRI_MESH 0x160001u
#define KI_OBJECT_TRI_STRIP 0x160002u
#define KI_TRI_MESH_ARCHIVE_VERSION 0x7040000u

/* Covers a triangulated primitive (types 3 and 4) with strips or fans, replacing its mesh. */
KI_API KtStatus KiPrimitiveTriMesh(KtPrim *prim);
KI_API KtTriStrip *KiTriMeshGetTriStrip(KtTriMesh *mesh);
KI_API KtTriStrip *KiTriStripGetNext(KtTriStrip *strip);
/* The ring of the strip's vertex references, from its first. */
KI_API KtVertexReference *KiTriStripGetFirstVertex(KtTriStrip *strip);
KI_API KtNat32 KiTriStripGetPolygonDirection(KtTriStrip *strip);
KI_API KtNat32 KiTriStripGetFlags(KtTriStrip *strip);

KI_API KtStatus KiEntryGeometryOperators(KtNat32 query, _data *answer);

#endif /* KI_KIGEOPS_H */
