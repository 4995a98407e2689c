// The stroke module's post-processes at 1920 x 1080: "pen" placing 10^5 strokes over
// a dark picture against a plain loop stamping one template as often, and "line
// integral convolution" with an integral length of 30 against a plain loop summing as
// many pixels per pixel along a straight line, in one run.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_shader_calls.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kipoly.h"
#include "kiview.h"
#include "kixform.h"
#include "kiitface.h"
#include "kinpr.h"
#include "kiscrbuf.h"
#include "kishader.h"
#include "kishaddb.h"
#include "kishslte.h"

namespace {

// System starts the kernel once, then makes an input and an output screen buffer and one shader
// instance for each post-process. Its run method points the shader globals at those buffers and
// calls the shader's entry directly, so the timed loops hold no set-up. The two plain loops work
// on their own float vectors and use nothing of the kernel.
constexpr KtNat32 kWidth = 1920, kHeight = 1080;
constexpr int kStrokes = 100000;

// Makes a colour and alpha buffer of the full picture size; the size is set before the planes are
// allocated, and without fill no pixel is written here.
_KtScreenBuffer *make_buffer(bool fill) {
  _KtScreenBuffer *sb = KiScreenBufferCreate();
  const KtNat32 size[2] = {kWidth, kHeight};
  _data v = ki::data_ptr(size);
  KiScreenBufferSetControl(sb, KI_CONTROL_SCREEN_BUFFER_SIZE, &v);
  KiScreenBufferAllocateData(sb, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_ALPHA);
  if (fill) {
    std::vector<KtFloat> row(4 * kWidth);
    for (KtNat32 y = 0; y < kHeight; ++y) {
      // A grey ramp from 0 at the left to just under 0.3 at the right, with alpha 1: x = 960 gives
      // 0.15. The float factor comes first, so the division is not an integer one.
      for (KtNat32 x = 0; x < kWidth; ++x)
        row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 0.3f * x / kWidth, row[4 * x + 3] = 1;
      KiScreenBufferSetScanRGBAFloat(sb, y, row.data());
    }
  }
  return sb;
}

struct System {
  _KtScreenBuffer *bi = nullptr, *bo = nullptr;
  KtShader *pen = nullptr, *lic = nullptr;
  // The convolution shader is given this vector's address, so it must not be resized after the
  // constructor.
  std::vector<KtFloat> field;
  System() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    // The driver module is started before the others are installed; the second start brings up the
    // rest.
    KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryScreenBuffer);
    KiInstallModule(KiEntryNPR);
    KiSystemStart();
    bi = make_buffer(true), bo = make_buffer(false);
    pen = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "pen");
    _data count = ki::data_none();
    // The type tag and the union member must agree, so both are set to int32 by hand.
    count.type = KI_TYPE_INT32, count.value.int32 = kStrokes;
    KiShaderSetArg(pen, "count", &count);
    lic = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "line integral convolution");
    // Two floats a pixel, 4147200 in all.
    field.resize(2 * std::size_t{kWidth} * kHeight);
    // A constant unit vector, since 0.64 + 0.36 = 1. BM_PlainLineSums follows the same direction
    // with its 4/5 and 3/5 steps.
    for (std::size_t i = 0; i < field.size(); i += 2) field[i] = 0.8f, field[i + 1] = 0.6f;
    _data f = ki::data_ptr(field.data());
    KiShaderSetArg(lic, "vector field", &f);
    _data length = ki::data_float(30);
    KiShaderSetArg(lic, "integral length", &length);
  }
  void run(KtShader *s) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    // Set at every call, so both shaders read the same input and write the same output buffer.
    g->Bi = bi, g->Bo = bo;
    _data e = ki::data_none();
    KiShaderGetEntry(s, 2, &e);
    // The entry comes back as an untyped function pointer, so this cast has to match the shader's
    // real signature: prototype, globals, instance data.
    reinterpret_cast<KtStatus (*)(KtShaderProto *, void *, void *)>(e.value.func)(s->prototype, g, s->data);
  }
};

System &system_up() {
  static System s;
  return s;
}

void BM_Pen(benchmark::State &state) {
  System &s = system_up();
  for (auto _ : state) s.run(s.pen);
}
BENCHMARK(BM_Pen)->Unit(benchmark::kMillisecond)->Iterations(3);

// One 12 x 12 template of the pen's size stamped as often, blending ink into an RGBA
// float picture.
void BM_PlainStamps(benchmark::State &state) {
  constexpr int T = 12;
  std::vector<float> coverage(T * T);
  // Two neighbouring diagonals carry ink: 12 + 11 = 23 of the 144 cells at 0.8, the others 0.
  for (int i = 0; i < T * T; ++i) coverage[i] = (i % T == i / T || i % T == i / T + 1) ? 0.8f : 0.0f;
  std::vector<float> out(4 * std::size_t{kWidth} * kHeight, 1.0f);
  // Seeded once outside the loop, so runs repeat exactly, while later iterations go on to new
  // positions.
  std::mt19937 rng(1);
  for (auto _ : state) {
    for (int k = 0; k < kStrokes; ++k) {
      // The remainder keeps the stamp inside without clipping: x0 is at most 1907, so its last
      // column is 1918.
      const int x0 = int(rng() % (kWidth - T)), y0 = int(rng() % (kHeight - T));
      for (int r = 0; r < T; ++r)
        for (int c = 0; c < T; ++c) {
          const float v = coverage[r * T + c];
          // Skips the 121 empty cells before the picture is touched.
          if (v <= 0.001f) continue;
          float *q = &out[4 * (std::size_t(y0 + r) * kWidth + x0 + c)];
          // Black ink only scales the colour down: two hits at 0.8 take 1 to 0.2, then 0.04. The
          // picture is not reset between iterations.
          for (int j = 0; j < 3; ++j) q[j] = (1 - v) * q[j];
          q[3] = v + (1 - v) * q[3];
        }
    }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainStamps)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LineIntegralConvolution(benchmark::State &state) {
  System &s = system_up();
  for (auto _ : state) s.run(s.lic);
}
BENCHMARK(BM_LineIntegralConvolution)->Unit(benchmark::kMillisecond)->Iterations(1);

// Per pixel, the sum of 2 x 30 pixels on a straight line through it (both ways).
void BM_PlainLineSums(benchmark::State &state) {
  std::vector<float> image(3 * std::size_t{kWidth} * kHeight, 0.5f), out(image.size());
  for (auto _ : state) {
    for (KtNat32 y = 0; y < kHeight; ++y)
      for (KtNat32 x = 0; x < kWidth; ++x) {
        float sum[3] = {0, 0, 0};
        int n = 0;
        for (int k = -30; k < 30; ++k) {
          // Integer division truncates towards zero, so k = -1, 0 and 1 all land on the pixel
          // itself; k = -30 gives the offset (-24, -18), 30 pixels away.
          const int px = int(x) + (k * 4) / 5, py = int(y) + (k * 3) / 5;
          // Samples outside the picture are left out and not counted: the corner (0, 0) keeps 31
          // of 60. The casts to int keep the comparisons signed.
          if (px < 0 || py < 0 || px >= int(kWidth) || py >= int(kHeight)) continue;
          const float *p = &image[3 * (std::size_t(py) * kWidth + px)];
          sum[0] += p[0], sum[1] += p[1], sum[2] += p[2], ++n;
        }
        float *o = &out[3 * (std::size_t(y) * kWidth + x)];
        // Divides by the samples actually taken, so borders do not darken. The pixel itself is
        // always counted, so n is at least 1.
        for (int j = 0; j < 3; ++j) o[j] = n ? sum[j] / n : 0;
      }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_PlainLineSums)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
