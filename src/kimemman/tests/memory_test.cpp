// The memory module: allocation with the reserve and the exhaustion report, the
// memory dump, module 17's entry, call-backs and controls, and the native stubs
// it registers with the bytecode machine.

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_stub.hpp"
#include "ki_support.hpp"
#include "kimemman.h"
#include "mm_internal.h"

namespace {

// Reads the whole stream from its start. It stops at the end of the file, so the stream may be
// written again straight afterwards and the new text is appended.
std::string read_all(FILE *f) {
  std::string s;
  std::rewind(f);
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

// Must match the first line of ks_mm_dump, which is written even when no block follows.
const char *kHeader = "address, alloc no, bytes, class, file, line\n";

// A running kernel with the memory module installed and started.
struct MemoryKernel : kitest::KernelUp {
  // The KernelUp base is constructed first, so the module is installed into a kernel that is
  // already up, and before the system starts.
  MemoryKernel() {
    install_status = KiInstallModule(KiEntryMemory);
    start_status = KiSystemStart();
  }
  // ASSERT macros cannot be used in a constructor, so the statuses are kept for the tests to
  // check.
  KtStatus install_status, start_status;
};

// ---- allocation --------------------------------------------------------------------------

TEST(Memory, AllocateReallocateDeallocate) {
  auto *p = static_cast<unsigned char *>(KiAllocate(16));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) p[i] = static_cast<unsigned char>(i);
  // The block may move as it grows, so the old address is given up for the one returned; the first
  // 16 bytes must come along.
  p = static_cast<unsigned char *>(KiReallocate(p, 4096));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], i);
  EXPECT_EQ(KiDeallocate(p), 0u);
  EXPECT_EQ(KiDeallocate(nullptr), 0u);

  void *fresh = KiReallocate(nullptr, 8);  // a null block allocates
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(KiDeallocateDebug(fresh), 0u);

  void *d = KiAllocateDebug(8);
  ASSERT_NE(d, nullptr);
  // The debug calls forward to the plain ones, so blocks from either kind can be mixed.
  d = KiReallocateDebug(d, 32);
  ASSERT_NE(d, nullptr);
  // This call and the next two answer 0 without looking at the block.
  EXPECT_EQ(KiMemoryBlockChangeClass(d, 3), 0u);
  EXPECT_EQ(KiMemoryBlockChangeIdentity(d, 4), 0u);
  EXPECT_EQ(KiMemoryVerifyHeap(), 0u);
  KiDeallocate(d);
}

// Resizing to 0 keeps a live block that the caller still frees (the C library's
// realloc would free it and answer null, which reads as a failure).
TEST(Memory, ReallocateToZeroKeepsABlock) {
  void *p = KiAllocate(64);
  ASSERT_NE(p, nullptr);
  void *q = KiReallocate(p, 0);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(KiDeallocate(q), 0u);
}

// With the state destroyed first, eight threads compete in ensure_state to create it. Creation
// checks again under its lock, so only one of them sets the state up.
TEST(Memory, FirstAllocationsFromManyThreadsAtOnce) {
  ks_mm_state_destroy();
  std::atomic<bool> go{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      // Sizes run from 8 to 71 bytes.
      for (int i = 0; i < 2000; ++i) {
        void *p = KiAllocate(static_cast<KtNat32>(8 + i % 64));
        if (!p) ++failures;
        // If the allocation had failed, the null p would make this a fresh allocation, and the
        // loop could go on.
        p = KiReallocate(p, 128);
        KiDeallocate(p);
      }
    });
  // Released only after all the threads have been created, so that their first allocations
  // overlap.
  go = true;
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(ks_mm_state_exists());
}

// ---- the reserve and the exhaustion report ------------------------------------------------

struct Heap {
  // ks_mm_attempt takes its argument by reference, so a Heap passed by name is not copied and its
  // count can be read afterwards.
  int calls = 0;
  int fail_first = 0;  // calls that fail before the heap gives a block
  void *block = nullptr;
  // With fail_first = 1 the first call gives null and the second a block of 8 bytes, which the
  // test must free itself. `block` stays null until a call succeeds.
  void *operator()() { return ++calls <= fail_first ? nullptr : (block = std::malloc(8)); }
};

TEST(MemoryReserve, AFailureWithoutReserveIsNotRetried) {
  // Leaves an existing state as it is, including a held reserve, so this test relies on none being
  // held by now.
  ks_mm_state_create();
  Heap heap{0, 1};
  EXPECT_EQ(ks_mm_attempt(heap), nullptr);
  EXPECT_EQ(heap.calls, 1);
}

TEST(MemoryReserve, TheReserveIsGivenUpForOneRetry) {
  // Really allocates 4096 bytes; giving up the reserve frees them and sets the recorded size back
  // to 0.
  ASSERT_EQ(ks_mm_reserve_hold(4096), 0u);
  EXPECT_EQ(ks_mm_reserve_size(), 4096u);
  Heap heap{0, 1};
  void *p = ks_mm_attempt(heap);
  EXPECT_EQ(heap.calls, 2);
  // The answer is the block of the second attempt, handed on unchanged.
  EXPECT_EQ(p, heap.block);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(ks_mm_reserve_size(), 0u);
  std::free(p);

  Heap again{0, 5};  // the reserve is gone: no second retry
  EXPECT_EQ(ks_mm_attempt(again), nullptr);
  EXPECT_EQ(again.calls, 1);
}

TEST(MemoryReserve, TerminationFreesTheReserve) {
  ASSERT_EQ(ks_mm_reserve_hold(1024), 0u);
  ks_mm_state_destroy();  // the leak checker sees a reserve that was not freed
  // The size would read 0 without a state in any case, so the freeing itself is proved by the leak
  // checker alone.
  EXPECT_EQ(ks_mm_reserve_size(), 0u);
}

TEST(MemoryReserve, ExhaustionIsReportedWhenTurnedOn) {
  kitest::KernelUp up;
  ASSERT_FALSE(KI_FAILED(up.init_status));
  // Start-up may have left bits in the status word, so later checks compare with this value
  // instead of 0.
  const KtStatus before = KsSystemStatusGet();
  Heap quiet{0, 1};
  EXPECT_EQ(ks_mm_attempt(quiet), nullptr);
  EXPECT_EQ(KsSystemStatusGet(), before);  // reporting is off at the start

  ks_mm_report_exhaustion_set(true);
  // Turning the report on does not create a reserve; without this one the attempt would not be
  // repeated and p would be null.
  ASSERT_EQ(ks_mm_reserve_hold(64), 0u);
  Heap heap{0, 1};
  void *p = ks_mm_attempt(heap);
  EXPECT_NE(p, nullptr);  // the retry succeeded, the failed first attempt is still reported
  std::free(p);
  // The report is ORed into the word, so masking out the earlier bits leaves just what the failed
  // attempt added.
  EXPECT_EQ(KsSystemStatusGet() & ~before, 0x20000044u) << "a warning of the interrupted condition";
}

// ---- dump and break point -------------------------------------------------------------------

TEST(MemoryDump, NeedsTheMemoryState) {
  // The dump does not create a missing state: it refuses and leaves the stream empty.
  ks_mm_state_destroy();
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(KiMemoryDumpSince(0, f), KI_COND_BAD_ARG);
  EXPECT_EQ(read_all(f), "");
  void *p = KiAllocate(1);  // creates the state
  EXPECT_EQ(KiMemoryDumpSince(0, f), 0u);
  // The stream was still empty, so it now holds the heading alone, as no block is tracked.
  EXPECT_EQ(read_all(f), kHeader);
  KiDeallocate(p);
  std::fclose(f);
}

TEST(MemoryDump, LinesOfTrackedBlocks) {
  int a = 0, b = 0, c = 0;
  // Built from the tail, since each record needs the address of the next. The list runs first
  // (10), second (3), third (12).
  KsMmTrackedBlock third{nullptr, 7, 1, nullptr, 99, 12, &c};
  KsMmTrackedBlock second{&third, 100, 2, "old.cpp", 5, 3, &b};
  KsMmTrackedBlock first{&second, 48, 9, "geom.cpp", 120, 10, &a};
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  // Only numbers above 5 are written, so 3 is skipped while 10 and 12 appear, in list order and
  // not sorted by number.
  ks_mm_dump(5, &first, f);
  char want[512];
  std::snprintf(want, sizeof want,
                "%s0x%016" PRIxPTR ", 10, 48, 9, geom.cpp, 120\n0x%016" PRIxPTR ", 12, 7, 1, (Unknown), 0\n",
                kHeader, reinterpret_cast<uintptr_t>(&a), reinterpret_cast<uintptr_t>(&c));
  EXPECT_EQ(read_all(f), want);
  std::fclose(f);
}

TEST(MemoryBreakPoint, NullIsRefusedAnAddressCreatesTheState) {
  ks_mm_state_destroy();
  EXPECT_EQ(KiMemoryBreakPoint(nullptr), KI_COND_BAD_ARG);
  // The null check comes before the state is created, so a refused call leaves nothing behind.
  EXPECT_FALSE(ks_mm_state_exists());
  int x = 0;
  EXPECT_EQ(KiMemoryBreakPoint(&x), 0u);
  EXPECT_TRUE(ks_mm_state_exists());
}

// ---- module 17's entry ------------------------------------------------------------------------

TEST(MemoryEntry, Answers) {
  struct {
    KtNat32 query;
    KtType type;
  } functions[] = {{1, KI_TYPE_FUNC}, {2, KI_TYPE_FUNC}, {5, KI_TYPE_FUNC},
                   {9, KI_TYPE_FUNC}, {10, KI_TYPE_FUNC}, {12, KI_TYPE_FUNC}};
  for (auto &f : functions) {
    // A fresh record for each query, so that an earlier answer cannot pass for this one.
    _data a = ki::data_none();
    KiEntryMemory(f.query, &a);
    EXPECT_EQ(a.type, f.type) << f.query;
    EXPECT_NE(a.value.func, nullptr) << f.query;
  }
  // Reused by the queries below; each checks the type before the value, as the value is only
  // meaningful for that type.
  _data a = ki::data_none();
  KiEntryMemory(3, &a);
  EXPECT_EQ(a.type, KtType{KI_TYPE_INT32});
  EXPECT_EQ(a.value.int32, 4);
  KiEntryMemory(4, &a);
  EXPECT_EQ(a.type, KtType{KI_TYPE_NAT32});
  // The module's number, the same as KI_MODULE_MEMORY.
  EXPECT_EQ(a.value.nat32, 17u);
  KiEntryMemory(6, &a);
  EXPECT_EQ(a.type, KtType{KI_TYPE_STRING});
  EXPECT_STREQ(a.value.string, "kimemman");
  KiEntryMemory(11, &a);
  EXPECT_EQ(a.type, KtType{KI_TYPE_STRING});
  EXPECT_STREQ(a.value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  KiEntryMemory(13, &a);
  EXPECT_EQ(a.type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(a.value.nat32, 0x0707030Au);
  KiEntryMemory(14, &a);
  EXPECT_EQ(a.type, KtType{KI_TYPE_STRING});
  EXPECT_NE(a.value.string, nullptr);
  KiEntryMemory(15, &a);
  EXPECT_EQ(a.type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(a.value.nat32, 0x45678223u);
  KiEntryMemory(16, &a);
  EXPECT_EQ(a.type, KtType{KI_TYPE_BOOLEAN});
  EXPECT_EQ(a.value.boolean, 1u);
  for (KtNat32 q : {0u, 7u, 8u, 17u, 18u, 19u, 20u, 21u, 99u}) {
    // Starts as an int32, so a null type afterwards shows that the entry function cleared the
    // record for a query it has no answer to.
    _data none = ki::data_int32(5);
    KiEntryMemory(q, &none);
    EXPECT_EQ(none.type, KtType{KI_TYPE_NULL}) << q;
  }
  EXPECT_EQ(KiEntryMemory(4, nullptr), KI_STATUS_BAD_ARG);
}

TEST(MemoryEntry, CallBackFunctionGivesOutTheThreeCalls) {
  _data a = ki::data_none();
  KiEntryMemory(KI_QUERY_CALLBACK, &a);
  // The answer carries a generic function pointer, which must be cast back to its real type before
  // it is called.
  auto callback = reinterpret_cast<KtModuleCallBackFunc>(a.value.func);
  KtFunc word = nullptr;
  EXPECT_EQ(callback(KI_CALLBACK_GET, KI_CB_MEMORY_ALLOCATE, &word), 0u);
  EXPECT_EQ(word, ki::as_func(KiAllocate));
  // Preset to a real function, so that the null below shows that an unknown id clears the word.
  // 0x110403 is one past the highest id.
  word = ki::as_func(KiAllocate);
  EXPECT_EQ(callback(KI_CALLBACK_GET, 0x110403u, &word), KI_STATUS_BAD_ARG);
  EXPECT_EQ(word, nullptr);
  word = ki::as_func(KiDeallocate);
  // The operation is tested before the id, so even a known id is refused for setting.
  EXPECT_EQ(callback(KI_CALLBACK_SET, KI_CB_MEMORY_ALLOCATE, &word), KI_STATUS_BAD_ARG);
  // The null test comes first, so nothing is written through the missing word.
  EXPECT_EQ(callback(KI_CALLBACK_GET, KI_CB_MEMORY_ALLOCATE, nullptr), KI_STATUS_BAD_ARG);
}

TEST(MemoryModule, ThroughARunningKernel) {
  MemoryKernel k;
  ASSERT_FALSE(KI_FAILED(k.init_status));
  ASSERT_EQ(k.install_status, 0u);
  ASSERT_FALSE(KI_FAILED(k.start_status));
  EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_MEMORY, 0), 0u);
  EXPECT_EQ(KiModuleFindIdByName("kimemman"), KI_MODULE_MEMORY);
  EXPECT_EQ(KiModuleGetVersion(KI_MODULE_MEMORY), 0x0707030Au);

  EXPECT_EQ(KiCallBackGet(KI_CB_MEMORY_REALLOCATE), ki::as_func(KiReallocate));
  EXPECT_EQ(KiCallBackGet(KI_CB_MEMORY_DEALLOCATE), ki::as_func(KiDeallocate));
  EXPECT_EQ(KiCallBackGet(KI_CB_MEMORY_ALLOCATE), ki::as_func(KiAllocate));
  EXPECT_EQ(KiCallBackGet(0x110403u), nullptr);
  EXPECT_EQ(KiCallBackGet(0x110000u), nullptr);
  // The kernel passes on the module's refusal, and the next line shows that the old function is
  // still in place.
  EXPECT_EQ(KsCallBackSet(KI_CB_MEMORY_ALLOCATE, ki::as_func(KiDeallocate)), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCallBackGet(KI_CB_MEMORY_ALLOCATE), ki::as_func(KiAllocate));

  // Has to exist before the two control calls below in order to catch their diagnostics.
  kitest::DiagnosticCapture diags;
  _data v = ki::data_nat32(1);
  // The module answers every control with this warning, whatever the id or value.
  EXPECT_EQ(KiControlGet(0x110001u, &v), 0x20000102u);
  EXPECT_EQ(KiControlSet(0x110005u, &v), 0x20000102u);
  // One diagnostic for the refused get and one for the refused set.
  EXPECT_EQ(diags.numbered(204).size(), 2u);
}

TEST(MemoryModule, TerminationFreesTheStateAndALaterAllocationMakesANewOne) {
  {
    MemoryKernel k;
    ASSERT_FALSE(KI_FAILED(k.start_status));
    EXPECT_TRUE(ks_mm_state_exists());
  }
  // Leaving the scope brought the kernel down, which ran the module's terminate and with it
  // ks_mm_state_destroy.
  EXPECT_FALSE(ks_mm_state_exists());
  // A null stream would mean stderr, but the missing state is noticed first, so nothing is
  // printed.
  EXPECT_EQ(KiMemoryDumpSince(0, nullptr), KI_COND_BAD_ARG);
  void *p = KiAllocate(4);
  EXPECT_NE(p, nullptr);
  EXPECT_TRUE(ks_mm_state_exists());
  KiDeallocate(p);
}

// ---- native stubs -------------------------------------------------------------------------------

struct Registered {
  std::string name;
  KtNativeStub stub;
};
// Global because register_stub is called through a plain function pointer and has no object to
// keep its record in.
std::vector<Registered> g_registered;
std::string g_refuse;  // a name whose registration fails once

KtStatus register_stub(const char *name, KtNativeStub stub) {
  // Recorded before the refusal is decided, so a refused name appears in the list too.
  g_registered.push_back({name, stub});
  if (g_refuse == name) {
    g_refuse.clear();
    return 6;
  }
  return 0;
}

// Gives the earliest registration of a name, or null when there is none.
KtNativeStub stub_named(const std::string &name) {
  for (auto &r : g_registered)
    if (r.name == name) return r.stub;
  return nullptr;
}

// In the order of the module's own stub table; the tests compare whole lists, so the order
// matters.
const std::vector<std::string> kStubNames = {"KiReallocate", "KiDeallocate", "KiAllocate",
                                             "KiMemoryExhausted", "KiEntryMemory"};

// The names this module registered (module 1 registers its own beside them).
std::vector<std::string> names() {
  std::vector<std::string> n;
  for (auto &r : g_registered)
    if (std::find(kStubNames.begin(), kStubNames.end(), r.name) != kStubNames.end()) n.push_back(r.name);
  return n;
}

struct WithMachine : kitest::KernelUp {
  WithMachine() {
    // Emptied before the system starts, because the start already registers the stubs.
    g_registered.clear();
    auto &vm = kitest::make_fake(154, "kivm");
    // Set before the machine is installed and started, so that the module finds it when it
    // registers its names.
    vm.callbacks[KI_CB_VM_REGISTER_STUB] = ki::as_func(register_stub);
    KiInstallModule(KiEntryMemory);
    KiInstallModule(vm.entry());
    start_status = KiSystemStart();
  }
  KtStatus start_status;
};

TEST(MemoryStubs, RegisteredOnce) {
  WithMachine k;
  ASSERT_FALSE(KI_FAILED(k.start_status));
  EXPECT_EQ(names(), kStubNames);
  // Neither a system-wide update nor one by module name registers anything again after a full
  // success.
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(KsModuleUpdate("kimemman"), 0u);
  EXPECT_EQ(names(), kStubNames);
}

TEST(MemoryStubs, AFailedRegistrationIsRetriedWhole) {
  g_refuse = "KiAllocate";
  WithMachine k;
  // KiAllocate is third of five, yet all the names are here: a refusal does not stop the ones
  // after it.
  EXPECT_EQ(names(), kStubNames);
  EXPECT_EQ(ks_mm_update(), 0u);  // the retry registers all five again
  std::vector<std::string> twice = kStubNames;
  twice.insert(twice.end(), kStubNames.begin(), kStubNames.end());
  EXPECT_EQ(names(), twice);
  // The second round met no refusal, so a third update adds nothing and the list stays at ten
  // names.
  EXPECT_EQ(ks_mm_update(), 0u);
  EXPECT_EQ(names(), twice);
}

TEST(MemoryStubs, NothingToRegisterWithoutTheMachine) {
  // MemoryKernel does not clear the list as WithMachine does, so names from earlier tests would
  // remain.
  g_registered.clear();
  MemoryKernel k;
  ASSERT_FALSE(KI_FAILED(k.start_status));
  // A missing machine is not an error: the update answers 0.
  EXPECT_EQ(ks_mm_update(), 0u);
  EXPECT_TRUE(g_registered.empty());
}

TEST(MemoryStubs, CallTheFunctions) {
  WithMachine k;
  auto allocate = stub_named("KiAllocate"), reallocate = stub_named("KiReallocate"),
       deallocate = stub_named("KiDeallocate"), exhausted = stub_named("KiMemoryExhausted"),
       entry = stub_named("KiEntryMemory");
  // Stops here if a name was not registered, as calling a null stub would crash.
  ASSERT_TRUE(allocate && reallocate && deallocate && exhausted && entry);

  _data args[2] = {ki::data_nat32(32), ki::data_none()};
  _data result = ki::data_none();
  ASSERT_EQ(allocate(args, 1, &result), 0u);
  ASSERT_EQ(result.type, KtType{KI_TYPE_POINTER});
  ASSERT_NE(result.value.ptr, nullptr);
  // Fills all 32 bytes; byte 31, the last, is checked after the block has grown to 256.
  std::memset(result.value.ptr, 0xAB, 32);

  args[0] = ki::data_ptr(result.value.ptr);
  // A signed integer is accepted for the unsigned size as long as it is not negative; the next
  // test shows -1 refused.
  args[1] = ki::data_int32(256);
  ASSERT_EQ(reallocate(args, 2, &result), 0u);
  ASSERT_EQ(result.type, KtType{KI_TYPE_POINTER});
  ASSERT_NE(result.value.ptr, nullptr);
  EXPECT_EQ(static_cast<unsigned char *>(result.value.ptr)[31], 0xAB);

  args[0] = ki::data_ptr(result.value.ptr);
  ASSERT_EQ(deallocate(args, 1, &result), 0u);
  // The status of KiDeallocate arrives as a typed result, while the stub's own return value only
  // says that the call was made.
  EXPECT_EQ(result.type, KtType{KI_TYPE_STATUS});
  EXPECT_EQ(result.value.status, 0u);

  _data answer = ki::data_none();
  args[0] = ki::data_nat32(KI_QUERY_MODULE_NUMBER);
  args[1] = ki::data_ptr(&answer);
  // data_ptr makes a plain pointer, so the type is changed to mark it as the address of a data
  // record.
  args[1].type = KI_TYPE_DATA_PTR;
  ASSERT_EQ(entry(args, 2, &result), 0u);
  EXPECT_EQ(result.type, KtType{KI_TYPE_STATUS});
  EXPECT_EQ(answer.type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(answer.value.nat32, KI_MODULE_MEMORY);

  _data untouched = ki::data_int32(77);
  // The function gives no value, so its stub succeeds and leaves the result record as it was.
  EXPECT_EQ(exhausted(args, 0, &untouched), 0u);
  EXPECT_EQ(untouched.value.int32, 77);
}

TEST(MemoryStubs, RefuseMissingOrMistypedArguments) {
  WithMachine k;
  auto allocate = stub_named("KiAllocate"), reallocate = stub_named("KiReallocate"),
       deallocate = stub_named("KiDeallocate"), entry = stub_named("KiEntryMemory");
  ASSERT_TRUE(allocate && reallocate && deallocate && entry);
  // One record serves all the refusals; its int32 type must survive them.
  _data result = ki::data_int32(5);
  _data text = ki::data_string("16");
  _data negative = ki::data_int32(-1);
  _data size = ki::data_nat32(16);
  _data two[2] = {ki::data_nat32(16), ki::data_nat32(16)};
  // The pointer is null but counts as an argument of the right kind, unlike the number in `two`.
  _data no_answer[2] = {ki::data_nat32(4), ki::data_ptr(nullptr)};
  // The array is valid, but a count of 0 means that the size is missing.
  EXPECT_EQ(allocate(&size, 0, &result), KI_STATUS_BAD_ARG);
  EXPECT_EQ(allocate(nullptr, 1, &result), KI_STATUS_BAD_ARG);
  EXPECT_EQ(allocate(&size, 1, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(allocate(&text, 1, &result), KI_STATUS_BAD_ARG);
  // A negative number is refused and not turned into a huge unsigned size.
  EXPECT_EQ(allocate(&negative, 1, &result), KI_STATUS_BAD_ARG);
  EXPECT_EQ(reallocate(two, 2, &result), KI_STATUS_BAD_ARG);  // first must be a pointer
  EXPECT_EQ(deallocate(&size, 1, &result), KI_STATUS_BAD_ARG);
  EXPECT_EQ(result.type, KtType{KI_TYPE_INT32});  // nothing written on refusal
  // A null answer record reaches the entry function, which refuses it itself.
  EXPECT_EQ(entry(no_answer, 2, &result), 0u);
  // The stub itself succeeds with 0, and the refusal by KiEntryMemory is found in the result
  // record.
  EXPECT_EQ(result.type, KtType{KI_TYPE_STATUS});
  EXPECT_EQ(result.value.status, KI_STATUS_BAD_ARG);
}

}  // namespace
