// A session view of the rendering system rendered by the scan-line renderer with the
// plug-in's notification handler installed: the session manager's start notification
// sizes the render image and switches the output from the view's memory-image driver
// to "kidrvmy", the rows reach the picture through it, and the end gives the view's
// driver its row call back and ends the live redraws.
#include <gtest/gtest.h>

#include "ki_image.h"
#include "ki_sesman.h"
#include "ki_session_view.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvmy.h"
#include "kiview.h"
#include "my_plugin.hpp"
#include "../my_test_window.hpp"
#include "render/my_render.hpp"

namespace {

constexpr KtNat32 kWidth = 0xB08015u, kHeight = 0xB08016u, kRenderAction = 0xB00001u;

_KtDriver *g_seen = nullptr;     // the current driver while the render runs
bool g_live = false;             // live redraws while it runs
bool g_started = false;          // the render start (506) has been handled
KtInt32 progress_probe(_KtEntity *entity, KtNat32 kind, KtNat32 code, const char *text, _data *value, va_list args) {
  // The update's own progress stream may open before the start notification; the
  // render's streams open after it.
  if (kind == 12 && code == 600 && g_started && !g_seen) {
    g_seen = KiDriverGet();
    g_live = MyKcExSesmanNotification::instance().liveUpdate();
  }
  const KtInt32 answer = KcExWinSessionNotifyHandler(entity, kind, code, text, value, args);
  if (kind == 1 && code == 506) g_started = true;
  return answer;
}

TEST(SessionViewRender, RowsReachThePictureThroughTheDriverBetweenStartAndEnd) {
  TestWindow win;
  ASSERT_EQ(KSInitialise(KIDRVMY_SESMAN_DATA), 0u);
  ASSERT_EQ(RenderWrapper::instance().createNotificationHandler(), 0u);
  // The session manager calls the probe, which watches the render and hands on.
  _data probe = ki::data_func(progress_probe);
  ASSERT_EQ(KiControlSet(0x170003u, &probe), 0u);
  _KtDriver *memory = KiDriverFindFromName("kidrvimg");
  _KtDriver *mine = KiDriverFindFromName("kidrvmy");
  ASSERT_TRUE(memory && mine);
  _KtDriver *before = KiDriverGet();
  EXPECT_NE(before, mine) << "kidrvmy is current only from the first render start";

  _KtEntity *session = KiEntityCreateSession("render probe", nullptr);
  ASSERT_NE(session, nullptr);
  KtImage *image = KiImageCreate();
  ASSERT_NE(image, nullptr);
  image->width = image->height = 1;
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  _KtEntity *view = KiEntityCreateSessionView("probe view", session, memory, image, KiViewCreate());
  ASSERT_NE(view, nullptr);
  _data w = ki::data_nat32(40), h = ki::data_nat32(24);
  ASSERT_EQ(KiEntitySetVariable(view, kWidth, &w) & 2u, 0u);
  ASSERT_EQ(KiEntitySetVariable(view, kHeight, &h) & 2u, 0u);

  _data method = ki::data_none();
  method.type = KI_TYPE_ENUM;
  method.value.enumeration = 0xC0001u;  // the scan-line renderer, flat shaded
  for (KtNat32 id : {0xB08014u, 0xB08021u, 0xB08022u}) ASSERT_EQ(KiEntitySetVariable(view, id, &method) & 2u, 0u);
  const KtFunc row_call = KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  const int redraws = win.w.imageView.redraws;
  EXPECT_EQ(KiEntityAction(view, kRenderAction, KtEntityWord{0}) & 2u, 0u);
  ui::MainQueue::instance().runPending();
  EXPECT_EQ(cRGBImage::instance()->GetWidth(), 40);
  EXPECT_EQ(cRGBImage::instance()->GetHeight(), 24);
  EXPECT_EQ(cRGBImage::instance()->GetScanlineWidthBytes(), 120);
  EXPECT_EQ(win.w.cur_img, cRGBImage::instance()) << "the window shows the render's blank picture";
  // The start's blank picture redraws the view twice; every row through kidrvmy once.
  EXPECT_GE(win.w.imageView.redraws - redraws, 2 + 24) << "the rows reached the picture";
  EXPECT_EQ(g_seen, mine) << "the render ran with kidrvmy current";
  EXPECT_TRUE(g_live) << "and each row redrawing the window";
  EXPECT_EQ(KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), row_call);
  EXPECT_FALSE(MyKcExSesmanNotification::instance().liveUpdate());
  EXPECT_EQ(KiDriverGet(), before) << "the session view puts its caller's driver back";

  KiEntityDestroy(view);
  KiEntityDestroy(session);
  KiImageDestroy(image);
  KSTerminate();
}

}  // namespace
