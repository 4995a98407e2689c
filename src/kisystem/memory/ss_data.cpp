// Typed values: the type table, records and arrays of records, text forms,
// comparison, retyping, type queries and scaling.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "ki_freelist.h"
#include "kimemman.h"
#include "ss_internal.h"

namespace {

// How a value is turned into text. kNone: the type has no formatter of its own
// and borrows one from its transfer type, else from its base type.
enum class Fmt : unsigned char {
  // Also a result of formatter_of: when neither the transfer type nor the base type has a
  // formatter, the value has no text form.
  kNone,
  kNullType,
  kInt32,
  kNat32,
  kInt16,
  kNat16,
  kChar,
  kFloat,
  kDouble,
  kBoolean,
  kFloat2,
  kFloat3,
  kFloat4,
  kFloat6,
  kDouble3,
  kString,
  kPointer,
  kArray,
};

// The row's position is the type code, and base and transfer are themselves codes, so both can
// index the table again.
struct TypeRow {
  const char *name;
  KtType base;
  KtType transfer;
  KtNat32 size;  // for arrays: of one element
  Fmt format;
  KtNat32 constraint;  // default constraint type
};

constexpr KtNat32 kPtr = sizeof(void *);

// Row order must follow the type codes, since each lookup indexes by code. KtDouble, for example,
// is code 4: its own base, transferred as code 3 (KtFloat), 8 bytes wide. Array rows hold the
// element size, which KiDataCompare multiplies by the count.
constexpr TypeRow kTypes[KI_TYPE_COUNT] = {
    /*  0 */ {"Null", 0, 0, 0, Fmt::kNullType, 0},
    /*  1 */ {"KtInt32", 1, 1, 4, Fmt::kInt32, 1},
    /*  2 */ {"KtNat32", 2, 2, 4, Fmt::kNat32, 1},
    /*  3 */ {"KtFloat", 3, 3, 4, Fmt::kFloat, 1},
    /*  4 */ {"KtDouble", 4, 3, 8, Fmt::kDouble, 1},
    /*  5 */ {"KtEnum", 2, 5, 4, Fmt::kNone, 2},
    /*  6 */ {"KtBoolean", 2, 6, 4, Fmt::kBoolean, 2},
    /*  7 */ {"KtColour", 3, 7, 12, Fmt::kFloat3, 1},
    /*  8 */ {"KtVector", 3, 8, 12, Fmt::kFloat3, 1},
    /*  9 */ {"KtPoint", 3, 9, 12, Fmt::kFloat3, 1},
    /* 10 */ {"KtString", 10, 10, kPtr, Fmt::kString, 3},
    /* 11 */ {"KtGenericPtr", 11, 11, kPtr, Fmt::kPointer, 0},
    /* 12 */ {"KtInt32 *", 1, 11, kPtr, Fmt::kNone, 0},
    /* 13 */ {"KtNat32 *", 2, 11, kPtr, Fmt::kNone, 0},
    /* 14 */ {"KtFloat *", 3, 11, kPtr, Fmt::kNone, 0},
    /* 15 */ {"KtDouble *", 4, 11, kPtr, Fmt::kNone, 0},
    /* 16 */ {"KtEnum *", 5, 11, kPtr, Fmt::kNone, 0},
    /* 17 */ {"KtBoolean *", 6, 11, kPtr, Fmt::kNone, 0},
    /* 18 */ {"KtColour *", 7, 11, kPtr, Fmt::kNone, 0},
    /* 19 */ {"KtVector *", 8, 11, kPtr, Fmt::kNone, 0},
    /* 20 */ {"KtPoint *", 9, 11, kPtr, Fmt::kNone, 0},
    /* 21 */ {"KtStatus", 21, 39, 4, Fmt::kNone, 0},
    /* 22 */ {"KtFunc", 22, 0, kPtr, Fmt::kPointer, 0},
    /* 23 */ {"KtInt32 []", 1, 0, 4, Fmt::kArray, 1},
    /* 24 */ {"KtNat32 []", 2, 0, 4, Fmt::kArray, 1},
    /* 25 */ {"KtFloat []", 3, 0, 4, Fmt::kArray, 1},
    /* 26 */ {"KtDouble []", 4, 0, 8, Fmt::kArray, 1},
    /* 27 */ {"KtEnum []", 5, 0, 4, Fmt::kArray, 0},
    /* 28 */ {"KtData", 28, 5, sizeof(_data), Fmt::kNone, 0},
    /* 29 */ {"KtData *", 28, 11, kPtr, Fmt::kNone, 0},
    /* 30 */ {"KtData []", 28, 0, sizeof(_data), Fmt::kArray, 0},
    /* 31 */ {"KtHPoint", 3, 11, 16, Fmt::kFloat4, 0},
    /* 32 */ {"KtGenericPtr []", 11, 0, kPtr, Fmt::kArray, 0},
    /* 33 */ {"KtInt16", 33, 1, 2, Fmt::kInt16, 1},
    /* 34 */ {"KtNat16", 34, 2, 2, Fmt::kNat16, 1},
    /* 35 */ {"KtInt16 *", 33, 11, kPtr, Fmt::kNone, 0},
    /* 36 */ {"KtNat16 *", 34, 11, kPtr, Fmt::kNone, 0},
    /* 37 */ {"KtInt16 []", 33, 0, 2, Fmt::kArray, 1},
    /* 38 */ {"KtNat16 []", 34, 0, 2, Fmt::kArray, 1},
    /* 39 */ {"KtBitfield", 2, 39, 4, Fmt::kNat32, 4},
    /* 40 */ {"KtBitfield *", 39, 11, kPtr, Fmt::kNone, 0},
    /* 41 */ {"KtBitfield []", 39, 0, 4, Fmt::kArray, 0},
    /* 42 */ {"KtDoublePoint", 4, 11, 24, Fmt::kDouble3, 1},
    /* 43 */ {"KtDoubleVector", 4, 11, 24, Fmt::kDouble3, 1},
    /* 44 */ {"KtBounds", 3, 44, 24, Fmt::kFloat6, 1},
    /* 45 */ {"KtNat8", 45, 2, 1, Fmt::kChar, 1},
    /* 46 */ {"KtNat8 *", 45, 11, kPtr, Fmt::kNone, 0},
    /* 47 */ {"KtNat8 []", 45, 0, 1, Fmt::kArray, 1},
    /* 48 */ {"KtComplex", 3, 48, 8, Fmt::kFloat2, 0},
    /* 49 */ {"KtColour4", 3, 49, 16, Fmt::kFloat4, 1},
    /* 50 */ {"KtComplex *", 48, 11, kPtr, Fmt::kNone, 0},
    /* 51 */ {"KtColour4 *", 49, 11, kPtr, Fmt::kNone, 1},
    /* 52 */ {"KtShader", 52, 52, kPtr, Fmt::kPointer, 5},
    /* 53 */ {"KtExecute", 5, 5, 4, Fmt::kNat32, 2},
    /* 54 */ {"KtScreenBufferVal", 39, 39, 4, Fmt::kNone, 4},
    /* 55 */ {"KtScreenBuffer", 11, 11, kPtr, Fmt::kNone, 4},
    /* 56 */ {"KtShadeContext", 11, 11, kPtr, Fmt::kNone, 0},
    /* 57 */ {"KtSCref", 11, 11, kPtr, Fmt::kNone, 0},
    /* 58 */ {"KtPrim", 11, 11, kPtr, Fmt::kNone, 0},
    /* 59 */ {"KtVert", 11, 11, kPtr, Fmt::kNone, 0},
    /* 60 */ {"KtContents", 11, 11, kPtr, Fmt::kNone, 0},
    /* 61 */ {"KtPrimFlag", 39, 39, 4, Fmt::kNone, 4},
    /* 62 */ {"KtInterface", 52, 52, kPtr, Fmt::kNone, 5},
    /* 63 */ {"KtSingle", 63, 3, 4, Fmt::kNone, 1},
};

// With a row missing, the last entry would be zero-filled and its name null, which cannot be read
// in a constant expression, so the build stops. Swapped rows are not noticed here.
static_assert(kTypes[KI_TYPE_SINGLE].name[0] == 'K', "the type table has a row for every code");
// The widest values, six floats or three doubles, fill the 24 bytes exactly. KiDataCompare relies
// on this limit when it cuts its byte count.
static_assert(sizeof(_data) == 32 && KI_DATA_VALUE_SIZE == 24, "typed-value layout");

// Has to hold before a type code from a caller is used as an index into kTypes.
constexpr bool known(KtType type) { return type < KI_TYPE_COUNT; }

// Takes a known type only. Looks one step away, never further: KtInt32 * has no formatter and gets
// kPointer from its transfer type 11, while KtEnum is its own transfer type and so falls through
// to base 2, kNat32.
constexpr Fmt formatter_of(KtType type) {
  const TypeRow &row = kTypes[type];
  if (row.format != Fmt::kNone) return row.format;
  // A transfer code of 0 means there is none; without that test such a type would borrow the
  // formatter of row 0 and print as "Null type".
  if (kTypes[row.transfer].format != Fmt::kNone && row.transfer != 0) return kTypes[row.transfer].format;
  return kTypes[row.base].format;
}

static_assert(formatter_of(KI_TYPE_ENUM) == Fmt::kNat32, "enum prints through its base type");
static_assert(formatter_of(KI_TYPE_STATUS) == Fmt::kNat32, "status prints through its transfer type");
static_assert(formatter_of(KI_TYPE_DATA) == Fmt::kNone, "a whole record has no text form");

// Text of KiDataToString: one buffer per thread, valid until the thread's next call.
constexpr size_t kTextSize = 1024;
thread_local char t_text[kTextSize];


// Writes with snprintf into the thread's buffer; false when the text does not fit.
template <typename... Args> bool put(const char *format, Args... args) {
  // snprintf returns the length the whole text needs, without the terminator: 1023 fits, 1024 is
  // already cut and reported as false. The buffer is overwritten either way, so the thread's
  // previous text is gone even after a failure.
  int n = std::snprintf(t_text, kTextSize, format, args...);
  return n >= 0 && static_cast<size_t>(n) < kTextSize;
}

// The formatter alone decides which member of the value is read, so it must come from the record's
// own type.
bool format_value(Fmt fmt, const KtDataValue &v) {
  switch (fmt) {
    case Fmt::kNullType: return put("%s", "Null type");
    case Fmt::kInt32: return put("%d", v.int32);
    case Fmt::kNat32: return put("%u", v.nat32);
    case Fmt::kInt16: return put("%d", static_cast<int>(v.int16));
    case Fmt::kNat16: return put("%u", static_cast<unsigned>(v.nat16));
    // Prints the character, not the number: 65 gives "A", and 0 gives a text that reads as empty.
    case Fmt::kChar: return put("%c", static_cast<int>(v.nat8));
    // Six decimals are printed, so small values lose digits: 0.0000001 becomes "0.000000". The
    // text is not meant to be read back exactly.
    case Fmt::kFloat: return put("%f", static_cast<double>(v.flt));
    case Fmt::kDouble: return put("%f", v.dbl);
    case Fmt::kBoolean: return put("%s", v.boolean ? "TRUE" : "FALSE");
    case Fmt::kFloat2:
      return put("[%f, %f]", double(v.floats[0]), double(v.floats[1]));
    case Fmt::kFloat3:
      return put("[%f, %f, %f]", double(v.floats[0]), double(v.floats[1]), double(v.floats[2]));
    case Fmt::kFloat4:
      return put("[%f, %f, %f, %f]", double(v.floats[0]), double(v.floats[1]), double(v.floats[2]),
                 double(v.floats[3]));
    case Fmt::kFloat6:
      return put("[%f, %f, %f, %f, %f, %f]", double(v.floats[0]), double(v.floats[1]),
                 double(v.floats[2]), double(v.floats[3]), double(v.floats[4]), double(v.floats[5]));
    case Fmt::kDouble3: return put("[%f, %f, %f]", v.doubles[0], v.doubles[1], v.doubles[2]);
    case Fmt::kString:
      // The quoted text must fit the buffer whole; a longer text is refused, never cut.
      if (!v.string) return put("%s", "NULL");
      // The 2 counts the quotes, and >= leaves room for the terminator: a string of 1021
      // characters fits, one of 1022 is refused.
      if (std::strlen(v.string) + 2 >= kTextSize) return false;
      return put("'%s'", v.string);
    case Fmt::kPointer:
      if (!v.ptr) return put("%s", "NULL");
      return put("%p", v.ptr);
    // Arrays count as formatted: the caller gets this text and a success status, not an error.
    case Fmt::kArray: return put("%s", "Not supported");
    case Fmt::kNone: break;
  }
  return false;
}

// The factor of an integer scaling, truncated toward zero and held inside the
// 32-bit range (the conversion of a float outside it is undefined).
KtInt32 integer_factor(KtFloat factor) {
  // NaN fails both comparisons below and would reach the cast, so it is caught first.
  if (std::isnan(factor)) return 0;
  // The largest 32-bit integer has no exact float, so the test uses 2^31. The next float below it,
  // 2147483520, still converts.
  if (factor >= 2147483648.0f) return std::numeric_limits<KtInt32>::max();
  if (factor <= -2147483648.0f) return std::numeric_limits<KtInt32>::min();
  return static_cast<KtInt32>(factor);
}

// Products of integers wrap to the type's width.
KtNat32 wrap_mul(KtNat32 value, KtInt32 factor) { return value * static_cast<KtNat32>(factor); }

// Scales in place. For integers the factor is truncated before the product, not the result after
// it: 10 scaled by 2.9 gives 20, and any integer scaled by 0.5 gives 0.
KtStatus scale_value(_data *record, KtFloat factor) {
  KtDataValue &v = record->value;
  switch (record->type) {
    case KI_TYPE_INT32:
      // The product is taken unsigned because signed overflow is undefined. Negative values still
      // come out right: -3 times 2 is 0xFFFFFFFD * 2, which wraps to 0xFFFFFFFA, or -6.
      v.int32 = static_cast<KtInt32>(wrap_mul(static_cast<KtNat32>(v.int32), integer_factor(factor)));
      return 0;
    case KI_TYPE_INT16:
      // The value is sign-extended to 32 bits first, then the low 16 bits of the product are kept:
      // 300 times 200 is 60000, stored as -5536.
      v.int16 = static_cast<KtInt16>(wrap_mul(static_cast<KtNat32>(static_cast<KtInt32>(v.int16)),
                                              integer_factor(factor)));
      return 0;
    case KI_TYPE_NAT16:
      // A negative factor wraps as well: 5 times -1 is stored as 65531.
      v.nat16 = static_cast<KtNat16>(wrap_mul(v.nat16, integer_factor(factor)));
      return 0;
    case KI_TYPE_NAT8:
      // Only the low 8 bits remain: 200 times 2 is 400, stored as 144.
      v.nat8 = static_cast<KtNat8>(wrap_mul(v.nat8, integer_factor(factor)));
      return 0;
    case KI_TYPE_NAT32: {
      KtNat32 f = 0;
      // Has its own limits because integer_factor stops at 2^31 - 1; here a factor of 3000000000
      // is kept as it is.
      if (factor >= 4294967296.0f) f = 0xFFFFFFFFu;
      else if (factor > 0.0f) f = static_cast<KtNat32>(factor);  // negative and NaN give 0
      v.nat32 *= f;
      return 0;
    }
    case KI_TYPE_FLOAT: v.flt *= factor; return 0;
    case KI_TYPE_DOUBLE: v.dbl *= static_cast<KtDouble>(factor); return 0;
    // These three share one layout of three floats. Wider float types such as KtColour4 have no
    // case and are refused.
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT:
      for (int i = 0; i < 3; ++i) v.floats[i] *= factor;
      return 0;
    case KI_TYPE_BOUNDS:
      for (int i = 0; i < 6; ++i) v.floats[i] *= factor;
      return 0;
    // The record is left unchanged for any type without a case above.
    default: return KI_STATUS_BAD_ARG;
  }
}

}  // namespace

/* ---- second-stage start of the record store ------------------------------------ */

// Typed-value records come from one free list of the system, made at the second start.
constexpr KtNat32 kRecordListId = KI_ID(KI_MODULE_SYSTEM, 1);
// Null before the start and after the termination; KiDataCreate and KiDataDestroy test for that.
// The release store pairs with their acquire loads, so a thread that sees the list also sees it
// fully made.
std::atomic<KtFreeList> g_records{nullptr};

KtStatus ks_ss_data_start(void) {
  // A repeated start keeps the existing list, and with it the records already handed out.
  if (g_records.load(std::memory_order_acquire)) return 0;
  KtFreeList list = KiFreeListCreate(kRecordListId, sizeof(_data));
  if (!list) return KI_STATUS_NO_MEMORY;
  g_records.store(list, std::memory_order_release);
  return 0;
}

KtStatus ks_ss_data_terminate(void) {
  // The exchange hands the list to one caller only, so a second termination finds null and returns
  // 0. Records still in use lose their memory when the list releases its pages.
  KtFreeList list = g_records.exchange(nullptr, std::memory_order_acq_rel);
  return list ? KiFreeListDestroy(list) : 0;
}

/* ---- records and arrays ------------------------------------------------------------ */

KI_API _data *KiDataCreate(void) {
  KtFreeList list = g_records.load(std::memory_order_acquire);
  if (!list) return nullptr;
  auto *record = static_cast<_data *>(KiFreeListAllocate(list));
  // A recycled item still carries the free list's link and old contents. Zeroing gives type code
  // 0, the "Null" row, with an empty value.
  if (record) std::memset(record, 0, sizeof(_data));
  return record;
}

// Returns only the record itself. Texts or array blocks its value points to must be released
// before, for instance with ks_ss_data_free_deep.
KI_API KtStatus KiDataDestroy(_data *record) {
  KtFreeList list = g_records.load(std::memory_order_acquire);
  // Once the list is gone nothing is given back, since its pages went with it.
  if (record && list) KiFreeListDeallocate(list, record);
  return 0;
}

KI_API _data *KiDataArrayCreate(KtNat32 count) {
  // Keeps the byte count within 32 bits: at 32 bytes a record, the highest count is 134217727. A
  // count of 0 yields null, the same answer as a failed allocation.
  if (count == 0 || count > std::numeric_limits<KtNat32>::max() / sizeof(_data)) return nullptr;
  const KtNat32 bytes = count * static_cast<KtNat32>(sizeof(_data));
  // Arrays are blocks from KiAllocate, not items of the record list, so they are released with
  // KiDataArrayDestroy and never with KiDataDestroy.
  auto *array = static_cast<_data *>(KiAllocate(bytes));
  if (array) std::memset(array, 0, bytes);
  return array;
}

KI_API KtStatus KiDataArrayDestroy(_data *array) {
  if (array) KiDeallocate(array);
  return 0;
}

KI_API KtStatus KiDataArrayGetElement(const _data *array, KtNat32 index, _data *out) {
  // The array carries no count, so keeping the index in range is up to the caller. The copy is
  // shallow: both records then point to the same text or block.
  if (!array || !out) return KI_STATUS_BAD_ARG;
  *out = array[index];
  return 0;
}

KI_API KtStatus KiDataArraySetElement(_data *array, KtNat32 index, const _data *record) {
  if (!array || !record) return KI_STATUS_BAD_ARG;
  // Also a shallow copy; whatever the old element pointed to is not released.
  array[index] = *record;
  return 0;
}

/* ---- text form, comparison, retyping ---------------------------------------------- */

KI_API KtStatus KiDataToString(const _data *record, const char **text) {
  // Cleared before the checks, so each failure leaves a null text rather than an old pointer.
  if (text) *text = nullptr;
  if (!record || !text || !known(record->type)) return KI_STATUS_BAD_ARG;
  const Fmt fmt = formatter_of(record->type);
  if (fmt == Fmt::kNone || !format_value(fmt, record->value)) return KI_STATUS_BAD_ARG;
  *text = t_text;
  return 0;
}

// The status says whether a comparison could be made, and equal holds its result: two different
// values of one type return 0 with equal 0.
KI_API KtStatus KiDataCompare(const _data *a, const _data *b, KtBoolean *equal) {
  if (!equal) return KI_STATUS_BAD_ARG;
  *equal = 0;
  // Covers two null pointers too, and comes before the type is checked, so a record equals itself
  // whatever its type.
  if (a == b) {
    *equal = 1;
    return 0;
  }
  // Different types are a failure, not an inequality; nothing is converted, so KtInt32 5 and
  // KtNat32 5 cannot be compared.
  if (!a || !b || a->type != b->type) return KI_STATUS_FAIL;
  const KtType type = a->type;
  if (!known(type)) return KI_STATUS_BAD_ARG;
  const KtDataValue &va = a->value, &vb = b->value;
  switch (type) {
    case KI_TYPE_NULL: *equal = 1; return 0;
    // Strings compare by their text, unlike other pointers, which the default case compares by
    // address.
    case KI_TYPE_STRING: *equal = ks_ss_texts_equal(va.string, vb.string); return 0;
    case KI_TYPE_POINTER_ARRAY:
    case KI_TYPE_INT32_ARRAY:
    case KI_TYPE_NAT32_ARRAY:
    case KI_TYPE_FLOAT_ARRAY:
    case KI_TYPE_DOUBLE_ARRAY:
    case KI_TYPE_ENUM_ARRAY:
    case KI_TYPE_DATA_ARRAY:
    case KI_TYPE_INT16_ARRAY:
    case KI_TYPE_NAT16_ARRAY:
    case KI_TYPE_BITFIELD_ARRAY:
    case KI_TYPE_NAT8_ARRAY: {
      const KtNat32 count = va.array.count;
      if (count != vb.array.count) return 0;
      // Two empty arrays are equal even when one has no block, which is why this comes before the
      // check for missing blocks.
      if (count == 0 || va.array.elements == vb.array.elements) {
        *equal = 1;
        return 0;
      }
      // One block missing while the count says there are elements: nothing to compare.
      if (!va.array.elements || !vb.array.elements) return KI_STATUS_FAIL;
      // The elements are read as texts, so each must be null or point to a terminated string.
      if (type == KI_TYPE_POINTER_ARRAY) {
        auto *ea = static_cast<char *const *>(va.array.elements);
        auto *eb = static_cast<char *const *>(vb.array.elements);
        for (KtNat32 i = 0; i < count; ++i)
          if (!ks_ss_texts_equal(ea[i], eb[i])) return 0;
        *equal = 1;
        return 0;
      }
      // Widened before multiplying, so a large count does not wrap. The comparison is by bytes:
      // 0.0 and -0.0 differ, and records within a KtData [] match only if their pointers are the
      // same.
      const size_t bytes = size_t(count) * kTypes[type].size;
      *equal = std::memcmp(va.array.elements, vb.array.elements, bytes) == 0;
      return 0;
    }
    // Compares just the bytes the type uses, 12 for a KtVector, so leftovers further on in the
    // value do not matter.
    default: {
      // A whole record (KtData) is larger than a value field: its value field is compared.
      size_t bytes = kTypes[type].size;
      if (bytes > KI_DATA_VALUE_SIZE) bytes = KI_DATA_VALUE_SIZE;
      *equal = std::memcmp(&va, &vb, bytes) == 0;
      return 0;
    }
  }
}

// Gives a positive answer for exactly the pairs KiDataCoerce accepts; the two must change
// together. A null record gives -1, as a mismatch does.
KI_API KtInt32 KiDataIsEquivalent(const _data *record, KtType type) {
  if (!record) return -1;
  if (record->type == type) return 1;
  if (record->type == KI_TYPE_POINTER && type == KI_TYPE_SHADER) return 6;
  return -1;
}

// Changes the type code at most; the value's bytes stay as they are, so no number is ever
// converted. On refusal the record is untouched.
KI_API KtStatus KiDataCoerce(_data *record, KtType type) {
  if (!record) return KI_STATUS_BAD_ARG;
  if (record->type == type) return 0;
  if (record->type == KI_TYPE_POINTER && type == KI_TYPE_SHADER) {
    record->type = KI_TYPE_SHADER;
    return 0;
  }
  return KI_STATUS_BAD_ARG;
}

/* ---- type queries ---------------------------------------------------------------- */

KI_API const char *KiTypeGetTypeName(KtType type) {
  return known(type) ? kTypes[type].name : "KtUndefined";
}

KI_API const char *KiDataGetTypeName(const _data *record) {
  // A null record is given the first code past the table, which yields "KtUndefined".
  return KiTypeGetTypeName(record ? record->type : KtType{KI_TYPE_COUNT});
}

// An unknown type answers 0, which is also the code of the Null row, so the result alone does not
// tell them apart.
KI_API KtType KiTypeGetBaseType(KtType type) { return known(type) ? kTypes[type].base : 0; }

KI_API KtType KiTypeGetTransferType(KtType type) { return known(type) ? kTypes[type].transfer : 0; }

KI_API KtNat32 KiTypeGetTypeSize(KtType type) { return known(type) ? kTypes[type].size : 0; }

KI_API KtNat32 KiTypeGetDefaultConstraintType(KtType type) {
  return known(type) ? kTypes[type].constraint : 0;
}

// KtShader and KtInterface have base 52 in the table, but here they answer with the enum's base, 2
// (KtNat32).
KI_API KtType KiTypeGetRangeBaseType(KtType type) {
  if (type == KI_TYPE_SHADER || type == KI_TYPE_INTERFACE) return kTypes[KI_TYPE_ENUM].base;
  return KiTypeGetBaseType(type);
}

/* ---- scaling ------------------------------------------------------------------------ */

KI_API KtStatus KsDataScale(_data *record, KtFloat factor) {
  // A chain of KtData * records is followed to the value; a chain this long is a cycle.
  constexpr int kMaxLinks = 64;
  if (!record) return KI_STATUS_BAD_ARG;
  // Comes before any look at the type, so a factor of 1 succeeds even for a record that cannot be
  // scaled, such as a string.
  if (factor == 1.0f) return 0;
  // Looks at up to 65 records, the first one and those behind 64 links.
  for (int link = 0; link <= kMaxLinks; ++link) {
    if (record->type > KI_TYPE_NAT8) return KI_STATUS_BAD_ARG;
    // The first record that is not a link is the one scaled, so the change shows for everyone who
    // points to it.
    if (record->type != KI_TYPE_DATA_PTR) return scale_value(record, factor);
    record = static_cast<_data *>(record->value.ptr);
    if (!record) return KI_STATUS_BAD_ARG;
  }
  return KI_STATUS_BAD_ARG;
}
