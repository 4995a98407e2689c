// Starting and stopping the renderer and the settings a caller changes between
// images: polygon offset and draw buffer on Mesa, clip planes, line stipple, and the
// renderer strings of the legacy boards.

#include <gtest/gtest.h>

#include "gl_internal.h"
#include "kiopengl.h"
#include "gl_test.h"
#include "ki_fault.hpp"

using namespace kiopengl;

namespace {

using Kernel = gltest::DriverKernel;

class Frame : public ::testing::Test {
 protected:
  // A null image_ means the test made no target or has already destroyed it. Otherwise the context
  // is released before its image is terminated, and the image is destroyed last.
  void TearDown() override {
    if (image_) {
      KiOGLDrvContextRelease();
      KiOGLDrvImageTerminate(image_);
      KiImageDestroy(image_);
    }
  }
  // Makes a 4 by 4 image the driver's target and its context 0 current. A failed ASSERT here
  // leaves this helper only; the calling test goes on.
  void current_target() {
    image_ = KiImageCreate();
    image_->width = image_->height = 4;
    ASSERT_EQ(KiOGLDrvImageInitialise(image_, nullptr), 0u);
    ASSERT_EQ(KiOGLDrvContextMakeCurrent(0), 0u);
  }
  Kernel kernel_;
  KtImage *image_ = nullptr;
};

TEST_F(Frame, StartingTwiceOrStoppingUnstartedIsRefused) {
  EXPECT_EQ(KiOpenGLTerminate(), KI_STATUS_FAIL);
  ASSERT_EQ(KiOpenGLInitialise(), 0u);
  EXPECT_EQ(KiOpenGLInitialise(), KI_STATUS_FAIL);
  _data flag = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_OGLDRV_FLAG5, &flag), 0u);
  EXPECT_EQ(flag.value.boolean, 0);
  // The refused second start left the first one standing, so a single stop succeeds and clears the
  // flag.
  EXPECT_EQ(KiOpenGLTerminate(), 0u);
  EXPECT_FALSE(vars()->initialised);
}

TEST_F(Frame, TerminateDropsTheContextRecords) {
  OD_NEED_EGL();
  current_target();
  ASSERT_EQ(KiOpenGLInitialise(), 0u);
  ASSERT_EQ(KsOpenGLContextSet(), 0u);
  ASSERT_NE(vars()->current_gl_context, nullptr);
  EXPECT_EQ(KiOpenGLTerminate(), 0u);
  for (GLContext *c : vars()->gl_contexts) EXPECT_EQ(c, nullptr);
  EXPECT_EQ(vars()->current_gl_context, nullptr);
  EXPECT_EQ(KiOGLDrvContextGetCurrentID(), -1);  // the driver's state went too
  // The driver dropped its own state in the terminate call, so just the image is left to free.
  // Clearing image_ keeps TearDown from releasing and destroying it a second time.
  KiImageDestroy(image_);
  image_ = nullptr;
}

TEST_F(Frame, AnUnknownOffsetDirectionStillTurnsTheModeOn) {
  OD_NEED_EGL();
  current_target();
  // Two separate outcomes: direction 7 is answered with 0x100, yet mode 3 has already been enabled
  // in OpenGL. A caller that sees 0x100 must not conclude that nothing changed.
  EXPECT_EQ(KiOpenGLPolygonOffsetEnable(3, 7), 0x100u);
  EXPECT_TRUE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  EXPECT_EQ(KiOpenGLPolygonOffsetEnable(2, 1), 0u);
  GLfloat factor = 0;
  glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &factor);
  EXPECT_EQ(factor, 1.0f);
  // Here the mode itself is unknown, and it gets the same 0x100 as an unknown direction. The
  // status alone does not tell the two apart.
  EXPECT_EQ(KiOpenGLPolygonOffsetEnable(4, 0), 0x100u);
  EXPECT_EQ(KiOpenGLPolygonOffsetDisable(3), 0u);
  EXPECT_FALSE(glIsEnabled(GL_POLYGON_OFFSET_FILL));
  EXPECT_EQ(KiOpenGLPolygonOffsetDisable(0), 0x100u);
}

TEST_F(Frame, ARefusedDrawBufferIsReadBackAsTwo) {
  OD_NEED_EGL();
  current_target();
  EXPECT_EQ(KiOpenGLSetDrawBuffer(0), 0u);
  EXPECT_EQ(KiOpenGLGetDrawBuffer(), 0);
  GLint before = 0, after = 0;
  glGetIntegerv(GL_DRAW_BUFFER, &before);
  EXPECT_EQ(KiOpenGLSetDrawBuffer(2), KI_STATUS_BAD_ARG);
  // The getter reports the value last asked for, even a refused one, while OpenGL keeps the buffer
  // it had. The two can therefore disagree after KI_STATUS_BAD_ARG.
  EXPECT_EQ(KiOpenGLGetDrawBuffer(), 2);
  glGetIntegerv(GL_DRAW_BUFFER, &after);
  EXPECT_EQ(after, before);
}

TEST_F(Frame, ClipPlanesKeepTheirCoefficients) {
  // 1e-9 has no exact float form, so the bytewise comparison below would fail if the coefficients
  // passed through single precision. The other three would survive it.
  const KtDouble plane[4] = {0.5, -1.25, 3.0, 1e-9};
  KtDouble back[4] = {};
  EXPECT_EQ(KiOpenGLClipPlaneSet(6, plane), KI_STATUS_FAIL);
  EXPECT_EQ(KiOpenGLClipPlaneSet(-1, plane), KI_STATUS_FAIL);
  ASSERT_EQ(KiOpenGLClipPlaneSet(5, plane), 0u);
  ASSERT_EQ(KiOpenGLClipPlaneGet(5, back), 0u);
  EXPECT_EQ(std::memcmp(back, plane, sizeof back), 0);
  EXPECT_EQ(vars()->clip_planes[5].enabled, 1);
  // A null plane empties the slot: it is disabled and its coefficients go to zero, so back[0]
  // changes from 0.5 to 0. Reading an empty slot still succeeds.
  ASSERT_EQ(KiOpenGLClipPlaneSet(5, nullptr), 0u);
  ASSERT_EQ(KiOpenGLClipPlaneGet(5, back), 0u);
  EXPECT_EQ(vars()->clip_planes[5].enabled, 0);
  EXPECT_EQ(back[0], 0.0);
  EXPECT_EQ(KiOpenGLClipPlaneGet(6, back), KI_STATUS_FAIL);
  EXPECT_EQ(KiOpenGLClipPlaneGet(0, nullptr), KI_STATUS_FAIL);
}

TEST_F(Frame, LineStippleFactorsRunFromOneTo256) {
  struct Case {
    KtInt32 factor;
    KtStatus status;
  };
  // The refused factors come first and the accepted ones last, ending with 1, so the value read
  // back below is that of the last accepted call.
  for (const Case &c : {Case{257, KI_STATUS_FAIL}, Case{0, KI_STATUS_FAIL}, Case{256, 0}, Case{1, 0}})
    EXPECT_EQ(KiOpenGLLineStippleSet(c.factor, 0x1F0F0u), c.status) << c.factor;
  KtInt32 factor = 0;
  KtNat16 pattern = 0;
  ASSERT_EQ(KiOpenGLLineStippleGet(&factor, &pattern), 0u);
  EXPECT_EQ(factor, 1);
  EXPECT_EQ(pattern, 0xF0F0);  // the low 16 bits
  EXPECT_EQ(KiOpenGLLineStippleGet(nullptr, &pattern), KI_STATUS_FAIL);
}

TEST_F(Frame, OnlyTheWholeNamesOfTheLegacyBoardsCount) {
  struct Case {
    const char *renderer;
    bool legacy;
  };
  // The comparison is exact: a trailing blank or lower case is enough to miss, and a null renderer
  // string counts as not legacy.
  for (const Case &c : {Case{"PERMEDIA2 ", false}, Case{"GLINT R3", true}, Case{"PERMEDIA3", true},
                        Case{"permedia2", false}, Case{nullptr, false}, Case{"llvmpipe", false}})
    EXPECT_EQ(is_legacy_renderer(c.renderer), c.legacy) << (c.renderer ? c.renderer : "(none)");
}

}  // namespace

namespace {

// Image begin fails at its allocations (every one of them, from the first on).
TEST_F(Frame, AFailedImageBeginClosesTheDriversFrame) {
  OD_NEED_EGL();
  _data mode = ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_CLIENT);
  ASSERT_EQ(KiControlSet(KI_CTL_OGLDRV_MODE, &mode), 0u);
  image_ = KiImageCreate();
  image_->width = image_->height = 4;
  ASSERT_EQ(KiOGLDrvImageInitialise(image_, nullptr), 0u);
  // The renderer is started before the fault is armed, so the allocations that fail are those of
  // the image begin and not those of the start.
  ASSERT_EQ(KiOpenGLInitialise(), 0u);
  ki::fault::arm(ki::fault::Site::allocate, 1, true);
  const KtStatus begun = KiOpenGLImageBegin();
  // Disarmed before the checks, so that the calls below and the teardown can allocate again.
  ki::fault::disarm(ki::fault::Site::allocate);
  EXPECT_NE(begun, 0u);
  EXPECT_FALSE(vars()->image_in_progress);
  EXPECT_EQ(KiOGLDrvImageEnd(), 0x12u) << "no frame is left open";
  EXPECT_EQ(KiOpenGLImageEnd(), KI_STATUS_FAIL);
}

}  // namespace
