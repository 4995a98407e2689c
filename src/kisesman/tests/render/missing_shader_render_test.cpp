// A room whose box names a shader this system lacks: the materials of a red plastic
// box before a grey matte wall are written as XML archives, the box's colour shader is
// renamed there to a prototype nobody has, and with the materials read back the room
// renders: the box in the colour "plain" gives by itself, kept in the place of the
// missing shader, the wall as before. The file keeps its recording driver, kernel and
// room to itself.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ki_fake_module.h"
#include "ki_material.h"
#include "ki_shader_instance.h"
#include "ki_support.hpp"
#include "kidriver.h"
#include "kigeom.h"
#include "kiitface.h"
#include "kiksaio.h"
#include "kimemman.h"
#include "kiobject.h"
#include "kipoly.h"
#include "kirenadv.h"
#include "kirenstd.h"
#include "kishaddb.h"
#include "kishader.h"
#include "kiview.h"
#include "kixform.h"
#include "lights/sn_light.h"
#include "scene/sn_primitive.h"
#include "scene/sn_scene.h"
#include "shaders/sn_shade.h"
#include "shading/sn_shent.h"
#include "sn_entry.h"
#include "views/sn_session_view.h"
#include "views/sn_sview_roads.h"
#include "../sn_test.h"

namespace {

constexpr KtNat32 kSize = 16;
constexpr KtNat32 kViewDriver = 0xB08017u;      // the driver a session view draws into
constexpr KtNat32 kRenderAction = 0xB00001u;
constexpr KtNat32 kPhong = 0xC0003u;            // the view's render method
constexpr KtNat32 kMaterialOfEntity = 0x42u;    // a material entity's shading-core material
constexpr KtNat32 kEntityElement = 0x17000Au;
constexpr KtNat32 kXmlForm = 1;

/* ---- a driver that keeps the rows it is given ------------------------------------------------------ */

std::map<KtInt32, std::vector<KtNat8>> g_rows;
KtInt32 g_width = 0;

KtStatus image_begin(KtInt32 x0, KtInt32 x1, KtInt32, KtInt32) {
  g_width = x1 - x0 + 1;
  return 0;
}
KtStatus image_end() { return 0; }
KtStatus scan_nat8(KtInt32 y, const KtNat8 *row) {
  g_rows[y].assign(row, row + 3 * g_width);
  return 0;
}
KtStatus no_interrupt() { return 0; }

KtStatus recorder_callbacks(KtNat32 operation, KtNat32 id, KtFunc *word) {
  if (operation != KI_CALLBACK_GET || !word) return KI_STATUS_FAIL;
  switch (id) {
    case KI_CALLBACK_DRIVER_IMAGE_BEGIN: *word = ki::as_func(image_begin); return 0;
    case KI_CALLBACK_DRIVER_IMAGE_END: *word = ki::as_func(image_end); return 0;
    case KI_CALLBACK_DRIVER_SCAN_RGB_NAT8: *word = ki::as_func(scan_nat8); return 0;
    case KI_CALLBACK_DRIVER_CHECK_INTERRUPT: *word = ki::as_func(no_interrupt); return 0;
    default: *word = nullptr; return KI_STATUS_FAIL;
  }
}

KtStatus recording_driver(KtNat32 query, _data *a) {
  switch (query) {
    case KI_QUERY_NAME: return ki::answer(a, ki::data_string("kidrvrec"));
    case KI_QUERY_CALLBACK: return ki::answer(a, ki::data_func(recorder_callbacks));
    default: return KI_STATUS_FAIL;
  }
}

// The 8-bit colour of an image pixel ({-1, -1, -1} when none reached the driver).
std::array<int, 3> pixel(KtInt32 x, KtInt32 y) {
  auto it = g_rows.find(y);
  if (it == g_rows.end() || static_cast<size_t>(3 * x + 2) >= it->second.size()) return {-1, -1, -1};
  return {it->second[3 * x], it->second[3 * x + 1], it->second[3 * x + 2]};
}

/* ---- the room ---------------------------------------------------------------------------------------- */

// The six faces of an axis-aligned box, facing out, with the material.
void add_box(const float lo[3], const float hi[3], KtMaterial *material, std::vector<KtPrim *> &prims) {
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) {
      const int a = (axis + 1) % 3, b = (axis + 2) % 3;
      const float c[4][2] = {{lo[a], lo[b]}, {hi[a], lo[b]}, {hi[a], hi[b]}, {lo[a], hi[b]}};
      std::vector<float> world, normals;
      for (int k = 0; k < 4; ++k) {
        const int i = side ? k : 3 - k;
        float p[3], n[3] = {0, 0, 0};
        p[axis] = side ? hi[axis] : lo[axis];
        p[a] = c[i][0];
        p[b] = c[i][1];
        n[axis] = side ? 1.0f : -1.0f;
        world.insert(world.end(), {p[0], p[1], p[2]});
        normals.insert(normals.end(), {n[0], n[1], n[2]});
      }
      const KtNat32 codes[2] = {KI_VERT_PROPERTY_WORLD, KI_VERT_PROPERTY_NORMAL};
      const _data values[2] = {ki::data_ptr(world.data()), ki::data_ptr(normals.data())};
      KtPrim *p = KiPrimitiveCreatePolygon(4, 2, codes, values);
      ASSERT_NE(p, nullptr);
      KiPrimitiveSetTag(p, KiPrimitiveTagGenerate());
      KiPrimitiveSetMaterial(p, material);
      prims.push_back(p);
    }
}

// A material of the reflectance whose colour is "plain" of the colour given.
KtMaterial *material_of(const char *reflectance, KtColour colour) {
  KtMaterial *m = KiMaterialCreate();
  EXPECT_NE(m, nullptr);
  if (!m) return nullptr;
  EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_REFLECTANCE, reflectance), 0u);
  EXPECT_EQ(KiMaterialSetShaderByPrototype(m, KI_SHADER_CLASS_COLOUR, "plain"), 0u);
  _data c = ki::data_none();
  c.type = KI_TYPE_COLOUR;
  c.value.colour = colour;
  EXPECT_EQ(KiShaderSetArg(KiMaterialGetShader(m, KI_SHADER_CLASS_COLOUR), "colour", &c), 0u);
  return m;
}

KtMaterial *material_in(_KtEntity *entity) {
  _data m = ki::data_none();
  return entity && ks_sn_entity_get_variable(entity, kMaterialOfEntity, &m) == 0
             ? static_cast<KtMaterial *>(m.value.ptr)
             : nullptr;
}

// The entity written as an XML archive, its text edited (`from` becomes `to`), and
// read back; null when it did not read.
_KtEntity *through_xml(_KtEntity *entity, const std::string &from, const std::string &to, std::string *text) {
  KcDataSource *out = KsKSACreateDataSourceMemory(kXmlForm);
  const _KtKSAObject record{kEntityElement, entity, 0, 0};
  EXPECT_EQ(KsKSAWrite(out, &record, 0), 0u);
  void *block = nullptr;
  const KtNat32 length = KsKSADataSourceMemoryGetBuffer(out, &block);
  *text = std::string(static_cast<const char *>(block), length);
  KsKSADestroyDataSource(out);
  if (!from.empty()) {
    const size_t at = text->find(from);
    EXPECT_NE(at, std::string::npos) << *text;
    if (at == std::string::npos) return nullptr;
    text->replace(at, from.size(), to);
  }
  KcDataSource *in = KsKSACreateDataSourceMemory(kXmlForm);
  void *copy = KiAllocate(static_cast<KtNat32>(text->size()));
  std::memcpy(copy, text->data(), text->size());
  EXPECT_EQ(KsKSADataSourceMemorySetBuffer(in, copy, static_cast<KtNat32>(text->size())), 0u);
  _KtKSAObject back{};
  EXPECT_EQ(KsKSARead(in, &back), 0u);
  KsKSADestroyDataSource(in);
  auto *read = back.id == kEntityElement ? static_cast<_KtEntity *>(back.data) : nullptr;
  if (read) back.data = nullptr;
  KiKSAObjectDestroy(&back);
  return read;
}

// The scan-line renderers with the scene modules, the object streams (the shader
// table is read as one) and the archive layer.
struct RoomKernel : kitest::KernelUp {
  RoomKernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryDriver);
    status |= KiSystemStart();
    for (KtModuleEntry m : {KiEntryShaderDatabase, KiEntryGeometry, KiEntryPolygons, KiEntryTransforms, KiEntryView,
                            KiEntryInterfaces, KiEntryShader, KiEntryStandardRenderer, KiEntryAdvancedRenderer,
                            KiEntryObject, KiEntryKSAIO})
      KiInstallModule(m);
    status |= KiSystemStart();
    _data mode = ki::data_bits(1);  // drivers made here do not become current
    status |= KiControlSet(KI_CONTROL_DRIVER_MODE, &mode);
  }
  KtStatus status = 0;
};

// The session manager's scene, view and material parts over the project's shader
// table, and a session view of a session "S" drawing into the recording driver,
// looking down -z orthographically over the room: world (x, size - y) is image (x, y).
class MissingShaderRender : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel.status & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(ks_sn_shade_set_shader_file(KI_SESMAN_DATA_DIR "/shaders.lob"), 0u);
    ASSERT_EQ(ks_sn_shade_load_tables(0), 0u);
    ks_sn_register_builtin_interfaces();
    ASSERT_EQ(ks_sn_prim_initialise(), 0u);
    ASSERT_EQ(ks_sn_light_initialise(), 0u);
    ASSERT_EQ(ks_sn_fgbg_initialise(), 0u);
    ASSERT_EQ(ks_sn_scene_initialise(), 0u);
    ASSERT_EQ(ks_sn_view_initialise(), 0u);
    ASSERT_EQ(ks_sn_mat_initialise(), 0u);
    ASSERT_EQ(ks_sn_light_update(), 0u);
    ASSERT_EQ(ks_sn_scene_update(), 0u);
    ASSERT_EQ(ks_sn_view_update(), 0u);
    ASSERT_EQ(ks_sn_sview_initialise(), 0u);
    ASSERT_EQ(ks_sn_sview_update(), 0u);
    ASSERT_EQ(ks_sn_mat_update(), 0u);
    ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_entity_table_declare_ksa_tag_interpreters(), 0u);
    ASSERT_EQ(ks_sn_reference_declare_ksa_interpreter(), 0u);
    ASSERT_EQ(ks_sn_shading_declare_ksa_interpreters(), 0u);
    session = ks_sn_session_create("S", nullptr);
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(ks_sn_session_set(session), 0u);
    driver = KiDriverCreate(recording_driver);
    ASSERT_NE(driver, nullptr);
    KiDriverSet(driver);
    view = KiEntityCreateSessionView("view", session, nullptr, nullptr, nullptr);
    ASSERT_NE(view, nullptr);
    v = ks_sn_session_view_data(view);
    _data d = ki::data_ptr(driver);
    ASSERT_EQ(KiEntitySetVariable(view, kViewDriver, &d), 0u);
    KtView camera = KiViewCreate();
    ASSERT_NE(camera, nullptr);
    const KtFloat half = kSize / 2.0f;
    const KtPoint from{half, half, 10}, to{half, half, 0};
    const KtVector up{0, 1, 0};
    ASSERT_EQ(KiViewSetPinhole(camera, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, static_cast<KtFloat>(kSize)),
              0u);
    ASSERT_EQ(KiViewSetClipping(camera, 1.0, 100.0), 0u);
    v->view_copy = camera;
    v->width = v->height = kSize;
    ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, kPhong), 0u);
  }
  // The view, the room, the driver, the parts and last the session.
  void TearDown() override {
    if (view) KiEntityDestroy(view);
    KiPrimitiveListSet(nullptr);
    KiLightListSet(nullptr);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    for (_KtEntity *e : materials) ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
    if (driver) KiDriverDestroy(driver);
    ks_sn_sview_terminate();
    ks_sn_view_terminate();
    if (session) ks_sn_entity_destroy(session, KI_ENTITY_DESTROY_FORCE);
    EXPECT_EQ(ks_sn_scene_terminate(), 0u);
    ks_sn_fgbg_terminate();
    EXPECT_EQ(ks_sn_light_terminate(), 0u);
    EXPECT_EQ(ks_sn_prim_terminate(), 0u);
    ks_sn_mat_terminate();
  }

  // The room, its box (columns 4 to 11, rows 8 to 11) before its wall, rendered by
  // the view with the materials given.
  void render(KtMaterial *box, KtMaterial *wall) {
    if (prims.empty()) {
      const float box_lo[3] = {4, kSize - 12.0f, -3}, box_hi[3] = {12, kSize - 8.0f, -1};
      const float wall_lo[3] = {-4, -4, -9}, wall_hi[3] = {kSize + 4.0f, kSize + 4.0f, -8};
      add_box(box_lo, box_hi, box, prims);
      add_box(wall_lo, wall_hi, wall, prims);
      v->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
      ASSERT_NE(v->geometry, nullptr);
      v->geom_id = 256;  // the view's own list, which it does not destroy
    } else {
      for (size_t i = 0; i < prims.size(); ++i) KiPrimitiveSetMaterial(prims[i], i < 6 ? box : wall);
      ++v->geom_id;  // the view takes the list again
    }
    g_rows.clear();
    ASSERT_EQ(KiEntityAction(view, kRenderAction, KtEntityWord{0}), 0u);
    ASSERT_EQ(g_rows.size(), size_t{kSize});
  }

  RoomKernel kernel;
  sntest::Units units;
  _KtEntity *session = nullptr, *view = nullptr;
  KtSessionViewData *v = nullptr;
  _KtDriver *driver = nullptr;
  std::vector<KtPrim *> prims;
  std::vector<_KtEntity *> materials;
};

TEST_F(MissingShaderRender, TheRoomReadWithItsBoxShaderMissingRendersTheBoxInPlain) {
  _KtEntity *red = ks_sn_material_create("Red", material_of("plastic", {1, 0, 0}));
  _KtEntity *grey = ks_sn_material_create("Grey", material_of("matte", {0.5f, 0.5f, 0.5f}));
  ASSERT_TRUE(red && grey);
  materials = {red, grey};
  render(material_in(red), material_in(grey));
  const auto red_box = pixel(8, 10), wall = pixel(1, 1);
  ASSERT_GT(red_box[0], red_box[1] + 60) << "the box is red";
  ASSERT_GT(wall[0], 40);

  // The box's colour shader renamed in its archive to a prototype nobody has.
  std::string text;
  _KtEntity *box_back = through_xml(red, "type_name=\"plain\"", "type_name=\"missing colour\"", &text);
  ASSERT_NE(box_back, nullptr) << text;
  materials.push_back(box_back);
  _KtEntity *wall_back = through_xml(grey, "", "", &text);
  ASSERT_NE(wall_back, nullptr) << text;
  materials.push_back(wall_back);
  KtMaterial *box = material_in(box_back);
  ASSERT_NE(box, nullptr);
  KtShader *placeholder = KiMaterialGetShader(box, KI_SHADER_CLASS_COLOUR);
  ASSERT_NE(placeholder, nullptr);
  ASSERT_TRUE(KsShaderIsUnknown(placeholder)) << "kept in the place of the missing shader";
  const char *name = nullptr;
  ASSERT_EQ(KsUnknownShaderEnquire(placeholder, nullptr, nullptr, &name, nullptr, nullptr), 0u);
  EXPECT_STREQ(name, "missing colour");

  render(box, material_in(wall_back));
  const auto plain_box = pixel(8, 10), same_wall = pixel(1, 1);
  EXPECT_GT(plain_box[0], 40) << "the box renders";
  EXPECT_NEAR(plain_box[0], plain_box[1], 2) << "in plain's own colour, not the red its shader had";
  EXPECT_NEAR(plain_box[1], plain_box[2], 2);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(same_wall[c], wall[c], 2) << "the wall as before";
}

}  // namespace
