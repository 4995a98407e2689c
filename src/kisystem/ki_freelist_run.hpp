/*
 * ki_freelist_run.hpp - free-list items taken and given back in runs: one hold of
 * the list's lock for a whole run instead of one per item. Not part of the call
 * interface (module code links it statically); the items are those of
 * KiFreeListAllocate and KiFreeListDeallocate, and a list whose allocate or
 * deallocate hook was replaced is served item by item through the hooks.
 */
#ifndef KI_FREELIST_RUN_HPP
#define KI_FREELIST_RUN_HPP

#include "ki_freelist.h"

namespace ki::freelist {

/* Takes up to `count` items into items[0..), in the order the list hands them out
 * (pages are added as needed). Answers how many were taken: fewer than asked only
 * when memory runs out. With `descents`, tells how many items lie below the one
 * before them, or more (`count` when the list's allocate hook was replaced). */
KtNat32 allocate_run(KtFreeList list, void **items, KtNat32 count, KtNat32 *descents = nullptr);

/* Gives back `count` items; the list hands them out again in the order given
 * (items[0] first). */
KtStatus deallocate_run(KtFreeList list, void *const *items, KtNat32 count);

/* Items given back as one chain, in the order given. Runs of them are linked to
 * each other as they come, without the lock (they are the caller's until the chain
 * goes back), and the whole chain goes on the list in one hold of its lock, when
 * give_back is called or the chain is destroyed: the list hands the items out again
 * in the order they were added, however many runs they came in. A list whose
 * deallocate hook was replaced takes each item through the hook as it is added. */
class ReturnChain {
 public:
  explicit ReturnChain(KtFreeList list) : list_(list) {}
  ReturnChain(const ReturnChain &) = delete;
  ReturnChain &operator=(const ReturnChain &) = delete;
  ~ReturnChain() { give_back(); }
  KtStatus add(void *const *items, KtNat32 count);
  KtStatus give_back();
  KtNat32 count() const { return count_; }
  KtFreeList list() const { return list_; }

 private:
  KtFreeList list_;
  void *first_ = nullptr, *last_ = nullptr;
  KtNat32 count_ = 0;
};

}  // namespace ki::freelist

#endif /* KI_FREELIST_RUN_HPP */
