// The API journal as the shader database's public wrappers write it: one record per
// journalled call, built in memory and handed whole to the kernel's journal text hook
// (call-back 0x10001), so records of calls made at once on several threads never
// interleave and no text is cut to fit a buffer.
//
// A record is the value lines of its typed arguments ("KiDataSetFloat ADV 0.5"), the
// call line ("Z1 = KiShaderSetArg P...x0 "name" ADV") and the result line: a pointer
// result is bound to the call's result variable ("P...x0 = Z1"), any other result and
// the outputs are written as a comment ("# 0"). Calls that a replay must skip are
// named with a leading "# ", which then begins every line of their record.
//
// The journal is on while a text hook is installed. Calls made inside a journalled call
// on the same thread are not journalled; calls by call-back id never reach a wrapper.
#ifndef KI_DB_JOURNAL_HPP
#define KI_DB_JOURNAL_HPP

#include "ki_hook_words.hpp"
#include "ki_kernel.h"

namespace db {

// A growable text of system memory; an allocation failure marks it failed and the
// record is dropped (journalling never affects the call).
class JournalText {
 public:
  JournalText() = default;
  JournalText(const JournalText &) = delete;
  JournalText &operator=(const JournalText &) = delete;
  ~JournalText() {
    if (data_) release();
  }
  void add(const char *text, KtNat32 length);
  void add(const char *text);
  void addf(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void add_char(char c) { add(&c, 1); }
  const char *text() const { return data_ ? data_ : ""; }
  KtNat32 length() const { return length_; }
  bool failed() const { return failed_; }

 private:
  void release();
  char *data_ = nullptr;
  KtNat32 length_ = 0;
  KtNat32 capacity_ = 0;
  bool failed_ = false;
};

class Journal {
 public:
  // Opens the record of a call when the journal is on; a name beginning with "# "
  // marks a call to be skipped by a replay.
  // With the journal off this is the hook's load and nothing else: the texts of a
  // record are made only when one is written.
  explicit Journal(const char *name) {
    auto hook = reinterpret_cast<KtJournalTextFunc>(KiCallBackGet(KI_CB_JOURNAL_TEXT));
    if (__builtin_expect(hook != nullptr, 0)) open(hook, name);
  }
  Journal(const Journal &) = delete;
  Journal &operator=(const Journal &) = delete;
  // True while no text hook is installed: a wrapper on a hot path then calls its
  // inner form straight away (a tail call, no record on its frame).
  static bool off() {
    return __builtin_expect(ki::system_hook<KI_CB_JOURNAL_TEXT>() == nullptr, 1);
  }
  // Writes the record (when on) and ends the journalled call.
  ~Journal() {
    if (__builtin_expect(hook_ != nullptr, 0)) close();
  }
  explicit operator bool() const { return hook_ != nullptr; }

  // ---- arguments of the call line ----
  Journal &int32(KtInt32 v);
  Journal &nat32(KtNat32 v);
  Journal &enumeration(KtNat32 v) { return nat32(v); }
  Journal &bitfield(KtBitfield v);
  Journal &boolean(KtBoolean v);
  Journal &flt(KtFloat v);
  Journal &string(const char *v);
  Journal &pointer(const void *v);
  Journal &shader(const void *v) { return pointer(v); }
  Journal &vector(const KtVector *v);
  Journal &colour(const KtColour *v);
  // A typed value: its own value line, "ADV" in the call line.
  Journal &data(const _data *v);
  // A typed value the call writes: "ADV" in the call line, its contents are not read.
  Journal &output_data();
  // An output argument: nothing is written.
  Journal &placeholder() { return *this; }

  // ---- the result and the outputs, after the call ----
  Journal &result_status(KtStatus s);
  Journal &result_pointer(const void *p);
  Journal &result_boolean(KtBoolean b);
  Journal &out_nat32(KtNat32 v);
  Journal &out_bitfield(KtBitfield v);
  Journal &out_float(KtFloat v);
  Journal &out_vector(const KtVector *v);
  Journal &out_colour(const KtColour *v);

  // The result as the last thing a wrapper does: written (when on) and handed back,
  // so a wrapper ends in `return j.returns_status(__Inner(...));`.
  KtStatus returns_status(KtStatus s) {
    if (hook_) result_status(s);
    return s;
  }
  KtBoolean returns_boolean(KtBoolean b) {
    if (hook_) result_boolean(b);
    return b;
  }
  template <typename T> T *returns_pointer(T *p) {
    if (hook_) result_pointer(p);
    return p;
  }

 private:
  // The record being built; it exists only while hook_ is set.
  struct Record {
    bool marked = false;
    bool in_result = false;
    KtNat32 variable = 0;
    JournalText pre;   // value lines of typed arguments
    JournalText call;  // the call line
    JournalText post;  // the result line
  };

  void open(KtJournalTextFunc hook, const char *name);
  void close();
  void result_line();
  JournalText &line() { return record_.in_result ? record_.post : record_.call; }

  KtJournalTextFunc hook_ = nullptr;
  union {
    Record record_;
  };
};

}  // namespace db

#endif /* KI_DB_JOURNAL_HPP */
