// Float RGB rows of a 4096 x 4096 picture sent with KiDriverScanRGBFloat to a driver
// that answers only 8-bit rows (the driver module converts each row), against a
// plain loop converting the same bytes and handing each row to the same sink.

#include <benchmark/benchmark.h>

#include <vector>

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kidriver.h"

namespace {

constexpr KtInt32 kWidth = 4096, kHeight = 4096;

// The driver: display begin and end, image begin and end, 8-bit rows, interrupt check.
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

void BM_DriverFloatRows(benchmark::State &state) {
  kibench::kernel();
  static bool installed = false;
  if (!installed) {
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    installed = true;
  }
  _KtDriver *d = KiDriverCreate(entry);
  KiDriverSet(d);
  const Picture &p = picture();
  for (auto _ : state) {
    KiDriverImageBegin(nullptr, 0, kWidth - 1, 0, kHeight - 1);
    for (KtInt32 y = 0; y < kHeight; ++y) KiDriverScanRGBFloat(nullptr, y, p.row(y));
    KiDriverImageEnd(nullptr);
  }
  benchmark::DoNotOptimize(g_sink);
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
  KtStatus (*sink)(KtInt32, const KtNat8 *) = row;
  benchmark::DoNotOptimize(sink);
  for (auto _ : state) {
    for (KtInt32 y = 0; y < kHeight; ++y) {
      Convert(reinterpret_cast<const KtFloat *>(p.row(y)), out.data(), out.size());
      sink(y, out.data());
    }
  }
  benchmark::DoNotOptimize(g_sink);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.pixels.size() * sizeof(KtColour)));
}
BENCHMARK_TEMPLATE(BM_Plain, per_component)->Name("BM_PlainConversion")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Plain, KsColourFloatsToNat8)->Name("BM_RowConversion")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
