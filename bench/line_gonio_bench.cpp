// A tube light against an area light of the same extent: samples and time per shading
// point of the line goniometric light on a straight tube (1 x 0.02) and of the plain
// area light on a panel of that size, at 10^4 receivers on the floor below, unshadowed.
// The time ratio (tube over panel) is printed after the runs, with the mean sample
// counts.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <vector>

#include "ki_bench_area.h"
#include "ki_bench_ratios.h"
#include "ki_geom_entities.h"
#include "ki_light.h"
#include "ki_line_gonio.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kigeops.h"
#include "kimemman.h"
#include "kiphoto.h"
#include "kishader.h"
#include "kishaddb.h"
#include "kishpro.h"
#include "kishpro_area.h"
#include "kisystem.h"
#include "kixform.h"

namespace {

constexpr int kReceivers = 10000;
constexpr float kLength = 1.0f, kWidth = 0.02f, kHeight = 1.0f;

// Both lights hang over the floor z = 0 at kHeight and share one generic light. The render data
// refer to the primitives, so the scene keeps both primitives until its end.
struct Scene {
  KtPrim *tube = nullptr, *panel = nullptr;
  KtGenericLight *light = nullptr;
  KtLineGonioRenderData *line = nullptr;
  KtAreaRenderData *area = nullptr;
  std::vector<KtPoint> receivers;
  Scene() {
    kibench::start_light_modules();
    tube = kibench::shape(KI_PRIM_TYPE_POLY_LINE, {{0, 0, kHeight}, {kLength, 0, kHeight}});
    // The corners run along y first and then x, so by the right-hand rule the normal is (0, 0,
    // -1), towards the receivers.
    panel = kibench::shape(KI_PRIM_TYPE_POLYGON,
                           {{0, 0, kHeight}, {0, kWidth, kHeight}, {kLength, kWidth, kHeight}, {kLength, 0, kHeight}});
    light = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_AREA);
    light->fall_off = KI_LIGHT_FALL_OFF_INVERSE_SQUARE;

    // The tube gets the same maximum level of detail (1) and error bound (0.2) as the panel below,
    // which keeps the two sample counts comparable.
    line = KiLightLineGonioRenderDataCreate();
    auto set_line = [&](KtNat32 key, _data d) { KiLightLineGonioRenderDataSetArg(line, key, &d); };
    set_line(KI_LINE_GONIO_ARG_GONIO_SHADER, ki::data_ptr(nullptr));
    set_line(KI_LINE_GONIO_ARG_PRIMITIVE, ki::data_ptr(tube));
    set_line(KI_LINE_GONIO_ARG_MIN_LOD, ki::data_float(0));
    set_line(KI_LINE_GONIO_ARG_MAX_LOD, ki::data_float(1));
    set_line(KI_LINE_GONIO_ARG_ERROR_BOUND, ki::data_float(0.2f));
    // Prerender comes after the arguments it works from have been set.
    KiLightLineGonioRenderDataPrerender(line);

    area = KiLightAreaRenderDataCreate();
    auto set_area = [&](KtNat32 key, _data d) { KiLightAreaRenderDataSetArg(area, key, &d); };
    set_area(KI_AREA_ARG_MAX_LOD, ki::data_float(1));
    set_area(KI_AREA_ARG_ERROR_BOUND, ki::data_float(0.2f));
    set_area(KI_AREA_ARG_INTENSITY, ki::data_float(1));
    _data colour = ki::data_none();
    colour.type = KI_TYPE_COLOUR;
    colour.value.colour = {1, 1, 1};
    set_area(KI_AREA_ARG_COLOUR, colour);
    set_area(KI_AREA_ARG_PRIMITIVE, ki::data_ptr(panel));
    light->render_data = area;
    KiLightAreaRenderDataPrerender(area, light);
    // Receivers on a grid of the floor below, three lengths wide.
    constexpr int side = 100;
    // Column is i % side and row is i / side in whole numbers. Receiver 250 has column 50 and row
    // 2, giving x = -1 + 3 * 0.5 = 0.5 and y = -1 + 3 * 0.02 = -0.94. The last column and row stop
    // at 1.97, short of 2.
    for (int i = 0; i < kReceivers; ++i)
      receivers.push_back({-kLength + 3 * kLength * static_cast<float>(i % side) / side,
                           -kLength + 3 * kLength * static_cast<float>(i / side) / side, 0.0f});
  }
  ~Scene() {
    KiLightLineGonioRenderDataDestroy(line);
    KiLightAreaRenderDataDestroy(area);
    // The area data is already destroyed, so the light's pointer to it is cleared before the light
    // itself goes. The primitives follow the data that used them, and the system ends last.
    light->render_data = nullptr;
    KiLightGenericLightDestroy(light);
    KiPrimitiveDestroy(tube);
    KiPrimitiveDestroy(panel);
    KiSystemTerminate();
  }
  // Works in a context of its own on the stack, zeroed for each point. The initialise call gets
  // the address of out and may change it, so out is tested for null before use. An incomplete
  // solution gets one refinement call; more is not read, so there is no loop.
  double tube_point(const KtPoint &P, long *samples) {
    KtLightContext ctx{};
    kibench::fill(&ctx, light, P);
    KtLightContext *out = &ctx;
    KiLightLineGonioSamplesInitialise(&ctx, &out, line);
    if (out && !out->complete) {
      KtBoolean more = 0;
      KiLightLineGonioRefineSolution(out, 0, 0, 0, 0, &more);
    }
    return kibench::gather(out, samples);
  }
  // Same steps as tube_point, but in the light's own context, which is refilled for each point.
  // Two threads could not share this scene's light here.
  double panel_point(const KtPoint &P, long *samples) {
    KtLightContext *ctx = &light->context;
    kibench::fill(ctx, light, P);
    KtLightContext *out = ctx;
    KiLightAreaSamplesInitialise(ctx, &out, area);
    if (out && !out->complete) {
      KtBoolean more = 0;
      KiLightAreaRefineSolution(out, 0, 0, 0, 0, &more);
    }
    return kibench::gather(out, samples);
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

// Filled by the benchmarks and printed by main; a benchmark left out by a filter leaves its mean
// at 0.
double g_tube_samples = 0, g_panel_samples = 0;

// Lights every receiver with one of the scene's lights; the mean samples per point
// go to *mean.
template <double (Scene::*Light)(const KtPoint &, long *)> void light_receivers(benchmark::State &state, double *mean) {
  Scene &s = scene();
  long samples = 0;
  for (auto _ : state) {
    // Reset on each pass, so the mean covers the last pass alone, whatever the iteration count:
    // 40000 samples over 10000 receivers would give 4.
    samples = 0;
    double total = 0;
    for (const KtPoint &P : s.receivers) total += (s.*Light)(P, &samples);
    benchmark::DoNotOptimize(total);
  }
  *mean = static_cast<double>(samples) / kReceivers;
  state.SetItemsProcessed(state.iterations() * kReceivers);
}

void BM_TubeLight(benchmark::State &state) { light_receivers<&Scene::tube_point>(state, &g_tube_samples); }
BENCHMARK(BM_TubeLight)->Unit(benchmark::kMillisecond);

void BM_PanelAreaLight(benchmark::State &state) { light_receivers<&Scene::panel_point>(state, &g_panel_samples); }
BENCHMARK(BM_PanelAreaLight)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  kibench::RunTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double tube = reporter.find("BM_TubeLight"), panel = reporter.find("BM_PanelAreaLight");
  // The test keeps a panel time of zero from becoming a divisor; the ratio line is then left out.
  if (panel > 0) std::printf("\ntube light / area light, time per point: %.2f\n", tube / panel);
  std::printf("samples per point: tube %.2f, area %.2f\n", g_tube_samples, g_panel_samples);
  benchmark::Shutdown();
  return 0;
}
