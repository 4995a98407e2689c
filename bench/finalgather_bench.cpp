// Final gather: the view-dependent set-up of an irradiance cache (640 x 480, spacing 2,
// 500 rays a sample) on 1, 2, 4 and 8 threads, and a "final gather" render against the
// plain full ray tracer's render of the same scene (spheres in a cube before a
// backdrop, 2 x 10^4 triangles, 320 x 240, one thread and eight). After the runs the
// ratios are printed: each set-up's time over the one-thread set-up's, each final
// gather render's over the plain render's on as many threads.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "ki_bench_kernel.h"
#include "ki_bench_rows.h"
#include "ki_bench_spheres.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kiirad.h"
#include "kiitface.h"
#include "kimultit.h"
#include "kiraycor.h"
#include "kirayful.h"
#include "kirayshw.h"
#include "kirenstd.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace {

// World scale of the scene: the eye goes to (15, 20, 150), the far clip to 50000, and the same 50
// is passed to the sphere builder, so changing it moves camera and geometry together.
constexpr double kExtent = 50.0;

// Swallows every diagnostic and reports success, which keeps the kernel's messages out of the
// benchmark table. It is registered before the first module is installed.
KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

// One scene, camera and driver shared by all the benchmarks here. Resolution and thread count are
// left out because each benchmark sets its own before timing.
struct System {
  kibench::Spheres scene;
  _KtDriver *driver = nullptr;
  System() {
    kibench::kernel();
    KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    for (KtModuleEntry e : {KiEntryMultiThread, KiEntryShaderDatabase, KiEntryView, KiEntryGeometry,
                            KiEntryTransforms, KiEntryPolygons, KiEntryShader, KiEntryInterfaces,
                            KiEntryRayTraceCore, KiEntryRayTraceShadows, KiEntryRayTraceFull,
                            KiEntryStandardRenderer, KiEntrySuperLiteShaders, KiEntryIrad})
      KiInstallModule(e);
    KiSystemStart();
    driver = KiDriverCreate(kibench::counting_rows_driver);
    KiDriverSet(driver);
    const KtPoint from{static_cast<float>(0.3 * kExtent), static_cast<float>(0.4 * kExtent),
                       static_cast<float>(3.0 * kExtent)},
        to{0, 0, 0};
    const KtVector up{0, 1, 0};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0);
    KiViewSetClipping(nullptr, 1.0, 1000 * kExtent);
    kibench::make_spheres(scene, 20000, kExtent, true);
    KiPrimitiveListSet(scene.list);
  }
};

// Built on the first call and then reused. Each benchmark calls this ahead of its loop, so
// building the scene never falls inside a measured span.
System &system_up() {
  static System s;
  return s;
}

// Both benchmarks call this with 1 after their loops, so a run with 8 threads does not leave that
// setting behind for the next one.
void set_threads(int n) {
  _data v = ki::data_int32(n == 1 ? -2 : n);  // -2: no workers, the caller traces
  KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &v);
}

// The view is evaluated again after each change of size. Both sizes in use, 640 x 480 and 320 x
// 240, are 4:3 with a pixel aspect of 1, so the framing stays the same.
void resolution(KtNat32 w, KtNat32 h) {
  KiViewSetResolution(nullptr, w, h, 1.0);
  KiViewEvaluate(nullptr);
}

// Mean wall-clock seconds per iteration, under keys such as "setup/4", "gather/8" and "plain/1".
// The benchmarks write it and main reads it; a benchmark that was filtered out leaves its key
// missing.
std::map<std::string, double> g_seconds;

// Times only the initialisation from the view. The cache is created, given its ray count and
// destroyed outside the clock, and a fresh one per iteration means no samples carry over.
void BM_ViewSetup(benchmark::State &state) {
  system_up();
  const int threads = static_cast<int>(state.range(0));
  resolution(640, 480);
  set_threads(threads);
  KtNat32 samples = 0;
  double total = 0;
  for (auto _ : state) {
    KcIrradianceCache *cache = KiIrradianceCacheCreate(KI_IC_CACHE_BUMP, ks_ic_one_bounce_func);
    // Must come before the initialisation below, which is where the rays are traced.
    ks_ic_cache_set_num_fg_samples(cache, 500);
    const auto t0 = std::chrono::steady_clock::now();
    if (KsIrradianceCacheInitialiseFromView(cache, KiViewGet(), 2, 0, 0, 0, nullptr, nullptr) != 0)
      state.SkipWithError("the set-up failed");
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(t);
    total += t;
    // Read while the cache still exists; the counter reported is the last iteration's.
    samples = KiIrradianceCacheGetNumIrradianceSamples(cache);
    KiIrradianceCacheDestroy(cache);
  }
  set_threads(1);
  g_seconds["setup/" + std::to_string(threads)] = total / static_cast<double>(state.iterations());
  state.counters["samples"] = samples;
}

// The first argument picks the renderer (0 plain, 1 final gather), the second the thread count.
// Creating and destroying the style stay outside the timed span.
void BM_Render(benchmark::State &state) {
  system_up();
  const bool gather = state.range(0) != 0;
  const int threads = static_cast<int>(state.range(1));
  resolution(320, 240);
  set_threads(threads);
  KtShader *style = gather ? KiInterfaceCreate("final gather") : nullptr;
  if (gather && !style) state.SkipWithError("no final gather style");
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // Each final gather render starts from an empty cache: a render's own set-up.
    if (style) {
      // The style's parameters are themselves a shader held in an argument, so the reset takes two
      // steps: fetch that shader's pointer, then set the flag on it. The clock is already running,
      // so these calls count towards the gather time.
      _data reset = ki::data_bool(1), parameters = ki::data_none();
      KiShaderGetArg(style, "final gather parameters", &parameters);
      KiShaderSetArg(static_cast<KtShader *>(parameters.value.ptr), "reset cache", &reset);
    }
    const KtStatus s = style ? KiRenderStyleExecute(style) : KiExecute(KI_PROCESS_RT_FULL);
    if (s != 0) state.SkipWithError("the render failed");
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(t);
    total += t;
  }
  if (style) KiShaderDestroy(style);
  set_threads(1);
  g_seconds[std::string(gather ? "gather/" : "plain/") + std::to_string(threads)] =
      total / static_cast<double>(state.iterations());
}

BENCHMARK(BM_ViewSetup)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
// The product gives four runs, both renderers on 1 and on 8 threads, which are the four keys the
// second table in main looks up.
BENCHMARK(BM_Render)
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->ArgNames({"final_gather", "threads"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

// Written out in place of BENCHMARK_MAIN because the ratios can only be formed once every run has
// stored its time.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nview-dependent set-up, one thread's time / n threads' time:\n");
  const auto one = g_seconds.find("setup/1");
  for (int n : {2, 4, 8}) {
    const auto at = g_seconds.find("setup/" + std::to_string(n));
    // The quotient is one thread's time over n threads', so larger is better: 8 s on one thread
    // and 2 s on four prints 4.00. The guards skip a row when a filter left out either run.
    if (one != g_seconds.end() && at != g_seconds.end() && at->second > 0)
      std::printf("  %d threads %8.2f\n", n, one->second / at->second);
  }
  std::printf("final gather render time / plain full ray-traced render time:\n");
  for (int n : {1, 8}) {
    const auto g = g_seconds.find("gather/" + std::to_string(n)), p = g_seconds.find("plain/" + std::to_string(n));
    // Here a larger number means a slower gather: 3 s against 1.5 s for the plain render prints
    // 2.00.
    if (g != g_seconds.end() && p != g_seconds.end() && p->second > 0)
      std::printf("  %d threads %8.2f\n", n, g->second / p->second);
  }
  std::fflush(stdout);
  KiRayTraceTerminate();
  benchmark::Shutdown();
  return 0;
}
