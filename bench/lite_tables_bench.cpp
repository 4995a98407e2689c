// The per-sample costs of the lite library's table-driven colours against their
// anchors, in the same binary:
// - "marble" for one sample at 1, 4 and 16 octaves of detail (the turbulence, the
//   spline pick, the grain noise) against KiTurbulence3 of the same octaves at the
//   same points: what the shader adds to the turbulence it is made of;
// - "wrapped textured brick"'s full entry with a footprint 0.01, 3 and 300 brick
//   periods wide against its preview at the same points: the box filter costs the
//   same whatever the footprint covers.
// The ratios of each pair are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_lite.h"
#include "ki_bench_ratios.h"
#include "ki_bench_texture.h"
#include "ki_noise.h"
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

constexpr int kBatch = 1 << 13;
constexpr KtFloat kBrickPeriod = 1.1f;  // the default brick period along s

// The footprint: a square whose side is `periods` brick periods round (s, t).
thread_local KtFloat g_half = 0.005f;
KtStatus square(KtAAContext *, KtInt32, KtDouble, KtBoolean, KtNat32 *count, KtSTRect **rectangles) {
  thread_local KtSTRect rect;
  const KtShaderGlobals *g = KiShaderGetGlobals();
  rect = KtSTRect{g->s - g_half, g->s + g_half, g->t - g_half, g->t + g_half};
  *count = 1;
  *rectangles = &rect;
  return 0;
}

struct Instance {
  KtShader *shader = nullptr;
  KtShaderExecuteFunc preview = nullptr, full = nullptr;
  KtShaderProto *proto = nullptr;
  void *data = nullptr;
  explicit Instance(const char *name) {
    shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, name);
    KiShaderReset(shader);
    _data f = ki::data_none();
    KiShaderGetEntry(shader, KI_SHADER_ENTRY_PREVIEW, &f);
    preview = reinterpret_cast<KtShaderExecuteFunc>(f.value.func);
    KiShaderGetEntry(shader, KI_SHADER_ENTRY_FULL, &f);
    full = reinterpret_cast<KtShaderExecuteFunc>(f.value.func);
    proto = KiShaderGetShaderPrototype(shader);
    data = KiShaderGetData(shader);
  }
  void set_detail(KtInt32 detail) {
    const _data v = ki::data_int32(detail);
    KiShaderSetArg(shader, "detail", &v);
    KiShaderReset(shader);
  }
};

struct Scene {
  std::vector<float> st;
  Instance *marble = nullptr, *brick = nullptr;
  Scene() {
    kibench::start_lite_library();
    std::uint32_t seed = 4242;
    st = kibench::random_coordinates(3 * kBatch, &seed);
    marble = new Instance("marble");
    brick = new Instance("wrapped textured brick");
    KtAAContext *ctx = KiAAContextCreate();
    ctx->find_decomposed_st_area = square;
    KtAAState *s = ks_si_context()->aa_state;
    s->contexts[KI_AA_INDEX_EYE] = ctx;
    s->current_index = KI_AA_INDEX_EYE;
  }
  KtPoint point(int i) const { return {8 * st[3 * i], 8 * st[3 * i + 1], 8 * st[3 * i + 2]}; }
};

Scene &scene() {
  static Scene s;
  return s;
}

void BM_MarbleEntry(benchmark::State &state) {
  Scene &sc = scene();
  sc.marble->set_detail(static_cast<KtInt32>(state.range(0)));
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      *g->P = sc.point(i);
      sc.marble->full(sc.marble->proto, g, sc.marble->data);
      sum += g->Co.r;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_MarbleEntry)->Arg(1)->Arg(4)->Arg(16);

// The anchor: the turbulence of the same octaves at the same points.
void BM_Turbulence3(benchmark::State &state) {
  Scene &sc = scene();
  const auto octaves = static_cast<KtNat32>(state.range(0));
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      const KtPoint p = sc.point(i);
      sum += KiTurbulence3(&p, octaves);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Turbulence3)->Arg(1)->Arg(4)->Arg(16);

// Footprint widths by argument: 0 for 0.01 periods, 1 for 3, 2 for 300.
constexpr KtFloat kWidths[] = {0.01f, 3, 300};

void BM_TexturedBrickFull(benchmark::State &state) {
  Scene &sc = scene();
  g_half = 0.5f * kWidths[state.range(0)] * kBrickPeriod;
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      g->s = 20 * sc.st[3 * i], g->t = 20 * sc.st[3 * i + 1];
      sc.brick->full(sc.brick->proto, g, sc.brick->data);
      sum += g->Co.r;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TexturedBrickFull)->Arg(0)->Arg(1)->Arg(2);

// The anchor: the point evaluation at the same points.
void BM_TexturedBrickPreview(benchmark::State &state) {
  Scene &sc = scene();
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      g->s = 20 * sc.st[3 * i], g->t = 20 * sc.st[3 * i + 1];
      sc.brick->preview(sc.brick->proto, g, sc.brick->data);
      sum += g->Co.r;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_TexturedBrickPreview);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same samples, same binary)",
                          {{"BM_MarbleEntry/1", "BM_Turbulence3/1"},
                           {"BM_MarbleEntry/4", "BM_Turbulence3/4"},
                           {"BM_MarbleEntry/16", "BM_Turbulence3/16"},
                           {"BM_TexturedBrickFull/0", "BM_TexturedBrickPreview"},
                           {"BM_TexturedBrickFull/1", "BM_TexturedBrickPreview"},
                           {"BM_TexturedBrickFull/2", "BM_TexturedBrickPreview"}});
  });
}
