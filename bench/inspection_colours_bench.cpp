// The pro library's brick and curvature colours on their hot paths, each against its
// anchor in the same run: "wrapped brick formation" with a "plain" face shader over two
// million samples on one thread and shared among eight (the instance lock serialises
// the face runs), against "plain" alone on the same samples; and "gaussian curvature"
// per sample against "plain". After the runs the times are printed as ratios.
#include <benchmark/benchmark.h>

#include "ki_bench_ratios.h"
#include "ki_bench_shaders.h"
#include "ki_bench_threads.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kishpro.h"

namespace {

constexpr KtNat32 kSamples = 2'000'000;
constexpr int64_t kEvaluations = 10'000'000;

struct Fixture {
  Fixture() {
    kibench::start_shader_libraries({KiEntryProShaders});
    plain = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
    KiShaderReset(plain);
    bricks = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped brick formation");
    _data face = ki::data_none();
    face.type = KI_TYPE_SHADER;
    face.value.ptr = plain;
    KiShaderSetArg(bricks, "brick side shader", &face);
    KiShaderSetArg(bricks, "brick end shader", &face);
    KiShaderReset(bricks);
    gaussian = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "gaussian curvature");
    KiShaderReset(gaussian);
  }
  KtShader *plain = nullptr, *bricks = nullptr, *gaussian = nullptr;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// One thread's share of the samples, spread over a few dozen bricks.
float shade_share(KtShader *s, KtNat32 from, KtNat32 to) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  float sum = 0;
  for (KtNat32 i = from; i < to; ++i) {
    g->s = static_cast<KtFloat>(i % 1000) * 0.0071f;
    g->t = static_cast<KtFloat>(i % 997) * 0.0043f;
    KiShaderExecute(s);
    sum += g->Co.r;
  }
  return sum;
}

void shade_on(benchmark::State &state, KtShader *s) {
  const auto threads = static_cast<KtNat32>(state.range(0));
  for (auto _ : state) {
    const float sum =
        kibench::shade_on_threads(threads, kSamples, [s](KtNat32 from, KtNat32 to) { return shade_share(s, from, to); });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSamples);
}

void BM_BrickFormation(benchmark::State &state) { shade_on(state, fixture().bricks); }
void BM_PlainSamples(benchmark::State &state) { shade_on(state, fixture().plain); }
BENCHMARK(BM_BrickFormation)->ArgName("threads")->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainSamples)->ArgName("threads")->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void per_sample(benchmark::State &state, KtShader *s) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  int i = 0;
  for (auto _ : state) {
    g->kgauss = static_cast<KtFloat>(i++ & 1023) * 1e-5f;
    KiShaderExecute(s);
    benchmark::DoNotOptimize(g->Co);
  }
}
void BM_GaussianCurvature(benchmark::State &state) { per_sample(state, fixture().gaussian); }
void BM_Plain(benchmark::State &state) { per_sample(state, fixture().plain); }
BENCHMARK(BM_GaussianCurvature)->Iterations(kEvaluations);
BENCHMARK(BM_Plain)->Iterations(kEvaluations);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same samples, same binary)",
                          {{"BM_BrickFormation/threads:8", "BM_BrickFormation/threads:1"},
                           {"BM_BrickFormation/threads:1", "BM_PlainSamples/threads:1"},
                           {"BM_GaussianCurvature", "BM_Plain"}});
  });
}
