// A running kernel with the memory module and the bytecode machine, and helpers that
// assemble, load and run programs.
#ifndef KI_VM_TEST_H
#define KI_VM_TEST_H

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ki_diag_capture.h"
#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "ki_vm_asm.hpp"
#include "kimemman.h"
#include "kivm.h"
#include "vm_internal.h"

namespace vmtest {

using kitest::vmasm::Bytes;
using kitest::vmasm::Code;
using kitest::vmasm::Program;

constexpr KtStatus kRefused = 0x40000022u;

struct Kernel : kitest::KernelUp {
  Kernel() {
    KiInstallModule(KiEntryMemory);
    KiInstallModule(KiEntryVirtualMachine);
    start_status = KiSystemStart();
  }
  KtStatus start_status = 0;
};

class VmTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kernel.start_status & 2u, 0u); }
  void TearDown() override {
    for (KtByteCodeProgram *p : programs) KsByteCodeProgramDestroy(p);
  }
  // Loads a program (destroyed with the test); null when it does not load.
  KtByteCodeProgram *load(const Program &program) { return load(program.build()); }
  KtByteCodeProgram *load(const Bytes &block) {
    KtByteCodeProgram *p = nullptr;
    if (KsByteCodeProgramCreate(block.data(), &p) != 0) return nullptr;
    programs.push_back(p);
    return p;
  }
  Kernel kernel;
  std::vector<KtByteCodeProgram *> programs;
};

// Operand opcodes of the instructions the tests write most.
enum Op : unsigned {
  kJmp = 4,
  kJmpL = 5,
  kJmpIm = 6,
  kLdcnt0 = 87,
  kLoop0 = 99,
  kRet = 111,
  kHalt = 112,
  kDup = 113,
  kSwap = 114,
  kPop = 115,
  kPopN = 116,
  kLdcI4 = 117,
  kLdcI4Short = 119,
  kLdcR8 = 138,
  kLdcD = 142,
  kLdiI4 = 150,
  kLdiR8 = 152,
  kLdiPtr = 153,
  kLdiD = 154,
  kStinpI4 = 219,
  kStinpR8 = 220,
  kAddI = 247,
  kAddR = 248,
  kMulR = 267,
  kMulR8 = 265,
  kAddR8 = 245,
  kLdlocal = 450,
  kLocalloc = 451,
  kLdstr = 452,
  kPreplocall = 453,
  kPushargI4 = 456,
  kPushargSi4 = 465,
  kPushargSr = 469,
  kLocall = 474,
  kNcall = 475,
  kPrepNcall = 476,
  kPushnargI4 = 479,
  kPushnargD = 484,
  kPushnargSi4 = 487,
  kPushnargSd = 492,
  kPushnargSp = 493,
  kLdntv = 495,
  kLdargs = 504,
  kLdshadglob = 505,
  kLdvert = 507,
  kLduniform = 583,
  kPreplocallS = 588,
};

// A one-function program whose function is `code`, returning `type`.
inline Program single(const Code &code, KtNat32 type = KI_TYPE_POINTER, KtNat32 frame = 64) {
  Program p;
  p.add("main", code, type, frame);
  return p;
}

inline _data arg_int(KtInt32 v) { return ki::data_int32(v); }
inline _data arg_double(KtDouble v) { return ki::data_double(v); }
inline _data arg_ptr(const void *v) { return ki::data_ptr(v); }

// The context of the calling thread (its areas and frames).
inline VmContext *context() { return ks_vm_context(); }

// Runs `body` on a kernel thread that has copied the module contexts, then destroys
// its copies; answers the status of the copy.
inline KtStatus on_worker(const std::function<void()> &body) {
  struct Run {
    const std::function<void()> *body;
    KtStatus copied;
  } run{&body, KI_STATUS_FAIL};
  KtThread t = KiThreadCreate(
      [](void *argument) {
        auto *r = static_cast<Run *>(argument);
        r->copied = KiContextCopy();
        if (r->copied == 0) (*r->body)();
        KiContextDestroy();
      },
      &run, nullptr);
  EXPECT_NE(t, nullptr);
  if (!t) return KI_STATUS_FAIL;
  EXPECT_EQ(KiThreadJoin(t, nullptr), 0u);
  return run.copied;
}

// The machine is idle: no frame, not running, its areas empty.
inline void expect_idle(const char *what = "") {
  VmContext *c = context();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->running, 0u) << what;
  EXPECT_EQ(c->current, nullptr) << what;
  EXPECT_EQ(c->prepared, nullptr) << what;
  EXPECT_EQ(c->stack_top, c->stack_base) << what;
  EXPECT_EQ(c->heap_top, c->heap_base) << what;
  EXPECT_EQ(c->operand_top, c->operand_base) << what;
}

}  // namespace vmtest

#endif
