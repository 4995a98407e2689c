// The plug-ins manager's records, shared by its units.
#ifndef KI_PN_INTERNAL_H
#define KI_PN_INTERNAL_H

#include <string>
#include <vector>

#include "kiplgman.h"

// A list of owned strings with a cached array of their texts, made on demand.
struct PnStringList {
  std::vector<std::string> strings;
  std::vector<const char *> array;
  bool array_valid = false;
};

struct _KtPlugInDesc {
  KtPlugIn plugin;
  KtNat32 class_id;
  char *name;
  KtNat32 type;
  KtNat32 version;
  KtNat32 required_version;
  KtBitfield contents;
  KtBoolean supplier_made_up;
  char *supplier;
  char *file_name;
  KtNat32 state;
  KtNat32 last_session_state;
  KtBoolean committed;
  KtNat32 load_decision;
};

struct PnPlugInsList {
  std::vector<KtPlugInDesc> descs;  // in the order they were listed
  PnStringList *to_delete = nullptr;  // full paths, deleted at the next start
  PnStringList *to_archive = nullptr; // bare names, moved into "archived" at the next start
};

// What every thread's copy of the context shares.
struct PnShared {
  KtBoolean initialised = 0;
  KtBoolean list_ready = 0;
  PnPlugInsList *list = nullptr;
  KtPlugInsPolicyFunc policy = nullptr;
  void *policy_data = nullptr;
  PnStringList *suppliers = nullptr;
  KtNat32 anonymous = 1;
  KtFreeList descs = nullptr;
  KtBoolean elements_declared = 0;
};

// One record per thread: the settings and paths; the rest is shared.
struct PnContext {
  PnShared *shared;
  KtBoolean enabled;
  KtBoolean rescan;
  KtBoolean no_save;
  char *folder;    // null: no plug-ins folder, nothing is read or written
  char *config;    // folder/config.kpm
  char *backup;    // folder/config.kpm.bak
  char *archived;  // folder/archived
};

namespace pn {
constexpr KtNat32 kModule = KI_MODULE_PLUGINS_MANAGER;
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;
constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtStatus kFail = 2u;
constexpr KtStatus kWarn = 0x20000000u;
constexpr KtStatus kNotKind = 0x20000102u;
constexpr KtNat32 kNoPlugInBits = 0x20000100u;
constexpr KtNat32 kOriginMask = KI_PLUGIN_DESC_ORIGIN_MASK, kLoadMask = KI_PLUGIN_DESC_LOAD_MASK,
                  kConditionMask = KI_PLUGIN_DESC_CONDITION_MASK;
constexpr KtNat32 kLow = 0xFFFu;
constexpr KtNat32 kConfigName = 0, kBackupName = 1;
}  // namespace pn

KI_INNER PnContext *ks_pn_context(void);
inline PnShared *ks_pn_shared(void) {
  PnContext *c = ks_pn_context();
  return c ? c->shared : nullptr;
}

/* ---- files and strings (pn_files.cpp) --------------------------------------------------------- */
KI_INNER PnStringList *ks_pn_string_list_create(void);
KI_INNER void ks_pn_string_list_destroy(PnStringList *list);
KI_INNER bool ks_pn_string_list_is_empty(const PnStringList *list);
KI_INNER KtNat32 ks_pn_string_list_count(const PnStringList *list);
KI_INNER bool ks_pn_string_list_find(const PnStringList *list, const char *text);
KI_INNER KtStatus ks_pn_string_list_add(PnStringList *list, const char *text, bool duplicates);
KI_INNER KtStatus ks_pn_string_list_remove(PnStringList *list, const char *text);
KI_INNER const char *const *ks_pn_string_list_get_as_array(PnStringList *list, KtNat32 *count);
KI_INNER char *ks_pn_build_full_file_path(const char *folder, const char *name);
KI_INNER bool ks_pn_file_exists(const char *path);
KI_INNER bool ks_pn_file_name_has_this_extension(const char *name, const char *extension);
KI_INNER bool ks_pn_are_strings_the_same(const char *a, const char *b);
KI_INNER int ks_pn_safe_compare_strings(const char *a, const char *b);
KI_INNER KtStatus ks_pn_replace_string_with_string_copy(char **field, const char *text);
KI_INNER std::string ks_plgman_get_file_name_from_path(const char *path);
KI_INNER KtStatus ks_plgman_copy_file(const char *from, const char *to);
KI_INNER KtStatus ks_plgman_remove_file(const char *path);
KI_INNER KtStatus ks_plgman_move_file(const char *from_folder, const char *name, const char *to_folder);
// A bare file name: not empty, no "/", not "." or "..".
KI_INNER bool ks_pn_is_bare_name(const char *name);
// The path's real location lies inside the folder's (both must exist).
KI_INNER bool ks_pn_path_is_inside(const char *path, const char *folder);
// The files of a folder with the kind's extension (1 bundle, 2 ksa, 3 ksp), by name.
KI_INNER std::vector<std::string> ks_plgman_folder_files(const char *folder, KtNat32 kind);

/* ---- descriptors (pn_desc.cpp) --------------------------------------------------------------- */
KI_INNER KtPlugInDesc ks_pn_plugin_desc_create(void);
KI_INNER KtStatus ks_pn_plugin_desc_destroy(KtPlugInDesc d);
KI_INNER KtStatus ks_pn_plugin_desc_build_for_plugin(KtPlugInDesc *out, KtPlugIn plugin, const char *path);
KI_INNER std::string ks_pn_plugin_desc_build_file_name_for_archive(KtPlugInDesc d);
KI_INNER std::string ks_pn_plugin_desc_build_file_name_for_native_plugin(KtPlugInDesc d, const char *source);
KI_INNER void ks_pn_file_name_do_correct_characters(std::string &name);
KI_INNER const char *ks_pn_desc_folder(KtPlugInDesc d);
KI_INNER char *ks_pn_desc_get_full_file_path(KtPlugInDesc d);
KI_INNER KtStatus ks_pn_desc_set_file_name(KtPlugInDesc d, const char *path);
KI_INNER KtStatus ks_pn_plugin_desc_load_and_initialise(KtPlugInDesc d);
KI_INNER KtStatus ks_pn_plugin_desc_filter_enabled_not_loaded(KtPlugInDesc d);
KI_INNER void ks_pn_plugin_desc_on_init_process(KtPlugInDesc d);
KI_INNER KtStatus ks_pn_plugin_desc_enable(KtPlugInDesc d);
KI_INNER KtStatus ks_pn_plugin_desc_disable(KtPlugInDesc d);
KI_INNER KtStatus ks_pn_plugin_desc_remove(KtPlugInDesc d, KtNat32 condition);
KI_INNER void ks_pn_plugin_desc_restore(KtPlugInDesc d, KtNat32 condition);
KI_INNER bool ks_pn_plugin_desc_are_different_versions_of_the_same_plugin(KtPlugInDesc a, KtPlugInDesc b);
KI_INNER bool ks_pn_plugin_desc_are_plugins_the_same(KtPlugInDesc a, KtPlugInDesc b);
inline KtNat32 pn_condition(KtPlugInDesc d) { return d->state & pn::kConditionMask; }
inline bool pn_loaded(KtPlugInDesc d) { return (d->state & pn::kLoadMask) == KI_PLUGIN_DESC_LOADED; }
// Sets the state and the last-session state together.
inline void pn_mark(KtPlugInDesc d, KtNat32 state) { d->state = d->last_session_state = state; }

/* ---- the list (pn_list.cpp) ----------------------------------------------------------------- */
KI_INNER PnPlugInsList *ks_pn_plugins_list_create(void);
KI_INNER KtStatus ks_pn_plugins_list_create_if_necessary(PnPlugInsList **list);
KI_INNER KtStatus ks_pn_plugins_list_destroy(PnPlugInsList *list);
KI_INNER KtPlugInDesc ks_pn_plugins_list_find_plugin(PnPlugInsList *list, KtPlugIn plugin);
KI_INNER bool ks_pn_plugins_list_find_plugin_desc(PnPlugInsList *list, KtPlugInDesc d);
KI_INNER KtPlugInDesc ks_pn_plugins_list_find_the_same_plugin(PnPlugInsList *list, KtPlugInDesc d);
KI_INNER KtNat32 ks_pn_plugins_list_find_latest_installed_version(PnPlugInsList *list, const char *supplier,
                                                                  const char *name);
KI_INNER KtNat32 ks_pn_plugins_list_generic_find(PnPlugInsList *list, KtNat32 mask, const char *supplier,
                                                 KtNat32 class_id, const char *name, KtNat32 version,
                                                 KtPlugInDescFilterFunc filter, KtNat32 committed,
                                                 KtNat32 last_mask, KtGenericReference *found);
KI_INNER KtStatus ks_pn_plugins_list_add(PnPlugInsList *list, KtPlugInDesc d);
KI_INNER void ks_pn_plugins_list_take_out(PnPlugInsList *list, KtPlugInDesc d);
KI_INNER KtStatus ks_pn_plugins_list_scan_plugins_dir(PnPlugInsList *list, bool offer);
KI_INNER KtStatus ks_pn_plugins_list_install_plugin_from_file(PnPlugInsList *list, KtPlugIn plugin, const char *path,
                                                              KtPlugInDesc *out);
KI_INNER KtStatus ks_pn_plugins_list_install_archive_plugin(PnPlugInsList *list, KtPlugIn plugin, KtPlugInDesc *out);
KI_INNER KtStatus ks_pn_plugins_list_load_plugin(PnPlugInsList *list, KtPlugInDesc d);
KI_INNER KtStatus ks_pn_plugins_list_load_plugins(PnPlugInsList *list);
KI_INNER KtStatus ks_pn_plugins_list_commit_plugins(PnPlugInsList *list);
KI_INNER KtStatus ks_pn_plugins_list_sweep_out_plugins_with_missing_files(PnPlugInsList *list);
KI_INNER KtStatus ks_pn_plugins_list_process_suspected_plugins(PnPlugInsList *list);
KI_INNER KtStatus ks_pn_plugins_list_process_pending_files(PnPlugInsList *list);
KI_INNER KtStatus ks_pn_plugins_list_on_init_process(PnPlugInsList *list);
KI_INNER KtStatus ks_pn_plugins_list_archive_plugin(PnPlugInsList *list, KtPlugInDesc d);
KI_INNER KtStatus ks_pn_plugins_list_remove_plugin(PnPlugInsList *list, KtPlugInDesc d);
KI_INNER KtStatus ks_pn_plugins_list_restore_plugin(PnPlugInsList *list, KtPlugInDesc d, KtNat32 condition);
// A pending entry read from a file names a place inside the two folders.
KI_INNER bool ks_pn_pending_path_is_safe(const char *path);

/* ---- the manager (pn_module.cpp, pn_config.cpp) ------------------------------------------------ */
// Asks the policy; a null answer uses a local one. Non-zero accepts.
KI_INNER bool ks_pn_ask(KtNat32 kind, KtPlugInDesc d, KtGenericReference list, _data *answer);
KI_INNER KtStatus ks_pn_config_load(void);
KI_INNER KtStatus ks_pn_config_save(void);
KI_INNER KtStatus ks_pn_config_declare(PnShared *s);
KI_INNER KtStatus ks_pn_register_stubs(void);
KI_INNER void ks_pn_stubs_forget(void);
// A warning of the manager: diagnostic 1346's family, text arguments.
KI_INNER void ks_pn_warn(KtNat32 number, const char *a, const char *b);

#endif
