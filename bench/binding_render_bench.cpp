// A Standard render through the binding of a hand-built scene of 10^4 quads (a grid
// wall before the default camera, one point light): the scene's set-up on the main
// thread and the render on the render thread into the render image, against
// KiExecute of the z-buffer process Standard runs, on the same primitives and view.
//
// Run with --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "ki_geom_lists.h"
#include "ki_kernel.h"
#include "kidriver.h"
#include "kidrvmy.h"
#include "kiview.h"
#include "my_binding.hpp"
#include "my_ks_calls.hpp"
#include "my_plugin.hpp"
#include "my_scene_preparation.hpp"

namespace {

// Renders one grid of quads by two routes: the binding's whole Standard render, and a direct
// KiExecute on primitives that the binding made. Grid supplies the scene when the binding asks for
// its model and keeps the primitive handles. started() sets the binding up once and renders once,
// which fills those handles, so both benchmarks must call it before anything else. The direct
// route then sets its own primitive list, view and driver.
constexpr int kSide = 100;  // kSide * kSide quads
constexpr int kWidth = 320, kHeight = 240;

// The walk and view call-backs do nothing, as the scene comes entirely from pushModel.
struct Grid : ovKSHostConverter {
  explicit Grid(ovKSScenePreparation *p) : ovKSHostConverter(p), prep(p) {}
  void doWalk() override {}
  int createView(int, int) override { return 0; }
  void pushModel() override {
    HostMaterial *grey = prep->newMaterial(1);
    grey->name = "Grey";
    SceneEntity g = prep->addMaterial(grey);
    static const float uv[2] = {0, 0}, n[3] = {1, 0, 0};
    // Each push builds the scene anew, so handles from the previous render are dropped first.
    prims.clear();
    const float step = 4.0f / kSide;
    for (int i = 0; i < kSide; ++i)
      for (int j = 0; j < kSide; ++j) {
        // A step is 0.04: the first quad spans 2 to 1.96 in y and z, the last -1.96 to -2, which
        // makes a wall from -2 to 2 at x = -3. The corner order gives a normal along +x, the same
        // as n.
        const float y0 = 2 - j * step, y1 = y0 - step, z0 = 2 - i * step, z1 = z0 - step;
        const float c[4][3] = {{-3, y0, z0}, {-3, y1, z0}, {-3, y1, z1}, {-3, y0, z1}};
        prep->beginPolygonal();
        prep->beginPolygon();
        for (const auto &v : c) prep->addVertex(v, n, uv);
        // A quad that yields no primitive is left out, and the count in started() then falls
        // short.
        if (ScenePrim p = prep->endPolygonal()) {
          prep->setEntity(p, 3, g);
          prims.push_back(p);
        }
      }
    prep->setPrims(prims);
    HostLight lamp;
    lamp.componentId = 7, lamp.templateName = "Point Light", lamp.intensity = 20;
    lamp.location[0] = 1, lamp.location[1] = 0.5f, lamp.location[2] = 0.5f;
    prep->pushLight(lamp);
  }
  ovKSScenePreparation *prep;
  std::vector<ScenePrim> prims;
};

Grid *g_grid = nullptr;
int g_window = 0;

// Runs one render to its end: the start call may return before the render is done, so the main
// thread yields until it is finished and then waits on it before another can begin.
void standard_render() {
  RenderWrapper &road = RenderWrapper::instance();
  road.corvaneStandardRender(&g_window, false);
  while (!road.isFinished()) std::this_thread::yield();
  road.waitOnPreviousRender();
}

// The set-up runs once and its outcome is kept, so a failure is not retried. The converter maker
// has to be in place before initialise, and the image size before the first render. The result is
// true only if all 10000 quads became primitives.
bool started() {
  static const bool ok = [] {
    ks::calls() = ks::system_calls();
    ovApplicationInfo::instance().setRootPath(KIDRVMY_ARCHIVE_ROOT);
    ovExecutionEngine::converterMaker() = [](ovKSEngine *e) -> skToApp * {
      return g_grid = new Grid(new ovKSScenePreparation(e, nullptr));
    };
    ovExecutionEngine::instance().initialise();
    ovImageControlManager::instance().width = kWidth, ovImageControlManager::instance().height = kHeight;
    RenderWrapper::renderBody() = nullptr;
    RenderWrapper::instance().createNotificationHandler();
    standard_render();
    return g_grid && g_grid->prims.size() == std::size_t(kSide) * kSide;
  }();
  return ok;
}

void BM_StandardRenderThroughTheBinding(benchmark::State &state) {
  if (!started()) return state.SkipWithError("the binding did not start or made no scene");
  for (auto _ : state) standard_render();
}
// Real time is needed because the rendering happens on another thread, whose work the main
// thread's CPU time would miss.
BENCHMARK(BM_StandardRenderThroughTheBinding)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ExecuteTheZBufferProcess(benchmark::State &state) {
  if (!started()) return state.SkipWithError("the binding did not start or made no scene");
  std::vector<KtPrim *> prims;
  // These handles come from the latest Standard render, since each one refills the grid's list.
  for (ScenePrim p : g_grid->prims) prims.push_back(static_cast<KtPrim *>(p));
  _pref *list = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
  KiPrimitiveListSet(list);
  const KtPoint from = {1, 0, 0}, to = {0, 0, 0};
  const KtVector up = {0, 0, 1};
  // The eye at x = 1 looks along -x, so the wall is 4 units away, inside the clipping range of 1
  // to 1000.
  KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 90.0);
  KiViewSetResolution(nullptr, kWidth, kHeight, 1.0);
  KiViewSetClipping(nullptr, 1.0, 1000.0);
  if (_KtDriver *mine = KiDriverFindFromName("kidrvmy")) KiDriverSet(mine);
  // One pass outside the timing checks the status; the timed passes do not look at it.
  if (KiExecute(0x200004u) & 2u) state.SkipWithError("the z-buffer process failed");
  for (auto _ : state) benchmark::DoNotOptimize(KiExecute(0x200004u));
  // Takes the list out of use once the timing is over.
  KiPrimitiveListSet(nullptr);
}
BENCHMARK(BM_ExecuteTheZBufferProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
