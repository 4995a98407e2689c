// Module 158, "kiplgdb": the handler of database plug-ins. A native database
// plug-in that is initialised is recorded; this system offers no database entry
// function for it to reach, so its initialise then fails with 2.

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "ki_kernel.h"
#include "ki_module.hpp"
#include "kimemman.h"
#include "kiplugin.h"
#include "kiplgdb.h"
#include "pd_internal.h"

namespace {

// Registers a handler for database plug-ins and keeps four numeric settings, all reached through a
// per-context block that the kernel looks up by module number. The initialise function builds the
// master context, registers its copy and delete hooks, then creates and installs the handler;
// terminate undoes this. Context copies have their own settings but share one PdShared, so a
// plug-in recorded through one copy is counted through all of them. Each function that needs the
// context goes through context(), which yields null until the module is up.
constexpr KtNat32 kModule = KI_MODULE_PLUGIN_DATABASE;
constexpr const char *kName = "kiplgdb";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x45678274u;
constexpr KtNat32 kHandlerVersion = 0x07070000u;
constexpr KtStatus kBad = 0x12u, kNoMemory = KI_STATUS_NO_MEMORY, kNoEntry = 2u;

struct Record {
  void *bundle;
  KtPlugIn plugin;
};

// What every copy shares: the records and the handler.
struct PdShared {
  // Entries are only appended, without a search for an existing one, and go when terminate deletes
  // PdShared.
  std::vector<Record> records;
  KtPlugInHandler handler = nullptr;
};

struct PdContext {
  PdShared *shared;
  KtNat32 settings[4];  // 0x9E0001 to 0x9E0004
  void *status_word;
};

// Stored with release after the context is registered and read with acquire, so a caller that sees
// true can also look the context up.
std::atomic<bool> g_up{false};
PdContext *g_master = nullptr;

PdContext *context() {
  return g_up.load(std::memory_order_acquire) ? static_cast<PdContext *>(KiContext(kModule)) : nullptr;
}

void *status_word() {
  _data v = ki::data_none();
  return KiControlGet(KI_CTL_STATUS_WORD, &v) == 0 ? v.value.ptr : nullptr;
}

// The byte copy duplicates the settings and the shared pointer, not the records. The status word
// is then fetched afresh instead of keeping the master's.
KtStatus context_copy(void *master, void **entry) {
  *entry = nullptr;
  auto *c = static_cast<PdContext *>(KiAllocate(sizeof(PdContext)));
  if (!c) return kNoMemory;
  std::memcpy(c, master, sizeof *c);
  c->status_word = status_word();
  *entry = c;
  return 0;
}
// The master is left alone here because terminate frees it itself; freeing it in both places would
// release it twice.
KtStatus context_delete(void *c) { return c == g_master ? 0 : KiDeallocate(c); }
KtStatus context_update(void *) { return 0; }

// An unset type succeeds with nothing recorded, and any other non-native type gives 0x12. A native
// plug-in is recorded before the final 2 is returned, so the count grows although the call fails.
KtStatus initialise_database(KtPlugIn plugin, KtFunc, KtFunc) {
  if (!plugin) return kBad;
  _data type = ki::data_none();
  if (const KtStatus s = KiPlugInGetArg(plugin, "KSD:type", nullptr, &type)) return s;
  if (type.value.nat32 == KI_PLUGIN_KIND_UNSET) return 0;
  if (type.value.nat32 != KI_PLUGIN_KIND_NATIVE) return kBad;
  _data handle = ki::data_none();
  if (KiPlugInGetArg(plugin, "KSD:handle", nullptr, &handle) != 0) return kBad;
  PdContext *c = context();
  if (!c) return kBad;
  try {
    c->shared->records.push_back({handle.value.ptr, plugin});
  } catch (const std::bad_alloc &) {
    // The exception is stopped here and becomes the same status as a bad argument, not kNoMemory.
    return kBad;
  }
  return kNoEntry;  // no database entry function in this system
}

KtStatus control_set(KtNat32 id, _data *value) {
  PdContext *c = context();
  if (!c || !value || id < KI_CONTROL_PLUGIN_DATABASE_1 || id > KI_CONTROL_PLUGIN_DATABASE_4) return KI_STATUS_BAD_ARG;
  // The ids are consecutive, so the offset is the index: 0x9E0004 - 0x9E0001 = 3. The range check
  // must come first, as a smaller id would wrap round in unsigned arithmetic.
  c->settings[id - KI_CONTROL_PLUGIN_DATABASE_1] = value->value.nat32;
  return 0;
}

KtStatus control_get(KtNat32 id, _data *answer) {
  PdContext *c = context();
  if (!c || !answer || id < KI_CONTROL_PLUGIN_DATABASE_1 || id > KI_CONTROL_PLUGIN_DATABASE_4) return KI_STATUS_BAD_ARG;
  return ki::answer(answer, ki::data_nat32(c->settings[id - KI_CONTROL_PLUGIN_DATABASE_1]));
}

KtStatus callback(KtNat32, KtNat32, KtFunc *) { return kBad; }
KtStatus execute(KtNat32) { return 0x100u; }
const char *process_string(KtNat32) { return nullptr; }
KtStatus pre_terminate(void) { return 0; }

KtStatus terminate(void);

KtStatus initialise(void) {
  if (g_up.load(std::memory_order_acquire)) return 0;
  auto *c = static_cast<PdContext *>(KiAllocate(sizeof(PdContext)));
  if (!c) return kNoMemory;
  std::memset(c, 0, sizeof *c);
  c->shared = new (std::nothrow) PdShared;
  if (!c->shared) {
    KiDeallocate(c);
    return kNoMemory;
  }
  // Until g_master is set, terminate does nothing, so a failed registration has to free both
  // blocks here.
  if (const KtStatus s = KiContextRegister(kModule, c, context_copy, context_delete, context_update)) {
    delete c->shared;
    KiDeallocate(c);
    return s;
  }
  g_master = c;
  g_up.store(true, std::memory_order_release);
  c->settings[3] = 20;
  c->settings[2] = 1;
  c->settings[1] = 5;
  c->settings[0] = 1;
  c->status_word = status_word();
  KtPlugInHandler h = KiPlugInHandlerCreate();
  if (!h) return 6u;
  // Stored before its arguments are set, so terminate can destroy the handler even if one of the
  // later calls fails.
  c->shared->handler = h;
  _data cls = ki::data_word(KI_TYPE_ENUM, KI_PLUGIN_CLASS_DATABASE),
        version = ki::data_word(KI_TYPE_ENUM, kHandlerVersion), init = ki::data_func(initialise_database);
  KtStatus s = KiPlugInHandlerSetArg(h, "KSD:class", &cls);
  s |= KiPlugInHandlerSetArg(h, "KSD:version", &version);
  s |= KiPlugInHandlerSetArg(h, "KSD:required version", &version);
  s |= KiPlugInHandlerSetArg(h, "KSD:initialise function", &init);
  return s | KiPlugInHandlerSet(h, KI_PLUGIN_CLASS_DATABASE);
}

KtStatus update(void) {
  if (PdContext *c = context()) c->status_word = status_word();
  return 0;
}

KtStatus terminate(void) {
  PdContext *c = g_master;
  if (!c) return 0;
  KtStatus s = 0;
  if (c->shared->handler) {
    // The class is cleared only if this handler is still the installed one, and before the handler
    // is destroyed, so another module's handler stays in place.
    if (KiPlugInHandlerGet(KI_PLUGIN_CLASS_DATABASE) == c->shared->handler)
      s |= KiPlugInHandlerSet(nullptr, KI_PLUGIN_CLASS_DATABASE);
    s |= KiPlugInHandlerDestroy(c->shared->handler);
  }
  delete c->shared;
  g_up.store(false, std::memory_order_release);
  s |= KiContextUnregister(kModule);
  s |= KiDeallocate(c);
  // Cleared last, because context_delete compares against it if unregistering hands back the
  // master.
  g_master = nullptr;
  return s;
}

constexpr ki::ModuleInfo kModuleInfo = {
    .number = kModule,
    .name = kName,
    .banner = kBanner,
    .version = kVersion,
    .initialise = initialise,
    .terminate = terminate,
    .update = update,
    .control_set = control_set,
    .control_get = control_get,
    .execute = execute,
    .callback = callback,
    .pre_terminate = pre_terminate,
    .process_name = process_string,
    .build_time = kBuildTime,
};

}  // namespace

KtNat32 ks_pd_record_count(void) {
  PdContext *c = context();
  return c ? static_cast<KtNat32>(c->shared->records.size()) : 0;
}

KI_API KtStatus KiEntryPlugInDataBase(KtNat32 query, _data *answer) { return ki::answer_entry(kModuleInfo, query, answer); }
