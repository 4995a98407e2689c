// Pointer manipulation and picking on a session view, each against the plain work it
// stands for, in the same binary:
// - 10^5 move drag steps translating a selected primitive along an axis (the event
//   state machine, the pointer motion in the world, a new transform and its product
//   with the primitive's) against 10^5 products of a translation with a transform;
// - one ray pick under the pointer on a view of 10^5 triangles (the geometry-only
//   update, the lists moved for the pick, the ray set-up and the selection module's
//   ray cast) against a brute-force ray-triangle loop over the same triangles.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "api/sn_controls.h"
#include "ki_bench_sesman.h"
#include "ki_geom_lists.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kipoly.h"
#include "kiselect.h"
#include "kishaddb.h"
#include "kiview.h"
#include "kixform.h"
#include "views/sn_mouse.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"

namespace {

constexpr int kSteps = 100000;
constexpr KtNat32 kTriangles = 100000;
constexpr KtNat32 kSize = 100;
constexpr KtNat32 kTranslate = 15;

double smallest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

using Tri = std::array<float, 9>;

// A driver that is neither a window, a file nor a control driver: the view needs no
// device for it.
KtStatus plain_driver(KtNat32 query, _data *a) {
  if (query == KI_QUERY_NAME) return ki::answer(a, ki::data_string("kidrvpln"));
  return KI_STATUS_FAIL;
}

struct World {
  _KtEntity *session = nullptr, *entity = nullptr;
  KtSessionViewData *view = nullptr;
  KtSnMouse *mouse = nullptr;
  _KtDriver *driver = nullptr;
  std::vector<Tri> triangles;
  std::vector<KtPrim *> prims;
  KtPrim *moved = nullptr;

  World() {
    kibench::kernel();
    KiInstallModule(KiEntryDriver);
    KiSystemStart();
    for (KtModuleEntry e : {KiEntryShaderDatabase, KiEntryGeometry, KiEntryTransforms, KiEntryPolygons, KiEntryView,
                            KiEntryInterfaces, KiEntryGeometrySelection})
      KiInstallModule(e);
    KiInstallModule(kibench::no_renderer);
    KiSystemStart();
    kibench::sesman_units();
    ks_sn_notify_set_handler(nullptr, kibench::quiet);
    ks_sn_controls_initialise();
    ks_sn_view_initialise();
    ks_sn_view_update();
    session = ks_sn_session_create("S", nullptr);
    ks_sn_session_set(session);
    _data mode = ki::data_bits(1);  // the driver made here does not become current by itself
    KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
    driver = KiDriverCreate(plain_driver);
    KiDriverSet(driver);
    entity = ks_sn_session_view_create(ks_sn_string_get_constant("view"), session, nullptr, nullptr, nullptr);
    view = ks_sn_session_view_data(entity);
    _data d = ki::data_ptr(driver);
    KiEntitySetVariable(entity, 0xB08017u, &d);
    view->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE | KI_SESSION_VIEW_NO_DEFAULT_LIGHTS;
    view->view_copy = KiViewCreate();
    KtView v = static_cast<KtView>(view->view_copy);
    const KtPoint from = {0, 0, 10}, to = {0, 0, 0};
    const KtVector up = {0, 1, 0};
    KiViewSetPinhole(v, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 40);
    KiViewSetResolution(v, kSize, kSize, 1);
    KiViewSetClipping(v, 1, 100);
    view->width = view->height = view->render_width = view->render_height = kSize;
    make_triangles();
    mouse = ks_sn_mouse_of(view);
    if (!mouse || !view->view_copy) std::abort();
    mouse->view = view->view_copy;
  }

  // A grid of small triangles over the view, each covering its cell and reaching into
  // its neighbours', at depths that vary so the nearest is not the first.
  void make_triangles() {
    const KtNat32 codes[1] = {KI_VERT_PROPERTY_WORLD};
    const KtNat32 side = static_cast<KtNat32>(std::sqrt(double(kTriangles)));
    for (KtNat32 i = 0; i < kTriangles; ++i) {
      const float x = -3 + 6.0f * (i % side) / side, y = -3 + 6.0f * (i / side % side) / side;
      const float z = -static_cast<float>(i % 7), s = 12.0f / side;
      triangles.push_back({x, y, z, x + s, y, z, x, y + s, z});
      const _data values[1] = {ki::data_ptr(triangles.back().data())};
      prims.push_back(KiPrimitiveCreatePolygon(3, 1, codes, values));
    }
    view->geometry = KiPrimitiveListCreate(kTriangles, prims.data());
  }
};

World &world() {
  static World w;
  return w;
}

void BM_MouseMoveDrag(benchmark::State &state) {
  World &w = world();
  KtSnMouse *m = w.mouse;
  const KtDouble origin[3] = {0, 0, 0}, x[3] = {1, 0, 0};
  ks_sn_mouse_set_axis(m, reinterpret_cast<uintptr_t>(origin), reinterpret_cast<uintptr_t>(x));
  ks_sn_mouse_set_action(m, kSnMouseSlotDrag, kTranslate);
  const KtFloat bounds[6] = {0, 4, 0, 4, 0, 4};
  std::copy(bounds, bounds + 6, w.view->bounds);
  for (auto _ : state) {
    state.PauseTiming();
    if (w.moved) KiPrimitiveDestroy(w.moved);
    const KtNat32 codes[1] = {KI_VERT_PROPERTY_WORLD};
    const _data values[1] = {ki::data_ptr(w.triangles[0].data())};
    w.moved = KiPrimitiveCreatePolygon(3, 1, codes, values);
    m->prim = w.moved;
    state.ResumeTiming();
    ks_sn_mouse_set_state(m, 50, 50, kSnMousePress | kSnMouseButton);
    for (int i = 1; i <= kSteps; ++i) ks_sn_mouse_set_state(m, 50 + (i & 1), 50, kSnMouseButton);
    ks_sn_mouse_set_state(m, 50 + (kSteps & 1), 50, 0);
  }
  m->prim = nullptr;
  state.counters["steps"] = kSteps;
}
BENCHMARK(BM_MouseMoveDrag)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

void BM_TransformProducts(benchmark::State &state) {
  world();
  for (auto _ : state) {
    KtTransform held = KiTransformCreate();
    for (int i = 1; i <= kSteps; ++i) {
      KtTransform t = KiTransformCreate();
      const KtDoubleVector o{(i & 1) ? 0.04 : -0.04, 0, 0};
      KiTransformTranslate(t, &o);
      KiTransformConcatenate(held, t);
      KiTransformDestroy(t);
    }
    KiTransformDestroy(held);
  }
  state.counters["steps"] = kSteps;
}
BENCHMARK(BM_TransformProducts)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

void BM_MousePickRay(benchmark::State &state) {
  World &w = world();
  KtSnMouse *m = w.mouse;
  m->press_x = m->current_x = 50;
  m->press_y = m->current_y = 50;
  for (auto _ : state)
    benchmark::DoNotOptimize(sn_mouse_pick(m, kSnPickRay | kSnPickComplete | kSnPickNearest, false));
  if (!m->intersection) state.SkipWithError("the pick found nothing");
  state.counters["triangles"] = kTriangles;
}
BENCHMARK(BM_MousePickRay)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

// The nearest hit of the same ray on every triangle (Moller-Trumbore).
double nearest_hit(const std::vector<Tri> &tris, const double o[3], const double d[3]) {
  double best = 1e30;
  for (const Tri &t : tris) {
    const double e1[3] = {t[3] - t[0], t[4] - t[1], t[5] - t[2]}, e2[3] = {t[6] - t[0], t[7] - t[1], t[8] - t[2]};
    const double p[3] = {d[1] * e2[2] - d[2] * e2[1], d[2] * e2[0] - d[0] * e2[2], d[0] * e2[1] - d[1] * e2[0]};
    const double det = e1[0] * p[0] + e1[1] * p[1] + e1[2] * p[2];
    if (std::fabs(det) < 1e-12) continue;
    const double inv = 1 / det;
    const double s[3] = {o[0] - t[0], o[1] - t[1], o[2] - t[2]};
    const double u = (s[0] * p[0] + s[1] * p[1] + s[2] * p[2]) * inv;
    if (u < 0 || u > 1) continue;
    const double q[3] = {s[1] * e1[2] - s[2] * e1[1], s[2] * e1[0] - s[0] * e1[2], s[0] * e1[1] - s[1] * e1[0]};
    const double v = (d[0] * q[0] + d[1] * q[1] + d[2] * q[2]) * inv;
    if (v < 0 || u + v > 1) continue;
    const double dist = (e2[0] * q[0] + e2[1] * q[1] + e2[2] * q[2]) * inv;
    if (dist > 0 && dist < best) best = dist;
  }
  return best;
}

void BM_BruteForceRay(benchmark::State &state) {
  World &w = world();
  KtSnMouse *m = w.mouse;
  m->current_x = m->current_y = 50;
  sn_mouse_init_ray(m, true);
  double hit = 0;
  for (auto _ : state) benchmark::DoNotOptimize(hit = nearest_hit(w.triangles, m->ray_origin, m->ray_direction));
  if (hit > 1e29) state.SkipWithError("the loop found nothing");
  state.counters["triangles"] = kTriangles;
}
BENCHMARK(BM_BruteForceRay)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

}  // namespace

BENCHMARK_MAIN();
