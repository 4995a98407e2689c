/*
 * sn_dir.h - what the files of the entity model alone share of directories,
 * references, entity tables, schemes and user data. Not part of the call interface.
 */
#ifndef KI_SN_DIR_H
#define KI_SN_DIR_H

#include "sn_entities.h"

/* ---- directories ----------------------------------------------------------------------------- */
constexpr KtNat16 kSnDirTemplate = 0x1;
KtBoolean ks_sn_dir_is_empty(const KtDirectory *dir);
KtStatus ks_sn_dir_debug(const KtDirectory *dir, KtNat32 flags);
_KtEntity *sn_dir_last(const KtDirectory *dir);
bool sn_dir_lists_children(const _KtEntity *entity);
KtNat32 sn_dir_get_template_type(const _KtEntity *entity);
_KtEntity *sn_dir_find_template(const KtDirectory *dir, KtNat32 type);
_KtEntity *sn_directory_create(const char *name, KtNat16 kind, _KtMask child_mask);
KtStatus ks_sn_directory_add_entity(_KtEntity *directory, _KtEntity *entity);
/* The directory's actions and variables, as its class call-backs answer them. */
KtStatus sn_dir_item_action(_KtEntity *entity, void *data, KtNat32 id, KtEntityWord *args);
KtStatus sn_dir_item_get_var(_KtEntity *entity, void *data, KtNat32 id, _data *value);
KtStatus sn_dir_item_set_var(_KtEntity *entity, void *data, KtNat32 id, _data *value);

/* The names of a directory's children, kept from the first time a child's unique name
 * is asked for, so that the name of each new child is settled without a walk over all
 * its siblings (a directory of n materials took time in n squared to fill).
 * sn_dir_may_hold_name answers false only when the exact search by `shown` would find
 * no child other than `self` and do nothing else on its way: no other child has that
 * text for its stored name, no child has a name of the message file, and no child was
 * still to be read from its archive when it came (the search reads such children); the
 * template directory is the caller's. */
bool sn_dir_may_hold_name(_KtEntity *directory, const _KtEntity *self, const char *shown);
/* A child whose stored name changes: the index of its parent directory is let go. */
void sn_dir_child_renamed(_KtEntity *child);

KtStatus ks_sn_dir_initialise(void);
KtStatus ks_sn_dir_purge(void);
// Purges the children from `first` on, in list order: with purge flag 0x10000000
// until one purge answers 0 (then 0), else all of them with their answers ORed; a
// combined 0x8000000 (nothing purged) is answered as it is, else that bit is cleared.
KtStatus ks_sn_dir_purge_entities(_KtEntity *first, KtNat32 flags);
KtStatus ks_sn_dir_terminate(void);

constexpr KtNat32 kSnDirVarChildMask = 0x108001u;
constexpr KtNat32 kSnVarChildMask = 25u;
constexpr KtNat32 kSnActionSetTemplate = 0x800Du;
constexpr KtNat32 kSnActionGetTemplate = 0x800Eu;
constexpr KtNat32 kSnActionEmbedPlugIn = 0x8011u;
constexpr KtNat32 kSnActionSetInherited = 0x800Cu;
constexpr KtNat32 kSnVarQuery = 0x10000u;
constexpr KtNat32 kSnVarOwnerAccess = 0x20000u;
constexpr KtNat32 kSnVarJournal = 0x40000u;

/* ---- references (what copies and exchanges need of them) ------------------------------------- */
struct KtReference {
  char *path;
  _KtEntity *target;
  _KtEntity *owner;
  char *path_copy;
  KtNat32 flags;
  void *unknown_elements;
};
KtStatus ks_sn_reference_notify(_KtEntity *entity, const char *text, KtNat32 event);
KtNat32 ks_sn_reference_get_count(const _KtEntity *entity);
KtStatus ks_sn_reference_notify_modified(_KtEntity *entity);
KtStatus ks_sn_reference_notify_parent(_KtEntity *entity, _KtEntity *child, const char *text, KtNat32 event);
void ks_sn_reference_set_owner(KtReference *record, _KtEntity *entity);
/* A cleared record in the registry (null when out of memory), and its release. */
KtReference *ks_sn_reference_record_create(void);
void ks_sn_reference_record_release(KtReference *record);

/* The reference class's variables: path 0x208001, target 0x208003, flags 0x20C002. */
KtStatus sn_reference_get_var(_KtEntity *entity, void *data, KtNat32 id, _data *value);
KtStatus sn_reference_set_var(_KtEntity *entity, void *data, KtNat32 id, _data *value);
KtStatus ks_sn_ref_initialise(void);
KtStatus ks_sn_ref_purge(void);
KtStatus ks_sn_ref_terminate(void);

/* ---- entity tables: class type to one entity (or a path still to resolve) ---------------- */
/* An entry that holds a path until it is first asked for. */
KtStatus ks_sn_entity_table_set_path(KtEntityTable *table, KtNat32 type, const char *path);
_KtEntity *sn_entity_table_update_from_path(KtEntityTable *table, KtNat32 type, const char *path);

/* ---- schemes ----------------------------------------------------------------------------------- */
_KtEntity *ks_sn_scheme_create(const char *name, _KtEntity *source, _KtMask child_mask);
KtStatus ks_sn_schem_initialise(void);
KtStatus ks_sn_schem_update(void);
KtStatus ks_sn_schem_purge(void);
KtStatus ks_sn_schem_terminate(void);

/* ---- user data ---------------------------------------------------------------------------------- */
/* Keys in place of a name. */
#define KI_SN_UDATA_SLOTS (reinterpret_cast<const char *>(static_cast<uintptr_t>(0)))
#define KI_SN_UDATA_ENTRIES (reinterpret_cast<const char *>(static_cast<uintptr_t>(1)))
#define KI_SN_UDATA_NAMES (reinterpret_cast<const char *>(static_cast<uintptr_t>(2)))

KtStatus ks_sn_user_data_set_value(KtUserDataList *list, const char *key, KtNat32 flags, const _data *value);
KtStatus ks_sn_user_data_get_value(KtUserDataList list, const char *key, KtNat32 flags, _data *out);
KtStatus ks_sn_user_data_copy(KtUserDataList list, KtUserDataList *out);
KtStatus ks_sn_user_data_ksa_write_all(void *writer, KtUserDataList list, KtNat32 flags);
KtStatus ks_sn_user_data_debug(KtUserDataList list, KtNat32 flags);
/* Copies the entries of the source's item to the destination's: as the source shows
 * them (its ancestors' inheritable entries included) or as its item holds them. */
KtStatus sn_user_data_copy_entries(_KtEntity *source, _KtEntity *destination, bool shown);
/* The slot of a name (none when absent). */
KtUserData *sn_user_data_find(KtUserDataList list, const char *name, bool allow_empty);
KtStatus sn_entity_set_user_data(_KtEntity *entity, const char *key, KtNat32 flags, const _data *value);
KtStatus sn_entity_get_user_data(_KtEntity *entity, const char *key, KtNat32 flags, _data *out);

KtStatus ks_sn_udata_initialise(void);
KtStatus ks_sn_udata_purge(void);
KtStatus ks_sn_udata_terminate(void);

#endif /* KI_SN_DIR_H */
