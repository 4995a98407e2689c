// "depth of field" over a 2048 x 2048 picture whose pixels all lie at the far
// clipping distance, with the lens chosen so that their blur radius is 2, 8 or 16
// pixels, against a plain gather loop with the same kernel (a disc of Gaussian-cubed
// weights) on one thread and on every processor; and "matrix" 5 x 5 against a plain
// convolution loop. Ratios printed at the end, all in this binary.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_bench_rows.h"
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
#include "kiview.h"
#include "kixform.h"

namespace {

constexpr KtNat32 kSize = 2048;
constexpr double kFov = 45, kFar = 100000;
constexpr int kMatrix = 5;

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const void *) { return 0; }

// A deterministic hash, so a pixel and channel give the same value in each run. The products wrap
// as unsigned arithmetic, and the low 16 bits divided by 65535 give a value from 0 to 1, both ends
// included.
KtFloat noise(KtNat32 x, KtNat32 y, int c) {
  KtNat32 h = x * 73856093u ^ y * 19349663u ^ static_cast<KtNat32>(c) * 83492791u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return static_cast<KtFloat>(h & 0xFFFF) / 65535.0f;
}

// The process-wide set-up for the shader benchmarks and the anchors. The anchors read picture
// directly, while the shaders see the copy that refill puts into buffer.
struct System {
  _KtScreenBuffer *buffer = nullptr;
  std::vector<KtFloat> picture;  // RGB of the source, for the anchors
  System() {
    kibench::kernel();
    KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
    KiInstallModule(KiEntryDriver);
    // The driver module is started on its own before the modules of the loop are installed; the
    // second start below brings those up.
    KiSystemStart();
    for (KtModuleEntry e : {KiEntryScreenBuffer, KiEntryColourUtilities, KiEntryMultiThread, KiEntryShaderDatabase,
                            KiEntryView, KiEntryGeometry, KiEntryTransforms, KiEntryShader, KiEntryInterfaces,
                            KiEntryPostprocess})
      KiInstallModule(e);
    KiSystemStart();
    KiDriverSet(KiDriverCreate(kibench::counting_rows_driver));
    _data on = ki::data_bool(1);
    KiControlSet(KI_CONTROL_SCREEN_BUFFER_NO_OUTPUT, &on);
    const KtPoint from{0, 0, 0}, to{0, 0, -1};
    const KtVector up{0, 1, 0};
    // The field of view here and the one in focus_for must stay the same constant, or the blur
    // radius no longer matches the requested one.
    KiViewSetPinhole(KiViewGet(), &from, &to, &up, 2, kFov);
    KiViewSetClipping(KiViewGet(), 0.1, kFar);
    KiViewSetResolution(KiViewGet(), kSize, kSize, 1.0);
    buffer = KiScreenBufferCreate();
    const KtNat32 size[2] = {kSize, kSize};
    _data v = ki::data_ptr(size);
    KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &v);
    // Depth is allocated along with colour because refill writes rows that carry both.
    KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_DEPTH);
    picture.resize(static_cast<size_t>(kSize) * kSize * 3);
    for (KtNat32 y = 0; y < kSize; ++y)
      for (KtNat32 x = 0; x < kSize; ++x)
        for (int c = 0; c < 3; ++c) picture[(static_cast<size_t>(y) * kSize + x) * 3 + c] = noise(x, y, c);
    KiScreenBufferSet(buffer);
  }
  // The source picture again, every pixel on the far clipping plane.
  void refill() {
    std::vector<KtFloat> row(static_cast<size_t>(kSize) * 4);
    for (KtNat32 y = 0; y < kSize; ++y) {
      for (KtNat32 x = 0; x < kSize; ++x) {
        const KtFloat *p = &picture[(static_cast<size_t>(y) * kSize + x) * 3];
        // Four floats to a pixel, red, green, blue and depth, as the RGBZ scan call expects;
        // picture holds three, hence the two different strides.
        row[4 * x] = p[0], row[4 * x + 1] = p[1], row[4 * x + 2] = p[2], row[4 * x + 3] = KI_SCREEN_BUFFER_DEPTH_CLEAR;
      }
      KiScreenBufferSetScanRGBZFloat(buffer, y, row.data());
    }
  }
};

// The first caller pays for the whole set-up. The benchmarks call it ahead of their loops, so it
// never falls into a measured interval.
System &system_up() {
  static System s;
  return s;
}

void set_threads(KtInt32 n) {
  _data v = ki::data_int32(n);
  KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &v);
}

// Pixels at infinity blur by A x size / (2 s tan(fov / 2)) pixels with a lens of
// diameter A focused at s: the focus distance that gives radius r (aperture 1).
double focus_for(double radius) {
  // The 0.05 is the focal length of 50 given to the shader, divided by 1000, so the two must
  // change together. Dividing by 360 halves the angle and converts degrees to radians in one step.
  // For radius 8 this gives 0.05 x 2048 / (16 x 0.4142), about 15.45; radius 2 gives about 61.8.
  const double lens = 0.05, aperture = lens / 1.0;
  return aperture * kSize / (2 * radius * std::tan(kFov * 3.14159265358979323846 / 360));
}

// Runs a list of the one shader over the refilled picture, timing the run only.
void time_list_runs(benchmark::State &state, System &s, KtShader *shader) {
  // A ring of one node that points to itself, kept on the stack and therefore valid only until
  // this function returns.
  _KtShaderReference node{};
  node.next = &node;
  node.datum = shader;
  KiPostprocessListSet(&node);
  for (auto _ : state) {
    // Restores colour and depth ahead of the clock, so an iteration never starts from the output
    // of the one before and the refill is not counted.
    s.refill();
    const auto t0 = std::chrono::steady_clock::now();
    if (KI_FAILED(KiExecute(KI_PROCESS_POSTPROCESS_FULL))) state.SkipWithError("the run failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  // The list must be detached before node goes out of scope, or the global setting would be left
  // pointing at a dead stack object.
  KiPostprocessListSet(nullptr);
}

void BM_DepthOfField(benchmark::State &state) {
  System &s = system_up();
  KtShader *dof = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "depth of field");
  const _data plane = ki::data_float(static_cast<KtFloat>(focus_for(static_cast<double>(state.range(0))))),
              f = ki::data_float(50.0f), aperture = ki::data_float(1.0f);
  KiShaderSetArg(dof, "focus plane", &plane);
  KiShaderSetArg(dof, "focal length", &f);
  KiShaderSetArg(dof, "aperture", &aperture);
  time_list_runs(state, s, dof);
  // Reads the radius back from the shader's own uniforms, so the report can be compared with the
  // requested argument. It has to happen after the run and before the destroy, and the index
  // depends on the layout of that shader's uniforms.
  state.counters["radius"] = static_cast<KtShaderData *>(KiShaderGetData(dof))->uniforms[16].value.flt;
  KiShaderDestroy(dof);
}

// The disc of the kernel: per row the half-width, and the weights in row order.
struct Disc {
  int radius;
  std::vector<int> half;
  std::vector<float> weights;
};

// The three middle rows take the full half-width and the outermost rows take 1; the others follow
// the circle. For R = 2 the half-widths are 1, 2, 2, 2, 1, which makes 21 weights; for R = 8 the
// row at k = 5 gets floor(sqrt(39)) = 6.
Disc disc(int R) {
  Disc d{R, {}, {}};
  for (int k = -R; k <= R; ++k) {
    const int a = std::abs(k);
    d.half.push_back(a <= 1 ? R : a == R ? 1 : static_cast<int>(std::floor(std::sqrt(double(R) * R - double(k) * k))));
  }
  for (int j = 0; j <= 2 * R; ++j)
    for (int i = -d.half[j]; i <= d.half[j]; ++i) {
      // Cubing e gives exp(-3 d^2 / R^2): 1 at the centre and about 0.05 at distance R.
      const double dy = j - R, e = std::exp(-(double(i) * i + dy * dy) / (double(R) * R));
      d.weights.push_back(static_cast<float>(e * e * e));
    }
  return d;
}

// Handles rows y0 up to but not including y1. It writes only those rows of out and merely reads in
// and d, so threads with disjoint bands need no lock.
void gather_rows(const std::vector<KtFloat> &in, std::vector<KtFloat> &out, const Disc &d, int y0, int y1) {
  const int n = static_cast<int>(kSize), R = d.radius;
  for (int y = y0; y < y1; ++y)
    for (int x = 0; x < n; ++x) {
      double sum[3] = {0, 0, 0}, w = 0;
      size_t k = 0;
      for (int j = 0; j <= 2 * R; ++j) {
        const int yy = y + j - R, h = d.half[static_cast<size_t>(j)];
        if (yy < 0 || yy >= n) {
          // The weights are one flat array, so a row outside the picture must still step over its
          // entries. With R = 2 at y = 0 the first two rows skip 3 + 5 weights, and the centre row
          // correctly starts at k = 8.
          k += static_cast<size_t>(2 * h + 1);
          continue;
        }
        for (int i = -h; i <= h; ++i, ++k) {
          const int xx = x + i;
          // The continue still advances k, because the increment sits in the loop header; weights
          // and pixels stay paired at the left and right borders.
          if (xx < 0 || xx >= n) continue;
          const KtFloat *p = &in[(static_cast<size_t>(yy) * n + xx) * 3];
          const double wk = d.weights[k];
          sum[0] += wk * p[0], sum[1] += wk * p[1], sum[2] += wk * p[2], w += wk;
        }
      }
      KtFloat *o = &out[(static_cast<size_t>(y) * n + x) * 3];
      // Dividing by the weights really used keeps the borders from darkening. The centre pixel is
      // always inside, so w is never zero.
      for (int c = 0; c < 3; ++c) o[c] = static_cast<KtFloat>(sum[c] / w);
    }
}

void BM_PlainGather(benchmark::State &state) {
  System &s = system_up();
  const Disc d = disc(static_cast<int>(state.range(0)));
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
  const unsigned threads = state.range(1) ? std::max(1u, std::thread::hardware_concurrency()) : 1u;
  std::vector<KtFloat> out(s.picture.size());
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    // Rounded up so that the bands cover the picture: 12 threads get 171 rows apiece, and the last
    // band, from 1881, is cut from 2052 to 2048. With very many threads a band may start past the
    // end, and its loop then does nothing.
    const int step = static_cast<int>((kSize + threads - 1) / threads);
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back(gather_rows, std::cref(s.picture), std::ref(out), std::cref(d), static_cast<int>(t) * step,
                        std::min<int>(kSize, (static_cast<int>(t) + 1) * step));
    // Starting and joining the threads is inside the measured time. The join must also come before
    // out is used or the next iteration reuses it.
    for (auto &t : pool) t.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(out.data());
  }
}

// The outer product of 1 2 3 2 1 with itself, summing to 81. It is symmetric, so flipping the
// kernel would change nothing.
constexpr float kWeights[kMatrix * kMatrix] = {1, 2, 3, 2, 1, 2, 4, 6, 4, 2, 3, 6, 9, 6, 3, 2, 4, 6, 4, 2, 1, 2, 3, 2, 1};

void BM_Matrix(benchmark::State &state) {
  System &s = system_up();
  set_threads(static_cast<KtInt32>(state.range(0)));
  KtShader *m = KiShaderCreate(KI_SHADER_CLASS_POSTPROCESS, "matrix");
  const _data five = ki::data_int32(kMatrix), weights = ki::data_ptr(kWeights);
  KiShaderSetArg(m, "rows", &five);
  KiShaderSetArg(m, "columns", &five);
  KiShaderSetArg(m, "matrix", &weights);
  time_list_runs(state, s, m);
  KiShaderDestroy(m);
  // The thread count is global and outlives this benchmark, so it is put back to one.
  set_threads(1);
}

void BM_PlainConvolution(benchmark::State &state) {
  System &s = system_up();
  std::vector<KtFloat> out(s.picture.size());
  const int n = static_cast<int>(kSize), h = kMatrix / 2;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        float sum[3] = {0, 0, 0}, w = 0;
        for (int j = -h; j <= h; ++j) {
          const int yy = y + j;
          if (yy < 0 || yy >= n) continue;
          for (int i = -h; i <= h; ++i) {
            const int xx = x + i;
            if (xx < 0 || xx >= n) continue;
            // Shifts both offsets to start at zero: j = i = -2 picks entry 0 and j = i = 0 picks
            // entry 12, the weight 9.
            const float wk = kWeights[(j + h) * kMatrix + i + h];
            const KtFloat *p = &s.picture[(static_cast<size_t>(yy) * n + xx) * 3];
            sum[0] += wk * p[0], sum[1] += wk * p[1], sum[2] += wk * p[2], w += wk;
          }
        }
        KtFloat *o = &out[(static_cast<size_t>(y) * n + x) * 3];
        // Normalised by the weights inside the picture: 81 in the interior, but 6 x 6 = 36 at a
        // corner, where a 3 x 3 part remains.
        for (int c = 0; c < 3; ++c) o[c] = sum[c] / w;
      }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    benchmark::DoNotOptimize(out.data());
  }
}

BENCHMARK(BM_DepthOfField)->ArgName("radius")->Arg(2)->Arg(8)->Arg(16)->UseManualTime()->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainGather)->ArgNames({"radius", "all"})->ArgsProduct({{2, 8, 16}, {0, 1}})->UseManualTime()
    ->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Matrix)->ArgName("threads")->Arg(1)->Arg(-1)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainConvolution)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// Finds the times by benchmark name, so the ArgName labels and argument values in the
// registrations must match the strings built here. A ratio is printed only if the times it needs
// are positive, which also avoids a division by zero.
void print_ratios(const kibench::RunTimes &runs) {
  std::printf("\n\"depth of field\" / plain gather with the same kernel, %u x %u (same binary)\n", kSize, kSize);
  for (int r : {2, 8, 16}) {
    const std::string radius = "/radius:" + std::to_string(r);
    const double dof = runs.find("BM_DepthOfField" + radius);
    const double one = runs.find("BM_PlainGather" + radius + "/all:0"), all = runs.find("BM_PlainGather" + radius + "/all:1");
    if (dof > 0 && one > 0 && all > 0)
      std::printf("  radius %2d: against one thread %6.3f, against every processor %6.3f\n", r, dof / one, dof / all);
  }
  const double conv = runs.find("BM_PlainConvolution");
  for (int t : {1, -1}) {
    const double m = runs.find("BM_Matrix/threads:" + std::to_string(t));
    if (m > 0 && conv > 0)
      std::printf("\"matrix\" 5 x 5 (%s) / plain convolution: %6.3f\n", t == 1 ? "one thread" : "every processor",
                  m / conv);
  }
}

}  // namespace

// Written out instead of BENCHMARK_MAIN because the reporter object has to collect the times and
// still be there for the ratios after the runs.
int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  kibench::RunTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
