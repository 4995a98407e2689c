// Module 164, "kiplgman": its entry, controls and call-backs, the per-thread context,
// the policy protocol, and the start, load and commit of the plug-ins list.

#include <atomic>
#include <cstring>
#include <new>

#include "ki_kernel.h"
#include "ki_module.hpp"
#include "ki_string.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "pn_internal.h"

namespace {

constexpr const char *kName = "kiplgman";
constexpr const char *kBanner = "RAVD 7.77.1 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x07077301u;
constexpr KtNat32 kBuildTime = 0x47F0BD9Eu;
constexpr KtNat32 kDescList = 0xA40001u;
constexpr KtNat32 kArchiveModule = KI_MODULE_KSAIO;
constexpr KtNat32 kFirstId = 0xA40001u;
constexpr KtNat32 kDiagNotReady = 1346u;

std::atomic<bool> g_up{false};
PnContext *g_master = nullptr;

/* ---- paths ------------------------------------------------------------------------------------------- */

void clear_paths(PnContext *c) {
  for (char **p : {&c->folder, &c->config, &c->backup, &c->archived}) {
    KiDeallocate(*p);
    *p = nullptr;
  }
}

// The folder and the three paths made from it.
KtStatus set_folder(PnContext *c, const char *folder) {
  char *copy = KsStringNew(folder);
  if (!copy) return pn::kNoMemory;
  clear_paths(c);
  c->folder = copy;
  c->config = ks_pn_build_full_file_path(folder, "config.kpm");
  c->backup = ks_pn_build_full_file_path(folder, "config.kpm.bak");
  c->archived = ks_pn_build_full_file_path(folder, "archived");
  return c->config && c->backup && c->archived ? 0 : pn::kNoMemory;
}

KtStatus context_copy(void *master, void **entry) {
  *entry = nullptr;
  auto *from = static_cast<PnContext *>(master);
  auto *c = static_cast<PnContext *>(KiAllocate(sizeof(PnContext)));
  if (!c) return pn::kNoMemory;
  std::memcpy(c, from, sizeof *c);
  c->folder = c->config = c->backup = c->archived = nullptr;
  if (from->folder && set_folder(c, from->folder) != 0) {
    clear_paths(c);
    KiDeallocate(c);
    return pn::kNoMemory;
  }
  *entry = c;
  return 0;
}

// A worker whose copy could not be made is handed back with a null context.
KtStatus context_delete(void *context) {
  if (!context || context == g_master) return 0;
  auto *c = static_cast<PnContext *>(context);
  clear_paths(c);
  return KiDeallocate(c);
}
KtStatus context_update(void *) { return 0; }

/* ---- controls -------------------------------------------------------------------------------------------- */

KtStatus control_set(KtNat32 id, _data *value) {
  PnContext *c = ks_pn_context();
  if (!c || !value) return pn::kBad;
  switch (id) {
    case KI_CONTROL_PLUGINS_ENABLED: c->enabled = value->value.boolean ? 1 : 0; return 0;
    case KI_CONTROL_PLUGINS_FOLDER:
      return value->value.string ? set_folder(c, value->value.string) : pn::kBad;
    case KI_CONTROL_PLUGINS_RESCAN: c->rescan = value->value.boolean ? 1 : 0; return 0;
    case KI_CONTROL_PLUGINS_POLICY_DATA: c->shared->policy_data = value->value.ptr; return 0;
    case KI_CONTROL_PLUGINS_POLICY:
      c->shared->policy = reinterpret_cast<KtPlugInsPolicyFunc>(value->value.func);
      return 0;
    case KI_CONTROL_PLUGINS_NO_SAVE: c->no_save = value->value.boolean ? 1 : 0; return 0;
    default: return pn::kBad;
  }
}

KtStatus control_get(KtNat32 id, _data *answer) {
  PnContext *c = ks_pn_context();
  if (!c || !answer) return pn::kBad;
  switch (id) {
    case KI_CONTROL_PLUGINS_ENABLED: return ki::answer(answer, ki::data_bool(c->enabled));
    case KI_CONTROL_PLUGINS_FOLDER: return ki::answer(answer, ki::data_string(c->folder));
    case KI_CONTROL_PLUGINS_RESCAN: return ki::answer(answer, ki::data_bool(c->rescan));
    case KI_CONTROL_PLUGINS_POLICY_DATA: return ki::answer(answer, ki::data_ptr(c->shared->policy_data));
    case KI_CONTROL_PLUGINS_POLICY: return ki::answer(answer, ki::data_func(c->shared->policy));
    case KI_CONTROL_PLUGINS_NO_SAVE: return ki::answer(answer, ki::data_bool(c->no_save));
    default: return pn::kBad;
  }
}

/* ---- call-backs --------------------------------------------------------------------------------------------- */

const KtFunc kFunctions[] = {
    ki::as_func(KiPlugInsInitialise),          ki::as_func(KiPlugInsListRebuild),
    ki::as_func(KiPlugInsLoad),                ki::as_func(KiPlugInsFind),
    ki::as_func(KiPlugInsFindPlugInDesc),      ki::as_func(KiPlugInsIsNewPlugIn),
    ki::as_func(KiPlugInsInstallFromFile),     ki::as_func(KiPlugInsInstallPlugIn),
    ki::as_func(KiPlugInsRemovePlugIn),        ki::as_func(KiPlugInsRestorePlugIn),
    ki::as_func(KiPlugInsEnablePlugIn),        ki::as_func(KiPlugInsDisablePlugIn),
    ki::as_func(KiPlugInDescGetPlugIn),        ki::as_func(KiPlugInDescGetState),
    ki::as_func(KiPlugInDescGetFileName),      ki::as_func(KiPlugInDescGetPlugInArg),
    ki::as_func(KiPlugInDescSetPlugInArg),     ki::as_func(KiPlugInDescReferenceAppend),
    ki::as_func(KiPlugInDescReferenceCreate),  ki::as_func(KiPlugInDescReferenceDestroy),
    ki::as_func(KiPlugInDescReferenceRemove),  ki::as_func(KiPlugInsTrustedSupplierAdd),
    ki::as_func(KiPlugInsTrustedSupplierFind), ki::as_func(KiPlugInsGetTrustedSuppliers),
    ki::as_func(KiPlugInsTrustedSupplierRemove), ki::as_func(KiPlugInsTrustedSuppliersClear),
    ki::as_func(KiPlugInsCommit),
};
constexpr KtNat32 kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

// Gets answer the table; a set request or an unknown id is refused.
KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET) return pn::kBad;
  if (id < kFirstId || id - kFirstId >= kFunctionCount || !word) return pn::kBad;
  *word = kFunctions[id - kFirstId];
  return 0;
}

/* ---- lifecycle ----------------------------------------------------------------------------------------------- */

KtStatus terminate(void);

KtStatus initialise(void) {
  if (g_up.load(std::memory_order_acquire)) return 0;
  auto *c = static_cast<PnContext *>(KiAllocate(sizeof(PnContext)));
  if (!c) return pn::kNoMemory;
  std::memset(c, 0, sizeof *c);
  c->shared = new (std::nothrow) PnShared;
  if (!c->shared) {
    KiDeallocate(c);
    return pn::kNoMemory;
  }
  if (const KtStatus s = KiContextRegister(pn::kModule, c, context_copy, context_delete, context_update)) {
    delete c->shared;
    KiDeallocate(c);
    return s;
  }
  g_master = c;
  g_up.store(true, std::memory_order_release);
  c->enabled = 1;
  c->rescan = 1;
  c->shared->descs = KiFreeListCreate(kDescList, sizeof(_KtPlugInDesc));
  const KtStatus s = c->shared->descs ? 0 : pn::kNoMemory;
  if (s) terminate();
  return s;
}

KtStatus update(void) {
  PnShared *sh = ks_pn_shared();
  if (!sh) return 0;
  KtStatus s = 0;
  if (!(KiModuleIsInitialised(kArchiveModule, 0) & KI_STATUS_FAIL)) s |= ks_pn_config_declare(sh);
  return s | ks_pn_register_stubs();
}

KtStatus terminate(void) {
  PnContext *c = g_master;
  if (!c) return 0;
  PnShared *sh = c->shared;
  KtStatus s = 0;
  sh->initialised = 0;
  sh->policy = nullptr;
  sh->policy_data = nullptr;
  if (sh->list) s |= ks_pn_plugins_list_destroy(sh->list);
  sh->list = nullptr;
  ks_pn_string_list_destroy(sh->suppliers);
  sh->suppliers = nullptr;
  if (sh->descs) s |= KiFreeListDestroy(sh->descs);
  ks_pn_stubs_forget();
  g_up.store(false, std::memory_order_release);
  clear_paths(c);
  s |= KiContextUnregister(pn::kModule);
  delete sh;
  s |= KiDeallocate(c);
  g_master = nullptr;
  return s;
}

KtStatus pre_terminate(void) { return 0; }

constexpr ki::ModuleInfo kModuleInfo = {
    .number = pn::kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .callback = callback,
    .pre_terminate = pre_terminate,
    .build_time = kBuildTime,
};

// The built-in policy: accepts, and answers an install into the list (enabled) for
// a scanned plug-in and a load for one about to be loaded.
void default_policy(KtNat32 kind, _data *answer) {
  if (!answer) return;
  if (kind == KI_PLUGINS_ASK_SCANNED) answer->value.nat32 = KI_PLUGINS_INSTALL_ENABLED;
  else if (kind == KI_PLUGINS_ASK_LOAD) answer->value.nat32 = KI_PLUGINS_LOAD_YES;
}

bool enabled(PnContext *c) { return c && c->enabled; }

}  // namespace

PnContext *ks_pn_context(void) {
  if (!g_up.load(std::memory_order_acquire)) return nullptr;
  return static_cast<PnContext *>(KiContext(pn::kModule));
}

void ks_pn_warn(KtNat32 number, const char *a, const char *b) {
  if (b) ki::diagnostic(KI_STATUS_INFO, number, pn::kModule, a, b);
  else ki::diagnostic(KI_STATUS_INFO, number, pn::kModule, a ? a : "");
}

bool ks_pn_ask(KtNat32 kind, KtPlugInDesc d, KtGenericReference list, _data *answer) {
  PnShared *sh = ks_pn_shared();
  _data local = ki::data_word(KI_TYPE_ENUM, 0);
  _data *a = answer ? answer : &local;
  if (sh && sh->policy) {
    if (!sh->policy(sh->policy_data, kind, d, list, a)) return false;
    if (a->value.nat32 != KI_PLUGINS_ANSWER_DEFAULT) return true;
  }
  default_policy(kind, answer);
  return true;
}

KI_API KtStatus KiPlugInsInitialise(void) {
  PnContext *c = ks_pn_context();
  if (!c) return pn::kBad;
  PnShared *sh = c->shared;
  if (sh->initialised) return pn::kBad;
  if (!c->enabled) return 0;
  const KtStatus loaded = ks_pn_config_load();
  KtStatus s = 0;
  bool read = false, saved = false;
  if (loaded & KI_STATUS_FAIL) {
    const bool ask_each = !ks_pn_ask(KI_PLUGINS_ASK_FIRST_START, nullptr, nullptr, nullptr);
    if (ks_pn_plugins_list_create_if_necessary(&sh->list) == 0) {
      s = ks_pn_plugins_list_scan_plugins_dir(sh->list, ask_each);
    } else {
      s = pn::kNoMemory;
    }
  } else {
    if (ks_pn_plugins_list_create_if_necessary(&sh->list)) s = pn::kNoMemory;
    else {
      s = loaded | ks_pn_plugins_list_sweep_out_plugins_with_missing_files(sh->list) |
          ks_pn_plugins_list_process_suspected_plugins(sh->list);
      if (c->rescan) s |= ks_pn_plugins_list_scan_plugins_dir(sh->list, true);
    }
    read = true;
  }
  if (s == 0 && sh->list) {
    s = ks_pn_plugins_list_process_pending_files(sh->list) | ks_pn_plugins_list_on_init_process(sh->list);
    if (s == 0) saved = sh->list->descs.empty() || ks_pn_config_save() == 0;
  }
  if (read || saved) {
    sh->list_ready = 1;
  } else {
    ks_pn_warn(kDiagNotReady, c->folder ? c->folder : "", nullptr);
    s = 0;
  }
  sh->initialised = 1;
  return s;
}

KI_API KtStatus KiPlugInsListRebuild(void) {
  PnContext *c = ks_pn_context();
  if (!enabled(c) || !c->shared->list_ready) return 0;
  PnShared *sh = c->shared;
  if (const KtStatus s = ks_pn_plugins_list_create_if_necessary(&sh->list)) return s;
  if (const KtStatus s = ks_pn_plugins_list_sweep_out_plugins_with_missing_files(sh->list)) return s;
  if (const KtStatus s = ks_pn_plugins_list_scan_plugins_dir(sh->list, false)) return s;
  return ks_pn_config_save();
}

KI_API KtStatus KiPlugInsLoad(void) {
  PnContext *c = ks_pn_context();
  if (c && !c->enabled) return 0;  // a disabled manager was never started
  if (!c || !c->shared->initialised) return pn::kBad;
  PnShared *sh = c->shared;
  KtStatus s = ks_pn_plugins_list_create_if_necessary(&sh->list);
  if (sh->list)
    s |= ks_pn_plugins_list_sweep_out_plugins_with_missing_files(sh->list) | ks_pn_plugins_list_load_plugins(sh->list);
  return s;
}

KI_API KtStatus KiPlugInsCommit(void) {
  PnContext *c = ks_pn_context();
  if (!enabled(c) || !c->shared->list || !c->shared->list_ready) return 0;
  ks_pn_plugins_list_commit_plugins(c->shared->list);
  return ks_pn_config_save();
}

KI_API KtStatus KiEntryPlugInsManager(KtNat32 query, _data *answer) {
  return ki::answer_entry(kModuleInfo, query, answer);
}
