// Shader descriptors read back from archives: arguments found by name across
// prototype versions, stored indices the table may have moved, sub-shaders the entity
// arguments stand in for, and elements the reader does not know.

#include <string>

#include "archive_test.h"
#include "kishaddb.h"
#include "shaders/sn_shade_args.h"
#include "shading/sn_shader_desc.h"
#include "shading_test.h"

namespace {

using namespace sntest;
using namespace ki::shframe;

constexpr KtNat32 V75 = 0x07050300u, V76 = 0x07060300u;

// "old backing" of 7.5 is "backing" from 7.6 on; "retired" goes at 7.6; "deep" copies
// its sub-shader with its owner.
constexpr Param kMixerParams[] = {
    {.name = "backing", .type = KI_TYPE_SHADER, .flags = 0x1, .version = V76, .uid = 71},
    {.name = "old backing", .type = KI_TYPE_SHADER, .flags = 0x1, .version = V75, .uid = 71},
    {.name = "retired", .type = KI_TYPE_SHADER, .flags = 0x1 | KI_PARAM_TYPE_OBSOLETE, .version = V76, .uid = 72},
    {.name = "retired", .type = KI_TYPE_SHADER, .flags = 0x1, .version = V75, .uid = 72},
    {.name = "first", .type = KI_TYPE_SHADER, .flags = 0x1, .version = V75, .uid = 73},
    {.name = "second", .type = KI_TYPE_SHADER, .flags = 0x1, .version = V75, .uid = 74},
    {.name = "deep", .type = KI_TYPE_SHADER, .flags = 0x1 | KI_PARAM_TYPE_COPY_SUBSHADER, .version = V75, .uid = 75},
};
constexpr History kMixerHistories[] = {{0, 1}, {2, 3}};

class ShaderDescArchiveTest : public ShadingTest {
 protected:
  // Run-time indices (written with their names) and indices past the fixed ones
  // (written as numbers that the reader chooses again).
  static constexpr KtNat32 kNamed = 8300, kNamedBacking = 8301, kNamedFirst = 8302;
  static constexpr KtNat32 kMoved = 7700, kMovedFirst = 7701, kMovedSecond = 7702;
  void SetUp() override {
    ShadingTest::SetUp();
    ASSERT_EQ(register_shader({.name = "test mixer", .class_id = 0x50001, .version = V75, .params = kMixerParams,
                               .histories = kMixerHistories}),
              0u);
    ASSERT_EQ(declare_archive_elements(), 0u);
  }
  // The mixer under a shader index of its own, with the arguments of the table.
  // Entries go to the head of their parent's list: the last added comes first.
  static void table(KtNat32 shader, std::initializer_list<std::pair<KtNat32, const char *>> args) {
    table_entry(shader, 1, kShadeShader, "test mixer");
    for (auto a = std::rbegin(args); a != std::rend(args); ++a) table_entry(a->first, shader, 0x134, a->second);
  }
  static _KtEntity *mixer() { return ks_sn_shader_create("mixer", KiShaderCreate(0x50001, "test mixer")); }
  static _KtEntity *plain(const char *name) { return ks_sn_shader_create(name, KiShaderCreate(0x50001, "plain")); }
  static KtSnShaderDesc *desc(_KtEntity *e) { return held(e)->desc; }
  static std::string text_of(_KtEntity *e) {
    return archive_text_of({e}, true);
  }
  static void replace(std::string &text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << "\n" << text;
    text.replace(at, from.size(), to);
  }
  static std::vector<_KtEntity *> read(const std::string &text) { return archive_read_entities(archive_source(text, true)); }
};

// The indices of the descriptor's arguments, newest first.
std::vector<KtNat32> arg_indices(const KtSnShaderDesc *d) {
  std::vector<KtNat32> out;
  for (const KtSnShaderDescArg *n = d ? d->args : nullptr; n; n = n->next) out.push_back(n->index);
  return out;
}

// A name written by a prototype version before the current one is found under the
// name that version's argument has now; an argument retired since, or a name the
// version never had, goes with its entity and the rest of the descriptor stays.
TEST_F(ShaderDescArchiveTest, ANamedArgumentIsFoundAgainInTheCurrentVersionOfItsPrototype) {
  table(kNamed, {{kNamedBacking, "backing"}, {kNamedFirst, "first"}});
  _KtEntity *m = mixer();
  ASSERT_EQ(ks_sn_shader_desc_prepend_arg(desc(m), kNamedBacking, plain("A")), 0u);
  const std::string written = text_of(m);
  EXPECT_NE(written.find("shader_version=\"" + std::to_string(V76) + "\""), std::string::npos) << written;
  EXPECT_NE(written.find("arg_name=\"backing\""), std::string::npos);
  const struct {
    KtNat32 version;
    const char *name;
    std::vector<KtNat32> args;
  } rows[] = {
      {V76, "backing", {kNamedBacking}},
      {V75, "old backing", {kNamedBacking}},
      {V75, "retired", {}},
      {V75, "nowhere", {}},
      {V76, "old backing", {}},  // within 7.6 the name is taken as it is
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    std::string text = written;
    replace(text, "shader_version=\"" + std::to_string(V76) + "\"", "shader_version=\"" + std::to_string(row.version) + "\"");
    replace(text, "arg_name=\"backing\"", std::string("arg_name=\"") + row.name + "\"");
    std::vector<_KtEntity *> back = read(text);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_NE(desc(back[0])->shader, nullptr);
    EXPECT_EQ(arg_indices(desc(back[0])), row.args);
    for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
  }
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// Indices past the fixed part of the table are chosen again by the entities' shaders
// and names; two that land on one argument keep their stored distance, moved as far
// as the table moved them.
TEST_F(ShaderDescArchiveTest, StoredIndicesPastTheFixedOnesAreChosenAgainAndKeptApart) {
  table(kMoved, {{kMovedFirst, "first"}, {kMovedSecond, "second"}});
  _KtEntity *m = mixer();
  ASSERT_EQ(ks_sn_shader_desc_prepend_arg(desc(m), kMovedFirst, plain("x")), 0u);
  ASSERT_EQ(ks_sn_shader_desc_prepend_arg(desc(m), kMovedSecond, plain("second")), 0u);
  ASSERT_EQ(ks_sn_shader_desc_prepend_arg(desc(m), kMovedSecond + 1, plain("y")), 0u);
  const std::string written = text_of(m);
  EXPECT_EQ(written.find("shader_version"), std::string::npos) << "no names below 0x2000";
  EXPECT_EQ(written.find("arg_name"), std::string::npos);
  const struct {
    const char *what;
    std::vector<std::pair<KtNat32, KtNat32>> stored;  // written index -> index in the file
    std::vector<KtNat32> args;                         // read back, newest first
  } rows[] = {
      {"as written", {}, {kMovedFirst, kMovedSecond, kMovedFirst + 2}},
      // x and y both go to "first" (neither names an argument); "second" finds its own.
      {"the table moved by nine", {{kMovedFirst, 7710}, {kMovedSecond, 7711}, {kMovedSecond + 1, 7712}},
       {kMovedFirst, kMovedSecond, kMovedFirst + 2}},
      {"a fixed index is kept", {{kMovedFirst, 7600}}, {7600, kMovedSecond, kMovedFirst}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    std::string text = written;
    for (const auto &[from, to] : row.stored)
      replace(text, "arg_index=\"" + std::to_string(from) + "\"", "arg_index=\"" + std::to_string(to) + "\"");
    std::vector<_KtEntity *> back = read(text);
    ASSERT_EQ(back.size(), 1u);
    // Read x, second, y in the written order (y, second, x): the list runs x, second, y.
    EXPECT_EQ(arg_indices(desc(back[0])), row.args);
    for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
  }
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

// The sub-shader an argument copies with its owner is read with the shader; an entity
// argument in its place lets it go, and without one it is the shader's to keep.
TEST_F(ShaderDescArchiveTest, ASubShaderAnEntityArgumentReplacesIsReleased) {
  constexpr KtNat32 kNamedDeep = 8303;
  table(kNamed, {{kNamedBacking, "backing"}, {kNamedFirst, "first"}, {kNamedDeep, "deep"}});
  for (bool replaced : {true, false}) {
    SCOPED_TRACE(replaced);
    _KtEntity *m = mixer();
    auto *shader = static_cast<_KtShader *>(desc(m)->shader);
    _data sub = ki::data_none();
    sub.type = KI_TYPE_SHADER;
    sub.value.ptr = KiShaderCreate(0x50001, "plain");
    ASSERT_EQ(KiShaderSetArg(shader, "deep", &sub), 0u);
    if (replaced) {
      ASSERT_EQ(ks_sn_shader_desc_prepend_arg(desc(m), kNamedDeep, plain("A")), 0u);
    }
    std::vector<_KtEntity *> back = read(text_of(m));
    ASSERT_EQ(back.size(), 1u);
    _data v = ki::data_none();
    ASSERT_EQ(KiShaderGetArg(static_cast<_KtShader *>(desc(back[0])->shader), "deep", &v), 0u);
    EXPECT_EQ(v.value.ptr == nullptr, replaced);
    EXPECT_EQ(v.type, static_cast<KtType>(KI_TYPE_SHADER));
    EXPECT_EQ(arg_indices(desc(back[0])), replaced ? std::vector<KtNat32>{kNamedDeep} : std::vector<KtNat32>{});
    // The shaders' own sub-shaders go with them here: destroying a shader leaves them.
    EXPECT_EQ(ks_sn_shader_destroy_deep_args(desc(back[0])->shader), 0u);
    EXPECT_EQ(ks_sn_shader_destroy_deep_args(shader), 0u);
    for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
    EXPECT_EQ(KiEntityDestroy(m), 0u);
  }
  // Every such argument at once, and no shader.
  _KtShader *s = KiShaderCreate(0x50001, "test mixer");
  _data sub = ki::data_none();
  sub.type = KI_TYPE_SHADER;
  sub.value.ptr = KiShaderCreate(0x50001, "plain");
  ASSERT_EQ(KiShaderSetArg(s, "deep", &sub), 0u);
  EXPECT_EQ(ks_sn_shader_destroy_deep_args(s), 0u);
  ASSERT_EQ(KiShaderGetArg(s, "deep", &sub), 0u);
  EXPECT_EQ(sub.value.ptr, nullptr);
  KiShaderDestroy(s);
  EXPECT_EQ(ks_sn_shader_destroy_deep_args(nullptr), kSnBad);
}

// The name lookup itself: within one release the name stands; from an older version
// the history gives today's name, none for a retired argument, and a failure for a
// name or version the prototype never had.
TEST_F(ShaderDescArchiveTest, AnOlderArgumentNameIsLookedUpThroughItsHistory) {
  KtShaderProto *p = KiShaderPrototypeFindFromName(0x50001, "test mixer");
  ASSERT_NE(p, nullptr);
  const struct {
    KtNat32 version;
    const char *name;
    KtStatus status;
    const char *current;
  } rows[] = {
      {0x07070100u, "anything", 0, "anything"},  // the table's own release
      {V75, "old backing", 0, "backing"},
      {V75 | 0xF00u, "old backing", 0, "backing"},  // build digits do not count
      {V75, "first", 0, "first"},
      {V75, "retired", 0, nullptr},
      {V75, "backing", kSnBad, nullptr},
      {0x07000300u, "first", kSnBad, nullptr},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    const char *current = "unset";
    EXPECT_EQ(ks_sn_shader_proto_find_arg_in_current_version(p, row.version, row.name, &current), row.status);
    if (row.current) {
      EXPECT_STREQ(current, row.current);
    } else {
      EXPECT_EQ(current, nullptr);
    }
  }
  const char *current = nullptr;
  EXPECT_EQ(ks_sn_shader_proto_find_arg_in_current_version(nullptr, V75, "first", &current), kSnBad);
  // The prototype's version, and 1024 for no shader.
  _KtShader *s = KiShaderCreate(0x50001, "test mixer");
  KtNat32 version = 0;
  EXPECT_EQ(ks_sn_shader_get_proto_version(s, &version), 0u);
  EXPECT_EQ(version, V76);
  EXPECT_EQ(ks_sn_shader_get_proto_version(nullptr, &version), kSnBad);
  EXPECT_EQ(version, 1024u);
  KiShaderDestroy(s);
}

// An element inside the descriptor that the reader does not take is kept with it and
// written back.
TEST_F(ShaderDescArchiveTest, ElementsTheReaderDoesNotTakeAreWrittenBack) {
  _KtEntity *m = mixer();
  std::string text = text_of(m);
  const std::string extra = "<Shader version=\"84280064\" class=\"&KI_SHADER_CLASS_COLOUR;\" type_name=\"plain\"></Shader>";
  replace(text, "</ShaderDesc>", extra + "</ShaderDesc>");
  std::vector<_KtEntity *> back = read(text);
  ASSERT_EQ(back.size(), 1u) << text;
  EXPECT_NE(desc(back[0])->unknown, nullptr);
  const std::string again = text_of(back[0]);
  EXPECT_NE(again.find("type_name=\"plain\""), std::string::npos) << again;
  for (_KtEntity *x : back) EXPECT_EQ(KiEntityDestroy(x), 0u);
  EXPECT_EQ(KiEntityDestroy(m), 0u);
}

}  // namespace
