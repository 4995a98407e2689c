// The ray-trace core's queries in rays per second, against Embree 3 on the same
// triangles and the same rays in the same program: nearest hits (KiRayTraceVisibility
// against rtcIntersect1) and shadow occlusion (KsRayTraceShadow against rtcOccluded1),
// for camera rays and random rays, on one thread and on eight (each of the core's
// threads with its own octree, refined by a first pass that is not timed), over scenes
// of 10^5 and 10^6 triangles. The octree's creation with one camera pass's lazy
// refinement is timed against rtcCommitScene, and the memory each build keeps is
// measured; so is a stack of 5,000 and 20,000 copies of one triangle, each a
// primitive of its own (a model whose instances all land in one place), made and hit
// by every 64th camera ray. After the runs the ratios of time and of memory are
// printed.

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_bench_spheres.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiitface.h"
#include "kimultit.h"
#include "kipoly.h"
#include "kiraycor.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "kixform.h"

namespace {

constexpr int kRays = 1 << 18;  // 512 x 512 camera rays, as many random rays
constexpr int kSide = 512;
constexpr double kExtent = 50.0;

struct Ray {
  float o[3], d[3];
  float tmax;  // the shadow queries' end
};

// Spheres of about a thousand triangles each, with the camera and random rays.
struct Scene : kibench::Spheres {
  std::vector<Ray> camera, random;
};

void make_rays(Scene &s) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> inside(-kExtent, kExtent);
  std::normal_distribution<double> normal;
  // A pinhole camera outside the cube looking at its centre.
  const double eye[3] = {0.3 * kExtent, 0.4 * kExtent, 3.0 * kExtent};
  double f[3] = {-eye[0], -eye[1], -eye[2]};
  const double lf = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
  for (double &x : f) x /= lf;
  double right[3] = {-f[2], 0, f[0]};  // f x (0, 1, 0)
  const double lr = std::sqrt(right[0] * right[0] + right[2] * right[2]);
  for (double &x : right) x /= lr;
  const double up[3] = {right[1] * f[2] - right[2] * f[1], right[2] * f[0] - right[0] * f[2],
                        right[0] * f[1] - right[1] * f[0]};
  constexpr double kTan = 0.4;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const double px = ((x + 0.5) / kSide * 2 - 1) * kTan, py = ((y + 0.5) / kSide * 2 - 1) * kTan;
      double d[3];
      for (int a = 0; a < 3; ++a) d[a] = f[a] + px * right[a] + py * up[a];
      const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      Ray r{};
      for (int a = 0; a < 3; ++a) {
        r.o[a] = static_cast<float>(eye[a]);
        r.d[a] = static_cast<float>(d[a] / l);
      }
      r.tmax = static_cast<float>(lf);  // as far as the centre
      s.camera.push_back(r);
    }
  for (int i = 0; i < kRays; ++i) {
    double d[3] = {normal(random), normal(random), normal(random)};
    const double l = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    Ray r{};
    for (int a = 0; a < 3; ++a) {
      r.o[a] = static_cast<float>(inside(random));
      r.d[a] = static_cast<float>(d[a] / l);
    }
    r.tmax = static_cast<float>(std::uniform_real_distribution<double>(0, kExtent)(random));
    s.random.push_back(r);
  }
}

KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

struct System {
  System() {
    kibench::kernel();
    KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));  // the modules' start-up notes
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryRayTraceCore);
    KiSystemStart();
    const KtPoint from{0, 0, 200}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0);
    KiViewSetResolution(nullptr, kSide, kSide, 1.0);
    KiViewEvaluate(nullptr);
  }
};

System &system_up() {
  static System s;
  return s;
}

Scene *g_current = nullptr;
KtNat32 g_current_triangles = 0;
void end_worker_ray_tracers();

Scene &make_current(Scene &s) {
  if (g_current != &s) {
    // Every thread's octree belongs to the scene before.
    end_worker_ray_tracers();
    KiRayTraceTerminate();
    KiPrimitiveListSet(s.list);
    g_current = &s;
    g_current_triangles = static_cast<KtNat32>(s.triangles.size() / 3);
  }
  return s;
}

// The scene of about `triangles` triangles, made the current one.
Scene &scene(KtNat32 triangles) {
  static std::map<KtNat32, Scene *> scenes;
  system_up();
  Scene *&s = scenes[triangles];
  if (!s) {
    s = new Scene;
    kibench::make_spheres(*s, triangles, kExtent);
    make_rays(*s);
    kibench::build_embree(*s);
  }
  return make_current(*s);
}

// `copies` copies of one triangle across the middle of the cube, made the current scene.
Scene &stack(KtNat32 copies) {
  static std::map<KtNat32, Scene *> stacks;
  system_up();
  Scene *&s = stacks[copies];
  if (!s) {
    s = new Scene;
    const float h = static_cast<float>(0.6 * kExtent);
    const float corner[9] = {-h, -h, 0, h, -h, 0, 0, h, 0};
    const KtNat32 code = KI_VERT_PROPERTY_WORLD;
    const _data value = ki::data_ptr(corner);
    for (KtNat32 k = 0; k < copies; ++k) {
      const auto base = static_cast<unsigned>(s->vertices.size() / 3);
      s->vertices.insert(s->vertices.end(), corner, corner + 9);
      s->triangles.insert(s->triangles.end(), {base, base + 1, base + 2});
      KtPrim *p = KiPrimitiveCreatePolygon(3, 1, &code, &value);
      KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
      KiPrimitiveSetSidedness(p, 0);
      s->prims.push_back(p);
    }
    s->list = KiPrimitiveListCreate(static_cast<KtNat32>(s->prims.size()), s->prims.data());
    make_rays(*s);
    std::vector<Ray> some;
    for (size_t i = 0; i < s->camera.size(); i += 64) some.push_back(s->camera[i]);
    s->camera = std::move(some);
    kibench::build_embree(*s);
  }
  return make_current(*s);
}

/* ---- the queries ------------------------------------------------------------------------------------------ */

enum Engine { kCore = 0, kEmbree = 1 };
enum Query { kNearest = 0, kShadow = 1 };

// Traces rays [first, last); answers the hits.
long trace(const Scene &s, const std::vector<Ray> &rays, size_t first, size_t last, Engine engine, Query query) {
  long hits = 0;
  if (engine == kCore) {
    for (size_t i = first; i < last; ++i) {
      const Ray &r = rays[i];
      const KtPoint o{r.o[0], r.o[1], r.o[2]};
      const KtVector d{r.d[0], r.d[1], r.d[2]};
      if (query == kNearest)
        hits += KiRayTraceVisibility(&o, &d, 0.0, 1e20, nullptr) != nullptr;
      else
        hits += KsRayTraceShadow(&o, &d, 0.0, r.tmax, nullptr) != 0.0f;
    }
    return hits;
  }
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  for (size_t i = first; i < last; ++i) {
    const Ray &r = rays[i];
    if (query == kNearest) {
      RTCRayHit h{};
      h.ray.org_x = r.o[0], h.ray.org_y = r.o[1], h.ray.org_z = r.o[2];
      h.ray.dir_x = r.d[0], h.ray.dir_y = r.d[1], h.ray.dir_z = r.d[2];
      h.ray.tnear = 0, h.ray.tfar = 1e20f, h.ray.mask = 0xFFFFFFFFu;
      h.hit.geomID = RTC_INVALID_GEOMETRY_ID;
      rtcIntersect1(s.embree, &context, &h);
      hits += h.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    } else {
      RTCRay q{};
      q.org_x = r.o[0], q.org_y = r.o[1], q.org_z = r.o[2];
      q.dir_x = r.d[0], q.dir_y = r.d[1], q.dir_z = r.d[2];
      q.tnear = 0, q.tfar = r.tmax, q.mask = 0xFFFFFFFFu;
      rtcOccluded1(s.embree, &context, &q);
      hits += q.tfar < 0;
    }
  }
  return hits;
}

// Eight kernel threads with copies of the module contexts, kept for the program.
class Pool {
 public:
  static constexpr int kThreads = 8;
  static Pool &get() {
    static Pool p;
    made() = true;
    return p;
  }
  static bool &made() {
    static bool m = false;
    return m;
  }
  // Ends the threads (their ray tracers and context copies first).
  void stop() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      ++round_;
    }
    wake_.notify_all();
    for (KtThread t : threads_) KiThreadJoin(t, nullptr);
    threads_.clear();
  }
  // Runs job(k) on every thread and waits for all.
  void run(const std::function<void(int)> &job) {
    std::unique_lock<std::mutex> hold(lock_);
    job_ = &job;
    done_ = 0;
    ++round_;
    wake_.notify_all();
    finished_.wait(hold, [&] { return done_ == kThreads; });
  }

 private:
  Pool() {
    for (int k = 0; k < kThreads; ++k) {
      args_[k] = {this, k};
      threads_.push_back(KiThreadCreate(&Pool::body, &args_[k], nullptr));
    }
  }
  struct Arg {
    Pool *pool;
    int index;
  };
  static void body(void *a) {
    auto *arg = static_cast<Arg *>(a);
    Pool &p = *arg->pool;
    KiContextCopy();
    unsigned seen = 0;
    for (;;) {
      const std::function<void(int)> *job;
      {
        std::unique_lock<std::mutex> hold(p.lock_);
        p.wake_.wait(hold, [&] { return p.round_ != seen; });
        seen = p.round_;
        job = p.job_;
        if (p.stopping_) break;
      }
      (*job)(arg->index);
      std::lock_guard<std::mutex> hold(p.lock_);
      if (++p.done_ == kThreads) p.finished_.notify_all();
    }
    KiRayTraceTerminate();
    KiContextDestroy();
  }
  std::mutex lock_;
  std::condition_variable wake_, finished_;
  const std::function<void(int)> *job_ = nullptr;
  unsigned round_ = 0;
  int done_ = 0;
  bool stopping_ = false;
  Arg args_[kThreads];
  std::vector<KtThread> threads_;
};

void end_worker_ray_tracers() {
  if (Pool::made()) Pool::get().run([](int) { KiRayTraceTerminate(); });
}

void BM_Rays(benchmark::State &state) {
  const auto triangles = static_cast<KtNat32>(state.range(0));
  const bool camera = state.range(1) == 0;
  const auto query = static_cast<Query>(state.range(2));
  const int threads = static_cast<int>(state.range(3));
  const auto engine = static_cast<Engine>(state.range(4));
  Scene &s = scene(triangles);
  const std::vector<Ray> &rays = camera ? s.camera : s.random;
  const size_t n = rays.size();
  std::atomic<long> hits{0};
  auto pass = [&] {
    if (threads == 1) {
      hits = trace(s, rays, 0, n, engine, query);
      return;
    }
    Pool::get().run([&](int k) {
      const size_t a = n * static_cast<size_t>(k) / Pool::kThreads, b = n * static_cast<size_t>(k + 1) / Pool::kThreads;
      hits += trace(s, rays, a, b, engine, query);
    });
  };
  pass();  // the core's octrees are refined by a first pass
  for (auto _ : state) {
    hits = 0;
    const auto t0 = std::chrono::steady_clock::now();
    pass();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
  state.counters["rays/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
  state.counters["hit fraction"] = static_cast<double>(hits.load()) / static_cast<double>(n);
  state.counters["triangles"] = g_current_triangles;
}

// The heap bytes in use (the core allocates from the C library's heap).
double heap_in_use() {
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks) + static_cast<double>(m.hblkhd);
}

// The bytes Embree's device holds, as its memory monitor reports them.
std::atomic<std::int64_t> g_embree_bytes{0};
bool embree_monitor(void *, ssize_t bytes, bool) {
  g_embree_bytes += bytes;
  return true;
}

// What each build keeps, by triangles and engine, for the memory ratios.
std::map<std::pair<KtNat32, int>, double> g_build_bytes;

// The core's octree made again and refined by one camera pass, against Embree's
// scene build; each with the memory its structure keeps afterwards: the heap the
// core's octree and polygon table hold, and what Embree's device holds but for the
// triangles' own vertex and index buffers.
void BM_Build(benchmark::State &state) {
  const auto triangles = static_cast<KtNat32>(state.range(0));
  const auto engine = static_cast<Engine>(state.range(1));
  Scene &s = scene(triangles);
  if (engine == kEmbree) rtcSetDeviceMemoryMonitorFunction(s.device, embree_monitor, nullptr);
  double bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (engine == kCore) {
      KiRayTraceTerminate();
      const double before = heap_in_use();
      KiRayTraceInitialise();
      benchmark::DoNotOptimize(trace(s, s.camera, 0, s.camera.size(), kCore, kNearest));
      bytes = heap_in_use() - before;
    } else {
      rtcReleaseScene(s.embree);
      s.embree = nullptr;
      g_embree_bytes = 0;
      kibench::build_embree(s);
      const double buffers = sizeof(float) * static_cast<double>(s.vertices.size() + s.triangles.size());
      bytes = static_cast<double>(g_embree_bytes.load()) - buffers;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  if (engine == kEmbree) rtcSetDeviceMemoryMonitorFunction(s.device, nullptr, nullptr);
  g_build_bytes[{triangles, engine}] = bytes;
  state.counters["triangles"] = g_current_triangles;
  state.counters["MB"] = bytes / (1 << 20);
  state.counters["bytes/triangle"] = bytes / g_current_triangles;
}

// The stack's structure made and its rays traced: the core's octree from nothing (the
// rays refine it) against Embree's build and the same rays.
void BM_OnePlace(benchmark::State &state) {
  const auto copies = static_cast<KtNat32>(state.range(0));
  const auto engine = static_cast<Engine>(state.range(1));
  Scene &s = stack(copies);
  long hits = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (engine == kCore) {
      KiRayTraceTerminate();
      KiRayTraceInitialise();
    } else {
      kibench::build_embree(s);
    }
    hits = trace(s, s.camera, 0, s.camera.size(), engine, kNearest);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  state.counters["hit fraction"] = static_cast<double>(hits) / static_cast<double>(s.camera.size());
}

void print_memory_ratios() {
  std::printf("\ncore memory / Embree memory, same triangles (the build's structure):\n");
  for (const auto &[key, bytes] : g_build_bytes) {
    if (key.second != kCore) continue;
    const auto e = g_build_bytes.find({key.first, kEmbree});
    if (e != g_build_bytes.end() && e->second > 0)
      std::printf("  BM_Build/triangles:%-10u %8.2f\n", key.first, bytes / e->second);
  }
}

void rays_arguments(benchmark::internal::Benchmark *b) {
  for (int triangles : {100000, 1000000})
    for (int camera : {0, 1})
      for (int query : {kNearest, kShadow})
        for (int threads : {1, 8})
          for (int engine : {kCore, kEmbree}) b->Args({triangles, camera, query, threads, engine});
  b->ArgNames({"triangles", "random", "shadow", "threads", "embree"});
}

BENCHMARK(BM_Rays)->Apply(rays_arguments)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePlace)
    ->ArgsProduct({{5000, 20000}, {kCore, kEmbree}})
    ->ArgNames({"copies", "embree"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_Build)
    ->ArgsProduct({{100000, 1000000}, {kCore, kEmbree}})
    ->ArgNames({"triangles", "embree"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  kibench::EmbreeRatios reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print("core time / Embree time, same triangles and rays:", 70);
  print_memory_ratios();
  if (Pool::made()) Pool::get().stop();
  KiRayTraceTerminate();
  benchmark::Shutdown();
  return 0;
}
