// The kernel's start and termination when memory runs out: every allocation of a
// start failing in turn, and a termination that needs no memory at all.
//
// The C++ heap is failed through a replacement of the global operator new for this
// program: off unless a test arms it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>


#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_start_fault.h"
#include "kimemman.h"
#include "kisystem.h"
#include "ss_internal.h"

namespace {

std::atomic<bool> g_new_fails{false};
std::atomic<unsigned> g_new_calls{0};

void *allocate_or_throw(std::size_t size) {
  if (g_new_fails.load(std::memory_order_relaxed)) {
    g_new_calls.fetch_add(1, std::memory_order_relaxed);
    throw std::bad_alloc();
  }
  if (void *p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void *allocate_or_null(std::size_t size) noexcept {
  if (g_new_fails.load(std::memory_order_relaxed)) {
    g_new_calls.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  return std::malloc(size ? size : 1);
}

// Every operator new of this program fails while alive.
struct NewFails {
  NewFails() {
    g_new_calls = 0;
    g_new_fails = true;
  }
  ~NewFails() { g_new_fails = false; }
};

// A kernel with the memory module and the second stage up.
KtStatus bring_up() {
  KtStatus s = KiSystemInitialise();
  if (KI_FAILED(s)) return s;
  s |= KiInstallModule(KiEntryMemory);
  s |= KiSystemStart();
  return s;
}

// Threads, tables, trees and keys made and given back, so that their services
// have something to tear down.
void use_the_services() {
  KtThread t = KiThreadCreate([](void *) {}, nullptr, nullptr);
  if (t) KiThreadJoin(t, nullptr);
  KiHashTableDestroy(KiHashTableCreate(11));
  KtBinaryTree tree = KiBinaryTreeCreate(nullptr);
  KiBinaryTreeInsert(tree, reinterpret_cast<void *>(1), nullptr);
  KiBinaryTreeDestroy(tree);
  KtThreadSpecificData key = KiThreadSpecificDataCreate();
  KiThreadDebugTSDSet(key, &key);
  KiThreadSpecificDataDestroy(key);
}

TEST(KernelTermination, NeedsNoMemoryAndLetsNoExceptionOut) {
  ASSERT_FALSE(KI_FAILED(bring_up()));
  use_the_services();
  KtStatus s = 0xDEADu;
  {
    ki::fault::Scope heap(ki::fault::Site::allocate, 1, true);
    NewFails cxx;
    EXPECT_NO_THROW(s = KiSystemTerminate());
    EXPECT_EQ(g_new_calls.load(), 0u) << "the C++ heap was asked for memory";
    EXPECT_EQ(ki::fault::calls(ki::fault::Site::allocate), 0u) << "the system heap was asked for memory";
  }
  EXPECT_EQ(s, 0u);
  // Down for good: it comes up again from nothing.
  EXPECT_EQ(KiModuleFindIdByName("kisystem"), 0u);
  ASSERT_EQ(bring_up(), 0u);
  EXPECT_EQ(KiSystemTerminate(), 0u);
}

using kitest::leaks_found;

// KiSystemInitialise with each of its allocations failing in turn: a failure leaves
// the kernel down with nothing of it kept, and the next call starts afresh.
TEST(KernelStart, AFailedInitialiseLeavesNothingUpAndTheNextStartsAfresh) {
  std::uint64_t failed = 0;
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    const KtStatus s = KiSystemInitialise();
    ki::fault::disarm(ki::fault::Site::allocate);
    if (KI_FAILED(s)) {
      ++failed;
      EXPECT_EQ(KiSystemStart(), KI_STATUS_KERNEL_DOWN) << "allocation " << n;
      EXPECT_EQ(KiInstallModule(KiEntryMemory), KI_STATUS_KERNEL_DOWN) << "allocation " << n;
      EXPECT_EQ(KiSystemTerminate(), KI_STATUS_KERNEL_DOWN) << "allocation " << n;
    }
    // A second call brings the whole kernel up.
    EXPECT_EQ(KiSystemInitialise(), 0u) << "allocation " << n;
    EXPECT_STREQ(KiModuleString(1), "kisystem") << "allocation " << n;
    EXPECT_EQ(KiSystemTerminate(), 0u) << "allocation " << n;
  });
  EXPECT_GT(runs, 0u);
  EXPECT_GT(failed, 0u);
  EXPECT_FALSE(leaks_found());
}

// The whole life with each allocation failing in turn: whatever the start could not
// make, termination gives back everything it did make.
TEST(KernelStart, EveryAllocationOfAFullStartMayFailAndTerminationCleansUp) {
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    KtStatus s = KiSystemInitialise();
    if (KI_FAILED(s)) return;  // the test above covers this
    s = KiInstallModule(KiEntryMemory);
    s |= KiSystemStart();
    use_the_services();
    ki::fault::disarm(ki::fault::Site::allocate);
    KiSystemTerminate();
    EXPECT_EQ(KiModuleFindIdByName("kisystem"), 0u) << "allocation " << n;
    // And it starts again from nothing.
    EXPECT_EQ(bring_up(), 0u) << "allocation " << n;
    EXPECT_EQ(KiSystemTerminate(), 0u) << "allocation " << n;
  });
  EXPECT_GT(runs, 10u);
  EXPECT_FALSE(leaks_found());
}

}  // namespace

void *operator new(std::size_t size) { return allocate_or_throw(size); }
void *operator new[](std::size_t size) { return allocate_or_throw(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate_or_null(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate_or_null(size); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
