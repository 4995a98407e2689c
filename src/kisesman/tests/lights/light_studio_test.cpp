// The light studio: its settings and their mirror in the "light studio" interface,
// the flag pairs, fixing the lights in the world, the bounds variable, stored usage
// words, what it accepts as children, and the default studio of the module update.

#include <cstring>
#include <string>
#include <vector>

#include "archive_test.h"
#include "light_test.h"
#include "shading/sn_shader_desc.h"

namespace {

using namespace lighttest;

using LightStudioTest = LightTest;

// Reads an argument from the studio's interface shader, reached through its descriptor, so tests
// can compare it with the studio's own record. A failed read is reported but does not stop the
// test. The type is not checked either, so the caller must pick the right member of the value.
_data interface_arg(_KtEntity *studio, const char *name) {
  _data v = ki::data_none();
  auto *s = static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(sn_light_studio_get(studio)->descriptor));
  EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
  return v;
}

TEST_F(LightStudioTest, SettingsAreStoredAndMirroredIntoTheInterface) {
  _KtEntity *s = studio("s");
  EXPECT_EQ(get(s, 0x8045).value.nat32, kSnStudioInterface);
  EXPECT_EQ(get(s, 0x4F).value.bits, 0x6Au);
  EXPECT_EQ(get(s, 0x608004).value.nat32, 256u);
  // A tiny intensity is stored as exactly zero: 0.005 reads back as 0.0 from the studio and from
  // the interface, while 2.5 further down is kept as written.
  ASSERT_EQ(set(s, 0x608005, ki::data_double(0.005)), 0u);
  EXPECT_EQ(get(s, 0x608005).value.dbl, 0.0);
  EXPECT_EQ(interface_arg(s, "intensity").value.dbl, 0.0);
  ASSERT_EQ(set(s, 0x608005, ki::data_double(2.5)), 0u);
  EXPECT_EQ(interface_arg(s, "intensity").value.dbl, 2.5);
  ASSERT_EQ(set(s, 0x608004, ki::data_nat32(512)), 0u);
  EXPECT_EQ(interface_arg(s, "shadow resolution").value.nat32, 512u);
  // One write of the flag word feeds two boolean arguments. Each holds its bit unshifted, so code
  // reading them has to test for nonzero and not compare with 1.
  ASSERT_EQ(set(s, 0x60C001, ki::data_bits(0x80000u | 0x8u)), 0u);
  EXPECT_EQ(interface_arg(s, "override usage").value.boolean, 0x80000u);  // the masked bit itself
  EXPECT_EQ(interface_arg(s, "active lights only").value.boolean, 0x8u);
  // A float is refused for this integer setting even when its value is a whole number; nothing is
  // converted.
  EXPECT_EQ(set(s, 0x608004, ki::data_float(1)), kSnBad);
}

TEST_F(LightStudioTest, OfEachFlagPairOnlyTheWinnerIsKept) {
  _KtEntity *s = studio("s");
  // The winner is not the same side in each pair: "on" beats "off" for shadows and for light
  // geometry, but hard beats soft. The last row takes one flag from each of two pairs, so both
  // stay.
  const struct {
    KtNat32 written, kept;
  } cases[] = {
      {KI_LIGHT_STUDIO_SHADOWS_ON | KI_LIGHT_STUDIO_SHADOWS_OFF, KI_LIGHT_STUDIO_SHADOWS_ON},
      {KI_LIGHT_STUDIO_SOFT_SHADOWS | KI_LIGHT_STUDIO_HARD_SHADOWS, KI_LIGHT_STUDIO_HARD_SHADOWS},
      {KI_LIGHT_STUDIO_LIGHT_GEOMETRY_ON | KI_LIGHT_STUDIO_LIGHT_GEOMETRY_OFF, KI_LIGHT_STUDIO_LIGHT_GEOMETRY_ON},
      {KI_LIGHT_STUDIO_SHADOWS_OFF | KI_LIGHT_STUDIO_SOFT_SHADOWS, KI_LIGHT_STUDIO_SHADOWS_OFF | KI_LIGHT_STUDIO_SOFT_SHADOWS},
  };
  // One studio serves all rows, so a write must replace the flag word and not add to it. The
  // second row would otherwise still show the shadows flag left by the first.
  for (const auto &c : cases) {
    ASSERT_EQ(set(s, 0x60C001, ki::data_bits(c.written)), 0u);
    EXPECT_EQ(get(s, 0x60C001).value.bits, c.kept) << std::hex << c.written;
  }
}

TEST_F(LightStudioTest, FixingMovesTheDirectLightsAndClearingMovesThemBack) {
  _KtEntity *s = studio("s");
  _KtEntity *direct = light("point", "direct", 1, {1, 0, 0});
  _KtEntity *inner = studio("inner", s);
  _KtEntity *nested = light("point", "nested", 1, {1, 0, 0});
  put(direct, s);
  put(nested, inner);
  // The offset goes in before the flag because it is the write of the fixed flag that moves the
  // lights. An offset written while the studio is already fixed moves nothing by itself, as the
  // second half shows.
  ASSERT_EQ(set(s, 0x60800E, dpoint(0, 0, 4, KI_TYPE_DOUBLE_VECTOR)), 0u);
  ASSERT_EQ(set(s, 0x60C001, ki::data_bits(KI_LIGHT_STUDIO_FIXED)), 0u);
  EXPECT_FLOAT_EQ(point_arg(direct, "location").z, 4);
  // Fixing reaches only the lights directly in the studio. This one sits in a studio inside it and
  // stays at z 0.
  EXPECT_FLOAT_EQ(point_arg(nested, "location").z, 0);
  EXPECT_DOUBLE_EQ(get(direct, 0x8048).value.dpoint.z, 4.0);  // not moved a second time
  // The offset changes while fixed: clearing undoes the orientation of that moment.
  ASSERT_EQ(set(s, 0x60800E, dpoint(0, 0, 1, KI_TYPE_DOUBLE_VECTOR)), 0u);
  // The light stands at z 4 and the offset is now 1, so clearing takes it to 4 - 1 = 3 and not to
  // the 0 it started from.
  ASSERT_EQ(set(s, 0x60C001, ki::data_bits(0)), 0u);
  EXPECT_FLOAT_EQ(point_arg(direct, "location").z, 3);
  // A null transform marks the studio as not fixed, so clearing the flag must drop it as well as
  // move the lights.
  EXPECT_EQ(sn_light_studio_get(s)->fix_transform, nullptr);
}

TEST_F(LightStudioTest, FixingTwiceAppliesOnlyTheDifference) {
  _KtEntity *s = studio("s");
  _KtEntity *l = light("point", "l", 1, {0, 0, 0});
  put(l, s);
  ASSERT_EQ(set(s, 0x60800E, dpoint(2, 0, 0, KI_TYPE_DOUBLE_VECTOR)), 0u);
  KtEntityWord args[2] = {0, 0};
  // The action fixes the lights without a write of the flag word. With both arguments zero there
  // are no bounds to place by, and the offset alone takes the light from x 0 to 2.
  ASSERT_EQ(ks_sn_entity_action(s, 0x608002, args), 0u);
  EXPECT_FLOAT_EQ(point_arg(l, "location").x, 2);
  ASSERT_EQ(set(s, 0x60800E, dpoint(5, 0, 0, KI_TYPE_DOUBLE_VECTOR)), 0u);
  const _data b = bounds(0, 1);
  // The argument is the address of the floats inside b, so b has to live until the action returns.
  args[0] = reinterpret_cast<KtEntityWord>(b.value.floats);
  // The light goes from 2 to 0.5 + 5 = 5.5, a move of 3.5. Applying the new placement on top of
  // the old one would give 7.5.
  ASSERT_EQ(ks_sn_entity_action(s, 0x608002, args), 0u);
  // The second fix places by the bounds given: their centre (0.5) and the new offset.
  EXPECT_FLOAT_EQ(point_arg(l, "location").x, 5.5);
}

TEST_F(LightStudioTest, TheBoundsVariableTakesBoundsOrFalseAndRefusesTheRest) {
  _KtEntity *s = studio("s");
  _data v = get(s, 0x608014);
  // With no bounds set, the variable reads as a null float pointer and not as bounds, so a reader
  // must check the type before it touches the floats.
  EXPECT_EQ(v.type, KI_TYPE_FLOAT_PTR);
  EXPECT_EQ(v.value.ptr, nullptr);
  ASSERT_EQ(set(s, 0x608014, bounds(-1, 2)), 0u);
  v = get(s, 0x608014);
  EXPECT_EQ(v.type, KI_TYPE_BOUNDS);
  EXPECT_FLOAT_EQ(v.value.floats[1], 2);
  // A value of another kind is not read as bounds.
  for (_data wrong : {ki::data_bool(1), ki::data_nat32(7), ki::data_ptr(&v)})
    EXPECT_EQ(set(s, 0x608014, wrong), kSnBad) << wrong.type;
  // The three refused writes leave the bounds set earlier in place; a refusal does not clear them.
  EXPECT_EQ(get(s, 0x608014).type, KI_TYPE_BOUNDS);
  // The interface carries no bounds: handing its arguments over keeps them.
  _data rotation = dpoint(0, 0, 90, KI_TYPE_DOUBLE_VECTOR);
  auto *shader = static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(sn_light_studio_get(s)->descriptor));
  // The rotation is set on the shader, not on the studio. The reset that follows hands the
  // interface's arguments over, and that step could overwrite the bounds if it treated a value the
  // interface lacks as empty.
  ASSERT_EQ(KiShaderSetArg(shader, "rotation", &rotation), 0u);
  ASSERT_EQ(KiShaderReset(shader), 0u);
  EXPECT_FLOAT_EQ(sn_light_studio_get(s)->orientation.user_rotation[2], 90);
  EXPECT_FLOAT_EQ(get(s, 0x608014).value.floats[1], 2);
  // False is the one boolean taken: it removes the bounds and brings back the null pointer form.
  // True was refused above.
  ASSERT_EQ(set(s, 0x608014, ki::data_bool(0)), 0u);
  v = get(s, 0x608014);
  EXPECT_EQ(v.type, KI_TYPE_FLOAT_PTR);
  EXPECT_EQ(v.value.ptr, nullptr);
}

TEST_F(LightStudioTest, StoredUsageWordsAreBroughtToTheCurrentForm) {
  // The rows show three outcomes. A word with an empty upper half gains 0xF0008, so 0x0004 becomes
  // 0xF000C and 0 becomes 0xF0008. One with 0xF in its upper half comes back unchanged. The two
  // with another upper half, 0x1 and 0xE, read as 15 whatever their low bits hold.
  const struct {
    KtNat32 stored, read;
  } cases[] = {{0x0004, 0xF000C}, {0x12345, 15}, {0xF0003, 0xF0003}, {0, 0xF0008}, {0xEFFFF, 15}};
  for (const auto &c : cases) EXPECT_EQ(sn_light_usage_from_stored(c.stored), c.read) << std::hex << c.stored;
}

TEST_F(LightStudioTest, ChildrenAreLightsAndStudiosOnly) {
  _KtEntity *s = studio("s");
  _KtEntity *l = light("point", "l");
  _KtEntity *inner = studio("inner");
  EXPECT_EQ(ks_sn_entity_exchange(l, s, nullptr, 0x30001u), 0u);
  put(l, s);
  put(inner, s);
  KtEntityRef *list = nullptr;
  // The call returns the number of children and fills a list that the caller must free. Two means
  // that the light and the inner studio were both taken.
  EXPECT_EQ(ks_sn_entity_expand(s, nullptr, 0x1000001u, &list), 2);
  ks_sn_entity_ref_destroy(list);
  _KtEntity *scene = keep(ks_sn_scene_create("scene", nullptr));
  ASSERT_NE(scene, nullptr);
  // Any nonzero answer counts as a refusal here; the next test looks at the exact codes.
  EXPECT_NE(ks_sn_entity_exchange(scene, s, nullptr, 0x30000u), 0u);
}

TEST_F(LightStudioTest, ARefusedStudioAnswersFourAndAnythingElseOne) {
  _KtEntity *s = studio("s");
  KtLightStudioData *r = sn_light_studio_get(s);
  // A studio normally accepts another studio, so the mask of its directory is narrowed to lights
  // to bring about the refusal that answers 4.
  ASSERT_EQ(ks_sn_dir_set_child_mask(r->lights, ks_sn_light_mask()), 0u);  // lights only
  // The exchange callback is fetched from the entity class and called directly, so the test sees
  // the studio's own answer codes.
  auto exchange = sn_slot<KtEntityExchangeFunc>(s->item->entity_class, KI_ENTITY_CB_EXCHANGE);
  ASSERT_NE(exchange, nullptr);
  _KtEntity *inner = studio("inner"), *l = light("point", "l");
  _KtEntity *scene = keep(ks_sn_scene_create("scene", nullptr));
  // The light shows that the mode matters too: it is accepted with 0x20001 and 0x100001 but gets 1
  // with 0x10001. For the refused studio and the scene, modes 0x20001 and 0x20000 give the same
  // answer.
  const struct {
    _KtEntity *child;
    KtNat32 mode;
    KtInt32 answer;
  } cases[] = {{inner, 0x20001, 4}, {scene, 0x20001, 1}, {l, 0x20001, 0}, {inner, 0x20000, 4},
               {scene, 0x20000, 1}, {l, 0x10001, 1}, {l, 0x100001, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(exchange(s, r, c.child, nullptr, c.mode), c.answer) << sntest::name_of(c.child) << std::hex << c.mode;
}

TEST_F(LightStudioTest, AStudioOfAnotherShaderKeepsItsDescriptorOnWrites) {
  _KtShader *eye = KiShaderCreate(0x50008, "eye");
  // This studio is built on a light shader and not on the "light studio" interface, so 0x8045
  // reads 130 instead of kSnStudioInterface.
  _KtEntity *s = keep(ks_sn_light_studio_create("other", eye));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(get(s, 0x8045).value.nat32, 130u);
  ASSERT_EQ(set(s, 0x608005, ki::data_double(2.5)), 0u);
  EXPECT_FLOAT_EQ(sn_light_studio_get(s)->intensity_scale, 2.5f);
  _data v = ki::data_none();
  // The eye light has an "intensity" argument too, yet the write of 2.5 reached only the studio's
  // record. Mirroring depends on the shader being the studio interface, not on a matching argument
  // name.
  ASSERT_EQ(KiShaderGetArg(eye, "intensity", &v), 0u);
  EXPECT_FLOAT_EQ(v.value.flt, 1.0f);
}

TEST_F(LightStudioTest, TheInterfaceHandsItsArgumentsToTheStudioAtReset) {
  _KtEntity *s = studio("s");
  auto *shader = static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(sn_light_studio_get(s)->descriptor));
  _data v = ki::data_none();
  // The type is filled in by hand along with the number, since the value starts out as none and
  // the argument is an enumeration.
  v.type = KI_TYPE_ENUM;
  v.value.enumeration = 2;  // shadows on
  ASSERT_EQ(KiShaderSetArg(shader, "shadows", &v), 0u);
  v = ki::data_double(3);
  ASSERT_EQ(KiShaderSetArg(shader, "intensity", &v), 0u);
  v = ki::data_bool(1);
  ASSERT_EQ(KiShaderSetArg(shader, "fixed in world", &v), 0u);
  ASSERT_EQ(KiShaderReset(shader), 0u);
  KtLightStudioData *r = sn_light_studio_get(s);
  // The flags are compared as a whole: the enumeration turns into the shadows flag, the boolean
  // into the fixed flag, and no other bit may appear.
  EXPECT_EQ(r->flags, KI_LIGHT_STUDIO_SHADOWS_ON | KI_LIGHT_STUDIO_FIXED);
  EXPECT_FLOAT_EQ(r->intensity_scale, 3);
}

TEST_F(LightStudioTest, TheModuleUpdateMakesTheDefaultStudioWithTheEyeLight) {
  ASSERT_EQ(ks_sn_light_update(), 0u);
  _KtEntity *d = ks_sn_light_default_studio();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(sntest::name_of(d), "Default light studio");
  KtEntityRef *list = nullptr;
  ASSERT_EQ(ks_sn_entity_expand(d, nullptr, 0x1000001u, &list), 1);
  EXPECT_EQ(sntest::name_of(list->entity), "Eye");
  // The light's record is fetched while the list still exists, because the entity is reached
  // through the list. The record belongs to the entity, so it can be used after the list is freed.
  KtLightData *eye = sn_get_light_data(list->entity);
  ks_sn_entity_ref_destroy(list);
  ASSERT_NE(eye, nullptr);
  EXPECT_EQ(ks_sn_light_get_index(eye), 130u);  // the "eye" light of the table
  ASSERT_EQ(ks_sn_light_update(), 0u);  // once only
  EXPECT_EQ(ks_sn_light_default_studio(), d);
}

TEST_F(LightStudioTest, AStudioOfAnotherShaderHandsExchangesToThatShadersEntity) {
  _KtShader *eye = KiShaderCreate(0x50008, "eye");
  _KtEntity *s = keep(ks_sn_light_studio_create("other", eye));
  ASSERT_NE(s, nullptr);
  // This is the same callback slot that accepted a light with mode 0x20001 in the test of the
  // answer codes. Here the answer is 1, because the studio's shader decides.
  auto exchange = sn_slot<KtEntityExchangeFunc>(s->item->entity_class, KI_ENTITY_CB_EXCHANGE);
  _KtEntity *l = light("point", "l");
  // The eye light takes no entity in its arguments: nothing is taken, though the
  // studio's own directory would take a light.
  for (KtNat32 mode : {0x20001u, 0x20000u})
    EXPECT_EQ(exchange(s, sn_light_studio_get(s), l, nullptr, mode), 1) << std::hex << mode;
  // A refused exchange must not leave the light half attached, so it still has no parent after
  // both modes.
  EXPECT_EQ(l->parent, nullptr);
}

TEST_F(LightStudioTest, OtherActionsAreThoseOfShaderCarryingEntities) {
  _KtEntity *s = studio("s");
  // Starts at 1 so that the 0 checked below must have been written by the query.
  KtBoolean has = 1;
  EXPECT_EQ(KiEntityAction(s, 0x0012u, KtNat32{0x7FFF}, &has), 0u) << "a capability query";
  EXPECT_EQ(has, 0);
  _data v = ki::data_none();
  // Argument 1551 yields 256, the same number a new studio reports for its setting 0x608004.
  ASSERT_EQ(KiEntityAction(s, 0x000Au, KtNat32{1551}, KtNat32{0x170002}, &v), 0u) << "an argument read";
  EXPECT_EQ(v.value.nat32, 256u);
}

// A studio fixed in the world keeps its placement and what fixed its lights through
// an archive of either form: letting the lights go afterwards moves them back.
TEST_F(LightStudioTest, AFixedStudioComesBackWithItsPlacementAndLetsItsLightsGoBack) {
  // The first pass uses the binary form and the second the text form. Each builds its own studio
  // and light, so nothing carries over.
  for (bool text : {false, true}) {
    _KtEntity *s = studio("s");
    _KtEntity *l = light("point", "l", 1, {1, 0, 0});
    put(l, s);
    ASSERT_EQ(set(s, 0x60800E, dpoint(0, 5, 0, KI_TYPE_DOUBLE_VECTOR)), 0u);
    ASSERT_EQ(set(s, 0x60C001, ki::data_bits(KI_LIGHT_STUDIO_FIXED)), 0u);
    ASSERT_FLOAT_EQ(point_arg(l, "location").y, 5);
    const std::string bytes = sntest::archive_text_of({s}, text);
    ASSERT_FALSE(bytes.empty());
    std::vector<_KtEntity *> back = sntest::archive_read_entities(sntest::archive_source(bytes, text));
    ASSERT_EQ(back.size(), 1u) << text;
    _KtEntity *read = keep(back[0]);
    KtLightStudioData *r = sn_light_studio_get(read);
    ASSERT_NE(r, nullptr);
    EXPECT_FLOAT_EQ(r->orientation.user_offset[1], 5) << text;
    EXPECT_NE(r->fix_transform, nullptr) << text;
    EXPECT_EQ(get(read, 0x60800E).value.dvector.y, 5.0) << text;
    // The light was stored at y 5. Clearing the flag on the studio read back must undo the stored
    // move, 5 - 5 = 0, which needs the transform checked above to have survived the archive.
    ASSERT_EQ(set(read, 0x60C001, ki::data_bits(0)), 0u);
    KtEntityRef *lights = nullptr;
    // The light is looked up in the studio read back; l still belongs to the original, which is
    // untouched.
    ASSERT_EQ(ks_sn_entity_expand(read, nullptr, 0x1000001u, &lights), 1);
    EXPECT_FLOAT_EQ(point_arg(lights->entity, "location").y, 0) << text;
    ks_sn_entity_ref_destroy(lights);
  }
}

}  // namespace

// The interfaces of studios, scenes and sceneries: the defaults of their orientation
// arguments and the ranges and masks their values are held to.
TEST_F(LightStudioTest, InterfaceArgumentsKeepTheirDefaultsAndRanges) {
  auto dvec = [](double x, double y, double z) {
    _data v = ki::data_none();
    v.type = KI_TYPE_DOUBLE_VECTOR;
    v.value.doubles[0] = x, v.value.doubles[1] = y, v.value.doubles[2] = z;
    return v;
  };
  for (const char *name : {"light studio", "scenery"}) {
    _KtShader *face = KiShaderCreate(0x8C0001u, name);
    ASSERT_NE(face, nullptr) << name;
    _data v = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(face, "scale", &v), 0u) << name;
    EXPECT_EQ(v.type, KI_TYPE_DOUBLE_VECTOR);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v.value.doubles[i], 1.0) << name;
    ASSERT_EQ(KiShaderGetArg(face, "rotation", &v), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(v.value.doubles[i], 0.0) << name;
    // The limits themselves are allowed: 1e-5 for scale and 180 degrees either way for rotation.
    // One bad component is enough to refuse the whole vector, as with the 1e-6 in the second row.
    const struct {
      const char *arg;
      _data value;
      bool taken;
    } cases[] = {
        {"scale", dvec(1e-5, 2, 1e30), true},   // the maximum is open
        {"scale", dvec(1, 1e-6, 1), false},
        {"rotation", dvec(-180, 0, 180), true},
        {"rotation", dvec(0, 0, 180.5), false},
        {"offset", dvec(-1e30, 0, 1e30), true},  // both bounds open
    };
    for (const auto &c : cases) {
      // The value is read before each write because accepted rows change it. After a refusal the
      // argument must hold what the previous row left, which need not be the default.
      _data before = ki::data_none();
      ASSERT_EQ(KiShaderGetArg(face, c.arg, &before), 0u);
      const KtStatus s = KiShaderSetArg(face, c.arg, &c.value);
      _data after = ki::data_none();
      ASSERT_EQ(KiShaderGetArg(face, c.arg, &after), 0u);
      if (c.taken) {
        EXPECT_EQ(s, 0u) << name << " " << c.arg;
        // Comparing the bytes shows that an accepted value is stored exactly, neither clamped nor
        // rounded, even at 1e30.
        EXPECT_EQ(std::memcmp(after.value.doubles, c.value.value.doubles, sizeof after.value.doubles), 0);
      } else {
        EXPECT_TRUE(KI_FAILED(s)) << name << " " << c.arg;
        EXPECT_EQ(std::memcmp(after.value.doubles, before.value.doubles, sizeof after.value.doubles), 0);
      }
    }
    KiShaderDestroy(face);
  }
  _KtShader *studio_face = KiShaderCreate(0x8C0001u, "light studio");
  _KtShader *scene_face = KiShaderCreate(0x8C0001u, "scene");
  ASSERT_NE(studio_face, nullptr);
  ASSERT_NE(scene_face, nullptr);
  // The pairs sit on either side of a limit: 8000 is taken and 8001 is not, and 0x10 and 0x80 are
  // the first bits outside the masks 0xF and 0x7F. Only the status is checked here.
  const struct {
    _KtShader *face;
    const char *arg;
    _data value;
    bool taken;
  } cases[] = {
      {studio_face, "intensity", ki::data_double(1e30), true},
      {studio_face, "intensity", ki::data_double(-0.5), false},
      {studio_face, "shadow resolution", ki::data_nat32(8000), true},
      {studio_face, "shadow resolution", ki::data_nat32(8001), false},
      {studio_face, "usage", ki::data_bits(0xF), true},
      {studio_face, "usage", ki::data_bits(0x10), false},
      {scene_face, "flags", ki::data_bits(0x7F), true},
      {scene_face, "flags", ki::data_bits(0x80), false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(KI_FAILED(KiShaderSetArg(c.face, c.arg, &c.value)), !c.taken) << c.arg;
  KiShaderDestroy(studio_face);
  KiShaderDestroy(scene_face);
}


namespace {

using namespace lighttest;

// A linked copy shares the studio and its interface: the interface names the newest
// handle, and when that one goes, the one that remains.
TEST_F(LightTest, TheInterfaceOfALinkedStudioNamesAHandleThatRemains) {
  _KtEntity *s = studio("s");
  _KtEntity *link = ks_sn_entity_copy(s, nullptr, KI_ENTITY_COPY_LINK);
  ASSERT_NE(link, nullptr);
  // The argument is read through s but names the copy, since both handles lead to the same
  // interface.
  EXPECT_EQ(interface_arg(s, "kientity").value.ptr, link);
  ASSERT_EQ(ks_sn_entity_destroy(link, 1), 0u);
  EXPECT_EQ(interface_arg(s, "kientity").value.ptr, s);
  // Of three handles, the interface names the first; the one destroyed is another, so
  // the interface keeps naming the first.
  _KtEntity *second = ks_sn_entity_copy(s, nullptr, KI_ENTITY_COPY_LINK);
  _KtEntity *third = ks_sn_entity_copy(s, nullptr, KI_ENTITY_COPY_LINK);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(third, nullptr);
  auto *shader = static_cast<_KtShader *>(ks_sn_shader_desc_get_shader(sn_light_studio_get(s)->descriptor));
  _data first = ki::data_ptr(s);
  // Making the two copies moved the name to the newest, so it is set back to s by hand. The next
  // destroy then removes a handle the interface does not name.
  ASSERT_EQ(KiShaderSetArg(shader, "kientity", &first), 0u);
  ASSERT_EQ(ks_sn_entity_destroy(second, 1), 0u);
  EXPECT_EQ(interface_arg(s, "kientity").value.ptr, s);
  // Now the named handle itself goes while third remains. From here on s is gone, so the interface
  // has to be read through third.
  ASSERT_EQ(ks_sn_entity_destroy(s, 1), 0u);
  EXPECT_EQ(interface_arg(third, "kientity").value.ptr, third) << "the handle it named went: the one left";
  ks_sn_entity_destroy(third, 1);
}

}  // namespace
