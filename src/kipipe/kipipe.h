/*
 * kipipe.h - the pipe module (module 71): a procedural primitive that draws a
 * polygon mesh or poly-line as tubes, a cone along every edge and a sphere at every
 * vertex, generated afresh at every expansion from the mesh's current geometry. The
 * tube width is a world width or, with flag KI_PIPE_FLAG_PIXEL_WIDTH, a width in
 * pixels of the current view.
 *
 * The pipe's class data is its source mesh, which stays the caller's: destroying the
 * pipe leaves the mesh alone, and the mesh must outlive the pipe.
 */
#ifndef KI_KIPIPE_H
#define KI_KIPIPE_H

#include "ki_types.h"

struct _prim;

#define KI_MODULE_PIPE 71u

/* ---- controls: the defaults of pipes that do not carry their own ---------------------- */
#define KI_CTL_PIPE_WIDTH 0x470001u      /* KtDouble, 1.0 (a finite width of at least 0) */
#define KI_CTL_PIPE_FLAGS 0x470002u      /* KtBitfield, 15 */
#define KI_CTL_PIPE_REFINEMENT 0x470003u /* KtGenericPtr, the refinement made at the start */
#define KI_CTL_PIPE_MATERIAL 0x470004u   /* KtGenericPtr, null */

/* ---- call-back ids ------------------------------------------------------------------------- */
#define KI_CB_PIPE_CREATE_FROM_MESH 0x470400u

/* ---- pipe flags ------------------------------------------------------------------------------ */
#define KI_PIPE_FLAG_EDGES 0x1u       /* a cone along every edge */
#define KI_PIPE_FLAG_JOINTS 0x2u      /* a sphere at every vertex */
#define KI_PIPE_FLAG_PIXEL_WIDTH 0x4u /* the width is in pixels of the current view */
#define KI_PIPE_FLAG_SPARE 0x8u       /* set in the default; not interpreted */

/* ---- primitive properties: a pipe's own width and flags --------------------------------------- */
#define KI_PIPE_PROPERTY_WIDTH 0x12Du /* "pipewidth", KtDouble */
#define KI_PIPE_PROPERTY_FLAGS 0x12Eu /* "pipeflags", KtEnum */

/* The procedural class's name. */
#define KI_PIPE_CLASS_NAME "KS:PROCEDURAL_PIPE"

/* Stored form of the class data: the mesh, as a primitive by reference. */
#define KI_PIPE_MESH_OBJECT_KIND 0x1020001u

/* Diagnostic of module 2 that frames the debug print of a pipe's mesh. */
#define KI_DIAG_PIPE_DEBUG 357u

KI_BEGIN_DECLS

KI_API KtStatus KiEntryPipe(KtNat32 query, _data *answer);

/* A pipe over the mesh (primitive types 1, 3, 5 and 6, or a group of them): the
 * mesh's edges are prepared and its bounds copied; null for a null mesh or when the
 * primitive cannot be made. */
KI_API struct _prim *KiPrimitiveCreatePipeFromMesh(struct _prim *mesh);

KI_END_DECLS

#endif /* KI_KIPIPE_H */
