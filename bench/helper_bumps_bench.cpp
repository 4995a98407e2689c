// A 640 x 480 frame (307,200 samples, one thread) shaded through "wrapped checker"
// against its anchor, a plain "colour displacement" over a "wrapped checker" colour
// with the same grey levels, in the same binary: the bump only adds its executing of
// its helper, so the ratio stays near 1. Then the same frame through the bumps with a
// height field of their own, "cubes" (over P) and "wrapped roof tiles" (over s and t),
// against "wrapped checker": the own fields take three height evaluations a sample
// through the shading core's finite-difference normal, the checker three colour
// evaluations through "colour displacement".
#include <benchmark/benchmark.h>

#include "ki_bench_lite.h"
#include "ki_bench_ratios.h"
#include "ki_support.hpp"

namespace {

constexpr int kWidth = 640, kHeight = 480;

void start_once() {
  static const bool started = (kibench::start_lite_library(), KiShaderGlobalsReset(), true);
  (void)started;
}

// The frame through `s`: (s, t) and P over two periods across, N up before every
// sample.
void shade_frame(benchmark::State &state, KtShader *s) {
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
}

_data grey(KtFloat level) {
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = KtColour{level, level, level};
  return v;
}

void shade_bump(benchmark::State &state, const char *name);
void BM_WrappedCheckerBump(benchmark::State &state) { shade_bump(state, "wrapped checker"); }
BENCHMARK(BM_WrappedCheckerBump)->Unit(benchmark::kMillisecond);

// The anchor: the helpers as the bump sets them up by default, driven directly.
void BM_ColourDisplacement(benchmark::State &state) {
  start_once();
  KtShader *colour = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped checker");
  const _data odd = grey(0.7f), even = grey(0.3f), fuzz = ki::data_float(0.075f);
  KiShaderSetArg(colour, "odd colour", &odd);
  KiShaderSetArg(colour, "even colour", &even);
  KiShaderSetArg(colour, "fuzz", &fuzz);
  KiShaderReset(colour);
  KtShader *relief = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "colour displacement");
  _data c = ki::data_ptr(colour);
  c.type = KI_TYPE_SHADER;
  const _data amplitude = ki::data_float(0.02f), view = ki::data_bool(1);
  KiShaderSetArg(relief, "colour shader", &c);
  KiShaderSetArg(relief, "amplitude", &amplitude);
  KiShaderSetArg(relief, "view dependent sampling", &view);
  KiShaderReset(relief);
  shade_frame(state, relief);
  KiShaderDestroy(relief);
  KiShaderDestroy(colour);
}
BENCHMARK(BM_ColourDisplacement)->Unit(benchmark::kMillisecond);

// A bump of its default arguments over the frame.
void shade_bump(benchmark::State &state, const char *name) {
  start_once();
  KtShader *bump = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, name);
  KiShaderReset(bump);
  shade_frame(state, bump);
  KiShaderDestroy(bump);
}
void BM_CubesBump(benchmark::State &state) { shade_bump(state, "cubes"); }
BENCHMARK(BM_CubesBump)->Unit(benchmark::kMillisecond);
void BM_RoofTilesBump(benchmark::State &state) { shade_bump(state, "wrapped roof tiles"); }
BENCHMARK(BM_RoofTilesBump)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same frame, same binary)",
                          {{"BM_WrappedCheckerBump", "BM_ColourDisplacement"},
                           {"BM_CubesBump", "BM_WrappedCheckerBump"},
                           {"BM_RoofTilesBump", "BM_WrappedCheckerBump"}});
  });
}
