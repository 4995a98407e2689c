// Evaluating a surface primitive of a bilinear class through the class table
// (KiPrimitiveSurfacePoint and KiPrimitiveSurfaceDerivs1: the primitive's class,
// data and range read from its properties, the point checked against the range,
// then the class's call-back), against the same bilinear formula called inline.
// The ratio of the two is the cost of the table per evaluation.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include "ki_bench_kernel.h"
#include "kigeom.h"
#include "kimultit.h"
#include "kisurf.h"

namespace {

struct Patch {
  double p[4][3] = {{0, 0, 0}, {1, 0, 0.25}, {0, 1, 0.5}, {1, 1, 2}};
};

inline void point(const Patch &b, const double *uv, double *out) {
  const double u = uv[0], v = uv[1];
  for (int k = 0; k < 3; ++k)
    out[k] = (1 - u) * (1 - v) * b.p[0][k] + u * (1 - v) * b.p[1][k] + (1 - u) * v * b.p[2][k] + u * v * b.p[3][k];
}
inline void derivs(const Patch &b, const double *uv, double *out, double *du, double *dv) {
  point(b, uv, out);
  const double u = uv[0], v = uv[1];
  for (int k = 0; k < 3; ++k) {
    du[k] = (1 - v) * (b.p[1][k] - b.p[0][k]) + v * (b.p[3][k] - b.p[2][k]);
    dv[k] = (1 - u) * (b.p[2][k] - b.p[0][k]) + u * (b.p[3][k] - b.p[1][k]);
  }
}

KtStatus class_point(void *d, const KtDouble *uv, KtDouble *out) {
  point(*static_cast<Patch *>(d), uv, out);
  return 0;
}
KtStatus class_derivs(void *d, const KtDouble *uv, KtDouble *out, KtDouble *du, KtDouble *dv) {
  derivs(*static_cast<Patch *>(d), uv, out, du, dv);
  return 0;
}

Patch g_patch;

KtPrim *primitive() {
  static KtPrim *p = [] {
    kibench::kernel();
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntrySurfaces);
    KiSystemStart();
    KtSurfaceClass *c = KiSurfaceClassCreate();
    KiSurfaceClassSetName(c, "bilinear");
    KiSurfaceClassSetCallBack(c, KI_SURF_CLASS_POINT, reinterpret_cast<KtFunc>(class_point));
    KiSurfaceClassSetCallBack(c, KI_SURF_CLASS_DERIVS, reinterpret_cast<KtFunc>(class_derivs));
    KtPrim *prim = KiPrimitiveCreateSurface(c, &g_patch);
    double range[4] = {0, 1, 0, 1};
    _data v{};
    v.type = KI_TYPE_POINTER;
    v.value.ptr = range;
    KiPrimitiveSetProperty(prim, KI_SURF_PROPERTY_UV_BOUND, &v);
    return prim;
  }();
  return p;
}

// The parameter points walked: a 64 x 64 lattice of the unit square.
inline void next(double *uv, int &i) {
  i = (i + 1) & 4095;
  uv[0] = (i & 63) / 63.0;
  uv[1] = (i >> 6) / 63.0;
}

void BM_PointThroughTable(benchmark::State &state) {
  KtPrim *p = primitive();
  double uv[2] = {0, 0}, out[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    benchmark::DoNotOptimize(KiPrimitiveSurfacePoint(p, uv, out));
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PointThroughTable);

void BM_PointInline(benchmark::State &state) {
  primitive();
  double uv[2] = {0, 0}, out[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    point(g_patch, uv, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_PointInline);

void BM_DerivsThroughTable(benchmark::State &state) {
  KtPrim *p = primitive();
  double uv[2] = {0, 0}, out[3], du[3], dv[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    benchmark::DoNotOptimize(KiPrimitiveSurfaceDerivs1(p, uv, out, du, dv));
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(du);
    benchmark::DoNotOptimize(dv);
  }
}
BENCHMARK(BM_DerivsThroughTable);

void BM_DerivsInline(benchmark::State &state) {
  primitive();
  double uv[2] = {0, 0}, out[3], du[3], dv[3];
  int i = 0;
  for (auto _ : state) {
    next(uv, i);
    derivs(g_patch, uv, out, du, dv);
    benchmark::DoNotOptimize(out);
    benchmark::DoNotOptimize(du);
    benchmark::DoNotOptimize(dv);
  }
}
BENCHMARK(BM_DerivsInline);

}  // namespace
BENCHMARK_MAIN();
