// The window display driver over the headless backend: the buffer's pixels, line
// clipping and slices, primitives, image begin, the title, interrupts and refresh.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ca_backend.h"
#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvcar.h"
#include "kimemman.h"

namespace {

struct WindowKernel : kitest::KernelUp {
  explicit WindowKernel(KtBitfield mode) {
    ca::backend() = ca::Backend{};
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    status = KiSystemStart();
    _data m = ki::data_bits(mode);
    status |= KiControlSet(KI_CONTROL_DRIVER_MODE, &m);
    KiInstallModule(KiEntryDriverMacCarbon);
    status |= KiSystemStart();
    d = KiDriverFindFromName("kidrvcar");
  }
  KtStatus status = 0;
  _KtDriver *d = nullptr;
};

class WindowTest : public ::testing::Test {
 protected:
  explicit WindowTest(KtBitfield mode = 0) : k(mode) {}
  void SetUp() override {
    ASSERT_EQ(k.status, 0u);
    ASSERT_NE(k.d, nullptr);
  }
  KtStatus open(KtInt32 w, KtInt32 h) {
    return KiDriverDisplayBegin(k.d) | KiDriverImageBegin(k.d, 0, w - 1, 0, h - 1);
  }
  const unsigned char *buffer() {
    _data v = ki::data_none();
    KiDriverGetControl(k.d, KI_CONTROL_WINDOW_BUFFER, &v);
    return static_cast<const unsigned char *>(v.value.ptr);
  }
  bool set_at(KtInt32 x, KtInt32 y, KtInt32 w) {
    const unsigned char *p = buffer() + 4 * (size_t(y) * w + x);
    return p[0] == 0 && p[1] == 200 && p[2] == 100 && p[3] == 50;
  }
  // The pixels in the drawing colour, as "x,y " in row order.
  std::string drawn(KtInt32 w, KtInt32 h) {
    std::string s;
    for (KtInt32 y = 0; y < h; ++y)
      for (KtInt32 x = 0; x < w; ++x)
        if (set_at(x, y, w)) s += std::to_string(x) + "," + std::to_string(y) + " ";
    return s;
  }
  void pen() {
    const KtNat8 c[3] = {200, 100, 50};
    KiDriverColourRGBNat8(k.d, c);
  }
  void line(KtInt32 x0, KtInt32 y0, KtInt32 x1, KtInt32 y1) {
    const KtInt32 a[2] = {x0, y0}, b[2] = {x1, y1};
    ASSERT_EQ(KiDriverLine2(k.d, a, b), 0u);
  }
  WindowKernel k;
};

class WindowMode1Test : public WindowTest {
 protected:
  WindowMode1Test() : WindowTest(1) {}
};

TEST_F(WindowTest, LinesAreClippedAndSliced) {
  struct Case {
    KtInt32 x0, y0, x1, y1;
    const char *pixels;
  };
  const Case cases[] = {
      {-10, 2, 10, 2, "0,2 1,2 2,2 3,2 "},  // clipped to columns 0-4, end pixel not set
      {0, 5, 4, 5, ""},                     // below the last row
      {0, 0, 9, 0, "0,0 1,0 2,0 3,0 "},     // clipped at column 4, which is then the end
      {2, 2, 2, 2, "2,2 "},
      {3, 0, 0, 3, "3,0 2,1 1,2 "},          // a diagonal, drawn downwards
      {1, 4, 1, 0, "1,0 1,1 1,2 1,3 "},
      {0, 0, 1, 4, "0,0 0,1 1,2 1,3 1,4 "},  // row-major slices, both ends
  };
  ASSERT_EQ(open(5, 5), 0u);
  pen();
  for (const Case &c : cases) {
    ASSERT_EQ(KiDriverClear(k.d), 0u);
    line(c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(drawn(5, 5), c.pixels) << c.x0 << "," << c.y0 << " - " << c.x1 << "," << c.y1;
  }
}

TEST_F(WindowTest, SlicesDrawBothEndsStraightLinesOnlyTheFirst) {
  ASSERT_EQ(open(10, 10), 0u);
  pen();
  line(0, 0, 5, 2);
  EXPECT_EQ(drawn(10, 10), "0,0 1,0 2,1 3,1 4,2 5,2 ");
  KiDriverClear(k.d);
  line(0, 0, 5, 0);
  EXPECT_EQ(drawn(10, 10), "0,0 1,0 2,0 3,0 4,0 ");
}

TEST_F(WindowTest, RowsAreZeroRGBAndOutsideRowsAreIgnored) {
  ASSERT_EQ(KiDriverDisplayBegin(k.d), 0u);
  ASSERT_EQ(KiDriverImageBegin(k.d, 10, 11, 20, 21), 0u);
  const KtNat8 row[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(KiDriverScanRGBNat8(k.d, 21, row), 0u);
  const unsigned char *b = buffer();
  const unsigned char want[8] = {0, 1, 2, 3, 0, 4, 5, 6};
  EXPECT_EQ(std::memcmp(b + 8, want, 8), 0) << "row 21 is the buffer's second row";
  unsigned char before[16];
  std::memcpy(before, b, 16);
  EXPECT_EQ(KiDriverScanRGBNat8(k.d, 19, row), 0u);
  EXPECT_EQ(KiDriverScanRGBNat8(k.d, 22, row), 0u);
  EXPECT_EQ(KiDriverScanRGBNat8(k.d, -2000000000, row), 0u);
  EXPECT_EQ(std::memcmp(b, before, 16), 0);
  EXPECT_EQ(buffer()[0], 0xFF) << "the buffer starts in the background";
}

TEST_F(WindowTest, PolygonsFillAndOutline) {
  KtInt32 p0[2] = {1, 1}, p1[2] = {4, 1}, p2[2] = {4, 4}, p3[2] = {1, 4};
  KtInt32 *points[4] = {p0, p1, p2, p3};
  KtImagePrimitivePoints record{};
  record.image = points;
  const KtBitfield image = KI_IMAGE_PRIM_IMAGE_POINTS;
  ASSERT_EQ(open(6, 6), 0u);
  pen();
  ASSERT_EQ(KiDriverImagePrimitive(k.d, KI_IMAGE_PRIM_POLYGON | image, 4, &record), 0u);
  EXPECT_EQ(drawn(6, 6), "1,1 2,1 3,1 1,2 2,2 3,2 1,3 2,3 3,3 ");
  KiDriverClear(k.d);
  ASSERT_EQ(KiDriverImagePrimitive(k.d, 0x600 | image, 4, &record), 0u);
  const std::string outline = drawn(6, 6);
  EXPECT_EQ(outline.find("2,2 "), std::string::npos) << "the inside stays empty: " << outline;
  EXPECT_NE(outline.find("4,4 "), std::string::npos) << outline;
  EXPECT_EQ(KiDriverImagePrimitive(k.d, 0x800 | image, 4, &record), KI_DRIVER_NOT_HANDLED);
  EXPECT_EQ(KiDriverImagePrimitive(k.d, KI_IMAGE_PRIM_POLYGON, 4, &record), 0x102u);
}

TEST_F(WindowTest, ImageBeginDefaultsTheSizeAndMakesTheWindow) {
  kitest::DiagnosticCapture diags;
  KiDriverDisplayEnd(k.d);
  EXPECT_EQ(KiDriverImageBegin(k.d, 0, 4, 0, 4), KI_COND_BAD_ARG);
  EXPECT_TRUE(diags.has(491)) << "no display open";
  ASSERT_EQ(open(7, 3), 0u);
  EXPECT_FALSE(diags.has(493)) << "mode 0 takes the size silently";
  _data v = ki::data_none();
  KiDriverGetControl(k.d, KI_CONTROL_DRIVER_WIDTH, &v);
  EXPECT_EQ(v.value.nat32, 7u);
  ca::Window *w = ca::backend().window;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->width, 7);
  EXPECT_EQ(w->height, 3);
  EXPECT_TRUE(w->shown);
  EXPECT_EQ(w->title, "Kestrova Output");

  // A long title shows its first 255 bytes; the window is kept for the same size.
  const std::string title(300, 't');
  _data t = ki::data_string(title.c_str());
  KiControlSet(KI_CONTROL_DRIVER_TITLE, &t);
  ASSERT_EQ(KiDriverImageBegin(k.d, 0, 6, 0, 2), 0u);
  EXPECT_EQ(ca::backend().window, w);
  EXPECT_EQ(w->title, std::string(255, 't'));
  KiDriverImageEnd(k.d);
  EXPECT_EQ(KiDriverDisplayEnd(k.d), 0u);
  EXPECT_EQ(ca::backend().window, nullptr) << "the driver's own window goes with the display";
  EXPECT_EQ(KiDriverRefresh(k.d), KI_COND_BAD_ARG);

  // A window made anew takes the driver's title, whatever was chosen before.
  _data mine = ki::data_string("Mine");
  KiControlSet(KI_CONTROL_DRIVER_TITLE, &mine);
  ASSERT_EQ(open(7, 3), 0u);
  ASSERT_NE(ca::backend().window, nullptr);
  EXPECT_EQ(ca::backend().window->title, "Kestrova Output");
  KiDriverImageEnd(k.d);
  EXPECT_EQ(KiDriverDisplayEnd(k.d), 0u);

  ca::backend().fail_window = true;
  EXPECT_EQ(open(7, 3), KI_COND_NO_MEMORY);
}

TEST_F(WindowMode1Test, ImageBeginNeedsAWindowAndReportsDefaults) {
  kitest::DiagnosticCapture diags;
  ASSERT_EQ(KiDriverDisplayBegin(k.d), 0u);
  EXPECT_EQ(KiDriverImageBegin(k.d, 0, 4, 0, 4), KI_COND_BAD_ARG);
  EXPECT_TRUE(diags.has(492));
  ca::Window handed;
  handed.width = 50;
  handed.height = 40;
  _data w = ki::data_ptr(&handed);
  ASSERT_EQ(KiDriverSetControl(k.d, KI_CONTROL_DRIVER_WINDOW, &w), 0u);
  ASSERT_EQ(KiDriverImageBegin(k.d, 0, 4, 0, 2), 0u);
  ASSERT_EQ(diags.numbered(493).size(), 2u) << "width and height";
  const KtNat32 begun = handed.refreshes;
  EXPECT_EQ(KiDriverRefresh(k.d), 0u);
  EXPECT_EQ(handed.refreshes, begun + 1);
  KiDriverImageEnd(k.d);
  KiDriverDisplayEnd(k.d);
  EXPECT_EQ(handed.refreshes, begun + 2);
  _data back = ki::data_none();
  KiDriverGetControl(k.d, KI_CONTROL_DRIVER_WINDOW, &back);
  EXPECT_EQ(back.value.ptr, &handed) << "a window handed over is never disposed";
}

TEST_F(WindowTest, InterruptChordOncePerTickAndTimedRefresh) {
  ASSERT_EQ(open(4, 4), 0u);
  ca::Backend &b = ca::backend();
  ca::key_down(ca::kKeyCommand, true);
  ca::key_down(ca::kKeyPeriod, true);
  b.ticks = 5;
  EXPECT_EQ(KiDriverCheckInterrupt(k.d), 0x40u);
  EXPECT_EQ(KiDriverCheckInterrupt(k.d), 0u) << "the same tick";
  b.ticks = 6;
  ca::key_down(ca::kKeyPeriod, false);
  EXPECT_EQ(KiDriverCheckInterrupt(k.d), 0u);

  const KtNat32 before = b.window->refreshes;
  b.ticks = ca::kTicksPerRefresh - 1;
  KiDriverCheckInterrupt(k.d);
  EXPECT_EQ(b.window->refreshes, before);
  b.ticks = ca::kTicksPerRefresh;
  KiDriverCheckInterrupt(k.d);
  EXPECT_EQ(b.window->refreshes, before + 1) << "every 0.3 s while the image is open";

  b.window->close_requested = true;
  b.ticks += 1;
  KiDriverCheckInterrupt(k.d);
  EXPECT_EQ(b.window, nullptr);
  EXPECT_EQ(KiDriverClear(k.d), KI_COND_BAD_ARG);
}

TEST_F(WindowTest, Pointer) {
  KtBitfield flags = 0, changed = 0;
  KtInt32 x = 0, y = 0;
  EXPECT_EQ(KiDriverGetPointingDevice(k.d, &flags, &x, &y), KI_COND_BAD_ARG);
  ASSERT_EQ(open(10, 10), 0u);
  ca::Backend &b = ca::backend();
  b.pointer.x = 3;
  b.pointer.y = 4;
  b.pointer.button = true;
  ASSERT_EQ(KiDriverGetPointingDevice(k.d, &flags, &x, &y), 0u);
  EXPECT_EQ(flags, KI_POINTER_BUTTON_DOWN | KI_POINTER_INSIDE);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, 4);
  b.pointer.x = 30;
  b.pointer.next_event = 2;
  ASSERT_EQ(KiDriverNextPointingDevice(k.d, &flags, &x, &y, &changed), 0u);
  EXPECT_EQ(flags, KI_POINTER_BUTTON_UP);
  EXPECT_EQ(changed, KI_POINTER_BUTTON_DOWN | KI_POINTER_BUTTON_UP | KI_POINTER_INSIDE);
}

TEST_F(WindowTest, ControlsAndEntry) {
  _data v = ki::data_none();
  EXPECT_EQ(KiDriverGetControl(k.d, KI_CONTROL_DRIVER_CAPABILITY, &v), 0u);
  EXPECT_EQ(v.value.bits, 0x3A0Fu);
  auto set = reinterpret_cast<KtModuleControlFunc>(KiDriverGetCallBack(k.d, KI_CALLBACK_DRIVER_CONTROL_SET));
  auto get = reinterpret_cast<KtModuleControlFunc>(KiDriverGetCallBack(k.d, KI_CALLBACK_DRIVER_CONTROL_GET));
  EXPECT_EQ(set(KI_CONTROL_DRIVER_NAME, &v), 0x102u);
  EXPECT_EQ(get(KI_CONTROL_DRIVER_GAMMA, &v), 0x102u);
  _data x = ki::data_nat32(12);
  EXPECT_EQ(set(KI_CONTROL_DRIVER_XOFFSET, &x), 0u);
  EXPECT_EQ(get(KI_CONTROL_DRIVER_XOFFSET, &v), 0u);
  EXPECT_EQ(v.value.nat32, 12u);
  _data a = ki::data_none();
  KiEntryDriverMacCarbon(13, &a);
  EXPECT_EQ(a.value.nat32, 0x07077301u);
  EXPECT_EQ(KiDriverGet(), k.d) << "mode 0 makes it current";
}

TEST_F(WindowTest, BufferWithoutMemory) {
  ASSERT_EQ(KiDriverDisplayBegin(k.d), 0u);
  ki::fault::arm(ki::fault::Site::allocate, 1);
  const KtStatus s = KiDriverImageBegin(k.d, 0, 9, 0, 9);
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_EQ(s, KI_COND_NO_MEMORY);
  const KtInt32 a[2] = {0, 0};
  EXPECT_EQ(KiDriverLine2(k.d, a, a), KI_COND_BAD_ARG) << "no buffer";
}

}  // namespace
