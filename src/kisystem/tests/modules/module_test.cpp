// The module table: installation, the start/update/terminate order, the registry,
// versions, module information and per-module progress settings.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_fault.hpp"
#include "ki_support.hpp"
#include "kisystem.h"
#include "ss_internal.h"

using kitest::call_log;
using kitest::calls_named;
using kitest::DiagnosticCapture;
using kitest::FakeModule;
using kitest::KernelUp;
using kitest::make_fake;

namespace {

using Log = std::vector<std::string>;

// Module 30 is installed before module 20, so the expected lists show that the walk follows
// install order, not module number. The start makes two full passes: kimemman, kialpha and kibeta
// are all initialised before the first of them is updated, so an update may count on its peers
// being up.
TEST(ModuleLifecycle, InitialisesInInstallOrderThenUpdatesEveryone) {
  KernelUp k;
  ASSERT_EQ(k.init_status, 0u);
  FakeModule &mem = make_fake(KI_MODULE_MEMORY, "kimemman");
  FakeModule &a = make_fake(30, "kialpha");
  FakeModule &b = make_fake(20, "kibeta");
  ASSERT_EQ(KiInstallModule(mem.entry()), 0u);
  ASSERT_EQ(KiInstallModule(a.entry()), 0u);
  ASSERT_EQ(KiInstallModule(b.entry()), 0u);
  EXPECT_TRUE(call_log().empty()) << "installation never initialises";
  EXPECT_EQ(KiSystemStart(), 0u);
  EXPECT_EQ(calls_named({"initialise", "update"}),
            (Log{"kimemman:initialise", "kialpha:initialise", "kibeta:initialise", "kimemman:update",
                 "kialpha:update", "kibeta:update"}));
  EXPECT_EQ(KiModuleIsInitialised(30, 0), 0u);

  // The start already logged one update for each fake. Without the clear, the list below would
  // hold six entries instead of three.
  call_log().clear();
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(calls_named({"update"}), (Log{"kimemman:update", "kialpha:update", "kibeta:update"}));
}

TEST(ModuleLifecycle, TerminatesInReverseWithModuleOneLastAndMemoryAfterTeardown) {
  // The fixture is on the heap so that its destructor runs at the delete, before reset_fakes, and
  // not at the end of the test after the fakes have been reset.
  auto *k = new KernelUp;
  FakeModule &mem = make_fake(KI_MODULE_MEMORY, "kimemman");
  FakeModule &a = make_fake(30, "kialpha");
  FakeModule &b = make_fake(20, "kibeta");
  KiInstallModule(mem.entry());
  KiInstallModule(a.entry());
  KiInstallModule(b.entry());
  KiSystemStart();

  KtStatus memory_saw = 0;
  // The lambda writes to a local of this test through a reference, so the terminate that calls it
  // has to run while this frame is alive.
  mem.on_terminate = [&] {
    _data d;
    memory_saw = KiControlGet(KI_CTL_SEVERITY_MASK, &d);  // the kernel's services are gone
    return KtStatus{0};
  };
  std::vector<std::string> terminated;
  {
    DiagnosticCapture cap;
    call_log().clear();
    EXPECT_EQ(KiSystemTerminate(), 0u);
    // Diagnostics raised during the pass are captured before the diagnostics go down.
    for (auto &d : cap.numbered(259)) terminated.push_back(d.strings.at(0));
  }
  // The shutdown has two phases: each fake gets its pre-terminate before the first terminate runs.
  // Both go through the install order backwards, which puts kimemman, installed first, at the end.
  EXPECT_EQ(calls_named({"pre-terminate", "terminate"}),
            (Log{"kibeta:pre-terminate", "kialpha:pre-terminate", "kimemman:pre-terminate",
                 "kibeta:terminate", "kialpha:terminate", "kimemman:terminate"}));
  // The 259 diagnostics name kisystem after the other modules, and kimemman is missing although
  // the call log has its terminate: it goes down after the diagnostics, so nothing can report it.
  EXPECT_EQ(terminated, (Log{"kibeta", "kialpha", "kisystem"}));
  EXPECT_EQ(memory_saw, KI_COND_NOT_INIT);
  delete k;
  kitest::reset_fakes();
}

// The terminate hook runs after every module's terminate, module 1's included, while
// diagnostics still work, and before the memory module; its status joins the result.
struct TerminateHook {
  // The hook is handed over as a plain function pointer and can capture nothing, so its findings
  // go into static members. They keep their values until the next run of the hook.
  static inline bool had_word = false;
  static inline KtStatus module1 = 0;
  static KtStatus hook(KtNat32 *scratch) {
    had_word = scratch != nullptr;
    // The entry has the same "name:call" shape as those of the fakes, so calls_named can pick it
    // out and its place among the module calls can be compared.
    call_log().push_back("kernel:terminate-hook");
    // Module 1 has to be asked about here, inside the hook. Once KiSystemTerminate has returned
    // the whole kernel is down and the answer would say nothing about the order.
    module1 = KiModuleIsInitialised(KI_MODULE_SYSTEM, 0);
    KiAssert("hook", 1);
    // A status that no fake returns here: since the other steps add 0, the result of
    // KiSystemTerminate is exactly 0x100.
    return 0x100;
  }
};

TEST(ModuleLifecycle, TheTerminateHookRunsBetweenTheModulesAndTheMemoryModule) {
  auto *k = new KernelUp;
  FakeModule &mem = make_fake(KI_MODULE_MEMORY, "kimemman");
  FakeModule &a = make_fake(30, "kialpha");
  KiInstallModule(mem.entry());
  KiInstallModule(a.entry());
  KiSystemStart();
  ASSERT_EQ(KsCallBackSet(KI_CB_TERMINATE, ki::as_func(TerminateHook::hook)), 0u);
  ASSERT_EQ(KiCallBackGet(KI_CB_TERMINATE), ki::as_func(TerminateHook::hook));
  call_log().clear();
  {
    DiagnosticCapture cap;
    EXPECT_EQ(KiSystemTerminate(), 0x100u);
    EXPECT_TRUE(cap.has(100)) << "a diagnostic of the hook still reaches the output";
  }
  // The names are matched whole, so "terminate" does not bring in the pre-terminate entries that
  // the fakes also log.
  EXPECT_EQ(calls_named({"terminate", "terminate-hook"}),
            (Log{"kialpha:terminate", "kernel:terminate-hook", "kimemman:terminate"}));
  EXPECT_TRUE(TerminateHook::had_word);
  EXPECT_EQ(TerminateHook::module1, KI_STATUS_MODULE_UNINIT) << "module 1 was terminated first";
  delete k;
  kitest::reset_fakes();
}

// There is no KernelUp here because the first two calls need a kernel that is down. The second
// initialise is accepted with status 0, and a single terminate follows the pair.
TEST(ModuleLifecycle, InitialiseTwiceAndDownKernel) {
  EXPECT_EQ(KiSystemStart(), KI_STATUS_KERNEL_DOWN);
  EXPECT_EQ(KiSystemTerminate(), KI_STATUS_KERNEL_DOWN);
  EXPECT_EQ(KiSystemInitialise(), 0u);
  EXPECT_EQ(KiSystemInitialise(), 0u);
  EXPECT_EQ(KiModuleFindIdByName("kisystem"), 1u);
  EXPECT_EQ(KiSystemTerminate(), 0u);
  // The kernel can come up again after going down.
  EXPECT_EQ(KiSystemInitialise(), 0u);
  // KiModuleString gives a name only for an initialised module and "?" otherwise, so this also
  // shows that module 1 is initialised again after the restart.
  EXPECT_STREQ(KiModuleString(1), "kisystem");
  EXPECT_EQ(KiSystemTerminate(), 0u);
}

TEST(ModuleLifecycle, FailingInitialiseStopsTheWalkAndALaterStartRetries) {
  KernelUp k;
  FakeModule &a = make_fake(20, "kialpha");
  FakeModule &b = make_fake(21, "kibeta");
  FakeModule &c = make_fake(22, "kigamma");
  // The start returns this status unchanged. The walk stops at kibeta: kialpha, before it, stays
  // initialised, and kigamma, after it, is not called at all.
  b.initialise_status = 0x20000002;
  for (auto *m : {&a, &b, &c}) KiInstallModule(m->entry());
  DiagnosticCapture cap;
  EXPECT_EQ(KiSystemStart(), 0x20000002u);
  EXPECT_EQ(KiModuleIsInitialised(20, 0), 0u);
  EXPECT_EQ(KiModuleIsInitialised(21, 0), KI_STATUS_MODULE_UNINIT);
  EXPECT_EQ(KiModuleIsInitialised(22, 0), KI_STATUS_MODULE_UNINIT);
  EXPECT_EQ(c.count("initialise"), 0);
  ASSERT_TRUE(cap.has(235));
  EXPECT_EQ(cap.numbered(235)[0].strings, (Log{"kibeta"}));
  EXPECT_EQ(cap.numbered(235)[0].status, KI_STATUS_DEBUG);

  // The second start skips what is already up. kialpha therefore stays at one initialise call,
  // kibeta reaches two (the failure and the retry) and kigamma gets its first.
  b.initialise_status = 0;
  EXPECT_EQ(KiSystemStart(), 0u);
  EXPECT_EQ(a.count("initialise"), 1);
  EXPECT_EQ(b.count("initialise"), 2);
  EXPECT_EQ(c.count("initialise"), 1);
  EXPECT_EQ(KiModuleIsInitialised(22, 0), 0u);
  // The capture spans both starts, so this shows that 203 was raised by one of them, not by which.
  EXPECT_TRUE(cap.has(203));
}

TEST(ModuleLifecycle, ReportsInitialisedModulesByThreadSafety) {
  KernelUp k;
  FakeModule &safe = make_fake(20, "kisafe");
  FakeModule &unsafe = make_fake(21, "kiunsafe");
  // The flag has to be cleared before the install, because warning 891 is raised by
  // KiInstallModule and not by the start.
  unsafe.multithreaded = 0;
  DiagnosticCapture cap;
  KiInstallModule(safe.entry());
  KiInstallModule(unsafe.entry());
  EXPECT_TRUE(cap.has(891));
  EXPECT_EQ(cap.numbered(891)[0].args.at(0).value.int32, 21);
  EXPECT_EQ(cap.numbered(891)[0].status, KI_STATUS_WARNING);
  EXPECT_EQ(KiSystemStart(), 0u);
  // Module 1 is reported at the first start after its own.
  std::vector<std::string> mt, nonmt;
  // The initialised modules are split over two diagnostics: 822 names those that are
  // multithreaded, 234 those that are not. In both the module name is the first text argument.
  for (auto &d : cap.numbered(822)) mt.push_back(d.strings.at(0));
  for (auto &d : cap.numbered(234)) nonmt.push_back(d.strings.at(0));
  EXPECT_EQ(mt, (Log{"kisystem", "kisafe"}));
  EXPECT_EQ(nonmt, (Log{"kiunsafe"}));
  EXPECT_EQ(KiModuleIsMultithreaded(20), 1u);
  EXPECT_EQ(KiModuleIsMultithreaded(21), 0u);
  EXPECT_EQ(KiModuleIsMultithreaded(0), 0u);
}

// The count grows to the next multiple of ten above the module number, because the number is the
// slot's index. Number 164 needs index 164 and gives 170 slots, with indexes 0 to 169. Number 170
// is then one past the end and gives 180.
TEST(ModuleInstall, SlotArrayGrowsInStepsOfTen) {
  KernelUp k;
  EXPECT_EQ(ks_ss_module_slot_count(), 10u);
  KiInstallModule(make_fake(KI_MODULE_MEMORY, "kimemman").entry());
  EXPECT_EQ(ks_ss_module_slot_count(), 20u);
  KiInstallModule(make_fake(164, "kibig").entry());
  EXPECT_EQ(ks_ss_module_slot_count(), 170u);
  KiInstallModule(make_fake(170, "kiedge").entry());
  EXPECT_EQ(ks_ss_module_slot_count(), 180u);
}

TEST(ModuleInstall, RefusesModuleSevenDuplicatesAndWrongInterfaceVersions) {
  KernelUp k;
  DiagnosticCapture cap;

  // Number 7 is refused although its slot is empty. The text in diagnostic 1312 is not the name of
  // the refused module, and the later search by name finds nothing, so the refusal leaves no entry
  // behind.
  EXPECT_EQ(KiInstallModule(make_fake(7, "kiseven").entry()), KI_STATUS_BAD_ARG);
  ASSERT_TRUE(cap.has(1312));
  EXPECT_EQ(cap.numbered(1312)[0].strings, (Log{"zovorodi"}));
  EXPECT_EQ(KiModuleFindIdByName("kiseven"), 0u);

  FakeModule &a = make_fake(20, "kialpha");
  EXPECT_EQ(KiInstallModule(a.entry()), 0u);
  EXPECT_EQ(KiInstallModule(a.entry()), KI_STATUS_BAD_ARG);
  ASSERT_TRUE(cap.has(201));
  EXPECT_EQ(cap.numbered(201)[0].args.at(0).value.int32, 20);
  KtNat32 count = 0;
  const char **names = nullptr;
  ASSERT_EQ(KiModuleGetList(&count, &names), 0u);
  // The two are kisystem, which the kernel brings itself, and kialpha. The refused second install
  // of the same entry added nothing.
  EXPECT_EQ(count, 2u) << "installed once";

  FakeModule &old = make_fake(30, "kiold");
  // The interface version is set before the entry is installed, since the install checks it.
  // Diagnostic 202 then carries the module number 30, the version 3 that was offered and the
  // version 4 that is wanted, in this order.
  old.interface_version = 3;
  EXPECT_EQ(KiInstallModule(old.entry()), KI_STATUS_BAD_ARG);
  ASSERT_TRUE(cap.has(202));
  auto args = cap.numbered(202)[0].args;
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(args[0].value.int32, 30);
  EXPECT_EQ(args[1].value.int32, 3);
  EXPECT_EQ(args[2].value.int32, 4);
  EXPECT_EQ(KiModuleIsInitialised(30, 0), KI_STATUS_MODULE_UNINIT);

  FakeModule &fixed = make_fake(30, "kifixed");
  EXPECT_EQ(KiInstallModule(fixed.entry()), 0u) << "the failed slot is reused";
  // The start is needed before the name can be checked, as KiModuleString answers "?" for a module
  // that is only installed.
  EXPECT_EQ(KiSystemStart(), 0u);
  EXPECT_STREQ(KiModuleString(30), "kifixed");
}

TEST(ModuleInstall, RefusesNumbersNoIdCanReachBeforeAnyAllocation) {
  KernelUp k;
  // 0 and numbers above 16 bits are reached by no id; 0xFFFFFFFF would also wrap
  // the slot array's size.
  for (KtNat32 n : {0u, 0x10000u, 0x12345u, 0xFFFFFFFFu}) {
    FakeModule &m = make_fake(n, "kiwide");
    // The scope opens after make_fake, so the count covers the install. A count of 0 shows that
    // the number is checked before the slot array is enlarged.
    ki::fault::Scope count(ki::fault::Site::allocate, ~std::uint64_t{0});  // counts, fails nothing
    EXPECT_EQ(KiInstallModule(m.entry()), KI_STATUS_BAD_ARG) << std::hex << n;
    EXPECT_EQ(ki::fault::calls(ki::fault::Site::allocate), 0u) << std::hex << n;
  }
  EXPECT_EQ(ks_ss_module_slot_count(), 10u);
  EXPECT_EQ(KiModuleFindIdByName("kiwide"), 0u);
  // The highest number still installs.
  EXPECT_EQ(KiInstallModule(make_fake(0xFFFF, "kitop").entry()), 0u);
  // The same rule as for small numbers: 65535 needs index 65535, and the next multiple of ten
  // above it is 65540.
  EXPECT_EQ(ks_ss_module_slot_count(), 65540u);
  EXPECT_EQ(KiModuleFindIdByName("kitop"), 0xFFFFu);
}

TEST(ModuleInstall, NullEntryAndModulesWithoutFunctions) {
  KernelUp k;
  // A null entry is accepted with status 0 and installs nothing, so callers may pass on an entry
  // they did not get.
  EXPECT_EQ(KiInstallModule(nullptr), 0u);
  FakeModule &bare = make_fake(20, "kibare");
  bare.has_initialise = false;
  EXPECT_EQ(KiInstallModule(bare.entry()), 0u);
  EXPECT_EQ(KiSystemStart(), 0u);
  // Without an initialise function a module never becomes initialised.
  EXPECT_EQ(KiModuleIsInitialised(20, 0), KI_STATUS_MODULE_UNINIT);
  EXPECT_STREQ(KiModuleString(20), "?");
}

TEST(ModuleRegistry, RegisterSkipsSevenAndGrowsWhenFull) {
  KernelUp k;
  // Together with kisystem in slot 1 these fill every slot up to 8 except 7. KiModuleRegister
  // passes over the empty 7, as no module can be installed there, and answers 9.
  for (KtNat32 n : {2u, 3u, 4u, 5u, 6u, 8u}) KiInstallModule(make_fake(n, "ki" + std::to_string(n)).entry());
  EXPECT_EQ(KiModuleRegister("kinew"), 9u);
  EXPECT_EQ(KiModuleRegister("ki3"), 0u) << "a name already in the table";
  // KiModuleRegister only hands out a number and does not enter the name. That is why "kinew" is
  // no duplicate when asked for again, and why 9 has to be taken by an install before the answer
  // moves on. The ten slots are then used up, so the answer 10 makes the table grow to 20.
  KiInstallModule(make_fake(9, "ki9").entry());
  EXPECT_EQ(KiModuleRegister("kinew"), 10u);
  EXPECT_EQ(ks_ss_module_slot_count(), 20u);
}

TEST(ModuleRegistry, FindListAndStrings) {
  KernelUp k;
  FakeModule &a = make_fake(40, "kialpha");
  FakeModule &b = make_fake(20, "kibeta");
  KiInstallModule(a.entry());
  KiInstallModule(b.entry());
  EXPECT_EQ(KiModuleFindIdByName("kibeta"), 20u);
  EXPECT_EQ(KiModuleFindIdByName("KIBETA"), 0u);
  EXPECT_EQ(KiModuleFindIdByName("nothing"), 0u);

  KtNat32 count = 0;
  const char **names = nullptr;
  ASSERT_EQ(KiModuleGetList(&count, &names), 0u);
  // This has to be an ASSERT: with fewer than three names the reads below would run past the end
  // of the array.
  ASSERT_EQ(count, 3u);
  EXPECT_STREQ(names[0], "kisystem");
  EXPECT_STREQ(names[1], "kialpha");
  EXPECT_STREQ(names[2], "kibeta");

  // Not yet initialised: "?".
  EXPECT_STREQ(KiModuleString(40), "?");
  KiSystemStart();
  EXPECT_STREQ(KiModuleString(40), "kialpha");
  // An unreachable number, 0 or one beyond the table, gives "?" and not null, so the result can be
  // printed without a check.
  EXPECT_STREQ(KiModuleString(0), "?");
  EXPECT_STREQ(KiModuleString(999), "?");
}

TEST(ModuleRegistry, IsInitialisedReportsOnlyWhenAsked) {
  KernelUp k;
  DiagnosticCapture cap;
  EXPECT_EQ(KiModuleIsInitialised(5, 0), KI_STATUS_MODULE_UNINIT);
  // The second argument decides whether the failure is reported. The returned status is the same
  // either way, so only the empty capture tells the quiet call from the reporting one.
  EXPECT_TRUE(cap.all().empty());
  EXPECT_EQ(KiModuleIsInitialised(5, 1), KI_STATUS_MODULE_UNINIT);
  ASSERT_TRUE(cap.has(481));
  auto d = cap.numbered(481)[0];
  EXPECT_EQ(d.status, KI_STATUS_MODULE_UNINIT);
  EXPECT_EQ(d.strings, (Log{"?"}));
  EXPECT_EQ(d.args.at(1).value.int32, 5);

  cap.clear();
  KiInstallModule(make_fake(25, "kilate").entry());
  EXPECT_EQ(KiModuleIsInitialised(25, 1), KI_STATUS_MODULE_UNINIT);
  // The diagnostic knows the name of a module that is installed but not started, while
  // KiModuleString answers "?" in that state. Only an empty slot gives "?" here.
  EXPECT_EQ(cap.numbered(481).at(0).strings, (Log{"kilate"}));
}

TEST(ModuleRegistry, UpdateOneModuleAndInterfaces) {
  KernelUp k;
  FakeModule &a = make_fake(20, "kialpha");
  a.update_status = 0x8;
  // The fake keeps this address in its table of controls, so the variable is static and outlives
  // the test body.
  static int iface = 42;
  a.controls[KI_CTL_INTERFACE] = ki::data_ptr(&iface);
  KiInstallModule(a.entry());
  // The fake's update would have returned 0x8, so the 0 shows that it was not called. After the
  // start the same call gives 0x8.
  EXPECT_EQ(KsModuleUpdate("kialpha"), 0u) << "not initialised yet";
  KiSystemStart();
  EXPECT_EQ(KsModuleUpdate("kialpha"), 0x8u);
  EXPECT_EQ(KsModuleUpdate("kinone"), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiModuleInterfaceGet("kialpha"), &iface);
  EXPECT_EQ(KiModuleAltInterfaceGet("kialpha"), nullptr);
  EXPECT_EQ(KiModuleInterfaceGet("kinone"), nullptr);
}

TEST(ModuleVersions, SystemVersionIsTheHighestCompatibleOne) {
  KernelUp k;
  EXPECT_EQ(KiModuleGetVersion(1), 0x07074303u);
  FakeModule &newer = make_fake(20, "kinewer");
  // Only the patch digit differs: 0x07074303 is 7.7.4 and 0x07075303 is 7.7.5. Such versions are
  // compatible, and module 0, the whole system, answers with the higher one.
  newer.version = 0x07075303;
  KiInstallModule(newer.entry());
  KiSystemStart();
  EXPECT_EQ(KiModuleGetVersion(0), 0x07075303u);

  DiagnosticCapture cap;
  FakeModule &other = make_fake(21, "kiother");
  // The minor number is 8 against 7, which makes the pair incompatible. The module is installed
  // after the start and not initialised, and still takes part in the comparison.
  other.version = 0x07084303;
  KiInstallModule(other.entry());
  EXPECT_EQ(KiModuleGetVersion(0), KI_VERSION_INCOMPATIBLE);
  ASSERT_TRUE(cap.has(549));
  auto d = cap.numbered(549)[0];
  EXPECT_EQ(d.strings, (Log{"kinewer", "kiother"}));
  // Three arguments describe each of the two modules, and the version closes each group: index 2
  // for kinewer, index 5 for kiother.
  ASSERT_EQ(d.args.size(), 6u);
  EXPECT_EQ(d.args[2].value.nat32, 0x07075303u);
  EXPECT_EQ(d.args[5].value.nat32, 0x07084303u);
}

TEST(ModuleVersions, SpecialWordsAndTheirDiagnostics) {
  KernelUp k;
  FakeModule &none = make_fake(20, "kinover");
  none.answer_version = false;
  KiInstallModule(none.entry());
  KiSystemStart();
  EXPECT_EQ(KiModuleGetVersion(20), KI_VERSION_UNKNOWN);
  EXPECT_EQ(KiModuleGetVersion(9), KI_VERSION_INVALID) << "empty slot";
  EXPECT_EQ(KiModuleGetVersion(500), KI_VERSION_INVALID) << "beyond the table";

  DiagnosticCapture cap;
  // The status and the number go together: 548 with a warning for a module without a version, 200
  // with a bad argument for an empty slot, and 547 for a usable version. In that last case the
  // diagnostic has information status while the call returns 0.
  EXPECT_EQ(KiModuleVersionDiagnostic(20), KI_STATUS_WARNING);
  EXPECT_TRUE(cap.has(548));
  EXPECT_EQ(KiModuleVersionDiagnostic(9), KI_STATUS_BAD_ARG);
  EXPECT_TRUE(cap.has(200));
  EXPECT_EQ(KiModuleVersionDiagnostic(1), 0u);
  ASSERT_TRUE(cap.has(547));
  EXPECT_EQ(cap.numbered(547)[0].strings, (Log{"kisystem"}));
  EXPECT_EQ(cap.numbered(547)[0].status, KI_STATUS_INFO);
  // The whole system: module 20 has no version, so the first module's version stands
  // until the walk reaches it.
  cap.clear();
  KiModuleVersionDiagnostic(0);
}

TEST(ModuleInfo, DumpWritesOneLinePerInitialisedModule) {
  KernelUp k;
  FakeModule &plain = make_fake(20, "kiplain");
  KiInstallModule(plain.entry());
  FakeModule &late = make_fake(21, "kilate");
  late.has_initialise = false;
  KiInstallModule(late.entry());
  KiSystemStart();
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KiSystemDumpModuleInfo(f), 0u);
  // The dump leaves the position at the end of the file. The rewind is also what the C library
  // requires between writing and reading on one stream.
  std::rewind(f);
  char line[512];
  std::vector<std::string> lines;
  while (std::fgets(line, sizeof line, f)) lines.push_back(line);
  std::fclose(f);
  ASSERT_EQ(lines.size(), 2u);
  // A search backwards from position 0 can only match at the start, so this is a prefix test. The
  // text after "built " depends on the build and is left out of the comparison.
  EXPECT_EQ(lines[0].rfind("kisystem id 1 version 7074303 built ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" as RAVD 7.74.3 (release)   Built for macintel/osx/gcc4\n"), std::string::npos);
  EXPECT_EQ(lines[1], "kiplain id 20 version 7074303 built ???? on ??? as RAVD 7.7.4 (release, build 3)\n");
  EXPECT_EQ(KiSystemDumpModuleInfo(nullptr), KI_STATUS_BAD_ARG);
}

TEST(ModuleProgress, DefaultSettingsAndBroadcast) {
  KernelUp k;
  FakeModule &a = make_fake(20, "kialpha");
  FakeModule &b = make_fake(21, "kibeta");
  b.has_progress_controls = true;
  KiInstallModule(a.entry());
  KiInstallModule(b.entry());
  KiSystemStart();

  _data v;
  ASSERT_EQ(KsModuleProgressControlGet(20, KI_PROGRESS_ENABLED, &v), 0u);
  EXPECT_EQ(v.type, (KtType)KI_TYPE_BOOLEAN);
  EXPECT_EQ(v.value.boolean, 1u);
  ASSERT_EQ(KsModuleProgressControlGet(20, KI_PROGRESS_MASK, &v), 0u);
  EXPECT_EQ(v.type, (KtType)KI_TYPE_BITFIELD);
  EXPECT_EQ(v.value.bits, 0xFFFFFFFFu);
  // The getter and the setter treat an unknown module differently: the getter returns 2, the
  // setter below ignores the call and returns 0.
  EXPECT_EQ(KsModuleProgressControlGet(99, KI_PROGRESS_MASK, &v), 2u);

  _data mask = ki::data_bits(0x1E);
  EXPECT_EQ(KsModuleProgressControlSet(20, KI_PROGRESS_MASK, &mask), 0u);
  KsModuleProgressControlGet(20, KI_PROGRESS_MASK, &v);
  EXPECT_EQ(v.value.bits, 0x1Eu);
  EXPECT_EQ(KsModuleProgressControlSet(99, KI_PROGRESS_MASK, &mask), 0u) << "unknown module: nothing";

  // Module 0: every module, with its own function called under the rebased id; the
  // default setting takes only the whole ids, so a rebased one changes no default.
  _data off = ki::data_bool(0);
  // The high 16 bits of an id are the module, the low 16 the index. The broadcast keeps the index
  // 0x0100 of 0x7F0100 and puts each module's own number in front: for kibeta 21 is 0x15, which
  // gives 0x150100.
  EXPECT_EQ(KsModuleProgressControlSet(0, 0x7F0100, &off), 0u);
  EXPECT_EQ(b.count("progress-set 0x150100"), 1);
  ASSERT_EQ(KsModuleProgressControlGet(1, KI_PROGRESS_ENABLED, &v), 0u);
  EXPECT_EQ(v.value.boolean, 1u);
  // Without a module part the id is passed on as it is, so kibeta sees 0x100. This time the
  // default setting takes it as well, and module 1 reads back 0.
  EXPECT_EQ(KsModuleProgressControlSet(0, KI_PROGRESS_ENABLED, &off), 0u);
  EXPECT_EQ(b.count("progress-set 0x100"), 1);
  ASSERT_EQ(KsModuleProgressControlGet(1, KI_PROGRESS_ENABLED, &v), 0u);
  EXPECT_EQ(v.value.boolean, 0u);
}

TEST(ModuleProgress, DefaultSettingsTakeOnlyTheWholeIds) {
  KernelUp k;
  KiInstallModule(make_fake(20, "kialpha").entry());
  KiSystemStart();
  // Ids whose low 16 bits are those of a setting, and the settings' own ids.
  struct Case {
    KtNat32 id;
    bool enabled_taken, mask_taken;
  } cases[] = {{KI_PROGRESS_ENABLED, true, false}, {KI_PROGRESS_MASK, false, true},
               {KI_ID(20, KI_PROGRESS_ENABLED), false, false}, {KI_ID(20, KI_PROGRESS_MASK), false, false},
               {KI_ID(1, KI_PROGRESS_MASK), false, false}, {0x300, false, false}};
  for (const Case &c : cases) {
    _data on = ki::data_bool(1), all = ki::data_bits(0xFFFFFFFFu);
    // Both settings are put back to their full values in each round, so a zero read below can come
    // only from the id under test.
    KsModuleProgressControlSet(20, KI_PROGRESS_ENABLED, &on);
    KsModuleProgressControlSet(20, KI_PROGRESS_MASK, &all);
    _data zero = ki::data_bits(0);
    EXPECT_EQ(KsModuleProgressControlSet(20, c.id, &zero), 0u);
    _data v = ki::data_none();
    KsModuleProgressControlGet(20, KI_PROGRESS_ENABLED, &v);
    EXPECT_EQ(v.value.boolean, c.enabled_taken ? 0u : 1u) << std::hex << c.id;
    KsModuleProgressControlGet(20, KI_PROGRESS_MASK, &v);
    EXPECT_EQ(v.value.bits, c.mask_taken ? 0u : 0xFFFFFFFFu) << std::hex << c.id;
    // The getter answers only the whole ids and leaves any other answer untouched.
    _data answer = ki::data_int32(-7);
    EXPECT_EQ(KsModuleProgressControlGet(20, c.id, &answer), 0u);
    bool answered = c.id == KI_PROGRESS_ENABLED || c.id == KI_PROGRESS_MASK;
    EXPECT_EQ(answer.type == KI_TYPE_INT32 && answer.value.int32 == -7, !answered) << std::hex << c.id;
  }
}

KtNat32 g_reported[8];
int g_reports;
KtStatus record_progress(KtNat32 id, _data *) {
  // The mask keeps the index within the eight entries: the ninth report goes to entry 0 again,
  // while g_reports goes on counting.
  g_reported[g_reports++ & 7] = id;
  return 0x40;
}

// The cases show two ways to match. With bit 0 of the mask clear, one common bit is enough: 0xFE
// and 0x80 share 0x80. With bit 0 set a partial match is refused: 0x03 and 0x02 share only 0x02,
// while index 0x03 has both bits and passes.
TEST(ModuleProgress, ReportFilterFollowsTheMask) {
  KernelUp k;
  KiInstallModule(make_fake(20, "kialpha").entry());
  KiSystemStart();
  KsCallBackSet(KI_CB_PROGRESS, ki::as_func(record_progress));
  struct Case {
    KtBitfield mask;
    KtNat32 index;
    bool passes;
  } cases[] = {{0x02, 0x02, true}, {0x02, 0x04, false}, {0x03, 0x02, false},
               {0x03, 0x03, true}, {0xFF, 0x01, false}, {0xFE, 0x80, true}};
  _data value = ki::data_float(0.5f);
  for (const Case &c : cases) {
    _data m = ki::data_bits(c.mask);
    KsModuleProgressControlSet(20, KI_PROGRESS_MASK, &m);
    g_reports = 0;
    KtStatus s = KsModuleProgressReport(KI_ID(20, c.index), &value);
    EXPECT_EQ(g_reports, c.passes ? 1 : 0) << std::hex << c.mask << " " << c.index;
    // A report that passes returns the callback's own 0x40; one that is filtered out returns 0
    // without calling it.
    EXPECT_EQ(s, c.passes ? 0x40u : 0u);
  }
  // The mask is still 0xFE from the last case and would let index 0x02 through, so the missing
  // report is due to the switch alone.
  _data off = ki::data_bool(0);
  KsModuleProgressControlSet(20, KI_PROGRESS_ENABLED, &off);
  g_reports = 0;
  EXPECT_EQ(KsModuleProgressReport(KI_ID(20, 0x02), &value), 0u);
  EXPECT_EQ(g_reports, 0);
  EXPECT_STREQ(KsModuleProcessName(20, 1), "Unknown");
  EXPECT_STREQ(KsModuleProcessName(0, 1), "Unknown");
}

}  // namespace
