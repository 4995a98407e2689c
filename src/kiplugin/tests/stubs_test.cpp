// The module's calls reach compiled shader programs once the bytecode machine runs.
#include <gtest/gtest.h>

#include "ki_fake_vm.h"
#include "kivm.h"
#include "pl_test.h"

namespace {

struct Stubs : ::testing::Test, pltest::PlugInUp {};

TEST_F(Stubs, RegisteredAtUpdateOnceTheMachineRuns) {
  // The look-up is empty before the machine is installed, so the stubs found further down must
  // come from the start or the update.
  EXPECT_EQ(KsVirtualMachineFindStub("KiPlugInCreate"), nullptr);
  KiInstallModule(KiEntryVirtualMachine);
  KiSystemStart();
  ASSERT_EQ(KiSystemUpdate() & KI_STATUS_FAIL, 0u);
  for (const char *name : {"KiPlugInCreate", "KiPlugInHandlerSet", "KiPlugInReferenceGetNext", "KiEntryPlugIn",
                           "KiRunTimeInterpCallFunction", "KiPlugInShaderEnable"})
    EXPECT_NE(KsVirtualMachineFindStub(name), nullptr) << name;

  // The reference stubs read and write the reference's two words.
  KtPlugIn p = KiPlugInCreate();
  // The reference is created from null, not from p, so reading p back below shows that the set
  // stub wrote it.
  KtGenericReference r = KiPlugInReferenceCreate(nullptr);
  // Both stub calls share this array: the set call passes a count of 2, the get call a count of 1,
  // which leaves only the reference.
  _data args[2] = {ki::data_ptr(r), ki::data_ptr(p)};
  _data result = ki::data_none();
  ASSERT_EQ(KsVirtualMachineFindStub("KiPlugInReferenceSetPlugIn")(args, 2, &result), 0u);
  ASSERT_EQ(KsVirtualMachineFindStub("KiPlugInReferenceGetPlugIn")(args, 1, &result), 0u);
  EXPECT_EQ(result.value.ptr, p);
  KiPlugInReferenceDestroy(r, 1);
}

TEST_F(Stubs, TheNamesAreRegisteredInOrderAndAllTriedAgainAfterARefusal) {
  const std::vector<std::string> names = {
      "KiPlugInShaderUnload", "KiPlugInShaderDisable", "KiPlugInShaderEnable", "KiPlugInClassEnable",
      "KiPlugInHandlerGet", "KiPlugInHandlerSet", "KiPlugInHandlerGetArg", "KiPlugInHandlerSetArg",
      "KiPlugInHandlerDestroy", "KiPlugInHandlerCreate", "KiRunTimeInterpCallFunction",
      "KiPlugInReferenceGetPlugIn", "KiPlugInReferenceSetPlugIn", "KiPlugInReferenceGetNext",
      "KiPlugInReferenceSetNext", "KiPlugInReferenceRemove", "KiPlugInReferenceAppend", "KiPlugInReferenceDestroy",
      "KiPlugInReferenceCreate", "KiPlugInValidate", "KiPlugInSetArg", "KiPlugInGetArg", "KiPlugInTerminate",
      "KiPlugInInitialise", "KiPlugInDestroy", "KiPlugInCreate", "KiEntryPlugIn"};
  kitest::FakeVirtualMachine vm;
  KiInstallModule(vm.entry());
  // The refusal must be armed before the start, which makes the first pass over the names. It hits
  // the 11th of the 27, so the full list expected next shows that the 16 names after it are still
  // tried.
  vm.fail_once("KiRunTimeInterpCallFunction");
  KiSystemStart();
  EXPECT_EQ(vm.run_from(names[0], names.size()), names);
  // Without this, the names recorded at the start would mix with those of the update.
  vm.clear();
  ASSERT_EQ(KiSystemUpdate() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(vm.run_from(names[0], names.size()), names) << "all are tried again after a refusal";
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.run_from(names[0], 1).empty()) << "and then not again";
}

}  // namespace
