// The lite library's procedural colours per sample against their anchors, in the
// same binary:
// - "solid clouds" at detail 1, 4 and 10 against KiTurbulence3 of as many octaves at
//   the same points: the shader is its octave loop, so the ratios stay near 1 and
//   its time grows linearly with the octaves;
// - "wrapped s stripe" against the "base" colour, the floor of one dispatch of a
//   colour shader's entry.
// The ratios of each pair are printed after the runs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ki_bench_lite.h"
#include "ki_bench_ratios.h"
#include "ki_bench_texture.h"
#include "ki_noise.h"

namespace {

constexpr int kBatch = 1 << 14;

struct Scene {
  std::vector<float> st;
  Scene() {
    kibench::start_lite_library();
    std::uint32_t seed = 12345;
    st = kibench::random_coordinates(2 * kBatch, &seed);
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

// A colour shader with its full entry, reset.
struct Colour {
  KtShader *shader = nullptr;
  KtShaderExecuteFunc full = nullptr;
  KtShaderProto *proto = nullptr;
  void *data = nullptr;
  explicit Colour(const char *name, KtInt32 detail = 0) {
    scene();
    shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, name);
    if (detail > 0) {
      _data d = ki::data_none();
      d.type = KI_TYPE_INT32;
      d.value.int32 = detail;
      KiShaderSetArg(shader, "detail", &d);
    }
    KiShaderReset(shader);
    _data f = ki::data_none();
    KiShaderGetEntry(shader, KI_SHADER_ENTRY_FULL, &f);
    full = reinterpret_cast<KtShaderExecuteFunc>(f.value.func);
    proto = KiShaderGetShaderPrototype(shader);
    data = KiShaderGetData(shader);
  }
};

KtPoint point_of(const Scene &sc, int i) { return {sc.st[2 * i], sc.st[2 * i + 1], 0.5f * sc.st[2 * i]}; }

void BM_SolidClouds(benchmark::State &state) {
  Scene &sc = scene();
  static Colour clouds1("solid clouds", 1), clouds4("solid clouds", 4), clouds10("solid clouds", 10);
  const auto octaves = state.range(0);
  Colour &c = octaves == 1 ? clouds1 : octaves == 4 ? clouds4 : clouds10;
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      *g->P = point_of(sc, i);
      c.full(c.proto, g, c.data);
      sum += g->Co.g;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_SolidClouds)->Arg(1)->Arg(4)->Arg(10);

// The anchor: turbulence of as many octaves at the points the shader scales to.
void BM_Turbulence3(benchmark::State &state) {
  Scene &sc = scene();
  const auto octaves = static_cast<KtNat32>(state.range(0));
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      const KtPoint p = point_of(sc, i), q{10 * p.x, 10 * p.y, 10 * p.z};
      sum += KiTurbulence3(&q, octaves);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Turbulence3)->Arg(1)->Arg(4)->Arg(10);

// One colour's full entry over s and t.
void shade_st(benchmark::State &state, Colour &c) {
  Scene &sc = scene();
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      g->s = 8 * sc.st[2 * i], g->t = 8 * sc.st[2 * i + 1];
      c.full(c.proto, g, c.data);
      sum += g->Co.g;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_WrappedSStripe(benchmark::State &state) {
  static Colour stripe("wrapped s stripe");
  shade_st(state, stripe);
}
BENCHMARK(BM_WrappedSStripe);

// The anchor: the "base" colour, which only copies Ci: the cost of the dispatch and
// the loop.
void BM_BaseColour(benchmark::State &state) {
  static Colour base("base");
  KiShaderGetGlobals()->Ci = &KiShaderGetGlobals()->Co;
  shade_st(state, base);
}
BENCHMARK(BM_BaseColour);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same samples, same binary)",
                          {{"BM_SolidClouds/1", "BM_Turbulence3/1"},
                           {"BM_SolidClouds/4", "BM_Turbulence3/4"},
                           {"BM_SolidClouds/10", "BM_Turbulence3/10"},
                           {"BM_SolidClouds/10", "BM_SolidClouds/1"},
                           {"BM_WrappedSStripe", "BM_BaseColour"}});
  });
}
