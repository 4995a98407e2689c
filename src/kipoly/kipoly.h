/*
 * kipoly.h - the polygons module (3): polygonal and poly-line primitives made
 * from plain arrays, meshes with holes, and the polygonal builder through which
 * an application hands a primitive over one vertex and one polygon at a time.
 *
 * Array creators take N vertex property codes and N typed values, each holding
 * a pointer to a packed array with one element per vertex (the element size is
 * the property's size); the world position (0x401) should be among them.
 *
 * The builder is one per process: a primitive is begun, fed and ended by one
 * thread; a second thread that begins a primitive meanwhile waits until the
 * first one ends its build, and its calls made without a begin of its own fail
 * with 0x40000002 without touching the other thread's build.
 */
#ifndef KI_KIPOLY_H
#define KI_KIPOLY_H

#include "kigeom.h"
#include "ki_kernel.h"
#include "ki_types.h"

#define KI_MODULE_POLYGONS 3u

/* ---- controls ---------------------------------------------------------------------------- */
#define KI_CONTROL_POLYGONS_EPSILON 0x30001u  /* KtFloat, 1e-8: duplicate-vertex tolerance */
#define KI_CONTROL_POLYGONS_CHECKS 0x30002u   /* KtBitfield, 0: singular-loop checks of the builder */
#define KI_CONTROL_POLYGONS_TOLERANT 0x30003u /* KtBitfield, 1: the builder drops degenerate faces */

/* Bits of KI_CONTROL_POLYGONS_CHECKS. */
#define KI_POLYGONS_CHECK_LOOPS 0x2u   /* ended loops, and a pending last hole of a polygon */
#define KI_POLYGONS_CHECK_PENDING 0x4u /* a pending loop of a polygon without ended loops; strips, meshes */
/* Bit of KI_CONTROL_POLYGONS_TOLERANT. */
#define KI_POLYGONS_TOLERANT 0x1u

/* ---- builder kinds (KiPrimitiveBeginPolygonal) --------------------------------------------- */
#define KI_POLYGONAL_POLYGONS 0u       /* polygons begun and ended by the caller, with holes */
#define KI_POLYGONAL_POLYGON 1u        /* one polygon of all vertices */
#define KI_POLYGONAL_TRIANGLE_STRIP 2u /* (V0 V1 V2), (V2 V1 V3), (V2 V3 V4), ... */
#define KI_POLYGONAL_QUAD_STRIP 3u     /* (V0 V1 V2 V3), (V3 V2 V5 V4), (V4 V5 V6 V7), ... */
#define KI_POLYGONAL_TRIANGLE_MESH 4u  /* independent triangles of three vertices each */

/* ---- statuses of the builder ----------------------------------------------------------------- */
#define KI_STATUS_POLYGONAL_FAILED 0x40000002u    /* the call failed (or the build did earlier) */
#define KI_STATUS_POLYGONAL_NO_MEMORY 0x40000006u
#define KI_STATUS_POLYGONAL_BAD_KIND 0x40000012u
#define KI_STATUS_POLYGONAL_NOT_NOW 0x20000000u   /* not permitted in this state: nothing changes */
#define KI_STATUS_POLYGONAL_NO_LOOPS 0x20000010u  /* a loop call on a strip or mesh kind: ignored */

/* ---- call-back ids ------------------------------------------------------------------------------ */
#define KI_CB_POLYGONAL_ADD_VERTEX_DATA 0x30400u
#define KI_CB_POLYGONAL_ADD_VERTEX_REF 0x30401u
#define KI_CB_POLYGONAL_ADD_NEW_VERTEX 0x30402u
#define KI_CB_POLYGONAL_END_LOOP 0x30403u
#define KI_CB_POLYGONAL_BEGIN_LOOP 0x30404u
#define KI_CB_POLYGONAL_END_ADD_VERTICES 0x30405u
#define KI_CB_POLYGONAL_BEGIN_ADD_VERTICES 0x30406u
#define KI_CB_POLYGONAL_END_POLYGON 0x30407u
#define KI_CB_POLYGONAL_BEGIN_POLYGON 0x30408u
#define KI_CB_POLYGONAL_SET_PROPERTIES 0x30409u
#define KI_CB_PRIMITIVE_END_POLYGONAL 0x3040Au
#define KI_CB_PRIMITIVE_BEGIN_POLYGONAL 0x3040Bu
#define KI_CB_PRIMITIVE_CREATE_POLY_LINE_SET 0x3040Cu
#define KI_CB_PRIMITIVE_CREATE_POLY_LINE 0x3040Du
#define KI_CB_PRIMITIVE_CREATE_MESH 0x3040Eu
#define KI_CB_PRIMITIVE_CREATE_POLYGON 0x3040Fu

/* Free list of the loop records. */
#define KI_FREELIST_POLYGONAL_LOOP 0x30001u

/* Diagnostics of module 3. */
#define KI_DIAG_POLYGONS_NO_MEMORY 104u  /* out of memory in a creator (text: the creator's name) */
#define KI_DIAG_POLYGONS_REPROJECTED 964u /* a hole projected again on the outer loop's plane */

/* ---- the module entry -------------------------------------------------------------------------- */
KI_API KtStatus KiEntryPolygons(KtNat32 query, _data *answer);

/* ---- array creators (the caller owns the primitive; null on failure) ----------------------------- */
/* One polygon (primitive type 1) of `count` vertices; consecutive equal positions
 * (within the tolerance) are kept as vertices but listed once. */
KI_API KtPrim *KiPrimitiveCreatePolygon(KtNat32 count, KtInt32 property_count, const KtNat32 *codes,
                                        const _data *values);
/* One open poly-line (primitive type 5) of at least 2 vertices. */
KI_API KtPrim *KiPrimitiveCreatePolyLine(KtNat32 count, KtInt32 property_count, const KtNat32 *codes,
                                         const _data *values);
/* Open poly-lines (primitive type 6): line l runs over the next vertices_per_line[l]
 * entries of `indices` (at least 2). */
KI_API KtPrim *KiPrimitiveCreatePolyLineSet(KtNat32 line_count, const KtNat32 *vertices_per_line,
                                            const KtNat32 *indices, KtInt32 property_count,
                                            const KtNat32 *codes, const _data *values);
/* A polygonal primitive (type 3): polygon p has loops_per_polygon[p] loops (null: one
 * each), its first the outer boundary, the others holes; loop k runs over the next
 * vertices_per_loop[k] entries of `indices`. Vertex i takes element i of every value
 * array; the vertex count is the largest index used plus 1. */
KI_API KtPrim *KiPrimitiveCreateMesh(KtInt32 polygon_count, const KtNat32 *loops_per_polygon,
                                     const KtNat32 *vertices_per_loop, const KtNat32 *indices,
                                     KtInt32 property_count, const KtNat32 *codes, const _data *values);

/* ---- the polygonal builder ------------------------------------------------------------------------ */
/* Typical orders: (a) faces one by one: begin(0), set properties, per face: begin
 * polygon, new vertices with their data, [begin loop, the hole's vertices]..., end
 * polygon; end. (b) shared vertices: begin(0), set properties, begin add vertices,
 * every vertex under its key, end add vertices, vertex data by key, per polygon:
 * begin polygon, vertex references, end polygon; end. (c) strips and meshes:
 * begin(2, 3 or 4), vertices or references in strip order; end. Edge flags: after
 * the polygons, begin edges, set edge flags, end edges, end.
 *
 * Keys are pointer-sized values compared by identity; a null key stores nothing. A
 * counted error makes every later call of the build fail with 0x40000002 and the
 * end answer null. */
KI_API KtStatus KiPrimitiveBeginPolygonal(KtNat32 kind);
KI_API KtPrim *KiPrimitiveEndPolygonal(void);
KI_API KtStatus KiPolygonalSetProperties(KtInt32 count, const KtNat32 *codes);
KI_API KtStatus KiPolygonalBeginAddVertices(void);
KI_API KtStatus KiPolygonalEndAddVertices(void);
/* A null normal gives (0, 0, 1) when the first vertex of the build had a normal;
 * without a normal on the first vertex the primitive carries none. */
KI_API KtStatus KiPolygonalAddNewVertex(void *key, const KtPoint *position, const KtVector *normal);
KI_API KtStatus KiPolygonalAddVertexRef(void *key);
/* The value's pointer designates the new value; a null key names the last new vertex. */
KI_API KtStatus KiPolygonalAddVertexData(void *key, KtNat32 code, const _data *value);
KI_API KtStatus KiPolygonalSetCovert(void *key, void *covert_key);
KI_API KtStatus KiPolygonalBeginPolygon(void);
KI_API KtStatus KiPolygonalEndPolygon(void);
KI_API KtStatus KiPolygonalBeginLoop(void);
KI_API KtStatus KiPolygonalEndLoop(void);
KI_API KtStatus KiPolygonalBeginEdges(void);
KI_API KtStatus KiPolygonalEndEdges(void);
KI_API KtStatus KiPolygonalSetEdgeFlag(void *key, void *other_key, KtBitfield flags);

#endif /* KI_KIPOLY_H */
