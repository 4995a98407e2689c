// Sessions: names and the current session, the places a session keeps entities in,
// current entities and the scene, variables, controls and call-backs that follow the
// current session, scales and axes, geometry lists, ids and bounds.

#include <map>

#include "ki_sesman.h"
#include "kiview.h"
#include "kiksaio.h"
#include "la_internal.h"
#include "scene_test.h"
#include "sn_archive_entity.h"
#include "scene/sn_primitive.h"
#include "sessions/sn_appl.h"
#include "sessions/sn_session.h"
#include "archive_test.h"
#include "sn_test.h"
#include "entities/sn_dir.h"
#include "entities/sn_tree.h"

namespace {

using namespace sntest;

// One notification 205, 210, 211 or 215 with its arguments.
struct Change {
  KtNat32 message;
  KtNat32 id = 0;
  const void *a = nullptr, *b = nullptr, *c = nullptr;
  KtDouble from = 0, to = 0;
};
std::vector<Change> g_changes;
KtInt32 g_answer = 0;

KtInt32 change_handler(_KtEntity *, KtNat32, KtNat32 message, const char *, _data *, va_list args) {
  Change c{message};
  switch (message) {
    case 205:
      c.id = va_arg(args, KtNat32);
      c.a = va_arg(args, const void *);
      c.b = va_arg(args, const void *);
      c.c = va_arg(args, const void *);
      break;
    case 210:
      c.a = va_arg(args, const void *);
      c.b = va_arg(args, const void *);
      break;
    case 211:
    case 215:
      c.a = va_arg(args, const void *);
      c.from = va_arg(args, KtDouble);
      c.to = va_arg(args, KtDouble);
      break;
    case 208: break;
    default: return 0;
  }
  g_changes.push_back(c);
  return message == 208 ? g_answer : 0;
}

std::vector<Change> changes(KtNat32 message) {
  std::vector<Change> out;
  for (const Change &c : g_changes)
    if (c.message == message) out.push_back(c);
  return out;
}

// A scene class: children kept per scene, one of each class; a child of a class the
// scene holds replaces the one there.
std::map<_KtEntity *, std::vector<_KtEntity *>> g_scene_children;

KtInt32 scene_exchange(_KtEntity *scene, void *, _KtEntity *child, _KtEntity *, KtNat32 mode) {
  if (mode & KI_CONTAINER_TEST) return 0;
  auto &held = g_scene_children[scene];
  if (mode & KI_CONTAINER_REMOVE) {
    held.erase(std::remove(held.begin(), held.end(), child), held.end());
    return 0;
  }
  const KtNat32 type = ks_sn_entity_get_type(child, nullptr);
  for (_KtEntity *&e : held)
    if (ks_sn_entity_get_type(e, nullptr) == type) {
      _KtEntity *old = e;
      e = child;
      old->parent = nullptr;
      ks_sn_entity_destroy(old, KI_ENTITY_DESTROY_RELAXED);
      return 0;
    }
  held.push_back(child);
  return 0;
}

KtInt32 scene_expand(_KtEntity *scene, void *, _KtMask mask, KtNat32 flags, KtEntityRef **list) {
  KtInt32 n = 0;
  auto &held = g_scene_children[scene];
  for (size_t i = held.size(); i-- > 0;) ks_sn_entity_expand_prepend(list, held[i], mask, flags, &n);
  return n;
}

KtFreeList g_scene_list = nullptr;

KtStatus scene_destroy(_KtEntity *scene, void *record, KtNat32 flags) {
  if (record && record != &g_scene_children) KiFreeListDeallocate(g_scene_list, record);
  std::vector<_KtEntity *> held = g_scene_children[scene];
  g_scene_children.erase(scene);
  for (_KtEntity *e : held) {
    e->parent = nullptr;
    ks_sn_entity_destroy(e, flags | KI_ENTITY_DESTROY_RELAXED);
  }
  return 0;
}

KtEntityClass *make_scene_class() {
  KtEntityClass *c = ks_sn_entity_class_create("scene", KI_ENTITY_TYPE_SCENE);
  if (!c) return nullptr;
  c->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(scene_destroy);
  c->callbacks[KI_ENTITY_CB_EXCHANGE] = ki::as_func(scene_exchange);
  c->callbacks[KI_ENTITY_CB_EXPAND] = ki::as_func(scene_expand);
  c->data_free_list = g_scene_list = KiFreeListCreate(0x170FF1u, sizeof(void *));
  return c;
}

// Controls and call-backs of other modules: module 40 with one control and one
// call-back, module 23 with keys 49 and 50, module 2 with the length scale and units.
KtStatus first_function() { return 1; }
KtStatus second_function() { return 2; }

struct Modules {
  explicit Modules(bool fake_geometry) {
    kitest::FakeModule &other = kitest::make_fake(40, "kiother");
    other.controls[kKey] = ki::data_nat32(5);
    other.controls[kPointerKey] = ki::data_ptr(nullptr);
    other.callbacks[kCallBack] = ki::as_func(first_function);
    kitest::FakeModule &sesman = kitest::make_fake(23, "kisesman");
    sesman.controls[0x170031u] = ki::data_nat32(0);
    sesman.controls[0x170032u] = ki::data_nat32(0);
    KiInstallModule(other.entry());
    KiInstallModule(sesman.entry());
    if (fake_geometry) {
      kitest::FakeModule &geometry = kitest::make_fake(2, "kigeom");
      geometry.controls[KI_CONTROL_UNITS_SCALE] = ki::data_float(1.0f);
      geometry.controls[KI_CONTROL_UNITS] = ki::data_none();
      geometry.controls[KI_CONTROL_DISPLAY_UNITS] = ki::data_none();
      geometry.controls[KI_CONTROL_DISPLAY_UNITS].type = KI_TYPE_ENUM;
      KiInstallModule(geometry.entry());
    }
    status = KiSystemStart();
  }
  static constexpr KtNat32 kKey = 0x280001u, kCallBack = 0x280002u, kPointerKey = 0x280003u;
  KtStatus status = 0;
};

// A kernel (with the fake length-scale module, or the geometry modules themselves),
// the fake modules and the session manager's units.
template <typename K, bool kFakeGeometry> class SessionFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(units.status, 0u);
    ASSERT_EQ(modules.status, 0u);
    scene_class = make_scene_class();
    ASSERT_NE(scene_class, nullptr);
    studio_class = Leaf::make("light studio", KI_ENTITY_TYPE_LIGHT_STUDIO);
    material_class = Leaf::make("material", KI_ENTITY_TYPE_MATERIAL);
    g_changes.clear();
    g_scene_children.clear();
    g_answer = 0;
    previous = ks_sn_notify_get_handler(nullptr);
    ks_sn_notify_set_handler(nullptr, change_handler);
  }
  void TearDown() override {
    ks_sn_notify_set_handler(nullptr, previous);
  }

  KtSnSession *make(const char *name = nullptr) {
    _KtEntity *e = ks_sn_session_create(name ? ks_sn_ascii_convert(name) : nullptr, nullptr);
    return e ? ks_sn_session_from_entity(e) : nullptr;
  }
  static KtStatus get(KtSnSession *s, KtNat32 id, _data *v) { return ks_sn_entity_get_variable(s->entity, id, v); }
  static KtStatus set(KtSnSession *s, KtNat32 id, _data v) { return ks_sn_entity_set_variable(s->entity, id, &v); }
  static _KtEntity *entity_var(KtSnSession *s, KtNat32 id) {
    _data v = ki::data_none();
    return get(s, id, &v) == 0 ? static_cast<_KtEntity *>(v.value.ptr) : nullptr;
  }
  static KtStatus action(KtSnSession *s, KtNat32 id, std::initializer_list<KtEntityWord> words) {
    std::vector<KtEntityWord> args(words);
    args.resize(6);
    return ks_sn_entity_action(s->entity, id, args.data());
  }
  static KtNat32 control(KtNat32 key) {
    _data v = ki::data_none();
    KiControlGet(key, &v);
    return v.value.nat32;
  }

  K kernel;
  Modules modules{kFakeGeometry};
  Units units;
  KtEntityClass *scene_class = nullptr, *studio_class = nullptr, *material_class = nullptr;
  KtNotifyHandler previous = nullptr;
};

using SessionTest = SessionFixture<Kernel, true>;
using SessionGeometryTest = SessionFixture<scenetest::GeometryKernel, false>;

TEST_F(SessionTest, UntitledSessionsAreNumberedAndTheFirstIsCurrent) {
  KtSnSession *first = make();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(name_of(first->entity), "Untitled [0]");
  EXPECT_TRUE(first->flags & kSnSessUntitled);
  EXPECT_EQ(first->file_name, nullptr);
  EXPECT_EQ(ks_sn_session_current(), first->entity);
  ASSERT_NE(first->root_directory, nullptr);
  EXPECT_EQ(ks_sn_entity_get_parent(first->root_directory), first->entity);
  ASSERT_NE(first->scene_slot, nullptr);
  EXPECT_EQ(sn_type_of(first->scene_slot), KI_ENTITY_TYPE_SCENE);
  EXPECT_EQ(entity_var(first, 0xC00800u + KI_ENTITY_TYPE_SCENE), first->scene_slot);
  ASSERT_NE(first->user_directory, nullptr);

  KtSnSession *second = make();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(name_of(second->entity), "Untitled [1]");
  EXPECT_EQ(ks_sn_session_current(), first->entity);  // a later one does not take over
  KtSnSession *named = make("plan");
  ASSERT_NE(named, nullptr);
  EXPECT_FALSE(named->flags & kSnSessUntitled);
  EXPECT_EQ(ks_sn_session_lookup(ks_sn_ascii_convert("plan")), named->entity);
  EXPECT_EQ(ks_sn_session_lookup(ks_sn_ascii_convert("Untitled [1]")), second->entity);
  EXPECT_EQ(ks_sn_session_lookup(ks_sn_ascii_convert("none")), nullptr);
  // Newest first.
  EXPECT_EQ(*static_cast<KtSnSession **>(ks_sn_variable_array_at(&ks_sn_module()->sessions.all, 0)), named);

  // Destroying the current session leaves none current.
  ASSERT_EQ(ks_sn_entity_destroy(first->entity, KI_ENTITY_DESTROY_RELAXED), 0u);
  EXPECT_EQ(ks_sn_session_current(), nullptr);
  EXPECT_EQ(ks_sn_session_lookup(ks_sn_ascii_convert("Untitled [0]")), nullptr);
}

TEST_F(SessionTest, SettingTheCurrentSessionThroughTheInterface) {
  KtSnSession *a = make("a");
  KtSnSession *b = make("b");
  ASSERT_TRUE(a && b);
  g_changes.clear();
  EXPECT_EQ(KiSessionSet(a->entity), 0u);  // already current: nothing
  EXPECT_TRUE(changes(210).empty());
  EXPECT_EQ(KiSessionSet(reinterpret_cast<_KtEntity *>(uintptr_t{1})), kSnBad);
  EXPECT_EQ(KiSessionSet(a->root_directory), kSnBad);
  EXPECT_EQ(KiSessionGet(), a->entity);
  EXPECT_EQ(KiSessionSet(b->entity), 0u);
  EXPECT_EQ(KiSessionGet(), b->entity);
  ASSERT_EQ(changes(210).size(), 1u);
  EXPECT_EQ(changes(210)[0].a, a->entity);
  EXPECT_EQ(changes(210)[0].b, b->entity);
  // The internal switch notifies even for the current session.
  EXPECT_EQ(ks_sn_session_set(b->entity), 0u);
  EXPECT_EQ(changes(210).size(), 2u);
  // What differs between the sessions is reported; the new one's repository of a
  // type the old one had is made.
  _KtEntity *materials_b = entity_var(b, 0xC00400u + KI_ENTITY_TYPE_MATERIAL);
  ASSERT_NE(materials_b, nullptr);
  ASSERT_EQ(sn_session_get_repository(a, KI_ENTITY_TYPE_RENDER_STYLE, false), nullptr);
  _KtEntity *styles_b = entity_var(b, 0xC00400u + KI_ENTITY_TYPE_RENDER_STYLE);
  g_changes.clear();
  EXPECT_EQ(KiSessionSet(a->entity), 0u);
  bool materials = false, styles = false, scene = false;
  for (const Change &c : changes(205)) {
    materials |= c.id == 0xC08403u && c.b == materials_b && c.c != nullptr && c.c != materials_b;
    styles |= c.id == 0xC08411u && c.b == styles_b && c.c == sn_session_get_repository(a, 17, false);
    scene |= c.id == 0xC08808u && c.b == b->scene_slot && c.c == a->scene_slot;
  }
  EXPECT_TRUE(materials);
  EXPECT_TRUE(styles);
  EXPECT_TRUE(scene);
  // The repositories are told by type in the order the old session's assigned, its
  // created, then the new session's tables hold them.
  _KtEntity *studios = dir("studios", root());
  ASSERT_EQ(set(a, 0xC08400u + KI_ENTITY_TYPE_LIGHT_STUDIO, ki::data_ptr(studios)), 0u);
  _KtEntity *mine = dir("mine", root());
  ASSERT_EQ(set(b, 0xC08400u + KI_ENTITY_TYPE_SCENE, ki::data_ptr(mine)), 0u);
  g_changes.clear();
  EXPECT_EQ(KiSessionSet(b->entity), 0u);
  std::vector<KtNat32> repositories;
  for (const Change &c : changes(205))
    if ((c.id & ~0x3FFu) == 0xC08400u) repositories.push_back(c.id & 0x3FFu);
  ASSERT_GE(repositories.size(), 4u);
  EXPECT_EQ(repositories[0], KtNat32{KI_ENTITY_TYPE_LIGHT_STUDIO});
  EXPECT_EQ(repositories.back(), KtNat32{KI_ENTITY_TYPE_SCENE});
  EXPECT_EQ(KiSessionSet(nullptr), 0u);
  EXPECT_EQ(KiSessionGet(), nullptr);
}

TEST_F(SessionTest, RepositoriesAreMadeOnDemandUnderTheRootDirectory) {
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  const KtNat32 materials = 0xC00400u + KI_ENTITY_TYPE_MATERIAL;
  EXPECT_EQ(ks_sn_entity_get_variable(s->entity, materials | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  _KtEntity *repository = entity_var(s, materials);
  ASSERT_NE(repository, nullptr);
  EXPECT_EQ(sn_type_of(repository), KI_ENTITY_TYPE_DIRECTORY);
  EXPECT_EQ(ks_sn_entity_get_parent(repository), s->root_directory);
  EXPECT_EQ(entity_var(s, materials), repository);  // made once
  EXPECT_EQ(ks_sn_find_entity_from_type(s->root_directory, KI_ENTITY_TYPE_MATERIAL), repository);
  // The root directory stays read-only for others.
  _KtEntity *stranger = dir("stranger");
  EXPECT_NE(ks_sn_entity_exchange(stranger, s->root_directory, nullptr, EXCHANGE_ATTACH), 0u);
  ks_sn_entity_destroy(stranger, KI_ENTITY_DESTROY_RELAXED);
  // A material given to the session lands in its repository.
  _KtEntity *m = leaf(material_class, "brick");
  ASSERT_EQ(ks_sn_entity_exchange(m, s->entity, nullptr, EXCHANGE_ATTACH), 0u);
  EXPECT_EQ(ks_sn_entity_get_parent(m), repository);
  KtEntityRef *list = nullptr;
  ASSERT_EQ(ks_sn_session_get_repository_entities(s, KI_ENTITY_TYPE_MATERIAL, &list), 0u);
  EXPECT_EQ(take(list), std::vector<_KtEntity *>{m});
  // Pre-defined repositories are read-only variables; without an archive there are none.
  _data v = ki::data_ptr(repository);
  EXPECT_EQ(ks_sn_entity_set_variable(s->entity, 0xC08C00u + KI_ENTITY_TYPE_MATERIAL, &v), 2u);
  EXPECT_EQ(entity_var(s, 0xC00C00u + KI_ENTITY_TYPE_MATERIAL), nullptr);
}

TEST_F(SessionTest, AssigningARepositoryAsksToMoveWhatTheMadeOneHolds) {
  struct Case {
    KtInt32 answer;
    bool moved;
  };
  for (const Case c : {Case{KI_ANSWER_YES, true}, Case{KI_ANSWER_NO, false}}) {
    KtSnSession *s = make();
    ASSERT_NE(s, nullptr);
    _KtEntity *made = entity_var(s, 0xC00400u + KI_ENTITY_TYPE_MATERIAL);
    _KtEntity *m = leaf(material_class, "brick");
    ASSERT_EQ(ks_sn_entity_exchange(m, made, nullptr, EXCHANGE_ATTACH), 0u);
    _KtEntity *mine = dir("mine", root());
    g_answer = c.answer;
    g_changes.clear();
    ASSERT_EQ(set(s, 0xC08400u + KI_ENTITY_TYPE_MATERIAL, ki::data_ptr(mine)), 0u) << c.answer;
    EXPECT_EQ(changes(208).size(), 1u);
    EXPECT_EQ(ks_sn_entity_get_parent(m) == mine, c.moved) << c.answer;
    if (!c.moved) {
      EXPECT_FALSE(sn_handle_is_live(m) && !sn_destroyed(m));
    }
    EXPECT_EQ(entity_var(s, 0xC00400u + KI_ENTITY_TYPE_MATERIAL), mine);
    ASSERT_EQ(changes(205).size(), 1u);
    EXPECT_EQ(changes(205)[0].id, 0xC08400u + KI_ENTITY_TYPE_MATERIAL);
    EXPECT_EQ(changes(205)[0].a, s->entity);
    EXPECT_EQ(changes(205)[0].b, made);
    EXPECT_EQ(changes(205)[0].c, mine);
    ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
    ks_sn_entity_destroy(mine, KI_ENTITY_DESTROY_RELAXED);
  }
}

TEST_F(SessionTest, CurrentEntitiesOfSceneTypesGoIntoTheScene) {
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  _KtEntity *scene = s->scene_slot;
  _KtEntity *studio = leaf(studio_class, "studio", root());
  const KtNat32 current_studio = 0xC08800u + KI_ENTITY_TYPE_LIGHT_STUDIO;
  g_changes.clear();
  // Another class is refused and changes nothing.
  _KtEntity *m = leaf(material_class, "brick", root());
  EXPECT_EQ(set(s, current_studio, ki::data_ptr(m)), kSnBad);
  EXPECT_EQ(set(s, current_studio, ki::data_int32(3)), kSnBad);  // not an entity
  EXPECT_TRUE(changes(205).empty());
  ASSERT_EQ(set(s, current_studio, ki::data_ptr(studio)), 0u);
  EXPECT_EQ(entity_var(s, 0xC00800u + KI_ENTITY_TYPE_LIGHT_STUDIO), studio);
  ASSERT_EQ(changes(205).size(), 1u);
  EXPECT_EQ(changes(205)[0].id, current_studio);
  EXPECT_EQ(changes(205)[0].a, s->entity);
  EXPECT_EQ(changes(205)[0].b, nullptr);
  EXPECT_EQ(changes(205)[0].c, studio);
  // The scene holds it now (as a reference to it).
  ASSERT_EQ(g_scene_children[scene].size(), 1u);
  EXPECT_EQ(ks_sn_entity_get_type(g_scene_children[scene][0], nullptr), KI_ENTITY_TYPE_LIGHT_STUDIO);
  // The same again changes nothing.
  g_changes.clear();
  EXPECT_EQ(set(s, current_studio, ki::data_ptr(studio)), 0u);
  EXPECT_TRUE(changes(205).empty());
  // None destroys the scene's entity of the type, and the walk of its removal makes
  // the session's current one none.
  ASSERT_EQ(set(s, current_studio, ki::data_ptr(nullptr)), 0u);
  EXPECT_TRUE(g_scene_children[scene].empty());
  // Writing the id without a type takes the type from the entity.
  ASSERT_EQ(set(s, 0xC08800u, ki::data_ptr(m)), 0u);
  EXPECT_EQ(entity_var(s, 0xC00800u + KI_ENTITY_TYPE_MATERIAL), m);
  // A destroyed current entity is current no more.
  ks_sn_entity_destroy(m, KI_ENTITY_DESTROY_RELAXED);
  EXPECT_EQ(entity_var(s, 0xC00800u + KI_ENTITY_TYPE_MATERIAL), nullptr);
}

TEST_F(SessionTest, ANewSceneChosenByVariableIsReferencedAndItsChildrenBecomeCurrent) {
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  _KtEntity *other = ks_sn_entity_create(ks_sn_ascii_convert("other"), scene_class, &g_scene_children);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(other, root(), nullptr, EXCHANGE_ATTACH), 0u);
  _KtEntity *studio = leaf(studio_class, "lights");
  ASSERT_EQ(ks_sn_entity_exchange(studio, other, nullptr, EXCHANGE_ATTACH), 0u);
  ASSERT_EQ(set(s, 0xC08800u + KI_ENTITY_TYPE_SCENE, ki::data_ptr(other)), 0u);
  EXPECT_EQ(entity_var(s, 0xC00800u + KI_ENTITY_TYPE_SCENE), other);
  ASSERT_NE(s->scene_slot, nullptr);
  EXPECT_EQ(sn_type_of(s->scene_slot), KI_ENTITY_TYPE_REFERENCE);
  EXPECT_EQ(sn_entity_follow_to_end(s->scene_slot), other);
  EXPECT_EQ(entity_var(s, 0xC00800u + KI_ENTITY_TYPE_LIGHT_STUDIO), studio);
  EXPECT_EQ(entity_var(s, 0xC00800u + KI_ENTITY_TYPE_SCENERY), nullptr);
  // A child added to the current scene becomes current; removed, none.
  _KtEntity *second = leaf(studio_class, "more lights");
  ASSERT_EQ(ks_sn_entity_exchange(second, other, nullptr, EXCHANGE_ATTACH), 0u);
  EXPECT_EQ(entity_var(s, 0xC00800u + KI_ENTITY_TYPE_LIGHT_STUDIO), second);
  ASSERT_EQ(ks_sn_entity_exchange(second, nullptr, nullptr, EXCHANGE_DETACH), 0u);
  EXPECT_EQ(entity_var(s, 0xC00800u + KI_ENTITY_TYPE_LIGHT_STUDIO), nullptr);
  ks_sn_entity_destroy(second, KI_ENTITY_DESTROY_RELAXED);
  // Destroying the current scene leaves none.
  ks_sn_entity_destroy(other, KI_ENTITY_DESTROY_RELAXED);
  EXPECT_EQ(entity_var(s, 0xC00800u + KI_ENTITY_TYPE_SCENE), nullptr);
}

TEST_F(SessionTest, VariablesCheckTheirTypesAndKeepTheirValues) {
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  struct Bad {
    KtNat32 id;
    _data value;
  };
  const Bad bad[] = {{0xC08001u, ki::data_int32(1)},  {0xC0800Eu, ki::data_int32(1)},
                     {0xC08011u, ki::data_int32(1)},  {0xC0C00Bu, ki::data_nat32(1)},
                     {0xC08015u, ki::data_ptr(nullptr)}, {0xC0801Eu, ki::data_nat32(1)}};
  for (const Bad &b : bad) EXPECT_EQ(set(s, b.id, b.value), kSnBad) << std::hex << b.id;
  EXPECT_EQ(set(s, 0xC08FFFu & 0xC083FFu, ki::data_nat32(1)), 2u);  // unknown
  _data v = ki::data_none();
  EXPECT_EQ(get(s, 0xC003FFu, &v), 2u);
  EXPECT_EQ(ks_sn_entity_set_variable(s->entity, 0xC08001u | KI_ENTITY_VAR_QUERY, nullptr), 0u);
  // The file name: a copy each way; empty is refused.
  EXPECT_EQ(set(s, 0xC08001u, ki::data_string(ks_sn_ascii_convert(""))), kSnBad);
  ASSERT_EQ(set(s, 0xC08001u, ki::data_string(ks_sn_ascii_convert("/tmp/plan.ksa"))), 0u);
  ASSERT_EQ(get(s, 0xC08001u, &v), 0u);
  ASSERT_NE(v.value.string, s->file_name);
  EXPECT_STREQ(ks_sn_string_to_utf8(v.value.string), "/tmp/plan.ksa");
  ks_sn_string_functions()->dealloc(v.value.string);
  // The user's bits only.
  ASSERT_EQ(set(s, 0xC0C00Bu, ki::data_bits(0xFFFFFFFFu)), 0u);
  EXPECT_EQ(s->flags, kSnSessUntitled | kSnSessUserBits);
  ASSERT_EQ(get(s, 0xC0C00Bu, &v), 0u);
  EXPECT_EQ(v.value.bits, kSnSessUserBits);
  // Tone modes above 2 are ignored.
  _data tone = ki::data_none();
  tone.type = KI_TYPE_ENUM;
  tone.value.enumeration = 2;
  ASSERT_EQ(set(s, 0xC08010u, tone), 0u);
  tone.value.enumeration = 3;
  EXPECT_EQ(set(s, 0xC08010u, tone), 0u);
  ASSERT_EQ(get(s, 0xC08010u, &v), 0u);
  EXPECT_EQ(v.value.enumeration, 2u);
  // The selected entity is held through a reference; none drops it.
  _KtEntity *m = leaf(material_class, "chosen", root());
  ASSERT_EQ(set(s, 0xC0801Eu, ki::data_ptr(m)), 0u);
  EXPECT_EQ(entity_var(s, 0xC0801Eu), m);
  ASSERT_NE(s->selected_entity_ref, nullptr);
  EXPECT_EQ(name_of(s->selected_entity_ref), "$ Session Selected-Entity");
  ASSERT_EQ(set(s, 0xC0801Eu, ki::data_ptr(nullptr)), 0u);
  EXPECT_EQ(s->selected_entity_ref, nullptr);
  EXPECT_EQ(entity_var(s, 0xC0801Eu), nullptr);
  // Sessions are not copied.
  EXPECT_EQ(ks_sn_entity_copy(s->entity, nullptr, 0), nullptr);
}

// A session's own handler hears of its wrongly typed values, current or not; its
// actions record their arguments under the journal bit.
std::vector<std::string> g_own_texts;
KtInt32 own_handler(_KtEntity *, KtNat32, KtNat32, const char *text, _data *, va_list) {
  if (text) g_own_texts.emplace_back(text);
  return 0;
}

TEST_F(SessionTest, ABadTypeIsToldToTheSessionsOwnHandlerAndActionsAreJournalled) {
  KtSnSession *current = make("current");
  KtSnSession *other = make("other");
  ASSERT_TRUE(current && other);
  ASSERT_EQ(ks_sn_session_set(current->entity), 0u);
  ASSERT_EQ(set(other, 0xC08014u, ki::data_func(own_handler)), 0u);
  g_own_texts.clear();
  EXPECT_EQ(set(other, 0xC0800Eu, ki::data_int32(1)), kSnBad);
  ASSERT_EQ(g_own_texts.size(), 1u);
  EXPECT_EQ(g_own_texts[0], "KiEntitySetVariable(): Bad type (1) expected 2 for variable 0xc0800e\n");
  auto act = reinterpret_cast<KtEntityActionFunc>(other->entity->item->entity_class->callbacks[KI_ENTITY_CB_ACTION]);
  ASSERT_NE(act, nullptr);
  KtEntityWord args[6] = {0x2, 0, 0, 0, 0, 0};
  JournalCapture capture;
  const std::string text = capture.record("KiEntityAction", [&] {
    EXPECT_EQ(act(other->entity, other, 0xC08001u | KI_ENTITY_VAR_JOURNAL | KI_ENTITY_VAR_QUERY, args), 0u);
  });
  EXPECT_NE(text.find("KiEntityAction 0x00000002"), std::string::npos) << text;
}

TEST_F(SessionTest, ControlsAndCallBacksFollowTheCurrentSession) {
  KtSnSession *a = make("a");
  KtSnSession *b = make("b");
  ASSERT_TRUE(a && b);
  constexpr KtNat32 key = Modules::kKey;
  _data v = ki::data_nat32(9);
  ASSERT_EQ(action(a, 0xC08003u, {key, reinterpret_cast<KtEntityWord>(&v)}), 0u);
  EXPECT_EQ(control(key), 9u);  // a is current: set globally too
  ASSERT_EQ(ks_sn_session_set(b->entity), 0u);
  EXPECT_EQ(control(key), 5u);  // back to the value before any session changed it
  ASSERT_EQ(ks_sn_session_set(a->entity), 0u);
  EXPECT_EQ(control(key), 9u);
  // A session that is not current keeps its value for later.
  _data w = ki::data_nat32(11);
  ASSERT_EQ(action(b, 0xC08003u, {key, reinterpret_cast<KtEntityWord>(&w)}), 0u);
  EXPECT_EQ(control(key), 9u);
  _data read = ki::data_none();
  ASSERT_EQ(action(b, 0xC00004u, {key, reinterpret_cast<KtEntityWord>(&read)}), 0u);
  EXPECT_EQ(read.value.nat32, 11u);
  ASSERT_EQ(ks_sn_session_set(b->entity), 0u);
  EXPECT_EQ(control(key), 11u);
  ASSERT_EQ(ks_sn_session_set(nullptr), 0u);
  EXPECT_EQ(control(key), 5u);

  // Keys of the session manager below index 50 are global only.
  ASSERT_EQ(ks_sn_session_set(a->entity), 0u);
  for (KtNat32 index : {49u, 50u}) {
    const KtNat32 k = 0x170000u | index;
    _data x = ki::data_nat32(7);
    ASSERT_EQ(action(a, 0xC08003u, {k, reinterpret_cast<KtEntityWord>(&x)}), 0u) << index;
    EXPECT_EQ(control(k), 7u) << index;
    EXPECT_EQ(KiHashTableExtractRecord(a->controls, reinterpret_cast<void *>(uintptr_t{k})) != nullptr, index == 50)
        << index;
  }
  // A key the kernel does not know is not stored.
  _data y = ki::data_nat32(1);
  EXPECT_NE(action(a, 0xC08003u, {0x290001u, reinterpret_cast<KtEntityWord>(&y)}), 0u);
  EXPECT_EQ(KiHashTableExtractRecord(a->controls, reinterpret_cast<void *>(uintptr_t{0x290001u})), nullptr);

  // Call-backs: none is kept as none and installed when the session becomes current.
  constexpr KtNat32 cb = Modules::kCallBack;
  ASSERT_EQ(action(b, 0xC08005u, {cb, 0}), 0u);
  EXPECT_EQ(KiCallBackGet(cb), ki::as_func(first_function));  // b is not current
  KtFunc f = ki::as_func(second_function);
  ASSERT_EQ(action(b, 0xC00006u, {cb, reinterpret_cast<KtEntityWord>(&f)}), 0u);
  EXPECT_EQ(f, nullptr);
  ASSERT_EQ(ks_sn_session_set(b->entity), 0u);
  EXPECT_EQ(KiCallBackGet(cb), nullptr);
  ASSERT_EQ(ks_sn_session_set(a->entity), 0u);
  EXPECT_EQ(KiCallBackGet(cb), ki::as_func(first_function));
  ASSERT_EQ(action(a, 0xC00006u, {cb, reinterpret_cast<KtEntityWord>(&f)}), 0u);
  EXPECT_EQ(f, ki::as_func(first_function));
  EXPECT_EQ(action(a, 0xC00006u, {0x290009u, reinterpret_cast<KtEntityWord>(&f)}), kSnBad);
}

TEST_F(SessionTest, ControlsStoredWithoutMemoryAreNotKept) {
  KtSnSession *a = make("a");
  ASSERT_NE(a, nullptr);
  constexpr KtNat32 key = Modules::kKey;
  _data v = ki::data_nat32(9);
  // Up to date first: the allocation that fails is the control's, not the update's.
  ks_sn_entity_update_state(a->entity, 0, nullptr);
  ki::fault::Scope fail(ki::fault::Site::allocate, 1);
  EXPECT_EQ(action(a, 0xC08003u, {key, reinterpret_cast<KtEntityWord>(&v)}), kSnNoMemory);
  EXPECT_EQ(KiHashTableExtractRecord(a->controls, reinterpret_cast<void *>(uintptr_t{key})), nullptr);
}

TEST_F(SessionTest, LengthScaleAndAxes) {
  KtSnSession *a = make("a");
  ASSERT_NE(a, nullptr);
  struct Case {
    KtFloat given, stored;
  };
  for (const Case c : {Case{2.5f, 2.5f}, Case{0.0f, 1.0f}, Case{1e-6f, 1.0f}, Case{4.0f, 4.0f}}) {
    _data v = ki::data_float(c.given);
    ASSERT_EQ(action(a, 0xC08003u, {KI_CONTROL_UNITS_SCALE, reinterpret_cast<KtEntityWord>(&v)}), 0u);
    EXPECT_FLOAT_EQ(ks_sn_session_length_scale(), c.stored) << c.given;
  }
  ASSERT_FALSE(changes(211).empty());
  EXPECT_DOUBLE_EQ(changes(211).back().from, 1.0);
  EXPECT_DOUBLE_EQ(changes(211).back().to, 4.0);
  EXPECT_EQ(changes(211).back().a, a->entity);
  const size_t before = changes(211).size();
  _data same = ki::data_float(4.0f);
  ASSERT_EQ(action(a, 0xC08003u, {KI_CONTROL_UNITS_SCALE, reinterpret_cast<KtEntityWord>(&same)}), 0u);
  EXPECT_EQ(changes(211).size(), before);  // the same value: no notification
  // The classes whose data depend on lengths were stamped.
  EXPECT_EQ(ks_sn_entity_type_get_class(KI_ENTITY_TYPE_MATERIAL)->update_threshold,
            ks_sn_module()->sessions.change_counter);

  // Axes: the defaults give side (0, 1, 0); a current session's vectors take over.
  const KtVector side = ks_sn_session_active_side();
  EXPECT_EQ(side.x, 0.0f);
  EXPECT_EQ(side.y, 1.0f);
  EXPECT_EQ(side.z, 0.0f);
  _data up = ki::data_none();
  up.type = KI_TYPE_DOUBLE_VECTOR;
  up.value.dvector = KtDoubleVector{0, 1, 0};
  ASSERT_EQ(set(a, 0xC08011u, up), 0u);
  EXPECT_EQ(ks_sn_session_active_up().y, 1.0f);
  EXPECT_EQ(ks_sn_session_active_side().z, -1.0f);  // (0,1,0) x (1,0,0)
  KtSnSession *b = make("b");
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(set(b, 0xC08012u, up), 0u);  // not current: nothing active changes
  EXPECT_EQ(ks_sn_session_active_front().x, 1.0f);
  ASSERT_EQ(ks_sn_session_set(nullptr), 0u);
  EXPECT_EQ(ks_sn_session_active_up().z, 1.0f);
  EXPECT_EQ(ks_sn_session_active_side().y, 1.0f);
}



TEST_F(SessionGeometryTest, EditsOfTheListsAndTheirIds) {
  ASSERT_EQ(kernel.status, 0u);
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  KtPrim *p1 = scenetest::box_prim(0), *p2 = scenetest::box_prim(5);
  ASSERT_TRUE(p1 && p2);
  _pref *one = KiPrimitiveReferenceCreate(p1);
  // Ids 1 to 254 are refused and change nothing.
  for (KtNat32 id : {1u, 7u, 254u})
    EXPECT_EQ(action(s, 0xC08007u, {0x4u | 0x1u, id, reinterpret_cast<KtEntityWord>(one)}), kSnBad) << id;
  EXPECT_EQ(s->prim_list, nullptr);
  // Adding to an empty list replaces it and ownership follows the caller's 0x20.
  ASSERT_EQ(action(s, 0xC08007u, {0x4u | 0x1u | 0x20u, 0, reinterpret_cast<KtEntityWord>(one)}), 0u);
  EXPECT_EQ(entity_var(s, 0xC0000Au), reinterpret_cast<_KtEntity *>(one));
  EXPECT_TRUE(s->flags & kSnSessOwnsPrims);
  const KtNat32 first_id = s->prim_list_id;
  EXPECT_TRUE(first_id & 0x80000000u);
  // A selection, then an edit of the primitive list drops it.
  ASSERT_EQ(action(s, 0xC08007u, {0x8u | 0x1u, 300, 0}), 0u);  // a copy of the primitive list
  ASSERT_NE(s->selection, nullptr);
  EXPECT_EQ(s->selection_id, 300u);
  _pref *two = KiPrimitiveReferenceCreate(p2);
  ASSERT_EQ(action(s, 0xC08007u, {0x4u | 0x1u, 0, reinterpret_cast<KtEntityWord>(two)}), 0u);
  EXPECT_EQ(s->selection, nullptr);
  EXPECT_EQ(s->selection_id, 0u);
  EXPECT_EQ(s->prim_list_id, first_id + 1u);
  // A primitive that goes is taken out of the selections of every session.
  _pref *both = KiPrimitiveReferenceAppend(KiPrimitiveReferenceCreate(p2), KiPrimitiveReferenceCreate(p1));
  ASSERT_EQ(action(s, 0xC08007u, {0x8u, 300, reinterpret_cast<KtEntityWord>(both)}), 0u);
  ASSERT_EQ(ks_sn_session_remove_prim_from_selection(nullptr, p2), 0u);
  ASSERT_NE(s->selection, nullptr);
  EXPECT_EQ(s->selection->datum, p1);
  EXPECT_EQ(s->selection->next, s->selection);
  sn_session_drop_selection(s);
  // Neither list named: refused.
  EXPECT_EQ(action(s, 0xC08007u, {0x1u, 0, 0}), kSnBad);
  // Writing id 0 assigns a fresh one.
  ASSERT_EQ(set(s, 0xC0800Eu, ki::data_nat32(0)), 0u);
  EXPECT_EQ(s->prim_list_id, first_id + 2u);
  ASSERT_EQ(set(s, 0xC0800Eu, ki::data_nat32(400)), 0u);
  _data v = ki::data_none();
  ASSERT_EQ(get(s, 0xC0800Eu, &v), 0u);
  EXPECT_EQ(v.value.nat32, 400u);
  // The session owns the primitives: they go with it.
  ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
}

// Primitive entities: their membership of the repository, references to their
// primitives, one entity's primitive (a copy of its own with ownership), and the
// selection made the current primitive list.
TEST_F(SessionGeometryTest, PrimitiveEntitiesEditTheRepositoryTheListsAndTheCurrentList) {
  ASSERT_EQ(kernel.status, 0u);
  ASSERT_EQ(ks_sn_prim_initialise(), 0u);
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  _KtEntity *e[3];
  KtPrim *prims[3];
  for (int i = 0; i < 3; ++i) {
    prims[i] = scenetest::box_prim(i * 3);
    e[i] = ks_sn_primitive_create(("shape " + std::to_string(i)).c_str(), kSnPrimSingle, prims[i]);
    ASSERT_NE(e[i], nullptr);
  }
  auto list_of = [](std::initializer_list<_KtEntity *> entities) {
    KtEntityRef *list = nullptr;
    for (auto it = std::rbegin(entities); it != std::rend(entities); ++it) list = ks_sn_entity_ref_prepend(list, *it);
    return list;
  };
  auto repository = [&] { return children(sn_session_get_repository(s, KI_ENTITY_TYPE_PRIMITIVE, false)); };
  auto geometry = [](_KtEntity *entity) {
    _data v = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_variable(entity, kSnPrimVarGeometry, &v), 0u);
    return static_cast<KtPrim *>(v.value.ptr);
  };
  // Adding attaches them to the session (each lands first in the repository); a replace
  // takes the listed ones out, destroys the rest and attaches the listed ones again in
  // the list's order.
  KtEntityRef *all = list_of({e[0], e[1], e[2]});
  ASSERT_EQ(action(s, 0xC08007u, {0x4u | 0x40u | 0x1u, 0, reinterpret_cast<KtEntityWord>(all)}), 0u);
  ks_sn_entity_ref_destroy(all);
  EXPECT_EQ(repository(), (std::vector<std::string>{"shape 2", "shape 1", "shape 0"}));
  KtEntityRef *two = list_of({e[2], e[0]});
  ASSERT_EQ(action(s, 0xC08007u, {0x4u | 0x40u, 0, reinterpret_cast<KtEntityWord>(two)}), 0u);
  ks_sn_entity_ref_destroy(two);
  EXPECT_EQ(repository(), (std::vector<std::string>{"shape 0", "shape 2"}));
  EXPECT_EQ(s->prim_list, nullptr);  // the lists stay as they were
  // With 0x8 as well the entities' primitives go into the primitive list.
  KtEntityRef *one = list_of({e[2]});
  ASSERT_EQ(action(s, 0xC08007u, {0x4u | 0x8u | 0x40u, 0, reinterpret_cast<KtEntityWord>(one)}), 0u);
  ks_sn_entity_ref_destroy(one);
  ASSERT_NE(s->prim_list, nullptr);
  EXPECT_EQ(s->prim_list->datum, geometry(e[2]));
  EXPECT_EQ(s->prim_list->next, s->prim_list);
  EXPECT_EQ(repository(), (std::vector<std::string>{"shape 0", "shape 2"}));
  // Id 255: one entity's primitive and its geometry id; taken over with ownership the
  // list holds a copy of its own.
  ASSERT_EQ(ks_sn_entity_set_variable(e[0], kSnPrimVarGeometryId | KI_ENTITY_VAR_WRITEABLE,
                                      [] {
                                        static _data v = ki::data_nat32(700);
                                        return &v;
                                      }()),
            0u);
  ASSERT_EQ(action(s, 0xC08007u, {0x4u | 0x20u, 255, reinterpret_cast<KtEntityWord>(e[0])}), 0u);
  ASSERT_NE(s->prim_list, nullptr);
  EXPECT_NE(s->prim_list->datum, geometry(e[0]));
  EXPECT_NE(s->prim_list->datum, nullptr);
  EXPECT_TRUE(s->flags & kSnSessOwnsPrims);
  EXPECT_EQ(s->prim_list_id, 700u);
  ASSERT_EQ(action(s, 0xC08007u, {0x4u, 255, reinterpret_cast<KtEntityWord>(e[0])}), 0u);
  EXPECT_EQ(s->prim_list->datum, geometry(e[0]));
  EXPECT_FALSE(s->flags & kSnSessOwnsPrims);
  // A selection that is the current primitive list leaves it when it goes.
  ASSERT_EQ(action(s, 0xC08007u, {0x8u | 0x1u, 0, 0}), 0u);
  ASSERT_NE(s->selection, nullptr);
  ASSERT_EQ(KiPrimitiveListSet(s->selection), 0u);
  ASSERT_EQ(
      action(s, 0xC08007u, {0x4u | 0x2u, 0, reinterpret_cast<KtEntityWord>(KiPrimitiveReferenceCreate(geometry(e[0])))}),
      0u);
  EXPECT_EQ(s->selection, nullptr);
  EXPECT_EQ(KiPrimitiveListGet(), nullptr);
  // The emptied list changed: it has a fresh id.
  EXPECT_EQ(s->prim_list, nullptr);
  EXPECT_NE(s->prim_list_id, 700u);
  EXPECT_TRUE(s->prim_list_id & 0x80000000u);
  // So does a primitive list that goes with its session.
  ASSERT_EQ(action(s, 0xC08007u, {0x4u, 0, reinterpret_cast<KtEntityWord>(KiPrimitiveReferenceCreate(prims[2]))}),
            0u);
  ASSERT_EQ(KiPrimitiveListSet(s->prim_list), 0u);
  ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
  EXPECT_EQ(KiPrimitiveListGet(), nullptr);
  EXPECT_EQ(ks_sn_prim_terminate(), 0u);
}

TEST_F(SessionGeometryTest, FreshIdsWrapAndPassOverIdsInUse) {
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  KtSnSessions &p = ks_sn_module()->sessions;
  const KtNat32 a = ks_sn_session_fresh_geometry_id();
  const KtNat32 b = ks_sn_session_fresh_geometry_id();
  EXPECT_EQ(b, a + 1u);
  EXPECT_TRUE(a & b & 0x80000000u);
  p.geometry_counter = 0x7FFFFFFFu;
  EXPECT_EQ(ks_sn_session_fresh_geometry_id(), 0xFFFFFFFFu);
  s->prim_list_id = 0x80000001u;  // held: passed over
  EXPECT_EQ(ks_sn_session_fresh_geometry_id(), 0x80000002u);
}

TEST_F(SessionGeometryTest, BoundsAreComputedOnceUntilAnEditAndNeverOnceSet) {
  ASSERT_EQ(kernel.status, 0u);
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  _data v = ki::data_none();
  ASSERT_EQ(get(s, 0xC0800Cu, &v), 0u);
  EXPECT_EQ(v.type, static_cast<KtType>(KI_TYPE_BOUNDS));
  const KtFloat empty[6] = {1e20f, -1e20f, 1e20f, -1e20f, 1e20f, -1e20f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v.value.floats[i], empty[i]) << i;
  EXPECT_TRUE(s->flags & kSnSessBoundsCached);
  KtPrim *prim = scenetest::box_prim(2);
  ASSERT_EQ(action(s, 0xC08007u, {0x4u, 0, reinterpret_cast<KtEntityWord>(KiPrimitiveReferenceCreate(prim))}), 0u);
  EXPECT_FALSE(s->flags & kSnSessBoundsCached);
  ASSERT_EQ(get(s, 0xC0800Cu, &v), 0u);
  EXPECT_EQ(v.value.floats[0], 2.0f);
  EXPECT_EQ(v.value.floats[1], 3.0f);
  // Set by the user: kept through edits until false is written.
  _data user = ki::data_none();
  user.type = KI_TYPE_BOUNDS;
  const KtFloat mine[6] = {-1, 1, -1, 1, -1, 1};
  for (int i = 0; i < 6; ++i) user.value.floats[i] = mine[i];
  ASSERT_EQ(set(s, 0xC0800Cu, user), 0u);
  ASSERT_EQ(action(s, 0xC08007u, {0x4u, 0, reinterpret_cast<KtEntityWord>(KiPrimitiveReferenceCreate(prim))}), 0u);
  ASSERT_EQ(get(s, 0xC0800Cu, &v), 0u);
  EXPECT_EQ(v.value.floats[0], -1.0f);
  ASSERT_EQ(set(s, 0xC0800Cu, ki::data_bool(0)), 0u);
  ASSERT_EQ(get(s, 0xC0800Cu, &v), 0u);
  EXPECT_EQ(v.value.floats[0], 2.0f);
  ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
  KiPrimitiveDestroy(prim);
}

TEST_F(SessionTest, SavingWithoutAFileNameIsRefusedAfterTellingTheApplication) {
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  Recorder recorder;
  EXPECT_EQ(action(s, 0xC08001u, {0x1u}), kSnBad);
  EXPECT_EQ(recorder.numbered(206).size(), 1u);
  EXPECT_EQ(action(s, 0x1C08999u & 0xC08FFFu, {0}), 2u);
}

TEST_F(SessionTest, ARecordThatCannotBeHadMakesNoSession) {
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    _KtEntity *e = ks_sn_session_create(nullptr, nullptr);
    if (e) ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
  });
  // Whatever failed, the session list holds no half-made session.
  EXPECT_EQ(ks_sn_module()->sessions.all.count, 0u);
  EXPECT_EQ(ks_sn_session_current(), nullptr);
}

}  // namespace

namespace {

using namespace sntest;

TEST_F(SessionTest, DirectoriesByKindTypeAndIds) {
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  // Kind 2 with a type is the repository; kinds other than 0 to 3 give none.
  _KtEntity *styles = ks_sn_session_get_directory(s, 2, KI_ENTITY_TYPE_RENDER_STYLE, 0, nullptr, 0x1u);
  ASSERT_NE(styles, nullptr);
  EXPECT_EQ(styles, entity_var(s, 0xC00400u + KI_ENTITY_TYPE_RENDER_STYLE));
  EXPECT_EQ(ks_sn_session_get_directory(s, 4, 0, 0, nullptr, 0x1u), nullptr);
  EXPECT_EQ(ks_sn_session_get_directory(s, 2, 0, 0, nullptr, 0), s->root_directory);
  // Ids name a sub-directory by the largest id; only some types may make one.
  const KtNat32 ids[] = {9, 4, 7};
  _KtEntity *sub = ks_sn_session_get_directory(s, 2, KI_ENTITY_TYPE_RENDER_STYLE, 3, ids, 0x1u);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(ks_sn_entity_get_parent(sub), styles);
  EXPECT_EQ(ks_sn_session_get_directory(s, 2, KI_ENTITY_TYPE_RENDER_STYLE, 3, ids, 0), sub);
  // Materials get no id directory: what is found is the repository itself.
  _KtEntity *materials = ks_sn_session_get_directory(s, 2, KI_ENTITY_TYPE_MATERIAL, 3, ids, 0x1u);
  EXPECT_EQ(materials, entity_var(s, 0xC00400u + KI_ENTITY_TYPE_MATERIAL));
  // Flag 0x2: the extra directory below.
  _KtEntity *extra = ks_sn_session_get_directory(s, 2, KI_ENTITY_TYPE_RENDER_STYLE, 3, ids, 0x3u);
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(ks_sn_entity_get_parent(extra), sub);
  // Kind 3 is under the user directory, made there with a mask of directories.
  _KtEntity *mine = ks_sn_session_get_directory(s, 3, KI_ENTITY_TYPE_MATERIAL, 0, nullptr, 0x1u);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(ks_sn_entity_get_parent(mine), s->user_directory);
  EXPECT_EQ(ks_sn_session_get_directory(s, 3, KI_ENTITY_TYPE_MATERIAL, 0, nullptr, 0), mine);
  // Through the action: a null mask or out pointer is refused.
  _KtEntity *out = nullptr;
  EXPECT_EQ(action(s, 0xC0800Du, {3, KI_ENTITY_TYPE_MATERIAL, reinterpret_cast<KtEntityWord>(KI_MASK_NONE), 0,
                                  reinterpret_cast<KtEntityWord>(&out)}),
            0u);
  EXPECT_EQ(out, mine);
  EXPECT_EQ(action(s, 0xC0800Du, {3, KI_ENTITY_TYPE_MATERIAL, 0, 0, reinterpret_cast<KtEntityWord>(&out)}), kSnBad);
  EXPECT_EQ(action(s, 0xC0800Du, {3, KI_ENTITY_TYPE_MATERIAL, reinterpret_cast<KtEntityWord>(KI_MASK_NONE), 0, 0}),
            kSnBad);
}

TEST_F(SessionTest, ArchivesAddedToThePreDefinedArchiveKeepTheirNamesApart) {
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  _KtEntity *archive = ks_sn_archive_create(ks_sn_ascii_convert("library"), nullptr, dir("library root"));
  ASSERT_NE(archive, nullptr);
  // Without a pre-defined archive nothing is added.
  EXPECT_EQ(action(s, 0xC08009u, {1, reinterpret_cast<KtEntityWord>(archive)}), kSnBad);
  ks_sn_entity_destroy(archive, KI_ENTITY_DESTROY_RELAXED);
}

// The manager's pre-defined archive holds Materials/stone; two archives with materials
// of their own are added to a session's copy and taken out again.
TEST_F(SessionTest, ArchivesMergeIntoThePreDefinedArchiveAndComeOutAgain) {
  KtApplContext *a = ks_sn_appl();
  ASSERT_NE(a, nullptr);
  _KtEntity *manager_root = dir("pre-defined");
  _KtEntity *manager_materials = dir("Materials", manager_root);
  leaf(material_class, "stone", manager_materials);
  a->pre_defined_archive = ks_sn_archive_create(ks_sn_ascii_convert("pre-defined"), nullptr, manager_root);
  ASSERT_NE(a->pre_defined_archive, nullptr);
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->pre_defined_archive, nullptr);
  _KtEntity *copy = s->pre_defined_archive;
  const KtNat32 materials_var = 0xC00C00u + KI_ENTITY_TYPE_MATERIAL;
  EXPECT_EQ(entity_var(s, materials_var), manager_materials);
  int roots = 0;
  auto library = [&](const char *name, const char *material) {
    _KtEntity *r = dir(("root " + std::to_string(++roots)).c_str());
    leaf(material_class, material, dir("Materials", r));
    _KtEntity *e = ks_sn_archive_create(ks_sn_ascii_convert(name), nullptr, r);
    EXPECT_NE(e, nullptr);
    EXPECT_EQ(ks_sn_entity_exchange(e, root(), nullptr, EXCHANGE_ATTACH), 0u) << name;
    return e;
  };
  // What the references of a materials repository lead to, by name.
  auto materials = [&]() {
    std::vector<std::string> out;
    _KtEntity *repository = entity_var(s, materials_var);
    for (_KtEntity *e : take([&] {
           KtEntityRef *list = nullptr;
           if (repository) ks_sn_entity_expand(repository, KI_MASK_ALL_ENTITIES, KI_EXPAND_HIDDEN, &list);
           return list;
         }()))
      out.push_back(name_of(sn_type_of(e) == KI_ENTITY_TYPE_REFERENCE ? sn_entity_follow_to_end(e) : e));
    std::sort(out.begin(), out.end());
    return out;
  };

  // The first archive makes the archives directory and the session's own merged archive.
  _KtEntity *first = library("library", "brick");
  g_changes.clear();
  ASSERT_EQ(action(s, 0xC08009u, {1, reinterpret_cast<KtEntityWord>(first)}), 0u);
  ASSERT_NE(s->archives_directory, nullptr);
  EXPECT_EQ(ks_sn_entity_get_parent(first), s->archives_directory);
  EXPECT_EQ(entity_var(s, 0xC00002u), s->archives_directory);
  EXPECT_TRUE(s->flags & 0x8u);
  EXPECT_NE(s->pre_defined_archive, copy);
  EXPECT_EQ(ks_sn_entity_get_parent(s->pre_defined_archive), s->entity);
  EXPECT_EQ(entity_var(s, 0xC00003u), s->pre_defined_archive);
  EXPECT_EQ(materials(), (std::vector<std::string>{"brick", "stone"}));
  _KtEntity *merged_materials = entity_var(s, materials_var);
  EXPECT_NE(merged_materials, manager_materials);
  std::vector<KtNat32> ids;
  for (const Change &c : changes(205)) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<KtNat32>{0xC00002u, materials_var}));
  EXPECT_EQ(changes(205).back().b, manager_materials);
  EXPECT_EQ(changes(205).back().c, merged_materials);

  // One of the same name is refused (212) and the pre-defined archive stays as it is.
  _KtEntity *same = library("library", "glass");
  _KtEntity *merged = s->pre_defined_archive;
  {
    Recorder recorder;
    EXPECT_EQ(action(s, 0xC08009u, {1, reinterpret_cast<KtEntityWord>(same)}), kSnBad);
    EXPECT_EQ(recorder.numbered(212).size(), 1u);
  }
  EXPECT_EQ(ks_sn_entity_get_parent(same), root());
  EXPECT_EQ(s->pre_defined_archive, merged);
  EXPECT_EQ(materials(), (std::vector<std::string>{"brick", "stone"}));

  // A second archive merges into the session's own one.
  _KtEntity *second = library("extras", "tile");
  ASSERT_EQ(action(s, 0xC08009u, {1, reinterpret_cast<KtEntityWord>(second)}), 0u);
  EXPECT_EQ(s->pre_defined_archive, merged);
  EXPECT_EQ(materials(), (std::vector<std::string>{"brick", "stone", "tile"}));

  // Anything but an archive that gets into the directory is told (214) and destroyed.
  {
    Recorder recorder;
    _KtEntity *stray = dir("stray");
    sn_session_set_writable(s->archives_directory, true);
    ks_sn_entity_exchange(stray, s->archives_directory, nullptr, EXCHANGE_ATTACH | EXCHANGE_FORCE);
    EXPECT_EQ(recorder.numbered(214).size(), 1u);
    EXPECT_TRUE(!sn_handle_is_live(stray) || sn_destroyed(stray));
    EXPECT_EQ(materials(), (std::vector<std::string>{"brick", "stone", "tile"}));
  }

  // Removing one that is not there is refused; taking out the first leaves the second's.
  EXPECT_EQ(action(s, 0xC08009u, {0, reinterpret_cast<KtEntityWord>(same)}), kSnBad);
  ASSERT_EQ(action(s, 0xC08009u, {0, reinterpret_cast<KtEntityWord>(first)}), 0u);
  EXPECT_EQ(materials(), (std::vector<std::string>{"stone", "tile"}));
  EXPECT_TRUE(s->flags & 0x8u);

  // Taking out the last drops the directory and brings a fresh copy of the manager's.
  _KtEntity *archives = s->archives_directory;
  g_changes.clear();
  ASSERT_EQ(action(s, 0xC08009u, {0, reinterpret_cast<KtEntityWord>(second)}), 0u);
  EXPECT_EQ(s->archives_directory, nullptr);
  EXPECT_FALSE(s->flags & 0x8u);
  ASSERT_NE(s->pre_defined_archive, nullptr);
  EXPECT_EQ(sn_type_of(s->pre_defined_archive), KI_ENTITY_TYPE_ARCHIVE);
  EXPECT_EQ(entity_var(s, materials_var), manager_materials);
  ASSERT_GE(changes(205).size(), 1u);
  EXPECT_EQ(changes(205)[0].id, 0xC00002u);
  EXPECT_EQ(changes(205)[0].b, archives);
  EXPECT_EQ(changes(205)[0].c, nullptr);
  ks_sn_entity_destroy(same, KI_ENTITY_DESTROY_RELAXED);
  ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
  ks_sn_entity_destroy(a->pre_defined_archive, KI_ENTITY_DESTROY_RELAXED);
  a->pre_defined_archive = nullptr;
}

}  // namespace

namespace {

using namespace sntest;

// The session owns its views: a view written over goes, the rest go with the session
// (the leak check sees any left).
using SessionOwnedViewTest = SessionFixture<ShaderKernel, true>;

TEST_F(SessionOwnedViewTest, TheSessionOwnsItsViews) {
  KiInstallModule(KiEntryView);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  KtView first = KiViewCreate(), second = KiViewCreate();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(set(s, 0xC0800Du, ki::data_ptr(first)), 0u);
  ASSERT_EQ(set(s, 0xC0800Du, ki::data_ptr(second)), 0u);
  EXPECT_EQ(entity_var(s, 0xC0800Du), reinterpret_cast<_KtEntity *>(second));
  EXPECT_EQ(ks_sn_session_get_use_view(s), second);
  // Without a view of its own a session uses its copy of the manager's default view.
  KtSnSession *other = make();
  ASSERT_NE(other, nullptr);
  KtApplContext *a = ks_sn_appl();
  KtView manager = KiViewCreate();
  a->default_view = manager;
  void *copy = ks_sn_session_get_use_view(other);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, manager);
  EXPECT_EQ(ks_sn_session_get_use_view(other), copy);
  a->default_view = nullptr;
  KiViewDestroy(manager);
  ks_sn_entity_destroy(s->entity, KI_ENTITY_DESTROY_RELAXED);
  ks_sn_entity_destroy(other->entity, KI_ENTITY_DESTROY_RELAXED);
}

}  // namespace

namespace {

using namespace sntest;

// Directories and scenes in archives for the sessions' round trip: a directory reads
// back empty, a scene as a blank record of the scene class.
constexpr KtNat32 kDirTag = 0x17000Fu, kSceneTag = 0x17FF02u;
KtStatus nothing_write(KcWriter *w, void *, KcTagAttributes *a, KtNat32 tag) { return KsKSAWriteStartElement(w, tag, a); }
KtStatus dir_write(KcWriter *w, void *o, KcTagAttributes *a) { return nothing_write(w, o, a, kDirTag); }
KtStatus scene_write(KcWriter *w, void *o, KcTagAttributes *a) { return nothing_write(w, o, a, kSceneTag); }
KtStatus dir_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  return KsKSAReadStackReturn(e, ks_sn_dir_create(0, KI_MASK_ALL_ENTITIES));
}
KtFreeList g_scene_records = nullptr;
KtStatus scene_read(KcTagStackElement *e, KtNat32 status) {
  if (KI_FAILED(status)) return status;
  return KsKSAReadStackReturn(e, KiFreeListAllocate(g_scene_records));
}

class SessionArchiveTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    KiInstallModule(KiEntryKSAIO);
    ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
    ASSERT_EQ(ks_sn_entity_declare_ksa_interpreters(), 0u);
    ASSERT_EQ(ks_sn_entity_table_declare_ksa_tag_interpreters(), 0u);
    ASSERT_EQ(ks_sn_reference_declare_ksa_interpreter(), 0u);
    ASSERT_EQ(ks_sn_session_declare_ksa_interpreters(), 0u);
    ASSERT_NE(KsKSAInterpreterDeclare(kDirTag, "DirectoryEntity", 0, nullptr, dir_read, dir_write, nullptr, nullptr,
                                      nullptr, nullptr),
              nullptr);
    ASSERT_NE(KsKSAInterpreterDeclare(kSceneTag, "SceneStandIn", 0, nullptr, scene_read, scene_write, nullptr, nullptr,
                                      nullptr, nullptr),
              nullptr);
    scene_class->archive_tag = static_cast<KtInt32>(kSceneTag);
    g_scene_records = scene_class->data_free_list;
  }

  // Writes the entity and reads back what the archive holds.
  static std::vector<_KtEntity *> round_trip(_KtEntity *e, KtStatus *write_status) {
    KcDataSource *s = KsKSACreateDataSourceMemory(0);
    KcObjectWriter w;
    KtStatus st = w.Open(s);
    st |= w.WriteRootStart();
    st |= w.Write(e, 0x17000A, 0, nullptr);
    st |= w.WriteRootEnd();
    st |= w.Close();
    *write_status = st;
    std::vector<_KtEntity *> out;
    _KtKSAObject root{};
    if (!KI_FAILED(st) && !KI_FAILED(ksa_read(s, &root)) && root.id == KI_KSA_ID_ROOT) {
      auto *r = static_cast<KcRootElement *>(root.data);
      while (_KtKSAObject *c = r->ExtractNextChild()) {
        if (c->data) out.push_back(static_cast<_KtEntity *>(c->data));
        KiDeallocate(c);
      }
    }
    KiKSAObjectDestroy(&root);
    KsKSADestroyDataSource(s);
    return out;
  }
};

TEST_F(SessionArchiveTest, ASessionReadBackKeepsItsSettingsEntitiesAndControls) {
  KtSnSession *s = make("plan");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(set(s, 0xC08001u, ki::data_string(ks_sn_ascii_convert("/tmp/plan.ksa"))), 0u);
  ASSERT_EQ(set(s, 0xC0C00Bu, ki::data_bits(0x1200u)), 0u);
  _data up = ki::data_none();
  up.type = KI_TYPE_DOUBLE_VECTOR;
  up.value.dvector = KtDoubleVector{0, 1, 0};
  ASSERT_EQ(set(s, 0xC08011u, up), 0u);
  _data number = ki::data_nat32(8), pointer = ki::data_ptr(s);
  ASSERT_EQ(action(s, 0xC08003u, {Modules::kKey, reinterpret_cast<KtEntityWord>(&number)}), 0u);
  ASSERT_EQ(action(s, 0xC08003u, {Modules::kPointerKey, reinterpret_cast<KtEntityWord>(&pointer)}), 0u);
  KtStatus written = 0;
  std::vector<_KtEntity *> back = round_trip(s->entity, &written);
  ASSERT_EQ(written, 0u);
  ASSERT_EQ(back.size(), 1u);
  KtSnSession *r = ks_sn_session_from_entity(back[0]);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->entity, back[0]);
  EXPECT_EQ(r->flags, 0x1200u);
  EXPECT_STREQ(ks_sn_string_to_utf8(r->file_name), "/tmp/plan.ksa");
  EXPECT_EQ(r->model_up.y, 1.0f);
  ASSERT_NE(r->root_directory, nullptr);
  EXPECT_NE(r->root_directory, s->root_directory);
  EXPECT_EQ(ks_sn_entity_get_parent(r->root_directory), back[0]);
  ASSERT_NE(r->scene_slot, nullptr);
  EXPECT_EQ(sn_type_of(r->scene_slot), KI_ENTITY_TYPE_SCENE);
  // The plain control came back to the session read; the pointer did not.
  EXPECT_NE(KiHashTableExtractRecord(r->controls, reinterpret_cast<void *>(uintptr_t{Modules::kKey})), nullptr);
  EXPECT_EQ(KiHashTableExtractRecord(r->controls, reinterpret_cast<void *>(uintptr_t{Modules::kPointerKey})), nullptr);
  // It is in the session list, not current.
  EXPECT_TRUE(sn_session_is_remembered(r));
  EXPECT_EQ(ks_sn_session_current(), s->entity);
  ks_sn_entity_destroy(back[0], KI_ENTITY_DESTROY_RELAXED);
  EXPECT_FALSE(sn_session_is_remembered(r));
}

// A session element written by hand: the flags, the bounds when asked for, and a
// root directory when asked for.
struct HandWritten {
  bool bounds, root, extra = false;
};
// An element of a later version that a reader may not know (made unknown for it).
constexpr KtNat32 kExtraTag = 0x17FF06u;
KtStatus extra_write(KcWriter *w, void *, KcTagAttributes *a) {
  _data size = ki::data_nat32(3);
  return KsKSAAttributeAdd(a, 1, &size, 0) | KsKSAWriteStartElement(w, kExtraTag, a);
}
constexpr KtNat32 kHandTag = 0x17FF04u;
KtStatus hand_write(KcWriter *w, void *object, KcTagAttributes *a) {
  const auto *h = static_cast<const HandWritten *>(object);
  _data flags = ki::data_bits(0x1200u), bounds = ki::data_none();
  bounds.type = KI_TYPE_BOUNDS;
  KtStatus st = KsKSAAttributeAdd(a, 1, &flags, 0);
  if (h->bounds) st |= KsKSAAttributeAdd(a, 6, &bounds, 0);
  st |= KsKSAWriteStartElement(w, 0x17001Du, a);
  if (h->root) {
    _KtEntity *root_dir = ks_sn_directory_create(ks_sn_ascii_convert("root"), KI_MASK_ALL_ENTITIES);
    st |= KsKSAInterpreterWrite(0x17000Au, w, 0, 0, root_dir);
    ks_sn_entity_destroy(root_dir, KI_ENTITY_DESTROY_RELAXED);
  }
  if (h->extra) st |= KsKSAInterpreterWrite(kExtraTag, w, 0, 0, const_cast<HandWritten *>(h));
  return st;
}

// Writes one object through an element's writer into a new memory source.
KcDataSource *written_alone(void *object, KtNat32 tag) {
  KcDataSource *source = KsKSACreateDataSourceMemory(0);
  KcObjectWriter w;
  KtStatus st = w.Open(source);
  st |= w.WriteRootStart();
  st |= w.Write(object, tag, 0, nullptr);
  st |= w.WriteRootEnd();
  st |= w.Close();
  EXPECT_EQ(st, 0u);
  return source;
}

// The session of a source (destroyed), read as the root's child.
KtSnSession *session_read_from(KcDataSource *source) {
  _KtKSAObject root{};
  ksa_read(source, &root);
  KtSnSession *read = nullptr;
  if (root.id == KI_KSA_ID_ROOT && root.data)
    while (_KtKSAObject *c = static_cast<KcRootElement *>(root.data)->ExtractNextChild()) {
      if (c->data && (c->id & KI_KSA_ID_MASK) == 0x17001Du) read = static_cast<KtSnSession *>(c->data);
      KiDeallocate(c);
    }
  KiKSAObjectDestroy(&root);
  KsKSADestroyDataSource(source);
  return read;
}

void drop_read(KtSnSession *read) {
  if (!read) return;
  if (read->root_directory) {
    read->root_directory->parent = nullptr;
    sn_session_drop(&read->root_directory, KI_ENTITY_DESTROY_RELAXED);
  }
  sn_session_record_destroy(read);
}

// The flags, the bounds and a root directory are what a session element must hold:
// without any of them no session is read and none is left behind.
TEST_F(SessionArchiveTest, ASessionElementNeedsItsFlagsBoundsAndRoot) {
  ASSERT_NE(KsKSAInterpreterDeclare(kHandTag, "SessionByHand", 0, nullptr, nullptr, hand_write, nullptr, nullptr,
                                    nullptr, nullptr),
            nullptr);
  for (HandWritten h : {HandWritten{true, true}, HandWritten{false, true}, HandWritten{true, false}}) {
    SCOPED_TRACE(testing::Message() << h.bounds << h.root);
    KcDataSource *source = written_alone(&h, kHandTag);
    const KtNat32 before = ks_sn_module()->sessions.all.count;
    KtSnSession *read = session_read_from(source);
    const bool whole = h.bounds && h.root;
    EXPECT_EQ(read != nullptr, whole);
    EXPECT_EQ(ks_sn_module()->sessions.all.count, before + (whole ? 1u : 0u));
    if (read) {
      EXPECT_EQ(read->flags, 0x1200u);
      EXPECT_NE(read->root_directory, nullptr);
      drop_read(read);
    }
  }
}

// An element a session holds that the reader does not know comes back with the
// session read and is written again with it (the leak check sees it go with it).
TEST_F(SessionArchiveTest, UnknownElementsOfASessionAreKeptAndWrittenBack) {
  ASSERT_NE(KsKSAInterpreterDeclare(kHandTag, "SessionByHand", 0, nullptr, nullptr, hand_write, nullptr, nullptr,
                                    nullptr, nullptr),
            nullptr);
  KcTagIntBase *extra =
      KsKSAInterpreterDeclare(kExtraTag, "ExtraElement", 0, nullptr, nullptr, extra_write, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(extra, nullptr);
  ASSERT_EQ(KsKSAInterpreterDeclareAttribute(extra, 1, "size", KI_TYPE_NAT32), 0u);
  HandWritten h{true, true, true};
  KcDataSource *first = written_alone(&h, kHandTag);
  ASSERT_EQ(KsKSAInterpreterSetUnknown(kExtraTag, 1), 0u);
  KtSnSession *read = session_read_from(first);
  ASSERT_NE(read, nullptr);
  EXPECT_NE(read->unknown_elements, nullptr);
  KtSnSession *again = session_read_from(written_alone(read, 0x17001Du));
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again->unknown_elements, nullptr);
  KsKSAInterpreterSetUnknown(kExtraTag, 0);
  drop_read(again);
  drop_read(read);
}

// A read that fails anywhere leaves no session behind.
TEST_F(SessionArchiveTest, AFailedReadLeavesNoSession) {
  KtSnSession *s = make("plan");
  ASSERT_NE(s, nullptr);
  _data number = ki::data_nat32(8);
  ASSERT_EQ(action(s, 0xC08003u, {Modules::kKey, reinterpret_cast<KtEntityWord>(&number)}), 0u);
  KcDataSource *source = KsKSACreateDataSourceMemory(0);
  {
    KcObjectWriter w;
    KtStatus st = w.Open(source);
    st |= w.WriteRootStart();
    st |= w.Write(s->entity, 0x17000A, 0, nullptr);
    st |= w.WriteRootEnd();
    st |= w.Close();
    ASSERT_EQ(st, 0u);
  }
  void *block = nullptr;
  const KtNat32 length = KsKSADataSourceMemoryGetBuffer(source, &block);
  const std::string bytes(static_cast<const char *>(block), length);
  KsKSADestroyDataSource(source);
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KcDataSource *in = KsKSACreateDataSourceMemory(0);
    if (!in) return;
    void *copy = KiAllocate(static_cast<KtNat32>(bytes.size()));
    if (!copy) {
      KsKSADestroyDataSource(in);
      return;
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    KsKSADataSourceMemorySetBuffer(in, copy, static_cast<KtNat32>(bytes.size()));
    _KtKSAObject root{};
    const KtStatus st = ksa_read(in, &root);
    bool got = false;
    if (!KI_FAILED(st) && root.id == KI_KSA_ID_ROOT && root.data)
      while (_KtKSAObject *c = static_cast<KcRootElement *>(root.data)->ExtractNextChild()) {
        if (c->data) {
          got = true;
          ks_sn_entity_destroy(static_cast<_KtEntity *>(c->data), KI_ENTITY_DESTROY_RELAXED);
        }
        KiDeallocate(c);
      }
    KiKSAObjectDestroy(&root);
    KsKSADestroyDataSource(in);
    (void)got;
    EXPECT_EQ(ks_sn_module()->sessions.all.count, 1u);  // the session written, nothing more
  });
}

}  // namespace

namespace {

using namespace sntest;

// Controllers answering one capability (action 18): 309 primitive attributes, 301
// rendering controller.
KtStatus controller_action(_KtEntity *, void *data, KtNat32 id, KtEntityWord *args) {
  if ((id & ~0xF0000u) != 18u || !args) return 2;
  *reinterpret_cast<KtBoolean *>(args[1]) = static_cast<int>(args[0]) == *static_cast<int *>(data);
  return 0;
}

TEST_F(SessionTest, ControllersGivenToTheSessionReplaceItsOwn) {
  KtEntityClass *c = Leaf::make("control-interface", KI_ENTITY_TYPE_CONTROL_INTERFACE);
  c->callbacks[KI_ENTITY_CB_ACTION] = ki::as_func(controller_action);
  KtSnSession *s = make();
  ASSERT_NE(s, nullptr);
  for (int capability : {309, 301}) {
    _KtEntity **field = capability == 309 ? &s->prim_attributes : &s->rendering_controller;
    const KtNat32 id = capability == 309 ? 0xC00020u : 0xC0001Fu;
    for (int round = 0; round < 2; ++round) {
      _KtEntity *e = leaf(c, "controller");
      *static_cast<int *>(e->item->data) = capability;
      const int destroyed = Leaf::destroyed;
      ASSERT_EQ(ks_sn_entity_exchange(e, s->entity, nullptr, EXCHANGE_ATTACH), 0u) << capability;
      EXPECT_EQ(*field, e) << capability;
      EXPECT_EQ(entity_var(s, id), e);
      EXPECT_EQ(ks_sn_entity_get_parent(e), s->entity);
      EXPECT_EQ(Leaf::destroyed, destroyed + round) << "the one it replaced goes";
    }
  }
  // Taking one out clears the place.
  _KtEntity *held = s->rendering_controller;
  ASSERT_EQ(ks_sn_entity_exchange(held, nullptr, nullptr, EXCHANGE_DETACH), 0u);
  EXPECT_EQ(s->rendering_controller, nullptr);
  ks_sn_entity_destroy(held, KI_ENTITY_DESTROY_RELAXED);
}

}  // namespace

namespace {

using namespace sntest;

// A path whose file holds no session names the file the new session is saved to:
// the path when a file is there, else the path with ".ksa" when that is there. The
// file is not written over until the session is saved.
TEST_F(SessionTest, APathNamesTheSessionFileWhenThereIsOne) {
  Folder folder;
  const std::string given = folder.write("plan.ksa", "x");
  struct Case {
    std::string path;
    std::string file;
  };
  const Case cases[] = {{given, given}, {folder.path + "/plan.lob", given}, {folder.path + "/plan", given},
                        {folder.path + "/other.ksa", ""}};
  for (const Case &c : cases) {
    _KtEntity *e = ks_sn_session_create(nullptr, ks_sn_ascii_convert(c.path.c_str()));
    ASSERT_NE(e, nullptr) << c.path;
    KtSnSession *s = ks_sn_session_from_entity(e);
    EXPECT_EQ(s->file_name ? std::string(ks_sn_string_to_utf8(s->file_name)) : std::string(), c.file) << c.path;
    ks_sn_entity_destroy(e, KI_ENTITY_DESTROY_RELAXED);
  }
  EXPECT_EQ(file_content(given), "x");
}

}  // namespace

namespace {

// A session's radiosity data: its start values, and the tone mode whose changes are
// counted.
TEST(SessionRadiosityData, StartsEmptyAndCountsToneChanges) {
  KtRadiosityData d;
  ASSERT_EQ(ks_sn_radiosity_data_initialise(&d), 0u);
  EXPECT_EQ(d.phase, -1);
  EXPECT_EQ(d.convergence, 46.34584f);
  EXPECT_EQ(d.change_count, 1u);
  EXPECT_EQ(d.solution_file, nullptr);
  struct Step {
    KtNat32 mode;
    KtStatus status;
    KtNat32 reads, changes;
  };
  const Step steps[] = {{1, 0, 1, 2}, {1, 0, 1, 2}, {2, 0, 2, 3}, {3, kSnBad, 2, 3}, {0, 0, 0, 4}};
  for (const Step &s : steps) {
    EXPECT_EQ(ks_sn_radiosity_data_set_tone_mode(&d, s.mode), s.status) << s.mode;
    EXPECT_EQ(ks_sn_radiosity_data_get_tone_mode(&d), s.reads) << s.mode;
    EXPECT_EQ(d.change_count, s.changes) << s.mode;
  }
  ASSERT_EQ(ks_sn_radiosity_data_set_tone_mode(&d, 2), 0u);
  EXPECT_EQ(ks_sn_radiosity_data_terminate(&d), 0u);
  EXPECT_EQ(ks_sn_radiosity_data_get_tone_mode(&d), 0u);
  EXPECT_EQ(ks_sn_radiosity_data_set_tone_mode(nullptr, 1), kSnBad);
}

}  // namespace
