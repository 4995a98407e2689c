// Fault injection: the Nth allocation or thread creation fails on demand.

#include <gtest/gtest.h>

#include "ki_fault.hpp"
#include "ki_kernel.h"
#include "kimemman.h"

namespace {

using ki::fault::Site;

TEST(FaultInjection, FailsExactlyTheNthAllocationOrEveryOneFromIt) {
  struct Case {
    std::uint64_t nth;
    bool sticky;
    bool expect_fail[5];
  } cases[] = {
      {1, false, {true, false, false, false, false}},
      {3, false, {false, false, true, false, false}},
      {2, true, {false, true, true, true, true}},
  };
  for (const Case &c : cases) {
    // Arming resets the counters, so each case starts again from call 1 and ends with a count of
    // 5.
    ki::fault::Scope scope(Site::allocate, c.nth, c.sticky);
    for (int i = 0; i < 5; ++i) {
      void *p = KiAllocate(16);
      EXPECT_EQ(p == nullptr, c.expect_fail[i]) << "nth " << c.nth << " call " << i + 1;
      // Also reached with null when the allocation failed, which KiDeallocate accepts.
      KiDeallocate(p);
    }
    // Calls go on being counted after the nth, whether or not they fail.
    EXPECT_EQ(ki::fault::calls(Site::allocate), 5u);
  }
  // Disarmed: nothing fails and nothing is counted.
  void *p = KiAllocate(16);
  EXPECT_NE(p, nullptr);
  KiDeallocate(p);
}

TEST(FaultInjection, AFailedReallocationKeepsTheBlock) {
  char *p = static_cast<char *>(KiAllocate(8));
  ASSERT_NE(p, nullptr);
  p[0] = 'k';
  {
    ki::fault::Scope scope(Site::allocate, 1);
    // The injected failure returns before realloc is reached, so the 8-byte block is neither moved
    // nor freed.
    EXPECT_EQ(KiReallocate(p, 1 << 20), nullptr);
  }
  EXPECT_EQ(p[0], 'k');
  KiDeallocate(p);
}

TEST(FaultInjection, ThreadCreationFailsOnDemand) {
  ki::fault::Scope scope(Site::thread_create, 1);
  EXPECT_EQ(KiThreadCreate([](void *) {}, nullptr, nullptr), nullptr);
  EXPECT_EQ(ki::fault::injected(Site::thread_create), 1u);
  // Without sticky only the first call fails, so this second one makes a real thread, which has to
  // be joined.
  KtThread t = KiThreadCreate([](void *) {}, nullptr, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(KiThreadJoin(t, nullptr), 0);
}

TEST(FaultInjection, EachFailureVisitsEveryAllocationOfABody) {
  // A body of three allocations is run with each of them failing in turn.
  int failures_seen = 0;
  // Runs 1, 2 and 3 fail a, b and c in turn. Run 4 makes only three calls, so nothing is injected,
  // the loop stops at n = 4 and the answer is n - 1 = 3.
  const std::uint64_t runs = ki::fault::each_failure(Site::allocate, [&](std::uint64_t) {
    void *a = KiAllocate(8), *b = KiAllocate(8), *c = KiAllocate(8);
    // Adds one per injected run and none in the last, so the sum also shows that no run lost two
    // allocations.
    failures_seen += (a == nullptr) + (b == nullptr) + (c == nullptr);
    KiDeallocate(a);
    KiDeallocate(b);
    KiDeallocate(c);
  });
  EXPECT_EQ(runs, 3u);
  EXPECT_EQ(failures_seen, 3);
}

}  // namespace
