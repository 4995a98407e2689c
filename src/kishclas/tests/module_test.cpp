// The module: its entry answers, its call-backs, its context and the copies threads
// get, and the registration of its bytecode stubs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cs_internal.h"
#include "ki_fake_module.h"
#include "ki_fake_vm.h"
#include "ki_fault.hpp"
#include "ki_kernel.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kishclas.h"

namespace {

// Drives the module through its entry function, asking for its functions by query number and then
// calling them directly or letting the kernel do so. Tests that need a running kernel bring up a
// KernelUp first, install the memory module before this one and then call KiSystemStart. A fake
// bytecode machine records the stub names offered to it, which shows when registration ran. The
// state that links these tests is stubs_registered, a flag in the module's per-thread context:
// while it is clear an update offers all the names, and once it is set an update offers none.
constexpr KtStatus kBad = KI_STATUS_BAD_ARG;

// The answer starts with type 99, so a query the entry left unanswered cannot pass for one it
// answered, not even with the null type.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  a.type = KtType{99};
  EXPECT_EQ(KiEntryClassicShaders(query, &a), 0u) << query;
  return a;
}

TEST(ClassicModule, EntryAnswers) {
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).type, KtType{KI_TYPE_INT32});
  EXPECT_EQ(ask(KI_QUERY_INTERFACE_VERSION).value.int32, 4);
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(KI_QUERY_MODULE_NUMBER).value.nat32, 75u);
  EXPECT_EQ(ask(KI_QUERY_INITIALISE).value.func, ki::as_func(KiInitialiseClassicShaders));
  EXPECT_STREQ(ask(KI_QUERY_NAME).value.string, "kishclas");
  EXPECT_EQ(ask(KI_QUERY_TERMINATE).type, KtType{KI_TYPE_FUNC});
  EXPECT_EQ(ask(KI_QUERY_UPDATE).type, KtType{KI_TYPE_FUNC});
  EXPECT_STREQ(ask(KI_QUERY_BANNER).value.string, "RAVD 7.74.3 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(KI_QUERY_CALLBACK).type, KtType{KI_TYPE_FUNC});
  EXPECT_EQ(ask(KI_QUERY_VERSION).value.nat32, 0x07074303u);
  EXPECT_EQ(ask(KI_QUERY_BUILD_MACHINE).type, KtType{KI_TYPE_STRING});
  EXPECT_NE(ask(KI_QUERY_BUILD_MACHINE).value.string, nullptr);
  EXPECT_EQ(ask(KI_QUERY_BUILD_TIME).value.nat32, 0x47162F5Cu);
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).type, KtType{KI_TYPE_BOOLEAN});
  EXPECT_EQ(ask(KI_QUERY_MULTITHREADED).value.boolean, 1u);
  // A query with no answer still returns status 0, checked inside ask, and is told apart only by
  // the null type written over the 99.
  for (KtNat32 q : {1u, 2u, 7u, 8u, 17u, 40u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

using CallBack = KtStatus (*)(KtNat32, KtNat32, KtFunc *);
CallBack callback_function() { return reinterpret_cast<CallBack>(ask(KI_QUERY_CALLBACK).value.func); }

TEST(ClassicModule, CallBacksGiveTheSunAndSkyTypeFunctionsOnly) {
  const std::pair<KtNat32, KtFunc> listed[] = {
      {0x4B0000, ki::as_func(KiSunIntensity)},     {0x4B0001, ki::as_func(KiSunPosition)},
      {0x4B0002, ki::as_func(KiSkyTypeSetDefault)}, {0x4B0003, ki::as_func(KiSkyTypeGetArg)},
      {0x4B0004, ki::as_func(KiSkyTypeSetArg)},     {0x4B0005, ki::as_func(KiSkyTypeDestroy)},
      {0x4B0006, ki::as_func(KiSkyTypeCreate)},
  };
  CallBack cb = callback_function();
  for (auto [id, f] : listed) {
    KtFunc got = nullptr;
    EXPECT_EQ(cb(0, id, &got), 0u) << std::hex << id;
    EXPECT_EQ(got, f) << std::hex << id;
  }
  // Starts as a real function so that the null found afterwards proves the call-back cleared it
  // for the unlisted id.
  KtFunc got = ki::as_func(KiSunPosition);
  EXPECT_EQ(cb(0, 0x4B0007, &got), kBad);
  EXPECT_EQ(got, nullptr);
  // An attempt to install a function changes nothing.
  got = ki::as_func(KiSunPosition);
  // The first argument tells a get (0) from a set (1); a refused set leaves the caller's pointer
  // alone, whereas a refused get nulls it.
  EXPECT_EQ(cb(1, 0x4B0000, &got), kBad);
  EXPECT_EQ(got, ki::as_func(KiSunPosition));

  // Through the kernel, once the module is installed.
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryClassicShaders);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_SUN_POSITION), ki::as_func(KiSunPosition));
  EXPECT_EQ(KiCallBackGet(KI_CB_SKY_TYPE_CREATE), ki::as_func(KiSkyTypeCreate));
  // The kernel must report the refusal as a failure, and the get that follows shows that the old
  // function is still in place.
  EXPECT_NE(KiCallBackSet(KI_CB_SUN_POSITION, ki::as_func(KiSunIntensity)) & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_SUN_POSITION), ki::as_func(KiSunPosition));
}

// These are compared as whole vectors, so the order here is part of the expectation: a stub added
// to or moved in the registration must be added or moved here too.
const std::vector<std::string> kNames = {"KiSunIntensity",   "KiSunPosition",    "KiSkyTypeSetDefault",
                                         "KiSkyTypeGetArg",  "KiSkyTypeSetArg",  "KiSkyTypeDestroy",
                                         "KiSkyTypeCreate",  "KiInitialiseClassicShaders",
                                         "KiEntryClassicShaders"};

// The memory module, the bytecode machine and this module, in that order.
void install_with_machine(kitest::FakeVirtualMachine &vm) {
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryClassicShaders);
}

TEST(ClassicModule, UpdateRegistersTheNineStubsOnceAndRetriesAllAfterARefusal) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  install_with_machine(vm);
  // The refused name is the fourth of nine, so the comparison below also proves that the five
  // after it were still offered.
  vm.fail_once("KiSkyTypeGetArg");
  KiSystemStart();
  EXPECT_EQ(vm.run_from(kNames[0], kNames.size()), kNames) << "all nine are tried although one is refused";
  ASSERT_NE(cs::ks_cs_vars(), nullptr);
  // One refusal keeps the flag clear for the whole set, so the next update offers the eight
  // accepted names again along with the refused one.
  EXPECT_EQ(cs::ks_cs_vars()->stubs_registered, 0u);
  vm.clear();
  KiSystemUpdate();
  EXPECT_EQ(vm.run_from(kNames[0], kNames.size()), kNames) << "all nine again";
  EXPECT_EQ(cs::ks_cs_vars()->stubs_registered, 1u);
  KtNativeStub position = vm.stub("KiSunPosition");
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.names().empty()) << "registered once";

  // The stub unpacks the machine's arguments and hands back the status.
  ASSERT_NE(position, nullptr);
  KtFloat elevation = 0, azimuth = 0;
  // The arguments are latitude, longitude, a null time, then the places for elevation and azimuth,
  // in the order the stub unpacks them.
  _data args[5] = {ki::data_double(90.0), ki::data_double(0.0), ki::data_ptr(nullptr), ki::data_ptr(&elevation),
                   ki::data_ptr(&azimuth)};
  _data result = ki::data_none();
  ASSERT_EQ(position(args, 5, &result), 0u);
  EXPECT_EQ(result.value.status, 0u);
  EXPECT_EQ(azimuth, 180.0f) << "an observer at the pole";
  // Half a degree past the pole is refused by the function, not by the stub: the stub still
  // returns 0 and the refusal travels in result.value.status.
  args[0] = ki::data_double(90.5);
  ASSERT_EQ(position(args, 5, &result), 0u);
  EXPECT_EQ(result.value.status, kBad);
}

struct UpdateOnThread {
  // The starting values of status and flag_after differ from the 0 and 1 the test expects, so a
  // thread that found no context fails the checks instead of passing unnoticed.
  KtModuleVoidFunc update = nullptr;
  KtStatus status = 1;
  KtNat32 flag_before = 9, flag_after = 9;
};

// A thread whose copy of the context has the flag clear registers all nine names
// itself, whatever another context did before.
void update_with_the_flag_clear(void *out) {
  auto *u = static_cast<UpdateOnThread *>(out);
  KiContextCopy();
  if (auto *c = static_cast<cs::Context *>(KiContext(KI_MODULE_CLASSIC_SHADERS))) {
    // The copy inherits a set flag from the creating thread, and with it set the update would
    // register nothing.
    c->stubs_registered = 0;
    u->flag_before = c->stubs_registered;
    u->status = u->update();
    u->flag_after = c->stubs_registered;
  }
  KiContextDestroy();
}

TEST(ClassicModule, TheFlagThatStopsARegistrationIsTheCallingThreadsOwn) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  install_with_machine(vm);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  ASSERT_EQ(cs::ks_cs_vars()->stubs_registered, 1u);
  vm.clear();
  UpdateOnThread u;
  // The thread calls the module's own update directly, so the names recorded come from this
  // module's update alone and not from a kernel-wide one.
  u.update = reinterpret_cast<KtModuleVoidFunc>(ask(KI_QUERY_UPDATE).value.func);
  KtThread t = KiThreadCreate(update_with_the_flag_clear, &u, nullptr);
  ASSERT_NE(t, nullptr);
  KtStatus st = 0;
  // The thread writes into u, which lives on this stack, so it must have ended before u is read or
  // goes out of scope.
  KiThreadJoin(t, &st);
  EXPECT_EQ(u.status, 0u);
  EXPECT_EQ(vm.run_from(kNames[0], kNames.size()), kNames);
  EXPECT_EQ(u.flag_after, 1u);
  vm.clear();
  KiSystemUpdate();
  EXPECT_TRUE(vm.names().empty()) << "the main thread's context keeps its flag";
}

TEST(ClassicModule, WithoutTheMachineTheUpdateSucceedsAndLeavesTheFlagClear) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(KiEntryClassicShaders);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  EXPECT_EQ(KiSystemUpdate() & KI_STATUS_FAIL, 0u);
  ASSERT_NE(cs::ks_cs_vars(), nullptr);
  // Having no machine is not an error, but the flag must stay clear, since a set flag would stop
  // later updates from registering.
  EXPECT_EQ(cs::ks_cs_vars()->stubs_registered, 0u);
}

// The record is kept by value because the thread destroys its context before it ends; the pointer
// is only good for comparing addresses afterwards.
struct SeenOnThread {
  cs::Context copy{};
  void *context = nullptr;
};

void thread_context(void *out) {
  auto *seen = static_cast<SeenOnThread *>(out);
  KiContextCopy();
  seen->context = KiContext(KI_MODULE_CLASSIC_SHADERS);
  if (seen->context) seen->copy = *static_cast<cs::Context *>(seen->context);
  KiContextDestroy();
}

TEST(ClassicModule, AThreadStartsWithACopyOfItsCreatorsContext) {
  kitest::KernelUp up;
  kitest::FakeVirtualMachine vm;
  install_with_machine(vm);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  cs::Context *c = cs::ks_cs_vars();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->nesting, 0);
  EXPECT_EQ(c->decal_colour_save, nullptr);
  ASSERT_EQ(c->stubs_registered, 1u);
  // Values unlike those of a fresh context, whose nesting is 0, show that the thread received a
  // copy and not a new record. Both are exact in binary, so they can be compared with EXPECT_EQ.
  c->nesting = 3;
  c->alpha = 0.25f;
  SeenOnThread seen;
  KtThread t = KiThreadCreate(thread_context, &seen, nullptr);
  ASSERT_NE(t, nullptr);
  KtStatus st = 0;
  KiThreadJoin(t, &st);
  ASSERT_NE(seen.context, nullptr);
  EXPECT_NE(seen.context, c) << "a record of its own";
  EXPECT_EQ(seen.copy.nesting, 3);
  EXPECT_EQ(seen.copy.alpha, 0.25f);
  EXPECT_EQ(seen.copy.stubs_registered, 1u) << "the stubs flag is inherited";
}

TEST(ClassicModule, InitialiseWithoutMemoryRegistersNoContext) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  ASSERT_EQ(KiSystemStart() & KI_STATUS_FAIL, 0u);
  auto terminate = reinterpret_cast<KtModuleVoidFunc>(ask(KI_QUERY_TERMINATE).value.func);
  {
    // The inner braces end this scope before the sweep below, which arms its own failures.
    ki::fault::Scope fail(ki::fault::Site::allocate, 1);
    EXPECT_EQ(KiInitialiseClassicShaders(), KI_STATUS_NO_MEMORY);
  }
  EXPECT_EQ(KiContextDebug(KI_MODULE_CLASSIC_SHADERS), nullptr);
  // Either outcome is accepted as long as it is complete: success must leave a context, which
  // terminate removes so that the next round starts with none, and failure must leave nothing
  // behind.
  ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t) {
    if (KiInitialiseClassicShaders() == 0) {
      EXPECT_NE(KiContextDebug(KI_MODULE_CLASSIC_SHADERS), nullptr);
      EXPECT_EQ(terminate(), 0u);
      EXPECT_EQ(KiContextDebug(KI_MODULE_CLASSIC_SHADERS), nullptr);
    } else {
      EXPECT_EQ(KiContextDebug(KI_MODULE_CLASSIC_SHADERS), nullptr) << "nothing left registered";
    }
  });
}

}  // namespace
