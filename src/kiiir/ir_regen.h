// Regeneration of a captured picture: the listed layers' pixels shaded again from their
// cached samples, row by row into the object's screen buffer.
#ifndef KI_IR_REGEN_H
#define KI_IR_REGEN_H

#include "ir_changes.h"

namespace ir {

// Row counts of a regeneration: an interrupt check and a progress report every so many
// rows, the first ones after the initial counts.
class RowProgress {
 public:
  using InterruptCheck = KtBoolean (*)();
  void begin(const Context &c, KtNat32 kind, KtNat32 scale, KtNat32 total);
  // After `rows` rows were written: the interrupt status (0x40) when a check found one,
  // else the status of a report.
  KtStatus rows(KtNat32 rows);
  KtStatus end();
  KtNat32 done() const { return done_; }

 private:
  KtStatus report(KtNat32 id, const _data *value);
  KtNat32 kind_ = 0, scale_ = 1, total_ = 0, done_ = 0;
  KtNat32 interrupt_every_ = 0, progress_every_ = 0;
  long long to_interrupt_ = 0, to_progress_ = 0;
  InterruptCheck check_ = nullptr;
  KtStatus *status_word_ = nullptr;
};

// The body of process 0x720004 for the current object.
KtStatus regenerate_layers(Context *c, KtIIRObject *object);

}  // namespace ir

#endif
