// Icons rendered in their icon scenes: a red "plastic" material on the sample
// spheres in the material room, drawn by the full ray tracer into a 48 x 48 image.
// The scene is made by the first icon and reused by the next. With KI_PICTURE_DIR set
// the icon is written there as a PPM file for the Pillow check.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../render/render_test.h"
#include "ki_image.h"
#include "ki_material.h"
#include "kimultit.h"
#include "kirayful.h"
#include "kiraycor.h"
#include "kirayshw.h"
#include "kishclas.h"
#include "kishlite.h"
#include "kishray.h"
#include "kiscrbuf.h"
#include "kishslte.h"
#include "kiobject.h"
#include "lights/sn_light.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shent.h"
#include "sn_entry.h"
#include "thumb/sn_thumb.h"
#include "../sn_test.h"

namespace {

using namespace rendertest;

struct IconKernel : RenderKernel {
  IconKernel() {
    KiInstallModule(KiEntryObject);  // the shader table is read as an object stream
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryLiteShaders);
    KiInstallModule(KiEntryClassicShaders);
    KiInstallModule(KiEntryMultiThread);
    KiInstallModule(KiEntryScreenBuffer);
    KiInstallModule(KiEntryRayTraceCore);
    KiInstallModule(KiEntryRayTraceShadows);
    KiInstallModule(KiEntryRayTraceShaders);
    KiInstallModule(KiEntryRayTraceFull);
    status |= KiSystemStart();
  }
};

KtMaterial *plastic(KtColour c) {
  KtMaterial *m = KiMaterialCreate();
  if (!m) return nullptr;
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "plastic");
  KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
  KiMaterialSetColour(m, &c);
  return m;
}

class IconPicture : public ::testing::Test {
 protected:
  IconKernel kernel;
  sntest::Units units;
  RecordedView recorded;
  std::vector<_KtEntity *> made;
  std::vector<void *> icons;

  void SetUp() override {
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
    ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
    ks_sn_register_builtin_interfaces();
    for (KtStatus (*unit)(void) : {ks_sn_prim_initialise, ks_sn_light_initialise, ks_sn_fgbg_initialise,
                                   ks_sn_scene_initialise, ks_sn_view_initialise, ks_sn_mat_initialise,
                                   ks_sn_mat_update, ks_sn_texsp_initialise, ks_sn_vwcfg_initialise, ks_sn_light_update,
                                   ks_sn_scene_update, ks_sn_view_update, ks_sn_thumb_initialise, ks_sn_thumb_update})
      ASSERT_EQ(unit(), 0u);
    recorded.make(16);
  }
  void TearDown() override {
    for (void *icon : icons)
      if (icon) KiImageDestroy(static_cast<KtImage *>(icon));
    EXPECT_EQ(ks_sn_thumb_terminate(), 0u);
    recorded.destroy();
    KiLightListSet(nullptr);
    for (_KtEntity *e : made) ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_FORCE);
    recorded.destroy_rest();
    ks_sn_vwcfg_terminate();
    ks_sn_texsp_terminate();
    ks_sn_mat_terminate();
    EXPECT_EQ(ks_sn_scene_terminate(), 0u);
    ks_sn_fgbg_terminate();
    EXPECT_EQ(ks_sn_light_terminate(), 0u);
    EXPECT_EQ(ks_sn_prim_terminate(), 0u);
  }
  static void write(KtImage *image, const char *name) {
    const char *dir = std::getenv("KI_PICTURE_DIR");
    if (!dir) return;
    FILE *f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
    if (!f) return;
    const KtInt32 w = KiImageGetWidth(image), h = KiImageGetHeight(image);
    std::fprintf(f, "P6\n%d %d\n255\n", w, h);
    for (KtInt32 y = 0; y < h; ++y)
      for (KtInt32 x = 0; x < w; ++x) {
        KtColour c{};
        KiImageGetPixelExt(image, x, y, &c);
        for (KtFloat v : {c.r, c.g, c.b}) std::fputc(static_cast<int>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f), f);
      }
    std::fclose(f);
  }
  static KtColour at(KtImage *image, KtInt32 x, KtInt32 y) {
    KtColour c{};
    EXPECT_EQ(KiImageGetPixelExt(image, x, y, &c) & KI_STATUS_FAIL, 0u);
    return c;
  }
};

TEST_F(IconPicture, ARedMaterialsIconIsRedInTheMiddleOfTheRoomAndTheSceneIsMadeOnce) {
  _KtEntity *red = ks_sn_material_create("red plastic", plastic({0.9f, 0.05f, 0.05f}));
  ASSERT_NE(red, nullptr);
  made.push_back(red);
  icons.push_back(nullptr);
  ASSERT_EQ(ks_sn_thumbnail_view(kSnThumbMaterial), nullptr);
  ASSERT_EQ(ks_sn_thumbnail_create(red, 0, &icons[0]) & KI_STATUS_FAIL, 0u);
  auto *icon = static_cast<KtImage *>(icons[0]);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(KiImageGetWidth(icon), KtInt32{kSnIconSide});
  EXPECT_EQ(KiImageGetHeight(icon), KtInt32{kSnIconSide});
  write(icon, "material_icon.ppm");
  const KtColour middle = at(icon, kSnIconSide / 2, kSnIconSide / 2);
  EXPECT_GT(middle.r, 2 * middle.g) << middle.r << " " << middle.g << " " << middle.b;

  _KtEntity *view = ks_sn_thumbnail_view(kSnThumbMaterial);
  ASSERT_NE(view, nullptr);
  _KtEntity *scene = nullptr, *config = nullptr;
  ASSERT_EQ(ks_sn_thumbnail_query(kSnThumbMaterial, &scene, &config), 0u);
  made.push_back(scene);
  made.push_back(config);
  ASSERT_TRUE(scene && config);
  _data target = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(scene, KI_ENTITY_VAR_RESOLVED, &target), 0u);
  _KtEntity *first_scene = static_cast<_KtEntity *>(target.value.ptr);

  // A second icon of another material reuses the scene and its view.
  _KtEntity *grey = ks_sn_material_create("grey plastic", plastic({0.5f, 0.5f, 0.5f}));
  ASSERT_NE(grey, nullptr);
  made.push_back(grey);
  icons.push_back(nullptr);
  ASSERT_EQ(ks_sn_thumbnail_create(grey, 0, &icons[1]) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(ks_sn_thumbnail_view(kSnThumbMaterial), view);
  _KtEntity *again = nullptr;
  ASSERT_EQ(ks_sn_thumbnail_query(kSnThumbMaterial, &again, nullptr), 0u);
  made.push_back(again);
  ASSERT_EQ(ks_sn_entity_get_variable(again, KI_ENTITY_VAR_RESOLVED, &target), 0u);
  EXPECT_EQ(target.value.ptr, first_scene);
  const KtColour grey_middle = at(static_cast<KtImage *>(icons[1]), kSnIconSide / 2, kSnIconSide / 2);
  EXPECT_NEAR(grey_middle.r, grey_middle.g, 0.1f);
}

}  // namespace
