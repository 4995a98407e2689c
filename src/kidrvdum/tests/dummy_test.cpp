// The dummy driver: a whole render goes in and nothing comes out.

#include <gtest/gtest.h>

#include <cstdio>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kidrvdum.h"
#include "kimemman.h"

namespace {

struct DummyKernel : kitest::KernelUp {
  explicit DummyKernel(KtBitfield mode) {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    status = KiSystemStart();
    _data m = ki::data_bits(mode);
    status |= KiControlSet(KI_CONTROL_DRIVER_MODE, &m);
    KiInstallModule(KiEntryDriverDummy);
    status |= KiSystemStart();
  }
  KtStatus status = 0;
};

_data ask(KtNat32 query) {
  _data a = ki::data_none();
  KiEntryDriverDummy(query, &a);
  return a;
}

TEST(DummyDriver, Entry) {
  EXPECT_EQ(ask(3).value.int32, 4);
  EXPECT_EQ(ask(4).value.nat32, 37u);
  EXPECT_STREQ(ask(6).value.string, "kidrvdum");
  EXPECT_STREQ(ask(11).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(13).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(15).value.nat32, 0x4567822Fu);
  EXPECT_EQ(ask(16).value.boolean, 1u);
  auto call_back = reinterpret_cast<KtModuleCallBackFunc>(ask(12).value.func);
  KtFunc f = nullptr;
  EXPECT_EQ(call_back(KI_CALLBACK_SET, KI_CALLBACK_DRIVER_CLEAR, &f), KI_STATUS_BAD_ARG);
  EXPECT_EQ(call_back(KI_CALLBACK_GET, KI_CALLBACK_DRIVER_CLEAR, &f), 0u);
  EXPECT_NE(f, nullptr);
  EXPECT_EQ(call_back(KI_CALLBACK_GET, KI_CALLBACK_DRIVER_SCAN_RGB_FLOAT, &f), 0u);
  EXPECT_EQ(f, nullptr) << "left to the driver module's conversions";
}

TEST(DummyDriver, BecomesCurrentByItselfOnlyInModeZero) {
  {
    DummyKernel k(0);
    ASSERT_EQ(k.status, 0u);
    EXPECT_EQ(KiDriverGet(), KiDriverFindFromName("kidrvdum"));
  }
  DummyKernel k(1);
  EXPECT_EQ(KiDriverGet(), KiDriverFindFromName("kidrvnul"));
}

TEST(DummyDriver, SwallowsAWholeRender) {
  DummyKernel k(1);
  _KtDriver *d = KiDriverFindFromName("kidrvdum");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(KiDriverSet(d), 0u);
  const KtNat8 rgb[6] = {1, 2, 3, 4, 5, 6}, rgba[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const KtColour c{0.5f, 0.5f, 0.5f}, row[2] = {{1, 0, 0}, {0, 1, 0}};
  const KtColour4 row4[2] = {{1, 0, 0, 1}, {0, 1, 0, 1}};
  const KtInt32 a[2] = {0, 0}, b[2] = {1, 1};
  KtStatus s = KiDriverImageType(nullptr, 2);
  s |= KiDriverImageBegin(nullptr, 0, 1, 0, 9);
  s |= KiDriverClear(nullptr);
  s |= KiDriverColourRGBNat8(nullptr, rgb) | KiDriverBGColourRGBNat8(nullptr, rgb);
  s |= KiDriverColourRGBFloat(nullptr, &c) | KiDriverBGColourRGBFloat(nullptr, &c);
  s |= KiDriverEdgeFlag(nullptr, 0x2);
  for (KtInt32 y = 0; y < 10; ++y) {
    s |= KiDriverScanRGBNat8(nullptr, y, rgb);
    s |= KiDriverScanRGBFloat(nullptr, y, row);
    s |= KiDriverScanRGBAFloat(nullptr, y, row4);
    s |= KiDriverScanRGBANat8(nullptr, y, rgba);
    s |= KiDriverLine2(nullptr, a, b);
    s |= KiDriverPoint2(nullptr, a);
  }
  s |= KiDriverCheckInterrupt(nullptr);
  s |= KiDriverImageEnd(nullptr);
  EXPECT_EQ(s, 0u);
  // Whole images as well.
  KtImage *image = KiHDRIImageCreate();
  image->width = 3;
  image->height = 2;
  ASSERT_EQ(KiImageAllocateData(image), 0u);
  std::memset(image->data, 0, 3 * 2 * sizeof(KtColour));
  EXPECT_EQ(KiDriverCopyImage(nullptr, image), 0u);
  KiImageDestroy(image);
  EXPECT_EQ(KiDriverSet(KiDriverFindFromName("kidrvnul")), 0u) << "its display end answers 0";
}

TEST(DummyDriver, ReadsNoFile) {
  DummyKernel k(1);
  kitest::DiagnosticCapture diags;
  _KtDriver *d = KiDriverFindFromName("kidrvdum");
  KtImage *image = KiImageCreate();
  EXPECT_EQ(KiDriverInputTest(d, image), 0x102u);
  EXPECT_EQ(KiDriverInputData(d, image), 0x102u);
  KiImageDestroy(image);
  FILE *f = std::tmpfile();
  std::fputs("not a picture", f);
  std::rewind(f);
  EXPECT_EQ(KiImageReadFromFile(f, "picture.dum"), nullptr);
  EXPECT_TRUE(diags.has(518)) << "no driver reads it, not even by its suffix";
  std::fclose(f);
}

TEST(DummyDriver, Controls) {
  DummyKernel k(1);
  _KtDriver *d = KiDriverFindFromName("kidrvdum");
  _data v = ki::data_none();
  ASSERT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_FILE_SUFFIX, &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_STRING);
  EXPECT_STREQ(v.value.string, "DUM");
  auto set = reinterpret_cast<KtModuleControlFunc>(KiDriverGetCallBack(d, KI_CALLBACK_DRIVER_CONTROL_SET));
  FILE *file = stdout;
  _data f = ki::data_ptr(file);
  EXPECT_EQ(set(KI_CONTROL_DRIVER_FILE, &f), 0u);
  _data untouched = ki::data_int32(77);
  EXPECT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_FILE, &untouched), 0u);
  EXPECT_EQ(untouched.type, KI_TYPE_INT32) << "no value is written";
  EXPECT_EQ(untouched.value.int32, 77);
  EXPECT_EQ(set(KI_CONTROL_DRIVER_FILE_SUFFIX, &v), KI_COND_BAD_ARG);
  EXPECT_EQ(set(KI_CONTROL_DRIVER_GAMMA, &v), KI_COND_BAD_ARG);
  EXPECT_EQ(KiDriverGetControl(d, KI_CONTROL_DRIVER_GAMMA, &v), KI_COND_BAD_ARG);
}

}  // namespace
