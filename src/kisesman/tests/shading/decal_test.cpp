// Decal entities: the slots their parts take, the built material's "decal" shaders
// with and without the square wrapper, partial decals, copies, taking a decal out of
// its chain, and the archive element.

#include "ki_material.h"
#include "ki_shading.h"
#include "kishaddb.h"
#include "archive_test.h"
#include "entities/sn_tree.h"
#include "shading/sn_decal.h"
#include "scene/interface_fakes.h"
#include "shading_test.h"
#include "sn_persist.h"
#include "kiiomgr.h"

namespace {

using namespace sntest;
using namespace ki::shframe;

constexpr KtNat32 kReflectance = 0x50002u, kTransparency = 0x50003u, kSpaceClass = 0x50005u;
// The first four ids are the slots that hold a part and are read through slot(); the flags are a
// plain bit value.
constexpr KtNat32 kBaseVar = 0xF08003u, kDecalVar = 0xF08004u, kSelectorVar = 0xF08005u, kSpaceVar = 0xF08006u,
                  kFlagsVar = 0xF0C007u;

// Stand-ins for the "decal" reflectance and the "wrapped square" transparency of the
// shader libraries: their arguments only.
// Each shader argument takes the shaders of one class (0 colour to 4 texture space).
constexpr KtNat32 kCaps[5][1] = {{0}, {1}, {2}, {3}, {4}};
// The kind picks the row of kCaps the argument accepts, so it must be 0 to 4: kind 2 gives the
// choices {2}. In a constexpr table an index outside that range does not compile.
constexpr Param shader_arg(const char *name, KtNat32 uid, int kind) {
  return {.name = name, .type = KI_TYPE_SHADER, .flags = 0x1, .version = 0x07050000u, .uid = uid,
          .choices = kCaps[kind]};
}
constexpr Param float_arg(const char *name, KtNat32 uid, double def) {
  return {.name = name, .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(def), .version = 0x07050000u, .uid = uid};
}
// The uids run from 49 to 58 without a gap or a repeat. The base and the decal group both go
// through kinds 0 to 3; the selector is a transparency, kind 2, and the texture space kind 4.
constexpr Param kDecalParams[] = {
    shader_arg("base colour", 49, 0),        shader_arg("base reflectance", 50, 1),
    shader_arg("base transparency", 51, 2),  shader_arg("base displacement", 52, 3),
    shader_arg("decal colour", 53, 0),       shader_arg("decal reflectance", 54, 1),
    shader_arg("decal transparency", 55, 2), shader_arg("decal displacement", 56, 3),
    shader_arg("selector", 57, 2),           shader_arg("decal texture space", 58, 4),
};
// The fuzz defaults are 0.1 so that the 0 expected in the wrapper test must have been written by
// the decal. "t min" is already 0 by default, so there it is the row with -1 that proves a write.
constexpr Param kSquareParams[] = {float_arg("s fuzz", 49, 0.1), float_arg("t fuzz", 50, 0.1),
                                   float_arg("t min", 51, 0), float_arg("t max", 52, 1)};
constexpr Param kSelectorParams[] = {float_arg("alpha", 49, 0.5)};

class DecalTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    ASSERT_EQ(register_shader({.name = "decal", .class_id = kReflectance, .version = 0x07050000u,
                               .params = kDecalParams}),
              0u);
    // The capabilities {2} match the choices of the "selector" argument above, as they do for the
    // test selector below.
    ASSERT_EQ(register_shader({.name = "wrapped square", .class_id = kTransparency, .version = 0x07050000u,
                               .params = kSquareParams, .capabilities = kCaps[2]}),
              0u);
    ASSERT_EQ(register_shader({.name = "test selector", .class_id = kTransparency, .version = 0x07050000u,
                               .params = kSelectorParams, .capabilities = kCaps[2]}),
              0u);
    add_table_entry(7030, 3, kShadeShader, "test selector");
    add_table_entry(7031, 5, kShadeShader, "uv layout");
    // Texture spaces start before decals, which take them as parts; TearDown stops the two in the
    // opposite order.
    ASSERT_EQ(ks_sn_texsp_initialise(), 0u);
    ASSERT_EQ(ks_sn_decal_initialise(), 0u);
    EXPECT_EQ(ks_sn_decal_initialise(), kSnBad) << "once";
  }
  void TearDown() override {
    // The purge comes before the terminate, while the module is still running. The second
    // terminate must be refused, just as the second initialise is.
    EXPECT_EQ(ks_sn_decal_purge(), 0u);
    EXPECT_EQ(ks_sn_decal_terminate(), 0u);
    EXPECT_EQ(ks_sn_decal_terminate(), kSnBad);
    ks_sn_texsp_terminate();
    ShadingTest::TearDown();
  }
  static _KtEntity *material(const char *name) { return ks_sn_material_create(name, nullptr); }
  static _KtEntity *selector() { return ks_sn_shader_create("selector", KiShaderCreate(kTransparency, "test selector")); }
  static _KtEntity *space(const char *shader) { return ks_sn_texture_space_create("space", KiShaderCreate(kSpaceClass, shader)); }
  // An unchecked cast: pass decals, since the record of another class would be misread.
  static KtSnDecal *record(_KtEntity *d) { return static_cast<KtSnDecal *>(d->item->data); }
  // Null means an empty slot; the variable itself must still read with status 0.
  static _KtEntity *slot(_KtEntity *d, KtNat32 id) { return static_cast<_KtEntity *>(get(d, id).value.ptr); }
  // The class's own update, then the entity model's, so that later reads find the
  // decal up to date and do not rebuild it.
  static KtInt32 update(_KtEntity *d, KtStatus *status = nullptr) {
    // The callback is fetched from the class and called directly, which gives the tests its status
    // and the result it leaves in out.
    auto f = sn_slot<KtEntityUpdateFunc>(d->item->entity_class, KI_ENTITY_CB_UPDATE);
    KtInt32 out = 0;
    const KtStatus s = f(d, d->item->data, 0, &out);
    if (status) *status = s;
    ks_sn_entity_update_state(d, 0, nullptr);
    return out;
  }
  // An argument that exists but is unset gives null with status 0, so a null result can be told
  // from a misspelt name, which fails the check.
  static _KtShader *arg_shader(_KtShader *on, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(on, name, &v), 0u) << name;
    return static_cast<_KtShader *>(v.value.ptr);
  }
  static KtFloat arg_float(_KtShader *on, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(on, name, &v), 0u) << name;
    return v.value.flt;
  }
  // Call it after update(): before the first one the record has no built material.
  static _KtShader *reflectance(_KtEntity *d) { return KiMaterialGetShader(record(d)->built, kReflectance); }
};

TEST_F(DecalTest, ThreeMaterialsInTurnGiveBaseDecalMaterialThenANewBase) {
  // Null parts give an empty decal, which can be filled later by attaching.
  _KtEntity *d = ks_sn_decal_create("decal", nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(sn_type_of(d), 15u);
  _KtEntity *first = material("first"), *second = material("second"), *third = material("third");
  // The order of attaching decides the slot: the first material becomes the base and the second
  // the decal material.
  for (_KtEntity *m : {first, second}) ASSERT_EQ(ks_sn_entity_exchange(m, d, nullptr, EXCHANGE_ATTACH), 0u);
  EXPECT_EQ(slot(d, kBaseVar), first);
  EXPECT_EQ(slot(d, kDecalVar), second);
  // Both slots are taken by now, and it is the base that gives way.
  ASSERT_EQ(ks_sn_entity_exchange(third, d, nullptr, EXCHANGE_ATTACH), 0u);
  EXPECT_EQ(slot(d, kBaseVar), third);
  EXPECT_EQ(slot(d, kDecalVar), second);
  // The old base is gone (destroyed, which the leak checker would otherwise report).
  KtEntityRef *children = nullptr;
  // Two children, not three, shows that the replaced base has left the decal. The list is the
  // caller's to release.
  EXPECT_EQ(KiEntityGetChildren(d, KI_MASK_ALL_ENTITIES, 0, &children), 2);
  // Compares addresses without looking into first, which no longer exists at this point.
  for (KtEntityRef *c = children; c; c = c->next) EXPECT_NE(c->entity, first);
  ks_sn_entity_ref_destroy(children);
  EXPECT_EQ(KiEntityDestroy(d), 0u);
}

TEST_F(DecalTest, TheDecalMaterialVariablePutsAMaterialInItsSlotEvenWithoutBase) {
  _KtEntity *d = ks_sn_decal_create("decal", nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  _KtEntity *m = material("top");
  _data v = ki::data_ptr(m);
  // Attaching would have put this first material in the base slot; writing the variable names the
  // slot directly.
  ASSERT_EQ(KiEntitySetVariable(d, kDecalVar, &v), 0u);
  EXPECT_EQ(slot(d, kDecalVar), m);
  EXPECT_EQ(slot(d, kBaseVar), nullptr);
  // Null empties the slot by destroying its entity; an empty slot answers 0.
  v = ki::data_ptr(nullptr);
  EXPECT_EQ(KiEntitySetVariable(d, kDecalVar, &v), 0u);
  EXPECT_EQ(slot(d, kDecalVar), nullptr);
  EXPECT_EQ(KiEntitySetVariable(d, kDecalVar, &v), 0u);
  // A value of the wrong type is refused, not taken as an empty slot.
  v = ki::data_float(1);
  EXPECT_EQ(KiEntitySetVariable(d, kBaseVar, &v), kSnBad);
  EXPECT_EQ(KiEntityDestroy(d), 0u);
}

TEST_F(DecalTest, CreationPlacesEachPartInItsSlot) {
  _KtEntity *base = material("base"), *top = material("top"), *sel = selector(), *sp = space("st layout");
  ASSERT_NE(sel, nullptr);
  ASSERT_NE(sp, nullptr);
  // The public call checks each part's kind first.
  EXPECT_EQ(KiEntityCreateDecal("wrong", sel, nullptr, nullptr, nullptr), nullptr);
  _KtEntity *d = KiEntityCreateDecal("decal", base, top, sel, sp);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(slot(d, kBaseVar), base);
  EXPECT_EQ(slot(d, kDecalVar), top);
  EXPECT_EQ(slot(d, kSelectorVar), sel);
  EXPECT_EQ(slot(d, kSpaceVar), sp);
  EXPECT_EQ(ks_sn_entity_get_parent(top), d);
  KtEntityRef *children = nullptr;
  // Four parts, four children: the slots refer to child entities of the decal, so destroying the
  // decal is enough to release them.
  EXPECT_EQ(KiEntityGetChildren(d, KI_MASK_ALL_ENTITIES, 0, &children), 4);
  ks_sn_entity_ref_destroy(children);
  EXPECT_EQ(KiEntityDestroy(d), 0u);
}

// A part that cannot be moved in (an entity no slot takes) leaves no decal behind
// and the parts alive.
TEST_F(DecalTest, APartThatCannotMoveInLeavesNoDecal) {
  _KtEntity *base = material("base");
  _KtEntity *stranger = ks_sn_directory_create("stranger", nullptr);
  ASSERT_NE(stranger, nullptr);
  // The directory sits in the last argument, so the base has already been moved in when the
  // failure comes and has to be moved out again.
  EXPECT_EQ(ks_sn_decal_create("decal", base, nullptr, nullptr, stranger), nullptr);
  EXPECT_EQ(ks_sn_entity_get_parent(base), nullptr) << "the base moved in stays alive, the caller's";
  EXPECT_EQ(sn_type_of(base), 3u);
  EXPECT_EQ(KiEntityDestroy(base), 0u);
  EXPECT_EQ(KiEntityDestroy(stranger), 0u);
}

TEST_F(DecalTest, TheWrapperConfinesTheDecalToItsSquare) {
  // The same decal is built over two texture spaces; the layout alone decides the lower t bound of
  // the square, 0 for "st layout" and -1 for "uv layout".
  const struct {
    const char *space;
    KtFloat t_min;  // of the square shader the wrapper's selector holds
  } rows[] = {{"st layout", 0.0f}, {"uv layout", -1.0f}};
  for (const auto &row : rows) {
    _KtEntity *d = ks_sn_decal_create("decal", material("base"), material("top"), selector(), space(row.space));
    ASSERT_NE(d, nullptr) << row.space;
    // Starts as a failure value, so the 0 checked below must have been written by the update.
    KtStatus s = 1;
    EXPECT_EQ(update(d, &s), 4) << row.space;
    EXPECT_EQ(s, 0u);
    _KtShader *wrapper = reflectance(d);
    ASSERT_NE(wrapper, nullptr);
    // Two "decal" shaders are nested: the outer one carries the square as its selector, and the
    // inner one sits in its "decal reflectance".
    _KtShader *inner = arg_shader(wrapper, "decal reflectance");
    ASSERT_NE(inner, nullptr) << "the wrapper holds the inner shader";
    EXPECT_NE(arg_shader(wrapper, "decal texture space"), nullptr);
    // The space belongs to the wrapper alone; set on both, the texture coordinates would be mapped
    // twice.
    EXPECT_EQ(arg_shader(inner, "decal texture space"), nullptr);
    _KtShader *square = arg_shader(wrapper, "selector");
    ASSERT_NE(square, nullptr);
    EXPECT_EQ(arg_float(square, "t min"), row.t_min) << row.space;
    EXPECT_EQ(arg_float(square, "s fuzz"), 0.0f);
    // The inner shader keeps the selector the user gave, while the wrapper's selector is the
    // square.
    EXPECT_NE(arg_shader(inner, "selector"), nullptr);
    EXPECT_NE(arg_shader(inner, "base colour"), nullptr);
    EXPECT_NE(arg_shader(inner, "decal reflectance"), nullptr);
    EXPECT_EQ(get(d, 0x42).value.ptr, record(d)->built);
    // The second update runs with a built material already present, so it also goes through the
    // clean-up of the first.
    EXPECT_EQ(update(d), 4) << "a rebuild";
    EXPECT_EQ(KiEntityDestroy(d), 0u);
  }
}

TEST_F(DecalTest, WithoutWrapperTheSpaceGoesToTheInnerShaderAndTheCleanUpOnlyClearsTheFlag) {
  _KtEntity *d = ks_sn_decal_create("decal", material("base"), material("top"), nullptr, space("st layout"));
  ASSERT_NE(d, nullptr);
  // Set before the first update, because the flag decides which form that update builds.
  _data flags = ki::data_bits(kSnDecalNoWrapper);
  ASSERT_EQ(KiEntitySetVariable(d, kFlagsVar, &flags), 0u);
  EXPECT_EQ(update(d), 4);
  // The update adds the second flag to record which form was built; the next clean-up goes by it,
  // whatever the user's flag says by then.
  EXPECT_EQ(record(d)->flags, kSnDecalNoWrapper | kSnDecalNoWrapperBuilt);
  // Variable 0x42 of the material in the decal slot gives its own material, whose reflectance
  // shader is compared below.
  auto *top = static_cast<KtMaterial *>(get(slot(d, kDecalVar), 0x42).value.ptr);
  // Without a wrapper the built material's reflectance shader is the inner shader itself, so the
  // texture space and the top's reflectance are found one level higher than in the wrapper test.
  _KtShader *inner = reflectance(d);
  EXPECT_NE(arg_shader(inner, "decal texture space"), nullptr);
  EXPECT_EQ(arg_shader(inner, "decal reflectance"), KiMaterialGetShader(top, kReflectance));
  // Now with the wrapper: the clean-up before the rebuild only clears 0x20000.
  flags = ki::data_bits(0);
  ASSERT_EQ(KiEntitySetVariable(d, kFlagsVar, &flags), 0u);
  // Written straight into the record to get the state wanted here: built without a wrapper, but no
  // longer asked to be.
  record(d)->flags = kSnDecalNoWrapperBuilt;
  EXPECT_EQ(update(d), 4);
  EXPECT_EQ(record(d)->flags, 0u);
  EXPECT_NE(arg_shader(reflectance(d), "decal reflectance"), nullptr);
  EXPECT_EQ(KiEntityDestroy(d), 0u);
}

TEST_F(DecalTest, ADecalShowsThroughTheSelectorOfAPartialDecalOnTop) {
  _KtEntity *sel = selector();
  // A decal without a base is the partial one: it has a material and a selector but nothing to lie
  // on.
  _KtEntity *partial = ks_sn_decal_create("partial", nullptr, material("top"), sel, nullptr);
  ASSERT_NE(partial, nullptr);
  // The partial decal goes into the decal slot. The new decal owns it and its parts from here on,
  // so sel stays readable until d is destroyed.
  _KtEntity *d = ks_sn_decal_create("decal", material("base"), partial, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(update(d), 4);
  _KtShader *inner = arg_shader(reflectance(d), "decal reflectance");
  ASSERT_NE(inner, nullptr);
  _data own = ki::data_none();
  // Variable 0x41 is the selector's run-time shader. The built shader must refer to that very
  // object, hence the comparison of addresses.
  ASSERT_EQ(KiEntityGetVariable(sel, 0x41, &own), 0u);
  EXPECT_EQ(arg_shader(inner, "selector"), own.value.ptr);
  EXPECT_NE(arg_shader(inner, "decal colour"), nullptr) << "the partial decal's material";
  EXPECT_EQ(KiEntityDestroy(d), 0u);
}

// The listener is a plain function that gets no context pointer, so what it hears has to be kept
// in a global.
std::vector<std::pair<void *, KtNat32>> g_heard;
KtStatus hear(void *material, KtNat32 flags) {
  g_heard.emplace_back(material, flags);
  return 0;
}

// A decal's update tells the material listener of its built material: everything
// (its texture space, 0x10, and the rest, 0x2) when the decal itself changed, the rest
// when a material underneath reports a change through its own update, nothing when
// nothing changed.
TEST_F(DecalTest, TheBuiltMaterialIsInvalidatedByWhatChangedUnderIt) {
  KtSnModule *m = ks_sn_module();
  // These two are module settings, not settings of this decal, and are put back at the end of the
  // test.
  m->change_callbacks_enabled = 1;
  m->material_changed = hear;
  _KtEntity *base = material("base");
  _KtEntity *d = ks_sn_decal_create("decal", base, material("top"), nullptr, space("st layout"));
  ASSERT_NE(d, nullptr);
  // Picks out the reports about the built material, since other materials report to the same
  // listener, and then empties the log so that the next call covers just what came after. The
  // built pointer is read at the time of the call, because an update may replace it.
  const auto heard_for_built = [&] {
    std::vector<KtNat32> out;
    for (const auto &[what, flags] : g_heard)
      if (what == record(d)->built) out.push_back(flags);
    g_heard.clear();
    return out;
  };
  // Drops whatever was reported while the parts were being created.
  g_heard.clear();
  ks_sn_entity_update_state(d, 0, nullptr);
  // One report with both bits, 0x8 | 0x4 = 0xC, and not two reports: the vector compared has a
  // single element.
  EXPECT_EQ(heard_for_built(), std::vector<KtNat32>{0x8u | 0x4u}) << "a new decal: everything";
  EXPECT_EQ(update(d), 4);
  EXPECT_TRUE(heard_for_built().empty()) << "nothing changed";
  auto *colour = static_cast<_KtEntity *>(get(base, 0x300004).value.ptr);
  ASSERT_NE(colour, nullptr);
  const char *path[3] = {"colour", "plain", "colour"};
  // Turns the three names into the argument's index in the table; 0 means there is no such entry,
  // which would make the action below pointless.
  const KtNat32 index = ks_sn_shade_get_index(3, path);
  ASSERT_NE(index, 0u);
  _data red = ki::data_none();
  red.type = KI_TYPE_COLOUR;
  red.value.floats[0] = 1.0f;
  // The change is made on the colour entity under the base, so the decal can learn of it only
  // through its parts.
  ASSERT_EQ(KiEntityAction(colour, 0x8009u, KtEntityWord{index}, reinterpret_cast<KtEntityWord>(&red)), 0u);
  EXPECT_EQ(update(d), 4);
  EXPECT_EQ(heard_for_built(), std::vector<KtNat32>{0x8u}) << "the base's colour: not the texture space";
  // Switched off before the destroy, so the listener hears nothing of the decal being taken apart.
  m->change_callbacks_enabled = 0;
  m->material_changed = nullptr;
  EXPECT_EQ(KiEntityDestroy(d), 0u);
}

TEST_F(DecalTest, ACopyHasCopiesOfItsPartsAndNoBuiltMaterial) {
  _KtEntity *d = ks_sn_decal_create("decal", material("base"), material("top"), nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  // Builds the original's material first; otherwise a null in the copy would prove nothing.
  update(d);
  _KtEntity *copy = ks_sn_entity_copy(d, "copy", 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(record(copy)->built, nullptr);
  EXPECT_NE(slot(copy, kBaseVar), nullptr);
  // Different addresses mean that copy and original can be destroyed independently, as is done
  // below.
  EXPECT_NE(slot(copy, kBaseVar), slot(d, kBaseVar));
  EXPECT_NE(slot(copy, kDecalVar), slot(d, kDecalVar));
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  EXPECT_EQ(KiEntityDestroy(d), 0u);
}

TEST_F(DecalTest, TakingADecalOutOfItsChainKeepsWhatLiesUnder) {
  _KtEntity *root = ks_sn_directory_create("root", nullptr);
  ASSERT_NE(root, nullptr);
  _KtEntity *base = material("base");
  _KtEntity *lower = ks_sn_decal_create("lower", base, material("top"), nullptr, nullptr);
  _KtEntity *upper = ks_sn_decal_create("upper", lower, material("top2"), nullptr, nullptr);
  ASSERT_NE(upper, nullptr);
  // The chain is now root, upper, lower, base. upper needs a parent, because KiDecalDestroy
  // answers 2 for a decal without one.
  ASSERT_EQ(ks_sn_entity_exchange(upper, root, nullptr, EXCHANGE_ATTACH), 0u);
  // The parent here is a decal with a slot to receive the base. For upper, further down, it is a
  // directory, and there the base goes as well.
  EXPECT_EQ(KiDecalDestroy(lower), 0u);
  EXPECT_EQ(slot(upper, kBaseVar), base) << "the lower decal's base takes its place";
  EXPECT_EQ(ks_sn_entity_get_parent(base), upper);
  // A base that is no decal goes with the decal.
  EXPECT_EQ(KiDecalDestroy(upper), 0u);
  // With a null list pointer the call just counts, and there is nothing to release.
  EXPECT_EQ(KiEntityGetChildren(root, KI_MASK_ALL_ENTITIES, 0, nullptr), 0);
  EXPECT_EQ(KiDecalDestroy(nullptr), kSnBad);
  _KtEntity *alone = ks_sn_decal_create("alone", nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(KiDecalDestroy(alone), 2u) << "no parent";
  // The refused call left the decal alive, so it still has to be destroyed.
  EXPECT_EQ(KiEntityDestroy(alone), 0u);
  EXPECT_EQ(KiEntityDestroy(root), 0u);
}

TEST_F(DecalTest, TheIconIsTheUsersAndIsNotMadeOnRead) {
  _KtEntity *d = ks_sn_decal_create("decal", material("base"), nullptr, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  update(d);
  EXPECT_EQ(get(d, 0x8040).value.ptr, nullptr) << "nothing made";
  KtImage *icon = KiImageCreate();
  _data v = ki::data_ptr(icon);
  // The image goes over to the decal with this write; the test destroys the decal and not the
  // image.
  EXPECT_EQ(KiEntitySetVariable(d, 0x8040, &v), 0u);
  // The kind in the record marks the icon as the user's, in contrast to the kSnIconMade the next
  // test finds on a decal whose icon was not set.
  EXPECT_EQ(record(d)->icon_kind, kSnIconUser);
  EXPECT_EQ(KiEntityDestroy(d), 0u);
}

// The icon action is known (a query answers 0) but refused without the right to
// write; before the first update there is no built material to show (2), and no icon
// is made.
TEST_F(DecalTest, TheIconActionNeedsWriteAccessAndABuiltMaterial) {
  _KtEntity *d = ks_sn_decal_create("decal", material("base"), nullptr, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  auto action = sn_slot<KtEntityActionFunc>(sn_class_of(d), KI_ENTITY_CB_ACTION);
  ASSERT_EQ(record(d)->built, nullptr);
  // The query bit on 0x8001 asks whether the action is known and gets 0, while the same id without
  // the bit gets 2. The query for 0xF08001 already answers 2.
  const struct {
    KtNat32 id;
    KtStatus answer;
  } rows[] = {{0x8001u | KI_ENTITY_VAR_QUERY, 0}, {0xF08001u | KI_ENTITY_VAR_QUERY, 2}, {0x8001u | 0x20000u, 2},
              {0x8001u, 2}, {0x8002u, 2}};
  for (const auto &row : rows) EXPECT_EQ(action(d, record(d), row.id, nullptr), row.answer) << std::hex << row.id;
  // Neither the queries nor the refused calls may leave an icon behind or change its kind.
  EXPECT_EQ(record(d)->icon, nullptr);
  EXPECT_EQ(record(d)->icon_kind, kSnIconMade);
  EXPECT_EQ(KiEntityDestroy(d), 0u);
}

TEST_F(DecalTest, DecalsComeBackFromBothArchiveFormsWithoutTheTransientFlags) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  ASSERT_EQ(ks_sn_decal_declare_ksa_interpreter(), 0u);
  // False is the binary form, true the text form; the same decal must survive both.
  for (bool text : {false, true}) {
    _KtEntity *d = ks_sn_decal_create("decal", material("base"), material("top"), selector(), space("st layout"));
    ASSERT_NE(d, nullptr);
    // 0x30001 is 0x10000 | 0x20000 | 0x1. The first two are the transient bits, so 0x1 is what
    // must come back.
    _data flags = ki::data_bits(0x30001);
    ASSERT_EQ(KiEntitySetVariable(d, kFlagsVar, &flags), 0u);
    KcDataSource *src = archive_write_as({d}, text);
    ASSERT_NE(src, nullptr);
    const std::string bytes = archive_bytes(src);
    // The element's name can be searched for in the text form alone.
    if (text) {
      EXPECT_NE(bytes.find("decal_flags"), std::string::npos);
    }
    std::vector<_KtEntity *> back = archive_read_entities(archive_source(bytes, text));
    // The bytes were copied into a string and read through a new source, so the written one can go
    // before the result is checked.
    KsKSADestroyDataSource(src);
    ASSERT_EQ(back.size(), 1u) << text;
    EXPECT_EQ(sn_type_of(back[0]), 15u);
    EXPECT_EQ(record(back[0])->flags, 0x1u) << text;
    for (KtNat32 id : {kBaseVar, kDecalVar, kSelectorVar, kSpaceVar})
      EXPECT_NE(slot(back[0], id), nullptr) << text << std::hex << id;
    EXPECT_EQ(sn_type_of(slot(back[0], kSpaceVar)), 13u);
    // An update that still answers 4 shows that the parts read are complete enough to build a
    // material from.
    EXPECT_EQ(update(back[0]), 4) << text;
    for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
    EXPECT_EQ(KiEntityDestroy(d), 0u);
  }
}

// The object-stream form: the four parts, the icon and the flags without the two
// transient bits; refused below version 3.
TEST_F(DecalTest, TheStreamFormKeepsThePartsAndTheSavedFlags) {
  // The stream module is installed before the system start, and the persistent forms are declared
  // after it.
  KiInstallModule(KiEntryIOManager);
  ASSERT_EQ(KiSystemStart(), 0u);
  ASSERT_EQ(ks_sn_persist_declare(), 0u);
  Folder folder;
  const std::string path = folder.path + "/decal";
  _KtEntity *d = ks_sn_decal_create("decal", material("base"), material("top"), selector(), space("st layout"));
  ASSERT_NE(d, nullptr);
  _data flags = ki::data_bits(0x30001);
  ASSERT_EQ(KiEntitySetVariable(d, kFlagsVar, &flags), 0u);
  // The save callback is called directly, with no stream, to see its own status for a version that
  // is too low.
  auto save = sn_slot<KtStatus (*)(_KtEntity *, void *, void *)>(d->item->entity_class, KI_ENTITY_CB_SAVE);
  ks_sn_tree()->write_item_version = 2;
  EXPECT_EQ(save(d, d->item->data, nullptr), kSnBad) << "below version 3";
  // The version is a setting of the tree, not of this call. Left at 2, it would make the real
  // write below fail as well.
  ks_sn_tree()->write_item_version = 0;
  ASSERT_EQ(stream_write_as(d, path, 0), 0u);
  _KtEntity *back = stream_read(path);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(sn_type_of(back), 15u);
  EXPECT_EQ(record(back)->flags, 0x1u);
  for (KtNat32 id : {kBaseVar, kDecalVar, kSelectorVar, kSpaceVar}) {
    _KtEntity *part = slot(back, id);
    ASSERT_NE(part, nullptr) << std::hex << id;
    // A slot could hold the right pointer without the part being a child; the parent is checked
    // too, since destroying back must release the parts.
    EXPECT_EQ(ks_sn_entity_get_parent(part), back) << std::hex << id;
  }
  EXPECT_EQ(KiEntityDestroy(back), 0u);
  EXPECT_EQ(KiEntityDestroy(d), 0u);
}

}  // namespace
