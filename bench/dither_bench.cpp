// 8-bit RGB rows of a 4096 x 4096 picture turned into indices of the 6-level colour
// cube by a driver's colour index utilities (Floyd-Steinberg error diffusion,
// ordered dither, and their nearest-level method), against a plain nearest-colour
// loop over the same pixels handing each index row to the same sink.

#include <benchmark/benchmark.h>

#include <vector>

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kidriver.h"

namespace {

constexpr KtInt32 kWidth = 4096, kHeight = 4096;

// The driver: display and image begin and end, index rows, and the colour controls
// of a 6-level cube with the conversion under test.
unsigned g_sink = 0;
KtInt32 g_conversion = KI_CONVERSION_FS_RGB;

KtStatus nothing() { return 0; }
KtStatus image_begin(KtInt32, KtInt32, KtInt32, KtInt32) { return 0; }
KtStatus rgb_row(KtInt32, const KtNat8 *) { return 0; }
KtStatus index_row(KtInt32, const KtNat32 *p) {
  g_sink += p[0] + p[kWidth - 1];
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
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: *word = ki::as_func(rgb_row); return 0;
    case KI_CALLBACK_DRIVER_SCAN_INDEX: *word = ki::as_func(index_row); return 0;
    default: *word = nullptr; return KI_STATUS_BAD_ARG;
  }
}

KtStatus control_get(KtNat32 key, _data *value) {
  switch (key) {
    case KI_CONTROL_DRIVER_RGB_SIZE: return ki::answer(value, ki::data_int32(6));
    case KI_CONTROL_DRIVER_RGB_R_MULT: return ki::answer(value, ki::data_nat32(36));
    case KI_CONTROL_DRIVER_RGB_G_MULT: return ki::answer(value, ki::data_nat32(6));
    case KI_CONTROL_DRIVER_RGB_B_MULT: return ki::answer(value, ki::data_nat32(1));
    case KI_CONTROL_DRIVER_RGB_BASE: return ki::answer(value, ki::data_int32(0));
    case KI_CONTROL_DRIVER_CONVERSION: return ki::answer(value, ki::data_int32(g_conversion));
    case KI_CONTROL_DRIVER_DITHER_AMP: return ki::answer(value, ki::data_float(0.0f));
    default: return KI_COND_BAD_ARG;
  }
}
KtStatus control_set(KtNat32, _data *) { return KI_COND_BAD_ARG; }

KtStatus entry(KtNat32 query, _data *a) {
  a->type = KI_TYPE_NULL;
  switch (query) {
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(call_back));
    case KI_QUERY_CONTROL_GET: return ki::answer(a, ki::data_func(control_get));
    case KI_QUERY_CONTROL_SET: return ki::answer(a, ki::data_func(control_set));
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("benchcube"));
    default: return 0;
  }
}

struct Picture {
  std::vector<KtNat8> pixels;
  Picture() : pixels(static_cast<size_t>(kWidth) * kHeight * 3) {
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<KtNat8>((i * 2654435761u) >> 24);
  }
  const KtNat8 *row(KtInt32 y) const { return pixels.data() + static_cast<size_t>(y) * kWidth * 3; }
};

const Picture &picture() {
  static Picture p;
  return p;
}

void BM_Utilities(benchmark::State &state) {
  kibench::kernel();
  static bool installed = false;
  if (!installed) {
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    installed = true;
  }
  g_conversion = static_cast<KtInt32>(state.range(0));
  _KtDriver *d = KiDriverCreate(entry);
  KiDriverSet(d);
  KiDriverImageBegin(nullptr, 0, kWidth - 1, 0, kHeight - 1);
  if (KiDriverInitialiseImageUtils(KI_DISPLAY_COLOUR_CUBE) != 0) state.SkipWithError("no utilities");
  const Picture &p = picture();
  for (auto _ : state) {
    KiDriverSetImageSize(kWidth, kHeight);  // a new image: the error rows start clear
    for (KtInt32 y = 0; y < kHeight; ++y) KiDriverScanRGBNat8(nullptr, y, p.row(y));
  }
  benchmark::DoNotOptimize(g_sink);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight);
  KiDriverTerminateImageUtils();
  KiDriverImageEnd(nullptr);
  KiDriverDestroy(d);
}
BENCHMARK(BM_Utilities)->Name("BM_FloydSteinberg")->Arg(KI_CONVERSION_FS_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utilities)->Name("BM_OrderedDither")->Arg(KI_CONVERSION_ORDERED_RGB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utilities)->Name("BM_NearestMethod")->Arg(KI_CONVERSION_NEAREST_RGB)->Unit(benchmark::kMillisecond);

// The anchor: the nearest level of each channel computed in place, each row to the
// same sink.
void BM_PlainNearest(benchmark::State &state) {
  const Picture &p = picture();
  std::vector<KtNat32> out(static_cast<size_t>(kWidth));
  KtStatus (*sink)(KtInt32, const KtNat32 *) = index_row;
  benchmark::DoNotOptimize(sink);
  auto level = [](KtNat32 v) { return (v * 5 + 128) >> 8; };
  for (auto _ : state) {
    for (KtInt32 y = 0; y < kHeight; ++y) {
      const KtNat8 *in = p.row(y);
      for (KtInt32 x = 0; x < kWidth; ++x, in += 3) out[x] = level(in[0]) * 36 + level(in[1]) * 6 + level(in[2]);
      sink(y, out.data());
    }
  }
  benchmark::DoNotOptimize(g_sink);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight);
}
BENCHMARK(BM_PlainNearest)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
