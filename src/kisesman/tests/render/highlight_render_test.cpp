// The selection highlight over a real render: a session view of a box renders once
// with the box unselected and once selected; the picture's rows are the same and the
// selected render adds the box's wireframe in the view's highlight colour.

#include <gtest/gtest.h>

#include <vector>

#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kipoly.h"
#include "kirenwir.h"
#include "kishader.h"
#include "render_test.h"
#include "renderer_test_support.h"
#include "shading_test.h"
#include "views/sn_session_view.h"
#include "../sn_test.h"

namespace {

using namespace rendertest;

constexpr KtNat32 kSize = 16;

// The image primitives drawn, each with the colour current then.
struct Stroke {
  KtBitfield kind;
  KtColour colour;
};
std::vector<Stroke> g_strokes;
KtColour g_colour{};
KtStatus colour(const KtColour *c) {
  g_colour = *c;
  return 0;
}
KtStatus stroke(KtBitfield kind, KtInt32, const KtImagePrimitivePoints *) {
  g_strokes.push_back({kind, g_colour});
  return 0;
}

class HighlightRenderTest : public ::testing::Test {
 protected:
  HighlightRenderTest() {
    KiInstallModule(KiEntryWireframe);
    kernel.status |= KiSystemStart();
  }
  RenderKernel kernel;
  sntest::Units units;
  void SetUp() override {
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    shadetest::define_default_shaders();
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_REFLECTANCE, "white", white));
    ASSERT_TRUE(shadetest::define(KI_SHADER_CLASS_BACKGROUND, "stand-in backdrop"));
    ASSERT_EQ(ks_sn_view_initialise(), 0u);
    ASSERT_EQ(ks_sn_view_update(), 0u);
    ASSERT_EQ(ks_sn_sview_initialise(), 0u);
    ASSERT_EQ(ks_sn_sview_update(), 0u);
    recorded.make(kSize);
    if (HasFatalFailure()) return;
    e = recorded.entity, v = recorded.data;
    v->view_flags |= KI_SESSION_VIEW_DISABLE_SCENE | KI_SESSION_VIEW_NO_DEFAULT_LIGHTS;
    KiDriverSetCallBack(recorded.driver, KI_CALLBACK_DRIVER_COLOUR_RGB_FLOAT, ki::as_func(colour));
    KiDriverSetCallBack(recorded.driver, KI_CALLBACK_DRIVER_IMAGE_PRIMITIVE, ki::as_func(stroke));
    material = KiMaterialCreate();
    ASSERT_NE(material, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(material, KI_SHADER_CLASS_REFLECTANCE, "white"), 0u);
    const float lo[3] = {4, 4, -3}, hi[3] = {12, 8, -1};
    add_box(lo, hi, material, prims);
    v->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    ASSERT_NE(v->geometry, nullptr);
    v->geom_id = 256;
    v->highlight_colour = KtColour{0, 1, 1};
    ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  }
  void TearDown() override {
    recorded.destroy();
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    if (material) KiMaterialDestroy(material);
    recorded.destroy_rest();
  }
  Picture render() {
    g_picture = Picture{};
    g_strokes.clear();
    EXPECT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
    return g_picture;
  }
  RecordedView recorded;
  _KtEntity *e = nullptr;
  KtSessionViewData *v = nullptr;
  KtMaterial *material = nullptr;
  std::vector<KtPrim *> prims;
};

TEST_F(HighlightRenderTest, ASelectedBoxGainsItsWireframeInTheHighlightColourAndNothingElse) {
  const Picture plain = render();
  ASSERT_EQ(plain.rows.size(), size_t{kSize});
  EXPECT_TRUE(g_strokes.empty());
  v->selection = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
  const Picture selected = render();
  EXPECT_EQ(selected.rows, plain.rows);
  ASSERT_FALSE(g_strokes.empty());
  for (const Stroke &s : g_strokes) {
    EXPECT_EQ(s.colour.r, 0.0f);
    EXPECT_EQ(s.colour.g, 1.0f);
    EXPECT_EQ(s.colour.b, 1.0f);
  }
  // The highlight keeps a list of its own until the next render; without the
  // selection nothing is drawn over the picture again.
  EXPECT_NE(v->highlight_list, nullptr);
  KiPrimitiveReferenceDestroy(static_cast<_pref *>(v->selection), 0);
  v->selection = nullptr;
  render();
  EXPECT_TRUE(g_strokes.empty());
  EXPECT_EQ(v->highlight_list, nullptr);
}

}  // namespace
