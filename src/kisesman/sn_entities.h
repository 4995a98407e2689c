/*
 * sn_entities.h - the entity model as the rooms of the session manager use it:
 * masks, classes, the tree, entity operations, variables, actions and updates,
 * expansion, names and search, directories, references, entity tables, entities in
 * archives, the archive list and user data. Not part of the call interface.
 */
#ifndef KI_SN_ENTITIES_H
#define KI_SN_ENTITIES_H

#include "sn_module.h"

/* ---- masks ---------------------------------------------------------------------------------- */
_KtMask ks_sn_mask_operation(_KtMask mask, KtNat32 operation, KtInt32 count, const KtNat32 *list);
_KtMask ks_sn_mask_flag_operation(_KtMask mask, KtNat32 operation, KtNat32 member);
_KtMask ks_sn_mask(KtNat32 member);
KtInt32 ks_sn_mask_flag_in_mask(_KtMask mask, KtNat32 member);
KtInt32 ks_sn_mask_get_flags(_KtMask mask, KtNat32 **list);
_KtMask ks_sn_mask_binary_operation(_KtMask a, KtNat32 operation, _KtMask b);

/* ---- entity classes ---------------------------------------------------------------------- */
KtEntityClass *ks_sn_entity_class_create(const char *name, KtNat32 type);
KtEntityClass *ks_sn_entity_class_create_user(const char *name, const char *shader_class_name);
KtStatus ks_sn_entity_class_destroy(KtEntityClass *entity_class);
KtStatus ks_sn_entity_class_set_callback(KtEntityClass *entity_class, KtNat32 slot, KtFunc function);
KtStatus ks_sn_entity_class_set_attrib(KtEntityClass *entity_class, KtNat32 kind, const _data *value);
KtStatus ks_sn_entity_class_get_attrib(KtEntityClass *entity_class, KtNat32 kind, _data *value);
KtStatus ks_sn_entity_type_get_attrib(KtNat32 type, KtNat32 kind, _data *value);
const char *ks_sn_entity_type_get_name(KtNat32 type);
KtNat32 ks_sn_entity_class_get_type(const KtEntityClass *entity_class);
/* The class of the name takes the image (a KtImage of the image module holding its
 * encoded data), decoded in place, as its icon and destroys its old one; 0x20000012
 * for no image or no class of the name, the decoder's failure else (the image then
 * stays the caller's). */
KtStatus ks_sn_entity_class_init_image(const char *name, void *image);
KtEntityClass *ks_sn_entity_type_get_class(KtNat32 type);
_KtMask ks_sn_entity_mask_get_caps_mask(_KtMask mask, KtBoolean suppress);
_KtMask ks_sn_entity_mask_from_caps_mask(_KtMask capabilities);

/* Registers a built-in class as its unit's initialise does: the class in its slot with
 * its call-backs, its archive tag, and a new free list of its class data records as
 * attribute 32. Null (nothing left behind) when the class or the list cannot be made. */
struct KtSnSlot {
  KtNat32 slot;
  KtFunc function;
};
KtEntityClass *ks_sn_class_register(const char *name, KtNat32 type, KtInt32 tag, const KtSnSlot *slots,
                                    size_t slot_count, KtNat32 list_id, KtNat32 record_size, KtFreeList *list);
template <size_t N>
inline KtEntityClass *ks_sn_class_register(const char *name, KtNat32 type, KtInt32 tag, const KtSnSlot (&slots)[N],
                                           KtNat32 list_id, KtNat32 record_size, KtFreeList *list) {
  return ks_sn_class_register(name, type, tag, slots, N, list_id, record_size, list);
}

template <typename F> inline F sn_slot(const KtEntityClass *c, KtNat32 slot) {
  return c ? reinterpret_cast<F>(c->callbacks[slot]) : nullptr;
}

/* ---- the entity tree --------------------------------------------------------------------- */
constexpr KtNat32 kSnModeKeepOwners = 0x01, kSnModeReading = 0x02, kSnModeNoDestroyNotify = 0x08,
                  kSnModeNoExchangeNotify = 0x10, kSnModePeek = 0x20, kSnModeUpdating = 0x40;
/* While a read gives children their parent: deferred items stay unread. */
constexpr KtNat32 kSnModeAdopting = 0x100;
KtEntityRef *ks_sn_entity_ref_prepend(KtEntityRef *list, _KtEntity *entity);
KtStatus ks_sn_entity_ref_destroy(KtEntityRef *list);
KtSnTree *ks_sn_tree(void);

/* ---- entity operations used across the rooms ---------------------------------------------- */
inline bool sn_destroyed(const _KtEntity *e) { return e && e->state == KI_ENTITY_STATE_DESTROYED; }
inline KtEntityClass *sn_class_of(const _KtEntity *e) {
  return e && e->item ? e->item->entity_class : nullptr;
}
inline KtNat32 sn_type_of(const _KtEntity *e) {
  KtEntityClass *c = sn_class_of(e);
  return c ? c->class_type : 0;
}
/* Rights granted among those wanted (see sn_follow.cpp). */
constexpr KtNat32 kSnRead = 0x1, kSnWrite = 0x2, kSnExpand = 0x4, kSnDelete = 0x8, kSnChange = 0x10,
                  kSnSetOwner = 0x40;
KtNat32 ks_sn_entity_get_access(_KtEntity *entity, KtNat32 wanted, KtNat32 flags);
/* Whether the entity is still being read (its restore under way or failed): its
 * children are not detached from it through its class data. */
inline bool sn_entity_being_read(const _KtEntity *e) {
  return e && (e->state == KI_ENTITY_STATE_RESTORING || e->state == KI_ENTITY_STATE_RESTORE_FAILED ||
               e->state == KI_ENTITY_STATE_RESTORE_ERROR);
}
/* Whether the entity stands for another one, and that one (cycle-checked). */
bool sn_entity_is_reference(const _KtEntity *entity);
KtInt32 ks_sn_entity_is_leaf(_KtEntity *entity);
_KtEntity *ks_sn_entity_get_ancestor(_KtEntity *entity, KtNat32 type);
KtInt32 ks_sn_entities_are_linked(const _KtEntity *a, const _KtEntity *b);
/* Types and accessors. */
KtInt32 ks_sn_entity_is_type(_KtEntity *entity, KtNat32 type);
KtNat32 ks_sn_entity_get_type(_KtEntity *entity, KtNat32 *own_type);
KtStatus ks_sn_entity_get_data(_KtEntity *entity, void **data);
_KtEntity *ks_sn_entity_get_parent(_KtEntity *entity);
KtInt32 ks_sn_entity_is_being_destroyed(const _KtEntity *entity);
KtStatus ks_sn_entity_debug(_KtEntity *entity, void *ignored, KtNat32 flags);

/* ---- variables, actions, update, enable, purge ------------------------------------------------- */
constexpr KtNat32 kSnVarIdBase = ~0x000F0000u;  // the base id: bits 16-19 cleared
inline KtNat32 sn_var_class_type(KtNat32 id) { return id >> 20; }
inline KtNat32 sn_var_number(KtNat32 id) { return id & 0xFFFu; }
KtStatus ks_sn_entity_get_variable(_KtEntity *entity, KtNat32 id, _data *value);
/* The query of `id`, answered; where it answers 0, the read of `id` as well, with its
 * status in `read`: as the two calls one after the other would give. */
KtStatus ks_sn_entity_query_then_get(_KtEntity *entity, KtNat32 id, _data *value, KtStatus *read);
KtStatus ks_sn_entity_set_variable(_KtEntity *entity, KtNat32 id, _data *value);

KtStatus ks_sn_entity_action(_KtEntity *entity, KtNat32 id, KtEntityWord *args);
KtNat32 ks_sn_entity_update_state(_KtEntity *entity, KtInt32 mode, KtInt32 *status);
struct KtEntityWatch {
  _KtEntity *entity;
  KtNat32 last;
};
KtInt32 ks_sn_entity_time_update(KtEntityWatch *watch, KtInt32 *change);
KtStatus ks_sn_entity_enable(_KtEntity *entity, KtNat32 flags);
KtStatus ks_sn_entity_purge(_KtEntity *entity, KtNat32 flags);
/* The shading entities' part in enabling (0: the entity's shader takes part, 2: not). */
KtStatus ks_sn_shader_entity_enable(_KtEntity *entity, KtNat32 id, KtNat32 flags);
/* The capability numbers the shader table gives for a shader index. */
KtStatus ks_sn_shader_get_capabilities(void *none, KtNat32 index, KtNat32 *count, const KtNat32 **list);

_KtEntity *ks_sn_entity_create(const char *name, KtEntityClass *entity_class, void *data);
_KtEntity *ks_sn_entity_create_user(const char *name, const char *user_class_name, void *shader);
_KtEntity *ks_sn_entity_copy(_KtEntity *entity, const char *name, KtNat32 flags);
KtStatus ks_sn_entity_assign(_KtEntity *target, _KtEntity *source, KtNat32 flags);
KtStatus ks_sn_entity_destroy(_KtEntity *entity, KtNat32 flags);
_KtEntity *sn_entity_create_pre_defined(const char *name, _KtMask mask);

KtStatus ks_sn_entity_exchange(_KtEntity *entity, _KtEntity *container, _KtEntity *position, KtNat32 mode);

/* Expansion (sn_expand.cpp). */
KtInt32 ks_sn_entity_expand(_KtEntity *entity, _KtMask mask, KtNat32 flags, KtEntityRef **list);
/* What an expansion answers when a child's list record cannot be had: unlike a refusal
 * (-1: no access, a loop), it fails every expansion around it as well. */
constexpr KtInt32 kSnExpandNoMemory = -2;
KtInt32 ks_sn_entity_expand_prepend(KtEntityRef **list, _KtEntity *child, _KtMask mask, KtNat32 flags,
                                    KtInt32 *count);

/* Frees archive unknown data; entities destroyed on the way are neither access-checked
 * nor detached. The first argument is not used. */
KtStatus ks_sn_entity_destroy_unknown_data(void *ignored, void *unknown);

/* ---- merging (sn_merge.cpp) ---------------------------------------------------------------- */
/* Merge flags: merge a copy of the source, a reference-tree copy of it, into a
 * reference-tree copy of the target; keep significant target entities; keep owners. */
constexpr KtNat32 kSnMergeCopy = 0x01, kSnMergeTreeCopy = 0x02, kSnMergeIntoCopy = 0x04,
                  kSnMergeKeepSignificant = 0x08, kSnMergeKeepOwners = 0x10;
/* Merges the source (consumed) into the target; the merged target, or none. */
_KtEntity *ks_sn_entity_merge(_KtEntity *target, _KtEntity *source, _KtMask mask, KtNat32 flags);
KtStatus ks_sn_entity_generic_merge(_KtEntity *target, _KtEntity *source, _KtMask mask, KtNat32 flags);
KtStatus ks_sn_entity_add_to_container(_KtEntity *container, KtNat32 container_type, _KtEntity *entity,
                                       KtNat32 type);
/* The slot merge of class merge call-backs: the old entity of a slot of the target's
 * shader data (or of its children, without data) meets the new one. */
struct KtSnShaderDesc;
KtStatus ks_sn_entity_do_merge(_KtEntity *target, KtSnShaderDesc *data, KtNat32 slot, _KtEntity *old_entity,
                               _KtEntity *new_entity, _KtMask mask, KtNat32 flags, KtBoolean merge_old,
                               KtBoolean *done);
/* A copy of the tree whose entities of the mask's types are copied and all others
 * referred to. */
_KtEntity *sn_entity_reference_tree_copy(_KtEntity *entity, _KtMask mask, KtNat32 flags);

/* ---- the unknown class (sn_unknw.cpp) ------------------------------------------------------ */
/* Class data keeping a foreign class name (none when the free list is exhausted). */
void *ks_sn_unknown_create(const char *class_name);
/* The kept class name of unknown-class data, none for none. */
const char *ks_sn_unknown_get_class(const void *data);
/* Class 29, none before its unit's initialise. */
KtEntityClass *ks_sn_unknown_class(void);
KtStatus ks_sn_unknw_initialise(void);
KtStatus ks_sn_unknw_purge(void);
KtStatus ks_sn_unknw_terminate(void);

/* ---- names, paths and search ----------------------------------------------------------------- */
const char *sn_entity_name_get_name_for_output(const char *stored);
const char *ks_sn_entity_get_name_for_output(const _KtEntity *entity);
KtStatus ks_sn_entity_get_name(const _KtEntity *entity, char *buffer);
KtStatus ks_sn_entity_get_raw_name(const _KtEntity *entity, char *buffer);
KtInt32 sn_entity_compare_name(const _KtEntity *entity, const char *name);
KtStatus sn_entity_get_path(const _KtEntity *entity, KtBoolean raw, char *buffer, KtNat32 size);
KtInt32 ks_sn_entity_name_matches(const char *name, const char *pattern, KtNat32 flags);
KtInt32 ks_sn_entity_has_capabilities(_KtEntity *entity, KtBoolean all, _KtMask capabilities);
KtStatus ks_sn_entity_search(_KtEntity *root, KtEntitySearch *search, KtNat32 *count, KtEntityRef **list);
/* The first entity a search finds, or null. */
_KtEntity *sn_entity_search_first(_KtEntity *root, KtEntitySearch *search);
KtInt32 ks_sn_entity_find(_KtEntity *root, const char *name, _KtMask mask, KtEntityFilterFunc filter,
                          KtInt32 depth, KtNat32 flags, KtNat32 max_count, KtEntityRef **list);
_KtEntity *ks_sn_entity_find_with_capability(_KtEntity *root, KtNat32 capability, KtNat32 flags);
_KtEntity *ks_sn_entity_find_from_path(_KtEntity *root, const char *path);

/* ---- directories ----------------------------------------------------------------------------- */
struct KtSnDirNames;
struct KtDirectory {
  _KtEntity *first_child;
  _KtMask child_mask;
  void *templates;  // ordinary: the template directory entity; template kind: a mask
  KtNat16 child_count;
  KtNat16 kind;
  void *unknown_elements;
  KtSnDirNames *names;  // the children's names, once a unique name was asked for (sn_dir.h)
};

KtDirectory *ks_sn_dir_create(KtNat16 kind, _KtMask child_mask);
KtStatus ks_sn_dir_destroy(KtDirectory *dir, KtNat32 flags);
KtStatus ks_sn_dir_clean(KtDirectory *dir, KtNat32 flags);
KtStatus ks_sn_dir_add(KtDirectory *dir, _KtEntity *child, _KtEntity *position, KtNat32 mode);
KtStatus ks_sn_dir_remove(KtDirectory *dir, _KtEntity *child);
KtBoolean ks_sn_dir_is_child(const KtDirectory *dir, const _KtEntity *entity);
KtBoolean ks_sn_dir_accept_child(const KtDirectory *dir, _KtEntity *child, _KtEntity *position, KtNat32 mode);
KtStatus ks_sn_dir_copy(const KtDirectory *dir, KtNat32 flags, KtDirectory **out);
KtInt32 ks_sn_dir_expand(KtDirectory *dir, _KtMask mask, KtNat32 flags, KtEntityRef **list);
KtStatus ks_sn_dir_set_child_mask(KtDirectory *dir, _KtMask mask);
KtStatus ks_sn_dir_get_child_mask(const KtDirectory *dir, _KtMask *mask);
_KtEntity *ks_sn_directory_create(const char *name, _KtMask child_mask);

/* ---- references (what copies and exchanges need of them) ------------------------------------- */
constexpr KtNat32 kSnRefTracks = 0x1, kSnRefVolatile = 0x2, kSnRefDestroyOnDestroy = 0x4,
                  kSnRefDestroyOnChange = 0x8, kSnRefLocal = 0x10000;

_KtEntity *ks_sn_reference_create(const char *name, const char *path, _KtEntity *target);
/* Declares "ReferenceEntity", the class data of references in archives. */
KtStatus ks_sn_reference_declare_ksa_interpreter(void);

/* ---- entity tables: class type to one entity (or a path still to resolve) ---------------- */
struct KtEntityTable {
  KtHashTable entries;
  _KtMask path_types;  // the types whose value is still a path; KI_MASK_NONE when none
};
KtStatus ks_sn_entity_table_init(KtEntityTable *table);
_KtEntity *ks_sn_entity_table_get_entity(KtEntityTable *table, KtNat32 type);
/* Answers the entity there before (the caller's now). */
_KtEntity *ks_sn_entity_table_set_entity(KtEntityTable *table, KtNat32 type, _KtEntity *entity);
/* With type 0 the first entry holding the entity; answers the type cleared, or 0. */
KtNat32 ks_sn_entity_table_remove_entity(KtEntityTable *table, KtNat32 type, _KtEntity *entity);
KtStatus ks_sn_entity_table_copy(KtEntityTable *destination, const KtEntityTable *source);
KtInt32 ks_sn_entity_table_expand(KtEntityTable *table, _KtMask mask, KtEntityRef **list);
KtStatus ks_sn_entity_table_destroy(KtEntityTable *table, KtNat32 flags, KtBoolean destroy_entities);

/* ---- entities in archives --------------------------------------------------------------------- */
/* Declares "Entity" and "EntityItem" with the archive module and maps "Entity" to its object type. */
KtStatus ks_sn_entity_declare_ksa_interpreters(void);
/* What the "EntityTable" element writes: the table, and the root whose entities are
 * written in full (others, or all with the marker 1, by path). */
struct KsEntityTableWrite {
  KtEntityTable *table;
  _KtEntity *root;
};
/* Declares "EntityTable" and "EntityTableEntry"; reading one gives a KtEntityTable made with KiAllocate. */
KtStatus ks_sn_entity_table_declare_ksa_tag_interpreters(void);

/* ---- archives (what the entity model asks of them) ------------------------------------------------ */
/* The archive list: archive records link themselves in and out. */
void sn_archive_link(KtArchive *record);
void sn_archive_unlink(KtArchive *record);
KtArchive *sn_archive_of_root(const _KtEntity *root);
KtBoolean ks_sn_entity_is_archive_root(const _KtEntity *entity);
const char *ks_sn_archive_root_get_name(const _KtEntity *entity);
KtNat32 ks_sn_archive_root_get_flags(const _KtEntity *entity);
KtStatus ks_sn_entity_set_archive_modified(_KtEntity *root);

/* ---- user data ---------------------------------------------------------------------------------- */
struct KtUserData {
  char *name;  // none: an empty slot; none in the header slot
  _data value; // header slot: the number of entry slots (type 2)
  KtNat32 flags;
  void *unknown_elements;
};
typedef KtUserData *KtUserDataList;  // the header slot of one block, or none
KtStatus ks_sn_entity_set_user_data(_KtEntity *entity, const char *key, KtNat32 flags, const _data *value);
KtStatus ks_sn_entity_get_user_data(_KtEntity *entity, const char *key, KtNat32 flags, _data *out);

/* ---- primitive entities ------------------------------------------------------------------------ */
KtStatus ks_sn_primitive_destroy_entity(_KtEntity *entity, KtNat32 type);

#endif /* KI_SN_ENTITIES_H */
