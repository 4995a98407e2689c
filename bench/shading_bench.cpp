// The environment stack every secondary ray pays for: KiShaderPushEnvironment and
// KiShaderPopEnvironment around nested shading, against two copies of the globals
// record with memcpy (the least a save and a restore can cost) in the same binary.
// The main context's record list locks (the render thread shares that context); a
// worker's does not, and the worker form runs the same calls on such a list.
#include <benchmark/benchmark.h>

#include <cstring>

#include "ki_bench_kernel.h"
#include "kigeom.h"
#include "kishaddb.h"
#include "kishader.h"
#include "si_internal.h"

namespace {

struct Fixture {
  Fixture() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryShader);
    KiSystemStart();
  }
};

void fixture() { static Fixture f; }

void BM_TwoCopiesOfTheRecord(benchmark::State &state) {
  fixture();
  KtShaderGlobals *g = KiShaderGetGlobals();
  static KtShaderGlobals saved;
  for (auto _ : state) {
    std::memcpy(&saved, g, sizeof saved);
    benchmark::ClobberMemory();
    g->s += 1.0f;  // the nested shading's change
    std::memcpy(g, &saved, sizeof saved);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TwoCopiesOfTheRecord);

// Saves the record, changes it as nested shading would, restores it.
void push_change_pop(benchmark::State &state) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  for (auto _ : state) {
    KiShaderPushEnvironment();
    benchmark::ClobberMemory();
    g->s += 1.0f;
    KiShaderPopEnvironment();
    benchmark::ClobberMemory();
  }
}

void BM_PushAndPopEnvironment(benchmark::State &state) {
  fixture();
  push_change_pop(state);
}
BENCHMARK(BM_PushAndPopEnvironment);

void BM_PushAndPopEnvironmentOnAWorkersList(benchmark::State &state) {
  fixture();
  KtFreeList list = ks_si_context()->globals_free_list;
  KiFreeListThreadSafetySet(list, 1);
  push_change_pop(state);
  KiFreeListThreadSafetySet(list, 0);
}
BENCHMARK(BM_PushAndPopEnvironmentOnAWorkersList);

}  // namespace

BENCHMARK_MAIN();
