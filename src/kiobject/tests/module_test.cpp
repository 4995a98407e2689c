// Module 112: the entry's answers, the controls and their defaults, the
// call-back table, the native stubs, the journal object, and a start-up that
// fails on any allocation and succeeds afterwards.

#include <string>
#include <vector>

#include "ki_fake_vm.h"
#include "ki_fault.hpp"
#include "lo_test.h"

namespace {

using namespace lotest;

// The status that KiEntryObject returns is dropped, so the checks judge a query only by the type
// and value it leaves in the result.
_data ask(KtNat32 query) {
  _data a = ki::data_none();
  KiEntryObject(query, &a);
  return a;
}

// No kernel is brought up here, so the entry has to give these answers before the module is
// started.
TEST(ObjectModuleEntry, AnswersTheKernelsQueries) {
  EXPECT_EQ(ask(3).value.int32, 4);
  EXPECT_EQ(ask(4).type, KtType{KI_TYPE_NAT32});
  // The module number is also the upper half of its control and call-back ids: 0x700002 >> 16 is
  // 0x70, which is 112.
  EXPECT_EQ(ask(4).value.nat32, 112u);
  EXPECT_STREQ(ask(6).value.string, "kiobject");
  EXPECT_STREQ(ask(11).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(13).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(15).value.nat32, 0x45678271u);
  EXPECT_EQ(ask(14).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(16).type, KtType{KI_TYPE_BOOLEAN});
  EXPECT_EQ(ask(16).value.boolean, 1u);
  for (KtNat32 q : {1u, 2u, 5u, 9u, 10u, 12u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  for (KtNat32 q : {0u, 7u, 8u, 17u, 18u, 99u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

// Every test gets a Kernel of its own, built before SetUp runs. A start status other than exactly
// 0 ends the test before its body.
struct ObjectModule : ::testing::Test {
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

TEST_F(ObjectModule, ControlsHoldTheirDefaultsAndTheWordsSet) {
  struct Case {
    KtNat32 id;
    KtType type;
    KtNat32 word;
  };
  // This is 2 to the power -12, which a float holds exactly, so its bits can be compared as a word
  // without rounding.
  const KtFloat setting = 0.000244140625f;
  KtNat32 setting_bits;
  std::memcpy(&setting_bits, &setting, 4);
  const Case cases[] = {{0x700002, KI_TYPE_NAT32, 6},   {0x700004, KI_TYPE_ENUM, 3},          {0x700005, KI_TYPE_ENUM, 1},
                        {0x700006, KI_TYPE_FLOAT, setting_bits}, {0x700007, KI_TYPE_NAT32, 16}, {0x700008, KI_TYPE_BOOLEAN, 0},
                        {0x700009, KI_TYPE_BOOLEAN, 0}, {0x70000A, KI_TYPE_BITFIELD, 0}};
  for (const Case &c : cases) {
    _data v = ki::data_none();
    ASSERT_EQ(KiControlGet(c.id, &v), 0u) << std::hex << c.id;
    EXPECT_EQ(v.type, c.type) << std::hex << c.id;
    EXPECT_EQ(v.value.nat32, c.word) << std::hex << c.id;
  }
  // The control hands out a bare pointer with no length, so the list must hold at least the six
  // words read below.
  _data codes = ki::data_none();
  ASSERT_EQ(KiControlGet(0x700001, &codes), 0u);
  ASSERT_EQ(codes.type, KtType{KI_TYPE_POINTER});
  auto *list = static_cast<const KtNat32 *>(codes.value.ptr);
  EXPECT_EQ(std::vector<KtNat32>(list, list + 6), (std::vector<KtNat32>{0x10A, 0x102, 0x401, 0x406, 0x106, 0x40A}));

  // The module stores the word whatever type the value says.
  auto set = reinterpret_cast<KtModuleControlFunc>(ask(1).value.func);
  // The value is typed as a float but carries the word 2. Read as a float, that bit pattern is a
  // tiny fraction that would convert to 0, so getting 2 back shows that the word is copied and not
  // converted.
  _data two = ki::data_float(0);
  two.value.nat32 = 2;
  ASSERT_EQ(set(0x700004, &two), 0u);
  _data v = ki::data_none();
  KiControlGet(0x700004, &v);
  EXPECT_EQ(v.value.nat32, 2u);
  // Unknown shaders are kept only where an "unknown" colour prototype keeps them.
  _data on = ki::data_bool(1);
  // 0x100 has bit 2 clear, so a test of the failure bit alone would miss that the control kept its
  // old value.
  EXPECT_EQ(KiControlSet(0x700009, &on), 0x100u);
  KiControlGet(0x700009, &v);
  EXPECT_EQ(v.value.boolean, 0u);
  _data off = ki::data_bool(0);
  EXPECT_EQ(KiControlSet(0x700009, &off), 0u);
  EXPECT_EQ(KiControlSet(0x700003, &off) & 2u, 2u);
  EXPECT_EQ(KiControlGet(0x70000B, &v) & 2u, 2u);
}

// Only the address of this function matters: the test installs it and reads it back but writes no
// object through it.
KtStatus my_write(const void *, KtNat32, void *) { return 0; }

TEST_F(ObjectModule, FunctionsCanBeReadAndOnlyTheHooksReplaced) {
  EXPECT_EQ(KiCallBackGet(0x700004), ki::as_func(KiDataObjectWrite));
  EXPECT_EQ(KiCallBackGet(0x700005), ki::as_func(KiDataObjectRead));
  EXPECT_EQ(KiCallBackGet(0x70000A), ki::as_func(KiDataObjectDeallocateArray));
  // KiDataObjectWrite is listed under two ids, 0x700004 and 0x70040C, and neither accepts a
  // replacement.
  EXPECT_EQ(KiCallBackGet(0x70040C), ki::as_func(KiDataObjectWrite));
  EXPECT_EQ(KiCallBackGet(0x70041D), ki::as_func(ks_lo_object_open));
  for (KtNat32 id : {0x700003u, 0x700014u, 0x70001Cu, 0x700402u, 0x70041Eu}) EXPECT_EQ(KiCallBackGet(id), nullptr) << std::hex << id;

  EXPECT_EQ(KiCallBackSet(0x700004, ki::as_func(my_write)), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiCallBackGet(0x700004), ki::as_func(KiDataObjectWrite)) << "unchanged";
  EXPECT_EQ(KiCallBackSet(0x70040C, ki::as_func(my_write)), 2u);
  EXPECT_EQ(KiCallBackGet(0x700001), ki::as_func(ks_lo_object_write));
  ASSERT_EQ(KiCallBackSet(0x700001, ki::as_func(my_write)), 0u);
  EXPECT_EQ(KiCallBackGet(0x700001), ki::as_func(my_write));
  ASSERT_EQ(KiCallBackSet(0x700001, nullptr), 0u);
  EXPECT_EQ(KiCallBackGet(0x700001), ki::as_func(ks_lo_object_write)) << "null puts the default back";
}

TEST(ObjectModuleStubs, AreRegisteredOnceWithTheBytecodeMachine) {
  kitest::KernelUp k;
  kitest::FakeVirtualMachine vm;
  KiInstallModule(KiEntryMemory);
  KiInstallModule(vm.entry());
  KiInstallModule(KiEntryObject);
  // Armed before the start, because the stubs are registered during it.
  vm.fail_once("KiObjectSetFlags");
  ASSERT_EQ(KiSystemStart() & 2u, 2u) << "one registration failed";
  // The refused name is the thirteenth of sixteen. The three after it are still expected, so one
  // failure must not cut the pass short.
  const std::vector<std::string> names = {
      "KiJournalObjectCreate",  "KiGeometryCodecGetCallBack", "KiGeometryCodecSetCallBack", "KiDataObjectDeallocateArray",
      "KiDataObjectGetVersion", "KiDataObjectDecompress",     "KiDataObjectCompress",       "KiDataObjectReadBytes",
      "KiDataObjectWriteBytes", "KiDataObjectRead",           "KiDataObjectWrite",          "KiObjectGetFlags",
      "KiObjectSetFlags",       "KiObjectGetCallBack",        "KiObjectSetCallBack",        "KiEntryObject"};
  EXPECT_EQ(vm.run_from("KiJournalObjectCreate", names.size()), names);
  vm.clear();
  // The retry registers the whole list again, not just the stub that failed.
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_EQ(vm.names(), names) << "tried again after a failure";
  // A stub reads its arguments from typed values.
  KtNativeStub stub = vm.stub("KiObjectGetFlags");
  vm.clear();
  EXPECT_EQ(KiSystemUpdate(), 0u);
  EXPECT_TRUE(vm.names().empty()) << "and then not again";
  ASSERT_NE(stub, nullptr);
  KiObjectSetFlags(30, 0x4);
  _data args[1] = {ki::data_nat32(30)}, result = ki::data_none();
  EXPECT_EQ(stub(args, 1, &result), 0u);
  EXPECT_EQ(result.value.nat32, 4u);
}

// There is one journal object: a second create returns the same pointer and clears its first word,
// so earlier holders see the 99 become 0.
TEST_F(ObjectModule, TheJournalObjectStartsWithAClearedWord) {
  auto *j = static_cast<KtNat32 *>(KiJournalObjectCreate());
  ASSERT_NE(j, nullptr);
  j[0] = 99;
  EXPECT_EQ(KiJournalObjectCreate(), j);
  EXPECT_EQ(j[0], 0u);
}

TEST_F(ObjectModule, GeometryCodecsAreKeptByTheirIds) {
  KtGeometryCompressFunc c = nullptr;
  KtGeometryDecompressFunc d = nullptr;
  EXPECT_EQ(KiGeometryCodecGetCallBack(1, &c, &d), 0u) << "the raw codec";
  EXPECT_NE(c, nullptr);
  // c still holds the raw codec's function here, so the null found afterwards proves that a failed
  // lookup clears the output. Either output pointer may be null.
  EXPECT_EQ(KiGeometryCodecGetCallBack(5, &c, nullptr), 0x102u);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(KiGeometryCodecSetCallBack(1, nullptr, nullptr), 2u) << "already there";
  // An id counts as taken even when both of its functions are null, as the lookup that follows
  // succeeds.
  EXPECT_EQ(KiGeometryCodecSetCallBack(5, nullptr, nullptr), 0u);
  EXPECT_EQ(KiGeometryCodecGetCallBack(5, nullptr, nullptr), 0u);
}

TEST(ObjectModuleStart, AFailedAllocationFailsTheStartAndALaterStartSucceeds) {
  // The kernel comes up whole; then the module starts with its n-th allocation failing.
  std::uint64_t n = 1;
  // Each round moves the failure one allocation further, and the loop ends at the first n that the
  // install and start never reach.
  for (; n < 10000; ++n) {
    kitest::KernelUp k;
    ASSERT_EQ(k.init_status & 2u, 0u);
    KiInstallModule(KiEntryMemory);
    ASSERT_EQ(KiSystemStart() & 2u, 0u);
    // Armed only after the kernel and the memory module are up, so n counts from the object
    // module's install.
    ki::fault::arm(ki::fault::Site::allocate, n);
    const KtStatus installed = KiInstallModule(KiEntryObject);
    const KtStatus first = KI_FAILED(installed) ? installed : KiSystemStart();
    const bool injected = ki::fault::injected(ki::fault::Site::allocate) > 0;
    // Disarmed before the second start, which has to run without injected failures.
    ki::fault::disarm_all();
    if (!injected) break;
    if (KI_FAILED(installed)) continue;
    if (KI_FAILED(first)) {
      // KiModuleIsInitialised answers with a status: 0 means initialised, anything else means not.
      EXPECT_NE(KiModuleIsInitialised(KI_MODULE_OBJECT, 0), 0u) << n;
      EXPECT_EQ(KiSystemStart() & 2u, 0u) << "started afresh after failure " << n;
    }
    // Reached after a successful retry, and also when the start got by despite the failed
    // allocation.
    EXPECT_EQ(KiModuleIsInitialised(KI_MODULE_OBJECT, 0), 0u) << n;
    // Declared after k and so destroyed before it, which closes the stream while the kernel still
    // exists.
    Writer w;
    KtInt32 v = 1;
    EXPECT_EQ(KiDataObjectWrite(1, &v, w.s), 0u) << n;
  }
  // Guards against an empty pass: at least allocations 1 to 5 must really have been made to fail.
  EXPECT_GT(n, 5u);
}

}  // namespace
