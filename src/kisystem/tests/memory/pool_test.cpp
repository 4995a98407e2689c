// Memory pools: where allocations land, growing in place, block reuse after
// FreeAll, the accounting of Reserve and Purge, and a randomised check that no
// two live allocations ever overlap.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "ki_fake_module.h"
#include "ki_pool.h"
#include "ki_support.hpp"

namespace {

using Bytes = std::uint64_t;

constexpr Bytes R(Bytes n) { return KI_POOL_REGION_SIZE(n); }  // bytes an allocation of n takes
constexpr Bytes kFirst = KI_POOL_FIRST_OFFSET;

char *at(void *p) { return static_cast<char *>(p); }

struct Pool {
  explicit Pool(KtNat32 block_size) : pool(KiMemoryPoolCreate(block_size)) {}
  ~Pool() { KiMemoryPoolDestroy(pool); }
  KtMemoryPool pool;
  operator KtMemoryPool() const { return pool; }
};

TEST(MemoryPool, CreationAndNullArguments) {
  EXPECT_EQ(KiMemoryPoolCreate(0), nullptr);
  {
    Pool small(100);  // raised to the smallest block size
    ASSERT_NE(small.pool, nullptr);
    EXPECT_EQ(KiMemoryPoolMemoryAllocated(small), KI_POOL_MIN_BLOCK_SIZE);
    EXPECT_EQ(KiMemoryPoolAllocate(small, 0), nullptr);
  }
  EXPECT_EQ(KiMemoryPoolDestroy(nullptr), 0u);
  EXPECT_EQ(KiMemoryPoolAllocate(nullptr, 8), nullptr);
  EXPECT_EQ(KiMemoryPoolReallocate(nullptr, nullptr, 0, 8), nullptr);
  EXPECT_EQ(KiMemoryPoolFreeAll(nullptr), 0x40000012u);
  EXPECT_EQ(KiMemoryPoolPurge(nullptr), 0x40000012u);
  EXPECT_EQ(KiMemoryPoolReserve(nullptr, 1), 0x40000012u);
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(nullptr), 0u);
  KiMemoryPoolDeallocate(nullptr, nullptr);
}

TEST(MemoryPool, AllocationsFollowEachOtherAlignedForAnyScalar) {
  Pool pool(16384);  // holds them all
  char *previous = nullptr;
  Bytes previous_size = 0;
  for (KtNat32 n = 1; n <= 100; ++n) {
    char *p = at(KiMemoryPoolAllocate(pool, n));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % KI_POOL_ALIGNMENT, 0u) << n;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(std::max_align_t), 0u) << n;
    if (previous) {
      EXPECT_EQ(p, previous + R(previous_size)) << n;
    }
    std::memset(p, 0xAB, n);
    previous = p;
    previous_size = n;
  }
}

// A block of 1000 bytes: two allocations one after the other, the second grown
// out of the block, the first then grown into the space the second left and on
// into the end of the block.
TEST(MemoryPool, GrowInPlaceScenario) {
  constexpr KtNat32 kBlock = 1000;
  constexpr KtNat32 kA = 392, kB = 396, kBGrown = 1000, kAFirst = 492, kASecond = 892;
  // The sizes make the scenario what it is: both fit the first block, the grown
  // second one does not; the first grown once fits in the second's old region,
  // grown twice it needs the second's region and part of the end region.
  static_assert(kFirst + R(kA) + R(kB) + KI_POOL_HEADER_SIZE <= kBlock);
  static_assert(R(kAFirst) - R(kA) < R(kB) - KI_POOL_HEADER_SIZE);
  static_assert(R(kASecond) - R(kA) > R(kB));
  static_assert(kFirst + R(kASecond) + KI_POOL_HEADER_SIZE <= kBlock);

  Pool pool(kBlock);
  char *a = at(KiMemoryPoolAllocate(pool, kA));
  char *b = at(KiMemoryPoolAllocate(pool, kB));
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(b, a + R(kA));
  std::memset(a, 'a', kA);
  std::memset(b, 'b', kB);

  char *moved = at(KiMemoryPoolReallocate(pool, b, kB, kBGrown));
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, b);
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), kBlock + kFirst + R(kBGrown));  // a block just large enough
  EXPECT_EQ(std::vector<char>(moved, moved + kB), std::vector<char>(kB, 'b'));
  std::memset(moved, 'B', kBGrown);

  EXPECT_EQ(KiMemoryPoolReallocate(pool, a, kA, kAFirst), a);
  std::memset(a, 'a', kAFirst);
  EXPECT_EQ(KiMemoryPoolReallocate(pool, a, kAFirst, kASecond), a);
  std::memset(a, 'a', kASecond);
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), kBlock + kFirst + R(kBGrown));
  EXPECT_EQ(std::vector<char>(moved, moved + kBGrown), std::vector<char>(kBGrown, 'B'));

  // The first allocation can grow up to the end of its block, not beyond.
  constexpr KtNat32 kLargest =
      (kBlock - kFirst) / KI_POOL_ALIGNMENT * KI_POOL_ALIGNMENT - KI_POOL_HEADER_SIZE;
  EXPECT_EQ(KiMemoryPoolReallocate(pool, a, kASecond, kLargest), a);
  std::memset(a, 'a', kLargest);
  char *again = at(KiMemoryPoolReallocate(pool, a, kLargest, kLargest + 1));
  EXPECT_NE(again, a);
  EXPECT_EQ(std::vector<char>(again, again + kLargest), std::vector<char>(kLargest, 'a'));
  EXPECT_EQ(std::vector<char>(moved, moved + kBGrown), std::vector<char>(kBGrown, 'B'));
}

TEST(MemoryPool, NextAllocationComesBehindAGrownLastOne) {
  Pool pool(4096);
  char *p = at(KiMemoryPoolAllocate(pool, 100));
  EXPECT_EQ(KiMemoryPoolReallocate(pool, p, 100, 300), p);
  char *q = at(KiMemoryPoolAllocate(pool, 10));
  EXPECT_EQ(q, p + R(300));
  // Growing within the padding of its own region moves nothing either.
  EXPECT_EQ(KiMemoryPoolReallocate(pool, q, 10, static_cast<KtNat32>(R(10) - KI_POOL_HEADER_SIZE)), q);
  EXPECT_EQ(at(KiMemoryPoolAllocate(pool, 1)), q + R(10));
}

TEST(MemoryPool, ReallocateShrinkNullAndMove) {
  Pool pool(512);
  char *p = at(KiMemoryPoolAllocate(pool, 64));
  EXPECT_EQ(KiMemoryPoolReallocate(pool, p, 64, 64), p);
  EXPECT_EQ(KiMemoryPoolReallocate(pool, p, 64, 1), p);
  char *fresh = at(KiMemoryPoolReallocate(pool, nullptr, 0, 32));
  EXPECT_EQ(fresh, p + R(64));
  for (int i = 0; i < 64; ++i) p[i] = static_cast<char>(i);
  // In use behind it: p moves, and its bytes come along.
  char *moved = at(KiMemoryPoolReallocate(pool, p, 64, 128));
  ASSERT_NE(moved, p);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(moved[i], static_cast<char>(i));
}

TEST(MemoryPool, LargeAllocationGetsABlockOfItsOwnSize) {
  constexpr KtNat32 kBlock = 1000, kLarge = 5000;
  Pool pool(kBlock);
  ASSERT_NE(KiMemoryPoolAllocate(pool, 10), nullptr);
  char *big = at(KiMemoryPoolAllocate(pool, kLarge));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), kBlock + kFirst + R(kLarge));
  std::memset(big, 1, kLarge);
  // A size whose block would not fit 32 bits fails and leaves the pool as it was.
  EXPECT_EQ(KiMemoryPoolAllocate(pool, 0xFFFFFFF0u), nullptr);
  EXPECT_EQ(KiMemoryPoolReallocate(pool, big, kLarge, 0xFFFFFFF0u), nullptr);
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), kBlock + kFirst + R(kLarge));
  EXPECT_EQ(big[kLarge - 1], 1);
}

TEST(MemoryPool, FreeAllReusesTheCurrentBlockThenTheFormerFullBlocks) {
  constexpr KtNat32 kBlock = 1000, kHalf = 600;  // one allocation per block
  static_assert(kFirst + 2 * R(kHalf) > kBlock && kFirst + R(kHalf) + KI_POOL_HEADER_SIZE <= kBlock);
  Pool pool(kBlock);
  char *first[3];
  for (char *&p : first) p = at(KiMemoryPoolAllocate(pool, kHalf));
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), 3 * kBlock);

  EXPECT_EQ(KiMemoryPoolFreeAll(pool), 0u);
  // The current block from its start, then the full blocks newest first.
  EXPECT_EQ(KiMemoryPoolAllocate(pool, kHalf), first[2]);
  EXPECT_EQ(KiMemoryPoolAllocate(pool, kHalf), first[1]);
  EXPECT_EQ(KiMemoryPoolAllocate(pool, kHalf), first[0]);
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), 3 * kBlock);
  ASSERT_NE(KiMemoryPoolAllocate(pool, kHalf), nullptr);
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), 4 * kBlock);

  // A spare block too small for the request is passed over for a new block.
  EXPECT_EQ(KiMemoryPoolFreeAll(pool), 0u);
  ASSERT_NE(KiMemoryPoolAllocate(pool, kHalf), nullptr);  // the current block
  constexpr KtNat32 kLarge = 2000;
  ASSERT_NE(KiMemoryPoolAllocate(pool, kLarge), nullptr);
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), 4 * kBlock + kFirst + R(kLarge));
}

TEST(MemoryPool, ReserveAndPurgeAccounting) {
  constexpr KtNat32 kBlock = 1000, kHalf = 600;
  Pool pool(kBlock);
  EXPECT_EQ(KiMemoryPoolReserve(pool, 3), 0u);
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), 4 * kBlock);
  // Block changes take the reserved blocks before asking for new ones.
  for (int i = 0; i < 3; ++i) ASSERT_NE(KiMemoryPoolAllocate(pool, kHalf), nullptr);
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), 4 * kBlock);
  EXPECT_EQ(KiMemoryPoolPurge(pool), 0u);  // one spare left
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), 3 * kBlock);
  EXPECT_EQ(KiMemoryPoolPurge(pool), 0u);  // nothing left to free
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), 3 * kBlock);

  // After FreeAll the full blocks are spare: a purge keeps only the current one.
  EXPECT_EQ(KiMemoryPoolFreeAll(pool), 0u);
  EXPECT_EQ(KiMemoryPoolPurge(pool), 0u);
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), kBlock);
  EXPECT_EQ(KiMemoryPoolReserve(pool, 0), 0u);
  EXPECT_EQ(KiMemoryPoolMemoryAllocated(pool), kBlock);
  char *p = at(KiMemoryPoolAllocate(pool, kHalf));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0, kHalf);
}

// Random allocations and growths over small blocks: every live allocation keeps
// its own bytes, whatever moved, grew in place or changed blocks around it.
TEST(MemoryPool, LiveAllocationsNeverOverlap) {
  struct Live {
    unsigned char *p;
    KtNat32 size;
    unsigned char fill;
  };
  std::mt19937 rng(1234);
  Pool pool(1000);
  std::vector<Live> live;
  unsigned char next_fill = 1;
  auto check = [&] {
    for (const Live &l : live)
      for (KtNat32 i = 0; i < l.size; ++i)
        if (l.p[i] != l.fill) return false;
    return true;
  };
  for (int step = 0; step < 4000; ++step) {
    const unsigned op = rng() % 100;
    if (op < 2) {
      ASSERT_EQ(KiMemoryPoolFreeAll(pool), 0u);
      live.clear();
    } else if (op < 55 || live.empty()) {
      const KtNat32 n = 1 + rng() % (op < 5 ? 3000 : 200);
      auto *p = static_cast<unsigned char *>(KiMemoryPoolAllocate(pool, n));
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % KI_POOL_ALIGNMENT, 0u);
      std::memset(p, next_fill, n);
      live.push_back({p, n, next_fill});
      next_fill = static_cast<unsigned char>(next_fill % 250 + 1);
    } else {
      Live &l = live[rng() % live.size()];
      const KtNat32 n = l.size + 1 + rng() % 300;
      auto *p = static_cast<unsigned char *>(KiMemoryPoolReallocate(pool, l.p, l.size, n));
      ASSERT_NE(p, nullptr);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % KI_POOL_ALIGNMENT, 0u);
      for (KtNat32 i = 0; i < l.size; ++i) ASSERT_EQ(p[i], l.fill) << "step " << step;
      std::memset(p, l.fill, n);
      l.p = p;
      l.size = n;
    }
    ASSERT_TRUE(check()) << "step " << step;
  }
}

TEST(MemoryPool, PublicCallBacks) {
  kitest::KernelUp up;
  const struct {
    KtNat32 id;
    KtFunc function;
  } rows[] = {
      {0x104DD, ki::as_func(KiMemoryPoolPurge)},      {0x104DE, ki::as_func(KiMemoryPoolReallocate)},
      {0x104DF, ki::as_func(KiMemoryPoolReserve)},    {0x104E0, ki::as_func(KiMemoryPoolMemoryAllocated)},
      {0x104E1, ki::as_func(KiMemoryPoolFreeAll)},    {0x104E2, ki::as_func(KiMemoryPoolAllocate)},
      {0x104E3, ki::as_func(KiMemoryPoolDestroy)},    {0x104E4, ki::as_func(KiMemoryPoolCreate)},
  };
  for (const auto &row : rows) EXPECT_EQ(KiCallBackGet(row.id), row.function) << std::hex << row.id;
}

}  // namespace
