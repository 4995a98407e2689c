// The faceter's memory: the reserve of a call and its marks, frees that skip
// reserve pieces, the element sizes of free lists for allocations served from the
// reserve, calls that fail and calls on two threads.

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "fa_test.h"
#include "ki_fault.hpp"

namespace {

using namespace fatest;
using ki::fault::Scope;
using ki::fault::Site;

KtStatus *status_word() {
  _data d = ki::data_none();
  return KiControlGet(KI_CTL_STATUS_WORD, &d) == 0 ? static_cast<KtStatus *>(d.value.ptr) : nullptr;
}

struct FacetMemory : ::testing::Test {
  Kernel k;
  void SetUp() override {
    ASSERT_EQ(k.start_status, 0u);
    word = status_word();
    ASSERT_NE(word, nullptr);
    *word &= ~fa::kStatusMemoryFailed;
  }
  void TearDown() override { *word &= ~fa::kStatusMemoryFailed; }
  KtStatus *word = nullptr;
};

TEST_F(FacetMemory, ReservePiecesAreRoundedAndBoundedAndMarkTheFailure) {
  FaMemoryCall call;
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "test"), 0u);
  EXPECT_EQ(ks_fa_memory_current(), &call);
  EXPECT_EQ(ks_fa_mem_allocate(0), nullptr);
  EXPECT_TRUE(call.failed);
  EXPECT_TRUE(*word & fa::kStatusMemoryFailed);
  EXPECT_EQ(call.used, 0u);

  const struct {
    KtNat32 size, takes;
  } rows[] = {{1, 8}, {7, 8}, {8, 8}, {9, 16}, {24, 24}};
  for (const auto &r : rows) {
    const KtNat32 before = call.used;
    void *p = ks_fa_mem_allocate(r.size);
    ASSERT_NE(p, nullptr) << r.size;
    EXPECT_EQ(static_cast<char *>(p), static_cast<char *>(call.reserve) + before) << r.size;
    EXPECT_EQ(call.used - before, r.takes) << r.size;
    EXPECT_TRUE(ks_fa_mem_allocated(p));
  }
  // A request past the end gets nothing and uses nothing; the rest is still served.
  const KtNat32 left = fa::kReserveSize - call.used;
  EXPECT_EQ(ks_fa_mem_allocate(left + 1), nullptr);
  EXPECT_EQ(ks_fa_mem_allocate(0xFFFFFFFFu), nullptr);
  EXPECT_EQ(call.used, fa::kReserveSize - left);
  EXPECT_NE(ks_fa_mem_allocate(left), nullptr);
  EXPECT_EQ(call.used, fa::kReserveSize);
  EXPECT_EQ(ks_fa_memory_end(&call), KtStatus{KI_STATUS_NO_MEMORY});
  EXPECT_EQ(ks_fa_memory_current(), nullptr);
}

TEST_F(FacetMemory, ACallThatNeverTouchedTheReserveEndsCleanAndRestoresTheModuleTable) {
  FaMemoryCall call;
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "test"), 0u);
  KtFreeList inside = ks_fa_free_list_create(0xD00F1, 40);
  EXPECT_EQ(ks_fa_free_list_element_size(inside), 40u);
  void *block = ks_fa_allocate(100);
  EXPECT_FALSE(ks_fa_mem_allocated(block));
  EXPECT_EQ(ks_fa_deallocate(block), 0u);
  EXPECT_EQ(ks_fa_memory_end(&call), 0u);
  EXPECT_FALSE(*word & fa::kStatusMemoryFailed);
  // Made between calls, a list is recorded in the module table and known in later calls.
  KtFreeList between = ks_fa_free_list_create(0xD00F2, 56);
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "test"), 0u);
  EXPECT_EQ(ks_fa_free_list_element_size(between), 56u);
  EXPECT_EQ(ks_fa_memory_end(&call), 0u);
  EXPECT_EQ(KiFreeListDestroy(inside), 0u);
  EXPECT_EQ(KiFreeListDestroy(between), 0u);
}

// A list that goes takes its recorded size with it, made between calls or in one: a
// list made later at its address is not served by the old size (the largest serves
// an unknown list).
TEST_F(FacetMemory, AListThatGoesTakesItsSizeWithIt) {
  KtFreeList large = ks_fa_free_list_create(0xD00F6, 400);
  KtFreeList between = ks_fa_free_list_create(0xD00F7, 24);
  FaMemoryCall call;
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "test"), 0u);
  KtFreeList inside = ks_fa_free_list_create(0xD00F8, 32);
  ASSERT_EQ(ks_fa_free_list_element_size(between), 24u);
  ASSERT_EQ(ks_fa_free_list_element_size(inside), 32u);
  EXPECT_EQ(ks_fa_free_list_destroy(between), 0u);
  EXPECT_EQ(ks_fa_free_list_destroy(inside), 0u);
  const KtNat32 unknown = ks_fa_free_list_element_size(reinterpret_cast<KtFreeList>(&call));
  EXPECT_GE(unknown, 400u);
  EXPECT_EQ(ks_fa_free_list_element_size(between), unknown) << "forgotten in the module table";
  EXPECT_EQ(ks_fa_free_list_element_size(inside), unknown) << "forgotten in the call's table";
  EXPECT_EQ(ks_fa_memory_end(&call), 0u);
  EXPECT_EQ(ks_fa_free_list_element_size(between), unknown);
  EXPECT_EQ(ks_fa_free_list_destroy(large), 0u);
}

TEST_F(FacetMemory, AFailedCallStillFreesItsPartsAndRestoresTheModuleTable) {
  FaMemoryCall call;
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "test"), 0u);
  {
    Scope fail(Site::allocate, 1, true);
    void *piece = ks_fa_allocate(32);
    ASSERT_NE(piece, nullptr);
    EXPECT_TRUE(ks_fa_mem_allocated(piece));
    EXPECT_EQ(ks_fa_deallocate(piece), 0u);  // a piece of the reserve is never handed to the heap
  }
  void *normal = ks_fa_allocate(64);  // the heap is back
  EXPECT_FALSE(ks_fa_mem_allocated(normal));
  EXPECT_EQ(ks_fa_deallocate(normal), 0u);
  EXPECT_EQ(ks_fa_memory_end(&call), KtStatus{KI_STATUS_NO_MEMORY});
  KtFreeList after = ks_fa_free_list_create(0xD00F3, 72);
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "test"), 0u);
  EXPECT_EQ(ks_fa_free_list_element_size(after), 72u);
  EXPECT_EQ(ks_fa_memory_end(&call), 0u);
  EXPECT_EQ(KiFreeListDestroy(after), 0u);
}

TEST_F(FacetMemory, FailedFreeListAllocationsTakeTheListsSizeEveryTime) {
  KtFreeList list = ks_fa_free_list_create(0xD00F4, 40);
  KtFreeList small = ks_fa_free_list_create(0xD00F5, 16);
  KtFreeList child = ks_fa_free_list_create_child(list, 0);
  ASSERT_NE(child, nullptr);
  FaMemoryCall call;
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "test"), 0u);
  {
    Scope fail(Site::free_list, 1, true);
    const struct {
      KtFreeList list;
      KtNat32 size;
    } rows[] = {{list, 40}, {list, 40}, {small, 16}, {child, 40}, {child, 40}};
    for (const auto &r : rows) {
      const KtNat32 before = call.used;
      void *item = ks_fa_free_list_allocate(r.list);
      ASSERT_NE(item, nullptr);
      EXPECT_EQ(call.used - before, r.size);
      EXPECT_EQ(ks_fa_free_list_deallocate(r.list, item), 0u);
    }
    // A list of no recorded size falls back to the largest recorded one.
    KtFreeList unknown = KiFreeListCreate(0xD00F6, 8);
    ASSERT_NE(unknown, nullptr);
    const KtNat32 before = call.used;
    EXPECT_NE(ks_fa_free_list_allocate(unknown), nullptr);
    EXPECT_GE(call.used - before, 40u);
    EXPECT_EQ(KiFreeListDestroy(unknown), 0u);
  }
  EXPECT_EQ(ks_fa_memory_end(&call), KtStatus{KI_STATUS_NO_MEMORY});
  KiFreeListChildDestroy(child);
  KiFreeListDestroy(small);
  KiFreeListDestroy(list);
}

TEST_F(FacetMemory, ReallocationAfterAFailureMovesTheDataByHand) {
  FaMemoryCall call;
  ASSERT_EQ(ks_fa_memory_begin(&call, nullptr, "test"), 0u);
  auto *heap = static_cast<char *>(ks_fa_allocate(16));
  ASSERT_NE(heap, nullptr);
  std::memcpy(heap, "fifteen letters", 16);
  EXPECT_EQ(ks_fa_mem_error(), KtStatus{KI_STATUS_NO_MEMORY});
  char *grown = nullptr;
  {
    Scope fail(Site::allocate, 1, true);
    grown = static_cast<char *>(ks_fa_reallocate(16, heap, 48));  // the heap block is freed
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(ks_fa_mem_allocated(grown));
    EXPECT_STREQ(grown, "fifteen letters");
    char *shrunk = static_cast<char *>(ks_fa_reallocate(48, grown, 8));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(std::memcmp(shrunk, "fifteen ", 8), 0);
    EXPECT_EQ(ks_fa_reallocate(0, nullptr, 100000), nullptr);  // past the reserve
  }
  EXPECT_EQ(ks_fa_memory_end(&call), KtStatus{KI_STATUS_NO_MEMORY});
}

TEST_F(FacetMemory, ABeginWithoutMemoryLeavesNothingBehind) {
  const auto runs = ki::fault::each_failure(Site::allocate, [&](std::uint64_t) {
    FaMemoryCall call;
    const KtStatus s = ks_fa_memory_begin(&call, nullptr, "test");
    if (s == 0) {
      EXPECT_EQ(ks_fa_memory_end(&call), 0u);
    } else {
      EXPECT_EQ(s, KtStatus{KI_STATUS_NO_MEMORY});
      EXPECT_EQ(ks_fa_memory_current(), nullptr);
    }
  });
  EXPECT_GE(runs, 1u);
  FaMemoryCall call;
  EXPECT_EQ(ks_fa_memory_end(&call), KtStatus{KI_STATUS_BAD_ARG});  // never begun
}

TEST_F(FacetMemory, CallsNestOnOneThread) {
  FaMemoryCall outer, inner;
  ASSERT_EQ(ks_fa_memory_begin(&outer, nullptr, "outer"), 0u);
  void *piece = ks_fa_mem_allocate(8);
  ASSERT_EQ(ks_fa_memory_begin(&inner, nullptr, "inner"), 0u);
  EXPECT_EQ(ks_fa_memory_end(&outer), KtStatus{KI_STATUS_BAD_ARG});  // not the current one
  EXPECT_TRUE(ks_fa_mem_allocated(piece));
  EXPECT_EQ(ks_fa_deallocate(piece), 0u);
  EXPECT_EQ(ks_fa_memory_end(&inner), 0u);
  EXPECT_EQ(ks_fa_memory_current(), &outer);
  EXPECT_EQ(ks_fa_memory_end(&outer), KtStatus{KI_STATUS_NO_MEMORY});
}

// One thread runs into its reserve while the other begins, allocates, frees and
// ends a call of its own: the other's frees reach the heap, the failing one's
// reserve pieces never do, and only the failing call reports.
TEST_F(FacetMemory, ACallFailingOnOneThreadLeavesAnotherThreadsHeapAlone) {
  std::atomic<int> phase{0};
  auto wait_for = [&](int p) {
    while (phase.load() < p) std::this_thread::yield();
  };
  KtStatus failing_end = 0, other_end = 0xFFFFFFFFu;
  std::thread failing([&] {
    FaMemoryCall call;
    if (ks_fa_memory_begin(&call, nullptr, "failing") != 0) return;
    std::vector<void *> pieces;
    for (int i = 0; i < 4; ++i) pieces.push_back(ks_fa_mem_allocate(24));
    phase = 1;
    wait_for(2);
    for (void *p : pieces) ks_fa_deallocate(p);
    failing_end = ks_fa_memory_end(&call);
    phase = 3;
  });
  std::thread other([&] {
    wait_for(1);
    FaMemoryCall call;
    if (ks_fa_memory_begin(&call, nullptr, "other") != 0) return;
    for (int i = 0; i < 8; ++i) {
      void *p = ks_fa_allocate(24);
      EXPECT_FALSE(ks_fa_mem_allocated(p));
      ks_fa_deallocate(p);
    }
    phase = 2;
    wait_for(3);
    other_end = ks_fa_memory_end(&call);
  });
  failing.join();
  other.join();
  EXPECT_EQ(failing_end, KtStatus{KI_STATUS_NO_MEMORY});
  EXPECT_EQ(other_end, 0u);
}

TEST_F(FacetMemory, PartHooksRefuseRepeatsAndMissingStarts) {
  EXPECT_EQ(ks_fa_memory_initialise(), KtStatus{KI_STATUS_BAD_ARG});
  EXPECT_EQ(ks_fa_memory_purge(), 0u);
}

}  // namespace
