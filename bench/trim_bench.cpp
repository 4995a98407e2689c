// Building and cleaning the trimming topology of a 100 x 100 grid of unit squares,
// each a loop of four face edges linked to its right and upper neighbours, against
// a plain loop that takes and frees as many records from a free list (per square:
// four curves, four face edges, four companion links, one loop, two Edges and one
// vertex). The ratio of the two is the cost of the topology's bookkeeping.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_median" lines.
#include <benchmark/benchmark.h>

#include <vector>

#include "ki_bench_kernel.h"
#include "ki_freelist.h"
#include "kigeom.h"
#include "kimultit.h"
#include "kisurf.h"

namespace {

constexpr int kSide = 100;
constexpr int kRecordsPerSquare = 16;

KtStatus no_uv(void *, KtDouble, KtDouble *uv) {
  uv[0] = uv[1] = 0;
  return 0;
}

KtSurfaceCurveClass *curve_class() {
  static KtSurfaceCurveClass *c = [] {
    kibench::kernel();
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntrySurfaces);
    KiSystemStart();
    KtSurfaceCurveClass *k = KiSurfaceCurveClassCreate();
    KiSurfaceCurveClassSetName(k, "bench-segment");
    KiSurfaceCurveClassSetCallBack(k, 1, reinterpret_cast<KtFunc>(no_uv));
    return k;
  }();
  return c;
}

int g_data;

void BM_GridOfLinkedSquares(benchmark::State &state) {
  KtSurfaceCurveClass *c = curve_class();
  std::vector<KtSfFaceLoop *> loops(kSide * kSide);
  std::vector<KtSfFaceEdge *> edges(4 * kSide * kSide);
  for (auto _ : state) {
    for (int i = 0; i < kSide * kSide; ++i) {
      KtSfFaceLoop *l = nullptr;
      for (int k = 0; k < 4; ++k) {
        KtSfFaceEdge *f = KiFaceEdgeCreate(c, &g_data, 0, 1, 0, 1, 0, nullptr);
        KiFaceLoopAddFaceEdge(&l, f);
        edges[4 * i + k] = f;
      }
      loops[i] = l;
    }
    // Side 1 of a square is side 3 of its right neighbour, side 2 side 0 of the one above.
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const int i = y * kSide + x;
        if (x + 1 < kSide) KiFaceEdgeLink(edges[4 * i + 1], edges[4 * (i + 1) + 3], 1);
        if (y + 1 < kSide) KiFaceEdgeLink(edges[4 * i + 2], edges[4 * (i + kSide)], 1);
      }
    for (KtSfFaceLoop *l : loops) KiFaceLoopDestroy(l);
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_GridOfLinkedSquares)->Unit(benchmark::kMillisecond);

void BM_FreeListRecordsAlone(benchmark::State &state) {
  curve_class();
  KtFreeList list = KiFreeListCreate(0xE00FFu, 64);
  std::vector<void *> records(kRecordsPerSquare * kSide * kSide);
  for (auto _ : state) {
    for (void *&r : records) r = KiFreeListAllocate(list);
    benchmark::DoNotOptimize(records.data());
    for (void *r : records) KiFreeListDeallocate(list, r);
  }
  KiFreeListDestroy(list);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_FreeListRecordsAlone)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
