// Vectors entered per second into the continuous drawing's store (search, cuts and
// merges included) over M x M quad planes, whose edges are shared and run on long
// common lines, and over a tessellated cylinder's outline; against the same
// segments sent through the plain drawing's line output in the same binary.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "hl_store.h"
#include "ki_bench_kernel.h"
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
using Segment = std::array<float, 4>;

struct System {
  System() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryHiddenLine);
    KiSystemStart();
    KiViewSetResolution(nullptr, 1920, 1080, 1.0);
  }
};
System &sys() {
  static System s;
  return s;
}

std::vector<Segment> quad_planes(int m) {
  std::vector<Segment> out;
  const float step = 0.9f / m, o = 0.05f;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < m; ++j) {
      const float x0 = o + i * step, y0 = o + j * step, x1 = x0 + step, y1 = y0 + step;
      out.push_back({x0, y0, x1, y0});
      out.push_back({x1, y0, x1, y1});
      out.push_back({x1, y1, x0, y1});
      out.push_back({x0, y1, x0, y0});
    }
  return out;
}

// A cylinder of 256 sides and 64 rings seen from the side and a little above: its
// rings as ellipses of short pieces and its sides as vertical lines.
std::vector<Segment> cylinder() {
  std::vector<Segment> out;
  const int sides = 256, rings = 64;
  for (int r = 0; r <= rings; ++r) {
    const float y = 0.1f + 0.8f * r / rings;
    for (int s = 0; s < sides; ++s) {
      const double a0 = 2 * M_PI * s / sides, a1 = 2 * M_PI * (s + 1) / sides;
      out.push_back({float(0.5 + 0.3 * std::cos(a0)), float(y + 0.05 * std::sin(a0)), float(0.5 + 0.3 * std::cos(a1)),
                     float(y + 0.05 * std::sin(a1))});
    }
  }
  for (int s = 0; s < sides; ++s)
    for (int r = 0; r < rings; ++r) {
      const double a = 2 * M_PI * s / sides;
      const float x = float(0.5 + 0.3 * std::cos(a)), dy = float(0.05 * std::sin(a));
      out.push_back({x, 0.1f + 0.8f * r / rings + dy, x, 0.1f + 0.8f * (r + 1) / rings + dy});
    }
  return out;
}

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
