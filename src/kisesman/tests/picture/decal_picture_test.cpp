// A decal seen in a picture: a grey "plastic" square seen head-on through a session
// view, whose material is a decal of a red material on an "st layout". The square's
// texture coordinates run from -0.5 to 1.5, so the layout's unit square, where the
// decal shows, is the middle half of it. With KI_PICTURE_DIR set the picture is written
// there as a PPM file for the Pillow check; the test itself checks the middle and the
// rim of the square. The eye light's highlight lightens both.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../render/render_test.h"
#include "ki_material.h"
#include "kishclas.h"
#include "kishlite.h"
#include "kishslte.h"
#include "kiobject.h"
#include "lights/sn_light.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade.h"
#include "shading/sn_decal.h"
#include "shading/sn_shent.h"
#include "sn_entry.h"
#include "../sn_test.h"

namespace {

using namespace rendertest;

constexpr KtNat32 kSide = 64;
constexpr KtNat32 kColour = 0x50001u, kReflectance = 0x50002u, kSpaceClass = 0x50005u;

struct DecalKernel : RenderKernel {
  DecalKernel() {
    KiInstallModule(KiEntryObject);  // the shader table is read as an object stream
    KiInstallModule(KiEntrySuperLiteShaders);
    KiInstallModule(KiEntryLiteShaders);
    KiInstallModule(KiEntryClassicShaders);
    status |= KiSystemStart();
  }
};

KtShader *plain(KtColour c) {
  KtShader *s = KiShaderCreate(kColour, "plain");
  if (!s) return nullptr;
  _data colour = ki::data_none();
  colour.type = KI_TYPE_COLOUR;
  colour.value.colour = c;
  KiShaderSetArg(s, "colour", &colour);
  return s;
}

// A material of the plain colour under "plastic".
KtMaterial *plastic(KtColour c) {
  KtMaterial *m = KiMaterialCreate();
  if (!m) return nullptr;
  KiMaterialSetShaderByPrototype(m, kReflectance, "plastic");
  if (KtShader *s = plain(c)) {
    KiMaterialSetShader(m, s);
    KiShaderDestroy(s);
  }
  return m;
}

class DecalPicture : public ::testing::Test {
 protected:
  DecalKernel kernel;
  sntest::Units units;
  RecordedView recorded;
  _KtEntity *decal = nullptr;
  std::vector<KtPrim *> prims;

  void SetUp() override {
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
    ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
    ks_sn_register_builtin_interfaces();
    for (KtStatus (*unit)(void) : {ks_sn_prim_initialise, ks_sn_light_initialise, ks_sn_fgbg_initialise,
                                   ks_sn_scene_initialise, ks_sn_view_initialise, ks_sn_mat_initialise,
                                   ks_sn_mat_update, ks_sn_texsp_initialise, ks_sn_decal_initialise,
                                   ks_sn_light_update, ks_sn_scene_update, ks_sn_view_update, ks_sn_sview_initialise,
                                   ks_sn_sview_update})
      ASSERT_EQ(unit(), 0u);
    recorded.make(kSide);
  }
  void TearDown() override {
    recorded.destroy();
    KiLightListSet(nullptr);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    if (decal) ks_sn_entity_destroy(decal, KI_ENTITY_DESTROY_FORCE);
    recorded.destroy_rest();
    ks_sn_decal_terminate();
    ks_sn_texsp_terminate();
    ks_sn_mat_terminate();
    EXPECT_EQ(ks_sn_scene_terminate(), 0u);
    ks_sn_fgbg_terminate();
    EXPECT_EQ(ks_sn_light_terminate(), 0u);
    EXPECT_EQ(ks_sn_prim_terminate(), 0u);
  }

  // The square over the middle of the view (a quarter of the side from each edge),
  // facing the eye, with texture coordinates from -0.5 to 1.5.
  void add_square(KtMaterial *material) {
    const float lo = kSide / 4.0f, hi = 3 * kSide / 4.0f;
    const float world[] = {lo, lo, 0, hi, lo, 0, hi, hi, 0, lo, hi, 0};
    const float normals[] = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    const float st[] = {-0.5f, -0.5f, 1.5f, -0.5f, 1.5f, 1.5f, -0.5f, 1.5f};
    const KtNat32 codes[3] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL, KI_VERT_PROPERTY_TEXCOORDS};
    const _data values[3] = {ki::data_ptr(world), ki::data_ptr(normals), ki::data_ptr(st)};
    KtPrim *p = KiPrimitiveCreatePolygon(4, 3, codes, values);
    ASSERT_NE(p, nullptr);
    KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
    KiPrimitiveSetMaterial(p, material);
    prims.push_back(p);
    recorded.data->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    ASSERT_NE(recorded.data->geometry, nullptr);
    recorded.data->geom_id = 256;
    // Drawn by the a-buffer renderer, which shades every pixel with the full entries.
    ASSERT_EQ(ks_sn_render_method_assign_execute(&recorded.data->std_method, 0x200002), 0u);
  }
  void render() {
    g_picture = Picture{};
    ASSERT_EQ(KiEntityAction(recorded.entity, 0xB00001u, KtEntityWord{0}), 0u);
    ASSERT_EQ(g_picture.rows.size(), size_t{kSide});
    if (const char *dir = std::getenv("KI_PICTURE_DIR")) {
      if (FILE *f = std::fopen((std::string(dir) + "/decal.ppm").c_str(), "wb")) {
        std::fprintf(f, "P6\n%u %u\n255\n", kSide, kSide);
        for (KtNat32 y = 0; y < kSide; ++y) std::fwrite(g_picture.rows[static_cast<KtInt32>(y)].data(), 1, 3 * kSide, f);
        std::fclose(f);
      }
    }
  }
  static const KtNat8 *pixel(KtNat32 x, KtNat32 y) { return &g_picture.rows[static_cast<KtInt32>(y)][3 * x]; }
};

TEST_F(DecalPicture, TheRedDecalShowsInsideTheGreySquareOnly) {
  _KtEntity *base = ks_sn_material_create("grey", plastic({0.5f, 0.5f, 0.5f}));
  _KtEntity *top = ks_sn_material_create("red", plastic({0.9f, 0.05f, 0.05f}));
  // Decal mode 1: the layout's square is the unit square of the surface's s and t.
  KtShader *layout = KiShaderCreate(kSpaceClass, "st layout");
  ASSERT_NE(layout, nullptr);
  _data mode = ki::data_word(KI_TYPE_ENUM, 1);
  ASSERT_EQ(KiShaderSetArg(layout, "decal mode", &mode), 0u);
  _KtEntity *space = ks_sn_texture_space_create("space", layout);
  ASSERT_TRUE(base && top && space);
  decal = ks_sn_decal_create("decal", base, top, nullptr, space);
  ASSERT_NE(decal, nullptr);
  ASSERT_EQ(ks_sn_entity_update_state(decal, 0, nullptr) & KI_STATUS_FAIL, 0u);
  _data built = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(decal, 0x42, &built), 0u);
  ASSERT_NE(built.value.ptr, nullptr);
  add_square(static_cast<KtMaterial *>(built.value.ptr));
  render();

  const KtNat8 *middle = pixel(kSide / 2, kSide / 2);
  EXPECT_GT(middle[0], middle[1] + 60) << "red in the middle";
  // The square's rim, between its edge and the decal's.
  const KtNat8 *rim = pixel(kSide / 2, kSide / 4 + 3);
  EXPECT_GT(rim[1], 20) << "lit";
  EXPECT_NEAR(rim[0], rim[1], 12) << "grey on the rim";
  EXPECT_NEAR(rim[1], rim[2], 12);
}

}  // namespace
