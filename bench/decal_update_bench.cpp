// The update of 10^3 decals, each over a material of its own as its base, against the
// update of the same 10^3 materials without decals. Each round runs the materials'
// update call-backs; the decal round then runs each decal's, which rebuilds its two
// "decal" shaders and hands them the base's shaders. The ratio is decals-and-materials
// over materials.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <vector>

#include "ki_bench_sesman.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishclas.h"
#include "kishlite.h"
#include "kishslte.h"
#include "kiview.h"
#include "shaders/sn_shade.h"
#include "shading/sn_decal.h"
#include "shading/sn_shent.h"
#include "sn_entities.h"

namespace {

constexpr int kCount = 1000;

struct World {
  std::vector<_KtEntity *> materials, decals;

  World() {
    kibench::kernel();
    for (auto entry : {KiEntryDriver, KiEntryShaderDatabase, KiEntryShader, KiEntrySuperLiteShaders, KiEntryLiteShaders,
                       KiEntryClassicShaders, KiEntryGeometry, KiEntryView, KiEntryInterfaces, KiEntryKSAIO,
                       KiEntryObject})
      KiInstallModule(entry);
    KiSystemStart();
    kibench::sesman_units();
    ks_sn_notify_set_handler(nullptr, kibench::quiet);
    ks_sn_shade_initialise();
    ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob");
    ks_sn_shade_load_tables(0);
    ks_sn_mat_initialise();
    ks_sn_mat_update();
    ks_sn_texsp_initialise();
    ks_sn_decal_initialise();
    for (int i = 0; i < kCount; ++i) {
      _KtEntity *base = ks_sn_material_create("base", nullptr);
      materials.push_back(base);
      if (_KtEntity *d = ks_sn_decal_create("decal", base, nullptr, nullptr, nullptr)) decals.push_back(d);
    }
  }
};

World &world() {
  static World w;
  return w;
}

void update_all(const std::vector<_KtEntity *> &entities) {
  for (_KtEntity *e : entities) {
    auto update = sn_slot<KtEntityUpdateFunc>(e->item->entity_class, KI_ENTITY_CB_UPDATE);
    KtInt32 out = 0;
    benchmark::DoNotOptimize(update(e, e->item->data, 0, &out));
  }
}

void BM_MaterialsUpdate(benchmark::State &state) {
  World &w = world();
  for (auto _ : state) update_all(w.materials);
  state.counters["materials"] = double(w.materials.size());
}
BENCHMARK(BM_MaterialsUpdate)->Unit(benchmark::kMicrosecond);

void BM_DecalsOverMaterialsUpdate(benchmark::State &state) {
  World &w = world();
  if (w.decals.size() != size_t(kCount)) {
    state.SkipWithError("no decals: the decal shaders are missing");
    return;
  }
  for (auto _ : state) {
    update_all(w.materials);
    update_all(w.decals);
  }
  state.counters["decals"] = double(w.decals.size());
}
BENCHMARK(BM_DecalsOverMaterialsUpdate)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
