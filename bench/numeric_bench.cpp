// Random numbers and fast roots.
//
// KiRandomFloat draws from the one generator that all threads share; it is measured
// on 1 and 8 threads against drand48_r on a private state per thread (what a thread
// that owns its generator pays), and against a private KiRandomGenerator.
//
// KiSqrtFast and KiReciprocalSqrtFast against std::sqrt and 1 / std::sqrt written
// inline, over 4096 arguments spread across forty binary orders of magnitude:
// "Throughput" sums independent roots, "Latency" feeds each root into the next
// argument. The alternatives that the kernel does not use are measured beside them.
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "kimemman.h"
#include "ki_bench_kernel.h"
#include "kisystem.h"

namespace {

using kibench::kernel;

// ---- random numbers ------------------------------------------------------------------------

void BM_KiRandomFloat(benchmark::State &state) {
  kernel();
  float sum = 0;
  for (auto _ : state) sum += KiRandomFloat();
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KiRandomFloat)->Threads(1)->Threads(8)->UseRealTime();

void BM_drand48_r_private(benchmark::State &state) {
  drand48_data data{};
  srand48_r(state.thread_index() + 1, &data);
  double sum = 0;
  for (auto _ : state) {
    double r;
    drand48_r(&data, &r);
    sum += r;
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_drand48_r_private)->Threads(1)->Threads(8)->UseRealTime();

void BM_KiRandomGeneratorFloat_private(benchmark::State &state) {
  kernel();
  KtRandomGenerator g = KiRandomGeneratorCreate();
  KiRandomGeneratorInitialise(state.thread_index() + 1, g);
  float sum = 0;
  for (auto _ : state) sum += KiRandomGeneratorFloat(g);
  benchmark::DoNotOptimize(sum);
  KiRandomGeneratorDestroy(g);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KiRandomGeneratorFloat_private)->Threads(1)->Threads(8)->UseRealTime();

// ---- fast roots ------------------------------------------------------------------------------

const std::vector<double> &arguments() {
  static const std::vector<double> v = [] {
    std::vector<double> a(4096);
    std::uint64_t s = 1;
    for (double &x : a) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      x = std::ldexp(1.0 + static_cast<double>(s >> 11) * 0x1p-53, static_cast<int>((s >> 3) % 40) - 20);
    }
    return a;
  }();
  return v;
}

inline double std_sqrt(double x) { return std::sqrt(x); }
inline double std_rsqrt(double x) { return 1.0 / std::sqrt(x); }

// The alternatives not taken, called out of line as the kernel's functions are: the
// square root looked up in tables of 12-bit mantissas (one exponent word per
// exponent, one mantissa table per exponent parity), and the reciprocal root as a
// single-precision root and division.
struct SqrtTables {
  std::uint32_t exponent[256], mantissa[2][4096];
  SqrtTables() {
    for (std::uint32_t e = 0; e < 256; ++e) exponent[e] = ((e + 127) / 2) << 23;
    for (std::uint32_t odd = 0; odd < 2; ++odd)
      for (std::uint32_t i = 0; i < 4096; ++i) {
        const float v = std::bit_cast<float>((odd ? 0x3F800000u : 0x3F000000u) + (i << 11));
        mantissa[odd][i] = std::bit_cast<std::uint32_t>(std::sqrt(v)) & 0x7FFFFF;
      }
  }
};
const SqrtTables g_tables;

__attribute__((noinline)) double table_sqrt(double x) {
  const std::uint32_t b = std::bit_cast<std::uint32_t>(static_cast<float>(x));
  const std::uint32_t e = (b >> 23) & 0xFF, i = (b >> 11) & 0xFFF;
  return std::bit_cast<float>(g_tables.exponent[e] | g_tables.mantissa[e & 1][i]);
}

__attribute__((noinline)) double single_rsqrt(double x) {
  return 1.0f / std::sqrt(std::fabs(static_cast<float>(x)));
}

template <double (*F)(double)>
void Throughput(benchmark::State &state) {
  const std::vector<double> &v = arguments();
  for (auto _ : state) {
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t i = 0; i < v.size(); i += 4) {
      s0 += F(v[i]);
      s1 += F(v[i + 1]);
      s2 += F(v[i + 2]);
      s3 += F(v[i + 3]);
    }
    benchmark::DoNotOptimize(s0 + s1 + s2 + s3);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(v.size()));
}

template <double (*F)(double)>
void Latency(benchmark::State &state) {
  const std::vector<double> &v = arguments();
  for (auto _ : state) {
    double x = 0;
    for (double a : v) x = F(a + x * 1e-30);  // each root waits for the one before
    benchmark::DoNotOptimize(x);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(v.size()));
}

BENCHMARK(Throughput<KiSqrtFast>)->Name("Throughput/KiSqrtFast");
BENCHMARK(Throughput<std_sqrt>)->Name("Throughput/std::sqrt");
BENCHMARK(Throughput<KiReciprocalSqrtFast>)->Name("Throughput/KiReciprocalSqrtFast");
BENCHMARK(Throughput<std_rsqrt>)->Name("Throughput/1/std::sqrt");
BENCHMARK(Throughput<table_sqrt>)->Name("Throughput/tables/sqrt");
BENCHMARK(Throughput<single_rsqrt>)->Name("Throughput/single/1/sqrt");
BENCHMARK(Latency<KiSqrtFast>)->Name("Latency/KiSqrtFast");
BENCHMARK(Latency<std_sqrt>)->Name("Latency/std::sqrt");
BENCHMARK(Latency<KiReciprocalSqrtFast>)->Name("Latency/KiReciprocalSqrtFast");
BENCHMARK(Latency<std_rsqrt>)->Name("Latency/1/std::sqrt");
BENCHMARK(Latency<table_sqrt>)->Name("Latency/tables/sqrt");
BENCHMARK(Latency<single_rsqrt>)->Name("Latency/single/1/sqrt");

}  // namespace

BENCHMARK_MAIN();
