// A 640 x 480 view of spheres on a floor under two point lights in two light groups:
// the cached picture regenerated after a change of one light's intensity against a
// full ray-trace preview (0x880001) of the same view, both on the calling thread,
// in the same binary. The ratio is regeneration over full render; the cache's memory
// per pixel is printed beside it.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_lighting.h"
#include "ki_support.hpp"
#include "kidriver.h"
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

KtStatus quiet() { return 0; }
KtStatus drop_row(KtInt32, const void *) { return 0; }
KtStatus begin_image(KtInt32, KtInt32, KtInt32, KtInt32) { return 0; }
KtStatus driver_call_back(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CALLBACK_DRIVER_DISPLAY_BEGIN:
    case KI_CALLBACK_DRIVER_DISPLAY_END:
    case KI_CALLBACK_DRIVER_IMAGE_TYPE:
    case KI_CALLBACK_DRIVER_IMAGE_END:
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: *word = ki::as_func(quiet); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(begin_image); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT: *word = ki::as_func(drop_row); return 0;
    default: *word = nullptr; return KI_STATUS_BAD_ARG;
  }
}
KtStatus driver_entry(KtNat32 query, _data *a) {
  a->type = KI_TYPE_NULL;
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("row sink"));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(driver_call_back));
    default: return 0;
  }
}

KtPrim *mesh(const std::vector<float> &world, const std::vector<KtNat32> &counts,
             const std::vector<KtNat32> &indices) {
  const KtNat32 code = KI_VERT_PROPERTY_WORLD;
  const _data value = ki::data_ptr(world.data());
  KtPrim *p = KiPrimitiveCreateMesh(static_cast<KtInt32>(counts.size()), nullptr, counts.data(), indices.data(), 1,
                                    &code, &value);
  KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
  return p;
}

KtPrim *sphere(float cx, float cy, float cz, float r) {
  constexpr int kRings = 24, kSegments = 32;
  std::vector<float> world;
  std::vector<KtNat32> counts, indices;
  for (int i = 0; i <= kRings; ++i)
    for (int j = 0; j < kSegments; ++j) {
      const double t = M_PI * i / kRings, p = 2 * M_PI * j / kSegments;
      world.push_back(static_cast<float>(cx + r * std::sin(t) * std::cos(p)));
      world.push_back(static_cast<float>(cy + r * std::sin(t) * std::sin(p)));
      world.push_back(static_cast<float>(cz + r * std::cos(t)));
    }
  auto id = [](int i, int j) { return static_cast<KtNat32>(i * kSegments + j % kSegments); };
  for (int i = 0; i < kRings; ++i)
    for (int j = 0; j < kSegments; ++j) {
      counts.push_back(4);
      indices.insert(indices.end(), {id(i, j), id(i, j + 1), id(i + 1, j + 1), id(i + 1, j)});
    }
  return mesh(world, counts, indices);
}

struct Scene {
  KtShader *lamps[2] = {};
  KtIIRObject *object = nullptr;
  bool cached = false;

  KtShader *lamp(KtPoint where, KtFloat intensity) {
    KtShader *l = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    _data at = ki::data_none();
    at.type = KI_TYPE_POINT;
    at.value.point = where;
    const _data i = ki::data_float(intensity);
    KiShaderSetArg(l, "location", &at);
    KiShaderSetArg(l, "intensity", &i);
    return l;
  }

  Scene() {
    kibench::kernel();
    for (KtModuleEntry e : {KiEntryDriver, KiEntryMultiThread, KiEntryShaderDatabase, KiEntryGeometry,
                            KiEntryPolygons, KiEntryTransforms, KiEntryShader, KiEntryView, KiEntryInterfaces,
                            KiEntryStandardRenderer, KiEntryAdvancedRenderer, KiEntrySuperLiteShaders,
                            KiEntryScreenBuffer, KiEntryRayTraceCore, KiEntryRayTraceShadows, KiEntryIIR})
      KiInstallModule(e);
    KiSystemStart();
    std::vector<KtPrim *> prims;
    for (int k = 0; k < 5; ++k) prims.push_back(sphere(-1.6f + 0.8f * k, 0.3f * (k % 2), 0.35f, 0.35f));
    const float h = 3.0f;
    prims.push_back(mesh({-h, -h, 0, h, -h, 0, h, h, 0, -h, h, 0}, {4}, {0, 1, 2, 3}));
    for (size_t k = 0; k < prims.size(); ++k) {
      KtMaterial *m = KiMaterialCreate();
      KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "plastic");
      const KtColour c = {0.3f + 0.1f * KtFloat(k), 0.5f, 0.9f - 0.1f * KtFloat(k)};
      KiMaterialSetColour(m, &c);
      KiPrimitiveSetMaterial(prims[k], m);
    }
    KiPrimitiveListSet(KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data()));
    lamps[0] = lamp(KtPoint{-2.0f, -2.0f, 3.0f}, 0.6f);
    lamps[1] = lamp(KtPoint{2.0f, -1.0f, 2.0f}, 0.4f);
    KtShaderReference lights = KiShaderReferenceCreate(lamps[0]);
    lights = KiShaderReferenceAppend(lights, KiShaderReferenceCreate(lamps[1]));
    KiLightListSet(lights);
    KtLightGroup *groups[2];
    for (int k = 0; k < 2; ++k) {
      groups[k] = KiLightGroupCreate();
      KtShaderReference member = KiShaderReferenceCreate(lamps[k]);
      KiLightGroupAddLights(groups[k], member);
      KiShaderReferenceDestroy(member, 0);
      const _data one = ki::data_float(1.0f);
      KiLightGroupSetArg(groups[k], 0, &one);
    }
    KiLightGroupListSet(KiLightGroupReferenceListCreate(2, groups));
    KiDriverSet(KiDriverCreate(driver_entry));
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

void BM_RegenerateAfterLightChange(benchmark::State &state) {
  Scene &s = scene();
  if (!s.cached) {
    state.SkipWithError("the picture could not be cached");
    return;
  }
  bool bright = false;
  for (auto _ : state) {
    bright = !bright;
    const _data i = ki::data_float(bright ? 0.9f : 0.6f);
    KiShaderSetArg(s.lamps[0], "intensity", &i);
    if (KiExecute(KI_PROCESS_IIR_REGENERATE) != 0) {
      state.SkipWithError("the regeneration failed");
      return;
    }
  }
  _data bytes = ki::data_none();
  if (KiIIRObjectQuery(s.object, 0, &bytes) == 0)
    state.counters["cache bytes per pixel"] = double(bytes.value.nat32) / (double(kWidth) * kHeight);
}
BENCHMARK(BM_RegenerateAfterLightChange)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  kibench::RunTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  const double full = times.find("BM_FullRayPreview");
  if (full > 0)
    std::printf("\nregeneration / full ray-trace preview: %.2f\n", times.find("BM_RegenerateAfterLightChange") / full);
  return 0;
}
