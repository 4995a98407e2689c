// The lite library's bump patterns against their anchors, in the same binary:
// - "casting" at detail 10 per sample against one KiNoise3 at the same points: the
//   shader evaluates its height (ten turbulence octaves and the dent noise) at three
//   points, about 33 noise calls, the costliest pattern of the library;
// - the first load of "wrapped rough" (its shared noise table built, with no other
//   instance holding it) against 262144 KiNoise2 calls in a plain loop, the four
//   corners of every texel taken one by one: the table is built once and each
//   lattice corner's noise taken once.
// The ratios are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ki_bench_lite.h"
#include "ki_bench_ratios.h"
#include "ki_bench_texture.h"
#include "ki_noise.h"

namespace {

constexpr int kBatch = 1 << 12;

struct Scene {
  std::vector<float> st;
  Scene() {
    kibench::start_lite_library();
    std::uint32_t seed = 4711;
    st = kibench::random_coordinates(2 * kBatch, &seed);
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

KtPoint point_of(const Scene &sc, int i) { return {4 * sc.st[2 * i], 4 * sc.st[2 * i + 1], 2 * sc.st[2 * i]}; }

void BM_Casting(benchmark::State &state) {
  Scene &sc = scene();
  KtShader *casting = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "casting");
  _data detail = ki::data_int32(static_cast<KtInt32>(state.range(0)));
  KiShaderSetArg(casting, "detail", &detail);
  KiShaderReset(casting);
  _data f = ki::data_none();
  KiShaderGetEntry(casting, KI_SHADER_ENTRY_FULL, &f);
  const auto full = reinterpret_cast<KtShaderExecuteFunc>(f.value.func);
  KtShaderProto *proto = KiShaderGetShaderPrototype(casting);
  void *data = KiShaderGetData(casting);
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      *g->P = point_of(sc, i);
      *g->N = KtVector{0, 0, 1};
      full(proto, g, data);
      sum += g->N->x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  KiShaderDestroy(casting);
}
BENCHMARK(BM_Casting)->Arg(10);

// The anchor: one noise call at each point.
void BM_Noise3(benchmark::State &state) {
  Scene &sc = scene();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      const KtPoint p = point_of(sc, i);
      sum += KiNoise3(&p);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Noise3);

void BM_WrappedRoughFirstLoad(benchmark::State &state) {
  scene();
  for (auto _ : state) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped rough");
    benchmark::DoNotOptimize(s);
    KiShaderDestroy(s);
  }
}
BENCHMARK(BM_WrappedRoughFirstLoad)->Unit(benchmark::kMillisecond);

// The anchor: the noise at the four corners of each of 256 x 256 texels, one call per
// corner.
void BM_Noise2Table(benchmark::State &state) {
  scene();
  constexpr int kSide = 256;
  constexpr float kSpacing = 30.0f / kSide;
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j)
        for (int corner = 0; corner < 4; ++corner)
          sum += KiNoise2((j + (corner & 1)) * kSpacing, (i + (corner >> 1)) * kSpacing);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Noise2Table)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same samples, same binary)",
                          {{"BM_Casting/10", "BM_Noise3"}, {"BM_WrappedRoughFirstLoad", "BM_Noise2Table"}});
  });
}
