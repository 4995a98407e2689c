// The advanced renderer over 100,000 and 1,000,000 small lit triangles at 1024 x 768:
// its a-buffer ("Full", 0x200002) against the standard renderer's Gouraud process, and
// its z-buffer ("Preview", 0x200001) against a plain edge-function z-buffer loop over
// the same triangles, all in this binary.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "ki_bench_kernel.h"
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
constexpr KtVector kLight{0.3f, 0.4f, 0.866f};

// The scene in image positions: x, y, depth per vertex, and the vertex normals.
struct Triangles {
  KtNat32 count = 0;
  std::vector<float> image;    // 9 per triangle
  std::vector<float> normals;  // 9 per triangle
  std::vector<float> shade;    // N . L per vertex
};

const Triangles &triangles(KtNat32 count) {
  static std::map<KtNat32, Triangles> made;
  auto it = made.find(count);
  if (it != made.end()) return it->second;
  Triangles &r = made[count];
  r.count = count;
  std::mt19937 rng(38);
  // Smaller triangles for the larger scene: about the same covered area.
  const float size = count > 200000 ? 3.0f : 8.0f;
  std::uniform_real_distribution<float> x(0, kWidth - 2 * size - 2), y(0, kHeight - 2 * size - 2), d(0, size),
      z(2, 8), tilt(-0.5f, 0.5f);
  for (KtNat32 i = 0; i < count; ++i) {
    const float x0 = x(rng), y0 = y(rng), depth = z(rng);
    const float px[3] = {x0, x0 + d(rng) + 1, x0 + d(rng)}, py[3] = {y0, y0 + d(rng), y0 + d(rng) + 1};
    for (int k = 0; k < 3; ++k) {
      r.image.insert(r.image.end(), {px[k], py[k], depth});
      KtVector n{tilt(rng), tilt(rng), 1};
      const float l = 1.0f / std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
      n = KtVector{n.x * l, n.y * l, n.z * l};
      r.normals.insert(r.normals.end(), {n.x, n.y, n.z});
      r.shade.push_back(std::max(0.0f, n.x * kLight.x + n.y * kLight.y + n.z * kLight.z));
    }
  }
  return r;
}

/* ---- the system's render ----------------------------------------------------------------------- */

KtStatus plain(KtShaderProto *, void *globals, void *) {
  static_cast<KtShaderGlobals *>(globals)->Co = KtColour{1, 1, 1};
  return 0;
}
KtStatus n_dot_l(KtShaderProto *, void *globals, void *) {
  auto *g = static_cast<KtShaderGlobals *>(globals);
  const KtVector n = *g->N;
  const float d = std::max(0.0f, n.x * kLight.x + n.y * kLight.y + n.z * kLight.z);
  g->Co = KtColour{d, d, d};
  return 0;
}
KtStatus nothing(KtShaderProto *, void *, void *) { return 0; }
KtStatus uniforms(void *) { return 0; }

void define(KtNat32 class_id, const char *name, KtFunc shade) {
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtHistoryElement *>(KiAllocate(sizeof(KtHistoryElement)));
  KiHistoryElementInitialise(r, class_id, KsStringNew(name), 0x07000000u);
  KiHistoryAddElement(names, r);
  KtStatus s = KiShaderPrototypeCreate(class_id, names, nullptr, nullptr, nullptr);
  _data u = ki::data_func(uniforms), f = ki::data_func(shade);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_UNIFORMS, &u);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_PREVIEW, &f);
  s |= KiShaderSetEntry(KI_SHADER_ENTRY_FULL, &f);
  KiShaderPrototypeCommit(s);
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
    define(KI_SHADER_CLASS_COLOUR, "plain", ki::as_func(plain));
    define(KI_SHADER_CLASS_REFLECTANCE, "matte", ki::as_func(nothing));
    define(KI_SHADER_CLASS_REFLECTANCE, "nl", ki::as_func(n_dot_l));
    define(KI_SHADER_CLASS_TRANSPARENCY, "none", ki::as_func(nothing));
    define(KI_SHADER_CLASS_DISPLACEMENT, "none", ki::as_func(nothing));
    const KtPoint from{kWidth / 2.0f, kHeight / 2.0f, 20}, to{kWidth / 2.0f, kHeight / 2.0f, 0};
    const KtVector up{0, 1, 0};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, kHeight);
    KiViewSetResolution(nullptr, kWidth, kHeight, 1.0);
    KiViewSetClipping(nullptr, 1.0, 100.0);
  }
  void scene(KtNat32 n) {
    if (n == count) return;
    KiPrimitiveListSet(nullptr);
    if (mesh) KiPrimitiveDestroy(mesh);
    count = n;
    const Triangles &t = triangles(n);
    std::vector<float> world(t.image.size());
    for (size_t i = 0; i < t.image.size(); i += 3) {
      world[i] = t.image[i];
      world[i + 1] = kHeight - t.image[i + 1];
      world[i + 2] = -t.image[i + 2];
    }
    std::vector<KtNat32> loops(n, 3), indices(3 * static_cast<size_t>(n));
    for (KtNat32 i = 0; i < indices.size(); ++i) indices[i] = i;
    const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
    const _data values[2] = {ki::data_ptr(world.data()), ki::data_ptr(t.normals.data())};
    mesh = KiPrimitiveCreateMesh(n, nullptr, loops.data(), indices.data(), 2, codes, values);
    KiPrimitiveSetSidedness(mesh, 1);
    KtMaterial *m = KiMaterialCreate();
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "nl");
    KiPrimitiveSetMaterial(mesh, m);
    KiMaterialDestroy(m);
    KiPrimitiveListSet(KiPrimitiveListCreate(1, &mesh));
  }
};

System &system_of(KtNat32 n) {
  static System s;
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
    std::fill(depth.begin(), depth.end(), 1e30f);
    std::fill(image.begin(), image.end(), 0);
    for (KtNat32 i = 0; i < count; ++i) {
      const float *p = &t.image[9 * i];
      const float *c = &t.shade[3 * i];
      const float area = (p[3] - p[0]) * (p[7] - p[1]) - (p[4] - p[1]) * (p[6] - p[0]);
      if (area == 0) continue;
      const int x0 = std::max(0, static_cast<int>(std::floor(std::min({p[0], p[3], p[6]}))));
      const int x1 = std::min<int>(kWidth - 1, static_cast<int>(std::ceil(std::max({p[0], p[3], p[6]}))));
      const int y0 = std::max(0, static_cast<int>(std::floor(std::min({p[1], p[4], p[7]}))));
      const int y1 = std::min<int>(kHeight - 1, static_cast<int>(std::ceil(std::max({p[1], p[4], p[7]}))));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          const float px = x + 0.5f, py = y + 0.5f;
          float w0 = (p[6] - p[3]) * (py - p[4]) - (p[7] - p[4]) * (px - p[3]);
          float w1 = (p[0] - p[6]) * (py - p[7]) - (p[1] - p[7]) * (px - p[6]);
          float w2 = (p[3] - p[0]) * (py - p[1]) - (p[4] - p[1]) * (px - p[0]);
          if ((w0 < 0 || w1 < 0 || w2 < 0) && (w0 > 0 || w1 > 0 || w2 > 0)) continue;
          w0 /= area;
          w1 /= area;
          w2 /= area;
          const float z = w0 * p[2] + w1 * p[5] + w2 * p[8];
          float &d = depth[y * kWidth + x];
          if (z > d) continue;
          d = z;
          const float s = w0 * c[0] + w1 * c[1] + w2 * c[2];
          unsigned char *o = &image[3 * (y * kWidth + x)];
          o[0] = o[1] = o[2] = static_cast<unsigned char>(s * 255.0f + 0.5f);
        }
    }
    benchmark::DoNotOptimize(image.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(BM_AdvancedFull)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StandardGouraud)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdvancedPreview)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EdgeFunctionZBuffer)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
