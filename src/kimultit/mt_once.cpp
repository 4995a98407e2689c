// Once-blocks: a function run at most once per block while a farm is active.
//
// Every block is linked into one list shared by all contexts, so that a farm's
// begin and end can reset them all; each context copy has a block of its own for
// KiMultiThreadWorkerOnce.

#include "mt_internal.h"

struct _KtMultiThreadOnce {
  KtThreadLock lock;
  bool done;  // under the block's lock
  KtMultiThreadOnce next;  // under the list lock
};

KtMultiThreadOnce ks_mt_once_make(void) {
  auto *b = static_cast<KtMultiThreadOnce>(KiAllocate(sizeof(_KtMultiThreadOnce)));
  if (!b) return nullptr;
  b->lock = KiThreadLockCreate();
  b->done = false;
  b->next = nullptr;
  if (!b->lock) {
    KiDeallocate(b);
    return nullptr;
  }
  KtStatus s = 0;
  KtThreadLock list_lock = ks_mt_once_list_lock();
  KiThreadDebugLock(list_lock, &s);
  KtMultiThreadOnce *head = ks_mt_once_list_head();
  b->next = *head;
  *head = b;
  KiThreadDebugUnlock(list_lock, &s);
  return b;
}

KI_API KtMultiThreadOnce KiMultiThreadOnceCreate(void) {
  if (!ks_mt_context()) return nullptr;
  return ks_mt_once_make();
}

KI_API KtStatus KiMultiThreadOnce(KtMultiThreadOnce b, KtMultiThreadFunc function, void *argument) {
  if (!b || !function) return KI_STATUS_BAD_ARG;
  KtMultiThreadContext *c = ks_mt_context();
  if (!c || !c->multithreading) return function(argument);
  KtStatus s = 0;
  KiThreadDebugLock(b->lock, &s);
  if (!b->done) {
    s |= function(argument);
    b->done = true;
  }
  KiThreadDebugUnlock(b->lock, &s);
  return s;
}

KI_API KtStatus KiMultiThreadOnceReset(KtMultiThreadOnce b) {
  if (!b) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  KiThreadDebugLock(b->lock, &s);
  b->done = false;
  KiThreadDebugUnlock(b->lock, &s);
  return s;
}

KI_API KtStatus KiMultiThreadOnceResetAll(void) {
  KtThreadLock list_lock = ks_mt_once_list_lock();
  if (!list_lock) return 0;
  KtStatus s = 0;
  KiThreadDebugLock(list_lock, &s);
  for (KtMultiThreadOnce b = *ks_mt_once_list_head(); b; b = b->next) {
    KiThreadDebugLock(b->lock, &s);
    b->done = false;
    KiThreadDebugUnlock(b->lock, &s);
  }
  KiThreadDebugUnlock(list_lock, &s);
  return s;
}

KI_API KtStatus KiMultiThreadOnceDestroy(KtMultiThreadOnce b) {
  if (!b) return KI_STATUS_BAD_ARG;
  KtThreadLock list_lock = ks_mt_once_list_lock();
  KtStatus s = 0;
  bool found = false;
  KiThreadDebugLock(list_lock, &s);
  for (KtMultiThreadOnce *link = ks_mt_once_list_head(); *link; link = &(*link)->next) {
    if (*link == b) {
      *link = b->next;
      found = true;
      break;
    }
  }
  KiThreadDebugUnlock(list_lock, &s);
  if (!found) return s | KI_STATUS_FAIL;
  s |= KiThreadLockDestroy(b->lock);
  KiDeallocate(b);
  return s;
}

KI_API KtStatus KiMultiThreadWorkerOnce(KtMultiThreadFunc function, void *argument) {
  if (!function) return KI_STATUS_BAD_ARG;
  KtMultiThreadContext *c = ks_mt_context();
  if (!c || !c->multithreading) return function(argument);
  if (!c->own_once) return KI_STATUS_NO_MEMORY;  // the context copy could not get its block
  return KiMultiThreadOnce(c->own_once, function, argument);
}
