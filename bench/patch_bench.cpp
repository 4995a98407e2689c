// Points with first derivatives of a rational order-4 B-spline patch of 8 x 8 points
// through its class call-back (bases of orders 3 and 4 per direction from the
// thread's scratch, one pass over the 4 x 4 active points), against a plain de Boor
// loop over the same patch in this binary: de Boor along u on each active row,
// giving each row's point and u derivative, then along v on both. The ratio of the
// two is what the module's evaluation costs over the textbook one.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ki_bench_kernel.h"
#include "kigeom.h"
#include "kimultit.h"
#include "kipatch.h"

namespace {

constexpr int kN = 8, kK = 4;
constexpr double kKnots[kN + kK] = {0, 0, 0, 0, 0.2, 0.4, 0.6, 0.8, 1, 1, 1, 1};

double g_mesh[kN * kN * 4];

void fill_mesh() {
  for (int j = 0; j < kN; ++j)
    for (int i = 0; i < kN; ++i) {
      double *p = g_mesh + 4 * (j * kN + i);
      const double w = 1 + 0.5 * std::sin(i + 2.0 * j);
      p[0] = i * w;
      p[1] = j * w;
      p[2] = std::cos(0.7 * i) * std::sin(0.5 * j) * w;
      p[3] = w;
    }
}

KtBSplinePatch *patch() {
  static KtBSplinePatch *p = [] {
    kibench::kernel();
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntrySurfaces);
    KiInstallModule(KiEntryPatchGeometry);
    KiSystemStart();
    fill_mesh();
    auto copy = [](const void *from, size_t bytes) {
      void *to = KiAllocate(KtNat32(bytes));
      std::memcpy(to, from, bytes);
      return static_cast<KtDouble *>(to);
    };
    return KsBSplinePatchCreate(KI_PATCH_FLAG_RATIONAL, kN, kK, copy(kKnots, sizeof kKnots), kN, kK,
                                copy(kKnots, sizeof kKnots), copy(g_mesh, sizeof g_mesh));
  }();
  return p;
}

/* ---- the plain loop ------------------------------------------------------------------------ */

int interval(double x) {
  const int i = int(std::upper_bound(kKnots + kK - 1, kKnots + kN, x) - kKnots) - 1;
  return std::min(i, kN - 1);
}

// De Boor on the k homogeneous points of interval i: the value and the derivative.
void de_boor(int i, double x, const double (*in)[4], double *value, double *deriv) {
  double d[kK][4];
  std::memcpy(d, in, sizeof d);
  for (int r = 1; r < kK; ++r) {
    for (int j = kK - 1; j >= r; --j) {
      const int a = i - kK + 1 + j;
      const double alpha = (x - kKnots[a]) / (kKnots[a + kK - r] - kKnots[a]);
      for (int c = 0; c < 4; ++c) d[j][c] = (1 - alpha) * d[j - 1][c] + alpha * d[j][c];
    }
    if (r == kK - 2)
      for (int c = 0; c < 4; ++c) deriv[c] = (kK - 1) * (d[kK - 1][c] - d[kK - 2][c]) / (kKnots[i + 1] - kKnots[i]);
  }
  std::memcpy(value, d[kK - 1], sizeof d[0]);
}

void plain_derivs(const double *uv, double *p, double *du, double *dv) {
  const int iu = interval(uv[0]), iv = interval(uv[1]);
  double rows[kK][4], rows_u[kK][4];
  for (int b = 0; b < kK; ++b) {
    const double(*row)[4] = reinterpret_cast<const double(*)[4]>(g_mesh + 4 * ((iv - kK + 1 + b) * kN + iu - kK + 1));
    de_boor(iu, uv[0], row, rows[b], rows_u[b]);
  }
  double a[4], av[4], au[4], unused[4];
  de_boor(iv, uv[1], rows, a, av);
  de_boor(iv, uv[1], rows_u, au, unused);
  for (int c = 0; c < 3; ++c) {
    p[c] = a[c] / a[3];
    du[c] = (au[c] - au[3] * p[c]) / a[3];
    dv[c] = (av[c] - av[3] * p[c]) / a[3];
  }
}

// The parameter points walked: a 64 x 64 lattice of the unit square.
inline void next(double *uv, int &i) {
  i = (i + 1) & 4095;
  uv[0] = (i & 63) / 63.0;
  uv[1] = (i >> 6) / 63.0;
}

void BM_PatchDerivs(benchmark::State &state) {
  KtBSplinePatch *p = patch();
  auto derivs = KsBSplinePatchFuncs()->derivs;
  double uv[2] = {0, 0}, out[3], du[3], dv[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    derivs(p, uv, out, du, dv);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(du);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatchDerivs);

void BM_PlainDeBoorDerivs(benchmark::State &state) {
  KtBSplinePatch *p = patch();
  // The two agree before either is timed.
  for (int n = 0; n < 4096; n += 97) {
    double uv[2] = {(n & 63) / 63.0, (n >> 6) / 63.0}, a[3], b[3], da[3], db[3], ea[3], eb[3];
    KsBSplinePatchFuncs()->derivs(p, uv, a, da, ea);
    plain_derivs(uv, b, db, eb);
    for (int c = 0; c < 3; ++c)
      if (std::fabs(a[c] - b[c]) > 1e-9 || std::fabs(da[c] - db[c]) > 1e-8 || std::fabs(ea[c] - eb[c]) > 1e-8) {
        state.SkipWithError("the plain loop disagrees with the patch");
        return;
      }
  }
  double uv[2] = {0, 0}, out[3], du[3], dv[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    plain_derivs(uv, out, du, dv);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(du);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainDeBoorDerivs);

}  // namespace

BENCHMARK_MAIN();
