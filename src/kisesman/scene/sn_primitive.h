/*
 * sn_primitive.h - the primitive entity: geometry (one primitive, a primitive list,
 * a directory of further primitive entities or a pre-defined shape) living in the
 * entity tree, handed to renderers as one procedural primitive. Not part of the call
 * interface.
 */
#ifndef KI_SN_PRIMITIVE_H
#define KI_SN_PRIMITIVE_H

#include "kixform.h"
#include "scene/sn_primlist.h"
#include "sn_entities.h"

/* Kinds of geometry a primitive entity holds. */
constexpr KtNat32 kSnPrimPreDefined = 1, kSnPrimSingle = 2, kSnPrimList = 3, kSnPrimDirectory = 4;
/* Record flags: only the low 16 bits are kept in files. */
constexpr KtNat32 kSnPrimDisabled = 0x1, kSnPrimHoldsDirectly = 0x2;
/* Update bits, cleared by the next update. */
constexpr KtNat32 kSnPrimTransformChanged = 0x10000, kSnPrimContentsChanged = 0x20000;
/* Geometry ids 1-252 name pre-defined shapes; users choose 253 and up. */
constexpr KtNat32 kSnPrimLastPreDefined = 252;

/* Class variables of primitive entities. */
constexpr KtNat32 kSnPrimVarGeometry = 0xA00002, kSnPrimVarMaterial = 0xA00003, kSnPrimVarTextureSpace = 0xA00004,
                  kSnPrimVarGeometryId = 0xA08005, kSnPrimVarRadiosity = 0xA00006, kSnPrimVarTransform = 0xA08007,
                  kSnPrimVarPayload = 0xA00008, kSnPrimVarBounds = 0xA00009, kSnPrimVarFlags = 0xA0C001;

struct KtPrimitiveData {
  KtPrim *geometry;        // the procedural primitive made for the entity, or null
  _KtEntity *owner;        // null while the record is destroyed
  _KtEntity *material;     // association entities, or null
  _KtEntity *texture_space;
  _KtEntity *radiosity;
  KtTransform transform;   // the entity's own transform, or null
  KtNat32 kind;
  union {
    uintptr_t index;       // pre-defined
    KtPrim *prim;          // single
    _pref *list;           // list
    KtDirectory *dir;      // directory
  } payload;
  KtNat32 references;      // 1, plus 1 while the geometry primitive exists
  KtNat32 geometry_id;
  KtNat32 flags;
  KtNat32 update_bits;
  void *unknown_elements;
};

/* A record of the kind (1 to 4; a directory record with its empty directory) owned by
 * the entity, for the stored forms to fill; null without memory or for another kind.
 * Discarding destroys what it holds. */
KtPrimitiveData *ks_sn_primitive_record_new(KtNat32 kind, _KtEntity *owner);
KtStatus ks_sn_primitive_record_discard(KtPrimitiveData *record);
/* The class's save and restore call-backs (the entity-stream form). */
KtStatus sn_primitive_save(_KtEntity *entity, void *data, void *stream);
KtStatus sn_primitive_restore(_KtEntity *entity, void *stream, void **data);
/* Declares the "PrimitiveEntity" archive element. */
KtStatus ks_sn_prim_declare_ksa_interpreters(void);

/* Kind 4 takes an entity reference list (freed, not its entities); the others their
 * payload as given. Null when nothing could be made. */
_KtEntity *ks_sn_primitive_create(const char *name, KtNat32 kind, void *payload);
/* Brings a geometry primitive's associations up to date; 0x08000000 when something
 * changed. With wanted bit 0x20000 the primitives under it follow. */
KtStatus ks_sn_primitive_update(KtPrim *prim, _KtEntity *context, _KtMask mask, KtNat32 wanted);
/* The entity of a class that a geometry primitive stands for: 0 or 10 the primitive
 * entity, 3 or 15 its material, 13 its texture space, 16 its radiosity reference,
 * any other class the primitive entity's nearest ancestor of that class. */
_KtEntity *ks_sn_primitive_get_entity(KtPrim *prim, KtNat32 type);
/* Takes 1 to 20 property codes (the array ends with 0) out of the primitive's
 * contents; 0x20000012 and no change for none or more. */
KtStatus ks_sn_primitive_remove_props(KtPrim *prim, const KtNat32 *codes);
/* The name of the primitive's material entity in plain text, in a 256-byte block the
 * caller frees with KiDeallocate (empty for a null primitive, 0x20000012 without a
 * material entity). The material argument is not used. */
KtStatus ks_sn_primitive_get_material_name_from_entity(KtPrim *prim, void *material, char **name);
/* The record behind an entity geometry primitive, or null. */
KtPrimitiveData *ks_sn_primitive_record_of(KtPrim *prim);

/* Associations of any primitive (the "entities" property and the tables). Mode 0
 * keeps a table for each of material, texture space and radiosity reference in the
 * mask and drops the others, and stores the mask; other modes act on the tables of
 * the mask's classes: 3 empties them first, bit 0x2 destroys, bit 0x1 makes one. */
KtStatus ks_sn_prim_enable_entity_associations(_KtMask mask, KtNat32 mode);
_KtMask ks_sn_prim_entity_associations(void);
KtBoolean ks_sn_prim_association_table_exists(KtNat32 type);
/* Associates an entity (or, with null, clears the slot of the class type). */
KtStatus ks_sn_primitive_set_entity(KtPrim *prim, KtNat32 type, _KtEntity *entity);
/* Copies what the entity stands for into the primitive and names it in the primitive's
 * slot (with null, clears the slot of the class type), without the tables. */
KtStatus ks_sn_primitive_apply_entity(KtPrim *prim, KtNat32 type, _KtEntity *entity);
/* The entity in a slot of a primitive's "entities" property, or null. */
_KtEntity *ks_sn_primitive_get_slot_entity(KtPrim *prim, KtNat32 type);
/* Brings a primitive's associated material, texture space and radiosity refinement
 * up to date (the slots whose classes are in the mask), adding their change bits. */
KtStatus ks_sn_prim_assoc_update(KtPrim *prim, _KtEntity *context, _KtMask mask, KtNat32 *change);
KtStatus ks_sn_prim_assoc_initialise(void);
/* Declares "PrimEntities", the archive element of a primitive's associations. */
KtStatus ks_sn_prim_assoc_declare_ksa_interpreter(void);
KtStatus ks_sn_prim_assoc_terminate(void);

KtStatus ks_sn_prim_initialise(void);
KtStatus ks_sn_prim_update(void);
KtStatus ks_sn_prim_purge(void);
KtStatus ks_sn_prim_terminate(void);

#endif /* KI_SN_PRIMITIVE_H */
