// The render window: its titles, timer, sizes and zoom through a render, and its
// saving through the scripted save panel.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ki_thread_exit_probe.h"
#include "my_plugin.hpp"
#include "window/my_save.hpp"
#include "../my_test_window.hpp"

namespace {

TEST(RenderWindow, TitlesTimerAndSizes) {
  TestWindow win;
  RenderWrapper::renderBody() = nullptr;
  const InstalledHandler installed;
  win.w.initialiseTimer();
  EXPECT_NE(win.w.m_timer, 0);
  win.w.standardRender();
  EXPECT_EQ(win.w.window.title, "Vemra Lustrel 1.1 : Standard Render");
  EXPECT_TRUE(win.w.sceneRenderedCleared);
  RenderWrapper::instance().waitOnPreviousRender();
  ui::MainQueue::instance().fireTimers();  // the tick notices the end
  EXPECT_EQ(win.w.window.title, "Vemra Lustrel 1.1");
  EXPECT_EQ(win.w.m_timer, 0);
  EXPECT_TRUE(win.w.saveButton.enabled);
  EXPECT_FALSE(win.w.stopButton.enabled);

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
  win.w.scrollView.frame = {417, 417};
  win.w.doZoom(3);
  EXPECT_EQ(win.w.imageView.frame.width, 400);
  EXPECT_EQ(win.w.imageView.frame.height, 200);
  EXPECT_FLOAT_EQ(win.w.zoomFactor, -0.5f);
  win.w.doZoom(0);
  EXPECT_NEAR(win.w.zoomFactor, 0.707107f, 1e-6);
  win.w.doZoom(7);
  EXPECT_NEAR(win.w.zoomFactor, 0.707107f, 1e-6);

  // At actual size in a view that shows 200 of the 400 rows: the top is row 0.
  win.w.doZoom(2);
  win.w.scrollView.frame = {417, 217};
  win.w.scrollToBottom();
  EXPECT_EQ(win.w.scrollView.scrolled.y, 200);
  win.w.scrollToTop();
  EXPECT_EQ(win.w.scrollView.scrolled.y, 0);
}

// The status controls: a stage with its percentage, the end of a render that keeps the
// bar where it was, a forced redraw of the three controls, and a text alone.
TEST(RenderWindow, ProgressShowsTheStageAndRedrawsAtOnceWhenForced) {
  TestWindow win;
  rwObject &w = win.w;
  w.statusProgress.visible = w.statusTime.visible = false;
  w.updateProgressBar("Rendering", 40, "3 sec", false);
  EXPECT_EQ(w.statusText.text, "Rendering");
  EXPECT_EQ(w.statusTime.text, "3 sec");
  EXPECT_TRUE(w.statusTime.visible && w.statusProgress.visible);
  EXPECT_EQ(w.statusProgress.value, 40);
  const int bar = w.statusProgress.redraws, text = w.statusText.redraws, time = w.statusTime.redraws;
  w.updateProgressBar("Rendering Complete", 70, "9 sec", false);
  EXPECT_EQ(w.statusProgress.value, 40) << "the end keeps the bar";
  EXPECT_EQ(w.statusProgress.redraws, bar + 1);
  EXPECT_EQ(w.statusText.redraws, text) << "not forced";
  w.updateProgressBar("Rendering", 50, "4 sec", true);
  EXPECT_EQ(w.statusProgress.value, 50);
  EXPECT_EQ(w.statusProgress.redraws, bar + 3) << "marked, then drawn at once";
  EXPECT_EQ(w.statusText.redraws, text + 1);
  EXPECT_EQ(w.statusTime.redraws, time + 1);
  w.forceUpdateProgressBar("Canceling render...");
  EXPECT_EQ(w.statusText.text, "Canceling render...");
  EXPECT_FALSE(w.statusProgress.visible || w.statusTime.visible);
  w.statusProgress.visible = true;
  w.hideProgress();
  EXPECT_FALSE(w.statusProgress.visible);
}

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
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i + y);
    img->addScanline(y, row.data());
  }
  // Before a picture is shown a save does nothing: no panel, no answer taken.
  ui::scriptSavePanel({1, "/nowhere/a.png"});
  win.w.saveImageAction();
  EXPECT_EQ(win.w.panelTitle, "");
  ui::SaveReply waiting;
  ASSERT_TRUE(ui::nextSaveReply(&waiting));
  win.w.resetImageView(img);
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
    ui::scriptSavePanel({1, base + s.file});
    win.w.saveImageAction();
    const std::string out = run(s.check + base + s.file + (s.cell == 0 ? " > /dev/null" : ""));
    EXPECT_EQ(out.find("[failed]"), std::string::npos) << out;
    if (s.cell == 2) {
      EXPECT_NE(out.find("(40, 30) (11, 12, 13)"), std::string::npos) << out;
    } else if (s.cell == 1) {
      EXPECT_NE(out.find("Image Width: 40 Image Length: 30"), std::string::npos) << out;
    }
  }
  EXPECT_TRUE(ui::alerts().empty());
  EXPECT_EQ(win.w.panelTitle, "Save Rendered Image");
  EXPECT_EQ(run("cat " + base + "/a.png.partial"), "keep");
  EXPECT_EQ(run("ls " + base), "a.jpg\na.png\na.png.partial\na.tiff\n") << "no temporary file is left";
  win.w.formatTitles.push_back("BMP");
  win.w.formatSelected = 3;
  ui::scriptSavePanel({1, base + "/a.bmp"});
  win.w.saveImageAction();
  ASSERT_EQ(ui::alerts().size(), 1u);
  EXPECT_EQ(ui::alerts()[0], "Unknown file type 'bmp'");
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

// A TIFF written on a thread of its own keeps the library's error text without a
// thread-local object the C library must register a destructor for (a registration
// that ends the process when memory is short); a file that cannot be made says why.
TEST(PictureSave, ATiffOnAThreadNeedsNoThreadExitRegistration) {
  char dir[] = "/tmp/kidrvmy_tiffXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  const std::vector<std::uint8_t> rgb(4 * 3 * 3, 200);
  std::string error;
  bool written = false;
  const int registered = kitest::thread_exit_registrations([&] {
    written = write_picture("tiff", base + "/a.tiff", rgb.data(), 4, 3, 2.2, &error);
  });
  EXPECT_TRUE(written) << error;
  EXPECT_EQ(registered, 0);
  EXPECT_FALSE(write_picture("tiff", base + "/missing/a.tiff", rgb.data(), 4, 3, 2.2, &error));
  EXPECT_FALSE(error.empty());
  run("rm -rf " + base);
}

// A save that runs out of room says why with the system's words, whatever the format's
// library says of it ("Write Error"): the file size limit makes the writes fail as a
// full disk does (with "File too large" for "No space left on device").
TEST(PictureSave, AFailedWriteGivesTheSystemsReason) {
  char dir[] = "/tmp/kidrvmy_fullXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string base = dir;
  std::vector<std::uint8_t> rgb(300 * 200 * 3);
  std::uint32_t x = 1;
  for (std::uint8_t &c : rgb) c = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);  // no compression helps
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*was)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 16384;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  for (const char *type : {"png", "jpg", "tiff"}) {
    std::string error;
    EXPECT_FALSE(write_picture(type, base + "/a." + type, rgb.data(), 300, 200, 2.2, &error)) << type;
    EXPECT_NE(error.find(std::strerror(EFBIG)), std::string::npos) << type << ": " << error;
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, was);
  EXPECT_EQ(run("ls " + base), "") << "nothing is left by a failed save";
  run("rm -rf " + base);
}

// A window that goes while its progress timer runs takes the timer with it: a later
// tick would call the window that is gone.
TEST(RenderWindow, AWindowDestroyedTakesItsTimer) {
  int timer = 0;
  {
    TestWindow win;
    win.w.initialiseTimer();
    timer = win.w.m_timer;
    ASSERT_TRUE(ui::MainQueue::instance().hasTimer(timer));
  }
  EXPECT_FALSE(ui::MainQueue::instance().hasTimer(timer));
  ui::MainQueue::instance().fireTimers();
}

}  // namespace
