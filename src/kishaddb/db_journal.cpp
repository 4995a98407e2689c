// The journal records of the shader database's public wrappers (see db_journal.hpp).

#include "db_journal.hpp"

namespace db {

void Journal::open(const char *name) {
  if (KiJournalLockNewStyle() != 1) return;
  open_ = true;
  KsJournalFunction(name);
}

// The call line ends before the result is written: nothing else writes to this
// thread's journal while the call runs, so ending it late gives the same text.
void Journal::end_call() {
  if (call_ended_) return;
  call_ended_ = true;
  KiJournalEnd();
}

// The result and the outputs share one comment line after the call line.
void Journal::result_line() {
  end_call();
  if (in_result_) return;
  in_result_ = true;
  KiJournalBeforeFunction(0);
  KiJournalText("#");
}

void Journal::close() {
  end_call();
  if (in_result_) KiJournalEnd();
  KiJournalUnlock();
  open_ = false;
}

Journal &Journal::result_status(KtStatus s) {
  if (!open_) return *this;
  result_line();
  KiJournalStatus(s);
  return *this;
}

// Right after the call line a pointer is the call's result: the kernel binds it to the
// call's variable and ends its line.
Journal &Journal::result_pointer(const void *p) {
  if (!open_) return *this;
  end_call();
  KiJournalGenericPtr(p);
  return *this;
}

Journal &Journal::result_boolean(KtBoolean b) {
  if (!open_) return *this;
  result_line();
  KiJournalBoolean(b);
  return *this;
}

Journal &Journal::out_nat32(KtNat32 v) {
  if (open_) {
    result_line();
    KiJournalNat32(v);
  }
  return *this;
}

Journal &Journal::out_bitfield(KtBitfield v) {
  if (open_) {
    result_line();
    KiJournalBitfield(v);
  }
  return *this;
}

Journal &Journal::out_float(KtFloat v) {
  if (open_) {
    result_line();
    KiJournalFloat(v);
  }
  return *this;
}

Journal &Journal::out_vector(const KtVector *v) {
  if (open_) {
    result_line();
    KiJournalVector(v);
  }
  return *this;
}

Journal &Journal::out_colour(const KtColour *v) {
  if (open_) {
    result_line();
    KiJournalColour(v);
  }
  return *this;
}

}  // namespace db
