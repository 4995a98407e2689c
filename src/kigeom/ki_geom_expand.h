/*
 * ki_geom_expand.h - bounds, composite primitives (groups and instances),
 * primitive expansion and contraction, ancestry, and the expansion and
 * contraction of primitive reference lists. Included by kigeom.h.
 *
 * Renderers draw base geometry only: polygon and mesh primitives whose vertices
 * are in world space. Expansion turns everything else (groups, instances,
 * procedural primitives, poly-lines, meshes that carry a transform) into base
 * geometry, as a primitive reference list. It never changes the source: it
 * makes new primitives (marked TEMPORARY unless the flags say otherwise) or
 * references to existing ones.
 *
 * Results: a null list means the primitive is not expandable (or expansion
 * failed); a one-node list whose node holds no primitive means it expanded to
 * nothing. Lists made here are held by their last node, as
 * KiPrimitiveReferenceAppend holds them: the members run from the node after the
 * designating one round to the designating one, and lists given here (members of
 * composites, lists to expand) are read in that order. An ancestor list is the
 * exception: it is designated by its root's node (root, ..., parent).
 *
 * Expansion serialises on the module's expansion lock. An expander (a procedural
 * class's expand call-back, the surface expansion) runs inside it: a call of
 * KiPrimitiveExpand or KiPrimitiveContractRetained from inside an expansion on
 * the same thread is refused (null, diagnostic 1231) instead of deadlocking.
 */
#ifndef KI_GEOM_EXPAND_H
#define KI_GEOM_EXPAND_H

#include "kigeom.h"

KI_BEGIN_DECLS

/* ---- expansion flags ------------------------------------------------------------------------ */
#define KI_EXPAND_GEOMETRIC 0x1u           /* geometric expansion (surfaces) */
#define KI_EXPAND_RENDER 0x2u              /* render expansion: the shading needs are ORed in first */
#define KI_EXPAND_FULL 0x4u                /* expand again until nothing expands further */
#define KI_EXPAND_RETAIN 0x10u             /* keep the expansion on the source (`retained`) */
#define KI_EXPAND_PARENT 0x20u             /* every new result records its `parent` */
#define KI_EXPAND_KEEP_VERTEX_PROPS 0x40u  /* results keep every vertex property of the source */
#define KI_EXPAND_UV 0x80u                 /* texture-coordinate needs of the shading */
#define KI_EXPAND_UV_DERIVS 0x100u
#define KI_EXPAND_NOT_TEMPORARY 0x200u     /* results are not marked TEMPORARY */
#define KI_EXPAND_PASS_MATERIAL 0x400u     /* a composite hands its material to its members */
#define KI_EXPAND_REPLACE_MATERIAL 0x800u  /* ... also over a member's own */
#define KI_EXPAND_PASS_TEXSPACE 0x1000u    /* the same for texture spaces */
#define KI_EXPAND_REPLACE_TEXSPACE 0x2000u
#define KI_EXPAND_ROOT_ANCESTOR 0x4000u    /* `ancestors` holds the root primitive */
#define KI_EXPAND_ANCESTORS 0x8000u        /* `ancestors` holds the chain root, ..., parent */
#define KI_EXPAND_IN_PLACE 0x10000u        /* an untransformed mesh takes the contents in place */
#define KI_EXPAND_NO_POLY_LINES 0x20000u   /* poly-lines are not turned into polygons */
#define KI_EXPAND_FLATTEN 0x40000u         /* only groups, instances, complex procedurals expand */
#define KI_EXPAND_FLATTENING_PROC 0x80000u /* set while flattening expands a complex procedural */
#define KI_EXPAND_SHARE_MEMBERS 0x100000u  /* composite members are referenced, not copied */

/* Call-back ids of the module's expansion functions. */
#define KI_CB_GEOMETRY_EXPAND 0x20497u
#define KI_CB_GEOMETRY_CONTRACT 0x20496u
#define KI_CB_GEOMETRY_CONTRACT_RETAINED 0x20495u
#define KI_CB_GEOMETRY_EXPAND_UPDATE 0x20494u
#define KI_CB_GEOMETRY_EXPAND_UPDATE_PROCEDURAL 0x20493u
#define KI_CB_GEOMETRY_EXPAND_BASE 0x20492u
#define KI_CB_GEOMETRY_BOUNDS_RESET 0x2045Eu

/* Diagnostics of expansion. */
#define KI_DIAG_GEOM_EXPAND_NO_MEMORY 104u   /* 0x20000006, "KiPrimitiveExpand" */
#define KI_DIAG_GEOM_EXPAND_BASE_NONE 1178u  /* 0x20000000, the primitive */
#define KI_DIAG_GEOM_EXPAND_REENTERED 1231u  /* 0x20000012, "KiPrimitiveExpand" or "KiPrimitiveContractRetained" */
#define KI_DIAG_GEOM_EXPAND_CYCLE 1232u      /* 0x20000000, the primitive that contains itself */

/* ---- bounds ---------------------------------------------------------------------------------- */
/* The primitive's `bounds` (6 floats: x min, x max, y min, y max, z min, z max);
 * a procedural primitive's class is asked first unless its bounds stand
 * (KI_PRIM_FLAG_BOUNDS_VALID). 0x10 for a null argument. */
KI_API KtStatus KiPrimitiveGetBounds(KtPrim *prim, KtFloat *bounds);
/* Stores the primitive's bounds and invalidates the scene bounds; 0x10 for null. */
KI_API KtStatus KiPrimitiveSetBounds(KtPrim *prim, const KtFloat *bounds);
/* The scene bounds: computed from the current geometry state's list (the render
 * list in context 1, else the input list) unless they are valid. Without a list
 * 0x20000012 is ORed in and the stored box is still given. */
KI_API KtStatus KiBoundsGet(KtFloat *bounds);
KI_API KtStatus KiBoundsSet(const KtFloat *bounds);
/* Invalidates the scene bounds (unless they are locked); 0. */
KI_API KtStatus KiBoundsReset(void);
/* A true flag locks the scene bounds against invalidation (counted), a false one
 * gives back one lock; 0. */
KI_API KtStatus KsBoundsLock(KtBoolean lock);

/* ---- composites -------------------------------------------------------------------------------- */
/* A group (type 9) or an instance (type 10) holding a new list with a reference to
 * each primitive of the given list (may be null: no members), in list order. */
KI_API KtPrim *KiPrimitiveCreateGroup(_pref *members);
KI_API KtPrim *KiPrimitiveCreateInstance(_pref *members);

/* ---- expansion ---------------------------------------------------------------------------------- */
/* The primitive's expansion with the contents (null: each expander's default) and
 * flags (KI_EXPAND_*); see the header's comment for the results. */
KI_API _pref *KiPrimitiveExpand(KtPrim *prim, KtContents *contents, KtNat32 flags);
/* Base geometry of one primitive, always full and retained; diagnostic 1178 when
 * it yields nothing. */
KI_API _pref *KiPrimitiveExpandBase(KtPrim *prim, KtContents *contents, KtNat32 flags);
/* The bookkeeping of one expansion result (parent, marks, ownership, tag,
 * ancestors) under the flags of the expansion running on this thread; `made` is
 * non-zero for a primitive the expander has just created. 0x20000012 for null. */
KI_API KtStatus KiPrimitiveExpandUpdate(KtPrim *source, KtPrim *result, KtBoolean made);
/* Tags a result of a procedural expansion by (source, key) and calls the
 * procedural-expansion-update hook (0x204C4); with `replace` a new tag is handed
 * out for the key. 0x20000012 when an argument is null. */
KI_API KtStatus KiPrimitiveExpandUpdateProcedural(KtPrim *source, KtPrim *result, void *key, KtBoolean replace);
/* Destroys the primitive when it is TEMPORARY; 0 otherwise. */
KI_API KtStatus KiPrimitiveContract(KtPrim *prim);
/* Gives up one use of the primitive's retained expansion; the last use releases it
 * while control 0x2000B is true. */
KI_API KtStatus KiPrimitiveContractRetained(KtPrim *prim);

/* ---- ancestry -------------------------------------------------------------------------------------- */
/* The list-form ancestors (root's node designates the ring: root, ..., parent), or
 * a shallow copy with `copy`; null unless the primitive has list-form ancestors. */
KI_API _pref *KiPrimitiveGetAncestors(KtPrim *prim, KtBoolean copy);
/* Sets `ancestors` from the typed value (pointing at a list or a primitive); with
 * `list_form` the primitive is marked KI_PRIM_FLAG_EXPANDED_ANCESTORS. The old
 * list's nodes are freed. */
KI_API KtStatus KiPrimitiveSetAncestors(KtPrim *prim, const _data *value, KtBoolean list_form);
/* The root ancestor, or null. */
KI_API KtPrim *KiPrimitiveGetRootParent(KtPrim *prim);
/* *is = 1 when the candidate is in the primitive's ancestor list, else 0;
 * 0x40000012 for null arguments or a primitive without list-form ancestors. */
KI_API KtStatus KiPrimitiveIsAncestor(KtPrim *candidate, KtPrim *prim, KtBoolean *is);

/* ---- reference lists ------------------------------------------------------------------------------ */
/* A new list of each member's expansion (or the member itself when it does not
 * expand), in member order; null for a null list. */
KI_API _pref *KiPrimitiveReferenceExpand(_pref *list, KtNat32 flags);
/* Empties the list: every node freed, TEMPORARY primitives destroyed; 0. */
KI_API KtStatus KiPrimitiveReferenceContract(_pref *list);
/* KiPrimitiveContractRetained of every member; ORed statuses. */
KI_API KtStatus KiPrimitiveReferenceContractRetained(_pref *list);

KI_END_DECLS

#endif /* KI_GEOM_EXPAND_H */
