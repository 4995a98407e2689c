// Build, destroy, rebuild: a grid mesh of 708 x 708 quadrilaterals split into
// 1,002,528 triangles (502,681 vertices) made through KiPrimitiveCreateMesh, its
// edges built and the whole primitive copied, once on a fresh process and again
// after millions of allocations and releases of mixed lifetimes (meshes made,
// copied, expanded and destroyed in turns, with small primitives made and freed
// in between). Each phase is its own benchmark; the "Rebuild" lines against the
// "Fresh" lines of the same phase give the cost of a free list used for long.
//
// The benchmarks run in the order they are registered (the fresh ones first); run
// with --benchmark_repetitions=1.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kipoly.h"
#include "kixform.h"

namespace {

constexpr int kSide = 708;  // quadrilaterals per row

struct Arrays {
  std::vector<KtPoint> points;
  std::vector<KtNat32> sizes, indices;

  Arrays() {
    kibench::kernel();
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiSystemStart();
    const int n = kSide + 1;
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) points.push_back({float(x), float(y), 0.0f});
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x) {
        const KtNat32 a = KtNat32(y * n + x), b = a + 1, c = a + 1 + KtNat32(n), d = a + KtNat32(n);
        for (KtNat32 i : {a, b, c, a, c, d}) indices.push_back(i);
        sizes.push_back(3);
        sizes.push_back(3);
      }
  }

  KtPrim *mesh() const {
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(points.data());
    return KiPrimitiveCreateMesh(static_cast<KtInt32>(sizes.size()), nullptr, sizes.data(), indices.data(), 1, &code,
                                 &value);
  }
};

Arrays &arrays() {
  static Arrays a;
  return a;
}

// What a phase leaves for the next one.
struct Made {
  KtPrim *mesh = nullptr, *copy = nullptr;
};
Made g_made;

void destroy_made() {
  KiPrimitiveDestroy(g_made.copy);
  KiPrimitiveDestroy(g_made.mesh);
  g_made = Made{};
}

void create(benchmark::State &state) {
  const Arrays &a = arrays();
  for (auto _ : state) {
    state.PauseTiming();
    destroy_made();
    state.ResumeTiming();
    g_made.mesh = a.mesh();
  }
  if (!g_made.mesh) state.SkipWithError("no mesh");
}

void edges(benchmark::State &state) {
  const KtNat32 codes[] = {KI_PRIM_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS, KI_EDGE_PROPERTY_EDGES,
                           KI_POLY_PROPERTY_EDGES};
  for (auto _ : state) {
    state.PauseTiming();
    // The contents hold edges (made when the contents gain them); the timed build
    // makes them again.
    KtContents *c = KiPrimitiveGetContents(g_made.mesh);
    KtContents *with = KiContentsUnion(c, 4, codes);
    if (with != c) KiPrimitiveSetContents(g_made.mesh, with);
    KiEdgeDestroy(g_made.mesh, nullptr);
    KtEdge *none = nullptr;
    _data d = ki::data_ptr(&none);
    KiPrimitiveSetProperty(g_made.mesh, KI_PRIM_PROPERTY_EDGES, &d);
    state.ResumeTiming();
    KiPrimitiveResetProperty(g_made.mesh, KI_PRIM_PROPERTY_EDGES);
  }
}

void copy(benchmark::State &state) {
  for (auto _ : state) {
    state.PauseTiming();
    KiPrimitiveDestroy(g_made.copy);
    state.ResumeTiming();
    g_made.copy = KiPrimitiveCopy(g_made.mesh, nullptr);
  }
}

// Millions of allocations of mixed lifetimes, as a session that renders many
// scenes makes them: meshes made, copied, expanded and destroyed, and a hundred
// thousand small meshes of the same contents (four vertices, one polygon) made
// and destroyed in another order than they were made in.
void churn(benchmark::State &state) {
  const Arrays &a = arrays();
  destroy_made();
  KtTransform t = KiTransformCreate();
  KtDoubleVector by{1, 2, 3};
  KiTransformTranslate(t, &by);
  const KtPoint square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const KtNat32 four = 4, corners[4] = {0, 1, 2, 3}, code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(square);
  std::vector<KtPrim *> small(100000);
  std::uint64_t seed = 1;
  for (auto _ : state) {
    KtPrim *m = a.mesh();
    KtPrim *c = KiPrimitiveCopy(m, nullptr);
    KiPrimitiveSetTransform(c, t);
    _pref *r = KiPrimitiveExpand(c, nullptr, 0);
    for (KtPrim *&p : small) p = KiPrimitiveCreateMesh(1, nullptr, &four, corners, 1, &code, &value);
    KiPrimitiveDestroy(m);
    KiPrimitiveReferenceContract(r);
    KiPrimitiveDestroy(c);
    // Destroyed in a shuffled order.
    for (size_t i = small.size(); i > 1; --i) {
      seed = seed * 6364136223846793005ull + 1442695040888963407ull;
      std::swap(small[i - 1], small[(seed >> 33) % i]);
    }
    for (KtPrim *p : small) KiPrimitiveDestroy(p);
  }
  KiTransformDestroy(t);
}

BENCHMARK(create)->Name("Fresh/Create")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(edges)->Name("Fresh/Edges")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(copy)->Name("Fresh/Copy")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(churn)->Name("Churn")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(create)->Name("Rebuild/Create")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(edges)->Name("Rebuild/Edges")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(copy)->Name("Rebuild/Copy")->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
