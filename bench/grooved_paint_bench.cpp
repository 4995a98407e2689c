// The grooved and layered reflectances on their hot paths, each against its anchor in
// the same run: ten million calls of the anisotropic specular term against the plain
// specular term through the generic engine, on the same point lit by an ambient and
// a distant light (one light sample per call, the lights evaluated afresh each time),
// and ten million samples of "multilayer paint" against the basic library's
// "plastic" on the same samples. After the runs the times are printed as ratios.
#include <benchmark/benchmark.h>

#include <memory>

#include "ki_anisotropic.h"
#include "ki_bench_ratios.h"
#include "ki_bench_shaders.h"
#include "ki_reflectance.h"
#include "kishpro.h"

namespace {

constexpr int64_t kEvaluations = 10'000'000;
constexpr int kSurfaces = 64;
constexpr double kExponent = 10;

struct Fixture {
  Fixture() {
    kibench::start_shader_libraries({KiEntryProShaders});
    lit = std::make_unique<kibench::LitPoint>();
    series = KiAnisotropicTermUniforms(kExponent);
    paint = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "multilayer paint");
    plastic = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "plastic");
    KiShaderReset(paint);
    KiShaderReset(plastic);
    for (int i = 0; i < kSurfaces; ++i) {
      const KtFloat v = (i + 0.5f) / kSurfaces;
      surfaces[i] = KtColour{v, 1 - v, 0.5f};
    }
  }
  std::unique_ptr<kibench::LitPoint> lit;
  KtAnisotropicUniforms *series = nullptr;
  KtShader *paint = nullptr, *plastic = nullptr;
  KtColour surfaces[kSurfaces];
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_AnisotropicSpecularTerm(benchmark::State &state) {
  Fixture &f = fixture();
  KtColour out;
  for (auto _ : state) {
    KtVector across{1, 0, 0};
    KiAnisotropicSpecularTerm(f.series, &out, kExponent, &across, 1, 0.2);
    KiShadingTerminateLights();  // the end of the sample, as a reflectance's execution ends it
    benchmark::DoNotOptimize(out);
  }
}
void BM_PlainSpecularTerm(benchmark::State &state) {
  fixture();
  KtColour out;
  for (auto _ : state) {
    KiSpecularTerm(&out, kExponent);
    KiShadingTerminateLights();
    benchmark::DoNotOptimize(out);
  }
}
void shade_samples(benchmark::State &state, KtShader *shader) {
  Fixture &f = fixture();
  KtShaderGlobals *g = KiShaderGetGlobals();
  int i = 0;
  for (auto _ : state) {
    g->Co = f.surfaces[i++ & (kSurfaces - 1)];
    *g->N = KtVector{0, 0, 1};
    KiShaderExecute(shader);
    benchmark::DoNotOptimize(g->Co);
  }
}
void BM_MultilayerPaint(benchmark::State &state) { shade_samples(state, fixture().paint); }
void BM_Plastic(benchmark::State &state) { shade_samples(state, fixture().plastic); }
BENCHMARK(BM_AnisotropicSpecularTerm)->Iterations(kEvaluations);
BENCHMARK(BM_PlainSpecularTerm)->Iterations(kEvaluations);
BENCHMARK(BM_MultilayerPaint)->Iterations(kEvaluations);
BENCHMARK(BM_Plastic)->Iterations(kEvaluations);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same samples, same binary)",
                          {{"BM_AnisotropicSpecularTerm", "BM_PlainSpecularTerm"},
                           {"BM_MultilayerPaint", "BM_Plastic"}});
  });
}
