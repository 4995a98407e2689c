// A 640 x 480 frame (307,200 samples, one thread) shaded through the bumps with a
// height field of their own, "cubes" (over P) and "wrapped roof tiles" (over s and t),
// against "wrapped checker", which bumps through its two helpers, in the same binary.
// The own fields take three height evaluations a sample through the shading core's
// finite-difference normal; the checker three colour evaluations through "colour
// displacement".
#include <benchmark/benchmark.h>

#include "ki_bench_lite.h"
#include "ki_bench_ratios.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

void start_once() {
  static const bool started = (kibench::start_lite_library(), KiShaderGlobalsReset(), true);
  (void)started;
}

// The frame through `name`: (s, t) and P over two units across, N up before every
// sample.
void shade_frame(benchmark::State &state, const char *name) {
  start_once();
  KtShader *s = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, name);
  KiShaderReset(s);
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->ds = g->dt = 1;
  g->modI = 1e20f;
  *g->dPds = KtVector{1, 0, 0};
  *g->dPdt = KtVector{0, 1, 0};
  for (auto _ : state) {
    float sum = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        g->s = (x + 0.5f) * (2.0f / kWidth);
        g->t = (y + 0.5f) * (2.0f / kWidth);
        *g->P = KtPoint{g->s, g->t, 0.3f};
        *g->N = KtVector{0, 0, 1};
        KiShaderExecute(s);
        sum += g->N->x;
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
  KiShaderDestroy(s);
}

void BM_CubesBump(benchmark::State &state) { shade_frame(state, "cubes"); }
BENCHMARK(BM_CubesBump)->Unit(benchmark::kMillisecond);

void BM_RoofTilesBump(benchmark::State &state) { shade_frame(state, "wrapped roof tiles"); }
BENCHMARK(BM_RoofTilesBump)->Unit(benchmark::kMillisecond);

// The anchor.
void BM_CheckerBump(benchmark::State &state) { shade_frame(state, "wrapped checker"); }
BENCHMARK(BM_CheckerBump)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same frame, same binary)",
                          {{"BM_CubesBump", "BM_CheckerBump"}, {"BM_RoofTilesBump", "BM_CheckerBump"}});
  });
}
