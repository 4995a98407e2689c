// The stroke module's "phong cartoon", "shadow" and "technical" reflectances against
// the basic library's "plastic", ten million samples each at the same point under the same four
// shadow-casting distant lights, in one binary; the times are printed as ratios over
// plastic. Without a ray tracer or shadow maps the lights' shadow tests find nothing in
// the way, so the ratios time the light choice, the terms and the banding ("technical"
// tests no shadow: its facing value reads the four lights' copied positions and aims).
#include <benchmark/benchmark.h>

#include <cmath>

#include "ki_bench_ratios.h"
#include "ki_bench_shaders.h"
#include "ki_lighting.h"
#include "ki_shader_instance.h"
#include "ki_shading_util.h"
#include "ki_support.hpp"
#include "kinpr.h"
#include "kishslte.h"

namespace {

constexpr int64_t kEvaluations = 10'000'000;

struct Fixture {
  Fixture() {
    kibench::start_shader_libraries({KiEntrySuperLiteShaders, KiEntryNPR});
    const KtPoint from[4] = {{0, 0, 10}, {5, 0, 8}, {0, 5, 8}, {-5, -5, 6}}, to{0, 0, 0};
    const _data on = ki::data_bool(1);
    for (const KtPoint &f : from) {
      KtShader *l = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "distant");
      _data a = ki::data_none(), b = ki::data_none();
      a.type = b.type = KI_TYPE_POINT;
      a.value.point = f, b.value.point = to;
      KiShaderSetArg(l, "location", &a);
      KiShaderSetArg(l, "to", &b);
      KiShaderSetArg(l, "shadows", &on);
      KiShaderReset(l);
      KtShaderReference node = KiShaderReferenceCreate(l);
      lights = lights ? KiShaderReferenceAppend(lights, node) : node;
    }
    KiLightListSet(lights);
    KtNat32 kinds = 0;
    KiLightShadingInitialise(0, &kinds);
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->N = &normal;
    g->Ng = normal;
    g->Pw = &point;
    g->unitI = KtVector{0.5f, 0, -std::sqrt(0.75f)};
    plastic = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "plastic");
    cartoon = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "phong cartoon");
    shadow = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "shadow");
    technical = KiShaderCreate(KI_SHADER_CLASS_REFLECTANCE, "technical");
    _data list = ki::data_ptr(lights);
    list.type = KI_TYPE_POINTER;
    KiShaderSetArg(shadow, "light list", &list);
    for (KtShader *s : {plastic, cartoon, shadow, technical}) KiShaderReset(s);
  }
  KtShaderReference lights = nullptr;
  KtVector normal{0, 0, 1};
  KtPoint point{0, 0, 0};
  KtShader *plastic = nullptr, *cartoon = nullptr, *shadow = nullptr, *technical = nullptr;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void evaluate(benchmark::State &state, KtShader *s) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  if (!s) {
    state.SkipWithError("shader missing");
    return;
  }
  if (s == fixture().shadow && !static_cast<KtShaderData *>(s->data)->uniforms[0].value.ptr) {
    state.SkipWithError("the shadow reflectance chose no light");
    return;
  }
  if (s == fixture().technical && !static_cast<KtShaderData *>(s->data)->uniforms[0].value.ptr) {
    state.SkipWithError("the technical reflectance copied no light");
    return;
  }
  for (auto _ : state) {
    g->Co = KtColour{0.8f, 0.6f, 0.4f};
    KiShaderExecute(s);
    benchmark::DoNotOptimize(g->Co);
  }
}

void BM_Plastic(benchmark::State &state) { evaluate(state, fixture().plastic); }
void BM_PhongCartoon(benchmark::State &state) { evaluate(state, fixture().cartoon); }
void BM_ShadowReflectance(benchmark::State &state) { evaluate(state, fixture().shadow); }
void BM_Technical(benchmark::State &state) { evaluate(state, fixture().technical); }
BENCHMARK(BM_Plastic)->Iterations(kEvaluations);
BENCHMARK(BM_PhongCartoon)->Iterations(kEvaluations);
BENCHMARK(BM_ShadowReflectance)->Iterations(kEvaluations);
BENCHMARK(BM_Technical)->Iterations(kEvaluations);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same samples and lights, same binary)",
                          {{"BM_PhongCartoon", "BM_Plastic"}, {"BM_ShadowReflectance", "BM_Plastic"},
                           {"BM_Technical", "BM_Plastic"}});
  });
}
