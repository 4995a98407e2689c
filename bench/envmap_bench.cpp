// Environment maps: KiEnvironmentSample on a cube map (8-bit mip-map faces), a
// latitude-longitude map (8-bit summed-area table) and a tiled float map at cone 0
// and at wide cones, on 1 and 8 threads, against a plain bilinear read of the texels
// of one of their textures at the same number of places.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "environment/si_envmap.hpp"
#include "ki_bench_kernel.h"
#include "ki_environment.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kixform.h"
#include "textures/si_texture_build.h"

namespace {

constexpr int kSide = 512;
constexpr int kBatch = 1 << 14;  // lookups a batch

KtImage *image(int w, int h, bool floats, std::uint32_t seed) {
  KtImage *i = floats ? KiHDRIImageCreate() : KiImageCreate();
  i->width = w;
  i->height = h;
  if (!floats) i->depth = 24;
  KiImageAllocateData(i);
  std::uint32_t x = seed;
  const std::size_t row = floats ? static_cast<std::size_t>(w) * 12 : static_cast<std::size_t>(i->row_offset);
  for (int y = 0; y < h; ++y)
    for (int k = 0; k < 3 * w; ++k) {
      x = x * 1664525u + 1013904223u;
      if (floats)
        reinterpret_cast<float *>(static_cast<KtNat8 *>(i->data) + y * row)[k] = static_cast<float>(x >> 8) / 16777216.0f;
      else
        static_cast<KtNat8 *>(i->data)[y * row + k] = static_cast<KtNat8>(x >> 24);
    }
  return i;
}

struct Scene {
  KtEnvironment *maps[3] = {};
  std::vector<KtVector> directions;
  std::vector<KtNat8> texels;

  Scene() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryShader);
    KiSystemStart();
    SiContext *c = ks_si_context();
    const KtBitfield mode = c->antialiasing_mode;
    c->antialiasing_mode = mode & ~0x001u;  // mip-map faces
    KtImage *faces[6];
    for (int f = 0; f < 6; ++f) faces[f] = image(kSide, kSide, false, 7 + f);
    maps[0] = KiEnvironmentCreateCube(faces);
    c->antialiasing_mode = mode | 0x001u;  // summed-area tables
    KtImage *ll = image(2 * kSide, kSide, false, 99);
    maps[1] = KiEnvironmentCreateLatitudeLongitude(ll);
    const bool tiled = c->texture_map_a;
    c->texture_map_a = 1;  // every summed-area texture tiled
    KtImage *hdr = image(2 * kSide, kSide, true, 123);
    maps[2] = KiEnvironmentCreateLatitudeLongitude(hdr);
    c->texture_map_a = tiled;
    c->antialiasing_mode = mode;
    texels.assign(static_cast<KtNat8 *>(ll->data), static_cast<KtNat8 *>(ll->data) + 2 * kSide * kSide * 3);
    for (KtImage *f : faces) KiImageDestroy(f);
    KiImageDestroy(ll);
    KiImageDestroy(hdr);
    std::uint32_t x = 4711;
    auto next = [&] {
      x = x * 1664525u + 1013904223u;
      return 2.0f * static_cast<float>(x >> 8) / 16777216.0f - 1.0f;
    };
    for (int i = 0; i < kBatch; ++i) directions.push_back(KtVector{next(), next(), next()});
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

float sample_batch(KtEnvironment *e, double cone) {
  const Scene &sc = scene();
  KtColour c{};
  float sum = 0;
  for (const KtVector &d : sc.directions) {
    KiEnvironmentSample(&c, e, KtPoint{0, 0, 0}, d, cone);
    sum += c.g;
  }
  return sum;
}

struct ThreadRun {
  KtEnvironment *map;
  double cone;
  float sum;
};

void sample_on_thread(void *argument) {
  auto *r = static_cast<ThreadRun *>(argument);
  KiContextCopy();
  r->sum = sample_batch(r->map, r->cone);
  KiContextDestroy();
}

// range(0): the map (0 cube, 1 lat-long, 2 tiled float); range(1): the cone in
// thousandths of a radian; range(2): threads.
void BM_EnvironmentSample(benchmark::State &state) {
  Scene &sc = scene();
  KtEnvironment *e = sc.maps[state.range(0)];
  const double cone = static_cast<double>(state.range(1)) / 1000.0;
  const int threads = static_cast<int>(state.range(2));
  for (auto _ : state) {
    if (threads == 1) {
      benchmark::DoNotOptimize(sample_batch(e, cone));
      continue;
    }
    std::vector<ThreadRun> runs(threads, ThreadRun{e, cone, 0});
    std::vector<KtThread> ts;
    for (int k = 0; k < threads; ++k) ts.push_back(KiThreadCreate(sample_on_thread, &runs[k], nullptr));
    for (KtThread t : ts) KiThreadJoin(t, nullptr);
    benchmark::DoNotOptimize(runs[0].sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch * threads);
}
BENCHMARK(BM_EnvironmentSample)
    ->ArgsProduct({{0, 1, 2}, {0, 100, 800}, {1, 8}})
    ->ArgNames({"map", "cone", "threads"})
    ->UseRealTime();

// The bilinear value of the three channels at as many places, read straight from the
// latitude-longitude map's texels.
void BM_BilinearRead(benchmark::State &state) {
  Scene &sc = scene();
  float colour[3];
  for (auto _ : state) {
    float sum = 0;
    for (const KtVector &d : sc.directions) {
      calculate_tex_colour(colour, 2 * kSide, kSide, 0.5 + 0.45 * d.x, 0.5 + 0.45 * d.y, sc.texels.data());
      sum += colour[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BilinearRead);

}  // namespace

BENCHMARK_MAIN();
