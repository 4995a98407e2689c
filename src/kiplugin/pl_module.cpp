// Module 148, "kiplugin": its entry, controls and call-backs, the per-thread context
// and the session manager's notifications.

#include <atomic>
#include <cstring>

#include "ki_kernel.h"
#include "ki_module.hpp"
#include "kimemman.h"
#include "pl_internal.h"

namespace {

// Runs the module's life and gives its other units their context. initialise builds a master
// context with the free lists, the class tree and the built-in handlers, and the kernel's context
// calls copy it for other threads. update later binds the functions that the session manager,
// archive module and bytecode machine offer, once those modules run. The notification helpers use
// these bindings and do nothing without them. terminate takes everything down in an order that
// keeps the context reachable while handlers are still being released.
constexpr const char *kName = "kiplugin";
constexpr const char *kBanner = "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4";
constexpr KtNat32 kVersion = 0x0707030Au;
constexpr KtNat32 kBuildTime = 0x45678276u;
constexpr KtNat32 kPlugInList = 0x940001u;
constexpr KtNat32 kHandlerList = 0x940002u;
constexpr KtNat32 kFirstId = 0x940001u;
constexpr KtNat32 kArchiveModule = 150u;
constexpr KtNat32 kSessionModule = 23u;
constexpr KtNat32 kDestroyUnknownData = 0x96041Eu;
constexpr KtNat32 kSessionNotify = 0x170455u;
constexpr KtNat32 kStringToGString = 0x1704B1u;

std::atomic<bool> g_up{false};
PlContext *g_master = nullptr;

// Running means that the status has no failure bits; other bits do not count against it.
bool module_running(KtNat32 module) { return !(KiModuleIsInitialised(module, 0) & KI_STATUS_FAIL); }

// The copy is shallow: pointers lead to the same lists and tree, while bindings and show_flagged
// become the copy's own. A later change to those in one record does not reach the others.
KtStatus context_copy(void *master, void **entry) {
  *entry = nullptr;
  void *p = KiAllocate(sizeof(PlContext));
  if (!p) return pl::kNoMemory;
  std::memcpy(p, master, sizeof(PlContext));
  *entry = p;
  return 0;
}

// The master is skipped because terminate still has to release it itself; only copies are freed
// here.
KtStatus context_delete(void *context) { return context == g_master ? 0 : KiDeallocate(context); }
KtStatus context_update(void *) { return 0; }

/* ---- controls ----------------------------------------------------------------------------------- */

KtStatus control_set(KtNat32 id, _data *value) {
  PlContext *c = ks_pl_context();
  if (id != KI_CONTROL_PLUGIN_SHOW_FLAGGED || !value || !c) return pl::kBad;
  // Any nonzero value is stored as 1, and only in the calling thread's record.
  c->show_flagged = value->value.boolean ? 1 : 0;
  return 0;
}

KtStatus control_get(KtNat32 id, _data *answer) {
  PlContext *c = ks_pl_context();
  if (id != KI_CONTROL_PLUGIN_SHOW_FLAGGED || !answer || !c) return pl::kBad;
  return ki::answer(answer, ki::data_bool(c->show_flagged));
}

/* ---- call-backs ----------------------------------------------------------------------------------- */

// Ids 0x940001 on; 0x94000B names no function.
const KtFunc kFunctions[] = {
    ki::as_func(KiPlugInInitialise),   ki::as_func(KiPlugInTerminate), ki::as_func(KiPlugInSetArg),
    ki::as_func(KiPlugInGetArg),       ki::as_func(KiPlugInShaderEnable), ki::as_func(KiPlugInValidate),
    ki::as_func(KiPlugInCreate),       ki::as_func(KiPlugInDestroy),   ki::as_func(KiPlugInShaderDisable),
    ki::as_func(KiPlugInShaderInitialise), nullptr,                    ki::as_func(KiPlugInShaderUnload),
};
constexpr KtNat32 kFunctionCount = sizeof kFunctions / sizeof kFunctions[0];

// Gets answer the table; an attempt to replace a function is ignored.
KtStatus callback(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET) return 0;
  // The id's distance from 0x940001 is the table index: 0x940001 gives 0, 0x94000B gives 10, which
  // is the null entry and is refused, and 0x94000C gives 11, the last one. New functions therefore
  // go at the end, or existing ids would shift.
  if (id < kFirstId || id - kFirstId >= kFunctionCount || !kFunctions[id - kFirstId] || !word) return pl::kBad;
  *word = kFunctions[id - kFirstId];
  return 0;
}

KtStatus execute(KtNat32) { return 0x100u; }

/* ---- lifecycle -------------------------------------------------------------------------------------- */

KtStatus terminate(void);

KtStatus initialise(void) {
  if (g_up.load(std::memory_order_acquire)) return 0;
  auto *c = static_cast<PlContext *>(KiAllocate(sizeof(PlContext)));
  if (!c) return pl::kNoMemory;
  // Zeroing lets terminate run after a partial start, since it tests each list and the tree for
  // null, and leaves every binding unbound.
  std::memset(c, 0, sizeof *c);
  if (const KtStatus s = KiContextRegister(pl::kModule, c, context_copy, context_delete, context_update)) {
    // g_master is not set yet, so terminate would find nothing to do and the record is released
    // directly.
    KiDeallocate(c);
    return s;
  }
  g_master = c;
  // Must come before the built-in handlers are made: creating and registering them goes through
  // ks_pl_context, which answers null until this flag is up.
  g_up.store(true, std::memory_order_release);
  c->plugins = KiFreeListCreate(kPlugInList, sizeof(_KtPlugIn));
  c->handlers = KiFreeListCreate(kHandlerList, sizeof(_KtPlugInHandler));
  c->tree = KiBinaryTreeCreate(nullptr);
  KtStatus s = c->plugins && c->handlers && c->tree ? 0 : pl::kNoMemory;
  if (!s) s = ks_pl_builtin_handlers_create(c);
  // Undoes whatever was built; the status returned stays that of the step that failed.
  if (s) terminate();
  return s;
}

// Binds what the session manager and the archive module offer; a call-back nobody
// answers stays null.
KtStatus update(void) {
  PlContext *c = ks_pl_context();
  if (!c) return 0;
  KtStatus s = 0;
  if (module_running(kArchiveModule)) {
    // Bound once and then kept, unlike the session manager's two functions below, which are
    // fetched again at each update.
    if (!c->destroy_unknown) c->destroy_unknown = ki::callback<PlDestroyUnknownFunc>(kDestroyUnknownData);
    s = ks_pl_ksa_update();
  }
  if (module_running(kSessionModule)) {
    c->notify = ki::callback<PlNotifyFunc>(kSessionNotify);
    c->to_gstring = ki::callback<PlStringFunc>(kStringToGString);
  }
  // invoke_by_id serves as the sign that the machine's operations are bound, so binding is tried
  // again at each update until it is set.
  if (!c->vm.invoke_by_id && module_running(KI_MODULE_VIRTUAL_MACHINE)) ks_pl_bind_bytecode(c);
  // The stubs are registered even if the archive step failed, and both statuses are merged.
  return s | ks_pl_register_stubs(c);
}

KtStatus terminate(void) {
  PlContext *c = g_master;
  if (!c) return 0;
  // Has to come first: releasing a handler asks ks_pl_context for the free list, which needs both
  // the flag up and the list alive.
  KtStatus s = ks_pl_builtin_handlers_destroy(c);
  g_up.store(false, std::memory_order_release);
  if (c->tree) s |= KiBinaryTreeDestroy(c->tree);
  if (c->handlers) s |= KiFreeListDestroy(c->handlers);
  if (c->plugins) s |= KiFreeListDestroy(c->plugins);
  // g_master must still be set here, so that context_delete can tell the master from a copy and
  // leave it for the next line.
  s |= KiContextUnregister(pl::kModule);
  s |= KiDeallocate(c);
  g_master = nullptr;
  return s;
}

constexpr ki::ModuleInfo kModuleInfo = {
    .number = pl::kModule,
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
    .build_time = kBuildTime,
};

// Falls back to the text as given when no converter is bound, and passes a null text through
// without calling the converter.
const char *gstring(PlContext *c, const char *text) {
  return c->to_gstring && text ? c->to_gstring(text) : text;
}

}  // namespace

// Returns null before initialise and once terminate has lowered the flag, so callers test the
// result before use. The acquire load pairs with the release store in initialise, making the
// registration visible to a thread that sees the flag up.
PlContext *ks_pl_context(void) {
  if (!g_up.load(std::memory_order_acquire)) return nullptr;
  return static_cast<PlContext *>(KiContext(pl::kModule));
}

// Returns 0 when nothing is bound, so callers can merge the reply into a status. All three texts
// are passed on, null ones included, which keeps the variable arguments at a fixed count.
KtInt32 ks_pl_notify_texts(KtNat32 message, const char *a, const char *b, const char *c) {
  PlContext *x = ks_pl_context();
  if (!x || !x->notify) return 0;
  return x->notify(nullptr, pl::kNotifyWarning, message, nullptr, gstring(x, a), gstring(x, b), gstring(x, c));
}

KtInt32 ks_pl_notify_versions(KtNat32 message, const char *name, KtNat32 first, KtNat32 second) {
  PlContext *x = ks_pl_context();
  if (!x || !x->notify) return 0;
  return x->notify(nullptr, pl::kNotifyWarning, message, nullptr, gstring(x, name), first, second);
}

KtInt32 ks_pl_notify_number(KtNat32 message, KtNat32 value) {
  PlContext *x = ks_pl_context();
  if (!x || !x->notify) return 0;
  return x->notify(nullptr, pl::kNotifyWarning, message, nullptr, value);
}

// Hands the kernel the table above, through which it reaches the functions that are otherwise
// private to this unit.
KI_API KtStatus KiEntryPlugIn(KtNat32 query, _data *answer) { return ki::answer_entry(kModuleInfo, query, answer); }
