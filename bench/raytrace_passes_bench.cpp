// The ray-traced images at 1024 x 768: the preview (one ray through each pixel centre)
// and the full ray tracer (the pixel corners and the edges' sub-samples), on 1, 2, 4
// and 8 threads, over scenes of 10^5 and 10^6 triangles (spheres in a cube before a
// backdrop, so that every eye ray hits a surface), shaded by the basic library's
// default material into a driver that takes the rows. Each image's wall time
// includes the workers' octrees, built as the rays reach them. Beside each, Embree 3
// traces the same eye rays (recorded from one untimed image) with rtcIntersect1 on as
// many threads, in the same program; after the runs the ratios are printed.

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_rows.h"
#include "ki_bench_ratios.h"
#include "ki_bench_spheres.h"
#include "ki_pipeline.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kiitface.h"
#include "kimultit.h"
#include "kiraycor.h"
#include "kirayful.h"
#include "kirayshw.h"
#include "kirenstd.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace {

constexpr KtNat32 kWidth = 1024, kHeight = 768;
constexpr double kExtent = 50.0;

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

struct System {
  System() {
    kibench::kernel();
    KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));  // the modules' start-up notes
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    for (KtModuleEntry e : {KiEntryMultiThread, KiEntryShaderDatabase, KiEntryView, KiEntryGeometry,
                            KiEntryTransforms, KiEntryPolygons, KiEntryShader, KiEntryInterfaces,
                            KiEntryRayTraceCore, KiEntryRayTraceShadows, KiEntryRayTraceFull,
                            KiEntryStandardRenderer, KiEntrySuperLiteShaders})
      KiInstallModule(e);
    KiSystemStart();
    driver = KiDriverCreate(kibench::counting_rows_driver);
    KiDriverSet(driver);
    // A pinhole camera outside the cube looking at its centre.
    const KtPoint from{static_cast<float>(0.3 * kExtent), static_cast<float>(0.4 * kExtent),
                       static_cast<float>(3.0 * kExtent)},
        to{0, 0, 0};
    const KtVector up{0, 1, 0};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0);
    KiViewSetResolution(nullptr, kWidth, kHeight, 1.0);
    KiViewSetClipping(nullptr, 1.0, 1000 * kExtent);
    KiViewEvaluate(nullptr);
  }
  _KtDriver *driver = nullptr;
};

System &system_up() {
  static System s;
  return s;
}

// A recorded eye ray.
struct Ray {
  float o[3], d[3];
};

// Records the eye rays of one image: every eye sample begins on a hit (the backdrop
// sees to that), when the thread's globals hold the ray.
std::mutex g_record_lock;
std::vector<Ray> *g_recording = nullptr;
KtStatus record_ray(void *, KtNat32, void *) {
  const KtShaderGlobals *g = KiShaderGetGlobals();
  const Ray r{{g->E.x, g->E.y, g->E.z}, {g->unitI.x, g->unitI.y, g->unitI.z}};
  std::lock_guard<std::mutex> hold(g_record_lock);
  if (g_recording) g_recording->push_back(r);
  return 0;
}

struct Scene : kibench::Spheres {
  std::map<KtNat32, std::vector<Ray>> rays;  // by process
};

void set_threads(int n) {
  _data v = ki::data_int32(n == 1 ? -2 : n);  // -2: no workers, the caller traces
  KiControlSet(KI_CONTROL_MULTITHREAD_THREADS, &v);
}

Scene &scene(KtNat32 triangles) {
  static std::map<KtNat32, Scene *> scenes;
  static Scene *current = nullptr;
  system_up();
  Scene *&s = scenes[triangles];
  if (!s) {
    s = new Scene;
    kibench::make_spheres(*s, triangles, kExtent, true);
    kibench::build_embree(*s);
  }
  if (current != s) {
    KiRayTraceTerminate();
    KiPrimitiveListSet(s->list);
    current = s;
  }
  return *s;
}

// The eye rays of the process's image, recorded from one image on one thread.
const std::vector<Ray> &rays_of(Scene &s, KtNat32 process) {
  std::vector<Ray> &rays = s.rays[process];
  if (!rays.empty()) return rays;
  KtEventHandler *h = KiEventHandlerCreate();
  KiEventHandlerCallBackSet(h, KI_EVENT_FRONT_SAMPLE_BEGIN, record_ray);
  KiEventHandlerRegister(h);
  set_threads(1);
  g_recording = &rays;
  KiExecute(process);
  g_recording = nullptr;
  KiEventHandlerUnregister(h);
  KiEventHandlerDestroy(h);
  return rays;
}

long embree_trace(const Scene &s, const std::vector<Ray> &rays, size_t first, size_t last) {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  long hits = 0;
  for (size_t i = first; i < last; ++i) {
    const Ray &r = rays[i];
    RTCRayHit h{};
    h.ray.org_x = r.o[0], h.ray.org_y = r.o[1], h.ray.org_z = r.o[2];
    h.ray.dir_x = r.d[0], h.ray.dir_y = r.d[1], h.ray.dir_z = r.d[2];
    h.ray.tnear = 0, h.ray.tfar = 1e20f, h.ray.mask = 0xFFFFFFFFu;
    h.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(s.embree, &context, &h);
    hits += h.hit.geomID != RTC_INVALID_GEOMETRY_ID;
  }
  return hits;
}

void BM_Image(benchmark::State &state) {
  const auto triangles = static_cast<KtNat32>(state.range(0));
  const KtNat32 process = state.range(1) ? KI_PROCESS_RT_FULL : KI_PROCESS_RT_PREVIEW;
  const int threads = static_cast<int>(state.range(2));
  const bool embree = state.range(3) != 0;
  Scene &s = scene(triangles);
  const std::vector<Ray> &rays = rays_of(s, process);
  std::atomic<long> hits{0};
  set_threads(threads);
  for (auto _ : state) {
    kibench::g_rows_taken = 0;
    hits = 0;
    const auto t0 = std::chrono::steady_clock::now();
    if (!embree) {
      if (KiExecute(process) != 0) state.SkipWithError("the image failed");
    } else {
      std::vector<std::thread> pool;
      const size_t n = rays.size();
      for (int k = 0; k < threads; ++k)
        pool.emplace_back([&, k] {
          hits += embree_trace(s, rays, n * static_cast<size_t>(k) / threads, n * static_cast<size_t>(k + 1) / threads);
        });
      for (std::thread &t : pool) t.join();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  set_threads(1);
  state.counters["rays/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(rays.size()),
                         benchmark::Counter::kIsRate);
  state.counters["rays"] = static_cast<double>(rays.size());
  if (!embree) state.counters["rows"] = static_cast<double>(kibench::g_rows_taken.load());
  state.counters["triangles"] = static_cast<double>(s.triangles.size() / 3);
}

BENCHMARK(BM_Image)
    ->ArgsProduct({{100000, 1000000}, {0, 1}, {1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"triangles", "full", "threads", "embree"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  kibench::EmbreeRatios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print("image time / Embree time for the same eye rays:", 60);
  KiRayTraceTerminate();
  benchmark::Shutdown();
  return 0;
}
