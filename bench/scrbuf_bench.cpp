// Float RGB rows of a 4096 x 4096 picture sent to the current driver while a screen
// buffer with a float colour plane is current: each row is stored in the screen
// buffer and passed on to a driver that answers only 8-bit rows (the driver module
// converts it). The anchor is a plain loop doing the same work by hand: copy the
// row into a float plane, convert it to 8 bits and hand it to the same sink.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kicolour.h"
#include "kidriver.h"
#include "kiscrbuf.h"

namespace {

constexpr KtInt32 kWidth = 4096, kHeight = 4096;

unsigned g_sink = 0;
KtStatus nothing() { return 0; }
KtStatus image_begin(KtInt32, KtInt32, KtInt32, KtInt32) { return 0; }
KtStatus row(KtInt32, const KtNat8 *p) {
  g_sink += p[0] + p[3 * kWidth - 1];
  return 0;
}

KtStatus call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END:
    case KI_CALLBACK_DRIVER_IMAGE_END:
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: *word = ki::as_func(nothing); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(image_begin); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: *word = ki::as_func(row); return 0;
    default: *word = nullptr; return KI_STATUS_BAD_ARG;
  }
}

KtStatus entry(KtNat32 query, _data *a) {
  a->type = KI_TYPE_NULL;
  if (query == KI_QUERY_CALLBACK) return ki::answer(a, ki::data_func(call_back));
  if (query == KI_QUERY_NAME) return ki::answer(a, ki::data_string("benchdrv"));
  return 0;
}

struct Picture {
  std::vector<KtColour> pixels;
  Picture() : pixels(static_cast<size_t>(kWidth) * kHeight) {
    for (size_t i = 0; i < pixels.size(); ++i) {
      const float v = static_cast<float>(i % 1021) / 1000.0f - 0.01f;  // some below 0, some above 1
      pixels[i] = KtColour{v, 1.0f - v, 0.5f * v};
    }
  }
  const KtColour *row(KtInt32 y) const { return pixels.data() + static_cast<size_t>(y) * kWidth; }
};

const Picture &picture() {
  static Picture p;
  return p;
}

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
  _KtDriver *d = KiDriverCreate(entry);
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
  benchmark::DoNotOptimize(g_sink);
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
  KtStatus (*sink)(KtInt32, const KtNat8 *) = row;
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
  benchmark::DoNotOptimize(g_sink);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.pixels.size() * sizeof(KtColour)));
}
BENCHMARK(BM_PlainStoreAndConvert)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
