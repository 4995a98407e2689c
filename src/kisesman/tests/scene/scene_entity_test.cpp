// Scenes and sceneries: the default scene of the module updates, the reads a scene
// forwards to its components and its switches, the "scene" interface's slots and
// flags, and a scenery's type, hidden children and its list of primitives.

#include <algorithm>

#include "light_test.h"
#include "scene_test.h"
#include "shading/sn_shader_desc.h"
#include "sn_session_record.h"

namespace {

using namespace lighttest;

// Fixture whose helpers look at a scene or scenery from two sides: its own record, fetched with
// ks_sn_entity_get_data, and the interface shader reached through that record's descriptor. Tests
// set a variable or an interface argument on one side and check the effect on the other. In most
// of them the interface's arguments reach the record at KiShaderReset, so checks on the record
// follow a reset. The list helpers release what they were handed before returning, so tests hold
// plain names and pointers to compare.
class SceneEntityTest : public LightTest {
 protected:
  KtSnLightView view{KI_LIGHT_USAGE_STANDARD, 0, 0, 1};
  // Goes from the entity to its record, then to the record's descriptor and its shader. Neither
  // step checks for null, so the scene must have been created successfully before this is called.
  static _KtShader *interface_of(_KtEntity *scene) {
    void *data = nullptr;
    ks_sn_entity_get_data(scene, &data);
    return static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(static_cast<KtSceneData *>(data)->descriptor));
  }
  static KtSceneData *scene_record(_KtEntity *scene) {
    void *data = nullptr;
    ks_sn_entity_get_data(scene, &data);
    return static_cast<KtSceneData *>(data);
  }
  // Walks a list that ends in null, so a container without children gives an empty vector. The
  // names come in the order of the expansion; a test that does not care about order has to sort
  // them itself.
  static std::vector<std::string> names(_KtEntity *container) {
    KtEntityRef *list = nullptr;
    ks_sn_entity_expand(container, nullptr, 0x1000001u, &list);
    std::vector<std::string> out;
    for (KtEntityRef *p = list; p; p = p->next) out.push_back(sntest::name_of(p->entity));
    ks_sn_entity_ref_destroy(list);
    return out;
  }
  static _KtEntity *box(const char *name, float x = 0) {
    return ks_sn_primitive_create(name, kSnPrimSingle, scenetest::box_prim(x));
  }
  // Returns the primitives' pointers without the reference list that carried them, which makes two
  // reads comparable with ==. The stamp is read after the list, so it is the one that holds once
  // the list read has done its work.
  static std::vector<void *> prims(_KtEntity *scenery, KtNat32 *stamp = nullptr) {
    _data v = get(scenery, 0x900003);
    std::vector<void *> out;
    auto *list = static_cast<_pref *>(v.value.ptr);
    if (list) {
      // The list is a ring: the walk starts one past the handle and takes the handle last. With a
      // single node, next is the node itself, so it is pushed once and the loop ends. Testing for
      // the end before the push would lose that node.
      for (_pref *n = list->next;; n = n->next) {
        out.push_back(n->datum);
        if (n == list) break;
      }
      KiPrimitiveReferenceDestroy(list, 0);
    }
    if (stamp) *stamp = get(scenery, 0x900004).value.nat32;
    return out;
  }
};

TEST_F(SceneEntityTest, TheDefaultSceneHoldsACopyOfTheDefaultStudioAndAScenery) {
  // The light update goes first, since the default scene made by the next call carries a copy of
  // the light module's default studio.
  ASSERT_EQ(ks_sn_light_update(), 0u);
  ASSERT_EQ(ks_sn_scene_update(), 0u);
  _KtEntity *scene = ks_sn_scene_default();
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(sntest::name_of(scene), "Default scene");
  KtSceneData *r = scene_record(scene);
  ASSERT_TRUE(r->components[0] && r->components[1]);
  EXPECT_EQ(sntest::name_of(r->components[0]), "Default scenery");  // the studio, by that name
  EXPECT_EQ(sn_type_of(r->components[0]), static_cast<KtNat32>(KI_ENTITY_TYPE_LIGHT_STUDIO));
  EXPECT_EQ(sntest::name_of(r->components[1]), "Default scene lights");
  EXPECT_EQ(sn_type_of(r->components[1]), static_cast<KtNat32>(KI_ENTITY_TYPE_SCENERY));
  // A different pointer shows that the scene has a studio of its own and does not share the
  // module's; the "Eye" light in it shows that the copy took the children along.
  EXPECT_NE(r->components[0], ks_sn_light_default_studio());
  EXPECT_EQ(names(r->components[0]), std::vector<std::string>{"Eye"});
  ASSERT_EQ(ks_sn_scene_update(), 0u);  // once only
  EXPECT_EQ(ks_sn_scene_default(), scene);
}

TEST_F(SceneEntityTest, ReadsAreForwardedUnlessTheComponentIsSwitchedOff) {
  view.list_flags = 0x10000;  // per-light groups, for the groups read
  ks_sn_light_view_set(&view);
  _KtEntity *scene = keep(ks_sn_scene_create("scene", nullptr));
  _KtEntity *s = studio("studio");
  put(light("point", "l"), s);
  put(s, scene);
  _KtEntity *y = ks_sn_scenery_create("scenery", 0);
  put(y, scene);
  put(box("box"), y);
  // Pairs a read with the flag that switches it off. Bit 0x40 stands in two rows because switching
  // off the light studio silences both the light list and the light groups.
  struct Case {
    KtNat32 id, off;
  } cases[] = {{0x800002, 0x40}, {0x80000A, 0x40}, {0x800004, KI_SCENE_DISABLE_SCENERY}};
  for (const Case &c : cases) {
    // Clears the switch left by the previous pass. Without this, 0x80000A would still find 0x40
    // set from the 0x800002 pass and read null before its own switch is tried.
    ASSERT_EQ(set(scene, 0x80C001, ki::data_bits(0)), 0u);
    _data on = get(scene, c.id);
    EXPECT_NE(on.value.ptr, nullptr) << std::hex << c.id;
    // Each id hands out a reference of another kind that the caller owns, so each needs its own
    // destroy call. The later read with the switch on gives null and leaves nothing to release.
    if (c.id == 0x800004) KiPrimitiveReferenceDestroy(static_cast<_pref *>(on.value.ptr), 0);
    if (c.id == 0x800002) KiShaderReferenceDestroy(static_cast<KtShaderReference>(on.value.ptr), 0);
    if (c.id == 0x80000A) KiLightGroupReferenceDestroy(static_cast<KtLightGroupReference>(on.value.ptr), 0);
    ASSERT_EQ(set(scene, 0x80C001, ki::data_bits(c.off)), 0u);
    EXPECT_EQ(get(scene, c.id).value.ptr, nullptr) << std::hex << c.id;
  }
  // Missing components read as null values without failing.
  const _data background = get(scene, 0x800005);
  EXPECT_EQ(background.type, KI_TYPE_SHADER);
  EXPECT_EQ(background.value.ptr, nullptr);
  ASSERT_EQ(set(scene, 0x80C001, ki::data_bits(0)), 0u);
  _KtEntity *got = nullptr;
  ASSERT_EQ(ks_sn_scene_get_entity(scene, 0, &got), 0u);
  EXPECT_EQ(got, s);
  // An index past the slots is refused with kSnBad, which a caller can tell apart from a slot that
  // is merely empty.
  EXPECT_EQ(ks_sn_scene_get_entity(scene, 6, &got), kSnBad);
}

// Components without a module of their own here answer every variable of their
// class with its id, so that each forwarded read shows which variable it asked.
KtStatus answer_id(_KtEntity *e, void *, KtNat32 id, _data *value) {
  // The bits above the low 20 name the class: 0x1300001 gives 0x13 and 0xE0000E gives 0xE. A
  // variable of another class is turned away with 2, so a read forwarded to the wrong component
  // cannot pass as a right answer.
  if ((id & ~0xF0000u) >> 20 != sn_type_of(e)) return 2;
  // Answered before value is looked at, so a query may come without a place for the result.
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  if (!value) return kSnBad;
  // The id travels as a pointer that is compared and not followed.
  value->value.ptr = reinterpret_cast<void *>(uintptr_t{id});
  return 0;
}

TEST_F(SceneEntityTest, EachComponentsReadGoesToItsVariableAndItsSwitchGivesANullValue) {
  _KtEntity *scene = keep(ks_sn_scene_create("scene", nullptr));
  // The environment has two rows, one for its shader and one for its geometry, each with its own
  // switch. The radiosity refinement has 0 in off: there is no switch for it to test.
  const struct {
    KtNat32 id, component_class, variable, off;
    KtType type;
  } cases[] = {
      {0x800005, KI_ENTITY_TYPE_BACKGROUND, 0x1300001, KI_SCENE_DISABLE_BACKGROUND, KI_TYPE_SHADER},
      {0x800006, KI_ENTITY_TYPE_FOREGROUND, 0x1200001, KI_SCENE_DISABLE_FOREGROUND, KI_TYPE_SHADER},
      {0x800007, KI_ENTITY_TYPE_ENVIRONMENT, 0xE0000E, KI_SCENE_DISABLE_ENVIRONMENT, KI_TYPE_SHADER},
      {0x800008, KI_ENTITY_TYPE_ENVIRONMENT, 0xE0000F, KI_SCENE_DISABLE_ENV_GEOMETRY, KI_TYPE_POINTER},
      {0x800009, KI_ENTITY_TYPE_RADIOSITY_REF, 0x1000005, 0, KI_TYPE_POINTER},
  };
  for (const auto &c : cases) {
    // A class that is already known is skipped, so one environment component can serve both
    // 0x800007 and 0x800008.
    if (!ks_sn_entity_type_get_class(c.component_class)) {
      KtEntityClass *cls = sntest::Leaf::make("component", c.component_class);
      ASSERT_NE(cls, nullptr);
      cls->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(answer_id);
      put(sntest::leaf(cls, "component"), scene);
    }
  }
  for (const auto &c : cases) {
    ASSERT_EQ(set(scene, 0x80C001, ki::data_bits(0)), 0u);
    EXPECT_EQ(get(scene, c.id).value.ptr, reinterpret_cast<void *>(uintptr_t{c.variable})) << std::hex << c.id;
    if (!c.off) continue;
    // Each switch turns off its own read only.
    ASSERT_EQ(set(scene, 0x80C001, ki::data_bits(c.off)), 0u);
    for (const auto &other : cases) {
      const _data v = get(scene, other.id);
      EXPECT_EQ(v.type, other.type) << std::hex << other.id;
      // The row whose switch is on must read null, while the others still show their variable's
      // id. The radiosity row has off 0 and c.off is not 0 here, so it is expected to answer
      // 0x1000005 under every switch. The type is checked as well, since a switched-off read keeps
      // it.
      EXPECT_EQ(v.value.ptr, other.off == c.off ? nullptr : reinterpret_cast<void *>(uintptr_t{other.variable}))
          << std::hex << c.off << " " << other.id;
    }
  }
}

// Putting a second light studio into a scene replaces the first, which goes with
// its lights; the scene reads the new one's lights.
TEST_F(SceneEntityTest, AReplacedComponentIsDestroyedAndTheNewOneRead) {
  ks_sn_light_view_set(&view);
  _KtEntity *scene = keep(ks_sn_scene_create("scene", nullptr));
  _KtEntity *first = ks_sn_light_studio_create("first", nullptr);
  ASSERT_NE(first, nullptr);
  _KtShader *shader = KiShaderCreate(0x50008, "point");
  _KtEntity *old = ks_sn_light_create("old", shader);  // goes with its studio
  ASSERT_NE(old, nullptr);
  put(old, first);
  put(first, scene);
  _KtEntity *second = studio("second");
  _KtEntity *lamp = light("point", "new");
  put(lamp, second);
  // Started just before the second studio goes in, so that the notes looked at below come from the
  // replacement and not from the set-up.
  sntest::Recorder recorder;
  put(second, scene);
  for (const sntest::Note &n : recorder.notes) EXPECT_EQ(n.text.find("Detach"), std::string::npos) << n.text;
  _KtEntity *now = nullptr;
  ASSERT_EQ(ks_sn_scene_get_entity(scene, 0, &now), 0u);
  EXPECT_EQ(now, second);
  _data list = get(scene, 0x800002);
  auto lights = static_cast<KtShaderReference>(list.value.ptr);
  // A list of exactly one shader, the new lamp's, also proves that the old studio's light is gone
  // from the read.
  EXPECT_EQ(shaders(lights), std::vector<void *>{sn_get_light_data(lamp)->compiled});
  if (lights) KiShaderReferenceDestroy(lights, 0);
}

TEST_F(SceneEntityTest, TheSceneInterfaceKeepsComponentsInItsSlotsAndFlagsInItsArgumentFlags) {
  _KtEntity *scene = keep(ks_sn_scene_create("scene", nullptr));
  _KtShader *face = interface_of(scene);
  // Its address stands in for a background shader. Just the pointer's identity matters, but the
  // reset below does store it as a component, so the slot has to be emptied before the scene is
  // torn down.
  int marker = 0;
  _data v = ki::data_none();
  v.type = KI_TYPE_SHADER;
  v.value.ptr = &marker;
  ASSERT_EQ(KiShaderSetArg(face, "background", &v), 0u);
  auto *d = static_cast<KtShaderData *>(face->data);
  // Setting the argument moves the value on: the argument slot is left empty and the uniform slot
  // of the same index holds the pointer.
  EXPECT_EQ(d->args[2].value.ptr, nullptr);
  EXPECT_EQ(d->uniforms[2].value.ptr, &marker);
  _data flags = ki::data_bits(0x41 | 0x10);
  ASSERT_EQ(KiShaderSetArg(face, "flags", &flags), 0u);
  KtNat32 word = 0;
  ASSERT_EQ(KiShaderGetArgFlags(face, "background", &word), 0u);
  EXPECT_TRUE(word & 0x1);
  ASSERT_EQ(KiShaderGetArgFlags(face, "light studio", &word), 0u);
  EXPECT_TRUE(word & 0x1);
  ASSERT_EQ(KiShaderGetArgFlags(face, "scenery", &word), 0u);
  EXPECT_FALSE(word & 0x1);
  // The argument flags win at reset: the light studio is switched back on there.
  ASSERT_EQ(KiShaderGetArgFlags(face, "light studio", &word), 0u);
  // Clears the one bit and writes the rest back as read. The word has to be read again just above,
  // because the last read left the scenery's flags in it.
  ASSERT_EQ(KiShaderSetArgFlags(face, "light studio", word & ~0x1u), 0u);
  ASSERT_EQ(KiShaderReset(face), 0u);
  KtSceneData *r = scene_record(scene);
  EXPECT_EQ(r->components[2], reinterpret_cast<_KtEntity *>(&marker));
  // The flags argument was set to 0x51; with the light studio's 0x40 taken away through its
  // argument flags, 0x11 remains.
  EXPECT_EQ(r->flags, 0x11u);
  r->components[2] = nullptr;  // not an entity
}

// Each component argument and the flags carry a set handler of their own; the
// other arguments carry none, so that setting them moves and mirrors nothing.
TEST_F(SceneEntityTest, TheSceneAndAttributesArgumentsEachCarryTheirOwnSetHandler) {
  // Makes the "primitive attributes" interface available for the search by name below.
  ASSERT_EQ(kss_primitive_attributes_interf(), 0u);
  const struct {
    const char *shader, *arg;
    KtStatus (*handler)(void *);
  } cases[] = {{"scene", "light studio", ki_on_set_light_studio},
               {"scene", "scenery", ki_on_set_scenery},
               {"scene", "background", ki_on_set_bg},
               {"scene", "foreground", ki_on_set_fg},
               {"scene", "environment", ki_on_set_environment},
               {"scene", "radiosity refinement", ki_on_set_radiosity_ref},
               {"scene", "flags", ki_on_set_flags},
               {"scene", "kientity", nullptr},
               {"primitive attributes", "session view", ki_on_set_session_view},
               {"primitive attributes", "material", ki_on_set_material},
               {"primitive attributes", "texture space", ki_on_set_texture_space},
               {"primitive attributes", "radiosity refinement", ki_on_set_radiosity_refinement},
               {"primitive attributes", "reflect selection", nullptr}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.shader) + " " + c.arg);
    KtShaderProto *p = KiShaderPrototypeFindFromName(0x8C0001, c.shader);
    ASSERT_NE(p, nullptr);
    const KtParamDef *def = KiShaderArgFindFromName(p, c.arg);
    ASSERT_NE(def, nullptr);
    const _data entry = ki::data_nat32(0);
    _data hook = ki::data_none();
    const KtStatus s = KiParameterGetArg(def, "KSD:param set arg", &entry, &hook);
    // An argument counts as having no handler either when the lookup fails or when it yields a
    // null function, so both ways of saying "none" are accepted for "kientity".
    EXPECT_EQ(!KI_FAILED(s) && hook.value.func != nullptr, c.handler != nullptr);
    if (c.handler && !KI_FAILED(s)) {
      EXPECT_EQ(hook.value.func, ki::as_func(c.handler));
    }
  }
}

// The value just set goes to the uniform slot, an empty one too: a background taken
// away is no longer handed to the scene at the next reset.
TEST_F(SceneEntityTest, AComponentSetToNoneEmptiesItsUniformSlot) {
  _KtEntity *scene = keep(ks_sn_scene_create("scene", nullptr));
  _KtShader *face = interface_of(scene);
  auto *d = static_cast<KtShaderData *>(face->data);
  int marker = 0;
  _data v = ki::data_none();
  v.type = KI_TYPE_SHADER;
  v.value.ptr = &marker;
  ASSERT_EQ(KiShaderSetArg(face, "background", &v), 0u);
  ASSERT_EQ(d->uniforms[2].value.ptr, &marker);
  // Another argument's set leaves the slot alone.
  _data flags = ki::data_bits(0);
  ASSERT_EQ(KiShaderSetArg(face, "flags", &flags), 0u);
  EXPECT_EQ(d->uniforms[2].value.ptr, &marker);
  v.value.ptr = nullptr;
  // The type stays KI_TYPE_SHADER and just the pointer is null, which is how a component is taken
  // away.
  ASSERT_EQ(KiShaderSetArg(face, "background", &v), 0u);
  EXPECT_EQ(d->uniforms[2].value.ptr, nullptr);
  ASSERT_EQ(KiShaderReset(face), 0u);
  EXPECT_EQ(scene_record(scene)->components[2], nullptr);
}

TEST_F(SceneEntityTest, AScenerysTypeChangesItsChildrenOnlyWhenItDiffers) {
  _KtEntity *y = keep(ks_sn_scenery_create("scenery", 2));
  ASSERT_NE(y, nullptr);
  std::vector<std::string> made = names(y);
  // Sorted because the order of the children is not part of what is checked.
  std::sort(made.begin(), made.end());
  EXPECT_EQ(made, (std::vector<std::string>{"Base", "Sides", "Top"}));
  _data two = ki::data_none();
  two.type = KI_TYPE_ENUM;
  two.value.enumeration = 2;
  ASSERT_EQ(set(y, 0x908002, two), 0u);
  // Still three: building the children again on top of the old ones would give six.
  EXPECT_EQ(names(y).size(), 3u);
  // Hiding the top disables the child of that name only.
  ASSERT_EQ(set(y, 0x90C001 | KI_ENTITY_VAR_BITFIELD_OP, ki::data_bits(0x40000000u | KI_SCENERY_HIDE_TOP)), 0u);
  KtEntityRef *list = nullptr;
  ks_sn_entity_expand(y, nullptr, 0x1000001u, &list);
  for (KtEntityRef *p = list; p; p = p->next)
    EXPECT_EQ((p->entity->item->flags & KI_ENTITY_DISABLED) != 0, sntest::name_of(p->entity) == "Top");
  ks_sn_entity_ref_destroy(list);
  // A type beyond 4 leaves no children and type 0.
  _data five = two;
  five.value.enumeration = 5;
  EXPECT_EQ(set(y, 0x908002, five), kSnBad);
  EXPECT_TRUE(names(y).empty());
  EXPECT_EQ(get(y, 0x908002).value.enumeration, 0u);
  // Type 0 takes the user's primitives; the others refuse when asked.
  _KtEntity *b = box("box");
  // The refused set above has left the scenery at type 0, which is why it accepts the box here.
  // This call asks whether the exchange would be allowed; the put after it places the box.
  EXPECT_EQ(ks_sn_entity_exchange(b, y, nullptr, 0x30001u), 0u);
  put(b, y);
  _KtEntity *one = keep(ks_sn_scenery_create("one", 1));
  EXPECT_NE(ks_sn_entity_exchange(b, one, nullptr, 0x30001u), 0u);
}

TEST_F(SceneEntityTest, TheSceneryInterfaceHandsTypePlacementAndFlagsOver) {
  _KtEntity *y = keep(ks_sn_scenery_create("scenery", 2));
  void *data = nullptr;
  ks_sn_entity_get_data(y, &data);
  auto *r = static_cast<KtSceneryData *>(data);
  auto *face = static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(r->descriptor));
  // The record's settings are in the interface.
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(face, "type", &v), 0u);
  EXPECT_EQ(v.value.enumeration, 2u);
  ASSERT_EQ(KiShaderGetArg(face, "scale type", &v), 0u);
  EXPECT_EQ(v.value.enumeration, 3u);
  // And back: type 0 drops the pre-defined children, "fixed in world" fixes.
  v = sn_enum_value(0);
  ASSERT_EQ(KiShaderSetArg(face, "type", &v), 0u);
  v = ki::data_bool(1);
  ASSERT_EQ(KiShaderSetArg(face, "fixed in world", &v), 0u);
  v = dpoint(2, 2, 2, KI_TYPE_DOUBLE_VECTOR);
  ASSERT_EQ(KiShaderSetArg(face, "scale", &v), 0u);
  // Hands all three arguments over in one go. The record pointer r stays in use across the reset,
  // so the checks below see the new values without fetching it again.
  ASSERT_EQ(KiShaderReset(face), 0u);
  // The low four bits of the flags hold the type, so going from 2 to 0 empties them while the
  // fixed bit checked below is set.
  EXPECT_EQ(r->flags & 0xFu, 0u);
  EXPECT_TRUE(names(y).empty());
  EXPECT_TRUE(r->flags & KI_SCENERY_FIXED);
  EXPECT_TRUE(r->orientation.flags & kSnOrientFixed);
  EXPECT_FLOAT_EQ(r->orientation.user_scale[1], 2);
  // A later hand-over of other settings keeps the orientation fixed.
  v = dpoint(0, 0, 45, KI_TYPE_DOUBLE_VECTOR);
  ASSERT_EQ(KiShaderSetArg(face, "rotation", &v), 0u);
  ASSERT_EQ(KiShaderReset(face), 0u);
  EXPECT_FLOAT_EQ(r->orientation.user_rotation[2], 45);
  EXPECT_TRUE(r->orientation.flags & kSnOrientFixed);
}

TEST_F(SceneEntityTest, TheScenerysPrimitiveListIsKeptUntilItsChildrenChange) {
  _KtEntity *y = keep(ks_sn_scenery_create("scenery", 0));
  _KtEntity *a = box("a"), *b = box("b", 2);
  put(a, y);
  put(b, y);
  KtNat32 first = 0, second = 0;
  const std::vector<void *> list = prims(y, &first);
  ASSERT_EQ(list.size(), 2u);
  // The same pointers in the same order and an unchanged stamp: reading alone must not count as a
  // change.
  EXPECT_EQ(prims(y, &second), list);
  EXPECT_EQ(second, first);
  // Moving changes the stamp and the primitives' transform, not the list.
  ASSERT_EQ(set(y, 0x90800E, dpoint(0, 0, 7, KI_TYPE_DOUBLE_VECTOR)), 0u);
  EXPECT_EQ(prims(y, &second), list);
  EXPECT_NE(second, first);
  // The pointer is still good although prims released its reference list, because the box entity
  // in the scenery holds the primitive.
  KtTransform t = KiPrimitiveGetTransform(static_cast<KtPrim *>(list[0]));
  ASSERT_NE(t, nullptr);
  KtPoint origin{0, 0, 0}, moved{};
  ASSERT_EQ(KiTransformPoint(&moved, &origin, t), 0u);
  EXPECT_FLOAT_EQ(moved.z, 7);
  // A disabled child leaves the next list.
  first = second;
  ASSERT_EQ(set(a, kSnPrimVarFlags, ki::data_bits(kSnPrimDisabled)), 0u);
  EXPECT_EQ(prims(y, &second), std::vector<void *>{get(b, kSnPrimVarGeometry).value.ptr});
  EXPECT_NE(second, first);
}

// A scenery answers bounds only once they are fixed on it: the current session's
// are no answer, and letting the bounds go refuses the read again.
TEST_F(SceneEntityTest, ASceneryAnswersItsBoundsOnlyWhileTheyAreFixed) {
  _KtEntity *session = ks_sn_session_create("S", nullptr);
  ASSERT_NE(session, nullptr);
  ASSERT_EQ(ks_sn_session_set(session), 0u);
  _data own = ki::data_none();
  // Makes sure the current session could supply bounds, so that the refusal below is the scenery's
  // own answer and not a lack of bounds anywhere.
  ASSERT_EQ(ks_sn_entity_get_variable(session, 0xC0800C, &own), 0u) << "the session has bounds to give";
  _KtEntity *y = keep(ks_sn_scenery_create("scenery", 0));
  ASSERT_NE(y, nullptr);
  _data v = ki::data_none();
  EXPECT_EQ(ks_sn_entity_get_variable(y, 0x908014, &v), kSnBad);
  ASSERT_EQ(set(y, 0x908014, bounds(-1, 3)), 0u);
  v = get(y, 0x908014);
  EXPECT_EQ(v.type, KI_TYPE_BOUNDS);
  // The first of the six floats is the low end and the last is the high end, so bounds(-1, 3)
  // shows as -1 and 3.
  EXPECT_FLOAT_EQ(v.value.floats[0], -1);
  EXPECT_FLOAT_EQ(v.value.floats[5], 3);
  // A boolean is accepted just as 0, to let the bounds go; 1 brings no bounds to fix and is
  // refused.
  EXPECT_EQ(set(y, 0x908014, ki::data_bool(1)), kSnBad);
  ASSERT_EQ(set(y, 0x908014, ki::data_bool(0)), 0u);
  EXPECT_EQ(ks_sn_entity_get_variable(y, 0x908014, &v), kSnBad);
  // The session must stop being the current one before it is destroyed, or later code would find a
  // dead entity as current.
  ASSERT_EQ(ks_sn_session_set(nullptr), 0u);
  EXPECT_EQ(KiEntityDestroy(session), 0u);
}

// Merging a scene into another takes the other's interface arguments.
TEST_F(SceneEntityTest, AMergedSceneTakesTheOthersInterfaceArguments) {
  _KtEntity *into = keep(ks_sn_scene_create("into", nullptr));
  _KtEntity *from = keep(ks_sn_scene_create("from", nullptr));
  ASSERT_TRUE(into && from);
  ASSERT_EQ(set(from, 0x80C001, ki::data_bits(KI_SCENE_DISABLE_BACKGROUND | KI_SCENE_DISABLE_SCENERY)), 0u);
  // The merge is fetched from the class's callback table and called directly, with each entity
  // passed along with its own record.
  auto merge = sn_slot<KtEntityMergeFunc>(into->item->entity_class, KI_ENTITY_CB_MERGE);
  ASSERT_NE(merge, nullptr);
  ASSERT_EQ(merge(into, scene_record(into), from, scene_record(from), nullptr, 0), 0u);
  _data flags = ki::data_none();
  // Read from the target's interface, which started without these switches, so both bits can have
  // come from the other scene alone.
  ASSERT_EQ(KiShaderGetArg(interface_of(into), "flags", &flags), 0u);
  EXPECT_EQ(flags.value.bits, KI_SCENE_DISABLE_BACKGROUND | KI_SCENE_DISABLE_SCENERY);
}

}  // namespace
