// Shader descriptors of real entities: the run-time copy an update makes from the
// master and the argument entities, entities put into shaders that take them as
// they are, snapshots handing their entities back to the owner, and the interface
// shaders' predefined arguments.

#include "archive_test.h"
#include "ki_fake_module.h"
#include "kishaddb.h"
#include "ki_shader_calls.h"
#include "ki_shader_frame.hpp"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "shading_test.h"

namespace {

using namespace sntest;
using namespace ki::shframe;

constexpr KtNat32 kMixer = 7040, kFirst = 7041, kSecond = 7042;
constexpr Param kMixerParams[] = {
    {.name = "first", .type = KI_TYPE_SHADER, .flags = 0x1, .version = 0x07060300u, .uid = 81},
    {.name = "second", .type = KI_TYPE_SHADER, .flags = 0x1, .version = 0x07060300u, .uid = 82},
    {.name = "kientity", .type = KI_TYPE_POINTER, .flags = 0x1, .version = 0x07060300u, .uid = 83},
};

class ShaderDescUpdateTest : public ShadingTest {
 protected:
  _KtEntity *mixer = nullptr;
  void SetUp() override {
    ShadingTest::SetUp();
    ASSERT_EQ(register_shader({.name = "test mixer", .class_id = 0x50001, .version = 0x07060300u,
                               .params = kMixerParams}),
              0u);
    table_entry(kMixer, 1, kShadeShader, "test mixer");
    table_entry(kSecond, kMixer, 0x134, "second");
    table_entry(kFirst, kMixer, 0x134, "first");
    mixer = ks_sn_shader_create("mixer", KiShaderCreate(0x50001, "test mixer"));
    ASSERT_NE(mixer, nullptr);
  }
  void TearDown() override {
    if (mixer) KiEntityDestroy(mixer);
    ShadingTest::TearDown();
  }
  static _KtEntity *plain(const char *name) { return ks_sn_shader_create(name, KiShaderCreate(0x50001, "plain")); }
  KtSnShaderDesc *desc() const { return held(mixer)->desc; }
  // The run-time copy brought up to date now, and what its argument holds.
  void *run_time_arg(const char *name) {
    KtInt32 result = 0;
    EXPECT_FALSE(KI_FAILED(ks_sn_shader_desc_update(desc(), &held(mixer)->run_time, &result)));
    _data v = ki::data_none();
    EXPECT_EQ(KiShaderGetArg(static_cast<_KtShader *>(held(mixer)->run_time), name, &v), 0u);
    return v.value.ptr;
  }
};

// An enabled argument's entity gives the copy its run-time shader; a disabled one gives
// none; the copy answers for the master's entity.
TEST_F(ShaderDescUpdateTest, ADisabledArgumentGivesTheRunTimeCopyNoShader) {
  _KtEntity *a = plain("a");
  ASSERT_EQ(ks_sn_shader_desc_set_entity_arg(mixer, desc(), kFirst, a), 0u);
  EXPECT_EQ(run_time_arg("first"), get(a, 0x41).value.ptr);
  ASSERT_EQ(ks_sn_shader_set_arg_flags(desc()->shader, kFirst, 0x1), 0u);
  EXPECT_EQ(run_time_arg("first"), nullptr);
  ASSERT_EQ(ks_sn_shader_set_arg_flags(desc()->shader, kFirst, 0), 0u);
  EXPECT_NE(run_time_arg("first"), nullptr);
  // "kientity" is no argument of the table's, and follows the master all the same.
  _data owner = ki::data_ptr(mixer);
  ASSERT_EQ(KiShaderSetArg(static_cast<_KtShader *>(desc()->shader), "kientity", &owner), 0u);
  EXPECT_EQ(run_time_arg("kientity"), static_cast<void *>(mixer));
}

// Going back to a snapshot makes its argument entities the owner's children again,
// each under the index it had.
TEST_F(ShaderDescUpdateTest, GoingBackMakesTheSnapshotsEntitiesTheOwnersChildrenAgain) {
  ASSERT_EQ(ks_sn_shader_desc_set_entity_arg(mixer, desc(), kFirst, plain("one")), 0u);
  ASSERT_EQ(ks_sn_shader_desc_set_entity_arg(mixer, desc(), kSecond, plain("two")), 0u);
  EXPECT_EQ(ks_sn_shader_desc_set_state(mixer, desc(), 0x100), 0x08000000u);
  ASSERT_EQ(ks_sn_shader_desc_set_entity_arg(mixer, desc(), kFirst, plain("three")), 0u);
  ASSERT_EQ(ks_sn_shader_desc_get_state(desc()), 6u);
  EXPECT_EQ(ks_sn_shader_desc_set_state(mixer, desc(), 0x200), 0u);
  EXPECT_EQ(ks_sn_shader_desc_get_state(desc()), 2u);
  const struct {
    KtNat32 index;
    const char *name;
  } rows[] = {{kFirst, "one"}, {kSecond, "two"}};
  for (const auto &row : rows) {
    _KtEntity *e = ks_sn_shader_desc_get_entity_arg(desc(), row.index);
    ASSERT_NE(e, nullptr) << row.name;
    char name[3072];
    ASSERT_EQ(ks_sn_entity_get_name(e, name), 0u);
    EXPECT_STREQ(name, row.name);
    EXPECT_EQ(ks_sn_entity_get_parent(e), mixer) << row.name;
  }
  EXPECT_EQ(desc()->arg_count, 2u);
  // The list keeps its order: the newest first, as before.
  EXPECT_EQ(desc()->args->index, kSecond);
}

// A shader that takes entity handles (bit 0x100 of its flag word 4) gets the entity
// itself in its argument as soon as it is attached, and in its run-time copy.
TEST_F(ShaderDescUpdateTest, AShaderTakingEntitiesGetsTheEntityItself) {
  constexpr KtNat32 kHolder = 7045, kHeld = 7046;
  ASSERT_EQ(register_shader({.name = "test holder", .class_id = 0x50001, .version = 0x07060300u,
                             .params = std::span(kMixerParams, 1), .flags = {0, 0, 4, 35, 0x100, 0, 0, 0, 0}}),
            0u);
  table_entry(kHolder, 1, kShadeShader, "test holder");
  table_entry(kHeld, kHolder, 0x134, "first");
  _KtEntity *holder = ks_sn_shader_create("holder", KiShaderCreate(0x50001, "test holder"));
  ASSERT_NE(holder, nullptr);
  _KtEntity *a = plain("a");
  KtSnShaderDesc *d = held(holder)->desc;
  ASSERT_EQ(ks_sn_shader_desc_set_entity_arg(holder, d, kHeld, a), 0u);
  _data v = ki::data_none();
  ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(d->shader), "first", &v), 0u);
  EXPECT_EQ(v.value.ptr, static_cast<void *>(a));
  KtInt32 result = 0;
  ASSERT_FALSE(KI_FAILED(ks_sn_shader_desc_update(d, &held(holder)->run_time, &result)));
  ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(held(holder)->run_time), "first", &v), 0u);
  EXPECT_EQ(v.value.ptr, static_cast<void *>(a));
  EXPECT_EQ(KiEntityDestroy(holder), 0u);
}

// A shader entity lists its argument entities as children and prints its descriptor;
// it does not merge, while a background takes the other's arguments.
TEST_F(ShaderDescUpdateTest, ShaderEntitiesListPrintAndRefuseToMerge) {
  _KtEntity *a = plain("a");
  ASSERT_EQ(ks_sn_shader_desc_set_entity_arg(mixer, desc(), kFirst, a), 0u);
  KtEntityRef *list = nullptr;
  EXPECT_EQ(ks_sn_entity_expand(mixer, KI_MASK_ALL, 0, &list), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->entity, a);
  ks_sn_entity_ref_destroy(list);
  Recorder rec;
  EXPECT_EQ(KiEntityDebug(mixer, 0x200), 0u);
  std::string text;
  for (const Note &n : rec.notes) text += n.text;
  EXPECT_NE(text.find("N-Children: 1\n"), std::string::npos) << text;
  auto merge = [](_KtEntity *to, _KtEntity *from) {
    auto slot = sn_slot<KtEntityMergeFunc>(to->item->entity_class, KI_ENTITY_CB_MERGE);
    return slot ? slot(to, to->item->data, from, from->item->data, KI_MASK_ALL, 0) : KtStatus{0x7777};
  };
  _KtEntity *other = ks_sn_shader_create("other", KiShaderCreate(0x50001, "test mixer"));
  EXPECT_EQ(merge(mixer, other), 2u);
  EXPECT_EQ(KiEntityDestroy(other), 0u);
  _KtEntity *sky = ks_sn_background_create("sky", KiShaderCreate(0x50007, "plain"));
  _KtEntity *dusk = ks_sn_background_create("dusk", KiShaderCreate(0x50007, "plain"));
  ASSERT_TRUE(sky && dusk);
  EXPECT_FALSE(KI_FAILED(merge(sky, dusk)));
  EXPECT_EQ(KiEntityDestroy(sky), 0u);
  EXPECT_EQ(KiEntityDestroy(dusk), 0u);
}

// Elements a shader entity's or a background's reader does not take are written back.
TEST_F(ShaderDescUpdateTest, HeldShadersKeepTheElementsTheirReaderDoesNotTake) {
  ASSERT_EQ(declare_archive_elements(), 0u);
  _KtEntity *sky = ks_sn_background_create("sky", KiShaderCreate(0x50007, "plain"));
  for (_KtEntity *e : {mixer, sky}) {
    std::string text = archive_text_of({e}, true);
    const std::string end = "</ShaderDesc>";
    const size_t at = text.find(end);
    ASSERT_NE(at, std::string::npos) << text;
    // A second descriptor after the first: the reader takes the first only.
    const size_t start = text.rfind("<ShaderDesc", at);
    const std::string second = text.substr(start, at + end.size() - start);
    text.insert(at + end.size(), second);
    std::vector<_KtEntity *> back = archive_read_entities(archive_source(text, true));
    ASSERT_EQ(back.size(), 1u) << text;
    EXPECT_NE(held(back[0])->unknown, nullptr);
    const std::string rewritten = archive_text_of(back, true);
    size_t count = 0;
    for (size_t p = rewritten.find("<ShaderDesc"); p != std::string::npos; p = rewritten.find("<ShaderDesc", p + 1)) ++count;
    EXPECT_EQ(count, 2u) << rewritten;
    for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
  }
  EXPECT_EQ(KiEntityDestroy(sky), 0u);
}

void *g_invalidated = nullptr;
KtBitfield g_invalidated_flags = 0;
KtStatus opengl_initialise() { return 0; }
KtStatus opengl_shader_invalidate(void *shader, KtBitfield flags) {
  g_invalidated = shader;
  g_invalidated_flags = flags;
  return 0;
}

// A background brought up to date makes the OpenGL renderer, when it is bound, drop
// what it keeps of the run-time copy.
TEST_F(ShaderDescUpdateTest, ABackgroundsUpdateTellsTheOpenGLRenderer) {
  _KtEntity *sky = ks_sn_background_create("sky", KiShaderCreate(0x50007, "plain"));
  ASSERT_NE(sky, nullptr);
  g_invalidated = nullptr;
  EXPECT_EQ(update(sky), 4);
  EXPECT_EQ(g_invalidated, nullptr) << "no OpenGL renderer";
  kitest::FakeModule &gl = kitest::make_fake(111, "kiopengl");
  gl.callbacks[0x6F0001u] = ki::as_func(opengl_initialise);
  gl.callbacks[0x6F000Eu] = ki::as_func(opengl_shader_invalidate);
  KiInstallModule(gl.entry());
  ASSERT_EQ(KiSystemStart(), 0u);
  EXPECT_EQ(update(sky), 4);
  EXPECT_EQ(g_invalidated, held(sky)->run_time);
  EXPECT_EQ(g_invalidated_flags, 7u);
  // A foreground's update tells nothing.
  g_invalidated = nullptr;
  _KtEntity *fog = ks_sn_foreground_create("fog", KiShaderCreate(0x50006, "plain"));
  if (fog) {
    update(fog);
    EXPECT_EQ(g_invalidated, nullptr);
    EXPECT_EQ(KiEntityDestroy(fog), 0u);
  }
  EXPECT_EQ(KiEntityDestroy(sky), 0u);
}

// Interface data and the owner go into an interface shader's predefined arguments; a
// shader of another class is refused.
TEST_F(ShaderDescUpdateTest, OnlyInterfaceShadersTakeInterfaceDataAndTheirEntity) {
  EXPECT_EQ(ks_sn_shader_desc_set_data(desc(), this), 0x20000012u);
  EXPECT_EQ(ks_sn_shader_desc_set_entity(desc(), mixer), 0x20000012u);
  EXPECT_EQ(ks_sn_shader_desc_get_class(desc()), 0x50001u);
  EXPECT_EQ(ks_sn_shader_desc_get_class(nullptr), 0u);
  KtSnShaderDescFuncs *funcs = ks_sn_shader_desc_create_funcs(nullptr, nullptr);
  ASSERT_NE(funcs, nullptr);
  EXPECT_EQ(ks_sn_shader_desc_set_funcs(nullptr, funcs), 0x20000012u);
  EXPECT_EQ(ks_sn_shader_desc_destroy_funcs(funcs), 0u);
}

}  // namespace
