// The function guard of the public calls: one descriptor per (key, sub-key) pair,
// kept in the module record's hash table, and a lock that admits one thread at a
// time and that thread's nested calls.

#include <mutex>

#include "sn_entry.h"
#include "sn_module.h"

namespace {

std::recursive_mutex g_guard;
// How often this thread holds the guard (a thread that waits for another one gives
// all of it up meanwhile, see ks_sn_func_release).
thread_local KtNat32 t_depth = 0;

void guard_lock() {
  g_guard.lock();
  ++t_depth;
}

void guard_unlock() {
  --t_depth;
  g_guard.unlock();
}

constexpr KtNat32 kActive = 0x1, kEntered = 0x4, kNesting = 0x8;

KtSnFuncDesc *create(KtSnModule *m, KtNat32 key, KtInt32 sub_key) {
  auto *d = static_cast<KtSnFuncDesc *>(sn_zalloc(m->func_descriptors, sizeof(KtSnFuncDesc)));
  if (!d) return nullptr;
  d->key = key;
  d->sub_key = sub_key;
  d->flags = kNesting;
  return d;
}

void *key_word(KtNat32 key) { return reinterpret_cast<void *>(static_cast<uintptr_t>(key) + 1); }

KtSnFuncDesc *refuse() {
  ks_sn_session_output_message(nullptr, "%s\n", "ks_sn_func_begin(0:0): Function lookup failed");
  return nullptr;
}

}  // namespace

KtSnFuncDesc *ks_sn_func_begin(KtNat32 key, KtInt32 sub_key) {
  guard_lock();
  KtSnModule *m = ks_sn_module();
  if (!m) {
    guard_unlock();
    return refuse();
  }
  // Public calls come with one key: the head found last is taken without a look-up.
  KtSnFuncDesc *head = m->func_last && m->func_last->key == key
                           ? m->func_last
                           : static_cast<KtSnFuncDesc *>(KiHashTableExtractRecord(m->func_table, key_word(key)));
  if (!head) {
    head = create(m, key, 0);
    if (!head || KI_FAILED(KiHashTableStoreRecord(m->func_table, key_word(key), head))) {
      if (head) KiFreeListDeallocate(m->func_descriptors, head);
      guard_unlock();
      return refuse();
    }
  }
  m->func_last = head;
  KtSnFuncDesc *d = head;
  if (sub_key != 0) {
    d = head->next;
    while (d && d->sub_key != sub_key) d = d->next;
    if (!d) {
      d = create(m, key, sub_key);
      if (!d) {
        guard_unlock();
        return refuse();
      }
      d->next = head->next;
      head->next = d;
    }
  }
  if (d->depth == 0) {
    d->flags |= kActive;
    d->owner = nullptr;
  }
  ++d->depth;
  d->flags |= kEntered;
  return d;
}

KtStatus ks_sn_func_end(KtSnFuncDesc *d) {
  if (!d) return 2;
  if (d->depth > 0 && --d->depth == 0) d->flags &= ~kActive;
  guard_unlock();
  return 0;
}

KtNat32 ks_sn_func_release(void) {
  const KtNat32 depth = t_depth;
  for (KtNat32 i = 0; i < depth; ++i) guard_unlock();
  return depth;
}

void ks_sn_func_retake(KtNat32 depth) {
  for (KtNat32 i = 0; i < depth; ++i) guard_lock();
}

/* ---- start and stop ---------------------------------------------------------------------------------- */

KI_API KtStatus KiSessionManagerInitialise(KtNat32 flags) {
  SnFrame frame;
  if (!frame) return KI_SESMAN_STATUS_REFUSED;
  return ks_sesman_initialise(flags);
}

namespace {
// Stopping the module is the kernel's terminate: the public call has nothing to do.
KtStatus ks_sesman_terminate(void) { return 0; }
}  // namespace

KI_API KtStatus KiSessionManagerTerminate(void) {
  SnFrame frame;
  return frame ? ks_sesman_terminate() : KI_SESMAN_STATUS_REFUSED;
}
