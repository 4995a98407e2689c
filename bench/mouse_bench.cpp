// 10^5 orbit drag steps fed to a session view as pointer events (the event state
// machine, the slot lookup, the orbit action and its view call) against 10^5 direct
// orbit calls on a view with the same angles, in a plain loop.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ki_bench_sesman.h"
#include "api/sn_controls.h"
#include "kiview.h"
#include "views/sn_mouse.h"
#include "views/sn_session_view.h"

namespace {

constexpr int kSteps = 100000;
constexpr KtNat32 kOrbit = 1;
constexpr KtNat32 kWidth = 200, kHeight = 100;

double smallest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

struct View {
  KtSessionViewData *record = nullptr;
  KtSnMouse *mouse = nullptr;

  View() {
    kibench::kernel();
    KiInstallModule(KiEntryView);
    KiSystemStart();
    kibench::sesman_units();
    ks_sn_controls_initialise();
    ks_sn_view_initialise();
    ks_sn_view_update();
    _KtEntity *e = ks_sn_session_view_create(ks_sn_string_get_constant("view"), nullptr, nullptr, nullptr, nullptr);
    record = ks_sn_session_view_data(e);
    record->render_width = kWidth;
    record->render_height = kHeight;
    record->view_copy = KiViewCreate();
    mouse = ks_sn_mouse_of(record);
    ks_sn_mouse_set_action(mouse, kSnMouseSlotDrag, kOrbit);
    if (!record->view_copy || ks_sn_mouse_set_state(mouse, 0, 0, kSnMousePress | kSnMouseButton) != 0) std::abort();
  }
};

View &view() {
  static View v;
  return v;
}

void BM_MouseOrbitDrag(benchmark::State &state) {
  View &v = view();
  for (auto _ : state) {
    ks_sn_mouse_set_state(v.mouse, 0, 0, kSnMousePress | kSnMouseButton);
    for (int i = 1; i <= kSteps; ++i) ks_sn_mouse_set_state(v.mouse, i & 1, 0, kSnMouseButton);
    ks_sn_mouse_set_state(v.mouse, kSteps & 1, 0, 0);
  }
  state.counters["steps"] = kSteps;
}
BENCHMARK(BM_MouseOrbitDrag)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

void BM_DirectOrbit(benchmark::State &state) {
  KtView w = KiViewCopy(static_cast<KtView>(view().record->view_copy));
  const KtDouble step = 180.0 / kWidth;
  for (auto _ : state) {
    for (int i = 1; i <= kSteps; ++i) KiViewOrbit(w, (i & 1) ? step : -step, 0);
  }
  KiViewDestroy(w);
  state.counters["steps"] = kSteps;
}
BENCHMARK(BM_DirectOrbit)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

}  // namespace

BENCHMARK_MAIN();
