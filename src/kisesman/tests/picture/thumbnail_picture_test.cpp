// Icons rendered in their icon scenes: a red "plastic" material on the sample
// spheres in the material room, drawn by the full ray tracer into a 48 x 48 image.
// The scene is made by the first icon and reused by the next. With KI_PICTURE_DIR set
// the icon is written there as a PPM file for the Pillow check. Also: the scenes of
// the other kinds and their views, the length scale, the flat scene of wrapped
// images, and failures that keep the icon there was.

#include <cmath>
#include <cstdio>
#include <deque>
#include <cstdlib>
#include <string>

#include "../render/render_test.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_image.h"
#include "ki_material.h"
#include "ki_scene.h"
#include "ki_shader_frame.hpp"
#include "kimultit.h"
#include "kirayful.h"
#include "kiraycor.h"
#include "kirayshw.h"
#include "kishclas.h"
#include "kishlite.h"
#include "kishray.h"
#include "kiscrbuf.h"
#include "kishslte.h"
#include "kidrvtif.h"
#include "kiobject.h"
#include "entities/sn_tree.h"
#include "lights/sn_light.h"
#include "scene/interface_fakes.h"
#include "scene/sn_primitive.h"
#include "scene/sn_rpcnt.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade.h"
#include "shading/sn_decal.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "sn_entry.h"
#include "thumb/sn_thumb.h"
#include "views/sn_session_view.h"
#include "views/sn_session_view_update.h"
#include "lights/sn_light_prim.h"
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
    KiInstallModule(KiEntryDriverTif);  // the room's walls are checks read from TIFF files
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
  std::deque<void *> icons;  // slots stay where they are

  void SetUp() override {
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
    // The data folder holds the textures the icon scenes name.
    KtApplContext *appl = ks_sn_appl();
    ASSERT_NE(appl, nullptr);
    if (!appl->root_folder) {
      ASSERT_EQ(ks_sn_appl_set_root(KI_SESMAN_DATA_DIR), 0u);
    }
    ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
    ks_sn_register_builtin_interfaces();
    for (KtStatus (*unit)(void) :
         {ks_sn_prim_initialise, ks_sn_light_initialise, ks_sn_fgbg_initialise, ks_sn_scene_initialise,
          ks_sn_view_initialise, ks_sn_mat_initialise, ks_sn_mat_update, ks_sn_texsp_initialise,
          ks_sn_vwcfg_initialise, ks_sn_vwcfg_update, ks_sn_style_initialise, ks_sn_light_update,
          ks_sn_scene_update, ks_sn_view_update, ks_sn_sview_initialise, ks_sn_sview_update, ks_sn_thumb_initialise,
          ks_sn_thumb_update})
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
    ks_sn_style_terminate();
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
  _KtEntity *keep(_KtEntity *e) {
    EXPECT_NE(e, nullptr);
    if (e) made.push_back(e);
    return e;
  }
  void **slot() {
    icons.push_back(nullptr);
    return &icons.back();
  }
  // The entity's icon as its icon variable answers it.
  static KtImage *icon_of(_KtEntity *e) {
    _data d = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_variable(e, 0x8040u, &d), 0u);
    return static_cast<KtImage *>(d.value.ptr);
  }
  static _KtEntity *resolved(_KtEntity *e) {
    _data d = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_variable(e, KI_ENTITY_VAR_RESOLVED, &d), 0u);
    return static_cast<_KtEntity *>(d.value.ptr);
  }
  // The camera of the kind's icon view.
  static KtPoint eye_of(KtNat32 kind) {
    KtSessionViewData *v = ks_sn_session_view_data(ks_sn_thumbnail_view(kind));
    KtPoint from{}, to{};
    KtVector up{};
    KtEnum projection = 0;
    KtDouble size = 0;
    EXPECT_TRUE(v && ks_sn_session_view_update_use_view(v) == 0);
    if (v) {
      EXPECT_EQ(KiViewGetPinhole(static_cast<KtView>(v->view), &from, &to, &up, &projection, &size), 0u);
    }
    return from;
  }
  // A shader entity of a red "plain" colour, kept by the fixture.
  _KtEntity *red_colour() {
    KtShader *plain = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "plain");
    EXPECT_NE(plain, nullptr);
    if (!plain) return nullptr;
    _data red = ki::data_none();
    red.type = KI_TYPE_COLOUR;
    red.value.colour = {0.9f, 0.05f, 0.05f};
    EXPECT_EQ(KiShaderSetArg(plain, "colour", &red), 0u);
    return keep(ks_sn_shader_create("red", plain));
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
  ASSERT_EQ(ks_sn_thumbnail_view(kSnThumbMaterial), nullptr) << "made by the first icon";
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

// While the session manager's flag 0x1 is set, materials make their icons in the
// material part's own scene instead of the thumbnails'.
struct OwnIconScene {
  KtBitfield before = 0;
  OwnIconScene() {
    KtApplContext *a = ks_sn_appl();
    EXPECT_NE(a, nullptr);
    if (!a) return;
    before = a->flags;
    a->flags |= 0x1u;
  }
  ~OwnIconScene() {
    if (KtApplContext *a = ks_sn_appl()) a->flags = before;
  }
};

TEST_F(IconPicture, ARedMaterialInTheMaterialPartsOwnSceneIsRedOnTheSphere) {
  OwnIconScene own;
  _KtEntity *red = keep(ks_sn_material_create("red plastic", plastic({0.9f, 0.05f, 0.05f})));
  ASSERT_NE(red, nullptr);
  ASSERT_EQ(ks_sn_entity_action(red, 0x8001u, nullptr) & KI_STATUS_FAIL, 0u);
  KtImage *icon = icon_of(red);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(KiImageGetWidth(icon), KtInt32{kSnIconSide});
  EXPECT_EQ(KiImageGetHeight(icon), KtInt32{kSnIconSide});
  EXPECT_EQ(ks_sn_thumbnail_view(kSnThumbMaterial), nullptr) << "the thumbnails are not used";
  write(icon, "material_scene_icon.ppm");
  const KtColour middle = at(icon, kSnIconSide / 2, kSnIconSide / 2);
  EXPECT_GT(middle.r, 2 * middle.g) << middle.r << " " << middle.g << " " << middle.b;

  // A material coloured by a picture of checks shows the picture flat, filling the icon.
  _KtEntity *wrapped = keep(ks_sn_material_create("checks", plastic({1, 1, 1})));
  ASSERT_NE(wrapped, nullptr);
  KtShader *image = KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image");
  ASSERT_NE(image, nullptr);
  _data file = ki::data_string("textures/patterns/bluewhitechecks.tif");
  ASSERT_EQ(KiShaderSetArg(image, "file name", &file), 0u);
  _KtEntity *colour = ks_sn_shader_create("checks", image);
  ASSERT_NE(colour, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(colour, wrapped, nullptr, 0x40030000u), 0u);
  ASSERT_EQ(ks_sn_entity_action(wrapped, 0x8001u, nullptr) & KI_STATUS_FAIL, 0u);
  KtImage *flat = icon_of(wrapped);
  ASSERT_NE(flat, nullptr);
  write(flat, "material_flat_icon.ppm");
}

// The icon scenes themselves, checked without the pictures.
using IconScene = IconPicture;

// Each kind's first icon makes its scene and view once, with the method of the kind;
// the view shows the sample geometry of its kind.
TEST_F(IconScene, EveryKindRendersInAViewOfItsOwnMadeOnceWithItsMethod) {
  _KtEntity *studio = keep(ks_sn_light_studio_create("studio", nullptr));
  _KtEntity *style = keep(ks_sn_render_style_create("style", KiShaderCreate(0x8C0001u, "photorealistic")));
  _KtEntity *material = keep(ks_sn_material_create("m", plastic({0.2f, 0.6f, 0.2f})));
  ASSERT_TRUE(studio && style && material);
  const struct {
    _KtEntity *entity;
    KtNat32 kind, execute, geometry;
  } cases[] = {{material, kSnThumbMaterial, 0x890001u, 20}, {studio, kSnThumbStudio, 0x200002u, 21},
               {style, kSnThumbStyle, 0x200004u, 22}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.kind);
    void **icon = slot();
    ASSERT_EQ(ks_sn_thumbnail_create(c.entity, 0, icon) & KI_STATUS_FAIL, 0u);
    ASSERT_NE(*icon, nullptr);
    EXPECT_EQ(KiImageGetWidth(static_cast<KtImage *>(*icon)), KtInt32{kSnIconSide});
    _KtEntity *view = ks_sn_thumbnail_view(c.kind);
    ASSERT_NE(view, nullptr);
    KtSessionViewData *v = ks_sn_session_view_data(view);
    EXPECT_EQ(v->std_method.execute, c.execute);
    EXPECT_EQ(v->geom_id, c.geometry);
    EXPECT_EQ(v->view_aux_flags & 0x1u, 0x1u);
    EXPECT_EQ(v->device, nullptr) << "the view keeps no icon";
    // The view shows the kind's scene through a reference.
    _KtEntity *scene = nullptr;
    ASSERT_EQ(ks_sn_thumbnail_query(c.kind, &scene, nullptr), 0u);
    keep(scene);
    EXPECT_EQ(resolved(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_SCENE)), resolved(scene));
    void *first = *icon;
    ASSERT_EQ(ks_sn_thumbnail_create(c.entity, 0, icon) & KI_STATUS_FAIL, 0u);
    EXPECT_NE(*icon, first) << "a new icon in place of the old";
    EXPECT_EQ(ks_sn_thumbnail_view(c.kind), view);
  }
  // Another class has no icon scene.
  _KtEntity *light = keep(ks_sn_light_create("lamp", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient")));
  void **none = slot();
  EXPECT_EQ(ks_sn_thumbnail_create(light, 0, none), kSnBad);
  EXPECT_EQ(*none, nullptr);
  _KtEntity *scene = nullptr;
  EXPECT_EQ(ks_sn_thumbnail_query(1, &scene, nullptr), kSnBad);
  EXPECT_EQ(scene, nullptr);
}

// A sample scene shown in another view: references to the scene and to the icon
// view's configuration, which go with the references and leave the originals.
TEST_F(IconScene, AQueryGivesReferencesToTheSceneAndTheViewConfiguration) {
  _KtEntity *scene = nullptr, *config = nullptr;
  ASSERT_EQ(ks_sn_thumbnail_query(kSnThumbStudio, &scene, &config), 0u);
  ASSERT_TRUE(scene && config);
  KtSessionViewData *v = ks_sn_session_view_data(ks_sn_thumbnail_view(kSnThumbStudio));
  ASSERT_NE(v, nullptr);
  _KtEntity *own = ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_VIEW_CONFIG);
  EXPECT_NE(config, own);
  EXPECT_EQ(resolved(config), resolved(own));
  _KtEntity *target = resolved(scene);
  EXPECT_NE(scene, target);
  EXPECT_EQ(ks_sn_entity_destroy(scene, KI_ENTITY_DESTROY_FORCE), 0u);
  EXPECT_EQ(ks_sn_entity_destroy(config, KI_ENTITY_DESTROY_FORCE), 0u);
  EXPECT_TRUE(sn_handle_is_live(target));
  EXPECT_EQ(resolved(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_SCENE)), target);
}

// Lengths of the icon scenes are divided by the length scale unless it is 1 within
// 1e-5.
TEST_F(IconScene, TheLengthScaleDividesTheIconScenesLengths) {
  for (const KtFloat scale : {2.0f, 1.000001f, 1.0f}) {
    SCOPED_TRACE(scale);
    ASSERT_EQ(ks_sn_thumb_terminate(), 0u);
    ASSERT_EQ(ks_sn_thumb_initialise(), 0u);
    ks_sn_module()->sessions.length_scale = scale;
    _KtEntity *scene = nullptr;
    ASSERT_EQ(ks_sn_thumbnail_query(kSnThumbMaterial, &scene, nullptr), 0u);
    keep(scene);
    const double by = scale == 2.0f ? 2.0 : 1.0;
    const KtPoint eye = eye_of(kSnThumbMaterial);
    EXPECT_NEAR(eye.x, 3 / by, 1e-5);
    EXPECT_NEAR(eye.y, -5.4687 / by, 1e-5);
    EXPECT_NEAR(eye.z, 1.4 / by, 1e-5);
  }
  ks_sn_module()->sessions.length_scale = 1.0f;
}

// A material coloured by a wrapped image shows flat when the caller allows it, and
// on the sphere otherwise.
TEST_F(IconScene, AWrappedImageMaterialIsShownFlatOnlyWithTheFlag) {
  _KtEntity *wrapped = keep(ks_sn_material_create("wrapped", plastic({1, 1, 1})));
  ASSERT_NE(wrapped, nullptr);
  _KtEntity *colour = ks_sn_shader_create("colour", KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image"));
  ASSERT_NE(colour, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(colour, wrapped, nullptr, 0x40030000u), 0u);
  void **flat = slot();
  ASSERT_EQ(ks_sn_thumbnail_create(wrapped, 0x1, flat) & KI_STATUS_FAIL, 0u);
  EXPECT_NE(*flat, nullptr);
  EXPECT_EQ(ks_sn_thumbnail_view(kSnThumbMaterial), nullptr) << "the sphere scene is not needed";
  void **round = slot();
  ASSERT_EQ(ks_sn_thumbnail_create(wrapped, 0, round) & KI_STATUS_FAIL, 0u);
  EXPECT_NE(ks_sn_thumbnail_view(kSnThumbMaterial), nullptr);
  // Another colour takes the sphere even with the flag.
  _KtEntity *red = keep(ks_sn_material_create("red", plastic({0.9f, 0.05f, 0.05f})));
  ASSERT_NE(red, nullptr);
  ASSERT_EQ(ks_sn_thumbnail_create(red, 0x1, slot()) & KI_STATUS_FAIL, 0u);
}

// A render that cannot be made keeps the icon there was.
TEST_F(IconScene, AFailedIconKeepsThePreviousOne) {
  _KtEntity *red = keep(ks_sn_material_create("red", plastic({0.9f, 0.05f, 0.05f})));
  ASSERT_NE(red, nullptr);
  void **icon = slot();
  ASSERT_EQ(ks_sn_thumbnail_create(red, 0, icon) & KI_STATUS_FAIL, 0u);
  void *kept = *icon;
  {
    ki::fault::Scope none(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(ks_sn_thumbnail_create(red, 0, icon), kSnNoMemory);
  }
  EXPECT_EQ(*icon, kept);
  EXPECT_EQ(ks_sn_thumbnail_create(nullptr, 0, icon), kSnBad);
  EXPECT_EQ(ks_sn_thumbnail_create(red, 0, nullptr), kSnBad);
  EXPECT_EQ(*icon, kept);
}

// A material's icon variable makes the icon on demand only while automatic icons are
// on; the icon action makes a new one either way.
TEST_F(IconScene, AMaterialMakesItsIconOnDemandOnlyWithAutomaticIcons) {
  _KtEntity *red = keep(ks_sn_material_create("red", plastic({0.9f, 0.05f, 0.05f})));
  ASSERT_NE(red, nullptr);
  KtSnModule *m = ks_sn_module();
  const KtBoolean automatic = m->thumbnails;
  m->thumbnails = 0;
  EXPECT_EQ(icon_of(red), nullptr);
  EXPECT_EQ(ks_sn_thumbnail_view(kSnThumbMaterial), nullptr) << "nothing was rendered";
  m->thumbnails = 1;
  void *made = icon_of(red);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(KiImageGetWidth(static_cast<KtImage *>(made)), KtInt32{kSnIconSide});
  const KtColour middle = at(static_cast<KtImage *>(made), kSnIconSide / 2, kSnIconSide / 2);
  EXPECT_GT(middle.r, 2 * middle.g);
  EXPECT_EQ(icon_of(red), made) << "kept, not made again";

  // The action renders a new icon in place of the old, with or without the switch.
  for (const KtBoolean on : {KtBoolean{1}, KtBoolean{0}}) {
    m->thumbnails = on;
    void *before = icon_of(red);
    ASSERT_EQ(ks_sn_entity_action(red, 0x8001u, nullptr) & KI_STATUS_FAIL, 0u);
    EXPECT_NE(icon_of(red), before);
    EXPECT_NE(icon_of(red), nullptr);
  }
  // A failed render keeps the icon there was.
  void *kept = icon_of(red);
  {
    ki::fault::Scope none(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(ks_sn_entity_action(red, 0x8001u, nullptr), kSnNoMemory);
  }
  EXPECT_EQ(icon_of(red), kept);
  EXPECT_EQ(ks_sn_entity_action(red, 0x8001u | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  m->thumbnails = automatic;
}

// Render styles, foregrounds and backgrounds make their icons the same way: on
// demand while automatic icons are on, and on their icon action. The foreground and
// background icons come from one view of their own, made once.
TEST_F(IconScene, StylesForegroundsAndBackgroundsMakeTheirIconsLikeMaterials) {
  KtShader *graduated = KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "graduated");
  ASSERT_NE(graduated, nullptr);
  const KtColour sky_top{0.1f, 0.2f, 0.9f}, sky_bottom{0.9f, 0.9f, 0.2f};
  for (const auto &[name, colour] : {std::pair{"top colour", sky_top}, std::pair{"bottom colour", sky_bottom}}) {
    _data c = ki::data_none();
    c.type = KI_TYPE_COLOUR;
    c.value.colour = colour;
    ASSERT_EQ(KiShaderSetArg(graduated, name, &c), 0u) << name;
  }
  _KtEntity *entities[] = {keep(ks_sn_render_style_create("style", KiShaderCreate(0x8C0001u, "photorealistic"))),
                           keep(ks_sn_background_create("sky", graduated)),
                           keep(ks_sn_foreground_create("fog", KiShaderCreate(KI_SHADER_CLASS_FOREGROUND, "none"))),
                           keep(ks_sn_background_create("plain", KiShaderCreate(KI_SHADER_CLASS_BACKGROUND, "plain")))};
  KtSnModule *m = ks_sn_module();
  const KtBoolean automatic = m->thumbnails;
  for (_KtEntity *e : entities) {
    ASSERT_NE(e, nullptr);
    SCOPED_TRACE(ks_sn_entity_get_type(e, nullptr));
    m->thumbnails = 0;
    EXPECT_EQ(icon_of(e), nullptr);
    m->thumbnails = 1;
    void *made = icon_of(e);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(KiImageGetWidth(static_cast<KtImage *>(made)), KtInt32{kSnIconSide});
    EXPECT_EQ(icon_of(e), made);
    m->thumbnails = 0;
    ASSERT_EQ(ks_sn_entity_action(e, 0x8001u, nullptr) & KI_STATUS_FAIL, 0u);
    EXPECT_NE(icon_of(e), made);
  }
  m->thumbnails = automatic;
  // The graduated sky runs from its top colour at the top of the icon to its bottom
  // colour at the bottom, halfway between them in the middle.
  _data d = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(entities[1], 0x8040u, &d), 0u);
  auto *sky = static_cast<KtImage *>(d.value.ptr);
  write(sky, "background_icon.ppm");
  const KtColour halfway{(sky_top.r + sky_bottom.r) / 2, (sky_top.g + sky_bottom.g) / 2,
                         (sky_top.b + sky_bottom.b) / 2};
  constexpr KtInt32 side = kSnIconSide;
  for (const auto &[row, want] : {std::pair{0, sky_top}, std::pair{side / 2, halfway}, std::pair{side - 1, sky_bottom}}) {
    const KtColour got = at(sky, side / 2, row);
    SCOPED_TRACE(testing::Message() << "row " << row);
    EXPECT_NEAR(got.r, want.r, 0.04f);
    EXPECT_NEAR(got.g, want.g, 0.04f);
    EXPECT_NEAR(got.b, want.b, 0.04f);
  }
}

// A shader component's icon shows it in a material of its own, on its icon action
// only; a shader that is no material component has none.
TEST_F(IconScene, AShaderComponentShowsInAMaterialOfItsOwn) {
  _KtEntity *colour = red_colour();
  ASSERT_NE(colour, nullptr);
  KtSnModule *m = ks_sn_module();
  const KtBoolean automatic = m->thumbnails;
  m->thumbnails = 1;
  EXPECT_EQ(icon_of(colour), nullptr) << "not made on demand";
  ASSERT_EQ(ks_sn_entity_action(colour, 0x8001u, nullptr) & KI_STATUS_FAIL, 0u);
  KtImage *icon = icon_of(colour);
  ASSERT_NE(icon, nullptr);
  const KtColour middle = at(icon, kSnIconSide / 2, kSnIconSide / 2);
  EXPECT_GT(middle.r, 2 * middle.g) << "the component's red on the sphere";
  EXPECT_EQ(colour->parent, nullptr) << "the component stays where it was";
  ASSERT_EQ(ks_sn_entity_action(colour, 0x8001u, nullptr) & KI_STATUS_FAIL, 0u);
  EXPECT_NE(icon_of(colour), icon);
  _KtEntity *lamp = keep(ks_sn_shader_create("lamp", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient")));
  ASSERT_NE(lamp, nullptr);
  EXPECT_EQ(ks_sn_entity_action(lamp, 0x8001u, nullptr), kSnBad);
  m->thumbnails = automatic;
}

// Scenes and sceneries make their icons through a view of their own that goes after
// the icon: a red block in the scenery shows in both, the scenery's under a sky.
TEST_F(IconScene, ScenesAndSceneriesShowTheirContentInTheirIcons) {
  _KtEntity *scenery = ks_sn_scenery_create("block", 0);
  ASSERT_NE(scenery, nullptr);
  const KtFloat corners[8][3] = {{-8, -8, -8}, {8, -8, -8}, {8, 8, -8}, {-8, 8, -8},
                                 {-8, -8, 8},  {8, -8, 8},  {8, 8, 8},  {-8, 8, 8}};
  const KtNat32 faces[24] = {3, 2, 1, 0, 4, 5, 6, 7, 0, 1, 5, 4, 1, 2, 6, 5, 2, 3, 7, 6, 3, 0, 4, 7};
  const KtNat32 sides[6] = {4, 4, 4, 4, 4, 4};
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(corners)};
  KtPrim *block = KiPrimitiveCreateMesh(6, nullptr, sides, faces, 1, codes, values);
  ASSERT_NE(block, nullptr);
  KtMaterial *red = plastic({0.9f, 0.05f, 0.05f});
  ASSERT_EQ(KiPrimitiveSetMaterial(block, red), 0u);
  KiMaterialDestroy(red);  // the block keeps its own reference
  _KtEntity *part = ks_sn_primitive_create("block", 2, block);
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(part, scenery, nullptr, 0x40030000u), 0u);
  _KtEntity *scene = keep(ks_sn_scene_create("scene", nullptr));
  ASSERT_NE(scene, nullptr);
  _KtEntity *lit = ks_sn_light_studio_create("lit", nullptr);
  ASSERT_NE(lit, nullptr);
  KtShader *ambient = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient");
  ASSERT_NE(ambient, nullptr);
  _data full = ki::data_float(1.0f);
  ASSERT_EQ(KiShaderSetArg(ambient, "intensity", &full), 0u);
  ASSERT_EQ(ks_sn_entity_exchange(ks_sn_light_create("all round", ambient), lit, nullptr, 0x40030000u), 0u);
  ASSERT_EQ(ks_sn_entity_exchange(lit, scene, nullptr, 0x40030000u), 0u);
  _KtEntity *shown = ks_sn_entity_copy(scenery, "block too", KI_ENTITY_COPY_LINK);
  ASSERT_NE(shown, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(shown, scene, nullptr, 0x40030000u), 0u);
  keep(scenery);

  KtSnModule *m = ks_sn_module();
  const KtBoolean automatic = m->thumbnails;
  const KtNat32 views = ks_sn_session_view_count();
  for (_KtEntity *e : {scene, scenery}) {
    SCOPED_TRACE(ks_sn_entity_get_type(e, nullptr));
    m->thumbnails = 0;
    EXPECT_EQ(icon_of(e), nullptr);
    m->thumbnails = 1;
    KtImage *icon = icon_of(e);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(KiImageGetWidth(icon), KtInt32{kSnIconSide});
    EXPECT_EQ(ks_sn_session_view_count(), views) << "the icon's view went";
    write(icon, e == scene ? "scene_icon.ppm" : "scenery_icon.ppm");
    const KtColour middle = at(icon, kSnIconSide / 2, kSnIconSide / 2);
    EXPECT_GT(middle.r, 2 * middle.g) << "the block in the middle";
    if (e == scenery) {
      const KtColour sky = at(icon, kSnIconSide / 2, 0);
      EXPECT_GT(sky.b, sky.r + 0.5f) << "the sky blue at the top";
    }
    EXPECT_EQ(icon_of(e), icon);
    m->thumbnails = 0;
    ASSERT_EQ(ks_sn_entity_action(e, 0x8001u, nullptr) & KI_STATUS_FAIL, 0u);
    KtImage *again = icon_of(e);
    EXPECT_NE(again, icon);
    {
      ki::fault::Scope none(ki::fault::Site::allocate, 1, true);
      EXPECT_EQ(ks_sn_entity_action(e, 0x8001u, nullptr) & KI_STATUS_FAIL, KI_STATUS_FAIL);
    }
    EXPECT_EQ(icon_of(e), again);
    // A given icon replaces the one there was.
    KtImage *given = KiImageCreate();
    _data d = ki::data_ptr(given);
    ASSERT_EQ(ks_sn_entity_set_variable(e, 0x8040u, &d), 0u);
    EXPECT_EQ(icon_of(e), given);
    EXPECT_EQ(ks_sn_entity_action(e, 0x8001u | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  }
  m->thumbnails = automatic;
}

// Light glyphs kept at a constant size on screen: while a view renders, a glyph that
// projects onto one pixel is scaled about the light's location by 60 times the size
// factor; without the flag, outside a render or for a user's primitive, nothing is.
using GlyphOnScreen = IconPicture;

TEST_F(GlyphOnScreen, AOnePixelGlyphIsScaledBySixtyTimesTheSizeFactorAboutTheLight) {
  // The material icon's view, and a lamp far out along its line of sight.
  _KtEntity *scene = nullptr;
  ASSERT_EQ(ks_sn_thumbnail_query(kSnThumbMaterial, &scene, nullptr), 0u);
  keep(scene);
  KtSessionViewData *v = ks_sn_session_view_data(ks_sn_thumbnail_view(kSnThumbMaterial));
  ASSERT_NE(v, nullptr);
  const double eye[3] = {3, -5.4687, 1.4}, target[3] = {-0.919165, -0.623629, -0.7};
  double d[3], n = 0;
  for (int i = 0; i < 3; ++i) {
    d[i] = target[i] - eye[i];
    n += d[i] * d[i];
  }
  KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, "point");
  ASSERT_NE(shader, nullptr);
  _data at = ki::data_none();
  at.type = KI_TYPE_POINT;
  KtFloat *p = &at.value.point.x;
  // Half a pixel (about 0.8 there) off the axis each way, so that the glyph does not
  // straddle the pixels meeting in the middle of the image.
  for (double &x : d) x /= std::sqrt(n);
  const double rn = std::sqrt(d[0] * d[0] + d[1] * d[1]);
  const double right[3] = {d[1] / rn, -d[0] / rn, 0};
  const double up[3] = {right[1] * d[2] - right[2] * d[1], right[2] * d[0] - right[0] * d[2],
                        right[0] * d[1] - right[1] * d[0]};
  for (int i = 0; i < 3; ++i) p[i] = static_cast<KtFloat>(eye[i] + 100 * d[i] + 0.8 * (right[i] + up[i]));
  ASSERT_EQ(KiShaderSetArg(shader, "location", &at), 0u);
  _KtEntity *lamp = keep(ks_sn_light_create("lamp", shader));
  ASSERT_NE(lamp, nullptr);
  KtInt32 state = 0;
  ks_sn_entity_update_state(lamp, 0, &state);
  auto *prim = static_cast<KtPrim *>(sn_get_light_data(lamp)->light_prim);
  ASSERT_NE(prim, nullptr);
  KtSnControls &c = ks_sn_module()->controls;
  const KtNat32 flags = c.light_prim_flags;
  const KtDouble factor = c.light_prim_scale;
  // The glyph's half extent along x, rebuilt for each look; it stays about the lamp.
  auto half_width = [prim, p] {
    ks_sn_light_prim_update(prim);
    KtBounds b;
    EXPECT_EQ(KiPrimitiveGetBounds(prim, b), 0u);
    const KtFloat half = (b[1] - b[0]) / 2;
    EXPECT_NEAR((b[0] + b[1]) / 2, p[0], 0.1 * half);
    return half;
  };
  const KtFloat plain = half_width();
  ASSERT_GT(plain, 0.0f);
  v->width = v->height = kSnIconSide;
  v->current_method = sn_session_view_get_update_method(v, 0x5);
  // The view's driver current already: the recording driver does not close cleanly.
  _KtDriver *before = KiDriverGet();
  KiDriverSet(static_cast<_KtDriver *>(v->driver));
  struct Case {
    KtNat32 flags;
    KtDouble factor;
    bool rendering;
    double scale;
  };
  for (const Case k : {Case{0x1, 1.0, true, 60}, Case{0x1, 2.0, true, 120}, Case{0x0, 1.0, true, 1},
                       Case{0x1, 1.0, false, 1}}) {
    SCOPED_TRACE(k.scale);
    c.light_prim_flags = k.flags;
    c.light_prim_scale = k.factor;
    if (k.rendering) {
      ASSERT_EQ(ks_sn_session_view_begin_update(v, 0x5), 0u);
    }
    // The glyph's own unit follows the size factor too.
    EXPECT_NEAR(half_width(), plain * k.factor * k.scale, plain * k.factor * k.scale * 1e-3);
    if (k.rendering) {
      EXPECT_EQ(ks_sn_session_view_end_update(v), 0u);
    }
  }
  c.light_prim_flags = flags;
  c.light_prim_scale = factor;
  KiDriverSet(before);
}

}  // namespace

namespace {

// The material part's own scene: made by the first icon and kept; a material shows on
// the sphere through the sphere view, a wrapped-image colour flat through the
// wrapped-image view, each with its method; the flat view's scene child is a scene
// holding the square's scenery.
TEST_F(IconScene, TheMaterialPartsOwnSceneShowsMaterialsOnTheSphereAndWrappedImagesFlat) {
  OwnIconScene own;
  EXPECT_EQ(ks_sn_material_icon_view(0), nullptr) << "made by the first icon";
  _KtEntity *red = keep(ks_sn_material_create("red", plastic({0.9f, 0.05f, 0.05f})));
  _KtEntity *wrapped = keep(ks_sn_material_create("wrapped", plastic({1, 1, 1})));
  ASSERT_TRUE(red && wrapped);
  _KtEntity *colour = ks_sn_shader_create("colour", KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image"));
  ASSERT_NE(colour, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(colour, wrapped, nullptr, 0x40030000u), 0u);
  struct Case {
    _KtEntity *material;
    KtNat32 flat, execute;
  };
  _KtEntity *views[2] = {};
  for (int round = 0; round < 2; ++round)
    for (const Case c : {Case{red, 0, 0x200002u}, Case{wrapped, 1, 0x200001u}}) {
      SCOPED_TRACE(c.flat);
      void **icon = slot();
      ASSERT_EQ(ks_sn_material_create_image(c.material, icon) & KI_STATUS_FAIL, 0u);
      ASSERT_NE(*icon, nullptr);
      EXPECT_EQ(KiImageGetWidth(static_cast<KtImage *>(*icon)), KtInt32{kSnIconSide});
      _KtEntity *view = ks_sn_material_icon_view(c.flat);
      ASSERT_NE(view, nullptr);
      if (round == 0) views[c.flat] = view;
      EXPECT_EQ(view, views[c.flat]) << "made once";
      KtSessionViewData *v = ks_sn_session_view_data(view);
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->std_method.execute, c.execute);
      EXPECT_EQ(v->device, nullptr) << "the view keeps no icon";
      _KtEntity *scene = ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_SCENE);
      ASSERT_NE(scene, nullptr);
      EXPECT_EQ(ks_sn_entity_get_type(scene, nullptr), KtNat32{KI_ENTITY_TYPE_SCENE});
    }
  EXPECT_NE(views[0], views[1]);
  EXPECT_EQ(ks_sn_thumbnail_view(kSnThumbMaterial), nullptr) << "the thumbnails are not used";
  // The flat view lights nothing of its own and sees only the square.
  KtSessionViewData *flat = ks_sn_session_view_data(views[1]);
  EXPECT_EQ(flat->view_flags & 0x420u, 0x420u);
  // Anything but a material has no icon here.
  _KtEntity *lamp = keep(ks_sn_light_create("lamp", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "ambient")));
  void **none = slot();
  EXPECT_EQ(ks_sn_material_create_image(lamp, none), kSnBad);
  EXPECT_EQ(ks_sn_material_create_image(nullptr, none), kSnBad);
  EXPECT_EQ(*none, nullptr);
}

// A session view takes only a scene as its scene child: the wrapped-image square's
// scenery would be refused there, so it is shown from a scene of its own.
TEST_F(IconScene, TheWrappedImageSceneryIsShownFromASceneOfItsOwn) {
  OwnIconScene own;
  _KtEntity *scenery = keep(ks_sn_scenery_create("square", 1));
  ASSERT_NE(scenery, nullptr);
  _KtEntity *probe = keep(ks_sn_thumbnail_view_create("probe", KiViewCreate()));
  ASSERT_NE(probe, nullptr);
  _data child = ki::data_ptr(scenery);
  EXPECT_TRUE(KI_FAILED(ks_sn_entity_set_variable(probe, 0xB08408u, &child))) << "a scenery is no scene child";

  _KtEntity *wrapped = keep(ks_sn_material_create("wrapped", plastic({1, 1, 1})));
  ASSERT_NE(wrapped, nullptr);
  _KtEntity *colour = ks_sn_shader_create("colour", KiShaderCreate(KI_SHADER_CLASS_COLOUR, "wrapped image"));
  ASSERT_EQ(ks_sn_entity_exchange(colour, wrapped, nullptr, 0x40030000u), 0u);
  ASSERT_EQ(ks_sn_material_create_image(wrapped, slot()) & KI_STATUS_FAIL, 0u);
  KtSessionViewData *v = ks_sn_session_view_data(ks_sn_material_icon_view(1));
  ASSERT_NE(v, nullptr);
  _KtEntity *scene = ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_SCENE);
  ASSERT_NE(scene, nullptr);
  KtEntityRef *list = nullptr;
  ks_sn_entity_expand(scene, nullptr, 0x1000001u, &list);
  bool holds_scenery = false;
  for (KtEntityRef *p = list; p; p = p->next)
    if (ks_sn_entity_get_type(p->entity, nullptr) == KtNat32{KI_ENTITY_TYPE_SCENERY}) holds_scenery = true;
  ks_sn_entity_ref_destroy(list);
  EXPECT_TRUE(holds_scenery);
}

// An allocation that fails anywhere while the material part's scene is built and the
// icon renders leaves the icon there was, and the next icon is made.
TEST_F(IconScene, TheMaterialPartsOwnSceneSurvivesAFailureAtEveryAllocation) {
  OwnIconScene own;
  _KtEntity *red = keep(ks_sn_material_create("red", plastic({0.9f, 0.05f, 0.05f})));
  ASSERT_NE(red, nullptr);
  void **icon = slot();
  ASSERT_EQ(ks_sn_material_create_image(red, icon) & KI_STATUS_FAIL, 0u);
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    ks_sn_material_icon_release();
    void *kept = *icon;
    const KtStatus s = ks_sn_material_create_image(red, icon);
    if (KI_FAILED(s)) {
      EXPECT_EQ(*icon, kept) << n;
    } else {
      EXPECT_NE(*icon, kept) << n;
    }
  });
  EXPECT_GT(runs, 0u);
  ks_sn_material_icon_release();
  void *before = *icon;
  ASSERT_EQ(ks_sn_material_create_image(red, icon) & KI_STATUS_FAIL, 0u);
  EXPECT_NE(*icon, before);
}

// Through the material part's scene too, a failed icon keeps the one there was, and a
// shader component shows in its own material.
TEST_F(IconScene, TheMaterialPartsOwnSceneKeepsTheIconOnFailureAndShowsComponents) {
  OwnIconScene own;
  _KtEntity *red = keep(ks_sn_material_create("red", plastic({0.9f, 0.05f, 0.05f})));
  ASSERT_NE(red, nullptr);
  {
    ki::fault::Scope none(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(ks_sn_entity_action(red, 0x8001u, nullptr), kSnNoMemory) << "the scene cannot be made";
  }
  EXPECT_EQ(icon_of(red), nullptr);
  ASSERT_EQ(ks_sn_entity_action(red, 0x8001u, nullptr) & KI_STATUS_FAIL, 0u);
  KtImage *kept = icon_of(red);
  ASSERT_NE(kept, nullptr);
  {
    ki::fault::Scope none(ki::fault::Site::allocate, 1, true);
    EXPECT_EQ(ks_sn_entity_action(red, 0x8001u, nullptr), kSnNoMemory) << "the reference cannot be made";
  }
  EXPECT_EQ(icon_of(red), kept);

  _KtEntity *component = red_colour();
  ASSERT_NE(component, nullptr);
  ASSERT_EQ(ks_sn_entity_action(component, 0x8001u, nullptr) & KI_STATUS_FAIL, 0u);
  KtImage *icon = icon_of(component);
  ASSERT_NE(icon, nullptr);
  const KtColour middle = at(icon, kSnIconSide / 2, kSnIconSide / 2);
  EXPECT_GT(middle.r, 2 * middle.g) << "the component's red on the sphere";
  EXPECT_EQ(ks_sn_thumbnail_view(kSnThumbMaterial), nullptr);
}

}  // namespace

namespace {

using namespace ki::shframe;

// The RPC primitive module stood in for: module 147 makes a red square across the
// origin, facing +x, described by an interface shader of class 122 of the test's own.
KtPrim *red_square() {
  const KtFloat corners[4][3] = {{0, -0.5f, -0.5f}, {0, 0.5f, -0.5f}, {0, 0.5f, 0.5f}, {0, -0.5f, 0.5f}};
  const KtNat32 codes[] = {KI_VERT_PROPERTY_WORLD};
  const _data values[] = {ki::data_ptr(const_cast<KtFloat(*)[3]>(corners))};
  KtPrim *p = KiPrimitiveCreatePolygon(4, 1, codes, values);
  if (!p) return nullptr;
  // Red without a highlight, lit or not.
  if (KtMaterial *m = KiMaterialCreate()) {
    const KtColour red = {0.9f, 0.05f, 0.05f};
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain");
    KiMaterialSetColour(m, &red);
    KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, "constant");
    KiPrimitiveSetMaterial(p, m);  // the primitive takes a reference of its own
    KiMaterialDestroy(m);
  }
  return p;
}

constexpr Param rpc_arg(const char *name, KtNat32 uid, KtType type, Value def = {}) {
  return {.name = name, .type = type, .flags = KI_PARAM_TYPE_LOCAL, .def = def, .version = 0x07050000u, .uid = uid};
}
constexpr Param kRpcArgs[] = {
    rpc_arg("file name", 49, KI_TYPE_STRING),       rpc_arg("position", 50, KI_TYPE_POINT, rgb(3, 4, 5)),
    rpc_arg("up", 51, KI_TYPE_VECTOR, rgb(1, 0, 0)), rpc_arg("rotation", 52, KI_TYPE_FLOAT, num(30)),
    rpc_arg("scale", 53, KI_TYPE_FLOAT, num(2)),     rpc_arg("snap to view", 54, KI_TYPE_BOOLEAN, num(0)),
    rpc_arg("view dependency", 55, KI_TYPE_BOOLEAN, num(1)),
    rpc_arg("transparency", 56, KI_TYPE_BOOLEAN, num(0)),
    rpc_arg("rpc object", 57, KI_TYPE_POINTER),    rpc_arg("primitive", 58, KI_TYPE_POINTER)};
constexpr KtNat32 kRpcCaps[] = {16, 122};
constexpr KtNat32 kRpcIndex = 0x7F10;
KtStatus rpc_nothing_derived(void *) { return 0; }

// The RPC-object unit over the stand-in module, and the decal unit, for one test.
class EntityIcons : public IconPicture {
 protected:
  void SetUp() override {
    IconPicture::SetUp();
    ASSERT_EQ(ks_sn_decal_initialise(), 0u);
    ASSERT_EQ(ks_sn_rpcnt_initialise(), 0u);
    Shader rpc{"test rpc", 0x8C0001u, 0x07050000u};
    rpc.params = kRpcArgs;
    rpc.capabilities = kRpcCaps;
    rpc.roles.uniforms = rpc_nothing_derived;
    ASSERT_EQ(register_shader(rpc), 0u);
    const char *path[] = {"interface"};
    const KtNat32 interfaces = ks_sn_shade_get_index(1, path);
    ASSERT_NE(interfaces, 0u);
    sntest::add_table_entry(kRpcIndex, interfaces, kShadeShader, "test rpc");
    kitest::FakeModule &module = kitest::make_fake(147, "kirpc");
    module.callbacks[0x930001u] = ki::as_func(red_square);
    KiInstallModule(module.entry());
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(ks_sn_rpcnt_update(), 0u);
    automatic = ks_sn_module()->thumbnails;
  }
  void TearDown() override {
    ks_sn_module()->thumbnails = automatic;
    for (_KtEntity *e : own) ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_FORCE);
    EXPECT_EQ(ks_sn_rpcnt_terminate(), 0u);
    EXPECT_EQ(ks_sn_decal_terminate(), 0u);
    IconPicture::TearDown();
  }
  // Destroyed before the units go.
  _KtEntity *ours(_KtEntity *e) {
    EXPECT_NE(e, nullptr);
    if (e) own.push_back(e);
    return e;
  }
  _KtEntity *rpc_object(const char *file) {
    KtShader *s = KiShaderCreate(0x8C0001u, "test rpc");
    EXPECT_NE(s, nullptr);
    _data name = ki::data_string(file);
    EXPECT_EQ(KiShaderSetArg(s, "file name", &name), 0u);
    return ours(KiEntityCreateRPCObject("rpc", s));
  }
  static KtNat32 icon_state(_KtEntity *e) {
    switch (sn_type_of(e)) {
      case KI_ENTITY_TYPE_DECAL: return static_cast<KtSnDecal *>(e->item->data)->icon_kind;
      case KI_ENTITY_TYPE_LIGHT_STUDIO: return static_cast<KtLightStudioData *>(e->item->data)->icon_state;
      default: return static_cast<KtSnRpcObject *>(e->item->data)->icon_state;
    }
  }
  static void set_automatic(bool on) { ks_sn_module()->thumbnails = on ? 1 : 0; }
  KtBoolean automatic = 0;
  std::vector<_KtEntity *> own;
};

_KtEntity *lit_studio() {
  _KtEntity *studio = ks_sn_light_studio_create("studio", nullptr);
  if (!studio) return nullptr;
  _KtEntity *lamp = ks_sn_light_create("lamp", KiShaderCreate(KI_SHADER_CLASS_LIGHT, "eye"));
  if (lamp && KI_FAILED(ks_sn_entity_exchange(lamp, studio, nullptr, 0x40030000u)))
    ks_sn_entity_destroy(lamp, KI_ENTITY_DESTROY_FORCE);
  return studio;
}

// Each kind makes its icon on its icon action (the studio's and the RPC object's
// class ids too); asked for while automatic icons are off, the icon counts as the
// user's (state 1), otherwise as made (4). The icon shows the entity: the decal's red
// base on the sphere, the studio's light on the studio scene, the RPC object's red
// square before white.
TEST_F(EntityIcons, DecalsStudiosAndRpcObjectsMakeTheirIconsOnTheirActions) {
  _KtEntity *decal = ours(ks_sn_decal_create("decal", ks_sn_material_create("red", plastic({0.9f, 0.05f, 0.05f})),
                                             nullptr, nullptr, nullptr));
  _KtEntity *studio = ours(lit_studio());
  _KtEntity *rpc = rpc_object("object.rpc");
  ASSERT_TRUE(decal && studio && rpc);
  const struct {
    _KtEntity *entity;
    KtNat32 action;
    const char *picture;
  } rows[] = {{decal, 0x8001u, "decal_icon.ppm"}, {studio, 0x8001u, nullptr}, {studio, 0x608001u, "studio_icon.ppm"},
              {rpc, 0x8001u, nullptr}, {rpc, 0x1600001u, "rpc_icon.ppm"}};
  for (const auto &row : rows) {
    SCOPED_TRACE(testing::Message() << sn_type_of(row.entity) << " " << std::hex << row.action);
    EXPECT_EQ(ks_sn_entity_action(row.entity, row.action | KI_ENTITY_VAR_QUERY, nullptr), 0u) << "known";
    for (const bool on : {false, true}) {
      set_automatic(on);
      void *before = icon_of(row.entity);
      ASSERT_EQ(ks_sn_entity_action(row.entity, row.action, nullptr), 0u);
      KtImage *icon = icon_of(row.entity);
      ASSERT_NE(icon, nullptr);
      EXPECT_NE(icon, before) << "a new icon in place of the old";
      EXPECT_EQ(KiImageGetWidth(icon), KtInt32{kSnIconSide});
      EXPECT_EQ(KiImageGetHeight(icon), KtInt32{kSnIconSide});
      EXPECT_EQ(icon_state(row.entity), on ? kSnIconMade : kSnIconUser);
    }
    KtImage *icon = icon_of(row.entity);
    if (row.picture) write(icon, row.picture);
    const KtColour middle = at(icon, kSnIconSide / 2, kSnIconSide / 2);
    if (row.entity == studio) {
      EXPECT_GT(middle.r + middle.g + middle.b, 0.3f) << "lit by the studio's light";
    } else {
      EXPECT_GT(middle.r, 2 * middle.g) << middle.r << " " << middle.g << " " << middle.b;
    }
  }
  // The RPC object's shader holds its own placement again, and its corner is the
  // white of the icon's background.
  auto *record = static_cast<KtSnRpcObject *>(rpc->item->data);
  auto *shader = static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(record->descriptor));
  ASSERT_NE(shader, nullptr);
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(shader, "position", &v), 0u);
  EXPECT_EQ(v.value.point.x, 3.0f);
  ASSERT_EQ(KiShaderGetArg(shader, "scale", &v), 0u);
  EXPECT_EQ(v.value.flt, 2.0f);
  ASSERT_EQ(KiShaderGetArg(shader, "view dependency", &v), 0u);
  EXPECT_TRUE(v.value.boolean);
  const KtColour corner = at(icon_of(rpc), 1, 1);
  EXPECT_GT(corner.g, 0.8f) << corner.r << " " << corner.g << " " << corner.b;
}

// Read without an icon, the icon variable makes one only while automatic icons are
// on (state 4) and keeps it; setting it replaces the icon, state 1.
TEST_F(EntityIcons, TheIconVariableMakesTheIconOnlyWithAutomaticIcons) {
  _KtEntity *decal = ours(ks_sn_decal_create("decal", ks_sn_material_create("red", plastic({0.9f, 0.05f, 0.05f})),
                                             nullptr, nullptr, nullptr));
  _KtEntity *studio = ours(lit_studio());
  _KtEntity *rpc = rpc_object("object.rpc");
  ASSERT_TRUE(decal && studio && rpc);
  for (_KtEntity *e : {decal, studio, rpc}) {
    SCOPED_TRACE(sn_type_of(e));
    set_automatic(false);
    EXPECT_EQ(icon_of(e), nullptr) << "nothing made";
    set_automatic(true);
    KtImage *made = icon_of(e);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(icon_state(e), kSnIconMade);
    EXPECT_EQ(icon_of(e), made) << "kept, not made again";
    _data given = ki::data_ptr(KiImageCreate());
    ASSERT_EQ(ks_sn_entity_set_variable(e, 0x8040u, &given), 0u);
    EXPECT_EQ(icon_of(e), given.value.ptr);
    EXPECT_EQ(icon_state(e), kSnIconUser);
  }
  // A copy of the studio has a copy of its icon.
  _KtEntity *copy = ours(ks_sn_entity_copy(studio, nullptr, 0));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(static_cast<KtLightStudioData *>(copy->item->data)->icon, nullptr);
  EXPECT_NE(static_cast<KtLightStudioData *>(copy->item->data)->icon, icon_of(studio));
}

// The icon is refused without the right to write; an RPC object without a file name
// has none (2), and the one it had stays.
TEST_F(EntityIcons, AnIconThatCannotBeMadeKeepsTheOneThereWas) {
  _KtEntity *studio = ours(lit_studio());
  _KtEntity *unnamed = rpc_object("");
  ASSERT_TRUE(studio && unnamed);
  auto action = [](_KtEntity *e, KtNat32 id) {
    auto slot = sn_slot<KtEntityActionFunc>(sn_class_of(e), KI_ENTITY_CB_ACTION);
    return slot(e, e->item->data, id, nullptr);
  };
  EXPECT_EQ(action(studio, 0x608001u | 0x20000u), 2u);
  EXPECT_EQ(action(studio, 0x8001u | 0x20000u | KI_ENTITY_VAR_QUERY), 2u);
  EXPECT_EQ(static_cast<KtLightStudioData *>(studio->item->data)->icon, nullptr);
  KtImage *given = KiImageCreate();
  _data v = ki::data_ptr(given);
  ASSERT_EQ(ks_sn_entity_set_variable(unnamed, 0x8040u, &v), 0u);
  EXPECT_EQ(action(unnamed, 0x1600001u), 2u);
  EXPECT_EQ(icon_of(unnamed), given);
  EXPECT_EQ(icon_state(unnamed), kSnIconUser);
}

}  // namespace
