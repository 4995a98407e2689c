/*
 * sn_tree.h - what the files of the entity model alone share of masks, classes,
 * handles and items, access and following, variables, updates, expansion, names
 * and search. Not part of the call interface.
 */
#ifndef KI_SN_TREE_H
#define KI_SN_TREE_H

#include "sn_entities.h"

/* ---- sizes ------------------------------------------------------------------------------------ */
constexpr KtNat32 kSnPathMax = 2046;     // characters of a path

/* ---- masks ---------------------------------------------------------------------------------- */
KtStatus ks_sn_mask_to_bitfield_array(_KtMask mask, _data *value);
KtStatus ks_sn_mask_from_bitfield_array(_KtMask *mask, const _data *value);
KtStatus ks_sn_mask_debug(_KtMask mask);
/* The stored words of a mask (header first). */
const KtNat32 *ks_sn_mask_words(_KtMask mask);

KtStatus ks_sn_mask_initialise(void);
KtStatus ks_sn_mask_purge(void);
/* The masks that could not be made for want of memory (each answered as none), counted
 * since the process started: an update that made one answers the want of memory. */
KtNat32 ks_sn_mask_shortfalls(void);
KtStatus ks_sn_mask_terminate(void);

/* ---- entity classes ---------------------------------------------------------------------- */
KtInt32 ks_sn_entity_class_find(KtBitfield flags, const KtNat32 **list);
KtStatus ks_sn_entity_class_init_tag(KtEntityClass *entity_class, KtInt32 tag);
KtEntityClass *ks_sn_ksa_tag_get_entity_type(KtInt32 tag);
KtEntityClass *sn_entity_class_lookup(const char *name);
KtStatus sn_entity_type_get_capabilities(KtNat32 type, KtBoolean suppress, const KtNat32 **list, KtNat32 *count);
_KtMask ks_sn_entity_type_get_caps_mask(KtNat32 type, KtBoolean suppress);

/* ---- the entity tree --------------------------------------------------------------------- */
/* Handles: a handle given out is registered as live; a destroyed one keeps its
 * destroyed mark (and nothing else) until the tree's purge gives its record back, so
 * a second destroy finds the mark, and after the purge finds the handle not live. */
KtStatus sn_handle_register(_KtEntity *entity);
void sn_handle_retire(_KtEntity *entity);
bool sn_handle_is_live(const _KtEntity *entity);

KtEntityItem *ks_sn_item_create(KtEntityClass *entity_class, void *data, KtBitfield flags);
KtStatus ks_sn_item_link(KtEntityItem *item, _KtEntity *entity);
KtStatus ks_sn_item_unlink(KtEntityItem *item, _KtEntity *entity);
KtNat32 ks_sn_item_use_count(const KtEntityItem *item);
/* Gives an item another class, keeping the classes' item counts. */
void ks_sn_item_set_class(KtEntityItem *item, KtEntityClass *entity_class);
/* Frees an item that no handle holds any more (user data, destroy call-back, record). */
KtStatus ks_sn_item_destroy(_KtEntity *entity, KtEntityItem *item, KtNat32 flags);
KtStatus ks_sn_entity_attach_item_data(_KtEntity *entity, void *data);
KtStatus ks_sn_entity_ref_destroy_entities(KtEntityRef *list, KtNat32 flags);
/* Frees one node (the next node is not touched). */
void ks_sn_entity_ref_free_node(KtEntityRef *node);

KtStatus ks_sn_tree_initialise(void);
KtStatus ks_sn_tree_update(void);
KtStatus ks_sn_tree_purge(void);
KtStatus ks_sn_tree_terminate(void);

/* ---- entity operations ------------------------------------------------------------------------ */
inline bool sn_header_only(const _KtEntity *e) { return e && e->item && (e->item->flags & KI_ENTITY_HEADER); }

/* Deferred class data (read on first use by the persistence units): 0 when readable. */
KtStatus sn_defio_read(_KtEntity *entity);
inline KtStatus ks_sn_defio_proxy_remove(_KtEntity *entity) {
  return entity && entity->item && entity->item->deferred_proxy ? sn_defio_read(entity) : 0;
}
KtStatus sn_entity_access_failure(_KtEntity *entity, KtNat32 right);
/* A refused right: notified unless the id asked only whether (query bit). */
inline KtStatus sn_entity_refused(_KtEntity *entity, KtNat32 right, KtNat32 id) {
  return (id & KI_ENTITY_VAR_QUERY) ? KI_SESMAN_STATUS_ACCESS : sn_entity_access_failure(entity, right);
}
KtInt32 sn_entity_is_in_read_only_archive(const _KtEntity *entity);
_KtEntity *sn_entity_follow(_KtEntity *first, _KtEntity *entity, KtBoolean to_end, KtNat32 *highest);
_KtEntity *sn_entity_follow_to_end(_KtEntity *entity);
KtStatus ks_sn_entity_set_modified(_KtEntity *entity);
KtInt32 ks_sn_entity_in_mask(_KtEntity *entity, _KtMask mask);
KtStatus ks_sn_entity_reference(_KtEntity *entity);
KtStatus ks_sn_entity_unreference(_KtEntity *entity);
KtInt32 ks_sn_entity_is_referenced(_KtEntity *entity);
KtInt32 ks_sn_entity_is_modified(_KtEntity *entity, KtBitfield mask);
/* Roots and archives: follow flag 0x1 follows a reference of another class first,
 * 0x2 an archive entity. The archive answer 1 stands for "no archive". */
_KtEntity *sn_entity_get_root(_KtEntity *entity, KtNat32 follow);
_KtEntity *sn_entity_get_archive(_KtEntity *entity, KtNat32 follow);
_KtEntity *ks_sn_entity_get_archive(_KtEntity *entity, KtBoolean follow);
constexpr uintptr_t kSnNoArchive = 1;
KtEntityClass *ks_sn_entity_type_get_user_class(KtNat32 type);
KtStatus ks_sn_entity_set_type_and_data(_KtEntity *entity, KtNat32 type, void *data);
KtStatus ks_sn_entity_get_template(_KtEntity *entity, _KtEntity **template_entity);
KtStatus ks_sn_entity_set_current(_KtEntity *entity);
/* The item copy of copies and assigns: user data, then the class's copy call-back. */
KtStatus sn_entity_item_copy(_KtEntity *source, _KtEntity *destination, KtNat32 flags, void **data);

/* ---- variables, actions, update, enable, purge ------------------------------------------------- */
inline bool sn_var_pre_defined(KtNat32 id) { return sn_var_class_type(id) == 0 && sn_var_number(id) <= 63; }
/* The class named by a variable or action id's class type (0-29 built in, 512 up user). */
KtEntityClass *sn_var_class(KtNat32 id);
/* The entity whose class answers an id: the entity, or where a reference leads when
 * the id names another class (none when there is no such entity). */
_KtEntity *sn_entity_select(_KtEntity *entity, KtNat32 id);
KtStatus sn_entity_get_image(_KtEntity *entity, KtBoolean use_class_image, _data *value);
KtStatus sn_entity_get_points(_KtEntity *entity, KtDoublePoint *first, KtDoublePoint *second, KtDoublePoint *centre);
constexpr KtInt32 kSnUpdateForce = static_cast<KtInt32>(0x80000000u);
KtStatus sn_entity_update(_KtEntity *entity, KtNat32 stamp, KtInt32 mode, bool hooks, KtInt32 *status,
                          KtNat32 *highest);
_KtEntity *sn_entity_handle_create(const char *name, KtEntityItem *item, _KtEntity *parent);
KtStatus sn_entity_light_destroy(_KtEntity *entity);
KtStatus sn_entity_disinherit(_KtEntity *entity);
/* Points a class data's interface shader ("kientity") at the entity. */
void sn_entity_point_interface(_KtEntity *entity);
KtStatus ks_sn_entity_find_and_replace(_KtEntity *root, _KtEntity *entity, KtNat32 mode);
KtInt32 ks_sn_entity_expand_all(_KtEntity *entity);
/* Holds the tree lock and the search root and depth for the duration of a walk. */
class SnWalk {
 public:
  SnWalk(KtSnTree *tree, _KtEntity *root);
  ~SnWalk();
  SnWalk(const SnWalk &) = delete;
  SnWalk &operator=(const SnWalk &) = delete;

 private:
  KtSnTree *tree_;
};

/* ---- names, paths and search ----------------------------------------------------------------- */
KtStatus sn_entity_lookup_name(KtSnTableId table, KtNat32 number, char *buffer);
KtStatus sn_entity_name_get_name(const char *stored, char *buffer);
KtStatus sn_entity_assign_name(_KtEntity *entity, const char *name);
KtStatus sn_entity_set_zero_name_id(_KtEntity *entity);
KtStatus sn_entity_set_name_id(_KtEntity *entity, KtNat32 number);
KtInt32 sn_entity_compare_names(const KtEntityRef *a, const KtEntityRef *b);
KtNat32 sn_get_name_and_version(const char *name, char *buffer);
KtStatus sn_entity_create_unique_name(_KtEntity *parent, _KtEntity *entity, const char *wanted, char *result);
KtStatus sn_entity_rename(_KtEntity *entity, _KtEntity *parent, const char *name);
KtStatus sn_notify_entity_references(_KtEntity *entity, KtNat32 flags, KtNat32 message);
KtInt32 sn_entity_matches(_KtEntity *entity, const char *pattern, const KtEntitySearch *search, KtBoolean name_only);
_KtEntity *ks_sn_entity_get_child(_KtEntity *entity, KtNat32 type);
KtInt32 ks_sn_entity_is_pre_defined_archive(_KtEntity *entity);
/* The archive root standing at the top of an entity's tree (null when the top is no
 * archive's root), with that archive's name. */
_KtEntity *sn_entity_archive_root(_KtEntity *top, const char **archive_name);

#endif /* KI_SN_TREE_H */
