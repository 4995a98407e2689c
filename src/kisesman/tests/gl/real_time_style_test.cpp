// A session view whose render method is the real-time one (execute 0x170004) with the
// interfaces module and the basic shader library for real: its "real time shaded"
// style takes the real-time road and the OpenGL renderer draws the scene, a red box
// over the renderer's grey clear colour, into the view's picture. With KI_PICTURE_DIR
// set the picture is written there as real_time_style.ppm.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gl_view_test.h"
#include "kiitface.h"
#include "kiogldrv.h"
#include "kiopengl.h"
#include "kishslte.h"
#include "render_test.h"
#include "views/sn_render_method.h"
#include "views/sn_session_view.h"
#include "../sn_test.h"

namespace {

using gltest::egl_device;

// The view below is 32 units wide and centred on (16, 12), so one unit is one pixel and the box
// from (8, 6) to (24, 18) covers the middle of the picture.
constexpr KtNat32 kWidth = 32, kHeight = 24;

struct StyleKernel : kitest::KernelUp {
  StyleKernel() {
    // The last argument 0 keeps a platform that the environment has already chosen.
    setenv("EGL_PLATFORM", "surfaceless", 0);
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    // Memory and driver are started on their own first; the second start brings up the modules
    // installed after them.
    status |= KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryInterfaces);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryOGLDrv);
    KiInstallModule(KiEntryOpenGL);
    status |= KiSystemStart();
    _data mode = ki::data_bits(1);  // drivers made here do not become current
    status |= KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  }
  KtStatus status = 0;
};

// An aid for looking at the result: without the variable, or when the file cannot be opened, it
// returns quietly and the test's outcome does not change.
void write_ppm(const KtImage *picture, const char *name) {
  const char *dir = std::getenv("KI_PICTURE_DIR");
  if (!dir) return;
  FILE *f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
  if (!f) return;
  std::fprintf(f, "P6\n%d %d\n255\n", picture->width, picture->height);
  // Written row by row because row_offset may be larger than three bytes times the width, and any
  // padding must stay out of the file.
  for (KtInt32 y = 0; y < picture->height; ++y)
    std::fwrite(static_cast<const KtNat8 *>(picture->data) + static_cast<size_t>(y) * picture->row_offset, 3,
                static_cast<size_t>(picture->width), f);
  std::fclose(f);
}

TEST(RealTimeStyleRender, TheRealTimeMethodDrawsTheSceneWithOpenGL) {
  // Tested before the kernel is built, so a machine without a device skips at once.
  if (!egl_device()) GTEST_SKIP() << "no EGL device on this machine";
  StyleKernel kernel;
  ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
  // Declared after the kernel and so destroyed before it.
  sntest::Units units;
  ASSERT_EQ(units.status, 0u);
  ASSERT_EQ(ks_sn_view_initialise(), 0u);
  ASSERT_EQ(ks_sn_view_update(), 0u);
  ASSERT_EQ(ks_sn_sview_initialise(), 0u);
  ASSERT_EQ(ks_sn_sview_update(), 0u);
  _data automatic = ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_AUTOMATIC), images = ki::data_bool(1);
  ASSERT_EQ(KiControlSet(KI_CTL_OGLDRV_MODE, &automatic), 0u);
  ASSERT_EQ(KiControlSet(KI_CTL_OGLDRV_SOFTWARE, &images), 0u);
  _data grey = ki::data_none();
  grey.type = KI_TYPE_COLOUR;
  grey.value.colour = KtColour{0.5f, 0.5f, 0.5f};
  ASSERT_EQ(KiControlSet(KI_CTL_GL_BACKGROUND_COLOUR, &grey), 0u);

  gltest::ImageView shown;
  shown.make(kWidth, kHeight);
  // A failed ASSERT inside make only leaves make, so without this check the test would go on with
  // null pointers.
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  KtSessionViewData *v = shown.data;
  KtView view = KiViewCreate();
  const KtPoint from{16, 12, 10}, to{16, 12, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 32.0f), 0u);
  // The eye is at z = 10 and the box runs from z = -1 to -3, 11 to 13 units away and well within
  // the clipping range.
  ASSERT_EQ(KiViewSetClipping(view, 1.0, 100.0), 0u);
  v->view_copy = view;
  // A red box that shines by itself, so that no light is needed to see it.
  KtMaterial *red = KiMaterialCreate();
  ASSERT_NE(red, nullptr);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(red, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  ASSERT_EQ(KiMaterialSetShaderByPrototype(red, KI_SHADER_CLASS_REFLECTANCE, "constant"), 0u);
  _data colour = ki::data_none();
  colour.type = KI_TYPE_COLOUR;
  colour.value.colour = KtColour{1, 0, 0};
  // The argument goes to the shader that the material now holds, so the colour shader must have
  // been set before it.
  ASSERT_EQ(KiShaderSetArg(KiMaterialGetShader(red, KI_SHADER_CLASS_COLOUR), "colour", &colour), 0u);
  std::vector<KtPrim *> prims;
  const float lo[3] = {8, 6, -3}, hi[3] = {24, 18, -1};
  rendertest::add_box(lo, hi, red, prims);
  v->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
  v->geom_id = 256;

  ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0x170004u), 0u);
  ASSERT_NE(v->std_method.interface, nullptr) << "the real-time style exists";
  EXPECT_TRUE(ks_sn_render_method_has_capability(&v->std_method, 212)) << "and takes the real-time road";
  // The pixels are read straight after this call, so the render must be complete when it returns.
  ASSERT_EQ(KiEntityAction(shown.entity, 0xB00001u, KtEntityWord{0}), 0u);
  write_ppm(shown.picture, "real_time_style.ppm");
  // Pixel (16, 12) is inside the box and (1, 1) outside it. Both stay so if the rows are turned
  // upside down, as the box is centred, so the test does not depend on the direction of y.
  const KtNat8 *middle = shown.at(kWidth / 2, kHeight / 2), *corner = shown.at(1, 1);
  EXPECT_GT(middle[0], 200) << "the box, drawn by OpenGL";
  EXPECT_LT(middle[1], 40);
  EXPECT_LT(middle[2], 40);
  // A clear colour of 0.5 is 127.5 out of 255, so either rounding passes.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(corner[k], 128, 2) << "the clear colour around it";

  // The view goes first because it still refers to the geometry, then the primitives, then the
  // material they use. The picture, the units and the session follow in destroy_rest.
  shown.destroy();
  for (KtPrim *p : prims) KiPrimitiveDestroy(p);
  KiMaterialDestroy(red);
  shown.destroy_rest();
}

}  // namespace
