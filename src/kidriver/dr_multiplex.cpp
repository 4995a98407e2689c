// The multiplex driver "kidrvmul": current while drivers are enabled beside the
// current one. Its entry, its controls and its place in the module's start and end;
// it forwards no call-back yet, so its object carries the null driver's functions.

#include "dr_internal.h"

namespace {

using namespace dr;

KtStatus control_variable(bool set, KtNat32 key, _data *value) {
  if (!value) return kBad;
  switch (key) {
    case KI_CONTROL_DRIVER_NAME: return set ? kBadArg : ki::answer(value, ki::data_string(kMultName));
    case KI_CONTROL_DRIVER_NBUFFERS: return set ? kBadArg : ki::answer(value, ki::data_nat32(0));
    case KI_CONTROL_DRIVER_BUFFER: return set ? kNotAvailable : ki::answer(value, ki::data_ptr(nullptr));
    default: return kNotAvailable;
  }
}

KtStatus control_set(KtNat32 key, _data *value) { return control_variable(true, key, value); }
KtStatus control_get(KtNat32 key, _data *value) { return control_variable(false, key, value); }

}  // namespace

KtStatus kidrvmul_entry(KtNat32 query, _data *answer) {
  static constexpr DrBuiltInEntry kEntry{kMultName, control_set, control_get, ks_id_no_call_backs};
  return ks_id_builtin_entry(kEntry, query, answer);
}

KtStatus ks_id_init_kidrvmul(void) { return ks_id_builtin_create(kidrvmul_entry, &DrState::mult_driver); }

// Ends the multiplexing: the null driver becomes current.
KtStatus ks_id_term_kidrvmul(void) {
  DrState *s = ks_id_state();
  if (!s || !s->null_driver) return 0;
  return KiDriverSet(s->null_driver);
}
