/*
 * ki_geom_lists.h - the scene's primitive lists (the input list, the render list
 * and the shadow list of the current geometry state) and procedural geometry.
 * Included by kigeom.h.
 *
 * An application hands the module its scene as one primitive reference list, the
 * input list (KiPrimitiveListSet; the list stays the caller's). Renderers ask for
 * the render list: the input list with groups, instances and complex procedural
 * primitives flattened, so that every entry is a primitive a renderer draws or
 * expands by itself. It is computed on the first request, shared by every user,
 * dropped when the input list changes and, while control 0x2000B is true,
 * released when the last user gives it back. In a shadow pass (the current
 * state's context KI_GEOMETRY_CONTEXT_SHADOW) the same calls address the shadow
 * list: the render-list primitives that cast shadows. With the context
 * KI_GEOMETRY_CONTEXT_KEEP a repeated request does not refresh the render list.
 *
 * While a render list exists, the TEMPORARY primitives of the input list and of
 * the render list are unmarked, so that contracting a renderer's expansions does
 * not destroy them; they are marked again when the render list goes.
 *
 * Procedural geometry: a procedural primitive whose geometry its interface shader
 * produces when it is expanded ("kigeometry", a primitive reference list), placed
 * by the transform its predefined arguments describe: "kilocaltransform" (a whole
 * local transform), else "kiscaling", "kirotation" (about "kiaxis"), the frame
 * "kiaxis" (local z) and "kifront" (local x) and "kilocation", in that order;
 * then "kitransform" is concatenated. "kitempgeometry" marks the generated
 * primitives TEMPORARY; "kigeometrybounds" gives the bounds before placement.
 */
#ifndef KI_GEOM_LISTS_H
#define KI_GEOM_LISTS_H

#include "kigeom.h"

KI_BEGIN_DECLS

/* Call-back ids of the list functions. */
#define KI_CB_GEOMETRY_LIST_EXPAND_BASE 0x20461u
#define KI_CB_GEOMETRY_RENDER_LIST_RELEASE 0x20462u
#define KI_CB_GEOMETRY_RENDER_LIST_GET 0x20463u
#define KI_CB_GEOMETRY_LIST_SET 0x20464u
#define KI_CB_GEOMETRY_LIST_GET 0x20465u
#define KI_CB_GEOMETRY_LIST_CREATE 0x20466u
#define KI_CB_GEOMETRY_CREATE_PROC_GEOM 0x204C7u

/* Diagnostic of module 2 (0x20000012): an input list with an entry that holds no
 * primitive. */
#define KI_DIAG_GEOM_LIST_EMPTY_ENTRY 839u

/* The name of the module's procedural class of procedural geometry. */
#define KI_PROC_GEOM_CLASS_NAME "Procedural Geometry Class"

/* ---- primitive lists ------------------------------------------------------------------------- */
/* A list of the array's non-null primitives in array order (null when none). */
KI_API _pref *KiPrimitiveListCreate(KtNat32 count, KtPrim **prims);
/* Makes the list the current state's input list (the old render and shadow lists
 * go); a list with an entry that holds no primitive is refused (diagnostic 839,
 * 0x20000012) and nothing changes. */
KI_API KtStatus KiPrimitiveListSet(_pref *list);
/* The current state's input list, or null. */
KI_API _pref *KiPrimitiveListGet(void);
/* The render list (the shadow list in a shadow pass) of the current state, made
 * when needed; null on failure or when it is empty. Every successful call is one
 * use, given back with KiRenderPrimitiveListRelease. */
KI_API _pref *KiRenderPrimitiveListGet(void);
/* As KiRenderPrimitiveListGet, with the status: a failure (no memory, say) is told
 * apart from an empty list. *list is null unless the list was made. */
KI_API KtStatus KiRenderPrimitiveListFetch(_pref **list);
KI_API KtStatus KiRenderPrimitiveListRelease(void);
/* The concatenated base geometry (KiPrimitiveExpandBase) of the list's entries,
 * the handle node's first; null for a null list. */
KI_API _pref *KiPrimitiveListExpandBase(_pref *list, KtContents *contents, KtNat32 flags);

/* ---- procedural geometry --------------------------------------------------------------------- */
/* A procedural primitive of the module's procedural-geometry class whose interface
 * shader is the given one (the primitive owns it from then on: destroying the
 * primitive destroys the shader). Null for a null shader, when the class is
 * missing, or when no interfaces module can hold the shader. */
KI_API KtPrim *KiPrimitiveCreateProcGeom(void *interface_shader);

KI_END_DECLS

#endif /* KI_GEOM_LISTS_H */
