// Toggling 10,000 primitives in a held list of 100,000 with the session manager's
// list edit (the toggled ones are taken out and put back at the end on alternate
// runs), against the same toggle on a std::unordered_set of the held primitives
// walked over the given ones.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <unordered_set>
#include <vector>

#include "ki_bench_kernel.h"
#include "scene/sn_primlist.h"

namespace {

constexpr int kHeld = 100000;
constexpr int kToggled = 10000;

// Stand-in primitives: the edit reads only the primitive each node holds.
std::vector<KtPrim> &prims() {
  static std::vector<KtPrim> all(kHeld);
  return all;
}

_pref *ring_of(int first, int count, int step) {
  _pref *list = nullptr;
  for (int i = 0; i < count; ++i)
    list = KiPrimitiveReferenceAppend(list, KiPrimitiveReferenceCreate(&prims()[first + i * step]));
  return list;
}

void BM_EditListToggle(benchmark::State &state) {
  kibench::kernel();
  _pref *held = ring_of(0, kHeld, 1);
  for (auto _ : state) {
    state.PauseTiming();
    _pref *given = ring_of(5, kToggled, kHeld / kToggled);
    state.ResumeTiming();
    KtInt32 changed = 0;
    ks_sn_prim_list_edit_list(&held, kSnEditToggle, given, nullptr, &changed);
    benchmark::DoNotOptimize(changed);
  }
  KiPrimitiveReferenceDestroy(held, 0);
}
BENCHMARK(BM_EditListToggle)->Unit(benchmark::kMillisecond);

void BM_UnorderedSetToggle(benchmark::State &state) {
  std::unordered_set<KtPrim *> held;
  for (int i = 0; i < kHeld; ++i) held.insert(&prims()[i]);
  std::vector<KtPrim *> given;
  for (int i = 0; i < kToggled; ++i) given.push_back(&prims()[5 + i * (kHeld / kToggled)]);
  for (auto _ : state) {
    for (KtPrim *p : given)
      if (!held.erase(p)) held.insert(p);
    benchmark::DoNotOptimize(held.size());
  }
}
BENCHMARK(BM_UnorderedSetToggle)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
