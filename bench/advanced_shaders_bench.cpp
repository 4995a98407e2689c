// The advanced shader library on its hot paths, each against its anchor in the same
// run: ten million samples of the "radiosity stepped false" reflectance against the
// diffuse term alone on the same samples (an ambient and a distant light, a point seen
// at 30 degrees, surfaces whose luminances fall in every band and above, the lights
// evaluated afresh for each sample as a reflectance's execution does), and ten million
// irradiance queries through the final-gather registry against direct calls of the
// class's irradiance call-back with the same points and directions. After the runs the
// times are printed as ratios.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "ki_bench_ratios.h"
#include "ki_bench_shaders.h"
#include "ki_final_gather.h"
#include "ki_reflectance.h"
#include "ki_support.hpp"
#include "kiphoto.h"
#include "kishpro.h"

namespace {

constexpr int64_t kEvaluations = 10'000'000;
constexpr KtNat32 kClass = 1;
constexpr int kSurfaces = 64;  // surface colours the samples cycle through

// A class's irradiance: one light from a fixed direction, weighted by the cosine.
KtStatus irradiance(KtFinalGatherData *, const KtPoint *, const KtVector *d, KtColour *colour, KtBoolean *lit) {
  const KtFloat c = std::fmax(0.0f, 0.6f * d->y + 0.8f * d->z);
  *colour = KtColour{0.9f * c, 0.8f * c, 0.7f * c};
  *lit = c > 0;
  return 0;
}

struct Fixture {
  Fixture() {
    kibench::start_shader_libraries({KiEntryProShaders});
    lit = std::make_unique<kibench::LitPoint>();
    // The bands up to the luminance of a white surface at the point; the surfaces' greys
    // reach a quarter beyond it, so that the samples fall in every band and above.
    KtColour white{0, 0, 0};
    KiDiffuseTerm(&white);
    KiShadingTerminateLights();
    bands = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "radiosity stepped false");
    const _data top = ki::data_float(KiPhotoConvertToPhoto(&white));
    KiShaderSetArg(bands, "max", &top);
    KiShaderReset(bands);
    for (int i = 0; i < kSurfaces; ++i) {
      const KtFloat v = 1.25f * (i + 0.5f) / kSurfaces;
      surfaces[i] = KtColour{v, v, v};
    }
    KiFinalGatherClassCreate(kClass);
    KiFinalGatherClassSetCallBack(kClass, KI_FINAL_GATHER_SLOT_IRRADIANCE, ki::as_func(irradiance));
    KiFinalGatherBegin(nullptr, kClass, &gather);
    for (int i = 0; i < kSurfaces; ++i) {
      const float a = 6.2831853f * i / kSurfaces;
      directions[i] = KtVector{std::cos(a), std::sin(a), 1.5f};  // not of unit length
      const float inverse = 1.0f / std::sqrt(directions[i].x * directions[i].x + directions[i].y * directions[i].y +
                                             directions[i].z * directions[i].z);
      units[i] = KtVector{directions[i].x * inverse, directions[i].y * inverse, directions[i].z * inverse};
    }
  }
  std::unique_ptr<kibench::LitPoint> lit;
  KtShader *bands = nullptr;
  KtColour surfaces[kSurfaces];
  KtFinalGatherData *gather = nullptr;
  KtVector directions[kSurfaces], units[kSurfaces];
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void BM_SteppedFalse(benchmark::State &state) {
  Fixture &f = fixture();
  KtShaderGlobals *g = KiShaderGetGlobals();
  int i = 0;
  for (auto _ : state) {
    g->Co = f.surfaces[i++ & (kSurfaces - 1)];
    KiShaderExecute(f.bands);
    benchmark::DoNotOptimize(g->Co);
  }
}
void BM_DiffuseTerm(benchmark::State &state) {
  Fixture &f = fixture();
  KtShaderGlobals *g = KiShaderGetGlobals();
  int i = 0;
  for (auto _ : state) {
    g->Co = f.surfaces[i++ & (kSurfaces - 1)];
    KtColour d;
    KiDiffuseTerm(&d);
    KiShadingTerminateLights();  // the end of the sample, as the execution of a reflectance ends it
    benchmark::DoNotOptimize(d);
  }
}
void BM_IrradianceThroughRegistry(benchmark::State &state) {
  Fixture &f = fixture();
  KtColour c;
  KtBoolean lit;
  int i = 0;
  for (auto _ : state) {
    KiFinalGatherIrradiance(f.gather, &f.lit->point, &f.directions[i++ & (kSurfaces - 1)], &c, &lit);
    benchmark::DoNotOptimize(c);
  }
}
void BM_IrradianceDirect(benchmark::State &state) {
  Fixture &f = fixture();
  KtColour c;
  KtBoolean lit;
  auto *volatile call = &irradiance;  // called as the registry calls it, through a pointer
  int i = 0;
  for (auto _ : state) {
    call(f.gather, &f.lit->point, &f.units[i++ & (kSurfaces - 1)], &c, &lit);
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_SteppedFalse)->Iterations(kEvaluations);
BENCHMARK(BM_DiffuseTerm)->Iterations(kEvaluations);
BENCHMARK(BM_IrradianceThroughRegistry)->Iterations(kEvaluations);
BENCHMARK(BM_IrradianceDirect)->Iterations(kEvaluations);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same samples, same binary)",
                          {{"BM_SteppedFalse", "BM_DiffuseTerm"},
                           {"BM_IrradianceThroughRegistry", "BM_IrradianceDirect"}});
  });
}
