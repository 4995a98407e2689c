// Free lists: pools of items of one size carved from pages. An item goes back to
// its list, never to the heap; whole pages go back only when a list is purged,
// garbage-collected or destroyed. Every operation goes through module 1's
// replaceable hooks; the functions here are the defaults installed under them.
//
// Allocate and deallocate are a pointer pop or push on the free chain, taken
// under the list's lock unless the list's locking is off (child lists,
// generators, lists switched to single-thread use), in which case no lock at all
// is taken. Pages come from the page source in force (the plain source gives
// each page its own KiAllocate block, the heap source carves pages out of large
// heap blocks, ss_freelist_pages.cpp).
//
// Locks and what they guard: the list-chain lock (the chain of lists; create,
// destroy, child create and destroy, the whole-system steps and the report walk
// under it); the page lock (the shared free-page list); each list's lock (its
// chains and counts; a child shares its parent's); each heap's lock and the
// heap-block lock (ss_freelist_pages.cpp). Order: chain, list, page or heap,
// heap-block. The pages-in-use counter is an atomic.

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "memory/ss_freelist.h"

KsFreeListState ks_ss_fl;

/* ---- the lock -------------------------------------------------------------------------- */

namespace {

// A few rounds of spinning with a growing pause: a list's lock is held for a few
// instructions, so a waiter usually gets it without sleeping; long spinning only
// burns the time of the holder's core when threads outnumber cores.
constexpr int kSpinRounds = 10;
constexpr int kMaxPause = 64;

inline void cpu_relax(int times) {
  for (int i = 0; i < times; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

inline long futex(std::atomic<KtNat32> *word, int op, KtNat32 value) {
  return syscall(SYS_futex, reinterpret_cast<KtNat32 *>(word), op, value, nullptr, nullptr, 0);
}

}  // namespace

void KsFreeListLock::lock_contended() noexcept {
  int pause = 1;
  for (int round = 0; round < kSpinRounds; ++round) {
    KtNat32 s = state_.load(std::memory_order_relaxed);
    if (s == 0 &&
        state_.compare_exchange_weak(s, 1, std::memory_order_acquire, std::memory_order_relaxed))
      return;
    cpu_relax(pause);
    if (pause < kMaxPause) pause <<= 1;
  }
  // Mark the lock as having sleepers; whoever gives it back wakes one of them.
  while (state_.exchange(2, std::memory_order_acquire) != 0) futex(&state_, FUTEX_WAIT_PRIVATE, 2);
}

void KsFreeListLock::wake() noexcept { futex(&state_, FUTEX_WAKE_PRIVATE, 1); }

/* ---- helpers ----------------------------------------------------------------------------- */

namespace {

constexpr KtNat32 kLink = KI_FREELIST_LINK_SIZE;
constexpr KtNat32 kAlign = KI_FREELIST_ITEM_ALIGN;
constexpr KtNat32 kNat32Max = 0xFFFFFFFFu;
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

KsFreeListState &g = ks_ss_fl;

template <typename F> inline F hook(KtNat32 id) { return ks_ss_hook_as<F>(id); }

inline void *self() { return KiThreadSelf(); }

inline void bump(std::atomic<KtNat32> &counter, KtNat32 delta) {
  counter.store(counter.load(kRelaxed) + delta, kRelaxed);  // one writer: no locked instruction
}
inline void drop(std::atomic<KtNat32> &counter, KtNat32 delta) {
  counter.store(counter.load(kRelaxed) - delta, kRelaxed);
}

inline bool locks(const _KtFreeList *list) { return list->locking.load(kRelaxed) != 0; }
// A child, or a list with children: its own item count is not exact.
inline bool in_family(const _KtFreeList *list) {
  return list->parent != nullptr || list->children.load(kRelaxed) != 0;
}

// The chain lock, held for a scope; a failing lock or unlock ORs 2 into `status`.
class ChainHold {
 public:
  explicit ChainHold(KtStatus &status) : status_(status) { KiThreadDebugLock(g.chain_lock, &status_); }
  ~ChainHold() { KiThreadDebugUnlock(g.chain_lock, &status_); }
  ChainHold(const ChainHold &) = delete;
  ChainHold &operator=(const ChainHold &) = delete;

 private:
  KtStatus &status_;
};

/* ---- records ---- */

KtFreeList record_new() {
  void *block = KiAllocate(static_cast<KtNat32>(sizeof(_KtFreeList) + alignof(_KtFreeList)));
  if (!block) return nullptr;
  auto address = reinterpret_cast<std::uintptr_t>(block);
  address = (address + alignof(_KtFreeList) - 1) & ~(std::uintptr_t{alignof(_KtFreeList)} - 1);
  auto *list = new (reinterpret_cast<void *>(address)) _KtFreeList();
  list->block = block;
  return list;
}

void record_free(KtFreeList list) {
  void *block = list->block;
  list->~_KtFreeList();
  KiDeallocate(block);
}

// Under the chain lock.
void chain_link(KtFreeList list) {
  list->prev = nullptr;
  list->next = g.chain;
  if (g.chain) g.chain->prev = list;
  g.chain = list;
}

void chain_unlink(KtFreeList list) {
  if (list->prev)
    list->prev->next = list->next;
  else if (g.chain == list)
    g.chain = list->next;
  if (list->next) list->next->prev = list->prev;
  list->next = list->prev = nullptr;
}

/* ---- pages ---- */

// Pages may go on (and come off) the shared free-page list only when the plain
// page source is in force and the list's pages have the default size: the shared
// pages are handed to any list of that size and given back without a heap.
bool shares_pages(const _KtFreeList *list) {
  return list->own_page_size == 0 && list->page_size == g.page_size.load(kRelaxed) &&
         ks_ss_page_hooks_are(false);
}

// Links a fresh page at the head of the list's pages and threads its items into
// the (empty) free chain in address order.
void page_take(KtFreeList list, void *page) {
  ks_fl_page_link(page, list->link_offset) = list->pages;
  list->pages = page;
  bump(list->pages_held, 1);
  char *p = static_cast<char *>(page);
  const KtNat32 size = list->item_size;
  const KtNat32 n = list->items_per_page;
  for (KtNat32 i = 0; i + 1 < n; ++i) ks_fl_next(p + i * size) = p + (i + 1) * size;
  ks_fl_next(p + (n - 1) * size) = list->free_items;
  list->free_items = p;
#if defined(KS_FL_ASAN)
  for (KtNat32 i = 0; i < n; ++i) KS_FL_POISON(p + i * size + kLink, size - kLink);
#endif
}

// Gets a page for a list whose free chain is empty; false when none can be had.
[[gnu::noinline]] bool page_get(KtFreeList list) {
  void *page = nullptr;
  if (g.shared_count.load(kRelaxed) != 0 && shares_pages(list)) {
    KtStatus s = 0;
    KiThreadDebugLock(g.page_lock, &s);
    if ((page = g.shared_pages)) {
      g.shared_pages = ks_fl_next(page);
      g.shared_count.fetch_sub(1, kRelaxed);
    }
    KiThreadDebugUnlock(g.page_lock, &s);
  }
  if (!page) {
    auto allocate = hook<KtFreeListPageAllocateFunc>(KI_CB_PAGE_ALLOCATE);
    page = allocate ? allocate(list->page_size, list->heap) : nullptr;
    if (!page) return false;
    g.pages_in_use.fetch_add(1, kRelaxed);
  }
  page_take(list, page);
  return true;
}

// Gives one page of the list back after the release policy; the caller holds the
// list's lock when the list locks.
KtStatus page_release(KtFreeList list, void *page) {
  KS_FL_UNPOISON(page, list->page_size);
  if (!g.release_to_system.load(kRelaxed) && shares_pages(list)) {
    KtStatus s = 0;
    KiThreadDebugLock(g.page_lock, &s);
    ks_fl_next(page) = g.shared_pages;
    g.shared_pages = page;
    g.shared_count.fetch_add(1, kRelaxed);
    KiThreadDebugUnlock(g.page_lock, &s);
    return s;
  }
  auto deallocate = hook<KtFreeListPageDeallocateFunc>(KI_CB_PAGE_DEALLOCATE);
  KtStatus s = deallocate ? deallocate(list->heap, page) : KI_STATUS_FAIL;
  g.pages_in_use.fetch_sub(1, kRelaxed);
  return s;
}

// Releases every page of the list and empties its chains (lock held by the caller).
KtStatus pages_release_all(KtFreeList list) {
  KtStatus s = 0;
  for (void *page = list->pages; page;) {
    void *next = ks_fl_page_link(page, list->link_offset);
    s |= page_release(list, page);
    drop(list->pages_held, 1);
    page = next;
  }
  list->pages = nullptr;
  list->free_items = nullptr;
  return s;
}

// Gives every page on the shared free-page list to page deallocate.
KtStatus shared_pages_empty() {
  KtStatus s = 0;
  KiThreadDebugLock(g.page_lock, &s);
  void *page = g.shared_pages;
  g.shared_pages = nullptr;
  g.shared_count.store(0, kRelaxed);
  KiThreadDebugUnlock(g.page_lock, &s);
  auto deallocate = hook<KtFreeListPageDeallocateFunc>(KI_CB_PAGE_DEALLOCATE);
  while (page) {
    void *next = ks_fl_next(page);
    s |= deallocate ? deallocate(nullptr, page) : KI_STATUS_FAIL;
    g.pages_in_use.fetch_sub(1, kRelaxed);
    page = next;
  }
  return s;
}

/* ---- create and destroy ---- */

// Under the chain lock; `size` is rounded already.
KtFreeList create_locked(KtNat32 id, KtNat32 size, KtNat32 items_per_page) {
  const KtNat32 default_size = g.page_size.load(kRelaxed);
  const KtNat32 default_link = g.page_link.load(kRelaxed);
  if (items_per_page == 0 && size > default_link) return nullptr;
  const std::uint64_t own_link = std::uint64_t{items_per_page} * size;
  const bool own = items_per_page != 0 && own_link != default_link;
  if (own && own_link + kLink > kNat32Max) return nullptr;

  KtFreeList list = record_new();
  if (!list) return nullptr;
  list->id = id;
  list->item_size = size;
  if (own) {
    list->own_link_offset = static_cast<KtNat32>(own_link);
    list->own_page_size = static_cast<KtNat32>(own_link) + kLink;
    list->items_per_page = items_per_page;
    list->page_size = list->own_page_size;
    list->link_offset = list->own_link_offset;
  } else {
    list->items_per_page = default_link / size;
    list->page_size = default_size;
    list->link_offset = default_link;
  }
  list->locking.store(1, kRelaxed);
  list->lock = &list->own_lock;
  list->owner.store(self(), kRelaxed);

  auto create = hook<KtFreeListPageCreateFunc>(KI_CB_PAGE_CREATE);
  void *heap = create ? create(list, list->page_size) : nullptr;
  if (!heap) {
    record_free(list);
    return nullptr;
  }
  list->heap = heap;
  chain_link(list);
  return list;
}

KtStatus destroy_child_locked(KtFreeList child);

// Destroys every list made as a child of `list` (and theirs); under the chain lock.
// A child shares its parent's heap and lock, so it cannot outlive the parent.
KtStatus destroy_children_locked(KtFreeList list) {
  KtStatus s = 0;
  while (list->children) {
    KtFreeList child = g.chain;
    while (child && child->parent != list) child = child->next;
    if (!child) {  // counts out of step: nothing left to find
      list->children = 0;
      break;
    }
    s |= destroy_child_locked(child);
  }
  return s;
}

// Releases the child's pages, unlinks it and frees the record; under the chain lock.
KtStatus destroy_child_locked(KtFreeList child) {
  KtStatus s = destroy_children_locked(child);
  {
    KsFreeListHold hold(child->lock, locks(child));
    s |= pages_release_all(child);
  }
  chain_unlink(child);
  if (child->parent && child->parent->children) --child->parent->children;
  record_free(child);
  return s;
}

}  // namespace

/* ---- the default hooks -------------------------------------------------------------------- */

KtFreeList ks_ss_free_list_create_variable(KtNat32 id, KtNat32 item_size, KtNat32 items_per_page) {
  if (item_size == 0 || item_size > kNat32Max - kAlign - kLink) return nullptr;
  if (!g.started.load(std::memory_order_acquire)) return nullptr;
  const KtNat32 size = (item_size + kAlign - 1) & ~(kAlign - 1);
  KtStatus s = 0;
  ChainHold hold(s);
  return create_locked(id, size, items_per_page);
}

KtFreeList ks_ss_free_list_create(KtNat32 id, KtNat32 item_size) {
  return ks_ss_free_list_create_variable(id, item_size, 0);
}

KtStatus ks_ss_free_list_destroy(KtFreeList list) {
  if (!list) return KI_STATUS_BAD_ARG;
  if (list->parent) return KiFreeListChildDestroy(list);
  KtStatus s = 0;
  {
    ChainHold hold(s);
    s |= destroy_children_locked(list);
    // The page source gets its pages back clean; whatever the list held is lost with them.
    for (void *page = list->pages; page; page = ks_fl_page_link(page, list->link_offset))
      KS_FL_UNPOISON(page, list->page_size);
    const KtNat32 held = list->pages_held.load(kRelaxed);
    auto destroy = hook<KtFreeListPageDestroyFunc>(KI_CB_PAGE_DESTROY);
    s |= destroy ? destroy(list->heap) : KI_STATUS_FAIL;
    g.pages_in_use.fetch_sub(held, kRelaxed);
    chain_unlink(list);
  }
  record_free(list);
  return s;
}

void *ks_ss_free_list_allocate(KtFreeList list) {
  if (!list) [[unlikely]]
    return nullptr;
  if (ki::fault::should_fail(ki::fault::Site::free_list)) [[unlikely]]
    return nullptr;
  KsFreeListHold hold(list->lock, locks(list));
  void *item = list->free_items;
  if (!item) [[unlikely]] {
    if (!page_get(list)) return nullptr;
    item = list->free_items;
  }
  list->free_items = ks_fl_next(item);
  bump(list->items_in_use, 1);
  KS_FL_UNPOISON(item, list->item_size);
  return item;
}

KtStatus ks_ss_free_list_deallocate(KtFreeList list, void *item) {
  if (!list || !item) [[unlikely]]
    return KI_STATUS_BAD_ARG;
  KsFreeListHold hold(list->lock, locks(list));
  // An item given back to a list with nothing in use is ignored (a second free);
  // within a family of lists the count says nothing about that (see _KtFreeList).
  if (list->items_in_use.load(kRelaxed) != 0 || in_family(list)) [[likely]] {
    ks_fl_next(item) = list->free_items;
    list->free_items = item;
    drop(list->items_in_use, 1);
    KS_FL_POISON(static_cast<char *>(item) + kLink, list->item_size - kLink);
  }
  return 0;
}

KtStatus ks_ss_free_list_purge(KtFreeList list) {
  if (!list) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  {
    KsFreeListHold hold(list->lock, locks(list));
    // Only an exact count of none lets the pages go: not while children live.
    if (list->items_in_use.load(kRelaxed) == 0 && !in_family(list)) s |= pages_release_all(list);
  }
  auto purge = hook<KtFreeListPagePurgeFunc>(KI_CB_PAGE_PURGE);
  if (purge) s |= purge(list->heap);
  return s;
}

/* ---- garbage collection ---------------------------------------------------------------------- */

namespace {

struct PageEntry {
  char *start;
  KtNat32 count;  // free items found in the page
};

// The entry of the page holding `item` in a table sorted by start, or null.
PageEntry *page_of(PageEntry *table, KtNat32 pages, KtNat32 page_size, const void *item,
                   PageEntry *hint) {
  const char *p = static_cast<const char *>(item);
  if (hint && p >= hint->start && p < hint->start + page_size) return hint;
  PageEntry *end = table + pages;
  PageEntry *e = std::upper_bound(table, end, p, [](const char *a, const PageEntry &b) { return a < b.start; });
  if (e == table) return nullptr;
  --e;
  return p < e->start + page_size ? e : nullptr;
}

// Releases the pages whose items are all free once more than `threshold` pages'
// worth of items are free.
KtStatus collect(KtFreeList list) {
  KsFreeListHold hold(list->lock, locks(list));
  const KtNat32 pages = list->pages_held.load(kRelaxed);
  if (pages == 0) return 0;
  const KtNat32 in_use = list->items_in_use.load(kRelaxed);
  if (in_use == 0) {
    hold.release();  // the purge hook takes the lock itself
    auto purge = hook<KtFreeListPurgeFunc>(KI_CB_FREELIST_PURGE);
    return purge ? purge(list) : KI_STATUS_FAIL;
  }
  const KtNat32 per_page = list->items_per_page;
  const std::uint64_t capacity = std::uint64_t{pages} * per_page;
  const std::uint64_t free_items = capacity > in_use ? capacity - in_use : 0;
  if (free_items <= std::uint64_t{per_page} * g.threshold.load(kRelaxed)) return 0;

  if (pages > kNat32Max / sizeof(PageEntry)) return KI_STATUS_NO_MEMORY;
  auto *table = static_cast<PageEntry *>(KiAllocate(static_cast<KtNat32>(pages * sizeof(PageEntry))));
  if (!table) return KI_STATUS_NO_MEMORY;
  KtNat32 n = 0;
  for (void *page = list->pages; page && n < pages; page = ks_fl_page_link(page, list->link_offset))
    table[n++] = PageEntry{static_cast<char *>(page), 0};
  std::sort(table, table + n, [](const PageEntry &a, const PageEntry &b) { return a.start < b.start; });

  const KtNat32 page_size = list->page_size;
  PageEntry *hint = nullptr;
  bool any = false;
  for (void *item = list->free_items; item; item = ks_fl_next(item)) {
    if (PageEntry *e = page_of(table, n, page_size, item, hint)) {
      any |= ++e->count == per_page;
      hint = e;
    }
  }
  if (any) {
    // Unlink the items of the pages that go, keeping the others in their order.
    void **link = &list->free_items;
    hint = nullptr;
    while (void *item = *link) {
      PageEntry *e = page_of(table, n, page_size, item, hint);
      if (e) hint = e;
      if (e && e->count == per_page)
        *link = ks_fl_next(item);
      else
        link = &ks_fl_next(item);
    }
    auto deallocate = hook<KtFreeListPageDeallocateFunc>(KI_CB_PAGE_DEALLOCATE);
    void **page_link = &list->pages;
    while (void *page = *page_link) {
      void **next = &ks_fl_page_link(page, list->link_offset);
      PageEntry *e = page_of(table, n, page_size, page, nullptr);
      if (e && e->count == per_page) {
        *page_link = *next;
        KS_FL_UNPOISON(page, page_size);
        if (deallocate) deallocate(list->heap, page);
        drop(list->pages_held, 1);
        g.pages_in_use.fetch_sub(1, kRelaxed);
      } else {
        page_link = next;
      }
    }
  }
  KiDeallocate(table);
  return 0;
}

}  // namespace

/* ---- append ----------------------------------------------------------------------------------- */

KtStatus ks_ss_free_list_append(KtFreeList list, KtFreeList other, bool collect_other) {
  if (!list || !other || list == other) return KI_STATUS_BAD_ARG;
  // Items and pages must fit the list they move to.
  if (list->item_size != other->item_size || list->page_size != other->page_size ||
      list->link_offset != other->link_offset || list->items_per_page != other->items_per_page)
    return KI_STATUS_BAD_ARG;
  // Pages of another heap come along with their heap; a child's heap is its parent's
  // and stays with the parent, and so does a parent's while children take pages from
  // it (their pages would go with the list it moved to). The plain source's pages are
  // blocks of their own and need no heap.
  if (list->heap != other->heap &&
      (other->parent || (other->children && !ks_ss_page_hooks_are(false))))
    return KI_STATUS_BAD_ARG;

  KtStatus s = 0;
  if (collect_other && other->pages_held.load(kRelaxed) && g.collect.load(kRelaxed)) s |= collect(other);

  KsFreeListLock *first = locks(list) ? list->lock : nullptr;
  KsFreeListLock *second = locks(other) ? other->lock : nullptr;
  if (second == first) second = nullptr;
  if (first && second && second < first) std::swap(first, second);
  KsFreeListHold hold_first(first, first != nullptr);
  KsFreeListHold hold_second(second, second != nullptr);

  if (list->heap != other->heap) {
    auto append = hook<KtFreeListPageAppendFunc>(KI_CB_PAGE_APPEND);
    const KtStatus a = append ? append(list->heap, other->heap) : 0;
    s |= a;
    if (KI_FAILED(a)) return s;  // the heaps stay apart, and so do the pages
  }
  // The other's pages and spare items go after the list's own: the list hands out
  // its own spare items first, whichever list joins it.
  ks_fl_chain_append(list->pages, other->pages, list->link_offset);
  ks_fl_chain_append(list->free_items, other->free_items, 0);
  bump(list->pages_held, other->pages_held.load(kRelaxed));
  bump(list->items_in_use, other->items_in_use.load(kRelaxed));
  other->pages = nullptr;
  other->free_items = nullptr;
  other->pages_held.store(0, kRelaxed);
  other->items_in_use.store(0, kRelaxed);
  return s;
}

/* ---- public functions ----------------------------------------------------------------------------- */

KI_API KtFreeList KiFreeListCreate(KtNat32 id, KtNat32 item_size) {
  auto create = hook<KtFreeListCreateFunc>(KI_CB_FREELIST_CREATE);
  return create ? create(id, item_size) : nullptr;
}

KI_API KtFreeList KiFreeListCreateDebug(KtNat32 id, KtNat32 item_size) {
  return KiFreeListCreate(id, item_size);
}

KI_API KtFreeList KiFreeListCreateVariable(KtNat32 id, KtNat32 item_size, KtNat32 items_per_page) {
  auto create = hook<KtFreeListCreateVariableFunc>(KI_CB_FREELIST_CREATE_VARIABLE);
  return create ? create(id, item_size, items_per_page) : nullptr;
}

KI_API KtFreeList KiFreeListCreateVariableDebug(KtNat32 id, KtNat32 item_size, KtNat32 items_per_page) {
  return KiFreeListCreateVariable(id, item_size, items_per_page);
}

KI_API KtFreeList KiFreeListChildCreate(KtFreeList parent) {
  if (!parent || !g.started.load(std::memory_order_acquire)) return nullptr;
  KtFreeList child = record_new();
  if (!child) return nullptr;
  child->id = parent->id;
  child->item_size = parent->item_size;
  child->items_per_page = parent->items_per_page;
  child->page_size = parent->page_size;
  child->link_offset = parent->link_offset;
  child->own_page_size = parent->own_page_size;
  child->own_link_offset = parent->own_link_offset;
  child->heap = parent->heap;
  child->lock = parent->lock;
  child->locking.store(0, kRelaxed);  // one thread's own: no lock at all
  child->owner.store(self(), kRelaxed);
  child->parent = parent;
  KtStatus s = 0;
  ChainHold hold(s);
  chain_link(child);
  ++parent->children;
  return child;
}

KI_API KtFreeList KiFreeListChildCreateDebug(KtFreeList parent) { return KiFreeListChildCreate(parent); }

KI_API KtStatus KiFreeListDestroy(KtFreeList list) {
  if (!list) return KI_STATUS_BAD_ARG;
  if (list->parent) return KiFreeListChildDestroy(list);
  auto destroy = hook<KtFreeListDestroyFunc>(KI_CB_FREELIST_DESTROY);
  return destroy ? destroy(list) : KI_STATUS_FAIL;
}

KI_API KtStatus KiFreeListChildDestroy(KtFreeList child) {
  if (!child || !child->parent) return KI_STATUS_BAD_ARG;
  KtStatus s = 0;
  ChainHold hold(s);
  s |= destroy_child_locked(child);
  return s;
}

KI_API void *KiFreeListAllocate(KtFreeList list) {
  auto allocate = hook<KtFreeListAllocateFunc>(KI_CB_FREELIST_ALLOCATE);
  return allocate ? allocate(list) : nullptr;
}

KI_API KtStatus KiFreeListDeallocate(KtFreeList list, void *item) {
  auto deallocate = hook<KtFreeListDeallocateFunc>(KI_CB_FREELIST_DEALLOCATE);
  return deallocate ? deallocate(list, item) : KI_STATUS_FAIL;
}

KI_API KtStatus KiFreeListPurge(KtFreeList list) {
  auto purge = hook<KtFreeListPurgeFunc>(KI_CB_FREELIST_PURGE);
  return purge ? purge(list) : KI_STATUS_FAIL;
}

KI_API KtStatus KiFreeListGarbageCollect(KtFreeList list) {
  if (!list) return KI_STATUS_BAD_ARG;
  if (!g.collect.load(kRelaxed)) return 0;
  return collect(list);
}

KI_API KtStatus KiFreeListAppend(KtFreeList list, KtFreeList other) {
  return ks_ss_free_list_append(list, other, true);
}

KI_API KtStatus KiFreeListThreadSafetySet(KtFreeList list, KtBoolean single_thread) {
  if (!list) return 0;
  if (single_thread) {
    list->owner.store(self(), kRelaxed);  // the thread that promises to use it alone
    list->locking.store(0, kRelaxed);
  } else {
    list->locking.store(1, kRelaxed);
  }
  return 0;
}

KI_API KtBoolean KiFreeListThreadSafetyGet(KtFreeList list) { return list && !locks(list) ? 1 : 0; }

/* ---- report ------------------------------------------------------------------------------------------ */

KI_API KtStatus KiMemoryDiagnostic(KtNat32 filter) {
  struct Row {
    KtNat32 id, item_size, in_use, pages, per_page;
  };
  KtStatus status = 0;
  Row *rows = nullptr;
  KtNat32 count = 0;
  KtNat32 total = 0;
  bool complete = true;
  {
    // The walk copies what it reports; the diagnostics are raised after the lock
    // is given back (an output hook may well use free lists).
    ChainHold hold(status);
    KtNat32 lists = 0;
    for (KtFreeList l = g.chain; l; l = l->next) ++lists;
    if (lists) {
      rows = static_cast<Row *>(KiAllocate(static_cast<KtNat32>(lists * sizeof(Row))));
      complete = rows != nullptr;
    }
    for (KtFreeList l = g.chain; l; l = l->next) {
      const KtNat32 pages = l->pages_held.load(kRelaxed);
      total += pages;
      if (!rows || pages == 0) continue;
      const bool match = filter == 0 || (KI_ID_MODULE(filter) == KI_ID_MODULE(l->id) &&
                                         (KI_ID_INDEX(filter) == 0 || KI_ID_INDEX(filter) == KI_ID_INDEX(l->id)));
      if (match)
        rows[count++] = Row{l->id, l->item_size, l->items_in_use.load(kRelaxed), pages, l->items_per_page};
    }
  }
  for (KtNat32 i = 0; i < count; ++i) {
    const Row &r = rows[i];
    ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_FREELIST_REPORT, KI_MODULE_SYSTEM, KiModuleString(KI_ID_MODULE(r.id)),
                   static_cast<KtInt32>(KI_ID_INDEX(r.id)), static_cast<KtInt32>(r.item_size),
                   static_cast<KtInt32>(r.in_use), static_cast<KtInt32>(r.pages), static_cast<KtInt32>(r.per_page));
  }
  ki::diagnostic(KI_STATUS_DEBUG, KI_DIAG_FREELIST_TOTALS, KI_MODULE_SYSTEM,
                 static_cast<KtInt32>(g.pages_in_use.load(kRelaxed)),
                 static_cast<KtInt32>(g.shared_count.load(kRelaxed)), static_cast<KtInt32>(total));
  KiDeallocate(rows);
  if (!complete) status |= KI_STATUS_NO_MEMORY;
  return status;
}

/* ---- layer functions of module 1 ----------------------------------------------------------------------- */

KtStatus ks_ss_free_lists_vars_create(void) {
  g.started.store(false, kRelaxed);
  g.chain = nullptr;
  g.page_size.store(KI_FREELIST_DEFAULT_PAGE_SIZE, kRelaxed);
  g.page_link.store(KI_FREELIST_DEFAULT_PAGE_SIZE - kLink, kRelaxed);
  g.heap_block_size.store(KI_FREELIST_DEFAULT_HEAP_BLOCK, kRelaxed);
  g.release_to_system.store(true, kRelaxed);
  g.collect.store(true, kRelaxed);
  g.threshold.store(KI_FREELIST_DEFAULT_THRESHOLD, kRelaxed);
  g.small_pages.store(true, kRelaxed);
  g.shared_pages = nullptr;
  g.shared_count.store(0, kRelaxed);
  g.pages_in_use.store(0, kRelaxed);
  g.chain_lock = KiThreadLockCreate();
  g.page_lock = KiThreadLockCreate();
  if (!g.chain_lock || !g.page_lock) {
    ks_ss_free_lists_vars_destroy();
    return KI_STATUS_NO_MEMORY;
  }
  return 0;
}

KtStatus ks_ss_free_lists_vars_destroy(void) {
  KtStatus s = 0;
  if (g.started.load(std::memory_order_acquire)) s |= ks_ss_free_lists_terminate();
  s |= KiThreadLockDestroy(g.chain_lock);
  s |= KiThreadLockDestroy(g.page_lock);
  g.chain_lock = nullptr;
  g.page_lock = nullptr;
  return s;
}

KtStatus ks_ss_free_lists_hooks_defaults(void) {
  using ki::as_func;
  ks_ss_hook_set_default(KI_CB_FREELIST_CREATE, as_func(ks_ss_free_list_create));
  ks_ss_hook_set_default(KI_CB_FREELIST_CREATE_VARIABLE, as_func(ks_ss_free_list_create_variable));
  ks_ss_hook_set_default(KI_CB_FREELIST_DESTROY, as_func(ks_ss_free_list_destroy));
  ks_ss_hook_set_default(KI_CB_FREELIST_ALLOCATE, as_func(ks_ss_free_list_allocate));
  ks_ss_hook_set_default(KI_CB_FREELIST_DEALLOCATE, as_func(ks_ss_free_list_deallocate));
  ks_ss_hook_set_default(KI_CB_FREELIST_PURGE, as_func(ks_ss_free_list_purge));
  ks_ss_hook_set_default(KI_CB_PAGE_CREATE, as_func(ks_ss_free_list_page_create));
  ks_ss_hook_set_default(KI_CB_PAGE_DESTROY, as_func(ks_ss_free_list_page_destroy));
  ks_ss_hook_set_default(KI_CB_PAGE_ALLOCATE, as_func(ks_ss_free_list_page_allocate));
  ks_ss_hook_set_default(KI_CB_PAGE_DEALLOCATE, as_func(ks_ss_free_list_page_deallocate));
  ks_ss_hook_set_default(KI_CB_PAGE_APPEND, as_func(ks_ss_free_list_page_append));
  ks_ss_hook_set_default(KI_CB_PAGE_PURGE, as_func(ks_ss_free_list_page_purge));
  return 0;
}

KtStatus ks_ss_free_lists_start(void) {
  if (g.started.load(std::memory_order_acquire)) return 0;
  KtStatus s = 0;
  ChainHold hold(s);
  ks_ss_page_hooks_install(g.heap_block_size.load(kRelaxed) != 0);
  g.started.store(true, std::memory_order_release);
  return s;
}

KtStatus ks_ss_free_lists_terminate(void) {
  if (!g.started.exchange(false, std::memory_order_acq_rel)) return 0;
  KtStatus s = 0;
  for (;;) {
    KtFreeList head;
    {
      ChainHold hold(s);
      head = g.chain;
    }
    if (!head) break;
    s |= KiFreeListDestroy(head);
    KtFreeList again;
    {
      ChainHold hold(s);
      again = g.chain;
    }
    if (again == head) s |= ks_ss_free_list_destroy(head);  // a replaced destroy hook kept it
  }
  s |= shared_pages_empty();
  g.pages_in_use.store(0, kRelaxed);
  ks_ss_recycled_heaps_free();
  ks_ss_spare_blocks_free();
  return s;
}

KtStatus ks_ss_free_lists_purge(void) {
  if (!g.started.load(std::memory_order_acquire)) return 0;
  KtStatus s = 0;
  {
    ChainHold hold(s);
    void *me = self();
    // A list whose locking is off belongs to one thread: only that thread touches it.
    for (KtFreeList l = g.chain; l; l = l->next)
      if (locks(l) || l->owner.load(kRelaxed) == me) s |= KiFreeListPurge(l);
  }
  ks_ss_spare_blocks_free();
  return s;
}

KtStatus ks_ss_free_lists_garbage_collect(void) {
  if (!g.started.load(std::memory_order_acquire)) return 0;
  KtStatus s = 0;
  ChainHold hold(s);
  void *me = self();
  for (KtFreeList l = g.chain; l; l = l->next)
    if (locks(l) || l->owner.load(kRelaxed) == me) s |= KiFreeListGarbageCollect(l);
  return s;
}

/* ---- controls ------------------------------------------------------------------------------------------- */

KtStatus ks_ss_freelist_control_get(KtNat32 id, _data *answer) {
  if (!answer) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CTL_FREELIST_RELEASE: return ki::answer(answer, ki::data_bool(g.release_to_system.load(kRelaxed)));
    case KI_CTL_FREELIST_PAGE_SIZE: return ki::answer(answer, ki::data_nat32(g.page_size.load(kRelaxed)));
    case KI_CTL_FREELIST_GC: return ki::answer(answer, ki::data_bool(g.collect.load(kRelaxed)));
    case KI_CTL_FREELIST_HEAP_BLOCK: return ki::answer(answer, ki::data_nat32(g.heap_block_size.load(kRelaxed)));
    case KI_CTL_FREELIST_THRESHOLD: return ki::answer(answer, ki::data_nat32(g.threshold.load(kRelaxed)));
    case KI_CTL_FREELIST_SMALL_PAGES: return ki::answer(answer, ki::data_bool(g.small_pages.load(kRelaxed)));
    default: return KI_STATUS_BAD_ARG;
  }
}

KtStatus ks_ss_freelist_control_set(KtNat32 id, _data *value) {
  if (!value) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CTL_FREELIST_RELEASE:
      if (!value->value.boolean) {
        g.release_to_system.store(false, kRelaxed);
        return 0;
      }
      g.release_to_system.store(true, kRelaxed);
      return shared_pages_empty();

    case KI_CTL_FREELIST_PAGE_SIZE: {
      // Pages must hold their link and at least one item, at the item alignment.
      const KtNat32 size = value->value.nat32;
      if (size < 2 * kLink || size % kAlign != 0) return KI_STATUS_BAD_ARG;
      KtStatus s = 0;
      ChainHold hold(s);
      const bool heap_source = g.heap_block_size.load(kRelaxed) != 0;
      // Lists keep the page source they were made with: no switch while any exists.
      if (g.chain && !ks_ss_page_hooks_are(heap_source)) return s | KI_STATUS_BAD_ARG;
      // Shared pages have the old size; lists made earlier keep their own.
      if (size != g.page_size.load(kRelaxed) || !ks_ss_page_hooks_are(heap_source)) s |= shared_pages_empty();
      g.page_size.store(size, kRelaxed);
      g.page_link.store(size - kLink, kRelaxed);
      ks_ss_page_hooks_install(heap_source);
      return s;
    }

    case KI_CTL_FREELIST_GC:
      g.collect.store(value->value.boolean != 0, kRelaxed);
      return 0;

    case KI_CTL_FREELIST_HEAP_BLOCK:
      if (value->value.nat32 % kAlign != 0) return KI_STATUS_BAD_ARG;  // keeps block links aligned
      ks_ss_heap_block_size_set(value->value.nat32);
      return 0;

    case KI_CTL_FREELIST_THRESHOLD:
      g.threshold.store(value->value.nat32, kRelaxed);
      return 0;

    case KI_CTL_FREELIST_SMALL_PAGES:
      if (g.started.load(std::memory_order_acquire)) return KI_STATUS_BAD_ARG;  // frozen from the start on
      g.small_pages.store(value->value.boolean != 0, kRelaxed);
      return 0;

    default:
      return KI_STATUS_BAD_ARG;
  }
}
