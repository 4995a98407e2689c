// The scene a session view renders when its own scene lacks a component: the view's
// "$ Merged Scene" holds linked copies of the components its scene has and of the
// session scene's for the rest, and the next update takes the same scene again.

#include "kishslte.h"
#include "scene_view_test.h"
#include "views/sn_session_view_update.h"

namespace {

using namespace rendertest;

class SceneMergeTest : public SceneViewTest {
 protected:
  void SetUp() override {
    SceneViewTest::SetUp();
    if (HasFatalFailure()) return;
    KiInstallModule(KiEntrySuperLiteShaders);  // the "none" background and foreground
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    v = recorded.data;
    // Environments and radiosity refinements stand in as plain entities of their
    // classes (their modules are not part of these tests).
    environment_class = sntest::Leaf::make("environment", KI_ENTITY_TYPE_ENVIRONMENT);
    radiosity_class = sntest::Leaf::make("radiosity refinement", KI_ENTITY_TYPE_RADIOSITY_REF);
    ASSERT_TRUE(environment_class && radiosity_class);
  }
  static void put(_KtEntity *child, _KtEntity *container) {
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(ks_sn_entity_exchange(child, container, nullptr, 0x40030000u), 0u) << sntest::name_of(child);
  }
  static _KtEntity *component(_KtEntity *scene, KtNat32 k) {
    _KtEntity *e = nullptr;
    EXPECT_EQ(ks_sn_scene_get_entity(scene, k, &e), 0u);
    return e;
  }
  KtSessionViewData *v = nullptr;
  KtEntityClass *environment_class = nullptr, *radiosity_class = nullptr;
};

TEST_F(SceneMergeTest, AViewSceneLackingItsBackgroundIsMergedWithTheSessionScenesOnce) {
  // The view's own scene: every component but a background.
  _KtEntity *mine = ks_sn_scene_create("mine", nullptr);
  ASSERT_NE(mine, nullptr);
  put(ks_sn_light_studio_create("studio", nullptr), mine);
  put(ks_sn_scenery_create("scenery", 0), mine);
  put(ks_sn_foreground_create("fog", KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "none")), mine);
  put(sntest::leaf(environment_class, "environment"), mine);
  put(sntest::leaf(radiosity_class, "refinement"), mine);
  put(mine, recorded.entity);
  // The session's scene: a background only.
  _KtEntity *theirs = ks_sn_scene_create("theirs", nullptr);
  ASSERT_NE(theirs, nullptr);
  put(ks_sn_background_create("sky", KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "none")), theirs);
  put(theirs, recorded.session);
  _data current = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(recorded.session, 0xC00808u, &current), 0u);
  ASSERT_EQ(current.value.ptr, theirs);

  ASSERT_FALSE(KI_FAILED(sn_session_view_update_scene(v, 0, nullptr)));
  _KtEntity *merged = v->merged_scene;
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(v->last_scene, merged);
  EXPECT_EQ(sntest::name_of(merged), "$ Merged Scene");
  _KtEntity *held[6] = {};
  for (KtNat32 k = 0; k < 6; ++k) {
    held[k] = component(merged, k);
    _KtEntity *from = component(k == 2 ? theirs : mine, k);
    ASSERT_NE(held[k], nullptr) << k;
    EXPECT_NE(held[k], from) << k << ": a copy";
    EXPECT_TRUE(ks_sn_entities_are_linked(held[k], from)) << k;
  }
  EXPECT_EQ(component(mine, 2), nullptr) << "the view's scene itself is left as it was";
  _data background = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(merged, 0x800005u, &background), 0u);
  EXPECT_NE(background.value.ptr, nullptr);
  // The view shows it through its "two planes" (a "none" background is not one the
  // view shows as it is).
  ASSERT_NE(v->two_planes_background, nullptr);
  EXPECT_EQ(v->background, v->two_planes_background);
  _data front = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(v->background), "front shader", &front), 0u);
  EXPECT_EQ(front.value.ptr, background.value.ptr) << "the background the view renders";

  // The next update takes the same merged scene and the same copies.
  ASSERT_FALSE(KI_FAILED(sn_session_view_update_scene(v, 0, nullptr)));
  EXPECT_EQ(v->merged_scene, merged);
  for (KtNat32 k = 0; k < 6; ++k) EXPECT_EQ(component(merged, k), held[k]) << k;
}

}  // namespace
