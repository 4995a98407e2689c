/*
 * ss_freelist.h - what the parts of the free lists share (lists, page sources,
 * generic references). Not part of the call interface.
 */
#ifndef KI_SS_FREELIST_H
#define KI_SS_FREELIST_H

#include <atomic>
#include <cstdint>

#include "ki_freelist.h"
#include "ss_internal.h"

// AddressSanitizer builds: gcc tells by __SANITIZE_ADDRESS__, clang by __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define KS_FL_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KS_FL_ASAN 1
#endif
#endif

// Items on a free chain are poisoned but for their link, so that a use after their
// release is caught.
#if defined(KS_FL_ASAN)
#include <sanitizer/asan_interface.h>
#define KS_FL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KS_FL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KS_FL_POISON(p, n) ((void)(p), (void)(n))
#define KS_FL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

/* ---- the lock of a list and of a heap ------------------------------------------------
 * One compare-and-swap to take, one exchange to give back; a contended taker spins
 * briefly and then sleeps on a futex. Not recursive: no path of the free lists takes
 * the lock of a list it already holds (the release, purge and collection steps that
 * run with it held call the unlocked forms). */
class KsFreeListLock {
 public:
  void lock() noexcept {
    KtNat32 expected = 0;
    if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                       std::memory_order_relaxed)) [[likely]]
      return;
    lock_contended();
  }
  void unlock() noexcept {
    if (state_.exchange(0, std::memory_order_release) == 2) [[unlikely]]
      wake();
  }

 private:
  void lock_contended() noexcept;
  void wake() noexcept;
  std::atomic<KtNat32> state_{0};  // 0 free, 1 held, 2 held with sleepers
};

/* Holds a lock for a scope when asked to (null or false: nothing). */
class KsFreeListHold {
 public:
  KsFreeListHold(KsFreeListLock *lock, bool take) noexcept : lock_(take ? lock : nullptr) {
    if (lock_) lock_->lock();
  }
  ~KsFreeListHold() { release(); }
  void release() noexcept {
    if (lock_) lock_->unlock();
    lock_ = nullptr;
  }
  KsFreeListHold(const KsFreeListHold &) = delete;
  KsFreeListHold &operator=(const KsFreeListHold &) = delete;

 private:
  KsFreeListLock *lock_;
};

/* ---- a free list -----------------------------------------------------------------------
 * Records are aligned to a cache line so that the lists of different threads never
 * share one. The fields allocate and deallocate touch come first. */
struct alignas(64) _KtFreeList {
  KsFreeListLock own_lock;
  std::atomic<KtBoolean> locking;      // 1: operations take *lock
  void *free_items;                    // chain through the items' first words
  std::atomic<KtNat32> items_in_use;   // written by the list's user, read by reports
  KtNat32 item_size;
  KsFreeListLock *lock;                // own_lock, or the parent's for a child
  KtNat32 items_per_page;
  KtNat32 page_size;                   // bytes of this list's pages (own or default)
  KtNat32 link_offset;                 // where the page link lies in them
  std::atomic<KtNat32> pages_held;
  void *pages;                         // chain through the page links
  void *heap;                          // the page source's handle
  /* the rest is touched by create, destroy and the whole-system steps */
  _KtFreeList *next, *prev;            // chain of lists (under the list-chain lock)
  KtNat32 id;
  KtNat32 own_page_size;               // 0: the default page size at creation
  KtNat32 own_link_offset;             // 0: the default link offset at creation
  std::atomic<void *> owner;           // the thread that uses the list alone
  _KtFreeList *parent;                 // null for a top-level list
  // Lists made as its children, changed under the chain lock. While one lives, an
  // item may be given back to a list of the family other than the one it came from,
  // so a list's own count is exact only summed over the family (a child's count joins
  // its parent's when it is appended); counts then run below zero modulo 2^32.
  std::atomic<KtNat32> children;
  void *block;                         // what KiAllocate gave for the record
};

struct KsHeap;

/* ---- state of the free lists (part of the system-services variables) ------------------ */
struct KsFreeListState {
  std::atomic<bool> started{false};
  _KtFreeList *chain = nullptr;  // newest first, under chain_lock
  std::atomic<KtNat32> page_size{KI_FREELIST_DEFAULT_PAGE_SIZE};
  std::atomic<KtNat32> page_link{KI_FREELIST_DEFAULT_PAGE_SIZE - KI_FREELIST_LINK_SIZE};
  std::atomic<KtNat32> heap_block_size{KI_FREELIST_DEFAULT_HEAP_BLOCK};
  std::atomic<bool> release_to_system{true};
  std::atomic<bool> collect{true};
  std::atomic<KtNat32> threshold{KI_FREELIST_DEFAULT_THRESHOLD};
  std::atomic<bool> small_pages{true};
  /* shared free pages of the default size (plain page source only), under page_lock */
  void *shared_pages = nullptr;
  std::atomic<KtNat32> shared_count{0};
  /* pages handed out by the page sources and not given back */
  std::atomic<KtNat32> pages_in_use{0};
  /* spare heap blocks (of the heap block size) and recycled heap records, under block_lock */
  void *spare_blocks = nullptr;
  KtNat32 spare_count = 0;
  KtNat32 spare_block_size = 0;  // the size of the blocks on the spare chain
  KsHeap *recycled = nullptr;
  KtThreadLock chain_lock = nullptr;
  KtThreadLock page_lock = nullptr;
  KsFreeListLock block_lock;
};

extern KsFreeListState ks_ss_fl;

/* ---- the default hooks ------------------------------------------------------------------ */
KtFreeList ks_ss_free_list_create(KtNat32 id, KtNat32 item_size);
KtFreeList ks_ss_free_list_create_variable(KtNat32 id, KtNat32 item_size, KtNat32 items_per_page);
KtStatus ks_ss_free_list_destroy(KtFreeList list);
void *ks_ss_free_list_allocate(KtFreeList list);
KtStatus ks_ss_free_list_deallocate(KtFreeList list, void *item);
KtStatus ks_ss_free_list_purge(KtFreeList list);

/* Plain page source: pages straight from KiAllocate; the list is its own heap. */
void *ks_ss_free_list_page_create(KtFreeList list, KtNat32 page_size);
KtStatus ks_ss_free_list_page_destroy(void *heap);
void *ks_ss_free_list_page_allocate(KtNat32 page_size, void *heap);
KtStatus ks_ss_free_list_page_deallocate(void *heap, void *page);
KtStatus ks_ss_free_list_page_append(void *heap, void *other);
KtStatus ks_ss_free_list_page_purge(void *heap);

/* Heap page source: pages carved from large heap blocks, one heap per top-level list. */
void *ss_unix_free_list_page_create(KtFreeList list, KtNat32 page_size);
KtStatus ss_unix_free_list_page_destroy(void *heap);
void *ss_unix_free_list_page_allocate(KtNat32 page_size, void *heap);
KtStatus ss_unix_free_list_page_deallocate(void *heap, void *page);
KtStatus ss_unix_free_list_page_append(void *heap, void *other);
KtStatus ss_unix_free_list_page_purge(void *heap);

/* Installs one page source's six hooks. */
void ks_ss_page_hooks_install(bool heap_source);
/* True when the page hooks in force are the given built-in source's. */
bool ks_ss_page_hooks_are(bool heap_source);
/* Frees every spare heap block (under the heap-block lock). */
void ks_ss_spare_blocks_free(void);
/* Sets the heap block size (control 0x10011); a change frees the spare blocks. */
void ks_ss_heap_block_size_set(KtNat32 size);
/* Frees every recycled heap record. */
void ks_ss_recycled_heaps_free(void);

/* Moves `other`'s pages and items into `list`; `collect` garbage-collects `other` first. */
KtStatus ks_ss_free_list_append(KtFreeList list, KtFreeList other, bool collect);

inline void *&ks_fl_next(void *item) { return *static_cast<void **>(item); }
inline void *&ks_fl_page_link(void *page, KtNat32 offset) {
  return *reinterpret_cast<void **>(static_cast<char *>(page) + offset);
}
/* Attaches the chain `more` (linked through the pointer at `offset` of each element,
   the last one null) to the end of the chain at `head`. */
inline void ks_fl_chain_append(void *&head, void *more, KtNat32 offset) {
  if (!more) return;
  if (!head) {
    head = more;
    return;
  }
  void *last = head;
  while (void *next = ks_fl_page_link(last, offset)) last = next;
  ks_fl_page_link(last, offset) = more;
}

#endif /* KI_SS_FREELIST_H */
