// An orientation's transform (axes mode 3 without a view, scale mode 3, a user scale,
// rotation and offset, on given bounds) made by ks_sn_orient_get_transform, against
// the anchor of the same transform built with the KiTransform calls in a plain loop,
// in this binary. Each iteration makes and destroys one transform.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and
// read the "_min" lines; the ratio is orientation time over anchor time.
#include <benchmark/benchmark.h>

#include "ki_bench_kernel.h"
#include "kixform.h"
#include "lights/sn_light.h"

namespace {

constexpr KtBounds kBounds = {-1, 3, 0, 2, 0, 5};

struct Transforms {
  Transforms() {
    kibench::kernel();
    KiInstallModule(KiEntryTransforms);
    KiSystemStart();
  }
};
void start() { static Transforms t; }

KtOrientation placed() {
  KtOrientation o{};
  ks_sn_orient_initialise(&o, 3, 3);
  o.user_scale[2] = 2;
  o.user_rotation[2] = 30;
  o.user_offset[0] = 1;
  o.flags |= kSnOrientChanged;
  return o;
}

void BM_OrientGetTransform(benchmark::State &state) {
  start();
  KtOrientation o = placed();
  for (auto _ : state) {
    KtTransform t = ks_sn_orient_get_transform(&o, kBounds, nullptr);
    benchmark::DoNotOptimize(t);
    KiTransformDestroy(t);
  }
}
BENCHMARK(BM_OrientGetTransform)->Iterations(1000000);

// The same steps by hand: the rotation, the frame, the model's extents in it, the sizes,
// the rotation again and the base with the user offset.
void BM_AnchorKiTransformCalls(benchmark::State &state) {
  start();
  const KtDoublePoint origin = {0, 0, 0};
  const KtDoubleVector z = {0, 0, 1}, u = {1, 0, 0}, v = {0, 1, 0}, w = {0, 0, 1};
  const KtBounds box = {-2, 2, -1, 1, -2.5f, 2.5f};
  for (auto _ : state) {
    KtTransform t = KiTransformCreate();
    KiTransformRotateAxis(t, &origin, &z, 30);
    KiTransformRotateMatrix(t, &u, &v, &w);
    KtTransform r = KiTransformCopy(t);
    KtBounds framed;
    KiTransformInvert(t);
    KiTransformBounds(framed, box, t);
    KiTransformReset(t);
    KiTransformScale(t, framed[1] - framed[0], framed[3] - framed[2], framed[5] - framed[4]);
    KiTransformScale(t, 1, 1, 2);
    KiTransformConcatenate(t, r);
    KiTransformDestroy(r);
    const KtDoubleVector base = {2, 1, 2.5};
    KiTransformTranslate(t, &base);
    benchmark::DoNotOptimize(t);
    KiTransformDestroy(t);
  }
}
BENCHMARK(BM_AnchorKiTransformCalls)->Iterations(1000000);

}  // namespace

BENCHMARK_MAIN();
