// A box coloured by a plug-in's bytecode shader, seen through a session view: a
// colour shader whose methods are a compiled program is carried by a shader plug-in,
// written to a plug-in archive file and read back from it, and the shader it
// registers colours a "plastic" box before a grey "matte" wall. The same room with
// the box in the native "plain" of the same colour must give the same picture. With
// KI_PICTURE_DIR set both pictures are written there as PPM files for the Pillow
// check.

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "../render/render_test.h"
#include "ki_bytecode_colour.hpp"
#include "ki_material.h"
#include "ki_shader_plugin.hpp"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kiobject.h"
#include "kiplugin.h"
#include "kishslte.h"
#include "kivm.h"
#include "lights/sn_light.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shent.h"
#include "sn_entry.h"
#include "../sn_test.h"

namespace {

using namespace rendertest;
namespace fs = std::filesystem;

constexpr KtNat32 kSide = 64;
constexpr KtNat32 kVersion = 0x07070000u;
constexpr const char *kShader = "bytecode plain";
constexpr KtColour kBoxColour{0.8f, 0.35f, 0.1f};

// The renderers and the shader libraries, with the bytecode machine, the object
// streams and archives and the plug-in module. The machine comes before the shader
// database: it ends after it, so that the prototypes' programs go back through it.
struct PlugInRoomKernel : kitest::KernelUp {
  PlugInRoomKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    status |= KiSystemStart();
    KiInstallModule(KiEntryVirtualMachine);
    install_scene_modules();
    for (KtModuleEntry m : {KiEntryShader, KiEntryStandardRenderer, KiEntryAdvancedRenderer, KiEntryObject,
                            KiEntryKSAIO, KiEntryIOManager, KiEntryPlugIn, KiEntrySuperLiteShaders})
      KiInstallModule(m);
    status |= KiSystemStart();
    status |= KiSystemUpdate();
    _data mode = ki::data_bits(1);  // drivers made here do not become current
    status |= KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  }
  KtStatus status = 0;
};

KtMaterial *material_of(const char *reflectance, const char *colour_shader, KtColour colour) {
  KtMaterial *m = KiMaterialCreate();
  if (!m) return nullptr;
  _data c = ki::data_none();
  c.type = KI_TYPE_COLOUR;
  c.value.colour = colour;
  if (KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance) ||
      KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, colour_shader) ||
      KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), "colour", &c)) {
    KiMaterialDestroy(m);
    return nullptr;
  }
  return m;
}

// A shader plug-in carrying the bytecode colour shader's prototype, taken out of the
// database as a plug-in file holds it.
KtPlugIn carried_shader_plugin() {
  KtShaderProto *p = kitest::define_bytecode_colour(kShader);
  if (!p || KiShaderPrototypeUnregister(p)) return nullptr;
  return kitest::shader_plugin(p, {.required = kVersion, .version = kVersion, .name = "Bytecode plain colour"});
}

class BytecodeColourPicture : public ::testing::Test {
 protected:
  PlugInRoomKernel kernel;
  sntest::Units units;
  RecordedView recorded;
  std::vector<KtPrim *> prims;
  std::vector<KtMaterial *> materials;
  KtPlugIn plugin = nullptr;
  fs::path folder = fs::temp_directory_path() / ("kisesman_bytecode_picture_" + std::to_string(::getpid()));

  void SetUp() override {
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
    ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
    ks_sn_register_builtin_interfaces();
    for (KtStatus (*unit)(void) : {ks_sn_prim_initialise, ks_sn_light_initialise, ks_sn_fgbg_initialise,
                                   ks_sn_scene_initialise, ks_sn_view_initialise, ks_sn_light_update,
                                   ks_sn_scene_update, ks_sn_view_update, ks_sn_sview_initialise,
                                   ks_sn_sview_update})
      ASSERT_EQ(unit(), 0u);
    recorded.make(kSide);
    // Seen from above, in front and to the right, so that the box shows three faces.
    const KtPoint from{kSide / 2.0f + 24, kSide / 2.0f - 30, 40}, to{kSide / 2.0f, kSide / 2.0f - 6, -4};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(static_cast<KtView>(recorded.data->view_copy), &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 56.0f), 0u);
    fs::create_directories(folder);
  }
  void TearDown() override {
    recorded.destroy();
    KiLightListSet(nullptr);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    for (KtMaterial *m : materials) KiMaterialDestroy(m);
    recorded.destroy_rest();
    if (plugin) KiPlugInDestroy(plugin);
    EXPECT_EQ(ks_sn_scene_terminate(), 0u);
    ks_sn_fgbg_terminate();
    EXPECT_EQ(ks_sn_light_terminate(), 0u);
    EXPECT_EQ(ks_sn_prim_terminate(), 0u);
    fs::remove_all(folder);
  }

  // The room with the box's colour shader given: the box (its face towards the eye
  // over x 14 to 37, rows 28 to 38) before a wall that fills the view.
  void render(const char *box_shader, const std::string &picture) {
    KtMaterial *box = material_of("plastic", box_shader, kBoxColour);
    KtMaterial *wall = material_of("matte", "plain", {0.5f, 0.5f, 0.5f});
    ASSERT_TRUE(box && wall);
    materials.insert(materials.end(), {box, wall});
    const float box_lo[3] = {16, kSide - 48.0f, -8}, box_hi[3] = {40, kSide - 32.0f, 0};
    const float wall_lo[3] = {-8, -8, -9}, wall_hi[3] = {kSide + 8.0f, kSide + 8.0f, -8};
    if (prims.empty()) {
      add_box(box_lo, box_hi, box, prims);
      add_box(wall_lo, wall_hi, wall, prims);
      recorded.data->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
      ASSERT_NE(recorded.data->geometry, nullptr);
      recorded.data->geom_id = 256;  // the view's own list, which it does not destroy
      // Drawn by the a-buffer renderer, which shades every pixel with the full entries.
      ASSERT_EQ(ks_sn_render_method_assign_execute(&recorded.data->std_method, 0x200002), 0u);
    } else {
      for (size_t i = 0; i < prims.size(); ++i) KiPrimitiveSetMaterial(prims[i], i < 6 ? box : wall);
      ++recorded.data->geom_id;  // the view takes the list again
    }
    g_picture = Picture{};
    ASSERT_EQ(KiEntityAction(recorded.entity, 0xB00001u, KtEntityWord{0}), 0u);
    ASSERT_EQ(g_picture.rows.size(), size_t{kSide});
    if (const char *dir = std::getenv("KI_PICTURE_DIR")) {
      if (FILE *f = std::fopen((std::string(dir) + "/" + picture + ".ppm").c_str(), "wb")) {
        std::fprintf(f, "P6\n%u %u\n255\n", kSide, kSide);
        for (KtNat32 y = 0; y < kSide; ++y)
          std::fwrite(g_picture.rows[static_cast<KtInt32>(y)].data(), 1, 3 * kSide, f);
        std::fclose(f);
      }
    }
  }
  static std::array<int, 3> pixel(KtNat32 x, KtNat32 y) {
    const KtNat8 *p = &g_picture.rows[static_cast<KtInt32>(y)][3 * x];
    return {p[0], p[1], p[2]};
  }
};

TEST_F(BytecodeColourPicture, TheBoxInTheArchivedBytecodeShaderLooksAsInTheNativePlain) {
  // The plug-in file, written while the shader is nowhere else.
  KtPlugIn written = carried_shader_plugin();
  ASSERT_NE(written, nullptr);
  ASSERT_FALSE(KsShaderExists(KI_SHADER_CLASS_COLOUR, kShader));
  const std::string path = (folder / "bytecode_plain.ksp").string();
  ASSERT_EQ(KsPlugInSaveToArchiveFile(path.c_str(), written), 0u);
  KiPlugInDestroy(written);  // and its prototype with it
  ASSERT_FALSE(KsShaderExists(KI_SHADER_CLASS_COLOUR, kShader));

  ASSERT_EQ(KsPlugInCreateFromArchiveFile(path.c_str(), nullptr, &plugin), 0u);
  ASSERT_NE(plugin, nullptr);
  ASSERT_EQ(KiPlugInInitialise(plugin, nullptr, nullptr), 0u);
  ASSERT_TRUE(KsShaderExists(KI_SHADER_CLASS_COLOUR, kShader));

  render(kShader, "bytecode_colour");
  const Picture bytecode = g_picture;
  const auto box = pixel(24, 33), wall = pixel(4, 4);  // the box's face towards the eye
  EXPECT_GT(box[0], box[1] + 30) << "the box in its orange, not the shader's default white";
  EXPECT_GT(box[1], box[2] + 20);
  EXPECT_NEAR(wall[0], wall[1], 2) << "the wall grey";
  EXPECT_GT(wall[0], 40);

  render("plain", "plain_colour");
  int worst = 0;
  for (KtNat32 y = 0; y < kSide; ++y)
    for (KtNat32 k = 0; k < 3 * kSide; ++k)
      worst = std::max(worst, std::abs(int(bytecode.rows.at(static_cast<KtInt32>(y))[k]) -
                                       int(g_picture.rows[static_cast<KtInt32>(y)][k])));
  EXPECT_LE(worst, 1) << "the bytecode shader's picture against the native plain's";
}

}  // namespace
