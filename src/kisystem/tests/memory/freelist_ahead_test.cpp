// Heap blocks made ahead: the helper stocks the spare chain with blocks of the heap
// block size, growing lists take them, and a helper that cannot start or allocate
// leaves the lists to grow as without it.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "freelist_fixture.h"
#include "ki_fault.hpp"
#include "ki_freelist_ahead.hpp"
#include "memory/ss_freelist.h"

namespace {

using namespace fltest;
using ki::freelist::BlocksAhead;
using ki::freelist::kBlocksAhead;

using BlocksAheadTest = Kernel;

constexpr KtNat32 kItem = 64;
constexpr KtNat32 kBlock = KI_FREELIST_DEFAULT_HEAP_BLOCK;
// Items enough for several heap blocks.
constexpr std::size_t kItems = 6 * kBlock / kItem;

struct Spares {
  std::vector<char *> blocks;
  KtNat32 size = 0;
};

Spares spares() {
  KsFreeListState &g = ks_ss_fl;
  Spares s;
  g.block_lock.lock();
  s.size = g.spare_block_size;
  for (void *b = g.spare_blocks; b; b = ks_fl_page_link(b, g.spare_block_size - kLink))
    s.blocks.push_back(static_cast<char *>(b));
  g.block_lock.unlock();
  return s;
}

// Waits until the spare chain holds `count` blocks.
bool spares_reach(std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (spares().blocks.size() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Whether any of the items lies in one of the blocks.
bool any_inside(const Spares &s, const std::vector<void *> &items) {
  for (const void *item : items) {
    const char *p = static_cast<const char *>(item);
    for (const char *b : s.blocks)
      if (p >= b && p < b + s.size) return true;
  }
  return false;
}

TEST_F(BlocksAheadTest, AGrowingListTakesTheBlocksMadeAheadWhileOneLives) {
  KtFreeList list = KiFreeListCreate(test_id(1), kItem);
  ASSERT_NE(list, nullptr);
  {
    const BlocksAhead outer;
    ASSERT_TRUE(outer.running());
    // Stocked as it starts; full, the helper makes no more until the chain runs low,
    // so the growth's first blocks are these.
    ASSERT_TRUE(spares_reach(kBlocksAhead));
    Spares made = spares();
    EXPECT_EQ(made.blocks.size(), kBlocksAhead);
    EXPECT_EQ(made.size, kBlock);

    std::vector<void *> items = take(list, kItems);
    ASSERT_EQ(items.size(), kItems);
    EXPECT_TRUE(any_inside(made, items));  // the list's blocks were made ahead
    for (void *p : items) std::memset(p, 0x5a, kItem);
    // The chain ran down to half its stock or less and was topped up again behind
    // the growth, never past its stock.
    ASSERT_TRUE(spares_reach(kBlocksAhead / 2 + 1));
    EXPECT_LE(spares().blocks.size(), kBlocksAhead);
    {
      const BlocksAhead inner;  // shares the helper
      EXPECT_TRUE(inner.running());
    }
    // The outer one still has it: the growth takes 6 blocks, more than the chain can
    // give and keep more than half its stock, and the chain is topped up again behind
    // it. (Which blocks it takes is the helper's race with it: a block made while the
    // list grows is taken first.)
    items = take(list, kItems);
    ASSERT_EQ(items.size(), kItems);
    EXPECT_TRUE(spares_reach(kBlocksAhead / 2 + 1));
  }
  // Without a BlocksAhead the chain runs down and is not stocked again.
  take(list, kItems);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LE(spares().blocks.size(), kBlocksAhead / 2);
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
}

TEST_F(BlocksAheadTest, ListsGrowingOnManyThreadsNeverShareABlock) {
  const BlocksAhead ahead;
  ASSERT_TRUE(ahead.running());
  constexpr int kThreads = 4;
  std::vector<KtFreeList> lists;
  for (int t = 0; t < kThreads; ++t) lists.push_back(KiFreeListCreate(test_id(1 + t), kItem));
  std::vector<std::vector<void *>> items(kThreads);
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&, t] {
      for (std::size_t i = 0; i < 2 * kItems; ++i) {
        void *p = KiFreeListAllocate(lists[t]);
        if (!p) return;
        std::memset(p, t + 1, kItem);
        items[t].push_back(p);
      }
    });
  for (std::thread &t : pool) t.join();
  std::set<void *> all;
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(items[t].size(), 2 * kItems);
    for (void *p : items[t]) {
      EXPECT_TRUE(all.insert(p).second);
      const auto *bytes = static_cast<const unsigned char *>(p);
      ASSERT_EQ(bytes[0], t + 1);
      ASSERT_EQ(bytes[kItem - 1], t + 1);
    }
  }
  for (KtFreeList l : lists) EXPECT_EQ(KiFreeListDestroy(l), 0u);
}

TEST_F(BlocksAheadTest, TheChainTakesOnlyBlocksOfTheHeapBlockSize) {
  const BlocksAhead ahead;
  ASSERT_TRUE(spares_reach(kBlocksAhead));
  // A new size frees the old spares; the blocks made after it have the new size.
  ASSERT_EQ(set_nat32(KI_CTL_FREELIST_HEAP_BLOCK, 2 * kBlock), 0u);
  KtFreeList list = KiFreeListCreate(test_id(1), kItem);
  std::vector<void *> items = take(list, kItems);
  ASSERT_EQ(items.size(), kItems);
  for (void *p : items) std::memset(p, 1, kItem);
  ASSERT_TRUE(spares_reach(1));
  EXPECT_EQ(spares().size, 2 * kBlock);
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
}

TEST_F(BlocksAheadTest, AHelperThatCannotStartOrAllocateLeavesTheListsAsTheyWere) {
  KtFreeList list = KiFreeListCreate(test_id(1), kItem);
  {
    const ki::fault::Scope no_thread(ki::fault::Site::thread_create, 1);
    const BlocksAhead ahead;
    EXPECT_FALSE(ahead.running());
    std::vector<void *> items = take(list, kItems);
    EXPECT_EQ(items.size(), kItems);
    EXPECT_TRUE(spares().blocks.empty());
  }
  {
    // Every allocation of the helper fails: it makes nothing and reports nothing.
    const KtStatus status = KsSystemStatusGet();
    ki::fault::arm(ki::fault::Site::allocate, 1, true);
    {
      const BlocksAhead ahead;
      EXPECT_TRUE(ahead.running());
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (ki::fault::injected(ki::fault::Site::allocate) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_GT(ki::fault::injected(ki::fault::Site::allocate), 0u);
    }
    ki::fault::disarm(ki::fault::Site::allocate);
    EXPECT_TRUE(spares().blocks.empty());
    EXPECT_EQ(KsSystemStatusGet(), status);
    std::vector<void *> items = take(list, kItems);
    EXPECT_EQ(items.size(), kItems);
  }
  EXPECT_EQ(KiFreeListDestroy(list), 0u);
}

}  // namespace
