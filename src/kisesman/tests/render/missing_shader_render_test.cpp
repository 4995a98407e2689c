// A room whose box names a shader this system lacks: the materials of a red plastic
// box before a grey matte wall are written to an archive in the XML form, the box's
// colour shader is renamed there to a prototype nobody has, and with the materials
// read back the room renders: the box in the colour "plain" gives by itself, kept in
// the place of the missing shader, the wall as before.

#include <cstring>
#include <string>

#include "../archive_test.h"
#include "ki_material.h"
#include "kiksaio.h"
#include "scene_view_test.h"
#include "sn_session_view.h"

namespace {

using namespace rendertest;

constexpr KtNat32 kMaterialOfEntity = 0x42u;      // a material entity's shading-core material

class MissingShaderRender : public SceneViewTest {
 protected:
  void SetUp() override {
    SceneViewTest::SetUp();
    if (HasFatalFailure()) return;
    KiInstallModule(KiEntryKSAIO);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_entity_table_declare_ksa_tag_interpreters(), 0u);
    ASSERT_EQ(ks_sn_reference_declare_ksa_interpreter(), 0u);
    ASSERT_EQ(ks_sn_shading_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_mat_initialise(), 0u);
    ASSERT_EQ(ks_sn_mat_update(), 0u);
    v = recorded.data;
    ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  }
  void release() override {
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    for (_KtEntity *e : entities) ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
  }
  void TearDown() override {
    SceneViewTest::TearDown();
    ks_sn_mat_terminate();
  }

  static KtMaterial *material_in(_KtEntity *entity) {
    _data m = ki::data_none();
    return entity && ks_sn_entity_get_variable(entity, kMaterialOfEntity, &m) == 0
               ? static_cast<KtMaterial *>(m.value.ptr)
               : nullptr;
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
      v->geom_id = 256;
    } else {
      for (size_t i = 0; i < prims.size(); ++i) KiPrimitiveSetMaterial(prims[i], i < 6 ? box : wall);
      ++v->geom_id;
    }
    g_picture = Picture{};
    ASSERT_EQ(KiEntityAction(recorded.entity, 0xB00001u, KtEntityWord{0}), 0u);
    ASSERT_EQ(g_picture.rows.size(), size_t{kSize});
  }

  // The entities written to an archive in the XML form, the text edited, and read back.
  std::vector<_KtEntity *> through_xml(const std::vector<_KtEntity *> &in, const std::string &from,
                                       const std::string &to, std::string *text_out) {
    KtStatus st = 0;
    KcDataSource *binary = sntest::archive_write(in, &st);
    EXPECT_EQ(st, 0u);
    if (!binary) return {};
    KcDataSource *xml = KsKSACreateDataSourceMemory(1);
    EXPECT_EQ(KsKSAConvert(binary, xml), 0u);
    KsKSADestroyDataSource(binary);
    void *block = nullptr;
    const KtNat32 length = KsKSADataSourceMemoryGetBuffer(xml, &block);
    std::string text(static_cast<const char *>(block), length);
    KsKSADestroyDataSource(xml);
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << text;
    if (at == std::string::npos) return {};
    text.replace(at, from.size(), to);
    *text_out = text;
    KcDataSource *edited = KsKSACreateDataSourceMemory(1);
    void *copy = KiAllocate(static_cast<KtNat32>(text.size()));
    std::memcpy(copy, text.data(), text.size());
    EXPECT_EQ(KsKSADataSourceMemorySetBuffer(edited, copy, static_cast<KtNat32>(text.size())), 0u);
    return sntest::archive_read_entities(edited);
  }

  KtSessionViewData *v = nullptr;
  std::vector<KtPrim *> prims;
  std::vector<_KtEntity *> entities;
};

TEST_F(MissingShaderRender, TheRoomReadWithItsBoxShaderMissingRendersTheBoxInPlain) {
  _KtEntity *red = ks_sn_material_create("Red", material_of("plastic", {1, 0, 0}));
  _KtEntity *grey = ks_sn_material_create("Grey", material_of("matte", {0.5f, 0.5f, 0.5f}));
  ASSERT_TRUE(red && grey);
  entities = {red, grey};
  render(material_in(red), material_in(grey));
  const auto red_box = pixel(8, 10), wall = pixel(1, 1);
  ASSERT_GT(red_box[0], red_box[1] + 60) << "the box is red";
  ASSERT_GT(wall[0], 40);

  // The box's colour shader renamed in the archive to a prototype nobody has.
  std::string text;
  const std::vector<_KtEntity *> back =
      through_xml({red, grey}, "type_name=\"plain\"", "type_name=\"missing colour\"", &text);
  ASSERT_EQ(back.size(), 2u) << text;
  entities.insert(entities.end(), back.begin(), back.end());
  ASSERT_LT(text.find("missing colour"), text.find("Grey")) << "the box's material is the renamed one";
  KtMaterial *box = material_in(back[0]);
  ASSERT_NE(box, nullptr);
  KtShader *placeholder = KiMaterialGetShader(box, KI_SHADER_CLASS_COLOUR);
  ASSERT_NE(placeholder, nullptr);
  ASSERT_TRUE(KsShaderIsUnknown(placeholder)) << "kept in the place of the missing shader";
  const char *name = nullptr;
  ASSERT_EQ(KsUnknownShaderEnquire(placeholder, nullptr, nullptr, &name, nullptr, nullptr), 0u);
  EXPECT_STREQ(name, "missing colour");

  render(box, material_in(back[1]));
  const auto plain_box = pixel(8, 10), same_wall = pixel(1, 1);
  EXPECT_GT(plain_box[0], 40) << "the box renders";
  EXPECT_NEAR(plain_box[0], plain_box[1], 2) << "in plain's own colour, not the red its shader had";
  EXPECT_NEAR(plain_box[1], plain_box[2], 2);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(same_wall[c], wall[c], 2) << "the wall as before";
}

}  // namespace
