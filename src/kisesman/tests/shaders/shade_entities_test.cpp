// The shader table seen from shader instances and entities: argument indices by
// name, the values and candidates an argument lists, a shader printed for entity
// debugging, and the pre-defined repository's shader entity of a prototype kept in
// step with its run-time entry.

#include <cstdio>

#include "ki_fault.hpp"

#include "ki_shader_frame.hpp"
#include "ki_shading.h"
#include "kishaddb.h"
#include "shaders/sn_shade_args.h"
#include "shading_test.h"

namespace {

using namespace sntest;
using namespace ki::shframe;

class ShadeEntitiesTest : public ShadingTest {
 protected:
  _KtShader *stripes() {
    _KtShader *s = KiShaderCreate(0x50001, "test stripes");
    EXPECT_NE(s, nullptr);
    return s;
  }
  // The texts of the debug lines written since the recorder started, in one string.
  static std::string debug_output(const Recorder &r) {
    std::string out;
    for (const Note &n : r.notes)
      if ((n.kind & KI_NOTIFY_KIND_MASK) == KI_NOTIFY_DEBUG) out += n.text;
    return out;
  }
};

TEST_F(ShadeEntitiesTest, ArgumentIndicesAreFoundByNameAmongTheEnabledArguments) {
  _KtShader *s = stripes();
  EXPECT_EQ(ks_sn_shader_get_arg_index(s, "width"), 7011u);
  EXPECT_EQ(ks_sn_shader_get_arg_index(s, "tint"), 7012u);
  EXPECT_EQ(ks_sn_shader_get_arg_index(s, "Tint"), 0u) << "names compare exactly";
  EXPECT_EQ(ks_sn_shader_get_arg_index(s, "size"), 0u);
  EXPECT_EQ(ks_sn_shader_get_arg_index(nullptr, "tint"), 0u);
  EXPECT_EQ(ks_sn_shader_get_arg_index(s, nullptr), 0u);
  // A disabled argument is passed over by name, yet its index still names it.
  sn_shade_table_lookup(7012, 0)->flags |= kShadeDisabled;
  EXPECT_EQ(ks_sn_shader_get_arg_index(s, "tint"), 0u);
  EXPECT_STREQ(ks_sn_shade_get_name(7012), "tint");
  sn_shade_table_lookup(7012, 0)->flags &= static_cast<KtNat16>(~kShadeDisabled);
  KiShaderDestroy(s);

  // A shader whose prototype has no entry has no argument indices.
  ASSERT_EQ(register_shader({.name = "test unlisted", .class_id = 0x50001, .version = 0x07060300u}), 0u);
  _KtShader *unlisted = KiShaderCreate(0x50001, "test unlisted");
  ASSERT_NE(unlisted, nullptr);
  EXPECT_EQ(ks_sn_shader_get_arg_index(unlisted, "width"), 0u);
  KiShaderDestroy(unlisted);
}

void add(KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name, KtNat32 word = 0) {
  KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
  ASSERT_NE(e, nullptr);
  if (kind == kShadeArgEnum || kind == kShadeArgBitfield)
    e->value = ki::data_nat32(word);
  else
    e->word = word;
  ASSERT_EQ(sn_shade_add_entry_to_table(e, false), 0u);
}

TEST_F(ShadeEntitiesTest, ArgumentsListTheValuesTheirPrototypesAllow) {
  constexpr KtNat32 kOneMask[] = {0x5}, kTwoMasks[] = {0x1, 0x4}, kModes[] = {0, 2};
  constexpr KtNat32 V = 0x07060300u;
  const Param params[] = {
      {.name = "one mask", .type = KI_TYPE_BITFIELD, .flags = 0x1, .def = num(0), .version = V, .uid = 49,
       .choices = kOneMask},
      {.name = "two masks", .type = KI_TYPE_BITFIELD, .flags = 0x1, .def = num(0), .version = V, .uid = 50,
       .choices = kTwoMasks},
      {.name = "no mask", .type = KI_TYPE_BITFIELD, .flags = 0x1, .def = num(0), .version = V, .uid = 51},
      {.name = "mode", .type = KI_TYPE_ENUM, .flags = 0x1, .def = num(0), .version = V, .uid = 52, .choices = kModes},
      {.name = "label", .type = KI_TYPE_ENUM, .flags = 0x1, .def = num(0), .version = V, .uid = 53, .choices = kModes},
      {.name = "width", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(1), .version = V, .uid = 54},
  };
  ASSERT_EQ(register_shader({.name = "test bits", .class_id = 0x50001, .version = 0x07060300u, .params = params}), 0u);
  // Bits 0, 0x1, 0x2 and 0x4; modes 0, 1 and 2; two labels given as text.
  add(7100, 0, kShadeEnumType, "bits");
  add(7101, 7100, kShadeEnumValue, "none", 0);
  add(7102, 7100, kShadeEnumValue, "first", 0x1);
  add(7103, 7100, kShadeEnumValue, "second", 0x2);
  add(7104, 7100, kShadeEnumValue, "third", 0x4);
  add(7110, 0, kShadeEnumType, "modes");
  add(7111, 7110, kShadeEnumValue, "zero", 0);
  add(7112, 7110, kShadeEnumValue, "one", 1);
  add(7113, 7110, kShadeEnumValue, "two", 2);
  add(7120, 0, kShadeEnumType, "labels");
  add(7121, 7120, kShadeStringValue, "left");
  add(7122, 7120, kShadeStringValue, "right");
  ASSERT_EQ(sn_shade_order_enums(), 0u);
  add(7020, 1, kShadeShader, "test bits");
  add(7021, 7020, kShadeArgBitfield, "one mask", 7100);
  add(7022, 7020, kShadeArgBitfield, "two masks", 7100);
  add(7023, 7020, kShadeArgBitfield, "no mask", 7102);  // a value names its type too
  add(7024, 7020, kShadeArgEnum, "mode", 7110);
  add(7025, 7020, kShadeArgEnum, "label", 7120);
  add(7026, 7020, 0x103, "width");

  auto listed = [](KtNat32 index) {
    KtNat32 count = 0;
    const KtNat16 *list = nullptr;
    EXPECT_EQ(ks_sn_string_index_get_sub_indices(index, &count, &list, 0), 0u) << index;
    return std::vector<KtNat16>(list, list + count);
  };
  EXPECT_EQ(listed(7021), (std::vector<KtNat16>{7101, 7102, 7104})) << "0 and the bits of the one mask";
  EXPECT_TRUE(listed(7022).empty()) << "two masks";
  EXPECT_TRUE(listed(7023).empty()) << "no constraint";
  EXPECT_EQ(listed(7024), (std::vector<KtNat16>{7111, 7113}));
  EXPECT_EQ(listed(7025), (std::vector<KtNat16>{7121, 7122})) << "text values are all listed";
  EXPECT_EQ(listed(7110), (std::vector<KtNat16>{7111, 7112, 7113})) << "the type itself lists every value";
  EXPECT_EQ(listed(7112), (std::vector<KtNat16>{7111, 7112, 7113})) << "a value lists its type's";
  // A disabled value is left out of every list.
  sn_shade_table_lookup(7113, 0)->flags |= kShadeDisabled;
  EXPECT_EQ(listed(7024), (std::vector<KtNat16>{7111}));
  // Other arguments list candidate shaders, which only shader-valued ones have.
  EXPECT_EQ(ks_sn_string_index_get_sub_indices(7026, nullptr, nullptr, 0), 0x20000012u);
}

TEST_F(ShadeEntitiesTest, DebuggingPrintsTheShaderWithItsVisibleArguments) {
  _KtShader *s = stripes();
  const std::string klass = ks_sn_shade_get_string(1), name = ks_sn_shade_get_string(7010);
  const std::string width = ks_sn_shade_get_string(7011), tint = ks_sn_shade_get_string(7012);
  char header[160], first[64], second[64];
  auto expect = [&](KtNat32 flags, const std::string &text) {
    Recorder r;
    EXPECT_EQ(ks_sn_shader_debug("", s, flags), 0u) << std::hex << flags;
    EXPECT_EQ(debug_output(r), text) << std::hex << flags;
  };
  std::snprintf(header, sizeof header, "Shader (0x%p) Class: \"%s\" Name: %s Args: %d\n", static_cast<void *>(s),
                klass.c_str(), name.c_str(), 2);
  // The arguments in the order of the entry's list.
  std::snprintf(first, sizeof first, "   %2d: %16s \n", 0, tint.c_str());
  std::snprintf(second, sizeof second, "   %2d: %16s \n", 1, width.c_str());
  expect(0, "");
  expect(0x1000000, "\"" + klass + ":" + name + "\"");
  expect(0x2000000, std::string(header) + first + second);
  expect(0x3000000, "\"" + klass + ":" + name + "\"" + header + first + second);

  // Hidden and disabled arguments are not shown, nor counted.
  sn_shade_table_lookup(7012, 0)->flags |= kShadeHidden;
  std::snprintf(header, sizeof header, "Shader (0x%p) Class: \"%s\" Name: %s Args: %d\n", static_cast<void *>(s),
                klass.c_str(), name.c_str(), 1);
  std::snprintf(first, sizeof first, "   %2d: %16s \n", 0, width.c_str());
  expect(0x2000000, std::string(header) + first);
  sn_shade_table_lookup(7011, 0)->flags |= kShadeDisabled;
  std::snprintf(header, sizeof header, "Shader (0x%p) Class: \"%s\" Name: %s Args: %d\n", static_cast<void *>(s),
                klass.c_str(), name.c_str(), 0);
  expect(0x2000000, header);
  sn_shade_table_lookup(7012, 0)->flags &= static_cast<KtNat16>(~kShadeHidden);
  sn_shade_table_lookup(7011, 0)->flags &= static_cast<KtNat16>(~kShadeDisabled);
  KiShaderDestroy(s);

  // No shader prints "NULL"; a shader without entry is refused and prints nothing.
  {
    Recorder r;
    EXPECT_EQ(ks_sn_shader_debug("", nullptr, 0x3000000), 0u);
    EXPECT_EQ(debug_output(r), "NULL\n");
  }
  ASSERT_EQ(register_shader({.name = "test unlisted", .class_id = 0x50001, .version = 0x07060300u}), 0u);
  _KtShader *unlisted = KiShaderCreate(0x50001, "test unlisted");
  ASSERT_NE(unlisted, nullptr);
  Recorder r;
  EXPECT_EQ(ks_sn_shader_debug("", unlisted, 0x3000000), 0x20000012u);
  EXPECT_EQ(debug_output(r), "");
  KiShaderDestroy(unlisted);
}

// The pre-defined owner as the current user while it lives, as while the start loads
// the pre-defined archive.
struct AsPreDefinedOwner {
  AsPreDefinedOwner() : c(ks_sn_appl()), word(c->current_user_word), user(c->current_user), group(c->current_group) {
    c->current_user_word = 0x800002u;
    c->current_user = c->current_group = 2;
  }
  ~AsPreDefinedOwner() {
    c->current_user_word = word;
    c->current_user = user;
    c->current_group = group;
  }
  KtApplContext *c;
  KtNat32 word, user, group;
};

// A pre-defined archive of the application context for the test's lifetime: a root
// with the repository of shader entities (or a directory of another name) and a
// further directory.
struct PreDefinedArchive {
  explicit PreDefinedArchive(bool repository_named = true) {
    AsPreDefinedOwner owner;
    const char *repository = ks_sn_messages_get_std_name(3100 + KI_ENTITY_TYPE_SHADER);
    root = KiEntityCreateDirectory("Pre-defined", KI_MASK_ALL_ENTITIES);
    shaders = KiEntityCreateDirectory(repository && repository_named ? repository : "Other", KI_MASK_ALL_ENTITIES);
    mine = KiEntityCreateDirectory("Mine", KI_MASK_ALL_ENTITIES);
    EXPECT_EQ(ks_sn_entity_exchange(shaders, root, nullptr, 0x30000), 0u);
    EXPECT_EQ(ks_sn_entity_exchange(mine, root, nullptr, 0x30000), 0u);
    ks_sn_appl()->pre_defined_archive = root;
  }
  ~PreDefinedArchive() {
    AsPreDefinedOwner owner;
    ks_sn_appl()->pre_defined_archive = nullptr;
    EXPECT_EQ(ks_sn_entity_destroy(root, 1), 0u);
  }
  _KtEntity *root, *shaders, *mine;
};

_KtEntity *first_child(_KtEntity *directory) {
  return static_cast<KtDirectory *>(directory->item->data)->first_child;
}

KtNat32 shader_index_of(_KtEntity *e) {
  _data v = ki::data_none();
  return ks_sn_entity_get_variable(e, KI_ENTITY_VAR_SHADER_INDEX, &v) == 0 ? v.value.nat32 : 0;
}

TEST_F(ShadeEntitiesTest, ThePreDefinedRepositoryKeepsOneShaderEntityOfThePrototypesEntry) {
  constexpr Param kDotParams[] = {
      {.name = "radius", .type = KI_TYPE_FLOAT, .flags = 0x1, .def = num(0.1), .version = 0x07060300u, .uid = 49}};
  ASSERT_EQ(register_shader({.name = "test dots", .class_id = 0x50001, .version = 0x07060300u, .params = kDotParams}),
            0u);
  KtShaderProto *dots = KiShaderPrototypeFindFromName(0x50001, "test dots");
  ASSERT_NE(dots, nullptr);
  PreDefinedArchive archive;
  const KtNat32 word = ks_sn_appl()->current_user_word;

  // Added: a shader entity named after the prototype goes into the repository of its
  // type.
  ASSERT_EQ(KsShaderTableModify(dots, 0x1), 0u);
  const char *path[] = {"colour", "test dots"};
  const KtNat32 first = ks_sn_shade_get_index(2, path);
  ASSERT_NE(first, 0u);
  ASSERT_EQ(children(archive.shaders), std::vector<std::string>{"Test Dots"});
  _KtEntity *made = first_child(archive.shaders);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(shader_index_of(made), first);
  EXPECT_EQ(ks_sn_appl()->current_user_word, word) << "the owner comes back";

  // Moved elsewhere, beside an entity of the same name holding another shader: a
  // replacement takes the old entity's place and leaves the other alone.
  _KtEntity *namesake = nullptr;
  {
    AsPreDefinedOwner owner;
    ASSERT_EQ(ks_sn_entity_exchange(made, archive.mine, nullptr, 0x30000), 0u);
    namesake = KiEntityCreateShader("Test Dots", KiShaderCreate(0x50001, "test stripes"));
    ASSERT_NE(namesake, nullptr);
    ASSERT_EQ(ks_sn_entity_exchange(namesake, archive.shaders, nullptr, 0x30000), 0u);
  }
  ASSERT_EQ(KsShaderTableModify(dots, 0x3), 0u);
  const KtNat32 second = ks_sn_shade_get_index(2, path);
  EXPECT_GT(second, first);
  ASSERT_EQ(children(archive.mine), std::vector<std::string>{"Test Dots"});
  EXPECT_EQ(shader_index_of(first_child(archive.mine)), second);
  ASSERT_EQ(children(archive.shaders), std::vector<std::string>{"Test Dots"});
  EXPECT_EQ(first_child(archive.shaders), namesake);
  EXPECT_EQ(shader_index_of(namesake), 7010u);

  // Disabling alone leaves no entry, so the repository is not touched.
  ASSERT_EQ(KsShaderTableModify(dots, 0x2), 0u);
  EXPECT_EQ(children(archive.mine), std::vector<std::string>{"Test Dots"});
  EXPECT_EQ(ks_sn_appl()->current_user_word, word);
}

TEST_F(ShadeEntitiesTest, WithoutARepositoryTheNewShaderEntityGoesAgain) {
  ASSERT_EQ(register_shader({.name = "test dots", .class_id = 0x50001, .version = 0x07060300u}), 0u);
  KtShaderProto *dots = KiShaderPrototypeFindFromName(0x50001, "test dots");
  PreDefinedArchive archive(false);
  ASSERT_EQ(KsShaderTableModify(dots, 0x1), 0u);
  const char *path[] = {"colour", "test dots"};
  EXPECT_NE(ks_sn_shade_get_index(2, path), 0u);
  EXPECT_EQ(children(archive.root), (std::vector<std::string>{"Mine", "Other"}));
  EXPECT_TRUE(children(archive.shaders).empty());
  EXPECT_TRUE(children(archive.mine).empty());
}

// Every failing allocation of an addition or a replacement leaves at most one entity
// of the prototype in the repository, holding one of its entries (the current one
// unless the change could not follow), and the owner back as it was.
TEST_F(ShadeEntitiesTest, TheRepositoryFollowsTheTableThroughEachFailingAllocation) {
  ASSERT_EQ(register_shader({.name = "test dots", .class_id = 0x50001, .version = 0x07060300u}), 0u);
  KtShaderProto *dots = KiShaderPrototypeFindFromName(0x50001, "test dots");
  PreDefinedArchive archive;
  const KtNat32 word = ks_sn_appl()->current_user_word;
  const char *path[] = {"colour", "test dots"};
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    const KtNat32 before = ks_sn_shade_get_index(2, path);
    const KtStatus st = KsShaderTableModify(dots, before ? 0x3 : 0x1);
    const KtNat32 now = ks_sn_shade_get_index(2, path);
    EXPECT_EQ(now == before, KI_FAILED(st)) << std::hex << st;
    const std::vector<std::string> held = children(archive.shaders);
    EXPECT_LE(held.size(), 1u);
    if (!held.empty()) {
      EXPECT_STREQ(ks_sn_shade_get_name(shader_index_of(first_child(archive.shaders))), "test dots");
    }
    EXPECT_EQ(ks_sn_appl()->current_user_word, word);
  });
  EXPECT_GT(runs, 0u);
  // Once nothing fails, the repository follows again.
  ASSERT_EQ(KsShaderTableModify(dots, 0x3), 0u);
  ASSERT_EQ(children(archive.shaders).size(), 1u);
  EXPECT_EQ(shader_index_of(first_child(archive.shaders)), ks_sn_shade_get_index(2, path));
}

}  // namespace
