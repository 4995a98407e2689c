// Facets per second: the teapot's 32 Bezier patches and 32 trimmed rational B-spline tori
// faceted with the built-in refinement in a 640 x 480 view, through the surfaces
// module's faceting process on 1, 4 and 15 workers (each with its own copy of the
// faceter's context), against the triangulation (KiPrimitiveTriangulate) of the
// facets they give, in the same program. The ratio of a faceting run to the
// triangulation puts the faceter's cost per facet against a plain mesh pass; the
// runs on more workers against one show the scaling (and lock contention).
//
// Run with --benchmark_repetitions=3 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "ki_bench_faceter.h"
#include "ki_geom_lists.h"

namespace {

#include "../src/kipatch/tests/data/teapot.inc"

constexpr double kHalfRoot2 = 0.70710678118654752440;

void start() {
  static bool up = [] {
    kibench::start_faceter();
    KiViewSetResolution(nullptr, 640, 480, 1.0);
    return true;
  }();
  (void)up;
}

void look_at(const KtPoint &from, const KtPoint &to) {
  const KtVector up = {0, 0, 1};
  KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40);
}

std::vector<KtPrim *> teapot() {
  std::vector<KtPrim *> out;
  for (int n = 0; n < 32; ++n) {
    double g[48];
    for (int k = 0; k < 16; ++k) std::memcpy(g + 3 * k, kTeapotPoints[kTeapotPatches[n][k]], 3 * sizeof(double));
    out.push_back(KiPrimitiveCreateBezierPatch(0, 4, 4, g));
  }
  return out;
}

// A torus of radii R and r about z at (x, y): the rational circle swept round the
// rational circle, with a round hole.
KtPrim *torus(double x, double y, double R, double r) {
  static const double c[9][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}, {1, 0}};
  static const double knots[12] = {0, 0, 0, 0.25, 0.25, 0.5, 0.5, 0.75, 0.75, 1, 1, 1};
  std::vector<double> points;
  for (int j = 0; j < 9; ++j) {
    const double wv = (j % 2) ? kHalfRoot2 : 1.0;
    const double rho = R + r * c[j][0], z = r * c[j][1];
    for (int i = 0; i < 9; ++i) {
      const double w = wv * ((i % 2) ? kHalfRoot2 : 1.0);
      points.insert(points.end(), {(x + rho * c[i][0]) * w, (y + rho * c[i][1]) * w, z * w, w});
    }
  }
  KtPrim *t = KiPrimitiveCreateBSplinePatch(1, 9, 3, knots, 0, 1, 9, 3, knots, 0, 1, points.data());
  if (!t) return t;
  // Trimmed: the whole parameter square, less a hole of radius 0.2 about its middle
  // (the rational circle again, clockwise).
  std::vector<double> trim_knots = {0, 0, 1, 2, 3, 4, 4};
  trim_knots.insert(trim_knots.end(), knots, knots + 12);
  std::vector<double> trim = {0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1};
  for (int i = 0; i < 9; ++i) {
    const double w = (i % 2) ? kHalfRoot2 : 1.0;
    trim.insert(trim.end(), {(0.5 + 0.2 * c[i][0]) * w, (0.5 - 0.2 * c[i][1]) * w, w});
  }
  const KtNat32 curves[2] = {1, 1}, point_counts[2] = {5, 9}, orders[2] = {2, 3};
  const KtDouble t0[2] = {0, 0}, t1[2] = {4, 1};
  KiPrimitiveBSplineTrimming(t, 1, 2, curves, point_counts, orders, trim_knots.data(), t0, t1, trim.data());
  return t;
}

std::vector<KtPrim *> tori() {
  std::vector<KtPrim *> out;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 8; ++i) out.push_back(torus(3.0 * i, 3.0 * j, 1.0, 0.35));
  return out;
}

struct Scene {
  std::vector<KtPrim *> prims;
  _pref *list = nullptr;
  KtPoint from, to;
  long facets = 0;
};

long facet_count(const Scene &s) {
  long n = 0;
  for (KtPrim *p : s.prims) {
    _data v = ki::data_none();
    if (KiPrimitiveGetProperty(p, KI_FACET_PROPERTY_FACETS, &v) != 0 || !v.value.ptr) continue;
    if (KtPrim *f = *static_cast<KtPrim **>(v.value.ptr)) {
      _data np = ki::data_none();
      if (KiPrimitiveGetProperty(f, KI_PRIM_PROPERTY_NPOLYS, &np) == 0 && np.value.ptr)
        n += *static_cast<KtNat32 *>(np.value.ptr);
    }
  }
  return n;
}

Scene &scene(int which) {
  static Scene scenes[2] = {[] {
                              start();
                              Scene s;
                              s.prims = teapot();
                              s.from = {8, -8, 6};
                              s.to = {0, 0, 1.5};
                              return s;
                            }(),
                            [] {
                              start();
                              Scene s;
                              s.prims = tori();
                              s.from = {10.5, -18, 14};
                              s.to = {10.5, 4.5, 0};
                              return s;
                            }()};
  Scene &s = scenes[which];
  if (!s.list) {
    s.list = KiPrimitiveListCreate(static_cast<KtNat32>(s.prims.size()), s.prims.data());
    look_at(s.from, s.to);
    KiPrimitiveListSet(s.list);
    KiExecute(KI_PROCESS_SURF_FACET);
    s.facets = facet_count(s);
  }
  return s;
}

void BM_Facet(benchmark::State &state) {
  Scene &s = scene(static_cast<int>(state.range(0)));
  look_at(s.from, s.to);
  KiPrimitiveListSet(s.list);
  _data n = ki::data_int32(static_cast<KtInt32>(state.range(1)));
  KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &n);
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(KI_PROCESS_SURF_FACET));
  state.SetItemsProcessed(state.iterations() * s.facets);
  state.counters["facets"] = static_cast<double>(s.facets);
}
BENCHMARK(BM_Facet)
    ->ArgNames({"scene", "workers"})
    ->ArgsProduct({{0, 1}, {1, 4, 15}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The anchor: copies of the facets (made outside the timing) triangulated.
void BM_Triangulate(benchmark::State &state) {
  Scene &s = scene(static_cast<int>(state.range(0)));
  std::vector<KtPrim *> copies;
  for (auto _ : state) {
    state.PauseTiming();
    copies.clear();
    for (KtPrim *p : s.prims) {
      _data v = ki::data_none();
      if (KiPrimitiveGetProperty(p, KI_FACET_PROPERTY_FACETS, &v) == 0 && v.value.ptr)
        if (KtPrim *f = *static_cast<KtPrim **>(v.value.ptr)) {
          // A copy of its own (not the surface's), to be triangulated again.
          KtPrim *c = KiPrimitiveCopy(f, nullptr);
          KiPrimitiveSetFlags(c, KiPrimitiveGetFlags(c) & ~KtPrimFlag{KI_FACET_PRIM_OWNED | KI_PRIM_FLAG_TRIANGULATED});
          copies.push_back(c);
        }
    }
    state.ResumeTiming();
    for (KtPrim *c : copies) benchmark::DoNotOptimize(KiPrimitiveTriangulate(c, KI_TRIANGULATE_NONE));
    state.PauseTiming();
    for (KtPrim *c : copies) KiPrimitiveDestroy(c);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * s.facets);
  state.counters["facets"] = static_cast<double>(s.facets);
}
BENCHMARK(BM_Triangulate)->ArgNames({"scene"})->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
