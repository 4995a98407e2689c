// Per-thread copies of per-render records: the links between a record's registry and
// the threads' caches.
//
// Locks: a registry's list changes under g_registry_lock (once per thread and record,
// and once at the record's end). A worker's cache is its own; the master context is
// read by every thread without a table of its own, so its cache is searched under
// g_master_cache_lock. Copies are made one at a time under g_make_lock: making one
// copies and resets shaders, and a reset writes to the prototype every instance of a
// light shares. Order: the master cache's lock, then the making lock, then the
// registry's; nothing else is taken while the registry's is held.

#include "po_thread_copies.h"

#include <atomic>
#include <mutex>
#include <new>

#include "kimemman.h"
#include "po_internal.h"

namespace po {

struct CopyLink {
  std::atomic<KtNat32> refs;  // the registry's and the cache's
  std::atomic<bool> live;     // cleared when the record destroyed the copy
  std::uint64_t serial;
  void *copy;
  CopyDestroy destroy;
  CopyLink *next;             // in the record's registry
};

namespace {

constexpr KtStatus kNoMemory = KI_STATUS_NO_MEMORY;
constexpr KtStatus kNoContext = KI_STATUS_KERNEL_DOWN;  // 0x20000082

std::atomic<std::uint64_t> g_next_serial{1};
std::atomic<KtNat32> g_alive{0};
std::mutex g_registry_lock;
std::mutex g_master_cache_lock;
std::mutex g_make_lock;

void let_go(CopyLink *link) {
  if (link->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  link->~CopyLink();
  KiDeallocate(link);
}

// Takes the master cache's lock for threads reading the master context.
class CacheGuard {
 public:
  explicit CacheGuard(const Context *c) : held_(c->copy == 0) {
    if (held_) g_master_cache_lock.lock();
  }
  ~CacheGuard() {
    if (held_) g_master_cache_lock.unlock();
  }
  CacheGuard(const CacheGuard &) = delete;
  CacheGuard &operator=(const CacheGuard &) = delete;

 private:
  bool held_;
};

// The cached copy of the serial; links whose record is gone are dropped on the way.
CopyLink *find(ThreadCopyCache &cache, std::uint64_t serial) {
  for (KtNat32 i = 0; i < cache.count;) {
    CopyLink *link = cache.links[i];
    if (!link->live.load(std::memory_order_acquire)) {
      cache.links[i] = cache.links[--cache.count];
      let_go(link);
      continue;
    }
    if (link->serial == serial) return link;
    ++i;
  }
  return nullptr;
}

bool cache_room(ThreadCopyCache &cache) {
  if (cache.count < cache.capacity) return true;
  const KtNat32 capacity = cache.capacity ? cache.capacity * 2 : 4;
  auto *grown = static_cast<CopyLink **>(KiAllocate(capacity * static_cast<KtNat32>(sizeof(CopyLink *))));
  if (!grown) return false;
  for (KtNat32 i = 0; i < cache.count; ++i) grown[i] = cache.links[i];
  KiDeallocate(cache.links);
  cache.links = grown;
  cache.capacity = capacity;
  return true;
}

CopyLink *link_create(std::uint64_t serial, void *copy, CopyDestroy destroy) {
  void *block = KiAllocate(sizeof(CopyLink));
  if (!block) return nullptr;
  auto *link = new (block) CopyLink;
  link->refs.store(2, std::memory_order_relaxed);
  link->live.store(true, std::memory_order_relaxed);
  link->serial = serial;
  link->copy = copy;
  link->destroy = destroy;
  link->next = nullptr;
  return link;
}

}  // namespace

void thread_copies_init(ThreadCopies *registry) {
  registry->serial = g_next_serial.fetch_add(1, std::memory_order_relaxed);
  registry->links = nullptr;
}

void *thread_copy(ThreadCopies *registry, void *record, CopyMake make, CopyDestroy destroy, KtStatus *status) {
  Context *c = context();
  if (!c) {
    *status = kNoContext;
    return nullptr;
  }
  CacheGuard guard(c);
  ThreadCopyCache &cache = c->copies;
  if (CopyLink *link = find(cache, registry->serial)) return link->copy;
  if (!cache_room(cache)) {
    *status = kNoMemory;
    return nullptr;
  }
  KtStatus made = 0;
  void *copy = nullptr;
  {
    std::lock_guard<std::mutex> one_at_a_time(g_make_lock);
    copy = make(record, &made);
  }
  if (!copy) {
    *status = KI_FAILED(made) ? made : kNoMemory;
    return nullptr;
  }
  CopyLink *link = link_create(registry->serial, copy, destroy);
  if (!link) {
    destroy(copy);
    *status = kNoMemory;
    return nullptr;
  }
  g_alive.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> hold(g_registry_lock);
    link->next = registry->links;
    registry->links = link;
  }
  cache.links[cache.count++] = link;
  return copy;
}

KtStatus thread_copies_release(ThreadCopies *registry) {
  CopyLink *links = nullptr;
  {
    std::lock_guard<std::mutex> hold(g_registry_lock);
    links = registry->links;
    registry->links = nullptr;
  }
  KtStatus s = 0;
  while (CopyLink *link = links) {
    links = link->next;
    s |= link->destroy(link->copy);
    link->copy = nullptr;
    g_alive.fetch_sub(1, std::memory_order_relaxed);
    link->live.store(false, std::memory_order_release);
    let_go(link);
  }
  return s;
}

void thread_copy_cache_release(ThreadCopyCache *cache) {
  if (!cache) return;
  for (KtNat32 i = 0; i < cache->count; ++i) let_go(cache->links[i]);
  KiDeallocate(cache->links);
  *cache = ThreadCopyCache{nullptr, 0, 0};
}

KtNat32 thread_copies_alive() { return g_alive.load(std::memory_order_relaxed); }

}  // namespace po
