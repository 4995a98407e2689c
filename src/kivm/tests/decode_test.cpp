// Decoding: the records a body gives, operands widened by their formats, the special
// encodings, and the constants computed when the program loads.

#include <cmath>

#include "vm_test.h"

namespace {

using namespace vmtest;

class Decode : public VmTest {
 protected:
  // The records of the one function of a program made of `code`.
  const VmFunction &decoded(const Code &code) {
    // Something to refer to when the load fails. It has no records, so the count checks in the
    // tests stop them before they index any.
    static const VmFunction none{};
    KtByteCodeProgram *p = load(single(code));
    EXPECT_NE(p, nullptr);
    // The reference leads into the loaded program and is good only as long as that program is.
    return p ? p->functions[0] : none;
  }
  // Runs `code` and answers its value as the raw 8 bytes of the top slot.
  _data run(const Code &code, KtNat32 type = KI_TYPE_POINTER) {
    KtByteCodeProgram *p = load(single(code, type));
    _data r = ki::data_none();
    EXPECT_NE(p, nullptr);
    if (p) {
      // Runs with no arguments. If the load or the call fails, the test is marked failed and the
      // empty record is returned.
      EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(p, 0, nullptr, 0, &r), 0u);
    }
    return r;
  }
};

TEST_F(Decode, MetaKindTwoFillsThreeRecords) {
  for (unsigned carried : {585u, 586u}) {
    const VmFunction &f = decoded(Code().meta_root(carried, Bytes{9, 9, 9}));
    // One encoded instruction gives three records: the meta itself, the opcode it carries, and one
    // of opcode 0. The three payload bytes give none.
    ASSERT_EQ(f.count, 3u);
    EXPECT_EQ(f.records[0].opcode, 1u);
    EXPECT_EQ(f.records[1].opcode, carried);
    EXPECT_EQ(f.records[2].opcode, 0u);
  }
}

TEST_F(Decode, MetaKindOneCarriesAUniformLoad) {
  Program p;
  p.uniforms = {{"u", KI_TYPE_COLOUR, kitest::vmasm::reals_value({1, 2, 3})}};
  p.add("main", Code().meta_uniform(583, 0, 0, Bytes{7, 7}).meta_uniform(584, 0, 4).op(kRet, 1), KI_TYPE_POINTER);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  const VmFunction &f = prog->functions[0];
  // Each meta gives two records, itself and the load it carries, so the two metas fill records 0
  // to 3 and ret is record 4.
  ASSERT_EQ(f.count, 5u);
  EXPECT_EQ(f.records[0].opcode, 1u);
  EXPECT_EQ(f.records[1].opcode, 583u);
  EXPECT_EQ(f.records[1].op.w.a, 0);
  EXPECT_EQ(f.records[3].opcode, 584u);
  EXPECT_EQ(f.records[3].op.w.b, 4);
  _data r = ki::data_none();
  ASSERT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 0, nullptr, 0, &r), 0u);
  // The second load names uniform 0 and the offset 4. The colour is held as floats, so 4 bytes in
  // is the second component.
  EXPECT_EQ(r.value.ptr, reinterpret_cast<char *>(&prog->uniforms[0].value.value) + 4) << "the green component";
}

TEST_F(Decode, OtherMetaKindsAndDebugSkipTheirPayload) {
  Code c;
  c.meta(7, Bytes{1, 2, 3, 4, 5});
  // Five bytes of payload after 6 bytes of the instruction's own.
  EXPECT_EQ(c.bytes.size(), 11u);
  // A payload of 300 bytes has a length that does not fit in one byte. If it were skipped wrongly,
  // decoding would go on among the 0xEE bytes and never reach the constant 42.
  c.debug(3, Bytes(300, 0xEE)).op(kLdcI4, 42).op(kRet, 1);
  const VmFunction &f = decoded(c);
  ASSERT_EQ(f.count, 4u);
  EXPECT_EQ(f.records[0].opcode, 1u);
  EXPECT_EQ(f.records[0].op.w.b, 5);
  EXPECT_EQ(f.records[1].opcode, 2u);
  EXPECT_EQ(f.records[1].op.w.a, 3);
  EXPECT_EQ(f.records[1].op.w.b, 300) << "the 24-bit length";
  EXPECT_EQ(f.records[2].op.w.a, 42);
  EXPECT_EQ(run(c, KI_TYPE_INT32).value.int32, 42);
}

TEST_F(Decode, OperandsAreWidenedByTheirFormat) {
  Code c;
  c.op(kJmp, 1);                     // int16 forms
  c.raw(Bytes{0x04, 0x00, 0xFF, 0xFF}, 1);  // jmp by 0xFFFF
  c.op(kJmpL, -1);                   // int32: 6 bytes
  c.op(283, 0xFFFF);                 // div_u4 nat16
  c.op(271, 0xFFFF);                 // div_i4 int16
  c.op(454, 0xF0);                   // pusharg_i1 int8
  c.op(457, 0xF0);                   // pusharg_u1 nat8
  c.op(105, 0xFFFF, -3);             // loop_v0 nat16 int32
  c.op(kPreplocall, 24, 0);          // int32 nat16
  c.op(kRet, 0);
  const VmFunction &f = decoded(c);
  // This body is only decoded, never run. The moves still have to land on a record for it to load:
  // record 7, for example, moves by -3 to record 4.
  ASSERT_EQ(f.count, 10u);
  EXPECT_EQ(f.records[1].op.w.a, -1) << "jmp int16 0xFFFF";
  EXPECT_EQ(f.records[2].op.w.a, -1);
  // The opcode takes 2 bytes, and operands follow at their own widths: 2 for the short jmp, 4 for
  // the long one, 1 for ret.
  EXPECT_EQ(c.bytes.size(), 4u + 4u + 6u + 4u + 4u + 3u + 3u + 8u + 8u + 3u);
  // The same bits, 0xFFFF, mean 65535 in a nat16 form and -1 in an int16 form. In the same way the
  // byte 0xF0 becomes -16 or 240 below. Widening by the wrong format would change the divisor.
  EXPECT_EQ(f.records[3].op.w.a, 65535) << "div_u4 divides by 65535";
  EXPECT_EQ(f.records[4].op.w.a, -1) << "div_i4 divides by -1";
  EXPECT_EQ(f.records[5].op.w.a, -16);
  EXPECT_EQ(f.records[6].op.w.a, 240);
  EXPECT_EQ(f.records[7].op.w.a, 65535);
  EXPECT_EQ(f.records[7].op.w.b, -3);
  EXPECT_EQ(f.records[8].op.w.a, 24);
  EXPECT_EQ(f.records[8].op.w.b, 0);
}

TEST_F(Decode, ImpliedOperands) {
  Code c;
  c.op(88, 5).op(92).op(101, 1).op(120).op(136).op(139).op(143).op(241).op(254).op(kRet, 0);
  // The short forms carry some operands in the opcode itself. Decoding writes them into the
  // record: 88 is encoded with just the 5, yet its record holds counter 1 in a and 5 in b.
  const VmFunction &f = decoded(c);
  ASSERT_EQ(f.count, 10u);
  EXPECT_EQ(f.records[0].op.w.a, 1) << "ldcnt: counter 1";
  EXPECT_EQ(f.records[0].op.w.b, 5);
  EXPECT_EQ(f.records[1].op.w.a, 2) << "ldcnts: counter 2";
  EXPECT_EQ(f.records[2].op.w.a, 2) << "loop: counter 2";
  EXPECT_EQ(f.records[2].op.w.b, 1);
  EXPECT_EQ(f.records[3].op.w.a, -1);
  EXPECT_EQ(f.records[4].op.w.a, 15);
  EXPECT_EQ(f.records[5].op.r, 1.0f);
  EXPECT_EQ(f.records[6].op.d, 1.0);
  EXPECT_EQ(f.records[7].op.w.a, 3);
  EXPECT_EQ(f.records[8].op.w.a, 4);
}

TEST_F(Decode, ExponentConstantsAreComputedOnce) {
  EXPECT_EQ(run(Code().op(137, 10).op(kRet, 1), KI_TYPE_INT32).value.int32, 1024);
  // 2^31 is one more than the largest int32; the expected result is INT32_MIN.
  EXPECT_EQ(run(Code().op(137, 31).op(kRet, 1), KI_TYPE_INT32).value.int32, INT32_MIN);
  // The exponent is signed, so 0xFFFF is -1, and 0.5 loses its fraction as an int. The next line
  // keeps it, being a float.
  EXPECT_EQ(run(Code().op(137, 0xFFFF).op(kRet, 1), KI_TYPE_INT32).value.int32, 0) << "2^-1 as an int";
  EXPECT_EQ(run(Code().op(140, 0xFFFF).op(kRet, 1), KI_TYPE_FLOAT).value.flt, 0.5f);
  // This form gives a power of two less one: 2^8 - 1 is 255, and 2^16 - 1 is 65535 for the double
  // below.
  EXPECT_EQ(run(Code().op(141, 8).op(kRet, 1), KI_TYPE_FLOAT).value.flt, 255.0f);
  EXPECT_EQ(run(Code().op(144, 0xFFFE).op(kRet, 1), KI_TYPE_DOUBLE).value.dbl, 0.25);
  EXPECT_EQ(run(Code().op(145, 16).op(kRet, 1), KI_TYPE_DOUBLE).value.dbl, 65535.0);
  EXPECT_EQ(run(Code().real(kLdcR8, 0.1).op(kRet, 1), KI_TYPE_FLOAT).value.flt, 0.1f) << "narrowed once";
  EXPECT_EQ(run(Code().real(kLdcD, 0.1).op(kRet, 1), KI_TYPE_DOUBLE).value.dbl, 0.1);
}

// switch {default 7, 1 -> 2, 9 -> 4}: T stays; the first matching case wins.
TEST_F(Decode, SwitchMovesByItsTable) {
  // Records 2 to 8 add 1 each, record 9 hands T back: landing on record r adds 9 - r.
  auto run_switch = [&](KtInt32 key) {
    Code c;
    c.op(kLdcI4, key);                 // 0
    // Were the last pair used for 9, the move would be to record 2 and the result 16 instead of
    // 13.
    c.table({7, 1, 2, 9, 4, 9, 1});    // 1; the second 9 is never reached
    for (int r = 2; r <= 8; ++r) c.op(243, 1);
    c.op(kRet, 1);                     // 9
    return run(c, KI_TYPE_INT32).value.int32;
  };
  EXPECT_EQ(run_switch(1), 1 + 6) << "1 moves 2";
  EXPECT_EQ(run_switch(9), 9 + 4) << "9 moves 4";
  EXPECT_EQ(run_switch(3), 3 + 1) << "3 takes the default, 7";
  // The seven ret records are there so that the default move of 7 lands on the last of them; with
  // fewer the load would be refused.
  const VmFunction &f = decoded(Code().table({7, 1, 2, 9, 4}).op(kRet, 0).op(kRet, 0).op(kRet, 0).op(kRet, 0)
                                    .op(kRet, 0).op(kRet, 0).op(kRet, 0));
  ASSERT_NE(f.records, nullptr);
  // The stored table begins with the number of entries that follow, 5 here, so the default is at
  // index 1 and the last move at index 5.
  EXPECT_EQ(f.records[0].op.cases[0], 5);
  EXPECT_EQ(f.records[0].op.cases[5], 4);
}

TEST_F(Decode, DivisionsByConstantsThatCannotDivide) {
  // By 0: the run stops when it gets there; by -1: negation, INT_MIN refused.
  Program p;
  // A zero divisor does not stop the program from loading; it matters only when the instruction is
  // reached.
  p.add("by zero", Code().op(kLdcI4, 5).op(271, 0).op(kRet, 1), KI_TYPE_INT32);
  p.add("by minus one", Code().op(kLdcI4, 5).op(272, -1).op(kRet, 1), KI_TYPE_INT32);
  // The negation of INT32_MIN does not fit in an int32, so the run is refused. The remainder by -1
  // is 0 for any number, so the next function must answer 0 for the same operands.
  p.add("min by minus one", Code().op(kLdcI4, INT32_MIN).op(272, -1).op(kRet, 1), KI_TYPE_INT32);
  p.add("rem by minus one", Code().op(kLdcI4, INT32_MIN).op(286, -1).op(kRet, 1), KI_TYPE_INT32);
  p.add("unsigned by zero", Code().op(kLdcI4, 5).op(284, 0).op(kRet, 1), KI_TYPE_INT32);
  p.add("rem by zero", Code().op(kLdcI4, 5).op(289, 0).op(kRet, 1), KI_TYPE_INT32);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  _data r = ki::data_int32(77);
  EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 0, nullptr, 0, &r), kRefused);
  // A refused run leaves the caller's result record as it was.
  EXPECT_EQ(r.value.int32, 77);
  EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 1, nullptr, 0, &r), 0u);
  EXPECT_EQ(r.value.int32, -5);
  EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 2, nullptr, 0, &r), kRefused);
  EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 3, nullptr, 0, &r), 0u);
  EXPECT_EQ(r.value.int32, 0);
  EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 4, nullptr, 0, &r), kRefused);
  EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 5, nullptr, 0, &r), kRefused);
  // Four of the six runs were refused partway; the machine must be idle after them just as after a
  // completed run.
  expect_idle();
}

}  // namespace
