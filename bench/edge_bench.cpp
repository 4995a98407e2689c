// Mesh edges of a grid of 708 x 708 quadrilaterals split into 1,002,528 triangles
// (502,681 shared vertices): building every edge from the polygons, against the
// same pairing done with a std::unordered_map keyed by the two vertices of each
// edge (each edge a record of a pre-sized array); and copying the whole mesh with
// its edges.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_mesh.h"
#include "kigeom.h"

namespace {

constexpr int kSide = 708;  // quadrilaterals per row

struct Grid {
  KtPrim *prim = nullptr;
  std::vector<KtVert *> verts;
  std::vector<std::array<KtVert *, 3>> triangles;

  Grid() {
    kibench::kernel();
    KiInstallModule(KiEntryGeometry);
    KiSystemStart();
    const KtNat32 codes[] = {KI_PRIM_PROPERTY_EDGES, KI_EDGE_PROPERTY_POLYS, KI_EDGE_PROPERTY_EDGES,
                             KI_POLY_PROPERTY_EDGES};
    KtContents *c = KiContentsUnion(KiPrimTypeGetDefaultContents(3), 4, codes);
    // Built without edges; the benchmarks make them.
    const KtNat32 no_edges[] = {KI_PRIM_PROPERTY_EDGES};
    kibench::GridMesh g = kibench::grid_mesh(KiContentsSubtract(c, 1, no_edges), kSide, kSide, true);
    prim = g.prim;
    verts = std::move(g.verts);
    for (size_t i = 0; i + 2 < g.corners.size(); i += 3)
      triangles.push_back({g.corners[i], g.corners[i + 1], g.corners[i + 2]});
    KiPrimitiveSetContents(prim, c);  // builds the edges once
  }

  void drop_edges() {
    KiEdgeDestroy(prim, nullptr);
    KtEdge *none = nullptr;
    kibench::set_property(prim, KI_PRIM_PROPERTY_EDGES, nullptr, &none);
  }
  KtNat32 edge_count() {
    _data d{};
    KiPrimitiveGetProperty(prim, KI_PRIM_PROPERTY_NEDGES, &d);
    KtNat32 n = 0;
    if (d.value.ptr) std::memcpy(&n, d.value.ptr, sizeof n);
    return n;
  }
};

Grid &grid() {
  static Grid g;
  return g;
}

void BM_EdgeBuild(benchmark::State &state) {
  Grid &g = grid();
  for (auto _ : state) {
    state.PauseTiming();
    g.drop_edges();
    state.ResumeTiming();
    KiPrimitiveResetProperty(g.prim, KI_PRIM_PROPERTY_EDGES);
  }
  state.counters["edges"] = g.edge_count();
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g.triangles.size()));
}
BENCHMARK(BM_EdgeBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pairing with a hash map of vertex pairs: an edge record per new pair,
// the second polygon filled in when the pair comes again.
struct PairEdge {
  KtVert *a, *b;
  const void *polys[2];
  KtNat32 flags;
};

struct PairHash {
  size_t operator()(const std::pair<KtVert *, KtVert *> &k) const {
    const auto x = reinterpret_cast<uintptr_t>(k.first), y = reinterpret_cast<uintptr_t>(k.second);
    return std::hash<uintptr_t>()(x * 0x9E3779B97F4A7C15ull ^ y);
  }
};

void BM_UnorderedMapPairs(benchmark::State &state) {
  Grid &g = grid();
  std::vector<PairEdge> records;
  size_t shared = 0;
  for (auto _ : state) {
    records.clear();
    records.reserve(g.triangles.size() * 3 / 2 + g.verts.size());
    std::unordered_map<std::pair<KtVert *, KtVert *>, size_t, PairHash> open;
    open.reserve(g.triangles.size() * 2);
    shared = 0;
    for (const auto &t : g.triangles) {
      for (int i = 0; i < 3; ++i) {
        KtVert *a = t[i], *b = t[(i + 1) % 3];
        auto key = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
        auto [at, made] = open.try_emplace(key, records.size());
        if (made) {
          records.push_back({a, b, {&t, nullptr}, 0});
        } else {
          PairEdge &e = records[at->second];
          e.polys[1] = &t;
          e.flags = 0x10;
          ++shared;
          open.erase(at);
        }
      }
    }
    benchmark::DoNotOptimize(records.data());
  }
  state.counters["edges"] = static_cast<double>(records.size());
  state.counters["shared"] = static_cast<double>(shared);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g.triangles.size()));
}
BENCHMARK(BM_UnorderedMapPairs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyMeshWithEdges(benchmark::State &state) {
  Grid &g = grid();
  if (!g.edge_count()) KiPrimitiveResetProperty(g.prim, KI_PRIM_PROPERTY_EDGES);
  for (auto _ : state) {
    KtPrim *copy = KiPrimitiveCopy(g.prim, nullptr);
    state.PauseTiming();
    KiPrimitiveDestroy(copy);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(g.triangles.size()));
}
BENCHMARK(BM_CopyMeshWithEdges)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
