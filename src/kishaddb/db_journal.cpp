// The journal records of the shader database's public wrappers (see db_journal.hpp).

#include "db_journal.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "kimemman.h"

namespace db {

namespace {

// The result variables Z1, Z2, ... of the journal, one per journalled call of the process.
std::atomic<KtNat32> g_variables{0};

// Set while this thread is inside a journalled call: nested public calls are not journalled.
thread_local bool t_in_call = false;

constexpr int kFloatDigits = 8;
constexpr int kDoubleDigits = 17;

/* ---- value texts, each followed by one blank ---------------------------------------------------- */

void put_float(JournalText &t, KtFloat v) { t.addf("%.*g ", kFloatDigits, static_cast<double>(v)); }
void put_double(JournalText &t, KtDouble v) { t.addf("%.*g ", kDoubleDigits, v); }

void put_floats(JournalText &t, const KtFloat *v, int n) {
  t.add("[ ");
  for (int i = 0; i < n; ++i) put_float(t, v[i]);
  t.add("] ");
}

void put_doubles(JournalText &t, const KtDouble *v, int n) {
  t.add("[ ");
  for (int i = 0; i < n; ++i) put_double(t, v[i]);
  t.add("] ");
}

void put_string(JournalText &t, const char *s) {
  if (!s) {
    t.add("\"NULL\" ");
    return;
  }
  t.add_char('"');
  for (; *s; ++s) {
    const char *escape = nullptr;
    switch (*s) {
      case '\b': escape = "\\b"; break;
      case '\t': escape = "\\t"; break;
      case '\n': escape = "\\n"; break;
      case '\v': escape = "\\v"; break;
      case '\f': escape = "\\f"; break;
      case '\r': escape = "\\r"; break;
      case '"': escape = "\\\""; break;
      case '\\': escape = "\\\\"; break;
      default: break;
    }
    if (escape) t.add(escape, 2);
    else t.add_char(*s);
  }
  t.add("\" ");
}

// A pointer's name: its address in hexadecimal written backwards between "P" and
// "x0" ("P0d55x0" for 0x55d0), so that a replay can use it as a variable name.
void put_pointer(JournalText &t, const void *p, bool comment_null = false) {
  if (!p) {
    t.add(comment_null ? "# NULL " : "NULL ");
    return;
  }
  char hex[2 * sizeof(std::uintptr_t) + 1];
  const int n = std::snprintf(hex, sizeof hex, "%jx", static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(p)));
  t.add_char('P');
  for (int i = n - 1; i >= 0; --i) t.add_char(hex[i]);
  t.add("x0 ");
}

// The result variable's name: "Z" and the number's digits in reverse order.
void put_variable(JournalText &t, KtNat32 n) {
  char digits[12];
  const int count = std::snprintf(digits, sizeof digits, "%u", n);
  t.add_char('Z');
  for (int i = count - 1; i >= 0; --i) t.add_char(digits[i]);
}

// The value of a typed value as its type's writer puts it.
void put_value(JournalText &t, const _data &v) {
  const KtDataValue &x = v.value;
  switch (v.type) {
    case KI_TYPE_INT32: t.addf("%i ", x.int32); break;
    case KI_TYPE_INT16: t.addf("%i ", x.int16); break;
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM:
    case KI_TYPE_STATUS: t.addf("%u ", x.nat32); break;
    case KI_TYPE_NAT16: t.addf("%u ", x.nat16); break;
    case KI_TYPE_NAT8: t.addf("%u ", x.nat8); break;
    case KI_TYPE_BITFIELD: t.addf("0x%08x ", x.bits); break;
    case KI_TYPE_BOOLEAN: t.add(x.boolean ? "TRUE " : "FALSE "); break;
    case KI_TYPE_FLOAT: put_float(t, x.flt); break;
    case KI_TYPE_DOUBLE: put_double(t, x.dbl); break;
    case KI_TYPE_STRING: put_string(t, x.string); break;
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT: put_floats(t, x.floats, 3); break;
    case KI_TYPE_HPOINT: put_floats(t, x.floats, 4); break;
    case KI_TYPE_BOUNDS: put_floats(t, x.floats, 6); break;
    case KI_TYPE_DOUBLE_POINT:
    case KI_TYPE_DOUBLE_VECTOR: put_doubles(t, x.doubles, 3); break;
    case KI_TYPE_FUNC:
      if (x.func) t.addf("P%p ", reinterpret_cast<void *>(x.func));
      else t.add("NULL ");
      break;
    default:
      if ((v.type >= KI_TYPE_POINTER && v.type <= KI_TYPE_POINT_PTR) || v.type == KI_TYPE_DATA_PTR ||
          v.type == KI_TYPE_SHADER || v.type == KI_TYPE_INTERFACE)
        put_pointer(t, x.ptr);
      else
        t.addf("%i ", x.int32);
      break;
  }
}

// The array of types 23 to 27 as its bracketed elements.
void put_array(JournalText &t, const _data &v) {
  const KtDataArray &a = v.value.array;
  t.add("[ ");
  for (KtNat32 i = 0; a.elements && i < a.count; ++i) {
    switch (v.type) {
      case KI_TYPE_INT32_ARRAY: t.addf("%i ", static_cast<const KtInt32 *>(a.elements)[i]); break;
      case KI_TYPE_FLOAT_ARRAY: put_float(t, static_cast<const KtFloat *>(a.elements)[i]); break;
      case KI_TYPE_DOUBLE_ARRAY: put_double(t, static_cast<const KtDouble *>(a.elements)[i]); break;
      default: t.addf("%u ", static_cast<const KtNat32 *>(a.elements)[i]); break;
    }
  }
  t.add("] ");
}

// The command that sets the replay's value variable to a value of this type.
const char *setter_of(KtType type) {
  switch (type) {
    case KI_TYPE_INT32: return "KiDataSetInt32 ADV ";
    case KI_TYPE_NAT32: return "KiDataSetNat32 ADV ";
    case KI_TYPE_FLOAT: return "KiDataSetFloat ADV ";
    case KI_TYPE_DOUBLE: return "KiDataSetDouble ADV ";
    case KI_TYPE_ENUM: return "KiDataSetEnum ADV ";
    case KI_TYPE_BOOLEAN: return "KiDataSetBoolean ADV ";
    case KI_TYPE_COLOUR: return "KiDataSetColour ADV ";
    case KI_TYPE_VECTOR: return "KiDataSetVector ADV ";
    case KI_TYPE_POINT: return "KiDataSetPoint ADV ";
    case KI_TYPE_STRING: return "KiDataSetString ADV ";
    case KI_TYPE_STATUS: return "KiDataSetStatus ADV ";
    case KI_TYPE_FUNC: return "# KiDataSetFunc ADV ";
    case KI_TYPE_HPOINT: return "KiDataSetHPoint ADV ";
    case KI_TYPE_BITFIELD: return "KiDataSetBitfield ADV ";
    case KI_TYPE_DOUBLE_POINT: return "KiDataSetDoublePoint ADV ";
    case KI_TYPE_DOUBLE_VECTOR: return "KiDataSetDoubleVector ADV ";
    case KI_TYPE_BOUNDS: return "KiDataSetBounds ADV ";
    case KI_TYPE_SHADER: return "KiDataSetShader ADV ";
    default:
      if ((type >= KI_TYPE_POINTER && type <= KI_TYPE_POINT_PTR) || type == KI_TYPE_DATA_PTR)
        return "KiDataSetGenericPtr ADV ";
      return nullptr;
  }
}

}  // namespace

/* ---- text --------------------------------------------------------------------------------------- */

void JournalText::release() { KiDeallocate(data_); }

void JournalText::add(const char *text, KtNat32 length) {
  if (failed_ || length == 0) return;
  if (length_ + length + 1 > capacity_) {
    KtNat32 capacity = capacity_ ? capacity_ : 128;
    while (capacity < length_ + length + 1) capacity *= 2;
    auto *grown = static_cast<char *>(KiReallocate(data_, capacity));
    if (!grown) {
      failed_ = true;
      return;
    }
    data_ = grown;
    capacity_ = capacity;
  }
  std::memcpy(data_ + length_, text, length);
  length_ += length;
  data_[length_] = '\0';
}

void JournalText::add(const char *text) {
  if (text) add(text, static_cast<KtNat32>(std::strlen(text)));
}

void JournalText::addf(const char *format, ...) {
  char small[64];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    add(small, static_cast<KtNat32>(n));
    return;
  }
  // Longer than the small buffer: formatted again into a block of the right size.
  auto *big = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n) + 1));
  if (!big) {
    failed_ = true;
    return;
  }
  va_start(args, format);
  std::vsnprintf(big, static_cast<size_t>(n) + 1, format, args);
  va_end(args);
  add(big, static_cast<KtNat32>(n));
  KiDeallocate(big);
}

/* ---- records ------------------------------------------------------------------------------------- */

void Journal::open(KtJournalTextFunc hook, const char *name) {
  if (t_in_call) return;
  t_in_call = true;
  hook_ = hook;
  new (&record_) Record();
  Record &r = record_;
  r.marked = name[0] == '#';
  if (r.marked) {
    name += 1;
    if (*name == ' ') ++name;
    record_.call.add("# ");
  }
  record_.variable = g_variables.fetch_add(1, std::memory_order_relaxed) + 1;
  put_variable(record_.call, record_.variable);
  record_.call.add(" = ");
  record_.call.add(name);
  record_.call.add_char(' ');
}

void Journal::close() {
  Record &r = record_;
  JournalText record;
  record.add(r.pre.text(), r.pre.length());
  record.add(r.call.text(), r.call.length());
  record.add_char('\n');
  if (r.post.length()) {
    record.add(r.post.text(), r.post.length());
    record.add_char('\n');
  }
  // A record that could not be built whole is not written; the call is unaffected.
  if (!record.failed() && !r.pre.failed() && !r.call.failed() && !r.post.failed()) hook_(record.text());
  r.~Record();
  hook_ = nullptr;
  t_in_call = false;
}

Journal &Journal::int32(KtInt32 v) {
  if (hook_) line().addf("%i ", v);
  return *this;
}

Journal &Journal::nat32(KtNat32 v) {
  if (hook_) line().addf("%u ", v);
  return *this;
}

Journal &Journal::bitfield(KtBitfield v) {
  if (hook_) line().addf("0x%08x ", v);
  return *this;
}

Journal &Journal::boolean(KtBoolean v) {
  if (hook_) line().add(v ? "TRUE " : "FALSE ");
  return *this;
}

Journal &Journal::flt(KtFloat v) {
  if (hook_) put_float(line(), v);
  return *this;
}

Journal &Journal::string(const char *v) {
  if (hook_) put_string(line(), v);
  return *this;
}

Journal &Journal::pointer(const void *v) {
  if (hook_) put_pointer(line(), v);
  return *this;
}

Journal &Journal::vector(const KtVector *v) {
  if (!hook_) return *this;
  if (v) put_floats(line(), &v->x, 3);
  else line().add("NULL ");
  return *this;
}

Journal &Journal::colour(const KtColour *v) {
  if (!hook_) return *this;
  if (v) put_floats(line(), &v->r, 3);
  else line().add("NULL ");
  return *this;
}

Journal &Journal::data(const _data *v) {
  if (!hook_) return *this;
  if (!v) {
    record_.call.add("NULL ");
    return *this;
  }
  if (record_.marked) record_.pre.add("# ");
  const bool array = v->type >= KI_TYPE_INT32_ARRAY && v->type <= KI_TYPE_ENUM_ARRAY;
  if (array) {
    put_array(record_.pre, *v);
  } else {
    const char *setter = setter_of(v->type);
    if (setter) {
      // A setter that is itself a comment stays one.
      if (record_.marked && setter[0] == '#') setter += 2;
      record_.pre.add(setter);
      put_value(record_.pre, *v);
    } else {
      record_.pre.addf("%i ", v->value.int32);
    }
  }
  record_.pre.add_char('\n');
  record_.call.add("ADV ");
  return *this;
}

Journal &Journal::output_data() {
  if (hook_) record_.call.add("ADV ");
  return *this;
}

void Journal::result_line() {
  if (record_.in_result) return;
  record_.in_result = true;
  record_.post.add("# ");
}

Journal &Journal::result_status(KtStatus s) {
  if (!hook_) return *this;
  result_line();
  record_.post.addf("%u ", s);
  return *this;
}

Journal &Journal::result_pointer(const void *p) {
  if (!hook_) return *this;
  if (record_.marked || record_.in_result) {
    // Nothing of a skipped call is bound; outputs are comments already.
    result_line();
    put_pointer(record_.post, p);
    return *this;
  }
  record_.in_result = true;
  put_pointer(record_.post, p, true);
  record_.post.add("= ");
  put_variable(record_.post, record_.variable);
  record_.post.add_char(' ');
  return *this;
}

Journal &Journal::result_boolean(KtBoolean b) {
  if (!hook_) return *this;
  result_line();
  record_.post.add(b ? "TRUE " : "FALSE ");
  return *this;
}

Journal &Journal::out_nat32(KtNat32 v) {
  if (!hook_) return *this;
  result_line();
  return nat32(v);
}

Journal &Journal::out_bitfield(KtBitfield v) {
  if (!hook_) return *this;
  result_line();
  return bitfield(v);
}

Journal &Journal::out_float(KtFloat v) {
  if (!hook_) return *this;
  result_line();
  return flt(v);
}

Journal &Journal::out_vector(const KtVector *v) {
  if (!hook_) return *this;
  result_line();
  return vector(v);
}

Journal &Journal::out_colour(const KtColour *v) {
  if (!hook_) return *this;
  result_line();
  return colour(v);
}

}  // namespace db
