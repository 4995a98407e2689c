// "wrapped oak floor": its uniforms entry (texture-space reset, pattern reset, 1024
// plank factors, two texture descriptions) against that of "oak" in the same run, and
// 1e6 point samples through its shading entry against KiPatternSamplePoint called
// directly on the same pattern and globals (the anchor, about 1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "ki_bench_lights.h"
#include "ki_bench_ratios.h"
#include "ki_bench_shaders.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishclas.h"
#include "kishslte.h"
#include "kimemman.h"

namespace {

constexpr std::int64_t kSamples = 1000000, kResets = 20000;
// Must stay a power of two, because the sample loop wraps its index with a mask of kPoints - 1.
constexpr int kPoints = 4096;

// If either shader cannot be created the constructor stops early and the remaining pointers stay
// null; the benchmarks test for that and skip with an error.
struct Fixture {
  KtShader *floor = nullptr, *oak = nullptr;
  _KtPattern *pattern = nullptr;
  KtShaderExecuteFunc entry = nullptr;
  Fixture() {
    kibench::start_shader_libraries({KiEntrySuperLiteShaders, KiEntryClassicShaders});
    KiShaderGlobalsReset();
    floor = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped oak floor");
    oak = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "oak");
    if (!floor || !oak) return;
    // The reset has to come first: it runs the uniforms entry, and the pattern pointer is then
    // read from the first uniform.
    KiShaderReset(floor);
    pattern = static_cast<_KtPattern *>(static_cast<KtShaderData *>(KiShaderGetData(floor))->uniforms[0].value.ptr);
    _data f = ki::data_none();
    KiShaderGetEntry(floor, KI_SHADER_ENTRY_PREVIEW, &f);
    entry = reinterpret_cast<KtShaderExecuteFunc>(f.value.func);
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// A reset runs the uniforms entry only after a change: each iteration changes "gnarl"
// (an argument of both) first.
void reset(benchmark::State &state, KtShader *s) {
  if (!s) {
    state.SkipWithError("no shader");
    return;
  }
  const _data gnarl[2] = {ki::data_float(0.2f), ki::data_float(0.3f)};
  int i = 0;
  for (auto _ : state) {
    // The index flips 1, 0, 1, so the value alternates between 0.3 and 0.2 and always differs from
    // the one set an iteration earlier. The cost of setting it is part of both shaders' times.
    KiShaderSetArg(s, "gnarl", &gnarl[i ^= 1]);
    benchmark::DoNotOptimize(KiShaderReset(s));
  }
  state.SetItemsProcessed(state.iterations());
}
void BM_FloorReset(benchmark::State &s) { reset(s, fixture().floor); }
void BM_OakReset(benchmark::State &s) { reset(s, fixture().oak); }

// The path is chosen at compile time, so the timed loop has no extra branch and the two versions
// differ only in the call being measured.
template <bool kEntry> void sample(benchmark::State &state) {
  Fixture &f = fixture();
  if (!f.entry || !f.pattern) {
    state.SkipWithError("no floor");
    return;
  }
  KtShaderGlobals *g = KiShaderGetGlobals();
  void *data = KiShaderGetData(f.floor);
  int i = 0;
  float sum = 0;
  for (auto _ : state) {
    g->s = 0.00731f * static_cast<float>(i);
    g->t = 0.00397f * static_cast<float>(i);
    // Calls the entry pointer directly, without going through the shader executor, so the ratio
    // shows only what the entry adds over the pattern call. Either way the colour lands in g->Co.
    if constexpr (kEntry) f.entry(f.floor->prototype, g, data);
    else KiPatternSamplePoint(f.pattern, &g->Co);
    // Adding up one channel and handing the sum to DoNotOptimize after the loop keeps the results
    // in use.
    sum += g->Co.g;
    // After point 4095 the index returns to 0, so s stays below about 29.94 and t below about
    // 16.27 however many samples are taken.
    i = (i + 1) & (kPoints - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
void BM_FloorEntryPoint(benchmark::State &s) { sample<true>(s); }
void BM_FloorPatternPoint(benchmark::State &s) { sample<false>(s); }

BENCHMARK(BM_FloorReset)->Iterations(kResets);
BENCHMARK(BM_OakReset)->Iterations(kResets);
BENCHMARK(BM_FloorEntryPoint)->Iterations(kSamples);
BENCHMARK(BM_FloorPatternPoint)->Iterations(kSamples);

void print_ratios(const kibench::RunTimes &runs) {
  // The name is orr because "or" is a reserved word in C++.
  const double fr = runs.find("BM_FloorReset"), orr = runs.find("BM_OakReset");
  const double fe = runs.find("BM_FloorEntryPoint"), fp = runs.find("BM_FloorPatternPoint");
  std::printf("\nsame binary, same run\n");
  // Prints only when both times are positive, which also avoids dividing by zero. At 1.2 against
  // 1.0 the line shows 1.200, the floor's reset being the slower.
  if (fr > 0 && orr > 0) std::printf("  reset: wrapped oak floor / oak        %6.3f\n", fr / orr);
  if (fe > 0 && fp > 0) std::printf("  point: floor entry / pattern directly  %6.3f\n", fe / fp);
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  kibench::RunTimes reporter;
  // The reporter passed in here gathers the times that print_ratios then looks up by benchmark
  // name, so the ratios have to be printed after this call.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
