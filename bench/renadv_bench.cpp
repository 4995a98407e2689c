// The advanced renderer over 100,000 and 1,000,000 small lit triangles at 1024 x 768:
// its a-buffer ("Full", 0x200002) against the standard renderer's Gouraud process, and
// its z-buffer ("Preview", 0x200001) against a plain edge-function z-buffer loop over
// the same triangles, all in this binary. The z-buffer again over 10,000 and 100,000
// copies of one triangle of 60 x 60 pixels (a model whose instances all land in one
// place), against the same loop. And the a-buffer over rows of wide runs (four large
// layers crossing in depth over the whole picture): the paths for runs that no edge
// reaches against every pixel through its fragment list.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "ar_internal.h"
#include "ki_bench_kernel.h"
#include "ki_bench_scanline.h"
#include "ki_param.h"
#include "ki_string.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kipoly.h"
#include "kirenadv.h"
#include "kirenstd.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "kixform.h"

namespace {

constexpr KtNat32 kWidth = 1024, kHeight = 768;
using kibench::scan::Triangles;

const Triangles &triangles(KtNat32 count) {
  static std::map<KtNat32, Triangles> made;
  auto it = made.find(count);
  if (it != made.end()) return it->second;
  // Smaller triangles for the larger scene: about the same covered area.
  const float size = count > 200000 ? 3.0f : 8.0f;
  return made[count] = kibench::scan::make_triangles(count, kWidth, kHeight, size, 1, 2 * size + 2, 38);
}

// `count` copies of one triangle.
const Triangles &coincident(KtNat32 count) {
  static std::map<KtNat32, Triangles> made;
  auto it = made.find(count);
  if (it != made.end()) return it->second;
  Triangles one = kibench::scan::make_triangles(1, kWidth, kHeight, 1, 60, 62, 38), all;
  for (KtNat32 i = 0; i < count; ++i) {
    all.image.insert(all.image.end(), one.image.begin(), one.image.end());
    all.normals.insert(all.normals.end(), one.normals.begin(), one.normals.end());
    all.shade.insert(all.shade.end(), one.shade.begin(), one.shade.end());
  }
  return made[count] = std::move(all);
}

// The kernel with both renderers; the scene of the last triangle count asked for.
struct System {
  KtNat32 count = 0;
  KtPrim *mesh = nullptr;
  System() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryStandardRenderer);
    KiInstallModule(KiEntryAdvancedRenderer);
    KiSystemStart();
    kibench::scan::set_up_scene(kWidth, kHeight);
  }
  std::vector<KtPrim *> layers;
  void clear() {
    KiPrimitiveListSet(nullptr);
    if (mesh) KiPrimitiveDestroy(mesh);
    mesh = nullptr;
    for (KtPrim *p : layers) KiPrimitiveDestroy(p);
    layers.clear();
  }
  bool copies = false;
  void scene(KtNat32 n, bool one_place = false) {
    if (n == count && one_place == copies) return;
    clear();
    count = n;
    copies = one_place;
    mesh = kibench::scan::make_mesh(one_place ? coincident(n) : triangles(n), n, kHeight);
  }
  // Four quads over the whole picture, sloping in depth so that they cross.
  void layered() {
    if (!layers.empty()) return;
    clear();
    count = 0;
    const float w = kWidth, h = kHeight;
    const float depth[4][2] = {{2, 9}, {9, 2}, {5, 5.5f}, {1, 12}};
    const float inset[4] = {-10, 40.5f, 100.25f, 200.75f};
    KtMaterial *m = KiMaterialCreate();
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "nl");
    for (int k = 0; k < 4; ++k) {
      const float a = inset[k], l = depth[k][0], r = depth[k][1];
      const float world[12] = {a, h - a, -l, w - a, h - a, -r, w - a, a, -r, a, a, -l};
      const float normals[12] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
      const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
      const _data values[2] = {ki::data_ptr(world), ki::data_ptr(normals)};
      KtPrim *p = KiPrimitiveCreatePolygon(4, 2, codes, values);
      KiPrimitiveSetSidedness(p, 1);
      KiPrimitiveSetMaterial(p, m);
      layers.push_back(p);
    }
    KiMaterialDestroy(m);
    KiPrimitiveListSet(KiPrimitiveListCreate(static_cast<KtNat32>(layers.size()), layers.data()));
  }
};

System &system_up() {
  static System s;
  return s;
}

void run(benchmark::State &state, KtNat32 process, bool one_place = false) {
  const auto n = static_cast<KtNat32>(state.range(0));
  system_up().scene(n, one_place);
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(process));
  state.SetItemsProcessed(state.iterations() * n);
}


// A plain edge-function rasteriser with a depth buffer and Gouraud colours.
void edge_function(benchmark::State &state, const Triangles &t) {
  const auto count = static_cast<KtNat32>(state.range(0));
  std::vector<float> depth(kWidth * kHeight);
  std::vector<unsigned char> image(3 * kWidth * kHeight);
  for (auto _ : state) {
    kibench::scan::draw_edge_function(t, count, kWidth, kHeight, depth, image);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_EdgeFunctionOnePlace(benchmark::State &state) {
  edge_function(state, coincident(static_cast<KtNat32>(state.range(0))));
}

void BM_AdvancedFull(benchmark::State &state) { run(state, KI_PROCESS_AR_FULL); }
void BM_StandardGouraud(benchmark::State &state) { run(state, KI_PROCESS_RENDER_GOURAUD); }
void BM_AdvancedPreview(benchmark::State &state) { run(state, KI_PROCESS_AR_PREVIEW); }
void BM_AdvancedPreviewOnePlace(benchmark::State &state) { run(state, KI_PROCESS_AR_PREVIEW, true); }

void BM_EdgeFunctionZBuffer(benchmark::State &state) {
  edge_function(state, triangles(static_cast<KtNat32>(state.range(0))));
}

void BM_ABufferLayers(benchmark::State &state) {
  system_up().layered();
  ar::vars().runs = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(KI_PROCESS_AR_FULL));
  ar::vars().runs = true;
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK(BM_AdvancedFull)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ABufferLayers)->ArgName("runs")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandardGouraud)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdvancedPreview)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeFunctionZBuffer)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdvancedPreviewOnePlace)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeFunctionOnePlace)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
