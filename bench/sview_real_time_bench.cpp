// 100 real-time frames of a session view at 640 x 480 on Mesa's EGL device (each a
// whole update of the view: its set-up, the context, the borrowed controls and the
// main pass) against 100 frames of the OpenGL renderer driven directly over the same
// view, lists and image, in the same binary. The ratio is view over renderer.
//
// The renderer's drawing of primitives is still growing, so both sides draw the
// view's frame over its (empty) list; the ratio is what the session view adds to a
// frame.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ki_bench_sesman.h"
#include "ki_image.h"
#include "ki_shader_frame.hpp"
#include "kigeom.h"
#include "kiogldrv.h"
#include "kiopengl.h"
#include "kipoly.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "kixform.h"
#include "sn_session_record.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"

namespace {

constexpr KtNat32 kWidth = 640, kHeight = 480, kFrames = 100;

double smallest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

struct World {
  _KtEntity *view = nullptr;
  KtSessionViewData *data = nullptr;
  KtImage *image = nullptr;
  bool up = false;

  World() {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    kibench::kernel();
    for (auto entry : {KiEntryDriver, KiEntryShaderDatabase, KiEntryGeometry, KiEntryPolygons, KiEntryTransforms,
                       KiEntryView, KiEntryShader, KiEntryOGLDrv, KiEntryOpenGL})
      KiInstallModule(entry);
    KiSystemStart();
    kibench::sesman_units();
    ks_sn_notify_set_handler(nullptr, kibench::quiet);
    ks_sn_view_initialise();
    ks_sn_view_update();
    constexpr KtNat32 kCaps[] = {16, 117, 212};
    ki::shframe::register_shader(
        {.name = "real-time bench style", .class_id = 0x8C0001u, .version = 0x07000000u, .capabilities = kCaps});
    _data automatic = ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_AUTOMATIC), images = ki::data_bool(1);
    KiControlSet(KI_CTL_OGLDRV_MODE, &automatic);
    KiControlSet(KI_CTL_OGLDRV_SOFTWARE, &images);
    _KtEntity *session = ks_sn_session_create("S", nullptr);
    ks_sn_session_set(session);
    _KtDriver *driver = KiDriverFindFromName("kidrvimg");
    image = KiImageCreate();
    if (!driver || !image) return;
    KiImageSetWidth(image, kWidth);
    KiImageSetHeight(image, kHeight);
    KiImageAllocateData(image);
    KiDriverEnable(driver);
    _data d = ki::data_ptr(image);
    KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &d);
    view = KiEntityCreateSessionView("view", session, nullptr, nullptr, nullptr);
    if (!view) return;
    data = ks_sn_session_view_data(view);
    d = ki::data_ptr(driver);
    KiEntitySetVariable(view, 0xB08017, &d);
    data->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE | KI_SESSION_VIEW_NO_DEFAULT_LIGHTS;
    KtView config = KiViewCreate();
    const KtPoint from{0, -10, 2}, to{0, 0, 2};
    const KtVector up_axis{0, 0, 1};
    KiViewSetPinhole(config, &from, &to, &up_axis, KI_VIEW_PROJECTION_PERSPECTIVE, 35.0);
    KiViewSetClipping(config, 0.1, 100.0);
    data->view_copy = config;
    data->width = kWidth;
    data->height = kHeight;
    data->std_method.interface = KiShaderCreate(0x8C0001u, "real-time bench style");
    data->std_method.execute = 0x6F0001u;
    up = data->std_method.interface && KiEntityAction(view, 0xB00001u, KtEntityWord{0}) == 0;
  }
};

World &world() {
  static World w;
  return w;
}

void BM_SessionViewFrames(benchmark::State &state) {
  World &w = world();
  if (!w.up) {
    state.SkipWithError("no real-time session view on this machine");
    return;
  }
  for (auto _ : state)
    for (KtNat32 i = 0; i < kFrames; ++i) benchmark::DoNotOptimize(KiEntityAction(w.view, 0xB00001u, KtEntityWord{0}));
}
BENCHMARK(BM_SessionViewFrames)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

// The renderer alone: the view's update steps make its view, lists and driver
// current around the frames.
void BM_RendererFrames(benchmark::State &state) {
  World &w = world();
  if (!w.up) {
    state.SkipWithError("no real-time session view on this machine");
    return;
  }
  w.data->current_method = &w.data->std_method;
  ks_sn_session_view_begin_update(w.data, 0x1);
  for (auto _ : state)
    for (KtNat32 i = 0; i < kFrames; ++i) benchmark::DoNotOptimize(KiOpenGLRender());
  ks_sn_session_view_end_update(w.data);
}
BENCHMARK(BM_RendererFrames)->Unit(benchmark::kMillisecond)->ComputeStatistics("min", smallest);

}  // namespace

BENCHMARK_MAIN();
