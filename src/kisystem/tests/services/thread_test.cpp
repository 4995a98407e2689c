// Threads, recursive and read-write locks, signals, semaphores and thread-specific
// data, exercised with real threads.

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "ki_fake_module.h"
#include "ki_kernel.h"
#include "ki_malloc_count.h"
#include "ss_internal.h"

using kitest::KernelUp;
using namespace std::chrono_literals;

namespace {

// Long enough for a thread that could get in to have done so.
constexpr auto kSettle = 100ms;

// A one-shot gate that threads wait on until the test opens it.
struct Gate {
  // Declared before the future, as members are built in declaration order and the next initializer
  // calls get_future on this promise.
  std::promise<void> promise;
  std::shared_future<void> future = promise.get_future().share();
  // A promise can be set once; a second open on the same gate would throw std::future_error.
  // Opening before a thread reaches wait is fine: the future stays ready, so a late waiter passes
  // straight through.
  void open() { promise.set_value(); }
  void wait() const { future.wait(); }
};

// Hands a callable to KiThreadCreate, which takes a plain function and a void pointer: the
// captureless lambda converts to that function and casts the pointer back to F. Only the address
// of f is passed, so the callable and everything it captures by reference must live until the
// thread is joined. No completion is given.
template <typename F> KtThread spawn(F *f) {
  return KiThreadCreate([](void *p) { (*static_cast<F *>(p))(); }, f, nullptr);
}

// ---- threads -------------------------------------------------------------------------

TEST(Threads, ActiveUntilTheLastOfTwoThreadsIsJoinedInReverseOrder) {
  KernelUp k;
  ASSERT_EQ(k.init_status, 0u);
  EXPECT_FALSE(KsThreadsActive());
  Gate gate;
  // Both threads run this one closure at the same time. It only waits on the shared future, so
  // they have nothing to race on.
  auto body = [&] { gate.wait(); };
  KtThread first = spawn(&body);
  KtThread second = spawn(&body);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(KsThreadsActive());
  gate.open();
  KtStatus st = 0;
  // The newer thread is joined first. A flag that followed just the latest thread would drop here,
  // while the older one is still unjoined.
  EXPECT_EQ(KiThreadJoin(second, &st), 0u);
  // The gate is open, so the first thread may well have finished by now. The flag goes by joins,
  // not by whether a thread is still running.
  EXPECT_TRUE(KsThreadsActive()) << "one thread is still unjoined";
  EXPECT_EQ(KiThreadJoin(first, &st), 0u);
  EXPECT_FALSE(KsThreadsActive());
}

TEST(Threads, TheFlagIsAlreadySetOnTheNewThread) {
  KernelUp k;
  // Starts at 0 and is written by the new thread alone, so a true value after the join was read on
  // that thread.
  std::atomic<KtBoolean> seen{0};
  auto body = [&] { seen = KsThreadsActive(); };
  KtThread t = spawn(&body);
  ASSERT_NE(t, nullptr);
  KiThreadJoin(t, nullptr);
  EXPECT_TRUE(seen.load());
}

// One row of the exit table: exits picks the path, code is passed to KiThreadExit on that path
// only, and joined is the status the joiner must receive. The last two rows differ just in the
// path: an explicit exit with 0 joins as 0, a plain return joins as 2.
struct ExitCase {
  const char *what;
  bool exits;
  KtStatus code;
  KtStatus joined;
};

TEST(Threads, JoinerGetsTheExitStatusOrTwoWhenTheThreadJustReturned) {
  KernelUp k;
  const ExitCase cases[] = {
      {"KiThreadExit(5)", true, 5, 5},
      {"KiThreadExit(0)", true, 0, 0},
      {"start function returns", false, 0, 2},
  };
  for (const ExitCase &c : cases) {
    // A fresh flag for each row. The thread writes it by reference and the test reads it only
    // after the join, so it needs no atomic.
    bool after_exit = false;
    auto body = [&] {
      if (c.exits) {
        KiThreadExit(c.code);
        after_exit = true;  // never reached
      }
    };
    KtThread t = spawn(&body);
    ASSERT_NE(t, nullptr) << c.what;
    // 0xDEAD is none of the expected values 5, 0 and 2, so a join that left the status unwritten
    // would fail in each row.
    KtStatus st = 0xDEAD;
    EXPECT_EQ(KiThreadJoin(t, &st), 0u) << c.what;
    EXPECT_EQ(st, c.joined) << c.what;
    EXPECT_FALSE(after_exit) << c.what;
  }
  EXPECT_FALSE(KsThreadsActive());
}

// A thread's end through KiThreadExit takes no memory, the first in the process too:
// the C library loads its unwinder for the process's first pthread_exit, and when that
// load found no memory (the render's threads short of it) the library ended the
// process. Counted from the thread's last step before KiThreadExit to the unwinding of
// that step's frame.
TEST(Threads, AThreadEndsThroughKiThreadExitWithoutTakingMemory) {
  KernelUp k;
  struct Probe {
    std::uint64_t before;
    std::uint64_t *taken;
    // Runs while the thread's stack is unwound and writes through a pointer, since the probe
    // itself is gone by the time the test looks. The subtraction leaves only what was counted
    // after the probe was built.
    ~Probe() { *taken = kitest::thread_allocations() - before; }
  };
  // All bits set, so the check for 0 also fails if the probe's destructor never runs, that is, if
  // the thread ended without unwinding its frames.
  std::uint64_t taken = ~std::uint64_t{0};
  auto body = [&] {
    // The counter is read while the probe is initialized, on the new thread and after its
    // start-up, so allocations made to get the thread going are not in the difference.
    Probe probe{kitest::thread_allocations(), &taken};
    KiThreadExit(3);
  };
  KtThread t = spawn(&body);
  ASSERT_NE(t, nullptr);
  KtStatus st = 0;
  ASSERT_EQ(KiThreadJoin(t, &st), 0u);
  EXPECT_EQ(st, 3u);
  EXPECT_EQ(taken, 0u) << "allocations from KiThreadExit to the unwinding";
}

TEST(Threads, CompletionRunsOnTheJoinerAfterTheThreadEnded) {
  KernelUp k;
  // Shared by the start function and the completion, which receive the same pointer. The first
  // sets ran; the second copies it, which shows the order of the two, and records the thread it
  // runs on.
  struct State {
    std::atomic<bool> ran{false};
    // Not atomic, unlike ran: the completion is expected on the joining thread, the same one that
    // reads this after the join.
    bool ran_when_completed = false;
    // A default-constructed id stands for no thread, so the final comparison fails if the
    // completion never ran.
    std::thread::id completed_on;
  } state;
  KtThread t = KiThreadCreate([](void *p) { static_cast<State *>(p)->ran = true; }, &state,
                              [](void *p) {
                                auto *s = static_cast<State *>(p);
                                s->ran_when_completed = s->ran;
                                s->completed_on = std::this_thread::get_id();
                              });
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
  EXPECT_TRUE(state.ran_when_completed);
  EXPECT_EQ(state.completed_on, std::this_thread::get_id());
}

TEST(Threads, BadHandlesAndExitOffAKernelThreadAreRefused) {
  KernelUp k;
  EXPECT_EQ(KiThreadCreate(nullptr, nullptr, nullptr), nullptr);
  // A refused create must not count as a thread, or the flag would stay set with nothing to join.
  EXPECT_FALSE(KsThreadsActive());
  EXPECT_EQ(KiThreadJoin(nullptr, nullptr), KI_STATUS_BAD_ARG);
  auto body = [] {};
  KtThread t = spawn(&body);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
  EXPECT_EQ(KiThreadJoin(t, nullptr), KI_STATUS_BAD_ARG) << "joined already";
  // The main thread has nobody to join it: it is not ended.
  EXPECT_EQ(KiThreadExit(5), KI_STATUS_BAD_ARG);
}

TEST(Threads, RolesOfMainRenderAndChildThreads) {
  KernelUp k;
  // The thread that brought the kernel up holds both roles at once, main and render, and is not a
  // child.
  EXPECT_EQ(KiThreadMain(), KiThreadSelf());
  EXPECT_EQ(KiThreadRender(), KiThreadSelf());
  EXPECT_FALSE(KiThreadIsChild());
  std::atomic<KtBoolean> child{0};
  std::atomic<void *> self{nullptr};
  auto body = [&] {
    child = KiThreadIsChild();
    self = KiThreadSelf();
  };
  KtThread t = spawn(&body);
  KiThreadJoin(t, nullptr);
  EXPECT_TRUE(child.load());
  EXPECT_NE(self.load(), KiThreadSelf());
  EXPECT_EQ(KiThreadBegin(), 0u);
  EXPECT_EQ(KiThreadEnd(), 0u);
}

TEST(Threads, ProcessorsAreTheCpusThisProcessMayRunOn) {
  cpu_set_t set;
  // Process id 0 means the calling thread. The expected count is the number of bits set in the
  // affinity mask, not the CPUs in the machine: pinned to 2 of 8, the answer has to be 2.
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  EXPECT_EQ(KiThreadProcessors(), static_cast<KtNat32>(CPU_COUNT(&set)));
  EXPECT_GE(KiThreadProcessors(), 1u);
}

// ---- recursive locks ---------------------------------------------------------------------

TEST(RecursiveLock, OwnerLocksThreeTimesAndMustUnlockThreeTimesBeforeAnotherGetsIn) {
  KernelUp k;
  KtThreadLockRecursive lock = KiThreadLockRecursiveCreate();
  ASSERT_NE(lock, nullptr);
  KtStatus st = 0;
  // Takes the lock to depth 3. All three calls share st, which is not checked until the end of the
  // test.
  for (int i = 0; i < 3; ++i) KiThreadLockRecursive(lock, &st);
  std::atomic<bool> inside{false};
  std::thread other([&] {
    KtStatus s = 0;
    KiThreadLockRecursive(lock, &s);
    inside = true;
    KiThreadUnlockRecursive(lock, &s);
    EXPECT_EQ(s, 0u);
  });
  // Each pass first shows that the other thread is still out, then gives up one level: the checks
  // see depths 3, 2 and 1, and only the third unlock lets the other thread in.
  for (int i = 0; i < 3; ++i) {
    // That a thread stays blocked cannot be waited for, only given time to prove false. Without
    // the pause the check could pass simply because the other thread had not started yet.
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(inside.load()) << "still held at depth " << 3 - i;
    KiThreadUnlockRecursive(lock, &st);
  }
  other.join();
  EXPECT_TRUE(inside.load());
  // An unlock that fails ORs its bits into the status, and nothing in this test clears st between
  // calls, so this single check covers all three unlocks.
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(KiThreadLockRecursiveDestroy(lock), 0u);
}

TEST(RecursiveLock, UnlockByANonOwnerOrAtDepthZeroFailsAndChangesNothing) {
  KernelUp k;
  KtThreadLockRecursive lock = KiThreadLockRecursiveCreate();
  ASSERT_NE(lock, nullptr);
  // A nonzero start value tells ORing from assigning: 0x100 with 2 ORed in is 0x102, while an
  // assignment would leave plain 2.
  KtStatus st = 0x100;
  KiThreadUnlockRecursive(lock, &st);
  EXPECT_EQ(st, 0x100u | KI_STATUS_FAIL) << "depth 0: 2 is ORed in";

  // A new variable, as st now carries the failure bits and could no longer show that the calls
  // below succeed.
  KtStatus mine = 0;
  KiThreadLockRecursive(lock, &mine);
  std::thread stranger([&] {
    KtStatus s = 0;
    KiThreadUnlockRecursive(lock, &s);
    EXPECT_EQ(s, KI_STATUS_FAIL);
  });
  stranger.join();
  // Still held by this thread: a third thread cannot get in until it unlocks.
  std::atomic<bool> inside{false};
  std::thread waiter([&] {
    KtStatus s = 0;
    KiThreadLockRecursive(lock, &s);
    inside = true;
    KiThreadUnlockRecursive(lock, &s);
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(inside.load());
  KiThreadUnlockRecursive(lock, &mine);
  waiter.join();
  EXPECT_TRUE(inside.load());
  EXPECT_EQ(mine, 0u);
  EXPECT_EQ(KiThreadLockRecursiveDestroy(lock), 0u);
}

TEST(RecursiveLock, ThreadsNestingUnderContentionExcludeEachOther) {
  KernelUp k;
  KtThreadLockRecursive lock = KiThreadLockRecursiveCreate();
  ASSERT_NE(lock, nullptr);
  long counter = 0;  // guarded by the lock only
  std::atomic<int> inside{0}, overlaps{0};
  std::vector<std::thread> threads;
  // The thread number goes into the closure by value: the loop changes t, and then ends it, while
  // the threads still run.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      KtStatus s = 0;
      for (int i = 0; i < 2000; ++i) {
        // Depth cycles through 1, 2 and 3, shifted by the thread number: at i = 0, thread 0 locks
        // once, thread 1 twice and thread 2 three times. Neighbours therefore mix different depths
        // under contention.
        const int depth = 1 + (i + t) % 3;
        for (int d = 0; d < depth; ++d) KiThreadLockRecursive(lock, &s);
        // fetch_add returns the old value, which is 0 when this thread is alone. Anything else
        // means that two threads hold the lock together.
        if (inside.fetch_add(1) != 0) ++overlaps;
        // A plain long, so two overlapping increments can lose one and leave the total short of
        // 16000.
        ++counter;
        // Must come before the unlocks. After them, the next owner could enter and still find 1
        // here, counting an overlap that never happened.
        inside.fetch_sub(1);
        for (int d = 0; d < depth; ++d) KiThreadUnlockRecursive(lock, &s);
      }
      EXPECT_EQ(s, 0u);
    });
  for (auto &t : threads) t.join();
  EXPECT_EQ(counter, 8 * 2000);
  EXPECT_EQ(overlaps.load(), 0);
  // Destroyed by its holder, a lock is released with it; a holder elsewhere keeps it.
  KtStatus s = 0;
  KiThreadLockRecursive(lock, &s);
  KiThreadLockRecursive(lock, &s);
  // Succeeds at depth 2: the holder need not unwind its levels first.
  EXPECT_EQ(KiThreadLockRecursiveDestroy(lock), 0u);
  KtThreadLockRecursive held = KiThreadLockRecursiveCreate();
  // A two-way handshake: taken holds the destroy back until the other thread owns the lock, and
  // release keeps that thread inside until the destroy has been refused.
  std::atomic<bool> taken{false}, release{false};
  std::thread holder([&] {
    KtStatus hs = 0;
    KiThreadLockRecursive(held, &hs);
    taken = true;
    while (!release) std::this_thread::yield();
    KiThreadUnlockRecursive(held, &hs);
  });
  while (!taken) std::this_thread::yield();
  EXPECT_EQ(KiThreadLockRecursiveDestroy(held), KI_STATUS_FAIL) << "held by another thread: kept";
  release = true;
  holder.join();
  // Succeeds now that the holder has unlocked and ended, which also shows that the refused destroy
  // left the lock usable.
  EXPECT_EQ(KiThreadLockRecursiveDestroy(held), 0u);
}

// ---- read-write locks ----------------------------------------------------------------------

TEST(ReadWriteLock, ReadersShareWritersWaitAndLateReadersStillEnter) {
  KernelUp k;
  KtThreadLockReadWrite lock = KiThreadLockReadWriteCreate();
  ASSERT_NE(lock, nullptr);
  KtStatus out = 0xDEAD;
  // Mode 0 is reading and 1 is writing. Unlike the recursive lock's unlock, this call assigns its
  // status: 0xDEAD in out becomes 0, with no old bits kept.
  ASSERT_EQ(KiThreadLockReadWrite(lock, 0, &out), 0u);
  EXPECT_EQ(out, 0u);
  std::promise<void> second_in;
  std::promise<void> second_may_leave;
  std::thread reader([&] {
    EXPECT_EQ(KiThreadLockReadWrite(lock, 0, nullptr), 0u);
    second_in.set_value();
    // Keeps the second read hold in place until the test says so, which the later step with one
    // remaining reader depends on.
    second_may_leave.get_future().wait();
    EXPECT_EQ(KiThreadUnlockReadWrite(lock, 0, nullptr), 0u);
  });
  // Returns only once the second reader is in, so a lock that did not share would hang here
  // instead of failing a check.
  second_in.get_future().wait();  // two readers hold it together

  std::atomic<bool> writing{false};
  std::thread writer([&] {
    EXPECT_EQ(KiThreadLockReadWrite(lock, 1, nullptr), 0u);
    writing = true;
    EXPECT_EQ(KiThreadUnlockReadWrite(lock, 1, nullptr), 0u);
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(writing.load());

  // A reader arriving while the writer waits enters at once.
  std::thread late([&] {
    EXPECT_EQ(KiThreadLockReadWrite(lock, 0, nullptr), 0u);
    EXPECT_EQ(KiThreadUnlockReadWrite(lock, 0, nullptr), 0u);
  });
  // Readers do not queue behind a waiting writer. If they did, this join would never return: the
  // late reader would wait for the writer, and the writer for this thread's own read hold.
  late.join();
  EXPECT_FALSE(writing.load());

  // Read holds go from two to one; the writer needs none.
  EXPECT_EQ(KiThreadUnlockReadWrite(lock, 0, nullptr), 0u);
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(writing.load()) << "one reader still holds it";
  second_may_leave.set_value();
  reader.join();
  writer.join();
  EXPECT_TRUE(writing.load());
  EXPECT_EQ(KiThreadLockReadWriteDestroy(lock), 0u);
}

TEST(ReadWriteLock, UnlockingAModeNotHeldIsABadArgumentAndChangesNothing) {
  KernelUp k;
  KtThreadLockReadWrite lock = KiThreadLockReadWriteCreate();
  ASSERT_NE(lock, nullptr);
  KtStatus out = 0;
  EXPECT_EQ(KiThreadUnlockReadWrite(lock, 0, &out), KI_STATUS_BAD_ARG);
  EXPECT_EQ(out, KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiThreadUnlockReadWrite(lock, 1, &out), KI_STATUS_BAD_ARG);
  // Nothing changed: a writer gets in at once and is alone.
  EXPECT_EQ(KiThreadLockReadWrite(lock, 1, &out), 0u);
  // The mode must match the hold: a read unlock is refused during a write hold, and the write
  // unlock that follows still succeeds.
  EXPECT_EQ(KiThreadUnlockReadWrite(lock, 0, nullptr), KI_STATUS_BAD_ARG) << "held for writing";
  EXPECT_EQ(KiThreadUnlockReadWrite(lock, 1, nullptr), 0u);
  EXPECT_EQ(KiThreadLockReadWrite(lock, 0, nullptr), 0u);
  EXPECT_EQ(KiThreadUnlockReadWrite(lock, 0, nullptr), 0u);

  // out was last set to 0 by the write lock above, so finding the error in it shows that the
  // status is written even for a null lock.
  EXPECT_EQ(KiThreadLockReadWrite(nullptr, 0, &out), KI_STATUS_BAD_ARG);
  EXPECT_EQ(out, KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiThreadUnlockReadWrite(nullptr, 1, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiThreadLockReadWriteDestroy(nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiThreadLockReadWriteDestroy(lock), 0u);
}

// ---- signals and simple locks ------------------------------------------------------------------

TEST(Signal, WakesAWaiterAndATimedWaitTimesOut) {
  KernelUp k;
  KtThreadLock lock = KiThreadLockCreate();
  KtThreadSignal signal = KiThreadSignalCreate();
  ASSERT_NE(lock, nullptr);
  ASSERT_NE(signal, nullptr);
  bool ready = false;  // guarded by lock
  std::thread waiter([&] {
    KtStatus s = 0;
    // The flag is tested under the lock and in a loop, so either thread may come first. If the
    // test has already signalled, ready is true and the wait is skipped; otherwise the wait gives
    // up the lock so that the test can set ready.
    KiThreadDebugLock(lock, &s);
    while (!ready) KsThreadSignalWait(signal, lock, &s);
    KiThreadDebugUnlock(lock, &s);
    EXPECT_EQ(s, 0u);
  });
  KtStatus st = 0;
  KiThreadDebugLock(lock, &st);
  // Set while holding the lock, so the change cannot fall between the waiter's test of ready and
  // its wait, where the signal would be lost.
  ready = true;
  KiThreadSignal(signal, &st);
  KiThreadDebugUnlock(lock, &st);
  waiter.join();

  KiThreadDebugLock(lock, &st);
  auto start = std::chrono::steady_clock::now();
  // The timeout is in seconds, 0.05 being 50 ms, and a return of 1 means that it ran out. The
  // elapsed check allows 5 ms of slack. A timeout is not an error: st is still expected to be 0
  // afterwards.
  EXPECT_EQ(KsThreadSignalTimedWait(signal, lock, 0.05, &st), 1u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  KiThreadSignalBroadcast(signal, &st);
  KiThreadDebugUnlock(lock, &st);
  EXPECT_EQ(st, 0u);

  KtStatus bad = 0;
  KsThreadSignalWait(nullptr, lock, &bad);
  EXPECT_EQ(bad, KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiThreadSignalDestroy(signal), 0u);
  EXPECT_EQ(KiThreadLockDestroy(lock), 0u);
}

// ---- semaphores ----------------------------------------------------------------------------------

TEST(Semaphore, ReleaseBlocksUntilAnotherThreadClaims) {
  KernelUp k;
  KtThreadSemaphore sem = KiThreadSemaphoreCreate();
  ASSERT_NE(sem, nullptr);
  std::atomic<bool> through{false};
  std::thread waiter([&] {
    // Release is the side that waits: it blocks while the count is 0 and then takes one. Claim
    // adds one and wakes it. Read with the usual meaning of these two words, the test would look
    // reversed.
    EXPECT_EQ(KiThreadSemaphoreRelease(sem), 0u);
    through = true;
  });
  std::this_thread::sleep_for(kSettle);
  EXPECT_FALSE(through.load()) << "a new semaphore has count 0";
  EXPECT_EQ(KiThreadSemaphoreClaim(sem), 0u);
  waiter.join();
  EXPECT_TRUE(through.load());

  // The count carries over: two claims let two releases through without blocking.
  EXPECT_EQ(KiThreadSemaphoreClaim(sem), 0u);
  EXPECT_EQ(KiThreadSemaphoreClaim(sem), 0u);
  // The count went from 0 to 2 with the two claims and returns to 0 with the two releases. All
  // four run on this thread, so a lost claim would block here for good.
  EXPECT_EQ(KiThreadSemaphoreRelease(sem), 0u);
  EXPECT_EQ(KiThreadSemaphoreRelease(sem), 0u);
  EXPECT_EQ(KiThreadSemaphoreClaim(nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiThreadSemaphoreDestroy(sem), 0u);
}

// ---- thread-specific data ------------------------------------------------------------------------

TEST(ThreadSpecificData, The129thKeyFailsAndADestroyedSlotIsGivenOutNext) {
  // Keys work without the kernel: with none of its keys taken, all 128 slots are free.
  std::vector<KtThreadSpecificData> keys;
  for (KtNat32 i = 0; i < KI_TSD_KEYS; ++i) {
    keys.push_back(KiThreadSpecificDataCreate());
    ASSERT_NE(keys.back(), nullptr) << "key " << i;
  }
  EXPECT_EQ(KiThreadSpecificDataCreate(), nullptr);

  // A value set through the old key does not show through the key that reuses its slot.
  KtThreadSpecificData victim = keys[10];
  int value = 0;
  ASSERT_EQ(KiThreadDebugTSDSet(victim, &value), 0u);
  EXPECT_EQ(KiThreadDebugTSDGet(victim), &value);
  EXPECT_EQ(KiThreadSpecificDataDestroy(victim), 0u);
  KtThreadSpecificData reused = KiThreadSpecificDataCreate();
  ASSERT_NE(reused, nullptr) << "the freed slot is given out";
  EXPECT_EQ(KiThreadSpecificDataCreate(), nullptr) << "and it was the only free one";
  // The old key's value was never cleared by hand, so null here shows that a reused slot does not
  // pass on what the destroyed key stored.
  EXPECT_EQ(KiThreadDebugTSDGet(reused), nullptr);
  // The list must hold live keys when the loop below destroys them. With the old handle left in
  // place, the loop would destroy that one twice and miss its replacement.
  keys[10] = reused;

  for (KtThreadSpecificData key : keys) EXPECT_EQ(KiThreadSpecificDataDestroy(key), 0u);
  EXPECT_EQ(KiThreadSpecificDataDestroy(nullptr), KI_STATUS_BAD_ARG);
  KtThreadSpecificData again = KiThreadSpecificDataCreate();
  EXPECT_NE(again, nullptr);
  KiThreadSpecificDataDestroy(again);
}

TEST(ThreadSpecificData, ValuesArePerThreadWhetherOrNotKernelThreadsRun) {
  KernelUp k;
  KtThreadSpecificData key = KiThreadSpecificDataCreate();
  ASSERT_NE(key, nullptr);
  int main_value = 0, other_value = 0;
  ASSERT_EQ(KiThreadDebugTSDSet(key, &main_value), 0u);
  ASSERT_FALSE(KsThreadsActive());

  // No kernel thread runs: another thread still has a value of its own.
  std::thread plain([&] {
    EXPECT_EQ(KiThreadDebugTSDGet(key), nullptr);
    EXPECT_EQ(KiThreadDebugTSDSet(key, &other_value), 0u);
    EXPECT_EQ(KiThreadDebugTSDGet(key), &other_value);
  });
  plain.join();
  EXPECT_EQ(KiThreadDebugTSDGet(key), &main_value);

  // While a kernel thread runs.
  std::atomic<void *> seen{&main_value};
  auto body = [&] {
    seen = KiThreadDebugTSDGet(key);
    // Overwrites the key on this thread only; the test then finds its own value unchanged after
    // the join.
    KiThreadDebugTSDSet(key, &other_value);
  };
  KtThread t = spawn(&body);
  ASSERT_NE(t, nullptr);
  KiThreadJoin(t, nullptr);
  EXPECT_EQ(seen.load(), nullptr);
  EXPECT_EQ(KiThreadDebugTSDGet(key), &main_value);

  EXPECT_EQ(KiThreadSpecificDataDestroy(key), 0u);
}

}  // namespace
