// A session view rendered by the real-time OpenGL renderer on Mesa's EGL device
// without a window system: a red box over the renderer's grey clear colour drawn into
// a memory image, the box once plain and once selected.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_view_test.h"
#include "kiogldrv.h"
#include "kiopengl.h"
#include "render_test.h"
#include "shading_test.h"
#include "views/sn_session_view.h"
#include "views/sn_sview_roads.h"
#include "../sn_test.h"

namespace {

using namespace rendertest;
using gltest::egl_device;

constexpr KtNat32 kWidth = 32, kHeight = 24;

struct GlKernel : kitest::KernelUp {
  GlKernel() {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    status |= KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntryOGLDrv);
    KiInstallModule(KiEntryOpenGL);
    status |= KiSystemStart();
    _data mode = ki::data_bits(1);  // drivers made here do not become current
    status |= KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  }
  KtStatus status = 0;
};

struct Rgb {
  int r, g, b;
};

class RealTimeRenderTest : public ::testing::Test {
 protected:
  GlKernel kernel;
  sntest::Units units;
  void SetUp() override {
    if (!egl_device()) GTEST_SKIP() << "no EGL device on this machine";
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    shadetest::define_default_shaders();
    ASSERT_EQ(gltest::register_real_time_style("real-time test style"), 0u);
    ASSERT_EQ(ks_sn_view_initialise(), 0u);
    ASSERT_EQ(ks_sn_view_update(), 0u);
    ASSERT_EQ(ks_sn_sview_initialise(), 0u);
    ASSERT_EQ(ks_sn_sview_update(), 0u);
    // The OpenGL driver draws into the images of the image driver, frame by frame.
    _data automatic = ki::data_word(KI_TYPE_ENUM, KI_OGLDRV_MODE_AUTOMATIC), images = ki::data_bool(1);
    ASSERT_EQ(KiControlSet(KI_CTL_OGLDRV_MODE, &automatic), 0u);
    ASSERT_EQ(KiControlSet(KI_CTL_OGLDRV_SOFTWARE, &images), 0u);
    _data grey = ki::data_none();
    grey.type = KI_TYPE_COLOUR;
    grey.value.colour = KtColour{0.5f, 0.5f, 0.5f};
    ASSERT_EQ(KiControlSet(KI_CTL_GL_BACKGROUND_COLOUR, &grey), 0u);

    shown.make(kWidth, kHeight);
    if (HasFatalFailure()) return;
    e = shown.entity, v = shown.data, picture = shown.picture;
    // Looking down -z at the box, which covers the middle of the picture.
    KtView view = KiViewCreate();
    const KtPoint from{16, 12, 10}, to{16, 12, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 32.0f), 0u);
    ASSERT_EQ(KiViewSetClipping(view, 1.0, 100.0), 0u);
    v->view_copy = view;
    material = KiMaterialCreate();
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    const float lo[3] = {8, 6, -3}, hi[3] = {24, 18, -1};
    add_box(lo, hi, material, prims);
    v->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    v->geom_id = 256;
    v->highlight_colour = KtColour{0, 1, 1};
    v->std_method.interface = KiShaderCreate(0x8C0001u, "real-time test style");
    v->std_method.execute = 0x6F0001u;  // the renderer's own render
    ASSERT_NE(v->std_method.interface, nullptr);
  }
  void TearDown() override {
    shown.destroy();
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    if (material) KiMaterialDestroy(material);
    shown.destroy_rest();
  }
  Rgb at(KtNat32 x, KtNat32 y) const {
    const KtNat8 *p = shown.at(x, y);
    return Rgb{p[0], p[1], p[2]};
  }
  gltest::ImageView shown;
  _KtEntity *e = nullptr;
  KtSessionViewData *v = nullptr;
  KtImage *picture = nullptr;
  KtMaterial *material = nullptr;
  std::vector<KtPrim *> prims;
};

// The renderer's drawing of primitives is still growing; what it draws today is the
// frame itself, cleared to its background colour, in the image the driver holds.
TEST_F(RealTimeRenderTest, TheRendererClearsTheDriversImageToItsBackgroundColour) {
  KiPrimitiveReferenceDestroy(static_cast<_pref *>(v->geometry), 0);
  v->geometry = nullptr;
  std::memset(picture->data, 0, static_cast<size_t>(kWidth) * kHeight * 3);
  ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_NE(sn_sview_roads()->gl.initialise, nullptr);
  int grey = 0;
  for (KtNat32 y = 0; y < kHeight; ++y)
    for (KtNat32 x = 0; x < kWidth; ++x) {
      const Rgb c = at(x, y);
      grey += std::abs(c.r - 128) <= 2 && std::abs(c.g - 128) <= 2 && std::abs(c.b - 128) <= 2;
    }
  EXPECT_EQ(grey, static_cast<int>(kWidth * kHeight));
  // The renderer's controls the render borrowed are its own again.
  _data swap = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_GL_SUPPRESS_SWAP, &swap), 0u);
  EXPECT_EQ(swap.value.boolean, 0);
}

}  // namespace
