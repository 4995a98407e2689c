// blit_stroke: a million stamps of a 16 x 16 brush into a 512 x 512 picture of
// four-float pixels with alpha, depth and intensity planes, against a plain loop that
// blends the same pixels of the same stamps with no plane and no clipping; the time is
// printed as a ratio over the loop. The brush is flat and the opacity rises from stamp
// to stamp, so every stamp passes the intensity test and both draw every pixel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "ki_bench_ratios.h"
#include "kinpr.h"

namespace {

constexpr KtInt32 kSize = 512, kBrush = 16;
constexpr int64_t kStamps = 1'000'000;
constexpr KtFloat kCoverage = 0.8f;
const KtFloat kColour[3] = {0.9f, 0.6f, 0.3f};

struct Stamps {
  std::vector<KtInt32> x, y;
  std::vector<KtFloat> opacity;
  Stamps() : x(kStamps), y(kStamps), opacity(kStamps) {
    std::uint32_t r = 12345;
    const auto next = [&r] { return r = r * 1664525u + 1013904223u; };
    for (int64_t i = 0; i < kStamps; ++i) {
      x[size_t(i)] = KtInt32((next() >> 8) % (kSize - kBrush + 1));
      y[size_t(i)] = KtInt32((next() >> 8) % (kSize - kBrush + 1));
      opacity[size_t(i)] = 0.001f + 0.998f * KtFloat(i) / KtFloat(kStamps);
    }
  }
};

const Stamps &stamps() {
  static const Stamps s;
  return s;
}

struct Picture {
  std::vector<KtFloat> pixels, alpha, depth, intensity;
  Picture()
      : pixels(size_t(4) * kSize * kSize, 0.0f), alpha(size_t(kSize) * kSize, 1.0f),
        depth(size_t(kSize) * kSize, 1e9f), intensity(size_t(kSize) * kSize, 0.0f) {}
};

void BM_BlitStroke(benchmark::State &state) {
  const Stamps &s = stamps();
  const std::vector<KtFloat> coverage(kBrush * kBrush, kCoverage);
  const KtNPRBrush brush{kBrush, kBrush, 0, 0, coverage.data()};
  for (auto _ : state) {
    state.PauseTiming();
    Picture p;
    state.ResumeTiming();
    for (int64_t i = 0; i < kStamps; ++i)
      blit_stroke(p.pixels.data(), p.alpha.data(), p.depth.data(), p.intensity.data(), 1.0f, s.x[size_t(i)],
                  s.y[size_t(i)], kSize, kSize, &brush, s.opacity[size_t(i)], 1.0f, kColour, nullptr, 0.0f);
    benchmark::DoNotOptimize(p.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kStamps);
}

void BM_PlainBlend(benchmark::State &state) {
  const Stamps &s = stamps();
  const std::vector<KtFloat> coverage(kBrush * kBrush, kCoverage);
  for (auto _ : state) {
    state.PauseTiming();
    Picture p;
    state.ResumeTiming();
    for (int64_t i = 0; i < kStamps; ++i) {
      const KtFloat f = s.opacity[size_t(i)];
      const KtFloat *c = coverage.data();
      for (KtInt32 row = 0; row < kBrush; ++row) {
        KtFloat *px = p.pixels.data() + 4 * (size_t(s.y[size_t(i)] + row) * kSize + size_t(s.x[size_t(i)]));
        for (KtInt32 col = 0; col < kBrush; ++col, ++c, px += 4) {
          const KtDouble e = *c * f, rest = 1.0 - e;
          for (int k = 0; k < 3; ++k) px[k] = KtFloat(e * kColour[k] + rest * px[k]);
          px[3] = KtFloat(e + rest * px[3]);
        }
      }
    }
    benchmark::DoNotOptimize(p.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kStamps);
}

BENCHMARK(BM_BlitStroke)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PlainBlend)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratio (the same stamps, same binary)", {{"BM_BlitStroke", "BM_PlainBlend"}});
  });
}
