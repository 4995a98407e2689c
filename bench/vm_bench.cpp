// The bytecode machine against code the compiler made, in one binary:
//  - a loop of 1e7 steps of x = x * 0.9999 + 0.0001 in floats, as bytecode (the step's
//    multiply and add with immediate operands, the loop counter's test and the jump
//    back: four instructions) and as a loop written here;
//  - the same step written out 5000 times, a straight-line function of 1e4
//    instructions without a jump, run 1000 times;
//  - 1e6 native calls of "hypot" (3, 4) from bytecode (the arguments, the call, the
//    value popped, the loop: seven instructions) against as many direct calls.
// The counters give the time per bytecode instruction, per step and per call.
// bench/vm_poll_ratio.sh runs the loop and the straight line against this program
// built from the commit before runs saw the render's interrupt, in one run.
// Run with --benchmark_repetitions=7 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <cmath>

#include "ki_vm_asm.hpp"
#include "kimemman.h"
#include "kisystem.h"
#include "kivm.h"

namespace {

constexpr KtInt32 kSteps = 10000000;
constexpr KtInt32 kCalls = 1000000;
constexpr KtInt32 kWrittenOut = 5000;  // steps of the straight-line function
constexpr KtInt32 kStraightRuns = 1000;

using kitest::vmasm::Code;
using kitest::vmasm::Program;

struct Setup {
  KtByteCodeProgram *program = nullptr;
  Setup() {
    KiSystemInitialise();
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryVirtualMachine);
    KiSystemStart();
    Program p;
    p.imports = {"hypot"};
    Code loop;
    loop.real(138, 1.0);                                      // 0: x
    loop.op(93, kSteps);                                      // 1: counter 0
    loop.real(265, 0.9999).real(245, 0.0001);                 // 2, 3: x * a + b
    loop.op(99, 2).op(4, -3);                                 // 4, 5: the loop
    loop.op(111, 1);                                          // 6
    p.add("mul add", loop, KI_TYPE_FLOAT);
    Code calls;
    calls.op(93, kCalls);                                     // 0
    calls.op(476).real(484, 3).real(484, 4).op(475, 0).op(115);  // 1-5: hypot(3, 4), popped
    calls.op(99, 2).op(4, -6);                                // 6, 7
    calls.op(111, 0);                                         // 8
    p.add("calls", calls);
    Code straight;
    straight.real(138, 1.0);
    for (KtInt32 k = 0; k < kWrittenOut; ++k) straight.real(265, 0.9999).real(245, 0.0001);
    straight.op(111, 1);
    p.add("straight", straight, KI_TYPE_FLOAT);
    const kitest::vmasm::Bytes block = p.build();
    KsByteCodeProgramCreate(block.data(), &program);
  }
  ~Setup() {
    KsByteCodeProgramDestroy(program);
    KiSystemTerminate();
  }
};

Setup &setup() {
  static Setup s;
  return s;
}

void BM_BytecodeMulAdd(benchmark::State &state) {
  KtByteCodeProgram *p = setup().program;
  for (auto _ : state) {
    _data r;
    KsByteCodeProgramInvokeFunctionByID(p, 0, nullptr, 0, &r);
    benchmark::DoNotOptimize(r.value.flt);
  }
  state.counters["per_instruction"] =
      benchmark::Counter(4.0 * kSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["per_step"] =
      benchmark::Counter(kSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BytecodeMulAdd)->Unit(benchmark::kMillisecond);

void BM_BytecodeStraightLine(benchmark::State &state) {
  KtByteCodeProgram *p = setup().program;
  for (auto _ : state) {
    for (KtInt32 run = 0; run < kStraightRuns; ++run) {
      _data r;
      KsByteCodeProgramInvokeFunctionByID(p, 2, nullptr, 0, &r);
      benchmark::DoNotOptimize(r.value.flt);
    }
  }
  state.counters["per_instruction"] =
      benchmark::Counter((2.0 * kWrittenOut + 2) * kStraightRuns,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BytecodeStraightLine)->Unit(benchmark::kMillisecond);

void BM_CompiledMulAdd(benchmark::State &state) {
  volatile float a_in = 0.9999f, b_in = 0.0001f;
  for (auto _ : state) {
    const float a = a_in, b = b_in;
    float x = 1.0f;
    for (KtInt32 k = 0; k < kSteps; ++k) {
      x = x * a + b;
      benchmark::DoNotOptimize(x);
    }
    benchmark::DoNotOptimize(x);
  }
  state.counters["per_step"] =
      benchmark::Counter(kSteps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CompiledMulAdd)->Unit(benchmark::kMillisecond);

void BM_BytecodeHypotCalls(benchmark::State &state) {
  KtByteCodeProgram *p = setup().program;
  for (auto _ : state) KsByteCodeProgramInvokeFunctionByID(p, 1, nullptr, 0, nullptr);
  state.counters["per_call"] =
      benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BytecodeHypotCalls)->Unit(benchmark::kMillisecond);

double (*volatile g_hypot)(double, double) = std::hypot;

void BM_DirectHypotCalls(benchmark::State &state) {
  for (auto _ : state) {
    for (KtInt32 k = 0; k < kCalls; ++k) {
      double r = g_hypot(3.0, 4.0);
      benchmark::DoNotOptimize(r);
    }
  }
  state.counters["per_call"] =
      benchmark::Counter(kCalls, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DirectHypotCalls)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
