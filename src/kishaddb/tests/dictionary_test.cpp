// The data dictionary: one per module, filled once, searched by argument id, and
// kept out of the prototype definitions and the class it nominally belongs to.

#include "db_test.h"

namespace {

using dbtest::DbTest;

constexpr KtNat32 kDictionaryVersion = 0x06000300;

// The standard argument dictionary as a shader library adds it.
KtStatus add_standard(KtDataDictionary *d, std::vector<KtParamDef *> definitions) {
  return KiDataDictionaryAdd(d, dbtest::names({{"shader arguments", kDictionaryVersion}}),
                             dbtest::collection(definitions), nullptr);
}

TEST_F(DbTest, TheModuleHasOneDictionary) {
  KtDataDictionary *d = KiDataDictionaryGet(1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(KiDataDictionaryGet(7), d) << "whatever id later calls give";
  EXPECT_EQ(d->id, 1u);
  EXPECT_EQ(d->prototype, nullptr);
  using Get = KtDataDictionary *(*)(KtNat32);
  EXPECT_EQ(ki::callback<Get>(KI_CB_DATA_DICTIONARY_GET)(3), d);
  EXPECT_EQ(KsDataDictionaryGetShaderProto(nullptr), nullptr);
}

TEST_F(DbTest, FindingInAnEmptyDictionaryGivesNothingAndSucceeds) {
  KtDataDictionary *d = KiDataDictionaryGet(1);
  KtParamDef *definition = reinterpret_cast<KtParamDef *>(d);
  EXPECT_EQ(KiDataDictionaryFindDefinition(d, 12, &definition), 0u);
  EXPECT_EQ(definition, nullptr);
  KtParamHistory *history = reinterpret_cast<KtParamHistory *>(d);
  EXPECT_EQ(KiDataDictionaryFindHistory(d, 12, &history), 0u);
  EXPECT_EQ(history, nullptr);
}

TEST_F(DbTest, AFilledDictionaryFindsDefinitionsById) {
  KtDataDictionary *d = KiDataDictionaryGet(1);
  KtParamDef *roughness = dbtest::param("roughness", kDictionaryVersion, 12);
  KtParamDef *colour = dbtest::param("colour", kDictionaryVersion, 40, 0, KI_TYPE_COLOUR);
  ASSERT_EQ(add_standard(d, {roughness, colour}), 0u);
  KtShaderProto *p = KsDataDictionaryGetShaderProto(d);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->header.id, static_cast<KtNat32>(KI_SHADER_CLASS_DICTIONARY));
  EXPECT_STREQ(p->header.name, "shader arguments");

  KtParamDef *found = nullptr;
  EXPECT_EQ(KiDataDictionaryFindDefinition(d, 40, &found), 0u);
  EXPECT_EQ(found, colour);
  EXPECT_EQ(KiDataDictionaryFindDefinition(d, 12, &found), 0u);
  EXPECT_EQ(found, roughness);
  EXPECT_EQ(KiDataDictionaryFindDefinition(d, 99, &found), 0x20000012u);
  EXPECT_EQ(found, nullptr);
  KtParamHistory *history = nullptr;
  EXPECT_EQ(KiDataDictionaryFindHistory(d, 12, &history), 0u);
  EXPECT_EQ(history, nullptr);
}

TEST_F(DbTest, ASecondAddIsRefusedAndKeepsTheFirstContents) {
  KtDataDictionary *d = KiDataDictionaryGet(1);
  ASSERT_EQ(add_standard(d, {dbtest::param("roughness", kDictionaryVersion, 12)}), 0u);
  KtShaderProto *first = d->prototype;
  kitest::DiagnosticCapture diags;
  KtHistory *names = dbtest::names({{"other", kDictionaryVersion}});
  KtParamDef *extra = dbtest::param("extra", kDictionaryVersion, 13);
  KtCollection *params = dbtest::collection({extra});
  EXPECT_EQ(KiDataDictionaryAdd(d, names, params, nullptr), 0x20000102u);
  EXPECT_TRUE(diags.has(100)) << "reported through the assertion";
  EXPECT_EQ(d->prototype, first);
  KtParamDef *found = nullptr;
  EXPECT_EQ(KiDataDictionaryFindDefinition(d, 13, &found), 0x20000012u);
  // What was refused is still the caller's.
  dbtest::free_names(names);
  KiCollectionDestroy(params, nullptr);
  KiParameterDestroy(extra);
}

// The dictionary's prototype is made the way a definition is made, but it must not be
// left as the prototype under definition: a commit would register it in the
// dictionary class and the next definition would destroy it under the dictionary.
TEST_F(DbTest, TheDictionaryPrototypeLeavesTheDefinition) {
  KtDataDictionary *d = KiDataDictionaryGet(1);
  ASSERT_EQ(add_standard(d, {dbtest::param("roughness", kDictionaryVersion, 12)}), 0u);
  {
    kitest::DiagnosticCapture diags;
    EXPECT_EQ(KiShaderPrototypeCommit(0), 0x12u) << "nothing is under definition";
  }
  EXPECT_EQ(ks_db_find_shader_prototype(KI_SHADER_CLASS_DICTIONARY, "shader arguments"), nullptr);
  ASSERT_NE(dbtest::define(KI_SHADER_CLASS_COLOUR, "after"), nullptr);
  KtParamDef *found = nullptr;
  EXPECT_EQ(KiDataDictionaryFindDefinition(d, 12, &found), 0u);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->header.name, "roughness");
}

// Every definition goes with the dictionary at termination, also one the prototype
// would not own by its flags (the leak checker of the sanitised build sees the rest).
TEST(DataDictionary, TerminationDestroysEveryDefinition) {
  dbtest::Kernel kernel;
  KtDataDictionary *d = KiDataDictionaryGet(1);
  KtParamDef *shared = nullptr;
  ASSERT_EQ(KiParameterCreate(0, KI_TYPE_FLOAT, 0, "shared", nullptr, kDictionaryVersion, 5, &shared), 0u);
  ASSERT_EQ(add_standard(d, {shared, dbtest::param("own", kDictionaryVersion, 6)}), 0u);
}

TEST_F(DbTest, AddNeedsADictionaryAndNames) {
  EXPECT_EQ(KiDataDictionaryAdd(nullptr, nullptr, nullptr, nullptr), 0x12u);
  EXPECT_EQ(KiDataDictionaryAdd(KiDataDictionaryGet(1), nullptr, nullptr, nullptr), 0x12u);
  KiDataDictionaryDestroy(nullptr);
}

}  // namespace
