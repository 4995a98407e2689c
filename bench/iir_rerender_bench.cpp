// A cached re-render after a light change against the full ray-traced render of the
// same 640 x 480 view of the room (a red box on a grey floor before a grey wall, lit by
// a lamp): the cache is made once by a caching render over the ray-trace preview, then
// each iteration changes the lamp's intensity and regenerates the picture from the
// cache (on the caller's thread). The ray tracer runs on one thread and on every
// processor. After the runs the ratios are printed.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_bench_rows.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kiiir.h"
#include "kiitface.h"
#include "kimultit.h"
#include "kipoly.h"
#include "kiraycor.h"
#include "kirayful.h"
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

// A single Room, built on first use, serves both benchmarks: it starts the kernel and modules,
// then sets up the driver, quads, lamp and view. BM_RayTracedRender traces that scene at each
// thread setting, while the cached benchmark fills the IIR object through cache_up and then
// alternates lamp changes with regenerations. The lamp's intensity, the thread control and the
// cache outlive a single benchmark call, so a change to any of them carries over to whatever runs
// next. main pairs the runs by their printed names.
constexpr KtNat32 kWidth = 640, kHeight = 480;
constexpr KtInt32 kOneThread = -2, kEveryProcessor = -1;  // -2: no workers, the caller traces

// Room registers this as the diagnostic output call-back; it drops each message and returns 0,
// which keeps kernel diagnostics out of the benchmark report.
KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

// The caller owns the returned material and has to destroy it, as Room does once its quads are
// made.
KtMaterial *material(KtColour c) {
  KtMaterial *m = KiMaterialCreate();
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
  _data v = ki::data_none();
  // The type tag has to agree with the union member filled on the next line.
  v.type = KI_TYPE_COLOUR;
  v.value.colour = c;
  KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), "colour", &v);
  return m;
}

struct Room {
  std::vector<KtPrim *> prims;
  _KtDriver *driver = nullptr;
  KtShader *lamp = nullptr;
  KtIIRObject *cache = nullptr;
  // Starts as a failure and later holds the outcome of the one caching render, so repeated calls
  // of cache_up report the same result.
  KtStatus cached = KI_STATUS_FAIL;
  // The twelve floats are four corners of x, y and z, handed over as one world-position property
  // of a four-vertex polygon.
  void quad(const float (&p)[12], KtMaterial *m) {
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(p);
    KtPrim *q = KiPrimitiveCreatePolygon(4, 1, &code, &value);
    KiPrimitiveSetTag(q, KiPrimitiveTagGenerate());
    KiPrimitiveSetSidedness(q, 1);
    KiPrimitiveSetMaterial(q, m);
    prims.push_back(q);
  }
  Room() {
    kibench::kernel();
    KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
    KiInstallModule(KiEntryDriver);
    // The driver module is started by itself first; the modules installed in the loop below come
    // up with the second KiSystemStart.
    KiSystemStart();
    for (KtModuleEntry e : {KiEntryScreenBuffer, KiEntryMultiThread, KiEntryShaderDatabase, KiEntryView,
                            KiEntryGeometry, KiEntryTransforms, KiEntryPolygons, KiEntryShader, KiEntryInterfaces,
                            KiEntryRayTraceCore, KiEntryRayTraceShadows, KiEntryRayTraceFull,
                            KiEntryStandardRenderer, KiEntryAdvancedRenderer, KiEntrySuperLiteShaders, KiEntryIIR})
      KiInstallModule(e);
    KiSystemStart();
    // Pictures go to this driver, and the cached benchmark reads kibench::g_rows_taken to see that
    // a regeneration reached it.
    driver = KiDriverCreate(kibench::counting_rows_driver);
    KiDriverSet(driver);
    KtMaterial *grey = material(KtColour{0.63f, 0.63f, 0.63f}), *red = material(KtColour{0.78f, 0.09f, 0.08f});
    const float floor[12] = {-20, -20, 0, 20, -20, 0, 20, 15, 0, -20, 15, 0};
    const float wall[12] = {-20, 15, 0, 20, 15, 0, 20, 15, 20, -20, 15, 20};
    quad(floor, grey);
    quad(wall, grey);
    // The box is 5 units a side and stands on the floor at z = 0. Only four sides and the top are
    // listed, since a bottom face would coincide with the floor.
    const float x0 = -2.5f, x1 = 2.5f, y0 = -2.5f, y1 = 2.5f, h = 5;
    const float faces[5][12] = {
        {x0, y0, 0, x1, y0, 0, x1, y0, h, x0, y0, h}, {x1, y0, 0, x1, y1, 0, x1, y1, h, x1, y0, h},
        {x1, y1, 0, x0, y1, 0, x0, y1, h, x1, y1, h}, {x0, y1, 0, x0, y0, 0, x0, y0, h, x0, y1, h},
        {x0, y0, h, x1, y0, h, x1, y1, h, x0, y1, h}};
    for (const auto &f : faces) quad(f, red);
    // Both materials are released only after the last quad has been given one, so this order
    // relies on the primitives holding on to their material.
    KiMaterialDestroy(grey);
    KiMaterialDestroy(red);
    KiPrimitiveListSet(KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data()));
    lamp = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    _data at = ki::data_none();
    at.type = KI_TYPE_POINT;
    at.value.point = KtPoint{7.5f, -5, 15};
    KiShaderSetArg(lamp, "location", &at);
    // This needs the lamp created above, because intensity() writes to it and resets it.
    intensity(150);
    KiLightListSet(KiShaderListCreate(1, &lamp));
    const KtPoint from{12.5f, -30, 11}, to{0, 2.5f, 3};
    const KtVector up{0, 0, 1};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 35.0);
    KiViewSetResolution(nullptr, kWidth, kHeight, 1.0);
    // The farthest corner, (-20, 15, 0), is about 57 units from the eye, well within the far limit
    // of 500.
    KiViewSetClipping(nullptr, 0.5, 500.0);
    KiViewEvaluate(nullptr);
  }
  // The reset comes after the new argument so that the next render or regeneration works from the
  // changed value.
  void intensity(float value) {
    const _data v = ki::data_float(value);
    KiShaderSetArg(lamp, "intensity", &v);
    KiShaderReset(lamp);
  }
  // The cache of the view, made once by a caching render.
  KtStatus cache_up() {
    // A failed caching render is not repeated, but if the object itself could not be created,
    // cache is still null and the next call tries again.
    if (cache) return cached;
    cache = KiIIRObjectCreate();
    // KiExecute below is not told which object to fill, so the object has to be set first.
    cached = cache ? KiIIRObjectSet(cache) : KI_STATUS_FAIL;
    if (!KI_FAILED(cached)) cached = KiExecute(KI_PROCESS_IIR_CACHE_RAY_PREVIEW);
    return cached;
  }
};

Room &room() {
  static Room r;
  return r;
}

void set_threads(KtInt32 n) {
  _data v = ki::data_int32(n);
  KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &v);
}

// The thread count comes from the benchmark argument. Statuses are ORed together so that a failure
// in one iteration survives to the check after the loop, and the control is put back to every
// processor for later benchmarks.
void BM_RayTracedRender(benchmark::State &state) {
  room();
  set_threads(static_cast<KtInt32>(state.range(0)));
  KtStatus s = 0;
  for (auto _ : state) s |= KiExecute(KI_PROCESS_RT_FULL);
  set_threads(kEveryProcessor);
  if (KI_FAILED(s)) state.SkipWithError("the ray-traced render failed");
}

void BM_CachedRerenderAfterLightChange(benchmark::State &state) {
  Room &r = room();
  if (KI_FAILED(r.cache_up())) {
    std::fprintf(stderr, "caching render: status 0x%x\n", r.cached);
    state.SkipWithError("the caching render failed");
    return;
  }
  // A regeneration sends the whole picture again.
  const long before = kibench::g_rows_taken.load();
  r.intensity(120);
  KtStatus s = KiIIRObjectRegenerate(r.cache);
  // Fewer than 480 new rows means that no full picture was sent, and timing such regenerations
  // would make the ratio meaningless.
  if (kibench::g_rows_taken.load() - before < long{kHeight}) {
    state.SkipWithError("the regeneration sent no picture");
    return;
  }
  float level = 120;
  for (auto _ : state) {
    // The level starts at 120, so the iterations use 150, 120, 150 and so on: each one is a real
    // change of the light. Both values are exact floats, which makes the comparison reliable.
    level = level == 150 ? 120 : 150;
    r.intensity(level);
    s |= KiIIRObjectRegenerate(r.cache);
  }
  if (KI_FAILED(s)) {
    std::fprintf(stderr, "regeneration: status 0x%x\n", s);
    state.SkipWithError("the regeneration failed");
  }
}

// ArgName makes the run names end in "threads:-2" and "threads:-1"; the pairs in main must be
// spelled the same way.
BENCHMARK(BM_RayTracedRender)->ArgName("threads")->Arg(kOneThread)->Arg(kEveryProcessor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CachedRerenderAfterLightChange)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "cached re-render after a light change / full ray-traced render (same view, same binary)",
                          {{"BM_CachedRerenderAfterLightChange", "BM_RayTracedRender/threads:-2"},
                           {"BM_CachedRerenderAfterLightChange", "BM_RayTracedRender/threads:-1"}});
  });
}
