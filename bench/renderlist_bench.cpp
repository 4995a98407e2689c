// Render-list generation for a scene of 100,000 instances (each with a
// translation of its own) of one mesh of 1,000 triangles, held by groups nested
// three deep (10 groups of 100 groups of 100 instances): the first request of the
// render list after the input list was set (flattening every group and instance
// into instances for the render list), and a later request of the same list (the
// refresh that hands the instances their materials again).
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_mesh.h"
#include "ki_support.hpp"
#include "kigeom.h"
#include "kixform.h"

namespace {

constexpr int kOuter = 10, kMiddle = 100, kInner = 100;  // 100,000 instances
constexpr int kColumns = 25, kRows = 20;                 // 1,000 triangles

_pref *list_of(const std::vector<KtPrim *> &prims) {
  _pref *l = nullptr;
  for (KtPrim *p : prims) l = KiPrimitiveReferenceAppend(l, KiPrimitiveReferenceCreate(p));
  return l;
}

KtPrim *make_mesh() {
  KtPrim *prim = kibench::grid_mesh(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_MESH), kColumns, kRows, true).prim;
  KiPolygonResetProperty(prim, nullptr, KI_POLY_PROPERTY_PLANE);
  KiPrimitiveResetProperty(prim, KI_PRIM_PROPERTY_BOUNDS);
  return prim;
}

struct Scene {
  KtPrim *mesh = nullptr;
  std::vector<KtPrim *> owned;
  _pref *input = nullptr;

  Scene() {
    kibench::kernel();
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryTransforms);
    KiSystemStart();
    mesh = make_mesh();
    _pref *only = list_of({mesh});
    std::vector<KtPrim *> outer;
    for (int i = 0; i < kOuter; ++i) {
      std::vector<KtPrim *> middle;
      for (int j = 0; j < kMiddle; ++j) {
        std::vector<KtPrim *> inner;
        for (int k = 0; k < kInner; ++k) {
          KtPrim *instance = KiPrimitiveCreateInstance(only);
          KtTransform t = KiTransformCreate();
          const KtDoubleVector at{30.0 * k, 30.0 * j, 30.0 * i};
          KiTransformTranslate(t, &at);
          KiPrimitiveSetTransform(instance, t);
          KiTransformDestroy(t);
          inner.push_back(instance);
        }
        _pref *l = list_of(inner);
        middle.push_back(KiPrimitiveCreateGroup(l));
        KiPrimitiveReferenceDestroy(l, 0);
        owned.insert(owned.end(), inner.begin(), inner.end());
      }
      _pref *l = list_of(middle);
      outer.push_back(KiPrimitiveCreateGroup(l));
      KiPrimitiveReferenceDestroy(l, 0);
      owned.insert(owned.end(), middle.begin(), middle.end());
    }
    owned.insert(owned.end(), outer.begin(), outer.end());
    KiPrimitiveReferenceDestroy(only, 0);
    input = list_of(outer);
  }
};

Scene &scene() {
  static Scene s;
  return s;
}

// The first request after the input list is set: the whole list is made.
void BM_RenderListGeneration(benchmark::State &state) {
  Scene &s = scene();
  size_t entries = 0;
  for (auto _ : state) {
    KiPrimitiveListSet(s.input);
    _pref *r = KiRenderPrimitiveListGet();
    benchmark::DoNotOptimize(r);
    state.PauseTiming();
    entries = 0;
    if (r) {
      _pref *n = r;
      do {
        ++entries;
        n = n->next;
      } while (n != r);
    }
    KiRenderPrimitiveListRelease();
    state.ResumeTiming();
  }
  if (entries != static_cast<size_t>(kOuter * kMiddle * kInner)) state.SkipWithError("wrong render list");
  state.SetItemsProcessed(state.iterations() * kOuter * kMiddle * kInner);
}
BENCHMARK(BM_RenderListGeneration)->Unit(benchmark::kMillisecond);

// A later request of a list that exists: it is refreshed, not made again.
void BM_RenderListRefresh(benchmark::State &state) {
  Scene &s = scene();
  KiPrimitiveListSet(s.input);
  _pref *first = KiRenderPrimitiveListGet();
  for (auto _ : state) {
    _pref *r = KiRenderPrimitiveListGet();
    benchmark::DoNotOptimize(r);
    KiRenderPrimitiveListRelease();
    if (r != first) state.SkipWithError("the render list was made again");
  }
  KiRenderPrimitiveListRelease();
  state.SetItemsProcessed(state.iterations() * kOuter * kMiddle * kInner);
}
BENCHMARK(BM_RenderListRefresh)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
