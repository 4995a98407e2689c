// Bridging the holes of a plate into its outer loop: a square plate with 1, 10 and
// 100 circular holes of 64 points, connected into one ring (the nearest-pair search
// runs over every hole point against every other point), against the triangulation
// of the same rings already bridged, in the same binary.
//
// Items per second counts holes.
#include <benchmark/benchmark.h>

#include <cmath>

#include "fa_internal.h"
#include "kigeops.h"
#include "kimemman.h"
#include "kisystem.h"

namespace {

constexpr int kHolePoints = 64;

struct Kernel {
  Kernel() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryGeometryOperators);
    KiInstallModule(KiEntryFaceter);
    KiSystemStart();
  }
  ~Kernel() { KiSystemTerminate(); }
};

KtSegmentLoop *ring(const double (*points)[2], int n, KtNat32 flags, KtSegmentLoop *next) {
  KtSegment *first = nullptr, *last = nullptr;
  for (int i = 0; i < n; ++i) {
    KtSegment *s = KsCreateSegment(points[i], nullptr, nullptr);
    (last ? last->next : first) = s;
    last = s;
  }
  last->next = first;
  return KsSegmentLoopCreate(flags, first, last, next);
}

// The plate [0, g] x [0, g] with the holes on a g x g grid, radius 0.3, clockwise.
KtSegmentLoop *plate(int holes) {
  const int g = static_cast<int>(std::ceil(std::sqrt(holes)));
  KtSegmentLoop *list = nullptr;
  for (int h = 0; h < holes; ++h) {
    double p[kHolePoints][2];
    for (int i = 0; i < kHolePoints; ++i) {
      const double a = -2 * M_PI * i / kHolePoints;
      p[i][0] = h % g + 0.5 + 0.3 * std::cos(a);
      p[i][1] = h / g + 0.5 + 0.3 * std::sin(a);
    }
    list = ring(p, kHolePoints, fa::kLoopRing | fa::kLoopClosed | fa::kLoopHole, list);
  }
  const double outer[4][2] = {{0, 0}, {double(g), 0}, {double(g), double(g)}, {0, double(g)}};
  return ring(outer, 4, fa::kLoopRing | fa::kLoopClosed | fa::kLoopOuter, list);
}

void BM_ConnectHoles(benchmark::State &state) {
  const int holes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    KtSegmentLoop *list = plate(holes);
    state.ResumeTiming();
    list = KsConnectClosedSegmentLoops(list);
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    KsDeallocateSegmentLoop(&list, 1, nullptr);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * holes);
}

KtStatus count_triangle(void *, void *, void *) { return 0; }

void BM_TriangulateBridged(benchmark::State &state) {
  const int holes = static_cast<int>(state.range(0));
  KtSegmentLoop *list = KsConnectClosedSegmentLoops(plate(holes));
  for (auto _ : state) benchmark::DoNotOptimize(KiSegmentLoopTriangulate(list, count_triangle, nullptr));
  KsDeallocateSegmentLoop(&list, 1, nullptr);
  state.SetItemsProcessed(state.iterations() * holes);
}

BENCHMARK(BM_ConnectHoles)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TriangulateBridged)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  Kernel kernel;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
