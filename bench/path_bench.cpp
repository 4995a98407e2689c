// View paths: 1,000,000 segments of world points through KiPathPoint3 (projection by
// the current view, its six clip functions, the segment handed to the current
// driver, here the null driver), against the same projection and homogeneous
// clipping written inline over the same points, which hands nothing on.
//
// A quarter of the points lie outside the view, so that segments are cut and dropped.
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines; the ratio per segment is the path's time over the anchor's.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "ki_bench_kernel.h"
#include "kidriver.h"
#include "kishaddb.h"
#include "kiview.h"

namespace {

constexpr size_t kSegments = 1'000'000;

struct Paths {
  std::vector<KtPoint> points;
  KtMatrix world_to_screen;
  Paths() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiSystemStart();
    const KtPoint from = {10, -6, 4}, to = {0, 0, 0};
    const KtVector up = {0, 0, 1};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 50);
    KiViewEvaluate(nullptr);
    KiViewGetMatrices(nullptr, world_to_screen, nullptr);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> box(-6, 6);
    points.resize(kSegments + 1);
    for (KtPoint &p : points) p = {box(random), box(random), box(random)};
  }
};

Paths &paths() {
  static Paths p;
  return p;
}

void BM_PathPoint3(benchmark::State &state) {
  Paths &p = paths();
  for (auto _ : state) {
    KiPathBegin();
    for (const KtPoint &point : p.points) KiPathPoint3(&point);
    KiPathEnd();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSegments));
}
BENCHMARK(BM_PathPoint3)->Unit(benchmark::kMillisecond);

/* ---- the anchor ------------------------------------------------------------------------------------------ */

struct H {
  float v[4];
};

H project(const KtMatrix m, const KtPoint &p) {
  const double x = p.x, y = p.y, z = p.z;
  H h;
  for (int j = 0; j < 4; ++j) h.v[j] = static_cast<float>(x * m[0][j] + y * m[1][j] + z * m[2][j] + m[3][j]);
  return h;
}

// The six planes of the unit view volume: w - x, x, y, w - y, z, w - z.
inline float plane(const H &h, int i) {
  switch (i) {
    case 0: return h.v[3] - h.v[0];
    case 1: return h.v[0];
    case 2: return h.v[1];
    case 3: return h.v[3] - h.v[1];
    case 4: return h.v[2];
    default: return h.v[3] - h.v[2];
  }
}

bool clip(H &a, H &b) {
  for (int i = 0; i < 6; ++i) {
    const float da = plane(a, i), db = plane(b, i);
    if (da > 0 && db > 0) continue;
    if (da <= 0 && db <= 0) return false;
    H &moved = da > 0 ? b : a;
    const H &kept = da > 0 ? a : b;
    const float t = da > 0 ? da / (da - db) : db / (db - da);
    for (int j = 0; j < 4; ++j) moved.v[j] = t * moved.v[j] + (1 - t) * kept.v[j];
  }
  return true;
}

void BM_InlineClipping(benchmark::State &state) {
  Paths &p = paths();
  for (auto _ : state) {
    H last = project(p.world_to_screen, p.points[0]);
    size_t kept = 0;
    for (size_t i = 1; i < p.points.size(); ++i) {
      const H next = project(p.world_to_screen, p.points[i]);
      H a = last, b = next;
      if (clip(a, b)) {
        ++kept;
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
      }
      last = next;
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSegments));
}
BENCHMARK(BM_InlineClipping)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
