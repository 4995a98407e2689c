// The bundled room drawn by the real-time renderer on Mesa's EGL device: a red box
// before a grey wall on a grey floor, seen through the room's camera in a 320 x 240
// memory image, the box's faces and the wall where the ray-traced render puts them,
// and the box outlined in the view's highlight colour once it is selected. Each runs
// with the OpenGL driver's targets held by the view's GL device (client mode) and made
// by the driver from the image driver's picture (automatic mode): the overlay passes
// draw in frames of their own over the main pass's either way.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_view_test.h"
#include "ki_material.h"
#include "kigeops.h"
#include "kiitface.h"
#include "kiogldrv.h"
#include "kiopengl.h"
#include "kishslte.h"
#include "render_test.h"
#include "../sn_test.h"

namespace {

using namespace rendertest;
using gltest::egl_device;

constexpr KtNat32 kWidth = 320, kHeight = 240;

// (left, top, right, bottom) at half the size of the room's 640 x 480 view, right and
// bottom excluded: inside the box's faces and the wall however the camera's angle
// spans the picture.
using Region = std::array<KtNat32, 4>;
constexpr Region kBoxFront{120, 128, 150, 155}, kBoxRight{172, 120, 180, 150}, kBoxTop{140, 100, 150, 104},
    kWall{70, 20, 100, 70};

// The real shader library, so that the renderer has its head light and the
// materials their reflectances.
struct RoomKernel : kitest::KernelUp {
  RoomKernel() {
    setenv("EGL_PLATFORM", "surfaceless", 0);
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    status |= KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    KiInstallModule(KiEntryGeometry);
    KiInstallModule(KiEntryPolygons);
    KiInstallModule(KiEntryGeometryOperators);  // the renderer triangulates what it draws
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryView);
    KiInstallModule(KiEntryShader);
    KiInstallModule(KiEntrySuperLiteShaders);
    status |= KiSystemStart();
    // The library's shaders, without the interfaces module (whose styles would take
    // over the test style's pass), ahead of the renderer that looks for its head light.
    KiInitialiseShaders();
    KiInstallModule(KiEntryOGLDrv);
    KiInstallModule(KiEntryOpenGL);
    status |= KiSystemStart();
    _data mode = ki::data_bits(1);  // drivers made here do not become current
    status |= KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  }
  KtStatus status = 0;
};

using Rgb = std::array<double, 3>;

class RoomRenderTest : public ::testing::TestWithParam<KtInt32> {
 protected:
  RoomKernel kernel;
  sntest::Units units;
  void SetUp() override {
    if (!egl_device()) GTEST_SKIP() << "no EGL device on this machine";
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(gltest::register_real_time_style("real-time room style"), 0u);
    ASSERT_EQ(ks_sn_view_initialise(), 0u);
    ASSERT_EQ(ks_sn_view_update(), 0u);
    ASSERT_EQ(ks_sn_sview_initialise(), 0u);
    ASSERT_EQ(ks_sn_sview_update(), 0u);
    const bool client = GetParam() == KI_OGLDRV_MODE_CLIENT;
    _data mode = ki::data_word(KI_TYPE_ENUM, static_cast<KtNat32>(GetParam())), images = ki::data_bool(1);
    ASSERT_EQ(KiControlSet(KI_CTL_OGLDRV_MODE, &mode), 0u);
    ASSERT_EQ(KiControlSet(KI_CTL_OGLDRV_SOFTWARE, &images), 0u);
    _data white = ki::data_none();
    white.type = KI_TYPE_COLOUR;
    white.value.colour = KtColour{1, 1, 1};
    ASSERT_EQ(KiControlSet(KI_CTL_GL_BACKGROUND_COLOUR, &white), 0u);

    shown.make(kWidth, kHeight);
    if (HasFatalFailure()) return;
    e = shown.entity, v = shown.data, picture = shown.picture;
    if (client) {
      // The view's GL device holds its target, the picture.
      _data d = ki::data_ptr(picture);
      ASSERT_EQ(KiEntitySetVariable(e, 0xB08018, &d), 0u);
    }
    // The room's camera: 35 degrees from (12.5, -30, 11) towards (0, 2.5, 3), z up.
    KtView view = KiViewCreate();
    const KtPoint from{12.5f, -30, 11}, to{0, 2.5f, 3};
    const KtVector up{0, 0, 1};
    ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_PERSPECTIVE, 35.0), 0u);
    ASSERT_EQ(KiViewSetClipping(view, 1.0, 200.0), 0u);
    v->view_copy = view;
    red = material_of({200 / 255.0f, 24 / 255.0f, 20 / 255.0f});
    grey = material_of({160 / 255.0f, 160 / 255.0f, 160 / 255.0f});
    // The red box, 5 on a side, standing on the floor at the origin.
    const float box_lo[3] = {-2.5f, -2.5f, 0}, box_hi[3] = {2.5f, 2.5f, 5};
    add_box(box_lo, box_hi, red, box);
    // The wall across y = 15 and the floor below, as thin slabs.
    const float wall_lo[3] = {-20, 15, 0}, wall_hi[3] = {20, 15.1f, 20};
    const float floor_lo[3] = {-20, -20, -0.1f}, floor_hi[3] = {20, 15, 0};
    add_box(wall_lo, wall_hi, grey, room);
    add_box(floor_lo, floor_hi, grey, room);
    std::vector<KtPrim *> all = room;
    all.insert(all.end(), box.begin(), box.end());
    v->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(all.size()), all.data());
    ASSERT_NE(v->geometry, nullptr);
    v->geom_id = 256;
    v->highlight_colour = KtColour{0, 1, 0};
    v->std_method.interface = KiShaderCreate(0x8C0001u, "real-time room style");
    v->std_method.execute = 0x6F0001u;  // the renderer's own render
    ASSERT_NE(v->std_method.interface, nullptr);
  }
  void TearDown() override {
    shown.destroy();
    for (KtPrim *p : room) KiPrimitiveDestroy(p);
    for (KtPrim *p : box) KiPrimitiveDestroy(p);
    for (KtMaterial *m : {red, grey})
      if (m) KiMaterialDestroy(m);
    shown.destroy_rest();
  }
  static KtMaterial *material_of(KtColour colour) {
    KtMaterial *m = KiMaterialCreate();
    EXPECT_NE(m, nullptr);
    if (!m) return nullptr;
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
    _data c = ki::data_none();
    c.type = KI_TYPE_COLOUR;
    c.value.colour = colour;
    EXPECT_EQ(KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), "colour", &c), 0u);
    return m;
  }
  void render() {
    std::memset(picture->data, 0, static_cast<size_t>(kWidth) * kHeight * 3);
    ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
  }
  const KtNat8 *at(KtNat32 x, KtNat32 y) const { return shown.at(x, y); }
  Rgb mean(const Region &r) const {
    Rgb sum{0, 0, 0};
    for (KtNat32 y = r[1]; y < r[3]; ++y)
      for (KtNat32 x = r[0]; x < r[2]; ++x)
        for (int k = 0; k < 3; ++k) sum[k] += at(x, y)[k];
    const double n = static_cast<double>((r[2] - r[0]) * (r[3] - r[1]));
    for (double &c : sum) c /= n;
    return sum;
  }
  bool highlighted(KtNat32 x, KtNat32 y) const {
    const KtNat8 *p = at(x, y);
    return p[0] < 100 && p[1] > 150 && p[2] < 100;
  }
  // The outline's darker shades (lit edges turned away from the light): green only.
  bool shaded_outline(KtNat32 x, KtNat32 y) const {
    const KtNat8 *p = at(x, y);
    return p[1] > p[0] + 20 && p[1] > p[2] + 20;
  }
  gltest::ImageView shown;
  _KtEntity *e = nullptr;
  KtSessionViewData *v = nullptr;
  KtImage *picture = nullptr;
  KtMaterial *red = nullptr, *grey = nullptr;
  std::vector<KtPrim *> room, box;
};

TEST_P(RoomRenderTest, TheBoxAndTheWallAreWhereTheRayTracedRenderShowsThem) {
  render();
  const struct {
    const char *name;
    Region region;
  } faces[] = {{"front", kBoxFront}, {"right", kBoxRight}, {"top", kBoxTop}};
  for (const auto &f : faces) {
    const Rgb c = mean(f.region);
    EXPECT_TRUE(c[0] > 2 * c[1] && c[0] > 2 * c[2]) << "the box's " << f.name << " face is not red: " << c[0] << " "
                                                    << c[1] << " " << c[2];
  }
  const Rgb wall = mean(kWall);
  EXPECT_LE(std::max({wall[0], wall[1], wall[2]}), 1.1 * std::min({wall[0], wall[1], wall[2]})) << "grey";
  EXPECT_GT(std::min({wall[0], wall[1], wall[2]}), 10.0) << "lit";
  EXPECT_LT(std::max({wall[0], wall[1], wall[2]}), 250.0) << "the wall, not the white background";
  for (KtNat32 y = 0; y < kHeight; ++y)
    for (KtNat32 x = 0; x < kWidth; ++x) ASSERT_FALSE(highlighted(x, y)) << "nothing is selected: " << x << " " << y;
}

TEST_P(RoomRenderTest, TheSelectedBoxIsOutlinedInTheHighlightColour) {
  // The view's own selection, made once the view's list has settled (a new list
  // empties it); it goes with the view.
  render();
  const size_t row = static_cast<size_t>(picture->row_offset);
  const std::vector<KtNat8> plain(at(0, 0), at(0, 0) + row * kHeight);
  v->selection = KiPrimitiveListCreate(static_cast<KtNat32>(box.size()), box.data());
  ASSERT_NE(v->selection, nullptr);
  v->selection_count = static_cast<KtNat32>(box.size());
  render();
  // The outline lies on the box's edges, round and across its faces, and nowhere else;
  // the faces and the wall are drawn as before.
  constexpr Region kAroundTheBox{100, 90, 195, 180};
  KtNat32 outline = 0, outside = 0, changed = 0;
  for (KtNat32 y = 0; y < kHeight; ++y)
    for (KtNat32 x = 0; x < kWidth; ++x)
      if (highlighted(x, y)) {
        ++outline;
        outside += x < kAroundTheBox[0] || x >= kAroundTheBox[2] || y < kAroundTheBox[1] || y >= kAroundTheBox[3];
      } else if (!shaded_outline(x, y)) {
        changed += std::memcmp(at(x, y), &plain[y * row + size_t{x} * 3], 3) != 0;
      }
  EXPECT_GT(outline, 100u);
  EXPECT_EQ(outside, 0u);
  EXPECT_EQ(changed, 0u) << "pixels off the outline that differ from the picture without the selection";
  const Rgb front = mean(kBoxFront), wall = mean(kWall);
  EXPECT_TRUE(front[0] > 2 * front[1] && front[0] > 2 * front[2]);
  EXPECT_LE(std::max({wall[0], wall[1], wall[2]}), 1.1 * std::min({wall[0], wall[1], wall[2]}));
}

INSTANTIATE_TEST_SUITE_P(DriverModes, RoomRenderTest,
                         ::testing::Values(KtInt32{KI_OGLDRV_MODE_CLIENT}, KtInt32{KI_OGLDRV_MODE_AUTOMATIC}),
                         [](const ::testing::TestParamInfo<KtInt32> &info) {
                           return info.param == KI_OGLDRV_MODE_CLIENT ? "Client" : "Automatic";
                         });

}  // namespace
