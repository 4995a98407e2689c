// A whole session saved and read back: two views of a scene holding a light studio
// and a scenery of three primitive entities, written in the object-stream form and in
// the binary and text archive forms; each view read back renders the picture it
// rendered before.

#include <string>

#include "ki_diag_capture.h"
#include "ki_material.h"
#include "ki_sesman.h"
#include "kiiomgr.h"
#include "kiksaio.h"
#include "kishslte.h"
#include "../archive_test.h"
#include "scene_view_test.h"
#include "sessions/sn_session.h"
#include "sn_persist.h"
#include "views/sn_session_view.h"

namespace {

using namespace rendertest;

constexpr KtNat32 kDriverVar = 0xB08017u, kCurrentScene = 0xC00808u;
constexpr KtNat32 kStreamArchiveVersion = 0x07030000u;  // the last archive version with the stream form
constexpr KtNat32 kExchangeChild = 0x40030000u;

class SessionSaveRenderTest : public SceneViewTest {
 protected:
  void SetUp() override {
    SceneViewTest::SetUp();
    if (HasFatalFailure()) return;
    KiInstallModule(KiEntryKSAIO);
    KiInstallModule(KiEntryIOManager);
    KiInstallModule(KiEntrySuperLiteShaders);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(ks_sn_vwcfg_initialise(), 0u);
    ASSERT_EQ(ks_sn_persist_declare(), 0u);  // the elements of the classes now up
    grey = KiMaterialCreate();
    ASSERT_NE(grey, nullptr);
    ASSERT_EQ(KiMaterialSetShaderByPrototype(grey, KI_SHADER_CLASS_REFLECTANCE, "matte"), 0u);
    // The model: a block the scenery is placed around.
    const float lo[3] = {4, 4, -3}, hi[3] = {12, 12, -1};
    add_box(lo, hi, grey, prims);
    views[0] = recorded.entity;
    views[1] = KiEntityCreateSessionView("side", recorded.session, nullptr, nullptr, nullptr);
    ASSERT_NE(views[1], nullptr);
    _data d = ki::data_ptr(recorded.driver);
    ASSERT_EQ(KiEntitySetVariable(views[1], kDriverVar, &d), 0u);
    // Straight down -z, and from the front-right looking at the model's middle.
    const KtPoint from[2] = {{8, 8, 20}, {24, -10, 14}};
    for (int i = 0; i < 2; ++i) {
      KtSessionViewData *v = ks_sn_session_view_data(views[i]);
      ASSERT_NE(v, nullptr);
      v->width = v->height = kSize;
      ASSERT_EQ(ks_sn_render_method_assign_execute(&v->std_method, 0xC0003), 0u);
      // The camera is kept by the view-config child.
      ASSERT_EQ(sn_session_view_set_view(v, camera(from[i]), kExchangeChild), 0u);
      ASSERT_NE(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_VIEW_CONFIG), nullptr);
    }
    ASSERT_EQ(ks_sn_entity_exchange(scene_of_lights_and_scenery(), recorded.session, nullptr, kExchangeChild), 0u);
  }
  void TearDown() override {
    SceneViewTest::TearDown();
    ks_sn_vwcfg_terminate();
  }
  void release() override {
    if (views[1]) KiEntityDestroy(views[1]);
    for (KtPrim *p : prims) KiPrimitiveDestroy(p);
    if (grey) KiMaterialDestroy(grey);
  }
  static void set_version(KtNat32 version) {
    _data v = ki::data_nat32(version);
    v.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_VERSION, &v), 0u);
  }
  // The session and its two views in files of their own in the object-stream form.
  std::vector<_KtEntity *> through_streams() {
    const std::string files[3] = {folder.path + "/plan", folder.path + "/top", folder.path + "/side"};
    _KtEntity *written[3] = {recorded.session, views[0], views[1]};
    set_version(kStreamArchiveVersion);
    KtStatus saved = 0;
    for (int i = 0; i < 3; ++i) saved |= KiEntitySave(written[i], ks_sn_string_get_constant(files[i].c_str()));
    set_version(KI_VERSION_CURRENT);
    EXPECT_EQ(saved, 0u);
    std::vector<_KtEntity *> back;
    for (const std::string &f : files)
      if (_KtEntity *e = KiEntityRestore(ks_sn_string_get_constant(f.c_str()))) back.push_back(e);
    return back;
  }
  // The session and its two views in archives of their own, binary or text.
  std::vector<_KtEntity *> through_archive(bool text) {
    std::vector<_KtEntity *> back;
    for (_KtEntity *e : {recorded.session, views[0], views[1]}) {
      KcDataSource *s = sntest::archive_write_as({e}, text);
      if (!s) continue;
      std::vector<_KtEntity *> one = sntest::archive_read_entities(s);
      back.insert(back.end(), one.begin(), one.end());
    }
    return back;
  }
  static size_t primitives_of(_KtEntity *scenery) {
    KtEntityRef *list = nullptr;
    ks_sn_entity_expand(scenery, nullptr, 0x1000001u, &list);
    size_t n = 0;
    for (KtEntityRef *p = list; p; p = p->next) n += sn_type_of(p->entity) == KI_ENTITY_TYPE_PRIMITIVE;
    ks_sn_entity_ref_destroy(list);
    return n;
  }
  static KtView camera(KtPoint from) {
    KtView view = KiViewCreate();
    EXPECT_NE(view, nullptr);
    const KtPoint to{8, 8, -2};
    const KtVector up{0, 1, 0};
    EXPECT_EQ(KiViewSetPinhole(view, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 20.0f), 0u);
    EXPECT_EQ(KiViewSetClipping(view, 1.0, 100.0), 0u);
    return view;
  }
  // The scene: a studio of a point and an ambient light, and a scenery of the kind
  // that holds three primitive entities.
  static _KtEntity *scene_of_lights_and_scenery() {
    _KtEntity *scene = ks_sn_scene_create("plan", nullptr);
    _KtEntity *studio = ks_sn_light_studio_create("studio", nullptr);
    EXPECT_TRUE(scene && studio);
    const struct {
      const char *kind;
      float intensity;
    } lights[] = {{"point", 1.0f}, {"ambient", 0.2f}};
    for (const auto &l : lights) {
      _KtShader *shader = KiShaderCreate(KI_SHADER_CLASS_LIGHT, l.kind);
      EXPECT_NE(shader, nullptr);
      _data value = ki::data_float(l.intensity);
      KiShaderSetArg(shader, "intensity", &value);
      value = ki::data_none();
      value.type = KI_TYPE_POINT;
      value.value.point = KtPoint{20, 20, 30};
      KtBoolean has = 0;
      if (KsShaderHasArg(shader, "location", &has) == 0 && has) KiShaderSetArg(shader, "location", &value);
      EXPECT_EQ(ks_sn_entity_exchange(ks_sn_light_create(l.kind, shader), studio, nullptr, kExchangeChild), 0u);
    }
    EXPECT_EQ(ks_sn_entity_exchange(studio, scene, nullptr, kExchangeChild), 0u);
    EXPECT_EQ(ks_sn_entity_exchange(ks_sn_scenery_create("scenery", 2), scene, nullptr, kExchangeChild), 0u);
    return scene;
  }
  // The rows a view renders of the model.
  std::map<KtInt32, std::vector<KtNat8>> render(_KtEntity *view) {
    KtSessionViewData *v = ks_sn_session_view_data(view);
    EXPECT_NE(v, nullptr);
    if (!v) return {};
    // The model is the application's: a view read back is given it again.
    if (!v->geometry) v->geometry = KiPrimitiveListCreate(static_cast<KtNat32>(prims.size()), prims.data());
    v->geom_id = 256;
    g_picture = Picture{};
    EXPECT_EQ(KiEntityAction(view, 0xB00001u, KtEntityWord{0}), 0u);
    EXPECT_EQ(g_picture.rows.size(), size_t{kSize});
    return g_picture.rows;
  }
  _KtEntity *views[2] = {};
  sntest::Folder folder;
  KtMaterial *grey = nullptr;
  std::vector<KtPrim *> prims;
};

TEST_F(SessionSaveRenderTest, EachViewReadBackRendersAsBeforeInEveryForm) {
  const auto before_top = render(views[0]), before_side = render(views[1]);
  ASSERT_NE(before_top, before_side) << "two views see the model differently";
  for (const std::string form : {"stream", "archive", "text archive"}) {
    SCOPED_TRACE(form);
    std::vector<_KtEntity *> back = form == "stream" ? through_streams() : through_archive(form == "text archive");
    ASSERT_EQ(back.size(), 3u);
    _KtEntity *session = back[0];
    ASSERT_EQ(sn_type_of(session), KtNat32(KI_ENTITY_TYPE_SESSION));
    // The session's scene comes back with its studio and its scenery's three primitives.
    _data current = ki::data_none();
    ASSERT_EQ(ks_sn_entity_get_variable(session, kCurrentScene, &current), 0u);
    _KtEntity *scene = static_cast<_KtEntity *>(current.value.ptr), *studio = nullptr, *scenery = nullptr;
    ASSERT_NE(scene, nullptr);
    ASSERT_EQ(ks_sn_scene_get_entity(scene, 0, &studio), 0u);
    ASSERT_EQ(ks_sn_scene_get_entity(scene, 1, &scenery), 0u);
    ASSERT_TRUE(studio && scenery);
    EXPECT_EQ(primitives_of(scenery), 3u);
    for (int i = 1; i < 3; ++i) {
      ASSERT_NE(ks_sn_session_view_data(back[i]), nullptr) << i;
      ASSERT_EQ(KiSessionViewSetSession(back[i], session), 0u);
      // The recorder is no installed driver: the view comes back on the null driver
      // and is pointed at the recorder again, as an application gives its window.
      EXPECT_EQ(ks_sn_session_view_data(back[i])->driver, KiDriverFindFromName("kidrvnul"));
      _data d = ki::data_ptr(recorded.driver);
      ASSERT_EQ(KiEntitySetVariable(back[i], kDriverVar, &d), 0u);
    }
    EXPECT_EQ(render(back[1]), before_top);
    EXPECT_EQ(render(back[2]), before_side);
    KiEntityDestroy(back[1]);
    KiEntityDestroy(back[2]);
    ks_sn_entity_destroy(session, KI_ENTITY_DESTROY_FORCE);
  }
}

// A session kept in a folder of an archive (as catalogues keep sessions of their own)
// is read before it has a parent: its repositories, its current scene and its views
// with their cameras still come back, and a view renders as before.
TEST_F(SessionSaveRenderTest, ASessionInAnArchivesFolderComesBackWithItsPlacesAndViews) {
  const auto before_side = render(views[1]);
  _KtEntity *folder_entity = KiEntityCreateDirectory("Catalogue", KI_MASK_ALL_ENTITIES);
  ASSERT_NE(folder_entity, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(recorded.session, folder_entity, nullptr, kExchangeChild), 0u);
  KtStatus written = 0;
  kitest::DiagnosticCapture diagnostics;
  std::vector<_KtEntity *> back = sntest::archive_round_trip({folder_entity}, &written);
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(diagnostics.has(1341)) << "every element of the session is taken by its reader";
  ASSERT_EQ(back.size(), 1u);
  KtEntityRef *children = nullptr;
  ks_sn_entity_expand(back[0], nullptr, 0, &children);
  _KtEntity *session = children ? children->entity : nullptr;
  ks_sn_entity_ref_destroy(children);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(sn_type_of(session), KtNat32(KI_ENTITY_TYPE_SESSION));
  _data scene = ki::data_none(), repository = ki::data_none();
  ASSERT_EQ(ks_sn_entity_get_variable(session, kCurrentScene, &scene), 0u);
  EXPECT_NE(scene.value.ptr, nullptr) << "the current scene";
  ASSERT_EQ(ks_sn_entity_get_variable(session, 0xC0840Bu, &repository), 0u);
  KtEntityRef *held = nullptr;
  ks_sn_entity_expand(static_cast<_KtEntity *>(repository.value.ptr), ks_sn_mask(KI_ENTITY_TYPE_VIEW), 0, &held);
  std::vector<_KtEntity *> read_views;
  for (KtEntityRef *r = held; r; r = r->next) read_views.push_back(r->entity);
  ks_sn_entity_ref_destroy(held);
  ASSERT_EQ(read_views.size(), 2u) << "the views are found in the session's own repository";
  _KtEntity *side = nullptr;
  for (_KtEntity *v : read_views) {
    KtSessionViewData *data = ks_sn_session_view_data(v);
    ASSERT_NE(data, nullptr);
    EXPECT_NE(ks_sn_session_view_get_child(data, KI_ENTITY_TYPE_VIEW_CONFIG), nullptr) << "each keeps its camera";
    char name[64] = "";
    if (!KI_FAILED(ks_sn_entity_get_name(v, name)) && std::string(ks_sn_string_to_utf8(name)) == "side") side = v;
  }
  ASSERT_NE(side, nullptr);
  for (_KtEntity *v : read_views)
    EXPECT_EQ(ks_sn_session_view_data(v)->session, ks_sn_session_from_entity(session))
        << "a view read with its session belongs to it, not to the session current while it was read";
  ASSERT_EQ(KiSessionViewSetSession(side, session), 0u);
  _data d = ki::data_ptr(recorded.driver);
  ASSERT_EQ(KiEntitySetVariable(side, kDriverVar, &d), 0u);
  EXPECT_EQ(render(side), before_side);
  ks_sn_entity_destroy(back[0], KI_ENTITY_DESTROY_FORCE);
  // The session left with the folder it was put in.
  ks_sn_entity_destroy(folder_entity, KI_ENTITY_DESTROY_FORCE);
  recorded.session = recorded.entity = nullptr;
  views[0] = views[1] = nullptr;
}

}  // namespace
