// Run-time changes of the shader table from shader prototypes.

#include "ki_param.h"
#include "kishaddb.h"
#include "sn_shade.h"
#include "sn_test.h"

namespace {

using namespace sntest;

// Starts the system in two rounds: entry memory is installed and started first, then the shader
// database is installed and a second start takes it in. The fixture's SetUp stops a test unless
// start_status is 0.
struct DatabaseKernel : kitest::KernelUp {
  DatabaseKernel() {
    KiInstallModule(KiEntryMemory);
    start_status = KiSystemStart();
    KiInstallModule(KiEntryShaderDatabase);
    // ORed, not assigned, so a failure of the first start is still seen when the second one
    // succeeds.
    start_status |= KiSystemStart();
  }
  KtStatus start_status;
};

// Builds a prototype with a history of one name, commits it and returns what a lookup by class and
// name finds. Arguments get uids 1, 2, 3 in the order given; with none given, the parameters stay
// a null collection.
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
};
// Global because the handler is a plain function and cannot reach the fixture. SetUp clears it, so
// each test counts from 0.
Change g_change;

KtInt32 changes(_KtEntity *, KtNat32 kind, KtNat32 message, const char *, _data *, va_list args) {
  if (message != 57 || kind != KI_NOTIFY_INFORMATION) return 0;
  // These two arguments are read only to get past them: va_arg reaches the indices in no other
  // way, and each type must match what was passed.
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
    // Ties table class 1 to class code 0x50001, which gives prototypes of that class a place to
    // go. Class 0x50002 gets no such entry here.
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
  // The shader takes 8192 and its three arguments 8193 to 8195, so the next one added gets 8196.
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
  // 8192 and 8196 share this path; the lookup passes over the disabled one.
  EXPECT_EQ(ks_sn_shade_get_index(2, path), 8196u);
  // Flags without add or disable, disabling what is not there, no prototype.
  KtShaderProto *other = define(0x50001, "other", {});
  EXPECT_EQ(KsShaderTableModify(other, 0x2), 0x20000012u);
  EXPECT_EQ(KsShaderTableModify(other, 0x4), 0x20000012u);
  EXPECT_EQ(KsShaderTableModify(nullptr, 0x1), 0x20000012u);
  // Only the two changes that succeeded were notified; the refused ones sent nothing.
  EXPECT_EQ(g_change.count, 2);
  ASSERT_EQ(KsShaderTableModify(p, 0x2), 0u);  // disable alone
  EXPECT_EQ(ks_sn_shade_get_index(2, path), 0u);
}

TEST_F(ShadeModifyTest, APrototypeOfAClassWithoutEntryAddsNothing) {
  KtShaderProto *p = define(0x50002, "shiny", {{"gloss", KI_TYPE_FLOAT}});
  const KtNat32 count = sn_shade_table()->count;
  EXPECT_EQ(KsShaderTableModify(p, 0x1), 0x20000012u);
  EXPECT_EQ(sn_shade_table()->count, count);
  // The refused change has used up no run-time index either.
  EXPECT_EQ(sn_shade_table()->next_run_time, 8192u);
}

TEST_F(ShadeModifyTest, EnumParametersGetNamedValues) {
  struct Case {
    KtNat32 type;
    std::vector<KtNat32> values;
    std::vector<const char *> names;
    std::vector<std::pair<std::string, KtNat32>> made;
  };
  // Names go with enum values by position, but with a bit field by set bit: 0x5 with "low" and
  // "high" gives 0x1 and 0x4. Without names the number itself makes the name, in eight hex digits
  // for a bit.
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
    // Ends the test on a wrong count, since the loop below indexes c.made up to n.
    ASSERT_EQ(n, c.made.size());
    for (KtNat32 i = 0; i < n; ++i) {
      EXPECT_EQ(out[i].name, c.made[i].first);
      EXPECT_EQ(out[i].value, c.made[i].second);
    }
  }
  std::vector<KtNat32> many(40);
  for (KtNat32 i = 0; i < 40; ++i) many[i] = i;
  KtSnEnumValue out[32];
  // 40 values go in, but the result stops at the 32 that out can hold.
  EXPECT_EQ(sn_shade_enum_values(KI_TYPE_ENUM, 40, many.data(), 0, nullptr, out), 32u);
}

}  // namespace
