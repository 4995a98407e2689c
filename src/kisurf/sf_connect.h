/*
 * sf_connect.h - stitching surface primitives along shared boundaries: the
 * connect block (settings, pools and working state), the geometric tests on
 * connection points, and the sample rings of face edges in world space.
 */
#ifndef KI_SF_CONNECT_H
#define KI_SF_CONNECT_H

#include <cmath>
#include <utility>
#include <vector>

#include "ki_geom_lists.h"
#include "kixform.h"
#include "sf_topo.h"

/* A sample of a face edge in world space; the samples of one edge form a ring. */
struct KtConnectPoint {
  KtDouble x, y, z;
  KtDouble t;
  KtConnectPoint *prev, *next;
};

/* A face edge found to run along the edge being connected. */
struct KtConnectCandidate {
  KtPrim *prim;
  KtSfFaceEdge *face_edge;
  KtConnectCandidate *next;
  KtTransform transform;
  KtDouble span;
  KtDouble tolerance;
};

/* Two adjacent pieces of one face edge to be merged. */
struct KtMergePair {
  KtSfFaceEdge *first, *second;
  KtMergePair *next;
};

/* Where a primitive contents keeps the bounds, transform and face-loop list. */
struct SfOffsetCacheEntry {
  KtContents *contents;
  KtInt32 bounds, transform, loops;
};
constexpr int kSfOffsetCacheEntries = 5;

/* Where the connect properties lie in the blocks of one primitive's entities. */
struct SfConnectOffsets {
  KtInt32 points, bounds, arc_length, loop_bounds;
};

/* The quality bits. */
enum : KtBitfield {
  KI_SF_QUALITY_LEVEL = 0xFu,
  KI_SF_QUALITY_EDGE_SEARCH = 0x10u,
  KI_SF_QUALITY_COARSE_MERGE = 0x20u,
  KI_SF_QUALITY_OTHER_PRIMS_ONLY = 0x40u,
  KI_SF_QUALITY_NO_DISC_SPLIT = 0x80u,
};

/* The connect block beside the settings (SfConnectSettings) of the module variables. */
struct SfConnectWork {
  KtFreeList points, candidates, merge_pairs;
  KtSfFaceEdge *first_remainder, *second_remainder;
  KtInt32 overlap_orientation;
  KtSfFaceEdge *source_first;
  KtNat32 cut_count, joined_count;
  SfConnectOffsets offsets[2];
  KtConnectCandidate *candidate_ring;
  KtSurfContents *empty_contents;
  SfOffsetCacheEntry *offset_cache;
};

/* ---- the block (sf_connect.cpp) ----------------------------------------------------------------- */
KtStatus KsInitialiseSurfaceConnect(void);
KtStatus KsPurgeSurfaceConnect(void);
KtStatus KsTerminateSurfaceConnect(void);
SfConnectWork *ks_sf_connect(void);

void KsSetSurfaceConnectTolerance(KtDouble tolerance);
KtDouble KsGetSurfaceConnectTolerance(void);
void KsSetSurfaceConnectMinLength(KtDouble length);
KtDouble KsGetSurfaceConnectMinLength(void);
void KsSetActSurfConnTol(KtDouble tolerance);
KtDouble KsGetActSurfConnTol(void);
void KsSetSurfaceConnectQuality(KtBitfield quality);
KtBitfield KsGetSurfaceConnectQuality(void);
void KsSetSurfaceConnMultiLink(KtBoolean on);
KtBoolean KsGetSurfaceConnMultiLink(void);
void KsSetSurfaceConsistMode(KtBoolean on);
KtBoolean KsGetSurfaceConsistMode(void);
void KsSetSurfaceConnected(KtBoolean on);
KtBoolean KsGetSurfaceConnected(void);
KtStatus KsInitialiseSurfaceConnectApi(void);
KtStatus KsTerminateSurfaceConnectApi(void);
void KsSetSurfaceAddTrimBoundary(KtBoolean on);
KtBoolean KsGetSurfaceAddTrimBoundary(void);
/* A null function restores the built-in one. */
void KsPrimitiveSetReorientateFunc(KtFunc function);
KtFunc KsPrimitiveGetReorientateFunc(void);

/* A point from the connect-point pool (null when none is left or the block is down). */
inline KtConnectPoint *ks_sf_take_point(void) {
  SfConnectWork *w = ks_sf_connect();
  return w ? static_cast<KtConnectPoint *>(KiFreeListAllocate(w->points)) : nullptr;
}
/* Two points closer than the tolerance on each of the three axes. */
inline bool ks_sf_close(const KtConnectPoint &a, const KtConnectPoint &b, KtDouble tolerance) {
  return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance && std::fabs(a.z - b.z) < tolerance;
}

/* ---- geometry (sf_connect_geom.cpp) ------------------------------------------------------------ */
/* Closed intervals [a0, a1] and [b0, b1] overlap; boxes (six floats, min and max per
 * axis) overlap on all three axes. */
bool ks_sf_intervals_overlap(KtDouble a0, KtDouble a1, KtDouble b0, KtDouble b1);
bool ks_sf_boxes_overlap(const KtFloat *a, const KtFloat *b);
/* 1 when x lies within the tolerance of the line ab and of the segment's padded box. */
KtInt32 sf_point_near_edge(const KtConnectPoint *x, const KtConnectPoint *a, const KtConnectPoint *b);
/* -1 when the foot of x falls beyond a, +1 beyond b, else 0 with |F - a|^2 and |b - a|^2. */
KtInt32 sf_point_on_infront_behind_edge(const KtConnectPoint *x, const KtConnectPoint *a, const KtConnectPoint *b,
                                        KtDouble *distance_sq, KtDouble *length_sq);
/* A new point at t, linked between prev and next (0x40000006 when none is left). */
KtStatus insert_curve_point(KtConnectPoint *prev, KtConnectPoint *next, KtCurve *curve, KtDouble t,
                            KtTransform transform);
/* The number of points of the ring from first, its box (six floats) and its open
 * polyline length (0 without points, the box then untouched). */
KtNat32 ks_sf_ring_measure(const KtConnectPoint *first, KtFloat *bounds, KtDouble *length);
/* 1 when the segment from p to q meets the box. */
KtInt32 sf_edge_box_int(const KtFloat *box, const KtDouble *p, const KtDouble *q);
/* Gives every point of the ring back to the pool. */
void ks_sf_ring_free(KtConnectPoint *first);
/* The point of the curve at t in world space. */
KtStatus ks_sf_world_point(KtConnectPoint *point, KtCurve *curve, KtDouble t, KtTransform transform);

/* ---- connect properties of entities (sf_connect_split.cpp) ------------------------------------ */
/* Looks up where the primitive's surface contents keep the connect properties. */
void ks_sf_connect_offsets(KtPrim *prim, int slot);
/* The addresses of the values in the entity's block (null without one, or without the
 * property in that slot's contents). */
KtConnectPoint **ks_sf_edge_ring(KtSfFaceEdge *face_edge, int slot);
KtFloat *ks_sf_edge_box(KtSfFaceEdge *face_edge, int slot);
KtDouble *ks_sf_edge_length(KtSfFaceEdge *face_edge, int slot);
KtFloat *ks_sf_loop_box(KtSfFaceLoop *loop, int slot);
/* 1 when the box of a (slot 0) overlaps the box of b (slot 1). */
KtInt32 sf_face_loops_overlap(KtSfFaceLoop *a, KtSfFaceLoop *b);
/* Writes the ring's box and length into the face edge's block; answers its points. */
KtNat32 reset_feptsprops(KtSfFaceEdge *face_edge, KtConnectPoint *first, int slot);
/* Splits the face edge at t (a primitive face edge is replaced by its first piece in
 * *face_edge) and delivers the piece after t; slot 1 cuts the ring as well. */
KtStatus sf_sard(KtPrim *prim, KtSfFaceEdge **face_edge, KtDouble t, int slot, KtTransform transform,
                 KtSfFaceEdge **piece);
/* 1 when the curve's directions at ta and tb are more than 60 degrees apart. */
KtInt32 sf_check_deriv_discontinuity(KtCurve *curve, KtDouble ta, KtDouble tb);
/* Bit of a Prim-Face's flags: its face edges were split where their curves turn. */
constexpr KtNat16 kSfFaceSplitAtDiscs = 0x1u;
/* Splits the face's face edges at the discontinuities where their curves turn sharply,
 * once per face. */
KtStatus ks_sf_split_at_discs(KtPrim *prim, KtPrimFace *face);

/* ---- the connect step (sf_connect_step.cpp) ---------------------------------------------------- */
/* Samples the face edge through the slot when its length asks for it, in place of any
 * old ring (making its block when missing). */
KtStatus ks_sf_ensure_ring(KtPrim *prim, KtSfFaceEdge *face_edge, KtTransform transform, int slot);
/* A face edge takes part without companions, with only itself, or with multi-link on. */
bool ks_sf_eligible(KtSfFaceEdge *face_edge);
/* Fills the slot's offsets from the primitive, samples the eligible face edges of the
 * loops from `loop` on and makes each loop's box. */
KtStatus KsPrimitiveSetConnectData(KtPrim *prim, KtSfFaceLoop *loop, KtTransform transform, int slot);
/* Tries b (slot 1) against a (slot 0) end to end: links them (result 2) or, without
 * link_now, records b as a candidate. */
KtStatus KsFaceEdgeConnect(KtPrim *prim_a, KtSfFaceEdge *a, KtConnectPoint *ring_a, const KtFloat *box_a,
                           KtTransform transform_a, KtDouble length_a, KtPrim *prim_b, KtSfFaceEdge *b,
                           KtTransform transform_b, KtInt32 *split, KtSfFaceEdge **new_face_edge, KtInt32 *result,
                           KtBoolean link_now);

/* Puts a candidate into the ring after its head. */
void ks_sf_enter_candidate(KtConnectCandidate *candidate);

/* ---- searches (sf_connect_search.cpp) ------------------------------------------------------- */
/* The primitive's bounds, transform and face-loop offsets, cached per slot. */
SfOffsetCacheEntry *ks_sf_get_offsets(KtPrim *prim, int slot);
KtFloat *ks_sf_prim_bounds(KtPrim *prim, int slot);
KtTransform ks_sf_prim_transform(KtPrim *prim, int slot);
KtSfFaceLoop *ks_sf_prim_loops(KtPrim *prim, int slot);
/* The candidate search for a over the list nodes from `first` up to `end`, then a's own
 * primitive (unless quality bit 0x40); the longest candidates link first. */
KtStatus KsFaceEdgePrimConnList(KtPrim *prim_a, KtTransform transform_a, const KtFloat *bounds, KtSfFaceEdge *a,
                                _pref *first, _pref *end);
/* Loop by loop between two primitives (slots 0 and 1 prepared), and within one. */
KtStatus KsFaceEdgeCompareFaceLoops(KtPrim *prim_a, KtSfFaceLoop *loops_a, KtTransform transform_a, KtPrim *prim_b,
                                    KtSfFaceLoop *loops_b, KtTransform transform_b);
KtStatus KsFaceEdgeCompareFloopSingle(KtPrim *prim, KtSfFaceLoop *loops, KtTransform transform);

/* ---- cleaning (sf_connect_clean.cpp) ------------------------------------------------------- */
/* Gives back the primitive's connect data (merging short unlinked pieces into linked
 * neighbours with `merge`) and strips the connect properties from its contents. */
KtStatus KsPrimCleanFaceEdgeData(KtPrim *prim, KtBoolean merge);

/* ---- orientation tests (sf_connect_orient.cpp) ------------------------------------------------- */
/* 0 no shared edge, 1 the first shared edge runs the same way in both, 2 opposite ways:
 * from existing companion links, or from the face edges' geometry. */
KtStatus KsFaceEdgesConsistentConnected(KtPrim *prim_a, KtSfFaceLoop *loops_a, KtPrim *prim_b,
                                        KtSfFaceLoop *loops_b, KtInt32 *code);
KtStatus KsFaceEdgesConsistent(KtPrim *prim_a, KtSfFaceLoop *loops_a, KtTransform transform_a, KtPrim *prim_b,
                               KtSfFaceLoop *loops_b, KtTransform transform_b, KtInt32 *code);

/* ---- the run over a list (sf_connect_driver.cpp) ---------------------------------------------- */
/* The (tolerance, quality) of the pair-by-pair passes and of the per-face-edge passes. */
std::vector<std::pair<KtDouble, KtBitfield>> ks_sf_early_out_passes(KtDouble tolerance, KtBitfield quality);
std::vector<std::pair<KtDouble, KtBitfield>> ks_sf_edge_passes(KtDouble tolerance, KtBitfield quality);
/* Stitches the surface primitives of the list; `trace` (may be null) receives each
 * pass's tolerance and quality. */
KtStatus ks_sf_connect_list(_pref *list, std::vector<std::pair<KtDouble, KtBitfield>> *trace);
/* Gives a surface primitive without a face loop its parameter range's boundary as one
 * (KsPrimitiveAddTrimBoundary); anything else is left alone. */
KtStatus ks_sf_bound_untrimmed(KtPrim *prim);
/* Takes the list's face edges off their Edges: all of them without `other`, else those
 * with a companion on a primitive of `other`. */
KtStatus ks_sf_disconnect_list(_pref *list, _pref *other);
/* Makes the list's connected primitives face one way, group by group; `groups` (may be
 * null) receives the members of each group, newest group first. */
KtStatus ks_sf_consistent_list(_pref *list, std::vector<std::vector<KtPrim *>> *groups);
/* Issues the share of the list's face edges that have companions (diagnostic 825). */
void ks_sf_report_links(_pref *list);
/* Adds a loop of four linear face edges around the primitive's parameter range, made
 * by the patch module (nothing without it). */
KtStatus KsPrimitiveAddTrimBoundary(KtPrim *prim);

/* ---- partial overlaps (sf_connect_overlap.cpp) -------------------------------------------------- */
/* Finds the runs of a's and b's samples that lie along each other and joins them
 * (link_now), records b as a candidate, or (test_only) sets the overlap orientation
 * when a join would take place. */
KtStatus KsFaceEdgeCheckDisconnEdges(KtPrim *prim_a, KtSfFaceEdge *a, KtConnectPoint *ring_a, const KtFloat *box_a,
                                     KtPrim *prim_b, KtSfFaceEdge *b, KtConnectPoint *ring_b, const KtFloat *box_b,
                                     KtSfFaceEdge **new_face_edge, KtTransform transform_a, KtTransform transform_b,
                                     KtInt32 *joined, KtBoolean link_now, KtBoolean test_only);

/* ---- joins (sf_connect_join.cpp) -------------------------------------------------------------- */
/* Cuts a (slot 0) and b (slot 1) where the runs from a_start to a_end and from b_start to
 * b_end lie along each other and links the overlapping pieces; without link_now only
 * answers in *joined whether a join would take place. */
KtStatus sf_internal_join_faceedges(KtPrim *prim_a, KtSfFaceEdge *a, KtPrim *prim_b, KtSfFaceEdge *b,
                                    KtConnectPoint *a_start, KtConnectPoint *a_end, KtConnectPoint *b_start,
                                    KtConnectPoint *b_end, KtBoolean opposite, KtInt32 *joined,
                                    KtTransform transform_a, KtTransform transform_b, KtBoolean link_now,
                                    KtSfFaceEdge **new_face_edge);

/* ---- sample rings (sf_connect_ring.cpp) -------------------------------------------------------- */
KtStatus KsFaceEdgeArcLengthPoints(KtSfFaceEdge *face_edge, KtTransform transform, KtConnectPoint **ring,
                                   KtFloat *bounds, KtDouble *arc_length);
KtDouble insert_curve_points(KtConnectPoint *a, KtConnectPoint *b, KtCurve *curve, KtFloat *bounds, KtInt32 depth,
                             KtTransform transform, KtStatus *status);
KtStatus KsFaceEdgeBothEndsSame(KtConnectPoint *a, KtTransform ta, KtConnectPoint *b, KtTransform tb,
                                KtInt32 *code);
KtInt32 KsFaceEdgeCompareTouchingEdges(KtConnectPoint *a, KtConnectPoint *b, KtInt32 *code);

#endif /* KI_SF_CONNECT_H */
