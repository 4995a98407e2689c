// The costs of the lite library's layers and the grid against their anchors, in the
// same binary:
// - "fog" per sample against "base" colour per sample: what the exponential and the
//   cut-off add to a shader that only passes its colour on;
// - the grid's expansion of a 10 x 10 x 10 and a 100 x 100 x 10 lattice against
//   making the same instances, each translated, in a plain loop: what the shader
//   adds to the instance creation it is made of.
// The ratios of each pair are printed after the runs.
#include <benchmark/benchmark.h>

#include <vector>

#include "ki_bench_kernel.h"
#include "ki_bench_ratios.h"
#include "ki_geom_expand.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishlite.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"

namespace {

constexpr int kBatch = 1 << 13;

// The lite library's modules with the polygons, the geometry started before the
// transforms, whose primitive property it declares.
void start() {
  kibench::kernel();
  KiInstallModule(KiEntryDriver);
  KiInstallModule(KiEntryShaderDatabase);
  KiInstallModule(KiEntryView);
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryTransforms);
  KiInstallModule(KiEntryPolygons);
  KiInstallModule(KiEntryShader);
  KiInstallModule(KiEntryInterfaces);
  KiInstallModule(KiEntrySuperLiteShaders);
  KiInstallModule(KiEntryLiteShaders);
  KiSystemStart();
}

struct Entry {
  KtShader *shader = nullptr;
  KtShaderExecuteFunc full = nullptr;
  KtShaderProto *proto = nullptr;
  void *data = nullptr;
  Entry(KtNat32 class_id, const char *name) {
    shader = KiShaderCreate(class_id, name);
    KiShaderReset(shader);
    _data f = ki::data_none();
    KiShaderGetEntry(shader, KI_SHADER_ENTRY_FULL, &f);
    full = reinterpret_cast<KtShaderExecuteFunc>(f.value.func);
    proto = KiShaderGetShaderPrototype(shader);
    data = KiShaderGetData(shader);
  }
};

struct Scene {
  Entry *fog = nullptr, *base = nullptr;
  std::vector<float> distances;
  Scene() {
    start();
    fog = new Entry(KI_SHADER_CLASS_FOREGROUND, "fog");
    base = new Entry(KI_SHADER_CLASS_COLOUR, "base");
    for (int i = 0; i < kBatch; ++i) distances.push_back(1 + 3000.0f * static_cast<float>(i) / kBatch);
  }
};
Scene &scene() {
  static Scene s;
  return s;
}

void shade_batch(benchmark::State &state, const Entry &e) {
  const Scene &sc = scene();
  KtShaderGlobals *g = KiShaderGetGlobals();
  KtColour in{0.2f, 0.4f, 0.6f};
  g->Ci = &in;
  for (auto _ : state) {
    float sum = 0;
    for (int i = 0; i < kBatch; ++i) {
      g->modI = sc.distances[i];
      g->Co = in;
      e.full(e.proto, g, e.data);
      sum += g->Co.r;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
void BM_Fog(benchmark::State &state) { shade_batch(state, *scene().fog); }
BENCHMARK(BM_Fog);
// The anchor: a colour shader that passes Ci on.
void BM_Base(benchmark::State &state) { shade_batch(state, *scene().base); }
BENCHMARK(BM_Base);

_data count(KtNat32 n) { return ki::data_nat32(n); }

// One expansion of an nx x ny x nz lattice of cubes; each iteration's lattice and
// instance are released outside the timing.
void BM_GridExpansion(benchmark::State &state) {
  scene();
  const auto nx = static_cast<KtNat32>(state.range(0)), ny = static_cast<KtNat32>(state.range(1)),
             nz = static_cast<KtNat32>(state.range(2));
  for (auto _ : state) {
    state.PauseTiming();
    Entry grid(KI_SHADER_CLASS_INTERFACE, "grid");
    const _data x = count(nx), y = count(ny), z = count(nz);
    KiShaderSetArg(grid.shader, "x repetitions", &x);
    KiShaderSetArg(grid.shader, "y repetitions", &y);
    KiShaderSetArg(grid.shader, "z repetitions", &z);
    KiShaderReset(grid.shader);
    state.ResumeTiming();
    grid.full(grid.proto, nullptr, grid.data);
    state.PauseTiming();
    _data g = ki::data_none();
    KiShaderGetArg(grid.shader, "kigeometry", &g);
    KiPrimitiveReferenceDestroy(static_cast<_pref *>(g.value.ptr), 1);
    KiShaderDestroy(grid.shader);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * nx * ny * nz);
}
BENCHMARK(BM_GridExpansion)->Args({10, 10, 10})->Args({100, 100, 10})->Unit(benchmark::kMillisecond);

// The anchor: the same number of instances of one primitive, each given its own
// translation, in a plain loop.
void BM_InstanceLoop(benchmark::State &state) {
  scene();
  const auto n = static_cast<std::size_t>(state.range(0) * state.range(1) * state.range(2));
  const KtNat32 code = KI_PROP_XFORM_TRANSFORM;
  KtPrim *unit = KiPrimitiveCreate(KiPrimTypeGetDefaultContents(KI_PRIM_TYPE_POLYGON), KI_PRIM_TYPE_POLYGON);
  std::vector<KtPrim *> made;
  made.reserve(n);
  for (auto _ : state) {
    for (std::size_t i = 0; i < n; ++i) {
      _pref *one = KiPrimitiveReferenceCreate(unit);
      KtPrim *p = KiPrimitiveCreateInstance(one);
      KiPrimitiveReferenceDestroy(one, 0);
      KiPrimitiveSetContents(p, KiContentsUnion(KiPrimitiveGetContents(p), 1, &code));
      KtTransform t = KiTransformCreate();
      const KtDoubleVector offset{static_cast<double>(i % 100), static_cast<double>(i / 100 % 100),
                                  static_cast<double>(i / 10000)};
      KiTransformTranslate(t, &offset);
      KiPrimitiveSetTransform(p, t);
      KiTransformDestroy(t);
      made.push_back(p);
    }
    state.PauseTiming();
    for (KtPrim *p : made) KiPrimitiveDestroy(p);
    made.clear();
    state.ResumeTiming();
  }
  KiPrimitiveDestroy(unit);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_InstanceLoop)->Args({10, 10, 10})->Args({100, 100, 10})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  return kibench::run_all(argc, argv, [](const kibench::RunTimes &runs) {
    kibench::print_ratios(runs, "ratios (same binary)",
                          {{"BM_Fog", "BM_Base"},
                           {"BM_GridExpansion/10/10/10", "BM_InstanceLoop/10/10/10"},
                           {"BM_GridExpansion/100/100/10", "BM_InstanceLoop/100/100/10"}});
  });
}
