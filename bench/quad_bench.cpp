// The faceter's quad tree: one root subdivided four ways to level 10 (4^10 =
// 1048576 leaves) and destroyed again, against the same number of free-list
// allocate/deallocate pairs of the quad record's size in the same binary.
//
// Items per second counts leaves (and, for the anchor, pairs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "fa_internal.h"
#include "kimemman.h"
#include "kisystem.h"

namespace {

constexpr int kLevels = 10;
constexpr std::int64_t kLeaves = 1 << (2 * kLevels);

struct Kernel {
  Kernel() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryFaceter);
    KiSystemStart();
  }
  ~Kernel() { KiSystemTerminate(); }
};

struct Uv {
  double u, v;
};
std::vector<Uv> *g_points = nullptr;

// Client vertices from a pool reused between runs, so the client costs nothing.
void *midpoint(void *a, void *b) {
  auto *p = static_cast<Uv *>(a), *q = static_cast<Uv *>(b);
  g_points->push_back({(p->u + q->u) / 2, (p->v + q->v) / 2});
  return &g_points->back();
}
KtNat8 to_level(KsQuad *q, KsQuad *) { return KsCurrentQuadLevel(q) < kLevels ? fa::kQuadFourWay : fa::kQuadChildren; }

void BM_QuadSubdivideAndDestroy(benchmark::State &state) {
  std::vector<Uv> points;
  points.reserve(static_cast<size_t>(kLeaves) * 2 + 8);
  g_points = &points;
  for (auto _ : state) {
    points.clear();
    points.push_back({0, 0}), points.push_back({1, 0}), points.push_back({1, 1}), points.push_back({0, 1});
    void *corners[4] = {&points[0], &points[1], &points[2], &points[3]};
    KsQuad *root = KsRootQuadCreate(corners);
    KsSubdivideQuad(root, 1, 0, to_level, midpoint, nullptr);
    benchmark::DoNotOptimize(root);
    KsQuadDestroy(root, nullptr, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * kLeaves);
}

void BM_FreeListPairsOfQuadSize(benchmark::State &state) {
  KtFreeList list = KiFreeListCreate(KI_ID(99, 40), sizeof(KsQuad));
  std::vector<void *> items(static_cast<size_t>(kLeaves));
  for (auto _ : state) {
    for (void *&p : items) p = KiFreeListAllocate(list);
    benchmark::ClobberMemory();
    for (void *p : items) KiFreeListDeallocate(list, p);
  }
  KiFreeListDestroy(list);
  state.SetItemsProcessed(state.iterations() * kLeaves);
}

BENCHMARK(BM_QuadSubdivideAndDestroy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeListPairsOfQuadSize)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  Kernel kernel;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
