// Session views under the session manager's scene part: the render tests' kernel,
// the session manager's units with the project's shader table, the primitive, light,
// foreground and background, scene and view parts, and a session view drawing into
// the recording driver.
#ifndef KI_SN_SCENE_VIEW_TEST_H
#define KI_SN_SCENE_VIEW_TEST_H

#include "kiobject.h"
#include "render_test.h"
#include "sn_entry.h"
#include "lights/sn_light.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shent.h"
#include "../sn_test.h"

namespace rendertest {

class SceneViewTest : public ::testing::Test {
 protected:
  static constexpr KtNat32 kSize = 16;
  RenderKernel kernel;
  sntest::Units units;
  RecordedView recorded;
  void SetUp() override {
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    KiInstallModule(KiEntryObject);  // the shader table is read as an object stream
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
    ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
    ks_sn_register_builtin_interfaces();
    ASSERT_EQ(ks_sn_prim_initialise(), 0u);
    ASSERT_EQ(ks_sn_light_initialise(), 0u);
    ASSERT_EQ(ks_sn_fgbg_initialise(), 0u);
    ASSERT_EQ(ks_sn_scene_initialise(), 0u);
    ASSERT_EQ(ks_sn_view_initialise(), 0u);
    ASSERT_EQ(ks_sn_light_update(), 0u);
    ASSERT_EQ(ks_sn_scene_update(), 0u);
    ASSERT_EQ(ks_sn_view_update(), 0u);
    recorded.make(kSize);
  }
  // What a test made for the view goes after the view and before the session.
  virtual void release() {}
  void TearDown() override {
    recorded.destroy();
    KiLightListSet(nullptr);
    release();
    recorded.destroy_rest();
    EXPECT_EQ(ks_sn_scene_terminate(), 0u);
    ks_sn_fgbg_terminate();
    EXPECT_EQ(ks_sn_light_terminate(), 0u);
    EXPECT_EQ(ks_sn_prim_terminate(), 0u);
  }
};

}  // namespace rendertest

#endif
