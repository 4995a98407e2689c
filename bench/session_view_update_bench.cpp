// One update of a session view of 10^3 to 10^6 quads whose renderer does nothing:
// the view unchanged since its last update, and with one material changed (the
// material class's modification stamp moved, so every primitive of the list is
// brought up to date), against one KiPrimitiveReferenceCopy of the view's list. And
// the interrupt check a renderer polls through the driver while an interruption
// stands, against a bare atomic load.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "ki_bench_sesman.h"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kiview.h"
#include "api/sn_controls.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"

namespace {

double smallest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

using kibench::no_renderer;
using kibench::quiet;
using kibench::quiet_driver;

// The four classes whose modification stamps an update compares.
constexpr KtNat32 kStampedClasses[] = {3, 15, 13, 16};

struct World {
  _KtEntity *session = nullptr, *entity = nullptr;
  KtSessionViewData *view = nullptr;
  _KtDriver *driver = nullptr;
  KtEntityClass *material = nullptr;
  KtNat32 stamp = 10;

  World() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(no_renderer);
    KiSystemStart();
    kibench::sesman_units();
    ks_sn_notify_set_handler(nullptr, quiet);  // the application says nothing
    ks_sn_controls_initialise();
    ks_sn_view_initialise();
    ks_sn_view_update();
    for (KtNat32 type : kStampedClasses) {
      KtEntityClass *c = ks_sn_entity_type_get_class(type);
      if (!c) c = ks_sn_entity_class_create("stamped", type);
      if (type == 3) material = c;
    }
    session = ks_sn_session_create("S", nullptr);
    ks_sn_session_set(session);
    driver = KiDriverCreate(quiet_driver);
    KiDriverSet(driver);
    entity = ks_sn_session_view_create(ks_sn_string_get_constant("view"), session, nullptr, nullptr, nullptr);
    view = ks_sn_session_view_data(entity);
    _data d = ki::data_ptr(driver);
    KiEntitySetVariable(entity, 0xB08017u, &d);
    view->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE | KI_SESSION_VIEW_NO_DEFAULT_LIGHTS;
    view->view_copy = KiViewCreate();
    view->width = 64;
    view->height = 48;
    ks_sn_render_method_assign_execute(&view->std_method, 0xC0003u);
  }

  // The view's own geometry: n unit quads in a row.
  std::vector<KtPrim *> prims;
  void geometry(KtNat32 n) {
    if (prims.size() == n) return;
    KiPrimitiveListSet(nullptr);
    if (view->geometry) KiPrimitiveReferenceDestroy(static_cast<_pref *>(view->geometry), 0);
    view->geometry = nullptr;
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    prims.clear();
    const KtNat32 codes[1] = {KI_VERT_PROPERTY_WORLD};
    for (KtNat32 i = 0; i < n; ++i) {
      const float x = static_cast<float>(i % 1000), y = static_cast<float>(i / 1000);
      const float world[12] = {x, y, 0, x + 1, y, 0, x + 1, y + 1, 0, x, y + 1, 0};
      const _data values[1] = {ki::data_ptr(world)};
      prims.push_back(KiPrimitiveCreatePolygon(4, 1, codes, values));
    }
    view->geometry = KiPrimitiveListCreate(n, prims.data());
    view->geom_id = 256 + n;
    update();  // the first update copies the list in
  }

  KtStatus update() { return KiEntityAction(entity, 0xB00001u, KtEntityWord{KI_SESSION_VIEW_UPDATE_STANDARD}); }

  void change_material() {
    _data d = ki::data_nat32(++stamp);
    ks_sn_entity_class_set_attrib(material, KI_ENTITY_CLASS_ATTR_UPDATE_THRESHOLD, &d);  // moves the stamp too
  }
};

World &world() {
  static World w;
  return w;
}

void BM_SessionViewUpdateUnchanged(benchmark::State &state) {
  World &w = world();
  w.geometry(static_cast<KtNat32>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(w.update());
  state.counters["quads"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SessionViewUpdateUnchanged)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", smallest);

void BM_SessionViewUpdateMaterialChanged(benchmark::State &state) {
  World &w = world();
  w.geometry(static_cast<KtNat32>(state.range(0)));
  for (auto _ : state) {
    w.change_material();
    benchmark::DoNotOptimize(w.update());
  }
  state.counters["quads"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SessionViewUpdateMaterialChanged)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", smallest);

// The anchor: one copy of the view's list.
void BM_PrimitiveReferenceCopy(benchmark::State &state) {
  World &w = world();
  w.geometry(static_cast<KtNat32>(state.range(0)));
  _pref *list = static_cast<_pref *>(w.view->geometry);
  for (auto _ : state) {
    _pref *copy = KiPrimitiveReferenceCopy(list, 0);
    benchmark::DoNotOptimize(copy);
    KiPrimitiveReferenceDestroy(copy, 0);
  }
  state.counters["quads"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_PrimitiveReferenceCopy)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Unit(benchmark::kMicrosecond)
    ->ComputeStatistics("min", smallest);

constexpr int kPolls = 1000000;

// A renderer's poll through the driver while an interruption stands: the check's
// fast path, which takes no lock and asks nobody.
void BM_InterruptPoll(benchmark::State &state) {
  World &w = world();
  w.geometry(1000);
  w.view->current_method = &w.view->std_method;
  ks_sn_session_view_begin_update(w.view, KI_SESSION_VIEW_UPDATE_STANDARD);
  sn_sview_interrupt_install(w.driver);
  ks_sn_module()->notify.interrupted.store(1);
  KtStatus sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPolls; ++i) sum += KiDriverCheckInterrupt(w.driver);
    benchmark::DoNotOptimize(sum);
  }
  sn_sview_interrupt_remove(w.driver);
  ks_sn_session_view_end_update(w.view);
  state.counters["polls"] = kPolls;
}
BENCHMARK(BM_InterruptPoll)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

// The anchor: a bare load of an atomic word.
void BM_AtomicLoad(benchmark::State &state) {
  std::atomic<KtNat32> word{1};
  KtStatus sum = 0;
  for (auto _ : state) {
    for (int i = 0; i < kPolls; ++i) {
      sum += word.load(std::memory_order_acquire);
      benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["polls"] = kPolls;
}
BENCHMARK(BM_AtomicLoad)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

}  // namespace

BENCHMARK_MAIN();
