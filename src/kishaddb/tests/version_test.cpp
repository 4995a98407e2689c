// Prototype versions: the versions built from names, arguments and histories,
// redefined and obsolete arguments, switching, and the shaders UI version.

#include "db_test.h"

namespace {

using dbtest::DbTest;
using dbtest::enum_value;
using dbtest::param;
using dbtest::V700;
using dbtest::V703;
using dbtest::V704;
using dbtest::V705;
using V = std::vector<std::string>;

// The list comes back through the out parameter, which starts null. A failed lookup reports the
// version in hex but does not stop the test, and the caller then gets null.
KtCollection *arguments_at(const KtShaderProto *p, KtNat32 version) {
  KtCollection *c = nullptr;
  EXPECT_EQ(ks_db_proto_find_version_arg_list(p, version, &c), 0u) << std::hex << version;
  return c;
}

// Names 0x07000000 "first" and 0x07050000 "second"; "size" since the start,
// "detail" new at 0x07030000, "width" redefined at 0x07050000 (a float, then an
// integer), "legacy" obsolete at 0x07050000, "internal" predefined.
struct ThreeVersions {
  // Two definitions of one name share their number, 3 for both widths and 4 for both legacies,
  // while the other names have numbers of their own.
  KtParamDef *size = param("size", V700, 1);
  KtParamDef *detail = param("detail", V703, 2);
  KtParamDef *width1 = param("width", V700, 3);
  KtParamDef *width2 = param("width", V705, 3, 0, KI_TYPE_INT32);
  KtParamDef *legacy1 = param("legacy", V700, 4);
  KtParamDef *legacy2 = param("legacy", V705, 4, KI_PARAM_TYPE_OBSOLETE);
  KtParamDef *internal = param("internal", V700, 5, KI_PARAM_TYPE_PREDEF);
  KtShaderProto *p = nullptr;

  // Google Test's fatal assertions cannot be used in a constructor, so a failure here is only
  // recorded and each test checks p itself before using it.
  ThreeVersions() {
    // Only the two redefined arguments need a history, which joins their old and new definitions
    // in order. The others have a single definition and go without.
    KtStatus s = KiShaderPrototypeCreate(
        KI_SHADER_CLASS_COLOUR, dbtest::names({{"first", V700}, {"second", V705}}),
        dbtest::collection({size, detail, width1, width2, legacy1, legacy2, internal}),
        dbtest::histories({dbtest::history({width1, width2}), dbtest::history({legacy1, legacy2})}), nullptr);
    EXPECT_EQ(KiShaderPrototypeCommit(s), 0u);
    // Looked up by the newest name, because a fresh prototype stands at its latest version and is
    // found under that version's name.
    p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "second");
  }
};

// The two names give 0x07000000 and 0x07050000, and "detail" adds 0x07030000. The redefined
// "width" and the obsolete "legacy" fall on the second name's version, so they add none: three
// versions in all.
TEST_F(DbTest, ThreeVersionsFromTwoNamesAndANewArgument) {
  ThreeVersions t;
  ASSERT_NE(t.p, nullptr);
  EXPECT_EQ(dbtest::versions_of(t.p), (std::vector<KtNat32>{V700, V703, V705}));
  EXPECT_EQ(t.p->header.version, V705);
  EXPECT_STREQ(t.p->header.name, "second");
  EXPECT_EQ(t.p->current->header.version, V705);
  EXPECT_EQ(KsShaderPrototypeGetLatestVersion(t.p), V705);
  void *e = nullptr;
  KiHistoryGetElementAtVersion(t.p->versions, V703, 0, &e);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(static_cast<KtShaderVersion *>(e)->header.name, "first") << "named as the version before it";
  EXPECT_EQ(static_cast<KtShaderVersion *>(e)->header.id, KI_SHADER_CLASS_COLOUR);
}

TEST_F(DbTest, EachVersionListsTheDefinitionValidInIt) {
  ThreeVersions t;
  ASSERT_NE(t.p, nullptr);
  // "detail" is missing here because it starts at 0x07030000. In the last of the three lists
  // "legacy" is gone, since its definition at 0x07050000 is the obsolete one.
  EXPECT_EQ(dbtest::def_names(arguments_at(t.p, V700)), (V{"size", "width", "legacy", "internal"}));
  EXPECT_EQ(dbtest::def_names(arguments_at(t.p, V703)), (V{"size", "detail", "width", "legacy", "internal"}));
  EXPECT_EQ(dbtest::def_names(arguments_at(t.p, V705)), (V{"size", "detail", "width", "internal"}));
  KtParamDef *d = nullptr;
  KtNat32 index = 0;
  ASSERT_EQ(ks_db_proto_find_arg(t.p, "width", &d, &index), 0u);
  EXPECT_EQ(d, t.width2) << "the redefinition at 0x07050000";
  // A search by name answers for the current version, so after this switch the same name must lead
  // to the older definition.
  EXPECT_EQ(ks_db_proto_switch_version(t.p, V703), 0u);
  ASSERT_EQ(ks_db_proto_find_arg(t.p, "width", &d, &index), 0u);
  EXPECT_EQ(d, t.width1);
  // The obsolete definition has left the parameters but stays in its history.
  EXPECT_EQ(ks_db_proto_arg_get_idx(t.p, t.legacy2), -1);
  // The history is found from the obsolete definition itself, and that definition is still its
  // latest entry.
  KtParamHistory *h = nullptr;
  ASSERT_EQ(ks_db_proto_find_param_history(t.p, t.legacy2, &h), 0u);
  ASSERT_NE(h, nullptr);
  KtParamDef *latest = nullptr;
  KiParameterHistoryGetLatestDef(h, &latest);
  EXPECT_EQ(latest, t.legacy2);
  // Predefined arguments are in the version's list but not among the visible ones.
  ks_db_proto_switch_version(t.p, V705);
  // Read after the switch back to 0x07050000, because the current version changes with each
  // successful switch.
  const KtShaderVersion *v = t.p->current;
  ASSERT_EQ(v->visible_count, 3u);
  EXPECT_STREQ(v->visible_names[0], "size");
  EXPECT_STREQ(v->visible_names[2], "width");
  // "width" stands third both among the visible names and in the version's list of size, detail,
  // width and internal, hence index 2.
  EXPECT_EQ(v->visible_indices[2], 2u);
  EXPECT_EQ(KsShaderPrototypeGetCurrentArgCount(t.p), 3u);
}

TEST_F(DbTest, SwitchingVersions) {
  ThreeVersions t;
  ASSERT_NE(t.p, nullptr);
  // There is no version at 0x07040000, so the nearest older one, 0x07030000, becomes current and
  // brings the name "first" with it.
  EXPECT_EQ(ks_db_proto_switch_version(t.p, V704), 0u);
  EXPECT_EQ(t.p->header.version, V703) << "the version at or before the word";
  EXPECT_STREQ(t.p->header.name, "first");
  EXPECT_EQ(KsShaderExists(KI_SHADER_CLASS_COLOUR, "first"), 1u) << "found under its current name";
  EXPECT_EQ(KsShaderExists(KI_SHADER_CLASS_COLOUR, "second"), 0u);
  // A word older than the oldest version has its own status, different from the 0x12 of a
  // prototype without versions.
  EXPECT_EQ(ks_db_proto_switch_version(t.p, 0x06000000), 0x20000012u);
  EXPECT_EQ(t.p->header.version, V703) << "unchanged";
  // Through the override.
  _data v = enum_value(V705);
  EXPECT_EQ(KiShaderPrototypeOverride(t.p, KI_SHADER_PROTO_OVERRIDE_VERSION, &v), 0u);
  EXPECT_STREQ(t.p->header.name, "second");
  // The version word itself exists, but it comes as a plain integer instead of an enum value, and
  // the override refuses that type.
  _data wrong = ki::data_nat32(V700);
  EXPECT_EQ(KiShaderPrototypeOverride(t.p, KI_SHADER_PROTO_OVERRIDE_VERSION, &wrong), 0x12u);
  // Without versions.
  KtShaderProto *empty = KiShaderPrototypeCreateInstance();
  EXPECT_EQ(ks_db_proto_switch_version(empty, V700), 0x12u);
  EXPECT_EQ(KsShaderPrototypeGetLatestVersion(empty), 0u);
  KtCollection *c = nullptr;
  EXPECT_EQ(ks_db_proto_find_version_arg_list(empty, V700, &c), 0x12u);
  KiShaderPrototypeDestroyInstance(empty);
}

TEST_F(DbTest, TheUiVersionSwitchesEveryPrototype) {
  ThreeVersions t;
  // This prototype's single version is newer than the word set below, which gives the case where
  // no version can be chosen.
  KtShaderProto *late = dbtest::define(KI_SHADER_CLASS_BACKGROUND, "late", 0x07060000);
  ASSERT_TRUE(t.p && late);
  _data v = enum_value(0x07040000);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SHADER_UI_VERSION, &v), 0u);
  EXPECT_EQ(t.p->header.version, V703);
  EXPECT_EQ(late->header.version, 0x07060000u) << "nothing at or before the word: kept";
  EXPECT_EQ(ks_db_get_shaders_ui_version(), 0x07040000u);
  EXPECT_EQ(KsShaderExists(KI_SHADER_CLASS_COLOUR, "first"), 1u);
  // The limit is tested on both sides: 0x05060300 is accepted although it is older than any
  // version defined here, and one less, 0x050602FF, is refused and leaves the stored word alone.
  v = enum_value(0x05060300);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SHADER_UI_VERSION, &v), 0u);
  v = enum_value(0x050602FF);
  EXPECT_EQ(KiControlSet(KI_CONTROL_SHADER_UI_VERSION, &v), 0x12u);
  EXPECT_EQ(ks_db_get_shaders_ui_version(), 0x05060300u);
}

TEST_F(DbTest, ArgumentsOlderThanEveryNameMustBeStandard) {
  kitest::DiagnosticCapture diags;
  KtStatus s = KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, dbtest::names({{"young", V705}}),
                                       dbtest::collection({param("old", V700, 1)}), nullptr, nullptr);
  EXPECT_EQ(s, 0x12u);
  // Committing a failed creation hands its status back, so a caller that checks the commit alone
  // still sees the error.
  EXPECT_EQ(KiShaderPrototypeCommit(s), 0x12u);
  EXPECT_TRUE(diags.has(1251));
  EXPECT_EQ(KsShaderExists(KI_SHADER_CLASS_COLOUR, "young"), 0u);
  // A standard one is accepted and valid in every version.
  s = KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, dbtest::names({{"young", V705}}),
                              dbtest::collection({param("std", V700, 1, KI_PARAM_TYPE_STANDARD)}), nullptr, nullptr);
  EXPECT_EQ(KiShaderPrototypeCommit(s), 0u);
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "young");
  // The standard argument dates from 0x07000000 but adds no version of its own; the name's version
  // is the only one.
  EXPECT_EQ(dbtest::versions_of(p), std::vector<KtNat32>{V705});
  EXPECT_EQ(dbtest::def_names(p->current->arguments), V{"std"});
}

TEST_F(DbTest, HistoryBoundsLimitWhereADefinitionIsValid) {
  // A history explicitly bounded to start at 0x07030000: its first definition is
  // not valid before that.
  KtParamDef *a1 = param("a", V700, 1), *a2 = param("a", V705, 1, 0, KI_TYPE_INT32);
  KtParamHistory *h = dbtest::history({a1, a2});
  ASSERT_EQ(KiParameterHistorySetEarliestVersion(h, V703), 0u);
  // The same name is given twice so that a version exists on each side of the bound: 0x07000000
  // before it and 0x07030000 at it.
  KtStatus s = KiShaderPrototypeCreate(KI_SHADER_CLASS_COLOUR, dbtest::names({{"bounded", V700}, {"bounded", V703}}),
                                       dbtest::collection({a1, a2}), dbtest::histories({h}), nullptr);
  ASSERT_EQ(KiShaderPrototypeCommit(s), 0u);
  KtShaderProto *p = KiShaderPrototypeFindFromName(KI_SHADER_CLASS_COLOUR, "bounded");
  // The first definition says 0x07000000, but the history's later start wins and the list is
  // empty. From 0x07030000 on "a" is present, and at 0x07050000 its second definition takes over.
  EXPECT_EQ(dbtest::def_names(arguments_at(p, V700)), V{});
  EXPECT_EQ(dbtest::def_names(arguments_at(p, V703)), V{"a"});
  EXPECT_EQ(dbtest::def_names(arguments_at(p, V705)), V{"a"});
  KtParamDef *d = nullptr;
  KtNat32 index = 0;
  ks_db_proto_find_arg(p, "a", &d, &index);
  EXPECT_EQ(d, a2);
}

}  // namespace
