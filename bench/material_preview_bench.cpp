// One 128 x 128 material preview of the template's preview cube (the material rebuilt,
// the view brought up to date and rendered through the custom-render mode into the
// preview's buffer) against a KiExecute of the photoreal process the preview's view
// runs, 128 x 128, on the scene, view and lights that view's update leaves current.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ki_geom_lists.h"
#include "ki_kernel.h"
#include "ki_lighting.h"
#include "ki_shading_util.h"
#include "kidriver.h"
#include "kidrvmy.h"
#include "kiview.h"
#include "my_binding.hpp"
#include "my_ks_calls.hpp"
#include "my_mat_preview.hpp"
#include "my_plugin.hpp"
#include "my_template.hpp"

namespace {

constexpr int kSize = 128;
constexpr KtNat32 kPhotorealProcess = 0x200004;

// What the preview's render has current while its rows arrive, copied once: the
// primitives, the lights and the view configuration.
struct Scene {
  bool wanted = false;
  _pref *prims = nullptr;
  KtShaderReference lights = nullptr;
  KtView view = nullptr;
};
Scene g_scene;

std::int32_t capture(void *, eDrawFuncEvent event) {
  if (event != kDrawFuncRows || !g_scene.wanted) return 0;
  g_scene.wanted = false;
  if (_pref *prims = KiPrimitiveListGet()) g_scene.prims = KiPrimitiveReferenceCopy(prims, 0);
  if (KtShaderReference lights = KiLightListGet()) g_scene.lights = KiShaderReferenceCopy(lights, 1);
  if (KtView view = KiViewGet()) g_scene.view = KiViewCopy(view);
  return 0;
}

struct Preview {
  ovRefPtr<ovMaterial> material;
  std::unique_ptr<cMatPreview> preview;
};

Preview *started() {
  static Preview *p = []() -> Preview * {
    ks::calls() = ks::system_calls();
    ovApplicationInfo::instance().setRootPath(KIDRVMY_ARCHIVE_ROOT);
    ovExecutionEngine::instance().initialise();
    if (!ovExecutionEngine::instance().initialised()) return nullptr;
    auto *made = new Preview();
    made->material = ovRefPtr<ovMaterial>(new ovMaterial(7));
    const float red[3] = {0.8f, 0.05f, 0.05f};
    for (int k = 0; k < 3; ++k) made->material->colour[k] = red[k];
    made->preview = std::make_unique<cMatPreview>();
    if (!made->preview->SetDims(kSize, kSize).SetDrawFunc(capture, nullptr).Prepare()) return nullptr;
    made->preview->SetOrvalisMaterial(made->material.get()).SetFinish("Plastic").SetReflectance(50);
    g_scene.wanted = true;
    if (!made->preview->Render(false)) return nullptr;
    return made;
  }();
  return p;
}

void BM_MaterialPreview(benchmark::State &state) {
  Preview *p = started();
  if (!p) return state.SkipWithError("the binding did not start or the preview scene is missing");
  for (auto _ : state) benchmark::DoNotOptimize(p->preview->Render(false));
}
BENCHMARK(BM_MaterialPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExecuteThePhotorealProcess(benchmark::State &state) {
  Preview *p = started();
  if (!p) return state.SkipWithError("the binding did not start or the preview scene is missing");
  if (!g_scene.prims || !g_scene.lights || !g_scene.view) return state.SkipWithError("no scene was seen while rendering");
  KiPrimitiveListSet(g_scene.prims);
  KiLightListSet(g_scene.lights);
  KiViewSet(g_scene.view);
  KiViewSetResolution(nullptr, kSize, kSize, 1.0);
  if (_KtDriver *mine = KiDriverFindFromName("kidrvmy")) KiDriverSet(mine);
  // The rows go where the preview's go: into a buffer of that size.
  std::vector<std::uint8_t> buffer(std::size_t{kSize} * kSize * 3, 255);
  const tCustomRenderParams params{[](void *) {}, nullptr, kSize, kSize, buffer.data(), nullptr};
  MyKcExSesmanNotification &n = MyKcExSesmanNotification::instance();
  n.SetCustomRender(&params);
  std::size_t red = 0;
  const KtStatus first = KiExecute(kPhotorealProcess);
  for (std::size_t i = 0; i < buffer.size(); i += 3) red += buffer[i] > 2 * buffer[i + 1] + 20;
  if (first & 2u) state.SkipWithError("the photoreal process failed");
  else if (red < buffer.size() / 3 / 4) state.SkipWithError("the photoreal process rendered no cube");
  else
    for (auto _ : state) benchmark::DoNotOptimize(KiExecute(kPhotorealProcess));
  n.SetCustomRender(nullptr);
  KiPrimitiveListSet(nullptr);
  KiLightListSet(nullptr);
}
BENCHMARK(BM_ExecuteThePhotorealProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
