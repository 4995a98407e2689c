// The faceter's memory: calls bracketed by begin and end, each with a reserve
// block that the faceter's allocations fall back on once the heap fails, and the
// element sizes of the faceter's free lists for serving a failed free-list
// allocation from that reserve.
//
// The calls are kept per thread (a call belongs to the thread that began it) and
// every reserve piece is told apart by its address alone, so a call on one thread
// that runs dry never changes what another thread's frees do. The memory lock
// guards the size tables, which the worker copies of the context share.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "fa_internal.h"
#include "kimemman.h"

namespace {

using namespace fa;

thread_local FaMemoryCall *t_call = nullptr;

FaMemory *memory() {
  FaContext *c = KsFacetGetContext();
  return c && c->memory.initialised ? &c->memory : nullptr;
}

class Hold {
 public:
  explicit Hold(KtThreadLock lock) : lock_(lock) {
    if (lock_) KiThreadDebugLock(lock_, &status_);
  }
  ~Hold() {
    if (lock_) KiThreadDebugUnlock(lock_, &status_);
  }
  Hold(const Hold &) = delete;
  Hold &operator=(const Hold &) = delete;

 private:
  KtThreadLock lock_;
  KtStatus status_ = 0;
};

KtStatus *status_word() {
  _data d = ki::data_none();
  return KiControlGet(KI_CTL_STATUS_WORD, &d) == 0 ? static_cast<KtStatus *>(d.value.ptr) : nullptr;
}

// The cross-module signal and the call's own mark.
void mark_failure() {
  KtStatus *word = t_call && t_call->status_word ? t_call->status_word : status_word();
  if (word) __atomic_fetch_or(word, kStatusMemoryFailed, __ATOMIC_RELAXED);
  if (t_call) t_call->failed = 1;
}

bool in_reserve(const FaMemoryCall *call, const void *p) {
  if (!call || !call->reserve || !p) return false;
  auto *base = static_cast<const char *>(call->reserve);
  auto *at = static_cast<const char *>(p);
  return at >= base && at < base + call->used;
}

// The reserve piece of any call of this thread: an inner call's end has freed its
// own reserve, but pieces of outer calls stay theirs until those end.
bool in_any_reserve(const void *p) {
  for (const FaMemoryCall *c = t_call; c; c = c->outer)
    if (in_reserve(c, p)) return true;
  return false;
}

KtHashTable current_table(const FaMemory *m) { return t_call ? t_call->sizes : m->module_sizes; }

void record_size(KtFreeList list, KtNat32 size) {
  FaMemory *m = memory();
  if (!m || !list) return;
  Hold hold(m->lock);
  KiHashTableStoreRecord(current_table(m), list, reinterpret_cast<void *>(static_cast<std::uintptr_t>(size)));
  m->largest = std::max(m->largest, size);
}

// The size recorded for the list, 0 when none is.
KtNat32 recorded_size(const FaMemory *m, KtFreeList list) {
  KtHashTable tables[2] = {m->module_sizes, current_table(m)};
  for (int i = 0; i < 2; ++i) {
    if (i == 1 && tables[1] == tables[0]) break;
    if (void *v = KiHashTableExtractRecord(tables[i], list))
      return static_cast<KtNat32>(reinterpret_cast<std::uintptr_t>(v));
  }
  return 0;
}

void free_call_parts(FaMemoryCall *call) {
  KiDeallocate(call->reserve);
  KiHashTableDestroy(call->sizes);
  call->reserve = nullptr;
  call->sizes = nullptr;
}

}  // namespace

/* ---- start and stop ------------------------------------------------------------------------------------ */

KtStatus ks_fa_memory_initialise(void) {
  FaContext *c = KsFacetGetContext();
  if (!c || c->memory.initialised) return kBad;
  FaMemory &m = c->memory;
  m.module_sizes = KiHashTableCreate(kSizeTableSize);
  if (!m.module_sizes) return kNoMemory;
  m.lock = KiThreadLockCreate();
  if (!m.lock) {
    KiHashTableDestroy(m.module_sizes);
    m.module_sizes = nullptr;
    return kNoMemory;
  }
  m.largest = 0;
  m.initialised = 1;
  return 0;
}

KtStatus ks_fa_memory_purge(void) { return memory() ? 0 : kBad; }

KtStatus ks_fa_memory_terminate(void) {
  FaMemory *m = memory();
  if (!m) return kBad;
  KtStatus s = KiHashTableDestroy(m->module_sizes);
  s |= KiThreadLockDestroy(m->lock);
  *m = FaMemory{};
  return s;
}

/* ---- calls --------------------------------------------------------------------------------------------- */

KtStatus ks_fa_memory_begin(FaMemoryCall *call, KtPrim *primitive, const char *name) {
  if (!call) return kBad;
  *call = FaMemoryCall{};
  call->primitive = primitive;
  call->name = name;
  call->reserve = KiAllocate(kReserveSize);
  call->sizes = call->reserve ? KiHashTableCreate(kSizeTableSize) : nullptr;
  if (!call->sizes) {
    free_call_parts(call);
    return KsFacetCheckForFailure(kFailureMemory, primitive);
  }
  call->status_word = status_word();
  call->outer = t_call;
  t_call = call;
  return 0;
}

// The reserve and the table go whatever happened, so that a failed call leaves
// neither behind nor its table current.
KtStatus ks_fa_memory_end(FaMemoryCall *call) {
  if (!call || call != t_call) return kBad;
  t_call = call->outer;
  free_call_parts(call);
  call->used = 0;
  call->outer = nullptr;
  return call->failed ? KsFacetCheckForFailure(kFailureMemory, call->primitive) : 0;
}

FaMemoryCall *ks_fa_memory_current(void) { return t_call; }

/* ---- blocks -------------------------------------------------------------------------------------------- */

void *ks_fa_allocate(KtNat32 size) {
  if (void *p = KiAllocate(size)) return p;
  return ks_fa_mem_allocate(size);
}

void *ks_fa_mem_allocate(KtNat32 size) {
  mark_failure();
  if (size == 0 || !t_call || !t_call->reserve) return nullptr;
  const KtNat32 rounded = (size + kReserveGrain - 1) / kReserveGrain * kReserveGrain;
  if (rounded < size || rounded > kReserveSize - t_call->used) return nullptr;
  void *piece = static_cast<char *>(t_call->reserve) + t_call->used;
  t_call->used += rounded;
  return piece;
}

KtStatus ks_fa_mem_error(void) {
  mark_failure();
  return kNoMemory;
}

KtBoolean ks_fa_mem_allocated(const void *pointer) { return in_any_reserve(pointer) ? 1 : 0; }

KtStatus ks_fa_deallocate(void *pointer) {
  if (!pointer || in_any_reserve(pointer)) return 0;
  return KiDeallocate(pointer);
}

// After a failure the block is moved by hand, since a reserve piece cannot be
// handed to the heap; a heap that fails to grow a block sends it the same way.
void *ks_fa_reallocate(KtNat32 old_size, void *pointer, KtNat32 new_size) {
  const bool failed = t_call && t_call->failed;
  if (!failed && !in_any_reserve(pointer)) {
    if (void *p = KiReallocate(pointer, new_size)) return p;
    if (new_size == 0) return nullptr;
  }
  void *p = ks_fa_allocate(new_size);
  if (!p || !pointer) return p;
  std::memcpy(p, pointer, std::min(old_size, new_size));
  ks_fa_deallocate(pointer);
  return p;
}

/* ---- free lists ---------------------------------------------------------------------------------------- */

KtFreeList ks_fa_free_list_create(KtNat32 id, KtNat32 element_size) {
  KtFreeList list = KiFreeListCreate(id, element_size);
  record_size(list, element_size);
  return list;
}

KtFreeList ks_fa_free_list_create_child(KtFreeList parent, KtNat32 element_size) {
  KtFreeList child = KiFreeListChildCreate(parent);
  if (!child) return nullptr;
  if (element_size == 0) {
    FaMemory *m = memory();
    if (!m) return child;
    Hold hold(m->lock);
    element_size = recorded_size(m, parent);
  }
  // A child of a list of no known size stays unrecorded: the largest size serves it.
  if (element_size != 0) record_size(child, element_size);
  return child;
}

// The list's sizes are forgotten before it goes: a list made later at its address
// must not read them. Storing null is the table's way of forgetting a key.
KtStatus ks_fa_free_list_destroy(KtFreeList list) {
  if (!list) return 0;
  if (FaMemory *m = memory()) {
    Hold hold(m->lock);
    auto forget = [list](KtHashTable t) {
      if (t && KiHashTableExtractRecord(t, list)) KiHashTableStoreRecord(t, list, nullptr);
    };
    forget(m->module_sizes);
    for (FaMemoryCall *c = t_call; c; c = c->outer) forget(c->sizes);
  }
  return KiFreeListDestroy(list);
}

KtNat32 ks_fa_free_list_element_size(KtFreeList list) {
  FaMemory *m = memory();
  if (!m) return 0;
  Hold hold(m->lock);
  const KtNat32 size = recorded_size(m, list);
  return size ? size : m->largest;
}

void *ks_fa_free_list_allocate(KtFreeList list) {
  if (void *item = KiFreeListAllocate(list)) [[likely]]
    return item;
  return ks_fa_mem_allocate(ks_fa_free_list_element_size(list));
}

KtStatus ks_fa_free_list_deallocate(KtFreeList list, void *item) {
  if (in_any_reserve(item)) return 0;
  return KiFreeListDeallocate(list, item);
}
