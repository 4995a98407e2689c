// The start of the rendering system with the plug-in's driver, and a render's start
// and end notifications.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvmy.h"
#include "my_plugin.hpp"
#include "../my_test_window.hpp"
#include "start/my_start.hpp"
#include "render/my_render.hpp"

namespace {

int notify(unsigned code, _KtEntity *view, _KtDriver *driver) { return send_notification(code, view, driver); }

KtStatus view_size(_KtEntity *, KtNat32 id, _data *value) {
  *value = ki::data_int32(id == 0xB08015u ? 64 : 32);
  return 0;
}
KtStatus view_zero(_KtEntity *, KtNat32, _data *value) {
  *value = ki::data_int32(0);
  return 0;
}

TEST(Start, AnswersOnceAndMakesTheDriver) {
  EXPECT_EQ(KSInitialise("."), 0u);
  EXPECT_TRUE(KSIsInitialised());
  EXPECT_EQ(KSInitialise("."), 2u);
  _KtDriver *mine = KiDriverFindFromName("kidrvmy");
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(KiDriverGet(), mine) << "current only from the first render start";
  // The display gamma is the driver's own: the one host colours are linearised with.
  _data gamma = ki::data_none();
  ASSERT_EQ(KiDriverGetControl(mine, KI_CONTROL_DRIVER_GAMMA, &gamma), 0u);
  EXPECT_FLOAT_EQ(gamma.value.flt, ovApplicationInfo::instance().gamma);
  EXPECT_EQ(KiAlignmentGet(), 8u);
  EXPECT_EQ(KSTerminate(), 0u);
  EXPECT_FALSE(KSIsInitialised());
}

TEST(Start, AFailedStartIsReportedLeavesTheSystemDownAndMayBeTriedAgain) {
  {
    ki::fault::Scope no_memory(ki::fault::Site::allocate, 1, true);
    EXPECT_FALSE(Corvane::instance().checkInitialised()) << "the driver cannot be made; the process carries on";
  }
  // The application's folders were set before the start was tried.
  EXPECT_EQ(std::string(ovApplicationInfo::instance().rootPath()), Corvane::instance().rootPath + "/VemraLustrel");
  EXPECT_FALSE(KSIsInitialised());
  EXPECT_FALSE(Corvane::instance().wrapper.isInitialised());
  // With memory again, a later start succeeds.
  EXPECT_EQ(KSInitialise("."), 0u);
  EXPECT_TRUE(KSIsInitialised());
  EXPECT_NE(KiDriverFindFromName("kidrvmy"), nullptr);
  KSTerminate();
}

TEST(Start, DataFolderRules) {
  unsetenv("KI_MIREL_DIR");
  unsetenv("KI_DIR");
  EXPECT_EQ(sesman_data_folder(nullptr), ".");
  setenv("KI_DIR", "/opt/f", 1);
  EXPECT_EQ(sesman_data_folder(nullptr), "/opt/f/smdata");
  setenv("KI_MIREL_DIR", "/opt/m", 1);
  EXPECT_EQ(sesman_data_folder(nullptr), "/opt/m");
  EXPECT_EQ(sesman_data_folder("/given"), "/given");
}

TEST(Start, RenderStartSizesTheImageAndEndRestoresTheRowCall) {
  TestWindow win;
  ASSERT_EQ(KSInitialise("."), 0u);
  RenderWrapper::instance().createNotificationHandler();
  _KtDriver *mine = KiDriverFindFromName("kidrvmy");
  _KtDriver *memory = KiDriverFindFromName("kidrvimg");
  ASSERT_TRUE(mine && memory);
  KiDriverSet(memory);
  auto fake = reinterpret_cast<_KtEntity *>(&win);
  // The handler reads the view through the stand-ins below; the real reader is put
  // back at the end, for the tests that render real session views after this one.
  struct RealViewReader {
    ~RealViewReader() { MyKcExSesmanNotification::view_variable = real; }
    KtStatus (*real)(_KtEntity *, KtNat32, _data *) = MyKcExSesmanNotification::view_variable;
  } const real_reader;
  MyKcExSesmanNotification::view_variable = view_zero;
  EXPECT_EQ(notify(506, fake, memory), 7);
  EXPECT_EQ(KiDriverGet(), memory) << "a view of size 0 changes nothing";
  MyKcExSesmanNotification::view_variable = view_size;
  const KtFunc before = KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8);
  EXPECT_EQ(notify(506, fake, memory), 7);
  EXPECT_EQ(KiDriverGet(), mine);
  EXPECT_EQ(cRGBImage::instance()->GetWidth(), 64);
  EXPECT_EQ(cRGBImage::instance()->GetHeight(), 32);
  EXPECT_EQ(win.w.cur_img, cRGBImage::instance());
  EXPECT_TRUE(MyKcExSesmanNotification::instance().liveUpdate());
  // Rows through the driver reach the picture, encoded for display (200 of 255 under
  // gamma 2.2 shows as 228), and redraw the window.
  std::vector<KtNat8> row(64 * 3, 200);
  const int redraws = win.w.imageView.redraws;
  EXPECT_EQ(KiDriverScanRGBNat8(mine, 5, row.data()) & 2u, 0u);
  EXPECT_EQ(static_cast<std::uint8_t *>(cRGBImage::instance()->GetBufferPtr())[5 * 192], 228);
  EXPECT_GT(win.w.imageView.redraws, redraws);
  // With the driver current, the gamma control reaches it: no diagnostic of a control
  // the current driver does not answer.
  {
    kitest::DiagnosticCapture diagnostics;
    _data gamma = ki::data_none();
    EXPECT_EQ(KiControlGet(KI_CONTROL_DRIVER_GAMMA, &gamma), 0u);
    EXPECT_FLOAT_EQ(gamma.value.flt, ovApplicationInfo::instance().gamma);
    EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_GAMMA, &gamma), 0u);
    EXPECT_FALSE(diagnostics.has(585));
    EXPECT_FALSE(diagnostics.has(591));
  }
  KiDriverSetCallBack(memory, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, nullptr);
  EXPECT_EQ(notify(507, fake, memory), 7);
  EXPECT_EQ(KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), before);
  EXPECT_FALSE(MyKcExSesmanNotification::instance().liveUpdate());
  EXPECT_EQ(notify(507, fake, memory), 7) << "a second end changes nothing";
  EXPECT_EQ(KiDriverGet(), mine);
  KSTerminate();
}

}  // namespace
