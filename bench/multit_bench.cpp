// Rows of a 4096 x 4096 RGB image made on N worker threads and handed to one
// consumer: through a farm of the multithreading module (stripe packets out, rows
// back over the farmer's channel), and through a plain std::mutex /
// std::condition_variable queue of row copies. Both runs start their threads for
// every image and pass the same bytes.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ki_support.hpp"
#include "kimemman.h"
#include "kimultit.h"

namespace {

// Each image is one benchmark iteration: the farm run hands stripes to packet_handler on the
// worker threads and gets rows back in farmer_handler, while the std run shares stripes through an
// atomic counter and returns rows through RowQueue. The farm callbacks reach the current tally
// through g_run, which BM_FarmChannels sets before the farm begins. Both consumers fold every row
// into a checksum, so the row data is really read.
constexpr KtInt32 kWidth = 4096, kHeight = 4096;
// 4096 pixels of 3 bytes make 12288 bytes a row, and 4096 rows make 50331648 bytes an image, the
// figure both runs report as throughput.
constexpr KtNat32 kRowBytes = kWidth * 3;
// Rows handed out at a time in both runs: 4096 / 16 gives 256 stripes an image.
constexpr KtInt32 kStripe = 16;

// What a worker "renders": a row filled from its number.
inline void make_row(unsigned char *row, KtInt32 y) { std::memset(row, y & 0xFF, kRowBytes); }

// What the consumer does with a row.
inline unsigned consume(const unsigned char *row) { return row[0] + row[kRowBytes - 1]; }

/* ---- the farm ------------------------------------------------------------------------------- */

struct FarmRun {
  std::atomic<KtNat32> rows{0};
  unsigned checksum = 0;
};
// Points at a local of the benchmark loop, so it is valid only until that iteration ends.
FarmRun *g_run = nullptr;

KtStatus packet_handler(KtInt32, void *data, void *) {
  KtMultiThreadSubImage p;
  // Copied into a local, so nothing is assumed about the alignment of the packet's address.
  std::memcpy(&p, data, sizeof p);
  // One buffer per worker thread, allocated at its first packet and overwritten by the next row as
  // soon as the output call returns.
  thread_local std::vector<unsigned char> row(kRowBytes);
  KtStatus s = 0;
  // Both bounds are inclusive: 16 to 31 is sixteen rows.
  for (KtInt32 y = p.first_y; y <= p.last_y; ++y) {
    make_row(row.data(), y);
    // Statuses are ORed, so a failed row marks the packet but the remaining rows are still sent.
    s |= KiMultiThreadWorkerOutput(y, row.data(), kRowBytes);
  }
  return s;
}

void thread_fn() {
  KtStatus s = KiMultiThreadWorkerBegin(nullptr, nullptr);
  // The worker loop runs while the arguments are evaluated, hence before the end call, which
  // receives the combined status.
  KiMultiThreadWorkerEnd(nullptr, nullptr, s | KiMultiThreadWorker(packet_handler, nullptr));
}

KtStatus farmer_handler(KtInt32 code, void *data, void *) {
  if (code >= 0) {
    // Row 300 is filled with 300 & 255 = 44, so it adds 88.
    g_run->checksum += consume(static_cast<unsigned char *>(data));
    ++g_run->rows;
  }
  return 0;
}

struct Kernel {
  Kernel(KtInt32 threads) {
    KiSystemInitialise();
    _data warnings = ki::data_nat32(KI_STATUS_ERROR | KI_STATUS_WARNING);  // no start-up chatter
    KiControlSet(KI_CTL_SEVERITY_MASK, &warnings);
    KiInstallModule(KiEntryMemory);
    KiSystemStart();
    KiInstallModule(KiEntryMultiThread);
    KiSystemStart();
    _data n = ki::data_int32(threads);
    KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &n);
    _data h = ki::data_nat32(kStripe);
    KiControlSet(KI_CONTROL_MULTITHREAD_STRIPE_HEIGHT, &h);
  }
  // Ends the system with the benchmark function, so every thread count starts from a newly
  // initialised kernel.
  ~Kernel() { KiSystemTerminate(); }
};

void BM_FarmChannels(benchmark::State &state) {
  const auto workers = static_cast<KtInt32>(state.range(0));
  Kernel kernel(workers);
  KtMultiThreadSubImage area{0, kWidth - 1, 0, kHeight - 1};
  KtMultiThreadTask task = KiMultiThreadTaskImageHStripe(&area);
  for (auto _ : state) {
    FarmRun run;
    g_run = &run;
    KtStatus s = KiMultiThreadBegin(task);
    s |= KiMultiThreadFarmerBegin(thread_fn);
    s |= KiMultiThreadFarmer(farmer_handler, nullptr);
    s |= KiMultiThreadFarmerEnd();
    s |= KiMultiThreadEnd();
    KiMultiThreadTaskReset(task);
    // A nonzero status from any step, or a row count other than 4096, voids the result.
    if (s || run.rows != static_cast<KtNat32>(kHeight)) state.SkipWithError("the farm lost rows");
    benchmark::DoNotOptimize(run.checksum);
  }
  KiMultiThreadTaskDestroy(task);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRowBytes) * kHeight);
}

/* ---- the std reference -------------------------------------------------------------------------- */

struct RowQueue {
  std::mutex lock;
  std::condition_variable not_empty;
  std::deque<std::pair<KtInt32, std::vector<unsigned char>>> rows;

  void push(KtInt32 y, const unsigned char *row) {
    // The 12288 bytes are copied before the lock is taken, so other workers and the consumer are
    // not held up by it.
    std::vector<unsigned char> copy(row, row + kRowBytes);
    {
      std::lock_guard<std::mutex> hold(lock);
      rows.emplace_back(y, std::move(copy));
    }
    not_empty.notify_one();
  }
  std::pair<KtInt32, std::vector<unsigned char>> pop() {
    std::unique_lock<std::mutex> hold(lock);
    // The predicate covers spurious wake-ups and rows pushed before the wait began.
    not_empty.wait(hold, [this] { return !rows.empty(); });
    auto r = std::move(rows.front());
    rows.pop_front();
    return r;
  }
};

void BM_StdMutexQueue(benchmark::State &state) {
  const auto workers = static_cast<int>(state.range(0));
  for (auto _ : state) {
    RowQueue queue;
    std::atomic<KtInt32> next_stripe{0};
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
      threads.emplace_back([&] {
        std::vector<unsigned char> row(kRowBytes);
        for (;;) {
          // Each stripe goes to exactly one thread: 0, 16, up to 4080. A thread that draws 4096 or
          // more stops.
          KtInt32 first = next_stripe.fetch_add(kStripe);
          if (first >= kHeight) return;
          for (KtInt32 y = first; y < first + kStripe && y < kHeight; ++y) {
            make_row(row.data(), y);
            queue.push(y, row.data());
          }
        }
      });
    unsigned checksum = 0;
    // Exactly one pop per row, so the loop cannot block once all are made; the sum does not depend
    // on arrival order.
    for (KtInt32 n = 0; n < kHeight; ++n) checksum += consume(queue.pop().second.data());
    // The threads hold references to queue and next_stripe, so they must finish before those go
    // out of scope.
    for (auto &t : threads) t.join();
    benchmark::DoNotOptimize(checksum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kRowBytes) * kHeight);
}

// Wall-clock time is used because the rows are made on other threads, which the main thread's CPU
// time leaves out.
BENCHMARK(BM_FarmChannels)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdMutexQueue)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
