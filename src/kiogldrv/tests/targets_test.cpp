// Image targets drawn and read back, context ids with and without sharing, the
// frame's order of begin and end, and the external-context mode.

#include <cstring>

#include "od_test.h"

using namespace odtest;

namespace {

// Drives image targets through the driver's public calls and checks the outcome in the image's
// bytes, in context ids and in what EGL reports as current. Tests that draw clear the colour
// buffer in parts between begin and end, then look for each part in the picture, whose rows run
// opposite to GL's. The context-gone hook has no argument for a caller's data, so it records into
// this file-wide list, and a test that reads the list empties it first. Each test starts on a new
// kernel, so ids begin again at 1.
std::vector<KtInt32> g_gone;
KtStatus record_gone(KtInt32 id) {
  g_gone.push_back(id);
  return 0;
}
// A number the driver did not hand out, so seeing it proves that the id came from the hook.
KtInt32 external_id() { return 77; }

KtStatus set_hook(KtNat32 id, KtFunc f) { return KiCallBackSet(id, f); }

TEST_F(OglDrvTest, AFrameOfAnImageTargetIsReadBackTopRowFirst) {
  OD_NEED_EGL();
  set(KI_CTL_OGLDRV_MODE, ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT));
  KtImage *i = image(64, 32);
  ASSERT_EQ(KiOGLDrvImageInitialise(i, nullptr), 0u);
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, 64, 2);  // GL rows 0 and 1: the bottom of the picture
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  ASSERT_EQ(KiOGLDrvImageEnd(), 0u);
  // Image row y is GL row 31 - y, so the green GL rows 0 and 1 are image rows 31 and 30, and row
  // 29 is the last red one. Column 63 shows that the rows are read to their full width.
  for (KtInt32 y : {0, 15, 29}) EXPECT_EQ(pixel(i, 63, y), kRed) << y;
  for (KtInt32 y : {30, 31})
    for (KtInt32 x : {0, 63}) EXPECT_EQ(pixel(i, x, y), kGreen) << x << "," << y;
}

TEST_F(OglDrvTest, TwoByTwoReadBackPutsTheUpperGlRowFirst) {
  OD_NEED_EGL();
  set(KI_CTL_OGLDRV_MODE, ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT));
  KtImage *i = image(2, 2);
  ASSERT_EQ(KiOGLDrvImageInitialise(i, nullptr), 0u);
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  glClearColor(0, 0, 1, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  glScissor(1, 0, 1, 1);  // GL row 0, right pixel
  glClearColor(0, 1, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_EQ(KiOGLDrvImageEnd(), 0u);
  // The one green pixel, GL (1, 0), must land at image (1, 1) and nowhere else. A picture upside
  // down would have it at (1, 0), one mirrored at (0, 1).
  EXPECT_EQ(pixel(i, 0, 0), kBlue);
  EXPECT_EQ(pixel(i, 1, 0), kBlue);
  EXPECT_EQ(pixel(i, 0, 1), kBlue);
  EXPECT_EQ(pixel(i, 1, 1), kGreen);
}

TEST_F(OglDrvTest, AnImageWithoutASizeTakesTheViewsResolution) {
  OD_NEED_EGL();
  ASSERT_EQ(KiViewSetResolution(nullptr, 24, 10, 1.0), 0u);
  // Only the width is missing, yet the height of 7 is replaced as well: the view's size is taken
  // whole.
  KtImage *i = image(0, 7);
  ASSERT_EQ(KiOGLDrvImageInitialise(i, nullptr), 0u);
  EXPECT_EQ(i->width, 24);
  EXPECT_EQ(i->height, 10);
  EXPECT_NE(i->data, nullptr);
  KtInt32 x = -1, y = -1, w = 0, h = 0;
  EXPECT_EQ(KiOGLDrvContextGetPosition(&x, &y, &w, &h), 0u);
  EXPECT_EQ(std::vector<KtInt32>({x, y, w, h}), std::vector<KtInt32>({0, 0, 24, 10}));
}

// Without the view module there is no resolution to take.
TEST(OglDrvStart, AnImageWithoutASizeAndNoResolutionIsRefused) {
  surfaceless();
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiSystemStart();
  KiInstallModule(KiEntryDriver);
  KiInstallModule(KiEntryOGLDrv);
  // Only the failure bit is tested, so other bits in the start status do not stop the test.
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  KtImage *i = KiImageCreate();
  // Holds with or without an EGL device: without one there is no default format, and the same
  // status comes back.
  EXPECT_EQ(KiOGLDrvImageInitialise(i, nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(i->data, nullptr);
  EXPECT_EQ(KiOGLDrvContextGetCurrentID(), -1);
  // There is no fixture here to destroy the image.
  KiImageDestroy(i);
}

TEST_F(OglDrvTest, AnImageOfAnotherDepthIsRefusedBeforeAnyPixelIsWritten) {
  OD_NEED_EGL();
  KtImage *i = image(4, 4);
  // The read-back writes three bytes a pixel, so any depth but 24 is refused. That happens before
  // a context is created, which is why no target is set afterwards.
  i->depth = 32;
  EXPECT_EQ(KiOGLDrvImageInitialise(i, nullptr), KI_STATUS_FAIL);
  EXPECT_EQ(KiOGLDrvTargetGetCurrent(nullptr), nullptr);
}

TEST_F(OglDrvTest, EndWithoutBeginReadsNothing) {
  OD_NEED_EGL();
  set(KI_CTL_OGLDRV_MODE, ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT));
  KtImage *i = image(3, 3);
  ASSERT_EQ(KiOGLDrvImageInitialise(i, nullptr), 0u);
  // Initialise has allocated the pixels, so they can be filled with a pattern that any read-back
  // would disturb.
  std::memset(i->data, 0x5A, static_cast<size_t>(i->row_offset) * 3);
  EXPECT_EQ(KiOGLDrvImageEnd(), 0x12u);
  EXPECT_EQ(pixel(i, 1, 1), std::vector<unsigned char>(3, 0x5A));
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  EXPECT_EQ(KiOGLDrvImageEnd(), 0u);
  // The first end closed the frame, so a second is refused just as one without a begin.
  EXPECT_EQ(KiOGLDrvImageEnd(), 0x12u);
}

TEST_F(OglDrvTest, SharedContextsOfAFormatCarryItsIdAndGoWithoutAHook) {
  OD_NEED_EGL();
  g_gone.clear();
  set_hook(KI_CB_OGLDRV_HOOK_CONTEXT_GONE, reinterpret_cast<KtFunc>(record_gone));
  KtImage *first = image(8, 4), *second = image(5, 3);
  ASSERT_EQ(KiOGLDrvImageInitialise(first, nullptr), 0u);
  const KtInt32 id = KiOGLDrvContextGetCurrentID();
  // The format draws the first id of a newly started driver, and its contexts copy it.
  EXPECT_EQ(id, 1);
  ASSERT_EQ(KiOGLDrvImageInitialise(second, nullptr), 0u);
  EXPECT_EQ(KiOGLDrvContextGetCurrentID(), id);
  // Making the id current picks the first of its contexts, and the target differs:
  // release goes back to the target's context.
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(id), 0u);
  EGLint width = 0;
  eglQuerySurface(eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), EGL_WIDTH, &width);
  // Both contexts have the same id and the search takes the first created, so the surface is the
  // one 8 wide, although the target is the one 5 wide.
  EXPECT_EQ(width, 8);
  EXPECT_EQ(KiOGLDrvImageTerminate(first), 0u);
  EXPECT_EQ(KiOGLDrvImageTerminate(second), 0u);
  // The first terminate erased the record, so there is nothing left to find.
  EXPECT_EQ(KiOGLDrvImageTerminate(second), KI_STATUS_FAIL);
  // Sharing was on, so neither terminate called the hook.
  EXPECT_TRUE(g_gone.empty());
}

TEST_F(OglDrvTest, UnsharedContextsHaveIdsOfTheirOwnAndTellTheHookOnce) {
  OD_NEED_EGL();
  g_gone.clear();
  set(KI_CTL_OGLDRV_SHARE, ki::data_bool(0));
  set_hook(KI_CB_OGLDRV_HOOK_CONTEXT_GONE, reinterpret_cast<KtFunc>(record_gone));
  // Equal sizes, so only the image pointer tells the two targets apart.
  KtImage *first = image(4, 4), *second = image(4, 4);
  ASSERT_EQ(KiOGLDrvImageInitialise(first, nullptr), 0u);
  const KtInt32 a = KiOGLDrvContextGetCurrentID();
  ASSERT_EQ(KiOGLDrvImageInitialise(second, nullptr), 0u);
  const KtInt32 b = KiOGLDrvContextGetCurrentID();
  EXPECT_GT(a, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(KiOGLDrvImageTerminate(first), 0u);
  // Terminating one target reports its id once and leaves the other's alone.
  EXPECT_EQ(g_gone, std::vector<KtInt32>{a});
  EXPECT_EQ(KiOGLDrvContextGetCurrentID(), b);  // the other target stays current
  EXPECT_EQ(KiOGLDrvReleaseState(), 0u);
  // Releasing the state destroys the context still left, so b is added and a is not reported
  // again.
  EXPECT_EQ(g_gone, std::vector<KtInt32>({a, b}));
  EXPECT_EQ(KiOGLDrvContextGetCurrentID(), -1);
}

TEST_F(OglDrvTest, ExternalModeTakesIdsFromTheClientAndOpensNoFrame) {
  g_gone.clear();
  set(KI_CTL_OGLDRV_MODE, ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_EXTERNAL));
  // With no hook set there is nobody to ask, and the answer is the same as for no target.
  EXPECT_EQ(KiOGLDrvContextGetCurrentID(), -1);
  set_hook(KI_CB_OGLDRV_HOOK_CURRENT_ID, reinterpret_cast<KtFunc>(external_id));
  EXPECT_EQ(KiOGLDrvContextGetCurrentID(), 77);
  // Needs no EGL device: in this mode the call succeeds without creating a context, so no target
  // is set either.
  EXPECT_EQ(KiOGLDrvImageInitialise(image(4, 4), nullptr), 0u);
  EXPECT_EQ(KiOGLDrvTargetGetCurrent(nullptr), nullptr);
  EXPECT_EQ(KiOGLDrvImageBegin(), 0u);
  // The begin above succeeded but opened no frame, so the end answers as it does without a begin.
  EXPECT_EQ(KiOGLDrvImageEnd(), 0x12u);
  // Succeeds with no hook set; only the second call, with the hook in place, is recorded.
  EXPECT_EQ(KiOGLDrvNotifyContextDestroy(5), 0u);
  set_hook(KI_CB_OGLDRV_HOOK_CONTEXT_GONE, reinterpret_cast<KtFunc>(record_gone));
  EXPECT_EQ(KiOGLDrvNotifyContextDestroy(5), 0u);
  EXPECT_EQ(g_gone, std::vector<KtInt32>{5});
}

TEST_F(OglDrvTest, MakeCurrentRefusesIdsItDoesNotHold) {
  OD_NEED_EGL();
  EXPECT_EQ(KiOGLDrvContextMakeCurrent(-1), KI_STATUS_FAIL);
  EXPECT_EQ(KiOGLDrvContextMakeCurrent(0), KI_STATUS_FAIL);  // no target
  ASSERT_EQ(KiOGLDrvImageInitialise(image(2, 2), nullptr), 0u);
  // Id 0 stands for the target's own context, so the call refused above succeeds once there is a
  // target.
  EXPECT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
  EXPECT_EQ(KiOGLDrvContextMakeCurrent(99), KI_STATUS_FAIL);
  EXPECT_EQ(KiOGLDrvContextRelease(), 0u);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

TEST_F(OglDrvTest, TheCurrentContextAnswersItsFrameBuffer) {
  OD_NEED_EGL();
  ASSERT_EQ(KiOGLDrvImageInitialise(image(2, 2), nullptr), 0u);
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
  struct Case {
    KtInt32 kind;
    KtType type;
    KtNat32 value;
  };
  // The sizes expected are those choose_format asks for: 8 bits a colour channel, 24 of depth and
  // 8 of stencil.
  const Case cases[] = {{1, KI_TYPE_NAT32, 8},    {2, KI_TYPE_NAT32, 8},       {3, KI_TYPE_NAT32, 8},
                        {5, KI_TYPE_NAT32, 24},   {6, KI_TYPE_NAT32, 8},       {7, KI_TYPE_NAT32, GL_RGBA},
                        {8, KI_TYPE_ENUM, 1},     {9, KI_TYPE_ENUM, 2},        {10, KI_TYPE_ENUM, 0},
                        {11, KI_TYPE_ENUM, 0}};
  for (const Case &c : cases) {
    _data d = ki::data_none();
    EXPECT_EQ(KiOGLDrvContextGetData(c.kind, &d), 0u) << c.kind;
    EXPECT_EQ(d.type, c.type) << c.kind;
    EXPECT_EQ(d.value.nat32, c.value) << c.kind;
  }
  _data d = ki::data_none();
  EXPECT_EQ(KiOGLDrvContextGetData(12, &d), KI_OGLDRV_BAD_ARG);
  EXPECT_EQ(KiOGLDrvContextGetData(1, nullptr), KI_OGLDRV_BAD_ARG);
}

TEST_F(OglDrvTest, ExtensionsAndEntryPointsNeedATarget) {
  // Its own address is a non-null marker: a call that fails for want of a context must leave it
  // untouched.
  void *f = &f;
  EXPECT_EQ(KiOGLDrvExtensionQuery("GL_ARB_multitexture"), KI_OGLDRV_NO_CONTEXT);
  EXPECT_EQ(KiOGLDrvExtensionGetFunction("glActiveTextureARB", &f), KI_OGLDRV_NO_CONTEXT);
  EXPECT_EQ(f, &f);
  // Placed here so that the refusals above are still checked on a machine without EGL.
  OD_NEED_EGL();
  ASSERT_EQ(KiOGLDrvImageInitialise(image(2, 2), nullptr), 0u);
  ASSERT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
  EXPECT_EQ(KiOGLDrvExtensionQuery("GL_ARB_multitexture"), 0u);
  // The start of a listed name is not a match.
  EXPECT_EQ(KiOGLDrvExtensionQuery("GL_ARB_multi"), KI_OGLDRV_NOT_FOUND);
  EXPECT_EQ(KiOGLDrvExtensionGetFunction("glActiveTextureARB", &f), 0u);
  EXPECT_NE(f, nullptr);
  // No Cg runtime is installed with the system: its look-ups fail and leave null.
  EXPECT_EQ(KsOGLDrvCgDLLGetFunction("cgCreateContext", &f), KI_OGLDRV_NOT_FOUND);
  // Unlike the failure without a context, a failed look-up overwrites the pointer with null.
  EXPECT_EQ(f, nullptr);
  EXPECT_EQ(KsOGLDrvPbufferCreate(16, 16), -1);
}

TEST_F(OglDrvTest, AutomaticFramesMakeAndDropATemporaryTarget) {
  OD_NEED_EGL();
  ASSERT_EQ(KiViewSetResolution(nullptr, 6, 4, 1.0), 0u);
  // No target has been set, so begin makes an image target of its own, and end removes it again.
  ASSERT_EQ(KiOGLDrvImageBegin(), 0u);
  KtInt32 kind = 0;
  EXPECT_NE(KiOGLDrvTargetGetCurrent(&kind), nullptr);
  EXPECT_EQ(kind, KI_OGLDRV_TARGET_IMAGE);
  EXPECT_GT(KiOGLDrvContextGetCurrentID(), 0);
  EXPECT_EQ(KiOGLDrvImageEnd(), 0u);
  EXPECT_EQ(KiOGLDrvTargetGetCurrent(&kind), nullptr);
  EXPECT_EQ(kind, KI_OGLDRV_TARGET_NONE);
}

// On the image driver an automatic frame leaves its target to the picture's next frame,
// so that a frame drawing over part of the picture keeps what the frames before drew;
// another picture, or the picture at another size, starts on a target of its size.
TEST_F(OglDrvTest, AutomaticFramesOfTheImageDriversPictureDrawOnOneTarget) {
  OD_NEED_EGL();
  _KtDriver *driver = KiDriverFindFromName("kidrvimg");
  ASSERT_NE(driver, nullptr);
  ASSERT_EQ(KiDriverEnable(driver), 0u);
  ASSERT_EQ(KiDriverSet(driver), 0u);
  // Hands the image driver the picture that the following frames draw on; null takes it away.
  auto show = [driver](KtImage *i) {
    _data d = ki::data_ptr(i);
    return KiDriverSetControl(driver, KI_CONTROL_DRIVER_IMAGE, &d);
  };
  // One frame: the colour cleared over GL rows [0, rows), or everywhere with rows 0;
  // answers the frame's width.
  auto frame = [](float r, float g, float b, KtInt32 rows) {
    EXPECT_EQ(KiOGLDrvImageBegin(), 0u);
    KtInt32 width = 0, height = 0;
    // Asked inside the frame, so it gives the size of the target that begin chose. The width tells
    // whether a target of the right size was used.
    KiOGLDrvContextGetPosition(nullptr, nullptr, &width, &height);
    if (rows) {
      glEnable(GL_SCISSOR_TEST);
      glScissor(0, 0, width, rows);
    }
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(KiOGLDrvImageEnd(), 0u);
    return width;
  };
  KtImage *picture = image(8, 4);
  ASSERT_EQ(KiImageAllocateData(picture), 0u);
  ASSERT_EQ(show(picture), 0u);
  EXPECT_EQ(frame(1, 0, 0, 0), 8);
  KtInt32 kind = 0;
  // The target is kept for the next frame, but it is not the current one in between.
  EXPECT_EQ(KiOGLDrvTargetGetCurrent(&kind), nullptr) << "no target is current between frames";
  EXPECT_EQ(KiOGLDrvContextGetCurrentID(), -1);
  // Green covers GL row 0 only, which is image row 3. Rows 0 to 2 can still be red only if this
  // frame drew on the surface of the one before, since the whole picture is read back at each end.
  frame(0, 1, 0, 1);
  for (KtInt32 y : {0, 2}) EXPECT_EQ(pixel(picture, 7, y), kRed) << "the first frame's, row " << y;
  EXPECT_EQ(pixel(picture, 0, 3), kGreen);

  KtImage *other = image(6, 4);
  ASSERT_EQ(KiImageAllocateData(other), 0u);
  ASSERT_EQ(show(other), 0u);
  EXPECT_EQ(frame(0, 0, 1, 0), 6);
  // Going back to the first picture must give width 8 again, not the 6 of the target kept from the
  // other one.
  ASSERT_EQ(show(picture), 0u);
  EXPECT_EQ(frame(0, 0, 1, 0), 8);
  // The same image pointer with a new size: a target found by pointer alone would still be 8 wide
  // and miss the columns from 8 to 15.
  picture->width = 16;
  ASSERT_EQ(KiImageAllocateData(picture), 0u);
  EXPECT_EQ(frame(0, 0, 1, 0), 16) << "the picture's new size";
  EXPECT_EQ(pixel(picture, 15, 3), kBlue);
  // Takes the picture away from the driver before TearDown destroys the images, while the kernel
  // is still running.
  EXPECT_EQ(show(nullptr), 0u);
}

}  // namespace
