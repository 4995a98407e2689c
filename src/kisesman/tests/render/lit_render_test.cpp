// A lit render without a host: a session view of a red plastic box before a grey
// matte wall renders through its session's default scene, lit by its eye light; a
// light studio holding a point light, made the scene's studio, changes which faces
// are lit.

#include "ki_material.h"
#include "ki_sesman.h"
#include "kiiomgr.h"
#include "sn_persist.h"
#include "scene_view_test.h"
#include "kiselect.h"
#include "views/sn_mouse.h"
#include "views/sn_session_view.h"

namespace {

using namespace rendertest;

class LitRenderTest : public SceneViewTest {
 protected:
  void SetUp() override {
    SceneViewTest::SetUp();
    if (HasFatalFailure()) return;
    e = recorded.entity, v = recorded.data;
    red = material_of("plastic", {1, 0, 0});
    grey = material_of("matte", {0.5f, 0.5f, 0.5f});
    // The box over columns 4 to 11 and rows 8 to 11, the wall behind everything.
    const float box_lo[3] = {4, kSize - 12.0f, -3}, box_hi[3] = {12, kSize - 8.0f, -1};
    const float wall_lo[3] = {-4, -4, -9}, wall_hi[3] = {kSize + 4.0f, kSize + 4.0f, -8};
    add_box(box_lo, box_hi, red, prims);
    add_box(wall_lo, wall_hi, grey, prims);
    v->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    ASSERT_NE(v->geometry, nullptr);
    v->geom_id = 256;
    ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
  }
  void release() override {
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    for (KtMaterial *m : {red, grey})
      if (m) KiMaterialDestroy(m);
  }
  static KtMaterial *material_of(const char *reflectance, KtColour colour) {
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
  // The 8-bit colour of an image pixel.
  static std::array<int, 3> pixel(KtInt32 x, KtInt32 y) {
    auto it = g_picture.rows.find(y);
    if (it == g_picture.rows.end() || static_cast<size_t>(3 * x + 2) >= it->second.size()) return {-1, -1, -1};
    return {it->second[3 * x], it->second[3 * x + 1], it->second[3 * x + 2]};
  }
  void render() {
    g_picture = Picture{};
    ASSERT_EQ(KiEntityAction(e, 0xB00001u, KtEntityWord{0}), 0u);
    ASSERT_EQ(g_picture.rows.size(), size_t{kSize});
  }
  // The scene the view renders: its session's current one.
  _KtEntity *current_scene() const {
    _data current = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_variable(recorded.session, 0xC00808u, &current), 0u);
    return static_cast<_KtEntity *>(current.value.ptr);
  }
  _KtEntity *e = nullptr;
  KtSessionViewData *v = nullptr;
  KtMaterial *red = nullptr, *grey = nullptr;
  std::vector<KtPrim *> prims;
};

TEST_F(LitRenderTest, TheEyeLightOfTheDefaultSceneLightsTheFacesItSeesAndAStudiosPointLightChangesThem) {
  render();
  const auto box = pixel(8, 10), wall = pixel(1, 1);
  // Red plastic lit from the eye, its highlight whitening it evenly; grey matte.
  EXPECT_GT(box[0], box[1] + 60);
  EXPECT_EQ(box[1], box[2]);
  EXPECT_GT(wall[0], 40);
  EXPECT_NEAR(wall[0], wall[1], 2);
  EXPECT_NEAR(wall[1], wall[2], 2);

  // A studio whose one point light stands behind the wall lights none of the faces
  // the view sees.
  _KtShader *shader = KiShaderCreate(0x50008, "point");
  ASSERT_NE(shader, nullptr);
  _data at = ki::data_none();
  at.type = KI_TYPE_POINT;
  at.value.point = {kSize / 2.0f, kSize / 2.0f, -50};
  ASSERT_EQ(KiShaderSetArg(shader, "location", &at), 0u);
  _KtEntity *lamp = ks_sn_light_create("lamp", shader);
  ASSERT_NE(lamp, nullptr);
  _data fixed = ki::data_bits(KI_LIGHT_FIXED);
  ASSERT_EQ(ks_sn_entity_set_variable(lamp, 0x70C001, &fixed), 0u);
  _KtEntity *studio = ks_sn_light_studio_create("behind", nullptr);
  ASSERT_NE(studio, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(lamp, studio, nullptr, 0x40030000u), 0u);
  // The scene the view renders is its session's current one, a default scene of
  // the session's own.
  _KtEntity *scene = current_scene();
  ASSERT_NE(scene, nullptr);
  EXPECT_NE(scene, ks_sn_scene_default());
  ASSERT_EQ(ks_sn_entity_exchange(studio, scene, nullptr, 0x40030000u), 0u);
  _KtEntity *now = nullptr;
  ASSERT_EQ(ks_sn_scene_get_entity(scene, 0, &now), 0u);
  ASSERT_EQ(now, studio);

  render();
  const auto dark_box = pixel(8, 10), dark_wall = pixel(1, 1);
  EXPECT_LT(dark_box[0], box[0] / 2);
  EXPECT_LT(dark_wall[0], wall[0] / 2);
}

// A studio of one ambient light (a light of the table's "ambient" shader) renders: the
// ambient light alone shades the grey wall evenly.
TEST_F(LitRenderTest, AStudiosAmbientLightAloneLightsTheScene) {
  _KtShader *shader = KiShaderCreate(0x50008, "ambient");
  ASSERT_NE(shader, nullptr);
  _data intensity = ki::data_float(0.5f);
  ASSERT_EQ(KiShaderSetArg(shader, "intensity", &intensity), 0u);
  _KtEntity *light = ks_sn_light_create("ambient", shader);
  ASSERT_NE(light, nullptr);
  _KtEntity *studio = ks_sn_light_studio_create("ambient only", nullptr);
  ASSERT_NE(studio, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(light, studio, nullptr, 0x40030000u), 0u);
  _KtEntity *scene = current_scene();
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(studio, scene, nullptr, 0x40030000u), 0u);
  render();
  const auto wall = pixel(1, 1), corner = pixel(kSize - 2, kSize - 2);
  EXPECT_GT(wall[0], 2) << "the matte wall's ambient factor times the light's intensity";
  EXPECT_EQ(wall, corner);
}

// A studio of two lights written to an object stream and read back lights the scene
// exactly as the one it was written from.
TEST_F(LitRenderTest, AStudioReadBackFromAnObjectStreamRendersAsTheOriginal) {
  KiInstallModule(KiEntryIOManager);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(ks_sn_persist_declare(), 0u);  // the entity objects, now that the manager is there
  _KtEntity *studio = ks_sn_light_studio_create("two lights", nullptr);
  ASSERT_NE(studio, nullptr);
  const struct {
    const char *kind;
    float intensity;
    KtPoint at;
  } lights[] = {{"point", 1.0f, {4, kSize - 4.0f, 20}}, {"ambient", 0.2f, {0, 0, 0}}};
  for (const auto &l : lights) {
    _KtShader *shader = KiShaderCreate(0x50008, l.kind);
    ASSERT_NE(shader, nullptr) << l.kind;
    _data v = ki::data_float(l.intensity);
    ASSERT_EQ(KiShaderSetArg(shader, "intensity", &v), 0u);
    v = ki::data_none();
    v.type = KI_TYPE_POINT;
    v.value.point = l.at;
    KtBoolean has = 0;
    if (KsShaderHasArg(shader, "location", &has) == 0 && has) {
      ASSERT_EQ(KiShaderSetArg(shader, "location", &v), 0u);
    }
    _KtEntity *light = ks_sn_light_create(l.kind, shader);
    ASSERT_NE(light, nullptr);
    ASSERT_EQ(ks_sn_entity_exchange(light, studio, nullptr, 0x40030000u), 0u);
  }
  _KtEntity *scene = current_scene();
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(studio, scene, nullptr, 0x40030000u), 0u);
  render();
  const auto original = g_picture.rows;
  EXPECT_GT(pixel(8, 10)[0], pixel(8, 10)[1] + 30) << "the red box is lit";

  // Written in the object-stream form of the last archive version that has one.
  sntest::Folder folder;
  const std::string path = folder.path + "/studio";
  _data version = ki::data_nat32(0x07030000u);
  version.type = KI_TYPE_ENUM;
  ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_VERSION, &version), 0u);
  const KtStatus saved = KiEntitySave(studio, ks_sn_string_get_constant(path.c_str()));
  version.value.enumeration = KI_VERSION_CURRENT;
  KiControlSet(KI_CTL_OBJECT_VERSION, &version);
  ASSERT_EQ(saved, 0u);
  _KtEntity *back = KiEntityRestore(ks_sn_string_get_constant(path.c_str()));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(back, scene, nullptr, 0x40030000u), 0u);
  _KtEntity *now = nullptr;
  ASSERT_EQ(ks_sn_scene_get_entity(scene, 0, &now), 0u);
  ASSERT_EQ(now, back);
  render();
  EXPECT_EQ(g_picture.rows, original);
}

// A point picked through the pointer with the direct-lighting probe carries the light
// its scene's lights bring there: each light that reaches the point adds its share,
// one behind the wall adds nothing.
TEST_F(LitRenderTest, APointPickedWithTheLightingProbeCarriesTheLightArrivingThere) {
  KiInstallModule(KiEntryGeometrySelection);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  render();  // the view gets its render size
  KtSnMouse *m = ks_sn_mouse_of(v);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(ks_sn_mouse_set_action(m, kSnMouseSlotDrag, 11), 0u);  // a click picks a point
  auto probe = [&](KtNat32 mode) {
    m->selection_mode = mode;
    EXPECT_EQ(KiEntityAction(e, 0xB08002u, KtEntityWord{8}, KtEntityWord{10}, KtEntityWord{kSnMousePress | kSnMouseButton}), 0u);
    EXPECT_EQ(KiEntityAction(e, 0xB08002u, KtEntityWord{8}, KtEntityWord{10}, KtEntityWord{0}), 0u);
    _data c = ki::data_none();
    if (m->intersection) {
      EXPECT_NEAR(m->intersection->point[2], -1.0, 1e-3) << "the front of the box";
      EXPECT_EQ(KiIntersectionGetData(m->intersection, KI_INTERSECTION_USER_DATA, &c), 0u);
    } else {
      ADD_FAILURE() << "nothing picked";
    }
    return c;
  };
  EXPECT_EQ(probe(0).type, 0u) << "no probe, no colour";
  const _data eye = probe(kSnPickDirectProbe);
  ASSERT_EQ(eye.type, KI_TYPE_COLOUR);
  EXPECT_GT(eye.value.colour.r, 0.0f) << "the eye light sees the box";

  _KtEntity *studio = ks_sn_light_studio_create("probed", nullptr);
  ASSERT_NE(studio, nullptr);
  auto add_point = [&](KtPoint at) {
    _KtShader *shader = KiShaderCreate(0x50008, "point");
    ASSERT_NE(shader, nullptr);
    _data v = ki::data_none();
    v.type = KI_TYPE_POINT;
    v.value.point = at;
    ASSERT_EQ(KiShaderSetArg(shader, "location", &v), 0u);
    _KtEntity *light = ks_sn_light_create("lamp", shader);
    ASSERT_NE(light, nullptr);
    ASSERT_EQ(ks_sn_entity_exchange(light, studio, nullptr, 0x40030000u), 0u);
  };
  add_point({8, 6, 20});
  _KtEntity *scene = current_scene();
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(studio, scene, nullptr, 0x40030000u), 0u);
  const KtColour one = probe(kSnPickDirectProbe).value.colour;
  EXPECT_GT(one.r, 0.0f);
  EXPECT_FLOAT_EQ(one.r, one.g) << "a white light";
  add_point({8, 6, 20});
  const KtColour two = probe(kSnPickDirectProbe).value.colour;
  EXPECT_NEAR(two.r, 2 * one.r, 1e-4 * one.r);
  add_point({8, 6, -50});
  const KtColour three = probe(kSnPickDirectProbe).value.colour;
  EXPECT_NEAR(three.r, two.r, 1e-4 * one.r) << "the light behind the wall does not reach the box";
}

// A studio that is not fixed places its lights by the bounds of the view they are seen
// in: the mouse reads a light's position in its view's frame.
TEST_F(LitRenderTest, TheMouseReadsALightsPositionInTheFrameOfItsView) {
  _KtShader *shader = KiShaderCreate(0x50008, "point");
  ASSERT_NE(shader, nullptr);
  _KtEntity *lamp = ks_sn_light_create("lamp", shader);
  ASSERT_NE(lamp, nullptr);
  _KtEntity *studio = ks_sn_light_studio_create("placed by the view", nullptr);
  ASSERT_NE(studio, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(lamp, studio, nullptr, 0x40030000u), 0u);
  _KtEntity *scene = current_scene();
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(studio, scene, nullptr, 0x40030000u), 0u);
  render();  // the view's bounds are its box and wall
  KtSnMouse *m = ks_sn_mouse_of(v);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(sn_mouse_set_entity_and_prim(m, lamp, nullptr), 0u);
  // The studio's own origin stands at the centre of the view's bounds.
  const KtFloat *b = v->bounds;
  const std::array<double, 3> centre{(b[0] + b[1]) / 2.0, (b[2] + b[3]) / 2.0, (b[4] + b[5]) / 2.0};
  auto through_view = [&] {
    _data p = ki::data_none();
    EXPECT_EQ(sn_mouse_get_entity_var(m, 0x8048u, &p), 0u);
    return std::array<double, 3>{p.value.dpoint.x, p.value.dpoint.y, p.value.dpoint.z};
  };
  const auto at = through_view();
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(at[i], centre[i], 1e-4) << i;
  _data outside = ki::data_none();
  ASSERT_EQ(KiEntityGetVariable(lamp, 0x8048u, &outside), 0u);
  EXPECT_NE(outside.value.dpoint.x, centre[0]) << "outside a view the studio stands elsewhere";
  // What the mouse writes there it reads back.
  _data moved = ki::data_none();
  moved.type = KI_TYPE_DOUBLE_POINT;
  moved.value.dpoint = {centre[0] + 1, centre[1], centre[2]};
  ASSERT_EQ(sn_mouse_set_entity_var(m, 0x8048u, &moved), 0u);
  const auto back = through_view();
  EXPECT_NEAR(back[0], centre[0] + 1, 1e-4);
  EXPECT_NEAR(back[1], centre[1], 1e-4);
  ASSERT_EQ(sn_mouse_set_entity_and_prim(m, nullptr, nullptr), 0u);
}

}  // namespace
