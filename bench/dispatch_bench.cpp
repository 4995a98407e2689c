// KiControlGet on one id and on alternating ids, against a direct call through a
// function pointer to the same control-get function.
#include <benchmark/benchmark.h>

#include "ki_support.hpp"
#include "kisystem.h"

namespace {

KtStatus bench_control_get(KtNat32 id, _data *answer) {
  answer->type = KI_TYPE_NAT32;
  answer->value.nat32 = id;
  return 0;
}

// The answer is set to null first, so a query without a case returns status 0 and a null answer.
KtStatus bench_entry(KtNat32 query, _data *a) {
  a->type = KI_TYPE_NULL;
  switch (query) {
    case KI_QUERY_CONTROL_GET: return ki::answer(a, ki::data_func(bench_control_get));
    case KI_QUERY_INTERFACE_VERSION: return ki::answer(a, ki::data_int32(KI_ENTRY_INTERFACE_VERSION));
    // The ids looked up below are built with this same 200; the two must change together.
    case KI_QUERY_MODULE_NUMBER: return ki::answer(a, ki::data_nat32(200));
    // The unary plus turns the captureless lambda into a plain function pointer.
    case KI_QUERY_INITIALISE: return ki::answer(a, ki::data_func(+[]() -> KtStatus { return 0; }));
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("kibench"));
    case KI_QUERY_MULTITHREADED: return ki::answer(a, ki::data_bool(1));
    default: return 0;
  }
}

struct Kernel {
  Kernel() {
    KiSystemInitialise();
    KiInstallModule(bench_entry);
    KiSystemStart();
  }
  ~Kernel() { KiSystemTerminate(); }
};

// Built on first use and shared by the two KiControlGet benchmarks; the direct call needs no
// kernel.
Kernel &kernel() {
  static Kernel k;
  return k;
}

void BM_ControlGetSameId(benchmark::State &state) {
  kernel();
  _data a;
  for (auto _ : state) {
    KtStatus s = KiControlGet(KI_ID(200, 1), &a);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_ControlGetSameId);

void BM_ControlGetAlternatingIds(benchmark::State &state) {
  kernel();
  _data a;
  KtNat32 i = 0;
  for (auto _ : state) {
    // The low bit of i alternates, so the ids run KI_ID(200, 1), KI_ID(200, 2), KI_ID(200, 1) and
    // so on.
    KtStatus s = KiControlGet(KI_ID(200, 1 + (i++ & 1)), &a);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_ControlGetAlternatingIds);

void BM_DirectFunctionPointer(benchmark::State &state) {
  // Being volatile, the pointer is loaded again for each call, which keeps the compiler from
  // inlining the known target.
  KtModuleControlFunc volatile fn = bench_control_get;
  _data a;
  KtNat32 i = 0;
  for (auto _ : state) {
    // Takes the same alternating ids as the benchmark above, so the cost of forming them is in
    // both figures.
    KtStatus s = fn(KI_ID(200, 1 + (i++ & 1)), &a);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_DirectFunctionPointer);

}  // namespace

BENCHMARK_MAIN();
