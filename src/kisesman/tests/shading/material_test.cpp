// Material entities: their defaults, components taken through the exchange, the
// update that puts component shaders into the shading-core material with lengths
// scaled, copies, and the archive element.

#include <cstring>

#include "archive_test.h"
#include "ki_material.h"
#include "ki_shader_instance.h"
#include "kishaddb.h"
#include "shading/sn_shader_desc.h"
#include "entities/sn_tree.h"
#include "shading_test.h"

namespace {

using namespace sntest;

class MaterialTest : public ShadingTest {
 protected:
  static KtMaterial *material_of(_KtEntity *m) { return static_cast<KtMaterial *>(get(m, 0x42).value.ptr); }
  static KtInt32 update(_KtEntity *m, KtStatus *status = nullptr) {
    auto slot = sn_slot<KtEntityUpdateFunc>(m->item->entity_class, KI_ENTITY_CB_UPDATE);
    KtInt32 result = 0;
    const KtStatus s = slot(m, m->item->data, 0, &result);
    if (status) *status = s;
    return result;
  }
  static KtFloat width_of(_KtShader *s) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, "width", &v), 0u);
    return v.value.flt;
  }
  // A colour component whose "width" is a length.
  static _KtEntity *stripes(const char *name = "stripes") {
    return ks_sn_shader_create(name, KiShaderCreate(0x50001, "test stripes"));
  }
  static void attach(_KtEntity *component, _KtEntity *material) {
    ASSERT_EQ(ks_sn_entity_exchange(component, material, nullptr, EXCHANGE_ATTACH), 0u);
  }
  // The instance flags of the material interface's "scale" (0x1: not offered).
  static KtNat32 scale_flags(_KtEntity *m) {
    KtNat32 flags = 0;
    EXPECT_EQ(KiShaderGetArgFlags(static_cast<_KtShader *>(get(m, 0x41).value.ptr), "scale", &flags), 0u);
    return flags;
  }
  static void set_scale(_KtEntity *m, KtDouble scale) {
    _data v = ki::data_double(scale);
    ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(m, 0x308002, &v)));
  }
};

TEST_F(MaterialTest, ANewMaterialHasScaleOneAnAutomaticIconAndNoComponents) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(sn_type_of(m), 3u);
  for (KtNat32 id = 0x300004; id <= 0x300008; ++id) EXPECT_EQ(get_slot(m, id).value.ptr, nullptr) << std::hex << id;
  EXPECT_DOUBLE_EQ(get(m, 0x308002).value.dbl, 1.0);
  EXPECT_EQ(get(m, 0x47).value.bits, 0x8C0001u);
  EXPECT_EQ(get(m, 0x30000F).value.enumeration, 103u);
  EXPECT_NE(get(m, 0x41).value.ptr, nullptr) << "the interface shader \"material\"";
  ASSERT_NE(material_of(m), nullptr);
  EXPECT_NE(KiMaterialGetShader(material_of(m), 0x50001), nullptr) << "the default material's colour";
  EXPECT_EQ(get(m, 0x8040).value.ptr, nullptr);
  // Up to date, and stays so.
  _KtShader *own = KiMaterialGetShader(material_of(m), 0x50001);
  EXPECT_EQ(update(m), 4);
  EXPECT_EQ(KiMaterialGetShader(material_of(m), 0x50001), own);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// The first update gives the material an entity for each of its own shaders, named as
// the material names its components, and later ones find them there. A material the
// caller may not write gets none and is brought up to date all the same.
TEST_F(MaterialTest, AnUpdateMakesTheMissingComponentsFromTheMaterialsOwnShaders) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  std::string own[4];
  for (KtNat32 slot = 0; slot < 4; ++slot)
    own[slot] = ks_sn_shader_get_type(KiMaterialGetShader(material_of(m), 0x50001 + slot), nullptr);
  EXPECT_EQ(update(m), 4);
  _KtEntity *made[4] = {};
  for (KtNat32 slot = 0; slot < 4; ++slot) {
    made[slot] = static_cast<_KtEntity *>(get_slot(m, 0x300004 + slot).value.ptr);
    ASSERT_NE(made[slot], nullptr) << slot;
    EXPECT_EQ(ks_sn_entity_get_parent(made[slot]), m);
    EXPECT_EQ(ks_sn_shader_entity_get_class(made[slot]), 0x50001 + slot);
    auto *shader = static_cast<_KtShader *>(get(made[slot], 0x41).value.ptr);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(ks_sn_shader_get_type(shader, nullptr), own[slot]) << slot;
    if (const char *name = ks_sn_messages_get_std_name(960 + slot)) {
      EXPECT_STREQ(made[slot]->name, name);
    }
  }
  EXPECT_EQ(get_slot(m, 0x300008).value.ptr, nullptr) << "the material has no texture space to give";
  EXPECT_EQ(update(m), 4);
  for (KtNat32 slot = 0; slot < 4; ++slot) EXPECT_EQ(get_slot(m, 0x300004 + slot).value.ptr, made[slot]);
  EXPECT_EQ(KiEntityDestroy(m), 0u);

  _KtEntity *read_only = ks_sn_material_create("read only", nullptr);
  ASSERT_NE(read_only, nullptr);
  read_only->item->flags &= ~(KI_ENTITY_USER_WRITE | KI_ENTITY_GROUP_WRITE | KI_ENTITY_ALL_WRITE);
  KtApplContext *appl = ks_sn_appl();
  ASSERT_NE(appl, nullptr);
  const KtNat32 mode = appl->access_mode;
  appl->access_mode = 0;
  ASSERT_EQ(ks_sn_entity_get_access(read_only, kSnWrite, 0), 0u) << "may not be written";
  _KtEntity *colour = stripes();
  ASSERT_EQ(ks_sn_entity_exchange(colour, read_only, nullptr, EXCHANGE_ATTACH | EXCHANGE_UNCHECKED), 0u);
  EXPECT_EQ(get_slot(read_only, 0x300005).value.ptr, nullptr) << "the attach's update made nothing";
  KtStatus status = 0;
  EXPECT_EQ(update(read_only, &status), 4);
  appl->access_mode = mode;
  EXPECT_FALSE(KI_FAILED(status)) << std::hex << status;
  EXPECT_EQ(get_slot(read_only, 0x300005).value.ptr, nullptr) << "nothing made";
  EXPECT_STREQ(ks_sn_shader_get_type(KiMaterialGetShader(material_of(read_only), 0x50001), nullptr), "test stripes")
      << "the component it has is put in";
  read_only->item->flags |= KI_ENTITY_USER_WRITE;
  EXPECT_EQ(KiEntityDestroy(read_only), 0u);
}

// The components a material makes for itself belong to whoever owns the material and
// carry its access flags, not those of the caller who asked for them.
TEST_F(MaterialTest, MadeComponentsTakeTheMaterialsOwnerAndAccess) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  const KtNat32 owner = (3u << kSnGroupShift) | 7u;
  m->item->user_spec = owner;
  m->item->flags = (m->item->flags & ~KI_ENTITY_GROUP_WRITE) | KI_ENTITY_ALL_WRITE;
  ASSERT_NE(ks_sn_entity_get_access(m, kSnWrite, 0), 0u) << "the caller may still write it";
  EXPECT_EQ(update(m), 4);
  for (KtNat32 slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE(slot);
    auto *c = static_cast<_KtEntity *>(get_slot(m, 0x300004 + slot).value.ptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->item->user_spec, owner);
    EXPECT_EQ(c->item->flags & KI_ENTITY_OWNER_FLAGS_MASK, m->item->flags & KI_ENTITY_OWNER_FLAGS_MASK);
  }
  EXPECT_EQ(ks_sn_tree()->item_owner, nullptr) << "the setting is put back";
  m->item->user_spec = 0;
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// A material is brought up to date once per change, whether its slots hold components
// or not: later looks (a variable read, an update) find it up to date, run nothing and
// tell nobody of a change; a change to it, or a component attached, runs it once more.
TEST_F(MaterialTest, AMaterialIsUpdatedOncePerChange) {
  for (bool with_colour : {false, true}) {
    SCOPED_TRACE(with_colour);
    _KtEntity *m = ks_sn_material_create("m", nullptr);
    ASSERT_NE(m, nullptr);
    if (with_colour) attach(stripes(), m);
    Recorder rec;
    const KtNat32 first = ks_sn_entity_update_state(m, 0, nullptr);
    const KtNat32 counter = ks_sn_tree()->update_stamp;
    const std::size_t runs = rec.numbered(117).size();  // one note for each run of the update
    for (int look = 0; look < 3; ++look) {
      EXPECT_NE(get(m, 0x42).value.ptr, nullptr);
      KtInt32 status = 0;
      EXPECT_EQ(ks_sn_entity_update_state(m, 0, &status), first) << look;
      EXPECT_EQ(status, 8) << look << ": up to date";
    }
    EXPECT_EQ(rec.numbered(117).size(), runs) << "no update ran again";
    EXPECT_EQ(ks_sn_tree()->update_stamp, counter);
    ks_sn_entity_set_modified(m);
    EXPECT_GT(ks_sn_entity_update_state(m, 0, nullptr), first);
    EXPECT_EQ(rec.numbered(117).size(), runs + 1);
    if (!with_colour) {
      attach(stripes("later"), m);
      ks_sn_entity_update_state(m, 0, nullptr);
      EXPECT_EQ(get(m, 0x300004).value.ptr != nullptr, true);
      EXPECT_FLOAT_EQ(width_of(KiMaterialGetShader(material_of(m), 0x50001)), 0.5f) << "the component's shader came in";
    }
    EXPECT_EQ(KiEntityDestroy(m), 0u);
  }
}

// The template action, journalled, records the component it was given and its bits.
TEST_F(MaterialTest, TheTemplateActionRecordsItsArgumentsInTheJournal) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  auto action = sn_slot<KtEntityActionFunc>(m->item->entity_class, KI_ENTITY_CB_ACTION);
  KtEntityWord args[2] = {0, 0x10001u};
  sntest::JournalCapture capture;
  const std::string text = capture.record("KiEntityAction", [&] {
    EXPECT_EQ(action(m, m->item->data, 0x300000u | 0x800Cu | KI_ENTITY_VAR_JOURNAL | KI_ENTITY_VAR_QUERY, args), 0u);
  });
  EXPECT_NE(text.find("KiEntityAction NULL 0x00010001"), std::string::npos) << text;
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

TEST_F(MaterialTest, ScalesWithinTheToleranceAreTheSame) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  set_scale(m, 1.000001);
  EXPECT_DOUBLE_EQ(get(m, 0x308002).value.dbl, 1.0);
  set_scale(m, 2.5);
  EXPECT_DOUBLE_EQ(get(m, 0x308002).value.dbl, 2.5);
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(get(m, 0x41).value.ptr), "scale", &v), 0u);
  EXPECT_DOUBLE_EQ(v.value.dbl, 2.5) << "the interface carries the scale";
  _data wrong = ki::data_float(2);
  EXPECT_EQ(KiEntitySetVariable(m, 0x308002, &wrong), kSnBad);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// A new scale reaches the interface through its descriptor: against a snapshot taken
// before, the material reads as changed.
TEST_F(MaterialTest, ANewScaleChangesTheMaterialAgainstItsSnapshot) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  update(m);  // its first update withdraws the scale, a change of its own
  _data take = ki::data_bits(0x100);
  ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(m, 0x8046, &take)));
  ASSERT_EQ(get(m, 0x8046).value.bits, 2u) << "as the snapshot";
  set_scale(m, 2.0);
  EXPECT_EQ(get(m, 0x8046).value.bits, 6u) << "changed since";
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(get(m, 0x41).value.ptr), "scale", &v), 0u);
  EXPECT_DOUBLE_EQ(v.value.dbl, 2.0);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// The "material" interface on its own: without a material to hand its scale to, a
// reset leaves it out of date (and succeeds), and every reset copies "enable units
// scaling" into "kimaterialunitsscale".
TEST_F(MaterialTest, AnInterfaceWithoutItsMaterialStaysOutOfDateAndCopiesTheUnitsSwitch) {
  _KtShader *face = KiShaderCreate(0x8C0001, "material");
  ASSERT_NE(face, nullptr);
  auto *d = static_cast<KtShaderData *>(face->data);
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(face, "kimaterialunitsscale", &v), 0u);
  EXPECT_TRUE(v.value.boolean) << "copied from the default at creation";
  ASSERT_EQ(KiShaderGetArg(face, "scale", &v), 0u);
  EXPECT_EQ(v.type, KI_TYPE_DOUBLE);
  EXPECT_EQ(v.value.dbl, 1.0) << "a double argument defaults to its number";
  for (KtBoolean units : {0, 1}) {
    _data flag = ki::data_bool(units);
    ASSERT_EQ(KiShaderSetArg(face, "enable units scaling", &flag), 0u);
    EXPECT_EQ(KiShaderReset(face), 0u) << units;
    EXPECT_LT(d->last_reset, d->last_change) << units << ": still out of date";
    ASSERT_EQ(KiShaderGetArg(face, "kimaterialunitsscale", &v), 0u);
    EXPECT_EQ(v.value.boolean != 0, units != 0) << units;
  }
  EXPECT_EQ(KiShaderDestroy(face), 0u);
  // A material's own interface is brought up to date by its reset.
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  auto *own = static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(held(m)->desc));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(KiShaderReset(own), 0u);
  EXPECT_GE(static_cast<KtShaderData *>(own->data)->last_reset, static_cast<KtShaderData *>(own->data)->last_change);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

TEST_F(MaterialTest, TheScaleReachesLengthArgumentsOfTheMaterialsCopyOnly) {
  const struct {
    KtDouble scale;
    KtFloat width;  // in the shading-core material
    bool applied;
  } cases[] = {{1.0, 0.5f, false}, {2.0, 1.0f, true}, {0.5, 0.25f, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.scale);
    _KtEntity *m = ks_sn_material_create("m", nullptr);
    _KtEntity *colour = stripes();
    ASSERT_NE(m, nullptr);
    ASSERT_NE(colour, nullptr);
    attach(colour, m);
    EXPECT_EQ(get(m, 0x300004).value.ptr, colour);
    set_scale(m, c.scale);
    EXPECT_EQ(update(m), 4);  // reflectance and the others have no entity, and need none
    _KtShader *in_material = KiMaterialGetShader(material_of(m), 0x50001);
    ASSERT_NE(in_material, nullptr);
    EXPECT_FLOAT_EQ(width_of(in_material), c.width);
    EXPECT_FLOAT_EQ(width_of(static_cast<_KtShader *>(get(colour, 0x41).value.ptr)), 0.5f) << "the component's own";
    EXPECT_NE(get(m, 0x300003).value.bits & 0x20000u, 0u) << "a scalable argument was met";
    EXPECT_EQ(scale_flags(m) & 0x1u, 0u) << "the scale is offered";
    EXPECT_EQ(KiEntityDestroy(m), 0u);  // and its component with it
  }
  // Without a component whose lengths take it the scale is not offered.
  _KtEntity *plain = ks_sn_material_create("plain", nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(update(plain), 4);
  EXPECT_EQ(get(plain, 0x300003).value.bits & 0x20000u, 0u);
  EXPECT_EQ(scale_flags(plain) & 0x1u, 0x1u);
  EXPECT_EQ(KiEntityDestroy(plain), 0u);
}

// A component whose run-time shader is of another class gives the material nothing:
// the default material's shader of the slot stands in.
TEST_F(MaterialTest, AComponentGivingNoShaderOfItsClassLeavesTheDefaultMaterialsShader) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  _KtEntity *colour = stripes();
  attach(colour, m);
  update(m);
  auto type_in = [&] { return std::string(ks_sn_shader_get_type(KiMaterialGetShader(material_of(m), 0x50001), nullptr)); };
  EXPECT_EQ(type_in(), "test stripes");
  KtSnHeldShader *h = held(colour);
  KiShaderDestroy(static_cast<_KtShader *>(h->desc->shader));
  h->desc->shader = KiShaderCreate(0x50002, "plastic");
  KiShaderDestroy(static_cast<_KtShader *>(h->run_time));
  h->run_time = nullptr;
  update(m);
  EXPECT_EQ(type_in(), "plain");
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

TEST_F(MaterialTest, ComponentsLeaveTheirSlotWhenDestroyedOrReplaced) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  _KtEntity *first = stripes("first"), *second = stripes("second");
  attach(first, m);
  EXPECT_EQ(ks_sn_entity_get_parent(first), m);
  attach(second, m);  // the old one of that class goes
  EXPECT_EQ(get(m, 0x300004).value.ptr, second);
  _KtEntity *plain = ks_sn_shader_create("refl", KiShaderCreate(0x50002, "constant"));
  attach(plain, m);
  EXPECT_EQ(get(m, 0x300005).value.ptr, plain);
  EXPECT_EQ(KiEntityDestroy(second), 0u);
  // The detach's update gives the material a colour component of its own shader at
  // once, the one the destroyed component had put into it.
  auto *own = static_cast<_KtEntity *>(get_slot(m, 0x300004).value.ptr);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, second);
  EXPECT_EQ(ks_sn_entity_get_parent(own), m);
  EXPECT_STREQ(ks_sn_shader_get_type(static_cast<_KtShader *>(get(own, 0x41).value.ptr), nullptr), "test stripes");
  EXPECT_EQ(get_slot(m, 0x300005).value.ptr, plain);
  // Something that is no component is refused.
  _KtEntity *other = ks_sn_material_create("other", nullptr);
  EXPECT_TRUE(KI_FAILED(ks_sn_entity_exchange(other, m, nullptr, EXCHANGE_ATTACH)));
  EXPECT_EQ(KiEntityDestroy(other), 0u);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// Merging a material into another takes the source's scale and its components slot by
// slot: the target's colour component gives way to the source's.
TEST_F(MaterialTest, AMergeTakesTheSourcesScaleAndComponentsSlotBySlot) {
  _KtEntity *target = ks_sn_material_create("m", nullptr), *source = ks_sn_material_create("m", nullptr);
  ASSERT_TRUE(target && source);
  _KtEntity *first = stripes("first"), *second = stripes("second");
  attach(first, target);
  attach(second, source);
  set_scale(source, 2.0);
  EXPECT_EQ(ks_sn_entity_merge(target, source, ks_sn_mask(KI_ENTITY_TYPE_MATERIAL), 0), target);
  EXPECT_DOUBLE_EQ(get(target, 0x308002).value.dbl, 2.0);
  EXPECT_EQ(get(target, 0x300004).value.ptr, second);
  EXPECT_EQ(ks_sn_entity_get_parent(second), target);
  EXPECT_FALSE(sn_handle_is_live(first));
  EXPECT_EQ(KiEntityDestroy(target), 0u);
}

// Attaching a component runs the material's update: the component's shader is in the
// shading-core material at once and the missing components are made beside it.
// Detaching one runs the update again.
TEST_F(MaterialTest, TheExchangeOfAComponentRunsTheUpdate) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  _KtEntity *colour = stripes();
  attach(colour, m);
  EXPECT_STREQ(ks_sn_shader_get_type(KiMaterialGetShader(material_of(m), 0x50001), nullptr), "test stripes");
  for (KtNat32 slot = 1; slot < 4; ++slot)
    EXPECT_NE(get_slot(m, 0x300004 + slot).value.ptr, nullptr) << "made by the attach's update: " << slot;
  set_scale(m, 2.0);
  _KtEntity *reflectance = ks_sn_shader_create("refl", KiShaderCreate(0x50002, "constant"));
  attach(reflectance, m);
  EXPECT_STREQ(ks_sn_shader_get_type(KiMaterialGetShader(material_of(m), 0x50002), nullptr), "constant");
  EXPECT_FLOAT_EQ(width_of(KiMaterialGetShader(material_of(m), 0x50001)), 1.0f) << "the new scale applied too";
  // Taken out, the colour leaves its shader in the material, and the update made a
  // component of it at once.
  ASSERT_EQ(ks_sn_entity_exchange(colour, nullptr, nullptr, EXCHANGE_DETACH), 0u);
  auto *own = static_cast<_KtEntity *>(get_slot(m, 0x300004).value.ptr);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, colour);
  EXPECT_STREQ(ks_sn_shader_get_type(static_cast<_KtShader *>(get(own, 0x41).value.ptr), nullptr), "test stripes");
  EXPECT_EQ(KiEntityDestroy(colour), 0u);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// What the material's exchange answers when only asked (0 allowed, 1 not handled): it
// gives up a component kept as an entity of its own, but not one it made itself (its
// update would make it again), unless the material is going away; it takes a texture
// space, and a shader entity only when its interface has an argument for it.
struct ExchangeAsk {
  _KtEntity *material = nullptr;
  void *data = nullptr;
  _KtEntity *component = nullptr;  // asked about while the material is being destroyed
  KtInt32 answer = -1;

  KtInt32 operator()(_KtEntity *entity, KtNat32 mode) const {
    auto exchange = sn_slot<KtEntityExchangeFunc>(material->item->entity_class, KI_ENTITY_CB_EXCHANGE);
    return exchange(material, data, entity, nullptr, mode | EXCHANGE_TEST);
  }
} g_ask;

// Asks about a component still held when the first one goes with the material.
KtInt32 ask_while_destroying(_KtEntity *, KtNat32, KtNat32 message, const char *, _data *, va_list) {
  if (message == 102 && g_ask.component && g_ask.answer < 0) g_ask.answer = g_ask(g_ask.component, EXCHANGE_DETACH);
  return 0;
}

TEST_F(MaterialTest, TheExchangeGivesUpAndTakesOnlyWhatTheMaterialMay) {
  ASSERT_EQ(ks_sn_texsp_initialise(), 0u);
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  _KtEntity *kept = stripes("kept");
  attach(kept, m);
  auto *made = static_cast<_KtEntity *>(get_slot(m, 0x300005).value.ptr);
  ASSERT_NE(made, nullptr) << "the attach's update made the reflectance";
  _KtEntity *loose = stripes("loose");
  _KtEntity *space = ks_sn_texture_space_create("space", KiShaderCreate(0x50005, "st layout"));
  _KtEntity *reference = ks_sn_reference_create("ref", nullptr, loose);
  _KtEntity *style = ks_sn_render_style_create("style", KiShaderCreate(0x50001, "plain"));
  _KtEntity *other = ks_sn_material_create("other", nullptr);
  ASSERT_NE(loose, nullptr);
  ASSERT_NE(space, nullptr);
  ASSERT_NE(reference, nullptr);
  ASSERT_NE(style, nullptr);
  ASSERT_NE(other, nullptr);
  g_ask = ExchangeAsk{m, m->item->data};
  const struct {
    const char *what;
    _KtEntity *entity;
    KtNat32 mode;
    KtInt32 answer;
  } rows[] = {
      {"detach a component kept as its own", kept, EXCHANGE_DETACH, 0},
      {"detach a component the material made", made, EXCHANGE_DETACH, 1},
      {"detach an entity that is no component", loose, EXCHANGE_DETACH, 1},
      {"attach a colour shader entity", loose, EXCHANGE_ATTACH, 0},
      {"attach a texture space", space, EXCHANGE_ATTACH, 0},
      {"attach a reference to a shader entity", reference, EXCHANGE_ATTACH, 0},
      {"attach a render style holding a colour shader", style, EXCHANGE_ATTACH, 1},
      {"attach a material", other, EXCHANGE_ATTACH, 1},
  };
  for (const auto &row : rows) EXPECT_EQ(g_ask(row.entity, row.mode), row.answer) << row.what;

  // The refusal holds through the entity model: the made component stays.
  EXPECT_TRUE(KI_FAILED(KiEntityDestroy(made)));
  EXPECT_EQ(get_slot(m, 0x300005).value.ptr, made);
  EXPECT_TRUE(KI_FAILED(ks_sn_entity_exchange(style, m, nullptr, EXCHANGE_ATTACH)));
  EXPECT_EQ(get_slot(m, 0x300004).value.ptr, kept);
  for (_KtEntity *e : {loose, space, reference, style, other}) EXPECT_EQ(KiEntityDestroy(e), 0u);

  // While the material goes, every component may go.
  g_ask.component = made;
  const KtNotifyHandler previous = ks_sn_notify_get_handler(nullptr);
  ks_sn_notify_set_handler(nullptr, ask_while_destroying);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
  ks_sn_notify_set_handler(nullptr, previous);
  EXPECT_EQ(g_ask.answer, 0) << "asked while the material was being destroyed";
  g_ask = ExchangeAsk{};
  EXPECT_EQ(ks_sn_texsp_terminate(), 0u);
}

// Listing a material's children first brings its components up to date: the update
// when the texture space (class 13) is asked for, else the making of the missing
// components the mask names. The components answer to the pseudo-classes 192 to 195
// of their slots as well as to their own class.
TEST_F(MaterialTest, ListingTheChildrenMakesTheComponentsTheMaskNames) {
  const struct {
    KtNat32 pseudo_class;
    KtNat32 slot;
  } rows[] = {{192, 0}, {193, 1}, {194, 2}, {195, 3}};
  for (const auto &row : rows) {
    SCOPED_TRACE(row.pseudo_class);
    _KtEntity *m = ks_sn_material_create("m", nullptr);
    ASSERT_NE(m, nullptr);
    KtEntityRef *list = nullptr;
    ASSERT_EQ(KiEntityGetChildren(m, ks_sn_mask(row.pseudo_class), 0, &list), 1);
    const std::vector<_KtEntity *> found = take(list);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], get_slot(m, 0x300004 + row.slot).value.ptr);
    EXPECT_EQ(ks_sn_shader_entity_get_class(found[0]), 0x50001 + row.slot);
    for (KtNat32 other = 0; other < 4; ++other) {
      if (other == row.slot) continue;
      EXPECT_EQ(get_slot(m, 0x300004 + other).value.ptr, nullptr) << "not asked for: " << other;
    }
    EXPECT_EQ(KiEntityDestroy(m), 0u);
  }
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  KtEntityRef *list = nullptr;
  ASSERT_EQ(KiEntityGetChildren(m, ks_sn_mask(KI_ENTITY_TYPE_SHADER), 0, &list), 0) << "class 4 makes nothing";
  EXPECT_EQ(list, nullptr);
  // With the texture space asked for, the whole update runs: all four, colour first.
  ASSERT_EQ(KiEntityGetChildren(m, KI_MASK_ALL_ENTITIES, 0, &list), 4);
  const std::vector<_KtEntity *> all = take(list);
  ASSERT_EQ(all.size(), 4u);
  for (KtNat32 slot = 0; slot < 4; ++slot) EXPECT_EQ(all[slot], get_slot(m, 0x300004 + slot).value.ptr) << slot;
  ASSERT_EQ(KiEntityGetChildren(m, ks_sn_mask(KI_ENTITY_TYPE_SHADER), 0, &list), 4) << "by their own class";
  ks_sn_entity_ref_destroy(list);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

TEST_F(MaterialTest, APurgeDropsTheComponentsRunTimeShaders) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  _KtEntity *colour = stripes();
  attach(colour, m);
  update(m);
  KtMaterial *material = material_of(m);  // read before: reading brings the entity up to date
  ASSERT_STREQ(ks_sn_shader_get_type(KiMaterialGetShader(material, 0x50001), nullptr), "test stripes");
  EXPECT_EQ(KiEntityPurge(m, 0x10000000u), 0u) << "a component may be purged";
  EXPECT_EQ(KiEntityPurge(m, 0), 0u);
  EXPECT_EQ(static_cast<KtSnHeldShader *>(colour->item->data)->run_time, nullptr);
  EXPECT_STREQ(ks_sn_shader_get_type(KiMaterialGetShader(material, 0x50001), nullptr), "plain");
  update(m);  // and back
  EXPECT_STREQ(ks_sn_shader_get_type(KiMaterialGetShader(material, 0x50001), nullptr), "test stripes");
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

TEST_F(MaterialTest, ACopyHasComponentsOfItsOwn) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  attach(stripes(), m);
  set_scale(m, 3.0);
  _KtEntity *copy = KiEntityCopy(m, nullptr);
  ASSERT_NE(copy, nullptr);
  auto *component = static_cast<_KtEntity *>(get(copy, 0x300004).value.ptr);
  ASSERT_NE(component, nullptr);
  EXPECT_NE(component, get(m, 0x300004).value.ptr);
  EXPECT_EQ(ks_sn_entity_get_parent(component), copy);
  EXPECT_DOUBLE_EQ(get(copy, 0x308002).value.dbl, 3.0);
  EXPECT_NE(material_of(copy), material_of(m));
  EXPECT_EQ(KiEntityDestroy(m), 0u);
  update(copy);
  EXPECT_FLOAT_EQ(width_of(KiMaterialGetShader(material_of(copy), 0x50001)), 1.5f);
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
}

// A component that follows the template is not the material's to write, and on
// reading the entities fill the kept slots that do not follow it; elements the reader
// does not take are written back.
TEST_F(MaterialTest, TemplateComponentsAreNeitherWrittenNorFilledInArchives) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  attach(stripes(), m);
  update(m);
  const std::string kept = archive_text_of({m}, true);
  ASSERT_NE(kept.find("name=\"stripes\""), std::string::npos) << kept;
  // Following the template: the colour is not written.
  KtEntityWord follow[2] = {0, 0x10001};
  ASSERT_EQ(KiEntityAction(m, 0x800C, follow[0], follow[1]), 0u);
  const std::string templated = archive_text_of({m}, true);
  EXPECT_EQ(templated.find("name=\"stripes\""), std::string::npos) << templated;
  EXPECT_EQ(KiEntityDestroy(m), 0u);

  // The kept colour read into a material whose colour follows the template and whose
  // reflectance is kept goes to the reflectance.
  const size_t at = kept.find("mat_flags=\"");
  ASSERT_NE(at, std::string::npos);
  const size_t end = kept.find('"', at + 11);
  const KtNat32 flags = static_cast<KtNat32>(std::stoul(kept.substr(at + 11, end - at - 11)));
  std::string text = kept.substr(0, at + 11) + std::to_string(flags | 0x103u) + kept.substr(end);
  // A second entity has no kept slot left to fill: it is kept aside and written back.
  const size_t first = text.find("<Entity", text.find("<MaterialEntity"));
  const size_t last = text.find("</Entity>", first) + std::strlen("</Entity>");
  std::string twin = text.substr(first, last - first);
  twin.replace(twin.find("name=\"stripes\""), std::strlen("name=\"stripes\""), "name=\"twin\"");
  text.insert(last, twin);
  std::vector<_KtEntity *> back = archive_read_entities(archive_source(text, true));
  ASSERT_EQ(back.size(), 1u) << text;
  auto *reflectance = static_cast<_KtEntity *>(get_slot(back[0], 0x300005).value.ptr);
  ASSERT_NE(reflectance, nullptr);
  char name[3072];
  ASSERT_EQ(ks_sn_entity_get_name(reflectance, name), 0u);
  EXPECT_STREQ(name, "stripes");
  const std::string again = archive_text_of(back, true);
  EXPECT_NE(again.find("name=\"twin\""), std::string::npos) << again;
  for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
}

// The interface "material": its scale is never below 0, and its units switch and
// the copy kept of it name each other.
TEST_F(MaterialTest, TheMaterialInterfacesScaleIsBoundedAndItsUnitsSwitchLinked) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(0x8C0001, "material");
  ASSERT_NE(p, nullptr);
  _KtShader *face = KiShaderCreate(0x8C0001, "material");
  ASSERT_NE(face, nullptr);
  _data v = ki::data_double(-1.0);
  EXPECT_TRUE(KI_FAILED(KiShaderSetArg(face, "scale", &v)));
  v = ki::data_double(2.5);
  EXPECT_EQ(KiShaderSetArg(face, "scale", &v), 0u);
  KiShaderDestroy(face);
  const KtParamDef *units = KiShaderArgFindFromName(p, "enable units scaling");
  const KtParamDef *copy = KiShaderArgFindFromName(p, "kimaterialunitsscale");
  ASSERT_TRUE(units && copy);
  EXPECT_EQ(units->linked_param, copy);
  EXPECT_EQ(copy->linked_param, units);
}

TEST_F(MaterialTest, PlainComponentsAreFoldedIntoTheMaterialInArchives) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  // Only a significant component named as the material names its colour component,
  // neither protected nor hidden, is folded; any other stays an entity of its own.
  const std::string colour_name = ks_sn_messages_get_std_name(960);
  const struct {
    bool named;
    KtBitfield cleared, set;
    bool folded;
  } cases[] = {
      {true, 0, 0, true},
      {false, 0, 0, false},
      {true, KI_ENTITY_SIGNIFICANT, 0, false},
      {true, 0, KI_ENTITY_PROTECTED, false},
      {true, 0, KI_ENTITY_HIDDEN, false},
  };
  for (const auto &c : cases) {
    _KtEntity *m = ks_sn_material_create("m", nullptr);
    _KtEntity *component = stripes(c.named ? colour_name.c_str() : "stripes");
    component->item->flags = (component->item->flags & ~c.cleared) | c.set;
    const KtBitfield flags = component->item->flags;
    attach(component, m);
    set_scale(m, 2.0);
    update(m);
    std::vector<_KtEntity *> back = round_trip({m});
    ASSERT_EQ(back.size(), 1u) << std::hex << flags;
    EXPECT_EQ(sn_type_of(back[0]), 3u);
    auto *read = static_cast<_KtEntity *>(get_slot(back[0], 0x300004).value.ptr);
    EXPECT_EQ(read == nullptr, c.folded) << c.named << std::hex << flags;
    EXPECT_DOUBLE_EQ(get(back[0], 0x308002).value.dbl, 2.0);
    update(back[0]);
    _KtShader *colour = KiMaterialGetShader(material_of(back[0]), 0x50001);
    ASSERT_NE(colour, nullptr);
    EXPECT_STREQ(ks_sn_shader_get_type(colour, nullptr), "test stripes") << c.named << std::hex << flags;
    // "none" shaders are not written: the read material keeps the defaults of a new one.
    EXPECT_NE(KiMaterialGetShader(material_of(back[0]), 0x50003), nullptr);
    for (_KtEntity *x : back) KiEntityDestroy(x);
    EXPECT_EQ(KiEntityDestroy(m), 0u);
  }
}

TEST_F(MaterialTest, AComponentWithEntityArgumentsStaysAnEntityInArchives) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  _KtEntity *colour = stripes();
  attach(colour, m);
  auto *held = static_cast<KtSnHeldShader *>(colour->item->data);
  _KtEntity *arg = ks_sn_shader_create("arg", KiShaderCreate(0x50001, "plain"));
  ASSERT_EQ(ks_sn_shader_desc_prepend_arg(held->desc, 7012, arg), 0u);
  std::vector<_KtEntity *> back = round_trip({m});
  ASSERT_EQ(back.size(), 1u);
  auto *read = static_cast<_KtEntity *>(get(back[0], 0x300004).value.ptr);
  ASSERT_NE(read, nullptr);
  auto *read_held = static_cast<KtSnHeldShader *>(read->item->data);
  ASSERT_NE(ks_sn_shader_desc_get_entity_arg(read_held->desc, 7012), nullptr);
  for (_KtEntity *x : back) KiEntityDestroy(x);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

}  // namespace
