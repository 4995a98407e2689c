// The background a session view renders: any background but the ray cube and the two
// planes is shown in front of the view's own "two planes", with a grey backdrop behind
// the eye, so that rays leaving the scene forwards see the scene's background placed
// as the view places it and rays going backwards see the grey.

#include "kishslte.h"
#include "kiview.h"
#include "scene_view_test.h"
#include "views/sn_session_view_update.h"

namespace {

using namespace rendertest;

class BackgroundWrapTest : public SceneViewTest {
 protected:
  void SetUp() override {
    SceneViewTest::SetUp();
    if (HasFatalFailure()) return;
    KiInstallModule(KiEntrySuperLiteShaders);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    v = recorded.data;
    scene = ks_sn_scene_create("scene", nullptr);
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(ks_sn_entity_exchange(scene, recorded.entity, nullptr, 0x40030000u), 0u);
  }
  _KtShader *background(_KtShader *shader) {
    EXPECT_NE(shader, nullptr);
    _KtEntity *bg = ks_sn_background_create("backdrop", shader);
    EXPECT_NE(bg, nullptr);
    EXPECT_EQ(ks_sn_entity_exchange(bg, scene, nullptr, 0x40030000u), 0u);
    _data d = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_variable(scene, 0x800005u, &d), 0u);
    return static_cast<_KtShader *>(d.value.ptr);
  }
  static _data arg(_KtShader *s, const char *name) {
    _data d = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &d), 0u) << name;
    return d;
  }
  KtColour shade(_KtShader *s, KtVector d) {
    KtShaderGlobals *g = KiShaderGetGlobals();
    g->E = KtPoint{8, 8, 10};
    g->unitI = d;
    g->Cb = KtColour{-1, -1, -1};
    EXPECT_EQ(KiShaderExecute(s), 0u);
    return g->Cb;
  }
  KtSessionViewData *v = nullptr;
  _KtEntity *scene = nullptr;
};

TEST_F(BackgroundWrapTest, ThePlainBackgroundShowsInFrontAndTheGreyBehind) {
  _KtShader *plain = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain");
  _data colour = ki::data_none();
  colour.type = KI_TYPE_COLOUR;
  colour.value.colour = KtColour{0.2f, 0.4f, 0.6f};
  ASSERT_EQ(KiShaderSetArg(plain, "colour", &colour), 0u);
  _KtShader *held = background(plain);
  ASSERT_FALSE(KI_FAILED(sn_session_view_update_scene(v, 0, nullptr)));
  auto *planes = static_cast<_KtShader *>(v->two_planes_background);
  ASSERT_NE(planes, nullptr);
  EXPECT_EQ(v->background, planes);
  EXPECT_EQ(arg(planes, "front shader").value.ptr, held);
  EXPECT_EQ(arg(planes, "front extrapolation").value.enumeration, 2u) << "an index of its own";
  EXPECT_EQ(arg(planes, "back shader").value.ptr, v->plain_background);
  EXPECT_EQ(arg(planes, "back extrapolation").value.enumeration, 2u);
  // Rendered through the view: the scene's colour ahead, the grey behind.
  KtView view = static_cast<KtView>(v->view_copy);
  ASSERT_EQ(KiViewSetResolution(view, 16, 16, 1.0), 0u);
  ASSERT_EQ(KiViewSet(view), 0u);
  ASSERT_EQ(KiViewEvaluate(nullptr), 0u);
  ASSERT_EQ(KiShaderReset(planes), 0u);
  ASSERT_EQ(KiShaderPrerender(planes), 0u);
  const KtColour ahead = shade(planes, {0, 0, -1}), behind = shade(planes, {0.1f, 0, 0.995f});
  EXPECT_FLOAT_EQ(ahead.r, 0.2f);
  EXPECT_FLOAT_EQ(ahead.b, 0.6f);
  EXPECT_FLOAT_EQ(behind.r, 0.5f);
  EXPECT_FLOAT_EQ(behind.g, 0.5f);
  KiViewSet(nullptr);
  // The next update keeps the same wrapper and does not wrap it again.
  ASSERT_FALSE(KI_FAILED(sn_session_view_update_scene(v, 0, nullptr)));
  EXPECT_EQ(v->two_planes_background, planes);
  EXPECT_EQ(v->background, planes);
  EXPECT_EQ(arg(planes, "front shader").value.ptr, held);
}

TEST_F(BackgroundWrapTest, TheRayCubeIsShownAsItIs) {
  _KtShader *held = background(KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "ray cube"));
  ASSERT_EQ(ks_sn_shader_get_index(held), 406u);
  ASSERT_FALSE(KI_FAILED(sn_session_view_update_scene(v, 0, nullptr)));
  EXPECT_EQ(v->background, held);
  EXPECT_EQ(v->two_planes_background, nullptr);
}

}  // namespace
