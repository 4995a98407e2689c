// Ten million evaluations of the classic library's "conductor" and "dielectric"
// reflectances against the basic library's "metal" and "plastic" on the same samples
// (an ambient and a distant light, a point seen at 30 degrees), in the same binary;
// after the runs the times are printed as ratios, conductor over metal and dielectric
// over plastic. Without a ray tracer the traced rays are the shading core's black
// stand-ins, so the ratios time the terms, the Fresnel factors and the ray brackets.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "ki_bench_ratios.h"
#include "ki_bench_shaders.h"
#include "ki_lighting.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishclas.h"
#include "kishslte.h"

namespace {

constexpr int64_t kEvaluations = 10'000'000;

struct Fixture {
  Fixture() {
    kibench::start_shader_libraries({KiEntrySuperLiteShaders, KiEntryClassicShaders});
    lit = std::make_unique<kibench::LitPoint>();
    for (const char *name : {"conductor", "dielectric", "metal", "plastic"}) {
      KtShader *s = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, name);
      KiShaderReset(s);
      shaders[name] = s;
    }
  }
  std::unique_ptr<kibench::LitPoint> lit;
  std::map<std::string, KtShader *> shaders;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void evaluate(benchmark::State &state, const char *name) {
  Fixture &f = fixture();
  KtShader *s = f.shaders[name];
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    f.lit->normal = KtVector{0, 0, 1};
    g->Co = KtColour{0.8f, 0.6f, 0.4f};
    KiShaderExecute(s);
    benchmark::DoNotOptimize(g->Co);
  }
}

void BM_Conductor(benchmark::State &state) { evaluate(state, "conductor"); }
void BM_Metal(benchmark::State &state) { evaluate(state, "metal"); }
void BM_Dielectric(benchmark::State &state) { evaluate(state, "dielectric"); }
void BM_Plastic(benchmark::State &state) { evaluate(state, "plastic"); }
BENCHMARK(BM_Conductor)->Iterations(kEvaluations);
BENCHMARK(BM_Metal)->Iterations(kEvaluations);
BENCHMARK(BM_Dielectric)->Iterations(kEvaluations);
BENCHMARK(BM_Plastic)->Iterations(kEvaluations);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same samples, same binary)",
                          {{"BM_Conductor", "BM_Metal"},
                           {"BM_Dielectric", "BM_Plastic"}});
  });
}
