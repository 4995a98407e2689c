// The API journal (see ki_journal.h).
//
// The settings are the process's: the control word, the journal file, the pointer
// prefix, the result counter, the header still to write and the remote-call
// nesting. What a call writes is its thread's: the line being built (at most 197
// characters before a continuation), the line set aside while a typed value's line is
// written, the framing state and the record of finished lines. A thread hands its
// record to the text hook whole, under the output lock: when its journalled call
// unlocks, or, outside a call, when a line ends. A typed value's line goes into the
// record before the call line it belongs to, even when that line has gone on over a
// continuation already. When the record cannot grow, what it holds and the line are
// handed on at once, in order: nothing is lost, only no longer kept together.

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "ki_hook_words.hpp"
#include "ki_support.hpp"
#include "ki_journal.h"
#include "kimemman.h"
#include "kisystem.h"
#include "ss_internal.h"

std::atomic<KtBitfield> ks_ss_journal_control{0};

namespace {

constexpr KtNat32 kLineRoom = 197;       // characters of a line before "\\\n"
constexpr KtNat32 kPieceSize = kLineRoom + 3;
constexpr KtNat32 kAppend = UINT32_MAX;  // finished lines go to the record's end
constexpr int kFloatDigits = 8;
constexpr int kDoubleDigits = 17;
constexpr KtStatus kNotItsKey = 16;

// Where a journalled call is in its frame.
enum ResultState : KtNat32 {
  kNoVariable = 1,   // locked without a result variable
  kWantsVariable,    // the call line will name one
  kNamed,            // the call line is open and names it
  kCallEnded,        // the call line ended: a pointer written now is the result
  kResultWritten,    // the result line ended: an output value may follow
};

// Property codes whose values the property writers lay out apart.
constexpr KtNat32 kPropAddresses[] = {0x402, 0x405};      // pointer-sized addresses
constexpr KtNat32 kPropFourFloats = 0x403;
constexpr KtNat32 kPropTwoFloats[] = {0x407, 0x408, 0x40A};
constexpr KtNat32 kPropNoValues = 0x40C;

struct Settings {
  std::atomic<bool> up{false};
  std::atomic<KtNat32> generation{0};  // a thread's state from an earlier start is stale
  std::atomic<FILE *> file{nullptr};
  std::atomic<bool> header_pending{false};
  std::atomic<const char *> prefix{""};
  std::atomic<KtNat32> counter{0};
  std::mutex output;  // one text reaches the hook at a time
  std::mutex remote;  // the remote-call nesting
  KtNat32 remote_depth = 0;
};
Settings g;

/* ---- texts in system memory ----------------------------------------------------------------- */

class Text {
 public:
  Text() = default;
  Text(const Text &) = delete;
  Text &operator=(const Text &) = delete;
  ~Text() { KiDeallocate(data_); }
  bool append(const char *s, KtNat32 n) { return insert(size_, s, n); }
  bool insert(KtNat32 at, const char *s, KtNat32 n) {
    if (!reserve(size_ + n + 1)) return false;
    std::memmove(data_ + at + n, data_ + at, size_ - at + 1);
    std::memcpy(data_ + at, s, n);
    size_ += n;
    return true;
  }
  const char *c_str() const { return data_ ? data_ : ""; }
  KtNat32 size() const { return size_; }
  void clear() {
    size_ = 0;
    if (data_) data_[0] = '\0';
  }

 private:
  bool reserve(KtNat32 n) {
    if (n <= capacity_) return true;
    KtNat32 c = capacity_ ? capacity_ : 256;
    while (c < n) c *= 2;
    auto *grown = static_cast<char *>(KiReallocate(data_, c));
    if (!grown) return false;
    if (!data_) grown[0] = '\0';
    data_ = grown;
    capacity_ = c;
    return true;
  }
  char *data_ = nullptr;
  KtNat32 size_ = 0;
  KtNat32 capacity_ = 0;
};

/* ---- output ---------------------------------------------------------------------------------------- */

thread_local bool t_emitting = false;  // inside the text hook: this thread journals nothing

void emit(const char *text) {
  if (!*text) return;
  std::lock_guard<std::mutex> hold(g.output);
  if (!g.up.load(std::memory_order_acquire) || !g.file.load(std::memory_order_acquire)) return;
  auto hook = ks_ss_hook_as<KtJournalTextFunc>(KI_CB_JOURNAL_TEXT);
  if (!hook) return;
  t_emitting = true;
  hook(text);
  t_emitting = false;
}

/* ---- lines --------------------------------------------------------------------------------------------- */

// The line being built and the record of finished ones. A collector (hold set) keeps
// every line until it is taken; otherwise each logical line is handed on when it ends.
class Lines {
 public:
  bool hold = false;

  bool empty() const { return length_ == 0; }

  // Starts a continuation when n more characters do not fit after what the line holds.
  void make_room(KtNat32 n) {
    if (length_ && length_ + n > kLineRoom) finish(true);
  }

  // Characters without a newline; they go on over continuations as far as they need.
  void put(const char *s, KtNat32 n) {
    while (n) {
      if (length_ == kLineRoom) finish(true);
      const KtNat32 take = std::min(n, kLineRoom - length_);
      std::memcpy(line_ + length_, s, take);
      length_ += take;
      s += take;
      n -= take;
    }
  }

  // A piece kept on one line when it fits on one.
  void piece(const char *s, KtNat32 n) {
    make_room(n);
    put(s, n);
  }

  // Text whose newlines end lines, added as it is.
  void raw(const char *s) {
    while (*s) {
      const char *nl = std::strchr(s, '\n');
      if (!nl) {
        piece(s, static_cast<KtNat32>(std::strlen(s)));
        return;
      }
      piece(s, static_cast<KtNat32>(nl - s));
      end_line();
      s = nl + 1;
    }
  }

  // The journal's text rule: a text ending in a newline is added as it is, any other
  // is followed by one blank.
  void text(const char *s) {
    const KtNat32 n = static_cast<KtNat32>(std::strlen(s));
    if (n == 0) return;
    const char *last = std::strrchr(s, '\n');
    const char *tail = s;
    if (last) {
      Text head;
      if (head.append(s, static_cast<KtNat32>(last - s + 1))) {
        raw(head.c_str());
      } else {  // no room for a copy: the lines one by one
        for (const char *at = s; at <= last;) {
          const char *nl = std::strchr(at, '\n');
          piece(at, static_cast<KtNat32>(nl - at));
          end_line();
          at = nl + 1;
        }
      }
      tail = last + 1;
    }
    const KtNat32 rest = static_cast<KtNat32>(std::strlen(tail));
    if (rest == 0) return;
    make_room(rest + 1);
    put(tail, rest);
    put(" ", 1);
  }

  void end_line() { finish(false); }

  // The open line goes aside while another is written; that one's lines go into the
  // record before the set-aside line. False when a line is aside already.
  bool set_aside() {
    if (aside_) return false;
    std::memcpy(aside_line_, line_, length_);
    aside_length_ = length_;
    length_ = 0;
    insert_at_ = line_start_;
    aside_ = true;
    return true;
  }
  void restore() {
    if (!aside_) return;
    if (length_) end_line();
    std::memcpy(line_, aside_line_, aside_length_);
    length_ = aside_length_;
    line_start_ = insert_at_;
    insert_at_ = kAppend;
    aside_ = false;
  }

  // Hands the finished lines on.
  void flush() {
    if (record_.size()) emit(record_.c_str());
    record_.clear();
    line_start_ = 0;
    if (insert_at_ != kAppend) insert_at_ = 0;
  }
  const char *collected() const { return record_.c_str(); }
  void reset() {
    record_.clear();
    length_ = aside_length_ = line_start_ = 0;
    insert_at_ = kAppend;
    aside_ = false;
  }

 private:
  void finish(bool continued) {
    char done[kPieceSize + 1];
    KtNat32 n = length_;
    std::memcpy(done, line_, n);
    if (continued) done[n++] = '\\';
    done[n++] = '\n';
    done[n] = '\0';
    length_ = 0;
    const bool kept = insert_at_ == kAppend ? record_.append(done, n) : record_.insert(insert_at_, done, n);
    if (!kept) {
      flush();
      emit(done);
      return;
    }
    if (insert_at_ != kAppend) {
      insert_at_ += n;
      return;
    }
    if (continued) return;
    line_start_ = record_.size();
    if (!hold) flush();
  }

  char line_[kLineRoom];
  KtNat32 length_ = 0;
  char aside_line_[kLineRoom];
  KtNat32 aside_length_ = 0;
  bool aside_ = false;
  Text record_;
  KtNat32 line_start_ = 0;  // where the open logical line begins in the record
  KtNat32 insert_at_ = kAppend;
};

/* ---- the calling thread's call ------------------------------------------------------------------------ */

struct Call {
  Lines lines;
  KtNat32 generation = 0;
  bool between = true;     // no call line is open
  bool assignment = false; // a pointer was written between calls
  bool locked = false;
  bool marked = false;     // the call is one a replay skips
  KtNat32 result = kNoVariable;
  KtNat32 variable = 0;
  const _data *output = nullptr;

  void reset() {
    lines.reset();
    lines.hold = false;
    between = true;
    assignment = locked = marked = false;
    result = kNoVariable;
    variable = 0;
    output = nullptr;
  }
};
thread_local Call t_call;

Call &call() {
  Call &c = t_call;
  const KtNat32 now = g.generation.load(std::memory_order_acquire);
  if (c.generation != now) {
    c.reset();
    c.generation = now;
  }
  return c;
}

bool on() {
  return g.up.load(std::memory_order_acquire) && (ks_ss_journal_control.load(std::memory_order_acquire) & KI_JOURNAL_ON) &&
         !t_emitting;
}
bool args_open() { return on() && !call().between; }

/* ---- names ---------------------------------------------------------------------------------------------- */

// A pointer's name: " %pP" reversed, "P", its hexadecimal digits backwards and "x0"
// (null is "P0x0").
KtNat32 pointer_name(const void *p, char *out) {
  char hex[2 * sizeof(std::uintptr_t) + 1];
  const int n = std::snprintf(hex, sizeof hex, "%jx", static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(p)));
  out[0] = 'P';
  for (int i = 0; i < n; ++i) out[1 + i] = hex[n - 1 - i];
  out[n + 1] = 'x';
  out[n + 2] = '0';
  out[n + 3] = '\0';
  return static_cast<KtNat32>(n + 3);
}

// The result variable "Z" and the number's digits in reverse order, as "Z<n> =".
void variable_text(KtNat32 number, const char *before, const char *after, char *out, size_t size) {
  char digits[12];
  const int n = std::snprintf(digits, sizeof digits, "%u", number);
  std::reverse(digits, digits + n);
  std::snprintf(out, size, "%sZ%s%s", before, digits, after);
}

void put_name(Lines &l, const void *p) {
  const char *prefix = g.prefix.load(std::memory_order_acquire);
  char name[2 * sizeof(std::uintptr_t) + 4];
  const KtNat32 n = pointer_name(p, name);
  const KtNat32 before = static_cast<KtNat32>(std::strlen(prefix));
  l.make_room(before + n + 1);
  l.put(prefix, before);
  l.put(name, n);
  l.put(" ", 1);
}

void textf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void textf(const char *format, ...) {
  char buffer[kPieceSize];
  va_list a;
  va_start(a, format);
  std::vsnprintf(buffer, sizeof buffer, format, a);
  va_end(a);
  call().lines.text(buffer);
}

/* ---- value texts ----------------------------------------------------------------------------------------- */

void float_text(KtFloat v) { textf("%.*g", kFloatDigits, static_cast<double>(v)); }
void double_text(KtDouble v) { textf("%.*g", kDoubleDigits, v); }

template <typename T, typename F> void bracketed(KtNat32 count, const T *values, F each) {
  Lines &l = call().lines;
  if (!values) {
    l.text("[]");
    return;
  }
  l.text("[");
  for (KtNat32 i = 0; i < count; ++i) each(values[i]);
  l.text("]");
}

void floats(const KtFloat *v, KtNat32 n, const char *null_text) {
  if (!v) {
    call().lines.text(null_text);
    return;
  }
  bracketed(n, v, float_text);
}

void doubles(const KtDouble *v, KtNat32 n) {
  if (!v) {
    call().lines.text("NULL");
    return;
  }
  bracketed(n, v, double_text);
}

// The escaped text between double quotes, kept on one line when it fits on one.
void string_text(const char *s) {
  Lines &l = call().lines;
  if (!s) {
    l.text("\"NULL\"");
    return;
  }
  auto escape = [](char c) -> const char * {
    switch (c) {
      case '\b': return "\\b";
      case '\t': return "\\t";
      case '\n': return "\\n";
      case '\v': return "\\v";
      case '\f': return "\\f";
      case '\r': return "\\r";
      case '"': return "\\\"";
      case '\\': return "\\\\";
      default: return nullptr;
    }
  };
  KtNat32 length = 3;  // the quotes and the blank
  for (const char *c = s; *c; ++c) length += escape(*c) ? 2 : 1;
  l.make_room(length);
  l.put("\"", 1);
  for (const char *c = s; *c; ++c) {
    if (const char *e = escape(*c)) l.put(e, 2);
    else l.put(c, 1);
  }
  l.put("\" ", 2);
}

// A pointer argument or result. Written between calls it makes the next call line an
// assignment; right after a call's line it is the call's result.
void pointer_text(const void *p) {
  Call &c = call();
  if (p) put_name(c.lines, p);
  else c.lines.text(c.result == kCallEnded ? "# NULL" : "NULL");
  if (c.between) c.assignment = true;
  if (c.result == kCallEnded) {
    char bound[24];
    variable_text(c.variable, "= ", "", bound, sizeof bound);
    c.lines.text(bound);
    KiJournalEnd();
  }
}

// The command that sets the replay's value variable, for the types that have one.
const char *setter_of(KtType type) {
  switch (type) {
    case KI_TYPE_INT32: return "KiDataSetInt32 ADV";
    case KI_TYPE_NAT32: return "KiDataSetNat32 ADV";
    case KI_TYPE_FLOAT: return "KiDataSetFloat ADV";
    case KI_TYPE_DOUBLE: return "KiDataSetDouble ADV";
    case KI_TYPE_ENUM: return "KiDataSetEnum ADV";
    case KI_TYPE_BOOLEAN: return "KiDataSetBoolean ADV";
    case KI_TYPE_COLOUR: return "KiDataSetColour ADV";
    case KI_TYPE_VECTOR: return "KiDataSetVector ADV";
    case KI_TYPE_POINT: return "KiDataSetPoint ADV";
    case KI_TYPE_STRING: return "KiDataSetString ADV";
    case KI_TYPE_STATUS: return "KiDataSetStatus ADV";
    case KI_TYPE_FUNC: return "# KiDataSetFunc ADV";
    case KI_TYPE_HPOINT: return "KiDataSetHPoint ADV";
    case KI_TYPE_BITFIELD: return "KiDataSetBitfield ADV";
    case KI_TYPE_DOUBLE_POINT: return "KiDataSetDoublePoint ADV";
    case KI_TYPE_DOUBLE_VECTOR: return "KiDataSetDoubleVector ADV";
    case KI_TYPE_BOUNDS: return "KiDataSetBounds ADV";
    case KI_TYPE_SHADER: return "KiDataSetShader ADV";
    default:
      if ((type >= KI_TYPE_POINTER && type <= KI_TYPE_POINT_PTR) || type == KI_TYPE_DATA_PTR)
        return "KiDataSetGenericPtr ADV";
      return nullptr;
  }
}

bool is_array_type(KtType type) { return type >= KI_TYPE_INT32_ARRAY && type <= KI_TYPE_ENUM_ARRAY; }

bool is_pointer_type(KtType type) {
  return (type >= KI_TYPE_POINTER && type <= KI_TYPE_POINT_PTR) || type == KI_TYPE_DATA_PTR;
}

void value_text(const _data &v) {
  const KtDataValue &x = v.value;
  switch (v.type) {
    case KI_TYPE_INT32: textf("%i", x.int32); break;
    case KI_TYPE_NAT32:
    case KI_TYPE_ENUM:
    case KI_TYPE_STATUS: textf("%u", x.nat32); break;
    case KI_TYPE_BITFIELD: textf("0x%08x", x.bits); break;
    case KI_TYPE_BOOLEAN: call().lines.text(x.boolean ? "TRUE" : "FALSE"); break;
    case KI_TYPE_FLOAT: float_text(x.flt); break;
    case KI_TYPE_DOUBLE: double_text(x.dbl); break;
    case KI_TYPE_STRING: string_text(x.string); break;
    case KI_TYPE_COLOUR:
    case KI_TYPE_VECTOR:
    case KI_TYPE_POINT: floats(x.floats, 3, "NULL"); break;
    case KI_TYPE_HPOINT: floats(x.floats, 4, "[]"); break;
    case KI_TYPE_BOUNDS: floats(x.floats, 6, "[]"); break;
    case KI_TYPE_DOUBLE_POINT:
    case KI_TYPE_DOUBLE_VECTOR: doubles(x.doubles, 3); break;
    case KI_TYPE_FUNC: KiJournalFuncPtr(x.func); break;
    default: pointer_text(x.ptr); break;
  }
}

void array_text(const _data &v) {
  const KtDataArray &a = v.value.array;
  switch (v.type) {
    case KI_TYPE_INT32_ARRAY: bracketed(a.count, static_cast<const KtInt32 *>(a.elements), [](KtInt32 e) { textf("%i", e); }); break;
    case KI_TYPE_FLOAT_ARRAY: bracketed(a.count, static_cast<const KtFloat *>(a.elements), float_text); break;
    case KI_TYPE_DOUBLE_ARRAY: bracketed(a.count, static_cast<const KtDouble *>(a.elements), double_text); break;
    default: bracketed(a.count, static_cast<const KtNat32 *>(a.elements), [](KtNat32 e) { textf("%u", e); }); break;
  }
}

// The line that sets the replay's value variable, written before the open call line.
void value_line(const _data &v) {
  Call &c = call();
  const bool aside = c.lines.set_aside();
  if (c.marked) c.lines.raw("# ");
  if (is_array_type(v.type)) {
    array_text(v);
  } else if (const char *setter = setter_of(v.type)) {
    // A setter that is a comment already stays one comment in a skipped call.
    if (c.marked && setter[0] == '#') setter += 2;
    c.lines.text(setter);
    value_text(v);
  } else {
    textf("%i", v.value.int32);
  }
  if (aside) c.lines.restore();
  else c.lines.end_line();
}

/* ---- header --------------------------------------------------------------------------------------------- */

const char *system_answer(KtNat32 query) {
  _data a = ki::data_none();
  if (KiEntrySystem(query, &a) || a.type != KI_TYPE_STRING || !a.value.string) return "";
  return a.value.string;
}

// The header of a new journal file: when and by what it was made, the modules, and
// the replay's value variable. The result counter starts again.
void write_header() {
  Lines h;
  h.hold = true;
  const time_t now = std::time(nullptr);
  char when[64] = "\n";
  ctime_r(&now, when);
  h.raw("# Journal file generated: ");
  h.raw(when);
  h.raw("# Kestrova version: ");
  h.raw(system_answer(KI_QUERY_BANNER));
  h.raw("\n");
  h.raw("# KI_CODE = ");
  h.raw(system_answer(KI_QUERY_BUILD_MACHINE));
  h.raw("\n");
  ks_ss_module_info_texts([](const char *text, void *lines) { static_cast<Lines *>(lines)->text(text); }, &h);
  h.raw("ADV = KiDataCreate\n\n");
  g.header_pending.store(false, std::memory_order_release);
  g.counter.store(0, std::memory_order_release);
  emit(h.collected());
}

void set_control(KtBitfield word) {
  const KtBitfield was = ks_ss_journal_control.exchange(word, std::memory_order_acq_rel);
  const bool switched_on = !(was & KI_JOURNAL_ON) && (word & KI_JOURNAL_ON);
  if (switched_on && g.header_pending.load(std::memory_order_acquire) && g.file.load(std::memory_order_acquire))
    write_header();
}

void set_file(FILE *file) {
  g.file.store(file, std::memory_order_release);
  if (!file) return;
  g.header_pending.store(true, std::memory_order_release);
  if (ks_ss_journal_control.load(std::memory_order_acquire) & KI_JOURNAL_ON) write_header();
}

KtNat32 lock(bool new_style) {
  if (!g.up.load(std::memory_order_acquire)) return 1;
  Call &c = call();
  if (!on() || c.locked) return 0;
  c.locked = true;
  c.lines.hold = true;
  c.between = true;
  c.assignment = false;
  c.marked = false;
  c.result = new_style ? kWantsVariable : kNoVariable;
  c.output = nullptr;
  return 1;
}

// The values of one element of a geometry property.
void element_values(KtNat32 code, const void *base, KtNat32 i) {
  if (std::find(std::begin(kPropAddresses), std::end(kPropAddresses), code) != std::end(kPropAddresses)) {
    put_name(call().lines, static_cast<void *const *>(base)[i]);
    return;
  }
  if (code == kPropNoValues) return;
  KtNat32 n = 3;
  if (code == kPropFourFloats) n = 4;
  else if (std::find(std::begin(kPropTwoFloats), std::end(kPropTwoFloats), code) != std::end(kPropTwoFloats)) n = 2;
  const auto *v = static_cast<const KtFloat *>(base) + static_cast<size_t>(i) * n;
  for (KtNat32 k = 0; k < n; ++k) float_text(v[k]);
}

using PropertyEnquire = KtStatus (*)(KtNat32, const char **, KtType *, KtNat32 *, KtNat32 *);

// The declaration and the values of a numeric property, as the replay builds them.
bool numeric_property(KtType type, KtNat32 count, const void *values) {
  static constexpr struct {
    KtType type;
    const char *name;
  } kDeclared[] = {{KI_TYPE_INT32, "KtInt32"}, {KI_TYPE_NAT32, "KtNat32"},   {KI_TYPE_FLOAT, "KtFloat"},
                   {KI_TYPE_DOUBLE, "KtDouble"}, {KI_TYPE_ENUM, "KtEnum"},   {KI_TYPE_INT16, "KtInt16"},
                   {KI_TYPE_NAT16, "KtNat16"}, {KI_TYPE_BITFIELD, "KtBitfield"}};
  const auto *row = std::find_if(std::begin(kDeclared), std::end(kDeclared), [type](const auto &r) { return r.type == type; });
  if (row == std::end(kDeclared)) return false;
  Lines &l = call().lines;
  textf("%s[%d]", row->name, static_cast<int>(count));
  put_name(l, values);
  l.end_line();
  put_name(l, values);
  l.text("=");
  switch (type) {
    case KI_TYPE_INT32: KiJournalInt32Array(count, static_cast<const KtInt32 *>(values)); break;
    case KI_TYPE_FLOAT: KiJournalFloatArray(count, static_cast<const KtFloat *>(values)); break;
    case KI_TYPE_DOUBLE: KiJournalDoubleArray(count, static_cast<const KtDouble *>(values)); break;
    case KI_TYPE_INT16: KiJournalInt16Array(count, static_cast<const KtInt16 *>(values)); break;
    case KI_TYPE_NAT16: KiJournalNat16Array(count, static_cast<const KtNat16 *>(values)); break;
    case KI_TYPE_BITFIELD: KiJournalBitfieldArray(count, static_cast<const KtBitfield *>(values)); break;
    default: KiJournalNat32Array(count, static_cast<const KtNat32 *>(values)); break;
  }
  l.end_line();
  return true;
}

}  // namespace

/* ---- module 1's journal layer -------------------------------------------------------------------------------- */

KtStatus ks_ss_journal_initialise(void) {
  ks_ss_journal_control.store(0, std::memory_order_release);
  g.file.store(nullptr, std::memory_order_release);
  g.header_pending.store(false, std::memory_order_release);
  g.prefix.store("", std::memory_order_release);
  g.counter.store(0, std::memory_order_release);
  {
    std::lock_guard<std::mutex> hold(g.remote);
    g.remote_depth = 0;
  }
  g.generation.fetch_add(1, std::memory_order_acq_rel);
  g.up.store(true, std::memory_order_release);
  return 0;
}

KtStatus ks_ss_journal_terminate(void) {
  g.up.store(false, std::memory_order_release);
  ks_ss_journal_control.store(0, std::memory_order_release);
  g.file.store(nullptr, std::memory_order_release);
  g.generation.fetch_add(1, std::memory_order_acq_rel);
  t_call.reset();
  return 0;
}

KtStatus ks_ss_journal_control_set(KtNat32 id, const _data *value) {
  if (!value) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CTL_JOURNAL_FILE: set_file(static_cast<FILE *>(value->value.ptr)); return 0;
    case KI_CTL_JOURNAL_CONTROL: set_control(value->value.bits); return 0;
    case KI_CTL_JOURNAL_PREFIX: g.prefix.store(value->value.string ? value->value.string : "", std::memory_order_release); return 0;
    default: return kNotItsKey;
  }
}

KtStatus ks_ss_journal_control_get(KtNat32 id, _data *answer) {
  if (!answer) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CTL_JOURNAL_FILE: return ki::answer(answer, ki::data_ptr(g.file.load(std::memory_order_acquire)));
    case KI_CTL_JOURNAL_CONTROL: return ki::answer(answer, ki::data_bits(ks_ss_journal_control.load(std::memory_order_acquire)));
    case KI_CTL_JOURNAL_PREFIX:
      return ki::answer(answer, ki::data_string(g.prefix.load(std::memory_order_acquire)));
    default: return kNotItsKey;
  }
}

/* ---- framing ------------------------------------------------------------------------------------------------------- */

KI_API KtNat32 KiJournalLockNewStyle(void) { return lock(true); }
KI_API KtNat32 KiJournalLock(void) { return lock(false); }

KI_API KtStatus KiJournalUnlock(void) {
  Call &c = call();
  if (!c.locked) return 0;
  c.locked = false;
  c.lines.hold = false;
  c.lines.flush();
  return 0;
}

KI_API KtStatus KsJournalFunction(const char *name) {
  Call &c = call();
  if (!on() || !c.between) return 0;
  if (!name) name = "";
  if (name[0] == '#') {
    c.lines.text("# ");
    name += name[1] == ' ' ? 2 : 1;
    c.marked = true;
  }
  c.between = false;
  if (c.result == kWantsVariable) {
    c.variable = g.counter.fetch_add(1, std::memory_order_acq_rel) + 1;
    char z[24];
    variable_text(c.variable, "", " =", z, sizeof z);
    c.lines.text(z);
    c.result = kNamed;
  } else if (c.assignment) {
    c.lines.text("=");
  }
  c.lines.text(name);
  return 0;
}

KI_API KtStatus KiJournalFunction(const char *name) { return KsJournalFunction(name); }

KI_API KtStatus KiJournalEnd(void) {
  if (!on()) return 0;
  Call &c = call();
  if (!c.lines.empty()) c.lines.end_line();
  c.between = true;
  switch (c.result) {
    case kNamed: c.result = kCallEnded; break;
    case kCallEnded: c.result = kResultWritten; break;
    case kResultWritten:
      if (const _data *out = c.output) {
        c.output = nullptr;
        if (is_pointer_type(out->type) && out->value.ptr) {
          pointer_text(out->value.ptr);
          c.lines.text("= KiDataGetGenericPtr ADV");
          KiJournalEnd();
        } else if (out->type == KI_TYPE_FUNC && out->value.func) {
          textf("P%p", reinterpret_cast<void *>(out->value.func));
          c.lines.text("= KiDataGetFunc ADV");
          KiJournalEnd();
        }
      }
      break;
    default: break;
  }
  return 0;
}

KI_API KtStatus KiJournalBeforeFunction(KtNat32 value) {
  call().between = value != 0;
  return 0;
}

KI_API KtStatus KiJournalText(const char *text) {
  if (on() && text) call().lines.text(text);
  return 0;
}

KI_API KtStatus KiJournalVariableDeclaration(const char *text, const void *pointer) {
  if (!on()) return 0;
  Lines &l = call().lines;
  if (text) l.text(text);
  put_name(l, pointer);
  l.end_line();
  return 0;
}

KI_API KtStatus KiRemoteProcedureCallLock(void) {
  std::lock_guard<std::mutex> hold(g.remote);
  ++g.remote_depth;
  set_control(0);
  return 0;
}

// The outermost unlock switches the journal on. An unlock without a lock changes
// nothing: the nesting cannot go below 0, or the next outermost unlock would never
// come and the journal would stay off for good.
KI_API KtStatus KiRemoteProcedureCallUnlock(void) {
  std::lock_guard<std::mutex> hold(g.remote);
  if (g.remote_depth == 0) return 0;
  if (--g.remote_depth == 0) set_control(KI_JOURNAL_ON);
  return 0;
}

KI_API KtStatus ks_default_journal_text(const char *text) {
  FILE *file = g.file.load(std::memory_order_acquire);
  if (!file || !text) return KI_STATUS_BAD_ARG;
  const bool written = std::fputs(text, file) >= 0;
  return std::fflush(file) == 0 && written ? 0 : KI_STATUS_FAIL;
}

/* ---- argument writers ------------------------------------------------------------------------------------------------ */

KI_API KtStatus KiJournalInt32(KtInt32 value) {
  if (args_open()) textf("%i", value);
  return 0;
}
KI_API KtStatus KiJournalInt16(KtInt16 value) { return KiJournalInt32(value); }
KI_API KtStatus KiJournalNat32(KtNat32 value) {
  if (args_open()) textf("%u", value);
  return 0;
}
KI_API KtStatus KiJournalNat16(KtNat16 value) { return KiJournalNat32(value); }
KI_API KtStatus KiJournalNat8(KtNat8 value) { return KiJournalNat32(value); }
KI_API KtStatus KiJournalEnum(KtEnum value) { return KiJournalNat32(value); }
KI_API KtStatus KiJournalStatus(KtStatus value) { return KiJournalNat32(value); }
KI_API KtStatus KiJournalBitfield(KtBitfield value) {
  if (args_open()) textf("0x%08x", value);
  return 0;
}
KI_API KtStatus KiJournalBoolean(KtBoolean value) {
  if (args_open()) call().lines.text(value ? "TRUE" : "FALSE");
  return 0;
}
KI_API KtStatus KiJournalFloat(KtFloat value) {
  if (args_open()) float_text(value);
  return 0;
}
KI_API KtStatus KiJournalDouble(KtDouble value) {
  if (args_open()) double_text(value);
  return 0;
}
KI_API KtStatus KiJournalString(const char *text) {
  if (args_open()) string_text(text);
  return 0;
}

KI_API KtStatus KiJournalGenericPtr(const void *pointer) {
  if (on()) pointer_text(pointer);
  return 0;
}
KI_API KtStatus KiJournalShader(const void *shader) { return KiJournalGenericPtr(shader); }

KI_API KtStatus KiJournalFuncPtr(KtFunc function) {
  if (!args_open()) return 0;
  if (function) textf("P%p", reinterpret_cast<void *>(function));
  else call().lines.text("NULL");
  return 0;
}

KI_API KtStatus KiJournalAddress(const void *address) {
  if (!args_open()) return 0;
  if (address)
    textf("%s0x%jx", g.prefix.load(std::memory_order_acquire),
          static_cast<std::uintmax_t>(reinterpret_cast<std::uintptr_t>(address)));
  else
    call().lines.text("NULL");
  return 0;
}

KI_API KtStatus KiJournalIntAddr(const void *address) {
  if (args_open()) textf("%p", address);
  return 0;
}

KI_API KtStatus KiJournalAddressOfGenericPtr(const void *pointer) {
  if (!args_open()) return 0;
  char name[2 * sizeof(std::uintptr_t) + 4];
  pointer_name(pointer, name);
  textf("%s&%s", g.prefix.load(std::memory_order_acquire), name);
  return 0;
}

KI_API KtStatus KiJournalVector(const KtVector *v) {
  if (args_open()) floats(v ? &v->x : nullptr, 3, "NULL");
  return 0;
}
KI_API KtStatus KiJournalPoint(const KtPoint *p) {
  if (args_open()) floats(p ? &p->x : nullptr, 3, "NULL");
  return 0;
}
KI_API KtStatus KiJournalColour(const KtColour *c) {
  if (args_open()) floats(c ? &c->r : nullptr, 3, "NULL");
  return 0;
}
KI_API KtStatus KiJournalHPoint(const KtHPoint *p) {
  if (args_open()) floats(p ? &p->x : nullptr, 4, "[]");
  return 0;
}
KI_API KtStatus KiJournalDoubleVector(const KtDoubleVector *v) {
  if (args_open()) doubles(v ? &v->x : nullptr, 3);
  return 0;
}
KI_API KtStatus KiJournalDoublePoint(const KtDoublePoint *p) {
  if (args_open()) doubles(p ? &p->x : nullptr, 3);
  return 0;
}
KI_API KtStatus KiJournalDoubleHPoint(const KtDoubleHPoint *p) {
  if (args_open()) doubles(p ? &p->x : nullptr, 4);
  return 0;
}
KI_API KtStatus KiJournalMatrix(const KtDouble *matrix) {
  if (args_open()) doubles(matrix, 16);
  return 0;
}
KI_API KtStatus KiJournalBounds(const KtFloat *bounds) {
  if (args_open()) floats(bounds, 6, "[]");
  return 0;
}

KI_API KtStatus KiJournalFloatArray(KtNat32 count, const KtFloat *values) {
  if (args_open()) bracketed(count, values, float_text);
  return 0;
}
KI_API KtStatus KiJournalDoubleArray(KtNat32 count, const KtDouble *values) {
  if (args_open()) bracketed(count, values, double_text);
  return 0;
}
KI_API KtStatus KiJournalInt32Array(KtNat32 count, const KtInt32 *values) {
  if (args_open()) bracketed(count, values, [](KtInt32 v) { textf("%i", v); });
  return 0;
}
KI_API KtStatus KiJournalNat32Array(KtNat32 count, const KtNat32 *values) {
  if (args_open()) bracketed(count, values, [](KtNat32 v) { textf("%u", v); });
  return 0;
}
KI_API KtStatus KiJournalInt16Array(KtNat32 count, const KtInt16 *values) {
  if (args_open()) bracketed(count, values, [](KtInt16 v) { textf("%i", v); });
  return 0;
}
KI_API KtStatus KiJournalNat16Array(KtNat32 count, const KtNat16 *values) {
  if (args_open()) bracketed(count, values, [](KtNat16 v) { textf("%u", v); });
  return 0;
}
KI_API KtStatus KiJournalNat8Array(KtNat32 count, const KtNat8 *values) {
  if (args_open()) bracketed(count, values, [](KtNat8 v) { textf("%u", v); });
  return 0;
}
KI_API KtStatus KiJournalBitfieldArray(KtNat32 count, const KtBitfield *values) {
  if (args_open()) bracketed(count, values, [](KtBitfield v) { textf("0x%08x", v); });
  return 0;
}
KI_API KtStatus KiJournalGenericPtrArray(KtNat32 count, void *const *values) {
  if (args_open()) bracketed(count, values, [](void *v) { pointer_text(v); });
  return 0;
}

KI_API KtStatus KiJournalDataPtr(const _data *value) {
  if (!args_open()) return 0;
  if (!value) {
    call().lines.text("NULL");
    return 0;
  }
  value_line(*value);
  call().lines.text("ADV");
  return 0;
}

KI_API KtStatus KiJournalDataPtrForOutput(const _data *value) {
  if (!args_open()) return 0;
  Call &c = call();
  if (!value) {
    c.lines.text("NULL");
    return 0;
  }
  c.lines.text("ADV");
  c.output = value;
  return KiJournalEnd();
}

KI_API KtStatus KiJournalBitfieldPtr(const KtBitfield *) { return 0; }
KI_API KtStatus KiJournalBooleanPtr(const KtBoolean *) { return 0; }
KI_API KtStatus KiJournalDoublePtr(const KtDouble *) { return 0; }
KI_API KtStatus KiJournalDoubleArrayPtr(const KtDouble *) { return 0; }
KI_API KtStatus KiJournalEnumPtr(const KtEnum *) { return 0; }
KI_API KtStatus KiJournalFloatPtr(const KtFloat *) { return 0; }
KI_API KtStatus KiJournalInt16Ptr(const KtInt16 *) { return 0; }
KI_API KtStatus KiJournalInt32Ptr(const KtInt32 *) { return 0; }
KI_API KtStatus KiJournalMatrixPtr(const KtDouble *) { return 0; }
KI_API KtStatus KiJournalNat8Ptr(const KtNat8 *) { return 0; }
KI_API KtStatus KiJournalNat16Ptr(const KtNat16 *) { return 0; }
KI_API KtStatus KiJournalNat32Ptr(const KtNat32 *) { return 0; }
KI_API KtStatus KiJournalStringPtr(const char *const *) { return 0; }

/* ---- geometry property values ------------------------------------------------------------------------------------------ */

// The values become a record the replay declares and fills, handed over through "ADV".
KI_API KtStatus KiJournalPropertyData(KtNat32 code, const _data *value) {
  if (!args_open()) return 0;
  Call &c = call();
  auto describe = reinterpret_cast<PropertyEnquire>(ks_ss_neighbours().geometry_journal);
  const char *name = nullptr;
  KtType type = 0;
  KtNat32 count = 0, size = 0;
  if (!value || !value->value.ptr || !describe || describe(code, &name, &type, &count, &size)) {
    c.lines.text("NULL");
    return 0;
  }
  const void *values = value->value.ptr;
  const bool aside = c.lines.set_aside();
  if (!numeric_property(type, count, values) && type == KI_TYPE_POINTER) {
    c.lines.raw("# WARNING --- The following may point to application data\n");
    c.lines.raw("# which cannot be resolved by the command interpreter.\n");
    c.lines.text("KtGenericPtr");
    put_name(c.lines, values);
    c.lines.end_line();
    put_name(c.lines, values);
    c.lines.text("=");
    put_name(c.lines, *static_cast<void *const *>(values));
    c.lines.end_line();
  }
  c.lines.text("KiDataSetGenericPtr ADV 0\nKiDataSetGenericPtr ADV");
  put_name(c.lines, values);
  if (aside) c.lines.restore();
  else c.lines.end_line();
  c.lines.text("ADV");
  return 0;
}

KI_API KtStatus KiJournalPropValues(KtNat32 count, KtNat32 code, const _data *value) {
  if (!args_open() || !value || !value->value.ptr) return 0;
  for (KtNat32 i = 0; i < count; ++i) element_values(code, value->value.ptr, i);
  return 0;
}

KI_API KtStatus KiJournalPropValuesArray(KtNat32 count, KtNat32 per_record, const KtNat32 *codes,
                                         const _data *values) {
  if (!args_open() || !codes || !values) return 0;
  Lines &l = call().lines;
  for (KtNat32 r = 0; r < count; ++r) {
    l.text("[");
    if (values[r].value.ptr)
      for (KtNat32 i = 0; i < per_record; ++i) element_values(codes[r], values[r].value.ptr, i);
    l.text("]");
  }
  return 0;
}
