// A 1024 x 768 picture written as a PostScript document by the PostScript driver,
// against the same rows written as a PPM file by a plain loop; both into /dev/null.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvps.h"

namespace {

constexpr KtInt32 kWidth = 1024, kHeight = 768;

const std::vector<KtNat8> &picture() {
  static const std::vector<KtNat8> p = [] {
    std::vector<KtNat8> v(size_t(kWidth) * kHeight * 3);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<KtNat8>((i * 7) ^ (i >> 9));
    return v;
  }();
  return p;
}

void BM_PostScriptDocument(benchmark::State &state) {
  kibench::kernel();
  static _KtDriver *d = [] {
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    KiInstallModule(KiEntryDriverPS);
    KiSystemStart();
    return KiDriverFindFromName("kidrvps");
  }();
  FILE *sink = std::fopen("/dev/null", "w");
  _data f = ki::data_ptr(sink);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &f);
  const std::vector<KtNat8> &p = picture();
  KiDriverDisplayBegin(d);
  for (auto _ : state) {
    KiDriverImageBegin(d, 1, kWidth, 1, kHeight);
    for (KtInt32 y = 0; y < kHeight; ++y) KiDriverScanRGBNat8(d, y, p.data() + size_t(y) * kWidth * 3);
    KiDriverImageEnd(d);
  }
  KiDriverDisplayEnd(d);
  _data none = ki::data_ptr(nullptr);
  KiDriverSetControl(d, KI_CONTROL_DRIVER_FILE, &none);
  std::fclose(sink);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_PostScriptDocument)->Unit(benchmark::kMillisecond);

// The anchor: a PPM header and the rows as they are.
void BM_PlainPPM(benchmark::State &state) {
  FILE *sink = std::fopen("/dev/null", "w");
  const std::vector<KtNat8> &p = picture();
  for (auto _ : state) {
    std::fprintf(sink, "P6\n%d %d\n255\n", kWidth, kHeight);
    for (KtInt32 y = 0; y < kHeight; ++y) std::fwrite(p.data() + size_t(y) * kWidth * 3, 1, size_t(kWidth) * 3, sink);
    std::fflush(sink);
  }
  std::fclose(sink);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.size()));
}
BENCHMARK(BM_PlainPPM)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
