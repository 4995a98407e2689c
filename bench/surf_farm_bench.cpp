// Faceting a list of 1,000 surface primitives on 1, 2, 4, 8 and 15 workers of the
// multithreading module, with a stand-in faceter of fixed cost per primitive (a
// fixed amount of arithmetic). The one-worker run is the anchor: each run's time
// against it is the scaling of the farm.
//
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <vector>

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kimultit.h"
#include "kisurf.h"

// The module's faceting of a primitive list (its process 0xE0001 without the
// faceter's call-back lookup).
KtStatus KsSurfaceFacetPrimitiveList(_pref *list, KtStatus (*facet)(KtPrim *, KtContents *));

namespace {

constexpr int kPrimitives = 1000;
constexpr int kWork = 20000;  // multiply-adds per primitive, about 20 us

KtStatus class_point(void *, const KtDouble *uv, KtDouble *out) {
  out[0] = uv[0];
  out[1] = uv[1];
  out[2] = 0;
  return 0;
}

KtStatus fixed_cost_facet(KtPrim *p, KtContents *) {
  volatile double x = static_cast<double>(reinterpret_cast<std::uintptr_t>(p) & 0xFF);
  for (int i = 0; i < kWork; ++i) x = x * 0.999999 + 1e-6;
  return 0;
}

_pref *list() {
  static _pref *l = [] {
    kibench::kernel();
    _data quiet = ki::data_nat32(KI_STATUS_ERROR | KI_STATUS_WARNING);
    KiControlSet(KI_CTL_SEVERITY_MASK, &quiet);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntrySurfaces);
    KiSystemStart();
    KtSurfaceClass *c = KiSurfaceClassCreate();
    KiSurfaceClassSetName(c, "plane");
    KiSurfaceClassSetCallBack(c, KI_SURF_CLASS_POINT, ki::as_func(class_point));
    std::vector<KtPrim *> prims;
    for (int i = 0; i < kPrimitives; ++i) prims.push_back(KiPrimitiveCreateSurface(c, nullptr));
    return KiPrimitiveListCreate(kPrimitives, prims.data());
  }();
  return l;
}

void BM_FacetList(benchmark::State &state) {
  _pref *l = list();
  _data n = ki::data_int32(static_cast<KtInt32>(state.range(0)));
  KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &n);
  for (auto _ : state) benchmark::DoNotOptimize(KsSurfaceFacetPrimitiveList(l, fixed_cost_facet));
  state.SetItemsProcessed(state.iterations() * kPrimitives);
}
BENCHMARK(BM_FacetList)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
