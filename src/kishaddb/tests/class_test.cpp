// Shader classes: the table and its slots, class creation, look-up by name, the
// name lists, all prototypes, and capability candidates.

#include <algorithm>
#include <set>

#include "db_test.h"

namespace {

using dbtest::DbTest;
using dbtest::define;

// Elements are read as prototypes in insertion order, so a comparison with the result checks the
// order as well as the contents. A null collection gives an empty list, which lets a test pass on
// whatever a refused call left.
std::vector<std::string> names_of(KtCollection *c) {
  std::vector<std::string> out;
  KtNat32 n = 0;
  if (!c) return out;
  KiCollectionGetCount(c, KI_COLLECTION_INDEX_INSERTION, &n);
  for (KtNat32 i = 0; i < n; ++i) {
    void *e = nullptr;
    KiCollectionGetElement(c, KI_COLLECTION_INDEX_INSERTION, i, &e);
    out.emplace_back(static_cast<KtShaderProto *>(e)->header.name);
  }
  return out;
}

// The names are copied into strings before the collection is destroyed. Destroying it leaves the
// prototypes registered, since later calls in the same test list them again.
std::vector<std::string> candidates(std::vector<KtNat32> list) {
  KtCollection *c = nullptr;
  EXPECT_EQ(KsShaderCapabilitiesGetCandidates(list.data(), static_cast<KtNat32>(list.size()), &c), 0u);
  auto out = names_of(c);
  KsShaderProtoListDestroy(c);
  return out;
}

TEST_F(DbTest, TheShadingClassesSitInTheirSlotsAndTheInterfaceClassAfterThem) {
  const char *expected[] = {"colour", "reflectance", "transparency", "displacement", "texture space",
                            "foreground", "background", "light", "reflectance use", "filter",
                            "all", "tone", "dictionary", "pipeline", "vertex"};
  // Fifteen shading classes and the interface class make sixteen.
  ASSERT_EQ(KsShaderClassGetClassesCount(), 16u);
  for (KtNat32 i = 0; i < 15; ++i) {
    // Slot i holds id 0x50001 + i, so slot 14 is 0x5000F, "vertex".
    EXPECT_EQ(KsShaderClassGetByIndex(i), 0x50001u + i);
    EXPECT_STREQ(KsShaderClassGetName(0x50001u + i), expected[i]);
  }
  EXPECT_EQ(KsShaderClassGetByIndex(15), KI_SHADER_CLASS_INTERFACE);
  EXPECT_STREQ(KsShaderClassGetName(KI_SHADER_CLASS_INTERFACE), "interface");
  EXPECT_EQ(KsShaderClassGetByIndex(16), 0u) << "the count as index";
  // 0x50010 is the id just after the last shading class. It has no name, although slot 15 is in
  // use.
  EXPECT_EQ(KsShaderClassGetName(0x5000F + 1), nullptr);
  // Capability numbers name classes.
  const KtNat32 by_capability[] = {0x50001, 0x50002, 0x50003, 0x50004, 0x50005, 0x50006, 0x50007, 0x50008, 0x50009,
                                   0x5000A, 0x5000B, 0x5000C, 0x5000D, 0x5000E, 0x5000F};
  for (KtNat32 c = 0; c < 15; ++c) {
    // The assertion has to stop the test on null, because the next line reads through the pointer.
    ASSERT_NE(ks_db_shader_class_get_by_capability(c), nullptr) << c;
    EXPECT_EQ(ks_db_shader_class_get_by_capability(c)->id, by_capability[c]) << c;
  }
  EXPECT_EQ(ks_db_shader_class_get_by_capability(15), nullptr) << "postprocess is not made yet";
  // Capability numbers are not slot numbers: the interface class sits in slot 15 but answers to
  // capability 16. Number 15 has no class until the postprocess class is created below.
  EXPECT_EQ(ks_db_shader_class_get_by_capability(16)->id, KI_SHADER_CLASS_INTERFACE);
  EXPECT_EQ(KiShaderClassCreate(KI_SHADER_CLASS_POSTPROCESS, "postprocess"), 0u);
  EXPECT_EQ(ks_db_shader_class_get_by_capability(15)->id, KI_SHADER_CLASS_POSTPROCESS);
  EXPECT_EQ(ks_db_shader_class_get_by_capability(18), nullptr);
}

TEST_F(DbTest, ClassCreationFillsTheAddedSlots) {
  // The first added class takes slot 16, directly after the interface class. The id decides
  // whether a class exists already, so the same call made again is refused.
  EXPECT_EQ(KiShaderClassCreate(0x440001, "postprocess"), 0u);
  EXPECT_EQ(KiShaderClassCreate(0x440001, "postprocess"), 0x12u) << "exists";
  EXPECT_EQ(KiShaderClassCreate(KI_SHADER_CLASS_COLOUR, "colour"), 0x12u);
  EXPECT_EQ(KiShaderClassCreate(0x50010, "beyond"), 0x12u) << "module 5 has fifteen slots";
  // Sixteen classes from the start, one added above and these eight fill the table at 25. The next
  // creation fails with a status of its own, not 0x12, and leaves the count as it was.
  for (KtNat32 i = 0; i < 8; ++i) EXPECT_EQ(KiShaderClassCreate(0x700001 + i, "extra"), 0u) << i;
  EXPECT_EQ(KsShaderClassGetClassesCount(), 25u);
  EXPECT_EQ(KiShaderClassCreate(0x7000FF, "one too many"), 0x20000006u);
  EXPECT_EQ(KsShaderClassGetClassesCount(), 25u);
  EXPECT_EQ(KsShaderClassGetByIndex(16), 0x440001u);
  // The eight ids start at slot 17, so the last of them, 0x700001 + 7, is in slot 24.
  EXPECT_EQ(KsShaderClassGetByIndex(24), 0x700008u);
  // Prototypes of an added class.
  ASSERT_NE(define(0x700003, "extra shader"), nullptr);
  EXPECT_EQ(KsShaderExists(0x700003, "extra shader"), 1u);
}

TEST_F(DbTest, FindByNameReportsWhatIsMissing) {
  kitest::DiagnosticCapture diags;
  // Each of the four failing look-ups has its own cause: no name, an unknown class, a class
  // without prototypes, and a name the class does not hold. The rows below follow the order of
  // these calls.
  EXPECT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, nullptr), nullptr);
  EXPECT_EQ(KiShaderPrototypeFindFromName(0x123456, "x"), nullptr);
  EXPECT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "x"), nullptr);
  // With one prototype in the class, the same kind of miss is reported as 1235 and no longer as
  // 1234.
  define(KI_SHADER_CLASS_LIGHT, "spot");
  EXPECT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "sun"), nullptr);
  // A zero nat means that the row expects no numeric argument. This works because the class ids
  // expected here are not zero.
  struct Row {
    KtNat32 number;
    std::vector<std::string> strings;
    KtNat32 nat;
  };
  const Row rows[] = {{1236, {}, KI_SHADER_CLASS_COLOUR},
                      {1233, {}, 0x123456},
                      {1234, {"light"}, 0},
                      {1235, {"sun", "light"}, 0}};
  // The count is asserted first because the loop indexes the captured diagnostics without a check.
  ASSERT_EQ(diags.all().size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const auto &d = diags.all()[i];
    EXPECT_EQ(d.number, rows[i].number);
    EXPECT_EQ(d.status, 0x12u);
    EXPECT_EQ(d.module, 155u);
    EXPECT_EQ(d.strings, rows[i].strings) << rows[i].number;
    if (rows[i].nat) {
      ASSERT_EQ(d.args.size(), 1u);
      EXPECT_EQ(d.args[0].type, static_cast<KtType>(KI_TYPE_NAT32));
      EXPECT_EQ(d.args[0].value.nat32, rows[i].nat);
    }
  }
  EXPECT_NE(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_LIGHT, "spot"), nullptr);
}

TEST_F(DbTest, NameListsLeaveHiddenPrototypesOutAndFollowRegistration) {
  KtShaderProto *a = define(KI_SHADER_CLASS_COLOUR, "a");
  define(KI_SHADER_CLASS_COLOUR, "b");
  KtNat32 count = 0;
  const char **names = nullptr;
  ASSERT_EQ(KiShaderGetPrototypes(KI_SHADER_CLASS_COLOUR, &count, &names), 0u);
  EXPECT_EQ(count, 2u);
  // Equal addresses show that the second call handed out the same array. Only the address is kept
  // for the comparison; the array is not read through it after the next registration.
  const char **first = names;
  ASSERT_EQ(KiShaderGetPrototypes(KI_SHADER_CLASS_COLOUR, &count, &names), 0u);
  EXPECT_EQ(names, first) << "cached";
  // Registering drops the list: the next one has the new prototype.
  define(KI_SHADER_CLASS_COLOUR, "c");
  KiShaderGetPrototypes(KI_SHADER_CLASS_COLOUR, &count, &names);
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(names[2], "c");
  // Hidden: out of the list and the candidates, but found and listed in full.
  KiShaderPrototypeHide(a);
  KiShaderGetPrototypes(KI_SHADER_CLASS_COLOUR, &count, &names);
  ASSERT_EQ(count, 2u);
  // The entries after a hidden prototype move up, so "b" goes from index 1 to index 0.
  EXPECT_STREQ(names[0], "b");
  EXPECT_EQ(KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "a"), a);
  KtShaderProto **all = nullptr;
  KtNat32 n = 0;
  ASSERT_EQ(KsShaderGetAllPrototypes(KI_SHADER_CLASS_COLOUR, &all, &n), 0u);
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(all[0], a);
  // This array belongs to the caller and is freed here, unlike the cached name list above, which
  // the test leaves alone.
  KiDeallocate(all);
  EXPECT_EQ(candidates({0}), (std::vector<std::string>{"b", "c"}));
  // Classes without prototypes, unknown classes, bad outputs.
  EXPECT_EQ(KiShaderGetPrototypes(KI_SHADER_CLASS_TONE, &count, &names), 0u);
  // Both outputs still hold the values of the colour class, so zero and null show that an empty
  // class overwrites them.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(names, nullptr);
  EXPECT_EQ(KsShaderGetAllPrototypes(KI_SHADER_CLASS_TONE, &all, &n), 0u);
  EXPECT_EQ(all, nullptr);
  kitest::DiagnosticCapture diags;
  EXPECT_EQ(KiShaderGetPrototypes(0x123456, &count, &names), 0x12u);
  auto d = diags.numbered(230);
  ASSERT_EQ(d.size(), 1u);
  // The class id is reported here as a signed number, while the look-up by name reports it as
  // KI_TYPE_NAT32.
  EXPECT_EQ(d[0].args[0].type, static_cast<KtType>(KI_TYPE_INT32));
  EXPECT_EQ(KsShaderGetAllPrototypes(0x123456, &all, &n), 0x12u);
  EXPECT_EQ(KsShaderGetAllPrototypes(KI_SHADER_CLASS_COLOUR, nullptr, &n), 0x12u);
}

TEST_F(DbTest, CandidatesByCapability) {
  // define has already committed the prototype when the capabilities are added, so the candidate
  // search has to see markers that were set after registration.
  auto with = [](KtNat32 cls, const char *name, std::vector<KtNat32> caps) {
    KtShaderProto *p = define(cls, name);
    for (KtNat32 c : caps) KsShaderPrototypeAddCapability(p, c);
    return p;
  };
  with(KI_SHADER_CLASS_INTERFACE, "render fast", {100});
  with(KI_SHADER_CLASS_INTERFACE, "render slow", {100, 101});
  with(KI_SHADER_CLASS_INTERFACE, "plain interface", {});
  // It carries marker 100 like the two visible ones, so its absence from the lists below can only
  // come from being hidden.
  KtShaderProto *hidden = with(KI_SHADER_CLASS_INTERFACE, "render hidden", {100});
  KiShaderPrototypeHide(hidden);
  with(KI_SHADER_CLASS_COLOUR, "marked colour", {100});
  with(KI_SHADER_CLASS_COLOUR, "colour", {});
  with(KI_SHADER_CLASS_BACKGROUND, "sky", {250});

  using V = std::vector<std::string>;
  EXPECT_EQ(candidates({100}), (V{"render fast", "render slow"})) << "a low marker asks the interface class";
  // 16 names the interface class and 100 alone asks that class too, yet each prototype is listed
  // once.
  EXPECT_EQ(candidates({16, 100}), (V{"render fast", "render slow"})) << "not twice";
  // A candidate needs every marker in the list: "render fast" has 100 but not 101.
  EXPECT_EQ(candidates({100, 101}), (V{"render slow"}));
  // Naming class 0 adds the colour class to the search, and marker 100 still filters both classes,
  // so the unmarked "colour" drops out.
  EXPECT_EQ(candidates({0, 100}), (V{"marked colour", "render fast", "render slow"}));
  EXPECT_EQ(candidates({0}), (V{"marked colour", "colour"}));
  EXPECT_EQ(candidates({250}), (V{"sky"})) << "a high marker: every class";
  // The order is that of the class slots, then of registration. The interface prototypes were
  // defined first but come last, because their class is in slot 15.
  EXPECT_EQ(candidates({}), (V{"marked colour", "colour", "sky", "render fast", "render slow", "plain interface"}));
  EXPECT_EQ(candidates({50}), candidates({})) << "numbers 18 to 99 name no class";
  // Too many classes for the table.
  std::vector<KtNat32> many(26, 0);
  KtCollection *c = nullptr;
  EXPECT_EQ(KsShaderCapabilitiesGetCandidates(many.data(), 26, &c), 0x12u);
  EXPECT_EQ(names_of(c).size(), 0u);
  KsShaderProtoListDestroy(c);

  // The candidates of a shader-typed argument come from its constraint.
  KtParamDef *d = nullptr;
  ASSERT_EQ(KiParameterCreate(KI_PARAM_TYPE_LOCAL, KI_TYPE_SHADER, 0, "renderer", nullptr, dbtest::V700, 1, &d), 0u);
  EXPECT_EQ(KsShaderParamGetCandidates(d, 0, &c), 0u);
  EXPECT_EQ(c, nullptr) << "no constraint";
  KtParamConstraint *k = KiParamConstraintCreate(KI_TYPE_SHADER, KI_CONSTRAINT_SHADER);
  // The number list goes to the constraint and the constraint to the definition; the test itself
  // releases only the definition. The three arguments are the count, the list and a null pointer.
  auto *values = static_cast<KtNat32 *>(KiAllocate(sizeof(KtNat32)));
  values[0] = 101;
  _data one = ki::data_nat32(1), list = ki::data_ptr(values), none = ki::data_ptr(nullptr);
  _data *args[] = {&one, &list, &none};
  KiParamConstraintModify(k, args);
  _data kv = ki::data_ptr(k);
  KiParameterOverride(d, KI_PARAM_QUERY_HINT, &kv);
  EXPECT_EQ(KsShaderParamGetCandidates(d, 1, &c), 0u);
  // The constraint holds marker 101, which only "render slow" has.
  EXPECT_EQ(names_of(c), (V{"render slow"}));
  KsShaderProtoListDestroy(c);
  KiParameterDestroy(d);
  KtParamDef *f = dbtest::param("float", dbtest::V700, 2);
  EXPECT_EQ(KsShaderParamGetCandidates(f, 0, &c), 0x12u) << "not a shader argument";
  KiParameterDestroy(f);
}

}  // namespace
