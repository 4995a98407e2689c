// "oak", "wrapped oak floor" and "granite" displacements against the colour shaders of
// the same names on the same points, in samples per second, in the same run: a bump
// sample evaluates its inner colour three times (at the point and one step along two
// directions) through "colour displacement", so the ratio of colour to bump rates is
// about 3 plus a small constant; far above 3.5 points at the cost of the pushes, pops
// or dispatch around the three evaluations. Last, one reset of a floor displacement
// (which resets its colour inside) against one reset of the floor colour.
#include <benchmark/benchmark.h>

#include <vector>

#include "ki_bench_lights.h"
#include "ki_bench_ratios.h"
#include "ki_bench_shaders.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishclas.h"
#include "kishslte.h"
#include "ki_support.hpp"

namespace {

constexpr int kPoints = 4096;

struct Fixture {
  std::vector<KtPoint> points = kibench::grid_points(kPoints);
  Fixture() {
    kibench::start_shader_libraries({KiEntrySuperLiteShaders, KiEntryClassicShaders});
    KiShaderGlobalsReset();
  }
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// Samples of `name` of class `class_id` at the fixture's points, over s and t and P
// alike, N up before each.
void sample(benchmark::State &state, KtNat32 class_id, const char *name) {
  Fixture &f = fixture();
  KtShader *s = KiShaderCreate(class_id, name);
  KiShaderReset(s);
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->ds = g->dt = 0.125f;
  g->modI = 1e20f;
  *g->dPds = KtVector{1, 0, 0};
  *g->dPdt = KtVector{0, 1, 0};
  g->Ng = KtVector{0, 0, 1};
  std::size_t i = 0;
  for (auto _ : state) {
    const KtPoint &p = f.points[i++ % f.points.size()];
    *g->P = p;
    g->s = p.x;
    g->t = p.y;
    *g->N = KtVector{0, 0, 1};
    KiShaderExecuteEntry(s, KI_SHADER_ENTRY_PREVIEW, nullptr);
    benchmark::DoNotOptimize(g->N->x + g->Co.r);
  }
  state.SetItemsProcessed(state.iterations());
  KiShaderDestroy(s);
}

void BM_OakBump(benchmark::State &st) { sample(st, KI_SHADER_CLASS_DISPLACEMENT, "oak"); }
void BM_OakColour(benchmark::State &st) { sample(st, KI_SHADER_CLASS_COLOUR, "oak"); }
void BM_OakFloorBump(benchmark::State &st) { sample(st, KI_SHADER_CLASS_DISPLACEMENT, "wrapped oak floor"); }
void BM_OakFloorColour(benchmark::State &st) { sample(st, KI_SHADER_CLASS_COLOUR, "wrapped oak floor"); }
void BM_GraniteBump(benchmark::State &st) { sample(st, KI_SHADER_CLASS_DISPLACEMENT, "granite"); }
void BM_GraniteColour(benchmark::State &st) { sample(st, KI_SHADER_CLASS_COLOUR, "granite"); }
BENCHMARK(BM_OakBump);
BENCHMARK(BM_OakColour);
BENCHMARK(BM_OakFloorBump);
BENCHMARK(BM_OakFloorColour);
BENCHMARK(BM_GraniteBump);
BENCHMARK(BM_GraniteColour);

void reset(benchmark::State &state, KtNat32 class_id) {
  fixture();
  KtShader *s = KiShaderCreate(class_id, "wrapped oak floor");
  const _data scale = ki::data_float(1);
  for (auto _ : state) {
    KiShaderSetArg(s, "scale", &scale);  // out of date for the colour too
    KiShaderReset(s);
  }
  state.SetItemsProcessed(state.iterations());
  KiShaderDestroy(s);
}
void BM_FloorBumpReset(benchmark::State &st) { reset(st, KI_SHADER_CLASS_DISPLACEMENT); }
void BM_FloorColourReset(benchmark::State &st) { reset(st, KI_SHADER_CLASS_COLOUR); }
BENCHMARK(BM_FloorBumpReset)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FloorColourReset)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same points, same binary: bump over colour)",
                          {{"BM_OakBump", "BM_OakColour"},
                           {"BM_OakFloorBump", "BM_OakFloorColour"},
                           {"BM_GraniteBump", "BM_GraniteColour"},
                           {"BM_FloorBumpReset", "BM_FloorColourReset"}});
  });
}
