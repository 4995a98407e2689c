// The blocking queue and stack of pointer-sized values.
//
// Each keeps its nodes, length and full flag under one lock. Pushers wait on the
// not-full signal while the container is full, poppers on the not-empty signal while
// it is empty, and both test their condition again after every wake-up. Queue nodes
// come from a free list of the queue's own, used only under the queue's lock.

#include <new>

#include "mt_internal.h"

struct QueueNode {
  QueueNode *next;
  void *value;
};

struct _KtMultiThreadQueue {
  KtThreadLock lock;
  KtThreadSignal not_empty;
  KtThreadSignal not_full;
  bool full;
  QueueNode *tail;  // the tail's successor is the oldest node
  KtNat32 length;
  KtNat32 capacity;  // 0: unbounded
  KtFreeList nodes;
  KtStatus alarm;  // raised by a sender that could not send; taken by the next pop
};

struct StackNode {
  StackNode *next;  // the node below
  void *value;
};

struct _KtMultiThreadStack {
  KtThreadLock lock;
  KtThreadSignal not_empty;
  KtThreadSignal not_full;
  bool full;
  StackNode *top;
  KtNat32 length;
  KtNat32 capacity;
};

namespace {

template <typename T> void destroy_sync(T *q) {
  KiThreadSignalDestroy(q->not_full);
  KiThreadSignalDestroy(q->not_empty);
  KiThreadLockDestroy(q->lock);
}

template <typename T> bool make_sync(T *q) {
  q->lock = KiThreadLockCreate();
  q->not_empty = KiThreadSignalCreate();
  q->not_full = KiThreadSignalCreate();
  return q->lock && q->not_empty && q->not_full;
}

// Waits on the signal, the lock held, while the container is blocked; false when a
// wait cannot be made.
template <typename Blocked> bool wait_while(KtThreadSignal signal, KtThreadLock lock, Blocked blocked) {
  while (blocked()) {
    KtStatus w = 0;
    KsThreadSignalWait(signal, lock, &w);
    if (w) return false;
  }
  return true;
}

// Takes the oldest node off a queue whose lock is held and that is not empty.
void *queue_take(KtMultiThreadQueue q) {
  QueueNode *oldest = q->tail->next;
  void *value = oldest->value;
  if (oldest == q->tail)
    q->tail = nullptr;
  else
    q->tail->next = oldest->next;
  KiFreeListDeallocate(q->nodes, oldest);
  --q->length;
  q->full = false;
  return value;
}

}  // namespace

/* ---- queue ---------------------------------------------------------------------------------- */

KI_API KtMultiThreadQueue KiMultiThreadQueueCreate(KtNat32 capacity) {
  auto *q = static_cast<KtMultiThreadQueue>(KiAllocate(sizeof(_KtMultiThreadQueue)));
  if (!q) return nullptr;
  *q = _KtMultiThreadQueue{};
  q->capacity = capacity;
  q->nodes = KiFreeListCreate(KI_FREELIST_MULTITHREAD_QUEUE_NODE, sizeof(QueueNode));
  if (!make_sync(q) || !q->nodes) {
    if (q->nodes) KiFreeListDestroy(q->nodes);
    destroy_sync(q);
    KiDeallocate(q);
    return nullptr;
  }
  // Every use of the node list is under the queue's lock.
  KiFreeListThreadSafetySet(q->nodes, 1);
  return q;
}

KI_API KtStatus KiMultiThreadQueueDestroy(KtMultiThreadQueue q) {
  if (!q) return KI_STATUS_BAD_ARG;
  KtStatus s = KiFreeListDestroy(q->nodes);  // nodes still queued go with their pages
  destroy_sync(q);
  KiDeallocate(q);
  return s;
}

bool ks_mt_queue_push(KtMultiThreadQueue q, void *value, KtStatus *status) {
  if (!q) {
    *status |= KI_STATUS_BAD_ARG;
    return false;
  }
  KtStatus &s = *status;
  KiThreadDebugLock(q->lock, &s);
  if (!wait_while(q->not_full, q->lock, [q] { return q->full; })) s |= KI_STATUS_FAIL;
  auto *node = static_cast<QueueNode *>(KiFreeListAllocate(q->nodes));
  if (!node) {
    KiThreadDebugUnlock(q->lock, &s);
    s |= KI_COND_NO_MEMORY;
    return false;
  }
  node->value = value;
  if (q->tail) {
    node->next = q->tail->next;
    q->tail->next = node;
  } else {
    node->next = node;
  }
  q->tail = node;
  ++q->length;
  if (q->capacity != 0 && q->length >= q->capacity) q->full = true;
  // Another pusher may be waiting while there is still room.
  bool room = q->capacity != 0 && !q->full;
  KiThreadDebugUnlock(q->lock, &s);
  // Signalled after the lock is released, so that the woken thread does not wake
  // only to wait for the lock; waiters test their condition again under the lock.
  KiThreadSignal(q->not_empty, &s);
  if (room) KiThreadSignal(q->not_full, &s);
  return true;
}

KI_API KtStatus KiMultiThreadQueuePush(void *value, KtMultiThreadQueue q) {
  KtStatus s = 0;
  ks_mt_queue_push(q, value, &s);
  return s;
}

void ks_mt_queue_alarm(KtMultiThreadQueue q, KtStatus status) {
  if (!q) return;
  KtStatus s = 0;
  KiThreadDebugLock(q->lock, &s);
  q->alarm |= status ? status : KI_STATUS_FAIL;
  KiThreadDebugUnlock(q->lock, &s);
  KiThreadSignalBroadcast(q->not_empty, &s);
}

KtStatus ks_mt_queue_take_alarm(KtMultiThreadQueue q) {
  if (!q) return 0;
  KtStatus s = 0;
  KiThreadDebugLock(q->lock, &s);
  const KtStatus alarm = q->alarm;
  q->alarm = 0;
  KiThreadDebugUnlock(q->lock, &s);
  return alarm;
}

bool ks_mt_queue_pending(KtMultiThreadQueue q) {
  if (!q) return false;
  KtStatus s = 0;
  KiThreadDebugLock(q->lock, &s);
  const bool pending = q->length != 0 || q->alarm != 0;
  KiThreadDebugUnlock(q->lock, &s);
  return pending;
}

// Waits for a value or an alarm; an alarm comes first and is taken whole.
KtStatus ks_mt_queue_pop_or_alarm(KtMultiThreadQueue q, void **value, KtStatus *alarm) {
  *value = nullptr;
  *alarm = 0;
  KtStatus s = 0;
  KiThreadDebugLock(q->lock, &s);
  if (!wait_while(q->not_empty, q->lock, [q] { return q->length == 0 && q->alarm == 0; })) {
    KiThreadDebugUnlock(q->lock, &s);
    return s | KI_STATUS_FAIL;
  }
  bool took = false;
  if (q->alarm) {
    *alarm = q->alarm;
    q->alarm = 0;
  } else {
    *value = queue_take(q);
    took = true;
  }
  KiThreadDebugUnlock(q->lock, &s);
  if (took && q->capacity != 0) KiThreadSignal(q->not_full, &s);
  return s;
}

KI_API KtStatus KiMultiThreadQueuePop(void **value, KtMultiThreadQueue q) {
  if (!q || !value) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  KiThreadDebugLock(q->lock, &s);
  if (!wait_while(q->not_empty, q->lock, [q] { return q->length == 0; })) {
    // The wait cannot be made: give up rather than spin.
    KiThreadDebugUnlock(q->lock, &s);
    *value = nullptr;
    return s | KI_STATUS_FAIL;
  }
  *value = queue_take(q);
  KiThreadDebugUnlock(q->lock, &s);
  if (q->capacity != 0) KiThreadSignal(q->not_full, &s);  // only a bounded queue has pushers waiting
  return s;
}

bool ks_mt_queue_try_pop(KtMultiThreadQueue q, void **value, KtStatus *status) {
  if (!q || !value) return false;
  KtStatus s = 0;
  KiThreadDebugLock(q->lock, &s);
  bool got = q->length != 0;
  if (got) *value = queue_take(q);
  KiThreadDebugUnlock(q->lock, &s);
  if (got && q->capacity != 0) KiThreadSignal(q->not_full, &s);
  if (status) *status |= s;
  return got;
}

KI_API KtNat32 KiMultiThreadQueueLength(KtMultiThreadQueue q) {
  if (!q) return 0;
  KtStatus s = 0;
  KiThreadDebugLock(q->lock, &s);
  KtNat32 n = q->length;
  KiThreadDebugUnlock(q->lock, &s);
  return s ? 0 : n;
}

/* ---- stack ---------------------------------------------------------------------------------- */

KI_API KtMultiThreadStack KiMultiThreadStackCreate(KtNat32 capacity) {
  auto *k = static_cast<KtMultiThreadStack>(KiAllocate(sizeof(_KtMultiThreadStack)));
  if (!k) return nullptr;
  *k = _KtMultiThreadStack{};
  k->capacity = capacity;
  if (!make_sync(k)) {
    destroy_sync(k);
    KiDeallocate(k);
    return nullptr;
  }
  return k;
}

KI_API KtStatus KiMultiThreadStackDestroy(KtMultiThreadStack k) {
  if (!k) return KI_STATUS_BAD_ARG;
  for (StackNode *n = k->top; n;) {
    StackNode *below = n->next;
    KiDeallocate(n);
    n = below;
  }
  destroy_sync(k);
  KiDeallocate(k);
  return 0;
}

KI_API KtStatus KiMultiThreadStackPush(void *value, KtMultiThreadStack k) {
  if (!k) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  KiThreadDebugLock(k->lock, &s);
  if (!wait_while(k->not_full, k->lock, [k] { return k->full; })) s |= KI_STATUS_FAIL;
  auto *node = static_cast<StackNode *>(KiAllocate(sizeof(StackNode)));
  if (!node) {
    KiThreadDebugUnlock(k->lock, &s);
    return s | KI_COND_NO_MEMORY;
  }
  node->value = value;
  node->next = k->top;
  k->top = node;
  ++k->length;
  if (k->capacity != 0 && k->length >= k->capacity) k->full = true;
  bool room = k->capacity != 0 && !k->full;
  KiThreadDebugUnlock(k->lock, &s);
  KiThreadSignal(k->not_empty, &s);
  if (room) KiThreadSignal(k->not_full, &s);
  return s;
}

KI_API KtStatus KiMultiThreadStackPop(void **value, KtMultiThreadStack k) {
  if (!k || !value) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  KiThreadDebugLock(k->lock, &s);
  if (!wait_while(k->not_empty, k->lock, [k] { return k->length == 0; })) {
    KiThreadDebugUnlock(k->lock, &s);
    *value = nullptr;
    return s | KI_STATUS_FAIL;
  }
  StackNode *top = k->top;
  *value = top->value;
  k->top = top->next;
  --k->length;
  k->full = false;
  KiThreadDebugUnlock(k->lock, &s);
  if (k->capacity != 0) KiThreadSignal(k->not_full, &s);
  KiDeallocate(top);
  return s;
}

KI_API KtNat32 KiMultiThreadStackLength(KtMultiThreadStack k) {
  if (!k) return 0;
  KtStatus s = 0;
  KiThreadDebugLock(k->lock, &s);
  KtNat32 n = k->length;
  KiThreadDebugUnlock(k->lock, &s);
  return s ? 0 : n;
}
