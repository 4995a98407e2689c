// The object-stream form of the shader-holding entities: descriptors with their entity
// arguments and reserved list, shader entities, render styles, foregrounds,
// backgrounds, texture spaces and materials written by their save slots and read back
// through whole entity streams of chosen versions.

#include <cstdio>
#include <cstring>
#include <string>

#include "ki_material.h"
#include "ki_shader_instance.h"
#include "kiiomgr.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "entities/sn_tree.h"
#include "sn_persist.h"
#include "shading_test.h"

namespace {

using namespace sntest;

constexpr KtNat32 kColour = 0x50001u, kSpace = 0x50005u;
constexpr KtNat32 kShaderObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_SHADER;
constexpr KtNat32 kIconObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kTemplateColour = 0x100u;  // the colour component follows the template

class StreamFormTest : public ShadingTest {
 protected:
  Folder folder;

  void SetUp() override {
    ShadingTest::SetUp();
    if (HasFatalFailure()) return;
    KiInstallModule(KiEntryIOManager);
    ASSERT_EQ(KiSystemStart(), 0u);
    ASSERT_EQ(ks_sn_persist_declare(), 0u);  // the entity objects, now that the manager is there
    ASSERT_EQ(ks_sn_texsp_initialise(), 0u);
  }
  void TearDown() override {
    ks_sn_tree()->write_item_version = 0;
    KiObjectSetVersion(kSnObjItem, kSnItemVersion);
    ks_sn_texsp_terminate();
    ShadingTest::TearDown();
  }

  std::string file(const char *name) const { return folder.path + "/" + name; }

  _KtEntity *round_trip_as(_KtEntity *e, KtNat32 version, const char *name) {
    EXPECT_EQ(stream_write_as(e, file(name), version), 0u) << name << " " << version;
    return stream_read(file(name));
  }

  static _KtEntity *shader_entity(const char *name, const char *prototype = "plain", KtNat32 cls = kColour) {
    _KtShader *s = KiShaderCreate(cls, prototype);
    EXPECT_NE(s, nullptr) << prototype;
    return s ? ks_sn_shader_create(name, s) : nullptr;
  }
  static KtSnShaderDesc *desc_of(_KtEntity *e) { return *static_cast<KtSnShaderDesc **>(e->item->data); }
  static KtMaterial *material_of(_KtEntity *m) { return static_cast<KtMaterial *>(get(m, 0x42).value.ptr); }
};

// Reads one word of a stream the test wrote.
KtNat32 next_word(KtObjectStream *r, KtStatus *st) {
  KtNat32 w = 0xFFFFFFFFu;
  *st |= KiDataObjectRead(KI_DATA_OBJECT_NAT32, &w, r);
  return w;
}

TEST_F(StreamFormTest, ADescriptorWithoutArgumentsIsItsShaderTheCountAndFromVersion12AReservedWord) {
  _KtEntity *e = shader_entity("s");
  ASSERT_NE(e, nullptr);
  for (KtNat32 version : {11u, 12u}) {
    KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
    ks_sn_tree()->write_item_version = version;
    ASSERT_EQ(ks_sn_shader_desc_save(desc_of(e), w), 0u);
    ks_sn_tree()->write_item_version = 0;
    const auto *start = static_cast<char *>(KsStreamMemoryStart(w));
    std::string bytes(start, start + KsStreamLength(w));
    KiStreamClose(w, 1);
    KtObjectStream *r = KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
    void *shader = nullptr;
    KtStatus st = KiDataObjectRead(kShaderObject, &shader, r);
    ASSERT_NE(shader, nullptr);
    EXPECT_STREQ(ks_sn_shader_get_type(shader, nullptr), "plain");
    EXPECT_EQ(next_word(r, &st), 0u) << "no entity arguments";
    if (version >= 12) {
      EXPECT_EQ(next_word(r, &st), 0u) << "the empty reserved list";
    }
    EXPECT_EQ(st, 0u);
    KtNat32 beyond = 0;
    EXPECT_TRUE(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &beyond, r))) << "nothing more at " << version;
    KiStreamClose(r, 0);
    KiShaderDestroy(static_cast<_KtShader *>(shader));
  }
  // Each version reads back as it was written: a version-11 stream has no reserved
  // word to read, so the icon after the descriptor is read as the icon.
  for (KtNat32 version : {3u, 11u, 12u, 23u}) {
    _KtEntity *back = round_trip_as(e, version, "plain");
    ASSERT_NE(back, nullptr) << version;
    EXPECT_EQ(sn_type_of(back), 4u);
    EXPECT_STREQ(ks_sn_shader_get_type(desc_of(back)->shader, nullptr), "plain") << version;
    KiEntityDestroy(back);
  }
  KiEntityDestroy(e);
}

TEST_F(StreamFormTest, RestoredEntityArgumentsRunInTheOppositeOrderOfTheSavedList) {
  _KtEntity *owner = shader_entity("owner", "test stripes");
  ASSERT_NE(owner, nullptr);
  _KtEntity *a = shader_entity("a"), *b = shader_entity("b");
  ASSERT_EQ(ks_sn_shader_desc_prepend_arg(desc_of(owner), 7011, a), 0u);
  ASSERT_EQ(ks_sn_shader_desc_prepend_arg(desc_of(owner), 7012, b), 0u);
  a->parent = b->parent = owner;
  ASSERT_EQ(desc_of(owner)->args->entity, b) << "newest first";
  _KtEntity *back = round_trip_as(owner, kSnItemVersion, "args");
  ASSERT_NE(back, nullptr);
  const KtSnShaderDescArg *first = desc_of(back)->args;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->index, 7011u);
  EXPECT_EQ(first->next->index, 7012u);
  EXPECT_EQ(first->next->next, nullptr);
  EXPECT_STREQ(ks_sn_string_to_utf8(first->entity->name), "a");
  EXPECT_EQ(first->entity->parent, back);
  EXPECT_EQ(desc_of(back)->arg_count, 2u);
  KiEntityDestroy(back);
  KiEntityDestroy(owner);
}

TEST_F(StreamFormTest, EachClassIsRefusedBelowItsFirstVersionAndWritesNothing) {
  const struct {
    const char *what;
    _KtEntity *entity;
    KtNat32 first;
  } cases[] = {
      {"shader", shader_entity("s"), 1},
      {"material", ks_sn_material_create("m", nullptr), 1},
      {"texture space", ks_sn_texture_space_create("t", KiShaderCreate(kSpace, "st layout")), 2},
      {"render style", ks_sn_render_style_create("r", KiShaderCreate(0x8C0001u, "test style")), 10},
      {"foreground", ks_sn_foreground_create("f", KiShaderCreate(0x50006u, "none")), 16},
      {"background", ks_sn_background_create("b", KiShaderCreate(0x50007u, "none")), 16},
  };
  for (const auto &c : cases) {
    ASSERT_NE(c.entity, nullptr) << c.what;
    // Version 0 asks for the current version: a first version of 1 refuses nothing.
    if (c.first > 1) {
      const SlotBytes below = slot_save_at(c.entity, c.first - 1);
      EXPECT_EQ(below.status, 0x20000012u) << c.what;
      EXPECT_TRUE(below.bytes.empty()) << c.what;
    }
    const SlotBytes at = slot_save_at(c.entity, c.first);
    EXPECT_EQ(at.status, 0u) << c.what;
    EXPECT_FALSE(at.bytes.empty()) << c.what;
    _KtEntity *back = round_trip_as(c.entity, kSnItemVersion, "refusal");
    ASSERT_NE(back, nullptr) << c.what;
    EXPECT_EQ(sn_type_of(back), sn_type_of(c.entity)) << c.what;
    KiEntityDestroy(back);
    KiEntityDestroy(c.entity);
  }
}

TEST_F(StreamFormTest, ARenderStyleKeepsItsUpdateModeFromVersion17) {
  _KtEntity *style = ks_sn_render_style_create("r", KiShaderCreate(0x8C0001u, "test style"));
  ASSERT_NE(style, nullptr);
  static_cast<KtSnHeldShader *>(style->item->data)->update_mode = 0x9;
  for (KtNat32 version : {16u, 17u}) {
    _KtEntity *back = round_trip_as(style, version, "style");
    ASSERT_NE(back, nullptr) << version;
    EXPECT_EQ(held(back)->update_mode, version >= 17 ? 0x9u : 0u) << version;
    EXPECT_STREQ(ks_sn_shader_get_type(held(back)->desc->shader, nullptr), "test style");
    KiEntityDestroy(back);
  }
  KiEntityDestroy(style);
}

TEST_F(StreamFormTest, AnOldShaderEntityHoldingABackgroundComesBackAsABackground) {
  _KtEntity *e = shader_entity("sky", "none", 0x50007u);
  ASSERT_NE(e, nullptr);
  for (KtNat32 version : {15u, 16u}) {
    _KtEntity *back = round_trip_as(e, version, "old background");
    ASSERT_NE(back, nullptr) << version;
    EXPECT_EQ(sn_type_of(back), version < 16 ? 19u : 4u) << version;
    KiEntityDestroy(back);
  }
  KiEntityDestroy(e);
}

TEST_F(StreamFormTest, ATextureSpaceKeepsItsFlagsAndItsLayout) {
  _KtEntity *t = ks_sn_texture_space_create("t", KiShaderCreate(kSpace, "st layout"));
  ASSERT_NE(t, nullptr);
  _data rotation = ki::data_float(0.5f);
  ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(t, 0xD0800Eu, &rotation)));
  _KtEntity *back = round_trip_as(t, kSnItemVersion, "space");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(sn_type_of(back), sn_type_of(t));
  EXPECT_FLOAT_EQ(get(back, 0xD0800Eu).value.flt, 0.5f);
  KiEntityDestroy(back);
  KiEntityDestroy(t);
}

// A material whose colour is a plain component: the stream holds no entity for it,
// and the shader comes back into the shading-core material.
TEST_F(StreamFormTest, PlainComponentsAreWrittenAsTheMaterialsShaders) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  const std::string colour_name = ks_sn_messages_get_std_name(960);
  _KtEntity *colour = ks_sn_shader_create(colour_name.c_str(), KiShaderCreate(kColour, "test stripes"));
  ASSERT_EQ(ks_sn_entity_exchange(colour, m, nullptr, EXCHANGE_ATTACH), 0u);
  _data scale = ki::data_double(2.0);
  ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(m, 0x308002, &scale)));
  const SlotBytes saved = slot_save_at(m, kSnItemVersion);
  ASSERT_EQ(saved.status, 0u);
  EXPECT_EQ(saved.bytes.find(colour_name), std::string::npos) << "no component entity";
  EXPECT_NE(saved.bytes.find("test stripes"), std::string::npos) << "the component's shader";
  for (KtNat32 version : {13u, kSnItemVersion}) {
    _KtEntity *back = round_trip_as(m, version, "material");
    ASSERT_NE(back, nullptr) << version;
    EXPECT_EQ(get(back, 0x300004).value.ptr, nullptr) << "no colour entity";
    EXPECT_DOUBLE_EQ(get(back, 0x308002).value.dbl, 2.0);
    _KtShader *s = KiMaterialGetShader(material_of(back), kColour);
    ASSERT_NE(s, nullptr);
    if (version >= 13) {
      EXPECT_STREQ(ks_sn_shader_get_type(s, nullptr), "test stripes") << version;
    }
    KiEntityDestroy(back);
  }
  KiEntityDestroy(m);
}

// A component that follows the template: the stream a material of such flags is read
// from has no colour item, and writing it back leaves the colour out again.
KtStatus templated_material_save(_KtEntity *, void *, void *stream) {
  void *none = nullptr;
  KtFloat scale = 3.0f;
  auto *out = static_cast<KtObjectStream *>(stream);
  KtStatus st = KiDataObjectWrite(kIconObject, &none, out);
  st |= ks_sn_word_save(kTemplateColour, stream);
  st |= KiDataObjectWrite(KI_DATA_OBJECT_FLOAT, &scale, out);
  for (int slot = 1; slot < 5; ++slot) st |= ks_sn_shader_encode(nullptr, stream);
  return st;
}

TEST_F(StreamFormTest, AComponentThatFollowsTheTemplateIsNeitherWrittenNorExpected) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  KtFunc &slot = m->item->entity_class->callbacks[KI_ENTITY_CB_SAVE];
  const KtFunc real = slot;
  slot = ki::as_func(templated_material_save);
  const KtStatus written = stream_write_as(m, file("templated"), kSnItemVersion);
  slot = real;
  ASSERT_EQ(written, 0u);
  _KtEntity *back = stream_read(file("templated"));
  ASSERT_NE(back, nullptr) << "four slot items after the scale are all there is";
  EXPECT_DOUBLE_EQ(get(back, 0x308002).value.dbl, 3.0);
  const SlotBytes plain = slot_save_at(m, kSnItemVersion), templated = slot_save_at(back, kSnItemVersion);
  ASSERT_EQ(templated.status, 0u);
  EXPECT_LT(templated.bytes.size(), plain.bytes.size()) << "one slot fewer";
  _KtEntity *again = round_trip_as(back, kSnItemVersion, "templated again");
  ASSERT_NE(again, nullptr);
  EXPECT_DOUBLE_EQ(get(again, 0x308002).value.dbl, 3.0);
  for (_KtEntity *x : {again, back, m}) KiEntityDestroy(x);
}

}  // namespace
