// The manager's public operations: searching the plug-ins list and installing,
// removing, restoring, enabling and disabling plug-ins, each asking the policy first
// and saving the configuration when the list changed.

#include <string>

#include "ki_support.hpp"
#include "pn_internal.h"

namespace {

// Finds, installs, removes, restores, enables and disables plug-ins on one shared list. Calls that
// take a descriptor first pass it through listed_in, so a pointer that is not on the list is
// refused before its state is read; may_remove and pn_condition then decide whether the change
// applies. Installing from a file splits into a native and an archive path, which both create the
// list on demand, add descriptors and load them. Removal alone saves the configuration here; the
// other operations leave that to a later commit.
PnPlugInsList *listed_in(KtPlugInDesc d) {
  PnShared *sh = ks_pn_shared();
  return d && sh && ks_pn_plugins_list_find_plugin_desc(sh->list, d) ? sh->list : nullptr;
}

// A removed descriptor can be neither deleted nor archived. One that is archived, or waiting to
// be, may still be deleted but not archived a second time.
bool may_remove(KtPlugInDesc d, bool archive) {
  const KtNat32 c = pn_condition(d);
  if (c == KI_PLUGIN_DESC_REMOVED) return false;
  return !archive || (c != KI_PLUGIN_DESC_ARCHIVED && c != KI_PLUGIN_DESC_ARCHIVE_PENDING);
}

bool archive_file(const char *path) {
  return ks_pn_file_name_has_this_extension(path, ".ksa") || ks_pn_file_name_has_this_extension(path, ".ksp");
}

// Gives "/opt/p" for "/opt/p/wood.bundle", "/" for "/wood.bundle", where cutting at the slash
// would leave an empty string, and "." for a bare "wood.bundle".
std::string folder_of(const char *path) {
  const std::string p = path;
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

KtStatus install_native(PnPlugInsList **list, const char *path, KtGenericReference *installed) {
  // The application names the file, so its own folder is the one trusted; the
  // bundle's owner and permissions are still checked before it is opened.
  KtPlugIn p = nullptr;
  const KtStatus made = KsPlugInCreateFromNativeLibrary(path, folder_of(path).c_str(), &p);
  if (made || !p) return made ? made : pn::kFail;
  // The list may not exist yet, hence the pointer to its slot. If it cannot be made, d stays null
  // and control falls to the end, where the plug-in is destroyed because no descriptor took it
  // over.
  KtStatus s = ks_pn_plugins_list_create_if_necessary(list);
  KtPlugInDesc d = nullptr;
  if (*list) s |= ks_pn_plugins_list_install_plugin_from_file(*list, p, path, &d);
  if (d) {
    KtGenericReference node = installed ? KiPlugInDescReferenceCreate(d) : nullptr;
    if (installed && !node) return s | pn::kNoMemory;
    // Append builds on whatever *installed holds, so KiPlugInsInstallFromFile must have cleared it
    // first.
    if (node) *installed = KiPlugInDescReferenceAppend(*installed, node);
    return ks_pn_plugins_list_load_plugin(*list, d);
  }
  KiPlugInDestroy(p);
  return s;
}

// Installs the plug-ins of one archive one by one and ORs their statuses together. A warning lets
// the loop go on, a failure ends it, and what was installed before the failure stays on the list.
KtStatus install_archive(PnPlugInsList **list, const char *path, KtGenericReference *installed) {
  KtGenericReference objects = nullptr;
  const KtStatus read = KsPlugInCreateFromMultiArchiveFile(path, nullptr, &objects);
  if (!objects) return read ? read : pn::kFail;
  KtStatus s = 0;
  if (ks_pn_plugins_list_create_if_necessary(list)) {
    KiPlugInReferenceDestroy(objects, 1);
    return pn::kNoMemory;
  }
  // In file order: the ring's oldest node first.
  while (objects) {
    KtGenericReference node = nullptr;
    objects = KiGenericReferenceRemove(objects, &node);
    // The plug-in is taken out of the node before the node goes; the null second argument frees
    // the node without its plug-in.
    KtPlugIn p = static_cast<KtPlugIn>(node->datum);
    KiGenericReferenceDestroy(node, nullptr);
    KtPlugInDesc d = nullptr;
    KtStatus one = ks_pn_plugins_list_install_plugin_from_file(*list, p, path, &d);
    if (!d) {
      // Without a descriptor nobody owns the plug-in, so it is destroyed here. The added kWarn
      // makes the skipped plug-in show in the result even if the install call returned 0.
      one |= pn::kWarn;
      KiPlugInDestroy(p);
    } else {
      const KtStatus load = ks_pn_plugins_list_load_plugin(*list, d);
      // A plug-in that could not be loaded is destroyed but its descriptor stays listed, so the
      // pointer must be cleared or later calls would use a dead object.
      if (load && !pn_loaded(d) && d->plugin) {
        KiPlugInDestroy(d->plugin);
        d->plugin = nullptr;
      }
      one |= load;
      if (installed) {
        KtGenericReference ref = KiPlugInDescReferenceCreate(d);
        if (ref) *installed = KiPlugInDescReferenceAppend(*installed, ref);
        else one |= pn::kNoMemory;
      }
    }
    s |= one;
    if (one & KI_STATUS_FAIL) break;
  }
  // Only a failure leaves the ring non-empty; the plug-ins not reached were never listed and are
  // released with their nodes.
  if (objects) KiPlugInReferenceDestroy(objects, 1);
  return s;
}

}  // namespace

KI_API KtNat32 KiPlugInsFind(KtNat32 state_mask, const char *supplier, KtNat32 class_id, const char *name,
                             KtNat32 version, KtPlugInDescFilterFunc filter, KtGenericReference *found) {
  // Cleared before the checks, so a caller that gets 0 because the manager is off or has no list
  // also gets a null result.
  if (found) *found = nullptr;
  PnContext *c = ks_pn_context();
  if (!c || !c->enabled || !c->shared->list) return 0;
  return ks_pn_plugins_list_generic_find(c->shared->list, state_mask, supplier, class_id, name, version, filter, 0,
                                         0xFFFFFFFFu, found);
}

KI_API KtPlugInDesc KiPlugInsFindPlugInDesc(KtPlugIn plugin) {
  PnShared *sh = ks_pn_shared();
  return sh ? ks_pn_plugins_list_find_plugin(sh->list, plugin) : nullptr;
}

// Version 0 from the search means that nothing is installed under this supplier and name. On the
// early return *version is not written, so callers must not read it without having set it
// themselves.
KI_API KtBoolean KiPlugInsIsNewPlugIn(const char *supplier, const char *name, KtNat32 *version) {
  PnShared *sh = ks_pn_shared();
  if (!sh || !sh->list || !supplier || !name) return 1;
  const KtNat32 v = ks_pn_plugins_list_find_latest_installed_version(sh->list, supplier, name);
  if (version) *version = v;
  return v == 0 ? 1 : 0;
}

KI_API KtStatus KiPlugInsInstallFromFile(const char *path, KtNat32 kind, KtGenericReference *installed) {
  PnContext *c = ks_pn_context();
  if (!c || !c->enabled || !path) return pn::kBad;
  if (installed) *installed = nullptr;
  bool archive = false;
  // By extension, "wood.ksp" and "wood.ksa" go to the archive path and every other name to the
  // native one. The other kinds ignore the name, and an unknown kind is refused.
  if (kind == KI_PLUGINS_FILE_BY_EXTENSION) archive = archive_file(path);
  else if (kind == KI_PLUGINS_FILE_NATIVE) archive = false;
  else if (kind == 2 || kind == 3) archive = true;
  else return pn::kBad;
  PnPlugInsList **list = &c->shared->list;
  return archive ? install_archive(list, path, installed) : install_native(list, path, installed);
}

// Takes a plug-in the application already holds. Only data plug-ins pass, and one that already has
// a descriptor is refused, so that two descriptors never share one plug-in.
KI_API KtStatus KiPlugInsInstallPlugIn(KtPlugIn plugin, KtPlugInDesc *installed) {
  PnContext *c = ks_pn_context();
  if (!c || !c->enabled || !plugin) return pn::kBad;
  if (installed) *installed = nullptr;
  _data type = ki::data_none();
  if (const KtStatus s = KiPlugInGetArg(plugin, "KSD:type", nullptr, &type)) return s;
  if (type.value.nat32 != KI_PLUGIN_KIND_DATA) return pn::kNotKind;
  PnShared *sh = c->shared;
  if (ks_pn_plugins_list_find_plugin(sh->list, plugin)) return pn::kBad;
  if (const KtStatus s = ks_pn_plugins_list_create_if_necessary(&sh->list)) return s;
  KtPlugInDesc d = nullptr;
  const KtStatus s = ks_pn_plugins_list_install_archive_plugin(sh->list, plugin, &d);
  if (s || !d) return s;
  const KtStatus load = ks_pn_plugins_list_load_plugin(sh->list, d);
  // Set whatever the load returned: the descriptor is on the list by then, so the caller receives
  // it together with the load's error.
  if (installed) *installed = d;
  return load;
}

KI_API KtStatus KiPlugInsRemovePlugIn(KtPlugInDesc desc, KtBoolean archive) {
  PnPlugInsList *list = listed_in(desc);
  if (!list || !may_remove(desc, archive)) return pn::kBad;
  _data answer = ki::data_word(KI_TYPE_ENUM, 0);
  if (!ks_pn_ask(archive ? KI_PLUGINS_ASK_ARCHIVE : KI_PLUGINS_ASK_DELETE, desc, nullptr, &answer)) return pn::kFail;
  // The policy may overrule the caller in either direction. An answer that is neither of the two
  // constants keeps the caller's choice.
  bool to_archive = archive;
  if (answer.value.nat32 == KI_PLUGINS_REMOVE_DELETE) to_archive = false;
  else if (answer.value.nat32 == KI_PLUGINS_REMOVE_ARCHIVE) to_archive = true;
  // Checked again because the policy may have changed the action. For an archived plug-in a delete
  // request passes the first check, but if the answer is to archive it, this one refuses.
  if (!may_remove(desc, to_archive)) return pn::kBad;
  const KtStatus s =
      to_archive ? ks_pn_plugins_list_archive_plugin(list, desc) : ks_pn_plugins_list_remove_plugin(list, desc);
  // Exactly 0 or kWarn counts as a changed list worth saving; the warning is then kept in the
  // result beside the save's own status.
  if (s != 0 && s != pn::kWarn) return s;
  return s | ks_pn_config_save();
}

KI_API KtStatus KiPlugInsRestorePlugIn(KtPlugInDesc desc, KtBoolean load) {
  PnPlugInsList *list = listed_in(desc);
  if (!list) return pn::kBad;
  const KtNat32 c = pn_condition(desc);
  if (c != KI_PLUGIN_DESC_ARCHIVED && c != KI_PLUGIN_DESC_ARCHIVE_PENDING) return pn::kBad;
  _data answer = ki::data_word(KI_TYPE_ENUM, 0);
  if (!ks_pn_ask(KI_PLUGINS_ASK_RESTORE, desc, nullptr, &answer)) return pn::kFail;
  // Unless the policy answers otherwise, the plug-in comes back enabled and is loaded if the
  // caller asked. Restored as new it is never loaded here, whatever the load argument says.
  KtNat32 target = KI_PLUGIN_DESC_ENABLED;
  bool load_now = load != 0;
  if (answer.value.nat32 == KI_PLUGINS_RESTORE_NEW) {
    target = KI_PLUGIN_DESC_NEW;
    load_now = false;
  } else if (answer.value.nat32 == KI_PLUGINS_RESTORE_ENABLED_NOT_LOADED) {
    load_now = false;
  }
  // Read before the restore call, which may change the state. A plug-in whose archiving is still
  // pending can be loaded at this point.
  const bool was_loaded = pn_loaded(desc);
  const KtStatus s = ks_pn_plugins_list_restore_plugin(list, desc, target);
  if (KI_FAILED(s) || !load_now) return s;
  if (was_loaded && desc->plugin) {
    if (KiPlugInDestroy(desc->plugin) == 0) desc->state = (desc->state & ~pn::kLoadMask) | KI_PLUGIN_DESC_NOT_LOADED;
    desc->plugin = nullptr;
  }
  return s | ks_pn_plugins_list_load_plugin(list, desc);
}

KI_API KtStatus KiPlugInsEnablePlugIn(KtPlugInDesc desc, KtBoolean load) {
  PnPlugInsList *list = listed_in(desc);
  if (!list) return pn::kBad;
  const KtNat32 c = pn_condition(desc);
  // Suspected is a marker, not a condition, so it is tested apart: the plug-in must be unloaded
  // and carry no other bit above the low ones. This admits a plug-in whose condition alone would
  // be refused.
  const bool suspected = !pn_loaded(desc) && (desc->state & ~pn::kLow) == KI_PLUGIN_DESC_SUSPECTED;
  if (c != KI_PLUGIN_DESC_DISABLED && c != KI_PLUGIN_DESC_NEW && !suspected) return pn::kBad;
  _data answer = ki::data_word(KI_TYPE_ENUM, 0);
  if (!ks_pn_ask(KI_PLUGINS_ASK_ENABLE, desc, nullptr, &answer)) return pn::kFail;
  const bool load_now = load && answer.value.nat32 != KI_PLUGINS_ENABLE_NOT_NOW;
  // A disabled plug-in can still be in memory. Noting that before enabling it keeps it from being
  // loaded a second time.
  const bool was_loaded = pn_loaded(desc);
  KtStatus s = ks_pn_plugin_desc_enable(desc);
  if (!was_loaded && load_now) s |= ks_pn_plugins_list_load_plugin(list, desc);
  return s;
}

KI_API KtStatus KiPlugInsDisablePlugIn(KtPlugInDesc desc) {
  if (!listed_in(desc) || pn_condition(desc) != KI_PLUGIN_DESC_ENABLED) return pn::kBad;
  // No answer word is passed, so the policy can only allow or refuse.
  if (!ks_pn_ask(KI_PLUGINS_ASK_DISABLE, desc, nullptr, nullptr)) return pn::kFail;
  return ks_pn_plugin_desc_disable(desc);
}
