/*
 * kigeoout.h - the geometry output module (module 59): writes the current scene as a
 * text script of calls of the call interface. Every object of the script is a
 * variable named after its address; typed values pass through the data object
 * "adv". Process 0x3B0001 writes the whole scene; the two call-backs write one
 * primitive or one polygon.
 */
#ifndef KI_KIGEOOUT_H
#define KI_KIGEOOUT_H

#include "ki_types.h"

struct _prim;
struct _KtPolygon;

#define KI_MODULE_GEOMETRY_OUTPUT 59u

/* Controls. */
#define KI_CTL_GEOOUT_FILE 0x3B0001u      /* KtGenericPtr (a FILE *), null: the driver's text output */
#define KI_CTL_GEOOUT_EXPAND 0x3B0003u    /* KtBoolean, 0: expand the input list before writing it */
#define KI_CTL_GEOOUT_SELECTION 0x3B0004u /* KtBitfield, 0, kept masked with 7 */

/* What besides the geometry a run writes (control 0x3B0004). */
#define KI_GEOOUT_SELECT_MATERIALS 0x1u
#define KI_GEOOUT_SELECT_LIGHTS 0x2u
#define KI_GEOOUT_SELECT_SCENE 0x4u

/* The process that writes the scene. */
#define KI_EXEC_GEOOUT_WRITE 0x3B0001u

/* Call-backs. */
#define KI_CB_GEOOUT_POLYGON 0x3B0400u   /* KiPolygonOutput */
#define KI_CB_GEOOUT_PRIMITIVE 0x3B0401u /* KiPrimitiveOutput */

/* The analytic-surface query the module asks for the description of a surface
 * primitive: (primitive, parameter number, out value) -> status. */
#define KI_CB_GEOOUT_SURFACE_QUERY 0x130400u
typedef KtStatus (*KtImplicitSurfaceQuery)(struct _prim *prim, KtNat32 parameter, _data *value);

KI_BEGIN_DECLS

KI_API KtStatus KiEntryGeometryOutput(KtNat32 query, _data *answer);

/* Writes one polygon of the primitive (every polygon when null) as polygon primitives
 * named by the polygons. 2 when the primitive's vertices have no screen point. */
KI_API KtStatus KiPolygonOutput(struct _prim *prim, struct _KtPolygon *polygon);
/* Writes a polygon, mesh or poly-line primitive; any other type writes nothing. */
KI_API KtStatus KiPrimitiveOutput(struct _prim *prim);

KI_END_DECLS

#endif /* KI_KIGEOOUT_H */
