// Runs of free-list items under one hold of the list's lock (ki_freelist_run.hpp).
// The items come off and go on the list's free chain as single items do; a run
// that finds the chain empty takes the next page through the default allocate,
// which threads the page into the chain, and goes on from there.

#include "ki_freelist_run.hpp"

#include "ki_support.hpp"
#include "ss_freelist.h"

namespace ki::freelist {

namespace {

constexpr std::memory_order kRelaxed = std::memory_order_relaxed;

inline bool default_hook(KtNat32 id, KtFunc f) { return ks_ss_hook(id) == f; }

}  // namespace

KtNat32 allocate_run(KtFreeList list, void **items, KtNat32 count) {
  if (!list || !items) return 0;
  KtNat32 taken = 0;
  if (!default_hook(KI_CB_FREELIST_ALLOCATE, ki::as_func(ks_ss_free_list_allocate))) {
    for (; taken < count; ++taken)
      if (!(items[taken] = KiFreeListAllocate(list))) break;
    return taken;
  }
  while (taken < count) {
    {
      KsFreeListHold hold(list->lock, list->locking.load(kRelaxed) != 0);
      const KtNat32 from = taken;
      void *item = list->free_items;
      for (; item && taken < count; ++taken) {
        items[taken] = item;
        item = ks_fl_next(item);
      }
      list->free_items = item;
      list->items_in_use.store(list->items_in_use.load(kRelaxed) + (taken - from), kRelaxed);
#if defined(__SANITIZE_ADDRESS__)
      for (KtNat32 i = from; i < taken; ++i) KS_FL_UNPOISON(items[i], list->item_size);
#endif
    }
    if (taken == count) break;
    // The chain is empty: one item through the default, which brings a page.
    void *item = ks_ss_free_list_allocate(list);
    if (!item) break;
    items[taken++] = item;
  }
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

}  // namespace ki::freelist
