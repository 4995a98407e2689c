// Texture-space entities: the layout that wraps the working shader in a "concatenate"
// and unwraps it again, the layout cache, a user's own "st layout", the update, copies
// and archives; the "concatenate" texture space; and the automatic texture space of
// materials whose colour needs one.

#include <cmath>
#include <string>

#include "ki_material.h"
#include "ki_pipeline.h"
#include "ki_shader_instance.h"
#include "ki_shading.h"
#include "kishaddb.h"
#include "kishader.h"
#include "shading/sn_shader_desc.h"
#include "archive_test.h"
#include "shading_test.h"

namespace {

using namespace sntest;

constexpr KtNat32 kSpace = 0x50005u;
constexpr KtNat32 kSOffset = 0xD0800Au, kTOffset = 0xD0800Bu, kSScale = 0xD0800Cu, kTScale = 0xD0800Du,
                  kRotation = 0xD0800Eu, kDecal = 0xD0800Fu, kFlags = 0xD0C003u;

class TexSpaceTest : public ShadingTest {
 protected:
  void SetUp() override {
    ShadingTest::SetUp();
    if (HasFatalFailure()) return;
    // A user's texture space of the table that is not itself a layout.
    KtSnShadeEntry *e = sn_shade_new_entry("uv layout", 7020, 5, kShadeShader);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(sn_shade_add_entry_to_table(e, false), 0u);
    KtSnShadeEntry *a = sn_shade_new_entry("u scale", 7021, 7020, 0x103);
    ASSERT_EQ(sn_shade_add_entry_to_table(a, false), 0u);
    ASSERT_EQ(ks_sn_texsp_initialise(), 0u);
    EXPECT_EQ(ks_sn_texsp_initialise(), kSnBad) << "once";
  }
  void TearDown() override {
    EXPECT_EQ(ks_sn_texsp_terminate(), 0u);
    ShadingTest::TearDown();
  }

  static _KtEntity *space(const char *shader = "uv layout", const char *name = "space") {
    _KtShader *s = KiShaderCreate(kSpace, shader);
    EXPECT_NE(s, nullptr) << shader;
    return ks_sn_texture_space_create(name, s);
  }
  static void set_float(_KtEntity *e, KtNat32 id, KtFloat value) {
    _data v = ki::data_float(value);
    EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(e, id, &v))) << std::hex << id;
  }
  static void set_bits(_KtEntity *e, KtNat32 id, KtNat32 value) {
    _data v = ki::data_bits(value);
    EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(e, id, &v))) << std::hex << id;
  }
  static KtFloat get_float(_KtEntity *e, KtNat32 id) { return get(e, id).value.flt; }
  static _KtShader *working(_KtEntity *e) { return static_cast<_KtShader *>(get(e, 0x41).value.ptr); }
  static const char *type_of(_KtShader *s) { return s ? ks_sn_shader_get_type(s, nullptr) : nullptr; }
  static _KtShader *arg_shader(_KtShader *s, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return static_cast<_KtShader *>(v.value.ptr);
  }
  static _data arg(_KtShader *s, const char *name) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, name, &v), 0u) << name;
    return v;
  }
  static void set_arg(_KtShader *s, const char *name, _data v) { ASSERT_EQ(KiShaderSetArg(s, name, &v), 0u) << name; }
  static _data enumeration(KtNat32 n) {
    _data v = ki::data_none();
    v.type = KI_TYPE_ENUM;
    v.value.enumeration = n;
    return v;
  }
};

TEST_F(TexSpaceTest, ALayoutWrapsAndUnwrapsTheWorkingShaderInPlace) {
  _KtEntity *e = space();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(get(e, 0x47).value.bits, kSpace);
  EXPECT_EQ(get(e, 0x8045).value.nat32, 7020u);
  EXPECT_EQ(update(e), 4);
  _KtShader *w = working(e);
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(type_of(w), "uv layout");
  EXPECT_NE(w, ks_sn_texture_space_get_shader(e)) << "a copy of the user's shader";
  // Defaults change nothing and make no wrapper.
  set_float(e, kRotation, 0);
  set_float(e, kTScale, 0);  // stored as 1, the default
  EXPECT_STREQ(type_of(working(e)), "uv layout");
  EXPECT_FLOAT_EQ(get_float(e, kTScale), 1.0f);
  EXPECT_EQ(get(e, kFlags).value.bits, 0u);

  set_float(e, kSScale, 2);
  EXPECT_EQ(working(e), w) << "the same object, wrapped";
  ASSERT_STREQ(type_of(w), "concatenate");
  _KtShader *layout = arg_shader(w, "2D to 2D");
  ASSERT_STREQ(type_of(layout), "st layout");
  EXPECT_FLOAT_EQ(arg(layout, "s scale").value.flt, 2.0f);
  EXPECT_STREQ(type_of(arg_shader(w, "3D to 2D")), "uv layout");
  EXPECT_FLOAT_EQ(get_float(e, kSScale), 2.0f);
  set_arg(layout, "s origin", ki::data_float(0.25f));  // a value no variable carries

  set_float(e, kSScale, 1);
  EXPECT_EQ(working(e), w);
  EXPECT_STREQ(type_of(w), "uv layout") << "unwrapped";
  EXPECT_FLOAT_EQ(get_float(e, kSScale), 1.0f);

  set_float(e, kTOffset, 0.5f);  // wrapped again with the cached layout and its values
  ASSERT_STREQ(type_of(w), "concatenate");
  EXPECT_EQ(arg_shader(w, "2D to 2D"), layout);
  EXPECT_FLOAT_EQ(arg(layout, "s origin").value.flt, 0.25f);
  EXPECT_FLOAT_EQ(get_float(e, kTOffset), 0.5f);
  EXPECT_EQ(update(e), 4);
  EXPECT_STREQ(type_of(arg_shader(w, "3D to 2D")), "uv layout");
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(TexSpaceTest, TheCacheMovesToTheSpaceLastGivenALayout) {
  _KtEntity *a = space("uv layout", "a"), *b = space("uv layout", "b");
  update(a);
  update(b);
  set_float(a, kRotation, 90);
  _KtShader *first = arg_shader(working(a), "2D to 2D");
  set_float(b, kSOffset, 0.5f);
  _KtShader *second = arg_shader(working(b), "2D to 2D");
  EXPECT_NE(first, second);
  EXPECT_EQ(arg_shader(working(a), "2D to 2D"), first) << "the first keeps its own layout";
  EXPECT_FLOAT_EQ(get_float(a, kRotation), 90.0f);
  EXPECT_FLOAT_EQ(get_float(b, kSOffset), 0.5f);
  EXPECT_FLOAT_EQ(get_float(b, kRotation), 0.0f);
  // Taking the first's layout away unwraps it; the second keeps its wrapper.
  set_float(a, kRotation, 0);
  EXPECT_STREQ(type_of(working(a)), "uv layout");
  EXPECT_STREQ(type_of(working(b)), "concatenate");
  EXPECT_EQ(KiEntityDestroy(a), 0u);
  EXPECT_EQ(KiEntityDestroy(b), 0u);
}

// The flags set the layout's booleans one by one; the high byte stays the class's.
TEST_F(TexSpaceTest, TheFlagsSetTheLayoutsBooleans) {
  _KtEntity *e = space();
  update(e);
  set_bits(e, kFlags, 5);
  _KtShader *w = working(e);
  ASSERT_STREQ(type_of(w), "concatenate");
  _KtShader *layout = arg_shader(w, "2D to 2D");
  EXPECT_TRUE(arg(layout, "s reflect").value.boolean);
  EXPECT_FALSE(arg(layout, "t reflect").value.boolean);
  EXPECT_TRUE(arg(layout, "offset centre").value.boolean);
  EXPECT_EQ(get(e, kFlags).value.bits, 5u);
  set_bits(e, kFlags, 0);
  EXPECT_STREQ(type_of(w), "uv layout");
  EXPECT_EQ(get(e, kFlags).value.bits, 0u);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

// A user's "st layout" is its own layout: the variables reach its arguments, and the
// flags read its booleans instead of claiming a wrapper.
TEST_F(TexSpaceTest, AUsersOwnLayoutTakesTheValuesItself) {
  _KtEntity *e = space("st layout");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(get(e, 0x8045).value.nat32, 1209u);
  update(e);
  set_float(e, kSScale, 2);
  _data mode = enumeration(2);
  EXPECT_FALSE(KI_FAILED(KiEntitySetVariable(e, kDecal, &mode)));
  set_bits(e, kFlags, 1);
  _KtShader *own = static_cast<_KtShader *>(ks_sn_texture_space_get_shader(e));
  EXPECT_FLOAT_EQ(arg(own, "s scale").value.flt, 2.0f);
  EXPECT_EQ(arg(own, "decal mode").value.enumeration, 2u);
  EXPECT_TRUE(arg(own, "s reflect").value.boolean);
  EXPECT_FLOAT_EQ(get_float(e, kSScale), 2.0f);
  EXPECT_EQ(get(e, kDecal).value.enumeration, 2u);
  EXPECT_EQ(get(e, kFlags).value.bits, 1u);
  update(e);
  EXPECT_STREQ(type_of(working(e)), "st layout") << "no wrapper";
  EXPECT_FLOAT_EQ(arg(working(e), "s scale").value.flt, 2.0f);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

// Destroying the holder while the cache alone keeps its layout frees that layout and
// clears the cache: a new record (the free list hands out the same block) starts with
// a layout of its own.
TEST_F(TexSpaceTest, DestroyingTheHolderClearsTheCache) {
  _KtEntity *a = space("uv layout", "a");
  update(a);
  void *block = a->item->data;
  set_float(a, kSScale, 2);
  set_arg(arg_shader(working(a), "2D to 2D"), "s origin", ki::data_float(0.25f));
  set_float(a, kSScale, 1);  // unwrapped: the cache alone holds the layout
  EXPECT_EQ(KiEntityDestroy(a), 0u);
  _KtEntity *b = space("uv layout", "b");
  update(b);
  EXPECT_EQ(b->item->data, block) << "the same block again";
  set_float(b, kSScale, 3);
  _KtShader *layout = arg_shader(working(b), "2D to 2D");
  ASSERT_NE(layout, nullptr);
  EXPECT_FLOAT_EQ(arg(layout, "s origin").value.flt, 0.0f) << "not the old record's layout";
  EXPECT_FLOAT_EQ(arg(layout, "s scale").value.flt, 3.0f);
  EXPECT_EQ(KiEntityDestroy(b), 0u);
}

TEST_F(TexSpaceTest, TheUpdateKeepsThePlainShaderInStepWithTheUsersShader) {
  _KtEntity *e = space();
  set_float(e, kRotation, 30);  // wrapped before the first update
  EXPECT_EQ(update(e), 4);
  _KtShader *plain = arg_shader(working(e), "3D to 2D");
  ASSERT_STREQ(type_of(plain), "uv layout");
  set_arg(static_cast<_KtShader *>(ks_sn_texture_space_get_shader(e)), "u scale", ki::data_float(4));
  EXPECT_EQ(update(e), 4);
  EXPECT_EQ(arg_shader(working(e), "3D to 2D"), plain);
  EXPECT_FLOAT_EQ(arg(plain, "u scale").value.flt, 4.0f);
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(TexSpaceTest, AnOldLayoutTakesItsOffsetsIntoTheLengthUnitsOnce) {
  const struct {
    KtFloat length_scale;
    KtFloat s, t;
  } cases[] = {{1.0f, 1.0f, 2.0f}, {2.0f, 2.0f, 4.0f}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length_scale);
    ks_sn_module()->length_scale = c.length_scale;
    _KtEntity *e = space("st layout");
    auto *own = static_cast<_KtShader *>(ks_sn_texture_space_get_shader(e));
    set_arg(own, "units scale mode", enumeration(0));
    set_arg(own, "s offset", ki::data_float(1));
    set_arg(own, "t offset", ki::data_float(2));
    update(e);
    update(e);  // once only
    EXPECT_FLOAT_EQ(arg(own, "s offset").value.flt, c.s);
    EXPECT_FLOAT_EQ(arg(own, "t offset").value.flt, c.t);
    EXPECT_EQ(arg(own, "units scale mode").value.enumeration, 2u);
    EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
  ks_sn_module()->length_scale = 1.0f;
}

TEST_F(TexSpaceTest, CopiesAndArchivesKeepTheLayout) {
  _KtEntity *e = space();
  update(e);
  set_float(e, kSScale, 2);
  set_bits(e, kFlags, 2);
  _KtEntity *copy = KiEntityCopy(e, nullptr);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(type_of(working(copy)), "concatenate");
  EXPECT_NE(arg_shader(working(copy), "2D to 2D"), arg_shader(working(e), "2D to 2D"));
  EXPECT_FLOAT_EQ(get_float(copy, kSScale), 2.0f);
  EXPECT_EQ(get(copy, kFlags).value.bits, 2u);
  EXPECT_EQ(update(copy), 4);
  EXPECT_STREQ(type_of(arg_shader(working(copy), "3D to 2D")), "uv layout");

  ASSERT_EQ(declare_archive_elements(), 0u);
  std::vector<_KtEntity *> back = round_trip({e});
  ASSERT_EQ(back.size(), 1u);
  _KtEntity *read = back[0];
  EXPECT_EQ(get(read, 0x8045).value.nat32, 7020u);
  EXPECT_FLOAT_EQ(get_float(read, kSScale), 2.0f);
  EXPECT_EQ(get(read, kFlags).value.bits, 2u);
  EXPECT_EQ(update(read), 4);
  EXPECT_STREQ(type_of(working(read)), "concatenate");
  EXPECT_STREQ(type_of(arg_shader(working(read), "3D to 2D")), "uv layout");
  for (_KtEntity *x : {e, copy, read}) EXPECT_EQ(KiEntityDestroy(x), 0u);
}

// An element of a later system inside a texture space's element comes back out with
// it; the debug text is the descriptor's.
TEST_F(TexSpaceTest, ForeignElementsAreKeptAndTheDebugTextIsTheDescriptors) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  _KtEntity *e = space();
  update(e);
  set_float(e, kSScale, 2);
  EXPECT_EQ(later_element_round_trip(e, 0x170013u), 7);
  Recorder rec;
  EXPECT_EQ(KiEntityDebug(e, 0x200), 0u);
  std::string text;
  for (const Note &n : rec.notes) text += n.text;
  EXPECT_NE(text.find("Flags:      0x"), std::string::npos) << text;
  EXPECT_NE(text.find("N-Children: 0\n"), std::string::npos) << text;
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

TEST_F(TexSpaceTest, VariablesCheckTheirTypes) {
  _KtEntity *e = space();
  EXPECT_EQ(set_slot(e, kSScale, ki::data_double(2)), kSnBad);
  EXPECT_EQ(set_slot(e, kFlags, ki::data_float(1)), kSnBad);
  EXPECT_EQ(set_slot(e, 0xD08001u, ki::data_float(1)), kSnBad);
  EXPECT_EQ(set_slot(e, kSScale | 0x10000u, ki::data_double(2)), 0u) << "an enquiry";
  EXPECT_EQ(set_slot(e, 0xD08077u, ki::data_float(1)), 2u) << "unknown";
  EXPECT_STREQ(type_of(working(e)), "uv layout") << "nothing wrapped";
  EXPECT_EQ(KiEntityDestroy(e), 0u);
}

/* ---- "concatenate" ----------------------------------------------------------------------------------- */

TEST_F(TexSpaceTest, ConcatenateRunsTheSecondSpaceOnTheFirstsCoordinates) {
  KtShaderGlobals *g = KiShaderGetGlobals();
  ASSERT_NE(g, nullptr);
  KtVector dPdu{1, 0, 0}, dPdv{0, 1, 0};
  g->dPdu = &dPdu;
  g->dPdv = &dPdv;
  _KtShader *first = KiShaderCreate(kSpace, "uv layout"), *second = KiShaderCreate(kSpace, "st layout");
  _KtShader *c = KiShaderCreate(kSpace, "concatenate");
  ASSERT_TRUE(first && second && c);
  set_arg(second, "decal mode", enumeration(1));
  set_arg(second, "s scale", ki::data_float(2));
  const struct {
    _KtShader *first, *second;
    KtFloat s, t;
  } cases[] = {{first, second, 0.25f, 0.75f}, {first, nullptr, 0.5f, 0.75f}};
  for (const auto &k : cases) {
    _data v = ki::data_none();
    v.type = KI_TYPE_SHADER;
    v.value.ptr = k.first;
    set_arg(c, "3D to 2D", v);
    v.value.ptr = k.second;
    set_arg(c, "2D to 2D", v);
    ASSERT_FALSE(KI_FAILED(KiShaderReset(c)));
    g->u = 0.5f, g->v = 0.25f, g->du = g->dv = 1;
    ASSERT_FALSE(KI_FAILED(KsShaderExecute(c, g, nullptr)));
    EXPECT_FLOAT_EQ(g->s, k.s);
    EXPECT_FLOAT_EQ(g->t, k.t);
  }
  // Without a 3D-to-2D space the default one is in use.
  _data none = ki::data_none();
  none.type = KI_TYPE_SHADER;
  set_arg(c, "3D to 2D", none);
  ASSERT_FALSE(KI_FAILED(KiShaderReset(c)));
  ASSERT_NE(ks_sn_texture_space_get_default(), nullptr);
  EXPECT_STREQ(type_of(static_cast<_KtShader *>(ks_sn_texture_space_get_default())), "auto axis");
  EXPECT_EQ(static_cast<KtShaderData *>(KiShaderGetData(c))->uniforms[0].value.ptr, ks_sn_texture_space_get_default());
  for (_KtShader *s : {c, first, second}) KiShaderDestroy(s);
}

/* ---- the automatic texture space of materials ------------------------------------------------------------- */

TEST_F(TexSpaceTest, AWrappedColourGetsAnAutomaticLayoutUntilItGoes) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  _KtEntity *colour = ks_sn_shader_create("colour", KiShaderCreate(0x50001, "wrapped image"));
  ASSERT_TRUE(m && colour);
  ASSERT_EQ(ks_sn_entity_exchange(colour, m, nullptr, EXCHANGE_ATTACH), 0u);
  update(m);
  auto *s = static_cast<_KtEntity *>(get(m, 0x300008).value.ptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(ks_sn_entity_get_parent(s), m);
  auto *own = static_cast<_KtShader *>(ks_sn_texture_space_get_shader(s));
  EXPECT_STREQ(type_of(own), "st layout");
  EXPECT_EQ(arg(own, "decal mode").value.enumeration, 1u);
  auto *material = static_cast<KtMaterial *>(get(m, 0x42).value.ptr);
  EXPECT_EQ(KiMaterialGetTextureSpace(material), working(s));
  update(m);
  EXPECT_EQ(get(m, 0x300008).value.ptr, s) << "made once";
  // A plain colour needs none: the automatic space goes.
  _KtEntity *plain = ks_sn_shader_create("colour", KiShaderCreate(0x50001, "plain"));
  ASSERT_EQ(ks_sn_entity_exchange(plain, m, nullptr, EXCHANGE_ATTACH), 0u);
  update(m);
  EXPECT_EQ(get(m, 0x300008).value.ptr, nullptr);
  EXPECT_EQ(KiMaterialGetTextureSpace(material), nullptr);

  // One the user changed stays.
  _KtEntity *wrapped = ks_sn_shader_create("colour", KiShaderCreate(0x50001, "wrapped image"));
  ASSERT_EQ(ks_sn_entity_exchange(wrapped, m, nullptr, EXCHANGE_ATTACH), 0u);
  update(m);
  s = static_cast<_KtEntity *>(get(m, 0x300008).value.ptr);
  ASSERT_NE(s, nullptr);
  set_float(s, kRotation, 45);
  update(m);
  plain = ks_sn_shader_create("colour", KiShaderCreate(0x50001, "plain"));
  ASSERT_EQ(ks_sn_entity_exchange(plain, m, nullptr, EXCHANGE_ATTACH), 0u);
  update(m);
  EXPECT_EQ(get(m, 0x300008).value.ptr, s);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// A texture space is folded like the other components. An automatic one still at its
// defaults is left out of the base, which then has no texture space: the source stops
// counting its space as automatic, and the copy makes its own at its first update.
TEST_F(TexSpaceTest, AnAutomaticSpaceIsLeftOutOfTheBaseAndTheSourceKeepsItsOwn) {
  if (!ks_sn_messages_get_std_name(960)) GTEST_SKIP() << "the message file names no components";
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  const char *name = ks_sn_messages_get_std_name(960);
  _KtEntity *colour = ks_sn_shader_create(name, KiShaderCreate(0x50001, "wrapped image"));
  ASSERT_NE(colour, nullptr);
  colour->item->flags |= KI_ENTITY_SIGNIFICANT;
  ASSERT_EQ(ks_sn_entity_exchange(colour, m, nullptr, EXCHANGE_ATTACH), 0u);
  update(m);
  auto *space = static_cast<_KtEntity *>(get_slot(m, 0x300008).value.ptr);
  ASSERT_NE(space, nullptr);
  space->item->flags |= KI_ENTITY_SIGNIFICANT;
  _KtEntity *copy = ks_sn_entity_copy(m, "copy", 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(get_slot(copy, 0x300004).value.ptr, nullptr) << "the colour is folded";
  EXPECT_EQ(get_slot(copy, 0x300008).value.ptr, nullptr) << "the space is left out";
  auto *base = static_cast<KtMaterial *>(get_slot(copy, 0x42).value.ptr);
  _KtShader *folded = KiMaterialGetShader(base, 0x50001);
  ASSERT_NE(folded, nullptr);
  EXPECT_STREQ(ks_sn_shader_get_type(folded, nullptr), "wrapped image");
  EXPECT_EQ(KiMaterialGetTextureSpace(base), nullptr);
  // The copy's update gives it an automatic space of its own.
  update(copy);
  auto *own = static_cast<_KtEntity *>(get_slot(copy, 0x300008).value.ptr);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, space);
  // The source's space is no longer automatic: a colour that needs none leaves it.
  _KtEntity *plain = ks_sn_shader_create(name, KiShaderCreate(0x50001, "plain"));
  ASSERT_EQ(ks_sn_entity_exchange(plain, m, nullptr, EXCHANGE_ATTACH), 0u);
  update(m);
  EXPECT_EQ(get_slot(m, 0x300008).value.ptr, space);
  EXPECT_EQ(KiEntityDestroy(copy), 0u);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// A user's texture space named as the material names it is folded into the base as
// its shader, unless it has a layout or flags of its own, which its shader does not
// carry: then it stays an entity and the copy has them.
TEST_F(TexSpaceTest, AUsersSpaceIsFoldedUnlessItHasSettingsOfItsOwn) {
  const char *name = ks_sn_messages_get_std_name(964);
  if (!name) GTEST_SKIP() << "the message file names no components";
  const struct {
    const char *why;
    KtNat32 id;  // a setting made on the space, or 0
    KtFloat value;
    bool kept;
  } rows[] = {{"no settings", 0, 0, false}, {"a layout", kSScale, 2, true}, {"flags", kFlags, 2, true}};
  ASSERT_EQ(declare_archive_elements(), 0u);
  for (const auto &row : rows) {
    SCOPED_TRACE(row.why);
    _KtEntity *m = ks_sn_material_create("m", nullptr);
    _KtEntity *s = space("uv layout", name);
    ASSERT_TRUE(m && s);
    s->item->flags |= KI_ENTITY_SIGNIFICANT;
    ASSERT_EQ(ks_sn_entity_exchange(s, m, nullptr, EXCHANGE_ATTACH), 0u);
    update(m);
    if (row.id == kFlags) set_bits(s, row.id, static_cast<KtNat32>(row.value));
    if (row.id == kSScale) set_float(s, row.id, row.value);
    _KtEntity *copy = ks_sn_entity_copy(m, "copy", 0);
    ASSERT_NE(copy, nullptr);
    auto *kept = static_cast<_KtEntity *>(get_slot(copy, 0x300008).value.ptr);
    ASSERT_EQ(kept != nullptr, row.kept);
    if (kept) {
      EXPECT_EQ(row.id == kFlags ? get(kept, kFlags).value.bits : get_float(kept, kSScale), row.value);
    } else {
      auto *base = static_cast<KtMaterial *>(get_slot(copy, 0x42).value.ptr);
      EXPECT_STREQ(type_of(KiMaterialGetTextureSpace(base)), "uv layout");
    }
    // An archive keeps the space either way: as the material's shader or as the entity.
    std::vector<_KtEntity *> back = round_trip({m});
    ASSERT_EQ(back.size(), 1u);
    update(back[0]);
    auto *read = static_cast<_KtEntity *>(get_slot(back[0], 0x300008).value.ptr);
    ASSERT_NE(read, nullptr);
    EXPECT_STREQ(type_of(static_cast<_KtShader *>(ks_sn_texture_space_get_shader(read))), "uv layout");
    if (row.id) {
      EXPECT_EQ(row.id == kFlags ? get(read, kFlags).value.bits : get_float(read, kSScale), row.value);
    }
    for (_KtEntity *e : {copy, m, back[0]}) EXPECT_EQ(KiEntityDestroy(e), 0u);
  }
}

// An automatic space is no part of the material in archives: the update makes it again.
TEST_F(TexSpaceTest, AnAutomaticSpaceIsMadeAgainAfterReading) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  _KtEntity *colour = ks_sn_shader_create("colour", KiShaderCreate(0x50001, "wrapped image"));
  ASSERT_EQ(ks_sn_entity_exchange(colour, m, nullptr, EXCHANGE_ATTACH), 0u);
  update(m);
  ASSERT_NE(get(m, 0x300008).value.ptr, nullptr);
  std::vector<_KtEntity *> back = round_trip({m});
  ASSERT_EQ(back.size(), 1u);
  _KtEntity *read = back[0];
  auto *material = static_cast<KtMaterial *>(read->item->data ? get(read, 0x42).value.ptr : nullptr);
  ASSERT_NE(material, nullptr);  // reading the material brings it up to date
  auto *s = static_cast<_KtEntity *>(get(read, 0x300008).value.ptr);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(type_of(static_cast<_KtShader *>(ks_sn_texture_space_get_shader(s))), "st layout");
  EXPECT_EQ(KiMaterialGetTextureSpace(material), working(s));
  EXPECT_EQ(KiEntityDestroy(m), 0u);
  EXPECT_EQ(KiEntityDestroy(read), 0u);
}

}  // namespace

namespace {

// The public call: without a shader a copy of the default texture space; a shader of
// another class makes nothing.
TEST_F(TexSpaceTest, ThePublicCallHoldsACopyOfTheDefaultWhenGivenNoShader) {
  _KtEntity *e = KiEntityCreateTextureSpace("made", nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(sn_type_of(e), KtNat32{KI_ENTITY_TYPE_TEXTURE_SPACE});
  auto *held = static_cast<_KtShader *>(ks_sn_texture_space_get_shader(e));
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held, ks_sn_texture_space_get_default()) << "a copy, not the default itself";
  EXPECT_STREQ(type_of(held), "auto axis");
  _KtShader *colour = KiShaderCreate(0x50001, "plain");
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(KiEntityCreateTextureSpace("wrong", colour), nullptr);
  KiShaderDestroy(colour);
  _KtShader *own = KiShaderCreate(kSpace, "uv layout");
  _KtEntity *given = KiEntityCreateTextureSpace("given", own);
  ASSERT_NE(given, nullptr);
  EXPECT_EQ(ks_sn_texture_space_get_shader(given), own);
  KiEntityDestroy(given);
  KiEntityDestroy(e);
}

}  // namespace
