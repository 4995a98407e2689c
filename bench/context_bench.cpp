// KiContext(n) with the threads-active flag off (the master table) and on (the calling
// thread's own table), against a plain thread_local table lookup in this binary, both
// inline and behind a call as KiContext is.
//
// The kernel is brought up on a helper thread, so that the benchmark thread is not the
// master table's owner and can take a table of copies of its own, as a worker does.
#include <benchmark/benchmark.h>

#include <thread>

#include "kisystem.h"

namespace {

constexpr KtNat32 kFirstModule = 60;
constexpr KtNat32 kModules = 16;  // looked up in turn
constexpr KtNat32 kTableSize = kFirstModule + kModules;

int g_contexts[kTableSize];

// The copy shares the master context: the lookups, not the copies, are measured.
KtStatus share_copy(void *master, void **entry) {
  *entry = master;
  return 0;
}

struct Kernel {
  Kernel() {
    std::thread([] {
      KiSystemInitialise();
      KiSystemStart();
      for (KtNat32 m = kFirstModule; m < kTableSize; ++m)
        KiContextRegister(m, &g_contexts[m], share_copy, nullptr, nullptr);
    }).join();
    KiContextCopy();  // this thread's own table
  }
  ~Kernel() {
    KiContextDestroy();
    KiSystemTerminate();
  }
};

Kernel &kernel() {
  static Kernel k;
  return k;
}

// A thread made by KiThreadCreate that waits until the benchmark ends, keeping the
// threads-active flag set meanwhile.
struct ThreadsActive {
  KtThreadSemaphore done = KiThreadSemaphoreCreate();
  KtThread thread = KiThreadCreate(
      [](void *p) { KiThreadSemaphoreRelease(static_cast<KtThreadSemaphore>(p)); }, done, nullptr);
  ~ThreadsActive() {
    KiThreadSemaphoreClaim(done);
    KiThreadJoin(thread, nullptr);
    KiThreadSemaphoreDestroy(done);
  }
};

void lookups(benchmark::State &state) {
  KtNat32 i = 0;
  for (auto _ : state) {
    void *p = KiContext(kFirstModule + (i++ & (kModules - 1)));
    benchmark::DoNotOptimize(p);
  }
}

void BM_KiContextThreadsOff(benchmark::State &state) {
  kernel();
  if (KsThreadsActive()) state.SkipWithError("threads are active");
  lookups(state);
}
BENCHMARK(BM_KiContextThreadsOff);

void BM_KiContextThreadsOn(benchmark::State &state) {
  kernel();
  ThreadsActive active;
  if (!KsThreadsActive()) state.SkipWithError("threads are not active");
  if (KiContext(kFirstModule) != &g_contexts[kFirstModule]) state.SkipWithError("no own table");
  lookups(state);
}
BENCHMARK(BM_KiContextThreadsOn);

thread_local void *t_table[kTableSize];

__attribute__((noinline)) void *thread_local_lookup(KtNat32 n) { return t_table[n]; }

void fill_thread_local_table() {
  for (KtNat32 m = kFirstModule; m < kTableSize; ++m) t_table[m] = &g_contexts[m];
}

void BM_ThreadLocalTableInline(benchmark::State &state) {
  fill_thread_local_table();
  KtNat32 i = 0;
  for (auto _ : state) {
    void *p = t_table[kFirstModule + (i++ & (kModules - 1))];
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ThreadLocalTableInline);

void BM_ThreadLocalTableCall(benchmark::State &state) {
  fill_thread_local_table();
  KtNat32 i = 0;
  for (auto _ : state) {
    void *p = thread_local_lookup(kFirstModule + (i++ & (kModules - 1)));
    benchmark::DoNotOptimize(p);
  }
}
BENCHMARK(BM_ThreadLocalTableCall);

}  // namespace

BENCHMARK_MAIN();
