// A running kernel with the memory module, a stand-in multithread module (its worker
// thread count, control 0x520001), a stand-in bytecode machine and module 114.
#ifndef KI_IR_TEST_H
#define KI_IR_TEST_H

#include <gtest/gtest.h>

#include <initializer_list>

#include "ir_internal.h"
#include "ki_fake_module.h"
#include "ki_fake_vm.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "kiscrbuf.h"

namespace irtest {

constexpr KtNat32 kWorkerThreads = 0x520001u;

struct Kernel : kitest::KernelUp {
  kitest::FakeModule &threads = kitest::make_fake(82, "kimultit");
  kitest::FakeVirtualMachine vm;
  KtStatus start_status = 0;
  // `more`: modules started before module 114 (geometry, shading).
  explicit Kernel(std::initializer_list<KtModuleEntry> more = {}) {
    threads.controls[kWorkerThreads] = ki::data_int32(4);
    KiInstallModule(KiEntryMemory);
    KiInstallModule(threads.entry());
    KiInstallModule(vm.entry());
    KiInstallModule(KiEntryScreenBuffer);
    for (KtModuleEntry e : more) KiInstallModule(e);
    KiInstallModule(KiEntryIIR);
    start_status = KiSystemStart();
  }
};

class IirTest : public ::testing::Test {
 protected:
  Kernel kernel;
  void SetUp() override { ASSERT_EQ(kernel.start_status, 0u); }
};

inline _data typed(KtType type, KtNat32 word) { return ki::data_word(type, word); }

}  // namespace irtest

#endif
