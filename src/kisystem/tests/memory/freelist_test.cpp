// Free lists: sizes and pages, allocation order, deallocation, purge, garbage
// collection, append, child lists, the report, the controls and the page sources.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "freelist_fixture.h"
#include "memory/ss_freelist.h"

namespace {

using namespace fltest;

using FreeList = Kernel;

std::uintptr_t addr(const void *p) { return reinterpret_cast<std::uintptr_t>(p); }

void give(KtFreeList list, const std::vector<void *> &items) {
  for (void *p : items) EXPECT_EQ(KiFreeListDeallocate(list, p), 0u);
}

/* ---- sizes and pages ---------------------------------------------------------------------- */

TEST_F(FreeList, ItemSizesRoundUpAndFillTheDefaultPage) {
  struct Case {
    KtNat32 requested;
    KtNat32 item_size;  // after rounding
  } cases[] = {
      {1, kAlign}, {kAlign, kAlign}, {kAlign + 1, 2 * kAlign}, {100, rounded(100)}, {kPageLink, kPageLink},
  };
  KtNat32 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.requested);
    KtFreeList list = KiFreeListCreate(test_id(index), c.requested);
    ASSERT_NE(list, nullptr);
    void *p = KiFreeListAllocate(list);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xA5, c.item_size);  // the whole rounded item is usable
    auto r = report_of(test_id(index));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->module, "?");
    EXPECT_EQ(r->index, static_cast<KtInt32>(index));
    EXPECT_EQ(r->item_size, static_cast<KtInt32>(c.item_size));
    EXPECT_EQ(r->per_page, static_cast<KtInt32>(kPageLink / c.item_size));
    EXPECT_EQ(r->in_use, 1);
    EXPECT_EQ(r->pages, 1);
    EXPECT_EQ(addr(p) % kAlign, 0u);
    EXPECT_EQ(KiFreeListDestroy(list), 0u);
    ++index;
  }
}

TEST_F(FreeList, RefusesSizesThatCannotBeServed) {
  EXPECT_EQ(KiFreeListCreate(test_id(1), 0), nullptr);
  EXPECT_EQ(KiFreeListCreate(test_id(1), kPageLink + 1), nullptr);  // larger than a default page holds
  EXPECT_EQ(KiFreeListCreateVariable(test_id(1), 0, 4), nullptr);
  EXPECT_EQ(KiFreeListCreateVariable(test_id(1), 0xFFFFFFFFu, 1), nullptr);
  EXPECT_EQ(KiFreeListCreateVariable(test_id(1), 0x10000000u, 64), nullptr);  // page beyond 32 bits
  // An item too large for a default page fits a list with its own pages.
  KtFreeList own = KiFreeListCreateVariable(test_id(2), kPageLink + 1, 1);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(KiFreeListAllocate(own), nullptr);
  KiFreeListDestroy(own);
}

TEST_F(FreeList, ItemsPerPageGiveTheListItsOwnPages) {
  struct Case {
    KtNat32 size, per_page;
    KtNat32 page_size;  // expected
  } cases[] = {
      {4096, 14, 14 * 4096 + kLink},
      {4096, 40, 40 * 4096 + kLink},       // larger than a heap block: the heap's blocks grow to fit
      {kAlign, kPageLink / kAlign, kPage},  // exactly a default page: the default pages
      {24, 0, kPage},                       // 0: as many as fit a default page
  };
  KtNat32 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " x " << c.per_page);
    PageGate spy;  // records the page sizes asked for
    KtFreeList list = KiFreeListCreateVariable(test_id(index), c.size, c.per_page);
    ASSERT_NE(list, nullptr);
    const KtNat32 per_page = c.per_page ? c.per_page : kPageLink / rounded(c.size);
    auto items = take(list, per_page + 1);  // the last one from a second page
    for (void *p : items) std::memset(p, 0x5A, c.size);
    auto r = report_of(test_id(index));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->per_page, static_cast<KtInt32>(per_page));
    EXPECT_EQ(r->pages, 2);
    EXPECT_EQ(spy.sizes(), std::vector<KtNat32>(2, c.page_size));
    give(list, items);
    KiFreeListDestroy(list);
    ++index;
  }
}

TEST_F(FreeList, AFreshPageHandsOutItsItemsInAscendingAddressOrder) {
  for (KtNat32 size : {8u, 24u, 200u, kPageLink}) {
    SCOPED_TRACE(size);
    KtFreeList list = KiFreeListCreate(test_id(size), size);
    ASSERT_NE(list, nullptr);
    const KtNat32 per_page = kPageLink / size;
    auto items = take(list, per_page);
    for (size_t i = 1; i < items.size(); ++i) EXPECT_EQ(addr(items[i]), addr(items[i - 1]) + size);
    // The next page's items follow the same rule, wherever the page lies.
    auto more = take(list, per_page);
    EXPECT_TRUE(addr(more[0]) >= addr(items.back()) + size || addr(more[0]) + per_page * size <= addr(items[0]));
    for (size_t i = 1; i < more.size(); ++i) EXPECT_EQ(addr(more[i]), addr(more[i - 1]) + size);
    KiFreeListDestroy(list);
  }
}

TEST_F(FreeList, FreedItemsComeBackNewestFirst) {
  KtFreeList list = KiFreeListCreate(test_id(1), 32);
  auto items = take(list, 4);
  KiFreeListDeallocate(list, items[1]);
  KiFreeListDeallocate(list, items[3]);
  EXPECT_EQ(KiFreeListAllocate(list), items[3]);
  EXPECT_EQ(KiFreeListAllocate(list), items[1]);
  EXPECT_EQ(addr(KiFreeListAllocate(list)), addr(items[3]) + 32);  // then the page goes on
}

// Under AddressSanitizer, from either compiler, an item on the free chain is poisoned
// past its link, so that a use after its release is caught; it is readable again
// once handed out.
TEST_F(FreeList, ReleasedItemsArePoisonedInAddressSanitizerBuilds) {
#if defined(KS_FL_ASAN)
  KtFreeList list = KiFreeListCreate(test_id(1), 64);
  auto items = take(list, 2);
  auto *item = static_cast<char *>(items[0]);
  EXPECT_FALSE(__asan_region_is_poisoned(item, 64));
  KiFreeListDeallocate(list, item);
  EXPECT_TRUE(__asan_address_is_poisoned(item + KI_FREELIST_LINK_SIZE));
  EXPECT_TRUE(__asan_address_is_poisoned(item + 63));
  EXPECT_EQ(KiFreeListAllocate(list), item);
  EXPECT_FALSE(__asan_region_is_poisoned(item, 64));
  KiFreeListDestroy(list);
#else
  GTEST_SKIP() << "not an AddressSanitizer build";
#endif
}

TEST_F(FreeList, FreeingIntoAListWithNothingInUseIsIgnored) {
  KtFreeList list = KiFreeListCreate(test_id(1), 16);
  alignas(16) static char outside[16];
  EXPECT_EQ(KiFreeListDeallocate(list, outside), 0u);  // nothing in use: ignored
  void *a = KiFreeListAllocate(list);
  EXPECT_NE(a, static_cast<void *>(outside));
  EXPECT_EQ(KiFreeListDeallocate(list, a), 0u);
  EXPECT_EQ(KiFreeListDeallocate(list, a), 0u);  // a second free of the last item: ignored
  void *b = KiFreeListAllocate(list);
  void *c = KiFreeListAllocate(list);
  EXPECT_EQ(b, a);
  EXPECT_NE(c, a);  // the item is not handed out twice
  EXPECT_EQ(report_of(test_id(1))->in_use, 2);
}

TEST_F(FreeList, NullArgumentsAreRefused) {
  EXPECT_EQ(KiFreeListAllocate(nullptr), nullptr);
  EXPECT_EQ(KiFreeListDeallocate(nullptr, this), KI_STATUS_BAD_ARG);
  KtFreeList list = KiFreeListCreate(test_id(1), 16);
  void *a = KiFreeListAllocate(list);
  EXPECT_EQ(KiFreeListDeallocate(list, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiFreeListAllocate(list), static_cast<char *>(a) + 16);  // the free chain is intact
  EXPECT_EQ(KiFreeListPurge(nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiFreeListGarbageCollect(nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiFreeListDestroy(nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiFreeListChildDestroy(nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiFreeListChildDestroy(list), KI_STATUS_BAD_ARG);  // not a child
  EXPECT_EQ(KiFreeListChildCreate(nullptr), nullptr);
  EXPECT_EQ(KiFreeListAppend(list, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiFreeListAppend(list, list), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiFreeListThreadSafetySet(nullptr, 1), 0u);
  EXPECT_EQ(KiFreeListThreadSafetyGet(nullptr), 0u);
}

/* ---- purge and garbage collection -------------------------------------------------------------- */

TEST_F(FreeList, PurgeReleasesNothingWhileAnItemIsInUse) {
  KtFreeList list = KiFreeListCreate(test_id(1), 256);  // 3 items per page
  auto items = take(list, 9);
  const KtInt32 before = report(0).totals.pages_in_use;
  give(list, {items.begin(), items.end() - 1});
  EXPECT_EQ(KiFreeListPurge(list), 0u);
  EXPECT_EQ(report_of(test_id(1))->pages, 3);
  EXPECT_EQ(report(0).totals.pages_in_use, before);
  // The freed items are still there to be had.
  std::set<void *> again;
  for (int i = 0; i < 8; ++i) again.insert(KiFreeListAllocate(list));
  EXPECT_EQ(again, std::set<void *>(items.begin(), items.end() - 1));
  give(list, items);
  EXPECT_EQ(KiFreeListPurge(list), 0u);
  EXPECT_FALSE(report_of(test_id(1)));  // no pages held: not reported
  EXPECT_EQ(report(0).totals.pages_in_use, before - 3);
  // The list goes on working after a purge.
  EXPECT_NE(KiFreeListAllocate(list), nullptr);
}

// Pages of 7 items (128-byte items); `pages` pages filled, then some items freed.
struct Collection {
  KtFreeList list;
  KtNat32 per_page;
  std::vector<std::vector<void *>> pages;  // items by page, in allocation order
};

Collection fill(KtNat32 index, KtNat32 pages) {
  Collection c{KiFreeListCreate(test_id(index), 128), kPageLink / 128, {}};
  for (KtNat32 p = 0; p < pages; ++p) c.pages.push_back(take(c.list, c.per_page));
  return c;
}

TEST_F(FreeList, GarbageCollectionPastTheThresholdReleasesExactlyTheAllFreePages) {
  struct Case {
    KtNat32 threshold;
    KtNat32 free_pages;   // pages whose items are all freed
    KtNat32 extra_free;   // items freed on the page after them
    bool releases;
  } cases[] = {
      {2, 2, 0, false},                     // exactly threshold pages' worth: nothing
      {2, 2, 1, true},                      // one more free item: the two full pages go
      {2, 1, 6, false},                     // 13 free items: not past the threshold
      {1, 1, 1, true},
      {KI_FREELIST_DEFAULT_THRESHOLD, KI_FREELIST_DEFAULT_THRESHOLD, 0, false},
      {KI_FREELIST_DEFAULT_THRESHOLD, KI_FREELIST_DEFAULT_THRESHOLD, 1, true},
  };
  KtNat32 index = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "threshold " << c.threshold << ", " << c.free_pages << " pages + "
                                      << c.extra_free);
    ASSERT_EQ(set_nat32(KI_CTL_FREELIST_THRESHOLD, c.threshold), 0u);
    const KtNat32 total = c.free_pages + 3;
    Collection col = fill(index, total);
    // Free every other page entirely, so that released and kept pages interleave.
    std::vector<KtNat32> freed_pages;
    for (KtNat32 p = 0; freed_pages.size() < c.free_pages; p += 2) {
      if (p >= total - 2) p = 1;
      give(col.list, col.pages[p]);
      freed_pages.push_back(p);
    }
    std::vector<KtNat32> kept;
    for (KtNat32 p = 0; p < total; ++p)
      if (std::find(freed_pages.begin(), freed_pages.end(), p) == freed_pages.end()) kept.push_back(p);
    const KtNat32 partial = kept.front();
    std::vector<void *> partial_free(col.pages[partial].begin(), col.pages[partial].begin() + c.extra_free);
    give(col.list, partial_free);

    const KtInt32 before = report(0).totals.pages_in_use;
    EXPECT_EQ(KiFreeListGarbageCollect(col.list), 0u);
    auto r = report_of(test_id(index));
    ASSERT_TRUE(r);
    const KtNat32 released = c.releases ? c.free_pages : 0;
    EXPECT_EQ(r->pages, static_cast<KtInt32>(total - released));
    EXPECT_EQ(report(0).totals.pages_in_use, before - static_cast<KtInt32>(released));
    EXPECT_EQ(r->in_use, static_cast<KtInt32>(total * col.per_page - c.free_pages * col.per_page - c.extra_free));
    // Items in use on kept pages stay writable; the free items of the partial page
    // come back first, newest first, and nothing of a released page comes back.
    for (KtNat32 p : kept)
      for (void *item : col.pages[p])
        if (std::find(partial_free.begin(), partial_free.end(), item) == partial_free.end())
          std::memset(item, 0x11, 128);
    std::vector<void *> back = take(col.list, c.extra_free);
    EXPECT_EQ(back, std::vector<void *>(partial_free.rbegin(), partial_free.rend()));
    if (c.releases) {
      void *next = KiFreeListAllocate(col.list);
      std::memset(next, 0x22, 128);
      EXPECT_EQ(r->pages + 1, report_of(test_id(index))->pages);  // a fresh page was needed
      KiFreeListDeallocate(col.list, next);
    }
    KiFreeListDestroy(col.list);
    ++index;
  }
}

TEST_F(FreeList, GarbageCollectionOfAListWithNothingInUsePurgesIt) {
  Collection col = fill(1, 3);
  for (auto &page : col.pages) give(col.list, page);
  EXPECT_EQ(KiFreeListGarbageCollect(col.list), 0u);
  EXPECT_FALSE(report_of(test_id(1)));
}

TEST_F(FreeList, GarbageCollectionSwitchedOffDoesNothing) {
  ASSERT_EQ(set_nat32(KI_CTL_FREELIST_THRESHOLD, 0), 0u);
  ASSERT_EQ(set_bool(KI_CTL_FREELIST_GC, false), 0u);
  Collection col = fill(1, 3);
  give(col.list, col.pages[0]);
  give(col.list, col.pages[1]);
  EXPECT_EQ(KiFreeListGarbageCollect(col.list), 0u);
  EXPECT_EQ(KiSystemGarbageCollect(), 0u);
  EXPECT_EQ(report_of(test_id(1))->pages, 3);
  ASSERT_EQ(set_bool(KI_CTL_FREELIST_GC, true), 0u);
  EXPECT_EQ(KiSystemGarbageCollect(), 0u);  // every list in the chain
  EXPECT_EQ(report_of(test_id(1))->pages, 1);
}

TEST_F(FreeList, SystemPurgeReleasesTheListsWithNothingInUse) {
  KtFreeList idle = KiFreeListCreate(test_id(1), 64);
  KtFreeList busy = KiFreeListCreate(test_id(2), 64);
  give(idle, take(idle, 40));
  auto held = take(busy, 40);
  give(busy, {held.begin() + 1, held.end()});
  EXPECT_EQ(KiSystemPurge() & KI_STATUS_FAIL, 0u);
  EXPECT_FALSE(report_of(test_id(1)));
  EXPECT_EQ(report_of(test_id(2))->pages, 3);
}

/* ---- append -------------------------------------------------------------------------------------- */

TEST_F(FreeList, AppendMovesPagesAndItemsAndTheHeapComesAlong) {
  KtFreeList list = KiFreeListCreate(test_id(1), 48);
  KtFreeList other = KiFreeListCreate(test_id(2), 48);
  auto mine = take(list, 3);
  KiFreeListDeallocate(list, mine[2]);
  auto theirs = take(other, 30);  // two pages of 21
  KiFreeListDeallocate(other, theirs[29]);
  EXPECT_EQ(KiFreeListAppend(list, other), 0u);
  auto r = report_of(test_id(1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->pages, 3);
  EXPECT_EQ(r->in_use, 2 + 29);
  EXPECT_FALSE(report_of(test_id(2)));
  // The list's own free items first, then the other's.
  auto first = take(list, 19);
  EXPECT_EQ(first[0], mine[2]);
  EXPECT_EQ(first[1], static_cast<char *>(mine[2]) + 48);
  first.push_back(KiFreeListAllocate(list));
  EXPECT_EQ(first.back(), theirs[29]);
  // The other list can go: what moved stays valid (its heap was merged).
  EXPECT_EQ(KiFreeListDestroy(other), 0u);
  for (void *p : theirs) std::memset(p, 0x33, 48);
  give(list, {theirs.begin(), theirs.end() - 1});
  give(list, first);
  give(list, {mine[0], mine[1]});
  EXPECT_EQ(report_of(test_id(1))->in_use, 0);
}

TEST_F(FreeList, AppendRefusesListsWhoseItemsOrPagesDiffer) {
  KtFreeList list = KiFreeListCreate(test_id(1), 48);
  KtFreeList wider = KiFreeListCreate(test_id(2), 56);
  KtFreeList own = KiFreeListCreateVariable(test_id(3), 48, 5);
  take(wider, 1);
  take(own, 1);
  EXPECT_EQ(KiFreeListAppend(list, wider), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiFreeListAppend(list, own), KI_STATUS_BAD_ARG);
  EXPECT_EQ(report_of(test_id(2))->pages, 1);
  EXPECT_EQ(report_of(test_id(3))->pages, 1);
}

// A parent's heap serves its children too: it cannot move to another list while
// they live, or the pages they hold would go when that list goes.
TEST_F(FreeList, AppendRefusesAParentWhoseChildrenUseItsHeap) {
  KtFreeList list = KiFreeListCreate(test_id(1), 64);
  KtFreeList parent = KiFreeListCreate(test_id(2), 64);
  KtFreeList child = KiFreeListChildCreate(parent);
  KtFreeList again = KiFreeListCreate(test_id(3), 64);  // before its heap's block size changes
  take(list, 1);
  take(parent, 1);
  auto held = take(child, 2);
  EXPECT_EQ(KiFreeListAppend(list, parent), KI_STATUS_BAD_ARG);
  Report r = report(test_id(2));  // the parent and its child keep a page each
  ASSERT_EQ(r.lists.size(), 2u);
  for (const ListReport &l : r.lists) EXPECT_EQ(l.pages, 1);
  KiFreeListDestroy(list);
  // Frees the spare heap blocks: the child's page must not have been among them.
  EXPECT_EQ(set_nat32(KI_CTL_FREELIST_HEAP_BLOCK, 2 * KI_FREELIST_DEFAULT_HEAP_BLOCK), 0u);
  for (void *p : held) std::memset(p, 5, 64);
  auto more = take(child, 3);
  for (void *p : more) std::memset(p, 6, 64);
  give(child, more);
  give(child, held);
  // Once the children are gone the parent moves as any list does.
  EXPECT_EQ(KiFreeListChildDestroy(child), 0u);
  EXPECT_EQ(KiFreeListAppend(again, parent), 0u);
}

// A child going back to its parent: the spare items of both are handed out again, each
// once, before any new page (the parent's own first, as with any list), and the child's
// items in use are the parent's to free.
TEST_F(FreeList, AChildAppendedToItsParentLosesAndRepeatsNoItem) {
  KtFreeList parent = KiFreeListCreate(test_id(1), 48);
  KtFreeList child = KiFreeListChildCreate(parent);
  ASSERT_TRUE(parent && child);
  auto mine = take(parent, 21);  // one page
  auto theirs = take(child, 42);  // two pages of the child's own
  give(parent, {mine.begin(), mine.begin() + 5});
  give(child, {theirs.begin(), theirs.begin() + 10});
  EXPECT_EQ(KiFreeListAppend(parent, child), 0u);
  EXPECT_EQ(report_of(test_id(1))->in_use, 16 + 32);
  std::set<void *> spare(mine.begin(), mine.begin() + 5);
  spare.insert(theirs.begin(), theirs.begin() + 10);
  auto again = take(parent, 15);
  EXPECT_EQ(std::set<void *>(again.begin(), again.end()), spare);
  std::vector<void *> in_order;
  for (int i = 4; i >= 0; --i) in_order.push_back(mine[i]);
  for (int i = 9; i >= 0; --i) in_order.push_back(theirs[i]);
  EXPECT_EQ(again, in_order);
  void *fresh = KiFreeListAllocate(parent);
  EXPECT_EQ(spare.count(fresh) + std::count(mine.begin(), mine.end(), fresh) +
                std::count(theirs.begin(), theirs.end(), fresh),
            0u);
  EXPECT_EQ(KiFreeListChildDestroy(child), 0u);
  give(parent, {mine.begin() + 5, mine.end()});
  give(parent, {theirs.begin() + 10, theirs.end()});
  give(parent, again);
  give(parent, {fresh});
  EXPECT_EQ(report_of(test_id(1))->in_use, 0);
}

/* ---- child lists ------------------------------------------------------------------------------------- */

TEST_F(FreeList, ChildListsTakeNoLockAndReleaseTheirPagesWhenDestroyed) {
  KtFreeList parent = KiFreeListCreate(test_id(1), 64);
  KtFreeList child = KiFreeListChildCreate(parent);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(KiFreeListThreadSafetyGet(parent), 0u);
  EXPECT_EQ(KiFreeListThreadSafetyGet(child), 1u);
  void *c1 = KiFreeListAllocate(child);  // the child gets a page of its own

  PageGate gate;
  gate.arm();
  // Another thread holds the parent's lock while its page request waits.
  std::thread holder([&] { EXPECT_NE(KiFreeListAllocate(parent), nullptr); });
  ASSERT_TRUE(gate.wait_entered());
  // A second user of the parent has to wait for the lock...
  auto blocked = std::async(std::launch::async, [&] { return KiFreeListAllocate(parent); });
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  // ...the child, sharing that lock, does not take it.
  auto free_run = std::async(std::launch::async, [&] {
    void *p = KiFreeListAllocate(child);
    KiFreeListDeallocate(child, p);
    return p;
  });
  const bool done = free_run.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  gate.open();
  holder.join();
  EXPECT_TRUE(done);
  EXPECT_NE(blocked.get(), nullptr);
  EXPECT_EQ(free_run.get(), static_cast<char *>(c1) + 64);

  const KtInt32 before = report(0).totals.pages_in_use;
  EXPECT_EQ(KiFreeListDestroy(child), 0u);  // routed to the child destroy
  EXPECT_EQ(report(0).totals.pages_in_use, before - 1);
  EXPECT_EQ(report_of(test_id(1))->pages, 1);
}

TEST_F(FreeList, DestroyingAParentTakesItsChildrenWithIt) {
  KtFreeList parent = KiFreeListCreate(test_id(1), 64);
  KtFreeList child = KiFreeListChildCreate(parent);
  KtFreeList grandchild = KiFreeListChildCreate(child);
  take(child, 20);
  take(grandchild, 20);
  take(parent, 1);
  EXPECT_EQ(report(test_id(1)).lists.size(), 3u);  // a child reports under its parent's id
  EXPECT_EQ(KiFreeListDestroy(parent), 0u);
  Report r = report(0);
  EXPECT_TRUE(std::none_of(r.lists.begin(), r.lists.end(), [](const ListReport &l) { return l.index == 1; }));
  EXPECT_EQ(r.totals.pages_in_use, r.totals.pages_held);
}

TEST_F(FreeList, ThreadSafetySwitchesALockedListsLockingOff) {
  KtFreeList list = KiFreeListCreate(test_id(1), 64);
  EXPECT_EQ(KiFreeListThreadSafetySet(list, 1), 0u);
  EXPECT_EQ(KiFreeListThreadSafetyGet(list), 1u);
  EXPECT_EQ(KiFreeListThreadSafetySet(list, 0), 0u);
  EXPECT_EQ(KiFreeListThreadSafetyGet(list), 0u);
}

/* ---- threads ------------------------------------------------------------------------------------------- */

TEST_F(FreeList, ThreadsSharingALockedListNeverGetTheSameItem) {
  KtFreeList list = KiFreeListCreate(test_id(1), 32);
  constexpr int kThreads = 8, kRounds = 2000, kBatch = 50;
  std::vector<std::thread> threads;
  std::atomic<int> errors{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::uint64_t *> mine;
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kBatch; ++i) {
          auto *p = static_cast<std::uint64_t *>(KiFreeListAllocate(list));
          if (!p) {
            ++errors;
            continue;
          }
          p[1] = p[2] = static_cast<std::uint64_t>(t) << 32 | static_cast<std::uint64_t>(i);
          mine.push_back(p);
        }
        for (size_t i = 0; i < mine.size(); ++i)
          if (mine[i][1] != (static_cast<std::uint64_t>(t) << 32 | i) || mine[i][2] != mine[i][1]) ++errors;
        for (auto *p : mine) KiFreeListDeallocate(list, p);
        mine.clear();
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
  auto r = report_of(test_id(1));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->in_use, 0);
  EXPECT_LE(r->pages, (kThreads * kBatch + r->per_page - 1) / r->per_page);
}

TEST_F(FreeList, ChildListsOnManyThreadsShareTheParentsHeap) {
  KtFreeList parent = KiFreeListCreate(test_id(1), 96);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  std::atomic<int> errors{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      KtFreeList child = KiFreeListChildCreate(parent);
      if (!child) {
        ++errors;
        return;
      }
      for (int round = 0; round < 200; ++round) {
        std::vector<char *> items;
        for (int i = 0; i < 100; ++i) {
          auto *p = static_cast<char *>(KiFreeListAllocate(child));
          std::memset(p, t, 96);
          items.push_back(p);
        }
        for (char *p : items)
          if (p[0] != t || p[95] != t) ++errors;
        for (char *p : items) KiFreeListDeallocate(child, p);
      }
      if (KiFreeListChildDestroy(child) != 0) ++errors;
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(errors.load(), 0);
  Report r = report(0);
  EXPECT_EQ(r.totals.pages_in_use, r.totals.pages_held);
}

/* ---- the report ------------------------------------------------------------------------------------------ */

TEST_F(FreeList, MemoryDiagnosticReportsListsWithPagesByFilter) {
  KtFreeList a = KiFreeListCreate(KI_ID(KI_MODULE_MEMORY, 5), 40);
  KtFreeList b = KiFreeListCreate(KI_ID(KI_MODULE_MEMORY, 6), 40);
  KtFreeList c = KiFreeListCreate(test_id(5), 40);
  KtFreeList empty = KiFreeListCreate(KI_ID(KI_MODULE_MEMORY, 7), 40);
  ASSERT_TRUE(a && b && c && empty);
  take(a, 3);
  take(b, 30);
  take(c, 1);
  struct Case {
    KtNat32 filter;
    std::vector<KtInt32> indexes;  // of the reported lists of modules 17 and 99
  } cases[] = {
      {KI_ID(KI_MODULE_MEMORY, 0), {6, 5}},  // the whole module, newest first
      {KI_ID(KI_MODULE_MEMORY, 5), {5}},
      {KI_ID(KI_MODULE_MEMORY, 7), {}},      // holds no page
      {KI_ID(KI_MODULE_MEMORY, 8), {}},
      {test_id(0), {5}},
      {KI_ID(98, 0), {}},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << cs.filter);
    Report r = report(cs.filter);
    std::vector<KtInt32> got;
    for (const auto &l : r.lists) got.push_back(l.index);
    EXPECT_EQ(got, cs.indexes);
    EXPECT_EQ(r.totals_count, 1);
  }
  Report all = report(0);
  EXPECT_EQ(all.list_status, KI_STATUS_DEBUG);
  EXPECT_EQ(all.totals_status, KI_STATUS_DEBUG);
  auto b_row = std::find_if(all.lists.begin(), all.lists.end(), [](const ListReport &l) { return l.index == 6; });
  ASSERT_NE(b_row, all.lists.end());
  EXPECT_EQ(b_row->module, "kimemman");
  EXPECT_EQ(b_row->item_size, 40);
  EXPECT_EQ(b_row->in_use, 30);
  EXPECT_EQ(b_row->pages, 2);
  EXPECT_EQ(b_row->per_page, static_cast<KtInt32>(kPageLink / 40));
  KtInt32 sum = 0;
  for (const auto &l : all.lists) sum += l.pages;
  EXPECT_EQ(all.totals.pages_held, sum);
  EXPECT_EQ(all.totals.pages_in_use, sum);  // nothing on the shared list
  EXPECT_EQ(all.totals.shared_pages, 0);
}

/* ---- controls ---------------------------------------------------------------------------------------------- */

TEST_F(FreeList, ControlsAnswerTheirTypesAndDefaults) {
  struct Case {
    KtNat32 id;
    KtType type;
    KtNat32 value;
  } cases[] = {
      {KI_CTL_FREELIST_RELEASE, KI_TYPE_BOOLEAN, 1},
      {KI_CTL_FREELIST_PAGE_SIZE, KI_TYPE_NAT32, kPage},
      {KI_CTL_FREELIST_GC, KI_TYPE_BOOLEAN, 1},
      {KI_CTL_FREELIST_HEAP_BLOCK, KI_TYPE_NAT32, KI_FREELIST_DEFAULT_HEAP_BLOCK},
      {KI_CTL_FREELIST_THRESHOLD, KI_TYPE_NAT32, KI_FREELIST_DEFAULT_THRESHOLD},
      {KI_CTL_FREELIST_SMALL_PAGES, KI_TYPE_BOOLEAN, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.id);
    _data d = get(c.id);
    EXPECT_EQ(d.type, c.type);
    EXPECT_EQ(d.value.nat32, c.value);
  }
  _data d = ki::data_none();
  EXPECT_EQ(ks_ss_freelist_control_get(0x1000F, &d), KI_STATUS_BAD_ARG);
  EXPECT_EQ(ks_ss_freelist_control_set(0x1000F, &d), KI_STATUS_BAD_ARG);
}

TEST_F(FreeList, SmallPagesHintIsFrozenAfterTheStart) {
  EXPECT_EQ(set_bool(KI_CTL_FREELIST_SMALL_PAGES, false), KI_STATUS_BAD_ARG);
  EXPECT_EQ(get(KI_CTL_FREELIST_SMALL_PAGES).value.boolean, 1u);
}

class FreeListBeforeStart : public Kernel {
  void before_start() override {
    EXPECT_EQ(KiFreeListCreate(test_id(1), 16), nullptr);  // not started yet
    EXPECT_EQ(set_bool(KI_CTL_FREELIST_SMALL_PAGES, false), 0u);
    EXPECT_EQ(set_nat32(KI_CTL_FREELIST_THRESHOLD, 7), 0u);
  }
};

TEST_F(FreeListBeforeStart, SettingsMadeBeforeTheStartAreKept) {
  EXPECT_EQ(get(KI_CTL_FREELIST_SMALL_PAGES).value.boolean, 0u);
  EXPECT_EQ(get(KI_CTL_FREELIST_THRESHOLD).value.nat32, 7u);
  EXPECT_EQ(set_bool(KI_CTL_FREELIST_SMALL_PAGES, true), KI_STATUS_BAD_ARG);
}

TEST_F(FreeList, PageSizeAppliesToListsMadeLater) {
  KtFreeList before = KiFreeListCreate(test_id(1), 100);
  auto early = take(before, 2);
  EXPECT_EQ(set_nat32(KI_CTL_FREELIST_PAGE_SIZE, 2048), 0u);
  EXPECT_EQ(get(KI_CTL_FREELIST_PAGE_SIZE).value.nat32, 2048u);
  KtFreeList after = KiFreeListCreate(test_id(2), 100);
  ASSERT_NE(after, nullptr);
  auto late = take(after, 30);
  for (void *p : late) std::memset(p, 1, 100);
  EXPECT_EQ(report_of(test_id(2))->per_page, static_cast<KtInt32>((2048 - kLink) / rounded(100)));
  // The earlier list keeps its pages.
  auto more = take(before, 20);
  for (void *p : more) std::memset(p, 2, 100);
  EXPECT_EQ(report_of(test_id(1))->per_page, static_cast<KtInt32>(kPageLink / rounded(100)));
  EXPECT_EQ(report_of(test_id(1))->pages, 3);
  // An item that now fits a default page.
  EXPECT_NE(KiFreeListCreate(test_id(3), 2000), nullptr);
  // Sizes that cannot hold an aligned link and an item are refused.
  for (KtNat32 bad : {0u, kLink, 2 * kLink - 1, 1001u}) {
    EXPECT_EQ(set_nat32(KI_CTL_FREELIST_PAGE_SIZE, bad), KI_STATUS_BAD_ARG) << bad;
  }
  EXPECT_EQ(get(KI_CTL_FREELIST_PAGE_SIZE).value.nat32, 2048u);
}

TEST_F(FreeList, HeapSourceIsInForceAfterTheStart) {
  EXPECT_EQ(KiCallBackGet(KI_CB_PAGE_ALLOCATE), ki::as_func(ss_unix_free_list_page_allocate));
  EXPECT_EQ(KiCallBackGet(KI_CB_PAGE_CREATE), ki::as_func(ss_unix_free_list_page_create));
  EXPECT_EQ(KiCallBackGet(KI_CB_PAGE_PURGE), nullptr);  // settable, but not given out
  EXPECT_EQ(KiCallBackGet(KI_CB_FREELIST_ALLOCATE), ki::as_func(ks_ss_free_list_allocate));
  // The source cannot change under lists made with the other one.
  EXPECT_EQ(set_nat32(KI_CTL_FREELIST_HEAP_BLOCK, 0), 0u);
  EXPECT_EQ(set_nat32(KI_CTL_FREELIST_PAGE_SIZE, kPage), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCallBackGet(KI_CB_PAGE_ALLOCATE), ki::as_func(ss_unix_free_list_page_allocate));
  EXPECT_EQ(set_nat32(KI_CTL_FREELIST_HEAP_BLOCK, 12345), KI_STATUS_BAD_ARG);  // unaligned block link
}

TEST_F(FreeList, HeapPagesNeverGoOnTheSharedList) {
  ASSERT_EQ(set_bool(KI_CTL_FREELIST_RELEASE, false), 0u);
  KtFreeList list = KiFreeListCreate(test_id(1), 64);
  give(list, take(list, 40));
  EXPECT_EQ(KiFreeListPurge(list), 0u);
  Report r = report(0);
  EXPECT_EQ(r.totals.shared_pages, 0);
  EXPECT_EQ(r.totals.pages_in_use, r.totals.pages_held);
  // Pages come back from the list's own heap.
  EXPECT_NE(KiFreeListAllocate(list), nullptr);
}

TEST_F(FreeList, HeapBlockSizeChangeKeepsOldSparesAway) {
  KtFreeList a = KiFreeListCreate(test_id(1), 64);
  take(a, 500);
  KiFreeListDestroy(a);  // its blocks become spares
  EXPECT_EQ(set_nat32(KI_CTL_FREELIST_HEAP_BLOCK, 2 * KI_FREELIST_DEFAULT_HEAP_BLOCK), 0u);
  KtFreeList b = KiFreeListCreate(test_id(2), 64);
  auto items = take(b, 5000);  // more than one old block holds
  for (void *p : items) std::memset(p, 3, 64);
  give(b, items);
}

/* A kernel whose free lists start with the plain page source. */
class PlainPages : public Kernel {
  void before_start() override { ASSERT_EQ(set_nat32(KI_CTL_FREELIST_HEAP_BLOCK, 0), 0u); }
};

TEST_F(PlainPages, ReleasedDefaultPagesWaitOnTheSharedListUntilReleaseIsSwitchedOn) {
  EXPECT_EQ(KiCallBackGet(KI_CB_PAGE_ALLOCATE), ki::as_func(ks_ss_free_list_page_allocate));
  ASSERT_EQ(set_bool(KI_CTL_FREELIST_RELEASE, false), 0u);
  KtFreeList one = KiFreeListCreate(test_id(1), 64);
  KtFreeList own = KiFreeListCreateVariable(test_id(2), 64, 3);
  give(one, take(one, 40));  // 3 pages
  give(own, take(own, 6));   // 2 pages of its own size
  const KtInt32 before = report(0).totals.pages_in_use;
  EXPECT_EQ(KiFreeListPurge(one), 0u);
  EXPECT_EQ(KiFreeListPurge(own), 0u);
  Report r = report(0);
  EXPECT_EQ(r.totals.shared_pages, 3);                 // default-size pages are kept
  EXPECT_EQ(r.totals.pages_in_use, before - 2);        // own-size pages went back
  // Another list of the default size takes a shared page.
  KtFreeList two = KiFreeListCreate(test_id(3), 200);
  void *p = KiFreeListAllocate(two);
  std::memset(p, 4, 200);
  r = report(0);
  EXPECT_EQ(r.totals.shared_pages, 2);
  EXPECT_EQ(r.totals.pages_in_use, before - 2);
  // Switching release on gives the shared pages back.
  ASSERT_EQ(set_bool(KI_CTL_FREELIST_RELEASE, true), 0u);
  r = report(0);
  EXPECT_EQ(r.totals.shared_pages, 0);
  EXPECT_EQ(r.totals.pages_in_use, r.totals.pages_held);
}

TEST_F(PlainPages, DestroyGivesEveryPageBack) {
  KtFreeList list = KiFreeListCreate(test_id(1), 64);
  auto items = take(list, 100);
  give(list, {items.begin(), items.begin() + 50});  // the rest are lost with the list
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
  Report r = report(0);
  EXPECT_EQ(r.totals.pages_in_use, r.totals.pages_held);
}

/* ---- hooks --------------------------------------------------------------------------------------------------- */

int g_allocations = 0;
void *counting_allocate(KtFreeList list) {
  ++g_allocations;
  return ks_ss_free_list_allocate(list);
}

TEST_F(FreeList, PublicFunctionsGoThroughTheReplaceableHooks) {
  KtFreeList list = KiFreeListCreate(test_id(1), 16);
  ASSERT_EQ(KiCallBackSet(KI_CB_FREELIST_ALLOCATE, ki::as_func(counting_allocate)), 0u);
  g_allocations = 0;
  EXPECT_NE(KiFreeListAllocate(list), nullptr);
  EXPECT_NE(KiGenericReferenceCreate(this), nullptr);
  EXPECT_EQ(g_allocations, 2);
}

TEST_F(FreeList, PublicCallBackTableGivesOutTheFreeListFunctions) {
  struct Case {
    KtNat32 id;
    KtFunc function;
  } cases[] = {
      {0x1049C, ki::as_func(KiMemoryDiagnostic)},        {0x1049D, ki::as_func(KiFreeListChildDestroy)},
      {0x1049E, ki::as_func(KiFreeListChildCreateDebug)}, {0x1049F, ki::as_func(KiFreeListChildCreate)},
      {0x104A0, ki::as_func(KiFreeListGarbageCollect)},  {0x104A1, ki::as_func(KiFreeListAppend)},
      {0x104A2, ki::as_func(KiFreeListThreadSafetyGet)}, {0x104A3, ki::as_func(KiFreeListThreadSafetySet)},
      {0x104A8, ki::as_func(KiFreeListCreateVariableDebug)}, {0x104AA, ki::as_func(KiFreeListCreateDebug)},
      {0x104A4, nullptr}, {0x104A9, nullptr},
  };
  for (const Case &c : cases) EXPECT_EQ(KiCallBackGet(c.id), c.function) << std::hex << c.id;
}

TEST_F(FreeList, TerminateTakesEveryListDown) {
  KtFreeList list = KiFreeListCreate(test_id(1), 64);
  KtFreeList child = KiFreeListChildCreate(list);
  take(list, 10);
  take(child, 10);
  EXPECT_EQ(KiSystemTerminate() & KI_STATUS_FAIL, 0u);  // ASan checks that nothing leaks
  EXPECT_EQ(KiFreeListCreate(test_id(2), 16), nullptr);
  ASSERT_FALSE(KI_FAILED(KiSystemInitialise()));  // and the kernel comes up again
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  KtFreeList again = KiFreeListCreate(test_id(3), 64);
  EXPECT_NE(KiFreeListAllocate(again), nullptr);
}

}  // namespace
