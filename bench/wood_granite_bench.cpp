// "oak" and "granite": 1e6 point and area samples through the colour units' shading
// entries, against KiPatternSamplePoint / KiPatternSampleArea called directly on the
// same pattern object and the same globals (the anchor), in the same run. The ratios
// printed at the end are the price of the entries over the pattern (about 1).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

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

// Handed to Iterations() for each benchmark below, so both sides of a ratio take the same number
// of samples.
constexpr std::int64_t kSamples = 1000000;
// Has to stay a power of two: run() wraps its index with a mask, where 4095 + 1 = 4096 and 4096 &
// 4095 = 0.
constexpr int kPoints = 4096;

// One colour shader with the pattern it draws and its two entries: entries[0] is the preview entry
// (point samples), entries[1] the full one (area samples). A shader that could not be created
// leaves everything null, which run() tests for.
struct Unit {
  KtShader *shader = nullptr;
  _KtPattern *pattern = nullptr;
  KtShaderExecuteFunc entries[2] = {nullptr, nullptr};
};

struct Fixture {
  Unit oak, granite;
  std::vector<KtPoint> points = kibench::grid_points(kPoints);
  // The libraries are started before any shader is asked for by name, and the globals are reset
  // once, since both units and the direct pattern calls share them.
  Fixture() {
    kibench::start_shader_libraries({KiEntrySuperLiteShaders, KiEntryClassicShaders});
    KiShaderGlobalsReset();
    oak = make("oak");
    granite = make("granite");
  }
  static Unit make(const char *name) {
    Unit u;
    u.shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, name);
    if (!u.shader) return u;
    KiShaderReset(u.shader);
    // Taken from the first uniform of the same data block that run() passes to the entries, so
    // both sides sample one pattern object. The pointer is read after the reset.
    u.pattern = static_cast<_KtPattern *>(static_cast<KtShaderData *>(KiShaderGetData(u.shader))->uniforms[0].value.ptr);
    for (KtNat32 e = 0; e < 2; ++e) {
      _data f = ki::data_none();
      KiShaderGetEntry(u.shader, e ? KI_SHADER_ENTRY_FULL : KI_SHADER_ENTRY_PREVIEW, &f);
      u.entries[e] = reinterpret_cast<KtShaderExecuteFunc>(f.value.func);
    }
    return u;
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// One sample per iteration over the points in turn; `kEntry` through the unit's
// entry, otherwise the pattern itself.
template <bool kEntry, bool kArea> void run(benchmark::State &state, const Unit &u) {
  Fixture &f = fixture();
  // kArea serves as the index: false is 0, the preview entry, and true is 1, the full one. The
  // pattern runs need the entry too, so neither half of a pair runs alone.
  if (!u.shader || !u.entries[kArea]) {
    state.SkipWithError("no unit");
    return;
  }
  KtShaderGlobals *g = KiShaderGetGlobals();
  void *data = KiShaderGetData(u.shader);
  std::size_t i = 0;
  float sum = 0;
  for (auto _ : state) {
    *g->P = f.points[i];
    // The choice is made at compile time, so no branch between the variants is timed with the
    // sample.
    if constexpr (kEntry) u.entries[kArea](u.shader->prototype, g, data);
    else if constexpr (kArea) KiPatternSampleArea(u.pattern, &g->Co);
    else KiPatternSamplePoint(u.pattern, &g->Co);
    sum += g->Co.g;
    i = (i + 1) & (kPoints - 1);
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}

void BM_OakEntryPoint(benchmark::State &s) { run<true, false>(s, fixture().oak); }
void BM_OakPatternPoint(benchmark::State &s) { run<false, false>(s, fixture().oak); }
void BM_OakEntryArea(benchmark::State &s) { run<true, true>(s, fixture().oak); }
void BM_OakPatternArea(benchmark::State &s) { run<false, true>(s, fixture().oak); }
void BM_GraniteEntryPoint(benchmark::State &s) { run<true, false>(s, fixture().granite); }
void BM_GranitePatternPoint(benchmark::State &s) { run<false, false>(s, fixture().granite); }
void BM_GraniteEntryArea(benchmark::State &s) { run<true, true>(s, fixture().granite); }
void BM_GranitePatternArea(benchmark::State &s) { run<false, true>(s, fixture().granite); }

// print_ratios() puts these names together from parts ("BM_" + "Oak" + "Entry" + "Point"), so a
// renamed benchmark needs the same change there.
BENCHMARK(BM_OakEntryPoint)->Iterations(kSamples);
BENCHMARK(BM_OakPatternPoint)->Iterations(kSamples);
BENCHMARK(BM_OakEntryArea)->Iterations(kSamples);
BENCHMARK(BM_OakPatternArea)->Iterations(kSamples);
BENCHMARK(BM_GraniteEntryPoint)->Iterations(kSamples);
BENCHMARK(BM_GranitePatternPoint)->Iterations(kSamples);
BENCHMARK(BM_GraniteEntryArea)->Iterations(kSamples);
BENCHMARK(BM_GranitePatternArea)->Iterations(kSamples);

void print_ratios(const kibench::RunTimes &runs) {
  std::printf("\nthrough the unit's entry / the pattern called directly (same points, same binary)\n");
  for (const char *unit : {"Oak", "Granite"})
    for (const char *kind : {"Point", "Area"}) {
      const double a = runs.find(std::string("BM_") + unit + "Entry" + kind),
                   b = runs.find(std::string("BM_") + unit + "Pattern" + kind);
      // A pair is printed only if both times are above zero, which also rules out dividing by
      // zero.
      if (a > 0 && b > 0) std::printf("  %-8s %-6s %6.3f\n", unit, kind, a / b);
    }
}

}  // namespace

// Written out in place of BENCHMARK_MAIN() because the reporter has to outlive the runs: the
// ratios are worked out from the times it collected.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  kibench::RunTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
