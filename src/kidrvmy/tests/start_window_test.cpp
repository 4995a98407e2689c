// The start of the rendering system with the plug-in's driver, a render's start
// and end notifications, and the render window with its saving.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "ki_diag_capture.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvmy.h"
#include "my_plugin.hpp"
#include "my_test_window.hpp"
#include "my_start.hpp"
#include "my_text.hpp"

namespace {

// A start or end notification with its view and driver, as the session manager sends it.
int send(unsigned code, ...) {
  // The handler takes its last arguments as a va_list, so the view and the driver must follow the
  // code in this order. The answer waits in r because va_end has to run before the return.
  va_list a;
  va_start(a, code);
  const int r = KcExWinSessionNotifyHandler(nullptr, 12, code, nullptr, nullptr, a);
  va_end(a);
  return r;
}
// Fixes the types of the two trailing arguments. The ellipsis in send checks nothing, so swapped
// pointers there would compile and be misread.
int notify(unsigned code, _KtEntity *view, _KtDriver *driver) { return send(code, view, driver); }

// Answers 64 for the one id and 32 for every other, so an image with its sides swapped would not
// pass as 64 by 32.
KtStatus view_size(_KtEntity *, KtNat32 id, _data *value) {
  *value = ki::data_int32(id == 0xB08015u ? 64 : 32);
  return 0;
}
KtStatus view_zero(_KtEntity *, KtNat32, _data *value) {
  *value = ki::data_int32(0);
  return 0;
}

// Ends with the system down again, since the tests after it expect their own first KSInitialise to
// answer 0.
TEST(Start, AnswersOnceAndMakesTheDriver) {
  EXPECT_EQ(KSInitialise("."), 0u);
  EXPECT_TRUE(KSIsInitialised());
  EXPECT_EQ(KSInitialise("."), 2u);
  _KtDriver *mine = KiDriverFindFromName("kidrvmy");
  ASSERT_NE(mine, nullptr);
  EXPECT_NE(KiDriverGet(), mine) << "current only from the first render start";
  // The display gamma is the driver's own: the one host colours are linearised with.
  _data gamma = ki::data_none();
  // Asks the driver by its pointer, because it is not current yet and a plain KiControlGet would
  // not reach it.
  ASSERT_EQ(KiDriverGetControl(mine, KI_CONTROL_DRIVER_GAMMA, &gamma), 0u);
  EXPECT_FLOAT_EQ(gamma.value.flt, ovApplicationInfo::instance().gamma);
  EXPECT_EQ(KiAlignmentGet(), 8u);
  EXPECT_EQ(KSTerminate(), 0u);
  EXPECT_FALSE(KSIsInitialised());
}

TEST(Start, AFailedStartIsReportedLeavesTheSystemDownAndMayBeTriedAgain) {
  {
    // The fault lives only as long as this block. It must be gone before the KSInitialise below,
    // which expects to succeed.
    ki::fault::Scope no_memory(ki::fault::Site::allocate, 1, true);
    EXPECT_FALSE(Corvane::instance().checkInitialised()) << "the driver cannot be made; the process carries on";
  }
  EXPECT_FALSE(KSIsInitialised());
  EXPECT_FALSE(Corvane::instance().wrapper.isInitialised());
  // With memory again, a later start succeeds.
  EXPECT_EQ(KSInitialise("."), 0u);
  EXPECT_TRUE(KSIsInitialised());
  EXPECT_NE(KiDriverFindFromName("kidrvmy"), nullptr);
  KSTerminate();
}

// Each step adds a source that outranks the ones before it: ".", then KI_DIR with "/smdata" added,
// then KI_MIREL_DIR taken as it is, then the argument. KI_DIR stays set while KI_MIREL_DIR wins,
// which proves the precedence.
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

// Code 506 is the render's start and 507 its end. The start is sent first with an empty view and
// then with a sized one, so that what changes between the two comes from the size alone.
TEST(Start, RenderStartSizesTheImageAndEndRestoresTheRowCall) {
  TestWindow win;
  ASSERT_EQ(KSInitialise("."), 0u);
  RenderWrapper::instance().createNotificationHandler();
  _KtDriver *mine = KiDriverFindFromName("kidrvmy");
  _KtDriver *memory = KiDriverFindFromName("kidrvimg");
  ASSERT_TRUE(mine && memory);
  // Another driver is made current first, so that the later switch to mine can be seen.
  KiDriverSet(memory);
  auto fake = reinterpret_cast<_KtEntity *>(&win);
  MyKcExSesmanNotification::view_variable = view_zero;
  EXPECT_EQ(notify(506, fake, memory), 7);
  EXPECT_EQ(KiDriverGet(), memory) << "a view of size 0 changes nothing";
  MyKcExSesmanNotification::view_variable = view_size;
  // Read before the start that takes effect, as this is the value the end has to put back.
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
  // Only bit 2 of the status is tested, so other bits may be set without failing the test.
  EXPECT_EQ(KiDriverScanRGBNat8(mine, 5, row.data()) & 2u, 0u);
  // A row is 64 pixels of 3 bytes, 192 in all, so 5 * 192 = 960 is the first byte of row 5. Its
  // value is 255 * (200 / 255)^(1 / 2.2), about 228.
  EXPECT_EQ(static_cast<std::uint8_t *>(cRGBImage::instance()->GetBufferPtr())[5 * 192], 228);
  EXPECT_GT(win.w.imageView.redraws, redraws);
  // With the driver current, the gamma control reaches it: no diagnostic of a control
  // the current driver does not answer.
  {
    kitest::DiagnosticCapture diagnostics;
    _data gamma = ki::data_none();
    EXPECT_EQ(KiControlGet(KI_CONTROL_DRIVER_GAMMA, &gamma), 0u);
    EXPECT_FLOAT_EQ(gamma.value.flt, ovApplicationInfo::instance().gamma);
    // Writes back the value just read, so the gamma stays as it was for what follows.
    EXPECT_EQ(KiControlSet(KI_CONTROL_DRIVER_GAMMA, &gamma), 0u);
    EXPECT_FALSE(diagnostics.has(585));
    EXPECT_FALSE(diagnostics.has(591));
  }
  // With null in its place, a callback that was set before can only return through the end
  // notification.
  KiDriverSetCallBack(memory, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8, nullptr);
  EXPECT_EQ(notify(507, fake, memory), 7);
  EXPECT_EQ(KiDriverGetCallBack(memory, KI_CALLBACK_DRIVER_SCAN_RGB_NAT8), before);
  EXPECT_FALSE(MyKcExSesmanNotification::instance().liveUpdate());
  EXPECT_EQ(notify(507, fake, memory), 7) << "a second end changes nothing";
  // The end gives back the row callback but not the current driver, which remains mine.
  EXPECT_EQ(KiDriverGet(), mine);
  KSTerminate();
}

TEST(RenderWindow, TitlesTimerAndSizes) {
  TestWindow win;
  RenderWrapper::renderBody() = nullptr;
  const InstalledHandler installed;
  win.w.initialiseTimer();
  EXPECT_NE(win.w.m_timer, 0);
  win.w.standardRender();
  EXPECT_EQ(win.w.window.title, "Vemra Lustrel 1.1 : Standard Render");
  EXPECT_TRUE(win.w.sceneRenderedCleared);
  // The wait comes before the timers are fired, because the window learns of the end in a tick. A
  // tick during the render could leave the title and buttons unchanged.
  RenderWrapper::instance().waitOnPreviousRender();
  ui::MainQueue::instance().fireTimers();  // the tick notices the end
  EXPECT_EQ(win.w.window.title, "Vemra Lustrel 1.1");
  EXPECT_EQ(win.w.m_timer, 0);
  EXPECT_TRUE(win.w.saveButton.enabled);
  EXPECT_FALSE(win.w.stopButton.enabled);

  // Each side of the picture is the frame's less 17, then held in range: 617 gives 600, 18 gives
  // 1, 17 gives 0 and is raised to 1, and 5000 gives 4983 and is cut to 4096.
  struct {
    double w, h;
    int rw, rh;
  } sizes[] = {{617, 417, 600, 400}, {177, 137, 160, 120}, {100, 100, 83, 83},
               {18, 18, 1, 1},      {17, 17, 1, 1},      {5000, 5000, 4096, 4096}};  // the picture: its area, 1 to 4096
  win.w.imageSettings.useWindowSize = true;
  for (const auto &s : sizes) {
    win.w.scrollView.frame = {s.w, s.h};
    win.w.resizeWindowControls();
    EXPECT_EQ(win.w.imageSettings.width, s.rw) << s.w;
    EXPECT_EQ(win.w.imageSettings.height, s.rh) << s.h;
  }
  cRGBImage::instance()->initBuffer(800, 400);
  win.w.cur_img = cRGBImage::instance();
  // Less 17 a side, the view shows 400 by 400. The 800 by 400 picture fits at the smaller of 400 /
  // 800 and 400 / 400, which is 0.5, hence 400 by 200.
  win.w.scrollView.frame = {417, 417};
  win.w.doZoom(3);
  EXPECT_EQ(win.w.imageView.frame.width, 400);
  EXPECT_EQ(win.w.imageView.frame.height, 200);
  // The fitted scale is kept with a minus sign; its size, 0.5, is the scale in use.
  EXPECT_FLOAT_EQ(win.w.zoomFactor, -0.5f);
  win.w.doZoom(0);
  // One step up from the fitted 0.5 is 0.5 * √2 = 0.707107, and the sign is positive again.
  EXPECT_NEAR(win.w.zoomFactor, 0.707107f, 1e-6);
  win.w.doZoom(7);
  EXPECT_NEAR(win.w.zoomFactor, 0.707107f, 1e-6);

  // At actual size in a view that shows 200 of the 400 rows: the top is row 0.
  win.w.doZoom(2);
  win.w.scrollView.frame = {417, 217};
  // The frame's 217 less 17 leaves 200 rows in view, so the bottom lies at 400 - 200 = 200,
  // counted down from the top.
  win.w.scrollToBottom();
  EXPECT_EQ(win.w.scrollView.scrolled.y, 200);
  win.w.scrollToTop();
  EXPECT_EQ(win.w.scrollView.scrolled.y, 0);
}

// Returns the command's output with its error text mixed in. A non-zero exit adds "[failed]", so
// callers can look for that mark in one string.
std::string run(const std::string &command) {
  std::string out;
  if (FILE *p = popen((command + " 2>&1").c_str(), "r")) {
    char b[256];
    while (fgets(b, sizeof b, p)) out += b;
    if (pclose(p) != 0) out += "[failed]";
  }
  return out;
}

TEST(RenderWindow, SavesThroughTheScriptedPanel) {
  TestWindow win;
  cRGBImage *img = cRGBImage::instance();
  ASSERT_TRUE(img->initBuffer(40, 30));
  std::vector<std::uint8_t> row(40 * 3);
  for (int y = 0; y < 30; ++y) {
    // The largest value is 119 + 29 = 148, so no byte wraps. Pixel (3, 2) starts at byte 9 and
    // holds 9 + 2, 10 + 2 and 11 + 2, the (11, 12, 13) looked for in the PNG.
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i + y);
    img->addScanline(y, row.data());
  }
  win.w.resetImageView(img);
  // An array and not a pointer to a literal, because mkdtemp writes the final name over the X's.
  char dir[] = "/tmp/kidrvmy_saveXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  // A file beside the target with a name a temporary file might take stays as it is.
  std::ofstream(base + "/a.png.partial") << "keep";
  struct {
    int cell;
    const char *file, *check;
  } saves[] = {{0, "/a.jpg", "djpeg -pnm "}, {1, "/a.tiff", "tiffinfo "},
               {2, "/a.png", "/usr/bin/python3 -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); print(im.size, im.getpixel((3, 2)))\" "}};
  for (const auto &s : saves) {
    win.w.formatSelected = s.cell;
    // The panel's answer must be in place before the save asks for it: 1 accepts the path, 0
    // cancels.
    ui::scriptSavePanel({1, base + s.file});
    win.w.saveImageAction();
    // The decoded JPEG is thrown away. As run adds its redirection after this one, the error text
    // goes too, and only the exit status counts.
    const std::string out = run(s.check + base + s.file + (s.cell == 0 ? " > /dev/null" : ""));
    EXPECT_EQ(out.find("[failed]"), std::string::npos) << out;
    if (s.cell == 2) {
      EXPECT_NE(out.find("(40, 30) (11, 12, 13)"), std::string::npos) << out;
    } else if (s.cell == 1) {
      EXPECT_NE(out.find("Image Width: 40 Image Length: 30"), std::string::npos) << out;
    }
  }
  // Alerts add up through the test, so none may be left here for the counts of 1 and 2 below to
  // hold.
  EXPECT_TRUE(ui::alerts().empty());
  EXPECT_EQ(run("cat " + base + "/a.png.partial"), "keep");
  EXPECT_EQ(run("ls " + base), "a.jpg\na.png\na.png.partial\na.tiff\n") << "no temporary file is left";
  win.w.formatTitles.push_back("BMP");
  // Selects the title just added, which follows formats 0 to 2.
  win.w.formatSelected = 3;
  ui::scriptSavePanel({1, base + "/a.bmp"});
  win.w.saveImageAction();
  ASSERT_EQ(ui::alerts().size(), 1u);
  EXPECT_EQ(ui::alerts()[0], "Unknown file type 'bmp'");
  // Back to a known format, so that the missing folder is what fails and not the type.
  win.w.formatSelected = 2;
  ui::scriptSavePanel({1, base + "/missing/a.png"});
  win.w.saveImageAction();
  ASSERT_EQ(ui::alerts().size(), 2u);
  EXPECT_EQ(ui::alerts()[1], "Cannot save file '" + base + "/missing/a.png': No such file or directory");
  EXPECT_EQ(run("ls " + base), "a.jpg\na.png\na.png.partial\na.tiff\n") << "nothing is left by a failed save";
  ui::scriptSavePanel({0, base + "/cancelled.png"});
  win.w.saveImageAction();
  EXPECT_EQ(access((base + "/cancelled.png").c_str(), F_OK), -1);
  run("rm -rf " + base);
}

}  // namespace
