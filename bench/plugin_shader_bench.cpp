// A colour shader whose full method is bytecode, run per sample through the plug-in
// module's adaptors (globals bound, program function called, its colour variable
// copied back into the shader's data), against the native "plain" colour shader of
// the same colour in the same binary. The ratio is printed after the runs.

#include <benchmark/benchmark.h>

#include <cstdio>

#include "ki_bench_ratios.h"
#include "ki_bench_shaders.h"
#include "ki_bytecode_colour.hpp"
#include "ki_support.hpp"
#include "kiplugin.h"
#include "kishslte.h"
#include "kivm.h"

namespace {

struct Fixture {
  Fixture() {
    kibench::kernel();
    KiInstallModule(KiEntryVirtualMachine);
    KiInstallModule(KiEntryPlugIn);
    kibench::start_shader_libraries({KiEntrySuperLiteShaders});
    KiSystemUpdate();
    kitest::define_bytecode_colour("bytecode plain");
    _data colour = ki::data_none();
    colour.type = KI_TYPE_COLOUR;
    colour.value.colour = KtColour{0.25f, 0.5f, 0.75f};
    for (KtShader **s : {&native, &bytecode}) {
      *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, s == &native ? "plain" : "bytecode plain");
      KiShaderSetArg(*s, "colour", &colour);
      KiShaderReset(*s);
    }
  }
  KtShader *native = nullptr, *bytecode = nullptr;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

void shade(benchmark::State &state, KtShader *s) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    g->Co = KtColour{0, 0, 0};
    KsShaderPerformExecution(s, g, KI_SHADER_ENTRY_FULL);
    benchmark::DoNotOptimize(g->Co);
  }
  if (g->Co.g != 0.5f) state.SkipWithError("the shader did not give its colour");
}

void BM_NativePlainColour(benchmark::State &state) { shade(state, fixture().native); }
void BM_BytecodeColourThroughAdaptors(benchmark::State &state) { shade(state, fixture().bytecode); }

BENCHMARK(BM_NativePlainColour);
BENCHMARK(BM_BytecodeColourThroughAdaptors);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  kibench::RunTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double native = times.find("BM_NativePlainColour"), bytecode = times.find("BM_BytecodeColourThroughAdaptors");
  if (native > 0 && bytecode > 0) std::printf("bytecode / native per sample: %.2f\n", bytecode / native);
  benchmark::Shutdown();
  return 0;
}
