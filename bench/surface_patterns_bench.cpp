// The pro library's patterned surfaces on their hot paths, each against its anchor in
// the same run: ten million samples of the "wrapped roof shingles" displacement (the
// height function at the point and at two finite-difference steps, the perturbed
// normal) against KiCalculateNormal2D of a constant height at the same points, and
// samples of the "turbulent" colour at detail 1, 4 and 10 against one KiTurbulence3
// of the same octaves at the same points. After the runs the times are printed as
// ratios.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ki_bench_ratios.h"
#include "ki_bench_shaders.h"
#include "ki_support.hpp"
#include "kishpro.h"

namespace {

constexpr int64_t kEvaluations = 10'000'000;
constexpr int kPoints = 256;  // points the samples cycle through

KtFloat constant_height(KtDouble, KtDouble, void *) { return 0.25f; }

struct Fixture {
  Fixture() {
    kibench::start_shader_libraries({KiEntryProShaders});
    shingles = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "wrapped roof shingles");
    _data grain = ki::data_float(0.5f);
    KiShaderSetArg(shingles, "grain amplitude", &grain);
    KiShaderReset(shingles);
    for (int i = 0; i < 3; ++i) {
      turbulent[i] = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "turbulent");
      const _data detail = ki::data_nat32(kDetails[i]);
      KiShaderSetArg(turbulent[i], "detail", &detail);
      KiShaderReset(turbulent[i]);
    }
    for (int i = 0; i < kPoints; ++i) {
      const float a = 0.37f * i, r = 0.01f * i;
      st[i][0] = r * std::cos(a);
      st[i][1] = r * std::sin(a) + 0.5f * r;
      points[i] = KtPoint{st[i][0], st[i][1], 0.013f * i};
    }
  }
  static constexpr KtNat32 kDetails[3] = {1, 4, 10};
  KtShader *shingles = nullptr;
  KtShader *turbulent[3] = {};
  float st[kPoints][2];
  KtPoint points[kPoints];
  KtVector normal{0, 0, 1};
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// The plane z = 0 with s along x and t along y.
KtShaderGlobals *plane_globals(Fixture &f) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  g->N = &f.normal;
  g->Ng = KtVector{0, 0, 1};
  g->dPds_storage = KtVector{1, 0, 0};
  g->dPdt_storage = KtVector{0, 1, 0};
  g->dPds = &g->dPds_storage;
  g->dPdt = &g->dPdt_storage;
  return g;
}

void BM_RoofShingles(benchmark::State &state) {
  Fixture &f = fixture();
  KtShaderGlobals *g = plane_globals(f);
  int i = 0;
  for (auto _ : state) {
    const float *st = f.st[i++ & (kPoints - 1)];
    g->s = st[0];
    g->t = st[1];
    f.normal = KtVector{0, 0, 1};
    KiShaderExecute(f.shingles);
    benchmark::DoNotOptimize(f.normal);
  }
}
void BM_Normal2DConstant(benchmark::State &state) {
  Fixture &f = fixture();
  plane_globals(f);
  int i = 0;
  for (auto _ : state) {
    const float *st = f.st[i++ & (kPoints - 1)];
    KtVector n;
    KiCalculateNormal2D(&n, st[0], st[1], constant_height, nullptr);
    benchmark::DoNotOptimize(n);
  }
}

void BM_TurbulentColour(benchmark::State &state) {
  Fixture &f = fixture();
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtShader *s = f.turbulent[state.range(0)];
  int i = 0;
  for (auto _ : state) {
    g->P = &f.points[i++ & (kPoints - 1)];
    KiShaderExecute(s);
    benchmark::DoNotOptimize(g->Co);
  }
}
void BM_Turbulence3(benchmark::State &state) {
  Fixture &f = fixture();
  const KtNat32 octaves = Fixture::kDetails[state.range(0)];
  int i = 0;
  for (auto _ : state) {
    const KtFloat t = KiTurbulence3(&f.points[i++ & (kPoints - 1)], octaves);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_RoofShingles)->Iterations(kEvaluations);
BENCHMARK(BM_Normal2DConstant)->Iterations(kEvaluations);
BENCHMARK(BM_TurbulentColour)->Arg(0)->Arg(1)->Arg(2)->Iterations(kEvaluations / 4);
BENCHMARK(BM_Turbulence3)->Arg(0)->Arg(1)->Arg(2)->Iterations(kEvaluations / 4);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same points, same binary)",
                          {{"BM_RoofShingles", "BM_Normal2DConstant"},
                           {"BM_TurbulentColour/0/iterations:2500000", "BM_Turbulence3/0/iterations:2500000"},
                           {"BM_TurbulentColour/1/iterations:2500000", "BM_Turbulence3/1/iterations:2500000"},
                           {"BM_TurbulentColour/2/iterations:2500000", "BM_Turbulence3/2/iterations:2500000"}});
  });
}
