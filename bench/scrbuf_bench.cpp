// Float RGB rows of a 4096 x 4096 picture sent to the current driver while a screen
// buffer with a float colour plane is current: each row is stored in the screen
// buffer and passed on to a driver that answers only 8-bit rows (the driver module
// converts it). The anchor is a plain loop doing the same work by hand: copy the
// row into a float plane, convert it to 8 bits and hand it to the same sink.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_rows.h"
#include "ki_support.hpp"
#include "kicolour.h"
#include "kidriver.h"
#include "kiscrbuf.h"

namespace {

using kibench::g_row_sink;
using kibench::row_sink;
constexpr KtInt32 kWidth = kibench::kRowsWidth, kHeight = kibench::kRowsHeight;
using Picture = kibench::FloatPicture;
const Picture &picture() { return kibench::float_picture(); }

void modules() {
  kibench::kernel();
  static bool installed = false;
  if (installed) return;
  KiInstallModule(KiEntryDriver);
  KiSystemStart();
  _data mode = ki::data_bits(1);
  KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  KiInstallModule(KiEntryScreenBuffer);
  KiInstallModule(KiEntryColourUtilities);
  KiSystemStart();
  installed = true;
}

void BM_ScreenBufferRows(benchmark::State &state) {
  modules();
  _KtDriver *d = KiDriverCreate(kibench::row_sink_driver);
  KiDriverSet(d);
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  const KtNat32 size[2] = {kWidth, kHeight};
  _data value = ki::data_ptr(size);
  KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &value);
  if (KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR) != 0 || KiScreenBufferSet(sb) != 0) {
    state.SkipWithError("no screen buffer");
    return;
  }
  const Picture &p = picture();
  for (auto _ : state) {
    KiDriverImageBegin(nullptr, 0, kWidth - 1, 0, kHeight - 1);
    for (KtInt32 y = 0; y < kHeight; ++y) KiDriverScanRGBFloat(nullptr, y, p.row(y));
    KiDriverImageEnd(nullptr);
  }
  benchmark::DoNotOptimize(g_row_sink);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.pixels.size() * sizeof(KtColour)));
  KiScreenBufferSet(nullptr);
  KiScreenBufferDestroy(sb);
  KiDriverDestroy(d);
}
BENCHMARK(BM_ScreenBufferRows)->Unit(benchmark::kMillisecond);

// The anchor: the same bytes stored into a float plane, converted with the shared
// row conversion and handed to the same sink.
void BM_PlainStoreAndConvert(benchmark::State &state) {
  const Picture &p = picture();
  std::vector<KtFloat> plane(3 * p.pixels.size());
  std::vector<KtNat8> out(3 * static_cast<size_t>(kWidth));
  KtStatus (*sink)(KtInt32, const KtNat8 *) = row_sink;
  benchmark::DoNotOptimize(sink);
  const size_t floats = 3 * static_cast<size_t>(kWidth);
  for (auto _ : state) {
    for (KtInt32 y = 0; y < kHeight; ++y) {
      const auto *in = reinterpret_cast<const KtFloat *>(p.row(y));
      std::memcpy(plane.data() + static_cast<size_t>(y) * floats, in, floats * sizeof(KtFloat));
      KsColourFloatsToNat8(in, out.data(), out.size());
      sink(y, out.data());
    }
    benchmark::DoNotOptimize(plane.data());
  }
  benchmark::DoNotOptimize(g_row_sink);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.pixels.size() * sizeof(KtColour)));
}
BENCHMARK(BM_PlainStoreAndConvert)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
