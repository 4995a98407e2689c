// Expansion of a transformed mesh of 1000 x 1000 vertices (998,001 quadrilaterals,
// with vertex normals): the world-space copy that every render makes of it, and a
// plain copy of the same mesh, against a memcpy of the same number of bytes (its
// vertex, polygon and vertex-reference blocks). The copies are destroyed outside
// the timing.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_mesh.h"
#include "kigeom.h"
#include "kixform.h"

namespace {

constexpr int kSide = 1000;  // vertices per row

struct Scene {
  KtPrim *prim = nullptr;
  KtTransform transform = nullptr;
  size_t bytes = 0;

  Scene() {
    kibench::kernel();
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiSystemStart();
    const KtNat32 normal = KI_VERT_PROPERTY_NORMAL;
    KtContents *c = KiContentsUnion(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), 1, &normal);
    const float up[3] = {0, 0, 1};
    kibench::GridMesh g = kibench::grid_mesh(c, kSide - 1, kSide - 1, false, up);
    prim = g.prim;
    bytes = g.verts.size() * KiContentsGetEntitySize(c, KI_CONTENTS_VERTEX) +
            g.faces * (KiContentsGetEntitySize(c, KI_CONTENTS_POLYGON) + 4 * sizeof(_KtGenericReference));
    transform = KiTransformCreate();
    KtDoublePoint o{0, 0, 0};
    KtDoubleVector axis{0, 0, 1}, by{10, 20, 30};
    KiTransformRotateAxis(transform, &o, &axis, 30.0);
    KiTransformTranslate(transform, &by);
    KiPrimitiveSetTransform(prim, transform);
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

void BM_ExpandTransformedMesh(benchmark::State &state) {
  Scene &s = scene();
  for (auto _ : state) {
    _pref *r = KiPrimitiveExpand(s.prim, nullptr, 0);
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    KiPrimitiveReferenceContract(r);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}
BENCHMARK(BM_ExpandTransformedMesh)->Unit(benchmark::kMillisecond);

void BM_CopyMesh(benchmark::State &state) {
  Scene &s = scene();
  for (auto _ : state) {
    KtPrim *copy = KiPrimitiveCopy(s.prim, nullptr);
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();
    KiPrimitiveDestroy(copy);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}
BENCHMARK(BM_CopyMesh)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State &state) {
  const size_t bytes = scene().bytes;
  std::vector<char> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
