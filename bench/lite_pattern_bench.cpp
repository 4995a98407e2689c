// The footprint-filtered patterns of the lite library per sample, against their
// anchors in the same binary:
// - the "wrapped checker" colour's full entry over a footprint of 0.3 periods
//   against box-filtering the hard checker (ks_ba_checker_preview) over 16 x 16
//   points of the same footprint;
// - the "wrapped brick" colour's full entry at footprints of 0.01, 0.3, 3 and 300
//   periods against its preview entry: the filtering is analytic, so the four
//   ratios are alike.
// The ratios of each pair are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "ki_antialias.h"
#include "ki_bench_kernel.h"
#include "ki_bench_lite.h"
#include "ki_bench_ratios.h"
#include "ki_bench_texture.h"
#include "ki_pipeline.h"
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

constexpr int kBatch = 1 << 12;
constexpr int kBoxSide = 16;
constexpr float kWidths[] = {0.01f, 0.3f, 3.0f, 300.0f};  // in periods of the pattern

// An eye context whose footprint is a square of side `side` round (s, t), as a box
// and as the polygon of its corners.
struct SquareFootprint {
  static float &side() {
    static float w = 0.3f;
    return w;
  }
  static KtStatus box(KtAAContext *, KtInt32, KtDouble, KtBoolean, KtNat32 *count, KtSTRect **rectangles) {
    thread_local KtSTRect rect;
    const KtShaderGlobals *g = KiShaderGetGlobals();
    const float h = side() / 2;
    rect = KtSTRect{g->s - h, g->s + h, g->t - h, g->t + h};
    *count = 1;
    *rectangles = &rect;
    return 0;
  }
  static KtStatus polygon(KtAAContext *, KtNat32, KtNat32 *count, KtFloat **points) {
    thread_local KtFloat p[12];
    const KtShaderGlobals *g = KiShaderGetGlobals();
    const float h = side() / 2, s = g->s, t = g->t;
    const KtFloat corners[12] = {s - h, t - h, 0, s + h, t - h, 0, s + h, t + h, 0, s - h, t + h, 0};
    std::copy(std::begin(corners), std::end(corners), p);
    *count = 4;
    *points = p;
    return 0;
  }
  static void install() {
    KtAAContext *ctx = KiAAContextCreate();
    ctx->enabled = 1;
    ctx->find_decomposed_st_area = box;
    ctx->find_st_area_poly = polygon;
    KiAAContextSetShadingContext(ctx, KI_AA_INDEX_EYE);
    static KtDouble size[2] = {1, 1};
    KiEventSignal(KI_EVENT_FRONT_SAMPLE_BEGIN, size);  // an eye sample, for the rest of the run
  }
};

struct Pattern {
  KtShader *shader = nullptr;
  KtShaderExecuteFunc preview = nullptr, full = nullptr;
  explicit Pattern(const char *name) {
    shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, name);
    KiShaderReset(shader);
    _data e = ki::data_none();
    KiShaderGetEntry(shader, KI_SHADER_ENTRY_PREVIEW, &e);
    preview = reinterpret_cast<KtShaderExecuteFunc>(e.value.func);
    KiShaderGetEntry(shader, KI_SHADER_ENTRY_FULL, &e);
    full = reinterpret_cast<KtShaderExecuteFunc>(e.value.func);
  }
};

struct Scene {
  std::vector<float> st;
  Pattern *checker = nullptr, *brick = nullptr;
  Scene() {
    kibench::start_lite_library();
    KiShadingInitialiseImage(kAreaSampling);
    std::uint32_t seed = 2024;
    st = kibench::random_coordinates(2 * kBatch, &seed);
    for (float &x : st) x = 40 * x - 20;  // over many periods, both signs
    checker = new Pattern("wrapped checker");
    brick = new Pattern("wrapped brick");
    SquareFootprint::install();
    KtDouble range[4];
    if (KiShadingSTRange(range) != 0) std::fprintf(stderr, "no footprint: the full entries measure their previews\n");
  }
  static constexpr KtInt32 kAreaSampling = 3;
};

Scene &scene() {
  static Scene s;
  return s;
}

// Runs an entry over the batch; answers the sum of the red channel.
float run_batch(const Scene &sc, const Pattern &p, KtShaderExecuteFunc entry) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtShaderProto *proto = KiShaderGetShaderPrototype(p.shader);
  void *data = KiShaderGetData(p.shader);
  float sum = 0;
  for (int i = 0; i < kBatch; ++i) {
    g->s = sc.st[2 * i], g->t = sc.st[2 * i + 1];
    entry(proto, g, data);
    sum += g->Co.r;
  }
  return sum;
}

void BM_WrappedCheckerFullEntry(benchmark::State &state) {
  Scene &sc = scene();
  SquareFootprint::side() = 0.3f;
  for (auto _ : state) benchmark::DoNotOptimize(run_batch(sc, *sc.checker, sc.checker->full));
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WrappedCheckerFullEntry);

// The anchor: the hard checker box-filtered by 16 x 16 points of the same footprint.
void BM_CheckerPreviewBoxFiltered16x16(benchmark::State &state) {
  Scene &sc = scene();
  constexpr double side = 0.3, step = side / kBoxSide;
  for (auto _ : state) {
    double sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      const double s0 = sc.st[2 * i] - side / 2 + step / 2, t0 = sc.st[2 * i + 1] - side / 2 + step / 2;
      double box = 0;
      for (int y = 0; y < kBoxSide; ++y)
        for (int x = 0; x < kBoxSide; ++x) box += ks_ba_checker_preview(s0 + x * step, t0 + y * step, 1);
      sum += box / (kBoxSide * kBoxSide);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_CheckerPreviewBoxFiltered16x16);

// Footprints of 0.01, 0.3, 3 and 300 brick periods (1.1 texture units each).
void BM_WrappedBrickFullEntry(benchmark::State &state) {
  Scene &sc = scene();
  SquareFootprint::side() = 1.1f * kWidths[state.range(0)];
  for (auto _ : state) benchmark::DoNotOptimize(run_batch(sc, *sc.brick, sc.brick->full));
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WrappedBrickFullEntry)->DenseRange(0, 3);

// The anchor: the point evaluation alone.
void BM_WrappedBrickPreview(benchmark::State &state) {
  Scene &sc = scene();
  for (auto _ : state) benchmark::DoNotOptimize(run_batch(sc, *sc.brick, sc.brick->preview));
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WrappedBrickPreview);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same samples, same binary; brick footprints 0.01, 0.3, 3, 300 periods)",
                          {{"BM_WrappedCheckerFullEntry", "BM_CheckerPreviewBoxFiltered16x16"},
                           {"BM_WrappedBrickFullEntry/0", "BM_WrappedBrickPreview"},
                           {"BM_WrappedBrickFullEntry/1", "BM_WrappedBrickPreview"},
                           {"BM_WrappedBrickFullEntry/2", "BM_WrappedBrickPreview"},
                           {"BM_WrappedBrickFullEntry/3", "BM_WrappedBrickPreview"}});
  });
}
