// The module table: installation of modules from their entry functions, the
// system's start, update, purge and termination, registry queries, module
// versions, module information and each module's progress settings.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

#include "ki_support.hpp"
#include "ki_journal.h"
#include "kimemman.h"
#include "kisystem.h"
#include "ss_internal.h"

namespace {

struct KtModuleRecord {
  KtModuleRecord *prev;
  KtModuleRecord *next;
  bool installed;
  bool initialised;
  KtBoolean multithreaded;
  KtNat32 number;
  const char *name;
  KtModuleEntry entry;
  KtModuleVoidFunc initialise;
  KtModuleVoidFunc pre_terminate;
  KtModuleVoidFunc terminate;
  KtModuleVoidFunc update;
  KtModuleVoidFunc purge;
  KtModuleControlFunc control_set;
  KtModuleControlFunc control_get;
  KtModuleExecuteFunc execute;
  KtModuleCallBackFunc callback;
  KtModuleControlFunc progress_set;
  KtModuleControlFunc progress_get;
  KtModuleProcessNameFunc process_name;
  KtBoolean progress_enabled;
  KtBitfield progress_mask;
};

struct KtModuleTable {
  bool initialised;
  bool started;
  bool module1_reported;
  KtBoolean starting;
  KtModuleRecord *first;
  KtModuleRecord *last;
  KtNat32 count;
  KtNat32 size;
  KtModuleRecord **slots;
  KtNat32 names_capacity;
  const char **names;
};

// Read from any thread by the dispatchers; written only by the thread that owns the system.
std::atomic<KtModuleTable *> g_table{nullptr};

}  // namespace

std::array<KsModuleDispatch, kKsModuleNumbers> ks_ss_dispatch;
std::atomic<bool> ks_ss_kernel_up_flag{false};

namespace {

KtModuleTable *table() { return g_table.load(std::memory_order_acquire); }

constexpr KtNat32 kSlotStep = 10;
// Ids carry the module number in 16 bits: no id reaches a higher one (nor 0).
constexpr KtNat32 kHighestModule = 0xFFFF;

// Grows the slot array to hold module number n (the size becomes the old size plus the
// smallest multiple of 10 that makes it greater than n). Sizes are reckoned in size_t.
KtStatus grow_slots(KtModuleTable *t, KtNat32 n) {
  if (n < t->size) return 0;
  const size_t add = ((size_t{n} - t->size) / kSlotStep + 1) * kSlotStep;
  const size_t size = t->size + add;
  const size_t bytes = size * sizeof(KtModuleRecord *);
  if (bytes > 0xFFFFFFFFu) return KI_STATUS_NO_MEMORY;  // beyond what KiAllocate can give
  auto **slots = static_cast<KtModuleRecord **>(KiAllocate(static_cast<KtNat32>(bytes)));
  if (!slots) return KI_STATUS_NO_MEMORY;
  std::memset(slots, 0, bytes);
  if (t->slots) {
    std::memcpy(slots, t->slots, t->size * sizeof(KtModuleRecord *));
    KiDeallocate(t->slots);
  }
  t->slots = slots;
  t->size = static_cast<KtNat32>(size);
  return 0;
}

// Publishes the functions of a module that became reachable / withdraws them.
void publish(const KtModuleRecord *r) {
  KsModuleDispatch &d = ks_ss_dispatch[r->number];
  d.control_get.store(r->control_get, std::memory_order_release);
  d.control_set.store(r->control_set, std::memory_order_release);
  d.execute.store(r->execute, std::memory_order_release);
  d.callback.store(r->callback, std::memory_order_release);
}

void withdraw(KtNat32 number) {
  KsModuleDispatch &d = ks_ss_dispatch[number];
  d.control_get.store(nullptr, std::memory_order_release);
  d.control_set.store(nullptr, std::memory_order_release);
  d.execute.store(nullptr, std::memory_order_release);
  d.callback.store(nullptr, std::memory_order_release);
}

// The kernel goes down: no module can be reached any more.
void withdraw_all(const KtModuleTable *t) {
  for (KtNat32 n = 1; n < t->size && n < kKsModuleNumbers; ++n)
    if (t->slots[n]) withdraw(n);
}

KtModuleRecord *slot(KtModuleTable *t, KtNat32 n) {
  if (!t || n == 0 || n >= t->size) return nullptr;
  return t->slots[n];
}

// The record of an installed and initialised module, or null.
KtModuleRecord *reachable(KtNat32 n) {
  KtModuleRecord *r = slot(table(), n);
  return (r && r->installed && r->initialised) ? r : nullptr;
}

_data ask(KtModuleEntry entry, KtNat32 query) {
  _data a = ki::data_none();
  if (entry) entry(query, &a);
  return a;
}

template <typename F> F ask_func(KtModuleEntry entry, KtNat32 query) {
  _data a = ask(entry, query);
  return a.type == KI_TYPE_FUNC ? reinterpret_cast<F>(a.value.func) : nullptr;
}

KtNat32 module_version(const KtModuleRecord *r) {
  if (!r || !r->installed || !r->entry) return KI_VERSION_UNKNOWN;
  _data a = ask(r->entry, KI_QUERY_VERSION);
  if (a.type != KI_TYPE_NAT32) return KI_VERSION_UNKNOWN;
  return KiVersionConvert(a.value.nat32);
}

void report_initialised(const KtModuleRecord *r) {
  ki::diagnostic(KI_STATUS_DEBUG, r->multithreaded ? 822 : 234, KI_MODULE_SYSTEM, r->name,
                 static_cast<KtInt32>(r->number));
}

// Build machine, build time and banner texts of a module, as the dumps print them.
struct ModuleTexts {
  const char *machine;  // null when not answered
  char time[64];        // empty when not answered
  const char *banner;   // banner or version string
};

ModuleTexts module_texts(const KtModuleRecord *r) {
  ModuleTexts t{};
  _data a = ask(r->entry, KI_QUERY_BUILD_MACHINE);
  t.machine = (a.type == KI_TYPE_STRING) ? a.value.string : nullptr;
  a = ask(r->entry, KI_QUERY_BUILD_TIME);
  if (a.type == KI_TYPE_NAT32) {
    time_t when = static_cast<time_t>(a.value.nat32);
    char buf[64];
    if (ctime_r(&when, buf)) {
      buf[strcspn(buf, "\n")] = '\0';
      std::snprintf(t.time, sizeof t.time, "%s", buf);
    }
  }
  a = ask(r->entry, KI_QUERY_BANNER);
  if (a.type == KI_TYPE_STRING && a.value.string && a.value.string[0])
    t.banner = a.value.string;
  else
    t.banner = KiVersionString(module_version(r));
  return t;
}

}  // namespace

// ---- services for the other layers of module 1 ---------------------------------------


KtNat32 ks_ss_module_slot_count(void) {
  KtModuleTable *t = table();
  return t ? t->size : 0;
}


KtStatus ks_ss_module_info_diagnostics(void) {
  KtModuleTable *t = table();
  if (!t) return 0;
  for (KtModuleRecord *r = t->first; r; r = r->next) {
    if (!r->installed || !r->initialised) continue;
    ModuleTexts x = module_texts(r);
    ki::diagnostic(KI_STATUS_DEBUG, 392, KI_MODULE_SYSTEM, r->name, static_cast<KtInt32>(r->number),
                   module_version(r), x.machine ? x.machine : "???", x.time[0] ? x.time : "???",
                   x.banner);
  }
  return 0;
}

// ---- installation ----------------------------------------------------------------------

KI_API KtStatus KiInstallModule(KtModuleEntry entry) {
  KtModuleTable *t = table();
  if (!entry) return 0;
  if (!t) return KI_STATUS_KERNEL_DOWN;
  _data a = ask(entry, KI_QUERY_MODULE_NUMBER);
  KtNat32 n = a.value.nat32;
  if (n == KI_MODULE_FORBIDDEN)
    return ki::diagnostic(KI_STATUS_BAD_ARG, 1312, KI_MODULE_SYSTEM, "zovorodi");
  if (n == 0 || n > kHighestModule) return KI_STATUS_BAD_ARG;
  if (n >= t->size && grow_slots(t, n)) return KI_STATUS_NO_MEMORY;
  KtModuleRecord *r = t->slots[n];
  if (!r) {
    r = static_cast<KtModuleRecord *>(KiAllocate(sizeof(KtModuleRecord)));
    if (!r) return KI_STATUS_NO_MEMORY;
    std::memset(r, 0, sizeof *r);
    t->slots[n] = r;
  } else if (r->installed) {
    return ki::diagnostic(KI_STATUS_BAD_ARG, 201, KI_MODULE_SYSTEM, static_cast<KtInt32>(n));
  }

  a = ask(entry, KI_QUERY_INTERFACE_VERSION);
  if (a.value.int32 != KI_ENTRY_INTERFACE_VERSION)
    return ki::diagnostic(KI_STATUS_BAD_ARG, 202, KI_MODULE_SYSTEM, static_cast<KtInt32>(n),
                          a.value.int32, static_cast<KtInt32>(KI_ENTRY_INTERFACE_VERSION));

  a = ask(entry, KI_QUERY_MULTITHREADED);
  KtBoolean mt = (a.type == KI_TYPE_BOOLEAN) ? a.value.boolean : 0;
  if (mt != 1) ki::diagnostic(KI_STATUS_WARNING, 891, KI_MODULE_SYSTEM, static_cast<KtInt32>(n));

  r->installed = true;
  r->initialised = false;
  r->multithreaded = mt;
  r->number = n;
  r->next = nullptr;
  r->entry = entry;

  a = ask(entry, KI_QUERY_NAME);
  r->name = (a.type == KI_TYPE_STRING) ? a.value.string : nullptr;

  r->control_get = ask_func<KtModuleControlFunc>(entry, KI_QUERY_CONTROL_GET);
  r->control_set = ask_func<KtModuleControlFunc>(entry, KI_QUERY_CONTROL_SET);
  r->initialise = ask_func<KtModuleVoidFunc>(entry, KI_QUERY_INITIALISE);
  r->terminate = ask_func<KtModuleVoidFunc>(entry, KI_QUERY_TERMINATE);
  r->pre_terminate = ask_func<KtModuleVoidFunc>(entry, KI_QUERY_PRE_TERMINATE);
  r->update = ask_func<KtModuleVoidFunc>(entry, KI_QUERY_UPDATE);
  r->purge = ask_func<KtModuleVoidFunc>(entry, KI_QUERY_PURGE);
  r->execute = ask_func<KtModuleExecuteFunc>(entry, KI_QUERY_EXECUTE);
  r->callback = ask_func<KtModuleCallBackFunc>(entry, KI_QUERY_CALLBACK);
  r->progress_get = ask_func<KtModuleControlFunc>(entry, KI_QUERY_PROGRESS_GET);
  r->progress_set = ask_func<KtModuleControlFunc>(entry, KI_QUERY_PROGRESS_SET);
  r->process_name = ask_func<KtModuleProcessNameFunc>(entry, KI_QUERY_PROCESS_NAME);

  r->progress_enabled = 1;
  r->progress_mask = 0xFFFFFFFFu;

  r->prev = t->last;
  if (t->last)
    t->last->next = r;
  else
    t->first = r;
  t->last = r;
  t->count++;
  return 0;
}

// ---- lifecycle -----------------------------------------------------------------------------

namespace {

// Frees the module records, the slot array, the name list and the table.
void free_table(KtModuleTable *t) {
  for (KtNat32 i = 0; i < t->size; ++i) KiDeallocate(t->slots[i]);
  KiDeallocate(t->slots);
  KiDeallocate(t->names);
  KiDeallocate(t);
}

// Undoes a KiSystemInitialise that failed after the module table was made: module
// 1's services (as far as its initialise made them), the diagnostics, the call-back
// table and the variables, then the table. The kernel is down afterwards.
void abandon_initialise(KtModuleTable *t, bool module1_ran) {
  if (module1_ran) ks_ss_terminate();
  ks_ss_diag_terminate();
  t->initialised = false;
  ks_ss_kernel_up_flag.store(false, std::memory_order_release);
  withdraw_all(t);
  g_table.store(nullptr, std::memory_order_release);
  ks_ss_callbacks_destroy();
  ks_ss_vars_destroy();
  free_table(t);
}

}  // namespace

// A failure at any step tears down what the earlier steps made, so that the kernel
// is down again and the next call starts afresh.
KI_API KtStatus KiSystemInitialise(void) {
  if (table()) return 0;
  KtStatus s = ks_ss_vars_create();
  if (KI_FAILED(s)) return s;
  ks_ss_callbacks_defaults();

  auto *t = static_cast<KtModuleTable *>(KiAllocate(sizeof(KtModuleTable)));
  if (!t) {
    ks_ss_callbacks_destroy();
    ks_ss_vars_destroy();
    return KI_STATUS_FATAL_MEMORY;
  }
  std::memset(t, 0, sizeof *t);
  t->starting = 1;
  if (grow_slots(t, KI_MODULE_SYSTEM)) {
    KiDeallocate(t);
    ks_ss_callbacks_destroy();
    ks_ss_vars_destroy();
    return KI_STATUS_FATAL_MEMORY;
  }
  g_table.store(t, std::memory_order_release);

  s = ks_ss_diag_initialise();
  if (!KI_FAILED(s)) s = KiInstallModule(KiEntrySystem);
  if (KI_FAILED(s)) {
    abandon_initialise(t, false);
    return s;
  }

  t->initialised = true;
  ks_ss_kernel_up_flag.store(true, std::memory_order_release);
  t->started = false;
  t->module1_reported = false;
  s = KiSystemStart();
  if (KI_FAILED(s)) abandon_initialise(t, true);
  return s;
}

KI_API KtStatus KiSystemStart(void) {
  KtModuleTable *t = table();
  if (!t) return KI_STATUS_KERNEL_DOWN;
  KtStatus second = 0;
  if (t->started) {
    if (!t->module1_reported) {
      if (KtModuleRecord *m1 = slot(t, KI_MODULE_SYSTEM); m1 && m1->initialised) report_initialised(m1);
      t->module1_reported = true;
    }
    second = ks_ss_second_stage();
  }
  for (KtModuleRecord *r = t->first; r; r = r->next) {
    if (!r->installed || r->initialised || !r->initialise) continue;
    // A module's start that runs out of memory in the standard library fails the
    // start as any want of memory does.
    KtStatus s = ki::no_throw(KI_STATUS_NO_MEMORY, r->initialise);
    if (s != 0) {
      if (t->started)
        ki::diagnostic(KI_STATUS_DEBUG, 235, KI_MODULE_SYSTEM, r->name, static_cast<KtInt32>(r->number));
      return s;
    }
    r->initialised = true;
    publish(r);
    if (t->started) report_initialised(r);
  }
  if (t->started) ki::diagnostic(KI_STATUS_DEBUG, 203, KI_MODULE_SYSTEM);
  t->started = true;
  return second | KiSystemUpdate();
}

KI_API KtStatus KiSystemUpdate(void) {
  KtModuleTable *t = table();
  if (!t) return KI_STATUS_KERNEL_DOWN;
  KtStatus s = 0;
  for (KtModuleRecord *r = t->first; r; r = r->next)
    if (r->installed && r->initialised && r->update) s |= ki::no_throw(KI_STATUS_NO_MEMORY, r->update);
  return s;
}

KI_API KtStatus KiSystemPurge(void) {
  KtModuleTable *t = table();
  if (!t) return KI_STATUS_KERNEL_DOWN;
  KtStatus s = ks_ss_free_lists_purge();
  for (KtModuleRecord *r = t->first; r; r = r->next)
    if (r->installed && r->initialised && r->purge) s |= ki::no_throw(KI_STATUS_NO_MEMORY, r->purge);
  return s;
}

KI_API KtStatus KiSystemGarbageCollect(void) {
  if (!table()) return KI_STATUS_KERNEL_DOWN;
  return ks_ss_free_lists_garbage_collect();
}

namespace {

KtStatus system_terminate(KtModuleTable *t) {
  KtStatus s = 0;

  for (KtModuleRecord *r = t->last; r; r = r->prev)
    if (r->installed && r->initialised && r->pre_terminate) s |= r->pre_terminate();

  KtModuleRecord *memory = nullptr;
  for (KtModuleRecord *r = t->last; r; r = r->prev) {
    if (r->number == KI_MODULE_MEMORY) {
      memory = r;
      continue;
    }
    if (!r->installed || !r->initialised || !r->terminate) continue;
    KtStatus ts = r->terminate();
    r->initialised = false;
    withdraw(r->number);
    s |= ts;
    ki::diagnostic(KI_STATUS_DEBUG, ts == 0 ? 259 : 260, KI_MODULE_SYSTEM, r->name,
                   static_cast<KtInt32>(r->number));
  }

  if (auto hook = ks_ss_hook_as<KtTerminateHookFunc>(KI_CB_TERMINATE)) {
    KtNat32 scratch = 0;
    s |= hook(&scratch);
  }

  // The kernel's own services; no diagnostic can be raised after this.
  s |= ks_ss_diag_terminate();
  t->initialised = false;
  ks_ss_kernel_up_flag.store(false, std::memory_order_release);
  withdraw_all(t);
  s |= ks_ss_callbacks_destroy();
  s |= ks_ss_vars_destroy();

  if (memory && memory->installed && memory->initialised && memory->terminate) {
    s |= memory->terminate();
    memory->initialised = false;
  }

  g_table.store(nullptr, std::memory_order_release);
  free_table(t);
  return s;
}

}  // namespace

// Termination needs no memory; should a module's function throw for the lack of
// it, the exception stops at this boundary.
KI_API KtStatus KiSystemTerminate(void) {
  KtModuleTable *t = table();
  if (!t) return KI_STATUS_KERNEL_DOWN;
  try {
    return system_terminate(t);
  } catch (const std::bad_alloc &) {
    return KI_STATUS_NO_MEMORY;
  }
}

// ---- registry -------------------------------------------------------------------------------

KI_API KtNat32 KiModuleFindIdByName(const char *name) {
  KtModuleTable *t = table();
  if (!t || !name) return 0;
  for (KtNat32 i = 1; i < t->size; ++i) {
    KtModuleRecord *r = t->slots[i];
    if (r && r->name && std::strcmp(r->name, name) == 0) return i;
  }
  return 0;
}

KI_API KtNat32 KiModuleRegister(const char *name) {
  KtModuleTable *t = table();
  if (!t) return 0;
  if (name && KiModuleFindIdByName(name)) return 0;
  for (KtNat32 i = 1; i < t->size && i <= kHighestModule; ++i)
    if (i != KI_MODULE_FORBIDDEN && !t->slots[i]) return i;
  KtNat32 n = t->size;
  if (n == KI_MODULE_FORBIDDEN) n++;
  if (n > kHighestModule || grow_slots(t, n)) return 0;
  return n;
}

KI_API KtStatus KiModuleGetList(KtNat32 *count, const char ***names) {
  KtModuleTable *t = table();
  if (!t || !count || !names) return KI_STATUS_BAD_ARG;
  *count = t->count;
  if (t->count > t->names_capacity) {
    KiDeallocate(t->names);
    t->names = static_cast<const char **>(KiAllocate(t->count * sizeof(const char *)));
    if (!t->names) {
      t->names_capacity = 0;
      *names = nullptr;
      return KI_STATUS_NO_MEMORY;
    }
    t->names_capacity = t->count;
  }
  KtNat32 i = 0;
  for (KtModuleRecord *r = t->first; r && i < t->count; r = r->next)
    if (r->installed) t->names[i++] = r->name;
  *names = t->names;
  return 0;
}

KI_API const char *KiModuleString(KtNat32 module) {
  KtModuleRecord *r = reachable(module);
  return (r && r->name) ? r->name : "?";
}

KI_API KtStatus KiModuleIsInitialised(KtNat32 module, KtBoolean report) {
  if (reachable(module)) return 0;
  if (report) {
    KtModuleRecord *r = slot(table(), module);
    const char *name = (r && r->installed && r->name) ? r->name : "?";
    ki::diagnostic(KI_STATUS_MODULE_UNINIT, 481, KI_MODULE_SYSTEM, name, static_cast<KtInt32>(module));
  }
  return KI_STATUS_MODULE_UNINIT;
}

KI_API KtBoolean KiModuleIsMultithreaded(KtNat32 module) {
  KtModuleRecord *r = reachable(module);
  return (r && r->multithreaded) ? 1 : 0;
}

KI_API KtStatus KsModuleUpdate(const char *name) {
  KtNat32 n = KiModuleFindIdByName(name);
  if (!n) return KI_STATUS_BAD_ARG;
  KtModuleRecord *r = reachable(n);
  return (r && r->update) ? r->update() : 0;
}

KI_API KtBoolean KiSystemGetStarting(void) {
  KtModuleTable *t = table();
  return t ? t->starting : 0;
}

KI_API KtStatus KiSystemSetStarting(KtBoolean flag) {
  KtModuleTable *t = table();
  if (!t) return KI_STATUS_KERNEL_DOWN;
  t->starting = flag;
  return 0;
}

static void *interface_get(const char *name, KtNat32 id) {
  KtModuleRecord *r = slot(table(), KiModuleFindIdByName(name));
  if (!r || !r->control_get) return nullptr;
  _data a = ki::data_none();
  a.type = KI_TYPE_SHADER;
  KtStatus s = r->control_get(id, &a);
  return KI_FAILED(s) ? nullptr : a.value.ptr;
}

KI_API void *KiModuleInterfaceGet(const char *name) { return interface_get(name, KI_CTL_INTERFACE); }
KI_API void *KiModuleAltInterfaceGet(const char *name) { return interface_get(name, KI_CTL_ALT_INTERFACE); }

// ---- versions ---------------------------------------------------------------------------------

KI_API KtNat32 KiModuleGetVersion(KtNat32 module) {
  KtModuleTable *t = table();
  if (!t || !t->started) return KI_VERSION_INVALID;
  if (module != 0) {
    KtModuleRecord *r = slot(t, module);
    if (!r) return KI_VERSION_INVALID;
    return module_version(r);
  }
  KtModuleRecord *first = t->first;
  while (first && !first->installed) first = first->next;
  if (!first) return KI_VERSION_UNKNOWN;
  KtNat32 highest = module_version(first);
  if (highest & KI_VERSION_SPECIAL_MASK) return highest;
  const KtModuleRecord *holder = first;
  for (KtModuleRecord *r = first->next; r; r = r->next) {
    if (!r->installed) continue;
    KtNat32 v = module_version(r);
    if (v & KI_VERSION_SPECIAL_MASK) break;
    if ((v >> 16) != (highest >> 16)) {
      ki::diagnostic(KI_STATUS_WARNING, 549, KI_MODULE_SYSTEM, holder->name ? holder->name : "?",
                     holder->number, highest, r->name ? r->name : "?", r->number, v);
      return KI_VERSION_INCOMPATIBLE;
    }
    if (v > highest) {
      highest = v;
      holder = r;
    }
  }
  return highest;
}

KI_API KtStatus KiModuleVersionDiagnostic(KtNat32 module) {
  KtModuleTable *t = table();
  if (!t || !t->started) return KI_STATUS_NOT_STARTED;
  KtNat32 v = KiModuleGetVersion(module);
  switch (v) {
    case KI_VERSION_UNKNOWN:
      return ki::diagnostic(KI_STATUS_WARNING, 548, KI_MODULE_SYSTEM, module);
    case KI_VERSION_INVALID:
      return ki::diagnostic(KI_STATUS_BAD_ARG, 200, KI_MODULE_SYSTEM, static_cast<KtInt32>(module));
    case KI_VERSION_INCOMPATIBLE:
      return KI_STATUS_WARNING;
    default: {
      const char *name = module == 0 ? "RAVD" : KiModuleString(module);
      ki::diagnostic(KI_STATUS_INFO, 547, KI_MODULE_SYSTEM, name, v);
      return 0;
    }
  }
}

// ---- module information ---------------------------------------------------------------------

KI_API KtStatus KiSystemDumpModuleInfo(FILE *file) {
  KtModuleTable *t = table();
  if (!file || !t) return KI_STATUS_BAD_ARG;
  for (KtModuleRecord *r = t->first; r; r = r->next) {
    if (!r->installed || !r->initialised) continue;
    ModuleTexts x = module_texts(r);
    std::fprintf(file, "%s", r->name ? r->name : "");
    std::fprintf(file, " id %u", r->number);
    std::fprintf(file, " version %x", module_version(r));
    if (x.machine)
      std::fprintf(file, " built %s", x.machine);
    else
      std::fputs(" built ????", file);
    if (x.time[0])
      std::fprintf(file, " on %s", x.time);
    else
      std::fputs(" on ???", file);
    std::fprintf(file, " as %s", x.banner);
    std::fputs("\n", file);
  }
  return 0;
}

// The same parts as texts of their own, the name as a comment; a blank line after
// the last module.
void ks_ss_module_info_texts(KsTextSink sink, void *arg) {
  KtModuleTable *t = table();
  char part[256];
  for (KtModuleRecord *r = t ? t->first : nullptr; r; r = r->next) {
    if (!r->installed || !r->initialised) continue;
    ModuleTexts x = module_texts(r);
    std::snprintf(part, sizeof part, "# %s", r->name ? r->name : "");
    sink(part, arg);
    std::snprintf(part, sizeof part, " id %u", r->number);
    sink(part, arg);
    std::snprintf(part, sizeof part, " version %x", module_version(r));
    sink(part, arg);
    if (x.machine)
      std::snprintf(part, sizeof part, " built %s", x.machine);
    else
      std::snprintf(part, sizeof part, " built ????");
    sink(part, arg);
    if (x.time[0])
      std::snprintf(part, sizeof part, " on %s", x.time);
    else
      std::snprintf(part, sizeof part, " on ???");
    sink(part, arg);
    std::snprintf(part, sizeof part, " as %s", x.banner);
    sink(part, arg);
    sink("\n", arg);
  }
  sink("\n\n", arg);
}

KI_API KtStatus KsSystemJournalModuleInfo(void) {
  const KtNat32 took = KiJournalLockNewStyle();
  ks_ss_module_info_texts([](const char *text, void *) { KiJournalText(text); }, nullptr);
  if (took) KiJournalUnlock();
  return 0;
}

// ---- progress settings of a module -----------------------------------------------------------

// The default settings take their own ids only (a rebased id is a module's own).
static KtStatus progress_default_set(KtModuleRecord *r, KtNat32 id, const _data *value) {
  if (id == KI_PROGRESS_ENABLED)
    r->progress_enabled = value->value.boolean;
  else if (id == KI_PROGRESS_MASK)
    r->progress_mask = value->value.bits;
  return 0;
}

KI_API KtStatus KsModuleProgressControlSet(KtNat32 module, KtNat32 id, _data *value) {
  KtModuleTable *t = table();
  if (!t || !value) return KI_STATUS_BAD_ARG;
  if (module != 0) {
    KtModuleRecord *r = reachable(module);
    if (!r) return 0;
    if (r->progress_set) return r->progress_set(id, value);
    return progress_default_set(r, id, value);
  }
  KtStatus s = 0;
  for (KtNat32 n = 1; n < t->size; ++n) {
    KtModuleRecord *r = reachable(n);
    if (!r) continue;
    if (r->progress_set) s |= r->progress_set(id > 0xFFFFu ? KI_ID(n, id) : id, value);
    s |= progress_default_set(r, id, value);
  }
  return s;
}

KI_API KtStatus KsModuleProgressControlGet(KtNat32 module, KtNat32 id, _data *answer) {
  if (!answer) return KI_STATUS_BAD_ARG;
  KtModuleRecord *r = reachable(module == 0 ? KI_MODULE_SYSTEM : module);
  if (!r) return 2;
  if (r->progress_get) return r->progress_get(id, answer);
  if (id == KI_PROGRESS_ENABLED)
    ki::answer(answer, ki::data_bool(r->progress_enabled));
  else if (id == KI_PROGRESS_MASK)
    ki::answer(answer, ki::data_bits(r->progress_mask));
  return 0;
}

KI_API const char *KsModuleProcessName(KtNat32 module, KtNat32 process) {
  KtModuleRecord *r = module ? reachable(module) : nullptr;
  if (!r || !r->process_name) return "Unknown";
  return r->process_name(process);
}

KI_API KtStatus KsModuleProgressReport(KtNat32 id, _data *value) {
  KtModuleRecord *r = slot(table(), KI_ID_MODULE(id));
  if (!r || !r->installed || !r->progress_enabled) return 0;
  KtBitfield m = r->progress_mask;
  bool pass = (id & 0xFEu & m) != 0;
  if (m & 1u) pass = pass && (id & 1u);
  if (!pass) return 0;
  auto progress = ks_ss_hook_as<KtProgressFunc>(KI_CB_PROGRESS);
  return progress ? progress(id, value) : 0;
}
