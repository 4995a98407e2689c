// Module 70: the entry's answers, the controls and call-backs with their defaults
// and refusals, and the native stubs.

#include "ki_fake_vm.h"
#include "mi_test.h"

namespace {

using namespace mitest;

// The answer starts as data_none and the entry's status is dropped, so the tests judge a query
// only by what is left in the answer.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  KiEntryMeshIO(query, &a);
  return a;
}

TEST(MeshModuleEntry, AnswersTheKernelsQueries) {
  EXPECT_EQ(ask(3).value.int32, 4);
  EXPECT_EQ(ask(4).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(4).value.nat32, 70u);
  EXPECT_STREQ(ask(6).value.string, "kimeshio");
  EXPECT_STREQ(ask(11).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(13).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(15).value.nat32, 0x45678266u);
  EXPECT_EQ(ask(14).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(16).value.boolean, 1u);
  // Only the type is checked here; the functions handed back are not called.
  for (KtNat32 q : {1u, 2u, 5u, 9u, 10u, 12u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  for (KtNat32 q : {0u, 7u, 8u, 17u, 99u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

TEST_F(MeshTest, ControlsAndCallBacksHoldTheirDefaults) {
  _data v = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CTL_MESH_FILE, &v), 0u);
  EXPECT_EQ(v.type, KtType{KI_TYPE_POINTER});
  EXPECT_EQ(v.value.ptr, nullptr);
  ASSERT_EQ(KiControlGet(KI_CTL_MESH_FORM, &v), 0u);
  EXPECT_EQ(v.type, KtType{KI_TYPE_ENUM});
  EXPECT_EQ(v.value.nat32, KI_MESH_FORM_BINARY);
  ASSERT_EQ(KiControlGet(KI_CTL_MESH_KEYS, &v), 0u);
  EXPECT_EQ(v.type, KtType{KI_TYPE_BOOLEAN});
  EXPECT_EQ(v.value.boolean, 0u) << "patch keys are written as zeros unless asked";
  // The upper half of the id is the module number (0x46 is 70), so this asks for a control in the
  // module's own range that it does not have.
  EXPECT_EQ(KiControlGet(0x460004, &v), KtStatus(KI_STATUS_FAIL));
  EXPECT_EQ(KiControlSet(0x460004, &v), KtStatus(KI_STATUS_FAIL));
  EXPECT_EQ(KiCallBackGet(KI_CB_MESH_SAVE), ki::as_func(KiMeshSave));
  EXPECT_EQ(KiCallBackGet(KI_CB_MESH_LOAD), ki::as_func(KiMeshLoad));
  EXPECT_NE(KiCallBackGet(KI_CB_MESH_WRITE), nullptr);
  EXPECT_NE(KiCallBackGet(KI_CB_MESH_READ), nullptr);
  EXPECT_EQ(KiCallBackGet(0x460005), nullptr);
  EXPECT_EQ(KiCallBackSet(0x460005, ki::as_func(KiMeshLoad)), 0x20000012u);
  // A hook set is the one got; each thread's copy starts from the master's.
  KtFunc saved = KiCallBackGet(KI_CB_MESH_LOAD);
  // KiMeshSave serves only as a different address to store. Its signature does not fit the load
  // hook, so nothing may load a mesh before the saved function is put back.
  ASSERT_EQ(KiCallBackSet(KI_CB_MESH_LOAD, ki::as_func(KiMeshSave)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_MESH_LOAD), ki::as_func(KiMeshSave));
  KiCallBackSet(KI_CB_MESH_LOAD, saved);
}

// Builds its own kernel because the MeshTest fixture starts the system in its constructor, too
// early to install the fake machine and arm the failure.
TEST(MeshModuleStubs, TheUpdateRegistersTheThreeStubsOnce) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryGeometry);
  KiInstallModule(KiEntryMeshIO);
  vm.fail_once("KiMeshSave");
  ASSERT_EQ(KiSystemStart() & 2u, 2u) << "one registration failed";
  const std::vector<std::string> names = {"KiMeshLoad", "KiMeshSave", "KiEntryMeshIO"};
  // The failed KiMeshSave is still listed and KiEntryMeshIO follows it, so one failure does not
  // stop the remaining registrations.
  EXPECT_EQ(vm.run_from("KiMeshLoad", names.size()), names);
  vm.clear();
  EXPECT_EQ(KiSystemUpdate(), 0u);
  // All three names come back, including the two that had succeeded: the retry covers the whole
  // set, not just the failed stub.
  EXPECT_EQ(vm.names(), names) << "tried again after a failure";
  vm.clear();
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_TRUE(vm.names().empty()) << "and then not again";
}

}  // namespace
