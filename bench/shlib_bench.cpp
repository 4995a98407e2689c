// The dispatch every sample pays: ten million executions of the "plain" colour
// through KiShaderExecute, against calls of its shading function itself on the same
// globals and data, in the same binary.
#include <benchmark/benchmark.h>

#include "ki_bench_kernel.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"

namespace {

struct Fixture {
  Fixture() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);  // registers the built-in shaders
    KiSystemStart();
    shader = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
    _data c = ki_colour(0.25f, 0.5f, 0.75f);
    KiShaderSetArg(shader, "colour", &c);
    KiShaderReset(shader);
  }
  static _data ki_colour(KtFloat r, KtFloat g, KtFloat b) {
    _data d{};
    d.type = KI_TYPE_COLOUR;
    d.value.colour = KtColour{r, g, b};
    return d;
  }
  KtShader *shader = nullptr;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

constexpr int64_t kExecutions = 10'000'000;

void BM_PlainColourThroughKiShaderExecute(benchmark::State &state) {
  KtShader *s = fixture().shader;
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    KiShaderExecute(s);
    benchmark::DoNotOptimize(g->Co);
  }
}
BENCHMARK(BM_PlainColourThroughKiShaderExecute)->Iterations(kExecutions);

void BM_PlainColourShadingFunction(benchmark::State &state) {
  KtShader *s = fixture().shader;
  KtShaderGlobals *g = KiShaderGetGlobals();
  _data entry{};
  KiShaderGetEntry(s, KI_SHADER_ENTRY_FULL, &entry);
  auto shade = reinterpret_cast<KtShaderExecuteFunc>(entry.value.func);
  KtShaderProto *p = KiShaderGetShaderPrototype(s);
  void *data = KiShaderGetData(s);
  for (auto _ : state) {
    shade(p, g, data);
    benchmark::DoNotOptimize(g->Co);
  }
}
BENCHMARK(BM_PlainColourShadingFunction)->Iterations(kExecutions);

}  // namespace

BENCHMARK_MAIN();
