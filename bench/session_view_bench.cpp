// Reading a variable of an up-to-date session view (its requested width) a million
// times with KiEntityGetVariable (class selection, the read right, the up-to-date
// test, the view class's call-back), against a million calls of the view class's
// get-variable call-back itself through the class's slot.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "ki_bench_sesman.h"
#include "api/sn_controls.h"
#include "views/sn_session_view.h"

namespace {

constexpr int kReads = 1000000;
constexpr KtNat32 kWidth = 0xB08015u;

double smallest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

struct View {
  _KtEntity *entity = nullptr;
  KtEntityClass *cls = nullptr;

  View() {
    kibench::sesman_units();
    ks_sn_controls_initialise();
    ks_sn_view_initialise();
    ks_sn_view_update();
    entity = ks_sn_session_view_create(ks_sn_string_get_constant("view"), nullptr, nullptr, nullptr, nullptr);
    cls = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_VIEW);
    _data width = ki::data_nat32(640);
    KiEntitySetVariable(entity, kWidth, &width);
    ks_sn_entity_update_state(entity, 0, nullptr);  // up to date from here on
  }
};

View &view() {
  static View v;
  return v;
}

void BM_SessionViewGetVariable(benchmark::State &state) {
  View &v = view();
  _data value;
  long long sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) {
      KiEntityGetVariable(v.entity, kWidth, &value);
      sum += value.value.nat32;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["reads"] = kReads;
}
BENCHMARK(BM_SessionViewGetVariable)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

void BM_SessionViewGetVariableCallBack(benchmark::State &state) {
  View &v = view();
  _data value;
  long long sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kReads; ++i) {
      auto get = reinterpret_cast<KtEntityVarFunc>(v.cls->callbacks[KI_ENTITY_CB_GET_VAR]);
      benchmark::DoNotOptimize(get);
      get(v.entity, v.entity->item->data, kWidth, &value);
      sum += value.value.nat32;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["reads"] = kReads;
}
BENCHMARK(BM_SessionViewGetVariableCallBack)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

}  // namespace

BENCHMARK_MAIN();
