// Vectors entered per second into the continuous drawing's store (search, cuts and
// merges included) over M x M quad planes, whose edges are shared and run on long
// common lines, and over a tessellated cylinder's outline; against the same
// segments sent through the plain drawing's line output in the same binary.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "hl_store.h"
#include "ki_bench_hidline.h"
#include "ki_support.hpp"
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

void enter_all(benchmark::State &state, const std::vector<Segment> &segs) {
  sys();
  for (auto _ : state) {
    hl::ks_hl_init_hidpp();
    hl::ks_hl_start_hidpp();
    for (const Segment &s : segs) {
      hl::KtHlVector *v = hl::ks_hl_create_vector();
      const float a[4] = {s[0], s[1], 0.5f, 1.0f}, b[4] = {s[2], s[3], 0.5f, 1.0f};
      std::copy(a, a + 4, v->start);
      std::copy(b, b + 4, v->end);
      for (float &p : v->parameters) p = -1.0f;
      v->flags = KI_HL_EDGE_VISIBLE;
      hl::ks_hl_add_vector(v);
    }
    hl::ks_hl_end_hidpp();
    hl::ks_hl_term_hidpp();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(segs.size()));
}

void plain_all(benchmark::State &state, const std::vector<Segment> &segs) {
  sys();
  for (auto _ : state) {
    for (const Segment &s : segs) {
      const float a[4] = {s[0], s[1], 0.5f, 1.0f}, b[4] = {s[2], s[3], 0.5f, 1.0f};
      benchmark::DoNotOptimize(hl::output_line(nullptr, nullptr, KI_HL_EDGE_VISIBLE, nullptr, nullptr, a, b));
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(segs.size()));
}

void BM_StoreQuadPlanes(benchmark::State &state) { enter_all(state, quad_planes(int(state.range(0)))); }
void BM_PlainQuadPlanes(benchmark::State &state) { plain_all(state, quad_planes(int(state.range(0)))); }
void BM_StoreCylinder(benchmark::State &state) { enter_all(state, cylinder()); }
void BM_PlainCylinder(benchmark::State &state) { plain_all(state, cylinder()); }

BENCHMARK(BM_StoreQuadPlanes)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainQuadPlanes)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreCylinder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCylinder)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
