// The manager as a module: its entry, call-backs and controls, the bytecode names it
// offers, and the order its start functions must be called in.
#include "ki_fake_vm.h"
#include "ki_fault.hpp"
#include "kivm.h"
#include "pn_test.h"

namespace {

using namespace pntest;

using ManagerModule = Folder;

// One _data takes the answer of query after query, so each answer is checked before the next call
// writes over it.
TEST_F(ManagerModule, TheEntryAndTheCallBacksAnswerTheManager) {
  Session s(plugins);
  _data a = ki::data_none();
  ASSERT_EQ(KiEntryPlugInsManager(4, &a), 0u);
  EXPECT_EQ(a.value.nat32, 164u);
  ASSERT_EQ(KiEntryPlugInsManager(6, &a), 0u);
  EXPECT_STREQ(a.value.string, "kiplgman");
  ASSERT_EQ(KiEntryPlugInsManager(13, &a), 0u);
  EXPECT_EQ(a.value.nat32, 0x07077301u);
  // The ids carry the module number answered above in their upper half: 164 is 0xA4, so the first
  // function is 0xA40001.
  const std::pair<KtNat32, KtFunc> ids[] = {
      {0xA40001u, ki::as_func(KiPlugInsInitialise)}, {0xA40003u, ki::as_func(KiPlugInsLoad)},
      {0xA40004u, ki::as_func(KiPlugInsFind)},       {0xA40008u, ki::as_func(KiPlugInsInstallPlugIn)},
      {0xA4000Eu, ki::as_func(KiPlugInDescGetState)}, {0xA4001Au, ki::as_func(KiPlugInsTrustedSuppliersClear)},
      {0xA4001Bu, ki::as_func(KiPlugInsCommit)},
  };
  for (auto [id, f] : ids) EXPECT_EQ(KiCallBackGet(id), f) << std::hex << id;
  ASSERT_EQ(KiEntryPlugInsManager(12, &a), 0u);
  auto callback = reinterpret_cast<KtModuleCallBackFunc>(a.value.func);
  KtFunc f = nullptr;
  EXPECT_EQ(callback(KI_CALLBACK_GET, 0xA4001Cu, &f), 0x20000012u) << "unknown id";
  // A real function is offered here, so the refusal cannot come from a null pointer.
  f = ki::as_func(KiPlugInsLoad);
  EXPECT_EQ(callback(KI_CALLBACK_SET, 0xA40001u, &f), 0x20000012u) << "nothing is replaced";
  // Session sets only the folder and the policy, so these are the values the controls start with:
  // enabled and rescan on, no-save off.
  for (KtNat32 id : {KI_CONTROL_PLUGINS_ENABLED, KI_CONTROL_PLUGINS_RESCAN, KI_CONTROL_PLUGINS_NO_SAVE}) {
    ASSERT_EQ(KiControlGet(id, &a), 0u);
    EXPECT_EQ(a.value.boolean, id == KI_CONTROL_PLUGINS_NO_SAVE ? 0 : 1) << std::hex << id;
  }
  EXPECT_EQ(KiControlGet(0xA40007u, &a), 0x20000012u);
}

TEST_F(ManagerModule, AWorkerWhoseCopyCouldNotBeMadeEndsWithoutIt) {
  // A render thread that runs out of memory while it copies the contexts is handed
  // back with a null copy of the manager's at its end: every allocation of the copy
  // fails in turn, and each worker ends.
  Session s(plugins);
  // n is the allocation that fails, and the loop finds the end by itself. If the copy made three
  // allocations, n = 1, 2 and 3 would each inject a failure, and n = 4 would inject none, leave
  // reached false and end the loop.
  for (std::uint64_t n = 1;; ++n) {
    bool reached = false;
    auto body = [&] {
      // The fault is armed right before the copy and disarmed before KiContextDestroy, so the
      // clean-up runs with no failure injected.
      ki::fault::arm(ki::fault::Site::allocate, n);
      KiContextCopy();
      reached = ki::fault::injected(ki::fault::Site::allocate) > 0;
      ki::fault::disarm_all();
      KiContextDestroy();
    };
    // The thread gets the address of body, a local of this round, so the join must come before the
    // round ends. The join also means the worker has finished writing reached before it is read
    // here.
    KtThread t = KiThreadCreate([](void *p) { (*static_cast<decltype(body) *>(p))(); }, &body, nullptr);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(KiThreadJoin(t, nullptr), 0u);
    if (!reached) break;
  }
  _data a = ki::data_none();
  ASSERT_EQ(KiControlGet(KI_CONTROL_PLUGINS_FOLDER, &a), 0u);
  EXPECT_STREQ(a.value.string, plugins.c_str()) << "the master keeps its folder";
}

TEST_F(ManagerModule, TheStartFunctionsKeepTheirOrderAndADisabledManagerDoesNothing) {
  {
    // The block ends this session, and with it the running system, before the next session starts
    // one of its own.
    Session s(plugins);
    EXPECT_EQ(KiPlugInsLoad(), 0x20000012u) << "before the start";
    EXPECT_EQ(KiPlugInsCommit(), 0u) << "no list yet";
    ASSERT_EQ(KiPlugInsInitialise(), 0u);
    EXPECT_EQ(KiPlugInsInitialise(), 0x20000012u) << "once";
  }
  Session s(plugins);
  // The file is there before the start, so a manager that still scanned its folder would have
  // something to list.
  write_plugin(plugins / "a.ksp", "wood");
  _data no = ki::data_bool(0);
  ASSERT_EQ(KiControlSet(KI_CONTROL_PLUGINS_ENABLED, &no), 0u);
  // start joins the statuses of its three calls with a bitwise or, so 0 means that none of them
  // failed, although the manager is off.
  EXPECT_EQ(s.start(), 0u);
  EXPECT_EQ(KiPlugInsListRebuild(), 0u);
  EXPECT_EQ(s.list(), nullptr);
  EXPECT_FALSE(fs::exists(config()));
  EXPECT_EQ(KiPlugInsInstallFromFile((plugins / "a.ksp").c_str(), 0, nullptr), 0x20000012u);
  KtPlugIn p = data_plugin("stone");
  EXPECT_EQ(KiPlugInsInstallPlugIn(p, nullptr), 0x20000012u);
  KiPlugInDestroy(p);
  EXPECT_EQ(KiPlugInsFind(0xFFFFFFFFu, nullptr, KI_PLUGINS_ANY_CLASS, nullptr, 0, nullptr, nullptr), 0u);
}

TEST_F(ManagerModule, ItsCallsReachBytecodeOnceTheMachineRuns) {
  Session s(plugins);
  // Session installs no virtual machine, so there is no stub to find until one is installed and
  // the system started and updated again.
  EXPECT_EQ(KsVirtualMachineFindStub("KiPlugInsFind"), nullptr);
  KiInstallModule(KiEntryVirtualMachine);
  KiSystemStart();
  ASSERT_EQ(KiSystemUpdate() & KI_STATUS_FAIL, 0u);
  for (const char *name : {"KiPlugInsCommit", "KiPlugInsFind", "KiPlugInDescReferenceGetNext", "KiEntryPlugInsManager",
                           "KiPlugInsTrustedSupplierAdd"})
    EXPECT_NE(KsVirtualMachineFindStub(name), nullptr) << name;
  _data args[1] = {ki::data_string("Acme")}, result = ki::data_none();
  // The supplier is added through the bytecode stub and looked up through the C function, which
  // shows that both work on the same list.
  ASSERT_EQ(KsVirtualMachineFindStub("KiPlugInsTrustedSupplierAdd")(args, 1, &result), 0u);
  EXPECT_EQ(KiPlugInsTrustedSupplierFind("Acme"), 1);
}

TEST_F(ManagerModule, ItsBytecodeNamesAreRegisteredInOrderOnceEachStart) {
  const std::vector<std::string> names = {
      "KiPlugInsCommit", "KiPlugInsTrustedSuppliersClear", "KiPlugInsTrustedSupplierRemove",
      "KiPlugInsGetTrustedSuppliers", "KiPlugInsTrustedSupplierFind", "KiPlugInsTrustedSupplierAdd",
      "KiPlugInDescReferenceGetPlugInDesc", "KiPlugInDescReferenceSetPlugInDesc", "KiPlugInDescReferenceGetNext",
      "KiPlugInDescReferenceSetNext", "KiPlugInDescReferenceRemove", "KiPlugInDescReferenceDestroy",
      "KiPlugInDescReferenceCreate", "KiPlugInDescReferenceAppend", "KiPlugInDescSetPlugInArg",
      "KiPlugInDescGetPlugInArg", "KiPlugInDescGetFileName", "KiPlugInDescGetState", "KiPlugInDescGetPlugIn",
      "KiPlugInsDisablePlugIn", "KiPlugInsEnablePlugIn", "KiPlugInsRestorePlugIn", "KiPlugInsRemovePlugIn",
      "KiPlugInsInstallPlugIn", "KiPlugInsInstallFromFile", "KiPlugInsIsNewPlugIn", "KiPlugInsFindPlugInDesc",
      "KiPlugInsFind", "KiPlugInsLoad", "KiPlugInsListRebuild", "KiPlugInsInitialise", "KiEntryPlugInsManager"};
  kitest::FakeVirtualMachine vm;
  // Each start of the system registers the names again: the machine's table is new.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    Session s(plugins);
    KiInstallModule(vm.entry());
    // The machine outlives both sessions, so its record is emptied before each step that is
    // checked.
    vm.clear();
    // One name is refused once, yet the full list is expected from this start: a refusal does not
    // stop the names after it.
    vm.fail_once("KiPlugInsFind");
    KiSystemStart();  // its update reaches the new machine
    EXPECT_EQ(vm.run_from(names[0], names.size()), names);
    vm.clear();
    KiSystemUpdate();
    EXPECT_EQ(vm.run_from(names[0], names.size()), names) << "all are tried again after a refusal";
    vm.clear();
    KiSystemUpdate();
    EXPECT_TRUE(vm.run_from(names[0], 1).empty()) << "and then not again";
  }
}

}  // namespace
