// Rows of a 4096-wide render through the driver "kidrvmy" into the render image,
// against a plain memcpy of the same bytes into the same buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "kidriver.h"
#include "kidrvmy.h"
#include "my_image.hpp"

namespace {

constexpr int kWidth = 4096, kRows = 64;

struct Up {
  Up() {
    KSInitialise(".");
    driver = KiDriverFindFromName("kidrvmy");
    cRGBImage::instance()->initBuffer(kWidth, kRows);
  }
  _KtDriver *driver = nullptr;
};

Up &up() {
  static Up u;
  return u;
}

void BM_RowsThroughTheDriver(benchmark::State &state) {
  _KtDriver *d = up().driver;
  std::vector<KtNat8> row(kWidth * 3, 77);
  for (auto _ : state) {
    for (int y = 0; y < kRows; ++y) KiDriverScanRGBNat8(d, y, row.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kRows * kWidth * 3);
}
BENCHMARK(BM_RowsThroughTheDriver);

void BM_RowsMemcpyAnchor(benchmark::State &state) {
  up();
  auto *buffer = static_cast<std::uint8_t *>(cRGBImage::instance()->GetBufferPtr());
  std::vector<KtNat8> row(kWidth * 3, 77);
  for (auto _ : state) {
    for (int y = 0; y < kRows; ++y) std::memcpy(buffer + std::size_t(y) * kWidth * 3, row.data(), row.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kRows * kWidth * 3);
}
BENCHMARK(BM_RowsMemcpyAnchor);

}  // namespace

BENCHMARK_MAIN();
