/*
 * fa_quad.h - the parameter-space quad tree of the faceter and its subdivision.
 *
 * Orientation: side 0 is the bottom (v minimum), 1 the right, 2 the top, 3 the left;
 * corners 0..3 run counter-clockwise from the bottom-left. Every edge runs in
 * increasing parameter: sides 0 and 2 in +u, sides 1 and 3 in +v, so a quad lies on
 * the left of its sides 0 and 1 and on the right of its sides 2 and 3.
 *
 * The tree does not know what a surface is: its vertices carry an opaque client
 * vertex whose first two doubles are (u, v), made by the client's split procedure;
 * quads carry opaque client data.
 */
#ifndef KI_FA_QUAD_H
#define KI_FA_QUAD_H

#include "ki_freelist.h"
#include "ki_kernel.h"

struct KsQuad;
struct KsQuadEdge;
struct KsQuadVertex;
struct KsQuadRoot;

namespace fa {
/* Free-list ids of the quad tree's records. */
constexpr KtNat32 kQuadVertexList = 0xD0021, kQuadEdgeList = 0xD0022, kQuadList = 0xD0023,
                  kQuadRootList = 0xD0024;
constexpr int kQuadLists = 4;

/* Methods (see KsQuad::method). */
constexpr KtNat8 kQuadLeaveAlone = 0;
constexpr KtNat8 kQuadChildren = 0x10;
constexpr KtNat8 kQuadSplitU = 0x15, kQuadSplitV = 0x1A, kQuadFourWay = 0x1F;
constexpr KtNat8 kQuadThreeRight = 0x17, kQuadThreeLeft = 0x1D, kQuadThreeBottom = 0x1B, kQuadThreeTop = 0x1E;
constexpr KtNat8 kQuadSideBits = 0xF;

/* Root flags and period bits. A tree with kRootSplitAcrossPeriod closes its period
 * by splitting the quads beside a side, never the side alone: its quads' client data
 * (a trimmed face's loop pieces) take their points from the quads' own splits. */
constexpr KtNat32 kRootRunning = 0x400, kRootRespectBoundaries = 0x800, kRootSplitAcrossPeriod = 0x1000;
constexpr KtNat32 kClosedU = 0x1, kClosedV = 0x2;

/* Quad-vertex and edge flags. */
constexpr KtNat8 kVertexShared = 0x1;
constexpr KtNat8 kEdgeNearTrim = 0x1, kEdgeVisited = 0x8;
}  // namespace fa

/* The client's procedures: decide answers a method byte for a quad (and its parent
 * or null); split answers the client vertex at the midpoint of two; made, optional,
 * is told of the children of a quad. */
typedef KtNat8 (*KsQuadDecideFunc)(KsQuad *quad, KsQuad *parent);
typedef void *(*KsQuadSplitFunc)(void *start, void *end);
typedef void (*KsQuadMadeFunc)(KsQuad *quad, KsQuad **children, KtNat8 method);
struct KsQuadProcs {
  KsQuadDecideFunc decide;
  KsQuadSplitFunc split;
  KsQuadMadeFunc made;
};

typedef void (*KsQuadVertexDestroyFunc)(void *client_vertex);
typedef void (*KsQuadDataDestroyFunc)(void *client_data);
/* Visitors: of a quad (bit 0x2 of the answer stops a walk over leaves); of a client
 * vertex on a side (side bit 1, 2, 4 or 8), answering a replacement or null. */
typedef KtNat32 (*KsQuadVisitFunc)(KsQuad *quad);
typedef void *(*KsQuadVertexVisitFunc)(void *client_vertex, KtNat32 side_bit);
/* The client vertex two coinciding vertices shall both use, or null to leave both. */
typedef void *(*KsQuadShareFunc)(void *a, void *b);
typedef void (*KsQuadNotifyFunc)(void *a, void *b);
/* Whether a walk round a vertex may stop at the edge. */
typedef KtBoolean (*KsQuadEdgeFilterFunc)(KsQuadVertex *vertex, KsQuadEdge *edge);

struct KsQuadVertex {
  void *client;
  KtNat32 uses; /* edges that start or end here */
  KtNat8 flags;
};

/* An edge and its halves form a binary tree; the halves inherit the parent's quads
 * when made. An edge on the domain boundary has one of its two quads. */
struct KsQuadEdge {
  KsQuad *left;
  KsQuad *right;
  KsQuadVertex *start;
  KsQuadVertex *end;
  KsQuadEdge *half[2];
  KsQuadEdge *parent; /* the edge this one is a half of, or null */
  KtNat8 flags;
  KtNat8 vertical; /* runs in +v */
};

struct KsQuadRoot {
  KsQuad *root;
  KsQuad *neighbour[4]; /* root quads of the trees across each side, or null */
  KtNat32 flags;
  KtNat32 period;
  KtNat8 collapsed;
  const KsQuadProcs *procs; /* only while a subdivision or an alignment runs */
  void *data;
};

/* A quad gives some of its side edges to its children and holds null there (see
 * KsQuadFindEdge); a leaf holds all four. A three-way split keeps the intermediate
 * quad in the fourth child slot. */
struct KsQuad {
  void *data;
  KsQuadRoot *root;
  KsQuad *child[4];
  KsQuadEdge *side[4];
  KtNat8 lon_level;
  KtNat8 lat_level;
  KtNat8 method;
  KtNat8 children;
};

/* The faceter context's quad-tree blocks. */
struct FaQuads {
  KtFreeList lists[fa::kQuadLists]; /* vertices, edges, quads, roots */
  KtBoolean respect_boundaries;     /* the default of new roots */
  KsQuad *current;
};
struct FaQuadSubdivision {
  KtBoolean initialised;
  KtInt32 restriction; /* -1, 0 or 1; only 1 restricts */
  KtBoolean busy;
  KtBoolean forced;
  KtStatus *status_word;
};

struct FaContext;

/* ---- records and the tree ------------------------------------------------------------------------- */
KsQuad *KsQuadCreate(void);
KsQuadVertex *KsQuadVertexCreate(void *client_vertex);
KsQuadEdge *KsQuadEdgeCreate(KsQuadVertex *start, KsQuadVertex *end, KsQuad *left, KsQuad *right);
/* A root of four client vertices in corner order; null without memory. */
KsQuad *KsRootQuadCreate(void *corners[4]);
KtStatus KsQuadDestroy(KsQuad *root, KsQuadVertexDestroyFunc vertex_destroy, KsQuadDataDestroyFunc data_destroy);

KtStatus KsSetQuadPeriod(KsQuad *quad, KtNat32 bits);
KtNat32 KsGetQuadPeriod(const KsQuad *quad);
KtStatus KsSetQuadCollapsedEdges(KsQuad *quad, KtNat32 sides);
KtBoolean KsGetQuadCollapsedEdges(const KsQuad *quad, KtNat32 *sides);
KtNat32 KsFindBoundaryEdges(const KsQuad *quad);
KtStatus KsSetQuadBoundaryRespect(KsQuad *quad, KtBoolean on);
KtBoolean KsRespectQuadBoundaries(const KsQuad *quad);
const KsQuadProcs *KsQuadSetProcs(KsQuad *quad, const KsQuadProcs *procs);
const KsQuadProcs *KsQuadGetProcs(const KsQuad *quad);
KtStatus KsSetRootQuadData(KsQuad *quad, void *data);
void *KsGetRootQuadData(const KsQuad *quad);
KtStatus KsSetQuadData(KsQuad *quad, void *data);
void *KsGetQuadData(const KsQuad *quad);
KsQuad *KsGetRootQuad(const KsQuad *quad);
/* Sets the root quad of the tree across a side of this tree's domain (the
 * face-faceting driver links the trees of a mesh of patches). */
KtStatus KsSetQuadNeighbour(KsQuad *root, KtInt32 side, KsQuad *neighbour);

KtInt32 KsGetNumberOfQuadChildren(const KsQuad *quad);
KtNat32 KsGetQuadSubdivisionMethod(const KsQuad *quad);
KtInt32 KsCurrentQuadLongitudinalLevel(const KsQuad *quad);
KtInt32 KsCurrentQuadLatitudinalLevel(const KsQuad *quad);
KtInt32 KsCurrentQuadLevel(const KsQuad *quad);
KtBoolean KsRootQuad(const KsQuad *quad);
KtBoolean KsLeafQuad(const KsQuad *quad);

KtStatus KsGetQuadCorners(KsQuad *quad, void *out[4]);
KtInt32 KsGetQuadMidVertices(KsQuad *quad, void *out[4]);
/* The client vertices along one side, start first, at most *count; *count becomes
 * the number written (-1 for a null quad, -2 for a side above 3, answer 0). */
KtInt32 KsGetQuadEdgeVertices(KsQuad *quad, KtNat32 side, KtInt32 *count, void **out);
KtBoolean KsBoundaryQuad(KsQuad *quad);
KtBoolean KsQuadBoundaryEdge(KsQuad *quad, KtInt32 side);
KtInt32 KsRelativeQuadEdgeDepth(const KsQuadEdge *edge, const KsQuadEdge *ancestor);
KsQuadEdge *KsQuadFindEdge(KsQuad *quad, KtInt32 side);

KtNat32 KsApplyToQuad(KsQuad *quad, KsQuadVisitFunc visitor, KtBoolean leaves_only);
KtStatus KsApplyToQuadEdgeVertices(KsQuad *quad, KtNat32 side_mask, KsQuadVertexVisitFunc visitor);
KtStatus KsApplyToQuadVertices(KsQuad *quad, KsQuadVertexVisitFunc visitor);
KsQuad *KsGetNeighbouringQuad(void);
KsQuad *KsCurrentQuad(void);

KtStatus KsShareQuadEdges(KsQuad *root, KsQuadShareFunc share);
KtBoolean KsQuadShareEdges(KsQuad *root, KtNat32 side_mask, KsQuadNotifyFunc notify, KsQuadShareFunc share);
KtStatus KsCollapseQuadEdges(KsQuad *root, KtNat32 side_mask, KsQuadShareFunc share);

KsQuadEdge *KsQuadVertexGetNextCCWQuadEdge(KsQuadVertex *vertex, KsQuadEdge *edge, KtBoolean stop_at_boundary,
                                           KsQuadEdgeFilterFunc filter);
KsQuadEdge *KsQuadVertexGetNextCWQuadEdge(KsQuadVertex *vertex, KsQuadEdge *edge, KtBoolean ignored,
                                          KsQuadEdgeFilterFunc filter);

KtStatus KsInitialiseQuads(void);
KtStatus KsPurgeQuads(void);
KtStatus KsTerminateQuads(void);
KtStatus KsThreadInitialiseQuads(FaContext *copy);
KtStatus KsThreadTerminateQuads(FaContext *copy);

/* ---- subdivision ------------------------------------------------------------------------------------ */
/* 1, or 0 for a null root or while a subdivision runs on this thread. levels 0
 * means 255; -k subdivides every current leaf at most k levels deeper. */
KtBoolean KsSubdivideQuad(KsQuad *root, KtInt32 restriction, KtInt32 levels, KsQuadDecideFunc decide,
                          KsQuadSplitFunc split, KsQuadMadeFunc made);
KtBoolean KsRestrictedQuadSubdivision(void);
/* 1 when an edge of this tree was split, 2 when a quad was subdivided (ORed). */
KtNat32 KsQuadAlignEdges(KsQuad *root, KtNat32 side_mask, KtInt32 restriction, KsQuadSplitFunc split,
                         KsQuadMadeFunc made);
KtStatus KsInitialiseQuadSubdivision(void);
KtStatus KsPurgeQuadSubdivision(void);
KtStatus KsTerminateQuadSubdivision(void);

#endif /* KI_FA_QUAD_H */
