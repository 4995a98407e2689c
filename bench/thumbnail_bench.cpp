// One material icon (the material assigned to the sample geometry of the material
// room, a new 48 x 48 image and a forced update of the icon view) against one
// 48 x 48 run of the scan-line process 0x200004 over the same view, its scene and
// lists made current by the view's own update steps, in the same binary. The ratio is
// icon over process.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true and read
// the "_min" lines.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "ki_bench_sesman.h"
#include "ki_image.h"
#include "ki_material.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kimultit.h"
#include "kiobject.h"
#include "kipoly.h"
#include "kiraycor.h"
#include "kirayful.h"
#include "kirayshw.h"
#include "kirenadv.h"
#include "kirenstd.h"
#include "kiscrbuf.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kishclas.h"
#include "kishlite.h"
#include "kishray.h"
#include "kishslte.h"
#include "kiview.h"
#include "kixform.h"
#include "api/sn_controls.h"
#include "lights/sn_light.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shent.h"
#include "sn_entry.h"
#include "sn_session_record.h"
#include "thumb/sn_thumb.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"

namespace {

constexpr KtNat32 kScanLine = 0x200004u;

double smallest(const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); }

struct World {
  _KtEntity *material = nullptr, *view = nullptr;
  void *icon = nullptr;

  World() {
    kibench::kernel();
    for (auto entry : {KiEntryDriver, KiEntryShaderDatabase, KiEntryGeometry, KiEntryPolygons, KiEntryTransforms,
                       KiEntryView, KiEntryInterfaces, KiEntryShader, KiEntryStandardRenderer, KiEntryAdvancedRenderer,
                       KiEntryObject, KiEntrySuperLiteShaders, KiEntryLiteShaders, KiEntryClassicShaders,
                       KiEntryMultiThread, KiEntryScreenBuffer, KiEntryRayTraceCore, KiEntryRayTraceShadows,
                       KiEntryRayTraceShaders, KiEntryRayTraceFull})
      KiInstallModule(entry);
    KiSystemStart();
    kibench::sesman_units();
    ks_sn_notify_set_handler(nullptr, kibench::quiet);
    ks_sn_controls_initialise();
    ks_sn_shade_initialise();
    ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob");
    ks_sn_shade_load_tables(0);
    ks_sn_register_builtin_interfaces();
    for (KtStatus (*unit)(void) :
         {ks_sn_prim_initialise, ks_sn_light_initialise, ks_sn_fgbg_initialise, ks_sn_scene_initialise,
          ks_sn_view_initialise, ks_sn_mat_initialise, ks_sn_mat_update, ks_sn_texsp_initialise,
          ks_sn_vwcfg_initialise, ks_sn_vwcfg_update, ks_sn_style_initialise, ks_sn_light_update,
          ks_sn_scene_update, ks_sn_view_update, ks_sn_thumb_initialise, ks_sn_thumb_update})
      unit();
    _KtEntity *session = ks_sn_session_create("S", nullptr);
    ks_sn_session_set(session);
    KtMaterial *red = KiMaterialCreate();
    const KtColour colour = {0.9f, 0.05f, 0.05f};
    KiMaterialSetShaderByPrototype(red, KI_SHADER_CLASS_REFLECTANCE, "plastic");
    KiMaterialSetShaderByPrototype(red, KI_SHADER_CLASS_COLOUR, "plain");
    KiMaterialSetColour(red, &colour);
    material = ks_sn_material_create("red", red);
    ks_sn_thumbnail_create(material, 0, &icon);  // makes the scene and its view
    view = ks_sn_thumbnail_view(kSnThumbMaterial);
  }
};

World &world() {
  static World w;
  return w;
}

void BM_MaterialIcon(benchmark::State &state) {
  World &w = world();
  if (!w.icon || KI_FAILED(ks_sn_thumbnail_create(w.material, 0, &w.icon))) {
    state.SkipWithError("the icon scene could not be made");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(ks_sn_thumbnail_create(w.material, 0, &w.icon));
}
BENCHMARK(BM_MaterialIcon)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", smallest);

// The process alone: the view's update steps make its scene, lists, lights and the
// image driver current around it, the image driver drawing into a 48 x 48 image.
void BM_ScanLineProcess(benchmark::State &state) {
  World &w = world();
  KtSessionViewData *v = w.view ? ks_sn_session_view_data(w.view) : nullptr;
  KtImage *image = KiImageCreate();
  if (!v || !image) {
    state.SkipWithError("no icon view");
    return;
  }
  KiImageSetWidth(image, kSnIconSide);
  KiImageSetHeight(image, kSnIconSide);
  KiImageAllocateData(image);
  auto *driver = static_cast<_KtDriver *>(v->driver);
  KiDriverSet(driver);
  _data held = ki::data_ptr(image);
  KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &held);
  v->width = v->height = kSnIconSide;
  v->current_method = sn_session_view_get_update_method(v, 0x1);
  const KtStatus begun = ks_sn_session_view_begin_update(v, 0x1);
  const KtStatus ran = KI_FAILED(begun) ? begun : KiExecute(kScanLine);
  ks_sn_session_view_end_update(v);
  if (KI_FAILED(ran)) state.SkipWithError("the process does not run over the icon view");
  for (auto _ : state) {
    ks_sn_session_view_begin_update(v, 0x1);
    benchmark::DoNotOptimize(KiExecute(kScanLine));
    ks_sn_session_view_end_update(v);
  }
  _data none = ki::data_ptr(nullptr);
  KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &none);
  KiImageDestroy(image);
}
BENCHMARK(BM_ScanLineProcess)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", smallest);

}  // namespace

BENCHMARK_MAIN();
