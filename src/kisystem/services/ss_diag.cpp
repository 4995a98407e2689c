// The system status word, the diagnostic recorder (KiDiagnosticBegin .. End), the
// standard text of a diagnostic with its message file, the default output and where
// it writes, and the diagnostics controls of module 1.
//
// Threading: each thread records its diagnostics in its own small stack of records,
// so a diagnostic raised while another is being built or emitted on the same thread
// nests without touching the outer one. Emission, the message file with its line
// buffer and the output file are used under the recursive diagnostic lock, so every
// text reaches the output whole. The status word is only ever ORed, atomically.

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kimemman.h"
#include "ki_support.hpp"
#include "ss_internal.h"

namespace {

using KtTextOutputFunc = KtStatus (*)(const char *text);

constexpr KtNat32 kDriverTextOutput = 0x1A0017u;  // image driver's text output call-back
constexpr KtNat32 kLineSize = 512;   // one message-file line read, with its NUL
constexpr KtNat32 kTextSize = 512;   // one formatted text of the default output, with its NUL
constexpr size_t kStringPart = 508;  // characters of a text argument per quoted part
constexpr unsigned kNesting = 8;     // diagnostics open at once on one thread
constexpr int kMaxWidth = 1 << 16;   // widths beyond any buffer are clamped (they never fit)
constexpr KtNat32 kTestedMessages[] = {1, 2, 3, 5};
constexpr size_t kTestedCount = sizeof kTestedMessages / sizeof kTestedMessages[0];

// ---- system status word ------------------------------------------------------------------

KtStatus g_status_word = 0;

// ---- diagnostics state ---------------------------------------------------------------------

std::atomic<KtThreadLockRecursive> g_lock{nullptr};
std::atomic<KtNat32> g_mask{0xFFFFFFFFu};
std::atomic<FILE *> g_output_file{nullptr};
std::atomic<KtTextOutputFunc> g_text_output{nullptr};

// The message file and what was read from it; used only under the diagnostic lock.
struct MessageFile {
  FILE *file = nullptr;
  bool reload = false;  // set by control 0x10001: test the file at the next format
  bool usable = false;  // the file holds messages 1, 2, 3 and 5
  char *line = nullptr; // kLineSize bytes, made by ks_ss_diag_initialise
  char *texts[kTestedCount] = {};
};
MessageFile g_messages;

// Holds the recursive diagnostic lock for a scope (no lock before the variables exist).
class DiagLock {
 public:
  DiagLock() : lock_(g_lock.load(std::memory_order_acquire)) {
    if (lock_) {
      KtStatus s = 0;
      KiThreadLockRecursive(lock_, &s);
    }
  }
  ~DiagLock() {
    if (lock_) {
      KtStatus s = 0;
      KiThreadUnlockRecursive(lock_, &s);
    }
  }
  DiagLock(const DiagLock &) = delete;
  DiagLock &operator=(const DiagLock &) = delete;

 private:
  KtThreadLockRecursive lock_;
};

// ---- per-thread diagnostic records -----------------------------------------------------------

struct Record {
  KtStatus status;
  KtNat32 number;
  KtNat32 module;
  KtNat32 count;
  KtDiagnosticArg args[KI_DIAGNOSTIC_MAX_ARGS];
};

// Plain data: zero-initialised per thread without any construction on first use.
struct RecordStack {
  Record records[kNesting];
  KtNat32 depth;  // diagnostics open; those beyond kNesting are counted but not recorded
};
thread_local RecordStack t_records;

Record *open_record() {
  KtNat32 d = t_records.depth;
  return d > 0 && d <= kNesting ? &t_records.records[d - 1] : nullptr;
}

KtDiagnosticArg *next_arg(KtType type) {
  Record *r = open_record();
  if (!r || r->count >= KI_DIAGNOSTIC_MAX_ARGS) return nullptr;
  KtDiagnosticArg *a = &r->args[r->count++];
  std::memset(a, 0, sizeof *a);
  a->type = type;
  return a;
}

// ---- bounded text writer -------------------------------------------------------------------
// Every write is tested against the buffer, one byte kept for the NUL; the first write
// that does not fit marks the text cut and nothing more is written.

class TextWriter {
 public:
  TextWriter(char *buffer, KtNat32 size) : buf_(buffer), cap_(size - 1) { buf_[0] = '\0'; }

  bool cut() const { return cut_; }

  bool put(const char *s, size_t n) {
    if (cut_) return false;
    if (n > cap_ - pos_) return refuse();
    std::memcpy(buf_ + pos_, s, n);
    pos_ += n;
    return true;
  }
  bool put(const char *s) { return put(s, std::strlen(s)); }
  bool put(char c) { return put(&c, 1); }

  bool format(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (cut_) return false;
    size_t room = cap_ - pos_;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf_ + pos_, room + 1, fmt, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) > room) return refuse();
    pos_ += static_cast<size_t>(n);
    return true;
  }

  // A text argument of the standard text: a blank and the characters in quotes.
  bool quoted(const char *s, size_t n) {
    if (cut_) return false;
    if (n + 3 > cap_ - pos_) return refuse();
    buf_[pos_++] = ' ';
    buf_[pos_++] = '"';
    std::memcpy(buf_ + pos_, s, n);
    pos_ += n;
    buf_[pos_++] = '"';
    return true;
  }

  // After a cut message text: a newline still ends it when one byte is free.
  void newline_if_room() {
    if (pos_ < cap_) buf_[pos_++] = '\n';
  }

  KtStatus finish() {
    buf_[pos_] = '\0';
    return cut_ ? KI_STATUS_FAIL : 0;
  }

 private:
  bool refuse() {
    buf_[pos_] = '\0';  // a partial vsnprintf is dropped
    cut_ = true;
    return false;
  }

  char *buf_;
  size_t cap_;
  size_t pos_ = 0;
  bool cut_ = false;
};

// ---- message file ----------------------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads the message file from its start for message k. Answers its text (in the line
// buffer, valid until the next read) or null. A line's number matches only as a whole:
// leading zeros are ignored and the digits must end at white space or the line's end.
const char *find_message(KtNat32 k) {
  FILE *f = g_messages.file;
  char *line = g_messages.line;
  if (!f || !line) return nullptr;
  char wanted[16];
  int wanted_len = std::snprintf(wanted, sizeof wanted, "%u", k);
  std::rewind(f);
  while (std::fgets(line, static_cast<int>(kLineSize), f)) {
    const char *digits = line;
    const char *p = line;
    while (is_digit(*p)) ++p;
    if (p == digits || (*p != '\0' && !is_space(*p))) continue;
    while (digits < p - 1 && *digits == '0') ++digits;
    if (p - digits != wanted_len || std::memcmp(digits, wanted, static_cast<size_t>(wanted_len)) != 0)
      continue;
    while (*p == ' ' || *p == '\t') ++p;
    return p;
  }
  return nullptr;
}

void free_texts() {
  for (char *&t : g_messages.texts) {
    if (t) KiDeallocate(t);
    t = nullptr;
  }
}

// The check made after control 0x10001 was set: the file is used only when it holds
// messages 1, 2, 3 and 5, whose texts are kept.
void check_message_file() {
  g_messages.reload = false;
  g_messages.usable = false;
  free_texts();
  if (!g_messages.file || !g_messages.line) return;
  for (size_t i = 0; i < kTestedCount; ++i) {
    const char *text = find_message(kTestedMessages[i]);
    if (!text) return;
    size_t n = std::strlen(text);
    auto *copy = static_cast<char *>(KiAllocate(static_cast<KtNat32>(n + 1)));
    if (!copy) return;
    std::memcpy(copy, text, n + 1);
    g_messages.texts[i] = copy;
  }
  g_messages.usable = true;
}

// ---- formatting ------------------------------------------------------------------------------

const void *arg_pointer(const KtDiagnosticArg &a) {
  if (a.type == KI_TYPE_STRING || a.type == KI_TYPE_POINTER) return a.value.ptr;
  return reinterpret_cast<const void *>(static_cast<uintptr_t>(a.value.nat32));
}

// The value of a %f or %g argument: a double as it is; any other argument's word read as
// the 4-byte float it holds (callers hand floats over as KtNat32 words).
double arg_real(const KtDiagnosticArg &a) {
  if (a.type == KI_TYPE_DOUBLE) return a.value.dbl;
  float f;
  std::memcpy(&f, &a.value.nat32, sizeof f);
  return f;
}

void placeholder(TextWriter &w, char conversion, bool zero, int width, const KtDiagnosticArg &a) {
  switch (conversion) {
    case 'd':
      zero ? w.format("%0*d", width, a.value.int32) : w.format("%*d", width, a.value.int32);
      break;
    case 'u':
      zero ? w.format("%0*u", width, a.value.nat32) : w.format("%*u", width, a.value.nat32);
      break;
    case 'x':
      zero ? w.format("%0*x", width, a.value.nat32) : w.format("%*x", width, a.value.nat32);
      break;
    case 'f':
      w.format("%.6g", arg_real(a));
      break;
    case 'g':
      // A 4-byte float holds no more than its six digits.
      w.format(a.type == KI_TYPE_DOUBLE ? "%.15g" : "%.6g", arg_real(a));
      break;
    case 'p':
      w.format("%p", arg_pointer(a));
      break;
    case 's': {
      const char *text = "?";
      if (a.type == KI_TYPE_STRING) text = a.value.string ? a.value.string : "<null string>";
      w.format("%-*s", width, text);
      break;
    }
    default:
      break;
  }
}

bool takes_argument(char conversion) {
  return conversion && std::strchr("duxfgps", conversion) != nullptr;
}

// "%04u: " and the message text with its placeholders and escapes.
void message_text(TextWriter &w, KtNat32 number, const char *text, KtNat32 count,
                  const KtDiagnosticArg *args) {
  w.format("%04u: ", number);
  KtNat32 next = 0;
  const char *p = text;
  while (*p && !w.cut()) {
    char c = *p++;
    if (c == '%') {
      if (next >= count) {  // no argument left: "?" and the next character dropped
        w.put('?');
        if (*p) ++p;
        continue;
      }
      bool zero = false;
      if (*p == '0') {
        zero = true;
        ++p;
      }
      int width = 0;
      while (is_digit(*p)) {
        width = width * 10 + (*p - '0');
        if (width > kMaxWidth) width = kMaxWidth;
        ++p;
      }
      char conversion = *p;
      if (conversion) ++p;
      if (takes_argument(conversion)) placeholder(w, conversion, zero, width, args[next++]);
      continue;
    }
    if (c == '\\') {
      char e = *p;
      if (!e) break;  // a backslash at the very end ends the text
      ++p;
      switch (e) {
        case '"': case '\'': case '?': case '\\': w.put(e); break;
        case 'b': w.put('\b'); break;
        case 'f': w.put('\f'); break;
        case 'n': w.put('\n'); break;
        case 'r': w.put('\r'); break;
        case 't': w.put('\t'); break;
        case 'v': w.put('\v'); break;
        default: break;  // both dropped
      }
      continue;
    }
    w.put(c);
  }
  if (w.cut()) w.newline_if_room();
}

const char *severity_word(KtStatus status) {
  if (status & KI_STATUS_ERROR) return "ERROR: ";
  if (status & KI_STATUS_WARNING) return "WARNING: ";
  if (status & KI_STATUS_INFO) return "INFO: ";
  if (status & KI_STATUS_DEBUG) return "DEBUG: ";
  return "<UNKNOWN>: ";
}

// Severity, module, code and the arguments by type; stops at the first part that does
// not fit.
void standard_text(TextWriter &w, KtStatus status, KtNat32 number, KtNat32 module, KtNat32 count,
                   const KtDiagnosticArg *args) {
  if (!w.put(severity_word(status))) return;
  if (!w.format(" Module %d", static_cast<int>(module))) return;
  if (!w.format(", diagnostic code %d", static_cast<int>(number))) return;
  if (count == 0) {
    w.put("\n");
    return;
  }
  if (!w.put(" [")) return;
  for (KtNat32 i = 0; i < count; ++i) {
    const KtDiagnosticArg &a = args[i];
    bool ok = true;
    switch (a.type) {
      case KI_TYPE_INT32: ok = w.format(" %d", a.value.int32); break;
      case KI_TYPE_NAT32: ok = w.format(" %u", a.value.nat32); break;
      case KI_TYPE_DOUBLE: ok = w.format(" %.15g", a.value.dbl); break;
      case KI_TYPE_POINTER: ok = w.format(" %p", a.value.ptr); break;
      case KI_TYPE_STRING: {
        const char *s = a.value.string ? a.value.string : "<null string>";
        size_t n = std::strlen(s);
        size_t parts = n / kStringPart + 1;
        for (size_t k = 0; k < parts && ok; ++k) {
          size_t from = k * kStringPart;
          size_t len = n - from < kStringPart ? n - from : kStringPart;
          ok = w.quoted(s + from, len);
        }
        break;
      }
      default: ok = w.put(" ?"); break;
    }
    if (!ok) return;
  }
  w.put(" ]\n");
}

// ---- text output -----------------------------------------------------------------------------

// Writes to the output file when one is set; else hands over to the image driver's text
// output once it is answered; else the standard error stream.
KtStatus file_writer(const char *text) {
  if (FILE *f = g_output_file.load(std::memory_order_acquire)) {
    int r = std::fputs(text, f);
    int fl = std::fflush(f);
    return r < 0 || fl != 0 ? KI_STATUS_FAIL : 0;
  }
  if (auto driver = reinterpret_cast<KtTextOutputFunc>(KiCallBackGet(kDriverTextOutput))) {
    g_text_output.store(driver, std::memory_order_release);
    return driver(text);
  }
  std::fprintf(stderr, "*%s", text);
  return 0;
}

}  // namespace

// ---- status word -------------------------------------------------------------------------------

KtStatus *ks_ss_status_word(void) { return &g_status_word; }

KtStatus ks_ss_status_word_reset(void) {
  __atomic_store_n(&g_status_word, 0u, __ATOMIC_RELEASE);
  return 0;
}

KI_API void KsSystemStatusOr(KtStatus bits) {
  __atomic_fetch_or(&g_status_word, bits, __ATOMIC_ACQ_REL);
}

KI_API KtStatus KsSystemStatusGet(void) { return __atomic_load_n(&g_status_word, __ATOMIC_ACQUIRE); }

// ---- lifecycle ---------------------------------------------------------------------------------

KtStatus ks_ss_diag_vars_create(void) {
  if (g_lock.load(std::memory_order_acquire)) return 0;
  KtThreadLockRecursive lock = KiThreadLockRecursiveCreate();
  if (!lock) return KI_STATUS_NO_MEMORY;
  g_lock.store(lock, std::memory_order_release);
  return 0;
}

KtStatus ks_ss_diag_vars_destroy(void) {
  KtThreadLockRecursive lock = g_lock.exchange(nullptr, std::memory_order_acq_rel);
  return lock ? KiThreadLockRecursiveDestroy(lock) : 0;
}

KtStatus ks_ss_diag_initialise(void) {
  {
    DiagLock held;
    free_texts();
    if (!g_messages.line) g_messages.line = static_cast<char *>(KiAllocate(kLineSize));
    if (!g_messages.line) return KI_STATUS_FATAL_MEMORY;
    g_messages.file = nullptr;
    g_messages.reload = false;
    g_messages.usable = false;
    g_output_file.store(nullptr, std::memory_order_release);
    g_mask.store(0xFFFFFFFFu, std::memory_order_relaxed);
  }
  return ks_ss_diag_choose_output();
}

KtStatus ks_ss_diag_terminate(void) {
  DiagLock held;
  free_texts();
  if (g_messages.line) KiDeallocate(g_messages.line);
  g_messages.line = nullptr;
  g_messages.file = nullptr;
  g_messages.reload = false;
  g_messages.usable = false;
  g_output_file.store(nullptr, std::memory_order_release);
  g_text_output.store(nullptr, std::memory_order_release);
  return 0;
}

KtStatus ks_ss_diag_choose_output(void) {
  KtTextOutputFunc out = file_writer;
  if (!g_output_file.load(std::memory_order_acquire)) {
    if (auto driver = reinterpret_cast<KtTextOutputFunc>(KiCallBackGet(kDriverTextOutput))) out = driver;
  }
  g_text_output.store(out, std::memory_order_release);
  return 0;
}

// ---- controls 0x10001-0x10003 ------------------------------------------------------------------
// The set writes the value word as it is: KiControlSet has already checked its type.

KtStatus ks_ss_diag_control_set(KtNat32 id, _data *value) {
  if (!value) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CTL_MESSAGE_FILE: {
      DiagLock held;
      g_messages.file = static_cast<FILE *>(value->value.ptr);
      g_messages.reload = true;
      return 0;
    }
    case KI_CTL_DIAGNOSTIC_FILE: {
      DiagLock held;  // no text is half-written to the old file once this returns
      g_output_file.store(static_cast<FILE *>(value->value.ptr), std::memory_order_release);
      return ks_ss_diag_choose_output();
    }
    case KI_CTL_SEVERITY_MASK:
      g_mask.store(value->value.nat32, std::memory_order_relaxed);
      return 0;
    default:
      return KI_STATUS_BAD_ARG;
  }
}

KtStatus ks_ss_diag_control_get(KtNat32 id, _data *answer) {
  if (!answer) return KI_STATUS_BAD_ARG;
  switch (id) {
    case KI_CTL_MESSAGE_FILE: {
      DiagLock held;
      return ki::answer(answer, ki::data_ptr(g_messages.file));
    }
    case KI_CTL_DIAGNOSTIC_FILE:
      return ki::answer(answer, ki::data_ptr(g_output_file.load(std::memory_order_acquire)));
    case KI_CTL_SEVERITY_MASK:
      return ki::answer(answer, ki::data_nat32(g_mask.load(std::memory_order_relaxed)));
    default:
      return KI_STATUS_BAD_ARG;
  }
}

// ---- recording -----------------------------------------------------------------------------------

KI_API KtStatus KiDiagnosticBegin(KtStatus status, KtNat32 number, KtNat32 module) {
  ++t_records.depth;
  if (Record *r = open_record()) {
    r->status = status;
    r->number = number;
    r->module = module;
    r->count = 0;
  }
  return 0;
}

KI_API KtStatus KiDiagnosticInt32(KtInt32 value) {
  if (KtDiagnosticArg *a = next_arg(KI_TYPE_INT32)) a->value.int32 = value;
  return 0;
}

KI_API KtStatus KiDiagnosticNat32(KtNat32 value) {
  if (KtDiagnosticArg *a = next_arg(KI_TYPE_NAT32)) a->value.nat32 = value;
  return 0;
}

KI_API KtStatus KiDiagnosticDouble(KtDouble value) {
  if (KtDiagnosticArg *a = next_arg(KI_TYPE_DOUBLE)) a->value.dbl = value;
  return 0;
}

KI_API KtStatus KiDiagnosticString(const char *text) {
  if (!text) return 0;
  if (KtDiagnosticArg *a = next_arg(KI_TYPE_STRING)) a->value.string = text;
  return 0;
}

KI_API KtStatus KiDiagnosticGenericPtr(const void *pointer) {
  if (KtDiagnosticArg *a = next_arg(KI_TYPE_POINTER)) a->value.ptr = pointer;
  return 0;
}

KI_API KtStatus KiDiagnosticEnd(void) {
  if (t_records.depth == 0) return 0;
  if (const Record *r = open_record()) {
    if (auto output = ks_ss_hook_as<KtDiagnosticOutputFunc>(KI_CB_DIAGNOSTIC_OUTPUT)) {
      DiagLock held;  // one diagnostic is emitted whole before another thread's
      output(r->status, r->number, r->module, r->count, r->args);
    }
  }
  --t_records.depth;
  return 0;
}

// ---- standard text and default output -------------------------------------------------------------

KI_API KtStatus KsDiagnosticFormat(char *buffer, KtNat32 size, KtStatus status, KtNat32 number,
                                   KtNat32 module, KtNat32 count, const KtDiagnosticArg *args) {
  if (!buffer || size == 0) return KI_STATUS_BAD_ARG;
  buffer[0] = '\0';
  if ((status & g_mask.load(std::memory_order_relaxed)) == 0) return 0;
  if (!args) count = 0;
  if (count > KI_DIAGNOSTIC_MAX_ARGS) count = KI_DIAGNOSTIC_MAX_ARGS;
  TextWriter w(buffer, size);
  {
    DiagLock held;
    if (g_messages.reload) check_message_file();
    if (g_messages.usable) {
      if (const char *text = find_message(number)) {
        message_text(w, number, text, count, args);
        return w.finish();
      }
      w.format("<UNKNOWN CODE[%d]> ", static_cast<int>(number));
    }
  }
  standard_text(w, status, number, module, count, args);
  return w.finish();
}

KI_INNER KtStatus ks_default_diagnostic(KtStatus status, KtNat32 number, KtNat32 module, KtNat32 count,
                                      const KtDiagnosticArg *args) {
  char text[kTextSize];  // per call: nested diagnostics never share it
  DiagLock held;
  KtStatus s = KsDiagnosticFormat(text, sizeof text, status, number, module, count, args);
  if (text[0] == '\0') return s;
  KtTextOutputFunc out = g_text_output.load(std::memory_order_acquire);
  if (!out) return s;
  return s | out(text);
}

// ---- assert and alignment ---------------------------------------------------------------------------

KI_API KtStatus KiAssert(const char *file, KtInt32 line) {
  KiDiagnosticBegin(KI_STATUS_DEBUG, 100, KI_MODULE_SYSTEM);
  KiDiagnosticString(file);
  KiDiagnosticInt32(line);
  KiDiagnosticEnd();
  return KI_STATUS_DEBUG;
}

KI_API KtNat32 KiAlignmentGet(void) { return static_cast<KtNat32>(alignof(_data)); }
