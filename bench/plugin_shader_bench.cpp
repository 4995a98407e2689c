// A colour shader whose full method is bytecode, run per sample through the plug-in
// module's adaptors (globals bound, program function called, its colour variable
// copied back into the shader's data), against the native "plain" colour shader of
// the same colour in the same binary. The ratio is printed after the runs.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "ki_bench_ratios.h"
#include "ki_bench_shaders.h"
#include "ki_shader_frame.hpp"
#include "ki_support.hpp"
#include "ki_vm_asm.hpp"
#include "kiplugin.h"
#include "kishslte.h"
#include "kivm.h"

namespace {

namespace sf = ki::shframe;
namespace va = kitest::vmasm;

constexpr unsigned kGlobalField = 505, kAddToPointer = 502, kUniformValue = 584, kLoadFloat = 152, kStoreFloat = 220,
                   kRet = 111;
constexpr unsigned kFieldCo = 1;  // the globals' field numbers of the machine
constexpr KtNat32 kVersion = 0x07070000u;

// "$shader_full": the colour variable's three components into the globals' Co.
va::Bytes colour_program() {
  va::Code full;
  for (unsigned k = 0; k < 3; ++k) {
    full.op(kGlobalField, kFieldCo).op(kAddToPointer, 4 * k).op(kUniformValue, 0, 4 * k).op(kLoadFloat).op(kStoreFloat);
  }
  full.op(kRet, 0);
  va::Program p;
  p.add("$shader_full", full);
  p.functions.push_back(va::Function{"$shader_preview", 0, 64, va::Code(), false});
  for (const char *name : {"$load", "$uniforms", "$prerender", "$postrender", "$unload", "$inverse", "$autosetup",
                           "$initialise", "$terminate"})
    p.add(name, va::Code().op(kRet, 0));
  p.uniforms.push_back({"colour49", KI_TYPE_COLOUR, va::reals_value({0, 0, 0})});
  return p.build();
}

const sf::Param kParams[] = {{.name = "colour", .type = KI_TYPE_COLOUR, .flags = KI_PARAM_TYPE_LOCAL,
                              .def = sf::rgb(1, 1, 1), .version = kVersion, .uid = 49}};

struct Fixture {
  Fixture() {
    kibench::kernel();
    KiInstallModule(KiEntryVirtualMachine);
    KiInstallModule(KiEntryPlugIn);
    kibench::start_shader_libraries({KiEntrySuperLiteShaders});
    KiSystemUpdate();
    const sf::Shader s = {.name = "bytecode plain", .class_id = KI_SHADER_CLASS_COLOUR, .version = kVersion,
                          .params = kParams};
    sf::register_shader(s);
    KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "bytecode plain");
    // One container for every entry; the prototype owns it through its initialise entry.
    void *copy = KiAllocate(block.size());
    std::memcpy(copy, block.data(), block.size());
    const _data code = ki::data_ptr(copy);
    for (KtNat32 entry : {KI_SHADER_ENTRY_INITIALISE, KI_SHADER_ENTRY_TERMINATE, KI_SHADER_ENTRY_FULL,
                          KI_SHADER_ENTRY_PREVIEW, KI_SHADER_ENTRY_SET_ARG})
      KiShaderPrototypeSetEntryCode(p, entry, KI_SHADER_CODE_KS_BYTECODE, &code);
    _data colour = ki::data_none();
    colour.type = KI_TYPE_COLOUR;
    colour.value.colour = KtColour{0.25f, 0.5f, 0.75f};
    for (KtShader **s : {&native, &bytecode}) {
      *s = KiShaderCreate(KI_SHADER_CLASS_COLOUR, s == &native ? "plain" : "bytecode plain");
      KiShaderSetArg(*s, "colour", &colour);
      KiShaderReset(*s);
    }
  }
  va::Bytes block = colour_program();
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
