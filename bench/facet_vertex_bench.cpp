// Surface vertices of the faceter on a 1000 x 1000 grid of a bilinear surface:
// each made with KsSurfaceVertexCreate (point and normal through the surface's
// table, from the faceter's pool) and shared with its left neighbour
// (KsSurfaceVertexShare). Anchor in the same binary: a plain loop evaluating the
// same points and normals through the same table into a std::vector.
//
// Items per second counts grid points.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "fa_surface.h"
#include "ki_bench_kernel.h"

namespace {

constexpr int kGrid = 1000;

KtBoolean unit_range(KtSurfaceObject *, KtDouble *a, KtDouble *b) {
  *a = 0;
  *b = 1;
  return 1;
}

// (u, v, u v)
KtStatus point(KtSurfaceObject *, const KtDouble *uv, KtDouble *p) {
  p[0] = uv[0];
  p[1] = uv[1];
  p[2] = uv[0] * uv[1];
  return 0;
}

KtStatus normal(KtSurfaceObject *, const KtDouble *uv, KtDouble *n) {
  const KtDouble x = -uv[1], y = -uv[0], l = std::sqrt(x * x + y * y + 1);
  n[0] = x / l;
  n[1] = y / l;
  n[2] = 1 / l;
  return 0;
}

KtStatus derivs(KtSurfaceObject *, const KtDouble *uv, KtDouble *p, KtDouble *du, KtDouble *dv) {
  point(nullptr, uv, p);
  du[0] = 1, du[1] = 0, du[2] = uv[1];
  dv[0] = 0, dv[1] = 1, dv[2] = uv[0];
  return 0;
}

KtSurfaceObjectClass make_table() {
  KtSurfaceObjectClass t{};
  t.u_param_range = unit_range;
  t.v_param_range = unit_range;
  t.point = point;
  t.normal = normal;
  t.derivs1 = derivs;
  return t;
}

KtSurfaceObjectClass g_table = make_table();
KtSurfaceObject g_surface = {&g_table, kSfCanPoint | kSfCanNormal | kSfCanDerivs};

KtDouble param(int i) { return static_cast<KtDouble>(i) / (kGrid - 1); }

void BM_SurfaceVertexGrid(benchmark::State &state) {
  KtSurfaceDataRoot root{};
  root.data.surface = &g_surface;
  root.data.root = &root;
  root.data.range[1] = root.data.range[3] = 1;
  root.output.requirements = kSdReqInitialised | kSdReqNormals;
  std::vector<KtSurfaceVertex *> made(static_cast<size_t>(kGrid) * kGrid);
  for (auto _ : state) {
    KsSurfaceVerticesBegin(&root.data);
    size_t k = 0;
    for (int j = 0; j < kGrid; ++j) {
      KtSurfaceVertex *left = nullptr;
      for (int i = 0; i < kGrid; ++i) {
        const KtDouble uv[2] = {param(i), param(j)};
        KtSurfaceVertex *v = KsSurfaceVertexCreate(&root.data, uv);
        if (left) KsSurfaceVertexShare(left, v);
        made[k++] = left = v;
      }
    }
    benchmark::DoNotOptimize(made.data());
    state.PauseTiming();
    for (KtSurfaceVertex *v : made) KsSurfaceVertexDestroy(v, nullptr, 0);
    KsSurfaceVerticesEnd();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
}

struct Sample {
  KtDouble uv[2], position[3], normal[3];
};

void BM_PlainEvaluationIntoVector(benchmark::State &state) {
  for (auto _ : state) {
    std::vector<Sample> samples;
    samples.reserve(static_cast<size_t>(kGrid) * kGrid);
    for (int j = 0; j < kGrid; ++j)
      for (int i = 0; i < kGrid; ++i) {
        Sample s{{param(i), param(j)}, {}, {}};
        g_surface.table->point(&g_surface, s.uv, s.position);
        g_surface.table->normal(&g_surface, s.uv, s.normal);
        samples.push_back(s);
      }
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(state.iterations() * kGrid * kGrid);
}

BENCHMARK(BM_SurfaceVertexGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainEvaluationIntoVector)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kibench::kernel();
  KiInstallModule(KiEntryFaceter);
  KiSystemStart();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
