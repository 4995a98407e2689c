// Textures: KiTextureSampleArea on a 4096 x 4096 three-channel 8-bit summed-area
// texture over footprints of 1, 16, 256 and 4096 texels, on 1 and 8 threads, against
// a plain bilinear read of the texels and a brute-force box average of the same
// footprints; and the building of a 4096-square texture (summed-area table and
// mip-map) against copying its texels and a plain 2 x 2 box pyramid of them.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_texture.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "kishader.h"
#include "si_texture.h"
#include "textures/si_texture_build.h"

namespace {

constexpr KtNat32 kSide = 4096;
constexpr int kBatch = 1 << 16;  // samples a batch

KtFloat g_half = 0.0f;  // half the footprint's side in s and t

// A footprint of the wanted size about the sample's (s, t), as an eye context gives one.
thread_local KtSTRect t_rect;
KtStatus fixed_footprint(KtAAContext *, KtInt32, KtDouble, KtBoolean, KtNat32 *count, KtSTRect **rectangles) {
  const KtShaderGlobals *g = KiShaderGetGlobals();
  t_rect = KtSTRect{g->s - g_half, g->s + g_half, g->t - g_half, g->t + g_half};
  *count = 1;
  *rectangles = &t_rect;
  return 0;
}

struct Scene {
  std::vector<KtNat8> texels;
  std::vector<float> coordinates;  // s, t pairs in [0.1, 0.9]
  KtTexture *sat = nullptr;

  Scene() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiSystemStart();
    texels.resize(static_cast<size_t>(kSide) * kSide * 3);
    std::uint32_t x = 12345;
    for (KtNat8 &t : texels) {
      x = x * 1664525u + 1013904223u;
      t = static_cast<KtNat8>(x >> 24);
    }
    for (int i = 0; i < kBatch; ++i) {
      x = x * 1664525u + 1013904223u;
      coordinates.push_back(0.1f + 0.8f * static_cast<float>(x >> 8) / 16777216.0f);
      x = x * 1664525u + 1013904223u;
      coordinates.push_back(0.1f + 0.8f * static_cast<float>(x >> 8) / 16777216.0f);
    }
    sat = ks_si_create_texture_map(0, 0, texels.data(), KI_IMAGE_FORMAT_RGB, 3, kSide, kSide, 0, nullptr, 0);
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

// The calling thread in an eye sample whose footprint is the fixed one.
struct EyeSample {
  KtAAContext *ctx = KiAAContextCreate();
  EyeSample() {
    ctx->find_decomposed_st_area = fixed_footprint;
    KtAAState *s = ks_si_context()->aa_state;
    s->contexts[KI_AA_INDEX_EYE] = ctx;
    s->current_index = KI_AA_INDEX_EYE;
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->ds = g->dt = 1.0f;
  }
  ~EyeSample() {
    KtAAState *s = ks_si_context()->aa_state;
    s->contexts[KI_AA_INDEX_EYE] = nullptr;
    s->current_index = 0;
    KiAAContextDestroy(ctx);
  }
};

float sample_batch(int first, int count) {
  const Scene &sc = scene();
  KtShaderGlobals *g = KiShaderGetGlobals();
  float sum = 0, colour[3];
  for (int i = first; i < first + count; ++i) {
    g->s = sc.coordinates[2 * (i % kBatch)];
    g->t = sc.coordinates[2 * (i % kBatch) + 1];
    KiTextureSampleArea(colour, 3, sc.sat);
    sum += colour[1];
  }
  return sum;
}

struct ThreadRun {
  int first, count;
  float sum;
};

void sample_on_thread(void *argument) {
  auto *r = static_cast<ThreadRun *>(argument);
  KiContextCopy();
  {
    EyeSample eye;
    r->sum = sample_batch(r->first, r->count);
  }
  KiContextDestroy();
}

// range(0): texels of the footprint; range(1): threads.
void BM_SampleArea(benchmark::State &state) {
  Scene &sc = scene();
  g_half = static_cast<KtFloat>(0.5 * std::sqrt(static_cast<double>(state.range(0))) / kSide);
  const int threads = static_cast<int>(state.range(1));
  EyeSample eye;
  for (auto _ : state) {
    if (threads == 1) {
      benchmark::DoNotOptimize(sample_batch(0, kBatch));
      continue;
    }
    std::vector<ThreadRun> runs(threads);
    std::vector<KtThread> ts;
    for (int k = 0; k < threads; ++k) {
      runs[k] = ThreadRun{k * kBatch, kBatch, 0};
      ts.push_back(KiThreadCreate(sample_on_thread, &runs[k], nullptr));
    }
    for (KtThread t : ts) KiThreadJoin(t, nullptr);
    benchmark::DoNotOptimize(runs[0].sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch * threads);
  (void)sc;
}
BENCHMARK(BM_SampleArea)
    ->ArgsProduct({{1, 16, 256, 4096}, {1, 8}})
    ->ArgNames({"texels", "threads"})
    ->UseRealTime();

// The bilinear value of the three channels at (s, t), read straight from the texels.
void BM_BilinearRead(benchmark::State &state) {
  Scene &sc = scene();
  float colour[3];
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      calculate_tex_colour(colour, kSide, kSide, sc.coordinates[2 * i], sc.coordinates[2 * i + 1], sc.texels.data());
      sum += colour[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_BilinearRead);

// The mean of the footprint's whole texels, summed one by one.
void BM_BruteForceBox(benchmark::State &state) {
  Scene &sc = scene();
  const int side = static_cast<int>(std::lround(std::sqrt(static_cast<double>(state.range(0)))));
  const int samples = kBatch;  // the same spread of places as the sampler's
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < samples; ++i) {
      const int x0 = static_cast<int>(sc.coordinates[2 * i] * kSide) - side / 2;
      const int y0 = static_cast<int>(sc.coordinates[2 * i + 1] * kSide) - side / 2;
      std::uint32_t acc[3] = {};
      for (int y = y0; y < y0 + side; ++y) {
        const KtNat8 *row = sc.texels.data() + (static_cast<size_t>(y) * kSide + x0) * 3;
        for (int x = 0; x < side * 3; x += 3) {
          acc[0] += row[x];
          acc[1] += row[x + 1];
          acc[2] += row[x + 2];
        }
      }
      sum += static_cast<float>(acc[1]) / (255.0f * side * side);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_BruteForceBox)->Arg(1)->Arg(16)->Arg(256)->Arg(4096)->ArgName("texels")->UseRealTime();

// Building a 4096-square texture of either kind from the texels.
void BM_Build(benchmark::State &state) {
  Scene &sc = scene();
  const bool sat = state.range(0) != 0;
  SiContext *c = ks_si_context();
  const KtBitfield mode = c->antialiasing_mode;
  c->antialiasing_mode = sat ? (mode | 1u) : (mode & ~1u);
  for (auto _ : state) {
    KtTexture *t = ks_si_create_texture_map(0, 0, sc.texels.data(), KI_IMAGE_FORMAT_RGB, 3, kSide, kSide, 0, nullptr, 0);
    benchmark::DoNotOptimize(t);
    KiTextureDestroy(t);
  }
  c->antialiasing_mode = mode;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sc.texels.size()));
}
BENCHMARK(BM_Build)->Arg(1)->Arg(0)->ArgName("sat")->Unit(benchmark::kMillisecond)->UseRealTime();

// Copying the texels: the least a build does.
void BM_CopyTexels(benchmark::State &state) {
  Scene &sc = scene();
  std::vector<KtNat8> to(sc.texels.size());
  for (auto _ : state) {
    std::memcpy(to.data(), sc.texels.data(), to.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sc.texels.size()));
}
BENCHMARK(BM_CopyTexels)->Unit(benchmark::kMillisecond)->UseRealTime();

// A plain pyramid of 2 x 2 box halvings of the power-of-two square.
void BM_BoxPyramid(benchmark::State &state) {
  Scene &sc = scene();
  std::vector<KtNat8> levels(sc.texels.size() / 3 + 16);
  for (auto _ : state) {
    const KtNat8 *from = sc.texels.data();
    KtNat8 *to = levels.data();
    for (KtNat32 side = kSide / 2; side >= 1; side /= 2) {
      const KtNat32 w = 2 * side;
      for (KtNat32 y = 0; y < side; ++y)
        for (KtNat32 x = 0; x < side; ++x)
          for (int c = 0; c < 3; ++c) {
            const KtNat8 *a = from + (2 * y * w + 2 * x) * 3 + c;
            to[(y * side + x) * 3 + c] = static_cast<KtNat8>((a[0] + a[3] + a[w * 3] + a[w * 3 + 3]) >> 2);
          }
      from = to;
      to += static_cast<size_t>(side) * side * 3;
    }
    benchmark::DoNotOptimize(levels.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sc.texels.size()));
}
BENCHMARK(BM_BoxPyramid)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
