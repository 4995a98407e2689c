// The object-stream form of the shader-holding entities: descriptors with their entity
// arguments and reserved list, shader entities, render styles, foregrounds,
// backgrounds, texture spaces and materials written by their save slots and read back
// through whole entity streams of chosen versions.

#include <cstdio>
#include <cstring>
#include <string>

#include "ki_material.h"
#include "ki_shader_instance.h"
#include "ki_scene.h"
#include "kiiomgr.h"
#include "kiradios.h"
#include "kiview.h"
#include "kixform.h"
#include "kiobject.h"
#include "kishaddb.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "entities/sn_tree.h"
#include "lights/sn_light.h"
#include "radiosity/sn_radiosity.h"
#include "scene/sn_scene.h"
#include "shading/sn_ctlif.h"
#include "ki_sesman.h"
#include "ki_fault.hpp"
#include "sn_persist.h"
#include "shading_test.h"

namespace {

using namespace sntest;

constexpr KtNat32 kColour = 0x50001u, kSpace = 0x50005u;
// The reference flag means that the value handed to a read or write is the address of a pointer.
// Writing through a null pointer variable is how templated_material_save stores an entity without
// an icon.
constexpr KtNat32 kShaderObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_SHADER;
constexpr KtNat32 kIconObject = KI_DATA_OBJECT_REFERENCE | KI_DATA_OBJECT_IMAGE;
constexpr KtNat32 kTemplateColour = 0x100u;  // the colour component follows the template

// Holds what the stream tests share: a folder for the files, the declared entity objects and the
// texture space class. Tests that change the tree's write version or the version of kSnObjItem
// change state outside the fixture, so TearDown puts both back.
class StreamFormTest : public ShadingTest {
 protected:
  Folder folder;

  void SetUp() override {
    ShadingTest::SetUp();
    // An ASSERT in the base SetUp only leaves that function. Without this check the lines below
    // would go on with a half-started system.
    if (HasFatalFailure()) return;
    // The manager has to be installed and started before the entity objects are declared, because
    // the declaration registers them with it.
    KiInstallModule(KiEntryIOManager);
    ASSERT_EQ(KiSystemStart(), 0u);
    ASSERT_EQ(ks_sn_persist_declare(), 0u);  // the entity objects, now that the manager is there
    ASSERT_EQ(ks_sn_texsp_initialise(), 0u);
  }
  void TearDown() override {
    // A failed ASSERT can leave a test between setting a version and resetting it. Both versions
    // are therefore reset here as well, or the next test would write its streams in an old form.
    ks_sn_tree()->write_item_version = 0;
    KiObjectSetVersion(kSnObjItem, kSnItemVersion);
    ks_sn_texsp_terminate();
    ShadingTest::TearDown();
  }

  std::string file(const char *name) const { return folder.path + "/" + name; }

  // Writes the whole entity at the given version and reads it back from the same file. A failed
  // write is reported but does not stop the read, so callers must check the result for null. The
  // entity returned is a new one that the caller destroys; the one passed in stays the caller's
  // too.
  _KtEntity *round_trip_as(_KtEntity *e, KtNat32 version, const char *name) {
    EXPECT_EQ(stream_write_as(e, file(name), version), 0u) << name << " " << version;
    return stream_read(file(name));
  }

  // A function that returns a value cannot use ASSERT, so a missing prototype is reported here and
  // null is returned. The caller's own ASSERT_NE then ends the test.
  static _KtEntity *shader_entity(const char *name, const char *prototype = "plain", KtNat32 cls = kColour) {
    _KtShader *s = KiShaderCreate(cls, prototype);
    EXPECT_NE(s, nullptr) << prototype;
    return s ? ks_sn_shader_create(name, s) : nullptr;
  }
  // This works only for classes whose data begins with the descriptor pointer. The tests use it on
  // shader entities and texture spaces; render styles go through held() instead.
  static KtSnShaderDesc *desc_of(_KtEntity *e) { return *static_cast<KtSnShaderDesc **>(e->item->data); }
  static KtMaterial *material_of(_KtEntity *m) { return static_cast<KtMaterial *>(get(m, 0x42).value.ptr); }
};

// Reads one word of a stream the test wrote.
KtNat32 next_word(KtObjectStream *r, KtStatus *st) {
  // The start value differs from the 0 the tests expect, so a read that stores nothing cannot pass
  // for an empty count.
  KtNat32 w = 0xFFFFFFFFu;
  *st |= KiDataObjectRead(KI_DATA_OBJECT_NAT32, &w, r);
  // The status is added to the caller's with OR. One check of st after several reads therefore
  // covers them all.
  return w;
}

// Calls the descriptor's save directly on a memory stream, so that the layout can be checked item
// by item. At version 11 that is the shader and a count of 0; at version 12 a second 0 follows.
// The whole entity is then read back at versions on both sides of that change.
TEST_F(StreamFormTest, ADescriptorWithoutArgumentsIsItsShaderTheCountAndFromVersion12AReservedWord) {
  _KtEntity *e = shader_entity("s");
  ASSERT_NE(e, nullptr);
  for (KtNat32 version : {11u, 12u}) {
    KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
    // The save takes its layout from this shared field, not from the stream. It goes back to 0
    // straight after the save so that later writes are not affected.
    ks_sn_tree()->write_item_version = version;
    ASSERT_EQ(ks_sn_shader_desc_save(desc_of(e), w), 0u);
    ks_sn_tree()->write_item_version = 0;
    const auto *start = static_cast<char *>(KsStreamMemoryStart(w));
    // The bytes are copied by range, since the stream holds zero bytes that would end a C string.
    // The copy is made before the close because the start pointer belongs to the stream.
    std::string bytes(start, start + KsStreamLength(w));
    KiStreamClose(w, 1);
    KtObjectStream *r =
        KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
    void *shader = nullptr;
    // The shader is read first and its status starts st; next_word then adds to it, so the order
    // of these reads follows the order in the stream.
    KtStatus st = KiDataObjectRead(kShaderObject, &shader, r);
    ASSERT_NE(shader, nullptr);
    EXPECT_STREQ(ks_sn_shader_get_type(shader, nullptr), "plain");
    EXPECT_EQ(next_word(r, &st), 0u) << "no entity arguments";
    if (version >= 12) {
      EXPECT_EQ(next_word(r, &st), 0u) << "the empty reserved list";
    }
    EXPECT_EQ(st, 0u);
    // One read past the expected items must fail. This pins the exact length, so an extra word
    // written at version 11 would be caught here.
    KtNat32 beyond = 0;
    EXPECT_TRUE(KI_FAILED(KiDataObjectRead(KI_DATA_OBJECT_NAT32, &beyond, r))) << "nothing more at " << version;
    KiStreamClose(r, 0);
    // The read made a new shader that no entity owns, so the test has to destroy it itself.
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

// Prepending 7011 and then 7012 gives the list 7012, 7011 in memory. After one round trip it runs
// 7011, 7012. Code that looks for an argument must therefore go by its index and not by its place
// in the list.
TEST_F(StreamFormTest, RestoredEntityArgumentsRunInTheOppositeOrderOfTheSavedList) {
  _KtEntity *owner = shader_entity("owner", "test stripes");
  ASSERT_NE(owner, nullptr);
  _KtEntity *a = shader_entity("a"), *b = shader_entity("b");
  ASSERT_EQ(ks_sn_shader_desc_prepend_arg(desc_of(owner), 7011, a), 0u);
  ASSERT_EQ(ks_sn_shader_desc_prepend_arg(desc_of(owner), 7012, b), 0u);
  // The test sets the parents by hand after the prepends. The restored arguments are expected to
  // have the restored owner as their parent in the same way.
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
  // Only the two owners are destroyed. The argument entities belong to their descriptors and are
  // not released one by one.
  KiEntityDestroy(back);
  KiEntityDestroy(owner);
}

// Each row gives the first stream version that can hold its class. The render style, for example,
// must be refused at 9 and written at 10. Raising or lowering a limit in a save slot has to be
// matched here.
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
      // The refusal must come before the first byte is written. A partly written item would put
      // the reader out of step with everything that follows it.
      EXPECT_TRUE(below.bytes.empty()) << c.what;
    }
    const SlotBytes at = slot_save_at(c.entity, c.first);
    EXPECT_EQ(at.status, 0u) << c.what;
    EXPECT_FALSE(at.bytes.empty()) << c.what;
    // The row is also sent through a whole stream of the current version, to show that the class
    // is recognised on reading and not only written.
    _KtEntity *back = round_trip_as(c.entity, kSnItemVersion, "refusal");
    ASSERT_NE(back, nullptr) << c.what;
    EXPECT_EQ(sn_type_of(back), sn_type_of(c.entity)) << c.what;
    KiEntityDestroy(back);
    KiEntityDestroy(c.entity);
  }
}

// A view config is written from version 23 as its code, or its own view's interface,
// and its private copy's interface; both views come back as views of their own.
TEST_F(StreamFormTest, AViewConfigKeepsItsViewOrCodeAndItsPrivateCopy) {
  KtView view = KiViewCreate();
  ASSERT_NE(view, nullptr);
  // The eye point has three different coordinates, so a swap of axes in the stream would show up
  // in the compare below.
  KtPoint from{3, 2, 1}, to{0, 0, 0};
  KtVector up{0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(view, &from, &to, &up, 2, 60.0), 0u);
  _KtEntity *own = ks_sn_view_create("own", view);
  // A view config takes either a view or a small code in the same pointer argument. Code 0x12
  // makes the config keep a private copy, and its view variable then reads 24, while code 2 stays
  // 2 and is written as it is.
  _KtEntity *frozen = ks_sn_view_create("frozen", reinterpret_cast<void *>(uintptr_t{0x12}));
  _KtEntity *coded = ks_sn_view_create("coded", reinterpret_cast<void *>(uintptr_t{2}));
  ASSERT_TRUE(own && frozen && coded);
  EXPECT_EQ(slot_save_at(own, 22).status, 0x20000012u);
  // Variable 0x1708007 gives what the config was set to, a view or a code. Variable 0x1700008
  // gives the view it works with, which for a frozen config is its private copy.
  auto view_of = [](_KtEntity *e) { return static_cast<KtView>(get(e, 0x1708007).value.ptr); };
  auto in_use = [](_KtEntity *e) { return static_cast<KtView>(get(e, 0x1700008).value.ptr); };
  _KtEntity *own_back = round_trip_as(own, kSnItemVersion, "own view");
  ASSERT_NE(own_back, nullptr);
  ASSERT_EQ(sn_type_of(own_back), 23u);
  KtView back_view = view_of(own_back);
  // Values up to 24 are codes and not addresses. This has to hold before back_view is handed to
  // any view call, which would otherwise follow a code as a pointer.
  ASSERT_GT(reinterpret_cast<uintptr_t>(back_view), 24u);
  EXPECT_NE(back_view, view);
  KtNat32 bits = 0;
  // Both views are evaluated before the compare, so that it sees them in the same state. No bit
  // may be set afterwards, as the eye point (3, 2, 1) must come back unchanged.
  ASSERT_EQ(KiViewEvaluate(back_view), 0u);
  ASSERT_EQ(KiViewEvaluate(view), 0u);
  EXPECT_EQ(KiViewCompare(back_view, view, KI_VIEW_CMP_FROM, &bits), 0u);
  EXPECT_EQ(bits, 0u) << "the same eye";
  _KtEntity *frozen_back = round_trip_as(frozen, kSnItemVersion, "frozen view");
  ASSERT_NE(frozen_back, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(view_of(frozen_back)), 24u);
  KtView copy = in_use(frozen_back);
  ASSERT_NE(copy, nullptr);
  // The restored copy must be a different object from the original's. Six entities are destroyed
  // at the end, and a shared view would be released by two of them.
  EXPECT_NE(copy, in_use(frozen)) << "a private copy of its own";
  _KtEntity *coded_back = round_trip_as(coded, kSnItemVersion, "coded view");
  ASSERT_NE(coded_back, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(view_of(coded_back)), 2u);
  for (_KtEntity *e : {own, frozen, coded, own_back, frozen_back, coded_back}) KiEntityDestroy(e);
}

// A view config in an entity stream: its code, or its own view and private copy as
// their interface shaders; streams before version 23 hold none.
TEST_F(StreamFormTest, AViewConfigKeepsItsCodeOrItsViewsFromVersion23) {
  KtView own = KiViewCreate();
  ASSERT_NE(own, nullptr);
  const KtPoint from{3, 2, 1}, to{0, 0, 0};
  const KtVector up{0, 0, 1};
  ASSERT_EQ(KiViewSetPinhole(own, &from, &to, &up, 2, 45.0), 0u);
  _KtEntity *viewed = ks_sn_view_create("viewed", own);
  _KtEntity *frozen = ks_sn_view_create("frozen", reinterpret_cast<void *>(uintptr_t{0x13}));  // freezes at once
  _KtEntity *coded = ks_sn_view_create("coded", reinterpret_cast<void *>(uintptr_t{2}));
  ASSERT_TRUE(viewed && frozen && coded);
  const SlotBytes below = slot_save_at(coded, 22);
  EXPECT_EQ(below.status, 0x20000012u);
  EXPECT_TRUE(below.bytes.empty());
  const SlotBytes at = slot_save_at(coded, 23);
  EXPECT_EQ(at.status, 0u);
  EXPECT_FALSE(at.bytes.empty());
  _KtEntity *back = round_trip_as(viewed, 23, "viewed");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(sn_type_of(back), 23u);
  auto *view = static_cast<KtView>(get(back, 0x1708007).value.ptr);
  // Must be an ASSERT, because KiViewGetPinhole below needs a real view and a code of 24 or less
  // is not one.
  ASSERT_GT(reinterpret_cast<uintptr_t>(view), 24u) << "a view of its own";
  KtPoint got_from{}, got_to{};
  KtVector got_up{};
  KtEnum projection = 0;
  KtDouble angle = 0;
  ASSERT_EQ(KiViewGetPinhole(view, &got_from, &got_to, &got_up, &projection, &angle), 0u);
  EXPECT_FLOAT_EQ(got_from.x, 3.0f);
  EXPECT_FLOAT_EQ(got_from.z, 1.0f);
  KiEntityDestroy(back);
  back = round_trip_as(frozen, 23, "frozen");
  ASSERT_NE(back, nullptr);
  // The config was created with 0x13 but reads back as 24, the value that marks a frozen config.
  // The view itself is then found under the other variable.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(get(back, 0x1708007).value.ptr), 24u);
  EXPECT_NE(get(back, 0x1700008).value.ptr, nullptr) << "its private copy";
  KiEntityDestroy(back);
  back = round_trip_as(coded, 23, "coded");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(get(back, 0x1708007).value.ptr), 2u);
  KiEntityDestroy(back);
  for (_KtEntity *e : {viewed, frozen, coded}) KiEntityDestroy(e);
}

// A stream older than version 23 holds no view config: one read from it is refused, as
// its write is, rather than its bytes taken for a config.
TEST_F(StreamFormTest, AViewConfigIsReadOnlyFromAStreamOfVersion23OrLater) {
  _KtEntity *coded = ks_sn_view_create("coded", reinterpret_cast<void *>(uintptr_t{2}));
  ASSERT_NE(coded, nullptr);
  const SlotBytes saved = slot_save_at(coded, 23);
  ASSERT_EQ(saved.status, 0u);
  // The restore slot is taken from the class and called directly, so its own status can be checked
  // and not just the null that a whole stream read would give.
  auto restore = sn_slot<KtEntityRestoreFunc>(coded->item->entity_class, KI_ENTITY_CB_RESTORE);
  for (KtNat32 version : {22u, 23u}) {
    SCOPED_TRACE(version);
    // The object version is changed only while the writer is opened, because opening it writes the
    // preamble. It is set back at once so that nothing else is written as version 22.
    ASSERT_EQ(KiObjectSetVersion(kSnObjItem, version), 0u);
    KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
    KiObjectSetVersion(kSnObjItem, kSnItemVersion);
    const auto *start = static_cast<const char *>(KsStreamMemoryStart(w));
    // The buffer holds just the preamble at this point. The class data is joined on behind it, as
    // it would stand in a real stream.
    std::string bytes = std::string(start, start + KsStreamLength(w)) + saved.bytes;
    KiStreamClose(w, 1);
    KtObjectStream *r =
        KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
    // This read does two jobs: it checks the version and moves the stream past the preamble.
    // Without it the restore slot would start on the preamble's bytes.
    ASSERT_EQ(ks_sn_entity_read_item_version(r), version);
    void *data = nullptr;
    const KtStatus st = restore(nullptr, r, &data);
    KiStreamClose(r, 0);
    if (version < 23) {
      EXPECT_EQ(st, 0x20000012u);
      // A refused restore must leave the data pointer null, so the caller has nothing to release.
      EXPECT_EQ(data, nullptr);
      continue;
    }
    EXPECT_EQ(st, 0u);
    ASSERT_NE(data, nullptr);
    // The restored data is given to a new entity of the same class. Its variables can then be read
    // in the usual way, and destroying the entity is what releases the data.
    _KtEntity *back = ks_sn_entity_create("back", coded->item->entity_class, data);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(get(back, 0x1708007).value.ptr), 2u);
    KiEntityDestroy(back);
  }
  KiEntityDestroy(coded);
}

TEST_F(StreamFormTest, ARenderStyleKeepsItsUpdateModeFromVersion17) {
  _KtEntity *style = ks_sn_render_style_create("r", KiShaderCreate(0x8C0001u, "test style"));
  ASSERT_NE(style, nullptr);
  // The mode is set in the class data directly, so the test depends only on what the save and
  // restore slots do with it.
  static_cast<KtSnHeldShader *>(style->item->data)->update_mode = 0x9;
  for (KtNat32 version : {16u, 17u}) {
    _KtEntity *back = round_trip_as(style, version, "style");
    ASSERT_NE(back, nullptr) << version;
    // At version 16 the stream has no place for the mode, so 0x9 is lost and 0 comes back. At
    // version 17 it is kept.
    EXPECT_EQ(held(back)->update_mode, version >= 17 ? 0x9u : 0u) << version;
    EXPECT_STREQ(ks_sn_shader_get_type(held(back)->desc->shader, nullptr), "test style");
    KiEntityDestroy(back);
  }
  KiEntityDestroy(style);
}

// Backgrounds have a class of their own in streams only from version 16. A shader entity with a
// background shader in an older stream is therefore turned into a background (type 19) when read,
// while from 16 on it stays the shader entity (type 4) it was written as.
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
  // 0.5 can be held exactly in binary, and it differs from 0, so a value dropped from the stream
  // would not go unnoticed.
  _data rotation = ki::data_float(0.5f);
  ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(t, 0xD0800Eu, &rotation)));
  _KtEntity *back = round_trip_as(t, kSnItemVersion, "space");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(sn_type_of(back), sn_type_of(t));
  EXPECT_FLOAT_EQ(get(back, 0xD0800Eu).value.flt, 0.5f);
  KiEntityDestroy(back);
  KiEntityDestroy(t);
}

// Streams before version 3 hold the texture space's shader alone, and none before
// version 6 its flags: a stream of version 2 reads back through the whole entity, and
// one of version 1 (laid out alike) through the class's own slots.
TEST_F(StreamFormTest, ATextureSpaceOfTheFirstVersionsComesBackFromItsShaderAlone) {
  _KtEntity *t = ks_sn_texture_space_create("t", KiShaderCreate(kSpace, "auto axis"));
  ASSERT_NE(t, nullptr);
  _KtEntity *back = round_trip_as(t, 2, "old space");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(sn_type_of(back), sn_type_of(t));
  EXPECT_STREQ(ks_sn_shader_get_type(desc_of(back)->shader, nullptr), "auto axis");
  KiEntityDestroy(back);
  // The save slot refuses version 1 for this class, so the bytes are taken at version 2 and used
  // for both passes. That is possible because the two versions share one layout.
  const SlotBytes saved = slot_save_at(t, 2);
  ASSERT_EQ(saved.status, 0u);
  for (KtNat32 version : {1u, 2u}) {
    SCOPED_TRACE(version);
    ASSERT_EQ(KiObjectSetVersion(kSnObjItem, version), 0u);
    // The preamble of a stream of that version, then the class data.
    KtObjectStream *w = KiStreamOpenMemory(nullptr, 0, KI_STREAM_WRITE | KI_STREAM_BIG_ENDIAN);
    // Opening the writer has already put the version into the preamble, so the current version can
    // be set back before the bytes are taken.
    KiObjectSetVersion(kSnObjItem, kSnItemVersion);
    const auto *start = static_cast<const char *>(KsStreamMemoryStart(w));
    std::string bytes = std::string(start, start + KsStreamLength(w)) + saved.bytes;
    KiStreamClose(w, 1);
    KtObjectStream *r =
        KiStreamOpenMemory(bytes.data(), static_cast<KtNat32>(bytes.size()), KI_STREAM_READ | KI_STREAM_BIG_ENDIAN);
    ASSERT_EQ(ks_sn_entity_read_item_version(r), version);
    auto restore = sn_slot<KtEntityRestoreFunc>(t->item->entity_class, KI_ENTITY_CB_RESTORE);
    void *data = nullptr;
    EXPECT_EQ(restore(nullptr, r, &data), 0u);
    KiStreamClose(r, 0);
    ASSERT_NE(data, nullptr);
    // The new entity takes over the restored data, so the shader can be reached through desc_of
    // and goes away with the entity.
    _KtEntity *slot_back = ks_sn_entity_create("slot back", t->item->entity_class, data);
    ASSERT_NE(slot_back, nullptr);
    EXPECT_STREQ(ks_sn_shader_get_type(desc_of(slot_back)->shader, nullptr), "auto axis");
    KiEntityDestroy(slot_back);
  }
  KiEntityDestroy(t);
}

// A material whose colour is a plain component: the stream holds no entity for it,
// and the shader comes back into the shading-core material.
TEST_F(StreamFormTest, PlainComponentsAreWrittenAsTheMaterialsShaders) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  // The name decides how the component is treated. A shader entity with this standard name counts
  // as a plain component and is folded into the material, while one with a name of its own, such
  // as the stripes in make_tree, is kept as an entity.
  const std::string colour_name = ks_sn_messages_get_std_name(960);
  _KtEntity *colour = ks_sn_shader_create(colour_name.c_str(), KiShaderCreate(kColour, "test stripes"));
  ASSERT_EQ(ks_sn_entity_exchange(colour, m, nullptr, EXCHANGE_ATTACH), 0u);
  _data scale = ki::data_double(2.0);
  ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(m, 0x308002, &scale)));
  const SlotBytes saved = slot_save_at(m, kSnItemVersion);
  ASSERT_EQ(saved.status, 0u);
  // The search below for the shader's type shows that names stand in the bytes as plain text. Not
  // finding the component's name therefore means that no entity was written.
  EXPECT_EQ(saved.bytes.find(colour_name), std::string::npos) << "no component entity";
  EXPECT_NE(saved.bytes.find("test stripes"), std::string::npos) << "the component's shader";
  // 13 is the first version that stores the components one by one and the other is the current
  // one, so both ends of that form are read.
  for (KtNat32 version : {13u, kSnItemVersion}) {
    _KtEntity *back = round_trip_as(m, version, "material");
    ASSERT_NE(back, nullptr) << version;
    // get_slot is used to look at the slot as it stands after the restore, before any other access
    // to the material.
    EXPECT_EQ(get_slot(back, 0x300004).value.ptr, nullptr) << "no colour entity";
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

// A plain component is written as its entity's shader holds it now, also when the
// material was not brought up to date since: in both archive forms.
TEST_F(StreamFormTest, APlainComponentIsWrittenAsItsEntityHoldsItNow) {
  // The archive pass of the loop below needs its elements declared first; the object stream pass
  // does not depend on them.
  ASSERT_EQ(declare_archive_elements(), 0u);
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  const std::string colour_name = ks_sn_messages_get_std_name(960);
  _KtEntity *colour = ks_sn_shader_create(colour_name.c_str(), KiShaderCreate(kColour, "test stripes"));
  ASSERT_EQ(ks_sn_entity_exchange(colour, m, nullptr, EXCHANGE_ATTACH), 0u);
  // Reading 0x41 makes sure the material already holds its own version of the colour shader. The
  // change that follows then leaves that version out of date, which is the case under test.
  ASSERT_NE(get(colour, 0x41).value.ptr, nullptr) << "brought up to date by the attach";
  _data wider = ki::data_float(0.75f);
  // The width is set on the entity's shader itself, past the entity's own functions, so the
  // material is not told. Saving the material's held shader would give the old width and not 0.75.
  ASSERT_EQ(KiShaderSetArg(static_cast<_KtShader *>(desc_of(colour)->shader), "width", &wider), 0u);
  const auto width = [](_KtShader *s) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, "width", &v), 0u);
    return v.value.flt;
  };
  for (const bool binary : {true, false}) {
    SCOPED_TRACE(binary ? "object stream" : "archive");
    _KtEntity *back = nullptr;
    if (binary) {
      back = round_trip_as(m, kSnItemVersion, "material");
    } else {
      const std::vector<_KtEntity *> read = round_trip({m});
      ASSERT_EQ(read.size(), 1u);
      back = read[0];
    }
    ASSERT_NE(back, nullptr);
    EXPECT_FLOAT_EQ(width(KiMaterialGetShader(material_of(back), kColour)), 0.75f);
    KiEntityDestroy(back);
  }
  KiEntityDestroy(m);
}

// Streams before version 13 carry the material whole, its plain components folded in as
// their entities hold them: read back, the lengths are scaled once, by the update.
TEST_F(StreamFormTest, AnOldStreamsMaterialHoldsItsComponentsUnscaled) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  const std::string colour_name = ks_sn_messages_get_std_name(960);
  _KtEntity *colour = ks_sn_shader_create(colour_name.c_str(), KiShaderCreate(kColour, "test stripes"));
  ASSERT_EQ(ks_sn_entity_exchange(colour, m, nullptr, EXCHANGE_ATTACH), 0u);
  _data scale = ki::data_double(2.0);
  ASSERT_FALSE(KI_FAILED(KiEntitySetVariable(m, 0x308002, &scale)));
  const auto width = [](_KtShader *s) {
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(s, "width", &v), 0u);
    return v.value.flt;
  };
  // Confirms the starting point: without a scaled shader in the material, the check after the
  // round trip could pass for the wrong reason.
  ASSERT_FLOAT_EQ(width(KiMaterialGetShader(material_of(m), kColour)), 1.0f) << "scaled in the material";
  _KtEntity *back = round_trip_as(m, 12, "material");
  ASSERT_NE(back, nullptr);
  EXPECT_FLOAT_EQ(width(KiMaterialGetShader(material_of(back), kColour)), 1.0f);
  // Unlike a material read from version 13 on, one from an older stream gets its component back as
  // an entity, made from the shader in the stream.
  auto *remade = static_cast<_KtEntity *>(get_slot(back, 0x300004).value.ptr);
  ASSERT_NE(remade, nullptr);
  EXPECT_FLOAT_EQ(width(static_cast<_KtShader *>(get(remade, 0x41).value.ptr)), 0.5f) << "the component's own";
  KiEntityDestroy(back);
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
  // A material has five shader slots and the colour is slot 0. The flag word says that it follows
  // the template, so the loop starts at 1 and writes four empty slots.
  for (int slot = 1; slot < 5; ++slot) st |= ks_sn_shader_encode(nullptr, stream);
  return st;
}

TEST_F(StreamFormTest, AComponentThatFollowsTheTemplateIsNeitherWrittenNorExpected) {
  _KtEntity *m = ks_sn_material_create("m", nullptr);
  ASSERT_NE(m, nullptr);
  // The callback table belongs to the class, so this reference changes the save of every material
  // and not just this one.
  KtFunc &slot = m->item->entity_class->callbacks[KI_ENTITY_CB_SAVE];
  const KtFunc real = slot;
  slot = ki::as_func(templated_material_save);
  const KtStatus written = stream_write_as(m, file("templated"), kSnItemVersion);
  slot = real;
  ASSERT_EQ(written, 0u);
  _KtEntity *back = stream_read(file("templated"));
  ASSERT_NE(back, nullptr) << "four slot items after the scale are all there is";
  EXPECT_DOUBLE_EQ(get(back, 0x308002).value.dbl, 3.0);
  // The original material writes all its slots, the restored one leaves the colour out. The
  // smaller size shows that the flag was kept with the material and is obeyed on saving.
  const SlotBytes plain = slot_save_at(m, kSnItemVersion), templated = slot_save_at(back, kSnItemVersion);
  ASSERT_EQ(templated.status, 0u);
  EXPECT_LT(templated.bytes.size(), plain.bytes.size()) << "one slot fewer";
  // A second round trip uses the real save slot. If writer and reader disagreed about the missing
  // colour, the items after the scale would be read out of place.
  _KtEntity *again = round_trip_as(back, kSnItemVersion, "templated again");
  ASSERT_NE(again, nullptr);
  EXPECT_DOUBLE_EQ(get(again, 0x308002).value.dbl, 3.0);
  for (_KtEntity *x : {again, back, m}) KiEntityDestroy(x);
}

}  // namespace

namespace {

// A tree of every shader-holding kind: a light studio of two lights, a material with a
// component kept as an entity, a texture space, a render style, a background and a
// radiosity reference, saved whole with KiEntitySave and restored. Entities go to object
// streams when the archive version asked for is one of the streams' (the last such here).
class StreamTreeTest : public StreamFormTest {
 protected:
  static void set_archive_version(KtNat32 version) {
    _data v = ki::data_nat32(version);
    // The helper makes a plain 32-bit value, but the control is set as an enum, so the type tag is
    // changed while the value stays.
    v.type = KI_TYPE_ENUM;
    ASSERT_EQ(KiControlSet(KI_CTL_OBJECT_VERSION, &v), 0u);
  }
  void SetUp() override {
    StreamFormTest::SetUp();
    if (HasFatalFailure()) return;
    set_archive_version(0x07030000u);
    // The studios' fix transforms are the transform module's objects.
    KiInstallModule(KiEntryTransforms);
    KiInstallModule(KiEntryRadiosity);
    ASSERT_EQ(KiSystemStart(), 0u);
    ASSERT_EQ(kss_light_studio_interface(), 0u);
    // A style as old as the streams: a newer one would be written as its class's substitute.
    static constexpr KtNat32 kStyleCapabilities[] = {16, 117};
    // The style's version equals the archive version set above. The two have to be changed
    // together, or the style would no longer be written as itself.
    ASSERT_EQ(ki::shframe::register_shader({.name = "old style", .class_id = 0x8C0001, .version = 0x07030000u,
                                            .capabilities = kStyleCapabilities}),
              0u);
    // Registering the shader is not enough for the shading tables, so the style also gets an entry
    // there before make_tree wraps it in a render style.
    KtSnShadeEntry *entry = sn_shade_new_entry("old style", 7002, 14, kShadeShader);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(sn_shade_add_entry_to_table(entry, false), 0u);
    ASSERT_EQ(ks_sn_light_initialise(), 0u);
    ASSERT_EQ(ks_sn_radrc_initialise(), 0u);
    ASSERT_EQ(ks_sn_radrc_update(), 0u);
  }
  void TearDown() override {
    // The archive version is process-wide and would otherwise change how later tests save. The
    // rest is taken down in the reverse order of SetUp.
    set_archive_version(KI_VERSION_CURRENT);
    ks_sn_radrc_terminate();
    ks_sn_light_terminate();
    StreamFormTest::TearDown();
  }

  static void put(_KtEntity *child, _KtEntity *container) {
    // A failed ASSERT here ends only this helper and not the test that called it, though the test
    // is still marked as failed.
    ASSERT_EQ(ks_sn_entity_exchange(child, container, nullptr, 0x40030000u), 0u);
  }
  static _KtEntity *light(const char *kind, const char *name, float intensity) {
    _KtShader *s = KiShaderCreate(0x50008u, kind);
    if (!s) return nullptr;
    _data v = ki::data_float(intensity);
    KiShaderSetArg(s, "intensity", &v);
    return ks_sn_light_create(name, s);
  }
  // The tree, none when part of it could not be made (what was made is destroyed).
  static _KtEntity *make_tree() {
    _KtEntity *top = ks_sn_directory_create(ks_sn_string_get_constant("top"), KI_MASK_ALL_ENTITIES);
    if (!top) return nullptr;
    _KtEntity *studio = ks_sn_light_studio_create("studio", nullptr);
    _KtEntity *one = light("point", "one", 2.0f), *two = light("distant", "two", 0.5f);
    _KtEntity *m = ks_sn_material_create("m", nullptr);
    _KtEntity *stripes = ks_sn_shader_create("stripes", KiShaderCreate(kColour, "test stripes"));
    _KtEntity *space = ks_sn_texture_space_create("t", KiShaderCreate(kSpace, "st layout"));
    _KtEntity *style = ks_sn_render_style_create("r", KiShaderCreate(0x8C0001u, "old style"));
    _KtEntity *sky = ks_sn_background_create("b", KiShaderCreate(0x50007u, "none"));
    _KtEntity *ref = KiEntityCreateRadiosityRef("ref", reinterpret_cast<void *>(uintptr_t{1304}));
    // All parts are made first and checked together. One missing part is enough to give up the
    // tree, but the others must still be released, which the calls of into below see to.
    bool ok = studio && one && two && m && stripes && space && style && sky && ref;
    // Attaches the child or, once anything has failed, destroys it. If the second light cannot be
    // attached, it is destroyed, and so are the stripes, the studio with the first light in it,
    // and the rest. Each entity thus ends up in the tree or destroyed, but never both.
    auto into = [&](_KtEntity *child, _KtEntity *container) {
      if (!child) return;
      if (!ok || KI_FAILED(ks_sn_entity_exchange(child, container, nullptr, 0x40030000u))) {
        ok = false;
        ks_sn_entity_destroy(child, 1);
      }
    };
    // The inner containers are filled before they go into the top, so after a failure an entity
    // still outside the tree can be destroyed together with what it holds.
    into(one, studio);
    into(two, studio);
    into(stripes, m);
    for (_KtEntity *e : {studio, m, space, style, sky, ref}) into(e, top);
    if (!ok) {
      ks_sn_entity_destroy(top, 1);
      return nullptr;
    }
    _data scale = ki::data_double(2.0);
    KiEntitySetVariable(m, 0x308002, &scale);
    _data rotation = ki::data_float(0.25f);
    KiEntitySetVariable(space, 0xD0800Eu, &rotation);
    return top;
  }
  static std::vector<_KtEntity *> kids(_KtEntity *directory) {
    std::vector<_KtEntity *> out;
    for (_KtEntity *c = static_cast<KtDirectory *>(directory->item->data)->first_child; c; c = c->next_sibling)
      out.push_back(c);
    return out;
  }
  // The binary form of every entity under the top, in tree order: equal forms mean
  // every value the classes keep came back.
  static std::vector<std::string> forms(_KtEntity *e) {
    std::vector<std::string> out{slot_save_at(e, kSnItemVersion).bytes};
    if (sn_type_of(e) == KI_ENTITY_TYPE_DIRECTORY || sn_type_of(e) == KI_ENTITY_TYPE_LIGHT_STUDIO) {
      // A studio is not a directory itself but keeps its lights in one, so the walk has to fetch
      // the list from a different place. For the tree above this gives nine forms: the top, its
      // six children and the two lights.
      KtDirectory *d = sn_type_of(e) == KI_ENTITY_TYPE_DIRECTORY ? static_cast<KtDirectory *>(e->item->data)
                                                                 : sn_light_studio_get(e)->lights;
      for (_KtEntity *c = d->first_child; c; c = c->next_sibling)
        for (std::string &f : forms(c)) out.push_back(std::move(f));
    }
    return out;
  }
  std::string path() const { return folder.path + "/tree"; }
  static size_t kids_of_studio(_KtEntity *studio) {
    size_t n = 0;
    for (_KtEntity *c = sn_light_studio_get(studio)->lights->first_child; c; c = c->next_sibling) ++n;
    return n;
  }
};

TEST_F(StreamTreeTest, ATreeOfEveryKindReadsBackEqual) {
  _KtEntity *top = make_tree();
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(KiEntitySave(top, ks_sn_string_get_constant(path().c_str())), 0u);
  _KtEntity *back = KiEntityRestore(ks_sn_string_get_constant(path().c_str()));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(sn_type_of(back), KI_ENTITY_TYPE_DIRECTORY);
  ASSERT_NE(back->item->data, nullptr);
  // Only the direct children are listed here. The lights inside the studio are covered by the
  // forms and by the count further down.
  const std::vector<_KtEntity *> a = kids(top), b = kids(back);

  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(sn_type_of(a[i]), sn_type_of(b[i])) << i;
    EXPECT_STREQ(ks_sn_string_to_utf8(a[i]->name), ks_sn_string_to_utf8(b[i]->name)) << i;
  }
  // Comparing the vectors checks the number and order of the entities as well as their bytes.
  EXPECT_EQ(forms(back), forms(top));
  auto of_type = [&](KtNat32 type) {
    for (_KtEntity *c : b)
      if (sn_type_of(c) == type) return c;
    return static_cast<_KtEntity *>(nullptr);
  };
  _KtEntity *studio = of_type(KI_ENTITY_TYPE_LIGHT_STUDIO), *m = of_type(KI_ENTITY_TYPE_MATERIAL),
            *space = of_type(KI_ENTITY_TYPE_TEXTURE_SPACE);
  ASSERT_TRUE(studio && m && space);
  EXPECT_EQ(kids_of_studio(studio), 2u);
  // The stripes component has a name of its own, so here the slot must hold an entity, where a
  // plain component would leave it null.
  EXPECT_NE(get(m, 0x300004).value.ptr, nullptr) << "the component kept as an entity";
  EXPECT_DOUBLE_EQ(get(m, 0x308002).value.dbl, 2.0);
  EXPECT_FLOAT_EQ(get(space, 0xD0800Eu).value.flt, 0.25f);
  KiEntityDestroy(back);
  KiEntityDestroy(top);
}

TEST_F(StreamTreeTest, EveryAllocationFailingInTurnLeavesNothingBehind) {
  _KtEntity *top = make_tree();
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(KiEntitySave(top, ks_sn_string_get_constant(path().c_str())), 0u);
  // The saves under failure go to a second file. A broken write then cannot damage the good one,
  // which each restore and the last check rely on.
  const std::string saved = path(), again = folder.path + "/again";
  // The body runs again for each allocation that is made to fail. Neither result is judged, as a
  // save may fail and a restore may give null, but a tree that does come back has to be destroyed
  // in the same run.
  const auto runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    KiEntitySave(top, ks_sn_string_get_constant(again.c_str()));
    if (_KtEntity *back = KiEntityRestore(ks_sn_string_get_constant(saved.c_str()))) KiEntityDestroy(back);
  });
  // Guards against a loop that ends almost at once and so tests next to nothing.
  EXPECT_GT(runs, 10u);
  // Still whole afterwards.
  _KtEntity *back = KiEntityRestore(ks_sn_string_get_constant(saved.c_str()));
  ASSERT_NE(back, nullptr);
  // Also shows that the failed saves did not change the tree in memory, since its forms are taken
  // again after all the runs.
  EXPECT_EQ(forms(back), forms(top));
  KiEntityDestroy(back);
  KiEntityDestroy(top);
}

// Control interfaces write nothing and read nothing: the entity is left out of what
// is read back, and the rest of the tree is whole.
TEST_F(StreamTreeTest, AControlInterfaceIsNotReadBack) {
  ASSERT_EQ(ks_sn_control_if_initialise(), 0u);
  _KtEntity *top = ks_sn_directory_create(ks_sn_string_get_constant("top"), KI_MASK_ALL_ENTITIES);
  _KtEntity *controller = ks_sn_control_interface_create("controller", KiShaderCreate(0x8C0001u, "test style"));
  ASSERT_NE(controller, nullptr);
  put(controller, top);
  put(ks_sn_material_create("m", nullptr), top);
  // The save must succeed as a whole even though one of the children has nothing to write.
  ASSERT_EQ(KiEntitySave(top, ks_sn_string_get_constant(path().c_str())), 0u);
  _KtEntity *back = KiEntityRestore(ks_sn_string_get_constant(path().c_str()));
  ASSERT_NE(back, nullptr);
  std::vector<KtNat32> types;
  for (_KtEntity *c : kids(back)) types.push_back(sn_type_of(c));
  // The comparison is with the full list, so both a controller that came back and a lost material
  // would fail it.
  EXPECT_EQ(types, std::vector<KtNat32>{KI_ENTITY_TYPE_MATERIAL});
  KiEntityDestroy(back);
  KiEntityDestroy(top);
  // Comes after both trees are destroyed, because the controller in the first tree still needs its
  // class for that.
  ks_sn_control_if_terminate();
}

}  // namespace
