// Float RGB rows of a 4096 x 4096 picture sent with KiDriverScanRGBFloat to a driver
// that answers only 8-bit rows (the driver module converts each row), against a
// plain loop converting the same bytes and handing each row to the same sink.

#include <benchmark/benchmark.h>

#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_rows.h"
#include "ki_support.hpp"
#include "kidriver.h"

namespace {

using kibench::g_row_sink;
using kibench::row_sink;
constexpr KtInt32 kWidth = kibench::kRowsWidth, kHeight = kibench::kRowsHeight;
using Picture = kibench::FloatPicture;
const Picture &picture() { return kibench::float_picture(); }

void BM_DriverFloatRows(benchmark::State &state) {
  kibench::kernel();
  static bool installed = false;
  if (!installed) {
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    installed = true;
  }
  _KtDriver *d = KiDriverCreate(kibench::row_sink_driver);
  KiDriverSet(d);
  const Picture &p = picture();
  for (auto _ : state) {
    KiDriverImageBegin(nullptr, 0, kWidth - 1, 0, kHeight - 1);
    for (KtInt32 y = 0; y < kHeight; ++y) KiDriverScanRGBFloat(nullptr, y, p.row(y));
    KiDriverImageEnd(nullptr);
  }
  benchmark::DoNotOptimize(g_row_sink);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.pixels.size() * sizeof(KtColour)));
  KiDriverDestroy(d);
}
BENCHMARK(BM_DriverFloatRows)->Unit(benchmark::kMillisecond);

// The anchors: the conversion written out per component, and the shared row
// conversion the module uses, each row to the same sink.
void per_component(const KtFloat *in, KtNat8 *out, size_t n) {
  for (size_t i = 0; i < n; ++i) out[i] = KsColourFloatToNat8(in[i]);
}

template <void (*Convert)(const KtFloat *, KtNat8 *, size_t)> void BM_Plain(benchmark::State &state) {
  const Picture &p = picture();
  std::vector<KtNat8> out(3 * static_cast<size_t>(kWidth));
  KtStatus (*sink)(KtInt32, const KtNat8 *) = row_sink;
  benchmark::DoNotOptimize(sink);
  for (auto _ : state) {
    for (KtInt32 y = 0; y < kHeight; ++y) {
      Convert(reinterpret_cast<const KtFloat *>(p.row(y)), out.data(), out.size());
      sink(y, out.data());
    }
  }
  benchmark::DoNotOptimize(g_row_sink);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.pixels.size() * sizeof(KtColour)));
}
BENCHMARK_TEMPLATE(BM_Plain, per_component)->Name("BM_PlainConversion")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Plain, KsColourFloatsToNat8)->Name("BM_RowConversion")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
