// Runs of free-list items under one hold of the list's lock (ki_freelist_run.hpp).
// The items come off and go on the list's free chain as single items do; a run
// that finds the chain empty takes the next page through the default allocate,
// which threads the page into the chain, and goes on from there.

#include "ki_freelist_run.hpp"

#include "ki_support.hpp"
#include "memory/ss_freelist.h"

namespace ki::freelist {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

inline bool default_hook(KtNat32 id, KtFunc f) { return ks_ss_hook(id) == f; }

// How far ahead of a run's walk its lines are fetched, in bytes: about what the
// memory delivers while one line is awaited, when it is shared with other work.
constexpr KtNat32 kAhead = 2048;

// Takes items off the chain from `item` into items[taken..count) and answers what
// follows the last one taken; `descents` counts the items that lie below the one
// before them. Items freed in runs, or threaded from a fresh page, mostly follow
// each other in memory, a page after the page: the walk goes on at once to where
// the next item should be, the neighbour or the next page's first, and only checks
// that the link names it, so the loads of successive links do not wait for each
// other. Where the link goes elsewhere, the walk learns where a page starts again
// from the next jump to a following page.
inline void *chain_walk(const _KtFreeList *list, void *item, void **items, KtNat32 count, KtNat32 &taken,
                        KtNat32 &descents) {
  const KtNat32 size = list->item_size, per_page = list->items_per_page;
  const KtNat32 page_step = size + (list->page_size - per_page * size);  // last item to the next page's first
  KtNat32 left = 0;  // items of this page from here on, when known
  while (item && taken < count) {
    items[taken++] = item;
    void *next = ks_fl_next(item);
    char *expected = static_cast<char *>(item) + (left == 1 ? page_step : size);
    if (next != expected) {
      descents += next && next < item;
      left = next == static_cast<char *>(item) + page_step ? per_page : 0;  // the next page's first
      item = next;
      continue;
    }
    left = left == 1 ? per_page : left ? left - 1 : 0;
    // The items a few lines on are asked for now: the caller writes each item it
    // takes, and the walk would otherwise wait on every line it reaches.
    __builtin_prefetch(expected + kAhead, 1);
    // Opaque to the compiler, so that it does not take the (equal) loaded link instead.
    asm("" : "+r"(expected));
    item = expected;
  }
  return item;
}

}  // namespace

KtNat32 allocate_run(KtFreeList list, void **items, KtNat32 count, KtNat32 *descents) {
  if (descents) *descents = count;
  if (!list || !items) return 0;
  KtNat32 taken = 0;
  if (!default_hook(KI_CB_FREELIST_ALLOCATE, ki::as_func(ks_ss_free_list_allocate))) {
    for (; taken < count; ++taken)
      if (!(items[taken] = KiFreeListAllocate(list))) break;
    return taken;
  }
  KtNat32 down = 0;
  while (taken < count) {
    {
      KsFreeListHold hold(list->lock, list->locking.load(kRelaxed) != 0);
      const KtNat32 from = taken;
      if (taken && list->free_items && list->free_items < items[taken - 1]) ++down;
      list->free_items = chain_walk(list, list->free_items, items, count, taken, down);
      list->items_in_use.store(list->items_in_use.load(kRelaxed) + (taken - from), kRelaxed);
#if defined(KS_FL_ASAN)
      for (KtNat32 i = from; i < taken; ++i) KS_FL_UNPOISON(items[i], list->item_size);
#endif
    }
    if (taken == count) break;
    // The chain is empty: one item through the default, which brings a page.
    void *item = ks_ss_free_list_allocate(list);
    if (!item) break;
    down += taken && item < items[taken - 1];
    items[taken++] = item;
  }
  if (descents) *descents = down;
  return taken;
}

KtStatus deallocate_run(KtFreeList list, void *const *items, KtNat32 count) {
  if (!list || (!items && count)) return KI_STATUS_BAD_ARG;
  if (!default_hook(KI_CB_FREELIST_DEALLOCATE, ki::as_func(ks_ss_free_list_deallocate))) {
    KtStatus s = 0;
    for (KtNat32 i = 0; i < count; ++i) s |= KiFreeListDeallocate(list, items[i]);
    return s;
  }
  KsFreeListHold hold(list->lock, list->locking.load(kRelaxed) != 0);
  // Items beyond those in use are ignored, as a second free is.
  const KtNat32 in_use = list->items_in_use.load(kRelaxed);
  KtNat32 pushed = 0;
  for (KtNat32 i = count; i-- > 0;) {
    void *item = items[i];
    if (!item || pushed == in_use) continue;
    ks_fl_next(item) = list->free_items;
    list->free_items = item;
    ++pushed;
    KS_FL_POISON(static_cast<char *>(item) + KI_FREELIST_LINK_SIZE, list->item_size - KI_FREELIST_LINK_SIZE);
  }
  list->items_in_use.store(in_use - pushed, kRelaxed);
  return 0;
}

KtStatus ReturnChain::add(void *const *items, KtNat32 count) {
  if (!list_ || (!items && count)) return KI_STATUS_BAD_ARG;
  if (!default_hook(KI_CB_FREELIST_DEALLOCATE, ki::as_func(ks_ss_free_list_deallocate))) {
    KtStatus s = 0;
    for (KtNat32 i = 0; i < count; ++i) s |= KiFreeListDeallocate(list_, items[i]);
    return s;
  }
  const KtNat32 size = list_->item_size;
  for (KtNat32 i = 0; i < count; ++i) {
    void *item = items[i];
    if (!item) continue;
    if (last_) ks_fl_next(last_) = item;
    else first_ = item;
    last_ = item;
    ++count_;
    KS_FL_POISON(static_cast<char *>(item) + KI_FREELIST_LINK_SIZE, size - KI_FREELIST_LINK_SIZE);
  }
  return 0;
}

KtStatus ReturnChain::give_back() {
  if (!count_) return 0;
  void *first = first_, *last = last_;
  KtNat32 n = count_;
  first_ = last_ = nullptr;
  count_ = 0;
  KsFreeListHold hold(list_->lock, list_->locking.load(kRelaxed) != 0);
  // Items beyond those in use are ignored, as a second free is: the first ones given.
  const KtNat32 in_use = list_->items_in_use.load(kRelaxed);
  for (; n > in_use; --n) first = ks_fl_next(first);
  if (!n) return 0;
  ks_fl_next(last) = list_->free_items;
  list_->free_items = first;
  list_->items_in_use.store(in_use - n, kRelaxed);
  return 0;
}

}  // namespace ki::freelist
