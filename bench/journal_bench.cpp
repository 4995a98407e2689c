// The API journal: 10^6 KiShaderSetArg calls on a shader of twenty float arguments,
// journalled to a file (each call a value line, its call line and its result line,
// handed on whole and flushed), against the same calls with the journal off, in this
// binary. The ratio is the journalled time over the unjournalled one.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ki_bench_shader.h"

namespace {

constexpr int kArgs = 20;
constexpr int kCalls = 1000000;

struct Fixture {
  KtShader *shader = nullptr;
  std::vector<std::string> names;
  FILE *file = nullptr;

  Fixture() {
    shader = kibench::float_shader(kArgs, names);
    file = std::tmpfile();
    _data f = ki::data_ptr(file);
    KiControlSet(KI_CTL_JOURNAL_FILE, &f);
  }
  void journal(bool on) {
    _data control = ki::data_bits(on ? KI_JOURNAL_ON : 0);
    KiControlSet(KI_CTL_JOURNAL_CONTROL, &control);
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void set_args(benchmark::State &state, bool journalled) {
  Fixture &f = fixture();
  if (!f.shader || !f.file) return state.SkipWithError("no shader or no journal file");
  f.journal(journalled);
  _data v = ki::data_float(0.5f);
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(KiShaderSetArg(f.shader, f.names[i % kArgs].c_str(), &v));
  }
  f.journal(false);
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_SetArgUnjournalled(benchmark::State &state) { set_args(state, false); }
BENCHMARK(BM_SetArgUnjournalled)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SetArgJournalledToAFile(benchmark::State &state) { set_args(state, true); }
BENCHMARK(BM_SetArgJournalledToAFile)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
