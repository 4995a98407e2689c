// The cellular surface shaders per sample, each against its anchor in the same run:
// the "paving" colour's full entry (no anti-aliasing context: the point-sampled
// colour) against one KiNoise2 and against a plain search of the nearest jittered
// lattice point over the same 3 x 3 x 3 cells; the "leather" displacement against
// KiCalculateNormal3D of a constant height (what remains is the cost of the grain's
// height function, called three times a sample). After the runs the times are printed
// as ratios.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ki_bench_ratios.h"
#include "ki_bench_shaders.h"
#include "ki_noise.h"
#include "ki_shading_util.h"
#include "kishader.h"
#include "kishpro.h"

namespace {

constexpr int64_t kSamples = 2'000'000;
constexpr int kPoints = 256;  // sample points the runs cycle through

struct Fixture {
  Fixture() {
    kibench::start_shader_libraries({KiEntryProShaders});
    paving = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "paving");
    leather = KiShaderCreate(KI_SHADER_CLASS_DISPLACEMENT, "leather");
    KiShaderReset(paving);
    KiShaderReset(leather);
    for (int i = 0; i < kPoints; ++i) points[i] = KtPoint{0.0137f * i, 0.0291f * i + 0.3f, 0.0053f * i};
    for (int i = 0; i < 259; ++i) jitter[i] = 0.3f * std::sin(1.7f * i);
    g = KiShaderGetGlobals();
    g->N = &n;
  }
  KtShader *paving = nullptr, *leather = nullptr;
  KtPoint points[kPoints];
  KtFloat jitter[259];
  KtShaderGlobals *g = nullptr;
  KtVector n{0, 0, 1};
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_PavingColourFull(benchmark::State &state) {
  Fixture &f = fixture();
  int i = 0;
  for (auto _ : state) {
    KtPoint p = f.points[i++ & (kPoints - 1)];
    f.g->P = f.g->Pw = &p;
    KiShaderExecute(f.paving);
    benchmark::DoNotOptimize(f.g->Co);
  }
}
void BM_Noise2(benchmark::State &state) {
  Fixture &f = fixture();
  int i = 0;
  for (auto _ : state) {
    const KtPoint &p = f.points[i++ & (kPoints - 1)];
    benchmark::DoNotOptimize(KiNoise2(p.x * 3.3, p.y * 3.3));
  }
}
// The nearest of the 27 jittered lattice points about the point, as a plain loop.
void BM_NearestFeaturePoint(benchmark::State &state) {
  Fixture &f = fixture();
  int i = 0;
  for (auto _ : state) {
    const KtPoint &p = f.points[i++ & (kPoints - 1)];
    const KtFloat q[3] = {p.x * 3.3f, p.y * 3.3f, p.z * 3.3f};
    const auto cx = static_cast<int>(q[0]), cy = static_cast<int>(q[1]), cz = static_cast<int>(q[2]);
    KtFloat best = 1e20f;
    for (int x = cx - 1; x <= cx + 1; ++x)
      for (int y = cy - 1; y <= cy + 1; ++y)
        for (int z = cz - 1; z <= cz + 1; ++z) {
          const int h = static_cast<int>(std::fabs(21.23f * y + 7.65f * x + 5.13f * z)) & 0xFF;
          const KtFloat dx = q[0] - (x + f.jitter[h]), dy = q[1] - (y + f.jitter[h + 1]),
                        dz = q[2] - (z + f.jitter[h + 2]);
          best = std::fmin(best, dx * dx + dy * dy + dz * dz);
        }
    benchmark::DoNotOptimize(best);
  }
}
void BM_Leather(benchmark::State &state) {
  Fixture &f = fixture();
  int i = 0;
  for (auto _ : state) {
    KtPoint p = f.points[i++ & (kPoints - 1)];
    f.n = KtVector{0, 0, 1};
    f.g->P = f.g->Pw = &p;
    KiShaderExecute(f.leather);
    benchmark::DoNotOptimize(f.n);
  }
}
KtFloat constant_height(const KtPoint *, void *) { return 0.5f; }
void BM_Normal3DConstant(benchmark::State &state) {
  Fixture &f = fixture();
  int i = 0;
  for (auto _ : state) {
    KtPoint p = f.points[i++ & (kPoints - 1)];
    f.n = KtVector{0, 0, 1};
    KiCalculateNormal3D(&f.n, &p, constant_height, nullptr);
    benchmark::DoNotOptimize(f.n);
  }
}
BENCHMARK(BM_PavingColourFull)->Iterations(kSamples);
BENCHMARK(BM_Noise2)->Iterations(kSamples);
BENCHMARK(BM_NearestFeaturePoint)->Iterations(kSamples);
BENCHMARK(BM_Leather)->Iterations(kSamples);
BENCHMARK(BM_Normal3DConstant)->Iterations(kSamples);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same samples, same binary)",
                          {{"BM_PavingColourFull", "BM_Noise2"},
                           {"BM_PavingColourFull", "BM_NearestFeaturePoint"},
                           {"BM_Leather", "BM_Normal3DConstant"}});
  });
}
