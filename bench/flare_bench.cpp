// The lens-flare pass over a 2048 x 2048 screen buffer with 1, 16 and 256 bright
// source pixels on all threads, against a plain loop adding one radial glow per
// source to the same pixels on one thread; and the histogram of "tone linear ceiling"
// (method 0, one call over the buffer) against a plain histogram loop over the same
// floats.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ki_bench_post.h"
#include "ki_shpost.hpp"
#include "ki_support.hpp"
#include "kicolour.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimultit.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpost.h"

namespace {

// The buffer holds 2048 x 2048 = 4,194,304 pixels. The source grid is derived from this side too.
constexpr KtNat32 kSide = 2048;
constexpr KtFloat kGrey = 0.25f;

// The sources: n pixels of brightness 500 on an even grid.
std::vector<std::pair<KtNat32, KtNat32>> sources(KtNat32 n) {
  std::vector<std::pair<KtNat32, KtNat32>> out;
  // The grid is square, so exactly n sources come back only when n is a perfect square, as 1, 16
  // and 256 are; 10 would give 3 x 3 = 9.
  const auto side = static_cast<KtNat32>(std::lround(std::sqrt(static_cast<double>(n))));
  // Each source sits at the centre of its grid cell. For n = 16 the side is 4 and the coordinates
  // are 256, 768, 1280 and 1792; for n = 1 the single source is at 1024, 1024.
  for (KtNat32 i = 0; i < side; ++i)
    for (KtNat32 j = 0; j < side; ++j) out.emplace_back((2 * i + 1) * kSide / (2 * side), (2 * j + 1) * kSide / (2 * side));
  return out;
}

// Holds one colour buffer and two shader lists of one entry each. A benchmark picks its pass by
// making one list current and clears it afterwards, so no pass leaks into the next benchmark.
struct Fixture {
  Fixture() {
    kibench::post_kernel();
    buffer = KiScreenBufferCreate();
    const KtNat32 size[2] = {kSide, kSide};
    _data v = ki::data_ptr(size);
    KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &v);
    KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_COLOUR);
    KiScreenBufferSet(buffer);
    flare = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "lens flares");
    flare_list = KiShaderReferenceCreate(flare);
    ceiling = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "tone linear ceiling");
    // The shader is given the address of this storage, so the vector must not be resized later,
    // and its length has to match the 256 passed as "interval count".
    segments.resize(256);
    const _data p = ki::data_ptr(segments.data());
    KiShaderSetArg(ceiling, "linear approximation", &p);
    const _data n = ki::data_nat32(256);
    KiShaderSetArg(ceiling, "interval count", &n);
    _data method = ki::data_nat32(0);
    // The helper builds a plain unsigned value; the argument is an enum, so the type tag is
    // changed before it is set.
    method.type = KI_TYPE_ENUM;
    KiShaderSetArg(ceiling, "method", &method);
    ceiling_list = KiShaderReferenceCreate(ceiling);
  }
  // Grey everywhere but the sources.
  void fill(KtNat32 n) {
    // One grey row of 6144 floats is written to all 2048 scanlines, then the sources are set over
    // it. The order matters: writing the rows last would erase the sources.
    std::vector<KtFloat> row(3 * kSide, kGrey);
    for (KtNat32 y = 0; y < kSide; ++y) KiScreenBufferSetScanRGBFloat(buffer, y, row.data());
    for (auto [x, y] : sources(n)) {
      _data c = ki::data_none();
      c.type = KI_TYPE_COLOUR;
      c.value.colour = KtColour{500, 500, 500};
      KiScreenBufferSetPixel(buffer, KI_SCREEN_BUFFER_COLOUR, x, y, &c);
    }
  }
  // Member initialisers run before the constructor body wherever they are declared, so these nulls
  // do not overwrite what the constructor stores.
  _KtScreenBuffer *buffer = nullptr;
  KtShader *flare = nullptr, *ceiling = nullptr;
  KtShaderReference flare_list = nullptr, ceiling_list = nullptr;
  std::vector<_KtToneCurveSegment> segments;
};

Fixture &fixture() {
  static Fixture f;
  return f;
}

// The buffer is refilled with the clock paused before each pass, so every pass starts from the
// same pixels and the fill is not counted.
void BM_FlarePass(benchmark::State &state) {
  Fixture &f = fixture();
  const auto n = static_cast<KtNat32>(state.range(0));
  _data all = ki::data_int32(-1);
  KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &all);
  KiPostprocessListSet(f.flare_list);
  for (auto _ : state) {
    state.PauseTiming();
    f.fill(n);
    state.ResumeTiming();
    benchmark::DoNotOptimize(KiExecute(KI_PROCESS_POSTPROCESS_PREVIEW));
  }
  KiPostprocessListSet(nullptr);
  // An item is one pixel for one source, so the rate can be compared across source counts: n = 256
  // gives 1,073,741,824 items per iteration.
  state.SetItemsProcessed(state.iterations() * kSide * kSide * n);
}
BENCHMARK(BM_FlarePass)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);

// The anchor: one radial glow per source added to every pixel, in a plain loop.
void BM_FlareRadialGlowPlainLoop(benchmark::State &state) {
  const auto n = static_cast<KtNat32>(state.range(0));
  // The ull suffix makes the size arithmetic 64-bit; the result is 12,582,912 floats.
  std::vector<KtFloat> pixels(3ull * kSide * kSide, kGrey);
  const auto at = sources(n);
  for (auto _ : state) {
    for (auto [sx, sy] : at) {
      for (KtNat32 y = 0; y < kSide; ++y) {
        KtFloat *row = pixels.data() + 3ull * kSide * y;
        // The cast comes before the subtraction because both coordinates are unsigned: row 0 less
        // source row 1024 would otherwise wrap to a huge number instead of giving -1024.
        const float dy = (static_cast<float>(y) - sy) * 0.03f;
        for (KtNat32 x = 0; x < kSide; ++x) {
          const float dx = (static_cast<float>(x) - sx) * 0.03f;
          // The glow is 0.5 at the source and falls with squared distance: 100 pixels away along a
          // row, dx is 3 and g is 0.5 / 10 = 0.05.
          const float g = 0.5f / (1.0f + dx * dx + dy * dy);
          row[3 * x] += g, row[3 * x + 1] += 0.4f * g, row[3 * x + 2] += 0.6f * g;
        }
      }
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide * n);
}
BENCHMARK(BM_FlareRadialGlowPlainLoop)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ToneCurveHistogram(benchmark::State &state) {
  Fixture &f = fixture();
  std::vector<KtFloat> row(3 * kSide);
  for (KtNat32 y = 0; y < kSide; ++y) {
    // The index x runs over floats, not pixels. Values lie between 0.001 and 4.093, and the plain
    // loop below uses the same formula, so both histograms see identical data.
    for (KtNat32 x = 0; x < 3 * kSide; ++x) row[x] = 0.001f + 1e-3f * static_cast<KtFloat>((x * 7 + y * 13) % 4093);
    KiScreenBufferSetScanRGBFloat(f.buffer, y, row.data());
  }
  KiPostprocessListSet(f.ceiling_list);
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(KI_PROCESS_POSTPROCESS_FULL));
  KiPostprocessListSet(nullptr);
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ToneCurveHistogram)->Unit(benchmark::kMillisecond)->Iterations(5);

// The anchor: the range and histogram passes over the same floats in a plain loop.
void BM_ToneCurveHistogramPlainLoop(benchmark::State &state) {
  std::vector<KtFloat> pixels(3ull * kSide * kSide);
  for (KtNat32 y = 0; y < kSide; ++y)
    for (KtNat32 x = 0; x < 3 * kSide; ++x)
      pixels[3ull * kSide * y + x] = 0.001f + 1e-3f * static_cast<KtFloat>((x * 7 + y * 13) % 4093);
  std::vector<KtNat32> bins(256);
  for (auto _ : state) {
    double lo = 1e20, hi = 0;
    for (size_t i = 0; i < pixels.size(); i += 3) {
      const double yw = static_cast<double>(static_cast<KtFloat>(47.1 * pixels[i] + 117.2 * pixels[i + 1] +
                                                                 14.7 * pixels[i + 2])) * 0.3183098861837907;
      // The threshold keeps black pixels out of the range, since the logarithm of zero would make
      // the lower bound infinite.
      if (yw >= 2.3e-5) lo = std::min(lo, yw), hi = std::max(hi, yw);
    }
    // Bins are equally wide in the logarithm; k is the number of bins per unit of it. This needs
    // hi above lo, which the varied test data provides.
    const double bmin = std::log(lo), k = 256 / (std::log(hi) - bmin);
    std::fill(bins.begin(), bins.end(), 0u);
    for (size_t i = 0; i < pixels.size(); i += 3) {
      const double yw = static_cast<double>(static_cast<KtFloat>(47.1 * pixels[i] + 117.2 * pixels[i + 1] +
                                                                 14.7 * pixels[i + 2])) * 0.3183098861837907;
      // The brightest pixel lands on 256, one past the last bin, so the upper clamp puts it in
      // 255. The lower clamp catches values under the range, including a logarithm of minus
      // infinity.
      const auto b = static_cast<KtNat32>(std::min(255.0, std::max(0.0, std::floor((std::log(yw) - bmin) * k))));
      ++bins[b];
    }
    benchmark::DoNotOptimize(bins.data());
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_ToneCurveHistogramPlainLoop)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
