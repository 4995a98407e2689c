// The module record and its units, the flag-word rule, variable arrays, sorts,
// threads, locks and signals.

#include <atomic>
#include <thread>

#include "ki_fault.hpp"
#include "sn_test.h"
#include "entities/sn_tree.h"
#include "services/sn_services.h"

namespace {

using namespace sntest;

class UnitsTest : public SnTest {};

// The fixture has already started the module record and the units, so each initialise here is a
// second call. A refusal must also leave the running state alone, which is why the root is fetched
// and an entity made under it afterwards.
TEST_F(UnitsTest, EveryUnitRefusesASecondInitialise) {
  ASSERT_EQ(units.status, 0u);
  for (const Unit &u : sntest::units()) EXPECT_EQ(u.initialise(), 0x20000012u) << u.name;
  EXPECT_EQ(ks_sn_vars_initialise(), 0x20000012u);
  // The refusals changed nothing: the tree still works.
  EXPECT_NE(root(), nullptr);
  EXPECT_NE(dir("after", root()), nullptr);
}

// Only the module record is initialised, so each unit refuses its terminate because its own
// initialise has not run. The record follows the same rule: its first terminate succeeds and the
// second is refused.
TEST(UnitsLifecycle, UnitsBeforeTheirInitialiseAreRefused) {
  Kernel kernel;
  ASSERT_EQ(ks_sn_vars_initialise(), 0u);
  for (const Unit &u : sntest::units()) EXPECT_EQ(u.terminate(), 0x20000012u) << u.name;
  EXPECT_EQ(ks_sn_tree_update(), 0x20000012u);
  EXPECT_EQ(ks_sn_tree_purge(), 0x20000012u);
  EXPECT_EQ(ks_sn_vars_terminate(), 0u);
  EXPECT_EQ(ks_sn_vars_terminate(), 0x20000012u);
}

TEST(UnitsLifecycle, ExhaustedMemoryFailsCleanlyAtEveryStep) {
  Kernel kernel;
  // The units are made inside the lambda, so each run starts and ends them anew around its
  // allocation failure. A start may fail or succeed, but one that reports success must have a
  // root.
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [](std::uint64_t) {
    Units u;
    if (!KI_FAILED(u.status)) {
      // Everything that could be made works.
      EXPECT_NE(root(), nullptr);
    }
  });
  // Guards against a pass that means nothing because hardly any allocation was reached.
  EXPECT_GT(runs, 10u);
}

int g_clean_ups = 0;
void count_clean_up() { ++g_clean_ups; }

// The module record's terminate calls the clean-up function kept in it only while
// the manager flag asks for it, and clears the flag.
TEST(UnitsLifecycle, TerminateCallsTheCleanUpOnlyWhenTheFlagAsks) {
  Kernel kernel;
  // The function is stored on both passes, so the flag alone decides whether it runs.
  for (bool asked : {false, true}) {
    g_clean_ups = 0;
    ASSERT_EQ(ks_sn_vars_initialise(), 0u);
    KtSnModule *m = ks_sn_module();
    m->clean_up = count_clean_up;
    if (asked) m->manager_flags |= kSnManagerCleanUp;
    ASSERT_EQ(ks_sn_vars_terminate(), 0u);
    EXPECT_EQ(g_clean_ups, asked ? 1 : 0);
  }
}

// With the top bits 00 the value replaces the word, 01 sets its bits, 10 clears them and 11
// toggles them. So 0x7 with 0x80000005 loses bits 0 and 2 and gives 0x2, while 0x2 with 0xC0000003
// gives 0x2 ^ 0x3 = 0x1. The selecting bits are not applied themselves: clearing bit 0 of
// 0xFFFFFFFF leaves its top bits set.
TEST(Flags, TheTopTwoBitsSelectTheChange) {
  struct Case {
    KtNat32 word, value, expected;
  };
  const Case cases[] = {{0x7, 0x80000005u, 0x2},  {0x2, 0xC0000003u, 0x1}, {0xFF, 0x10, 0x10},
                        {0x1, 0x40000006u, 0x7},  {0x0, 0xC0000000u, 0x0}, {0xFFFFFFFFu, 0x80000001u, 0xFFFFFFFEu}};
  for (const Case &c : cases) {
    KtNat32 w = c.word;
    EXPECT_EQ(ks_sn_flags_set(&w, c.value), 0u);
    EXPECT_EQ(w, c.expected) << std::hex << c.word << " " << c.value;
  }
  EXPECT_EQ(ks_sn_flags_set(nullptr, 1), 0x20000012u);
}

class ArrayTest : public SnTest {
 protected:
  KtSnArray a;
  static int destroyed;
  // The elements are plain numbers that own nothing, so counting the calls is enough.
  static KtStatus destroy(void *) {
    ++destroyed;
    return 0;
  }
  void SetUp() override {
    destroyed = 0;
    ks_sn_variable_array_init(&a, sizeof(KtNat32), 6, nullptr, destroy);
  }
  // Destroys whatever the test left; SetUp zeroes the counter, so these calls do not show in the
  // next test.
  void TearDown() override { ks_sn_variable_array_resize(&a, 0, nullptr); }
  // The index must be below the count, since the answer is dereferenced unchecked.
  KtNat32 at(KtNat32 i) { return *static_cast<KtNat32 *>(ks_sn_variable_array_at(&a, i)); }
};
int ArrayTest::destroyed = 0;

TEST_F(ArrayTest, CapacityGrowsAndShrinksInSteps) {
  // Growing answers the first added element. Capacity moves in steps of 6, so 7 elements need 12.
  auto *first = static_cast<KtNat32 *>(ks_sn_variable_array_resize(&a, 7, nullptr));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(a.count, 7);
  EXPECT_EQ(a.capacity, 12);
  for (KtNat32 i = 0; i < 7; ++i) EXPECT_EQ(first[i], 0u);  // new elements are zeroed
  // Shrinking answers null as well, so null alone does not mean failure; the count tells them
  // apart.
  EXPECT_EQ(ks_sn_variable_array_resize(&a, 2, nullptr), nullptr);
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.capacity, 6);
  EXPECT_EQ(destroyed, 5);  // the removed elements
  const KtNat32 v = 42;
  // A count of -1 appends one element, filled from the value passed.
  auto *added = static_cast<KtNat32 *>(ks_sn_variable_array_resize(&a, -1, &v));
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(a.count, 3);
  EXPECT_EQ(*added, 42u);
  EXPECT_EQ(ks_sn_variable_array_resize(&a, 3, nullptr), nullptr);  // equal counts: nothing
  EXPECT_EQ(a.count, 3);
}

TEST_F(ArrayTest, RemoveMovesTheRestDown) {
  for (KtNat32 v : {1u, 2u, 3u}) ks_sn_variable_array_resize(&a, -1, &v);
  KtNat32 out = 0;
  EXPECT_EQ(ks_sn_variable_array_remove(&a, 0, &out), 0u);
  EXPECT_EQ(out, 1u);
  EXPECT_EQ(destroyed, 0);  // copied out, not destroyed
  // The array is now {2, 3}, so index 1 is the 3; with nowhere to copy it, it is destroyed.
  EXPECT_EQ(ks_sn_variable_array_remove(&a, 1, nullptr), 0u);
  EXPECT_EQ(destroyed, 1);
  ASSERT_EQ(a.count, 1);
  EXPECT_EQ(at(0), 2u);
  EXPECT_EQ(ks_sn_variable_array_remove(&a, 1, nullptr), 0x20000012u);
}

TEST_F(ArrayTest, AGrowthThatCannotBeMadeLeavesTheArray) {
  const KtNat32 v = 5;
  ks_sn_variable_array_resize(&a, -1, &v);
  ki::fault::Scope fail(ki::fault::Site::allocate, 1);
  // Twenty elements do not fit the capacity of 6, so this growth has to allocate.
  EXPECT_EQ(ks_sn_variable_array_resize(&a, 20, nullptr), nullptr);
  EXPECT_EQ(a.count, 1);
  EXPECT_EQ(a.capacity, 6);
  EXPECT_EQ(at(0), 5u);
}

// As a signed number 0xFFFFFFFF would be -1 and sort first; here it must come last in ascending
// order. The third argument is 1 for ascending and 0 for descending.
TEST(Sorts, UnsignedValuesInBothDirections) {
  KtNat32 values[] = {0xFFFFFFFFu, 1, 7, 3};
  EXPECT_EQ(ks_sn_utils_sort_ints_array(values, 4, 1), 3);
  EXPECT_EQ(values[0], 1u);
  EXPECT_EQ(values[3], 0xFFFFFFFFu);
  ks_sn_utils_sort_ints_array(values, 4, 0);
  EXPECT_EQ(values[0], 0xFFFFFFFFu);
  EXPECT_EQ(values[3], 1u);
  KtDouble reals[] = {2.5, -1.0, 0.5};
  EXPECT_EQ(ks_sn_utils_sort_real_array(reals, 3, 1), 2);
  EXPECT_EQ(reals[0], -1.0);
  EXPECT_EQ(reals[2], 2.5);
}

class LockTest : public SnTest {};

TEST_F(LockTest, ARecursiveLockIsReleasedByItsOwnerOnly) {
  KtSnLock *lock = ks_sn_lock_create(1);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(ks_sn_lock(lock), 0u);
  EXPECT_EQ(ks_sn_lock(lock), 0u);
  std::atomic<int> stage{0};
  // A plain variable is enough: it is written before the atomic stage becomes 1 and read only
  // after that is seen.
  KtStatus foreign_unlock = 0;
  std::thread other([&] {
    foreign_unlock = ks_sn_unlock(lock);  // not the owner: refused, nothing changes
    stage = 1;
    EXPECT_EQ(ks_sn_lock(lock), 0u);  // waits for the owner's last unlock
    stage = 2;
    EXPECT_EQ(ks_sn_unlock(lock), 0u);
  });
  while (stage.load() < 1) std::this_thread::yield();
  EXPECT_EQ(foreign_unlock, 2u);
  // The first of two unlocks for the two locks above, so the other thread must go on waiting.
  EXPECT_EQ(ks_sn_unlock(lock), 0u);
  // Gives the other thread time to get through if the lock had been released too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(stage.load(), 1);  // still held once
  EXPECT_EQ(ks_sn_unlock(lock), 0u);
  other.join();
  EXPECT_EQ(stage.load(), 2);
  EXPECT_EQ(ks_sn_lock_destroy(lock), 0u);
}

TEST_F(LockTest, KindsAndNullLocks) {
  // Kind 0 is a simple lock and 1 a recursive one; other kinds, such as 2, are refused.
  EXPECT_EQ(ks_sn_lock_create(2), nullptr);
  EXPECT_EQ(ks_sn_lock(nullptr), 0x20000012u);
  EXPECT_EQ(ks_sn_unlock(nullptr), 0x20000012u);
  EXPECT_EQ(ks_sn_lock_destroy(nullptr), 0x20000012u);
  KtSnLock *simple = ks_sn_lock_create(0);
  KtSnLock *recursive = ks_sn_lock_create(1);
  KtSnSignal *signal = ks_sn_signal_create();
  ASSERT_NE(signal, nullptr);
  EXPECT_EQ(ks_sn_signal_wait(recursive, signal), 0x20000012u);  // only simple locks wait
  // Signalling with nobody waiting is no error.
  EXPECT_EQ(ks_sn_signal(signal), 0u);
  EXPECT_EQ(ks_sn_signal_destroy(signal), 0u);
  EXPECT_EQ(ks_sn_lock_destroy(simple), 0u);
  EXPECT_EQ(ks_sn_lock_destroy(recursive), 0u);
}

TEST_F(LockTest, ASignalWakesAWaiter) {
  KtSnLock *lock = ks_sn_lock_create(0);
  KtSnSignal *signal = ks_sn_signal_create();
  // Read and written only under the lock, so it needs no atomic.
  bool ready = false;
  // The flag is tested before each wait, so a signal sent before this thread gets here is not
  // missed, and a wake without the flag set just waits again.
  std::thread waiter([&] {
    ks_sn_lock(lock);
    while (!ready) EXPECT_EQ(ks_sn_signal_wait(lock, signal), 0u);
    ks_sn_unlock(lock);
  });
  // Makes it likely that the waiter is already waiting; the result does not depend on it.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ks_sn_lock(lock);
  ready = true;
  ks_sn_signal(signal);
  ks_sn_unlock(lock);
  // The waiter uses the lock and the signal until it ends, so both are destroyed only after the
  // join.
  waiter.join();
  ks_sn_signal_destroy(signal);
  ks_sn_lock_destroy(lock);
}

class ThreadTest : public SnTest {
 protected:
  static void exit_with(void *value) { ks_sn_thread_exit(static_cast<KtStatus>(reinterpret_cast<uintptr_t>(value))); }
  static void returns(void *) {}
};

TEST_F(ThreadTest, TheJoinerLearnsHowTheThreadEnded) {
  struct Case {
    KtThreadStartFunc function;
    uintptr_t value;
    KtStatus expected;
  };
  // Only an explicit exit with 0 counts as success. Exiting with 5 and returning without an exit
  // give the joiner the same failure, so the thread's own code does not reach it.
  const Case cases[] = {{exit_with, 0, 0}, {exit_with, 5, 0x20000022u}, {returns, 0, 0x20000022u}};
  for (const Case &c : cases) {
    KtSnThreadHandle *h = ks_sn_thread_create(c.function, reinterpret_cast<void *>(c.value));
    ASSERT_NE(h, nullptr);
    // Starts at a value no case expects, so a join that left it unwritten would fail the test.
    KtStatus status = 1;
    EXPECT_EQ(ks_sn_thread_join(h, &status), 0u);
    EXPECT_EQ(status, c.expected) << c.value;
  }
}

TEST_F(ThreadTest, IdsAndRefusedThreads) {
  EXPECT_EQ(ks_sn_thread_get_id(), 0u);
  KtNat32 other = 9;
  // A thread not made by the session manager answers 2, while the test's main thread answers 0.
  std::thread t([&] { other = ks_sn_thread_get_id(); });
  t.join();
  EXPECT_EQ(other, 2u);
  // Armed after the std::thread above has finished, so only the creation below meets the failure.
  ki::fault::Scope fail(ki::fault::Site::thread_create, 1);
  EXPECT_EQ(ks_sn_thread_create(returns, nullptr), nullptr);
  EXPECT_GE(ks_sn_thread_num_of_processors(), 1u);
}

}  // namespace
