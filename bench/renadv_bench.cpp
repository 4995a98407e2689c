// The advanced renderer over 100,000 and 1,000,000 small lit triangles at 1024 x 768:
// its a-buffer ("Full", 0x200002) against the standard renderer's Gouraud process, and
// its z-buffer ("Preview", 0x200001) against a plain edge-function z-buffer loop over
// the same triangles, all in this binary. And the a-buffer over rows of wide runs
// (four large layers crossing in depth over the whole picture): the paths for runs
// that no edge reaches against every pixel through its fragment list.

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
  void scene(KtNat32 n) {
    if (n == count) return;
    clear();
    count = n;
    mesh = kibench::scan::make_mesh(triangles(n), n, kHeight);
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

System &system_of(KtNat32 n) {
  System &s = system_up();
  s.scene(n);
  return s;
}

void run(benchmark::State &state, KtNat32 process) {
  const auto n = static_cast<KtNat32>(state.range(0));
  system_of(n);
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(process));
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_AdvancedFull(benchmark::State &state) { run(state, KI_PROCESS_AR_FULL); }
void BM_StandardGouraud(benchmark::State &state) { run(state, KI_PROCESS_RENDER_GOURAUD); }
void BM_AdvancedPreview(benchmark::State &state) { run(state, KI_PROCESS_AR_PREVIEW); }

// A plain edge-function rasteriser with a depth buffer and Gouraud colours.
void BM_EdgeFunctionZBuffer(benchmark::State &state) {
  const auto count = static_cast<KtNat32>(state.range(0));
  const Triangles &t = triangles(count);
  std::vector<float> depth(kWidth * kHeight);
  std::vector<unsigned char> image(3 * kWidth * kHeight);
  for (auto _ : state) {
    kibench::scan::draw_edge_function(t, count, kWidth, kHeight, depth, image);
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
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

}  // namespace

BENCHMARK_MAIN();
