// The initial meshing of process 0x60005 on grids of 10^3 to 10^5 unit quads (one
// primitive) at quality 2 and 5, in elements made per second, against
// KiPrimitiveTriangulate of the same grid alone (triangles per second) in the same
// binary. Read the two as a ratio of their rates.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_median" lines.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ki_lighting.h"
#include "ki_shading_util.h"
#include "kigeom.h"
#include "kigeops.h"
#include "kiitface.h"
#include "kimemman.h"
#include "kipoly.h"
#include "kiradios.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kisystem.h"
#include "ki_support.hpp"
#include "kixform.h"

namespace {

// Both benchmarks share this one kernel. The constructor installs the modules before starting the
// system, then puts a single point light on the light list; the destructor undoes this in the
// opposite order.
struct Setup {
  KtShader *lamp = nullptr;
  KtShaderReference lights = nullptr;
  Setup() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryGeometryOperators);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryRadiosity);
    KiSystemStart();
    lamp = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    lights = KiShaderReferenceCreate(lamp);
    KiLightListSet(lights);
  }
  ~Setup() {
    // The list lets go of the reference before the reference and its shader are destroyed.
    KiLightListSet(nullptr);
    KiShaderReferenceDestroy(lights, 0);
    KiShaderDestroy(lamp);
    KiSystemTerminate();
  }
};

// The static is built on the first call, so the kernel starts once however many sizes and
// repetitions run, and ends at program exit.
Setup &setup() {
  static Setup s;
  return s;
}

// n x m unit quads in the plane z = 0.
KtPrim *grid(int n, int m) {
  std::vector<float> points;
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= n; ++i) points.insert(points.end(), {float(i), float(j), 0.0f});
  std::vector<KtNat32> counts(size_t(n) * m, 4), indices;
  // A row holds n + 1 vertices because neighbouring quads share them: with n = 32, at(1, 2) is 2 *
  // 33 + 1 = 67.
  auto at = [&](int i, int j) { return KtNat32(j * (n + 1) + i); };
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i) indices.insert(indices.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
  KtNat32 codes[1] = {KI_VERT_PROPERTY_WORLD};
  _data values[1] = {ki::data_ptr(points.data())};
  return KiPrimitiveCreateMesh(n * m, nullptr, counts.data(), indices.data(), 1, codes, values);
}

// 10^3, 10^4 and 10^5 quads.
void shape(int quads, int *n, int *m) {
  *n = int(std::lround(std::sqrt(double(quads))));
  *m = (quads + *n - 1) / *n;
}

void BM_RadiosityInitialMeshing(benchmark::State &state) {
  setup();
  int n, m;
  // The grid may hold a few more quads than asked for, since m is rounded up: 1000 gives 32 x 32 =
  // 1024, 10000 gives 100 x 100, and 100000 gives 316 x 317 = 100172.
  shape(int(state.range(0)), &n, &m);
  _data quality = ki::data_nat32(KtNat32(state.range(1)));
  double elements = 0;
  for (auto _ : state) {
    // Only the meshing process is timed; the reset, the new grid and the clean-up all fall in
    // paused stretches.
    state.PauseTiming();
    KiExecute(KI_PROCESS_RADIOS_RESET);
    KiControlSet(KI_CONTROL_RADIOS_QUALITY, &quality);
    KtPrim *g = grid(n, m);
    _pref *list = KiPrimitiveReferenceCreate(g);
    KiPrimitiveListSet(list);
    state.ResumeTiming();
    KiExecute(KI_PROCESS_RADIOS_MESH);
    state.PauseTiming();
    _data count = ki::data_none();
    KiControlGet(KI_CONTROL_RADIOS_ELEMENT_COUNT, &count);
    elements += count.value.nat32;
    // The solution is reset while its grid still exists; then the list is detached, and only after
    // that are the reference and the primitive destroyed.
    KiExecute(KI_PROCESS_RADIOS_RESET);
    KiPrimitiveListSet(nullptr);
    KiPrimitiveReferenceDestroy(list, 0);
    KiPrimitiveDestroy(g);
    state.ResumeTiming();
  }
  // The sum runs over all iterations, and kIsRate divides it by the timed seconds, which
  // UseRealTime makes wall-clock time.
  state.counters["elements/s"] = benchmark::Counter(elements, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RadiosityInitialMeshing)
    ->ArgsProduct({{1000, 10000, 100000}, {2, 5}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_TriangulateGrid(benchmark::State &state) {
  setup();
  int n, m;
  shape(int(state.range(0)), &n, &m);
  double triangles = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new grid each time, so that every timed call is given quads not yet triangulated.
    KtPrim *g = grid(n, m);
    state.ResumeTiming();
    KiPrimitiveTriangulate(g, KI_TRIANGULATE_NONE);
    state.PauseTiming();
    // Worked out rather than counted, at two triangles a quad: 2048 for the 32 x 32 grid.
    triangles += 2.0 * n * m;
    KiPrimitiveDestroy(g);
    state.ResumeTiming();
  }
  state.counters["triangles/s"] = benchmark::Counter(triangles, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TriangulateGrid)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
