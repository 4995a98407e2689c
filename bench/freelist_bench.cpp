// Free-list allocate/free of 16-256 byte items in batches of 64 (allocate the
// batch, touch every item, free it): one thread; 8 threads each on a child list
// of one parent; 8 threads on one locked list. Anchors in the same binary: glibc
// malloc/free and std::pmr::unsynchronized_pool_resource (one per thread; for the
// shared case, one behind a std::mutex). Also the list lock against the other
// locks of the system (the recursive lock against std::recursive_mutex), and the
// cost of the hook dispatch.
//
// Items per second counts allocations (each with its free).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory_resource>
#include <mutex>

#include "ki_bench_kernel.h"
#include "ki_freelist.h"
#include "kimemman.h"
#include "kisystem.h"
#include "memory/ss_freelist.h"

namespace {

// This many items are live at once, so a batch holds 64 blocks before the first one goes back.
constexpr int kBatch = 64;
constexpr KtNat32 kSizes[] = {16, 64, 256};

// Only main adds entries, before any benchmark thread exists. The threads then just look sizes up
// with at(), so the map needs no lock, but a size missing from kSizes would throw.
std::map<KtNat32, KtFreeList> g_shared;  // one locked list per size, made in main

// The timed loop shared by the allocator benchmarks. The allocator comes in as two callables, and
// release also gets the size because the pmr pools need it to free a block.
template <typename Alloc, typename Free>
void run_batches(benchmark::State &state, Alloc &&alloc, Free &&release) {
  const KtNat32 size = static_cast<KtNat32>(state.range(0));
  void *items[kBatch];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      items[i] = alloc(size);
      // Writes the last byte, so the block must be non-null and really size bytes long: for 16 the
      // store goes to byte 15.
      static_cast<char *>(items[i])[size - 1] = static_cast<char>(i);
    }
    // Makes the compiler assume the stored bytes are read, so it cannot drop the writes as dead
    // before the blocks are released.
    benchmark::ClobberMemory();
    // Blocks go back in the order they were handed out, the oldest first.
    for (int i = 0; i < kBatch; ++i) release(items[i], size);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

/* ---- one thread ---- */

void BM_FreeList(benchmark::State &state) {
  KtFreeList list = KiFreeListCreate(KI_ID(99, 1), static_cast<KtNat32>(state.range(0)));
  run_batches(state, [list](KtNat32) { return KiFreeListAllocate(list); },
              [list](void *p, KtNat32) { KiFreeListDeallocate(list, p); });
  KiFreeListDestroy(list);
}

void BM_FreeListUnlocked(benchmark::State &state) {
  KtFreeList list = KiFreeListCreate(KI_ID(99, 2), static_cast<KtNat32>(state.range(0)));
  // Set before the first allocation, so the whole run uses one mode. Apart from the id, this call
  // is the only difference from BM_FreeList, which leaves the two results directly comparable.
  KiFreeListThreadSafetySet(list, 1);
  run_batches(state, [list](KtNat32) { return KiFreeListAllocate(list); },
              [list](void *p, KtNat32) { KiFreeListDeallocate(list, p); });
  KiFreeListDestroy(list);
}

// The default functions called directly: what the hook dispatch costs.
void BM_FreeListNoHook(benchmark::State &state) {
  KtFreeList list = KiFreeListCreate(KI_ID(99, 3), static_cast<KtNat32>(state.range(0)));
  // Only the calls inside the timed loop bypass the hook; the list is still created and destroyed
  // through the Ki functions.
  run_batches(state, [list](KtNat32) { return ks_ss_free_list_allocate(list); },
              [list](void *p, KtNat32) { ks_ss_free_list_deallocate(list, p); });
  KiFreeListDestroy(list);
}

void BM_FreeListNoHookUnlocked(benchmark::State &state) {
  KtFreeList list = KiFreeListCreate(KI_ID(99, 4), static_cast<KtNat32>(state.range(0)));
  KiFreeListThreadSafetySet(list, 1);
  run_batches(state, [list](KtNat32) { return ks_ss_free_list_allocate(list); },
              [list](void *p, KtNat32) { ks_ss_free_list_deallocate(list, p); });
  KiFreeListDestroy(list);
}

void BM_Malloc(benchmark::State &state) {
  run_batches(state, [](KtNat32 size) { return std::malloc(size); }, [](void *p, KtNat32) { std::free(p); });
}

void BM_PmrUnsynchronizedPool(benchmark::State &state) {
  // A local of the benchmark function, which the library enters once per thread, so the 8-thread
  // run gets 8 separate pools and needs no lock. Deallocation must repeat the size and alignment
  // given to allocate.
  std::pmr::unsynchronized_pool_resource pool;
  run_batches(state, [&pool](KtNat32 size) { return pool.allocate(size, alignof(void *)); },
              [&pool](void *p, KtNat32 size) { pool.deallocate(p, size, alignof(void *)); });
}

/* ---- 8 threads, each on its own ---- */

void BM_FreeListChildPerThread(benchmark::State &state) {
  // Each thread makes its own child of the one parent for this size, outside the timed loop, and
  // destroys it after its last batch has been released.
  KtFreeList child = KiFreeListChildCreate(g_shared.at(static_cast<KtNat32>(state.range(0))));
  run_batches(state, [child](KtNat32) { return KiFreeListAllocate(child); },
              [child](void *p, KtNat32) { KiFreeListDeallocate(child, p); });
  KiFreeListChildDestroy(child);
}

/* ---- 8 threads on one list ---- */

void BM_FreeListSharedLocked(benchmark::State &state) {
  KtFreeList list = g_shared.at(static_cast<KtNat32>(state.range(0)));
  run_batches(state, [list](KtNat32) { return KiFreeListAllocate(list); },
              [list](void *p, KtNat32) { KiFreeListDeallocate(list, p); });
}

// Guards the pool behind g_pool, which has no locking of its own. It is taken for each single
// call, not for a batch, so batches of different threads interleave as they do on the shared free
// list.
std::mutex g_pool_lock;
std::pmr::unsynchronized_pool_resource *g_pool = nullptr;

void BM_PmrPoolSharedMutex(benchmark::State &state) {
  run_batches(
      state,
      [](KtNat32 size) {
        std::lock_guard<std::mutex> hold(g_pool_lock);
        return g_pool->allocate(size, alignof(void *));
      },
      [](void *p, KtNat32 size) {
        std::lock_guard<std::mutex> hold(g_pool_lock);
        g_pool->deallocate(p, size, alignof(void *));
      });
}

void sizes(benchmark::internal::Benchmark *b) {
  for (KtNat32 s : kSizes) b->Arg(s);
}

BENCHMARK(BM_FreeList)->Apply(sizes);
BENCHMARK(BM_FreeListUnlocked)->Apply(sizes);
BENCHMARK(BM_FreeListNoHook)->Apply(sizes);
BENCHMARK(BM_FreeListNoHookUnlocked)->Apply(sizes);
BENCHMARK(BM_Malloc)->Apply(sizes);
BENCHMARK(BM_PmrUnsynchronizedPool)->Apply(sizes);

// Wall time is used for the threaded runs because a thread asleep on a lock burns no CPU time, and
// CPU time would hide the waiting.
BENCHMARK(BM_FreeListChildPerThread)->Apply(sizes)->Threads(8)->UseRealTime();
BENCHMARK(BM_Malloc)->Apply(sizes)->Threads(8)->UseRealTime();
BENCHMARK(BM_PmrUnsynchronizedPool)->Apply(sizes)->Threads(8)->UseRealTime();

BENCHMARK(BM_FreeListSharedLocked)->Apply(sizes)->Threads(8)->UseRealTime();
BENCHMARK(BM_PmrPoolSharedMutex)->Apply(sizes)->Threads(8)->UseRealTime();

/* ---- locks: one lock/unlock pair around an increment ---- */

long g_counter = 0;

// One lock for all threads. g_counter is a plain long, so its increment must stay between lock and
// unlock. The lock benchmarks can share the counter although each takes its own lock, because they
// run one after another.
KsFreeListLock g_list_lock;
void BM_LockFreeListLock(benchmark::State &state) {
  for (auto _ : state) {
    g_list_lock.lock();
    benchmark::DoNotOptimize(++g_counter);
    g_list_lock.unlock();
  }
}

std::mutex g_std_mutex;
void BM_LockStdMutex(benchmark::State &state) {
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(g_std_mutex);
    benchmark::DoNotOptimize(++g_counter);
  }
}

KtThreadLockRecursive g_recursive = nullptr;
void BM_LockKernelRecursive(benchmark::State &state) {
  KtStatus s = 0;
  for (auto _ : state) {
    KiThreadLockRecursive(g_recursive, &s);
    benchmark::DoNotOptimize(++g_counter);
    KiThreadUnlockRecursive(g_recursive, &s);
  }
}

// The recursive lock taken again while held, as nested entry points take it.
void BM_LockKernelRecursiveNested(benchmark::State &state) {
  KtStatus s = 0;
  for (auto _ : state) {
    // The second call finds the lock already held by this thread, and only the second unlock lets
    // other threads in. The time over BM_LockKernelRecursive is therefore the cost of the inner
    // pair.
    KiThreadLockRecursive(g_recursive, &s);
    KiThreadLockRecursive(g_recursive, &s);
    benchmark::DoNotOptimize(++g_counter);
    KiThreadUnlockRecursive(g_recursive, &s);
    KiThreadUnlockRecursive(g_recursive, &s);
  }
}

// The anchor of the recursive lock.
std::recursive_mutex g_std_recursive;
void BM_LockStdRecursiveMutex(benchmark::State &state) {
  for (auto _ : state) {
    std::lock_guard<std::recursive_mutex> hold(g_std_recursive);
    benchmark::DoNotOptimize(++g_counter);
  }
}

void BM_LockStdRecursiveMutexNested(benchmark::State &state) {
  for (auto _ : state) {
    std::lock_guard<std::recursive_mutex> outer(g_std_recursive);
    std::lock_guard<std::recursive_mutex> inner(g_std_recursive);
    benchmark::DoNotOptimize(++g_counter);
  }
}

KtThreadLock g_simple = nullptr;
void BM_LockKernelSimple(benchmark::State &state) {
  KtStatus s = 0;
  for (auto _ : state) {
    KiThreadDebugLock(g_simple, &s);
    benchmark::DoNotOptimize(++g_counter);
    KiThreadDebugUnlock(g_simple, &s);
  }
}

// Each lock is timed twice: with 1 thread, where nobody competes for it, and with 8 threads
// contending.
BENCHMARK(BM_LockFreeListLock)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LockStdMutex)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LockKernelRecursive)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LockStdRecursiveMutex)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LockKernelRecursiveNested)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LockStdRecursiveMutexNested)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_LockKernelSimple)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  kibench::kernel();
  // The offset 0x100 keeps these ids apart from the 1 to 4 used above: size 16 gives 0x110, 64
  // gives 0x140 and 256 gives 0x200.
  for (KtNat32 s : kSizes) g_shared[s] = KiFreeListCreate(KI_ID(99, 0x100 + s), s);
  // Lives on main's stack, so it outlasts every run that reaches it through g_pool.
  std::pmr::unsynchronized_pool_resource pool;
  g_pool = &pool;
  g_recursive = KiThreadLockRecursiveCreate();
  g_simple = KiThreadLockCreate();

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  KiThreadLockRecursiveDestroy(g_recursive);
  KiThreadLockDestroy(g_simple);
  g_pool = nullptr;
  return 0;
}
