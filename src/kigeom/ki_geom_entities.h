/*
 * ki_geom_entities.h - polygons, edges and vertices of a primitive, the
 * reference rings that tie them together, copying of primitives and their
 * entities, and the mesh edges built from the polygons. Included by kigeom.h.
 *
 * A polygon, an edge and a vertex are bare property blocks laid out by the
 * polygon, edge and vertex layouts of their primitive's contents. The vertices
 * of a primitive form a ring through vertex `next` (0x402) from its `verts`
 * property (0x10A); polygons a ring through polygon `next` (0x204) from `polys`
 * (0x106); edges a ring through edge `next` (0x301) from `edges` (0x10C).
 *
 * A polygon lists its corners as a ring of vertex references (its `vrefs`,
 * 0x202): two-word nodes {next node, vertex}, taken from the system's
 * generic-reference free list. An edge's `vrefs` (0x303) points at the node of
 * its first polygon's ring whose vertex is the edge's first end; that node's
 * next holds the second end. Edge reference rings are the same nodes holding
 * edges.
 *
 * Mesh edges of a polygonal primitive (types 1 to 6) are built when the
 * primitive's contents gain `edges` (0x10C: its create call-back builds them)
 * and rebuilt by KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_EDGES). Each
 * edge then carries the flags below, its two polygons in `polys` (0x304: side 0
 * the polygon that made the edge, side 1 its neighbour) and, in `edges`
 * (0x307), the next edge around the polygon of each side.
 */
#ifndef KI_GEOM_ENTITIES_H
#define KI_GEOM_ENTITIES_H

#include "kigeom.h"

/* Edge flag bits (edge property 0x302). */
#define KI_EDGE_FLAG_BOUNDARY 0x2u     /* one polygon only */
#define KI_EDGE_FLAG_SHARED 0x10u      /* shared by two different polygons */
#define KI_EDGE_FLAG_SELF 0x20u        /* shared by one polygon with itself */
#define KI_EDGE_FLAG_MARK_FIRST 0x400u /* passing marks of the normal reset: first end treated */
#define KI_EDGE_FLAG_MARK_SECOND 0x800u /* second end treated */
#define KI_EDGE_FLAG_SEAM 0x1000u      /* shared across a seam of the vertex normals */

/* Normal-reset modes (control KI_CONTROL_NORMAL_RESET_MODE, 0x20007): neither bit
 * averages the face normals at every vertex. */
#define KI_NORMAL_RESET_SPLIT_ANGLE 0x2u  /* split vertices where faces meet at more than the crease angle */
#define KI_NORMAL_RESET_SPLIT_EDGES 0x4u  /* split vertices and edges along crease edges */

/* A node of a vertex-reference ring and of an edge-reference ring: word 0 the next
 * node, word 1 the vertex or edge. */
typedef _KtGenericReference KtVertexReference;
typedef _KtGenericReference KtEdgeReference;

/* ---- polygons ---------------------------------------------------------------------------- */
/* A new polygon of the primitive's polygon layout (every create call-back run, in
 * index order): a ring of its own (next = prev = itself), not yet linked into the
 * primitive's polygon ring. The caller links it and, for the first polygon, stores
 * it as the primitive's `polys`. Null for a null primitive or without memory. */
KI_API KtPolygon *KiPolygonCreate(KtPrim *prim);
/* Destroys the polygon (its destroy call-backs run; its `vrefs` ring goes, the
 * vertices stay); it is not unlinked from the ring. A null polygon destroys every
 * polygon of the primitive's ring (only the first when polygons have no `next`). */
KI_API KtStatus KiPolygonDestroy(KtPrim *prim, KtPolygon *poly);
/* Reads a property: a pointer into the block when stored, else its default. A null
 * primitive is taken from the polygon's `prim` (layouts that hold it). */
KI_API KtStatus KiPolygonGetProperty(KtPrim *prim, KtPolygon *poly, KtNat32 code, _data *value);
/* Copies the value in; a code the layout lacks moves the primitive to contents that
 * hold it (polygon pointers held outside the primitive are then invalid). */
KI_API KtStatus KiPolygonSetProperty(KtPrim *prim, KtPolygon *poly, KtNat32 code, const _data *value);
/* Reruns the create call-back of the code (0: of every property) for the polygon,
 * or for every polygon of the ring when null. 0x206 recomputes the plane (2 for a
 * degenerate polygon, the plane left as it was). */
KI_API KtStatus KiPolygonResetProperty(KtPrim *prim, KtPolygon *poly, KtNat32 code);
KI_API void *KiPolygonDebug(KtPolygon *poly);
/* A new polygon of the primitive with every property copied from the given one
 * through its copy call-back, unlinked (a ring of its own); it lists the same
 * vertices in a reference ring of its own, and has no clipped outline. */
KI_API KtPolygon *KiPolygonCopy(KtPrim *prim, KtPolygon *poly);

/* ---- vertex references ------------------------------------------------------------------- */
/* A ring of one node holding the vertex (null allowed). */
KI_API KtVertexReference *KiVertexReferenceCreate(KtVert *vertex);
/* Frees every node of the ring; with the flag each vertex is destroyed first (a
 * vertex held by two nodes of the ring only once). */
KI_API KtStatus KiVertexReferenceDestroy(KtPrim *prim, KtVertexReference *ring, KtBoolean destroy);
/* Joins two rings: `other`'s nodes come after `ring`'s; the result is `other`. */
KI_API KtVertexReference *KiVertexReferenceAppend(KtVertexReference *ring, KtVertexReference *other);
/* Takes the first node (the handle's next) out of the ring and hands it out as a ring
 * of one; answers the remaining ring (null once the last node is taken). */
KI_API KtVertexReference *KiVertexReferenceRemove(KtVertexReference *ring, KtVertexReference **node);
KI_API KtVertexReference *KiVertexReferenceGetNext(KtVertexReference *node);
KI_API KtStatus KiVertexReferenceSetNext(KtVertexReference *node, KtVertexReference *next);
KI_API KtVert *KiVertexReferenceGetVert(KtVertexReference *node);
KI_API KtStatus KiVertexReferenceSetVert(KtVertexReference *node, KtVert *vertex);

/* ---- vertices ---------------------------------------------------------------------------- */
/* A new vertex of the primitive's vertex layout (create call-backs run: normal
 * (0, 0, 1), co-vertex itself...), not linked into the vertex ring. */
KI_API KtVert *KiVertexCreate(KtPrim *prim);
/* Destroys the vertex, or with null every vertex of the ring (`verts` is left). */
KI_API KtStatus KiVertexDestroy(KtPrim *prim, KtVert *vertex);
KI_API KtStatus KiVertexSetProperty(KtPrim *prim, KtVert *vertex, KtNat32 code, const _data *value);
KI_API KtStatus KiVertexGetProperty(KtPrim *prim, KtVert *vertex, KtNat32 code, _data *value);
/* Resets the property of the vertex, or of every vertex when null. With a null vertex
 * and 0x406 the vertex normals are recomputed from the polygons (primitive types 1
 * and 3), as control 0x20007 chooses: averaged, split by angle, split along crease
 * edges (the crease angle is control 0x20006). */
KI_API KtStatus KiVertexResetProperty(KtPrim *prim, KtVert *vertex, KtNat32 code);
/* Copies the whole block of the source into the destination. */
KI_API KtStatus KiVertexAssign(KtPrim *prim, KtVert *destination, KtVert *source);
/* destination += weight x source over the interpolated properties (normals
 * renormalised; copied properties left alone). */
KI_API KtStatus KiVertexIncrement(KtPrim *prim, KtVert *destination, KtDouble weight, KtVert *source);
KI_API KtStatus KiVertexDebug(void);
/* A new vertex of the primitive with every property copied from the given one (the
 * same co-vertex); not linked into the vertex ring. */
KI_API KtVert *KiVertexCopy(KtPrim *prim, KtVert *vertex);

/* ---- edges ------------------------------------------------------------------------------- */
/* A new edge: polys (null, null), edges (itself, itself); not linked into the ring. */
KI_API KtEdge *KiEdgeCreate(KtPrim *prim);
/* Destroys the edge, or with null every edge of the ring (`edges` is left). */
KI_API KtStatus KiEdgeDestroy(KtPrim *prim, KtEdge *edge);
KI_API KtStatus KiEdgeSetProperty(KtPrim *prim, KtEdge *edge, KtNat32 code, const _data *value);
KI_API KtStatus KiEdgeGetProperty(KtPrim *prim, KtEdge *edge, KtNat32 code, _data *value);
KI_API KtStatus KiEdgeResetProperty(KtPrim *prim, KtEdge *edge, KtNat32 code);
KI_API KtStatus KiEdgeDebug(void);
/* A new edge with every property copied from the given one, in no ring; an edge's
 * own one-node reference is given a node of its own. */
KI_API KtEdge *KiEdgeCopy(KtPrim *prim, KtEdge *edge);

/* ---- edge references --------------------------------------------------------------------- */
KI_API KtEdgeReference *KiEdgeReferenceCreate(KtEdge *edge);
/* Frees every node; with the flag each edge is destroyed first. */
KI_API KtStatus KiEdgeReferenceDestroy(KtPrim *prim, KtEdgeReference *ring, KtBoolean destroy);
KI_API KtEdgeReference *KiEdgeReferenceGetNext(KtEdgeReference *node);
KI_API KtStatus KiEdgeReferenceSetNext(KtEdgeReference *node, KtEdgeReference *next);
KI_API KtEdge *KiEdgeReferenceGetEdge(KtEdgeReference *node);
KI_API KtStatus KiEdgeReferenceSetEdge(KtEdgeReference *node, KtEdge *edge);

/* ---- copying ----------------------------------------------------------------------------- */
/* A new primitive with the source's properties, polygons, edges and vertices, laid
 * out by the contents (null: the source's), every internal link re-pointed at the
 * copied entities and the polygon planes recomputed. Null on failure (nothing of
 * the copy is left and the source is unchanged). */
KI_API KtPrim *KiPrimitiveCopy(KtPrim *prim, KtContents *contents);

#endif /* KI_GEOM_ENTITIES_H */
