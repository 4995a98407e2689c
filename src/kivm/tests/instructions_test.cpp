// The instruction set, a table per family: each case pushes its inputs, runs one
// instruction with its operands and checks the top slot it leaves and the depth of
// the stack after it (a pop of that many slots passes, one more stops the run).
// Memory instructions work on a buffer handed in as the function's pointer argument.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "vm_test.h"

namespace {

using namespace vmtest;

// Tells how a value is pushed and how it is compared: int32, nat32, float, double, an address in
// the buffer, or a raw 64-bit pattern.
enum class K { I, U, R, D, Buf, Bits };

// An input pushed before the instruction, or the expected top after it.
struct V {
  K kind;
  // A double holds any int32 or nat32 exactly, so one field serves the numbers and the buffer
  // offsets. A 64-bit pattern would not fit its 53 bits of precision, hence the field below.
  double v;
  std::uint64_t bits = 0;  // K::Bits
};
V I(KtInt32 v) { return {K::I, static_cast<double>(v)}; }
V U(KtNat32 v) { return {K::U, static_cast<double>(v)}; }
// Takes a double, which is narrowed to float when pushed or compared. An expected value that must
// have been rounded in float is therefore written as a float expression, like R(0.1f + 0.2f).
V R(double v) { return {K::R, v}; }
V D(double v) { return {K::D, v}; }
V Buf(int offset = 0) { return {K::Buf, static_cast<double>(offset)}; }  // the buffer's address + offset
V Bits(std::uint64_t v) { return {K::Bits, 0, v}; }

struct Imm {
  std::int64_t a = 0, b = 0;
  // Present when the operand is a real. Being optional, it tells a real operand of 0 from an
  // integer one, which body() has to encode differently.
  std::optional<double> real;
};
Imm imm(std::int64_t a = 0, std::int64_t b = 0) { return Imm{a, b, std::nullopt}; }
Imm real(double d) { return Imm{0, 0, d}; }

// Inputs are listed from the bottom up, so the last is T, the one before it S and the one before
// that U. sub_i with {I(2), I(5)} is thus 2 - 5 = -3.
struct Case {
  const char *what;
  unsigned opcode;
  std::vector<V> in;
  Imm operands;
  int out;                      // depth after the instruction
  // Left empty for an instruction that leaves nothing on the stack to look at.
  std::optional<V> top;         // the top slot after it
  // Just this many bytes are compared; an empty list means that the buffer is not looked at. Most
  // lists go one byte past the store, so that a store that is too wide shows.
  std::vector<std::uint8_t> buffer_after = {};  // the buffer's first bytes after one run
};

constexpr size_t kBuffer = 64;

class Instructions : public VmTest {
 protected:
  void push(Code &c, const V &v) {
    switch (v.kind) {
      case K::I: c.op(kLdcI4, static_cast<KtInt32>(v.v)); break;
      // Goes through nat32 first, because 0xFFFFFFFF does not fit an int32, and then to int64, so
      // that the operand stays positive.
      case K::U: c.op(118, static_cast<std::int64_t>(static_cast<KtNat32>(v.v))); break;
      case K::R: c.real(kLdcR8, v.v); break;
      case K::D: c.real(kLdcD, v.v); break;
      // The address is not known when the code is built, so the code loads it from the function's
      // argument and 502 adds the offset.
      case K::Buf: c.op(kLdargs, 0).op(kLdiPtr).op(502, static_cast<KtInt32>(v.v)); break;
      // As an input a pattern carries just its low 32 bits, pushed as an int and then turned into
      // a pointer by 447. As an expected value all 64 bits count.
      case K::Bits: c.op(kLdcI4, static_cast<KtInt32>(v.bits)).op(447); break;
    }
  }
  Code body(const Case &t) {
    // 16 slots are more than the cases need, so a refused pop in check() comes from the bottom of
    // the stack and not from its depth.
    Code c(16);
    for (const V &v : t.in) push(c, v);
    if (t.operands.real)
      c.real(t.opcode, *t.operands.real);
    else
      c.op(t.opcode, t.operands.a, t.operands.b);
    return c;
  }
  // Runs the case's code followed by `tail`; the status, the raw top, the buffer.
  KtStatus run(const Case &t, const Code &tail, std::uint64_t *top, std::vector<std::uint8_t> *buffer) {
    Code c = body(t);
    // The bytes and the record count have to grow together. The tail decides what is observed: the
    // top slot, the buffer or the depth.
    c.bytes.insert(c.bytes.end(), tail.bytes.begin(), tail.bytes.end());
    c.records += tail.records;
    // Loaded with a pointer as its return type, so that ret 1 hands back the whole 64-bit slot
    // whatever the instruction left in it; expect_value then picks out the part that counts.
    KtByteCodeProgram *p = load(single(c, KI_TYPE_POINTER));
    EXPECT_NE(p, nullptr) << t.what;
    // 1 is neither 0 nor kRefused, so a program that does not load fails the check in the caller
    // too.
    if (!p) return 1;
    buffer->assign(kBuffer, 0);
    // Filled anew for each run, because check() runs the same case several times and the stores of
    // one run must not be seen by the next. Byte k holds k + 1, so a loaded value tells where it
    // came from.
    for (size_t k = 0; k < kBuffer; ++k) (*buffer)[k] = static_cast<std::uint8_t>(k + 1);
    // Set in each run, since expect_value compares addresses with the buffer of the run just made.
    base = buffer->data();
    _data arg = ki::data_ptr(base);
    _data r = ki::data_none();
    const KtStatus s = KsByteCodeProgramInvokeFunctionByID(p, 0, &arg, 1, &r);
    if (top) *top = reinterpret_cast<std::uintptr_t>(r.value.ptr);
    return s;
  }
  // Runs a case up to four times, each with another tail: for the top slot, for the buffer, and
  // twice for the depth. A failed ASSERT leaves just this function, so check_all goes on with the
  // next case.
  void check(const Case &t) {
    std::vector<std::uint8_t> buffer;
    if (t.top) {
      std::uint64_t raw = 0;
      ASSERT_EQ(run(t, Code().op(kRet, 1), &raw, &buffer), 0u) << t.what;
      expect_value(t, raw);
    }
    if (!t.buffer_after.empty()) {
      ASSERT_EQ(run(t, Code().op(kRet, 0), nullptr, &buffer), 0u) << t.what;
      EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + t.buffer_after.size()), t.buffer_after)
          << t.what;
    }
    // This run and the next one pin the depth from both sides. For dup, with out = 2, a pop of 2
    // has to pass and a pop of 3 has to be refused.
    EXPECT_EQ(run(t, Code().op(kPopN, t.out).op(kRet, 0), nullptr, &buffer), 0u) << t.what << ": depth " << t.out;
    EXPECT_EQ(run(t, Code().op(kPopN, t.out + 1).op(kRet, 0), nullptr, &buffer), kRefused)
        << t.what << ": depth " << t.out;
    expect_idle(t.what);
  }
  void expect_value(const Case &t, std::uint64_t raw) {
    const V &e = *t.top;
    switch (e.kind) {
      // An int is compared by the low 32 bits of the slot; what the upper half holds does not
      // matter here.
      case K::I: EXPECT_EQ(static_cast<KtInt32>(raw), static_cast<KtInt32>(e.v)) << t.what; break;
      case K::U: EXPECT_EQ(static_cast<KtNat32>(raw), static_cast<KtNat32>(e.v)) << t.what; break;
      case K::R: {
        const float got = std::bit_cast<float>(static_cast<KtNat32>(raw));
        // Bits are compared, not values, so -0.0 and 0.0 differ, as the cases for neg_r and abs
        // need, and the result has to be rounded exactly as expected.
        EXPECT_EQ(std::bit_cast<KtNat32>(got), std::bit_cast<KtNat32>(static_cast<float>(e.v)))
            << t.what << ": " << got << " for " << e.v;
        break;
      }
      case K::D: {
        const double got = std::bit_cast<double>(raw);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(e.v))
            << t.what << ": " << got << " for " << e.v;
        break;
      }
      case K::Buf:
        // The offset may be negative, as in ixa_sf with Buf(-8). The sum is done on integers and
        // the address is not read through, so it may lie outside the buffer.
        EXPECT_EQ(raw, reinterpret_cast<std::uintptr_t>(base) + static_cast<std::int64_t>(e.v)) << t.what;
        break;
      case K::Bits: EXPECT_EQ(raw, e.bits) << t.what; break;
    }
  }
  void check_all(const std::vector<Case> &cases) {
    for (const Case &t : cases) check(t);
  }
  // The start of the buffer of the latest run, kept for the comparison of addresses; it owns
  // nothing.
  std::uint8_t *base = nullptr;
};

// The operand's width and sign matter as much as the arithmetic. 0xFFFF in div_i4 is an int16, so
// 42 / -1 = -42, while in div_u4 it is a nat16, so 0xFFFFFFFF / 65535 = 65537. Results wrap to 32
// bits: 0x10001 squared is 0x100020001, of which 0x20001 stays. INT_MIN rem -1 gives 0 here,
// although the division of the same pair stops the run.
TEST_F(Instructions, IntegerArithmetic) {
  check_all({
      {"add_i", 247, {I(2), I(3)}, {}, 1, I(5)},
      {"add_i wraps", 247, {I(INT32_MAX), I(1)}, {}, 1, I(INT32_MIN)},
      {"add_u", 249, {U(0xFFFFFFFFu), U(2)}, {}, 1, U(1)},
      {"sub_i", 259, {I(2), I(5)}, {}, 1, I(-3)},
      {"sub_u", 261, {U(0), U(1)}, {}, 1, U(0xFFFFFFFFu)},
      {"mul_i", 266, {I(-7), I(6)}, {}, 1, I(-42)},
      {"mul_u keeps the low word", 268, {U(0x10001u), U(0x10001u)}, {}, 1, U(0x20001u)},
      {"div_i truncates", 274, {I(7), I(-2)}, {}, 1, I(-3)},
      {"div_u", 276, {U(0xFFFFFFFEu), U(2)}, {}, 1, U(0x7FFFFFFFu)},
      {"rem_i has the dividend's sign", 291, {I(-7), I(2)}, {}, 1, I(-1)},
      {"rem_i of INT_MIN by -1", 291, {I(INT32_MIN), I(-1)}, {}, 1, I(0)},
      {"rem_u", 292, {U(0xFFFFFFFFu), U(10)}, {}, 1, U(5)},
      {"neg", 279, {I(5)}, {}, 1, I(-5)},
      {"neg of INT_MIN", 279, {I(INT32_MIN)}, {}, 1, I(INT32_MIN)},
      {"neg_u", 280, {U(1)}, {}, 1, U(0xFFFFFFFFu)},
      {"add_i4 + 1", 239, {I(41)}, {}, 1, I(42)},
      {"add_i4 + 2", 240, {I(40)}, {}, 1, I(42)},
      {"add_i4 + 4", 242, {I(38)}, {}, 1, I(42)},
      {"add_i4 int16", 243, {I(45)}, imm(0xFFFD), 1, I(42)},
      {"add_i4 int32", 244, {I(45)}, imm(-3), 1, I(42)},
      {"sub_i4 - 1", 251, {I(43)}, {}, 1, I(42)},
      {"sub_i4 - 3", 253, {I(45)}, {}, 1, I(42)},
      {"sub_i4 int16", 255, {I(40)}, imm(-2), 1, I(42)},
      {"mul_i4", 263, {I(-21)}, imm(0xFFFE), 1, I(42)},
      {"div_i4 by int16 0xFFFF is by -1", 271, {I(42)}, imm(0xFFFF), 1, I(-42)},
      {"div_i4 int32", 272, {I(-85)}, imm(2), 1, I(-42)},
      {"div_u4 by nat16 0xFFFF is by 65535", 283, {U(0xFFFFFFFFu)}, imm(0xFFFF), 1, U(65537)},
      {"div_u4 int32", 284, {U(0xFFFFFFFFu)}, imm(-1), 1, U(1)},
      {"rem_i4", 285, {I(-47)}, imm(5), 1, I(-2)},
      {"rem_u4", 289, {U(47)}, imm(5), 1, U(2)},
      {"rem_u4 int32", 290, {U(0xFFFFFFFFu)}, imm(0x10), 1, U(15)},
      {"inc_i4", 508, {I(-1)}, {}, 1, I(0)},
      {"inc_u4", 509, {U(0xFFFFFFFFu)}, {}, 1, U(0)},
      {"dec_i4", 513, {I(0)}, {}, 1, I(-1)},
      {"dec_u4", 514, {U(0)}, {}, 1, U(0xFFFFFFFFu)},
  });
}

// Shift counts use their low 5 bits, so 33 shifts by 1 and 34 by 2. Mind the names: shr copies the
// sign bit (-8 becomes -4), and ashr shifts zeros in (0xFFFFFFF8 becomes 0x7FFFFFFC). The 16-bit
// operand of the logical instructions is sign-extended, so and_i with 0xFF00 masks with 0xFFFFFF00
// and keeps the upper half. not_r tests for exact zero: 1e-30 is not zero to it.
TEST_F(Instructions, BitsAndShifts) {
  check_all({
      {"and", 295, {U(0xF0F0u), U(0xFF00u)}, {}, 1, U(0xF000u)},
      {"and_i int16 sign-extended", 296, {U(0x12345678u)}, imm(0xFF00), 1, U(0x12345600u)},
      {"or", 298, {U(0xF0u), U(0x0Fu)}, {}, 1, U(0xFFu)},
      {"or_i", 300, {U(1)}, imm(0x100), 1, U(0x101u)},
      {"xor", 301, {U(0xFFu), U(0x0Fu)}, {}, 1, U(0xF0u)},
      {"xor_i", 302, {U(0)}, imm(0xFFFF), 1, U(0xFFFFFFFFu)},
      {"comp", 304, {U(0)}, {}, 1, U(0xFFFFFFFFu)},
      {"not_i of 0", 305, {I(0)}, {}, 1, I(1)},
      {"not_i of 7", 305, {I(7)}, {}, 1, I(0)},
      {"not_u", 306, {U(0x80000000u)}, {}, 1, I(0)},
      {"not_r of -0.0", 307, {R(-0.0)}, {}, 1, I(1)},
      {"not_r of 1e-30", 307, {R(1e-30)}, {}, 1, I(0)},
      {"not_d", 309, {D(0.0)}, {}, 1, I(1)},
      {"not_p of a pointer", 308, {Buf()}, {}, 1, I(0)},
      {"shl", 311, {U(1), U(4)}, {}, 1, U(16)},
      {"shl by the low 5 bits", 311, {U(1), U(33)}, {}, 1, U(2)},
      {"shr copies the sign bit", 312, {I(-8), I(1)}, {}, 1, I(-4)},
      {"shr by the low 5 bits", 312, {I(-8), I(33)}, {}, 1, I(-4)},
      {"ashr shifts zeros in", 313, {I(-8), I(1)}, {}, 1, U(0x7FFFFFFCu)},
      {"ashr by the low 5 bits", 313, {I(-8), I(65)}, {}, 1, U(0x7FFFFFFCu)},
      {"shl_i", 314, {U(3)}, imm(2), 1, U(12)},
      {"shr_i", 315, {I(-16)}, imm(34), 1, I(-4)},
      {"ashr_i", 316, {I(-16)}, imm(28), 1, U(15)},
  });
}

// The expected values are C++ expressions of the same width, float for the first group and double
// for the second, so that both sides round alike. Unlike the integer division, a division by zero
// does not stop the run but gives infinity, and so does an overflow such as 1e200 * 1e200. The
// remainder takes the sign of the dividend: -7.5 rem 2 is -1.5.
TEST_F(Instructions, RealArithmetic) {
  check_all({
      {"add_r", 248, {R(0.1), R(0.2)}, {}, 1, R(0.1f + 0.2f)},
      {"sub_r", 260, {R(1), R(0.25)}, {}, 1, R(0.75)},
      {"mul_r", 267, {R(1.5), R(-2)}, {}, 1, R(-3)},
      {"div_r", 275, {R(1), R(3)}, {}, 1, R(1.0f / 3.0f)},
      {"div_r by zero", 275, {R(1), R(0)}, {}, 1, R(INFINITY)},
      {"rem_r has the dividend's sign", 293, {R(-7.5), R(2)}, {}, 1, R(-1.5)},
      {"neg_r flips the sign bit", 281, {R(0)}, {}, 1, R(-0.0)},
      {"add_r8", 245, {R(1)}, real(0.5), 1, R(1.5)},
      {"sub_r8", 257, {R(1)}, real(0.25), 1, R(0.75)},
      {"mul_r8", 265, {R(3)}, real(0.1), 1, R(3.0f * 0.1f)},
      {"div_r8", 273, {R(1)}, real(8), 1, R(0.125)},
      {"rem_r8", 287, {R(7.25)}, real(2), 1, R(1.25)},
      {"inc_r8", 510, {R(0.5)}, {}, 1, R(1.5)},
      {"dec_r8", 515, {R(0.5)}, {}, 1, R(-0.5)},
      {"add_d", 250, {D(0.1), D(0.2)}, {}, 1, D(0.1 + 0.2)},
      {"sub_d", 262, {D(0.3), D(0.1)}, {}, 1, D(0.3 - 0.1)},
      {"mul_d", 269, {D(1e200), D(1e200)}, {}, 1, D(INFINITY)},
      {"div_d", 277, {D(1), D(3)}, {}, 1, D(1.0 / 3.0)},
      {"rem_d", 294, {D(-7.5), D(2)}, {}, 1, D(-1.5)},
      {"neg_d", 282, {D(2)}, {}, 1, D(-2)},
      {"add_id", 246, {D(1)}, real(1e-17), 1, D(1 + 1e-17)},
      {"sub_id", 258, {D(1)}, real(0.5), 1, D(0.5)},
      {"mul_id", 270, {D(3)}, real(0.1), 1, D(3 * 0.1)},
      {"div_id", 278, {D(1)}, real(10), 1, D(0.1)},
      {"rem_id", 288, {D(-5.5)}, real(2), 1, D(-1.5)},
      {"inc_d", 512, {D(0.5)}, {}, 1, D(1.5)},
      {"dec_d", 517, {D(0.5)}, {}, 1, D(-0.5)},
  });
}

// The expected values come from the standard functions in the same width and have to agree to the
// last bit, so a change to another math library or to double inside the float instructions could
// fail here. Halves round away from zero: -2.5 becomes -3, where rounding to even would give -2.
// For atan2 the first input is y, so (1, -1) lies in the second quadrant.
TEST_F(Instructions, Mathematics) {
  check_all({
      {"sin", 387, {R(0.5)}, {}, 1, R(std::sin(0.5f))},
      {"cos", 388, {R(0.5)}, {}, 1, R(std::cos(0.5f))},
      {"tan", 389, {R(0.5)}, {}, 1, R(std::tan(0.5f))},
      {"pow", 390, {R(2), R(0.5)}, {}, 1, R(std::pow(2.0f, 0.5f))},
      {"exp", 391, {R(1)}, {}, 1, R(std::exp(1.0f))},
      {"floor", 393, {R(-1.5)}, {}, 1, R(-2)},
      {"ceil", 394, {R(-1.5)}, {}, 1, R(-1)},
      {"round of 1.5", 395, {R(1.5)}, {}, 1, R(2)},
      {"round of -1.5", 395, {R(-1.5)}, {}, 1, R(-2)},
      {"abs clears the sign bit", 396, {R(-0.0)}, {}, 1, R(0)},
      {"asin", 397, {R(0.5)}, {}, 1, R(std::asin(0.5f))},
      {"acos", 398, {R(0.5)}, {}, 1, R(std::acos(0.5f))},
      {"atan", 399, {R(0.5)}, {}, 1, R(std::atan(0.5f))},
      {"atan2 by quadrant", 400, {R(1), R(-1)}, {}, 1, R(std::atan2(1.0f, -1.0f))},
      {"sinh", 401, {R(0.5)}, {}, 1, R(std::sinh(0.5f))},
      {"cosh", 402, {R(0.5)}, {}, 1, R(std::cosh(0.5f))},
      {"tanh", 403, {R(0.5)}, {}, 1, R(std::tanh(0.5f))},
      {"log", 404, {R(10)}, {}, 1, R(std::log(10.0f))},
      {"log10", 405, {R(1000)}, {}, 1, R(std::log10(1000.0f))},
      {"sqrt", 585, {R(2)}, {}, 1, R(std::sqrt(2.0f))},
      {"sin_d", 406, {D(0.5)}, {}, 1, D(std::sin(0.5))},
      {"pow_d", 409, {D(2), D(0.5)}, {}, 1, D(std::pow(2.0, 0.5))},
      {"floor_d", 411, {D(-0.5)}, {}, 1, D(-1)},
      {"round_d of -2.5", 413, {D(-2.5)}, {}, 1, D(-3)},
      {"abs_d", 414, {D(-3)}, {}, 1, D(3)},
      {"atan2_d", 418, {D(-1), D(-1)}, {}, 1, D(std::atan2(-1.0, -1.0))},
      {"log10_d", 423, {D(100)}, {}, 1, D(std::log10(100.0))},
      {"sqrt_d", 586, {D(2)}, {}, 1, D(std::sqrt(2.0))},
  });
}

// The letter after the underscore chooses the rounding: r to nearest with halves away from zero, f
// down, c up, s toward zero. So -2.5 gives -3, -3 and -2 for the first three, and -2.7 gives -2
// for s. A float has 24 bits of precision, so 0xFFFFFFFF becomes 4294967296, while a double keeps
// it exactly. toptr_i spreads the sign over 64 bits and toptr_u leaves the upper half zero.
TEST_F(Instructions, Conversions) {
  check_all({
      {"toreal_i", 424, {I(-3)}, {}, 1, R(-3)},
      {"toreal_u", 425, {U(0xFFFFFFFFu)}, {}, 1, R(4294967296.0)},
      {"toreal_d", 426, {D(0.1)}, {}, 1, R(0.1f)},
      {"todouble_i", 427, {I(-3)}, {}, 1, D(-3)},
      {"todouble_u", 428, {U(0xFFFFFFFFu)}, {}, 1, D(4294967295.0)},
      {"todouble_r", 429, {R(0.1)}, {}, 1, D(static_cast<double>(0.1f))},
      {"toint_r of 2.5", 430, {R(2.5)}, {}, 1, I(3)},
      {"toint_r of -2.5", 430, {R(-2.5)}, {}, 1, I(-3)},
      {"toint_f", 431, {R(-2.5)}, {}, 1, I(-3)},
      {"toint_c", 432, {R(-2.5)}, {}, 1, I(-2)},
      {"toint_s of -2.7", 433, {R(-2.7)}, {}, 1, I(-2)},
      {"toint_s of what no int holds", 433, {R(1e10)}, {}, 1, I(INT32_MIN)},
      {"toint_rd", 434, {D(-2.5)}, {}, 1, I(-3)},
      {"toint_fd", 435, {D(2.9)}, {}, 1, I(2)},
      {"toint_cd", 436, {D(2.1)}, {}, 1, I(3)},
      {"toint_sd", 437, {D(-2.9)}, {}, 1, I(-2)},
      {"touint_r of 2.5", 438, {R(2.5)}, {}, 1, U(3)},
      {"touint_r of 2.4", 438, {R(2.4)}, {}, 1, U(2)},
      {"touint_f", 439, {R(3.9)}, {}, 1, U(3)},
      {"touint_c", 440, {R(3.1)}, {}, 1, U(4)},
      {"touint_s of 3e9", 441, {R(3e9)}, {}, 1, U(3000000000u)},
      {"touint_rd", 442, {D(4294967294.5)}, {}, 1, U(0xFFFFFFFFu)},
      {"touint_fd", 443, {D(1.9)}, {}, 1, U(1)},
      {"touint_cd", 444, {D(1.1)}, {}, 1, U(2)},
      {"touint_sd", 445, {D(7.9)}, {}, 1, U(7)},
      {"toptr_i sign-extends", 446, {I(-1)}, {}, 1, Bits(0xFFFFFFFFFFFFFFFFull)},
      {"toptr_u leaves T", 447, {U(0xFFFFFFFFu)}, {}, 1, Bits(0xFFFFFFFFull)},
      {"toptr_f leaves T", 448, {Buf(3)}, {}, 1, Buf(3)},
      {"tofun_p leaves T", 449, {Buf(5)}, {}, 1, Buf(5)},
  });
}

// Equality of reals allows a tolerance but the order does not: 1.0 and 1.000005 are equal to
// ceq_r, yet cge_r says that 1.0 is not at least 1.000005. The unsigned forms read -1 as
// 0xFFFFFFFF, so cgtu of 1 and -1 is 0 where cgt is 1. The forms with an s keep both inputs under
// the result, hence a depth of 3.
TEST_F(Instructions, Comparisons) {
  check_all({
      {"ceq", 317, {I(3), I(3)}, {}, 1, I(1)},
      {"ceq_r within the tolerance", 318, {R(1.0), R(1.000005)}, {}, 1, I(1)},
      {"ceq_r outside it", 318, {R(1.0), R(1.0001)}, {}, 1, I(0)},
      {"ceq_p", 319, {Buf(8), Buf(8)}, {}, 1, I(1)},
      {"ceq_d within the tolerance", 320, {D(1.0), D(1.0000005)}, {}, 1, I(1)},
      {"ceq_d outside it", 320, {D(1.0), D(1.00001)}, {}, 1, I(0)},
      {"cneq", 322, {I(3), I(4)}, {}, 1, I(1)},
      {"cneq_r", 323, {R(1.0), R(1.000005)}, {}, 1, I(0)},
      {"cneq_p", 324, {Buf(8), Buf(0)}, {}, 1, I(1)},
      {"cgt signed", 327, {I(1), I(-1)}, {}, 1, I(1)},
      {"cgtu unsigned", 330, {I(1), I(-1)}, {}, 1, I(0)},
      {"cgt_r", 328, {R(0.5), R(0.25)}, {}, 1, I(1)},
      {"cgt_p", 329, {Buf(8), Buf(0)}, {}, 1, I(1)},
      {"cgt_d", 331, {D(-1), D(0)}, {}, 1, I(0)},
      {"clt", 332, {I(-1), I(1)}, {}, 1, I(1)},
      {"cltu", 335, {I(-1), I(1)}, {}, 1, I(0)},
      {"clt_d", 336, {D(-1), D(0)}, {}, 1, I(1)},
      {"cge equal", 337, {I(2), I(2)}, {}, 1, I(1)},
      {"cge_r", 338, {R(1.0), R(1.000005)}, {}, 1, I(0)},
      {"cgeu", 340, {I(-1), I(1)}, {}, 1, I(1)},
      {"cle", 342, {I(3), I(2)}, {}, 1, I(0)},
      {"cleu", 345, {I(1), I(-1)}, {}, 1, I(1)},
      {"cle_d", 346, {D(2), D(2)}, {}, 1, I(1)},
      {"ceqs keeps both", 347, {I(3), I(3)}, {}, 3, I(1)},
      {"ceqs_r", 348, {R(1.0), R(1.0001)}, {}, 3, I(0)},
      {"ceqs_d", 349, {D(1.0), D(1.0000005)}, {}, 3, I(1)},
      {"cneqs", 352, {I(3), I(4)}, {}, 3, I(1)},
      {"cgts", 357, {I(1), I(-1)}, {}, 3, I(1)},
      {"cgtus", 361, {I(1), I(-1)}, {}, 3, I(0)},
      {"clts_r", 363, {R(-1), R(1)}, {}, 3, I(1)},
      {"cges_d", 369, {D(1), D(2)}, {}, 3, I(0)},
      {"cles_p", 375, {Buf(0), Buf(4)}, {}, 3, I(1)},
      {"cleus", 376, {U(5), U(5)}, {}, 3, I(1)},
  });
}

// Some instructions that give zero replace T and others push a new slot. The inputs tell them
// apart: ldnull_p starts with a pointer and ldnull_sp with an empty stack, and both end at depth
// 1. These zeros are compared as 64 bits, so no part of the old pointer may remain.
TEST_F(Instructions, TheStack) {
  check_all({
      {"dup", 113, {I(7)}, {}, 2, I(7)},
      {"swap", 114, {I(1), I(2)}, {}, 2, I(1)},
      {"pop", 115, {I(1), I(2)}, {}, 1, I(1)},
      {"pop_u2", 116, {I(1), I(2), I(3), I(4)}, imm(3), 1, I(1)},
      {"ldc_i4 int32", 117, {}, imm(-123456), 1, I(-123456)},
      {"ldc_u4", 118, {}, imm(0xFFFFFFFFll), 1, U(0xFFFFFFFFu)},
      {"ldc_i4 int16", 119, {}, imm(0x8000), 1, I(-32768)},
      {"ldc_i4 -1", 120, {}, {}, 1, I(-1)},
      {"ldc_i4 15", 136, {}, {}, 1, I(15)},
      {"ldc_r8 1.0", 139, {}, {}, 1, R(1)},
      {"ldc_d 1.0", 143, {}, {}, 1, D(1)},
      {"ldc_p", 533, {}, imm(0x1234), 1, Bits(0x1234)},
      {"ldsize_i", 518, {}, {}, 1, I(4)},
      {"ldsize_r", 519, {}, {}, 1, I(4)},
      {"ldsize_p", 520, {}, {}, 1, I(8)},
      {"ldsize_d", 521, {}, {}, 1, I(8)},
      {"ldsize_f", 522, {}, {}, 1, I(8)},
      {"ldglob pushes 0 whatever its operand", 506, {}, imm(77), 1, Bits(0)},
      {"ldparam_ip", 531, {}, imm(5), 1, Bits(0)},
      {"ldparam_cnt", 534, {}, {}, 1, Bits(0)},
      {"ldparam_p", 535, {Buf()}, {}, 1, Bits(0)},
      {"ldflags", 539, {}, {}, 1, Bits(0)},
      {"ldnull_p", 545, {Buf()}, {}, 1, Bits(0)},
      {"ldnull_sp", 546, {}, {}, 1, Bits(0)},
      {"ldnull_f", 547, {Buf()}, {}, 1, Bits(0)},
      {"ldnull_sf", 548, {}, {}, 1, Bits(0)},
      {"nop", 0, {I(9)}, {}, 1, I(9)},
      {"break", 3, {I(9)}, {}, 1, I(9)},
  });
}

// An index is scaled before it is added: ixa with T = 3 and the operand 4 moves by 12 bytes, ixa_d
// with the operand 3 by 3 * 8 = 24. inc_p, dec_p and the add and sub forms count plain bytes.
// Nothing is read through the results.
TEST_F(Instructions, Addresses) {
  check_all({
      {"ixa", 497, {Buf(0), I(3)}, imm(4), 1, Buf(12)},
      {"add_p2i", 498, {Buf(8), I(-4)}, {}, 1, Buf(4)},
      {"add_i2p", 499, {I(-4), Buf(8)}, {}, 1, Buf(4)},
      {"sub_pi", 500, {Buf(8), I(3)}, {}, 1, Buf(5)},
      {"sub_p in bytes", 501, {Buf(12), Buf(4)}, {}, 1, I(8)},
      {"add_p_i", 502, {Buf()}, imm(6), 1, Buf(6)},
      {"sub_p_i", 503, {Buf(9)}, imm(6), 1, Buf(3)},
      {"inc_p", 511, {Buf()}, imm(10), 1, Buf(10)},
      {"dec_p", 516, {Buf(10)}, imm(10), 1, Buf(0)},
      {"inc_pi", 523, {Buf()}, {}, 1, Buf(4)},
      {"inc_pr", 524, {Buf()}, {}, 1, Buf(4)},
      {"inc_pp by a pointer", 525, {Buf()}, {}, 1, Buf(8)},
      {"inc_pd", 526, {Buf()}, {}, 1, Buf(8)},
      {"dec_pi", 527, {Buf(8)}, {}, 1, Buf(4)},
      {"dec_pp", 529, {Buf(8)}, {}, 1, Buf(0)},
      {"dec_pd", 530, {Buf(8)}, {}, 1, Buf(0)},
      {"ixa_i", 540, {Buf()}, imm(3), 1, Buf(12)},
      {"ixa_d", 542, {Buf()}, imm(3), 1, Buf(24)},
      {"ixa_p by pointers", 543, {Buf()}, imm(3), 1, Buf(24)},
      {"ixa_f by function pointers", 544, {Buf()}, imm(2), 1, Buf(16)},
      {"add_p_ltd", 577, {Buf()}, {}, 1, Buf(4)},
      {"ixa_si", 578, {Buf(), I(2)}, {}, 1, Buf(8)},
      {"ixa_sd", 580, {Buf(), I(2)}, {}, 1, Buf(16)},
      {"ixa_sp", 581, {Buf(), I(2)}, {}, 1, Buf(16)},
      {"ixa_sf", 582, {Buf(), I(-1)}, {}, 1, Buf(-8)},
  });
}

// The buffer starts 1, 2, 3, ... (byte k holds k + 1).
TEST_F(Instructions, LoadsThroughAddresses) {
  // Multi-byte values are little-endian, so bytes 1, 2, 3, 4 read as 0x04030201. ldio takes the
  // element index from its operand: int16 number 2 starts at byte 4 and is 0x0605. ldis multiplies
  // T by the operand, so 2 * 2 = element 4, at byte 16. ldiso uses S * a + T: 3 * 2 + 1 = byte 7,
  // which holds 8. The last two replace T by the value and keep what lies below it.
  check_all({
      {"ldi_i1", 146, {Buf()}, {}, 1, I(1)},
      {"ldi_u2", 149, {Buf()}, {}, 1, U(0x0201)},
      {"ldi_i4", 150, {Buf()}, {}, 1, I(0x04030201)},
      {"ldi_r8 reads a float", 152, {Buf()}, {}, 1, U(0x04030201)},
      {"ldi_ptr reads 8 bytes", 153, {Buf()}, {}, 1, Bits(0x0807060504030201ull)},
      {"ldi_d", 154, {Buf(8)}, {}, 1, Bits(0x100F0E0D0C0B0A09ull)},
      {"ldio_i2 element a", 158, {Buf()}, imm(2), 1, I(0x0605)},
      {"ldio_u1 int32", 167, {Buf()}, imm(9), 1, U(10)},
      {"ldio_ptr elements of 8", 163, {Buf()}, imm(1), 1, Bits(0x100F0E0D0C0B0A09ull)},
      {"ldis_i4 element T a", 180, {Buf(), I(2)}, imm(2), 2, I(0x14131211)},
      {"ldis_d", 184, {Buf(), I(1)}, imm(1), 2, Bits(0x100F0E0D0C0B0A09ull)},
      {"ldiso_u1 element S a + T", 187, {Buf(), I(3), I(1)}, imm(2), 3, U(8)},
      {"ldiso_fun", 195, {Buf(), I(1), I(0)}, imm(1), 3, Bits(0x100F0E0D0C0B0A09ull)},
  });
}

// The numbered buffer holds bytes from 1 to 64, none with the top bit set, so it cannot show
// whether a load extends the sign. Here the code stores such a value itself and loads it back.
TEST_F(Instructions, LoadsOfSignedBytes) {
  Case c{"ldi_i1 of 0xFF", 146, {Buf()}, {}, 1, I(-1)};
  // Byte 0 set to 0xFF first, through stvind_i1.
  Code code;
  // The operand 0xFFFF is stored as the single byte 0xFF. The store keeps the address on the
  // stack, so the load that follows can use it, and the signed load gives -1.
  code.op(kLdargs, 0).op(kLdiPtr).op(224, 0xFFFF).op(146).op(kRet, 1);
  KtByteCodeProgram *p = load(single(code, KI_TYPE_INT32));
  ASSERT_NE(p, nullptr);
  std::uint8_t buffer[8] = {};
  _data arg = ki::data_ptr(buffer), r = ki::data_none();
  ASSERT_EQ(KsByteCodeProgramInvokeFunctionByID(p, 0, &arg, 1, &r), 0u);
  EXPECT_EQ(r.value.int32, -1) << c.what;
  EXPECT_EQ(buffer[0], 0xFFu);
  // The 16-bit counterpart with an unsigned load: 0x8001 has to come back as 32769 and not as
  // -32767.
  code = Code().op(kLdargs, 0).op(kLdiPtr).op(225, 0x8001).op(149).op(kRet, 1);
  p = load(single(code, KI_TYPE_INT32));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KsByteCodeProgramInvokeFunctionByID(p, 0, &arg, 1, &r), 0u);
  EXPECT_EQ(r.value.int32, 0x8001) << "ldi_u2";
}

// The families differ in what they leave. stind takes the address in S and leaves the value
// stored, cut to its width: 0x1FF as a byte is -1. stindr takes the address in T. stini leaves the
// address moved past the store, and stinp leaves nothing. The stv forms take the value from the
// operand and keep, advance or pop the address in the same way. The byte lists are little-endian,
// so 1.0 as a float is 0, 0, 0x80, 0x3F.
TEST_F(Instructions, StoresThroughAddresses) {
  check_all({
      {"stind_i4 leaves the stored value", 198, {Buf(), I(0x0A0B0C0D)}, {}, 1, I(0x0A0B0C0D),
       {0x0D, 0x0C, 0x0B, 0x0A, 5}},
      {"stind_i1 leaves the byte stored", 196, {Buf(), I(0x1FF)}, {}, 1, I(-1), {0xFF, 2}},
      {"stind_p", 200, {Buf(), Bits(0x55)}, {}, 1, Bits(0x55), {0x55, 0, 0, 0, 0, 0, 0, 0, 9}},
      {"stindr_i2", 204, {I(0x0605), Buf(2)}, {}, 1, I(0x0605), {1, 2, 5, 6, 5}},
      {"stini_i4 advances S", 212, {Buf(), I(0)}, {}, 1, Buf(4), {0, 0, 0, 0, 5}},
      {"stini_r8 advances 4", 213, {Buf(), R(1.0)}, {}, 1, Buf(4), {0, 0, 0x80, 0x3F, 5}},
      {"stini_p advances a pointer", 214, {Buf(), Bits(0)}, {}, 1, Buf(8), {0, 0, 0, 0, 0, 0, 0, 0, 9}},
      {"stini_d", 215, {Buf(), D(0)}, {}, 1, Buf(8)},
      {"stini_f", 216, {Buf(), Bits(0)}, {}, 1, Buf(8)},
      {"stinp_i2 pops both", 218, {Buf(), I(0)}, {}, 0, std::nullopt, {0, 0, 3}},
      {"stinp_d", 222, {Buf(), D(1)}, {}, 0, std::nullopt, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 9}},
      {"stvind_i4 keeps T", 226, {Buf()}, imm(-1), 1, Buf(0), {0xFF, 0xFF, 0xFF, 0xFF, 5}},
      {"stvind_r8", 227, {Buf()}, real(1.0), 1, Buf(0), {0, 0, 0x80, 0x3F, 5}},
      {"stvini_i2", 230, {Buf()}, imm(0), 1, Buf(2), {0, 0, 3}},
      {"stvini_d", 233, {Buf()}, real(0), 1, Buf(8)},
      {"stvinp_i1", 234, {Buf(1)}, imm(0), 0, std::nullopt, {1, 0, 3}},
      {"stvinp_d", 238, {Buf()}, real(1), 0, std::nullopt, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 9}},
  });
}

// With three inputs, U is the target, S the source or the fill byte and T the length. Forms with
// operands take the length, the fill byte or both from there: memset_t1 with (7, 2) writes two
// sevens. The memmove from byte 0 to byte 1 overlaps; a bytewise copy from the front would smear
// the first byte into 1, 1, 1, 1 instead of giving 1, 1, 2, 3.
TEST_F(Instructions, BlocksOfMemory) {
  check_all({
      {"memset_i1 keeps U, S, T", 380, {Buf(), I(0xAB), I(3)}, {}, 3, I(3), {0xAB, 0xAB, 0xAB, 4}},
      {"memset_vi1", 381, {Buf(1), I(2)}, imm(0), 2, I(2), {1, 0, 0, 4}},
      {"memset_t1", 382, {Buf()}, imm(7, 2), 1, Buf(), {7, 7, 3}},
      {"memcpy keeps U, S, T", 383, {Buf(), Buf(4), I(2)}, {}, 3, I(2), {5, 6, 3}},
      {"memcpy_i4 pops the source", 384, {Buf(), Buf(4)}, imm(3), 1, Buf(0), {5, 6, 7, 4}},
      {"memmove overlapping", 385, {Buf(1), Buf(0), I(3)}, {}, 3, I(3), {1, 1, 2, 3, 5}},
      {"memmove_i4 keeps both", 386, {Buf(0), Buf(1)}, imm(3), 2, Buf(1), {2, 3, 4, 4}},
  });
}

TEST_F(Instructions, VectorsAndColours) {
  // Three floats at the buffer: 1.0, 2.0, 4.0.
  auto floats = [](std::initializer_list<float> f) {
    std::vector<std::uint8_t> b(f.size() * 4);
    std::memcpy(b.data(), std::data(f), b.size());
    return b;
  };
  Code set;
  // Each 232 stores a float and advances the address by 4. The pop removes the advanced address,
  // so the code under test starts with an empty stack and a filled buffer.
  set.op(kLdargs, 0).op(kLdiPtr).real(232, 1.0).real(232, 2.0).real(232, 4.0).op(kPop);
  // Runs the setup and the tail, then pops as many slots as the tail is said to leave. Hands back
  // the first 12 bytes, the three floats.
  auto run_on = [&](Code tail, int depth) {
    Code c = set;
    c.bytes.insert(c.bytes.end(), tail.bytes.begin(), tail.bytes.end());
    c.records += tail.records;
    c.op(kPopN, depth).op(kRet, 0);
    KtByteCodeProgram *p = load(single(c));
    EXPECT_NE(p, nullptr);
    // The buffer is longer than the three floats and zero behind them. The cases that read from
    // offset 4 take their third float from there and count on 0.0.
    std::vector<std::uint8_t> buffer(32, 0);
    _data arg = ki::data_ptr(buffer.data());
    EXPECT_EQ(p ? KsByteCodeProgramInvokeFunctionByID(p, 0, &arg, 1, nullptr) : 1u, 0u) << depth;
    buffer.resize(12);
    return buffer;
  };
  Code buf = Code().op(kLdargs, 0).op(kLdiPtr);
  // Puts the push of the buffer's address in front of c. It works on a copy, so buf can serve the
  // next case.
  auto with = [&](Code c) {
    Code b = buf;
    b.bytes.insert(b.bytes.end(), c.bytes.begin(), c.bytes.end());
    b.records += c.records;
    return b;
  };
  EXPECT_EQ(run_on(with(Code().op(kLdcI4, 3).op(549)), 1), floats({3, 6, 12})) << "vect_scale_i keeps S";
  // The scalar is a double although the vector holds floats. 0.5 halves 1, 2, 4 exactly, so
  // comparing the bytes involves no rounding.
  EXPECT_EQ(run_on(with(Code().real(kLdcD, 0.5).op(552)), 1), floats({0.5, 1, 2})) << "vect_scale_d keeps S";
  EXPECT_EQ(run_on(with(Code().real(kLdcD, 0.5).op(564)), 0), floats({0.5, 1, 2})) << "clr_scale_d pops both";
  EXPECT_EQ(run_on(with(Code().op(553, -1)), 1), floats({-1, -2, -4})) << "vect_scale_ii keeps T";
  EXPECT_EQ(run_on(with(Code().real(555, 0.25)), 1), floats({0.25, 0.5, 1})) << "vect_scale_ir";
  EXPECT_EQ(run_on(with(Code().real(567, 0.25)), 0), floats({0.25, 0.5, 1})) << "clr_scale_ir pops";
  EXPECT_EQ(run_on(with(Code().real(568, 2)), 0), floats({2, 4, 8})) << "clr_scale_id pops";
  EXPECT_EQ(run_on(with(Code().op(566, 2)), 1), floats({2, 4, 8})) << "clr_scale_iu keeps T";
  {
    // The operands lie the other way round here: the factor is pushed first and the address is on
    // top.
    Code c = Code().real(kLdcR8, 2.0).op(kLdargs, 0).op(kLdiPtr).op(559);
    EXPECT_EQ(run_on(c, 0), floats({2, 4, 8})) << "vect_rscale_r pops both";
  }
  {
    // S = the buffer, T = the buffer + 4: x += y, y += z, z += (the float after).
    Code c = with(Code().op(kLdargs, 0).op(kLdiPtr).op(502, 4).op(573));
    // The two vectors overlap, which makes the order visible: 1 + 2, 2 + 4 and 4 + 0. Had y been
    // written before x was computed, x would be 1 + 6 = 7.
    EXPECT_EQ(run_on(c, 1), floats({3, 6, 4})) << "vect_add pops T";
    Code d = with(Code().op(kLdargs, 0).op(kLdiPtr).op(502, 4).op(576));
    // The same overlap: 1 - 2, 2 - 4 and 4 - 0.
    EXPECT_EQ(run_on(d, 1), floats({-1, -2, 4})) << "clr_sub";
    Code e = with(Code().op(kLdargs, 0).op(kLdiPtr).op(502, 4).op(537));
    EXPECT_EQ(run_on(e, 1), floats({2, 4, 0})) << "copy_vect pops T";
  }
}

// Jumps: each case jumps 3 records on (pushing 1) or goes on (pushing 0); the depth
// after is the instruction's and the marker's.
struct JumpCase {
  const char *what;
  unsigned opcode;
  std::vector<V> in;
  bool jumps;
  // The marker pushed after the jump is not counted, so the checks below add one for it.
  int out;  // the instruction's depth after it
};

TEST_F(Instructions, Jumps) {
  // Truth of a real has a tolerance: 1e-6 as a float counts as zero and 1e-4 does not. Equality
  // has one too, and not a small fixed distance: jmpeq_d takes 1e6 and 1e6 + 1 as equal. The order
  // is exact, so 1.0 is not >= 1.000005. Tests of one value pop it, while comparisons keep both
  // inputs, hence an out of 0 or 2.
  const JumpCase cases[] = {
      {"jmptr pops", 7, {I(1)}, true, 0},
      {"jmptr of 0", 8, {I(0)}, false, 0},
      {"jmptr_r8 of 1e-6 counts as zero", 9, {R(1e-6)}, false, 0},
      {"jmptr_r8 of 1e-4", 10, {R(1e-4)}, true, 0},
      {"jmptr_d of 1e-7", 11, {D(1e-7)}, false, 0},
      {"jmptr_p", 13, {Buf()}, true, 0},
      {"jmpf", 17, {I(0)}, true, 0},
      {"jmpf_r8 of -1e-6", 19, {R(-1e-6)}, true, 0},
      {"jmpf_d of 1e-5", 22, {D(1e-5)}, false, 0},
      {"jmpf_f", 25, {Bits(0)}, true, 0},
      {"jmpeq keeps both", 27, {I(5), I(5)}, true, 2},
      {"jmpeq of differing", 28, {I(5), I(6)}, false, 2},
      {"jmpeq_r8: 1.0 and 1.000005", 29, {R(1.0), R(1.000005)}, true, 2},
      {"jmpeq_r8: 1.0 and 1.0001", 29, {R(1.0), R(1.0001)}, false, 2},
      {"jmpeq_d", 31, {D(1e6), D(1e6 + 1)}, true, 2},
      {"jmpeq_p", 33, {Buf(4), Buf(4)}, true, 2},
      {"jmpneq", 37, {I(5), I(6)}, true, 2},
      {"jmpneq_r8", 39, {R(1.0), R(1.000005)}, false, 2},
      {"jmpneq_d", 42, {D(1.0), D(1.1)}, true, 2},
      {"jmpge signed", 47, {I(1), I(-1)}, true, 2},
      {"jmpge equal", 48, {I(2), I(2)}, true, 2},
      {"jmpge_r8 exact", 49, {R(1.0), R(1.000005)}, false, 2},
      {"jmpge_d", 51, {D(2), D(1)}, true, 2},
      {"jmpgeu", 53, {I(1), I(-1)}, false, 2},
      {"jmpge_p", 55, {Buf(8), Buf(4)}, true, 2},
      {"jmpgt", 57, {I(2), I(2)}, false, 2},
      {"jmpgtu", 63, {I(-1), I(2)}, true, 2},
      {"jmple", 67, {I(-2), I(2)}, true, 2},
      {"jmple_r8", 69, {R(3), R(2)}, false, 2},
      {"jmpleu", 73, {I(-2), I(2)}, false, 2},
      {"jmpls", 77, {I(-2), I(2)}, true, 2},
      {"jmpls_d", 81, {D(2), D(2)}, false, 2},
      {"jmplsu", 83, {I(2), I(-2)}, true, 2},
      {"jmpls_p", 85, {Buf(0), Buf(4)}, true, 2},
  };
  for (const JumpCase &t : cases) {
    auto code = [&](const Code &tail) {
      Code c(16);
      for (const V &v : t.in) push(c, v);
      // A jump counts records from its own. If it is taken, the code lands on the push of 1. If
      // not, 0 is pushed and the jmp skips the other push, so either way one marker is on the
      // stack when the tail begins.
      c.op(t.opcode, 3);        // n: to n + 3
      c.op(kLdcI4, 0);          // n + 1
      c.op(kJmp, 2);            // n + 2: to n + 4
      c.op(kLdcI4, 1);          // n + 3
      c.bytes.insert(c.bytes.end(), tail.bytes.begin(), tail.bytes.end());
      c.records += tail.records;
      return c;
    };
    std::vector<std::uint8_t> buffer(kBuffer, 0);
    _data arg = ki::data_ptr(buffer.data());
    base = buffer.data();
    KtByteCodeProgram *p = load(single(code(Code().op(kRet, 1)), KI_TYPE_INT32));
    ASSERT_NE(p, nullptr) << t.what;
    _data r = ki::data_none();
    ASSERT_EQ(KsByteCodeProgramInvokeFunctionByID(p, 0, &arg, 1, &r), 0u) << t.what;
    EXPECT_EQ(r.value.int32, t.jumps ? 1 : 0) << t.what;
    // Pops what the instruction left and the marker, which has to pass; one slot more, below, has
    // to be refused. For jmpeq that is 3 and 4, for jmptr 1 and 2.
    p = load(single(code(Code().op(kPopN, t.out + 1).op(kRet, 0))));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(p, 0, &arg, 1, nullptr), 0u) << t.what;
    p = load(single(code(Code().op(kPopN, t.out + 2).op(kRet, 0))));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(KsByteCodeProgramInvokeFunctionByID(p, 0, &arg, 1, nullptr), kRefused) << t.what;
  }
}

TEST_F(Instructions, LoopCounters) {
  // counter 1 = 5; then loop by counter 1 adding one to T each time round.
  Code c;
  c.op(kLdcI4, 0);        // 0: T
  c.op(88, 5);            // 1: counter 1 = 5
  c.op(243, 1);           // 2: T + 1
  // The counter goes 5, 4, 3, 2, 1, 0 and the jump out is taken when it reaches 0, after the body
  // has run for that round. T is raised by one in each round and is 5 at the end.
  c.op(100, 2);           // 3: counter 1 - 1; at 0 to 5
  c.op(kJmp, -2);         // 4: to 2
  // Pushes the counter, so that its final value goes into the result as well: 5 + 0.
  c.op(97);               // 5: push counter 1
  c.op(kAddI);            // 6
  c.op(kRet, 1);          // 7
  KtByteCodeProgram *p = load(single(c, KI_TYPE_INT32));
  ASSERT_NE(p, nullptr);
  _data r = ki::data_none();
  ASSERT_EQ(KsByteCodeProgramInvokeFunctionByID(p, 0, nullptr, 0, &r), 0u);
  EXPECT_EQ(r.value.int32, 5) << "five rounds, the counter at 0";
  // loopi_v2 counts up to its limit; loop_v0 counts down by its step.
  Code up;
  up.op(kLdcI4, 0).op(89, 0);      // 0, 1: counter 2 = 0
  up.op(243, 2);                   // 2: T + 2
  // The operands are the limit and the distance of the jump. The counter goes 1, 2, 3, 4 and
  // leaves at 4, so the body has run four times and T is 8.
  up.op(110, 4, 2);                // 3: counter 2 + 1; at 4 to 5
  up.op(kJmp, -2);                 // 4
  up.op(90);                       // 5: counter 0 = T (T stays)
  // The operands are the step and the distance. Counter 0 starts as 8 and goes 5, 2, -1: it does
  // not have to hit 0 exactly to leave. The -1 is then added to the 8 still in T, which gives 7.
  up.op(105, 3, 2);                // 6: counter 0 - 3; at or below 0 to 8
  up.op(kJmp, -1);                 // 7
  up.op(96).op(kAddI).op(kRet, 1); // 8, 9, 10: T + counter 0
  p = load(single(up, KI_TYPE_INT32));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(KsByteCodeProgramInvokeFunctionByID(p, 0, nullptr, 0, &r), 0u);
  EXPECT_EQ(r.value.int32, 8 + (8 - 9)) << "four rounds of 2; 8 less three times 3";
}

// The same expressions computed by the compiler and as bytecode give the same bits.
TEST_F(Instructions, ExpressionsAgreeWithCompiledCode) {
  // f(a, b, c) = sqrt(a * b + c) / (a - c) + sin(b) * pow(c, 0.5) - floor(a) as floats;
  // the same with doubles and exp; g(x, y) = ((x * y) ^ (x >> 3)) + ~y - x / 7 + (x << 5).
  auto arg = [](Code &c, int k, unsigned load_op) { c.op(kLdargs, 8 * k).op(load_op); };
  // The arguments lie 8 bytes apart for floats as well as for doubles, so one helper serves f and
  // d; the load opcode makes the difference.
  Code f;
  // sqrt(a * b + c) stays on the stack as the dividend. The next line builds a - c above it and
  // divides.
  arg(f, 0, kLdiR8), arg(f, 1, kLdiR8), f.op(kMulR), arg(f, 2, kLdiR8), f.op(kAddR), f.op(585);
  arg(f, 0, kLdiR8), arg(f, 2, kLdiR8), f.op(260), f.op(275);
  // sin(b) * pow(c, 0.5) is built above the quotient and added to it. The operations follow the
  // order of the C++ expression below, since another grouping could round differently.
  arg(f, 1, kLdiR8), f.op(387), arg(f, 2, kLdiR8), f.real(kLdcR8, 0.5), f.op(390), f.op(kMulR), f.op(kAddR);
  arg(f, 0, kLdiR8), f.op(393), f.op(260), f.op(kRet, 1);
  Code d;
  // d computes sqrt(x * y + z) / (x - z) + exp(y) * y.
  arg(d, 0, kLdiD), arg(d, 1, kLdiD), d.op(269), arg(d, 2, kLdiD), d.op(250), d.op(586);
  arg(d, 0, kLdiD), arg(d, 2, kLdiD), d.op(262), d.op(277);
  arg(d, 1, kLdiD), d.op(410), arg(d, 1, kLdiD), d.op(269), d.op(250), d.op(kRet, 1);
  Code g;
  // Ints lie 4 bytes apart after the eight-byte arguments (none here).
  auto iarg = [](Code &c, int k) { c.op(kLdargs, 4 * k).op(kLdiI4); };
  // 312 is the shift that copies the sign bit, matching the >> on the signed i in the expected
  // value.
  iarg(g, 0), iarg(g, 1), g.op(266), iarg(g, 0), g.op(kLdcI4, 3), g.op(312), g.op(301);
  iarg(g, 1), g.op(304), g.op(kAddI), iarg(g, 0), g.op(272, 7), g.op(259);
  iarg(g, 0), g.op(314, 5), g.op(kAddI), g.op(kRet, 1);
  Program p;
  p.add("f", f, KI_TYPE_FLOAT);
  p.add("d", d, KI_TYPE_DOUBLE);
  p.add("g", g, KI_TYPE_INT32);
  KtByteCodeProgram *prog = load(p);
  ASSERT_NE(prog, nullptr);
  // A fixed seed, so each run of the test tries the same inputs and a failure can be repeated.
  std::mt19937 rng(1234);
  std::uniform_real_distribution<float> real(-100.0f, 100.0f);
  std::uniform_int_distribution<KtInt32> whole(INT32_MIN, INT32_MAX);
  for (int k = 0; k < 200; ++k) {
    // volatile keeps the compiler from working the expected values out ahead of time, so they are
    // computed at run time like those of the machine. c is made non-negative for pow(c, 0.5); a *
    // b + c may still be negative.
    volatile float a = real(rng), b = real(rng), c = std::fabs(real(rng));
    const float expect_f = std::sqrt(a * b + c) / (a - c) + std::sin(b) * std::pow(c, 0.5f) - std::floor(a);
    _data fa[3] = {ki::data_float(a), ki::data_float(b), ki::data_float(c)};
    _data r = ki::data_none();
    ASSERT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 0, fa, 3, &r), 0u);
    // The bits are compared because the square root of a negative sum is a NaN, and a NaN never
    // equals itself as a float. Where it occurs, the machine has to give the same NaN.
    EXPECT_EQ(std::bit_cast<KtNat32>(r.value.flt), std::bit_cast<KtNat32>(expect_f)) << a << " " << b << " " << c;

    // Built from the floats of this round with factors no float holds exactly, so that the doubles
    // use more precision than a float has.
    volatile double x = a * 1.1, y = b * 0.9, z = c * 1.3;
    const double expect_d = std::sqrt(x * y + z) / (x - z) + std::exp(y) * y;
    _data da[3] = {ki::data_double(x), ki::data_double(y), ki::data_double(z)};
    ASSERT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 1, da, 3, &r), 0u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(r.value.dbl), std::bit_cast<std::uint64_t>(expect_d));

    volatile KtInt32 i = whole(rng), j = whole(rng);
    const KtNat32 ui = static_cast<KtNat32>(i), uj = static_cast<KtNat32>(j);
    // Sums and products are done unsigned, where overflow wraps as it does in the machine; on the
    // signed values it would be undefined. The shift to the right and the division stay signed,
    // because the bytecode uses the signed forms for them.
    const KtNat32 expect_g = ((ui * uj) ^ static_cast<KtNat32>(i >> 3)) + ~uj - static_cast<KtNat32>(i / 7) + (ui << 5);
    _data ia[2] = {ki::data_int32(i), ki::data_int32(j)};
    ASSERT_EQ(KsByteCodeProgramInvokeFunctionByID(prog, 2, ia, 2, &r), 0u);
    EXPECT_EQ(static_cast<KtNat32>(r.value.int32), expect_g);
  }
}

}  // namespace
