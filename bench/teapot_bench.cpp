// Points with first derivatives of the teapot's 32 bicubic Bezier patches through the
// bicubic class (basis rows by Horner's rule, one pass over the 16 points), against
// the same patches as order-4 B-spline patches through the B-spline class, over a
// 32 x 32 lattice of each patch in this binary. The ratio is what the bicubic record
// costs (or saves) over the general B-spline evaluation.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_median" lines.
#include <benchmark/benchmark.h>

#include <cstring>

#include "ki_bench_kernel.h"
#include "kigeom.h"
#include "kimultit.h"
#include "kipatch.h"

namespace {

#include "../src/kipatch/tests/data/teapot.inc"

constexpr int kLattice = 32;

struct Patches {
  KtBiCubicPatch *cubic[32];
  KtBSplinePatch *spline[32];
};

KtDouble *copy(const void *from, size_t bytes) {
  void *to = KiAllocate(KtNat32(bytes));
  std::memcpy(to, from, bytes);
  return static_cast<KtDouble *>(to);
}

const Patches &patches() {
  static Patches p = [] {
    kibench::kernel();
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntrySurfaces);
    KiInstallModule(KiEntryPatchGeometry);
    KiSystemStart();
    Patches made{};
    const double knots[8] = {0, 0, 0, 0, 1, 1, 1, 1};
    for (int n = 0; n < 32; ++n) {
      double g[48];
      for (int k = 0; k < 16; ++k) std::memcpy(g + 3 * k, kTeapotPoints[kTeapotPatches[n][k]], 3 * sizeof(double));
      made.cubic[n] = KsBiCubicPatchCreate(0, nullptr, nullptr, copy(g, sizeof g));
      made.spline[n] = KsBSplinePatchCreate(0, 4, 4, copy(knots, sizeof knots), 4, 4, copy(knots, sizeof knots),
                                            copy(g, sizeof g));
    }
    return made;
  }();
  return p;
}

template <typename Patch> void run(benchmark::State &state, Patch *const *set, const KtPatchFuncs *f) {
  double sink = 0;
  for (auto _ : state) {
    for (int n = 0; n < 32; ++n)
      for (int i = 0; i < kLattice; ++i)
        for (int j = 0; j < kLattice; ++j) {
          const double uv[2] = {i / double(kLattice - 1), j / double(kLattice - 1)};
          double p[3], du[3], dv[3];
          f->derivs(set[n], uv, p, du, dv);
          sink += p[0] + du[1] + dv[2];
        }
    benchmark::DoNotOptimize(sink);
  }
  state.SetItemsProcessed(state.iterations() * 32 * kLattice * kLattice);
}

// The patches first: they start the kernel the tables live in.
void BM_TeapotBiCubicDerivs(benchmark::State &state) {
  const Patches &p = patches();
  run(state, p.cubic, KsBiCubicPatchFuncs());
}
void BM_TeapotBSplineDerivs(benchmark::State &state) {
  const Patches &p = patches();
  run(state, p.spline, KsBSplinePatchFuncs());
}

BENCHMARK(BM_TeapotBiCubicDerivs);
BENCHMARK(BM_TeapotBSplineDerivs);

}  // namespace

BENCHMARK_MAIN();
