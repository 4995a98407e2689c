// The plug-in database module: its entry answers, its class-5 handler recording
// native database plug-ins, and its settings.
#include <gtest/gtest.h>

#include "ki_fake_module.h"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiplgdb.h"
#include "kiplugin.h"
#include "pd_internal.h"

namespace {

// Runs the module inside a started kernel, with the memory and plug-in modules installed before
// it, and checks it through its entry point, the plug-in calls and the control calls. Each test
// gets a fresh fixture, so record counts and settings begin at their initial values.
struct PlugInDataBase : ::testing::Test, kitest::KernelUp {
  PlugInDataBase() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryPlugIn);
    KiInstallModule(KiEntryPlugInDataBase);
    KiSystemStart();
    KiSystemUpdate();
  }
  // Sets only class and type. No handle is given, yet the native case below is still recorded, so
  // a missing handle does not stop the handler.
  static KtPlugIn database_plugin(KtNat32 kind) {
    KtPlugIn p = KiPlugInCreate();
    _data cls = ki::data_word(KI_TYPE_ENUM, KI_PLUGIN_CLASS_DATABASE), type = ki::data_word(KI_TYPE_ENUM, kind);
    KiPlugInSetArg(p, "KSD:class", nullptr, &cls);
    KiPlugInSetArg(p, "KSD:type", nullptr, &type);
    return p;
  }
};

TEST_F(PlugInDataBase, TheEntryAnswersItsModule) {
  _data a = ki::data_none();
  ASSERT_EQ(KiEntryPlugInDataBase(4, &a), 0u);
  EXPECT_EQ(a.value.nat32, 158u);
  ASSERT_EQ(KiEntryPlugInDataBase(6, &a), 0u);
  EXPECT_STREQ(a.value.string, "kiplgdb");
  ASSERT_EQ(KiEntryPlugInDataBase(13, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x0707030Au);
  ASSERT_EQ(KiEntryPlugInDataBase(12, &a), 0u);
  auto callback = reinterpret_cast<KtModuleCallBackFunc>(a.value.func);
  KtFunc f = nullptr;
  EXPECT_EQ(callback(KI_CALLBACK_GET, 0x9E0001u, &f), 0x12u) << "the module offers no call-backs";
  ASSERT_EQ(KiEntryPlugInDataBase(8, &a), 0u);
  EXPECT_EQ(reinterpret_cast<KtModuleExecuteFunc>(a.value.func)(7), 0x100u);
  // An unknown query is not an error: the status is 0 and the answer has the null type.
  ASSERT_EQ(KiEntryPlugInDataBase(99, &a), 0u);
  EXPECT_EQ(a.type, KI_TYPE_NULL);
  ASSERT_NE(KiPlugInHandlerGet(KI_PLUGIN_CLASS_DATABASE), nullptr);
}

TEST_F(PlugInDataBase, OnlyNativeDatabasePlugInsAreRecordedAndThenFail) {
  struct Case {
    KtNat32 kind;
    KtStatus status;
    KtNat32 records;  // after it
  } cases[] = {{KI_PLUGIN_KIND_DATA, 0x12u, 0}, {KI_PLUGIN_KIND_UNSET, 0, 0}, {KI_PLUGIN_KIND_NATIVE, 2u, 1}};
  for (const Case &c : cases) {
    KtPlugIn p = database_plugin(c.kind);
    EXPECT_EQ(KiPlugInInitialise(p, nullptr, nullptr), c.status) << c.kind;
    EXPECT_EQ(ks_pd_record_count(), c.records) << c.kind;
    EXPECT_EQ(KiPlugInDestroy(p), 0u);
  }
  EXPECT_EQ(KiPlugInInitialise(nullptr, nullptr, nullptr), 0x20000012u);
}

TEST_F(PlugInDataBase, SettingsReadBackWhatWasSet) {
  const std::pair<KtNat32, KtNat32> defaults[] = {{0x9E0001u, 1}, {0x9E0002u, 5}, {0x9E0003u, 1}, {0x9E0004u, 20}};
  for (auto [id, value] : defaults) {
    _data v = ki::data_none();
    ASSERT_EQ(KiControlGet(id, &v), 0u);
    EXPECT_EQ(v.type, KI_TYPE_NAT32);
    EXPECT_EQ(v.value.nat32, value) << std::hex << id;
  }
  // Setting 2 starts at 5, so reading 9 can only come from the set.
  _data nine = ki::data_nat32(9), v = ki::data_none();
  ASSERT_EQ(KiControlSet(0x9E0002u, &nine), 0u);
  ASSERT_EQ(KiControlGet(0x9E0002u, &v), 0u);
  EXPECT_EQ(v.value.nat32, 9u);
  // This is the first id past the four settings, which control_set refuses.
  EXPECT_EQ(KiControlSet(0x9E0005u, &nine), 0x20000012u);
}

}  // namespace
