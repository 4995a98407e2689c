// The shader database's public wrappers as clients of the kernel's API journal: a
// wrapper locks the journal for its call (when it is on and no journalled call is in
// progress on the thread), writes its call line with the kernel's writers, and after
// the call its result: a pointer result is bound to the call's result variable
// ("P...x0 = Z1"), any other result and the outputs are written as a comment line
// ("# 0"). Typed values get their value lines ("KiDataSetFloat ADV 0.5") before the
// call line. Calls that a replay must skip are named with a leading "# "; every line
// of their record is then a comment.
//
// The kernel hands a call's lines on together when the wrapper unlocks, so records of
// calls made at once on several threads never interleave. Calls made inside a
// journalled call on the same thread are not journalled; calls by call-back id never
// reach a wrapper.
#ifndef KI_DB_JOURNAL_HPP
#define KI_DB_JOURNAL_HPP

#include "ki_hook_words.hpp"
#include "ki_journal.h"
#include "ki_kernel.h"

namespace db {

class Journal {
 public:
  // Opens the record of a call when the journal is on. With the journal off this is
  // one load and nothing else.
  explicit Journal(const char *name) {
    if (__builtin_expect(ki::journal_on(), 0)) open(name);
  }
  Journal(const Journal &) = delete;
  Journal &operator=(const Journal &) = delete;
  // True while the journal is off: a wrapper on a hot path then calls its inner form
  // straight away (a tail call, no record on its frame).
  static bool off() { return __builtin_expect(!ki::journal_on(), 1); }
  // Ends the record (when one is open) and unlocks the journal.
  ~Journal() {
    if (__builtin_expect(open_, 0)) close();
  }
  explicit operator bool() const { return open_; }

  // ---- arguments of the call line ----
  Journal &int32(KtInt32 v) { return put(KiJournalInt32(v)); }
  Journal &nat32(KtNat32 v) { return put(KiJournalNat32(v)); }
  Journal &enumeration(KtNat32 v) { return put(KiJournalEnum(v)); }
  Journal &bitfield(KtBitfield v) { return put(KiJournalBitfield(v)); }
  Journal &boolean(KtBoolean v) { return put(KiJournalBoolean(v)); }
  Journal &flt(KtFloat v) { return put(KiJournalFloat(v)); }
  Journal &string(const char *v) { return put(KiJournalString(v)); }
  Journal &pointer(const void *v) { return put(KiJournalGenericPtr(v)); }
  Journal &shader(const void *v) { return put(KiJournalShader(v)); }
  Journal &vector(const KtVector *v) { return put(KiJournalVector(v)); }
  Journal &colour(const KtColour *v) { return put(KiJournalColour(v)); }
  // A typed value: its own value line, "ADV" in the call line.
  Journal &data(const _data *v) { return put(KiJournalDataPtr(v)); }
  // A typed value the call writes: "ADV" in the call line, its contents are not read.
  Journal &output_data() { return put(KiJournalText("ADV")); }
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
    if (open_) result_status(s);
    return s;
  }
  KtBoolean returns_boolean(KtBoolean b) {
    if (open_) result_boolean(b);
    return b;
  }
  template <typename T> T *returns_pointer(T *p) {
    if (open_) result_pointer(p);
    return p;
  }

 private:
  Journal &put(KtStatus) { return *this; }
  void open(const char *name);
  void close();
  void end_call();
  void result_line();

  bool open_ = false;
  bool call_ended_ = false;  // the call line is written
  bool in_result_ = false;   // the comment line of the result is open
};

}  // namespace db

#endif /* KI_DB_JOURNAL_HPP */
