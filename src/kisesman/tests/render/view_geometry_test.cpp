// A session view's own geometry through its set-geometry action: lists it takes over,
// pre-defined shapes it owns and gives back, primitive entities, the selection, and
// the assignment of entities to the primitives it shows.

#include "ki_scene.h"
#include "ki_material.h"
#include "kigeom.h"
#include "kiiomgr.h"
#include "kipoly.h"
#include "scene_view_test.h"
#include "sessions/sn_session.h"

namespace {

using namespace rendertest;

constexpr KtNat32 kSetGeometry = 0xB08003, kAssign = 0xB08004;
constexpr KtNat32 kOwn = 0x4, kSelection = 0x8;
constexpr KtNat32 kSphereSlot = 13, kMaterialSample = 20, kStudioSample = 21, kStyleSample = 22;

KtPrim *square() {
  const float points[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
  KtNat32 counts[] = {4}, indices[] = {0, 1, 2, 3};
  KtNat32 code = KI_VERT_PROPERTY_WORLD;
  _data value = ki::data_ptr(points);
  return KiPrimitiveCreateMesh(1, nullptr, counts, indices, 1, &code, &value);
}

std::vector<KtPrim *> prims_of(void *ring) {
  std::vector<KtPrim *> out;
  auto *list = static_cast<_pref *>(ring);
  for (_pref *n = list ? list->next : nullptr; n; n = n->next) {
    out.push_back(static_cast<KtPrim *>(n->datum));
    if (n == list) break;
  }
  return out;
}

class SessionViewGeometryTest : public SceneViewTest {
 protected:
  void SetUp() override {
    SceneViewTest::SetUp();
    ASSERT_EQ(ks_sn_mat_initialise(), 0u);
    ASSERT_EQ(ks_sn_mat_update(), 0u);
    e = recorded.entity;
    v = recorded.data;
  }
  void release() override {
    for (KtPrim *p : made) KiPrimitiveDestroy(p);
  }
  void TearDown() override {
    SceneViewTest::TearDown();
    ks_sn_mat_terminate();
  }
  static _data get(_KtEntity *entity, KtNat32 id) {
    _data d = ki::data_none();
    EXPECT_EQ(KiEntityGetVariable(entity, id, &d), 0u);
    return d;
  }
  static KtStatus set(_KtEntity *entity, KtNat32 id, _data d) { return KiEntitySetVariable(entity, id, &d); }
  KtStatus set_geometry(KtNat32 flags, KtNat32 id, void *list) {
    return KiEntityAction(e, kSetGeometry, KtEntityWord{flags}, KtEntityWord{id}, reinterpret_cast<KtEntityWord>(list));
  }
  KtStatus build_lists() { return ks_sn_session_view_update_current_prim_list(v, v->session, nullptr, kSnPartGeometry, nullptr); }
  // A one-node list of a new square the test keeps.
  _pref *square_list() {
    made.push_back(square());
    return KiPrimitiveReferenceCreate(made.back());
  }
  _KtEntity *e = nullptr;
  KtSessionViewData *v = nullptr;
  std::vector<KtPrim *> made;
};

TEST_F(SessionViewGeometryTest, AGivenListBecomesTheOwnGeometryWithAnAutomaticId) {
  _pref *list = square_list();
  ASSERT_EQ(set_geometry(kOwn, 0, list), 0u);
  EXPECT_EQ(v->geometry, list);
  EXPECT_NE(v->geom_id & 0x80000000u, 0u);
  // Another list replaces it and draws the next id; none takes the geometry away.
  const KtNat32 first = v->geom_id;
  ASSERT_EQ(set_geometry(kOwn, 0, square_list()), 0u);
  EXPECT_NE(v->geom_id, first);
  ASSERT_EQ(set_geometry(kOwn, 0, nullptr), 0u);
  EXPECT_EQ(v->geometry, nullptr);
}

TEST_F(SessionViewGeometryTest, APreDefinedShapeBelongsToTheViewUntilTheNextGeometry) {
  ASSERT_EQ(set_geometry(kOwn, kSphereSlot, nullptr), 0u);
  EXPECT_EQ(v->geom_id, kSphereSlot);
  ASSERT_NE(v->predefined_primitive, nullptr);
  EXPECT_EQ(prims_of(v->geometry), std::vector<KtPrim *>{static_cast<KtPrim *>(v->predefined_primitive)});
  // An update's lists hold the shape, installed as the current list, until it goes.
  ASSERT_EQ(build_lists(), 0u);
  ASSERT_EQ(prims_of(v->prim_list.combined), std::vector<KtPrim *>{static_cast<KtPrim *>(v->predefined_primitive)});
  KiPrimitiveListSet(v->prim_list.combined);
  // A list in its place lets the shape go; the list is the view's alone.
  _pref *list = square_list();
  ASSERT_EQ(set_geometry(kOwn, 0, list), 0u);
  EXPECT_EQ(v->predefined_primitive, nullptr);
  EXPECT_EQ(v->predefined_flags, 0u);
  EXPECT_EQ(v->geometry, list);
  EXPECT_EQ(KiPrimitiveListGet(), nullptr);
  ASSERT_EQ(build_lists(), 0u);
  EXPECT_EQ(prims_of(v->prim_list.combined), prims_of(list));
  // A view destroyed while showing a shape destroys the shape once.
  ASSERT_EQ(set_geometry(kOwn, kSphereSlot, nullptr), 0u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
  recorded.entity = nullptr;
}

TEST_F(SessionViewGeometryTest, ASampleWithoutItsIconSceneLeavesTheViewAsItWas) {
  _KtEntity *scene = ks_sn_scene_create("mine", nullptr);
  ASSERT_NE(scene, nullptr);
  ASSERT_EQ(set(e, 0xB08408, ki::data_ptr(scene)), 0u);
  const KtNat32 method = v->std_method.execute;
  for (KtNat32 id : {kMaterialSample, kStudioSample, kStyleSample}) {
    EXPECT_EQ(set_geometry(kOwn, id, nullptr), 0x20000012u) << id;
    EXPECT_EQ(v->geom_id, 0u) << id;
    EXPECT_EQ(v->predefined_primitive, nullptr) << id;
    EXPECT_EQ(v->predefined_flags, 0u) << id;
    EXPECT_EQ(v->std_method.execute, method) << id;
    EXPECT_EQ(ks_sn_session_view_get_child(v, KI_ENTITY_TYPE_SCENE), scene) << id;
  }
}

TEST_F(SessionViewGeometryTest, APrimitiveEntityGivesItsPrimitiveAndItsId) {
  made.push_back(square());
  _KtEntity *entity = KiEntityCreatePrimitive("square", KI_PRIMITIVE_ENTITY_SINGLE, made.back());
  ASSERT_NE(entity, nullptr);
  made.pop_back();  // the entity owns it now
  auto *primitive = static_cast<KtPrim *>(get(entity, 0xA00002).value.ptr);
  ASSERT_EQ(set_geometry(kOwn, 255, entity), 0u);
  EXPECT_EQ(prims_of(v->geometry), std::vector<KtPrim *>{primitive});
  // An entity without an id of its own gets an automatic one.
  _data id = ki::data_none();
  if (KI_FAILED(KiEntityGetVariable(entity, 0xA00005, &id)) || !id.value.nat32)
    EXPECT_NE(v->geom_id & 0x80000000u, 0u);
  else
    EXPECT_EQ(v->geom_id, id.value.nat32);
  EXPECT_EQ(set_geometry(kOwn, 255, nullptr), 0x20000012u);
  ASSERT_EQ(set_geometry(kOwn, 0, nullptr), 0u);
  EXPECT_EQ(KiEntityDestroy(entity), 0u);
}

TEST_F(SessionViewGeometryTest, WithoutTheOwnFlagOnlyTheSelectionIsEdited) {
  const struct {
    KtNat32 flags, id;
    KtStatus status;
  } cases[] = {{0, 0, 0x20000012u}, {kSelection, 5, 0x20000012u}, {kSelection, 254, 0x20000012u}, {kSelection, 0, 0}};
  for (const auto &c : cases) {
    _pref *list = square_list();
    EXPECT_EQ(set_geometry(c.flags, c.id, list), c.status) << c.flags << " " << c.id;
    if (c.status) KiPrimitiveReferenceDestroy(list, 0);
    else EXPECT_EQ(v->selection, list);
  }
  EXPECT_EQ(v->geometry, nullptr);
}

TEST_F(SessionViewGeometryTest, TheSelectionShownAsGeometryIsSwitchedOnAndOff) {
  ASSERT_EQ(set_geometry(kOwn, 254, nullptr), 0u);
  EXPECT_NE(v->view_int_flags & kSnViewShowsSelection, 0u);
  ASSERT_EQ(set_geometry(kOwn, 253, nullptr), 0u);
  EXPECT_EQ(v->view_int_flags & kSnViewShowsSelection, 0u);
  EXPECT_EQ(v->geom_id, 0u);
  // Leaving it is a set of no own geometry, whatever the edit mode and list given.
  for (const KtNat32 mode : {1u, 2u, 3u}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(set_geometry(kOwn, 0, square_list()), 0u);
    ASSERT_NE(v->geometry, nullptr);
    ASSERT_EQ(set_geometry(kOwn, 254, nullptr), 0u);
    _pref *given = square_list();
    ASSERT_EQ(set_geometry(kOwn | mode | kSelection, 253, given), 0u);
    KiPrimitiveReferenceDestroy(given, 0);
    EXPECT_EQ(v->geometry, nullptr);
    EXPECT_NE(v->geom_id & 0x80000000u, 0u) << "the geometry changed: an automatic id";
    EXPECT_EQ(v->view_int_flags & kSnViewShowsSelection, 0u);
  }
}

// The geometry-id variable: 1 to 255 set the geometry as the set-geometry action does.
TEST_F(SessionViewGeometryTest, TheGeometryIdVariableSetsAPreDefinedShapeOrTheSelectionAsGeometry) {
  ASSERT_EQ(set(e, 0xB0800E, ki::data_nat32(kSphereSlot)), 0u);
  EXPECT_EQ(v->geom_id, kSphereSlot);
  ASSERT_NE(v->predefined_primitive, nullptr);
  EXPECT_EQ(prims_of(v->geometry), (std::vector<KtPrim *>{static_cast<KtPrim *>(v->predefined_primitive)}));
  ASSERT_EQ(set(e, 0xB0800E, ki::data_nat32(254)), 0u);
  EXPECT_EQ(get(e, 0xB0800E).value.nat32, 0xFEu);
  ASSERT_EQ(set(e, 0xB0800E, ki::data_nat32(253)), 0u);
  EXPECT_EQ(v->view_int_flags & kSnViewShowsSelection, 0u);
  EXPECT_EQ(v->predefined_primitive, nullptr) << "the shape went";
  EXPECT_EQ(set(e, 0xB0800E, ki::data_nat32(255)), 0x20000012u) << "no primitive entity given";
}

// The selection in force: the session's while the view shows the session's geometry,
// the view's own while it has geometry of its own; the bounds follow the geometry
// without waiting for an update.
TEST_F(SessionViewGeometryTest, TheSelectionAndBoundsVariablesFollowWhatTheViewShows) {
  KtSnSession *s = v->session;
  ASSERT_NE(s, nullptr);
  _pref *session_selection = KiPrimitiveReferenceAppend(square_list(), square_list());
  _pref *held = s->selection;
  s->selection = session_selection;
  EXPECT_EQ(get(e, 0xB00010).value.ptr, session_selection);
  EXPECT_EQ(get(e, 0xB0002E).value.nat32, 2u);
  _pref *own = square_list();
  ASSERT_EQ(set_geometry(kOwn, 0, own), 0u);
  EXPECT_EQ(get(e, 0xB00010).value.ptr, nullptr) << "the view's own, empty";
  EXPECT_EQ(get(e, 0xB0002E).value.nat32, 0u);
  const _data bounds = get(e, 0xB0800C);
  EXPECT_EQ(bounds.type, KtType{KI_TYPE_BOUNDS});
  EXPECT_EQ(std::vector<KtFloat>(bounds.value.floats, bounds.value.floats + 6),
            (std::vector<KtFloat>{0, 1, 0, 1, 0, 0})) << "the square's";
  ASSERT_EQ(set_geometry(kOwn, 0, nullptr), 0u);
  s->selection = held;
  KiPrimitiveReferenceDestroy(session_selection, 0);
}

TEST_F(SessionViewGeometryTest, AnAssignedMaterialGoesToEveryPrimitiveOfTheOwnGeometry) {
  _KtEntity *material = ks_sn_material_create("red", KiMaterialCreate());
  ASSERT_NE(material, nullptr);
  _pref *list = KiPrimitiveReferenceAppend(square_list(), square_list());
  // Nothing shown and nothing selected: nothing to assign to.
  EXPECT_EQ(KiEntityAction(e, kAssign, KtEntityWord{KI_ENTITY_TYPE_MATERIAL}, reinterpret_cast<KtEntityWord>(material),
                           KtEntityWord{4}),
            0u);
  ASSERT_EQ(set_geometry(kOwn, 0, list), 0u);
  ASSERT_EQ(KiEntityAction(e, kAssign, KtEntityWord{KI_ENTITY_TYPE_MATERIAL}, reinterpret_cast<KtEntityWord>(material),
                           KtEntityWord{4}),
            0u);
  for (KtPrim *p : prims_of(v->geometry)) EXPECT_EQ(KiPrimitiveGetEntity(p, KI_ENTITY_TYPE_MATERIAL), material);
  // No entity and no current one of the class in the session.
  EXPECT_EQ(KiEntityAction(e, kAssign, KtEntityWord{KI_ENTITY_TYPE_MATERIAL}, KtEntityWord{0}, KtEntityWord{4}),
            0x20000012u);
  ASSERT_EQ(set_geometry(kOwn, 0, nullptr), 0u);
  for (KtPrim *p : made) KiPrimitiveSetEntity(p, KI_ENTITY_TYPE_MATERIAL, nullptr);
  EXPECT_EQ(KiEntityDestroy(material), 0u);
}

}  // namespace

namespace {

TEST_F(SessionViewGeometryTest, WithAssignToCurrentTheSessionsMaterialTakesTheContentInstead) {
  _KtEntity *current = ks_sn_material_create("current", KiMaterialCreate());
  _KtEntity *given = ks_sn_material_create("given", KiMaterialCreate());
  ASSERT_TRUE(current && given);
  ASSERT_EQ(sn_session_set_current_entity(v->session, KI_ENTITY_TYPE_MATERIAL, current) & KI_STATUS_FAIL, 0u);
  v->session->flags |= kSnSessAssignCurrent;
  // What the session has selected would get the material without the flag.
  _pref *selected = square_list();
  _pref *held = v->session->selection;
  v->session->selection = selected;
  auto assign = [&](_KtEntity *entity) {
    return KiEntityAction(e, kAssign, KtEntityWord{KI_ENTITY_TYPE_MATERIAL}, reinterpret_cast<KtEntityWord>(entity),
                          KtEntityWord{0});
  };
  EXPECT_EQ(assign(nullptr), 0x20000012u);
  EXPECT_EQ(assign(given) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiPrimitiveGetEntity(made.back(), KI_ENTITY_TYPE_MATERIAL), nullptr) << "no primitive is touched";
  v->session->flags &= ~kSnSessAssignCurrent;
  EXPECT_EQ(assign(given), 0u);
  EXPECT_EQ(KiPrimitiveGetEntity(made.back(), KI_ENTITY_TYPE_MATERIAL), given);
  KiPrimitiveSetEntity(made.back(), KI_ENTITY_TYPE_MATERIAL, nullptr);
  v->session->selection = held;
  KiPrimitiveReferenceDestroy(selected, 0);
  EXPECT_EQ(KiEntityDestroy(given), 0u);
  sn_session_set_current_entity(v->session, KI_ENTITY_TYPE_MATERIAL, nullptr);
  EXPECT_EQ(KiEntityDestroy(current), 0u);
}

}  // namespace


namespace {

// A primitive in an object stream of its own; read back, it names its entities by
// their paths until an update looks them up.
KtStatus write_primitive(KtPrim *p, const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return KI_STATUS_FAIL;
  KtStatus st = KiObjectOpen(f, KI_OBJECT_OPEN_WRITE);
  st |= KiPrimitiveWrite(p, f);
  st |= KiObjectClose(f);
  std::fclose(f);
  return st;
}

KtPrim *read_primitive(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return nullptr;
  KtPrim *back = nullptr;
  if (!KI_FAILED(KiObjectOpen(f, KI_OBJECT_OPEN_READ))) {
    back = KiPrimitiveRead(f);
    KiObjectClose(f);
  }
  std::fclose(f);
  return back;
}

// A primitive read back from the stream of a session that is gone names its material
// by a path below that session's name. The view that shows it finds the path below
// its own session, whose material stands at the same place, and not below the session
// made last, which has one there too.
TEST_F(SessionViewGeometryTest, APathReadBackIsFoundBelowTheSessionOfTheViewShowingIt) {
  KiInstallModule(KiEntryIOManager);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  _data mode = ki::data_nat32(KI_OBJECT_MODE_STREAMS);
  mode.type = KI_TYPE_ENUM;
  ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_MODE, &mode), 0u);
  sntest::Folder folder;
  const std::string file = folder.path + "/primitive";
  KtMaterial *shown = KiMaterialCreate();
  // Each session holds a material "brick" in its material repository.
  auto with_brick = [](const char *name, KtMaterial *m, _KtEntity **brick) {
    _KtEntity *session = ks_sn_session_create(name, nullptr);
    *brick = ks_sn_material_create("brick", m);
    EXPECT_EQ(ks_sn_entity_exchange(*brick, session, nullptr, 0x30000), 0u);
    return session;
  };
  _KtEntity *brick = nullptr, *mine = nullptr, *theirs = nullptr;
  _KtEntity *writer = with_brick("T", KiMaterialCreate(), &brick);
  made.push_back(square());
  ASSERT_EQ(KiPrimitiveSetEntity(made.back(), KI_ENTITY_TYPE_MATERIAL, brick), 0u);
  ASSERT_EQ(write_primitive(made.back(), file), 0u);
  ASSERT_EQ(KiPrimitiveSetEntity(made.back(), KI_ENTITY_TYPE_MATERIAL, nullptr), 0u);
  ASSERT_EQ(ks_sn_entity_destroy(writer, KI_ENTITY_DESTROY_FORCE), 0u);
  KtPrim *back = read_primitive(file);
  ASSERT_NE(back, nullptr);
  made.push_back(back);
  _KtEntity *reader = with_brick("U", shown, &mine);
  _KtEntity *later = with_brick("W", KiMaterialCreate(), &theirs);
  _KtEntity *view = KiEntityCreateSessionView("reader's view", reader, nullptr, nullptr, nullptr);
  ASSERT_NE(view, nullptr);
  KtSessionViewData *rv = ks_sn_session_view_data(view);
  _data d = ki::data_ptr(recorded.driver);
  ASSERT_EQ(KiEntitySetVariable(view, 0xB08017, &d), 0u);
  KtView camera = KiViewCreate();
  ASSERT_NE(camera, nullptr);
  const KtPoint from{0.5f, 0.5f, 10}, to{0.5f, 0.5f, 0};
  const KtVector up{0, 1, 0};
  ASSERT_EQ(KiViewSetPinhole(camera, &from, &to, &up, KI_VIEW_PROJECTION_ORTHOGRAPHIC, 2.0f), 0u);
  rv->view_copy = camera;
  rv->width = rv->height = kSize;
  rv->geometry = KiPrimitiveListCreate(1, &back);
  rv->geom_id = 256;
  ASSERT_EQ(ks_sn_render_method_assign_execute(&rv->std_method, 0xC0001u), 0u);
  EXPECT_EQ(KiEntityAction(view, 0xB00001u, KtEntityWord{0}), 0u);
  EXPECT_EQ(KiPrimitiveGetMaterial(back), shown);
  EXPECT_EQ(KiPrimitiveGetEntity(back, KI_ENTITY_TYPE_MATERIAL), mine);
  EXPECT_NE(KiPrimitiveGetEntity(back, KI_ENTITY_TYPE_MATERIAL), theirs);
  EXPECT_EQ(KiEntityDestroy(view), 0u);
  KiPrimitiveDestroy(back);
  made.pop_back();
  EXPECT_EQ(ks_sn_entity_destroy(later, KI_ENTITY_DESTROY_FORCE), 0u);
  EXPECT_EQ(ks_sn_entity_destroy(reader, KI_ENTITY_DESTROY_FORCE), 0u);
}

}  // namespace
