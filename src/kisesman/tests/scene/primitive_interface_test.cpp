// The "primitive attributes" and "primitive flags" interfaces: values set into the
// attributes' entity arguments move to its uniform slots, its load marks it as a
// process, and its evaluation shows nothing unless asked to and reports a selection
// it cannot read; on a session it shows what the selected primitives share.

#include "ki_shader_instance.h"
#include "light_test.h"
#include "scene_test.h"
#include "shading/sn_ctlif.h"
#include "sessions/sn_session.h"
#include "shading/sn_shader_desc.h"
#include "shading/sn_shent.h"
#include "ki_sesman.h"

namespace {

using namespace lighttest;

class PrimitiveInterfaceTest : public LightTest {
 protected:
  void SetUp() override {
    LightTest::SetUp();
    ASSERT_EQ(kss_primitive_attributes_interf(), 0u);
    ASSERT_EQ(kss_primitive_flags_interface(), 0u);
  }
  static KtShaderData *data_of(_KtShader *s) { return static_cast<KtShaderData *>(s->data); }
  // The interface's evaluation, as a process runs it.
  static KtStatus evaluate(_KtShader *s) {
    auto full = reinterpret_cast<KtShaderExecuteFunc>(s->prototype->execute.full);
    return full ? full(s->prototype, nullptr, KiShaderGetData(s)) : 0x20000012u;
  }
};

TEST_F(PrimitiveInterfaceTest, EntityArgumentsMoveToTheirUniformSlots) {
  _KtShader *face = KiShaderCreate(0x8C0001, "primitive attributes");
  ASSERT_NE(face, nullptr);
  KtShaderData *d = data_of(face);
  ASSERT_EQ(d->uniform_count, 4u);
  EXPECT_EQ(d->flags[4] & 0x110u, 0x100u);  // run as a process
  int markers[4] = {};
  const struct {
    const char *name;
    KtType type;
    KtNat32 slot;
  } cases[] = {{"session view", KI_TYPE_INTERFACE, 0},
               {"material", KI_TYPE_INTERFACE, 1},
               {"texture space", KI_TYPE_SHADER, 2},
               {"radiosity refinement", KI_TYPE_INTERFACE, 3}};
  for (const auto &c : cases) {
    _data v = ki::data_none();
    v.type = c.type;
    v.value.ptr = &markers[c.slot];
    ASSERT_EQ(KiShaderSetArg(face, c.name, &v), 0u) << c.name;
    EXPECT_EQ(d->args[c.slot].value.ptr, nullptr) << c.name;
    EXPECT_EQ(d->uniforms[c.slot].value.ptr, &markers[c.slot]) << c.name;
  }
  for (KtNat32 k = 0; k < 4; ++k) d->uniforms[k].value.ptr = nullptr;  // markers, not entities
  KiShaderDestroy(face);

  _KtShader *flags = KiShaderCreate(0x8C0001, "primitive flags");
  ASSERT_NE(flags, nullptr);
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(flags, "flags", &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_BITFIELD);
  EXPECT_EQ(v.value.bits, 0u);
  KiShaderDestroy(flags);
}

TEST_F(PrimitiveInterfaceTest, TheSelectionIsReadOnlyWhenItIsToBeReflected) {
  _KtShader *face = KiShaderCreate(0x8C0001, "primitive attributes");
  ASSERT_NE(face, nullptr);
  // No session view to read a selection from: the read's failure comes back.
  EXPECT_TRUE(KI_FAILED(evaluate(face)));
  _data off = ki::data_bool(0);
  ASSERT_EQ(KiShaderSetArg(face, "reflect selection", &off), 0u);
  EXPECT_EQ(evaluate(face), 0u);
  KiShaderDestroy(face);
}

}  // namespace

// The attributes interface of a real session: primitives in the session's list get
// materials, texture spaces and radiosity refinements through the session, a
// selection of them is reflected into the interface's arguments as references, and
// the control-interface entity answers the shader-entity actions.
namespace {

using namespace lighttest;

constexpr KtNat32 kMaterialArg = 4410, kTextureArg = 4411, kRadiosityArg = 4412, kSessionViewArg = 4413;
constexpr KtNat32 kDefaultKey = 0x170001u, kValueKey = 0x170002u;
constexpr KtNat32 kRun = 0x13u, kGetAttribute = 0x0Au, kSetArgument = 0x8009u, kHasCapability = 0x12u;

// Texture spaces and radiosity refinements: entities that answer the primitive
// slot's variable with no shader (their modules are not part of these tests).
template <KtNat32 kVariable> KtStatus slot_answer(_KtEntity *, void *, KtNat32 id, _data *value) {
  if ((id & ~0xF0000u) != kVariable) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return 0x20000012u;
  *value = ki::data_none();
  value->type = KI_TYPE_SHADER;
  return 0;
}

// The execution switch as every change notice of an argument found it.
std::vector<KtNat32> g_switch_at_change;
KtInt32 watch_changes(_KtEntity *, KtNat32, KtNat32 message, const char *, _data *, va_list) {
  if (message == 302 && ks_sn_module()) g_switch_at_change.push_back(ks_sn_module()->execution_switch);
  return 0;
}

class SessionAttributesTest : public PrimitiveInterfaceTest {
 protected:
  void SetUp() override {
    PrimitiveInterfaceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(ks_sn_mat_initialise(), 0u);
    ASSERT_EQ(ks_sn_control_if_initialise(), 0u);
    texture_class = sntest::Leaf::make("texture space", KI_ENTITY_TYPE_TEXTURE_SPACE);
    radiosity_class = sntest::Leaf::make("radiosity refinement", KI_ENTITY_TYPE_RADIOSITY_REF);
    ASSERT_TRUE(texture_class && radiosity_class);
    texture_class->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(slot_answer<KI_ENTITY_VAR_TEXTURE_SPACE>);
    radiosity_class->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(slot_answer<KI_ENTITY_VAR_RADIOSITY>);
    session = ks_sn_session_create("S", nullptr);
    ASSERT_NE(session, nullptr);
    s = ks_sn_session_from_entity(session);
    attributes = s->prim_attributes;
    ASSERT_NE(attributes, nullptr) << "the session makes its primitive attributes";
    ASSERT_EQ(sn_type_of(attributes), KtNat32{KI_ENTITY_TYPE_CONTROL_INTERFACE});
    // The primitives go into the session's list, which owns them.
    _pref *list = nullptr;
    for (float x : {0.0f, 2.0f, 4.0f, 6.0f}) {
      prims.push_back(scenetest::box_prim(x));
      ASSERT_NE(prims.back(), nullptr);
      _pref *node = KiPrimitiveReferenceCreate(prims.back());
      list = list ? KiPrimitiveReferenceAppend(list, node) : node;
    }
    ASSERT_EQ(session_action(0xC08007u, {0x4u | 0x1u | 0x20u, 0, reinterpret_cast<KtEntityWord>(list)}), 0u);
    a = keep(ks_sn_material_create("A", nullptr));
    b = keep(ks_sn_material_create("B", nullptr));
    t1 = keep(sntest::leaf(texture_class, "T1"));
    t2 = keep(sntest::leaf(texture_class, "T2"));
    r = keep(sntest::leaf(radiosity_class, "R"));
    ASSERT_TRUE(a && b && t1 && t2 && r);
    // p0: A, T1, R; p1: A, T2, R; p2: B, R; p3: nothing.
    link({0, 1}, KI_ENTITY_TYPE_MATERIAL, a);
    link({2}, KI_ENTITY_TYPE_MATERIAL, b);
    link({0}, KI_ENTITY_TYPE_TEXTURE_SPACE, t1);
    link({1}, KI_ENTITY_TYPE_TEXTURE_SPACE, t2);
    link({0, 1, 2}, KI_ENTITY_TYPE_RADIOSITY_REF, r);
    // The interface reads the selection of the session it is shown.
    _data view = ki::data_none();
    view.type = KI_TYPE_INTERFACE;
    view.value.ptr = session;
    ASSERT_EQ(action(kSetArgument, {kSessionViewArg, reinterpret_cast<KtEntityWord>(&view)}), 0u);
  }
  void TearDown() override {
    if (session) {
      EXPECT_EQ(ks_sn_entity_destroy(session, KI_ENTITY_DESTROY_FORCE), 0u);
    }
    PrimitiveInterfaceTest::TearDown();
    ks_sn_control_if_terminate();
    ks_sn_mat_terminate();
  }

  KtStatus session_action(KtNat32 id, std::initializer_list<KtEntityWord> words) {
    std::vector<KtEntityWord> args(words);
    args.resize(4);
    return ks_sn_entity_action(session, id, args.data());
  }
  KtStatus action(KtNat32 id, std::initializer_list<KtEntityWord> words) {
    std::vector<KtEntityWord> args(words);
    args.resize(4);
    return ks_sn_entity_action(attributes, id, args.data());
  }
  // Links the entity to the primitives through a selection of them.
  void link(const std::vector<int> &which, KtNat32 type, _KtEntity *entity) {
    select(which);
    ASSERT_EQ(session_action(0xC08008u, {type, reinterpret_cast<KtEntityWord>(entity), 0}), 0u);
  }
  void select(const std::vector<int> &which) {
    _pref *list = nullptr;
    for (int i : which) {
      _pref *node = KiPrimitiveReferenceCreate(prims[static_cast<size_t>(i)]);
      list = list ? KiPrimitiveReferenceAppend(list, node) : node;
    }
    if (list)
      ASSERT_EQ(session_action(0xC08007u, {0x8u, 300, reinterpret_cast<KtEntityWord>(list)}), 0u);
    else
      sn_session_drop_selection(s);
  }
  // What an argument shows: the entity its reference stands for, or null.
  _KtEntity *shown(KtNat32 index) {
    _data v = ki::data_none();
    EXPECT_EQ(action(kGetAttribute, {index, kValueKey, reinterpret_cast<KtEntityWord>(&v)}), 0u) << index;
    EXPECT_EQ(v.type, KtType{KI_TYPE_SHADER}) << index;
    auto *held = static_cast<_KtEntity *>(v.value.ptr);
    if (!held) return nullptr;
    EXPECT_EQ(sn_type_of(held), KtNat32{KI_ENTITY_TYPE_REFERENCE}) << index;
    _data target = ki::data_none();
    EXPECT_EQ(ks_sn_entity_get_variable(held, KI_ENTITY_VAR_TARGET, &target), 0u) << index;
    return static_cast<_KtEntity *>(target.value.ptr);
  }
  _KtEntity *held(KtNat32 index) {
    _data v = ki::data_none();
    action(kGetAttribute, {index, kValueKey, reinterpret_cast<KtEntityWord>(&v)});
    return static_cast<_KtEntity *>(v.value.ptr);
  }
  // The interface's own shader: the descriptor leads the class data of every
  // shader-holding class.
  _KtShader *interface_shader() {
    auto *d = *static_cast<KtSnShaderDesc **>(attributes->item->data);
    return static_cast<_KtShader *>(d->shader);
  }

  _KtEntity *session = nullptr, *attributes = nullptr;
  KtSnSession *s = nullptr;
  std::vector<KtPrim *> prims;
  _KtEntity *a = nullptr, *b = nullptr, *t1 = nullptr, *t2 = nullptr, *r = nullptr;
  KtEntityClass *texture_class = nullptr, *radiosity_class = nullptr;
};

TEST_F(SessionAttributesTest, TheSelectionsSharedEntitiesAreShownAsReferences) {
  // What each argument should show, by the entity's name ("-": nothing).
  const struct {
    std::vector<int> selection;
    const char *material, *texture, *radiosity;
  } cases[] = {
      {{0, 1}, "A", "-", "R"},  // texture spaces differ
      {{0}, "A", "T1", "R"},
      {{0, 2}, "-", "-", "R"},
      {{2, 1, 0}, "-", "-", "R"},
      {{0, 3}, "-", "-", "-"},  // a primitive with nothing mixes every class
      {{3, 0}, "-", "-", "-"},  // also when it comes first
      {{3}, "-", "-", "-"},
      {{}, "-", "-", "-"},
      {{1, 1}, "A", "T2", "R"},
  };
  auto name = [](_KtEntity *e) { return e ? sntest::name_of(e) : std::string("-"); };
  for (const auto &c : cases) {
    const std::string row = ::testing::PrintToString(c.selection);
    select(c.selection);
    ASSERT_EQ(ks_sn_session_update_primitive_attributes(s, nullptr), 0u) << row;
    EXPECT_EQ(name(shown(kMaterialArg)), c.material) << row;
    EXPECT_EQ(name(shown(kTextureArg)), c.texture) << row;
    EXPECT_EQ(name(shown(kRadiosityArg)), c.radiosity) << row;
  }
}

TEST_F(SessionAttributesTest, TheSameSelectionAgainChangesNothingAndTheSwitchIsOffOnlyDuringTheRun) {
  select({0, 1});
  const KtNotifyHandler previous = ks_sn_notify_get_handler(nullptr);
  ks_sn_notify_set_handler(nullptr, watch_changes);
  g_switch_at_change.clear();
  ASSERT_EQ(action(kRun, {kDefaultKey}), 0u);
  // The material and the radiosity refinement were set, while the switch was off.
  EXPECT_EQ(g_switch_at_change, (std::vector<KtNat32>{0, 0}));
  EXPECT_EQ(ks_sn_module()->execution_switch, 1u);
  _KtEntity *material_ref = held(kMaterialArg), *radiosity_ref = held(kRadiosityArg);
  ASSERT_TRUE(material_ref && radiosity_ref);

  g_switch_at_change.clear();
  ASSERT_EQ(action(kRun, {kDefaultKey}), 0u);
  EXPECT_TRUE(g_switch_at_change.empty()) << "nothing set again";
  EXPECT_EQ(held(kMaterialArg), material_ref);
  EXPECT_EQ(held(kRadiosityArg), radiosity_ref);

  // Another material for the selection replaces the reference; the others stay.
  link({0, 1}, KI_ENTITY_TYPE_MATERIAL, b);
  g_switch_at_change.clear();
  ASSERT_EQ(action(kRun, {kDefaultKey}), 0u);
  EXPECT_EQ(g_switch_at_change.size(), 1u);
  EXPECT_EQ(shown(kMaterialArg), b);
  EXPECT_EQ(held(kRadiosityArg), radiosity_ref);
  ks_sn_notify_set_handler(nullptr, previous);
}

TEST_F(SessionAttributesTest, ReflectionOffAskOnlyModifiersAndBadInput) {
  select({0});
  ASSERT_EQ(action(kRun, {kDefaultKey}), 0u);
  ASSERT_EQ(shown(kMaterialArg), a);

  // With "reflect selection" off the arguments keep what they show.
  _data off = ki::data_bool(0);
  ASSERT_EQ(KiShaderSetArg(interface_shader(), "reflect selection", &off), 0u);
  select({2});
  EXPECT_EQ(action(kRun, {kDefaultKey}), 0u);
  EXPECT_EQ(shown(kMaterialArg), a);
  _data on = ki::data_bool(1);
  ASSERT_EQ(KiShaderSetArg(interface_shader(), "reflect selection", &on), 0u);

  // Asking whether an action exists runs and changes nothing.
  select({2});
  for (KtNat32 id : {kRun, kGetAttribute, kSetArgument, kHasCapability, 0x800Bu, 0x8010u})
    EXPECT_EQ(action(id | KI_ENTITY_VAR_QUERY, {}), 0u) << std::hex << id;
  EXPECT_EQ(shown(kMaterialArg), a);

  // The capabilities of the interface shader.
  for (const auto &[capability, has] : {std::pair{309u, 1}, std::pair{310u, 0}, std::pair{16u, 1}}) {
    KtBoolean answer = 7;
    EXPECT_EQ(action(kHasCapability, {capability, reinterpret_cast<KtEntityWord>(&answer)}), 0u);
    EXPECT_EQ(answer, has) << capability;
  }

  // Only the default key runs the shader; a refused key leaves the switch on.
  ks_sn_module()->execution_switch = 0;
  EXPECT_EQ(action(kRun, {kValueKey}), 0x20000012u);
  EXPECT_EQ(ks_sn_module()->execution_switch, 1u);
  EXPECT_EQ(shown(kMaterialArg), a);
  // Without a descriptor nothing runs and the switch is left as it is.
  ks_sn_module()->execution_switch = 0;
  KtEntityWord key[1] = {kDefaultKey};
  EXPECT_EQ(ks_sn_shader_entity_action(attributes, nullptr, kRun, key), 0x20000012u);
  EXPECT_EQ(ks_sn_module()->execution_switch, 0u);
  ks_sn_module()->execution_switch = 1;
  EXPECT_EQ(action(0x14u, {kDefaultKey}), 0x20000012u);
  // An argument the shader's table entry does not list.
  _data v = ki::data_none();
  EXPECT_EQ(action(kGetAttribute, {1809, kValueKey, reinterpret_cast<KtEntityWord>(&v)}), 0x20000012u);

  // A "session view" that is not a session: the evaluation answers the failed read
  // and changes nothing.
  _data view = ki::data_none();
  view.type = KI_TYPE_INTERFACE;
  view.value.ptr = r;
  ASSERT_EQ(action(kSetArgument, {kSessionViewArg, reinterpret_cast<KtEntityWord>(&view)}), 0u);
  select({2});
  EXPECT_TRUE(KI_FAILED(evaluate(interface_shader())));
  EXPECT_EQ(shown(kMaterialArg), a);
}

}  // namespace

// The "primitive attributes" control interface (capability 309) takes entities as
// references into the arguments that take them, and links what it takes to the
// session's selected primitives while the execution switch is on.
namespace {

_KtEntity *material_of(KtPrim *p) { return ks_sn_primitive_get_entity(p, KI_ENTITY_TYPE_MATERIAL); }

TEST_F(SessionAttributesTest, AskedTheInterfaceTakesReferencesOfWhatAnArgumentTakes) {
  auto exchange = sn_slot<KtEntityExchangeFunc>(sn_class_of(attributes), KI_ENTITY_CB_EXCHANGE);
  ASSERT_NE(exchange, nullptr);
  auto ask = [&](_KtEntity *e, KtNat32 mode) { return exchange(attributes, attributes->item->data, e, nullptr, mode); };
  _KtEntity *ref = keep(ks_sn_reference_create(nullptr, nullptr, a));
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ask(a, KI_CONTAINER_ADD | KI_CONTAINER_TEST), 8) << "as a reference";
  EXPECT_EQ(ask(ref, KI_CONTAINER_ADD | KI_CONTAINER_TEST), 0);
  EXPECT_EQ(ask(r, KI_CONTAINER_ADD | KI_CONTAINER_TEST), 1) << "no argument takes what stands for no shader";
  EXPECT_EQ(ask(a, KI_CONTAINER_REMOVE | KI_CONTAINER_TEST), 0);
  EXPECT_EQ(ask(a, KI_CONTAINER_TEST), 1);
  // One no argument takes is refused.
  EXPECT_TRUE(KI_FAILED(KiEntitySetEntity(attributes, r, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH)));
  EXPECT_EQ(r->parent, nullptr);
}

TEST_F(SessionAttributesTest, AnAttachedEntityIsLinkedToTheSelectionOnlyWhileTheSwitchIsOn) {
  select({3});
  ks_sn_module()->execution_switch = 0;
  ASSERT_EQ(KiEntitySetEntity(attributes, b, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH), 0u);
  ks_sn_module()->execution_switch = 1;
  EXPECT_EQ(shown(kMaterialArg), b) << "held, as a reference";
  EXPECT_EQ(material_of(prims[3]), nullptr) << "not linked";
  ASSERT_EQ(KiEntitySetEntity(attributes, a, nullptr, EXCHANGE_ATTACH | EXCHANGE_DETACH), 0u);
  EXPECT_EQ(shown(kMaterialArg), a);
  EXPECT_EQ(material_of(prims[3]), a) << "linked to the selected primitive";
  EXPECT_EQ(material_of(prims[2]), b) << "the others keep theirs";
}

TEST_F(SessionAttributesTest, ExecutingADetachDoesNothing) {
  select({3});
  EXPECT_EQ(KsEntityExecute(attributes, a, 0x20), 0u);
  EXPECT_EQ(material_of(prims[3]), nullptr);
  EXPECT_EQ(KsEntityExecute(attributes, a, 0), 0u);
  EXPECT_EQ(material_of(prims[3]), nullptr);
  // Linking: the entity a reference stands for, to the selection.
  _KtEntity *ref = keep(ks_sn_reference_create(nullptr, nullptr, a));
  EXPECT_EQ(KsEntityExecute(attributes, ref, 0x2), 0u);
  EXPECT_EQ(material_of(prims[3]), a);
}

}  // namespace
