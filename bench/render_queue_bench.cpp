// The render queue. 10^4 pushes on a suspended queue holding one waiting update of
// each of 10^3 views (each push of a standard update drops the view's waiting entry
// and puts the new one in its place among the priorities), against the same removals
// and insertions on a std::multimap keyed by priority. And the hand-over of one
// queued update to the worker and back (push with WAIT of a view whose renderer does
// nothing), against the same update run at once on the caller's thread and against a
// bare condition-variable round trip between two threads.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines; the hand-over is the queued update less the update run at once.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "ki_bench_sesman.h"
#include "kidriver.h"
#include "kishaddb.h"
#include "kiview.h"
#include "api/sn_controls.h"
#include "sn_entry.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"
#include "views/sn_render_queue.h"

namespace {

double smallest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

using kibench::no_renderer;
using kibench::quiet;
using kibench::quiet_driver;


constexpr int kViews = 1000, kPushes = 10000;
constexpr KtNat32 kStandard = KI_SESSION_VIEW_UPDATE_STANDARD, kQueue = KI_SESSION_VIEW_UPDATE_QUEUE,
                  kWait = KI_SESSION_VIEW_UPDATE_WAIT;
constexpr KtNat32 kEnable = 0, kDisable = 1, kSuspend = 2, kResume = 3, kRemove = 7;

// The priority of the k-th push: spread over the eight levels.
KtNat32 priority_of(int k) { return static_cast<KtNat32>((k * 5 + k / 7) % 8); }
// The view of the k-th push: a stride through all of them.
int view_of(int k) { return (k * 379) % kViews; }

struct World {
  _KtEntity *session = nullptr;
  std::vector<_KtEntity *> entities;
  std::vector<KtSessionViewData *> views;
  _KtDriver *driver = nullptr;

  World() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(no_renderer);
    KiSystemStart();
    kibench::sesman_units();
    ks_sn_notify_set_handler(nullptr, quiet);  // the application says nothing
    ks_sn_controls_initialise();
    ks_sn_view_initialise();
    ks_sn_view_update();
    ks_sn_queue_initialise();
    session = ks_sn_session_create("S", nullptr);
    ks_sn_session_set(session);
    driver = KiDriverCreate(quiet_driver);
    KiDriverSet(driver);
    for (int i = 0; i < kViews; ++i) {
      _KtEntity *e = ks_sn_session_view_create(ks_sn_string_get_constant("view"), session, nullptr, nullptr, nullptr);
      KtSessionViewData *v = ks_sn_session_view_data(e);
      _data d = ki::data_ptr(driver);
      KiEntitySetVariable(e, 0xB08017u, &d);
      v->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE | KI_SESSION_VIEW_NO_DEFAULT_LIGHTS;
      v->view_copy = KiViewCreate();
      v->width = 8;
      v->height = 8;
      ks_sn_render_method_assign_execute(&v->std_method, 0xC0003u);
      entities.push_back(e);
      views.push_back(v);
    }
  }
  KtStatus push(int view, KtNat32 flags) { return ks_sn_render_queue_push(views[view], flags); }
};

World &world() {
  static World w;
  return w;
}

// 10^4 pushes of standard updates on the suspended queue of 10^3 waiting entries.
void BM_QueuePushesOnASuspendedQueue(benchmark::State &state) {
  World &w = world();
  ks_sn_render_queue_action(kEnable, nullptr);
  ks_sn_render_queue_action(kSuspend, nullptr);
  for (int i = 0; i < kViews; ++i) w.push(i, kStandard | kQueue | KI_SESSION_VIEW_UPDATE_PRIORITY(priority_of(i)));
  for (auto _ : state) {
    for (int k = 0; k < kPushes; ++k)
      benchmark::DoNotOptimize(
          w.push(view_of(k), kStandard | kQueue | KI_SESSION_VIEW_UPDATE_PRIORITY(priority_of(k + kViews))));
  }
  _data every = ki::data_ptr(nullptr);
  ks_sn_render_queue_action(kRemove, &every);
  ks_sn_render_queue_action(kResume, nullptr);
  ks_sn_render_queue_action(kDisable, nullptr);
  state.counters["pushes"] = kPushes;
}
BENCHMARK(BM_QueuePushesOnASuspendedQueue)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

// The anchor: the same removals and insertions on a multimap by priority (a view's
// entry found through the iterator kept for it).
void BM_MultimapPushes(benchmark::State &state) {
  std::multimap<KtNat32, int> queue;
  std::vector<std::multimap<KtNat32, int>::iterator> at(kViews);
  for (int i = 0; i < kViews; ++i) at[i] = queue.emplace(priority_of(i), i);
  for (auto _ : state) {
    for (int k = 0; k < kPushes; ++k) {
      const int v = view_of(k);
      queue.erase(at[v]);
      at[v] = queue.emplace(priority_of(k + kViews), v);
    }
    benchmark::DoNotOptimize(queue.size());
  }
  state.counters["pushes"] = kPushes;
}
BENCHMARK(BM_MultimapPushes)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

// One update run at once (the queue disabled) on the caller's thread.
void BM_UpdateAtOnce(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) benchmark::DoNotOptimize(w.push(0, kStandard | kQueue | kWait));
}
BENCHMARK(BM_UpdateAtOnce)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", smallest);

// The same update handed to the worker, the caller waiting for its end.
void BM_UpdateQueued(benchmark::State &state) {
  World &w = world();
  ks_sn_render_queue_action(kEnable, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(w.push(0, kStandard | kQueue | kWait));
  ks_sn_render_queue_action(kDisable, nullptr);
}
BENCHMARK(BM_UpdateQueued)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", smallest);

// The anchor: a request handed to another thread and its answer waited for, through
// one mutex and two condition variables.
void BM_ConditionVariableRoundTrip(benchmark::State &state) {
  std::mutex lock;
  std::condition_variable asked, answered;
  bool request = false, answer = false, stop = false;
  std::thread other([&] {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      asked.wait(hold, [&] { return request || stop; });
      if (stop) return;
      request = false;
      answer = true;
      answered.notify_one();
    }
  });
  for (auto _ : state) {
    std::unique_lock<std::mutex> hold(lock);
    request = true;
    asked.notify_one();
    answered.wait(hold, [&] { return answer; });
    answer = false;
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    stop = true;
  }
  asked.notify_one();
  other.join();
}
BENCHMARK(BM_ConditionVariableRoundTrip)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", smallest);

}  // namespace

BENCHMARK_MAIN();
