// Lights and light studios in object streams: a studio's settings, placement and
// lights come back; flags lose their top byte; old streams give the orientation type
// from the flags; a light's primitive keeps its transform and user primitive, whose
// stored bits are cleared after reading.

#include <algorithm>
#include <cstdio>
#include <string>

#include "archive_test.h"
#include "ki_diag_capture.h"
#include "kiobject.h"
#include "entities/sn_tree.h"
#include "geom/sn_geom.h"
#include "kipoly.h"
#include "kixform.h"
#include "light_test.h"
#include "lights/sn_light_io.h"
#include "lights/sn_light_prim.h"
#include "scene/sn_primitive.h"
#include "shading/sn_shader_desc.h"
#include "sn_persist.h"

namespace {

using namespace lighttest;

constexpr KtNat32 kTransformObject = KI_DATA_OBJECT_REFERENCE | 0xF0001u;
constexpr KtNat32 kHasTransform = 0x10000u, kHasPrimitive = 0x20000u;

class LightStreamTest : public LightTest {
 protected:
  sntest::Folder folder;
  void SetUp() override {
    KiInstallModule(KiEntryPolygons);  // the user primitive is a box
    ASSERT_EQ(KiSystemStart(), 0u);
    LightTest::SetUp();
    if (HasFatalFailure()) return;
  }
  _KtEntity *round_trip_as(_KtEntity *e, KtNat32 version) {
    const std::string path = folder.path + "/light";
    EXPECT_EQ(sntest::stream_write_as(e, path, version), 0u) << version;
    return keep(sntest::stream_read(path));
  }
  static std::vector<_KtEntity *> lights_of(_KtEntity *studio) {
    std::vector<_KtEntity *> out;
    for (_KtEntity *c = sn_light_studio_get(studio)->lights->first_child; c; c = c->next_sibling) out.push_back(c);
    return out;
  }
};

TEST_F(LightStreamTest, AStudioComesBackWithItsSettingsPlacementAndLights) {
  _KtEntity *s = studio("studio");
  put(keep(light("point", "one", 2.0f)), s);
  put(keep(light("distant", "two", 0.5f)), s);
  ASSERT_EQ(set(s, 0x608004, ki::data_nat32(512)), 0u);
  ASSERT_EQ(set(s, 0x608005, ki::data_double(2.5)), 0u);
  KtLightStudioData *r = sn_light_studio_get(s);
  r->orientation.scale[1] = 2.0f;
  r->orientation.offset[2] = -3.0f;
  r->orientation.flags |= kSnOrientBounds;  // the stream keeps the bounds it is told it has
  r->flags |= 0xAB000000u;  // a top byte the stream does not keep
  const KtNat32 flags = r->flags & 0xFFFFFFu;
  _KtEntity *back = round_trip_as(s, kSnItemVersion);
  ASSERT_NE(back, nullptr);
  KtLightStudioData *b = sn_light_studio_get(back);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->flags, flags);
  EXPECT_EQ(b->shadow_resolution, 512u);
  EXPECT_FLOAT_EQ(b->intensity_scale, 2.5f);
  EXPECT_FLOAT_EQ(b->orientation.scale[1], 2.0f);
  EXPECT_FLOAT_EQ(b->orientation.offset[2], -3.0f);
  EXPECT_EQ(b->orientation.axes_mode, r->orientation.axes_mode);
  const std::vector<_KtEntity *> lights = lights_of(back);
  ASSERT_EQ(lights.size(), 2u);
  EXPECT_FLOAT_EQ(arg(lights[0], "intensity") + arg(lights[1], "intensity"), 2.5f);
  EXPECT_EQ(get(back, 0x608004).value.nat32, 512u) << "the interface took the record";
}

TEST_F(LightStreamTest, AStreamBelowVersion6GivesTheOrientationTypeFromTheFlags) {
  _KtEntity *s = studio("old");
  KtLightStudioData *r = sn_light_studio_get(s);
  r->flags = (r->flags & ~0xF00u) | 5u << 8 | 0x8u;
  for (KtNat32 version : {5u, 6u}) {
    // A system writing version 5 had no transform objects of its own yet.
    ASSERT_EQ(KsEntityWriteSetVersion(version < 6 ? 0x05050100u : 0x05060100u), 0u);
    _KtEntity *back = round_trip_as(s, version);
    ASSERT_EQ(KsEntityWriteSetVersion(0x07030200u), 0u);
    ASSERT_NE(back, nullptr) << version;
    KtLightStudioData *b = sn_light_studio_get(back);
    if (version < 6) {
      EXPECT_EQ(b->orientation.axes_mode, 5u);
      EXPECT_EQ(b->flags & 0xF00u, 0u) << "the type's bits are cleared";
    } else {
      EXPECT_EQ(b->orientation.axes_mode, r->orientation.axes_mode);
      EXPECT_EQ(b->flags & 0xF00u, 0x500u) << "kept as flags";
    }
    EXPECT_EQ(b->flags & 0x8u, 0x8u) << version;
  }
}

TEST_F(LightStreamTest, ALightComesBackWithItsShaderAndAnOffLightDisabled) {
  _KtEntity *l = keep(light("spot", "spot", 3.0f));
  for (KtNat32 version : {2u, 3u, kSnItemVersion}) {
    _KtEntity *back = round_trip_as(l, version);
    ASSERT_NE(back, nullptr) << version;
    EXPECT_FLOAT_EQ(arg(back, "intensity"), 3.0f) << version;
  }
  sn_get_light_data(l)->flags |= KI_LIGHT_OFF;
  _KtEntity *back = round_trip_as(l, kSnItemVersion);
  ASSERT_NE(back, nullptr);
  EXPECT_TRUE(sn_get_light_data(back)->flags & KI_LIGHT_OFF);
  EXPECT_TRUE(back->item->flags & KI_ENTITY_DISABLED);
}

// A stream with a transform after the descriptor: the restored light's primitive holds
// it, and the bits are cleared from its flags.
KtStatus light_with_transform_save(_KtEntity *, void *data, void *stream) {
  auto *r = static_cast<KtLightData *>(data);
  KtTransform t = KiTransformCreate();
  KtStatus st = ks_sn_word_save(r->flags | kHasTransform, stream);
  st |= ks_sn_shader_desc_save(r->descriptor, stream);
  st |= KiDataObjectWrite(kTransformObject, &t, static_cast<KtObjectStream *>(stream));
  KiTransformDestroy(t);
  return st;
}

TEST_F(LightStreamTest, StoredPrimitiveBitsAreClearAfterTheRestore) {
  _KtEntity *l = keep(light("point", "point"));
  KtFunc &slot = l->item->entity_class->callbacks[KI_ENTITY_CB_SAVE];
  const KtFunc real = slot;
  slot = ki::as_func(light_with_transform_save);
  const std::string path = folder.path + "/primitive";
  const KtStatus written = sntest::stream_write_as(l, path, kSnItemVersion);
  slot = real;
  ASSERT_EQ(written, 0u);
  _KtEntity *back = keep(sntest::stream_read(path));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(sn_get_light_data(back)->flags & (kHasTransform | kHasPrimitive), 0u);
  auto *prim = static_cast<KtPrim *>(sn_get_light_data(back)->light_prim);
  ASSERT_NE(prim, nullptr);
  EXPECT_NE(KiPrimitiveGetTransform(prim), nullptr);
  EXPECT_EQ(ks_sn_light_prim_get_prim(prim, 1), nullptr);
}

// The light primitive's transform and user primitive are written from version 15 on
// and come back with the light; below it the light is written without them.
TEST_F(LightStreamTest, ALightPrimitivesTransformAndUserPrimitiveComeBack) {
  _KtEntity *lamp = keep(light("point", "lamp"));
  KtInt32 state = 0;
  ks_sn_entity_update_state(lamp, kSnUpdateForce, &state);
  ASSERT_NE(sn_get_light_data(lamp)->light_prim, nullptr);
  KtTransform t = KiTransformCreate();
  const KtDoubleVector offset = {0, 0, 7};
  ASSERT_EQ(KiTransformTranslate(t, &offset), 0u);
  ASSERT_EQ(set(lamp, 0x708006, ki::data_ptr(t)), 0u);
  KtPrim *mine = ks_sn_geometry_create(kSnGeomBox, 0, 1, 2, 3, 0, nullptr);
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(set(lamp, 0x708003, ki::data_ptr(mine)), 0u);
  const KtNat32 flags = sn_get_light_data(lamp)->flags;
  for (KtNat32 version : {14u, 15u, kSnItemVersion}) {
    SCOPED_TRACE(version);
    _KtEntity *back = round_trip_as(lamp, version);
    ASSERT_NE(back, nullptr);
    KtLightData *r = sn_get_light_data(back);
    EXPECT_EQ(r->flags, flags);
    auto *prim = static_cast<KtPrim *>(r->light_prim);
    if (version < 15) {
      EXPECT_EQ(prim, nullptr);
      continue;
    }
    expect_transform_and_user_primitive(prim, 7.0f, 3.0f);
  }
}


// A stand-in material entity: it answers the material variable with one material of
// the shading core's, which the primitives it is given to count.
int g_material_word = 0;
KtMaterial *g_material = nullptr;
KtStatus material_get(_KtEntity *, void *, KtNat32 id, _data *value) {
  if ((id & 0xFFFFu) != KI_ENTITY_VAR_MATERIAL) return 2;
  if (id & KI_ENTITY_VAR_QUERY) return 0;
  *value = ki::data_ptr(g_material);
  return 0;
}
KtStatus material_destroy(_KtEntity *, void *, KtNat32) { return 0; }

// The material a primitive is associated with is stored by its path and found again
// by the first update after reading, from an object stream and from an archive of
// either form.
TEST_F(LightStreamTest, AUserPrimitiveKeepsItsMaterialThroughStreamsAndArchives) {
  KtEntityClass *c = ks_sn_entity_type_get_class(KI_ENTITY_TYPE_MATERIAL);
  if (!c) {
    c = ks_sn_entity_class_create("stand-in material", KI_ENTITY_TYPE_MATERIAL);
    ASSERT_NE(c, nullptr);
    c->callbacks[KI_ENTITY_CB_GET_VAR] = ki::as_func(material_get);
    c->callbacks[KI_ENTITY_CB_DESTROY] = ki::as_func(material_destroy);
  }
  g_material = KiMaterialCreate();
  ASSERT_NE(g_material, nullptr);
  _KtEntity *brick = ks_sn_entity_create("brick", c, &g_material_word);
  ASSERT_NE(brick, nullptr);
  ASSERT_EQ(ks_sn_entity_exchange(brick, sntest::root(), nullptr, 0x30000u), 0u);
  _KtEntity *lamp = keep(light("point", "lamp"));
  KtInt32 state = 0;
  ks_sn_entity_update_state(lamp, kSnUpdateForce, &state);
  KtPrim *mine = ks_sn_geometry_create(kSnGeomBox, 0, 1, 2, 3, 0, nullptr);
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(ks_sn_primitive_set_entity(mine, 0, brick), 0u);
  ASSERT_EQ(set(lamp, 0x708003, ki::data_ptr(mine)), 0u);
  auto found = [&](_KtEntity *back) {
    KtPrim *user = back ? ks_sn_light_prim_get_prim(static_cast<KtPrim *>(sn_get_light_data(back)->light_prim), 1)
                        : nullptr;
    if (!user) return static_cast<_KtEntity *>(nullptr);
    // The first update looks the path up, here from the root of the tree.
    ks_sn_primitive_update(user, sntest::root(), KI_MASK_ALL_ENTITIES, 0xFF);
    return ks_sn_primitive_get_entity(user, KI_ENTITY_TYPE_MATERIAL);
  };
  EXPECT_EQ(found(round_trip_as(lamp, kSnItemVersion)), brick) << "an object stream";
  for (bool text : {false, true}) {
    std::vector<_KtEntity *> back =
        sntest::archive_read_entities(sntest::archive_source(sntest::archive_text_of({lamp}, text), text));
    ASSERT_EQ(back.size(), 1u) << text;
    EXPECT_EQ(found(back[0]), brick) << (text ? "a text archive" : "a binary archive");
    for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
  }
  made.erase(std::find(made.begin(), made.end(), lamp));
  EXPECT_EQ(ks_sn_entity_destroy(lamp, 0), 0u);
  EXPECT_EQ(ks_sn_entity_destroy(brick, 1), 0u);
  EXPECT_EQ(KiMaterialDestroy(g_material), 0u);
  g_material = nullptr;
}

}  // namespace

namespace {

using namespace lighttest;

// A studio of two lights and a scenery of the kind that holds three primitive
// entities, read from their streams cut at every byte: what comes back is whole, and
// what a cut read made is given back (no records stay in use once the destroyed
// handles are purged). A first pass makes what stays for later reads (interned
// names, the classes' tables).
TEST_F(LightStreamTest, ACutShortStudioOrSceneryLeavesNothingBehind) {
  _KtEntity *s = studio("cut studio");
  put(keep(light("point", "one", 2.0f)), s);
  put(keep(light("distant", "two", 0.5f)), s);
  _KtEntity *scenery = keep(ks_sn_scenery_create("cut scenery", 2));
  ASSERT_NE(scenery, nullptr);
  for (_KtEntity *e : {s, scenery}) {
    const std::string path = folder.path + "/whole";
    ASSERT_EQ(sntest::stream_write_as(e, path, kSnItemVersion), 0u);
    const std::string whole = sntest::file_content(path);
    ASSERT_GT(whole.size(), 16u);
    std::uint64_t before = 0;
    for (int pass = 0; pass < 2; ++pass) {
      ks_sn_tree_purge();  // destroyed handles wait for it
      if (pass == 1) before = kitest::free_list_items_in_use();
      size_t nothing = 0;
      kitest::DiagnosticCapture quiet;  // every cut read reports its failure
      for (size_t cut = 1; cut < whole.size(); ++cut) {
        std::string part = whole.substr(0, cut);
        FILE *f = fmemopen(part.data(), part.size(), "rb");
        ASSERT_NE(f, nullptr);
        _KtEntity *back = ks_sn_entity_read(f, nullptr, 0);
        std::fclose(f);
        nothing += back == nullptr;
        if (back) ks_sn_entity_destroy(back, KI_ENTITY_DESTROY_FORCE);
      }
      EXPECT_GT(nothing, whole.size() / 2);
    }
    ks_sn_tree_purge();
    EXPECT_EQ(kitest::free_list_items_in_use(), before) << "records left by reads cut short, of " << whole.size() << " bytes";
  }
}

// A light without a shader cannot be read back from any version: its save says so
// rather than writing a stream of a null shader (the form before descriptors wrote one).
TEST_F(LightStreamTest, ALightWithoutAShaderIsRefusedInEveryVersion) {
  _KtEntity *l = keep(light("spot", "spot", 3.0f));
  KtSnShaderDesc *d = sn_get_light_data(l)->descriptor;
  ASSERT_NE(d, nullptr);
  void *shader = d->shader;
  for (KtNat32 version : {2u, 3u, kSnItemVersion}) {
    d->shader = nullptr;
    const sntest::SlotBytes saved = sntest::slot_save_at(l, version);
    d->shader = shader;
    EXPECT_TRUE(KI_FAILED(saved.status)) << version;
    EXPECT_EQ(sntest::slot_save_at(l, version).status, 0u) << version << ": with its shader it saves";
  }
}

}  // namespace
