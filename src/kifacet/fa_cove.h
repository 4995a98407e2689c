/*
 * fa_cove.h - coving of the cells of a trimmed surface's quad tree: the pieces of
 * trimming loops inside a cell are closed along the cell's boundary, isolated points
 * are tied in, points on a collapsed side are gathered, holes are connected and the
 * regions are triangulated or emitted as polygons.
 *
 * The client vertices of a trimmed surface's quads are segments whose vertex data is
 * the surface vertex; a boundary vertex enters a loop with that point and data.
 */
#ifndef KI_FA_COVE_H
#define KI_FA_COVE_H

#include "fa_quad.h"
#include "fa_segment.h"

namespace fa {
/* Cell classifications and flags. */
constexpr KtNat8 kCellInside = 0, kCellCrossed = 1, kCellOutside = 2;
constexpr KtNat8 kCellTested = 0x1, kCellBoundaryRegion = 0x2, kCellDone = 0x4;
/* The failure bit of a cell whose trimming chain ends away from its boundary. */
constexpr KtNat32 kFailureChainOffBoundary = 0x1;
/* Growth steps of the boundary-point records and the polygon buffer. */
constexpr KtNat32 kCoveRecordStep = 16, kCoveBufferSlots = 256;
}  // namespace fa

/* The client data of a trimmed surface's quad. */
struct FaCellRecord {
  KtSegmentLoop *loops;
  KtNat8 classification;
  KtNat8 flags;
};

/* A facet for the output: count vertices counter-clockwise in parameter space. The
 * leaf tessellation passes the faceter context, the coving 1 in its place. */
typedef KtStatus (*KsFacetOutputFunc)(KtInt32 count, void **vertices, void *context);
/* Decomposition into monotone regions (loops, 1, 0, split procedure). */
typedef KtSegmentLoop *(*KsMonotoneRegionsFunc)(KtSegmentLoop *loops, KtInt32 a, KtInt32 b, KtFunc split);

/* One open-chain end placed on the boundary. */
struct FaBoundaryPoint {
  KtSegment *segment;
  KtSegmentLoop *chain;
  KtNat32 used;
  KsQuadEdge *edge;
  KtNat32 position; /* index of the leaf edge in boundary order */
  KtNat8 side;
  KtDouble along; /* the coordinate along the side, increasing in boundary order */
};

/* The cove record of the faceter context (its tolerance and fast-connect flag are
 * kept with the controls). */
struct FaCoveWork {
  KtBoolean initialised;
  KtDouble u_scale, v_scale;
  KtFunc split;
  KsFacetOutputFunc output;
  KtBoolean triangles;
  FaBoundaryPoint *records;
  FaBoundaryPoint **order;
  KtNat32 capacity, count;
  KsQuadEdge **edges; /* the boundary's leaf edges in boundary order */
  KtNat32 edge_capacity, edge_count;
  KtNat32 side_start[5];
  void **buffer;
  KtNat32 buffer_capacity;
  KtNat32 failure;
  KsMonotoneRegionsFunc monotone; /* null: holes are connected instead */
};

KtSegmentLoop *KsMergeSegmentLoopsWithQuadBoundary(KsQuad *quad, const KtDouble box[4], const KtSegmentLoop *list);
KtStatus KsCoveSegmentsInCell(KsQuad *quad, KtNat32 shape, KtFunc split, KsFacetOutputFunc output,
                              KtSegmentMarkFunc mark);
KtStatus KsCoveSetSegmentScale(KtDouble u_scale, KtDouble v_scale);
/* The failure bits the coving recorded since the last call, cleared. */
KtNat32 KsCoveTakeFailure(void);

KtStatus KsInitialiseCove(void);
KtStatus KsPurgeCove(void);
KtStatus KsTerminateCove(void);
KtStatus KsThreadInitialiseCove(FaContext *copy);
KtStatus KsThreadTerminateCove(FaContext *copy);

#endif /* KI_FA_COVE_H */
