/*
 * fa_trim.h - the trimming loops of a face in its parameter rectangle: what the
 * loops mean (inside, on or outside a loop; nesting; outer or hole), how folds and
 * spikes are taken out of them, and the trimming points that closed surfaces
 * repeat on the opposite seam.
 *
 * Loops are kigeops' KtSegmentLoop: a closed loop's last segment leads back to its
 * first; an open chain ends with a null next (or at its last segment).
 */
#ifndef KI_FA_TRIM_H
#define KI_FA_TRIM_H

#include <cmath>
#include <cstddef>

#include "fa_converge.h"
#include "fa_silhouette.h"
#include "fa_tessellate.h"

namespace fa {
/* Loop flag bits as the trimming loops use them; the ring, outer, hole, degenerate,
 * building and borrowed bits are those of fa_segment.h. */
constexpr KtNat32 kLoopOutside = 0x002, kLoopFolded = 0x004, kLoopPiece = 0x020, kLoopAlongBoundary = 0x040,
                  kLoopUnknown = 0x080, kLoopPointLoop = 0x100;
static_assert(kLoopRing == 0x001 && kLoopOuter == 0x008 && kLoopHole == 0x010 && kLoopDegenerate == 0x200 &&
              kLoopBuilding == 0x400 && kLoopBorrowed == 0x800);
/* Kind codes, and the bits a kind assignment keeps. */
constexpr KtNat32 kOuterKind = 0x0B, kHoleKind = 0x11, kDegenerateKind = 0x204, kKindKeeps = 0x807;
/* Answers of the point classification. */
constexpr KtInt32 kPointInside = 0, kPointOnBoundary = 1, kPointOutside = 2;
/* Seam bits of a point on the rectangle's sides. */
constexpr KtNat32 kOnUMin = 0x1, kOnUMax = 0x2, kOnVMin = 0x4, kOnVMax = 0x8;
}  // namespace fa

/* Whether the fold tip at a segment may go (0) or must stay. */
typedef KtInt32 (*KtKeepSegmentFunc)(KtSegment *segment, KtSegmentLoop *loop);
/* The data word of a point repeated across a seam. */
typedef KtSurfaceVertex *(*KtMirrorSegmentFunc)(KtSegment *seam, const KtDouble *uv);

/* ---- classification --------------------------------------------------------------------------------- */
KtInt32 KsClassifyPointWrtSegments(KtDouble u, KtDouble v, const KtSegmentLoop *loop);
KtInt32 KsPointInSegments(KtDouble u, KtDouble v, const KtSegmentLoop *loop);
KtInt32 KsGetClosedSegmentLoopDepth(const KtSegmentLoop *loop, const KtSegmentLoop *list);
KtInt32 KsProcessDegenerateLoop(KtSegmentLoop *loop, KtKeepSegmentFunc keep, KtSegmentReleaseFunc release,
                                KtInt32 *corners, KtDouble *angle_sum);
KtNat32 KsClassifySegmentLoop(KtSegmentLoop *loop);
KtInt32 KsClassifyClosedSegmentLoops(KtSegmentLoop *list, KtInt32 *inverted);
KtSegmentLoop *get_next_closed_segment_loop(KtSegmentLoop *list, KtInt32 *counter);
KtInt32 degenerate_segments(const KtSegment *p, const KtSegment *q, const KtSegment *r);
KtNat32 point_on_class(const KtDouble *rectangle, KtDouble u, KtDouble v);
KtStatus KsGenerateMirrorSegmentLoops(const KtDouble *rectangle, KtBoolean closed_u, KtBoolean closed_v,
                                      KtSegmentLoop *list, KtMirrorSegmentFunc mirror, KtSegmentLoop **out);

/* ---- cutting loops at cells (cell: umin, umax, vmin, vmax) -------------------------------------------- */
/* The surface vertex of a point inserted on the segment from a to b at t. */
typedef KtSurfaceVertex *(*KtCutVertexFunc)(KtSegment *a, KtSegment *b, KtDouble t, KtInt32 linear);

KtInt32 point_cell_codes(const KtDouble *cell, KtNat32 *on, KtNat32 *out, KtDouble u, KtDouble v);
KtInt32 centre_in(const KtDouble *cell, KtDouble a, KtDouble b, KtDouble c, KtDouble d);
KtInt32 point_in_cell(const KtSegment *previous, const KtSegment *segment, const KtSegment *next,
                      const KtDouble *cell, KtInt32 *leaves, KtInt32 *touches, KtInt32 *code);
KtInt32 KsSegmentCellIntersection(KtDouble u0, KtDouble v0, KtDouble u1, KtDouble v1, const KtDouble *cell,
                                  KtBoolean no_cull, KtDouble *t0, KtDouble *t1, KtInt32 *single);
KtSegment *insert_intersection_segment(KtSegment *p, KtSegment *q, const KtDouble *cell, KtBoolean entering,
                                       KtSegmentLoop *loop, KtBoolean linear_allowed, KtCutVertexFunc vertex);
KtInt32 KsClassifyCellWrtSegments(const KtDouble *cell, KtSegmentLoop *loop, KtCutVertexFunc vertex,
                                  KtSegmentLoop **pieces, KtBoolean keep_points, KtBoolean linear_allowed);

/* ---- preprocessing ------------------------------------------------------------------------------------ */
/* Copy modes: 1 a new record borrowing the segments, 3 a new record with copied
 * segments (same data words). */
constexpr KtInt32 kCopyBorrow = 1, kCopyOwnSegments = 3;

KtSegmentLoop *copy_segment_loop(const KtSegmentLoop *loop, KtInt32 mode);
KtSegmentLoop *share_segments(const KtSegmentLoop *list);
KtInt32 generate_classification_loops(KtSegmentLoop *list, KtSegmentLoop **copies);
KtInt32 process_degenerate_loops(KtSegmentLoop *list, KtSegmentLoop *classification, KtInt32 mode,
                                 KtSegmentLoop **copies);
KtInt32 segment_in_loop(KtSegment *segment, KtSegmentLoop *loop);
KtInt32 segment_in_segment_loops(const KtSegment *point, const KtSegmentLoop *list);
KtInt32 segment_degenerate(KtSegment *segment, KtSegmentLoop *loop);
void copy_segment_loop_kinds(KtSegmentLoop *list, const KtSegmentLoop *copies);
KtSegmentLoop *join_segment_loops(KtSegmentLoop *a, KtSegmentLoop *b);
/* Frees a list of loops (the segments of those that own theirs; data words stay). */
void ks_fa_free_loops(KtSegmentLoop *list);
KtInt32 KsPreprocessLoops(KtSegmentLoop **loops, KsQuad *root, KtDouble *rectangle, KtBoolean clean,
                          KtBoolean strict, KtInt32 *status, KtInt32 *inverted, KtCutVertexFunc vertex,
                          KtSegmentLoop **working, KtSegmentLoop **classification);

/* ---- monotone regions ----------------------------------------------------------------------------------- */
KtSegmentLoop *KsConvertToMonotoneRegions(KtSegmentLoop *loops, KtInt32 sweep, KtInt32 cross, KtCutVertexFunc vertex);
KtStatus KsInitialiseSegments2dMono(void);
KtStatus KsPurgeSegments2dMono(void);
KtStatus KsTerminateSegments2dMono(void);
KtInt32 local_min_or_max(const KtSegment *p, const KtSegment *q, const KtSegment *r);
KtInt32 point_interior(const KtSegment *p, const KtSegment *q, const KtSegment *r);

/* ---- the trimmed quad tree ------------------------------------------------------------------------------ */
namespace fa {
constexpr KtNat32 kTrimCellList = 0xD0031;
constexpr KtNat32 kRectangleLoop = 0x43;
constexpr KtNat32 kDiagTrimOutsideRectangle = 582;
}  // namespace fa

/* A cell of the trimmed tree: the loop pieces in it (borrowing) and its kind. It
 * begins as KtTrimQuadData does: a crossed cell (kind 1) has its pieces merged. */
struct KtTrimCell {
  KtSegmentLoop *pieces;
  KtNat8 kind;
  KtNat8 mark;
};
static_assert(offsetof(KtTrimCell, pieces) == offsetof(KtTrimQuadData, segments) &&
              offsetof(KtTrimCell, kind) == offsetof(KtTrimQuadData, merge));
/* The coving and the quality tiling read a cell as FaCellRecord: pieces as its loops,
 * the kind as its classification, and the mark byte as their own flags. */
static_assert(offsetof(KtTrimCell, pieces) == offsetof(FaCellRecord, loops) &&
              offsetof(KtTrimCell, kind) == offsetof(FaCellRecord, classification) &&
              offsetof(KtTrimCell, mark) == offsetof(FaCellRecord, flags));
/* The root's data: the preprocessed loop lists. */
struct KtTrimRootData {
  KtInt32 fold_status;
  KtSegmentLoop *trimming, *working, *classification;
};
/* A trimmed root, or that the whole rectangle lies outside the region. */
struct KtTrimmedRoot {
  KsQuad *root;           /* null with nothing_to_facet, or on failure */
  KtBoolean nothing_to_facet;
};

KtTrimmedRoot KsCreateTrimmedSurfaceRoot(const KtDouble *rectangle, KtSurfaceVertex *const corners[4],
                                         KtSegmentLoop **loops, KtBoolean no_fold_check, KtCutVertexFunc vertex);
KtBoolean KsSubdivideTrimmedSurface(KsQuad *root, KsQuadDecideFunc converge, KtCutVertexFunc vertex,
                                    KsQuadMadeFunc made);
KtStatus KsDeallocateTiledSurface(KsQuad *root, KtSegmentReleaseFunc release);
/* The polygon call-back of tile and cove: the surface vertices of one polygon, and
 * whether it is to be taken as it is. */
typedef void (*KtTilePolygonFunc)(KtInt32 count, KtSurfaceVertex **vertices, KtBoolean as_is);
/* Whether a surface vertex lies at a silhouette. */
typedef KtInt32 (*KtSilhouetteMarkFunc)(KtSurfaceVertex *vertex);
/* A leaf cell's polygon: its corner segments. */
typedef void (*KtCellOutputFunc)(KtInt32 count, KtSegment **corners, void *context);

KtBoolean KsAlignTrimmedSurface(KsQuad *root, KtNat32 argument, KtCutVertexFunc vertex, KsQuadMadeFunc made);
KtStatus KsTileAndCoveSurface(KsQuad *root, KtInt32 tessellation, KtCutVertexFunc vertex, void *output,
                              KtTilePolygonFunc polygon, KtSilhouetteMarkFunc mark);
KtNat32 KsTileAndCove(KsQuad *quad);
/* Carries the points the covering inserted into the working loop back into the
 * trimming loop it stands for; the working loop keeps the common ones. */
void update_loop(KtSegmentLoop *trimming, KtSegmentLoop *working);
KtInt32 KsSegmentBetweenSegments(const KtSegment *p, const KtSegment *q, const KtSegment *r);
void tesselate_quad_cell(KtInt32 count, KtSegment **corners, void *context);
KtStatus triangulate_vertices(void *a, void *b, void *c);

KtNat8 classify_cell_wrt_loop_segments(const KtDouble *cell, KtSegmentLoop *loops, KtSegmentLoop **pieces);
KtStatus KsSetTileCoveRespectSegments(KtBoolean on);
KtStatus KsInitialiseTileAndCove(void);
KtStatus KsPurgeTileAndCove(void);
KtStatus KsTerminateTileAndCove(void);
KtStatus KsThreadInitialiseTileAndCove(FaContext *copy);
KtStatus KsThreadTerminateTileAndCove(FaContext *copy);

/* ---- small helpers of the trimming parts -------------------------------------------------------------- */
/* Equal within the relative precision: |a - b| < x (1 + |a| + |b|). */
bool ks_fa_near(KtDouble a, KtDouble b);
/* The same with the relative tolerance read once by the caller. */
inline bool ks_fa_near_within(KtDouble a, KtDouble b, KtDouble relative) {
  return std::fabs(a - b) < relative * (1 + std::fabs(a) + std::fabs(b));
}
/* The segment after s in its loop, or null past an open chain's end. */
const KtSegment *ks_fa_loop_next(const KtSegmentLoop *loop, const KtSegment *s);
/* The loop's last segment, found by walking. */
KtSegment *ks_fa_loop_last(const KtSegmentLoop *loop);
/* The number of segments of a loop. */
KtInt32 ks_fa_loop_count(const KtSegmentLoop *loop);

#endif /* KI_FA_TRIM_H */
