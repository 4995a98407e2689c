// A million samples of the "fog light" and of the "light scattering" foregrounds along
// one fixed view ray through a spot light's cone (inverse-square fall-off, flat beam,
// no shadows, isotropic fog), against the fog light's closed form for the same ray and
// light evaluated in a plain loop, in the same binary; after the runs the times are
// printed as ratios over the closed form.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_light.h"
#include "ki_lighting.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishclas.h"
#include "kishpro.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace {

constexpr int64_t kSamples = 1'000'000;
constexpr KtFloat kDensity = 0.05f;
const KtPoint kEye{-20, 0, 2};
const KtVector kDirection{1, 0, 0};
constexpr KtFloat kLength = 40;

void set(KtShader *s, const char *name, _data v) { KiShaderSetArg(s, name, &v); }
_data point(KtFloat x, KtFloat y, KtFloat z) {
  _data d = ki::data_none();
  d.type = KI_TYPE_POINT;
  d.value.point = KtPoint{x, y, z};
  return d;
}

struct Fixture {
  Fixture() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);  // registers the built-in shaders
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryClassicShaders);
    KiInstallModule(KiEntryProShaders);
    KiSystemStart();
    spot = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "spot");
    set(spot, "location", point(0, 0, 6));
    set(spot, "to", point(0, 0, 0));
    set(spot, "cone angle", ki::data_float(90));
    set(spot, "cone delta angle", ki::data_float(0));
    set(spot, "beam distribution", ki::data_float(0));
    _data law = ki::data_nat32(KI_LIGHT_FALL_OFF_INVERSE_SQUARE);
    law.type = KI_TYPE_ENUM;
    set(spot, "fall off", law);
    set(spot, "scattering", ki::data_bool(1));
    KiShaderReset(spot);
    lights = KiShaderReferenceCreate(spot);
    KiLightListSet(lights);
    KtGenericLight *light = KiLightAliasGetLight(spot);
    KiLightGenericLightInitialise(light);
    light->globals = KiShaderGetGlobals();
    colour = light->colour.r;
    fog = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "fog light");
    set(fog, "fog density", ki::data_float(kDensity));
    scatter = KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "light scattering");
    set(scatter, "fog density", ki::data_float(kDensity));
    set(scatter, "falloff threshold", ki::data_float(0.00001f));
    for (KtShader *s : {fog, scatter}) {
      KiShaderReset(s);
      KiShaderPrerender(s);
    }
  }
  KtShader *spot = nullptr, *fog = nullptr, *scatter = nullptr;
  KtShaderReference lights = nullptr;
  KtFloat colour = 0;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void run(benchmark::State &state, KtShader *s) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    g->E = kEye;
    g->unitI = kDirection;
    g->modI = kLength;
    g->Co = KtColour{0, 0, 0};
    KiShaderExecute(s);
    benchmark::DoNotOptimize(g->Co);
  }
}

void BM_FogLight(benchmark::State &state) { run(state, fixture().fog); }
void BM_LightScattering(benchmark::State &state) { run(state, fixture().scatter); }
// The closed form the fog light evaluates for a light crossed by the ray: the
// integral of 1/distance^2 along the lit part, about the apex.
void BM_ClosedForm(benchmark::State &state) {
  const KtFloat c = fixture().colour;
  volatile KtFloat h = 4, t0 = 20, ts = 16, te = 24;
  for (auto _ : state) {
    const KtFloat hh = h, t = t0;
    KtFloat glow = kDensity * c * (std::atan((te - t) / hh) - std::atan((ts - t) / hh)) / hh;
    benchmark::DoNotOptimize(glow);
  }
}
BENCHMARK(BM_FogLight)->Iterations(kSamples);
BENCHMARK(BM_LightScattering)->Iterations(kSamples);
BENCHMARK(BM_ClosedForm)->Iterations(kSamples);

void print_ratios(const kibench::RunTimes &runs) {
  std::printf("\nratios over the closed form (same ray, same binary)\n");
  const double base = runs.find("BM_ClosedForm");
  for (const char *name : {"BM_FogLight", "BM_LightScattering"}) {
    const double t = runs.find(name);
    if (t > 0 && base > 0) std::printf("  %-20s %10.1f\n", name + 3, t / base);
  }
}

}  // namespace

int main(int argc, char **argv) { return kibench::run_all(argc, argv, print_ratios); }
