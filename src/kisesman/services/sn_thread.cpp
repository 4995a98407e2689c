// Threads, locks and signals of the session manager: thin wrappers over the
// kernel's threads, simple locks, recursive locks and signals, numbering the
// threads the session manager cares about.

#include <cstring>

#include "services/sn_services.h"
#include "sn_module.h"

namespace {

constexpr KtNat32 kLockListId = 0x170062u;

enum : KtNat32 { kSimple = 0, kRecursive = 1 };

}  // namespace

/* A lock record: a simple lock is the kernel's lock alone; a recursive lock is the
 * kernel's recursive lock, which keeps its owner, count and signal itself and
 * refuses an unlock by a thread that does not hold it. */
struct KtSnLock {
  KtThreadLock mutex;
  KtThreadLockRecursive recursive;
  KtNat32 kind;
};

struct KtSnSignal {
  KtThreadSignal signal;
};

struct KtSnThreadHandle {
  KtThread thread;
};

/* ---- the threads unit ------------------------------------------------------------------------ */

KtStatus ks_sn_thred_initialise(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || m->threads.initialised) return kSnBad;
  void *self = KiThreadSelf();
  if (!self) return kSnBad;
  KtFreeList list = KiFreeListCreate(kLockListId, sizeof(KtSnLock));
  if (!list) return kSnNoMemory;
  m->threads.initialising_thread = self;
  m->threads.queue_thread = nullptr;
  m->threads.lock_records = list;
  m->threads.initialised = 1;
  return 0;
}

KtStatus ks_sn_thred_purge(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || !m->threads.initialised) return kSnBad;
  return KiFreeListPurge(m->threads.lock_records);
}

KtStatus ks_sn_thred_terminate(void) {
  KtSnModule *m = ks_sn_module();
  if (!m || !m->threads.initialised) return kSnBad;
  KiFreeListDestroy(m->threads.lock_records);
  m->threads.lock_records = nullptr;
  m->threads.initialising_thread = nullptr;
  m->threads.initialised = 0;
  return 0;
}

/* ---- threads ------------------------------------------------------------------------------------ */

KtNat32 ks_sn_thread_avaliable(void) { return 1; }

KtSnThreadHandle *ks_sn_thread_create(KtThreadStartFunc function, void *argument) {
  if (!function) return nullptr;
  auto *handle = static_cast<KtSnThreadHandle *>(KiAllocate(sizeof(KtSnThreadHandle)));
  if (!handle) return nullptr;
  handle->thread = KiThreadCreate(function, argument, nullptr);
  if (!handle->thread) {
    KiDeallocate(handle);
    return nullptr;
  }
  return handle;
}

void *ks_sn_thread_self(void) { return KiThreadSelf(); }

KtNat32 ks_sn_thread_get_id(void) {
  KtSnModule *m = ks_sn_module();
  void *self = KiThreadSelf();
  if (m && self == m->threads.initialising_thread) return 0;
  if (m && self == m->threads.queue_thread.load(std::memory_order_acquire)) return 1;
  return 2;
}

KtStatus ks_sn_thread_exit(KtStatus value) { return KiThreadExit(value); }

KtStatus ks_sn_thread_join(KtSnThreadHandle *handle, KtStatus *status) {
  if (!handle) return kSnBad;
  KtStatus left = KI_STATUS_FAIL;
  KtStatus s = KiThreadJoin(handle->thread, &left);
  KiDeallocate(handle);
  if (status) *status = left == 0 ? 0 : kSnUnread;
  return s;
}

KtNat32 ks_sn_thread_num_of_processors(void) { return KiThreadProcessors(); }

/* ---- locks and signals ------------------------------------------------------------------------------ */

KtSnLock *ks_sn_lock_create(KtNat32 kind) {
  KtSnModule *m = ks_sn_module();
  if (!m || !m->threads.initialised || kind > kRecursive) return nullptr;
  auto *lock = static_cast<KtSnLock *>(KiFreeListAllocate(m->threads.lock_records));
  if (!lock) return nullptr;
  lock->kind = kind;
  lock->mutex = nullptr;
  lock->recursive = nullptr;
  if (kind == kSimple)
    lock->mutex = KiThreadLockCreate();
  else
    lock->recursive = KiThreadLockRecursiveCreate();
  if (!lock->mutex && !lock->recursive) {
    KiFreeListDeallocate(m->threads.lock_records, lock);
    return nullptr;
  }
  return lock;
}

KtStatus ks_sn_lock(KtSnLock *lock) {
  if (!lock) return kSnBad;
  KtStatus s = 0;
  if (lock->kind == kSimple)
    KiThreadDebugLock(lock->mutex, &s);
  else if (lock->kind == kRecursive)
    KiThreadLockRecursive(lock->recursive, &s);
  else
    return kSnBad;
  return KI_FAILED(s) ? KI_STATUS_FAIL : 0;
}

KtStatus ks_sn_unlock(KtSnLock *lock) {
  if (!lock) return kSnBad;
  KtStatus s = 0;
  if (lock->kind == kSimple)
    KiThreadDebugUnlock(lock->mutex, &s);
  else if (lock->kind == kRecursive)
    KiThreadUnlockRecursive(lock->recursive, &s);  // refused (2) for a thread that does not hold it
  else
    return kSnBad;
  return KI_FAILED(s) ? KI_STATUS_FAIL : 0;
}

KtStatus ks_sn_lock_destroy(KtSnLock *lock) {
  KtSnModule *m = ks_sn_module();
  if (!lock) return kSnBad;
  KtStatus s = 0;
  if (lock->mutex) s |= KiThreadLockDestroy(lock->mutex);
  if (lock->recursive) s |= KiThreadLockRecursiveDestroy(lock->recursive);
  if (KI_FAILED(s)) return KI_STATUS_FAIL;  // held: kept
  if (m && m->threads.lock_records) KiFreeListDeallocate(m->threads.lock_records, lock);
  return 0;
}

KtSnSignal *ks_sn_signal_create(void) {
  auto *signal = static_cast<KtSnSignal *>(KiAllocate(sizeof(KtSnSignal)));
  if (!signal) return nullptr;
  signal->signal = KiThreadSignalCreate();
  if (!signal->signal) {
    KiDeallocate(signal);
    return nullptr;
  }
  return signal;
}

KtStatus ks_sn_signal_destroy(KtSnSignal *signal) {
  if (!signal) return kSnBad;
  if (KI_FAILED(KiThreadSignalDestroy(signal->signal))) return KI_STATUS_FAIL;
  KiDeallocate(signal);
  return 0;
}

KtStatus ks_sn_signal(KtSnSignal *signal) {
  if (!signal) return kSnBad;
  KtStatus s = 0;
  KiThreadSignal(signal->signal, &s);
  return KI_FAILED(s) ? KI_STATUS_FAIL : 0;
}

KtStatus ks_sn_signal_broadcast(KtSnSignal *signal) {
  if (!signal) return kSnBad;
  KtStatus s = 0;
  KiThreadSignalBroadcast(signal->signal, &s);
  return KI_FAILED(s) ? KI_STATUS_FAIL : 0;
}

// Waits with a simple lock held; the wait releases it meanwhile. A recursive lock
// cannot be released for a wait without losing its count, so it is refused.
KtStatus ks_sn_signal_wait(KtSnLock *lock, KtSnSignal *signal) {
  if (!lock || !signal || lock->kind != kSimple) return kSnBad;
  KtStatus s = 0;
  KsThreadSignalWait(signal->signal, lock->mutex, &s);
  return KI_FAILED(s) ? KI_STATUS_FAIL : 0;
}
