// Module contexts and their per-thread copies.
//
// The master table holds every module's context by module number. While threads made
// by KiThreadCreate run, each thread reads a table of its own: worker threads a table
// of copies made by the modules' copy functions (KiContextCopy), the render thread a
// table that shares the master contexts (KsThreadRenderInitialise). The main thread,
// and any thread that has no table of its own, reads the master table.
//
// The calling thread's table is kept in a thread-local record read directly by
// KiContext; it is mirrored as the thread's value of the
// context key for those who look the table up through the key.

#include <cstring>

#include "kimemman.h"
#include "ss_internal.h"

/* The threads-active flag, defined with the thread services (ss_thread.cpp). */
extern std::atomic<bool> ks_ss_threads_active_flag __attribute__((visibility("hidden")));

namespace {

constexpr KtNat32 kInitialSize = 50;

struct Registration {
  KtNat32 module;
  void *context;  // the master context
  KtContextCopyFunc copy;
  KtContextDeleteFunc del;
  KtContextUpdateFunc update;  // kept; the kernel does not call it
  Registration *next;
  Registration *previous;
};

// Written only while no worker thread runs (registration, initialise, terminate).
void **g_master = nullptr;
KtNat32 g_master_size = 0;
Registration *g_first = nullptr;
Registration *g_last = nullptr;
KtThreadLock g_lock = nullptr;  // serialises the passes and the registration list
KtThreadSpecificData g_key = nullptr;

enum TableKind : KtNat32 {
  kNoTable = 0,  // reads the master table
  kMasterTable,  // the thread that brought the contexts up; reads the master table
  kCopyTable,    // copies made by KiContextCopy
  kSharedTable,  // the render thread's table of master contexts
};

struct OwnTable {
  void **table;  // null unless the kind is kCopyTable or kSharedTable
  KtNat32 size;
  KtNat32 kind;
};

thread_local OwnTable t_own = {nullptr, 0, kNoTable};

void own_set(void **table, KtNat32 size, KtNat32 kind) {
  t_own = OwnTable{table, size, kind};
  if (g_key) KiThreadDebugTSDSet(g_key, kind == kMasterTable ? g_master : table);
}

void **table_allocate(KtNat32 size) {
  if (size == 0 || size > 0xFFFFFFFFu / sizeof(void *)) return nullptr;
  auto **table = static_cast<void **>(KiAllocate(size * static_cast<KtNat32>(sizeof(void *))));
  if (table) std::memset(table, 0, size * sizeof(void *));
  return table;
}

// The copy and share passes: a new table as large as the master table, the entry of
// every registration with a copy function filled by it (copy) or with the master
// context (share).
KtStatus table_make(bool share) {
  if (!g_master) return KI_STATUS_KERNEL_DOWN;
  if (t_own.kind != kNoTable) return KI_STATUS_BAD_ARG;  // the thread has its table
  KtStatus s = 0;
  KiThreadDebugLock(g_lock, &s);
  void **table = table_allocate(g_master_size);
  if (!table) {
    KiThreadDebugUnlock(g_lock, &s);
    return s | KI_STATUS_NO_MEMORY;
  }
  own_set(table, g_master_size, share ? kSharedTable : kCopyTable);
  for (Registration *r = g_first; r; r = r->next) {
    if (!r->copy) continue;
    if (share)
      table[r->module] = r->context;
    else
      s |= r->copy(r->context, &table[r->module]);
  }
  KiThreadDebugUnlock(g_lock, &s);
  return s;
}

}  // namespace

/* ---- lifecycle ------------------------------------------------------------------------- */

KtStatus ks_ss_contexts_initialise(void) {
  if (g_master) return 0;
  g_key = KiThreadSpecificDataCreate();
  g_lock = KiThreadLockCreate();
  void **master = table_allocate(kInitialSize);
  if (!g_key || !g_lock || !master) {
    KiDeallocate(master);
    KiThreadLockDestroy(g_lock);
    KiThreadSpecificDataDestroy(g_key);
    g_lock = nullptr;
    g_key = nullptr;
    return KI_STATUS_NO_MEMORY;
  }
  g_master = master;
  g_master_size = kInitialSize;
  own_set(nullptr, 0, kMasterTable);
  return 0;
}

KtStatus ks_ss_contexts_terminate(void) {
  if (!g_master) return 0;
  KtStatus s = 0;
  for (Registration *r = g_first; r;) {  // contexts left registered
    Registration *next = r->next;
    KiDeallocate(r);
    r = next;
  }
  g_first = g_last = nullptr;
  if (t_own.kind == kMasterTable) own_set(nullptr, 0, kNoTable);
  s |= KiThreadLockDestroy(g_lock);
  KiDeallocate(g_master);
  s |= KiThreadSpecificDataDestroy(g_key);
  g_lock = nullptr;
  g_key = nullptr;
  g_master = nullptr;
  g_master_size = 0;
  return s;
}

KtThreadSpecificData ks_ss_context_key(void) { return g_key; }

/* Size of the master table (0 while the contexts are down). */
KtNat32 ks_ss_context_master_size(void) { return g_master_size; }

/* ---- registration ------------------------------------------------------------------------ */

KI_API KtStatus KiContextRegister(KtNat32 module, void *context, KtContextCopyFunc copy,
                                  KtContextDeleteFunc del, KtContextUpdateFunc update) {
  if (!g_master) return KI_STATUS_KERNEL_DOWN;
  auto *r = static_cast<Registration *>(KiAllocate(sizeof(Registration)));
  if (!r) return KI_STATUS_NO_MEMORY;
  *r = Registration{module, context, copy, del, update, nullptr, nullptr};

  KtStatus s = 0;
  KiThreadDebugLock(g_lock, &s);
  if (module >= g_master_size) {
    KtNat32 size = module + 1;
    void **grown = table_allocate(size);  // null also when module + 1 overflows
    if (!grown) {
      KiThreadDebugUnlock(g_lock, &s);
      KiDeallocate(r);
      return KI_STATUS_NO_MEMORY;
    }
    std::memcpy(grown, g_master, g_master_size * sizeof(void *));
    KiDeallocate(g_master);
    g_master = grown;
    g_master_size = size;
    if (t_own.kind == kNoTable || t_own.kind == kMasterTable) own_set(nullptr, 0, kMasterTable);
  }
  r->previous = g_last;
  if (g_last)
    g_last->next = r;
  else
    g_first = r;
  g_last = r;
  g_master[module] = context;
  KiThreadDebugUnlock(g_lock, &s);
  return s;
}

KI_API KtStatus KiContextUnregister(KtNat32 module) {
  if (!g_master) return 0;
  KtStatus s = 0;
  KiThreadDebugLock(g_lock, &s);
  if (module < g_master_size) g_master[module] = nullptr;
  Registration *r = g_first;
  while (r && r->module != module) r = r->next;
  if (r) {
    if (r->previous)
      r->previous->next = r->next;
    else
      g_first = r->next;
    if (r->next)
      r->next->previous = r->previous;
    else
      g_last = r->previous;
    KiDeallocate(r);
  }
  KiThreadDebugUnlock(g_lock, &s);
  return 0;
}

/* ---- lookup ------------------------------------------------------------------------------- */

// Every module takes this many times per sample: no lock and no bounds check.
// Null before the kernel is initialised (no master table yet) and for a number beyond
// the table.
KI_API void *KiContext(KtNat32 module) {
  if (ks_ss_threads_active_flag.load(std::memory_order_acquire)) {
    const OwnTable &own = t_own;
    if (own.table) return module < own.size ? own.table[module] : nullptr;
  }
  return g_master && module < g_master_size ? g_master[module] : nullptr;
}

KI_API void *KiContextDebug(KtNat32 module) {
  const OwnTable &own = t_own;
  switch (own.kind) {
    case kMasterTable: return module < g_master_size ? g_master[module] : nullptr;
    case kCopyTable:
    case kSharedTable: return module < own.size ? own.table[module] : nullptr;
    default: return nullptr;
  }
}

/* ---- per-thread passes ------------------------------------------------------------------- */

KI_API KtStatus KiContextCopy(void) { return table_make(false); }

KI_API KtStatus KiContextDestroy(void) {
  if (t_own.kind != kCopyTable) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  KiThreadDebugLock(g_lock, &s);
  void **table = t_own.table;
  KtNat32 size = t_own.size;
  for (Registration *r = g_last; r; r = r->previous) {
    if (r->module >= size) continue;  // registered after this thread's copy
    if (r->del) s |= r->del(table[r->module]);
    table[r->module] = nullptr;
  }
  own_set(nullptr, 0, kNoTable);
  KiDeallocate(table);
  KiThreadDebugUnlock(g_lock, &s);
  return s;
}

KtStatus ks_ss_context_share(void) { return table_make(true); }

KtStatus ks_ss_context_release(void) {
  if (t_own.kind != kSharedTable) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  KiThreadDebugLock(g_lock, &s);
  void **table = t_own.table;
  own_set(nullptr, 0, kNoTable);
  KiDeallocate(table);
  KiThreadDebugUnlock(g_lock, &s);
  return s;
}
