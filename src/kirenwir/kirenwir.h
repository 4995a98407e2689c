/*
 * kirenwir.h - the wireframe renderer (module 10): draws the scene as lines sent
 * to the current image driver: the edges of every primitive, the outlines of
 * polygons without edges, or bounding boxes. It removes no hidden lines; edges the
 * geometry flags hidden (0x20) are left out unless asked for. Lines that may leave
 * the view are clipped against it; lines known to lie inside are projected and sent
 * directly, as two-point polylines of screen points.
 */
#ifndef KI_KIRENWIR_H
#define KI_KIRENWIR_H

#include "ki_types.h"

#define KI_MODULE_WIREFRAME 10u

#define KI_PROCESS_WIREFRAME 0xA0001u

#define KI_CONTROL_WIREFRAME_BOUNDS 0xA0001u       /* KtBoolean, false */
#define KI_CONTROL_WIREFRAME_DEPTH 0xA0002u        /* KtInt32, -1: expand without limit */
#define KI_CONTROL_WIREFRAME_SHOW_HIDDEN 0xA0003u  /* KtBoolean, false */

/* The edge flag of hidden edges, and the flags of the edges drawn when not all are. */
#define KI_WIREFRAME_EDGE_HIDDEN 0x20u
#define KI_WIREFRAME_EDGE_MASK 0x280u

/* Visibility codes of a box. */
#define KI_WIREFRAME_OUTSIDE 0
#define KI_WIREFRAME_CROSSING 1
#define KI_WIREFRAME_INSIDE 2

KI_BEGIN_DECLS
KI_API KtStatus KiEntryWireframe(KtNat32 query, _data *answer);
KI_END_DECLS

#endif /* KI_KIRENWIR_H */
