// The lite library's per-sample costs against their anchors, in the same binary:
// - the "scaled image" background's full entry for one background sample (the
//   fitting, its globals saved and put back, one area sample) against one
//   KiTextureSampleArea of the same texture: what the shader adds to the lookup it
//   is made of, with no allocation per sample;
// - average_checker_board_mix_factor, integrated exactly, against box-filtering the
//   hard checker over 16 x 16 points of the same rectangles;
// - the "wrapped bump map" displacement's full entry for one sample (the sample moved
//   into the picture by its texture space and put back) against one KiBumpSampleArea
//   of the same map at the same coordinates;
// - the "eroded" transparency for one sample against one KiNoise3 at the same point.
// The ratios of each pair are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_lite.h"
#include "ki_bench_ratios.h"
#include "ki_bump.h"
#include "ki_noise.h"
#include "ki_bench_texture.h"
#include "ki_image.h"
#include "ki_texture.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishlite.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace {

constexpr int kWidth = 512, kHeight = 256;    // the picture
constexpr int kViewWidth = 640, kViewHeight = 480;
constexpr int kBatch = 1 << 14;
using Footprint = kibench::FixedFootprint<kWidth / 2>;  // 4 x 2 texels

struct Scene {
  KtImage *image = nullptr;
  KtShader *background = nullptr;
  KtShaderExecuteFunc full = nullptr;
  KtTexture *texture = nullptr;
  std::vector<float> st;
  std::vector<KtInt32> pixels;

  Scene() {
    kibench::start_lite_library();
    KtView view = KiViewCreate();
    const KtPoint from{0, -2, 0}, to{0, 1, 0};
    const KtVector up{0, 0, 1};
    KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 2.0);
    KiViewSetResolution(view, kViewWidth, kViewHeight, 1.0);
    KiViewSet(view);
    KiViewEvaluate(nullptr);

    std::uint32_t seed = 12345;
    image = kibench::random_image(kWidth, kHeight, &seed);
    st = kibench::random_coordinates(2 * kBatch, &seed);
    for (int i = 0; i < kBatch; ++i) {
      pixels.push_back(static_cast<KtInt32>(st[2 * i] * kViewWidth));
      pixels.push_back(static_cast<KtInt32>(st[2 * i + 1] * kViewHeight));
    }
    background = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "scaled image");
    const _data v = ki::data_ptr(image);
    KiShaderSetArg(background, "image", &v);
    KiShaderReset(background);
    KiShaderPrerender(background);
    _data t = ki::data_none();
    KsShaderGetUniformDataById(background, 1, &t);
    texture = static_cast<KtTexture *>(t.value.ptr);
    _data f = ki::data_none();
    KiShaderGetEntry(background, KI_SHADER_ENTRY_FULL, &f);
    full = reinterpret_cast<KtShaderExecuteFunc>(f.value.func);
    Footprint::install();
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

void BM_ScaledImageFullEntry(benchmark::State &state) {
  Scene &sc = scene();
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtShaderProto *proto = KiShaderGetShaderPrototype(sc.background);
  void *data = KiShaderGetData(sc.background);
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      g->xi = sc.pixels[2 * i], g->yi = sc.pixels[2 * i + 1];
      sc.full(proto, g, data);
      sum += g->Cb.r;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ScaledImageFullEntry);

// The anchor: the one area sample the entry makes, at the same texture coordinates
// (the stretch puts the view's fractions on the texture as they are).
void BM_OneTextureSampleArea(benchmark::State &state) {
  Scene &sc = scene();
  KtShaderGlobals *g = KiShaderGetGlobals();
  float colour[3];
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      g->s = (sc.pixels[2 * i] + 0.5f) / kViewWidth, g->t = (sc.pixels[2 * i + 1] + 0.5f) / kViewHeight;
      g->ds = kViewWidth, g->dt = kViewHeight;
      KiTextureSampleArea(colour, 3, sc.texture);
      sum += colour[0];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_OneTextureSampleArea);

/* ---- the checker's box average ---------------------------------------------------------------------- */

struct Boxes {
  std::vector<float> corners;  // s0, s1, t0, t1 of each box, up to two periods wide
  Boxes() {
    std::uint32_t seed = 777;
    const std::vector<float> r = kibench::random_coordinates(4 * kBatch, &seed);
    for (int i = 0; i < kBatch; ++i) {
      const float s0 = 20 * r[4 * i] - 10, t0 = 20 * r[4 * i + 1] - 10;
      corners.insert(corners.end(), {s0, s0 + 2.5f * r[4 * i + 2], t0, t0 + 2.5f * r[4 * i + 3]});
    }
  }
};

const Boxes &boxes() {
  static Boxes b;
  return b;
}

void BM_AverageCheckerBoardMixFactor(benchmark::State &state) {
  const std::vector<float> &c = boxes().corners;
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) sum += average_checker_board_mix_factor(c[4 * i], c[4 * i + 1], c[4 * i + 2], c[4 * i + 3]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_AverageCheckerBoardMixFactor);

// The anchor: the share of same-half squares by the hard kernel at the middles of a
// 16 x 16 grid over each box.
void BM_PreviewKernelBoxFiltered16x16(benchmark::State &state) {
  const std::vector<float> &c = boxes().corners;
  constexpr int n = 16;
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      const double s0 = c[4 * i], ws = (c[4 * i + 1] - s0) / n, t0 = c[4 * i + 2], wt = (c[4 * i + 3] - t0) / n;
      double same = 0;
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) same += 1.0 - ks_ba_checker_preview(s0 + (x + 0.5) * ws, t0 + (y + 0.5) * wt, 1);
      sum += static_cast<float>(same / (n * n));
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PreviewKernelBoxFiltered16x16);

/* ---- the bump map and the eroded transparency ------------------------------------------------------- */

// An instance with its full entry, made once over the scene's picture.
struct Instance {
  KtShader *shader = nullptr;
  KtShaderExecuteFunc full = nullptr;
  Instance(KtNat32 class_id, const char *name, KtImage *image) {
    shader = KiShaderCreate(class_id, name);
    if (image) {
      const _data v = ki::data_ptr(image);
      KiShaderSetArg(shader, "image", &v);
    }
    const _data scale = ki::data_float(0.25f);
    KiShaderSetArg(shader, "scale", &scale);  // four repeats per unit: the space is no identity
    KiShaderReset(shader);
    _data f = ki::data_none();
    KiShaderGetEntry(shader, KI_SHADER_ENTRY_FULL, &f);
    full = reinterpret_cast<KtShaderExecuteFunc>(f.value.func);
  }
};

Instance &bumps() {
  static Instance b(KI_SHADER_CLASS_DISPLACEMENT, "wrapped bump map", scene().image);
  return b;
}

void place(KtShaderGlobals *g, float s, float t) {
  g->s = s, g->t = t, g->ds = g->dt = 1.0f / kWidth;
  *g->dPds = KtVector{1, 0, 0};
  *g->dPdt = KtVector{0, 1, 0};
  *g->N = KtVector{0, 0, 1};
}

void BM_WrappedBumpMapFullEntry(benchmark::State &state) {
  Scene &sc = scene();
  Instance &b = bumps();
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtShaderProto *proto = KiShaderGetShaderPrototype(b.shader);
  void *data = KiShaderGetData(b.shader);
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      place(g, sc.st[2 * i], sc.st[2 * i + 1]);
      b.full(proto, g, data);
      sum += g->N->x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WrappedBumpMapFullEntry);

// The anchor: the one area sample of the same map, at the coordinates the entry moves
// the sample to.
void BM_OneBumpSampleArea(benchmark::State &state) {
  Scene &sc = scene();
  _data m = ki::data_none();
  KsShaderGetUniformDataById(bumps().shader, 0, &m);
  auto *map = static_cast<KtTexture *>(m.value.ptr);
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      place(g, 4 * sc.st[2 * i], 4 * sc.st[2 * i + 1]);
      g->ds = g->dt = 0.25f / kWidth;  // as the space delivers the footprint
      KiBumpSampleArea(g->N, 25.5, map);
      sum += g->N->x;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_OneBumpSampleArea);

void BM_ErodedEntry(benchmark::State &state) {
  Scene &sc = scene();
  static Instance e(KI_SHADER_CLASS_TRANSPARENCY, "eroded", nullptr);
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtShaderProto *proto = KiShaderGetShaderPrototype(e.shader);
  void *data = KiShaderGetData(e.shader);
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      *g->P = KtPoint{8 * sc.st[2 * i], 8 * sc.st[2 * i + 1], sc.st[2 * i]};
      e.full(proto, g, data);
      sum += g->alpha;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_ErodedEntry);

// The anchor: the noise at the scaled point alone.
void BM_OneNoise3(benchmark::State &state) {
  Scene &sc = scene();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      const KtPoint p{32 * sc.st[2 * i], 32 * sc.st[2 * i + 1], 4 * sc.st[2 * i]};
      sum += KiNoise3(&p);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_OneNoise3);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same samples, same binary)",
                          {{"BM_ScaledImageFullEntry", "BM_OneTextureSampleArea"},
                           {"BM_AverageCheckerBoardMixFactor", "BM_PreviewKernelBoxFiltered16x16"},
                           {"BM_WrappedBumpMapFullEntry", "BM_OneBumpSampleArea"},
                           {"BM_ErodedEntry", "BM_OneNoise3"}});
  });
}
