// Typed values: the type table, text forms, comparison, retyping, scaling and
// the record store.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ki_fake_module.h"
#include "ki_support.hpp"
#include "kimemman.h"
#include "ss_internal.h"

namespace {

// Sizes that follow the build, so the table below holds for 32-bit and 64-bit pointers alike.
constexpr KtNat32 kPtr = sizeof(void *);
constexpr KtNat32 kData = sizeof(_data);

// How a row's value prints (after borrowing from the transfer or base type).
enum Form { kNullType, kD, kU, kF, kLF, kBool, kC, kF2, kF3, kF4, kF6, kD3, kStr, kP, kNS, kNone };

// One expected row of the type table: what the kernel must answer for a code, plus the form in
// which a value of that type prints. Base and transfer are themselves type codes, and constraint
// is the expected default constraint type.
struct Row {
  KtType code;
  const char *name;
  KtType base, transfer;
  KtNat32 size;
  Form form;
  KtNat32 constraint;
};

// Row n describes code n, from 0 to 63 without gaps. Later tests write some of these codes as
// plain numbers, such as 25 for float arrays and 38 for 16-bit unsigned arrays, so this table is
// the place to look them up.
const Row kRows[] = {
    {0, "Null", 0, 0, 0, kNullType, 0},
    {1, "KtInt32", 1, 1, 4, kD, 1},
    {2, "KtNat32", 2, 2, 4, kU, 1},
    {3, "KtFloat", 3, 3, 4, kF, 1},
    {4, "KtDouble", 4, 3, 8, kLF, 1},
    {5, "KtEnum", 2, 5, 4, kU, 2},
    {6, "KtBoolean", 2, 6, 4, kBool, 2},
    {7, "KtColour", 3, 7, 12, kF3, 1},
    {8, "KtVector", 3, 8, 12, kF3, 1},
    {9, "KtPoint", 3, 9, 12, kF3, 1},
    {10, "KtString", 10, 10, kPtr, kStr, 3},
    {11, "KtGenericPtr", 11, 11, kPtr, kP, 0},
    {12, "KtInt32 *", 1, 11, kPtr, kP, 0},
    {13, "KtNat32 *", 2, 11, kPtr, kP, 0},
    {14, "KtFloat *", 3, 11, kPtr, kP, 0},
    {15, "KtDouble *", 4, 11, kPtr, kP, 0},
    {16, "KtEnum *", 5, 11, kPtr, kP, 0},
    {17, "KtBoolean *", 6, 11, kPtr, kP, 0},
    {18, "KtColour *", 7, 11, kPtr, kP, 0},
    {19, "KtVector *", 8, 11, kPtr, kP, 0},
    {20, "KtPoint *", 9, 11, kPtr, kP, 0},
    {21, "KtStatus", 21, 39, 4, kU, 0},
    {22, "KtFunc", 22, 0, kPtr, kP, 0},
    {23, "KtInt32 []", 1, 0, 4, kNS, 1},
    {24, "KtNat32 []", 2, 0, 4, kNS, 1},
    {25, "KtFloat []", 3, 0, 4, kNS, 1},
    {26, "KtDouble []", 4, 0, 8, kNS, 1},
    {27, "KtEnum []", 5, 0, 4, kNS, 0},
    {28, "KtData", 28, 5, kData, kNone, 0},
    {29, "KtData *", 28, 11, kPtr, kP, 0},
    {30, "KtData []", 28, 0, kData, kNS, 0},
    {31, "KtHPoint", 3, 11, 16, kF4, 0},
    {32, "KtGenericPtr []", 11, 0, kPtr, kNS, 0},
    {33, "KtInt16", 33, 1, 2, kD, 1},
    {34, "KtNat16", 34, 2, 2, kU, 1},
    {35, "KtInt16 *", 33, 11, kPtr, kP, 0},
    {36, "KtNat16 *", 34, 11, kPtr, kP, 0},
    {37, "KtInt16 []", 33, 0, 2, kNS, 1},
    {38, "KtNat16 []", 34, 0, 2, kNS, 1},
    {39, "KtBitfield", 2, 39, 4, kU, 4},
    {40, "KtBitfield *", 39, 11, kPtr, kP, 0},
    {41, "KtBitfield []", 39, 0, 4, kNS, 0},
    {42, "KtDoublePoint", 4, 11, 24, kD3, 1},
    {43, "KtDoubleVector", 4, 11, 24, kD3, 1},
    {44, "KtBounds", 3, 44, 24, kF6, 1},
    {45, "KtNat8", 45, 2, 1, kC, 1},
    {46, "KtNat8 *", 45, 11, kPtr, kP, 0},
    {47, "KtNat8 []", 45, 0, 1, kNS, 1},
    {48, "KtComplex", 3, 48, 8, kF2, 0},
    {49, "KtColour4", 3, 49, 16, kF4, 1},
    {50, "KtComplex *", 48, 11, kPtr, kP, 0},
    {51, "KtColour4 *", 49, 11, kPtr, kP, 1},
    {52, "KtShader", 52, 52, kPtr, kP, 5},
    {53, "KtExecute", 5, 5, 4, kU, 2},
    {54, "KtScreenBufferVal", 39, 39, 4, kU, 4},
    {55, "KtScreenBuffer", 11, 11, kPtr, kP, 4},
    {56, "KtShadeContext", 11, 11, kPtr, kP, 0},
    {57, "KtSCref", 11, 11, kPtr, kP, 0},
    {58, "KtPrim", 11, 11, kPtr, kP, 0},
    {59, "KtVert", 11, 11, kPtr, kP, 0},
    {60, "KtContents", 11, 11, kPtr, kP, 0},
    {61, "KtPrimFlag", 39, 39, 4, kU, 4},
    {62, "KtInterface", 52, 52, kPtr, kP, 5},
    {63, "KtSingle", 63, 3, 4, kF, 1},
};
// Stops the build when the number of types changes and this table does not follow.
static_assert(sizeof kRows / sizeof kRows[0] == KI_TYPE_COUNT);

// Every record starts from the same none record, so bytes outside the member a test sets are alike
// in all of them. The scaling cases depend on this, as they compare whole values byte by byte.
_data of_type(KtType type) {
  _data d = ki::data_none();
  d.type = type;
  return d;
}

// Returns a copy, so the result outlives the next conversion on this thread. If a call reported
// success without setting the text, "untouched" would come back; a failure or a null text gives
// "<failed>", which no expected value shares except that of the type that cannot print.
std::string text_of(const _data &d, KtStatus *status = nullptr) {
  const char *text = "untouched";
  KtStatus s = KiDataToString(&d, &text);
  if (status) *status = s;
  return s == 0 && text ? text : "<failed>";
}

// The C library decides how %p looks, so the expected text is made with it and not written out.
// Null is left to the callers, who expect "NULL" for it.
std::string pointer_text(const void *p) {
  char b[64];
  std::snprintf(b, sizeof b, "%p", p);
  return b;
}

TEST(TypeTable, EveryRowAnswersItsColumns) {
  for (const Row &r : kRows) {
    SCOPED_TRACE(r.code);
    EXPECT_STREQ(KiTypeGetTypeName(r.code), r.name);
    EXPECT_EQ(KiTypeGetBaseType(r.code), r.base);
    EXPECT_EQ(KiTypeGetTransferType(r.code), r.transfer);
    EXPECT_EQ(KiTypeGetTypeSize(r.code), r.size);
    EXPECT_EQ(KiTypeGetDefaultConstraintType(r.code), r.constraint);
    // The name must be the same whether asked by code or through a record carrying that code.
    _data d = of_type(r.code);
    EXPECT_STREQ(KiDataGetTypeName(&d), r.name);
  }
}

TEST(TypeTable, CodesOutsideTheTableAndRangeBaseTypes) {
  // 64 is the first code past the table, 65 the next, and the last is the largest a 32-bit code
  // can be. Each gets the fixed name and zeros.
  for (KtType code : {64u, 65u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(KiTypeGetTypeName(code), "KtUndefined");
    EXPECT_EQ(KiTypeGetBaseType(code), 0u);
    EXPECT_EQ(KiTypeGetTransferType(code), 0u);
    EXPECT_EQ(KiTypeGetTypeSize(code), 0u);
    EXPECT_EQ(KiTypeGetDefaultConstraintType(code), 0u);
    EXPECT_EQ(KiTypeGetRangeBaseType(code), 0u);
  }
  EXPECT_STREQ(KiDataGetTypeName(nullptr), "KtUndefined");
  // The range base type is not the base column: shader and interface have base 52 in the table,
  // yet both answer the unsigned 32-bit type here. Double and single answer themselves.
  EXPECT_EQ(KiTypeGetRangeBaseType(KI_TYPE_SHADER), KtType{KI_TYPE_NAT32});
  EXPECT_EQ(KiTypeGetRangeBaseType(KI_TYPE_INTERFACE), KtType{KI_TYPE_NAT32});
  EXPECT_EQ(KiTypeGetRangeBaseType(KI_TYPE_DOUBLE), KtType{KI_TYPE_DOUBLE});
  EXPECT_EQ(KiTypeGetRangeBaseType(KI_TYPE_SINGLE), KtType{KI_TYPE_SINGLE});
  EXPECT_EQ(KiTypeGetRangeBaseType(KI_TYPE_ENUM), KtType{KI_TYPE_NAT32});
}

// Every code prints through its own formatter, else its transfer type's, else its base type's.
TEST(DataToString, EveryTypePrintsByTheFallBackChain) {
  // Only its address matters; it gives the pointer rows something non-null to print.
  int target = 0;
  for (const Row &r : kRows) {
    SCOPED_TRACE(r.code);
    _data d = of_type(r.code);
    std::string want;
    switch (r.form) {
      case kNullType: want = "Null type"; break;
      case kD: d.value.int32 = -5; want = "-5"; break;  // also -5 when read as 16 bits
      case kU: d.value.nat32 = 7; want = "7"; break;
      case kF: d.value.flt = 1.5f; want = "1.500000"; break;
      case kLF: d.value.dbl = 1.25; want = "1.250000"; break;
      // 2 and not 1, to show that a value other than 1 also counts as true.
      case kBool: d.value.boolean = 2; want = "TRUE"; break;
      case kC: d.value.nat8 = 'A'; want = "A"; break;
      case kF2: d.value.complex = {1, 2}; want = "[1.000000, 2.000000]"; break;
      case kF3: d.value.point = {1, 2, 3}; want = "[1.000000, 2.000000, 3.000000]"; break;
      case kF4: d.value.hpoint = {1, 2, 3, 4}; want = "[1.000000, 2.000000, 3.000000, 4.000000]"; break;
      case kF6:
        for (int i = 0; i < 6; ++i) d.value.floats[i] = float(i);
        want = "[0.000000, 1.000000, 2.000000, 3.000000, 4.000000, 5.000000]";
        break;
      case kD3: d.value.dpoint = {1, 2, 3}; want = "[1.000000, 2.000000, 3.000000]"; break;
      // The quotes belong to the text that is returned.
      case kStr: d.value.string = const_cast<char *>("abc"); want = "'abc'"; break;
      case kP: d.value.ptr = &target; want = pointer_text(&target); break;
      // Array types succeed: these words are the text itself, and the status checked below is
      // still 0.
      case kNS: want = "Not supported"; break;
      // The whole-record type is the one row that must fail, so the expected text is the mark
      // text_of returns on failure.
      case kNone: want = "<failed>"; break;
    }
    KtStatus s = 0;
    EXPECT_EQ(text_of(d, &s), want);
    EXPECT_EQ(s, r.form == kNone ? KI_STATUS_BAD_ARG : 0u);
    // The record keeps its type and only the pointer is cleared, so each pointer row is printed
    // twice, once with an address and once as null.
    if (r.form == kP) {
      d.value.ptr = nullptr;
      EXPECT_EQ(text_of(d), "NULL");
    }
  }
}

TEST(DataToString, NamedValues) {
  _data status = of_type(KI_TYPE_STATUS);
  // A status prints as unsigned decimal: 0xFFFFFFFE is 4294967294, not -2.
  status.value.status = 0xFFFFFFFEu;
  _data en = of_type(KI_TYPE_ENUM);
  en.value.enumeration = 7;
  _data int16 = of_type(KI_TYPE_INT16);
  int16.value.int16 = -32768;
  _data nat16 = of_type(KI_TYPE_NAT16);
  nat16.value.nat16 = 65535;
  _data no = ki::data_bool(0);
  _data single = of_type(KI_TYPE_SINGLE);
  single.value.flt = -0.5f;
  // Edges of the formatters: the limits of the 16-bit types, the least 32-bit integer, and the
  // difference between a null string, which prints NULL without quotes, and an empty one, which
  // prints two quotes. The least integer is written as a subtraction because 2147483648 does not
  // fit an int.
  struct {
    _data d;
    const char *want;
  } cases[] = {
      {en, "7"},
      {status, "4294967294"},
      {int16, "-32768"},
      {nat16, "65535"},
      {no, "FALSE"},
      {single, "-0.500000"},
      {ki::data_string(nullptr), "NULL"},
      {ki::data_string(""), "''"},
      {ki::data_int32(-2147483647 - 1), "-2147483648"},
  };
  for (auto &c : cases) EXPECT_EQ(text_of(c.d), c.want) << KiDataGetTypeName(&c.d);
}

TEST(DataToString, BadArgumentsAndTheOutTextIsClearedFirst) {
  // A pointer that is neither null nor a result, so the check below proves that a failing call
  // cleared it.
  const char *text = "stale";
  EXPECT_EQ(KiDataToString(nullptr, &text), KI_STATUS_BAD_ARG);
  EXPECT_EQ(text, nullptr);
  _data i = ki::data_int32(1);
  EXPECT_EQ(KiDataToString(&i, nullptr), KI_STATUS_BAD_ARG);
  _data whole = of_type(KI_TYPE_DATA);
  // Set again, since the first failure has already made it null.
  text = "stale";
  EXPECT_EQ(KiDataToString(&whole, &text), KI_STATUS_BAD_ARG);
  EXPECT_EQ(text, nullptr);
  _data outside = of_type(64);
  EXPECT_EQ(KiDataToString(&outside, &text), KI_STATUS_BAD_ARG);
  EXPECT_EQ(text, nullptr);
}

// The quoted text must fit the 1024-byte buffer with its terminator; longer texts fail whole.
TEST(DataToString, LongStringsFitOrFail) {
  // The two quotes and the terminator take three bytes: 1021 + 3 is exactly 1024, while 1022 + 3
  // is 1025 and must fail. The huge text goes far past the edge.
  std::string fits(1021, 'x'), too_long(1022, 'x'), huge(100000, 'y');
  _data d = ki::data_string(fits.c_str());
  EXPECT_EQ(text_of(d), "'" + fits + "'");
  for (const std::string *s : {&too_long, &huge}) {
    d = ki::data_string(s->c_str());
    const char *text = "stale";
    EXPECT_EQ(KiDataToString(&d, &text), KI_STATUS_BAD_ARG);
    // A text that does not fit gives null, not a shortened text.
    EXPECT_EQ(text, nullptr);
  }
}

TEST(DataToString, EveryThreadHasItsOwnText) {
  _data a = ki::data_int32(111);
  const char *mine = nullptr;
  // This pointer is kept across the other thread's conversion and read only after it.
  ASSERT_EQ(KiDataToString(&a, &mine), 0u);
  std::string theirs;
  std::thread t([&] {
    _data b = ki::data_string("other thread");
    const char *text = nullptr;
    // Copied while the thread still runs, since its text may not outlast it. A failed conversion
    // leaves the string empty, and the comparison after the join then fails.
    if (KiDataToString(&b, &text) == 0) theirs = text;
  });
  // The join comes before both checks: it makes the other thread's result readable here and
  // ensures that its conversion is over when the first text is looked at again.
  t.join();
  EXPECT_EQ(theirs, "'other thread'");
  EXPECT_STREQ(mine, "111");
}

// ---- comparison --------------------------------------------------------------------------

struct CompareCase {
  // Status and equality are expected separately, because "not equal" can be an ordinary answer
  // with status 0 or go with a failure.
  const char *what;
  _data a, b;
  KtStatus status;
  KtBoolean equal;
};

// Elements may be null, which is how the cases with a missing block are built. The record's member
// is not const, hence the cast; the block stays the caller's.
_data array_of(KtType type, KtNat32 count, const void *elements) {
  _data d = of_type(type);
  d.value.array.count = count;
  d.value.array.elements = const_cast<void *>(elements);
  return d;
}

TEST(DataCompare, Rules) {
  // Equal contents are kept in separate blocks, so that equality by content cannot be mistaken for
  // equality by address.
  static float f1[] = {1, 2, 3}, f2[] = {1, 2, 3}, f3[] = {1, 2, 4};
  static KtNat16 n1[] = {1, 2}, n2[] = {1, 3};
  // Arrays and not literals, because a compiler may give equal literals one address. The case of
  // pointers to equal texts needs two addresses to mean anything.
  static char text1[] = "red", text2[] = "red", text3[] = "blue";
  // The first three have null as second element, so equal arrays must also match null with null.
  // The fourth has a text there, which must differ from null.
  static const char *p1[] = {text1, nullptr}, *p2[] = {text2, nullptr}, *p3[] = {text3, nullptr},
                    *p4[] = {text1, text1};
  static _data r1[] = {ki::data_int32(5)}, r2[] = {ki::data_int32(5)}, r3[] = {ki::data_int32(6)};
  static char a1[] = "abc", a2[] = "abc";
  _data nat16a = of_type(KI_TYPE_NAT16), nat16b = of_type(KI_TYPE_NAT16);
  nat16a.value.nat32 = 0x00010005;  // only the low 16 bits are the value
  nat16b.value.nat32 = 0xFFFF0005;
  _data pa = ki::data_ptr(text1), pb = ki::data_ptr(text1), pc = ki::data_ptr(text2);
  // Different types and a missing block are failures, while different counts are a plain "not
  // equal" with status 0. With count 0 the arrays are equal whatever their blocks hold. The
  // one-element 16-bit case compares {1, 2} with {1, 3}: only the first two bytes may count, and a
  // four-byte step would reach the 2 and the 3. Pointers inside an array are compared as texts,
  // but a single pointer by its address.
  const CompareCase cases[] = {
      {"different types", ki::data_int32(1), ki::data_nat32(1), KI_STATUS_FAIL, 0},
      {"type 0", of_type(0), of_type(0), 0, 1},
      {"null strings", ki::data_string(nullptr), ki::data_string(nullptr), 0, 1},
      {"null against empty", ki::data_string(nullptr), ki::data_string(""), 0, 0},
      {"empty against null", ki::data_string(""), ki::data_string(nullptr), 0, 0},
      {"equal texts in different buffers", ki::data_string(a1), ki::data_string(a2), 0, 1},
      {"different texts", ki::data_string("abc"), ki::data_string("abd"), 0, 0},
      {"float arrays by content", array_of(25, 3, f1), array_of(25, 3, f2), 0, 1},
      {"float arrays differing", array_of(25, 3, f1), array_of(25, 3, f3), 0, 0},
      {"float arrays of other counts", array_of(25, 3, f1), array_of(25, 2, f1), 0, 0},
      {"empty arrays", array_of(25, 0, f1), array_of(25, 0, f3), 0, 1},
      {"one block missing", array_of(25, 3, f1), array_of(25, 3, nullptr), KI_STATUS_FAIL, 0},
      {"nat16 arrays by element size", array_of(38, 1, n1), array_of(38, 1, n2), 0, 1},
      {"nat16 arrays differing", array_of(38, 2, n1), array_of(38, 2, n2), 0, 0},
      {"record arrays", array_of(30, 1, r1), array_of(30, 1, r2), 0, 1},
      {"record arrays differing", array_of(30, 1, r1), array_of(30, 1, r3), 0, 0},
      {"pointer arrays as texts", array_of(32, 2, p1), array_of(32, 2, p2), 0, 1},
      {"pointer arrays differing", array_of(32, 2, p1), array_of(32, 2, p3), 0, 0},
      {"null element against text", array_of(32, 2, p1), array_of(32, 2, p4), 0, 0},
      {"pointer array block missing", array_of(32, 2, p1), array_of(32, 2, nullptr), KI_STATUS_FAIL, 0},
      {"pointer arrays of other counts", array_of(32, 2, p1), array_of(32, 1, p1), 0, 0},
      {"nat16 values by their width", nat16a, nat16b, 0, 1},
      {"same pointers", pa, pb, 0, 1},
      {"pointers to equal texts", pa, pc, 0, 0},
      {"doubles", ki::data_double(0.5), ki::data_double(0.5), 0, 1},
      {"int32 differing", ki::data_int32(1), ki::data_int32(2), 0, 0},
  };
  for (const CompareCase &c : cases) {
    // 7 is neither answer, so the check also proves that the result is written when the comparison
    // fails.
    KtBoolean equal = 7;
    EXPECT_EQ(KiDataCompare(&c.a, &c.b, &equal), c.status) << c.what;
    EXPECT_EQ(equal, c.equal) << c.what;
  }
}

// Two nulls count as equal and so does a record with itself, but one null against a record is a
// failure that still writes 0. Without a place for the answer the call is refused, even for a
// record compared with itself.
TEST(DataCompare, NullRecordsAndTheSameRecord) {
  _data a = ki::data_string("x");
  KtBoolean equal = 7;
  EXPECT_EQ(KiDataCompare(&a, &a, &equal), 0u);
  EXPECT_EQ(equal, 1u);
  equal = 7;
  EXPECT_EQ(KiDataCompare(nullptr, nullptr, &equal), 0u);
  EXPECT_EQ(equal, 1u);
  equal = 7;
  EXPECT_EQ(KiDataCompare(&a, nullptr, &equal), KI_STATUS_FAIL);
  EXPECT_EQ(equal, 0u);
  equal = 7;
  EXPECT_EQ(KiDataCompare(nullptr, &a, &equal), KI_STATUS_FAIL);
  EXPECT_EQ(equal, 0u);
  EXPECT_EQ(KiDataCompare(&a, &a, nullptr), KI_STATUS_BAD_ARG);
}

// ---- retyping and equivalence ---------------------------------------------------------------

TEST(DataCoerce, OnlyGenericPointerToShader) {
  int target = 0;
  _data p = ki::data_ptr(&target);
  // The answers are three: 1 for the type the record already has, 6 for the one retyping allowed
  // from a generic pointer, and -1 where there is none or no record.
  EXPECT_EQ(KiDataIsEquivalent(&p, KI_TYPE_POINTER), 1);
  EXPECT_EQ(KiDataIsEquivalent(&p, KI_TYPE_SHADER), 6);
  EXPECT_EQ(KiDataIsEquivalent(&p, KI_TYPE_INTERFACE), -1);
  EXPECT_EQ(KiDataIsEquivalent(nullptr, KI_TYPE_POINTER), -1);

  _data other = ki::data_ptr(&target);
  // A refused retyping must leave the type as it was, which the next line checks.
  EXPECT_EQ(KiDataCoerce(&other, KI_TYPE_INTERFACE), KI_STATUS_BAD_ARG);
  EXPECT_EQ(other.type, KtType{KI_TYPE_POINTER});
  EXPECT_EQ(KiDataCoerce(&p, KI_TYPE_POINTER), 0u);
  // Changes the type and nothing else; the pointer stays. The checks after this line rely on p
  // being a shader from now on.
  EXPECT_EQ(KiDataCoerce(&p, KI_TYPE_SHADER), 0u);
  EXPECT_EQ(p.type, KtType{KI_TYPE_SHADER});
  EXPECT_EQ(p.value.ptr, &target);
  EXPECT_EQ(KiDataIsEquivalent(&p, KI_TYPE_SHADER), 1);
  EXPECT_EQ(KiDataCoerce(&p, KI_TYPE_POINTER), KI_STATUS_BAD_ARG);  // no way back

  // Equal size does not help: both types take four bytes, and the retyping is still refused.
  _data i = ki::data_int32(3);
  EXPECT_EQ(KiDataCoerce(&i, KI_TYPE_NAT32), KI_STATUS_BAD_ARG);
  EXPECT_EQ(i.type, KtType{KI_TYPE_INT32});
  EXPECT_EQ(KiDataCoerce(nullptr, KI_TYPE_SHADER), KI_STATUS_BAD_ARG);
}

// ---- scaling -------------------------------------------------------------------------------

TEST(DataScale, Cases) {
  // Builds a record of any type by letting the caller set the one member that type uses.
  auto typed = [](KtType t, auto set) {
    _data d = of_type(t);
    set(d.value);
    return d;
  };
  // Holds the input, the factor and the whole record expected afterwards. For a case that fails,
  // the expected record equals the input.
  struct Case {
    const char *what;
    _data d;
    KtFloat factor;
    KtStatus status;
    _data want;
  };
  // For integer types the factor becomes an integer first: 10 by 2.5 is 10 * 2 = 20, and by 0.5 it
  // is 0. A factor out of range is held at the limit, and NaN becomes 0. The product then wraps to
  // the type's width: 20000 * 2 = 40000 reads as -25536 in 16 signed bits, 80000 leaves 14464 in
  // 16 unsigned bits, and 400 leaves 144 in 8. A factor of exactly 1 succeeds even for types that
  // cannot be scaled, code 64 among them.
  const Case cases[] = {
      {"int32 by 1.9 (factor truncated)", ki::data_int32(10), 1.9f, 0, ki::data_int32(10)},
      {"int32 by 2.5", ki::data_int32(10), 2.5f, 0, ki::data_int32(20)},
      {"int32 by -3", ki::data_int32(10), -3.0f, 0, ki::data_int32(-30)},
      {"int32 by 0.5 gives 0", ki::data_int32(10), 0.5f, 0, ki::data_int32(0)},
      {"int32 wraps", ki::data_int32(0x40000000), 4.0f, 0, ki::data_int32(0)},
      {"int32 by a factor beyond the range", ki::data_int32(1), 1e12f, 0, ki::data_int32(2147483647)},
      {"int32 by NaN", ki::data_int32(9), std::nanf(""), 0, ki::data_int32(0)},
      {"nat32 by -3", ki::data_nat32(10), -3.0f, 0, ki::data_nat32(0)},
      {"nat32 by 3.7", ki::data_nat32(10), 3.7f, 0, ki::data_nat32(30)},
      {"nat32 by 2^32", ki::data_nat32(1), 4294967296.0f, 0, ki::data_nat32(0xFFFFFFFFu)},
      {"nat32 wraps", ki::data_nat32(0x80000001u), 2.0f, 0, ki::data_nat32(2)},
      {"int16 wraps to its width", typed(33, [](KtDataValue &v) { v.int16 = 20000; }), 2.0f, 0,
       typed(33, [](KtDataValue &v) { v.int16 = -25536; })},
      {"nat16", typed(34, [](KtDataValue &v) { v.nat16 = 40000; }), 2.0f, 0,
       typed(34, [](KtDataValue &v) { v.nat16 = 14464; })},
      {"nat8", typed(45, [](KtDataValue &v) { v.nat8 = 200; }), 2.0f, 0,
       typed(45, [](KtDataValue &v) { v.nat8 = 144; })},
      {"float", ki::data_float(3.0f), 0.5f, 0, ki::data_float(1.5f)},
      {"double in double precision", ki::data_double(0.1), 3.0f, 0, ki::data_double(0.1 * 3.0)},
      {"point", typed(9, [](KtDataValue &v) { v.point = {1, 2, 3}; }), 2.0f, 0,
       typed(9, [](KtDataValue &v) { v.point = {2, 4, 6}; })},
      {"colour", typed(7, [](KtDataValue &v) { v.colour = {1, 2, 3}; }), -1.0f, 0,
       typed(7, [](KtDataValue &v) { v.colour = {-1, -2, -3}; })},
      {"bounds", typed(44, [](KtDataValue &v) { for (int i = 0; i < 6; ++i) v.floats[i] = float(i); }),
       2.0f, 0, typed(44, [](KtDataValue &v) { for (int i = 0; i < 6; ++i) v.floats[i] = 2.0f * i; })},
      {"string by exactly 1", ki::data_string("s"), 1.0f, 0, ki::data_string("s")},
      {"string", ki::data_string("s"), 2.0f, KI_STATUS_BAD_ARG, ki::data_string("s")},
      {"enum", typed(5, [](KtDataValue &v) { v.enumeration = 3; }), 2.0f, KI_STATUS_BAD_ARG,
       typed(5, [](KtDataValue &v) { v.enumeration = 3; })},
      {"hpoint", typed(31, [](KtDataValue &v) { v.hpoint = {1, 1, 1, 1}; }), 2.0f, KI_STATUS_BAD_ARG,
       typed(31, [](KtDataValue &v) { v.hpoint = {1, 1, 1, 1}; })},
      {"single is above 45", typed(63, [](KtDataValue &v) { v.flt = 1; }), 2.0f, KI_STATUS_BAD_ARG,
       typed(63, [](KtDataValue &v) { v.flt = 1; })},
      {"code 64", of_type(64), 2.0f, KI_STATUS_BAD_ARG, of_type(64)},
      {"code 64 by exactly 1", of_type(64), 1.0f, 0, of_type(64)},
  };
  for (const Case &c : cases) {
    // Scaling works in place, so each case runs on a copy and the table keeps its input.
    _data d = c.d;
    EXPECT_EQ(KsDataScale(&d, c.factor), c.status) << c.what;
    EXPECT_EQ(d.type, c.want.type) << c.what;
    // Compares every byte of the value, so a write beyond the scaled member, or any change made by
    // a refused call, shows as well. It also asks for bit-exact floating results.
    EXPECT_EQ(std::memcmp(&d.value, &c.want.value, sizeof d.value), 0) << c.what;
  }
  EXPECT_EQ(KsDataScale(nullptr, 2.0f), KI_STATUS_BAD_ARG);
}

TEST(DataScale, ThroughRecordPointers) {
  // Two references lead to the number: ref2 to ref, ref to target. Scaling must go through both,
  // giving 4 * 3 = 12, and leave the references as they were.
  _data target = ki::data_int32(4);
  _data ref = of_type(KI_TYPE_DATA_PTR);
  ref.value.ptr = &target;
  _data ref2 = of_type(KI_TYPE_DATA_PTR);
  ref2.value.ptr = &ref;
  EXPECT_EQ(KsDataScale(&ref2, 3.0f), 0u);
  EXPECT_EQ(target.value.int32, 12);
  EXPECT_EQ(ref.value.ptr, &target);

  _data text = ki::data_string("t");
  // The same reference now leads to a string, which cannot be scaled by 3.
  ref.value.ptr = &text;
  EXPECT_EQ(KsDataScale(&ref, 3.0f), KI_STATUS_BAD_ARG);  // the referenced record's status

  // Left as of_type made it, with no target set.
  _data dangling = of_type(KI_TYPE_DATA_PTR);
  EXPECT_EQ(KsDataScale(&dangling, 3.0f), KI_STATUS_BAD_ARG);

  // A record referring to itself, or a ring of them, fails instead of running forever.
  _data self = of_type(KI_TYPE_DATA_PTR);
  self.value.ptr = &self;
  EXPECT_EQ(KsDataScale(&self, 2.0f), KI_STATUS_BAD_ARG);
  // A ring of two, so that looking only for a record that points to itself would not be enough.
  _data a = of_type(KI_TYPE_DATA_PTR), b = of_type(KI_TYPE_DATA_PTR);
  a.value.ptr = &b;
  b.value.ptr = &a;
  EXPECT_EQ(KsDataScale(&a, 2.0f), KI_STATUS_BAD_ARG);
}

// ---- records and arrays ----------------------------------------------------------------------

TEST(DataRecords, ExistOnlyBetweenTheStartAndTheTermination) {
  // Asked before any kernel is up, and the answer is null and not a crash.
  EXPECT_EQ(KiDataCreate(), nullptr);
  // Brings the kernel up for the rest of this test. The module and the second start have to follow
  // it in this order before records can be made.
  kitest::KernelUp up;
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));  // the second start makes the record list
  ASSERT_EQ(ks_ss_data_start(), 0u);  // a further start changes nothing
  _data *d = KiDataCreate();
  ASSERT_NE(d, nullptr);
  _data zero = ki::data_none();
  // A new record must equal the none record in every byte, not just in its type.
  EXPECT_EQ(std::memcmp(d, &zero, sizeof zero), 0);
  // Given back before the record list is taken down below.
  EXPECT_EQ(KiDataDestroy(d), 0u);
  EXPECT_EQ(KiDataDestroy(nullptr), 0u);
  // Ends the record list alone while the kernel is still up, so the null that follows comes from
  // the missing list.
  ASSERT_EQ(ks_ss_data_terminate(), 0u);
  EXPECT_EQ(KiDataCreate(), nullptr);
}

TEST(DataRecords, ComeWithTheSecondStartOfARunningKernel) {
  kitest::KernelUp up;
  // The first start has succeeded here, so the refusal on the next line is not due to a failed
  // kernel.
  ASSERT_FALSE(KI_FAILED(up.init_status));
  EXPECT_EQ(KiDataCreate(), nullptr);  // the memory module is not there yet
  ASSERT_EQ(KiInstallModule(KiEntryMemory), 0u);
  ASSERT_FALSE(KI_FAILED(KiSystemStart()));
  _data *d = KiDataCreate();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, KtType{KI_TYPE_NULL});
  KiDataDestroy(d);
}

// Unlike single records, arrays work without a kernel: this test brings none up.
TEST(DataArrays, CreateCopyAndDestroy) {
  EXPECT_EQ(KiDataArrayCreate(0), nullptr);
  EXPECT_EQ(KiDataArrayCreate(0xFFFFFFFFu), nullptr);  // more bytes than a block can have
  _data *array = KiDataArrayCreate(3);
  ASSERT_NE(array, nullptr);
  _data zero = ki::data_none();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(std::memcmp(&array[i], &zero, sizeof zero), 0);

  _data p = of_type(KI_TYPE_DOUBLE_POINT);
  // A value of three doubles, 24 bytes, so that a copy of too few bytes would lose z, which is
  // checked below.
  p.value.dpoint = {1, 2, 3};
  EXPECT_EQ(KiDataArraySetElement(array, 2, &p), 0u);
  // Filled with another type beforehand, so that the check proves the element was really copied
  // out.
  _data out = ki::data_int32(9);
  EXPECT_EQ(KiDataArrayGetElement(array, 2, &out), 0u);
  EXPECT_EQ(out.type, KtType{KI_TYPE_DOUBLE_POINT});
  EXPECT_EQ(out.value.dpoint.z, 3.0);
  // The neighbour of the element that was set must still be as the creation left it.
  EXPECT_EQ(KiDataArrayGetElement(array, 1, &out), 0u);
  EXPECT_EQ(out.type, KtType{KI_TYPE_NULL});

  // Setting and getting both refuse a missing array and a missing record.
  EXPECT_EQ(KiDataArraySetElement(nullptr, 0, &p), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiDataArraySetElement(array, 0, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiDataArrayGetElement(nullptr, 0, &out), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiDataArrayGetElement(array, 0, nullptr), KI_STATUS_BAD_ARG);
  EXPECT_EQ(KiDataArrayDestroy(array), 0u);
  // Destroying null counts as success, as it does for single records.
  EXPECT_EQ(KiDataArrayDestroy(nullptr), 0u);
}

}  // namespace
