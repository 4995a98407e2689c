// Chaining speed of the continuous drawing's store: the filed vectors of a
// 10 000-gon, of M x M quad planes and of a tessellated cylinder chained and sent to
// a counting driver; against a union-find joiner of the same segments by shared end
// points in the same binary (a lower bound: no grid, no tests, no output). Items are
// the input segments; the chains made are given as a counter.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>
#include <vector>

#include "hl_store.h"
#include "ki_bench_hidline.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kipoly.h"
#include "kirenhid.h"
#include "kishaddb.h"
#include "kiview.h"
#include "kixform.h"

namespace {

namespace hl = kirenhid;
using namespace kibench::hidline;

int64_t g_lines = 0;
KtStatus count_line(KtBitfield, KtInt32, const KtImagePrimitivePoints *) {
  ++g_lines;
  return 0;
}

void chain_all(benchmark::State &state, const std::vector<Segment> &segs) {
  sys();
  int64_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    hl::ks_hl_init_hidpp();
    hl::ks_hl_start_hidpp();
    for (const Segment &s : segs) {
      hl::KtHlVector *v = hl::ks_hl_create_vector();
      const float a[4] = {s[0], s[1], 0.5f, 1.0f}, b[4] = {s[2], s[3], 0.5f, 1.0f};
      std::copy(a, a + 4, v->start);
      std::copy(b, b + 4, v->end);
      for (float &p : v->parameters) p = -1.0f;
      v->flags = KI_HL_EDGE_VISIBLE | KI_HL_EDGE_BOUNDARY;
      hl::ks_hl_add_vector(v);
    }
    hl::state().image_primitive = count_line;
    g_lines = 0;
    state.ResumeTiming();
    hl::ks_hl_output_hidpp();
    state.PauseTiming();
    lines += g_lines;
    hl::ks_hl_end_hidpp();
    hl::ks_hl_term_hidpp();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(segs.size()));
  state.counters["chains"] = double(lines) / double(state.iterations());
}

// Components of the segments joined at equal end points.
void union_all(benchmark::State &state, const std::vector<Segment> &segs) {
  int64_t chains = 0;
  for (auto _ : state) {
    std::unordered_map<uint64_t, uint32_t> ends;
    ends.reserve(segs.size() * 2);
    std::vector<uint32_t> parent(segs.size());
    std::iota(parent.begin(), parent.end(), 0u);
    auto find = [&](uint32_t x) {
      while (parent[x] != x) x = parent[x] = parent[parent[x]];
      return x;
    };
    auto key = [](float x, float y) {
      return (uint64_t(uint32_t(std::lround(x * 1e6))) << 32) | uint32_t(std::lround(y * 1e6));
    };
    for (uint32_t i = 0; i < segs.size(); ++i)
      for (int e = 0; e < 2; ++e) {
        auto [it, fresh] = ends.emplace(key(segs[i][2 * e], segs[i][2 * e + 1]), i);
        if (!fresh) parent[find(i)] = find(it->second);
      }
    int64_t n = 0;
    for (uint32_t i = 0; i < segs.size(); ++i) n += find(i) == i;
    chains += n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(segs.size()));
  state.counters["chains"] = double(chains) / double(state.iterations());
}

void BM_ChainPolygon(benchmark::State &state) { chain_all(state, polygon(10000)); }
void BM_UnionPolygon(benchmark::State &state) { union_all(state, polygon(10000)); }
void BM_ChainQuadPlanes(benchmark::State &state) { chain_all(state, quad_planes(int(state.range(0)))); }
void BM_UnionQuadPlanes(benchmark::State &state) { union_all(state, quad_planes(int(state.range(0)))); }
void BM_ChainCylinder(benchmark::State &state) { chain_all(state, cylinder()); }
void BM_UnionCylinder(benchmark::State &state) { union_all(state, cylinder()); }

BENCHMARK(BM_ChainPolygon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnionPolygon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainQuadPlanes)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnionQuadPlanes)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChainCylinder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnionCylinder)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
