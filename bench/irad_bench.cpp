// The irradiance cache: sphere-store lookups on 10^5 samples against a brute-force scan
// of the same spheres; GetIrradiance on eight threads against one on a filled cache;
// and the rays of 500-ray hemispheres (468 traced) through the ray-trace core against
// Embree 3's rtcIntersect1 on the same rays in the same program.

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "ic_internal.h"
#include "ki_bench_kernel.h"
#include "ki_bench_spheres.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kiirad.h"
#include "kiitface.h"
#include "kimultit.h"
#include "kipoly.h"
#include "kiraycor.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "kixform.h"

namespace {

// Half the side of the cube that sphere samples, lookup queries and hemisphere centres are drawn
// from, so coordinates run from -50 to 50.
constexpr double kExtent = 50.0;

// Drops each diagnostic. System sets it before the modules are installed, so their start-up
// messages are dropped as well.
KtStatus quiet(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

// Spheres of about 10^5 triangles for the rays (the same triangles in Embree), and
// the kernel around them.
struct System {
  kibench::Spheres scene;

  System() {
    // The kernel's static finishes construction inside this constructor, so it is destroyed after
    // System at exit.
    kibench::kernel();
    KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet));
    for (KtModuleEntry e : {KiEntryMultiThread, KiEntryShaderDatabase, KiEntryView, KiEntryGeometry,
                            KiEntryTransforms, KiEntryPolygons, KiEntryShader, KiEntryInterfaces,
                            KiEntryRayTraceCore, KiEntryIrad})
      KiInstallModule(e);
    KiSystemStart();
    const KtPoint from{0, 0, 200}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40.0);
    KiViewSetResolution(nullptr, 256, 256, 1.0);
    KiViewEvaluate(nullptr);
    kibench::make_spheres(scene, 100000, kExtent);
    KiPrimitiveListSet(scene.list);
    kibench::build_embree(scene);
  }
};

System &sys() {
  static System s;
  return s;
}

/* ---- sphere store against a brute-force scan ---------------------------------------------------------------------- */

struct Spheres {
  // The store and `all` hold the same sample pointers, so the lookup and the scan work on
  // identical spheres.
  ic::KcSphereStore *store = nullptr;
  std::vector<ic::KcIrradianceSample *> all;
  std::vector<std::array<KtFloat, 3>> queries;
  Spheres() {
    sys();
    store = ic::KcSphereStore::Create();
    // The fixed seed repeats the same spheres and queries in every run. With 10^5 spheres in a
    // volume of 10^6 and a mean cubed radius of about 4.25, a query away from the border lies
    // inside about 1.8 spheres on average.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(-kExtent, kExtent), radius(0.2f, 2.5f);
    for (int i = 0; i < 100000; ++i) {
      ic::KcIrradianceSample *s = ic::KcIrradianceSample::Create();
      s->position[0] = place(random);
      s->position[1] = place(random);
      s->position[2] = place(random);
      s->radius = radius(random);
      store->AddSphere(s);
      all.push_back(s);
    }
    // The count must stay a power of two, because the benchmarks wrap their query index with &
    // 4095: query 4096 is query 0 again.
    for (int i = 0; i < 4096; ++i) queries.push_back({place(random), place(random), place(random)});
  }
};

Spheres &spheres() {
  static Spheres s;
  return s;
}

void BM_SphereStoreLookUp(benchmark::State &state) {
  Spheres &s = spheres();
  ic::KcNeighbours *n = ic::context()->neighbours;
  size_t q = 0, found = 0;
  for (auto _ : state) {
    // The one neighbour list is reused for every query, so it is emptied first; otherwise Count()
    // would include the neighbours of earlier queries.
    n->Empty();
    s.store->LookUp(s.queries[q++ & 4095].data(), nullptr, nullptr, n);
    found += static_cast<size_t>(n->Count());
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SphereStoreLookUp);

// Tests every sample for each query, in the same query order as the store benchmark. An item is
// one query in both, so their item rates compare directly.
void BM_SphereBruteForceScan(benchmark::State &state) {
  Spheres &s = spheres();
  size_t q = 0, found = 0;
  for (auto _ : state) {
    const KtFloat *p = s.queries[q++ & 4095].data();
    for (const ic::KcIrradianceSample *x : s.all) found += x->Contains(p);
  }
  benchmark::DoNotOptimize(found);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SphereBruteForceScan);

/* ---- GetIrradiance on several threads ---------------------------------------------------------------------------- */

KtStatus sky(const KtPoint *, const KtVector *d, KtFloat max_distance, struct _KtPolygon *, void *,
             struct _KtShader *, KtNat32, KtFloat *distance, KtColour *radiance) {
  *radiance = KtColour{d->z > 0 ? d->z : 0, 0.5f, 0.25f};
  *distance = max_distance;
  return 0;
}

KcIrradianceCache *filled_cache() {
  static KcIrradianceCache *cache = [] {
    sys();
    // Rays are answered by `sky`, which looks at no geometry: it reports max_distance and a
    // radiance that depends only on the direction. Filling the cache therefore costs no ray
    // tracing.
    KcIrradianceCache *c = KiIrradianceCacheCreate(1, sky);
    ks_ic_cache_set_num_fg_samples(c, 30);
    ks_ic_cache_set_min_radius(c, 1);
    ks_ic_cache_set_max_radius(c, 4);
    ks_ic_cache_set_num_i_samples(c, 1);
    // A plane z = 0 covered with samples.
    std::mt19937 random(2);
    std::uniform_real_distribution<float> place(-kExtent, kExtent);
    const KtVector n{0, 0, 1};
    // The queries themselves fill the cache. 40,000 points on a 100 x 100 plane are 4 per unit
    // area, or about 12 within the minimum radius of 1.
    for (int i = 0; i < 40000; ++i) {
      const KtPoint p{place(random), place(random), 0};
      KtColour e;
      // The polygon is a non-null marker with no object behind it, so nothing reached from here
      // may dereference it; `sky` ignores it.
      KsIrradianceCacheGetIrradiance(c, &p, &n, &n, &n, reinterpret_cast<struct _KtPolygon *>(1), &e, nullptr);
    }
    return c;
  }();
  return cache;
}

// One kernel thread's share of a run: its own context copies (neighbour list and
// generator), then `count` queries at random points of the covered plane.
struct Share {
  KcIrradianceCache *cache;
  unsigned seed;
  int count;
};

void queries(void *argument) {
  const Share &w = *static_cast<Share *>(argument);
  KiContextCopy();
  std::mt19937 random(w.seed);
  // Stays 5 inside the covered plane, more than the maximum radius of 4, so queries keep away from
  // the border where samples lie on one side only.
  std::uniform_real_distribution<float> place(-kExtent + 5, kExtent - 5);
  const KtVector n{0, 0, 1};
  for (int i = 0; i < w.count; ++i) {
    const KtPoint p{place(random), place(random), 0};
    KtColour e;
    KsIrradianceCacheGetIrradiance(w.cache, &p, &n, &n, &n, reinterpret_cast<struct _KtPolygon *>(1), &e, nullptr);
    benchmark::DoNotOptimize(e);
  }
  // Pairs with KiContextCopy and has to run on this same thread, after its last query.
  KiContextDestroy();
}

// Queries on state.range(0) kernel threads at once (the module's per-thread contexts
// exist only on the kernel's threads).
void BM_GetIrradiance(benchmark::State &state) {
  // Fetched before the timed loop, so the cost of filling the cache is not measured.
  KcIrradianceCache *c = filled_cache();
  const int threads = static_cast<int>(state.range(0));
  constexpr int kPerThread = 4000;
  // Runs on across iterations: eight threads use seeds 1 to 8, then 9 to 16, so no share repeats
  // another's sequence.
  unsigned seed = 1;
  for (auto _ : state) {
    std::vector<Share> shares;
    for (int t = 0; t < threads; ++t) shares.push_back(Share{c, seed++, kPerThread});
    std::vector<KtThread> running;
    // Each thread gets the address of its Share, so the vector must be complete before the first
    // thread starts; growing it later could move the elements. The joins below keep it alive until
    // the threads are done.
    for (Share &w : shares) running.push_back(KiThreadCreate(queries, &w, nullptr));
    for (KtThread t : running)
      if (t) KiThreadJoin(t, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * threads * kPerThread);
}
// Real time is needed because the work happens on other threads, which the calling thread's CPU
// time leaves out.
BENCHMARK(BM_GetIrradiance)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

/* ---- hemisphere rays: the core against Embree --------------------------------------------------------------------- */

KtStatus core_ray(const KtPoint *o, const KtVector *d, KtFloat max_distance, struct _KtPolygon *exclude, void *,
                  struct _KtShader *, KtNat32, KtFloat *distance, KtColour *radiance) {
  *distance = KiRayTraceVisibility(o, d, 0.0, max_distance, exclude)
                  ? static_cast<KtFloat>(KiRayTraceIntersectDistance())
                  : max_distance;
  *radiance = KtColour{1, 1, 1};
  return 0;
}

// Keeps the contract of `core_ray`: the hit distance, or max_distance on a miss, and constant
// white, so the two differ in the intersection alone.
KtStatus embree_ray(const KtPoint *o, const KtVector *d, KtFloat max_distance, struct _KtPolygon *, void *,
                    struct _KtShader *, KtNat32, KtFloat *distance, KtColour *radiance) {
  RTCIntersectContext context;
  rtcInitIntersectContext(&context);
  RTCRayHit rh{};
  rh.ray.org_x = o->x;
  rh.ray.org_y = o->y;
  rh.ray.org_z = o->z;
  rh.ray.dir_x = d->x;
  rh.ray.dir_y = d->y;
  rh.ray.dir_z = d->z;
  rh.ray.tnear = 0;
  rh.ray.tfar = max_distance;
  rh.ray.mask = ~0u;
  // Embree writes the hit only when it finds one, so this preset is how a miss is recognised
  // afterwards. On a hit it also shortens tfar to the hit distance.
  rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
  rtcIntersect1(sys().scene.embree, &context, &rh);
  *distance = rh.hit.geomID != RTC_INVALID_GEOMETRY_ID ? rh.ray.tfar : max_distance;
  *radiance = KtColour{1, 1, 1};
  return 0;
}

void hemispheres(benchmark::State &state, KtICRayFunc ray) {
  sys();
  ic::KcHemisphereSampling *h = ic::KcHemisphereSampling::Create(500);
  // Longer than the diagonal of the cube, about 173, so a ray from any centre can cross all of it.
  h->max_ray_length = 200;
  // Reseeded on each call, so both ray benchmarks draw the same sequence of centres and normals.
  std::mt19937 random(3);
  std::uniform_real_distribution<float> place(-kExtent, kExtent);
  std::normal_distribution<float> normal;
  ic::Context *ctx = ic::context();
  for (auto _ : state) {
    const KtFloat p[3] = {place(random), place(random), place(random)};
    const KtFloat n[3] = {normal(random), normal(random), normal(random) + 0.01f};
    h->Populate(ctx, p, n, n, reinterpret_cast<struct _KtPolygon *>(1), nullptr, ray);
  }
  // Counts the M x N rays of the actual grid, 468, not the 500 asked for; read before `h` is
  // destroyed.
  state.SetItemsProcessed(state.iterations() * h->M * h->N);  // rays
  ic::KcHemisphereSampling::Destroy(h);
}

// The warm-up refines the lazy octree, as a render's first rays would.
void BM_HemisphereRaysCore(benchmark::State &state) { hemispheres(state, core_ray); }
BENCHMARK(BM_HemisphereRaysCore)->MinWarmUpTime(1.0);

void BM_HemisphereRaysEmbree(benchmark::State &state) { hemispheres(state, embree_ray); }
BENCHMARK(BM_HemisphereRaysEmbree);

}  // namespace

// The fixtures are built on first use, so a filtered run sets up only what its benchmarks touch.
BENCHMARK_MAIN();
