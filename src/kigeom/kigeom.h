/*
 * kigeom.h - the geometry module (2): primitives, polygons, edges and vertices
 * as blocks of declared properties, the contents that lay those blocks out,
 * property declaration and call-backs, primitive flags, tags, primitive
 * reference lists and length units.
 *
 * Every value a primitive, polygon, edge or vertex carries is a declared
 * property addressed by a property code: the entity kind in bits 8 to 10
 * (1 primitive, 2 polygon, 3 edge, 4 vertex) and the property index (0 to 127)
 * in bits 0 to 7. A contents holds one layout per kind: which properties an
 * entity block carries and at which byte offset. Contents are made once per
 * distinct set of properties, shared, and live as long as the module.
 *
 * A property read answers a typed value holding a pointer: into the entity's
 * block when the contents store the property, otherwise to its default value,
 * computed into storage of the calling thread and valid until the same default
 * is computed again on that thread. Setting a property the contents lack moves
 * the primitive to contents that hold it.
 */
#ifndef KI_KIGEOM_H
#define KI_KIGEOM_H

#include "ki_types.h"
#include "ki_kernel.h"
#include "ki_freelist.h"

#define KI_MODULE_GEOMETRY 2u

/* ---- entity kinds and property codes -------------------------------------------------- */
#define KI_ENTITY_PRIMITIVE 1u
#define KI_ENTITY_POLYGON 2u
#define KI_ENTITY_EDGE 3u
#define KI_ENTITY_VERTEX 4u

#define KI_PROPERTY_LIMIT 128u
#define KI_PROPERTY_CODE(kind, index) ((KtNat32)(((KtNat32)(kind) << 8) | ((KtNat32)(index) & 0xFFu)))
#define KI_PROPERTY_KIND(code) (((KtNat32)(code) >> 8) & 0x7u)
#define KI_PROPERTY_INDEX(code) ((KtNat32)(code) & 0xFFu)

/* Selection of entity kinds by bit (KiContentsUnionContents, IsSubset, GetEntitySize). */
#define KI_CONTENTS_PRIMITIVE 0x1u
#define KI_CONTENTS_POLYGON 0x2u
#define KI_CONTENTS_EDGE 0x4u
#define KI_CONTENTS_VERTEX 0x8u
#define KI_CONTENTS_ALL 0xFu

/* Standard primitive properties. */
#define KI_PRIM_PROPERTY_CONTENTS 0x101u       /* header word, no storage */
#define KI_PRIM_PROPERTY_FLAGS 0x102u          /* header word, no storage */
#define KI_PRIM_PROPERTY_ID 0x104u
#define KI_PRIM_PROPERTY_NEXT 0x105u           /* mandatory */
#define KI_PRIM_PROPERTY_POLYS 0x106u
#define KI_PRIM_PROPERTY_PARENT 0x107u
#define KI_PRIM_PROPERTY_NPOLYS 0x109u
#define KI_PRIM_PROPERTY_VERTS 0x10Au
#define KI_PRIM_PROPERTY_BOUNDS 0x10Bu         /* 6 KtFloat: x min, x max, y min, y max, z min, z max */
#define KI_PRIM_PROPERTY_EDGES 0x10Cu
#define KI_PRIM_PROPERTY_NVERTS 0x10Du
#define KI_PRIM_PROPERTY_NEDGES 0x10Eu
#define KI_PRIM_PROPERTY_MATERIAL 0x10Fu       /* declared by the shading module */
#define KI_PRIM_PROPERTY_TEXSPACE 0x110u       /* declared by the shading module */
#define KI_PRIM_PROPERTY_TRANSFORM 0x123u      /* declared by the transforms module */
#define KI_PRIM_PROPERTY_PREFS 0x124u
#define KI_PRIM_PROPERTY_NPREFS 0x125u
#define KI_PRIM_PROPERTY_PROCCLASS 0x127u
#define KI_PRIM_PROPERTY_PROCDATA 0x128u
#define KI_PRIM_PROPERTY_RETAINED 0x129u
#define KI_PRIM_PROPERTY_LINE_WIDTH 0x12Bu
#define KI_PRIM_PROPERTY_ANCESTORS 0x144u
#define KI_PRIM_PROPERTY_TAG 0x145u            /* mandatory */
#define KI_PRIM_PROPERTY_INTERNAL_FLAGS 0x14Fu

/* Standard polygon properties. */
#define KI_POLY_PROPERTY_PRIM 0x201u
#define KI_POLY_PROPERTY_VREFS 0x202u          /* mandatory */
#define KI_POLY_PROPERTY_VREFSCLIP 0x203u
#define KI_POLY_PROPERTY_NEXT 0x204u
#define KI_POLY_PROPERTY_NVERTS 0x205u
#define KI_POLY_PROPERTY_PLANE 0x206u          /* 4 KtFloat: a, b, c, d */
#define KI_POLY_PROPERTY_PLANEPTR 0x207u
#define KI_POLY_PROPERTY_PREV 0x208u
#define KI_POLY_PROPERTY_AREA 0x209u
#define KI_POLY_PROPERTY_CENTRE 0x20Au
#define KI_POLY_PROPERTY_FLAGS 0x20Bu
#define KI_POLY_PROPERTY_EDGES 0x211u
#define KI_POLY_PROPERTY_SQRTAREA 0x215u
#define KI_POLY_PROPERTY_ANGLE 0x216u

/* Standard edge properties. */
#define KI_EDGE_PROPERTY_NEXT 0x301u           /* mandatory */
#define KI_EDGE_PROPERTY_FLAGS 0x302u          /* mandatory */
#define KI_EDGE_PROPERTY_VREFS 0x303u          /* mandatory */
#define KI_EDGE_PROPERTY_POLYS 0x304u          /* 2 pointers */
#define KI_EDGE_PROPERTY_LENGTH 0x305u
#define KI_EDGE_PROPERTY_CENTRE 0x306u
#define KI_EDGE_PROPERTY_EDGES 0x307u          /* 2 pointers */
#define KI_EDGE_PROPERTY_VREFSCLIP 0x308u      /* mandatory */

/* Standard vertex properties. */
#define KI_VERT_PROPERTY_WORLD 0x401u          /* mandatory, 3 KtFloat */
#define KI_VERT_PROPERTY_NEXT 0x402u           /* mandatory */
#define KI_VERT_PROPERTY_SCREEN 0x403u
#define KI_VERT_PROPERTY_COLOUR 0x404u
#define KI_VERT_PROPERTY_COVERT 0x405u
#define KI_VERT_PROPERTY_NORMAL 0x406u
#define KI_VERT_PROPERTY_PARAMETRICCOORDS 0x407u
#define KI_VERT_PROPERTY_PARAMETRICCHANGE 0x408u
#define KI_VERT_PROPERTY_PARAMETRICDERIVS 0x409u
#define KI_VERT_PROPERTY_TEXCOORDS 0x40Au
#define KI_VERT_PROPERTY_TRANSPARENCY 0x40Bu
#define KI_VERT_PROPERTY_FLAGS 0x40Cu
#define KI_VERT_PROPERTY_PARAMETRICDERIVS2 0x413u
#define KI_VERT_PROPERTY_GAUSSIAN_CURVATURE 0x414u
#define KI_VERT_PROPERTY_MEAN_CURVATURE 0x415u
#define KI_VERT_PROPERTY_ABSOLUTE_CURVATURE 0x416u
#define KI_VERT_PROPERTY_MINIMUM_CURVATURE 0x417u
#define KI_VERT_PROPERTY_MAXIMUM_CURVATURE 0x418u

/* ---- property call-back kinds (KiPropertySetCallBack) --------------------------------- */
/* Kinds 1-20: five roles per entity kind, groups in the order primitive, polygon,
 * edge, vertex. */
#define KI_PROPERTY_CB_COPY 1u
#define KI_PROPERTY_CB_CREATE 2u
#define KI_PROPERTY_CB_DEBUG 3u
#define KI_PROPERTY_CB_DEFAULT 4u
#define KI_PROPERTY_CB_DESTROY 5u
#define KI_PROPERTY_CB_GROUP(entity_kind, role) ((KtNat32)(((entity_kind) - 1u) * 5u + (role)))
#define KI_PROPERTY_CB_INTERPOLATION 21u
/* Kinds 28-43: four I/O roles, each for primitive, polygon, vertex, edge in that order. */
#define KI_PROPERTY_CB_READ 28u
#define KI_PROPERTY_CB_WRITE 32u
#define KI_PROPERTY_CB_KSA_READ 36u
#define KI_PROPERTY_CB_KSA_WRITE 40u

/* Vertex interpolation markers (the value of call-back kind 21); any other value is
 * a custom function. */
#define KI_INTERP_NONE 0u
#define KI_INTERP_COPY 1u       /* copied from the source vertex of greatest weight */
#define KI_INTERP_LINEAR 2u     /* weighted sum of floats */
#define KI_INTERP_NORMALISE 3u  /* weighted sum, then renormalised 3-vectors */
#define KI_INTERP_MARKER(m) ((KtFunc)(uintptr_t)(m))

/* ---- primitive flags ------------------------------------------------------------------ */
typedef KtNat32 KtPrimFlag;

#define KI_PRIM_TYPE_MASK 0xFu
#define KI_PRIM_FLAG_CONVEX 0x10u
#define KI_PRIM_FLAG_HOLES 0x20u
#define KI_PRIM_FLAG_SIDEDNESS 0x40u
#define KI_PRIM_FLAG_TRIANGULATED 0x80u
#define KI_PRIM_FLAG_EDGES 0x100u
#define KI_PRIM_FLAG_TRANSFORMED 0x200u
#define KI_PRIM_FLAG_TEMPORARY 0x400u
#define KI_PRIM_FLAG_OPEN 0x800u
#define KI_PRIM_FLAG_PROTECTED 0x1000u
#define KI_PRIM_FLAG_RETAINED 0x2000u
#define KI_PRIM_FLAG_NO_SHADOW_CAST 0x4000u
#define KI_PRIM_FLAG_NO_SHADOW_RECEIVE 0x8000u
#define KI_PRIM_FLAG_BACKDROP 0x10000u
#define KI_PRIM_FLAG_BOUNDS_VALID 0x20000u
#define KI_PRIM_FLAG_MARKED 0x40000u
#define KI_PRIM_FLAG_RP_GENERATED 0x80000u
#define KI_PRIM_FLAG_DIRECT_REMOVED 0x100000u
#define KI_PRIM_FLAG_AREA_DIRECT_REMOVED 0x200000u
#define KI_PRIM_FLAG_VISITED 0x400000u
#define KI_PRIM_FLAG_EXPANDED_ANCESTORS 0x800000u
#define KI_PRIM_FLAG_CONSISTENT 0x1000000u
#define KI_PRIM_FLAG_COPIED 0x2000000u
#define KI_PRIM_FLAG_COPIED_INTERNAL 0x4000000u
#define KI_PRIM_FLAG_FLATTENED 0x8000000u
#define KI_PRIM_FLAG_COMPLEX_PROCEDURAL 0x10000000u
#define KI_PRIM_FLAG_NO_LOCAL_TRANSFORM 0x20000000u
#define KI_PRIM_FLAG_SUPPORT_PLANE 0x40000000u
#define KI_PRIM_FLAG_EMPIRICAL 0x80000000u

/* Primitive types (the low four bits of the flag word). */
#define KI_PRIM_TYPE_UNSPECIFIED 0u
#define KI_PRIM_TYPE_POLYGON 1u
#define KI_PRIM_TYPE_POLYGON_2 2u
#define KI_PRIM_TYPE_MESH 3u
#define KI_PRIM_TYPE_MESH_2 4u
#define KI_PRIM_TYPE_POLY_LINE 5u
#define KI_PRIM_TYPE_POLY_LINE_SET 6u
#define KI_PRIM_TYPE_GROUP 9u
#define KI_PRIM_TYPE_INSTANCE 10u
#define KI_PRIM_TYPE_SURFACE 12u
#define KI_PRIM_TYPE_PROCEDURAL 15u

/* ---- control keys --------------------------------------------------------------------- */
#define KI_CONTROL_EXPANSION_CONTENTS 0x20001u      /* KtGenericPtr, null */
#define KI_CONTROL_PLANE_TOLERANCE 0x20002u         /* KtDouble, 1e-15 */
#define KI_CONTROL_NORMAL_TOLERANCE 0x20003u        /* KtDouble, 1e-4 */
#define KI_CONTROL_UNITS_SCALE 0x20004u             /* KtFloat, scale of the current units */
#define KI_CONTROL_UNITS 0x20005u                   /* KtEnum, 6 (metres) */
#define KI_CONTROL_CREASE_ANGLE 0x20006u            /* KtDouble, 80 degrees, kept in 0..180 */
#define KI_CONTROL_NORMAL_RESET_MODE 0x20007u       /* KtBitfield, 1 */
#define KI_CONTROL_REVERSE_MIRRORED 0x20008u        /* KtBoolean, false */
#define KI_CONTROL_EXPANSION_FLAGS 0x20009u         /* KtBitfield, 0x1400 */
#define KI_CONTROL_GROUP_PRIMITIVE_TAG_SHARE 0x2000Au /* KtBoolean, false */
#define KI_CONTROL_CONTRACT_GEOMETRY 0x2000Bu       /* KtBoolean, true */
#define KI_CONTROL_WRITE_CONTENTS 0x2000Cu          /* KtGenericPtr, null */
#define KI_CONTROL_GEOMETRY_SPARE 0x2000Du          /* KtBitfield, 0: kept and returned */
#define KI_CONTROL_PREF_WRITE_MODE 0x2000Eu         /* KtBitfield, 2 */
#define KI_CONTROL_DISPLAY_UNITS 0x20040u           /* KtEnum, 9 (none) */

/* ---- call-back ids -------------------------------------------------------------------- */
#define KI_CB_GEOMETRY_PROPERTY_ENQUIRE 0x20001u
#define KI_CB_GEOMETRY_EXPANSION_VETO 0x20002u      /* hook: (KtPrim *) -> non-zero vetoes */
#define KI_CB_GEOMETRY_API_FIRST 0x20400u
#define KI_CB_GEOMETRY_API_LAST 0x204C7u
#define KI_CB_GEOMETRY_PROCEDURAL_UPDATE 0x204C4u   /* hook */

/* ---- units ------------------------------------------------------------------------------ */
#define KI_UNITS_INCHES 0u
#define KI_UNITS_FEET 1u
#define KI_UNITS_YARDS 2u
#define KI_UNITS_MILES 3u
#define KI_UNITS_MILLIMETRES 4u
#define KI_UNITS_CENTIMETRES 5u
#define KI_UNITS_METRES 6u
#define KI_UNITS_KILOMETRES 7u
#define KI_UNITS_CURRENT 9u      /* as a look-up key: the current unit; as display units: none */
#define KI_UNITS_NANOMETRES 11u
#define KI_UNITS_MICROMETRES 12u
#define KI_UNITS_APPLICATION 33u

/* Diagnostics of module 2. */
#define KI_DIAG_GEOM_BAD_TYPE 358u
#define KI_DIAG_GEOM_BAD_COUNT 359u
#define KI_DIAG_GEOM_INDEX_RANGE 519u
#define KI_DIAG_GEOM_INDEX_USED 520u
#define KI_DIAG_GEOM_PROTECTED 483u
#define KI_DIAG_GEOM_UNKNOWN_UNITS 904u
#define KI_DIAG_GEOM_SMALL_SCALE 905u

/* ---- types ---------------------------------------------------------------------------------- */
typedef struct _KtContents KtContents;
typedef struct _KtPolygon KtPolygon; /* a polygon's property block */
typedef struct _KtEdge KtEdge;       /* an edge's property block */
typedef struct _KtVert KtVert;       /* a vertex's property block */

/* A primitive: a fixed header and a property block laid out by its contents. */
typedef struct _prim {
  KtContents *contents;    /* never null after creation */
  void *properties;        /* the primitive's property block */
  KtPrimFlag flags;        /* type in bits 0-3, flag bits above */
  KtNat32 retained_users;  /* expansions sharing the retained expansion */
  void *unknown_data;      /* archive content kept for writing back */
} _prim;
typedef _prim KtPrim;

/* A primitive reference list: a ring of {next, primitive} nodes held by one of its
 * nodes (the one appended last); an empty list is null. */
typedef _KtGenericReference _pref;

/* Property call-backs. P is the primitive owning the entity, B the entity block (a
 * primitive's own property block for primitive properties), K the kind index 0-3
 * and I the property index. */
typedef KtStatus (*KtPropertyCreateFunc)(KtPrim *prim, void *block, KtNat32 kind_index, KtNat32 index);
typedef KtPropertyCreateFunc KtPropertyDestroyFunc;
typedef KtStatus (*KtPrimPropertyDefaultFunc)(KtPrim *prim, _data *value);
typedef KtStatus (*KtEntityPropertyDefaultFunc)(KtPrim *prim, void *block, _data *value);
typedef KtStatus (*KtPrimPropertyCopyFunc)(KtPrim *source, KtPrim *target);
typedef KtStatus (*KtEntityPropertyCopyFunc)(KtPrim *source, void *source_block, KtPrim *target,
                                             void *target_block);
typedef KtStatus (*KtPrimPropertyStreamFunc)(KtPrim *prim, void *stream);
typedef KtStatus (*KtEntityPropertyStreamFunc)(KtPrim *prim, void *block, void *stream);

/* Vertex interpolation: D = the weighted combination of the n vertices V of the
 * source primitive (null: the primitive itself). */
typedef KtStatus (*KtVertexInterpolateFunc)(KtPrim *prim, KtPrim *source, KtNat32 count, KtVert **vertices,
                                            const KtFloat *weights, KtVert *destination);
/* A property's own interpolation function. */
typedef KtStatus (*KtVertexCustomInterpolateFunc)(KtPrim *prim, KtNat32 count, KtVert **vertices,
                                                  const KtFloat *weights, KtVert *destination);

/* ---- the module entry ------------------------------------------------------------------------- */
KI_API KtStatus KiEntryGeometry(KtNat32 query, _data *answer);

/* ---- property declaration and call-backs ------------------------------------------------------- */
/* Names are "<module directory>:<name>:<code in decimal>"; the number fixes the
 * index, a missing number (or 0) takes the kind's next automatic index. Answer the
 * code, or 0 when the declaration is refused. */
KI_API KtNat32 KiPrimitiveDeclareProperty(const char *name, KtType type, KtNat32 count);
KI_API KtNat32 KiPolygonDeclareProperty(const char *name, KtType type, KtNat32 count);
KI_API KtNat32 KiEdgeDeclareProperty(const char *name, KtType type, KtNat32 count);
KI_API KtNat32 KiVertexDeclareProperty(const char *name, KtType type, KtNat32 count);
/* Installs one call-back of a declared property; the call-back kind must belong to
 * the property's entity kind (else 2). */
KI_API KtStatus KiPropertySetCallBack(KtNat32 code, KtNat32 kind, KtFunc function);
/* The declared name (module-owned), type, count and size in bytes of a property;
 * 2 when the code is not a declared property. */
KI_API KtStatus KiPropertyEnquire(KtNat32 code, const char **name, KtType *type, KtNat32 *count,
                                  KtNat32 *size);

/* ---- contents ----------------------------------------------------------------------------------- */
KI_API KtContents *KiContentsMatch(KtNat32 count, const KtNat32 *codes);
KI_API KtContents *KiContentsUnion(KtContents *contents, KtNat32 count, const KtNat32 *codes);
KI_API KtContents *KiContentsSubtract(KtContents *contents, KtNat32 count, const KtNat32 *codes);
KI_API KtContents *KiContentsUnionContents(KtContents *a, KtContents *b, KtNat32 kinds);
KI_API KtBoolean KiContentsIsSubset(KtContents *a, KtContents *b, KtNat32 kinds);
KI_API KtInt32 KiContentsFindOffset(KtContents *contents, KtNat32 code);
KI_API KtNat32 KiContentsGetEntitySize(KtContents *contents, KtNat32 kinds);
KI_API KtContents *KiContentsGetDefault(void);
KI_API KtStatus KiContentsSetDefault(KtContents *contents);
KI_API KtVertexInterpolateFunc KiContentsGetVertexInterpolateFunc(KtContents *contents);
KI_API KtNat32 KiContentsGetId(KtContents *contents);
/* Every present property code of the contents (the default contents for null), kinds
 * in order, indexes increasing. The array belongs to the calling thread and is
 * reused by its next call. */
KI_API KtStatus KiPropertiesMatch(KtContents *contents, KtNat32 *count, KtNat32 **codes);
/* Turns contents made by a faceting worker thread into contents of the shared lists:
 * stored through the slot when given, else the thread's blocks are handed over. */
KI_API KtStatus KiContentsThreadMerge(KtContents **slot, KtContents *contents);
KI_API KtStatus KiContentsDebug(void);

/* ---- primitives ----------------------------------------------------------------------------------- */
KI_API KtPrim *KiPrimitiveCreate(KtContents *contents, KtPrimFlag flags);
KI_API KtStatus KiPrimitiveDestroy(KtPrim *prim);
KI_API KtStatus KiPrimitiveGetProperty(KtPrim *prim, KtNat32 code, _data *value);
/* The value's pointer designates the new value. */
KI_API KtStatus KiPrimitiveSetProperty(KtPrim *prim, KtNat32 code, const _data *value);
KI_API KtStatus KiPrimitiveResetProperty(KtPrim *prim, KtNat32 code);
KI_API KtStatus KiPrimitiveDebug(KtPrim *prim);
/* A primitive with its polygons, edges, vertices and references on an object
 * stream (the object I/O manager's stream handle), and back. */
KI_API KtStatus KiPrimitiveWrite(KtPrim *prim, void *stream);
KI_API KtPrim *KiPrimitiveRead(void *stream);
KI_API KtContents *KiPrimTypeGetDefaultContents(KtNat32 type);

/* ---- primitive flags -------------------------------------------------------------------------------- */
KI_API KtPrimFlag KiPrimitiveGetFlags(KtPrim *prim);
KI_API KtStatus KiPrimitiveSetFlags(KtPrim *prim, KtPrimFlag flags);
KI_API KtStatus KiPrimitiveSetSidedness(KtPrim *prim, KtBoolean sidedness);
KI_API KtBoolean KiPrimitiveGetSidedness(KtPrim *prim);
KI_API KtStatus KiPrimitiveSetShadowCast(KtPrim *prim, KtBoolean casts);
KI_API KtBoolean KiPrimitiveGetShadowCast(KtPrim *prim);
KI_API KtStatus KiPrimitiveSetShadowReceive(KtPrim *prim, KtBoolean receives);
KI_API KtBoolean KiPrimitiveGetShadowReceive(KtPrim *prim);
KI_API KtStatus KiPrimitiveSetBackDrop(KtPrim *prim, KtBoolean backdrop);
KI_API KtBoolean KiPrimitiveGetBackDrop(KtPrim *prim);
KI_API KtStatus KiPrimitiveSetInternalFlags(KtPrim *prim, KtBitfield flags);
KI_API KtBitfield KiPrimitiveGetInternalFlags(KtPrim *prim);
KI_API KtStatus KiPrimitiveSetContents(KtPrim *prim, KtContents *contents);
KI_API KtContents *KiPrimitiveGetContents(KtPrim *prim);

/* ---- tags ------------------------------------------------------------------------------------------- */
KI_API KtStatus KiPrimitiveSetTag(KtPrim *prim, KtNat32 tag);
KI_API KtNat32 KiPrimitiveGetTag(KtPrim *prim);
KI_API KtNat32 KiPrimitiveTagGenerate(void);
KI_API KtStatus KiPrimitiveTagSetSeed(KtNat32 seed);
KI_API KtStatus KiPrimitiveTagReset(void);

/* ---- primitive reference lists ----------------------------------------------------------------------- */
KI_API _pref *KiPrimitiveReferenceCreate(KtPrim *prim);
/* With the flag every primitive is destroyed too. */
KI_API KtStatus KiPrimitiveReferenceDestroy(_pref *list, KtBoolean destroy);
/* With the flag every member is a copy of its primitive (needs primitive copying). */
KI_API _pref *KiPrimitiveReferenceCopy(_pref *list, KtBoolean copy);
KI_API _pref *KiPrimitiveReferenceAppend(_pref *list, _pref *other);
KI_API _pref *KiPrimitiveReferenceRemove(_pref *list, _pref **node);
KI_API _pref *KiPrimitiveReferenceDebug(_pref *list);
/* The two words of a node: its primitive and the next node (null for no node; the
 * setters answer 0x20000012 for no node). */
KI_API KtPrim *KiPrimitiveReferenceGetPrim(_pref *node);
KI_API KtStatus KiPrimitiveReferenceSetPrim(_pref *node, KtPrim *prim);
KI_API _pref *KiPrimitiveReferenceGetNext(_pref *node);
KI_API KtStatus KiPrimitiveReferenceSetNext(_pref *node, _pref *next);

/* ---- vertex interpolation ------------------------------------------------------------------------------- */
KI_API KtStatus KiVertexInterpolate(KtPrim *prim, KtPrim *source, KtNat32 count, KtVert **vertices,
                                    const KtFloat *weights, KtVert *destination);

/* ---- units ------------------------------------------------------------------------------------------------ */
/* Multiply the float by the current unit's scale (units to metres), its inverse, its
 * square or its inverse square. */
KI_API KtStatus KiUnitsLinearScale(KtFloat *value);
KI_API KtStatus KiUnitsInverseLinearScale(KtFloat *value);
KI_API KtStatus KiUnitsSquareScale(KtFloat *value);
KI_API KtStatus KiUnitsInverseSquareScale(KtFloat *value);
/* which 0: {KtFloat, scale}, 1: {KtFloat, inverse scale} of the unit (9: the current). */
KI_API KtStatus KiUnitsGetArg(KtEnum units, KtNat32 which, void *unused, _data *value);

/* Polygons, edges, vertices, their references, copying and mesh edges. */
#include "ki_geom_entities.h"

/* Geometry states, elements, queries and subscribers; procedural classes. */
#include "ki_geom_state.h"

/* Bounds, composites, expansion and contraction, ancestry. */
#include "ki_geom_expand.h"

/* The input, render and shadow primitive lists; procedural geometry. */
#include "ki_geom_lists.h"

/* The properties of surface objects and a primitive's surface contents. */
#include "ki_geom_surface.h"

#endif /* KI_KIGEOM_H */
