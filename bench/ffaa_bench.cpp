// Feature-following anti-aliasing over a 1024 x 768 room (a box on a floor before a
// wall, lit by a lamp): the feature-following run (the full ray tracer's picture, its
// seeds, and 32 Halton samples on each pixel of a feature) against the full ray
// tracer supersampled 6 x 6 (36 rays through every pixel, the square nearest 32), each
// on one thread and on every processor. After the runs the ratios of the two on as
// many threads are printed, with the share of pixels the propagation re-traced.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_bench_rows.h"
#include "ki_shpost.hpp"
#include "ki_support.hpp"
#include "kicolour.h"
#include "kidriver.h"
#include "kiitface.h"
#include "kimultit.h"
#include "kipoly.h"
#include "kiraycor.h"
#include "kirayful.h"
#include "kirayshw.h"
#include "kirenstd.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishpost.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace {

// The view, the screen buffer and the pixel count in retraced_share all take their size from here
// and must agree.
constexpr KtNat32 kWidth = 1024, kHeight = 768;
constexpr KtNat32 kSupersample = 6;
constexpr KtInt32 kOneThread = -2, kEveryProcessor = -1;  // -2: no workers, the caller traces

// Swallows each diagnostic and returns 0, so that messages do not mix with the benchmark's output.
KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

// Returns a new material that the caller must destroy. Only the colour is set; the other shader
// arguments keep their defaults.
KtMaterial *material(KtColour c) {
  KtMaterial *m = KiMaterialCreate();
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte");
  _data v = ki::data_none();
  v.type = KI_TYPE_COLOUR;
  v.value.colour = c;
  KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), "colour", &v);
  return m;
}

// Holds the scene and the objects made current for rendering. Both benchmarks use this one
// instance, so they trace the same room into the same buffer.
struct System {
  std::vector<KtPrim *> prims;
  _KtDriver *driver = nullptr;
  _KtScreenBuffer *buffer = nullptr;
  KtShader *lamp = nullptr;

  // A quad through four world points.
  void quad(const float (&p)[12], KtMaterial *m) {
    // The one vertex property is the world position: 12 floats read as four x, y, z points.
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(p);
    KtPrim *q = KiPrimitiveCreatePolygon(4, 1, &code, &value);
    // A tag is generated for each quad, not for each box, so the five faces of a box are tagged
    // separately.
    KiPrimitiveSetTag(q, KiPrimitiveTagGenerate());
    KiPrimitiveSetSidedness(q, 1);
    KiPrimitiveSetMaterial(q, m);
    prims.push_back(q);
  }
  // The box [x0, x1] x [y0, y1] x [0, h] standing on the floor z = 0.
  void box(float x0, float x1, float y0, float y1, float h, KtMaterial *m) {
    // Four sides and the top; the underside is left out because it rests on the floor. The corners
    // run anticlockwise seen from outside: the first face goes along +x and then +z, whose cross
    // product points to -y, away from the box.
    const float faces[5][12] = {
        {x0, y0, 0, x1, y0, 0, x1, y0, h, x0, y0, h}, {x1, y0, 0, x1, y1, 0, x1, y1, h, x1, y0, h},
        {x1, y1, 0, x0, y1, 0, x0, y1, h, x1, y1, h}, {x0, y1, 0, x0, y0, 0, x0, y0, h, x0, y1, h},
        {x0, y0, h, x1, y0, h, x1, y1, h, x0, y1, h}};
    for (const auto &f : faces) quad(f, m);
  }

  System() {
    kibench::kernel();
    // The callback is in place before the modules below are installed, so their messages go to it
    // too.
    KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    for (KtModuleEntry e : {KiEntryScreenBuffer, KiEntryColourUtilities, KiEntryMultiThread, KiEntryShaderDatabase,
                            KiEntryView, KiEntryGeometry, KiEntryTransforms, KiEntryPolygons, KiEntryShader,
                            KiEntryInterfaces, KiEntryRayTraceCore, KiEntryRayTraceShadows, KiEntryRayTraceFull,
                            KiEntryStandardRenderer, KiEntrySuperLiteShaders, KiEntryPostprocess})
      KiInstallModule(e);
    // A second start follows the installs, as the first one covered only the driver module.
    // Drivers, shaders and primitives are created after it.
    KiSystemStart();
    driver = KiDriverCreate(kibench::counting_rows_driver);
    KiDriverSet(driver);
    KtMaterial *grey = material(KtColour{0.6f, 0.6f, 0.6f}), *red = material(KtColour{0.8f, 0.1f, 0.1f});
    const float floor[12] = {-20, -20, 0, 20, -20, 0, 20, 15, 0, -20, 15, 0};
    const float wall[12] = {-20, 15, 0, 20, 15, 0, 20, 15, 20, -20, 15, 20};
    quad(floor, grey);
    quad(wall, grey);
    box(-3, 3, -3, 3, 6, red);
    // The materials are destroyed only after the last quad has been given one.
    KiMaterialDestroy(grey);
    KiMaterialDestroy(red);
    KiPrimitiveListSet(KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data()));
    lamp = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
    _data at = ki::data_none();
    at.type = KI_TYPE_POINT;
    // The lamp stands in front of the box and above it. A line from it over the box's far top edge
    // (y = 3, z = 6) drops 6 for every 11 in y and meets the floor at y = 14, so the floor hidden
    // from the lamp ends one unit short of the wall.
    at.value.point = KtPoint{4, -8, 12};
    KiShaderSetArg(lamp, "location", &at);
    const _data intensity = ki::data_float(150.0f);
    KiShaderSetArg(lamp, "intensity", &intensity);
    // The lamp is reset after its arguments are set and before it joins the light list.
    KiShaderReset(lamp);
    KiLightListSet(KiShaderListCreate(1, &lamp));
    const KtPoint from{14, -26, 12}, to{0, 0, 3};
    const KtVector up{0, 0, 1};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 35.0);
    KiViewSetResolution(nullptr, kWidth, kHeight, 1.0);
    KiViewSetClipping(nullptr, 0.5, 500.0);
    // Evaluated once the camera, resolution and clipping are all set, since it works from those
    // values.
    KiViewEvaluate(nullptr);
    buffer = KiScreenBufferCreate();
    const KtNat32 size[2] = {kWidth, kHeight};
    _data v = ki::data_ptr(size);
    // The size must be set before the data is allocated. The counter channel is needed beside the
    // colour, as retraced_share reads its marks from there.
    KiScreenBufferSetControl(buffer, KI_CONTROL_SCREEN_BUFFER_SIZE, &v);
    KiScreenBufferAllocateData(buffer, KI_SCREEN_BUFFER_COLOUR | KI_SCREEN_BUFFER_COUNTER);
    KiScreenBufferSet(buffer);
  }
};

// The scene is built on the first call, which both benchmarks make before their timed loops, so
// the setup is never measured.
System &system_up() {
  static System s;
  return s;
}

// The setting is global and outlasts the benchmark that makes it, so each benchmark puts it back
// to one thread at its end.
void set_threads(KtInt32 n) {
  _data v = ki::data_int32(n);
  KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &v);
}

// Counts the pixels whose counter has the KI_SP_FF_DONE bit set, whatever its other bits hold, and
// divides by all 786432 pixels: 78643 marked pixels give about 0.1.
double retraced_share(_KtScreenBuffer *sb) {
  KtNat32 done = 0;
  for (KtNat32 y = 0; y < kHeight; ++y)
    for (KtNat32 x = 0; x < kWidth; ++x) {
      _data v = ki::data_none();
      KiScreenBufferGetPixel(sb, KI_SCREEN_BUFFER_COUNTER, x, y, &v);
      done += (v.value.nat32 & KI_SP_FF_DONE) != 0;
    }
  return static_cast<double>(done) / (kWidth * kHeight);
}

void BM_FeatureFollowing(benchmark::State &state) {
  System &s = system_up();
  set_threads(static_cast<KtInt32>(state.range(0)));
  const _data none = ki::data_nat32(0);
  for (auto _ : state) {
    // The marks of the run before are wiped before the clock starts, so the clearing is not timed
    // and the share read after the loop belongs to the last run alone.
    KiScreenBufferClear(s.buffer, KI_SCREEN_BUFFER_COUNTER, &none);
    const auto t0 = std::chrono::steady_clock::now();
    if (KiExecute(KI_PROCESS_POSTPROCESS_FEATURE_FOLLOWING) != 0) state.SkipWithError("the run failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  // Read outside the loop, so the walk over the pixels does not count towards the time.
  state.counters["retraced"] = retraced_share(s.buffer);
  set_threads(kOneThread);
}

void BM_FullSupersampled(benchmark::State &state) {
  system_up();
  set_threads(static_cast<KtInt32>(state.range(0)));
  _data k = ki::data_nat32(kSupersample), one = ki::data_nat32(1);
  // Six by six rays a pixel make 28311552 camera rays for the picture. The control is global too.
  KiControlSet(KI_CONTROL_SR_SUPERSAMPLE, &k);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (KiExecute(KI_PROCESS_RT_FULL) != 0) state.SkipWithError("the render failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  // Set back to 1 so that a later feature-following run does not inherit the supersampling.
  KiControlSet(KI_CONTROL_SR_SUPERSAMPLE, &one);
  set_threads(kOneThread);
}

// With manual time the reported figure comes from SetIterationTime, which here covers the
// KiExecute call alone.
BENCHMARK(BM_FeatureFollowing)->ArgName("threads")->Arg(kOneThread)->Arg(kEveryProcessor)->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullSupersampled)->ArgName("threads")->Arg(kOneThread)->Arg(kEveryProcessor)->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void print_ratios(const kibench::RunTimes &runs) {
  std::printf("\nfeature following / full ray tracer at %u x %u rays a pixel (same scene, same binary)\n", kSupersample,
              kSupersample);
  for (KtInt32 n : {kOneThread, kEveryProcessor}) {
    // Rebuilds the names the library gives these runs, such as
    // "BM_FeatureFollowing/threads:-2/manual_time". A change to the argument name or to the manual
    // timing must be made here as well.
    const std::string arg = "/threads:" + std::to_string(n) + "/manual_time";
    const double a = runs.find("BM_FeatureFollowing" + arg), b = runs.find("BM_FullSupersampled" + arg);
    // Printed only when both runs gave a time. A value below 1 means feature following was faster:
    // 200 ms against 800 ms prints 0.250.
    if (a > 0 && b > 0) std::printf("  %-16s %6.3f\n", n == kOneThread ? "one thread" : "every processor", a / b);
  }
}

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  kibench::RunTimes reporter;
  // The reporter has to be handed in here, as print_ratios reads the times it collected.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  print_ratios(reporter);
  benchmark::Shutdown();
  return 0;
}
