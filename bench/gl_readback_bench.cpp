// Reading a 4096 x 4096 frame back into an image: the driver's read, one
// glReadPixels a row from the top row down, against one glReadPixels of the whole
// frame into a buffer followed by a copy that turns the rows over. Both fill the
// same image from the same cleared off-screen frame of Mesa's software renderer.

#include <benchmark/benchmark.h>

#include <EGL/egl.h>
#include <GL/gl.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_image.h"
#include "kidriver.h"
#include "kiogldrv.h"
#include "kiview.h"
#include "kixform.h"
#include "od_internal.h"

namespace {

constexpr KtInt32 kSide = 4096;

// The driver with an image target current, or null without an EGL device.
KtImage *frame() {
  static KtImage *image = [] {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryOGLDrv);
    KiSystemStart();
    KtImage *i = KiImageCreate();
    i->width = i->height = kSide;
    if (KiOGLDrvImageInitialise(i, nullptr) != 0 || KiOGLDrvContextMakeCurrent(0) != 0) return static_cast<KtImage *>(nullptr);
    glClearColor(0.25f, 0.5f, 0.75f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glFinish();
    return i;
  }();
  return image;
}

void BM_ReadBackRowByRow(benchmark::State &state) {
  KtImage *i = frame();
  if (!i) return state.SkipWithError("no EGL device");
  for (auto _ : state) {
    kiogldrv::image_update_from_gl(i);
    benchmark::DoNotOptimize(i->data);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kSide} * kSide * 3);
}

void BM_ReadBackOneCallAndFlip(benchmark::State &state) {
  KtImage *i = frame();
  if (!i) return state.SkipWithError("no EGL device");
  const size_t row = size_t{kSide} * 3;
  std::vector<unsigned char> whole(row * kSide);
  for (auto _ : state) {
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSide, kSide, GL_RGB, GL_UNSIGNED_BYTE, whole.data());
    auto *out = static_cast<unsigned char *>(i->data);
    for (KtInt32 r = 0; r < kSide; ++r)
      std::memcpy(out + size_t(r) * i->row_offset, whole.data() + size_t(kSide - 1 - r) * row, row);
    benchmark::DoNotOptimize(i->data);
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kSide} * kSide * 3);
}

}  // namespace

BENCHMARK(BM_ReadBackRowByRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBackOneCallAndFlip)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratio (same frame, same binary)", {{"BM_ReadBackRowByRow", "BM_ReadBackOneCallAndFlip"}});
  });
}
