// The area light's irradiance at 10^5 receivers under a unit panel, against Lambert's
// polygon formula for the same receivers in a plain loop; the ratio (area light over
// formula) is printed after the runs.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ki_bench_area.h"
#include "ki_geom_entities.h"
#include "ki_light.h"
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

// Computes the light arriving at the same floor points in two ways, through the area light's
// sampling calls and through a closed formula, and compares both speed and result. Scene owns the
// panel, the light and the receivers, and is built on the first call of scene(), ahead of the
// timed loops. The Ratios reporter copies the two times into globals while the benchmarks run.
// main then prints their ratio and goes over part of the receivers again, untimed, for the
// accuracy.
constexpr int kReceivers = 100000;
// The light receives this as an intensity of pi times the radiance, while lambert() multiplies by
// it directly, so a change here moves both sides together.
constexpr double kRadiance = 1.0;
constexpr double kPi = 3.14159265358979323846;

struct Scene {
  KtPrim *panel = nullptr;
  KtGenericLight *light = nullptr;
  KtAreaRenderData *rd = nullptr;
  std::vector<KtPoint> receivers;
  Scene() {
    kibench::start_light_modules();
    // lambert() holds its own copy of these corners; the two must stay the same for the comparison
    // to mean anything.
    panel = kibench::shape(KI_PRIM_TYPE_POLYGON, {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}});
    light = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_AREA);
    light->fall_off = KI_LIGHT_FALL_OFF_INVERSE_SQUARE;
    rd = KiLightAreaRenderDataCreate();
    auto set = [&](KtNat32 key, _data d) { KiLightAreaRenderDataSetArg(rd, key, &d); };
    set(KI_AREA_ARG_MAX_LOD, ki::data_float(1));
    set(KI_AREA_ARG_ERROR_BOUND, ki::data_float(0.2f));
    set(KI_AREA_ARG_INTENSITY, ki::data_float(static_cast<KtFloat>(kPi * kRadiance)));
    _data colour = ki::data_none();
    colour.type = KI_TYPE_COLOUR;
    colour.value.colour = {1, 1, 1};
    set(KI_AREA_ARG_COLOUR, colour);
    set(KI_AREA_ARG_PRIMITIVE, ki::data_ptr(panel));
    light->render_data = rd;
    KiLightAreaRenderDataPrerender(rd, light);
    // Receivers on a grid of the floor one panel below, three panels wide.
    const int side = static_cast<int>(std::sqrt(static_cast<double>(kReceivers)));
    // side is 316 and 316 * 316 is 99856, so the last 144 receivers fall in an extra row, index
    // 316, at y = 2.
    for (int i = 0; i < kReceivers; ++i)
      receivers.push_back({-1.0f + 3.0f * static_cast<float>(i % side) / side,
                           -1.0f + 3.0f * static_cast<float>(i / side) / side, 0.0f});
  }
  ~Scene() {
    // The render data goes first and its pointer in the light is cleared before the light is
    // destroyed; the system is terminated last, after the calls that still use the library.
    KiLightAreaRenderDataDestroy(rd);
    light->render_data = nullptr;
    KiLightGenericLightDestroy(light);
    KiPrimitiveDestroy(panel);
    KiSystemTerminate();
  }
  // Refills the light's one context for each receiver, so calls must not overlap. The initialise
  // call may replace out, which is why it is tested for null; an incomplete solution gets a single
  // refinement before its samples are gathered.
  double irradiance(const KtPoint &P) {
    KtLightContext *ctx = &light->context;
    kibench::fill(ctx, light, P);
    KtLightContext *out = ctx;
    KiLightAreaSamplesInitialise(ctx, &out, rd);
    if (out && !out->complete) {
      KtBoolean more = 0;
      KiLightAreaRefineSolution(out, 0, 0, 0, 0, &more);
    }
    long samples = 0;
    return kibench::gather(out, &samples);
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

// Sums, over the edges, the angle an edge subtends at P times the z part of the unit normal of the
// plane through P and that edge; z alone suffices because the floor faces up. For P = (0.5, 0.5,
// 0) each edge gives 0.8411 * -0.4472 = -0.3761, so the result is half of 1.504, about 0.752. The
// absolute value makes the winding irrelevant. P must not lie in line with an edge, where the
// cross product is zero; the receivers lie one unit below the panel.
double lambert(const KtPoint &P) {
  static const double c[4][3] = {{0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};
  double sum = 0;
  for (int i = 0; i < 4; ++i) {
    const double *a = c[i], *b = c[(i + 1) % 4];
    const double r1[3] = {a[0] - P.x, a[1] - P.y, a[2] - P.z}, r2[3] = {b[0] - P.x, b[1] - P.y, b[2] - P.z};
    const double l1 = std::sqrt(r1[0] * r1[0] + r1[1] * r1[1] + r1[2] * r1[2]);
    const double l2 = std::sqrt(r2[0] * r2[0] + r2[1] * r2[1] + r2[2] * r2[2]);
    const double angle = std::acos((r1[0] * r2[0] + r1[1] * r2[1] + r1[2] * r2[2]) / (l1 * l2));
    const double cz = r1[0] * r2[1] - r1[1] * r2[0];
    const double cx = r1[1] * r2[2] - r1[2] * r2[1], cy = r1[2] * r2[0] - r1[0] * r2[2];
    sum += angle * cz / std::sqrt(cx * cx + cy * cy + cz * cz);
  }
  return kRadiance * 0.5 * std::fabs(sum);
}

double g_area_seconds = 0, g_formula_seconds = 0;

void BM_AreaLightIrradiance(benchmark::State &state) {
  Scene &s = scene();
  for (auto _ : state) {
    double total = 0;
    for (const KtPoint &P : s.receivers) total += s.irradiance(P);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kReceivers);
}
BENCHMARK(BM_AreaLightIrradiance)->Unit(benchmark::kMillisecond);

void BM_LambertFormula(benchmark::State &state) {
  Scene &s = scene();
  for (auto _ : state) {
    double total = 0;
    for (const KtPoint &P : s.receivers) total += lambert(P);
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * kReceivers);
}
BENCHMARK(BM_LambertFormula)->Unit(benchmark::kMillisecond);

class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &r : runs) {
      // Aggregates such as means are passed over; with repetitions the time of the last one stays.
      if (r.run_type != Run::RT_Iteration) continue;
      const double t = r.GetAdjustedRealTime();
      // The time is per iteration in the benchmark's own unit, milliseconds for both, so the unit
      // cancels in the ratio.
      if (r.benchmark_name().find("AreaLight") != std::string::npos) g_area_seconds = t;
      if (r.benchmark_name().find("Lambert") != std::string::npos) g_formula_seconds = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  Ratios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The formula's time stays 0 when a filter leaves that benchmark out, and then no ratio is
  // printed.
  if (g_formula_seconds > 0) std::printf("\narea light / formula: %.2f\n", g_area_seconds / g_formula_seconds);
  // The accuracy at the same receivers (mean relative difference).
  Scene &s = scene();
  double diff = 0;
  int counted = 0;
  // Takes 1031 of the receivers; 97 shares no factor with the row length 316, so the picks wander
  // over the columns.
  for (size_t i = 0; i < s.receivers.size(); i += 97) {
    const double want = lambert(s.receivers[i]);
    // want is the divisor of the relative difference.
    if (want <= 0) continue;
    diff += std::fabs(s.irradiance(s.receivers[i]) - want) / want;
    ++counted;
  }
  if (counted) std::printf("mean relative difference: %.4f\n", diff / counted);
  benchmark::Shutdown();
  return 0;
}
