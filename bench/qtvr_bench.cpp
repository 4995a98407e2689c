// A 36-frame 320 x 240 object movie (frames handed in by the frame hook, so the
// writer alone is measured), against 36 direct libjpeg encodes of the same frame.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "ki_bench_kernel.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvjpg.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kiqtvr.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "kixform.h"

namespace {

constexpr KtInt32 kWidth = 320, kHeight = 240;
constexpr KtNat32 kFrames = 36;
constexpr int kQuality = 85;

// Built once and shared by both benchmarks, so they encode identical pixels. The pattern is
// deterministic and not flat: byte 512 is the low byte of 3584 ^ 1, which is 1.
const std::vector<KtNat8> &picture() {
  static const std::vector<KtNat8> p = [] {
    std::vector<KtNat8> v(size_t(kWidth) * kHeight * 3);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<KtNat8>((i * 7) ^ (i >> 9));
    return v;
  }();
  return p;
}

// Stands in for rendering a frame. The destination advances by row_offset, which may differ from
// the 960 bytes copied per row. The source has exactly 240 rows of 320 pixels, so the image must
// not be taller, nor its rows narrower, than that; start_movie_kernel sets the view to this size.
KtStatus copy_picture(KtImage *image, KtNat32, KtNat32) {
  const std::vector<KtNat8> &p = picture();
  for (KtInt32 y = 0; y < image->height; ++y)
    std::memcpy(static_cast<KtNat8 *>(image->data) + size_t(y) * image->row_offset, p.data() + size_t(y) * kWidth * 3,
                size_t(kWidth) * 3);
  return 0;
}

void start_movie_kernel() {
  kibench::kernel();
  // The static initialiser runs its body once, however often the benchmark function is entered.
  static const bool started = [] {
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    KiInstallModule(KiEntryDriverJPG);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryQuickTimeVR);
    KiSystemStart();
    KtView view = KiViewGet();
    KiViewSetResolution(view, kWidth, kHeight, 1);
    // The bounds are inclusive, 0 to 319 and 0 to 239, and so cover the whole frame.
    const KtNat32 sub[4] = {0, kWidth - 1, 0, kHeight - 1};
    KiViewSetSubImage(view, sub);
    // One tilt step times 36 pan steps gives the same number of frames as the anchor encodes.
    _data one = ki::data_nat32(1), steps = ki::data_nat32(kFrames);
    KiControlSet(KI_CONTROL_QTVR_TILT_STEPS, &one);
    KiControlSet(KI_CONTROL_QTVR_PAN_STEPS, &steps);
    KiCallBackSet(KI_CALLBACK_QTVR_RENDER_FRAME, reinterpret_cast<KtFunc>(copy_picture));
    return true;
  }();
  (void)started;
}

void BM_ObjectMovie(benchmark::State &state) {
  start_movie_kernel();
  for (auto _ : state) {
    FILE *f = std::tmpfile();
    if (KiQuickTimeVRObjectMovie(f) != 0) state.SkipWithError("the movie failed");
  }
  // Items are frames in both benchmarks, so their rates compare directly.
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ObjectMovie)->Unit(benchmark::kMillisecond);

// The anchor: the same frame encoded 36 times by libjpeg into one file.
void BM_DirectJpegEncodes(benchmark::State &state) {
  const std::vector<KtNat8> &p = picture();
  for (auto _ : state) {
    FILE *f = std::tmpfile();
    for (KtNat32 i = 0; i < kFrames; ++i) {
      jpeg_compress_struct c;
      jpeg_error_mgr e;
      // The error manager must be in place before jpeg_create_compress, which already reports
      // through it.
      c.err = jpeg_std_error(&e);
      jpeg_create_compress(&c);
      jpeg_stdio_dest(&c, f);
      c.image_width = kWidth;
      c.image_height = kHeight;
      c.input_components = 3;
      c.in_color_space = JCS_RGB;
      jpeg_set_defaults(&c);
      // Must follow jpeg_set_defaults, which would otherwise reset the quality tables; the
      // defaults in turn depend on the input colour space set above.
      jpeg_set_quality(&c, kQuality, TRUE);
      jpeg_start_compress(&c, TRUE);
      for (KtInt32 y = 0; y < kHeight; ++y) {
        // libjpeg declares its rows non-const but only reads them when compressing, so the cast
        // leaves the shared picture unchanged.
        JSAMPROW row = const_cast<JSAMPLE *>(p.data() + size_t(y) * kWidth * 3);
        jpeg_write_scanlines(&c, &row, 1);
      }
      jpeg_finish_compress(&c);
      jpeg_destroy_compress(&c);
    }
    std::fclose(f);
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_DirectJpegEncodes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
