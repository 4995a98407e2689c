// A 640 x 480 view of spheres on a floor under two point lights in two light groups:
// the cached picture regenerated after a change of one light's intensity against a
// full ray-trace preview (0x880001) of the same view, both on the calling thread,
// in the same binary, and after a change of one light group's scale. The ratio is
// regeneration over full render; the cache's memory per pixel is printed beside it.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ir_scene.h"
#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_lighting.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvdum.h"
#include "kigeom.h"
#include "kiiir.h"
#include "kiitface.h"
#include "kimultit.h"
#include "kipoly.h"
#include "kiraycor.h"
#include "kirayshw.h"
#include "kirenadv.h"
#include "kirenstd.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace {

constexpr KtNat32 kWidth = 640, kHeight = 480;

double smallest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

struct Scene {
  KtShader *lamps[2] = {};
  KtLightGroup *groups[2] = {};
  KtIIRObject *object = nullptr;
  bool cached = false;

  Scene() {
    kibench::kernel();
    for (KtModuleEntry e : {KiEntryDriver, KiEntryMultiThread, KiEntryShaderDatabase, KiEntryGeometry,
                            KiEntryPolygons, KiEntryTransforms, KiEntryShader, KiEntryView, KiEntryInterfaces,
                            KiEntryStandardRenderer, KiEntryAdvancedRenderer, KiEntrySuperLiteShaders,
                            KiEntryScreenBuffer, KiEntryRayTraceCore, KiEntryRayTraceShadows, KiEntryDriverDummy,
                            KiEntryIIR})
      KiInstallModule(e);
    KiSystemStart();
    std::vector<KtPrim *> prims;
    for (int k = 0; k < 5; ++k)
      prims.push_back(irscene::sphere(-1.6f + 0.8f * k, 0.3f * (k % 2), 0.35f, 0.35f, 24, 32));
    prims.push_back(irscene::floor_quad(0.0f, 3.0f));
    for (size_t k = 0; k < prims.size(); ++k) {
      KtMaterial *m = KiMaterialCreate();
      KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "plastic");
      const KtColour c = {0.3f + 0.1f * KtFloat(k), 0.5f, 0.9f - 0.1f * KtFloat(k)};
      KiMaterialSetColour(m, &c);
      KiPrimitiveSetMaterial(prims[k], m);
    }
    KiPrimitiveListSet(KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data()));
    lamps[0] = irscene::point_light(KtPoint{-2.0f, -2.0f, 3.0f}, 0.6f);
    lamps[1] = irscene::point_light(KtPoint{2.0f, -1.0f, 2.0f}, 0.4f);
    KtShaderReference lights = KiShaderReferenceCreate(lamps[0]);
    lights = KiShaderReferenceAppend(lights, KiShaderReferenceCreate(lamps[1]));
    KiLightListSet(lights);
    for (int k = 0; k < 2; ++k) {
      groups[k] = KiLightGroupCreate();
      KtShaderReference member = KiShaderReferenceCreate(lamps[k]);
      KiLightGroupAddLights(groups[k], member);
      KiShaderReferenceDestroy(member, 0);
      const _data one = ki::data_float(1.0f);
      KiLightGroupSetArg(groups[k], 0, &one);
    }
    KiLightGroupListSet(KiLightGroupReferenceListCreate(2, groups));
    KiDriverSet(KiDriverFindFromName("kidrvdum"));
    _data format = ki::data_nat32(KI_SR_FORMAT_RGB_FLOAT);
    format.type = KI_TYPE_ENUM;
    KiControlSet(KI_CONTROL_SR_PIXEL_FORMAT, &format);
    const _data no_workers = ki::data_int32(0);
    KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, const_cast<_data *>(&no_workers));
    const KtPoint from{0.0f, -5.0f, 2.5f}, to{0.0f, 0.0f, 0.3f};
    const KtVector up{0, 0, 1};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 45.0);
    KiViewSetResolution(nullptr, kWidth, kHeight, 1.0);
    KiViewSetClipping(nullptr, 0.01, 100.0);
    KiViewEvaluate(nullptr);
    _KtScreenBuffer *shown = KiScreenBufferCreate();
    _data w = ki::data_nat32(kWidth), hh = ki::data_nat32(kHeight);
    KiScreenBufferSetControl(shown, KI_CONTROL_SCREEN_BUFFER_WIDTH, &w);
    KiScreenBufferSetControl(shown, KI_CONTROL_SCREEN_BUFFER_HEIGHT, &hh);
    KiScreenBufferAllocateData(shown, KI_SCREEN_BUFFER_COLOUR);
    KiScreenBufferSet(shown);
    object = KiIIRObjectCreate();
    KiIIRObjectSet(object);
    cached = object && KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW) == 0;
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

void BM_FullRayPreview(benchmark::State &state) {
  scene();
  if (KI_FAILED(KiExecute(KI_PROCESS_RT_PREVIEW))) {
    state.SkipWithError("the ray-trace preview does not run");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(KI_PROCESS_RT_PREVIEW));
}
BENCHMARK(BM_FullRayPreview)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

// Regenerates the cached picture after each change, `change` (scene, step) making one
// and undoing it on alternate steps; false when the picture was not cached or a
// regeneration failed.
template <typename Change> bool regenerate_after(benchmark::State &state, Change &&change) {
  Scene &s = scene();
  if (!s.cached) {
    state.SkipWithError("the picture could not be cached");
    return false;
  }
  bool on = false;
  for (auto _ : state) {
    on = !on;
    change(s, on);
    if (KiExecute(KI_PROCESS_IIR_REGENERATE) != 0) {
      state.SkipWithError("the regeneration failed");
      return false;
    }
  }
  return true;
}

void BM_RegenerateAfterLightChange(benchmark::State &state) {
  const bool done = regenerate_after(state, [](Scene &s, bool bright) {
    const _data i = ki::data_float(bright ? 0.9f : 0.6f);
    KiShaderSetArg(s.lamps[0], "intensity", &i);
  });
  _data bytes = ki::data_none();
  if (done && KiIIRObjectQuery(scene().object, 0, &bytes) == 0)
    state.counters["cache bytes per pixel"] = double(bytes.value.nat32) / (double(kWidth) * kHeight);
}
BENCHMARK(BM_RegenerateAfterLightChange)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

// A light group's scale changed: every surface shaded again, its lights taken from the
// cached reflectances.
void BM_RegenerateAfterGroupScaleChange(benchmark::State &state) {
  regenerate_after(state, [](Scene &s, bool dim) {
    const _data scale = ki::data_float(dim ? 0.5f : 1.0f);
    KiLightGroupSetArg(s.groups[1], 0, &scale);
  });
}
BENCHMARK(BM_RegenerateAfterGroupScaleChange)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  kibench::RunTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double full = times.find("BM_FullRayPreview");
  if (full > 0) {
    std::printf("\nregeneration / full ray-trace preview: %.2f\n", times.find("BM_RegenerateAfterLightChange") / full);
    std::printf("regeneration of a group's scale / full ray-trace preview: %.2f\n",
                times.find("BM_RegenerateAfterGroupScaleChange") / full);
  }
  return 0;
}
