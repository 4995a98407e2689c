// The area goniometric light's prerender over 1000 emitting polygons of different
// orientations (a 36 x 72 grid of the hemisphere per polygon) with a distribution
// loaded from a photometric file, against the same number of emission-function calls
// of that distribution in a plain loop; the ratio is printed after the runs.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ki_area_gonio.h"
#include "ki_bench_kernel.h"
#include "ki_bench_lamp.h"
#include "ki_bench_ratios.h"
#include "ki_light.h"
#include "kidriver.h"
#include "kishpro.h"
#include "po_area_internal.h"
#include "po_gonio.h"

namespace {

// Times the area light's goniometric prerender and a bare loop over the lamp's emission function,
// both on one shared Bench that the first call of bench() builds. Bench assembles the light by
// hand: elements hang from nodes, nodes from the render data's roots, and the render data from the
// light that the prerender receives. The loop bypasses that chain and calls lamp->emission
// directly. main looks both times up by benchmark name, so a renamed benchmark must be renamed
// there too.
constexpr int kPolygons = 1000;
// A grid of 36 by 72 cells has 37 by 73 corners, 2701 per polygon.
constexpr int kCornersPerPolygon = 37 * 73;

struct Bench {
  std::string folder;
  KtGonioLight *lamp = nullptr;
  KtGenericLight *light = nullptr;
  KtAreaRenderData *rd = nullptr;
  KtAreaGonioTypeData *type = nullptr;
  // Both vectors get their full size here and are not resized afterwards, because nodes point into
  // elements and roots into nodes.
  std::vector<po::area::Element> elements = std::vector<po::area::Element>(kPolygons);
  std::vector<po::area::Node> nodes = std::vector<po::area::Node>(kPolygons);
  std::vector<po::area::Node *> roots;
  Bench() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryProShaders);
    KiSystemStart();
    char t[] = "/tmp/ki_area_gonio_bench_XXXXXX";
    folder = ::mkdtemp(t);
    const std::string path = kibench::write_lamp(folder);
    lamp = KiGonioLightCreate();
    const KtColour white{1, 1, 1};
    const KtFloat intensity = 100;
    KiGonioLightLoad(lamp, &white, nullptr, nullptr, nullptr, path.c_str(), KI_GONIO_UNITS_CANDELA, &intensity,
                     nullptr, nullptr);
    // Polygons facing every way below the lamp's equator, each of area 1.
    for (int i = 0; i < kPolygons; ++i) {
      // z climbs from -0.9995 to -0.0005 in equal steps and r completes the unit vector, so each
      // normal points strictly downwards.
      const double a = i * 2.399963, z = -1 + (i + 0.5) / kPolygons;
      const double r = std::sqrt(1 - z * z);
      po::area::Element &e = elements[i];
      e.area = 1;
      e.plane[0] = static_cast<KtFloat>(r * std::cos(a));
      e.plane[1] = static_cast<KtFloat>(r * std::sin(a));
      e.plane[2] = static_cast<KtFloat>(z);
      nodes[i].centre.sample_data = &e;
      roots.push_back(&nodes[i]);
    }
    rd = KiLightAreaRenderDataCreate();
    rd->roots = roots.data();
    rd->root_count = kPolygons;
    rd->total_area = kPolygons;
    type = static_cast<KtAreaGonioTypeData *>(KiAllocate(sizeof(KtAreaGonioTypeData)));
    *type = {};
    type->kind = KI_AREA_TYPE_GONIOMETRIC;
    type->gonio = lamp;
    rd->type_data = reinterpret_cast<KtAreaTypeData *>(type);
    light = KiLightGenericLightCreate(KI_LIGHT_KIND_EXTENDED, KI_LIGHT_FAMILY_AREA);
    light->render_data = rd;
  }
  ~Bench() {
    // The render data borrows the roots array and the type block, so both are detached before it
    // is destroyed; the vector and KiDeallocate release them.
    rd->roots = nullptr;
    rd->root_count = 0;
    rd->type_data = nullptr;
    KiLightAreaRenderDataDestroy(rd);
    KiDeallocate(type);
    // The render data is already gone here, so the light must not keep its address.
    light->render_data = nullptr;
    KiLightGenericLightDestroy(light);
    KiGonioLightFree(lamp);
    std::filesystem::remove_all(folder);
  }
};

Bench &bench() {
  static Bench b;
  return b;
}

void BM_AreaGonioPrerender(benchmark::State &state) {
  Bench &b = bench();
  for (auto _ : state) {
    // The passes reuse one render data, so a lower root count would leave later passes with less
    // work than the loop does.
    if (KiLightAreaGonioRenderDataPrerender(b.light) != 0 || b.rd->root_count != kPolygons)
      state.SkipWithError("prerender failed or dropped polygons");
    benchmark::DoNotOptimize(b.type->factor);
  }
  state.SetItemsProcessed(state.iterations() * kPolygons);
}
BENCHMARK(BM_AreaGonioPrerender)->Unit(benchmark::kMillisecond);

// The same count of emission-function calls on the same grid of angles.
void BM_EmissionCalls(benchmark::State &state) {
  Bench &b = bench();
  for (auto _ : state) {
    float sum = 0;
    // c % 73 is the column and c / 73 the row: c = 74 gives column 1, row 1, and the last, c =
    // 2700, gives column 72, row 36, which are angles of about 6.2832 and 1.5708, a full and a
    // quarter turn.
    for (int i = 0; i < kPolygons; ++i)
      for (int c = 0; c < kCornersPerPolygon; ++c)
        sum += b.lamp->emission(b.lamp->emission_data, (c % 73) * 0.08726646259971647, (c / 73) * 0.04363323129985824);
    benchmark::DoNotOptimize(sum);
  }
  // An item is a polygon here too, that is 2701 calls.
  state.SetItemsProcessed(state.iterations() * kPolygons);
}
BENCHMARK(BM_EmissionCalls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  kibench::RunTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double loop = times.find("BM_EmissionCalls");
  if (loop > 0) std::printf("\nprerender / emission calls: %.2f\n", times.find("BM_AreaGonioPrerender") / loop);
  return 0;
}
