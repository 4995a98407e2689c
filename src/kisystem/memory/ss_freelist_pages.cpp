// Page sources of the free lists.
//
// Plain source: every page is its own KiAllocate block and the list is its own
// heap. Heap source: each top-level list gets a heap that carves pages of the
// list's page size out of heap blocks (the larger of the heap block size and one
// page plus its link); a block holds floor((block size - link) / page size)
// pages from its start and the link to the next block of its heap in its last
// word. Pages given back stay with their heap until it is purged (no page in use)
// or destroyed; a destroyed heap's blocks of the current heap block size are kept
// as spares for the next heaps. While blocks are made ahead (ki_freelist_ahead.hpp),
// a helper thread keeps the spare chain stocked with blocks whose pages are mapped.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "ki_fault.hpp"
#include "ki_freelist_ahead.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "memory/ss_freelist.h"

struct KsHeap {
  KsFreeListLock lock;
  void *free_pages;    // chain through the pages' first words
  void *blocks;        // chain through the blocks' links
  KtNat32 page_size;   // of the pages handed out
  KtNat32 pages_per_block;
  KtNat32 pages_in_use;
  KtNat32 blocks_held;
  KtNat32 block_size;
  KtNat32 block_link;  // block size - link
  KsHeap *next_recycled;
};

namespace {

constexpr KtNat32 kLink = KI_FREELIST_LINK_SIZE;
constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

KsFreeListState &g = ks_ss_fl;

inline void *&block_link(void *block, KtNat32 offset) { return ks_fl_page_link(block, offset); }

void blocks_free(void *block, KtNat32 link) {
  while (block) {
    void *next = block_link(block, link);
    KiDeallocate(block);
    block = next;
  }
}

struct Hooks {
  KtFunc create, destroy, allocate, deallocate, append, purge;
};

Hooks hooks_of(bool heap_source) {
  using ki::as_func;
  if (heap_source)
    return {as_func(ss_unix_free_list_page_create), as_func(ss_unix_free_list_page_destroy),
            as_func(ss_unix_free_list_page_allocate), as_func(ss_unix_free_list_page_deallocate),
            as_func(ss_unix_free_list_page_append), as_func(ss_unix_free_list_page_purge)};
  return {as_func(ks_ss_free_list_page_create), as_func(ks_ss_free_list_page_destroy),
          as_func(ks_ss_free_list_page_allocate), as_func(ks_ss_free_list_page_deallocate),
          as_func(ks_ss_free_list_page_append), as_func(ks_ss_free_list_page_purge)};
}

// Puts the chain of `count` blocks of `size` from `first` to `last` on the spare
// chain (under the block lock).
void spares_push(void *first, void *last, KtNat32 count, KtNat32 size) {
  block_link(last, size - kLink) = g.spare_blocks;
  g.spare_blocks = first;
  g.spare_count += count;
  g.spare_block_size = size;
}

/* ---- blocks made ahead ------------------------------------------------------------------------ */

// Every page of a block made ahead is written once at this stride (the smallest
// page the machine maps).
constexpr KtNat32 kTouchStride = 4096;

struct Ahead {
  std::mutex life;  // held while the helper starts or is joined
  std::mutex lock;  // the helper's wake-up state
  std::condition_variable wake;
  bool wanted = false, stop = false, waiting = false;
  int users = 0;
  std::thread helper;
};
Ahead g_ahead;
std::atomic<bool> g_ahead_on{false};

// Whether the spare chain can take a block of `size` (under the block lock).
bool spare_room(KtNat32 size) {
  return g.started.load(std::memory_order_acquire) && size == g.heap_block_size.load(kRelaxed) &&
         g.spare_count < ki::freelist::kBlocksAhead && (!g.spare_blocks || g.spare_block_size == size);
}

// Puts one block with its pages mapped on the spare chain; false when the chain has
// enough or no block could be had. A failed allocation is nobody's failure here: the
// list that needs the block asks for it, reserve and report included.
bool make_spare() {
  const KtNat32 size = g.heap_block_size.load(kRelaxed);
  if (size == 0) return false;
  g.block_lock.lock();
  const bool room = spare_room(size);
  g.block_lock.unlock();
  if (!room || ki::fault::should_fail(ki::fault::Site::allocate)) return false;
  auto *block = static_cast<char *>(std::malloc(size));
  if (!block) return false;
  for (KtNat32 at = 0; at < size; at += kTouchStride) static_cast<volatile char *>(block)[at] = 0;
  g.block_lock.lock();
  const bool kept = spare_room(size);
  if (kept) spares_push(block, block, 1, size);
  g.block_lock.unlock();
  if (!kept) KiDeallocate(block);
  return kept;
}

void make_ahead() {
  std::unique_lock<std::mutex> l(g_ahead.lock);
  for (;;) {
    g_ahead.waiting = true;
    g_ahead.wake.wait(l, [] { return g_ahead.wanted || g_ahead.stop; });
    g_ahead.waiting = false;
    if (g_ahead.stop) return;
    g_ahead.wanted = false;
    l.unlock();
    while (make_spare()) {
    }
    l.lock();
  }
}

// The spare chain ran low: the helper tops it up again (woken only when it waits).
void ahead_wanted() {
  bool waiting;
  {
    const std::lock_guard<std::mutex> l(g_ahead.lock);
    g_ahead.wanted = true;
    waiting = g_ahead.waiting;
  }
  if (waiting) g_ahead.wake.notify_one();
}

}  // namespace

ki::freelist::BlocksAhead::BlocksAhead() {
  const std::lock_guard<std::mutex> life(g_ahead.life);
  if (g_ahead.users == 0) {
    if (ki::fault::should_fail(ki::fault::Site::thread_create)) return;
    try {
      g_ahead.helper = std::thread(make_ahead);
    } catch (const std::system_error &) {
      return;
    }
    g_ahead_on.store(true, kRelaxed);
    ahead_wanted();
  }
  ++g_ahead.users;
  held_ = true;
}

ki::freelist::BlocksAhead::~BlocksAhead() {
  if (!held_) return;
  const std::lock_guard<std::mutex> life(g_ahead.life);
  if (--g_ahead.users > 0) return;
  g_ahead_on.store(false, kRelaxed);
  {
    const std::lock_guard<std::mutex> l(g_ahead.lock);
    g_ahead.stop = true;
  }
  g_ahead.wake.notify_one();
  g_ahead.helper.join();
  const std::lock_guard<std::mutex> l(g_ahead.lock);
  g_ahead.stop = g_ahead.wanted = false;
}

/* ---- choosing the source ------------------------------------------------------------------ */

void ks_ss_page_hooks_install(bool heap_source) {
  const Hooks h = hooks_of(heap_source);
  ks_ss_hook_set(KI_CB_PAGE_CREATE, h.create);
  ks_ss_hook_set(KI_CB_PAGE_DESTROY, h.destroy);
  ks_ss_hook_set(KI_CB_PAGE_ALLOCATE, h.allocate);
  ks_ss_hook_set(KI_CB_PAGE_DEALLOCATE, h.deallocate);
  ks_ss_hook_set(KI_CB_PAGE_APPEND, h.append);
  ks_ss_hook_set(KI_CB_PAGE_PURGE, h.purge);
}

bool ks_ss_page_hooks_are(bool heap_source) {
  const Hooks h = hooks_of(heap_source);
  return ks_ss_hook(KI_CB_PAGE_CREATE) == h.create && ks_ss_hook(KI_CB_PAGE_DESTROY) == h.destroy &&
         ks_ss_hook(KI_CB_PAGE_ALLOCATE) == h.allocate && ks_ss_hook(KI_CB_PAGE_DEALLOCATE) == h.deallocate &&
         ks_ss_hook(KI_CB_PAGE_APPEND) == h.append && ks_ss_hook(KI_CB_PAGE_PURGE) == h.purge;
}

void ks_ss_spare_blocks_free(void) {
  g.block_lock.lock();
  void *blocks = g.spare_blocks;
  const KtNat32 link = g.spare_block_size - kLink;
  g.spare_blocks = nullptr;
  g.spare_count = 0;
  g.block_lock.unlock();
  blocks_free(blocks, link);
}

void ks_ss_heap_block_size_set(KtNat32 size) {
  g.block_lock.lock();
  void *blocks = nullptr;
  KtNat32 link = 0;
  if (size != g.heap_block_size.load(kRelaxed)) {
    // The spares have the old size: new heaps must not get them.
    blocks = g.spare_blocks;
    link = g.spare_block_size - kLink;
    g.spare_blocks = nullptr;
    g.spare_count = 0;
    g.heap_block_size.store(size, kRelaxed);
  }
  g.block_lock.unlock();
  blocks_free(blocks, link);
}

void ks_ss_recycled_heaps_free(void) {
  g.block_lock.lock();
  KsHeap *heap = g.recycled;
  g.recycled = nullptr;
  g.block_lock.unlock();
  while (heap) {
    KsHeap *next = heap->next_recycled;
    heap->~KsHeap();
    KiDeallocate(heap);
    heap = next;
  }
}

/* ---- plain page source ------------------------------------------------------------------------ */

void *ks_ss_free_list_page_create(KtFreeList list, KtNat32) { return list; }

KtStatus ks_ss_free_list_page_destroy(void *heap) {
  auto *list = static_cast<KtFreeList>(heap);
  if (!list) return KI_STATUS_BAD_ARG;
  KsFreeListHold hold(list->lock, list->locking.load(kRelaxed) != 0);
  auto deallocate = ks_ss_hook_as<KtFreeListPageDeallocateFunc>(KI_CB_PAGE_DEALLOCATE);
  KtStatus s = 0;
  for (void *page = list->pages; page;) {
    void *next = ks_fl_page_link(page, list->link_offset);
    s |= deallocate ? deallocate(list, page) : KI_STATUS_FAIL;
    list->pages_held.store(list->pages_held.load(kRelaxed) - 1, kRelaxed);
    page = next;
  }
  list->pages = nullptr;
  list->free_items = nullptr;
  return s;
}

void *ks_ss_free_list_page_allocate(KtNat32 page_size, void *) { return KiAllocate(page_size); }

KtStatus ks_ss_free_list_page_deallocate(void *, void *page) { return KiDeallocate(page); }

KtStatus ks_ss_free_list_page_append(void *, void *) { return 0; }

KtStatus ks_ss_free_list_page_purge(void *) { return 0; }

/* ---- heap page source -------------------------------------------------------------------------- */

void *ss_unix_free_list_page_create(KtFreeList, KtNat32 page_size) {
  if (page_size == 0) return nullptr;
  const std::uint64_t fit = std::uint64_t{page_size} + kLink;
  const std::uint64_t block = std::max<std::uint64_t>(g.heap_block_size.load(kRelaxed), fit);
  if (block > 0xFFFFFFFFu) return nullptr;

  g.block_lock.lock();
  KsHeap *heap = g.recycled;
  if (heap) g.recycled = heap->next_recycled;
  g.block_lock.unlock();
  if (!heap) {
    void *memory = KiAllocate(static_cast<KtNat32>(sizeof(KsHeap)));
    if (!memory) return nullptr;
    heap = new (memory) KsHeap();
  }
  heap->free_pages = nullptr;
  heap->blocks = nullptr;
  heap->page_size = page_size;
  heap->block_size = static_cast<KtNat32>(block);
  heap->block_link = heap->block_size - kLink;
  heap->pages_per_block = heap->block_link / page_size;
  heap->pages_in_use = 0;
  heap->blocks_held = 0;
  heap->next_recycled = nullptr;
  return heap;
}

void *ss_unix_free_list_page_allocate(KtNat32 page_size, void *memory) {
  auto *heap = static_cast<KsHeap *>(memory);
  if (!heap || page_size > heap->page_size) return nullptr;
  KsFreeListHold hold(&heap->lock, true);
  if (!heap->free_pages) {
    void *block = nullptr;
    g.block_lock.lock();
    if (g.spare_blocks && g.spare_block_size == heap->block_size) {
      block = g.spare_blocks;
      g.spare_blocks = block_link(block, heap->block_link);
      --g.spare_count;
    }
    const bool low = g.spare_count <= ki::freelist::kBlocksAhead / 2;
    g.block_lock.unlock();
    if (low && g_ahead_on.load(kRelaxed)) ahead_wanted();
    if (!block) block = KiAllocate(heap->block_size);
    if (!block) return nullptr;
    block_link(block, heap->block_link) = heap->blocks;
    heap->blocks = block;
    ++heap->blocks_held;
    char *p = static_cast<char *>(block);
    const KtNat32 n = heap->pages_per_block;
    for (KtNat32 i = 0; i + 1 < n; ++i) ks_fl_next(p + i * heap->page_size) = p + (i + 1) * heap->page_size;
    ks_fl_next(p + (n - 1) * heap->page_size) = nullptr;
    heap->free_pages = block;
  }
  void *page = heap->free_pages;
  heap->free_pages = ks_fl_next(page);
  ++heap->pages_in_use;
  return page;
}

KtStatus ss_unix_free_list_page_deallocate(void *memory, void *page) {
  auto *heap = static_cast<KsHeap *>(memory);
  if (!heap || !page) return KI_STATUS_BAD_ARG;  // a heap page is never returned without its heap
  KsFreeListHold hold(&heap->lock, true);
  ks_fl_next(page) = heap->free_pages;
  heap->free_pages = page;
  if (heap->pages_in_use) --heap->pages_in_use;
  return 0;
}

KtStatus ss_unix_free_list_page_append(void *memory, void *other_memory) {
  auto *heap = static_cast<KsHeap *>(memory);
  auto *other = static_cast<KsHeap *>(other_memory);
  if (!heap || !other) return KI_STATUS_BAD_ARG;
  if (heap == other) return 0;
  // The blocks of one heap share one layout.
  if (heap->page_size != other->page_size || heap->block_size != other->block_size) return KI_STATUS_BAD_ARG;
  KsFreeListLock *first = &heap->lock, *second = &other->lock;
  if (second < first) std::swap(first, second);
  KsFreeListHold hold_first(first, true);
  KsFreeListHold hold_second(second, true);
  ks_fl_chain_append(heap->blocks, other->blocks, heap->block_link);
  ks_fl_chain_append(heap->free_pages, other->free_pages, 0);
  heap->pages_in_use += other->pages_in_use;
  heap->blocks_held += other->blocks_held;
  other->blocks = nullptr;
  other->free_pages = nullptr;
  other->pages_in_use = 0;
  other->blocks_held = 0;
  return 0;
}

KtStatus ss_unix_free_list_page_purge(void *memory) {
  auto *heap = static_cast<KsHeap *>(memory);
  if (!heap) return KI_STATUS_BAD_ARG;
  void *blocks = nullptr;
  {
    KsFreeListHold hold(&heap->lock, true);
    if (heap->pages_in_use != 0) return 0;
    blocks = heap->blocks;
    heap->blocks = nullptr;
    heap->free_pages = nullptr;
    heap->blocks_held = 0;
  }
  blocks_free(blocks, heap->block_link);
  return 0;
}

KtStatus ss_unix_free_list_page_destroy(void *memory) {
  auto *heap = static_cast<KsHeap *>(memory);
  if (!heap) return KI_STATUS_BAD_ARG;
  void *discard = nullptr;
  {
    KsFreeListHold hold(&heap->lock, true);
    if (void *first = heap->blocks) {
      KtNat32 count = 1;
      void *last = first;
      while (void *next = block_link(last, heap->block_link)) {
        last = next;
        ++count;
      }
      g.block_lock.lock();
      // Blocks of the current heap block size wait for the next heaps; spares of
      // another size (the size changed meanwhile) are not mixed with them.
      if (heap->block_size == g.heap_block_size.load(kRelaxed) &&
          (!g.spare_blocks || g.spare_block_size == heap->block_size)) {
        spares_push(first, last, count, heap->block_size);
      } else {
        discard = first;
      }
      g.block_lock.unlock();
    }
    heap->blocks = nullptr;
    heap->free_pages = nullptr;
    heap->pages_in_use = 0;
    heap->blocks_held = 0;
  }
  blocks_free(discard, heap->block_link);
  g.block_lock.lock();
  heap->next_recycled = g.recycled;
  g.recycled = heap;
  g.block_lock.unlock();
  return 0;
}
