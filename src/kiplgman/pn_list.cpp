// The plug-ins list: the manager's descriptors and the file work left for the next
// start; its searches, the scan of the plug-ins and archived folders, installing,
// the load pass that chooses between versions of one plug-in, and the start steps.

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "pn_internal.h"

namespace {

constexpr KtNat32 kAllStates = 0xFFFFFFFFu;
constexpr KtNat32 kMarkerBits = 0xFFFFF000u;
constexpr KtStatus kKeptErrors = 0x554u;
constexpr KtNat32 kDiagScan = 1381u;  // the folder a scan looks in

PnContext *ctx() { return ks_pn_context(); }

bool state_passes(KtNat32 g, KtNat32 m) {
  if (m == kAllStates) return true;
  const KtNat32 gm = g & kMarkerBits, mm = m & kMarkerBits;
  if (gm && mm && !(gm & mm)) return false;
  const KtNat32 c = m & pn::kConditionMask, l = m & pn::kLoadMask, o = m & pn::kOriginMask;
  return (g & (c ? c : pn::kConditionMask)) && (g & (l ? l : pn::kLoadMask)) && (g & (o ? o : pn::kOriginMask));
}

bool owns(PnPlugInsList *list, KtPlugInDesc d) {
  return list && std::find(list->descs.begin(), list->descs.end(), d) != list->descs.end();
}

KtStatus make_strings(PnStringList **l) {
  if (!*l) *l = ks_pn_string_list_create();
  return *l ? 0 : pn::kNoMemory;
}

// Listed states of the install kinds.
constexpr KtNat32 kListedEnabled = 0x2016u, kListedNew = 0x40046u, kListedArchived = 0x80086u,
                  kListedArchivePending = 0x100106u;

void listed(KtPlugInDesc d, KtNat32 state) {
  d->state = d->last_session_state = state;
  d->committed = 0;
  d->load_decision = 0;
}

// Lists the descriptor as the install kind says; *was_listed tells whether it was.
KtStatus install(PnPlugInsList *list, KtPlugInDesc d, KtNat32 kind, bool *was_listed) {
  *was_listed = false;
  switch (kind) {
    case KI_PLUGINS_INSTALL_DELETE: {
      if (!d->file_name) return 0;
      char *path = ks_pn_desc_get_full_file_path(d);
      const KtStatus s = path ? ks_plgman_remove_file(path) : pn::kFail;
      KiDeallocate(path);
      return s;
    }
    case KI_PLUGINS_INSTALL_ENABLED:
    case KI_PLUGINS_INSTALL_NEW:
    case 10:
    case KI_PLUGINS_INSTALL_ARCHIVE:
    case KI_PLUGINS_INSTALL_ARCHIVED: break;
    default: return pn::kBad;
  }
  if (const KtStatus s = ks_pn_plugins_list_add(list, d)) return s;
  *was_listed = true;
  if (kind == KI_PLUGINS_INSTALL_ENABLED) listed(d, kListedEnabled);
  else if (kind == KI_PLUGINS_INSTALL_ARCHIVED) listed(d, kListedArchived);
  else if (kind == KI_PLUGINS_INSTALL_ARCHIVE) {
    PnContext *c = ctx();
    if (d->file_name && c && ks_plgman_move_file(c->folder, d->file_name, c->archived) == 0) {
      listed(d, kListedArchived);
    } else {
      listed(d, kListedArchivePending);
      if (d->file_name && make_strings(&list->to_archive) == 0)
        ks_pn_string_list_add(list->to_archive, d->file_name, false);
    }
  } else {
    listed(d, kListedNew);
  }
  return 0;
}

// The plug-in made from one scanned file, or why there is none.
KtStatus process_plugin_file(const std::string &path, const char *folder, KtNat32 kind, KtPlugIn *p) {
  *p = nullptr;
  if (kind == 1) return KsPlugInCreateFromNativeLibrary(path.c_str(), folder, p);
  if (ks_plgman_get_file_name_from_path(path.c_str()) == "config.kpm") return pn::kNoPlugInBits;
  return KsPlugInCreateFromArchiveFile(path.c_str(), nullptr, p);
}

KtStatus find_plugin_files(PnPlugInsList *list, const char *folder, KtNat32 kind, KtNat32 condition, bool offer) {
  const bool archived = condition == KI_PLUGIN_DESC_ARCHIVED;
  KtStatus s = 0;
  for (const std::string &path : ks_plgman_folder_files(folder, kind)) {
    // A link that leads out of the folder is not followed.
    if (!ks_pn_path_is_inside(path.c_str(), folder)) continue;
    KtPlugIn p = nullptr;
    const KtStatus made = process_plugin_file(path, folder, kind, &p);
    if ((made & pn::kNoPlugInBits) == pn::kNoPlugInBits) continue;
    if (made || !p) {
      s = made ? made : pn::kFail;
      break;
    }
    KtPlugInDesc d = nullptr;
    if (const KtStatus b = ks_pn_plugin_desc_build_for_plugin(&d, p, path.c_str())) {
      KiPlugInDestroy(p);
      s = b;
      break;
    }
    ks_pn_desc_set_file_name(d, path.c_str());
    d->state = (d->state & ~pn::kConditionMask) | condition;
    KtNat32 kind_to_install = archived ? KI_PLUGINS_INSTALL_ARCHIVED : KI_PLUGINS_INSTALL_ENABLED;
    KtPlugInDesc same = ks_pn_plugins_list_find_the_same_plugin(list, d);
    const std::string file = ks_plgman_get_file_name_from_path(path.c_str());
    for (auto it = list->descs.begin(); it != list->descs.end();) {
      KtPlugInDesc other = *it;
      if (other != same && other->file_name && ks_plgman_get_file_name_from_path(other->file_name) == file &&
          ks_pn_are_strings_the_same(ks_pn_desc_folder(other), folder)) {
        it = list->descs.erase(it);
        ks_pn_plugin_desc_destroy(other);
      } else {
        ++it;
      }
    }
    bool was_listed = false;
    if (!same) {
      bool go = true;
      if (offer) {
        _data answer = ki::data_word(KI_TYPE_ENUM, 0);
        go = ks_pn_ask(KI_PLUGINS_ASK_SCANNED, d, nullptr, &answer);
        if (go && answer.value.nat32 && !archived) kind_to_install = answer.value.nat32;
      }
      if (go) s = install(list, d, kind_to_install, &was_listed);
    }
    if (!was_listed) ks_pn_plugin_desc_destroy(d);
    if (s) break;
  }
  return s;
}

std::vector<KtPlugInDesc> matching(PnPlugInsList *list, KtNat32 mask, KtNat32 committed, KtNat32 last_mask) {
  std::vector<KtPlugInDesc> out;
  for (KtPlugInDesc d : list->descs) {
    if (!state_passes(d->state, mask)) continue;
    if (committed == 1 && !d->committed) continue;
    if (committed == 2 && d->committed) continue;
    if (last_mask != kAllStates && (d->last_session_state & ~last_mask)) continue;
    out.push_back(d);
  }
  return out;
}

// The folder a plug-in's file is saved or copied into: the plug-ins folder.
const char *plugins_folder() {
  PnContext *c = ctx();
  return c ? c->folder : nullptr;
}

}  // namespace

PnPlugInsList *ks_pn_plugins_list_create(void) { return new (std::nothrow) PnPlugInsList; }

KtStatus ks_pn_plugins_list_create_if_necessary(PnPlugInsList **list) {
  if (!*list) *list = ks_pn_plugins_list_create();
  return *list ? 0 : pn::kNoMemory;
}

KtStatus ks_pn_plugins_list_destroy(PnPlugInsList *list) {
  if (!list) return pn::kBad;
  KtStatus s = 0;
  std::vector<KtPlugInDesc> descs;
  descs.swap(list->descs);
  for (KtPlugInDesc d : descs) s |= ks_pn_plugin_desc_destroy(d);
  ks_pn_string_list_destroy(list->to_delete);
  ks_pn_string_list_destroy(list->to_archive);
  delete list;
  return s;
}

KtStatus ks_pn_plugins_list_add(PnPlugInsList *list, KtPlugInDesc d) {
  try {
    list->descs.push_back(d);
  } catch (const std::bad_alloc &) {
    return pn::kNoMemory;
  }
  return 0;
}

void ks_pn_plugins_list_take_out(PnPlugInsList *list, KtPlugInDesc d) {
  if (!list) return;
  list->descs.erase(std::remove(list->descs.begin(), list->descs.end(), d), list->descs.end());
}

KtPlugInDesc ks_pn_plugins_list_find_plugin(PnPlugInsList *list, KtPlugIn plugin) {
  if (!list || !plugin) return nullptr;
  for (KtPlugInDesc d : list->descs)
    if (d->plugin == plugin) return d;
  return nullptr;
}

bool ks_pn_plugins_list_find_plugin_desc(PnPlugInsList *list, KtPlugInDesc d) { return owns(list, d); }

KtPlugInDesc ks_pn_plugins_list_find_the_same_plugin(PnPlugInsList *list, KtPlugInDesc d) {
  if (!list) return nullptr;
  for (KtPlugInDesc other : list->descs)
    if (other != d && ks_pn_plugin_desc_are_plugins_the_same(other, d)) return other;
  return nullptr;
}

KtNat32 ks_pn_plugins_list_find_latest_installed_version(PnPlugInsList *list, const char *supplier,
                                                         const char *name) {
  KtNat32 v = 0;
  if (!list) return 0;
  for (KtPlugInDesc d : list->descs)
    if (ks_pn_are_strings_the_same(d->supplier, supplier) && ks_pn_are_strings_the_same(d->name, name))
      v = std::max(v, d->version);
  return v;
}

KtNat32 ks_pn_plugins_list_generic_find(PnPlugInsList *list, KtNat32 mask, const char *supplier, KtNat32 class_id,
                                        const char *name, KtNat32 version, KtPlugInDescFilterFunc filter,
                                        KtNat32 committed, KtNat32 last_mask, KtGenericReference *found) {
  if (!list) return 0;
  std::vector<KtPlugInDesc> left;
  try {
    for (KtPlugInDesc d : matching(list, mask, committed, last_mask)) {
      if (class_id != KI_PLUGINS_ANY_CLASS && d->class_id != class_id) continue;
      if (version != KI_PLUGINS_ANY_VERSION && version != KI_PLUGINS_NEWEST_VERSION && d->version != version)
        continue;
      if (supplier && !(d->supplier && std::strcmp(d->supplier, supplier) == 0)) continue;
      if (name && !(d->name && std::strcmp(d->name, name) == 0)) continue;
      if (filter && !filter(d)) continue;
      left.push_back(d);
    }
  } catch (const std::bad_alloc &) {
    return 0;
  }
  if (version == KI_PLUGINS_NEWEST_VERSION) {
    std::vector<bool> dropped(left.size(), false);
    for (size_t i = 0; i < left.size(); ++i) {
      for (size_t j = i + 1; j < left.size() && !dropped[i]; ++j) {
        if (dropped[j] || !ks_pn_plugin_desc_are_different_versions_of_the_same_plugin(left[i], left[j])) continue;
        if (left[i]->version < left[j]->version) dropped[i] = true;
        else dropped[j] = true;
      }
    }
    std::vector<KtPlugInDesc> kept;
    for (size_t i = 0; i < left.size(); ++i)
      if (!dropped[i]) kept.push_back(left[i]);
    left.swap(kept);
  }
  KtNat32 count = 0;
  for (KtPlugInDesc d : left) {
    if (found) {
      KtGenericReference node = KiPlugInDescReferenceCreate(d);
      if (!node) continue;
      *found = KiPlugInDescReferenceAppend(*found, node);
    }
    ++count;
  }
  return count;
}

KtStatus ks_pn_plugins_list_scan_plugins_dir(PnPlugInsList *list, bool offer) {
  PnContext *c = ctx();
  ks_pn_warn(kDiagScan, c && c->folder ? c->folder : ".", nullptr);
  // Without a plug-ins folder nothing is scanned.
  if (!c || !c->folder || !list) return 0;
  KtStatus s = 0;
  for (KtNat32 kind = 1; kind <= 3; ++kind) s |= find_plugin_files(list, c->folder, kind, KI_PLUGIN_DESC_ENABLED, offer);
  if (c->archived)
    for (KtNat32 kind = 1; kind <= 3; ++kind)
      s |= find_plugin_files(list, c->archived, kind, KI_PLUGIN_DESC_ARCHIVED, offer);
  return s;
}

KtStatus ks_pn_plugins_list_install_plugin_from_file(PnPlugInsList *list, KtPlugIn plugin, const char *path,
                                                     KtPlugInDesc *out) {
  *out = nullptr;
  if (!list) return pn::kBad;
  KtPlugInDesc d = nullptr;
  if (const KtStatus s = ks_pn_plugin_desc_build_for_plugin(&d, plugin, path)) return s;
  KtStatus s = ks_pn_desc_set_file_name(d, path);
  bool was_listed = false;
  if (!s && !ks_pn_plugins_list_find_the_same_plugin(list, d)) {
    _data answer = ki::data_word(KI_TYPE_ENUM, 0);
    if (ks_pn_ask(KI_PLUGINS_ASK_INSTALL_FILE, d, nullptr, &answer)) {
      const KtNat32 kind = answer.value.nat32 ? answer.value.nat32 : KI_PLUGINS_INSTALL_ENABLED;
      const char *folder = plugins_folder();
      const std::string name = d->type == KI_PLUGIN_KIND_DATA
                                   ? ks_pn_plugin_desc_build_file_name_for_archive(d)
                                   : ks_pn_plugin_desc_build_file_name_for_native_plugin(d, path);
      char *target = folder ? ks_pn_build_full_file_path(folder, name.c_str()) : nullptr;
      if (!folder) s = pn::kFail;
      else if (!target) s = pn::kNoMemory;
      else if (d->type == KI_PLUGIN_KIND_DATA) s = KsPlugInSaveToArchiveFile(target, plugin);
      else s = ks_plgman_copy_file(path, target);
      if (!s) s = ks_pn_desc_set_file_name(d, target);
      if (!s) s = install(list, d, kind, &was_listed);
      KiDeallocate(target);
    }
  }
  if (was_listed) {
    *out = d;
    return s;
  }
  d->plugin = nullptr;  // the caller keeps it
  ks_pn_plugin_desc_destroy(d);
  return s;
}

KtStatus ks_pn_plugins_list_install_archive_plugin(PnPlugInsList *list, KtPlugIn plugin, KtPlugInDesc *out) {
  *out = nullptr;
  if (!list) return pn::kBad;
  KtPlugInDesc d = nullptr;
  if (const KtStatus s = ks_pn_plugin_desc_build_for_plugin(&d, plugin, nullptr)) return s;
  KtStatus s = 0;
  bool was_listed = false;
  if (!ks_pn_plugins_list_find_the_same_plugin(list, d)) {
    _data answer = ki::data_word(KI_TYPE_ENUM, 0);
    if (ks_pn_ask(KI_PLUGINS_ASK_INSTALL_OBJECT, d, nullptr, &answer)) {
      const KtNat32 kind = answer.value.nat32 ? answer.value.nat32 : KI_PLUGINS_INSTALL_ENABLED;
      const char *folder = plugins_folder();
      const std::string name = ks_pn_plugin_desc_build_file_name_for_archive(d);
      char *target = folder ? ks_pn_build_full_file_path(folder, name.c_str()) : nullptr;
      s = !folder ? pn::kFail : !target ? pn::kNoMemory : KsPlugInSaveToArchiveFile(target, plugin);
      if (!s) s = ks_pn_desc_set_file_name(d, target);
      if (!s) s = install(list, d, kind, &was_listed);
      KiDeallocate(target);
    }
  }
  if (was_listed) {
    KsPlugInIncrementUseCount(plugin);
    *out = d;
    return s;
  }
  d->plugin = nullptr;
  ks_pn_plugin_desc_destroy(d);
  return s;
}

KtStatus ks_pn_plugins_list_load_plugin(PnPlugInsList *list, KtPlugInDesc d) {
  if (pn_condition(d) != KI_PLUGIN_DESC_ENABLED) {
    ks_pn_plugin_desc_on_init_process(d);
    return 0;
  }
  for (KtPlugInDesc other : list->descs) {
    if (other == d || !pn_loaded(other) || !ks_pn_plugin_desc_are_different_versions_of_the_same_plugin(other, d) ||
        other->version == d->version)
      continue;
    const KtNat32 marker = d->version < other->version ? KI_PLUGIN_DESC_OLDER_THAN_LOADED
                                                       : KI_PLUGIN_DESC_NEWER_THAN_LOADED;
    pn_mark(d, (d->state & pn::kLow) | marker);
    return 0;
  }
  const KtStatus s = ks_pn_plugin_desc_load_and_initialise(d);
  return s && s != pn::kWarn ? pn::kWarn : 0;
}

KtStatus ks_pn_plugins_list_load_plugins(PnPlugInsList *list) {
  std::vector<KtPlugInDesc> array = list->descs;
  KtStatus s = 0;
  for (KtPlugInDesc d : array) {
    if (pn_condition(d) != KI_PLUGIN_DESC_ENABLED || pn_loaded(d)) d->load_decision = 1;
    else s |= ks_pn_plugin_desc_filter_enabled_not_loaded(d);
  }
  auto loads = [](KtPlugInDesc d) { return d->load_decision == 3 || d->load_decision == 4; };
  std::stable_sort(array.begin(), array.end(), [&](KtPlugInDesc a, KtPlugInDesc b) {
    if (loads(a) != loads(b)) return loads(a);
    if (a->class_id != b->class_id) return a->class_id > b->class_id;
    if (a->type != b->type) return a->type == KI_PLUGIN_KIND_NATIVE;
    if (int c = ks_pn_safe_compare_strings(a->supplier, b->supplier)) return c < 0;
    if (int c = ks_pn_safe_compare_strings(a->name, b->name)) return c < 0;
    if (loads(a) && a->load_decision != b->load_decision) return a->load_decision < b->load_decision;
    return a->version > b->version;
  });
  const bool loaded_before = std::any_of(list->descs.begin(), list->descs.end(), pn_loaded);
  KtPlugInDesc last = nullptr;
  for (KtPlugInDesc d : array) {
    if (d->load_decision == 2) {
      d->state = (d->state & pn::kLow) | KI_PLUGIN_DESC_NOT_THIS_SESSION;
      continue;
    }
    if (!loads(d)) continue;
    KtPlugInDesc rival = nullptr;
    if (loaded_before) {
      for (KtPlugInDesc other : list->descs)
        if (other != d && pn_loaded(other) && ks_pn_plugin_desc_are_different_versions_of_the_same_plugin(other, d)) {
          rival = other;
          break;
        }
    } else if (last && ks_pn_plugin_desc_are_different_versions_of_the_same_plugin(last, d)) {
      rival = last;
    }
    if (rival) {
      const KtNat32 r = rival->load_decision, e = d->load_decision;
      const KtNat32 by_version = d->version < rival->version ? KI_PLUGIN_DESC_OLDER_THAN_LOADED
                                                              : KI_PLUGIN_DESC_NEWER_THAN_LOADED;
      KtNat32 marker = KI_PLUGIN_DESC_PREFERRED_OTHER;
      if (r == 4) marker = e == 4 ? KI_PLUGIN_DESC_OLDER_THAN_LOADED : KI_PLUGIN_DESC_PREFERRED_OTHER;
      else if (r == 3) marker = e == 4 ? by_version : KI_PLUGIN_DESC_OLDER_THAN_LOADED;
      else if (r == 1) marker = by_version;
      pn_mark(d, (d->state & pn::kLow) | marker);
      continue;
    }
    if (ks_pn_plugin_desc_load_and_initialise(d) == 0) {
      if (!loaded_before) last = d;
      // Recorded as loaded and uncommitted at once, so that a crash later in the
      // session leaves it suspected at the next start.
      if (!d->committed) ks_pn_config_save();
    }
  }
  for (KtPlugInDesc d : list->descs) d->load_decision = 0;
  return s;
}

KtStatus ks_pn_plugins_list_commit_plugins(PnPlugInsList *list) {
  for (KtPlugInDesc d : list->descs)
    if (pn_loaded(d)) d->committed = 1;
  return 0;
}

KtStatus ks_pn_plugins_list_sweep_out_plugins_with_missing_files(PnPlugInsList *list) {
  KtStatus s = 0;
  for (KtPlugInDesc d : matching(list, KI_PLUGIN_DESC_NOT_LOADED, 0, kAllStates)) {
    char *path = ks_pn_desc_get_full_file_path(d);
    const bool there = path && ks_pn_file_exists(path);
    KiDeallocate(path);
    if (there) continue;
    ks_pn_plugins_list_take_out(list, d);
    s |= ks_pn_plugin_desc_destroy(d);
  }
  return s;
}

KtStatus ks_pn_plugins_list_process_suspected_plugins(PnPlugInsList *list) {
  KtGenericReference found = nullptr;
  if (!ks_pn_plugins_list_generic_find(list, KI_PLUGIN_DESC_ENABLED, nullptr, KI_PLUGINS_ANY_CLASS, nullptr, 0,
                                       nullptr, 2, 0x400BFFFu, &found))
    return 0;
  if (ks_pn_ask(KI_PLUGINS_ASK_SUSPECTED, nullptr, found, nullptr)) {
    for (KtPlugInDesc d : matching(list, KI_PLUGIN_DESC_ENABLED, 2, 0x400BFFFu))
      d->state = (d->state & 0xFu) | KI_PLUGIN_DESC_SUSPECTED | KI_PLUGIN_DESC_NEW;
  }
  return KiPlugInDescReferenceDestroy(found, 0);
}

bool ks_pn_pending_path_is_safe(const char *path) {
  PnContext *c = ctx();
  if (!c || !c->folder || !path) return false;
  const std::string p = path, name = ks_plgman_get_file_name_from_path(path);
  if (!ks_pn_is_bare_name(name.c_str())) return false;
  for (const char *folder : {c->folder, c->archived})
    if (folder && p == std::string(folder) + "/" + name) return true;
  return false;
}

KtStatus ks_pn_plugins_list_process_pending_files(PnPlugInsList *list) {
  PnContext *c = ctx();
  if (!c || !c->folder) return 0;
  KtStatus kept = 0;
  auto keep = [&](KtStatus s) { kept |= s & kKeptErrors ? s : 0; };
  for (KtPlugInDesc d : list->descs) {
    if (pn_condition(d) != KI_PLUGIN_DESC_ARCHIVE_PENDING) continue;
    const KtStatus moved = ks_plgman_move_file(c->folder, d->file_name, c->archived);
    keep(moved);
    ks_pn_string_list_remove(list->to_archive, d->file_name);
    if (!moved) ks_pn_plugin_desc_restore(d, KI_PLUGIN_DESC_ARCHIVED);
  }
  if (list->to_archive) {
    const std::vector<std::string> names = list->to_archive->strings;
    for (const std::string &name : names) {
      if (ks_pn_is_bare_name(name.c_str())) keep(ks_plgman_move_file(c->folder, name.c_str(), c->archived));
      ks_pn_string_list_remove(list->to_archive, name.c_str());
    }
  }
  for (KtPlugInDesc d : matching(list, KI_PLUGIN_DESC_REMOVED, 0, kAllStates)) {
    if (pn_condition(d) != KI_PLUGIN_DESC_REMOVED) continue;
    ks_pn_plugins_list_take_out(list, d);
    char *path = ks_pn_desc_get_full_file_path(d);
    if (path && ks_plgman_remove_file(path) == 0) ks_pn_string_list_remove(list->to_delete, path);
    KiDeallocate(path);
    ks_pn_plugin_desc_destroy(d);
  }
  if (list->to_delete) {
    const std::vector<std::string> paths = list->to_delete->strings;
    for (const std::string &path : paths) {
      if (ks_pn_pending_path_is_safe(path.c_str())) ks_plgman_remove_file(path.c_str());
      ks_pn_string_list_remove(list->to_delete, path.c_str());
    }
  }
  return kept;
}

KtStatus ks_pn_plugins_list_on_init_process(PnPlugInsList *list) {
  for (KtPlugInDesc d : list->descs) ks_pn_plugin_desc_on_init_process(d);
  return 0;
}

KtStatus ks_pn_plugins_list_archive_plugin(PnPlugInsList *list, KtPlugInDesc d) {
  PnContext *c = ctx();
  const bool quiet = (d->state & ~pn::kLow) == 0 || (d->state & ~pn::kLow) == KI_PLUGIN_DESC_PREFERRED_OTHER;
  if (d->type == KI_PLUGIN_KIND_DATA) {
    if (!c || !c->folder) return pn::kFail;
    if (const KtStatus s = ks_plgman_move_file(c->folder, d->file_name, c->archived)) return s;
    const KtStatus s = ks_pn_plugin_desc_remove(d, KI_PLUGIN_DESC_ARCHIVED);
    if (!pn_loaded(d) && quiet) d->state = (d->state & pn::kLow) | KI_PLUGIN_DESC_WAS_ARCHIVED;
    return s;
  }
  if (d->type == KI_PLUGIN_KIND_NATIVE) {
    if (const KtStatus s = make_strings(&list->to_archive)) return s;
    if (const KtStatus s = ks_pn_string_list_add(list->to_archive, d->file_name, false)) return s;
    const KtStatus s = ks_pn_plugin_desc_remove(d, KI_PLUGIN_DESC_ARCHIVE_PENDING);
    if (!pn_loaded(d)) d->state = (d->state & pn::kLow) | KI_PLUGIN_DESC_WAS_ARCHIVE_PENDING;
    return s;
  }
  return 0;
}

KtStatus ks_pn_plugins_list_remove_plugin(PnPlugInsList *list, KtPlugInDesc d) {
  char *path = ks_pn_desc_get_full_file_path(d);
  KtStatus s = path ? make_strings(&list->to_delete) : 0;
  if (path && !s) s = ks_pn_string_list_add(list->to_delete, path, false);
  KiDeallocate(path);
  if (s) return s;
  ks_pn_string_list_remove(list->to_archive, d->file_name);
  if (pn_condition(d) == KI_PLUGIN_DESC_ARCHIVED) d->state |= KI_PLUGIN_DESC_IN_ARCHIVED_FOLDER;
  return ks_pn_plugin_desc_remove(d, KI_PLUGIN_DESC_REMOVED);
}

KtStatus ks_pn_plugins_list_restore_plugin(PnPlugInsList *list, KtPlugInDesc d, KtNat32 condition) {
  PnContext *c = ctx();
  KtStatus s = 0;
  const KtNat32 now = pn_condition(d);
  if (now == KI_PLUGIN_DESC_ARCHIVE_PENDING) {
    s = ks_pn_string_list_remove(list->to_archive, d->file_name);
  } else if (now == KI_PLUGIN_DESC_ARCHIVED) {
    s = c && c->folder ? ks_plgman_move_file(c->archived, d->file_name, c->folder) : pn::kFail;
  }
  if (s) return s;
  d->state &= ~KI_PLUGIN_DESC_IN_ARCHIVED_FOLDER;
  ks_pn_plugin_desc_restore(d, condition);
  return ks_pn_config_save();
}
