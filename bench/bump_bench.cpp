// Bump maps: KiBumpSampleArea against KiTextureSampleArea on the same 1024-square
// bump map over footprints of 16 texels, so that the figures show what the normal's
// perturbation adds to the area sample it is made of.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bump.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "kishader.h"
#include "si_texture.h"

namespace {

constexpr int kSide = 1024;
constexpr int kBatch = 1 << 14;
// In texture coordinates, where the whole map spans 1: two texels of 1/1024 each, about 0.00195,
// on either side of the centre.
constexpr KtFloat kHalf = 2.0f / kSide;  // a footprint of 4 x 4 texels

// The call-back hands out a pointer to this rectangle, so it has to outlive the call; a local
// would be gone on return. Each thread has its own.
thread_local KtSTRect t_rect;
// Ignores its unnamed arguments and answers one rectangle centred on the current s and t, so the
// footprint has the same size at every sample.
KtStatus fixed_footprint(KtAAContext *, KtInt32, KtDouble, KtBoolean, KtNat32 *count, KtSTRect **rectangles) {
  const KtShaderGlobals *g = KiShaderGetGlobals();
  t_rect = KtSTRect{g->s - kHalf, g->s + kHalf, g->t - kHalf, g->t + kHalf};
  *count = 1;
  *rectangles = &t_rect;
  return 0;
}

// The shader globals are left pointing at N, dPds and dPdt, so the object must live as long as the
// runs do; scene() keeps it in a static.
struct Scene {
  std::vector<float> coordinates;
  KtTexture *bump = nullptr;
  KtAAContext *ctx = nullptr;
  KtVector N{0, 0, 1}, dPds{1, 0, 0}, dPdt{0, 1, 0};

  Scene() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiSystemStart();
    KtImage *image = KiImageCreate();
    image->width = image->height = kSide;
    image->depth = 24;
    KiImageAllocateData(image);
    std::uint32_t x = 12345;
    auto *p = static_cast<KtNat8 *>(image->data);
    // Three bytes a pixel, to match the depth of 24. The seed is fixed, so every run gets the same
    // map.
    for (int i = 0; i < kSide * kSide * 3; ++i) {
      x = x * 1664525u + 1013904223u;
      p[i] = static_cast<KtNat8>(x >> 24);
    }
    bump = KiBumpCreate(image);
    KiImageDestroy(image);
    for (int i = 0; i < 2 * kBatch; ++i) {
      x = x * 1664525u + 1013904223u;
      // The upper 24 bits over 2^24 give a value in [0, 1), so coordinates lie between 0.1 and 0.9
      // and a footprint reaching 0.002 further never crosses the map's edge.
      coordinates.push_back(0.1f + 0.8f * static_cast<float>(x >> 8) / 16777216.0f);
    }
    ctx = KiAAContextCreate();
    ctx->find_decomposed_st_area = fixed_footprint;
    KtAAState *s = ks_si_context()->aa_state;
    s->contexts[KI_AA_INDEX_EYE] = ctx;
    s->current_index = KI_AA_INDEX_EYE;
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->ds = g->dt = 1.0f;
    g->N = &N;
    g->dPds = &dPds;
    g->dPdt = &dPdt;
  }
};

// Built on the first call, which both benchmarks make before their timed loop.
Scene &scene() {
  static Scene s;
  return s;
}

void BM_BumpSampleArea(benchmark::State &state) {
  Scene &sc = scene();
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      g->s = sc.coordinates[2 * i];
      g->t = sc.coordinates[2 * i + 1];
      KtVector out;
      KiBumpSampleArea(&out, 1.0, sc.bump);
      sum += out.x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BumpSampleArea);

void BM_TextureSampleAreaOfTheBumpMap(benchmark::State &state) {
  Scene &sc = scene();
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    float sum = 0, colour[3];
    for (int i = 0; i < kBatch; ++i) {
      // Reads the same pairs in the same order as the bump benchmark, so the two times per item
      // can be subtracted.
      g->s = sc.coordinates[2 * i];
      g->t = sc.coordinates[2 * i + 1];
      KiTextureSampleArea(colour, 3, sc.bump);
      sum += colour[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TextureSampleAreaOfTheBumpMap);

}  // namespace
BENCHMARK_MAIN();
