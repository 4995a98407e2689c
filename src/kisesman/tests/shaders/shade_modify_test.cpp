// Run-time changes of the shader table from shader prototypes.

#include "ki_param.h"
#include "ki_shader_frame.hpp"
#include "kishaddb.h"
#include "ki_sesman.h"
#include "shaders/sn_shade_args.h"
#include "sn_test.h"
#include "sn_entities.h"

namespace {

using namespace sntest;

struct DatabaseKernel : kitest::KernelUp {
  DatabaseKernel() {
    KiInstallModule(KiEntryMemory);
    start_status = KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    start_status |= KiSystemStart();
  }
  KtStatus start_status;
};

KtShaderProto *define(KtNat32 class_id, const char *name, const std::vector<std::pair<const char *, KtType>> &args) {
  KtHistory *names = KiHistoryCreate();
  auto *r = static_cast<KtShaderNameRecord *>(KiAllocate(sizeof(KtShaderNameRecord)));
  KiHistoryElementInitialise(r, 1, KsStringNew(name), 1);
  KiHistoryAddElement(names, r);
  KtCollection *parameters = nullptr;
  if (!args.empty()) {
    parameters = KiCollectionCreate("parameters");
    KtNat32 uid = 1;
    for (const auto &[arg, type] : args) {
      _data none = ki::data_none();
      none.type = type;
      KtParamDef *d = nullptr;
      EXPECT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, type, 0, arg, &none, 1, uid++, &d), 0u) << arg;
      KiCollectionAddElement(parameters, d);
    }
  }
  EXPECT_EQ(KiShaderPrototypeCommit(KiShaderPrototypeCreate(class_id, names, parameters, nullptr, nullptr)), 0u) << name;
  return KiShaderPrototypeFindFromName(class_id, name);
}

struct Change {
  KtNat32 old_index = 0, new_index = 0;
  int count = 0;
  std::string text;
};
Change g_change;

KtInt32 changes(_KtEntity *, KtNat32 kind, KtNat32 message, const char *text, _data *, va_list args) {
  if (message != 57 || kind != KI_NOTIFY_INFORMATION) return 0;
  g_change.text = text ? text : "";
  va_arg(args, void *);
  va_arg(args, const char *);
  g_change.old_index = va_arg(args, KtNat32);
  g_change.new_index = va_arg(args, KtNat32);
  ++g_change.count;
  return 0;
}

class ShadeModifyTest : public ::testing::Test {
 protected:
  DatabaseKernel kernel;
  Units units;
  void SetUp() override {
    ASSERT_EQ(kernel.start_status, 0u);
    g_change = Change{};
    ks_sn_notify_set_handler(nullptr, changes);
    KtSnShadeEntry *c = sn_shade_new_entry("colour", 1, 0, kShadeClass);
    c->word = 0x50001;
    ASSERT_EQ(sn_shade_add_entry_to_table(c, false), 0u);
  }
  std::vector<std::string> arguments_of(KtNat32 index) {
    std::vector<std::string> out;
    for (KtSnShadeEntry *a = sn_shade_first_entry(sn_shade_table_lookup(index, 0), kShadeArgBit); a;
         a = sn_shade_next_entry(a, kShadeArgBit))
      out.push_back(a->name);
    return out;
  }
};

TEST_F(ShadeModifyTest, AddingDisablingAndReplacing) {
  KtShaderProto *p = define(0x50001, "speckle", {{"size", KI_TYPE_FLOAT}, {"tint", KI_TYPE_COLOUR}, {"map", KI_TYPE_STRING}});
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KsShaderTableModify(p, 0x1), 0u);
  EXPECT_EQ(g_change.old_index, 0u);
  EXPECT_EQ(g_change.new_index, 8192u);
  EXPECT_EQ(ks_sn_shader_index_get_class(8192), 0x50001u);
  EXPECT_EQ(arguments_of(8192), (std::vector<std::string>{"size", "tint", "map"}));
  EXPECT_EQ(sn_shade_table_lookup(8193, 0)->kind, 0x103u);
  EXPECT_EQ(sn_shade_table_lookup(8195, 0)->kind, 0x18Au);  // strings are file names
  EXPECT_EQ(KsShaderTableModify(p, 0x1), 0x20000012u);    // already there
  ASSERT_EQ(KsShaderTableModify(p, 0x3), 0u);
  EXPECT_EQ(g_change.old_index, 8192u);
  EXPECT_EQ(g_change.new_index, 8196u);
  EXPECT_TRUE(sn_shade_table_lookup(8192, 0)->flags & kShadeDisabled);
  const char *path[] = {"colour", "speckle"};
  EXPECT_EQ(ks_sn_shade_get_index(2, path), 8196u);
  // Flags without add or disable, disabling what is not there, no prototype.
  KtShaderProto *other = define(0x50001, "other", {});
  EXPECT_EQ(KsShaderTableModify(other, 0x2), 0x20000012u);
  EXPECT_EQ(KsShaderTableModify(other, 0x4), 0x20000012u);
  EXPECT_EQ(KsShaderTableModify(nullptr, 0x1), 0x20000012u);
  EXPECT_EQ(g_change.count, 2);
  ASSERT_EQ(KsShaderTableModify(p, 0x2), 0u);  // disable alone
  EXPECT_EQ(ks_sn_shade_get_index(2, path), 0u);
}

// The change reaches the application in the words of the system's own message file.
TEST_F(ShadeModifyTest, TheChangeIsToldWithItsNameAndIndices) {
  Folder data;
  ASSERT_EQ(load_messages(data, shipped_messages()), 0u);
  KtShaderProto *p = define(0x50001, "speckle", {{"size", KI_TYPE_FLOAT}});
  ASSERT_EQ(KsShaderTableModify(p, 0x1), 0u);
  EXPECT_EQ(g_change.text, "Shader \"speckle\" changed: index 0 -> 8192\n");
  ASSERT_EQ(KsShaderTableModify(p, 0x3), 0u);
  EXPECT_EQ(g_change.text, "Shader \"speckle\" changed: index 8192 -> 8194\n");
}

// A prototype's entries take their display names and help texts from the prototype
// and its parameters, in the session's locale or else in none; an enum type made for
// an argument is shown as the argument, its values by their names.
TEST_F(ShadeModifyTest, NewEntriesAreNamedAsThePrototypeNamesThemInTheSessionsLocale) {
  using namespace ki::shframe;
  static constexpr KtNat32 kModes[] = {0, 1};
  static constexpr const char *kModeNames[] = {"slow", "fast"};
  static constexpr Param kParams[] = {
      {.name = "size", .type = KI_TYPE_FLOAT, .flags = 0x1, .version = 1, .uid = 1},
      {.name = "mode", .type = KI_TYPE_ENUM, .flags = 0x1, .def = num(0), .version = 1, .uid = 2, .choices = kModes,
       .value_names = kModeNames},
  };
  ASSERT_EQ(register_shader({.name = "speckle", .class_id = 0x50001, .version = 1, .params = kParams}), 0u);
  ASSERT_EQ(register_shader({.name = "dapple", .class_id = 0x50001, .version = 1, .params = kParams}), 0u);
  KtShaderProto *p = KiShaderPrototypeFindFromName(0x50001, "speckle");
  ASSERT_NE(p, nullptr);
  const _data french = ki::data_string("francais");
  auto text = [](const char *t) { return ki::data_string(t); };
  _data v = text("Moucheture");
  ASSERT_EQ(KiShaderPrototypeSetArg(p, "KSD:locale name", &french, &v), 0u);
  v = text("Des points");
  ASSERT_EQ(KiShaderPrototypeSetArg(p, "KSD:help string", &french, &v), 0u);
  v = text("Taille");
  ASSERT_EQ(KiParameterSetArg(KiShaderArgFindFromName(p, "size"), "KSD:locale name", &french, &v), 0u);
  v = text("Allure");
  ASSERT_EQ(KiParameterSetArg(KiShaderArgFindFromName(p, "mode"), "KSD:locale name", &french, &v), 0u);
  ASSERT_EQ(ks_sn_appl_set_locale("francais"), 0u);

  ASSERT_EQ(KsShaderTableModify(p, 0x1), 0u);
  const KtNat32 s = g_change.new_index;
  EXPECT_STREQ(ks_sn_shade_get_string(s), "Moucheture");
  EXPECT_STREQ(ks_sn_shade_get_help_string(s), "Des points");
  EXPECT_STREQ(ks_sn_shade_get_string(s + 1), "Taille");
  EXPECT_EQ(ks_sn_shade_get_help_string(s + 1), nullptr);
  EXPECT_STREQ(ks_sn_shade_get_string(s + 2), "Allure");
  const KtSnShadeEntry *mode = sn_shade_table_lookup(s + 2, 0);
  ASSERT_EQ(mode->value.type, KI_TYPE_ENUM);
  const KtNat32 type = mode->value.value.enumeration;
  EXPECT_STREQ(ks_sn_shade_get_string(type), "Allure");
  std::vector<std::string> values;
  for (const KtSnShadeEntry *e = sn_shade_first_entry(sn_shade_table_lookup(type, 0), 0); e; e = sn_shade_next_entry(e, 0))
    values.push_back(ks_sn_shade_get_string(e->index));
  EXPECT_EQ(values, (std::vector<std::string>{"slow", "fast"}));

  // Without texts of the locale: those of no locale (the prototype's is its name).
  ASSERT_EQ(KsShaderTableModify(KiShaderPrototypeFindFromName(0x50001, "dapple"), 0x1), 0u);
  EXPECT_STREQ(ks_sn_shade_get_string(g_change.new_index), "Dapple");
  EXPECT_STREQ(ks_sn_shade_get_string(g_change.new_index + 1), "Size");
}

TEST_F(ShadeModifyTest, APrototypeOfAClassWithoutEntryAddsNothing) {
  KtShaderProto *p = define(0x50002, "shiny", {{"gloss", KI_TYPE_FLOAT}});
  const KtNat32 count = sn_shade_table()->count;
  EXPECT_EQ(KsShaderTableModify(p, 0x1), 0x20000012u);
  EXPECT_EQ(sn_shade_table()->count, count);
  EXPECT_EQ(sn_shade_table()->next_run_time, 8192u);
}

TEST_F(ShadeModifyTest, EnumParametersGetNamedValues) {
  struct Case {
    KtNat32 type;
    std::vector<KtNat32> values;
    std::vector<const char *> names;
    std::vector<std::pair<std::string, KtNat32>> made;
  };
  const Case cases[] = {
      {KI_TYPE_ENUM, {3, 7}, {}, {{"Enum-3", 3}, {"Enum-7", 7}}},
      {KI_TYPE_BITFIELD, {0x5}, {"low", "high"}, {{"low", 0x1}, {"high", 0x4}}},
      {KI_TYPE_BITFIELD, {0x10}, {}, {{"Bit-00000010", 0x10}}},
      {KI_TYPE_INT32, {4}, {}, {{"Value-4", 4}}},
      {KI_TYPE_ENUM, {1, 2}, {"one", "two"}, {{"one", 1}, {"two", 2}}},
  };
  for (const Case &c : cases) {
    KtSnEnumValue out[32];
    const KtNat32 n = sn_shade_enum_values(c.type, static_cast<KtNat32>(c.values.size()), c.values.data(),
                                           static_cast<KtNat32>(c.names.size()), c.names.data(), out);
    ASSERT_EQ(n, c.made.size());
    for (KtNat32 i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].name, c.made[i].first);
      EXPECT_EQ(out[i].value, c.made[i].second);
    }
  }
  std::vector<KtNat32> many(40);
  for (KtNat32 i = 0; i < 40; ++i) many[i] = i;
  KtSnEnumValue out[32];
  EXPECT_EQ(sn_shade_enum_values(KI_TYPE_ENUM, 40, many.data(), 0, nullptr, out), 32u);
}

TEST_F(ShadeModifyTest, CapabilitiesOfIndicesAndIndicesOfCapabilities) {
  // More candidates than a fixed buffer would hold, added in reverse name order.
  constexpr KtNat32 kMarker = 150, kMany = 300;
  std::vector<KtNat32> made;
  for (KtNat32 i = kMany; i-- > 0;) {
    char name[16];
    std::snprintf(name, sizeof name, "tone %03u", i);
    KtShaderProto *p = define(0x50001, name, {});
    ASSERT_EQ(KsShaderPrototypeAddCapability(p, kMarker), 0u);
    ASSERT_EQ(KsShaderTableModify(p, 0x1), 0u) << name;
    made.push_back(g_change.new_index);
  }
  KtShaderProto *hidden = define(0x50001, "tone hidden", {});
  KsShaderPrototypeAddCapability(hidden, kMarker);
  ASSERT_EQ(KsShaderTableModify(hidden, 0x1), 0u);
  sn_shade_table_lookup(g_change.new_index, 0)->flags |= kShadeHidden;
  KtShaderProto *unlisted = define(0x50001, "tone unlisted", {});  // no table entry
  KsShaderPrototypeAddCapability(unlisted, kMarker);
  KtShaderProto *plain = define(0x50001, "plain", {});  // no capability collection
  ASSERT_EQ(KsShaderTableModify(plain, 0x1), 0u);
  const KtNat32 plain_index = g_change.new_index;

  const KtNat32 wanted[] = {0, kMarker};
  KtNat32 count = 0;
  const KtNat16 *list = nullptr;
  ASSERT_EQ(ks_sn_shader_capabilities_get_indices(2, wanted, &count, &list), 0u);
  ASSERT_EQ(count, kMany);
  for (KtNat32 i = 0; i < kMany; ++i) ASSERT_EQ(list[i], made[kMany - 1 - i]) << i;  // "Tone 000" first
  EXPECT_EQ(KiShaderCapabilitiesGetIndices(2, wanted, nullptr, &list), 0x20000012u);

  // The capabilities of one index, found through the shader when the index is 0.
  const KtNat32 *caps = nullptr;
  ASSERT_EQ(ks_sn_shader_get_capabilities(nullptr, made[0], &count, &caps), 0u);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(caps[0], kMarker);
  void *shader = ks_sn_shade_create_shader(0, made[1]);
  ASSERT_NE(shader, nullptr);
  ASSERT_EQ(ks_sn_shader_get_capabilities(shader, 0, &count, &caps), 0u);
  EXPECT_EQ(count, 1u);
  KiShaderDestroy(static_cast<_KtShader *>(shader));
  for (KtNat32 bad : {0u, plain_index, 1u, 60000u})
    EXPECT_EQ(ks_sn_shader_get_capabilities(nullptr, bad, &count, &caps), 0x20000012u) << bad;
  EXPECT_EQ(count, 0u);

  KtInt32 has = -1;
  ASSERT_EQ(ks_sn_shade_prototype_has_capability(unlisted, kMarker, &has), 0u);
  EXPECT_EQ(has, 1);
  ASSERT_EQ(ks_sn_shade_prototype_has_capability(unlisted, kMarker + 1, &has), 0u);
  EXPECT_EQ(has, 0);
  EXPECT_EQ(ks_sn_shade_prototype_has_capability(plain, kMarker, &has), 0x20000012u);
  EXPECT_EQ(ks_sn_shade_prototype_has_capability(nullptr, kMarker, &has), 0x20000012u);
}

TEST_F(ShadeModifyTest, IndexQueriesAnswerTheShadersProperties) {
  KtShaderProto *p = define(0x50001, "layered", {{"base", KI_TYPE_SHADER}, {"weight", KI_TYPE_FLOAT},
                                                 {"hidden one", KI_TYPE_FLOAT}, {"cover", KI_TYPE_INTERFACE}});
  ASSERT_EQ(KsShaderTableModify(p, 0x1), 0u);
  const KtNat32 s = g_change.new_index;
  sn_shade_table_lookup(s + 3, 0)->flags |= kShadeHidden;
  auto list_of = [](const _data &d) {
    std::vector<KtNat32> out;
    for (KtNat32 i = 0; i < d.value.array.count; ++i) out.push_back(static_cast<const KtNat16 *>(d.value.array.elements)[i]);
    return out;
  };
  _data d = ki::data_none();
  ASSERT_EQ(ks_sn_shader_index_query(s, 0x170021, &d), 0u);
  EXPECT_STREQ(d.value.string, "Layered");
  ASSERT_EQ(ks_sn_shader_index_query(s, 0x170022, &d), 0u);
  EXPECT_STREQ(d.value.string, "layered");
  ASSERT_EQ(ks_sn_shader_index_query(s, 0x170024, &d), 0u);
  EXPECT_EQ(d.type, KI_TYPE_ENUM);
  EXPECT_EQ(d.value.enumeration, 0x50001u);
  ASSERT_EQ(ks_sn_shader_index_query(s, 0x170026, &d), 0u);
  EXPECT_EQ(d.value.nat32, 3u);
  ASSERT_EQ(ks_sn_shader_index_query(s, 0x170028, &d), 0u);
  EXPECT_EQ(list_of(d), (std::vector<KtNat32>{s + 1, s + 2, s + 4}));
  ASSERT_EQ(ks_sn_shader_index_query(s, 0x17002D, &d), 0u);
  EXPECT_EQ(list_of(d), (std::vector<KtNat32>{s + 1, s + 4}));
  ASSERT_EQ(ks_sn_shader_index_query(s, 0x170029, &d), 0u);
  EXPECT_EQ(d.value.enumeration, 100u);
  ASSERT_EQ(ks_sn_shader_index_query(777, 0x170025, &d), 0u);  // any index
  EXPECT_EQ(d.value.nat32, 777u);
  EXPECT_EQ(ks_sn_shader_index_query(s, 0x17002B, &d), 0u);
  struct Refused {
    KtNat32 index, key;
  };
  for (const Refused &r : {Refused{s, 0x17002A}, Refused{s, 0x170020}, Refused{s + 1, 0x170022}, Refused{0, 0x170021}})
    EXPECT_EQ(ks_sn_shader_index_query(r.index, r.key, &d), 0x20000012u) << std::hex << r.key;
}

std::vector<std::string> g_diagnostics;
KtInt32 diagnostics(_KtEntity *, KtNat32, KtNat32 message, const char *, _data *, va_list args) {
  if (message == 54) g_diagnostics.push_back(va_arg(args, const char *));
  return 0;
}

bool said(const std::string &text) {
  for (const std::string &d : g_diagnostics)
    if (d.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(ShadeModifyTest, StaleEntriesAreCheckedAgainstTheirPrototypes) {
  define(0x50001, "speckle", {{"size", KI_TYPE_FLOAT}, {"fresh", KI_TYPE_FLOAT}});
  define(0x50001, "rough", {{"tint", KI_TYPE_COLOUR}});
  KtShaderProto *hidden = define(0x50001, "secret", {});
  KiShaderPrototypeHide(hidden);
  ks_sn_notify_set_handler(nullptr, diagnostics);
  g_diagnostics.clear();
  auto add = [](KtNat32 index, KtNat32 parent, KtNat16 kind, const char *name) {
    KtSnShadeEntry *e = sn_shade_new_entry(name, index, parent, kind);
    EXPECT_EQ(sn_shade_add_entry_to_table(e, false), 0u) << name;
    return e;
  };
  KtSnShadeEntry *c = sn_shade_table_lookup(1, 0);
  c->flags |= kShadeStale;
  KtSnShadeEntry *s = add(100, 1, kShadeShader, "speckle");
  KtSnShadeEntry *size = add(101, 100, 0x103, "size");
  KtSnShadeEntry *gone = add(102, 100, 0x103, "gone");
  KtSnShadeEntry *rough = add(110, 1, kShadeShader, "rough");
  KtSnShadeEntry *tint = add(111, 110, 0x103, "tint");  // the prototype's is a colour
  KtSnShadeEntry *missing = add(104, 1, kShadeShader, "missing");
  KtSnShadeEntry *secret = add(105, 1, kShadeShader, "secret");
  ASSERT_EQ(s->flags & kShadeStale, kShadeStale);

  // The class listing: a prototype the database lacks is disabled, a hidden one hidden.
  KtNat32 count = 0;
  const KtNat16 *list = nullptr;
  ASSERT_EQ(ks_sn_shade_get_prototypes(0x50001, 100, nullptr, &count, &list), 0u);
  EXPECT_EQ(c->flags & kShadeStale, 0u);
  EXPECT_EQ(missing->flags & (kShadeInvalid | kShadeDisabled), kShadeInvalid | kShadeDisabled);
  EXPECT_TRUE(secret->flags & kShadeHidden);
  EXPECT_EQ(count, 2u);

  // The class of a stale shader brings it up to date first: an argument the
  // prototype no longer has is a warning, a wrong type an error that costs the class.
  EXPECT_EQ(ks_sn_shader_index_get_class(100), 0x50001u);
  EXPECT_EQ(s->flags & kShadeStale, 0u);
  EXPECT_EQ(size->flags & kShadeDisabled, 0u);
  EXPECT_TRUE(gone->flags & kShadeDisabled);
  EXPECT_TRUE(said("Arg = \"gone\"\n   Obsolete argument"));
  EXPECT_FALSE(said("New argument")) << "only the compiler's check reports new arguments";
  EXPECT_EQ(ks_sn_shader_index_get_class(110), 0u);
  EXPECT_TRUE(said("Arg = \"tint\"\n   Incorrect type"));
  EXPECT_TRUE(tint->flags & kShadeDisabled);
  EXPECT_EQ(rough->flags & (kShadeInvalid | kShadeDisabled), kShadeInvalid | kShadeDisabled);

  // The compiler's check names what the prototype has beyond the entry.
  g_diagnostics.clear();
  _KtShader *instance = KiShaderCreate(0x50001, "speckle");
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(sn_shade_check_shader(s, instance, true), 0u);
  EXPECT_TRUE(said("Arg = \"fresh\"\n   New argument"));
  KiShaderDestroy(instance);

  // A stale shader whose prototype is gone has no class and is disabled.
  KtSnShadeEntry *ghost = add(106, 1, kShadeShader, "ghost");
  EXPECT_EQ(ks_sn_shader_index_get_class(106), 0u);
  EXPECT_EQ(ghost->flags & (kShadeInvalid | kShadeDisabled), kShadeInvalid | kShadeDisabled);
}

TEST(ShadeArgumentTypes, KindsMatchTheirValueTypes) {
  struct Case {
    KtNat16 kind;
    KtNat32 type;
    bool same;
  };
  const Case cases[] = {
      {0x103, KI_TYPE_FLOAT, true},   {0x103, KI_TYPE_DOUBLE, false}, {0x18A, KI_TYPE_STRING, true},
      {0x134, KI_TYPE_SHADER, true},  {0x13E, KI_TYPE_INTERFACE, true}, {0x13A, KI_TYPE_POINTER, true},
      {0x13A, 58, true},              {0x10B, 55, true},              {0x305, KI_TYPE_ENUM, true},
      {0x305, KI_TYPE_STRING, true},  {0x305, 53, true},              {0x327, KI_TYPE_BITFIELD, true},
      {0x327, KI_TYPE_STRING, false}, {0x107, KI_TYPE_VECTOR, false},
  };
  for (const Case &c : cases) EXPECT_EQ(sn_shade_same_arg_types(c.kind, c.type), c.same) << std::hex << c.kind << " " << c.type;
}

KtStatus emission_copy() { return 0; }
KtStatus emission_destroy() { return 0; }

TEST_F(ShadeModifyTest, TheEmissionSetFunctionsComeWithThePhysicalLights) {
  KtSnShadeTable *t = sn_shade_table();
  ASSERT_EQ(ks_sn_shade_update(), 0u);
  EXPECT_EQ(t->emission_copy, nullptr);
  kitest::FakeModule &lights = kitest::make_fake(76, "kiphoto");
  lights.callbacks[0x4C0011u] = ki::as_func(emission_copy);
  lights.callbacks[0x4C000Cu] = ki::as_func(emission_destroy);
  KiInstallModule(lights.entry());
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(ks_sn_shade_update(), 0u);
  EXPECT_EQ(t->emission_copy, ki::as_func(emission_copy));
  EXPECT_EQ(t->emission_destroy, ki::as_func(emission_destroy));
}

}  // namespace
