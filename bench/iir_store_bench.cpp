// One full 1024 x 768 layer of 36-word samples written and read back through the IIR
// layer store, against a plain std::vector of the same records; light-group slot
// lookups in the direct and the sorted mode against std::unordered_map. The ratios are
// printed after the runs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "ir_internal.h"
#include "ir_samples.h"
#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "kiscrbuf.h"

namespace {

// The benchmarks form two pairs that do the same work on the same data: a layer written and summed
// in the store or in a vector, and a set of group ids looked up in either map. The screen buffer
// and sample descriptions are made once and shared by each layer. main runs everything with a
// RunTimes reporter and then finds the times by benchmark name, so renaming a benchmark means
// changing the strings there too.
constexpr KtInt32 kWidth = 1024, kHeight = 768;
constexpr KtNat32 kAllFields = 0xFFFFEu;
constexpr KtNat32 kGroups = 64;

// The module has to be installed and started before the screen buffer is created. Layers are given
// pointers to both members, so the object is kept in a static that outlives them.
struct Screen {
  _KtScreenBuffer *sb = nullptr;
  ir::SampleDescriptions descriptions;
  Screen() {
    kibench::kernel();
    KiInstallModule(KiEntryScreenBuffer);
    KiSystemStart();
    sb = KiScreenBufferCreate();
    descriptions.make();
  }
};

Screen &screen() {
  static Screen s;
  return s;
}

// A new layer is built in each iteration, so creation, writing, flushing, reading and destruction
// are all timed. A nonzero status ends the remaining passes.
void BM_LayerStore(benchmark::State &state) {
  Screen &s = screen();
  for (auto _ : state) {
    ir::LayerSamples layer(s.sb, &s.descriptions, kAllFields);
    KtStatus st = layer.create();
    for (KtInt32 y = 0; y < kHeight && st == 0; ++y)
      for (KtInt32 x = 0; x < kWidth; ++x) {
        KtNat32 *w = layer.write(x, y, &st);
        // The break leaves only the current row; the outer loop stops because it tests the status.
        if (!w) break;
        for (KtNat32 k = 0; k < ir::kSampleWords; ++k) w[k] = static_cast<KtNat32>(x + k);
      }
    if (st == 0) st = layer.flush();
    KtNat32 sum = 0;
    bool none = false;
    for (KtInt32 y = 0; y < kHeight && st == 0; ++y)
      for (KtInt32 x = 0; x < kWidth; ++x) sum += layer.read(x, y, &none, &st)[30];
    if (st) state.SkipWithError("the store failed");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_LayerStore)->Unit(benchmark::kMillisecond);

void BM_PlainVector(benchmark::State &state) {
  for (auto _ : state) {
    // The vector is also built anew each time, so its allocation and initialisation count, as the
    // layer's creation does.
    std::vector<ir::Sample> layer(static_cast<size_t>(kWidth) * kHeight);
    for (KtInt32 y = 0; y < kHeight; ++y)
      for (KtInt32 x = 0; x < kWidth; ++x) {
        // Row-major order: x = 5, y = 2 gives 2 * 1024 + 5 = 2053.
        ir::Sample &w = layer[static_cast<size_t>(y) * kWidth + x];
        for (KtNat32 k = 0; k < ir::kSampleWords; ++k) w[k] = static_cast<KtNat32>(x + k);
      }
    benchmark::ClobberMemory();
    KtNat32 sum = 0;
    // Word 30 holds x + 30, so a row adds up to 554496 and the whole layer to 425852928, which
    // fits in 32 bits.
    for (const ir::Sample &w : layer) sum += w[30];
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_PlainVector)->Unit(benchmark::kMillisecond);

// Group ids 2, 3, ... (dense) or 2, 10002, 20002, ... (sparse).
std::vector<KtNat32> group_ids(bool sparse) {
  std::vector<KtNat32> ids;
  // The last of the 64 ids is 65 when dense and 630002 when sparse.
  for (KtNat32 i = 0; i < kGroups; ++i) ids.push_back(2 + i * (sparse ? 10000 : 1));
  return ids;
}

void BM_MapLookup(benchmark::State &state) {
  const std::vector<KtNat32> ids = group_ids(state.range(0) != 0);
  ir::LightGroupMap map;
  // Filling the map stays outside the loop, so only lookups are timed.
  map.initialise(ids.data(), kGroups);
  for (auto _ : state) {
    KtNat32 sum = 0, slot = 0;
    for (KtNat32 id : ids) sum += map.lookup(id, &slot) ? slot : 0;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kGroups);
}
BENCHMARK(BM_MapLookup)->Arg(0)->Arg(1);

void BM_UnorderedMap(benchmark::State &state) {
  const std::vector<KtNat32> ids = group_ids(state.range(0) != 0);
  std::unordered_map<KtNat32, KtNat32> map;
  // Slots run from 1 to 64, so a pass that finds every id sums to 2080.
  for (KtNat32 i = 0; i < kGroups; ++i) map[ids[i]] = i + 1;
  for (auto _ : state) {
    KtNat32 sum = 0;
    for (KtNat32 id : ids) {
      auto it = map.find(id);
      sum += it != map.end() ? it->second : 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kGroups);
}
BENCHMARK(BM_UnorderedMap)->Arg(0)->Arg(1);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  kibench::RunTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double plain = times.find("BM_PlainVector");
  // A ratio is printed only when its anchor has a positive time, which also avoids dividing by
  // zero.
  if (plain > 0) std::printf("\nlayer store / std::vector: %.2f\n", times.find("BM_LayerStore") / plain);
  // The mode is the benchmark argument as it appears in the run name, as in "BM_MapLookup/1".
  for (const char *mode : {"0", "1"}) {
    const double anchor = times.find(std::string("BM_UnorderedMap/") + mode);
    if (anchor > 0)
      std::printf("light-group map (%s) / std::unordered_map: %.2f\n", *mode == '0' ? "direct" : "sorted",
                  times.find(std::string("BM_MapLookup/") + mode) / anchor);
  }
  return 0;
}
