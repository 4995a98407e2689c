// Free-list items in runs: what a run takes and gives back is what single calls
// would, in the same order, counted the same; a chain of runs goes back in the
// order its runs were added; a replaced hook still serves runs; a run that cannot
// have a page stops short.

#include <vector>

#include "freelist_fixture.h"
#include "ki_fault.hpp"
#include "ki_freelist_run.hpp"
#include "memory/ss_freelist.h"

namespace {

using namespace fltest;
using RunList = Kernel;

TEST_F(RunList, ARunTakesWhatSingleAllocationsWouldAndGivesItBackInOrder) {
  KtFreeList list = KiFreeListCreate(test_id(1), 48);
  KtFreeList twin = KiFreeListCreate(test_id(2), 48);
  const KtNat32 n = 3 * (kPageLink / 48) + 5;  // across pages
  std::vector<void *> run(n), singles;
  KtNat32 descents = 0;
  ASSERT_EQ(ki::freelist::allocate_run(list, run.data(), n, &descents), n);
  // Every step back in address is counted (the sorting of runs relies on it).
  auto steps_back = [n](const std::vector<void *> &items) {
    KtNat32 back = 0;
    for (KtNat32 i = 1; i < n; ++i) back += items[i] < items[i - 1];
    return back;
  };
  EXPECT_GE(descents, steps_back(run));
  for (KtNat32 i = 0; i < n; ++i) singles.push_back(KiFreeListAllocate(twin));
  // The same pattern of addresses: page by page, in address order within a page.
  for (KtNat32 i = 1; i < n; ++i)
    EXPECT_EQ(static_cast<char *>(run[i]) - static_cast<char *>(run[i - 1]) == 48,
              static_cast<char *>(singles[i]) - static_cast<char *>(singles[i - 1]) == 48)
        << i;
  EXPECT_EQ(report_of(test_id(1))->in_use, static_cast<KtInt32>(n));
  for (void *p : run) std::memset(p, 7, 48);  // every item is usable in full
  // Given back in a shuffled order, they come out again in that order.
  std::vector<void *> order(run.rbegin(), run.rend());
  std::swap(order[1], order[n / 2]);
  ASSERT_EQ(ki::freelist::deallocate_run(list, order.data(), n), 0u);
  EXPECT_EQ(report_of(test_id(1))->in_use, 0);
  std::vector<void *> again(n);
  ASSERT_EQ(ki::freelist::allocate_run(list, again.data(), n, &descents), n);
  EXPECT_EQ(again, order);
  EXPECT_GT(steps_back(again), 0u);
  EXPECT_GE(descents, steps_back(again));
  // More given back than is in use: the rest is ignored, as a second free.
  ASSERT_EQ(ki::freelist::deallocate_run(list, again.data(), n), 0u);
  ASSERT_EQ(ki::freelist::deallocate_run(list, again.data(), n), 0u);
  EXPECT_EQ(report_of(test_id(1))->in_use, 0);
  EXPECT_EQ(ki::freelist::allocate_run(nullptr, again.data(), n), 0u);
  EXPECT_EQ(ki::freelist::deallocate_run(nullptr, again.data(), n), KI_STATUS_BAD_ARG);
  KiFreeListDestroy(list);
  KiFreeListDestroy(twin);
}

TEST_F(RunList, AReturnChainGivesItsRunsBackTogetherInTheOrderAdded) {
  KtFreeList list = KiFreeListCreate(test_id(1), 40);
  const KtNat32 n = 2 * (kPageLink / 40) + 7;  // across pages
  std::vector<void *> items(n);
  ASSERT_EQ(ki::freelist::allocate_run(list, items.data(), n), n);
  // Runs added in an order unlike the addresses (pushed one by one, the last run
  // would come out first).
  std::vector<void *> order(items.rbegin(), items.rend());
  std::swap(order[2], order[n - 3]);
  {
    ki::freelist::ReturnChain chain(list);
    const KtNat32 cuts[] = {0, 3, 4, n / 2, n};
    for (KtNat32 c = 0; c + 1 < 5; ++c)
      ASSERT_EQ(chain.add(order.data() + cuts[c], cuts[c + 1] - cuts[c]), 0u);
    EXPECT_EQ(chain.count(), n);
    // Nothing is back before the chain goes.
    EXPECT_EQ(report_of(test_id(1))->in_use, static_cast<KtInt32>(n));
  }
  EXPECT_EQ(report_of(test_id(1))->in_use, 0);
  std::vector<void *> again(n);
  ASSERT_EQ(ki::freelist::allocate_run(list, again.data(), n), n);
  EXPECT_EQ(again, order);
  // More given back than is in use: the first ones are ignored, as a second free.
  void *kept = again[n - 1];
  ASSERT_EQ(ki::freelist::deallocate_run(list, again.data(), n - 1), 0u);
  ki::freelist::ReturnChain chain(list);
  ASSERT_EQ(chain.add(again.data(), n), 0u);
  ASSERT_EQ(chain.give_back(), 0u);
  EXPECT_EQ(report_of(test_id(1))->in_use, 0);
  EXPECT_EQ(KiFreeListAllocate(list), kept);
  EXPECT_EQ(ki::freelist::ReturnChain(nullptr).add(again.data(), 1), KI_STATUS_BAD_ARG);
  KiFreeListDestroy(list);
}

// Items of a replaced hook: the run calls it for every item.
int g_hook_calls = 0;
void *counting_allocate(KtFreeList list) {
  ++g_hook_calls;
  return ks_ss_free_list_allocate(list);
}
KtStatus counting_deallocate(KtFreeList list, void *item) {
  ++g_hook_calls;
  return ks_ss_free_list_deallocate(list, item);
}

TEST_F(RunList, ReplacedHooksServeRunsItemByItem) {
  KtFreeList list = KiFreeListCreate(test_id(1), 32);
  ASSERT_EQ(KiCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(counting_allocate)), 0u);
  ASSERT_EQ(KiCallBackSet(KI_CB_FREELIST_DEALLOCATE, ki::as_func(counting_deallocate)), 0u);
  g_hook_calls = 0;
  std::vector<void *> items(10);
  KtNat32 descents = 0;
  EXPECT_EQ(ki::freelist::allocate_run(list, items.data(), 10, &descents), 10u);
  EXPECT_EQ(descents, 10u);  // not seen: as many as there can be
  EXPECT_EQ(ki::freelist::deallocate_run(list, items.data(), 5), 0u);
  EXPECT_EQ(g_hook_calls, 15);
  // A chain hands each item to the hook as it is added.
  ki::freelist::ReturnChain chain(list);
  EXPECT_EQ(chain.add(items.data() + 5, 5), 0u);
  EXPECT_EQ(g_hook_calls, 20);
  EXPECT_EQ(chain.count(), 0u);
  EXPECT_EQ(report_of(test_id(1))->in_use, 0);
}

TEST_F(RunList, ARunThatCannotHaveAPageStopsShort) {
  KtFreeList list = KiFreeListCreate(test_id(1), 64);
  auto in_use = [] {
    auto r = report_of(test_id(1));
    return r ? r->in_use : 0;
  };
  // Pages are carved from heap blocks: a run longer than one block holds needs a
  // second block, which cannot be had.
  void *first = KiFreeListAllocate(list);
  ASSERT_NE(first, nullptr);
  const KtNat32 block_items = KI_FREELIST_DEFAULT_HEAP_BLOCK / kPage * (kPageLink / 64);
  std::vector<void *> items(2 * block_items);
  KtNat32 taken = 0;
  {
    ki::fault::Scope failing(ki::fault::Site::allocate, 1, true);
    taken = ki::freelist::allocate_run(list, items.data(), 2 * block_items);
  }
  EXPECT_GT(taken, 0u);
  EXPECT_LT(taken, 2 * block_items);
  EXPECT_EQ(in_use(), static_cast<KtInt32>(taken + 1));
  EXPECT_EQ(ki::freelist::deallocate_run(list, items.data(), taken), 0u);
  EXPECT_EQ(KiFreeListDeallocate(list, first), 0u);
  EXPECT_EQ(in_use(), 0);
}

}  // namespace
