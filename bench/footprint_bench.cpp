// Pixel footprints: a million eye samples on a tilted plane of a perspective view, each
// a new sample whose s/t parallelogram the eye context finds (the projection of the
// point and its two derivative steps, a 2 x 2 inverse) and decomposes into 1, 3 or 8
// rectangles, against a hand-written projection of the three points with the inverse
// and the bounding box in the same binary.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ki_bench_kernel.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "si_internal.h"

namespace {

constexpr int kSamples = 1000000;
constexpr KtNat32 kResolution = 1000;
constexpr double kEye = 10.0;
constexpr double kStep = 0.0005;

struct Sample {
  KtPoint p;
  KtFloat s, t;
};

struct Scene {
  std::vector<Sample> samples;
  KtVector dPds{1, 0, 0}, dPdt{0, 0.8f, 0.6f};
  KtFloat ds = 2.0f, dt = 0.5f;
  KtAAContext *eye = nullptr;

  Scene() {
    kibench::kernel();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryShader);
    KiSystemStart();
    const KtPoint from{0, 0, static_cast<KtFloat>(kEye)}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 60.0);
    KiViewSetResolution(nullptr, kResolution, kResolution, 1);
    KiViewEvaluate(nullptr);
    KiSystemUpdate();
    // Quality 4: one rectangle too is the parallelogram's box.
    _data quality = ki::data_nat32(4);
    quality.type = KI_TYPE_ENUM;
    KiControlSet(KI_CTL_SHADING_WRAPPED_IMAGE_QUALITY, &quality);
    KiShadingInitialiseImage(3);
    KtDouble size[2] = {1.0, 1.0};
    KiEventSignal(KI_EVENT_FRONT_SAMPLE_BEGIN, size);
    eye = KiAAContextGet();
    // Points of the plane y = 0.75 z through the origin, across the middle of the view.
    samples.reserve(kSamples);
    for (int i = 0; i < kSamples; ++i) {
      const KtFloat x = static_cast<KtFloat>(i % 1000) * 0.004f - 2.0f;
      const KtFloat y = static_cast<KtFloat>(i / 1000) * 0.004f - 2.0f;
      samples.push_back(Sample{KtPoint{x, y * 0.8f, y * 0.6f}, 0.5f + 0.1f * x, 0.5f + 0.1f * y});
    }
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->Pw = &g->Pw_storage;
    g->dPds = &g->dPds_storage;
    g->dPdt = &g->dPdt_storage;
    g->dPds_storage = dPds;
    g->dPdt_storage = dPdt;
    g->ds = ds;
    g->dt = dt;
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

// The module's road: each sample new, its footprint found and decomposed.
void BM_EyeFootprintsDecomposed(benchmark::State &state) {
  Scene &sc = scene();
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtAAState *aa = ks_si_context()->aa_state;
  const auto wanted = static_cast<KtNat32>(state.range(0));
  for (auto _ : state) {
    double sum = 0;
    for (const Sample &x : sc.samples) {
      g->Pw_storage = x.p;
      g->s = x.s;
      g->t = x.t;
      aa->st_area_valid = 0;  // as every eye sample's begin makes it
      KtNat32 count = wanted;
      KtSTRect *rects = nullptr;
      KiAAContextGetDecomposedSTArea(sc.eye, 1, 0.45, 1, &count, &rects);
      sum += rects[count - 1].s1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_EyeFootprintsDecomposed)->Arg(1)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond);

// The anchor: the three points projected by hand, the 2 x 2 inverse and the box.
void BM_HandWrittenFootprint(benchmark::State &state) {
  Scene &sc = scene();
  const double t = std::tan(30.0 * M_PI / 180.0);
  const double half = 0.5 / kResolution;
  auto project = [t](double X, double Y, double Z, double *x, double *y) {
    const double k = 0.5 / ((kEye - Z) * t);
    *x = 0.5 + X * k;
    *y = 0.5 - Y * k;
  };
  const double hs = kStep * sc.ds, ht = kStep * sc.dt;
  for (auto _ : state) {
    double sum = 0;
    for (const Sample &x : sc.samples) {
      double x0, y0, x1, y1, x2, y2;
      const KtPoint &p = x.p;
      project(p.x, p.y, p.z, &x0, &y0);
      project(p.x + hs * sc.dPds.x, p.y + hs * sc.dPds.y, p.z + hs * sc.dPds.z, &x1, &y1);
      project(p.x + ht * sc.dPdt.x, p.y + ht * sc.dPdt.y, p.z + ht * sc.dPdt.z, &x2, &y2);
      const double S[2] = {(x1 - x0) * 2000, (y1 - y0) * 2000}, T[2] = {(x2 - x0) * 2000, (y2 - y0) * 2000};
      const double k = 1.0 / (S[0] * T[1] - T[0] * S[1]);
      const double as = (T[1] * half - T[0] * half) * k, at = (S[0] * half - S[1] * half) * k;
      const double bs = (T[1] * half + T[0] * half) * k, bt = (-S[0] * half - S[1] * half) * k;
      const double ws = std::fmax(std::fabs(as), std::fabs(bs)), wt = std::fmax(std::fabs(at), std::fabs(bt));
      KtSTRect r{static_cast<KtFloat>(x.s - ws), static_cast<KtFloat>(x.s + ws), static_cast<KtFloat>(x.t - wt),
                 static_cast<KtFloat>(x.t + wt)};
      benchmark::DoNotOptimize(r);
      sum += r.s1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_HandWrittenFootprint)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
