// Module 154: the entry's answers, the call-back table, start and stop, and the
// thread copies of the context.

#include "ki_fault.hpp"
#include "ki_start_fault.h"
#include "vm_test.h"

namespace {

using namespace vmtest;

_data ask(KtNat32 query) {
  _data a = ki::data_none();
  EXPECT_EQ(KiEntryVirtualMachine(query, &a), 0u) << query;
  return a;
}

TEST(VmEntry, AnswersTheKernelsQueries) {
  EXPECT_EQ(ask(3).value.int32, 4);
  EXPECT_EQ(ask(4).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(4).value.nat32, 154u);
  EXPECT_STREQ(ask(6).value.string, "kivm");
  EXPECT_STREQ(ask(11).value.string, "RAVD 7.70.10 (release)   Built for macintel/osx/gcc4");
  EXPECT_EQ(ask(13).type, KtType{KI_TYPE_NAT32});
  EXPECT_EQ(ask(13).value.nat32, 0x0707030Au);
  EXPECT_EQ(ask(14).type, KtType{KI_TYPE_STRING});
  EXPECT_EQ(ask(15).value.nat32, 0x4567831Eu);
  EXPECT_EQ(ask(16).type, KtType{KI_TYPE_BOOLEAN});
  EXPECT_EQ(ask(16).value.boolean, 1u);
  for (KtNat32 q : {1u, 2u, 5u, 9u, 12u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_FUNC}) << q;
  // No update, purge, execute, process name or pre-terminate.
  for (KtNat32 q : {0u, 7u, 8u, 10u, 17u, 18u, 19u, 20u, 21u, 99u}) EXPECT_EQ(ask(q).type, KtType{KI_TYPE_NULL}) << q;
}

TEST(VmEntry, NoControls) {
  auto set = reinterpret_cast<KtModuleControlFunc>(ask(1).value.func);
  auto get = reinterpret_cast<KtModuleControlFunc>(ask(2).value.func);
  _data v = ki::data_nat32(1);
  for (KtNat32 id : {0x9A0001u, 0x9A0002u, 0u}) {
    EXPECT_EQ(set(id, &v), 2u);
    EXPECT_EQ(get(id, &v), 2u);
  }
}

TEST(VmEntry, CallBacksAnswerTheirRangeOnly) {
  auto callback = reinterpret_cast<KtModuleCallBackFunc>(ask(12).value.func);
  const KtFunc expected[] = {
      ki::as_func(KsByteCodeCompile),
      ki::as_func(KsByteCodeDestroy),
      ki::as_func(KsByteCodeProgramCreate),
      ki::as_func(KsByteCodeProgramDestroy),
      ki::as_func(KsByteCodeProgramInvoke),
      ki::as_func(KsByteCodeProgramGetFunctionID),
      ki::as_func(KsByteCodeProgramInvokeFunctionByID),
      ki::as_func(KsByteCodeProgramEnumerateFunctions),
      ki::as_func(KsByteCodeProgramEnumerateUniforms),
      ki::as_func(KsByteCodeProgramGetUniform),
      ki::as_func(KsByteCodeProgramGetUniformID),
      ki::as_func(KsByteCodeProgramGetUniformByID),
      ki::as_func(KsByteCodeVariableGetName),
      ki::as_func(KsByteCodeVariableSetName),
      ki::as_func(KsByteCodeVariableGetValue),
      ki::as_func(KsByteCodeVariableSetValue),
      ki::as_func(KsByteCodeProgramFunctionDefined),
      ki::as_func(KsByteCodeProgramFunctionDefinedByID),
      ki::as_func(KsVirtualMachineGetBytecodeLength),
      ki::as_func(KsVirtualMachineRegisterStub),
      ki::as_func(KsVirtualMachineUnregisterStub),
      ki::as_func(KsVirtualMachineFindStub),
  };
  for (KtNat32 k = 0; k < 22; ++k) {
    KtFunc f = nullptr;
    EXPECT_EQ(callback(KI_CALLBACK_GET, 0x9A0001u + k, &f), 0u);
    EXPECT_EQ(f, expected[k]) << std::hex << 0x9A0001u + k;
  }
  // Outside the range: 2, and nothing is written.
  KtFunc untouched = ki::as_func(KsByteCodeCompile);
  EXPECT_EQ(callback(KI_CALLBACK_GET, 0x9A0017u, &untouched), 2u);
  EXPECT_EQ(untouched, ki::as_func(KsByteCodeCompile));
  EXPECT_EQ(callback(KI_CALLBACK_GET, 0x9A0000u, &untouched), 2u);
  EXPECT_EQ(untouched, ki::as_func(KsByteCodeCompile));
  // A replacement is ignored.
  KtFunc other = ki::as_func(KsByteCodeDestroy);
  EXPECT_EQ(callback(KI_CALLBACK_SET, 0x9A0001u, &other), 0u);
  KtFunc f = nullptr;
  callback(KI_CALLBACK_GET, 0x9A0001u, &f);
  EXPECT_EQ(f, ki::as_func(KsByteCodeCompile));
}

TEST(VmModule, StartsWithItsAreasAndTheLibraryStubs) {
  Kernel k;
  ASSERT_EQ(k.start_status & 2u, 0u);
  EXPECT_EQ(KiCallBackGet(KI_CB_VM_REGISTER_STUB), ki::as_func(KsVirtualMachineRegisterStub));
  VmContext *c = context();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->stack_end - c->stack_base, 524288);
  EXPECT_EQ(c->heap_end - c->heap_base, 1048576);
  // The library's 45, then what the kernel and the memory module register.
  EXPECT_GT(ks_vm_stub_count(), 45u);
  EXPECT_EQ(ks_vm_stub_capacity(), 3000u);
  expect_idle();
  EXPECT_EQ(KsByteCodeCompile(nullptr, nullptr), 0u);
}

// The module's own start with each of its allocations failing in turn (the other
// modules' registrations at update are theirs): a failed start reports it and gives
// back what it made; a name that could not be copied is missing, the others are there.
TEST(VmModule, EveryFailedAllocationOfTheStartIsReportedAndGivenBack) {
  kitest::KernelUp up;
  KiInstallModule(KiEntryMemory);
  ASSERT_EQ(KiSystemStart() & 2u, 0u);
  auto initialise = reinterpret_cast<KtModuleVoidFunc>(ask(5).value.func);
  auto terminate = reinterpret_cast<KtModuleVoidFunc>(ask(9).value.func);
  std::uint64_t failed = 0;
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    const KtStatus s = initialise();
    const bool hit = ki::fault::injected(ki::fault::Site::allocate) > 0;
    ki::fault::disarm(ki::fault::Site::allocate);
    if (s != 0) {
      ++failed;
      EXPECT_TRUE(hit) << "allocation " << n;
      EXPECT_EQ(ks_vm_context(), nullptr) << "allocation " << n;
      return;
    }
    EXPECT_EQ(ks_vm_stub_count(), hit ? 44u : 45u) << "allocation " << n;
    EXPECT_EQ(terminate(), 0u) << "allocation " << n;
  });
  EXPECT_GT(failed, 5u);
  EXPECT_EQ(runs, failed + 45) << "every other allocation is the copy of a library stub's name";
  EXPECT_FALSE(kitest::leaks_found());
}

TEST(VmModule, DownItAnswersNothing) {
  Kernel k;
  KiSystemTerminate();
  EXPECT_EQ(ks_vm_context(), nullptr);
  EXPECT_EQ(KsVirtualMachineRegisterStub("x", nullptr), kRefused);
  EXPECT_EQ(KsVirtualMachineFindStub("strlen"), nullptr);
  const char *name = "x";
  EXPECT_EQ(KsVirtualMachineGetFirstStubName(&name), 0u);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(KsVirtualMachineExportStubNames(stdout), 2u);
  EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(nullptr, 0, nullptr, 0, nullptr), kRefused);
}

// The stub table goes with the machine; the modules register again when the system
// starts again in the same process.
TEST(VmModule, AfterARestartTheModulesRegisterAgain) {
  {
    Kernel k;
    EXPECT_NE(KsVirtualMachineFindStub("KiCollectableGetId"), nullptr) << "the kernel's";
    EXPECT_NE(KsVirtualMachineFindStub("KiAllocate"), nullptr) << "the memory module's";
  }
  Kernel again;
  ASSERT_EQ(again.start_status & 2u, 0u);
  EXPECT_NE(KsVirtualMachineFindStub("KiCollectableGetId"), nullptr);
  EXPECT_NE(KsVirtualMachineFindStub("KiAllocate"), nullptr);
  EXPECT_NE(KsVirtualMachineFindStub("strcoll"), nullptr);
}

// A worker's copy has areas of its own and the master's stub table.
TEST(VmModule, ThreadCopiesOwnTheirAreasAndShareTheStubs) {
  Kernel k;
  VmContext *master = context();
  const KtNat32 before = ks_vm_stub_count();
  VmContext seen{};
  EXPECT_EQ(on_worker([&] {
              if (VmContext *c = context()) seen = *c;
              EXPECT_EQ(KsVirtualMachineRegisterStub("from a worker", nullptr), 0u);
            }),
            0u);
  EXPECT_EQ(seen.stubs, master->stubs);
  EXPECT_NE(seen.stack_base, nullptr);
  EXPECT_NE(seen.stack_base, master->stack_base);
  EXPECT_NE(seen.heap_base, master->heap_base);
  EXPECT_NE(seen.operand_base, master->operand_base);
  EXPECT_NE(seen.native, master->native);
  EXPECT_NE(seen.frames, master->frames);
  EXPECT_FALSE(seen.master);
  EXPECT_EQ(ks_vm_stub_count(), before + 1) << "registered into the shared table";
}

TEST(VmModule, AThreadCopyThatCannotBeMadeReportsIt) {
  Kernel k;
  VmContext *master = context();
  const std::uint64_t runs = ki::fault::each_failure(ki::fault::Site::allocate, [&](std::uint64_t n) {
    void *copy = reinterpret_cast<void *>(1);
    const KtStatus s = ks_vm_contx_copy(master, &copy);
    if (ki::fault::injected(ki::fault::Site::allocate)) {
      EXPECT_EQ(s, 0x20000006u) << "allocation " << n;
      EXPECT_EQ(copy, nullptr);
    } else {
      EXPECT_EQ(s, 0u);
    }
    ks_vm_contx_delete(copy);
  });
  EXPECT_GE(runs, 5u);
  EXPECT_FALSE(kitest::leaks_found());
}

}  // namespace
