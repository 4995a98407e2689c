// A room lit only by a "sun" through a "portal" window, rendered by the full ray
// tracer: a closed box of matte walls with a square hole in its ceiling, the opening
// given to the portal as its primitive. Looking down at the floor from under the
// ceiling, the patch under the window is lit and the rest of the floor is as dark as
// with the portal's light off.
//
// With KI_PORTAL_PICTURE set, the lit picture is written there as a binary PPM (the
// picture check converts and checks it).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "ki_light.h"
#include "ki_lighting.h"
#include "kiitface.h"
#include "kiraycor.h"
#include "kirayful.h"
#include "kirenstd.h"
#include "kiscrbuf.h"
#include "kishclas.h"
#include "kishpro.h"
#include "kishray.h"
#include "kishslte.h"
#include "kiview.h"
#include "picture_rows.h"
#include "rc_test.h"

namespace {

using namespace rctest;

Record &g_rec = record();

constexpr KtInt32 kSide = 40;                // pixels of the square picture
constexpr float kRoom = 10, kHigh = 6;       // the room [-10, 10]^2 x [0, 6]
constexpr float kHole = 2;                   // the window [-2, 2]^2 in the ceiling

void modules() {
  KiInstallModule(KiEntryScreenBuffer);
  KiInstallModule(KiEntryRayTraceFull);
  KiInstallModule(KiEntrySuperLiteShaders);
  KiInstallModule(KiEntryClassicShaders);
  KiInstallModule(KiEntryProShaders);
  KiInstallModule(KiEntryRayTraceShaders);
}

using picture::pixel;
using picture::Rows;

class PortalWindow : public RayTest {
 protected:
  PortalWindow() : RayTest(Modules{.real_driver = true, .more = modules}) {}
  void SetUp() override {
    RayTest::SetUp();
    if (HasFatalFailure()) return;
    recorder = make_recorder();
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(KiDriverSet(recorder), 0u);
    _data f = ki::data_nat32(KI_SR_FORMAT_RGB_FLOAT);
    f.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CONTROL_SR_PIXEL_FORMAT, &f), 0u);
    // Straight down from just under the ceiling, the whole floor in view.
    const KtPoint from{0, 0, kHigh - 0.5f}, to{0, 0, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(nullptr, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 2 * kRoom), 0u);
    ASSERT_EQ(KiViewSetResolution(nullptr, kSide, kSide, 1.0), 0u);
    ASSERT_EQ(KiViewSetClipping(nullptr, 0.1, 100.0), 0u);
    ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
    room();
    scene();
    sun = make("sun");  // at the zenith by default
    _data half = ki::data_float(0.5f);
    ASSERT_EQ(KiShaderSetArg(sun, "intensity", &half), 0u);
    portal = make("portal");
    _data p = ki::data_ptr(window);
    ASSERT_EQ(KiShaderSetArg(portal, "primitive", &p), 0u);
    _data l = ki::data_ptr(sun);
    l.type = KI_TYPE_SHADER;
    ASSERT_EQ(KiShaderSetArg(portal, "light shader", &l), 0u);
    ASSERT_EQ(KiShaderReset(sun), 0u);
    ASSERT_EQ(KiShaderReset(portal), 0u);
  }
  void TearDown() override {
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    for (auto it = made.rbegin(); it != made.rend(); ++it) KiShaderDestroy(*it);
    KiDriverSet(nullptr);
    if (recorder) KiDriverDestroy(recorder);
    if (matte) KiMaterialDestroy(matte);
    RayTest::TearDown();
  }
  // The floor, four walls and the ceiling round the window, all matte; the window's
  // pane is the portal's opening.
  void room() {
    matte = KiMaterialCreate();
    ASSERT_EQ(KiMaterialSetShaderByPrototype(matte, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    const float r = kRoom, h = kHigh, w = kHole;
    const std::vector<std::vector<Vec>> walls = {
        {{-r, -r, 0}, {r, -r, 0}, {r, r, 0}, {-r, r, 0}},            // floor
        {{-r, -r, 0}, {-r, r, 0}, {-r, r, h}, {-r, -r, h}},          // walls
        {{r, -r, 0}, {r, -r, h}, {r, r, h}, {r, r, 0}},
        {{-r, -r, 0}, {-r, -r, h}, {r, -r, h}, {r, -r, 0}},
        {{-r, r, 0}, {r, r, 0}, {r, r, h}, {-r, r, h}},
        {{-r, -r, h}, {-r, r, h}, {-w, r, h}, {-w, -r, h}},          // ceiling round the hole
        {{w, -r, h}, {w, r, h}, {r, r, h}, {r, -r, h}},
        {{-w, -r, h}, {-w, -w, h}, {w, -w, h}, {w, -r, h}},
        {{-w, w, h}, {-w, r, h}, {w, r, h}, {w, w, h}},
    };
    for (const auto &v : walls) KiPrimitiveSetMaterial(polygon(v), matte);
    window = polygon({{-w, -w, h}, {w, -w, h}, {w, w, h}, {-w, w, h}});
  }
  KtShader *make(const char *name) {
    KtShader *s = KiShaderCreate(KI_SHADER_CLASS_LIGHT, name);
    EXPECT_NE(s, nullptr) << name;
    if (s) made.push_back(s);
    return s;
  }
  // One render through "ray traced" lit by the light (none: no light at all).
  Rows render(KtShader *light) {
    KiLightListSet(nullptr);
    if (lights) KiShaderReferenceDestroy(lights, 0);
    lights = light ? KiShaderReferenceAppend(nullptr, KiShaderReferenceCreate(light)) : nullptr;
    EXPECT_EQ(KiLightListSet(lights), 0u);
    g_rec.clear();
    KtShader *style = KiInterfaceCreate("ray traced");
    EXPECT_NE(style, nullptr);
    EXPECT_EQ(KiRenderStyleExecute(style), 0u);
    KiShaderDestroy(style);
    EXPECT_EQ(g_rec.rows.size(), static_cast<size_t>(kSide));
    return g_rec.rows;
  }
  // Whether pixel (x, y) looks at the floor under the window (with a pixel's margin).
  static bool under_window(KtInt32 x, KtInt32 y, int margin) {
    const float scale = 2 * kRoom / kSide;
    const float fx = (x + 0.5f) * scale - kRoom, fy = kRoom - (y + 0.5f) * scale;
    const float edge = kHole + margin * scale;
    return std::fabs(fx) < edge && std::fabs(fy) < edge;
  }
  _KtDriver *recorder = nullptr;
  KtMaterial *matte = nullptr;
  KtPrim *window = nullptr;
  KtShader *sun = nullptr, *portal = nullptr;
  KtShaderReference lights = nullptr;
  std::vector<KtShader *> made;
};

TEST_F(PortalWindow, TheSunComesInOnlyThroughTheWindow) {
  const Rows lit = render(portal);
  const Rows dark = render(nullptr);
  if (const char *path = std::getenv("KI_PORTAL_PICTURE")) picture::write_ppm(lit, kSide, kSide, path);
  double inside = 0;
  int n_inside = 0, brighter = 0;
  for (KtInt32 y = 0; y < kSide; ++y)
    for (KtInt32 x = 0; x < kSide; ++x) {
      const KtColour c = pixel(lit, x, y), d = pixel(dark, x, y);
      if (under_window(x, y, -1)) {
        inside += c.g;
        ++n_inside;
      } else if (!under_window(x, y, 1) && c.g > d.g + 1e-4f) {
        ++brighter;
      }
    }
  ASSERT_GT(n_inside, 0);
  EXPECT_GT(inside / n_inside, 0.2) << "the patch under the window is lit";
  EXPECT_EQ(brighter, 0) << "floor outside the patch lit by the portal";
}

}  // namespace
