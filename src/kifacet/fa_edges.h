/*
 * fa_edges.h - the boundaries of a face as the faceter walks them: the faceting of
 * a parametric curve into a run of vertices, the records that carry the points of a
 * model edge (and the same points in each face's parameter space) between the faces
 * that share it, and the 2-D segment loops of a face's trimming loops.
 *
 * A shared edge is faceted once, by the first face to reach it, under the faceter's
 * edge-sharing lock; its edge-segment list is published through an atomic pointer
 * (release), so a face on another thread that sees the list (acquire) sees it whole.
 */
#ifndef KI_FA_EDGES_H
#define KI_FA_EDGES_H

#include "fa_surface.h"

namespace fa {
/* Modes of curve faceting: clip runs at the near plane; this interval continues the
 * previous interval's run; the run goes on into the next interval. */
constexpr KtNat32 kCurveClip = 0x1, kCurveContinues = 0x2, kCurveGoesOn = 0x4;
/* Answer of a curve faceting started while one runs on the same facet data. */
constexpr KtStatus kCurveNested = 2;
/* Free-list ids of the curve vertices and of the four edge records. */
constexpr KtNat32 kCurveVertexList = 0xD0013, kESegList = 0xD0051, kESegListList = 0xD0052, kFESegList = 0xD0053,
                  kFESegListList = 0xD0054;
/* Flags of a face edge's edge record (its link into the shared edge's ring). */
constexpr KtNat32 kEdgeSameSense = 0x1, kEdgeMappingFixed = 0x4, kEdgeArcLength = 0x8, kEdgeShared = 0x100;
/* Information diagnostic of a trimming loop whose ends meet neither each other nor
 * the parameter window. */
constexpr KtNat32 kDiagLoopNotClosed = 583;
}  // namespace fa

/* ---- curve faceting ------------------------------------------------------------------------------- */

/* Told of one vertex of a run: its parameter, surface parameters (surface curves),
 * position, unit tangent (when asked for) and projected point (view-dependent runs).
 * The pointers are valid during the call only. */
typedef void (*KtCurveVertexFunc)(FaFacetData *fd, KtDouble t, const KtDouble *uv, const KtDouble *point,
                                  const KtDouble *tangent, const KtFloat *projected);

/* Facets [t0, t1] (t1 may be below t0) into one run: begin for its first vertex, add
 * for every further one but the last, end for the last (null begin or end: none).
 * 0, or kCurveNested when the facet data is already faceting a curve. */
KtStatus KsFacetCurve(KtCurve *curve, KtTransform transform, const KtUsableFacetRefinement *usable, KtNat32 mode,
                      KtDouble t0, KtDouble t1, FaFacetData *fd, KtCurveVertexFunc begin, KtCurveVertexFunc add,
                      KtCurveVertexFunc end);
/* The same, split at the discontinuities (ascending) inside the interval, the pieces
 * reported as one run. */
KtStatus KsFacetDiscCurve(KtCurve *curve, KtTransform transform, const KtUsableFacetRefinement *usable, KtNat32 mode,
                          KtDouble t0, KtDouble t1, KtNat32 count, const KtDouble *discs, FaFacetData *fd,
                          KtCurveVertexFunc begin, KtCurveVertexFunc add, KtCurveVertexFunc end);

KtStatus KsInitialiseFacetCurve(void);
KtStatus KsTerminateFacetCurve(void);
KtStatus KsThreadInitialiseFacetCurve(FaCurveWords *words);

/* A parameter mapping between a face edge's curve parameter and its normalised
 * position in [0, 1]: linear (origin, scale) or by arc length (curve, origin, scale). */
struct KtCurveMapping {
  KtCurve *curve;
  KtDouble origin;
  KtDouble scale;
};
typedef KtDouble (*KtCurveMappingFunc)(const KtCurveMapping *mapping, KtDouble value);

KtDouble null_curve_mapping(const KtCurveMapping *mapping, KtDouble value);
KtDouble linear_curve_mapping(const KtCurveMapping *mapping, KtDouble value);
KtDouble inverse_linear_curve_mapping(const KtCurveMapping *mapping, KtDouble value);
KtDouble arc_length_curve_mapping(const KtCurveMapping *mapping, KtDouble value);
KtDouble inverse_arc_length_curve_mapping(const KtCurveMapping *mapping, KtDouble value);

/* ---- edge and face-edge segment records ------------------------------------------------------------ */

/* One point of a model edge's polyline: the curve parameter while the list is built,
 * the normalised position once it is complete. */
struct KsESeg {
  KtDouble t;
  KtDouble point[3];
  KsESeg *next;
};
struct KsESegList {
  KsESeg *first, *last;
};
/* The same point in one face's parameter space, and the 2-D loop segment made for it. */
struct KsFESeg {
  KtDouble uv[2];
  KsESeg *eseg;
  KtSegment *segment;
  KsFESeg *next;
};
struct KsFESegList {
  KsFESeg *first, *last;
  void *stamp; /* facet merging's mark */
};

KsESeg *KsESegCreate(KtDouble t, const KtDouble point[3]);
KsFESeg *KsFESegCreate(const KtDouble uv[2], KsESeg *eseg);
KsESegList *KsESegListCreate(KsESeg *first, KsESeg *last);
KsFESegList *KsFESegListCreate(KsFESeg *first, KsFESeg *last);
KtStatus KsESegDestroy(KsESeg *eseg);
KtStatus KsFESegDestroy(KsFESeg *feseg);
/* Frees the elements from the first to the last (a successor of the last stays),
 * then the list. */
KtStatus KsESegListDestroy(KsESegList *list);
KtStatus KsFESegListDestroy(KsFESegList *list);

KtStatus KsInitialiseEdgeSegments(void);
KtStatus KsPurgeEdgeSegments(void);
KtStatus KsTerminateEdgeSegments(void);

/* ---- face-edge segmentation and shared edges --------------------------------------------------------- */

/* Facets a face edge over its interval (reversed: from its end to its start),
 * through its curve's discontinuities. */
KtStatus KsFaceEdgeSegment(KtSfFaceEdge *face_edge, KtTransform transform, const KtUsableFacetRefinement *usable,
                           KtNat32 mode, FaFacetData *fd, KtBoolean reverse, KtCurveVertexFunc begin,
                           KtCurveVertexFunc add, KtCurveVertexFunc end);
/* The first face's faceting of a shared edge: the edge's list (kept by the edge) and
 * the face edge's own list (kept in its segment slot); null when out of memory. */
KsESegList *KsGenerateESegAndFESegLists(KtSfEdge *shared, KtSfFaceEdge *face_edge, KtTransform transform,
                                        const KtUsableFacetRefinement *usable, FaFacetData *fd);
/* A later face's list from the edge's points, kept in the face edge's segment slot. */
KsFESegList *KsGenerateFESegList(KtSfFaceEdge *face_edge, KsESegList *list, FaFacetData *fd);
KtCurveMappingFunc init_face_edge_mapping(KtSfFaceEdge *face_edge, KtBoolean inverse, KtCurveMapping *mapping);

/* The edge-segment list a shared edge holds (acquire), and the clearing or setting of
 * it (release). */
KsESegList *ks_fa_shared_edge_list(const KtSfEdge *shared);
void ks_fa_shared_edge_set_list(KtSfEdge *shared, KsESegList *list);
/* The face edge's face-edge-segment list by the sharing protocol: made (under the
 * edge-sharing lock for the edge's own list) when missing. 0; 0x20000006 when out of
 * memory (0x80000100 in the facet data's status); 2 when the lock could not be
 * released (bit 0 in the status). */
KtStatus ks_fa_shared_face_edge_segments(KtSfFaceEdge *face_edge, KtTransform transform,
                                         const KtUsableFacetRefinement *usable, FaFacetData *fd,
                                         KsFESegList **list);
/* Whether the face edge takes its points from a shared edge in this faceting. */
bool ks_fa_face_edge_shares(const KtSurfaceDataRoot *root, const KtSfFaceEdge *face_edge);

/* ---- face-loop segments ---------------------------------------------------------------------------- */

/* The segment loops of the face's trimming loops, into the surface data's list (the
 * loop of the last trimming loop first). Each face edge's segment slot then holds a
 * run record (kLoopBuilding | kLoopBorrowed: its first and last segment, borrowed from
 * the loop) when its edge use has kEdgeShared clear, else its face-edge segment list. */
KtStatus KsFaceLoopCreateSegments(KtSurfaceData *data);
/* The same for every cell of a face cut at its discontinuities, in array order. */
KtStatus KsFaceLoopDiscCreateSegments(KtSurfaceDataRoot *root);

#endif /* KI_FA_EDGES_H */
