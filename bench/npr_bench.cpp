// The stroke module at 1920 x 1080: a lumpy sphere of 8192 quads (a stand-in for a
// scanned model of that size) drawn through the full stroke process (collection by
// the hidden-line process, processing, ribbons through the a-buffer renderer),
// against one plain a-buffer render of the same scene in the same run; and the
// false-silhouette merge of 1k, 5k and 20k strokes that never touch (its worst,
// quadratic case) against a deep copy of the same list.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kinpr.h"
#include "kipoly.h"
#include "kirenadv.h"
#include "kirenhid.h"
#include "kirenstd.h"
#include "kishader.h"
#include "kishaddb.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"
#include "np_internal.h"

namespace {

constexpr KtNat32 kWidth = 1920, kHeight = 1080;
constexpr int kAround = 128, kUp = 64;

// A sphere with bumps of a few frequencies, quads wound outwards.
KtPrim *lumpy_sphere() {
  std::vector<float> v;
  std::vector<KtNat32> quads;
  for (int j = 0; j <= kUp; ++j)
    for (int i = 0; i < kAround; ++i) {
      const double th = M_PI * j / kUp, ph = 2 * M_PI * i / kAround;
      const double r = 1 + 0.08 * std::sin(5 * ph) * std::sin(4 * th) + 0.04 * std::cos(11 * ph + 3 * th);
      v.insert(v.end(), {float(r * std::sin(th) * std::cos(ph)), float(r * std::cos(th)),
                         float(r * std::sin(th) * std::sin(ph))});
    }
  for (int j = 0; j < kUp; ++j)
    for (int i = 0; i < kAround; ++i) {
      const KtNat32 a = KtNat32(j * kAround + i), b = KtNat32(j * kAround + (i + 1) % kAround);
      quads.insert(quads.end(), {a, b, b + kAround, a + kAround});
    }
  const std::vector<KtNat32> loops(quads.size() / 4, 4);
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(v.data());
  return KiPrimitiveCreateMesh(KtInt32(loops.size()), nullptr, loops.data(), quads.data(), 1, &code, &value);
}

struct System {
  KtPrim *model = nullptr;
  KtImage *image = nullptr;
  System() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryHiddenLine);
    KiInstallModule(KiEntryStandardRenderer);
    KiInstallModule(KiEntryAdvancedRenderer);
    KiInstallModule(KiEntryNPR);
    KiSystemStart();
    model = lumpy_sphere();
    KiPrimitiveListSet(KiPrimitiveListCreate(1, &model));
    const KtPoint from{1.2f, 1.5f, 3.5f}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40);
    KiViewSetResolution(nullptr, kWidth, kHeight, 1.0);
    KiViewSetClipping(nullptr, 0.1, 100.0);
    _data off = ki::data_bool(0);
    KiControlSet(KI_CTL_NPR_CONTINUOUS, &off);
    // Both renders write into one RGB picture on the in-memory driver.
    image = KiImageCreate();
    image->width = KtInt32(kWidth), image->height = KtInt32(kHeight), image->depth = 24;
    image->format = KI_IMAGE_FORMAT_RGB;
    KiImageAllocateData(image);
    _KtDriver *memory = KiDriverFindFromName("kidrvimg");
    KiDriverSet(memory);
    _data target = ki::data_ptr(image);
    KiDriverDisplayBegin(memory);
    KiDriverSetControl(memory, KI_CONTROL_DRIVER_IMAGE, &target);
  }
};

System &system_up() {
  static System s;
  return s;
}

void BM_StrokesFull(benchmark::State &state) {
  system_up();
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(KI_PROCESS_NPR_FULL));
}
BENCHMARK(BM_StrokesFull)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlainRender(benchmark::State &state) {
  system_up();
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(KI_PROCESS_AR_FULL));
}
BENCHMARK(BM_PlainRender)->Unit(benchmark::kMillisecond)->Iterations(3);

// n strokes of one primitive, short parallel segments on a grid: none meets another.
_KtNPREdgeRef *apart(int n) {
  _KtNPREdgeRef *list = nullptr;
  KtPrim *p = system_up().model;
  for (int i = 0; i < n; ++i) {
    const float x = float(i % 200) * 0.01f - 1, y = float(i / 200) * 0.01f - 1;
    const KtFloat pts[9] = {x, y, 0, x + 0.004f, y, 0, x + 0.008f, y + 0.001f, 0};
    list = KiNPREdgeReferenceAppend(list, KiNPREdgeReferenceCreate(KiNPREdgeCreateFromPoints(pts, 3, p, 4)));
  }
  return list;
}

void BM_FalseSilhouettes(benchmark::State &state) {
  system_up();
  ks_np_update_view_parameters();
  kinpr::state()->continuous = 1;
  for (auto _ : state) {
    state.PauseTiming();
    _KtNPREdgeRef *list = apart(int(state.range(0)));
    state.ResumeTiming();
    list = kinpr::remove_false_silhouettes(list);
    state.PauseTiming();
    KiNPREdgeReferenceDestroy(list, 1);
    state.ResumeTiming();
  }
  kinpr::state()->continuous = 0;
}
BENCHMARK(BM_FalseSilhouettes)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ListCopy(benchmark::State &state) {
  system_up();
  _KtNPREdgeRef *list = apart(int(state.range(0)));
  for (auto _ : state) {
    _KtNPREdgeRef *copy = KiNPREdgeReferenceCopy(list, 1);
    benchmark::DoNotOptimize(copy);
    state.PauseTiming();
    KiNPREdgeReferenceDestroy(copy, 1);
    state.ResumeTiming();
  }
  KiNPREdgeReferenceDestroy(list, 1);
}
BENCHMARK(BM_ListCopy)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same scene, same binary)",
                          {{"BM_StrokesFull", "BM_PlainRender"},
                           {"BM_FalseSilhouettes/1000", "BM_ListCopy/1000"},
                           {"BM_FalseSilhouettes/5000", "BM_ListCopy/5000"},
                           {"BM_FalseSilhouettes/20000", "BM_ListCopy/20000"}});
  });
}
