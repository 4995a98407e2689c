// Id dispatch: controls, executes and call-backs, and module 1's own controls,
// execute and call-back table.

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kisystem.h"

using kitest::DiagnosticCapture;
using kitest::DiagnosticTextCapture;
using kitest::FakeModule;
using kitest::KernelUp;
using kitest::make_fake;

namespace {

// Checks that controls, executes and call-backs reach the right module by id, and what is answered
// when they can't. An id holds the module number in its upper 16 bits and an index in the lower
// ones, so KI_ID(20, 4) is 0x140004. Module 1 is the kernel itself, and a fake module 20 stands
// for the others. The tests bring the kernel up, install and start the fake where they need it,
// then compare the returned status with the captured diagnostics and the fake's call counts.
TEST(Dispatch, DownKernelRefusesEverything) {
  _data d = ki::data_nat32(1);
  EXPECT_EQ(KiControlGet(KI_CTL_SEVERITY_MASK, &d), KI_COND_NOT_INIT);
  EXPECT_EQ(KiControlSet(KI_CTL_SEVERITY_MASK, &d), KI_COND_NOT_INIT);
  EXPECT_EQ(KiExecute(KI_EXEC_MODULE_INFO), KI_STATUS_FAIL);
  EXPECT_EQ(KiCallBackGet(0x104C1), nullptr);
  EXPECT_EQ(KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, nullptr), KI_STATUS_BAD_ARG);
}

// A value of another type is refused before anything is stored, and diagnostic 444 tells of it.
// The same control then takes a value of its own type.
TEST(Dispatch, ControlSetChecksTheTypeAgainstTheCurrentValue) {
  KernelUp k;
  DiagnosticCapture cap;
  _data wrong = ki::data_bool(1);
  EXPECT_EQ(KiControlSet(KI_CTL_SEVERITY_MASK, &wrong), KI_STATUS_BAD_ARG);
  ASSERT_TRUE(cap.has(444));
  auto d = cap.numbered(444)[0];
  EXPECT_EQ(d.status, KI_STATUS_BAD_ARG);
  // An ASSERT and not an EXPECT, because the lines below index into the arguments.
  ASSERT_EQ(d.args.size(), 3u);
  EXPECT_EQ(d.args[0].value.int32, 6);
  EXPECT_EQ(d.args[1].value.int32, 0x10003);
  EXPECT_EQ(d.args[2].value.int32, 2);
  _data mask;
  ASSERT_EQ(KiControlGet(KI_CTL_SEVERITY_MASK, &mask), 0u);
  EXPECT_EQ(mask.value.nat32, 0xFFFFFFFFu) << "the control keeps its value";

  _data right = ki::data_nat32(0x20000000);
  EXPECT_EQ(KiControlSet(KI_CTL_SEVERITY_MASK, &right), 0u);
  KiControlGet(KI_CTL_SEVERITY_MASK, &mask);
  EXPECT_EQ(mask.value.nat32, 0x20000000u);
}

TEST(Dispatch, AbsentModulesAndUnknownIndexes) {
  KernelUp k;
  FakeModule &m = make_fake(20, "kialpha");
  // The fake's one control. Index 9 is then an unknown index in a module that exists, while
  // 0xC80001 names a module that was never installed; the two cases answer different statuses.
  m.controls[KI_ID(20, 1)] = ki::data_nat32(5);
  KiInstallModule(m.entry());
  KiSystemStart();
  // Made after the start, so that it holds only what the calls below raise.
  DiagnosticCapture cap;
  _data d;

  // 0xC80001 splits into module 0xC8, which is 200, and index 1. Diagnostic 204 carries the whole
  // id and then these two parts.
  EXPECT_EQ(KiControlGet(0xC80001, &d), KI_STATUS_FAIL);
  ASSERT_EQ(cap.numbered(204).size(), 1u);
  auto r = cap.numbered(204)[0];
  EXPECT_EQ(r.status, KI_STATUS_FAIL);
  EXPECT_EQ(r.args.at(0).value.int32, 0xC80001);
  EXPECT_EQ(r.args.at(1).value.int32, 200);
  EXPECT_EQ(r.args.at(2).value.int32, 1);

  // Without this the diagnostic of the get would be counted along with that of the set.
  cap.clear();
  d = ki::data_nat32(1);
  EXPECT_EQ(KiControlSet(0xC80001, &d), KI_STATUS_FAIL);
  EXPECT_EQ(cap.numbered(204).size(), 1u);

  cap.clear();
  EXPECT_EQ(KiControlGet(KI_ID(20, 9), &d), KI_STATUS_BAD_ARG);
  ASSERT_EQ(cap.numbered(204).size(), 1u);
  EXPECT_EQ(cap.numbered(204)[0].status, KI_STATUS_BAD_ARG);

  cap.clear();
  EXPECT_EQ(KiExecute(0xC80001), KI_STATUS_FAIL);
  EXPECT_TRUE(cap.all().empty()) << "an absent module's execute raises nothing";
  EXPECT_EQ(KiExecute(KI_ID(20, 9)), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(cap.has(205));
  EXPECT_EQ(KiCallBackGet(0xC80400), nullptr);
  EXPECT_EQ(KsCallBackSet(0xC80400, ki::as_func(KiExecute)), KI_STATUS_FAIL);

  _data five;
  ASSERT_EQ(KiControlGet(KI_ID(20, 1), &five), 0u);
  EXPECT_EQ(five.value.nat32, 5u);
  _data six = ki::data_nat32(6);
  EXPECT_EQ(KiControlSet(KI_ID(20, 1), &six), 0u);
  // The set went through to the fake's own table, not to a value held by the kernel.
  EXPECT_EQ(m.controls[KI_ID(20, 1)].value.nat32, 6u);
  EXPECT_EQ(KiControlGet(KI_ID(20, 1), nullptr), KI_STATUS_BAD_ARG);
}

// The hooks are installed as plain functions with nothing to carry an object, so their counts have
// to be static. The word written by the first and received by the second shows that the kernel
// hands it from one to the other.
struct ExecuteHooks {
  static inline int pre = 0, post = 0;
  static inline KtNat32 seen_word = 0;
  static KtStatus pre_hook(KtNat32 *word) {
    ++pre;
    *word = 77;
    // Each hook answers a bit of its own, so the status of the whole execute shows which of them
    // contributed.
    return 0x100;
  }
  static KtStatus post_hook(KtNat32 word) {
    ++post;
    seen_word = word;
    return 0x200;
  }
};

TEST(Dispatch, ExecuteRepeatsWithPreAndPostHooks) {
  KernelUp k;
  FakeModule &m = make_fake(20, "kialpha");
  KtNat32 seen_in_execute = 0;
  KtStatus get_status = 0;
  KtNat32 seen_while_set = 0;
  // Runs inside the execute, the only time KiExecuteGet has an id to answer. The results go into
  // locals, checked after KiExecute returns.
  m.on_execute = [&](KtNat32 id) {
    get_status = KiExecuteGet(&seen_in_execute);
    // A process run inside another names the one it wants answered, then restores it.
    ks_ss_execute_set(KI_ID(21, 7));
    KiExecuteGet(&seen_while_set);
    ks_ss_execute_set(id);
    return KtStatus{0x8};
  };
  KiInstallModule(m.entry());
  KiSystemStart();
  KsCallBackSet(KI_CB_PRE_EXECUTE, ki::as_func(ExecuteHooks::pre_hook));
  KsCallBackSet(KI_CB_POST_EXECUTE, ki::as_func(ExecuteHooks::post_hook));

  _data three = ki::data_nat32(3);
  ASSERT_EQ(KiControlSet(KI_CTL_EXECUTE_REPEAT, &three), 0u);
  // 0x100 from the pre hook, 0x200 from the post hook and 0x8 from the module give 0x308. The
  // statuses are ORed, so three rounds give the same value as one.
  EXPECT_EQ(KiExecute(KI_ID(20, 4)), 0x308u);
  EXPECT_EQ(m.count("execute 0x140004"), 3);
  EXPECT_EQ(ExecuteHooks::pre, 3);
  EXPECT_EQ(ExecuteHooks::post, 3);
  EXPECT_EQ(ExecuteHooks::seen_word, 77u);
  EXPECT_EQ(get_status, 0u);
  EXPECT_EQ(seen_in_execute, KI_ID(20, 4));
  EXPECT_EQ(seen_while_set, KI_ID(21, 7));
  KtNat32 outside = 0;
  // The current id is dropped once the execute returns.
  EXPECT_EQ(KiExecuteGet(&outside), KI_STATUS_FAIL);

  // A count of 0 runs nothing and answers the system status word alone.
  _data zero = ki::data_nat32(0);
  KiControlSet(KI_CTL_EXECUTE_REPEAT, &zero);
  // The answer is 0 and not 0x300, so the hooks' statuses are missing as well as the module's.
  EXPECT_EQ(KiExecute(KI_ID(20, 4)), 0u);
  EXPECT_EQ(m.count("execute 0x140004"), 3);
}

TEST(Dispatch, SystemStatusWordIsOredIntoEveryExecute) {
  KernelUp k;
  FakeModule &m = make_fake(20, "kialpha");
  m.executes = {1};
  KiInstallModule(m.entry());
  KiSystemStart();
  _data word;
  ASSERT_EQ(KiControlGet(KI_CTL_STATUS_WORD, &word), 0u);
  EXPECT_EQ(word.type, (KtType)KI_TYPE_POINTER);
  ASSERT_NE(word.value.ptr, nullptr);
  EXPECT_EQ(KiExecute(KI_ID(20, 1)), 0u);
  // The control hands out the address of the live word, so bits set through it are seen by the
  // kernel at once. The atomic OR adds them without losing bits that another thread may set
  // meanwhile.
  __atomic_fetch_or(static_cast<KtStatus *>(word.value.ptr), 0x20000006u, __ATOMIC_RELAXED);
  EXPECT_EQ(KiExecute(KI_ID(20, 1)), 0x20000006u);
  EXPECT_EQ(KiExecute(KI_ID(20, 1)), 0x20000006u) << "the kernel never clears it";
  // A pointer is the type this control holds, so the refusal can't come from the type check.
  _data ptr = ki::data_ptr(nullptr);
  EXPECT_EQ(KiControlSet(KI_CTL_STATUS_WORD, &ptr), KI_COND_BAD_ARG) << "read only";
}

TEST(Dispatch, ModuleOneControlsAndExecute) {
  KernelUp k;
  _data word = ki::data_nat32(0xABCD);
  EXPECT_EQ(KiControlSet(KI_CTL_APPLICATION_WORD, &word), 0u);
  _data back;
  EXPECT_EQ(KiControlGet(KI_CTL_APPLICATION_WORD, &back), 0u);
  EXPECT_EQ(back.value.nat32, 0xABCDu);
  EXPECT_EQ(KiControlGet(KI_CTL_EXECUTE_TIMING, &back), 0u);
  EXPECT_EQ(back.type, (KtType)KI_TYPE_BOOLEAN);
  EXPECT_EQ(back.value.boolean, 0u);
  EXPECT_EQ(KiControlGet(KI_CTL_EXECUTE_REPEAT, &back), 0u);
  // The default count of 1 makes a plain KiExecute run its process once.
  EXPECT_EQ(back.value.nat32, 1u);

  DiagnosticCapture cap;
  // Module 1 answers KI_COND_BAD_ARG for an unknown index of its own, where the fake module's
  // unknown index gave KI_STATUS_BAD_ARG.
  EXPECT_EQ(KiControlGet(0x10099, &back), KI_COND_BAD_ARG);
  EXPECT_TRUE(cap.has(204));
  EXPECT_EQ(KiExecute(0x10002), KI_COND_BAD_ARG);
}

TEST(Dispatch, ModuleInfoExecuteWritesOneDebugTextPerModule) {
  KernelUp k;
  KiInstallModule(make_fake(20, "kialpha").entry());
  KiSystemStart();
  DiagnosticCapture cap;
  EXPECT_EQ(KiExecute(KI_EXEC_MODULE_INFO), 0u);
  auto infos = cap.numbered(392);
  // One for the kernel's own module and one for the fake, in that order.
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].strings.at(0), "kisystem");
  EXPECT_EQ(infos[1].strings, (std::vector<std::string>{"kialpha", "???", "???", "RAVD 7.7.4 (release, build 3)"}));
  // rfind with position 0 can match only at the start, so this tests for the prefix.
  for (auto &d : infos) EXPECT_EQ(d.text.rfind("DEBUG: ", 0), 0u) << d.text;
}

// Mostly serves as an address that differs from the kernel's own functions. Installed as the
// diagnostic output, it drops whatever it is given.
KtStatus quiet_output(KtStatus, KtNat32, KtNat32, KtNat32, const KtDiagnosticArg *) { return 0; }

// The addresses are compared, so each id must give exactly the named function, and an id with
// nothing behind it must give null.
TEST(Dispatch, CallBackTableOfModuleOne) {
  KernelUp k;
  EXPECT_EQ(KiCallBackGet(0x104C1), ki::as_func(KiCallBackGet));
  EXPECT_EQ(KiCallBackGet(0x104BB), ki::as_func(KiProgressControlSet));
  EXPECT_EQ(KiCallBackGet(0x104C5), ki::as_func(KiSprintf));
  EXPECT_EQ(KiCallBackGet(0x104D7), ki::as_func(KiSystemInitialise));
  EXPECT_EQ(KiCallBackGet(0x1000F), ki::as_func(KiExecute));
  EXPECT_EQ(KiCallBackGet(0x10018), ki::as_func(KiModuleFindIdByName));
  EXPECT_EQ(KiCallBackGet(0x10488), nullptr) << "a gap in the public run";
  EXPECT_EQ(KiCallBackGet(0x104E7), nullptr);
  EXPECT_EQ(KiCallBackGet(0x10016), nullptr);
  EXPECT_EQ(KiCallBackGet(0x10200), nullptr);
  EXPECT_EQ(KiCallBackGet(KI_CB_DIAGNOSTIC_OUTPUT), ki::as_func(ks_default_diagnostic));
  EXPECT_NE(KiCallBackGet(0x10430), nullptr) << "the context key";

  // Settable ids; the page-purge hook can be set but is not given out.
  EXPECT_EQ(KsCallBackSet(0x10011, ki::as_func(quiet_output)), 0u);
  EXPECT_EQ(KiCallBackGet(0x10011), nullptr);
  EXPECT_EQ(KsCallBackSet(0x1000B, ki::as_func(quiet_output)), 0u);
  EXPECT_EQ(KiCallBackGet(0x1000B), ki::as_func(quiet_output));
  // Being readable does not make an id settable: 0x1000F, 0x10018 and 0x104C1 gave functions above
  // and are still refused here.
  for (KtNat32 id : {0x1000Fu, 0x10016u, 0x10018u, 0x10020u, 0x10400u, 0x104C1u})
    EXPECT_EQ(KsCallBackSet(id, ki::as_func(quiet_output)), KI_STATUS_BAD_ARG) << std::hex << id;
}

TEST(Dispatch, CallBackSetRunsOneUpdatePass) {
  KernelUp k;
  FakeModule &m = make_fake(20, "kialpha");
  m.callbacks[KI_ID(20, 0x400)] = ki::as_func(KiExecute);
  KiInstallModule(m.entry());
  KiSystemStart();
  // The counts below are relative to this one, so updates run during the start don't matter.
  int before = m.count("update");
  EXPECT_EQ(KiCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(quiet_output)), 0u);
  EXPECT_EQ(m.count("update"), before + 1);
  EXPECT_EQ(KiCallBackGet(KI_CB_DIAGNOSTIC_OUTPUT), ki::as_func(quiet_output));
  EXPECT_EQ(KiCallBackSet(0x10016, ki::as_func(quiet_output)), KI_STATUS_BAD_ARG);
  EXPECT_EQ(m.count("update"), before + 1) << "a failing set runs no update";
  // Puts the default output back, and shows at the same time that the lower-level set leaves the
  // modules alone.
  EXPECT_EQ(KsCallBackSet(KI_CB_DIAGNOSTIC_OUTPUT, ki::as_func(ks_default_diagnostic)), 0u);
  EXPECT_EQ(m.count("update"), before + 1) << "KsCallBackSet runs none";

  // Other modules' call-backs go through their call-back function.
  EXPECT_EQ(KiCallBackGet(KI_ID(20, 0x400)), ki::as_func(KiExecute));
  EXPECT_EQ(KiCallBackGet(KI_ID(20, 0x401)), nullptr);
  // Index 0x401 was empty a line ago. The set is passed on to the fake module, which keeps the
  // function, and the get then finds it.
  EXPECT_EQ(KiCallBackSet(KI_ID(20, 0x401), ki::as_func(KiControlGet)), 0u);
  EXPECT_EQ(KiCallBackGet(KI_ID(20, 0x401)), ki::as_func(KiControlGet));
  // Two successful KiCallBackSet calls since the count was taken, so two more updates.
  EXPECT_EQ(m.count("update"), before + 2);
}

}  // namespace

namespace {

// A module whose start, update, purge or process runs out of memory in the standard
// library: the kernel's call answers the want of memory, and no exception reaches
// the caller of the interface (who may be C).
TEST(Dispatch, AModuleRunningOutOfMemoryInTheStandardLibraryAnswersNoMemory) {
  KernelUp k;
  FakeModule &m = make_fake(20, "kialpha");
  bool out_of_memory = true;
  // Holds the flag by reference, so changing out_of_memory switches all four hooks at once without
  // installing them again.
  auto fails = [&]() -> KtStatus {
    if (out_of_memory) throw std::bad_alloc();
    return 0;
  };
  m.on_initialise = fails;
  m.on_update = fails;
  m.on_purge = fails;
  m.on_execute = [&](KtNat32) { return fails(); };
  KiInstallModule(m.entry());
  KtStatus s = 0;
  EXPECT_NO_THROW(s = KiSystemStart());
  EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
  // Non-zero here means not initialised.
  EXPECT_NE(KiModuleIsInitialised(20, 0), 0u) << "a start that ran out of memory leaves the module down";
  out_of_memory = false;
  // A failed start can be repeated: the module comes up as soon as its start succeeds.
  ASSERT_EQ(KiSystemStart(), 0u);
  out_of_memory = true;
  EXPECT_NO_THROW(s = KiSystemUpdate());
  EXPECT_EQ(s, KI_STATUS_NO_MEMORY);
  EXPECT_NO_THROW(s = KiSystemPurge());
  // Compared by mask, as are the execute's bits below, since other status bits may be ORed in
  // beside the want of memory.
  EXPECT_EQ(s & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY);
  EXPECT_NO_THROW(s = KiExecute(KI_ID(20, 4)));
  EXPECT_EQ(s & KI_STATUS_NO_MEMORY, KI_STATUS_NO_MEMORY);
  KtNat32 id = 0;
  EXPECT_EQ(KiExecuteGet(&id), KI_STATUS_FAIL) << "the execution is over";
  out_of_memory = false;
  // Exactly 0, so the earlier failures left no bits behind in the system status word, which is
  // ORed into every execute.
  EXPECT_EQ(KiExecute(KI_ID(20, 4)), 0u);
}

}  // namespace
