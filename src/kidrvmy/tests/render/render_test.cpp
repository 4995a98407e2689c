// The notification handler, the display driver "kidrvmy", the render control with a
// stand-in render body, and the sun angles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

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
int progress(unsigned code, double value, unsigned level = 0) { return notify(12, code, level, value); }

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

// The lighting settings get the host sun's angles, azimuth first: the lighting dialog's
// "set to the host's sun" takes them from there before any render.
TEST(SunAngles, TheHostsSunReachesTheLightingSettings) {
  RenderWrapper &r = RenderWrapper::instance();
  ovLightingManager &l = ovLightingManager::instance();
  const float keep[3] = {r.sunDirection()[0], r.sunDirection()[1], r.sunDirection()[2]};
  r.setSunDirection(0, -1, 1);
  r.setAltAzimuth();
  EXPECT_NEAR(l.azimuth(), 180, 1e-4);
  EXPECT_NEAR(l.altitude(), 45, 1e-4);
  l.setOverridesToDefaults();
  EXPECT_NEAR(l.overrideAzimuth(), 180, 1e-4);
  EXPECT_NEAR(l.overrideAltitude(), 45, 1e-4);
  r.setSunDirection(0, 0, 0);  // no direction: the angles start at 0
  r.setAltAzimuth();
  EXPECT_EQ(l.azimuth(), 0);
  EXPECT_EQ(l.altitude(), 0);
  r.setSunDirection(keep[0], keep[1], keep[2]);
  l.reset();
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

// The stages a run shows, as the render reports its blocks (600 begins one, 601 ends
// it, 602 reports progress in it) for each quality: asked after any report, the settled
// stage goes through one sequence, without the "Rendering" named just before the
// shadows or between them and the bounced light, where a poll at that moment saw it
// in some runs and not in others.
TEST(Notification, EveryRunShowsOneSequenceOfStages) {
  TestWindow win;
  const InstalledHandler installed;
  EXPECT_EQ(KcExSesmanNotification::SetSesmanNotificationHandler(&MyKcExSesmanNotification::instance()), 18u);
  MyKcExSesmanNotification &n = MyKcExSesmanNotification::instance();
  struct Row {
    std::vector<std::pair<unsigned, double>> reports;
    std::vector<std::string> stages;
  };
  const std::vector<std::pair<unsigned, double>> shadows = {
      {600, 0}, {619, 0}, {600, 0}, {605, 0}, {602, 0.2}, {601, 0}, {600, 0}, {605, 0}, {602, 0.9}, {601, 0}, {601, 0}};
  const std::vector<std::pair<unsigned, double>> rendering = {
      {600, 0}, {600, 0}, {617, 0}, {600, 0}, {602, 0.2}, {602, 83}, {601, 0}, {601, 0}, {601, 0}};
  const std::vector<std::pair<unsigned, double>> bouncing = {
      {600, 0}, {609, 0}, {600, 0}, {610, 0}, {600, 0}, {601, 0}, {601, 0}, {601, 0},
      {600, 0}, {623, 0}, {600, 0}, {602, 33}, {602, 64}, {601, 0}, {601, 0}};
  auto run = [](std::initializer_list<std::vector<std::pair<unsigned, double>>> parts) {
    std::vector<std::pair<unsigned, double>> all = {{600, 0}, {620, 0}};
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    all.push_back({601, 0});
    return all;
  };
  const Row rows[] = {
      {run({shadows, rendering}), {"Loading Model", "Calculating Shadows", "Rendering", "Rendering Complete"}},
      {run({shadows, bouncing, rendering}),
       {"Loading Model", "Calculating Shadows", "Bouncing Light", "Gathering Light", "Rendering", "Rendering Complete"}},
  };
  for (const Row &r : rows) {
    n.ResetCounter();
    win.w.renderStart();
    std::vector<std::string> seen{n.settled_stage()};
    for (const auto &[code, value] : r.reports) {
      progress(code, value);
      if (n.settled_stage() != seen.back()) seen.push_back(n.settled_stage());
    }
    EXPECT_EQ(seen, r.stages);
    EXPECT_EQ(n.depth(), 0);
  }
}

// The figure of a stage is the last the session reported in it, as given (the bar's
// "Rendering" percent takes the upper half), with the level that reported it; a stage
// named but not yet reported in, or begun anew by a reset, has none, where the bar's
// percent is still the stage's before it.
TEST(Notification, AStagesFigureIsTheLastReportedInIt) {
  TestWindow win;
  const InstalledHandler installed;
  EXPECT_EQ(KcExSesmanNotification::SetSesmanNotificationHandler(&MyKcExSesmanNotification::instance()), 18u);
  MyKcExSesmanNotification &n = MyKcExSesmanNotification::instance();
  n.ResetCounter();
  win.w.renderStart();
  progress(600, 0), progress(619, 0), progress(600, 0), progress(602, 0.75, 0x200200);
  MyKcExSesmanNotification::Figure f = n.figure();
  EXPECT_EQ(f.stage, "Calculating Shadows");
  EXPECT_TRUE(f.reported);
  EXPECT_EQ(f.value, 0.75);
  EXPECT_EQ(f.level, 0x200200u);
  progress(601, 0);  // the shadows' block ends, and the render's begins and settles without a report
  progress(600, 0), progress(617, 0), progress(600, 0), progress(601, 0);
  f = n.figure();
  EXPECT_EQ(f.stage, "Rendering");
  EXPECT_FALSE(f.reported);
  progress(602, 30, 0x520100);
  f = n.figure();
  EXPECT_TRUE(f.reported);
  EXPECT_EQ(f.value, 30);
  EXPECT_EQ(f.percent, 65);  // the bar's
  n.ResetCounter();
  EXPECT_FALSE(n.figure().reported);
  EXPECT_EQ(n.figure().stage, "Loading Model");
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

// The driver's entry and call-back function, and the functions the tests drive.
struct DriverFunctions {
  KtModuleCallBackFunc callback = nullptr;
  KtModuleControlFunc set = nullptr, get = nullptr;
  DriverFunctions() {
    _data a = ki::data_none();
    my_driver_entry_for_tests(12, &a);
    callback = reinterpret_cast<KtModuleCallBackFunc>(a.value.func);
    my_driver_entry_for_tests(KI_QUERY_CONTROL_SET, &a);
    set = reinterpret_cast<KtModuleControlFunc>(a.value.func);
    my_driver_entry_for_tests(KI_QUERY_CONTROL_GET, &a);
    get = reinterpret_cast<KtModuleControlFunc>(a.value.func);
  }
  template <typename F> F function(KtNat32 id) const {
    KtFunc f = nullptr;
    callback(0, id, &f);
    return reinterpret_cast<F>(f);
  }
  KtStatus gamma(KtFloat g) const {
    _data v = ki::data_float(g);
    return set(KI_CONTROL_DRIVER_GAMMA, &v);
  }
  void begin_image(KtInt32 columns) const {
    function<KtStatus (*)(KtInt32, KtInt32, KtInt32, KtInt32)>(KI_CALLBACK_DRIVER_IMAGE_BEGIN)(0, columns - 1, 0, 0);
  }
  KtStatus bytes(KtInt32 row, const std::vector<KtNat8> &rgb) const {
    return function<KtStatus (*)(KtInt32, const KtNat8 *)>(KI_CALLBACK_DRIVER_SCAN_RGB_NAT8)(row, rgb.data());
  }
  KtStatus floats(KtInt32 row, const std::vector<KtColour> &rgb) const {
    return function<KtStatus (*)(KtInt32, const KtColour *)>(KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT)(row, rgb.data());
  }
};

const std::uint8_t *picture() { return static_cast<const std::uint8_t *>(cRGBImage::instance()->GetBufferPtr()); }

TEST(Driver, EntryAndCallBacks) {
  _data a = ki::data_int32(99);
  my_driver_entry_for_tests(3, &a);
  EXPECT_EQ(a.value.int32, 99) << "other queries write nothing";
  my_driver_entry_for_tests(6, &a);
  EXPECT_STREQ(a.value.string, "kidrvmy");
  const DriverFunctions d;
  ASSERT_TRUE(d.callback && d.set && d.get);
  KtFunc f = nullptr;
  EXPECT_EQ(d.callback(1, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, &f), 0u);
  EXPECT_EQ(f, nullptr) << "a non-zero flag writes nothing";
  for (KtNat32 id : {0x1A0001u, 0x1A0002u, 0x1A0003u, 0x1A0004u, 0x1A000Fu, 0x1A0010u, 0x1A001Au}) {
    f = nullptr;
    d.callback(0, id, &f);
    EXPECT_NE(f, nullptr) << std::hex << id;
  }
  f = nullptr;
  d.callback(0, 0x1A0032u, &f);
  EXPECT_EQ(f, nullptr) << "rows with alpha are the driver module's to convert";
  // Without the driver module (the kernel is down) no driver can be made.
  EXPECT_EQ(KSCreateCustomDriver(), 2u);
}

// The one control: the gamma, a positive finite float; anything else is refused and
// changes nothing.
TEST(Driver, TheGammaIsItsOnlyControl) {
  const DriverFunctions d;
  ASSERT_EQ(d.gamma(2.2f), 0u);
  _data v = ki::data_none();
  ASSERT_EQ(d.get(KI_CONTROL_DRIVER_GAMMA, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_FLOAT);
  EXPECT_FLOAT_EQ(v.value.flt, 2.2f);
  EXPECT_FLOAT_EQ(display_gamma(), 2.2f);
  for (KtFloat bad : {0.0f, -1.0f, std::nanf(""), INFINITY}) EXPECT_EQ(d.gamma(bad), KI_STATUS_BAD_ARG) << bad;
  _data wrong = ki::data_double(1.5);
  EXPECT_EQ(d.set(KI_CONTROL_DRIVER_GAMMA, &wrong), KI_STATUS_BAD_ARG);
  _data width = ki::data_nat32(64);
  EXPECT_EQ(d.set(KI_CONTROL_DRIVER_WIDTH, &width), 0x102u);
  EXPECT_EQ(d.get(KI_CONTROL_DRIVER_WIDTH, &width), 0x102u);
  EXPECT_EQ(width.value.nat32, 64u) << "an unknown key writes nothing";
  EXPECT_FLOAT_EQ(display_gamma(), 2.2f) << "the refusals kept the gamma";
  d.gamma(1.0f);
}

// Rows are encoded for display with the driver's gamma. A host colour byte c,
// linearised as the converter does, comes back as c from a row of floats, the darkest
// ones too; rows of bytes are encoded byte by byte; out-of-range floats are clamped.
TEST(Driver, RowsAreEncodedForDisplay) {
  TestWindow win;
  const DriverFunctions d;
  ASSERT_TRUE(cRGBImage::instance()->initBuffer(256, 3));
  d.begin_image(256);
  ASSERT_EQ(d.gamma(2.2f), 0u);
  std::vector<KtColour> host(256);
  for (int c = 0; c < 256; ++c) {
    const auto v = c == 0 ? 0.0f : static_cast<KtFloat>(std::exp(2.2 * std::log((c - 0.5) / 255.0)));
    host[c] = KtColour{v, v, v};
  }
  ASSERT_EQ(d.floats(0, host), 0u);
  for (int c = 0; c < 256; ++c) EXPECT_EQ(picture()[3 * c], c) << "host colour " << c;

  struct {
    KtFloat in;
    int out;
  } clamped[] = {{-0.5f, 0}, {std::nanf(""), 0}, {1.0f, 255}, {7.5f, 255}, {0.218f, 128}, {0.001f, 11}};
  std::vector<KtColour> odd(256, KtColour{0, 0, 0});
  for (std::size_t i = 0; i < std::size(clamped); ++i) odd[i] = KtColour{clamped[i].in, 0, 0};
  ASSERT_EQ(d.floats(1, odd), 0u);
  for (std::size_t i = 0; i < std::size(clamped); ++i) EXPECT_EQ(picture()[256 * 3 + 3 * i], clamped[i].out) << clamped[i].in;

  std::vector<KtNat8> bytes(256 * 3);
  for (int b = 0; b < 256; ++b) bytes[3 * b] = bytes[3 * b + 1] = bytes[3 * b + 2] = static_cast<KtNat8>(b);
  ASSERT_EQ(d.bytes(2, bytes), 0u);
  for (int b = 0; b < 256; ++b) {
    const int want = static_cast<int>(std::lround(255.0 * std::pow(b / 255.0, 1 / 2.2)));
    EXPECT_NEAR(picture()[2 * 256 * 3 + 3 * b], want, 1) << "byte " << b;
  }
  // Gamma 1 leaves bytes as they are.
  ASSERT_EQ(d.gamma(1.0f), 0u);
  ASSERT_EQ(d.bytes(2, bytes), 0u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(picture()[2 * 256 * 3 + 3 * b], b);
}

TEST(Driver, RowsReachTheRenderImageAndRedrawOnlyWhileLive) {
  TestWindow win;
  const DriverFunctions d;
  d.gamma(1.0f);
  cRGBImage *img = cRGBImage::instance();
  ASSERT_TRUE(img->initBuffer(4, 2));
  d.begin_image(4);
  std::vector<KtNat8> row(12, 9);
  const int before = win.w.imageView.redraws;
  EXPECT_EQ(d.bytes(1, row), 0u);
  EXPECT_EQ(picture()[12], 9);
  EXPECT_EQ(win.w.imageView.redraws, before) << "live update is off outside a render";

  // An image narrower than the render image: its rows are read at their own length.
  d.begin_image(2);
  std::vector<KtNat8> narrow(6, 5);
  EXPECT_EQ(d.bytes(0, narrow), 0u);
  EXPECT_EQ(picture()[5], 5);
  EXPECT_EQ(picture()[6], 0) << "the bytes past the row's own are left";
  std::vector<KtColour> narrow_floats(2, KtColour{1, 1, 1});
  EXPECT_EQ(d.floats(1, narrow_floats), 0u);
  EXPECT_EQ(picture()[12 + 5], 255);
  EXPECT_EQ(picture()[12 + 6], 9) << "a row of floats too";
}

// A custom render (the material preview) takes the rows encoded as the picture would be.
TEST(Driver, ACustomRenderTakesEncodedRows) {
  const DriverFunctions d;
  ASSERT_EQ(d.gamma(2.2f), 0u);
  d.begin_image(2);
  std::uint8_t buffer[2 * 1 * 3] = {};
  tCustomRenderParams p{nullptr, nullptr, 2, 1, buffer};
  MyKcExSesmanNotification &n = MyKcExSesmanNotification::instance();
  ASSERT_TRUE(n.SetCustomRender(&p));
  const KtFloat v = 0.218f;
  EXPECT_EQ(d.floats(0, {KtColour{v, v, v}, KtColour{0, 1, 0}}), 0u);
  EXPECT_TRUE(n.SetCustomRender(nullptr));
  EXPECT_EQ(buffer[0], 128);
  EXPECT_EQ(buffer[3], 0);
  EXPECT_EQ(buffer[4], 255);
  d.gamma(1.0f);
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
