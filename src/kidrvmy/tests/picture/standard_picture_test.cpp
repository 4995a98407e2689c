// A hand-built scene rendered in Standard quality on the rendering system itself: the
// binding started from the template archive the build makes, a converter that hands
// it a red box before a grey wall and a point light as a model light, the session
// view's default camera, and the picture the render thread writes through "kidrvmy".
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "ki_image_tools.h"
#include "ki_pipeline.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvmy.h"
#include "my_binding.hpp"
#include "my_image.hpp"
#include "my_ks_calls.hpp"
#include "my_plugin.hpp"
#include "my_scene_preparation.hpp"
#include "my_template.hpp"
#include "../my_test_window.hpp"
#include "render/my_render.hpp"

namespace {

// One quad of the given corners (counter-clockwise seen from where the normal points).
ScenePrim quad(ScenePreparation *p, const float (&c)[4][3], const float n[3], SceneEntity material) {
  static const float uv[2] = {0, 0};
  p->beginPolygonal();
  p->beginPolygon();
  for (const auto &v : c) p->addVertex(v, n, uv);
  ScenePrim prim = p->endPolygonal();
  if (prim) p->setEntity(prim, 3, material);
  return prim;
}

// The default camera stands at (1, 0, 0) and looks down -x with z up (+y to the
// left): the wall at x = -3, the box's faces between x = -1.3 and -0.7.
struct HandBuiltScene : ovKSHostConverter {
  explicit HandBuiltScene(ovKSScenePreparation *p) : ovKSHostConverter(p), prep(p) {}
  void doWalk() override {}
  int createView(int, int) override { return 0; }  // the session view keeps its default view
  void pushModel() override {
    HostMaterial *red = prep->newMaterial(1), *grey = prep->newMaterial(2);
    red->name = "Red", grey->name = "Grey";
    const float kRed[3] = {0.9f, 0.05f, 0.05f}, kGrey[3] = {0.6f, 0.6f, 0.6f};
    for (int k = 0; k < 3; ++k) red->colour[k] = kRed[k], grey->colour[k] = kGrey[k];
    SceneEntity r = prep->addMaterial(red), g = prep->addMaterial(grey);

    std::vector<ScenePrim> list;
    const float wall[4][3] = {{-3, 2, 2}, {-3, -2, 2}, {-3, -2, -2}, {-3, 2, -2}}, toward[3] = {1, 0, 0};
    list.push_back(quad(prep, wall, toward, g));
    constexpr float a = 0.3f, front = -0.7f, back = -1.3f;
    const float faces[][4][3] = {
        {{front, a, a}, {front, -a, a}, {front, -a, -a}, {front, a, -a}},  // facing the camera
        {{back, -a, a}, {back, a, a}, {back, a, -a}, {back, -a, -a}},
        {{back, a, a}, {front, a, a}, {front, a, -a}, {back, a, -a}},
        {{front, -a, a}, {back, -a, a}, {back, -a, -a}, {front, -a, -a}},
        {{front, -a, a}, {front, a, a}, {back, a, a}, {back, -a, a}},
        {{front, a, -a}, {front, -a, -a}, {back, -a, -a}, {back, a, -a}},
    };
    const float normals[][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f) list.push_back(quad(prep, faces[f], normals[f], r));
    for (ScenePrim p : list) ASSERT_NE(p, nullptr);
    prep->setPrims(list);

    HostLight lamp;
    lamp.componentId = 7, lamp.templateName = "Point Light", lamp.intensity = 20;
    const float at[3] = {1, 0.5f, 0.5f};
    for (int k = 0; k < 3; ++k) lamp.location[k] = at[k];
    light = prep->pushLight(lamp);
  }
  ovKSScenePreparation *prep;
  HostLightEntity light;
};

HandBuiltScene *g_scene = nullptr;

// What the first progress stream of the render sees: the thread and the current driver.
std::atomic<bool> g_started{false};
std::thread::id g_render_thread;
_KtDriver *g_driver = nullptr;
// The eye samples the render shaded: the threads they ran on, and the sample sizes
// (in pixels) their tracer gave them: the full ray tracer's corner and edge rays are
// 0.65 pixels across, the preview's 1.
std::mutex g_samples_lock;
std::set<std::thread::id> g_sample_threads;
std::set<double> g_sample_sizes;
KtStatus eye_sample(void *, KtNat32, void *argument) {
  std::lock_guard<std::mutex> hold(g_samples_lock);
  g_sample_threads.insert(std::this_thread::get_id());
  if (argument) g_sample_sizes.insert(static_cast<const double *>(argument)[0]);
  return 0;
}

KtInt32 probe(_KtEntity *entity, KtNat32 kind, KtNat32 code, const char *text, _data *value, va_list args) {
  if (kind == 12 && code == 600 && g_started && !g_driver) g_driver = KiDriverGet(), g_render_thread = std::this_thread::get_id();
  const KtInt32 answer = KcExWinSessionNotifyHandler(entity, kind, code, text, value, args);
  if (kind == 1 && code == 506) g_started = true;
  return answer;
}

enum class Looks { Red, Grey, Background, Other };
// The background is the weather's horizon: blue sky above the horizon, dark earth
// (redder than blue) below it. The picture is encoded for display with the driver's
// gamma: the classes are of the colours it encodes.
int linear_byte(std::uint8_t c) { return static_cast<int>(255.0 * std::pow(c / 255.0, display_gamma())); }
Looks looks(const std::uint8_t *p, const std::uint8_t *) {
  const int r = linear_byte(p[0]), g = linear_byte(p[1]), b = linear_byte(p[2]);
  if (r > 2 * g + 20 && r > 2 * b + 20) return Looks::Red;
  if (b > r + 30 || (r > b + 5 && r < 100)) return Looks::Background;
  if (std::abs(r - g) <= 12 && std::abs(g - b) <= 12 && r > 20) return Looks::Grey;
  return Looks::Other;
}

// The binding on the rendering system, started from the build's template archive, with
// the hand-built scene as its model and a picture of 64 x 48.
void start_engine() {
  ks::calls() = ks::system_calls();
  ovApplicationInfo::instance().setRootPath(KIDRVMY_ARCHIVE_ROOT);
  ovExecutionEngine::converterMaker() = [](ovKSEngine *e) -> skToApp * {
    return g_scene = new HandBuiltScene(new ovKSScenePreparation(e, nullptr));
  };
  ovExecutionEngine &engine = ovExecutionEngine::instance();
  engine.initialise();
  ASSERT_TRUE(engine.initialised());
  ASSERT_NE(TemplateEngine::instance().archive, nullptr) << KIDRVMY_ARCHIVE_ROOT;
  ovImageControlManager::instance().width = 64, ovImageControlManager::instance().height = 48;
}

// A Standard render on the render thread, waited for to its end (the notification
// handler made before).
void render_standard(TestWindow &win) {
  RenderWrapper &road = RenderWrapper::instance();
  road.corvaneStandardRender(&win, false);
  while (!road.isFinished()) std::this_thread::yield();
  road.waitOnPreviousRender();
  ui::MainQueue::instance().runPending();
}

TEST(StandardPicture, AHandBuiltScenePaintsTheBoxRedBeforeTheGreyWall) {
  TestWindow win;
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ovExecutionEngine &engine = ovExecutionEngine::instance();
  ovKSRenderManager::instance().threads = 4;  // as the render settings set it
  KtEventHandler *samples = KiEventHandlerCreate();
  ASSERT_NE(samples, nullptr);
  ASSERT_EQ(KiEventHandlerCallBackSet(samples, KI_EVENT_FRONT_SAMPLE_BEGIN, eye_sample), 0u);
  ASSERT_EQ(KiEventHandlerRegister(samples), 0u);

  RenderWrapper &road = RenderWrapper::instance();
  RenderWrapper::renderBody() = nullptr;
  ASSERT_EQ(road.createNotificationHandler(), 0u);
  _data handler = ki::data_func(probe);
  ASSERT_EQ(KiControlSet(0x170003u, &handler), 0u);
  render_standard(win);

  ovKSRenderManager &rm = ovKSRenderManager::instance();
  ASSERT_NE(g_scene, nullptr);
  EXPECT_TRUE(g_scene->light.exists) << "the lamp is a copy of the point-light template";
  EXPECT_TRUE(rm.lastRenderDone);
  EXPECT_EQ(rm.currentRender->methodName, "Standard");
  EXPECT_EQ(g_driver, KiDriverFindFromName("kidrvmy")) << "the render ran with kidrvmy current";
  EXPECT_NE(g_render_thread, std::this_thread::get_id()) << "on the render thread";

  // The session view's standard method holds the ray-traced style.
  _data style = ki::data_none();
  ASSERT_FALSE(KiEntityGetVariable(rm.sessionView, 0xB08035u, &style) & 2u);
  char name[64] = "";
  ASSERT_TRUE(ks::name_of(static_cast<_KtEntity *>(style.value.ptr), name, sizeof name));
  EXPECT_STREQ(name, "ray traced");
  // On the render settings' four threads, anti-aliased: the full ray tracer shaded
  // every eye sample, on four workers (the render thread farms).
  {
    std::lock_guard<std::mutex> hold(g_samples_lock);
    EXPECT_EQ(g_sample_threads.size(), 4u);
    EXPECT_EQ(g_sample_threads.count(g_render_thread), 0u);
    EXPECT_EQ(g_sample_sizes, (std::set<double>{static_cast<double>(0.65f)}));
  }
  KiEventHandlerUnregister(samples);
  KiEventHandlerDestroy(samples);

  std::vector<std::uint8_t> pixels;
  int w = 0, h = 0;
  ASSERT_TRUE(cRGBImage::instance()->Snapshot(&pixels, &w, &h));
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 48);
  auto at = [&](double fx, double fy) { return &pixels[(int(fy * (h - 1)) * w + int(fx * (w - 1))) * 3]; };
  const std::uint8_t *background = at(0.02, 0.02);
  // The box spans about the middle sixth of the width, the wall the middle three eighths.
  const struct {
    double x, y;
    Looks expected;
  } probes[] = {{0.5, 0.5, Looks::Red},          {0.46, 0.54, Looks::Red},        {0.5, 0.36, Looks::Grey},
                {0.36, 0.5, Looks::Grey},        {0.64, 0.62, Looks::Grey},       {0.98, 0.98, Looks::Background},
                {0.02, 0.98, Looks::Background}, {0.98, 0.02, Looks::Background}, {0.5, 0.02, Looks::Background},
                {0.2, 0.5, Looks::Background}};
  for (const auto &p : probes) {
    const std::uint8_t *px = at(p.x, p.y);
    EXPECT_EQ(looks(px, background), p.expected)
        << p.x << "," << p.y << ": " << int(px[0]) << " " << int(px[1]) << " " << int(px[2]);
  }
  KSTerminate();

  // The binding's orderly end lets it start again: a fresh session renders the same
  // picture (and the leak check at exit finds nothing either run left behind).
  EXPECT_FALSE(engine.initialised());
  engine.initialise();
  ASSERT_TRUE(engine.initialised());
  ovImageControlManager::instance().width = 64, ovImageControlManager::instance().height = 48;
  ASSERT_EQ(road.createNotificationHandler(), 0u);
  render_standard(win);
  EXPECT_TRUE(rm.lastRenderDone);
  std::vector<std::uint8_t> again;
  ASSERT_TRUE(cRGBImage::instance()->Snapshot(&again, &w, &h));
  EXPECT_EQ(again, pixels);
  KSTerminate();
}

// The environment dialog's image background (type 3) shows its picture behind the
// model, stretched over the view: a picture red on the left and blue on the right
// gives red and blue background columns on either side of the wall.
TEST(StandardPicture, AnImageBackgroundShowsItsPictureBehindTheModel) {
  kitest::TempFile file("halves.tga");
  kitest::Picture halves;
  halves.width = 32, halves.height = 16;
  for (int y = 0; y < halves.height; ++y)
    for (int x = 0; x < halves.width; ++x)
      halves.rgb.insert(halves.rgb.end(), {static_cast<std::uint8_t>(x < 16 ? 230 : 0), 0,
                                           static_cast<std::uint8_t>(x < 16 ? 0 : 230)});
  kitest::write_tga(file.path(), halves);

  TestWindow win;
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ovEnvironmentManager &env = ovEnvironmentManager::instance();
  env.backgroundType = 3;  // as the environment dialog sets it
  env.imageName = file.c_str();
  RenderWrapper::renderBody() = nullptr;
  ASSERT_EQ(RenderWrapper::instance().createNotificationHandler(), 0u);
  render_standard(win);
  EXPECT_TRUE(ovKSRenderManager::instance().lastRenderDone);

  std::vector<std::uint8_t> pixels;
  int w = 0, h = 0;
  ASSERT_TRUE(cRGBImage::instance()->Snapshot(&pixels, &w, &h));
  ASSERT_EQ(w, 64);
  ASSERT_EQ(h, 48);
  if (const char *dir = std::getenv("KI_PICTURE_DIR")) {
    kitest::Picture shown;
    shown.width = w, shown.height = h, shown.rgb.assign(pixels.begin(), pixels.end());
    kitest::write_ppm(std::string(dir) + "/image_background.ppm", shown);
  }
  // Columns left and right of the wall (which spans the middle three eighths), at the
  // top and the bottom of the picture.
  for (int y : {1, 3, h - 4, h - 2})
    for (int x : {1, 4, 8, 12, w - 13, w - 9, w - 5, w - 2}) {
      const std::uint8_t *p = &pixels[(y * w + x) * 3];
      const bool left = x < w / 2;
      const int mine = left ? p[0] : p[2], other = left ? p[2] : p[0];
      EXPECT_GT(mine, 180) << x << "," << y << ": " << int(p[0]) << " " << int(p[1]) << " " << int(p[2]);
      EXPECT_LT(other, 40) << x << "," << y;
      EXPECT_LT(p[1], 40) << x << "," << y;
    }
  // The model is still in front of it: the red box in the middle, the grey wall.
  const std::uint8_t *box = &pixels[((h / 2) * w + w / 2) * 3];
  EXPECT_EQ(looks(box, nullptr), Looks::Red);
  const std::uint8_t *wall = &pixels[((h / 2) * w + static_cast<int>(0.36 * (w - 1))) * 3];
  EXPECT_EQ(looks(wall, nullptr), Looks::Grey);
  env.backgroundType = 0;
  env.imageName.clear();
  KSTerminate();
}

// A render window without a window system (the command line's, a script's) has no
// picture area to follow: with the size following the window, the second render in it
// has the size and the pixels of the first.
TEST(StandardPicture, AWindowWithoutAnAreaKeepsThePictureSizeFromRenderToRender) {
  TestWindow win;
  ASSERT_NO_FATAL_FAILURE(start_engine());
  ASSERT_TRUE(ovImageControlManager::instance().useWindowSize);
  RenderWrapper::renderBody() = nullptr;
  ASSERT_EQ(RenderWrapper::instance().createNotificationHandler(), 0u);
  std::vector<std::uint8_t> pictures[2];
  for (int n = 0; n < 2; ++n) {
    render_standard(win);
    EXPECT_TRUE(ovKSRenderManager::instance().lastRenderDone);
    int w = 0, h = 0;
    ASSERT_TRUE(cRGBImage::instance()->Snapshot(&pictures[n], &w, &h));
    EXPECT_EQ(w, 64) << "render " << n + 1;
    EXPECT_EQ(h, 48) << "render " << n + 1;
    if (const char *dir = std::getenv("KI_PICTURE_DIR")) {
      kitest::Picture shown;
      shown.width = w, shown.height = h, shown.rgb.assign(pictures[n].begin(), pictures[n].end());
      kitest::write_ppm(std::string(dir) + "/headless_" + std::to_string(n + 1) + ".ppm", shown);
    }
  }
  EXPECT_EQ(pictures[1], pictures[0]);
  KSTerminate();
}

}  // namespace
