// The notification handler, the display driver "kidrvmy", the render control with a
// stand-in render body, and the sun angles.
#include <gtest/gtest.h>

#include <cstdarg>

#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvmy.h"
#include "kimemman.h"
#include "my_plugin.hpp"
#include "../my_test_window.hpp"
#include "render/my_render.hpp"

KtStatus my_driver_entry_for_tests(KtNat32 query, _data *answer);

namespace {

int notify(unsigned kind, unsigned code, ...) {
  va_list a;
  va_start(a, code);
  const int r = KcExWinSessionNotifyHandler(nullptr, kind, code, nullptr, nullptr, a);
  va_end(a);
  return r;
}
int progress(unsigned code, double value) { return notify(12, code, 0u, value); }

TEST(SunAngles, FromDirection) {
  struct {
    float v[3];
    float azimuth, altitude;
  } cases[] = {{{1, 1, 0}, 45, 0}, {{0, -1, 1}, 180, 45}, {{-1, 0, 0}, 270, 0},
               {{1, 0, 1}, 90, 45}, {{0, 0, 2}, 0, 90},   {{-1, -1, 0}, 225, 0}, {{0, 0, -3}, 0, -90}};
  for (auto &c : cases) {
    float alt = 7, az = 7;
    EXPECT_EQ(azialtifromdir(c.v, &alt, &az), 1);
    EXPECT_NEAR(az, c.azimuth, 1e-4) << c.v[0] << " " << c.v[1] << " " << c.v[2];
    EXPECT_NEAR(alt, c.altitude, 1e-4);
  }
  EXPECT_FLOAT_EQ(cases[4].v[2], 1.0f) << "normalised in place";
  float zero[3] = {0, 0, 0}, alt = 12, az = 34;
  azialtifromdir(zero, &alt, &az);
  EXPECT_EQ(alt, 12);
  EXPECT_EQ(az, 34);
  for (float f : zero) EXPECT_EQ(f, 0.0f);
}

TEST(Notification, ProgressStagesAndTheEnd) {
  TestWindow win;
  const InstalledHandler installed;  // the kernel is down: only the control fails
  EXPECT_EQ(KcExSesmanNotification::SetSesmanNotificationHandler(&MyKcExSesmanNotification::instance()), 18u);
  MyKcExSesmanNotification &n = MyKcExSesmanNotification::instance();
  n.ResetCounter();
  win.w.renderStart();
  EXPECT_EQ(progress(600, 0), 7);
  progress(619, 0);
  progress(602, 40);
  EXPECT_EQ(n.stage(), "Calculating Shadows");
  EXPECT_EQ(n.percent(), 40);
  EXPECT_EQ(n.depth(), 1);
  EXPECT_TRUE(win.w.stopButton.enabled);
  progress(601, 0);
  EXPECT_EQ(n.stage(), "Rendering Complete");
  EXPECT_EQ(n.depth(), 0);
  EXPECT_FALSE(win.w.stopButton.enabled) << "renderStop";
  EXPECT_EQ(win.w.statusText.text, "Rendering Complete");

  struct {
    unsigned stage_code;
    double value;
    int percent;
  } percents[] = {{617, 30, 65}, {609, 30, 30}, {623, 99.9, 99}};
  for (const auto &p : percents) {
    progress(p.stage_code, 0);
    progress(602, p.value);
    EXPECT_EQ(n.percent(), p.percent) << p.stage_code;
  }
  // Bouncing closes only at the outermost block, adjusting within three.
  n.ResetCounter();
  progress(600, 0), progress(600, 0), progress(609, 0), progress(601, 0);
  EXPECT_EQ(n.stage(), "Bouncing Light");
  progress(601, 0);
  EXPECT_EQ(n.stage(), "Rendering Complete");
}

TEST(Notification, InterruptAnswersAndCustomRender) {
  const InstalledHandler installed;
  MyKcExSesmanNotification &n = MyKcExSesmanNotification::instance();
  EXPECT_EQ(notify(10, 501, nullptr, 0u), 7);
  EXPECT_EQ(KestrovaRenderCheckInterrupt(), 0u);
  n.SetInterrupted(1);
  EXPECT_EQ(notify(10, 501, nullptr, 0u), 6);
  EXPECT_EQ(notify(10, 502, nullptr, 0u), 7);
  EXPECT_EQ(KestrovaRenderCheckInterrupt(), 64u);
  EXPECT_EQ(notify(1, 1234), 0) << "messages";
  EXPECT_EQ(notify(11, 1234), 0) << "queries";
  n.ResetCounter();
  EXPECT_FALSE(n.IsInterrupted());

  std::uint8_t buffer[2 * 2 * 3] = {};
  int draws = 0;
  tCustomRenderParams p{[](void *u) { ++*static_cast<int *>(u); }, &draws, 2, 2, buffer};
  EXPECT_FALSE(n.SetCustomRender(nullptr));
  EXPECT_TRUE(n.SetCustomRender(&p));
  tCustomRenderParams other = p;
  other.width = 99;
  EXPECT_FALSE(n.SetCustomRender(&other));
  const std::uint8_t row[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(n.HandleCustomRenderScanline(1, row));
  EXPECT_TRUE(n.HandleCustomRenderScanline(2, row)) << "beyond the height: dropped, still taken";
  EXPECT_EQ(buffer[6], 1);
  EXPECT_EQ(buffer[11], 6);
  EXPECT_EQ(draws, 2);
  EXPECT_TRUE(n.SetCustomRender(nullptr));
  EXPECT_FALSE(n.HandleCustomRenderScanline(0, row));
}

TEST(Driver, EntryAndCallBacks) {
  _data a = ki::data_int32(99);
  my_driver_entry_for_tests(3, &a);
  EXPECT_EQ(a.value.int32, 99) << "other queries write nothing";
  my_driver_entry_for_tests(6, &a);
  EXPECT_STREQ(a.value.string, "kidrvmy");
  my_driver_entry_for_tests(12, &a);
  ASSERT_EQ(a.type, KI_TYPE_FUNC);
  auto cb = reinterpret_cast<KtModuleCallBackFunc>(a.value.func);
  KtFunc f = nullptr;
  EXPECT_EQ(cb(0, 0x1A0010u, &f), 0u);
  EXPECT_EQ(f, nullptr) << "rows of floats are not given";
  EXPECT_EQ(cb(1, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, &f), 0u);
  EXPECT_EQ(f, nullptr) << "a non-zero flag writes nothing";
  for (KtNat32 id : {0x1A0001u, 0x1A0002u, 0x1A0003u, 0x1A0004u, 0x1A000Fu, 0x1A001Au}) {
    f = nullptr;
    cb(0, id, &f);
    EXPECT_NE(f, nullptr) << std::hex << id;
  }
}

TEST(Driver, RowsReachTheRenderImageAndRedrawOnlyWhileLive) {
  TestWindow win;
  cRGBImage *img = cRGBImage::instance();
  ASSERT_TRUE(img->initBuffer(4, 2));
  _data a = ki::data_none();
  my_driver_entry_for_tests(12, &a);
  KtFunc f = nullptr;
  reinterpret_cast<KtModuleCallBackFunc>(a.value.func)(0, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, &f);
  auto row_call = reinterpret_cast<KtStatus (*)(KtInt32, const KtNat8 *)>(f);
  std::vector<KtNat8> row(12, 9);
  const int before = win.w.imageView.redraws;
  EXPECT_EQ(row_call(1, row.data()), 0u);
  EXPECT_EQ(static_cast<std::uint8_t *>(img->GetBufferPtr())[12], 9);
  EXPECT_EQ(win.w.imageView.redraws, before) << "live update is off outside a render";

  // An image narrower than the render image: its rows are read at their own length.
  f = nullptr;
  reinterpret_cast<KtModuleCallBackFunc>(a.value.func)(0, KI_CALLBACK_DRIVER_IMAGE_BEGIN, &f);
  reinterpret_cast<KtStatus (*)(KtInt32, KtInt32, KtInt32, KtInt32)>(f)(0, 1, 0, 1);
  std::vector<KtNat8> narrow(6, 5);
  EXPECT_EQ(row_call(0, narrow.data()), 0u);
  const auto *px = static_cast<std::uint8_t *>(img->GetBufferPtr());
  EXPECT_EQ(px[5], 5);
  EXPECT_EQ(px[6], 0) << "the bytes past the row's own are left";
}

// A render body that reports like the session manager does, then waits for a cancel.
struct StubRender {
  StubRender() {
    RenderWrapper::renderBody() = [this](const renderParam &p) {
      methods.push_back(p.method);
      started = true;
      while (!MyKcExSesmanNotification::instance().IsInterrupted()) std::this_thread::yield();
    };
  }
  ~StubRender() { RenderWrapper::renderBody() = nullptr; }
  std::vector<std::string> methods;
  std::atomic<bool> started{false};
};

TEST(RenderControl, ACancelStopsTheRenderBeforeTheNextStarts) {
  TestWindow win;
  StubRender body;
  std::vector<std::string> actions;
  RenderWrapper &r = RenderWrapper::instance();
  const InstalledHandler installed;
  r.corvaneStandardRender(nullptr, true);
  while (!body.started) std::this_thread::yield();
  EXPECT_FALSE(r.isFinished());
  EXPECT_TRUE(win.w.stopButton.enabled);
  body.started = false;
  r.corvanePreviewRender(nullptr, true);  // waits for the Standard render, then starts
  EXPECT_EQ(ui::MainQueue::instance().runPending() >= 0, true);
  EXPECT_TRUE(win.w.stopButton.enabled) << "renderStop of the first came before renderStart of the second";
  while (!body.started) std::this_thread::yield();
  r.cancelRender();
  EXPECT_EQ(win.w.statusText.text, "Canceling render...");
  r.waitOnPreviousRender();
  EXPECT_FALSE(r.threadRunning()) << "joined";
  EXPECT_TRUE(r.isFinished());
  ui::MainQueue::instance().runPending();
  EXPECT_FALSE(win.w.stopButton.enabled);
  EXPECT_EQ(body.methods, (std::vector<std::string>{"Standard", "Preview"}));
  EXPECT_EQ(r.methodName(), "Preview");
  EXPECT_TRUE(r.sceneRendered);
}

TEST(RenderControl, NoThreadMeansAFinishedRender) {
  TestWindow win;
  StubRender body;
  RenderWrapper &r = RenderWrapper::instance();
  const InstalledHandler installed;
  {
    ki::fault::Scope fail(ki::fault::Site::thread_create, 1);
    r.corvaneStandardRender(nullptr, true);
  }
  EXPECT_TRUE(r.isFinished());
  EXPECT_FALSE(r.threadRunning());
  EXPECT_FALSE(win.w.stopButton.enabled);
  EXPECT_TRUE(body.methods.empty());
  r.waitOnPreviousRender();  // nothing to wait for
}

}  // namespace
