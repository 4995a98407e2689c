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

KtStatus call_back(KtNat32 operation, KtNat32, KtFunc *word) {
  if (operation != KI_CALLBACK_GET) return kBad;
  if (word) *word = nullptr;
  return 0;
}

KtStatus nothing(void) { return 0; }

}  // namespace

KtStatus kidrvmul_entry(KtNat32 query, _data *answer) {
  if (!answer) return kBad;
  switch (query) {
    case KI_QUERY_CONTROL_SET: return ki::answer(answer, ki::data_func(control_set));
    case KI_QUERY_CONTROL_GET: return ki::answer(answer, ki::data_func(control_get));
    case KI_QUERY_INITIALISE:
    case KI_QUERY_TERMINATE: return ki::answer(answer, ki::data_func(nothing));
    case KI_QUERY_NAME: return ki::answer(answer, ki::data_string(kMultName));
    case KI_QUERY_CALLBACK: return ki::answer(answer, ki::data_func(call_back));
    default: return KiEntryDriver(query, answer);
  }
}

KtStatus ks_id_init_kidrvmul(void) {
  DrState *s = ks_id_state();
  _KtDriver *d = KiDriverCreate(kidrvmul_entry);
  if (!s || !d) return kFail;
  s->mult_driver = d;
  return 0;
}

// Ends the multiplexing: the null driver becomes current.
KtStatus ks_id_term_kidrvmul(void) {
  DrState *s = ks_id_state();
  if (!s || !s->null_driver) return 0;
  return KiDriverSet(s->null_driver);
}
