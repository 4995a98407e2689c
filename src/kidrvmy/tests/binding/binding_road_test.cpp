// A render from the host's command to the render thread: the binding started by the
// execution engine, the scene prepared on the main thread and rendered on the render
// thread, against the stand-in rendering system.
#include <gtest/gtest.h>

#include <thread>

#include "ki_support.hpp"

#include "kidrvmy.h"
#include "my_binding.hpp"
#include "../my_catalogue.hpp"
#include "binding/my_ks_indices.hpp"
#include "my_plugin.hpp"
#include "my_template.hpp"
#include "../my_test_window.hpp"

namespace {

using fake::Entity;
using fake::F;

std::thread::id g_render_thread;
void on_render(Entity *) { g_render_thread = std::this_thread::get_id(); }

int start_or_end(unsigned code, Entity *view) {
  return send_notification(code, fake::E(view), static_cast<_KtDriver *>(nullptr));
}

// Lets the render end by itself (waiting on a running render would interrupt it).
void finish(RenderWrapper &road) {
  while (!road.isFinished()) std::this_thread::yield();
  road.waitOnPreviousRender();
}

TEST(RenderRoad, StandardRendersOnTheRenderThreadAfterThePreparation) {
  fake::System sys;
  cat::build(sys);
  sys.onRender = on_render;
  ovApplicationInfo::instance().setRootPath("/fake");
  ovExecutionEngine &engine = ovExecutionEngine::instance();
  engine.initialise();
  ASSERT_TRUE(engine.initialised());
  ovKSRenderManager &rm = ovKSRenderManager::instance();
  for (const char *name : {"Preview", "Standard", "Presentation"}) ASSERT_TRUE(rm.GetItemFromId(name)) << name;
  EXPECT_EQ(TemplateEngineWrapper::instance().GetNumRenderStyles(), 3);
  EXPECT_EQ(sys.kernelControls[0x880009].value.dbl, 0.0001);

  RenderWrapper &road = RenderWrapper::instance();
  RenderWrapper::renderBody() = nullptr;
  road.createNotificationHandler();
  int window = 0;
  road.corvaneStandardRender(&window, false);
  finish(road);

  Entity *view = F(rm.sessionView);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->renders, 1);
  EXPECT_NE(g_render_thread, std::this_thread::get_id());
  EXPECT_TRUE(rm.sceneRendered);
  EXPECT_EQ(rm.currentRender->methodName, "Standard");
  EXPECT_EQ(F(static_cast<_KtEntity *>(view->vars[ks::kViewRenderStyle].value.ptr))->name, "photorealistic");
  EXPECT_FALSE(view->childrenOf(ks::kClassControl).empty());
  Entity *session = F(rm.session());
  Entity *scene = F(static_cast<_KtEntity *>(session->vars[ks::kSessionScene].value.ptr));
  EXPECT_NE(scene->child("Lighting Studio"), nullptr);
  EXPECT_NE(scene->child("Ray Cube"), nullptr);

  // Again with the scene kept: the quick update, with the weather's horizon colours.
  rm.autoUpdateScene = true;
  const std::size_t views = sys.sessionViews.size();
  road.corvanePreviewRender(&window, true);
  finish(road);
  EXPECT_EQ(view->renders, 2);
  EXPECT_EQ(sys.sessionViews.size(), views);  // the session view of the first render
  EXPECT_EQ(rm.currentRender->methodName, "Preview");
  EXPECT_FLOAT_EQ(ovEnvironmentManager::instance().weatherColours.sky[2], 0.9f);
  EXPECT_FLOAT_EQ(ovEnvironmentManager::instance().weatherColours.horizonGround[0], 0.5f);

  // The Presentation command always renders into the window.
  {
    TestWindow win;
    CVController controller;
    rm.GetItemFromId("Presentation")->renderToFile = true;
    controller.showPresentation();
    finish(road);
    EXPECT_FALSE(rm.GetItemFromId("Presentation")->renderToFile);
    EXPECT_EQ(view->renders, 3);
    EXPECT_EQ(rm.currentRender->methodName, "Presentation");
    EXPECT_EQ(win.w.window.title, "Vemra Lustrel 1.1 : Presentation Render");
    EXPECT_NE(win.w.m_timer, 0) << "the progress timer runs";
    EXPECT_TRUE(win.w.window.visible);
  }

  // A Presentation method set to render to a file hands its thread a record for the
  // file, and the render's start leaves the render window alone.
  {
    ovRefPtr<ovRender> presentation = rm.GetItemFromId("Presentation");
    presentation->setFileName("/tmp/presentation.tif");
    presentation->renderToFile = true;
    renderParam seen;
    RenderWrapper::renderBody() = [&seen](const renderParam &p) { seen = p; };
    road.corvanePresentationRender(&window, true);
    finish(road);
    RenderWrapper::renderBody() = nullptr;
    EXPECT_EQ(seen.method, "Presentation");
    EXPECT_TRUE(seen.toFile);
    EXPECT_EQ(seen.file, "/tmp/presentation.tif");

    struct ViewReader {
      ~ViewReader() { MyKcExSesmanNotification::view_variable = real; }
      KtStatus (*real)(_KtEntity *, KtNat32, _data *) = MyKcExSesmanNotification::view_variable;
    } const reader;
    MyKcExSesmanNotification::view_variable = [](_KtEntity *, KtNat32, _data *value) -> KtStatus {
      *value = ki::data_int32(16);
      return 0;
    };
    MyKcExSesmanNotification &n = MyKcExSesmanNotification::instance();
    EXPECT_EQ(start_or_end(506, view), 7);
    EXPECT_FALSE(n.liveUpdate()) << "a render to a file does not show in the window";
    presentation->renderToFile = false;
    EXPECT_EQ(start_or_end(506, view), 7);
    EXPECT_TRUE(n.liveUpdate());
    EXPECT_EQ(start_or_end(507, view), 7);
    EXPECT_FALSE(n.liveUpdate());
  }
  KSTerminate();
}

}  // namespace
